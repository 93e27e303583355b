// IMX414 frame controls as image capture drives them, against the secure
// sensor model (not provisioned, so it runs after its clock list): gain
// codes and exposure limits as tables and in the streamed frames, the
// frame rate, test patterns (the second sample keeps a link pattern for
// the next stream start), temperature, both black-level readouts, the
// clamp, crop and thumbnail queries and the debug commands.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cstdint>
#include <vector>

#include "SensorBus.h"
#include "drivers/SENSOR/IMX414/CImageSensorIMX414.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx414.h"

namespace {

using Imx414Frame = fwtest::BoardTest;

struct Recorder : chips::SensorLink {
  std::vector<chips::SensorFrame> starts;
  void FrameStart(chips::SensorFrame const& f) override { starts.push_back(f); }
  void FrameEnd(chips::SensorFrame const&) override {}
};

struct World {
  chips::Imx414 sensor;
  Recorder link;
  explicit World(bool secondSample = true) : sensor(Settings(secondSample)) {
    sensor.Connect(&link);
    sensor.dpcd = [](uint32_t a) { return a == 0x202 ? uint8_t(0x77) : uint8_t(0); };
    chips::Bus(0).Attach(&sensor);
  }
  ~World() {
    sensor.Halt();
    chips::Bus(0).Detach(&sensor);
  }
  static chips::Imx414::Settings Settings(bool secondSample) {
    chips::Imx414::Settings s;
    s.secondSample = secondSample;
    return s;
  }
  // The last value written to reg..reg+n-1 in one run, -1 when never.
  int64_t Last(uint16_t reg, unsigned n) const {
    int64_t v = -1;
    for (size_t i = 0; i + n <= sensor.writes.size(); ++i) {
      bool run = true;
      for (unsigned k = 0; k < n && run; ++k) run = sensor.writes[i + k].first == reg + k;
      if (!run) continue;
      v = 0;
      for (unsigned k = 0; k < n; ++k) v = v << 8 | sensor.writes[i + k].second;
    }
    return v;
  }
  size_t WritesTo(uint16_t reg) const {
    size_t n = 0;
    for (auto const& w : sensor.writes) n += w.first == reg;
    return n;
  }
};

World* world = nullptr;

CImageSensorIMX414* Ready(u32 config) {
  CImageSensorIMX414* s =
      sensortest::ProbeEntry<CImageSensorIMX414>(_sensorArrayDisplayLink, sensortest::NewBus(), "IMX414");
  if (s == nullptr) return nullptr;
  s->ConfigSet(config);
  return s;
}

struct GainCase {
  u16 gain;
  u16 code;
  u16 realised;
};

// Codes never give more than was asked (1x, 3x, 8x and past it); a
// request below 1x is 1x. Exposure lines are even, at least 2, at most the
// frame length less 16 (the half frame for two exposures); a repeated gain
// queues nothing; a rate above the mode's maximum takes the maximum.
TEST_F(Imx414Frame, GainCodesExposureLimitsAndFrameRate) {
  static GainCase const gains[] = {{256, 0, 256},   {768, 170, 762}, {2048, 224, 2048},
                                   {4096, 224, 2048}, {300, 38, 300}, {100, 0, 256}};
  constexpr size_t kGains = sizeof gains / sizeof gains[0];
  static u16 codes[kGains], realised[kGains];
  static World w;
  world = &w;
  static int64_t single, sifr1, sifr2, withTv, short4, tiny, odd, rateLines;
  static int repeatRc, rate;
  static size_t repeatWrites;
  static u32 shutterLow, shutterMid, minEit, badEit;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX414* s = Ready(0);
        ASSERT_NE(s, nullptr);
        for (size_t i = 0; i < kGains; ++i) {
          codes[i] = s->SensorAnalogGainQuery(gains[i].gain);
          realised[i] = s->SensorAnalogGainObtained(gains[i].gain);
        }
        u32 const h = s->TotalHSizeGet(), tv = s->TotalVSizeGet();
        s->ExposureUpdate(100000u * h);
        KS_delay(0, 2);
        single = w.Last(0x014D, 3);
        s->ExposureUpdate(100000u * h, 101u * h);
        KS_delay(0, 2);
        sifr1 = w.Last(0x014D, 3);
        sifr2 = w.Last(0x0195, 3);
        s->ExposureWithTotalVUpdate(tv, 100000u * h);
        KS_delay(0, 2);
        withTv = w.Last(0x014D, 3);
        s->ExposureWithTotalVUpdate(20, 100000u * h);  // 4 lines left by the margin
        KS_delay(0, 2);
        short4 = w.Last(0x014D, 3);
        s->ExposureWithTotalVUpdate(10, 100000u * h);  // a frame shorter than the margin
        KS_delay(0, 2);
        tiny = w.Last(0x014D, 3);
        s->TotalVSizeSet(tv);
        s->ExposureUpdate(301u * h + 5);
        KS_delay(0, 2);
        odd = w.Last(0x014D, 3);
        s->AnalogGainUpdate(768);
        KS_delay(0, 2);
        size_t const n = w.WritesTo(0x0149);
        repeatRc = s->AnalogGainUpdate(770);  // the same code
        KS_delay(0, 2);
        repeatWrites = w.WritesTo(0x0149) - n;
        rate = s->FrameRateSet(60 * 256);
        s->TotalVSizeSet(s->TotalVSizeGet());  // sends the queued frame length
        KS_delay(0, 2);
        rateLines = w.Last(0x0155, 3);
        u32 const f = s->FineIntegrationGet();
        shutterLow = s->SensorShutterValueQuery(f + 2 * h);
        shutterMid = s->SensorShutterValueQuery(f + 7 * h + 3);
        minEit = s->MinEITGet(2);
        badEit = s->MinEITGet(10);
        delete s;
      },
      {}, 2 * board::kSecond));
  bool const refusedIndex = Has("configuration 10 outside the table");
  Shutdown();
  for (size_t i = 0; i < kGains; ++i) {
    EXPECT_EQ(codes[i], gains[i].code) << gains[i].gain;
    EXPECT_EQ(realised[i], gains[i].realised) << gains[i].gain;
  }
  u32 const tv = 7094, h = 3856, fine = 1384;  // mode 0
  EXPECT_EQ(single, int64_t((tv - 16) & 0x3FFFE));
  EXPECT_EQ(sifr1, int64_t((tv / 2 - 16) & 0x3FFFE));
  EXPECT_EQ(sifr2, 100) << "101 lines made even";
  EXPECT_EQ(withTv, int64_t((tv - 16) & 0x3FFFE));
  EXPECT_EQ(short4, 4);
  EXPECT_EQ(tiny, 2);
  EXPECT_EQ(odd, 300);
  EXPECT_EQ(repeatRc, 0);
  EXPECT_EQ(repeatWrites, 0u);
  EXPECT_EQ(rate, 7672) << "mode 0's maximum";
  EXPECT_EQ(rateLines, int64_t(u64(820800000) * 256 / (u64(h) * 7672)) & 0x7FFFE);
  EXPECT_EQ(shutterLow, fine + 4 * h);
  EXPECT_EQ(shutterMid, fine + 4 * h) << "7 lines rounded down to a multiple of 4";
  EXPECT_EQ(minEit, fine + 4 * h);
  EXPECT_EQ(badEit, 0u);
  EXPECT_TRUE(refusedIndex);
}

// What the driver queues reaches the frames: the gain code, the exposure
// (one frame later) and the frame length.
TEST_F(Imx414Frame, QueuedControlsReachTheStreamedFrames) {
  static World w;
  world = &w;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX414* s = Ready(2);
        ASSERT_NE(s, nullptr);
        s->LpdpLinkTraining();
        s->StreamingStart();
        KS_delay(0, 40);
        u32 const h = s->TotalHSizeGet();
        s->AnalogGainUpdate(768);
        s->DigitalGainUpdate(9000);  // above the 12-bit limit
        s->ExposureWithTotalVUpdate(3600, 1000u * h);
        KS_delay(0, 200);
        s->StreamingStop();
        delete s;
      },
      {}, 2 * board::kSecond));
  Shutdown();
  ASSERT_GE(w.link.starts.size(), 4u);
  chips::SensorFrame const& f = w.link.starts.back();
  EXPECT_EQ(f.analogCode, 170);
  EXPECT_DOUBLE_EQ(f.digitalGain, 4095 / 256.0);
  EXPECT_EQ(f.exposureLines, 1000u);
  EXPECT_EQ(f.frameLength, 3600u);
  EXPECT_EQ(w.link.starts.front().frameLength, 3548u) << "mode 2's own";
}

// The solid colours reach the frames; (9, on) turns a pattern off. On the
// second sample a link pattern asked for while not streaming is only kept,
// and the next stream start turns it on; the first sample sends its list.
TEST_F(Imx414Frame, TestPatterns) {
  {
    World w;
    world = &w;
    static u16 pending, pendingAfter;
    static int64_t offMode, beforeStart;
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensorIMX414* s = Ready(2);
          ASSERT_NE(s, nullptr);
          s->TestPatternSet(3, true);
          s->TestPatternSet(9, true);
          offMode = world->Last(0x0600, 2);
          s->TestPatternSet(2, true);
          s->TestPatternSet(7, true);
          pending = s->PendingTestPatternGet();
          beforeStart = world->Last(0x099C, 1);
          s->LpdpLinkTraining();
          s->StreamingStart();
          KS_delay(0, 100);
          pendingAfter = s->PendingTestPatternGet();
          s->StreamingStop();
          delete s;
        },
        {}, 2 * board::kSecond));
    Shutdown();
    EXPECT_EQ(offMode, 0);
    EXPECT_EQ(pending, 7);
    EXPECT_EQ(beforeStart, -1) << "nothing sent while not streaming";
    EXPECT_EQ(w.Last(0x099C, 1), 1) << "PRBS7 at the stream start";
    EXPECT_EQ(pendingAfter, 9);
    ASSERT_GE(w.link.starts.size(), 2u);
    EXPECT_EQ(w.link.starts[1].patternMode, 1);
    EXPECT_EQ(w.link.starts[1].patternColour[0], 1023);
    EXPECT_EQ(w.link.starts[1].patternColour[1], 0);
  }
  {
    World w(false);
    world = &w;
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensorIMX414* s = Ready(2);
          ASSERT_NE(s, nullptr);
          s->TestPatternSet(7, true);
          delete s;
        },
        {}, 2 * board::kSecond));
    Shutdown();
    EXPECT_EQ(w.Last(0xA509, 1), 0x0F) << "the first sample's PRBS7 list";
    EXPECT_EQ(w.Last(0xA543, 1), 6);
    EXPECT_EQ(w.Last(0x0624, 2), 3392) << "the pattern window: row 0's width";
    EXPECT_EQ(w.Last(0x0626, 2), 956) << "the current row's height";
  }
}

// Temperature and both black-level sets (negative second-exposure values
// sign-extended); the clamp; crop, thumbnails and the two-exposure data
// size; the debug commands.
TEST_F(Imx414Frame, ReadoutsQueriesAndDebugCommands) {
  static World w;
  world = &w;
  w.sensor.BlackLevels(66, -5);
  w.sensor.temperatureC = 55.0;
  static float temperature, again;
  static i32 first[5], second[5], skipped[5];
  static u32 cropX, cropY, dx, dy, tw, th, sifrBytes, plainBytes;
  static int64_t clampOff, clampOffB;
  static int frames;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX414* s = Ready(4);
        ASSERT_NE(s, nullptr);
        temperature = s->SensorTemperatureReadGet();
        again = s->SensorTemperatureReadGet();
        s->ReadBlackLevel(first, second, true, true, true);
        for (auto& v : skipped) v = 77;
        s->ReadBlackLevel(skipped, nullptr, false, true, false);
        s->BlackLevelClampEnable(false);
        KS_delay(0, 2);
        clampOff = w.Last(0x0180, 1);
        clampOffB = w.Last(0x0181, 1);
        s->SensorDigitalCropGet(&cropX, &cropY);
        s->ThumbnailGet(4, &dx, &dy, &tw, &th);
        sifrBytes = s->NonImageDataMaxSizeGet(4);
        plainBytes = s->NonImageDataMaxSizeGet(0);
        s->LpdpLinkTraining();
        s->StreamingStart();
        KS_delay(0, 150);
        frames = s->GetFrameCount();
        s->SpecialFn(1, 0, 0, 0);
        s->SpecialFn(0, 0, 0, 0);
        s->SpecialFn(2, 0, 0, 0);
        s->SpecialFn(3, 0, 0, 0);
        s->StreamingStop();
        delete s;
      },
      {}, 3 * board::kSecond));
  bool const counted = Has("IMX414: FrmCnt: ");
  bool const lists = Has("Clk: 4") && Has("  1210: 18") && Has("done.");
  bool const key = Has("    UID: 00000000000000000000000000000000") && Has("    0x0070: ");
  bool const dumped = Has("status dump:");
  Shutdown();
  EXPECT_NEAR(temperature, 40.0, 0.06) << "converted before the change";
  EXPECT_NEAR(again, 55.0, 0.06);
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ(first[i], 66) << i;
    EXPECT_EQ(second[i], -5) << i;
  }
  EXPECT_EQ(skipped[4], 0) << "the level not asked for";
  EXPECT_EQ(skipped[0], 66);
  EXPECT_EQ(clampOff, 1);
  EXPECT_EQ(clampOffB, 0);
  EXPECT_EQ(cropX, 0u);
  EXPECT_EQ(cropY, 0u);
  EXPECT_EQ(dx, 8u);
  EXPECT_EQ(dy, 8u);
  EXPECT_EQ(tw, 3392u / 8);
  EXPECT_EQ(th, 4640u / 8);
  EXPECT_EQ(sifrBytes, 424u * 580u * 2u);
  EXPECT_EQ(plainBytes, 0u);
  EXPECT_GE(frames, 2);
  EXPECT_TRUE(counted);
  EXPECT_TRUE(lists);
  EXPECT_TRUE(key);
  EXPECT_TRUE(dumped);
}

}  // namespace
