// The back end's gain after local tone mapping (GOC1) makes up for the
// gain a frame was taken at against the gain of the frame its LTM result was
// measured on: a grey card in low light streamed with the LTM filter
// running under the exposure loop, whose light steps brighter and then
// darker than at the start. The frame's pixels already carry its new gain,
// so the scale goes against the change: above unity while the loop lowers
// the gain for the brighter light, below it while the loop raises the gain
// for the darker one (and at the start), unity again once the loop has
// settled. No frame may overshoot: with the gain rising, mean luma stays
// within a bound of the settled value; with it falling, within the bound of
// the frames taken before the loop moved, and not below the settled value
// by more; and the card never reaches the top of the range. Printed per
// light: the scale, the frame's gain and its mean luma over the first
// frames, the overshoot figures and the settled figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AEStream.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "host_metadata.h"
#include "hostdrv/shading.h"

namespace {

struct ScaleFrame : aee2e::AEFrame {
  uint32_t gocGainScale = 0;  // the LTM set-up's GOC1 scale (8.8) when the frame came
  uint32_t gocGain = 0;       // and the GOC1 gain it programmed (4096 = 1.0)
  double totalGain = 0;       // the sensor's gain times the ISP gain (host section 7)
};

class LtmGainScaleStream : public aee2e::AEStreamTest<ScaleFrame> {
 protected:
  bool ReadFrame(fwtest::ReceivedFrame const& f, ScaleFrame* out) override {
    if (!aee2e::ReadAEFrame(f, out)) return false;
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint16_t isp = 256;
    if (uint8_t const* s7 = m.Section(7, sizeof(sHostMetaBlocks)))
      std::memcpy(&isp, s7 + offsetof(sHostMetaBlocks, rnfIspGain), 2);
    out->totalGain = out->gain / 256.0 * isp / 256.0;
    if (ctl == nullptr) ctl = static_cast<CAlgoControlVuno*>(CObject::GetByName("AlgoCtrl"));
    if (ctl != nullptr) {
      out->gocGainScale = ctl->Descriptor(0)->gocGainScale;
      out->gocGain = ctl->RawSetupState(0)->gocGain;
    }
    return true;
  }

  // The whole frame, binned, at a size the LTM statistics run for (640 x 432
  // or more), with the module's shading calibration (the LTM works on
  // frames that come with their lens-shading record) and the LTM started.
  bool StartWithLtm(world::Scene const& scene) {
    fwtest::StreamOptions o;
    o.configuration = 3;
    o.width = 640, o.height = 480;
    o.cameras = cameraMask;
    session.emplace(*this, o);
    session->onFrame = [this](fwtest::ReceivedFrame const& f) {
      ScaleFrame l;
      if (ReadFrame(f, &l)) frames.push_back(l);
    };
    fwtest::StreamSession& s = *session;
    if (!(s.PowerOn() && s.SetUp() && s.Configure())) return false;
    hostdrv::SendShadingCalibration(s, 0, hostdrv::MeasureShading(scene, 5000, 3264, 2456));
    if (!(s.Lend() && s.Start())) return false;
    s.Send(CISP_CMD_CH_LTM_START, 0, 12);
    return s.FirstFailure().empty();
  }

  CAlgoControlVuno* ctl = nullptr;
};

TEST_F(LtmGainScaleStream, TheScaleFollowsABrighterAndADarkerScene) {
  // 1.5 lux needs some x6 of gain at the full integration; the steps take
  // the loop to about x2 and, past the analogue cap, x8 and ISP gain.
  double const startLux = 1.5, steps[] = {0, +1.5, -1.5};
  // Overshoot bound in luma codes: the loop's own last fine steps while it
  // settles move the card's luma by up to 6 codes (gain 18.4 to 19.1 in the
  // darker light, luma 196 to 202); a scale that applies a gain change a
  // second time moves it by 50 or more and clips.
  double const bound = 8;
  world::Scene const card = aee2e::GreyCard();
  BootScene(card, startLux);
  ASSERT_TRUE(StartWithLtm(card)) << session->FirstFailure();
  double settledGain[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    if (i != 0) LightStep(steps[i]);
    std::vector<ScaleFrame> const f = Next(45);
    ASSERT_GE(f.size(), 45u);
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (ScaleFrame const& k : f) lo = std::min(lo, k.gocGainScale), hi = std::max(hi, k.gocGainScale);
    double const settled = f.back().meanLuma;
    // The frames before the loop first changed the gain, and the brightest
    // and darkest frames from then on.
    size_t moved = 1;
    while (moved < f.size() && std::fabs(f[moved].totalGain - f[0].totalGain) < 0.01 * f[0].totalGain) ++moved;
    ASSERT_LT(moved, f.size()) << "the loop never moved the gain at step " << i;
    double before = 0, brightest = 0, darkest = 255;
    for (size_t k = 0; k < moved; ++k) before = std::max(before, f[k].meanLuma);
    for (size_t k = moved; k < f.size(); ++k)
      brightest = std::max(brightest, f[k].meanLuma), darkest = std::min(darkest, f[k].meanLuma);
    double const top = std::max(brightest, before);
    std::printf("%5.2f lux: scale/gain/luma of the first frames:", startLux * std::exp2(steps[i]));
    for (size_t k = 0; k < 16; ++k) std::printf(" %u/%.2f/%.0f", f[k].gocGainScale, f[k].totalGain, f[k].meanLuma);
    std::printf(
        "\n           scale %u-%u; before the gain moved luma up to %.1f, after %.1f-%.1f; settled: scale %u, GOC1 "
        "gain %u, frame gain %.2f, luma %.1f\n",
        lo, hi, before, darkest, brightest, f.back().gocGainScale, f.back().gocGain, f.back().totalGain, settled);
    settledGain[i] = f.back().totalGain;
    // An 18% card never clips.
    EXPECT_LT(top, 250.0) << "step " << i;
    // Settled, the result was measured at the frame's own gain: unity.
    for (size_t k = f.size() - 5; k < f.size(); ++k)
      EXPECT_NEAR(double(f[k].gocGainScale), 256.0, 3.0) << "settled frame " << k << " at step " << i;
    if (f[moved].totalGain > f[0].totalGain) {
      // The gain rises: the picture comes up to the settled value, not past it.
      EXPECT_LE(brightest, settled + bound) << "step " << i;
      EXPECT_LE(lo, 243u) << "the higher gain's scale, step " << i;
    } else {
      // The gain falls: the picture comes down from the over-exposed frames
      // to the settled value, neither brighter than those nor below it.
      EXPECT_LE(brightest, before + bound) << "step " << i;
      EXPECT_GE(darkest, settled - bound) << "step " << i;
      EXPECT_GE(hi, 269u) << "the lower gain's scale, step " << i;
    }
  }
  // The light moved the gain (not only the integration) both ways.
  EXPECT_LT(settledGain[1], 0.6 * settledGain[0]);
  EXPECT_GT(settledGain[2], 1.6 * settledGain[0]);
}

}  // namespace
