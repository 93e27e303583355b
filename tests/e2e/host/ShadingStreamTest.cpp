// Lens shading in a stream through the host driver's session: a flat grey
// card seen through a lens whose corners keep 0.5, 0.6 and 0.65 of the
// centre's red, green and blue light, streamed in the sensor's binned
// whole-frame mode (the calibration covers the sensor's full frame). Without a calibration the output's
// corners show the falloff; with the calibration the host measured on the
// same lens (sent before the stream starts) the lens-shading filter's
// tables reach the back end through image capture and the processing
// control, and the output is even to the corners and neutral.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "ShadingScene.h"
#include "camera_board.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_image.h"
#include "hostdrv/shading.h"
#include "world.h"

namespace {

constexpr int kCols = 16, kRows = 12;

using shading::Linear;

struct Cells {
  double rgb[kRows][kCols][3];
  double centre[3];
};

Cells Measure(host::RgbImage const& img) {
  Cells c{};
  uint32_t const w = img.width / kCols, h = img.height / kRows;
  for (int r = 0; r < kRows; ++r)
    for (int k = 0; k < kCols; ++k) {
      double m[3];
      img.Mean(k * w + w / 4, r * h + h / 4, w / 2, h / 2, m);
      for (int i = 0; i < 3; ++i) c.rgb[r][k][i] = Linear(m[i]);
    }
  double m[3];
  img.Mean(img.width / 2 - w / 2, img.height / 2 - h / 2, w, h, m);
  for (int i = 0; i < 3; ++i) c.centre[i] = Linear(m[i]);
  return c;
}

class ShadingStream : public fwtest::BoardTest {
 protected:
  // The last frame of a stream of the flat card; `calibrate` sends the
  // lens's measured calibration before the stream starts.
  std::optional<host::RgbImage> Stream(world::Scene const& lens, bool calibrate) {
    fwtest::StreamSession s(*this, shading::WholeFrameStream());
    std::optional<host::RgbImage> last;
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (f.hasImage) last = f.ToRgb();
    };
    EXPECT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
    if (calibrate) shading::SendWholeFrameCalibration(s, lens);
    EXPECT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
    s.Stream(board::kSecond / 2);
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
    EXPECT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
    return last;
  }
};

TEST_F(ShadingStream, FlatCardIsEvenToTheCornersWithTheMeasuredCalibration) {
  shading::Scene scene;
  BootToReady();

  std::optional<host::RgbImage> const raw = Stream(scene.lens, false);
  ASSERT_TRUE(raw.has_value());
  Cells const u = Measure(*raw);
  std::printf("uncorrected corner cell over centre (R, G, B):");
  for (auto [r, k] : {std::pair{0, 0}, {0, kCols - 1}, {kRows - 1, 0}, {kRows - 1, kCols - 1}})
    std::printf(" (%.3f %.3f %.3f)", u.rgb[r][k][0] / u.centre[0], u.rgb[r][k][1] / u.centre[1],
                u.rgb[r][k][2] / u.centre[2]);
  std::printf("\n");
  EXPECT_LT(u.rgb[0][0][1] / u.centre[1], 0.9) << "the lens's falloff does not show";

  std::optional<host::RgbImage> const out = Stream(scene.lens, true);
  ASSERT_TRUE(out.has_value());
  Cells const c = Measure(*out);
  double worstLevel = 0, worstRG = 0, worstBG = 0;
  double const rg0 = c.centre[0] / c.centre[1], bg0 = c.centre[2] / c.centre[1];
  for (int r = 0; r < kRows; ++r)
    for (int k = 0; k < kCols; ++k) {
      double const* p = c.rgb[r][k];
      worstLevel = std::max(worstLevel, std::fabs(p[1] / c.centre[1] - 1));
      worstRG = std::max(worstRG, std::fabs(p[0] / p[1] / rg0 - 1));
      worstBG = std::max(worstBG, std::fabs(p[2] / p[1] / bg0 - 1));
    }
  std::printf("corrected: worst cell level %.2f %% off the centre's, R/G %.2f %%, B/G %.2f %%; corner (R, G, B) "
              "(%.3f %.3f %.3f)\n",
              100 * worstLevel, 100 * worstRG, 100 * worstBG, c.rgb[0][0][0] / c.centre[0],
              c.rgb[0][0][1] / c.centre[1], c.rgb[0][0][2] / c.centre[2]);
  EXPECT_LE(worstLevel, 0.03);
  EXPECT_LE(worstRG, 0.02);
  EXPECT_LE(worstBG, 0.02);
}

}  // namespace
