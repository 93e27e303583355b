// The host's exposure commands while the board streams a grey card: each
// command goes through the host model on "IO" mid-stream and the frames
// that follow show its effect, read from the frame's metadata and from what
// the sensor model really did for the frame.
//   lock:          the exposure stays while the light changes; the release
//                  follows the new light
//   compensation:  +1 EV doubles the exposure and the brightness
//   limits:        the integration time is capped, gain makes up for it
//   manual:        frames carry the asked integration and gain; the release
//                  goes back to automatic
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "common/controller/target/CIspCmd.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AE/CAENorrow.h"
#include "lumo/CObject.h"
#include "AEStream.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "imx229.h"
#include "world.h"

namespace {

using Frame = aee2e::AEFrame;

class AEHostCommands : public aee2e::AEStreamTest<Frame> {
 protected:
  void Boot(double lux) { BootScene(aee2e::GreyCard(), lux); }

  // A channel-0 command with 32-bit words from byte 12; the answer's status.
  uint16_t Command(uint32_t id, uint32_t length, std::vector<uint32_t> words = {}) {
    return SendCommand(id, length, [&](uint8_t* p) {
      for (size_t i = 0; i < words.size(); ++i) std::memcpy(p + 12 + 4 * i, &words[i], 4);
    });
  }
};

double Mean(std::vector<Frame> const& f, size_t from, double (*get)(Frame const&)) {
  double s = 0;
  for (size_t i = from; i < f.size(); ++i) s += get(f[i]);
  return f.size() > from ? s / double(f.size() - from) : 0;
}
double LumaOf(Frame const& f) { return f.meanLuma; }
// The frame's linear brightness as the AE measured it from its statistics
// (the preview's luma is tone-mapped: twice the light is not twice the luma).
double BrightnessOf(Frame const& f) { return f.current; }
double EitOf(Frame const& f) { return f.Eit(); }

// Frames from the first until every later one is within 10% of the AE's target.
size_t FramesToConverge(std::vector<Frame> const& f) {
  size_t k = f.size();
  while (k > 0 && f[k - 1].Error() <= 0.10) --k;
  return k;
}

// Locked, the exposure stays through a light 1 EV brighter (the frames get
// brighter); released, the AE follows the light down by the 1 EV.
TEST_F(AEHostCommands, LockHoldsTheExposureAndTheReleaseFollowsTheLight) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(20);
  ASSERT_EQ(settled.size(), 20u);
  double const eit = settled.back().Eit(), luma = Mean(settled, 15, LumaOf), bright = Mean(settled, 15, BrightnessOf);
  ASSERT_GT(eit, 0);
  ASSERT_GT(bright, 0) << "no AE brightness in the metadata";
  ASSERT_EQ(Command(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12), 0);
  LightStep(1);
  std::vector<Frame> const locked = Next(20);
  ASSERT_EQ(locked.size(), 20u);
  double drift = 0;
  for (Frame const& l : locked) drift = std::max(drift, std::fabs(l.Eit() / eit - 1));
  double const lockedLuma = Mean(locked, 15, LumaOf), lockedBright = Mean(locked, 15, BrightnessOf);
  ASSERT_EQ(Command(CISP_CMD_CH_AE_UPDATE_RESUME, 12), 0);
  std::vector<Frame> const released = Next(25);
  ASSERT_EQ(released.size(), 25u);
  size_t const n = FramesToConverge(released);
  double const moved = std::log2(released.back().Eit() / eit);
  std::printf("lock: exposure %.0f us x %.2f held within %.1f%% for 20 frames under +1 EV: brightness x%.2f, preview luma "
              "%.1f -> %.1f; release: converged after %zu frames, exposure moved %.2f EV, luma %.1f\n",
              settled.back().sensorUs, settled.back().sensorGain, 100 * drift, lockedBright / bright, luma, lockedLuma, n,
              moved, released.back().meanLuma);
  EXPECT_LE(drift, 0.02) << "the exposure moved while locked";
  EXPECT_NEAR(lockedBright / bright, 2, 0.2) << "the brighter light did not show while locked";
  EXPECT_GT(lockedLuma, luma * 1.15);
  EXPECT_LE(n, 10u);
  EXPECT_NEAR(moved, -1, 0.15);
}

// +1 EV of compensation: the exposure doubles and so does the brightness;
// back to 0 EV the exposure comes back.
TEST_F(AEHostCommands, PlusOneEVCompensationDoublesTheBrightness) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(20);
  ASSERT_EQ(settled.size(), 20u);
  double const eit = Mean(settled, 15, EitOf), luma = Mean(settled, 15, LumaOf), bright = Mean(settled, 15, BrightnessOf);
  ASSERT_GT(bright, 0) << "no AE brightness in the metadata";
  ASSERT_EQ(Command(CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 20, {512, 0}), 0);  // 8.8: x2
  std::vector<Frame> const up = Next(20);
  ASSERT_EQ(up.size(), 20u);
  double const eitUp = Mean(up, 15, EitOf), lumaUp = Mean(up, 15, LumaOf), brightUp = Mean(up, 15, BrightnessOf);
  ASSERT_EQ(Command(CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 20, {256, 0}), 0);
  std::vector<Frame> const back = Next(20);
  ASSERT_EQ(back.size(), 20u);
  double const eitBack = Mean(back, 15, EitOf);
  std::printf("+1 EV compensation: exposure x%.2f (%.2f EV), brightness x%.2f, preview luma %.1f -> %.1f, AE error %.1f%%; "
              "back to 0 EV: %.2f EV from the start\n",
              eitUp / eit, std::log2(eitUp / eit), brightUp / bright, luma, lumaUp, 100 * up.back().Error(),
              std::log2(eitBack / eit));
  EXPECT_NEAR(std::log2(eitUp / eit), 1, 0.15);
  EXPECT_NEAR(brightUp / bright, 2, 0.2);
  EXPECT_GT(lumaUp, luma * 1.15);
  EXPECT_LE(up.back().Error(), 0.10);
  EXPECT_NEAR(std::log2(eitBack / eit), 0, 0.15);
}

// A low light wants a long exposure; a limit on the integration time caps
// it and the gain makes up the rest (the brightness stays on target); a gain
// cap then stops the gain.
TEST_F(AEHostCommands, IntegrationAndGainLimitsCapTheExposure) {
  Boot(25);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(20);
  ASSERT_EQ(settled.size(), 20u);
  double const eit = Mean(settled, 15, EitOf);
  double const before = settled.back().sensorUs;
  uint32_t const cap = uint32_t(before / 3);
  ASSERT_GT(cap, 500u) << "the light asks too short an exposure to cap";
  ASSERT_EQ(Command(CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, 16, {cap}), 0);
  std::vector<Frame> const capped = Next(20);
  ASSERT_EQ(capped.size(), 20u);
  double longest = 0;
  for (size_t i = 10; i < capped.size(); ++i) longest = std::max(longest, capped[i].sensorUs);
  double const eitCapped = Mean(capped, 15, EitOf);
  std::printf("integration limit %u us: exposure %.0f us x %.2f -> %.0f us x %.2f (longest %.0f us), "
              "exposure product %.2f EV, AE error %.1f%%\n",
              cap, before, settled.back().sensorGain, capped.back().sensorUs, capped.back().sensorGain, longest,
              std::log2(eitCapped / eit), 100 * capped.back().Error());
  EXPECT_LE(longest, cap + 13) << "an integration past the limit (one line of rounding allowed)";
  EXPECT_NEAR(std::log2(eitCapped / eit), 0, 0.15) << "the gain did not make up for the cap";
  EXPECT_LE(capped.back().Error(), 0.10);
  uint32_t max = 0;
  std::vector<uint8_t> const a = session->Send(CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_GET, 0, 16);
  ASSERT_GE(a.size(), 16u);
  std::memcpy(&max, a.data() + 12, 4);
  EXPECT_NEAR(double(max), cap, 13);
  // A gain cap on top: the gain stops at it and the frames stay under the
  // target (nothing else is left to make up for the light).
  ASSERT_EQ(Command(CISP_CMD_CH_AE_GAIN_CAP_SET, 16, {0x200}), 0);  // 8.8: x2
  std::vector<Frame> const gainCapped = Next(15);
  ASSERT_EQ(gainCapped.size(), 15u);
  double highest = 0;
  for (size_t i = 8; i < gainCapped.size(); ++i) highest = std::max(highest, gainCapped[i].sensorGain);
  Frame const& last = gainCapped.back();
  std::printf("gain cap x2.00: exposure %.0f us x %.2f (highest %.2f), AE brightness %u of %u\n", last.sensorUs,
              last.sensorGain, highest, last.current, last.target);
  EXPECT_LE(highest, 2 * 1.03) << "a gain past the cap";
  EXPECT_LE(last.sensorUs, cap + 13);
  EXPECT_LT(last.current, last.target * 0.6) << "the capped exposure still reaches the target";
}

// Manual exposure (the AE suspended first): the frames carry the asked
// integration and gain in their metadata and the sensor used them; the
// release goes back to the AE's own exposure.
TEST_F(AEHostCommands, ManualExposureReachesTheFramesAndTheReleaseGoesBackToAutomatic) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  double const eit = Mean(settled, 10, EitOf);
  // Refused while the AE runs unsuspended.
  std::vector<uint32_t> const manual = {8000, 0x200 | 0x100u << 16, 0x100, 7, 0};  // us, AG | ISP << 16, DG, tag, rate
  EXPECT_NE(Command(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32, manual), 0);
  ASSERT_EQ(Command(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12), 0);
  ASSERT_EQ(Command(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32, manual), 0);
  std::vector<Frame> const m = Next(12);
  ASSERT_EQ(m.size(), 12u);
  size_t wrong = 0;
  for (size_t i = 6; i < m.size(); ++i) {
    Frame const& l = m[i];
    bool const meta = std::fabs(double(l.exposureUs) - 8000) <= 13 && std::fabs(l.gain / 512.0 - 1) <= 0.03;
    bool const sensor = std::fabs(l.sensorUs - 8000) <= 13 && std::fabs(l.sensorGain / 2 - 1) <= 0.03;
    if (!meta || !sensor) ++wrong;
  }
  std::printf("manual 8000 us x 2.00: last frame metadata %u us x %.2f, sensor %.0f us x %.2f; %zu of 6 frames off\n",
              m.back().exposureUs, m.back().gain / 256.0, m.back().sensorUs, m.back().sensorGain, wrong);
  EXPECT_EQ(wrong, 0u);
  ASSERT_EQ(Command(CISP_CMD_CH_AE_UPDATE_RESUME, 12), 0);
  std::vector<Frame> const released = Next(25);
  ASSERT_EQ(released.size(), 25u);
  size_t const n = FramesToConverge(released);
  double const moved = std::log2(released.back().Eit() / eit);
  std::printf("release: converged after %zu frames, exposure %.2f EV from the automatic one\n", n, moved);
  EXPECT_LE(n, 10u);
  EXPECT_NEAR(moved, 0, 0.15);
}

// The manual exposure with a projector mode: refused while the AE runs
// unsuspended, for a command short of its 100 bytes, a rate below the
// sensor's least and an exposure longer than the rate's frame; taken, the
// frames carry it (the total gain, AG x ISP x DG, reaches the AE). The
// secret validation asks the AE for its projector bracket (kind 12, two
// frames with the doublet, an invalid profile replaced by 0, the profile
// and probe where the AE reads them); the repeat-sequence cancel reaches the
// AE, whose colour filter has no repeat sequence.
TEST_F(AEHostCommands, ProjectorExposureCommandsReachTheAEAndTheFrames) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  ASSERT_EQ(Next(15).size(), 15u);
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  ASSERT_NE(flow, nullptr);
  auto* ae = static_cast<CAENorrow*>(flow->AEGet(0));
  ASSERT_NE(ae, nullptr);
  EXPECT_EQ(Command(CISP_CMD_CH_GAZN_SECRET_VALIDATION, 20, {1u | 9u << 16, 7}), 0);  // doublet, probe 9, profile 7
  sCAERec const* r = ae->Record(0);
  ASSERT_NE(r, nullptr);
  std::printf("secret validation: kind %u, %u frames, profile %u, probe %u\n", unsigned(r->bracketingMode),
              unsigned(r->legacyFrameCount), unsigned(r->constraint), unsigned(r->constraint2));
  EXPECT_EQ(r->bracketingMode, 12u);
  EXPECT_EQ(r->legacyFrameCount, 2u);
  EXPECT_EQ(r->constraint, 0u);
  EXPECT_EQ(r->constraint2, 9u);
  EXPECT_EQ(Command(CISP_CMD_CH_GAZN_SECRET_VALIDATION, 17, {1}), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(Command(CISP_CMD_CH_AE_PROJECTOR_REPEAT_SEQUENCE_CANCEL, 12), CISP_CMD_STATUS_FAILED);
  ASSERT_EQ(Next(20).size(), 20u) << "frames stop after the projector bracket";
  EXPECT_EQ(ae->SequenceStateGet(0), 1) << "the AE did not come back from the bracket";
  EXPECT_EQ(Command(CISP_CMD_CH_GAZN_SECRET_VALIDATION, 20, {0u | 3u << 16, 2}), 0);  // no doublet, probe 3
  EXPECT_EQ(r->legacyFrameCount, 1u);
  EXPECT_EQ(r->constraint, 2u);
  // us, AG | ISP << 16, DG, tag, 8.8 rate; the mode's 17 words after them.
  auto manual = [](uint32_t us, uint32_t rate, uint32_t length = 100) {
    std::vector<uint32_t> w = {us, 0x200 | 0x100u << 16, 0x100, 7, rate};
    w.resize((length - 12) / 4, 0);  // the words that fit the command
    return w;
  };
  EXPECT_EQ(Command(CISP_CMD_CH_AE_INTEGRATION_GAIN_PROJECTOR_SET, 100, manual(8000, 0)), CISP_CMD_STATUS_FAILED);
  ASSERT_EQ(Command(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12), 0);
  struct {
    char const* what;
    uint32_t length, us, rate;
  } const refused[] = {
      {"99 bytes", 99, 8000, 0},
      {"1 fps, below the sensor's least", 100, 8000, 1u << 8},
      {"40 ms at 30 fps", 100, 40000, 30u << 8},
  };
  for (auto const& c : refused)
    EXPECT_EQ(Command(CISP_CMD_CH_AE_INTEGRATION_GAIN_PROJECTOR_SET, c.length, manual(c.us, c.rate, c.length)),
              CISP_CMD_STATUS_FAILED)
        << c.what;
  ASSERT_EQ(Command(CISP_CMD_CH_AE_INTEGRATION_GAIN_PROJECTOR_SET, 100, manual(8000, 0)), 0);
  std::vector<Frame> const m = Next(12);
  ASSERT_EQ(m.size(), 12u);
  size_t wrong = 0;
  for (size_t i = 6; i < m.size(); ++i)
    if (std::fabs(m[i].sensorUs - 8000) > 13 || std::fabs(m[i].sensorGain / 2 - 1) > 0.03) ++wrong;
  std::printf("projector manual 8000 us x 2.00: sensor %.0f us x %.2f, metadata %u us x %.2f; %zu of 6 frames off\n",
              m.back().sensorUs, m.back().sensorGain, m.back().exposureUs, m.back().gain / 256.0, wrong);
  EXPECT_EQ(wrong, 0u);
}

// A manual gain past the sensor's analogue cap (8x): the sensor gives 8x
// and the ISP's digital gain the rest, which the picture must get. At one
// integration, half the light at a total gain of 16 gives the picture the
// light at 8 gives (analogue alone); without the ISP's gain it is darker.
TEST_F(AEHostCommands, AnISPGainPastTheAnalogCapBrightensThePictureAsTheLightWould) {
  Boot(4);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  ASSERT_EQ(Next(10).size(), 10u);
  ASSERT_EQ(Command(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12), 0);
  auto held = [&](uint32_t gain) {  // mean luma and sensor gain of the frames under 8 ms x gain
    std::vector<uint32_t> const manual = {8000, gain | 0x100u << 16, 0x100, 7, 0};
    EXPECT_EQ(Command(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32, manual), 0);
    std::vector<Frame> const f = Next(20);
    EXPECT_EQ(f.size(), 20u);
    return std::make_pair(Mean(f, 10, LumaOf), f.empty() ? 0.0 : f.back().sensorGain);
  };
  auto const [luma8, sensor8] = held(0x800);
  LightStep(-1);
  auto const [luma16, sensor16] = held(0x1000);
  std::printf("8 ms: 4 lux x 8 (sensor x %.2f) luma %.1f; 2 lux x 16 (sensor x %.2f, ISP the rest) luma %.1f (%+.1f%%)\n",
              sensor8, luma8, sensor16, luma16, 100 * (luma16 / luma8 - 1));
  EXPECT_NEAR(sensor16, 8, 0.1) << "the sensor's analogue stage is capped at 8x";
  EXPECT_GT(luma8, 40) << "too dark a reference";
  EXPECT_NEAR(luma16 / luma8, 1, 0.04);
}

// Values out of any sensible range mid-stream: the answer, then frames go on
// coming with an exposure the sensor can take (at least a line, at most the
// frame), and the AE comes back once the value is put right. One case a
// process: each streams on its own board.
struct OutOfRange {
  const char* name;
  uint32_t id, length;
  std::vector<uint32_t> bad, good;
};
void PrintTo(OutOfRange const& c, std::ostream* os) { *os << c.name; }

class AEHostCommandsOutOfRange : public AEHostCommands, public ::testing::WithParamInterface<OutOfRange> {};

TEST_P(AEHostCommandsOutOfRange, KeepsTheStreamGoing) {
  OutOfRange const& c = GetParam();
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  double const eit = Mean(settled, 10, EitOf);
  uint16_t const status = Command(c.id, c.length, c.bad);
  std::vector<Frame> const f = Next(10);
  ASSERT_EQ(f.size(), 10u) << "the stream stopped";
  double shortest = 1e9, longest = 0;
  for (Frame const& l : f) shortest = std::min(shortest, l.sensorUs), longest = std::max(longest, l.sensorUs);
  EXPECT_EQ(Command(c.id, c.length, c.good), 0);
  std::vector<Frame> const back = Next(20);
  ASSERT_EQ(back.size(), 20u);
  double const moved = std::log2(Mean(back, 15, EitOf) / eit);
  std::printf("%s: status %u, exposure %.0f..%.0f us x %.2f; put right: %.2f EV from the automatic one\n", c.name,
              status, shortest, longest, f.back().sensorGain, moved);
  EXPECT_GT(shortest, 0) << "a frame without exposure";
  EXPECT_LE(longest, 1e6 / 30 + 13) << "an exposure past the frame";
  EXPECT_NEAR(moved, 0, 0.15);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AEHostCommandsOutOfRange,
    ::testing::Values(OutOfRange{"Compensation0", CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 20, {0, 0}, {256, 0}},
                      OutOfRange{"CompensationFFFF", CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 20, {0xFFFF, 0}, {256, 0}},
                      OutOfRange{"IntegrationLimit0", CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, 16, {0}, {1000000}},
                      OutOfRange{"IntegrationLimit1us", CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, 16, {1}, {1000000}}),
    [](testing::TestParamInfo<OutOfRange> const& i) { return std::string(i.param.name); });

}  // namespace
