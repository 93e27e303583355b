// Mains flicker at frame rates whose frame period is a whole number of
// flicker periods, on the streamed board: 30 frames a second under a 60 Hz
// light (33.3 ms, four periods of its 120 Hz pulsing) and 25 under a 50 Hz
// one (40 ms, four periods of 100 Hz), each with the host's frequency the
// other one. The AE snaps the exposure to whole periods of the frequency it
// believes in, which leaves bands of the real light in the rows; the flicker
// detector judges the bands by how they move from one frame to the next
// (bands that stand still could come from the scene), and at these rates
// they stand still: the frequency in use stays the host's. At 27 frames a
// second the same 60 Hz bands move by a fifth of a period each frame and the
// detector switches (also AEClosedLoopFlicker.MainsFrequencyIsToldApart).
//
// Figures: the frame the frequency in use became the light's (or none), the
// bands' depth, and how far they move between frames against their depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "AEFrames.h"
#include "AEStream.h"
#include "controller/target/eCIspCmdID.h"
#include "host_metadata.h"

namespace {

struct Frame : aee2e::AEFrame {
  uint32_t flicker = 0;     // AE section: the flicker frequency in use (16.16 Hz)
  std::vector<double> rows;  // the picture's row means over its mean
};

struct Case {
  const char* name;
  double mainsHz;    // the light's supply
  double fps;        // the frame rate the host asks
  uint32_t startHz;  // the host's frequency at the start
  bool switches;     // the bands move from frame to frame: the detector takes the light's
};

void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class FlickerStandingBands : public aee2e::AEStreamTest<Frame>, public ::testing::WithParamInterface<Case> {
 protected:
  bool ReadFrame(fwtest::ReceivedFrame const& f, Frame* l) override {
    if (!aee2e::ReadAEFrame(f, l) || l->meanLuma <= 0) return false;
    host::HostMetadata m(f.metadata, f.metadataSize);
    m.Read(2, 0x14, &l->flicker);
    l->rows.resize(f.height);
    for (uint32_t y = 0; y < f.height; ++y) {
      double row = 0;
      for (uint32_t x = 0; x < f.width; ++x) row += f.luma[size_t(y) * f.lumaStride + x];
      l->rows[y] = row / f.width / l->meanLuma;
    }
    return true;
  }
};

// The bands' depth: (max - min) of the row means over their mean.
double Depth(Frame const& f) {
  auto const [lo, hi] = std::minmax_element(f.rows.begin(), f.rows.end());
  return f.rows.empty() ? 0 : *hi - *lo;
}

// How far the bands move between two frames: the mean row difference over
// the mean distance of the rows from their mean (0: standing still; about 1
// or more: moved by a good part of a period).
double Motion(Frame const& a, Frame const& b) {
  double d = 0, s = 0;
  size_t const n = std::min(a.rows.size(), b.rows.size());
  for (size_t y = 0; y < n; ++y) d += std::fabs(b.rows[y] - a.rows[y]), s += std::fabs(b.rows[y] - 1);
  return s > 0 ? d / s : 0;
}

TEST_P(FlickerStandingBands, DetectorJudgesBandsByTheirMotion) {
  Case const& c = GetParam();
  light.lux = 12.5;  // dim enough for an exposure of whole periods
  light.mainsHz = c.mainsHz;
  light.flickerDepth = 0.5;
  sensors.emplace(cameras, host::Config{}.platformId, cameraMask, aee2e::GreyCard(), light);
  sensors->Sensor(0)->keepFrames = true;
  BootToReady();
  // The 16:9 full-width configuration: its rows span more than two flicker
  // periods (the binned mode reads them in under one).
  fwtest::StreamOptions o;
  o.configuration = 1;
  o.frameRate = uint32_t(c.fps * 256);
  o.width = 320;
  o.height = 240;
  session.emplace(*this, o);
  session->onFrame = [this](fwtest::ReceivedFrame const& f) {
    Frame l;
    if (ReadFrame(f, &l)) frames.push_back(l);
  };
  fwtest::StreamSession& s = *session;
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
  uint32_t const start = c.startHz << 16;
  ASSERT_EQ(SendCommand(CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_UPDATE_CURRENT_SET, 16,
                        [start](uint8_t* p) { std::memcpy(p + 12, &start, 4); }),
            0);
  constexpr size_t kFrames = 45;
  std::vector<Frame> const f = Next(kFrames);
  ASSERT_EQ(f.size(), kFrames);

  uint32_t const lightHz = uint32_t(c.mainsHz) << 16;
  size_t from = f.size();  // the first frame from which the frequency in use is the light's for good
  while (from > 0 && f[from - 1].flicker == lightHz) --from;
  // The bands while the exposure was snapped to the host's frequency: frames
  // 5 to 15 (settled exposure, before any switch could take effect).
  double depth = 0, motion = 0;
  for (size_t i = 5; i < 15; ++i) depth += Depth(f[i]) / 10, motion += Motion(f[i - 1], f[i]) / 10;
  // The frame period the sensor kept (time codes, 6 a microsecond).
  double const frameMs = double(f.back().timestamp - f.front().timestamp) / 6e3 / double(f.size() - 1);
  double const periodMs = 1e3 / (2 * c.mainsHz);
  std::printf("%s: frame %.2f ms = %.3f periods of the light's %.2f ms; bands %.1f%% deep, moving %.2f of their "
              "depth a frame; frequency in use %u Hz at the end, the light's %s\n",
              c.name, frameMs, frameMs / periodMs, periodMs, 100 * depth, motion, f.back().flicker >> 16,
              from < f.size() ? ("from frame " + std::to_string(from)).c_str() : "in none of the frames");
  EXPECT_GT(depth, 0.04) << "no bands: the exposure is not of the host's periods";
  if (c.switches) {
    EXPECT_GT(motion, 0.5);
    EXPECT_LE(from, 25u) << "moving bands, yet the frequency in use is not the light's for the last 20 frames";
  } else {
    // Bands that stand still give the detector nothing to judge: the host's
    // frequency stays, and so do the bands.
    EXPECT_LT(motion, 0.25);
    EXPECT_EQ(f.back().flicker, c.startHz << 16);
    EXPECT_GT(Depth(f.back()), 0.04);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, FlickerStandingBands,
                         ::testing::Values(Case{"60HzAt30fps", 60, 30, 50, false},
                                           Case{"50HzAt25fps", 50, 25, 60, false},
                                           Case{"60HzAt27fps", 60, 27, 50, true}),
                         [](testing::TestParamInfo<Case> const& i) { return std::string(i.param.name); });

}  // namespace
