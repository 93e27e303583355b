/*
 * Turns per-axis rates or positions into a two-axis target offset, using running statistics of the
 * motion. update() drives the work: it feeds delayed windows with each axis's rate and squared
 * rate, derives mean and variance from their sums, and puts a mean into a small ring at regular
 * intervals, whose extremes give the spread. When run mode 7 gives way to 1 or 8, Decide() freezes
 * a mean and chooses between compensating and holding, and later updates follow that choice. A run
 * mode other than these three resets the statistics. setParams() must have accepted a
 * configuration before update() writes an output.
 */
#include "drivers/LensCtrlDrv/DegradedOISMode.h"

#include <math.h>
#include <string.h>

#include "lumo/CLogger.h"

// ---- filter ----

DegradedOISModeIIRFilter::DegradedOISModeIIRFilter()
    : cfg{}, b0(0), b1(0), b2(0), a1(0), a2(0), x1(0), x2(0), y1(0), y2(0), out(0), isReady(false), err(0) {}

// Divides the coefficients by a0 so that update() needs no division: with a0 = 2, a b0 of 1
// becomes 0.5. A refused description leaves the former coefficients and readiness as they were.
// The negated comparison also refuses a NaN a0.
u32 DegradedOISModeIIRFilter::setParams(DegradedOISModeIIRFilterConfigParams const* p) {
  if (p == nullptr || (p->order != 1 && p->order != 2) || !(fabsf(p->a0) >= 1e-12f)) {
    err |= kDegOisErrFilter;
    return kDegOisErrFilter;
  }
  cfg = *p;
  float s = fabsf(p->a0 - 1.0f) < 1e-12f ? 1.0f : 1.0f / p->a0;
  b0 = p->b0 * s;
  b1 = p->b1 * s;
  b2 = p->b2 * s;
  a1 = p->a1 * s;
  a2 = p->a2 * s;
  cfg.a0 = 1.0f;
  isReady = true;
  clearState();
  return 0;
}

void DegradedOISModeIIRFilter::clearState() { x1 = x2 = y1 = y2 = out = 0; }

float DegradedOISModeIIRFilter::update(float x) {
  if (!isReady) {
    err |= kDegOisErrFilterUnset;
    return out;
  }
  // Order 1 ignores b2 and a2. With the default coefficients a step from 0 to 1 gives 0.9953, then
  // 0.9906 * 0.9953 = 0.9859, and so on towards 0, so a constant input dies away.
  float y = cfg.order == 1 ? b0 * x + b1 * x1 - a1 * y1 : b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
  // The older values move first; storing x into x1 earlier would lose the previous input.
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  out = y;
  return y;
}

// ---- delayed window ----

DegradedOISModeBuffer::DegradedOISModeBuffer()
    : n1(0), lagLen(0), m(0), samples{}, isReady(false), writeIndex(0), readIndex(0), sampleCount(0),
      runningSum(0), count(0), isFull(0), err(0) {}

u32 DegradedOISModeBuffer::setup(u32 window, u32 lag, u32 capacity) {
  if (window == 0 || lag >= window || capacity != window + lag || capacity >= kCapacity) {
    err |= kDegOisErrWindow;
    isReady = false;
    return kDegOisErrWindow;
  }
  n1 = window;
  lagLen = lag;
  m = capacity;
  isReady = true;
  clear();
  return 0;
}

void DegradedOISModeBuffer::clear() {
  memset(samples, 0, sizeof(samples));
  writeIndex = readIndex = sampleCount = count = 0;
  runningSum = 0;
  isFull = 0;
}

// The sum covers the N1 samples that precede the newest L; the window count
// is the number of samples stored (at most M), so count - L is the number of
// samples in the sum until the buffer is full.
void DegradedOISModeBuffer::exchange(float s) {
  if (!isReady) {
    err |= kDegOisErrBuffer;
    return;
  }
  // With window 3 and lag 1, m is 4. The fourth sample makes the sum s1 + s2 + s3; the fifth takes
  // s1 out here and adds s4 below, leaving s2 + s3 + s4. The subtraction has to come before the
  // store.
  if (isFull != 0) runningSum -= samples[writeIndex];  // M places back, overwritten now
  samples[writeIndex] = s;
  writeIndex = (writeIndex + 1) % m;
  if (isFull == 0) ++sampleCount;
  if (sampleCount > lagLen) {
    // The sample L places back from the one just written.
    readIndex = (writeIndex + m - 1 - lagLen) % m;
    runningSum += samples[readIndex];
  }
  if (sampleCount >= m) isFull = 1;
  count = sampleCount;
}

// ---- degraded mode ----

DegradedOISModeConfigParams DegradedOISMode::Defaults() {
  DegradedOISModeConfigParams c{};
  c.inputsAreRates = 1;
  // At 200 samples a second the window spans 1 s, the lag 0.3 s and a section of 15 samples 75 ms.
  c.windowLength = 200;
  c.lag = 60;
  c.sectionMeans = 10;
  c.outputFilter = {1, 0.9953f, -0.9953f, 0.0f, 1.0f, -0.9906f, 0.0f};
  c.sampleRate = 200.0f;
  c.varianceLimit = 46655.39f;
  c.spreadLimit = 79.2f;
  c.sectionLength = 15;
  c.offsetMode = 0;
  c.compensateMean = 1;
  c.holdAllowed = 1;
  c.filterOutput = 1;
  c.useBestMean = 0;
  // Four times varianceLimit, so holding tolerates twice the standard deviation that compensating
  // does.
  c.holdVarianceLimit = 186621.56f;
  c.rampRateX = 107.97f;
  c.rampRateY = 107.97f;
  c.filterInput = 1;
  // The input filter of the ramp modes: the output filter's drift wash-out.
  c.inputFilter = {1, 0.9953f, -0.9953f, 0.0f, 1.0f, -0.9906f, 0.0f};
  return c;
}

DegradedOISMode::DegradedOISMode(char const* name, CObject* parent)
    : CObject(name, parent), cfg{}, ring{}, lastStatus(kDegOisNotConfigured), prevRunMode(0), prevV{},
      samplesSeen(0), sectionCount(0), elapsed(0), start{}, ramp{}, meanV{}, varV{}, spreadV{}, bestScore{},
      bestSpread{}, bestVar{}, bestMean{}, chosenMean{}, valid(false), hold(false), compInt{}, holdInt{},
      output{}, errorBits(0), isConfigured(false), wasReset(false), firstAfterReset(true), dt(0), invN1(0),
      invN1m1(0) {
  DegradedOISModeConfigParams d = Defaults();
  setParams(&d);
  // The starting scores are computed from cfg, so reset() has to follow setParams().
  reset();
}

DegradedOISMode::~DegradedOISMode() = default;

void DegradedOISMode::setParams(DegradedOISModeConfigParams const* p) {
  if (p == nullptr) return;
  // A refusal here keeps the former configuration in force. Refusals further down come after
  // isConfigured is cleared, so update() then stops at its first test.
  if (!(p->lag < p->windowLength) || p->windowLength + p->lag >= DegradedOISModeBuffer::kCapacity) {
    errorBits |= kDegOisErrWindow;
    CLogger::Print("%s: window %u and lag %u refused\n", Name(), p->windowLength, p->lag);
    return;
  }
  isConfigured = false;
  cfg = *p;
  // All four windows get the same geometry and are fed together, which lets update() read the fill
  // state from buf[0] alone.
  for (auto& b : buf) {
    u32 e = b.setup(cfg.windowLength, cfg.lag, cfg.windowLength + cfg.lag);
    if (e != 0) {
      errorBits |= e;
      return;
    }
  }
  if (cfg.sectionMeans >= kMaxSectionMeans || cfg.sectionMeans == 0) {
    errorBits |= kDegOisErrRing;
    return;
  }
  for (auto& f : outFilter) errorBits |= f.setParams(&cfg.outputFilter);
  // The input filters serve the ramp modes only; a bad description leaves
  // them unconfigured, and then the input passes unfiltered.
  for (auto& f : inFilter) f.setParams(&cfg.inputFilter);
  // The negated comparisons refuse NaN as well as zero and negative values.
  if (!(cfg.sampleRate > 0) || !(cfg.varianceLimit > 0) || !(cfg.holdVarianceLimit > 0) || !(cfg.spreadLimit > 0) ||
      cfg.sectionLength == 0) {
    errorBits |= kDegOisErrLimit;
    return;
  }
  if ((errorBits & kDegOisErrFilter) != 0) return;
  dt = 1.0f / cfg.sampleRate;
  invN1 = 1.0f / static_cast<float>(cfg.windowLength);
  invN1m1 = cfg.windowLength > 1 ? 1.0f / static_cast<float>(cfg.windowLength - 1) : 0.0f;
  isConfigured = true;
}

void DegradedOISMode::reset() {
  for (auto& b : buf) b.clear();
  memset(ring, 0, sizeof(ring));
  for (auto& f : outFilter) f.clearState();
  for (auto& f : inFilter) f.clearState();
  for (int a = 0; a < 2; ++a) {
    compInt[a] = holdInt[a] = output[a] = 0;
    prevV[a] = start[a] = ramp[a] = 0;
    meanV[a] = varV[a] = chosenMean[a] = 0;
    // The best values start at twice the limits, so they fail the tests in Decide() until a real
    // section replaces them. With the defaults the starting score is sqrt(93310.78) + 158.4, about
    // 463.9.
    bestScore[a] = sqrtf(2 * cfg.varianceLimit) + 2 * cfg.spreadLimit;
    bestSpread[a] = 2 * cfg.spreadLimit;
    bestVar[a] = 2 * cfg.varianceLimit;
    bestMean[a] = 0;
    spreadV[a] = 2 * cfg.spreadLimit;
  }
  samplesSeen = sectionCount = 0;
  elapsed = 0;
  valid = hold = false;
  prevRunMode = 0;
  firstAfterReset = true;
  wasReset = true;
}

void DegradedOISMode::Decide() {
  valid = false;
  hold = false;
  float var[2] = {varV[0], varV[1]};
  float spr[2] = {spreadV[0], spreadV[1]};
  // Both axes are fed in step, so axis 0 answers for both. With the defaults the ring fills at 210
  // stored samples and the window at 260, so the window is the later of the two.
  if (!ring[0].full || !buf[0].full()) {
    chosenMean[0] = chosenMean[1] = 0;
  } else {
    for (int a = 0; a < 2; ++a) {
      chosenMean[a] = meanV[a];
      // The current mean is kept only if its spread beats the best one and its variance is within
      // the limit; otherwise the best mean is judged by its own variance and spread.
      if (cfg.useBestMean != 0 && !(spreadV[a] < bestSpread[a] && varV[a] < cfg.varianceLimit)) {
        chosenMean[a] = bestMean[a];
        var[a] = bestVar[a];
        spr[a] = bestSpread[a];
      }
    }
    valid = var[0] < cfg.varianceLimit && var[1] < cfg.varianceLimit && spr[0] < cfg.spreadLimit &&
            spr[1] < cfg.spreadLimit;
  }
  // Holding is judged by the current variances, even where a best mean was chosen above, and does
  // not need a full window.
  if (!valid && cfg.holdAllowed != 0) hold = varV[0] < cfg.holdVarianceLimit && varV[1] < cfg.holdVarianceLimit;
}

void DegradedOISMode::update(DegradedOISModeInputs const* in, float* outX, float* outY) {
  if (!isConfigured) {
    lastStatus = kDegOisNotConfigured;
    errorBits |= kDegOisErrUnconfigured;
    return;
  }
  if (in == nullptr || outX == nullptr || outY == nullptr) return;
  int mode = in->runMode;
  if (mode != 1 && mode != 7 && mode != 8) {
    // wasReset spares the clearing on repeated inactive updates. The outputs are left unwritten
    // here.
    if (!wasReset) reset();
    lastStatus = kDegOisInactive;
    return;
  }
  wasReset = false;
  float v[2] = {in->rateX, in->rateY};
  // A NaN or infinite input never reaches the statistics or the target.
  for (float& x : v)
    if (!isfinite(x)) x = 0;
  if (cfg.offsetMode == 2 || cfg.offsetMode == 3) {
    float r[2] = {cfg.rampRateX, cfg.rampRateY};
    for (int a = 0; a < 2; ++a) {
      if (cfg.filterInput != 0 && inFilter[a].ready()) v[a] = inFilter[a].update(v[a]);
      // The ramp is added before it grows, so the first update adds 0, the second 107.97 / 200 =
      // 0.54 with the default rate, and so on until reset().
      v[a] += ramp[a];
      ramp[a] += r[a] * dt;
    }
  }
  bool rates = cfg.inputsAreRates != 0;
  // The first update only records prevV, because a position needs a predecessor to give a rate;
  // rates skip it too.
  if (firstAfterReset) {
    firstAfterReset = false;
  } else {
    float s[2];
    for (int a = 0; a < 2; ++a) s[a] = rates ? v[a] : (v[a] - prevV[a]) * cfg.sampleRate;
    buf[0].exchange(s[0]);
    buf[1].exchange(s[1]);
    buf[2].exchange(s[0] * s[0]);
    buf[3].exchange(s[1] * s[1]);

    bool stats = true;
    float n = 0;
    // n is the number of samples in the sums: with a lag of 60, the 61st stored sample gives n =
    // 1. Up to then the run mode handling below is skipped too and output keeps its value, 0 after
    // reset().
    if (buf[0].full()) {
      n = static_cast<float>(cfg.windowLength);
    } else if (buf[0].windowCount() > cfg.lag) {
      n = static_cast<float>(buf[0].windowCount() - cfg.lag);
    } else {
      stats = false;
    }
    if (stats) {
      for (int a = 0; a < 2; ++a) {
        float sum = buf[a].sum(), sq = buf[a + 2].sum();
        meanV[a] = sum / n;
        // Sum of squared deviations written out from the two sums. For 1, 2, 3 the mean is 2 and
        // this gives (12 + 14 - 24) / 2 = 1.
        varV[a] = n > 1 ? (n * meanV[a] * meanV[a] + sq - 2 * meanV[a] * sum) / (n - 1) : 0.0f;
        if (varV[a] < 0) varV[a] = 0;  // rounding of a constant input
      }
      if (++sectionCount >= cfg.sectionLength) {
        sectionCount = 0;
        for (int a = 0; a < 2; ++a) {
          sRing& r = ring[a];
          r.means[r.index] = meanV[a];
          r.index = (r.index + 1) % cfg.sectionMeans;
          if (r.count < cfg.sectionMeans) ++r.count;
          r.full = r.count >= cfg.sectionMeans;
          if (r.full) {
            float lo = r.means[0], hi = r.means[0];
            for (u32 i = 1; i < cfg.sectionMeans; ++i) {
              lo = fminf(lo, r.means[i]);
              hi = fmaxf(hi, r.means[i]);
            }
            spreadV[a] = hi - lo;
            // Only a full ring gives a spread a best mean may be judged by.
            float score = sqrtf(varV[a]) + 2 * spreadV[a];
            // Lower is better: a variance of 100 and a spread of 5 score 10 + 10 = 20.
            if (cfg.useBestMean != 0 && score < bestScore[a]) {
              bestScore[a] = score;
              bestSpread[a] = spreadV[a];
              bestVar[a] = varV[a];
              bestMean[a] = meanV[a];
            }
          } else {
            // Set while the ring fills, so with ten section means the first nine sections after a
            // reset() set it.
            errorBits |= kDegOisErrNoStats;
            spreadV[a] = 0;
          }
        }
      }

      bool decideNow = false;
      if (mode == 1 || mode == 8) {
        // Only the step from 7 to 1 or 8 decides. The statistics go on afterwards, but chosenMean
        // stays as decided.
        if (prevRunMode == 7) {
          elapsed = 0;
          for (int a = 0; a < 2; ++a) start[a] = rates ? 0 : v[a];
          decideNow = true;
        } else {
          elapsed += dt;
        }
      }
      // Offset modes 1 and 3 output holdInt whatever Decide() found, so it has to be integrated
      // even when holding is not allowed.
      bool holdIntegrates = cfg.holdAllowed != 0 || cfg.offsetMode == 1 || cfg.offsetMode == 3;
      if (mode == 7) {
        output[0] = output[1] = 0;
        lastStatus = kDegOisPriming;
      } else if (decideNow) {
        for (int a = 0; a < 2; ++a) {
          compInt[a] = 0;
          output[a] = 0;
          outFilter[a].clearState();
          if (holdIntegrates) holdInt[a] = 0;
        }
        lastStatus = kDegOisDecided;
        Decide();
      } else {
        for (int a = 0; a < 2; ++a)
          if (holdIntegrates) holdInt[a] += (s[a] - chosenMean[a]) * dt;
        bool filt = cfg.filterOutput != 0;
        if (cfg.offsetMode == 1 || cfg.offsetMode == 3) {
          lastStatus = kDegOisHolding;
          for (int a = 0; a < 2; ++a) output[a] = holdInt[a];
        } else if (valid) {
          for (int a = 0; a < 2; ++a) {
            float m = cfg.compensateMean != 0 ? chosenMean[a] : 0.0f;
            float o;
            if (rates) {
              // With a mean of 20, a rate of 50 and dt = 0.005, each update adds 30 * 0.005 =
              // 0.15.
              compInt[a] += (v[a] - m) * dt;
              o = compInt[a];
            } else {
              // Positions need no integral: 12 moved in 0.5 s with a mean of 20 leaves 12 - 10 =
              // 2.
              o = (v[a] - start[a]) - elapsed * m;
            }
            output[a] = filt ? outFilter[a].update(o) : o;
          }
          lastStatus = filt ? kDegOisCompensatingFiltered : kDegOisCompensating;
        } else if (hold) {
          lastStatus = kDegOisHolding;
          for (int a = 0; a < 2; ++a) output[a] = holdInt[a];
        } else if (cfg.holdAllowed != 0) {
          lastStatus = kDegOisNoMean;
          output[0] = output[1] = 0;
        } else {
          // Uncompensated: the motion since the mode began (for rates, its
          // integral).
          for (int a = 0; a < 2; ++a) {
            float o;
            if (rates) {
              compInt[a] += v[a] * dt;
              o = compInt[a];
            } else {
              o = v[a] - start[a];
            }
            output[a] = filt ? outFilter[a].update(o) : o;
          }
          lastStatus = filt ? kDegOisNoMeanFiltered : kDegOisNoMean;
        }
      }
    }
  }
  *outX = in->offsetX + output[0];
  *outY = in->offsetY + output[1];
  // Stored last, so the next update can see a mode change. prevV takes v after input filter and
  // ramp, which keeps both ends of a difference alike.
  prevRunMode = mode;
  prevV[0] = v[0];
  prevV[1] = v[1];
  ++samplesSeen;
}
