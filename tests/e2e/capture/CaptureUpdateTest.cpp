// The capture object streaming from the IMX229 model: exposure results
// split over the sensor's delays land on the frame they were meant for
// (read from the model's rendered frames, each of them also delivered by the
// capture object to a consumer on its output), their I2C writes fall inside the
// vertical blank, a write that no longer fits is carried whole to the next
// blank, and a group whose writes keep failing on the bus is dropped whole.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "CaptureStandIn.h"
#include "bases/CAutoFocusDevice.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/FOCUS/CAutoFocusAD5816.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/IMX229/CImageSensorIMX229.h"
#include "actuators.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx229.h"
#include "lumo/CBuffer.h"
#include "lumo/CISRManager.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using CaptureUpdates = fwtest::BoardTest;
using ictest::TestCapture;

constexpr int kRiseLine = 100, kFallLine = 101, kDmaLine = 102;

// An IMX229 whose pipelines are longer by the model's extra delays.
class DelayedImx229 : public CImageSensorIMX229 {
 public:
  DelayedImx229(CSMBusController* bus, u32 e, u32 g)
      : CImageSensorIMX229("IMX229", CEnvironment::instance, bus, nullptr), extraE(e), extraG(g) {}
  u32 ExposureUpdateDelayGet() override { return 1 + extraE; }
  u32 GainUpdateDelayGet() override { return extraG; }
  u32 extraE, extraG;
};

// Notes the host wall time of each frame's new-frame step (the trigger of
// the group due, the windows), the per-frame update path.
class TimedCapture : public TestCapture {
 public:
  TimedCapture() : TestCapture("BackWide", 0) {}
  int NewFrameProcessing(u8 mode) override {
    auto t0 = std::chrono::steady_clock::now();
    int rc = TestCapture::NewFrameProcessing(mode);
    wallNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    ++steps;
    return rc;
  }
  double wallNs = 0;
  u32 steps = 0;
};

// The sensor's frame edges as the sensor-interface interrupts deliver them.
struct Link : chips::SensorLink {
  board::Time dmaDelay = 0;  // the frame loop's signals after the frame end
  std::function<board::Time(uint32_t)> dmaDelayOf;
  void FrameStart(chips::SensorFrame const&) override { board::RaiseLine(kRiseLine); }
  void FrameEnd(chips::SensorFrame const& f) override {
    board::RaiseLine(kFallLine);
    board::Time d = dmaDelayOf ? dmaDelayOf(f.sequence) : dmaDelay;
    board::ScheduleIn(d, [] { board::RaiseLine(kDmaLine); });
  }
};

struct World {
  chips::Imx229 model;
  chips::AD5816Chip lensChip;
  Link link;
  std::vector<uint16_t> raw = std::vector<uint16_t>(64 * 48);
  World() {
    model.Connect(&link);
    model.keepFrames = true;
    model.render.destination = raw.data();
    model.render.width = 64;
    model.render.height = 48;
    model.render.noise = false;
    model.render.light = {5000, 20};
    chips::Bus(0).Attach(&model);
    chips::Bus(0).Attach(&lensChip);
  }
  ~World() {
    model.Halt();
    chips::Bus(0).Detach(&model);
    chips::Bus(0).Detach(&lensChip);
  }
  // The first frame at or after `from` that shows `lines` of exposure.
  int FirstWith(uint32_t from, uint32_t lines) const {
    for (auto const& f : model.frames)
      if (f.sequence >= from && f.exposureLines == lines) return int(f.sequence);
    return -1;
  }
  chips::SensorFrame const* Frame(uint32_t seq) const {
    for (auto const& f : model.frames)
      if (f.sequence == seq) return &f;
    return nullptr;
  }
};

World* world = nullptr;

struct Rig {
  CSMBusController* bus;
  DelayedImx229* sensor;
  TimedCapture cap;
  CBufferPoolStatic* meta = ictest::Rig::Pool("ICMeta", 30, sizeof(sMetaData));
  // Raw buffers big enough for the sensor's largest frame (3264 x 2456, two
  // bytes a pixel), so that every frame is armed and sent on.
  // They lie in the shared window, as the host's frame memory does.
  CBufferPoolStatic* raw = RawPool(4, 3264u * 2456u * 2u);
  static CBufferPoolStatic* RawPool(unsigned long count, unsigned long size) {
    unsigned long sizes[1] = {size}, align[1] = {64}, stride[1] = {0};
    void* at = (void*)(uintptr_t)(board_shared_window().base + 0x6000000);
    return new CBufferPoolStatic("ICRaw", nullptr, at, count * size + 64, count, 1, sizes, align, stride);
  }
  CPipe out{"ICOut", nullptr, 64}, stat{"ICStatOut0", nullptr, 64};
  u32 config;

  static Rig* self;
  static int OnRise(void*) {
    board::LowerLine(kRiseLine);
    self->cap.VsyncMark(true, IspTimeCodeGet());
    KS_ISRsignal(self->cap.Signal(kICSigFrameStart));
    return 1;
  }
  // The falling edge is time-stamped at once; the frame loop hears of the
  // frame's end (and its DMA) when the second line comes.
  static int OnFall(void*) {
    board::LowerLine(kFallLine);
    self->cap.VsyncMark(false, IspTimeCodeGet());
    return 1;
  }
  static int OnDma(void*) {
    board::LowerLine(kDmaLine);
    KS_ISRsignal(self->cap.Signal(kICSigFrameEnd));
    KS_ISRsignal(self->cap.Signal(kICSigDmaDone));
    return 1;
  }

  Rig(u32 cfg, u32 extraE, u32 extraG, bool consume = true) : config(cfg) {
    self = this;
    if (consume) Consume();
    bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
    KS_delay(0, 2);
    sensor = new DelayedImx229(bus, extraE, extraG);
    cap.SensorSet(sensor);
    isr[0] = CISRManager::instance->Register(kRiseLine, &OnRise, this);
    isr[1] = CISRManager::instance->Register(kFallLine, &OnFall, this);
    isr[2] = CISRManager::instance->Register(kDmaLine, &OnDma, this);
    CISRManager::instance->Unmask(kRiseLine);
    CISRManager::instance->Unmask(kFallLine);
    CISRManager::instance->Unmask(kDmaLine);
  }
  u32 isr[3] = {};
  // The stream stops and the interrupt path lets go of the rig.
  void Finish() {
    sensor->StreamingStop();
    for (int line : {kRiseLine, kFallLine, kDmaLine}) CISRManager::instance->Mask(line);
    for (u32 h : isr) CISRManager::instance->Unregister(h);
  }
  void Stream() {
    cap.Run();
    unsigned long ch = (unsigned long)cap.FirstChannel();
    cap.BindBufferPool(ch, 0, kICPoolMeta, meta);
    cap.BindBufferPool(ch, 0, kICPoolRaw, raw);
    cap.BindOutput(ch, 0, kICOut, &out);
    cap.BindOutput(ch, 0, kICStatOut0, &stat);
    cap.Start();
    cap.VBlankMarginAttach(bus);
    cap.ConfigurationSet(ch, config, true);
    cap.CaptureStart(ch);
    KS_delay(0, 5);
    cap.StreamingStart(ch);
  }
  // The pipeline's end of the pipes: with a consumer bound, every frame sent
  // on queues until the test takes it, notes its record and releases its
  // buffers; without one, the pipes drop what is posted.
  void Consume() {
    out.AttachFilter(CEnvironment::instance);
    stat.AttachFilter(CEnvironment::instance);
  }
  struct Delivered {
    u32 frameNumber;
    u64 timestamp;  // ISP time code of the frame's start
    // The exposure the record says the frame had, as the exposure filter
    // reads it: clocks, analogue gain, the number of its update.
    u32 appliedClocks;
    u16 appliedGain, appliedCounter;
    u32 lineLength;
    u32 exposureUs;            // the record's own
    sAWBFrameMeta colour;      // the exposure and light as white balance and lens shading read them
  };
  std::vector<Delivered> delivered;
  void DrainPipe(CPipe& p, bool record) {
    lumoMsg m;
    while (p.Pend(&m, 0) == 0) {
      auto* r = (lumoMsgBuffRef*)&m;
      if (record && r->count >= 2 && r->buffers[1] != nullptr) {
        auto const* md = (sMetaData const*)r->buffers[1]->address[0];
        u8 const* a = AEFrameMeta(md)->applied;
        Delivered d{md->frameNumber, md->frameTimestamp, 0, 0, 0, sensor->TotalHSizeGet(), md->exposureUs, {}};
        memcpy(&d.colour, AWBFrameMeta(const_cast<sMetaData*>(md)), sizeof d.colour);
        memcpy(&d.appliedClocks, a + kAEExposure, 4);
        memcpy(&d.appliedGain, a + kAEAnalogGain, 2);
        memcpy(&d.appliedCounter, a + kAEFrameNumber, 2);
        delivered.push_back(d);
      }
      for (uint64_t i = 0; i < r->count && i < LUMO_MSG_BUFFREF_MAX; ++i)
        if (r->buffers[i] != nullptr) r->buffers[i]->Release();
    }
  }
  void Drain() {
    DrainPipe(out, true);
    DrainPipe(stat, false);
  }
  // The buffers a pool has free now.
  static unsigned long Free(CBufferPool* p) {
    std::vector<CBuffer*> taken;
    while (CBuffer* b = p->Get(0)) taken.push_back(b);
    for (CBuffer* b : taken) b->Release();
    return taken.size();
  }
  // Capture stopped (before Finish, while the frame edges still come): the
  // last frames taken, then every pool full.
  bool PoolsFullAfterStop() {
    cap.CaptureStop((unsigned long)cap.FirstChannel(), 1000);
    for (int t = 0; t < 50; ++t) {
      Drain();
      KS_delay(0, 1);
    }
    return Free(meta) == 30 && Free(raw) == 4;
  }
  // Waits until the model has started `n` frames in all.
  void WaitFrames(uint32_t n) {
    while (world->model.FramesStarted() < n) {
      Drain();
      KS_delay(0, 1);
    }
  }
  // An exposure result as the exposure filter sends it: exposure in lines,
  // with the light it measured (lux, its quartiles, mean brightness) made
  // from the gain so that each request's can be told apart.
  static u16 LuxOf(u16 gain) { return u16(gain / 2 + 3); }
  static u32 BrightnessOf(u16 gain) { return gain / 4 + 1u; }
  int Ask(u32 lines, u16 gain, u32 frameNumber) {
    sAEMetaData r = {};
    r.sceneLux = LuxOf(gain), r.sceneLuxLow = u16(LuxOf(gain) - 1), r.sceneLuxHigh = u16(LuxOf(gain) + 1);
    r.averageBrightness = BrightnessOf(gain);
    r.Set<u32>(kAEFlags, kAEUpdExposure | kAEUpdGain);
    r.Set<u32>(kAEExposure, lines * sensor->TotalHSizeGet());
    r.Set<u16>(kAEAnalogGain, gain);
    r.Set<u16>(kAEDigitalGain, 256);
    r.Set<u16>(kAEFrameNumber, u16(frameNumber));
    r.Set<u32>(kAEResultKind, kAEResultNoGainAdjust);
    return cap.AeControl(0, &r, false);
  }
};
Rig* Rig::self = nullptr;

bool Near(double a, double b) { return std::fabs(a - b) <= 0.5 + 0.01 * std::fabs(b); }

// The record the capture object delivered for the model's frame `seq`: the
// one stamped (ISP time code, 6 ticks a microsecond) at that frame's start,
// give or take the interrupt's latency.
Rig::Delivered const* DeliveredFor(std::vector<Rig::Delivered> const& got, chips::SensorFrame const& f) {
  double code = double(f.start) * 6e6 / 1e9;
  for (auto const& d : got)
    if (std::fabs(double(d.timestamp) - code) <= 600) return &d;
  return nullptr;
}

struct LandCase {
  u32 config;
  u32 extraE, extraG;
  u32 lines0, lines1;
  u16 gain0, gain1;
};

// Each request is made inside frame k; both its exposure and its gain show
// on frame k + 1 + max(exposure delay, gain delay), never one without the
// other.
TEST_F(CaptureUpdates, ExposureAndGainLandTogetherOnTheFrameTheDelaysGive) {
  // Gains the sensor's table holds exactly.
  static LandCase const cases[] = {
      {0, 0, 0, 1000, 500, 256, 1024},  // 30 fps: exposure delay 1, gain delay 0
      {0, 1, 0, 1200, 600, 512, 256},   // exposure delay 2
      {0, 0, 2, 700, 1400, 1024, 256},  // gain slower than exposure
      {2, 0, 0, 600, 300, 256, 1024},   // 120 fps
      {2, 2, 1, 300, 600, 1024, 256},  {2, 1, 3, 500, 250, 256, 1024},
  };
  for (auto const& c : cases) {
    static LandCase const* k;
    static uint32_t asked;
    static board::Time askedAt;
    static std::vector<Rig::Delivered> got;
    static bool full;
    k = &c;
    World w;
    world = &w;
    w.model.extraExposureDelay = c.extraE;
    w.model.extraGainDelay = c.extraG;
    ASSERT_TRUE(RunInTask(
        [] {
          static Rig* rig;
          rig = new Rig(k->config, k->extraE, k->extraG);
          rig->Stream();
          rig->WaitFrames(3);
          rig->Ask(k->lines0, k->gain0, 0);
          rig->WaitFrames(12);
          // Inside frame `asked`, well before its end.
          asked = world->model.FramesStarted() - 1;
          askedAt = board::Now();
          rig->Ask(k->lines1, k->gain1, asked);
          rig->WaitFrames(asked + 12);
          full = rig->PoolsFullAfterStop();
          got = rig->delivered;
          rig->Finish();
          delete rig;
        },
        {}, 4 * board::kSecond))
        << "config " << c.config;
    Shutdown();
    SCOPED_TRACE(testing::Message() << "config " << c.config << " delays " << 1 + c.extraE << "/" << c.extraG);
    uint32_t expect = asked + 1 + std::max(1 + c.extraE, c.extraG);
    int landed = w.FirstWith(asked, c.lines1);
    if (landed != int(expect))
      for (auto const& f : w.model.frames)
        std::printf("  frame %u: %u lines, gain %.3f, mean %.1f\n", f.sequence, f.exposureLines, f.analogGain,
                    f.rawMean);
    ASSERT_GE(landed, 0);
    EXPECT_EQ(uint32_t(landed), expect);
    auto const* before = w.Frame(expect - 1);
    auto const* on = w.Frame(expect);
    ASSERT_TRUE(before != nullptr && on != nullptr);
    EXPECT_EQ(before->exposureLines, c.lines0);
    EXPECT_DOUBLE_EQ(before->analogGain, c.gain0 / 256.0);
    EXPECT_DOUBLE_EQ(on->analogGain, c.gain1 / 256.0);
    // The raw mean steps once, by the product of the two changes.
    double m0 = before->rawMean - 64, m1 = on->rawMean - 64;
    ASSERT_GT(m0, 0);
    double ratio = double(c.lines1) * c.gain1 / (double(c.lines0) * c.gain0);
    EXPECT_NEAR(m1 / m0, ratio, 0.03 * ratio) << before->rawMean << " -> " << on->rawMean;
    for (uint32_t s = asked; s < expect; ++s) EXPECT_TRUE(Near(w.Frame(s)->rawMean, before->rawMean)) << s;
    for (uint32_t s = expect; s < expect + 4; ++s) EXPECT_TRUE(Near(w.Frame(s)->rawMean, on->rawMean)) << s;
    // The frames read above went through the capture object: each was
    // delivered downstream with its record, numbered in order, and every
    // buffer came back to its pool.
    Rig::Delivered const* prev = nullptr;
    for (uint32_t s = asked; s < expect + 4; ++s) {
      Rig::Delivered const* d = DeliveredFor(got, *w.Frame(s));
      EXPECT_NE(d, nullptr) << "model frame " << s << " not delivered";
      if (d != nullptr && prev != nullptr) {
        EXPECT_EQ(d->frameNumber, prev->frameNumber + 1) << s;
      }
      if (d != nullptr) {
        // The record tells the frame's own exposure, with the update's number.
        bool const now = s >= expect;
        EXPECT_EQ(d->appliedClocks, (now ? c.lines1 : c.lines0) * d->lineLength) << s;
        EXPECT_EQ(d->appliedGain, now ? c.gain1 : c.gain0) << s;
        EXPECT_EQ(d->appliedCounter, now ? asked : 0u) << s;
        // White balance and lens shading read the same exposure: gain
        // factors analogue, second (unity here) and digital, the exposure
        // time; and the light the last result measured.
        sAWBFrameMeta const& col = d->colour;
        EXPECT_EQ(col.gain[0], d->appliedGain) << s;
        EXPECT_EQ(col.gain[1], 256u) << s;
        EXPECT_EQ(col.gain[2], 256u) << s;
        EXPECT_EQ(col.exposureTime, d->exposureUs) << s;
        EXPECT_GT(col.exposureTime, 0u) << s;
        if (s > asked) {
          EXPECT_EQ(col.lux[0], Rig::LuxOf(c.gain1)) << s;
          EXPECT_EQ(col.lux[1] + 1u, col.lux[0]) << s;
          EXPECT_EQ(col.lux[2], col.lux[0] + 1u) << s;
          EXPECT_EQ(col.exposureIndex, Rig::BrightnessOf(c.gain1)) << s;
        }
      }
      prev = d;
    }
    EXPECT_TRUE(full) << "a buffer was not returned";
    std::printf(
        "config %u (%.1f fps), delays %u/%u: asked in frame %u, landed on %u: %.2f ms from the request to its frame's "
        "start, %.2f ms to its end; %zu frames delivered\n",
        c.config, 1e9 / double(w.Frame(5)->frameLength * w.Frame(5)->lineTimeSeconds * 1e9), 1 + c.extraE, c.extraG,
        asked, landed, double(on->start - askedAt) / 1e6, double(on->end - askedAt) / 1e6, got.size());
  }
}

// Frames sent on a pipe nobody consumes are dropped by the pipe, which takes
// no reference on their buffers: the capture object's own references are its
// to release, so the pools fill up again as they do with a consumer taking
// every frame.
TEST_F(CaptureUpdates, FramesSentWithNoConsumerAreDroppedAndLeakNoBuffer) {
  for (bool consume : {true, false}) {
    static bool k, full;
    static uint64_t posted, buffersPosted, held;
    static size_t taken;
    k = consume;
    World w;
    world = &w;
    ASSERT_TRUE(RunInTask(
        [] {
          static Rig* rig;
          rig = new Rig(2, 0, 0, k);
          rig->Stream();
          rig->WaitFrames(12);
          full = rig->PoolsFullAfterStop();
          posted = rig->out.Posted();
          buffersPosted = rig->out.BuffersPosted();
          held = rig->out.BuffersInUse() + rig->stat.BuffersInUse();
          taken = rig->delivered.size();
          rig->Finish();
          delete rig;
        },
        {}, 2 * board::kSecond));
    Shutdown();
    SCOPED_TRACE(consume ? "with a consumer" : "with no consumer");
    EXPECT_GE(posted, 8u);
    EXPECT_GE(buffersPosted, 3 * posted);  // raw twice and the record, each frame
    EXPECT_EQ(taken, consume ? posted : 0u);
    EXPECT_EQ(held, 0u);
    EXPECT_TRUE(full) << "a buffer was not returned";
  }
}

// Every write of the frame-timed registers lies between a frame's end and
// the next frame's start.
TEST_F(CaptureUpdates, TimedWritesFallInsideTheVerticalBlank) {
  static World w;
  world = &w;
  ASSERT_TRUE(RunInTask(
      [] {
        static Rig* rig;
        rig = new Rig(0, 0, 0);
        rig->Stream();
        rig->WaitFrames(3);
        for (u32 i = 0; i < 8; ++i) {
          rig->Ask(600 + 100 * i, u16(256 + 64 * i), i);
          rig->WaitFrames(world->model.FramesStarted() + 1);
        }
        rig->WaitFrames(world->model.FramesStarted() + 3);
        std::printf(
            "per-frame update path (new-frame step, IMX229 driver on the modelled bus): %.1f us wall per "
            "frame over %u frames\n",
            rig->cap.wallNs / 1000.0 / (rig->cap.steps ? rig->cap.steps : 1), (unsigned)rig->cap.steps);
        rig->Finish();
        delete rig;
      },
      {}, 3 * board::kSecond));
  Shutdown();
  auto const& frames = w.model.frames;
  ASSERT_GT(frames.size(), 12u);
  size_t timed = 0;
  for (auto const& t : chips::Bus(0).transfers) {
    if (t.address != 0x10 || t.read || t.bytes.size() < 3 || t.start < frames[0].start) continue;
    unsigned reg = t.bytes[0] << 8 | t.bytes[1];
    if (reg != 0x015A && reg != 0x0157 && reg != 0x0160 && reg != 0x49A8 && reg != 0x49AC) continue;
    ++timed;
    size_t i = 0;
    while (i + 1 < frames.size() && frames[i + 1].start <= t.start) ++i;
    SCOPED_TRACE(testing::Message() << "register " << std::hex << reg << std::dec << " at " << t.start);
    EXPECT_GE(t.start, frames[i].end);
    if (i + 1 < frames.size()) {
      EXPECT_LE(t.end, frames[i + 1].start);
    }
  }
  EXPECT_GE(timed, 16u);  // eight requests: exposure, gain and its companions each
}

// A DMA done that comes too late in the blank leaves no room for the writes:
// the group is carried whole to the next blank, so exposure and gain still
// land together, one frame later.
TEST_F(CaptureUpdates, AGroupThatNoLongerFitsTheBlankIsCarriedWholeToTheNext) {
  static World w;
  world = &w;
  static uint32_t asked, lateFrame;
  static std::vector<Rig::Delivered> got;
  static bool full;
  ASSERT_TRUE(RunInTask(
      [] {
        static Rig* rig;
        rig = new Rig(0, 0, 0);
        rig->Stream();
        rig->WaitFrames(3);
        rig->Ask(1000, 256, 0);
        rig->WaitFrames(10);
        asked = world->model.FramesStarted() - 1;
        lateFrame = asked;
        // The blank is 261 lines (3.2 ms); the frame loop runs 3.1 ms into it.
        world->link.dmaDelayOf = [](uint32_t seq) -> board::Time {
          return seq == lateFrame ? 3100 * board::kMicrosecond : 0;
        };
        rig->Ask(500, 1024, asked);
        rig->WaitFrames(asked + 10);
        full = rig->PoolsFullAfterStop();
        got = rig->delivered;
        rig->Finish();
        delete rig;
      },
      {}, 3 * board::kSecond));
  Shutdown();
  // On time the exposure group would be written after frame `asked`.
  uint32_t expect = asked + 3;
  int landed = w.FirstWith(asked, 500);
  EXPECT_EQ(landed, int(expect));
  ASSERT_NE(w.Frame(expect), nullptr);
  EXPECT_DOUBLE_EQ(w.Frame(expect)->analogGain, 4.0);
  EXPECT_DOUBLE_EQ(w.Frame(expect - 1)->analogGain, 1.0);
  EXPECT_EQ(w.Frame(expect - 1)->exposureLines, 1000u);
  // The late frame and those after it still went through the capture object.
  for (uint32_t s = asked; s <= expect; ++s) EXPECT_NE(DeliveredFor(got, *w.Frame(s)), nullptr) << "frame " << s;
  EXPECT_TRUE(full) << "a buffer was not returned";
  // Nothing of the late frame's group went out in that blank.
  auto const* late = w.Frame(lateFrame);
  ASSERT_NE(late, nullptr);
  for (auto const& t : chips::Bus(0).transfers) {
    if (t.address == 0x10 && !t.read && t.start >= late->end && t.start < late->end + 3400 * board::kMicrosecond &&
        t.bytes.size() >= 2) {
      EXPECT_NE(t.bytes[0] << 8 | t.bytes[1], 0x015A) << "exposure written late at " << t.start;
    }
  }
}

// The sensor stops acknowledging: the group is retried on the next four
// boundaries, then dropped whole with a logged error; once the sensor
// answers again, the next request lands as usual.
TEST_F(CaptureUpdates, AGroupWhoseWritesKeepFailingIsRetriedFourTimesThenDropped) {
  struct NackCase {
    uint32_t nackFrames;  // boundaries the sensor refuses
    bool dropped;
  };
  static NackCase const cases[] = {{2, false}, {8, true}};
  for (auto const& c : cases) {
    static NackCase const* k;
    static uint32_t asked, dropped;
    k = &c;
    World w;
    world = &w;
    ASSERT_TRUE(RunInTask(
        [] {
          static Rig* rig;
          rig = new Rig(0, 0, 0);
          rig->Stream();
          rig->WaitFrames(3);
          rig->Ask(1000, 256, 0);
          rig->WaitFrames(10);
          asked = world->model.FramesStarted() - 1;
          rig->Ask(500, 1024, asked);
          world->model.faults.nackAddress = true;
          rig->WaitFrames(asked + k->nackFrames);
          world->model.faults.nackAddress = false;
          rig->WaitFrames(asked + 12);
          dropped = rig->cap.TriggerGroupsDropped();
          rig->Ask(700, 512, world->model.FramesStarted());
          rig->WaitFrames(world->model.FramesStarted() + 6);
          rig->Finish();
          delete rig;
        },
        {}, 3 * board::kSecond));
    std::string log = TerminalText();
    Shutdown();
    SCOPED_TRACE(testing::Message() << c.nackFrames << " refused boundaries");
    EXPECT_EQ(dropped, c.dropped ? 1u : 0u);
    EXPECT_EQ(log.find("dropped after 5 failed frames") != std::string::npos, c.dropped);
    int landed = w.FirstWith(asked, 500);
    if (c.dropped) {
      // The exposure group was dropped, and the gain of the same request with
      // it: neither half of the change showed.
      EXPECT_EQ(landed, -1);
      for (auto const& f : w.model.frames) EXPECT_NE(f.analogGain, 4.0) << "frame " << f.sequence;
    } else {
      ASSERT_GT(landed, 0);
      EXPECT_DOUBLE_EQ(w.Frame(landed)->analogGain, 4.0);
      EXPECT_EQ(w.Frame(landed - 1)->exposureLines, 1000u);
      EXPECT_DOUBLE_EQ(w.Frame(landed - 1)->analogGain, 1.0);
    }
    // The stream goes on: the request after the fault lands.
    EXPECT_GE(w.FirstWith(asked + 12, 700), 0);
  }
}

// A pre-flash result as the exposure filter sends it (flash active, one
// bracket entry, the pre-flash and queue-after bytes set): its entry goes to
// its frame, and the result saved for the main flash (flash bytes cleared,
// the pre-flash words at unity, flags 0x17E) is queued for the frame after
// it, which carries that update's number. A pending request for the
// exposure in force is answered with it in microseconds.
TEST_F(CaptureUpdates, APreflashResultIsSavedAndQueuedForTheFrameAfterIt) {
  static uint32_t asked;
  static std::vector<Rig::Delivered> got;
  static u32 savedFlags, saved104, saved108;
  static u8 savedFlash[6];
  static CImageCaptureVano::sExposureTimeAnswer answer;
  static double lineUs;
  World w;
  world = &w;
  ASSERT_TRUE(RunInTask(
      [] {
        static Rig* rig;
        rig = new Rig(0, 0, 0);
        rig->Stream();
        rig->WaitFrames(3);
        rig->Ask(1000, 256, 0);
        rig->WaitFrames(10);
        asked = world->model.FramesStarted() - 1;
        rig->cap.ExposureTimeRequest();
        sAEMetaData r = {};
        u32 const line = rig->sensor->TotalHSizeGet();
        u32 const e = kAEBracketEntries;  // the one entry
        r.Set<u32>(kAEResultKind, kAEResultNoGainAdjust);
        r.Set<u16>(kAEFrameNumber, u16(asked));
        r.Set<u8>(kAEFlashActive, 1);
        r.Set<u8>(kAEPreFlash, 1);
        r.Set<u8>(kAEFlashQueueMain, 1);
        r.Set<u8>(kAEBracketCount, 1);
        r.Set<u32>(e + kEITFlags, kAEUpdExposure | kAEUpdGain);
        r.Set<u32>(e + kEITExposure, 600 * line);
        r.Set<u32>(e + kEITTotalVSize, rig->sensor->TotalVSizeGet());
        r.Set<u16>(e + kEITAnalogGain, 512);
        r.Set<u16>(e + kEITDigitalGain, 256);
        r.Set<u8>(e + 42, 1);
        rig->cap.AeControl(0, &r, false);
        sAEMetaData const* sv = rig->cap.PreflashSaved();
        savedFlags = sv->Get<u32>(kAEFlags);
        saved104 = sv->Get<u32>(kAEFlashWord104);
        saved108 = sv->Get<u32>(kAEFlashWord108);
        memcpy(savedFlash, sv->At(kAEFlashMode), 6);
        answer = rig->cap.ExposureTimeAnswer();
        lineUs = line * 1e6 / double(rig->sensor->MainClockGet());
        rig->WaitFrames(asked + 8);
        rig->PoolsFullAfterStop();
        got = rig->delivered;
        rig->Finish();
        delete rig;
      },
      {}, 4 * board::kSecond));
  Shutdown();
  EXPECT_EQ(savedFlags, kAESavedFlags);
  EXPECT_EQ(saved104, 256u);
  EXPECT_EQ(saved108, 256u);
  for (u8 b : savedFlash) EXPECT_EQ(b, 0) << "a flash byte survived in the saved result";
  int const landed = w.FirstWith(asked, 600);
  if (landed < 0)
    for (auto const& f : w.model.frames)
      std::printf("  frame %u: %u lines x %.2f\n", f.sequence, f.exposureLines, f.analogGain);
  ASSERT_GE(landed, 0);
  std::vector<u32> counters;
  for (uint32_t s = uint32_t(landed); s < uint32_t(landed) + 3; ++s) {
    Rig::Delivered const* d = DeliveredFor(got, *w.Frame(s));
    ASSERT_NE(d, nullptr) << s;
    counters.push_back(d->appliedCounter);
    EXPECT_EQ(w.Frame(s)->exposureLines, 600u) << s;
    EXPECT_DOUBLE_EQ(w.Frame(s)->analogGain, 2.0) << s;
  }
  std::printf("pre-flash on frame %d: updates %u, %u, %u on it and the two after; exposure answered %u us x %.2f\n",
              landed, counters[0], counters[1], counters[2], answer.exposureUs, answer.analogGain / 256.0);
  EXPECT_EQ(counters[0], asked);
  EXPECT_EQ(counters[1], asked + 1) << "the saved result was not queued for the next frame";
  EXPECT_TRUE(answer.answered && !answer.pending);
  EXPECT_NEAR(answer.exposureUs, 600 * lineUs, 1.0);
  EXPECT_EQ(answer.analogGain, 512);
}

// Focus positions through the AD5816 driver: a settling time longer than a
// frame keeps the record waiting and the frames say the lens is moving; a
// position outside the actuator's range is refused.
TEST_F(CaptureUpdates, FocusMovesWaitTheirSettlingFramesAndOutOfRangeIsRefused) {
  static World w;
  world = &w;
  static int rc[3];
  static u16 frames[2], positionAfter, movingWhileWaiting, waiting;
  ASSERT_TRUE(RunInTask(
      [] {
        static Rig* rig;
        rig = new Rig(2, 0, 0);  // 120 fps: 8.3 ms frames, the lens settles in 30 ms
        auto* lens = new CAutoFocusAD5816("AD5816", CEnvironment::instance, rig->bus);
        lens->Reset();
        rig->cap.FocusDeviceSet(lens);
        rig->cap.FocusInit();
        rig->Stream();
        rig->WaitFrames(4);
        rc[0] = rig->cap.FocusPositionUpdate(200);
        frames[0] = rig->cap.FocusFramesToSettle();
        waiting = u16(rig->cap.FocusMovesWaiting());
        rig->WaitFrames(world->model.FramesStarted() + 1);
        movingWhileWaiting = rig->cap.CurrentRecord()->focusMoving;
        rig->WaitFrames(world->model.FramesStarted() + 6);
        positionAfter = rig->cap.CurrentRecord()->focusPosition;
        rc[1] = rig->cap.FocusPositionUpdate(256);
        rc[2] = rig->cap.FocusPositionUpdate(4000);
        frames[1] = u16(rig->cap.FocusMovesWaiting());
        rig->Finish();
        delete rig;
      },
      {}, 2 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  EXPECT_EQ(rc[0], 2);  // waits in the ring
  // 30 ms over 8.35 ms frames: 3 whole frames, one for the settling that
  // overruns the last frame's readout, one as the move began mid-frame.
  EXPECT_EQ(frames[0], 5);
  EXPECT_EQ(waiting, 1);
  EXPECT_EQ(movingWhileWaiting, 1);
  EXPECT_EQ(positionAfter, 200);
  EXPECT_EQ(rc[1], 1);
  EXPECT_EQ(rc[2], 1);
  EXPECT_EQ(frames[1], 0u);
  EXPECT_NE(log.find("focus position 256 outside the actuator's range"), std::string::npos);
  EXPECT_FALSE(w.lensChip.dacWrites.empty());
}

}  // namespace
