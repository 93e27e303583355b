// What the auto-exposure filter is given at a configuration select and by
// the frame-rate limits: a recording AE filter in every channel of the image
// flow, the controller's operations called on a powered firmware.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/CDualStreamController.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "filters/AE/CAENorrow.h"
#include "fwtest/controller.h"
#include "fwtest/flows.h"

using namespace fwtest;

namespace {

std::vector<std::string> gAE;

void Note(char const* format, unsigned long a, unsigned long b = 0, unsigned long c = 0, unsigned long d = 0) {
  char text[128];
  snprintf(text, sizeof text, format, a, b, c, d);
  gAE.push_back(text);
}

class RecordingAE : public CAENorrow {
 public:
  RecordingAE(char const* name, CObject* parent) : CAENorrow(name, parent, 60, 4) {}
  int EITBoundariesSet(unsigned long ch, u32 context, sEITParams const* p, bool) override {
    char text[128];
    snprintf(text, sizeof text, "EIT ch%lu ctx%u min%u max%u gain%u", ch, context, p->virtFrmHeight, p->maxVirtFrmHeight,
             p->maxHighAGC);
    gAE.push_back(text);
    return 0;
  }
  int EITBoundariesUpdate(unsigned long ch, u32 context, bool) override {
    Note("EITUpdate ch%lu ctx%lu", ch, context);
    return 0;
  }
  int ExpGainTableSet(unsigned long, u32 type, u16 count, sCAEExpGainEntry const* e, u8, bool) override {
    if (count != 0) Note("Table type%lu count%lu first%lu/%lu", type, count, (unsigned long)e[0].exposure, e[0].gain);
    else ++emptyTables;
    return 0;
  }
  int ContextSwitchConfig(unsigned long ch, u32 mode, bool) override {
    Note("ContextSwitch ch%lu mode%lu", ch, mode);
    return 0;
  }
  int PropertyWrite(unsigned long ch, u32 property, u32 value, int) override {
    Note("Property ch%lu %#lx=%lu", ch, property, value);
    return 0;
  }
  int ControlParamGet(unsigned long, sAEControlParam* p) override {
    p->virtFrmWidth = 77;
    p->virtFrmHeight = 1000;
    p->maxVirtFrmHeight = 4000;
    return 0;
  }
  int VirtualFrameSizeSet(unsigned long ch, u32 control, u32 shortest, u32 longest, u32, bool) override {
    Note("VirtualFrame ch%lu control%lu %lu..%lu", ch, control, shortest, longest);
    return 0;
  }
  unsigned long emptyTables = 0;
};

RecordingAE* gRecording = nullptr;

class AEFlow : public CImageFlowVuno {
 public:
  AEFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n)
      : CImageFlowVuno(name, parent, priority, pools, n) {
    gRecording = new RecordingAE("RecAE", this);
    for (unsigned long c = 0; c < n; ++c) chDescr[c].hAE = gRecording;
  }
};

// A configuration of 1000-line frames at 30 frames per second (line rate
// L = 30 x 1000 in u24.8), limits 7.5 to 30 frames per second.
sCICConfigurationGet Configuration(double fps = 30) {
  sCICConfigurationGet info{};
  info.lineLength = 4000;
  info.frameLength = 1000;
  info.pixelClock = 120000000;
  info.nativeFrameRate = (u16)(fps * 256);
  info.minFrameRate = (u16)(7.5 * 256);
  info.width = 4000;
  info.height = 3000;
  return info;
}

class AEConfigure : public ::testing::Test {
 protected:
  void SetUp() override {
    gAE.clear();
    previous = CDSControllerVuno::imageFlowCreate;
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<AEFlow>;
  }
  void TearDown() override { CDSControllerVuno::imageFlowCreate = previous; }
  CDSControllerVuno::tImageFlowCreate previous = nullptr;
};

TEST_F(AEConfigure, BaseContextBoundsAreTAnd2TAndTheHostTableGoesToType4) {
  unsigned long empty = 0;
  ASSERT_TRUE(RunController([&](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    sDSCChannelInfo* r = msc->ChannelRecord(1);
    r->currentConfiguration = 2;
    r->aeExposureTablePresent = 1;
    r->aeExposureTableCount = 2;
    r->aeExposureTable[0] = {5000, 4096};
    r->aeExposureTable[1] = {10000, 8192};
    sCICConfigurationGet info = Configuration();
    EXPECT_EQ(msc->AEConfigure(r, 2, &info), 0);
    EXPECT_EQ(r->shortestFrameTime, 1000u);
    EXPECT_EQ(r->longestFrameTime, 2000u);
    EXPECT_EQ(r->contextSwitchMode, 0u);
    empty = gRecording->emptyTables;
  }));
  EXPECT_EQ(gAE, (std::vector<std::string>{
                     "EIT ch1 ctx0 min1000 max2000 gain4096",
                     "EITUpdate ch1 ctx0",
                     "Table type4 count2 first5000/4096",
                     "ContextSwitch ch1 mode0",
                     "ContextSwitch ch1 mode0",
                 }));
  EXPECT_EQ(empty, 14u);  // types 0-3 and 5-14 emptied
}

TEST_F(AEConfigure, ContextsGetTheirBoundsWhenTheConfigurationHasAFrameLengthWord) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    sDSCChannelInfo* r = msc->ChannelRecord(0);
    r->currentConfiguration = 0;
    r->aeFrameLengthWord = 3;
    sCICConfigurationGet info = Configuration(240);  // above 120 frames per second
    EXPECT_EQ(msc->AEConfigure(r, 0, &info), 0);
  }));
  // Contexts 1 and 4 keep the base pair; 2 and 3 come from the capture's
  // context configurations (none on this sensorless board: 0), with the
  // gain doubled.
  EXPECT_EQ(gAE, (std::vector<std::string>{
                     "EIT ch0 ctx0 min1000 max2000 gain4096",
                     "EITUpdate ch0 ctx0",
                     "Property ch0 0x108=14",
                     "EIT ch0 ctx1 min1000 max2000 gain4096",
                     "EIT ch0 ctx2 min0 max0 gain8192",
                     "EIT ch0 ctx3 min0 max0 gain8192",
                     "EIT ch0 ctx4 min1000 max2000 gain4096",
                     "ContextSwitch ch0 mode0",
                     "ContextSwitch ch0 mode0",
                 }));
}

TEST_F(AEConfigure, FrameRateLimitsSetTheVirtualFrameSizes) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    sDSCChannelInfo* r = msc->ChannelRecord(2);
    r->configurationInformation = Configuration();
    r->frameRate[0] = 30 * 256;
    r->shortestFrameTime = 1000;
    r->longestFrameTime = 2000;
    EXPECT_EQ(msc->AEMinMaxFrameRateSet(r, 30 * 256, true), 0);
    EXPECT_EQ(msc->AEMinMaxFrameRateSet(r, 15 * 256, false), 0);
    EXPECT_EQ(r->shortestFrameTime, 1000u);
    EXPECT_EQ(r->longestFrameTime, 2000u);
    // A rate beyond the configuration's range is clamped to it.
    EXPECT_EQ(msc->AEMinMaxFrameRateSet(r, 1 * 256, false), 0);
    EXPECT_EQ(r->longestFrameTime, 4000u);
    // Back from the AE's current frame times (1000 and 4000 lines).
    EXPECT_EQ(msc->AEMinMaxFrameRateGet(r, true), 30u * 256);
    EXPECT_EQ(msc->AEMinMaxFrameRateGet(r, false), 30u * 256 / 4);
  }));
  EXPECT_EQ(gAE, (std::vector<std::string>{
                     "VirtualFrame ch2 control77 1000..2000",
                     "VirtualFrame ch2 control77 1000..2000",
                     "VirtualFrame ch2 control77 1000..4000",
                 }));
}

}  // namespace
