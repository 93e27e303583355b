// The split of an EIT into sensor settings: the computed exposure program
// over the exposure-mode ranges, the table-driven split, the short SIFR
// exposure, the frame length and the fitting of the exposures into it.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CLogger.h"

namespace {

// A zero divisor gives 0 instead of a trap, so an unset line width or flicker period ends as a
// zero time or gain.
u64 Div(u64 a, u64 b) { return b == 0 ? 0 : a / b; }
u64 Min(u64 a, u64 b) { return a < b ? a : b; }
u64 Max(u64 a, u64 b) { return a > b ? a : b; }
u64 Sub(u64 a, u64 b) { return a > b ? a - b : 0; }
u16 Gain16(u64 g) { return g > 0xFFFF ? 0xFFFF : (u16)g; }
u32 Ticks32(u64 t) { return t > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)t; }
u64 Periods(u64 k, u64 P) { return (k < 1 ? 1 : k) * P; }

}  // namespace

// Returns whole flicker periods near T, or T itself when it is below one period or no period is
// set. The nearest count is kept if it lengthens the time by less than about 1% (517/512), else
// the count is rounded down; the last check narrows the excess to 0.2%. With P = 1000, T = 2995
// gives 3000, while T = 2980 first gives 3000 and then drops to 2000.
u64 CAEAFE::FlickerQuantise(u64 T) const {
  const u64 P = flickerPeriod;
  if (P == 0 || T < P) return T;
  u64 r = (T + P / 2) / P;
  u64 q = T * 4096 / P;
  u64 Q = ((Div(r << 24, q)) >> 3) < 517 ? r * 4096 : q;
  u64 n = Q > 4096 ? Q >> 12 : 1;
  u64 result = n * P;
  // More than 0.2% above the limit: one period less.
  if (result * 1000 > T * 1002 && n > 1) result -= P;
  return result;
}

// Adds 2% of a period before rounding down, so a limit just short of a whole count keeps that
// count: with P = 1000, 1985 gives 2000 but 1970 gives 1000.
u64 CAEAFE::ShutterLimitTicksRounded() const {
  const u64 P = flickerPeriod;
  return Max(1, Div(shutterLimitTime + P / 50, P) * P);
}

u64 CAEAFE::TableIntegrationLimit() const {
  return Min(maxIntegrationEIT, ((u64)maxVirtFrmHeight + 1) * virtFrmWidth);
}

// Precomputes the EIT at which the exposure modes end, as ticks times 8.8 gain shifted right by 8.
// SetParamsToMeetTargetEITPrimary relies on these limits and on the members set at the end, so
// they are stale after a change of period, gain or frame limits until this runs again.
void CAEAFE::InitExposureModeRanges(EITModeRanges* ranges) {
  if (ranges == nullptr) return;
  const u64 P = flickerPeriod;
  const u64 I1 = FlickerQuantise(maxEITOfOneFrame);
  const u64 I2 = FlickerQuantise(maxIntegrationEIT);
  const u64 capGain = Max(maxGainCapInIntegration, minAG);
  ranges->maxShutterEIT = (P * minAG) >> 8;
  if (shutterLimitTime < P) ranges->maxShutterEIT = (ranges->maxShutterEIT * shutterLimitGain) >> 8;
  ranges->shortExposureEIT = (shutterLimitTime * shutterLimitGain) >> 8;
  // Without a gain cap both limits are 0, and since no unsigned EIT is below 0, the two branches
  // that test them are skipped.
  ranges->gainCapEIT = maxGainCapInIntegration != 0 ? (maxIntegrationEIT * capGain) >> 8 : 0;
  ranges->minGainIntegrationEIT = maxGainCapInIntegration != 0 ? (maxIntegrationEIT * minAG) >> 8 : 0;
  ranges->maxFlickerEIT = (((I1 * capGain) >> 8) * shutterLimitGain) >> 8;
  ranges->maxAGCEIT = (I1 * maxAGC) >> 8;
  ranges->maxFrameEIT = (I2 * maxAGC) >> 8;
  ranges->maxHighAGCEIT = (I2 * maxHighAGC) >> 8;
  maxIntegrationTicks = I2;
  maxEIT = ranges->maxHighAGCEIT;
  minEITwGainCap = (u64)sensorClockHz * minEITwGainCapInMicroSec / 1000000;
}

// Gains and ratio are 8.8 factors, shifted back after each product. Exposure 10000, analog 512,
// digital 256 and ratio 128 give 20000, 20000 and then 10000.
u64 CAEAFE::ComputeEIT(EITUpdateParams const* p, u32 ratio) const {
  if (p == nullptr) return 0;
  return (((((u64)p->analogGain * p->exposure) >> 8) * p->digitalGain >> 8) * ratio) >> 8;
}

// Picks the mode from the range T falls in, fixes the integration time first and derives the gain
// from T and that time, so what rounding to lines or periods takes away comes back as gain. The
// SIFR fields and the frame length are left to the caller. Mode 6, the manual time, persists
// because no branch here assigns or leaves it.
void CAEAFE::SetParamsToMeetTargetEITPrimary(u64 T, EITUpdateParams* out) {
  if (out == nullptr) return;
  frameAtMax = gainAtCap = integrationAtFrameMax = false;
  const EITModeRanges& R = eitModeRanges;
  const u64 W = virtFrmWidth;
  const u64 P = flickerPeriod;
  // EIT of one period at minimum gain. An EIT divided by it gives the most whole periods that
  // still keep the gain at or above minAG.
  const u64 minAGPeriod = P * minAG / 256;
  u64 integration = 0, analog = 0, digital = 256;

  if (exposureMode == 6) {
    integration = Min(Max(Min(manualIntegrationTicks, maxFrameArea), (u64)virtFrmHeight * W),
                      (u64)maxVirtFrmHeight * W);
    analog = Min(Max(Div(T * 256, integration), 256), maxHighAGC);
    integrationAtFrameMax = true;
    frameAtMax = integration == maxFrameArea;
  } else {
    const u64 t0 = shutterLimitTime;
    const u64 g0 = shutterLimitTime != 0 ? shutterLimitGain : 256;
    // A limit shorter than one period rules out whole periods, so time grows in lines up to the
    // limit and gain does the rest. With W = 1000, a limit of 5500 and an EIT of 7000, 5 lines are
    // used at gain 7000 x 256 / 5000 = 358.
    if (t0 < P && T < R.shortExposureEIT) {
      exposureMode = 8;
      u64 e = Max(T, minEIT);
      integration = Max(1, Min(t0, e) / (W ? W : 1)) * W;
      analog = Div(e * 256, integration);
    } else if (T < R.maxShutterEIT && T < R.maxFlickerEIT) {
      exposureMode = 0;
      u64 g = t0 > P ? 256 : g0;
      u64 E = Max(Div(T * 256, g), minEIT);
      u64 lines;
      // Three steps that meet without a jump: time at unity gain, then gain climbing to minAG at a
      // fixed time, then time again at minAG. With W = 1000, minAG = 512, minEITwGainCap = 10000
      // and g = 256, E of 8000, 15000 and 30000 gives 8, 10 and 15 lines at gains 1.0, 1.5 and
      // 2.0.
      if (E >= minEITwGainCap * minAG / 256) lines = Div(E, W * minAG / 256);
      else if (E >= minEITwGainCap) lines = Div(minEITwGainCap, W);
      else lines = Div(E, W);
      integration = Max(lines, 1) * W;
      analog = Div(E * g, integration);
    } else if (T < R.minGainIntegrationEIT) {
      exposureMode = 1;
      integration = Periods(Div(T, minAGPeriod), P);
      analog = Div(T * 256, integration);
    } else if (T < R.gainCapEIT) {
      exposureMode = 1;
      integration = Periods(Div(R.minGainIntegrationEIT, minAGPeriod), P);
      analog = Div(T * 256, integration);
    } else if (T < R.shortExposureEIT) {
      exposureMode = 1;
      integration = Min(ShutterLimitTicksRounded(), Periods(Div(T, P), P));
      analog = Div(T * 256, integration);
    } else if (T < R.maxFlickerEIT) {
      exposureMode = 1;
      u64 E = Div(T * 256, g0);
      integration = Periods(Div(E, minAGPeriod), P);
      analog = Div(E * g0, integration);
    } else if (T < R.maxAGCEIT) {
      exposureMode = 2;
      integration = FlickerQuantise(maxEITOfOneFrame);
      integrationAtFrameMax = true;
      analog = Div(T * 256, integration);
    } else if (T < R.maxFrameEIT) {
      exposureMode = 3;
      // The time is sought at maxAGC and rounded down to periods, so the gain lands at or above
      // maxAGC: P = 1000, maxAGC = 1024 and T = 10600 give E = 2650, 2000 ticks and gain 1356.
      u64 E = Div(T * 256, maxAGC);
      integration = Periods(Div(E, P), P);
      analog = Div(E * maxAGC, integration);
    } else if (T <= R.maxHighAGCEIT) {
      exposureMode = 4;
      integration = maxIntegrationTicks;
      frameAtMax = true;
      analog = Min(Gain16(Div(T * 256, integration)), maxHighAGC);
    } else {
      exposureMode = 5;
      integration = maxIntegrationTicks;
      frameAtMax = true;
      analog = maxHighAGC;
      // Time and analog gain are used up, so digital gain carries the excess: 384 (1.5) for a
      // target of 1.5 times maxEIT.
      digital = Div(T * 256, maxEIT);
    }
  }
  out->exposure = Ticks32(integration);
  out->analogGain = Gain16(analog);
  out->digitalGain = Gain16(digital);
  gainAtCap = out->analogGain >= maxHighAGC;
}

// Needs the long exposure and its gains already in the record. The ratio applies to time times
// analog gain only, because the short exposure takes over the long one's digital gain.
void CAEAFE::SetSifrParam(EITUpdateParams* p, float r) {
  if (p == nullptr) return;
  if (!(r > 0.0f)) r = 0.0f;  // a negative or undefined ratio gives no short exposure
  const u64 P = flickerPeriod;
  const double E = (double)(((u64)p->exposure * p->analogGain) >> 8);
  const double Es = E * r;
  if (P != 0 && Es >= (double)P) {
    u64 scaled = (u64)((double)p->exposure * r);
    u64 t = FlickerRoundUp(scaled, flickerFreq);
    // A time rounded up past Es would need a gain below 1.0, so it is rounded down instead.
    if ((double)t > Es) t = FlickerRoundDown(scaled, flickerFreq, nullptr);
    p->sifrExposure = Ticks32(t);
    p->sifrAnalogGain = Gain16(t == 0 ? 0 : (u64)(Es * 256.0 / (double)t));
  } else if (P != 0 && photometerStatus == kPhotometerStatusValid && E >= (double)P) {
    p->sifrExposure = Ticks32(P);
    p->sifrAnalogGain = 256;
  } else if (P != 0 && photometerStatus == kPhotometerStatusValid && E >= (double)P / 2) {
    double half = (double)P / 2;
    // The weight runs from 0 at half a period to 1 at a full one, which joins the scaled time to
    // the one-period case above without a step. With P = 1000, E = 750 and r = 0.25 the weight is
    // 0.5 and the time 468.
    double w = (E - half) / ((double)P - half);
    p->sifrAnalogGain = 256;
    p->sifrExposure = Ticks32((u64)(w * E + (1.0 - w) * Es));
  } else {
    p->sifrExposure = Ticks32((u64)((double)p->exposure * r));
    p->sifrAnalogGain = p->analogGain;
  }
  p->sifrDigitalGain = p->digitalGain;
}

// Shortens exposures that do not fit the frame and turns the lost time into gain. The long
// exposure's gain stops at the cap, so its EIT can then end below the target.
void CAEAFE::AdjustExposureToBlank(EITUpdateParams* p) {
  if (p == nullptr) return;
  const u64 W = virtFrmWidth;
  const u64 P = flickerPeriod;
  const bool sifr = p->sifrOn != 0 || p->sifrTurningOff != 0;
  const bool source3 = expGainTables[4].tableSource == 3;
  const u64 H = source3 && sifr ? virtFrmHeight : maxVirtFrmHeight;
  u64 L;
  if (sifr) {
    L = Sub(Sub(H, sifrLines), sensorBlankingH) * W;
    // Cut to whole periods only when the remainder exceeds 1% of a period: with P = 1000, 3005 is
    // kept and 3400 becomes 3000.
    if (P != 0 && L >= P && (L % P) * 100 > P) L -= L % P;
  } else {
    L = Sub(H, sensorBlankingH) * W;
  }
  if (p->exposure > L) {
    u64 cap = gainCapOverride != 0 ? gainCapOverride : maxHighAGC;
    p->analogGain = Gain16(Min(Div((u64)p->analogGain * p->exposure + L / 2, L), cap));
    p->exposure = Ticks32(L);
  }
  if (sifr) {
    u64 Ls = Sub(sifrLines, sensorBlankingH) * W;
    if (p->sifrExposure > Ls) {
      p->sifrAnalogGain = Gain16(Div((u64)p->sifrAnalogGain * p->sifrExposure + Ls / 2, Ls));
      p->sifrExposure = Ticks32(Ls);
    }
  }
}

// The frame holds the long exposure or the image height, each with its blanking, plus sifrLines
// when a short exposure shares it. An unbounded frame grows to fit the long exposure; a bounded
// one is clamped and the exposure trimmed to match. The SIFR flags and exposures must be set
// before the call.
void CAEAFE::ComputeFrameSize(EITUpdateParams* p, u32 h, bool unbounded) {
  if (p == nullptr) return;
  const u64 W = virtFrmWidth;
  u64 F = h != 0 ? h : virtFrmHeight;
  u64 imageHeight = metaData != nullptr ? metaData->imageHeight : 0;
  u64 N = Max(sensorBlankingH + Div(p->exposure + W / 2, W), sensorBlankingV + imageHeight);
  const bool sifr = p->sifrOn != 0 || p->sifrTurningOff != 0;
  const u64 s = sifr ? sifrLines : 0;
  F = Max(s + N, F);
  if (unbounded) {
    p->vFrameSize = (u32)Min(F, 1ull << 24);
    if (sifr) {
      u64 Ls = Sub(sifrLines, sensorBlankingH) * W;
      if (p->sifrExposure > Ls) {
        p->sifrAnalogGain = Gain16(Div((u64)p->sifrAnalogGain * p->sifrExposure + Ls / 2, Ls));
        p->sifrExposure = Ticks32(Ls);
      }
    }
  } else {
    p->vFrameSize = (u32)Min(F, maxVirtFrmHeight);
    if (expGainTables[4].tableSource == 3) {
      // With source 3 a frame above nominal height jumps straight to the longest one, and a SIFR
      // frame never exceeds nominal height; AdjustExposureToBlank picks its height by the same
      // rule.
      if (!sifr && F > virtFrmHeight) p->vFrameSize = maxVirtFrmHeight;
      else if (sifr) p->vFrameSize = (u32)Min(p->vFrameSize, virtFrmHeight);
    }
    AdjustExposureToBlank(p);
  }
  p->sifrLines = (u32)s;
}

// SIFR blend and on/off from the target against the turn-off EIT; fills
// sifrBlend and sifrOn, returns whether SIFR is on.
static bool SifrDecide(CAEAFE* ae, u64 T, EITUpdateParams* out, bool variantWord) {
  u64 S = ae->sifrTurnoffEIT;
  // The blend falls from 1 at L / 1.414 to 0 at L. For S = 2850, L is 2560 and the blend is full
  // up to 1810; T = 2000 gives (327 - 256) / 106 = 0.67.
  u64 L = S * 256 / 285;
  if (T >= L) out->sifrBlend = 0.0f;
  else if (T <= L * 256 / 362) out->sifrBlend = 1.0f;
  else out->sifrBlend = (float)(((double)(Div(L * 256, T)) - 256.0) / 106.0);
  // With variantWord SIFR stays on between L and S although the blend is already 0.
  bool on = variantWord ? T < S : T <= L;
  out->sifrOn = on ? 1 : 0;
  return on;
}

void CAEAFE::SetParamsToMeetTargetEIT(u64 T, EITUpdateParams* out, u32 h) {
  if (out == nullptr) return;
  SetParamsToMeetTargetEITPrimary(T, out);
  out->sifrOn = 0;
  out->sifrBlend = 0.0f;
  out->sifrTurningOff = 0;
  if (metaData != nullptr && metaData->sifrOn != 0) {
    bool on = SifrDecide(this, T, out, metaData->sifrFlag != 0);
    EITUpdateParams const& ref = pendingValid ? pendingParams : currentParams;
    // The first frame without SIFR after one that had it is marked as turning off and still gets a
    // short exposure.
    out->sifrTurningOff = !on && ref.sifrOn != 0 ? 1 : 0;
  }
  if (out->sifrOn != 0 || out->sifrTurningOff != 0) {
    SetSifrParam(out, sifrRatio);
  } else {
    out->sifrExposure = 0;
    out->sifrAnalogGain = out->sifrDigitalGain = 0;
  }
  ComputeFrameSize(out, h, false);

  const EITUpdateParams& cur = currentParams;
  auto close = [](u64 a, u64 b, u64 W) {
    u64 d = a > b ? a - b : b - a;
    // Close means under four lines and within 0.1%: against 100000 a difference of 100 passes, 101
    // does not.
    return d < 4 * W && d * 1000 <= b;
  };
  bool same = close(out->exposure, cur.exposure, virtFrmWidth) && out->sifrOn == cur.sifrOn &&
              (out->sifrOn == 0 || close(out->sifrExposure, cur.sifrExposure, virtFrmWidth)) && !paramsChanged;
  out->updateMask = same ? kEITUpdateNoExposure : kEITUpdateAll;
  lastSplitExposure = out->exposure;
  lastSplitAnalogGain = out->analogGain;
  lastSplitDigitalGain = out->digitalGain;
}

// Takes time and gain from the exposure-gain table of the given type and leaves digital gain at
// unity. Each -1 return comes before the first write to out, so a caller that ignores it keeps the
// record's earlier values. A negative sifrForce lets the turn-off EIT decide on SIFR; other values
// set it directly, but only if the frame's metadata has SIFR on.
int CAEAFE::SetParamsToMeetTargetEIT(u64 T, eCAETableType type, EITUpdateParams* out, bool unbounded, bool noClamp,
                                     u32 h, u32, float ratioOverride, int sifrForce) {
  u32 t = type;
  if (out == nullptr || t >= kCAETableTypeCount) {
    LUMO_ERR("%s: split on table type %u refused", Name(), t);
    return -1;
  }
  sExposureGainTable const& table = expGainTables[t];
  if (table.count == 0) {
    LUMO_ERR("%s: split on empty table type %u refused", Name(), t);
    return -1;
  }
  if (!noClamp) {
    u64 hi = (maxEIT * maxEITFactor) >> 8;
    T = T > hi ? hi : Max(T, minEIT);
  }
  const u64 limit = unbounded ? 0 : TableIntegrationLimit();
  u32 integration = 0;
  u16 gain = 0;
  if (LookUpExposureParamsFromTable(T, table.entries, table.count, &integration, &gain, limit, 0, 0) != 0) return -1;
  out->exposure = integration;
  out->analogGain = gain;
  out->digitalGain = 256;
  gainAtCap = Min(table.entries[table.count - 1].gain, maxHighAGC) <= gain;
  out->sifrOn = 0;
  out->sifrTurningOff = 0;
  const bool automatic = sifrForce < 0;
  if (automatic) out->sifrBlend = 0.0f;
  bool computeShort = false;
  if (metaData != nullptr && metaData->sifrOn != 0) {
    if (automatic) {
      bool on = SifrDecide(this, T, out, metaData->sifrFlag != 0);
      EITUpdateParams const& ref = pendingValid ? pendingParams : currentParams;
      out->sifrTurningOff = !on && ref.sifrOn != 0 ? 1 : 0;
      computeShort = on || out->sifrTurningOff != 0;
    } else {
      out->sifrOn = (u32)sifrForce;
      computeShort = sifrForce != 0;
    }
  }
  sExposureGainTable const* shortTable = shortTableOf[t];
  if (computeShort && shortTable != nullptr && shortTable->count != 0) {
    const double r = ratioOverride > 0.0f ? ratioOverride : (sifrRatio > 0.0f ? sifrRatio : 0.0f);
    const double P = (double)flickerPeriod;
    const double E = (double)(((u64)out->exposure * out->analogGain) >> 8);
    const double Es = E * r;
    double Ex = Es;
    if (photometerStatus == kPhotometerStatusValid && Es < P) {
      // Between 0.707 of a period and a full one the short EIT slides from Es towards E, reaching
      // one period exactly where the case above takes over.
      const double p1 = P / 1.414;
      if (E >= P) Ex = P;
      else if (E >= p1) {
        double w = (E - p1) / (P - p1);
        Ex = w * E + (1.0 - w) * Es;
      }
    }
    u32 si = 0;
    u16 sg = 0;
    LookUpExposureParamsFromTable((u64)Ex, shortTable->entries, shortTable->count, &si, &sg, limit, 0, 0);
    out->sifrExposure = si;
    out->sifrAnalogGain = sg;
    out->sifrDigitalGain = out->digitalGain;
  } else {
    out->sifrExposure = 0;
    out->sifrAnalogGain = out->sifrDigitalGain = 0;
  }
  ComputeFrameSize(out, h, unbounded);
  out->updateMask = kEITUpdateAll;
  frameAtMax = out->vFrameSize >= maxVirtFrmHeight;
  return 0;
}

// Finds, to about 3.5% (265/256), the highest EIT whose table time still leaves sifrLines free in
// the frame. If the last entry fits, its EIT is returned; if the first does not, its EIT is
// returned all the same.
u64 CAEAFE::DetermineSifrTurnoffEIT(float, eCAETableType type) {
  u32 t = type;
  if (t >= kCAETableTypeCount || expGainTables[t].count == 0) return 0;
  sExposureGainTable const& table = expGainTables[t];
  const u64 W = virtFrmWidth;
  const u64 M = TableIntegrationLimit();
  // The 16.16 frequency whose flicker period is four lines, by the relation period = clock x 32768
  // / frequency that BktSnapTime also uses.
  const u32 f = (u32)Div((u64)sensorClockHz * 32768 + 2 * W, 4 * W);
  sExposureGainLUTEntry const& first = table.entries[0];
  sExposureGainLUTEntry const& last = table.entries[table.count - 1];
  u64 hi = (last.ticks * last.gain) >> 8;
  u64 lo = (first.ticks * first.gain) >> 8;
  const u64 A = Sub(expGainTables[4].tableSource == 3 ? virtFrmHeight : maxVirtFrmHeight, sifrLines);
  auto lines = [&](u64 eit) {
    u32 integration = 0;
    u16 gain = 0;
    LookUpExposureParamsFromTable(eit, table.entries, table.count, &integration, &gain, M, 0, f);
    return Div(integration + W / 2, W);
  };
  if (lines(hi) <= A) return hi;
  if (lines(lo) >= A || hi <= lo * 265 / 256) return lo;
  // Bisect geometrically; the bound on the rounds keeps a degenerate table
  // (a zero first EIT) from looping.
  for (int round = 0; round < 64 && hi > lo * 265 / 256; ++round) {
    u64 m = (u64)sqrt((double)lo * (double)hi);
    if (m <= lo || m >= hi) break;
    // hi stays on the side that does not fit and lo on the side that does, which is why lo is the
    // result.
    if (lines(m) > A) hi = m;
    else lo = m;
  }
  return lo;
}

u64 CAEAFE::UpdateSifrTurnoffEIT() {
  const u8 source = expGainTables[4].tableSource;
  u64 eit;
  if (source == 0 && selectedTableType == kCAETableNone) {
    const u64 W = virtFrmWidth;
    u64 A = Sub(maxVirtFrmHeight, sifrLines);
    if (Div(maxIntegrationEIT, W) + sifrLines <= maxVirtFrmHeight) eit = (A * W * maxHighAGC) >> 8;
    else eit = (Max(maxEITOfOneFrame, A * W) * maxAGC) >> 8;
  } else if (source == 0) {
    eit = DetermineSifrTurnoffEIT(sifrRatio, eCAETableType(selectedTableType));
  } else if (source == 2) {
    static const double kFactor[3] = {1.0666667, 0.6666667, 1.0666667};
    u32 kind = metaData != nullptr ? metaData->cameraId : 0;
    // The early return keeps the old turn-off EIT and leaves rangesDirty untouched.
    if (kind >= 3) {
      LUMO_ERR("%s: SIFR turn-off for channel kind %u refused", Name(), kind);
      return sifrTurnoffEIT;
    }
    eit = (u64)((double)sensorClockHz * kFactor[kind]);
  } else {
    eit = DetermineSifrTurnoffEIT(sifrRatio, eCAETableType(4));
  }
  sifrTurnoffEIT = eit;
  rangesDirty = false;
  return eit;
}
