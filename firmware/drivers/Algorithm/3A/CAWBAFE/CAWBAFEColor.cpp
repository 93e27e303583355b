// White-balance core: colour temperature of a white point and back, the
// colour-correction matrix, its low-light desaturation and colour-space
// conversion, and the display colour of a colour temperature.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "lumo/CLogger.h"

namespace {

char const kSource[] = "CAWBAFEColor.cpp";

// Each row of this matrix and of the Rec2020 one sums to 1 up to rounding, so equal R, G and B
// stay equal after the conversion and neutral colours stay neutral.
float const sRGB_to_P3D65_Transform[9] = {0.822462f,  0.177538f,  0.0f,      0.0331942f, 0.9668058f,
                                          0.0f,       0.01708263f, 0.07239744f, 0.91052f};
float const sRGB_to_Rec2020_Transform[9] = {0.6274039f,  0.329283f,   0.04331307f, 0.06909729f, 0.9195404f,
                                            0.01136232f, 0.01639144f, 0.08801331f, 0.8955953f};
float const XYZ_to_sRGB_Transform[9] = {3.24097f, -1.537383f, -0.498611f, -0.969244f, 1.875968f,
                                        0.041555f, 0.05563f,  -0.203977f, 1.056972f};

// Mired, CIE x, y of daylight.
float const _CCT2xyDaylightTable[14][3] = {
    {100, 0.278789f, 0.291904f}, {150, 0.310159f, 0.32647f},  {175, 0.327615f, 0.343158f},
    {200, 0.345756f, 0.358571f}, {225, 0.364151f, 0.37219f},  {250, 0.382367f, 0.383683f},
    {275, 0.399973f, 0.392905f}, {300, 0.416536f, 0.399887f}, {325, 0.431624f, 0.404818f},
    {350, 0.444806f, 0.408011f}, {375, 0.455651f, 0.409858f}, {400, 0.463727f, 0.410775f},
    {450, 0.469847f, 0.41121f},  {500, 0.459714f, 0.410368f},
};

// Mired, CIE x, y of the Planckian locus.
float const _CCT2xyTable[31][3] = {
    {0, 0.23987f, 0.23404f},   {10, 0.24258f, 0.23802f},  {20, 0.2456f, 0.2424f},    {30, 0.2489f, 0.24714f},
    {40, 0.25251f, 0.25222f},  {50, 0.25645f, 0.25763f},  {60, 0.2607f, 0.26333f},   {70, 0.26526f, 0.2693f},
    {80, 0.27011f, 0.27547f},  {90, 0.27524f, 0.28182f},  {100, 0.28063f, 0.28828f}, {125, 0.29518f, 0.30477f},
    {150, 0.31101f, 0.32116f}, {175, 0.32775f, 0.3369f},  {200, 0.3451f, 0.35162f},  {225, 0.36276f, 0.36496f},
    {250, 0.38045f, 0.37676f}, {275, 0.39792f, 0.3869f},  {300, 0.41502f, 0.39535f}, {325, 0.43156f, 0.40216f},
    {350, 0.44746f, 0.40742f}, {375, 0.46262f, 0.41121f}, {400, 0.47701f, 0.41368f}, {425, 0.49059f, 0.41498f},
    {450, 0.50338f, 0.41525f}, {475, 0.51541f, 0.41465f}, {500, 0.52669f, 0.41331f}, {525, 0.53723f, 0.41131f},
    {550, 0.54712f, 0.40882f}, {575, 0.5564f, 0.40593f},  {600, 0.56508f, 0.40271f},
};

float const sRGB_to_XYZ_Transform[9] = {0.41238f, 0.357573f, 0.180452f, 0.21262f, 0.715139f,
                                        0.07215f, 0.019343f, 0.119212f, 0.950507f};
float const kD65White[3] = {0.95047f, 1.0f, 1.08883f};
float const kBradford[9] = {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f, 1.0296f};
float const kBradfordInverse[9] = {0.98699f, -0.14705f, 0.15996f, 0.43231f, 0.51836f,
                                   0.04929f, -0.00853f, 0.04004f, 0.96849f};

// The product is built in a local array, so out may be the same array as a or b.
// GetAdaptationMatrix and GetRawRGBtoXYZCCM both multiply in place and depend on this.
void Mul3(float const* a, float const* b, float* out) {
  float r[9];
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  memcpy(out, r, sizeof r);
}

// Rounded half away from zero, positive values limited to 16383.
int RoundCoefficient(float v) {
  float r = v >= 0 ? floorf(v + 0.5f) : -floorf(-v + 0.5f);
  if (r > 16383) r = 16383;
  // This is the lowest int, so the cast below stays defined for large negative values. The upper
  // limit of 16383 is just under 4.0 in matrices where 4096 stands for 1.
  if (r < -2147483648.0f) r = -2147483648.0f;
  return int(r);
}

}  // namespace

// Rows must run from the highest x to the lowest, with x stored times 256. An x beyond either end
// takes that end row's temperature, and a row count outside 2 to 8 gives 4000.
u32 CAWBAFE::CCTFromTable(float x, sAWBXToCCTEntry const* x2cct, u32 n) {
  if (n < 2 || n > 8) return 4000;
  i32 X = i32(x * 256 + 0.5f);
  if (X >= x2cct[0].x) return x2cct[0].cct;
  if (X <= x2cct[n - 1].x) return x2cct[n - 1].cct;
  u32 j = 1;
  while (j < n - 1 && x2cct[j].x > X) ++j;
  float dx = float(x2cct[j].x) - float(x2cct[j - 1].x);
  float t = dx != 0 ? (float(X) - float(x2cct[j - 1].x)) / dx : 0;
  // A temperature of 0 has no mired value, so the reciprocals below are skipped and row j's
  // temperature is returned as it stands, even if it is 0.
  if (!x2cct[j - 1].cct || !x2cct[j].cct) return x2cct[j].cct;
  // Interpolation is linear in mired, not in kelvin: halfway between 2500 K and 5000 K the mireds
  // 400 and 200 give 300, which is 3333 K rather than 3750 K.
  float m0 = 1e6f / x2cct[j - 1].cct, m1 = 1e6f / x2cct[j].cct;
  float mired = m0 + (m1 - m0) * t;
  return u32(1e6f / mired + 0.5f);
}

namespace {
// Inverse of CCTFromTable on the same rows, which must therefore also rise in temperature. The
// first test catches a cct of 0 before the reciprocal, and values outside the table take the end
// row.
float CCTToRow(sAWBXToCCTEntry const* rows, u32 n, u32 cct, bool wantY) {
  auto val = [&](u32 i) { return float(wantY ? rows[i].y : rows[i].x); };
  if (cct <= rows[0].cct) return val(0) / 256;
  if (cct >= rows[n - 1].cct) return val(n - 1) / 256;
  u32 k = 1;
  while (k < n - 1 && k < 7 && rows[k].cct < cct) ++k;
  float m = 1e6f / float(cct), m0 = 1e6f / rows[k - 1].cct, m1 = 1e6f / rows[k].cct;
  float t = m1 != m0 ? (m - m0) / (m1 - m0) : 0;
  return (val(k - 1) + (val(k) - val(k - 1)) * t) / 256;
}
}  // namespace

float CAWBAFE::GetColorRatioXFromCCT(u32 t) const { return CCTToRow(x2cct, x2cctCount, t, false); }
float CAWBAFE::GetColorRatioYFromCCT(u32 t) const { return CCTToRow(x2cct, x2cctCount, t, true); }

// Each coefficient is a quadratic in x/16 and y/16 plus a lux term weighted by s. On failure out
// is left untouched, because the result is collected in m and copied only after all three rows
// succeed.
bool CAWBAFE::InterpCCMfromBases(float x, float y, u16 luxNow, int (*out)[3], sTuningCurvePoint const& curve,
                                 i16 const (*T)[9]) const {
  u32 n = curve.n < 2 ? 2 : curve.n > 8 ? 8 : curve.n;
  float l = luxNow;
  if (l < float(curve.x[0])) l = float(curve.x[0]);
  if (l > float(curve.x[n - 1])) l = float(curve.x[n - 1]);
  float s = TuningWeight(curve, l);
  float v[3][3];
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) {
      // The terms in T are stored column by column while the matrix is used row by row, so row 0,
      // column 2 reads entry 6.
      u32 k = 3 * c + r;
      v[r][c] = T[0][k] + T[1][k] * x / 16 + T[2][k] * y / 16 + T[3][k] * x * x / 256 + T[4][k] * y * y / 256 +
                s * T[5][k];
    }
  int m[3][3];
  for (u32 r = 0; r < 3; ++r) {
    float sum = v[r][0] + v[r][1] + v[r][2];
    // A row that sums to 0 has no unity-gain form: keep the last matrix.
    if (!(fabsf(sum) > 1e-6f) || !isfinite(sum)) {
      CLogger::Error("ERR: ", kSource, __LINE__, "CAWBAFE::InterpCCMfromBases: row %u sums to 0 at (%d, %d)/256",
                     unsigned(r), int(x * 256), int(y * 256));
      return false;
    }
    // Dividing by the row sum makes the row add up to 4096 before rounding, so neutral input keeps
    // its level. A row of 2, -0.5, -0.5 becomes 8192, -2048, -2048.
    for (u32 c = 0; c < 3; ++c) m[r][c] = RoundCoefficient(v[r][c] * 4096 / sum);
  }
  memcpy(out, m, sizeof m);
  return true;
}

// Blends the matrix with the identity, where 4096 is 1: d = 1 keeps it and d = 0 removes the
// correction. A row summing to 4096 keeps that sum apart from truncation; at d = 0.5, {6000,
// -1500, -404} becomes {5048, -750, -202}.
void CAWBAFE::BlendWbgCCMforLowLight(float d, int (*m)[3]) {
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c)
      m[r][c] = r == c ? int((1 - d) * 4096 + d * float(m[r][c])) : int(d * float(m[r][c]));
}

void CAWBAFE::RGBColorSpaceConversion(eAWBColorspace cs, int (*m)[3]) {
  float const* M = cs == kAWBColorspaceP3 ? sRGB_to_P3D65_Transform
                   : cs == kAWBColorspaceRec2020 ? sRGB_to_Rec2020_Transform
                                                 : nullptr;
  if (!M) return;
  // The result needs its own array because each column of m is read again for every output row.
  // Other colour spaces have returned by now with m unchanged.
  int out[3][3];
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) {
      float s = 0;
      for (u32 k = 0; k < 3; ++k) s += M[r * 3 + k] * float(m[k][c]);
      out[r][c] = RoundCoefficient(s);
    }
  memcpy(m, out, sizeof out);
}

void CAWBAFE::LowLightDesaturation(sAWBFrameInput const* meta) {
  // Set first so that each early return reports no desaturation. The blend at the end changes ccm
  // in place, so a second call on the same matrix would desaturate it again.
  ccmDesat = 1.0f;
  if (!meta || totalGain < desatGain || meta->exposureLimit == 0 || meta->exposureValue > meta->exposureLimit) return;
  float f = (float(i64(meta->exposureValue) - desatOffset) / float(meta->exposureLimit)) /
            (float(totalGain) / float(desatGain));
  // The floor gives powf a positive base and, through the negated test, also replaces NaN. The
  // exponent is desatExp in 1/256 steps: f = 0.25 with desatExp 128 gives d = 0.5.
  if (!(f >= 0.00003f)) f = 0.00003f;
  float d = powf(f, float(desatExp) / 256.0f);
  if (!(d <= 1)) return;
  ccmDesat = d;
  if (d < 1) BlendWbgCCMforLowLight(d, ccm);
}

bool CAWBAFE::calculateRGBFromCCT(u32 t, u16* out) {
  sTuningCurvePoint const curve = {3, {0, 2, 5}, {256, 128, 0}};
  float w = TuningWeight(curve, lux[0]);
  // A weight of 1 gives 4000 K and a weight of 0 gives t, so the lux reading decides how far the
  // shown colour follows the estimate.
  float c = w * 4000 + (1 - w) * float(t);
  float m = 1e6f / (c > 1 ? c : 1);
  m = m < 100 ? 100 : m > 500 ? 500 : m;
  u32 row = 12;
  for (u32 i = 1; i <= 12; ++i)
    if (_CCT2xyDaylightTable[i][0] >= m) {
      row = i;
      break;
    }
  float const* a = _CCT2xyDaylightTable[row - 1];
  float const* b = _CCT2xyDaylightTable[row];
  float u = (m - a[0]) / (b[0] - a[0]);
  float x = a[1] + (b[1] - a[1]) * u, y = a[2] + (b[2] - a[2]) * u;
  // The chromaticity has no XYZ form at y = 0: keep the last colour.
  if (!(y > 0)) {
    CLogger::Error("ERR: ", kSource, __LINE__, "CAWBAFE::calculateRGBFromCCT: y = 0 at %u K", unsigned(t));
    return false;
  }
  float XYZ[3] = {x / y, 1.0f, (1 - x - y) / y};
  float rgb[3], mx = 0;
  for (u32 r = 0; r < 3; ++r) {
    rgb[r] = 0;
    for (u32 k = 0; k < 3; ++k) rgb[r] += XYZ_to_sRGB_Transform[r * 3 + k] * XYZ[k];
    mx = rgb[r] > mx ? rgb[r] : mx;
  }
  if (!(mx > 0)) return false;
  // Stored after both failure exits, so a failed call keeps the old displayCct as well as the old
  // colour. It holds the blended temperature before the mired limits are applied.
  displayCct = u16(i16(c));
  for (u32 r = 0; r < 3; ++r) {
    // Dividing by the largest channel keeps the hue and drops brightness, and negative channels,
    // which sRGB cannot show, become 0. After the power curve a full channel reaches 65536, hence
    // the limit to 65535.
    float v = rgb[r] / mx;
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    float o = powf(v, 0.4545f) * 65536 + 0.5f;
    out[r] = u16(o > 65535 ? 65535 : o);
  }
  return true;
}

// Both whites are turned into cone responses, their ratios form a diagonal scale, and the result
// is inverse Bradford times scale times Bradford. Equal whites give nearly the identity.
void CAWBAFE::GetAdaptationMatrix(float const* src, float const* dst, float* out) {
  float d[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (u32 i = 0; i < 3; ++i) {
    float s = 0, t = 0;
    for (u32 k = 0; k < 3; ++k) s += kBradford[3 * i + k] * src[k], t += kBradford[3 * i + k] * dst[k];
    // A cone response of 0 in the source white has no ratio: it counts as
    // the largest ratio allowed.
    float r = s != 0 ? t / s : 10;
    d[4 * i] = !(r >= 0) ? 0 : r > 10 ? 10 : r;
  }
  Mul3(d, kBradford, out);
  Mul3(kBradfordInverse, out, out);
}

// Chains white-balance gains, colour correction, sRGB to XYZ and adaptation from D65 to the white
// of temperature t. The result keeps the correction matrix's scale of 4096 for 1.
bool CAWBAFE::GetRawRGBtoXYZCCM(u32 t, int* out) const {
  u32 c = t < 2500 ? 2500 : t > 6500 ? 6500 : t;
  float x = GetColorRatioXFromCCT(c), y = GetColorRatioYFromCCT(c);
  float gR, gB;
  if (!GainsFromWhitePoint(x, y, &gR, &gB)) {
    CLogger::Error("ERR: ", kSource, __LINE__, "CAWBAFE::GetRawRGBtoXYZCCM: no gains at %u K", unsigned(c));
    return false;
  }
  float m = 1e6f / float(c);
  // The limits on c keep m between about 154 and 400 mired, inside the table. At 2800 K, m is 357
  // and the rows for 350 and 375 are used.
  u32 i = 1;
  while (i < 30 && m > _CCT2xyTable[i][0]) ++i;
  float const* a = _CCT2xyTable[i - 1];
  float const* b = _CCT2xyTable[i];
  float span = b[0] - a[0], u = span != 0 ? (m - a[0]) / span : 0;
  float xc = a[1] + (b[1] - a[1]) * u, yc = a[2] + (b[2] - a[2]) * u;
  float white[3] = {xc / yc, 1.0f, (1 - xc - yc) / yc};
  sTuningCurvePoint const strength = {4, {5, 10, 30, 100}, {313, 341, 392, 455}};
  int C[3][3];
  if (!InterpCCMfromBases(x, y, ccmLuxClip, C, strength, ccmTerms)) return false;
  float A[9], M[9];
  GetAdaptationMatrix(kD65White, white, A);
  Mul3(A, sRGB_to_XYZ_Transform, M);
  float CG[9];
  // Gains act on the raw input, so they scale columns: red by gR, blue by gB, green by 1.
  for (u32 r = 0; r < 3; ++r) CG[3 * r] = C[r][0] * gR, CG[3 * r + 1] = float(C[r][1]), CG[3 * r + 2] = C[r][2] * gB;
  Mul3(M, CG, M);
  for (u32 k = 0; k < 9; ++k) {
    float v = M[k];
    out[k] = int(v >= 0 ? floorf(v + 0.5f) : -floorf(-v + 0.5f));
  }
  return true;
}

bool CAWBAFE::GetCalibrationMatrix(u32* cct1, u32* cct2, int* m1, int* m2) const {
  *cct1 = 2800, *cct2 = 6500;
  // Both matrices are computed before the results are combined, so a failure at 2800 K does not
  // stop m2 from being filled.
  bool a = GetRawRGBtoXYZCCM(2800, m1);
  bool b = GetRawRGBtoXYZCCM(6500, m2);
  return a && b;
}
