// The lens driver's share of the frame's host metadata: the focus (APS)
// sample logs filled at the control rate, the per-frame focus statistics
// latched at FVSYNC, the lens words of section 0 and the safe-mode byte of
// section 3. Each log has the layout of its host section (version, count,
// records), so a hand-over copies the samples up to the frame time and
// moves the rest to the front. Section 13 carries the stabilisation loop's
// samples; its motion samples and the motion statistics are not built yet
// (their counts stay 0). Section 51 carries the stabiliser's settling
// figures; its position, tracking-error, histogram, drive and
// electrostatic-detection fields are not built yet and stay 0.
#include <math.h>
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "common/Unaligned.h"
#include "drivers/FOCUS/CAutoFocusApsSample.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "drivers/LensCtrlDrv/LensFrameMeta.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "service/CLensService.h"

namespace {

enum : u32 {
  kSecOis = 13,
  kSecAps = 25,
  kSecApsStats = 50,
  kSecOisStats = 51,
  kSecApsReduced = 56,
  kSecFocus = 3,
  kSecInput = 0,
  kLogHeader = 4,
  kApsVersion = 6,
  kOisVersion = 4,
  kApsReducedVersion = 1,
  kApsStatsVersion = 7,
  kOisStatsVersion = 6,
  kOisStatsSize = 100,
  kOisSettlingFigures = 64,
};

// Standard deviation from the sums; 0 without samples (and never the root
// of a negative rounding residue).
float StdDev(double sumSq, double sum, u64 n) {
  if (n == 0) return 0.0f;
  double const m = sum / (double)n, v = sumSq / (double)n - m * m;
  return v > 0.0 ? (float)sqrt(v) : 0.0f;
}

// A temperature in Q8 as the log's i16 holds it, saturated.
i16 TemperatureQ8(float t) {
  float const v = t * 256.0f;
  if (!(v > -32768.0f)) return v != v ? 0 : -32768;
  return v >= 32767.0f ? (i16)32767 : (i16)v;
}

i32 MeanOf(i64 sum, u64 n) {
  if (n == 0) return 0;
  // Unsigned division of the magnitude, the sign put back.
  u64 const m = (u64)(sum < 0 ? -sum : sum) / n;
  return sum < 0 ? -(i32)m : (i32)m;
}

// Section 51 from the stabiliser's settling statistics, which persist over
// frames until the loop is initialised again. Per quantity (settle tick,
// start magnitude, end magnitude; ticks and Q24.8 um as the estimator keeps
// them): the larger maximum of the two axes at 64, 68, 72; the mean of the
// two axes' averages at 76, 80, 84; the larger average at 88, 92, 96.
void OisStatsWrite(u8* s, COisSettlingEstimator const& st) {
  memset(s, 0, kOisStatsSize);
  UnalignedStoreAt<u16>(s, 0, kOisStatsVersion);
  UnalignedStoreAt<u16>(s, 2, 1);
  for (int q = 0; q < 3; ++q) {
    COisSettlingEstimator::sStat const &x = st.Stat(2 * q), &y = st.Stat(2 * q + 1);
    u32 const maximum = x.maximum > y.maximum ? x.maximum : y.maximum;
    float const larger = x.average > y.average ? x.average : y.average;
    UnalignedStoreAt<float>(s, kOisSettlingFigures + 4 * q, (float)maximum);
    UnalignedStoreAt<float>(s, kOisSettlingFigures + 12 + 4 * q, (x.average + y.average) * 0.5f);
    UnalignedStoreAt<float>(s, kOisSettlingFigures + 24 + 4 * q, larger);
  }
}

}  // namespace

u16 CLensCtrlDrv::ApsLogCountGet() const { return apsLog != nullptr ? UnalignedLoadAt<u16>(apsLog, 2) : 0; }

// One focus tick's record; the reduced log takes its time and sample word 3.
void CLensCtrlDrv::ApsMetaDataAppend(u64 now, i32 target, i32 clamped, i32 u, i32 drive, i16 raw) {
  CAutoFocusApsMetaDataSample in;
  memset(&in, 0, sizeof in);
  if (focus != nullptr) focus->APSInternalDataGet(&in);
  if (metaEnable[1] && apsLog != nullptr) {
    u16 const n = UnalignedLoadAt<u16>(apsLog, 2);
    if (n < kApsLogCapacity) {
      u8* r = apsLog + kLogHeader + (u32)n * kApsSampleSize;
      memset(r, 0, kApsSampleSize);
      UnalignedStoreAt<u64>(r, 0, now);
      UnalignedStoreAt<i32>(r, 8, target);
      UnalignedStoreAt<i32>(r, 12, sensedPosition);
      UnalignedStoreAt<i16>(r, 16, (i16)apsRaw[0]);
      UnalignedStoreAt<i16>(r, 18, (i16)apsRaw[1]);
      UnalignedStoreAt<i16>(r, 20, TemperatureQ8(filteredTemperature));
      UnalignedStoreAt<i16>(r, 22, TemperatureQ8(rawTemperature));
      UnalignedStoreAt<i32>(r, 24, in.w[0]);
      UnalignedStoreAt<i32>(r, 28, in.w[1]);
      UnalignedStoreAt<i32>(r, 32, u);
      // While a test script runs the injected disturbances stand in for the
      // drive and the position.
      UnalignedStoreAt<i32>(r, 36, scriptRunning ? inputDisturbance : drive);
      UnalignedStoreAt<i16>(r, 40, raw);
      for (u32 k = 0; k < 9; ++k) UnalignedStoreAt<i32>(r, 44 + 4 * k, in.w[2 + k]);
      UnalignedStoreAt<i32>(r, 80, in.w[12]);
      UnalignedStoreAt<i32>(r, 84, in.w[13]);
      UnalignedStoreAt<i32>(r, 88, clamped);
      UnalignedStoreAt<i32>(r, 92, scriptRunning ? outputDisturbance : sensedPosition);
      UnalignedStoreAt<i32>(r, 96, in.w[11]);
      UnalignedStoreAt<u16>(apsLog, 2, (u16)(n + 1));
    }
  }
  if (metaEnable[2] && apsReducedLog != nullptr) {
    u16 const n = UnalignedLoadAt<u16>(apsReducedLog, 2);
    if (n < kApsLogCapacity) {
      u8* r = apsReducedLog + kLogHeader + (u32)n * kApsReducedSampleSize;
      UnalignedStoreAt<u64>(r, 0, now);
      UnalignedStoreAt<i32>(r, 8, in.w[3]);
      UnalignedStoreAt<u16>(apsReducedLog, 2, (u16)(n + 1));
    }
  }
}

void CLensCtrlDrv::ApsStatsAccumulate(i32 target) {
  sApsFrameSums& s = apsSums;
  ++s.n;
  s.pos += sensedPosition;
  double const p = (double)sensedPosition / 256.0, e = (double)(target - sensedPosition) / 256.0;
  s.posSq += p * p;
  s.err += e;
  s.errSq += e * e;
  if (sensedPosition > s.posMax) s.posMax = sensedPosition;
  if (sensedPosition < s.posMin) s.posMin = sensedPosition;
  i64 const ae = (i64)target - sensedPosition;
  u32 const a = (u32)(ae < 0 ? -ae : ae);
  if (a > s.errMax) s.errMax = a;
  s.raw[0] += apsRaw[0];
  s.raw[1] += apsRaw[1];
  s.drive += lastDrive < 0 ? -(i64)lastDrive : (i64)lastDrive;
  s.temperature += (i64)(filteredTemperature * 65536.0f);
  s.distance += distanceNow;
}

u16 CLensCtrlDrv::SphereCurrentWord(float current) {
  return !(current > 0.0f) ? 0 : current >= 65535.0f ? (u16)65535 : (u16)current;
}

void CLensCtrlDrv::OisFrameAccumulate(i32 px, i32 py, i32 tx, i32 ty) {
  sOisFrameSums& s = oisSums;
  ++s.n;
  s.pos[0] += px, s.pos[1] += py;
  i64 const ex = (i64)px - tx, ey = (i64)py - ty;
  oisTracking.error[0] += ex < 0 ? -ex : ex;
  oisTracking.error[1] += ey < 0 ? -ey : ey;
  ++oisTracking.ticks;
}

void CLensCtrlDrv::FrameStatsRestart() {
  memset(&apsSums, 0, sizeof apsSums);
  memset(&oisSums, 0, sizeof oisSums);
  apsSums.posMax = -128000;
  apsSums.posMin = 128000;
  apsModeOpenFrame = 0;
}

// FVSYNC: the frame's statistics and section-0 words from the sums.
void CLensCtrlDrv::FrameStatsLatch() {
  sApsFrameSums const& s = apsSums;
  bool const aps = focus != nullptr;
  if (metaEnable[3] && aps) {
    memset(apsStats, 0, sizeof apsStats);
    UnalignedStoreAt<u16>(apsStats, 0, kApsStatsVersion);
    apsStats[2] = apsModeOpenFrame ? 0 : 1;
    UnalignedStoreAt<float>(apsStats, 4, StdDev(s.posSq, (double)s.pos / 256.0, s.n));
    UnalignedStoreAt<i32>(apsStats, 8, s.n != 0 ? s.posMax : 0);
    UnalignedStoreAt<i32>(apsStats, 12, s.n != 0 ? s.posMin : 0);
    UnalignedStoreAt<float>(apsStats, 16, StdDev(s.errSq, s.err, s.n));
    UnalignedStoreAt<u32>(apsStats, 20, s.errMax);
    double const n = s.n != 0 ? (double)s.n : 1.0;
    UnalignedStoreAt<float>(apsStats, 24, s.n != 0 ? (float)((double)s.pos / n / 256.0) : 0.0f);
    UnalignedStoreAt<float>(apsStats, 28, s.n != 0 ? (float)((double)s.raw[1] / n) : 0.0f);
    UnalignedStoreAt<float>(apsStats, 32, s.n != 0 ? (float)((double)s.raw[0] / n) : 0.0f);
    UnalignedStoreAt<float>(apsStats, 36, s.n != 0 ? (float)((double)s.drive / n) : 0.0f);
  }
  // Status words: cleared or marked at every new frame.
  motionStatus = (motionStatus & ~1u) | 1u;
  // Raised bits are taken by the latch that follows them, so a command that
  // comes between a latch and the frame's hand-over marks the next frame.
  oisStatusWord = (oisMiss < 4 ? 1u : 0u) | oisStatusRaised;
  oisStatusRaised = 0;
  UnalignedStoreAt<u32>(lensWords, 420, motionStatus);
  UnalignedStoreAt<u32>(lensWords, 424, oisStatusWord);
  UnalignedStoreAt<u32>(lensWords, 464, 0);
  if (stabilisation != nullptr) {
    sOisFrameSums const& o = oisSums;
    // The frame's deviation means: the tracking-error sums' growth since the
    // last latch over the ticks it took (a re-initialisation clears both).
    sOisTracking const& t = oisTracking;
    sOisTracking& l = oisTrackingLatched;
    u64 const n = t.ticks - l.ticks;
    UnalignedStoreAt<u32>(lensWords, 428, oisMode);
    UnalignedStoreAt<i32>(lensWords, 448, MeanOf(t.error[0] - l.error[0], n));
    UnalignedStoreAt<i32>(lensWords, 452, MeanOf(t.error[1] - l.error[1], n));
    float const current = stabilisation->OisGetMeanSphereCurrent();
    UnalignedStoreAt<u16>(lensWords, 456, SphereCurrentWord(current));
    UnalignedStoreAt<i32>(lensWords, 484, oisTarget[0]);
    UnalignedStoreAt<i32>(lensWords, 488, oisTarget[1]);
    UnalignedStoreAt<i32>(lensWords, 612, MeanOf(o.pos[0], o.n));
    UnalignedStoreAt<i32>(lensWords, 616, MeanOf(o.pos[1], o.n));
    l = t;
  }
  if (aps) {
    UnalignedStoreAt<i32>(lensWords, 516, MeanOf(s.pos, s.n));
    UnalignedStoreAt<i32>(lensWords, 520, MeanOf(s.distance, s.n));
    UnalignedStoreAt<i32>(lensWords, 532, MeanOf(s.temperature, s.n));
    UnalignedStoreAt<i32>(lensWords, 540, focus->ManualOpticalOffsetGet());
    UnalignedStoreAt<u32>(lensWords, 592, apsRequestedMode);
    UnalignedStoreAt<u32>(lensWords, 636, ApsRunMode());
    i32 z[2] = {0, 0};
    focus->ApsGetZOffsetEst(&z[0], &z[1]);
    UnalignedStoreAt<i32>(lensWords, 664, z[0]);
    UnalignedStoreAt<i32>(lensWords, 684, z[1]);
    UnalignedStoreAt<u32>(lensWords, 668, apsStatus);
    lensWords[749] = corr.offsetEstimated;
    lensWords[756] = 1;
  }
  FrameStatsRestart();
}

void CLensCtrlDrv::LensWordsWrite(u8* s0, u8 const* words) const {
  memcpy(s0 + 420, words + 420, 8);
  memcpy(s0 + 464, words + 464, 4);
  if (stabilisation != nullptr) {
    static u32 const kOisWords[] = {428, 448, 452, 484, 488, 612, 616};
    for (u32 at : kOisWords) memcpy(s0 + at, words + at, 4);
    memcpy(s0 + 456, words + 456, 2);
  }
  if (focus == nullptr) return;
  static u32 const kFocusWords[] = {516, 520, 524, 528, 532, 536, 540, 592, 608, 636, 664, 668, 672, 684, 688, 692};
  for (u32 at : kFocusWords) memcpy(s0 + at, words + at, 4);
  s0[749] = words[749];
  s0[756] = words[756];
}

// The samples of `log` with a time code up to t go to `section` (same
// layout); the rest move to the log's front. The count delivered, or 0 when
// the first sample is newer than t (section count left alone).
u32 CLensCtrlDrv::LogHandOver(u8* log, u8* section, u32 recordSize, u64 t) {
  u32 const n = UnalignedLoadAt<u16>(log, 2);
  if (n == 0 || UnalignedLoadAt<u64>(log, kLogHeader) > t) return 0;
  // The last sample with a time code <= t, by bisection.
  u32 lo = 0, hi = n - 1;
  while (lo < hi) {
    u32 const mid = (lo + hi + 1) / 2;
    if (UnalignedLoadAt<u64>(log, kLogHeader + mid * recordSize) <= t)
      lo = mid;
    else
      hi = mid - 1;
  }
  u32 const k = lo + 1;
  memcpy(section + kLogHeader, log + kLogHeader, (size_t)k * recordSize);
  UnalignedStoreAt<u16>(section, 2, (u16)k);
  memmove(log + kLogHeader, log + kLogHeader + (size_t)k * recordSize, (size_t)(n - k) * recordSize);
  UnalignedStoreAt<u16>(log, 2, (u16)(n - k));
  return k;
}

// The frame's internal record takes the words the FVSYNC latch wrote into
// the section-0 shadow; the stabiliser's own status bits join the frame's
// word here, so the host record that follows carries them too, as do the
// frame means of the stabiliser's deviation and position and of the focus
// loop's object distance.
int CLensCtrlDrv::UpdateInternalMetaData(void* meta, u32 size) {
  if (meta == nullptr || size < offsetof(sMetaData, owners) + kLensFrameMetaOffset + sizeof(sLensFrameMeta)) {
    if (DbgLevelGet() >= 10) LUMO_ERR("%s: %s: no frame metadata record!", name, "UpdateInternalMetaData");
    return 1;
  }
  sLensFrameMeta m;
  memset(&m, 0, sizeof m);
  if (stabilisation != nullptr) {
    OisUpdateSphereStatus(oisStatusWord);
    UnalignedStoreAt<u32>(lensWords, 424, oisStatusWord);
  }
  m.oisMode = oisMode;
  m.oisStatus = UnalignedLoadAt<u32>(lensWords, 424);
  m.motionStatus = UnalignedLoadAt<u32>(lensWords, 420);
  m.esFlag = UnalignedLoadAt<u32>(lensWords, 464);
  if (stabilisation != nullptr) {
    m.sphereCurrent = SphereCurrentWord(stabilisation->OisGetMeanSphereCurrent());
    m.deviationMean[0] = UnalignedLoadAt<i32>(lensWords, 448);
    m.deviationMean[1] = UnalignedLoadAt<i32>(lensWords, 452);
    m.oisTarget[0] = oisTarget[0];
    m.oisTarget[1] = oisTarget[1];
    m.positionMean[0] = m.positionMeanRepeat[0] = UnalignedLoadAt<i32>(lensWords, 612);
    m.positionMean[1] = m.positionMeanRepeat[1] = UnalignedLoadAt<i32>(lensWords, 616);
  }
  if (focus != nullptr) m.objectDistance = UnalignedLoadAt<i32>(lensWords, 520);
  memcpy(LensFrameMeta((sMetaData*)meta), &m, sizeof m);
  return 0;
}

int CLensCtrlDrv::UpdateHostMetaData(void* host, u32 size, u64 t) {
  u8* h = (u8*)host;
  if (metaLogCollect) {
    auto bump = [](u32& w, u32 byte) {
      w = (w & ~(0xFFu << (8 * byte))) | (((w >> (8 * byte)) + 1) & 0xFF) << (8 * byte);
    };
    if (h == nullptr) bump(metaLogCounter[0], 3), bump(metaLogCounter[2], 3);
    if (!metaEnable[0]) bump(metaLogCounter[0], 1);
    if (apsLog == nullptr) bump(metaLogCounter[2], 2);
    if (!metaEnable[1]) bump(metaLogCounter[2], 1);
    if (oisLog == nullptr) bump(metaLogCounter[0], 2);
  }
  if (h == nullptr) {
    if (DbgLevelGet() >= 10) LUMO_ERR("%s: %s: NULL host metadata pointer!", name, "UpdateHostMetaData");
    return 1;
  }
  if (metaEnable[0] && stabilisation != nullptr && oisLog != nullptr)
    if (u8* s = CHostMetaDirectory::SectionGet(h, size, kSecOis, kOisSectionSize)) {
      // The log's layout puts its count at 2 and its samples at 4; the
      // section's samples start at 8: hand over through a view 4 bytes on,
      // whose count word (the section's word 6) is then moved to word 2.
      u16 const before = UnalignedLoadAt<u16>(s, 2);
      u32 const k = LogHandOver(oisLog, s + kOisSamplesOffset - 4, kOisSampleSize, t);
      UnalignedStoreAt<u16>(s, 2, k != 0 ? (u16)k : before);
      UnalignedStoreAt<u16>(s, 4, 0);  // motion samples: not built yet
      UnalignedStoreAt<u16>(s, 6, 0);
      UnalignedStoreAt<u16>(s, 0, kOisVersion);
      if (metaLogCollect) {
        metaLogCounter[0] = (metaLogCounter[0] & ~0xFFu) | ((metaLogCounter[0] + 1) & 0xFF);
        metaLogCounter[1] += k;
      }
    }
  bool const aps = focus != nullptr;
  if (metaEnable[1] && aps && apsLog != nullptr)
    if (u8* s = CHostMetaDirectory::SectionGet(h, size, kSecAps, kApsSectionSize)) {
      u32 const k = LogHandOver(apsLog, s, kApsSampleSize, t);
      UnalignedStoreAt<u32>(s, kApsStatusOffset, apsStatus);
      UnalignedStoreAt<u16>(s, 0, kApsVersion);
      if (metaLogCollect) {
        metaLogCounter[2] = (metaLogCounter[2] & ~0xFFu) | ((metaLogCounter[2] + 1) & 0xFF);
        metaLogCounter[3] += k;
      }
    }
  if (metaEnable[2] && aps && apsReducedLog != nullptr)
    if (u8* s = CHostMetaDirectory::SectionGet(h, size, kSecApsReduced, kApsReducedSectionSize)) {
      LogHandOver(apsReducedLog, s, kApsReducedSampleSize, t);
      UnalignedStoreAt<u16>(s, 0, kApsReducedVersion);
    }
  if (metaEnable[3]) {
    // The settling figures are read at the hand-over: the statistics they
    // come from change only when a measurement completes.
    if (stabilisation != nullptr)
      if (u8* s = CHostMetaDirectory::SectionGet(h, size, kSecOisStats, kOisStatsSize)) OisStatsWrite(s, oisSettling);
    if (aps)
      if (u8* s = CHostMetaDirectory::SectionGet(h, size, kSecApsStats, kApsStatsSize)) {
        memcpy(s, apsStats, kApsStatsSize);
        UnalignedStoreAt<u16>(s, 0, kApsStatsVersion);
      }
    memset(apsStats, 0, sizeof apsStats);
  }
  if (u8* s0 = CHostMetaDirectory::SectionGet(h, size, kSecInput, kLensWordsSize)) {
    // Capture marks its own raw stabiliser drive of the frame in bit 3 of
    // the stabilisation status word before the record reaches this filter;
    // the lens words add this driver's manual commands.
    u32 const manual = UnalignedLoadAt<u32>(s0, 424) & kOisStatusManualDrive;
    LensWordsWrite(s0, lensWords);
    UnalignedStoreAt<u32>(s0, 424, UnalignedLoadAt<u32>(s0, 424) | manual);
  }
  if (u8* s3 = CHostMetaDirectory::SectionGet(h, size, kSecFocus, kSafeModeByte + 1))
    s3[kSafeModeByte] = safeModeReport;
  safeModeReport = 0;
  if (DbgLevelGet() >= 10) {
    if (oisMiss >= 4) CLogger::Print("%s: Too many OIS sensor read misses(%hu)! \n", name, oisMiss);
    if (apsMiss >= 4) CLogger::Print("%s: Too many APS sensor read misses(%hu)! \n", name, apsMiss);
  }
  return 0;
}

int CLensCtrlDrv::CopyHostMetaData(void* dst, u32 dstSize, void const* src, u32 srcSize) {
  if (dst == nullptr || src == nullptr) {
    if (DbgLevelGet() >= 10) LUMO_ERR("%s: %s: NULL host metadata pointer!", name, "CopyHostMetaData");
    return 1;
  }
  u8* d = (u8*)dst;
  u8* s = (u8*)const_cast<void*>(src);
  auto copy = [&](u32 section, u32 bytes) {
    u8* to = CHostMetaDirectory::SectionGet(d, dstSize, section, bytes);
    u8* from = CHostMetaDirectory::SectionGet(s, srcSize, section, bytes);
    if (to != nullptr && from != nullptr && to != from) memmove(to, from, bytes);
  };
  bool const aps = focus != nullptr;
  if (metaEnable[0] && stabilisation != nullptr) copy(kSecOis, kOisSectionSize);
  if (metaEnable[1] && aps) copy(kSecAps, kApsSectionSize);
  if (metaEnable[2] && aps) copy(kSecApsReduced, kApsReducedSectionSize);
  if (metaEnable[3] && aps) copy(kSecApsStats, kApsStatsSize);
  if (metaEnable[3] && stabilisation != nullptr) copy(kSecOisStats, kOisStatsSize);
  u8* to0 = CHostMetaDirectory::SectionGet(d, dstSize, kSecInput, kLensWordsSize);
  u8 const* from0 = CHostMetaDirectory::SectionGet(s, srcSize, kSecInput, kLensWordsSize);
  if (to0 != nullptr && from0 != nullptr && to0 != from0) {
    LensWordsWrite(to0, from0);
  }
  u8* to3 = CHostMetaDirectory::SectionGet(d, dstSize, kSecFocus, kSafeModeByte + 1);
  u8* from3 = CHostMetaDirectory::SectionGet(s, srcSize, kSecFocus, kSafeModeByte + 1);
  if (to3 != nullptr && from3 != nullptr) to3[kSafeModeByte] = from3[kSafeModeByte];
  return 0;
}
