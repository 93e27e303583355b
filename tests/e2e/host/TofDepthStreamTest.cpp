// The time-of-flight sensor streamed to the host: on the display-link board
// (0xC3A5) the sensor model sits on channel 0's sensor bus, its frames on
// front end 0 of the display-link receiver; channel 0's probe list is the
// test driver's (no firmware driver has the time-of-flight view). The host
// powers the channel, lends raw buffers, sends its frames and sequence,
// starts: the firmware's capture loads the banks, trains the link, runs the
// internal frame sync, and every frame's samples (phases and amplitudes of
// the 144 spots) come to the host in a raw buffer, where they give the
// scene's distances back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../controller/TofFrameConfig.h"
#include "bases/sCIspTofRecords.h"
#include "camera_board.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/IC/CImageCaptureVano.h"
#include "fwtest/board_test.h"
#include "fwtest/stream.h"
#include "fwtest/tof_sensor.h"
#include "i2c.h"
#include "morvat.h"
#include "receivers.h"
#include "tulvane.h"
#include "tof_sensor.h"
#include "world.h"

namespace {

using chips::TofSensor;

constexpr uint32_t kBoard = 0xC3A5;
constexpr double kTurnMm = 299792458.0 * 1000.0 / 25e6 / 2;  // a phase turn at 25 MHz
sImageSensorProbeEntry const kTofProbes[] = {{&fwtest::TofSensorDriver::Probe, nullptr}, {nullptr, nullptr}};

void Put32(uint8_t* b, uint32_t at, uint32_t v) { std::memcpy(b + at, &v, 4); }

// The controller's image flow, made once the configurator's channel tables
// exist: channel 0's probe list becomes the time-of-flight driver's before
// the flow's capture looks for its sensor.
CImageFlowVuno* TofFlowCreate(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                              unsigned long channels) {
  if (sConnectivity* k = CSystemConfigurator::ConnectivitiesGet(0)) k->probeList = kTofProbes;
  return new CImageFlowVuno(name, parent, priority, pools, channels);
}

// A frame whose spot i looks at column x0 + i (wrapping in the spots' 140
// columns) of row 90.
std::vector<uint8_t> FrameConfig(uint32_t te, uint32_t tp, uint8_t x0) { return TofFrameConfig(te, tp, x0, 90, 1); }

class TofDepthStream : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    // A face at 400 mm over the left half, the room behind at 1,500 mm.
    world::Scene s;
    s.infraredFaceCount = 1;
    s.infraredFaces[0] = {0.0, 0.0, 0.5, 1.0, 400, 0.45, false, false};
    s.flood.backgroundMm = 1500;
    chip.render.scene = s;
    chip.Connect(&isp::DisplayLink().FrontEnd(0));
    bus = chips::CameraBoard::SensorBus(kBoard, 0);
    chips::Bus(bus).Detach(&cameras.Module(0));
    chips::Bus(bus).Attach(&chip);
    saved = CDSControllerVuno::imageFlowCreate;
    CDSControllerVuno::imageFlowCreate = TofFlowCreate;
    host::Config c;
    c.platformId = kBoard;
    BootToReady(c);
  }
  void TearDown() override {
    BoardTest::TearDown();
    CDSControllerVuno::imageFlowCreate = saved;
    chip.Halt();
    chips::Bus(bus).Detach(&chip);
    chips::Bus(bus).Attach(&cameras.Module(0));
  }
  static fwtest::StreamOptions Options() {
    fwtest::StreamOptions o;
    o.cameras = 0x1;
    o.configuration = 0;
    o.sensorBlackLevel = 0;
    o.tuning = nullptr;
    o.frameRate = 0;
    o.rawBuffers = 4;
    o.width = 144;  // the preview at the frames' own size
    o.height = 2;
    return o;
  }
  // The host's frame (0x3301) and sequence set (0x3303) on channel 0.
  static bool SendFrame(fwtest::StreamSession& s, uint32_t id, uint8_t bank, std::vector<uint8_t> const& config) {
    s.Send(CISP_CMD_CH_TOF_FRAME_SET, 0, 2072, [&](uint8_t* b) {
      b[12] = bank;
      std::memcpy(b + 18, config.data(), config.size());
      Put32(b, 2068, id);
    });
    return s.Steps().back().ok;
  }
  static bool SendSequence(fwtest::StreamSession& s, uint16_t first, uint16_t last, uint8_t tbc) {
    s.Send(CISP_CMD_CH_TOF_FRAME_SEQUENCE_SET, 0, 110, [&](uint8_t* b) {
      sCIspTofFrameSequences set = {};
      set.count = 1;
      set.tbc = tbc;
      set.seq[0] = {first, last, 1};
      std::memcpy(b + 12, &set, sizeof set);
    });
    return s.Steps().back().ok;
  }
  // Four banks of equal frames (2 ms of pulses, 0.4 ms of integration) in
  // one sequence of ids from `first`: the host sends the frames again for
  // each load (a load takes them into its sequence), while streaming under
  // new ids.
  static bool LoadBanks(fwtest::StreamSession& s, uint16_t first = 100) {
    for (uint8_t b = 0; b < 4; ++b)
      if (!SendFrame(s, first + b, b, FrameConfig(50000, 10000, 0))) return false;
    return SendSequence(s, first, uint16_t(first + 3), 4);
  }
  // The host's count of link errors (CISP_CMD_CH_CAMERA_ERR_COUNT_GET kind 4).
  static uint32_t LinkErrors(fwtest::StreamSession& s) {
    std::vector<uint8_t> a = s.Send(CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 0, 20, [](uint8_t* p) { p[12] = 4; });
    if (a.size() < 20) return ~0u;
    uint32_t v;
    std::memcpy(&v, a.data() + 16, 4);
    return v;
  }
  static bool Property(fwtest::StreamSession& s, uint32_t id, uint32_t value) {
    s.Send(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, [&](uint8_t* b) {
      Put32(b, 12, id);
      Put32(b, 16, value);
    });
    return s.Steps().back().ok;
  }

  chips::CameraBoard cameras{kBoard};
  TofSensor chip;
  int bus = -1;
  CDSControllerVuno::tImageFlowCreate saved = nullptr;
};

// Four banks of equal frames (2 ms of pulses, 0.4 ms of integration) whose
// spots look at the scene from four places, in one sequence at the internal
// frame sync's 30 cycles a second: the host gets the frames at four a cycle,
// each raw buffer's first row the phases that give every spot's distance
// (within a phase step, 1.46 mm) and its third the amplitudes, falling with
// the distance squared.
TEST_F(TofDepthStream, HostFramesCarryTheSpotsDistances) {
  fwtest::StreamSession s(*this, Options());
  struct Seen {
    uint32_t frames = 0, decoded = 0, spots = 0;
    double worstMm = 0, sumMm = 0;
    double nearAmp = 0, farAmp = 0;
    uint32_t nearN = 0, farN = 0;
  } seen;
  uint8_t const x0[4] = {0, 35, 70, 105};
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    ++seen.frames;
    if (!f.hasRaw || f.raw == nullptr || f.rawSize < 3 * 320) return;
    // Rows of 16-bit words, 320 bytes apart (the host's stride).
    auto sample = [&](unsigned row, unsigned i) {
      return uint16_t(f.raw[row * 320 + 2 * i] | f.raw[row * 320 + 2 * i + 1] << 8);
    };
    // Which bank: the one whose layout explains the phases best.
    double best = 1e18;
    std::vector<double> errors;
    for (uint8_t b = 0; b < 4; ++b) {
      std::vector<double> e;
      double worst = 0;
      for (unsigned i = 0; i < sCIspTofFrameConfig::kSpots; ++i) {
        unsigned const x = (x0[b] + i) % 140;
        double const world = TofSensor::SceneDistanceMm(chip.render.scene, (x + 0.5) / 140, 90.5 / 181);
        double const mm = sample(0, i) / 4096.0 * kTurnMm;
        e.push_back(std::abs(mm - world));
        worst = std::max(worst, e.back());
      }
      if (worst < best) best = worst, errors = e;
    }
    ++seen.decoded;
    for (double e : errors) {
      seen.worstMm = std::max(seen.worstMm, e);
      seen.sumMm += e;
      ++seen.spots;
    }
    for (unsigned i = 0; i < sCIspTofFrameConfig::kSpots; ++i) {
      double const mm = sample(0, i) / 4096.0 * kTurnMm;
      if (mm < 800) seen.nearAmp += sample(2, i), ++seen.nearN;
      if (mm > 1200) seen.farAmp += sample(2, i), ++seen.farN;
    }
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText() << TerminalText();
  for (uint8_t b = 0; b < 4; ++b) ASSERT_TRUE(SendFrame(s, 100 + b, b, FrameConfig(50000, 10000, x0[b]))) << int(b);
  ASSERT_TRUE(SendSequence(s, 100, 103, 4)) << s.StepsText();
  ASSERT_TRUE(Property(s, 0x5D3, 1)) << s.StepsText();  // the internal frame sync
  chip.keepFrames = true;
  ASSERT_TRUE(s.Start()) << s.StepsText() << TerminalText();
  s.Stream(board::kSecond);
  ASSERT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();

  std::vector<TofSensor::TofFrame> const& t = chip.tofFrames;
  double cycleMs = 0;
  if (t.size() >= 9) cycleMs = double(t[t.size() - 1].start - t[t.size() - 5].start) * 1e-6;
  auto const& n = s.Counts().at(0);
  std::printf("%zu frames measured, %u reached the host (%u with samples), %u skipped, %llu found interface 0 "
              "unarmed; cycle %.3f ms (%.2f a second)\n",
              t.size(), seen.frames, seen.decoded, n.gaps, (unsigned long long)isp::Sif(0).UnarmedFrames(), cycleMs,
              cycleMs != 0 ? 1000 / cycleMs : 0.0);
  std::printf("distance error over %u spots: mean %.3f mm, worst %.3f mm; amplitude near %.0f, far %.0f (ratio %.2f, "
              "1500^2 / 400^2 = %.2f)\n",
              seen.spots, seen.spots != 0 ? seen.sumMm / seen.spots : 0.0, seen.worstMm,
              seen.nearN != 0 ? seen.nearAmp / seen.nearN : 0.0, seen.farN != 0 ? seen.farAmp / seen.farN : 0.0,
              seen.farAmp != 0 && seen.nearN != 0 ? (seen.nearAmp / seen.nearN) / (seen.farAmp / seen.farN) : 0.0,
              1500.0 * 1500 / (400.0 * 400));
  EXPECT_GE(seen.decoded, 80u) << TerminalText();
  EXPECT_EQ(seen.decoded, seen.frames);
  EXPECT_LE(seen.worstMm, kTurnMm / 4096);
  EXPECT_NEAR(cycleMs, 1000.0 / 30, 0.05);
  ASSERT_NE(seen.nearN, 0u);
  ASSERT_NE(seen.farN, 0u);
  EXPECT_NEAR((seen.nearAmp / seen.nearN) / (seen.farAmp / seen.farN), 1500.0 * 1500 / (400.0 * 400), 0.5);
  EXPECT_EQ(s.Outstanding(), 0u);
}

// The sensor's faults while the host streams. A stalled sequencer sends no
// frame: capture's frame-done time-out (32 frames of the mode's 30 a
// second) logs it, tells the host and restarts the channel, keeping the
// host's sequences, and once the sequencer runs again the frames come back
// to the host (a restart that dropped the sequences left the sensor without
// its frame sync: no frame came back and the stop never ended). A sensor
// that stops answering on its bus while the host loads a sequence fails the
// load: logged, the host's command answers status 1 (failed), and the banks
// loaded before go on playing.
TEST_F(TofDepthStream, SensorFaultsReachTheHostAndTheFramesGoOn) {
  fwtest::StreamSession s(*this, Options());
  uint32_t frames = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) { frames += f.hasRaw ? 1 : 0; };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  for (uint8_t b = 0; b < 4; ++b) ASSERT_TRUE(SendFrame(s, 100 + b, b, FrameConfig(50000, 10000, 0))) << int(b);
  ASSERT_TRUE(SendSequence(s, 100, 103, 4) && Property(s, 0x5D3, 1)) << s.StepsText();
  ASSERT_TRUE(s.Start()) << s.StepsText() << TerminalText();
  s.Stream(300 * board::kMillisecond);
  uint32_t const before = frames;

  chip.stall = true;
  s.Stream(1500 * board::kMillisecond);
  uint32_t const stalled = frames - before;
  std::string const log = TerminalText();
  auto count = [&](char const* what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  size_t const timeouts = count("Frame done timeout!"), recoveries = count("Perform error recovery"),
               told = count("Notification (0) sent back to the host");
  chip.stall = false;
  uint32_t const from = frames;
  s.Stream(1500 * board::kMillisecond);
  uint32_t const back = frames - from;

  // A sequence load while the sensor does not answer on its bus.
  ASSERT_TRUE(SendFrame(s, 200, 0, FrameConfig(75000, 10000, 0)));
  chip.faults.nackAddress = true;
  bool const loaded = SendSequence(s, 200, 200, 1);
  uint16_t const loadStatus = s.Steps().back().status;
  chip.faults.nackAddress = false;
  bool const loadLogged = Has("TofFrameSeqSetFrame failed");
  uint32_t const fromLoad = frames;
  s.Stream(300 * board::kMillisecond);
  uint32_t const playing = frames - fromLoad;
  ASSERT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText() << TerminalText();

  std::printf("stalled sequencer: %u frames before, %u during 1.5 s of stall (%zu time-outs, %zu recoveries, %zu "
              "notifications to the host), %u in the 1.5 s after\n",
              before, stalled, timeouts, recoveries, told, back);
  std::printf("sequence load on a silent bus: status %u (logged: %s), then %u frames in 300 ms\n", loadStatus,
              loadLogged ? "yes" : "no", playing);
  EXPECT_GE(before, 30u);
  EXPECT_LE(stalled, 4u);
  EXPECT_GE(timeouts, 1u) << log;
  EXPECT_EQ(recoveries, timeouts);
  EXPECT_EQ(told, timeouts);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(loadStatus, uint16_t(CISP_CMD_STATUS_FAILED)) << "a failed load, not a command refused as not valid now";
  EXPECT_TRUE(loadLogged);
  EXPECT_GE(playing, 30u) << "the banks loaded before go on playing";
  EXPECT_GE(back, 100u) << TerminalText();
  EXPECT_EQ(s.Outstanding(), 0u);
}

// A stop while the sensor sends nothing: capture waits in its stopping state
// for the frame that never ends until the stopping time-out (twice the
// channel's 32 frames, 2,112 ms at 30 a second, held to 1,400 ms) aborts it
// to idle. The stop answers status 0 within the 1,500 ms the flow waits for
// capture's stop (which the host waits for the stop), and once the host has
// sent its sequence again (a stop drops it) the next start streams. Before,
// capture acknowledged the stop after the flow had given up on it ("Stop
// timed out!"), and the flow's tear-down then found capture's buffers in use.
TEST_F(TofDepthStream, StopOfASilentSensorEndsWithinTheFlowsStopLimit) {
  fwtest::StreamSession s(*this, Options());
  uint32_t frames = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) { frames += f.hasRaw ? 1 : 0; };
  auto sequence = [&] { return LoadBanks(s) && Property(s, 0x5D3, 1); };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  ASSERT_TRUE(sequence()) << s.StepsText();
  ASSERT_TRUE(s.Start()) << s.StepsText() << TerminalText();
  s.Stream(300 * board::kMillisecond);
  uint32_t const before = frames;

  chip.stall = true;
  size_t const from = TerminalText().size();
  board::Time const sent = board::Now();
  bool const stopped = s.Stop();
  double const stopMs = double(board::Now() - sent) * 1e-6;
  uint16_t const stopStatus = s.Steps().back().status;
  bool const answered = s.Steps().back().answered;
  std::string const during = TerminalSince(from);
  chip.stall = false;

  ASSERT_TRUE(sequence() && s.Start()) << s.StepsText() << TerminalText();
  uint32_t const restart = frames;
  s.Stream(300 * board::kMillisecond);
  uint32_t const again = frames - restart;
  ASSERT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText() << TerminalText();

  std::printf("stop of a silent sensor: answered %s, status %u after %.1f ms (stopping time-out 2 x 1056 ms held to "
              "1400 ms, the flow's stop limit 1500 ms); %u frames before, %u in 300 ms after the next start\n",
              answered ? "yes" : "no", stopStatus, stopMs, before, again);
  EXPECT_GE(before, 30u);
  EXPECT_TRUE(stopped) << s.StepsText() << during;
  EXPECT_TRUE(answered);
  EXPECT_EQ(stopStatus, 0u);
  EXPECT_NE(during.find("Aborting @"), std::string::npos) << during;
  EXPECT_EQ(during.find("Stop timed out"), std::string::npos) << during;
  EXPECT_GT(stopMs, 1056.0) << "the stop waits longer than a running stream's time-out";
  EXPECT_LT(stopMs, 1500.0) << "and ends within the flow's stop limit";
  EXPECT_GE(again, 30u) << TerminalText();
  EXPECT_EQ(s.Outstanding(), 0u);
}

// A stop while the sensor runs its DNL mode: it measures its frames but
// sends none, so the stop waits for a frame end that does not come. The
// frame-done time-out's DNL exception (a time-of-flight stop is not ended
// for want of frames in DNL mode) leaves the stop to the receiver-error
// recovery: with it on (capture's default; no host command changes it) the
// stopping time-out aborts the stop to idle at 1,400 ms, answered 0;
// with it off nothing ends the stop in capture: the flow gives up at its
// 1,500 ms limit, the host is answered 0 and capture still waits stopping.
TEST_F(TofDepthStream, StopInDnlModeAnswersAndHowLongItTakes) {
  struct Case {
    char const* what;
    uint32_t recovery;  // capture's receiver-error control word
    bool aborted;       // capture ends the stop itself (else the flow's limit does)
    int state;          // capture's main state once the host has its answer
  } const cases[] = {{"receiver-error recovery on", 1, true, MainIdle},
                     {"receiver-error recovery off", 0, false, MainStopping}};
  for (Case const& c : cases) {
    fwtest::StreamSession s(*this, Options());
    uint32_t frames = 0;
    s.onFrame = [&](fwtest::ReceivedFrame const& f) { frames += f.hasRaw ? 1 : 0; };
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << c.what << s.StepsText();
    ASSERT_TRUE(LoadBanks(s) && Property(s, 0x5D3, 1)) << c.what << s.StepsText();
    ASSERT_TRUE(s.Start()) << c.what << s.StepsText() << TerminalText();
    auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
    ASSERT_NE(msc, nullptr);
    auto* ic = static_cast<CImageCaptureVano*>(msc->ImageCapture(msc->ChannelRecord(0)));
    ASSERT_NE(ic, nullptr);
    ic->ReceiverErrorControlSet(c.recovery);
    s.Stream(300 * board::kMillisecond);
    ASSERT_TRUE(Property(s, 0x5D6, 1) && LoadBanks(s, 110)) << c.what << s.StepsText();
    s.Stream(100 * board::kMillisecond);
    uint32_t const inDnl = frames;
    s.Stream(100 * board::kMillisecond);
    bool const dnl = chip.Dnl();
    uint32_t const sentInDnl = frames - inDnl;

    size_t const from = TerminalText().size();
    board::Time const sent = board::Now();
    bool const stopped = s.Stop();
    double const stopMs = double(board::Now() - sent) * 1e-6;
    uint16_t const stopStatus = s.Steps().back().status;
    bool const answered = s.Steps().back().answered;
    std::string const during = TerminalSince(from);
    int const state = ic->MainState();
    ic->ReceiverErrorControlSet(1);
    bool const down = Property(s, 0x5D6, 0) && s.TearDown() && s.PowerOff();

    bool const aborted = during.find("Aborting @") != std::string::npos;
    bool const gaveUp = during.find("Stop timed out") != std::string::npos;
    std::printf("stop in DNL mode, %s: %u frames sent in 100 ms of DNL; answered %s, status %u after %.1f ms "
                "(aborted by capture: %s, the flow gave up: %s, capture's state after %d); torn down: %s\n",
                c.what, sentInDnl, answered ? "yes" : "no", stopStatus, stopMs, aborted ? "yes" : "no",
                gaveUp ? "yes" : "no", state, down ? "yes" : "no");
    EXPECT_TRUE(dnl) << c.what;
    EXPECT_EQ(sentInDnl, 0u) << c.what;
    EXPECT_TRUE(stopped) << c.what << s.StepsText() << during;
    EXPECT_TRUE(answered) << c.what;
    EXPECT_EQ(stopStatus, 0u) << c.what;
    EXPECT_EQ(aborted, c.aborted) << c.what << during;
    EXPECT_EQ(gaveUp, !c.aborted) << c.what << during;
    EXPECT_EQ(state, c.state) << c.what;
    // The stopping time-out's 1,400 ms, or the flow's 1,500 ms limit.
    EXPECT_NEAR(stopMs, c.aborted ? 1400.0 : 1500.0, 20.0) << c.what;
    EXPECT_TRUE(down) << c.what << s.StepsText() << TerminalText();
    EXPECT_EQ(s.Outstanding(), 0u) << c.what;
  }
}

// The sensor model's faults injected while the host streams, each through
// the firmware's real capture, and what reaches the host:
// - the PLL loses its lock: the sensor frames no more, capture's frame-done
//   time-out tells the host and restarts the channel, the driver relocks the
//   PLL at the restart and the frames come back;
// - errors on the link's two lanes (3 and 4): the frames go on, the host's
//   link error count (error-count kind 4) gives their sum;
// - the DNL mode switched on by the host (property 0x5D6) and a load: the
//   sensor measures its frames but sends none, so none reaches the host and
//   capture's time-out restarts the channel; switched off and loaded again,
//   the frames come back.
TEST_F(TofDepthStream, ModelFaultsThroughCaptureReachTheHost) {
  struct Case {
    char const* what;
    std::function<void(fwtest::StreamSession&)> inject, clear;
    bool framesStop;   // no frame reaches the host while the fault lasts
    uint32_t linkErrors;  // the host's link error count after the fault
    char const* line;  // logged while the fault lasts
  } const cases[] = {
      {"PLL lock lost", [&](fwtest::StreamSession&) { chip.LoseLock(); }, [](fwtest::StreamSession&) {}, true, 0,
       "out of lock at the start: relocking"},
      {"lane errors",
       [](fwtest::StreamSession&) {
         isp::DisplayLink().laneErrors[0] = 3;
         isp::DisplayLink().laneErrors[1] = 4;
       },
       [](fwtest::StreamSession&) {}, false, 7, nullptr},
      {"DNL mode",
       [&](fwtest::StreamSession& s) {
         EXPECT_TRUE(Property(s, 0x5D6, 1) && LoadBanks(s, 110)) << s.StepsText();
       },
       [&](fwtest::StreamSession& s) {
         EXPECT_TRUE(Property(s, 0x5D6, 0) && LoadBanks(s, 120)) << s.StepsText();
       },
       true, 0, "Frame done timeout!"},
  };
  for (Case const& c : cases) {
    fwtest::StreamSession s(*this, Options());
    uint32_t frames = 0;
    s.onFrame = [&](fwtest::ReceivedFrame const& f) { frames += f.hasRaw ? 1 : 0; };
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << c.what << s.StepsText();
    ASSERT_TRUE(LoadBanks(s) && Property(s, 0x5D3, 1)) << c.what << s.StepsText();
    ASSERT_TRUE(s.Start()) << c.what << s.StepsText() << TerminalText();
    s.Stream(300 * board::kMillisecond);
    uint32_t const before = frames;
    size_t const measuredBefore = chip.tofFrames.size();

    size_t const from = TerminalText().size();
    c.inject(s);
    uint32_t const at = frames;
    s.Stream(1500 * board::kMillisecond);
    uint32_t const during = frames - at;
    size_t const measured = chip.tofFrames.size() - measuredBefore;
    std::string const log = TerminalSince(from);
    auto count = [&](char const* what) {
      size_t n = 0;
      for (size_t i = log.find(what); i != std::string::npos; i = log.find(what, i + 1)) ++n;
      return n;
    };
    size_t const timeouts = count("Frame done timeout!"), told = count("Notification (0) sent back to the host");
    uint32_t const errors = LinkErrors(s);
    c.clear(s);
    uint32_t const from2 = frames;
    s.Stream(1500 * board::kMillisecond);
    uint32_t const after = frames - from2;
    ASSERT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << c.what << s.StepsText() << TerminalText();
    for (auto& e : isp::DisplayLink().laneErrors) e = 0;

    std::printf("%s: %u frames in 300 ms before; in 1.5 s of it %u at the host (%zu measured), %zu time-outs, %zu "
                "notifications, link errors %u; %u frames in the 1.5 s after\n",
                c.what, before, during, measured, timeouts, told, errors, after);
    EXPECT_GE(before, 30u) << c.what;
    if (c.framesStop) {
      EXPECT_LE(during, 60u) << c.what << ": none for the time-out's 1,056 ms";
      EXPECT_GE(timeouts, 1u) << c.what << log;
      EXPECT_EQ(told, timeouts) << c.what;
    } else {
      EXPECT_GE(during, 170u) << c.what;
      EXPECT_EQ(timeouts, 0u) << c.what;
    }
    EXPECT_EQ(errors, c.linkErrors) << c.what;
    if (c.line != nullptr) {
      EXPECT_NE(log.find(c.line), std::string::npos) << c.what << log;
    }
    EXPECT_GE(after, 170u) << c.what << TerminalText();
    EXPECT_EQ(s.Outstanding(), 0u) << c.what;
  }
}

// The laser supply's reading (projector request 5/7) from the host, with
// the time-of-flight laser fitted on channel 0's strobe bus: capture finds
// the laser through its probe, and the request reaches the board's power
// driver, which measures the projector's LDO on the power chip's ADC. The
// host gets the LDO's output as the chip's count gives it (the board's
// 3.3 V, then a sagging supply); an ADC whose conversion never ends gives
// no reading: the result stays all ones and both the driver and capture log
// it.
TEST_F(TofDepthStream, LaserSupplyQueryReachesThePowerChip) {
  // The laser module on the sensor's bus for this case only, whatever ends it.
  struct LaserModule {
    explicit LaserModule(int b) : bus(b) {
      for (chips::Chip* c : parts) chips::Bus(bus).Attach(c);
      fwtest::TofSensorDriver::laserFitted = true;
    }
    ~LaserModule() {
      fwtest::TofSensorDriver::laserFitted = false;
      for (chips::Chip* c : parts) chips::Bus(bus).Detach(c);
    }
    int bus;
    chips::MorvatChip laser;
    chips::MorvatOvpChip ovp;
    chips::MorvatCompanionChip companion;
    chips::MorvatEepromChip eeprom;
    chips::Chip* const parts[4] = {&laser, &ovp, &companion, &eeprom};
  } const fitted(bus);
  chips::TulvaneChip& power = cameras.Power();
  uint16_t const ldo = chips::CameraBoard::ProjectorSupply(kBoard)[0];
  ASSERT_EQ(ldo, 0x030B);  // measured on ADC channel 34
  uint16_t const supplyCount = uint16_t(chips::CameraBoard::kProjectorSupplyMv / 1.73 + 0.5);
  double const kMvPerCount = chips::CameraBoard::kProjectorSupplyMv / supplyCount;
  struct Case {
    char const* what;
    std::function<void()> set;
    int32_t mv;      // -1: no reading
    int tolerance;
    char const* line;
  } const cases[] = {
      {"supply on", [] {}, int32_t(chips::CameraBoard::kProjectorSupplyMv), 2, nullptr},
      {"supply sagging to 1500 counts", [&] { power.MeasureLdo(34, ldo, 1500); }, int32_t(1500 * kMvPerCount), 2,
       nullptr},
      {"ADC never ready", [&] { power.adcNeverReady = true; }, -1, 0, "power supply projector query failed"},
  };
  {
    fwtest::StreamSession s(*this, Options());
    ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText() << TerminalText();
    EXPECT_TRUE(Has("MORVAT B0 (Addr=0x33) ID=0xe75")) << "the laser found by its probe" << TerminalText();
    for (Case const& c : cases) {
      c.set();
      size_t const from = TerminalText().size();
      std::vector<uint8_t> a = s.Send(CISP_CMD_CH_PROJECTOR_REQUEST, 0, 32, [](uint8_t* b) {
        Put32(b, 12, 5);
        Put32(b, 16, 7);
      });
      ASSERT_GE(a.size(), 32u) << c.what;
      int32_t r[3];
      std::memcpy(r, a.data() + 20, sizeof r);
      std::printf("%s: %d mV (then %d, %d)\n", c.what, r[0], r[1], r[2]);
      EXPECT_NEAR(r[0], c.mv, c.tolerance) << c.what << TerminalSince(from);
      EXPECT_EQ(r[1], -1) << c.what;
      if (c.line != nullptr) {
        std::string const log = TerminalSince(from);
        EXPECT_NE(log.find(c.line), std::string::npos) << c.what << log;
        EXPECT_NE(log.find("projector supply not measured"), std::string::npos) << c.what << log;
      }
    }
    power.adcNeverReady = false;
    power.MeasureLdo(34, ldo, supplyCount);
    EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
  }
}

}  // namespace
