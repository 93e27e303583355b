// The host's local tone-mapping commands (group 0x20) through the host
// driver model reach the channel's LTM filter.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "HostCommandFixture.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/LTM/CLTMVodo.h"
#include "fwtest/flows.h"

namespace {

// Channel 0 has a sensor and its LTM filter.
class LTMFlow : public fwtest::WorkingFlow {
 public:
  LTMFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n)
      : WorkingFlow(name, parent, priority, pools, n, 0x1) {
    chDescr[0].hLTM = new CLTMVodo("TESTLTM", this, 60);
  }
};

class LTMCommands : public HostCommand {
 protected:
  void SetUp() override {
    saved = CDSControllerVuno::imageFlowCreate;
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<LTMFlow>;
    HostCommand::SetUp();
    if (HasFatalFailure()) return;
    StartCameras();
    ltm = static_cast<CLTMVodo*>(CObject::GetByName("TESTLTM"));
    ASSERT_NE(ltm, nullptr);
  }
  void TearDown() override {
    HostCommand::TearDown();
    CDSControllerVuno::imageFlowCreate = saved;
  }
  uint16_t Ch(uint32_t id, uint32_t length, std::vector<uint32_t> words = {}) {
    words.insert(words.begin(), 0u);
    std::optional<Answer> a = Command(id, length, words);
    EXPECT_TRUE(a) << std::hex << id;
    return a ? a->Status() : 0xFFFF;
  }
  u32 Mode() const { return ltm->Driver()->Core()->GridState()->mode; }
  CDSControllerVuno::tImageFlowCreate saved = nullptr;
  CLTMVodo* ltm = nullptr;
};

// Start runs the filter and turns its RGB tone curve on; stop the reverse.
// (Their status also carries processing control's part of the switch.)
TEST_F(LTMCommands, StartAndStopTheFilter) {
  Ch(CISP_CMD_CH_LTM_START, 12);
  EXPECT_TRUE(ltm->IsStarted());
  EXPECT_EQ(ltm->RGBToneCurveEnabled(), 1);
  EXPECT_EQ(ltm->Driver()->rgbToneCurveGeneration, 1);
  Ch(CISP_CMD_CH_LTM_STOP, 12);
  EXPECT_FALSE(ltm->IsStarted());
  EXPECT_EQ(ltm->RGBToneCurveEnabled(), 0);
}

// Modes 0-4 reach the core; a mode above 4 sets nothing and still answers 0
// (the core keeps 255); a command too short for its mode fails.
TEST_F(LTMCommands, ModeSetKeepsTheCoreModeForModesAbove4) {
  // Set up as the channel's set-up does, while the board is idle.
  ASSERT_EQ(ltm->Driver()->InitParamsSet(1920, 1080, kLTMModeNone), 0);
  struct {
    uint32_t length, mode;
    uint16_t status;
    u32 coreMode;
  } const cases[] = {
      {16, 7, 0, kLTMModeNone},
      {16, 0x10004, 0, 4},  // only the u16 at +12 counts
      {16, 255, 0, 4},
      {16, 2, 0, 2},
      {12, 3, CISP_CMD_STATUS_FAILED, 2},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(Ch(CISP_CMD_CH_LTM_MODE_SET, c.length, {c.mode}), c.status);
    EXPECT_EQ(Mode(), c.coreMode);
  }
}

// The HLG curve is the driver's property 520; the RGB tone curve command is
// not supported and answers 0 after its error line.
TEST_F(LTMCommands, HlgCurveAndTheUnsupportedRgbToneCurve) {
  Ch(CISP_CMD_CH_LTM_START, 12);
  u32 v = 9;
  EXPECT_EQ(Ch(CISP_CMD_CH_LTM_HLG_GAMMA_CURVE_ENABLE, 16, {1}), 0);
  EXPECT_EQ(ltm->Driver()->PropertyRead(CLTMDrv::kPropHlg, &v), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(Ch(CISP_CMD_CH_LTM_HLG_GAMMA_CURVE_ENABLE, 16, {0}), 0);
  EXPECT_EQ(ltm->Driver()->PropertyRead(CLTMDrv::kPropHlg, &v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(Ch(CISP_CMD_CH_LTM_RGB_TONE_CURVE_ENABLE, 12), 0);
  EXPECT_NE(TerminalText().find("LTM RGB Tone Curve is not supported!"), std::string::npos);
}

}  // namespace
