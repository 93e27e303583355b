// The focus move driver's move state machine: soft-landing steps toward a
// target, parking the lens into standby before the channel stops and waking
// it from standby. Steps are timed either by sleeping in the caller's task
// (synchronous moves) or by a one-shot step timer whose expiry the owner turns
// into StepTimeElapsed.
#pragma once

#include "drivers/LensCtrlDrv/AfMovePlan.h"
#include "lumo/lumoTypes.h"

class CAutoFocusDevice;

// The owner's services: a one-shot step timer, a sleep of the caller's task,
// the move itself (null: straight to the actuator), a note of each step and
// end (kind 2 finished, 3 step) and the end of a park. Any of them may be
// null; hooks not named in an initialiser are null.
struct sAfMoveHooks {
  void* context;
  void (*timerStart)(void* context, u32 periodNs);
  void (*timerStop)(void* context);
  void (*sleepUs)(void* context, u32 us);
  void (*move)(void* context, u16 position, u16 fraction, bool withFraction) = nullptr;
  void (*note)(void* context, u32 kind) = nullptr;
  void (*parked)(void* context) = nullptr;
};

class CAfMoveMachine {
 public:
  enum eState : int { kIdle = 0, kMoving = 1, kParking = 2, kWaking = 3 };
  enum eEvent : int {
    kStartMove = 0,
    kFinished = 1,
    kStepElapsed = 2,
    kNextStep = 3,
    kPark = 4,
    kParkNow = 5,
    kWake = 6,
    kWoken = 7,
  };
  // Times an actuator that keeps refusing standby is asked again.
  enum : u32 { kStandbyRetries = 8 };

  CAfMoveMachine(char const* name, CAutoFocusDevice* focus, sAfMoveHooks const& hooks);
  ~CAfMoveMachine();
  CAfMoveMachine(CAfMoveMachine const&) = delete;
  CAfMoveMachine& operator=(CAfMoveMachine const&) = delete;

  // False when the state machine could not be made.
  bool Valid() const { return machine != nullptr; }
  int State() const;

  // Starts a move (target 0 with sync parks); returns the settle time in µs.
  u32 StartMoveToPosition(u16 target, bool sync);
  // The step timer ran out.
  void StepTimeElapsed();
  // Before the channel stops: keeps the position to restore and parks.
  void PrepareToStop();

  sAfMoveRecord& Record() { return move; }
  sAfStepInputs& Inputs() { return inputs; }
  bool InStandby() const { return standby; }
  void StandbySet(bool on) { standby = on; }
  // Set when the last park gave up on a standby the actuator kept refusing.
  bool StandbyFailed() const { return standbyFailed; }

  static int Movement2Next(void* context);
  static int MovementDone(void* context);
  static int Movement2ParkDone(void* context);
  static int Standby2Inf(void* context, long repeat);

 private:
  void Post(int event);
  void NextStep();
  void Note(u32 kind);
  void TimerStart(u32 ns);
  void TimerStop();

  char const* name;
  CAutoFocusDevice* focus;
  sAfMoveHooks hooks;
  void* machine;
  sAfMoveRecord move;
  sAfStepInputs inputs;
  bool standby;
  bool standbyFailed;
};
