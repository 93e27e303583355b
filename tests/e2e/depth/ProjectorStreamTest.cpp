// The front infrared camera streamed through the host with its projector:
// the projector chip and its module monitor on the camera's strobe bus,
// driven by the sensor's strobe output over each exposure window, and the
// world's dots lit only by the chip's real pulses. The host loads a mode and
// a sequence and powers the projector on; each frame then carries one pulse
// at the mode's current for the frame's exposure, until a fault or the
// stream's end darkens the emitters. The figures printed are the pulses per
// frame, their current and width against the exposure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "camera_board.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "hollin.h"
#include "quasso.h"
#include "vd56.h"
#include "world.h"

namespace {

constexpr int kChannel = 3;
constexpr uint32_t kModeCurrentMa = 800, kModePulseUs = 3000;

void Put32(uint8_t* b, uint32_t at, uint32_t v) { std::memcpy(b + at, &v, 4); }
void Put16(uint8_t* b, uint32_t at, uint16_t v) { std::memcpy(b + at, &v, 2); }

class ProjectorStream : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    chip.heatPerJoule = 0.0;  // no thermal hold in these runs
    chips::Bus(3).Attach(&chip);
    chips::Bus(3).Attach(&monitor);
    world::Scene scene;
    scene.dots.planeMm = 500, scene.dots.baselineMm = 25, scene.dots.focalPx = 1100, scene.dots.widthPx = 1104;
    scene.dots.count = 2000, scene.dots.luxAt1m = 8;
    sensors.emplace(cameras, host::Config{}.platformId, 1u << kChannel, scene);
    ASSERT_NE(sensors->Infrared(), nullptr);
    sensors->Infrared()->strobeOut = [this](bool high) { chip.StrobeSignal(high); };
    sensors->Infrared()->render.dotsLit = chips::ProjectorDotsLit(&chip, 0x7);
    BootToReady();
  }
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    sensors.reset();
    chips::Bus(3).Detach(&chip);
    chips::Bus(3).Detach(&monitor);
  }
  static fwtest::StreamOptions Options() {
    fwtest::StreamOptions o;
    o.cameras = 1u << kChannel;
    o.perCamera[kChannel].configuration = 0;
    return o;
  }
  // Mode 0: the pattern emitter (group 0, the chip's channel 1) at the
  // mode's current for its pulse width; a sequence of mode 0 for ever; the
  // projector powered on.
  static void LoadAndPowerOn(fwtest::StreamSession& s) {
    s.Send(0x061b, kChannel, 84, [](uint8_t* b) {
      Put16(b, 16, 0);
      Put32(b, 24, kModeCurrentMa);
      Put32(b, 64, kModePulseUs);
    });
    s.Send(0x0624, kChannel, 268, [](uint8_t* b) {
      for (uint32_t i = 0; i < 64; ++i) Put16(b, 12 + 2 * i, i == 0 ? 0 : 64);
      Put16(b, 140, 1);
    });
    s.Send(0x060b, kChannel, 16, [](uint8_t* b) { Put32(b, 12, 1); });
  }
  struct Frame {
    board::Time start;
    uint32_t exposureUs;
  };
  // The frames the sensor began after `from`, with their exposure.
  std::vector<Frame> FramesSince(size_t from) const {
    std::vector<Frame> out;
    auto const& fs = sensors->Infrared()->frames;
    for (size_t i = from; i < fs.size(); ++i)
      out.push_back({fs[i].start, uint32_t(std::lround(fs[i].exposureLines * fs[i].lineTimeSeconds * 1e6))});
    return out;
  }
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  chips::QuassoChip chip;
  chips::HollinChip monitor;
};

// Each frame's exposure window holds exactly one pulse at the mode's current
// (within a current step of the chip), as wide as the exposure within 50 us,
// and the frames the host gets see the dots lit. The stream's end leaves the
// emitters dark and the chip disarmed.
TEST_F(ProjectorStream, OnePulseAFrameAtTheModesCurrentAndExposure) {
  sensors->Infrared()->keepFrames = true;
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  LoadAndPowerOn(s);
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  uint32_t litFrames = 0, hostFrames = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const&) { ++hostFrames; };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  // The exposure stays the mode's: the channel's exposure loop is stopped.
  s.Send(0x0201, kChannel, 12);
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  s.Stream(board::kSecond / 2);
  // The first frames arm the projector; judge the settled ones.
  std::vector<Frame> frames = FramesSince(3);
  ASSERT_GE(frames.size(), 8u);
  uint32_t checked = 0, single = 0;
  double worstWidth = 0, worstCurrent = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    board::Time const end = frames[i].start;
    board::Time const begin = end - board::Time(frames[i].exposureUs) * board::kMicrosecond;
    std::vector<chips::ProjectorPulse> in;
    for (auto const& p : chip.pulses)
      if (p.start >= frames[i - 1].start && p.start < end) in.push_back(p);
    ++checked;
    if (in.size() != 1) continue;
    ++single;
    double const width = double((in[0].end != 0 ? in[0].end : end) - in[0].start) / board::kMicrosecond;
    worstWidth = std::max(worstWidth, std::fabs(width - frames[i].exposureUs));
    worstCurrent = std::max(worstCurrent, std::fabs(in[0].mA[1] - kModeCurrentMa));
    EXPECT_GE(in[0].start, begin - 50 * board::kMicrosecond);
    EXPECT_EQ(in[0].mA[0], 0.0);
    EXPECT_EQ(in[0].mA[2], 0.0);
    if (sensors->Infrared()->frames[3 + i].scene.dots.lit) ++litFrames;
  }
  std::printf("projector stream: %u of %u frames with one pulse, worst current error %.2f mA, worst width error "
              "%.1f us, exposure %u us, %u host frames\n",
              single, checked, worstCurrent, worstWidth, frames.back().exposureUs, hostFrames);
  EXPECT_EQ(single, checked);
  EXPECT_LE(worstCurrent, 9.86);
  EXPECT_LE(worstWidth, 50.0);
  EXPECT_NEAR(double(frames.back().exposureUs), double(kModePulseUs), 50.0);  // whole lines
  EXPECT_EQ(litFrames, checked);
  EXPECT_GT(hostFrames, 0u);
  ASSERT_TRUE(s.Stop()) << s.StepsText();
  RunFor(50 * board::kMillisecond);
  EXPECT_FALSE(chip.Lit());
  EXPECT_FALSE(chip.Armed());
  size_t const pulses = chip.pulses.size();
  RunFor(100 * board::kMillisecond);
  EXPECT_EQ(chip.pulses.size(), pulses);
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

// A fault the chip detects while streaming darkens every emitter at once,
// within the frame, and no later frame is lit; the chip's status code
// reaches the firmware's error filter.
TEST_F(ProjectorStream, FaultsLeaveTheEmittersDark) {
  using Fault = chips::QuassoChip::Fault;
  for (Fault f : {Fault::kOverCurrent, Fault::kOpenEmitter}) {
    SCOPED_TRACE(int(f));
    chip.pulses.clear();
    fwtest::StreamSession s(*this, Options());
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
    LoadAndPowerOn(s);
    ASSERT_TRUE(s.Start()) << s.StepsText();
    s.Stream(board::kSecond / 4);
    ASSERT_GT(chip.pulses.size(), 3u);
    // Inject in the middle of a pulse.
    ASSERT_TRUE(RunUntil([&] { return chip.Lit(); }, 100 * board::kMillisecond));
    chip.Inject(f);
    EXPECT_FALSE(chip.Lit());
    for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(chip.Current(c), 0.0);
    size_t const pulses = chip.pulses.size();
    s.Stream(board::kSecond / 4);
    EXPECT_EQ(chip.pulses.size(), pulses);
    EXPECT_FALSE(chip.Lit());
    ASSERT_TRUE(s.Stop()) << s.StepsText();
    // The chip's code reaches the error filter (at the latest at the stop:
    // the board does not wire the chip's interrupt line); a status 0x7C code
    // in bits 0-1 is what the filter tracks as a burst.
    if (f == Fault::kOpenEmitter) {
      EXPECT_TRUE(Has("OVERCURRENT ERROR DETECTED! START TRACKING. 01"));
    }
    EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
    chip.PowerLoss();
  }
}

// The module heating to 85 C holds the projector off from the next frames
// (the driver measures once a frame), also while the module's NTC reads
// between 60 C and 70 C and, without a module-sensor reading, once cooled;
// a restart fires again. The
// host's temperature read gives the readings in hundredths of a degree.
TEST_F(ProjectorStream, ThermalHoldDarkensUntilTheModuleCools) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  LoadAndPowerOn(s);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 5);
  ASSERT_GT(chip.pulses.size(), 2u);
  std::vector<uint8_t> t = s.Send(0x0613, kChannel, 40);
  ASSERT_GE(t.size(), 40u);
  // The host's order: +12 t1, +16 t2, +20 t0 (the NTC idle, active and
  // standby readings), +24 t4, +28 t5, +32 t3 (the die's), +36 t6.
  auto at = [&](uint32_t o) {
    int32_t v;
    std::memcpy(&v, t.data() + o, 4);
    return v / 100.0;
  };
  std::printf("projector temperatures through the host: NTC %.2f %.2f %.2f C, die %.2f %.2f %.2f C (module %.2f C, "
              "die %.2f C)\n",
              at(20), at(12), at(16), at(32), at(24), at(28), chip.ModuleC(), chip.DieC());
  for (uint32_t o : {12u, 16u}) EXPECT_NEAR(at(o), at(20), 0.1);
  for (uint32_t o : {24u, 28u, 32u}) EXPECT_NEAR(at(o), chip.DieC(), 1.0);
  EXPECT_GT(at(16), 15.0);
  EXPECT_LT(at(16), 45.0);
  chip.ambientC = 85;
  s.Stream(board::kSecond / 10);  // the hold takes a frame or two
  size_t const held = chip.pulses.size();
  s.Stream(board::kSecond / 4);
  size_t const whileHeld = chip.pulses.size() - held;
  EXPECT_EQ(whileHeld, 0u);
  EXPECT_TRUE(Has("Projector is OFF!"));
  // Between the two thresholds the hold stays. (The module monitor's
  // calibration reads this module about 1.5 degrees a degree: 53 C reads
  // in the band.)
  chip.ambientC = 53;
  s.Stream(board::kSecond / 4);
  std::vector<uint8_t> band = s.Send(0x0613, kChannel, 40);
  ASSERT_GE(band.size(), 40u);
  int32_t ntc;
  std::memcpy(&ntc, band.data() + 16, 4);
  std::printf("held at an NTC reading of %.2f C: %zu pulses\n", ntc / 100.0, chip.pulses.size() - held);
  ASSERT_GE(ntc, 6000);
  ASSERT_LT(ntc, 7000);
  EXPECT_EQ(chip.pulses.size(), held);
  // Cooled, the hold stays while no module-sensor reading confirms it (the
  // board has no sensor on the coprocessor's bus); the next stream start
  // resets the driver and fires again.
  chip.ambientC = 40;
  s.Stream(board::kSecond / 4);
  size_t const cooled = chip.pulses.size() - held;
  EXPECT_EQ(cooled, 0u);
  ASSERT_TRUE(s.Stop()) << s.StepsText();
  LoadAndPowerOn(s);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 4);
  std::printf("thermal hold: %zu pulses before, %zu while held, %zu cooled, %zu after a restart\n", held,
              whileHeld, cooled, chip.pulses.size() - held);
  EXPECT_GT(chip.pulses.size(), held + 3);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The host's power-off darkens the emitters from the next frame and its
// power-on fires them again; records shorter than their layout are refused
// and change nothing.
TEST_F(ProjectorStream, HostPowerOffAndShortRecords) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  LoadAndPowerOn(s);
  for (auto [id, length] : {std::pair{0x061bu, 80u}, std::pair{0x061cu, 20u}, std::pair{0x0624u, 200u}}) {
    SCOPED_TRACE(id);
    s.Send(id, kChannel, length, [](uint8_t* b) { Put16(b, 12, 64); });
    ASSERT_FALSE(s.Steps().empty());
    EXPECT_NE(s.Steps().back().status, 0);
  }
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 5);
  size_t const on = chip.pulses.size();
  ASSERT_GT(on, 3u);
  for (auto const& p : chip.pulses) EXPECT_NEAR(p.mA[1], kModeCurrentMa, 9.86);
  s.Send(0x060c, kChannel, 12);
  s.Stream(board::kSecond / 20);  // the frame in flight may still fire
  size_t const off = chip.pulses.size();
  s.Stream(board::kSecond / 4);
  size_t const dark = chip.pulses.size() - off;
  EXPECT_EQ(dark, 0u);
  EXPECT_FALSE(chip.Lit());
  s.Send(0x060b, kChannel, 16, [](uint8_t* b) { Put32(b, 12, 1); });
  s.Stream(board::kSecond / 4);
  std::printf("host power: %zu pulses on, %zu after off, %zu after on again\n", on, dark, chip.pulses.size() - off);
  EXPECT_GT(chip.pulses.size(), off + 3);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// A sequence of two modes with their own currents, mode 0 once and mode 3
// twice: the frames play it in order, one pulse each at its mode's current.
// (The pulse widths are printed: each pulse is as wide as its frame's
// exposure, and that stays at the shorter mode's width.)
TEST_F(ProjectorStream, SequenceOfModesPlaysInOrder) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  struct Mode {
    uint16_t entry;
    uint32_t mA, us;
  };
  Mode const modes[] = {{0, 800, 3000}, {3, 400, 2000}};
  for (Mode const& m : modes)
    s.Send(0x061b, kChannel, 84, [m](uint8_t* b) {
      Put16(b, 16, m.entry);
      Put32(b, 24, m.mA);
      Put32(b, 64, m.us);
    });
  s.Send(0x0624, kChannel, 268, [](uint8_t* b) {
    for (uint32_t i = 0; i < 64; ++i) Put16(b, 12 + 2 * i, i == 0 ? 0 : i == 1 ? 3 : 64);
    Put16(b, 140, 1);
    Put16(b, 142, 2);
  });
  s.Send(0x060b, kChannel, 16, [](uint8_t* b) { Put32(b, 12, 1); });
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 2);
  ASSERT_GT(chip.pulses.size(), 9u);
  std::string order;
  double widths[2] = {};
  for (auto const& p : chip.pulses) {
    int const m = std::fabs(p.mA[1] - 800) < 9.86 ? 0 : std::fabs(p.mA[1] - 400) < 9.86 ? 1 : -1;
    ASSERT_GE(m, 0) << p.mA[1];
    order += char('A' + m);
    widths[m] = double(p.end - p.start) / board::kMicrosecond;
  }
  std::printf("sequence of modes: %s; pulse widths %.0f us (mode 0, %u us) and %.0f us (mode 3, %u us)\n",
              order.c_str(), widths[0], modes[0].us, widths[1], modes[1].us);
  // The table repeats A B B from its first entry on.
  for (size_t i = 0; i + 3 <= order.size(); i += 3) EXPECT_EQ(order.substr(i, 3), "ABB") << order;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
