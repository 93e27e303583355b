// Channel properties on the camera controller the top controller builds at
// power-on: record fields and flags written and read back, the ids each
// generation layer keeps, bad channels and bad data files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/controller/target/CDSControllerBase.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/EventLogger.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/FESTAT/CFEStatVuno.h"
#include "filters/GDE/CGDEProc.h"
#include "fwtest/controller.h"
#include "fwtest/flows.h"

using namespace fwtest;

namespace {

bool Has(std::string const& text, std::string const& what) { return text.find(what) != std::string::npos; }

CDSControllerVuno* Msc(CDualStreamController* isp) {
  // The cast is unchecked and relies on the per-channel controller being the Vuno one.
  return static_cast<CDSControllerVuno*>(isp->PerChannelController());
}

// The start value shows whether the read stored anything: 0xDEADBEEF comes back when the property
// answers nothing. The call must return 0 even then, so an unsupported read is not an error to the
// caller.
u32 Read(CDSControllerBase* c, unsigned long ch, u32 n, u32 start = 0xDEADBEEF) {
  u32 v = start;
  EXPECT_EQ(c->PropertyRead(ch, n, &v), 0) << std::hex << n;
  return v;
}

TEST(Property, RecordFieldsAndFlagsAreWrittenAndReadBack) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    // An ASSERT inside the lambda leaves only the lambda, not the enclosing test.
    ASSERT_NE(c, nullptr);
    sDSCChannelInfo* r = c->ChannelRecord(1);
    ASSERT_NE(r, nullptr);
    // Forced choices are kept for the next flow-type choice; the reads
    // answer what was chosen.
    EXPECT_EQ(c->PropertyWrite(1, 0x1, 5), 0);
    EXPECT_EQ(r->forcedFlowType, 5u);
    // Setting flowType to 3 while the forced value is 5 proves that the read answers the chosen
    // type, not the forced one.
    r->flowType = 3;
    EXPECT_EQ(Read(c, 1, 0x1), 3u);
    EXPECT_EQ(c->PropertyWrite(1, 0x4, 0xFFFFFFFF), 0);
    EXPECT_EQ(r->forcedStatisticsDecimation, 0xFFFFFFFFu);
    // Bit 0 of each entry lands at the entry's own position: 1 from the first and 1 << 1 from the
    // second make 3. Adding the entries unmasked would give 3 + 2 = 5.
    r->statisticsDecimationFlags[0] = 0x3;  // only bit 0 of each counts
    r->statisticsDecimationFlags[1] = 0x1;
    EXPECT_EQ(Read(c, 1, 0x4), 3u);
    // Only the low eight bits survive: 0x1FF is kept as 0xFF, and 0x100 in the next write leaves
    // 0.
    EXPECT_EQ(c->PropertyWrite(1, 0x1100, 0x1FF), 0);
    EXPECT_EQ(r->sbsRequest, 0xFF);
    EXPECT_EQ(c->PropertyWrite(1, 0x1101, 0x100), 0);
    EXPECT_EQ(r->compressionOverride, 0);
    c->PropertyWrite(1, 0x207, 9);
    // A written 9 is stored as 1, since the field is a flag and not a copy of the value.
    EXPECT_EQ(r->ltmToneCurveFlag, 1);
    // Controller-wide flags read back as 0 or 1 on every channel.
    for (u32 n : {0x7u, 0x8u, 0x9u, 0x710u, 0x700u}) {
      EXPECT_EQ(c->PropertyWrite(1, n, 42), 0);
      EXPECT_EQ(Read(c, 1, n), 1u) << std::hex << n;
      c->PropertyWrite(1, n, 0);
      EXPECT_EQ(Read(c, 1, n), 0u) << std::hex << n;
    }
    // Written on channel 0 and read on channel 2, which shows that the flag belongs to the
    // controller and not to a record.
    c->PropertyWrite(0, 0x9, 1);
    EXPECT_EQ(Read(c, 2, 0x9), 1u);
    EXPECT_EQ(r->highFrameRateAutoFocusFlag, 0);
    // Reads that answer nothing leave the result as it was.
    EXPECT_EQ(Read(c, 1, 0x5), 0xDEADBEEFu);
  }));
}

TEST(Property, AuxiliaryPyramidSetAndToggle) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    sDSCChannelInfo* r = c->ChannelRecord(0);
    c->PropertyWrite(0, 0x1419, 1);
    // Three fields are packed into one decimal number so that one comparison covers them: 411
    // means on 1, secondStep 1 and levels 4.
    EXPECT_EQ(r->auxiliaryPyramid.on + 10 * r->auxiliaryPyramid.secondStep + 100 * r->auxiliaryPyramid.levels, 411);
    c->PropertyWrite(0, 0x1421, 1);  // on already: the toggle turns it off
    // Turning the pyramid off clears the step and the levels too, not just the on flag.
    EXPECT_EQ(r->auxiliaryPyramid.on + r->auxiliaryPyramid.secondStep + r->auxiliaryPyramid.levels, 0);
    c->PropertyWrite(0, 0x1421, 1);
    EXPECT_EQ(r->auxiliaryPyramid.on, 1);
    c->PropertyWrite(0, 0x1421, 1);
    EXPECT_EQ(r->auxiliaryPyramid.on, 0);
    // Off, but with a step and levels stored, a state the toggle itself does not leave behind. The
    // toggle must then change only the on flag, giving 1 + 10 + 300 = 311 and not the 411 that
    // 0x1419 sets.
    r->auxiliaryPyramid = {0, 1, 3};
    c->PropertyWrite(0, 0x1421, 1);  // on again with the stored step and levels
    EXPECT_EQ(r->auxiliaryPyramid.on + 10 * r->auxiliaryPyramid.secondStep + 100 * r->auxiliaryPyramid.levels, 311);
    // Writing 0 to the toggle's number while the pyramid is on leaves it off with its levels
    // cleared.
    c->PropertyWrite(0, 0x1421, 0);
    EXPECT_EQ(r->auxiliaryPyramid.on + r->auxiliaryPyramid.levels, 0);
  }));
}

TEST(Property, UnownedNumbersAndBadChannels) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    // Switched on before the accesses whose messages are looked for in the log after the run.
    c->VerboseSet(true);
    // Read also checks for a return of 0, so a number without an owner shows only in the log and
    // in the untouched value. The write to 0x7777 behaves the same way.
    EXPECT_EQ(Read(c, 0, 0x2), 0xDEADBEEFu);
    EXPECT_EQ(c->PropertyWrite(0, 0x7777, 1), 0);
    // The two bus properties fail beyond the four buses; other numbers on a
    // channel without a record change nothing.
    EXPECT_EQ(c->PropertyWrite(5, 0x505, 400000), -1);
    EXPECT_EQ(c->PropertyWrite(4, 0x598, 1), -1);
    EXPECT_EQ(c->PropertyWrite(7, 0x1, 1), 0);
    EXPECT_EQ(Read(c, 7, 0x1), 0xDEADBEEFu);
    // A null result pointer is accepted and still returns 0.
    EXPECT_EQ(c->PropertyRead(0, 0x1, nullptr), 0);
  }));
  EXPECT_TRUE(Has(LogText(), "[MSC] CH = 0x0 Unsupported property [0x2]\n")) << LogText();
  EXPECT_TRUE(Has(LogText(), "[MSC] CH = 0x0 Unsupported property [0x7777]\n"));
  EXPECT_TRUE(Has(LogText(), "invalid I2C: [0, 3]"));
}

TEST(Property, ClockDitherOnlyInTheMiddleClockBand) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    CSystemConfigurator* s = c->Configurator();
    ASSERT_NE(s, nullptr);
    // Starting from mode 1 makes an ignored write visible: at 600 MHz the written 3 must leave 1
    // in place, and at 480 MHz it must take effect. Each clock is set before its write, because
    // the write is judged against the clock of that moment.
    s->FreqDitherModeSet(1);
    s->DefaultISPClkControlSet(2, 600);
    c->PropertyWrite(0, 0x10, 3);
    EXPECT_EQ(s->FreqDitherModeGet(), 1);
    s->DefaultISPClkControlSet(2, 480);
    c->PropertyWrite(0, 0x10, 3);
    EXPECT_EQ(s->FreqDitherModeGet(), 3);
    EXPECT_EQ(s->DefaultISPClkControlGet(), 2u);  // the clock control stays
    EXPECT_EQ(s->DefaultISPClkInMHzGet(), 480u);
    c->PropertyWrite(0, 0xE, 2);
    EXPECT_EQ(s->StatsMasterGet(), 2);
  }));
}

TEST(Property, GenerationLayersKeepTheirOwnIds) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    EXPECT_EQ(c->PropertyWrite(0, 0xC03, 0x12345), 0);
    // 0x12345 does not fit in 16 bits and is limited to 0xFFFF; plain truncation would have left
    // 0x2345.
    EXPECT_EQ(c->SensorBlackLevel(), 0xFFFF);
    EXPECT_EQ(Read(c, 0, 0xC03), 0xFFFFu);
    c->PropertyWrite(0, 0xC03, 64);
    EXPECT_EQ(Read(c, 0, 0xC03), 64u);
    c->PropertyWrite(2, 0x802, 1);
    EXPECT_EQ(c->ChannelRecord(2)->forcedFlowType3Byte, 1);
    c->PropertyWrite(2, 0x8FF, 1);  // the rest of the group changes no record field
    c->PropertyWrite(2, 0x802, 0);
    EXPECT_EQ(c->ChannelRecord(2)->forcedFlowType3Byte, 0);
    c->PropertyWrite(0, 0x6400, 3);
    // A written 3 gives 1, so the word is not a copy of the value.
    EXPECT_EQ(c->DebugWord(), 1u);
    c->PropertyWrite(0, 0x6401, 1);  // the stop request is not served
    EXPECT_EQ(c->DebugWord(), 1u);
    // Another number of the same group clears the word, so this group does not depend on 0x6400
    // alone.
    c->PropertyWrite(0, 0x64FF, 0);
    EXPECT_EQ(c->DebugWord(), 0u);
  }));
}

// Depth files reach the depth filter: a reference frame by its trailer,
// the calibration of the right size and the spot database the detector
// takes; refusals are the filter's (the command still answers its result).
TEST(Property, DepthDataFilesReachTheDepthFilter) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    auto* flow = static_cast<CImageFlowVuno*>(c->ImageFlow());
    ASSERT_NE(flow, nullptr);
    if (flow->GDEProcGet() == nullptr) flow->CreateProcessBackEnd();  // the back end is made with the first stream
    ASSERT_NE(flow->GDEProcGet(), nullptr);
    CGDEProc* gde = flow->GDEProcGet();
    sDSCChannelInfo* r = c->ChannelRecord(3);
    // The files are placed in the shared window because the command carries 32-bit addresses and
    // the loader refuses host files outside it. They start 0x10000 apart, more than the largest
    // file's 13128 bytes, so none overwrites another.
    u8* host = reinterpret_cast<u8*>(uintptr_t(BOARD_SHARED_BASE + 0x8000000));
    // Fills in channel, kind, address and size at offsets 8, 12, 16 and 20, then calls
    // ProcessDataFile directly. The host queue is not involved, and the handler's return value is
    // the result checked.
    auto send = [&](u32 kind, u8 const* at, u32 size) {
      Cmd cmd(CISP_CMD_CH_DATA_FILE_LOAD);
      cmd.SetU32(8, 3);
      cmd.SetU32(12, kind);
      cmd.SetU32(16, u32(uintptr_t(at)));
      cmd.SetU32(20, size);
      return c->ProcessDataFile(r, reinterpret_cast<uCIspCmd*>(cmd.data));
    };
    std::memset(host, 0, 4096);
    // The trailer is found from the end of the file: for 1024 bytes the index sits at 1004, the
    // set at 1008 and the temperature at 1012, with four zero bytes after it. A double at 1012 is
    // not 8-byte aligned, hence memcpy.
    u32 const trailer[2] = {2, 3};  // index 2 of set 3
    double const temperature = 41.5;
    std::memcpy(host + 1024 - 20, trailer, 8);
    std::memcpy(host + 1024 - 12, &temperature, 8);
    EXPECT_EQ(send(0x123, host, 1024), 0);
    // Reference takes the set first and the index second, the reverse of their order in the
    // trailer.
    ASSERT_NE(gde->Reference(3, 2), nullptr);
    EXPECT_EQ(gde->Reference(3, 2)->id, 0x123u);
    // 41.5 is exact in both float and double, so the narrowed value can be compared for equality.
    EXPECT_EQ(gde->Reference(3, 2)->temperature, 41.5f);
    u8* cal = host + 0x10000;
    std::memset(cal, 0, 13128);
    cal[0] = 5;
    EXPECT_EQ(send(0xFF, cal, 13128), 0);
    // The filter points into the host buffer instead of copying it, so the file must stay in place
    // while it is in use.
    EXPECT_EQ(reinterpret_cast<u8 const*>(gde->Calibration()), cal);
    EXPECT_EQ(send(0xFF, cal, 13000), 0);  // the wrong size: dropped by the filter
    // A refused file also drops the calibration loaded before it, although the command itself
    // still returns 0.
    EXPECT_EQ(gde->Calibration(), nullptr);
    u8* db = host + 0x20000;
    // The shift binds tighter than the OR, and 0x354 fits in ten bits, so the two values do not
    // overlap: the word is 0x33754.
    u32 const header[2] = {2, 0x354u | 0x0CDu << 10};
    std::memcpy(db, header, 8);
    db[8] = 0;
    // Nine bytes are the eight of the header and the single zero byte after it.
    EXPECT_EQ(send(19, db, 9), 0);
    EXPECT_EQ(gde->SpotDB(), db);
  }));
}

TEST(Property, DataFilesOfUnknownKindsOrOutsideTheSharedWindowAreRefused) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    sDSCChannelInfo* r = c->ChannelRecord(1);
    Cmd cmd(CISP_CMD_CH_DATA_FILE_LOAD);
    // Kinds 12 and 0x20 are refused as unknown, while kind 3 succeeds with no address or size at
    // all. In the wrapping case 0xFFFFFFF0 + 0x100 becomes 0xF0 in 32 bits, so the end falls below
    // the start and a check of the end alone in 32 bits would miss it.
    struct {
      u32 kind, address, size;
      int result;
    } cases[] = {
        {12, 0, 0, -1}, {0x20, 0, 0, -1}, {3, 0, 0, 0}, {6, 0x1000, 64, -1},  // not host memory
        {7, 0xFFFFFFF0, 0x100, -1},                                             // wraps the window
    };
    for (auto const& k : cases) {
      cmd.SetU32(8, 1);
      cmd.SetU32(12, k.kind);
      cmd.SetU32(16, k.address);
      cmd.SetU32(20, k.size);
      EXPECT_EQ(c->ProcessDataFile(r, reinterpret_cast<uCIspCmd*>(cmd.data)), k.result) << k.kind;
    }
    // The channel at offset 8 is still 1 from the loop. For kind 18 the address and size are
    // stored as given in that channel's enrollment template.
    cmd.SetU32(12, 18);
    cmd.SetU32(16, 0x1234000);
    cmd.SetU32(20, 512);
    EXPECT_EQ(c->ProcessDataFile(r, reinterpret_cast<uCIspCmd*>(cmd.data)), 0);
    EXPECT_EQ(c->EnrollmentTemplate(1).address, 0x1234000u);
    EXPECT_EQ(c->EnrollmentTemplate(1).size, 512u);
    EXPECT_EQ(c->PerformDiagnosis(r, 1, 0), -1);
    EXPECT_EQ(c->PerformDiagnosis(r, 2, 0), 0);
  }));
}

TEST(MultiCam, MemberFlagGroupsAndMasterReset) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    sDSCChannelInfo* r = c->ChannelRecord(0);
    // Preset so that joining can be seen to keep the group word, while leaving replaces it with
    // 0xFFFFFFFF.
    r->multiCameraGroupWord = 2;
    EXPECT_EQ(c->SetMultiCamBit(0, 0, true), 0);
    EXPECT_EQ(r->multiCameraMember, 1);
    EXPECT_EQ(r->multiCameraGroupWord, 2u);
    c->SetMultiCamBit(0, 0, false);
    EXPECT_EQ(r->multiCameraMember, 0);
    EXPECT_EQ(r->multiCameraGroupWord, 0xFFFFFFFFu);
    EXPECT_EQ(c->SetMultiCamBit(9, 0, true), -1);

    // Channel 1 joins group 2, whose mask 0x7 has three bits set, so three channels are in sync.
    // Channel 3 has no group and counts only itself.
    c->SyncGroupSet(1, 2);
    c->SyncGroupMaskSet(2, 0x7);
    EXPECT_EQ(c->GetNumberOfChannelsInSync(1), 3u);
    EXPECT_EQ(c->GetNumberOfChannelsInSync(3), 1u);  // in no group

    c->ChannelRecord(2)->frameSkipRatio = 4;
    c->MasterChannelReset(2);
    EXPECT_EQ(c->ChannelRecord(2)->frameSkipRatio, 0u);

    // Skipping follows the master's frame rate, only in master/slave sync.
    sDSCChannelInfo* master = c->ChannelRecord(0);
    sDSCChannelInfo* slave = c->ChannelRecord(1);
    master->frameRate[0] = 7936;
    // With skipping allowed beforehand, sync mode is the only difference between the next two
    // calls: the same frame rate gives 0 without it and 4 with it.
    slave->frameSkippingAllowed = 1;
    CSystemConfigurator::MasterChannelSet(0, 0);
    c->SlaveCameraFrameSkippingControl(master);
    EXPECT_EQ(slave->frameSkipRatio, 0u);
    c->SyncModeSet(true);
    c->SlaveCameraFrameSkippingControl(master);
    EXPECT_EQ(slave->frameSkipRatio, 4u);
    // A master rate of 0 must bring the ratio back to 0 rather than leave the earlier 4 standing.
    master->frameRate[0] = 0;
    c->SlaveCameraFrameSkippingControl(master);
    EXPECT_EQ(slave->frameSkipRatio, 0u);
  }));
  EXPECT_TRUE(Has(LogText(), "skipRatio=0 ch1"));
}

TEST(MultiCam, DataRatesAndTheLargestFrontEndSize) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    // Starting at 1 separates a rate written as 0 from one left alone. Mask 0x5 selects channels 0
    // and 2, which is also why the count passed is 2.
    u64 rates[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(c->MaxDataRateGet(0x5, 2, rates), 0);
    EXPECT_EQ(c->ActiveChannelMask(), 0x5u);
    EXPECT_EQ(c->SyncChannelCount(), 2u);
    EXPECT_EQ(rates[0], 0u);  // no sensor detected on the bare board
    EXPECT_EQ(rates[1], 1u);  // not in the mask: untouched
    EXPECT_EQ(rates[2], 0u);
    c->ChannelRecord(0)->processingWindowLimit[0] = 1920;
    c->ChannelRecord(0)->processingWindowLimit[1] = 1440;
    c->ChannelRecord(2)->processingWindowLimit[0] = 4032;
    c->ChannelRecord(2)->processingWindowLimit[1] = 1080;
    // Both channels that MaxDataRateGet made active need a group here; a single one outside
    // switches the result to the configurator's size.
    c->SyncGroupSet(0, 0);
    c->SyncGroupSet(2, 0);
    u32 w = 0, h = 0;
    c->GetMaxFESOutputSize(w, h);
    // Width and height are maximised separately: 4032 comes from channel 2 and 1440 from channel
    // 0, a size that neither channel has itself.
    EXPECT_EQ(w, 4032u);
    EXPECT_EQ(h, 1440u);
    // A channel outside every group: the configurator's largest size.
    c->SyncGroupSet(2, CDSControllerBase::kNoSyncGroup);
    c->GetMaxFESOutputSize(w, h);
    EXPECT_EQ(w, c->Configurator()->MaxFESOutputWidthGet());
    EXPECT_EQ(h, c->Configurator()->MaxFESOutputHeightGet());
  }));
  EXPECT_TRUE(Has(LogText(), "Possible error: maxDataRate[0]= 0 sensor not detected!"));
  EXPECT_TRUE(Has(LogText(), "GetMaxFESOutputSize():W=4032,H=1440,bHasNoneSyncCh=0,activeChMask=0x5,activeChCnt=2\n"));
}

// The record's outputs, rectangles and flags reach the zoom-limit
// computation; output 1 takes output 0's rectangle while cascaded.
TEST(MultiCam, ZoomLimitsOfAChannelRecordAndTheStatisticsMasterChoice) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    sDSCChannelInfo* r = c->ChannelRecord(0);
    r->outputTable[0].width = 1920;
    r->outputTable[0].height = 1080;
    r->outputTable[1].width = 1000;
    r->outputTable[1].height = 500;
    r->backEndScalerRectangles[0] = {0, 0, 4032, 3024};
    r->backEndScalerRectangles[1] = {0, 0, 2000, 1000};
    r->outputEnableFlags[3] = r->outputEnableFlags[4] = 1;
    r->forcedFlowType3Byte = 1;
    r->sensorModel = 0;
    sMaxZoomFactor z{};
    c->ComputeMaxZoomFactor(0, &z);
    // Factors are scaled by 1024, and the output width counts a tenth larger: 1920 becomes 2112,
    // and (4032 << 10) / 2112 is 1954 after rounding down.
    EXPECT_EQ(z.scaler0Horizontal, 1954);
    EXPECT_EQ(z.scaler1Horizontal, 1861);  // 2000 << 10 / 1100
    // Cascaded, output 1 is measured against the 4032-wide rectangle instead of its own 2000.
    r->secondaryScalerCascadeByte = 1;
    c->ComputeMaxZoomFactor(0, &z);
    EXPECT_EQ(z.scaler1Horizontal, 3753);  // 4032 << 10 / 1100
    // The overall figure follows scaler 1 here, not the lower 1954 of scaler 0.
    EXPECT_EQ(z.overall, 3753);
    r->outputEnableFlags[4] = 0;
    c->ComputeMaxZoomFactor(0, &z);
    // 1024 stands for a factor of 1.0, so an output that is switched off allows no zoom.
    EXPECT_EQ(z.scaler1, 1024);
    c->ComputeMaxZoomFactor(9, &z);  // no such channel: untouched
    EXPECT_EQ(z.scaler1, 1024);

    CSystemConfigurator* s = c->Configurator();
    s->StatsMasterModeSet(1);
    s->StatsMasterSet(0);
    // Mode 1 and master 0 are not enough by themselves. The answer turns true once sync mode is
    // on, and false again when the master becomes 1.
    EXPECT_FALSE(c->UseWideAsStats3AMaster(r));  // not in master/slave sync
    c->SyncModeSet(true);
    EXPECT_TRUE(c->UseWideAsStats3AMaster(r));
    s->StatsMasterSet(1);
    EXPECT_FALSE(c->UseWideAsStats3AMaster(r));
  }));
}

// With FES zoom the front end's limits are measured against the picture
// its scaler was given: the recorded front-end output size, else (the
// streaming path records none) the FES crop, else the scaler input undone
// by the pre-scale shift; never 0 for want of a recorded size.
TEST(MultiCam, FrontEndZoomLimitsWithoutARecordedFrontEndSize) {
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    sDSCChannelInfo* r = c->ChannelRecord(0);
    // Each row fills the lower-priority sources with sizes that would give another result, so a
    // wrong choice shows. The first row gives (1280 << 10) / 640 = 2048, where its crop would give
    // 2611. In the last, 3264 >> 1 is 1632, and (1632 << 10) / 640 = 2611; the height 924 is not
    // shifted and gives 1971.
    struct Case {
      char const* what;
      u32 recordedW, recordedH, fesW, fesH;
      u16 scalerW, scalerH;
      u8 shift;
      u16 feH, feV;
    } const kCases[] = {
        {"the recorded size first", 1280, 960, 1632, 924, 3264, 924, 1, 2048, 2048},
        {"no recorded size: the FES crop", 0, 0, 1632, 924, 1280, 960, 0, 2611, 1971},
        {"no FES crop: the scaler input, pre-scaled", 0, 0, 0, 0, 3264, 924, 1, 2611, 1971},
    };
    for (Case const& k : kCases) {
      // The cases share one record, so every input is written again on each pass.
      r->outputEnableFlags[8] = 1;  // FES zoom
      r->sbsFlag = 0;
      r->processingSize[0] = 640;
      r->processingSize[1] = 480;
      r->preScaledCropWidth = 640;
      r->frontEndOutputSize[0] = k.recordedW;
      r->frontEndOutputSize[1] = k.recordedH;
      r->fesCrop = {0, 0, k.fesW, k.fesH};
      r->scalerInputSize[0] = k.scalerW;
      r->scalerInputSize[1] = k.scalerH;
      r->preScaleShift = k.shift;
      sMaxZoomFactor z{};
      c->ComputeMaxZoomFactor(0, &z);
      EXPECT_EQ(z.feHorizontal, k.feH) << k.what;
      EXPECT_EQ(z.feVertical, k.feV) << k.what;
      // The tighter direction limits the front end: 2611 and 1971 give 1971.
      EXPECT_EQ(z.frontEnd, k.feH < k.feV ? k.feH : k.feV) << k.what;
    }
  }));
}

// A statistics filter that records the AF calls the properties make.
struct sStatsCalls {
  // These values live outside the filter so that the test can still read them after the run.
  int sourceSets;
  u8 use;
  u64 source;
  int floatingSets;
  u16 mask;
} gStats;
class RecordingStats : public CFEStatVuno {
 public:
  RecordingStats(char const* name, CObject* parent) : CFEStatVuno(name, parent, 40, 8, 0) {}
  int AF4FDSourceSet(u8 use, u64 source, bool) override {
    ++gStats.sourceSets;
    gStats.use = use;
    gStats.source = source;
    return 0;
  }
  // Returns the source set last, so reading the property back shows what reached the filter.
  int AF4FDSourceGet(u64* source) override {
    *source = gStats.source;
    return 0;
  }
  int AFFloatingWindowSet(u16 mask, bool) override {
    ++gStats.floatingSets;
    gStats.mask = mask;
    return 0;
  }
};
class StatsFlow : public CImageFlowVuno {
 public:
  StatsFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n)
      : CImageFlowVuno(name, parent, priority, pools, n) {
    // Installed in the constructor, so channel 0 has its statistics filter before any property is
    // written. Other channels get none from here.
    chDescrVuno[0].hFEStat = new RecordingStats("TestStats", this);
  }
};
TEST(Property, FaceDetectionFocusSourceAndFloatingWindowReachTheStatisticsFilter) {
  gStats = {};
  // The factory is a static shared by all tests in the process, so it is saved here and put back
  // after the run.
  CDSControllerVuno::tImageFlowCreate saved = CDSControllerVuno::imageFlowCreate;
  CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<StatsFlow>;
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    EXPECT_EQ(c->PropertyWrite(0, 0x72C, 1), 0);
    EXPECT_EQ(gStats.use, 1);
    EXPECT_EQ(gStats.source, 1u);
    EXPECT_EQ(c->PropertyWrite(0, 0x72C, 2), 0);
    EXPECT_EQ(gStats.use, 0);  // source 2 is passed and disabled
    EXPECT_EQ(gStats.source, 2u);
    EXPECT_EQ(Read(c, 0, 0x72C), 2u);
    EXPECT_EQ(c->PropertyWrite(0, 0x70C, 0x12345), 0);
    // The mask is cut to its low 16 bits, unlike the sensor black level, which is limited to
    // 0xFFFF.
    EXPECT_EQ(gStats.mask, 0x2345);
    EXPECT_EQ(gStats.floatingSets, 1);  // no partner statistics in use
  }));
  CDSControllerVuno::imageFlowCreate = saved;
  // One call for each of the two writes to 0x72C; the read goes through AF4FDSourceGet and adds
  // none.
  EXPECT_EQ(gStats.sourceSets, 2);
}

}  // namespace

// A logger in the registry that counts its recording controls.
class CountingLogger : public EventLogger {
 public:
  void Start() override { state = kStateRunning, ++starts; }
  void Stop() override { state = kStateIdle, ++stops; }
  void Reset() override { ++resets; }
  char const* Name() const override { return "Probe"; }
  int starts = 0, stops = 0, resets = 0;
};

TEST(Property, EventLoggersStartPauseResumeAndStopByTheirSlot) {
  // Static because the registry holds plain pointers to the logger and the list. The assignment
  // below resets the counters if the test is repeated in one process.
  static CountingLogger logger;
  logger = CountingLogger{};
  logger.resetOnResume = true;
  static EventLogger* list[1] = {&logger};
  EventLogger::mEventLoggerList = list;
  EventLogger::mEventLoggerCnt = 1;
  ASSERT_TRUE(RunController([](CDualStreamController* isp) {
    CDSControllerVuno* c = Msc(isp);
    // The written value is the logger's slot, and the number picks the action: 0x22 start, 0x23
    // stop, 0x24 resume, 0x25 pause.
    c->PropertyWrite(0, 0x25, 0);  // pause before a start
    c->PropertyWrite(0, 0x22, 0);
    EXPECT_EQ(logger.state, EventLogger::kStateRunning);
    c->PropertyWrite(0, 0x24, 0);  // resume while running
    c->PropertyWrite(0, 0x25, 0);
    EXPECT_EQ(logger.state, EventLogger::kStatePaused);
    c->PropertyWrite(0, 0x24, 0);
    EXPECT_EQ(logger.state, EventLogger::kStateRunning);
    // Two resumes were written but only the one from the paused state resets; the one sent while
    // running is just logged.
    EXPECT_EQ(logger.resets, 1);  // its reset-on-resume flag
    c->PropertyWrite(0, 0x23, 0);
    // The registry holds one logger, so slot 1 is past its end and starts must stay at 1.
    c->PropertyWrite(0, 0x22, 1);  // no logger in slot 1
  }));
  // Unhooked so that later tests do not reach this logger through the registry.
  EventLogger::mEventLoggerList = nullptr;
  EventLogger::mEventLoggerCnt = 0;
  EXPECT_EQ(logger.starts, 1);
  EXPECT_EQ(logger.stops, 1);
  std::string const log = LogText();
  size_t const notStarted = log.find("Probe is not started yet\n"), running = log.find("Probe is already running yet\n"),
               paused = log.find("Probe Paused\n"), resumed = log.find("Probe Resumed\n");
  ASSERT_NE(notStarted, std::string::npos) << log;
  ASSERT_NE(resumed, std::string::npos) << log;
  // The order is checked by position in the log. A missing message gives npos, the largest size_t,
  // so an absent middle message fails one of these comparisons as well.
  EXPECT_LT(notStarted, running);
  EXPECT_LT(running, paused);
  EXPECT_LT(paused, resumed);
}
