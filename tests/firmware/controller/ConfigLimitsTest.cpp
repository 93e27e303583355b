// The arithmetic of configuration select and the 3A limits as pure
// functions: frame times and rates, colour calibration biases, duty-cycle
// factors, face-detection frequencies, the raw reprocess kind, the window
// rescaling of a context switch, window validation and the set-file walk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/controller/target/CDSControllerBaseLimits.h"

using namespace dsclimits;

namespace {

// A configuration whose line rate L (u24.8 lines per second) is exactly
// 30 x T with T = 1000 lines: lineLength 4000, frame-time word 120000000.
constexpr u32 kLineLength = 4000, kFrameTimeWord = 120000000u, kT = 1000;
constexpr u16 kFps(double f) { return (u16)(f * 256); }

TEST(ConfigLimits, LineRateFromTheConfigurationAndItsSensorQuirk) {
  u32 l = LineRate(kFrameTimeWord, kLineLength, 0x229, 7);
  EXPECT_EQ(l / kFps(30), kT);
  EXPECT_EQ(LineRate(kFrameTimeWord, kLineLength, 0x303, 7), l / 2);
  EXPECT_EQ(LineRate(kFrameTimeWord, kLineLength, 0x313, 7), l / 2);
  EXPECT_EQ(LineRate(kFrameTimeWord, kLineLength, 0x303, 6), l);
  EXPECT_EQ(LineRate(kFrameTimeWord, 0, 0x229, 0), 0u);
}

TEST(ConfigLimits, FrameTimesForRatesAreClampedToTheConfigurationsRange) {
  u32 l = LineRate(kFrameTimeWord, kLineLength, 0, 0);
  struct Case {
    u16 rate, maxRate, minRate;
    u32 t;
  } cases[] = {
      {kFps(30), kFps(30), kFps(7.5), kT},      // 30 fps: T
      {kFps(15), kFps(30), kFps(7.5), 2 * kT},  // 15 fps: 2T
      {kFps(60), kFps(30), kFps(7.5), kT},      // above the configuration's maximum: its shortest frame
      {kFps(2), kFps(30), kFps(7.5), 4 * kT},   // below its minimum: its longest frame
      {0, kFps(30), kFps(7.5), kT},             // no rate: clamped up to the shortest frame
      {kFps(10), 0, 0, 3 * kT},                 // no bounds
  };
  for (Case const& c : cases) EXPECT_EQ(FrameTimeForRate(l, c.rate, c.maxRate, c.minRate), c.t) << c.rate;
}

TEST(ConfigLimits, FrameRateBackFromAFrameTime) {
  EXPECT_EQ(FrameRateForTime(kT, kFps(30), kT), kFps(30));
  EXPECT_EQ(FrameRateForTime(kT, kFps(30), 2 * kT), kFps(15));
  EXPECT_EQ(FrameRateForTime(kT, kFps(30), 0), 0u);
}

TEST(ConfigLimits, ColourCalibrationBiases) {
  bool defaulted;
  EXPECT_EQ(ColorCalBias(0x1000, 0x1000, &defaulted), 16384);
  EXPECT_FALSE(defaulted);
  EXPECT_EQ(ColorCalBias(0x0800, 0x1000, &defaulted), 8192);
  EXPECT_EQ(ColorCalBias(0, 0x1000, &defaulted), 16384);  // a zero value defaults to 1.0, with a warning
  EXPECT_TRUE(defaulted);
  EXPECT_EQ(ColorCalBias(0x1000, 0, &defaulted), 0);  // no ideal: no division
  EXPECT_FALSE(defaulted);
  EXPECT_EQ(ColorCalBias(0xFFFF, 1, &defaulted), 0xFFFF);  // saturates instead of wrapping
}

TEST(ConfigLimits, DutyCycleFactorByModeAndPreviewRate) {
  struct Case {
    s32 mode;
    u16 rate;
    u32 factor;
  } cases[] = {
      {2, kFps(30), 2}, {1, kFps(30), 8}, {3, kFps(30), 4}, {3, kFps(60), 2},
      {1, 255, 0},  // below one frame per second
      {0, kFps(30), 1}, {4, kFps(30), 1},
  };
  for (Case const& c : cases) EXPECT_EQ(DutyCycleFactor(c.mode, c.rate), c.factor) << c.mode << " " << c.rate;
}

TEST(ConfigLimits, FaceDetectionFrequenciesFollowTheFrameRate) {
  struct Case {
    double fps;
    u32 detection, process;
  } cases[] = {{29, 1, 1}, {30, 1, 1}, {60, 2, 1}, {120, 4, 2}, {240, 8, 4}};
  for (Case const& c : cases) {
    EXPECT_EQ(FaceDetectionFrequency(kFps(c.fps)), c.detection) << c.fps;
    EXPECT_EQ(FaceDetectionProcessFrequency(kFps(c.fps)), c.process) << c.fps;
  }
}

TEST(ConfigLimits, ReprocessKindByRawFormat) {
  std::vector<int> kinds;
  for (u16 f = 0; f <= 26; ++f) {
    u16 k = 0;
    kinds.push_back(ReprocessKind(f, &k) ? k : -1);
  }
  EXPECT_EQ(kinds, (std::vector<int>{4, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5, 1, 1, -1, 8, -1, -1, 9, 9, 9, 9, 9, -1,
                                     -1}));
}

TEST(ConfigLimits, StrobeFramesOfTheMainFlash) {
  EXPECT_EQ(StrobeFrames(false, 1000, 2, 4000, 120000), 0u);
  // q = 500, r = ((500 + 999) / 500) x 4000 = 8000, frames = 120000 / 8000 + 1.
  EXPECT_EQ(StrobeFrames(true, 1000, 2, 4000, 120000), 16u);
  EXPECT_EQ(StrobeFrames(true, 1000, 0, 4000, 120000), 1u);  // no strobe period frames: no division
  EXPECT_EQ(StrobeFrames(true, 1, 2, 4000, 120000), 1u);     // q = 0
}

TEST(ConfigLimits, AContextSwitchRescalesTheWindowsByTheSensorWidth) {
  sBTRect w[3] = {{100, 200, 3000, 2000}, {0, 0, 4000, 3000}, {8, 6, 1, 3}};
  WindowsRescale(w, 3, 2000, 4000);  // ratio 128: every coordinate halved
  EXPECT_EQ(w[0].x, 50u);
  EXPECT_EQ(w[0].y, 100u);
  EXPECT_EQ(w[0].width, 1500u);
  EXPECT_EQ(w[0].height, 1000u);
  EXPECT_EQ(w[1].width, 2000u);
  EXPECT_EQ(w[2].x, 4u);
  EXPECT_EQ(w[2].width, 0u);
  WindowsRescale(w, 1, 4000, 0);  // no old width: ratio 0
  EXPECT_EQ(w[0].width, 0u);
}

TEST(ConfigLimits, WindowValidation) {
  struct Case {
    u16 x, y, w, h;
    bool invalid;
  } cases[] = {
      {0, 0, 1000, 1000, false}, {1, 0, 1000, 1000, true}, {999, 0, 1, 1, false}, {1000, 0, 0, 1, true},
      {0, 0, 0, 10, true},       {0, 0, 10, 0, true},      {0, 0, 1001, 1, true}, {500, 500, 500, 501, true},
  };
  for (Case const& c : cases) EXPECT_EQ(WindowInvalid(c.x, c.y, c.w, c.h), c.invalid) << c.x << "," << c.y;
}

// A set file in memory: header, then {u32 length, command} records.
std::vector<u8> SetFile(std::vector<std::vector<u8>> const& commands, u32 count, u32 extraLength = 0) {
  std::vector<u8> f(20, 0);
  u32 header[5] = {0x5E7, 0x2, 0, 0, count};
  std::memcpy(f.data(), header, 20);
  for (auto const& c : commands) {
    u32 n = (u32)c.size() + extraLength;
    f.insert(f.end(), (u8*)&n, (u8*)&n + 4);
    f.insert(f.end(), c.begin(), c.end());
  }
  return f;
}

TEST(ConfigLimits, SetFileWalkGivesEachCommandAndStopsAtTheCount) {
  std::vector<u8> a(16, 1), b(12, 2);
  std::vector<u8> f = SetFile({a, b}, 2);
  SetFileWalk walk(f.data(), f.size());
  ASSERT_TRUE(walk.HeaderValid());
  EXPECT_EQ(walk.Header().setFileId, 0x5E7u);
  EXPECT_EQ(walk.Header().versionId, 2u);
  u8 const* cmd;
  u32 n;
  ASSERT_TRUE(walk.Next(&cmd, &n));
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(cmd, f.data() + 24);
  ASSERT_TRUE(walk.Next(&cmd, &n));
  EXPECT_EQ(n, 12u);
  EXPECT_EQ(cmd[0], 2);
  EXPECT_FALSE(walk.Next(&cmd, &n));
  EXPECT_FALSE(walk.Bad());
}

TEST(ConfigLimits, SetFileRecordsThatDoNotFitAreBad) {
  u8 const* cmd;
  u32 n;
  {  // a count larger than the records held
    std::vector<u8> f = SetFile({std::vector<u8>(12, 0)}, 3);
    SetFileWalk walk(f.data(), f.size());
    EXPECT_TRUE(walk.Next(&cmd, &n));
    EXPECT_FALSE(walk.Next(&cmd, &n));
    EXPECT_TRUE(walk.Bad());
  }
  {  // a length running past the end of the file
    std::vector<u8> f = SetFile({std::vector<u8>(12, 0)}, 1, 1);
    SetFileWalk walk(f.data(), f.size());
    EXPECT_FALSE(walk.Next(&cmd, &n));
    EXPECT_TRUE(walk.Bad());
  }
  {  // a length too short for a channel command header
    std::vector<u8> f = SetFile({std::vector<u8>(8, 0)}, 1);
    SetFileWalk walk(f.data(), f.size());
    EXPECT_FALSE(walk.Next(&cmd, &n));
    EXPECT_TRUE(walk.Bad());
  }
  {  // no header
    std::vector<u8> f(19, 0);
    SetFileWalk walk(f.data(), f.size());
    EXPECT_FALSE(walk.HeaderValid());
  }
}

}  // namespace
