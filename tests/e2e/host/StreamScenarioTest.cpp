// A host driver streaming the default board's cameras through the
// test-support library's session: what each command answers (also in the
// wrong state), the frames and metadata the host receives, every lent buffer
// back after tear-down, the chart in the picture, and a host that stops
// lending for a while.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/Flow/CVideoFlowVuno.h"
#include "fwtest/board_test.h"
#include "fwtest/flows.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_image.h"
#include "receivers.h"
#include "world.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

class StreamScenario : public fwtest::BoardTest {
 protected:
  // The cameras look at the colour chart.
  void Boot(bool workingFlow = false) {
    if (workingFlow) fwtest::UseWorkingFlow(true, 0xF);
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    sensors.emplace(cameras, host::Config{}.platformId, 0xF, chart);
    BootToReady();
  }
  void TearDown() override {
    fwtest::UseWorkingFlow(false);
    BoardTest::TearDown();
  }
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

// A configuration the sensor does not have: its description is refused, and
// the session names that command, its status and the firmware's error line,
// still stops and powers off, and lends nothing.
TEST_F(StreamScenario, AFailingStepNamesItsCommandAndTheSessionStillComesDown) {
  Boot();
  StreamOptions o;
  o.configuration = 99;
  StreamSession s(*this, o);
  EXPECT_FALSE(s.Run(100 * board::kMillisecond));
  std::printf("%s", s.StepsText().c_str());
  // The command, its status and the firmware's error line while it ran.
  std::string const failure = s.FirstFailure();
  EXPECT_EQ(failure.rfind("CISP_CMD_CH_CAMERA_CONFIG_GET (0x0106) ch 0: status 2 (not valid now), firmware: \"ERR: ", 0), 0u)
      << failure;
  ASSERT_GE(s.Steps().size(), 4u);
  auto const& last = s.Steps().back();
  EXPECT_EQ(last.id, uint32_t(CISP_CMD_POWER_DEVICE_OFF));
  EXPECT_TRUE(last.ok);
  EXPECT_EQ(s.Steps()[s.Steps().size() - 3].id, uint32_t(CISP_CMD_STOP));
  EXPECT_EQ(s.Lent(), 0u);
  EXPECT_EQ(s.Outstanding(), 0u);
}

// Channel commands sent in the wrong state of their channel's machine: a
// start of an idle channel has no transition (status 2), a command that
// needs a set-up channel is refused by the action (status 1), a stop of an
// idle channel is taken without effect (status 0). Channel 0 is set up,
// channel 1 (not in the start's mask) stays idle; after tear-down channel 0
// is idle again.
TEST_F(StreamScenario, ChannelCommandsInTheWrongStateAnswerTheMachinesStatus) {
  Boot(true);
  StreamSession s(*this, StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  struct Case {
    char const* when;
    uint32_t id;
    int channel;
    uint16_t status;
  } const cases[] = {
      {"start of an idle channel", CISP_CMD_CH_START, 1, 2},
      {"stop of an idle channel", CISP_CMD_CH_STOP, 1, 0},
      {"output configuration of an idle channel", CISP_CMD_CH_OUTPUT_CONFIG_SET, 1, 1},
  };
  for (auto const& c : cases) {
    s.Send(c.id, c.channel, fwtest::streamcmd::kOutputConfigLength);
    ASSERT_TRUE(s.Steps().back().answered) << c.when;
    EXPECT_EQ(s.Steps().back().status, c.status) << c.when << ": " << s.Steps().back().Text();
  }
  EXPECT_TRUE(s.TearDown()) << s.StepsText();
  s.Send(CISP_CMD_CH_START, 0, 12);
  EXPECT_EQ(s.Steps().back().status, 2) << "after tear-down: " << s.Steps().back().Text();
}

// Set-up twice: the second start finds the channel set up and changes
// nothing; the channel still starts and comes down once.
TEST_F(StreamScenario, SetUpTwiceLeavesTheChannelSetUpOnce) {
  Boot(true);
  StreamSession s(*this, StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.SetUp()) << s.StepsText();
  s.Send(CISP_CMD_CH_START, 0, 12);
  EXPECT_EQ(s.Steps().back().status, 0) << s.Steps().back().Text();
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  s.Send(CISP_CMD_CH_START, 0, 12);
  EXPECT_EQ(s.Steps().back().status, 2) << "after tear-down: " << s.Steps().back().Text();
}

// A stop sent right behind the start, before the start is answered: both
// are answered, in order, each in its own slot, and the channel ends idle.
TEST_F(StreamScenario, StopDuringSetUpIsAnsweredAfterTheStart) {
  Boot(true);
  std::vector<uint8_t> start(12, 0), stop(12, 0);
  start[4] = CISP_CMD_START, stop[4] = CISP_CMD_STOP;
  uint32_t word = 1u << 4 | 1;
  std::memcpy(&start[8], &word, 4);
  std::memcpy(&stop[8], &word, 4);
  size_t before = host->ioAnswers.size();
  uint32_t a = host->SendCommand(start.data(), 12, 12), b = host->SendCommand(stop.data(), 12, 12);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(RunUntil([&] { return host->ioAnswers.size() >= before + 2; }, board::kSecond));
  EXPECT_EQ(host->ioAnswers[before].address, a);
  EXPECT_EQ(host->ioAnswers[before + 1].address, b);
  for (uint32_t at : {a, b}) {
    uint16_t status;
    std::memcpy(&status, reinterpret_cast<uint8_t const*>(uintptr_t(at)) + 6, 2);
    EXPECT_EQ(status, 0) << std::hex << at;
    host->Memory().Free(at);
  }
  StreamSession s(*this, StreamOptions{});
  s.Send(CISP_CMD_CH_START, 0, 12);
  EXPECT_EQ(s.Steps().back().status, 2) << s.Steps().back().Text();
}

// A buffer lent to a pool index no channel has is refused with a logged
// error (or comes straight back unused), and the firmware goes on.
TEST_F(StreamScenario, ABufferForAPoolOutOfRangeIsNotKept) {
  Boot();
  uint32_t at = host->Memory().Allocate(4096, 0x54455354u);
  ASSERT_NE(at, 0u);
  host::BufferDescriptor d;
  d.planes = 1, d.plane[0] = at, d.size[0] = 4096, d.pool = 31 * 4 + 3, d.tag = 0x77;
  size_t before = host->returned.size();
  ASSERT_NE(host->LendRecord({d}), 0u);
  RunFor(10 * board::kMillisecond);
  bool back = false;
  for (size_t i = before; i < host->returned.size(); ++i)
    for (auto const& r : host->returned[i].descriptors) back |= r.tag == 0x77 && r.plane[0] == at;
  bool refused = TerminalText().find("pool index 127: no such pool") != std::string::npos;
  EXPECT_TRUE(back || refused) << TerminalText();
  // The exchange goes on: a firmware-wide command is still answered.
  std::optional<fwtest::Answer> a = Command(CISP_CMD_CONFIG_GET, 28);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), 0);
}

// Suspend and resume as the host sees them: the suspend is answered, the
// core parks with the ready code in mailbox register 0; a command sent
// while suspended is not answered; after the resume (register 7 holds the
// ready code again, "Resumed" on the terminal) that command is answered and
// the firmware serves the host as before. Needs the suspend command to call
// the environment's suspend (with the controller's suspend hook).
TEST_F(StreamScenario, SuspendParksTheCoreAndResumeServesTheWaitingCommand) {
  Boot();
  StreamSession s(*this, StreamOptions{});
  ASSERT_TRUE(s.Suspend()) << s.StepsText();
  std::printf("%s", s.StepsText().c_str());
  std::vector<uint8_t> cmd(28, 0);
  cmd[4] = CISP_CMD_CONFIG_GET;
  size_t before = host->ioAnswers.size();
  uint32_t at = host->SendCommand(cmd.data(), 28, 28);
  ASSERT_NE(at, 0u);
  RunFor(20 * board::kMillisecond);
  EXPECT_EQ(host->ioAnswers.size(), before) << "answered while suspended";
  ASSERT_TRUE(s.Resume()) << s.StepsText();
  EXPECT_TRUE(RunUntil([&] { return host->ioAnswers.size() > before; }, 100 * board::kMillisecond));
  ASSERT_GT(host->ioAnswers.size(), before);
  EXPECT_EQ(host->ioAnswers[before].address, at);
  host->Memory().Free(at);
  EXPECT_TRUE(Has("------- Resumed -------"));
  s.Send(CISP_CMD_CONFIG_GET, -1, 28);
  EXPECT_TRUE(s.Steps().back().ok) << s.Steps().back().Text();
  std::printf("%s", s.StepsText().c_str());
}

// The chart comparison itself: a picture rendered from the chart's
// reflectance (any exposure, the default tone curve) matches; the same
// picture upside down does not.
TEST(ChartDifference, AFaithfulPictureMatchesAndAFlippedOneDoesNot) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  host::RgbImage img, flipped;
  img.width = flipped.width = 120, img.height = flipped.height = 80;
  img.rgb.resize(120 * 80 * 3), flipped.rgb.resize(120 * 80 * 3);
  for (uint32_t y = 0; y < 80; ++y)
    for (uint32_t x = 0; x < 120; ++x) {
      world::Linear r = world::Reflectance(chart, (x + 0.5) / 120, (y + 0.5) / 80);
      double const v[3] = {r.r, r.g, r.b};
      for (int k = 0; k < 3; ++k) {
        double const l = std::min(1.0, 0.8 * v[k]), t = l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099;
        uint8_t const c = uint8_t(std::lround(255 * t * 65280 / 65535));
        img.rgb[(y * 120 + x) * 3 + k] = c;
        flipped.rgb[((79 - y) * 120 + x) * 3 + k] = c;
      }
    }
  EXPECT_LT(fwtest::ChartDifference(img), 0.05);
  EXPECT_GT(fwtest::ChartDifference(flipped), 0.6);
}

// ---- the whole session: these need the camera controller ----

struct Figures {
  uint32_t frames = 0, gaps = 0, order = 0, repeats = 0, badChecks = 0, noChecks = 0;
};
Figures Sum(StreamSession const& s) {
  Figures f;
  for (auto const& [c, n] : s.Counts()) {
    f.frames += n.frames, f.gaps += n.gaps, f.order += n.outOfOrder, f.repeats += n.repeated;
    f.badChecks += n.badChecks, f.noChecks += n.noChecks;
  }
  return f;
}

// One camera in its binned configuration (a quarter of the pixels to
// render): every frame arrives once and in order with its metadata record,
// and every lent buffer comes back after tear-down.
TEST_F(StreamScenario, OneCameraEveryFrameOnceInOrder) {
  Boot();
  StreamOptions o;
  o.configuration = 2;
  StreamSession s(*this, o);
  ASSERT_TRUE(s.Run(board::kSecond)) << s.StepsText();
  auto const& n = s.Counts().at(0);
  std::printf("camera 0: %u frames in 1 s, %u skipped, %llu buffers lent, %u without a check table\n", n.frames,
              n.gaps, (unsigned long long)s.Lent(), n.noChecks);
  EXPECT_GE(n.frames, 25u);
  EXPECT_EQ(n.gaps + n.outOfOrder + n.repeated, 0u);
  EXPECT_EQ(n.badChecks, 0u);
  std::vector<uint32_t> numbers = s.FrameNumbers(0);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  EXPECT_EQ(s.Outstanding(), 0u);
  EXPECT_EQ(s.UnknownDescriptors(), 0u);
}

// Every record carries its check table (section 47) with a check for each
// section it holds, and each check matches the bytes the host received.
TEST_F(StreamScenario, OneCameraEveryRecordHasGoodCheckValues) {
  Boot();
  StreamOptions o;
  o.configuration = 2;
  StreamSession s(*this, o);
  uint32_t unchecked = 0, fewest = ~0u;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasMetadata) return;
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint32_t present = 0;
    for (uint32_t k = 0; k < host::HostMetadata::kSections; ++k)
      if (k != 47 && m.Section(k, 1) != nullptr) ++present;
    if (f.checks.checked != present) ++unchecked;
    fewest = std::min(fewest, f.checks.checked);
  };
  ASSERT_TRUE(s.Run(board::kSecond)) << s.StepsText();
  auto const& n = s.Counts().at(0);
  std::printf("camera 0: %u records, %u sections checked in each, %u without a table, %u failing\n", n.frames,
              fewest, n.noChecks, n.badChecks);
  EXPECT_GE(n.frames, 25u);
  EXPECT_EQ(n.noChecks + n.badChecks, 0u);
  EXPECT_EQ(unchecked, 0u);
  EXPECT_GE(fewest, 12u);
}

// Four cameras in the binned configuration at 30 frames per second for 10
// virtual seconds: each camera's own 300 frames (each capture arms its own
// sensor interface, which takes only its own sensor's frames off the shared
// MIPI receivers), nothing lost, every buffer back.
TEST_F(StreamScenario, FourCamerasTenSecondsNothingLostNothingLeaked) {
  Boot();
  StreamOptions o;
  o.cameras = 0xF;
  o.configuration = 2;
  {
    StreamSession s(*this, o);
    ASSERT_TRUE(s.Run(10 * board::kSecond)) << s.StepsText();
    Figures f = Sum(s);
    std::printf("four cameras, 10 s: %u frames, %u skipped, %u out of order, %u wrong checks; %llu lent, %zu not back\n",
                f.frames, f.gaps, f.order, f.badChecks, (unsigned long long)s.Lent(), s.Outstanding());
    for (uint32_t c = 0; c < 4; ++c) {
      std::printf("camera %u: %u frames; its interface saw %llu frames, %llu of them not armed\n", c,
                  s.Counts().at(c).frames, (unsigned long long)isp::Sif(c).FramesSeen(),
                  (unsigned long long)isp::Sif(c).UnarmedFrames());
      EXPECT_GE(s.Counts().at(c).frames, 290u) << "camera " << c;
      EXPECT_LE(s.Counts().at(c).frames, 310u) << "camera " << c << ": more frames than its sensor made";
    }
    std::printf("receivers: %llu and %llu frames dropped while off\n", (unsigned long long)isp::Mipi(0).Dropped(),
                (unsigned long long)isp::Mipi(1).Dropped());
    EXPECT_EQ(f.gaps + f.order + f.repeats + f.badChecks + f.noChecks, 0u);
    EXPECT_EQ(s.Outstanding(), 0u);
  }
  // Every buffer came back, so the session freed the host memory of all of them.
  EXPECT_EQ(host->Memory().Outstanding(fwtest::streamcmd::kLendTag), 0u);
}

// The colour chart through the streamed preview, as the default session
// sets it up: the front-end scaler takes the whole 3264 x 2456 frame down to
// twice the preview, so the back-end scaler's 4:1 limit still leaves the
// whole chart in the 640 x 480 picture, and the sensor's black level
// (property 0xC03) comes off before the gains. Each patch's luma, measured
// where the scene puts the patch, follows the scene's (the grid's corners
// land where they should), and the black patch is near 0. Without the two
// commands the picture is the frame's top-left corner and black sits on the
// pedestal. Colour is left out: the white balance is not converged here.
struct ChartLuma {
  double correlation = 0, black = 0, white = 0;
};
ChartLuma MeasureChart(host::RgbImage const& img) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  double m[24], e[24];
  uint32_t const pw = img.width / 6, ph = img.height / 4;
  for (int p = 0; p < 24; ++p) {
    int const col = p % 6, row = p / 6;
    double rgb[3];
    img.Mean(col * pw + pw / 4, row * ph + ph / 4, pw / 2, ph / 2, rgb);
    m[p] = 0;
    for (int k = 0; k < 3; ++k) m[p] += std::pow(rgb[k] / 255.0, 2.2) / 3;
    world::Linear r = world::Reflectance(chart, (col + 0.5) / 6, (row + 0.5) / 4);
    e[p] = (r.r + r.g + r.b) / 3;
  }
  double mm = 0, me = 0;
  for (int p = 0; p < 24; ++p) mm += m[p] / 24, me += e[p] / 24;
  double sxy = 0, sxx = 0, syy = 0;
  for (int p = 0; p < 24; ++p) sxy += (m[p] - mm) * (e[p] - me), sxx += (m[p] - mm) * (m[p] - mm), syy += (e[p] - me) * (e[p] - me);
  ChartLuma c;
  c.correlation = sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0;
  c.white = m[18];  // the grey row: white first, black last
  c.black = m[23];
  return c;
}

// Frame 10 of the chart at 3 lux through a session with these options.
ChartLuma StreamChart(fwtest::BoardTest* t, StreamOptions const& o, char const* what) {
  ChartLuma l;
  std::optional<host::RgbImage> img;
  {
    StreamSession s(*t, o);
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (f.hasImage && f.frame == 10) img = f.ToRgb();
    };
    EXPECT_TRUE(s.Run(2 * board::kSecond, 11)) << s.Steps().size() << " steps";
  }
  if (!img.has_value()) {
    ADD_FAILURE() << "no picture of frame 10";
    return l;
  }
  l = MeasureChart(*img);
  std::printf("chart %s: patch luma against the scene's r = %.3f, black patch %.4f of white %.4f\n", what,
              l.correlation, l.black, l.white);
  return l;
}

TEST_F(StreamScenario, ChartPreviewShowsTheWholeChartWithoutThePedestal) {
  Boot();
  world::Illuminant dim;
  dim.lux = 3;
  sensors->SetLight(dim);
  ChartLuma const l = StreamChart(this, StreamOptions{}, "as a host driver sets it");
  EXPECT_GT(l.correlation, 0.8);  // exposure control may clip the brightest patches
  EXPECT_LT(l.black, 0.05 * l.white);  // on the pedestal it is above the white
}

// The same session without the two commands: what the first test's checks
// tell apart. Without the sensor's black level, black sits on the pedestal.
// Without the front-end scaler the back-end scaler would take the whole
// 3264 x 2456 frame to the 640 x 480 preview, a shrink past its 4:1 reach
// (it would show the frame's top-left corner): the preview's output
// configuration is refused with status 1 and the refusal logged.
TEST_F(StreamScenario, WithoutTheFrontScalerThePreviewIsRefusedWithoutTheBlackLevelBlackIsRaised) {
  Boot();
  world::Illuminant dim;
  dim.lux = 3;
  sensors->SetLight(dim);
  StreamOptions o;
  o.sensorBlackLevel = 0;
  ChartLuma const l = StreamChart(this, o, "without the black level");
  EXPECT_GT(l.correlation, 0.8);
  EXPECT_GT(l.black, 0.1 * l.white);

  o = StreamOptions{};
  o.fesScale = 0;
  StreamSession s(*this, o);
  EXPECT_FALSE(s.PowerOn() && s.SetUp() && s.Configure()) << "the preview's configuration is refused";
  bool refused = false, logged = false;
  for (auto const& step : s.Steps())
    if (step.id == CISP_CMD_CH_OUTPUT_CONFIG_SET) refused = step.answered && step.status == 1;
  for (auto const& line : host->Terminal())
    logged = logged || line.text.find("Scl=0 output 640x480 refused: from 3264x2456") != std::string::npos;
  std::printf("without the front-end scaler: the 640 x 480 preview from 3264 x 2456 %s%s\n",
              refused ? "refused with status 1" : "taken", logged ? ", logged" : "");
  EXPECT_TRUE(refused) << s.StepsText();
  EXPECT_TRUE(logged);
}

// The host's FES commands through the host model: the session's crop and
// output size read back as set; a crop command too short for its rectangle
// and one for a channel the firmware does not have are refused; the
// auto-adjust switch is taken.
TEST_F(StreamScenario, FrontScalerCommandsAnswerTheHost) {
  Boot();
  StreamSession s(*this, StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
  auto u32at = [](std::vector<uint8_t> const& a, size_t at) {
    uint32_t v = 0;
    if (a.size() >= at + 4) std::memcpy(&v, a.data() + at, 4);
    return v;
  };
  std::vector<uint8_t> a = s.Send(CISP_CMD_CH_FES_CROP_SIZE_GET, 0, 36);
  ASSERT_GE(a.size(), 36u) << s.StepsText();
  uint32_t const got[6] = {u32at(a, 12), u32at(a, 16), u32at(a, 20), u32at(a, 24), u32at(a, 28), u32at(a, 32)};
  std::printf("FES crop [%u, %u][%u, %u], output %u x %u\n", got[0], got[1], got[2], got[3], got[4], got[5]);
  EXPECT_EQ(got[0], 0u);
  EXPECT_EQ(got[1], 0u);
  EXPECT_EQ(got[2], 3264u);
  EXPECT_EQ(got[3], 2456u);
  EXPECT_EQ(got[4], 1280u);
  EXPECT_EQ(got[5], 960u);
  EXPECT_TRUE(s.Steps().back().ok);
  s.Send(CISP_CMD_CH_FES_CROP_SET, 0, 20);
  EXPECT_FALSE(s.Steps().back().ok) << "a crop without its rectangle";
  s.Send(CISP_CMD_CH_FES_CROP_SET, 9, 28);
  EXPECT_FALSE(s.Steps().back().ok) << "a crop for channel 9";
  s.Send(CISP_CMD_CH_FES_OUTPUT_SIZE_AUTO_ADJUST_ENABLE, 0, 16, [](uint8_t* p) { p[12] = 1; });
  EXPECT_TRUE(s.Steps().back().ok) << s.StepsText();
}

// The chart in the PNG of frame 30: its patches' means against the scene's
// reflectance, within 0.05 (the module tuning's colour matrix keeps the
// chart's colours; the firmware's default matrix took them 0.6 off). The whole chart is in the preview
// and the pedestal is off (ChartPreviewShowsTheWholeChartWithoutThePedestal);
// exposure and white balance run their loops on the frames.
TEST_F(StreamScenario, ChartPngShowsThePatches) {
  Boot();
  // A dim room: the chart's white stays below the clip from the first frame,
  // before exposure control has settled.
  world::Illuminant dim;
  dim.lux = 3;
  sensors->SetLight(dim);
  StreamSession s(*this, StreamOptions{});
  std::vector<uint8_t> png;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (f.hasImage && f.frame == 30) png = host::EncodePng(f.ToRgb());
  };
  ASSERT_TRUE(s.Run(3 * board::kSecond, 31)) << s.StepsText();
  host::RgbImage img;
  ASSERT_TRUE(host::DecodePng(png, &img));
  double const worst = fwtest::ChartDifference(img);
  EXPECT_LT(worst, 0.05);
  std::printf("chart: worst patch difference %.3f of the chart's mean\n", worst);
}

// The host holds every buffer that comes back for half a second: frames
// that find no output buffer are dropped by the video flow and counted in
// its channel's frames-dropped count (the host sees the numbers skip), a few
// wait for a buffer and come later with their picture but without metadata
// (none was lent when they were captured), and streaming goes on once the
// buffers are lent again.
TEST_F(StreamScenario, AHostThatStopsLendingLosesFramesAndStreamingGoesOn) {
  Boot();
  StreamSession s(*this, StreamOptions{});
  uint32_t imageOnly = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) { imageOnly += f.hasImage && !f.hasMetadata; };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  auto* flow = static_cast<CVideoFlowVuno*>(CObject::GetByName("FlowVFlow"));
  ASSERT_NE(flow, nullptr);
  s.Stream(board::kSecond);
  uint32_t before = s.Counts().at(0).frames;
  uint32_t const droppedBefore = flow->ChannelInfoGet(0)->framesDropped;
  s.HoldBuffers(true);
  s.Stream(500 * board::kMillisecond);
  uint32_t held = s.Counts().at(0).frames;
  s.HoldBuffers(false);
  s.Stream(board::kSecond);
  uint32_t after = s.Counts().at(0).frames;
  uint32_t const dropped = flow->ChannelInfoGet(0)->framesDropped - droppedBefore;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  uint32_t const gaps = s.Counts().at(0).gaps;
  std::printf("frames: %u before holding, %u while held, %u after; %u skipped (%u dropped by the flow, %u without "
              "metadata)\n",
              before, held - before, after - held, gaps, dropped, imageOnly);
  EXPECT_EQ(droppedBefore, 0u);
  EXPECT_LE(held - before, 6u);  // at most the buffers already lent
  EXPECT_GE(after - held, 20u);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(gaps, dropped + imageOnly);
  EXPECT_EQ(s.Counts().at(0).outOfOrder, 0u);
  EXPECT_EQ(s.Outstanding(), 0u);
}

// Preview buffers 64 bytes short of the output: each is refused at the lend
// with a logged error and comes straight back unused; no picture is written,
// and every buffer is back after tear-down.
TEST_F(StreamScenario, PreviewBuffersTooSmallForTheOutputAreNotFilled) {
  Boot();
  StreamOptions o;
  o.previewShortBy = 64;
  StreamSession s(*this, o);
  uint32_t images = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) { images += f.hasImage; };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  EXPECT_EQ(s.Counts().at(0).returnedUnused, o.buffersPerPool);
  EXPECT_EQ(s.Outstanding(), o.buffersPerPool);  // the metadata buffers
  EXPECT_TRUE(Has("too small for pool 1: plane 1")) << TerminalText();
  EXPECT_TRUE(s.Start()) << s.StepsText();
  s.Stream(500 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(images, 0u);
  EXPECT_EQ(s.Outstanding(), 0u);
}

// Suspend while streaming and resume. The suspend resets the per-channel
// controller and turns every camera rail off; the resume brings the drivers
// back and leaves the channels set up and in their states, but the sensor
// has no power until its channel starts again. While suspended no frame and
// no answer comes; a command sent then is answered after the resume. The
// host stops and starts the channel after the resume, and streaming goes on: frames before and
// after, numbers rising within each stream (the new start counts from 0),
// every buffer back at the end.
TEST_F(StreamScenario, SuspendWhileStreamingAndResumeStreamsOn) {
  Boot();
  StreamSession s(*this, StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(500 * board::kMillisecond);
  uint32_t before = s.Counts().at(0).frames;
  ASSERT_TRUE(s.Suspend()) << s.StepsText();
  EXPECT_EQ(StreamSession::Progress(), 0x5a040500u);
  // While suspended nothing comes: no frame, no answer to a command.
  std::vector<uint8_t> cmd(28, 0);
  cmd[4] = CISP_CMD_CONFIG_GET;
  size_t const answers = host->ioAnswers.size();
  uint32_t const at = host->SendCommand(cmd.data(), 28, 28);
  ASSERT_NE(at, 0u);
  uint32_t const parked = s.Counts().at(0).frames;
  s.Stream(50 * board::kMillisecond);
  EXPECT_EQ(s.Counts().at(0).frames, parked);
  EXPECT_EQ(host->ioAnswers.size(), answers) << "answered while suspended";
  ASSERT_TRUE(s.Resume()) << s.StepsText();
  EXPECT_EQ(StreamSession::Progress(), 0x5a060800u);
  ASSERT_TRUE(RunUntil([&] { return host->ioAnswers.size() > answers; }, 100 * board::kMillisecond));
  EXPECT_EQ(host->ioAnswers[answers].address, at);
  host->Memory().Free(at);
  size_t const restartAt = s.FrameNumbers(0).size();
  ASSERT_TRUE(s.Stop() && s.Start()) << s.StepsText();
  EXPECT_TRUE(Has("------- Resumed -------"));
  s.Stream(board::kSecond);
  uint32_t after = s.Counts().at(0).frames;
  std::printf("frames: %u before the suspend, %u after the resume\n", before, after - before);
  EXPECT_GT(before, 5u);
  EXPECT_GE(after - before, 20u);
  std::vector<uint32_t> const numbers = s.FrameNumbers(0);
  for (size_t i = 1; i < numbers.size(); ++i) {
    // Frames still in flight at the suspend may arrive after it.
    if (i < restartAt || numbers[i] > numbers[i - 1]) {
      EXPECT_GT(numbers[i], numbers[i - 1]) << "at " << i;
      continue;
    }
    EXPECT_EQ(numbers[i], 0u) << "the restarted stream starts at " << numbers[i];
  }
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.Outstanding(), 0u);
}

// Tear-down while two cameras stream (binned configuration: full-size raw
// buffers for two channels do not fit the host memory), without a stop
// first: the set-up stop stops each streaming channel before it tears it
// down, and every lent buffer comes back; the channels are idle after it.
TEST_F(StreamScenario, TearDownWhileStreamingBringsEveryBufferBack) {
  Boot();
  StreamOptions o;
  o.cameras = 0x3;
  o.configuration = 2;
  StreamSession s(*this, o);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(600 * board::kMillisecond);
  for (uint32_t c : {0u, 1u}) EXPECT_GT(s.Counts().at(c).frames, 3u) << "camera " << c;
  EXPECT_TRUE(s.TearDown()) << s.StepsText();
  EXPECT_EQ(s.Outstanding(), 0u);
  EXPECT_EQ(s.UnknownDescriptors(), 0u);
  for (int c : {0, 1}) {
    s.Send(CISP_CMD_CH_STOP, c, 12);
    EXPECT_EQ(s.Steps().back().status, 0) << "stop of the idle channel: " << s.Steps().back().Text();
    s.Send(CISP_CMD_CH_START, c, 12);
    EXPECT_EQ(s.Steps().back().status, 2) << "start of the torn-down channel: " << s.Steps().back().Text();
  }
  EXPECT_TRUE(s.PowerOff());
}

}  // namespace
