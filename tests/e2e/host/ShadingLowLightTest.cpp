// Lens shading in the dark: a flat grey card under 10 lux streamed at one
// manual exposure of 4 ms and gain 16. The lens-shading filter takes the
// sensor tuning's brightness and lux tables from the controller's default
// set-up, reads each frame's gains, lux and brightness from its record, and
// eases its strength by the tables. Printed per frame: what the filter read
// and the strength against the tables' value, and how many frames carried a
// total gain of 16 or more (image capture writes the gains in force and
// the exposure loop's last lux and metered brightness into each record);
// checked: both tables taken, the frames after the first few at gain 16
// with the light's lux as the exposure loop measured it, the strength
// within 2 % of the tables' value at every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include "ShadingScene.h"
#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/LSC/CLSC2.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "hostdrv/shading.h"
#include "world.h"

namespace {

struct Step {
  double gain, lux, brightness;  // as the filter read them
  u32 used, strength, luxStrength;
};

class ShadingLowLight : public fwtest::BoardTest {
 protected:
  std::vector<Step> Stream(double lux, uint32_t manualUs, uint32_t manualGain, CLSC** filter) {
    world::Illuminant light;
    light.lux = lux;
    shading::Scene scene(light);
    BootToReady();
    fwtest::StreamSession s(*this, shading::WholeFrameStream());
    CLSC* lsc = nullptr;
    std::vector<Step> steps;
    u32 lastCounter = 0;
    s.onFrame = [&](fwtest::ReceivedFrame const&) {
      if (lsc == nullptr || lsc->SettingsCounter() == lastCounter) return;
      lastCounter = lsc->SettingsCounter();
      sLsConfigMeta const& in = lsc->LastInputs();
      double const g = double(in.gain1) * in.gain2 * in.gain3 / (256.0 * 256.0 * 256.0);
      steps.push_back({g, double(in.lux), double(in.brightness), lsc->State().brightness, lsc->State().strength,
                       lsc->State().luxStrength});
    };
    EXPECT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
    shading::SendWholeFrameCalibration(s, scene.lens);
    EXPECT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
    if (manualUs != 0) {
      // The exposure held: integration (us), analogue gain | ISP gain << 16,
      // digital gain, tag, rate.
      s.Send(CISP_CMD_CH_AE_UPDATE_SUSPEND, 0, 12);
      uint32_t const manual[5] = {manualUs, manualGain | 0x100u << 16, 0x100, 7, 0};
      s.Send(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 0, 32, [&](uint8_t* p) { std::memcpy(p + 12, manual, sizeof manual); });
    }
    lsc = static_cast<CLSC*>(CObject::GetByName("FlowLSC200"));
    EXPECT_NE(lsc, nullptr);
    if (lsc != nullptr) {
      EXPECT_TRUE(lsc->ModulationTable() != nullptr) << "the tuning's brightness table was refused";
      EXPECT_TRUE(lsc->LuxTable() != nullptr) << "the tuning's lux table was refused";
    }
    s.Stream(3 * board::kSecond);
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
    *filter = lsc;
    return steps;
  }
  // Streams the card at `lux` under the manual exposure and checks the
  // series; returns the last brightness the filter used.
  u32 Series(double lux, uint32_t manualUs, uint32_t manualGain);
};

u32 ShadingLowLight::Series(double lux, uint32_t manualUs, uint32_t manualGain) {
  CLSC* lsc = nullptr;
  std::vector<Step> const steps = Stream(lux, manualUs, manualGain, &lsc);
  EXPECT_NE(lsc, nullptr);
  EXPECT_GT(steps.size(), 30u);
  if (lsc == nullptr || steps.size() <= 30) return 0;
  sLSCModulationTable const* mod = lsc->ModulationTable();
  sLSCLuxModulationTable const* luxTable = lsc->LuxTable();
  EXPECT_TRUE(mod != nullptr && luxTable != nullptr);
  if (mod == nullptr || luxTable == nullptr) return 0;
  // The tables' value at each frame: the brightness table at the brightness
  // the filter used (the frame's own once the gain reaches 16, else the
  // cap), bounded by the lux table's value for the frame's lux, which the
  // filter follows at 0.6 a frame.
  std::printf("frame: total gain, lux, brightness read -> brightness used, strength (tables' value)\n");
  double luxFiltered = 256;
  size_t atGain16 = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    Step const& t = steps[i];
    u32 const target = t.gain >= 16 ? std::min<u32>(u32(t.brightness), CLSC::kBrightnessCap) : CLSC::kBrightnessCap;
    luxFiltered = 0.6 * 256 * CLSC::LuxStrength(float(t.lux), luxTable) + 0.4 * luxFiltered;
    double const want = std::min(double(CLSC::ComputeModulationWeight(t.used, mod)), luxFiltered);
    if (i % 10 == 0 || i + 1 == steps.size())
      std::printf("  %3zu: %5.1f x, %5.0f lux, %4.0f -> %3u, %3u (%.0f)\n", i, t.gain, t.lux, t.brightness, t.used,
                  t.strength, want);
    EXPECT_NEAR(double(t.strength), want, want * 0.02) << "frame " << i;
    if (t.gain >= 16) {
      ++atGain16;
      // The brightness used walks to the frame's at the table's blend weight.
      EXPECT_LE(std::abs(int(t.used) - int(target)), std::abs(int(i == 0 ? CLSC::kBrightnessCap : steps[i - 1].used) - int(target)))
          << "frame " << i;
    }
  }
  std::printf("frames whose record carries a total gain of 16 or more: %zu of %zu\n", atGain16, steps.size());
  // Only the frames before the manual exposure lands run at the stream's
  // start-up gain; the lux is the dim scene's, not the 1000 of a frame
  // without one.
  EXPECT_GE(atGain16 + 5, steps.size());
  // The exposure loop's lux reads the light, at a total gain beyond the
  // sensor's analogue stage (8x) as below it.
  std::printf("%.0f lux read as %.0f\n", lux, steps.back().lux);
  EXPECT_NEAR(steps.back().lux, lux, 0.15 * lux + 1);
  EXPECT_LT(steps.back().strength, 256u);
  return steps.back().used;
}

// At 4 ms the card meters above the brightness cap: the lux table alone
// eases the strength.
TEST_F(ShadingLowLight, StrengthFollowsTheBrightnessAndLuxTablesAt10Lux) {
  EXPECT_EQ(Series(10, 4000, 0x1000), CLSC::kBrightnessCap);
}

// At 1 ms the frame meters below the cap and the filter uses the frame's
// own brightness; the strength is still the smaller of the two tables'
// values (the tuning's brightness table gives no less than its lux table
// here).
TEST_F(ShadingLowLight, ADarkerExposureWalksTheBrightnessUsedBelowTheCap) {
  EXPECT_LT(Series(10, 1000, 0x1000), u32(CLSC::kBrightnessCap));
}

// Other lights under the manual gain of 16: the frames' lux is the light's,
// and the strength follows the tables at each.
struct ManualLight {
  double lux;
  uint32_t manualUs;
};

void PrintTo(ManualLight const& l, std::ostream* os) { *os << l.lux << " lux at " << l.manualUs << " us"; }

class ShadingManualLight : public ShadingLowLight, public ::testing::WithParamInterface<ManualLight> {};

TEST_P(ShadingManualLight, TheLuxReadUnderAManualGainOf16IsTheLights) {
  Series(GetParam().lux, GetParam().manualUs, 0x1000);
}

INSTANTIATE_TEST_SUITE_P(Lights, ShadingManualLight, ::testing::Values(ManualLight{6, 4000}, ManualLight{25, 1000}));

}  // namespace
