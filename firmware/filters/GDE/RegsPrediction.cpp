// The disparity prediction block of the depth engine's register image: the
// disparity search range (the preset's, or measured over a grid of camera 0's
// pixels between the near and far planes), and with prediction on the two
// plane-induced homographies between the pair at the near and far planes,
// the epipolar matrix, the per-region search windows and three radial
// tables; the range and the image shift also go to the 0x8000 block.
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
Mat3 Transpose(Mat3 const& a) {
  Mat3 r;
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) r(i, j) = a(j, i);
  return r;
}
// The adjugate over the determinant; false for a singular matrix.
bool Inverse(Mat3 const& m, Mat3& out) {
  Mat3 adj;
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) {
      // The cyclic indices already carry each cofactor's sign: adj(0,1) comes out as m(2,1) m(0,2)
      // - m(2,2) m(0,1), so no separate sign factor is applied.
      u32 const r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      adj(i, j) = m(r0, c0) * m(r1, c1) - m(r0, c1) * m(r1, c0);
    }
  double const det = m(0, 0) * adj(0, 0) + m(0, 1) * adj(1, 0) + m(0, 2) * adj(2, 0);
  // The second test catches a NaN determinant, which compares unequal to zero. On false, out keeps
  // whatever it held.
  if (!(det != 0) || !(det == det)) return false;
  for (u32 i = 0; i < 9; ++i) out.data[i] = adj.data[i] / det;
  return true;
}
bool Finite(Mat3 const& m) {
  for (double v : m.data)
    if (!(v == v) || v > 1e300 || v < -1e300) return false;
  return true;
}

// Negative values go in as two's complement and high bits are dropped without saturation: -2000 in
// a 13-bit field becomes 6192. Callers must keep values within the field's range.
void Set(glentRegs_t* regs, u32 offset, u32 lo, u32 width, i64 value) {
  glentSetField(regs, offset, lo, width, static_cast<u32>(static_cast<i32>(value)));
}
// A byte or a halfword at its own offset.
void SetByte(glentRegs_t* regs, u32 offset, i64 value) { Set(regs, offset & ~3u, 8 * (offset & 3), 8, value); }
void SetHalf(glentRegs_t* regs, u32 offset, i64 value) { Set(regs, offset & ~3u, 8 * (offset & 2), 16, value); }

// One matrix in the shared layout: rows 0 and 1 at 2^first (column 2 at
// 2^(first - 11)), row 2 at 2^35 and (2,2) at 2^22.
void SetMatrix(glentRegs_t* regs, u32 base, Mat3 const& m, int first) {
  for (u32 r = 0; r < 2; ++r) {
    // Row 0 takes the caller's exponent, row 1 stays at 19. This matters for the epipolar matrix,
    // passed with 29: its row 0 belongs to slopes, its row 1 to offsets in pixels. Signed 31-bit
    // values reach just under 2 at 2^29 and just under 2048 at 2^19.
    int const s = r == 0 ? first : 19;
    Set(regs, base + 12 * r, 0, 31, Rnd(ldexp(m(r, 0), s)));
    Set(regs, base + 12 * r + 4, 0, 31, Rnd(ldexp(m(r, 1), s)));
    Set(regs, base + 12 * r + 8, 0, 22, Rnd(ldexp(m(r, 2), s - 11)));
  }
  // These two entries fill whole words, so they are stored without a field mask; at 2^35 a
  // magnitude above 1/16 no longer fits.
  regs->at(base + 0x18) = static_cast<u32>(static_cast<i32>(Rnd(ldexp(m(2, 0), 35))));
  regs->at(base + 0x1C) = static_cast<u32>(static_cast<i32>(Rnd(ldexp(m(2, 1), 35))));
  Set(regs, base + 0x20, 0, 24, Rnd(ldexp(m(2, 2), 22)));
}

}  // namespace

// Every refusal returns -1 before the first register write, so a refused calibration leaves the
// image as this method found it. The search range has to be settled first, because it also widens
// camera 1's table extents.
i32 RegsUpdateImpl::ProducePredictionConfig() {
  if (regs == nullptr || depthCfg == nullptr) return -1;
  WCEDepthConfig const& p = *depthCfg;
  bool const swap = p.swapInputs != 0;
  u32 const W0 = cam0.width, H0 = cam0.height;
  Vec3 const nZ{{0.0, 0.0, 1.0}};
  Vec3 const nP{{planeNormal[0], planeNormal[1], planeNormal[2]}};

  // 1. The search range.
  double xmin = p.searchRangeX[0], xmax = p.searchRangeX[1], ymin = p.searchRangeY[0], ymax = p.searchRangeY[1];
  if (p.scanSearchRange) {
    double lx = 1e300, hx = -1e300, ly = 1e300, hy = -1e300;
    // 200 samples span 199 steps, so the last one lands on the border pixel: a width of 640 gives
    // 639 / 199 = 3.21 and sample 199 falls on 639.
    double const stepX = (double(W0) - 1) / 199, stepY = (double(H0) - 1) / 199;
    for (u32 i = 0; i < 200; ++i)
      for (u32 j = 0; j < 200; ++j) {
        double const gx = i * stepX, gy = j * stepY;
        double fx, fy, nx, ny, tx, ty;
        if (!swap) {
          // The far or near plane takes the pixel from cam0 to cam2; that result is then used as a
          // cam3 pixel, which the reference plane takes to cam1.
          RegsUpdate_ApplyHomographyBetweenCams(p.farDistance, nZ, cam0, cam2, gx, gy, tx, ty);
          RegsUpdate_ApplyHomographyBetweenCams(planeDistance, nP, cam3, cam1, tx, ty, fx, fy);
          RegsUpdate_ApplyHomographyBetweenCams(p.nearDistance, nZ, cam0, cam2, gx, gy, tx, ty);
          RegsUpdate_ApplyHomographyBetweenCams(planeDistance, nP, cam3, cam1, tx, ty, nx, ny);
        } else {
          // With the inputs swapped the reference plane comes first. It does not depend on the
          // searched distance, so one result serves both the far and the near mapping.
          RegsUpdate_ApplyHomographyBetweenCams(planeDistance, nP, cam0, cam3, gx, gy, tx, ty);
          RegsUpdate_ApplyHomographyBetweenCams(p.farDistance, nZ, cam2, cam1, tx, ty, fx, fy);
          RegsUpdate_ApplyHomographyBetweenCams(p.nearDistance, nZ, cam2, cam1, tx, ty, nx, ny);
        }
        double const dx[2] = {fx - gx, nx - gx}, dy[2] = {fy - gy, ny - gy};
        for (u32 k = 0; k < 2; ++k) {
          lx = dx[k] < lx ? dx[k] : lx, hx = dx[k] > hx ? dx[k] : hx;
          ly = dy[k] < ly ? dy[k] : ly, hy = dy[k] > hy ? dy[k] : hy;
        }
      }
    // Rounding goes outwards so that the margin is not cut: a least displacement of -12.3 with a
    // margin of 2 gives floor(-14.3) = -15.
    xmin = floor(lx - p.scanMarginX), xmax = ceil(hx + p.scanMarginX);
    ymin = floor(ly - p.scanMarginY), ymax = ceil(hy + p.scanMarginY);
    if (!(xmin > -1e6 && xmax < 1e6 && ymin > -1e6 && ymax < 1e6)) {
      LUMO_ERR("GDE: prediction: the scanned search range is not finite; calibration refused");
      return -1;
    }
  }

  // A scanned range is dropped when prediction is off, yet the scan has already run and can still
  // refuse the calibration.
  if (!p.predictionEnable) {
    // 2. The preset's range; the block itself is left alone.
    xmin = p.searchRangeX[0], xmax = p.searchRangeX[1], ymin = p.searchRangeY[0], ymax = p.searchRangeY[1];
    Set(regs, 0x811C, 27, 2, 3);
    Set(regs, 0x80A0, 19, 1, 0);
  } else {
    // 3.-4. The pair, the second camera's principal point moved by the
    // image shift; the nearer plane first when camera 0 is left of camera 2.
    Cam A, B;
    CopyCamParams(A, swap ? cam1 : cam0);
    CopyCamParams(B, swap ? cam0 : cam1);
    // Whichever way the pair is ordered, this is the copy of cam1. The member itself stays
    // unshifted, so the table centres of step 12 subtract the shift again.
    Cam& shifted = swap ? A : B;
    shifted.centerX -= shifted.pixelScale * p.imageShiftX;
    shifted.centerY -= shifted.pixelScale * p.imageShiftY;
    bool const left = cam0.position[0] < cam2.position[0];
    double const d1 = left ? p.nearDistance : p.farDistance, d2 = left ? p.farDistance : p.nearDistance;
    // 5.-9.
    Mat3 h1, h2, h3, h4, f;
    RegsUpdate_calcHomographyCoefficients(A, cam2, d1, h1);
    RegsUpdate_calcHomographyCoefficients(A, cam2, d2, h2);
    RegsUpdate_calcHomographyCoefficients(cam3, B, nP, planeDistance, h3);
    RegsUpdate_calcHomographyCoefficients(B, cam3, nP, planeDistance, h4);
    // The right-hand factor acts first: A to cam2 through the depth plane, then cam3 to B through
    // the reference plane.
    Mat3 P1 = Mul(h3, h1), P2 = Mul(h3, h2);
    RegsUpdate_CalcFundamentalMatrix(A, cam2, f);
    // If y^T f x = 0 and y = h4 z, then z^T (h4^T f) x = 0, which carries the epipolar constraint
    // over to B's pixels.
    Mat3 Fp = Mul(Transpose(h4), f);
    bool ok = true;
    if (swap) {
      // With swap, A is cam1, so the mappings are inverted and the matrix transposed to start from
      // cam0 again. The planes also trade places: the new P1 comes from the old P2.
      Fp = Transpose(Fp);
      Mat3 i1, i2;
      ok = Inverse(P2, i1) && Inverse(P1, i2);
      P1 = i1, P2 = i2;
    }
    double const p1n = P1(2, 2), p2n = P2(2, 2), en = Fp(1, 2);
    ok = ok && p1n != 0 && p2n != 0 && en != 0;
    Mat3 E;
    if (ok) {
      for (double& v : P1.data) v /= p1n;
      for (double& v : P2.data) v /= p2n;
      // A line (a, b, c) is y = -(a/b) x - c/b. Rows 0 and 1 of E therefore give the numerators of
      // slope and offset, row 2 the common denominator, scaled so that E(2,2) = 1.
      for (u32 c = 0; c < 3; ++c) {
        E(0, c) = -Fp(0, c) / en;
        E(1, c) = -Fp(2, c) / en;
        E(2, c) = Fp(1, c) / en;
      }
      // A NaN or a tiny divisor passes the tests against zero, so the quotients are tested again.
      ok = Finite(P1) && Finite(P2) && Finite(E);
    }
    if (!ok) {
      LUMO_ERR("GDE: prediction: the pair's homographies or epipolar matrix are singular; calibration refused");
      return -1;
    }
    // 10. The matrices.
    SetMatrix(regs, 0x1D180, E, 29);
    SetMatrix(regs, 0x1D1C0, E, 29);
    SetMatrix(regs, 0x1D140, P2, 19);
    SetMatrix(regs, 0x1D100, P1, 19);
    // 11. The windows of the nine cells: corners, edges and the centre.
    static u8 const kClass[9] = {2, 1, 2, 1, 0, 1, 2, 1, 2};
    for (u32 k = 0; k < 9; ++k) {
      u32 const c = kClass[k], at = 0x1D004 + 4 * k;
      SetByte(regs, at, -p.winLo1[c]), SetByte(regs, at + 1, p.winHi1[c]);
      Set(regs, at, 16, 4, -p.winLo2[c]), Set(regs, at, 20, 4, p.winHi2[c]);
      Set(regs, at, 24, 4, -p.winLo3[c]), Set(regs, at, 28, 4, p.winHi3[c]);
      Set(regs, 0x1D028 + 4 * k, 0, 4, -p.winLo4[c]), Set(regs, 0x1D028 + 4 * k, 4, 4, -p.winHi4[c]);
      SetByte(regs, 0x1D050 + 4 * k, 4 * p.winScaleLo[c]), SetByte(regs, 0x1D050 + 4 * k + 1, 4 * p.winScaleHi[c]);
    }
    // The floor matters at zero: s = 0 gives floor(-1 / 8) = -1, stored as 0xFF, while s = 1 with
    // n = 640 gives floor(639 / 8) = 79.
    auto split = [](i16 s, u32 n) { return Rnd(floor((double(s) * n - 1) / 8)); };
    i64 const r[4] = {split(p.regionSplit[0], W0), split(p.regionSplit[2], H0), split(p.regionSplit[1], W0),
                      split(p.regionSplit[3], H0)};
    for (u32 i = 0; i < 4; ++i) SetByte(regs, 0x1D04C + i, r[i]), SetByte(regs, 0x1D074 + i, r[i]);
    SetByte(regs, 0x1D078, Rnd(-16 * p.predOffsetX));
    SetByte(regs, 0x1D079, Rnd(16 * p.predOffsetY));
    Set(regs, 0x1D000, 0, 3, 0);
    // 12. The radial tables; camera 1's extent widened by the search range.
    double const cx0 = double(Rnd(cam0.centerX / cam0.pixelScale)), cy0 = double(Rnd(cam0.centerY / cam0.pixelScale));
    // Distance from the centre to the farther border: width 640 and centre 330 give 10 + 320 =
    // 330.
    double const hx0 = fabs(W0 / 2.0 - cx0) + W0 / 2.0, hy0 = fabs(H0 / 2.0 - cy0) + H0 / 2.0;
    double const cx1 = double(Rnd(cam1.centerX / cam1.pixelScale)) - p.imageShiftX;
    double const cy1 = double(Rnd(cam1.centerY / cam1.pixelScale)) - p.imageShiftY;
    double const W1 = cam1.width, H1 = cam1.height;
    double const hx1 = fabs(xmax - xmin) + fabs(W1 / 2 - cx1) + W1 / 2;
    double const hy1 = fabs(ymax - ymin) + fabs(H1 / 2 - cy1) + H1 / 2;
    double k0 = 0, k1 = 0, k2 = 0;
    auto table = [](Cam const& c, double scale, double hx, double hy, bool inverse, double* k) {
      return RegsUpdate_buildLUTForDUC1100(c.lutSize, c.radiusIdeal, c.radiusDistorted, 64, 14, scale, -1.0, 0.7, hx,
                                           hy, 11, inverse, k);
    };
    MathLibs::MatrixDyn l0 = table(cam0, cam0.pixelScale, hx0, hy0, true, &k0);
    MathLibs::MatrixDyn l1 = table(cam1, B.pixelScale, hx1, hy1, true, &k1);
    MathLibs::MatrixDyn l2 = table(cam1, B.pixelScale, 1.05 * hx1, 1.05 * hy1, false, &k2);
    // An empty or short table yields zeros instead of a read past its end.
    auto entry = [](MathLibs::MatrixDyn const& m, u32 i) { return m.Empty() || i >= m.rows * m.cols ? 0.0 : m.data[i]; };
    for (u32 i = 0; i < 64; ++i) {
      SetHalf(regs, 0x1D500 + 4 * i, Rnd(32768 * entry(l0, i)));
      SetHalf(regs, 0x1D700 + 4 * i, Rnd(32768 * entry(l1, i)));
      SetHalf(regs, 0x1D900 + 4 * i, Rnd(32768 * entry(l2, i)));
    }
    // Camera 1 appears twice, once per table direction: k2 belongs to l2, built with inverse
    // false, and k1 to l1.
    struct Centre {
      u32 at;
      double x, y, k;
    } const centres[3] = {{0x1D400, cx0, cy0, k0}, {0x1D410, cx1, cy1, k2}, {0x1D420, cx1, cy1, k1}};
    for (Centre const& c : centres) {
      Set(regs, c.at, 0, 13, Rnd(c.x)), Set(regs, c.at, 16, 13, Rnd(c.y));
      Set(regs, c.at + 4, 0, 13, 2000), Set(regs, c.at + 4, 16, 13, 2000);
      Set(regs, c.at + 8, 0, 13, -2000), Set(regs, c.at + 8, 16, 13, -2000);
      Set(regs, c.at + 12, 0, 15, Rnd(c.k)), Set(regs, c.at + 12, 16, 15, Rnd(c.k));
    }
    Set(regs, 0x811C, 27, 2, 3);
    Set(regs, 0x80A0, 19, 1, p.predictionRgFlag ? 1 : 0);
  }
  // 13. The search range and the image shift.
  for (u32 at = 0x80D0; at <= 0x80D4; at += 4) {
    // The limits are written relative to the image shift: xmin = -15 with a shift of 10 gives -25,
    // which nine bits hold as 487.
    Set(regs, at, 16, 9, Rnd(xmax - p.imageShiftX));
    Set(regs, at, 0, 9, Rnd(xmin - p.imageShiftX));
  }
  SetByte(regs, 0x80DA, Rnd(ymax - p.imageShiftY)), SetByte(regs, 0x80D8, Rnd(ymin - p.imageShiftY));
  SetByte(regs, 0x80DE, Rnd(ymax - p.imageShiftY)), SetByte(regs, 0x80DC, Rnd(ymin - p.imageShiftY));
  // Rounded up to a multiple of four, without the shift taken off: 33 becomes 36.
  Set(regs, 0x800C, 16, 11, Rnd(4 * ceil(ymax / 4)));
  Set(regs, 0x80CC, 0, 12, p.imageShiftX), Set(regs, 0x80CC, 16, 11, p.imageShiftY);
  return 0;
}
