/*
 * Drives the noise-processing block by packing parameters into register words and loading its
 * tables through the attached configuration. Reset loads a shared list of default words first and
 * then lays the noise filter's start-up values over it. The temporal filter's set-up goes straight
 * to registers and tables, while the spatial and chroma filter works in two stages: NFProcess
 * turns noise-model deviations, white balance, colour matrix and tuning into tables held in the
 * object, and NFApply writes those out. Several methods share one control word, so they read it,
 * change their own bits and write it back.
 */
#include "IspEngine/driver/Vuno/CISPNOIProcDrvVuno.h"

#include <math.h>
#include <string.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/IspRegMap.h"
#include "IspEngine/driver/Vuno/ISPTableWrite.h"
#include "bases/CSensorTuningParam.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"
#include "service/CNoiseModel.h"

namespace {

// Byte offsets of the block's words. A name used with an added 4 * i is the first word of a
// consecutive run.
enum : u32 {
  kBlockStart = 0xD000,
  kBlockEnd = 0xD944,
  kSectionProbe = 0xD028,
  kSrcSize = 0xD004,
  kCTFControl = 0xD160,
  kCTFRegion = 0xD16C,
  kCTFdTot = 0xD18C,
  kCTFChromaIn = 0xD198,
  kCTFChromaOut = 0xD1A4,
  kCTFScale = 0xD1B8,
  kMotionWord = 0xD258,
  kCTFRatio = 0xD28C,
  kFixedMotion = 0xD308,
  kFixedMotion2 = 0xD348,
  kNFControl = 0xD538,
  kStdYField = 0xD54C,
  kDotLut = 0xD5C0,
  kYCoeff = 0xD644,
  kNFScale = 0xD6AC,
  kCNFFilt = 0xD6B8,
  kNFScalar0 = 0xD6DC,
  kCNFHorz = 0xD704,
  kVertFiltField = 0xD724,
  kNFScalars12 = 0xD734,
  kNFScalars34 = 0xD738,
  kNFLevels = 0xD73C,
  kGamma1 = 0xD0D0,
  kGamma6 = 0xD888,
};

// Signed value of a 17-bit field.
i32 Sign17(u32 v) { return (i32)(v << 15) >> 15; }
// A rounded value (+0.5 already added) as u32, held to the type's range.
u32 ToU32(float v) { return v <= 0 ? 0u : v >= 4294967040.0f ? 0xFFFFFFFFu : (u32)v; }

// The block's default register list: every word of the block's ranges once,
// then the tables it keeps (gamma 1 per instance, the luma, Cb and Cr noise
// tables and the vertical filter). Conversions, gammas and the temporal
// filter start bypassed with unit matrices and full clips.
enum : u32 { kMaxDefaultPairs = 2048 };
// Flat list of offset and value pairs, built once and shared by all instances of the driver.
u32 gDefaults[2 * kMaxDefaultPairs];
// Counts pairs, not words. Zero also means that the list has not been built yet.
u32 gDefaultPairs = 0;

// Gives the start value of one word, 0 for an offset with no rule of its own. The four groups
// share one layout, so a single set of relative offsets serves them all.
u32 DefaultWord(u32 offset) {
  static const u32 kGroups[] = {0xD050, 0xD0E0, 0xD808, 0xD898};
  for (u32 g : kGroups) {
    if (offset == g) return 1;  // bypassed
    if (offset >= g + 0x18 && offset <= g + 0x38) {
      // Index of the matrix element, 0 to 8 in row order; the diagonal is 0, 4 and 8. Offset
      // 0xD078 in the first group gives (0x28 - 0x18) / 4 = 4, hence 0x1000.
      u32 k = (offset - g - 0x18) / 4;
      return k % 4 == 0 ? 0x1000 : 0;  // unit matrix, Q12
    }
    // These are the three upper limits that CSCClipSet writes; the lower limits at +0x48 fall
    // through to 0.
    if (offset >= g + 0x54 && offset <= g + 0x5C) return 0xFFFF;
  }
  switch (offset) {
    case kSrcSize: return 640 | 480u << 16;
    case kGamma1:
    case kGamma6:
    case kCTFControl: return 1;
    case kCTFRegion + 4: return 640 | 480u << 16;
    default: return 0;
  }
}

// A pair that would not fit in the array is dropped.
void AddPair(u32 offset, u32 value) {
  if (gDefaultPairs >= kMaxDefaultPairs) return;
  gDefaults[2 * gDefaultPairs] = offset;
  gDefaults[2 * gDefaultPairs + 1] = value;
  ++gDefaultPairs;
}

// Puts one access word in the list, then sends each entry to the same offset, t.access + 4. The
// pairs therefore have to be loaded in list order. The instance number goes into the access word
// only for a table with more than one component.
void AddTable(u32 table, u32 instance, u32 (*entry)(u32)) {
  sIspTable const& t = gIspTables[table];
  AddPair(t.access, 0x10000u | (t.components > 1 ? instance << 24 : 0u));
  for (u32 i = 0; i < t.entries; ++i) AddPair(t.access + 4, entry(i));
}

// Builds the list on the first call and returns the same array afterwards. gDefaultPairs holds the
// right length only once this has run.
u32 const* Defaults() {
  if (gDefaultPairs != 0) return gDefaults;
  for (u32 r = 0; r < kIspRangeCount; ++r) {
    sIspRange const& g = gIspRanges[r];
    // A range is chosen by its start alone, and is then taken to its full size.
    if (g.start < kBlockStart || g.start > kBlockEnd) continue;
    for (u32 o = g.start; o < g.start + g.size; o += 4) {
      // Port words are loaded below, entry by entry.
      if (IspTableOfPort(o, false) >= 0 || IspTableOfPort(o, true) >= 0) continue;
      AddPair(o, DefaultWord(o));
    }
  }
  // A straight ramp for each of the three instances: entry 1 is 256, entry 255 is 65280, and a
  // value past 16 bits is held at 65535.
  for (u32 inst = 1; inst <= 3; ++inst)
    AddTable(74, inst, [](u32 i) -> u32 { return i * 256 > 0xFFFF ? 0xFFFF : i * 256; });
  AddTable(83, 0, [](u32) -> u32 { return 0; });
  AddTable(85, 0, [](u32) -> u32 { return 0; });
  AddTable(86, 0, [](u32) -> u32 { return 0; });
  AddTable(88, 0, [](u32) -> u32 { return 0; });
  return gDefaults;
}

}  // namespace

CISPNOIProcDrvVuno::CISPNOIProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config)
    : CISPNOIProcDrv(name, parent), regs(config, 0), section(0) {
  // The cached tables start at zero, so an NFApply that comes before any successful NFProcess
  // writes zeros, not stray memory.
  memset(dotLut, 0, sizeof dotLut);
  memset(lumaLut, 0, sizeof lumaLut);
  memset(cbTable, 0, sizeof cbTable);
  memset(crTable, 0, sizeof crTable);
  memset(nfScalars, 0, sizeof nfScalars);
  memset(ctfStats, 0, sizeof ctfStats);
  if (config != nullptr) section = config->GetSectionIdFromOffset(kSectionProbe);
  // The qualified name fixes which Reset runs, as a virtual call inside a constructor would not
  // reach a further derived class anyway.
  CISPNOIProcDrvVuno::Reset();
}

// Changes only the target. The section id stays as the constructor found it, and no defaults are
// loaded until Reset is called.
void CISPNOIProcDrvVuno::SetRegConfig(CIspHWRegConfigVuno* config) { regs.cfg = config; }

// Without a configuration this does nothing and still returns 0. NFBlockInit has to come after the
// list, which would otherwise overwrite the filter values it sets.
int CISPNOIProcDrvVuno::Reset() {
  if (regs.cfg == nullptr) return 0;
  u32 const* list = Defaults();
  // The size is in bytes, 8 for each pair. Defaults() must have been called before the count is
  // read.
  regs.cfg->LoadRegisterSettings(list, gDefaultPairs * 8);
  NFBlockInit();
  return 0;
}

int CISPNOIProcDrvVuno::Table16(u32 table, u16* data, u32 count, u32 instance, bool write) {
  return IspTableAccess(regs.cfg, table, data, count, instance, write);
}

// ---- size and region ----

void CISPNOIProcDrvVuno::IOConfig(sNOIProcIOConfig const* c) {
  if (c == nullptr) return;
  // The region runs from the origin to the full width and height. The source size word is not
  // touched here; SetSrcSize writes that.
  CTFRegionSet(0, 0, c->width, c->height);
}

void CISPNOIProcDrvVuno::SetSrcSize(u32 w, u32 h) {
  // Width and height take 13 bits each, so the largest is 8191, and the top three bits of each
  // half are kept. 1920 by 1080 becomes 0x04380780 when those bits are 0.
  regs.Wr(kSrcSize, (regs.Rd(kSrcSize) & 0xE000E000u) | (w & 0x1FFF) | (h & 0x1FFF) << 16);
}

void CISPNOIProcDrvVuno::CTFRegionSet(u16 x0, u16 y0, u16 x1, u16 y1) {
  // Unlike the source size, both corner words are written whole, so their bits outside the two
  // 13-bit fields become 0.
  regs.Wr(kCTFRegion, (x0 & 0x1FFFu) | (y0 & 0x1FFFu) << 16);
  regs.Wr(kCTFRegion + 4, (x1 & 0x1FFFu) | (y1 & 0x1FFFu) << 16);
}

void CISPNOIProcDrvVuno::CTFRegionGet(sBTRect* r) { regs.RegionRead(kCTFRegion, r); }

// ---- colour conversions and gammas ----

u32 CISPNOIProcDrvVuno::Group(u32 c) {
  // Returns the base offset of a conversion's registers. The 0 for an unknown id is what callers
  // test before they touch a register.
  switch (c) {
    case kNoiCSC0: return 0xD050;
    case kNoiCSC2: return 0xD0E0;
    case kNoiCSC5: return 0xD808;
    case kNoiCSC7: return 0xD898;
    default: return 0;
  }
}

void CISPNOIProcDrvVuno::CSCBypass(u32 c, bool b) {
  if (u32 g = Group(c)) regs.Field(g, 0, 1, b);
}

void CISPNOIProcDrvVuno::CSCOffsetSet(u32 c, i32 const* in, i32 const* out) {
  u32 g = Group(c);
  if (g == 0 || in == nullptr || out == nullptr) return;
  for (u32 i = 0; i < 3; ++i) {
    // Offsets are stored as 17-bit two's complement, -65536 to 65535. For example -4096 is stored
    // as 0x1F000, and Sign17 turns it back into -4096 on reading.
    regs.Field(g + 0x0C + 4 * i, 0, 17, (u32)in[i]);
    regs.Field(g + 0x3C + 4 * i, 0, 17, (u32)out[i]);
  }
}

// Either array may be null if the caller wants only the other. An unknown id leaves both
// untouched.
void CISPNOIProcDrvVuno::CSCOffsetGet(u32 c, i32* in, i32* out) {
  u32 g = Group(c);
  if (g == 0) return;
  for (u32 i = 0; i < 3; ++i) {
    if (in) in[i] = Sign17(regs.Rd(g + 0x0C + 4 * i));
    if (out) out[i] = Sign17(regs.Rd(g + 0x3C + 4 * i));
  }
}

void CISPNOIProcDrvVuno::CSCCoefficientsSet(u32 c, i16 const m[9]) {
  u32 g = Group(c);
  if (g == 0 || m == nullptr) return;
  // The cast to u16 keeps a negative coefficient from spreading its sign into the upper half of
  // the word. The scale is Q12, so 4096 is 1.0.
  for (u32 i = 0; i < 9; ++i) regs.Wr(g + 0x18 + 4 * i, (u16)m[i]);
}

void CISPNOIProcDrvVuno::CSCCoefficientsGet(u32 c, i16 m[9]) {
  u32 g = Group(c);
  if (g == 0 || m == nullptr) return;
  for (u32 i = 0; i < 9; ++i) m[i] = (i16)(regs.Rd(g + 0x18 + 4 * i) & 0xFFFF);
}

// The lower limit is signed with 17 bits and the upper one unsigned with 16, which is why
// CSCClipGet extends the sign of the first only.
void CISPNOIProcDrvVuno::CSCClipSet(u32 c, i32 const lo[3], u32 const hi[3]) {
  u32 g = Group(c);
  if (g == 0 || lo == nullptr || hi == nullptr) return;
  for (u32 i = 0; i < 3; ++i) {
    regs.Field(g + 0x48 + 4 * i, 0, 17, (u32)lo[i]);
    regs.Field(g + 0x54 + 4 * i, 0, 16, hi[i]);
  }
}

void CISPNOIProcDrvVuno::CSCClipGet(u32 c, i32 lo[3], u32 hi[3]) {
  u32 g = Group(c);
  if (g == 0) return;
  for (u32 i = 0; i < 3; ++i) {
    if (lo) lo[i] = Sign17(regs.Rd(g + 0x48 + 4 * i));
    if (hi) hi[i] = regs.Rd(g + 0x54 + 4 * i) & 0xFFFF;
  }
}

void CISPNOIProcDrvVuno::CSCClipCountGet(u32 c, u32 a[3], u32 b[3]) {
  u32 g = Group(c);
  if (g == 0) return;
  for (u32 i = 0; i < 3; ++i) {
    if (a) a[i] = regs.Rd(g + 0x60 + 4 * i);
    if (b) b[i] = regs.Rd(g + 0x6C + 4 * i);
  }
}

void CISPNOIProcDrvVuno::GammaBypass(u32 c, bool b) {
  if (c == kNoiGamma1) regs.Field(kGamma1, 0, 1, b);
  if (c == kNoiGamma6) regs.Field(kGamma6, 0, 1, b);
}

// An id other than the two gammas returns -1 without any access; otherwise the result is that of
// the table access.
int CISPNOIProcDrvVuno::GammaMemAccess(u32 c, u16* data, u16, u16 instance, u16 count, bool write) {
  if (c != kNoiGamma1 && c != kNoiGamma6) return -1;
  return Table16(c == kNoiGamma1 ? kTableGamma1 : kTableGamma6, data, count, instance, write);
}

// ---- temporal filter ----

void CISPNOIProcDrvVuno::CTFBypass(bool b) { regs.Field(kCTFControl, 0, 1, b); }
u32 CISPNOIProcDrvVuno::IsCTFBypass() { return regs.Bits(kCTFControl, 0, 1); }
bool CISPNOIProcDrvVuno::IsCTFBypass() const { return regs.Bits(kCTFControl, 0, 1) != 0; }

void CISPNOIProcDrvVuno::CTFConfig(u16, u16 a, bool b, bool, eNoiProcMLUTMode mode, u32 c, u32 d, u32 e, u32 f) {
  // The mask clears bits 1, 2, 6, 7, 11 to 17, 24 and 25 and keeps the others, including bypass
  // bit 0. Bits 11, 13, 16 and 17 get no new value and end as 0, while bit 25 is always set. Only
  // the lowest bit of a, c, d, e and f counts.
  u32 v = (regs.Rd(kCTFControl) & 0xFCFC0739u) | (a & 1u) << 2 | (u32)b << 1 | ((u32)mode & 3) << 6 | (c & 1) << 15 |
          (d & 1) << 14 | (e & 1) << 24 | (f & 1) << 12 | 1u << 25;
  regs.Wr(kCTFControl, v);
}

// The short form also clears the four optional bits, so it undoes what an earlier long call set
// there.
void CISPNOIProcDrvVuno::CTFConfig(u16 x, u16 a, bool b, bool y, eNoiProcMLUTMode mode) {
  CTFConfig(x, a, b, y, mode, 0, 0, 0, 0);
}

int CISPNOIProcDrvVuno::CTFMotionMemAccess(u16* data, u16, u16 count, bool write) {
  return Table16(kTableMotion, data, count, 0, write);
}

// Moves the motion table together with the word beside it, which holds lo in bits 0 to 3 and hi in
// bits 16 to 31. Bits 4 to 15 survive a write. The word is handled even if the table access fails;
// the return value reports the table alone.
int CISPNOIProcDrvVuno::CTFMotionMemAccess(u16* data, u16 x, u16 count, u16& lo, u16& hi, bool write) {
  int r = CTFMotionMemAccess(data, x, count, write);
  u32 w = regs.Rd(kMotionWord);
  if (write) {
    regs.Wr(kMotionWord, (u32)hi << 16 | (w & 0xFFF0u) | (lo & 15u));
  } else {
    lo = (u16)(w & 15);
    hi = (u16)(w >> 16);
  }
  return r;
}

void CISPNOIProcDrvVuno::CTFdTotCoeffSet(u8 const c[3]) {
  if (c == nullptr) return;
  for (u32 i = 0; i < 3; ++i) regs.Wr(kCTFdTot + 4 * i, c[i]);
}

void CISPNOIProcDrvVuno::CTFChromaCoeffInOutSet(i8 const in[3], i8 const out[5]) {
  if (in == nullptr || out == nullptr) return;
  // Going through u8 stores a negative coefficient in the low byte only: -1 becomes 0xFF, not
  // 0xFFFFFFFF.
  for (u32 i = 0; i < 3; ++i) regs.Wr(kCTFChromaIn + 4 * i, (u8)in[i]);
  for (u32 i = 0; i < 5; ++i) regs.Wr(kCTFChromaOut + 4 * i, (u8)out[i]);
}

void CISPNOIProcDrvVuno::CTFProcess(u8 channel, u16, u16, u64 num, u64 den, bool fixedMotion, bool, u32 gainA,
                                    u32 gainB, u32 scaleSel, u32 nmParamD, bool nmFlagB, bool nmFlagC, u16 nmParamA,
                                    u32 nmParamE, u32 digitalGain, bool, bool halfMotion) {
  // The tuning look-up has four channels; a zero gain divides below.
  if (channel > 3 || digitalGain == 0) {
    LUMO_ERR("%s: CTF refused: channel %u, digital gain %u\n", name, channel, digitalGain);
    return;
  }
  // The ratio is in Q12, so 1/2 gives 2048. Only 16 bits are kept, which means num / den has to
  // stay below 16. The next two words hold 1.0 on the same scale.
  regs.Wr(kCTFRatio, den == 0 ? 0u : (u32)(((num << 12) / den) & 0xFFFF));
  regs.Wr(kCTFRatio + 4, 0x1000);
  regs.Wr(kCTFRatio + 8, 0x1000);

  u16 levels[kCTFLevels];
  for (u32 j = 0; j < kCTFLevels; ++j) levels[j] = (u16)(32 * j);
  u32 s[kCTFLevels];
  // The deviations stay 0 if there is no noise model to fill them.
  memset(s, 0, sizeof s);
  if (CNoiseModel::instance != nullptr)
    CNoiseModel::instance->GetStdTable(channel, false, false, nmFlagB, nmFlagC, false, nmParamA, (u16)gainA,
                                       (u16)gainB, (u16)nmParamD, (u16)nmParamE, levels, kCTFLevels, s, true);
  else
    LUMO_ERR("%s: no noise model: CTF deviations are 0\n", name);
  // A gain of 1024 is unity. Below it, the part of the variance that grows with level is divided
  // by the gain, the constant part is not, and the root is then multiplied by the gain. Deviations
  // and variances are both held in Q16 here, hence the shift by 16 after squaring.
  if (digitalGain < 1024) {
    i64 e0 = (i64)(((u64)s[0] * s[0] + 32768) >> 16);
    for (u32 j = 1; j < kCTFLevels; ++j) {
      i64 e = (i64)(((u64)s[j] * s[j] + 32768) >> 16);
      i64 t = ((e - e0) * 1024) / (i64)digitalGain;
      double v = (double)(t + e0) / 65536.0;
      // The variance can turn negative when a level is less noisy than level 0, so the root is
      // taken only of a positive value.
      u64 root = v > 0 ? (u64)(sqrt(v) * 65536.0) : 0;
      s[j] = (u32)((root * digitalGain) >> 10);
    }
    // Level 0 has no part that grows with level, so the same formula comes down to a plain
    // multiplication by the gain.
    s[0] = (u32)(((u64)s[0] * digitalGain) >> 10);
  }
  u16 std[kCTFLevels];
  for (u32 j = 0; j < kCTFLevels; ++j) std[j] = (u16)(s[j] >> 16);
  Table16(kTableCTFStd, std, kCTFLevels, 1, true);
  // Only the first entry is 128; the language sets the remaining ones to 0.
  u16 chroma[kCTFLevels] = {128};
  Table16(kTableCTFChroma, chroma, kCTFLevels, 1, true);

  u8 a = 0, b = 0, c = 0, d = 0;
  CSensorTuningParam* tp =
      CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByChannel(channel) : nullptr;
  if (tp != nullptr)
    tp->CTFScaleFactorGet(nmFlagB, (u16)scaleSel, &a, &b, &c, &d);
  else
    LUMO_ERR("%s: no tuning for channel %u: CTF scale factors 0\n", name, channel);
  // The second factor fills both byte 1 and byte 2. The next two words follow the same pattern
  // with the other pair of factors and are equal to each other.
  regs.Wr(kCTFScale, a | (u32)b << 8 | (u32)b << 16);
  regs.Wr(kCTFScale + 4, c | (u32)d << 8 | (u32)d << 16);
  regs.Wr(kCTFScale + 8, c | (u32)d << 8 | (u32)d << 16);
  regs.Wr(kCTFScale + 12, 0x101010);
  regs.Wr(kCTFScale + 16, 0x101010);
  for (u32 i = 0; i < 5; ++i) regs.Wr(kCTFScale + 20 + 4 * i, 0x404040);
  regs.Wr(kCTFScale + 40, 0);
  regs.Wr(kCTFScale + 44, 0);

  u8 x = halfMotion ? 32 : 0;
  u8 tot[3] = {0x40, x, x};
  CTFdTotCoeffSet(tot);
  // With the flag clear these words are not written and keep what they hold.
  if (fixedMotion) {
    regs.Wr(kFixedMotion, 205 | 64u << 8);
    regs.Wr(kFixedMotion + 4, 128 | 90u << 8);
    regs.Wr(kFixedMotion + 8, 49 | 109u << 8);
    regs.Wr(kFixedMotion + 12, 26 | 122u << 8);
    regs.Wr(kFixedMotion2, 179);
    regs.Wr(kFixedMotion2 + 4, 102);
    regs.Wr(kFixedMotion2 + 8, 51);
  }
}

// Reads all 64 words but uses only the last. A failed read leaves the earlier statistics in place.
// A last word of 0x1235 gives 0x12, 0x1234, 0x12 * 64 = 1152 and 0x1234 in entries 2 to 5.
void CISPNOIProcDrvVuno::CTFStatProcess(u16) {
  u32 t[64];
  if (regs.cfg == nullptr || regs.cfg->AccessTable(kTableCTFStat, t, 64, 0, 0, false) != 0) return;
  u32 e = t[63];
  ctfStats[0] = 128;
  ctfStats[1] = 128;
  ctfStats[2] = (u16)((e >> 8) & 0xFF);
  ctfStats[3] = (u16)(e & 0xFFFE);
  ctfStats[4] = (u16)(((e >> 8) & 0xFF) * 64);
  ctfStats[5] = (u16)(e & 0xFFFE);
}

// ---- spatial and chroma noise filters ----

void CISPNOIProcDrvVuno::NFBypass(bool b) { regs.Field(kNFControl, 0, 1, b); }

// Bits 5 to 7 are the ones ConfigCNF fills from en[], so whichever of the two runs last decides
// them.
void CISPNOIProcDrvVuno::EnableCNF(bool e) { regs.Field(kNFControl, 5, 3, e ? 7 : 0); }

// Clears just the eight control bits it sets, so the bypass bit and those owned by ConfigCNF
// survive. The level and scale words are replaced whole.
void CISPNOIProcDrvVuno::ConfigNF(sNFConfiguration const* c) {
  if (c == nullptr) return;
  // Each flag byte sets its own bit only.
  u32 v = (regs.Rd(kNFControl) & 0xFFF8F2F9u) | (c->f0 & 1u) << 1 | (c->f1 & 1u) << 2 | (c->f4 & 1u) << 8 |
          (c->f6 & 1u) << 10 | (c->f7 & 1u) << 11 | (c->w8 & 1u) << 16 | (c->f12 & 1u) << 17 | (c->f13 & 1u) << 18;
  regs.Wr(kNFControl, v);
  regs.Wr(kNFLevels, c->w16 & 0x1FFFF);
  regs.Wr(kNFLevels + 4, c->w20 & 0x1FFFF);
  regs.Wr(kNFLevels + 8, c->w24 & 0x1FFFF);
  regs.Wr(kNFLevels + 12, c->h28);
  regs.Wr(kNFLevels + 16, c->h30);
  regs.Wr(kNFLevels + 20, c->h32);
  regs.Wr(kNFScale, c->h34 & 0x7FFFu);
}

void CISPNOIProcDrvVuno::ConfigCNF(sCNFConfiguration const* c) {
  if (c == nullptr) return;
  // Clears bits 5 to 7, 14 and 15, none of which ConfigNF writes, so the two can be called in
  // either order.
  u32 v = regs.Rd(kNFControl) & 0xFFFF3F1Fu;
  v |= (c->en[0] & 1u) << 5 | (c->en[1] & 1u) << 6 | (c->en[2] & 1u) << 7 | (c->w4 & 1u) << 14 | (c->w8 & 1u) << 15;
  regs.Wr(kNFControl, v);
  regs.Wr(0xD6B0, (c->w24 & 1u) | (c->f20 & 3u) << 1 | (c->w16 & 1u) << 3 | (c->w12 & 1u) << 4);
  regs.Wr(0xD6B4, (c->b28[2] & 3u) | (u32)c->b28[0] << 4 | (c->b28[3] & 3u) << 8 | (u32)c->b28[1] << 16);
  regs.Wr(0xD6D4, c->b28[4]);
  regs.Wr(0xD6D8, c->b28[5]);
  regs.Wr(0xD6E0, c->w36 & 0x1FFFF);
  regs.Wr(0xD6E4, c->w40 & 0x1FFFF);
  regs.Wr(0xD6E8, c->h44);
  regs.Wr(0xD6EC, c->h46);
  regs.Wr(0xD700, (c->b64[0] & 3u) | (c->w60 & 1u) << 4 | (c->w56 & 1u) << 5 | (c->w52 & 1u) << 6 |
                      (c->w48 & 1u) << 7);
  regs.Wr(0xD708, (c->b64[7] & 3u) | (u32)c->b64[3] << 4 | (c->b64[8] & 3u) << 8 | (u32)c->b64[4] << 16);
  regs.Wr(0xD70C, (c->b64[5] & 3u) | (u32)c->b64[1] << 4 | (c->b64[6] & 3u) << 8 | (u32)c->b64[2] << 16);
  regs.Wr(0xD710, c->b64[9] & 15u);
  regs.Wr(0xD714, c->b64[10] & 15u);
  regs.Wr(0xD718, c->h76);
  regs.Wr(0xD728, c->b78[0]);
  regs.Wr(0xD72C, c->b78[1]);
  regs.Wr(0xD730, c->b78[2]);
}

void CISPNOIProcDrvVuno::CNFFiltCoeffSet(u16 const c[7]) {
  if (c == nullptr) return;
  for (u32 i = 0; i < 7; ++i) regs.Wr(kCNFFilt + 4 * i, c[i] & 0x7FFu);
}

void CISPNOIProcDrvVuno::CNFHorzFiltCoeffSet(u16 v) { regs.Wr(kCNFHorz, v & 0x7FFFu); }

// This table sits in plain registers, one entry a word, and needs no table port. The same loop
// serves both directions.
int CISPNOIProcDrvVuno::NFDotDetectLUTAccess(u16 t[33], bool write) {
  if (t == nullptr) return -1;
  for (u32 i = 0; i < kDotLutEntries; ++i) {
    if (write)
      regs.Wr(kDotLut + 4 * i, t[i]);
    else
      t[i] = (u16)regs.Rd(kDotLut + 4 * i);
  }
  return 0;
}

int CISPNOIProcDrvVuno::NFstdYLUTAccess(u16 t[33], u16 f, bool write) {
  int r = Table16(kTableStdY, t, kLumaLutEntries, 0, write);
  // The low three bits of this word are set from f whether the table is read or written.
  regs.Field(kStdYField, 0, 3, f & 7u);
  return r;
}

int CISPNOIProcDrvVuno::NFCbLUTAccess(u16 t[17][17], bool write) {
  // The two-dimensional array is contiguous, so it is passed row by row as one flat run of
  // entries.
  return Table16(kTableCb, t != nullptr ? &t[0][0] : nullptr, kChromaSide * kChromaSide, 0, write);
}

int CISPNOIProcDrvVuno::NFCrLUTAccess(u16 t[17][17], bool write) {
  return Table16(kTableCr, t != nullptr ? &t[0][0] : nullptr, kChromaSide * kChromaSide, 0, write);
}

void CISPNOIProcDrvVuno::NFYCoeffAccess(u8 c[25], bool flag[25], bool write) {
  if (c == nullptr || flag == nullptr) return;
  for (u32 i = 0; i < kYCoeffs; ++i) {
    if (write) {
      // The value sits in the low byte and its flag in bit 31. The flag is widened to u32 first,
      // because shifting a signed 1 into bit 31 would not be well defined.
      regs.Wr(kYCoeff + 4 * i, c[i] | (u32)flag[i] << 31);
    } else {
      u32 w = regs.Rd(kYCoeff + 4 * i);
      c[i] = (u8)w;
      flag[i] = (w >> 31) != 0;
    }
  }
}

int CISPNOIProcDrvVuno::NFVertFiltLUTAccess(u16 t[65], u8 f, bool write) {
  int r = Table16(kTableVertFilt, t, kVertFiltEntries, 0, write);
  regs.Field(kVertFiltField, 0, 3, f & 7u);
  return r;
}

// Puts the spatial and chroma filters into their start state. The result is that of the vertical
// filter table alone.
int CISPNOIProcDrvVuno::NFBlockInit() {
  memset(dotLut, 0, sizeof dotLut);
  NFDotDetectLUTAccess(dotLut, true);
  NFBypass(false);

  sNFConfiguration nf;
  memset(&nf, 0, sizeof nf);
  nf.f1 = nf.f3 = nf.f4 = nf.f5 = 1;
  nf.w8 = 1;
  nf.w16 = 0x1DF00;
  nf.h28 = 0xDEFF;
  nf.h30 = nf.h32 = 0xFFFF;
  ConfigNF(&nf);

  sCNFConfiguration cnf;
  memset(&cnf, 0, sizeof cnf);
  cnf.en[0] = cnf.en[1] = cnf.en[2] = 1;
  cnf.w4 = cnf.w8 = 1;
  cnf.b28[0] = cnf.b28[1] = 1;
  cnf.b28[4] = cnf.b28[5] = 1;
  cnf.h44 = cnf.h46 = 0xFFFF;
  cnf.b64[1] = cnf.b64[2] = cnf.b64[3] = cnf.b64[4] = 1;
  cnf.b64[9] = cnf.b64[10] = 1;
  cnf.h76 = 1;
  cnf.b78[0] = 16;
  cnf.b78[1] = cnf.b78[2] = 12;
  ConfigCNF(&cnf);

  // Read as five rows of five, the weights are symmetric around a centre of 0.
  u8 k[kYCoeffs] = {1, 2, 2, 2, 1, 2, 3, 4, 3, 2, 2, 4, 0, 4, 2, 2, 3, 4, 3, 2, 1, 2, 2, 2, 1};
  bool flags[kYCoeffs];
  for (bool& b : flags) b = true;
  NFYCoeffAccess(k, flags, true);
  NFPhiParamSet();
  u16 filt[7] = {2047, 2047, 2047, 2047, 2047, 2047, 2047};
  CNFFiltCoeffSet(filt);
  CNFHorzFiltCoeffSet(0x7FFF);

  u16 vert[kVertFiltEntries];
  // Falls in a straight line from 4096 at entry 0 to 0 at entry 48, and the added 24 rounds to
  // nearest: entry 1 is 4011 and entry 24 is 2048. The test on i also keeps the unsigned 48 - i
  // from wrapping.
  for (u32 i = 0; i < kVertFiltEntries; ++i) vert[i] = i <= 48 ? (u16)((4096 * (48 - i) + 24) / 48) : 0;
  int r = NFVertFiltLUTAccess(vert, 4, true);
  regs.Field(kNFControl, 11, 1, 0);
  return r;
}

void CISPNOIProcDrvVuno::NFProcess(u32 sensorId, bool nmFlagA, u8 lumaStrength, u8 chromaStrength, u32 gainA,
                                   u32 gainB, u32, u32 nmParamD, bool nmFlagB, bool nmFlagC, u16 nmParamA,
                                   u32 nmParamE, u32 digitalGain, bool tuneSel, u16 const wb[4], i16 const m[9]) {
  // Red and blue gains are taken relative to wb[1] and are themselves divided by, so all three
  // entries must be non-zero; wb[2] is not used. A refused call leaves the tables of the previous
  // one in place.
  if (wb == nullptr || m == nullptr || digitalGain == 0 || wb[0] == 0 || wb[1] == 0 || wb[3] == 0) {
    LUMO_ERR("%s: NF refused: digital gain %u, white balance %u/%u/%u\n", name, digitalGain, wb ? wb[0] : 0,
             wb ? wb[1] : 0, wb ? wb[3] : 0);
    return;
  }
  // Levels go up in steps of 32 to 512, then jump to 768 and 1023.
  static const u16 kLevels[kNoiseLevels] = {0,   32,  64,  96,  128, 160, 192, 224, 256, 288,
                                            320, 352, 384, 416, 448, 480, 512, 768, 1023};
  u32 raw[kNoiseLevels];
  memset(raw, 0, sizeof raw);
  if (CNoiseModel::instance != nullptr)
    CNoiseModel::instance->GetStdTableByID(sensorId, false, nmFlagA, nmFlagB, nmFlagC, false, nmParamA, (u16)gainA,
                                           (u16)gainB, (u16)nmParamD, (u16)nmParamE, kLevels, kNoiseLevels, raw,
                                           true);
  else
    LUMO_ERR("%s: no noise model: NF deviations are 0\n", name);

  // 1-2: deviations, scaled down by a digital gain below unity.
  float s[kNoiseLevels];
  for (u32 j = 0; j < kNoiseLevels; ++j) s[j] = (float)raw[j];
  if (digitalGain < 1024) {
    float f = digitalGain / 1024.0f, s0 = s[0];
    for (u32 j = 1; j < kNoiseLevels; ++j) {
      // Same rule as in CTFProcess, in floating point. With f = 0.5, s0 = 2 and s = 4 the result
      // is 0.5 * sqrt(4 + 12 / 0.5), about 2.65.
      float v = s0 * s0 + (s[j] * s[j] - s0 * s0) / f;
      s[j] = f * sqrtf(v > 0 ? v : 0);
    }
    s[0] = f * s0;
  }
  // 3: variances of R, G and B.
  float V[3][kNoiseLevels];
  float gR = (float)wb[0] / wb[1], gB = (float)wb[3] / wb[1];
  for (u32 j = 0; j < kNoiseLevels; ++j) {
    float vg = s[j] * s[j], vg0 = s[0] * s[0];
    V[1][j] = vg;
    // The gain is squared for the constant part but counts only once for the part that grows with
    // level. With gR = 2, vg0 = 4 and vg = 16 this gives 4 * (4 + 6) = 40, where plain scaling
    // would give 64.
    V[0][j] = gR * gR * (vg0 + (vg - vg0) / gR);
    V[2][j] = gB * gB * (vg0 + (vg - vg0) / gB);
  }
  // 4: output deviations through the colour matrix. c sqrt(V0 + (Vj - V0) / c)
  // is sqrt(c^2 V0 + c (Vj - V0)), which goes to 0 with the coefficient.
  float out[3][kNoiseLevels];
  for (u32 row = 0; row < 3; ++row)
    for (u32 j = 0; j < kNoiseLevels; ++j) {
      float sum = 0;
      for (u32 k = 0; k < 3; ++k) {
        // Matrix entries are Q12, and the sign is dropped because the three deviations are added
        // up and must not cancel each other.
        float c = fabsf((float)m[3 * row + k]) / 4096.0f;
        float v = c * c * V[k][0] + c * (V[k][j] - V[k][0]);
        sum += sqrtf(v > 0 ? v : 0);
      }
      out[row][j] = sum;
    }
  // 5: the luma curve on 33 points of the 16-bit range.
  out[0][0] *= 4;
  // The positions of kLevels on the 16-bit scale, 64 times each level, except that the last is
  // 65535 and not 65472. The fourfold deviation at level 0 affects only the first of the 33
  // points, as the second already falls on 2048.
  static const float kX[kNoiseLevels] = {0,     2048,  4096,  6144,  8192,  10240, 12288, 14336, 16384, 18432,
                                         20480, 22528, 24576, 26624, 28672, 30720, 32768, 49152, 65535};
  u32 y33[kLumaLutEntries];
  for (u32 i = 0; i < kLumaLutEntries; ++i) {
    float x = 2048.0f * i;
    // Finds the segment that holds x and stops at the last one. For i = 20, x is 40960, which lies
    // in segment 16 with t = 0.5. The final point, 65536, is one past the table and is extended
    // from the last segment.
    u32 seg = 0;
    while (seg + 2 < kNoiseLevels && kX[seg + 1] < x) ++seg;
    float t = (x - kX[seg]) / (kX[seg + 1] - kX[seg]);
    float v = out[0][seg] + (out[0][seg + 1] - out[0][seg]) * t + 0.5f;
    y33[i] = ToU32(v);
  }
  // 6: chroma curves at nine magnitudes.
  u32 chroma[2][9];
  for (u32 r = 0; r < 2; ++r) {
    float const* C = out[1 + r];
    // The nine points are 8192 apart. The first five and the seventh fall on measured levels, the
    // sixth is the middle of a segment, and the last two follow the final segment, whose width is
    // 16383.
    float v[9] = {C[0],
                  C[4],
                  C[8],
                  C[12],
                  C[16],
                  (C[16] + C[17]) / 2,
                  C[17],
                  C[17] + (C[18] - C[17]) * 8192.0f / 16383.0f,
                  C[17] + (C[18] - C[17]) * 16384.0f / 16383.0f};
    for (u32 i = 0; i < 9; ++i) {
      float x = v[i] + 0.5f;
      chroma[r][i] = ToU32(x);
    }
  }
  // 7: tuning.
  sCLRProcNFConfigVuno rec;
  // A cleared record makes the strengths 0 when no tuning is found, and the luma and chroma tables
  // then come out as 0.
  memset(&rec, 0, sizeof rec);
  CSensorTuningParam* tp =
      CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByID(sensorId) : nullptr;
  if (tp != nullptr)
    tp->NFSettingVuno(tuneSel, &rec);
  else
    LUMO_ERR("%s: no tuning for sensor %#x: NF strengths 0\n", name, sensorId);
  // 8: luma LUT.
  u64 k = ((u64)rec.h * lumaStrength) >> 7;
  for (u32 i = 0; i < kLumaLutEntries; ++i) {
    // Half of 2^26 is added so that the shift rounds. With k = 1024, a deviation of 0x40000 gives
    // 4.
    u64 e = ((u64)y33[i] * k + 0x2000000u) >> 26;
    lumaLut[i] = (u16)(e > 0xFFFF ? 0xFFFF : e);
  }
  // 9: chroma tables.
  u64 sc = (u64)rec.w[1] * chromaStrength;
  u64 P[kChromaSide], Q[kChromaSide];
  for (u32 i = 0; i < kChromaSide; ++i) {
    // Distance from the centre entry 8, so both ends use magnitude 8 and the tables are symmetric.
    u32 mag = i >= 8 ? i - 8 : 8 - i;
    P[i] = (u32)(((u64)chroma[0][mag] * sc) >> 17);
    Q[i] = (u32)(((u64)chroma[1][mag] * sc) >> 17);
  }
  for (u32 r = 0; r < kChromaSide; ++r)
    for (u32 c = 0; c < kChromaSide; ++c) {
      // The row picks from one curve and the column from the other, and the two tables swap these
      // roles. The 0x8000 rounds the sum: 0x18000 + 0x10000 gives 3.
      u64 cb = (P[r] + Q[c] + 0x8000) >> 16, cr = (Q[r] + P[c] + 0x8000) >> 16;
      cbTable[r][c] = (u16)(cb > 0xFFFF ? 0xFFFF : cb);
      crTable[r][c] = (u16)(cr > 0xFFFF ? 0xFFFF : cr);
    }
  // 10: scalars.
  u64 n = 16u * chromaStrength;
  // k is the luma factor from step 8 and is 0 for a zero luma strength, in which case the quotient
  // is taken as 0.
  auto div = [k](u64 v) -> u64 { return k == 0 ? 0 : v / k; };
  auto cap = [](u64 v) -> u8 { return (u8)(v > 255 ? 255 : v); };
  nfScalars[0] = (u8)(div(n * rec.w[0]) >> 7);
  // Scalars 1 and 3 measure chroma against the luma factor, while 2 and 4 use a fixed, rounded
  // shift. With a chroma strength of 128, n is 2048; a tuning value of 640 then gives 10 for
  // scalar 2, and also for scalar 1 if k is 1024.
  nfScalars[1] = cap(div(n * rec.w[2]) >> 7);
  nfScalars[2] = cap((n * rec.w[3] + 0x10000) >> 17);
  nfScalars[3] = cap(div(n * rec.w[4]) >> 7);
  nfScalars[4] = cap((n * rec.w[5] + 0x10000) >> 17);
}

// Writes what the last accepted NFProcess left in the object. Only the result of the Cr table is
// returned, and the low field of kStdYField is set to 0 along the way.
int CISPNOIProcDrvVuno::NFApply() {
  NFstdYLUTAccess(lumaLut, 0, true);
  NFCbLUTAccess(cbTable, true);
  int r = NFCrLUTAccess(crTable, true);
  regs.Wr(kNFScalar0, nfScalars[0]);
  // Two scalars share a word, in bits 0 to 7 and 16 to 23; the rest of it is written as 0.
  regs.Wr(kNFScalars12, nfScalars[1] | (u32)nfScalars[2] << 16);
  regs.Wr(kNFScalars34, nfScalars[3] | (u32)nfScalars[4] << 16);
  return r;
}
