// The processing controller's share of a frame's host metadata, written for
// a frame after its image-size setup and read back by the host model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/Flow/CFlowBase.h"
#include "fwtest/framework.h"
#include "host_metadata.h"
#include "lumo/CBuffer.h"
#include "bases/CSensorTuningParam.h"
#include "service/CCameraServices.h"
#include "service/CProcWindowService.h"

namespace {

class HostMetaAlgoControl : public CAlgoControl {
 public:
  using CAlgoControl::CAlgoControl;
  int ChannelInit(unsigned long) override { return 0; }
  int CreateHWDriver(unsigned long) override { return 0; }
  int ReturnIspClientReq(unsigned long, i32) override { return 0; }
  int StatsBuffFree(unsigned long, sEntry*) override { return 0; }
  u64 required = 0;
  u64 HostMetaRequired(unsigned long, u32) const override { return required; }
  std::vector<std::pair<void*, u32>> sideband;  // (record, offset of section 26)
  void CopySidebandToHostMetadata(void* r, u32 at) override { sideband.push_back({r, at}); }
};

// A buffer over caller-owned bytes.
struct Buf {
  CBuffer buf{nullptr, false};
  Buf(void* p, unsigned long size) {
    void* a[1] = {p};
    unsigned long s[1] = {size}, st[1] = {0};
    buf.Assign(0, 1, a, s, st);
  }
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

std::vector<std::pair<u32, u32>> const kAll = {{0, 760},   {1, 4280},  {2, 5260}, {7, 396}, {4, 876}, {5, 24}, {9, 188},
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
    // The frame's colour as its start latched it.
    AlgoRawFrameMeta(&f.meta)->wbGains = {5000, 4096, 4096, 7000};
    AlgoRawFrameMeta(&f.meta)->awbCcm[0] = 4096;
    f.M().altGainFlag = 1, f.M().lightSourceType = 2 << 8;

    struct Mode {
      u8 mode;
      u16 r, b;
    };
    for (Mode const& k : {Mode{2, 7611, 9183}, Mode{0, 5000, 7000}, Mode{1, 111, 444}}) {
      SCOPED_TRACE(int(k.mode));
      Record r(kAll);
      std::memset(r.Section(54), 0xA5, 2);  // the capture's second-exposure flag
      d->wbManualMode = k.mode;
      a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
      host::HostMetadata::Blocks b{};
      ASSERT_TRUE(r.Host().BlockState(&b));
      EXPECT_TRUE(b.rnf); EXPECT_TRUE(b.dpc); EXPECT_TRUE(b.fpc); EXPECT_TRUE(b.pdp); EXPECT_FALSE(b.ctf);
      EXPECT_TRUE(b.altGain);
      // The flag's copy in the second-exposure section leaves the capture's
      // second-exposure flag (its first word) alone.
      u8 const* s54 = r.Section(54);
      u16 w[2];
      std::memcpy(&w[0], s54, 2);
      std::memcpy(&w[1], s54 + offsetof(sCIspMetaDataSharedSecondExposure, altGainFlag), 2);
      EXPECT_EQ(w[0], 0xA5A5u);
      EXPECT_EQ(w[1], 1u);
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
    EXPECT_EQ(int(h.noiW), 2016);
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

// Section 7's processing kind and noise-reduction records: the bracketing
// entry goes into the record of the frame's kind only for a bracketed or
// flagged capture; an absent section 7 leaves the other sections written.
TEST(AlgoControlHostMeta, ProcessingKindAndBracketedNoiseRecords) {
  struct Case {
    char const* name;
    u8 still, altKind, bracketType, captureFlag, hint1, index;
    u8 kind;
    bool entry;  // the bracketing entry lands in the kind's record
  } const cases[] = {
      {"plain video", 0, 0, 0, 0, 0, 3, 0, false},
      {"bracketed still", 1, 0, 16, 0, 0, 3, 1, true},
      {"capture flag, alternative kind", 1, 1, 0, 1, 0, 20, 2, true},
      {"second temporal hint", 0, 0, 14, 0, 1, 0, 0, true},
      {"index past the table", 0, 0, 15, 0, 0, 21, 0, false},
  };
  OnBoard([&] {
    auto* a = new HostMetaAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    sAlgoControlChDescr* d = a->Descriptor(0);
    d->bracketing.present = 1;
    for (u32 i = 0; i < 21; ++i) d->bracketing.entry[i].metaWord = 0xB000 + i, d->bracketing.entry[i].mbnrMode = u8(i);
    d->hostMeta.blackLevelApplied = 64;
    for (u32 k = 0; k < 3; ++k) std::memset(d->hostMeta.mbnrState[k], 0x10 + k, 16);
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      d->stillActive = c.still;
      Frame f;
      sAlgoHostMetaFrame* F = AlgoHostMetaFrame(&f.meta);
      F->altKindFrame = c.altKind, F->bracketFrameType = c.bracketType, F->captureFlag = c.captureFlag;
      F->temporalHints[1] = c.hint1, F->bracketIndex = c.index;
      for (u8 i = 0; i < 10; ++i) F->tuningRecord[i] = u8(0xC0 + i);
      F->rows[1][0] = 0x1111, F->rows[3][3] = 0x3333;
      Record r(kAll);
      a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
      host::HostMetadata::Processing p{};
      ASSERT_TRUE(r.Host().ProcessingState(&p));
      EXPECT_EQ(p.blackLevel, 64);
      EXPECT_EQ(p.kind, c.kind);
      EXPECT_EQ(p.row[1][0], 0x1111u);
      EXPECT_EQ(p.row[3][3], 0x3333u);
      u8 const* rec = p.mbnr[c.kind];
      u32 w = 0;
      std::memcpy(&w, rec, 4);
      EXPECT_EQ(w, c.entry ? 0xB000u + c.index : 0x01010101u * (0x10u + c.kind));
      if (c.entry) {
        EXPECT_EQ(rec[4], c.index);
      }
      if (c.bracketType || c.captureFlag || c.hint1) {
        EXPECT_EQ(rec[5], 0xC0) << "the frame's tuning record";
      }
      for (u32 k = 0; k < 3; ++k) {
        if (k == c.kind) continue;
        EXPECT_EQ(p.mbnr[k][0], 0x10 + k) << "other kinds keep their records";
      }
    }

    // Section 9's noise state; the side band is offered its section once
    // the channel's side-band input has data.
    d->hostMeta.noiseState.paramB = 0x9E9E, d->hostMeta.noiseState.cnfEnable = 7;
    u8 side[8] = {};
    d->hostMeta.sideband = side;
    Frame f;
    Record rn(kAll);
    a->UpdateHostMetaData(0, &f.buf, &rn.buf, &f.extra);
    u32 e1 = 0;
    u8 nf = 0;
    ASSERT_TRUE(rn.Host().Read(9, 0xB4, &e1));
    ASSERT_TRUE(rn.Host().Read(9, 0x04, &nf));
    EXPECT_EQ(e1, 0x9E9Eu); EXPECT_EQ(nf, 7);
    EXPECT_TRUE(a->sideband.empty()) << "no section 26 in the record";
    Record rs({{26, 16}});
    a->UpdateHostMetaData(0, &f.buf, &rs.buf, &f.extra);
    ASSERT_EQ(a->sideband.size(), 1u);
    EXPECT_EQ(a->sideband[0].first, side);
    EXPECT_EQ(a->sideband[0].second, kHostMetaFirstSection);

    // An input override leaves the processing record as the host gave it.
    d->inputOverride = 1;
    Record ro(kAll);
    a->UpdateHostMetaData(0, &f.buf, &ro.buf, &f.extra);
    host::HostMetadata::Processing po{};
    ASSERT_TRUE(ro.Host().ProcessingState(&po));
    EXPECT_EQ(po.blackLevel, 0);
    d->inputOverride = 0;

    // No section 7: the rest of the report is still written.
    AlgoHostMetaFrame(&f.meta)->section4[1] = 0xABCD;
    Record r({{0, 760}, {4, 876}, {8, 772}});
    a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
    u32 w4 = 0;
    ASSERT_TRUE(r.Host().Read(4, 0x160 + 4, &w4));
    EXPECT_EQ(w4, 0xABCDu);
    delete a;
  });
}

// The temporal-filter values come from the channel's tuning (skipping
// entries 5 and 11) unless set by hand; an input override reports the curve
// at the head of the white-balance input, and none when that input is short.
struct CtfTuning : CSensorTuningParam {
  float t[18];
  CtfTuning() : CSensorTuningParam("Ctf", nullptr) {
    for (u32 i = 0; i < 18; ++i) t[i] = 0.5f * float(i);
  }
  void const* CTFTuningParamGet() override { return t; }
  u32 CTFTuningParamSize() override { return sizeof t; }
};

TEST(AlgoControlHostMeta, TemporalFilterValuesAndOverrideCurve) {
  OnBoard([] {
    auto* service = new CTuningParamService("Tuning", nullptr);
    auto* tuning = new CtfTuning();
    service->DefaultTuningParamRegister(tuning);
    auto* a = new HostMetaAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    sAlgoControlChDescr* d = a->Descriptor(0);
    Frame f;
    Record r(kAll);
    a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
    struct {
      unsigned at;
      double want;
    } const fromTuning[] = {{0, 0.0}, {4, 2.0}, {5, 3.0}, {9, 5.0}, {10, 6.0}, {15, 8.5}};
    for (auto const& k : fromTuning) {
      double v = -1;
      ASSERT_TRUE(r.Host().TemporalFilter(k.at, &v));
      EXPECT_DOUBLE_EQ(v, k.want) << k.at;
    }
    d->ctfManual = 1;
    d->ctfManualTable[5] = 1.25f;
    a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
    double v = 0;
    ASSERT_TRUE(r.Host().TemporalFilter(5, &v));
    EXPECT_DOUBLE_EQ(v, 1.25);

    d->inputOverride = 1;
    u16 curve[300];
    for (u32 i = 0; i < 300; ++i) curve[i] = u16(3 * i);
    Buf in(curve, sizeof curve);
    d->hostMeta.awbInput = &in.buf;
    Record o(kAll);
    a->UpdateHostMetaData(0, &f.buf, &o.buf, &f.extra);
    host::HostMetadata::Colour c{};
    ASSERT_TRUE(o.Host().ColourState(&c));
    EXPECT_EQ(c.toneCurve[256], 768);
    Buf shortIn(curve, 100);
    d->hostMeta.awbInput = &shortIn.buf;
    Record o2(kAll);
    a->UpdateHostMetaData(0, &f.buf, &o2.buf, &f.extra);
    ASSERT_TRUE(o2.Host().ColourState(&c));
    EXPECT_EQ(c.toneCurve[1], 0) << "a short input is not read";
    delete a;
    delete service;
    delete tuning;
  });
}

// An LTM result in the filter's layout with a 4 x 3 cell grid (7 x 6 nodes
// of two bytes), node (i, j) holding i + 16 j, and a global curve of i + 1.
struct LtmResult {
  static constexpr u32 kCols = 4, kRows = 3, kNode = 2, kStride = (kCols + 3) * kNode, kGrid = kStride * (kRows + 3);
  std::vector<u8> bytes;
  Buf b;
  explicit LtmResult(u32 stride = kStride) : bytes(sizeof(sLTMMetaDataBuffer)), b(bytes.data(), bytes.size()) {
    auto* m = reinterpret_cast<sLTMMetaDataBuffer*>(bytes.data());
    auto* curve = reinterpret_cast<u16*>(m->bytes + sLTMMetaDataBuffer::kGlobalAt);
    for (u32 i = 0; i < 257; ++i) curve[i] = u16(i + 1);
    m->record.valid = 1, m->record.spatialCcm = 1;
    m->record.blocksAcross = kCols, m->record.blocksDown = kRows, m->record.lutStride = stride;
    for (u32 j = 0; j < kRows + 3; ++j)
      for (u32 i = 0; i < kCols + 3; ++i) m->bytes[j * kStride + i * kNode] = u8(i + 16 * j);
  }
};

TEST(AlgoControlHostMeta, LtmCurvesAsTheHostAskedForThem) {
  OnBoard([] {
    auto* a = new HostMetaAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    sAlgoControlChDescr* d = a->Descriptor(0);
    LtmResult res;
    d->ltmResult = &res.b.buf;
    Frame f;

    // Not asked for: the description stays out; the result carries no key.
    Record quiet(kAll);
    a->UpdateHostMetaData(0, &f.buf, &quiet.buf, &f.extra);
    host::HostMetadata::LtmCurves k{};
    host::HostMetadata const quietHost = quiet.Host();  // k points into it
    ASSERT_TRUE(quietHost.Curves(&k));
    EXPECT_EQ(k.enable, 0);
    u32 key8 = 0;
    ASSERT_TRUE(quiet.Host().Read(8, 632, &key8));
    EXPECT_EQ(key8, 0u);
    u16 key4 = 0, spare = 0;
    ASSERT_TRUE(quiet.Host().Read(4, 0x168, &key4));
    ASSERT_TRUE(quiet.Host().Read(6, 20, &spare));
    EXPECT_EQ(key4, 0); EXPECT_EQ(spare, 0);

    // Bit 19 asked: inner cells without the border, then the whole grid.
    a->required = 1ull << 19;
    Record inner(kAll);
    a->UpdateHostMetaData(0, &f.buf, &inner.buf, &f.extra);
    host::HostMetadata const innerHost = inner.Host();  // k points into it
    ASSERT_TRUE(innerHost.Curves(&k));
    EXPECT_EQ(k.enable, 1); EXPECT_EQ(k.columns, 4); EXPECT_EQ(k.nodeColumns, 7); EXPECT_EQ(k.nodeRows, 6);
    EXPECT_EQ(k.format[0], 60); EXPECT_EQ(k.format[1], 33); EXPECT_EQ(k.format[2], 27);
    EXPECT_EQ(k.key, 0u);
    EXPECT_EQ(k.grid[0], 1 + 16) << "node (1, 1) first";
    EXPECT_EQ(k.grid[LtmResult::kCols * LtmResult::kNode], 1 + 32) << "then the next row's inner nodes";
    EXPECT_EQ(k.globalCurve[256], 257);

    d->hostMeta.ltmMetaConfig = 1;
    Record whole(kAll);
    a->UpdateHostMetaData(0, &f.buf, &whole.buf, &f.extra);
    host::HostMetadata const wholeHost = whole.Host();  // k points into it
    ASSERT_TRUE(wholeHost.Curves(&k));
    EXPECT_EQ(k.grid[0], 0);
    EXPECT_EQ(k.grid[LtmResult::kGrid - LtmResult::kNode], 6 + 16 * 5);

    // A grid whose geometry reaches past its place in the buffer is not read.
    LtmResult lying(1u << 20);
    d->ltmResult = &lying.b.buf;
    Record cut(kAll);
    a->UpdateHostMetaData(0, &f.buf, &cut.buf, &f.extra);
    host::HostMetadata const cutHost = cut.Host();  // k points into it
    ASSERT_TRUE(cutHost.Curves(&k));
    EXPECT_EQ(k.enable, 1);
    EXPECT_EQ(k.grid[LtmResult::kGrid - LtmResult::kNode], 0);

    // Manual LTM: the fixed 8 x 6 description and the manual curve.
    d->ltmResult = &res.b.buf;
    a->required = 0;
    d->ltmManualMode = 2, d->ltmManualGtcMode = 2;
    d->ltmManualToneCurve[256] = 999;
    Record manual(kAll);
    a->UpdateHostMetaData(0, &f.buf, &manual.buf, &f.extra);
    host::HostMetadata const manualHost = manual.Host();  // k points into it
    ASSERT_TRUE(manualHost.Curves(&k));
    EXPECT_EQ(k.columns, 8); EXPECT_EQ(k.rows, 6); EXPECT_EQ(k.nodeColumns, 11); EXPECT_EQ(k.nodeRows, 9);
    EXPECT_EQ(k.globalCurve[256], 999);

    // A multi-pass of mode 3: section 8's per-block data is cleared.
    d->mpActive = 1, d->mpInfo.mpMode = 3;
    Record mp(kAll);
    std::memset(mp.Section(8) + 637, 0xFF, 66);
    a->UpdateHostMetaData(0, &f.buf, &mp.buf, &f.extra);
    u8 last = 1;
    ASSERT_TRUE(mp.Host().Read(8, 637 + 65, &last));
    EXPECT_EQ(last, 0);
    delete a;
  });
}

// The white-balance summary and statistics copy by their valid flags, the
// slave taking its master's, and the LTM RGB curve clearing section 5.
TEST(AlgoControlHostMeta, WhiteBalanceCopies) {
  OnBoard([] {
    auto* a = new HostMetaAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
    sAlgoControlChDescr* d = a->Descriptor(0);
    auto* awb = new sAlgoAwbHostRecord{};
    awb->summaryValid = 1;
    std::memset(awb->summary, 0x5C, sizeof awb->summary);
    std::memset(awb->stats, 0x3E, sizeof awb->stats);
    awb->word = 0x600D;
    Buf ab(awb, sizeof *awb);
    d->hostMeta.awbResult = &ab.buf;
    Frame f;
    Record r(kAll);
    a->UpdateHostMetaData(0, &f.buf, &r.buf, &f.extra);
    u8 sum[24] = {};
    ASSERT_TRUE(r.Host().AwbSummary(sum));
    EXPECT_EQ(sum[23], 0x5C);
    ASSERT_NE(r.Host().AwbStats(), nullptr);
    EXPECT_EQ(r.Host().AwbStats()[4099], 0) << "statistics not valid: not copied";
    u32 word = 0;
    ASSERT_TRUE(r.Host().Read(8, 704, &word));
    EXPECT_EQ(word, 0x600Du);

    // A slave frame reports its master's record.
    awb->statsValid = 1;
    sAlgoControlChDescr* s = a->Descriptor(1);
    s->msEnabled = 1;
    a->mSyncConfig.masterChannel = 0;
    Record rs(kAll);
    // Section 1 is shared with the back-end set-up: its output head and
    // output record survive the statistics copy and the lux record.
    u8* s1 = rs.Section(1);
    std::memset(s1, 0xB1, 8);
    std::memset(s1 + 0x1020, 0xB2, 0x105C - 0x1020);
    s->luxState[0] = 3;
    a->UpdateHostMetaData(1, &f.buf, &rs.buf, &f.extra);
    EXPECT_EQ(rs.Host().AwbStats()[0], 0x3E);
    EXPECT_EQ(rs.Host().AwbStats()[4099], 0x3E);
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(s1[i], 0xB1) << "back-end head byte " << i;
    for (u32 i = 0x1020; i < 0x105C; ++i) ASSERT_EQ(s1[i], 0xB2) << "back-end output record byte " << i;
    u16 lux0 = 0;
    ASSERT_TRUE(rs.Host().Read(1, 0x1060 + 8, &lux0));
    EXPECT_EQ(lux0, 3) << "the lux record after the back end's";

    d->bUseLtmRgbGTC = 1, d->noiFlags = 0x08;
    Record g(kAll);
    std::memset(g.Section(5), 0xAA, 24);
    a->UpdateHostMetaData(0, &f.buf, &g.buf, &f.extra);
    ASSERT_TRUE(g.Host().AwbSummary(sum));
    u32 w3 = 0;
    std::memcpy(&w3, sum + 12, 4);
    EXPECT_EQ(w3, 1u);
    EXPECT_EQ(sum[0], 0);
    delete a;
    delete awb;
  });
}

}  // namespace
