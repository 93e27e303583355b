// nvmgen: writes a module memory image from a JSON description.
//   nvmgen DESCRIPTION.json -o IMAGE.bin [--damage VARIANT]
//   nvmgen --variants
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "nvmimage.h"

int main(int argc, char** argv) {
  char const* in = nullptr;
  char const* out = nullptr;
  char const* damage = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--damage") == 0 && i + 1 < argc) {
      damage = argv[++i];
    } else if (std::strcmp(argv[i], "--variants") == 0) {
      for (auto const& v : nvmgen::DamageVariants()) std::cout << v << "\n";
      return 0;
    } else if (argv[i][0] != '-' && in == nullptr) {
      in = argv[i];
    } else {
      std::cerr << "usage: nvmgen DESCRIPTION.json -o IMAGE.bin [--damage VARIANT] | --variants\n";
      return 2;
    }
  }
  if (in == nullptr || out == nullptr) {
    std::cerr << "usage: nvmgen DESCRIPTION.json -o IMAGE.bin [--damage VARIANT] | --variants\n";
    return 2;
  }
  std::ifstream f(in);
  if (!f) {
    std::cerr << "nvmgen: cannot read " << in << "\n";
    return 2;
  }
  nvmgen::Json d;
  try {
    d = nvmgen::Json::parse(f);
  } catch (nvmgen::Json::parse_error const& e) {
    std::cerr << "nvmgen: " << in << ": " << e.what() << "\n";
    return 2;
  }
  std::string error;
  nvmgen::Image image = damage != nullptr ? nvmgen::Damage(d, damage, &error) : nvmgen::Build(d, &error);
  if (!error.empty()) {
    std::cerr << "nvmgen: " << in << ": " << error << "\n";
    return 1;
  }
  std::ofstream o(out, std::ios::binary);
  o.write(reinterpret_cast<char const*>(image.data()), (std::streamsize)image.size());
  if (!o) {
    std::cerr << "nvmgen: cannot write " << out << "\n";
    return 1;
  }
  std::cout << out << ": " << image.size() << " bytes\n";
  return 0;
}
