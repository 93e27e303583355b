// The host's exposure commands through the host driver model, down to a
// real exposure filter and its core: locks,
// compensation, limits, manual exposure, commands in the wrong state and
// bad values, each with its answer.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include <board/sim.h>

#include "HostCommandFixture.h"
#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "filters/AE/CAENorrow.h"
#include "filters/IC/CICBase.h"

namespace {

// The filter with its automatic-suspension mask settable from the host side
// (a slave channel starting up).
class TestAE : public CAENorrow {
 public:
  using CAENorrow::CAENorrow;
  void AutoSuspendMaskSet(u8 mask) { autoSuspendMask = mask; }
  // The property numbers that reached the filter, last first.
  int PropertyWrite(unsigned long ch, unsigned int property, unsigned int value, int timeout) override {
    lastProperty = property;
    return CAENorrow::PropertyWrite(ch, property, value, timeout);
  }
  u32 lastProperty = 0;
};
TestAE* gAE = nullptr;

// Channel set-up succeeds on channel 0; channels 0 and 1 share one exposure
// filter (use case 4) and channel 0 has an image capture answering all.
class ExposureFlow : public NotifyingFlow {
 public:
  using NotifyingFlow::NotifyingFlow;
  int SetupAE() override {
    if (gAE == nullptr) gAE = new TestAE("AE00", this, 60, 4);
    chDescr[0].hAE = chDescr[1].hAE = gAE;
    chDescr[0].hIC = static_cast<CICBase*>(capture);
    return 0;
  }
};

CImageFlowVuno* CreateFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                           unsigned long n) {
  gAE = nullptr;
  return new ExposureFlow(name, parent, priority, pools, n);
}

CAEAFE* Core() { return gAE->Record(0)->core; }

class ExposureCommands : public HostCommand {
 protected:
  void SetUp() override {
    CDSControllerVuno::imageFlowCreate = CreateFlow;
    HostCommand::SetUp();
    if (HasFatalFailure()) return;
    std::optional<Answer> print = Command(CISP_CMD_PRINT_ENABLE, 12, {1});
    ASSERT_TRUE(print);
    StartCameras();
    if (HasFatalFailure()) return;
    msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
    ASSERT_NE(msc, nullptr);
    ASSERT_NE(gAE, nullptr);
    record = msc->ChannelRecord(0);
  }
  // A channel-0 command of `length` bytes with the words from byte 12.
  Answer Ch(u32 id, u32 length, std::vector<u32> words = {}) {
    words.insert(words.begin(), 0u);
    std::optional<Answer> a = Command(id, length, words);
    EXPECT_TRUE(a) << std::hex << id;
    return a ? *a : Answer{};
  }
  CDSControllerBase* msc = nullptr;
  sDSCChannelInfo* record = nullptr;
};

TEST_F(ExposureCommands, SettersAndGettersAnswerThroughTheFilter) {
  struct Case {
    u32 set, get, value;
  } const cases[] = {
      {CISP_CMD_CH_AE_TARGET_SET, CISP_CMD_CH_AE_TARGET_GET, 180},
      {CISP_CMD_CH_AE_CLIP_SET, CISP_CMD_CH_AE_CLIP_GET, 3},
      {CISP_CMD_CH_AE_GAIN_CAP_SET, CISP_CMD_CH_AE_GAIN_CAP_GET, 0x800},
      {CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_GET, 40000},
      {CISP_CMD_CH_AE_GAIN_CAP_MIN_SET, CISP_CMD_CH_AE_GAIN_CAP_MIN_GET, 300},
      {CISP_CMD_CH_AE_STABILITY_SET, CISP_CMD_CH_AE_STABILITY_GET, 9},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(Ch(c.set, 16, {c.value}).Status(), 0) << std::hex << c.set;
    Answer a = Ch(c.get, 16, {0});
    EXPECT_EQ(a.Status(), 0) << std::hex << c.get;
    EXPECT_EQ(a.U32(12), c.value) << std::hex << c.get;
  }
  EXPECT_EQ(record->gainCap, 0x800u);
  // Compensation: the bias back as set.
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 20, {384, 0}).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_BIAS_EXPOSURE_GET, 16, {0}).U32(12) & 0xFFFF, 384u);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_EVMINUS_MINMAX_SET, 16, {2083 | 7692u << 16}).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_EVMINUS_MINMAX_GET, 16, {0}).U32(12), 2083 | 7692u << 16);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_2WAYSPEED_SET, 16, {40 | 90 << 8}).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_2WAYSPEED_GET, 16, {0}).U32(12) & 0xFFFF, 40u | 90u << 8);
  // The pseudo-luma weights are normalised to 4096.
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_AE_PSEUDO_Y_WEIGHT_SET, 20, {1 | 1u << 16, 2}).Status(), 0);
  EXPECT_EQ(Core()->pseudoYWeights[0], 1024);
  EXPECT_EQ(Core()->pseudoYWeights[1], 1024);
  EXPECT_EQ(Core()->pseudoYWeights[2], 2048);
}

TEST_F(ExposureCommands, LockAndUnlock) {
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12).Status(), 0);
  EXPECT_EQ(record->aeSuspended, 1);
  EXPECT_EQ(gAE->Record(0)->locked, 1);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_UPDATE_RESUME, 12).Status(), 0);
  EXPECT_EQ(record->aeSuspended, 0);
  EXPECT_EQ(gAE->Record(0)->locked, 0);
  EXPECT_EQ(gAE->SeqContext(0)->restoreRequested, 1);
  // While a slave channel starts up (automatic suspension) the host's lock
  // is declined without suspending.
  gAE->AutoSuspendMaskSet(2);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12).Status(), 0);
  EXPECT_EQ(record->aeSuspended, 0);
  EXPECT_TRUE(Has("WRN:AE suspend not supported during startup of slave channel (autoSuspendMask = 0x2)"));
}

TEST_F(ExposureCommands, ManualExposureNeedsTheAutomaticExposureSuspended) {
  // exposure, AG | ISP << 16, DG, tag, frame rate
  std::vector<u32> const manual = {10000, 0x200 | 0x100u << 16, 0x180, 7, 0};
  // Manual exposure is taken only while the channel's sequence machine is
  // idle, i.e. once the filter's channel has started (the image flow does
  // not start it here): the start event it would post.
  gAE->SequenceEventPost(0, CAENorrow::AEEvStart);
  ASSERT_EQ(gAE->SequenceStateGet(0), CAENorrow::AESeqIdle);
  record->aeRunning = 1;
  record->aeSuspended = 0;
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32, manual).Status(), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(gAE->Record(0)->manual.word0, 0);
  ASSERT_EQ(Ch(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32, manual).Status(), 0);
  sCAEManualRequest const& m = gAE->Record(0)->manual;
  EXPECT_EQ(m.word0, 1u);
  EXPECT_EQ(m.timeUs, 10000u);
  EXPECT_EQ(m.analogGain, 0x200);
  EXPECT_EQ(m.digitalGain, 0x100);  // the ISP gain, third in the proxy's order
  EXPECT_EQ(m.thirdGain, 0x180);
  EXPECT_EQ(m.frameRate, 0u);
  EXPECT_EQ(m.resultWord, 7u);
  EXPECT_TRUE(Has("Manual AE  [EXP 10000, GAIN 0x300 (AG: 0x200, ISP: 0x100 DG: 0x180), FRAMERATE 0.000000 fps, tag 7]"));
}

TEST_F(ExposureCommands, WrongStateAndBadValues) {
  // No configuration selected: frame-rate commands answer done and do nothing.
  record->currentConfiguration = 0xFFFF;
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, {30 * 256}).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_FRAME_RATE_MIN_GET, 16, {0}).Status(), 0);
  u32 const height = Core()->virtFrmHeight;
  // The channel is not started: no operation mode.
  record->startedFlag = 0;
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_MODE_SET, 16, {1}).Status(), 0);
  EXPECT_EQ(gAE->Record(0)->operationMode, 0u);
  EXPECT_EQ(Core()->virtFrmHeight, height);
  record->startedFlag = 1;
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_MODE_SET, 16, {1}).Status(), 0);
  EXPECT_EQ(gAE->Record(0)->operationMode, 1u);
  // A metering mode above 3 is not passed on; 3 is.
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_AE_METERING_MODE_SET, 16, {4}).Status(), 0);
  EXPECT_EQ(Core()->meteringMode, 0u);
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_AE_METERING_MODE_SET, 16, {3}).Status(), 0);
  EXPECT_EQ(Core()->meteringMode, 3u);
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_AE_METERING_MODE_GET, 16, {0}).U32(12) & 0xFF, 3u);
  // Exposure tables: type 9 and above, more entries than the command holds.
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 20, {9, 0}).Status(), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 32, {1, 3}).Status(), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 32, {1, 1 | 1u << 16, 20000000, 0, 0x100}).Status(), 0);  // a host table (flag 1)
  Answer t = Ch(CISP_CMD_CH_AE_INTEGRATION_TABLE_GET, 212, {1});
  EXPECT_EQ(t.Status(), 0);
  EXPECT_EQ(t.U32(16) & 0xFFFF, 1u);
  EXPECT_EQ(t.U32(20), 20000000u);
  EXPECT_EQ(t.U32(28), 0x100u);
  // Sphere mode 3 is refused, the bracketing mode is kept all the same.
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_BRACKETING_MODE_SET, 20, {5, 3}).Status(), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(record->aeBracketingMode, 5);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_BRACKETING_MODE_SET, 20, {0xFFFF, 4}).Status(), 0);
  EXPECT_EQ(record->aeBracketingMode, -1);
  EXPECT_EQ(record->sphereMode, 4u);
}

TEST_F(ExposureCommands, HostFlickerReachesTheFilter) {
  // AE status 1, one entry of 50.2 Hz.
  u32 const f = (u32)(50.2 * 65536);
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_SET, 44, {1 | 1u << 16, f, 0, 0, 0, 0, 0, 0}).Status(), 0);
  EXPECT_EQ(gAE->SeqContext(0)->forcedFlickerFrequency, 50u * 65536);
  // The current frequency only: a hint, nothing forced.
  gAE->SeqContext(0)->forcedFlickerFrequency = 0;
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_UPDATE_CURRENT_SET, 16, {60 * 65536}).Status(), 0);
  EXPECT_EQ(gAE->SeqContext(0)->forcedFlickerFrequency, 0u);
  EXPECT_EQ(gAE->SeqContext(0)->hostFlickerHint, 60u * 65536);
}

TEST_F(ExposureCommands, ParametersFlashCountsAndManualSettingsReachTheirTargets) {
  // The parameter report: the core's words, the flicker frequency the filter
  // uses in place of the core's.
  gAE->SeqContext(0)->flickerFrequency = 50u * 65536;
  Answer p = Ch(CISP_CMD_CH_AE_PARAM_GET, 36);
  ASSERT_EQ(p.Status(), 0);
  sAEControlParam c{};
  gAE->Record(0)->core->GetControlParam(&c);
  EXPECT_EQ(p.U32(12), c.brightnessConvSpeed);
  EXPECT_EQ(p.U32(16), c.stableRangeGoOut);
  EXPECT_EQ(p.U32(20), c.outlierClipCnt);
  EXPECT_EQ(p.U32(24), c.maxEITOfOneFrameMs);
  EXPECT_EQ(p.U32(28), c.maxAGC);
  EXPECT_EQ(p.U32(32), 50u * 65536);
  // The pre-flash word becomes the filter's pre-flash frame counts.
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_PREFLASH_PARAM_SET, 16, {0x04030201}).Status(), 0);
  u32 const* counts = gAE->SeqContext(0)->preflashFrameCounts;
  EXPECT_EQ(counts[0], 1u);
  EXPECT_EQ(counts[3], 4u);
  // Analogue gain: image capture first, then the filter.
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_AGC_PARAM_SET, 16, {0x200}).Status(), 0);
  // The integration time is a streaming command: not valid now.
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16, {20000}).Status(), CISP_CMD_STATUS_INVALID_NOW);
}

}  // namespace

TEST_F(ExposureCommands, PropertiesThatAlsoReachTheExposureFilter) {
  // 0x10D goes to image capture and then to the exposure filter.
  EXPECT_EQ(Ch(CISP_CMD_CH_PROPERTY_WRITE, 20, {0x10D, 1}).Status(), 0);
  EXPECT_EQ(gAE->lastProperty, 0x10Du);
  // 0xA60 is the tone curve's, and widens the exposure filter's EV-minus
  // limits to 10000-20000, as the host reads them back.
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_EVMINUS_MINMAX_SET, 16, {2083 | 7692u << 16}).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_PROPERTY_WRITE, 20, {0xA60, 1}).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_AE_EVMINUS_MINMAX_GET, 16, {0}).U32(12), 10000 | 20000u << 16);
}
