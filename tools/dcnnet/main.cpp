// dcnnet: writes the network filters' tables, each network's buffer
// description, operation, action and kernel tables and the face network's
// stored test input, as files in a directory.
//   dcnnet [-s SEED] -o DIRECTORY
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DcnNet.h"

namespace {

// Writes beside the file and renames it into place, so an interrupted run
// leaves the old file or the new one, never part of one.
bool Write(std::string const& path, std::vector<uint8_t> const& bytes) {
  std::string const part = path + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (ok && std::rename(part.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    std::remove(part.c_str());
    std::fprintf(stderr, "dcnnet: cannot write %s\n", path.c_str());
  } else {
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  }
  return ok;
}

int Usage(char const* why, char const* what) {
  std::fprintf(stderr, "dcnnet: %s%s\nusage: dcnnet [-s SEED] -o DIRECTORY (SEED 0 to 4294967295)\n", why, what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  char const* dir = nullptr;
  unsigned long seed = 1;
  for (int i = 1; i < argc; ++i) {
    bool const valued = !std::strcmp(argv[i], "-o") || !std::strcmp(argv[i], "-s");
    if (!valued) return Usage("unknown switch ", argv[i]);
    if (i + 1 >= argc) return Usage("no value after ", argv[i]);
    if (argv[i][1] == 'o') {
      dir = argv[++i];
      continue;
    }
    char const* v = argv[++i];
    char* end = nullptr;
    errno = 0;
    unsigned long long const n = std::strtoull(v, &end, 0);
    if (*v == '\0' || *v == '-' || *end != '\0' || errno != 0 || n > 0xFFFFFFFFull) return Usage("bad seed ", v);
    seed = static_cast<unsigned long>(n);
  }
  if (!dir) return Usage("no output directory", "");
  char const* const names[3] = {"fd2d", "lo", "attn"};
  bool ok = true;
  for (uint32_t k = 0; k < 3; ++k) {
    dcnnet::Network const n = dcnnet::Make(dcnnet::Net(k), 1104, 1312, static_cast<uint32_t>(seed));
    std::string const base = std::string(dir) + "/" + names[k];
    ok = Write(base + "_bufdesc.bin", n.bufdesc) && ok;
    ok = Write(base + "_operation.bin", n.primitive) && ok;
    ok = Write(base + "_action.bin", n.action) && ok;
    ok = Write(base + "_kernel.bin", n.kernel) && ok;
  }
  ok = Write(std::string(dir) + "/fd2d_input.bin", dcnnet::StoredInput()) && ok;
  return ok ? 0 : 1;
}
