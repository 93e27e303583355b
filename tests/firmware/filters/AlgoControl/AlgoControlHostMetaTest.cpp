// The processing controller's share of a frame's host metadata, written for
// a frame after its image-size setup and read back by the host model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/Flow/CFlowBase.h"
#include "fwtest/framework.h"
#include "host_metadata.h"
#include "lumo/CBuffer.h"
#include "service/CProcWindowService.h"

namespace {

class HostMetaAlgoControl : public CAlgoControl {
 public:
  using CAlgoControl::CAlgoControl;
  int ChannelInit(unsigned long) override { return 0; }
  int CreateHWDriver(unsigned long) override { return 0; }
  int ReturnIspClientReq(unsigned long, i32) override { return 0; }
  int StatsBuffFree(unsigned long, sEntry*) override { return 0; }
};

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, body));
}

// A record holding the given sections (index, size), laid out in order.
struct Record {
  std::vector<u8> bytes;
  CBuffer buf{nullptr, false};
  explicit Record(std::vector<std::pair<u32, u32>> sections) {
    u32 off = kHostMetaFirstSection;
    std::vector<u32> offsets(kHostMetaSections, 0);
    for (auto [s, size] : sections) offsets[s] = off, off += (size + 3) & ~3u;
    bytes.assign(off, 0);
    auto* h = reinterpret_cast<sCIspMetaDataSharedHeader*>(bytes.data());
    h->frameNumber = 7;
    h->sectionCount = kHostMetaSections;
    std::memcpy(h->offsets, offsets.data(), sizeof h->offsets);
    void* a[1] = {bytes.data()};
    unsigned long sz[1] = {bytes.size()}, st[1] = {0};
    buf.Assign(0, 1, a, sz, st);
  }
  u8* Section(u32 s) { return CHostMetaDirectory::SectionGet(bytes.data(), u32(bytes.size()), s, 1); }
  host::HostMetadata Host() const { return host::HostMetadata(bytes.data(), u32(bytes.size())); }
};

struct Frame {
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

// Block drivers whose state a test sets.
struct StateRaw : CISPRawProcDrvVuno {
  using CISPRawProcDrvVuno::CISPRawProcDrvVuno;
  bool rnfBypass = false, dpc = true, fpc1 = true, pdpBypass[2] = {true, false};
  bool IsRNFBypass() const override { return rnfBypass; }
  bool IsDPCEnabled() const override { return dpc; }
  bool IsFPCEnabled(u32 s) const override { return s == 1 && fpc1; }
  bool IsPDPBypass(u32 s) const override { return pdpBypass[s & 1]; }
};
struct StateClr : CISPCLRProcDrvVuno {
  using CISPCLRProcDrvVuno::CISPCLRProcDrvVuno;
  bool gammaBypass = false;
  bool IsLTMBypass() const override { return false; }
  bool IsLTCEnable() const override { return true; }
  bool IsCLUTBypass() const override { return false; }
  bool IsGammaBypass() const override { return gammaBypass; }
};

std::vector<std::pair<u32, u32>> const kAll = {{0, 760},   {1, 4280},  {2, 5260}, {7, 396},
                                               {3, 3652},  {6, 24},    {8, 772},
                                               {19, 35900}, {27, 33012}, {30, 64},
                                               {32, 520},  {34, kHostMetaGroupSectionSize}, {54, 40},
                                               {58, 36}};

// A stabilised video frame: LTM geometry, the shrunk crop, the valid window,
// the depth mode for a wide output and the one-off sync report.
TEST(AlgoControlHostMeta, VideoFrameReadBackByTheHost) {
  OnBoard([] {
    auto* a = new HostMetaAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    sAlgoControlChDescr* d = a->Descriptor(0);
    d->ltmEnabled = 1, d->visOn = 1;
    d->ltmGrid = {32768, 32768, 240, 176};
    d->outW[0] = 1920, d->outH[0] = 1080;
    d->depthMode[0] = 11, d->depthMode[1] = 22, d->depthMode[2] = 33;
    d->groupSyncPending = 1;
    a->mSyncReport = {3, 1.5f, 1};
    for (u8& b : d->extraData) b = 0x5A;
    Frame f;
    f.meta.frameNumber = 7;
    f.M().beInputWidth = 1920, f.M().beInputHeight = 1080;
    f.M().sensorCrop = {0, 0, 4000, 3000};
    f.M().frameMode = 2;
    f.M().previewValidWindow = {10, 20, 1900, 1040};
    f.M().groupCameraCount = 2;
    Record r(kAll);
    auto* s0 = reinterpret_cast<sCIspMetaDataSharedInput*>(r.Section(0));
    s0->cropX = 0, s0->cropY = 0, s0->cropWidth = 1100, s0->cropHeight = 1100;
    s0->preCrop[0] = 8, s0->preCrop[1] = 4, s0->preCrop[2] = 1100, s0->preCrop[3] = 1100;
    std::memset(r.Section(19), 0xEE, 4);

    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);
    a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);

    host::HostMetadata h = r.Host();
    ASSERT_TRUE(h.Valid());
    EXPECT_EQ(h.FrameNumber(), 7u);
    host::HostMetadata::LtmGeometry g{};
    ASSERT_TRUE(h.Ltm(&g));
    EXPECT_EQ(g.x0, 0); EXPECT_EQ(g.x1, 1920); EXPECT_EQ(g.y0, 0); EXPECT_EQ(g.y1, 1080);
    EXPECT_EQ(g.blockWidth, 240); EXPECT_EQ(g.blockHeight, 176); EXPECT_EQ(g.startX, 32768);
    host::HostMetadata::Rect c{};
    ASSERT_TRUE(h.ReportedCrop(0, &c));
    EXPECT_EQ(c.x, 50); EXPECT_EQ(c.y, 50); EXPECT_EQ(c.width, 1000); EXPECT_EQ(c.height, 1000);
    ASSERT_TRUE(h.ReportedCrop(1, &c));  // the second is not shrunk
    EXPECT_EQ(c.x, 8); EXPECT_EQ(c.width, 1100);
    ASSERT_TRUE(h.ValidWindow(&c));
    EXPECT_EQ(c.x, 10); EXPECT_EQ(c.width, 1900); EXPECT_EQ(c.height, 1040);
    ASSERT_TRUE(h.StillCrop(&c));
    EXPECT_EQ(c.width, 0);
    u32 first = 0, chosen = 0;
    ASSERT_TRUE(h.DepthMode(&first, &chosen));
    EXPECT_EQ(first, 11u); EXPECT_EQ(chosen, 33u);  // 1.78 is wider than 1.4
    u16 bw = 1, bh = 1;
    ASSERT_TRUE(h.LtmBlockInSensor(&bw, &bh));
    EXPECT_EQ(bw, 0); EXPECT_EQ(bh, 0);
    u32 word0 = 1;
    ASSERT_TRUE(h.Read(19, 0, &word0));
    EXPECT_EQ(word0, 0u);
    u32 count = 0, ratio = 0;
    u8 flag = 0;
    ASSERT_TRUE(h.SyncReport(&count, &ratio, &flag));
    EXPECT_EQ(count, 3u); EXPECT_EQ(ratio, 0x18000u); EXPECT_EQ(flag, 1);
    u8 extra = 0;
    ASSERT_TRUE(h.Read(58, 35, &extra));
    EXPECT_EQ(extra, 0x5A);

    // The sync report goes out once; a narrower output picks the second mode.
    d->outW[0] = 1440;
    a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
    host::HostMetadata h2 = r.Host();
    ASSERT_TRUE(h2.SyncReport(&count, &ratio, &flag));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(h2.DepthMode(&first, &chosen));
    EXPECT_EQ(chosen, 22u);
    delete a;
  });
}

// A still-queue frame: its still sizes, the still crop in sensor coordinates
// and the LTM block size in sensor units.
TEST(AlgoControlHostMeta, StillFrameSizesInSensorUnits) {
  OnBoard([] {
    auto* a = new HostMetaAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    sAlgoControlChDescr* d = a->Descriptor(1);
    d->stillActive = 1, d->ltmEnabled = 1, d->sbsEn = 1;
    d->outW[2] = 2000, d->outH[2] = 1500, d->outCanvasW[2] = 2000, d->outCanvasH[2] = 1500;
    d->camProcMode = 2;
    Frame f;
    f.extra.kind = 2;
    f.M().sensorWindow = {0, 0, 4000, 3000};
    f.M().sensorCrop = {200, 100, 3600, 2700};
    f.M().besCropFrame[2] = {0, 0, 4000, 3000};
    f.M().frameMode = 3;
    f.M().stillValidWindow = {0, 0, 4000, 3000};
    f.M().frameWidth = 4000, f.M().frameHeight = 3000;
    Record r(kAll);
    a->ImageSizeSetup(1, &f.buf, nullptr, &f.extra);
    d->ltmBlock = {250, 200};  // as the LTM grid would give it
    a->UpdateHostMetaData(1, &f.buf, &r.buf, &f.extra);

    host::HostMetadata h = r.Host();
    host::HostMetadata::Rect c{};
    ASSERT_TRUE(h.StillRect(0, &c));
    EXPECT_EQ(c.x, 0); EXPECT_EQ(c.width, 3600); EXPECT_EQ(c.height, 2700);
    ASSERT_TRUE(h.StillCrop(&c));  // the crop lies inside B: nothing clipped
    EXPECT_EQ(c.x, 200); EXPECT_EQ(c.y, 100); EXPECT_EQ(c.width, 3600); EXPECT_EQ(c.height, 2700);
    ASSERT_TRUE(h.ReportedCrop(0, &c));  // processing mode 2: the sensor crop
    EXPECT_EQ(c.x, 200); EXPECT_EQ(c.width, 3600);
    ASSERT_TRUE(h.ValidWindow(&c));  // the cropped still's window, offset back
    EXPECT_EQ(c.x, 200); EXPECT_EQ(c.y, 100); EXPECT_EQ(c.width, 3600);
    u16 bw = 0, bh = 0;
    ASSERT_TRUE(h.LtmBlockInSensor(&bw, &bh));
    EXPECT_EQ(bw, (250 << 1) * 4000 / 2000);
    EXPECT_EQ(bh, 3000 * (200 << 1) / 1500);
    delete a;
  });
}

// Absent sections are skipped, a null record is left alone, and a group of
// four fills the master's summaries in call order with the count after them.
TEST(AlgoControlHostMeta, AbsentSectionsAndGroupSummaries) {
  OnBoard([] {
    auto* a = new HostMetaAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    Frame f;
    a->UpdateHostMetaData(0, &f.buf, nullptr, &f.extra);  // nothing to write
    Record bare({{32, 520}});
    a->Descriptor(0)->ltmEnabled = 1;
    a->UpdateHostMetaData(0, &f.buf, &bare.buf, &f.extra);
    host::HostMetadata hb = bare.Host();
    u32 first = 1, chosen = 1;
    ASSERT_TRUE(hb.DepthMode(&first, &chosen));
    host::HostMetadata::LtmGeometry g{};
    EXPECT_FALSE(hb.Ltm(&g));

    // A record whose section 34 offset runs past its end is not written.
    Record cut({{34, 100}});
    a->FillSlaveMetaData(&cut.buf, &bare.buf, &f.extra, 0);
    EXPECT_TRUE(cut.Host().GroupEntries().empty());

    Record group(kAll);
    std::vector<Record*> own;
    for (unsigned long c : {0ul, 1ul, 2ul, 3ul}) {
      a->Descriptor(c)->outW[0] = u16(1000 + c), a->Descriptor(c)->outH[0] = 500;
      a->Descriptor(c)->groupRequest = c == 2;
      own.push_back(new Record(kAll));
      a->FillSlaveMetaData(&group.buf, &own.back()->buf, &f.extra, c);
    }
    a->FillSlaveMetaData(&group.buf, &own[0]->buf, &f.extra, 0);  // a fifth is refused
    auto entries = group.Host().GroupEntries();
    ASSERT_EQ(entries.size(), 4u);
    for (u16 i = 0; i < 4; ++i) {
      EXPECT_EQ(entries[i].channel, i);
      EXPECT_EQ(entries[i].outWidth, 1000 + i);
      EXPECT_EQ(entries[i].noGroupRequest, i != 2);
    }
    u16 valid3 = 0;
    ASSERT_TRUE(group.Host().Read(34, 3 * 404, &valid3));
    EXPECT_EQ(valid3, 1) << "the fourth summary keeps its mark";
    for (Record* r : own) delete r;
    delete a;
  });
}

// The DPM description from the window service's output size, the late
// frame information, the statistics windows inside the LTM region and the
// calibration values, as the host reads them.
TEST(AlgoControlHostMeta, DpmLateInfoWindowsAndCalibration) {
  OnBoard([] {
    auto* svc = new CProcWindowService("ProcWindow", nullptr, 4, 4);
    sProcWindowRect crops[eProcWindowCropCount] = {};
    sProcWindowSize sizes[eProcWindowSizeCount] = {};
    sizes[12] = {1920, 1080};
    svc->ProcWindowSet(0, 7, crops, sizes, false, 0, 1u << 12, 0, 0, false, false, false, false);
    auto* a = new HostMetaAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    sAlgoControlChDescr* d = a->Descriptor(0);
    d->dpm.enable = 1, d->dpm.a = 16, d->dpm.b = 8, d->dpm.c = 32, d->dpm.d = 16;
    Frame f;
    f.meta.frameNumber = 7;
    f.M().lateFrameInfo[0] = 0x1234;
    for (u32 i = 0; i < 15; ++i) f.M().calibration[i] = 0.25f * float(i) - 1.0f;
    Record r(kAll);
    a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
    host::HostMetadata h = r.Host();
    host::HostMetadata::Dpm p{};
    ASSERT_TRUE(h.DpmOutput(&p));
    EXPECT_EQ(p.columns, 59);
    EXPECT_EQ(p.rows, 66);
    EXPECT_EQ(p.width, 1920);
    EXPECT_EQ(p.cellsX, 382);
    EXPECT_EQ(p.cellsY, 214);
    u32 late = 0;
    ASSERT_TRUE(h.LateInfo(&late));
    EXPECT_EQ(late, 0x1234u);
    for (unsigned i : {0u, 5u, 14u}) {
      double v = 0;
      ASSERT_TRUE(h.Calibration(i, &v));
      EXPECT_DOUBLE_EQ(v, 0.25 * i - 1.0);
    }
    // Borders wider than the output leave no cells rather than wrapping.
    d->dpm.a = 1000;
    a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
    ASSERT_TRUE(r.Host().DpmOutput(&p));
    EXPECT_EQ(p.columns, 0);
    delete a;
    delete svc;
  });
}

// Which blocks ran, the gains and matrix by the manual mode, the tone curve
// the gamma block ran with, and the LTM lag a slave takes from its master.
TEST(AlgoControlHostMeta, BlockStateGainsToneCurveAndLtmLag) {
  OnBoard([] {
    auto* a = new HostMetaAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    sAlgoControlChDescr* d = a->Descriptor(0);
    auto* raw = new StateRaw("RawProcDrv00", a);
    auto* clr = new StateClr("ClrProcDrv00", a);
    d->drivers[kDrvRawProc] = raw, d->drivers[kDrvClrProc] = clr;
    d->pdpInput[1] = 1;
    u16 curve[257];
    for (u32 i = 0; i < 257; ++i) curve[i] = u16(i * 255);
    CBuffer tc(nullptr, false);
    void* ad[1] = {curve};
    unsigned long sz[1] = {sizeof curve}, st[1] = {0};
    tc.Assign(0, 1, ad, sz, st);
    d->gammaCurve = &tc, d->gammaCurveId = 9;
    d->ltmFrame = 95;
    d->lastWbGains[0] = 111, d->lastWbGains[3] = 444;
    Frame f;
    f.meta.frameNumber = 100;
    f.meta.wb.gains[0] = 5000, f.meta.wb.gains[1] = 4096, f.meta.wb.gains[3] = 7000;
    f.meta.wb.ccm[0] = 4096;
    f.M().altGainFlag = 1, f.M().lightSourceType = 2 << 8;

    struct Mode {
      u8 mode;
      u16 r, b;
    };
    for (Mode const& k : {Mode{2, 7611, 9183}, Mode{0, 5000, 7000}, Mode{1, 111, 444}}) {
      SCOPED_TRACE(int(k.mode));
      Record r(kAll);
      d->wbManualMode = k.mode;
      a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
      host::HostMetadata::Blocks b{};
      ASSERT_TRUE(r.Host().BlockState(&b));
      EXPECT_TRUE(b.rnf); EXPECT_TRUE(b.dpc); EXPECT_TRUE(b.fpc); EXPECT_TRUE(b.pdp); EXPECT_FALSE(b.ctf);
      EXPECT_TRUE(b.altGain);
      EXPECT_EQ(b.wbGains[0], k.r);
      EXPECT_EQ(b.wbGains[2], k.b);
    }
    Record r(kAll);
    a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
    host::HostMetadata::Colour c{};
    ASSERT_TRUE(r.Host().ColourState(&c));
    EXPECT_TRUE(c.ltc); EXPECT_TRUE(c.clut);
    EXPECT_EQ(c.ltmLag, 5u);
    EXPECT_EQ(c.toneCurve[256], 256 * 255);
    EXPECT_EQ(c.toneCurveId, 9);

    // Gamma bypassed: no curve is reported.
    clr->gammaBypass = true;
    Record r1(kAll);
    a->UpdateHostMetaData(0, &f.buf, &r1.buf, &f.extra);
    ASSERT_TRUE(r1.Host().ColourState(&c));
    EXPECT_EQ(c.toneCurve[256], 0);
    // A slave reports its master's lag.
    sAlgoControlChDescr* s = a->Descriptor(1);
    s->msEnabled = 1;
    s->ltmFrame = 0;
    a->mSyncConfig.masterChannel = 0;
    Record r2(kAll);
    AlgoFrameMeta(&f.meta)->msMasterFrame = 0;
    a->UpdateHostMetaData(1, &f.buf, &r2.buf, &f.extra);
    ASSERT_TRUE(r2.Host().ColourState(&c));
    EXPECT_EQ(c.ltmLag, 5u);
    host::HostMetadata::Blocks b{};
    ASSERT_TRUE(r2.Host().BlockState(&b));
    EXPECT_FALSE(b.dpc) << "channel 1 has no raw-processing driver";
    delete a;
  });
}

TEST(AlgoControlHostMeta, HistogramLayoutForTheFlow) {
  OnBoard([] {
    auto* a = new HostMetaAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    sAlgoControlChDescr* d = a->Descriptor(2);
    d->hithWeights[0] = 3, d->hithWeights[5] = 1, d->hithConfig[1] = 7;
    d->noiW = 2016, d->noiH = 1512;
    u32 const thumb[4] = {8, 4, 40, 28}, hist[4] = {8, 4, 1928, 1060};
    std::memcpy(d->thumbRegion, thumb, sizeof thumb), std::memcpy(d->localHistRegion, hist, sizeof hist);
    d->cellSize = {60, 44};
    d->blockSizeCopies[0] = {240, 176}, d->blockSizeCopies[1] = {240, 176};
    u8 rec[24];
    std::memset(rec, 0xFF, sizeof rec);
    a->FillHITHInfo(2, rec);
    sAlgoHITHInfo h;
    std::memcpy(&h, rec, sizeof h);
    EXPECT_EQ(h.flags, 0x21 | 0x40);
    EXPECT_EQ(h.noiW, 2016);
    EXPECT_EQ(h.thumbW, 32); EXPECT_EQ(h.thumbH, 24);
    EXPECT_EQ(h.cellW, 60);
    EXPECT_EQ(h.localHistW, 1920); EXPECT_EQ(h.localHistH, 1056);
    EXPECT_EQ(h.blockSizes[3], 176);
    EXPECT_EQ(rec[23], 0xFF) << "the record's last byte is not the layout's";
    a->FillHITHInfo(9, rec);  // no such channel: nothing written
    delete a;
  });
}

TEST(AlgoControlHostMeta, StatisticsWindowsInsideTheLTMRegion) {
  OnBoard([] {
    auto* a = new HostMetaAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    sAlgoControlChDescr* d = a->Descriptor(0);
    d->En[0] = 1, d->En[1] = 1, d->yccEn = 1, d->visionOn = 1;
    d->visionWindow = {0, 0, 1500, 2000};
    Frame f;
    f.M().beInputWidth = 1920, f.M().beInputHeight = 1080;
    f.M().sensorCrop = {0, 0, 1800, 4000};
    f.M().besCropFrame[0] = {100, 100, 1900, 900};  // past the LTM region's right edge
    f.M().besCropFrame[1] = {0, 0, 640, 480};
    f.M().frameMode = 2;
    f.M().previewValidWindow = {1700, 1000, 400, 400};
    Record r(kAll);
    a->ImageSizeSetup(0, &f.buf, nullptr, &f.extra);  // LTM region 1920 x 1080
    a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
    host::HostMetadata h = r.Host();
    host::HostMetadata::Rect w{};
    ASSERT_TRUE(h.StatWindow(0, &w));  // cut by the LTM region, then the vision window
    EXPECT_EQ(w.x, 100); EXPECT_EQ(w.y, 100); EXPECT_EQ(w.width, 1400); EXPECT_EQ(w.height, 900);
    ASSERT_TRUE(h.StatWindow(1, &w));
    EXPECT_EQ(w.width, 640); EXPECT_EQ(w.height, 480);
    ASSERT_TRUE(h.StatWindow(2, &w));  // the valid window, cut by the LTM region only
    EXPECT_EQ(w.x, 1700); EXPECT_EQ(w.width, 220); EXPECT_EQ(w.height, 80);
    d->En[1] = 0;
    a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
    ASSERT_TRUE(r.Host().StatWindow(1, &w));
    EXPECT_EQ(w.width, 0) << "a window not computed is zeros";
    delete a;
  });
}

}  // namespace
