// libplinthc file-system statistics: pc_statfs() answers for a device path from
// the file systems mounted on the device (pc_statfs_set_mount, set from the
// device's file tree), the deepest mount point above the path first. A path
// under no mount point fails with ENOENT.
#pragma once

#include <cstdint>
#include <string>

struct pc_statfs_t {
  uint64_t f_bsize;   // block size in bytes
  uint64_t f_blocks;  // total blocks
  uint64_t f_bfree;   // free blocks
  uint64_t f_bavail;  // free blocks available to a non-privileged process
};

int pc_statfs(const char* path, pc_statfs_t* buf);
void pc_statfs_set_mount(const std::string& mountPoint, uint64_t blockSize, uint64_t blocks, uint64_t freeBlocks);
void pc_statfs_clear_mounts();
