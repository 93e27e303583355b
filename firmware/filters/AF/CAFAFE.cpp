#include "filters/AF/CAFAFE.h"

bool CAFAFE::Tune(sAFScanTuning const& t) {
  if (t.low > t.high || t.high > 255 || t.coarseStep == 0 || t.fineStep == 0 || t.dropPercent == 0 ||
      t.dropPercent > 100 || t.dropCount == 0 || t.flatPercent > 100 || t.fallback > 255)
    return false;
  tuning = t;
  return true;
}

u16 CAFAFE::Clamp(int p) const {
  if (p < tuning.low) return tuning.low;
  if (p > tuning.high) return tuning.high;
  return u16(p);
}

u16 CAFAFE::OneShotStart(u16 current) {
  scanCount = 0;
  belowCount = 0;
  fineNext = 0;
  bestScore = 0;
  peakFound = false;
  direction = int(current) - tuning.low <= tuning.high - int(current) ? 1 : -1;
  oneShot = kScan;
  lensPosition = direction > 0 ? tuning.low : tuning.high;
  bestScanPos = lensPosition;
  return lensPosition;
}

void CAFAFE::Abort() {
  oneShot = kIdle;
  scanCount = 0;
}

void CAFAFE::Record(u64 score, u16 position) {
  if (scanCount < kMaxSamples) {
    scanPos[scanCount] = position;
    scanScore[scanCount] = score;
    scanCount++;
  }
  if (score > bestScore || scanCount == 1) {
    bestScore = score;
    bestScanPos = position;
  }
}

bool CAFAFE::Flat(u64 const* score, u32 n, u8 percent) {
  if (n == 0) return true;
  u64 lo = score[0], hi = score[0];
  for (u32 i = 1; i < n; ++i) {
    if (score[i] < lo) lo = score[i];
    if (score[i] > hi) hi = score[i];
  }
  if (hi == 0) return true;
  return (hi - lo) * 100 / hi < percent;
}

bool CAFAFE::PeakOf(u16 const* pos, u64 const* score, u32 n, u16* peak) {
  if (n == 0 || peak == nullptr) return false;
  u32 best = 0;
  for (u32 i = 1; i < n; ++i)
    if (score[i] > score[best]) best = i;
  // The nearest sample on each side of the best one.
  int left = -1, right = -1;
  for (u32 i = 0; i < n; ++i) {
    if (pos[i] < pos[best] && (left < 0 || pos[i] > pos[left])) left = int(i);
    if (pos[i] > pos[best] && (right < 0 || pos[i] < pos[right])) right = int(i);
  }
  *peak = pos[best];
  if (left < 0 || right < 0) return true;
  double const x0 = pos[left], x1 = pos[best], x2 = pos[right];
  double const y0 = double(score[left]), y1 = double(score[best]), y2 = double(score[right]);
  double const denom = (x0 - x1) * (x0 - x2) * (x1 - x2);
  double const a = (x2 * (y1 - y0) + x1 * (y0 - y2) + x0 * (y2 - y1)) / denom;
  double const b = (x2 * x2 * (y0 - y1) + x1 * x1 * (y2 - y0) + x0 * x0 * (y1 - y2)) / denom;
  if (!(a < 0)) return true;  // not a cap: the best sample stands
  double v = -b / (2 * a);
  if (v < x0) v = x0;
  if (v > x2) v = x2;
  *peak = u16(v + 0.5);
  return true;
}

void CAFAFE::Finish(u16 target) {
  oneShot = kEnded;
  lensPosition = target;
}

bool CAFAFE::Step(u64 score, u16 position, u16* target) {
  switch (oneShot) {
    case kScan: {
      Record(score, position);
      bool const past = position != bestScanPos && score * 100 < bestScore * tuning.dropPercent;
      belowCount = past ? belowCount + 1 : 0;
      int const next = int(position) + direction * int(tuning.coarseStep);
      bool const atEnd = direction > 0 ? position >= tuning.high : position <= tuning.low;
      if (!atEnd && belowCount < tuning.dropCount && scanCount < kMaxSamples - 4) {
        lensPosition = Clamp(next);
        *target = lensPosition;
        return true;
      }
      if (Flat(scanScore, scanCount, tuning.flatPercent)) {
        // No peak: the lens goes to the fallback, not to the noise's top.
        peakFound = false;
        Finish(Clamp(tuning.fallback));
        *target = lensPosition;
        return true;
      }
      peakFound = true;
      u16 p = bestScanPos;
      PeakOf(scanPos, scanScore, scanCount, &p);
      fine[0] = Clamp(int(p) - int(tuning.fineStep));
      fine[1] = Clamp(p);
      fine[2] = Clamp(int(p) + int(tuning.fineStep));
      // The fine steps run back towards where the scan came from.
      if (direction > 0) {
        u16 t = fine[0];
        fine[0] = fine[2];
        fine[2] = t;
      }
      fineNext = 0;
      oneShot = kFine;
      lensPosition = fine[fineNext++];
      *target = lensPosition;
      return true;
    }
    case kFine: {
      Record(score, position);
      if (fineNext < 3) {
        lensPosition = fine[fineNext++];
        *target = lensPosition;
        return true;
      }
      u16 p = bestScanPos;
      PeakOf(scanPos, scanScore, scanCount, &p);
      Finish(p);
      *target = lensPosition;
      return true;
    }
    case kEnded:
      // The frame taken at the final position: the search is done.
      if (position == lensPosition) oneShot = kDone;
      return false;
    case kDone: oneShot = kIdle; return false;
    default: return false;
  }
}
