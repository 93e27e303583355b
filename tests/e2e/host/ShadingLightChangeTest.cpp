// Adaptive lens shading when the light changes mid-stream: a flat grey card
// seen through a lens whose red falloff grows as the light's colour
// temperature falls, calibrated under 5000 K, with the host's adaptive
// profile library made from the same lens at several lights. The stream
// starts under 3000 K and the light turns to 6000 K. Method 2 selects its
// profile from the white-balanced statistics thumbnails (shaded by the
// record's base table) near the selection point image capture writes from
// the white-balance result: checked, the point lies nearest the library's
// profile of each light, the light's profile is in use under each, within
// 10 frames of the point's arrival after the change, and the corners end
// within 3 %.
// Method 1 follows the host's manual colour temperature at the set speed.
// Printed: the points, the corners' R/G and profiles after the change, the
// frames to settle, and method 1's temperature series.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ShadingScene.h"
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

using shading::Linear;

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
  world::Illuminant warm;
  warm.colourTemperature = 3000;
  shading::Scene scene(warm);
  BootToReady();

  fwtest::StreamSession s(*this, shading::WholeFrameStream());
  CAdaptiveLS2* als = nullptr;
  // Per frame with an image: the corners' R/G, the profile in use and
  // whether the selection point lies nearest the 6000 K profile.
  std::vector<double> corner;
  std::vector<int> profile;
  std::vector<bool> nearCool;
  std::vector<double> const kelvins = {2500, 3000, 3500, 4000, 5000, 6000, 6500};
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasImage) return;
    corner.push_back(CornerRG(f.ToRgb()));
    profile.push_back(als != nullptr ? als->CurrentProfile() : -1);
    nearCool.push_back(als != nullptr && als->Library() != nullptr &&
                       NearestProfile(*als->Library(), als->PointX(), als->PointY()).profile == 5);
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  shading::SendWholeFrameCalibration(s, scene.lens);
  hostdrv::SendAls2Profiles(s, 0, hostdrv::MakeAls2Library(scene.lens, 5000, kelvins, 3264, 2456));
  s.Send(CISP_CMD_CH_ALS_ENABLE, 0, 16, [](uint8_t* p) {
    uint32_t const method = 2;
    std::memcpy(p + 12, &method, 4);
  });
  ASSERT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
  auto* lsc = static_cast<CLSC2*>(CObject::GetByName("FlowLSC200"));
  ASSERT_NE(lsc, nullptr);
  als = static_cast<CAdaptiveLS2*>(lsc->Corrector());
  ASSERT_TRUE(als != nullptr && als->Library() != nullptr);
  s.Stream(2 * board::kSecond);
  double const warmX = als->PointX(), warmY = als->PointY();
  size_t const before = corner.size();
  ASSERT_GT(before, 10u);
  double const warmCorner = corner.back();
  int const warmProfile = profile.back();
  world::Illuminant cool = warm;
  cool.colourTemperature = 6000;
  scene.sensors.SetLight(cool);
  // The white balance takes about three seconds to walk to the new light;
  // the smoothed maps follow a new profile over some 60 frames after it.
  s.Stream(8 * board::kSecond);
  double const coolX = als->PointX(), coolY = als->PointY();
  Nearest const w = NearestProfile(*als->Library(), warmX, warmY), c = NearestProfile(*als->Library(), coolX, coolY);
  std::printf(
      "selection point under 3000 K (%.2f, %.2f): nearest profile %d (%.0f K) at d2 %.2f; under 6000 K "
      "(%.2f, %.2f): %d (%.0f K) at d2 %.2f\n",
      warmX, warmY, w.profile, w.profile >= 0 ? kelvins[size_t(w.profile)] : 0.0, w.d2, coolX, coolY, c.profile,
      c.profile >= 0 ? kelvins[size_t(c.profile)] : 0.0, c.d2);
  EXPECT_EQ(w.profile, 1);
  EXPECT_EQ(c.profile, 5);
  EXPECT_LT(w.d2, 16.0);
  EXPECT_LT(c.d2, 16.0);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
  ASSERT_GT(corner.size(), before + 20);

  // The light's profiles: those within 500 K of it (the search cannot tell
  // 6000 K from 6500 K on this lens by more than the noise: their corners
  // differ by under 1 %).
  auto lightsProfile = [&](int p, double kelvin) {
    return p >= 0 && std::fabs(kelvins[size_t(p)] - kelvin) <= 500;
  };
  size_t const n = corner.size();
  // The white balance has arrived: the first frame whose selection point
  // lies nearest the 6000 K profile.
  size_t nearAt = n;
  for (size_t i = before; i < n && nearAt == n; ++i)
    if (nearCool[i]) nearAt = i;
  // Settled on a profile: the first frame from which every later one uses
  // one of the light's profiles; and the first from which every corner
  // stays within 3 % of the centre's R/G.
  size_t onProfile = n, settle = n;
  for (size_t i = n; i-- > before && lightsProfile(profile[i], 6000);) onProfile = i;
  for (size_t i = n; i-- > before && std::fabs(corner[i]) <= 0.03;) settle = i;
  std::printf("under 3000 K: profile %d (%.0f K), worst corner R/G off the centre's %+.2f %%\n", warmProfile,
              warmProfile >= 0 ? kelvins[size_t(warmProfile)] : 0.0, 100 * warmCorner);
  std::printf("after the change to 6000 K, corner R/G %% (profile) every 5th frame:");
  for (size_t i = before; i < n; i += 5) std::printf(" %+.1f(%d)", 100 * corner[i], profile[i]);
  std::printf("\nprofile changes after the change (frame: profile):");
  for (size_t i = before; i < n; ++i)
    if (profile[i] != profile[i - 1]) std::printf(" %zu: %d", i - before, profile[i]);
  // What truly happened: a profile or a settling never reached is said so.
  auto frames = [&](size_t at, size_t from) {
    return at < n ? std::to_string(at - from) + " frames" : "never (" + std::to_string(n - from) + " frames)";
  };
  std::printf("\nafter the change: point nearest 6000 K %s; on the light's profiles %s (%s after the point); "
              "corners within 3 %% %s",
              frames(nearAt, before).c_str(), frames(onProfile, before).c_str(),
              onProfile < n && nearAt < n && onProfile > nearAt ? frames(onProfile, nearAt).c_str() : "0 frames",
              frames(settle, before).c_str());
  double tailLow = 1e9, tailHigh = -1e9;
  std::map<int, int> tailProfiles;
  for (size_t i = n - std::min<size_t>(n - before, 60); i < n; ++i)
    tailLow = std::min(tailLow, corner[i]), tailHigh = std::max(tailHigh, corner[i]), ++tailProfiles[profile[i]];
  std::printf("; last 60 frames %+.1f..%+.1f %% on profile", 100 * tailLow, 100 * tailHigh);
  for (auto const& [k, count] : tailProfiles) std::printf(" %d (%d frames)", k, count);
  std::printf("; last %+.2f %%\n", 100 * corner.back());
  // Under the warm light its own profile; after the change the search
  // follows the white balance's point and is on the new light's profiles
  // within 10 frames of the point's arrival, for good; the smoothed maps
  // then bring every corner within 3 %.
  EXPECT_TRUE(lightsProfile(warmProfile, 3000)) << warmProfile;
  ASSERT_LT(nearAt, n);
  ASSERT_LT(onProfile, n);
  EXPECT_LE(onProfile, nearAt + 10);
  ASSERT_LT(settle, n);
  EXPECT_LE(std::max(std::fabs(tailLow), std::fabs(tailHigh)), 0.03);
}

// Method 1 (reference tables by colour temperature, the host's polynomials
// fitted to the lens) with the host's manual colour temperature: 3000 K,
// then the light and the manual temperature 6000 K mid-stream. The default set-up
// filters the temperature recursively at 64 / 256 a frame with a 50 K
// threshold, so each frame's temperature moves by a quarter of what is left
// to go and snaps to the target within 50 K. Printed: the series after the
// change and the corners; checked: every step against the set speed, the
// target reached, the corners within 3 % of the centre's R/G under both lights.
TEST_F(ShadingLightChange, MethodOneFollowsTheManualTemperatureAtTheSetSpeed) {
  world::Illuminant warm;
  warm.colourTemperature = 3000;
  shading::Scene scene(warm);
  BootToReady();
  fwtest::StreamSession s(*this, shading::WholeFrameStream());
  CLSC* lsc = nullptr;
  std::vector<uint32_t> cct;  // the filter's temperature at each delivered frame
  std::vector<double> corner;  // and the worst corner's R/G off the centre's
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (lsc == nullptr) return;
    cct.push_back(lsc->State().cct);
    corner.push_back(f.hasImage ? CornerRG(f.ToRgb()) : corner.empty() ? 0.0 : corner.back());
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  shading::SendWholeFrameCalibration(s, scene.lens);
  // References at four lights, none of them the stream's.
  shading::SendMethodOneReferences(s, scene.lens);
  ASSERT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
  lsc = static_cast<CLSC*>(CObject::GetByName("FlowLSC200"));
  ASSERT_NE(lsc, nullptr);
  auto manual = [&](uint32_t kelvin) {
    s.Send(CISP_CMD_CH_ALS_CCT_MANUAL, 0, 20, [kelvin](uint8_t* p) {
      uint32_t const on = 1;
      std::memcpy(p + 12, &on, 4);
      std::memcpy(p + 16, &kelvin, 4);
    });
  };
  manual(3000);
  s.Stream(board::kSecond);
  ASSERT_FALSE(cct.empty());
  EXPECT_EQ(cct.back(), 3000u);
  double const warmCorner = corner.back();
  size_t const before = cct.size();
  world::Illuminant cool = warm;
  cool.colourTemperature = 6000;
  scene.sensors.SetLight(cool);
  manual(6000);
  s.Stream(board::kSecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
  ASSERT_GT(cct.size(), before + 20);
  // The speed: 64 / 256 of 255, the step (63 x target + 192 x previous) / 255,
  // truncated; within 50 K of the target the temperature is the target. A
  // frame may deliver before or after the filter's step of it, so a
  // temperature may repeat, never skip a step.
  std::printf("temperature after 3000 K -> 6000 K, by frame:");
  for (size_t i = before - 1; i < cct.size() && i < before + 24; ++i) std::printf(" %u", cct[i]);
  std::printf("\n");
  size_t reached = 0;
  for (size_t i = before; i < cct.size(); ++i) {
    uint32_t const prev = cct[i - 1], t = 6000;
    uint32_t const from = t - prev > 50 ? prev : t, step = (63 * t + 192 * from) / 255;
    EXPECT_TRUE(cct[i] == prev || cct[i] == step) << "frame " << i - before << ": " << prev << " -> " << cct[i];
    if (reached == 0 && cct[i] == t) reached = i - before + 1;
  }
  std::printf("frames to reach 6000 K: %zu\n", reached);
  // The corners, corrected by the host's polynomials.
  std::printf("worst corner R/G off the centre's: %+.2f %% at 3000 K, %+.2f %% at 6000 K; after the change, every 5th "
              "frame:",
              100 * warmCorner, 100 * corner.back());
  for (size_t i = before; i < corner.size() && i < before + 40; i += 5) std::printf(" %+.1f", 100 * corner[i]);
  std::printf("\n");
  EXPECT_LE(std::fabs(warmCorner), 0.03);
  EXPECT_LE(std::fabs(corner.back()), 0.03);
  EXPECT_GT(reached, 5u);  // not at once: filtered
  EXPECT_LT(reached, 40u);
  EXPECT_EQ(cct.back(), 6000u);
}

}  // namespace
