// fdnettable: writes the face network's post-processing table.
//   fdnettable [-s SEED] -o FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FdNetTable.h"

int main(int argc, char** argv) {
  char const* path = nullptr;
  unsigned long seed = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc)
      path = argv[++i];
    else if (!std::strcmp(argv[i], "-s") && i + 1 < argc)
      seed = std::strtoul(argv[++i], nullptr, 0);
    else
      path = nullptr, i = argc;
  }
  if (!path) {
    std::fprintf(stderr, "usage: fdnettable [-s SEED] -o FILE\n");
    return 2;
  }
  auto const bytes = fdnet::MakeTable(static_cast<uint32_t>(seed));
  FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "fdnettable: cannot write %s\n", path);
    return 1;
  }
  std::printf("%s: %zu bytes\n", path, bytes.size());
  return 0;
}
