/*
 * Sets up the colour stages of one channel by editing and reading words of its shadow
 * configuration and by moving lookup tables through their ports. Most setters change a few bits of
 * a shared control word, while the matrix and gain units go through common helpers that take a
 * unit base plus a fixed offset. Reset loads a default register list, built once and shared by all
 * instances, and then applies the start states that differ from it. The order of calls matters for
 * HPPConfig, which reads the LTM control word and switches its stage off unless the LTM switches
 * were set first.
 */
#include "IspEngine/driver/Vuno/CISPCLRProcDrvVuno.h"

#include <math.h>
#include <string.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/IspRegMap.h"
#include "IspEngine/driver/Vuno/ISPTableWrite.h"
#include "lumo/CLogger.h"

namespace {

// Byte offsets into the configuration. Where a name stands for several words it gives the first:
// the three words at kSBMMixPre end where kSBMMixCoeff begins, 0xE5C8 + 12 = 0xE5D4.
enum : u32 {
  kSectionProbe = 0xE9F4,
  kSBMSize = 0xE000,
  kLTMControl = 0xE060,
  kLTMRegion = 0xE068,
  kLTMAvgY = 0xE070,
  kLTMMaxY = 0xE080,
  kLTMGrid = 0xE0B8,
  kLTMGridRecip = 0xE0C0,
  kLTMBorder = 0xE0C8,
  kLTMGridSize = 0xE0CC,
  kLTMCompGain = 0xE140,
  kThumbControl = 0xE200,
  kThumbRegion = 0xE218,
  kThumbFactor = 0xE220,
  kLocalHist = 0xE22C,
  kLocalHistRegion = 0xE230,
  kLocalHistBlock = 0xE238,
  kGlobalHist = 0xE244,
  kGlobalHistOffsets = 0xE248,
  kGlobalHistScales = 0xE258,
  kGlobalHistRegion = 0xE268,
  kCLut = 0xE3BC,
  kCLutPre = 0xE3C0,
  kCLutPost = 0xE3CC,
  kGamma = 0xE4AC,
  kHist = 0xE4BC,
  kHistOffsets = 0xE4C0,
  kHistScales = 0xE4D0,
  kHistRegion = 0xE4E0,
  kSBM = 0xE584,
  kSBMWords = 0xE588,
  kSBMPort = 0xE598,
  kHPP = 0xE5A0,
  kSBMMixPre = 0xE5C8,
  kSBMMixCoeff = 0xE5D4,
  kSBMMixPost = 0xE5F8,
  kYSH = 0xE684,
  kYSHWords = 0xE688,
  kYSHKernel = 0xE70C,
  kYSHA = 0xE770,
  kYSHCtl103 = 0xE780,
  kYSHCtl104 = 0xE78C,
  kYSHCtl105 = 0xE798,
  kYSHCtl106 = 0xE7A4,
  kCPP = 0xE954,
  kBHist = 0xE984,
  kBHistRegion = 0xE9A0,
  kHDEC = 0xE9B4,
  kTile = 0xE9DC,
  kTopTile = 0x180,
  kBlockStart = 0xE000,
  kBlockEnd = 0xEAB0,
};

// Moves bit 16 into the sign position and shifts back, so 0x1FFFF reads as -1 and 0x10000 as
// -65536. Bits above the 17 are dropped on the way.
i32 Sign17(u32 v) { return (i32)(v << 15) >> 15; }
// Reciprocal as a 32-bit fraction, rounded down: 16 gives 0x10000000. Zero is answered with 0
// instead of a division.
u32 Recip32(u64 v) { return v == 0 ? 0u : (u32)((1ull << 32) / v); }
// Rounds halves up. Callers pass non-negative values, which the cast to u32 needs.
u32 Round(double v) { return (u32)floor(v + 0.5); }

// ---- the default register list ----
// The five top-level words, every word of the block's ranges once (table
// ports with 0), then eight tables through their ports.
enum : u32 { kMaxDefaultPairs = 2400 };
// Alternating offset and value words, the layout handed to LoadRegisterSettings.
u32 gDefaults[2 * kMaxDefaultPairs];
u32 gDefaultPairs = 0;

void AddPair(u32 offset, u32 value) {
  // A full list drops further pairs silently, so adding tables or ranges may require a larger
  // kMaxDefaultPairs.
  if (gDefaultPairs >= kMaxDefaultPairs) return;
  gDefaults[2 * gDefaultPairs] = offset;
  gDefaults[2 * gDefaultPairs + 1] = value;
  ++gDefaultPairs;
}

u32 DefaultWord(u32 o) {
  // Matrix and gain units start bypassed with unit values and full clips.
  struct Unit {
    u32 base;
    bool gains;
  };
  static const Unit kUnits[] = {{0xE2D4, true}, {0xE444, true}, {0xE33C, false}, {0xE504, false}};
  for (Unit const& u : kUnits) {
    // Bit 0 of a unit's first word is its bypass bit.
    if (o == u.base) return 1;
    if (u.gains) {
      if (o >= u.base + 0x0C && o <= u.base + 0x14) return 0x1000;
      if (o >= u.base + 0x3C && o <= u.base + 0x44) return 0xFFFF;
    } else {
      // Of the nine coefficients, indices 0, 4 and 8 form the diagonal: offset +0x28 is index 4
      // and gets 0x1000, while +0x1C is index 1 and gets 0. The result is an identity matrix.
      if (o >= u.base + 0x18 && o <= u.base + 0x38) return (o - u.base - 0x18) / 4 % 4 == 0 ? 0x1000 : 0;
      if (o >= u.base + 0x54 && o <= u.base + 0x5C) return 0xFFFF;
    }
  }
  switch (o) {
    case 0xE000:
    case 0xE004: return 640 | 480u << 16;
    case 0xE008: return 2064 | 2064u << 16;
    case 0xE00C: return 8;
    // These control words start with bit 0, the bypass bit, set. kHPP is not in the list because
    // its bit 0 works the other way round: the default 0 already means off.
    case kLTMControl:
    case kCLut:
    case kGamma:
    case kHist:
    case kSBM:
    case kYSH:
    case kCPP:
    case kBHist:
    case kHDEC: return 1;
    default: return 0;
  }
}

void AddTable(u32 table, u32 instance, u32 const* values) {
  sIspTable const& t = gIspTables[table];
  // Opens the table through its access word, with the instance in the top byte only for tables
  // that have several components.
  AddPair(t.access, 0x10000u | (t.components > 1 ? instance << 24 : 0u));
  // The values all go to one port offset, so they land correctly only if the pairs are applied in
  // list order. The caller's array must hold at least the table's entry count.
  for (u32 i = 0; i < t.entries; ++i) AddPair(t.access + 4, values[i]);
}

// A default gamma: the BT.709 transfer scaled to 65041.
u32 GammaEntry(u32 k) {
  static const u32 kStart[5] = {0, 1144, 2287, 3430, 4573};
  // The first five entries are fixed values; the rest follow the formula, ending at k = 256 with x
  // = 1 and the full 65041.
  if (k < 5) return kStart[k];
  double x = k / 256.0;
  double v = x < 0.018 ? 4.5 * x : 1.099 * pow(x, 0.45) - 0.099;
  return Round(65041.0 * v);
}

// The default white-mix curve, falling from 32768 to 0.
u32 WMixEntry(u32 k) {
  static const u32 kStart[4] = {32768, 31592, 30985, 30494}, kEnd[4] = {231, 154, 77, 0};
  // Both ends of the curve are fixed values, four at each end. The formula fills 4 to 252; k = 64,
  // for instance, gives 32768 * (1 - 0.5) = 16384.
  if (k < 4) return kStart[k];
  if (k >= 253) return kEnd[k - 253];
  return Round(32768.0 * (1.0 - sqrt(k / 256.0)));
}

double Lerp(double x, double x0, double y0, double x1, double y1) { return y0 + (y1 - y0) * (x - x0) / (x1 - x0); }

u32 const* Defaults() {
  // The pair count doubles as the built flag, so the list is computed on the first call and
  // returned as it is afterwards.
  if (gDefaultPairs != 0) return gDefaults;
  AddPair(0x17C, 24);
  AddPair(0x180, 16);
  AddPair(0x1E8, 0);
  AddPair(0x1EC, 0);
  AddPair(0x1F0, 0);
  for (u32 r = 0; r < kIspRangeCount; ++r) {
    sIspRange const& g = gIspRanges[r];
    // Keeps the ranges whose start lies in this block; the top-level words outside it were added
    // by hand above.
    if (g.start < kBlockStart || g.start > kBlockEnd) continue;
    for (u32 o = g.start; o < g.start + g.size; o += 4) {
      // Table ports get 0 here whatever DefaultWord would say. The tables must be added after this
      // loop, since it also writes their access words.
      bool port = IspTableOfPort(o, false) >= 0 || IspTableOfPort(o, true) >= 0;
      AddPair(o, port ? 0 : DefaultWord(o));
    }
  }
  // One scratch array serves all the tables, sized for the longest at 257 entries; each table
  // below refills the part it uses.
  u32 v[257];
  for (u32 k = 0; k < 257; ++k) v[k] = WMixEntry(k);
  AddTable(90, 0, v);
  // Falls from 32768 at k = 0 to 0 at k = 128; k = 96 gives sqrt(0.25) * 32768 = 16384.
  for (u32 k = 0; k < 129; ++k) v[k] = Round(sqrt((128 - k) / 128.0) * 32768.0);
  AddTable(94, 0, v);
  for (u32 k = 0; k < 257; ++k) v[k] = k * 256;
  AddTable(91, 0, v);
  for (u32 k = 0; k < 257; ++k) v[k] = GammaEntry(k);
  // The three instances receive the same curve.
  for (u32 inst = 1; inst <= 3; ++inst) AddTable(99, inst, v);
  for (u32 k = 0; k < 65; ++k) v[k] = 0;
  AddTable(104, 0, v);
  for (u32 k = 0; k < 65; ++k) {
    // Rises from 0.8 to 1.0 between entries 6 and 12, holds to 24, falls to 0.3 at 48 and stays
    // there. With 4096 as 1.0, entry 9 is 0.9 and stores 3686.
    double f = k <= 6 ? 0.8 : k <= 12 ? Lerp(k, 6, 0.8, 12, 1.0) : k <= 24 ? 1.0 : k <= 48 ? Lerp(k, 24, 1.0, 48, 0.3) : 0.3;
    v[k] = Round(f * 4096);
  }
  AddTable(106, 0, v);
  // The curve is odd around entry 64, so the middle is zero and the loop below fills both halves
  // at once.
  v[64] = 0;
  for (u32 k = 65; k < 129; ++k) {
    double f = k <= 73 ? Lerp(k, 65, 0.025, 73, 0.5) : k <= 92 ? Lerp(k, 73, 0.5, 92, 0.75) : Lerp(k, 92, 0.75, 128, 1.0);
    v[k] = Round(f * 8192);
    // The mirrored half is stored as 17-bit two's complement: entry 65 is 205, so entry 63 becomes
    // 0x1FF33, which is -205.
    v[128 - k] = (u32)(-(i32)v[k]) & 0x1FFFF;
  }
  AddTable(103, 0, v);
  for (u32 k = 0; k < 65; ++k) v[k] = k < 2 ? 3686 : 4096;
  AddTable(105, 0, v);
  return gDefaults;
}

}  // namespace

CISPCLRProcDrvVuno::CISPCLRProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config)
    : CISPCLRProcDrv(name, parent),
      regs(config, 0),
      section(config != nullptr ? config->GetSectionIdFromOffset(kSectionProbe) : 0),
      goc1(nullptr),
      goc2(nullptr),
      state(0) {
  memset(blend, 0, sizeof blend);
  // The stages store straight into the image they were created on.
  u32* image = config != nullptr ? config->Image() : nullptr;
  // The unit offset is in bytes and the image is an array of words, hence the division by 4.
  // Without an image the stage is given a null pointer.
  goc1 = new CISPGOCDrvVuno("GOC1", this, image != nullptr ? image + kGOC1 / 4 : nullptr, CISPGOCDrvVuno::kGains3);
  goc2 = new CISPGOCDrvVuno("GOC2", this, image != nullptr ? image + kGOC2 / 4 : nullptr, CISPGOCDrvVuno::kGains3);
  // The qualified name fixes the call to this class's Reset, which is also the version a virtual
  // call would reach during construction.
  CISPCLRProcDrvVuno::Reset();
}

CISPCLRProcDrvVuno::~CISPCLRProcDrvVuno() {
  // The driver made both stages with new and releases them here, before the base destructor runs.
  delete goc1;
  delete goc2;
}

void CISPCLRProcDrvVuno::SetRegConfig(CIspHWRegConfigVuno* config) {
  // Only the register access moves to the new configuration. section and the two stages keep what
  // the constructor gave them, and no defaults are loaded until Reset is called.
  regs.cfg = config;
  state = 0;
}

int CISPCLRProcDrvVuno::Reset() {
  state = 0;
  if (regs.cfg == nullptr) return 0;
  u32 const* list = Defaults();  // fills the count
  // The size is in bytes: a pair is two 32-bit words, so 8 bytes.
  regs.cfg->LoadRegisterSettings(list, gDefaultPairs * 8);
  // This and the calls below must follow the load, which writes the whole block and would undo
  // them.
  regs.Field(kLTMControl, 6, 1, 0);
  YSHInit();
  SBMBypass(true);
  HPPBypass(true);
  return 0;
}

int CISPCLRProcDrvVuno::Table16(u32 table, u16* data, u32 offset, u32 instance, u32 count, bool write) {
  // Table calls return -1 without a configuration or data. Otherwise the result is that of the
  // table access itself.
  if (regs.cfg == nullptr || data == nullptr) return -1;
  // The configuration moves whole tables from their first entry.
  if (offset != 0) {
    LUMO_ERR("%s: table %u from entry %u refused\n", name, table, offset);
    return -1;
  }
  return IspTableAccess(regs.cfg, table, data, count, instance, write);
}

int CISPCLRProcDrvVuno::Table32(u32 table, u32* data, u32 offset, u32 instance, u32 count, bool write) {
  if (regs.cfg == nullptr || data == nullptr) return -1;
  if (offset != 0) {
    LUMO_ERR("%s: table %u from entry %u refused\n", name, table, offset);
    return -1;
  }
  return IspTableAccess(regs.cfg, table, data, count, instance, write);
}

// ---- SBM ----

void CISPCLRProcDrvVuno::SBMwMixCSCOffsetSet(i32 const pre[3], i32 const post[3]) {
  // Either array may be null, which leaves that group of offsets unchanged.
  if (pre) Words17(kSBMMixPre, pre);
  if (post) Words17(kSBMMixPost, post);
}
void CISPCLRProcDrvVuno::SBMwMixCSCCoefficientsSet(i16 const c[9]) { CoefficientsSet(kSBMMixCoeff, c); }
int CISPCLRProcDrvVuno::SBMWMixMemAccess(u16* d, u32 o, u32 n, bool w) { return Table16(kTableSBMWMix, d, o, 0, n, w); }

void CISPCLRProcDrvVuno::IOConfigSBM(u16 a, u16 b, u16 c, u16 d) {
  // Two 13-bit values share a word, the second in the upper half; 640 and 480 give 0x01E00280.
  regs.Wr(kSBMSize, (a & 0x1FFFu) | (b & 0x1FFFu) << 16);
  regs.Wr(kSBMSize + 4, (c & 0x1FFFu) | (d & 0x1FFFu) << 16);
}

void CISPCLRProcDrvVuno::SBMBypass(bool b) { regs.Field(kSBM, 0, 1, b); }

// The four unnamed numbers do not influence the result; only the two flags vary, and the words and
// the table are constant.
void CISPCLRProcDrvVuno::SBMConfig(u16, u16, u32, u32, bool a, bool b) {
  static const u32 kTable[35] = {65536, 17476, 10082, 7085, 5461, 10486, 7282, 5578, 4520, 5699, 4599, 3855,
                                 3913,  3361,  2979,  7490, 5699, 4599,  3855, 4681, 3913, 3361, 3404, 2979,
                                 2675,  3972,  3404,  2979, 3013, 2675,  2427, 2703, 2427, 2222, 2048};
  regs.Field(kSBM, 2, 1, a);
  regs.Field(kSBM, 1, 1, b);
  regs.Wr(kSBMWords, 1);
  regs.Wr(kSBMWords + 4, 12);
  regs.Wr(kSBMWords + 8, 22);
  regs.Wr(kSBMWords + 12, 32);
  // Clears the low six bits and sets bit 16 of the port word while keeping the others, ahead of
  // the table transfer.
  regs.Wr(kSBMPort, (regs.Rd(kSBMPort) & ~0x3Fu) | 0x10000u);
  u32 t[35];
  // Table32 takes a writable pointer because the same call can also read, so the constant table is
  // passed through a local copy.
  memcpy(t, kTable, sizeof t);
  Table32(kTableSBM, t, 0, 0, 35, true);
}

// ---- LTM ----

void CISPCLRProcDrvVuno::LTCEnable(bool on) { regs.Field(kLTMControl, 1, 1, on); }
void CISPCLRProcDrvVuno::LTMGTCEnable(bool on) { regs.Field(kLTMControl, 11, 1, on); }
// Two bits are switched together: both set for on, both clear for off.
void CISPCLRProcDrvVuno::LTMCCMEnable(bool on) { regs.Field(kLTMControl, 2, 2, on ? 3 : 0); }
void CISPCLRProcDrvVuno::LTMBypass(bool b) { regs.Field(kLTMControl, 0, 1, b); }
u32 CISPCLRProcDrvVuno::IsLTMBypass() { return regs.Bits(kLTMControl, 0, 1); }
bool CISPCLRProcDrvVuno::IsLTMBypass() const { return regs.Bits(kLTMControl, 0, 1) != 0; }
u32 CISPCLRProcDrvVuno::IsLTCEnable() { return regs.Bits(kLTMControl, 1, 1); }
bool CISPCLRProcDrvVuno::IsLTCEnable() const { return regs.Bits(kLTMControl, 1, 1) != 0; }
void CISPCLRProcDrvVuno::LTMPinWhiteEnable(bool on) { regs.Field(kLTMControl, 7, 1, on); }
void CISPCLRProcDrvVuno::LTMwMixLUTEnable(bool on) { regs.Field(kLTMControl, 9, 1, on); }
void CISPCLRProcDrvVuno::LTMSelMixSet(u32 mode) {
  // A mode above 1 is ignored and the old one stays, unlike the luma shift below, which is masked:
  // a shift of 17 becomes 1.
  if (mode <= 1) regs.Field(kLTMControl, 8, 1, mode);
}
void CISPCLRProcDrvVuno::LTMLumaShiftSet(u32 shift) { regs.Field(kLTMControl, 12, 4, shift & 15); }

void CISPCLRProcDrvVuno::LTMRegionSet(u16 x0, u16 y0, u16 x1, u16 y1) { regs.Region(kLTMRegion, x0, y0, x1, y1, 0x1FFF); }
void CISPCLRProcDrvVuno::LTMRegionGet(sBTRect* r) { regs.RegionRead(kLTMRegion, r); }

void CISPCLRProcDrvVuno::LTMGridConfig(i32 a, i32 b, u16 c, u16 d) {
  // a and b are signed and kept as 26-bit two's complement, while c and d are stored as
  // reciprocals: 64 becomes 0x04000000, and 0 stays 0.
  regs.Field(kLTMGrid, 0, 26, (u32)a);
  regs.Field(kLTMGrid + 4, 0, 26, (u32)b);
  regs.Wr(kLTMGridRecip, Recip32(c));
  regs.Wr(kLTMGridRecip + 4, Recip32(d));
}

void CISPCLRProcDrvVuno::LTMGridSizeSet(u32 w, u32 h) {
  // Grid dimensions are 7 bits each, so 127 is the largest value that survives the mask.
  regs.Field(kLTMGridSize, 0, 7, w & 127);
  regs.Field(kLTMGridSize, 16, 7, h & 127);
}

void CISPCLRProcDrvVuno::LTMBorderReplicationEnable(bool on) { regs.Field(kLTMBorder, 0, 1, on); }

void CISPCLRProcDrvVuno::LTMCompGainConfig(u32 a, u32 b) {
  // Reciprocals again, so passing 0 stores 0.
  regs.Wr(kLTMCompGain, Recip32(a));
  regs.Wr(kLTMCompGain + 4, Recip32(b));
}

void CISPCLRProcDrvVuno::LTMCoeffAvgYSet(i16 a, i16 b, i16 c) {
  // The casts keep a negative coefficient in the low half: -2 is written as 0xFFFE.
  // LTMCoeffAvgYGet restores the sign by casting to i16, whereas the maximum coefficients below
  // are unsigned throughout.
  regs.Wr(kLTMAvgY, (u16)a);
  regs.Wr(kLTMAvgY + 4, (u16)b);
  regs.Wr(kLTMAvgY + 8, (u16)c);
}
void CISPCLRProcDrvVuno::LTMCoeffAvgYGet(i16 c[3]) {
  if (c == nullptr) return;
  for (u32 i = 0; i < 3; ++i) c[i] = (i16)(regs.Rd(kLTMAvgY + 4 * i) & 0xFFFF);
}
void CISPCLRProcDrvVuno::LTMCoeffMaxYSet(u16 a, u16 b, u16 c) {
  regs.Wr(kLTMMaxY, a);
  regs.Wr(kLTMMaxY + 4, b);
  regs.Wr(kLTMMaxY + 8, c);
}
void CISPCLRProcDrvVuno::LTMCoeffMaxYGet(u16 c[3]) {
  if (c == nullptr) return;
  for (u32 i = 0; i < 3; ++i) c[i] = (u16)regs.Rd(kLTMMaxY + 4 * i);
}

int CISPCLRProcDrvVuno::BlendWeightWhiteLUTSet() {
  // The weight falls from 32768 at k = 0 to 0 at k = 128, and the cast cuts fractions off instead
  // of rounding. kBlendEntries must not exceed 129, because 128 - k is unsigned and would wrap
  // beyond that.
  for (u32 k = 0; k < kBlendEntries; ++k) blend[k] = (u32)(pow((128 - k) / 128.0, 1.4) * 32768.0);
  return Table32(kTableBlendWhite, blend, 0, 0, kBlendEntries, true);
}
int CISPCLRProcDrvVuno::CompGainMemAccess(u16* d, u32 o, u32 n, bool w) { return Table16(kTableCompGain, d, o, 0, n, w); }
int CISPCLRProcDrvVuno::WMixMemAccess(u16* d, u32 o, u32 n, bool w) { return Table16(kTableWMix, d, o, 0, n, w); }

// ---- colour matrix units ----

void CISPCLRProcDrvVuno::GainsSet(u32 base, u32 a, u32 b, u32 c) {
  regs.Field(base + 0x0C, 0, 16, a);
  regs.Field(base + 0x10, 0, 16, b);
  regs.Field(base + 0x14, 0, 16, c);
}
void CISPCLRProcDrvVuno::GainsGet(u32 base, u32 g[3]) {
  if (g == nullptr) return;
  for (u32 i = 0; i < 3; ++i) g[i] = regs.Rd(base + 0x0C + 4 * i) & 0xFFFF;
}
void CISPCLRProcDrvVuno::Words17(u32 at, i32 const v[3]) {
  if (v == nullptr) return;
  // Replaces the whole word with the low 17 bits of the value: -1 is written as 0x1FFFF. A null
  // array writes nothing, which lets callers set only one of two groups.
  for (u32 i = 0; i < 3; ++i) regs.Wr(at + 4 * i, (u32)v[i] & 0x1FFFF);
}
void CISPCLRProcDrvVuno::Words17Get(u32 at, i32 v[3]) {
  if (v == nullptr) return;
  // Undoes the 17-bit packing of Words17, so negative offsets and limits come back with their
  // sign.
  for (u32 i = 0; i < 3; ++i) v[i] = Sign17(regs.Rd(at + 4 * i));
}
void CISPCLRProcDrvVuno::ClipSet(u32 lo, u32 hi, i32 const l[3], u32 const h[3]) {
  // Both arrays are needed: with one missing, neither limit is written. The getter below treats
  // its two arrays separately.
  if (l == nullptr || h == nullptr) return;
  // Low limits are signed 17-bit values and high limits unsigned 16-bit ones, so the two need
  // different packing.
  Words17(lo, l);
  for (u32 i = 0; i < 3; ++i) regs.Wr(hi + 4 * i, h[i] & 0xFFFF);
}
void CISPCLRProcDrvVuno::ClipGet(u32 lo, u32 hi, i32 l[3], u32 h[3]) {
  Words17Get(lo, l);
  if (h == nullptr) return;
  for (u32 i = 0; i < 3; ++i) h[i] = regs.Rd(hi + 4 * i) & 0xFFFF;
}
void CISPCLRProcDrvVuno::Counts(u32 at, u32 lo[3], u32 hi[3]) {
  for (u32 i = 0; i < 3; ++i) {
    if (lo) lo[i] = regs.Rd(at + 4 * i);
    // The three high counters follow the three low ones, 12 bytes further on. Either output may be
    // null.
    if (hi) hi[i] = regs.Rd(at + 12 + 4 * i);
  }
}
void CISPCLRProcDrvVuno::CoefficientsSet(u32 at, i16 const c[9]) {
  if (c == nullptr) return;
  // Nine consecutive words take one signed coefficient each in the low half. With 0x1000 as the
  // unit value of the defaults, 0x0800 stands for 0.5.
  for (u32 i = 0; i < 9; ++i) regs.Wr(at + 4 * i, (u16)c[i]);
}
void CISPCLRProcDrvVuno::CoefficientsGet(u32 at, i16 c[9]) {
  if (c == nullptr) return;
  for (u32 i = 0; i < 9; ++i) c[i] = (i16)(regs.Rd(at + 4 * i) & 0xFFFF);
}

void CISPCLRProcDrvVuno::GOC1Bypass(bool b) { UnitBypass(kGOC1, b); }
void CISPCLRProcDrvVuno::GOC1GainsSet(u32 a, u32 b, u32 c) { GainsSet(kGOC1, a, b, c); }
void CISPCLRProcDrvVuno::GOC1GainsGet(u32 g[3]) { GainsGet(kGOC1, g); }
void CISPCLRProcDrvVuno::GOC1OffsetSet(i32 const pre[3], i32 const post[3]) {
  Words17(kGOC1 + 0x18, pre);
  Words17(kGOC1 + 0x24, post);
}
void CISPCLRProcDrvVuno::GOC1OffsetGet(i32 pre[3], i32 post[3]) {
  Words17Get(kGOC1 + 0x18, pre);
  Words17Get(kGOC1 + 0x24, post);
}
void CISPCLRProcDrvVuno::GOC1ClipSet(i32 const lo[3], u32 const hi[3]) { ClipSet(kGOC1 + 0x30, kGOC1 + 0x3C, lo, hi); }
void CISPCLRProcDrvVuno::GOC1ClipGet(i32 lo[3], u32 hi[3]) { ClipGet(kGOC1 + 0x30, kGOC1 + 0x3C, lo, hi); }
void CISPCLRProcDrvVuno::GOC1ClipCountGet(u32 lo[3], u32 hi[3]) { Counts(kGOC1 + 0x48, lo, hi); }

void CISPCLRProcDrvVuno::GOC2Bypass(bool b) { UnitBypass(kGOC2, b); }
void CISPCLRProcDrvVuno::GOC2GainsSet(u16 a, u16 b, u16 c) { GainsSet(kGOC2, a, b, c); }
void CISPCLRProcDrvVuno::GOC2GainsGet(u32 g[3]) { GainsGet(kGOC2, g); }
void CISPCLRProcDrvVuno::GOC2OffsetSet(i32 const pre[3], i32 const post[3]) {
  Words17(kGOC2 + 0x18, pre);
  Words17(kGOC2 + 0x24, post);
}
void CISPCLRProcDrvVuno::GOC2OffsetGet(i32 pre[3], i32 post[3]) {
  Words17Get(kGOC2 + 0x18, pre);
  Words17Get(kGOC2 + 0x24, post);
}
void CISPCLRProcDrvVuno::GOC2ClipSet(i32 const lo[3], u32 const hi[3]) { ClipSet(kGOC2 + 0x30, kGOC2 + 0x3C, lo, hi); }
void CISPCLRProcDrvVuno::GOC2ClipGet(i32 lo[3], u32 hi[3]) { ClipGet(kGOC2 + 0x30, kGOC2 + 0x3C, lo, hi); }
void CISPCLRProcDrvVuno::GOC2ClipCountGet(u32 lo[3], u32 hi[3]) { Counts(kGOC2 + 0x48, lo, hi); }

// The matrix units have their own layout, used by both groups of methods below: offsets at +0x0C
// and +0x3C around the nine coefficients at +0x18, clip limits at +0x48 and +0x54, counters at
// +0x60. Passing these offsets with a gain unit's base would hit other fields.
void CISPCLRProcDrvVuno::CCMBypass(bool b) { UnitBypass(kCCM, b); }
void CISPCLRProcDrvVuno::CCMCoefficientsSet(i16 const c[9]) { CoefficientsSet(kCCM + 0x18, c); }
void CISPCLRProcDrvVuno::CCMCoefficientsGet(i16 c[9]) { CoefficientsGet(kCCM + 0x18, c); }
void CISPCLRProcDrvVuno::CCMOffsetSet(i32 const pre[3], i32 const post[3]) {
  Words17(kCCM + 0x0C, pre);
  Words17(kCCM + 0x3C, post);
}
void CISPCLRProcDrvVuno::CCMOffsetGet(i32 pre[3], i32 post[3]) {
  Words17Get(kCCM + 0x0C, pre);
  Words17Get(kCCM + 0x3C, post);
}
void CISPCLRProcDrvVuno::CCMClipSet(i32 const lo[3], u32 const hi[3]) { ClipSet(kCCM + 0x48, kCCM + 0x54, lo, hi); }
void CISPCLRProcDrvVuno::CCMClipGet(i32 lo[3], u32 hi[3]) { ClipGet(kCCM + 0x48, kCCM + 0x54, lo, hi); }
void CISPCLRProcDrvVuno::CCMClipCountGet(u32 lo[3], u32 hi[3]) { Counts(kCCM + 0x60, lo, hi); }

void CISPCLRProcDrvVuno::CSCBypass(bool b) { UnitBypass(kCSC, b); }
void CISPCLRProcDrvVuno::CSCCoefficientsSet(i16 const c[9]) { CoefficientsSet(kCSC + 0x18, c); }
void CISPCLRProcDrvVuno::CSCCoefficientsGet(i16 c[9]) { CoefficientsGet(kCSC + 0x18, c); }
void CISPCLRProcDrvVuno::CSCOffsetSet(i32 const pre[3], i32 const post[3]) {
  Words17(kCSC + 0x0C, pre);
  Words17(kCSC + 0x3C, post);
}
void CISPCLRProcDrvVuno::CSCOffsetGet(i32 pre[3], i32 post[3]) {
  Words17Get(kCSC + 0x0C, pre);
  Words17Get(kCSC + 0x3C, post);
}
void CISPCLRProcDrvVuno::CSCClipSet(i32 const lo[3], u32 const hi[3]) { ClipSet(kCSC + 0x48, kCSC + 0x54, lo, hi); }
void CISPCLRProcDrvVuno::CSCClipGet(i32 lo[3], u32 hi[3]) { ClipGet(kCSC + 0x48, kCSC + 0x54, lo, hi); }
void CISPCLRProcDrvVuno::CSCClipCountGet(u32 lo[3], u32 hi[3]) { Counts(kCSC + 0x60, lo, hi); }

// ---- gamma, CLUT, histograms ----

void CISPCLRProcDrvVuno::GammaBypass(bool b) { regs.Field(kGamma, 0, 1, b); }
u32 CISPCLRProcDrvVuno::IsGammaBypass() { return regs.Bits(kGamma, 0, 1); }
bool CISPCLRProcDrvVuno::IsGammaBypass() const { return regs.Bits(kGamma, 0, 1) != 0; }
int CISPCLRProcDrvVuno::GammaMemAccess(u16* d, u16 o, u16 inst, u16 n, bool w) {
  // inst selects the table instance. A nonzero first entry is refused by Table16 with -1, so a
  // partial update has to start at entry 0.
  return Table16(kTableGamma, d, o, inst, n, w);
}

void CISPCLRProcDrvVuno::CLUTBypass(bool b) { regs.Field(kCLut, 0, 1, b); }
bool CISPCLRProcDrvVuno::IsCLUTBypass() const { return regs.Bits(kCLut, 0, 1) != 0; }
// Writes the same bit as CLUTBypass, so the last call of either one decides.
void CISPCLRProcDrvVuno::CLutBypass(bool b) { regs.Field(kCLut, 0, 1, b); }
void CISPCLRProcDrvVuno::CLutConfig(bool a, u32 b) {
  regs.Field(kCLut, 8, 1, a);
  regs.Field(kCLut, 4, 1, b & 1);
}
void CISPCLRProcDrvVuno::CLutOffsetSet(i32 const pre[3], i32 const post[3]) {
  Words17(kCLutPre, pre);
  Words17(kCLutPost, post);
}
int CISPCLRProcDrvVuno::CLutMemAccess(u16* d, u32 o, eClrProcCLUT_CLUTMemConfig_Component c, u32 n, bool w) {
  // The component serves as the table instance, which gives each component a table of its own.
  return Table16(kTableCLut, d, o, c, n, w);
}
int CISPCLRProcDrvVuno::CLutPreGammaAccess(u16* d, u32 o, eClrProcCLUT_PreGammaMemConfig_Component c, u32 n,
                                           bool w) {
  return Table16(kTableCLutPreGamma, d, o, c, n, w);
}

void CISPCLRProcDrvVuno::HistBypass(bool b) { regs.Field(kHist, 0, 1, b); }
bool CISPCLRProcDrvVuno::IsHistBypass() const { return regs.Bits(kHist, 0, 1) != 0; }
// Any nonzero location sets the bit; the number itself is not kept.
void CISPCLRProcDrvVuno::HistConfig(u32 location) { regs.Field(kHist, 1, 1, location != 0); }

void CISPCLRProcDrvVuno::AlignedRegion(u32 at, u16 x0, u16 y0, u16 x1, u16 y1) {
  u32 const keep = 0xE000E000u;
  // Moves the start up and the end down to multiples of 4, so the region lies inside the requested
  // one: a start of 5 becomes 8 and an end of 1023 becomes 1020. Bits 13 to 15 of each half are
  // kept.
  regs.Wr(at, (regs.Rd(at) & keep) | ((x0 + 3u) & 0x1FFC) | ((y0 + 3u) & 0x1FFC) << 16);
  regs.Wr(at + 4, (regs.Rd(at + 4) & keep) | (x1 & 0x1FFCu) | (y1 & 0x1FFCu) << 16);
}

void CISPCLRProcDrvVuno::HistRegionSet(u16 x0, u16 y0, u16 x1, u16 y1) { AlignedRegion(kHistRegion, x0, y0, x1, y1); }
void CISPCLRProcDrvVuno::HistRegionGet(sBTRect* r) { regs.RegionRead(kHistRegion, r); }
void CISPCLRProcDrvVuno::HistScaleOffsetSet(u32 const scales[3], i32 const offsets[3]) {
  for (u32 i = 0; i < 3; ++i) {
    // Both values take 17 bits, but offsets are signed and scales are not, which is why the getter
    // sign-extends only the offsets. A null array leaves its registers or its output alone.
    if (offsets) regs.Field(kHistOffsets + 4 * i, 0, 17, (u32)offsets[i]);
    if (scales) regs.Field(kHistScales + 4 * i, 0, 17, scales[i]);
  }
}
void CISPCLRProcDrvVuno::HistScaleOffsetGet(u32 scales[3], i32 offsets[3]) {
  for (u32 i = 0; i < 3; ++i) {
    if (offsets) offsets[i] = Sign17(regs.Rd(kHistOffsets + 4 * i));
    if (scales) scales[i] = regs.Rd(kHistScales + 4 * i) & 0x1FFFF;
  }
}
int CISPCLRProcDrvVuno::HistMemAccess(u32* d, u32 o, u32 n, bool w) { return Table32(kTableHist, d, o, 0, n, w); }

void CISPCLRProcDrvVuno::LocalHistogramEnable(bool on) { regs.Field(kLocalHist, 0, 1, on); }
void CISPCLRProcDrvVuno::GlobalHistogramEnable(bool on) { regs.Field(kGlobalHist, 0, 1, on); }
void CISPCLRProcDrvVuno::GlobalHistogramOffsetScaleSet(u16 const* offsets, u16 const* scales) {
  // Four offsets and four scales here, against three of each for the histogram above; the arrays
  // passed in must be that long.
  for (u32 i = 0; i < 4; ++i) {
    if (offsets) regs.Wr(kGlobalHistOffsets + 4 * i, offsets[i]);
    if (scales) regs.Wr(kGlobalHistScales + 4 * i, scales[i]);
  }
}
void CISPCLRProcDrvVuno::BHistBypass(bool b) { regs.Field(kBHist, 0, 1, b); }
// Rounded to multiples of 4 like the HistRegionSet region, so reading it back may give a slightly
// smaller rectangle than was set.
void CISPCLRProcDrvVuno::BHistRegionSet(u16 x0, u16 y0, u16 x1, u16 y1) { AlignedRegion(kBHistRegion, x0, y0, x1, y1); }
void CISPCLRProcDrvVuno::BHistRegionGet(sBTRect* r) { regs.RegionRead(kBHistRegion, r); }
int CISPCLRProcDrvVuno::BHistMemAccess(u32* d, u32 o, u32 n, bool w) { return Table32(kTableBHist, d, o, 0, n, w); }

void CISPCLRProcDrvVuno::ThumbnailRegionSet(u16 x0, u16 y0, u16 x1, u16 y1) {
  regs.Region(kThumbRegion, x0, y0, x1, y1, 0x1FFF);
}
void CISPCLRProcDrvVuno::ThumbnailRegionGet(sBTRect* r) { regs.RegionRead(kThumbRegion, r); }
void CISPCLRProcDrvVuno::LocalHistRegionSet(u16 x0, u16 y0, u16 x1, u16 y1) {
  regs.Region(kLocalHistRegion, x0, y0, x1, y1, 0x1FFF);
}
void CISPCLRProcDrvVuno::LocalHistRegionGet(sBTRect* r) { regs.RegionRead(kLocalHistRegion, r); }
void CISPCLRProcDrvVuno::GlobalHistRegionSet(u16 x0, u16 y0, u16 x1, u16 y1) {
  regs.Region(kGlobalHistRegion, x0, y0, x1, y1, 0x1FFF);
}
void CISPCLRProcDrvVuno::GlobalHistRegionGet(sBTRect* r) { regs.RegionRead(kGlobalHistRegion, r); }

void CISPCLRProcDrvVuno::ThumbnailEnable(u32 n, bool on) {
  // Thumbnails have one control word each, 4 bytes apart. The bound keeps a larger index from
  // reaching the registers that follow.
  if (n < kThumbnails) regs.Field(kThumbControl + 4 * n, 0, 1, on);
}
void CISPCLRProcDrvVuno::ThumbnailConfig(u32 n, u32 generator, u32 input) {
  if (n >= kThumbnails) return;
  regs.Field(kThumbControl + 4 * n, 16, 2, generator & 3);
  regs.Field(kThumbControl + 4 * n, 8, 3, input & 7);
}
void CISPCLRProcDrvVuno::ThumbnailDownsampleFactorSet(u16 fx, u16 fy) {
  // Factors are made even by dropping bit 0, so 9 counts as 8 and 1 counts as 0.
  u32 ex = fx & 0xFFFEu, ey = fy & 0xFFFEu;
  regs.Wr(kThumbFactor + 4, (ex & 0x1FFE) | (ey & 0x1FFE) << 16);
  // Holds half the factor plus one, with bit 0 masked off: a factor of 8 gives 5, stored as 4.
  regs.Wr(kThumbFactor, ((ex / 2 + 1) | (ey / 2 + 1) << 16) & 0x1FFE1FFEu);
  // One over the pixel count of a block: 8 by 8 gives 2^32 / 64 = 0x04000000. A zero factor stores
  // 0.
  regs.Wr(kThumbFactor + 8, Recip32((u64)ex * ey));
}
void CISPCLRProcDrvVuno::LocalHistogramConfig(u32 input) { regs.Field(kLocalHist, 8, 3, input & 7); }
void CISPCLRProcDrvVuno::LocalHistogramBlockSizeSet(u16 w, u16 h) {
  regs.Field(kLocalHistBlock, 0, 13, w);
  regs.Field(kLocalHistBlock, 16, 13, h);
}

// ---- CPP, HDEC, HPP, tiles ----

void CISPCLRProcDrvVuno::CPPBypass(bool b) { regs.Field(kCPP, 0, 1, b); }
void CISPCLRProcDrvVuno::CPPHueSatLutEnable(bool on) { regs.Field(kCPP, 18, 1, on); }
void CISPCLRProcDrvVuno::HDECBypass(bool b) { regs.Field(kHDEC, 0, 1, b); }
// Bit 0 of this word enables the stage, the opposite of the neighbouring units, so the flag is
// inverted.
void CISPCLRProcDrvVuno::HPPBypass(bool b) { regs.Field(kHPP, 0, 1, !b); }

void CISPCLRProcDrvVuno::HPPConfig(u16 gx, u16 gy, u16 const region[4], bool flag) {
  u32 ltm = regs.Rd(kLTMControl);
  // The stage runs only with the LTM not bypassed (bit 0 clear) and LTC enabled (bit 1 set).
  // LTMBypass and LTCEnable must therefore be called first; otherwise, or without a region, the
  // stage is just switched off.
  if ((ltm & 3) != 2 || region == nullptr) {
    regs.Field(kHPP, 0, 1, 0);
    return;
  }
  // Rebuilds the low 13 bits with the enable bit set and mirrors three LTM switches: bit 9 goes to
  // bit 1, bit 8 to bit 2 and bit 10 to bit 8. The copies are taken at this moment and do not
  // follow later LTM calls.
  u32 v = (regs.Rd(kHPP) & 0xFFFFE000u) | 1u | 1u << 7 | ((ltm >> 9) & 1) << 1 | ((ltm >> 8) & 1) << 2 |
          ((ltm >> 10) & 1) << 8 | (u32)flag << 4;
  regs.Wr(kHPP, v);
  // Signed arithmetic lets an inverted region show up as negative, and it is then handled like an
  // empty one.
  i32 w = (i32)region[2] - region[0], h = (i32)region[3] - region[1];
  // Grid cells per pixel as a 32-bit fraction: 16 cells over 1920 pixels give 0x02222222. An empty
  // or inverted region stores 0 and avoids the division.
  regs.Wr(kHPP + 4, w > 0 ? (u32)(((u64)gx << 32) / (u64)w) : 0u);
  regs.Wr(kHPP + 8, h > 0 ? (u32)(((u64)gy << 32) / (u64)h) : 0u);
  regs.Wr(kHPP + 12, (gx & 127u) | (gy & 127u) << 16);
  regs.Wr(kHPP + 16, 0x3FF8000);
  regs.Wr(kHPP + 20, 0x3FF8000);
  regs.Wr(kHPP + 24, (region[0] & 0x1FFFu) | (region[1] & 0x1FFFu) << 16);
  regs.Wr(kHPP + 28, (region[2] & 0x1FFFu) | (region[3] & 0x1FFFu) << 16);
  regs.Wr(kHPP + 32, 0x10000);
}

void CISPCLRProcDrvVuno::TileBypass(bool b) {
  // Two words have to agree, with opposite meanings: the top-level bit is set when tiles are in
  // use, the block's own bit when they are bypassed.
  regs.Field(kTopTile, 4, 1, !b);
  regs.Field(kTile, 0, 1, b);
}
void CISPCLRProcDrvVuno::TileConfig(u32 a, bool b) {
  regs.Field(kTile, 1, 1, a & 1);
  regs.Field(kTile, 2, 1, b);
}

// ---- YSH ----

void CISPCLRProcDrvVuno::YSHBypass(bool b) { regs.Field(kYSH, 0, 1, b); }

void CISPCLRProcDrvVuno::YSHInit() {
  regs.Wr(kYSHA, 0x60000);
  regs.Wr(kYSHA + 4, 0);
  u16 t[65];
  // A flat table: all 65 entries hold the same value.
  for (u16& v : t) v = 16;
  Table16(kTableYSH104, t, 0, 0, 65, true);
  regs.Field(kYSHCtl104, 0, 2, 0);
  // 29 x 4096, three steps down, then 410 to the last entry.
  for (u32 i = 0; i < 65; ++i) t[i] = i < 29 ? 4096 : i == 29 ? 3174 : i == 30 ? 2253 : i == 31 ? 1331 : 410;
  Table16(kTableYSH105, t, 0, 0, 65, true);
  regs.Field(kYSHCtl105, 0, 2, 1);
  // The 33 words end exactly where the kernel begins, 0xE688 + 33 * 4 = 0xE70C, so a longer loop
  // would clear kernel coefficients.
  for (u32 i = 0; i < 33; ++i) regs.Wr(kYSHWords + 4 * i, 0);
}

void CISPCLRProcDrvVuno::YSHProcess(void const*, u8 strength, u32 gain, u32, u32, u32, u32, bool kernelOn,
                                    bool sharpKernel) {
  static const u8 kPlain[25] = {0, 2, 4, 2, 0, 2, 254, 254, 254, 2, 4, 254, 48, 254, 4, 2, 254, 254, 254, 2, 0, 2, 4, 2, 0};
  static const u8 kSharp[25] = {1, 5, 14, 5, 1, 5, 64, 42, 64, 5, 14, 42, 0, 42, 14, 5, 64, 42, 64, 5, 1, 5, 14, 5, 1};
  static const u8 kSoft[25] = {10, 34, 45,  34, 10, 34, 32, 192, 32, 34, 45, 192, 0,
                               192, 45, 34, 32, 192, 32, 34, 10, 34, 45, 34, 10};
  static const u16 kSharpCurve[65] = {
      0,    192,  473,  833,  1236, 1646, 2028, 2344, 2560, 2708, 2848, 2979, 3102, 3218, 3326, 3428, 3524,
      3614, 3700, 3780, 3856, 3929, 3998, 4064, 4128, 4190, 4250, 4309, 4368, 4427, 4486, 4547, 4608, 4670,
      4732, 4793, 4853, 4913, 4972, 5030, 5088, 5145, 5201, 5257, 5311, 5364, 5417, 5468, 5518, 5568, 5616,
      5663, 5708, 5752, 5795, 5837, 5877, 5916, 5954, 5989, 6024, 6056, 6087, 6116, 6144};
  static const u16 kCurve[65] = {0,    128,  259,  393,  528,  661,  790,  912,  1024, 1130, 1236, 1341, 1445,
                                 1547, 1649, 1750, 1848, 1945, 2040, 2133, 2224, 2312, 2398, 2481, 2561, 2638,
                                 2711, 2781, 2847, 2910, 2968, 3022, 3072, 3120, 3167, 3214, 3261, 3308, 3354,
                                 3399, 3444, 3488, 3531, 3573, 3615, 3655, 3694, 3732, 3768, 3803, 3837, 3869,
                                 3899, 3927, 3954, 3978, 4001, 4021, 4039, 4055, 4068, 4079, 4087, 4093, 4096};
  static const u16 k106Mid[11] = {4064, 3975, 3840, 3671, 3480, 3277, 3074, 2882, 2714, 2579, 2490};

  // With the kernel off, sharpKernel does not affect this choice, but it still selects the base
  // curve further down.
  u8 const* kernel = !kernelOn ? kPlain : sharpKernel ? kSharp : kSoft;
  // Each of the 25 words carries a coefficient byte with bit 8 set above it.
  for (u32 i = 0; i < 25; ++i) regs.Wr(kYSHKernel + 4 * i, 0x100u | kernel[i]);
  // Replaces the whole low byte. Both values have bit 0 clear, so this call also takes the block
  // out of bypass; they differ only in bit 3, which follows kernelOn.
  regs.Field(kYSH, 0, 8, kernelOn ? 0x5C : 0x54);

  // 29 x 4096, the knee, then 2458 to the last entry.
  u16 t[65];
  for (u32 i = 0; i < 65; ++i) t[i] = i < 29 ? 4096 : i < 40 ? k106Mid[i - 29] : 2458;
  Table16(kTableYSH106, t, 0, 0, 65, true);
  regs.Field(kYSHCtl106, 0, 2, 0);

  static const float kGX[6] = {1, 16, 64, 80, 96, 128}, kGF[6] = {1.0f, 1.0f, 0.75f, 0.75f, 0.35f, 0.35f};
  // The gain has 8 fraction bits, so 256 means 1.0. Gains below 1 or above 128 use the end values
  // of the curve and skip the search.
  float g = gain / 256.0f, f;
  if (g < 1)
    f = 1.0f;
  else if (g > 128)
    f = 0.35f;
  else {
    // Finds the segment holding g; the bound of 4 keeps s + 1 within the six points. For g = 40 it
    // stops at s = 1, between 16 and 64, and f = 1 - 0.25 * 24 / 48 = 0.875.
    u32 s = 0;
    while (s < 4 && kGX[s + 1] < g) ++s;
    f = kGF[s] + (kGF[s + 1] - kGF[s]) * (g - kGX[s]) / (kGX[s + 1] - kGX[s]);
  }
  // The factor has 12 fraction bits, matching the shift below: strength 128 with f = 1 gives 4096
  // and leaves the base curve unchanged, while f = 0.875 gives 3584. Strength 0 flattens the curve
  // to zero.
  i64 k = (i64)(f * strength * 32);
  u16 const* base = sharpKernel ? kSharpCurve : kCurve;
  u32 curve[129];
  for (u32 i = 0; i < 129; ++i) {
    // The base holds the non-negative half, and the other half is its negated mirror: entry 0 is
    // -base[64], entry 64 is base[0] = 0 and entry 128 is base[64].
    i64 c = i >= 64 ? base[i - 64] : -(i64)base[64 - i];
    i64 out = (c * k) >> 12;
    // The limits are those of a signed 17-bit value, -65536 to 65535.
    out = out < -65536 ? -65536 : out > 65535 ? 65535 : out;
    curve[i] = (u32)(i32)out;
  }
  Table32(kTableYSHCurve, curve, 0, 0, 129, true);
  regs.Field(kYSHCtl103, 0, 2, 3);
}
