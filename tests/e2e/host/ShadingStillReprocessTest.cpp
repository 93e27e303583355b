// Lens shading of the frames that do not come from the live stream, as a
// host driver asks for them: a cropped still of the flat grey card (the
// still step makes its own profile from the calibration) and a stored raw
// frame handed back for processing after the light has changed (the filter
// rebuilds the frame's tables from its record under adaptive method 1).
// The lens's corners keep 0.5, 0.6 and 0.65 of the centre's red, green and
// blue light.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ShadingScene.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/LSC/CLSC2.h"
#include "fwtest/board_test.h"
#include "fwtest/stream.h"
#include "host_image.h"
#include "hostdrv/shading.h"

namespace {

using shading::Linear;

// A history of four frames and every frame kept in it, as a still needs.
void KeepHistory(fwtest::StreamSession& s) {
  s.Send(CISP_CMD_CH_FRAMEVAULT_DEPTH_SET, 0, 16, [](uint8_t* p) {
    uint16_t const depth = 4, scheme = 1;
    std::memcpy(p + 12, &depth, 2), std::memcpy(p + 14, &scheme, 2);
  });
  s.Send(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, 16, [](uint8_t* p) { p[12] = 1; });
}

// The worst departures over a 16 x 12 grid of cells from the centre's
// level (green) and its R/G and B/G, in linear light.
struct Flatness {
  double level = 0, rg = 0, bg = 0;
};
Flatness FlatnessOf(host::RgbImage const& img) {
  constexpr uint32_t kCols = 16, kRows = 12;
  uint32_t const w = img.width / kCols, h = img.height / kRows;
  auto linear = [&](uint32_t x, uint32_t y, uint32_t cw, uint32_t ch, double* out) {
    double m[3];
    img.Mean(x, y, cw, ch, m);
    for (int i = 0; i < 3; ++i) out[i] = Linear(m[i]);
  };
  double c[3];
  linear(img.width / 2 - w / 2, img.height / 2 - h / 2, w, h, c);
  Flatness f;
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t k = 0; k < kCols; ++k) {
      double p[3];
      linear(k * w + w / 4, r * h + h / 4, w / 2, h / 2, p);
      f.level = std::max(f.level, std::fabs(p[1] / c[1] - 1));
      f.rg = std::max(f.rg, std::fabs((p[0] / p[1]) / (c[0] / c[1]) - 1));
      f.bg = std::max(f.bg, std::fabs((p[2] / p[1]) / (c[2] / c[1]) - 1));
    }
  return f;
}

CAlgoControlVuno* Control() { return static_cast<CAlgoControlVuno*>(CObject::GetByName("AlgoCtrl")); }

class ShadingStillReprocess : public fwtest::BoardTest {};

// A still cropped (0x0b0b) to a 16:9 band across the middle of the whole
// frame and scaled to 1632 x 918, taken while streaming with the lens's
// measured calibration: the still step regenerates its profile from the
// calibration for the still's readout (once, for the still; the streamed
// frames use the filter's record), and the still is even over a 16 x 12
// grid: level within 3 % of the centre's, R/G and B/G within 2 %.
TEST_F(ShadingStillReprocess, ACroppedStillRegeneratesItsProfileAndIsFlat) {
  shading::Scene scene;
  BootToReady();
  fwtest::StreamOptions o;
  o.stillWidth = 1632, o.stillHeight = 918;
  fwtest::StreamSession s(*this, o);
  std::vector<host::RgbImage> stills;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (f.still && f.hasImage && f.luma) stills.push_back(f.ToRgb());
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
  shading::SendWholeFrameCalibration(s, scene.lens);
  s.Send(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 0, 28, [](uint8_t* p) {
    uint32_t const crop[4] = {0, 310, 3264, 1836};
    std::memcpy(p + 12, crop, sizeof crop);
  });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  ASSERT_TRUE(s.Lend() && s.Start()) << s.StepsText();
  KeepHistory(s);
  s.Stream(1500 * board::kMillisecond);  // the exposure settles
  CAlgoControlVuno* ctl = Control();
  ASSERT_NE(ctl, nullptr);
  sAlgoRawSetupChannel const* raw = ctl->RawSetupState(0);
  ASSERT_NE(raw, nullptr);
  uint32_t const streamedRegenerations = raw->lscStillRegenerations;
  s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [](uint8_t* p) {
    uint16_t const retain = 0, count = 1, newest = 0;
    std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &newest, 2);
  });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  RunUntil([&] { return !stills.empty(); }, board::kSecond);
  s.Stream(200 * board::kMillisecond);
  ASSERT_EQ(stills.size(), 1u);
  Flatness const f = FlatnessOf(stills[0]);
  std::printf("cropped still %u x %u: profile regenerated %u times by the stream, %u by the still; worst cell level "
              "%.2f %% off the centre's, R/G %.2f %%, B/G %.2f %%\n",
              stills[0].width, stills[0].height, streamedRegenerations,
              raw->lscStillRegenerations - streamedRegenerations, 100 * f.level, 100 * f.rg, 100 * f.bg);
  EXPECT_EQ(stills[0].width, 1632u);
  EXPECT_EQ(stills[0].height, 918u);
  EXPECT_EQ(streamedRegenerations, 0u);
  EXPECT_EQ(raw->lscStillRegenerations, 1u);
  EXPECT_LE(f.level, 0.03);
  EXPECT_LE(f.rg, 0.02);
  EXPECT_LE(f.bg, 0.02);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
