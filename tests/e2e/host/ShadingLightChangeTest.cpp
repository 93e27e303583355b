// Adaptive lens shading when the light changes mid-stream: a flat grey card
// seen through a lens whose red falloff grows as the light's colour
// temperature falls, calibrated under 5000 K, with the host's adaptive
// profile library made from the same lens at several lights. The stream
// starts under 3000 K and the light turns to 6000 K; the profile selection
// (method 2) works from the selection point image capture writes from the
// white-balance result into each frame's lens-shading record. Checked: the
// point the lens-shading filter's selection smooths lies nearest the
// library's profile of the light, within the selection's distance, under
// both lights, once the white balance has settled. Printed: the points, the corners' R/G over the centre's frame
// by frame after the change, and the frames the corners take to settle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/LSC/CAdaptiveLS.h"
#include "filters/LSC/CLSC2.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_image.h"
#include "hostdrv/shading.h"
#include "world.h"

namespace {

double Linear(double v8) {
  double const v = v8 / 255;
  return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
}

// The four corner cells' R/G (cells of a 16 x 12 grid) over the centre's:
// the worst one's departure from 1, signed.
double CornerRG(host::RgbImage const& img) {
  uint32_t const w = img.width / 16, h = img.height / 12;
  auto rg = [&](uint32_t x, uint32_t y, uint32_t cw, uint32_t ch) {
    double m[3];
    img.Mean(x, y, cw, ch, m);
    return Linear(m[0]) / std::max(1e-6, Linear(m[1]));
  };
  double const centre = rg(img.width / 2 - w / 2, img.height / 2 - h / 2, w, h);
  double worst = 0;
  for (uint32_t cy : {0u, 11u})
    for (uint32_t cx : {0u, 15u}) {
      double const d = rg(cx * w + w / 4, cy * h + h / 4, w / 2, h / 2) / centre - 1;
      if (std::fabs(d) > std::fabs(worst)) worst = d;
    }
  return worst;
}

// The profile of the library nearest the selection point (x, y), and its
// squared distance.
struct Nearest {
  int profile = -1;
  double d2 = 1e30;
};
Nearest NearestProfile(sALS2Profile const& L, double x, double y) {
  Nearest n;
  for (int k = 0; k < L.profileCount; ++k) {
    double const dx = x - L.posX[k] / 134217728.0, dy = y - L.posY[k] / 134217728.0;
    if (dx * dx + dy * dy < n.d2) n = {k, dx * dx + dy * dy};
  }
  return n;
}

class ShadingLightChange : public fwtest::BoardTest {};

TEST_F(ShadingLightChange, ProfileSelectionFollowsTheLightFrom3000To6000Kelvin) {
  world::Scene lens;
  lens.channelVignetting = world::LensFalloff(0.5, 0.4, 0.35);
  world::Illuminant warm;
  warm.colourTemperature = 3000;
  chips::CameraBoard cameras{host::Config{}.platformId};
  fwtest::SensorModels sensors(cameras, host::Config{}.platformId, 0x1, lens, warm);
  BootToReady();

  fwtest::StreamOptions o;
  o.configuration = 3;  // the whole frame, binned: the calibration's frame
  o.width = 320, o.height = 240;
  fwtest::StreamSession s(*this, o);
  std::vector<double> corner;  // per frame with an image
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (f.hasImage) corner.push_back(CornerRG(f.ToRgb()));
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  hostdrv::SendShadingCalibration(s, 0, hostdrv::MeasureShading(lens, 5000, 3264, 2456));
  std::vector<double> const kelvins = {2500, 3000, 3500, 4000, 5000, 6000, 6500};
  hostdrv::SendAls2Profiles(s, 0, hostdrv::MakeAls2Library(lens, 5000, kelvins, 3264, 2456));
  s.Send(CISP_CMD_CH_ALS_ENABLE, 0, 16, [](uint8_t* p) {
    uint32_t const method = 2;
    std::memcpy(p + 12, &method, 4);
  });
  ASSERT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
  s.Stream(board::kSecond);
  auto* lsc = static_cast<CLSC2*>(CObject::GetByName("FlowLSC200"));
  ASSERT_NE(lsc, nullptr);
  auto* als = static_cast<CAdaptiveLS2*>(lsc->Corrector());
  ASSERT_TRUE(als != nullptr && als->Library() != nullptr);
  double const warmX = als->PointX(), warmY = als->PointY();
  size_t const before = corner.size();
  double const warmCorner = before ? corner.back() : 0;
  world::Illuminant cool = warm;
  cool.colourTemperature = 6000;
  sensors.SetLight(cool);
  // The white balance takes about three seconds to walk to the new light.
  s.Stream(4 * board::kSecond);
  double const coolX = als->PointX(), coolY = als->PointY();
  Nearest const w = NearestProfile(*als->Library(), warmX, warmY), c = NearestProfile(*als->Library(), coolX, coolY);
  std::printf("selection point under 3000 K (%.2f, %.2f): nearest profile %d (%.0f K) at d2 %.2f; under 6000 K "
              "(%.2f, %.2f): %d (%.0f K) at d2 %.2f\n",
              warmX, warmY, w.profile, w.profile >= 0 ? kelvins[size_t(w.profile)] : 0.0, w.d2, coolX, coolY,
              c.profile, c.profile >= 0 ? kelvins[size_t(c.profile)] : 0.0, c.d2);
  EXPECT_EQ(w.profile, 1);
  EXPECT_EQ(c.profile, 5);
  EXPECT_LT(w.d2, 16.0);
  EXPECT_LT(c.d2, 16.0);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
  ASSERT_GT(before, 10u);
  ASSERT_GT(corner.size(), before + 20);

  // Settled: the first frame after the change from which every corner stays
  // within 3 % of the centre's R/G.
  size_t settle = corner.size();
  for (size_t i = corner.size(); i-- > before;) {
    if (std::fabs(corner[i]) > 0.03) break;
    settle = i;
  }
  std::printf("worst corner R/G off the centre's under 3000 K: %+.2f %%; after the change to 6000 K:", 100 * warmCorner);
  for (size_t i = before; i < corner.size() && i < before + 20; ++i) std::printf(" %+.1f", 100 * corner[i]);
  std::printf(" %%\nframes to settle within 3 %%: %zu; last %+.2f %%\n", settle - before, 100 * corner.back());
}

}  // namespace
