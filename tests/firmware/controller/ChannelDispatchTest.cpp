// The camera controller "MSC" on its own terms: the records initialisation
// leaves, its Info, the channel word expansion fed by the controller's sync
// state, and the base channel command layer (support checks, no-op ids,
// installed handlers, unknown ids, extra status) seen through the host
// channel and by direct calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CIspChannelExpand.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "controller/target/CDualStreamControllerStrings.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/capture.h"
#include "fwtest/controller.h"
#include "lumo/CObject.h"

using namespace fwtest;

namespace {

// The controller's protected state, reached through member pointers.
struct Peek : CDSControllerBase {
  static constexpr auto syncFlag = &Peek::masterSlaveSyncFlag;
  static constexpr auto groupOf = &Peek::syncGroupOfEachChannel;
  static constexpr auto groupMasks = &Peek::syncGroupMasks;
  static constexpr auto previewRate = &Peek::previewFrameRate;
  static constexpr auto flag7 = &Peek::statisticsFlag7;
  static constexpr auto slots = &Peek::poolSlots;
};

bool Has(std::string const& text, std::string const& what) { return text.find(what) != std::string::npos; }

// One channel command through the host channel; the answer's status.
uint16_t Channel(Cmd& c, uint32_t id, uint32_t word, uint32_t param = 0) {
  std::memset(c.data, 0, c.size);
  c.data[4] = (uint8_t)id;
  c.data[5] = (uint8_t)(id >> 8);
  c.SetU32(8, word);
  c.SetU32(12, param);
  std::vector<ChannelAnswer> a = Exchange(c, 64, 64);
  EXPECT_EQ(a.size(), 1u) << std::hex << id;
  return c.Status();
}

void Global(uint32_t id, uint32_t word8) {
  Cmd c(id);
  c.SetU32(8, word8);
  Exchange(c, 64, 64);
}

u32 Direct(CDSControllerBase* msc, uint32_t id, uint32_t word, uint32_t length, u32* extra) {
  alignas(8) uint8_t b[64] = {};
  b[4] = (uint8_t)id;
  b[5] = (uint8_t)(id >> 8);
  std::memcpy(b + 8, &word, 4);
  u32 reply = length;
  return msc->ChannelCommand(reinterpret_cast<uCIspCmd*>(b), length, &reply, extra, false);
}

}  // namespace

TEST(CameraController, InitialisationLeavesEveryRecordAtItsStartingValues) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    ASSERT_NE(msc, nullptr);
    EXPECT_EQ(msc->*Peek::slots, 29u);
    EXPECT_EQ(msc->*Peek::previewRate, 0xFFFF);  // the default, all ones
    EXPECT_EQ(msc->*Peek::flag7, 1);
    EXPECT_NE(CObject::GetByName("MSCServices"), nullptr);
    EXPECT_NE(CObject::GetByName("BPDummy"), nullptr);
    EXPECT_NE(CObject::GetByName("DefaultSensorTuning"), nullptr);
    for (unsigned long c = 0; c < msc->ChannelCount(); ++c) {
      sDSCChannelInfo const* r = msc->ChannelRecord(c);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->channel, c);
      EXPECT_EQ(r->recycleEmptyOnly, 1);
      EXPECT_EQ(r->recyclingOn, 0);
      ASSERT_NE(r->pools, nullptr);
      for (unsigned long k = 0; k < 29; ++k) EXPECT_EQ(r->pools[k], nullptr);
      EXPECT_EQ(r->currentConfiguration, 0xFFFFu);
      EXPECT_EQ(r->previousConfiguration, 0xFFFFu);
      EXPECT_EQ(r->aeMaximumGain, 4096u);
      EXPECT_EQ(r->gainCap, 4096u);
      EXPECT_EQ(r->faceDetectionMask, 1u);
      EXPECT_EQ(r->faceDetectionParameters[0], 10u);
      EXPECT_EQ(r->faceDetectionParameters[1], 10u);
      EXPECT_EQ(r->previewWindow, &r->windowRectangles[0]);
      EXPECT_EQ(r->rawFormat, 3u);
      EXPECT_EQ(r->rawPackType, 1u);
      EXPECT_EQ(r->auxiliaryPyramid.levels, 4);
      EXPECT_EQ(r->processingSize[0], 4224);  // the configurator's largest sensor
      EXPECT_EQ(r->processingWindowLimit[1], 3176);
      EXPECT_EQ(r->autoExposure, nullptr);
    }
    EXPECT_EQ(msc->ChannelRecord(msc->ChannelCount()), nullptr);

    // A channel reset's starting values come back; the pool table stays.
    sDSCChannelInfo* r = msc->ChannelRecord(1);
    CBufferPoolDynamic** pools = r->pools;
    r->currentConfiguration = 3;
    r->startedFlag = 1;
    r->rawSource = 2;
    r->recyclingOn = 1;
    msc->ChannelCommonInit(1);
    EXPECT_EQ(r->currentConfiguration, 0xFFFFu);
    EXPECT_EQ(r->startedFlag, 0);
    EXPECT_EQ(r->rawSource, 0u);
    EXPECT_EQ(r->recyclingOn, 1);
    EXPECT_EQ(r->pools, pools);
  }));
}

TEST(CameraController, InfoPrintsItsHeaderAndOneLinePerChannel) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    msc->ChannelRecord(2)->currentConfiguration = 5;
    Printed().clear();
    msc->Info(CapturePrint);
    std::string const& p = Printed();
    size_t channels = p.find("  Channels = 4\n");
    size_t pools = p.find("  hPoolMan = ");
    size_t cached = p.find("  sharedCached = ");
    ASSERT_NE(channels, std::string::npos) << p;
    ASSERT_NE(pools, std::string::npos) << p;
    ASSERT_NE(cached, std::string::npos) << p;
    EXPECT_LT(channels, pools);
    EXPECT_LT(pools, cached);
    EXPECT_TRUE(Has(p, "[ISPPoolMan]\n")) << p;
    size_t n = 0;
    for (size_t at = p.find("   configNum="); at != std::string::npos; at = p.find("   configNum=", at + 1)) ++n;
    EXPECT_EQ(n, 4u);
    EXPECT_TRUE(Has(p, "   configNum=5,rawFormat=3,rawPackType=1\n")) << p;
    EXPECT_TRUE(Has(p, "   configNum=65535,rawFormat=3,rawPackType=1\n")) << p;
  }));
}

TEST(CameraController, PrintWritesOnlyWhileVerbose) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    msc->VerboseSet(false);
    EXPECT_EQ(msc->Print("quiet line %d\n", 1), 0);
    msc->VerboseSet(true);
    EXPECT_GT(msc->Print("loud line %d\n", 2), 0);
    msc->VerboseSet(false);
  }));
  EXPECT_FALSE(Has(LogText(), "quiet line 1"));
  EXPECT_TRUE(Has(LogText(), "loud line 2"));
}

// The expansion reads the controller's sync groups and each record's
// white-balance filter and focus actuator.
TEST(CameraController, ChannelWordsExpandOverTheControllersSyncGroups) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    for (unsigned long c = 0; c < 4; ++c) {
      msc->ChannelRecord(c)->afCapable = 1;
      msc->ChannelRecord(c)->awb = reinterpret_cast<CAWBNorrow*>(0x10);  // only compared with null
    }
    msc->ChannelRecord(3)->awb = nullptr;
    (msc->*Peek::groupOf)[1] = 1;
    (msc->*Peek::groupOf)[0] = 0;
    (msc->*Peek::groupMasks)[0] = 0x5;
    (msc->*Peek::groupMasks)[1] = 0xA;
    uint32_t const multi = 0x80000000u;
    struct Case {
      bool sync;
      uint32_t id, word;
      std::vector<uint64_t> expect;
    } cases[] = {
        {false, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, multi | 2, {2}},
        {false, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 2, {2}},
        {true, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, multi | 0, {0, 2}},             // group 0 = channels 0, 2
        {true, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, multi | 1, {1, 3}},             // group 1 = channels 1, 3
        {true, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, multi | (0x2u << 16) | 0, {0, 1}},  // explicit mask
        {true, CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_SET, multi | 1, {1}},         // channel 3 has no AWB
        {true, CISP_CMD_CH_AE_START, multi | 1, {1}},                           // not a group command
        {true, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 1, {1}},
    };
    for (Case const& c : cases) {
      msc->*Peek::syncFlag = c.sync ? 1 : 0;
      alignas(8) uint8_t b[16] = {};
      b[4] = (uint8_t)c.id;
      b[5] = (uint8_t)(c.id >> 8);
      std::memcpy(b + 8, &c.word, 4);
      uint64_t ch[CISP_EXPAND_TARGET_MAX] = {};
      uint32_t n = msc->MultiChannelCommandCheck(b, sizeof b, ch);
      EXPECT_EQ(std::vector<uint64_t>(ch, ch + n), c.expect) << std::hex << c.id << " word " << c.word;
    }
    // Nobody supports it: none, logged whatever the debug level.
    for (unsigned long c = 0; c < 4; ++c) msc->ChannelRecord(c)->afCapable = 0;
    msc->DbgLevelSet(0);
    msc->*Peek::syncFlag = 1;
    alignas(8) uint8_t b[16] = {};
    uint32_t id = CISP_CMD_CH_AF_EARLYOUT_SET, word = multi | 0;
    b[4] = (uint8_t)id;
    b[5] = (uint8_t)(id >> 8);
    std::memcpy(b + 8, &word, 4);
    uint64_t ch[CISP_EXPAND_TARGET_MAX];
    EXPECT_EQ(msc->MultiChannelCommandCheck(b, sizeof b, ch), 0u);
    msc->DbgLevelSet(20);
    msc->*Peek::syncFlag = 0;
    for (unsigned long c = 0; c < 4; ++c) msc->ChannelRecord(c)->awb = nullptr;
  }));
  EXPECT_TRUE(Has(LogText(), "MultiChannelCommandCheck chTot=0! id = 0x403"));
}

// What the host sees of the base layer's answers.
TEST(CameraController, BaseLayerAnswersThroughTheHostChannel) {
  FlowCalls().clear();
  UseRecordingFlow(0x0f);
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    Global(CISP_CMD_START, 0x11);
    CDSControllerBase* msc = isp->PerChannelController();
    msc->ChannelRecord(0)->awb = nullptr;
    msc->ChannelRecord(0)->afCapable = 0;
    Cmd c(0);
    struct Case {
      uint32_t id;
      uint16_t status;
    } cases[] = {
        {0x01ff, CISP_CMD_STATUS_FAILED},                      // no handler knows it
        {CISP_CMD_CH_BPC_START, CISP_CMD_STATUS_DONE},         // accepted, nothing done
        {CISP_CMD_CH_SPD_ENABLE, CISP_CMD_STATUS_DONE},        // accepted, nothing done
        {CISP_CMD_CH_AWB_START, CISP_CMD_STATUS_DONE},         // no white-balance filter
        {CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_SET, CISP_CMD_STATUS_DONE},
        {CISP_CMD_CH_AF_START, CISP_CMD_STATUS_DONE},          // no focus actuator
        {CISP_CMD_CH_AWB_WINDOW_PARAM_GET, CISP_CMD_STATUS_FAILED},  // 0x302 needs no filter: unknown
    };
    for (Case const& k : cases) {
      EXPECT_EQ(Channel(c, k.id, 0, 0x5a5a5a5a), k.status) << std::hex << k.id;
      // Nothing but the status is written.
      EXPECT_EQ(c.U32(8), 0u) << std::hex << k.id;
      EXPECT_EQ(c.U32(12), 0x5a5a5a5au) << std::hex << k.id;
      EXPECT_EQ(c.U32(16), 0u) << std::hex << k.id;
    }
  }));
  std::string const& log = LogText();
  EXPECT_TRUE(Has(log, "[MSC] CMD = 0x1ff: UNKNOWN COMMAND\n"));
  EXPECT_TRUE(Has(log, "[MSC] CMD = 0x302: UNKNOWN COMMAND\n"));
  EXPECT_TRUE(Has(log, "Cmd 768 is not valid for channel 0\n"));    // 0x300
  EXPECT_TRUE(Has(log, "Cmd 33539 is not valid for channel 0\n"));  // 0x8303
  EXPECT_TRUE(Has(log, "Cmd 1024 is not valid for channel 0\n"));   // 0x400
  EXPECT_FALSE(Has(log, "CMD = 0x802: UNKNOWN"));
}

namespace {
void* gOwner;
uint32_t gLength;
uint32_t Installed(void* owner, uCIspCmd* cmd, uint32_t length, uint32_t* answerLength, uint32_t* extraStatus) {
  gOwner = owner;
  gLength = length;
  *answerLength = 4;  // tries to shorten the reply
  *extraStatus = 2;
  CIspCmdWrite32(cmd, 16, 0xabcd);
  return 0;
}
}  // namespace

// Direct calls: the extra status starts at 0, bad buffers and channels are
// refused, a handler installed for a channel id runs with the camera
// controller as its owner, and a firmware-wide id never reaches the top
// controller's handler from here.
TEST(CameraController, BaseLayerDirectCalls) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    u32 extra = 7;
    EXPECT_EQ(Direct(msc, CISP_CMD_CH_BPC_START, 1, 16, &extra), 0u);
    EXPECT_EQ(extra, 0u);
    extra = 7;
    EXPECT_EQ(Direct(msc, 0x01ff, 1, 16, &extra), 0xFFFFFFFFu);
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(Direct(msc, CISP_CMD_CH_BPC_START, 9, 16, &extra), 0xFFFFFFFFu);  // no channel 9
    EXPECT_EQ(Direct(msc, CISP_CMD_CH_BPC_START, 0, 10, &extra), 0xFFFFFFFFu);  // no channel word
    // CISP_CMD_START has the top controller's handler installed.
    ASSERT_NE(CIspCmdHandlerGet(CISP_CMD_START), nullptr);
    EXPECT_EQ(Direct(msc, CISP_CMD_START, 0, 16, &extra), 0xFFFFFFFFu);
    EXPECT_EQ(isp->SetupMask(), 0u);
    EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_POWERED);

    ASSERT_EQ(CIspCmdHandlerSet(CISP_CMD_CH_AWB_WINDOW_PARAM_GET, Installed), 0);
    alignas(8) uint8_t b[32] = {};
    uint32_t id = CISP_CMD_CH_AWB_WINDOW_PARAM_GET, word = 2;
    b[4] = (uint8_t)id;
    b[5] = (uint8_t)(id >> 8);
    std::memcpy(b + 8, &word, 4);
    u32 reply = 32;
    EXPECT_EQ(msc->ChannelCommand(reinterpret_cast<uCIspCmd*>(b), 32, &reply, &extra, false), 0u);
    CIspCmdHandlerSet(CISP_CMD_CH_AWB_WINDOW_PARAM_GET, nullptr);
    EXPECT_EQ(gOwner, (void*)msc);
    EXPECT_EQ(gLength, 32u);
    EXPECT_EQ(reply, 32u);  // the reply length stays as the top controller holds it
    EXPECT_EQ(extra, 2u);
    EXPECT_EQ(CIspCmdRead32(b, 16), 0xabcdu);
  }));
  EXPECT_TRUE(Has(LogText(), "[MSC] CMD = 0000: UNKNOWN COMMAND\n"));
}

// The handler tables of the command groups: every id is a channel command
// of the command table, in one table only, not one of the ignored ids, and
// every handler gets at least the channel word.
TEST(CameraController, HandlerTablesHoldEachChannelIdOnce) {
  u32 groups = 0;
  CDSControllerBase::sChannelCmdGroup const* g = CDSControllerBase::ChannelCmdGroupsGet(&groups);
  ASSERT_GT(groups, 0u);
  std::vector<uint32_t> seen;
  for (u32 i = 0; i < groups; ++i) {
    for (u32 k = 0; k < *g[i].count; ++k) {
      CDSControllerBase::sChannelCmd const& e = g[i].entries[k];
      SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << e.id);
      EXPECT_NE(e.handler, nullptr);
      EXPECT_GE(e.length, CISP_CMD_HDR_CH_SIZE);
      sCIspCmdEntry const* entry = CIspCmdEntryGet(e.id);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->route, CISP_CMD_ROUTE_CHANNEL);
      EXPECT_EQ(entry->flags & CISP_CMD_FLAG_NOOP, 0u);
      for (uint32_t s : seen) EXPECT_NE(s, e.id);
      seen.push_back(e.id);
      EXPECT_EQ(CDSControllerBase::ChannelCmdFind(e.id), &e);
    }
  }
  EXPECT_EQ(CDSControllerBase::ChannelCmdFind(0x01ff), nullptr);
}

namespace {
uint32_t NotNow(void*, uCIspCmd*, uint32_t, uint32_t*, uint32_t*) { return 1; }
uint32_t Fails(void*, uCIspCmd*, uint32_t, uint32_t*, uint32_t*) { return 0x80000000u; }
}  // namespace

// A handler's result as the host's status: 0 done, 1 not valid now (2),
// anything else failed (1).
TEST(CameraController, HandlerResultsBecomeTheHostStatus) {
  FlowCalls().clear();
  UseRecordingFlow(0x0f);
  ASSERT_TRUE(RunController([](CDualStreamController*) {
    Global(CISP_CMD_START, 0x11);
    Cmd c(0);
    ASSERT_EQ(CIspCmdHandlerSet(CISP_CMD_CH_AWB_WINDOW_PARAM_GET, NotNow), 0);
    EXPECT_EQ(Channel(c, CISP_CMD_CH_AWB_WINDOW_PARAM_GET, 0), CISP_CMD_STATUS_INVALID_NOW);
    ASSERT_EQ(CIspCmdHandlerSet(CISP_CMD_CH_AWB_WINDOW_PARAM_GET, Fails), 0);
    EXPECT_EQ(Channel(c, CISP_CMD_CH_AWB_WINDOW_PARAM_GET, 0), CISP_CMD_STATUS_FAILED);
    ASSERT_EQ(CIspCmdHandlerSet(CISP_CMD_CH_AWB_WINDOW_PARAM_GET, Installed), 0);
    EXPECT_EQ(Channel(c, CISP_CMD_CH_AWB_WINDOW_PARAM_GET, 0), CISP_CMD_STATUS_DONE);
    CIspCmdHandlerSet(CISP_CMD_CH_AWB_WINDOW_PARAM_GET, nullptr);
  }));
}

// The gates of handlers that need a configuration or a started channel.
TEST(CameraController, HandlerGatesSetTheExtraStatus) {
  sDSCChannelInfo r = {};
  u32 extra = 0;
  r.currentConfiguration = 0xFFFF;
  EXPECT_FALSE(CDSControllerBase::ChannelCmdHasConfiguration(&r, &extra));
  EXPECT_EQ(extra, 2u);
  extra = 0;
  r.currentConfiguration = 0;  // configuration 0 is a configuration
  EXPECT_TRUE(CDSControllerBase::ChannelCmdHasConfiguration(&r, &extra));
  EXPECT_EQ(extra, 0u);
  EXPECT_FALSE(CDSControllerBase::ChannelCmdIsStarted(&r, &extra));
  EXPECT_EQ(extra, 1u);
  extra = 0;
  r.startedFlag = 1;
  EXPECT_TRUE(CDSControllerBase::ChannelCmdIsStarted(&r, &extra));
  EXPECT_EQ(extra, 0u);
  EXPECT_STREQ(CDSControllerBase::FailSuffix(0xFFFFFFFFu), "--- FAILED!!!");
  EXPECT_STREQ(CDSControllerBase::FailSuffix(0), "");
}
