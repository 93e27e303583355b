/*
 * Turns targets and measured positions into drives for two axes, and keeps the calibration,
 * safe-state and oscillation-detector state around that step. SetCalibrationData fills the
 * per-axis parameters and ends in SelectController, whose version number decides through
 * LoadActive which law Step runs. Step also feeds each axis's safe state with the position and the
 * final drive, so the safe-state ramp can start from the last control step. EsDetection runs
 * separately, one call per tick, and takes its window from the hard stops in the same calibration
 * image. Calibration therefore has to be set before the detector's edges mean anything.
 */
#include "drivers/LensCtrlDrv/COisModelDrv.h"

#include <math.h>
#include <string.h>

#include "drivers/LensCtrlDrv/COisControllerLoad.h"
#include "lumo/CLogger.h"

namespace {

// LQGv14: row i updates state xi (A columns x0..x4, then B for target and
// position); C weighs the states in the drive.
constexpr float kA[5][5] = {
    {1, 0, 0, 0, 0},
    {5.1174784f, 0.70151f, -0.4224801f, 0.1805557f, -0.2373158f},
    {-0.7628965f, 1.9545317f, -0.1857433f, 0.0589239f, -0.2787548f},
    {-0.7252572f, -0.043225f, 0.8234208f, 0.0560168f, -0.2650017f},
    {-0.2865353f, -0.0170774f, -0.0697631f, 0.5221311f, -0.1046971f},
};
// The target enters through state 0 alone, as the integrated error. With positions in 1/256 um, an
// error of 256 adds 256 * 0.03125 = 8 to x0 per tick, which the first weight of kC turns into
// about 87 of drive from the next tick on.
constexpr float kB[5][2] = {
    {0.03125f, -0.03125f}, {0, 0.6136562f}, {0, 1.4738231f}, {0, 1.4011083f}, {0, 0.5535511f},
};
constexpr float kC[5] = {10.870252f, -2.8991086f, 1.6836578f, -1.414136f, 1.268244f};

// Versions 9 to 25: the controller sets of the X and Y load controllers and
// whether the actuator has a hardware inner loop.
struct sLoadSelection {
  // An index into the controller set table for each axis; both axes may name the same set, as the
  // inner-loop rows do.
  u8 setX, setY, innerLoop;
};
// Indexed by version - 9, so version 9 reads the first row and version 20 the first inner-loop row
// {22, 22, 1}. The range check in SelectController and the one in LoadActive must change together
// with the number of rows.
constexpr sLoadSelection kLoadSets[17] = {
    {0, 1, 0},    {2, 3, 0},    {20, 21, 0}, {20, 21, 0}, {20, 21, 0}, {10, 11, 0},
    {10, 11, 0},  {14, 15, 0},  {14, 15, 0}, {18, 19, 0}, {18, 19, 0}, {22, 22, 1},
    {23, 23, 1},  {24, 24, 1},  {25, 25, 1}, {26, 26, 1}, {27, 27, 1},
};

// Lengths are in Q24.8 um: the quiet limit 25600 is 100 um, the margin 3840 is 15 um, the approach
// band 25 um, and the buffer grows by 10 um up to 30 um. The initializer is positional, so it must
// follow the member order of the struct. The first filter's b terms sum to about 0, so it blocks a
// constant input; the second has unit gain at zero frequency.
constexpr sLCOisEsDetection kEsDefaults = {
    6,    0,    25600, 600,  2000, 240.0f, 3200.0f, 2000.0f, 7, 3840, 6400, 2560, 7680, 3.0f, 2.0f,
    {0.982385457f, -1.964770913f, 0.982385457f, 1.964460611f, -0.965081155f},
    {0.010432414f, 0.020864828f, 0.010432414f, 1.690996408f, -0.732726038f},
    {0, 0},
};

// The state s holds x1, x2, y1, y2, and the feedback terms are added, so the a coefficients carry
// their sign already. The older sample of each pair is shifted before the newer one is
// overwritten.
float Biquad(float const* k, float* s, float x) {
  float y = k[0] * x + k[1] * s[0] + k[2] * s[1] + k[3] * s[2] + k[4] * s[3];
  s[1] = s[0];
  s[0] = x;
  s[3] = s[2];
  s[2] = y;
  return y;
}

// Saturates before the cast, because converting a float outside the int range is undefined.
// 2147483520 is the largest float below 2^31. The cast truncates toward zero, and a NaN passes
// both comparisons, so callers must rule it out first.
int ToQ(float u) {
  if (u >= 2147483520.0f) return 2147483647;
  if (u <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(u);
}

}  // namespace

COisControllerPositionStabilizationLQGv14::COisControllerPositionStabilizationLQGv14() { reset(); }

void COisControllerPositionStabilizationLQGv14::reset() {
  lastIn[0] = lastIn[1] = 0;
  memset(x, 0, sizeof(x));
  last = 0;
}

// The drive is formed from the old states, so an input sample first shows in the drive one tick
// later. The new states are collected in nx because every row needs the old x; updating in place
// would mix two ticks.
float COisControllerPositionStabilizationLQGv14::run(float target, float position) {
  float u = 0;
  for (int i = 0; i < kStates; ++i) u += kC[i] * x[i];
  float nx[kStates];
  for (int i = 0; i < kStates; ++i) {
    float s = kB[i][0] * target + kB[i][1] * position;
    for (int j = 0; j < kStates; ++j) s += kA[i][j] * x[j];
    nx[i] = s;
  }
  memcpy(x, nx, sizeof(x));
  lastIn[0] = target;
  lastIn[1] = position;
  last = u;
  return u;
}

COisModelDrv::COisModelDrv(char const* name, CObject* parent)
    : CObject(name, parent), cal(nullptr), runMode(1), version(0), innerLoop(0), set{-1, -1}, nvm{},
      innerLoopParams{}, es(kEsDefaults), esAxis{}, oscillations(0), sections(0), nonFinite(0),
      load{nullptr, nullptr} {
  load[0] = new COisControllerLoad("ControllerLoadX", this);
  load[1] = new COisControllerLoad("ControllerLoadY", this);
  // Gives both controllers a valid default set before any calibration arrives. The version is
  // still 0 here, so Step runs the fixed pair until a load version is selected.
  for (int a = 0; a < 2; ++a)
    if (load[a] != nullptr) load[a]->setDefaultControlParams(a == 0 ? 6 : 7, nullptr);
}

COisModelDrv::~COisModelDrv() {
  delete load[0];
  delete load[1];
}

// The one condition that Step and Info use to choose between the laws. A load version whose
// controllers could not be allocated falls back to the fixed pair.
bool COisModelDrv::LoadActive() const { return version >= 9 && version <= 25 && load[0] != nullptr && load[1] != nullptr; }

int COisModelDrv::Info() const {
  CObject::Info();
  bool const l = LoadActive();
  infoOutputter("  controller [x]: %s\n", l ? load[0]->SetName() : lqg[0].name());
  infoOutputter("  controller [y]: %s\n", l ? load[1]->SetName() : lqg[1].name());
  return 0;
}

void COisModelDrv::SetUseFFWOverride(bool on) {
  for (COisControllerLoad* c : load)
    if (c != nullptr) c->setUseFFWOverride(on);
}

void COisModelDrv::UpdateTemperatureModel(float celsius) {
  for (COisControllerLoad* c : load)
    if (c != nullptr) c->updateTemperatureModel(celsius);
}

// The filters, energies and counters are cleared by the next EsDetection call, when it handles
// state 6, not here.
void COisModelDrv::ResetEsDetection() {
  es.state = 6;
  for (COisControllerLoad* c : load)
    if (c != nullptr) c->leaveRecovery();
}

void COisModelDrv::SetOisEsdRecoveryMode(int px, int py, int gx, int gy) {
  if (load[0] == nullptr || load[1] == nullptr) return;
  // If just one axis is on the ramp, both are started again from the positions given, so the two
  // axes ramp together.
  if (load[0]->State() == COisControllerLoad::kRecovery && load[1]->State() == COisControllerLoad::kRecovery) return;
  load[0]->setEsdRecoveryModeParmas(px, gx);
  load[1]->setEsdRecoveryModeParmas(py, gy);
  CLogger::Print("%s: ESD recovery from (%d, %d) to (%d, %d)\n", Name(), px, py, gx, gy);
}

void COisModelDrv::SetMotionDataRate(u32 rate) {
  for (COisControllerLoad* c : load)
    if (c != nullptr) c->setMotionRate(rate);
}

// The record gives the end stops and the plant's resonance per axis and the
// two controller versions: the inner-loop version (the override) is
// selected first, to capture its sets' inner-loop parameters, then the
// module's own version. A record without an override leaves no inner-loop
// parameters from an earlier one. The lead and override words are not
// carried by the calibration record, so they stay 0.
void COisModelDrv::SetCalibrationData(sOisCalData const* c) {
  if (c == nullptr) return;
  cal = c;
  // Fields the record does not fill must read as 0 rather than keep values from an earlier record.
  memset(nvm, 0, sizeof(nvm));
  memset(innerLoopParams, 0, sizeof(innerLoopParams));
  nvm[0].hardStopP = c->hardStopPX;
  nvm[0].hardStopN = c->hardStopNX;
  nvm[1].hardStopP = c->hardStopPY;
  nvm[1].hardStopN = c->hardStopNY;
  for (int a = 0; a < 2; ++a) {
    // A NaN or infinite calibration value is replaced by 0, which keeps it out of the controllers'
    // gain design.
    nvm[a].f0 = isfinite(c->sphResFreqHz[a]) ? c->sphResFreqHz[a] : 0.0f;
    nvm[a].q = isfinite(c->sphResQ[a]) ? c->sphResQ[a] : 0.0f;
  }
  // A version above 25 captures nothing, so both parameter sets stay zero from the memset above.
  if (c->controllerVersionIL <= 25) {
    // A negative override names the fallback pair, as any unlisted version.
    SelectController(u32(c->controllerVersionIL));
    for (int a = 0; a < 2; ++a)
      if (load[a] != nullptr) load[a]->getInnerLoopParam(&innerLoopParams[a]);
  }
  // Must come last, since each selection overwrites version, set and innerLoop. With override 20
  // and own version 9, the inner-loop parameters come from set 22, while sets 0 and 1 run and
  // innerLoop ends as 0.
  SelectController(u32(c->controllerVersion));
}

void COisModelDrv::QueryInnerLoopParam(sInnerLoopParams* x, sInnerLoopParams* y) const {
  // Both outputs are written or neither is.
  if (x == nullptr || y == nullptr) return;
  *x = innerLoopParams[0];
  *y = innerLoopParams[1];
}

// The version is recorded even when it names no load pair, and LoadActive then routes Step to the
// fixed pair. The calibration image nvm must already be filled, because the controllers are
// adapted from it here.
int COisModelDrv::SelectController(u32 v) {
  version = v;
  innerLoop = 0;
  set[0] = set[1] = -1;
  if (v >= 1 && v <= 8) {
    CLogger::Print("%s: controller version %u is not built yet; LQGv14 kept\n", Name(), v);
  } else if (v >= 9 && v <= 25) {
    sLoadSelection const& s = kLoadSets[v - 9];
    set[0] = s.setX;
    set[1] = s.setY;
    innerLoop = s.innerLoop;
    if (load[0] == nullptr || load[1] == nullptr) return 0;
    // A new selection replaces the running pair: each is brought back to
    // idle first, so that the set it names is the one that runs.
    for (int a = 0; a < 2; ++a) {
      load[a]->reset();
      load[a]->setDefaultControlParams(set[a], &nvm[a]);
      CLogger::Print(a == 0 ? "Initializing X-axis controller with NVM params:\n"
                            : "Initializing Y-axis controller with NVM params:\n");
      load[a]->updateControlParamsWithNVM(&nvm[a]);
    }
    return 1;
  }
  return 0;
}

// Resets both kinds of law, whichever is running. Clearing the safe states also drops their loaded
// parameters, so LoadSafeStateParams is needed again before SafeStateStep can ramp.
void COisModelDrv::ResetController() {
  lqg[0].reset();
  lqg[1].reset();
  for (COisControllerLoad* c : load)
    if (c != nullptr) c->reset();
  safe[0].Clear();
  safe[1].Clear();
}

// Modes 0 and 4 restart the laws; a change to another mode leaves their states alone. Step does
// not consult the mode.
void COisModelDrv::SetMode(u32 m) {
  runMode = m;
  if (m == 0 || m == 4) ResetController();
}

void COisModelDrv::Step(int tx, int ty, int px, int py, int* ux, int* uy) {
  if (ux == nullptr || uy == nullptr) return;
  float u[2];
  if (LoadActive()) {
    float const t[2] = {static_cast<float>(tx), static_cast<float>(ty)};
    float const p[2] = {static_cast<float>(px), static_cast<float>(py)};
    for (int a = 0; a < 2; ++a)
      u[a] = load[a]->queryUseRunBlocksStepMethod() ? load[a]->runBlocks(t[a], p[a]) : load[a]->run(t[a], p[a]);
  } else {
    u[0] = lqg[0].run(static_cast<float>(tx), static_cast<float>(px));
    u[1] = lqg[1].run(static_cast<float>(ty), static_cast<float>(py));
  }
  for (int a = 0; a < 2; ++a) {
    // Checked before Track and ToQ, so neither the safe state nor the integer conversion sees a
    // NaN or infinity. The count goes on rising, but the message is printed for the first case
    // alone.
    if (!isfinite(u[a])) {
      // A diverged law drives nothing and starts over.
      if (nonFinite++ == 0) CLogger::Print("%s: non-finite drive on axis %d; controller reset\n", Name(), a);
      lqg[a].reset();
      if (load[a] != nullptr) load[a]->reset();
      u[a] = 0;
    }
  }
  safe[0].Track(static_cast<float>(px), u[0]);
  safe[1].Track(static_cast<float>(py), u[1]);
  *ux = ToQ(u[0]);
  *uy = ToQ(u[1]);
}

void COisSafeState::Clear() {
  loaded = active = false;
  targetCheck = true;
  decay = 0.99f;
  start = end = drive = step = estimate = 0;
  limit = 20.0f;
  mode = 0;
  lpX = lpY = 0;
  status = 0;
}

void COisSafeState::Track(float position, float u) {
  // First-order low-pass over the present and previous position: the gain at zero frequency is 2 *
  // 0.1358 / (1 - 0.7285), about 1, so lpY settles on a resting lens's position.
  lpY = 0.1358f * (position + lpX) + 0.7285f * lpY;
  lpX = position;
  drive = u;
}

u32 COisSafeState::SetParams(sControllerSafeModeParams const& p) {
  // The negated form also refuses a NaN. A refused decay leaves the earlier one in force, and the
  // other parameters are still taken.
  if (!(p.decay >= 0.0f && p.decay <= 1.0f)) {
    status |= kBadDecay;
  } else {
    decay = p.decay;
  }
  float s = static_cast<float>(p.start);
  // A start far from where the lens is seen is replaced by that position.
  if (targetCheck && fabsf(s - lpY) > limit) s = static_cast<float>(ToQ(lpY + (lpY < 0 ? -0.5f : 0.5f)));
  start = s;
  end = static_cast<float>(p.end);
  mode = p.mode;
  // The linear ramp takes its decrement from this drive, so it is frozen here while drive itself
  // falls.
  step = drive;
  loaded = true;
  return status;
}

float COisSafeState::Step() {
  if (!loaded) {
    status |= kNoParams;
    return 0;
  }
  // The first step marks the entry and, in modes 0 and 1, returns the last drive unchanged; decay
  // starts with the second. Other modes decay at once.
  if (!active) {
    active = true;
    status |= kEntered;
    estimate = start;
    if (mode == 0 || mode == 1) return drive;
  }
  // A geometric decay never reaches zero by itself, so a small remainder ends the ramp and the
  // estimate is put on the end position.
  if (fabsf(drive) <= 0.001f) {
    drive = 0;
    estimate = end;
    return 0;
  }
  float k = 1.0f - decay;
  // With decay 0.99 and a starting drive of 500, each step takes off 5, so the drive reaches zero
  // in about 100 steps while the estimate covers the same fraction of the way to end.
  if (mode == 1) {
    float dec = step * k;
    drive -= dec;
    estimate -= k * (start - end);
    // A drive whose sign is opposite to the decrement has passed zero, so it is clamped instead of
    // growing the other way.
    if ((drive > 0 && dec < 0) || (drive < 0 && dec > 0)) {
      drive = 0;
      estimate = end;
    }
  } else if (mode == 0) {
    drive *= decay;
    // From start 1000 to end 0 with decay 0.99 the estimate goes 1000, 990, 980.1. In modes other
    // than 0 and 1 it stays at start until the drive has died out.
    estimate = end + decay * (estimate - end);
  } else {
    drive *= decay;
  }
  return drive;
}

void COisModelDrv::LoadSafeStateParams(sOisSafeModeParams const& p) {
  // Parameters are frozen once an axis has begun its ramp; new ones are taken again after Clear.
  if (!safe[0].Active()) safe[0].SetParams({p.decay, p.mode, p.startX, p.endX});
  if (!safe[1].Active()) safe[1].SetParams({p.decay, p.mode, p.startY, p.endY});
}

void COisModelDrv::SafeStateStep(int* px, int* py, int* ux, int* uy) {
  float u[2] = {safe[0].Step(), safe[1].Step()};
  if (ux != nullptr) *ux = ToQ(u[0]);
  if (uy != nullptr) *uy = ToQ(u[1]);
  if (px != nullptr) *px = ToQ(safe[0].PositionEstimate());
  if (py != nullptr) *py = ToQ(safe[1].PositionEstimate());
}

// Between sections the filter history is kept, so the filters do not produce a fresh start-up
// transient; a full restart clears it as well.
void COisModelDrv::EsClear(sEsAxis& a, bool states) {
  if (states) {
    memset(a.hpT, 0, sizeof(a.hpT));
    memset(a.hpE, 0, sizeof(a.hpE));
    memset(a.lp, 0, sizeof(a.lp));
    a.prevPos = 0;
    a.primed = false;
  }
  a.energyT = a.energyE = 0;
  a.upperApproach = a.upperHit = a.lowerApproach = a.lowerHit = 0;
}

// One axis: 0 nothing, 1 activity, 2 or 3 repeated approach to the upper or
// lower window edge, 4 or 5 oscillation at the upper or lower edge.
u32 COisModelDrv::EsCheck(sEsAxis& a, int target, int error, int position, int upper, int lower, bool withBuffer) {
  // Scaled to um, so the energies are sums of squared um. The position below stays in Q24.8
  // because it is compared with the window edges.
  float t = Biquad(es.hp, a.hpT, static_cast<float>(target) / 256.0f);
  float e = Biquad(es.hp, a.hpE, static_cast<float>(error) / 256.0f);
  a.energyT += t * t;
  a.energyE += e * e;
  float p = Biquad(es.lp, a.lp, static_cast<float>(position));
  float prev = a.prevPos;
  // After a full clear there is no previous position, and comparing with the zeroed one could
  // count a false crossing.
  bool primed = a.primed;
  a.prevPos = p;
  a.primed = true;
  u32 st = es.state;
  if (st == 3) {
    float hold = static_cast<float>(es.holdLength);
    if (a.energyT > hold * es.targetFactor || a.energyE > es.errorFactor * hold) {
      a.energyT = a.energyE = 0;
      return 1;
    }
    return 0;
  }
  if (st != 2 && st != 5) return 0;
  float section = static_cast<float>(es.sectionLength);
  // Strong motion is reported as activity and ends the check. With the defaults and 600 ticks, an
  // error energy above 3200 * 600 = 1920000 counts as activity, while the oscillation test below
  // needs more than 240 * 600 = 144000.
  if (a.energyT > section * es.targetFactor || a.energyE > es.errorFactor * section) {
    a.energyT = a.energyE = 0;
    return 1;
  }
  if (primed) {
    float up = static_cast<float>(upper), lo = static_cast<float>(lower), band = static_cast<float>(es.approachBand);
    // Counts outward crossings, not ticks spent outside, so a lens resting against a stop adds one
    // hit. A jump over the whole approach band in one tick counts as a hit and not as an approach.
    if (prev < up && p >= up) ++a.upperHit;
    if (prev > lo && p <= lo) ++a.lowerHit;
    if (withBuffer) {
      if (prev < up - band && p >= up - band && p < up) ++a.upperApproach;
      if (prev > lo + band && p <= lo + band && p > lo) ++a.lowerApproach;
    }
  }
  u32 result = 0;
  if (a.energyE > es.oscFactor * section) {
    if (withBuffer) {
      if (a.energyE > es.approachRatio * a.energyT) {
        if (a.lowerApproach >= es.triggerCount) {
          result = 3;
          // Cleared on report, so another triggerCount approaches are needed before the margin
          // grows again.
          a.lowerApproach = 0;
        } else if (a.upperApproach >= es.triggerCount) {
          result = 2;
          a.upperApproach = 0;
        }
      }
      // Tested after the approaches, so an oscillation replaces an approach result from the same
      // tick.
      if (a.energyE > es.oscRatio * a.energyT) {
        if (a.lowerHit >= es.triggerCount) result = 5;
        else if (a.upperHit >= es.triggerCount) result = 4;
      }
    } else if (a.energyE > es.oscRatio * a.energyT &&
               (a.upperHit >= es.triggerCount || a.lowerHit >= es.triggerCount)) {
      result = 4;
    }
  }
  return result;
}

u32 COisModelDrv::EsDetection(int tx, int ty, int utx, int uty, int ex, int ey, int px, int py,
                              sLCDynamicEsBuffer* buf) {
  // The filters run on every call; only the checking states act on them.
  bool withBuffer = buf != nullptr;
  i32 marg[4] = {0, 0, 0, 0};
  if (withBuffer) marg[0] = buf->xMax, marg[1] = buf->xMin, marg[2] = buf->yMax, marg[3] = buf->yMin;
  u32 r[2];
  for (int a = 0; a < 2; ++a) {
    sNVMUpdateParams const& n = nvm[a];
    // A larger margin narrows the window. With a hard stop at 51200, margin 3840 and xMax 2560,
    // the upper edge is 44800.
    int upper = n.hardStopP - es.margin - marg[2 * a], lower = n.hardStopN + es.margin + marg[2 * a + 1];
    r[a] = EsCheck(esAxis[a], a == 0 ? utx : uty, a == 0 ? ex : ey, a == 0 ? px : py, upper, lower, withBuffer);
  }
  // The usual cycle is 0 clear, 1 wait for a large target, 2 check a section, then 0 again.
  // Activity leads to the hold state 3, a grown margin to 5, an oscillation to 4. The return value
  // is the state after the call.
  switch (es.state) {
    case 0:
      EsClear(esAxis[0], false);
      EsClear(esAxis[1], false);
      es.state = 1;
      return 1;
    case 1:
      // Widened before negation, since negating the smallest int would overflow. Checking starts
      // as soon as either target exceeds the limit.
      if ((tx < 0 ? -static_cast<long long>(tx) : tx) <= es.quietLimit &&
          (ty < 0 ? -static_cast<long long>(ty) : ty) <= es.quietLimit)
        return 1;
      es.state = 2;
      es.countdown = es.sectionLength;
      ++sections;
      return 2;
    case 2:
    case 5:
    case 3: {
      if (es.state == 3) {
        // Activity restarts the hold, so with the default length state 3 ends after 1999
        // successive ticks without it.
        if (r[0] == 1 || r[1] == 1) {
          es.countdown = es.holdLength - 1;
        } else if (--es.countdown <= 0) {
          es.state = 0;
          return 0;
        }
        return 3;
      }
      if (withBuffer) {
        bool grew = false;
        for (int a = 0; a < 2; ++a) {
          i32* mp = a == 0 ? &buf->xMax : &buf->yMax;
          i32* mn = a == 0 ? &buf->xMin : &buf->yMin;
          i32* m = (r[a] == 2 || r[a] == 4) ? mp : (r[a] == 3 || r[a] == 5) ? mn : nullptr;
          // With the defaults a margin grows 0, 2560, 5120, 7680 and then stays. The caller's
          // buffer is changed in place and shapes the window from the next call on.
          if (m != nullptr && *m < es.bufferMax) {
            *m = *m + es.bufferStep > es.bufferMax ? es.bufferMax : *m + es.bufferStep;
            grew = true;
          }
        }
        if (grew) es.state = 5;
      }
      if (r[0] >= 4 || r[1] >= 4) {
        es.state = 4;
        ++oscillations;
      }
      if (r[0] == 1 || r[1] == 1) {
        es.state = 3;
        es.countdown = es.holdLength - 1;
        return 3;
      }
      if (--es.countdown <= 0) {
        es.state = 0;
        return 0;
      }
      return es.state;
    }
    case 4:
      CLogger::Print("%s: %s ElectroStatic oscillation detected! Occurance %u in the %u checking sections. \n", Name(),
                     "EsDetection", oscillations, sections);
      es.state = 0;
      return 0;
    case 6:
      EsClear(esAxis[0], true);
      EsClear(esAxis[1], true);
      oscillations = sections = 0;
      es.state = 1;
      return 1;
    default:
      return es.state;
  }
}

void COisModelDrv::GetEsDetectionCounters(u32* osc, u32* sec) {
  if (osc != nullptr) *osc = oscillations;
  if (sec != nullptr) *sec = sections;
  // Reading restarts both counts, even when a pointer is null and its value is not delivered.
  oscillations = sections = 0;
}
