// A streaming sensor through a MIPI receiver into a sensor interface, as
// image capture drives it: the frame edges reach the interface's interrupt
// sources at the sensor's frame times, an armed frame lands in its buffer
// with a level that follows exposure x gain, an unarmed frame is reported
// and writes nothing, a buffer outside the shared window or a receiver that
// is off moves nothing. And how fast the board streams.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "StreamFixture.h"
#include "isp_config_block.h"
#include "isp_model.h"
#include "world.h"

namespace {

using namespace streamtest;
using SensorStream = fwtest::BoardTest;

Camera* camera = nullptr;
Drivers drivers;

TEST_F(SensorStream, FrameEdgesReachTheInterfaceAtTheSensorsFrameTimes) {
  static Camera c;
  camera = &c;
  static u32 timeLow, timeHigh;
  static int armed;
  ASSERT_TRUE(RunInTask(
      [] {
        drivers = Drivers{};
        ASSERT_TRUE(drivers.SetUp(0, 1000, 256));
        armed = drivers.Arm(0, 0, 0);  // the first frame armed, without a buffer
        drivers.sensor->StreamingStart();
        KS_delay(0, 200);
        drivers.sensor->StreamingStop();
        KS_delay(0, 40);
        drivers.sif->TimeCodeGet(&timeLow, &timeHigh);
      },
      {}, 2 * board::kSecond));
  Shutdown();
  EXPECT_EQ(armed, 0);
  auto const& frames = c.sensor.frames;
  ASSERT_GE(frames.size(), 5u);
  std::vector<Edge> starts, ends, done;
  for (auto const& e : Edges()) {
    if (e.source == 55 && (e.status & 0x4)) starts.push_back(e);
    if (e.source == 55 && (e.status & 0x8)) ends.push_back(e);
    if (e.source == 74 && (e.status & 0x10)) done.push_back(e);
  }
  ASSERT_EQ(starts.size(), frames.size());
  ASSERT_EQ(ends.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_NEAR(double(starts[i].time), double(frames[i].start), 1000.0) << "frame " << i;
    EXPECT_NEAR(double(ends[i].time), double(frames[i].end), 1000.0) << "frame " << i;
    // Only the first frame was armed: every later one reports "not armed".
    EXPECT_EQ((starts[i].status & 0x400) != 0, i != 0) << "frame " << i;
  }
  ASSERT_EQ(done.size(), 1u);
  EXPECT_GT(done[0].time, frames[0].end);
  EXPECT_LT(done[0].time, frames[0].end + 100 * board::kMicrosecond);
  // The interface's time code is the ISP time code (6 MHz) of the last frame start.
  double expected = double(frames.back().start) * 6e6 / 1e9;
  EXPECT_NEAR(double(u64(timeHigh) << 32 | timeLow), expected, 2.0);
  EXPECT_EQ(isp::Sif(0).UnarmedFrames(), frames.size() - 1);
}

struct LevelCase {
  char const* name;
  u32 lines, gain;  // exposure in lines, analogue gain 8.8
  bool saturates;
};

// Green pixels of an RGGB frame of 16-bit words.
double GreenMean(u64 address, u32 width, u32 height) {
  auto const* p = reinterpret_cast<uint16_t const*>(uintptr_t(address));
  double sum = 0;
  for (u32 y = 0; y < height; ++y)
    for (u32 x = (y & 1) ? 0 : 1; x < width; x += 2) sum += p[size_t(y) * width + x];
  return sum / (width * height / 2.0);
}

TEST_F(SensorStream, AnArmedFrameLandsInItsBufferWithALevelThatFollowsExposureTimesGain) {
  static LevelCase const cases[] = {
      {"1000 lines at 1x", 1000, 256, false},
      {"2000 lines at 1x", 2000, 256, false},
      {"1000 lines at 2x", 1000, 512, false},
      {"2600 lines at 8x", 2600, 2048, true},
  };
  constexpr u32 kW = 256, kH = 192;
  static Camera c;
  camera = &c;
  static double got[4];
  ASSERT_TRUE(RunInTask(
      [] {
        drivers = Drivers{};
        ASSERT_TRUE(drivers.SetUp(0, 1000, 256));
        drivers.sensor->StreamingStart();
        for (unsigned i = 0; i < 4; ++i) {
          auto const& m = CImageSensorIMX229::kConfigTable[0];
          drivers.sensor->ExposureUpdate(cases[i].lines * m.lineLength);
          drivers.sensor->AnalogGainUpdate(cases[i].gain);
          // Exposure shows two frames after it is written.
          u32 from = c.sensor.FramesStarted();
          while (c.sensor.FramesStarted() < from + 3) KS_delay(0, 1);
          std::memset(reinterpret_cast<void*>(uintptr_t(Buffer())), 0xAB, kW * kH * 2);
          size_t before = Count(74, 0x10);
          ASSERT_EQ(drivers.Arm(Buffer(), kW, kH), 0);
          while (Count(74, 0x10) == before) KS_delay(0, 1);
          got[i] = GreenMean(Buffer(), kW, kH);
        }
        drivers.sensor->StreamingStop();
      },
      {}, 3 * board::kSecond));
  Shutdown();
  auto const& caps = isp::Sif(0).captured;
  ASSERT_EQ(caps.size(), 4u);
  double signal[4] = {};
  for (unsigned i = 0; i < 4; ++i) {
    LevelCase const& k = cases[i];
    auto const& cap = caps[i];
    EXPECT_EQ(cap.address, (Buffer() + 0x80000000ull) & ~63ull);
    EXPECT_EQ(cap.width, kW);
    EXPECT_EQ(cap.height, kH);
    chips::SensorFrame const& f = c.sensor.frames.at(cap.sequence);
    EXPECT_EQ(f.exposureLines, k.lines) << k.name;
    world::RawRequest rq;
    rq.exposureSeconds = f.exposureLines * f.lineTimeSeconds;
    rq.analogGain = f.analogGain;
    rq.digitalGain = f.digitalGain;
    double want = world::ExpectedDn(0.18, c.sensor.render.light, rq);
    if (k.saturates) {
      EXPECT_EQ(want, 1023.0) << k.name;
      EXPECT_NEAR(got[i], 1023.0, 0.5) << k.name;
    } else {
      EXPECT_NEAR(got[i], want, 0.01 * want + 1.0) << k.name;
    }
    signal[i] = got[i] - 64;
  }
  // Twice the exposure or twice the gain: twice the signal above black.
  EXPECT_NEAR(signal[1] / signal[0], 2.0, 0.05);
  EXPECT_NEAR(signal[2] / signal[0], 2.0, 0.05);
}

// A packed RAW10 buffer: 10-bit pixels as one bit stream per row, least
// significant bit first, nothing written past the rows' strides.
TEST_F(SensorStream, APackedRaw10FrameIsATenBitStreamWithinItsStride) {
  static Camera c;
  camera = &c;
  constexpr u32 kW = 64, kH = 16, kStride = 128;
  c.sensor.render.defects = {{0.5, 0.5, 1.0}};  // a hot pixel on the red site (32, 8)
  ASSERT_TRUE(RunInTask(
      [] {
        std::memset(reinterpret_cast<void*>(uintptr_t(Buffer())), 0xAB, kStride * kH + 64);
        drivers = Drivers{};
        ASSERT_TRUE(drivers.SetUp(0, 1000, 256));
        drivers.sensor->StreamingStart();
        while (c.sensor.FramesStarted() < 2) KS_delay(0, 1);
        CDMADrv* dma = drivers.sif->OutputDMAGet();
        dma->Config(kW, kH, kDMAFormatRAW10, 0, 0);
        dma->DMAConfig(Buffer(), kStride, 0, 0);
        dma->Enable(true);
        drivers.config->DataDestinationConfig(14, 535, 0);
        ASSERT_EQ(drivers.config->SourceGo(14, 0, 255), 0);
        while (Count(74, 0x10) == 0) KS_delay(0, 1);
        drivers.sensor->StreamingStop();
      },
      {}, 2 * board::kSecond));
  Shutdown();
  ASSERT_EQ(isp::Sif(0).captured.size(), 1u);
  auto const* p = reinterpret_cast<uint8_t const*>(uintptr_t(Buffer()));
  double green = 0;
  for (u32 y = 0; y < kH; ++y) {
    uint8_t const* row = p + y * kStride;
    for (u32 x = 0; x < kW; ++x) {
      u32 v = 0;
      for (u32 b = 0; b < 10; ++b) v |= u32(row[(x * 10 + b) / 8] >> ((x * 10 + b) % 8) & 1u) << b;
      if ((x + y) % 2 == 1) green += v;
      if (x == kW / 2 && y == kH / 2) {
        EXPECT_EQ(v, 1023u);
      }
    }
    for (u32 i = kW * 10 / 8; i < kStride; ++i) ASSERT_EQ(row[i], 0) << "row " << y << " byte " << i;
  }
  green /= kW * kH / 2.0;
  chips::SensorFrame const& f = c.sensor.frames.at(isp::Sif(0).captured[0].sequence);
  world::RawRequest rq;
  rq.exposureSeconds = f.exposureLines * f.lineTimeSeconds;
  double want = world::ExpectedDn(0.18, c.sensor.render.light, rq);
  EXPECT_NEAR(green, want, 0.03 * want + 1.0);
  for (u32 i = 0; i < 64; ++i) ASSERT_EQ(p[kStride * kH + i], 0xAB) << i;
}

TEST_F(SensorStream, UnarmedFramesAreReportedAndWriteNothing) {
  static Camera c;
  camera = &c;
  static int goWhileDisabled;
  ASSERT_TRUE(RunInTask(
      [] {
        std::memset(reinterpret_cast<void*>(uintptr_t(Buffer())), 0xAB, 4096);
        drivers = Drivers{};
        ASSERT_TRUE(drivers.SetUp(0, 1000, 256));
        // An interface that is off does not take the arming.
        drivers.sif->Enable(false, false);
        CDMADrv* dma = drivers.sif->OutputDMAGet();
        dma->Config(32, 32, kDMAFormatRAW10, 1, 0);
        dma->DMAConfig(Buffer(), 64, 0, 0);
        dma->Enable(true);
        goWhileDisabled = drivers.config->SourceGo(14, 0, 255);
        drivers.sif->Enable(true, false);
        drivers.sensor->StreamingStart();
        KS_delay(0, 150);
        drivers.sensor->StreamingStop();
      },
      {}, 2 * board::kSecond));
  Shutdown();
  EXPECT_EQ(goWhileDisabled, 1);
  size_t starts = Count(55, 0x4);
  EXPECT_GE(starts, 4u);
  EXPECT_EQ(Count(55, 0x400), starts);
  EXPECT_EQ(Count(74, 0x10), 0u);
  EXPECT_EQ(isp::Sif(0).UnarmedFrames(), starts);
  auto const* p = reinterpret_cast<uint8_t const*>(uintptr_t(Buffer()));
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0xAB) << i;
}

TEST_F(SensorStream, ABufferOutsideTheWindowOrAReceiverThatIsOffMovesNothing) {
  static Camera c;
  camera = &c;
  static u32 axiWrite;
  static size_t startsWhileOff;
  ASSERT_TRUE(RunInTask(
      [] {
        drivers = Drivers{};
        ASSERT_TRUE(drivers.SetUp(0, 1000, 256));
        drivers.sensor->StreamingStart();
        // Firmware RAM is no DMA target: the write is refused.
        ASSERT_EQ(drivers.Arm(0x200000, 64, 64), 0);
        while (Count(74, 0x10) == 0) KS_delay(0, 1);
        axiWrite = drivers.config->AXIWFEError();
        drivers.mipi->OnOff(false);
        size_t before = Count(55, 0x4);
        KS_delay(0, 120);
        startsWhileOff = Count(55, 0x4) - before;
        drivers.sensor->StreamingStop();
      },
      {}, 2 * board::kSecond));
  Shutdown();
  EXPECT_NE(axiWrite & 1u, 0u);  // the output DMA of interface 0
  ASSERT_EQ(isp::Sif(0).captured.size(), 1u);
  EXPECT_EQ(isp::Sif(0).captured[0].mean, -1.0);
  EXPECT_EQ(startsWhileOff, 0u);
  EXPECT_GE(isp::Mipi(0).Dropped(), 3u);
}

// Virtual seconds streamed per wall second: one sensor at 30 frames per
// second, first with no frame armed, then with every frame written at full
// size through the interface's DMA (a third of a virtual second: full-size
// rendering is slow under the sanitizers).
TEST_F(SensorStream, StreamingSpeed) {
  static Camera c;
  camera = &c;
  c.sensor.keepFrames = false;
  static double wall[2];
  static board::Time virt[2];
  static size_t written;
  ASSERT_TRUE(RunInTask(
      [] {
        drivers = Drivers{};
        ASSERT_TRUE(drivers.SetUp(0, 1000, 256));
        isp::Sif(0).keepCaptures = false;
        drivers.sensor->StreamingStart();
        auto t0 = std::chrono::steady_clock::now();
        board::Time v0 = board::Now();
        KS_delay(0, 3000);
        wall[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        virt[0] = board::Now() - v0;
        auto const& m = CImageSensorIMX229::kConfigTable[0];
        t0 = std::chrono::steady_clock::now();
        v0 = board::Now();
        while (board::Now() - v0 < board::kSecond / 3) {
          size_t before = Count(74, 0x10);
          drivers.Arm(Buffer(), m.width, m.height);
          while (Count(74, 0x10) == before) KS_delay(0, 1);
        }
        wall[1] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        virt[1] = board::Now() - v0;
        written = isp::Sif(0).CapturedFrames();
        drivers.sensor->StreamingStop();
      },
      {}, 10 * board::kSecond));
  Shutdown();
  EXPECT_GE(written, 8u);
  std::printf("streaming 3264x2456 at 29.97 fps: %.1f virtual s per wall s with no frame kept, %.2f with every "
              "frame written in full through the DMA (%zu frames)\n",
              virt[0] / 1e9 / wall[0], virt[1] / 1e9 / wall[1], written);
}

}  // namespace
