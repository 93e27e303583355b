// fdnettable: writes the face network's post-processing table.
//   fdnettable [-s SEED] -o FILE
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "FdNetTable.h"

namespace {

int Usage(char const* why, char const* what) {
  std::fprintf(stderr, "fdnettable: %s%s\nusage: fdnettable [-s SEED] -o FILE (SEED 0 to 4294967295)\n", why, what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  char const* path = nullptr;
  unsigned long seed = 1;
  for (int i = 1; i < argc; ++i) {
    bool const valued = !std::strcmp(argv[i], "-o") || !std::strcmp(argv[i], "-s");
    if (!valued) return Usage("unknown switch ", argv[i]);
    if (i + 1 >= argc) return Usage("no value after ", argv[i]);
    if (argv[i][1] == 'o') {
      path = argv[++i];
      continue;
    }
    char const* v = argv[++i];
    char* end = nullptr;
    errno = 0;
    unsigned long long const n = std::strtoull(v, &end, 0);
    if (*v == '\0' || *v == '-' || *end != '\0' || errno != 0 || n > 0xFFFFFFFFull) return Usage("bad seed ", v);
    seed = static_cast<unsigned long>(n);
  }
  if (!path) return Usage("no output file", "");
  auto const bytes = fdnet::MakeTable(static_cast<uint32_t>(seed));
  // Written beside the file and renamed into place: an interrupted run leaves
  // the old file or the new one.
  std::string const part = std::string(path) + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok || std::rename(part.c_str(), path) != 0) {
    std::remove(part.c_str());
    std::fprintf(stderr, "fdnettable: cannot write %s\n", path);
    return 1;
  }
  std::printf("%s: %zu bytes\n", path, bytes.size());
  return 0;
}
