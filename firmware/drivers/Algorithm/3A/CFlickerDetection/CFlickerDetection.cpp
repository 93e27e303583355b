/*
 * Decides per frame which mains frequency exposure should follow, by looking for regular sign
 * changes in the frame-to-frame difference of a row brightness profile. Process is the entry: it
 * adopts a host choice, drops frames whose exposure does not suit the test, fills the difference
 * array and calls DetectFlickering. That turns sign changes into spacings, asks IsFlickering
 * whether they look regular and moves a score; a score that falls far enough flips the mode. The
 * previous rows and the score carry over between calls, so frames must arrive in order.
 */
#include "drivers/Algorithm/3A/CFlickerDetection/CFlickerDetection.h"

#include <math.h>
#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

// Integer division that answers 0 for a zero divisor.
inline u32 DivU(u32 a, u32 b) { return b ? a / b : 0; }
inline i32 DivI(i64 a, i32 b) {
  // The difference of two i32 rows can need 33 bits, so the quotient is formed in 64 bits and then
  // clamped.
  if (!b) return 0;
  i64 const q = a / b;
  return q > 0x7FFFFFFF ? 0x7FFFFFFF : (q < -0x7FFFFFFF ? -0x7FFFFFFF : i32(q));
}

}  // namespace

CFlickerDetection::CFlickerDetection(char const* name, CObject* parent, eCAEAntiFlickeringMode mode,
                                     int consecutiveFrameThreshold)
    : CObject(name, parent), m_nConsecutiveFrameThreshold(consecutiveFrameThreshold), m_eAntiFlickerMode(mode) {
  Init(kDefaultRows);
  flickerScore = kScoreStart;
}

CFlickerDetection::~CFlickerDetection() { FreeArrays(); }

void CFlickerDetection::FreeArrays() {
  _lumoFree(spacings);
  _lumoFree(previousRows);
  _lumoFree(differences);
  // Null pointers and capacity 0 mark the empty state together: a later Process call with a
  // positive count exceeds the capacity and tries Init again.
  spacings = nullptr, previousRows = nullptr, differences = nullptr;
  capacity = 0;
}

int CFlickerDetection::Init(int rows) {
  FreeArrays();
  m_nNumConsecutiveFrames = 0;
  skipNextFrame = 1;
  if (rows <= 0) return -1;
  u64 const bytes = u64(rows) * sizeof(i32);
  // The count and its spacings share one block, hence the extra i32 in the size.
  spacings = static_cast<sSpacingList*>(_lumoCalloc(1, sizeof(i32) + bytes));
  previousRows = static_cast<i32*>(_lumoCalloc(1, bytes));
  differences = static_cast<i32*>(_lumoCalloc(1, bytes));
  if (!spacings || !previousRows || !differences) {
    CLogger::Print("%s: no memory for %d rows\n", Name(), rows);
    FreeArrays();
    return -1;
  }
  capacity = rows;
  spacings->count = 0;
  return 0;
}

void CFlickerDetection::Config(u32 sensorClockHz, u32 lineLengthClocks) {
  sensorClock = sensorClockHz;
  lineLength = lineLengthClocks;
}

void CFlickerDetection::SetTuning(sAntiFlickerTuningParamters const& t) {
  m_nConsecutiveFrameThreshold = i32(t.consecutiveFrameThreshold);
  m_nToleranceValidFlickerBandCnt = i32(t.toleranceValidFlickerBandCnt);
  m_bCheckFlickerDataValidForFrameCount = u8(t.checkValidity & 0xFF);
}

// previousRows keeps its old contents here, so skipNextFrame makes the next usable frame refill it
// without being judged.
void CFlickerDetection::RestartRun() {
  m_nNumConsecutiveFrames = 0;
  skipNextFrame = 1;
  flickerScore = kScoreStart;
}

u32 CFlickerDetection::Process(u32 const* rows, int count, u32 frameLines, sAEMetaData* applied, u32 hostFrequency) {
  if (count > capacity && Init(count) != 0) {
    RestartRun();
    return frequencies[m_eAntiFlickerMode == kCAEAntiFlicker50Hz ? 0 : 1];
  }
  bool const mode50 = m_eAntiFlickerMode == kCAEAntiFlicker50Hz;
  if ((hostFrequency == 50 && !mode50) || (hostFrequency == 60 && mode50)) {
    m_eAntiFlickerMode = hostFrequency == 50 ? kCAEAntiFlicker50Hz : kCAEAntiFlicker60Hz;
    RestartRun();
  } else {
    // Usable only when the exposure is a whole number of the assumed periods.
    u32 const exposureUs = applied ? applied->Get<u32>(12) : 0;
    // Lamps flicker at twice the mains frequency, hence 100 and 120. In 50 Hz mode 20000 us gives
    // 2.0 periods and passes, while 20100 us gives 2.01, misses the 0.004 tolerance and restarts
    // the run. Without metadata the exposure is 0 and k rejects it.
    double const periods = double(exposureUs) * 1e-6 * (mode50 ? 100.0 : 120.0);
    double const k = round(periods);
    bool const usable = k != 0.0 && fabs(periods - k) <= 0.004 && rows && count > 0;
    if (!usable) {
      RestartRun();
    } else {
      spacings->count = 0;
      memset(spacings->spacing, 0, sizeof(i32) * u64(capacity));
      // [1 2 1]/4 smoothing (end rows as they are), then the frame-to-frame
      // difference; the caller's profile is left untouched.
      u32 before = rows[0];
      for (int i = 0; i < count; ++i) {
        u32 const raw = rows[i];
        u32 v = raw;
        if (i >= 1 && i <= count - 2) v = (raw + ((before + rows[i + 1]) >> 1)) >> 1;
        // Keeps the unsmoothed row, since a smoothed one would feed the filter its own output.
        // Rows 100, 200, 100 give 150 in the middle.
        before = raw;
        differences[i] = DivI(i64(previousRows[i]) - i32(v), differenceDivisor);
        previousRows[i] = i32(v);
      }
      if (skipNextFrame) {
        skipNextFrame = 0;
      } else {
        stFlickDetectData_t const data{rows, count, frameLines};
        if (DetectFlickering(&data))
          m_eAntiFlickerMode = m_eAntiFlickerMode == kCAEAntiFlicker50Hz ? kCAEAntiFlicker60Hz : kCAEAntiFlicker50Hz;
      }
    }
  }
  return m_eAntiFlickerMode == kCAEAntiFlicker50Hz ? frequencies[0] : frequencies[1];
}

int CFlickerDetection::DetectFlickering(stFlickDetectData_t const* data) {
  if (!data || !spacings) return 0;
  int const rowCount = data->rowCount < capacity ? data->rowCount : capacity;
  int last = -1;
  for (int i = 0; i + 1 < rowCount; ++i) {
    i32 const a = differences[i], b = differences[i + 1];
    // A change that passes through zero counts once: 3, 0, -2 matches at 3, 0 but not at 0, -2.
    // The first change only sets the start, so n changes give n - 1 spacings.
    if (!((a >= 1 && b <= 0) || (a < 0 && b >= 0))) continue;
    if (last >= 0 && spacings->count < capacity) spacings->spacing[spacings->count++] = i - last;
    last = i;
  }
  bool plausible = true;
  int const flicker = IsFlickering(data, plausible);
  if (flicker) {
    ++m_nNumConsecutiveFrames;
    // Halves the distance to 4096. From 40960, nine such frames in a row shrink it from 36864 to
    // 72, and 4168 is below kScoreSwitch.
    flickerScore = (((flickerScore << 11) - 0x800000u) >> 12) + kScoreOne;
  } else if (m_bCheckFlickerDataValidForFrameCount && !plausible) {
    // An implausible band count neither raises nor lowers the score.
  } else {
    m_nNumConsecutiveFrames = 0;
    // Multiplies the distance to 4096 by 1.75, a little less than one flickering frame took away:
    // 22528 returns to 36352, not to 40960.
    flickerScore = ((flickerScore * 7168u - 0x1C00000u) >> 12) + kScoreOne;
  }
  if (flickerScore > kScoreStart) {
    flickerScore = kScoreStart;
    return 0;
  }
  if (flickerScore <= kScoreSwitch) {
    m_nNumConsecutiveFrames = 0;
    flickerScore = kScoreStart;
    return 1;
  }
  return 0;
}

int CFlickerDetection::IsFlickering(stFlickDetectData_t const* data, bool& plausible) {
  plausible = false;
  if (!data || !spacings) return 0;
  i32 const m = spacings->count;
  u32 const F = data->frameLines;
  u32 const l100 = DivU(sensorClock / 100, lineLength);
  u32 const l120 = DivU(sensorClock / 120, lineLength);
  // Without a sensor timing no band count is plausible.
  if (l100 == 0 || l120 == 0) return 0;
  // A flicker period brings two sign changes. With 1200 lines per 1/100 s, 1000 per 1/120 s and
  // 3000 frame lines, low is 2 and high is 7, so 3 to 6 spacings pass.
  i64 const low = 2 * i64(F / l100) - bandSlackBelow;
  i64 const high = bandSlackAbove + 2 * i64((u64(F) + l120 / 2) / l120);
  if (!(low < m && m < high)) return 0;
  plausible = true;
  if (m < 1) return 0;

  i32 const* s = spacings->spacing;
  i64 sum = 0;
  i32 lo = s[0], hi = s[0];
  for (i32 i = 0; i < m; ++i) {
    sum += s[i];
    if (s[i] < lo) lo = s[i];
    if (s[i] > hi) hi = s[i];
  }
  // From three spacings on, the shortest and longest are left out so that one stray change cannot
  // shift the mean: 5, 6, 6, 9 gives 12 / 2 = 6, and three of them lie within 1 of it.
  i32 const mean = m >= 3 ? i32((sum - lo - hi) / (m - 2)) : i32(sum / m);
  i32 regular = 0;
  for (i32 i = 0; i < m; ++i)
    if (s[i] >= mean - spacingSlackBelow && s[i] <= mean + spacingSlackAbove) ++regular;
  i32 const covered = regular * mean;
  i32 const needed = m <= 5 ? m - 1 - m_nToleranceValidFlickerBandCnt : m - 2 - m_nToleranceValidFlickerBandCnt;
  if (regular == 0 || regular < needed) return 0;
  return covered >= (data->rowCount >> 1) ? 1 : 0;
}

int CFlickerDetection::Info() const {
  CObject::Info();
  lumoPrintFn print = infoOutputterDefault ? infoOutputterDefault : InfoOutputterNull;
  print("  m_eAntiFlickerMode=%d\n", int(m_eAntiFlickerMode));
  print("  m_nConsecutiveFrameThreshold=%d, m_nNumConsecutiveFrames=%d\n", m_nConsecutiveFrameThreshold,
        m_nNumConsecutiveFrames);
  print("  m_nToleranceValidFlickerBandCnt=%d\n", m_nToleranceValidFlickerBandCnt);
  print("  m_bCheckFlickerDataValidForFrameCount=%d\n", int(m_bCheckFlickerDataValidForFrameCount));
  return 0;
}
