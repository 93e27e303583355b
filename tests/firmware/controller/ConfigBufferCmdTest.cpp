// The camera controller's configuration select, set files and its buffer,
// frame-history and capture commands, driven through its channel command
// entry on a powered firmware (no sensors, no shared host window: every host
// address a command names is outside the window and must be refused).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/CDualStreamController.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/IC/CICQueryRecords.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "fwtest/capture.h"
#include "fwtest/controller.h"
#include "lumo/lumoHeap.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"

using namespace fwtest;

namespace {

bool Has(std::string const& text, std::string const& what) { return text.find(what) != std::string::npos; }

struct Result {
  u32 rc;
  u32 extra;
};

// One channel command straight into the controller's entry.
Result Send(CDSControllerBase* msc, Cmd& c, u32 length) {
  u32 reply = length, extra = 0;
  u32 rc = msc->ChannelCommand(reinterpret_cast<uCIspCmd*>(c.data), length, &reply, &extra, false);
  return {rc, extra};
}

Result Send(CDSControllerBase* msc, u32 id, u32 channel, std::vector<u32> const& words, u32 length = 64) {
  Cmd c(id, length < 64 ? 64 : length);
  c.SetU32(8, channel);
  for (size_t i = 0; i < words.size(); ++i) c.SetU32(12 + 4 * (u32)i, words[i]);
  return Send(msc, c, length);
}

TEST(ConfigBufferCmd, RecycleModeFollowsTheHostUnlessRecyclingIsOn) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    sDSCChannelInfo* r = msc->ChannelRecord(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->recycleEmptyOnly, 1);  // as initialised
    struct Case {
      u8 recycling;
      u32 mode;
      u8 expected;
    } cases[] = {{0, 0, 0}, {0, 7, 1}, {1, 0, 1}, {0, 0, 0}, {1, 1, 0}};
    for (Case const& c : cases) {
      r->recyclingOn = c.recycling;
      EXPECT_EQ(Send(msc, CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 1, {c.mode}).rc, 0u);
      EXPECT_EQ(r->recycleEmptyOnly, c.expected) << int(c.recycling) << " " << c.mode;
    }
    r->recyclingOn = 0;
  }));
}

TEST(ConfigBufferCmd, PoolReturnWorksOnThePoolNumberModulo31AndStaysInsideThePoolTable) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    msc->VerboseSet(true);
    EXPECT_EQ(Send(msc, CISP_CMD_CH_BUFFER_POOL_RETURN, 2, {34}).rc, 0u);
    // 30 and 61 give slots 29 and 30, past the 29-entry pool table: no pool.
    EXPECT_EQ(Send(msc, CISP_CMD_CH_BUFFER_POOL_RETURN, 0, {30}).rc, 0u);
    EXPECT_EQ(Send(msc, CISP_CMD_CH_BUFFER_POOL_RETURN, 0, {61}).rc, 0u);
    EXPECT_EQ(Send(msc, CISP_CMD_CH_BUFFER_POOL_RETURN, 0, {}, 14).rc, 0xFFFFFFFFu);  // no pool number
  }));
  EXPECT_TRUE(Has(LogText(), "[MSC] CH = 0x2   Return pool 3\n"));
  EXPECT_TRUE(Has(LogText(), "[MSC] CH = 0x0   Return pool 30\n"));
}

TEST(ConfigBufferCmd, CapturePrepareOnAChannelNotStartedDoesNothing) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    sDSCChannelInfo* r = msc->ChannelRecord(0);
    Result a = Send(msc, CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 0, {1});
    EXPECT_EQ(a.rc, 0u);
    EXPECT_EQ(a.extra, 1u);
    EXPECT_EQ(r->capturePrepared, 0);
    // Started but asked for something other than 1: also nothing.
    r->startedFlag = 1;
    a = Send(msc, CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 0, {2});
    EXPECT_EQ(a.extra, 1u);
    EXPECT_EQ(r->capturePrepared, 0);
    // Started and 1: prepared; the AE filter of this image cannot converge,
    // and the failure is reported.
    a = Send(msc, CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 0, {1});
    EXPECT_EQ(a.extra, 0u);
    EXPECT_EQ(r->capturePrepared, 1);
    EXPECT_NE(a.rc, 0u);
    r->startedFlag = 0;
  }));
}

TEST(ConfigBufferCmd, FrameHistoryCaptureClearsThePendingRequestAndRefusesOverlongLists) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    sDSCChannelInfo* r = msc->ChannelRecord(0);
    EXPECT_EQ(r->aeBracketingMode, -1);
    r->aeBracketingMode = 7;
    // retain 1, two frames, mode 0; no frame history in this image: failed.
    Result a = Send(msc, CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, {1u | 2u << 16, 0, 0, 0, 0});
    EXPECT_NE(a.rc, 0u);
    EXPECT_EQ(r->aeBracketingMode, -1);
    // Nine entries, and two entries in a command too short to hold them.
    r->aeBracketingMode = 9;
    EXPECT_EQ(Send(msc, CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, {1u | 9u << 16}).rc, 0xFFFFFFFFu);
    EXPECT_EQ(Send(msc, CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, {1u | 2u << 16}, 32).rc, 0xFFFFFFFFu);
    EXPECT_EQ(r->aeBracketingMode, 9);  // a refused request leaves it pending
  }));
  EXPECT_TRUE(Has(LogText(), "capture request of 9 entries refused"));
}

// With the back end built, the frame history enqueues frames only for a
// ratio below 2.
TEST(ConfigBufferCmd, MinFrameSkippingRatioSwitchesTheFrameHistorysEnqueuing) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    CImageFlow* flow = msc->ImageFlow();
    ASSERT_NE(flow, nullptr);
    if (flow->FramevaultGet() == nullptr) flow->CreateProcessBackEnd();
    CFramevault* fv = flow->FramevaultGet();
    ASSERT_NE(fv, nullptr);
    EXPECT_EQ(Send(msc, CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, {2}).rc, 0u);
    EXPECT_EQ(fv->Descr(0)->enqueueEnabled, 0);
    EXPECT_EQ(Send(msc, CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, {1}).rc, 0u);
    EXPECT_EQ(fv->Descr(0)->enqueueEnabled, 1);
    EXPECT_EQ(Send(msc, CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, {2}).rc, 0u);
    EXPECT_EQ(fv->Descr(0)->enqueueEnabled, 0);
    // The capture request reaches the frame history and clears the pending id.
    msc->ChannelRecord(0)->aeBracketingMode = 4;
    Send(msc, CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, {1u | 1u << 16, 0, 0, 0, 0});
    EXPECT_EQ(msc->ChannelRecord(0)->aeBracketingMode, -1);
  }));
}

TEST(ConfigBufferCmd, MinFrameSkippingRatioIsKeptAndAnsweredDone) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    EXPECT_EQ(Send(msc, CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 3, {2}).rc, 0u);
    EXPECT_EQ(msc->ChannelRecord(3)->minimumFrameSkippingRatio, 2u);
  }));
}

// Raw reprocessing and replay name host buffers; outside the shared window
// (here: the board's RAM) each is refused before it is linked, and the replay
// without its two buffers is refused as a whole.
TEST(ConfigBufferCmd, HostBuffersOutsideTheWindowAreRefusedBeforeLinking) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    // An address of the board's RAM (the firmware's own memory): a heap
    // pointer cut to 32 bits could land anywhere, the shared window included.
    u32 a = 0x00100000u;
    Cmd c(CISP_CMD_CH_RAW_FRAME_PROCESS, 112);
    c.SetU32(8, 0);
    c.SetU32(12, a);  // raw
    c.SetU32(16, 1024);
    c.SetU32(32, a + 1024);  // metadata
    c.SetU32(36, 256);
    c.SetU32(48, 1);  // output
    c.SetU32(52, a + 2048);
    c.SetU32(56, 1024);
    EXPECT_EQ(Send(msc, c, 112).rc, 0u);

    Cmd rp(CISP_CMD_CH_REPLAY, 576);
    rp.SetU32(8, 0);
    rp.SetU32(536, a);
    rp.SetU32(540, 1024);
    rp.SetU32(556, a + 1024);
    rp.SetU32(560, 256);
    EXPECT_EQ(Send(msc, rp, 576).rc, 0xFFFFFFFFu);
    EXPECT_EQ(msc->ChannelRecord(0)->inputMode, 2u);
    EXPECT_EQ(Send(msc, rp, 300).rc, 0xFFFFFFFFu);  // shorter than the replay command
  }));
  for (char const* what : {"raw input", "metadata", "output", "replay raw", "replay metadata"})
    EXPECT_TRUE(Has(LogText(), std::string("[MSC] CH = 0x0 ") + what + " 0x")) << what;
  EXPECT_TRUE(Has(LogText(), "[1024 bytes] refused: "));
  EXPECT_TRUE(Has(LogText(), "reprocess pipe refused the frame"));  // no pipe: the channel is not set up
  EXPECT_TRUE(Has(LogText(), "replay without its raw and metadata buffers"));
}

TEST(ConfigBufferCmd, SetFileLoadOfAnAddressOutsideTheWindowIsRefused) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    // The board's RAM, the firmware's own memory.
    EXPECT_EQ(Send(msc, CISP_CMD_CH_SET_FILE_LOAD, 0, {0x00100000u, 64}).rc, 0xFFFFFFFFu);
  }));
}

// A set file in firmware memory: header, then {u32 length, command}.
std::vector<u8> SetFile(std::vector<std::vector<u32>> const& commands) {
  std::vector<u8> f(20, 0);
  u32 header[5] = {0x1234, 0x56, 0, 0, (u32)commands.size()};
  std::memcpy(f.data(), header, 20);
  for (auto const& words : commands) {
    u32 n = (u32)words.size() * 4;
    f.insert(f.end(), (u8*)&n, (u8*)&n + 4);
    f.insert(f.end(), (u8 const*)words.data(), (u8 const*)words.data() + n);
  }
  return f;
}
constexpr u32 Id(u32 id) { return id; }  // the second word: id at offset 4, status 0 at 6

TEST(ConfigBufferCmd, ASetFileRunsItsCommandsOnTheChannelAndStopsAtTheFirstFailure) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    sDSCChannelInfo* r1 = msc->ChannelRecord(1);
    // Both recycle-mode commands name channel 3; the set file is channel 1's.
    std::vector<u8> good = SetFile({{0, Id(CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET), 3, 0},
                                    {0, Id(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO), 3, 5}});
    void* copy = _lumoMalloc(good.size());
    std::memcpy(copy, good.data(), good.size());
    EXPECT_EQ(msc->SetFileLoad(r1, copy, good.size()), 0);
    EXPECT_EQ(r1->recycleEmptyOnly, 0);
    EXPECT_EQ(r1->minimumFrameSkippingRatio, 5u);
    EXPECT_EQ(msc->ChannelRecord(3)->recycleEmptyOnly, 1);  // untouched
    for (unsigned long c = 0; c < msc->ChannelCount(); ++c) {
      EXPECT_EQ(msc->ChannelRecord(c)->setFileIdentifiers[0][1], 0x1234u);
      EXPECT_EQ(msc->ChannelRecord(c)->setFileIdentifiers[1][1], 0x56u);
    }
    // The set file is read only: the host's copy keeps its channel words.
    EXPECT_EQ(std::memcmp(copy, good.data(), good.size()), 0);
    _lumoFree(copy);

    // The first command applies, the second (an id no layer serves) fails,
    // the third never runs.
    r1->minimumFrameSkippingRatio = 0;
    std::vector<u8> bad = SetFile({{0, Id(CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET), 1, 1},
                                   {0, Id(CISP_CMD_CH_I2C_READ), 1, 0},
                                   {0, Id(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO), 1, 5}});
    copy = _lumoMalloc(bad.size());
    std::memcpy(copy, bad.data(), bad.size());
    EXPECT_EQ(msc->SetFileLoad(r1, copy, bad.size()), -1);
    EXPECT_EQ(r1->recycleEmptyOnly, 1);
    EXPECT_EQ(r1->minimumFrameSkippingRatio, 0u);
    // A record running past the file's end is refused before it runs.
    EXPECT_EQ(msc->SetFileLoad(r1, copy, 20 + 4 + 8), -1);
    EXPECT_EQ(msc->SetFileLoad(r1, copy, 12), -1);
    _lumoFree(copy);

    // A firmware-wide command in a set file is refused, not run as one of
    // the channel's.
    std::vector<u8> global = SetFile({{0, Id(CISP_CMD_START), 1, 0}});
    copy = _lumoMalloc(global.size());
    std::memcpy(copy, global.data(), global.size());
    EXPECT_EQ(msc->SetFileLoad(r1, copy, global.size()), -1);
    _lumoFree(copy);
    // Nor a set file naming a set file (itself, here): refused, not recursed.
    std::vector<u8> nested = SetFile({{0, Id(CISP_CMD_CH_SET_FILE_LOAD), 1, 0, 0}});
    copy = _lumoMalloc(nested.size());
    std::memcpy(copy, nested.data(), nested.size());
    CIspCmdWrite32(copy, 20 + 4 + 12, (u32)(uintptr_t)copy);
    CIspCmdWrite32(copy, 20 + 4 + 16, (u32)nested.size());
    EXPECT_EQ(msc->SetFileLoad(r1, copy, nested.size()), -1);
    _lumoFree(copy);
  }));
  EXPECT_TRUE(Has(LogText(), "Cmd 0x10b failed"));
}

TEST(ConfigBufferCmd, SelectingAConfigurationWithoutASensorGivesVGAAndStartsTheWindowsOver) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    sDSCChannelInfo* r = msc->ChannelRecord(2);
    EXPECT_EQ(r->currentConfiguration, 0xFFFFu);
    r->outputEnableFlags[3] = 1;
    msc->ChannelConfigSelect(2, 5, false, 0);
    EXPECT_EQ(r->currentConfiguration, 5u);
    EXPECT_EQ(r->sensorCrop.width, 640u);
    EXPECT_EQ(r->sensorCrop.height, 480u);
    EXPECT_EQ(r->rawSize[0], 640);
    EXPECT_EQ(r->rawSize[1], 480);
    EXPECT_EQ(r->aeFrameLengthWord, 0xFFFFu);
    EXPECT_EQ(r->processingWindow.width, 640u);
    EXPECT_EQ(r->windowRectangles[0].width, 640u);
    EXPECT_EQ(r->windowRectangles[1].height, 480u);
    EXPECT_EQ(r->outputEnableFlags[3], 0);
    EXPECT_EQ(r->faceDetectionRegion.width, 1000u);
    EXPECT_EQ(r->faceDetectionMapSizes[0], 448);
    EXPECT_EQ(r->faceDetectionMapSizes[1], 336);
    EXPECT_EQ(r->processingSize[0], 640);
    EXPECT_EQ(r->processingWindowLimit[1], 480);
    EXPECT_EQ(r->selectRunning, 0);
    // A restore in context 0 brings the saved windows back.
    r->savedWindows[0] = {1, 2, 3, 4};
    msc->ChannelConfigSelect(2, 5, true, 0);
    EXPECT_EQ(r->windowRectangles[0].width, 3u);
    // Preview on scaler 1 when only output 1 is on.
    r->outputEnableFlags[3] = 0;
    r->outputEnableFlags[4] = 1;
    msc->DeterminePreviewScaler(r, 2);
    EXPECT_EQ(r->previewOnScaler1, 1);
    EXPECT_EQ(r->previewWindow, &r->windowRectangles[1]);
    r->outputEnableFlags[3] = 1;
    msc->DeterminePreviewScaler(r, 2);
    EXPECT_EQ(r->previewOnScaler1, 0);
    EXPECT_EQ(r->previewWindow, &r->windowRectangles[0]);
  }));
}

TEST(ConfigBufferCmd, AbsoluteColourCalibrationBiasesFromTheOverride) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    msc->VerboseSet(true);
    sDSCChannelInfo* r = msc->ChannelRecord(0);
    sCICHwInfo hw{};
    u16 b[4] = {};
    // Neither the module nor the host gives a calibration: no biases.
    EXPECT_FALSE(msc->GetAbsColorCalBias(r, &hw, &b[0], &b[1], &b[2], &b[3]));
    // The host's override, no ideal: all 1.0.
    r->colourCalibration.overrideEnable = 1;
    r->colourCalibration.overrideGains[0] = 0x0800;
    r->colourCalibration.overrideGains[1] = 0x1000;
    r->colourCalibration.overrideGains[2] = 0x2000;
    r->colourCalibration.overrideGains[3] = 0x1000;
    EXPECT_TRUE(msc->GetAbsColorCalBias(r, &hw, &b[0], &b[1], &b[2], &b[3]));
    EXPECT_EQ(b[0], 16384);
    EXPECT_EQ(b[2], 16384);
    // With the ideal: value / ideal in 1/16384; a zero value defaults to 1.0.
    r->colourCalibration.idealPresent = 1;
    for (u16& v : r->colourCalibration.ideal) v = 0x1000;
    r->colourCalibration.overrideGains[1] = 0;
    EXPECT_TRUE(msc->GetAbsColorCalBias(r, &hw, &b[0], &b[1], &b[2], &b[3]));
    EXPECT_EQ(b[0], 8192);
    EXPECT_EQ(b[1], 16384);
    EXPECT_EQ(b[2], 32768);
    EXPECT_EQ(b[3], 16384);
  }));
  EXPECT_TRUE(Has(LogText(), "WARNING: lowCCTbgBias defaulted to 1.0\n"));
  EXPECT_FALSE(Has(LogText(), "WARNING: lowCCTrgBias defaulted to 1.0\n"));
  EXPECT_TRUE(Has(LogText(), "WARNING: Overriding absolute color cal from NVM\n"));
  EXPECT_TRUE(Has(LogText(), "biases:    2000  4000  8000  4000\n"));
}

}  // namespace

// Raw reprocessing switched on or off starts the lens-position and motion
// histories over (the live stream's samples do not belong to the frames
// processed again), whatever the switch itself answers.
TEST(ConfigBufferCmd, RawReprocessingOnAndOffStartTheLensAndMotionHistoriesOver) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerBase* msc = isp->PerChannelController();
    CLensService* lens = CLensService::instance;
    CMotionService* motion = CMotionService::instance;
    ASSERT_NE(lens, nullptr);
    ASSERT_NE(motion, nullptr);
    for (u32 id : {(u32)CISP_CMD_CH_RAW_FRAME_PROCESS_START, (u32)CISP_CMD_CH_RAW_FRAME_PROCESS_STOP}) {
      sMotionDataMeta m;
      std::memset(&m, 0, sizeof m);
      m.layout = kMotionKindComplete;
      ASSERT_EQ(motion->AddMotionData(&m), 0);
      _sLenPositionXY xy = LenPositionXY(1000, 0.5f, 0.25f);
      ASSERT_EQ(lens->AddLenXYPos(0, &xy), 0u);
      u64 index = 0;
      ASSERT_TRUE(motion->GetLatestIndex(&index));
      Send(msc, id, 0, {});
      EXPECT_FALSE(motion->GetLatestIndex(&index)) << std::hex << id;
      _sLenPositionXY back{};
      EXPECT_NE(lens->GetLenXYByIndex(0, 0, &back), 0u) << std::hex << id;
    }
  }));
}
