// The focus loop's hardware inner-loop state machine against a recording
// actuator: every state and event of its table, and the lens driver raising
// the events (start, mode changes, the tick's settle poll, disable, stop)
// with the actuator's operations in order and the gain only while closed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bases/CAutoFocusDevice.h"
#include "drivers/LensCtrlDrv/CApsModelDrv.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "fwtest/framework.h"
#include "lumo/CFSM.h"
#include "service/CLensService.h"

namespace {

using fwtest::RunFirmware;
using Calls = std::vector<std::string>;

// A focus actuator with position sensing and a hardware inner loop that
// records its inner-loop calls; it refuses what `refuse` names and reports
// the loop settled from tick `settleAt` on (never when negative).
class LoopActuator : public CAutoFocusDevice {
 public:
  explicit LoopActuator(bool innerLoop = true) : CAutoFocusDevice("LoopActuator", nullptr, 0x0C, nullptr) {
    apsPresent = 1;
    innerLoopAvailable = innerLoop ? 1 : 0;
  }
  int MoveToPosition(u16) override { return 0; }
  int ApsInnerLoopEnable(bool on) override {
    calls.push_back(on ? "enable" : "disable");
    return refuse == calls.back() ? 1 : 0;
  }
  int ApsInnerLoopClose(bool close) override {
    calls.push_back(close ? "close" : "open");
    return refuse == calls.back() ? 1 : 0;
  }
  int ApsInnerLoopSettled(u32 n) override {
    polls.push_back(n);
    return settleAt >= 0 && n >= (u32)settleAt ? 1 : 0;
  }
  void ApsInnerLoopGainSet(float g) override {
    char b[32];
    std::snprintf(b, sizeof b, "gain %.3f", (double)g);
    calls.push_back(b);
  }
  void ApsInnerLoopParamSet(sInnerLoopParams const* p) override {
    char b[96];
    std::snprintf(b, sizeof b, "params %u %.3f %.4f notches %d %.1f %d %.1f", p->word & 0xFF, (double)p->gain,
                  (double)p->second, p->notch1.enable, (double)p->notch1.A, p->notch2.enable, (double)p->notch2.A);
    calls.push_back(b);
  }
  // The calibration's controller versions: main, inner loop, open loop.
  u32 ApsControllerVersionGet() const override { return versions[0]; }
  u32 ApsInnerLoopControllerVersionGet() const override { return versions[1]; }
  u32 ApsOpenLoopControllerVersionGet() const override { return versions[2]; }
  u32 versions[3] = {kNoController, kNoController, kNoController};
  Calls calls;
  std::vector<u32> polls;
  std::string refuse;
  int settleAt = 40;
};

// The driver of channel 0 on `af`, with the lens service its run mode lives in.
struct Channel {
  explicit Channel(LoopActuator* af)
      : service("TESTLensService", nullptr, 64, 4),
        drv("TESTLensCtrl0", nullptr, af, nullptr, nullptr, nullptr, 0, 0, 0) {}
  CLensService service;
  CLensCtrlDrv drv;
};

constexpr int kDropped = kFSMNoTransition;

TEST(ApsInnerLoop, EveryStateAndEventOfTheTable) {
  struct Case {
    int state, event;
    char const* refuse;
    int result, next;
    Calls calls;
  };
  enum { S0 = 0, S1 = 1, S16 = 16, S17 = 17, S18 = 18 };
  enum { Stop, Start, Enable, Close, Disable };
  std::vector<Case> const cases = {
      {S0, Stop, "", kDropped, S0, {}},
      {S0, Start, "", kFSMDone, S16, {}},
      {S0, Enable, "", kFSMDone, S1, {}},
      {S0, Close, "", kDropped, S0, {}},
      {S0, Disable, "", kFSMDone, S0, {}},
      {S1, Stop, "", kDropped, S1, {}},
      {S1, Start, "", kFSMDone, S18, {"enable"}},
      {S1, Enable, "", kFSMDone, S1, {}},
      {S1, Close, "", kFSMDone, S1, {}},
      {S1, Disable, "", kFSMDone, S0, {}},
      {S16, Stop, "", kFSMDone, S0, {}},
      {S16, Start, "", kDropped, S16, {}},
      {S16, Enable, "", kFSMDone, S18, {"enable"}},
      {S16, Close, "", kFSMDone, S16, {}},
      {S16, Disable, "", kFSMDone, S16, {}},
      {S18, Stop, "", kFSMDone, S1, {}},
      {S18, Start, "", kDropped, S18, {}},
      {S18, Enable, "", kFSMDone, S18, {}},
      {S18, Close, "", kFSMDone, S17, {"close"}},
      {S18, Disable, "", kFSMDone, S16, {"open", "disable"}},
      {S17, Stop, "", kFSMDone, S1, {}},
      {S17, Start, "", kDropped, S17, {}},
      {S17, Enable, "", kFSMDone, S17, {}},
      {S17, Close, "", kDropped, S17, {}},
      {S17, Disable, "", kFSMDone, S16, {"open", "disable"}},
      // A refused action keeps the machine where it was; a refused open
      // never asks for the disable.
      {S1, Start, "enable", kFSMActionFailed, S1, {"enable"}},
      {S16, Enable, "enable", kFSMActionFailed, S16, {"enable"}},
      {S18, Close, "close", kFSMActionFailed, S18, {"close"}},
      {S17, Disable, "open", kFSMActionFailed, S17, {"open"}},
      {S18, Disable, "disable", kFSMActionFailed, S18, {"open", "disable"}},
  };
  ASSERT_TRUE(RunFirmware([&cases] {
    CFSM man("FSMMan", nullptr);
    LoopActuator af;
    Channel ch(&af);
    static int result;
    for (Case const& c : cases) {
      af.calls.clear();
      af.refuse = c.refuse;
      void* m = man.Create(CLensCtrlDrv::m_apsInnerLoopFSMDefinition, "IL", &ch.drv, c.state, 32, 0, 0);
      ASSERT_NE(m, nullptr) << c.state;
      result = -1;
      man.PostCallback(m, c.event, [](void*, int r) { result = r; });
      SCOPED_TRACE("state " + std::to_string(c.state) + " event " + std::to_string(c.event) + " refusing '" +
                   c.refuse + "'");
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(CLensCtrlDrv::InnerLoopState(m), c.next);
      EXPECT_EQ(af.calls, c.calls);
      man.Delete(m);
    }
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(nullptr), 0x7fffffff);
  }));
}

// A calibration whose inner-loop controller is version 16 (gain 3.774).
sApsCalData InnerLoopCalibration() {
  sApsCalData cal;
  std::memset(&cal, 0, sizeof cal);
  cal.controllerVersion = CAutoFocusDevice::kNoController;
  cal.controllerVersionZEMBA = CAutoFocusDevice::kNoController;
  cal.controllerVersionIL = 16;
  cal.afResFrequency = 80.0f;
  return cal;
}

// The calibration hands the inner-loop controller's loop parameters to the
// actuator on a third of their gain; the automatic mode arms the enable,
// the start sets that third of the inner-loop gain and enables the loop, the tick
// polls the actuator every 20 ticks and closes the loop with the inner-loop
// controller's gain once settled; new gains act only while closed and when
// they differ by more than 0.2; disable opens then disables; stop leaves
// the enable pending for the next start.
TEST(ApsInnerLoop, DriverRunsTheLoopThroughTheActuatorInOrder) {
  struct Seen {
    int constructed, armed, started, afterTicks[2], disabled, reenabled, stopped;
    Calls calls;
    std::vector<u32> polls;
  };
  static Seen s;
  ASSERT_TRUE(RunFirmware([] {
    CFSM man("FSMMan", nullptr);
    LoopActuator af;
    Channel ch(&af);
    CLensCtrlDrv& d = ch.drv;
    sApsCalData const cal = InnerLoopCalibration();
    d.APSCalibrationDataSet(&cal);
    s.constructed = d.ApsInnerLoopStateGet();
    d.ApsModeSet(8);
    s.armed = d.ApsInnerLoopStateGet();
    d.Start();
    s.started = d.ApsInnerLoopStateGet();
    d.ApsILGainSet(5 * 256);  // not closed yet: nothing
    for (int k = 0; k < 40; ++k) d.TimerEvent();
    s.afterTicks[0] = d.ApsInnerLoopStateGet();
    d.TimerEvent();
    s.afterTicks[1] = d.ApsInnerLoopStateGet();
    d.ApsILGainSet(5 * 256);       // 5.0 against 3.774: applied
    d.ApsILGainSet(5 * 256 + 40);  // 5.156 against 5.0: within 0.2, nothing
    d.ApsInnerLoopSet(false);
    s.disabled = d.ApsInnerLoopStateGet();
    d.ApsILGainSet(3 * 256);  // open: nothing
    d.ApsInnerLoopSet(true);
    s.reenabled = d.ApsInnerLoopStateGet();
    d.Stop();
    s.stopped = d.ApsInnerLoopStateGet();
    s.calls = af.calls;
    s.polls = af.polls;
  }));
  EXPECT_EQ(s.constructed, 0);
  EXPECT_EQ(s.armed, 1);
  EXPECT_EQ(s.started, 18);
  EXPECT_EQ(s.afterTicks[0], 18);
  EXPECT_EQ(s.afterTicks[1], 17);
  EXPECT_EQ(s.disabled, 16);
  EXPECT_EQ(s.reenabled, 18);
  EXPECT_EQ(s.stopped, 1);
  EXPECT_EQ(s.polls, (std::vector<u32>{0, 20, 40}));
  EXPECT_EQ(s.calls,
            (Calls{"params 1 1.258 -0.5095 notches 0 1.0 0 1.0", "gain 1.258", "enable", "gain 3.774", "close",
                   "gain 5.000", "open", "disable", "enable"}));
}

// The controller follows the run mode and the inner loop's state, by the
// versions the actuator's calibration names: the open-loop one in run mode
// 6, the inner-loop one while the loop is closed or its enable is pending
// (not while enabled and still open, nor in mode 0), else the main one; a
// version of none leaves the next rule to choose, and with none left the
// selection stays. Out-of-range versions are refused.
TEST(ApsInnerLoop, ControllerFollowsRunModeAndInnerLoopState) {
  struct Case {
    u32 mode;
    int state;
    u32 main, inner, open;
    u32 selected;
  };
  enum : u32 { N = CAutoFocusDevice::kNoController, Before = 12 };
  std::vector<Case> const cases = {
      {1, 16, 8, 17, 18, 8},      {1, 1, 8, 17, 18, 17},  {1, 17, 8, 17, 18, 17},  {3, 17, 8, 16, N, 16},
      {1, 18, 8, 17, 18, 8},      {0, 1, 8, 17, 18, 8},   {6, 17, 8, 17, 18, 18},  {6, 17, 8, 17, N, 17},
      {6, 16, 8, 17, N, 8},       {1, 17, 8, N, 18, 8},   {1, 16, N, 17, 18, Before}, {1, 17, N, N, N, Before},
  };
  static std::vector<u32> got;
  static int refused[2];
  got.clear();
  ASSERT_TRUE(RunFirmware([&cases] {
    CFSM man("FSMMan", nullptr);
    LoopActuator af;
    Channel ch(&af);
    CLensCtrlDrv& d = ch.drv;
    for (Case const& c : cases) {
      // Into the state through the machine's own events.
      d.ApsInnerLoopSet(false);
      CFSM::instance->PostCallback(d.ApsInnerLoopFsmGet(), CLensCtrlDrv::kIlEventStop, nullptr);
      CFSM::instance->PostCallback(d.ApsInnerLoopFsmGet(), CLensCtrlDrv::kIlEventStop, nullptr);
      if (c.state == 1) d.ApsInnerLoopSet(true);
      if (c.state >= 16) CFSM::instance->PostCallback(d.ApsInnerLoopFsmGet(), CLensCtrlDrv::kIlEventStart, nullptr);
      if (c.state >= 17) d.ApsInnerLoopSet(true);
      if (c.state == 17) CFSM::instance->PostCallback(d.ApsInnerLoopFsmGet(), CLensCtrlDrv::kIlEventClose, nullptr);
      EXPECT_EQ(d.ApsInnerLoopStateGet(), c.state);
      CLensService::instance->SetApsRunMode(0, c.mode);
      af.versions[0] = c.main, af.versions[1] = c.inner, af.versions[2] = c.open;
      d.ApsSelectController(Before);
      d.ApsSelectControllerRunTime();
      got.push_back(d.ApsModelGet()->SelectedControllerVer());
    }
    refused[0] = d.ApsSelectController(23);
    refused[1] = d.ApsModelGet()->SelectedControllerVer();
  }));
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(got[i], cases[i].selected) << "mode " << cases[i].mode << " state " << cases[i].state << " versions "
                                         << cases[i].main << "/" << cases[i].inner << "/" << cases[i].open;
  EXPECT_EQ(refused[0], 1);
  EXPECT_EQ(refused[1], int(cases.back().selected));
}

// A loop that never settles stays enabled and open: polled every 20 ticks,
// never given a gain or closed. The host's override gain is applied at once
// as given and, divided by 256, is the gain the loop closes with.
TEST(ApsInnerLoop, UnsettledLoopStaysOpenAndOverrideGainClosesIt) {
  static Calls calls[2];
  static std::vector<u32> polls;
  static int state[2];
  ASSERT_TRUE(RunFirmware([] {
    CFSM man("FSMMan", nullptr);
    LoopActuator af;
    af.settleAt = -1;
    Channel ch(&af);
    CLensCtrlDrv& d = ch.drv;
    CLensService::instance->SetApsRunMode(0, 1);
    d.Start();
    d.ApsInnerLoopSet(true);
    for (int k = 0; k < 100; ++k) d.TimerEvent();
    state[0] = d.ApsInnerLoopStateGet();
    calls[0] = af.calls;
    polls = af.polls;
    af.calls.clear();
    d.PropertyAccess(1389, 1024, true);
    af.settleAt = 0;
    for (int k = 0; k < 20; ++k) d.TimerEvent();
    state[1] = d.ApsInnerLoopStateGet();
    calls[1] = af.calls;
  }));
  EXPECT_EQ(state[0], 18);
  EXPECT_EQ(calls[0], (Calls{"enable"}));
  EXPECT_EQ(polls, (std::vector<u32>{0, 20, 40, 60, 80}));
  EXPECT_EQ(state[1], 17);
  EXPECT_EQ(calls[1], (Calls{"gain 1024.000", "gain 4.000", "close"}));
}

// A forced backup or a failure-forced one posts no enable; mode 0 and a
// backup fall-back disable the loop; an actuator without a hardware inner
// loop gets no machine and no inner-loop call.
TEST(ApsInnerLoop, BackupAndMissingLoopKeepItDisabled) {
  static int forced, offMode, noMachine;
  static Calls withoutLoop;
  ASSERT_TRUE(RunFirmware([] {
    CFSM man("FSMMan", nullptr);
    {
      LoopActuator af;
      Channel ch(&af);
      CLensCtrlDrv& d = ch.drv;
      CLensService::instance->SetApsRunMode(0, 1);
      d.Start();
      d.ApsOffsetForceBackupMode(true);
      d.ApsInnerLoopSet(true);
      forced = d.ApsInnerLoopStateGet();
      d.ApsOffsetForceBackupMode(false);
      d.ApsModeSet(1);
      d.ApsInnerLoopSet(true);
      d.ApsModeSet(0);
      offMode = d.ApsInnerLoopStateGet();
    }
    LoopActuator bare(false);
    Channel ch(&bare);
    ch.drv.ApsModeSet(8);
    ch.drv.Start();
    for (int k = 0; k < 60; ++k) ch.drv.TimerEvent();
    ch.drv.ApsInnerLoopSet(false);
    ch.drv.Stop();
    noMachine = ch.drv.ApsInnerLoopStateGet();
    withoutLoop = bare.calls;
  }));
  EXPECT_EQ(forced, 16);
  EXPECT_EQ(offMode, 16);
  EXPECT_EQ(noMachine, 0x7fffffff);
  EXPECT_TRUE(withoutLoop.empty());
}

}  // namespace
