// The flicker detector on synthetic 32-row profiles: bands of the other
// mains frequency that move from frame to frame switch the frequency after
// the run the score needs; a steady profile, unusable exposures and host
// requests behave as the detector's rules say.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "drivers/Algorithm/3A/CFlickerDetection/CFlickerDetection.h"
#include "lumo/lumoHeap.h"
#include "world.h"

namespace {

constexpr u32 kClock = 48000000, kLine = 1600;  // 300 lines per 100 Hz period, 250 per 120 Hz
constexpr u32 kFrameLines = 1000;
constexpr int kRows = 32;

class AEFlicker : public ::testing::Test {
 protected:
  void SetUp() override {
    alignas(64) static unsigned char heap[1 << 20];
    _lumoHeapInit(heap, sizeof heap);
  }
  void TearDown() override { delete det; }
  void Make(eCAEAntiFlickeringMode mode) {
    det = new CFlickerDetection("AntiFlicker0", nullptr, mode, 9);
    ASSERT_NE(det, nullptr);
    det->Config(kClock, kLine);
  }
  // A profile of `rows` rows over kFrameLines sensor lines lit by a source
  // flickering at `flickerHz` (100 or 120; 0 steady) with phase `phase`.
  static void Profile(u32* out, double flickerHz, double phase, int rows = kRows) {
    double const linesPerPeriod = flickerHz > 0 ? double(kClock) / flickerHz / kLine : 0;
    for (int r = 0; r < rows; ++r) {
      double const line = (r + 0.5) * kFrameLines / rows;
      double const wave = linesPerPeriod > 0 ? std::sin(2 * M_PI * line / linesPerPeriod + phase) : 0;
      out[r] = u32(4000 + 600 * wave + 0.5);
    }
  }
  u32 Frame(double flickerHz, double phase, u32 exposureUs, u32 host = 0) {
    u32 rows[kRows];
    Profile(rows, flickerHz, phase);
    applied.Set<u32>(12, exposureUs);
    return det->Process(rows, kRows, kFrameLines, &applied, host);
  }
  CFlickerDetection* det = nullptr;
  sAEMetaData applied{};
};

// Bands of the other frequency that drift by a fixed phase per frame.
TEST_F(AEFlicker, MovingBandsOfTheOtherFrequencySwitchOnTheNinthDecision) {
  struct Case {
    eCAEAntiFlickeringMode start;
    u32 exposureUs;    // a whole number of the assumed periods
    double otherHz;    // flicker of the real mains
    u32 before, after;
  } const cases[] = {
      {kCAEAntiFlicker50Hz, 30000, 120, 50, 60},
      {kCAEAntiFlicker60Hz, 33333, 100, 60, 50},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.before);
    Make(c.start);
    EXPECT_EQ(Frame(c.otherHz, 0, c.exposureUs), c.before);  // first usable frame records only
    for (int f = 1; f <= 8; ++f) {
      EXPECT_EQ(Frame(c.otherHz, 1.3 * f, c.exposureUs), c.before) << "frame " << f;
      EXPECT_EQ(det->ConsecutiveFrames(), f);
    }
    EXPECT_EQ(det->Score(), 4240u);
    EXPECT_EQ(Frame(c.otherHz, 1.3 * 9, c.exposureUs), c.after);
    EXPECT_EQ(det->Score(), 40960u);
    EXPECT_EQ(det->ConsecutiveFrames(), 0);
    delete det;
    det = nullptr;
  }
}

TEST_F(AEFlicker, SteadyOrStaticProfilesNeverSwitch) {
  Make(kCAEAntiFlicker50Hz);
  for (int f = 0; f < 40; ++f) EXPECT_EQ(Frame(0, 0, 30000), 50u);
  // Bands that stand still (same phase every frame) leave no difference.
  for (int f = 0; f < 40; ++f) EXPECT_EQ(Frame(120, 0.7, 30000), 50u);
  EXPECT_EQ(det->Score(), 40960u);
}

TEST_F(AEFlicker, ANonFlickerFrameAfterTheEighthDelaysTheSwitchByTwo) {
  Make(kCAEAntiFlicker50Hz);
  Frame(120, 0, 30000);
  for (int f = 1; f <= 8; ++f) Frame(120, 1.3 * f, 30000);
  EXPECT_EQ(Frame(120, 1.3 * 8, 30000), 50u);  // same phase: no bands move
  EXPECT_EQ(det->Score(), 4348u);              // 1.75 x 4240 - 0.75 x 4096
  EXPECT_EQ(Frame(120, 1.3 * 9, 30000), 50u);
  EXPECT_EQ(det->Score(), 4222u);
  EXPECT_EQ(Frame(120, 1.3 * 10, 30000), 60u);  // 4159: two frames after the ninth
}

TEST_F(AEFlicker, UsabilityOfTheExposure) {
  struct Case {
    eCAEAntiFlickeringMode mode;
    u32 exposureUs;
    bool usable;
  } const cases[] = {
      {kCAEAntiFlicker50Hz, 30000, true},  {kCAEAntiFlicker60Hz, 33333, true},
      {kCAEAntiFlicker50Hz, 15000, false}, {kCAEAntiFlicker50Hz, 4000, false},  // k = 0
      {kCAEAntiFlicker50Hz, 10039, true},  {kCAEAntiFlicker50Hz, 10041, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.exposureUs);
    Make(c.mode);
    Frame(c.mode == kCAEAntiFlicker50Hz ? 120 : 100, 0, c.mode == kCAEAntiFlicker50Hz ? 30000 : 33333);
    Frame(c.mode == kCAEAntiFlicker50Hz ? 120 : 100, 1.3, c.mode == kCAEAntiFlicker50Hz ? 30000 : 33333);
    ASSERT_EQ(det->Score(), 22528u);
    Frame(c.mode == kCAEAntiFlicker50Hz ? 120 : 100, 2.6, c.exposureUs);
    if (c.usable) {
      EXPECT_EQ(det->Score(), 13312u);
      EXPECT_FALSE(det->SkipNextFrame());
    } else {
      EXPECT_EQ(det->Score(), 40960u);
      EXPECT_TRUE(det->SkipNextFrame());
      EXPECT_EQ(det->ConsecutiveFrames(), 0);
    }
    delete det;
    det = nullptr;
  }
  // No applied record: not usable.
  Make(kCAEAntiFlicker50Hz);
  u32 rows[kRows];
  Profile(rows, 120, 0);
  EXPECT_EQ(det->Process(rows, kRows, kFrameLines, nullptr, 0), 50u);
  EXPECT_TRUE(det->SkipNextFrame());
}

TEST_F(AEFlicker, HostRequestWinsAtOnceAndRestartsTheRun) {
  Make(kCAEAntiFlicker50Hz);
  Frame(120, 0, 30000);
  Frame(120, 1.3, 30000);
  EXPECT_EQ(Frame(120, 2.6, 30000, 50), 50u);  // the frequency in use: nothing to do
  EXPECT_EQ(det->Score(), 13312u);
  EXPECT_EQ(Frame(120, 3.9, 30000, 60), 60u);
  EXPECT_EQ(det->Score(), 40960u);
  EXPECT_TRUE(det->SkipNextFrame());
  EXPECT_EQ(det->Mode(), kCAEAntiFlicker60Hz);
}

TEST_F(AEFlicker, ValidityCheckFreezesTheScoreOnImplausibleFrames) {
  Make(kCAEAntiFlicker50Hz);
  sAntiFlickerTuningParamters t{5, 0, 0x101};
  det->SetTuning(t);
  Frame(120, 0, 30000);
  Frame(120, 1.3, 30000);
  ASSERT_EQ(det->Score(), 22528u);
  // A still frame has no crossings: below the plausible band count.
  Frame(120, 1.3, 30000);
  EXPECT_EQ(det->Score(), 22528u);
  // Without the check the same frame pushes the score back up.
  det->SetTuning({5, 0, 0});
  Frame(120, 1.3, 30000);
  EXPECT_EQ(det->Score(), 36352u);
}

TEST_F(AEFlicker, NoTimingMeansNoPlausibleCountAndLongProfilesGrowTheArrays) {
  det = new CFlickerDetection("AntiFlicker1", nullptr, kCAEAntiFlicker50Hz, 9);
  stFlickDetectData_t d{nullptr, 32, kFrameLines};
  bool plausible = true;
  EXPECT_EQ(det->IsFlickering(&d, plausible), 0);
  EXPECT_FALSE(plausible);

  det->Config(kClock, kLine);
  EXPECT_EQ(det->Capacity(), 120);
  static u32 rows[200];
  for (int f = 0; f < 3; ++f) {
    Profile(rows, 120, 1.3 * f, 200);
    applied.Set<u32>(12, 30000);
    det->Process(rows, 200, kFrameLines, &applied, 0);
  }
  EXPECT_EQ(det->Capacity(), 200);
  EXPECT_LE(det->SpacingCount(), 198);
}

// Frames of a grey card under mains light rendered through the rolling
// shutter (32 rendered rows over the 1000 sensor rows the profile covers, a
// line of 1600 clocks at 48 MHz), frames 37.1 ms apart so that bands move.
u32 RenderedFrame(CFlickerDetection* det, double mainsHz, int frame, u32 exposureUs) {
  world::Scene card;
  world::Illuminant light{5000, 600000.0 / exposureUs};  // about 340 DN at every exposure
  light.mainsHz = mainsHz;
  light.flickerDepth = 0.5;
  world::RawRequest rq;
  rq.width = 8;
  rq.height = kRows;
  rq.exposureSeconds = exposureUs * 1e-6;
  rq.lineSeconds = double(kLine) / kClock;
  rq.frameStartSeconds = 0.25 + frame * 0.0371;
  rq.sensorRows = kFrameLines;
  rq.bitDepth = 12;
  rq.noise = false;
  static uint16_t px[8 * kRows];
  world::RenderRaw(card, light, rq, px, 8 * 2);
  u32 rows[kRows];
  for (int r = 0; r < kRows; ++r) {
    rows[r] = 0;
    for (int x = 0; x < 8; ++x) rows[r] += px[r * 8 + x];
  }
  static sAEMetaData applied;
  applied.Set<u32>(12, exposureUs);
  return det->Process(rows, kRows, kFrameLines, &applied, 0);
}

TEST_F(AEFlicker, RenderedMainsLightIsToldApart) {
  struct Case {
    eCAEAntiFlickeringMode start;
    double mainsHz;
    u32 exposureUs;  // whole periods of the frequency in use
    u32 settled;
  } const cases[] = {
      {kCAEAntiFlicker50Hz, 60, 10000, 60},  // 120 Hz bands at 10 ms: switch
      {kCAEAntiFlicker60Hz, 50, 8333, 50},   // 100 Hz bands at 1/120 s: switch
      {kCAEAntiFlicker50Hz, 50, 10000, 50},  // the right belief: no bands, no switch
      {kCAEAntiFlicker60Hz, 60, 16667, 60},
      {kCAEAntiFlicker50Hz, 0, 20000, 50},   // steady light
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.mainsHz);
    Make(c.start);
    int switchedAt = -1;
    for (int f = 0; f < 30; ++f) {
      u32 const hz = RenderedFrame(det, c.mainsHz, f, c.exposureUs);
      if (switchedAt < 0 && hz != (c.start == kCAEAntiFlicker50Hz ? 50u : 60u)) switchedAt = f;
      if (switchedAt >= 0) break;
    }
    if (c.settled == (c.start == kCAEAntiFlicker50Hz ? 50u : 60u)) {
      EXPECT_EQ(switchedAt, -1);
      EXPECT_EQ(det->Score(), 40960u);
    } else {
      EXPECT_EQ(switchedAt, 9);  // the first frame records, nine decisions
    }
    delete det;
    det = nullptr;
  }
}

// The board's sensor timings: 32 bins folded from the row-sum words as the
// AE filter folds them (4 rows a word, each word the sum of its rows' 8-bit
// means), rows exposed through the rolling shutter under mains light.
struct BoardTiming {
  const char* name;
  u32 lineLength;    // clocks at 280.8 MHz, as the EIT boundaries give them
  u32 regionRows;    // the row-sum region; the filter passes it rounded to 128
  double framePeriod;
};
constexpr BoardTiming kFullWidth{"16:9 full width", 3448, 1844, 1.0 / 27};
constexpr BoardTiming kBinned{"binned", 1784, 924, 1.0 / 119.9};

u32 BoardFrame(CFlickerDetection* det, BoardTiming const& t, double mainsHz, int frame, u32 exposureUs) {
  constexpr double kClockHz = 280800000.0;
  world::Illuminant light;
  light.mainsHz = mainsHz;
  light.flickerDepth = 0.5;
  double const line = t.lineLength / kClockHz;
  double const start = 0.3 + frame * t.framePeriod;
  u32 const words = t.regionRows / 4, n = t.regionRows / 128;
  u32 bins[kRows] = {};
  for (u32 b = 0; b < kRows; ++b) {
    u64 sum = 0;
    for (u32 k = 0; k < n; ++k) {
      u32 const w = b * n + k;
      if (w >= words) break;
      u32 word = 0;
      for (u32 r = 4 * w; r < 4 * w + 4; ++r)
        word += u32(45.4 * world::RelativeLight(light, start + r * line, exposureUs * 1e-6));  // 8-bit row mean
      sum += word;
    }
    bins[b] = u32(sum / n);
  }
  static sAEMetaData applied;
  applied.Set<u32>(12, exposureUs);
  return det->Process(bins, kRows, t.regionRows & ~127u, &applied, 0);
}

// Exposures as the AE sets them on the board: whole periods of the frequency
// in use, rounded down to the sensor's line (12.3 us full width).
TEST_F(AEFlicker, BoardTimingsTellTheLightsApart) {
  struct Case {
    BoardTiming const& timing;
    eCAEAntiFlickeringMode start;
    double mainsHz;
    u32 exposureUs;
    int switchAt;  // frame of the switch; -1 none in 40 frames
  } const cases[] = {
      {kFullWidth, kCAEAntiFlicker60Hz, 50, 24988, 9},
      {kFullWidth, kCAEAntiFlicker50Hz, 60, 19990, 9},
      // The right belief: the bands a line of rounding leaves are below a code.
      {kFullWidth, kCAEAntiFlicker50Hz, 50, 19990, -1},
      {kFullWidth, kCAEAntiFlicker60Hz, 60, 24988, -1},
      {kFullWidth, kCAEAntiFlicker60Hz, 0, 24988, -1},
      // The binned rows are read in under one period: no regular bands.
      {kBinned, kCAEAntiFlicker60Hz, 50, 8325, -1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.timing.name) + " " + std::to_string(int(c.mainsHz)) + " Hz");
    det = new CFlickerDetection("AntiFlicker0", nullptr, c.start, 7);
    det->Config(280800000, c.timing.lineLength);
    u32 const before = c.start == kCAEAntiFlicker50Hz ? 50 : 60;
    int switchedAt = -1;
    for (int f = 0; f < 40 && switchedAt < 0; ++f)
      if (BoardFrame(det, c.timing, c.mainsHz, f, c.exposureUs) != before) switchedAt = f;
    EXPECT_EQ(switchedAt, c.switchAt);
    delete det;
    det = nullptr;
  }
}

std::string& InfoOut() {
  static std::string out;
  return out;
}
int CaptureInfo(char const* f, ...) {
  char line[256];
  va_list a;
  va_start(a, f);
  int n = vsnprintf(line, sizeof line, f, a);
  va_end(a);
  InfoOut() += line;
  return n;
}

TEST_F(AEFlicker, InfoPrintsTheState) {
  Make(kCAEAntiFlicker60Hz);
  InfoOut().clear();
  lumoPrintFn saved = CObject::infoOutputterDefault;
  CObject::infoOutputterDefault = CaptureInfo;
  det->Info();
  CObject::infoOutputterDefault = saved;
  EXPECT_NE(InfoOut().find("  m_eAntiFlickerMode=1\n"), std::string::npos);
  EXPECT_NE(InfoOut().find("  m_nConsecutiveFrameThreshold=9, m_nNumConsecutiveFrames=0\n"), std::string::npos);
}

}  // namespace
