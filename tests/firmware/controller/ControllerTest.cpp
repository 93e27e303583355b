// The top controller driven through its host command channel: power-on,
// the firmware-wide commands, routing of channel commands by state, the
// state machines, the pass-down to the unknown-command path, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fwtest/controller.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "controller/target/eCIspCmdID.h"
#include "lumo/CObject.h"
#include "lumo/rtxc/CEnvironment.h"

using namespace fwtest;

namespace {

bool Has(std::string const& text, std::string const& what) { return text.find(what) != std::string::npos; }
size_t Count(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Sends one command and expects exactly one answer, of `answer` bytes.
uint16_t Ask(Cmd& c, uint32_t length, uint32_t slot, uint32_t answer) {
  std::vector<ChannelAnswer> a = Exchange(c, length, slot);
  EXPECT_EQ(a.size(), 1u) << "command " << std::hex << c.Id();
  if (a.size() == 1) {
    EXPECT_EQ(a[0].address, (uint64_t)(uintptr_t)c.data);
    EXPECT_EQ(a[0].length, answer) << "command " << std::hex << c.Id();
  }
  return c.Status();
}

uint16_t Global(uint32_t id, uint32_t word8 = 0, uint32_t answer = 64) {
  Cmd c(id);
  c.SetU32(8, word8);
  return Ask(c, 64, 64, answer);
}

uint16_t Channel(uint32_t id, uint32_t word, uint32_t param = 0) {
  Cmd c(id);
  c.SetU32(8, word);
  c.SetU32(12, param);
  return Ask(c, 64, 64, 64);
}

}  // namespace

TEST(Controller, PowerOnCreatesTheCameraControllerAndLogsReady) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_POWERED);
    ASSERT_NE(isp->PerChannelController(), nullptr);
    EXPECT_STREQ(isp->PerChannelController()->Name(), "MSC");
    EXPECT_NE(CObject::GetByName("MSCSysConfigurator"), nullptr);
    EXPECT_NE(CObject::GetByName("ISPPoolMan"), nullptr);
    EXPECT_NE(CObject::GetByName("Flow"), nullptr);
    EXPECT_NE(CObject::GetByName("ISPNotifCh03"), nullptr);
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(isp->ChannelState(ch), (int)CISP_CH_STATE_IDLE);
    EXPECT_TRUE(IOHost().registered);
  }));
  EXPECT_EQ(Count(LogText(), "[ISP] CTRL READY\n"), 1u);
}

// Firmware-wide commands answered inline: payload, answer length, status.
TEST(Controller, GlobalCommandsAnswerTheirPayload) {
  ASSERT_TRUE(RunController([](CDualStreamController*) {
    {
      Cmd c(CISP_CMD_CONFIG_GET);
      EXPECT_EQ(Ask(c, 28, 64, 28), 0);
      EXPECT_EQ(c.U32(12), 4u);
      EXPECT_EQ(c.U32(16), 8u);
      EXPECT_EQ(c.U32(20), 0u);
      EXPECT_EQ(c.U32(24), 1u);
    }
    {
      Cmd c(CISP_CMD_CONFIG_GET_EXT, 1056);
      EXPECT_EQ(Ask(c, 1056, 64, 1056), 0);
      EXPECT_EQ(c.U32(12), 4u);
    }
    {
      Cmd c(CISP_CMD_BUILDINFO, 168);
      memset(c.data + 8, 0x55, 160);
      EXPECT_EQ(Ask(c, 168, 64, 168), 0);
      for (uint32_t off : {8u, 40u, 72u, 104u, 136u}) EXPECT_EQ(c.data[off + 31], 0) << off;
    }
    {
      Cmd c(CISP_CMD_GET_BES_PARA);
      c.SetU32(8, 0xFFFFFFFF);
      EXPECT_EQ(Ask(c, 16, 64, 16), 0);
      EXPECT_EQ(c.U32(8) & 0xFFFF, 0u);
    }
    for (uint32_t id : {CISP_CMD_SPMI_READ, CISP_CMD_SPMI_WRITE}) {
      Cmd c(id);
      EXPECT_EQ(Ask(c, 32, 40, 40), 0);
      EXPECT_EQ(c.U32(24), 1u);
    }
    // Answered with the slot's length.
    for (uint32_t id : {CISP_CMD_TIMEPROFILE_START, CISP_CMD_TIMEPROFILE_STOP, CISP_CMD_CLOCK_SET, CISP_CMD_FW_RUN_MODE,
                        CISP_CMD_SET_ISP_PMU_BASE, CISP_CMD_RPC_ENABLE, CISP_CMD_STATS_MASTER_SET,
                        CISP_CMD_ISP_CLOCK_SET, CISP_CMD_MULTICAM_SESSION_DESTROY})
      EXPECT_EQ(Global(id, 0, 64), 0) << std::hex << id;
    EXPECT_EQ(Global(CISP_CMD_POWER_DEVICE_ON, 1, 12), 0);
    EXPECT_EQ(Global(CISP_CMD_TRACE_ENABLE, 1, 12), 0);
    EXPECT_EQ(Global(CISP_CMD_PLATFORM_INFO, 0, 48), 0);
  }));
  // The configurator has no SPMI bus: the error names it; verbose lines stay off.
  EXPECT_EQ(Count(LogText(), "SPMI controller 0 does not exisit!"), 2u);
  EXPECT_FALSE(Has(LogText(), "SPMI read slave"));
  EXPECT_FALSE(Has(LogText(), "No CSystemConfigurator"));
}

TEST(Controller, PrintEnableAnswersThePreviousValueAndGatesTheLines) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    Cmd c(CISP_CMD_PRINT_ENABLE);
    c.SetU32(8, 0);
    EXPECT_EQ(Ask(c, 12, 12, 12), 0);
    Global(CISP_CMD_CONFIG_GET, 0, 28);
    LogText() += "<on>";
    c.SetU32(8, 1);
    Ask(c, 12, 12, 12);
    EXPECT_EQ(c.U32(8), 0u);
    c.SetU32(8, 1);
    Ask(c, 12, 12, 12);
    EXPECT_EQ(c.U32(8), 1u);
    EXPECT_TRUE(isp->PerChannelController()->Verbose());
    Global(CISP_CMD_CONFIG_GET, 0, 28);
  }));
  std::string before = LogText().substr(0, LogText().find("<on>"));
  std::string after = LogText().substr(LogText().find("<on>"));
  EXPECT_FALSE(Has(before, "CMD = 0x03 [CISP_CMD_CONFIG_GET]"));
  EXPECT_TRUE(Has(after, "[ISP] CMD = 0x03 [CISP_CMD_CONFIG_GET]\n"));
  EXPECT_TRUE(Has(after, "[ISP] CMD = 0x04 [CISP_CMD_PRINT_ENABLE]\n"));
}

TEST(Controller, NeverAnsweredCommands) {
  ASSERT_TRUE(RunController([](CDualStreamController*) {
    for (uint32_t id : {0x300au, 0x300bu, (uint32_t)CISP_CMD_POWER_DOWN, (uint32_t)CISP_CMD_CH_MC_SNC_ISP_INFO_SET}) {
      Cmd c(id);
      EXPECT_TRUE(Exchange(c, 64, 64).empty()) << std::hex << id;
    }
    // The controller goes on serving.
    EXPECT_EQ(Global(CISP_CMD_CONFIG_GET, 0, 28), 0);
  }));
}

TEST(Controller, CompanionClockPairsAlternate) {
  ASSERT_TRUE(RunController([](CDualStreamController*) {
    for (uint32_t i = 0; i < 3; ++i) {
      Cmd c(CISP_CMD_HESTLE2_CLOCK_SET);
      c.SetU32(8, 100 + i);
      c.SetU32(16, 200 + i);
      Ask(c, 24, 24, 24);
    }
    CEnvironment::sClockPairs const& pairs = CEnvironment::clockPairs;
    EXPECT_EQ(pairs.last, 0);
    EXPECT_EQ(pairs.pairs[0].value[0], 102u);
    EXPECT_EQ(pairs.pairs[1].value[1], 201u);
  }));
}

// Powered, not started: only the exempt ids reach a channel machine.
TEST(Controller, ChannelCommandsBeforeStartAreInvalidAtThisTime) {
  ASSERT_TRUE(RunController([](CDualStreamController*) {
    EXPECT_EQ(Channel(CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 0), CISP_CMD_STATUS_INVALID_NOW);
    EXPECT_EQ(Channel(0x7fff, 1), CISP_CMD_STATUS_INVALID_NOW);                       // unknown id
    EXPECT_EQ(Channel(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 0), CISP_CMD_STATUS_FAILED);  // set-up command, idle channel
    EXPECT_EQ(Channel(CISP_CMD_CH_BUFFER_RETURN, 0), CISP_CMD_STATUS_DONE);           // any-state: runs, answers done
    EXPECT_EQ(Channel(CISP_CMD_CH_I2C_READ, 0), CISP_CMD_STATUS_FAILED);              // any-state: runs, no bus here
  }));
  EXPECT_TRUE(Has(LogText(), "[ISP] CH = 0x0 CMD = 0x204 [CISP_CMD_CH_AE_BIAS_EXPOSURE_SET]: INVALID AT THIS TIME\n"));
  EXPECT_TRUE(Has(LogText(), "read of 0 bytes refused"));
}

// The start builds the back end, which needs host memory that this bare
// board does not serve: the recording flow stands in for it.
TEST(Controller, StartWithoutSensorsSetsNoChannelUp) {
  FlowCalls().clear();
  UseRecordingFlow(0);
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    EXPECT_EQ(Global(CISP_CMD_STOP, 0), CISP_CMD_STATUS_DONE);  // stop while powered changes nothing
    EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_POWERED);
    EXPECT_EQ(Global(CISP_CMD_START, 0x11), CISP_CMD_STATUS_DONE);
    EXPECT_EQ(isp->SetupMask(), 0u);
    EXPECT_EQ(isp->StartMask(), 1u);
    EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_STARTED);
    EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_IDLE);
  }));
  EXPECT_TRUE(Has(LogText(), "\"ch[0] sensor not available\""));
  auto& calls = FlowCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ChannelSetup(0,3)"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Start()"), 1);
}

TEST(Controller, StartMaskByPlatformInModeZero) {
  UseRecordingFlow(0x0f);
  ASSERT_TRUE(RunController(
      [](CDualStreamController* isp) {
        Global(CISP_CMD_START, 0x21);
        EXPECT_EQ(isp->StartMask(), 2u);
        Global(CISP_CMD_START, 0);
        EXPECT_EQ(isp->StartMask(), 0x0fu);
      },
      0xa2));
}

class Started : public ::testing::Test {
 protected:
  void SetUp() override {
    FlowCalls().clear();
    UseRecordingFlow(0x0f);
  }
};

TEST_F(Started, StartAndStopMoveTheStateMachines) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    EXPECT_EQ(Global(CISP_CMD_RESET), CISP_CMD_STATUS_DONE);
    EXPECT_EQ(Global(CISP_CMD_START, 0x31), CISP_CMD_STATUS_DONE);
    EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_STARTED);
    EXPECT_EQ(isp->SetupMask(), 3u);
    EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_SETUP);
    EXPECT_EQ(isp->ChannelState(2), (int)CISP_CH_STATE_IDLE);
    EXPECT_EQ(Global(CISP_CMD_RESET), CISP_CMD_STATUS_INVALID_NOW);  // no reset once started

    EXPECT_EQ(Channel(CISP_CMD_CH_START, 0), CISP_CMD_STATUS_DONE);
    EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STREAMING);
    EXPECT_EQ(Channel(CISP_CMD_CH_RESET, 0), CISP_CMD_STATUS_INVALID_NOW);  // no transition while streaming
    EXPECT_EQ(Channel(CISP_CMD_CH_STANDBY, 0, 1), CISP_CMD_STATUS_DONE);
    EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STANDBY);
    EXPECT_EQ(Channel(CISP_CMD_CH_STANDBY, 0, 0), CISP_CMD_STATUS_DONE);
    EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STREAMING);
    // Refused by channel state: not while streaming / only while streaming.
    EXPECT_EQ(Channel(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 1), CISP_CMD_STATUS_INVALID_NOW);
    EXPECT_EQ(Channel(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 0), CISP_CMD_STATUS_FAILED);  // runs: no handler yet
    EXPECT_EQ(Channel(CISP_CMD_CH_SENSOR_NVM_GET, 0), CISP_CMD_STATUS_INVALID_NOW);

    EXPECT_EQ(Global(CISP_CMD_STOP, 0x31), CISP_CMD_STATUS_DONE);
    EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_STARTED);
    EXPECT_EQ(isp->SetupMask(), 0u);
    EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_IDLE);
  }));
  auto& calls = FlowCalls();
  auto at = [&](std::string const& s) { return std::find(calls.begin(), calls.end(), s) - calls.begin(); };
  for (char const* s : {"SetupHardware(0)", "Setup()", "SetupAWB()", "ChannelSetup(0,3)", "BindNotificationChannel(0)",
                        "Start()", "ChannelStart(0,1)", "ChannelStop(0)", "Stop()", "ChannelTearDown(0)",
                        "UnbindNotificationChannel(0)", "TearDown()"})
    EXPECT_LT(at(s), (long)calls.size()) << s;
  EXPECT_LT(at("ChannelSetup(0,3)"), at("Start()"));
  EXPECT_LT(at("Stop()"), at("TearDown()"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetupHardware(2)"), 0);
}

TEST_F(Started, AllFourChannelsAreSetUpInPairs) {
  UseRecordingFlow(0x1);  // set up whether or not sensors are there
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    EXPECT_EQ(Global(CISP_CMD_START, 0xf1), CISP_CMD_STATUS_DONE);
    EXPECT_EQ(isp->SetupMask(), 0x0fu);
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(isp->ChannelState(ch), (int)CISP_CH_STATE_SETUP) << ch;
  }));
  auto& calls = FlowCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "on:ISPParallelTask00"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "on:ISPParallelTask02"), 2);
}

// A channel word naming several channels in sync mode reaches each of them,
// passing down the three layers to the base layer's handler.
TEST_F(Started, ChannelWordExpandsOverSeveralChannels) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    Global(CISP_CMD_START, 0xf1);
    Cmd on(CISP_CMD_PRINT_ENABLE);
    on.SetU32(8, 1);
    Ask(on, 12, 12, 12);
    isp->PerChannelController()->SyncModeSet(true);
    uint32_t word = 0x80000000u | (0x7u << 16);
    // Each channel's image capture (the recording flow's) answers done.
    EXPECT_EQ(Channel(CISP_CMD_CH_SENSOR_BLC_UPDATE_SUSPEND, word), CISP_CMD_STATUS_DONE);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(isp->ChannelState(ch), (int)CISP_CH_STATE_CONFIGURED);
    // A word naming no existing channel is refused, not left unanswered.
    isp->PerChannelController()->SyncModeSet(false);
    EXPECT_EQ(Channel(CISP_CMD_CH_SENSOR_BLC_UPDATE_SUSPEND, 9), CISP_CMD_STATUS_INVALID_NOW);
  }));
  for (char const* ch : {"CH = 80070000 CMD = 0x509", "CH = 80070001 CMD = 0x509", "CH = 80070002 CMD = 0x509"})
    EXPECT_TRUE(Has(LogText(), ch)) << ch;
  EXPECT_TRUE(Has(LogText(), "MultiChannelCommandCheck chTot=0! id = 0x509"));
}

TEST_F(Started, GenerationLayersAnswerTheirOwnIds) {
  ASSERT_TRUE(RunController([](CDualStreamController*) {
    Global(CISP_CMD_START, 0x11);
    Cmd on(CISP_CMD_PRINT_ENABLE);
    on.SetU32(8, 1);
    Ask(on, 12, 12, 12);
    struct {
      uint32_t id;
      uint16_t status;
    } cases[] = {
        {CISP_CMD_CH_HR_START, 0},
        {CISP_CMD_CH_HR_PARAMS_SET, 1},
        {CISP_CMD_CH_CAMERA_CONFIG_FLUSH, 0},
        {CISP_CMD_NORROW_CH_TNR_MODE_SET, 1},
        {CISP_CMD_CH_BPC_START, 0},  // accepted and ignored by the base layer
        {CISP_CMD_CH_KEYPOINT_CONFIG_GET, 0},
    };
    for (auto& c : cases) EXPECT_EQ(Channel(c.id, 0), c.status) << std::hex << c.id;
  }));
  EXPECT_FALSE(Has(LogText(), "CMD = 0x1000: UNKNOWN"));
  EXPECT_FALSE(Has(LogText(), "CMD = 0xc10c: UNKNOWN"));
  EXPECT_TRUE(Has(LogText(), "--- FAILED!!!"));
}

TEST(Controller, BadBuffersAreAnsweredAndServingGoesOn) {
  ASSERT_TRUE(RunController([](CDualStreamController*) {
    {
      Cmd c(CISP_CMD_CONFIG_GET);
      std::vector<ChannelAnswer> a = Exchange(c, 6, 64);  // no room for a status
      ASSERT_EQ(a.size(), 1u);
      EXPECT_EQ(a[0].length, 6u);
      EXPECT_EQ(c.Status(), 0);
    }
    {
      Cmd c(CISP_CMD_CONFIG_GET);
      EXPECT_EQ(Ask(c, 12, 28, 28), CISP_CMD_STATUS_FAILED);  // shorter than its answer fields
      EXPECT_EQ(c.U32(12), 0u);
    }
    {
      Cmd c(CISP_CMD_CH_START);
      EXPECT_EQ(Ask(c, 10, 12, 12), CISP_CMD_STATUS_FAILED);  // no channel word
    }
    // Several commands waiting at one ring are all served, in order.
    Cmd a(CISP_CMD_CONFIG_GET), b(CISP_CMD_BUILDINFO, 168);
    IOHost().Queue(a.data, 28, 28);
    IOHost().Queue(b.data, 168, 168);
    size_t before = IOHost().answers.size();
    IOHost().Ring();
    KS_yield();
    ASSERT_EQ(IOHost().answers.size(), before + 2);
    EXPECT_EQ(IOHost().answers[before].address, (uint64_t)(uintptr_t)a.data);
    EXPECT_EQ(IOHost().answers[before + 1].length, 168u);
  }));
}

TEST(Controller, InfoListsTheLastSixteenCommandsNewestFirst) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    for (int i = 0; i < 20; ++i) Global(i % 2 ? CISP_CMD_CONFIG_GET : CISP_CMD_CLOCK_SET, 0, i % 2 ? 28 : 64);
    LogText().clear();
    isp->Info();
  }));
  EXPECT_TRUE(Has(LogText(), "    [00000019] ->        0x000003 [CISP_CMD_CONFIG_GET]\n"));
  EXPECT_TRUE(Has(LogText(), "    [00000004] ->        0x00000b [CISP_CMD_CLOCK_SET]\n"));
  EXPECT_FALSE(Has(LogText(), "[00000003]"));
}

// Destroying the controller powers off: from started, the stop runs first
// and the firmware ends in state off with the camera controller deleted.
TEST_F(Started, DestructionPowersOffFromStarted) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    EXPECT_EQ(Global(CISP_CMD_START, 0x11), CISP_CMD_STATUS_DONE);
    EXPECT_EQ(Channel(CISP_CMD_CH_START, 0), CISP_CMD_STATUS_DONE);
    delete isp;
    EXPECT_EQ(CObject::GetByName("MSC"), nullptr);
    EXPECT_EQ(CObject::GetByName("ISP"), nullptr);
    EXPECT_FALSE(IOHost().registered);
  }));
  auto& calls = FlowCalls();
  auto at = [&](std::string const& s) { return std::find(calls.begin(), calls.end(), s) - calls.begin(); };
  EXPECT_LT(at("ChannelStop(0)"), (long)calls.size());
  EXPECT_LT(at("ChannelStop(0)"), at("TearDown()"));
}

// The flicker frequency fans out to the set-up channels as a channel command
// of their own, bypassing the channel machines; the buffer comes back once.
TEST_F(Started, FlickerFrequencyFansOutToTheSetUpChannels) {
  ASSERT_TRUE(RunController([](CDualStreamController*) {
    {
      Cmd c(CISP_CMD_FLICKER_FREQ_SET);
      c.SetU32(8, 50);
      EXPECT_EQ(Ask(c, 12, 12, 12), 0);
      EXPECT_EQ(c.Id(), CISP_CMD_FLICKER_FREQ_SET);  // no channel set up: unchanged
    }
    EXPECT_EQ(Global(CISP_CMD_START, 0x51), CISP_CMD_STATUS_DONE);  // channels 0 and 2
    Cmd c(CISP_CMD_FLICKER_FREQ_SET);
    c.SetU32(8, 50);
    EXPECT_EQ(Ask(c, 12, 12, 12), 0);
    EXPECT_EQ(c.Id(), CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_SET);
    EXPECT_EQ(c.U32(8), 2u);
  }));
  // The exposure layer serves the command now: no unknown-command line.
  EXPECT_EQ(Count(LogText(), "[MSC] CMD = 0x8208: UNKNOWN COMMAND"), 0u);
}
