/*
 * Derives, from this camera's white balance, the matching gains, colour temperature and colour
 * matrix for another camera, and can report this camera in the same form. A linear model maps the
 * gains, the mapped gains give a position in a log-chroma plane, and that position selects the
 * temperature and the matrix; sensor calibration is then applied at that temperature.
 * ProcessMatchSlaveAWB runs this chain into a slave's record, processSlaveCameraWB into own. The
 * model and colour configuration are shared state that the setters replace whole, after checking
 * them. For the flash the same model is run backwards on the LED calibration.
 */
#include "drivers/Algorithm/3A/CAWBAFEVodo/CAWBAFEVodo.h"

#include <math.h>
#include <string.h>

#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/Algorithm/3A/CAWBAFE/sCIspMetaDataSharedAWB.h"
#include "lumo/CLogger.h"

sSlaveCameraColorConfig const slaveCameraColorConfigDefault = {
    {4096, 0, 0, 930, 2759, 407, 0, 0, 4096, 0, 4096, 0, 2402, 915, -3318, 3318, -5720, 2402},
    117,
    66,
    16384,
    65536,
    100,
    {{1094, 640, 222, 90, 336, -94, -698, -491, 358},
     {-2048, -827, -151, 510, -501, 500, 1538, 1328, -350},
     {209, -111, -54, -146, 340, 189, -64, -229, -135},
     {952, 315, 53, -316, 223, -417, -635, -539, 364},
     {-64, 14, 7, 16, -98, -58, 48, 84, 51},
     {352, -84, -36, -247, 236, -232, -104, -152, 267}},
    {{5724, 4833, 2500}, {5322, 4833, 2762}, {4772, 4841, 3192}, {4247, 4846, 3721},
     {3786, 4846, 4327}, {3405, 4841, 4997}, {3090, 4838, 5724}, {2834, 4833, 6500}},
    {{2104, 5817}, {5412, 5817}, {5630, 2971}, {3780, 2482}, {2104, 3320},
     {2489, 5817}, {5412, 5817}, {5630, 2971}, {3780, 2482}, {2489, 3127},
     {2588, 5817}, {5412, 5817}, {5630, 2971}, {3780, 2482}, {2588, 3376},
     {2588, 5817}, {5412, 5817}, {5630, 2971}, {3780, 2482}, {2588, 3376},
     {2752, 5811}, {5002, 5811}, {5123, 2849}, {3780, 2482}, {2752, 3253},
     {3137, 4840}, {3307, 4840}, {3307, 4533}, {3222, 4533}, {3137, 4533}},
    0,
};

sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry const slaveCameraColorMatchingModelDefault = {
    {7761, 56417, -317, 21081, -2348, 53785}, 2, {{74049, 65536, 65536}, {74561, 65536, 65536}, {0, 0, 0}, {0, 0, 0}}};

namespace {
// Gives own a usable matrix and gains even when processSlaveCameraWB returns early; the matrix
// rows sum to 4096, 1.0, within one unit.
sSlaveCameraAWBParam const kOwnDefault = {16384, 16384, 4000, {7611, 4096, 9183}, {7611, 4096, 9183},
                                          {6876, -2423, -357, -1144, 6600, -1361, 189, -3088, 6996},
                                          0, 0, 15.5f, 15.5f, 0};
// The test is negated so that NaN also ends at 2048, which is 0.5 in 4.12.
u32 Clamp16(float v) { return !(v >= 2048) ? 2048 : v > 65535 ? 65535 : u32(v); }
// A 4.12 gain times a 2.14 factor, back in 4.12. A product of 2^30 or more would not fit 16 bits
// after the shift and saturates.
u32 Calibrated(u32 g, u16 c) {
  u64 p = u64(g) * c;
  return (p >> 30) ? 65535 : u32(p >> 14);
}
void RecordToHost(sSlaveCameraAWBParam const& e, sCIspMetaDataSharedAWBMatch* h) {
  h->calR = e.calR, h->calB = e.calB;
  h->cct = e.cct;
  for (u32 i = 0; i < 3; ++i) h->gains[i] = e.gains[i], h->calGains[i] = e.calGains[i];
  for (u32 i = 0; i < 9; ++i) h->ccm[i] = e.ccm[i];
}
// 0.8 to 1.2 in 2.14: a calibration further than 20 % from neutral is not used.
bool InWindow(u32 v) {
  v &= 0xFFFF;
  return v >= 13108 && v <= 19660;
}
}  // namespace

CAWBAFEVodo::CAWBAFEVodo(char const* name, CObject* parent, u32 ch) : CAWBAFE(name, parent), channel(ch) {
  if (!Ready()) return;  // short of memory: its maker deletes it
  CAWBAFE::MinimalReset();
  CAWBAFEVodo::InitialReset(true);
}

CAWBAFEVodo::~CAWBAFEVodo() = default;

void CAWBAFEVodo::MinimalReset() {
  CAWBAFE::MinimalReset();
  flickerStatus = 0, flickerAssistMode = 0, daylightWeight = 0;
}

// The order matters: processSlaveCameraWB at the end reads the gains, the model, ownColor and
// ownCal, so these have to be in place first.
void CAWBAFEVodo::InitialReset(bool tileHistogram) {
  MinimalReset();
  CAWBAFE::InitialReset(tileHistogram);
  memcpy(&ownColor, &slaveCameraColorConfigDefault, sizeof ownColor);
  memcpy(&model, &slaveCameraColorMatchingModelDefault, sizeof model);
  own = kOwnDefault;
  ownCal = {16384, 16384, 16384, 16384};
  u32 g[3] = {gainR, gainG, gainB};
  processSlaveCameraWB(1000, g);
}

int CAWBAFEVodo::SetSlaveCameraColorMatchingModel(sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry const* m) {
  if (m->count < 0 || m->count > 4) return -1;
  memcpy(&model, m, sizeof model);
  return 0;
}

int CAWBAFEVodo::SetSlaveCameraColorConfig(sSlaveCameraColorConfig const* c) {
  sSlaveCameraColorConfig v;
  memcpy(&v, c, sizeof v);
  // These values are divisors in GetBinIndicesWithConfig: the three weights by their sum, the
  // scales each on its own. A refused configuration leaves the old one in force.
  if (i16(v.csc[3] + v.csc[4] + v.csc[5]) == 0 || v.scaleX == 0 || v.scaleY == 0) {
    CLogger::Error("ERR: ", "CAWBAFEVodo.cpp", __LINE__, "CAWBAFEVodo: colour configuration refused");
    return -1;
  }
  memcpy(&ownColor, &v, sizeof v);
  return 0;
}

// Gains come in as 4.12 and the model is 16.16, so the sums are 16.16 and the last shift by 4
// returns to 4.12. With the default model and a scale of 65536, R = B = 4096 gives sR = 7761 +
// 56417 - 317 = 63861 and r = 3991.
void CAWBAFEVodo::calculateSlaveCameraWBGain(u32 const* g, float* out, u32 module) const {
  // A module that matches no entry uses entry 0; if several match in the low 20 bits, the last one
  // wins.
  u32 k = 0;
  i32 n = model.count < 0 ? 0 : model.count > 4 ? 4 : model.count;
  for (i32 i = 0; i < n; ++i)
    if ((u32(model.entry[i].module) & 0xFFFFF) == (module & 0xFFFFF)) k = u32(i);
  i64 R = g[0], B = g[2];
  i64 sR = model.m[0] + ((R * model.m[1] + 2048) >> 12) + ((B * model.m[2] + 2048) >> 12);
  i64 sB = model.m[3] + ((R * model.m[4] + 2048) >> 12) + ((B * model.m[5] + 2048) >> 12);
  i64 r = (i64(double(model.entry[k].scaleR) / 65536.0 * double(i32(sR))) + 8) >> 4;
  i64 b = (i64(double(model.entry[k].scaleB) / 65536.0 * double(i32(sB))) + 8) >> 4;
  auto clamp = [](i64 v) { return float(v < 2048 ? 2048 : v > 65535 ? 65535 : v); };
  out[0] = clamp(r), out[1] = clamp(g[1]), out[2] = clamp(b);
}

bool CAWBAFEVodo::GetBinIndicesWithConfig(float* x, float* y, float const* gains, u32 mode,
                                          sSlaveCameraColorConfig const& c) const {
  // The mode says how far the input is already processed: 0 gains, 1 linear RGB, 2 RGB with luma
  // in g, 3 logarithms, 4 finished u and v. Each later mode skips one more step.
  if (mode > 4) return false;
  float r = gains[0], g = gains[1], b = gains[2];
  float const w3 = c.csc[3], w4 = c.csc[4], w5 = c.csc[5];
  float u = 0, v = 0;
  if (mode == 0) {
    if (!(r > 0) || !(g > 0) || !(b > 0) || !isfinite(r) || !isfinite(g) || !isfinite(b)) {
      if (dbgLevel >= 10)
        CLogger::Error("ERR: ", "CAWBAFEVodo.cpp", __LINE__, "Input WBGain = %.2f %.2f %.2f", double(r), double(g),
                       double(b));
      return false;
    }
    // Inverts the gains into the colour they would neutralise, with its largest channel at 200:
    // gains 2, 1, 1 become 100, 200, 200.
    float m = (r < g ? r : g);
    m = (m < b ? m : b) * 200;
    r = m / r, g = m / g, b = m / b;
  }
  if (mode <= 1) {
    g = (r * w3 + g * w4 + b * w5) / (w3 + w4 + w5);
    g = g < 255 ? g : 255;
  }
  if (mode <= 2) {
    if (!(r > 0) || !(g > 0) || !(b > 0)) return false;
    r = 32 * log2f(r), g = 32 * log2f(g), b = 32 * log2f(b);
  }
  if (mode <= 3) {
    float dr = r - g, db = b - g;
    // A rotation of the two log differences; the default 2402 and 3318 have a length of about
    // 4096, so it does not stretch them.
    u = (dr * c.csc[12] - db * c.csc[15]) / 4096, v = (db * c.csc[12] + dr * c.csc[15]) / 4096;
  } else {
    u = g, v = b;
  }
  float f = histCfg.thresholds[0] > 256 ? 256.0f : 1.0f;
  float sx = float(c.scaleX), sy = float(c.scaleY);
  // The last term below always comes to 16 bins whatever the scale: sx = 16384, x0 = 100 and u = 0
  // give 25 - 16 = 9.
  if (!(sx > 0) || !(sy > 0)) return false;
  *x = sx / 65536 * (u * f + c.x0 - 1048576 / sx);
  *y = sy / 65536 * (v * f + c.y0 - 1048576 / sy);
  return true;
}

void CAWBAFEVodo::GetNewCSensorCalGains(u16* r, u16* b, u32 cct, sCSensorCalGain const& g) {
  // The clamp keeps both unsigned weights from wrapping; 3900 K lies halfway and gives the plain
  // average.
  u32 c = cct < 2800 ? 2800 : cct > 5000 ? 5000 : cct;
  *r = u16(((5000 - c) * g.r2800 + (c - 2800) * g.r5000) / 2200);
  *b = u16(((5000 - c) * g.b2800 + (c - 2800) * g.b5000) / 2200);
}

// Fills P->calGain in two stages. The reciprocals of the bias values come first, or 1.0 for a pair
// with either value out of the window, which also keeps 0 out of the division. Where ideal and
// absolute ratios are all present, they then replace a pair. The early returns keep the first
// stage's result.
void CAWBAFEVodo::setSlaveCameraCSensorCalGain(SensorConfigAWBParams* P) const {
  u16* out[4] = {&P->calGain.r2800, &P->calGain.b2800, &P->calGain.r5000, &P->calGain.b5000};
  for (u32 pair = 0; pair < 2; ++pair) {
    u16 r = P->bias[2 * pair], b = P->bias[2 * pair + 1];
    bool ok = InWindow(r) && InWindow(b);
    *out[2 * pair] = ok ? u16(0x10000000u / r) : 16384;
    *out[2 * pair + 1] = ok ? u16(0x10000000u / b) : 16384;
  }
  if (channel > 3) return;
  u16 const* ideal = idealChannel[channel];
  if (!(ideal[0] && ideal[1] && ideal[2] && ideal[3])) return;
  u32 module = P->fileVersion[0] & 0xFFFFF;
  float A[3], B[3];
  u32 ga[3] = {(1u << 26) / ideal[0], 4096, (1u << 26) / ideal[1]};
  u32 gb[3] = {(1u << 26) / ideal[2], 4096, (1u << 26) / ideal[3]};
  calculateSlaveCameraWBGain(ga, A, module);
  calculateSlaveCameraWBGain(gb, B, module);
  u16 const* ab = P->absolute;
  if (!(ab[0] && ab[1] && ab[2] && ab[3])) return;
  auto div = [](u32 num, float den) -> u32 { return den >= 1 ? u32(num / u32(den)) : 0; };
  // The module's own gain over the mapped ideal gain, in 2.14: 8192 against 8000 gives 16777. Red
  // and blue are replaced together or not at all, so a pair never mixes two sources.
  u32 g1 = div(((1u << 26) / ab[0]) << 14, A[0]), g2 = div(((1u << 26) / ab[1]) << 14, A[2]);
  if (InWindow(g1) && InWindow(g2)) *out[0] = u16(g1), *out[1] = u16(g2);
  g1 = div(((1u << 26) / ab[2]) << 14, B[0]), g2 = div(((1u << 26) / ab[3]) << 14, B[2]);
  if (InWindow(g1) && InWindow(g2)) *out[2] = u16(g1), *out[3] = u16(g2);
}

void CAWBAFEVodo::setSlaveCameraCSensorCalGain(u8 c) {
  if (c > 3) return;
  // The calibration comes from the other channel: 1 for channel 0, otherwise 0. It is rescaled by
  // the model only if all eight ideal ratios are set, and copied as it is if not.
  u32 const o = c == 0 ? 1 : 0;
  u16 const* ic = idealChannel[c];
  u16 const* io = idealChannel[o];
  u16 const* bias = calChannel[o];
  if (ic[0] && ic[1] && ic[2] && ic[3] && io[0] && io[1] && io[2] && io[3]) {
    float A[3], B[3];
    u32 ga[3] = {(1u << 26) / ic[0], 4096, (1u << 26) / ic[1]};
    u32 gb[3] = {(1u << 26) / ic[2], 4096, (1u << 26) / ic[3]};
    calculateSlaveCameraWBGain(ga, A, OwnModule());
    calculateSlaveCameraWBGain(gb, B, OwnModule());
    // The mapped gains are at least 2048, so the divisions are safe.
    auto gain = [](u16 b, u16 i, float m) { return u16(((u64(b) << 12) / i << 14) / u64(m)); };
    ownCal.r2800 = gain(bias[0], io[0], A[0]), ownCal.b2800 = gain(bias[1], io[1], A[2]);
    ownCal.r5000 = gain(bias[2], io[2], B[0]), ownCal.b5000 = gain(bias[3], io[3], B[2]);
  } else {
    ownCal = {bias[0], bias[1], bias[2], bias[3]};
  }
}

void CAWBAFEVodo::processSlaveCameraWB(u16 luxIn, u32 const* gains) {
  u16 l = ComputeAmbientLuxLevel(luxIn);
  float s[3];
  calculateSlaveCameraWBGain(gains, s, OwnModule());
  float x, y;
  // On failure own and the last position keep their earlier values.
  if (!GetBinIndicesWithConfig(&x, &y, s, 0, ownColor)) return;
  lastX = x, lastY = y;
  own.x = x, own.y = y;
  float dw = float(daylightWeight) / 256;
  // Copies the float's bits, not a converted number: a weight of 128 stores the pattern of 0.5f.
  memcpy(&own.zero, &dw, 4);
  for (u32 i = 0; i < 3; ++i) own.gains[i] = Clamp16(s[i] + 0.5f);
  // The temperature has to come before the calibration gains, which are interpolated at it, and
  // those before calGains.
  own.cct = CCTFromTable(x, ownColor.x2cct, 8);
  GetNewCSensorCalGains(&own.calR, &own.calB, own.cct, ownCal);
  own.calGains[0] = Calibrated(own.gains[0], own.calR), own.calGains[1] = own.gains[1];
  own.calGains[2] = Calibrated(own.gains[2], own.calB);
  int m[3][3];
  if (InterpCCMfromBases(x, y, l, m, ccmStrength, ownColor.terms))
    for (u32 i = 0; i < 9; ++i) own.ccm[i] = m[i / 3][i % 3];
}

void CAWBAFEVodo::ProcessMatchSlaveAWB(u8 slave, SensorConfigAWBParams* P, sSlaveCameraAWBParam* E,
                                       sCIspMetaDataSharedAWB* H) {
  // Cleared first and set only after the matrix is done, so every early return leaves the entry
  // marked invalid even if some fields are already new.
  E->valid = 0;
  setSlaveCameraCSensorCalGain(P);
  u32 g[3] = {gainR, gainG, gainB};
  float s[3], x, y;
  calculateSlaveCameraWBGain(g, s, P->fileVersion[0] & 0xFFFFF);
  if (!GetBinIndicesWithConfig(&x, &y, s, 0, P->color)) return;
  for (u32 i = 0; i < 3; ++i) E->gains[i] = Clamp16(s[i] + 0.5f);
  E->x = x, E->y = y, E->zero = 0;
  E->cct = CCTFromTable(x, P->color.x2cct, 8);
  GetNewCSensorCalGains(&E->calR, &E->calB, E->cct, P->calGain);
  E->calGains[0] = Calibrated(E->gains[0], E->calR), E->calGains[1] = E->gains[1];
  E->calGains[2] = Calibrated(E->gains[2], E->calB);
  int m[3][3];
  if (!InterpCCMfromBases(x, y, ip.lux, m, ccmStrength, P->color.terms)) return;
  RGBColorSpaceConversion(eAWBColorspace(colorSpace), m);
  for (u32 i = 0; i < 9; ++i) E->ccm[i] = m[i / 3][i % 3];
  E->valid = 1;
  // The slave's entry stays valid without a host record or with its three places taken; only the
  // host copy is skipped.
  if (!H || H->matchCount >= 3) return;
  u32 j = H->matchCount;
  H->matchChannel[j] = slave;
  RecordToHost(*E, &H->match[j]);
  H->matchCount = u8(j + 1);
}

void CAWBAFEVodo::GetMetaData(sAWBMetaData* out, sCIspMetaDataSharedAWB* H) {
  CAWBAFE::GetMetaData(out, H);
  if (!H) return;
  // A camera listed as a slave camera also reports itself in the matched form.
  if (channel <= 1 && (CSystemConfigurator::slaveCameraChMask >> channel & 1)) {
    setSlaveCameraCSensorCalGain(u8(channel));
    u32 g[3] = {gainR, gainG, gainB};
    processSlaveCameraWB(u16(H->lux), g);
    int m[3][3];
    for (u32 i = 0; i < 9; ++i) m[i / 3][i % 3] = own.ccm[i];
    // The low-light blend works on the matrix before the colour-space conversion; RecordToHost has
    // to come after both.
    if (ccmDesat < 1) BlendWbgCCMforLowLight(ccmDesat, m);
    RGBColorSpaceConversion(eAWBColorspace(colorSpace), m);
    for (u32 i = 0; i < 9; ++i) own.ccm[i] = m[i / 3][i % 3];
    RecordToHost(own, &H->own);
  }
  if (flickerAWB) {
    float dw = float(daylightWeight) / 256;
    H->daylightWeight = u32(dw * 65536);
  }
}

// Solves the model for its input: subtract the offsets from the gains 1 / rg and 1 / bg, then
// apply the inverse 2x2 matrix. With the default model, ratios of 1 and 1 become about 0.97 and
// 1.15. Results are gathered in mapped and written only when both LEDs succeed, so c is unchanged
// on false.
bool CAWBAFEVodo::MapLEDCalibrationThroughModel(sPerModuleLEDCalibData* c) const {
  float const k = 1 / 65536.0f;
  float const m0 = model.m[0] * k, m1 = model.m[1] * k, m2 = model.m[2] * k;
  float const m3 = model.m[3] * k, m4 = model.m[4] * k, m5 = model.m[5] * k;
  float const det = m1 * m5 - m2 * m4;
  // A singular model or a ratio of 0 leaves no usable calibration.
  if (!(det != 0) || !isfinite(det)) return false;
  float const d = 1 / det;
  float* ratios[2][2] = {{&c->led1RG, &c->led1BG}, {&c->led2RG, &c->led2BG}};
  float mapped[2][2];
  for (u32 led = 0; led < 2; ++led) {
    float rg = *ratios[led][0], bg = *ratios[led][1];
    if (!(rg > 0) || !(bg > 0)) return false;
    float p = 1 / rg - m0, q = 1 / bg - m3;
    float gr = d * (m5 * p - m2 * q), gb = d * (m1 * q - m4 * p);
    if (!(gr > 0) || !(gb > 0)) return false;
    mapped[led][0] = 1 / gr, mapped[led][1] = 1 / gb;
    if (!isfinite(mapped[led][0]) || !isfinite(mapped[led][1])) return false;
  }
  for (u32 led = 0; led < 2; ++led) *ratios[led][0] = mapped[led][0], *ratios[led][1] = mapped[led][1];
  return true;
}

void CAWBAFEVodo::ProjectFlashWP(float a, float b, eFlashLEDType type, sPerModuleLEDCalibData const* cal) {
  if (!cal || !cal->valid || channel != 1) {
    CAWBAFE::ProjectFlashWP(a, b, type, cal);
    return;
  }
  // The frame's record stays as the flash driver wrote it: the mapping works
  // on a copy.
  sPerModuleLEDCalibData c = *cal;
  if (!MapLEDCalibrationThroughModel(&c)) {
    CLogger::Error("ERR: ", "CAWBAFEVodo.cpp", __LINE__, "CAWBAFEVodo: LED calibration not mapped, flash uncalibrated");
    // Passes null rather than the unmapped ratios, which do not fit the model's input side.
    CAWBAFE::ProjectFlashWP(a, b, type, nullptr);
    return;
  }
  CAWBAFE::ProjectFlashWP(a, b, type, &c);
}
