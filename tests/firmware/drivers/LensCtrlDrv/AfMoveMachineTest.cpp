// The focus move state machine against a recording actuator: quarter steps,
// timer-driven steps and retargeting, parking into standby and waking.
#include <gtest/gtest.h>

#include <vector>

#include "bases/CAutoFocusDevice.h"
#include "drivers/LensCtrlDrv/AfMoveMachine.h"
#include "fwtest/framework.h"
#include "lumo/CFSM.h"

namespace {

using fwtest::RunFirmware;

// One command as the actuator received it. The fraction counts 65536ths of a position code, so
// {100, 16384} is 100.25 and {101, 0} is a whole code.
struct sMove {
  u16 position;
  u32 fraction;
  bool operator==(sMove const& o) const { return position == o.position && fraction == o.fraction; }
};

// Recording actuator: it logs the commands it gets and reaches each position at once, so a test
// sees the order of commands without real waiting. Delays are in nanoseconds, and standby requests
// can be refused a set number of times.
class Lens : public CAutoFocusDevice {
 public:
  explicit Lens(u16 at) : CAutoFocusDevice("Lens", nullptr, 0x0C, nullptr) { CurrentPositionSet(at); }
  // Forwards to the two-argument form, so whole-code moves land in the same log with fraction 0.
  int MoveToPosition(u16 p) override { return MoveToPosition(p, 0); }
  int MoveToPosition(u16 p, u32 fraction) override {
    moves.push_back({p, fraction});
    // The reported position changes within the call, so the machine finds the lens at the target
    // when the next step elapses. The fraction is kept only in the log.
    CurrentPositionSet(p);
    return 0;
  }
  u32 InfinityToStandbyDelayGet() override { return 7000000; }
  u32 StandbyToInfinityDelayGet() override { return 4000000; }
  int InfinityToStandby(u32* delay) override {
    *delay = 7000000;
    ++parkCalls;
    // With refusals at 2, calls one and two return 0 and the third returns 1. The delay is written
    // even on a refusal.
    return parkCalls > refusals ? 1 : 0;
  }
  int StandbyToInfinity(u32* delay) override {
    *delay = 4000000;
    ++wakeCalls;
    return 1;
  }
  int Standby(bool enter) override {
    standbyCalls.push_back(enter);
    return 0;
  }
  std::vector<sMove> moves;
  std::vector<bool> standbyCalls;
  int refusals = 0, parkCalls = 0, wakeCalls = 0;
};

// Plays the machine's owner. Timers are logged but never fire, so a test has to call
// StepTimeElapsed itself.
struct Owner {
  std::vector<u32> timers, sleeps;
  int stops = 0;
  sAfMoveHooks Hooks() {
    // The hooks carry this object's address as their context, so the Owner must stay in place for
    // as long as the machine may call them.
    return {this, [](void* c, u32 ns) { static_cast<Owner*>(c)->timers.push_back(ns); },
            [](void* c) { ++static_cast<Owner*>(c)->stops; },
            [](void* c, u32 us) { static_cast<Owner*>(c)->sleeps.push_back(us); }};
  }
};

TEST(AfMoveMachine, SynchronousShortMoveTakesFourQuarterSteps) {
  ASSERT_TRUE(RunFirmware([] {
    CFSM man("FSMMan", nullptr);
    Lens lens(100);
    Owner owner;
    CAfMoveMachine m("AF", &lens, owner.Hooks());
    ASSERT_TRUE(m.Valid());
    // Stepping is switched on for both directions, so the case does not hinge on which one a move
    // from 100 to 101 uses.
    m.Record().infinity.stepControl = m.Record().macro.stepControl = 1;
    m.Inputs() = {100, false, true, true, 0};
    EXPECT_EQ(m.StartMoveToPosition(101, true), 1000u);
    EXPECT_EQ(lens.moves, (std::vector<sMove>{{100, 16384}, {100, 32768}, {100, 49152}, {101, 0}}));
    // One sleep for each of the four moves: the full 1000 us settle time first, then three
    // quarter-step delays of 712 us.
    EXPECT_EQ(owner.sleeps, (std::vector<u32>{1000, 712, 712, 712}));
    EXPECT_TRUE(owner.timers.empty());
    EXPECT_EQ(m.State(), CAfMoveMachine::kIdle);
  }));
}

TEST(AfMoveMachine, TimedStepsPickUpANewTargetAtTheNextStep) {
  ASSERT_TRUE(RunFirmware([] {
    CFSM man("FSMMan", nullptr);
    Lens lens(100);
    Owner owner;
    CAfMoveMachine m("AF", &lens, owner.Hooks());
    EXPECT_EQ(m.StartMoveToPosition(300, false), 1000u);
    EXPECT_EQ(lens.moves, (std::vector<sMove>{{300, 0}}));
    // The timer hook takes nanoseconds while the start call returns microseconds: 1000 us is armed
    // as 1000000 ns.
    EXPECT_EQ(owner.timers, (std::vector<u32>{1000000}));
    EXPECT_EQ(m.State(), CAfMoveMachine::kMoving);
    // A request while moving goes at the next elapsed step.
    m.StartMoveToPosition(50, false);
    EXPECT_EQ(lens.moves.size(), 1u);
    m.StepTimeElapsed();
    EXPECT_EQ(lens.moves, (std::vector<sMove>{{300, 0}, {50, 0}}));
    EXPECT_EQ(owner.timers.size(), 2u);
    // The lens now stands on 50, the latest target, so this step ends the move and arms no further
    // timer.
    m.StepTimeElapsed();
    EXPECT_EQ(m.State(), CAfMoveMachine::kIdle);
    EXPECT_EQ(owner.timers.size(), 2u);
  }));
}

TEST(AfMoveMachine, ParkingGoesToStandbyAndTheNextMoveWakes) {
  struct {
    char const* what;
    u32 runMode;
    int wantWakeCalls;
    std::vector<bool> wantStandbyCalls;
  } const cases[] = {
      {"woken through its transition", 0, 1, {}},
      {"closed loop leaves standby directly", 1, 0, {false}},
  };
  for (auto const& c : cases) {
    ASSERT_TRUE(RunFirmware([&] {
      CFSM man("FSMMan", nullptr);
      Lens lens(200);
      Owner owner;
      CAfMoveMachine m("AF", &lens, owner.Hooks());
      m.Inputs().apsRunMode = c.runMode;
      // Parking runs to its end inside this call: the position 200 is saved for later, the lens
      // goes to 0 and standby is requested.
      m.PrepareToStop();
      EXPECT_EQ(m.Record().restore, 200) << c.what;
      EXPECT_EQ(lens.moves, (std::vector<sMove>{{0, 0}})) << c.what;
      EXPECT_EQ(lens.parkCalls, 1) << c.what;
      EXPECT_TRUE(m.InStandby()) << c.what;
      EXPECT_EQ(m.State(), CAfMoveMachine::kIdle) << c.what;
      // Drops whatever parking logged, so that the later comparison covers waking alone.
      lens.standbyCalls.clear();
      // The 4000000 ns wake delay comes back as 4000 us, in the closed-loop case too, where the
      // wake transition is not called.
      EXPECT_EQ(m.StartMoveToPosition(200, false), 4000u) << c.what;
      EXPECT_EQ(lens.wakeCalls, c.wantWakeCalls) << c.what;
      EXPECT_EQ(lens.standbyCalls, c.wantStandbyCalls) << c.what;
      EXPECT_FALSE(m.InStandby()) << c.what;
      EXPECT_EQ(lens.moves.back(), (sMove{200, 0})) << c.what;
      EXPECT_EQ(m.State(), CAfMoveMachine::kMoving) << c.what;
    }));
  }
}

TEST(AfMoveMachine, StandbyRefusalsAreAskedAgainWithinABound) {
  struct {
    int refusals;
    int wantCalls;
    // The first request plus kStandbyRetries repeats gives the bound. The 100 refusals must stay
    // above it, or the second case would end in standby.
    bool wantStandby;
  } const cases[] = {{2, 3, true}, {100, CAfMoveMachine::kStandbyRetries + 1, false}};
  for (auto const& c : cases) {
    ASSERT_TRUE(RunFirmware([&] {
      CFSM man("FSMMan", nullptr);
      Lens lens(0);
      lens.refusals = c.refusals;
      Owner owner;
      CAfMoveMachine m("AF", &lens, owner.Hooks());
      // Already at the park position: no move, straight to standby.
      EXPECT_EQ(m.StartMoveToPosition(0, true), 7000u);
      EXPECT_TRUE(lens.moves.empty());
      EXPECT_EQ(lens.parkCalls, c.wantCalls) << c.refusals;
      EXPECT_EQ(m.InStandby(), c.wantStandby) << c.refusals;
      EXPECT_EQ(m.StandbyFailed(), !c.wantStandby) << c.refusals;
      // The machine returns to idle even when standby was refused throughout, and StandbyFailed
      // carries the outcome.
      EXPECT_EQ(m.State(), CAfMoveMachine::kIdle) << c.refusals;
    }));
  }
}

}  // namespace
