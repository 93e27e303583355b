#include "TableFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tablefiles {

namespace {

int Usage(char const* tool, char const* outName, char const* why, char const* what) {
  std::fprintf(stderr, "%s: %s%s\nusage: %s [-s SEED] -o %s (SEED 0 to 4294967295)\n", tool, why, what, tool, outName);
  return 2;
}

}  // namespace

int ParseArgs(int argc, char** argv, char const* tool, char const* outName, char const** out, uint32_t* seed) {
  *out = nullptr;
  *seed = 1;
  for (int i = 1; i < argc; ++i) {
    bool const valued = !std::strcmp(argv[i], "-o") || !std::strcmp(argv[i], "-s");
    if (!valued) return Usage(tool, outName, "unknown switch ", argv[i]);
    if (i + 1 >= argc) return Usage(tool, outName, "no value after ", argv[i]);
    if (argv[i][1] == 'o') {
      *out = argv[++i];
      continue;
    }
    char const* v = argv[++i];
    char* end = nullptr;
    errno = 0;
    unsigned long long const n = std::strtoull(v, &end, 0);
    if (*v == '\0' || *v == '-' || *end != '\0' || errno != 0 || n > 0xFFFFFFFFull)
      return Usage(tool, outName, "bad seed ", v);
    *seed = static_cast<uint32_t>(n);
  }
  if (*out == nullptr) return Usage(tool, outName, "no -o ", outName);
  return 0;
}

bool WriteWhole(char const* tool, std::string const& path, std::vector<uint8_t> const& bytes) {
  std::string const part = path + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (ok && std::rename(part.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    std::remove(part.c_str());
    std::fprintf(stderr, "%s: cannot write %s\n", tool, path.c_str());
  } else {
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  }
  return ok;
}

}  // namespace tablefiles
