/*
 * Corrects the red plane of a lens-shading profile for the colour temperature of the light.
 * SetParamsFullImage has to run before SetParamsCroppedImage, which derives each grid point's
 * distance from the image centre and, from that, four red reference planes. For each frame,
 * UpdateT steps the colour temperature towards its target, and UpdateALS rebuilds the references
 * from the profile it is given and blends them into that profile's red plane. Setters that change
 * the mode raise resetPending, which the next UpdateT consumes.
 */
#include "drivers/Algorithm/LSC/CAdaptiveLS.h"

#include <new>
#include <string.h>

#include "common/misc/CInterpolation.h"
#include "lumo/CLogger.h"

namespace {

// One row per reference, highest power of the distance first. The all-zero second row leaves only
// the constant 1 that BuildReferences adds, so that reference equals the red plane.
i64 const kDefaultPoly[4][4] = {{930359, -13792700416LL, 4221446876930LL, 0},
                                {0, 0, 0, 0},
                                {-28745728, 22309400049LL, -4466321063936LL, 0},
                                {-32765952, 30741199239LL, -6537030342656LL, 0}};

// The rounded square root, found bit by bit from 2^15 down.
u32 RoundedSqrt(u32 v) {
  u32 s = 0;
  for (u32 bit = 1u << 15; bit != 0; bit >>= 1) {
    u32 const t = s | bit;
    if (u64(t) * t <= v) s = t;
  }
  // Rounds up when the remainder exceeds s: 6 leaves 2 over s = 2 and stays 2, while 7 leaves 3
  // and becomes 3.
  return u64(v) - u64(s) * s > s ? s + 1 : s;
}

inline u32 Diff(u32 a, u32 b) { return a > b ? a - b : b - a; }

}  // namespace

CAdaptiveLS::CAdaptiveLS() {
  // A plain object on the framework heap.
  void* p = _lumoMalloc(sizeof(CInterpolation));
  interpolation = p != nullptr ? new (p) CInterpolation() : nullptr;
  memcpy(poly, kDefaultPoly, sizeof poly);
  memset(reference, 0, sizeof reference);
  memset(distance, 0, sizeof distance);
}

CAdaptiveLS::~CAdaptiveLS() {
  if (interpolation != nullptr) {
    // Built by placement new, so the destructor has to be called by hand before the memory is
    // freed.
    interpolation->~CInterpolation();
    _lumoFree(interpolation);
  }
}

void CAdaptiveLS::getALS2state(sALS2state* out) {
  if (out == nullptr) return;
  // 64 bytes cover the two 16-entry arrays; the last word, method, is set next.
  memset(out, 0, 64);
  out->method = method;
}

void CAdaptiveLS::ALSFastmodeEnable(bool on) {
  CLogger::Print("CAdaptiveLS::%s(%d) line %d: setting fastModeEn = %d \n", "ALSFastmodeEnable", int(on), 843, int(on));
  fastMode = on ? 1 : 0;
}

void CAdaptiveLS::SetEnable(bool on, eCIspALSMethod m) {
  if (on && !enabled) resetPending = 1;
  enabled = on ? 1 : 0;
  method = m;
  if (!on) cctValid = 0, currentCCT = kDefaultCCT;
}

void CAdaptiveLS::SetParamsFullImage(u32 w, u32 h) { halfCalibWidth = w / 2, halfCalibHeight = h / 2; }

void CAdaptiveLS::SetParamsCroppedImage(sLSParamsCropped const*, sLensShadingProfile const* p) {
  if (p == nullptr) return;
  originX = p->originX, originY = p->originY;
  stepX = p->stepX, stepY = p->stepY;
  // The maps are fixed 48 x 64 arrays, so a larger grid is cut here and points beyond it keep
  // their red value.
  gridWidth = p->gridWidth > u32(kColumns) ? u32(kColumns) : u32(p->gridWidth);
  gridHeight = p->gridHeight > u32(kRows) ? u32(kRows) : u32(p->gridHeight);
  BuildDistanceMap();
  BuildReferences(p);
  cctValid = 0, currentCCT = kDefaultCCT;
}

int CAdaptiveLS::SetCCTTableForALS(u8 count, u32 const* values) {
  if (count > kTables || (count != 0 && values == nullptr)) return 1;
  for (u32 i = 0; i < count; ++i) refCCT[i] = values[i];
  return 0;
}

int CAdaptiveLS::SetALSPolynomialTable(u8 table, u8 count, u32 cct, i64 const* c) {
  if (table >= kTables || count > kCoefficients || (count != 0 && c == nullptr)) return 1;
  coefficientCount = count;
  refCCT[table] = cct;
  for (u32 i = 0; i < count; ++i) poly[table][i] = c[i];
  return 0;
}

int CAdaptiveLS::GetALSPolynomialTable(u8 table, u8* count, u32* cct, i64* c) const {
  if (table >= kTables) return 1;
  if (count != nullptr) *count = coefficientCount;
  if (cct != nullptr) *cct = refCCT[table];
  if (c != nullptr)
    for (u32 i = 0; i < coefficientCount && i < kCoefficients; ++i) c[i] = poly[table][i];
  return 0;
}

void CAdaptiveLS::SetCCTConvSpeed(u32 a, u32 b) {
  // Rescales a/b to 255ths: 1/4 becomes 63. A zero b gives speed 0, with which the recursive
  // filter holds its old value.
  speed = b != 0 ? u32(u64(a) * 255 / b) : 0;
  speedDenominator = 255;
}

void CAdaptiveLS::EnableHalfALSC(bool on) {
  halfPattern = on ? 1 : 0;
  resetPending = 1;
}

void CAdaptiveLS::SuspendALSUpdates(bool on) {
  if (suspended && !on) resetPending = 1;
  suspended = on ? 1 : 0;
}

void CAdaptiveLS::BuildDistanceMap() {
  // The sizes are already halved, so a calibration width of 4096 puts the centre at 1024; origin
  // and step must use the same halved scale.
  i64 const cx = halfCalibWidth / 2, cy = halfCalibHeight / 2;
  for (u32 r = 0; r < gridHeight; ++r)
    for (u32 c = 0; c < gridWidth; ++c) {
      i64 const dx = i64(originX) + i64(stepX) * c - cx, dy = i64(originY) + i64(stepY) * r - cy;
      u64 const d2 = u64(dx * dx + dy * dy);
      distance[r][c] = RoundedSqrt(d2 > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(d2));
    }
}

void CAdaptiveLS::BuildReferences(sLensShadingProfile const* p) {
  u32 const stride = p->gridWidth;
  // A profile beyond its planes has no references.
  if (u32(p->gridWidth) * p->gridHeight > sLensShadingProfile::kPlanePoints) return;
  for (u32 r = 0; r < gridHeight && r < p->gridHeight; ++r)
    for (u32 c = 0; c < gridWidth && c < stride; ++c) {
      u64 const d = distance[r][c];
      // This is the plane UpdateALS overwrites, so the profile must hold the uncorrected red again
      // before each call, or the correction compounds.
      u32 const red = p->planes[2][r * stride + c];
      for (u32 k = 0; k < kTables; ++k) {
        // Wrapping unsigned arithmetic, 4096 = 1 after the shift.
        u64 const m = (u64(poly[k][0]) * d * d * d * d + u64(poly[k][1]) * d * d * d + u64(poly[k][2]) * d * d +
                       u64(poly[k][3]) * d + (u64(1) << 59)) >>
                      47;
        reference[k][r][c] = u16((m * red) >> 12);
      }
    }
}

// cct carries the previous value in and the new one out; it is left alone when 0 is returned.
int CAdaptiveLS::UpdateT(sLsConfigMeta const* meta, u32* cct) {
  if (meta == nullptr || cct == nullptr) return 0;
  u32 lower = lowerLimit, upper = upperLimit;
  // Above 20000 lux both limits slide towards 4000, reaching it at 65535: a lower limit of 3000 is
  // 3500 at lux 42768.
  if (meta->lux >= 20001) {
    u32 const l = meta->lux;
    lower = u32((u64(65535 - l) * lower + u64(l - 20000) * 4000) / 45535);
    upper = u32((u64(65535 - l) * upper + u64(l - 20000) * 4000) / 45535);
  }
  u32 target = kDefaultCCT;
  if (manualEnable) {
    target = manualCCT;
    if (lower != 0 && upper != 0) {
      if (target > upper) target = upper;
      if (target < lower) target = lower;
    }
  }
  u32 const incoming = *cct;
  u32 previous;
  // A pending reset forces one update even while suspended or without a valid colour temperature.
  if (resetPending) {
    resetPending = 0;
    previous = incoming;
  } else {
    if (suspended || meta->cctValid != 1) {
      cctValid = meta->cctValid != 0;
      return 0;
    }
    if (cctValid && incoming == target) return 0;
    // Within the threshold the filter starts from the target itself and so lands on it, instead of
    // creeping closer by ever smaller steps.
    previous = Diff(incoming, target) > deltaThreshold ? incoming : target;
  }
  u32 next = target;
  if (cctFilter == kALSCFilterRecursive) {
    u32 const den = speedDenominator, s = speed > den ? den : speed;
    // With speed 63 of 255, a step from 5000 towards 4000 gives 4752.
    next = den != 0 ? u32((u64(s) * target + u64(den - s) * previous) / den) : 0;
  }
  *cct = next;
  currentCCT = next;
  cctValid = meta->cctValid != 0;
  return 1;
}

void CAdaptiveLS::UpdateALS(u32 cct, sLensShadingProfile* p) {
  if (!enabled || p == nullptr || u32(p->gridWidth) * p->gridHeight > sLensShadingProfile::kPlanePoints) return;
  currentCCT = cct;
  BuildReferences(p);
  // The two references blended and their weights, by mode.
  u32 lo = 0, hi = 0;
  if (opMode == kALSCOpAll) {
    if (cct <= refCCT[0]) {
      lo = hi = 0;
    } else if (cct >= refCCT[3]) {
      lo = hi = 3;
    } else {
      // The search needs refCCT in ascending order; lo stops at 2, so hi never passes the last
      // table.
      lo = 0;
      while (lo < 2 && cct >= refCCT[lo + 1]) ++lo;
      hi = cct == refCCT[lo] ? lo : lo + 1;
    }
  } else {
    u32 const a = opMode == kALSCOpOuter ? 0 : 1, b = opMode == kALSCOpOuter ? 3 : 2;
    lo = cct <= refCCT[a] ? a : cct >= refCCT[b] ? b : a;
    hi = cct <= refCCT[a] ? a : cct >= refCCT[b] ? b : b;
  }
  // Each weight is the distance to the opposite reference: 4500 between 4000 and 6000 gives wLo
  // 1500 and wHi 500, three quarters of the lower one.
  u32 const wLo = Diff(refCCT[hi], cct), wHi = Diff(refCCT[lo], cct), sum = wLo + wHi;
  u32 const stride = p->gridWidth;
  for (u32 r = 0; r < gridHeight && r < p->gridHeight; ++r)
    for (u32 c = 0; c < gridWidth && c < stride; ++c) {
      u16 v;
      // The half pattern keeps the right half on reference 1, for comparison with the blended left
      // half.
      if (halfPattern && c >= gridWidth / 2)
        v = reference[1][r][c];
      else if (lo == hi || sum == 0)
        v = reference[lo][r][c];
      else
        v = u16((u64(reference[hi][r][c]) * wHi + u64(reference[lo][r][c]) * wLo) / sum);
      p->planes[2][r * stride + c] = v;
    }
}
