// FNV-1a over bytes, for the golden tests' hashes of the model's output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ispgolden {

constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;

inline uint64_t Hash(uint64_t h, void const* p, size_t n) {
  auto const* b = static_cast<uint8_t const*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}

}  // namespace ispgolden
