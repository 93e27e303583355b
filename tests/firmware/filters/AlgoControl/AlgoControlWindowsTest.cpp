// The controller's statistics windows (fitting into the decimated grid, the
// floating, bracket and face windows, through a recording statistics driver
// and the stream's header) and its first per-frame set-up with the small
// computations beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AlgoControlSetupServices.h"
#include "AlgoControlStandIn.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/BE/sCIspFDProc.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "bases/CSensorTuningParam.h"
#include "filters/Flow/CVideoFlowVuno.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "service/CCameraServices.h"
#include "common/misc/IspTimeBase.h"
#include "fwtest/framework.h"

namespace {

using V = std::vector<u32>;

// The statistics driver as a recorder: every window call, and the windows
// it was given read back as the block holds them.
class RecStats : public CISPFEStatsDrvVuno {
 public:
  RecStats() : CISPFEStatsDrvVuno("FEStatsProcDrv00", nullptr, static_cast<CIspHWRegConfigVuno*>(nullptr), 0x3000) {}
  void AFWindowCongfig(u32 w, u32 x0, u32 y0, u32 x1, u32 y1) override {
    calls.push_back({'F', w, x0, y0, x1, y1});
    if (w < 16) af[w] = {x0, y0, x1 - x0, y1 - y0};
  }
  void AFCongfig(u32 w, bool on) override { calls.push_back({'f', w, on}); }
  void AWBAEWindowCongfig(u32 w, u32 x0, u32 y0, u32 x1, u32 y1) override { calls.push_back({'W', w, x0, y0, x1, y1}); }
  void AWBAECongfig(u32 w, bool on) override { calls.push_back({'w', w, on}); }
  void AFWindowGet(u32 w, sBTRect* r) override {
    if (w < 16) *r = af[w];
  }
  V Last(char kind) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if ((*it)[0] == u32(kind)) return V(it->begin() + 1, it->end());
    return {};
  }
  std::vector<V> calls;
  sBTRect af[16] = {};
};

class Ctl : public algotest::Rig {
 public:
  Ctl() : Rig(4, 4, 2) {}
  void FillSlaveMetaData(CBuffer*, CBuffer* host, sFrameExtraInfo const*, unsigned long c) override {
    filled.push_back({c, host});
  }
  std::vector<std::pair<unsigned long, CBuffer*>> filled;
};

struct Fixture {
  Ctl* a;
  RecStats* drv;
  sAlgoControlChDescr* d;
  _FE_3A_Stats_Vuno* hdr;
  Fixture() {
    a = new Ctl;
    d = a->Descriptor(0);
    drv = new RecStats;
    d->drivers[kDrvFEStats0] = drv;
    hdr = reinterpret_cast<_FE_3A_Stats_Vuno*>(d->statHdr[0]);
    Stream(4000, 3000, 0);
  }
  ~Fixture() {
    delete a;
    algotest::ServicesEnd();
  }
  sAlgoControlStatsStream& St() { return d->stats[0]; }
  void Stream(u16 w, u16 h, u8 shift, sAlgoRect crop = {0, 0, 0, 0}) {
    St().fullW = w, St().fullH = h;
    St().decX = St().decY = shift;
    St().preCrop = crop;
  }
};

void OnBoard(std::function<void(Fixture&)> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, [&] {
    Fixture f;
    body(f);
  }));
}

u32 Packed(u32 w, u32 h) { return w << 16 | h; }

TEST(AlgoControlWindows, AFAndAWBWindowsFittedToTheBlock) {
  OnBoard([](Fixture& f) {
    struct Case {
      char const* what;
      u8 shift;
      sAlgoRect crop, rect;
      V af;   // x0, y0, x1, y1
      V awb;  // empty: nothing programmed
    } const cases[] = {
        {"at x = 0 moves to 12, at y = 0 to 4", 0, {}, {0, 0, 200, 200}, {12, 4, 212, 204}, {0, 0, 200, 200}},
        {"at the right edge: 24 left free", 0, {}, {3900, 100, 100, 100}, {3900, 100, 3976, 200},
         {3900, 100, 4000, 200}},
        {"at the bottom: room for the 58 rows below", 0, {}, {100, 2900, 100, 100}, {100, 2848, 200, 2940},
         {100, 2900, 200, 3000}},
        {"rounded to 4, sizes rounded up", 0, {}, {102, 201, 97, 99}, {100, 200, 200, 300}, {100, 200, 200, 300}},
        {"one decimation shift", 1, {}, {400, 400, 800, 800}, {200, 200, 600, 600}, {200, 200, 600, 600}},
        {"a pre-ISP crop of the full size is no crop", 0, {0, 0, 4000, 3000}, {0, 0, 4, 4}, {12, 4, 16, 8},
         {0, 0, 4, 4}},
        {"an active pre-ISP crop: crop coordinates, at least 8", 0, {1000, 500, 2000, 1500}, {800, 400, 4, 400},
         {12, 4, 20, 304}, {0, 0, 8, 300}},
        {"an empty window", 0, {}, {100, 100, 0, 0}, {100, 100, 100, 100}, {}},
    };
    for (auto const& c : cases) {
      f.Stream(4000, 3000, c.shift, c.crop);
      f.drv->calls.clear();
      f.hdr->awbSize[1] = 0xABCD;
      f.a->ConfigAFWindow(0, 0, 5, c.rect);
      EXPECT_EQ(f.drv->Last('F'), (V{5, c.af[0], c.af[1], c.af[2], c.af[3]})) << c.what;
      EXPECT_EQ(f.hdr->afSize[5], Packed(c.af[2] - c.af[0], c.af[3] - c.af[1])) << c.what;
      EXPECT_EQ(f.hdr->afStartX[5], c.af[0]) << c.what;
      EXPECT_EQ(f.hdr->afStartY[5], c.af[1]) << c.what;
      f.a->ConfigAWBWindow(0, 0, 1, c.rect);
      if (c.awb.empty()) {
        EXPECT_TRUE(f.drv->Last('W').empty()) << c.what;
        EXPECT_EQ(f.hdr->awbSize[1], 0xABCDu) << c.what;
        continue;
      }
      EXPECT_EQ(f.drv->Last('W'), (V{1, c.awb[0], c.awb[1], c.awb[2], c.awb[3]})) << c.what;
      EXPECT_EQ(f.drv->Last('w'), (V{1, 1})) << c.what;
      EXPECT_EQ(f.hdr->awbSize[1], Packed(c.awb[2] - c.awb[0], c.awb[3] - c.awb[1])) << c.what;
    }
  });
}

// The host's statistics input size: the pre-ISP crop becomes the whole
// picture, so a window lands as it would with no crop at that size.
TEST(AlgoControlWindows, StatisticsInputSizeResetsThePreIspCrop) {
  OnBoard([](Fixture& f) {
    sAlgoRect const rect{800, 400, 4, 400};
    f.Stream(4032, 3024, 0);
    f.a->ConfigAFWindow(0, 0, 5, rect);
    V const uncropped = f.drv->Last('F');
    f.Stream(4000, 3000, 0, {1000, 500, 2000, 1500});
    ASSERT_EQ(f.a->StatInputSizeConfig(0, 0, 4032, 3024), 0);
    EXPECT_EQ(f.St().fullW, 4032u);
    EXPECT_EQ(f.St().fullH, 3024u);
    EXPECT_EQ(f.St().preCrop, (sAlgoRect{0, 0, 4032, 3024}));
    f.drv->calls.clear();
    f.a->ConfigAFWindow(0, 0, 5, rect);
    EXPECT_EQ(f.drv->Last('F'), uncropped);

    ASSERT_EQ(f.a->StatEnable(0, 1, true), 0);
    EXPECT_EQ(f.d->stats[1].enable, 1u);
    // Out of range: refused, nothing changed.
    struct Bad {
      unsigned long channel;
      u32 unit, w, h;
    } const bad[] = {{f.a->Channels(), 0, 64, 48}, {0, 2, 64, 48}, {0, 0, 0x10000, 48}, {0, 0, 64, 0x10000}};
    for (Bad const& b : bad) {
      EXPECT_EQ(f.a->StatInputSizeConfig(b.channel, b.unit, b.w, b.h), -1) << b.channel << " " << b.unit;
      EXPECT_EQ(f.a->StatEnable(b.channel, b.unit, false), b.unit > 1 || b.channel >= f.a->Channels() ? -1 : 0);
    }
    EXPECT_EQ(f.St().fullW, 4032u);
    EXPECT_EQ(f.d->stats[1].enable, 1u);
  });
}

TEST(AlgoControlWindows, InputCropInTheBlocksGrid) {
  OnBoard([](Fixture& f) {
    u32 x = 7, y = 7, w = 7, h = 7;
    EXPECT_EQ(f.a->GetAdjustedPreISPCropInput(0, 0, &x, &y, &w, &h), -1);  // no input crop
    f.Stream(4000, 3000, 1, {1000, 500, 2000, 1500});
    f.St().inCrop = {1200, 600, 4000, 800};
    ASSERT_EQ(f.a->GetAdjustedPreISPCropInput(0, 0, &x, &y, &w, &h), 0);
    EXPECT_EQ((V{x, y, w, h}), (V{100, 48, 900, 400}));  // cut at the crop's width
  });
}

TEST(AlgoControlWindows, FloatingWindowAndTheFaceAWBWindows) {
  OnBoard([](Fixture& f) {
    f.Stream(4000, 3000, 1);
    f.a->ConfigAF4Floating(0, 0, {1000, 1000, 400, 200});  // no floating window
    EXPECT_EQ(FEStatHdr16(f.hdr, kFEStatHdrFloatIndex), 0xFFFF);
    EXPECT_EQ(FEStatHdr32(f.hdr, kFEStatHdrFloatSize), 0u);
    EXPECT_TRUE(f.drv->calls.empty());

    f.St().floatAfWin = 3;
    f.a->ConfigAF4Floating(0, 0, {1000, 1000, 400, 200});
    EXPECT_EQ(f.drv->Last('F'), (V{3, 500, 500, 700, 600}));
    EXPECT_EQ(FEStatHdr16(f.hdr, kFEStatHdrFloatIndex), 3);
    EXPECT_EQ(FEStatHdr32(f.hdr, kFEStatHdrFloatSize), Packed(200, 100));
    EXPECT_EQ(f.drv->Last('f'), (V{3, 1}));
    EXPECT_EQ(f.hdr->afEnable[3], 1);
    f.a->ConfigAF4Floating(0, 0, {1000, 1000, 0, 200});  // empty: the window goes off
    EXPECT_EQ(f.drv->Last('f'), (V{3, 0}));
    EXPECT_EQ(f.hdr->afEnable[3], 0);

    // Without a face windows 2 and 3 go off at (0, 0)-(100, 100).
    f.Stream(4000, 3000, 0);
    f.drv->calls.clear();
    f.hdr->awbSize[2] = f.hdr->awbSize[3] = 1;
    f.a->ConfigAWBWindow4FD(0, 0);
    EXPECT_EQ(f.drv->calls, (std::vector<V>{{'w', 2, 0}, {'W', 2, 0, 0, 100, 100}, {'w', 3, 0}, {'W', 3, 0, 0, 100, 100}}));
    EXPECT_EQ(f.hdr->awbSize[2] | f.hdr->awbSize[3], 0u);
    // With one: 40 % and 60 % of it about its centre.
    f.St().faceAwbRect = {1000, 1000, 500, 500};
    f.a->ConfigAWBWindow4FD(0, 0);
    EXPECT_EQ(f.drv->calls[f.drv->calls.size() - 4], (V{'W', 2, 1148, 1148, 1348, 1348}));
    EXPECT_EQ(f.drv->Last('W'), (V{3, 1100, 1100, 1400, 1400}));
  });
}

TEST(AlgoControlWindows, BracketCaptureWindowsThenTheSavedOnesBack) {
  OnBoard([](Fixture& f) {
    f.Stream(4000, 3000, 1);
    f.a->ConfigAFWindow(0, 0, 0, {400, 400, 800, 800});
    f.hdr->afEnable[0] = 1;
    f.hdr->afEnable[5] = 0;
    f.St().bracketAfWin[1] = {2000, 1000, 400, 400};
    sAlgoWindowFrame fr = {};

    fr.bracketCapture = 1;  // first frame of the burst
    f.a->ConfigAFWindow4BracketCapture(0, 0, fr);
    EXPECT_EQ(f.St().savedAfWin[0].enable, 1);
    EXPECT_EQ(f.St().savedAfWin[0].rect, (sAlgoRect{400, 400, 800, 800}));  // back in full resolution
    EXPECT_EQ(f.hdr->afEnable[0], 0);
    EXPECT_EQ(f.hdr->afSize[0], 0u);
    EXPECT_EQ(f.hdr->afEnable[1], 1);
    EXPECT_EQ(f.drv->af[1].x, 1000u);

    fr.bracketSecond = 1, fr.bracketEnd = 1;  // its last frame: the saved windows stay saved
    f.a->ConfigAFWindow4BracketCapture(0, 0, fr);
    EXPECT_EQ(f.St().savedAfWin[0].rect, (sAlgoRect{400, 400, 800, 800}));
    EXPECT_EQ(f.St().bracketRestore, 1);

    f.drv->calls.clear();
    f.a->ConfigAFWindow4BracketCapture(0, 0, sAlgoWindowFrame{});  // the frame after
    EXPECT_EQ(f.St().bracketRestore, 0);
    EXPECT_EQ(f.St().bracketAfWin[1], (sAlgoRect{0, 0, 0, 0}));
    EXPECT_EQ(f.hdr->afEnable[0], 1);
    EXPECT_EQ(f.hdr->afSize[0], Packed(400, 400));
    EXPECT_EQ(f.drv->af[0].x, 200u);
    EXPECT_EQ(f.hdr->afEnable[1], 0);
    EXPECT_EQ(f.hdr->afSize[1], 0u);
  });
}

TEST(AlgoControlWindows, FaceAFWindowFollowsTheFaceSizeWithHysteresis) {
  OnBoard([](Fixture& f) {
    algotest::OutputSizeSet(0, 1000, 1000);
    auto& st = f.St();
    st.fdEnable = st.fdAfActive = 1;
    st.fdAfWin = 2;
    st.faceAfDefault = st.faceAfRect = {300, 300, 100, 100};
    u8 hook = 0;
    sAlgoWindowFrame fr = {};
    fr.afMode = 1;
    fr.hookRequest = &hook;
    struct Step {
      u32 w;      // pixels, 8 high
      u8 big;
    } const steps[] = {{600, 0}, {620, 1}, {588, 1}, {580, 0}};  // diagonals 600.05, 620.05, 588.05, 580.06
    u64 ts = 100;
    for (auto const& s : steps) {
      ts += 10;
      fr.timeStamp = ts;
      algotest::FacesAdd(0, ts, {{{0.1005f, 0.2005f, (float(s.w) + 0.5f) / 1000.0f, 0.0085f}}});
      f.a->UpdateAFFD(fr, 0, 0);
      EXPECT_EQ(st.bigFace, s.big) << s.w;
      EXPECT_NEAR(st.faceDiag, std::sqrt(float(s.w * s.w + 64)), 0.01) << s.w;
      if (s.big) {
        EXPECT_EQ(st.faceAfRect, (sAlgoRect{100, 200, s.w, 8}));
        EXPECT_EQ((V{st.faceNorm[0], st.faceNorm[2]}), (V{100, s.w}));
      } else {
        EXPECT_EQ(st.faceAfRect, st.faceAfDefault);
        EXPECT_EQ(st.faceNorm[2], 0u);
      }
    }

    // The header's face fields and the hook flags.
    u32 flags[4];
    algotest::FacesAdd(0, ts + 10, {{{0.1005f, 0.2005f, 0.7005f, 0.0085f}}});
    fr.timeStamp = ts + 10;
    f.a->UpdateAFFD(fr, 0, 0);
    f.a->ConfigAFWindow4FD(0, 0, fr);
    EXPECT_EQ(FEStatHdr16(f.hdr, kFEStatHdrFaceIndex), 2);
    EXPECT_EQ(FEStatHdr32(f.hdr, kFEStatHdrFaceSize), Packed(700, 8));
    EXPECT_EQ(f.drv->Last('F')[0], 2u);
    std::memcpy(flags, reinterpret_cast<u8*>(f.hdr) + kFEStatHdrOverlays, sizeof flags);
    EXPECT_EQ((V{flags[0], flags[1], flags[2], flags[3]}), (V{1, 1, 0, 0}));
    EXPECT_EQ(hook, 1);

    fr.timeStamp = ts + 20;  // no face record for it: the default window
    f.a->UpdateAFFD(fr, 0, 0);
    EXPECT_EQ(st.bigFace, 0);
    f.a->ConfigAFWindow4FD(0, 0, fr);
    std::memcpy(flags, reinterpret_cast<u8*>(f.hdr) + kFEStatHdrOverlays, sizeof flags);
    EXPECT_EQ((V{flags[0], flags[1]}), (V{1, 0}));
    EXPECT_EQ(hook, 0);

    // A face the block cannot measure inside the input crop is no face window.
    fr.faceAfEnable = 1;
    st.inCrop = {2000, 2000, 1000, 800};
    algotest::FacesAdd(0, ts + 30, {{{0.1005f, 0.2005f, 0.7005f, 0.0085f}}});
    fr.timeStamp = ts + 30;
    f.a->UpdateAFFD(fr, 0, 0);
    EXPECT_EQ(st.bigFace, 0);
    EXPECT_EQ(st.faceAfRect, st.faceAfDefault);
    st.inCrop = {0, 0, 4000, 3000};
    algotest::FacesAdd(0, ts + 40, {{{0.1005f, 0.2005f, 0.7005f, 0.0085f}}});
    fr.timeStamp = ts + 40;
    f.a->UpdateAFFD(fr, 0, 0);
    EXPECT_EQ(st.bigFace, 1);

    st.fdAfWin = 65535;
    f.a->ConfigAFWindow4FD(0, 0, fr);
    EXPECT_EQ(FEStatHdr16(f.hdr, kFEStatHdrFaceIndex), 65535);
    EXPECT_EQ(FEStatHdr32(f.hdr, kFEStatHdrFaceSize), 0u);
  });
}

TEST(AlgoControlWindows, FacesOfAnotherCameraScaledByTheFieldOfView) {
  OnBoard([](Fixture& f) {
    algotest::OutputSizeSet(0, 1000, 1000);
    auto& st = f.St();
    st.fdEnable = st.fdAfActive = 1;
    st.fdAfWin = 2;
    st.roiOverride = 1, st.roiSource = 1;  // channel 1's faces
    sAlgoWindowFrame fr = {};
    fr.afMode = 0;
    fr.timeStamp = 50;
    algotest::FacesAdd(1, 50, {{{0.4005f, 0.4005f, 0.2005f, 0.2005f}}});
    struct Case {
      float ratio0;
      V want;  // the face's thousandths
    } const cases[] = {{0.5f, {300, 300, 400, 400}}, {1.0f, {400, 400, 200, 200}}, {0.0f, {400, 400, 200, 200}}};
    for (auto const& c : cases) {
      fr.fovRatio[0] = c.ratio0;
      f.a->UpdateAFFD(fr, 0, 0);
      EXPECT_EQ(V(st.faceNorm, st.faceNorm + 4), c.want) << c.ratio0;
      EXPECT_EQ(f.d->fovRatioCopy[0], c.ratio0);
    }
  });
}

TEST(AlgoControlWindows, FaceAWBRectangleFromTheRegionService) {
  OnBoard([](Fixture& f) {
    algotest::OutputSizeSet(0, 1000, 1000);
    f.St().fdEnable = 1;
    f.St().fdScale = 8192;  // twice the face
    struct Case {
      char const* what;
      algotest::FaceRect face;
      sAlgoRect want;
    } const cases[] = {
        {"widened about its centre", {{0.5f, 0.5f, 0.125f, 0.125f}}, {438, 438, 250, 250}},
        {"cut at the output's edge", {{0.875f, 0.875f, 0.125f, 0.125f}}, {813, 813, 187, 187}},
        {"not before the origin", {{0.0f, 0.0f, 0.125f, 0.125f}}, {0, 0, 250, 250}},
        {"a coordinate above 1.0 is refused: the last one stays", {{1.5f, 0.5f, 0.1f, 0.1f}}, {0, 0, 250, 250}},
    };
    u64 ts = 1000;
    for (auto const& c : cases) {
      ts += 10;
      algotest::FacesAdd(0, ts, {c.face});
      sAlgoWindowFrame fr = {};
      fr.timeStamp = ts;
      f.a->ProcessAWBFDInput(0, 0, fr);
      EXPECT_EQ(f.St().faceAwbRect, c.want) << c.what;
    }
    algotest::FacesAdd(0, ts + 10, {});
    sAlgoWindowFrame fr = {};
    fr.timeStamp = ts + 10;
    f.a->ProcessAWBFDInput(0, 0, fr);
    EXPECT_EQ(f.St().faceAwbRect, (sAlgoRect{0, 0, 0, 0}));
  });
}

TEST(AlgoControlWindows, SlaveFaceResultScaledByTheFieldOfView) {
  OnBoard([](Fixture& f) {
    algotest::FacesAdd(1, 1, {});  // the region service exists
    f.a->Descriptor(1)->fovRatioCopy[1] = 0.5f;  // the slave sees twice the master's field
    unsigned long sz[1] = {100 + 11 * 104};
    CBufferPoolStatic pool("FDResults", nullptr, 2, 1, sz, nullptr, nullptr);
    CBuffer* master = pool.Get(0);
    CBuffer* slave = pool.Get(0);
    u8* p = static_cast<u8*>(master->address[0]);
    std::memset(p, 0, sz[0]);
    sCIspFDProcDescr h = {};
    h.frameId = 9, h.timeStamp = 500, h.faceCount = 3;
    std::memcpy(p, &h, sizeof h);
    struct {
      u32 r[4];
      u16 real;
    } const faces[3] = {{{400, 400, 200, 200}, 1}, {{0, 0, 10, 0}, 1}, {{600, 600, 100, 100}, 0}};
    for (u32 k = 0; k < 3; ++k) {
      std::memcpy(p + 100 + 104 * k, faces[k].r, 16);
      std::memcpy(p + 100 + 104 * k + 72, &faces[k].real, 2);
    }
    u32 const extra[4] = {0xAB, 0, 0, 0};
    u32 summary[4];
    f.a->GenerateSlaveFDResult(0, 1, master, slave, extra, summary);
    // The empty face is skipped; the real one is the largest.
    sCIspFDProcDescr out;
    std::memcpy(&out, slave->address[0], sizeof out);
    EXPECT_EQ((V{out.frameId, out.faceCount, u32(out.largestFace)}), (V{9, 2, 0}));
    EXPECT_EQ((V{summary[0], summary[3]}), (V{0xAB, 2}));
    EXPECT_EQ(f.a->Descriptor(1)->faceCount, 2u);
    auto regions = algotest::FacesOf(1, 500);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ((V{regions[0].first, regions[1].first}), (V{2, 13}));  // a face, and another region
    EXPECT_NEAR(regions[0].second.v[0], 0.3f, 1e-6);
    EXPECT_NEAR(regions[0].second.v[2], 0.4f, 1e-6);
    EXPECT_NEAR(regions[1].second.v[0], 0.7f, 1e-6);
    master->Release();
    slave->Release();
  });
}

// --- The first per-frame set-up ---

struct Frame {
  CBufferPoolStatic* pool;
  CBuffer* meta;
  CBuffer* host;
  sMetaData* m;
  Frame() {
    unsigned long sz[1] = {sizeof(sMetaData)};
    pool = new CBufferPoolStatic("SetupMeta", nullptr, 4, 1, sz, nullptr, nullptr);
    meta = pool->Get(0);
    host = pool->Get(0);
    m = static_cast<sMetaData*>(meta->address[0]);
    std::memset(m, 0, sizeof *m);
    std::memset(host->address[0], 0, sizeof(sMetaData));
    u32 const s0 = 268;  // section 0 right after the header
    std::memcpy(static_cast<u8*>(host->address[0]) + 20, &s0, 4);
  }
  ~Frame() {
    meta->Release();
    host->Release();
    delete pool;
  }
  sAlgoMiscFrameMeta* S() { return AlgoMiscFrameMeta(m); }
};

// The raw processing driver's first-pixel phase, recorded.
struct FirstPixelRaw : CISPRawProcDrvVuno {
  FirstPixelRaw() : CISPRawProcDrvVuno("RAW", nullptr, nullptr) {}
  void SetFirstPixel(u32 p) override { phase = i32(p); }
  i32 phase = -1;
};

TEST(AlgoControlMiscSetup, RawFormatFrameCopiesAndRawPassThrough) {
  OnBoard([](Fixture& f) {
    Frame fr;
    auto* raw = new FirstPixelRaw;
    f.d->drivers[kDrvRawProc] = raw;
    fr.S()->firstPixel = 2;
    f.a->MiscSetup(0, fr.meta, nullptr, nullptr);
    EXPECT_EQ(raw->phase, 2) << "the frame's Bayer phase reaches the raw block";
    f.d->drivers[kDrvRawProc] = nullptr;
    delete raw;
    struct Case {
      u8 code;
      u32 format;
    } const formats[] = {{0, 0}, {4, 9}, {5, 0xFFFFFFFF}, {7, 18}, {11, 16}, {14, 10}, {15, 4}, {16, 0xFFFFFFFF}};
    for (auto const& c : formats) {
      fr.S()->rawFormatCode = c.code;
      f.a->MiscSetup(0, fr.meta, nullptr, nullptr);
      EXPECT_EQ(f.d->rawFormat, c.format) << int(c.code);
    }
    fr.m->frameNumber = 42;
    fr.S()->rawFormatBits = 0xA5;
    fr.S()->rawFormatFlag = 3;
    fr.S()->crops[2][2] = 1920;
    for (size_t i = 0; i < sizeof(fr.m->wb.gains) / sizeof(fr.m->wb.gains[0]); ++i) fr.m->wb.gains[i] = 0x1800;
    fr.m->wb.ccm[1] = 300;
    f.a->MiscSetup(0, fr.meta, nullptr, nullptr);
    EXPECT_EQ((V{f.d->rawFormatLow, f.d->rawFormatHigh, f.d->rawFormatBit, f.d->setupFrame, f.d->procCropSetup.w}),
              (V{5, 10, 1, 42, 1920}));
    EXPECT_EQ(fr.m->wb.gains[0], 0x1800);  // not a pass-through frame

    fr.S()->rawPathMode = 3;
    f.a->MiscSetup(0, fr.meta, nullptr, nullptr);
    for (u32 i = 0; i < 4; ++i) {
      EXPECT_EQ(fr.m->wb.gains[i], 0x1000);
      EXPECT_EQ(fr.m->wb.appliedGains[i], 0x1000);
      EXPECT_EQ(fr.m->wb.gains2[i], 0x1000);
      EXPECT_EQ(fr.m->wbGains[i], 0x1000);
    }
    EXPECT_EQ(fr.S()->colourGain, 0x1000);
    EXPECT_EQ(u32(fr.S()->colourGainPair), 0x10001000u);
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(fr.m->wb.ccm[i], i % 4 == 0 ? 0x1000 : 0) << i;
  });
}

TEST(AlgoControlMiscSetup, GroupRecordHeldUntilEveryCameraContributed) {
  OnBoard([](Fixture& f) {
    Frame fr;
    auto* am = AlgoFrameMeta(fr.m);
    am->syncWord = 3u << 24;  // a group of three
    for (unsigned long c = 0; c < 3; ++c) f.a->Descriptor(c)->msEnabled = 1;
    f.a->Descriptor(0)->msMaster = 1;
    f.a->Descriptor(1)->msMaster = f.a->Descriptor(2)->msMaster = 0;
    int const before = fr.host->GetRetain();

    f.a->MiscSetup(0, fr.meta, fr.host, nullptr);
    EXPECT_EQ(fr.host->GetRetain(), before + 1);
    EXPECT_EQ(f.a->mGroupCount, 1u);
    f.a->MiscSetup(1, fr.meta, fr.host, nullptr);
    f.a->MiscSetup(1, fr.meta, fr.host, nullptr);  // a second frame of the same camera does not count
    EXPECT_EQ(f.a->mGroupCount, 2u);
    f.a->MiscSetup(2, fr.meta, fr.host, nullptr);
    EXPECT_EQ(f.a->filled.size(), 2u);
    EXPECT_EQ(f.a->mGroupRecord, nullptr);
    EXPECT_EQ(fr.host->GetRetain(), before);

    // The master's next frame gives back a record its group did not complete.
    f.a->MiscSetup(0, fr.meta, fr.host, nullptr);
    f.a->MiscSetup(0, fr.meta, fr.host, nullptr);
    EXPECT_EQ(fr.host->GetRetain(), before + 1);
    EXPECT_EQ(f.a->mGroupCount, 1u);
    // Section 0 takes the shared word and the capture flag.
    fr.S()->masterShare.shared = 0x1234, fr.S()->masterShare.captureFlag = 1;
    f.a->MiscSetup(1, fr.meta, fr.host, nullptr);
    u8 const* s0 = static_cast<u8*>(fr.host->address[0]) + 268;
    u16 shared;
    std::memcpy(&shared, s0 + 0x214, 2);
    EXPECT_EQ(shared, 0x1234);
    EXPECT_EQ(s0[0x216], 1);
    am->syncWord = 0;  // a master frame without a group gives the record back
    f.a->MiscSetup(0, fr.meta, fr.host, nullptr);
    EXPECT_EQ(f.a->mGroupRecord, nullptr);
    EXPECT_EQ(fr.host->GetRetain(), before);
  });
}

TEST(AlgoControlMiscSetup, OutputChangesAndTheValidWindowMode) {
  OnBoard([](Fixture& f) {
    Frame fr;
    fr.m->frameNumber = 77;
    struct Case {
      u8 ycc, bes0, bes1, mode;
    } const modes[] = {{0, 1, 1, 0}, {1, 0, 0, 2}, {1, 1, 0, 3}, {1, 0, 1, 3}};
    for (auto const& c : modes) {
      f.d->yccEn = c.ycc, f.d->besEn[0] = c.bes0, f.d->besEn[1] = c.bes1;
      f.a->MiscSetup(0, fr.meta, nullptr, nullptr);
      EXPECT_EQ(fr.S()->frameMode, c.mode);
    }
    EXPECT_EQ(f.d->flowRestart, 0);
    f.d->yccChanged = 1;
    f.a->MiscSetup(0, fr.meta, nullptr, nullptr);
    EXPECT_EQ((V{f.d->yccChanged, f.d->flowRestart, f.d->outputChangeFrame}), (V{0, 1, 77}));
  });
}

TEST(AlgoControlMiscSetup, SlaveFullRefreshEveryQuarterSecond) {
  OnBoard([](Fixture& f) {
    Frame fr;
    f.d->msEnabled = 1;  // a slave's video frame
    u64 const now = IspTimeCodeGet(), ms = IspTimestampFrequency() / 1000;
    struct Step {
      char const* what;
      u64 agoA, agoB;  // milliseconds since the two stamps
      u8 was[2];       // requests still pending from before
      V want;          // fullRefreshA, fullRefreshB, slaveRefreshNow
    } const steps[] = {
        {"both recent", 1, 1, {0, 0}, {0, 0, 0}},
        {"a quarter second after both", 250, 260, {0, 0}, {1, 1, 1}},
        {"only A due", 300, 100, {0, 0}, {1, 0, 0}},
        {"B not due but still pending", 1, 1, {0, 1}, {0, 1, 1}},
    };
    for (auto const& s : steps) {
      f.d->fullRefreshStampA = now - s.agoA * ms, f.d->fullRefreshStampB = now - s.agoB * ms;
      f.d->fullRefreshA = s.was[0], f.d->fullRefreshB = s.was[1];
      f.a->MiscSetup(0, fr.meta, nullptr, nullptr);
      EXPECT_EQ((V{f.d->fullRefreshA, f.d->fullRefreshB, f.d->slaveRefreshNow}), s.want) << s.what;
    }
    EXPECT_EQ(f.d->fullRefreshStampA, now - 1 * ms);  // a stamp moves only when its refresh is due
    // A master's frame, or a still, never asks.
    AlgoFrameMeta(fr.m)->msMasterFrame = 1;
    f.d->fullRefreshA = f.d->fullRefreshB = 0;
    f.d->fullRefreshStampA = now - 1000 * ms;
    f.a->MiscSetup(0, fr.meta, nullptr, nullptr);
    EXPECT_EQ(f.d->fullRefreshA, 0);
  });
}

// Three or more cameras: the slaves' temporal filters stop, once.
class CtfFlow : public CVideoFlowVuno {
 public:
  CtfFlow() : CVideoFlowVuno("VFlowCtf", nullptr, 30, 4, 4) {}
  int StopCTF(unsigned long c, bool flush) override {
    stops.push_back({u32(c), flush});
    return 0;
  }
  std::vector<V> stops;
};

TEST(AlgoControlMiscSetup, SlavesTemporalFiltersStopInAGroupOfThree) {
  OnBoard([](Fixture& f) {
    Frame fr;
    CtfFlow flow;
    for (unsigned long c = 0; c < 4; ++c) {
      sAlgoControlChDescr* d = f.a->Descriptor(c);
      d->videoFlow = &flow;
      d->videoFlowRunning = 1;
      d->ctfRunning = 1;
      d->slaveCamProcMode = c == 2 ? 0 : 1;  // channel 2 processes as a master
    }
    f.a->Descriptor(3)->ctfRunning = 0, f.a->Descriptor(3)->ctfFlushPending = 1;
    f.a->mMsControlMask = 0xF;
    fr.S()->excludedChannel = 0;
    f.a->mSyncConfig.participants = 2;
    f.a->MiscSetup(0, fr.meta, nullptr, nullptr);
    EXPECT_TRUE(flow.stops.empty());  // two cameras: nothing stops
    f.a->mSyncConfig.participants = 3;
    f.a->MiscSetup(0, fr.meta, nullptr, nullptr);
    f.a->MiscSetup(0, fr.meta, nullptr, nullptr);
    EXPECT_EQ(flow.stops, (std::vector<V>{{1, 0}, {3, 1}}));
    for (unsigned long c : {1ul, 3ul}) {
      sAlgoControlChDescr* d = f.a->Descriptor(c);
      EXPECT_EQ((V{d->ctfRunning, d->ctfFlushPending, u32(d->noiFlags & 2)}), (V{0, 0, 2})) << c;
    }
    EXPECT_EQ(f.a->Descriptor(0)->ctfRunning, 1);
    for (unsigned long c = 0; c < 4; ++c) f.a->Descriptor(c)->videoFlow = nullptr;
  });
}

// A tuning whose temporal-filter table holds the motion breakpoints.
class MotionTuning : public CSensorTuningParam {
 public:
  MotionTuning() : CSensorTuningParam("MotionTuning", nullptr) {
    float const X[5] = {1, 2, 4, 8, 16}, Y[5] = {1, 2, 3, 4, 5};
    std::memcpy(t, X, sizeof X);
    std::memcpy(t + 6, Y, sizeof Y);
    float const P[3] = {0, 100, 200}, Q[3] = {6.4f, 6.4f, 6.4f};  // x 0.15625 = 1
    std::memcpy(t + 12, P, sizeof P);
    std::memcpy(t + 15, Q, sizeof Q);
    for (u32 j = 0; j < 5; ++j) t[18 + j] = float(j + 1), t[23 + j] = 1.0f;
    t[28] = 1.0f;
  }
  void const* CTFTuningParamGet() override { return t; }
  u32 CTFTuningParamSize() override { return short_ ? 32 : sizeof t; }
  float t[29] = {};
  bool short_ = false;
};

TEST(AlgoControlMiscSetup, MotionTablesFromTheGainAndMotion) {
  OnBoard([](Fixture& f) {
    CTuningParamService service("Tuning", nullptr);
    MotionTuning tuning;
    service.TuningParamRegister(0, &tuning);
    Frame fr;
    fr.S()->channelIndex = 0;
    fr.S()->totalGainParts[0] = 256, fr.S()->totalGainParts[1] = 256, fr.S()->totalGainParts[2] = 256;  // gain 1
    fr.S()->motionMeasure = 50;
    std::vector<u16> T(325, 1);
    f.a->MakeMotiontable(T.data(), 0, fr.m, 1.0f, nullptr);
    // 65535 / ((c x i)^3 + 1), the curve's c = j + 1.
    EXPECT_EQ((std::vector<u16>{T[0], T[1], T[2], T[65 + 1], T[64]}), (std::vector<u16>{65535, 32767, 7281, 7281, 0}));
    // Gain 3 lies half way between the breakpoints 2 and 4: the factor 2.5.
    fr.S()->totalGainParts[0] = 768;
    f.a->MakeMotiontable(T.data(), 0, fr.m, 1.0f, nullptr);
    EXPECT_EQ(T[1], 3941);
    f.a->MakeMotiontable(T.data(), 0, fr.m, 2.0f, nullptr);  // the strength scales it too
    EXPECT_EQ(T[1], 65535 / 126);

    // A tuning table too short for the curves, or a channel beyond 3: the table stays.
    std::vector<u16> const before = T;
    tuning.short_ = true;
    f.a->MakeMotiontable(T.data(), 0, fr.m, 1.0f, nullptr);
    tuning.short_ = false;
    fr.S()->channelIndex = 4;
    f.a->MakeMotiontable(T.data(), 0, fr.m, 1.0f, nullptr);
    EXPECT_EQ(T, before);
    service.TuningParamUnregister(0);
  });
}

TEST(AlgoControlMiscSetup, SmallComputations) {
  OnBoard([](Fixture& f) {
    u16 t[6] = {1, 1, 1, 1, 1, 7};
    CAlgoControl::MakeAverageMotiontable(t, 5, 3);
    EXPECT_EQ((std::vector<u16>(t, t + 6)), (std::vector<u16>{49152, 49152, 49152, 49152, 49152, 7}));
    CAlgoControl::MakeAverageMotiontable(t, 0, 1);
    EXPECT_EQ(t[0], 49152);

    struct Key {
      u32 w, h, tw, th, factor;
    } const keys[] = {{4000, 3000, 1000, 750, 2}, {4000, 3000, 4000, 3000, 0}, {4000, 3000, 0, 750, 0},
                      {4000, 3000, 2000, 1500, 1}, {4000, 3000, 500, 375, 3},  {1, 1, 0, 0, 0}};
    for (auto const& k : keys)
      EXPECT_EQ(f.a->GetKeySubsampleFactor({0, 0, k.w, k.h}, {k.tw, k.th}), k.factor) << k.tw << "x" << k.th;

    sFrameCompanionM$ConfigInfo fc = {{9, 9}};
    f.a->ComputerFrameCmpnM$Config(0, 1920, &fc, 0, 0, 0);
    EXPECT_EQ((V{fc.word[0], fc.word[1]}), (V{480, 240}));
    f.a->ComputerFrameCmpnM$Config(0, 1920, &fc, 1, 2, 0);
    EXPECT_EQ(fc.word[0], 28u);
    f.a->ComputerFrameCmpnM$Config(0, 64, &fc, 2, 0, 0);
    EXPECT_EQ(fc.word[0], 28u);

    // Sorting packed coordinate words: by the second field, then the first.
    u32 words[] = {1u | 2u << 13, 5u | 1u << 13, 3u | 1u << 13, 1u | 2u << 13};
    std::qsort(words, 4, sizeof words[0], CAlgoControl::CompareAddr2);
    EXPECT_EQ(V(words, words + 4), (V{3u | 1u << 13, 5u | 1u << 13, 1u | 2u << 13, 1u | 2u << 13}));
    EXPECT_EQ(CAlgoControl::CompareAddr2(&words[2], &words[3]), 0);

    // Lux-adapted knob: the fixed knob unless suspended.
    Frame fr;
    fr.S()->luxLevel = 300;
    f.d->luxCtrl->modes[4].ManualLevel = 77;  // manual by default
    EXPECT_EQ(CAlgoControl::GenerateLuxAdaptiveParams(f.d, fr.m), 77);
    EXPECT_EQ(f.d->luxNoiseKnob, 77u);
    EXPECT_EQ(f.d->luxState[4], 0);
    f.d->ctl.laSuspended[kLACNF] = 1;
    EXPECT_EQ(CAlgoControl::GenerateLuxAdaptiveParams(f.d, fr.m), 0);
    EXPECT_EQ(f.d->luxState[4], 1);  // the host report's suspend byte
  });
}

TEST(AlgoControlMiscSetup, MultiScaleNoiseReductionPyramid) {
  OnBoard([](Fixture& f) {
    sMsMbnrM$ConfigInfo i;
    EXPECT_EQ(f.a->ComputeMsMbnrM$Config(1920, 1080, false, false, false, &i, 0, 5), 3840u);
    EXPECT_EQ((V(i.levelOn, i.levelOn + 5)), (V{1, 1, 1, 1, 0}));  // 1081 rows are too few for level 4
    EXPECT_EQ(i.topLevel, 3);
    EXPECT_EQ((V(i.margin, i.margin + 5)), (V{100, 50, 25, 13, 0}));
    EXPECT_EQ(i.marginTop, 7);
    EXPECT_EQ((V(i.lineStart, i.lineStart + 6)), (V{3840, 3840, 1920, 960, 480, 960}));
    EXPECT_EQ((V(i.levelW, i.levelW + 5)), (V{1920, 960, 480, 240, 120}));
    EXPECT_EQ((V(i.levelH, i.levelH + 5)), (V{1080, 540, 270, 135, 68}));
    EXPECT_EQ(i.nextH, 68);

    // Too small for any level; the edge and extra flags still widen the margin.
    EXPECT_EQ(f.a->ComputeMsMbnrM$Config(100, 100, true, true, false, &i, 0, 5), 200u);
    EXPECT_EQ((V(i.levelOn, i.levelOn + 5)), (V{0, 0, 0, 0, 0}));
    EXPECT_EQ((V{i.topLevel, i.margin[0], i.margin[1], i.marginTop, i.lineStart[5], i.nextH}),
              (V{0, 4, 0, 2, 400, 50}));
    // The level limit turns levels off.
    f.a->ComputeMsMbnrM$Config(1920, 1080, false, false, false, &i, 0, 2);
    EXPECT_EQ((V{i.levelOn[2], i.topLevel}), (V{0, 1}));
  });
}

}  // namespace
