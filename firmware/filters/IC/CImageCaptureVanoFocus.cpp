// Focus control: lens moves asked by the focus filter, by an exposure
// result's focus unit or by a command are timed to the frame. A move's
// settling time decides how many frames its record waits; the frame loop
// counts the waiting records down and the metadata says whether the lens
// was moving.
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "filters/IC/CImageCaptureVano.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/isp/CISPTimerVuno.h"
#include "lumo/CLogger.h"
#include "service/CLensService.h"

// Turns a requested lens position into actuator moves and into the focus position reported with
// each frame. AfControl and FocusPositionUpdate fill a record from focusPool and hand it to
// ProcessAFSensitiveUpdate, which starts the move and either applies the record or parks it in
// focusRing. UpdateAFDelayedList later takes it out, applies it and gives it back to the pool. The
// move itself runs in a state machine paced by an ISP timer, or as one direct driver call when the
// machine or timer is absent. Both halves share focusMove, focusMoveFailed and focusPendingMove,
// so a move's fields must be set before its event is posted.
enum : u16 { kFocusPositionMax = 255 };  // logical lens positions 0 .. 255
// Steps a move may take when the driver limits each one (its slew limit).
enum : u8 { kFocusStepsMax = 8 };

// The memset clears the whole move state, including startupPosition, logging and split, before the
// defaults go in. Times are in microseconds.
void CImageCaptureVano::AFMultistepVCMReset() {
  memset(&focusMove, 0, sizeof focusMove);
  focusMove.settlingDown = 25000;
  focusMove.stepDelayDown = 3000;
  focusMove.maxStepDown = 3;
  focusMove.settlingUp = 5000;
  focusMove.stepDelayUp = 1000;
  focusMove.maxStepUp = 3;
  // Lets ProcessAFSensitiveUpdate add a frame when exposure, readout and settling do not fit in
  // one frame time. FocusInit leaves this setting as it is.
  focusMove.frameOverrun = 1;
}

// Defaults go in first, so they stay in force when there is no actuator. With one, the driver's
// settling time serves both directions, while step delays and stepping switches are read per
// direction.
int CImageCaptureVano::FocusInit() {
  AFMultistepVCMReset();
  if (focus == nullptr) return -1;
  sSlewRateConfig down = {}, up = {};
  focus->SoftwareSlewRateControlConfigGet(&down, true);
  focus->SoftwareSlewRateControlConfigGet(&up, false);
  focusMove.settlingDown = focusMove.settlingUp = focus->SettlingTimeGet();
  focusMove.stepDelayDown = down.w[1];
  focusMove.stepDelayUp = up.w[1];
  focusMove.steppingDown = down.enable != 0;
  focusMove.steppingUp = up.enable != 0;
  focusPosition = focus->CurrentPositionGet();
  return 0;
}

// Brings the lens back to startupPosition, which FocusParkStart saved. A lens already there is
// still sent if its power state is 1, because StartMoveToPosition is what takes it out of standby.
// Positive results of the update are not errors and become 0.
int CImageCaptureVano::FocusStart() {
  if (focus == nullptr) return -1;
  int rc = 0;
  if (focus->CurrentPositionGet() != focusMove.startupPosition || focus->PowerStateGet() == 1)
    rc = FocusPositionUpdate(focusMove.startupPosition);
  if (currentRecord != nullptr) currentRecord->focusPosition = focusMove.startupPosition;
  return rc < 0 ? rc : 0;
}

int CImageCaptureVano::FocusDeinit() {
  if (focus == nullptr) return -1;
  // Moves still waiting for their frame are dropped with the stream.
  while (void* r = focusRing->Get()) focusPool->Return(r);
  focusSettleFrames = 0;
  focusPendingMove = 0;
  return focus->Standby(true);
}

int CImageCaptureVano::FocusDriverInitCheck() {
  if (focus == nullptr) return -1;
  if (focus->ResetFailedGet()) {
    LUMO_ERR("%s: focus actuator %s failed its reset\n", name, focus->Name());
    return 1;
  }
  return 0;
}

// Start runs only after a good reset, but the check runs either way so that a failed reset is
// logged. The driver's own error code takes precedence over the check's result.
int CImageCaptureVano::FocusDriverReset() {
  if (focus == nullptr) return -1;
  int rc = focus->Reset();
  if (rc == 0) rc = focus->Start();
  int check = FocusDriverInitCheck();
  return rc != 0 ? rc : check;
}

// Auto-focus's word that its focus under the flash is done (or a focus
// result without it): the flash sequence, while it runs, takes the flag in
// its focus update.
void CImageCaptureVano::SignalFlashAFDone(bool done) {
  // The flag is only ever set here: a call with done false leaves an earlier one standing, yet
  // still posts the event to a running flash sequence.
  focusDoneFlags |= done ? 1 : 0;
  if (FlashState() != FlashOff) FlashPost(FlashEvAF);
}

// A position for the lens, from a focus unit or a command.
int CImageCaptureVano::FocusPositionUpdate(u16 position) {
  if (focus == nullptr) {
    LUMO_ERR("%s: focus position %u: no focus actuator\n", name, (unsigned)position);
    return -1;
  }
  if (position > kFocusPositionMax) {
    LUMO_ERR("%s: focus position %u outside the actuator's range 0..%u refused\n", name, (unsigned)position,
             (unsigned)kFocusPositionMax);
    return 1;
  }
  sTimeSensitiveUpdate* rec = (sTimeSensitiveUpdate*)focusPool->Get();
  if (rec == nullptr) {
    LUMO_ERR("%s: focus position %u dropped: every focus record is waiting\n", name, (unsigned)position);
    return -1;
  }
  // Bytes 8 and 9 carry the position, low byte first: 255 is stored as 0xFF, 0x00. Pool records
  // are reused, so the memset is needed to clear the old step count, lens-moved flag and remaining
  // result bytes.
  memset(rec, 0, sizeof *rec);
  rec->result[8] = u8(position);
  rec->result[9] = u8(position >> 8);
  return ProcessAFSensitiveUpdate(rec);
}

// ---- the focus machine ----

using V = CImageCaptureVano;

// Each state row is followed by the events it accepts, with the next state and the action to run.
// FocusEvMove in FocusMoving has no action on purpose: StartMoveToPosition has already rewritten
// focusMove, and the timer still running leads to FSMFocusMovementDone, which compares the lens
// with the new target and steps on. FocusEvPark in FocusMoving works the same way through
// FSMFocusMovement2ParkDone.
sCFSMElem const CImageCaptureVano::focusTable[] = {
    FSMHeader("FSMFocus"),
    FSMState(FocusIdle, "FocusIdle", &V::FSMFocusIdle),
    FSMTransition(FocusEvMove, "FocusEvMove", FocusMoving, "FocusMoving", &V::FSMFocusMovement2Next),
    FSMTransition(FocusEvWake, "FocusEvWake", FocusWaking, "FocusWaking", nullptr),
    FSMTransition(FocusEvParkDone, "FocusEvParkDone", FocusParking, "FocusParking", &V::FSMFocusMovement2ParkDone),
    FSMTransition(FocusEvPark, "FocusEvPark", FocusParking, "FocusParking", &V::FSMFocusMovement2Next),
    FSMState(FocusMoving, "FocusMoving", nullptr),
    FSMTransition(FocusEvMove, "FocusEvMove", FocusMoving, "FocusMoving", nullptr),
    FSMTransition(FocusEvTimer, "FocusEvTimer", FocusMoving, "FocusMoving", &V::FSMFocusMovementDone),
    FSMTransition(FocusEvStep, "FocusEvStep", FocusMoving, "FocusMoving", &V::FSMFocusMovement2Next),
    FSMTransition(FocusEvPark, "FocusEvPark", FocusParking, "FocusParking", nullptr),
    FSMTransition(FocusEvParkDone, "FocusEvParkDone", FocusParking, "FocusParking", nullptr),
    FSMTransition(FocusEvDone, "FocusEvDone", FocusIdle, "FocusIdle", nullptr),
    FSMState(FocusParking, "FocusParking", nullptr),
    FSMTransition(FocusEvStep, "FocusEvStep", FocusParking, "FocusParking", &V::FSMFocusMovement2Next),
    FSMTransition(FocusEvTimer, "FocusEvTimer", FocusParking, "FocusParking", &V::FSMFocusMovement2ParkDone),
    FSMTransition(FocusEvPark, "FocusEvPark", FocusParking, "FocusParking", nullptr),
    FSMTransition(FocusEvDone, "FocusEvDone", FocusIdle, "FocusIdle", nullptr),
    FSMState(FocusWaking, "FocusWaking", &V::FSMFocusStandby2Inf),
    FSMTransition(FocusEvTimer, "FocusEvTimer", FocusWaking, "FocusWaking", nullptr),
    FSMTransition(FocusEvParkDone, "FocusEvParkDone", FocusParking, "FocusParking", nullptr),
    FSMTransition(FocusEvMove, "FocusEvMove", FocusWaking, "FocusWaking", nullptr),
    FSMTransition(FocusEvAwake, "FocusEvAwake", FocusMoving, "FocusMoving", &V::FSMFocusMovement2Next),
    FSMEnd(),
};

// Steps (and wake or park retries) one move may take before the machine
// gives it up: a driver that never reaches its target cannot keep the
// machine stepping for ever.
enum : u8 { kFocusMachineStepsMax = 64 };

// Without a machine the state reads as idle, which lets UpdateAFDelayedList reissue an unfinished
// move itself.
int CImageCaptureVano::FocusState() const {
  return CFSM::instance != nullptr && focusFsm != nullptr ? CFSM::instance->Get(focusFsm) : FocusIdle;
}

int CImageCaptureVano::FocusPost(int event) {
  if (CFSM::instance == nullptr || focusFsm == nullptr) return -1;
  return CFSM::instance->PostCallback(focusFsm, event, nullptr);
}

// Called from the timer with the object as user pointer. It only raises a signal, so no driver
// call or machine step happens in interrupt context.
void CImageCaptureVano::FocusTimerCallback(unsigned long, void* user) {
  KS_ISRsignal(((CImageCaptureVano*)user)->signals[kICSigFocusTimer]);
}

// The ISP timer counts nanoseconds: the machine's delays are microseconds.
void CImageCaptureVano::FocusStepTimerStart(u32 delayNs) {
  // With no timer the event is posted at once, otherwise the machine would wait for a tick that
  // never comes.
  if (focusTimer == nullptr) {
    FocusPost(FocusEvTimer);
    return;
  }
  focusTimer->Stop();
  // The delay is fitted to the timer's range; a maximum of 0 means no upper limit. A delay of 0
  // becomes 1 so that the timer is always started with a real period.
  if (delayNs < focusTimer->MinPeriod()) delayNs = focusTimer->MinPeriod();
  if (focusTimer->MaxPeriod() != 0 && delayNs > focusTimer->MaxPeriod()) delayNs = focusTimer->MaxPeriod();
  if (delayNs == 0) delayNs = 1;
  focusTimer->Start(delayNs, 1, &V::FocusTimerCallback, this, kTimerFreeRunning, 0, 0);
}

// The timer is stopped before it is handed back, so it cannot fire for this object under another
// owner. Clearing the pointer makes the next StartMoveToPosition fetch one again.
void CImageCaptureVano::FocusStepTimerRelease() {
  if (focusTimer == nullptr) return;
  focusTimer->Stop();
  if (CSystemConfigurator::instance != nullptr) CSystemConfigurator::instance->ISPTimerReturn(focusTimer);
  focusTimer = nullptr;
}

// Callers use kind 1 for the start of a move, 3 for a further step and 2 for the end. The delay is
// in microseconds and is 0 at the end.
void CImageCaptureVano::FocusLensRecord(u32 kind, u16 from, u16 to, u32 delay) {
  if (CLensService::instance == nullptr) return;
  _sLenPositionZ e = {};
  e.startPosition = from;
  e.targetPosition = to;
  e.kind = kind;
  e.timeStamp = IspTimeCodeGet();
  e.durationUs = delay;
  CLensService::instance->AddLenZPos(&e, u32(channel));
}

// Entry of FocusIdle: the step timer goes back to the system between moves.
int CImageCaptureVano::FSMFocusIdle(void* c, long) {
  V* self = (V*)c;
  self->focusMove.stepping = 0;
  self->focusMachineSteps = 0;
  self->FocusStepTimerRelease();
  return 0;
}

// Carries out the step already stored in focusMove and starts its delay; it computes nothing
// itself. The timer event then leads to FSMFocusMovementDone or FSMFocusMovement2ParkDone, which
// choose the following step. A missing actuator or a refused move ends in FocusEvDone.
int CImageCaptureVano::FSMFocusMovement2Next(void* c) {
  V* self = (V*)c;
  CAutoFocusDevice* f = self->focus;
  if (f == nullptr) {
    self->FocusPost(FocusEvDone);
    return 0;
  }
  sFocusMoveState& m = self->focusMove;
  f->ActuatorFlagSet(m.stepFlag);
  u16 const next = u16(m.nextPosition);
  // The fractional form of the driver call is used only for moves of at most 2 codes with a
  // fraction left. The last step has fraction 0 and so goes out as a whole position.
  bool const fine = (m.difference < 0 ? -m.difference : m.difference) <= 2 && m.nextFraction != 0;
  int rc = fine ? f->MoveToPosition(next, u32(m.nextFraction)) : f->MoveToPosition(next);
  if (rc != 0) {
    self->focusMoveFailed = 1;
    LUMO_ERROR(self->DbgLevelGet(), "%s: lens move to %u failed (%d)\n", self->name, (unsigned)next, rc);
    self->FocusPost(FocusEvDone);
    return 0;
  }
  // nextDelay is in microseconds and the timer wants nanoseconds: 712 becomes 712000.
  self->FocusStepTimerStart(m.nextDelay * 1000u);
  return 0;
}

int CImageCaptureVano::FSMFocusMovementDone(void* c) {
  V* self = (V*)c;
  CAutoFocusDevice* f = self->focus;
  sFocusMoveState& m = self->focusMove;
  u16 const at = f != nullptr ? f->CurrentPositionGet() : m.target;
  // The whole position alone does not prove arrival. Going down from 12 to 10, the step to 10.5
  // already reads as 10, so the fraction must be 0 too. The counter rises only on unfinished
  // checks, and passing 64 ends the move where the lens stands.
  if ((at == m.target && m.nextFraction == 0) || ++self->focusMachineSteps > kFocusMachineStepsMax) {
    if (at != m.target) LUMO_ERROR(self->DbgLevelGet(), "%s: lens stopped at %u short of %u\n", self->name, (unsigned)at, (unsigned)m.target);
    self->FocusLensRecord(2, m.startPosition, at, 0);
    self->FocusPost(FocusEvDone);
    self->MainPost(MainEvFocusParked);
    return 0;
  }
  self->GetNextMove(&m.nextPosition, &m.nextFraction, &m.nextDelay);
  self->FocusLensRecord(3, at, u16(m.nextPosition), m.nextDelay);
  self->FocusPost(FocusEvStep);
  return 0;
}

// Parks in two stages, re-entered on each timer event: first step the lens to the target, then
// call InfinityToStandby until the power state is 1 or no further delay is asked. Every pass
// counts towards the limit, so a driver that keeps asking for time is ended too.
int CImageCaptureVano::FSMFocusMovement2ParkDone(void* c) {
  V* self = (V*)c;
  CAutoFocusDevice* f = self->focus;
  sFocusMoveState& m = self->focusMove;
  bool const giveUp = ++self->focusMachineSteps > kFocusMachineStepsMax;
  u16 const at = f != nullptr ? f->CurrentPositionGet() : m.target;
  if (!giveUp && (at != m.target || m.nextFraction != 0)) {
    self->GetNextMove(&m.nextPosition, &m.nextFraction, &m.nextDelay);
    self->FocusLensRecord(3, at, u16(m.nextPosition), m.nextDelay);
    self->FocusPost(FocusEvStep);
    return 0;
  }
  if (!giveUp && f != nullptr && f->PowerStateGet() != 1) {
    u32 delayNs = 0;
    f->InfinityToStandby(&delayNs);
    if (delayNs != 0) {
      self->FocusStepTimerStart(delayNs);
      return 0;
    }
  }
  if (giveUp) LUMO_ERROR(self->DbgLevelGet(), "%s: lens park gave up at %u\n", self->name, (unsigned)at);
  self->FocusLensRecord(2, m.startPosition, at, 0);
  self->FocusPost(FocusEvDone);
  self->MainPost(MainEvFocusParked);
  return 0;
}

// Entry of FocusWaking, again on each timer: the actuator is brought out of
// standby; it answers 0 while it still needs the delay it gives.
int CImageCaptureVano::FSMFocusStandby2Inf(void* c, long) {
  V* self = (V*)c;
  CAutoFocusDevice* f = self->focus;
  u32 delayNs = 0;
  // A missing actuator counts as awake: FocusEvAwake then runs FSMFocusMovement2Next, which finds
  // no actuator and returns the machine to idle. Running out of steps leaves by the same way.
  int const rc = f != nullptr ? f->StandbyToInfinity(&delayNs) : 1;
  if (rc == 0 && delayNs != 0 && ++self->focusMachineSteps <= kFocusMachineStepsMax) {
    self->FocusStepTimerStart(delayNs);
    return 0;
  }
  self->FocusPost(FocusEvAwake);
  return 0;
}

// The first step of a move: its direction decides the delay.
void CImageCaptureVano::PrepareToMove(u16 target, bool finalMove, u8* stepFlag, u32* next, u16* fraction,
                                      u32* delay) {
  sFocusMoveState& m = focusMove;
  // Positions are 16.16 fixed point, the whole code above and the fraction below.
  u64 const cur = (u64(focus->CurrentPositionGet()) << 16) | m.nextFraction;
  u64 const tgt = u64(target) << 16;
  *stepFlag = 0;
  // A lens already at its target still gets a step with a nonzero delay, so that the timer event
  // arrives and the machine can finish.
  if (cur != tgt) {
    m.stepping = 1;
    GetNextMove(next, fraction, delay);
  } else {
    *next = target;
    *fraction = 0;
    *stepFlag = m.difference != 0 ? 1 : 0;
    *delay = m.difference != 0 ? focus->SettlingTimeGet() : 1;
  }
  // Parking and waking replace the step's delay with the driver's own. Those are nanoseconds, so
  // 5000000 becomes 5000 microseconds.
  if (finalMove && target == 0)
    *delay = focus->InfinityToStandbyDelayGet() / 1000;
  else if (focus->PowerStateGet() == 1)
    *delay = focus->StandbyToInfinityDelayGet() / 1000;
  if (m.logging) CLogger::Print("AFSoftLandingVCM:tgt %d  delay %d  nextPos %d\n", (int)target, (int)*delay, (int)*next);
}

// The next step towards the target. A move of more than 2 codes goes in one
// step; a smaller one is cut into quarter-distance steps when every stepping
// condition holds.
void CImageCaptureVano::GetNextMove(u32* next, u16* fraction, u32* delay) {
  sFocusMoveState& m = focusMove;
  // The distance is that of the whole move, fixed when it started, not what is left. Quarter steps
  // therefore keep one size to the end.
  u32 const d = u32(m.difference < 0 ? -i32(m.difference) : i32(m.difference));
  // Callers pass focusMove's own fields as outputs, so the current fraction must be read here,
  // before *fraction is written below.
  u64 const cur = (u64(focus != nullptr ? focus->CurrentPositionGet() : m.target) << 16) | m.nextFraction;
  u64 const tgt = u64(m.target) << 16;
  u64 maxStep;  // 16.16
  u32 stepDelay;
  if (cur == tgt) {
    maxStep = u64(255) << 16;
    stepDelay = 1;
  } else if (d > 2) {
    bool const up = cur < tgt;
    maxStep = u64(up ? m.maxStepUp : m.maxStepDown) << 16;
    stepDelay = up ? m.stepDelayUp : m.stepDelayDown;
  } else {
    // For a distance of 2 this is 0.5 code, so 10 to 12 would go 10.5, 11, 11.5, 12 if no record
    // is waiting. A distance of 1 gives 0.25. With a stepDelayDown of 3000 the delay is 3000 * 95
    // / 400 = 712, in either direction.
    maxStep = (u64(d) << 16) / 4;
    stepDelay = u32(u64(m.stepDelayDown) * 95 / 400);
  }
  // While a record waits in the ring, what is left of the move goes in one step with the longer of
  // the two delays.
  if (focusPendingMove) {
    maxStep = u64(255) << 16;
    stepDelay = m.stepDelayDown > m.stepDelayUp ? m.stepDelayDown : m.stepDelayUp;
  }
  u8 ringing = 0;
  if (focus != nullptr) focus->EnableAFRingingControlGet(&ringing);
  // Lens run modes 0, 2, 4 and 6 pass the two mode tests. Stepping must also be enabled in both
  // directions, whichever way this move goes.
  bool const cut = m.steppingDown != 0 && m.steppingUp != 0 && (focusLensRunMode & 1) == 0 && focusLensRunMode <= 6 &&
                   focusChannelStepping != 0 && ringing != 0 && d <= 2 && maxStep != 0;
  // Without cutting, the step is the target itself. A cut step never passes it, and the downward
  // test adds to the target instead of subtracting from cur, since the unsigned difference could
  // wrap below 0. The result is split again: 10.5 gives position 10 and fraction 0x8000.
  u64 n = tgt;
  if (cut) {
    if (cur < tgt)
      n = cur + maxStep < tgt ? cur + maxStep : tgt;
    else
      n = cur > tgt + maxStep ? cur - maxStep : tgt;
  }
  *next = u32(n >> 16);
  *fraction = u16(n & 0xFFFF);
  *delay = stepDelay;
  if (m.logging) {
    CLogger::Print("delta %d  maxStep %f  stepDelay %d currentDiffPos %d \n", (int)d, double(maxStep) / 65536.0,
                   (int)stepDelay, (int)m.difference);
    CLogger::Print("cur %d  curFrac %f diffFrac %f tgt %d  nextfrc %f delay %d  stepSize %d, nextPos %d  finished %d%s\n",
                   int(cur >> 16), double(cur & 0xFFFF) / 65536.0, double(i64(tgt) - i64(cur)) / 65536.0,
                   (int)m.target, double(*fraction) / 65536.0, (int)stepDelay, int(maxStep >> 16), (int)*next,
                   n == tgt ? 1 : 0, cut ? " (stepped)" : "");
  }
}

// Returns the settling time in microseconds, or 0 if no move was started. Since 0 does not tell
// why, callers must look at focusMoveFailed, which is cleared on entry.
u32 CImageCaptureVano::StartMoveToPosition(u16 target, bool finalMove) {
  if (focus == nullptr) return 0;
  focusMoveFailed = 0;
  int const state = FocusState();
  if (state == FocusParking) return 0;  // the park runs to its end
  focusMove.startPosition = focus->CurrentPositionGet();
  focusMove.target = target;
  focusMove.nextFraction = 0;
  // Start minus target, so an upward move is negative: 100 to 120 gives -20.
  focusMove.difference = i16(i32(focusMove.startPosition) - i32(target));
  u32 const settle = focus->SettlingTimeGet();
  if (focusFsm != nullptr && focusTimer == nullptr && CSystemConfigurator::instance != nullptr)
    focusTimer = CSystemConfigurator::instance->ISPTimerGet();
  if (focusFsm == nullptr || focusTimer == nullptr) {
    // No step timer: the lens goes straight to its target.
    int rc = focus->MoveToPosition(target);
    focusMoveFailed = rc != 0 ? 1 : 0;
    if (rc != 0) {
      LUMO_ERR("%s: lens move to %u failed (%d)\n", name, (unsigned)target, rc);
      return 0;
    }
  } else {
    sFocusMoveState& m = focusMove;
    // The count restarts only from idle. A new target given during a move shares the budget of the
    // move under way.
    if (state == FocusIdle) focusMachineSteps = 0;
    // Must come before Standby(false) below: PrepareToMove reads the power state to choose the
    // wake-up delay.
    PrepareToMove(target, finalMove, &m.stepFlag, &m.nextPosition, &m.nextFraction, &m.nextDelay);
    FocusLensRecord(1, m.startPosition, u16(m.nextPosition), m.nextDelay);
    int event = FocusEvMove;
    if (focus->PowerStateGet() == 1) {
      focus->Standby(false);
      // In run modes 1, 6 and 7 the lens moves straight away; otherwise FocusWaking first waits
      // for the driver.
      event = focusLensRunMode == 1 || focusLensRunMode == 6 || focusLensRunMode == 7 ? FocusEvMove : FocusEvWake;
    }
    // A final move to 0 overrides the wake or move event. If the lens is at 0 already, the motion
    // is skipped and the standby stage begins.
    if (finalMove && target == 0) event = m.startPosition == 0 ? FocusEvParkDone : FocusEvPark;
    FocusPost(event);
    if (focusMoveFailed) return 0;
  }
  if (focusMove.logging)
    CLogger::Print("%s: (%s) targetPos = %d, settlingTime=%d, finalMove %d %p\n", name, "StartMoveToPosition",
                   (int)target, (int)settle, (int)finalMove, (void*)this);
  return settle;
}

// The position is saved before the move overwrites it, for FocusStart to restore. False means
// there is no lens and no MainEvFocusParked will follow.
bool CImageCaptureVano::FocusParkStart() {
  if (focus == nullptr) return false;
  focusMove.startupPosition = focus->CurrentPositionGet();
  StartMoveToPosition(0, true);
  // Without the step timer the lens is already at its park position.
  if (focusFsm == nullptr || focusTimer == nullptr) MainPost(MainEvFocusParked);
  return true;
}

// The record's lens-moved flag and the marker it saved when the move began.
enum : u8 { kRecLensMoved = 1 };
// Uses reserved[1] because UpdateAFDelayedList counts reissued steps in reserved[0]. The time is
// copied bytewise, so tail needs no alignment.
static void RecMarkerSave(sTimeSensitiveUpdate* rec, u64 marker) {
  memcpy(rec->tail, &marker, sizeof marker);
  rec->reserved[kRecLensMoved] = 1;
}

// Applies a move's outcome to the record in force.
static void FocusRecordApply(sMetaData* r, u16 position, bool moving) {
  if (r == nullptr) return;
  r->focusPosition = position;
  r->focusMoving = moving ? 1 : 0;
}

// Takes over the record: every path either returns it to focusPool or leaves it in focusRing, so
// the caller must not touch it afterwards. Returns 2 when the record waits, 1 when it is settled
// or ignored, and -1 on failure.
int CImageCaptureVano::ProcessAFSensitiveUpdate(sTimeSensitiveUpdate* rec) {
  if (rec == nullptr) return -1;
  if (streamingMode == 5 || streamingMode == 6 || focus == nullptr) {
    focusPool->Return(rec);
    return 1;
  }
  u16 target = rec->Target();
  u32 moveType = rec->MoveType();
  bool split = rec->Split() != 0 || focusMove.split != 0;
  // Read before the move starts, otherwise the distance would be measured from a lens already
  // moving.
  u16 from = focus->CurrentPositionGet();
  u32 threshold = currentRecord != nullptr ? currentRecord->focusFlags >> 16 : 0;
  // The threshold sits in the upper 16 bits of focusFlags, and 0 switches the test off. With a
  // threshold of 50, a type 4 move from 100 to 160 is large.
  bool large = moveType == 4 && threshold != 0 && u32(target > from ? target - from : from - target) > threshold;
  u32 t = StartMoveToPosition(target, split);
  if (focusMoveFailed) {
    // The lens did not take the move: the frames keep the position in force.
    focusPool->Return(rec);
    return -1;
  }
  // frameRate is in 1/256 frames per second: 7680 is 30 fps and gives 33333 us. Rates of 0 and 1
  // give no frame time, and the move is then reported without waiting.
  u32 F = frameRate > 1 ? 256000000u / frameRate : 0;  // frame time, us
  u32 w;
  if (F == 0) {
    w = 0;
  } else if (large) {
    // Settling is rounded up to whole frames plus one: 40000 us at 33333 us per frame gives 2,
    // then 3.
    w = t == 0 ? 1 : (t + F - 1) / F;
    w += 1;
  } else {
    w = t / F;
    if (focusMove.frameOverrun && currentRecord != nullptr && sensor != nullptr) {
      // Shares of a frame in 1/4096 units. At 33333 us, an exposure of 10000, readout of 20000 and
      // settling of 25000 give 1228 + 2457 + 3072 = 6757, over 4096, so one frame is added.
      u64 exposure = u64(currentRecord->exposureUs) * 4096 / F;
      u64 readout = u64(sensor->ReadOutTimeGet()) * 4096 / F;
      u64 settle = u64(t) * 4096 / F;
      if (exposure + readout + settle > 4096) w += 1;
    }
    if (split) w += 1;
    if (t != 0 && w == 0) w = 1;
    if (moveType == 4) w += 1;
    // Applied last, because it lengthens a wait only if the steps above have produced one.
    if (w != 0 && !newFrameDone) w += 1;
  }
  focusSettleFrames = u16(w);
  if (currentRecord != nullptr) currentRecord->focusMoving = w != 0 ? 1 : 0;
  if (w > 0) {
    rec->framesToWait = u16(w);
    // The frame that shows the move in force carries the time it began.
    RecMarkerSave(rec, IspTimeCodeGet());
    if (focusRing->Put(rec) != 0) {
      LUMO_ERR("%s: focus ring full, move to %u reported at once\n", name, (unsigned)target);
      FocusRecordApply(currentRecord, target, false);
      focusPool->Return(rec);
      return 1;
    }
    // Makes AfControl ignore new targets until UpdateAFDelayedList finds no record waiting.
    focusPendingMove = 1;
    return 2;
  }
  focusPosition = target;
  FocusRecordApply(currentRecord, target, false);
  focusPool->Return(rec);
  return 1;
}

// Once per prepared frame: waiting moves count down; a move whose frames
// have passed is in force from this frame on.
void CImageCaptureVano::UpdateAFDelayedList() {
  if (focusRing == nullptr) return;
  // The count is taken once because waiting records go back into the same ring. Each is handled
  // once per call and their order is kept.
  u64 n = focusRing->Count();
  bool moving = false;
  u32 const F = frameRate > 1 ? 256000000u / frameRate : 0;
  for (u64 i = 0; i < n; ++i) {
    sTimeSensitiveUpdate* rec = (sTimeSensitiveUpdate*)focusRing->Get();
    // A record queued with 2 is still waiting after the first call and comes into force in the
    // second.
    if (rec->framesToWait > 0) rec->framesToWait--;
    u16 const target = rec->Target();
    // The wait is over but the lens is elsewhere. After 8 such extensions the record is applied as
    // if the target had been reached, so it cannot circle in the ring for ever.
    bool const short_ = rec->framesToWait == 0 && focus != nullptr && focus->CurrentPositionGet() != target &&
                        rec->reserved[0] < kFocusStepsMax;
    if (short_ && FocusState() != FocusIdle && focusMove.target == target) {
      // The focus machine is still stepping towards this target: the frames
      // report where the lens is until it arrives.
      rec->reserved[0]++;
      rec->framesToWait = 1;
      focusPosition = focus->CurrentPositionGet();
      FocusRecordApply(currentRecord, focusPosition, true);
      moving = true;
      focusRing->Put(rec);
      continue;
    }
    if (short_ && FocusState() == FocusIdle) {
      // The driver took only a part of the move (its slew limit near the
      // stops) and no machine steps it: the next step goes out with its own
      // settling frames.
      rec->reserved[0]++;
      focusPosition = focus->CurrentPositionGet();
      FocusRecordApply(currentRecord, focusPosition, true);
      u32 const settle = StartMoveToPosition(target, false);
      // One frame plus the whole frames of settling: 40000 us at 33333 us per frame gives 2. No
      // frame time gives 1.
      rec->framesToWait = u16(1 + (F != 0 ? settle / F : 0));
      if (focusMoveFailed) {
        focusPool->Return(rec);
        continue;
      }
      moving = true;
      focusRing->Put(rec);
      continue;
    }
    if (rec->framesToWait == 0) {
      focusPosition = target;
      FocusRecordApply(currentRecord, focusPosition, false);
      if (currentRecord != nullptr) {
        currentRecord->focusFlags &= ~7u;
        if (rec->reserved[kRecLensMoved]) {
          // The saved start time is published only now, with the frame that first reports the new
          // position.
          memcpy(&currentRecord->lensMoveMarker, rec->tail, sizeof currentRecord->lensMoveMarker);
          rec->reserved[kRecLensMoved] = 0;
        }
      }
      FlashPost(FlashEvApplied);
      focusPool->Return(rec);
    } else {
      moving = true;
      focusRing->Put(rec);
    }
  }
  if (focusSettleFrames > 0) focusSettleFrames--;
  if (moving && currentRecord != nullptr) currentRecord->focusMoving = 1;
  // Cleared only when nothing was put back, which lets AfControl accept a target again.
  if (!moving) focusPendingMove = 0;
}

int CImageCaptureVano::AfControl(unsigned long, sAFMetaData const* result) {
  if (result == nullptr) return -1;
  if (streamingMode == 5 || streamingMode == 6 || currentRecord == nullptr) return 0;
  // The upper bits accumulate in the record, among them the threshold for large moves. The low
  // three bits are kept clear.
  currentRecord->focusFlags |= result->Get<u32>(kAFFlags) & ~7u;
  currentRecord->focusFlags &= ~7u;
  if (result->Get<u32>(kAFUpdate) == 0) return 0;
  u16 target = result->Get<u16>(kAFTarget);
  bool underWay = focusPendingMove != 0;
  if (target > kFocusPositionMax) {
    LUMO_ERR("%s: focus target %u outside the actuator's range refused\n", name, (unsigned)target);
    return 1;
  }
  // focusPosition is the position last reported, not the one last asked for, so the pending flag
  // is needed to stop a second move while the first waits. The dropped target is not stored.
  if (target == focusPosition || underWay) return 0;
  sTimeSensitiveUpdate* rec = (sTimeSensitiveUpdate*)focusPool->Get();
  if (rec == nullptr) return -1;
  memset(rec, 0, sizeof *rec);
  // The whole result is copied, not just the target, so that the move type and split setting reach
  // ProcessAFSensitiveUpdate.
  memcpy(rec->result, result->bytes, sizeof rec->result);
  return ProcessAFSensitiveUpdate(rec);
}
