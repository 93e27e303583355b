// The frame's light reaches the processing controller's lux-adaptive
// set-ups: a grey card streamed under the exposure loop while its light
// steps from bright to dim and back. The lux the exposure loop measured
// goes with each frame's record; the controller hands it to the channel's
// lux-adaptive controller (reported in host section 1), which the noise,
// sharpening and defect-correction set-ups follow. Printed per light: the
// AE's lux and the lux the controller reported.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "AEStream.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "host_metadata.h"

namespace {

struct LuxFrame : aee2e::AEFrame {
  uint32_t aeLux = 0;      // the AE section's scene lux
  uint32_t reported = 0;   // section 1: the lux-adaptive controller's level
  uint32_t scaled = 0;     // the level is log2 of the lux
};

class FrameLuxStream : public aee2e::AEStreamTest<LuxFrame> {
 protected:
  bool ReadFrame(fwtest::ReceivedFrame const& f, LuxFrame* out) override {
    if (!aee2e::ReadAEFrame(f, out)) return false;
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint32_t const at = offsetof(sHostMetaSection1, lux);
    return m.Read(2, 0x24, &out->aeLux) && m.Read(1, at + offsetof(sHostMetaLux, luxLevel), &out->reported) &&
           m.Read(1, at + offsetof(sHostMetaLux, luxScaled), &out->scaled);
  }
};

TEST_F(FrameLuxStream, TheLuxAdaptiveLevelFollowsADimmerAndABrighterScene) {
  double const lights[] = {300, 3, 1200};
  BootScene(aee2e::GreyCard(), lights[0]);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  for (size_t i = 0; i < 3; ++i) {
    if (i != 0) LightStep(std::log2(lights[i] / lights[0]));
    std::vector<LuxFrame> const f = Next(45);
    ASSERT_FALSE(f.empty());
    LuxFrame const& last = f.back();
    std::printf("%6.0f lux: AE %u lux, lux-adaptive level %u%s\n", lights[i], last.aeLux, last.reported,
                last.scaled ? " (log2)" : "");
    EXPECT_NEAR(double(last.aeLux), lights[i], 0.2 * lights[i] + 1) << lights[i] << " lux";
    u32 const want = last.scaled ? CLuxAdaptiveController::EstimateLog2(last.aeLux) : last.aeLux;
    EXPECT_EQ(last.reported, want) << lights[i] << " lux";
  }
}

}  // namespace
