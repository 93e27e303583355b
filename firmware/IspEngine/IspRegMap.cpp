#include "IspEngine/IspRegMap.h"

const sIspExcludedRun gIspExcludedRuns[kIspExcludedRunCount] = {
    {0xA560, 0xA58C}, {0x33B4, 0x33E0}, {0x73B4, 0x73E4}, {0xD260, 0xD260}, {0xE3D8, 0xE41C}};

// The built-in register defaults; entries past the listed ones are
// placeholders with an empty mask (they leave the register as it is).
const sIspTunableEntry mTunableTableDefault[kIspTunableDefaultEntries] = {
    {0x8, 0xFF01, 0x1},     {0x2B8, 0x3FFF3FFF, 0x273029E}, {0x2BC, 0x3FFF3FFF, 0x39A03BA},
    {0x2C0, 0x3FFF, 0x27E}, {0x364, 0x3FFF3FFF, 0x9F00A7},
};
const u32 mTunableTableDefaultSize = sizeof(mTunableTableDefault);
static_assert(sizeof(mTunableTableDefault) == 3756);

namespace {
// Destination 535 + i feeds this section (-1: none).
constexpr int kDestinationSection[25] = {2,  4,  6,  8,  15, 16, 20, 21, 22, 23, 25, 24, 18,
                                         19, 27, 28, 29, 30, -1, -1, 26, 36, 37, 32, 33};
// Input sections of sources 14 .. 35 (second entry -1 unless two).
constexpr int kSourceSections[22][2] = {{1, -1},  {3, -1},  {5, -1},  {7, -1},  {9, -1},  {10, -1}, {11, -1}, {12, -1},
                                        {13, 14}, {21, -1}, {22, -1}, {23, -1}, {39, -1}, {24, -1}, {27, -1}, {28, -1},
                                        {29, -1}, {30, -1}, {35, -1}, {37, -1}, {31, -1}, {26, -1}};
}  // namespace

u32 IspDestinationRouteBits(u32 destination) {
  switch (destination) {
    case 4: destination = 547; break;
    case 8: destination = 548; break;
    case 128: destination = 555; break;
    case 256: destination = 546; break;
    case 16: return 1u << 8 | 1u << 10 | 1u << 11;
    default: break;
  }
  if (destination < kIspFirstDestination || destination > kIspLastDestination) return 0;
  return 1u << (4 + destination - kIspFirstDestination);
}

int IspDestinationSection(u32 destination) {
  if (destination < kIspFirstDestination || destination > kIspLastDestination) return -1;
  return kDestinationSection[destination - kIspFirstDestination];
}

u32 IspSourceInputSections(u32 source, u32 out[2]) {
  if (source < kIspFirstProcessingSource || source >= kIspDataSourceCount) return 0;
  int const* s = kSourceSections[source - kIspFirstProcessingSource];
  out[0] = (u32)s[0];
  if (s[1] < 0) return 1;
  out[1] = (u32)s[1];
  return 2;
}

namespace {
// Per register word of a bank: its section + 1 (0 = none) and its table
// port (table + 1, bit 15 for the data register; 0 = none), built once.
struct sWordMap {
  bool built;
  u8 section[kIspBankSize / 4];
  u16 port[kIspBankSize / 4];
};
sWordMap gWords;

sWordMap const& Words() {
  if (!gWords.built) {
    // The registers up to 0x380 are section 0; past them a word belongs to
    // the first range that holds it: the ranges are laid down from the last
    // to the first, so that an earlier one overwrites a later one.
    constexpr u32 kWords = kIspBankSize / 4, kCommonLast = 0x380 / 4;
    for (u32 w = 0; w <= kCommonLast; ++w) gWords.section[w] = 1;
    for (u32 w = kCommonLast + 1; w < kWords; ++w) gWords.section[w] = 0;
    for (u32 r = kIspRangeCount - 1; r >= 1; --r) {
      sIspRange const& range = gIspRanges[r];
      u8 const s = range.section == 0xFFFFFFFFu ? 0 : (u8)(range.section + 1);
      u32 first = (range.start + 3) / 4, last = range.last / 4;
      if (first <= kCommonLast) first = kCommonLast + 1;
      if (last >= kWords) last = kWords - 1;
      for (u32 w = first; w <= last && range.start <= range.last; ++w) gWords.section[w] = s;
    }
    for (u32 t = 0; t < kIspTableCount; ++t) {
      gWords.port[gIspTables[t].access / 4] = (u16)(t + 1);
      gWords.port[gIspTables[t].access / 4 + 1] = (u16)((t + 1) | 0x8000u);
    }
    gWords.built = true;
  }
  return gWords;
}
}  // namespace

u32 IspSectionOfOffset(u32 offset) {
  if (offset >= kIspBankSize) return 0xFFFFFFFFu;
  u8 s = Words().section[offset / 4];
  return s == 0 ? 0xFFFFFFFFu : s - 1u;
}

int IspTableOfPort(u32 offset, bool data) {
  if (offset >= kIspBankSize || (offset & 3)) return -1;
  u16 p = Words().port[offset / 4];
  if (p == 0 || ((p & 0x8000u) != 0) != data) return -1;
  return (int)(p & 0x7FFFu) - 1;
}
