// A streaming camera's statistics from sensor to consumer: the IMX229 model
// streams into sensor interface 0, whose go also routes each frame to
// statistics block 0; the block computes the frame rendered at its own
// size; the channel's statistics filter reads the results into the record
// and posts it; the AE consumer finds in it the per-window sums and the
// histogram that this test computes from the same rendered raw frame. Run
// with the window results read from the result registers and delivered
// packed by DMA. The block is programmed through the filter's commands and
// its own frame programming; a focus sweep shows the AF consumer's sums
// rising and falling with the lens blur.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "StreamFixture.h"
#include "drivers/isp/CFEStatsDrvVuno.h"
#include "filters/FESTAT/CFEStatVuno.h"
#include "filters/FESTAT/FEStatAWBRecords.h"
#include "isp_fe_stats.h"
#include "isp_model.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "world.h"

namespace {

using namespace streamtest;
using FEStatStream = fwtest::BoardTest;
using Clock = std::chrono::steady_clock;

constexpr u32 kW = 320, kH = 240;      // the statistics block's resolution
constexpr u32 kRecordBytes = 65536;
constexpr u32 kFrames = 3;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The channel's statistics filter, its statistics path (frame programming,
// mask selection and read-outs) timed on the host.
class Stat : public CFEStatVuno {
 public:
  Stat() : CFEStatVuno("FEStat00", nullptr, 30, 96, 0) {}
  // The frame's programming is part of the timed statistics path.
  void InputProcessCommon(sProcessingFrameDescr* f) override {
    Timed([&] { CFEStatVuno::InputProcessCommon(f); });
  }
  template <typename F>
  void Timed(F f) {
    auto t0 = Clock::now();
    f();
    path += Clock::now() - t0;
  }
  void StatInterruptSelect() override {
    Timed([this] { CFEStatVuno::StatInterruptSelect(); });
  }
  void AEStatsProcess() override {
    Timed([this] { CFEStatVuno::AEStatsProcess(); });
  }
  void AWBStatsProcess() override {
    Timed([this] { CFEStatVuno::AWBStatsProcess(); });
  }
  void AFStatsProcess() override {
    Timed([this] { CFEStatVuno::AFStatsProcess(); });
  }
  Clock::duration path{};
};

// A consumer of the statistics, less urgent than the filter (its work is
// not in the filter's figure): keeps the AE/AWB elements of every record.
class Consumer : public CFilter {
 public:
  explicit Consumer(char const* name) : CFilter(name, nullptr, 35, 1, 0, 0) { Spawn(4096, 0, nullptr, false); }
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    if (count > 0 && b[0] != nullptr) {
      u8 const* rec = static_cast<u8 const*>(b[0]->address[0]);
      // Where the record's own header puts the expanded elements.
      auto u16at = [&](u32 o) { return u32(rec[o] | rec[o + 1] << 8); };
      u32 at;
      std::memcpy(&at, rec + kFEStatMiscOffset, 4);
      if (u16at(kFEStatRowSumEnable)) at += u16at(kFEStatRowSumHeight);
      if (u16at(kFEStatColSumEnable)) at += u16at(kFEStatColSumWidth);
      if (u16at(kFEStatColorHistEnable)) at += kFEStatColorHistBytes;
      std::vector<u32> h(768);
      if (u16at(kFEStatHistEnable) && at + kFEStatHistBytes <= b[0]->size[0]) std::memcpy(h.data(), rec + at, 3072);
      hist.push_back(h);
      if (u16at(kFEStatHistEnable)) at += kFEStatHistBytes;
      if (u16at(kFEStatComp14Enable)) at += kFEStatComp14Bytes;
      if (u16at(kFEStatHist1Enable)) at += kFEStatRawHistBytes;
      at += kFEStatPackedWindowBytes;
      std::vector<_AEAWB_Stat_Elem> e(8);
      if (at + sizeof(_AEAWB_Stat_Elem) * 8 <= b[0]->size[0]) std::memcpy(e.data(), rec + at, sizeof e[0] * 8);
      got.push_back(e);
      ext = u16at(0x108);
      // Sum 0 of AF window 0 (its low and high result words).
      _AF_Stat_Elem_Vuno f{};
      u32 const afAt = at + kFEStatAFElementsGap;
      if (afAt + sizeof f <= b[0]->size[0]) std::memcpy(&f, rec + afAt, sizeof f);
      afSum0.push_back(uint64_t(f.w[0]) | uint64_t(f.w[1]) << 32);
    }
    for (unsigned long i = 0; i < count; i++)
      if (b[i] != nullptr) b[i]->Release();
    return 0;
  }
  std::vector<std::vector<_AEAWB_Stat_Elem>> got;
  std::vector<std::vector<u32>> hist;  // histogram 0 of the misc block
  std::vector<uint64_t> afSum0;
  u32 ext = 0;
};

struct Sums {
  uint64_t sum12[4] = {}, sum16[4] = {}, count[4] = {};
};
// Per channel (R, Gr, Gb, B) of an RGGB frame over [x0, x1) x [y0, y1).
Sums Expect(std::vector<uint16_t> const& px, unsigned depth, u32 x0, u32 y0, u32 x1, u32 y1) {
  Sums s;
  for (u32 y = y0; y < std::min(y1, kH); ++y)
    for (u32 x = x0; x < std::min(x1, kW); ++x) {
      int c = (y & 1) * 2 + (x & 1);
      uint32_t v = uint32_t(px[size_t(y) * kW + x]) << (16 - depth);
      s.sum12[c] += v >> 4;
      s.sum16[c] += v;
      s.count[c]++;
    }
  return s;
}

// The frame the block was given: the sensor's frame rendered at the
// block's size exactly as the sensor side renders it for the block.
std::vector<uint16_t> RenderForBlock(chips::SensorFrame const& f) {
  std::vector<uint16_t> px(size_t(kW) * kH);
  world::RawRequest const rq = chips::FrameRequest(f, kW, kH);
  world::RenderRaw(f.scene, f.light, rq, px.data(), kW * 2);
  return px;
}

// Windows on the block's 4-pixel grid; the last one reaches past the frame.
struct Win {
  u32 x0, y0, x1, y1;
};
constexpr Win kWins[] = {{0, 0, kW, kH}, {0, 0, 160, 120}, {160, 0, 320, 120}, {40, 132, 292, 400}};
// The block windows they use: 2 and 3 follow the faces for white balance.
constexpr u32 kWinIndex[] = {0, 1, 4, 5};

// A focus run: the lens blur of the scene, and AF window 0 with a
// horizontal difference filter programmed through the filter's commands.
struct Focus {
  bool on = false;
  std::vector<double> blurs;  // one frame each
};

struct Outcome {
  std::vector<std::vector<_AEAWB_Stat_Elem>> records;
  std::vector<uint64_t> afSum0;  // from the AF consumer, per frame
  std::vector<double> blurs;     // of the frames the block computed
  std::vector<std::vector<u32>> hist;
  std::vector<uint64_t> sequences;  // sensor frames the block computed
  u64 awb = 0, af = 0;
  u32 ext = 0;
  double pathUs = 0;
};

void Stream(fwtest::BoardTest* t, u32 mode, world::SceneKind scene, Outcome* out, Focus focus = {}) {
  static Camera* cam;
  static Drivers d;
  cam = new Camera;
  cam->sensor.render.scene = world::Scene{scene};
  u32 const runFrames = focus.on ? u32(focus.blurs.size()) : kFrames;
  cam->sensor.render.light.lux = 300;
  isp::Sif(0).captured.clear();
  ASSERT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 6), 0);
        d = Drivers{};
        ASSERT_TRUE(d.SetUp(0, 400, 256));
        unsigned long const statSize[1] = {kRecordBytes}, metaSize[1] = {16384}, align[1] = {64};
        void* area = reinterpret_cast<void*>(uintptr_t(Buffer(0x1000000)));
        CBufferPoolStatic statsPool("FEStatsAll", nullptr, area, 4 * kRecordBytes + 4096, 4, 1, statSize, align,
                                    nullptr);
        CBufferPoolStatic meta("Meta", nullptr, 4, 1, metaSize, nullptr, nullptr);
        CPipe in("IC2Stat", nullptr, 8), toAE("Stat2AE", nullptr, 8), toAF("Stat2AF", nullptr, 8),
            toAWB("Stat2AWB", nullptr, 8);
        Consumer ae("AE00"), afc("AF00");
        Stat s;
        ae.BindInput(0, &toAE);
        ASSERT_EQ(ae.Start(), 0);
        afc.BindInput(0, &toAF);
        ASSERT_EQ(afc.Start(), 0);
        s.BindInput(0, &in);
        s.BindBufferPool(CFESTAT_POOL_STATS, &statsPool);
        s.BindOutput(CFESTAT_OUTPUT_AE, &toAE);
        s.BindOutput(CFESTAT_OUTPUT_AF, &toAF);
        s.BindOutput(CFESTAT_OUTPUT_AWB, &toAWB);
        ASSERT_EQ(s.ModeSet(mode, true), 0);

        // The block programmed as the host would: the filter's commands,
        // applied at the first frame's programming.
        ASSERT_EQ(s.Start(), 0);
        ASSERT_EQ(s.InputSizeConfig(kW, kH), 0);
        for (u32 i = 0; i < 4; ++i) {
          sBTRect const r{kWins[i].x0, kWins[i].y0, kWins[i].x1 - kWins[i].x0, kWins[i].y1 - kWins[i].y0};
          ASSERT_EQ(s.AEWindowSet(kWinIndex[i], &r, true), 0);
          ASSERT_EQ(s.AEWindowEnable(kWinIndex[i], 1, true), 0);
        }
        for (u32 c : {CFESTAT_COMP_ROWSUM, CFESTAT_COMP_COLORHIST, CFESTAT_COMP_HIST1})
          ASSERT_EQ(s.ComponentEnable(c, 0, true), 0);
        ASSERT_EQ(s.ComponentEnable(CFESTAT_COMP_HIST0, 1, true), 0);  // a misc item ahead of the packed results
        sBTRect const all{0, 0, kW, kH};
        ASSERT_EQ(s.ComponentRegionSet(CFESTAT_COMP_HIST0, &all, true), 0);
        sCFEStatHist0Config h0{{0x10000, 0x10000, 0x10000}, {0, 0, 0}, 0};
        ASSERT_EQ(s.Hist0ConfigSet(&h0), 0);
        if (focus.on) {
          sBTRect const w{32, 24, 256, 192};
          ASSERT_EQ(s.AFWindowSet(0, &w, true), 0);
          ASSERT_EQ(s.AFWindowEnable(0, 1, true), 0);
          i16 const horz[16] = {-16384, 16384};
          u8 const on[4] = {1, 0, 0, 0};
          u16 const thd[4] = {2000, 0, 0, 0};  // responses of soft edges drop out
          ASSERT_EQ(s.AFHorzFiltCoefSet(horz), 0);
          ASSERT_EQ(s.AFHorzFiltEnableSet(on), 0);
          ASSERT_EQ(s.AFHorzFiltThdSet(thd), 0);
        }

        u64 const sif = Buffer();
        d.sensor->StreamingStart();
        for (u32 k = 0; k < runFrames; ++k) {
          if (focus.on) cam->sensor.render.scene.blur = focus.blurs[k];
          CBuffer* m = meta.Get(0);
          ASSERT_NE(m, nullptr);
          std::memset(m->address[0], 0, 16384);
          // The capture's word: the block takes the first receiver's frames.
          sFEStatFrameMeta* fm = FEStatFrameMeta(static_cast<sMetaData*>(m->address[0]));
          fm->dataSource = 14;
          // Unity gains: the AF filter keeps the coefficients it was given.
          fm->statsPreGain = fm->statsPreGainScaled = 256;
          fm->statsGainR = fm->statsGainB = 0x4000;
          fm->awbGain[0] = fm->awbGain[1] = fm->awbGain[2] = 0x1000;
          fm->digitalGainMultiplier = 256;
          fm->digitalGain = 0x2000;
          lumoMsgBuffRef f;
          std::memset(&f, 0, sizeof f);
          f.header = lumoMsgHeader(LUMO_MSG_BUFFREF, k, LUMO_MSG_PAYLOAD_MAX);
          f.count = 3;
          f.buffers[1] = m;
          sFrameExtraInfo x{};
          x.width = kW;
          x.height = kH;
          std::memcpy(f.extra, &x, sizeof x);
          ASSERT_EQ(in.Post(reinterpret_cast<lumoMsg*>(&f), 0), 0);
          m->Release();
          KS_delay(0, 1);
          ASSERT_EQ(s.State(), FEStatCollecting) << "frame " << k;
          ASSERT_GE(d.Arm(sif, kW, kH), 0);
          for (int i = 0; i < 200 && ae.got.size() <= k; ++i) KS_delay(0, 1);
          ASSERT_EQ(ae.got.size(), k + 1) << "frame " << k;
          for (int i = 0; i < 50 && s.State() != FEStatReady; ++i) KS_delay(0, 1);
          ASSERT_EQ(s.State(), FEStatReady) << "frame " << k << " complete";
        }
        d.sensor->StreamingStop();
        KS_delay(0, 40);
        ASSERT_EQ(s.Stop(), 0);
        ae.Stop();
        afc.Stop();
        out->afSum0 = afc.afSum0;
        out->records = ae.got;
        out->hist = ae.hist;
        out->ext = ae.ext;
        out->awb = toAWB.Posted();
        out->af = toAF.Posted();
        out->pathUs = Us(s.path) / runFrames;
      },
      {}, 10 * board::kSecond));
  for (auto const& c : isp::Sif(0).captured) out->sequences.push_back(c.sequence);
  // The frames as the sensor model streamed them, for the renders.
  static std::vector<chips::SensorFrame> frames;
  frames = cam->sensor.frames;
  delete cam;
  std::vector<chips::SensorFrame> fed;
  for (uint64_t q : out->sequences)
    for (auto const& f : frames)
      if (f.sequence == q) fed.push_back(f);
  ASSERT_EQ(fed.size(), out->records.size());
  for (auto const& f : fed) out->blurs.push_back(f.scene.blur);
  ASSERT_EQ(out->hist.size(), out->records.size());
  for (size_t k = 0; k < fed.size(); ++k) {
    ASSERT_EQ(fed[k].bayer, world::Bayer::kRGGB);
    std::vector<uint16_t> px = RenderForBlock(fed[k]);
    for (u32 w = 0; w < 4; ++w) {
      Sums e = Expect(px, fed[k].bitDepth, kWins[w].x0, kWins[w].y0, kWins[w].x1, kWins[w].y1);
      _AEAWB_Stat_Elem const& r = out->records[k][kWinIndex[w]];
      bool const wide = mode != 1 || (out->ext & (1u << kWinIndex[w]));  // the 64-bit sums present
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(r.w[c], e.sum12[c]) << "frame " << k << " window " << w << " channel " << c;
        EXPECT_EQ(r.w[4 + c], e.count[c]) << "frame " << k << " window " << w << " channel " << c;
        if (wide) {
          EXPECT_EQ(uint64_t(r.w[16 + c]) | uint64_t(r.w[20 + c]) << 32, e.sum16[c])
              << "frame " << k << " window " << w << " channel " << c;
        }
      }
    }
  }
  // Histogram 0 of R, G (both greens) and B: 256 bins of the 16-bit sample.
  for (size_t k = 0; k < fed.size() && k < out->hist.size(); ++k) {
    std::vector<uint16_t> px = RenderForBlock(fed[k]);
    std::vector<u32> h(768);
    for (u32 y = 0; y < kH; ++y)
      for (u32 x = 0; x < kW; ++x) {
        int c = (y & 1) * 2 + (x & 1);
        u32 v = u32(px[size_t(y) * kW + x]) << (16 - fed[k].bitDepth);
        h[256 * (c == 0 ? 0 : c == 3 ? 2 : 1) + (v >> 8)]++;
      }
    uint64_t total = 0;
    for (u32 n : out->hist[k]) total += n;
    EXPECT_EQ(total, uint64_t(kW) * kH) << "every sample in one bin, frame " << k;
    EXPECT_EQ(out->hist[k], h) << "histogram of frame " << k;
  }
  // The block model alone on the last frame, for its figure.
  if (!fed.empty()) {
    std::vector<uint16_t> px = RenderForBlock(fed.back());
    isp::RawFrame rf{px.data(), kW, kH, kW * 2, fed.back().bitDepth};
    isp::FEStatsResult r;
    auto t0 = Clock::now();
    constexpr int kRuns = 20;
    for (int i = 0; i < kRuns; ++i) isp::FEStatsBlocks::Compute(isp::Model().BankWords(0), 0x3000, rf, &r);
    std::printf("[ figure ] statistics block model: %.1f us a frame at %ux%u\n", Us(Clock::now() - t0) / kRuns, kW,
                kH);
  }
  std::printf("[ figure ] firmware statistics path (mode %u): %.1f us a frame\n", mode, out->pathUs);
}

TEST_F(FEStatStream, ColourChartWindowSumsReachTheConsumerReadFromTheResultRegisters) {
  Outcome run;
  Stream(this, 2, world::SceneKind::kColourChart, &run);
  EXPECT_EQ(run.records.size(), kFrames);
  EXPECT_EQ(run.awb, kFrames);
  EXPECT_EQ(run.af, kFrames);  // AF window 0, enabled by default
}

// The chart 1 m away through a lens focused from 0.3 m to 2.5 m: the AF
// consumer's sum rises up to the chart's distance and falls beyond it.
TEST_F(FEStatStream, FocusSumsRiseAndFallWithTheLensBlur) {
  double const focus[] = {0.3, 0.6, 1.0, 1.5, 2.5};  // metres, one frame each
  Focus sweep{true, {}};
  for (double f : focus) sweep.blurs.push_back(world::BlurForFocus(f, 1.0, 0.02));
  Outcome run;
  Stream(this, 2, world::SceneKind::kColourChart, &run, sweep);
  ASSERT_EQ(run.afSum0.size(), run.blurs.size());
  ASSERT_GE(run.blurs.size(), 3u);
  for (size_t k = 0; k < run.blurs.size(); ++k)
    std::printf("[ figure ] lens blur %.4f: AF sum %llu\n", run.blurs[k], (unsigned long long)run.afSum0[k]);
  // The sharper of any two frames has the larger sum: rising towards the
  // chart's distance, falling beyond it.
  bool sharpSeen = false;
  for (size_t a = 0; a < run.blurs.size(); ++a)
    for (size_t b = 0; b < run.blurs.size(); ++b)
      if (run.blurs[a] < run.blurs[b]) {
        EXPECT_GT(run.afSum0[a], run.afSum0[b]) << "blur " << run.blurs[a] << " against " << run.blurs[b];
        sharpSeen = sharpSeen || run.blurs[a] == 0;
      }
  EXPECT_TRUE(sharpSeen) << "the frame in focus was computed";
}

TEST_F(FEStatStream, GradientWindowSumsReachTheConsumerPackedByTheStatisticsDMA) {
  Outcome run;
  Stream(this, 1, world::SceneKind::kGradient, &run);
  EXPECT_EQ(run.records.size(), kFrames);
  EXPECT_EQ(run.awb, kFrames);
  EXPECT_EQ(run.af, kFrames);
}

}  // namespace
