// The radial noise filter's per-frame computation: the four 3 x 3 kernels
// (one per position of the 2 x 2 colour cell), the four inverse-noise
// tables and the register parameters, from the sensor noise model, the
// frame's gains and the white-balance gains; and their write into the
// shadow configuration.
#include <math.h>
#include <string.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/IspRegMap.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcStagesVuno.h"
#include "bases/CSensorTuningParam.h"
#include "common/Unaligned.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"
#include "service/CNoiseModel.h"

using namespace RawProcStages;

u16 const RawProcStages::rnfLevels[kRNFLevels] = {0,   32,  64,  96,  128, 160, 192, 224, 256, 288,
                                                  320, 352, 384, 416, 448, 480, 512, 768, 1023};

// frexpf yields a half in [0.5, 1), so doubling it and lowering the exponent by one gives
// 1.fraction, whose leading 1 is dropped. For v = 3, f is 21845.33 = 1.3333 x 2^14, which packs to
// 0x000E5555. The lower clamp matters once v passes 2^48.
u32 RawProcStages::InverseDeviation(u64 v) {
  if (v == 0) return kZeroDeviationEntry;
  float f = 65536.0f / float(v);
  int ex = 0;
  float half = frexpf(f, &ex);  // f = half x 2^ex, half in [0.5, 1)
  float mantissa = half * 2.0f;
  i32 e = ex - 1;
  if (e < -32) e = -32;
  if (e > 31) e = 31;
  u32 frac = u32((mantissa - 1.0f) * 65536.0f) & 0xFFFFu;
  return frac | (u32(e) & 0x3Fu) << 16;
}

u32 RawProcStages::RaiseLevelZero(u32 std0, u32 sensorId, u32 mode) {
  double v = std0;
  // The sensor step rounds to an integer before the 1.15 step: 100 becomes 113, then 130, against
  // 115 without it. The limits are tested before the casts because converting a double beyond the
  // u32 range is undefined.
  if (sensorId == 852 && mode == 2) v = double(u32(v * 1.125 + 0.5 < 4294967295.0 ? v * 1.125 + 0.5 : 4294967295.0));
  v = v * 1.15 + 0.5;
  return v < 4294967295.0 ? u32(v) : 0xFFFFFFFFu;
}

int RawProcStages::TableAccess(CIspHWRegConfigVuno* cfg, u32 table, u32* data, u32 count, u32 component, bool write) {
  return cfg == nullptr || data == nullptr ? -1 : cfg->AccessTable(table, data, count, 0, component, write);
}
int RawProcStages::TableAccess(CIspHWRegConfigVuno* cfg, u32 table, u16* data, u32 count, u32 component, bool write) {
  return cfg == nullptr || data == nullptr ? -1 : cfg->AccessTable(table, data, count, 0, component, write);
}

namespace {
template <typename T>
int Update(CIspHWRegConfigVuno* cfg, u32 table, T const* data, u32 count, u32 component) {
  if (cfg == nullptr || data == nullptr || table >= kIspTableCount || count > kRadialGains) return -1;
  u32 n = gIspTables[table].components;
  bool same = true;
  T buf[kRadialGains];
  // Component 0 of a table with several instances compares instances 1 to n, since each may hold
  // different values; another component compares just itself, and a single-component table is read
  // as component 0.
  for (u32 c = n == 1 ? 0 : component == 0 ? 1 : component; same && c <= (component == 0 ? n : component); ++c) {
    if (cfg->AccessTable(table, buf, count, 0, c, false) != 0) {
      // A failed read counts as a difference, so the write is still tried and its result is
      // returned.
      same = false;
      break;
    }
    same = memcmp(buf, data, count * sizeof(T)) == 0;
    if (n == 1) break;
  }
  if (same) return 0;
  // buf holds what was read back, so it is refilled; it also gives AccessTable a writable pointer
  // while data stays const.
  memcpy(buf, data, count * sizeof(T));
  return cfg->AccessTable(table, buf, count, 0, component, true);
}
}  // namespace

int RawProcStages::TableUpdate(CIspHWRegConfigVuno* cfg, u32 table, u32 const* data, u32 count, u32 component) {
  return Update(cfg, table, data, count, component);
}
int RawProcStages::TableUpdate(CIspHWRegConfigVuno* cfg, u32 table, u16 const* data, u32 count, u32 component) {
  return Update(cfg, table, data, count, component);
}
int RawProcStages::TableUpdate(CIspHWRegConfigVuno* cfg, u32 table, u8 const* data, u32 count, u32 component) {
  return Update(cfg, table, data, count, component);
}

namespace {

constexpr u32 kThresholdDivisor = 2662;
constexpr u16 kFixedA[3] = {25, 51, 104};
constexpr u16 kFixedB[14] = {374, 419, 264, 264, 342, 306, 342, 216, 216, 342, 306, 342, 216, 216};
constexpr u32 kQ0[14] = {14947, 16718, 10584, 10584, 13651, 12226, 13651, 8640, 8640, 13651, 12226, 13651, 8640, 8640};
constexpr u32 kQ1[14] = {16442, 18390, 10584, 11642, 15016, 14059, 17269,
                         10930, 9936,  17269, 15465, 15699, 10930, 10930};

// The piecewise-linear value over the gain index g (256 < g < 4096) on the
// breakpoints 256, 1024, 2048, 4096.
u32 GainInterp(u32 g, u32 const V[4]) {
  static u32 const B[4] = {256, 1024, 2048, 4096};
  // On kCV, g = 1536 has up and lo at 512, giving (1597 x 512 + 2130 x 512) / 1024 = 1863. Outside
  // 256 to 4096 an unsigned difference would wrap, so callers handle the ends themselves.
  u32 i = g <= 1024 ? 0 : g <= 2048 ? 1 : 2;
  u32 up = B[i + 1] - g, lo = g - B[i];
  u32 den = lo + up;
  return den == 0 ? 0 : (V[i] * up + V[i + 1] * lo) / den;
}

// A scale of 4096 (1.0) gives 6302 after the division and 49 after the shift. Scales from 21296 up
// saturate, so the result fits the u8 threshold.
u32 Threshold(u32 scale) {
  u64 t = ((u64(scale) << 12) / kThresholdDivisor) >> 7;
  return t > 255 ? 255 : u32(t);
}

// Beyond the last breakpoint the final segment is flat, so the curve holds 1.8 or 0.75. On the
// alternate curve x = 13 gives 1 - 0.25 x 11 / 22 = 0.875.
float GainCurve(float x, bool alt) {
  static float const nx[3] = {1.0f, 64.0f, 96.0f}, ny[3] = {1.25f, 1.8f, 1.8f};
  static float const ax[4] = {1.0f, 2.0f, 24.0f, 96.0f}, ay[4] = {1.0f, 1.0f, 0.75f, 0.75f};
  float const* px = alt ? ax : nx;
  float const* py = alt ? ay : ny;
  int n = alt ? 4 : 3;
  int s = n - 2;  // the last segment when no upper point reaches x
  for (int i = 0; i + 1 < n; ++i)
    if (px[i + 1] >= x) {
      s = i;
      break;
    }
  return py[s] + (py[s + 1] - py[s]) * (x - px[s]) / (px[s + 1] - px[s]);
}

}  // namespace

// The results stay in rnfKernels, rnfInverseNoise and rnfParams until RNFApply writes them out.
// Strength 0 selects pass-through kernels and tables, but the register parameters are still
// computed, with colour scales of 1.0.
void CISPRawProcDrvVuno::RNFProcess(u32 sensorId, bool nmFlagA, u8 strength, u32 gainIndex32, u32 gainA32,
                                    u32 gainB32, u32 gainC, u32 nmParamD32, u32, u16 const wbGains[3], u32,
                                    u32 nmParamE, bool nmFlagC, bool nmFlagB, u16 nmParamA, bool, bool altCurve,
                                    u8 mode, bool, bool) {
  u16 gainIndex = u16(gainIndex32), gainA = u16(gainA32), gainB = u16(gainB32), nmParamD = u16(nmParamD32);
  // With 256 as 1.0 in each factor, 256^3 >> 16 is 256 again, so G keeps 8 fractional bits.
  u32 G = u32((u64(gainA) * gainB * gainC) >> 16);
  u32 sG = 4096, sR = 4096, sB = 4096;
  sRNFSTSFields sts;
  // Clears the reserved byte too, which is not assigned below but is copied into rnfParams with
  // the rest.
  memset(&sts, 0, sizeof sts);

  if (strength == 0) {
    for (u32 k = 0; k < kKernels; ++k) {
      for (u32 j = 0; j < kTaps; ++j) rnfKernels[k][j] = 0;
      rnfKernels[k][4] = 16384;
      for (u32 j = 0; j < kRNFLevels; ++j) rnfInverseNoise[k][j] = kPassThroughEntry;
    }
  } else {
    u32 k = 0x10000;
    CSensorTuningParam* tuning =
        CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByID(sensorId) : nullptr;
    if (tuning != nullptr) {
      void const* settings = tuning->RNFSettings();
      if (settings != nullptr) {
        // sigma is Q16 and k its square in Q16: 0x8000 (0.5) gives 0x4000 (0.25).
        u64 sigma = UnalignedLoad<u32>(settings);
        k = u32((sigma * sigma) >> 16);
      }
    }

    if (wbGains == nullptr || wbGains[1] == 0) {
      LUMO_ERROR(10, "RNF: no green white-balance gain; colour scales stay 1.0\n");
    } else {
      float g = float(wbGains[1]);
      // Q12 square root of the gain's ratio to green: 512 against 256 gives 5792. Green is the
      // divisor, hence the zero test above.
      sR = u32(sqrtf(float(wbGains[0]) / g) * 4096.0f);
      sB = u32(sqrtf(float(wbGains[2]) / g) * 4096.0f);
    }

    // One Gaussian kernel for all four sets; the centre takes the rounding so
    // that every kernel sums to 16384.
    u32 qe = k == 0 ? 0 : u32(0x80000000ull / k);
    u64 qc = k == 0 ? 0 : 0x100000000ull / k;
    i32 we = i32(expf(-(float(qe) / 65536.0f)) * 16384.0f);
    i32 wc = i32(expf(-(float(qc) / 65536.0f)) * 16384.0f);
    // For k = 65536, we = 9937 and wc = 6027 make S = 80240, so ce = 2029, cc = 1230 and the
    // centre is 16384 - 8116 - 4920 = 3348.
    i32 S = 16384 + 4 * we + 4 * wc;
    i32 ce = S == 0 ? 0 : (we << 14) / S;
    i32 cc = S == 0 ? 0 : (wc << 14) / S;
    i32 const kernel[kTaps] = {cc, ce, cc, ce, 16384 - 4 * ce - 4 * cc, ce, cc, ce, cc};
    for (u32 s = 0; s < kKernels; ++s) memcpy(rnfKernels[s], kernel, sizeof kernel);

    // Starts at zero so that, without a noise model, every table entry becomes
    // kZeroDeviationEntry.
    u32 std[kRNFLevels] = {};
    if (CNoiseModel::instance != nullptr)
      CNoiseModel::instance->GetStdTableByID(sensorId, false, nmFlagA, nmFlagB, nmFlagC, false, nmParamA, gainA,
                                             gainB, nmParamD, u16(nmParamE), rnfLevels, kRNFLevels, std, true);
    else
      LUMO_ERROR(10, "RNF: no noise model\n");
    std[0] = RaiseLevelZero(std[0], sensorId, mode);

    float y = GainCurve(float(G) / 256.0f, altCurve);
    // Strength 128 is 1.0; the product passes 32 bits from strength 55 up,
    // so it is formed in 64.
    u64 m = (u64(strength) * 512u * u64(u32(y * 85196.0f))) >> 16;
    u32 const scale[kKernels] = {sG, sR, sB, sG};
    for (u32 s = 0; s < kKernels; ++s)
      for (u32 j = 0; j < kRNFLevels; ++j) {
        // Removes the Q12 colour scale, then applies the Q16 factor m with rounding. At strength
        // 128 and y = 1.25, m is 106495, so a deviation of 100 at scale 4096 gives v = 162.
        u64 T = (u64(scale[s]) * std[j]) >> 12;
        u64 v = (T * m + 32768) >> 16;
        rnfInverseNoise[s][j] = InverseDeviation(v);
      }
  }

  // Register parameters.
  u32 tG = Threshold(sG), tR = Threshold(sR), tB = Threshold(sB);
  u8 const t[8] = {u8(tG), u8(tR), u8(tB), u8(tG), u8(tG), u8(tR), u8(tB), u8(tG)};
  memcpy(sts.threshold, t, sizeof t);
  memcpy(sts.fixedA, kFixedA, sizeof kFixedA);
  memcpy(sts.fixedB, kFixedB, sizeof kFixedB);

  u32 g = gainIndex;
  static u32 const kLevelV[4] = {9216, 9216, 9216, 10240};
  // Q10 level. The upper line starts at 10240 for g = 4096, exactly where the interpolation ends,
  // and reaches 16384 (level 16) at g = 16384.
  u32 h = g <= 256 ? 9216 : g < 4096 ? GainInterp(g, kLevelV) : ((g * 1024 - 0x200000) >> 11) + 9216;
  sts.level = u8((h >> 10) > 255 ? 255 : h >> 10);
  sts.level2 = 1;

  // a and b are blend weights that sum to 256. G = 1024 gives a = 32 and b = 224; from G = 6400
  // (gain 25) a stays at 256.
  u32 a = ((G - 256u) >> 11) < 3 ? (G - 256u) / 24 : 256;
  u32 b = 256 - a;
  for (u32 i = 0; i < 14; ++i) {
    // The blend runs in Q12 from 1.0 to about 0.8: the first entry falls from 256 at a = 0 to 205
    // at a = 256.
    sts.curveA[i] = u16((kQ1[i] * ((b * 4096 + a * 3277) >> 8)) >> 18);
    sts.curveB[i] = u16((kQ0[i] * 3) >> 7);
    sts.curveC[i] = kQ0[i] * 5 >= (1u << 19) ? 0x1FFF : u16((kQ0[i] * 5) >> 6);
    sts.fieldA[i] = 7;
    sts.fieldB[i] = 3;
    sts.fieldC[i] = 2;
    sts.mixA[i] = u8((a * 819) >> 14);
    sts.mixB[i] = u8((b * 4301 + a * 4096) >> 14);
    sts.mixC[i] = 64;
  }
  static u32 const kCV[4] = {1393, 1597, 2130, 2130};
  // The end values equal the table's ends shifted by 4 (1393 gives 87, 2130 gives 133), so c does
  // not jump at either limit.
  u32 c = g <= 256 ? 87 : g < 4096 ? GainInterp(g, kCV) >> 4 : 133;
  u16 const sa[7] = {384, 717, u16(c), 1408, 384, 256, 384};
  memcpy(sts.scalarsA, sa, sizeof sa);
  sts.mode = 2;
  u16 const sb[4] = {26, 256, u16((b * 4096 + a * 2662) >> 12), u16((a * 246 + b * 369) >> 12)};
  memcpy(sts.scalarsB, sb, sizeof sb);
  static_assert(sizeof rnfParams == sizeof sts);
  memcpy(&rnfParams, &sts, sizeof sts);
}

void CISPRawProcDrvVuno::RNFApply(bool, u8) {
  // The tables go through TableUpdate rather than the table setters, so
  // that a frame with the same tables takes no table buffers.
  for (u8 k = 0; k < kKernels; ++k) {
    RNFCoefficientsSet(k, rnfKernels[k]);
    // Instances count from 1 because component 0 addresses all of them.
    TableUpdate(cfg, kTableRNFInverseNoise, rnfInverseNoise[k], kRNFLevels, k + 1u);
  }
  TableUpdate(cfg, kTableRNFRadial, radialGains, kRadialGains, 0);
  TableUpdate(cfg, kTableCCFRadial, radialGains, kRadialGains, 0);
  TableUpdate(cfg, kTableDemosaicRadial, radialGains, kRadialGains, 0);

  sRNFSTSFields sts;
  memcpy(&sts, &rnfParams, sizeof sts);

  u32 tG = sts.threshold[0], tR = sts.threshold[1], tB = sts.threshold[2];
  regs.Wr(0xA104, tG | tG << 16);
  regs.Wr(0xA108, tR | tR << 16);
  regs.Wr(0xA10C, tB | tB << 16);
  regs.Wr(0xA110, tG | tG << 16);
  regs.Wr(0xA22C, (sts.fixedA[0] & 0x1FFu) | (sts.fixedA[1] & 0x1FFu) << 10 | (sts.fixedA[2] & 0x1FFu) << 20);
  for (u32 i = 0; i < 14; ++i) regs.Wr(0xA114 + 4 * i, sts.fixedB[i] & 0x1FFFu);
  // The level field holds 4 bits: a larger level (gain index 16384 and up)
  // saturates rather than wrapping to the weakest setting.
  u32 level = sts.level > 15 ? 15 : sts.level;
  regs.Wr(0xA234, level | (sts.level2 & 0xFu) << 8);
  for (u32 i = 0; i < 14; ++i) {
    // The 14-word banks adjoin: 0xA14C + 56 is 0xA184, and so on up to 0xA22C. A fifteenth entry
    // would overwrite the next bank.
    regs.Wr(0xA14C + 4 * i, (sts.curveA[i] & 0x1FFFu) | u32(sts.fieldA[i] & 7) << 13);
    regs.Wr(0xA184 + 4 * i, (sts.curveB[i] & 0x1FFFu) | u32(sts.fieldB[i] & 7) << 13);
    regs.Wr(0xA1BC + 4 * i, (sts.curveC[i] & 0x1FFFu) | u32(sts.fieldC[i] & 7) << 13);
    regs.Wr(0xA1F4 + 4 * i, (sts.mixA[i] & 0x7Fu) | u32(sts.mixB[i]) << 10 | u32(sts.mixC[i]) << 20);
  }
  u16 const* sa = sts.scalarsA;
  regs.Wr(0xA238, (sa[1] & 0x3FFu) | (sa[2] & 0x3FFu) << 10 | u32(sa[0]) << 20);
  // These fields are unmasked and rely on the constants from RNFProcess: 1408 stays below bit 12
  // and 384 << 12 below bit 22.
  regs.Wr(0xA23C, sa[3] | u32(sa[4]) << 12 | u32(sa[5]) << 22);
  regs.Wr(0xA244, sa[6] | u32(sts.mode) << 13);
  regs.Wr(0xA240, sts.scalarsB[0] | u32(sts.scalarsB[1]) << 10);
  regs.Wr(0xA230, (sts.scalarsB[3] & 0x3FFu) | (sts.scalarsB[2] & 0x3FFu) << 16);
}
