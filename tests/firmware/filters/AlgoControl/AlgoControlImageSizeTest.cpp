// The image-size setup of a frame seen through recording block drivers: the
// region and size calls it makes for a table of sensor modes and outputs,
// the multi-step pyramid, the LTM path and windows, the still crop's place
// in the still output and the valid window.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/Flow/CFlowBase.h"
#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"

namespace {

// Log shared by the recorders below and read by the tests. Nothing empties it between tests, so a
// test clears it just before the setup call whose record it wants to read.
std::vector<std::string> calls;

// Appends one call as text such as "RNFRegionSet(0,0,4032,3024)", without spaces, because the
// tests compare whole strings. The arguments are widened to long long so that a u32 fits and a
// negative i32 keeps its sign, as in "LTMGridConfig(-16384,8192,200,150)".
void Rec(char const* name, std::initializer_list<long long> args) {
  std::string s = name;
  s += "(";
  bool first = true;
  for (long long a : args) s += (first ? "" : ",") + std::to_string(a), first = false;
  calls.push_back(s + ")");
}

// One recorder class serves BLC0, BLC1 and WBG, whose RegionSet calls would look alike in the log.
// The tag tells them apart and is kept separate from the driver name, which ends in the channel
// number.
struct RecGOC : CISPGOCDrv {
  RecGOC(char const* n, char const* tag) : CISPGOCDrv(n, nullptr), tag(tag) {}
  void RegionSet(u32 x, u32 y, u32 w, u32 h) override { Rec((tag + ".RegionSet").c_str(), {x, y, w, h}); }
  std::string tag;
};
struct RecLSC : CISPLSCDrv {
  using CISPLSCDrv::CISPLSCDrv;
  void RegionSet(u32 x, u32 y, u32 w, u32 h) override { Rec("LSC.RegionSet", {x, y, w, h}); }
};
struct RecRaw : CISPRawProcDrvVuno {
  using CISPRawProcDrvVuno::CISPRawProcDrvVuno;
  void RNFRegionSet(u16 x, u16 y, u16 w, u16 h) override { Rec("RNFRegionSet", {x, y, w, h}); }
  void RNFOptCenterSet(u16 x, u16 y) override { Rec("RNFOptCenterSet", {x, y}); }
  void DemosaicOptCenterSet(u16 x, u16 y) override { Rec("DemosaicOptCenterSet", {x, y}); }
  void CCFOptCenterSet(u16 x, u16 y) override { Rec("CCFOptCenterSet", {x, y}); }
  void MBNROptCenterSet(u16 x, u16 y) override { Rec("MBNROptCenterSet", {x, y}); }
  // The last argument is the index of the raw path. With two raw paths in use the log holds this
  // call twice, first with 0 and then with 1.
  void SrcFrameSizeSet(u16 a, u16 b, u16 c, u16 d, u32 i) override { Rec("SrcFrameSizeSet", {a, b, c, d, i}); }
};
struct RecNoi : CISPNOIProcDrvVuno {
  using CISPNOIProcDrvVuno::CISPNOIProcDrvVuno;
  void CTFRegionSet(u16 x, u16 y, u16 w, u16 h) override { Rec("CTFRegionSet", {x, y, w, h}); }
  void NFRegionSet(u16 x, u16 y, u16 w, u16 h) override { Rec("NFRegionSet", {x, y, w, h}); }
  void SetSrcSize(u32 w, u32 h) override { Rec("NOI.SetSrcSize", {w, h}); }
};
struct RecClr : CISPCLRProcDrvVuno {
  using CISPCLRProcDrvVuno::CISPCLRProcDrvVuno;
  void IOConfigSBM(u16 a, u16 b, u16 c, u16 d) override { Rec("IOConfigSBM", {a, b, c, d}); }
  void HistRegionSet(u16 x, u16 y, u16 w, u16 h) override { Rec("HistRegionSet", {x, y, w, h}); }
  void BHistRegionSet(u16 x, u16 y, u16 w, u16 h) override { Rec("BHistRegionSet", {x, y, w, h}); }
  void ThumbnailRegionSet(u16 x, u16 y, u16 w, u16 h) override { Rec("ThumbnailRegionSet", {x, y, w, h}); }
  void LocalHistRegionSet(u16 x, u16 y, u16 w, u16 h) override { Rec("LocalHistRegionSet", {x, y, w, h}); }
  void GlobalHistRegionSet(u16 x, u16 y, u16 w, u16 h) override { Rec("GlobalHistRegionSet", {x, y, w, h}); }
  // The four values are left, top, right and bottom, unlike the x, y, width and height of the
  // region calls above: a 1600 x 900 region at (120,50) is logged as (120,50,1720,950).
  void LTMRegionSet(u16 a, u16 b, u16 c, u16 d) override { Rec("LTMRegionSet", {a, b, c, d}); }
  void LTMGridConfig(i32 a, i32 b, u16 c, u16 d) override { Rec("LTMGridConfig", {a, b, c, d}); }
  void LTMCompGainConfig(u32 a, u32 b) override { Rec("LTMCompGainConfig", {a, b}); }
};
struct RecBES : CISPBESScalerDrvVuno {
  using CISPBESScalerDrvVuno::CISPBESScalerDrvVuno;
  void SetSrcSize(u32 w, u32 h, u32 p) override { Rec("BES.SetSrcSize", {w, h, p}); }
};

// Controller under test with its surroundings cut away: ImageSizeSetup is the inherited one, while
// the driver slots hold recorders and the channel, client and statistics hooks do nothing but
// report success. The constructor creates no drivers by itself here, so a test calls
// CreateHWDriver for its channel before the first setup.
class SizeAlgoControl : public CAlgoControl {
 public:
  using CAlgoControl::CAlgoControl;
  int ChannelInit(unsigned long) override { return 0; }
  int CreateHWDriver(unsigned long c) override {
    sAlgoControlChDescr* d = Descriptor(c);
    auto name = [c](char const* s) {
      // Ring of eight name buffers, one for each of the eight drivers created below, so the names
      // of one CreateHWDriver call do not overwrite each other. A ninth driver would reuse the
      // first buffer within the same call, so the ring must grow with the list.
      static char n[8][32];
      static int i = 0;
      char* p = n[i++ & 7];
      std::snprintf(p, 32, "%s%02lu", s, c);
      return p;
    };
    d->drivers[kDrvRawProc] = new RecRaw(name("RawProcDrv"), this);
    d->drivers[kDrvNoiProc] = new RecNoi(name("NoiProcDrv"), this);
    d->drivers[kDrvClrProc] = new RecClr(name("ClrProcDrv"), this);
    d->drivers[kDrvBESProc] = new RecBES(name("BESProcDrv"), this);
    d->drivers[kDrvBLC0] = new RecGOC(name("BLC0_"), "BLC0");
    d->drivers[kDrvBLC1] = new RecGOC(name("BLC1_"), "BLC1");
    d->drivers[kDrvWBG] = new RecGOC(name("WBG"), "WBG");
    d->drivers[kDrvLSC] = new RecLSC(name("LSC"), this);
    return 0;
  }
  int ReturnIspClientReq(unsigned long, i32) override { return 0; }
  int StatsBuffFree(unsigned long, sEntry*) override { return 0; }
  // Stands in for the derivation from the master: it hands out the region and grid the test has
  // chosen and marks them valid. The setup's own check of that result can then be tested with
  // values that fit the picture and values that do not. The log shows which master and slave it
  // was asked for.
  void ComputeSlavePreviewLTMSizeGridInfo(unsigned long m, unsigned long s, void*) override {
    Rec("ComputeSlavePreview", {(long long)m, (long long)s});
    sAlgoControlChDescr* d = Descriptor(s);
    d->slaveLtmRegion = slaveRegion, d->slaveLtmGrid = slaveGrid, d->slavePreviewLtmValid = 1;
  }
  sAlgoRegion slaveRegion{};
  sAlgoGrid slaveGrid{};
};

// Runs a test body inside the started firmware framework. The assertion returns from this helper
// only, so a framework failure marks the test as failed but does not leave the calling test
// function. The bodies create and delete their controller inside, while the framework is still up.
void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, body));
}

// One frame: its metadata record, a buffer over it, its extra bytes.
struct Frame {
  // The buffer refers to this record in place, which is why a test can change sizes through M()
  // after construction and the next setup sees them. A copied Frame would therefore have a buffer
  // over the original's record. Declared before the buffer, the record is also destroyed after it.
  sMetaData meta{};
  CBuffer buf{nullptr, false};
  sFrameExtraInfo extra{};
  Frame() {
    void* a[1] = {&meta};
    unsigned long s[1] = {sizeof meta}, st[1] = {0};
    buf.Assign(0, 1, a, s, st);
  }
  sAlgoSizeMeta& M() { return *AlgoSizeMeta(&meta); }
};

// Keeps the logged calls with the given names, in the order they were made, so a comparison checks
// order and number of calls as well as arguments. The check for "(" demands the full name:
// "NOI.Set" would not select "NOI.SetSrcSize(...)".
std::vector<std::string> Only(std::vector<std::string> const& in, std::vector<std::string> const& prefixes) {
  std::vector<std::string> out;
  for (auto const& s : in)
    for (auto const& p : prefixes)
      if (s.compare(0, p.size(), p) == 0 && s[p.size()] == '(') out.push_back(s);
  return out;
}

// One row of the stage size table. The rows are filled by position, so a new field has to go at
// the same place in the struct and in each row.
struct SizeCase {
  char const* name;
  u32 inW, inH;
  u8 kind;  // 2: still-queue frame (sized by the sensor window)
  // Sensor window size, used for the picture when kind is 2. It stays 0 in the rows that take
  // their size from inW and inH.
  u16 winW, winH;
  // The switches copied into the channel descriptor: split over two raw scalers, right shift of
  // the raw noise width (1 turns 4000 into 2000), noise stage at half size, and raw-domain scaler
  // on.
  u8 dual, rnfShift, half, fscl;
  u16 fsclW, fsclH;
  u8 still, rawPathMode, inputOverride;
  std::vector<std::string> expect;
};

// Raw, noise, colour and back-end scaler calls for sensor modes and outputs.
TEST(AlgoControlImageSize, StageSizesForSensorModesAndOutputs) {
  // Where a size changes along the pipeline shows in the centres, which are half the size at their
  // stage. In the 1920 x 1080 row scaled to 1280 x 720, the demosaic centre is still (960,540)
  // while the MBNR centre is (640,360), so the scaler lies between them. In the first row the
  // noise stage works on 2016 x 1512, and IOConfigSBM carries both that size and the 4032 x 3024
  // the back-end scaler receives.
  std::vector<SizeCase> const cases = {
      {"dual raw scalers, half-resolution noise", 4032, 3024, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0,
       {"BLC0.RegionSet(0,0,2080,3024)", "BLC1.RegionSet(0,0,2080,3024)", "RNFRegionSet(0,0,4032,3024)",
        "RNFOptCenterSet(2016,1512)", "LSC.RegionSet(0,0,4032,3024)", "WBG.RegionSet(0,0,4032,3024)",
        "DemosaicOptCenterSet(2016,1512)", "CCFOptCenterSet(2016,1512)", "MBNROptCenterSet(2016,1512)",
        "SrcFrameSizeSet(2080,3024,4032,3024,0)", "SrcFrameSizeSet(2080,3024,4032,3024,1)",
        "CTFRegionSet(0,0,2016,1512)", "NFRegionSet(0,0,2016,1512)", "NOI.SetSrcSize(2016,1512)",
        "IOConfigSBM(2016,1512,4032,3024)", "BES.SetSrcSize(4032,3024,0)", "BES.SetSrcSize(4032,3024,1)"}},
      {"video through the raw-domain scaler", 1920, 1080, 0, 0, 0, 0, 0, 0, 1, 1280, 720, 0, 0, 0,
       {"BLC0.RegionSet(0,0,1920,1080)", "RNFRegionSet(0,0,1920,1080)", "RNFOptCenterSet(960,540)",
        "LSC.RegionSet(0,0,1920,1080)", "WBG.RegionSet(0,0,1920,1080)", "DemosaicOptCenterSet(960,540)",
        "CCFOptCenterSet(960,540)", "MBNROptCenterSet(640,360)", "SrcFrameSizeSet(1920,1080,1920,1080,0)",
        "CTFRegionSet(0,0,1280,720)", "NFRegionSet(0,0,1280,720)", "NOI.SetSrcSize(1280,720)",
        "IOConfigSBM(1280,720,1280,720)", "BES.SetSrcSize(1280,720,0)", "BES.SetSrcSize(1280,720,1)"}},
      {"still-queue frame sized by the sensor window, scaler ignored", 1920, 1080, 2, 4000, 3000, 0, 0, 0, 1,
       1280, 720, 1, 0, 0,
       {"BLC0.RegionSet(0,0,4000,3000)", "RNFRegionSet(0,0,4000,3000)", "RNFOptCenterSet(2000,1500)",
        "LSC.RegionSet(0,0,4000,3000)", "WBG.RegionSet(0,0,4000,3000)", "DemosaicOptCenterSet(2000,1500)",
        "CCFOptCenterSet(2000,1500)", "MBNROptCenterSet(2000,1500)", "SrcFrameSizeSet(4000,3000,4000,3000,0)",
        "CTFRegionSet(0,0,4000,3000)", "NFRegionSet(0,0,4000,3000)", "NOI.SetSrcSize(4000,3000)",
        "IOConfigSBM(4000,3000,4000,3000)", "BES.SetSrcSize(4000,3000,0)", "BES.SetSrcSize(4000,3000,1)"}},
      {"input override keeps the back-end input size", 1920, 1080, 3, 4000, 3000, 0, 0, 0, 0, 0, 0, 1, 0, 1,
       {"BLC0.RegionSet(0,0,1920,1080)", "RNFRegionSet(0,0,1920,1080)", "RNFOptCenterSet(960,540)",
        "LSC.RegionSet(0,0,1920,1080)", "WBG.RegionSet(0,0,1920,1080)", "DemosaicOptCenterSet(960,540)",
        "CCFOptCenterSet(960,540)", "MBNROptCenterSet(960,540)", "SrcFrameSizeSet(1920,1080,1920,1080,0)",
        "CTFRegionSet(0,0,1920,1080)", "NFRegionSet(0,0,1920,1080)", "NOI.SetSrcSize(1920,1080)",
        "IOConfigSBM(1920,1080,1920,1080)", "BES.SetSrcSize(1920,1080,0)", "BES.SetSrcSize(1920,1080,1)"}},
      {"halved raw noise width, second raw path", 4000, 2250, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0,
       {"BLC0.RegionSet(0,0,4000,2250)", "RNFRegionSet(0,0,2000,2250)", "RNFOptCenterSet(1000,1125)",
        "LSC.RegionSet(0,0,2000,2250)", "WBG.RegionSet(0,0,2000,2250)", "DemosaicOptCenterSet(1000,1125)",
        "CCFOptCenterSet(1000,1125)", "MBNROptCenterSet(1000,1125)", "SrcFrameSizeSet(4000,2250,2000,2250,0)",
        "SrcFrameSizeSet(4000,2250,2000,2250,1)", "CTFRegionSet(0,0,2000,2250)", "NFRegionSet(0,0,2000,2250)",
        "NOI.SetSrcSize(2000,2250)", "IOConfigSBM(2000,2250,2000,2250)", "BES.SetSrcSize(2000,2250,0)",
        "BES.SetSrcSize(2000,2250,1)"}},
  };
  OnBoard([&] {
    // A single controller runs through the whole table, so descriptor state left by one row is
    // still there for the next.
    auto* a = new SizeAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    a->CreateHWDriver(1);
    sAlgoControlChDescr* d = a->Descriptor(1);
    for (auto const& k : cases) {
      SCOPED_TRACE(k.name);
      Frame f;
      f.meta.frameNumber = 5;
      f.M().beInputWidth = k.inW, f.M().beInputHeight = k.inH;
      // The window's origin is expected in sensorOrigin but must not move the stage regions, which
      // start at (0,0) in each row.
      f.M().sensorWindow = {16, 8, k.winW, k.winH};
      f.M().fsclOutputSize = {k.fsclW, k.fsclH};
      f.M().rawPathMode = k.rawPathMode;
      f.extra.kind = k.kind;
      // Each row writes these switches, also those that are 0, because the descriptor still holds
      // the previous row's values.
      d->dualRsclActive = k.dual, d->rnfWidthShift = k.rnfShift, d->yuvHalfRes = k.half, d->fscl = k.fscl;
      d->stillActive = k.still, d->inputOverride = k.inputOverride;
      calls.clear();
      a->ImageSizeSetup(1, &f.buf, nullptr, &f.extra);
      EXPECT_EQ(Only(calls, {"BLC0.RegionSet", "BLC1.RegionSet", "RNFRegionSet", "RNFOptCenterSet", "LSC.RegionSet",
                             "WBG.RegionSet", "DemosaicOptCenterSet", "CCFOptCenterSet", "MBNROptCenterSet",
                             "SrcFrameSizeSet", "CTFRegionSet", "NFRegionSet", "NOI.SetSrcSize", "IOConfigSBM",
                             "BES.SetSrcSize"}),
                k.expect);
      EXPECT_EQ(d->sensorOrigin.x, 16);
      EXPECT_EQ(d->sizesValid, 1);
      // Full resolution needs a still frame without the half-size noise stage, so only the two
      // rows with still set expect 1 here.
      EXPECT_EQ(d->stillFullRes, k.still && !k.half);
    }
    EXPECT_EQ(d->rsclHalfW, 4000);  // the last case is not split
    // The descriptor still has the last row's raw noise shift of 1, which must not affect the
    // split. Half of 4032 is 2016, and each scaler is given 2080 input columns, 64 more than its
    // half.
    d->dualRsclActive = 1;
    Frame f;
    f.M().beInputWidth = 4032, f.M().beInputHeight = 3024;
    a->ImageSizeSetup(1, &f.buf, nullptr, &f.extra);
    EXPECT_EQ(d->rsclHalfW, 2016);
    EXPECT_EQ(d->rsclInW, 2080);
    delete a;
  });
}

// Multi-step mode 1 on a 4000 x 3000 raw noise region: the demosaic output,
// the MBNR centre and the noise size per step.
TEST(AlgoControlImageSize, MultiStepPyramid) {
  struct Step {
    u32 step;
    u16 demW, demH, noiW, noiH;
  };
  // The demosaic output is the input of a step and the noise size its result. Steps 0 to 3 halve
  // it, with 375 lines becoming 188 as the half line is rounded up. Steps 4 and 5 stay at 252 x
  // 188, and steps 6 to 8 climb back without a further halving. Note that step 1 enters with 2016
  // columns, while step 8 ends at 2000, the exact half of 4000.
  std::vector<Step> const steps = {{0, 4000, 3000, 2000, 1500}, {1, 2016, 1500, 1008, 750}, {2, 1008, 750, 504, 375},
                                   {3, 504, 375, 252, 188},     {4, 252, 188, 252, 188},    {5, 252, 188, 252, 188},
                                   {6, 504, 375, 504, 375},     {7, 1008, 750, 1008, 750},  {8, 2000, 1500, 2000, 1500}};
  OnBoard([&] {
    auto* a = new SizeAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    a->CreateHWDriver(0);
    sAlgoControlChDescr* d = a->Descriptor(0);
    // Both the active flag and the mode are needed for the pyramid sizes; the loop then changes
    // only the step number.
    d->msActive = 1, d->msInfo.msMode = 1;
    for (auto const& s : steps) {
      SCOPED_TRACE(s.step);
      Frame f;
      f.M().beInputWidth = 4000, f.M().beInputHeight = 3000;
      d->msInfo.stepId = s.step;
      calls.clear();
      a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
      EXPECT_EQ(d->demW, s.demW);
      EXPECT_EQ(d->demH, s.demH);
      EXPECT_EQ(d->noiW, s.noiW);
      EXPECT_EQ(d->noiH, s.noiH);
      // The MBNR centre follows the demosaic output of the step, with odd sizes rounded down: step
      // 3 has 504 x 375 and so the centre (252,187). The demosaic centre comes from the raw region
      // and stays at (2000,1500) in each step.
      u16 const bw = s.step == 0 ? 4000 : s.demW, bh = s.step == 0 ? 3000 : s.demH;
      EXPECT_EQ(Only(calls, {"DemosaicOptCenterSet", "MBNROptCenterSet", "SrcFrameSizeSet"}),
                (std::vector<std::string>{"DemosaicOptCenterSet(2000,1500)",
                                          "MBNROptCenterSet(" + std::to_string(bw / 2) + "," +
                                              std::to_string(bh / 2) + ")",
                                          "SrcFrameSizeSet(4000,3000," + std::to_string(s.demW) + "," +
                                              std::to_string(s.demH) + ",0)"}));
    }
    delete a;
  });
}

// The noise size change is reported against the last video frame, never for
// frame 0, and still frames leave the record alone.
TEST(AlgoControlImageSize, SizeChangeAgainstTheLastVideoFrame) {
  struct Run {
    u32 frame, w;
    u8 still, changed;
  };
  // Frame 2 differs from the 1920 of frame 1. The still frame 4 is compared with 1280 and reports
  // a change, but its 4000 is not recorded, so frame 5 with 1280 again reports none. The rows
  // depend on each other and must run in this order.
  std::vector<Run> const runs = {{0, 1920, 0, 0}, {1, 1920, 0, 0}, {2, 1280, 0, 1}, {3, 1280, 0, 0},
                                 {4, 4000, 1, 1}, {5, 1280, 0, 0}};
  OnBoard([&] {
    auto* a = new SizeAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    a->CreateHWDriver(0);
    sAlgoControlChDescr* d = a->Descriptor(0);
    for (auto const& r : runs) {
      SCOPED_TRACE(r.frame);
      Frame f;
      f.meta.frameNumber = r.frame;
      f.M().beInputWidth = r.w, f.M().beInputHeight = 720;
      d->stillActive = r.still;
      a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
      EXPECT_EQ(d->sizeChanged, r.changed);
    }
    // A stream stop forgets the size: the next first frame is frame 0 again.
    a->StreamStopParamReset(0);
    // The previous width has to be cleared at a stop, or the first frame of the next stream could
    // be compared with a size from the old one.
    EXPECT_EQ(d->noiPrevW, 0);
    EXPECT_EQ(d->sizesValid, 0);
    delete a;
  });
}

// Video frames refresh the LTM statistics windows only from 640 x 432 up and
// use 9/10 of the height for the histogram; still frames the full height.
TEST(AlgoControlImageSize, LTMWindowsAndHistogramHeight) {
  OnBoard([] {
    auto* a = new SizeAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    a->CreateHWDriver(0);
    sAlgoControlChDescr* d = a->Descriptor(0);
    // Recognisable values placed in the window: if the setup writes it, the comparison below
    // fails. Only the height of the first frame, 430, is under the limit; its width of 640 is
    // already enough.
    u32 const marker[4] = {1, 2, 3, 4};
    std::memcpy(d->thumbRegion, marker, sizeof marker);
    Frame f;
    f.M().beInputWidth = 640, f.M().beInputHeight = 430;
    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    EXPECT_EQ(std::memcmp(d->thumbRegion, marker, sizeof marker), 0) << "kept below 640 x 432";

    // Exactly at the limit, which counts as large enough.
    f.M().beInputHeight = 432;
    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    // The expected values come from the same block size function the LTM core offers, so this
    // checks that its results reach the right descriptor fields, not the block arithmetic itself.
    sLTMBlockGeometry g = CLTMCoreLTM5::GetLTMBlockSize(640, 432, kLTMModeVideo);
    // Elements 2 and 3 hold the right and bottom edges, hence origin plus active size rather than
    // the size alone.
    EXPECT_EQ(d->thumbRegion[2], g.originX + g.activeWidth);
    EXPECT_EQ(d->thumbRegion[3], g.originY + g.activeHeight);
    EXPECT_EQ(d->blockSizeCopies[1].width, g.blockWidthCopy2);

    f.M().beInputWidth = 1920, f.M().beInputHeight = 1000;
    // A video frame programs this grid as it stands. The histogram height is 1000 * 9 / 10 = 900,
    // while the global histogram and the LTM region keep all 1000 lines.
    d->ltmGrid = {32768, 32768, 240, 176};
    calls.clear();
    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    EXPECT_EQ(Only(calls, {"HistRegionSet", "GlobalHistRegionSet", "LTMRegionSet", "LTMGridConfig"}),
              (std::vector<std::string>{"HistRegionSet(0,0,1920,900)", "GlobalHistRegionSet(0,0,1920,1000)",
                                        "LTMRegionSet(0,0,1920,1000)", "LTMGridConfig(32768,32768,240,176)"}));
    // A still frame: the full height, and its master's processing crop (in
    // the front-end crop) as the LTM region.
    d->stillActive = 1;
    AlgoFrameMeta(&f.meta)->msMasterFrame = 1;
    // The processing crop is relative to the front-end crop set next, so the origins add up: 100 +
    // 20 = 120 and 40 + 10 = 50. With the crop's size the right and bottom edges become 120 + 1600
    // = 1720 and 50 + 900 = 950.
    f.M().processingCrop = {100, 40, 1600, 900};
    f.M().feCrop = {20, 10, 1900, 990};
    calls.clear();
    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    // For this still frame the grid is laid out for the 1600 x 900 crop, so neither the
    // descriptor's grid nor the 1920 x 1000 picture size may show in the log.
    g = CLTMCoreLTM5::GetLTMBlockSize(1600, 900, kLTMModeVideo);
    EXPECT_EQ(Only(calls, {"HistRegionSet", "LTMRegionSet", "LTMGridConfig"}),
              (std::vector<std::string>{"HistRegionSet(0,0,1920,1000)", "LTMRegionSet(120,50,1720,950)",
                                        "LTMGridConfig(" + std::to_string(g.scaleX) + "," + std::to_string(g.scaleY) +
                                            "," + std::to_string(g.blockWidth) + "," +
                                            std::to_string(g.blockHeight) + ")"}));
    delete a;
  });
}

// A general-processing frame (a raw picture of the host's, kind 3) is not
// the stream's picture: it gets the LTM grid and compensation window of its
// own noise-stage size, as the controller's zoom update sets them for a
// stream of that size; the stream's next frame takes the controller's
// window back. Other frames, and a host picture below 640 x 432, keep the
// controller's grid.
TEST(AlgoControlImageSize, AHostPictureGetsTheLtmGridOfItsOwnSize) {
  OnBoard([] {
    auto* a = new SizeAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    a->CreateHWDriver(0);
    sAlgoControlChDescr* d = a->Descriptor(0);
    d->ltmGrid = {32768, 32768, 240, 176};  // the zoom update's, for a 1920 x 1000 stream
    // The compensation window is an eighth of the picture: 1920 / 8 = 240 and 1000 / 8 = 125. The
    // 1280 x 960 host picture gets 160 x 120 by the same rule.
    d->ltmCompGain[0] = 240, d->ltmCompGain[1] = 125;
    std::string const controllers = "LTMGridConfig(32768,32768,240,176)";
    sLTMBlockGeometry const g = CLTMCoreLTM5::GetLTMBlockSize(1280, 960, kLTMModeVideo);
    std::string const own = "LTMGridConfig(" + std::to_string(g.scaleX) + "," + std::to_string(g.scaleY) + "," +
                            std::to_string(g.blockWidth) + "," + std::to_string(g.blockHeight) + ")";
    // The order of the rows matters. A host picture writes its compensation window each time; the
    // first stream frame after it writes the controller's back, and the next one has nothing left
    // to restore. The last two rows show the limits: 639 is one column too narrow, and kind 3
    // without input mode 5 is not treated as a host picture.
    struct Step {
      char const* what;
      u8 kind, inputMode;
      u16 w, h;
      std::vector<std::string> want;
    } const steps[] = {
        {"a stream frame", 0, 2, 1920, 1000, {controllers}},
        {"a host picture", 3, 5, 1280, 960, {"LTMCompGainConfig(160,120)", own}},
        {"the same again", 3, 5, 1280, 960, {"LTMCompGainConfig(160,120)", own}},
        {"the stream's next frame", 0, 2, 1920, 1000, {"LTMCompGainConfig(240,125)", controllers}},
        {"the stream's frame after it", 0, 2, 1920, 1000, {controllers}},
        {"a host picture below 640 x 432", 3, 5, 639, 480, {controllers}},
        {"a stored frame processed again", 3, 2, 1280, 960, {controllers}},
    };
    for (Step const& st : steps) {
      Frame f;
      f.extra.kind = st.kind;
      FramevaultFrameMeta(&f.meta)->inputMode = st.inputMode;
      // Back-end input and sensor window get the same size, so the expected grid does not depend
      // on which of the two the setup takes for a given kind.
      f.M().beInputWidth = f.M().sensorWindow.width = st.w;
      f.M().beInputHeight = f.M().sensorWindow.height = st.h;
      calls.clear();
      a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
      EXPECT_EQ(Only(calls, {"LTMGridConfig", "LTMCompGainConfig"}), st.want) << st.what;
    }
    // The host picture's grid goes to the driver only. Were it stored in the descriptor, the
    // following stream frames would be programmed with it.
    EXPECT_EQ(d->ltmGrid.blockW, 240) << "the controller's grid stays";
    delete a;
  });
}

// A slave frame programs the geometry derived from its master while that is
// valid and inside its own picture; otherwise its own.
TEST(AlgoControlImageSize, SlavePreviewGeometry) {
  OnBoard([] {
    auto* a = new SizeAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    a->CreateHWDriver(1);
    sAlgoControlChDescr* d = a->Descriptor(1);
    d->msEnabled = 1;
    d->ltmGrid = {0, 0, 240, 176};
    Frame f;
    f.M().beInputWidth = 1920, f.M().beInputHeight = 1080;
    f.M().groupCameraCount = 2;
    // Together with the group of two cameras and msEnabled, this makes channel 1 a slave of
    // channel 0, and the log is expected to show the pair as (0,1).
    a->mSyncConfig.master = 1, a->mSyncConfig.masterChannel = 0;
    // This region ends at 100 + 1600 = 1700 and 50 + 900 = 950, inside the 1920 x 1080 picture, so
    // region and grid are programmed unchanged, negative start included.
    a->slaveRegion = {100, 50, 1600, 900};
    a->slaveGrid = {-16384, 8192, 200, 150};
    calls.clear();
    a->ImageSizeSetup(1, &f.buf, nullptr, &f.extra);
    EXPECT_EQ(Only(calls, {"ComputeSlavePreview", "LTMRegionSet", "LTMGridConfig"}),
              (std::vector<std::string>{"ComputeSlavePreview(0,1)", "LTMRegionSet(100,50,1700,950)",
                                        "LTMGridConfig(-16384,8192,200,150)"}));

    a->slaveRegion = {400, 50, 1600, 900};  // right edge 2000 beyond 1920
    calls.clear();
    a->ImageSizeSetup(1, &f.buf, nullptr, &f.extra);
    // The derivation had set the flag to 1; the setup takes it back after finding the region too
    // wide, so that later users of the flag do not pick up the rejected geometry.
    EXPECT_EQ(d->slavePreviewLtmValid, 0);
    EXPECT_EQ(Only(calls, {"LTMRegionSet", "LTMGridConfig"}),
              (std::vector<std::string>{"LTMRegionSet(0,0,1920,1080)", "LTMGridConfig(0,0,240,176)"}));

    // The slave is its own master: nothing derived, its own geometry.
    a->mSyncConfig.masterChannel = 1;
    // A leftover flag from an earlier frame. The setup must clear it even though no derivation
    // runs, which the missing ComputeSlavePreview entry below confirms.
    d->slavePreviewLtmValid = 1;
    calls.clear();
    a->ImageSizeSetup(1, &f.buf, nullptr, &f.extra);
    EXPECT_EQ(d->slavePreviewLtmValid, 0);
    EXPECT_EQ(Only(calls, {"ComputeSlavePreview", "LTMRegionSet"}),
              (std::vector<std::string>{"LTMRegionSet(0,0,1920,1080)"}));
    delete a;
  });
}

// The still crop's place in back-end output 2 (2000 x 1500 on a 2048 x 1538
// canvas, 8 extra lines) for crop B = (100, 50, 4000, 3000) of the sensor.
TEST(AlgoControlImageSize, StillCropInTheStillOutput) {
  // The clip is the part of the crop that lies inside B, with dx and dy counted from the crop's
  // own corner. The output rectangle is that part scaled to the output and placed on its canvas.
  struct Case {
    char const* name;
    sBTRect crop, b;
    sAlgoRect16 out;
    sAlgoClip clip;
  };
  // B's 4000 x 3000 map to 2000 x 1500, a scale of one half. In the third row the crop loses 100
  // columns and 50 lines to B's corner, leaving 900 x 950, so the output is 450 wide and 950 / 2 +
  // 8 = 483 high. The fourth row ends at B's right edge of 4100, which leaves 200 columns. A B of
  // zero size gives a scale of 0 instead of a division by zero, and only the 8 extra lines remain.
  std::vector<Case> const cases = {
      {"crop equal to B: centred, y rounded down to even", {100, 50, 4000, 3000}, {100, 50, 4000, 3000},
       {24, 18, 2000, 1508}, {0, 0, 4000, 3000}},
      {"left and top edges inside B", {600, 550, 2000, 1000}, {100, 50, 4000, 3000}, {250, 268, 1000, 508},
       {0, 0, 2000, 1000}},
      {"crop sticking out left and top is clipped", {0, 0, 1000, 1000}, {100, 50, 4000, 3000}, {24, 18, 450, 483},
       {100, 50, 900, 950}},
      {"crop beyond B's right edge", {3900, 50, 400, 3000}, {100, 50, 4000, 3000}, {1900, 18, 100, 1508},
       {0, 0, 200, 3000}},
      {"B of zero size", {600, 550, 2000, 1000}, {100, 50, 0, 0}, {0, 18, 0, 8}, {0, 0, 0, 0}},
  };
  OnBoard([&] {
    auto* a = new SizeAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    a->CreateHWDriver(0);
    sAlgoControlChDescr* d = a->Descriptor(0);
    d->stillActive = 1;
    // The margins follow from the canvas: (2048 - 2000) / 2 = 24 across, and (1538 - 1500) / 2 =
    // 19 down, which becomes 18. In the table the 24 appears only where the crop starts at or
    // before B's left edge; further in, x is the scaled distance alone, such as (600 - 100) / 2 =
    // 250.
    d->outW[2] = 2000, d->outH[2] = 1500, d->outCanvasW[2] = 2048, d->outCanvasH[2] = 1538, d->outExtraH[2] = 8;
    for (auto const& k : cases) {
      SCOPED_TRACE(k.name);
      Frame f;
      f.M().beInputWidth = 4000, f.M().beInputHeight = 3000;
      f.M().sensorCrop = k.crop;
      // The index is that of the still output, 2, the same one as in the output sizes above.
      f.M().besCropFrame[2] = k.b;
      a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
      EXPECT_EQ(d->stillOutRect.x, k.out.x);
      EXPECT_EQ(d->stillOutRect.y, k.out.y);
      EXPECT_EQ(d->stillOutRect.width, k.out.width);
      EXPECT_EQ(d->stillOutRect.height, k.out.height);
      EXPECT_EQ(d->stillCropClip.dx, k.clip.dx);
      EXPECT_EQ(d->stillCropClip.dy, k.clip.dy);
      EXPECT_EQ(d->stillCropClip.width, k.clip.width);
      EXPECT_EQ(d->stillCropClip.height, k.clip.height);
    }
    d->stillActive = 0;
    Frame f;
    f.M().beInputWidth = 4000, f.M().beInputHeight = 3000;
    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    EXPECT_EQ(d->stillCropClip.width, 0u);
    delete a;
  });
}

TEST(AlgoControlImageSize, ValidWindowByFrameKind) {
  OnBoard([] {
    auto* a = new SizeAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    a->CreateHWDriver(0);
    sAlgoControlChDescr* d = a->Descriptor(0);
    Frame f;
    f.M().beInputWidth = 4000, f.M().beInputHeight = 3000;
    f.M().frameWidth = 4000, f.M().frameHeight = 3000;
    // The two windows differ in each value, so the checks can tell which one a frame took: the
    // preview window for a video frame, the still window once stillActive is set.
    f.M().previewValidWindow = {10, 20, 1900, 1000};
    f.M().stillValidWindow = {8, 6, 3980, 2990};
    f.M().frameMode = 2;
    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    EXPECT_EQ(d->validWindow.width, 1900u);
    EXPECT_EQ(d->validWindowVideo.x, 10u);

    d->stillActive = 1;
    f.M().sensorCrop = {0, 0, 4000, 3000};  // the whole frame
    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    EXPECT_EQ(d->validWindow.x, 8u);
    EXPECT_EQ(d->validWindowStill.width, 3980u);

    f.M().sensorCrop = {1000, 0, 2000, 1500};  // relative to the crop
    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    EXPECT_EQ(d->validWindow.x, 0u);
    EXPECT_EQ(d->validWindow.y, 6u);
    EXPECT_EQ(d->validWindow.width, 2000u);
    EXPECT_EQ(d->validWindow.height, 1494u);

    // In this mode the current window is emptied, while the still copy keeps the 2000 columns of
    // the setup just before, so this check relies on that step.
    f.M().frameMode = 1;
    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    EXPECT_EQ(d->validWindow.width, 0u);
    EXPECT_EQ(d->validWindowStill.width, 2000u) << "the copies keep the last window";
    delete a;
  });
}

// Output 0's size dictated by the frame, and the replayed scaler source.
TEST(AlgoControlImageSize, ScalerSourceAndOutputOverride) {
  OnBoard([] {
    auto* a = new SizeAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    a->CreateHWDriver(0);
    sAlgoControlChDescr* d = a->Descriptor(0);
    d->outW[0] = 1920, d->outH[0] = 1080, d->outExtraH[0] = 16, d->outW[1] = 640, d->outH[1] = 480;
    Frame f;
    f.M().beInputWidth = 4000, f.M().beInputHeight = 3000;
    // 0x10500 does not fit in 16 bits: the upper part is dropped and 0x500 = 1280 remains. The
    // extra lines of output 0 go to 0 along with the override.
    f.M().besOut0Override = 1, f.M().besOut0Width = 0x10500, f.M().besOut0Height = 720;
    // During replay with En[0] set, the back-end scaler reads a picture of output 0's size. The
    // expected 1280 x 720 also shows that the override is applied before the source size is
    // programmed.
    d->bVIOReplay = 1, d->En[0] = 1;
    calls.clear();
    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    EXPECT_EQ(d->outW[0], 0x500);  // cut to 16 bits
    EXPECT_EQ(d->outExtraH[0], 0);
    EXPECT_EQ(Only(calls, {"BES.SetSrcSize"}),
              (std::vector<std::string>{"BES.SetSrcSize(1280,720,0)", "BES.SetSrcSize(1280,720,1)"}));
    // Without En[0] the replay source is output 1, so its 640 x 480 is expected although output 0
    // is still overridden.
    d->En[0] = 0;
    calls.clear();
    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    EXPECT_EQ(Only(calls, {"BES.SetSrcSize"}),
              (std::vector<std::string>{"BES.SetSrcSize(640,480,0)", "BES.SetSrcSize(640,480,1)"}));
    delete a;
  });
}

// The hardware controller's call on a configured frame's entry: metadata in
// buffer 1, the kind at byte 37 of the side record.
TEST(AlgoControlImageSize, EntryOfAConfiguredFrame) {
  OnBoard([] {
    auto* a = new SizeAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    a->CreateHWDriver(0);
    Frame f;
    f.M().beInputWidth = 1920, f.M().beInputHeight = 1080;
    // Larger than the back-end input, so the logged 4000 x 3000 region proves that the kind was
    // read from the entry's side record.
    f.M().sensorWindow = {0, 0, 4000, 3000};
    sEntry e{};
    e.type = CLIST_MSG_BUFFREF;
    e.buffRef.count = 3;
    e.buffRef.buffers[1] = &f.buf;
    // The side record must be long enough to include byte 37, the one that carries the kind.
    e.buffRef.extraSize = 40;
    e.buffRef.extra[37] = 2;  // from the still queue: sized by the sensor window
    calls.clear();
    EXPECT_EQ(a->ImageSizeSetup(0, &e), 0);
    EXPECT_EQ(Only(calls, {"RNFRegionSet"}), std::vector<std::string>{"RNFRegionSet(0,0,4000,3000)"});
    // Without the metadata buffer both entry points have to return -1 instead of reading through
    // the null pointer.
    e.buffRef.buffers[1] = nullptr;
    EXPECT_EQ(a->ImageSizeSetup(0, &e), -1);
    EXPECT_EQ(a->UpdateHostMetaData(0, &e), -1);
    delete a;
  });
}

TEST(AlgoControlImageSize, MissingMetadataIsRefused) {
  OnBoard([] {
    auto* a = new SizeAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    a->CreateHWDriver(0);
    // Cleared once for the whole test: the single check at the end covers each refused call, so a
    // driver call made by one of them is enough to fail it.
    calls.clear();
    a->ImageSizeSetup(0, nullptr, nullptr, nullptr);
    // A buffer that exists but holds only 64 zeroed bytes where a complete metadata record is
    // expected.
    CBuffer small(nullptr, false);
    u8 bytes[64] = {};
    void* ad[1] = {bytes};
    unsigned long sz[1] = {sizeof bytes}, st[1] = {0};
    small.Assign(0, 1, ad, sz, st);
    a->ImageSizeSetup(0, &small, nullptr, nullptr);
    Frame f;
    a->ImageSizeSetup(9, &f.buf, nullptr, &f.extra);  // no such channel
    // Raw sizes the 16-bit size registers cannot hold, or none at all.
    for (auto [w, h] : {std::pair<u32, u32>{70000, 3000}, {4000, 0}, {0, 0}}) {
      // The width 70000 is above 65535, the largest 16-bit value, and would be cut to a wrong
      // size. One zero dimension is enough for a refusal, as the 4000 x 0 case shows.
      f.M().beInputWidth = w, f.M().beInputHeight = h;
      a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    }
    EXPECT_TRUE(calls.empty());
    // A refused frame must not mark the sizes as valid either, since other code, such as the slave
    // LTM derivation, relies on this flag of the master.
    EXPECT_EQ(a->Descriptor(0)->sizesValid, 0);
    delete a;
  });
}

}  // namespace
