// The statistics filter of this generation on the board: the block and
// interrupt sources each channel takes, the status bits each frame waits
// for as its header asks, how the statistics and DMA interrupts combine
// into ready signals, the packed results expanded into elements, and a
// frame whose interrupts arrive from the ISP model read out and posted to
// the consumers (or withheld as the frame's metadata asks).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "drivers/isp/CFEStatsDrvVuno.h"
#include "filters/FESTAT/CFEStatVuno.h"
#include "fwtest/board_test.h"
#include "fwtest/framework.h"
#include "isp_model.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoRegs.h"
#include "service/CCameraServices.h"
#include "service/CROIService.h"

namespace {

using FEStatVuno = fwtest::BoardTest;

// A record in the shared window, where the statistics DMAs can reach it.
u8* RecordArea() { return reinterpret_cast<u8*>(uintptr_t(board_shared_window().base + 0x5000000)); }
constexpr u32 kRecordBytes = 32768;

// The filter with its frame programming reduced to what the read-out
// needs: the record as the frame's statistics destination. Signals can be
// recorded instead of acted on.
class Stat : public CFEStatVuno {
 public:
  explicit Stat(unsigned long ch) : CFEStatVuno(Name(ch), nullptr, 30, 96, ch) {}
  static char const* Name(unsigned long ch) {
    static char n[4][12];
    std::snprintf(n[ch & 3], sizeof n[0], "FEStat%02lu", ch & 3);
    return n[ch & 3];
  }
  void InputProcessCommon(sProcessingFrameDescr* f) override {
    CFEStatVano::InputProcessCommon(f);
    f->statsDest = uintptr_t(RecordArea());
  }
  int SignalProcessor(long s) override {
    if (!recordSignals) return CFEStatVano::SignalProcessor(s);
    for (unsigned i = 0; i < kSignals; i++)
      if (Signal(i) == s) raised.push_back(i);
    return 0;
  }
  void Mode(u32 m) { inputMode = m; }
  bool recordSignals = false;
  std::vector<unsigned> raised;
};

template <typename F>
void OnBoard(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 6), 0);
        body();
      },
      {}, 20 * board::kSecond));
}

void Settle() { KS_delay(0, 1); }

TEST_F(FEStatVuno, EachChannelTakesItsBlockWithItsInterruptSources) {
  OnBoard(this, [] {
    struct Case {
      unsigned long ch;
      bool second;
      u32 base;
      u32 sources[9];
    } const cases[] = {
        {0, false, 0x3000, {32, 34, 26, 24, 30, 46, 44, 50, 85}},
        {1, true, 0x7000, {33, 35, 27, 25, 31, 47, 45, 51, 87}},
        {2, true, 0x7000, {33, 35, 27, 25, 31, 47, 45, 51, 87}},
        {3, false, 0x3000, {32, 34, 26, 24, 30, 46, 44, 50, 85}},
    };
    CConfigDrv* cfg = CConfigDrv::Instance(nullptr);
    for (auto const& c : cases) {
      {
        Stat s(c.ch);
        EXPECT_EQ(s.SecondBlock(), c.second) << c.ch;
        ASSERT_NE(s.Driver(), nullptr);
        EXPECT_EQ(s.Driver()->BlockBase(), c.base) << c.ch;
        for (u32 src : c.sources) EXPECT_EQ(cfg->CallbackCount(src), 1u) << "channel " << c.ch << " source " << src;
        for (unsigned i = 0; i < CFEStatVuno::kStatHandles; i++) EXPECT_EQ(s.StatHandle(i) >> 8, c.sources[i]);
        EXPECT_EQ(s.PipeHandle() >> 8, c.sources[8]);
        // The local-histogram bins of this generation.
        u16 bins;
        std::memcpy(&bins, reinterpret_cast<u8 const*>(s.Header()) + kFEStatLocalHistBins, 2);
        EXPECT_EQ(bins, 64);
      }
      for (u32 src : c.sources) EXPECT_EQ(cfg->CallbackCount(src), 0u) << "gone with channel " << c.ch;
    }
  });
}

// The status bits of a frame, from the header the frame runs with.
TEST_F(FEStatVuno, TheStatusBitsEachGroupWaitsForFollowTheHeader) {
  OnBoard(this, [] {
    constexpr u64 H = 1ull << 32;  // the DMA half
    struct Case {
      char const* what;
      u32 mode;
      void (*set)(_FE_3A_Stats_Vuno*);
      u64 ae, awb, af, local;
      u32 kinds;
      u8 aeValid, awbValid, afValid;
    } const cases[] = {
        {"nothing enabled: AE and AWB still wait for the DMA", 2, [](_FE_3A_Stats_Vuno*) {}, 0x40000000 * H,
         0x40000000 * H, 0, 0, 0x23, 0, 0, 0},
        {"windows, row sum, histograms", 2,
         [](_FE_3A_Stats_Vuno* h) {
           h->aeEnable[0] = h->aeEnable[3] = 1;
           h->aeSize[0] = h->aeSize[3] = 0x00100010;
           h->aeEnable[5] = 1;  // size 0: not waited for
           h->awbEnable[1] = 1;
           h->awbSize[1] = 0x00200020;
           h->lumaRowSumEnable = 1;
           h->histEnable = 1;
           h->colorHistEnable = 1;
         },
         0xC1000000 * H | 1 << 16 | 1 << 19, 0x44000000 * H | 1 << 17, 0, 0, 0x23, 1, 1, 0},
        {"packed results add the packed bit to groups that have windows", 1,
         [](_FE_3A_Stats_Vuno* h) {
           h->aeEnable[0] = 1;
           h->aeSize[0] = 0x00100010;
           h->afEnable[2] = h->afEnable[15] = 1;
           h->afSize[2] = h->afSize[15] = 0x00080008;
           h->afEnable[7] = 1;  // size 0
         },
         0x48000000 * H | 1 << 16, 0x40000000 * H, 1ull << 59 | 1 << 2 | 1 << 15, 0, 0x27, 1, 0, 1},
        {"AF windows without packed results have no DMA bits", 2,
         [](_FE_3A_Stats_Vuno* h) {
           h->afEnable[0] = 1;
           h->afSize[0] = 0x00080008;
         },
         0x40000000 * H, 0x40000000 * H, 1, 0, 0x27, 0, 0, 1},
        {"thumbnails and the local histogram", 2,
         [](_FE_3A_Stats_Vuno* h) {
           u8* b = reinterpret_cast<u8*>(h);
           b[kFEStatThumbnailCount] = 2;
           b[kFEStatLocalHistEnable] = 1;
         },
         0x40000000 * H, 0x40000000 * H, 0, 1 << 23 | 1 << 22, 0x3B, 0, 0, 0},
    };
    Stat s(0);
    for (auto const& c : cases) {
      std::memset(s.Hdr(), 0, sizeof(_FE_3A_Stats_Vuno));
      c.set(s.Hdr());
      s.Mode(c.mode);
      u32 const before = s.FrameCounter();
      s.StatInterruptSelect();
      EXPECT_EQ(s.GroupMask(0), c.ae) << c.what;
      EXPECT_EQ(s.GroupMask(1), c.awb) << c.what;
      EXPECT_EQ(s.GroupMask(2), c.af) << c.what;
      EXPECT_EQ(s.GroupMask(3), c.local) << c.what;
      EXPECT_EQ(s.GroupMask(4), c.local) << c.what;
      EXPECT_EQ(s.Control(), c.kinds) << c.what;
      EXPECT_EQ(s.CompletedControl(), 0u) << c.what;
      EXPECT_EQ(s.FrameCounter(), before + 1) << c.what;
      EXPECT_EQ(s.Header()->aeValid, c.aeValid) << c.what;
      EXPECT_EQ(s.Header()->awbValid, c.awbValid) << c.what;
      EXPECT_EQ(s.Header()->afValid, c.afValid) << c.what;
    }
  });
}

// Bits of one group arriving over both lines complete it once, when the
// last has been seen; the DMA-done and packed bits signal at once.
TEST_F(FEStatVuno, InterruptsOfBothLinesCombineIntoOneSignalPerCompleteGroup) {
  OnBoard(this, [] {
    Stat s(0);
    s.recordSignals = true;
    _FE_3A_Stats_Vuno* h = s.Hdr();
    std::memset(h, 0, sizeof *h);
    h->aeEnable[0] = h->aeEnable[1] = 1;
    h->aeSize[0] = h->aeSize[1] = 0x00100010;
    h->lumaRowSumEnable = 1;  // AE waits for DMA bits 30 and 31 too
    h->afEnable[3] = 1;
    h->afSize[3] = 0x00080008;
    s.Mode(2);
    ASSERT_EQ(s.Start(), 0);  // unmasks the sources
    s.StatInterruptSelect();
    isp::Isp& isp = isp::Model();
    struct Step {
      u32 source, bits;
      std::vector<unsigned> raised;
    } const steps[] = {
        {32, 1u << 16, {}},                    // AE window 0 only
        {24, 1u << 30, {0, 3}},  // DMA done: signal 0 and AWB (no windows); AE short of bit 31 and window 1
        {32, 1u << 17 | 1u << 5, {}},          // window 1; bit 5 belongs to no group
        {34, 1u << 3, {4}},                   // the AF group has no DMA bits: complete
        {30, 1u << 27, {1}},  // the packed bit
        {26, 1u << 31, {2}},  // the row sum: AE complete
        {32, 1u << 16 | 1u << 17, {}},         // a new frame's AE starts again from nothing
        {87, 1u << 1, {}},                    // the other block's pipe
        {85, 1u << 0, {7}},
    };
    for (auto const& st : steps) {
      s.raised.clear();
      isp.RaiseSource(st.source, st.bits);
      Settle();
      EXPECT_EQ(s.raised, st.raised) << "source " << st.source << " bits " << std::hex << st.bits;
    }
    EXPECT_EQ(s.GroupSeen(0), 3ull << 16);  // the partial group of the last frame
    ASSERT_EQ(s.Stop(), 0);
  });
}

// A stop forgets the decimation, the crop and what was requested, so that
// the first frame after the next start programs everything afresh.
TEST_F(FEStatVuno, AStopForgetsCropDecimationAndRequests) {
  OnBoard(this, [] {
    Stat s(0);
    ASSERT_EQ(s.InputSizeConfig(640, 480), 0);
    sBTRect const ae{64, 48, 128, 96};
    ASSERT_EQ(s.AEWindowSet(1, &ae, true), 0);
    ASSERT_EQ(s.Start(), 0);
    s.SetDefaultPreISPCrop(8, 8, 600, 400);
    ASSERT_EQ(s.Windows()->RequestedAE(1).width, 128u);
    ASSERT_EQ(s.Decimation()->Crop(0).width, 600u);
    ASSERT_EQ(s.Stop(), 0);
    EXPECT_EQ(s.Windows()->RequestedAE(1).width, 0u);
    EXPECT_EQ(s.Decimation()->Crop(0).width, 0u);
    EXPECT_EQ(s.Decimation()->Crop(1).width, 0u);
    EXPECT_TRUE(s.Decimation()->UpdatePending(0));
    EXPECT_TRUE(s.Decimation()->UpdatePending(1));
  });
}

// Packed results: AE/AWB results of 64 or 96 bytes, then per AF window
// the base group and its optional groups.
TEST(FEStatVunoPacked, ResultsExpandIntoTheirElementWords) {
  std::vector<u8> hdr(sizeof(_FE_3A_Stats_Vuno), 0);
  u16 const ext = 1 << 1, sum = 1 << 4 | 1 << 9, sum2 = 1 << 9, count = 1 << 9;
  std::memcpy(&hdr[0x108], &ext, 2);
  std::memcpy(&hdr[0x10A], &sum, 2);
  std::memcpy(&hdr[0x10C], &sum2, 2);
  std::memcpy(&hdr[0x10E], &count, 2);
  // Windows 0 (64 bytes) and 1 (96 bytes) for AE/AWB; AF windows 4
  // (128 + 48) and 9 (all groups: 128 + 48 + 48 + 32).
  std::vector<u32> packed(16 + 24 + 32 + 12 + 32 + 12 + 12 + 8);
  for (size_t i = 0; i < packed.size(); i++) packed[i] = 0x1000 + u32(i);
  u8 const* src = reinterpret_cast<u8 const*>(packed.data());
  u32 const aeawb = 1u << 16 | 1u << 17;

  _AEAWB_Stat_Elem ae[8] = {};
  CFEStatVuno::ExpandAEAWB(hdr.data(), src, aeawb, ae);
  for (u32 k = 0; k < 16; k++) EXPECT_EQ(ae[0].w[k], 0x1000 + k);
  for (u32 k = 16; k < 24; k++) EXPECT_EQ(ae[0].w[k], 0u) << "a 64-byte result fills words 0-15 only";
  for (u32 k = 0; k < 24; k++) EXPECT_EQ(ae[1].w[k], 0x1000 + 16 + k);

  _AF_Stat_Elem_Vuno af[16] = {};
  CFEStatVuno::ExpandAF(hdr.data(), src, aeawb, 1u << 4 | 1u << 9, af);
  u32 at = 40;
  for (u32 k = 0; k < 44; k++) EXPECT_EQ(af[4].w[k], 0x1000 + at + k) << "window 4 word " << k;
  for (u32 k = 44; k < 63; k++) EXPECT_EQ(af[4].w[k], 0u) << "window 4 word " << k;
  at += 44;
  for (u32 k = 0; k < 63; k++) EXPECT_EQ(af[9].w[k], 0x1000 + at + k) << "window 9 word " << k;
  // The 32-byte count group: 28 bytes copied, the packed source moved by 32.
  EXPECT_EQ(at + 64, packed.size());
}

// One frame: the interrupts from the ISP model complete AE, AWB and AF;
// each kind is read into the record and posted on its output with the
// frame's buffers; AWB is withheld when the metadata asks for it.
TEST_F(FEStatVuno, AFrameIsReadIntoTheRecordAndPostedToEachConsumer) {
  OnBoard(this, [] {
    struct Case {
      char const* what;
      u8 meta8067, meta61;
      bool awbPosted;
    } const cases[] = {
        {"plain frame", 0, 0, true},
        {"AWB needs byte 61 and has it", 2, 1, true},
        {"AWB needs byte 61 and lacks it", 2, 0, false},
    };
    for (auto const& c : cases) {
      unsigned long const sizes[1] = {16384};
      CBufferPoolStatic meta("Meta", nullptr, 4, 1, sizes, nullptr, nullptr);
      CPipe in("IC2Stat", nullptr, 8), toAE("Stat2AE", nullptr, 8), toAF("Stat2AF", nullptr, 8),
          toAWB("Stat2AWB", nullptr, 8);
      Stat s(0);
      s.BindInput(0, &in);
      s.BindOutput(CFESTAT_OUTPUT_AE, &toAE);
      s.BindOutput(CFESTAT_OUTPUT_AF, &toAF);
      s.BindOutput(CFESTAT_OUTPUT_AWB, &toAWB);
      // The header as the block driver reports it: AE/AWB window 4 (2 and 3
      // follow the faces for white balance), AF window 5.
      CFEStatsDrvVuno* d = s.Driver();
      d->Config(64, 64, 0, 64, 64);
      d->AWBAECongfig(0, false);  // on by default
      d->AFCongfig(0, false);
      d->LumaRowSumEnable(false);
      d->HistogramEnable(false);
      d->ColorHistogramEnable(false);
      d->Histogram1Enable(false);
      d->AWBAECongfig(4, true);
      d->AWBAEWindowCongfig(4, 0, 0, 32, 32);
      d->AFCongfig(5, true);
      d->AFWindowCongfig(5, 0, 0, 32, 32);
      // Result registers of the windows (bank 0 of block 0), as the block leaves them.
      u32* bank = isp::Model().BankWords(0);
      for (u32 ch = 0; ch < 4; ch++) bank[(0x3000 + 0xE00 + 4 * (4 * 4 + ch)) / 4] = 0x100 + ch;
      bank[(0x3000 + 0x1400 + 32 * 5) / 4] = 0xAF5;
      std::memset(RecordArea(), 0, kRecordBytes);
      ASSERT_EQ(s.Start(), 0);

      CBuffer* m = meta.Get(0);
      ASSERT_NE(m, nullptr);
      std::memset(m->address[0], 0, 16384);
      static_cast<u8*>(m->address[0])[8067] = c.meta8067;
      static_cast<u8*>(m->address[0])[61] = c.meta61;
      lumoMsgBuffRef f;
      std::memset(&f, 0, sizeof f);
      f.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_PAYLOAD_MAX);
      f.count = 3;
      f.buffers[1] = m;
      ASSERT_EQ(in.Post(reinterpret_cast<lumoMsg*>(&f), 0), 0);
      m->Release();
      Settle();
      EXPECT_EQ(s.State(), FEStatCollecting) << c.what;
      EXPECT_EQ(s.Control(), 0x27u) << c.what;
      _FE_3A_Stats_Vuno const* h = s.Header();
      ASSERT_EQ(CFEStatVuno::MiscItemsSize(reinterpret_cast<u8 const*>(h)), 0u) << "no misc items before the elements";
      ASSERT_EQ(h->aeSize[4], 32u << 16 | 32u);

      isp::Isp& isp = isp::Model();
      isp.RaiseSource(32, 1u << 20);
      isp.RaiseSource(34, 1u << 5);
      isp.RaiseSource(24, 1u << 30);
      Settle();
      EXPECT_EQ(toAE.Posted(), 1u) << c.what;
      EXPECT_EQ(toAF.Posted(), 1u) << c.what;
      EXPECT_EQ(toAWB.Posted(), c.awbPosted ? 1u : 0u) << c.what;
      EXPECT_EQ(toAE.BuffersPosted(), 1u) << "the metadata buffer: " << c.what;
      EXPECT_EQ(s.CompletedControl(), 7u) << "withheld or not, every kind is complete: " << c.what;
      // The elements behind the misc block: AE/AWB window 4 (2 and 3
      // follow the faces for white balance), AF window 5.
      u32 misc;
      std::memcpy(&misc, reinterpret_cast<u8 const*>(h) + kFEStatHdrMiscOffset, 4);
      u8 const* rec = RecordArea() + misc;
      auto const* ae = reinterpret_cast<_AEAWB_Stat_Elem const*>(rec + kFEStatAEElementsAt);
      auto const* af = reinterpret_cast<_AF_Stat_Elem_Vuno const*>(rec + kFEStatAEElementsAt + kFEStatAFElementsGap);
      for (u32 ch = 0; ch < 4; ch++) EXPECT_EQ(ae[4].w[ch], 0x100 + ch) << c.what;
      EXPECT_EQ(ae[0].w[0], 0u) << c.what;
      EXPECT_EQ(af[5].w[0], 0xAF5u) << c.what;
      isp.RaiseSource(85, 1);
      Settle();
      EXPECT_EQ(s.State(), FEStatReady) << "the pipe bit ends the frame: " << c.what;
      EXPECT_EQ(meta.BufferInPoolGet(), 4) << "the consumers' pipes hold nothing back: " << c.what;
      ASSERT_EQ(s.Stop(), 0);
      for (u32 k = 0; k < 32; k++) bank[(0x3000 + 0xE00) / 4 + k] = 0;
    }
  });
}

// A colour-histogram capture holds its caller until a frame whose AWB
// group includes the colour histogram has been read out; then the 16,384
// bytes from the start of the misc block are the caller's, and the caller
// alone is let go (a second capture meanwhile is refused).
TEST_F(FEStatVuno, AColourHistogramCaptureHoldsItsCallerUntilTheAWBReadOut) {
  OnBoard(this, [] {
    unsigned long const sizes[1] = {16384};
    CBufferPoolStatic meta("Meta", nullptr, 2, 1, sizes, nullptr, nullptr);
    CPipe in("IC2Stat", nullptr, 8), toAWB("Stat2AWB", nullptr, 8);
    Stat s(0);
    s.BindInput(0, &in);
    s.BindOutput(CFESTAT_OUTPUT_AWB, &toAWB);
    CFEStatsDrvVuno* d = s.Driver();
    d->Config(64, 64, 0, 64, 64);
    d->AWBAECongfig(0, false);
    d->AFCongfig(0, false);
    d->LumaRowSumEnable(false);
    d->HistogramEnable(false);
    d->Histogram1Enable(false);
    d->ColorHistogramEnable(true);
    std::memset(RecordArea(), 0, kRecordBytes);
    ASSERT_EQ(s.Start(), 0);

    static u8 area[16384];
    std::memset(area, 0, sizeof area);
    bool done = false;
    int rc = 1;
    fwtest::SpawnTask("CAPTURE", 40, [&] {
      rc = s.ColorHistCapture(area);
      done = true;
    });
    Settle();
    EXPECT_FALSE(done) << "held until a read-out";
    EXPECT_EQ(s.ColorHistCapture(area), -1) << "one capture at a time";

    CBuffer* m = meta.Get(0);
    ASSERT_NE(m, nullptr);
    std::memset(m->address[0], 0, 16384);
    lumoMsgBuffRef f;
    std::memset(&f, 0, sizeof f);
    f.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_PAYLOAD_MAX);
    f.count = 3;
    f.buffers[1] = m;
    ASSERT_EQ(in.Post(reinterpret_cast<lumoMsg*>(&f), 0), 0);
    m->Release();
    Settle();
    EXPECT_EQ(s.GroupMask(1) >> 32, 0x44000000ull) << "the colour histogram is part of the AWB group";
    u32 misc;
    std::memcpy(&misc, reinterpret_cast<u8 const*>(s.Header()) + kFEStatHdrMiscOffset, 4);
    u8* hist = RecordArea() + misc;
    for (u32 k = 0; k < 16384; k++) hist[k] = u8(k * 7 + 1);
    isp::Model().RaiseSource(30, 1u << 26);  // the colour histogram's DMA
    isp::Model().RaiseSource(24, 1u << 30);
    Settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(toAWB.Posted(), 1u);
    EXPECT_EQ(std::memcmp(area, hist, 16384), 0) << "the histogram is the caller's";
    isp::Model().RaiseSource(85, 1);
    Settle();

    // A capture still waiting at the stop fails instead of holding on.
    done = false;
    rc = 1;
    fwtest::SpawnTask("CAPTURE2", 40, [&] {
      rc = s.ColorHistCapture(area);
      done = true;
    });
    Settle();
    EXPECT_FALSE(done);
    ASSERT_EQ(s.Stop(), 0);
    Settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(rc, -1);
  });
}

// A pre-generated phase-detection record moves its sample positions by the
// frame's crop offsets; a still frame (extra kind 2) needs none.
TEST_F(FEStatVuno, APhaseDetectionRecordFollowsTheCropUnlessTheFrameIsAStill) {
  OnBoard(this, [] {
    Stat s(0);
    static PDAF::ISP::PDP record{};
    record.s1[0] = i32(10 | 20 << 16);
    std::vector<u8> meta(sizeof(sMetaData), 0);
    auto put32 = [&](u32 at, u32 v) { std::memcpy(meta.data() + at, &v, 4); };
    auto put16 = [&](u32 at, u16 v) { std::memcpy(meta.data() + at, &v, 2); };
    put32(0x1C, 100);  // dx = 100 - 30 - 6
    put32(0x1D9C, 30);
    put16(0x1D94, 6);
    put32(0x20, 80);  // dy = 80 - 10 - 2
    put32(0x1DA0, 10);
    put16(0x1D96, 2);
    u64 const at = uintptr_t(&record);
    std::memcpy(meta.data() + 0x2898, &at, 8);
    auto* m = reinterpret_cast<sMetaData*>(meta.data());
    auto* pdp = static_cast<CISPPDPDrvVuno*>(s.Driver()->PDPDrvGet());
    u32 const* word = &isp::Model().BankWords(0)[(0x3000 + 0x070 + 0x084) / 4];
    struct Case {
      char const* what;
      u8 kind;
      u32 x, y;
    } const cases[] = {{"video frame", 0, 10 + 64, 20 + 68}, {"still frame", 2, 10, 20}};
    for (auto const& c : cases) {
      sFrameExtraInfo x{};
      x.kind = c.kind;
      pdp->PDPBypass(true);
      s.InputProcessPDP(m, &x);
      EXPECT_EQ(pdp->IsPDPBypass(), 0u) << c.what;
      EXPECT_EQ(*word & 0x1FFF, c.x) << c.what;
      EXPECT_EQ((*word >> 16) & 0x1FFF, c.y) << c.what;
    }
  });
}

// One AF tile over the newest focus region of the region-of-interest
// service, moved into block pixels; without a region of kind 10 the tile is
// all zero. Either way the header gets one tile of 128 bytes behind FPNS.
TEST_F(FEStatVuno, TheAFTileFollowsTheNewestFocusRegion) {
  OnBoard(this, [] {
    Stat s(0);
    sFEStatGeometry& g = s.Windows()->geometry;
    g.inputWidth = 640;
    g.inputHeight = 480;
    g.crop = sBTRect{0, 0, 640, 480};
    g.scaleX = g.scaleY = 0x8000;  // half the input on the block
    u8* h = reinterpret_cast<u8*>(const_cast<_FE_3A_Stats_Vuno*>(s.Header()));
    std::vector<u8> meta(sizeof(sMetaData), 0);
    auto* m = reinterpret_cast<sMetaData*>(meta.data());
    // The buffer size the host is told holds the AF tile block as well
    // (no row sum, whose room would hide its absence).
    s.Driver()->LumaRowSumEnable(false);
    sCFEStatConfig config{};
    ASSERT_EQ(s.ConfigGet(&config), 0);
    s.ConfigAFTile(m);
    u32 tileAt, tileSize;
    std::memcpy(&tileAt, h + 0x430, 4);
    std::memcpy(&tileSize, h + 0x434, 4);
    EXPECT_LE(u64(tileAt) + tileSize, config.bufferSize);

    u32 const fpnsAt = 11264, fpnsSize = 100;
    std::memcpy(h + 0x420, &fpnsAt, 4);
    std::memcpy(h + 0x424, &fpnsSize, 4);
    auto u16at = [&](u32 o) { return u32(h[o] | h[o + 1] << 8); };
    auto u32at = [&](u32 o) {
      u32 v;
      std::memcpy(&v, h + o, 4);
      return v;
    };

    struct Case {
      char const* what;
      bool service;
      u32 kind;
      u8 valid;
      u32 x, y, w, h;
    } const cases[] = {
        {"no service", false, 10, 1, 0, 0, 0, 0},
        {"a focus region", true, 10, 1, 80, 60, 160, 120},
        {"another kind", true, 3, 1, 0, 0, 0, 0},
        {"not valid", true, 10, 0, 0, 0, 0, 0},
    };
    u64 stamp = 1;
    for (auto const& c : cases) {
      CROIService* roi = c.service ? new CROIService("ROI", nullptr, 4, 1) : nullptr;
      if (roi != nullptr) {
        _sROIInfoNode n{};
        std::memcpy(n.bytes + 8, &stamp, 8);
        u8* e = n.bytes + 52;
        std::memcpy(e + 4, &c.kind, 4);
        float const r[4] = {0.25f, 0.25f, 0.5f, 0.5f};  // (160, 120, 320, 240) of the input
        std::memcpy(e + 20, r, sizeof r);
        e[96] = c.valid;
        ++stamp;
        ASSERT_EQ(roi->AddROI(1, &n), 0u);
      }
      s.ConfigAFTile(m);
      EXPECT_EQ(u16at(0x208), c.x) << c.what;
      EXPECT_EQ(u16at(0x20A), c.y) << c.what;
      EXPECT_EQ(u16at(0x20C), c.w) << c.what;
      EXPECT_EQ(u16at(0x20E), c.h) << c.what;
      EXPECT_EQ(u32at(0x210), 0x00010001u) << c.what;
      EXPECT_EQ(u32at(0x430), 11392u) << "FPNS end rounded up to 64: " << c.what;
      EXPECT_EQ(u32at(0x434), 128u) << c.what;
      delete roi;
    }
  });
}

// The steps the frame programming asks of this generation, each on a
// frame's metadata: the pre-ISP crop, the AF input selection, and the
// phase-detection stage bypassed without a layout or a record.
TEST_F(FEStatVuno, TheFramesMetadataDrivesCropAFInputAndPhaseDetectionStage) {
  OnBoard(this, [] {
    auto put32 = [](u8* m, u32 at, u32 v) { std::memcpy(m + at, &v, 4); };
    auto afInSel = [] { return (lumoRegRead32(0x212003000ull + 0x498) >> 8) & 1; };
    struct Case {
      char const* what;
      u32 at3596, at3612;
      sBTRect crop;
      u32 inSel;
    } const cases[] = {
        {"AF configured, no tuning service", 0, 1, {16, 8, 320, 240}, 1},
        {"AF skipped: the selection stays", 1, 1, {32, 16, 200, 100}, 1},
        {"AF not asked for", 0, 0, {0, 0, 640, 480}, 0},
    };
    unsigned long const sizes[1] = {16384};
    CBufferPoolStatic meta("Meta", nullptr, 2, 1, sizes, nullptr, nullptr);
    Stat s(0);
    for (auto const& c : cases) {
      CBuffer* m = meta.Get(0);
      ASSERT_NE(m, nullptr);
      u8* b = static_cast<u8*>(m->address[0]);
      std::memset(b, 0, 16384);
      b[3596] = u8(c.at3596);
      b[3612] = u8(c.at3612);
      put32(b, 0x1D9C, c.crop.x);
      put32(b, 0x1DA0, c.crop.y);
      put32(b, 0x1DA4, c.crop.width);
      put32(b, 0x1DA8, c.crop.height);
      sEntry e{};
      e.buffRef.count = 2;
      e.buffRef.buffers[1] = m;
      sProcessingFrameDescr f{};
      f.input = &e;
      s.DecimationProcess(&f);
      s.MetaDataProcess(&f);
      sBTRect const got = s.Decimation()->Crop(0);
      EXPECT_EQ(got.x, c.crop.x) << c.what;
      EXPECT_EQ(got.y, c.crop.y) << c.what;
      EXPECT_EQ(got.width, c.crop.width) << c.what;
      EXPECT_EQ(got.height, c.crop.height) << c.what;
      EXPECT_EQ(afInSel(), c.inSel) << c.what;
      // Neither a record nor a sensor layout: the stage is bypassed.
      auto* pdp = static_cast<CISPPDPDrvVuno*>(s.Driver()->PDPDrvGet());
      pdp->PDPBypass(false);
      s.InputProcessPDP(static_cast<sMetaData*>(m->address[0]), nullptr);
      EXPECT_EQ(pdp->IsPDPBypass(), 1u) << c.what;
      m->Release();
    }
  });
}

// The AF windows of the header go back to input coordinates into the
// frame's host metadata AF section; a section that does not fit its buffer
// is left alone.
TEST_F(FEStatVuno, AFWindowsAreReportedInTheHostMetadataSection) {
  OnBoard(this, [] {
    unsigned long const sizes[1] = {4096};
    CBufferPoolStatic pool("Host", nullptr, 2, 1, sizes, nullptr, nullptr);
    Stat s(0);
    ASSERT_EQ(s.InputSizeConfig(640, 480), 0);
    s.Windows()->geometry.scaleX = 0x8000;  // statistics at half the input size
    s.Windows()->geometry.scaleY = 0x8000;
    _FE_3A_Stats_Vuno* h = s.Hdr();
    h->afStartX[2] = 50;
    h->afStartY[2] = 25;
    h->afSize[2] = 40u << 16 | 20u;
    struct Case {
      u32 offset;
      bool written;
    } const cases[] = {{1024, true}, {4096 - 200, false}, {0, false}};
    for (auto const& c : cases) {
      CBuffer* host = pool.Get(0);
      ASSERT_NE(host, nullptr);
      u8* b = static_cast<u8*>(host->address[0]);
      std::memset(b, 0xEE, 4096);
      std::memcpy(b + 32, &c.offset, 4);
      sEntry e{};
      e.buffRef.count = 3;
      e.buffRef.buffers[2] = host;
      sProcessingFrameDescr f{};
      f.input = &e;
      s.UpdateHostMetaAFWindow(&f);
      u32 win[4];
      std::memcpy(win, b + (c.offset != 0 ? c.offset : 1024) + 36 + 16 * 2, sizeof win);
      if (c.written) {
        EXPECT_EQ(win[0], 100u);
        EXPECT_EQ(win[1], 50u);
        EXPECT_EQ(win[2], 80u);
        EXPECT_EQ(win[3], 40u);
      } else {
        EXPECT_EQ(win[0], 0xEEEEEEEEu) << "offset " << c.offset;
      }
      for (u32 k = 4096 - 4; c.offset == 4096 - 200 && k < 4096; k++) EXPECT_EQ(b[k], 0xEE);
      host->Release();
    }
  });
}

// With the pipeline decimation service, AE is read and posted on the frames
// its slot runs, and on the others only when the metadata asks for it.
TEST_F(FEStatVuno, TheDecimationServiceThinsTheAEOutputUnlessTheFrameAsks) {
  OnBoard(this, [] {
    CPipelineDecimationService svc("Decimation", nullptr, 1, 8);
    s32 index = -1, set = -1;
    ASSERT_EQ(svc.AddOrModifyOneConfig(5, 0, 0x1, 2, &index, &set), 0);  // every other frame
    unsigned long const sizes[1] = {16384};
    CBufferPoolStatic meta("Meta", nullptr, 4, 1, sizes, nullptr, nullptr);
    CPipe in("IC2Stat", nullptr, 8), toAE("Stat2AE", nullptr, 8), toAWB("Stat2AWB", nullptr, 8);
    Stat s(0);
    s.BindInput(0, &in);
    s.BindOutput(CFESTAT_OUTPUT_AE, &toAE);
    s.BindOutput(CFESTAT_OUTPUT_AWB, &toAWB);
    CFEStatsDrvVuno* d = s.Driver();
    d->AFCongfig(0, false);
    d->LumaRowSumEnable(false);
    d->HistogramEnable(false);
    d->ColorHistogramEnable(false);
    ASSERT_EQ(s.Start(), 0);
    isp::Isp& isp = isp::Model();
    // Frames 5 and 6 ask for AE through their metadata (one of them is off
    // the slot's pattern); the others follow the slot.
    u32 const frames = 9;
    auto forced = [](u32 k) { return k == 5 || k == 6; };
    std::vector<bool> posted;
    for (u32 k = 0; k < frames; k++) {
      CBuffer* m = meta.Get(0);
      ASSERT_NE(m, nullptr);
      std::memset(m->address[0], 0, 16384);
      u32 const word = forced(k) ? 1 : 0;
      std::memcpy(static_cast<u8*>(m->address[0]) + 8000, &word, 4);
      lumoMsgBuffRef f;
      std::memset(&f, 0, sizeof f);
      f.header = lumoMsgHeader(LUMO_MSG_BUFFREF, k, LUMO_MSG_PAYLOAD_MAX);
      f.count = 3;
      f.buffers[1] = m;
      ASSERT_EQ(in.Post(reinterpret_cast<lumoMsg*>(&f), 0), 0);
      m->Release();
      Settle();
      ASSERT_EQ(s.State(), FEStatCollecting) << "frame " << k;
      u64 const before = toAE.Posted();
      isp.RaiseSource(32, 0xFF0000u & (u32)s.GroupMask(0));
      isp.RaiseSource(24, 1u << 30);
      isp.RaiseSource(85, 1);
      Settle();
      ASSERT_EQ(s.State(), FEStatReady) << "frame " << k;
      posted.push_back(toAE.Posted() != before);
      EXPECT_EQ(toAWB.Posted(), k + 1u) << "AWB has no slot: every frame";
    }
    EXPECT_TRUE(posted[5] && posted[6]);
    // After the slot has settled (two frames) it runs every other frame,
    // whatever its phase.
    bool const even = posted[2];
    for (u32 k = 2; k < frames; k++) {
      if (!forced(k)) {
        EXPECT_EQ(posted[k], (k % 2 == 0) == even) << "frame " << k;
      }
    }
    EXPECT_NE(posted[2], posted[3]);
    ASSERT_EQ(s.Stop(), 0);
  });
}

}  // namespace

namespace {

// A frame with thumbnails: once the block's DMA reports them the local
// statistics go to the lens-shading output as {statistics, metadata, host
// metadata} (the host metadata carries the record when there is no
// statistics buffer); a frame without thumbnails posts nothing there.
TEST_F(FEStatVuno, ThumbnailsGoToTheLensShadingOutput) {
  OnBoard(this, [] {
    for (bool thumbs : {true, false}) {
      unsigned long const sizes[1] = {16384};
      CBufferPoolStatic meta("Meta", nullptr, 4, 1, sizes, nullptr, nullptr);
      CPipe in("IC2Stat", nullptr, 8), toLSC("Stat2LSC", nullptr, 8);
      Stat s(0);
      s.BindInput(0, &in);
      s.BindOutput(CFESTAT_OUTPUT_LSC, &toLSC);
      CFEStatsDrvVuno* d = s.Driver();
      d->Config(64, 64, 0, 64, 64);
      d->AWBAECongfig(0, false);
      d->AFCongfig(0, false);
      d->LumaRowSumEnable(false);
      d->HistogramEnable(false);
      d->ColorHistogramEnable(false);
      d->Histogram1Enable(false);
      for (u32 k = 0; k < 3; ++k) s.Windows()->ThumbnailConfigSet(k, thumbs, 0, k);
      s.Windows()->ThumbnailDownsampleSet(8, 8);
      std::memset(RecordArea(), 0, kRecordBytes);
      ASSERT_EQ(s.Start(), 0);

      CBuffer* m = meta.Get(0);
      CBuffer* host = meta.Get(0);
      ASSERT_TRUE(m != nullptr && host != nullptr);
      std::memset(m->address[0], 0, 16384);
      lumoMsgBuffRef f;
      std::memset(&f, 0, sizeof f);
      f.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_PAYLOAD_MAX);
      f.count = 3;
      f.buffers[1] = m, f.buffers[2] = host;
      ASSERT_EQ(in.Post(reinterpret_cast<lumoMsg*>(&f), 0), 0);
      Settle();
      EXPECT_EQ((s.Control() & FESTAT_CTRL_LTM) != 0, thumbs);
      isp::Model().RaiseSource(46, 1u << 23);  // the thumbnail DMA has written
      Settle();
      ASSERT_EQ(toLSC.Posted(), thumbs ? 1u : 0u);
      EXPECT_EQ(toLSC.BuffersPosted(), thumbs ? 2u : 0u) << "the metadata and the host metadata";
      m->Release(), host->Release();
      isp::Model().RaiseSource(85, 1);
      Settle();
      ASSERT_EQ(s.Stop(), 0);
    }
  });
}

}  // namespace
