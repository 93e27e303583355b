// Local tone mapping on a high-dynamic-range interior: a dark textured room
// (reflectance 0.02-0.1) with a window 100 times as bright, its edge a sharp
// step, streamed at one manual exposure (the window just below clipping)
// with the LTM filter stopped and started. Printed: the interior's mean luma, the clipped share of the
// window, the local contrast in 16 x 16 windows of the interior, the
// overshoot at the window's edge, the frame-to-frame change of the steady
// scene, and what the LTM path did (thumbnails on, the filter's frames, the
// curve stage). Checked: the statistics reach the LTM filter, its curves
// reach the colour block's curve stage, the result buffers lie in the
// shared window; the curves lift the interior by half or more and its
// local contrast by 1.2 times or more, and neither blow out the window nor
// ring at its edge nor flicker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/LTM/CLTMVodo.h"
#include "lumo/CBufferPool.h"
#include "board/board.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_image.h"
#include "hostdrv/shading.h"
#include "isp_model.h"
#include "world.h"

namespace {

// The scene's window: centred at (0.72, 0.4), 0.5 wide and 0.4 high.
constexpr uint32_t kExposureUs = 100;
constexpr double kWinU0 = 0.47, kWinU1 = 0.97, kWinV0 = 0.2, kWinV1 = 0.6;

double Luma(host::RgbImage const& img, uint32_t x, uint32_t y) {
  uint8_t const* p = &img.rgb[(size_t(y) * img.width + x) * 3];
  return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
}

struct Figures {
  double interiorMean = 0, windowClipped = 0, localContrast = 0, overshoot = 0;
};

// The interior is the left part of the frame, clear of the window by a margin.
Figures Measure(host::RgbImage const& img) {
  Figures f;
  uint32_t const W = img.width, H = img.height;
  uint32_t const ix0 = W / 20, ix1 = uint32_t(W * (kWinU0 - 0.07)), iy0 = H / 10, iy1 = H * 9 / 10;
  double sum = 0;
  size_t n = 0;
  for (uint32_t y = iy0; y < iy1; ++y)
    for (uint32_t x = ix0; x < ix1; ++x) sum += Luma(img, x, y), ++n;
  f.interiorMean = n ? sum / double(n) : 0;
  // Local contrast: the luma's standard deviation in each 16 x 16 window.
  double dev = 0;
  size_t windows = 0;
  for (uint32_t y = iy0; y + 16 <= iy1; y += 16)
    for (uint32_t x = ix0; x + 16 <= ix1; x += 16) {
      double s = 0, s2 = 0;
      for (uint32_t j = 0; j < 16; ++j)
        for (uint32_t i = 0; i < 16; ++i) {
          double const v = Luma(img, x + i, y + j);
          s += v, s2 += v * v;
        }
      double const m = s / 256;
      dev += std::sqrt(std::max(0.0, s2 / 256 - m * m)), ++windows;
    }
  f.localContrast = windows ? dev / double(windows) : 0;
  // The window's clipped share.
  uint32_t const wx0 = uint32_t(W * kWinU0) + 2, wx1 = uint32_t(W * kWinU1) - 2;
  uint32_t const wy0 = uint32_t(H * kWinV0) + 2, wy1 = uint32_t(H * kWinV1) - 2;
  size_t clipped = 0, all = 0;
  for (uint32_t y = wy0; y < wy1; ++y)
    for (uint32_t x = wx0; x < wx1; ++x) clipped += Luma(img, x, y) >= 254.5, ++all;
  f.windowClipped = all ? double(clipped) / double(all) : 0;
  // Overshoot at the window's left edge: the row profile across it, averaged
  // over the window's middle rows; the excursions beyond the two plateaus
  // near the edge, as a share of the step between the plateaus.
  uint32_t const ex = uint32_t(W * kWinU0);
  int const reach = int(W / 16), plateau = int(W / 64);
  std::vector<double> prof(size_t(2 * reach), 0);
  uint32_t rows = 0;
  for (uint32_t y = uint32_t(H * (kWinV0 + 0.1)); y < uint32_t(H * (kWinV1 - 0.1)); ++y, ++rows)
    for (int k = -reach; k < reach; ++k) prof[size_t(k + reach)] += Luma(img, uint32_t(int(ex) + k), y);
  for (double& v : prof) v /= rows;
  double low = 0, high = 0;
  for (int k = 0; k < plateau; ++k) low += prof[size_t(k)], high += prof[prof.size() - 1 - size_t(k)];
  low /= plateau, high /= plateau;
  double const step = high - low;
  double under = 0, over = 0;
  for (int k = 0; k < 2 * reach; ++k) {
    double const v = prof[size_t(k)];
    if (k < reach - 2) under = std::max(under, low - v);
    if (k > reach + 2) over = std::max(over, v - high);
  }
  f.overshoot = step > 0 ? std::max(under, over) / step : 0;
  return f;
}

// The change of the mean luma between two frames, over the first's mean:
// of the whole frame and of the interior (where the curves lift the most).
struct Change {
  double frame = 0, interior = 0;
};
Change FrameChange(host::RgbImage const& a, host::RgbImage const& b) {
  auto mean = [](host::RgbImage const& img, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    double m = 0;
    size_t n = 0;
    for (uint32_t y = y0; y < y1; y += 2)
      for (uint32_t x = x0; x < x1; x += 2) m += Luma(img, x, y), ++n;
    return n ? m / double(n) : 0;
  };
  auto rel = [](double u, double v) { return u > 0 ? std::fabs(v - u) / u : 0; };
  uint32_t const W = a.width, H = a.height, ix1 = uint32_t(W * (kWinU0 - 0.07));
  return {rel(mean(a, 0, W, 0, H), mean(b, 0, W, 0, H)),
          rel(mean(a, W / 20, ix1, H / 10, H * 9 / 10), mean(b, W / 20, ix1, H / 10, H * 9 / 10))};
}

struct LtmRun {
  std::optional<host::RgbImage> last, previous;
  uint32_t thumbnailsOn = 0;  // colour-block thumbnails enabled when the stream stopped
  uint32_t ltmOn = 0;         // the LTM stage's curve enable then
  uint64_t refusals = 0;      // DMA blocks the ISP refused during the stream
  uint32_t ltmFrames = 0, ltmRefused = 0;  // the LTM filter's frames worked and statistics refused
  bool poolInWindow = false;
  uint32_t gocGainScale = 0, gocGain = 0;  // the LTM set-up's GOC1 scale (8.8) and the gain programmed
};

class LtmHdrStream : public fwtest::BoardTest {
 protected:
  LtmRun Stream(world::Scene const& scene, bool ltm) {
    fwtest::StreamOptions o;
    o.configuration = 3;             // the whole frame, binned
    o.width = 1280, o.height = 960;  // at least 640 x 432: the LTM statistics run
    fwtest::StreamSession s(*this, o);
    LtmRun r;
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (!f.hasImage) return;
      r.previous = std::move(r.last);
      r.last = f.ToRgb();
    };
    EXPECT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
    // The module's shading calibration: the LTM works on frames whose
    // lens-shading record came with them.
    hostdrv::SendShadingCalibration(s, 0, hostdrv::MeasureShading(scene, 5000, 3264, 2456));
    EXPECT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
    s.Send(ltm ? CISP_CMD_CH_LTM_START : CISP_CMD_CH_LTM_STOP, 0, 12);
    // One exposure for both runs: the AE suspended, a manual integration
    // and gain (us, analogue | ISP gain << 16, digital gain, tag, rate).
    s.Send(CISP_CMD_CH_AE_UPDATE_SUSPEND, 0, 12);
    uint32_t const manual[5] = {kExposureUs, 0x100 | 0x100u << 16, 0x100, 7, 0};
    s.Send(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 0, 32, [&](uint8_t* p) { std::memcpy(p + 12, manual, sizeof manual); });
    uint64_t const refused = isp::Model().DmaRefusals();
    s.Stream(board::kSecond / 2);
    r.refusals = isp::Model().DmaRefusals() - refused;
    uint32_t const* bank = isp::Model().BankWords(0);
    for (uint32_t t = 0; t < 6; ++t) r.thumbnailsOn += bank[(0xE200 + 4 * t) / 4] & 1;
    r.ltmOn = (bank[0xE060 / 4] >> 1) & 1;
    // The filter's result buffers are where the colour block's grid read
    // block reaches them: in the shared window.
    if (auto* pool = static_cast<CBufferPool*>(CObject::GetByName("FlowLTM0000ltmPool")))
      if (CBuffer* b = pool->Get(0)) {
        r.poolInWindow = board_in_shared_window(uint64_t(uintptr_t(b->address[0])), b->size[0]) != 0;
        b->Release();
      }
    if (auto* f = static_cast<CLTMVodo*>(CObject::GetByName("FlowLTM00")))
      r.ltmFrames = f->FramesProcessed(), r.ltmRefused = f->StatisticsRefused();
    if (auto* ctl = static_cast<CAlgoControlVuno*>(CObject::GetByName("AlgoCtrl")))
      r.gocGainScale = ctl->Descriptor(0)->gocGainScale, r.gocGain = ctl->RawSetupState(0)->gocGain;
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
    EXPECT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
    return r;
  }
};

TEST_F(LtmHdrStream, InteriorAndWindowWithTheLtmStoppedAndStarted) {
  world::Scene const scene = world::HdrInterior();
  chips::CameraBoard cameras{host::Config{}.platformId};
  fwtest::SensorModels sensors(cameras, host::Config{}.platformId, 0x1, scene, world::Illuminant{});
  BootToReady();

  LtmRun const off = Stream(scene, false);
  LtmRun const on = Stream(scene, true);
  ASSERT_TRUE(off.last && on.last && on.previous);
  Figures const a = Measure(*off.last), b = Measure(*on.last);
  double const meanRatio = a.interiorMean > 0 ? b.interiorMean / a.interiorMean : 0;
  double const contrastRatio = a.localContrast > 0 ? b.localContrast / a.localContrast : 0;
  Change const change = FrameChange(*on.last, *on.previous);
  std::printf("colour-block thumbnails on: %u (LTM off), %u (LTM on); LTM curve stage on: %u, %u; DMA blocks "
              "refused: %llu, %llu\n",
              off.thumbnailsOn, on.thumbnailsOn, off.ltmOn, on.ltmOn, (unsigned long long)off.refusals,
              (unsigned long long)on.refusals);
  std::printf("GOC1 gain scale %u, gain %u (LTM off); %u, %u (LTM on)\n", off.gocGainScale, off.gocGain,
              on.gocGainScale, on.gocGain);
  std::printf("LTM filter frames worked %u (statistics refused %u), %u (%u)\n", off.ltmFrames, off.ltmRefused,
              on.ltmFrames, on.ltmRefused);
  std::printf("interior mean luma %.1f -> %.1f (x %.2f); window clipped %.2f %% -> %.2f %% (%+.2f points)\n",
              a.interiorMean, b.interiorMean, meanRatio, 100 * a.windowClipped, 100 * b.windowClipped,
              100 * (b.windowClipped - a.windowClipped));
  std::printf("interior local contrast %.2f -> %.2f (x %.2f); window-edge overshoot %.2f %% -> %.2f %% of the step; "
              "frame-to-frame mean change with the LTM on %.3f %% (interior %.3f %%)\n",
              a.localContrast, b.localContrast, contrastRatio, 100 * a.overshoot, 100 * b.overshoot, 100 * change.frame,
              100 * change.interior);

  // The statistics the LTM works from are gathered while it runs and reach
  // the filter, and its results lie where the colour block reads their
  // grids; with the filter stopped the curve stage stays off.
  EXPECT_EQ(on.thumbnailsOn, 5u);
  EXPECT_GT(on.ltmFrames, 10u);
  EXPECT_EQ(on.ltmRefused, 0u);
  EXPECT_EQ(off.ltmOn, 0u);
  EXPECT_EQ(on.ltmOn, 1u);
  EXPECT_TRUE(on.poolInWindow);
  // The shadows come up, with their texture.
  EXPECT_GE(meanRatio, 1.5);
  EXPECT_GE(contrastRatio, 1.2);
  // And the curves neither blow out the window, ring at its edge (at most
  // 5 % of the step) nor flicker on a steady scene. The frames carry the
  // scene's measured lux (some 2,500), which sets the LTM's adaptation
  // level; with the GOC1 gain scale following the result's level the edge
  // overshoots by some 4.7 % of the step with the core's default curves.
  EXPECT_LE(b.windowClipped - a.windowClipped, 0.01);
  EXPECT_LE(b.overshoot, 0.05);
  EXPECT_LT(change.frame, 0.01);
  EXPECT_LT(change.interior, 0.01);
}

}  // namespace
