// A camera on the display link streamed as a host driver streams any camera:
// the host model's display-link board (0xC3A5) carries an IMX405 model on
// channel 0, its pixels on front end 0 of the display-link receiver, and an
// IMX229 on channel 1's MIPI receiver. Power, set-up, lent buffers, start,
// frames with their metadata and check values at the host, stop, tear-down
// and every buffer back; the link trained from both ends, its lane errors
// counted, powered down at each stop and trained again at each start; a link
// that never trains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/VIS/CVisCtrlDrv.h"
#include "drivers/VIS/GVSCore.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "i2c.h"
#include "imx405.h"
#include "imx414.h"
#include "imx505.h"
#include "receivers.h"
#include "world.h"

namespace {

constexpr uint32_t kBoard = 0xC3A5;
constexpr uint32_t kBinned = 6;  // 2112 x 1188, 2 x 2 binned

// A display-link sensor on channel 0's sensor bus in place of the board's
// module, its link on the display link's first front end, looking at the
// chart; the module goes back on the bus at the end.
class DisplayLinkBoard : public fwtest::BoardTest {
 protected:
  template <class Sensor>
  void Plug(Sensor& s) {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    s.render.scene = chart;
    s.Connect(&isp::DisplayLink().FrontEnd(0));
    s.dpcd = [](uint32_t address) { return isp::DisplayLink().Dpcd(0, address); };
    bus = chips::CameraBoard::SensorBus(kBoard, 0);
    chips::Bus(bus).Detach(&cameras.Module(0));
    chips::Bus(bus).Attach(&s);
    plugged = &s;
  }
  void BootBoard() {
    host::Config c;
    c.platformId = kBoard;
    BootToReady(c);
  }
  void TearDown() override {
    BoardTest::TearDown();
    if (plugged != nullptr) {
      plugged->Halt();
      chips::Bus(bus).Detach(plugged);
      chips::Bus(bus).Attach(&cameras.Module(0));
    }
  }
  chips::CameraBoard cameras{kBoard};
  chips::StreamingSensor* plugged = nullptr;
  int bus = -1;
};

class DisplayLinkStream : public DisplayLinkBoard {
 protected:
  // The IMX405 on channel 0's sensor bus in place of the board's module;
  // with `mipiCamera` an IMX229 on channel 1 too. Both look at the chart.
  void Boot(bool mipiCamera = false) {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    if (mipiCamera) sensors.emplace(cameras, kBoard, 0x2, chart);
    sensor = std::make_unique<chips::Imx405>();
    Plug(*sensor);
    BootBoard();
  }
  // The IMX405 in its binned mode at its pedestal (16 at 10 bits); the
  // IMX229 in its own binned mode (configuration 2) at 64.
  static fwtest::StreamOptions Options(uint32_t cameras) {
    fwtest::StreamOptions o;
    o.cameras = cameras;
    o.configuration = 2;
    o.perCamera[0] = {kBinned, 16};
    return o;
  }
  std::optional<fwtest::SensorModels> sensors;
  std::unique_ptr<chips::Imx405> sensor;
};

// The display link's error count of a channel, as the host asks it
// (CISP_CMD_CH_CAMERA_ERR_COUNT_GET, source 4); ~0u without an answer.
uint32_t LinkErrors(fwtest::StreamSession& s, int channel) {
  std::vector<uint8_t> a = s.Send(CISP_CMD_CH_CAMERA_ERR_COUNT_GET, channel, 20, [](uint8_t* p) {
    p[12] = 4;
    p[13] = 0;
  });
  if (a.size() < 20) return ~0u;
  return uint32_t(a[16]) | uint32_t(a[17]) << 8 | uint32_t(a[18]) << 16 | uint32_t(a[19]) << 24;
}

uint32_t LinkPower() { return isp::DisplayLink().At(isp::DisplayLinkReceiver::kPowerControl); }

// Sessions one after the other, one per mode: each trained and streamed,
// every frame lasting its programmed frame length in lines of its line
// time (within 0.1 %), the frames coming at the 30 fps the host asks (within
// 0.2 %: the modes with both output offsets too, whose readout window sits
// off the array's origin), every frame with its exposure and gain and the
// stream's frame rate in its record (the mode's rate as its table gives it,
// in 1/256 fps: within 0.2 % of the frames' own), none lost, every buffer
// back.
void StreamEachMode(fwtest::BoardTest& t, chips::StreamingSensor& sensor, char const* part,
                    std::vector<uint32_t> const& modes) {
  sensor.keepFrames = true;
  for (uint32_t mode : modes) {
    fwtest::StreamOptions o;
    o.cameras = 0x1;
    o.perCamera[0] = {mode, 16};
    fwtest::StreamSession s(t, o);
    uint32_t exposed = 0, rate = 0;
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (f.exposureUs != 0 && f.gain >= 256) ++exposed;
      host::HostMetadata m(f.metadata, f.metadataSize);
      if (!m.Read(0, 0x30, &rate)) rate = 0;
    };
    sensor.frames.clear();
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << part << " " << mode
                                                                                     << s.StepsText();
    s.Stream(150 * board::kMillisecond);
    ASSERT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << part << " " << mode << s.StepsText();
    auto const& n = s.Counts().at(0);
    auto const& f = sensor.frames;
    double worst = 0, period = 0;
    for (size_t i = 1; i + 1 < f.size(); ++i) {
      period = double(f[i + 1].start - f[i].start) / 1e9;
      double const programmed = f[i].frameLength * f[i].lineTimeSeconds;
      worst = std::max(worst, std::abs(period / programmed - 1));
    }
    std::printf("%s mode %u on the display link (%u x %u): %u frames, %.4f fps (%.4f in the record), worst period "
                "error %.5f %%\n",
                part, mode, s.Width(0), s.Height(0), n.frames, period != 0 ? 1 / period : 0.0, rate / 256.0,
                worst * 100);
    ASSERT_GE(f.size(), 3u) << part << " " << mode;
    EXPECT_LT(worst, 0.001) << part << " " << mode;
    EXPECT_NEAR(30 * period, 1.0, 0.002) << part << " " << mode << ": " << 1 / period << " fps";
    EXPECT_NEAR(rate / 256.0 * period, 1.0, 0.002) << part << " " << mode;
    EXPECT_GE(n.frames, 2u) << part << " " << mode;
    EXPECT_EQ(exposed, n.frames) << part << " " << mode;
    EXPECT_EQ(n.gaps + n.outOfOrder + n.repeated, 0u) << part << " " << mode;
    EXPECT_EQ(s.Outstanding(), 0u) << part << " " << mode;
  }
}

TEST_F(DisplayLinkStream, ACameraOnTheDisplayLinkStreamsEveryFrameOnceWithItsMetadata) {
  Boot();
  fwtest::StreamSession s(*this, Options(0x1));
  uint32_t withImage = 0, exposed = 0, first = 0, last = 0;
  uint16_t firstGain = 0, lastGain = 0;
  double lumaSum = 0, chart = 1e9;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (f.hasImage && f.luma != nullptr) {
      ++withImage;
      uint64_t sum = 0;
      for (uint32_t i = 0; i < f.lumaSize; ++i) sum += f.luma[i];
      lumaSum += f.lumaSize != 0 ? double(sum) / f.lumaSize : 0;
    }
    if (f.exposureUs != 0 && f.gain >= 256) ++exposed;
    if (first == 0) first = f.exposureUs, firstGain = f.gain;
    last = f.exposureUs, lastGain = f.gain;
    if (f.hasImage) chart = fwtest::ChartDifference(f.ToRgb());
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  uint32_t const linkOn = LinkPower();
  uint32_t const auxReads = sensor->AuxReads();
  s.Stream(board::kSecond);
  uint32_t const errorsBefore = LinkErrors(s, 0);
  // Errors on the link's two lanes: the capture reads their sum at each
  // frame start, which the host's error count gives.
  isp::DisplayLink().laneErrors[0] = 3;
  isp::DisplayLink().laneErrors[1] = 4;
  s.Stream(board::kSecond);
  uint32_t const errorsAfter = LinkErrors(s, 0);
  ASSERT_TRUE(s.Stop()) << s.StepsText();
  uint32_t const linkOff = LinkPower();
  bool const streamingAfterStop = sensor->Streaming();
  ASSERT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();

  auto const& n = s.Counts().at(0);
  isp::SensorInterface const& sif = isp::Sif(0);
  bool overLink = !sif.captured.empty();
  for (auto const& c : sif.captured) overLink = overLink && c.receiver == -1;
  std::printf("display-link camera 0 (%u x %u): %u frames in 2 s, %u skipped, %u out of order, %u repeated, "
              "%u failing checks, %u without a table; %u with exposure and gain, %u pictures of mean luma %.1f; "
              "%llu buffers lent, %zu not back\n",
              s.Width(0), s.Height(0), n.frames, n.gaps, n.outOfOrder, n.repeated, n.badChecks, n.noChecks, exposed,
              withImage, withImage != 0 ? lumaSum / withImage : 0.0, (unsigned long long)s.Lent(), s.Outstanding());
  std::printf("link: %u AUX reads to train, receiver powered up %llu time(s), power control %#x streaming, %#x after "
              "the stop; the sensor read out %u frames, %u of them while its link was down; interface 0 wrote %llu, "
              "all over the display link: %s\n",
              auxReads, (unsigned long long)isp::DisplayLink().PowerUps(), linkOn, linkOff, sensor->FramesStarted(),
              sensor->FramesUnsent(), (unsigned long long)sif.CapturedFrames(), overLink ? "yes" : "no");
  std::printf("link errors at the host: %u, then %u after 3 + 4 on its lanes\n", errorsBefore, errorsAfter);
  std::printf("exposure %u us x%.3f at the first frame, %u us x%.3f at the last; the last picture is %.3f from the "
              "chart\n",
              first, firstGain / 256.0, last, lastGain / 256.0, chart);

  EXPECT_TRUE(Has("LPDP full link training passed!")) << "the sensor saw the receiver's lanes trained";
  EXPECT_EQ(errorsBefore, 0u);
  EXPECT_EQ(errorsAfter, 7u) << "the lanes' errors counted";
  EXPECT_FALSE(Has("LPDP full link training had failed"));
  EXPECT_EQ(isp::DisplayLink().PowerUps(), 1u);
  EXPECT_TRUE(linkOn & 0x100u) << "link power on while streaming";
  EXPECT_EQ(linkOff & 0x101u, 0u) << "the only link's stop powers the receiver down";
  EXPECT_FALSE(streamingAfterStop);
  EXPECT_TRUE(overLink) << "frames reached interface 0 over the display link";
  EXPECT_GE(n.frames, 50u);
  EXPECT_EQ(n.gaps + n.outOfOrder + n.repeated, 0u);
  EXPECT_EQ(n.badChecks + n.noChecks, 0u);
  EXPECT_EQ(exposed, n.frames) << "every record carries the exposure and gain";
  EXPECT_GE(withImage, n.frames);
  EXPECT_GT(lumaSum / (withImage != 0 ? withImage : 1), 20.0) << "the chart is lit, not black";
  // The exposure loop closes on the link's frames: from the start exposure
  // (which saturates the chart) down to one that shows it.
  EXPECT_LT(last, first / 4);
  EXPECT_LT(chart, 0.65) << "the chart's patches in the last picture";
  EXPECT_EQ(s.Outstanding(), 0u);
  EXPECT_EQ(s.UnknownDescriptors(), 0u);
}

// The display-link camera beside a MIPI camera: each gets its own frames,
// the MIPI receiver is left to the MIPI camera.
// A manual exposure in a two-exposure mode (IMX405 mode 4: the short
// exposure a quarter of the long one, stacked below it in the frame) and in
// a single-exposure mode: the host record's second-exposure section carries
// the second exposure, its gain, its start after the frame's and its ratio
// to the first in the two-exposure mode only.
TEST_F(DisplayLinkStream, ASecondExposureReachesTheHostRecordsOfATwoExposureMode) {
  Boot();
  struct Case {
    uint32_t mode;
    bool twoExposures;
  };
  for (Case const c : {Case{4, true}, Case{0, false}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    fwtest::StreamOptions o;
    o.cameras = 0x1;
    o.perCamera[0] = {c.mode, 16};
    o.metadataSections = {54};  // off until the host switches it on
    fwtest::StreamSession s(*this, o);
    struct Seen {
      uint32_t exposure = 0, second = 0;
      uint16_t flag = 0xFFFF, gain = 0, ratio = 0, merge = 0;
      uint64_t frameTime = 0, secondStart = 0;
    } last;
    uint32_t records = 0;
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      host::HostMetadata m(f.metadata, f.metadataSize);
      Seen n;
      uint32_t lo = 0, hi = 0;
      if (!m.Read(54, 0, &n.flag) || !m.Read(54, 12, &n.second) || !m.Read(54, 16, &n.gain) ||
          !m.Read(54, 22, &n.merge) || !m.Read(54, 24, &n.ratio) || !m.Read(54, 4, &lo) || !m.Read(54, 8, &hi))
        return;
      ++records;
      n.exposure = f.exposureUs;
      n.frameTime = f.timestamp;
      n.secondStart = uint64_t(hi) << 32 | lo;
      last = n;
    };
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
    s.Stream(200 * board::kMillisecond);
    // AE stopped (the manual exposure then goes to capture as it stands),
    // 8 ms at 2x analogue gain (us, analogue | ISP gain << 16, digital gain,
    // tag, rate 0: the mode's own).
    s.Send(CISP_CMD_CH_AE_STOP, 0, 12);
    uint32_t const manual[5] = {8000, 0x200 | 0x100u << 16, 0x100, 7, 0};
    s.Send(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 0, 32, [&](uint8_t* p) { std::memcpy(p + 12, manual, sizeof manual); });
    s.Stream(300 * board::kMillisecond);
    ASSERT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
    std::printf("mode %u: %u records with the second-exposure section; the last: flag %u, exposure %u us, second "
                "%u us x%.3f starting %.3f ms after the frame, ratio %u/1024, merge ratio %#x\n",
                c.mode, records, last.flag, last.exposure, last.second, last.gain / 256.0,
                (double(last.secondStart) - double(last.frameTime)) / 6000.0, last.ratio, last.merge);
    ASSERT_GE(records, 5u) << "the section in every record";
    EXPECT_EQ(last.merge, 0x1000u);
    if (!c.twoExposures) {
      EXPECT_EQ(last.flag, 0u);
      continue;
    }
    EXPECT_EQ(last.flag, 1u);
    EXPECT_NEAR(last.exposure, 8000.0, 80.0);
    // A quarter of the 8 ms on the sensor's shutter steps (4 lines of 4.6 us).
    EXPECT_NEAR(last.second, 2000.0, 25.0);
    EXPECT_EQ(last.gain, 0x200u);
    EXPECT_NEAR(last.ratio, 256.0, 4.0) << "a quarter of the first exposure at the same gain";
    // Read out after the 16.086 ms guard the mode's rate (below 59 fps) sets.
    EXPECT_NEAR((double(last.secondStart) - double(last.frameTime)) / 6000.0, 16.086, 0.05);
  }
}

TEST_F(DisplayLinkStream, BesideAMipiCameraEachStreamsItsOwnFrames) {
  Boot(true);
  fwtest::StreamSession s(*this, Options(0x3));
  ASSERT_TRUE(s.Run(board::kSecond)) << s.StepsText();
  auto const& a = s.Counts().at(0);
  auto const& b = s.Counts().at(1);
  std::printf("display-link camera 0: %u frames (%u skipped, %u failing checks) %u x %u; MIPI camera 1: %u frames "
              "(%u skipped, %u failing checks) %u x %u; %zu buffers not back\n",
              a.frames, a.gaps, a.badChecks, s.Width(0), s.Height(0), b.frames, b.gaps, b.badChecks, s.Width(1),
              s.Height(1), s.Outstanding());
  EXPECT_GE(a.frames, 25u);
  EXPECT_GE(b.frames, 25u);
  EXPECT_EQ(a.gaps + a.outOfOrder + a.repeated + a.badChecks, 0u);
  EXPECT_EQ(b.gaps + b.outOfOrder + b.repeated + b.badChecks, 0u);
  for (auto const& c : isp::Sif(0).captured) EXPECT_EQ(c.receiver, -1);
  for (auto const& c : isp::Sif(1).captured) EXPECT_EQ(c.receiver, 1);
  EXPECT_EQ(s.Outstanding(), 0u);
}

// The channel stopped and started again twice: each stop powers the only
// link down (the receiver counts its links back to none), each start powers
// the receiver and trains the link again, and the frames go on in order.
TEST_F(DisplayLinkStream, StoppedAndStartedAgainTheLinkTrainsAgainAndFramesGoOn) {
  Boot();
  fwtest::StreamSession s(*this, Options(0x1));
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(300 * board::kMillisecond);
  uint32_t off[2] = {}, on[2] = {}, started = 0;
  for (int i = 0; i < 2; ++i) {
    s.Send(CISP_CMD_CH_STOP, 0, 12);
    s.Stream(100 * board::kMillisecond);
    off[i] = LinkPower();
    s.Send(CISP_CMD_CH_START, 0, 12);
    started += s.Steps().back().answered && s.Steps().back().status == 0;
    s.Stream(300 * board::kMillisecond);
    on[i] = LinkPower();
  }
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  auto const& n = s.Counts().at(0);
  std::printf("stop and start twice: power control %#x / %#x stopped, %#x / %#x started; receiver powered up %llu "
              "times; %u frames, %u failing checks; %zu buffers not back\n",
              off[0], off[1], on[0], on[1], (unsigned long long)isp::DisplayLink().PowerUps(), n.frames, n.badChecks,
              s.Outstanding());
  // Each start numbers its frames from 0: three runs, each in order.
  std::vector<uint32_t> const numbers = s.FrameNumbers(0);
  uint32_t runs = numbers.empty() ? 0 : 1, broken = 0;
  for (size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] == 0)
      ++runs;
    else if (numbers[i] != numbers[i - 1] + 1)
      ++broken;
  }
  std::printf("frame numbers: %u runs from 0, %u breaks inside a run\n", runs, broken);
  EXPECT_EQ(started, 2u) << s.StepsText();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(off[i] & 0x101u, 0u) << "stop " << i;
    EXPECT_TRUE(on[i] & 0x100u) << "start " << i;
  }
  EXPECT_EQ(isp::DisplayLink().PowerUps(), 3u);
  EXPECT_GE(n.frames, 25u);
  EXPECT_EQ(runs, 3u);
  EXPECT_EQ(broken, 0u);
  EXPECT_EQ(n.badChecks, 0u);
  EXPECT_EQ(s.Outstanding(), 0u);
}

// A receiver whose link power never comes up (its trigger late): its lanes
// never report trained, the sensor's training gives up after its 12 reads
// and says so, no frame passes (capture times the stream out), and the
// session still stops, tears down and gets every buffer back.
TEST_F(DisplayLinkStream, ALinkThatNeverTrainsIsLoggedAndTheSessionStillComesDown) {
  Boot();
  isp::DisplayLink().powerTriggerLate = true;
  fwtest::StreamSession s(*this, Options(0x1));
  uint32_t checked = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) { checked += f.checks.checked != 0; };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  uint32_t const reads = sensor->AuxReads();
  s.Stream(500 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  uint32_t const records = s.Counts().count(0) ? s.Counts().at(0).frames : 0;
  std::printf("untrained link: %u AUX reads, %u records at the host, %u of them with check values, %zu buffers "
              "not back\n",
              reads, records, checked, s.Outstanding());
  EXPECT_TRUE(Has("powerCtrl not triggered on time"));
  EXPECT_TRUE(Has("LPDP full link training had failed: 0x00"));
  EXPECT_EQ(reads, 12u);
  // The stream's abort drops the buffer it held: there is no frame in it.
  EXPECT_EQ(records, 0u);
  EXPECT_EQ(checked, 0u) << "no frame passed the untrained link";
  EXPECT_EQ(s.Outstanding(), 0u);
}

}  // namespace

namespace {

// The IMX414 (second engineering sample, not provisioned: it runs once its
// clock list is committed) on channel 0 in place of the IMX405: probed
// among the display-link sensors, trained and streamed in its binned mode 2.
class DisplayLinkImx414 : public DisplayLinkBoard {
 protected:
  void Boot(bool successor = false) {
    if (successor)
      sensor = std::make_unique<chips::Imx514>();
    else
      sensor = std::make_unique<chips::Imx414>(chips::Imx414::Settings{});
    sensor->keepFrames = true;
    Plug(*sensor);
    BootBoard();
  }
  std::unique_ptr<chips::Imx414> sensor;
};

TEST_F(DisplayLinkImx414, AnImx414StreamsAtItsModesRateWithItsMetadata) {
  Boot();
  fwtest::StreamOptions o;
  o.cameras = 0x1;
  o.perCamera[0] = {2, 64};
  fwtest::StreamSession s(*this, o);
  std::vector<board::Time> starts;
  uint32_t exposed = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (f.exposureUs != 0 && f.gain >= 256) ++exposed;
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(board::kSecond);
  ASSERT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  auto const& n = s.Counts().at(0);
  // Every frame lasts its programmed frame length (lines of 3856 clocks at
  // 820.8 MHz).
  auto const& f = sensor->frames;
  double worst = 0, period = 0;
  for (size_t i = 2; i + 1 < f.size(); ++i) {
    period = double(f[i + 1].start - f[i].start) / 1e9;
    double const programmed = f[i].frameLength * 3856 / 820.8e6;
    worst = std::max(worst, std::abs(period / programmed - 1));
  }
  std::printf("IMX414 on the display link (%u x %u): %u frames in 1 s, %.3f fps, worst period error %.5f %%, %u with "
              "exposure and gain, %u skipped\n",
              s.Width(0), s.Height(0), n.frames, period != 0 ? 1 / period : 0.0, worst * 100, exposed, n.gaps);
  EXPECT_TRUE(Has("LPDP full link training done."));
  EXPECT_TRUE(Has("IMX414ES2: fuse 08"));
  ASSERT_GE(f.size(), 10u);
  EXPECT_LT(worst, 0.001);
  EXPECT_GE(n.frames, 25u);
  EXPECT_EQ(exposed, n.frames);
  EXPECT_EQ(n.gaps + n.outOfOrder + n.repeated, 0u);
  EXPECT_EQ(s.Outstanding(), 0u);
}

// The IMX514 in place of the IMX414: probed after the others, its modes
// parsed from its lists, trained and streamed in each mode, the two-exposure
// modes (both exposures stacked in one frame) among them.
TEST_F(DisplayLinkImx414, AnImx514StreamsEachModeAtItsRate) {
  Boot(true);
  StreamEachMode(*this, *sensor, "IMX514", {0, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_TRUE(Has("IMX514: fref 0900 TN fuse 08 non-Provisioned"));
  EXPECT_TRUE(Has("LPDP full link training done. 77"));
}

// The IMX505 (at 0x20) in place of the IMX405: probed, trained and streamed
// in each mode, the two-exposure modes among them.
class DisplayLinkImx505 : public DisplayLinkBoard {
 protected:
  void Boot() {
    sensor = std::make_unique<chips::Imx505>();
    sensor->keepFrames = true;
    Plug(*sensor);
    BootBoard();
  }
  std::unique_ptr<chips::Imx505> sensor;
};

TEST_F(DisplayLinkImx505, AnImx505StreamsEachModeAtItsRate) {
  Boot();
  StreamEachMode(*this, *sensor, "IMX505", {0, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_TRUE(Has("LPDP full link training passed!"));
  EXPECT_FALSE(Has("LPDP full link training had failed"));
}

// Video stabilisation at 240 frames a second, on the one camera whose
// sensor offers the rate (the IMX405's binned mode 6; the front colour
// camera's sensor tops out at 120): the host switches stabilisation on
// before the stream starts, and the stabilisation driver's debug section
// gives the options it set its library up with: one slice of 128-row bands.
TEST_F(DisplayLinkStream, VideoStabilisationAt240FramesASecondTakesOneSliceOf128RowBands) {
  Boot();
  fwtest::StreamOptions o = Options(0x1);
  o.frameRate = 240u << 8;
  o.metadataSections = {uint16_t(CVisCtrlDrv::kSectionDebug), uint16_t(CVisCtrlDrv::kSectionBands)};
  fwtest::StreamSession s(*this, o);
  std::optional<_sGVSOptionIn> options;
  uint32_t bands = 0, withSections = 0;
  std::vector<double> at;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    at.push_back(double(board::Now()) * 1e-9);
    if (!f.hasMetadata || f.metadata == nullptr) return;
    host::HostMetadata md(f.metadata, f.metadataSize);
    uint8_t const* debug = md.Section(CVisCtrlDrv::kSectionDebug, CVisCtrlDrv::kDebugBytes);
    uint8_t const* band = md.Section(CVisCtrlDrv::kSectionBands, CVisCtrlDrv::kBandSectionBytes);
    if (debug == nullptr || band == nullptr) return;
    ++withSections;
    _sGVSOptionIn v;
    std::memcpy(&v, debug + 8, sizeof v);  // the options follow the version and flag words
    options = v;
    std::memcpy(&bands, band + 4, 4);
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  std::vector<uint8_t> a = s.Send(CISP_CMD_CH_VIS_CONTROL, 0, 20, [](uint8_t* p) {
    uint32_t const on = 1, warp = 0;
    std::memcpy(p + 12, &on, 4);
    std::memcpy(p + 16, &warp, 4);
  });
  ASSERT_GE(a.size(), 8u);
  uint16_t status = 0xFFFF;
  std::memcpy(&status, a.data() + 6, 2);
  ASSERT_EQ(status, 0u);
  ASSERT_TRUE(s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(300 * board::kMillisecond);
  ASSERT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  ASSERT_GE(at.size(), 20u);
  double const fps = (at.size() - 1) / (at.back() - at.front());
  ASSERT_TRUE(options.has_value()) << "no frame carried the stabilisation sections";
  std::printf("IMX405 mode %u (%u x %u) at %.1f fps with video stabilisation: %u of %zu frames with its sections; "
              "%u slices, %u rows a band, %u bands (input %u x %u, warp output %u x %u)\n",
              kBinned, s.Width(0), s.Height(0), fps, withSections, at.size(), options->slices, options->rowsPerBand,
              bands, options->inputWidth, options->inputHeight, options->outputWidth, options->outputHeight);
  EXPECT_NEAR(fps, 240.0, 5.0);
  EXPECT_EQ(options->slices, 1u);
  EXPECT_EQ(options->rowsPerBand, 48u * 128 < options->outputHeight ? 256u : 128u);
  EXPECT_GT(bands, 0u);
  EXPECT_EQ(s.Outstanding(), 0u);
}

// The IMX405 and the IMX414 in each of their modes, single- and two-exposure.
TEST_F(DisplayLinkStream, AnImx405StreamsEachModeAtItsRate) {
  Boot();
  StreamEachMode(*this, *sensor, "IMX405", {0, 1, 2, 3, 4, 5, 6, 7, 8});
}

TEST_F(DisplayLinkImx414, AnImx414StreamsEachModeAtItsRate) {
  Boot();
  StreamEachMode(*this, *sensor, "IMX414", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
}

}  // namespace
