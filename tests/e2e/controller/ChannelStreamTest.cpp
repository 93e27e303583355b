// A channel's set-up, start, stop and tear-down as the host drives them,
// through the host model into the booted firmware and the generation
// controller: the image flow and image capture are recording stand-ins
// whose every step succeeds, and the per-start configuration and local raw
// set-up (other parts of the controller) stand in as succeeding. What the
// host sees of each command, in the right state and the wrong one, and
// what reached the flow and image capture, in order.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "HostCommandFixture.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "controller/target/CDualStreamController.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AE/CAENorrow.h"
#include "filters/IC/CICBase.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "service/CCameraServices.h"

namespace {

// What the stand-ins saw, in order (fixed storage: the firmware's objects
// outlive the test's containers).
struct Call {
  char what;  // S set-up, T tear-down, s flow start, p flow stop, m mode, c capture start, a apply,
              // k context-switch acknowledgement, x capture stop, w device-ready wait; the lens
              // controller: L channel started, l channel stopped, A focus-loop motion (on/off),
              // O stabiliser motion (on/off), P prepare to stop; motion capture: M start, N stop;
              // j projector description read, e projector period to the exposure filter
  u32 channel, value;
};
Call gCalls[512];
size_t gCallCount;
void Rec(char what, u64 channel, u32 value = 0) {
  if (gCallCount < sizeof gCalls / sizeof gCalls[0]) gCalls[gCallCount++] = {what, (u32)channel, value};
}
std::string Calls(char const* kinds) {
  std::string s;
  for (size_t i = 0; i < gCallCount; ++i) {
    if (std::strchr(kinds, gCalls[i].what) == nullptr) continue;
    if (!s.empty()) s += ' ';
    s += gCalls[i].what + std::to_string(gCalls[i].channel);
    if (std::strchr("smkAOe", gCalls[i].what) != nullptr) s += "/" + std::to_string(gCalls[i].value);
  }
  return s;
}

// Image capture answering every command at once.
class RecordingCapture : public CICBase {
 public:
  RecordingCapture() : CICBase("TESTRecIC", nullptr, 60, 0, 4, 1, 0) {}
  int Run() override { return 0; }
  using CICBase::Cmd;
  int Cmd(sCIOObjectCmd* m, int) override {
    u64 ch;
    std::memcpy(&ch, m->args + kCICArgChannel, sizeof ch);
    u32 arg;
    std::memcpy(&arg, m->args + kCICArgs, sizeof arg);
    if (m->id == (int)kCICCmdStreamingModeSet) Rec('m', ch, arg);
    if (m->id == (int)kCICCmdCaptureStart) Rec('c', ch);
    if (m->id == (int)kCICCmdCaptureStop) Rec('x', ch);
    if (m->id == 44) Rec('k', ch, m->args[kCICArgs]);  // the context-switch acknowledgement
    if (m->id == 213) Rec('w', ch);                    // wait until the device is ready
    if (m->id == 146) {                                // the projector's description
      Rec('j', ch);
      if (!projector) return 1;
      u32* period;
      std::memcpy(&period, m->args + kCICArgs + 32, sizeof period);
      *period = 33333;
    }
    return 0;
  }
  static bool projector;
};
bool RecordingCapture::projector;

// The lens controller's operations and its framework channel start and stop
// (run on its own task), and motion capture's users.
class RecordingLens : public CLensControllerVuno {
 public:
  RecordingLens() : CLensControllerVuno("TESTRecLC", nullptr, 40, 96, 4) {}
  int ChannelStarted(unsigned long ch) override { return Rec('L', ch), 0; }
  int ChannelStopped(unsigned long ch) override { return Rec('l', ch), 0; }
  int ApsMotionProcessStart(unsigned long ch, bool on) override { return Rec('A', ch, on), 0; }
  int OisMotionProcessStart(unsigned long ch, bool on) override { return Rec('O', ch, on), 0; }
  int ChannelPrepareToStop(unsigned long ch) override { return Rec('P', ch), 0; }
  CObject* StabilisationFilterGet(unsigned long ch) const override {
    return ch == stabilised ? const_cast<RecordingLens*>(this) : nullptr;
  }
  static unsigned long stabilised;
};
unsigned long RecordingLens::stabilised;

class RecordingMotion : public CMotionCaptureSNC {
 public:
  RecordingMotion() : CMotionCaptureSNC("TESTRecMC", nullptr, 45, 8, false) {}
  int StartCapture() override { return Rec('M', 0), 0; }
  int StopCapture() override { return Rec('N', 0), 0; }
};

class RecordingAE : public CAENorrow {
 public:
  RecordingAE() : CAENorrow("TESTRecAE", nullptr, 48, 4) {}
  int ProjectorPeriodSet(unsigned long ch, u32 period, bool) override { return Rec('e', ch, period), 0; }
};

class RecordingFlow : public CImageFlowVuno {
 public:
  RecordingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n)
      : CImageFlowVuno(name, parent, priority, pools, n),
        capture(new RecordingCapture),
        lens(new RecordingLens),
        motion(new RecordingMotion),
        ae(new RecordingAE) {}
  CObject* ICGet(unsigned long) override { return capture; }
  CObject* LensControllerGet() override { return lens; }
  CObject* MotionCaptureGet() override { return motion; }
  bool SensorAvailable(unsigned long ch) const override { return ch < 2; }
  int SetupHardware(unsigned long) override { return 0; }
  int WaitHardware(unsigned long) override { return 0; }
  int TeardownHardware(unsigned long) override { return 0; }
  int Setup() override { return 0; }
  int SetupAE() override { return 0; }
  int SetupAWB() override { return 0; }
  int Start() override { return 0; }
  int Stop() override { return 0; }
  int TearDown() override { return 0; }
  int Init(unsigned long) override { return 0; }
  int DeInit(unsigned long) override { return 0; }
  int Reset(unsigned long) override { return 0; }
  int BindNotificationChannel(unsigned long, CPipe*) override { return 0; }
  int ChannelSetup(unsigned long ch, int) override {
    chDescr[ch].hIC = capture;  // the capture the controller's properties reach
    chDescr[ch].hAE = ae;
    return Rec('S', ch), 0;
  }
  int ChannelTearDown(unsigned long ch) override { return Rec('T', ch), 0; }
  int ChannelStart(unsigned long ch, int mode) override {
    Rec('s', ch, (u32)mode);
    if (failStart) return -1;
    chDescr[ch].streaming = 1;
    return 0;
  }
  static bool failStart;
  int ChannelStop(unsigned long ch) override {
    chDescr[ch].streaming = 0;
    return Rec('p', ch), 0;
  }
  RecordingCapture* capture;
  CLensControllerVuno* lens;
  CMotionCaptureSNC* motion;
  RecordingAE* ae;
};

bool RecordingFlow::failStart;

// The controller with the per-start configuration and the local raw set-up
// standing in as done.
class StandInController : public CDSControllerVuno {
 public:
  using CDSControllerVuno::CDSControllerVuno;
  int ChannelConfigurationApply(sDSCChannelInfo* r) override { return Rec('a', r->channel), failApply ? -1 : 0; }
  static bool failApply;
  int ImageCaptureInit(unsigned long) override { return 0; }
  static StandInController* last;
};
StandInController* StandInController::last;
bool StandInController::failApply;

CDSControllerBase* CreateController(char const* name, CObject* parent, int priority, bool sharedCached,
                                    CBufferPoolDynamicManager* pools, unsigned long n, bool verbose, bool flag3) {
  StandInController::last = new StandInController(name, parent, priority, sharedCached, pools, n, verbose, flag3);
  return StandInController::last;
}

class ChannelStream : public HostCommand {
 protected:
  void SetUp() override {
    gCallCount = 0;
    RecordingFlow::failStart = false;
    RecordingCapture::projector = false;
    RecordingLens::stabilised = ~0ul;
    StandInController::failApply = false;
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<RecordingFlow>;
    CDualStreamController::cameraControllerCreate = CreateController;
    HostCommand::SetUp();
  }
  void TearDown() override {
    HostCommand::TearDown();
    CDualStreamController::cameraControllerCreate = CDSControllerVuno::ControllerCreate;
  }
  uint16_t Status(uint32_t id, uint32_t length, std::vector<uint32_t> words) {
    std::optional<Answer> a = Command(id, length, words);
    EXPECT_TRUE(a) << std::hex << id;
    return a ? a->Status() : 0xFFFF;
  }
  StandInController* Msc() const { return StandInController::last; }
  sDSCChannelInfo* Record(unsigned long ch) const { return Msc()->ChannelRecord(ch); }
  // Starts through the stream machine rather than channel by channel.
  void UseStreamMachine() { Msc()->Configurator()->SysConfigGet()->valid = 0; }
  int MachineState() const { return CFSM::instance->Get(Msc()->StreamMachine()); }
};

TEST_F(ChannelStream, StartBeforeSetUpIsRefusedAndTouchesNothing) {
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), CISP_CMD_STATUS_INVALID_NOW);
  EXPECT_EQ(Calls("Ssp"), "");
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  EXPECT_EQ(Calls("S"), "S0");
  EXPECT_EQ(Record(0)->setUpFlag, 1);
  EXPECT_EQ(Record(0)->startedFlag, 0);
  // Channel 1 was not in the mask: still idle.
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {1}), CISP_CMD_STATUS_INVALID_NOW);
  EXPECT_EQ(Calls("sp"), "");
}

TEST_F(ChannelStream, StopDuringSetUpDoesNothing) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  EXPECT_EQ(Status(CISP_CMD_CH_STOP, 12, {0}), 0);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_SETUP);
  EXPECT_EQ(Calls("spm"), "");
  EXPECT_EQ(Record(0)->startedFlag, 0);
}

TEST_F(ChannelStream, StartStopStartIndependently) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STREAMING);
  EXPECT_EQ(Record(0)->startedFlag, 1);
  EXPECT_EQ(Status(CISP_CMD_CH_STOP, 12, {0}), 0);
  EXPECT_EQ(Record(0)->startedFlag, 0);
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  // Each start captures, applies the configuration and starts the flow in
  // mode 1 (the DMA start); the stop stops the flow. The machine is not used.
  EXPECT_EQ(Calls("casp"), "c0 a0 s0/1 p0 c0 a0 s0/1");
  EXPECT_EQ(MachineState(), (int)DSC_IDLE);
}

// A start reaches the lens controller (its channel, then the focus loop's
// motion processing) and motion capture before the capture starts, and the
// stabiliser's motion processing after the flow; the stop undoes them in
// reverse before the flow stops. A sensor without a projector sends the
// exposure filter no period; with one, the description's period goes.
TEST_F(ChannelStream, StartAndStopReachTheLensControllerAndMotionCapture) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  gCallCount = 0;
  ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(Calls("LlAOPMNjecsp"), "L0 M0 A0/1 j0 c0 s0/1 O0/1");
  gCallCount = 0;
  ASSERT_EQ(Status(CISP_CMD_CH_STOP, 12, {0}), 0);
  EXPECT_EQ(Calls("LlAOPMNjecsp"), "O0/0 N0 P0 l0 p0");
  // A channel with a stabilisation filter keeps its lens channel to the end
  // of the stop; the projector's period reaches the exposure filter.
  RecordingLens::stabilised = 0;
  RecordingCapture::projector = true;
  ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  gCallCount = 0;
  ASSERT_EQ(Status(CISP_CMD_CH_STOP, 12, {0}), 0);
  EXPECT_EQ(Calls("LlAOPMNjecsp"), "O0/0 N0 P0 p0 l0");
  gCallCount = 0;
  ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(Calls("je"), "j0 e0/33333");
}

// The real motion capture takes the channel's start and stop as a user
// without a complaint; the lens controller (without lens drivers) answers
// its channel commands.
TEST_F(ChannelStream, MotionCaptureCountsTheChannelAsAUserTheLensControllerAnswers) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  RecordingFlow* flow = static_cast<RecordingFlow*>(Msc()->ImageFlow());
  flow->lens = new CLensControllerVuno("TESTLC", nullptr, 40, 96, 4);
  flow->motion = new CMotionCaptureSNC("TESTMC", nullptr, 45, 8, false);
  ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STREAMING);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_FALSE(Has("start: motion capture (")) << TerminalText();
  EXPECT_FALSE(Has("start: focus motion ("));
  EXPECT_FALSE(Has("start: stabiliser motion ("));
  ASSERT_EQ(Status(CISP_CMD_CH_STOP, 12, {0}), 0);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_FALSE(Has("stop: motion capture ("));
  EXPECT_FALSE(Has("stop: lens prepare ("));
}

TEST_F(ChannelStream, StandbyAndResumeIndependently) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  gCallCount = 0;
  EXPECT_EQ(Status(CISP_CMD_CH_STANDBY, 16, {0, 1}), 0);
  EXPECT_EQ(Record(0)->standbyFlag, 1);
  // The flow keeps running while parked; the resume switches the mode back
  // rather than starting the flow a second time.
  EXPECT_EQ(Status(CISP_CMD_CH_STANDBY, 16, {0, 0}), 0);
  EXPECT_EQ(Record(0)->standbyFlag, 0);
  EXPECT_EQ(Calls("spma"), "m0/0 m0/1");
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STREAMING);
}

TEST_F(ChannelStream, TearDownWhileStreamingStopsFirst) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(Status(CISP_CMD_STOP, 12, {0x11}), 0);
  EXPECT_EQ(Calls("STsp"), "S0 s0/1 p0 T0");
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_IDLE);
  EXPECT_EQ(Record(0)->startedFlag, 0);
  EXPECT_EQ(Record(0)->setUpFlag, 0);
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), CISP_CMD_STATUS_INVALID_NOW);
}

TEST_F(ChannelStream, TwoChannelsThroughTheStreamMachine) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x31}), 0);
  UseStreamMachine();
  // Automatic flow type is 3 without tuning; the test asks for 2 and 0 so
  // that the machine's mode-2 start and the slot switch show.
  Record(0)->flowType = 2;
  Record(1)->flowType = 0;
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(MachineState(), (int)DSC_S0_STREAM);
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {1}), 0);
  EXPECT_EQ(MachineState(), (int)DSC_BOTH_STREAM);
  EXPECT_EQ(Status(CISP_CMD_CH_STOP, 12, {0}), 0);
  EXPECT_EQ(MachineState(), (int)DSC_S1_STREAM);
  // Slot 0 in mode 2; slot 1's start switches slot 0 to mode 1 and starts
  // in mode 1; slot 0's stop puts slot 1 through modes 0 and 4.
  EXPECT_EQ(Calls("spm"), "s0/2 m0/1 s1/1 p0 m1/0 m1/4");
  // Standby parks slot 1; the next start resumes it without a flow start.
  gCallCount = 0;
  EXPECT_EQ(Status(CISP_CMD_CH_STANDBY, 16, {1, 1}), 0);
  EXPECT_EQ(MachineState(), (int)DSC_S1_STANDBY);
  EXPECT_EQ(Record(1)->standbyFlag, 1);
  EXPECT_EQ(Status(CISP_CMD_CH_STANDBY, 16, {1, 0}), 0);
  EXPECT_EQ(MachineState(), (int)DSC_S1_STREAM);
  EXPECT_EQ(Record(1)->standbyFlag, 0);
  EXPECT_EQ(Calls("spma"), "m1/0 m1/4");
}

TEST_F(ChannelStream, ContextSwitchWithoutStreamIsRejected) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  // Image capture's acknowledgement goes through the recording capture: the
  // machine is idle, so the switch is acknowledged as rejected and the state
  // stays.
  u8 params[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Msc()->ContextSwitchNotificaiton(0, params), 0);
  EXPECT_EQ(MachineState(), (int)DSC_IDLE);
  EXPECT_EQ(std::memcmp(Record(0)->contextSwitchParameters, params, 8), 0);
  EXPECT_EQ(Calls("k"), "k0/0");
  // Streaming, the same switch is accepted.
  UseStreamMachine();
  Record(0)->flowType = 2;
  ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  gCallCount = 0;
  EXPECT_EQ(Msc()->ContextSwitchNotificaiton(0, params), 0);
  EXPECT_EQ(Calls("k"), "k0/1");
}

}  // namespace

namespace {

// The flow-type choice on a set-up channel: the default tuning's pipeline
// type, a forced type masked to 4 bits, the streaming kind and a forced
// statistics decimation split into its two flags.
TEST_F(ChannelStream, FlowTypeChoiceOnASetUpChannel) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  sDSCChannelInfo* r = Record(0);
  EXPECT_EQ(r->forcedFlowType, 0xFFFFFFFFu);
  Msc()->DetermineFlowType(r);
  EXPECT_EQ(r->flowType, 1u);  // the default tuning's pipeline record
  EXPECT_EQ(r->streamingKind, 3u);
  EXPECT_EQ(r->generationFlowWord, 4);
  r->forcedFlowType = 0x13;
  r->fourKindFlag = 1;
  r->forcedStatisticsDecimation = 2;
  Msc()->DetermineFlowType(r);
  EXPECT_EQ(r->flowType, 3u);
  EXPECT_EQ(r->streamingKind, 4u);
  EXPECT_EQ(r->statisticsDecimationFlags[0], 0);
  EXPECT_EQ(r->statisticsDecimationFlags[1], 1);
}

// The flow-type choice makes the pipeline rate class of the slowest channel
// the decimation service's current set: the smallest maximum frame rate of
// this channel (0) and the started ones; a channel set up but not started
// does not count.
TEST_F(ChannelStream, FlowTypeChoiceSelectsTheSlowestChannelsRateClass) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  CPipelineDecimationService* d = CPipelineDecimationService::instance;
  ASSERT_NE(d, nullptr);
  struct Row {
    char const* what;
    u16 rate[4];  // 8.8 frames a second, channel 0 first
    u8 started[4];
    u32 set;
    float pipelineRate;
  } const rows[] = {
      {"alone at 120 fps", {0x7800, 0, 0, 0}, {0, 0, 0, 0}, 3, 120.0f},
      {"alone just above 120 fps", {0x7801, 0, 0, 0}, {0, 0, 0, 0}, 1, 240.0f},
      {"alone at 60 fps", {0x3C00, 0, 0, 0}, {0, 0, 0, 0}, 2, 60.0f},
      {"120 fps with 30 and 60 fps started", {0x7800, 0x1E00, 0x3C00, 0}, {0, 1, 1, 0}, 0, 30.0f},
      {"60 fps with a slower channel set up only", {0x3C00, 0x1E00, 0, 0}, {0, 0, 0, 0}, 2, 60.0f},
      {"240 fps with 120 fps started", {0xF000, 0, 0, 0x7800}, {0, 0, 0, 1}, 3, 120.0f},
  };
  for (Row const& row : rows) {
    for (unsigned long c = 0; c < 4; ++c) {
      Record(c)->frameRate[0] = row.rate[c];
      Record(c)->startedFlag = row.started[c];
    }
    Msc()->DetermineFlowType(Record(0));
    EXPECT_EQ(d->CurrentSetGet(), row.set) << row.what;
    EXPECT_EQ(d->CurrentRateGet(), row.pipelineRate) << row.what;
  }
  for (unsigned long c = 1; c < 4; ++c) Record(c)->startedFlag = 0;
}

}  // namespace

namespace {

// A firmware stop while a channel is parked: the parked flow is stopped, the
// machine is idle again, and the next session starts the flow afresh rather
// than resuming a parked sensor.
TEST_F(ChannelStream, StopWhileParkedThenStartAgain) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  UseStreamMachine();
  Record(0)->flowType = 2;
  ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  ASSERT_EQ(Status(CISP_CMD_CH_STANDBY, 16, {0, 1}), 0);
  ASSERT_EQ(MachineState(), (int)DSC_S0_STANDBY);
  gCallCount = 0;
  EXPECT_EQ(Status(CISP_CMD_STOP, 12, {0x11}), 0);
  EXPECT_EQ(MachineState(), (int)DSC_IDLE);
  EXPECT_EQ(Record(0)->standbyFlag, 0);
  // The top controller leaves a parked channel set up (no tear-down).
  EXPECT_EQ(Calls("spmT"), "p0");
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  Record(0)->flowType = 2;
  gCallCount = 0;
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(Calls("aspm"), "a0 s0/2");
  EXPECT_EQ(MachineState(), (int)DSC_S0_STREAM);
}

}  // namespace

namespace {

// The ISP clock request at each start: the started channels' pixel rates
// summed; above 411,000,000 the configurator's default clock control is 2.
TEST_F(ChannelStream, StartsRequestTheClockForTheSummedPixelRate) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x31}), 0);
  for (unsigned long ch = 0; ch < 2; ++ch) {
    Record(ch)->frameRate[0] = 30 << 8;
    Record(ch)->processingSize[0] = 4000;
    Record(ch)->processingSize[1] = 3000;
    Record(ch)->scalerInputSize[0] = 4000;
    Record(ch)->scalerInputSize[1] = 3000;
  }
  CSystemConfigurator* conf = Msc()->Configurator();
  conf->DefaultISPClkControlSet(7, 0);
  ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(conf->DefaultISPClkControlGet(), 0u);  // 360,000,000
  ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {1}), 0);
  EXPECT_EQ(conf->DefaultISPClkControlGet(), 2u);  // 720,000,000
}

}  // namespace

namespace {

// A start the flow refuses reaches the host as failed, independently and
// through the machine: the channel stays set up and not started, and the
// machine stays idle; once the flow accepts, the same start goes through.
TEST_F(ChannelStream, RefusedFlowStartIsReportedAndLeavesTheChannelSetUp) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  RecordingFlow::failStart = true;
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_SETUP);
  EXPECT_EQ(Record(0)->startedFlag, 0);
  UseStreamMachine();
  Record(0)->flowType = 3;  // the DMA start
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(MachineState(), (int)DSC_IDLE);
  EXPECT_EQ(Record(0)->startedFlag, 0);
  RecordingFlow::failStart = false;
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(MachineState(), (int)DSC_S0_STREAM_DMA);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STREAMING);
}

// A start whose configuration fails after the flow started it: the machine
// stays idle, so the flow and the capture are stopped again at once (a flow
// left running would hold the host's buffers past the stop). A start the
// flow refused has no flow to stop, only the capture.
TEST_F(ChannelStream, AFailedStartStopsWhatItStarted) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  UseStreamMachine();
  StandInController::failApply = true;
  gCallCount = 0;
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(Calls("acspx"), "c0 a0 s0/1 p0 x0");
  EXPECT_EQ(MachineState(), (int)DSC_IDLE);
  StandInController::failApply = false;
  RecordingFlow::failStart = true;
  gCallCount = 0;
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(Calls("acspx"), "c0 a0 s0/1 x0");
  RecordingFlow::failStart = false;
  gCallCount = 0;
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(Calls("acspx"), "c0 a0 s0/1");
  EXPECT_EQ(Status(CISP_CMD_CH_STOP, 12, {0}), 0);
  EXPECT_EQ(Status(CISP_CMD_STOP, 12, {0}), 0);
}

// A stop waits until the capture device is ready before the sensor's power
// goes; the set-up leaves the AF tiles at their defaults (16 x 16 blocks,
// 900 thousandths of the zoom window from 50 thousandths in).
TEST_F(ChannelStream, StopWaitsForTheCaptureDeviceAndSetUpGivesTheAFTileDefaults) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  sDSCChannelInfoVico const* x = Msc()->ChannelRecordVico(0);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ((std::vector<u16>{x->afBlockWidth, x->afBlockHeight, x->afOriginX, x->afOriginY, x->afWidth, x->afHeight}),
            (std::vector<u16>{16, 16, 50, 50, 900, 900}));
  ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(Calls("w"), "");
  ASSERT_EQ(Status(CISP_CMD_CH_STOP, 12, {0}), 0);
  EXPECT_EQ(Calls("cpw"), "c0 p0 w0");
}

}  // namespace
