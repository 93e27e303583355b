// The DSC and DXC blocks of the depth engine's register image. DSC: the
// radial correction tables of cameras 0-2 for the distortion resampler,
// their squared-radius coefficients, the principal points and the fixed
// coordinate limits. DXC: the homographies that bring the depth pair into a
// common rectified geometry, the image-centre offsets, the reference
// plane's disparity and the scalars relating camera record 4 to the
// rectified frame.
#include <math.h>
#include <string.h>

#include "filters/GDE/GlentGeometry.h"
#include "filters/GDE/RegsUpdate.h"
#include "lumo/CLogger.h"

namespace {

using Cam = MathLibs::_CamParams<double>;
using MathLibs::Mat3;
using MathLibs::Vec3;

i64 Rnd(double v) { return MathLibs::RoundToI64(v); }

Mat3 Mul(Mat3 const& a, Mat3 const& b) { return MathLibs::Mat3Multiply(a, b); }

double Dot(double const* a, double const* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Norm(double const* a) { return sqrt(Dot(a, a)); }
// Column c of a row-major rotation.
void Column(double const* m, u32 c, double* out) { out[0] = m[c], out[1] = m[3 + c], out[2] = m[6 + c]; }
bool Finite(double v) { return v == v && v < 1e300 && v > -1e300; }

// A field of the image: the low `width` bits of the rounded value.
void Set(glentRegs_t* regs, u32 offset, u32 lo, u32 width, i64 value) {
  glentSetField(regs, offset, lo, width, static_cast<u32>(static_cast<i32>(value)));
}

}  // namespace

i32 RegsUpdateImpl::ProduceDscConfig() {
  if (regs == nullptr || depthCfg == nullptr) return -1;
  WCEDepthConfig const& p = *depthCfg;
  struct Summary {
    double cx, cy, halfX, halfY;
  };
  // The principal point in pixels and its largest distances to the borders;
  // camera 2 takes the integer half of its size.
  auto summary = [](Cam const& c, bool integerHalf) {
    Summary s;
    s.cx = c.centerX / c.pixelScale, s.cy = c.centerY / c.pixelScale;
    double const hw = integerHalf ? double(c.width / 2) : c.width * 0.5;
    double const hh = integerHalf ? double(c.height / 2) : c.height * 0.5;
    s.halfX = fabs(c.width * 0.5 - s.cx) + hw;
    s.halfY = fabs(c.height * 0.5 - s.cy) + hh;
    return s;
  };
  if (!(cam0.pixelScale > 0) || !(cam1.pixelScale > 0) || !(cam2.pixelScale > 0)) {
    LUMO_ERR("GDE: DSC: a camera without a pixel pitch; calibration refused");
    return -1;
  }
  Summary const s0 = summary(cam0, false), s1 = summary(cam1, false), s2 = summary(cam2, true);
  double k0 = 0, k1 = 0, k2 = 0;
  auto table = [](Cam const& c, u32 n, u32 e, double hx, double hy, double* k) {
    return RegsUpdate_buildLUTForDUC1100(c.lutSize, c.radiusIdeal, c.radiusDistorted, n, e, c.pixelScale, -1.0, 0.7,
                                         hx, hy, 12, true, k);
  };
  // Camera 1's table covers camera 0's extents.
  MathLibs::MatrixDyn t0 = table(cam0, 128, 14, s0.halfX, s0.halfY, &k0);
  MathLibs::MatrixDyn t1 = table(cam1, 128, 14, s0.halfX, s0.halfY, &k1);
  MathLibs::MatrixDyn t2 = table(cam2, 32, 16, s2.halfX, s2.halfY, &k2);
  auto entry = [](MathLibs::MatrixDyn const& m, u32 i) { return m.Empty() || i >= m.rows * m.cols ? 0.0 : m.data[i]; };
  for (u32 i = 0; i < 128; ++i) {
    Set(regs, 0x9100 + 4 * i, 0, 21, Rnd(ldexp(entry(t0, i), 20)));
    Set(regs, 0x9300 + 4 * i, 0, 21, Rnd(ldexp(entry(t1, i), 20)));
  }
  for (u32 i = 0; i < 64; ++i) Set(regs, 0x9700 + 4 * i, 0, 21, Rnd(ldexp(entry(t2, i % 32), 22)));
  Set(regs, 0x9000, 0, 1, 1), Set(regs, 0x9000, 1, 1, 0), Set(regs, 0x9000, 8, 2, 0);
  Set(regs, 0x9000, 10, 2, 1), Set(regs, 0x9000, 12, 1, 0);
  Set(regs, 0x9004, 0, 11, Rnd(s0.cx - 8)), Set(regs, 0x9004, 16, 11, Rnd(s0.cy - 8));
  Set(regs, 0x9008, 0, 12, -2000), Set(regs, 0x9008, 16, 12, -2000);
  Set(regs, 0x900C, 0, 12, 2000), Set(regs, 0x900C, 16, 12, 2000);
  Set(regs, 0x9010, 0, 11, Rnd(s1.cx - p.imageShiftX - 8 + p.pixelCenterX));
  Set(regs, 0x9010, 16, 11, Rnd(s1.cy - p.imageShiftY - 8 + p.pixelCenterY));
  Set(regs, 0x9014, 0, 12, -2000), Set(regs, 0x9014, 16, 12, -2000);
  Set(regs, 0x9018, 0, 12, 2000), Set(regs, 0x9018, 16, 12, 2000);
  // The coefficients, truncated, in both halves of their words.
  double const ks[3] = {k0, k1, k2};
  for (u32 i = 0; i < 3; ++i) {
    u32 const k = static_cast<u32>(static_cast<i64>(ks[i])) & 0xFFFF;
    regs->at(0x901C + 4 * i) = k | k << 16;
  }
  Set(regs, 0x9028, 0, 12, Rnd(s2.cx)), Set(regs, 0x9028, 16, 12, Rnd(s2.cy));
  Set(regs, 0x902C, 0, 13, -2000), Set(regs, 0x902C, 16, 13, -2000);
  Set(regs, 0x9030, 0, 13, 2000), Set(regs, 0x9030, 16, 13, 2000);
  return 0;
}

i32 RegsUpdateImpl::ProduceDxcConfig() {
  if (regs == nullptr || depthCfg == nullptr) return -1;
  WCEDepthConfig const& p = *depthCfg;
  bool const swap = p.swapInputs != 0;
  // 1.-2. Working copies, principal points relative to the image centre.
  Cam A, B;
  CopyCamParams(A, swap ? cam0 : cam1);
  CopyCamParams(B, swap ? cam1 : cam0);
  double const aHalfX = A.pixelScale * A.width / 2, aHalfY = A.pixelScale * A.height / 2;
  A.centerX -= aHalfX, A.centerY -= aHalfY;
  B.centerX -= B.pixelScale * B.width / 2, B.centerY -= B.pixelScale * B.height / 2;

  Mat3 F, G;
  double sx = 0, sy = 0, tx = 0, ty = 0, scale = 1, q1 = 0, q2 = 0, q3 = 0, q4 = 1, refDisparity = disparityOffset;
  if (p.dxcBypass) {
    // 3. Identity mappings.
    for (u32 i = 0; i < 9; ++i) F.data[i] = G.data[i] = i % 4 == 0 ? 1.0 : 0.0;
  } else {
    // 4.-6. The rectified frame: x along the baseline, z the optical axis
    // of camera 0 made square to it.
    double b[3] = {cam2.position[0] - B.position[0], cam2.position[1] - B.position[1],
                   cam2.position[2] - B.position[2]};
    double const bn = Norm(b);
    double const f = B.pixelScale > 0 ? B.focal / B.pixelScale : 0.0;
    if (!(bn > 0) || !(f > 0) || baselineX == 0 || !(planeDistance != 0)) {
      LUMO_ERR("GDE: DXC: baseline %f, focal length %f or plane distance %f cannot rectify; calibration refused",
               bn, f, planeDistance);
      return -1;
    }
    double e1[3] = {b[0] / bn, b[1] / bn, b[2] / bn};
    if (b[0] < 0) e1[0] = -e1[0], e1[1] = -e1[1], e1[2] = -e1[2];
    double z0[3];
    Column(cam0.rotation, 2, z0);
    double const along = Dot(z0, e1);
    double e3[3] = {z0[0] - along * e1[0], z0[1] - along * e1[1], z0[2] - along * e1[2]};
    double const n3 = Norm(e3);
    if (!(n3 > 0)) {
      LUMO_ERR("GDE: DXC: camera 0 looks along the baseline; calibration refused");
      return -1;
    }
    e3[0] /= n3, e3[1] /= n3, e3[2] /= n3;
    double const e2[3] = {e3[1] * e1[2] - e3[2] * e1[1], e3[2] * e1[0] - e3[0] * e1[2],
                          e3[0] * e1[1] - e3[1] * e1[0]};
    double rect[9];
    for (u32 r = 0; r < 3; ++r) rect[3 * r] = e1[r], rect[3 * r + 1] = e2[r], rect[3 * r + 2] = e3[r];
    // 7.-8. B to the virtual camera of the rectified frame.
    Cam V;
    CopyCamParams(V, B);
    memcpy(V.rotation, rect, sizeof rect);
    V.centerX = 0, V.centerY = 0;
    Mat3 HB;
    RegsUpdate_calcHomographyCoefficients(B, V, 1000.0, HB);
    // 9.-10. A to camera 3 (centred with A's scale and size) through the
    // reference plane.
    Cam W;
    CopyCamParams(W, cam3);
    W.centerX = cam3.centerX - aHalfX, W.centerY = cam3.centerY - aHalfY;
    Vec3 n{{planeNormal[0], planeNormal[1], planeNormal[2]}};
    Mat3 HAW;
    RegsUpdate_calcHomographyCoefficients(A, W, n, planeDistance, HAW);
    // 11.-13. Camera 2, centred, to camera 3 in the rectified frame.
    Cam C;
    CopyCamParams(C, cam2);
    C.centerX -= cam2.pixelScale * cam2.width / 2, C.centerY -= cam2.pixelScale * cam2.height / 2;
    Cam V2;
    CopyCamParams(V2, W);
    V2.focal = B.focal, V2.centerX = 0, V2.centerY = 0, V2.pixelScale = cam2.pixelScale;
    memcpy(V2.rotation, rect, sizeof rect);
    Mat3 HCV;
    RegsUpdate_calcHomographyCoefficients(C, V2, 1000.0, HCV);
    // 14.-15.
    Mat3 HA = Mul(HCV, HAW);
    double const h22 = HA(2, 2);
    for (double& e : HA.data) e /= h22;
    F = swap ? HA : HB;
    G = swap ? HB : HA;
    // 16. The scalars.
    refDisparity = f * baselineX / planeDistance + disparityOffset;
    if (refDisparity > 256) refDisparity = 256;
    scale = (swap ? -1.0 : 1.0) * fabs(baselineX / bn);
    double z4[3], d4[3] = {cam4.position[0] - B.position[0], cam4.position[1] - B.position[1],
                           cam4.position[2] - B.position[2]};
    Column(cam4.rotation, 2, z4);
    q1 = Dot(z4, e1) / f, q2 = Dot(z4, e2) / f, q3 = Dot(z4, d4) / (f * baselineX), q4 = Dot(z4, e3);
    sx = -(cam1.width / 2.0) - p.pixelCenterX + p.imageShiftX;
    sy = -(cam1.height / 2.0) - p.pixelCenterY + p.imageShiftY;
    tx = -(cam0.width / 2.0), ty = -(cam0.height / 2.0);
  }
  bool finite = true;
  for (u32 i = 0; i < 9; ++i) finite = finite && Finite(F.data[i]) && Finite(G.data[i]);
  if (!finite) {
    LUMO_ERR("GDE: DXC: the rectification is not finite; calibration refused");
    return -1;
  }

  // 17. The block.
  Set(regs, 0xA000, 0, 2, 3);
  Set(regs, 0xA004, 0, 20, Rnd(256 * sx)), Set(regs, 0xA008, 0, 20, Rnd(256 * sy));
  Set(regs, 0xA00C, 0, 20, Rnd(256 * tx)), Set(regs, 0xA010, 0, 20, Rnd(256 * ty));
  Set(regs, 0xA014, 0, 24, Rnd(ldexp(scale, 20)));
  Set(regs, 0xA018, 0, 21, 0), Set(regs, 0xA01C, 0, 25, 0);
  Set(regs, 0xA020, 0, 21, Rnd(1024 * refDisparity));
  Set(regs, 0xA024, 0, 19, Rnd(ldexp(q1, 28))), Set(regs, 0xA028, 0, 19, Rnd(q2));
  Set(regs, 0xA02C, 0, 16, Rnd(ldexp(q3, 25)));
  Set(regs, 0xA030, 0, 24, Rnd(ldexp(q4, 23)));
  Set(regs, 0xA038, 0, 8, 0), Set(regs, 0xA038, 16, 8, 0xFF);
  Set(regs, 0xA040, 0, 26, Rnd(ldexp(G(0, 0), 24))), Set(regs, 0xA044, 0, 26, Rnd(ldexp(G(0, 1), 24)));
  Set(regs, 0xA048, 0, 27, Rnd(ldexp(G(0, 2), 14)));
  Set(regs, 0xA04C, 0, 31, Rnd(ldexp(G(2, 0), 34))), Set(regs, 0xA050, 0, 31, Rnd(ldexp(G(2, 1), 34)));
  Set(regs, 0xA054, 0, 23, Rnd(ldexp(G(2, 2), 22)));
  for (u32 r = 0; r < 2; ++r) {
    u32 const at = 0xA058 + 12 * r;
    Set(regs, at, 0, 26, Rnd(ldexp(F(r, 0), 24))), Set(regs, at + 4, 0, 26, Rnd(ldexp(F(r, 1), 24)));
    Set(regs, at + 8, 0, 27, Rnd(ldexp(F(r, 2), 14)));
  }
  Set(regs, 0xA070, 0, 31, Rnd(ldexp(F(2, 0), 34))), Set(regs, 0xA074, 0, 31, Rnd(ldexp(F(2, 1), 34)));
  Set(regs, 0xA078, 0, 23, Rnd(ldexp(F(2, 2), 22)));
  return 0;
}
