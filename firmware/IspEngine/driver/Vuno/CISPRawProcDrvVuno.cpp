/*
 * Programs the raw-processing stages of a channel by writing fields and tables into its shadow
 * register configuration. Construction creates two raw scalers and the white-balance and
 * lens-shading drivers, then Reset loads the default image and runs the block set-ups. After that,
 * callers set sizes, Bayer phase, stage parameters and bypasses. Registers go through regs and
 * tables through TableAccess, while calls that concern the front scalers are passed on to rscl[0]
 * and rscl[1]. Most register writes read the old word first and change only their own bits, so the
 * calls can share control words.
 */
#include "IspEngine/driver/Vuno/CISPRawProcDrvVuno.h"

#include <string.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "common/Unaligned.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "service/CNoiseModel.h"

namespace {

// Absolute registers of the block.
enum : u32 {
  kRnfSize = 0xA000,
  kRnfPhase = 0xA008,
  kRnf = 0xA040,
  kRnfThreshold = 0xA04C,
  kRnfCenter = 0xA05C,
  kRnfBinning = 0xA068,
  kRnfKernels = 0xA06C,
  kRvf = 0xA258,
  kHrd = 0xA28C,
  kHrdKernels = 0xA298,
  kHrdPattern = 0xA444,
  kHrdFringe = 0xA4A8,
  kLsc = 0xA514,
  kWbg = 0xA5BC,
  kHr = 0xA644,
  kDemSize = 0xB000,
  kDemPhase = 0xB008,
  kFscl = 0xB328,
  kOutSize = 0xBC3C,
  kMbnrCenter = 0xBF2C,
  kMbnrBinning = 0xBF30,
  kSbs = 0xBFC0,
};

// Table ids, a separate number space from the byte offsets above. kTabHRRrcv stands for three
// consecutive ids, 55 to 57, which HRBlockInit reaches by adding 0 to 2.
enum : u32 {
  kTabRadialGains = 50,
  kTabInverseNoise = 51,
  kTabHrdNoise = 52,
  kTabHRMixClip = 53,
  kTabHRInBlend = 54,
  kTabHRRrcv = 55,
  kTabHRSoftClip = 58,
  kTabHRGhpsv = 59,
  kTabHRhpsvMix = 60,
  kTabSbs = 73,
};

// Size words carry the width in the low half and the height in the high half.
constexpr u32 kFrame640x480 = 640u | 480u << 16;

// The block's reset image, the parts that decide what a frame looks like
// before the set-ups run: every stage bypassed at unit gain on a 640 x 480
// frame. Repeated offsets would be table ports; these lists have none.
const u32 kRsclDefaults[] = {
    0x2000, kFrame640x480, 0x2040, 1, 0x2080, 1, 0x2128, 1, 0x22C0, 0x39, 0x2A88, 1,
    0x2238, 1, 0x224C, 4096, 0x2250, 4096, 0x2254, 4096, 0x2258, 4096,
    0x227C, 0x1FFFF, 0x2280, 0x1FFFF, 0x2284, 0x1FFFF, 0x2288, 0x1FFFF,
    0x228C, 0xFFFF, 0x2290, 0xFFFF, 0x2294, 0xFFFF, 0x2298, 0xFFFF,
    0x6000, kFrame640x480, 0x6040, 1, 0x6080, 1, 0x6128, 1, 0x62C0, 0x39, 0x6A88, 1,
    0x6238, 1, 0x624C, 4096, 0x6250, 4096, 0x6254, 4096, 0x6258, 4096,
    0x627C, 0x1FFFF, 0x6280, 0x1FFFF, 0x6284, 0x1FFFF, 0x6288, 0x1FFFF,
    0x628C, 0xFFFF, 0x6290, 0xFFFF, 0x6294, 0xFFFF, 0x6298, 0xFFFF,
    // crop units (both disabled, 640 x 480) and merge units
    0x578, kFrame640x480, 0x57C, 0, 0x580, 640, 0x584, 0, 0x588, 480, 0x58C, 0,
    0x590, kFrame640x480, 0x594, 0, 0x598, 640, 0x59C, 0, 0x5A0, 480, 0x5A4, 0,
    0x400, 0, 0x404, 640, 0x408, kFrame640x480, 0x40C, 0,
    0x500, 0, 0x504, 640, 0x508, kFrame640x480, 0x50C, 0,
};
// Offset and value pairs. Bit 0 is the bypass in each of the stage control words here, and a gain
// of 4096 is 1.0.
const u32 kRawDefaults[] = {
    kRnfSize, kFrame640x480, kRnf, 1, kRvf, 0x771, kHrd, 1, kLsc, 1, kHr, 1,
    kWbg, 1, kWbg + 0x14, 4096, kWbg + 0x18, 4096, kWbg + 0x1C, 4096, kWbg + 0x20, 4096,
    kWbg + 0x44, 0x1FFFF, kWbg + 0x48, 0x1FFFF, kWbg + 0x4C, 0x1FFFF, kWbg + 0x50, 0x1FFFF,
    kWbg + 0x54, 0xFFFF, kWbg + 0x58, 0xFFFF, kWbg + 0x5C, 0xFFFF, kWbg + 0x60, 0xFFFF,
};
// SBS starts bypassed too; the size words must agree with the 640 x 480 frame of the stages in
// front.
const u32 kBackDefaults[] = {kDemSize, kFrame640x480, kOutSize, kFrame640x480, kSbs, 1};

// The default 5 x 5 HRD kernel of Bayer phase p.
u8 HrdDefault(u32 p, u32 j) {
  // The weights are the products of (1, 7) with (1, 7), and sum to 64: 49 in the centre, 7 for two
  // neighbours and 1 for the corner between them. All sit an even number of rows and columns from
  // the centre, so they share its Bayer colour. Phase 0 uses entries 0, 2, 10 and 12, the top left
  // of the 5 x 5 window.
  static constexpr u8 kCorner[4] = {0, 4, 20, 24};
  static constexpr u8 kNear[4][2] = {{2, 10}, {2, 14}, {10, 22}, {14, 22}};
  if (j == 12) return 49;
  if (j == kCorner[p]) return 1;
  if (j == kNear[p][0] || j == kNear[p][1]) return 7;
  return 0;
}

// The parameter blocks are read by byte offset with no assumption about their alignment.
u16 U16At(u8 const* p, u32 byte) { return UnalignedLoad<u16>(p + byte); }
u32 U32At(u8 const* p, u32 byte) { return UnalignedLoad<u32>(p + byte); }

}  // namespace

CISPRawProcDrvVuno::CISPRawProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config)
    : CISPRawProcDrv(name, parent),
      cfg(config),
      section(config != nullptr ? config->GetSectionIdFromOffset(0x400) : 0),
      wbg(nullptr),
      lsc(nullptr),
      reserved(0),
      rscl{nullptr, nullptr},
      regs(config, 0) {
  memset(rnfKernels, 0, sizeof rnfKernels);
  memset(rnfInverseNoise, 0, sizeof rnfInverseNoise);
  memset(fsclDotDetect, 0, sizeof fsclDotDetect);
  memset(fsclChromaSuppress, 0, sizeof fsclChromaSuppress);
  memset(fsclHighFrequency, 0, sizeof fsclHighFrequency);
  memset(&rnfParams, 0, sizeof rnfParams);
  // The sub-drivers must exist before Reset runs, because it calls into lsc and, through
  // BlockInit, rscl[1].
  rscl[0] = new CISPRawScaleDrvVuno("RSCL0", this, config, section, CISPRawScaleDrvVuno::kBase0);
  rscl[1] = new CISPRawScaleDrvVuno("RSCL1", this, config, section, CISPRawScaleDrvVuno::kBase1);
  // The white-balance and lens-shading stages store straight into the
  // shadow image.
  u32* image = config != nullptr ? config->Image() : nullptr;
  // Register offsets count bytes while the image is an array of 32-bit words, hence the division
  // by 4. Without a configuration the stage gets a null base.
  wbg = new CISPGOCDrvVuno("WBG", this, image != nullptr ? image + kWbg / 4 : nullptr);
  lsc = new CISPLSCDrvVuno("LSC", this, image != nullptr ? image + kLsc / 4 : nullptr);
  if (Ready()) Reset();  // short of memory: its maker deletes it
}

CISPRawProcDrvVuno::~CISPRawProcDrvVuno() {
  delete rscl[0];
  delete rscl[1];
  delete wbg;
  delete lsc;
}

// Both pointers have to change together: cfg serves the table accesses and bulk loads, regs the
// single register writes.
void CISPRawProcDrvVuno::SetRegConfig(CIspHWRegConfigVuno* config) {
  cfg = config;
  regs.cfg = config;
}

// The one path to the tables for this driver. It answers -1 without a configuration or data,
// otherwise whatever AccessTable returns; write selects the direction, so the data pointer is
// mutable even for uploads.
template <typename T>
int CISPRawProcDrvVuno::TableAccess(u32 table, T* data, u32 count, u32 instance, bool write) {
  if (cfg == nullptr || data == nullptr) return -1;
  return cfg->AccessTable(table, data, count, 0, instance, write);
}

// The defaults go in first, since the calls after them adjust single fields of that image and
// would be overwritten in the other order.
int CISPRawProcDrvVuno::Reset() {
  if (cfg != nullptr) {
    cfg->LoadRegisterSettings(kRsclDefaults, sizeof kRsclDefaults);
    cfg->LoadRegisterSettings(kRawDefaults, sizeof kRawDefaults);
    cfg->LoadRegisterSettings(kBackDefaults, sizeof kBackDefaults);
  }
  regs.Field(0x22C0, 3, 3, 7);
  lsc->Enable(false);
  reserved = 0;
  // Unit gain in the driver's own copy only; the radial gain table is not written here.
  for (u16& g : radialGains) g = 4096;
  BlockInit();
  return 0;
}

// Only the result of CCFBlockInit is returned. The second raw scaler gets its linearisation, black
// level and PDC stages switched off here, the first is left alone.
int CISPRawProcDrvVuno::BlockInit() {
  RNFBypassThresholdSet(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  FsclBlockInit();
  rscl[1]->SLINBypass(true);
  rscl[1]->BLCGet()->Enable(false);
  rscl[1]->PDCBypass(true);
  int r = CCFBlockInit();
  // Clears the low seven bits and sets bit 16, leaving the rest of the word; the next line does
  // the same with a nine-bit low field.
  regs.Wr(0xBEAC, (regs.Rd(0xBEAC) & ~0x1007Fu) | 0x10000u);
  regs.Wr(0xBF34, (regs.Rd(0xBF34) & ~0x101FFu) | 0x10000u);
  return r;
}

// ---- size and phase ----

void CISPRawProcDrvVuno::SetFirstPixel(u32 t) {
  // All four stages take the same two-bit Bayer phase, and must agree on it to tell the colours
  // apart.
  static constexpr u32 kPhases[4] = {0x2008, 0x6008, kRnfPhase, kDemPhase};
  for (u32 o : kPhases) regs.Field(o, 0, 2, t & 3);
}

void CISPRawProcDrvVuno::IOConfig(sRawProcIOConfig const* in, sRawProcIOConfig const* out) {
  rscl[0]->IOConfig(in, out);
  rscl[1]->IOConfig(in, out);
  // The phase of the radial noise filter is not among these; SetFirstPixel writes it. Either
  // argument may be null as far as the registers here are concerned, and its part is then skipped.
  static constexpr u32 kPhases[3] = {0x2008, 0x6008, kDemPhase};
  if (in != nullptr)
    for (u32 o : kPhases) regs.Field(o, 0, 2, in->firstPixel & 3);
  if (out != nullptr)
    regs.Wr(kOutSize, (regs.Rd(kOutSize) & ~0x1FFF1FFFu) | (out->width & 0x1FFFu) | (out->height & 0x1FFFu) << 16);
}

// The source size goes to raw scaler i alone, while w x h becomes the frame size of both the
// radial noise filter and the demosaic. Sizes are cut to 13 bits.
void CISPRawProcDrvVuno::SrcFrameSizeSet(u16 srcW, u16 srcH, u16 w, u16 h, u32 i) {
  Rscl(i)->SetSrcSize(srcW, srcH);
  Rscl(i)->SetCropSrcSize(srcW, srcH);
  u32 v = (w & 0x1FFFu) | (h & 0x1FFFu) << 16;
  static constexpr u32 kSizes[2] = {kRnfSize, kDemSize};
  for (u32 o : kSizes) regs.Wr(o, (regs.Rd(o) & ~0x1FFF1FFFu) | v);
}

// ---- stage bypasses ----

void CISPRawProcDrvVuno::HRBypass(bool on) { regs.Field(kHr, 0, 1, on ? 1 : 0); }
bool CISPRawProcDrvVuno::IsHRBypass() const { return regs.Bits(kHr, 0, 1) != 0; }
void CISPRawProcDrvVuno::SLINBypass(bool on) { rscl[0]->SLINBypass(on); }
void CISPRawProcDrvVuno::FPNRBypass(bool on) { rscl[0]->FPNRBypass(on); }
void CISPRawProcDrvVuno::RNFBypass(bool on) { regs.Field(kRnf, 0, 1, on ? 1 : 0); }
bool CISPRawProcDrvVuno::IsRNFBypass() const { return regs.Bits(kRnf, 0, 1) != 0; }
void CISPRawProcDrvVuno::RVFBypass(bool on) { regs.Field(kRvf, 0, 1, on ? 1 : 0); }
void CISPRawProcDrvVuno::HRDBypass(bool on) { regs.Field(kHrd, 0, 1, on ? 1 : 0); }
void CISPRawProcDrvVuno::SBSBypass(bool on) { regs.Field(kSbs, 0, 1, on ? 1 : 0); }

// ---- HR ----

void CISPRawProcDrvVuno::HRConfigSet(void const*) { regs.Field(kHr, 3, 1, 0); }

// One buffer, sized for the largest table (325 entries), is refilled before each upload. Failures
// are gathered in r, so a failing table does not stop the others, and any of them makes the result
// -1.
int CISPRawProcDrvVuno::HRBlockInit() {
  HRConfigSet(nullptr);
  // The static tables: neutral ramps over each table's range, and the
  // mixing window of HRhpsvMix.
  u16* t = static_cast<u16*>(_lumoMalloc(325 * sizeof(u16)));
  if (t == nullptr) {
    LUMO_ERR("%s: no room for the HR tables\n", Name());
    return -1;
  }
  // Entry i is top x i / (n - 1), so both ends are exact: 129 entries up to 4096 rise in steps of
  // 32.
  auto ramp = [&](u32 n, u32 top) {
    for (u32 i = 0; i < n; ++i) t[i] = (u16)((u64)top * i / (n - 1));
    return t;
  };
  int r = TableAccess(kTabHRMixClip, ramp(65, 4095), 65, 0, true);
  // This table has its curves in instances 1 to 3; instance 0 is not written.
  for (u32 k = 1; k <= 3; ++k) r |= TableAccess(kTabHRInBlend, ramp(129, 4096), 129, k, true);
  for (u32 k = 0; k < 3; ++k) r |= TableAccess(kTabHRRrcv + k, ramp(289, 4095), 289, 0, true);
  r |= TableAccess(kTabHRSoftClip, ramp(325, 4095), 325, 0, true);
  r |= TableAccess(kTabHRGhpsv, ramp(65, 4095), 65, 0, true);
  // A trapezoid: it rises by 256 per entry to 2048 at entry 8, stays there up to entry 24, then
  // falls back to 0 at entry 32. Entry 25, for example, is 256 x 7 = 1792.
  for (u32 i = 0; i < 33; ++i) t[i] = (u16)(i <= 8 ? 256 * i : i <= 24 ? 2048 : 256 * (32 - i));
  r |= TableAccess(kTabHRhpsvMix, t, 33, 0, true);
  _lumoFree(t);
  return r != 0 ? -1 : 0;
}

// Byte 0 of the block is the enable. When it is zero the stage is bypassed and its other registers
// keep their values, which still counts as success; only a null block gives -1.
int CISPRawProcDrvVuno::HRParamSet(void const* hrOut) {
  if (hrOut == nullptr) return -1;
  auto const* p = static_cast<u8 const*>(hrOut);
  if (p[0] == 0) {
    HRBypass(true);
    return 0;
  }
  HRBypass(false);
  for (u32 i = 0; i < 4; ++i) regs.Field(0xA650 + 4 * i, 0, 16, U16At(p, 2 + 2 * i));
  regs.Field(0xA688, 0, 16, U16At(p, 16));
  regs.Wr(0xA67C, U32At(p, 20) & 0x1FFFFFFF);
  regs.Wr(0xA680, U32At(p, 24) & 0x1FFFFFFF);
  regs.Wr(0xA674, U32At(p, 28));
  regs.Wr(0xA678, U32At(p, 32));
  // Two fields share this word, nine bits at the bottom and thirteen from bit 16; the mask keeps
  // the bits outside them.
  regs.Wr(0xA670, (regs.Rd(0xA670) & 0xE000FE00u) | (U16At(p, 36) & 0x1FFu) | (U16At(p, 38) & 0x1FFFu) << 16);
  return 0;
}

// ---- radial noise filter controls ----

void CISPRawProcDrvVuno::RNFConfig(bool a, bool b, bool c, bool d) {
  // The flags fill bits 1 to 4, so the bypass in bit 0 is untouched.
  regs.Field(kRnf, 1, 4, (a ? 1u : 0u) | (b ? 2u : 0u) | (c ? 4u : 0u) | (d ? 8u : 0u));
}

void CISPRawProcDrvVuno::RNFRadiusScaleSet(u32 s) { regs.Field(kRnf, 8, 3, s & 7); }

// The registers take the arguments swapped within each pair: b, a, d, c in rising offset.
void CISPRawProcDrvVuno::RNFBypassThresholdSet(u16 a, u16 b, u16 c, u16 d) {
  regs.Field(kRnfThreshold + 0x0, 0, 16, b);
  regs.Field(kRnfThreshold + 0x4, 0, 16, a);
  regs.Field(kRnfThreshold + 0x8, 0, 16, d);
  regs.Field(kRnfThreshold + 0xC, 0, 16, c);
}

namespace {
// The horizontal choice goes into the low half and the vertical one into the high half; any
// non-zero mode selects 0x7F.
u32 Binning(u8 h, u8 v) { return (v ? 0x7Fu : 0x3Fu) << 16 | (h ? 0x7Fu : 0x3Fu); }
// Each coordinate has 14 bits; the two bits above each are carried over from the old word.
u32 Center(u32 old, u16 x, u16 y) { return (old & 0xC000C000u) | (x & 0x3FFFu) | (y & 0x3FFFu) << 16; }
}  // namespace

void CISPRawProcDrvVuno::RNFBinningModeSet(u8 h, u8 v) { regs.Wr(kRnfBinning, Binning(h, v)); }
void CISPRawProcDrvVuno::MBNRBinningModeSet(u8 h, u8 v) { regs.Wr(kMbnrBinning, Binning(h, v)); }
void CISPRawProcDrvVuno::RNFOptCenterSet(u16 x, u16 y) { regs.Wr(kRnfCenter, Center(regs.Rd(kRnfCenter), x, y)); }
void CISPRawProcDrvVuno::MBNROptCenterSet(u16 x, u16 y) { regs.Wr(kMbnrCenter, Center(regs.Rd(kMbnrCenter), x, y)); }

int CISPRawProcDrvVuno::RNFRadialGainsSet(u16 const g[kRadialNodes]) {
  return TableAccess(kTabRadialGains, const_cast<u16*>(g), kRadialNodes, 0, true);
}
int CISPRawProcDrvVuno::RNFRadialGainsGet(u16 g[kRadialNodes]) {
  return TableAccess(kTabRadialGains, g, kRadialNodes, 0, false);
}
// Replaces the driver's copy only. RNFRadialGainsSet is the call that writes the table.
void CISPRawProcDrvVuno::RNFRadialGainsInit(u16 const g[kRadialNodes]) {
  if (g != nullptr) memcpy(radialGains, g, sizeof radialGains);
}

// Each kernel takes nine words, 36 bytes, and kernels follow one another. Coefficients are stored
// as 17-bit two's complement, so -1 becomes 0x1FFFF.
void CISPRawProcDrvVuno::RNFCoefficientsSet(u8 k, i32 const c[9]) {
  if (k >= 4 || c == nullptr) return;
  for (u32 j = 0; j < 9; ++j) regs.Wr(kRnfKernels + 36 * k + 4 * j, (u32)c[j] & 0x1FFFFu);
}
void CISPRawProcDrvVuno::RNFCoefficientsGet(u8 k, i32 c[9]) {
  if (k >= 4 || c == nullptr) return;
  for (u32 j = 0; j < 9; ++j) c[j] = (i32)(regs.Rd(kRnfKernels + 36 * k + 4 * j) & 0x1FFFFu);
}

// Kernels 0 to 3 map to instances 1 to 4, and any larger k addresses instance 0.
int CISPRawProcDrvVuno::RNFInverseNoiseDevSet(u8 k, u32 const t[19]) {
  return TableAccess(kTabInverseNoise, const_cast<u32*>(t), 19, k < 4 ? k + 1u : 0u, true);
}
int CISPRawProcDrvVuno::RNFInverseNoiseDevGet(u8 k, u32 t[19]) {
  return TableAccess(kTabInverseNoise, t, 19, k < 4 ? k + 1u : 0u, false);
}

void CISPRawProcDrvVuno::GetSTSParam(sRNFSTSParam* out) {
  if (out != nullptr) memcpy(out, &rnfParams, sizeof rnfParams);
}

// ---- RVF and HRD ----

void CISPRawProcDrvVuno::RVFConfig(void const* config) {
  if (config == nullptr) return;
  auto const* c = static_cast<u8 const*>(config);
  // Switched off, the stage only gets the 0x770 bits set; its bypass bit and its value words stay
  // as they are.
  if (c[0] == 0) {
    regs.Wr(kRvf, regs.Rd(kRvf) | 0x770u);
    return;
  }
  for (u32 i = 0; i < 4; ++i) {
    regs.Wr(0xA25C + 4 * i, U16At(c, 2 + 2 * i));
    regs.Wr(0xA270 + 4 * i, U16At(c, 10 + 2 * i));
  }
  regs.Wr(0xA26C, 0);
  regs.Wr(0xA280, 0);
  // Bit 0 is among the cleared bits, so an enabled configuration also lifts the bypass, after the
  // values are in place.
  regs.Wr(kRvf, (regs.Rd(kRvf) & ~0x771u) | 0x220u);
}

void CISPRawProcDrvVuno::HRDConfig(void const* config, void const* fringe, u32 fp, bool fixedPattern, bool, bool) {
  if (config == nullptr) return;
  auto const* c = static_cast<u8 const*>(config);
  auto const* pf = static_cast<i8 const*>(fringe);
  // The modes are tried in order: fixed pattern, kernel mode, enabled with value lists, then off.
  // Every mask below keeps bit 0 of the old word, so HRDBypass alone decides the bypass.
  bool enable = c[0] != 0, kernelMode = c[1] != 0;
  u32 old = regs.Rd(kHrd), ctl;
  bool kernels = false;
  if (fixedPattern) {
    // Each row of four sums to 64, as the default kernels do: 32, 32, 0, 0 or four times 16.
    static constexpr u32 kOuter[6] = {32, 16, 32, 32, 16, 32}, kInner[6] = {0, 16, 0, 0, 16, 0};
    for (u32 r = 0; r < 6; ++r)
      for (u32 j = 0; j < 4; ++j) regs.Wr(kHrdPattern + 16 * r + 4 * j, j < 2 ? kOuter[r] : kInner[r]);
    regs.Wr(0xA4A4, 0x10101010u);
    ctl = (old & 0xFFF80003u) | 0x7F9A6u;
    kernels = true;
  } else if (kernelMode) {
    ctl = (old & 0xFFF807D1u) | 0x7F806u;
    kernels = true;
  } else if (enable) {
    // Two lists of seven values from bytes 2 and 16 of the configuration; the eighth word of each
    // is cleared after the loop.
    for (u32 i = 0; i < 7; ++i) {
      regs.Wr(kHrdFringe + 4 * i, U16At(c, 2 + 2 * i));
      regs.Wr(0xA4C8 + 4 * i, U16At(c, 16 + 2 * i));
    }
    regs.Wr(0xA4C4, 0);
    regs.Wr(0xA4E4, 0);
    ctl = (old & 0xFFF807D1u) | 0x22004u;
  } else {
    ctl = (old & 0xFFF807D1u) | 0x7F804u;
  }
  if (kernels) {
    // Puts the kernels in the order of the first pixel's phase: kP1 flips the column bit, kP2 the
    // row bit and 3 - fp both. A first phase of 1 gives 1, 0, 3, 2. Phases of 4 and above keep the
    // plain order.
    static constexpr u8 kP1[4] = {1, 0, 3, 2}, kP2[4] = {2, 3, 0, 1};
    u32 o[4] = {0, 1, 2, 3};
    if (fp < 4) {
      o[0] = fp;
      o[1] = kP1[fp];
      o[2] = kP2[fp];
      o[3] = 3 - fp;
    }
    for (u32 r = 0; r < 4; ++r)
      for (u32 j = 0; j < 25; ++j) {
        u32 d = HrdDefault(o[r], j);
        // The signed offsets follow the register order r, not the phase o[r], and the sum is kept
        // to eight bits: 49 with an offset of -1 gives 48. Without offsets the defaults stand.
        if (enable) d = ((u32)(pf != nullptr ? pf[25 * r + j] : 0) + d) & 0xFFu;
        regs.Wr(kHrdKernels + 100 * r + 4 * j, d);
      }
  }
  // The control word goes last, once the kernels or values it selects are written.
  regs.Wr(kHrd, ctl);
}

void CISPRawProcDrvVuno::HRDProcess(void const*, u8) {}

// Builds 33 entries for the signal levels 0, 32, ... 1024 from the noise model. Without a model
// the deviations stay zero, and so does the uploaded table.
int CISPRawProcDrvVuno::HRDNoiseLutSet(sHRDNoiseInputs const& in, u8 strength) {
  u16 levels[33];
  u32 std[33] = {};
  for (u32 i = 0; i < 33; ++i) levels[i] = (u16)(32 * i);
  // The correction is in Q12, where 4096 is 1.0: two factors of 8192 multiply to 2^26, and the
  // shift by 14 leaves 4096.
  u32 r = in.correction ? ((u32)in.correctionFactor[0] * in.correctionFactor[1]) >> 14 : 4096u;
  if (CNoiseModel::instance != nullptr)
    CNoiseModel::instance->GetStdTableByID(in.sensorId, false, in.nmFlagA, in.nmFlagB, in.nmFlagC, false, in.nmParamA,
                                           in.gainA, in.gainB, in.nmParamD, in.nmParamE, levels, 33, std, true);
  // The scale is strength over correction, with 4096 as 1.0: strength 128 at a correction of 4096
  // gives 4096. A zero correction gives scale 0 instead of a division by zero.
  u64 k = r == 0 ? 0 : (((u64)strength << 24) / r) >> 7;
  u16 lut[33];
  for (u32 i = 0; i < 33; ++i) {
    // Takes about 0.4 of the deviation and rounds it to a multiple of 65536. A deviation of 655360
    // becomes 262080, then 262144; at scale 4096 the product is 2^30 and the entry 4.
    u64 sd = (((u64)std[i] * 1638 / 4096) + 32768) & ~0xFFFFull;
    u64 p = sd * k;
    // The limit is 0xFFFF << 28, so larger products saturate instead of wrapping in 16 bits.
    lut[i] = p < 0xFFFF0000000ull ? (u16)(p >> 28) : 0xFFFF;
  }
  return TableAccess(kTabHrdNoise, lut, 33, 0, true);
}

// ---- SBS ----

void CISPRawProcDrvVuno::SBSSetup(bool a, bool b, bool c) {
  // Selects mode 2 of the scaler, kFSCLSBS, and puts b into bit 11. The same b also goes into bit
  // 2 of the SBS control, so the two words stay in step.
  regs.Wr(kFscl, (regs.Rd(kFscl) & ~(0x6u | 1u << 11)) | 2u << 1 | (b ? 1u : 0u) << 11);
  // Bit 0 is cleared with the other low bits, which takes SBS out of bypass.
  regs.Wr(kSbs, (regs.Rd(kSbs) & ~0x3Fu) | (a ? 2u : 0u) | (b ? 4u : 0u) | (c ? 16u : 0u));
  regs.Wr(0xBFC4, 0x8000AABu);
  regs.Field(0xBFC8, 0, 16, 0x200);
  regs.Wr(0xBFCC, 1);
  regs.Wr(0xBFD0, 12);
  regs.Wr(0xBFD4, 22);
  regs.Wr(0xBFD8, 32);
  regs.Wr(0xBFDC, (regs.Rd(0xBFDC) & ~0x3Fu) | 0x10000u);
  static const u32 kSbsTable[35] = {65536, 17476, 10082, 7085, 5461, 10486, 7282, 5578, 4520, 5699, 4599, 3855,
                                    3913,  3361,  2979,  7490, 5699, 4599,  3855, 4681, 3913, 3361, 3404, 2979,
                                    2675,  3972,  3404,  2979, 3013, 2675,  2427, 2703, 2427, 2222, 2048};
  // This table has 32-bit entries, as 65536 does not fit into 16. The copy provides the mutable
  // pointer that TableAccess takes.
  u32 t[35];
  memcpy(t, kSbsTable, sizeof t);
  TableAccess(kTabSbs, t, 35, 0, true);
  // A symmetric low-pass whose taps sum to 8192, 1.0 in Q13, so flat areas keep their level. The
  // loop repeats the nine taps sixteen times to fill a whole set.
  static constexpr i16 kTaps[9] = {0, 1, 124, 1791, 4360, 1791, 124, 1, 0};
  i16 coeff[144];
  for (u32 i = 0; i < 144; ++i) coeff[i] = kTaps[i % 9];
  ScalerCoeffYHorzAccess(coeff, true);
  ScalerCoeffCHHorzAccess(coeff, true);
  ScalerCoeffYVertAccess(coeff, true);
  ScalerCoeffCHVertAccess(coeff, true);
  // The same filter from its centre tap outwards: 4360 + 2 x (1791 + 124 + 1) = 8192.
  static constexpr i16 kDec[6] = {4360, 1791, 124, 1, 0, 0};
  SetFsclHDecCoeff(kDec);
}

// ---- dual raw scalers ----

void CISPRawProcDrvVuno::DualRsclCropConfig(u8 on, sDualRsclCropConfigInfo const* info) {
  // Both rectangles are checked before anything is written, so a refused split leaves scalers and
  // merge word unchanged. Each offset is compared first, which keeps the unsigned subtraction from
  // wrapping: in a 4000-wide frame, x 2000 with width 2100 fails because only 2000 remain.
  if (on != 0) {
    if (info == nullptr) {
      LUMO_ERR("%s: dual raw scaler crop without its split\n", Name());
      return;
    }
    // Each half must be a non-empty part of the source frame.
    for (sBTRect const& c : info->crop)
      if (c.width == 0 || c.height == 0 || c.x > info->inputWidth || c.width > info->inputWidth - c.x ||
          c.y > info->inputHeight || c.height > info->inputHeight - c.y) {
        LUMO_ERR("%s: raw scaler crop %u,%u %ux%u outside the %ux%u frame\n", Name(), c.x, c.y, c.width, c.height,
                 info->inputWidth, info->inputHeight);
        return;
      }
    for (u32 i = 0; i < 2; ++i) rscl[i]->SetCropSrcSize(info->inputWidth, info->inputHeight);
    for (u32 i = 0; i < 2; ++i) {
      sBTRect const& c = info->crop[i];
      rscl[i]->CropConfig(true, c.x, c.y, c.width, c.height);
    }
    // Behind the crop each scaler sees just its own rectangle, so that becomes its source size,
    // while the crop unit keeps the full input size.
    for (u32 i = 0; i < 2; ++i) rscl[i]->SetSrcSize(info->crop[i].width, info->crop[i].height);
  } else {
    // Switching off restores the 640 x 480 reset window but leaves the source sizes;
    // SrcFrameSizeSet sets those.
    for (u32 i = 0; i < 2; ++i) rscl[i]->CropConfig(false, 0, 0, 640, 480);
  }
  if (cfg != nullptr) cfg->SetMergeWord(on != 0 ? 0x80001111u : 0x80000033u);
}

void CISPRawProcDrvVuno::DualRsclMergeConfig(bool on, sDualRsclMergeConfigInfo const* info) {
  if (on && info == nullptr) {
    LUMO_ERR("%s: dual raw scaler merge without its layout\n", Name());
    return;
  }
  if (!on) {
    for (u32 i = 0; i < 2; ++i) rscl[i]->MergeConfig(false, 0, 640, 640, 480, false);
    return;
  }
  // Words 0-1 and 2-3 are the sizes for scalers 0 and 1, standing where the off case passes 640 x
  // 480. Words 4-5 and 6-7 take the place of its 0 and 640.
  u32 const* w = info->word;
  rscl[0]->MergeConfig(true, w[4], w[5], w[0], w[1], false);
  rscl[1]->MergeConfig(true, w[6], w[7], w[2], w[3], false);
}
