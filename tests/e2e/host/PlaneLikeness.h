// How close two 8-bit picture planes are, and where two host metadata
// records differ, for the scenarios that check a reprocessed or replayed
// frame against the streamed one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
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

namespace e2e {

// Where two host metadata records of one layout differ, section by section
// (62 offsets from byte 20; a section ends at the next larger offset or at
// the record's end). Each differing section with its differing byte ranges,
// relative to the section's start; sections absent from either record are
// not compared.
struct SectionDiff {
  uint32_t section = 0;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // [from, to)
};

inline std::vector<SectionDiff> SectionsDiffering(std::vector<uint8_t> const& a, std::vector<uint8_t> const& b) {
  std::vector<SectionDiff> out;
  auto offsetOf = [](std::vector<uint8_t> const& m, uint32_t k) {
    uint32_t at = 0;
    if (m.size() >= 24 + 4 * size_t(k)) std::memcpy(&at, m.data() + 20 + 4 * k, 4);
    return at;
  };
  auto endOf = [&](std::vector<uint8_t> const& m, uint32_t from) {
    uint32_t end = uint32_t(m.size());
    for (uint32_t k = 0; k < 62; ++k) {
      uint32_t const at = offsetOf(m, k);
      if (at > from && at < end) end = at;
    }
    return end;
  };
  for (uint32_t k = 0; k < 62; ++k) {
    uint32_t const from = offsetOf(a, k);
    if (from == 0 || from != offsetOf(b, k) || from >= a.size() || from >= b.size()) continue;
    uint32_t const end = std::min(endOf(a, from), endOf(b, from));
    SectionDiff d;
    d.section = k;
    for (uint32_t i = from; i < end; ++i) {
      if (a[i] == b[i]) continue;
      if (!d.ranges.empty() && d.ranges.back().second + 4 >= i - from)
        d.ranges.back().second = i - from + 1;
      else
        d.ranges.push_back({i - from, i - from + 1});
    }
    if (!d.ranges.empty()) out.push_back(std::move(d));
  }
  return out;
}

// "7 [0x124-0x12a) 54 [0x1c-0x20)": for the scenarios' printouts.
inline std::string SectionsText(std::vector<SectionDiff> const& diffs) {
  std::string s;
  char buf[48];
  for (SectionDiff const& d : diffs) {
    s += (s.empty() ? "" : " ") + std::to_string(d.section);
    for (auto const& r : d.ranges) {
      std::snprintf(buf, sizeof buf, " [0x%x-0x%x)", r.first, r.second);
      s += buf;
    }
  }
  return s.empty() ? "none" : s;
}

// A byte range of a section that may differ by design.
struct SectionRange {
  uint32_t section, from, to;  // [from, to)
};

// The differing ranges that no allowed range covers, as text ("" when none).
inline std::string DifferencesOutside(std::vector<SectionDiff> const& diffs, std::vector<SectionRange> const& allowed) {
  std::vector<SectionDiff> outside;
  for (SectionDiff const& d : diffs)
    for (auto const& r : d.ranges) {
      bool ok = false;
      for (SectionRange const& a : allowed) ok = ok || (a.section == d.section && r.first >= a.from && r.second <= a.to);
      if (ok) continue;
      if (outside.empty() || outside.back().section != d.section) outside.push_back({d.section, {}});
      outside.back().ranges.push_back(r);
    }
  return outside.empty() ? "" : SectionsText(outside);
}

}  // namespace e2e
