// How close two 8-bit picture planes are, for the scenarios that check a
// reprocessed or replayed picture against the streamed one.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace e2e {

// The share of equal bytes and the mean absolute difference.
struct Likeness {
  double equal = 0, meanDiff = 0;
};

inline Likeness Compare(uint8_t const* a, uint8_t const* b, size_t n) {
  Likeness l;
  if (n == 0) return l;
  size_t equal = 0;
  for (size_t i = 0; i < n; ++i) {
    equal += a[i] == b[i];
    l.meanDiff += std::abs(double(a[i]) - double(b[i]));
  }
  l.equal = double(equal) / double(n);
  l.meanDiff /= double(n);
  return l;
}

// Over the bytes both planes hold.
inline Likeness Compare(std::vector<uint8_t> const& a, std::vector<uint8_t> const& b) {
  return Compare(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
}

}  // namespace e2e
