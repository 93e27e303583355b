/*
 * Works out how much a flash shifts the white balance of a frame. ParamInit comes first: it picks
 * a table of tuned numbers and derives from the LED mix an ellipse in xy chromaticity, left in the
 * members. WhitePointProject reads that state without changing it: it turns the ambient gains into
 * a chromaticity, pulls that point onto the ellipse, weighs the flash by brightness and distance,
 * and turns the mixed point back into gains. Both read one flat float array through fixed offsets,
 * so tables, offsets and readers have to change together.
 */
#include "drivers/Algorithm/3A/CAWBAFE/CDualLEDsWhitePointProjector.h"

#include <math.h>

#include "lumo/lumoHeap.h"

namespace {

float const kPi = 3.14159265f;
enum : u32 { kA = 0, kB = 9, kF = 18, kP = 48, kR1 = 84, kD = 90, kR2 = 96, kT = 102 };

// A, then B, row by row. B is the inverse of A to rounding (first row by first column: 1.0908 -
// 0.0653 - 0.0255 = 1), so at a flash weight of 0 WhitePointProject returns the gains it was
// given. Change them as a pair.
#define CLASSIC_AB                                                                                              \
  1.347798f, 0.131165f, 0.16873f, 0.45938f, 0.828682f, -0.272102f, 0.104845f, -0.441136f, 2.019011f, 0.809322f, \
      -0.176789f, -0.091461f, -0.498189f, 1.408825f, 0.231502f, -0.150877f, 0.316996f, 0.550622f
#define CLASSIC_F                                                                                              \
  2.494755f, -0.095775f, 2.100426f, -0.124424f, -2.741717f, -2.654995f, 0.259742f, -2.026661f, 0.080666f,     \
      4.964319f, -0.686269f, -0.052834f, -1.869647f, 0.179965f, 2.119077f, 0.630017f, 0.07756f, 0.937256f,      \
      -0.30483f, -1.716819f, 9.315844f, -0.341595f, -2.824229f, -1.270615f, -12.10742f, -7.95805f, 0.370534f, \
      3.140922f, 1.181131f, 11.19344f
// One polynomial a row, in the order xf, yf, w, h, cosT, sinT, highest power first: the last
// number of a row is its value at a mix of 0.
#define CLASSIC_P                                                                                              \
  0.025742f, -0.045532f, 0.214657f, -0.264129f, 0.258054f, 0.33014f, 0.017557f, -0.046495f, 0.145353f,        \
      -0.157635f, 0.155217f, 0.35288f, 0.441451f, -1.026164f, 0.909925f, -0.390298f, 0.074457f, 0.005519f,      \
      -1.160954f, 2.135185f, -1.237393f, 0.162519f, 0.052881f, 0.026347f, 0.094657f, 3.402854f, -7.574498f,    \
      6.088737f, -2.198222f, 0.931337f, 9.432617f, -26.35084f, 28.20476f, -14.55607f, 3.717498f, 0.388961f

}  // namespace

sDualLEDsWhitePointProjectionConfig const ledWhitePointProjectionConfigClassic = {
    {CLASSIC_AB, CLASSIC_F, CLASSIC_P,
     0.2f, 1, 0.5f, 0.5f, 1, 0.25f,         // R1
     0, 1, 0.0018f, 0.5f, 0.0036f, 0.3f,    // D
     0, 1, 1, 1, 1, 1,                      // R2
     0, 0, 0.3f, 0.05f, 0.45f, 0.2f},       // T
    0, 0};

// The tuned LED types share the classic matrices and polynomials here;
// they mix the flash CCM in and weigh the brightness ratio with R2.
sDualLEDsWhitePointProjectionConfig const ledWhitePointProjectionConfigDeepRed = {
    {CLASSIC_AB, CLASSIC_F, CLASSIC_P,
     0.2f, 1, 0.5f, 0.5f, 1, 0.25f,
     0, 1, 0.0018f, 0.5f, 0.0036f, 0.3f,
     0.2f, 0.5f, 0.5f, 0.75f, 1, 1,
     0, 0, 0.3f, 0.05f, 0.45f, 0.2f},
    1, 1};

sDualLEDsWhitePointProjectionConfig const ledWhitePointProjectionConfigJorbeDualFlash = {
    {CLASSIC_AB, CLASSIC_F, CLASSIC_P,
     0.2f, 1, 0.5f, 0.5f, 1, 0.25f,
     0, 1, 0.0018f, 0.5f, 0.0036f, 0.3f,
     0.2f, 0.5f, 0.5f, 0.75f, 1, 1,
     0, 0, 0.3f, 0.05f, 0.45f, 0.2f},
    1, 1};

sDualLEDsWhitePointProjectionConfig const ledWhitePointProjectionConfigDisplay = {
    {CLASSIC_AB, CLASSIC_F, CLASSIC_P,
     0.2f, 1, 0.5f, 0.5f, 1, 0.25f,
     0, 1, 0.0036f, 0.5f, 0.0072f, 0.3f,
     0.2f, 0.5f, 0.5f, 0.75f, 1, 1,
     0, 0, 0.3f, 0, 0.45f, 0},
    1, 1};

// Only constant terms are set, so the tuned ellipse and the flash CCM are the same for any mix.
sDualLEDsWhitePointProjectionConfig const ledWhitePointProjectionConfigXora = {
    {CLASSIC_AB,
     1.484523f, 0, 0, 0, 0, -0.543322f, 0, 0, 0, 0, -0.135323f, 0, 0, 0, 0,
     -0.195949f, 0, 0, 0, 0, -0.469242f, 0, 0, 0, 0, 1.452572f, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0.348125f, 0, 0, 0, 0, 0, 0.374797f, 0, 0, 0, 0, 0, 0.004644f,
     0, 0, 0, 0, 0, 0.017994f, 0, 0, 0, 0, 0, 0.88549f, 0, 0, 0, 0, 0, 0.464659f,
     0.2f, 1, 0.5f, 0.5f, 1, 0.1f,
     0, 1, 0.0018f, 0.5f, 0.0036f, 0.2f,
     0, 1, 1, 1, 1, 1,
     0, 0, 0.3f, 0.05f, 0.45f, 0.2f},
    1, 1};

void* CDualLEDsWhitePointProjector::operator new(size_t size) noexcept { return _lumoMalloc(size); }
void CDualLEDsWhitePointProjector::operator delete(void* p) noexcept { _lumoFree(p); }

CDualLEDsWhitePointProjector::CDualLEDsWhitePointProjector() : config(&ledWhitePointProjectionConfigDeepRed) {}
CDualLEDsWhitePointProjector::~CDualLEDsWhitePointProjector() = default;

// Three (x, y) nodes with x ascending, joined by straight lines and held flat outside them. With
// R1, v = 0.35 lies halfway between 0.2 and 0.5 and gives 0.75.
float CDualLEDsWhitePointProjector::Curve(float const* n, float v) {
  float xlo, ylo, xhi, yhi;
  if (v < n[2]) xlo = n[0], ylo = n[1], xhi = n[2], yhi = n[3];
  else xlo = n[2], ylo = n[3], xhi = n[4], yhi = n[5];
  // Tables may repeat the last node, as R2 of Classic does at x = 1; without this test v = 1 would
  // divide by 0.
  if (xhi == xlo) return yhi;
  float t = (v - xlo) / (xhi - xlo);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return (1 - t) * ylo + t * yhi;
}

float CDualLEDsWhitePointProjector::Poly(float const* c, float u) {
  float r = 0;
  for (u32 i = 0; i < 6; ++i) r = r * u + c[i];
  return r;
}

void CDualLEDsWhitePointProjector::ParamInit(float a, float b, eFlashLEDType type, sPerModuleLEDCalibData const* cal,
                                             sDualLEDsWhitePointProjectionConfig const* own) {
  switch (type) {
    case kFlashLEDClassic0:
    case kFlashLEDClassic: config = &ledWhitePointProjectionConfigClassic; break;
    case kFlashLEDDeepRed: config = &ledWhitePointProjectionConfigDeepRed; break;
    case kFlashLEDDualFlash: config = &ledWhitePointProjectionConfigJorbeDualFlash; break;
    case kFlashLEDDisplay: config = &ledWhitePointProjectionConfigDisplay; break;
    case kFlashLEDXora: config = &ledWhitePointProjectionConfigXora; break;
    case 9:
    case 10:
    case 11:
      // The pointer is kept, not the contents, so own has to outlive its use here. With a null own
      // the configuration chosen before stays.
      if (own) config = own;
      break;
    default: break;
  }
  float const* v = config->v;
  float s = Curve(v + kT, b);
  s = s < 0 ? 0 : s > 1 ? 1 : s;
  // The mix is raised by at most 10 %: with the Classic T curve b = 0.3 gives s = 0.05 and u =
  // 0.315, while b = 0.45 gives s = 0.2 and u = 0.495.
  float k = s <= 0.1f ? 1 + s : 1.1f;
  float u = k * b < 1 ? k * b : 1;
  xf = Poly(v + kP, u), yf = Poly(v + kP + 6, u), w = Poly(v + kP + 12, u), h = Poly(v + kP + 18, u);
  cosT = Poly(v + kP + 24, u), sinT = Poly(v + kP + 30, u);
  share = b, drive = a;
  if (cal && cal->valid) {
    auto chroma = [&](float rg, float bg, float* x, float* y) {
      float X = v[kA] * rg + v[kA + 1] + v[kA + 2] * bg, Y = v[kA + 3] * rg + v[kA + 4] + v[kA + 5] * bg;
      float Z = v[kA + 6] * rg + v[kA + 7] + v[kA + 8] * bg, S = X + Y + Z;
      if (!(fabsf(S) > 1e-9f) || !isfinite(S)) return false;
      *x = X / S, *y = Y / S;
      return true;
    };
    float x1, y1, x2, y2;
    if (chroma(cal->led1RG, cal->led1BG, &x1, &y1) && chroma(cal->led2RG, cal->led2BG, &x2, &y2)) {
      // The calibrated centre slides from LED 1 at u = 0 to LED 2 at u = 1. The axes shrink to a
      // quarter, but not below 0.01; the rotation stays the polynomials'. If either LED has no
      // finite chromaticity, the tuned values set above stand.
      xf = (1 - u) * x1 + u * x2, yf = (1 - u) * y1 + u * y2;
      w = Poly(v + kP + 12, u) / 4, h = Poly(v + kP + 18, u) / 4;
      w = w > 0.01f ? w : 0.01f, h = h > 0.01f ? h : 0.01f;
    }
  }
}

bool CDualLEDsWhitePointProjector::WhitePointProject(u32 a1, u32 a2, u32 a3, u32 l1, u32 l2, u32 l3, float* gainR,
                                                     float* gainB, float* flashGainR, float* flashGainB, float* ccm,
                                                     float* weight) const {
  float const* v = config->v;
  float const* A = v + kA;
  float const* B = v + kB;
  if (!(*gainR > 0) || !(*gainB > 0)) return false;
  float r0 = 1 / *gainR, b0 = 1 / *gainB;
  float Xa = A[0] * r0 + A[1] + A[2] * b0, Ya = A[3] * r0 + A[4] + A[5] * b0, Za = A[6] * r0 + A[7] + A[8] * b0;
  float S = Xa + Ya + Za;
  if (!(fabsf(S) > 1e-9f)) return false;
  float xa = Xa / S, ya = Ya / S;
  float du = xa - xf, dv = ya - yf;
  float u = cosT * du - sinT * dv, vv = sinT * du + cosT * dv;
  float up = u, vp = vv;
  // w and h are full axis lengths, hence the factor 4. A point inside the ellipse, or an ellipse
  // with no area, leaves the point where it is.
  if (w > 0 && h > 0 && 4 * ((u / w) * (u / w) + (vv / h) * (vv / h)) > 1) {
    float best = -1;
    // The ellipse is taken as 12 chords of 30 degrees, and the nearest point on any chord wins; t
    // is clamped so that it stays between the chord's ends.
    for (u32 e = 0; e < 12; ++e) {
      float p0 = kPi * (180 + 30 * e) / 180, p1 = kPi * (180 + 30 * (e + 1)) / 180;
      float Px = w * 0.5f * cosf(p0), Py = h * 0.5f * sinf(p0), Qx = w * 0.5f * cosf(p1), Qy = h * 0.5f * sinf(p1);
      float ex = Qx - Px, ey = Qy - Py, L = ex * ex + ey * ey;
      float t = L > 0 ? ((u - Px) * ex + (vv - Py) * ey) / L : 0;
      t = t > 1 ? 1 : t < 0 ? 0 : t;
      float cx = Px + t * ex, cy = Py + t * ey, d = (u - cx) * (u - cx) + (vv - cy) * (vv - cy);
      if (best < 0 || d < best) best = d, up = cx, vp = cy;
    }
  }
  float xp = xf + cosT * up + sinT * vp, yp = yf + cosT * vp - sinT * up;
  float d2 = (xa - xp) * (xa - xp) + (ya - yp) * (ya - yp);
  // The ambient share of the light, 1 when the flash adds nothing: a = 100 and l = 400 give 0.25.
  // The callers raise a numerator of 0, so a dark scene still has a ratio above 0.
  auto ratio = [](float num, float a, float l) {
    float den = a > l ? a : l;
    return num / (den != 0 ? den : 1);
  };
  float r = ratio(float(a1 > 1 ? a1 : 1), float(a1), float(l1));
  if (config->dualLED) {
    float r2 = ratio(float(a2 > 1 ? a2 : 1), float(a2), float(l2));
    float r3 = ratio(a3 == 0 ? 0.2f : a3 == 1 ? 0.4f : float(a3), float(a3), float(l3));
    r = r < r2 ? r : r2;
    r = r < r3 ? r : r3;
  }
  auto unit = [](float x) { return x < 0 ? 0 : x > 1 ? 1 : x; };
  float wD = unit(Curve(v + kD, d2)), wE = unit(Curve(v + kR2, r)), wR = unit(Curve(v + kR1, r));
  // wE bends the distance weight by brightness. With DeepRed, d2 = 0.0018 and r = 0.5 give wD =
  // 0.5, wE = 0.75, wR = 0.5, so f is about 0.30 of drive.
  float f = drive * powf(wD, wE) * wR;
  auto gains = [&](float x, float y, float* gr, float* gb) {
    if (!(y != 0)) return false;
    float Yn = Ya / y;
    float X = x * Yn, Z = (1 - x - y) * Yn;
    float R = B[0] * X + B[1] * Ya + B[2] * Z, G = B[3] * X + B[4] * Ya + B[5] * Z, Bc = B[6] * X + B[7] * Ya + B[8] * Z;
    float g1 = G / R, g2 = G / Bc;
    if (!isfinite(g1) || !isfinite(g2) || !(g1 > 0) || !(g2 > 0)) return false;
    *gr = g1, *gb = g2;
    return true;
  };
  float fr, fb, mr, mb;
  float xm = (1 - f) * xa + f * xp, ym = (1 - f) * ya + f * yp;
  // Both conversions have to succeed before the first output is written; that is what leaves the
  // outputs untouched on failure.
  if (!gains(xp, yp, &fr, &fb) || !gains(xm, ym, &mr, &mb)) return false;
  *flashGainR = fr, *flashGainB = fb;
  if (config->blendCCM) {
    float const* F = v + kF;
    auto fj = [&](u32 j) {
      float const* c = F + 5 * j;
      return c[0] + c[1] / xp + c[2] * xp + c[3] / yp + c[4] * yp;
    };
    float f0 = fj(0), f1 = fj(1), f2 = fj(2), f3 = fj(3), f4 = fj(4), f5 = fj(5);
    // Each row gets its third value as 1 minus the other two, so a neutral colour stays neutral.
    // The blend below takes at most 0.4 of this matrix.
    float const fl[9] = {f0, f1, 1 - f0 - f1, f2, 1 - f2 - f3, f3, 1 - f4 - f5, f4, f5};
    float m = f < 0.4f ? f : 0.4f;
    for (u32 i = 0; i < 9; ++i) ccm[i] = (1 - m) * ccm[i] + m * fl[i];
  }
  *weight = f;
  *gainR = mr, *gainB = mb;
  return true;
}
