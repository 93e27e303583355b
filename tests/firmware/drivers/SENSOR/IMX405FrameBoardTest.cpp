// IMX405 frame controls as image capture drives them, against the sensor
// model: gain codes and exposure limits as tables, test patterns (drawn in
// the frames, the link patterns refused while not streaming), the flash-out
// pulse timed on the strobe line, temperature, black level and thumbnails.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "SensorBus.h"
#include "drivers/SENSOR/IMX405/CImageSensorIMX405.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx405.h"

namespace {

using Imx405Frame = fwtest::BoardTest;

struct Recorder : chips::SensorLink {
  std::vector<chips::SensorFrame> starts;
  void FrameStart(chips::SensorFrame const& f) override { starts.push_back(f); }
  void FrameEnd(chips::SensorFrame const&) override {}
};

struct World {
  chips::Imx405 sensor;
  Recorder link;
  explicit World(uint8_t revision = 2) : sensor(revision) {
    sensor.Connect(&link);
    sensor.dpcd = [](uint32_t a) { return a == 0x202 ? uint8_t(0x77) : uint8_t(0); };
    chips::Bus(0).Attach(&sensor);
  }
  ~World() {
    sensor.Halt();
    chips::Bus(0).Detach(&sensor);
  }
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
};

World* world = nullptr;

CImageSensorIMX405* Ready(u32 config) {
  CImageSensorIMX405* s =
      sensortest::ProbeEntry<CImageSensorIMX405>(_sensorArrayDisplayLink, sensortest::NewBus(), "IMX405");
  if (s == nullptr) return nullptr;
  s->ModuleInfoGet(nullptr);
  s->ConfigSet(config);
  return s;
}

struct GainCase {
  u16 gain;
  u16 code;
};

// Gain codes never exceed the request; exposure lines are even, at least 2
// and held below the frame length less 32 (the half frame in SIFR).
TEST_F(Imx405Frame, GainCodesAndExposureLimits) {
  static GainCase const gains[] = {{256, 0}, {768, 170}, {2048, 224}, {4096, 224}, {300, 38}};
  static u16 codes[5];
  static World w;
  world = &w;
  static int64_t single, sifr1, sifr2, withTv, tiny;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX405* s = Ready(4);
        ASSERT_NE(s, nullptr);
        for (unsigned i = 0; i < 5; ++i) codes[i] = s->SensorAnalogGainQuery(gains[i].gain);
        u32 const f = s->FineIntegrationGet(), h = s->TotalHSizeGet(), tv = s->TotalVSizeGet();
        s->ExposureUpdate(f + 100000u * h);  // far above the frame
        KS_delay(0, 2);
        single = w.Last(0x014D, 3);
        s->ExposureUpdate(f + 100000u * h, f + 101u * h);
        KS_delay(0, 2);
        sifr1 = w.Last(0x014D, 3);
        sifr2 = w.Last(0x0195, 3);
        s->ExposureWithTotalVUpdate(tv, f + 100000u * h);
        KS_delay(0, 2);
        withTv = w.Last(0x014D, 3);
        s->ExposureWithTotalVUpdate(20, f + 100000u * h);  // frame shorter than the margin
        KS_delay(0, 2);
        tiny = w.Last(0x014D, 3);
        delete s;
      },
      {}, 2 * board::kSecond));
  Shutdown();
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ(codes[i], gains[i].code) << gains[i].gain;
    EXPECT_LE(65536u / (256u - codes[i]), std::max<u32>(gains[i].gain, 256u)) << gains[i].gain;
  }
  u32 const tv = 7216;  // mode 4
  EXPECT_EQ(single, int64_t((tv - 32) & 0x7FFFE));
  EXPECT_EQ(sifr1, int64_t((tv / 2 - 32) & 0x7FFFE));
  EXPECT_EQ(sifr2, 100) << "101 lines forced even";
  EXPECT_EQ(withTv, int64_t((tv - 32) & 0x7FFFE));
  EXPECT_EQ(tiny, 2);
}

// Pattern 2 (solid red) while streaming reaches the frames and is drawn in
// place of the scene; the link pattern 7 while not streaming is only
// refused and recorded, and turning it off then writes only 0x0600 = 0.
TEST_F(Imx405Frame, TestPatternsAreDrawnAndLinkPatternsNeedAStream) {
  static World w;
  world = &w;
  static std::vector<uint16_t> pixels(16 * 16);
  w.sensor.render.destination = pixels.data();
  w.sensor.render.width = 16;
  w.sensor.render.height = 16;
  static u16 recorded;
  static size_t offWrites;
  static int64_t offValue;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX405* s = Ready(6);
        ASSERT_NE(s, nullptr);
        s->TestPatternSet(7, true);
        recorded = s->TestPatternGet();
        size_t const n = w.sensor.writes.size();
        s->TestPatternSet(0, false);
        offWrites = w.sensor.writes.size() - n;
        offValue = w.Last(0x0600, 2);
        s->LpdpLinkTraining();
        s->TestPatternSet(2, true);
        s->StreamingStart();
        KS_delay(0, 100);
        s->StreamingStop();
        delete s;
      },
      {}, 2 * board::kSecond));
  bool const refused = Has("PRBS7 Test Pattern not available unless streaming started.");
  Shutdown();
  EXPECT_TRUE(refused);
  EXPECT_EQ(recorded, 7);
  EXPECT_EQ(offWrites, 2u) << "the two bytes of 0x0600";
  EXPECT_EQ(offValue, 0);
  ASSERT_GE(w.link.starts.size(), 2u);
  EXPECT_EQ(w.link.starts[1].patternMode, 1);
  EXPECT_EQ(w.link.starts[1].patternColour[0], 0x3FF);
  // RGGB: the red sites full scale, the others 0.
  EXPECT_EQ(pixels[0], 0x3FF);
  EXPECT_EQ(pixels[1], 0);
  EXPECT_EQ(pixels[16], 0);
  EXPECT_EQ(pixels[17], 0);
  EXPECT_EQ(pixels[2 * 16 + 2], 0x3FF);
}

// FlashOutPulseConfig(delay, width) then the trigger: the strobe line rises
// once, at the next frame start plus the delay, for the width (each in
// whole lines of the mode).
TEST_F(Imx405Frame, TheFlashOutPulseFollowsItsDelayAndWidth) {
  static World w;
  world = &w;
  static float lineUs;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX405* s = Ready(6);
        ASSERT_NE(s, nullptr);
        lineUs = s->MicrosecondPerLineGet();
        s->LpdpLinkTraining();
        s->StreamingStart();
        KS_delay(0, 40);
        s->FlashOutPulseConfig(3000, 1500);
        s->FlashOutTrigger();
        KS_delay(0, 100);
        s->StreamingStop();
        delete s;
      },
      {}, 2 * board::kSecond));
  Shutdown();
  auto const& pulses = w.sensor.strobe.pulses;
  ASSERT_EQ(pulses.size(), 1u) << "one pulse per arming";
  board::Time frameStart = 0;
  for (auto const& f : w.link.starts)
    if (f.start <= pulses[0].start) frameStart = f.start;
  double const line = w.link.starts.back().lineTimeSeconds * 1e9;
  double const delayLines = std::floor(3000 / lineUs), widthLines = std::floor(1500 / lineUs);
  EXPECT_NEAR(double(pulses[0].start - frameStart), delayLines * line, 2.0);
  EXPECT_NEAR(double(pulses[0].end - pulses[0].start), widthLines * line, 2.0);
  std::printf("flash-out: delay %.1f us, width %.1f us (line %.3f us)\n", (pulses[0].start - frameStart) / 1e3,
              (pulses[0].end - pulses[0].start) / 1e3, line / 1e3);
}

// Temperature: the cached value unless streaming or enabled by lens
// control; each read starts the next measurement. Black level: set A on
// silicon revision 1, set B otherwise.
TEST_F(Imx405Frame, TemperatureAndBlackLevelReadouts) {
  for (uint8_t revision : {uint8_t(1), uint8_t(2)}) {
    World w(revision);
    world = &w;
    w.sensor.BlackLevels(66, -5);
    static float idle, first, second, third;
    static i16 levels[5], seconds[5];
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensorIMX405* s = Ready(6);
          ASSERT_NE(s, nullptr);
          idle = s->SensorTemperatureReadGet();
          s->TemperatureReadEnable(true);
          first = s->SensorTemperatureReadGet();
          world->sensor.temperatureC = 55.0;
          second = s->SensorTemperatureReadGet();  // the measurement the first read started
          third = s->SensorTemperatureReadGet();
          s->ReadBlackLevel(levels, seconds, true, true, true);
          delete s;
        },
        {}, 2 * board::kSecond));
    Shutdown();
    EXPECT_EQ(idle, 0.0f) << int(revision);
    EXPECT_NEAR(first, 40.0, 0.06) << int(revision);
    EXPECT_NEAR(second, 40.0, 0.06) << int(revision) << ": measured before the change";
    EXPECT_NEAR(third, 55.0, 0.06) << int(revision);
    for (unsigned i = 0; i < 5; ++i) {
      EXPECT_EQ(levels[i], 66) << int(revision) << " " << i;
      EXPECT_EQ(seconds[i], -5) << int(revision) << " " << i;
    }
  }
}

TEST_F(Imx405Frame, ThumbnailsProgramTheirDivisorsAndSize) {
  static World w;
  world = &w;
  static int64_t word, enable;
  static u32 size, maxSize, gw, gh;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX405* s = Ready(4);
        ASSERT_NE(s, nullptr);
        s->ThumbnailSet(8, 4);
        s->ThumbnailEnable(1, true);
        KS_delay(0, 2);
        word = w.Last(0x01D1, 2);
        enable = w.Last(0x01D0, 1);
        size = s->ThumbnailSizeGet();
        maxSize = s->NonImageDataMaxSizeGet(4);
        u32 h, v;
        s->ThumbnailGet(0, &h, &v, &gw, &gh);
        delete s;
      },
      {}, 2 * board::kSecond));
  Shutdown();
  EXPECT_EQ(word, 0x0804);
  EXPECT_EQ(enable, 1);
  EXPECT_EQ(size, ((4224u / 8 * 2) & 0x1FFFC) * ((6336u / 4) & 0xFFFE));
  EXPECT_EQ(maxSize, ((4224u / 8) & 0xFFFE) * ((6336u / 4) & 0xFFFE) * 4);
  EXPECT_EQ(gw, 4224u / 8);
  EXPECT_EQ(gh, 3176u / 4);
}

}  // namespace
