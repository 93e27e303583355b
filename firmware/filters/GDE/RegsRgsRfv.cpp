// One RGS/RFV unit of the depth engine: the homography from the source
// camera's pixels to the target's, the parallax added in proportion to
// inverse depth, the quadratic from the engine's disparity code to inverse
// depth seen from the target, both cameras' distortion tables and centres,
// the output size and the fixed fields.
#include <math.h>
#include <string.h>

#include "filters/GDE/GlentGeometry.h"
#include "filters/GDE/RegsUpdate.h"
#include "lumo/CLogger.h"

namespace {

using Cam = MathLibs::_CamParams<double>;
using MathLibs::Mat3;

i64 Rnd(double v) { return MathLibs::RoundToI64(v); }

Mat3 Mul(Mat3 const& a, Mat3 const& b) { return MathLibs::Mat3Multiply(a, b); }
Mat3 FromRows(double const* m) {
  Mat3 r;
  for (u32 i = 0; i < 9; ++i) r.data[i] = m[i];
  return r;
}
// For a rotation the transpose is the inverse; it turns world directions into the camera's own
// frame.
Mat3 Transposed(double const* m) {
  Mat3 r;
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) r(i, j) = m[3 * j + i];
  return r;
}
// out must not be the same array as v, since out[0] is written before the later rows read v[0].
void MulVec(Mat3 const& m, double const* v, double* out) {
  for (u32 i = 0; i < 3; ++i) out[i] = m(i, 0) * v[0] + m(i, 1) * v[1] + m(i, 2) * v[2];
}
bool Finite(double v) { return v == v && v < 1e300 && v > -1e300; }

}  // namespace

// A target pixel is modelled as H x + w t, with w the quadratic's value for the disparity code.
// Every refusal comes before the first register write, so a refused unit keeps its earlier
// contents: -1 means missing state or a block that runs past the image, -102 a calibration or
// output window that cannot be used.
i32 RegsUpdateImpl::ProduceRgsRfvConfig(Cam const& A, Cam const& B, RgsRfvMode_t mode, u32 block) {
  if (depthCfg == nullptr || regs == nullptr || block + kGlentRgsBytes > kGlentRegsBytes) return -1;
  WCEDepthConfig const& p = *depthCfg;
  auto set = [&](u32 at, u32 lo, u32 width, i64 v) { glentSetField(regs, block + at, lo, width, static_cast<u32>(v)); };
  auto word = [&](u32 at, u32 v) { regs->at(block + at) = v; };
  Cam const& D = p.swapInputs ? cam1 : cam0;
  Cam const& T = cam4;
  // Every divisor below: a zero would put infinities and NaN into fields.
  if (!(D.focal != 0.0) || !(baselineX != 0.0) || !(planeDistance != 0.0) || !(A.focal != 0.0) ||
      !(A.pixelScale != 0.0) || !(B.pixelScale != 0.0)) {
    LUMO_ERR("GDE: RGS/RFV unit 0x%x: a zero focal length, pitch, baseline or plane distance; refused\n",
             (unsigned)block);
    return -102;
  }
  // 1. Inverse depth per code and at code 0.
  double const k = -D.pixelScale / (D.focal * baselineX);
  // Chosen so that the code disparityOffset lands on the reference plane. With planeDistance 1000,
  // k = -0.00001 and an offset of 8, c is 0.00108, and code 8 gives back 0.001.
  double const c = 1.0 / planeDistance - k * disparityOffset;
  // 2-4. The axial offset of B from the target camera, and the quadratic in
  // the code that approximates w / (1 + x w).
  double const axis[3] = {T.rotation[2], T.rotation[5], T.rotation[8]};
  double const x = axis[0] * (B.position[0] - T.position[0]) + axis[1] * (B.position[1] - T.position[1]) +
                   axis[2] * (B.position[2] - T.position[2]);
  // These defaults leave w unchanged, which is exact when B has no axial offset.
  double p1 = 0, p2 = 1, p3 = 0;
  if (x != 0.0) {
    double const x2 = x * x, x3 = x2 * x, x4 = x3 * x;
    // For small x, p1 is close to -x, p2 to 1 and p3 to 0, matching the series w - x w^2 of the
    // quotient.
    p1 = 1.102740098525856e-10 - 0.999999966914988 * x + 0.011039371132776 * x2 - 0.0001037937287708287 * x3 +
         9.463922584672482e-07 * x4;
    p2 = 0.999999999999605 - 1.144642326119051e-10 * x - 2.453525427235669e-05 * x2 + 3.033059709007154e-07 * x3 -
         3.085868774908691e-09 * x4;
    p3 = 9.82304383217777e-17 + 2.801983895882887e-14 * x + 5.430460587647579e-09 * x2 - 7.110416730675044e-11 * x3 +
         7.434758025171421e-13 * x4;
  }
  // Substitutes w = k d + c into p1 w^2 + p2 w + p3 and collects the powers of the code d.
  double const qa = p1 * k * k, qb = p2 * k + 2.0 * p1 * k * c, qc = p3 + p1 * c * c + p2 * c;
  // 5. Target intrinsics, or the preset's output window.
  double fx = B.focal, fy = B.focal, cxB = B.centerX, cyB = B.centerY, sx = 1.0, sy = 1.0;
  if (!p.swapInputs && mode == kRgsRfvMode0 && p.upscaleCheck) {
    u32 const srcW = cam0.sourceWidth, srcH = cam0.sourceHeight & 0xFFFF;
    i32 x0 = 0, x1 = static_cast<i32>(srcW) - 1, y0 = 0, y1 = static_cast<i32>(srcH) - 1;
    if (p.cropValid) x0 = p.crop[0], x1 = p.crop[1], y0 = p.crop[2], y1 = p.crop[3];
    // The crop's ends are inclusive, so one is added to get the exclusive end.
    i16 const x1p = static_cast<i16>(x1 + 1), y1p = static_cast<i16>(y1 + 1);
    double const g = p.scale;
    // The factor g cancels in the offsets. With a source width of 1920, T.width 640 and a crop
    // from 480 to 1439, offX is 160 and dx 320; an output width of 640 then makes sx = 2.
    double const r = T.width / (g * srcW * 0.5);
    double const offX = g * x0 * 0.5 * r, offY = g * y0 * 0.5 * r;
    double const dx = g * x1p * 0.5 * r - offX, dy = g * y1p * 0.5 * r - offY;
    sx = p.outWidth / dx, sy = p.outHeight / dy;
    // A zero source width or scale makes r non-finite, and an empty crop makes dx or dy zero; both
    // end here.
    if (!Finite(r) || !Finite(sx) || !Finite(sy)) {
      LUMO_ERR("GDE: RGS/RFV unit 0x%x: output window of no size; refused\n", (unsigned)block);
      return -102;
    }
    fx = B.focal * sx, fy = B.focal * sy;
    // The window's corner is subtracted before scaling, converted by pixelScale into the units of
    // centerX.
    cxB = sx * (B.centerX - B.pixelScale * offX);
    cyB = sy * (B.centerY - B.pixelScale * offY);
  }
  Mat3 kB = {{fx / B.pixelScale, 0, cxB / B.pixelScale, 0, fy / B.pixelScale, cyB / B.pixelScale, 0, 0, 1}};
  Mat3 kAi = {{A.pixelScale / A.focal, 0, -A.centerX / A.focal, 0, A.pixelScale / A.focal, -A.centerY / A.focal, 0, 0, 1}};
  double const hcxB = cxB / B.pixelScale, hcyB = cyB / B.pixelScale;
  double const hcxA = A.centerX / A.pixelScale, hcyA = A.centerY / A.pixelScale;
  // 6. Homography and parallax.
  Mat3 const kRb = Mul(kB, Transposed(B.rotation));
  Mat3 H;
  double t[3];
  if (!p.swapInputs) {
    // Read from the right: A's pixel to a ray, to world, to B's frame, to B's pixel. This is the
    // mapping at infinite depth; t adds the part that grows with inverse depth.
    H = Mul(Mul(kRb, FromRows(A.rotation)), kAi);
    double const dc[3] = {A.position[0] - B.position[0], A.position[1] - B.position[1], A.position[2] - B.position[2]};
    MulVec(kRb, dc, t);
  } else {
    Mat3 G;
    // A ray v from the origin meets the plane n.X = planeDistance at planeDistance v / (n.v). G v
    // is that point minus cam3's position, up to the factor n.v, which a homography may ignore.
    for (u32 i = 0; i < 3; ++i)
      for (u32 j = 0; j < 3; ++j) G(i, j) = (i == j ? planeDistance : 0.0) - cam3.position[i] * planeNormal[j];
    // Takes a world direction into cam3's frame and back out through cam2's rotation, so the ray
    // continues from cam2; the baseline below therefore starts at cam2's position.
    Mat3 const r23 = Mul(FromRows(cam2.rotation), Transposed(cam3.rotation));
    H = Mul(Mul(Mul(kRb, r23), G), kAi);
    double const dc[3] = {cam2.position[0] - B.position[0], cam2.position[1] - B.position[1],
                          cam2.position[2] - B.position[2]};
    MulVec(kRb, dc, t);
  }
  // 7. Normalisations.
  double nu = 1.0;
  // Dividing by the largest of these, but at least by 1, keeps the four entries within -1 to 1,
  // inside the 26 bits they get at 2^24.
  double const lead[4] = {H(0, 0), H(0, 1), H(1, 0), H(1, 1)};
  for (double v : lead) nu = fabs(v) > nu ? fabs(v) : nu;
  // The polynomial is divided by sigma and the parallax multiplied by it, so their product is
  // unchanged while a small slope still fills its field: below 1, qb / sigma is exactly 1 or -1.
  double const sigma = fabs(qb) < 1.0 ? fabs(qb) : 1.0;
  for (u32 i = 0; i < 9; ++i)
    if (!Finite(H.data[i])) {
      LUMO_ERR("GDE: RGS/RFV unit 0x%x: homography not finite; refused\n", (unsigned)block);
      return -102;
    }
  if (!(sigma != 0.0)) {
    LUMO_ERR("GDE: RGS/RFV unit 0x%x: no disparity slope; refused\n", (unsigned)block);
    return -102;
  }
  // 8. Zero, polynomial, parallax and homography fields, scale groups and
  // the fixed fields.
  set(0x124, 0, 25, 0), set(0x128, 0, 25, 0), set(0x140, 0, 29, 0), set(0x1A4, 0, 25, 0), set(0x1A8, 0, 25, 0);
  set(0x010, 0, 26, 0);
  set(0x12C, 0, 25, Rnd(ldexp(qa / sigma, 30)));
  set(0x130, 0, 28, Rnd(ldexp(qb / sigma, 25)));
  set(0x134, 0, 23, Rnd(ldexp(qc / sigma, 12)));
  set(0x138, 0, 26, Rnd(ldexp(sigma * (-t[2] * H(0, 2) / nu), 23)));
  set(0x13C, 0, 26, Rnd(ldexp(sigma * (-t[2] * H(1, 2) / nu), 23)));
  set(0x144, 0, 26, Rnd(ldexp(sigma * t[0], 23)));
  set(0x148, 0, 26, Rnd(ldexp(sigma * t[1], 23)));
  set(0x150, 0, 30, Rnd(ldexp(sigma * (-t[2] * H(0, 0) / nu), 34)));
  set(0x154, 0, 30, Rnd(ldexp(sigma * (-t[2] * H(0, 1) / nu), 34)));
  set(0x158, 0, 30, Rnd(ldexp(sigma * (-t[2] * H(1, 0) / nu), 34)));
  set(0x15C, 0, 30, Rnd(ldexp(sigma * (-t[2] * H(1, 1) / nu), 34)));
  struct sHField {
    u32 at, r, c, width;
    int scale;
  };
  static sHField const kH[9] = {{0x100, 0, 0, 26, 24}, {0x104, 0, 1, 26, 24}, {0x108, 0, 2, 25, 12},
                                {0x10C, 1, 0, 26, 24}, {0x110, 1, 1, 26, 24}, {0x114, 1, 2, 25, 12},
                                {0x118, 2, 0, 31, 34}, {0x11C, 2, 1, 31, 34}, {0x120, 2, 2, 24, 22}};
  for (sHField const& f : kH) {
    // The same value goes to a second copy 0x80 bytes further on, so the two must be changed
    // together.
    i64 const v = Rnd(ldexp(H(f.r, f.c) / nu, f.scale));
    set(f.at, 0, f.width, v);
    set(f.at + 0x80, 0, f.width, v);
  }
  // Groups 0 to 3 carry the horizontal scale and 4 to 7 the vertical one; at 2^17 a scale of 1 is
  // 131072.
  for (u32 g = 0; g < 8; ++g) {
    u32 const at = (g < 4 ? 0x200 + 0x20 * g : 0x280 + 0x20 * (g - 4));
    set(at + 0x00, 0, 18, 0), set(at + 0x04, 0, 18, 0), set(at + 0x08, 0, 18, 0);
    set(at + 0x0C, 0, 21, 0), set(at + 0x10, 0, 21, 0);
    set(at + 0x14, 0, 23, Rnd(ldexp(g < 4 ? sx : sy, 17)));
  }
  set(0x008, 0, 10, 0), set(0x008, 16, 10, 0);
  set(0x01C, 0, 27, 0x78280A);
  for (u32 b = 0; b < 4; ++b) set(0x020, 8 * b, 6, 2);
  set(0x024, 0, 10, 3), set(0x024, 16, 10, 3);
  // The weight becomes 32nds in five bits, so it must round to 31 or less; 0.5 gives 16.
  i64 const rho = Rnd(32.0 * (mode == kRgsRfvMode1 ? p.rgsWeight1 : p.rgsWeight0));
  for (u32 b = 0; b < 4; ++b) set(0x028, 5 * b, 5, rho);
  set(0x02C, 0, 12, 2047), set(0x02C, 16, 12, 2047);
  // The size fields take these less one, while the horizontal limits run from -10 to W + 9, ten
  // pixels beyond the first and last column.
  u32 const W = (mode == kRgsRfvMode0 && p.upscaleCheck) ? p.outWidth : B.width;
  u32 const Hh = (mode == kRgsRfvMode0 && p.upscaleCheck) ? p.outHeight : B.height;
  set(0x0C0, 0, 11, -10), set(0x0C0, 16, 11, static_cast<i64>(W & 0xFFFF) + 9);
  // 9. Distortion tables: A inverse (distorted to ideal), B forward.
  double coefA = 0, coefB = 0;
  auto table = [&](Cam const& X, double cx, double cy, bool inverse, double* coef) {
    // Half extents reach the farther border from the centre: width 640 and centre 300 give 20 +
    // 320 = 340.
    double const hw = fabs(X.width * 0.5 - cx) + X.width * 0.5, hh = fabs(X.height * 0.5 - cy) + X.height * 0.5;
    return RegsUpdate_buildLUTForDUC1100(X.lutSize, X.radiusIdeal, X.radiusDistorted, 128, 12, X.pixelScale, -1.0,
                                         0.7, hw, hh, 12, inverse, coef);
  };
  MathLibs::MatrixDyn tA = table(A, hcxA, hcyA, true, &coefA);
  MathLibs::MatrixDyn tB = table(B, hcxB, hcyB, false, &coefB);
  auto entry = [](MathLibs::MatrixDyn const& m, u32 i) {
    return m.Empty() || i >= m.rows * m.cols ? 0.0 : m.data[i];
  };
  for (u32 i = 0; i < 128; ++i) {
    set(0x400 + 4 * i, 0, 20, Rnd(ldexp(entry(tA, i), 19)));
    set(0x600 + 4 * i, 0, 20, Rnd(ldexp(entry(tB, i), 19)));
    set(0x800 + 4 * i, 0, 20, Rnd(entry(tB, i)));
  }
  // 10. Centres, coefficients, output size, word 0.
  for (u32 at = 0x030; at <= 0x03C; at += 4) set(at, 0, 11, Rnd(hcxA) - 1), set(at, 16, 11, Rnd(hcyA) - 1);
  set(0x040, 0, 10, Rnd(hcxA)), set(0x040, 16, 10, Rnd(hcyA));
  set(0x044, 0, 11, -1000), set(0x044, 16, 11, -1000);
  set(0x048, 0, 11, 1000), set(0x048, 16, 11, 1000);
  // The fraction is cut off and the low 16 bits go into both halves: 1234.7 becomes 0x04D204D2. A
  // non-finite coefficient is replaced by zero because converting it to an integer is undefined.
  auto coefWord = [](double k) {
    u32 const v = static_cast<u32>(static_cast<i64>(Finite(k) ? k : 0.0)) & 0xFFFF;
    return v | v << 16;
  };
  word(0x04C, coefWord(coefA));
  if (p.useTargetCamera) {
    set(0x0A0, 0, 11, Rnd(hcxB)), set(0x0A0, 16, 11, Rnd(hcyB));
  } else {
    set(0x0A0, 0, 11, 0), set(0x0A0, 16, 11, 0);
  }
  set(0x0A4, 0, 12, -1000), set(0x0A4, 16, 12, -1000);
  set(0x0A8, 0, 12, 1000), set(0x0A8, 16, 12, 1000);
  word(0x0AC, coefWord(coefB));
  set(0x00C, 0, 10, static_cast<i64>(W & 0xFFFF) - 1), set(0x00C, 16, 10, static_cast<i64>(Hh & 0xFFFF) - 1);
  set(0x000, 0, 2, 3);
  set(0x000, 2, 1, 0), set(0x000, 4, 1, 0);
  set(0x000, 3, 1, k < 0 ? 0 : 1);
  if (mode == kRgsRfvMode1)
    set(0x000, 5, 15, 0x63A5);
  else
    set(0x000, 5, 14, 0x3A1);
  word(0x014, 0x01010001u);
  word(0x018, 0x01010001u);
  return 0;
}
