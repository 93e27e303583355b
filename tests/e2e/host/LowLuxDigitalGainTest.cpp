// Low light past the sensor's analogue gain cap (x8): the exposure loop asks
// for more gain than the sensor has, capture splits it into the analogue
// gain and the ISP's digital gain, hands the digital gain with the frame's
// record to processing control, and the back end's gain stage (GOC1, 4096
// = 1.0) applies it to the picture. A card streamed under the exposure
// loop while its light steps down from a bright start: at each light the
// preview's mean luma against the luma of the bright frames (no digital
// gain) and the loop's metered brightness against its target, the analogue
// gain the sensor used, the ISP gain processing control took (host section
// 7) and the gain in the back end's registers. Without the digital gain the
// picture darkens with the light below about 1 lux (94 at 1 lux, 62 at 0.5
// for the 18 % card at 30 frames a second).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include "AEStream.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "host_metadata.h"
#include "isp_back_end.h"
#include "isp_model.h"
#include "OutputJobBank.h"

namespace {

using e2e::LatestOutputJobBank;

struct GainFrame : aee2e::AEFrame {
  double ispGain = 0;  // host section 7: the ISP gain processing control took
  double backEnd = 0;  // the back end's GOC1 gain in the latest job's registers
  uint32_t gainAtCap = 0;
  // Host section 2: the digital gain scaled by the range gain (u32 at
  // 0x1484, its low half at 6) and the gain's divisor (0x1488).
  uint32_t scaledDigital = 0, digitalDivisor = 0;
  uint16_t scaledDigital16 = 0;
};

struct LowLight {
  char const* name;
  double reflectance, fps, startLux;
  std::vector<double> lights;  // each under the analogue cap, above the loop's own gain cap
  double pastCap;              // a light past the loop's gain cap (printed only)
};

void PrintTo(LowLight const& c, std::ostream* os) { *os << c.name; }

class LowLuxDigitalGain : public aee2e::AEStreamTest<GainFrame>, public ::testing::WithParamInterface<LowLight> {
 protected:
  bool ReadFrame(fwtest::ReceivedFrame const& f, GainFrame* out) override {
    if (!aee2e::ReadAEFrame(f, out)) return false;
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint16_t g = 0;
    if (uint8_t const* s7 = m.Section(7, sizeof(sHostMetaBlocks))) std::memcpy(&g, s7 + offsetof(sHostMetaBlocks, rnfIspGain), 2);
    out->ispGain = g / 256.0;
    m.Read(2, offsetof(sCIspMetaDataSharedAE, gainAtCap), &out->gainAtCap);
    m.Read(2, 0x1484, &out->scaledDigital);
    m.Read(2, 0x1488, &out->digitalDivisor);
    m.Read(2, 6, &out->scaledDigital16);
    unsigned const bank = LatestOutputJobBank();
    if (bank < 2) out->backEnd = (isp::Model().BankRead(bank, isp::be::kGoc1 + 0x0C) & 0xFFFF) / 4096.0;
    return true;
  }

  // The settled frames at the light now: the last five of `n`.
  std::vector<GainFrame> Settled(size_t n) {
    std::vector<GainFrame> f = Next(n);
    EXPECT_EQ(f.size(), n);
    if (f.size() > 5) f.erase(f.begin(), f.end() - 5);
    return f;
  }
};

double MeanLuma(std::vector<GainFrame> const& f) {
  double s = 0;
  for (GainFrame const& l : f) s += l.meanLuma;
  return f.empty() ? 0 : s / double(f.size());
}

TEST_P(LowLuxDigitalGain, PastTheAnalogueCapThePictureKeepsTheTargetBrightness) {
  LowLight const& c = GetParam();
  metadataSections = {7};
  frameRate = uint32_t(c.fps * 256);
  world::Scene card = aee2e::GreyCard();
  card.reflectance = c.reflectance;
  BootScene(card, c.startLux);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<GainFrame> const bright = Settled(30);
  ASSERT_FALSE(bright.empty());
  double const reference = MeanLuma(bright);
  std::printf("%s: %.0f lux: luma %.1f at %.0f us x %.3f, ISP gain %.3f (AE %u/%u)\n", c.name, c.startLux, reference,
              bright.back().sensorUs, bright.back().sensorGain, bright.back().ispGain, bright.back().current,
              bright.back().target);
  EXPECT_NEAR(bright.back().ispGain, 1.0, 0.02) << "digital gain in a bright scene";
  EXPECT_EQ(bright.back().scaledDigital, 256u) << "section 2's digital gain in a bright scene";
  std::printf("    lux   luma (target)  AE metered/target  sensor us x analogue  ISP gain  back end  gain at cap\n");
  std::vector<double> lights = c.lights;
  lights.push_back(c.pastCap);
  for (double lux : lights) {
    LightStep(std::log2(lux / c.startLux));
    std::vector<GainFrame> const f = Settled(40);
    ASSERT_FALSE(f.empty());
    GainFrame const& l = f.back();
    double const luma = MeanLuma(f);
    std::printf("  %5.2f  %5.1f (%5.1f)  %4u/%-4u  %8.1f x %.3f  %8.3f  %8.3f  %u  (section 2: %.3f)\n", lux, luma,
                reference, l.current, l.target, l.sensorUs, l.sensorGain, l.ispGain, l.backEnd, l.gainAtCap,
                l.scaledDigital / 256.0);
    if (lux == c.pastCap) continue;
    std::string const at = std::string(c.name) + " at " + std::to_string(lux) + " lux";
    // The light needs more than the sensor's gain: the analogue stage at its
    // cap, the rest in the ISP.
    EXPECT_GE(l.sensorGain, 8.0 * 0.999) << at;
    EXPECT_GT(l.ispGain, 1.1) << at;
    EXPECT_EQ(l.gainAtCap, 0u) << at;
    // The gain processing control took is the one the back end applies.
    EXPECT_NEAR(l.backEnd, l.ispGain, 0.01 * l.ispGain) << at;
    // Section 2 carries the digital gain the back end applied (the frames'
    // range gain is 1.0), which a stored frame takes back.
    EXPECT_EQ(l.digitalDivisor, 256u) << at;
    EXPECT_EQ(l.scaledDigital16, uint16_t(l.scaledDigital)) << at;
    EXPECT_NEAR(l.scaledDigital / 256.0, l.backEnd, 0.01 * l.backEnd) << at;
    // The picture and the loop's metering stay at the target.
    EXPECT_NEAR(luma, reference, 0.05 * reference) << at;
    EXPECT_LE(l.Error(), 0.10) << at;
  }
}

// Lights and rates the exposure scenarios do not use: the 18 % card at 30
// frames a second needs x8 near 1.3 lux and reaches the loop's cap (x32)
// near 0.33; a 45 % card at 24 frames a second near 0.42 and 0.105 lux.
INSTANTIATE_TEST_SUITE_P(Cards, LowLuxDigitalGain,
                         ::testing::Values(LowLight{"grey 18 %, 30 fps", 0.18, 30, 150, {0.9, 0.62, 0.45, 0.37}, 0.15},
                                           LowLight{"light 45 %, 24 fps", 0.45, 24, 90, {0.3, 0.21, 0.14}, 0.06}));

}  // namespace
