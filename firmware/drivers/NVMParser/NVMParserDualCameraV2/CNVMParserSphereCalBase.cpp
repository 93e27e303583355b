#include <math.h>

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"

namespace {
double const kDegree = 0.017453292519943295;
float Radians(float degrees) { return (float)((double)degrees * kDegree); }
i8 Sign(float cosine) { return cosine > 0.0f ? 1 : -1; }
// A position times its sign (+1, -1, or 0 before the alignment is known);
// the most negative position flipped is the most positive one (its
// negation does not fit).
int Signed(int value, int sign) {
  if (sign == 0) return 0;
  if (sign > 0) return value;
  return value == -2147483647 - 1 ? 2147483647 : -value;
}
}  // namespace

void CNVMParserSphereCalBase::DetectHxBxAlignment(AlignmentDetectParams const& p) {
  float x = Radians(p.hallAngleDeg[0] - p.driveAngleDeg[0]);
  if (fabs((double)sinf(x)) < sin(0.34906584)) {
    hallSwap = false;
    hxBxFactor[0] = p.alignedFactor[0];
    hxBxFactor[1] = p.alignedFactor[1];
    signX = Sign(cosf(x));
    signY = Sign(cosf(Radians(p.hallAngleDeg[1] - p.driveAngleDeg[1])));
  } else {
    hallSwap = true;
    hxBxFactor[0] = p.swappedFactor[0];
    hxBxFactor[1] = p.swappedFactor[1];
    signX = Sign(cosf(Radians(p.hallAngleDeg[1] - p.driveAngleDeg[0])));
    signY = Sign(cosf(Radians(p.hallAngleDeg[0] - p.driveAngleDeg[1])));
  }
}

void CNVMParserSphereCalBase::CheckHxSignFlip(float out[2], float x, float y, bool applySign) const {
  out[0] = hallSwap ? y : x;
  out[1] = hallSwap ? x : y;
  if (applySign) {
    out[0] *= (float)signX;
    out[1] *= (float)signY;
  }
}

void CNVMParserSphereCalBase::CheckHxSignFlip(int out[2], int x, int y, bool applySign) const {
  out[0] = hallSwap ? y : x;
  out[1] = hallSwap ? x : y;
  if (applySign) {
    out[0] = Signed(out[0], signX);
    out[1] = Signed(out[1], signY);
  }
}

void CNVMParserSphereCalBase::ComputeHardStop(sOisCalData const& cal, u8 iterations, bool clamped, int limit,
                                              float const centre[2], QuadParams const offsets[2], QuadParams xs,
                                              QuadParams ys, QuadParams& out) const {
  float const lim = (float)limit;
  for (int i = 0; i < 4; ++i) {
    bool xCorner = i < 2;
    float u =
        (xCorner ? cosf(cal.radiansFromXtoH[0]) : sinf(cal.radiansFromXtoH[0])) * (float)cal.hToMicrons[0] / 256.0f;
    float v =
        (xCorner ? cosf(cal.radiansFromXtoH[1]) : sinf(cal.radiansFromXtoH[1])) * (float)cal.hToMicrons[1] / 256.0f;
    float pair[2];
    CheckHxSignFlip(pair, xs.v[i], ys.v[i], false);
    float ex = offsets[0].v[i] * (float)cal.emCoupling[0];
    float ey = offsets[1].v[i] * (float)cal.emCoupling[1];
    float X = (float)((double)(pair[0] * (float)signX) - ((double)ex * (1.0 / 65536.0) + (double)centre[0]));
    float Y = (float)((double)(pair[1] * (float)signY) - ((double)ey * (1.0 / 65536.0) + (double)centre[1]));
    float P = u * X + v * Y;
    float const* a = xCorner ? cal.sph_H0_quad_x : cal.sph_H0_quad_y;
    float const* b = xCorner ? cal.sph_H1_quad_x : cal.sph_H1_quad_y;
    auto bound = [i, lim](float p) {
      if (i == 0 || i == 2) return p > lim ? p : lim;
      return p < -lim ? p : -lim;
    };
    for (u8 k = 0; k < iterations; ++k) {
      float t = (P / 256.0f) / cal.calFudgeFactor;
      if (!clamped) {
        P = (u + (t * a[0] + t * (t * a[1]))) * X + (v + (t * b[0] + t * (t * b[1]))) * Y;
      } else {
        float L = xCorner ? 0.1f : 0.02f;
        float du = t * a[0];
        if (du / u > L)
          du = u * L;
        else if (du / u < -L)
          du = -u * L;
        float dv = t * b[0];
        if (dv / v > L)
          dv = v * L;
        else if (dv / v < -L)
          dv = -v * L;
        P = (u + du) * X + (v + dv) * Y;
      }
      P = bound(P);
    }
    P = bound(P);
    out.v[i] = truncf(P);
  }
}
