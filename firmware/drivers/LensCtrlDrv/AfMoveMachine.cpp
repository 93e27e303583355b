/*
 * Runs a focus move as a chain of events: a request fills the move record and posts an event, the
 * state table picks the action, and the action posts whatever continues the chain. Movement2Next
 * sends the prepared step and waits by sleep or timer; the elapsed event then leads to
 * MovementDone or Movement2ParkDone, which plans another step or finishes. Requests and actions
 * share the record, so a request rewrites it before posting. A start or park that arrives while
 * moving has no action of its own; the next elapsed event works toward the new target.
 */
#include "drivers/LensCtrlDrv/AfMoveMachine.h"

#include "bases/CAutoFocusDevice.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"

namespace {

using M = CAfMoveMachine;

// Idle, moving, parking and waking from standby, with the events each one
// takes; an event a state does not list is ignored there.
sCFSMElem const kFocusTable[] = {
    FSMHeader("FSMFocus"),
    FSMState(M::kIdle, "idle", nullptr),
    FSMTransition(M::kStartMove, "start", M::kMoving, "moving", M::Movement2Next),
    FSMTransition(M::kPark, "park", M::kParking, "parking", M::Movement2Next),
    FSMTransition(M::kParkNow, "park now", M::kParking, "parking", M::Movement2ParkDone),
    FSMTransition(M::kWake, "wake", M::kWaking, "waking", nullptr),
    FSMState(M::kMoving, "moving", nullptr),
    FSMTransition(M::kStartMove, "start", M::kMoving, "moving", nullptr),
    FSMTransition(M::kFinished, "finished", M::kIdle, "idle", nullptr),
    FSMTransition(M::kStepElapsed, "elapsed", M::kMoving, "moving", M::MovementDone),
    FSMTransition(M::kNextStep, "next", M::kMoving, "moving", M::Movement2Next),
    FSMTransition(M::kPark, "park", M::kParking, "parking", nullptr),
    FSMTransition(M::kParkNow, "park now", M::kParking, "parking", nullptr),
    FSMState(M::kParking, "parking", nullptr),
    FSMTransition(M::kFinished, "finished", M::kIdle, "idle", nullptr),
    FSMTransition(M::kStepElapsed, "elapsed", M::kParking, "parking", M::Movement2ParkDone),
    FSMTransition(M::kNextStep, "next", M::kParking, "parking", M::Movement2Next),
    FSMTransition(M::kPark, "park", M::kParking, "parking", nullptr),
    FSMState(M::kWaking, "waking", M::Standby2Inf),
    FSMTransition(M::kStartMove, "start", M::kWaking, "waking", nullptr),
    FSMTransition(M::kStepElapsed, "elapsed", M::kWaking, "waking", nullptr),
    FSMTransition(M::kParkNow, "park now", M::kParking, "parking", nullptr),
    FSMTransition(M::kWoken, "woken", M::kMoving, "moving", M::Movement2Next),
    FSMEnd(),
};

// Widened before negating, so -32768 gives 32768, which an i16 could not hold.
i32 Magnitude(i16 v) { return v < 0 ? -static_cast<i32>(v) : v; }

}  // namespace

// Without an FSM service, or when creation fails, the machine stays null: State gives -1, Post
// does nothing and StartMoveToPosition returns 0.
CAfMoveMachine::CAfMoveMachine(char const* n, CAutoFocusDevice* f, sAfMoveHooks const& h)
    : name(n), focus(f), hooks(h), machine(nullptr), move{}, inputs{}, standby(false), standbyFailed(false) {
  AfMoveRecordDefaults(&move);
  if (CFSM::instance != nullptr) machine = CFSM::instance->Create(kFocusTable, "FSMFocus", this, kIdle, 8, 32, 10);
  if (machine == nullptr) CLogger::Print("%s: %s: Could not create the move state machine\n", name, "CAfMoveMachine");
}

CAfMoveMachine::~CAfMoveMachine() {
  if (machine != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(machine);
}

int CAfMoveMachine::State() const { return machine != nullptr ? CFSM::instance->Get(machine) : -1; }

void CAfMoveMachine::Post(int event) {
  if (machine != nullptr) CFSM::instance->PostCallback(machine, event, nullptr);
}

void CAfMoveMachine::TimerStart(u32 ns) {
  if (hooks.timerStart != nullptr) hooks.timerStart(hooks.context, ns);
}

void CAfMoveMachine::TimerStop() {
  if (hooks.timerStop != nullptr) hooks.timerStop(hooks.context);
}

void CAfMoveMachine::Note(u32 kind) {
  if (hooks.note != nullptr) hooks.note(hooks.context, kind);
}

// Plans from the position the actuator reports now plus the fraction left by the previous step,
// then replaces that fraction with the new one.
void CAfMoveMachine::NextStep() {
  inputs.current = focus->CurrentPositionGet();
  AfGetNextMove(move, inputs, &move.nextPosition, &move.nextFraction, &move.stepDelay);
}

u32 CAfMoveMachine::StartMoveToPosition(u16 target, bool sync) {
  if (focus == nullptr || machine == nullptr) return 0;
  // The record stays untouched while a park is under way, because the park's remaining steps still
  // read their target and fraction from it.
  if (State() == kParking) return 0;
  u16 const start = focus->CurrentPositionGet();
  move.start = start;
  move.target = target;
  move.synchronous = sync ? 1 : 0;
  move.nextFraction = 0;
  move.difference = static_cast<i16>(static_cast<i32>(start) - target);
  inputs.current = start;
  sAfPrepareInputs const p{sync, standby, focus->SettlingTimeGet(), focus->InfinityToStandbyDelayGet(),
                           focus->StandbyToInfinityDelayGet()};
  u32 const settle = AfPrepareToMove(&move, inputs, p);
  // AfPrepareToMove has already used the flag for the settle time, so it may be cleared only after
  // that call. In run modes 1, 6 and 7 the actuator is woken here; in the others kWake leaves that
  // to Standby2Inf.
  if (standby) {
    u32 const mode = inputs.apsRunMode;
    if (mode == 1 || mode == 6 || mode == 7) {
      focus->Standby(false);
      standby = false;
      Post(kStartMove);
    } else {
      Post(kWake);
    }
  } else if (target != 0) {
    Post(kStartMove);
  } else if (start == 0 && sync) {
    // The lens is already at 0, so from idle this goes straight to Movement2ParkDone without
    // sending a step.
    Post(kParkNow);
  } else if (sync) {
    Post(kPark);
  } else {
    Post(kStartMove);
  }
  return settle;
}

void CAfMoveMachine::StepTimeElapsed() { Post(kStepElapsed); }

void CAfMoveMachine::PrepareToStop() {
  if (focus == nullptr) return;
  // Read before the park, which drives the lens to 0 and would lose the position.
  move.restore = focus->CurrentPositionGet();
  if (State() != kIdle) {
    TimerStop();
    move.synchronous = 1;
    // Stands in for the expiry of the timer just stopped. kPark has no action in the moving state,
    // so a timed move would otherwise wait for an event that no longer comes. With synchronous
    // set, the remaining steps sleep instead of starting the timer again.
    Post(kStepElapsed);
  }
  StartMoveToPosition(0, true);
}

int CAfMoveMachine::Movement2Next(void* context) {
  M* m = static_cast<M*>(context);
  u16 const next = static_cast<u16>(m->move.nextPosition);
  // Judged by the length of the whole move, not the distance left, so each step of a one- or
  // two-code move carries its fraction, even when that is 0.
  bool const withFraction = Magnitude(m->move.difference) <= 2;
  if (m->hooks.move != nullptr) {
    m->hooks.move(m->hooks.context, next, m->move.nextFraction, withFraction);
  } else if (withFraction) {
    m->focus->MoveToPosition(next, m->move.nextFraction);
  } else {
    m->focus->MoveToPosition(next);
  }
  if (m->move.synchronous != 0) {
    if (m->hooks.sleepUs != nullptr) m->hooks.sleepUs(m->hooks.context, m->move.stepDelay);
    m->Post(kStepElapsed);
  } else {
    // Microseconds become nanoseconds, 3000 giving 3000000; the 32-bit product limits a step delay
    // to about 4.29 s.
    m->TimerStart(m->move.stepDelay * 1000u);
  }
  return 0;
}

int CAfMoveMachine::MovementDone(void* context) {
  M* m = static_cast<M*>(context);
  // A fraction is distance still to go. Going from 101 to 100 in quarter steps, the first step is
  // code 100 with fraction 49152, or 100.75, so comparing codes alone could end the move three
  // steps early.
  if (m->focus->CurrentPositionGet() != m->move.target || m->move.nextFraction != 0) {
    // AfPrepareToMove sets this for the first step; it is off from the second step on.
    m->move.slewRateControl = 0;
    m->NextStep();
    m->Note(3);
    m->Post(kNextStep);
  } else {
    m->Note(2);
    m->Post(kFinished);
  }
  return 0;
}

int CAfMoveMachine::Movement2ParkDone(void* context) {
  M* m = static_cast<M*>(context);
  // A park still on its way (a whole step or a fraction left) takes its next
  // step first.
  if (m->focus->CurrentPositionGet() != m->move.target || m->move.nextFraction != 0) {
    m->move.slewRateControl = 0;
    m->NextStep();
    m->Note(3);
    m->Post(kNextStep);
    return 0;
  }
  if (!m->standby) {
    // An actuator reports 0 while it is still on its way into standby; it is
    // asked again, a bounded number of times.
    m->standbyFailed = true;
    for (u32 i = 0; i <= kStandbyRetries; ++i) {
      u32 delay = 0;
      int const done = m->focus->InfinityToStandby(&delay);
      // The actuator gives nanoseconds and the sleep takes microseconds. The wait also follows a
      // refusal, which spaces out the up to nine tries.
      if (delay != 0 && m->hooks.sleepUs != nullptr) m->hooks.sleepUs(m->hooks.context, delay / 1000);
      if (done != 0) {
        m->standbyFailed = false;
        break;
      }
    }
    if (m->standbyFailed) {
      CLogger::Print("%s: %s: actuator refused standby %u times\n", m->name, "FSMFocusMovement2ParkDone",
                     static_cast<unsigned>(kStandbyRetries + 1));
    } else {
      m->standby = true;
    }
  }
  // Finishing is posted even after a refused standby: kFinished is the one event that leaves the
  // parking state, and StartMoveToPosition turns down moves until then.
  m->Note(2);
  m->Post(kFinished);
  m->TimerStop();
  if (m->hooks.parked != nullptr) m->hooks.parked(m->hooks.context);
  return 0;
}

int CAfMoveMachine::Standby2Inf(void* context, long repeat) {
  // Staying in the state re-enters it; the actuator is woken once.
  if (repeat != 0) return 0;
  M* m = static_cast<M*>(context);
  u32 delay = 0;
  for (u32 i = 0; i <= kStandbyRetries; ++i) {
    if (m->focus->StandbyToInfinity(&delay) != 0) break;
  }
  // Out of standby either way: the next move drives the actuator.
  m->standby = false;
  // Passed on unscaled, since the timer takes nanoseconds. kWoken does not wait for it, and an
  // expiry met while still waking has no action.
  if (delay != 0) m->TimerStart(delay);
  m->Post(kWoken);
  return 0;
}
