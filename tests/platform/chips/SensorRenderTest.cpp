// A sensor model's render hands the world its frame's row timing: rows read
// out from the frame start to the frame end, each exposed for the frame's
// exposure before its readout (all rows alike under a global shutter). Flicker bands follow from that at any render
// size (statistics render small), and a steady light renders as it did
// without the timing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imx229.h"

namespace {

std::vector<double> RowMeans(std::vector<uint16_t> const& px, uint32_t w, uint32_t h) {
  std::vector<double> rows(h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) rows[y] += px[size_t(y) * w + x] / double(w);
  return rows;
}

TEST(SensorRender, FrameTimingReachesTheWorldAtAnyRenderSize) {
  chips::SensorFrame f;
  f.width = 640;
  f.height = 960;
  f.lineTimeSeconds = 25e-6;
  f.start = 2 * board::kSecond;
  f.end = f.start + board::Time(960 * 25e-6 * 1e9);
  f.bitDepth = 12;
  std::vector<uint16_t> px(32 * 240);
  chips::SensorRender render;
  render.destination = px.data();
  render.width = 32;
  render.height = 240;  // a quarter of the sensor's rows
  render.noise = false;
  render.light.lux = 100;

  // Steady light: the same words with or without the row timing.
  f.exposureLines = 200;
  chips::RenderSensorFrame(render, f, 1);
  std::vector<uint16_t> timed = px;
  world::RawRequest rq;
  rq.width = 32;
  rq.height = 240;
  rq.exposureSeconds = 200 * 25e-6;
  rq.bitDepth = 12;
  rq.noise = false;
  rq.seed = 1;
  std::vector<uint16_t> plain(px.size());
  world::RenderRaw(render.scene, render.light, rq, plain.data(), 64);
  EXPECT_EQ(timed, plain);

  render.light.mainsHz = 50;
  render.light.flickerDepth = 0.5;
  // 400 lines of 25 us: one flicker period, no bands.
  f.exposureLines = 400;
  chips::RenderSensorFrame(render, f, 1);
  std::vector<double> steady = RowMeans(px, 32, 240);
  for (double r : steady) EXPECT_NEAR(r, steady[0], 1.0);
  // 200 lines: bands, one a flicker period of 400 sensor rows = 100 rendered rows.
  f.exposureLines = 200;
  chips::RenderSensorFrame(render, f, 1);
  std::vector<double> bands = RowMeans(px, 32, 240);
  double lo = 1e9, hi = 0;
  int brightest = 0;
  for (int y = 0; y < 240; ++y) {
    lo = std::fmin(lo, bands[y]), hi = std::fmax(hi, bands[y]);
    if (bands[y] > bands[brightest]) brightest = y;
  }
  EXPECT_GT(hi - lo, 0.3 * (hi + lo) / 2);
  int next = brightest < 140 ? brightest + 100 : brightest - 100;
  EXPECT_NEAR(bands[next], bands[brightest], 0.02 * bands[brightest]);
  // The row whose exposure is centred on a flicker crest is the brightest:
  // its readout starts half an exposure after the crest (crests at k / 100 s).
  double rowTime = 25e-6 * 4;  // a rendered row's share of the readout
  double readout = 2.0 + (brightest + 0.5) * rowTime - 12.5e-6;
  double crest = readout - 200 * 25e-6 / 2;
  double phase = std::fmod(crest * 100 + 0.5, 1.0) - 0.5;  // 1 - cos: crest at half a period
  EXPECT_NEAR(std::fabs(phase), 0.5, 0.5 * rowTime * 100 + 0.01);
  // The next frame a thirtieth of a second later: the bands have moved.
  f.start += board::Time(1e9 / 30);
  f.end += board::Time(1e9 / 30);
  chips::RenderSensorFrame(render, f, 1);
  std::vector<double> later = RowMeans(px, 32, 240);
  double moved = 0;
  for (int y = 0; y < 240; ++y) moved = std::fmax(moved, std::fabs(later[y] - bands[y]));
  EXPECT_GT(moved, 0.1 * hi);
}

// A sensor without colour filters and with a global shutter (the infrared
// camera): its frame record carries both, so a block fed from the frame
// (a receiver, the statistics) renders the same words as the sensor does.
// The chart's patches read alike on every site of a 2 x 2 cell, and a
// flickering light lands on every row alike where a rolling shutter bands.
TEST(SensorRender, AGlobalShutterMonochromeFrameRendersAlikeEverywhere) {
  chips::SensorFrame f;
  f.width = f.height = 240;
  f.lineTimeSeconds = 25e-6;
  f.start = 2 * board::kSecond;
  f.end = f.start + board::Time(240 * 25e-6 * 1e9);
  f.exposureLines = 120;  // 3 ms: well under a flicker period
  f.scene.kind = world::SceneKind::kColourChart;
  f.light.mainsHz = 50;
  f.light.flickerDepth = 0.5;
  f.noise = false;
  f.seed = 7;
  f.monochrome = true;
  f.globalShutter = true;
  std::vector<uint16_t> own(240 * 240), fed(240 * 240);
  chips::SensorRender render;
  render.scene = f.scene;
  render.light = f.light;
  render.noise = false;
  render.destination = own.data();
  chips::RenderSensorFrame(render, f, f.seed);
  world::RawRequest const rq = chips::FrameRequest(f, 240, 240);
  world::RenderRaw(f.scene, f.light, rq, fed.data(), 240 * 2);
  EXPECT_EQ(own, fed);
  // A 2 x 2 cell inside the first patch (the chart's 6 x 4 grid: 40 x 60 pixels).
  for (uint32_t y : {20u, 21u})
    for (uint32_t x : {20u, 21u}) EXPECT_EQ(own[y * 240 + x], own[20 * 240 + 20]) << x << "," << y;
  // Rows of one patch column, top to bottom of a patch: no bands.
  auto column = [](std::vector<uint16_t> const& px, uint32_t y) {
    double sum = 0;
    for (uint32_t x = 4; x < 36; ++x) sum += px[y * 240 + x];
    return sum / 32;
  };
  for (uint32_t y = 4; y < 56; ++y) EXPECT_NEAR(column(own, y), column(own, 4), 0.5) << "row " << y;
  // The same frame under a rolling shutter bands within the patch.
  f.globalShutter = false;
  chips::RenderSensorFrame(render, f, f.seed);
  double lo = 1e9, hi = 0;
  for (uint32_t y = 4; y < 56; ++y) lo = std::fmin(lo, column(own, y)), hi = std::fmax(hi, column(own, y));
  EXPECT_GT(hi - lo, 0.05 * hi);
}

// A turn of the device moves the image by F tan(theta): a turn about the
// device's x axis along the rows, about its y axis down the columns against
// it; a turn that puts the scene behind the camera gives none.
TEST(SensorRender, AttitudeShiftsTheImageByTheFocalLengthTimesTheTangent) {
  double const f = 4000, th = 0.02;
  struct {
    char const* name;
    world::Attitude a;
    bool ok;
    double x, y;
  } const cases[] = {
      {"still", {}, true, 0, 0},
      {"about x", world::FromRotationVector(th, 0, 0), true, f * std::tan(th), 0},
      {"about y", world::FromRotationVector(0, th, 0), true, 0, -f * std::tan(th)},
      {"about the optical axis", world::FromRotationVector(0, 0, 0.3), true, 0, 0},
      {"turned away", world::FromRotationVector(0, 2.0, 0), false, 0, 0},
  };
  for (auto const& c : cases) {
    double x = 1, y = 1;
    EXPECT_EQ(chips::AttitudeImageShiftUm(c.a, f, &x, &y), c.ok) << c.name;
    EXPECT_NEAR(x, c.x, 1e-6) << c.name;
    EXPECT_NEAR(y, c.y, 1e-6) << c.name;
  }
}

// A frame's image track reaches every block fed from the frame: the request
// for it carries the track, and renders as the sensor's own render does.
TEST(SensorRender, AFramesImageTrackReachesTheBlocksFedFromIt) {
  chips::SensorFrame f;
  f.width = 160, f.height = 120;
  f.lineTimeSeconds = 50e-6;
  f.start = board::kSecond;
  f.end = f.start + board::Time(120 * 50e-6 * 1e9);
  f.exposureLines = 100;
  f.scene.kind = world::SceneKind::kColourChart;
  f.noise = false;
  auto m = std::make_shared<world::ImageMotion>();
  m->start = 0.99, m->step = 0.001;
  for (int i = 0; i < 30; ++i) m->du.push_back(0.002 * i), m->dv.push_back(-0.001 * i);
  f.motion = m;
  std::vector<uint16_t> own(160 * 120), fed(160 * 120), still(160 * 120);
  chips::SensorRender render;
  render.scene = f.scene;
  render.noise = false;
  render.destination = own.data();
  chips::RenderSensorFrame(render, f, f.seed);
  world::RawRequest rq = chips::FrameRequest(f, 160, 120);
  EXPECT_EQ(rq.motion, m.get());
  world::RenderRaw(f.scene, f.light, rq, fed.data(), 160 * 2);
  EXPECT_EQ(own, fed);
  rq.motion = nullptr;
  world::RenderRaw(f.scene, f.light, rq, still.data(), 160 * 2);
  EXPECT_NE(own, still);
}

}  // namespace
