/*
 * Adjusts the default tuning per sensor model: the overrides switch on the identifier given at
 * construction, then on the use-case number and in places on the platform ID. A model or use case
 * that is not listed gets the base class's answer or the same neutral value. Most answers are
 * computed afresh on each call. Two leave something behind: IspConfigurationParamGet rewrites a
 * member and returns its address, and GetAfStatsConfig returns static tables that model objects
 * share.
 */
#include "bases/CSensorTuningParamModels.h"

#include <initializer_list>
#include <string.h>

#include "common/controller/target/CIspPlatform.h"

namespace {
bool In(u32 v, std::initializer_list<u32> set) {
  for (u32 x : set)
    if (x == v) return true;
  return false;
}
u32 Platform() { return CIspPlatformIDGet(); }
}  // namespace

CSensorTuningParamModel::CSensorTuningParamModel(char const* name, CObject* parent, u32 id)
    : CSensorTuningParam(name, parent) {
  // Has to follow the base constructor, which sets identifier to 0. Until this line has run, an
  // override would take the path of an unlisted model.
  identifier = id;
}

// Unlisted models and use cases keep 4096, the base's cap, and the result is 0 on every path.
// Model 0x303 gives 20480 in use case 1 but 4096 in use case 2.
int CSensorTuningParamModel::MaxGainCap(u16 c, u16* out) {
  u16 v = 4096;
  switch (identifier) {
    case 0x229:
    case 0x9762: v = 8192; break;
    case 0x314:
    case 0x354:
    case 0x414:
    case 0x514: v = 24576; break;
    case 0xD56: v = 256; break;
    case 0x303:
    case 0x343: v = In(c, {0, 1, 7}) ? 20480 : 4096; break;
    case 0x313: v = In(c, {0, 1, 7}) ? 16384 : 4096; break;
    case 0x353:
    case 0x356: v = In(c, {0, 1}) ? 16384 : 4096; break;
    case 0x403: v = In(c, {0, 1}) ? 20480 : 4096; break;
    case 0x405: v = In(c, {0, 1, 2, 3, 8}) ? 20480 : 4096; break;
    case 0x505: v = In(c, {0, 1, 2, 4, 5, 7}) ? 20480 : 4096; break;
  }
  if (out != nullptr) *out = v;
  return 0;
}

int CSensorTuningParamModel::ExposureLimit(u16 c, u16* low, u16* high) {
  if (!In(identifier, {0x303, 0x313, 0x343, 0x353, 0x356, 0x403, 0x405, 0x505}))
    return CSensorTuningParam::ExposureLimit(c, low, high);
  if (low != nullptr) *low = 256;
  if (high != nullptr) *high = 1024;
  return 0;
}

u32 CSensorTuningParamModel::NoiseModelScaleFactorGet(bool flag, bool b, u16 key) const {
  if (In(identifier, {0x229, 0x9762, 0xD56})) return CSensorTuningParam::NoiseModelScaleFactorGet(flag, b, key);
  return 256;
}

// 362 is 256 times the square root of two, rounded. Model 0x229 uses it for type 3 alone, the
// longer list of models for types 1, 3 and 4.
u16 CSensorTuningParamModel::EVMinusGet(u32 type) {
  if (identifier == 0x229) return type == 3 ? 362 : 256;
  if (In(identifier, {0x303, 0x313, 0x314, 0x343, 0x353, 0x354, 0x356, 0x403, 0x405, 0x414, 0x505, 0x514}))
    return In(type, {1, 3, 4}) ? 362 : 256;
  return 256;
}

int CSensorTuningParamModel::EnableSBS(u16 c) {
  switch (identifier) {
    case 0x229:
    case 0x314:
    case 0x343:
    case 0x353:
    case 0x354:
    case 0x356:
    case 0x403:
    case 0x405:
    case 0x505: return 1;
    case 0x303:
    case 0x313: return In(c, {2, 3, 6});
    case 0x414: return c != 2;
    case 0x514: return !In(c, {3, 7});
    default: return 0;
  }
}

// The result is more than a switch: the base's PipelineShiftsGet uses it as the horizontal shift,
// so a 1 here also halves the width that it reports.
int CSensorTuningParamModel::EnableFHS(u16 c) {
  switch (identifier) {
    case 0x343:
    case 0x353:
    case 0x356: return In(c, {4, 5});
    case 0x403: return c == 5;
    default: return 0;
  }
}

void CSensorTuningParamModel::DynamicBLCSettingGet(u16 c, bool* out) {
  bool v = false;
  switch (identifier) {
    case 0x303:
    case 0x313: v = In(c, {0, 1, 2, 4, 5, 6}); break;
    case 0x343: v = In(c, {0, 1, 2, 6, 7, 8}) || (In(c, {4, 5}) && Platform() == 174); break;
    case 0x353: v = In(c, {0, 1, 2, 6, 7, 8, 9}); break;
    case 0x356: v = In(c, {0, 1, 2, 5, 6, 7, 8, 9}); break;
    case 0x403: v = In(c, {0, 1, 2, 5, 6}); break;
    case 0x405: v = In(c, {0, 1, 2, 3, 4, 8}); break;
    case 0x505: v = In(c, {0, 1, 2, 4, 5, 6, 7}); break;
    case 0x514: v = true; break;
  }
  if (out != nullptr) *out = v;
}

// Some models react to a flag of any non-zero value, others to its bit 0 alone. With flag 2 and
// use case 0, 0x343 answers 1 and 0x353 answers 0. Models 0x314 and 0x354 ignore the flag and can
// set only the first output.
void CSensorTuningParamModel::StatDecimationGet(u16 c, u8* first, u8* second, u32 flag) {
  u8 a = 0, b = 0;
  switch (identifier) {
    case 0x303:
    case 0x313: a = b = (c > 7 || flag || (c >= 3 && c <= 6)) ? 1 : 0; break;
    case 0x343: a = b = (c > 5 || flag || c == 3) ? 1 : 0; break;
    case 0x353:
    case 0x356: a = b = ((flag & 1) || In(c, {3, 8})) ? 1 : 0; break;
    case 0x403: a = b = (c >= 4 || flag) ? 1 : 0; break;
    case 0x405: a = b = ((flag & 1) || In(c, {6, 7})) ? 1 : 0; break;
    case 0x505: a = b = ((flag & 1) || In(c, {3, 6})) ? 1 : 0; break;
    case 0x314:
    case 0x354: a = c == 4 ? 1 : 0; break;
    default: break;
  }
  if (first != nullptr) *first = a;
  if (second != nullptr) *second = b;
}

sIspConfigurationParam const* CSensorTuningParamModel::IspConfigurationParamGet(u16 c) {
  // The three words are worked out in locals and then stored in ispConfig, whose address is
  // returned. A second call for another use case changes what an earlier pointer shows, so a
  // caller has to use or copy the record before asking again.
  u32 a = ispConfig.word[0], b = ispConfig.word[1], t = ispConfig.word[2];
  auto set = [&](u32 x, u32 y, u32 z) { a = x, b = y, t = z; };
  switch (identifier) {
    // This board's camera: its capture runs in DMA, and a DMA frame reaches
    // the statistics only through processing control (flow type 3); with
    // flow type 1 exposure and white balance would never see a frame.
    case 0x229: set(0, 0, 3); break;
    case 0x303:
    case 0x313: {
      u32 f = In(c, {0, 1, 2, 7}) ? 1 : 0;
      set(f, f, In(c, {2, 3, 6}) ? 3 : 1);
      break;
    }
    case 0x314:
    case 0x354:
      if (c <= 3)
        set(1, 1, 1);
      else if (c == 4)
        set(0, 0, 1);
      else
        set(0, 0, 3);
      break;
    case 0x343: {
      // Use case 4 gives 1, 1, 1; use case 3 gives 0, 0, 3; use case 8 is in neither list and
      // gives 0, 0, 1.
      u32 f = In(c, {0, 1, 2, 4, 5}) ? 1 : 0;
      set(f, f, (In(c, {3, 6, 7}) || c > 8) ? 3 : 1);
      break;
    }
    case 0x353:
    case 0x356: {
      u32 f = In(c, {3, 8}) ? 0 : 1;
      set(f, f, c == 3 ? 3 : 1);
      break;
    }
    case 0x403:
      if (c < 4)
        set(1, 1, 1);
      else
        set(0, 0, 3);
      break;
    case 0x405:
      if (In(c, {6, 7}))
        set(0, 0, 3);
      else
        set(1, 1, 1);
      break;
    case 0x414:
      if (c == 3)
        set(1, 1, 1);
      else
        set(0, 0, 3);
      break;
    case 0x505:
      if (In(c, {3, 6}))
        set(0, 0, 3);
      else
        set(1, 1, 1);
      break;
    case 0x514: {
      u32 f = In(c, {3, 7}) ? 0 : 1;
      set(f, f, 1);
      break;
    }
    default: return &ispConfig;
  }
  ispConfig.word[0] = a;
  ispConfig.word[1] = b;
  ispConfig.word[2] = t;
  return &ispConfig;
}

int CSensorTuningParamModel::AFFrameSkippingOverrideSupported(u16 c) {
  return In(identifier, {0x303, 0x313, 0x343, 0x353, 0x356, 0x403, 0x405, 0x505}) && c == 1;
}

int CSensorTuningParamModel::UseAlgoCtrlDecimation(u16 c) {
  if (In(identifier, {0x303, 0x313, 0x343, 0x353, 0x356, 0x505})) return c == 3;
  if (identifier == 0x403) return c == 4;
  if (identifier == 0x405) return c == 6;
  return 0;
}

int CSensorTuningParamModel::EnableStaticCLUT() {
  u32 p = Platform();
  if (In(identifier, {0x303, 0x314, 0x343, 0x354, 0x403, 0x405, 0x414, 0x505}))
    return In(p, {144, 145, 149, 150, 156, 157});
  if (In(identifier, {0x313, 0x353, 0x356})) return In(p, {144, 145});
  return 0;
}

void CSensorTuningParamModel::SensorCropUseCaseGet(u16 c, bool* out) {
  if (identifier == 0x514) {
    if (out != nullptr) *out = true;
    return;
  }
  CSensorTuningParam::SensorCropUseCaseGet(c, out);
}

// Gates the three MSEstimator getters together, so they agree on which models are supported. Their
// result says so: 0 leaves the output unwritten, and 1 is returned even for a null output.
bool CSensorTuningParamModel::Estimator() const { return In(identifier, {0x303, 0x313, 0x343, 0x353, 0x356, 0x403}); }

// The default offset is -4.8 where these models run on platform 162 (IMX403 on
// 162 and 164), else -4.2.
static bool OffsetLow(u32 id) {
  u32 p = Platform();
  if (In(id, {0x343, 0x353, 0x356})) return p == 162;
  if (id == 0x403) return In(p, {162, 164});
  return false;
}

int CSensorTuningParamModel::MSEstimatorDefaultSlopeGet(float* out) {
  if (!Estimator()) return 0;
  if (out != nullptr) *out = 2.72f;
  return 1;
}

int CSensorTuningParamModel::MSEstimatorDefaultOffsetGet(float* out) {
  if (!Estimator()) return 0;
  if (out != nullptr) *out = OffsetLow(identifier) ? -4.8f : -4.2f;
  return 1;
}

int CSensorTuningParamModel::MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* out) {
  if (!Estimator()) return 0;
  if (out == nullptr) return 1;
  static float const f[19] = {6.25e-6f, 8.1e-5f, 1.5e-6f, 1e-7f, 0.012f, 2e-5f, 0.0001f, 1.6e-5f, 0.02f, 0.0025f,
                              3.95f,    4.08f,   6.51f,   6.75f, 2.72f,  -4.2f, 0.0f,    0.0f,    9.0f};
  out->a = 1;
  out->b = 1;
  memcpy(out->f, f, sizeof f);
  // The fields a and b come before f in the record, so f[12] is its fifteenth 32-bit value and
  // f[13] its sixteenth.
  if (OffsetLow(identifier)) {
    out->f[12] = 5.95f;  // the fifteenth and sixteenth values of the record
    out->f[13] = 6.15f;
  }
  out->c = 3;
  out->g[0] = 0.0001f;
  out->g[1] = 2.0f;
  return 1;
}

void CSensorTuningParamModel::SNFKnobAdjust(sSensorTuningFrameMeta const* m, bool force, u8* knob) {
  if (!In(identifier, {0x313, 0x353, 0x356}) || m == nullptr || knob == nullptr) return;
  // Model 0x313 does not look at secondMode, the other two do. When clear holds, the gains decide
  // the knob; otherwise the mode does.
  bool clear = !m->splitMode && (identifier == 0x313 || !m->secondMode);
  if (clear) {
    if (!m->adjust && !force) return;
    // Three 8.8 gains multiply to 24 fraction bits, and the shift by 16 brings the product back to
    // 8.8. The sum of their widths is 48 bits, hence u64, and a product too large for 16 bits
    // after the shift is held at 65535.
    u64 product = u64(m->gain[0]) * m->gain[1] * m->gain[2];
    u32 g = product >= 0xFFFF0000ull ? 65535 : u32(product >> 16);
    // The knob is 140 up to a gain of 32 (8192), 180 from 64 (16384) and linear between. Gains of
    // 4, 4 and 3 make 48, or 12288, and the knob becomes (140 x 4096 + 180 x 4096) / 8192 = 160.
    if (g <= 8192)
      *knob = 140;
    else if (g >= 16384)
      *knob = 180;
    else
      *knob = u8((140 * (16384 - g) + 180 * (g - 8192)) / 8192);
    return;
  }
  // In these modes the knob goes to 128, the value of the base's SNFDefaultKnobGet; in other modes
  // it keeps what the caller passed in.
  if (In(m->mode, {2, 3, 7, 8})) *knob = 128;
}

void CSensorTuningParamModel::CropOptionGet(u16 c, bool* first, bool* second, u16* oc, u16* od, u16* oe, u16* of) {
  // Runs first so that the outputs are already zero or false when no entry matches and the method
  // returns early.
  CSensorTuningParam::CropOptionGet(c, first, second, oc, od, oe, of);
  struct Opt {
    u8 a, b;
    u16 c, d, e, f;
  };
  Opt o{};
  bool any = true;
  u32 p = Platform();
  switch (identifier) {
    case 0x303:
      if (c == 1)
        o = {1, 1, 0, 16, 0, 8};
      else if (In(c, {2, 3}))
        o = {0, 1, 0, 0, 0, 8};
      else
        any = false;
      break;
    case 0x313:
      if (In(c, {1, 2}))
        o = {0, 1, 0, 0, 0, 8};
      else if (c == 3)
        o = {0, 1, 0, 0, 16, 8};
      else
        any = false;
      break;
    case 0x343:
      if (In(c, {0, 1}) || (c == 6 && p == 174))
        o = {1, 1, 0, 16, 0, 8};
      else if (c == 2)
        o = {0, 1, 0, 0, 0, 8};
      else if (c == 3)
        o = {0, 1, 0, 0, 8, 8};
      else
        any = false;
      break;
    case 0x353:
    case 0x356:
      if (In(c, {1, 2}))
        o = {0, 1, 0, 0, 0, 8};
      else if (c == 3)
        o = {0, 1, 0, 0, 8, 8};
      else if (In(c, {7, 9}))
        o = {0, 1, 0, 0, 16, 0};
      else
        any = false;
      break;
    case 0x403:
      // Has to be tested first: on platform 196 it takes use cases 0, 1 and 3 away from the
      // branches below, while 2 and 4 still get their values.
      if (p == 196 && In(c, {0, 1, 3}))
        any = false;
      else if (In(c, {0, 2, 3}))
        o = {1, 1, 0, 16, 8, 8};
      else if (c == 1)
        o = {1, 1, 0, 16, 16, 0};
      else if (c == 4)
        o = {0, 1, 0, 0, 8, 8};
      else
        any = false;
      break;
    case 0x405:
      if (c <= 5)
        o = {1, 1, 0, 16, 0, 8};
      else if (c == 6)
        o = {0, 1, 0, 0, 8, 8};
      else
        any = false;
      break;
    case 0x505:
      if (In(c, {0, 1, 2, 4, 5, 7}))
        o = {1, 1, 0, 16, 0, 8};
      else if (In(c, {3, 6}))
        o = {0, 1, 0, 0, 8, 8};
      else
        any = false;
      break;
    case 0x514:
      if (In(c, {3, 7}))
        o = {0, 1, 0, 0, 8, 8};
      else if (In(c, {4, 5, 6}))
        o = {1, 1, 0, 8, 16, 0};
      else
        o = {1, 1, 0, 8, 8, 8};
      break;
    default: any = false;
  }
  if (!any) return;
  if (first != nullptr) *first = o.a;
  if (second != nullptr) *second = o.b;
  if (oc != nullptr) *oc = o.c;
  if (od != nullptr) *od = o.d;
  if (oe != nullptr) *oe = o.e;
  if (of != nullptr) *of = o.f;
}

bool CSensorTuningParamModel::Fusion(u16 c) const {
  return (identifier == 0x303 && c == 1) || (identifier == 0x343 && (c == 0 || c == 1));
}

void CSensorTuningParamModel::SensorCropLimitGet(u16 c, u16 W, u16 H, u16 zoom, u16* x, u16* y) {
  // For the fusion use cases the outputs are the offsets that centre a crop window in the W x H
  // frame. Zoom is fixed point with 1024 as 1.0; below 1.5 the offsets stay 0.
  if (!Fusion(c)) return CSensorTuningParam::SensorCropLimitGet(c, W, H, zoom, x, y);
  float z = float(zoom) / 1024.0f;
  s32 ox = 0, oy = 0;
  if (z >= 1.5f && z < 2.0f) {
    // The window follows the zoom but stays at least 2486 wide and 2082 high. For 4032 x 3024 at
    // zoom 1792 (1.75), the width 2304 is raised to 2486 and the height is 2082, so the offsets
    // are 773 and 471.
    s32 w = s32(float(W) / z);
    if (w < 2486) w = 2486;
    ox = (s32(W) - w) / 2;
    s32 k = s32((1.0f - 1.0f / z) * 1512.0f);
    s32 h = k > 521 ? 2082 : 2603 - k;
    oy = (s32(H) - h) / 2;
  } else if (z >= 2.0f) {
    ox = (s32(W) - s32(float(W) / z * 1.3f)) / 2;
    oy = (s32(H) - s32(float(H) / z * 1.5f)) / 2;
  }
  if (x != nullptr) *x = u16(ox);
  if (y != nullptr) *y = u16(oy);
}

void CSensorTuningParamModel::FusionPaddingRequirementGet(u16 c, u16 W, u16 H, u16 zoom, u16* oa, u16* ob) {
  // Zoom and H are divisors further down, so a zero in either takes the base's answer of 0 and 0.
  if (!Fusion(c) || zoom == 0 || H == 0) return CSensorTuningParam::FusionPaddingRequirementGet(c, W, H, zoom, oa, ob);
  float z = float(zoom) / 1024.0f;
  s32 a, b;
  if (z < 1.5f) {
    // Adds a fixed margin, then enlarges one side to restore the frame's shape, so that neither
    // margin shrinks before the clamp to the frame. For 4000 x 3000 at zoom 1280 (1.25), 3670 x
    // 2970 is too narrow for 4:3 and a becomes 3960.
    a = s32(float(W) / z) + 470;
    b = s32(float(H) / z) + 570;
    float r = float(W) / float(H);
    if (float(a) / float(b) < r)
      a = s32(r * float(b));
    else if (float(a) / float(b) > r)
      b = s32(float(a) / r);
    if (a > W) a = W;
    if (b > H) b = H;
  } else if (z < 2.0f) {
    a = s32(float(W) / z);
    if (a < 2486) a = 2486;
    // From zoom 1.5 on, the sizes come from the same formulas as the window in SensorCropLimitGet,
    // so a change to one has to be made in both.
    s32 k = s32((1.0f - 1.0f / z) * 1512.0f);
    b = k > 521 ? 2082 : 2603 - k;
  } else {
    a = s32(float(W) / z * 1.3f);
    b = s32(float(H) / z * 1.5f);
  }
  if (identifier == 0x343 && Platform() == 162) {
    a = s32(float(a) * 1.1f);
    b = s32(float(b) * 1.1f);
    if (a > W) a = W;
    if (b > H) b = H;
  }
  if (oa != nullptr) *oa = u16(a);
  if (ob != nullptr) *ob = u16(b);
}

// The models with their own focus-statistics configuration keep their own
// copy; IMX353 and IMX356 choose one of four by platform.
i16* CSensorTuningParamModel::GetAfStatsConfig() {
  static i16 tables[6][kAfStatsWords];
  static bool filled;
  if (!filled) {
    // The qualified name matters: a plain call would enter this override again while filled is
    // still false and never end. The six copies take the base table as it is at this moment; later
    // writes to either side do not reach the other.
    i16 const* base = CSensorTuningParam::GetAfStatsConfig();
    for (auto& t : tables) memcpy(t, base, sizeof t);
    filled = true;
  }
  switch (identifier) {
    case 0x229: return tables[0];
    case 0x343: return tables[1];
    case 0x403:
    case 0x405:
    case 0x505: return tables[2];
    case 0x353:
    case 0x356: {
      u32 p = Platform();
      if (In(p, {162, 164})) return tables[3];  // af_stats_config_IMX353_MT
      if (In(p, {172, 173})) return tables[4];  // af_stats_config_IMX356A_AB
      if (In(p, {194, 195})) return tables[5];  // af_stats_config_IMX353_MT_PF
      // This table is also the one of 0x403, 0x405 and 0x505, so coefficients written through
      // SetAfStatsConfigBayer2YCoeff for one of these models show up for the others.
      return tables[2];                         // af_stats_config_IMX353_NV_TN
    }
    default: return CSensorTuningParam::GetAfStatsConfig();
  }
}
