/*
 * Computes the steps, settle times and frame counts of focus moves from its arguments alone,
 * keeping no state between calls. A record starts with AfMoveRecordDefaults; AfPrepareToMove then
 * plans the first step and settle time, and AfGetNextMove plans each later one. AfFrameTiming
 * turns a settle time into frames, which AfLandsNow and AfDelayedLands weigh against the time
 * already passed.
 */
#include "drivers/LensCtrlDrv/AfMovePlan.h"

#include <string.h>

namespace {

// Step control is 0 in both directions, so with these defaults AfGetNextMove goes to the target in
// one step.
constexpr sAfSlewSettings kInfinityDefaults{6, 0, 25000, 3000, 0, 1, 80, 2000, 0, 3, 1};
constexpr sAfSlewSettings kMacroDefaults{6, 200, 5000, 1000, 0, 1, 200, 1000, 0, 3, 1};

// The delay between a settled target and the next look at it.
constexpr u32 kIdleStepDelayUs = 16667;
constexpr u32 kWholeStep = 255;

bool SteppingMode(u32 mode) { return mode == 0 || mode == 2 || mode == 4 || mode == 6; }

}  // namespace

void AfMoveRecordDefaults(sAfMoveRecord* m) {
  memset(m, 0, sizeof(*m));
  m->infinity = kInfinityDefaults;
  m->macro = kMacroDefaults;
  m->extraFrameDelay = 1;
}

void AfGetNextMove(sAfMoveRecord const& m, sAfStepInputs const& in, u32* position, u16* fraction, u32* delay) {
  // Both positions are 16.16 fixed point: code 100 with fraction 49152 is 100.75. The record is
  // read before the outputs are written, because callers pass pointers into that same record.
  i64 const c = static_cast<i64>(in.current) * 65536 + m.nextFraction;
  i64 const t = static_cast<i64>(m.target) * 65536;
  i32 const n = m.difference < 0 ? -static_cast<i32>(m.difference) : m.difference;
  i64 stepQ = static_cast<i64>(kWholeStep) * 65536;
  u32 stepDelay = kIdleStepDelayUs;
  if (c != t) {
    if (n > 2) {
      sAfSlewSettings const& s = c > t ? m.infinity : m.macro;
      stepDelay = s.vcmSoftLandingStepDelay;
      stepQ = static_cast<i64>(s.maxStep) * 65536;
    } else {
      // A quarter of the distance per step: four equal steps land on it.
      stepQ = static_cast<i64>(n) * 16384;
      // The infinity delay serves both directions here; the default 3000 gives 712 after
      // truncation.
      stepDelay = static_cast<u32>(static_cast<double>(m.infinity.vcmSoftLandingStepDelay) * 0.95 * 0.25);
    }
  }
  // The 255-code step exceeds the one or two codes that stepping handles, so a fast move lands at
  // once. It waits the longer of the two delays, 3000 with the defaults.
  if (in.fastMove) {
    stepQ = static_cast<i64>(kWholeStep) * 65536;
    u32 const a = m.infinity.vcmSoftLandingStepDelay, b = m.macro.vcmSoftLandingStepDelay;
    stepDelay = a > b ? a : b;
  }
  bool const stepping = m.infinity.stepControl != 0 && m.macro.stepControl != 0 && SteppingMode(in.apsRunMode) &&
                        in.ringingStepsAllowed && in.ringingEnabled && n <= 2;
  // Unless stepping applies, the target itself is the next position, whatever step size was chosen
  // above.
  i64 next = t;
  if (stepping) {
    if (c < t) {
      next = c + stepQ > t ? t : c + stepQ;
    } else {
      // Clamped so that a step cannot pass the target. From 101 to 100 the results are 100.75,
      // 100.5, 100.25 and 100.
      next = c - stepQ < t ? t : c - stepQ;
    }
  }
  if (position != nullptr) *position = static_cast<u32>(next / 65536);
  if (fraction != nullptr) *fraction = static_cast<u16>(next % 65536);
  if (delay != nullptr) *delay = stepDelay;
}

u32 AfPrepareToMove(sAfMoveRecord* m, sAfStepInputs const& in, sAfPrepareInputs const& p) {
  m->slewRateControl = 1;
  i64 const d = static_cast<i64>(in.current) * 65536 + m->nextFraction - static_cast<i64>(m->target) * 65536;
  u32 settle = 0;
  if (d != 0) {
    settle = d > 0 ? m->infinity.vcmSoftLandingStepDelay : m->macro.vcmSoftLandingStepDelay;
    u32 ignored = 0;
    // This delay is dropped because the first step waits for the settle time stored below.
    AfGetNextMove(*m, in, &m->nextPosition, &m->nextFraction, &ignored);
  } else {
    // Already on the target: a lens that got there on its own still needs
    // to settle. The next position is the target either way, never a stale
    // one from an earlier move.
    if (m->difference != 0) settle = p.settlingTime;
    m->nextPosition = m->target;
    m->nextFraction = 0;
  }
  // Parking takes precedence over waking, and either replaces the settle time found above, even
  // for a lens already on target.
  if (m->target == 0 && p.synchronous) {
    settle = p.infinityToStandbyDelayNs / 1000;
  } else if (p.standby) {
    settle = p.standbyToInfinityDelayNs / 1000;
  }
  m->stepDelay = settle;
  return settle;
}

sAfTiming AfFrameTiming(sAfTimingInputs const& in) {
  sAfTiming r{};
  u32 const P = in.periodUs;
  u32 frames = 0;
  if (in.longMove) {
    if (P == 0 || in.settle == 0) {
      frames = 1;
      r.warning |= 1;
    } else {
      // Rounds up: 40000 µs at a period of 33333 gives 2 frames, so 3 remaining and 1 to wait.
      frames = static_cast<u32>((static_cast<u64>(in.settle) + P - 1) / P);
    }
    r.framesRemaining = frames + 1;
    r.settle = in.settle;
    r.rowCorrection = 0;
  } else {
    // Without a frame period no frame can be counted; the request only waits
    // for the frames the flags below add.
    frames = P != 0 ? in.settle / P : 0;
    if (in.imageHeight == 0) {
      r.warning |= 2;
    } else if (P != 0) {
      double const rowTime = static_cast<double>(P) / in.imageHeight;
      u32 const windowRows = static_cast<u32>(static_cast<u64>(in.imageHeight) * in.windowPerMille / 1000);
      // With a 30000 µs period and 3000 rows, a row takes 10 µs. A window of 500 per mille ends at
      // row 1500, so a settle time of 20000 µs, or 2000 rows, costs another frame.
      if (static_cast<double>(in.settle) / rowTime > windowRows) ++frames;
      r.rowCorrection = static_cast<u32>(rowTime * windowRows);
    }
    if (in.synchronous) ++frames;
    if (in.settle != 0 && frames == 0) frames = 1;
    if (in.focusMode == 4) ++frames;
    // A request made outside the blank adds the running frame, but only if it has to wait at all.
    if (frames != 0 && !in.inVerticalBlank) ++frames;
    // Summed in 64 bits and then capped, so a huge settle time cannot wrap to a short one.
    u64 settle = static_cast<u64>(in.settle) + (in.synchronous ? P : 0) + (in.focusMode == 4 ? P : 0);
    r.settle = settle > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(settle);
    r.framesRemaining = frames;
  }
  if (frames != 0) --frames;
  r.frames = static_cast<u16>(frames > 0xFFFF ? 0xFFFF : frames);
  return r;
}

bool AfLandsNow(sAfTiming const& t, u32 frameTimeUs, u32 requestAgeUs, u32 periodUs, bool frameStartBeforeLastUpdate,
                bool earlyLanding) {
  if (t.frames == 0) return true;
  // Held at 0 once the frame has overrun its period, where the unsigned subtraction would wrap.
  u64 const remaining = frameTimeUs >= periodUs ? 0 : periodUs - frameTimeUs;
  u64 const extra = frameStartBeforeLastUpdate ? periodUs : 0;
  return earlyLanding && static_cast<u64>(requestAgeUs) + t.rowCorrection + remaining + extra >= t.settle;
}

bool AfDelayedLands(u16* frames, u32 settle, u32 rowCorrection, u32 frameTimeUs, u32 requestAgeUs, u32 periodUs,
                    bool earlyLanding) {
  u16 const was = *frames;
  // Counted down even when the request lands early; 0 stays 0, and a count of 0 or 1 lands
  // regardless of time.
  if (*frames != 0) --*frames;
  if (was <= 1) return true;
  // Signed, because the time into the frame can exceed the request's age.
  i64 const reach = static_cast<i64>(requestAgeUs) - frameTimeUs + rowCorrection + 2 * static_cast<i64>(periodUs);
  return earlyLanding && reach >= static_cast<i64>(settle);
}
