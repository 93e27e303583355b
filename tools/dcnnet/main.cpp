// dcnnet: writes the network filters' tables, each network's buffer
// description, operation, action and kernel tables and the face network's
// stored test input, as files in a directory.
//   dcnnet [-s SEED] -o DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DcnNet.h"

namespace {

bool Write(std::string const& path, std::vector<uint8_t> const& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  bool const ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr && std::fclose(f) != 0) return false;
  if (!ok) std::fprintf(stderr, "dcnnet: cannot write %s\n", path.c_str());
  else std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  char const* dir = nullptr;
  unsigned long seed = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc)
      dir = argv[++i];
    else if (!std::strcmp(argv[i], "-s") && i + 1 < argc)
      seed = std::strtoul(argv[++i], nullptr, 0);
    else
      dir = nullptr, i = argc;
  }
  if (!dir) {
    std::fprintf(stderr, "usage: dcnnet [-s SEED] -o DIRECTORY\n");
    return 2;
  }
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
