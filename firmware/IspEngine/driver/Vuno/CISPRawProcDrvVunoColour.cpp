// The stages of the raw-processing block behind the radial noise filter:
// demosaic with its gain-adaptive noise settings, colour conversion and
// gamma, the FSCL scaler (dot fixing, chroma suppression, high-frequency
// paths, coefficient sets by ratio and gain), the MBNR noise reducer and the
// CCF filter. Every write goes into the shadow configuration; without one
// nothing is written and a table access answers -1.
#include <math.h>
#include <string.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcStagesVuno.h"
#include "bases/CSensorTuningParam.h"
#include "common/Unaligned.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/AlgoMisc.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"
#include "service/CNoiseModel.h"

using namespace RawProcStages;

u16 const RawProcStages::demosaicLevels[kDemosaicLevels] = {0,   64,  128, 192, 256, 320, 384, 448, 512,
                                                                    576, 640, 704, 768, 832, 896, 960, 1024};
u16 const RawProcStages::ccfLevels[kCCFLevels] = {0,   32,  64,  96,  128, 160, 192, 224, 256, 288,  320,
                                                          352, 384, 416, 448, 480, 512, 544, 576, 608, 640,  672,
                                                          704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
u32 const RawProcStages::mbnrLevels16[kMBNRLevels] = {
    0,     2048,  4096,  6144,  8192,  10240, 12288, 14336, 16384, 18432,
    20480, 22528, 24576, 26624, 28672, 30720, 32768, 49152, 65535};

namespace {

u32 Min32(u64 v, u32 cap) { return v > cap ? cap : u32(v); }

void StdTable(u32 sensorId, bool nmFlagA, bool nmFlagB, bool nmFlagC, u16 nmParamA, u16 gainA, u16 gainB,
              u16 nmParamD, u16 nmParamE, u16 const* levels, u8 n, u32* out) {
  for (u32 i = 0; i < n; ++i) out[i] = 0;
  if (CNoiseModel::instance == nullptr) {
    LUMO_ERROR(10, "raw processing: no noise model\n");
    return;
  }
  CNoiseModel::instance->GetStdTableByID(sensorId, false, nmFlagA, nmFlagB, nmFlagC, false, nmParamA, gainA, gainB,
                                         nmParamD, nmParamE, levels, n, out, true);
}

// ---- the FSCL coefficient bank ----

// Representative ratios of the thirteen ratio sets (set 0 upscales).
double const kSetRatio[kRatioSets] = {1.0,   1.0,  1.015, 1.045, 1.10, 1.235, 1.5,
                                                             1.725, 1.805, 1.858, 1.94, 2.33, 3.2};
// Share of the negative lobes kept per gain class: noisier frames get
// softer kernels.
double const kLobe[kGainClasses] = {1.0, 0.45, 0.2, 0.05};

constexpr double kPi = 3.14159265358979323846;
double Sinc(double x) { return x == 0.0 ? 1.0 : sin(kPi * x) / (kPi * x); }

}  // namespace

// ---- shared forms ----

namespace {

void OptCenter(CISPShadowWords& regs, u32 offset, u16 x, u16 y) {
  regs.Wr(offset, (regs.Rd(offset) & 0xC000C000u) | (x & 0x3FFFu) | u32(y & 0x3FFFu) << 16);
}

void Words16(CISPShadowWords& regs, u32 offset, i16 const* c, u32 n) {
  if (c == nullptr) return;
  for (u32 i = 0; i < n; ++i) regs.Wr(offset + 4 * i, u16(c[i]));
}

int Table16(CIspHWRegConfigVuno* cfg, u32 table, u16 const* t, u32 n) { return TableUpdate(cfg, table, t, n, 0); }

void ScalerAccess(CISPShadowWords& regs, u32 offset, i16* c, bool write) {
  if (c == nullptr) return;
  for (u32 i = 0; i < kScalerSetSize; ++i) {
    if (write)
      regs.Wr(offset + 4 * i, u16(c[i]));
    else
      c[i] = i16(u16(regs.Rd(offset + 4 * i)));
  }
}

int FsclLut16(CISPShadowWords& regs, CIspHWRegConfigVuno* cfg, u32 table, u32 fieldOffset, u16* t, u32 n, u16 s,
              bool write) {
  int r = write ? TableUpdate(cfg, table, t, n, 0) : TableAccess(cfg, table, t, n, 0, false);
  if (fieldOffset != 0) regs.Field(fieldOffset, 0, 3, s & 7u);
  return r;
}

}  // namespace

// ---- demosaic ----

void CISPRawProcDrvVuno::DemosaicBypass(bool on) { regs.Field(kDemosaicControl, 0, 1, on); }
void CISPRawProcDrvVuno::DemosaicSetInputSel(u32 s) { regs.Field(kDemosaicControl, 16, 1, s & 1u); }
int CISPRawProcDrvVuno::DemosaicRadialGainsSet(u16 const g[257]) {
  return Table16(cfg, kTableDemosaicRadial, g, kRadialGains);
}
void CISPRawProcDrvVuno::DemosaicOptCenterSet(u16 x, u16 y) { OptCenter(regs, 0xB1A8, x, y); }
void CISPRawProcDrvVuno::DemosaicRadiusScaleSet(u32 s) { regs.Field(0xB0CC, 8, 3, s & 7u); }

void CISPRawProcDrvVuno::DemosaicInit() {
  u32 clear = 1u | (0xFFFFFu << 2) | 1u << 23;
  regs.Wr(kDemosaicControl, (regs.Rd(kDemosaicControl) & ~clear) | (0x3FFFu << 2) | 1u << 23);
  regs.Wr(0xB0CC, (regs.Rd(0xB0CC) & ~(0xFFu | 1u << 11)) | 0x5Fu);
  regs.Wr(0xB1D0, 0x80008000u);
  regs.Wr(0xB1D4, 192);
  regs.Wr(0xB1D8, 0xFF40);
  regs.Wr(0xB1DC, 0x4040010);
  regs.Wr(0xB1E0, 0x800080);
}

void CISPRawProcDrvVuno::DemosaicGNUMode2Config(sRGBProcGNUMode2Settings const* s) {
  if (s == nullptr) return;
  regs.Field(0xB0D8, 0, 18, s->control);
  for (u32 i = 0; i < 17; ++i) {
    regs.Field(0xB0DC + 4 * i, 0, 11, s->curve[i]);
    regs.Field(0xB120 + 4 * i, 0, 16, s->noise[i]);
    regs.Field(0xB164 + 4 * i, 0, 16, s->third[i]);
  }
  regs.Field(kDemosaicControl, 22, 1, (s->flags >> 19) & 1u);
}

void CISPRawProcDrvVuno::DemosaicGetSettings(sRGBProcDemosaicRegSettings* out) {
  if (out == nullptr) return;
  out->control = regs.Bits(0xB0D8, 0, 18);
  for (u32 i = 0; i < 17; ++i) out->values[i] = u16(regs.Bits(0xB0DC + 4 * i, 0, 11));
  for (u32 i = 0; i < 34; ++i) out->values[17 + i] = u16(regs.Bits(0xB120 + 4 * i, 0, 16));
}

void CISPRawProcDrvVuno::DemosaicGainAdaptiveSet(u32 sensorId, bool nmFlagA, u32 gain, u32 gainA, u32 gainB,
                                                 u32 nmParamD, u32 divisor, u32 multiplier, u32 nmParamE, bool nmFlagC,
                                                 bool nmFlagB, bool, u16 nmParamA, u16 const[4]) {
  static u16 const L[17] = {0, 23, 64, 118, 181, 305, 440, 493, 512, 531, 584, 719, 843, 906, 960, 1001, 1024};
  static u16 const H[17] = {0, 75, 192, 377, 457, 491, 505, 510, 512, 514, 519, 533, 567, 647, 832, 949, 1024};
  u32 std[kDemosaicLevels];
  StdTable(sensorId, nmFlagA, nmFlagB, nmFlagC, nmParamA, u16(gainA), u16(gainB), u16(nmParamD), u16(nmParamE),
           demosaicLevels, kDemosaicLevels, std);

  sRGBProcGNUMode2Settings S;
  memset(&S, 0, sizeof S);
  if (multiplier != 0) {
    S.flags = 1u << 19;
    for (u32 j = 0; j < kDemosaicLevels; ++j) {
      u64 t = divisor == 0 ? 0 : (((u64(std[j]) * 410 + 512) >> 2) & ~0xFFull) / divisor;
      S.noise[j] = u16(Min32((t * multiplier + 64) >> 23, 0xFFFF));
    }
  }
  for (u32 j = 0; j < 17; ++j) {
    if (gain <= 256)
      S.curve[j] = L[j];
    else if (gain >= 8192)
      S.curve[j] = H[j];
    else if (j == 0 || j == 8 || j == 16)
      S.curve[j] = L[j];
    else
      S.curve[j] = u16(((u64(L[j]) * (8192 - gain) + u64(H[j]) * (gain - 256)) * 256 / 7936 + 128) >> 8);
  }
  DemosaicGNUMode2Config(&S);

  u64 d = divisor == 0 ? 0 : (((u64(std[8]) * 1638 + 512) >> 2) & ~0xFFull) / divisor;
  u32 x0 = u32((u64(std[0]) * 2515968) >> 20), x16 = u32((u64(std[16]) * 2515968) >> 20);
  if (x0 < d) x0 = u32(d);
  if (x16 < d) x16 = u32(d);
  u64 q0 = (u64(x0) * x0) >> 16;
  u64 base = (q0 + 32768) >> 16;
  u32 w = base > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(base);
  for (u32 k = 0; k < 3; ++k) regs.Wr(0xB1B8 + 4 * k, w);
  // A curve falling from level 0 to 1024 gives a flat slope, not a wrapped one.
  u64 q16 = (u64(x16) * x16) >> 16;
  u64 slope = (q16 > q0 ? (q16 - q0) / 65535 : 0) + 32768;
  u32 s = slope > 0xFFFEFFFFull ? 0xFFFFu : u32(slope >> 16);
  for (u32 k = 0; k < 3; ++k) regs.Wr(0xB1C4 + 4 * k, s);
}

void CISPRawProcDrvVuno::DemosaicNoiseStdGet(u32 a[3], u16 b[3], u8 c[3]) {
  for (u32 k = 0; k < 3; ++k) {
    u32 w = regs.Rd(0xB1C4 + 4 * k);
    if (a != nullptr) a[k] = regs.Rd(0xB1B8 + 4 * k);
    if (b != nullptr) b[k] = u16(w);
    if (c != nullptr) c[k] = u8((w >> 16) & 0xFu);
  }
}

// ---- colour conversion and gamma (CSC and CSC2 share one bypass bit) ----

void CISPRawProcDrvVuno::CSCBypass(bool on) { regs.Field(0xB2A8, 0, 1, on); }
void CISPRawProcDrvVuno::CSC2Bypass(bool on) { regs.Field(0xB2A8, 0, 1, on); }
void CISPRawProcDrvVuno::GammaBypass(bool on) { regs.Field(0xB298, 0, 1, on); }
void CISPRawProcDrvVuno::CSCCoefficientsSet(i16 const c[9]) { Words16(regs, 0xB2C0, c, 9); }

// ---- FSCL ----

void CISPRawProcDrvVuno::FSCLBypass(bool on) { regs.Field(kFsclControl, 0, 1, on); }
void CISPRawProcDrvVuno::FSCLModeSet(eFSCLMode m) { regs.Field(kFsclControl, 1, 2, u32(m) & 3u); }
void CISPRawProcDrvVuno::FSCLDotFixEnable(bool on) { regs.Field(kFsclControl, 4, 1, on); }
void CISPRawProcDrvVuno::FSCLChromaSuppressEnable(bool on) { regs.Field(kFsclControl, 3, 1, on); }
void CISPRawProcDrvVuno::ScalerCoeffYHorzAccess(i16* c, bool w) { ScalerAccess(regs, 0xB33C, c, w); }
void CISPRawProcDrvVuno::ScalerCoeffCHHorzAccess(i16* c, bool w) { ScalerAccess(regs, 0xB57C, c, w); }
void CISPRawProcDrvVuno::ScalerCoeffYVertAccess(i16* c, bool w) { ScalerAccess(regs, 0xB7BC, c, w); }
void CISPRawProcDrvVuno::ScalerCoeffCHVertAccess(i16* c, bool w) { ScalerAccess(regs, 0xB9FC, c, w); }
void CISPRawProcDrvVuno::SetFsclHDecCoeff(i16 const c[6]) { Words16(regs, 0xBC50, c, 6); }
void CISPRawProcDrvVuno::SetFsclCCGray(u16 a, u16 b) { regs.Wr(0xBD2C, b | u32(a) << 16); }


void CISPRawProcDrvVuno::FsclDotDetectLUTAccess(u16* t, bool write) {
  if (t == nullptr) return;
  for (u32 i = 0; i < kDotLut; ++i) {
    if (write)
      regs.Wr(0xBC68 + 4 * i, t[i]);
    else
      t[i] = u16(regs.Rd(0xBC68 + 4 * i));
  }
}

void CISPRawProcDrvVuno::FsclCSCoeffAccess(u8 (*c)[4], bool write) {
  if (c == nullptr) return;
  for (u32 i = 0; i < 16; ++i) {
    if (write)
      regs.Wr(0xBCEC + 4 * i, c[i / 4][i % 4]);
    else
      c[i / 4][i % 4] = u8(regs.Rd(0xBCEC + 4 * i));
  }
}

void CISPRawProcDrvVuno::FsclHFCoeffAccess(i8 (*c)[3], bool write) {
  if (c == nullptr) return;
  for (u32 i = 0; i < 9; ++i) {
    if (write)
      regs.Wr(0xBD30 + 4 * i, u8(c[i / 3][i % 3]));
    else
      c[i / 3][i % 3] = i8(u8(regs.Rd(0xBD30 + 4 * i)));
  }
}

int CISPRawProcDrvVuno::FsclTargetMixMemAccess(u8* t, u16 s, bool write) {
  int r = cfg == nullptr || t == nullptr ? -1
          : write                       ? TableUpdate(cfg, kTableFsclTargetMix, t, kHFLut, 0)
                                        : cfg->AccessTable(kTableFsclTargetMix, t, kHFLut, 0, 0, false);
  regs.Field(0xBD5C, 0, 3, s & 7u);
  return r;
}


int CISPRawProcDrvVuno::FsclHFMemAccess(u16* t, u16 s, bool write) {
  return FsclLut16(regs, cfg, kTableFsclHF, 0xBD68, t, kHFLut, s, write);
}
int CISPRawProcDrvVuno::FsclLumMemAccess(u16* t, u16 s, bool write) {
  return FsclLut16(regs, cfg, kTableFsclLum, 0xBD74, t, kHFLut, s, write);
}
int CISPRawProcDrvVuno::FsclOriMemAccess(u16* t, bool write) {
  return FsclLut16(regs, cfg, kTableFsclOri, 0, t, kOriLut, 0, write);
}

u32 RawProcStages::RatioSet(u32 r) {
  static u32 const kUpper[10] = {67536, 69502, 74745, 87197, 109479, 116557, 120030, 123504, 131106, 175015};
  if (r < 0x10000) return 0;
  if (r == 0x10000) return 1;
  for (u32 i = 0; i < 10; ++i)
    if (r < kUpper[i]) return 2 + i;
  return 12;
}

u32 RawProcStages::ChromaRatioSet(u32 r2) {
  static u32 const kUpper[10] = {270144, 278008, 298980, 348788, 437916, 466228, 480120, 494016, 524424, 700060};
  if (r2 < 0x40000) return 0;
  if ((r2 & ~3u) == 0x40000) return 1;
  for (u32 i = 0; i < 10; ++i)
    if (r2 < kUpper[i]) return 2 + i;
  return 12;
}

u32 RawProcStages::GainClass(u32 gain) { return gain < 512 ? 0 : gain < 1024 ? 1 : gain < 2048 ? 2 : 3; }

void RawProcStages::ScalerCoeffSet(u32 gainClass, u32 ratioSet, i16* out) {
  if (out == nullptr) return;
  if (gainClass >= kGainClasses) gainClass = kGainClasses - 1;
  if (ratioSet >= kRatioSets) ratioSet = kRatioSets - 1;
  if (ratioSet == 1) {
    for (u32 i = 0; i < kScalerSetSize; ++i) out[i] = 0;
    out[4 * kScalerPhases + 8] = 8192;
    return;
  }
  // A Hann-windowed sinc cut off at the output's Nyquist rate, its negative
  // lobes weakened by gain class, normalised per phase to 8192; tap 4 (the
  // nearest) takes the rounding.
  double fc = 1.0 / kSetRatio[ratioSet];
  for (u32 p = 0; p < kScalerPhases; ++p) {
    double off = (double(p) - 7.5) / 16.0;
    double w[kScalerTaps], sum = 0.0;
    for (u32 t = 0; t < kScalerTaps; ++t) {
      double x = double(t) - 4.0 - off;
      double v = fc * Sinc(fc * x) * 0.5 * (1.0 + cos(kPi * x / 4.5));
      if (v < 0.0) v *= kLobe[gainClass];
      w[t] = v;
      sum += v;
    }
    i32 total = 0;
    for (u32 t = 0; t < kScalerTaps; ++t) {
      if (t == 4) continue;
      i32 q = i32(lround(w[t] * 8192.0 / sum));
      out[t * kScalerPhases + p] = i16(q);
      total += q;
    }
    out[4 * kScalerPhases + p] = i16(8192 - total);
  }
}

void CISPRawProcDrvVuno::SetPictureSize(u32 phaseX, u32 phaseY, u32 inW32, u32 inH32, u32 outW32, u32 outH32,
                                        u32 gain32, bool force) {
  u16 inW = u16(inW32), inH = u16(inH32), outW = u16(outW32), outH = u16(outH32), gain = u16(gain32);
  regs.Wr(0xBC40, (phaseX & 0x3FFFu) << 16);
  regs.Wr(0xBC44, (phaseY & 0x3FFFu) << 16);
  bool same = inW == outW && inH == outH && phaseX == 0 && phaseY == 0;
  FSCLModeSet(same && !force ? kFSCLPassThrough : kFSCLScaling);
  regs.Wr(0xBC3C, (regs.Rd(0xBC3C) & ~0x1FFF1FFFu) | (outW & 0x1FFFu) | u32(outH & 0x1FFFu) << 16);

  u32 r2H = 0;
  u32 rH = FsclStep(inW, outW, &r2H), rV = FsclStep(inH, outH, nullptr);
  regs.Wr(0xBC48, rH);
  regs.Wr(0xBC4C, rV);

  u32 cls = GainClass(gain);
  i16 set[kScalerSetSize];
  ScalerCoeffSet(cls, RatioSet(rH), set);
  ScalerCoeffYHorzAccess(set, true);
  ScalerCoeffSet(cls, ChromaRatioSet(r2H), set);
  ScalerCoeffCHHorzAccess(set, true);
  ScalerCoeffSet(cls, RatioSet(rV), set);
  ScalerCoeffYVertAccess(set, true);
  ScalerCoeffCHVertAccess(set, true);
}

u32 CISPRawProcDrvVuno::FsclStep(u16 in, u16 out, u32* doubled) {
  u64 q = out == 0 ? 0 : (u64(in) << 17) / out;
  u64 r2 = q + (q & 1);
  if (doubled != nullptr) *doubled = r2 > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(r2);
  return u32(Min32(r2 >> 1, 0x40000));
}

u32 CISPRawProcDrvVuno::FsclLinesCovered(u32 inH, u32 outH) {
  u16 const out = u16(outH & 0x1FFFu);
  return u32((u64(out) * FsclStep(u16(inH), u16(outH), nullptr)) >> 16);
}

void CISPRawProcDrvVuno::FsclBlockInit() {
  regs.Wr(kFsclControl, (regs.Rd(kFsclControl) & ~(0x3FFu << 1)) | 0x18u);
  i8 hf[3][3] = {{64, -8, 0}, {-8, -8, 0}, {0, 0, 0}};
  FsclHFCoeffAccess(hf, true);
  u16 lum[kHFLut], ori[kOriLut];
  u8 mix[kHFLut];
  for (u32 i = 0; i < kHFLut; ++i) lum[i] = 512, mix[i] = 128;
  for (u32 i = 0; i < kOriLut; ++i) ori[i] = 512;
  FsclLumMemAccess(lum, 0, true);
  FsclOriMemAccess(ori, true);
  FsclTargetMixMemAccess(mix, 0, true);
  SetFsclCCGray(32768, 32768);
}

void CISPRawProcDrvVuno::FsclProcess(u32 sensorId, u16 tuneSel, u32 gainA, u32 gainB, u32, u32 tuneSel2, u32) {
  u32 g = ((u32(u16(gainA)) * u16(gainB)) >> 8) & 0xFFFFu;
  for (u32 i = 0; i < kDotLut; ++i) {
    u32 q = g == 0 ? 0 : ((32768u + 1024u * i) << 8) / g;
    fsclDotDetect[i] = u16(Min32((u64(q) + 128) >> 8, 0xFFFF));
  }
  CSensorTuningParam* t =
      CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByID(sensorId) : nullptr;
  sFSCLTuning const* s = t != nullptr ? t->FSCLSetting(tuneSel, u16(tuneSel2)) : nullptr;
  if (s == nullptr) return;  // no tuning: the kept values stand
  memcpy(fsclChromaSuppress, s->chromaSuppress, sizeof fsclChromaSuppress);
  memcpy(fsclHighFrequency, s->hfLut, sizeof fsclHighFrequency);
}

void CISPRawProcDrvVuno::FsclApply(bool) {
  FsclDotDetectLUTAccess(fsclDotDetect, true);
  FsclCSCoeffAccess(fsclChromaSuppress, true);
  FsclHFMemAccess(fsclHighFrequency, 3, true);
}

// ---- MBNR ----

void CISPRawProcDrvVuno::MBNRCSC1CoeffSet(i16 const c[9]) { Words16(regs, 0xBDD0, c, 9); }
void CISPRawProcDrvVuno::MBNRCSC2CoeffSet(i16 const c[9]) { Words16(regs, 0xBE0C, c, 9); }

void CISPRawProcDrvVuno::MBNRBypass(bool on) {
  regs.Field(kMBNRControl, 0, 1, on);
  regs.Field(kSBSControl, 4, 1, !on);
}

void CISPRawProcDrvVuno::MBNRSetup(u32 n, bool a, bool b) {
  regs.Wr(kMBNRControl, (regs.Rd(kMBNRControl) & ~0x3FFu) | (n & 7u) << 7 | u32(a) << 1 | u32(b) << 2 | 0x78u);
}

void CISPRawProcDrvVuno::MBNRNFCoeffSet(i8 const a[25], i8 const b[25]) {
  if (a == nullptr || b == nullptr) return;
  for (u32 i = 0; i < 25; ++i)
    regs.Wr(0xBE48 + 4 * i, u8(a[i]) | u32(u8(b[i])) << 16 | (a[i] != 0 || b[i] != 0 ? 0x80000000u : 0u));
}

void CISPRawProcDrvVuno::MBNRInvStdScaleSetup(u8 mode) {
  static u32 const A[5][24] = {
      {26390, 26390, 26390, 9471, 9471, 9471, 26358, 26358, 26358, 16851, 16851, 16851,
       8851,  8851,  8851,  9448, 9448, 9448, 8845,  8845,  8845,  8437,  8437,  8437},
      {79428, 79669, 79152, 58362, 64939, 57897, 78984, 79698, 79553, 69448, 71701, 69644,
       54979, 63340, 54984, 57576, 64968, 58547, 54595, 63353, 55286, 50462, 61314, 50795},
      {132752, 146110, 132761, 106097, 131310, 106151, 132551, 146069, 132882, 118377, 137796, 118682,
       103971, 129619, 104124, 105833, 131261, 106257, 103918, 129666, 104320, 101405, 127481, 101762},
      {185514, 211458, 186225, 161998, 196743, 162758, 185695, 211577, 186279, 172701, 203274, 173361,
       160798, 195212, 161416, 162318, 196868, 162817, 160969, 195383, 161483, 159232, 193253, 159628},
      {245297, 276959, 245299, 223967, 261528, 223104, 245671, 277361, 245882, 233962, 268963, 234022,
       223036, 260535, 222627, 224472, 262305, 223853, 223430, 260855, 222935, 221758, 258372, 220817}};
  static u32 const B[5][6] = {{121775, 121775, 121775, 87752, 87752, 87752},
                              {168533, 171602, 168818, 142360, 142859, 142560},
                              {218790, 237967, 219029, 194980, 209050, 195451},
                              {275925, 303393, 276407, 247431, 274429, 248096},
                              {338279, 369224, 338320, 308502, 340650, 308752}};
  u32 m = mode >= 1 && mode <= 4 ? mode : 0;
  for (u32 i = 0; i < 24; ++i) regs.Wr(0xBEB4 + 4 * i, A[m][i]);
  for (u32 i = 0; i < 6; ++i) regs.Wr(0xBF14 + 4 * i, B[m][i]);
}

void CISPRawProcDrvVuno::MBNRConfig(void const* meta, u32 strength32, u32 mode32) {
  sMetaData const* md = static_cast<sMetaData const*>(meta);
  u8 strength = u8(strength32), mode = u8(mode32);
  regs.Wr(0xBDC4, 0x1DF00);
  regs.Wr(0xBDC8, 0x18000);
  regs.Wr(0xBDCC, 0x18000);
  static u32 const kZero[9] = {0xBDF4, 0xBDF8, 0xBDFC, 0xBE00, 0xBE04, 0xBE08, 0xBE30, 0xBE34, 0xBE38};
  for (u32 o : kZero) regs.Wr(o, 0);
  static i16 const kCsc1[9] = {4098, 1, 5743, 4098, i16(64128 - 65536), i16(62612 - 65536), 4096, 7260, 1};
  MBNRCSC1CoeffSet(kCsc1);
  regs.Wr(0xBE3C, mode ? 0x60800u : 0x20800u);
  regs.Wr(0xBE40, mode ? 0x40E00u : 0u);
  MBNRInvStdScaleSetup(mode);
  regs.Wr(0xBE44, 0);

  if (md == nullptr) {
    LUMO_ERROR(10, "MBNR: no frame metadata; the noise table is left as it was\n");
  } else {
    u8 const* f = md->owners + kAlgoSetupFrameMetaOffset;
    u8 const* r = md->owners + kAlgoRawFrameMetaOffset;
    u32 sensorId = UnalignedLoad<u32>(f + offsetof(sAlgoSetupFrameMeta, tuningId));
    u16 sensorMode = UnalignedLoad<u16>(f + offsetof(sAlgoSetupFrameMeta, sensorMode));
    u16 second = UnalignedLoad<u16>(f + offsetof(sAlgoSetupFrameMeta, secondModeValue));
    u16 gainA = UnalignedLoad<u16>(f + offsetof(sAlgoSetupFrameMeta, sensorGainA));
    u16 gainB = UnalignedLoad<u16>(f + offsetof(sAlgoSetupFrameMeta, sensorGainB));
    u16 levelA = UnalignedLoad<u16>(r + offsetof(sAlgoRawFrameMeta, levelA));
    bool noiseMode = r[offsetof(sAlgoRawFrameMeta, noiseModeFlag)] != 0;
    bool capture = r[offsetof(sAlgoRawFrameMeta, captureFlagA)] != 0 || r[offsetof(sAlgoRawFrameMeta, captureFlagB)] != 0;
    u8 modeValue = r[offsetof(sAlgoRawFrameMeta, bracketType)];

    u32 std[kMBNRLevels];
    StdTable(sensorId, false, capture, noiseMode, sensorMode, gainA, gainB, second, levelA, rnfLevels, kMBNRLevels,
             std);
    std[0] = RaiseLevelZero(std[0], sensorId, modeValue);
    u32 inv[kMBNRInvStd];
    if (AlgoMisc::mpInstance == nullptr) {
      LUMO_ERROR(10, "MBNR: no coefficient calculations; the noise table is left as it was\n");
    } else {
      AlgoMisc::mpInstance->CalcMBNRinvStdMemValue(gainB, mbnrLevels16, std, kMBNRLevels, inv, strength);
      TableUpdate(cfg, kTableMBNRInvStd, inv, kMBNRInvStd, 0);
    }
  }

  if (cfg != nullptr) {
    u16 radial[kRadialGains];
    if (cfg->AccessTable(kTableRNFRadial, radial, kRadialGains, 0, 0, false) == 0)
      TableUpdate(cfg, kTableMBNRRadial, radial, kRadialGains, 0);
  }
}

// ---- CCF ----

void CISPRawProcDrvVuno::CCFBypass(bool on) { regs.Field(kCCFControl, 0, 1, on); }
void CISPRawProcDrvVuno::CCFRadiusScaleSet(u16 s) { regs.Field(kCCFControl, 4, 3, s & 7u); }
void CISPRawProcDrvVuno::CCFOptCenterSet(u16 x, u16 y) { OptCenter(regs, 0xB26C, x, y); }
int CISPRawProcDrvVuno::CCFRadialGainsSet(u16 const g[257]) { return Table16(cfg, kTableCCFRadial, g, kRadialGains); }
void CISPRawProcDrvVuno::CCFBinningModeSet(u8 h, u8 v) {
  regs.Wr(0xB260, u32(v ? 0x7F : 0x3F) << 16 | (h ? 0x7Fu : 0x3Fu));
}

int CISPRawProcDrvVuno::CCFInvStdMemAccess(u8 k, u32 t[33], bool write) {
  if (cfg == nullptr || t == nullptr) return -1;
  u32 instance = k < 3 ? k + 1u : 0u;
  return write ? TableUpdate(cfg, kTableCCFInvStd, t, kCCFLevels, instance)
               : cfg->AccessTable(kTableCCFInvStd, t, kCCFLevels, 0, instance, false);
}

void CISPRawProcDrvVuno::CCFCoeffGet(i16 out[9]) {
  if (out == nullptr) return;
  for (u32 i = 0; i < 9; ++i) out[i] = i16(u16(regs.Rd(0xB200 + 4 * i)));
}

int CISPRawProcDrvVuno::CCFBlockInit() {
  u16 C[kCCFCurve];
  for (u32 i = 0; i < kCCFCurve; ++i) C[i] = i <= 16 ? 512 : i <= 32 ? u16(512 - 32 * (i - 16)) : 0;
  regs.Wr(0xB230, 0x1FC00);
  regs.Wr(0xB234, 0x1FC00);
  regs.Wr(0xB238, 0x1FC00);
  Table16(cfg, kTableCCFCurveA, C, kCCFCurve);
  regs.Wr(0xB280, 3);
  int r = Table16(cfg, kTableCCFCurveB, C, kCCFCurve);
  regs.Wr(0xB28C, 3);
  return r;
}

void RawProcStages::CCFShapeCurve(u64* t) {
  if (t == nullptr) return;
  // From the first entry above the limit line on, the curve is scaled down
  // on a falling ramp and capped; a curve that never crosses (K = 33, or
  // one that stays at or under the line throughout) keeps its entries.
  u32 K = kCCFLevels;
  for (u32 j = 0; j < kCCFLevels; ++j)
    if (t[j] > u64(0xAB850000u) * (32 - j) / 32) {
      K = j + 1;
      break;
    }
  if (K < kCCFLevels)
    for (u32 j = K - 1; j < 32; ++j) {
      u32 s = j - K + 1;
      u64 f = (u64(33 - K - s) << 16) / (34 - K);
      u64 a = (t[j] * f) >> 16, cap = u64(33 - K - s) * 0x4000000u;
      t[j] = a < cap ? a : cap;
    }
  t[32] = (t[32] * 33) >> 15;
}

void CISPRawProcDrvVuno::CCFProcess(u32 sensorId, bool nmFlagA, u8 strength, u16 gainA, u16 gainB, u16 gainC,
                                    u16 nmParamD, u16 const*, u32 nmParamE, bool nmFlagC, bool nmFlagB, u16 nmParamA,
                                    i16 const coeff[9], bool identity, u16 scale) {
  u32 ab = u32(gainA) * gainB;
  u32 w = regs.Rd(kCCFControl);
  w = (w & ~0xEu) | 0xAu | ((ab & 0xF80000u) != 0 ? 4u : 0u);
  regs.Wr(kCCFControl, w);

  if (identity) {
    for (u32 i = 0; i < 9; ++i) regs.Wr(0xB200 + 4 * i, i % 4 == 0 ? scale : 0u);
  } else if (coeff == nullptr) {
    LUMO_ERROR(10, "CCF: no colour matrix; the block's stays\n");
  } else {
    for (u32 i = 0; i < 9; ++i) regs.Wr(0xB200 + 4 * i, u32((i32(coeff[i]) * i32(scale)) >> 12) & 0xFFFFu);
  }

  u32 std[kCCFLevels];
  StdTable(sensorId, nmFlagA, nmFlagB, nmFlagC, nmParamA, gainA, gainB, nmParamD, u16(nmParamE), ccfLevels,
           kCCFLevels, std);
  if (gainB > 256) {
    i64 e0 = i64((u64(std[0]) * std[0] + 32768) >> 16);
    for (u32 j = 0; j < kCCFLevels; ++j) {
      i64 ej = i64((u64(std[j]) * std[j] + 32768) >> 16);
      i64 v = e0 + (((ej - e0) * gainB) >> 8);
      double root = v > 0 ? sqrt(double(v) / 65536.0) : 0.0;
      std[j] = u32((u64(root * 65536.0) << 8) / gainB);
    }
  }

  u64 m = (u64(strength) * 512u * 82575u) >> 16;  // 64 bits: strength 128 is 1.0
  u64 t[kCCFLevels];
  for (u32 j = 0; j < kCCFLevels; ++j) t[j] = (m * std[j] * 3) >> 17;

  CCFShapeCurve(t);

  u32 table[kCCFLevels];
  for (u32 j = 0; j < kCCFLevels; ++j) table[j] = InverseDeviation(t[j]);
  for (u8 n = 0; n < 3; ++n) CCFInvStdMemAccess(n, table, true);
}
