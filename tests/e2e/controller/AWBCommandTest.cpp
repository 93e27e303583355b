// The host's white-balance commands through the host driver model: each
// reaches the channel's white-balance filter and comes back with the
// filter's answer, and what the host sets is what the filter's core holds.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include <board/sim.h>

#include "AWBStats.h"
#include "HostCommandFixture.h"
#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/3A/CAWBAFEVodo/CAWBAFEVodo.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "fwtest/flows.h"

namespace {

// A working flow with a sensor on channel 0 and the firmware's own
// white-balance filters and processing control, started, so that the
// controller's channel records name a working white-balance filter.
class AWBFlow : public fwtest::WorkingFlow {
 public:
  AWBFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n)
      : WorkingFlow(name, parent, priority, pools, n, 0x1) {
    mpAlgoControl = new CAlgoControlVuno("AlgoCtrl", this, priority + 5, 16, n);
    mpAlgoControl->Start();
    CImageFlowVuno::SetupAWB();
    hAWBBCAM->Start();
    hAWBFCAMRGB->Start();
  }
};

class AWBCommand : public HostCommand {
 protected:
  void SetUp() override {
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<AWBFlow>;
    HostCommand::SetUp();
    if (HasFatalFailure()) return;
    StartCameras();
    if (HasFatalFailure()) return;
    msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
    ASSERT_NE(msc, nullptr);
    awb = msc->ChannelRecord(0)->awb;
    ASSERT_NE(awb, nullptr);
    msc->VerboseSet(true);  // the handlers' message lines
  }
  // One frame of the chart under `cct` through channel 0's core, as the
  // filter runs it (the board is idle between commands).
  void CoreFrame(double cct = 4000) {
    awbtest::StatsBuffer stats;
    awbtest::FromWorld(stats, {world::SceneKind::kColourChart}, {cct, 400});
    CAWBAFEVodo* core = awb->Core(0);
    sAWBFrameInput in{};
    for (int i = 0; i < 3; i++) in.lux[i] = 400, in.gain[i] = 256;
    in.exposureTime = 10000, in.exposureIndex = 100, in.statsMasterFrame = 1;
    core->SetStats(stats.Record(), nullptr);
    core->SetFlashStateForHistAWB(0, 0, 0, 0);
    core->SetFrameRateForHistAWB(7680);
    core->Process(&in);
  }
  // A channel command of `length` bytes: the channel word, then `words`.
  Answer Cmd(uint32_t id, uint32_t length, std::vector<uint32_t> words = {}, uint32_t channel = 0) {
    words.insert(words.begin(), channel);
    std::optional<Answer> a = Command(id, length, words);
    EXPECT_TRUE(a) << std::hex << id;
    return a ? *a : Answer{};
  }
  // A line of the terminal, once the logger has had time to send it.
  bool Logged(std::string const& text) {
    board::RunFor(10 * board::kMillisecond);
    return Has(text);
  }
  std::vector<uint32_t> Gains() {
    Answer a = Cmd(CISP_CMD_NORROW_CH_AWB_PRE_CCM_GAIN_GET, 24);
    EXPECT_EQ(a.Status(), 0);
    return {a.U32(12), a.U32(16), a.U32(20)};
  }
  CDSControllerBase* msc = nullptr;
  CAWBNorrow* awb = nullptr;
};

// Lock, manual gains and manual temperature: what the host sets after a
// lock is what the next frame's gains and temperature are; unlocking
// returns the core to its automatic scheme.
TEST_F(AWBCommand, LockThenManualGainsAndTemperature) {
  Answer a = Cmd(CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12);
  EXPECT_EQ(a.Status(), 0);
  EXPECT_EQ(awb->Core(0)->GetScheme(), kAWBSchemeManual);
  CAlgoControlVuno* ac = static_cast<CImageFlowVuno*>(msc->ImageFlow())->AlgoControlGet();
  EXPECT_EQ(ac->Descriptor(0)->awbSuspended, 1);

  struct Gain {
    char const* what;
    uint32_t r, g, b;
    uint32_t wantR, wantG, wantB;  // the frame's gains, 4.12, normalised to the smallest
  } const gains[] = {
      {"as given", 8192, 4096, 6144, 8192, 4096, 6144},
      {"zero gains count as unity", 0, 0, 0, 4096, 4096, 4096},
      {"normalised to the smallest", 8192, 8192, 12288, 4096, 4096, 6144},
  };
  for (Gain const& g : gains) {
    a = Cmd(CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, 28, {g.r, g.g, g.b, 7});
    EXPECT_EQ(a.Status(), 0) << g.what;
    CoreFrame();
    EXPECT_EQ(Gains(), (std::vector<uint32_t>{g.wantR, g.wantG, g.wantB})) << g.what;
  }
  // A gain beyond 16 bits saturates instead of wrapping to a small one.
  Cmd(CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, 28, {0x12000, 4096, 4096, 0});
  CoreFrame();
  EXPECT_GT(Gains()[0], 8u * 4096);
  EXPECT_TRUE(Logged("[MSC] CH = 0x0   AWB Manual WB Gain [R 0x2000, G 0x1000, B 0x1800] tag 7,  \n"));

  struct Temperature {
    uint32_t asked, got;
  } const temps[] = {{3000, 3000}, {5500, 5500}, {1000, 2500}, {20000, 6500}};
  for (Temperature const& t : temps) {
    a = Cmd(CISP_CMD_CH_AWB_CCT_MANUAL, 20, {t.asked, 3});
    EXPECT_EQ(a.Status(), 0) << t.asked;
    CoreFrame();
    a = Cmd(CISP_CMD_CH_AWB_CCT_GET, 16);
    EXPECT_EQ(a.Status(), 0);
    EXPECT_EQ(a.U32(12), t.got) << t.asked;
  }
  EXPECT_TRUE(Logged("[MSC] CH = 0x0   AWB CCT Manual 3000, tag 3 \n"));
  a = Cmd(CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET, 20);
  EXPECT_EQ(a.Status(), 0);
  EXPECT_EQ(a.U32(12), 2500u);
  EXPECT_EQ(a.U32(16), 6500u);

  a = Cmd(CISP_CMD_CH_AWB_UPDATE_RESUME, 12);
  EXPECT_EQ(a.Status(), 0);
  EXPECT_EQ(awb->Core(0)->GetScheme(), kAWBSchemeAuto);
  EXPECT_EQ(ac->Descriptor(0)->awbSuspended, 0);
}

// Without a lock the manual values are kept but the core stays automatic.
TEST_F(AWBCommand, ManualGainsWithoutALockWaitForIt) {
  CoreFrame(2800);
  EXPECT_EQ(Cmd(CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, 28, {4096, 4096, 16384, 0}).Status(), 0);
  CoreFrame(2800);
  EXPECT_NE(Gains()[2], 16384u);
  Cmd(CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12);
  // The lock freezes the current gains; the manual ones come with the next set.
  EXPECT_EQ(Cmd(CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, 28, {4096, 4096, 16384, 0}).Status(), 0);
  CoreFrame(2800);
  EXPECT_EQ(Gains()[2], 16384u);
}

// Modes and the getters that read them back.
TEST_F(AWBCommand, ModesReadBack) {
  CAWBAFEVodo* core = awb->Core(0);
  EXPECT_EQ(Cmd(CISP_CMD_NORROW_CH_AWB_SCHEME_SET, 16, {kAWBSchemeNeutralTarget}).Status(), 0);
  EXPECT_EQ(core->GetScheme(), kAWBSchemeNeutralTarget);
  Answer a = Cmd(CISP_CMD_NORROW_CH_AWB_SCHEME_GET, 16, {0xAAAAAA00});
  EXPECT_EQ(a.Status(), 0);
  EXPECT_EQ(a.U32(12), 0xAAAAAA03u);  // one byte written
  // A scheme the core does not know is refused there and the last kept.
  EXPECT_EQ(Cmd(CISP_CMD_NORROW_CH_AWB_SCHEME_SET, 16, {9}).Status(), 0);
  EXPECT_EQ(core->GetScheme(), kAWBSchemeNeutralTarget);

  struct Space {
    uint32_t asked;
    eAWBColorspace held;
  } const spaces[] = {{2, kAWBColorspaceRec2020}, {7, kAWBColorspaceSRGB}, {1, kAWBColorspaceP3}};
  for (Space const& sp : spaces) {
    EXPECT_EQ(Cmd(CISP_CMD_NORROW_CH_AWB_RGB_COLORSPACE_SET, 16, {sp.asked}).Status(), 0) << sp.asked;
    EXPECT_EQ(core->GetRgbColorspace(), sp.held) << sp.asked;
    a = Cmd(CISP_CMD_NORROW_CH_AWB_RGB_COLORSPACE_GET, 16);
    EXPECT_EQ(a.U32(12) & 0xFF, u32(sp.held)) << sp.asked;
  }

  EXPECT_EQ(Cmd(CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 28, {1, 5000, 4096, 6000}).Status(), 0);
  EXPECT_TRUE(Logged("[MSC] CH = 0x0   AWB 2nd Gain Manual enabled \n"));
  a = Cmd(CISP_CMD_CH_AWB_2ND_GAIN_GET, 24);
  EXPECT_EQ(a.Status(), 0);
  EXPECT_EQ((std::vector<uint32_t>{a.U32(12), a.U32(16), a.U32(20)}), (std::vector<uint32_t>{5000, 4096, 6000}));

  EXPECT_EQ(Cmd(CISP_CMD_NORROW_CH_AWB_SUSPEND_UPON_AE_STABLE_SET, 16, {1}).Status(), 0);
  a = Cmd(CISP_CMD_NORROW_CH_AWB_SUSPEND_UPON_AE_STABLE_GET, 16);
  EXPECT_EQ(a.U32(12) & 0xFF, 1u);

  // The matrix the core holds, as s32 values.
  a = Cmd(CISP_CMD_NORROW_CH_AWB_CCM_GET, 48);
  EXPECT_EQ(a.Status(), 0);
  int m[9];
  core->GetCCM(m);
  for (u32 i = 0; i < 9; ++i) EXPECT_EQ(int32_t(a.U32(12 + 4 * i)), m[i]) << i;
}

// Start and stop go to the controller's switch; settings on a stopped
// channel are kept for its next start.
TEST_F(AWBCommand, StartStopAndAStoppedChannel) {
  EXPECT_EQ(Cmd(CISP_CMD_CH_AWB_START, 12).Status(), 0);
  EXPECT_EQ(msc->ChannelRecord(0)->awbRunning, 1);
  EXPECT_EQ(Cmd(CISP_CMD_CH_AWB_STOP, 12).Status(), 0);
  EXPECT_EQ(msc->ChannelRecord(0)->awbRunning, 0);
  EXPECT_EQ(Cmd(CISP_CMD_NORROW_CH_AWB_SCHEME_SET, 16, {kAWBSchemeGreyWorld}).Status(), 0);
  EXPECT_EQ(awb->Core(0)->GetScheme(), kAWBSchemeGreyWorld);
}

// Bracketing: a count of 0 does nothing (extra status 2), more than the
// record's eight values is refused, a count within it reaches the filter.
TEST_F(AWBCommand, BracketingCounts) {
  Answer a = Cmd(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 20, {0});
  EXPECT_EQ(a.Status(), 0);
  a = Cmd(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 52, {9});
  EXPECT_EQ(a.Status(), 1);
  EXPECT_TRUE(Logged("AWB bracketing of 9 frames refused"));
  // Three values need 28 bytes: a shorter command is refused.
  EXPECT_EQ(Cmd(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 24, {3, 1, 2}).Status(), 1);
  EXPECT_EQ(Cmd(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 28, {3, 1, 2, 3}).Status(), 0);
}

// Host counts and lengths are checked against the command before the
// filter is handed the table; a channel without a filter is answered by
// the support test; a short getter is refused.
TEST_F(AWBCommand, BadCountsLengthsAndChannels) {
  struct Case {
    char const* what;
    uint32_t id, length;
    std::vector<uint32_t> words;
    uint16_t status;
  } const cases[] = {
      {"projection points beyond the buffer", CISP_CMD_NORROW_CH_AWB_PROJECTION_POINT_SET, 24, {1000}, 1},
      {"projection points the core cannot hold", CISP_CMD_NORROW_CH_AWB_PROJECTION_POINT_SET, 16 + 31 * 4, {31}, 1},
      {"x-to-temperature rows beyond the buffer", CISP_CMD_NORROW_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, 24, {9}, 1},
      {"histogram weights beyond the buffer", CISP_CMD_NORROW_CH_AWB_HISTOGRAM_WEIGHT_SET, 64, {3}, 1},
      {"skin table shorter than the core's", CISP_CMD_NORROW_CH_AWB_SKIN_TO_WHITE_LUT_SET, 64, {1}, 1},
      {"post-tint entries beyond the buffer", CISP_CMD_NORROW_CH_AWB_POST_TINT_PARAM_SET, 24, {0x40000000}, 1},
      {"scheme get without its byte", CISP_CMD_NORROW_CH_AWB_SCHEME_GET, 12, {}, 1},
      {"an unknown id of the group", CISP_CMD_CH_AWB_1ST_GAIN_MANUAL, 24, {}, 1},
  };
  for (Case const& c : cases) {
    Answer a = Cmd(c.id, c.length, c.words);
    EXPECT_EQ(a.Status(), c.status) << c.what;
  }
  // A channel that is not set up: the channel's machine refuses.
  EXPECT_EQ(Cmd(CISP_CMD_NORROW_CH_AWB_SCHEME_SET, 16, {1}, 3).Status(), 1);
  // A channel without a white-balance filter: answered 0, nothing called.
  msc->ChannelRecord(0)->awb = nullptr;
  Answer a = Cmd(CISP_CMD_CH_AWB_CCT_GET, 16, {0x5A5A5A5A});
  EXPECT_EQ(a.Status(), 0);
  EXPECT_EQ(a.U32(12), 0x5A5A5A5Au);
  EXPECT_TRUE(Logged("Cmd 772 is not valid for channel 0"));
}

// Tables within the buffer reach the core and the channel configuration
// the other channels match their colour to.
TEST_F(AWBCommand, TablesReachTheCoreAndTheChannelConfiguration) {
  std::vector<uint32_t> w = {3};
  // Three rows of {x, y, CCT}, x and y in 8.8 bins, x falling.
  uint16_t const rows[9] = {9 * 256, 10 * 256, 2800, 7 * 256, 8 * 256, 4000, 5 * 256, 6 * 256, 6500};
  std::vector<uint32_t> packed(5, 0);
  std::memcpy(packed.data(), rows, sizeof rows);
  w.insert(w.end(), packed.begin(), packed.end());
  EXPECT_EQ(Cmd(CISP_CMD_NORROW_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, 36, w).Status(), 0);
  SensorConfigAWBParams const& cfg = awb->ChannelState(0)->sensorConfig;
  EXPECT_EQ(cfg.color.x2cct[1].cct, 4000);
  EXPECT_EQ(cfg.color.x2cct[2].x, 5 * 256);
  EXPECT_EQ(awb->Core(0)->GetCCTFromColorRatio(7.0f), 4000u);

  EXPECT_EQ(Cmd(CISP_CMD_NORROW_CH_AWB_CCM_LUX_CLIP_SET, 16, {321}).Status(), 0);
  EXPECT_EQ(cfg.color.luxClip, 321);
}

}  // namespace
