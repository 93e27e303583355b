/*
 * Keeps a locked table of mount points and answers a path by walking up its parents until one is
 * found.
 */
#include "plinthc/mount.h"

#include <cerrno>
#include <map>
#include <mutex>

namespace {
struct Mounts {
  std::mutex m;
  std::map<std::string, pc_statfs_t> table;  // mount point without a trailing '/' ("" is the root)
};
Mounts& M() {
  static Mounts* m = new Mounts;
  return *m;
}
// Both "/" and "" become "", the key of the root mount.
std::string trimmed(std::string p) {
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}
}  // namespace

int pc_statfs(const char* path, pc_statfs_t* buf) {
  if (!path || path[0] != '/' || !buf) {
    errno = EINVAL;
    return -1;
  }
  std::string p = trimmed(path);
  std::lock_guard<std::mutex> g(M().m);
  for (;;) {
    auto it = M().table.find(p);
    if (it != M().table.end()) {
      *buf = it->second;
      return 0;
    }
    if (p.empty()) break;
    // Drops the last component: "/a/b" is tried, then "/a", then "". The leading '/' guarantees
    // that rfind() finds one.
    p = p.substr(0, p.rfind('/'));
  }
  errno = ENOENT;
  return -1;
}

void pc_statfs_set_mount(const std::string& mountPoint, uint64_t blockSize, uint64_t blocks, uint64_t freeBlocks) {
  std::lock_guard<std::mutex> g(M().m);
  // Setting a mount point again replaces its entry; freeBlocks fills both free counts.
  M().table[trimmed(mountPoint)] = {blockSize, blocks, freeBlocks, freeBlocks};
}

void pc_statfs_clear_mounts() {
  std::lock_guard<std::mutex> g(M().m);
  M().table.clear();
}
