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
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "camera_board.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/misc/IspTimeBase.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIR.h"
#include "drivers/POWER/CPowerSupply.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/AE/CAENorrow.h"
#include "filters/DCN/DcnFrameMeta.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CObject.h"
#include "fwtest/board_test.h"
#include "fwtest/faces.h"
#include "fwtest/framework.h"
#include "fwtest/sensors.h"
#include "fwtest/special.h"
#include "fwtest/stream.h"
#include "hollin.h"
#include "motion_model.h"
#include "pemba.h"
#include "host_metadata.h"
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
    cameras.FeedProjector(&chip);  // on its auxiliary supply, as the board wires it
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
    cameras.UnfeedProjector(&chip);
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
  // The host's error notifications (0x0e02) into `notices`: code and value.
  void CollectNotices(std::vector<std::pair<uint32_t, uint32_t>>& notices) {
    host->onIoT2H = [&notices](host::Slot const& slot) {
      uint8_t const* p = reinterpret_cast<uint8_t const*>(uintptr_t(slot.address));
      uint16_t id = 0;
      uint32_t code = 0, value = 0;
      std::memcpy(&id, p + 4, 2);
      std::memcpy(&code, p + 12, 4);
      std::memcpy(&value, p + 16, 4);
      if (id == 0x0e02) notices.push_back({code, value});
      return true;
    };
  }
  // A stream firing mode 0, run a quarter second and on to the middle of a
  // pulse.
  void FireToMidPulse(fwtest::StreamSession& s) {
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
    LoadAndPowerOn(s);
    ASSERT_TRUE(s.Start()) << s.StepsText();
    s.Stream(board::kSecond / 4);
    ASSERT_GT(chip.pulses.size(), 3u);
    ASSERT_TRUE(RunUntil([&] { return chip.Lit(); }, 100 * board::kMillisecond));
  }
  // A dim scene with one face at 45 cm, lit by the flood emitter alone
  // (no dots), the sensor keeping its frames. Answers the sensor.
  auto* LightFaceByFloodOnly() {
    world::Scene w;
    w.reflectance = 0.1;
    w.infraredFaceCount = 1;
    w.infraredFaces[0] = {0.36, 0.28, 0.64, 0.72, 450, 0.45, false, false};
    w.flood = {false, 1.2, 1800};
    auto* ir = sensors->Infrared();
    ir->render.scene = w;
    ir->render.light.lux = 0.03;
    ir->render.dotsLit = nullptr;
    ir->render.floodLit = chips::ProjectorDotsLit(&chip, 0x4);
    ir->keepFrames = true;
    return ir;
  }
  // The flood's calibrated current, 1600 mA in 25 uA steps (key 0), through
  // the host's configuration key; then the projector powered on.
  static void SendFloodCurrentAndPowerOn(fwtest::StreamSession& s) {
    s.Send(0x014a, kChannel, 36, [](uint8_t* b) {
      Put16(b, 14, 0);
      Put32(b, 16, 16);
      Put16(b, 20, 0x200);
      Put16(b, 22, 1600000 / 25);
      uint8_t sum = 0;
      for (uint32_t i = 20; i < 35; ++i) sum = uint8_t(sum + b[i]);
      b[35] = uint8_t(0u - sum);
    });
    s.Send(0x060b, kChannel, 16, [](uint8_t* b) { Put32(b, 12, 1); });
  }
  // The stream powered, set up and lent, the flood's current sent and the
  // projector powered on, then started.
  static void StartFloodLit(fwtest::StreamSession& s) {
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
    SendFloodCurrentAndPowerOn(s);
    ASSERT_TRUE(s.Start()) << s.StepsText();
  }
  // A third of a second streamed; then the flow's infrared exposure filter
  // into `ae`, with the face the flood lights in the region service as the
  // face detection would give it.
  static void StreamToTheFace(fwtest::StreamSession& s, CAENorrowIR*& ae) {
    s.Stream(board::kSecond / 3);
    ae = static_cast<CAENorrowIR*>(CObject::GetByName("FlowAEIR03"));
    ASSERT_NE(ae, nullptr);
    static _sROIInfoNode face;
    face = fwtest::FaceRecord(kChannel, 5000, 1, {{0.36f, 0.28f, 0.28f, 0.44f, 1, 1, 900}}, false);
    ASSERT_EQ(CROIService::instance->AddROI(1, &face), 0u);
  }
  // The motion coprocessor's three endpoints (its rings and doorbells) handed
  // to the firmware, each taken.
  void SetCoprocessorEndpoints(coproc::MotionModel const& model) {
    for (uint32_t e = 0; e < 3; ++e) {
      auto const& p = model.EndpointInfo(e);
      auto a = Command(CISP_CMD_CH_MC_SNC_ISP_ENDPOINT_INFO_SET, 44,
                       {e, 0, 0, p.reader, p.readerSize, p.writer, p.writerSize, p.doorbell, p.doorbellValue});
      ASSERT_TRUE(a);
      ASSERT_EQ(a->Status(), 0u) << e;
    }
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
  size_t Occurrences(std::string const& text) const {
    std::string const log = TerminalText();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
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
  // Section 28 of each host frame: its mark, and for a fired frame the
  // mode's pulse width and pattern-emitter current, the module's NTC in
  // 1/32 degree.
  uint32_t sections = 0, firedSections = 0;
  double worstNtc = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    ++hostFrames;
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint16_t mark = 0, active = 0;
    uint32_t width = 0, current = 0;
    int32_t ntc = 0;
    if (!m.Read(28, 0, &mark) || mark != 0x100A) return;
    ++sections;
    m.Read(28, 2, &active);
    m.Read(28, 12, &width);
    m.Read(28, 16, &current);  // group 0
    m.Read(28, 32, &ntc);
    if (active == 0) return;
    ++firedSections;
    EXPECT_NEAR(double(width), double(kModePulseUs), 50.0);
    EXPECT_EQ(current, kModeCurrentMa);
    worstNtc = std::max(worstNtc, std::fabs(ntc / 32.0 - chip.ModuleC()));
  };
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
  std::printf("projector section: %u of %u host frames, %u fired, worst NTC error %.2f C\n", sections, hostFrames,
              firedSections, worstNtc);
  EXPECT_EQ(sections, hostFrames);
  EXPECT_GT(firedSections, hostFrames / 2);
  EXPECT_LT(worstNtc, 1.0);
  // Arming at the start fits the bus's requests: no write is refused, none
  // times out.
  EXPECT_FALSE(Has("request pool empty"));
  EXPECT_FALSE(Has("timed out"));
  EXPECT_FALSE(Has("armed chip not answering"));
  // Each frame's pulse is armed well before it latches, each frame is
  // latched in the chip, and no flood check trips on the pattern mode.
  size_t latches = 0;
  for (auto const& w : chip.writes) latches += w.first == 0x46 ? 1 : 0;
  std::printf("projector latch: %zu end-of-frame latches for %zu sensor frames\n", latches,
              sensors->Infrared()->frames.size());
  EXPECT_GE(latches + 3, frames.size());
  EXPECT_FALSE(Has("Strobe Latch Time too close"));
  EXPECT_FALSE(Has("Potential DC error on flood"));
  EXPECT_FALSE(Has("Potential flood PC error"));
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
// reaches the firmware's error filter and the host (notifications 3 and 4).
TEST_F(ProjectorStream, FaultsLeaveTheEmittersDark) {
  using Fault = chips::QuassoChip::Fault;
  std::vector<std::pair<uint32_t, uint32_t>> notices;
  CollectNotices(notices);
  for (Fault f : {Fault::kOverCurrent, Fault::kOpenEmitter}) {
    SCOPED_TRACE(int(f));
    chip.pulses.clear();
    notices.clear();
    size_t const overcurrentsBefore = Occurrences("OVERCURRENT ERROR DETECTED! START TRACKING. 01");
    size_t const driveFaultsBefore = Occurrences("DC error");
    fwtest::StreamSession s(*this, Options());
    s.Send(CISP_CMD_RPC_ENABLE, -1, 12, [](uint8_t* p) { p[8] = 1; });
    ASSERT_NO_FATAL_FAILURE(FireToMidPulse(s));
    chip.Inject(f);
    unsigned const losses = chip.powerLosses;
    EXPECT_FALSE(chip.Lit());
    for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(chip.Current(c), 0.0);
    size_t const pulses = chip.pulses.size();
    s.Stream(board::kSecond / 4);
    EXPECT_EQ(chip.pulses.size(), pulses);
    EXPECT_FALSE(chip.Lit());
    ASSERT_TRUE(s.Stop()) << s.StepsText();
    // The chip's code reaches the error filter (at the latest at the stop:
    // the board does not wire the chip's interrupt line) and names the
    // fault: an over-current is tracked as a burst, an open emitter is a
    // drive fault and no over-current.
    size_t const overcurrents = Occurrences("OVERCURRENT ERROR DETECTED! START TRACKING. 01");
    size_t const driveFaults = Occurrences("DC error");
    std::printf("fault %s: %zu over-current and %zu drive-fault reports\n",
                f == Fault::kOverCurrent ? "over-current" : "open emitter", overcurrents - overcurrentsBefore,
                driveFaults - driveFaultsBefore);
    EXPECT_EQ(overcurrents > overcurrentsBefore, f == Fault::kOverCurrent);
    EXPECT_EQ(driveFaults > driveFaultsBefore, f == Fault::kOpenEmitter);
    // The error words reach the host as notifications 3 and 4.
    uint32_t const wordA = f == Fault::kOverCurrent ? 0x01000000u : 0x00000001u;
    bool a = false, b = false;
    for (auto const& [code, value] : notices) {
      a = a || (code == 3 && value == wordA);
      b = b || code == 4;
    }
    std::printf("fault notifications at the host: %zu (word A %s, word B %s)\n", notices.size(), a ? "yes" : "no",
                b ? "yes" : "no");
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    // The latched fault bytes through the host's projector request 0/1:
    // status 0x7C, 0x7E, 0x80 and 0x82 in the high word at +20 (over-current
    // 0x7C bit 0, open emitter 0x82 bit 0), 0x84 in the low word's top byte.
    // A stop that took the projector's supply away cleared the latches: the
    // request then finds the chip in reset.
    bool const cycled = chip.powerLosses != losses;
    std::vector<uint8_t> q = s.Send(0x0622, kChannel, 32, [](uint8_t* b) {
      Put32(b, 12, 0);
      Put32(b, 16, 1);
    });
    ASSERT_GE(q.size(), 32u);
    uint32_t words[2];
    std::memcpy(words, q.data() + 20, sizeof words);
    std::printf("latched errors through the host: %08x %08x (supply cycled since the fault: %d)\n", words[0],
                words[1], int(cycled));
    EXPECT_EQ(words[0], cycled ? 0u : f == Fault::kOverCurrent ? 0x01000000u : 0x00000001u);
    EXPECT_EQ(words[1] >> 24, 0u);
    EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
    chip.PowerLoss();
  }
  host->onIoT2H = nullptr;
}

// A chip that stops answering, in the middle of a pulse or after the
// frame's step: a pulse in flight ends at 0 mA with the exposure, within
// the frame. The armed chip would go on firing on every strobe, out of the
// firmware's reach: the next frame start's reads find it gone, its supply is
// taken away and no frame after the fault's is lit; the host hears of it as
// of a fault (notifications 3 and 4, the chip's state bytes all ones) and
// the stream goes on. The next start gives the supply back and fires again.
// Printed: when the supply went off and the pulses after the fault.
TEST_F(ProjectorStream, ChipSilentMidFrameEndsThePulseAndTheStreamGoesOn) {
  std::vector<std::pair<uint32_t, uint32_t>> notices;
  CollectNotices(notices);
  struct Case {
    char const* when;
    board::Time afterPulse;  // from the end of the pulse in flight; 0: in it
  } const cases[] = {{"mid-pulse", 0}, {"after the frame's step", 5 * board::kMillisecond}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.when);
    notices.clear();
    fwtest::StreamSession s(*this, Options());
    s.Send(CISP_CMD_RPC_ENABLE, -1, 12, [](uint8_t* p) { p[8] = 1; });
    uint32_t hostFrames = 0;
    s.onFrame = [&](fwtest::ReceivedFrame const&) { ++hostFrames; };
    ASSERT_NO_FATAL_FAILURE(FireToMidPulse(s));
    if (c.afterPulse != 0) {
      ASSERT_TRUE(RunUntil([&] { return !chip.Lit(); }, 34 * board::kMillisecond));
      RunFor(c.afterPulse);
    }
    chip.faults.nackAddress = true;
    board::Time const silent = board::Now();
    size_t const pulses = chip.pulses.size();
    uint32_t const framesBefore = hostFrames;
    size_t const logFrom = TerminalText().size();
    size_t const lostBefore = Occurrences("projector chip not answering while armed");
    EXPECT_TRUE(RunUntil([&] { return !chip.Lit(); }, 34 * board::kMillisecond));
    for (unsigned ch = 0; ch < 5; ++ch) EXPECT_EQ(chip.Current(ch), 0.0) << ch;
    // Within the frame that follows (33.3 ms at 30 frames a second).
    EXPECT_TRUE(RunUntil([&] { return !chip.Powered(); }, 34 * board::kMillisecond));
    double const cutMs = double(board::Now() - silent) / double(board::kMillisecond);
    s.Stream(board::kSecond / 4);
    size_t late = 0;
    for (auto const& p : chip.pulses) late += p.start > silent + 34 * board::kMillisecond ? 1 : 0;
    std::printf("silent chip %s: the supply off %.2f ms after the chip fell silent; %zu pulses after it (%zu after "
                "its frame), %u host frames in the next 250 ms\n",
                c.when, cutMs, chip.pulses.size() - pulses, late, hostFrames - framesBefore);
    EXPECT_LE(chip.pulses.size(), pulses + 1);
    EXPECT_EQ(late, 0u);
    EXPECT_FALSE(chip.Powered());
    EXPECT_GE(hostFrames - framesBefore, 6u);
    EXPECT_NE(TerminalText().find("armed chip not answering", logFrom), std::string::npos);
    EXPECT_NE(TerminalText().find("projector chip not answering while armed: supply off", logFrom), std::string::npos);
    EXPECT_EQ(Occurrences("projector chip not answering while armed"), lostBefore + 1);
    bool a = false, b = false;
    for (auto const& [code, value] : notices) {
      a = a || (code == 3 && value == 0);
      b = b || (code == 4 && value == 0x00FFFFFFu);
    }
    EXPECT_TRUE(a && b) << notices.size() << " notifications";
    // Answering again, the chip gets its supply back with the next start.
    chip.faults.nackAddress = false;
    ASSERT_TRUE(s.Stop()) << s.StepsText();
    size_t const stopped = chip.pulses.size();
    LoadAndPowerOn(s);
    ASSERT_TRUE(s.Start()) << s.StepsText();
    s.Stream(board::kSecond / 4);
    std::printf("after a restart: %zu pulses in 250 ms\n", chip.pulses.size() - stopped);
    EXPECT_GT(chip.pulses.size(), stopped + 3);
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  }
  host->onIoT2H = nullptr;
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
  // The module carries no NTC calibration here: the driver's fixed formula.
  EXPECT_NEAR(at(16), chip.ModuleC(), 1.0);
  chip.ambientC = 85;
  s.Stream(board::kSecond / 10);  // the hold takes a frame or two
  size_t const held = chip.pulses.size();
  s.Stream(board::kSecond / 4);
  size_t const whileHeld = chip.pulses.size() - held;
  EXPECT_EQ(whileHeld, 0u);
  EXPECT_TRUE(Has("Projector is OFF!"));
  // Between the two thresholds the hold stays.
  chip.ambientC = 65;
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
// power-on fires them again; records shorter than their layout and a mode
// past the table are refused and change nothing.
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
  // A mode past the table's 64 is refused with a log line; the modes stay.
  s.Send(0x061b, kChannel, 84, [](uint8_t* b) {
    Put16(b, 16, 64);
    Put32(b, 24, 1500);
    Put32(b, 64, kModePulseUs);
  });
  EXPECT_TRUE(Has("Invalid projector mode index 64"));
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 5);
  size_t const on = chip.pulses.size();
  ASSERT_GT(on, 3u);
  for (auto const& p : chip.pulses) EXPECT_NEAR(p.mA[1], kModeCurrentMa, 9.86);
  s.Send(0x060c, kChannel, 12);
  s.Stream(board::kSecond / 20);  // the frame in flight may still fire
  size_t const off = chip.pulses.size();
  // The host frames of the dark stretch say so in their projector section.
  uint32_t darkSections = 0, litSections = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint16_t active = 1;
    uint32_t current = 1;
    if (!m.Read(28, 2, &active) || !m.Read(28, 16, &current)) return;
    ++(active == 0 && current == 0 ? darkSections : litSections);
  };
  s.Stream(board::kSecond / 4);
  s.onFrame = {};
  size_t const dark = chip.pulses.size() - off;
  EXPECT_EQ(dark, 0u);
  EXPECT_GT(darkSections, 0u);
  EXPECT_LE(litSections, 1u);  // a frame finished as the power-off arrived
  EXPECT_FALSE(chip.Lit());
  board::Time const darkFrom = off != 0 ? chip.pulses[off - 1].end : 0;
  s.Send(0x060b, kChannel, 16, [](uint8_t* b) { Put32(b, 12, 1); });
  s.Stream(board::kSecond / 4);
  std::printf("host power: %zu pulses on, %zu after off, %zu after on again\n", on, dark, chip.pulses.size() - off);
  EXPECT_GT(chip.pulses.size(), off + 3);
  // The usage counters (0x0625): the mode's 800 mA on the pattern group is
  // low-current time, one pulse width for each pulse fired (give or take
  // the frame in flight), and the dark stretch the host asked for.
  std::vector<uint8_t> u = s.Send(0x0625, kChannel, 64);
  ASSERT_FALSE(s.Steps().empty());
  EXPECT_EQ(s.Steps().back().status, 0);
  ASSERT_GE(u.size(), 64u);
  uint16_t layout = 0;
  uint32_t usage[12];
  std::memcpy(&layout, u.data() + 12, 2);
  std::memcpy(usage, u.data() + 16, sizeof usage);
  EXPECT_EQ(layout, 1u);
  ASSERT_GT(chip.pulses.size(), off);
  double const fired = double(chip.pulses.size()) * kModePulseUs;
  board::Time const relit = chip.pulses[off].start;
  double const darkUs = double(relit - darkFrom) / board::kMicrosecond;
  std::printf("usage: low-current time %u us for %zu pulses of %u us, dark %u us (emitters dark %.0f us)\n",
              usage[1], chip.pulses.size(), kModePulseUs, usage[7], darkUs);
  EXPECT_NEAR(double(usage[1]), fired, 2.0 * kModePulseUs);
  for (int i : {0, 2, 3, 4, 5, 6, 8, 9, 10, 11}) EXPECT_EQ(usage[i], 0u) << i;
  EXPECT_NEAR(double(usage[7]), darkUs, 3 * 34000.0);
  EXPECT_GT(usage[7], 200000u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The host's watchdog (0x0621, seconds of the host's word) and force off
// (0x061e): once the watchdog runs out, and once the host forces the
// projector off, no pulse starts after the frame in flight; with the
// watchdog set to 0 (off) the next stream start arms the projector again
// (the expiry disarmed the chip); a forced-off projector stays dark
// even when the host allows it on again. The projector request (0x0622)
// answers the safety query (kind 3, sub-kind 4: the state, the off count
// and the trigger count), the pulse count (0/8) and the error bytes (0/1).
TEST_F(ProjectorStream, WatchdogAndForceOffDarkenTheEmitters) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  LoadAndPowerOn(s);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 5);
  auto startsAfter = [this](board::Time t) {
    size_t n = 0;
    for (auto const& p : chip.pulses) n += p.start > t ? 1 : 0;
    return n;
  };
  auto sent = [&s](uint32_t id) {
    EXPECT_FALSE(s.Steps().empty());
    if (!s.Steps().empty()) {
      EXPECT_EQ(s.Steps().back().status, 0) << std::hex << id;
    }
  };
  constexpr board::Time kFrameInFlight = 2 * 34 * board::kMillisecond;
  s.Send(0x0621, kChannel, 16, [](uint8_t* b) { Put32(b, 12, 1); });
  sent(0x0621);
  board::Time const expiry = board::Now() + board::kSecond;
  s.Stream(board::kSecond * 3 / 4);
  size_t const beforeExpiry = startsAfter(expiry - board::kSecond / 2);
  s.Stream(board::kSecond / 2);
  size_t const afterExpiry = startsAfter(expiry + kFrameInFlight);
  EXPECT_GE(beforeExpiry, 5u);
  EXPECT_EQ(afterExpiry, 0u);
  EXPECT_FALSE(chip.Lit());
  s.Send(0x0621, kChannel, 16, [](uint8_t* b) { Put32(b, 12, 0); });
  sent(0x0621);
  ASSERT_TRUE(s.Stop()) << s.StepsText();
  board::Time const watchdogOff = board::Now();
  LoadAndPowerOn(s);  // a stop powers the projector down
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 4);
  size_t const resumed = startsAfter(watchdogOff);
  EXPECT_GT(resumed, 3u);
  std::vector<uint8_t> q = s.Send(0x0622, kChannel, 32, [](uint8_t* b) {
    Put32(b, 12, 3);
    Put32(b, 16, 4);
  });
  sent(0x0622);
  ASSERT_GE(q.size(), 32u);
  uint32_t answer[3];
  std::memcpy(answer, q.data() + 20, sizeof answer);
  EXPECT_EQ(answer[0], 0u);  // normal: no trigger
  EXPECT_EQ(answer[1], 0u);
  EXPECT_EQ(answer[2], 0u);
  // The chip's own pulse counters (six bits a channel) through request 0/8,
  // and no latched error through 0/1.
  std::vector<uint8_t> count = s.Send(0x0622, kChannel, 32, [](uint8_t* b) {
    Put32(b, 12, 0);
    Put32(b, 16, 8);
  });
  sent(0x0622);
  // The counters start again from the chip's last power loss.
  uint32_t lit[3] = {};
  for (auto const& p : chip.pulses)
    for (unsigned c = 0; c < 3; ++c) lit[c] += p.mA[c] > 0.0 && p.start >= chip.lastPowerLoss ? 1 : 0;
  ASSERT_GE(count.size(), 32u);
  uint32_t pulseCount = 0;
  std::memcpy(&pulseCount, count.data() + 20, 4);
  EXPECT_EQ(pulseCount, lit[0] % 64 + lit[1] % 64 + lit[2] % 64);
  EXPECT_GT(lit[1], 0u);
  std::vector<uint8_t> errors = s.Send(0x0622, kChannel, 32, [](uint8_t* b) {
    Put32(b, 12, 0);
    Put32(b, 16, 1);
  });
  sent(0x0622);
  ASSERT_GE(errors.size(), 32u);
  uint32_t errorWords[2];
  std::memcpy(errorWords, errors.data() + 20, sizeof errorWords);
  // No fault byte (bits 63-24); the low bytes are the chip's state bytes.
  EXPECT_EQ(errorWords[0], 0u);
  EXPECT_EQ(errorWords[1] >> 24, 0u);
  s.Send(0x061e, kChannel, 12);
  sent(0x061e);
  board::Time const forced = board::Now();
  s.Stream(board::kSecond / 4);
  s.Send(0x0620, kChannel, 12);
  s.Stream(board::kSecond / 4);
  size_t const afterForce = startsAfter(forced + kFrameInFlight);
  EXPECT_EQ(afterForce, 0u);
  EXPECT_FALSE(chip.Lit());
  std::printf("host watchdog: %zu pulses in the half second before expiry, %zu after it, %zu once it is off; %zu "
              "after force off and allow on\n",
              beforeExpiry, afterExpiry, resumed, afterForce);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// A host watchdog (0x0621) past what 32 bits of time-code ticks hold
// (about 715 s at 6000 ticks a ms) is taken as it is: it neither wraps to
// an interval that darkens the projector within a second nor is cut
// short. (Its full length in virtual time is shown by the capture's unit
// tests; 716 s of streaming is too long a run here.)
TEST_F(ProjectorStream, WatchdogPastThirtyTwoBitsOfTicksKeepsFiring) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  LoadAndPowerOn(s);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 5);
  uint32_t const ticksPerMs = IspTimestampFrequency() / 1000u;
  ASSERT_GT(ticksPerMs, 0u);
  uint32_t const seconds = uint32_t(0xFFFFFFFFull / ticksPerMs / 1000u + 1u);
  s.Send(0x0621, kChannel, 16, [=](uint8_t* b) { Put32(b, 12, seconds); });
  ASSERT_FALSE(s.Steps().empty());
  EXPECT_EQ(s.Steps().back().status, 0);
  board::Time const set = board::Now();
  s.Stream(board::kSecond * 3 / 2);
  size_t late = 0;
  for (auto const& p : chip.pulses) late += p.start > set + board::kSecond * 11 / 10 ? 1 : 0;
  std::printf("host watchdog %u s (%u ticks a ms): %zu pulses from 1.1 s after it\n", seconds, ticksPerMs, late);
  EXPECT_GT(late, 5u);
  EXPECT_FALSE(Has("PROJECTOR WDT EXPIRED"));
  s.Send(0x0621, kChannel, 16, [](uint8_t* b) { Put32(b, 12, 0); });
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The projector request's module queries (0x0622): kind 1 answers the
// module's capacitance, measured now, with the monitor's status as read at
// power-up (sub-kind 5) or read now (sub-kind 0); kind 2, sub-kind 2 the
// module temperature sensor's status, all ones here: the coprocessor's bus
// holds no sensor. An unarmed module (state 0) is measured, and capture
// names its status, not the healthy 0x15, at power-up and switch-off.
TEST_F(ProjectorStream, ModuleQueriesThroughTheHost) {
  monitor.SetStatus(0x0);
  monitor.capacitancePf = 1870.0;
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  LoadAndPowerOn(s);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 5);
  auto request = [&s](uint32_t kind, uint32_t sub) {
    std::vector<uint8_t> r = s.Send(0x0622, kChannel, 32, [=](uint8_t* b) {
      Put32(b, 12, kind);
      Put32(b, 16, sub);
    });
    EXPECT_FALSE(s.Steps().empty());
    if (!s.Steps().empty()) {
      EXPECT_EQ(s.Steps().back().status, 0) << kind << "/" << sub;
    }
    std::array<uint32_t, 2> w = {0, 0};
    if (r.size() >= 28) std::memcpy(w.data(), r.data() + 20, sizeof w);
    return w;
  };
  EXPECT_EQ(Occurrences("invalid projector monitor status 0x0 on enable"), 1u);
  unsigned const started = monitor.measurementsStarted;
  auto const atPowerUp = request(1, 5);
  // The module's status changes: read now it shows, the one read at
  // power-up stays.
  monitor.SetStatus(0x15);
  auto const now = request(1, 0);
  double const unit = monitor.CountUnit();
  EXPECT_NEAR(double(atPowerUp[0]), 1870.0, unit + 1);
  EXPECT_NEAR(double(now[0]), 1870.0, unit + 1);
  EXPECT_EQ(monitor.measurementsStarted, started + 2);
  EXPECT_EQ(atPowerUp[1], 0u);
  EXPECT_EQ(now[1], 0x15u);
  EXPECT_EQ(request(1, 5)[1], 0u);
  auto const sensor = request(2, 2);
  EXPECT_EQ(sensor[0], 0xFFFFFFFFu);
  EXPECT_EQ(sensor[1], 0xFFFFFFFFu);  // not written
  // Switch-off reads the monitor again: healthy now, nothing named.
  size_t const named = Occurrences("invalid projector monitor status");
  EXPECT_TRUE(s.Stop()) << s.StepsText();
  EXPECT_EQ(Occurrences("invalid projector monitor status"), named);
  std::printf("module queries: capacitance %u pF (model %.0f pF, a count %.2f pF), monitor status 0x%x at power-up, "
              "0x%x now\n",
              now[0], monitor.capacitancePf, unit, atPowerUp[1], now[1]);
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

// A projector request powers the projector's rail (3) for itself when it is
// off, and takes it away again after; with the rail on it switches nothing.
// (The rail off from a firmware task, as the host cannot.)
TEST_F(ProjectorStream, RequestsPowerTheProjectorsRail) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  auto rail3 = [] { return CPowerSupply::instance->IsPowerOn(kChannel, 3); };
  ASSERT_TRUE(rail3());
  size_t const before = cameras.Power().timeline.size();
  auto request = [&s] {
    s.Send(0x0622, kChannel, 32, [](uint8_t* b) {
      Put32(b, 12, 1);
      Put32(b, 16, 0);
    });
    ASSERT_FALSE(s.Steps().empty());
    EXPECT_EQ(s.Steps().back().status, 0);
  };
  request();
  EXPECT_EQ(cameras.Power().timeline.size(), before);  // on already
  bool off = false;
  fwtest::SpawnTask("TESTRAIL", 40, [&] { off = CPowerSupply::instance->TurnOffPower(kChannel, 3) != 0; });
  ASSERT_TRUE(RunUntil([&] { return off; }, 100 * board::kMillisecond));
  ASSERT_FALSE(rail3());
  size_t const dark = cameras.Power().timeline.size();
  request();
  auto const& t = cameras.Power().timeline;
  // The projector side's auxiliary supply (output 0x090A) was lit for the
  // request and is dark again after it, with the rail's flag.
  std::vector<uint8_t> out;
  for (size_t i = dark; i < t.size(); ++i)
    if (t[i].reg == 0x090A) out.push_back(t[i].value);
  std::printf("request with the rail off: %zu power writes, output 0x090A:", t.size() - dark);
  for (uint8_t v : out) std::printf(" %02x", v);
  std::printf(", %02x after\n", cameras.Power().Value(0x090A));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x81, 0x80}));
  EXPECT_EQ(cameras.Power().Value(0x090A), 0x80);
  EXPECT_FALSE(rail3());
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The host reads the projector's description: the layout mark, the
// chip's hardware version, the channel limits in uA (three channels), the
// minimum exposure and the module's build letter.
TEST_F(ProjectorStream, DescriptionThroughTheHost) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  std::vector<uint8_t> r = s.Send(0x061d, kChannel, 80);
  ASSERT_FALSE(s.Steps().empty());
  EXPECT_EQ(s.Steps().back().status, 0);
  ASSERT_GE(r.size(), 80u);
  auto u16At = [&](uint32_t o) {
    uint16_t v;
    std::memcpy(&v, r.data() + o, 2);
    return v;
  };
  auto u32At = [&](uint32_t o) {
    uint32_t v;
    std::memcpy(&v, r.data() + o, 4);
    return v;
  };
  std::printf("projector description: mark %04x, version %03x, class %u, limits %u %u %u uA, minimum exposure %u "
              "us, build %02x\n",
              u16At(12), u16At(14), u16At(78), u32At(16), u32At(20), u32At(24), u32At(56), u16At(76));
  EXPECT_EQ(u16At(12), 0x1001);
  EXPECT_EQ(u16At(14), 0x202);  // device 0x01B6, module revision 2
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_GT(u32At(16 + 4 * i), 0u);
    EXPECT_EQ(u32At(16 + 4 * i) % 1000u, 0u);
  }
  EXPECT_EQ(u32At(28), 0u);
  EXPECT_EQ(u32At(56), 220u);
  EXPECT_FALSE(Has("capture command 146 not supported"));
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The host selects the chip's OTP page (0x0627, pages 0 and 1; a higher page
// is refused and the register kept) and its test mode (0x0628,
// 0xBC = 0x31 or 0).
TEST_F(ProjectorStream, OtpPageAndTestModeThroughTheHost) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  struct {
    uint16_t id;
    uint32_t value;
    bool refused;
    uint16_t reg;
    uint8_t expected;
  } const cases[] = {
      {0x0627, 1, false, 0x24, 1},    {0x0627, 2, true, 0x24, 1}, {0x0627, 0, false, 0x24, 0},
      {0x0628, 1, false, 0xBC, 0x31}, {0x0628, 0, false, 0xBC, 0},
  };
  for (auto const& k : cases) {
    s.Send(k.id, kChannel, k.id == 0x0627 ? 16 : 13, [&](uint8_t* b) {
      if (k.id == 0x0627)
        Put32(b, 12, k.value);
      else
        b[12] = uint8_t(k.value);
    });
    RunFor(5 * board::kMillisecond);  // the driver's queued write is out
    ASSERT_FALSE(s.Steps().empty());
    EXPECT_EQ(s.Steps().back().status != 0, k.refused) << std::hex << k.id << " " << k.value;
    EXPECT_EQ(chip.Value(k.reg), k.expected) << std::hex << k.id << " " << k.value;
  }
  EXPECT_TRUE(Has("OTP page 2 is out of range [0:1]."));
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The host's proximity off (0x0626): image capture closes the projector's
// proximity window (its control and safety words' window bits), and opens it
// again when the host sends 0; done either way.
TEST_F(ProjectorStream, ProximityOffThroughTheHost) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  for (uint32_t off : {1u, 0u}) {
    s.Send(0x0626, kChannel, 16, [=](uint8_t* b) { Put32(b, 12, off); });
    ASSERT_FALSE(s.Steps().empty());
    EXPECT_EQ(s.Steps().back().status, 0);
  }
  std::string const log = TerminalText();
  size_t const closed = log.find("disable rundel window 30400 70000000");
  size_t const opened = log.find("enable rundel window 400 0");
  EXPECT_NE(closed, std::string::npos);
  EXPECT_NE(opened, std::string::npos);
  EXPECT_LT(closed, opened);
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

// Image capture's debug hooks through the host's debug agent: the
// proximity-off hook with the marker and a value sends that value on to the
// coprocessor as a proximity-window signal (mode 1, state 1), and sends
// nothing without a value or when it opens the window; the usage hook
// answers the flood group's and the pattern group's on-time, each cut to 16
// bits, as the host's usage query (0x0625) counts them.
TEST_F(ProjectorStream, DebugHooksThroughTheDebugAgent) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  coproc::MotionModel model([this](uint32_t n) { return host->Memory().Allocate(n, 0x534E4352u); }, {});
  ASSERT_NO_FATAL_FAILURE(SetCoprocessorEndpoints(model));
  ASSERT_TRUE(s.Configure() && s.Lend()) << s.StepsText();
  LoadAndPowerOn(s);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 4);
  ASSERT_TRUE(s.Stop()) << s.StepsText();
  auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  CObject* ic = msc->ChannelRecord(kChannel)->imageCapture;
  ASSERT_NE(ic, nullptr);

  struct {
    uint64_t marker, value;
    bool sent;
  } const hooks[] = {{0xDEADBEEF, 0x2A5, true}, {0xDEADBEEF, 0, false}, {0, 0x2A5, false}};
  for (auto const& k : hooks) {
    size_t const before = model.requests.size();
    ASSERT_TRUE(fwtest::RunSpecial(*this, ic, 0, 0x20171013, k.marker, k.value));
    RunFor(2 * board::kMillisecond);
    ASSERT_EQ(model.requests.size(), before + (k.sent ? 1 : 0)) << std::hex << k.marker << " " << k.value;
    if (!k.sent) continue;
    auto const& m = model.requests.back();
    ASSERT_EQ(m.bytes.size(), 56u);
    uint32_t value = 0;
    std::memcpy(&value, m.bytes.data() + 52, 4);
    EXPECT_EQ(m.type, 196);
    EXPECT_EQ(m.bytes[50], 1);  // mode
    EXPECT_EQ(m.bytes[51], 1);  // state
    EXPECT_EQ(value, k.value);
  }

  std::vector<uint8_t> u = s.Send(0x0625, kChannel, 64);
  ASSERT_GE(u.size(), 64u);
  uint32_t usage[8];
  std::memcpy(usage, u.data() + 16, sizeof usage);
  size_t const from = TerminalText().size();
  ASSERT_TRUE(fwtest::RunSpecial(*this, ic, 0, 0x20170705, 0, 0, true));
  std::string const tail = TerminalText().substr(from);
  size_t const at = tail.find("SPECIAL FN - object: ");
  ASSERT_NE(at, std::string::npos) << tail;
  size_t const eq = tail.find("return = ", at);
  ASSERT_NE(eq, std::string::npos) << tail;
  uint32_t const answer = uint32_t(std::stoull(tail.substr(eq + 9), nullptr, 16));
  uint32_t const pattern = (usage[0] + usage[1]) & 0xFFFF, flood = usage[4] & 0xFFFF;
  std::printf("debug hooks: usage answer 0x%08x, pattern group %u us, flood group %u us (of the host's query)\n",
              answer, usage[0] + usage[1], usage[4]);
  EXPECT_GT(usage[1], 0u);
  EXPECT_EQ(answer, flood << 16 | pattern);
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The projector level property (0x509, through the host's property write):
// level 3 puts two flood frames before every frame of the sequence, so only
// a third of the frames carries the mode's pattern pulse (the flood template
// here, the driver's default mode, does not fire at this exposure); the
// script-enable property (0x731) with no script loaded changes nothing.
TEST_F(ProjectorStream, LevelPropertyInsertsFloodFrames) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  LoadAndPowerOn(s);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 5);
  auto property = [&s](uint32_t id, uint32_t value) {
    s.Send(0x0122, kChannel, 20, [=](uint8_t* b) {
      Put32(b, 12, id);
      Put32(b, 16, value);
    });
    ASSERT_FALSE(s.Steps().empty());
    EXPECT_EQ(s.Steps().back().status, 0) << std::hex << id;
  };
  auto count = [this](board::Time from, board::Time to) {
    size_t n = 0;
    for (auto const& p : chip.pulses)
      n += p.start > from && p.start <= to && std::fabs(p.mA[1] - kModeCurrentMa) < 10.0 ? 1 : 0;
    return n;
  };
  property(0x731, 1);
  board::Time const before = board::Now();
  s.Stream(board::kSecond / 2);
  // One pattern pulse a frame: the frame rate.
  double const perSecond = double(count(before, board::Now())) / (double(board::Now() - before) / board::kSecond);
  property(0x509, 3);
  board::Time const from = board::Now() + 2 * 34 * board::kMillisecond;
  s.Stream(board::kSecond);
  size_t const pattern = count(from, board::Now());
  double const frames = perSecond * double(board::Now() - from) / board::kSecond;
  std::printf("projector level 3: %zu pattern pulses in %.1f frames (%.1f pulses a second before)\n", pattern,
              frames, perSecond);
  EXPECT_GT(perSecond, 25.0);
  EXPECT_NEAR(double(pattern), frames / 3.0, 1.5);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// A sequence of two modes with their own currents and widths, mode 0 once
// and mode 3 twice: the frames play it in order, one pulse each at its
// mode's current and as wide as its mode's width: the sensor's exposure
// follows the sequence back and forth.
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
  // The widths are the modes': the channel's exposure loop is stopped.
  s.Send(0x0201, kChannel, 12);
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  s.Stream(board::kSecond / 2);
  ASSERT_GT(chip.pulses.size(), 9u);
  std::string order;
  double widths[2] = {}, worst[2] = {};
  for (size_t i = 0; i < chip.pulses.size(); ++i) {
    auto const& p = chip.pulses[i];
    int const m = std::fabs(p.mA[1] - 800) < 9.86 ? 0 : std::fabs(p.mA[1] - 400) < 9.86 ? 1 : -1;
    ASSERT_GE(m, 0) << p.mA[1];
    order += char('A' + m);
    widths[m] = double(p.end - p.start) / board::kMicrosecond;
    // Each pulse is as wide as its own mode's width (whole exposure lines).
    if (p.end != 0) worst[m] = std::max(worst[m], std::fabs(widths[m] - modes[m].us));
  }
  std::printf("sequence of modes: %s; pulse widths %.0f us (mode 0, %u us) and %.0f us (mode 3, %u us), worst "
              "width errors %.1f and %.1f us\n",
              order.c_str(), widths[0], modes[0].us, widths[1], modes[1].us, worst[0], worst[1]);
  EXPECT_LE(worst[0], 50.0);
  EXPECT_LE(worst[1], 50.0);
  // The table repeats A B B from its first entry on.
  for (size_t i = 0; i + 3 <= order.size(); i += 3) EXPECT_EQ(order.substr(i, 3), "ABB") << order;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}


// The infrared exposure filter's own flood frames while the projector plays
// no host sequence: the module's calibrated flood current comes through the
// host's configuration key, the matching flow lights the face, and the
// face's metered brightness reaches the target from 2 EV under and over.
TEST_F(ProjectorStream, FloodLitFaceExposureThroughTheMatchingFlow) {
  auto* ir = LightFaceByFloodOnly();
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  SendFloodCurrentAndPowerOn(s);
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  uint32_t hostFrames = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const&) { ++hostFrames; };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 3);
  auto* ae = static_cast<CAENorrowIR*>(CObject::GetByName("FlowAEIR03"));
  ASSERT_NE(ae, nullptr);
  CAEAFEIR* core = ae->IRCore();
  ASSERT_NE(core, nullptr);
  // The face as the face detection would give it.
  static _sROIInfoNode face;
  face = fwtest::FaceRecord(kChannel, 5000, 1, {{0.36f, 0.28f, 0.28f, 0.44f, 1, 1, 900}}, false);
  ASSERT_EQ(CROIService::instance->AddROI(1, &face), 0u);
  s.Send(0x3000, kChannel, 28, [](uint8_t* b) {
    uint32_t const words[4] = {0, 0, 1, 0};  // matching, no rate, session 1, no retry
    std::memcpy(b + 12, words, sizeof words);
  });
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  // The metered face of each lit frame the filter runs on; on the way, the
  // flow's pauses (the stream stopped after the projector step's lit frames)
  // and how long each lasted before the stream came back.
  int flowState = ae->GAZNState();
  board::Time pausedAt = 0;
  std::vector<double> pausesMs;
  uint32_t pauses = 0;
  auto litFaces = [&](board::Time span) {
    std::vector<int32_t> out;
    uint32_t seen = core->irMeta.frameCounter;
    board::Time const until = board::Now() + span;
    while (board::Now() < until) {
      RunFor(2 * board::kMillisecond);
      int const st = ae->GAZNState();
      if (st != flowState) {
        if (st == int(CAENorrowIR::MatchPause)) {
          ++pauses;
          pausedAt = board::Now();
        } else if (flowState == int(CAENorrowIR::MatchPause)) {
          pausesMs.push_back(double(board::Now() - pausedAt) / board::kMillisecond);
        }
        flowState = st;
      }
      if (core->irMeta.frameCounter == seen) continue;
      seen = core->irMeta.frameCounter;
      if (core->irSensor.illuminatorKind == 3 && !core->irSensor.skip) out.push_back(core->irMeta.faceBrightness);
    }
    return out;
  };
  // Settled on the flood, then the flood 4 times stronger (the exposure 2 EV
  // over), back, and 4 times weaker (2 EV under): the lit frames until the
  // face stays within 10 % of the target, and the last one's error.
  double const base = ir->render.scene.flood.luxAt1m;
  std::vector<int32_t> const settled = litFaces(2 * board::kSecond);
  ASSERT_FALSE(settled.empty());
  EXPECT_NEAR(settled.back(), 48, 4.8);
  size_t const sensorFrom = ir->frames.size();
  for (double ev : {2.0, -2.0}) {
    ir->render.scene.flood.luxAt1m = base * std::pow(2.0, ev);
    std::vector<int32_t> const m = litFaces(2 * board::kSecond);
    ir->render.scene.flood.luxAt1m = base;
    litFaces(2 * board::kSecond);
    ASSERT_FALSE(m.empty()) << ev;
    size_t within = m.size();
    while (within > 0 && std::abs(m[within - 1] - 48) <= 4.8) --within;
    double const error = (m.back() - 48) / 48.0;
    std::printf("infrared face AE on the stream, %+.0f EV: %zu lit frames, within 10%% from lit frame %zu, error "
                "%+.1f%%; metered:",
                ev, m.size(), within + 1, error * 100);
    for (int32_t f : m) std::printf(" %d", f);
    std::printf("\n");
    EXPECT_LE(within + 1, 10u) << ev;
    EXPECT_LE(std::fabs(error), 0.10) << ev;
  }
  // Every lit frame fired the flood at the calibrated current (within a
  // current step), and the flow kept its pauses: frames still reach the
  // host after each of them.
  size_t lit = 0;
  for (size_t i = sensorFrom; i < ir->frames.size(); ++i) lit += ir->frames[i].scene.flood.lit ? 1 : 0;
  // Every lit exposure is followed by the dark time before the next
  // exposure opens (within a line of the sensor's): the window of a frame
  // ends at its start and the next one opens its exposure before the next
  // frame start. The mean is over lit frames whose next frame follows
  // without a pause of the stream.
  double minDarkUs = 1e9, darkSum = 0, lineUs = 0;
  size_t darkCount = 0;
  for (size_t i = sensorFrom; i + 1 < ir->frames.size(); ++i) {
    auto const& f = ir->frames[i];
    if (!f.scene.flood.lit) continue;
    auto const& n = ir->frames[i + 1];
    lineUs = n.lineTimeSeconds * 1e6;
    double const opens = double(n.start) / board::kMicrosecond - n.exposureLines * lineUs;
    double const dark = opens - double(f.start) / board::kMicrosecond;
    minDarkUs = std::min(minDarkUs, dark);
    if (double(n.start - f.start) / board::kMicrosecond <= f.frameLength * f.lineTimeSeconds * 1e6 + 1) {
      darkSum += dark;
      ++darkCount;
    }
  }
  double const meanDarkUs = darkCount ? darkSum / double(darkCount) : 0;
  double worstCurrent = 0;
  for (auto const& p : chip.pulses) worstCurrent = std::max(worstCurrent, std::fabs(p.mA[2] - 1600));
  std::printf("flood frames: %zu of %zu sensor frames lit, %zu pulses, worst current error %.1f mA, dark time "
              "after a lit frame least %.0f us, mean %.0f us (of %zu streaming on), flow state %d, %u host frames\n",
              lit, ir->frames.size() - sensorFrom, chip.pulses.size(), worstCurrent, minDarkUs, meanDarkUs, darkCount,
              ae->GAZNState(), hostFrames);
  std::printf("flow pauses: %u, resumed after (ms):", pauses);
  for (double ms : pausesMs) std::printf(" %.0f", ms);
  std::printf("\n");
  // The flow does not stall in a pause: each one but the last ends, the
  // stream coming back, after at least the first pause's 100 ms.
  EXPECT_GE(pausesMs.size(), 2u);
  EXPECT_GE(pausesMs.size() + 1, size_t(pauses));
  for (double ms : pausesMs) EXPECT_GE(ms, 98.0);
  EXPECT_GT(lit, 20u);
  EXPECT_GE(minDarkUs, 16500.0 - lineUs);
  EXPECT_LE(worstCurrent, 9.86);
  EXPECT_GT(hostFrames, 150u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// A face-authentication flow started before the stream: the channel's start
// tells the infrared exposure filter, which sends capture its one-time start
// request (the flood, half the frame period with no lit exposure yet), so the
// first frame the projector can fire (the second: the first one's exposure
// opens before the projector starts) is lit, a frame before the flow's own
// results would light one. Outside a flow a start sends no request and the
// leading frames stay dark.
TEST_F(ProjectorStream, AStartInsideTheFlowLightsTheFirstFrame) {
  auto* ir = LightFaceByFloodOnly();
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  SendFloodCurrentAndPowerOn(s);
  auto* ae = static_cast<CAENorrowIR*>(CObject::GetByName("FlowAEIR03"));
  ASSERT_NE(ae, nullptr);
  auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  ASSERT_NE(msc->ChannelRecord(kChannel), nullptr);
  uint32_t const rate = msc->ChannelRecord(kChannel)->frameRate[0];
  ASSERT_NE(rate, 0u);
  uint32_t const periodUs = uint32_t(256000000ull / rate);
  auto gazn = [&](uint32_t id) {
    s.Send(id, kChannel, id == uint32_t(CISP_CMD_CH_GAZN_START) ? 28 : 12, [&](uint8_t* b) {
      if (id != uint32_t(CISP_CMD_CH_GAZN_START)) return;
      uint32_t const words[4] = {0, 0, 1, 0};  // matching, no rate, session 1, no retry
      std::memcpy(b + 12, words, sizeof words);
    });
    RunFor(5 * board::kMillisecond);
  };
  struct Run {
    uint32_t notes = 0, word0 = 0, word1 = 0;
    uint32_t secondExposureUs = 0;
    double lineUs = 0;
    std::string lit;  // the first frames, L lit, d dark
  };
  auto stream = [&](bool flow) {
    Run r;
    if (flow) gazn(CISP_CMD_CH_GAZN_START);
    uint32_t const notes = ae->icNoteCount;
    size_t const from = ir->frames.size();
    EXPECT_TRUE(s.Start()) << s.StepsText();
    s.Stream(board::kSecond / 5);
    for (uint32_t i = notes; i < ae->icNoteCount && i < 16; ++i)
      if ((ae->icNotes[i].word0 >> 28) == 2) ++r.notes, r.word0 = ae->icNotes[i].word0, r.word1 = ae->icNotes[i].word1;
    EXPECT_GT(ir->frames.size(), from);
    if (ir->frames.size() > from + 1) {
      auto const& f = ir->frames[from + 1];
      r.lineUs = f.lineTimeSeconds * 1e6;
      r.secondExposureUs = uint32_t(std::lround(f.exposureLines * r.lineUs));
    }
    for (size_t i = from; i < ir->frames.size() && i < from + 8; ++i) r.lit += ir->frames[i].scene.flood.lit ? 'L' : 'd';
    if (flow) gazn(CISP_CMD_CH_GAZN_STOP);
    EXPECT_TRUE(s.Stop()) << s.StepsText();
    return r;
  };
  Run const in = stream(true), out = stream(false);
  std::printf("start inside the flow: %u capture-start request(s) 0x%08x 0x%08x, second frame at %u us (period %u "
              "us), frames %s; outside: %u request(s), frames %s\n",
              in.notes, in.word0, in.word1, in.secondExposureUs, periodUs, in.lit.c_str(), out.notes,
              out.lit.c_str());
  EXPECT_EQ(in.notes, 1u);
  EXPECT_EQ(in.word0, 0x20030100u);
  EXPECT_EQ(in.word1 & 0xFFFFu, (periodUs / 2) & 0xFFFFu);
  EXPECT_EQ(in.lit.substr(0, 2), "dL") << in.lit;
  EXPECT_NEAR(double(in.secondExposureUs), periodUs / 2.0, in.lineUs + 1);
  EXPECT_EQ(out.notes, 0u);
  EXPECT_EQ(out.lit.substr(0, 2), "dd") << out.lit;
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

// A projector repeat sequence of a lit and a dark frame, given to the
// infrared exposure filter: its cycle runs on the capture's update groups,
// every lit frame followed by a dark one, until the empty sequence cancels it.
TEST_F(ProjectorStream, RepeatSequenceAlternatesLitAndDarkFramesUntilCancelled) {
  auto* ir = LightFaceByFloodOnly();
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  SendFloodCurrentAndPowerOn(s);
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 3);
  auto* ae = static_cast<CAENorrowIR*>(CObject::GetByName("FlowAEIR03"));
  ASSERT_NE(ae, nullptr);
  static sAEProjectorRepeatSequenceParams seq;
  auto post = [&](u8 count) {
    seq = {};
    seq.frameCount = count;
    seq.counterStep = 1;
    seq.kinds[0] = 3;  // lit by the flood
    seq.kinds[1] = 0;  // dark
    int rc = -2;
    fwtest::SpawnTask("TESTSEQ", 40, [&] { rc = ae->ProjectorRepeatParamsSet(kChannel, &seq, true); });
    RunUntil([&] { return rc != -2; }, 100 * board::kMillisecond);
    return rc;
  };
  size_t const logFrom = TerminalText().size();
  ASSERT_EQ(post(2), 0);
  size_t const from = ir->frames.size();
  s.Stream(board::kSecond);
  std::string lit;
  for (size_t i = from; i < ir->frames.size(); ++i) lit += ir->frames[i].scene.flood.lit ? 'L' : 'd';
  // Past its start (the leading frames and the groups already under way),
  // the cycle alternates.
  std::string const tail = lit.size() > 12 ? lit.substr(12) : "";
  std::printf("repeat sequence (lit, dark): %zu sensor frames: %s\n", lit.size(), lit.c_str());
  ASSERT_GT(tail.size(), 10u) << lit << TerminalText().substr(logFrom);
  EXPECT_EQ(tail.find("LL"), std::string::npos) << lit;
  EXPECT_EQ(tail.find("dd"), std::string::npos) << lit;
  std::string const log = TerminalText().substr(logFrom);
  EXPECT_EQ(log.find("not handled on this camera"), std::string::npos) << log;
  // The empty sequence ends the cycle: no frame of the stream is lit after
  // the few still queued.
  ASSERT_EQ(post(0), 0);
  size_t const after = ir->frames.size();
  s.Stream(board::kSecond / 2);
  size_t litAfter = 0;
  for (size_t i = after + 6; i < ir->frames.size(); ++i) litAfter += ir->frames[i].scene.flood.lit ? 1 : 0;
  EXPECT_GT(ir->frames.size(), after + 10);
  EXPECT_EQ(litAfter, 0u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The projector's driver chip lives on the rail the firmware switches: with
// the rail off it is silent; a host request that lights the rail for itself
// finds the chip answering (in its reset state) and leaves it silent again;
// with the rail back on a stream fires as before.
TEST_F(ProjectorStream, TheChipAnswersOnlyWhileItsRailIsOn) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  // Switches the projector's rail (channel 3, rail 3) as the firmware does.
  auto rail = [this](bool on) {
    bool done = false;
    fwtest::SpawnTask("TESTRAIL", 40, [&] {
      CPowerSupply* p = CPowerSupply::instance;
      done = (on ? p->TurnOnPower(kChannel, 3) : p->TurnOffPower(kChannel, 3)) != 0;
    });
    return done || RunUntil([&] { return done; }, 100 * board::kMillisecond);
  };
  // The auxiliary LDO is the rear cameras' too: with them off, switching the
  // rail off takes the LDO down with the output.
  bool rearOff = false;
  fwtest::SpawnTask("TESTREAR", 40, [&] {
    rearOff = CPowerSupply::instance->TurnOffPower(0, 5) != 0 && CPowerSupply::instance->TurnOffPower(1, 5) != 0;
  });
  ASSERT_TRUE(RunUntil([&] { return rearOff; }, 100 * board::kMillisecond));
  ASSERT_TRUE(chip.Powered());
  chip.Inject(chips::QuassoChip::Fault::kOverCurrent);  // latched: the power cycle clears it
  ASSERT_TRUE(rail(false));
  EXPECT_FALSE(chip.Powered());
  // The latched errors (request 0/1) read the chip's status through the bus.
  chips::I2cBus& bus = chips::Bus(3);
  size_t const from = bus.transfers.size();
  std::vector<uint8_t> q = s.Send(0x0622, kChannel, 32, [](uint8_t* b) {
    Put32(b, 12, 0);
    Put32(b, 16, 1);
  });
  ASSERT_FALSE(s.Steps().empty());
  EXPECT_EQ(s.Steps().back().status, 0);
  size_t toChip = 0, answered = 0;
  for (size_t i = from; i < bus.transfers.size(); ++i)
    if (bus.transfers[i].address == chips::QuassoChip::kAddress) {
      ++toChip;
      answered += bus.transfers[i].acked ? 1 : 0;
    }
  uint32_t words[2] = {};
  if (q.size() >= 28) std::memcpy(words, q.data() + 20, sizeof words);
  std::printf("request with the rail off: %zu transfers to the chip, %zu answered, errors %08x %08x; powered after: %d\n",
              toChip, answered, words[0], words[1], int(chip.Powered()));
  EXPECT_GT(toChip, 0u);
  EXPECT_EQ(answered, toChip);
  EXPECT_EQ(words[0], 0u) << "the chip came up in reset";
  EXPECT_FALSE(chip.Powered());
  // A stream with the rail on fires one pulse a frame as before.
  ASSERT_TRUE(rail(true));
  EXPECT_TRUE(chip.Powered());
  ASSERT_TRUE(s.Configure() && s.Lend()) << s.StepsText();
  LoadAndPowerOn(s);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 5);
  std::printf("after the rail's cycle: %zu pulses in 200 ms\n", chip.pulses.size());
  EXPECT_GT(chip.pulses.size(), 3u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}


// With the stream stopped the host's temperatures measure the module's
// sensor (on the coprocessor's bus) now and wait for it: a change of the
// module's temperature shows in the next query, not one query late. The
// chip's NTC and die readings come with it.
TEST_F(ProjectorStream, IdleTemperaturesMeasureTheModuleSensorNow) {
  chips::PembaChip sensor{0x10};
  sensor.temperatureC = 47.0;
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  coproc::MotionModel model([this](uint32_t n) { return host->Memory().Allocate(n, 0x534E4352u); }, {});
  ASSERT_NO_FATAL_FAILURE(SetCoprocessorEndpoints(model));
  model.chips[chips::PembaChip::kAddress] = &sensor;
  auto query = [&s] {
    std::vector<uint8_t> t = s.Send(0x0613, kChannel, 40);
    EXPECT_FALSE(s.Steps().empty());
    if (!s.Steps().empty()) {
      EXPECT_EQ(s.Steps().back().status, 0);
    }
    std::array<double, 7> v{};  // the host's order: t1 t2 t0 t4 t5 t3 t6
    for (uint32_t i = 0; i < 7 && t.size() >= 40; ++i) {
      int32_t w;
      std::memcpy(&w, t.data() + 12 + 4 * i, 4);
      v[i] = w / 100.0;
    }
    return v;
  };
  auto const warm = query();
  unsigned const conversions = sensor.conversions;
  sensor.temperatureC = 31.0;
  auto const cooled = query();
  std::printf("idle temperatures: module sensor %.2f C then %.2f C (model 47, 31), NTC %.2f C, die %.2f C "
              "(chip %.2f, %.2f)\n",
              warm[6], cooled[6], warm[1], warm[3], chip.ModuleC(), chip.DieC());
  EXPECT_NEAR(warm[6], 47.0, 2.6);
  EXPECT_NEAR(cooled[6], 31.0, 2.6);
  EXPECT_EQ(sensor.conversions, conversions + 1);  // the query's own, waited for
  EXPECT_NEAR(warm[1], chip.ModuleC(), 1.0);
  EXPECT_NEAR(warm[3], chip.DieC(), 1.0);
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The host's configuration check with the camera's rail off: the projector
// chip is read with the strobe's rails lit for the check, and dark again
// after it.
TEST_F(ProjectorStream, ConfigurationCheckPowersTheProjectorForItself) {
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  // The rear cameras' rails off too, so the shared LDO goes down with them.
  bool off = false;
  fwtest::SpawnTask("TESTRAIL", 40, [&] {
    CPowerSupply* p = CPowerSupply::instance;
    off = p->TurnOffPower(0, 5) != 0 && p->TurnOffPower(1, 5) != 0 && p->TurnOffPower(kChannel, 5) != 0 &&
          p->TurnOffPower(kChannel, 3) != 0;
  });
  ASSERT_TRUE(RunUntil([&] { return off; }, 100 * board::kMillisecond));
  ASSERT_FALSE(chip.Powered());
  unsigned stateReads = 0;
  chip.onRead = [&](uint16_t reg) { stateReads += reg == 0x07 ? 1 : 0; };
  chips::I2cBus& bus = chips::Bus(3);
  size_t const from = bus.transfers.size();
  std::vector<uint8_t> r = s.Send(0x0148, kChannel, 20);
  ASSERT_FALSE(s.Steps().empty());
  EXPECT_EQ(s.Steps().back().status, 0);
  chip.onRead = nullptr;
  size_t toChip = 0, answered = 0;
  for (size_t i = from; i < bus.transfers.size(); ++i)
    if (bus.transfers[i].address == chips::QuassoChip::kAddress) {
      ++toChip;
      answered += bus.transfers[i].acked ? 1 : 0;
    }
  uint32_t words[2] = {};
  if (r.size() >= 20) std::memcpy(words, r.data() + 12, sizeof words);
  std::printf("configuration check with the rails off: %zu transfers to the chip, %zu answered, state read %u "
              "times; valid %u, word 0x%x; powered after: %d\n",
              toChip, answered, stateReads, words[0], words[1], int(chip.Powered()));
  // The check's register reads are answered; the writes before and after
  // it (the check's torch) find the chip dark.
  EXPECT_GT(answered, 0u);
  EXPECT_LT(answered, toChip);
  EXPECT_EQ(stateReads, 1u);
  EXPECT_EQ(words[0], 0u);  // the module sensor is out of reach here
  EXPECT_FALSE(chip.Powered());
  EXPECT_FALSE(CPowerSupply::instance->IsPowerOn(kChannel, 3));
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}


// The face-authentication flow driven by the host: the flow's start and
// stop, the bracketing mode and request; the states the infrared exposure
// filter passes through, followed each millisecond of virtual time (with
// the time each was entered), how long each pause of the stream lasted, and
// each bracket burst of the exposure sequence: the filter's update counter
// as the burst started and once it was issued, and the bracket's mode.
struct HostFlow {
  struct Burst {
    uint32_t mode = 0;            // the channel's bracket mode as it was issued
    uint16_t before = 0, after = 0;  // the filter's counter at the start, after the batch
    bool issued = false;
  };
  fwtest::BoardTest& board;
  fwtest::StreamSession& s;
  CAENorrowIR* ae;
  std::vector<int> walk;
  std::vector<double> enteredMs;  // virtual time each state of the walk was entered
  std::vector<double> pausesMs;
  std::vector<Burst> bursts;
  board::Time pausedAt = 0;
  int sequence;
  HostFlow(fwtest::BoardTest& b, fwtest::StreamSession& session, CAENorrowIR* filter)
      : board(b),
        s(session),
        ae(filter),
        walk{filter->GAZNState()},
        enteredMs{double(board::Now()) / board::kMillisecond},
        sequence(filter->SequenceStateGet(kChannel)) {}
  // Flow type, no rate, the session (0 by default; sessions 1 and 2 pair
  // the first biometric capture with GMC), no retry.
  void Start(uint32_t type, uint32_t session = 0) {
    s.Send(CISP_CMD_CH_GAZN_START, kChannel, 28, [&](uint8_t* b) {
      uint32_t const words[4] = {type, 0, session, 0};
      std::memcpy(b + 12, words, sizeof words);
    });
  }
  void Stop() { s.Send(CISP_CMD_CH_GAZN_STOP, kChannel, 12, [](uint8_t*) {}); }
  void Bracket(uint16_t mode, uint16_t frames) {
    s.Send(0x0234, kChannel, 20, [&](uint8_t* b) { Put16(b, 12, mode); });
    s.Send(0x0222, kChannel, 292, [&](uint8_t* b) { Put16(b, 12, frames); });
  }
  // A burst starts as the sequence leaves its idle state for the bracket
  // states and is issued once it leaves the bracketing state; the counter
  // before is the one as the burst starts (the frame that ends a bracket
  // sets the filter's counter back to that frame's update, and may start
  // a held bracket at once).
  void Track() {
    int const now = ae->SequenceStateGet(kChannel);
    uint16_t const c = ae->Record(kChannel)->aeUpdateCounter;
    auto inBurst = [](int st) {
      return st == CAENorrow::AESeqBracketing || st == CAENorrow::AESeqBracketingEnd ||
             st == CAENorrow::AESeqBracketingSettle;
    };
    if (inBurst(now) && !inBurst(sequence)) bursts.push_back({0, c, 0, false});
    if (!bursts.empty() && !bursts.back().issued && now != CAENorrow::AESeqBracketing) {
      bursts.back() = {ae->Record(kChannel)->bracketingMode, bursts.back().before, c, true};
    }
    sequence = now;
  }
  bool FollowUntil(board::Time span, std::function<bool()> const& done) {
    board::Time const end = board::Now() + span;
    while (board::Now() < end && !done()) {
      board.RunFor(board::kMillisecond);
      Track();
      int const st = ae->GAZNState();
      if (st == walk.back()) continue;
      if (IsPause(st)) pausedAt = board::Now();
      if (IsPause(walk.back())) pausesMs.push_back(double(board::Now() - pausedAt) / board::kMillisecond);
      walk.push_back(st);
      enteredMs.push_back(double(board::Now()) / board::kMillisecond);
    }
    return done();
  }
  bool Follow(board::Time span, int until) {
    return FollowUntil(span, [&] { return walk.back() == until; });
  }
  static bool IsPause(int st) { return st == int(CAENorrowIR::MatchPause) || st == int(CAENorrowIR::EnrollPause); }
  // The walk with each further pause and its return folded.
  std::vector<int> Compact() const {
    std::vector<int> out;
    for (int st : walk) {
      size_t const n = out.size();
      if (IsPause(st) && n >= 2 && out[n - 2] == st) {
        out.pop_back();
        continue;
      }
      out.push_back(st);
    }
    return out;
  }
  void Print(char const* what) const {
    std::printf("%s through the host: states", what);
    for (size_t i = 0; i < walk.size(); ++i) std::printf(" %d@%.0f", walk[i], enteredMs[i] - enteredMs[0]);
    std::printf(" (state@ms from the first); %zu pauses (ms):", pausesMs.size());
    for (double ms : pausesMs) std::printf(" %.0f", ms);
    std::printf("\n");
    for (Burst const& b : bursts)
      std::printf("  bracket mode %u: counter %u, issued %u (%d frames)\n", b.mode, b.before, b.after,
                  int(b.after) - int(b.before) - 1);
  }
};

// Each host frame's internal record, found in capture's record pool by the
// frame's number and time stamp among the records capture sent (the record
// armed for the next frame, and the copy taken of it, carry this frame's
// number and time stamp until the next frame's start renumbers them, and
// once the pool recycles its records either may lie before the frame's
// own): the exposure update the frame carries,
// whether it ends a bracket, and the face network's share (the bracket
// mode, the flow running and the depth-cache mark).
struct InternalFrames {
  struct Frame {
    uint32_t number = 0;
    bool found = false;
    uint16_t counter = 0;
    bool lastOfBracket = false;
    sFDDcnFrameMeta share{};
  };
  std::vector<Frame> frames;
  std::function<void(fwtest::ReceivedFrame const&)> Watcher() {
    return [this](fwtest::ReceivedFrame const& f) {
      if (!f.hasMetadata || f.metadata == nullptr) return;
      host::HostMetadata md(f.metadata, f.metadataSize);
      Frame r;
      r.number = md.FrameNumber();
      auto* pool = static_cast<CBufferPoolStatic*>(CObject::GetByName("FrontIRICMeta"));
      ASSERT_NE(pool, nullptr);
      // The pool's records lie one after another from its block's first
      // 64-byte boundary, each padded to the next.
      uintptr_t const at = (reinterpret_cast<uintptr_t>(pool->Memory()) + 63) & ~uintptr_t(63);
      size_t const stride = (sizeof(sMetaData) + 63) & ~size_t(63);
      for (size_t k = 0; pool->Memory() != nullptr && k < pool->Carved(); ++k) {
        auto* m = reinterpret_cast<sMetaData*>(at + k * stride);
        if (m->frameNumber != r.number || m->frameTimestamp != md.Timestamp() || m->frameSent == 0) continue;
        r.found = true;
        sAEFrameMeta const* fm = AEFrameMeta(m);
        std::memcpy(&r.counter, fm->applied + 4, 2);
        r.lastOfBracket = fm->lastBracketingCapture != 0;
        r.share = *FDDcnFrameMeta(m);
        break;
      }
      frames.push_back(r);
    };
  }
  size_t Found() const {
    return size_t(std::count_if(frames.begin(), frames.end(), [](Frame const& f) { return f.found; }));
  }
};

// The bursts the flow's brackets gave, each as {mode, frames planned}: the
// counter after the batch stands that many past the one before it, plus
// the batch's own update (the bracket's frames carry before + 1 on).
void ExpectBursts(HostFlow const& f, std::vector<std::pair<uint32_t, int>> const& want) {
  ASSERT_EQ(f.bursts.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    HostFlow::Burst const& b = f.bursts[i];
    EXPECT_TRUE(b.issued) << i;
    EXPECT_EQ(b.mode, want[i].first) << i;
    EXPECT_EQ(int(b.after) - int(b.before) - 1, want[i].second) << i;
  }
}

// The matching flow on the stream with the flood lighting the face: it walks
// from the face to the projector step, pauses the stream with the growing
// pauses (100, 250, 400 and 800 ms of virtual time) while no biometric
// request comes, takes the GMC frame its GMC step sets up (mode 13, one
// frame), then the held biometric bracket (mode 11, twelve frames) and the
// probe (mode 12, two frames) from capture's frames and ends in Idle; an
// enrolment start during the flow is refused.
TEST_F(ProjectorStream, MatchingFlowWalksToIdleThroughTheHost) {
  LightFaceByFloodOnly();
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  SendFloodCurrentAndPowerOn(s);
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  ASSERT_TRUE(s.Start()) << s.StepsText();
  CAENorrowIR* ae = nullptr;
  ASSERT_NO_FATAL_FAILURE(StreamToTheFace(s, ae));
  HostFlow f(*this, s, ae);
  f.Start(0);
  ASSERT_TRUE(f.Follow(board::kSecond, CAENorrowIR::MatchProjectorOn));
  f.Start(1);  // an enrolment start during the matching flow
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  ASSERT_TRUE(f.FollowUntil(12 * board::kSecond, [&] { return f.pausesMs.size() >= 18; })) << f.pausesMs.size();
  ASSERT_TRUE(f.Follow(2 * board::kSecond, CAENorrowIR::MatchProjectorOn));
  f.Bracket(11, 12);
  ASSERT_TRUE(f.Follow(3 * board::kSecond, CAENorrowIR::MatchBioDone)) << f.walk.back();
  f.Bracket(12, 2);
  bool const idle = f.Follow(3 * board::kSecond, CAENorrowIR::GAZNIdle);
  f.Print("matching flow");
  EXPECT_TRUE(idle);
  using G = CAENorrowIR;
  std::vector<int> const want = {G::GAZNIdle,         G::MatchFaceAE,     G::MatchProjectorOn, G::MatchPause,
                                 G::MatchProjectorOn, G::MatchBioDoublet, G::MatchBioCaptured, G::MatchBioDone,
                                 G::MatchSecret,      G::GAZNIdle};
  EXPECT_EQ(f.Compact(), want);
  // Each bracket is issued in one batch, the counter advanced by the frames
  // the infrared core planned: the GMC frame (1), then the biometric pairs
  // held until it was issued (12), the probe (2).
  ExpectBursts(f, {{13, 1}, {11, 12}, {12, 2}});
  EXPECT_NE(TerminalText().find("Receive GAZNStart for ENROLLMENT during active AUTHENTICATION flow!"),
            std::string::npos);
  // Each pause lasts its step's time (the stream comes back within a poll
  // of the end).
  std::vector<double> const steps = {100, 100, 100, 100, 250, 250, 250, 250, 250, 250,
                                     400, 400, 400, 400, 400, 400, 400, 800};
  ASSERT_GE(f.pausesMs.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(f.pausesMs[i], steps[i], 2.0) << i;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The enrolment flow loops: each biometric bracket the host asks for is
// captured (the first paired with GMC, 11 frames where the host asked 12)
// and the flow goes back to the face, whose next lit frame brings the
// projector step again; the host's stop ends it in Idle.
TEST_F(ProjectorStream, EnrolmentLoopsBackToTheFaceThroughTheHost) {
  LightFaceByFloodOnly();
  fwtest::StreamSession s(*this, Options());
  ASSERT_NO_FATAL_FAILURE(StartFloodLit(s));
  CAENorrowIR* ae = nullptr;
  ASSERT_NO_FATAL_FAILURE(StreamToTheFace(s, ae));
  HostFlow f(*this, s, ae);
  using G = CAENorrowIR;
  f.Start(1);
  // Each capture is asked for once the face is lit (the projector step);
  // after it the flow is back at the face.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(f.Follow(2 * board::kSecond, G::EnrollProjectorOn)) << pass << " at " << f.walk.back();
    f.Bracket(11, 12);
    ASSERT_TRUE(f.Follow(3 * board::kSecond, G::EnrollBioCaptured)) << pass << " at " << f.walk.back();
    ASSERT_TRUE(f.Follow(board::kSecond, G::EnrollFaceAE)) << pass << " at " << f.walk.back();
  }
  f.Stop();
  bool const idle = f.Follow(board::kSecond, G::GAZNIdle);
  f.Print("enrolment flow");
  EXPECT_TRUE(idle);
  // The walk without the projector step's pauses: three captures, each
  // back to the face and lit again.
  std::vector<int> got;
  for (int st : f.walk)
    if (st != G::EnrollPause && (got.empty() || got.back() != st)) got.push_back(st);
  std::vector<int> const want = {
      G::GAZNIdle,          G::EnrollFaceAE,     G::EnrollProjectorOn, G::EnrollBioGMCDoublet, G::EnrollBioCaptured,
      G::EnrollFaceAE,      G::EnrollProjectorOn, G::EnrollBioDoublet, G::EnrollBioCaptured,   G::EnrollFaceAE,
      G::EnrollProjectorOn, G::EnrollBioDoublet,  G::EnrollBioCaptured, G::EnrollFaceAE,       G::GAZNIdle};
  EXPECT_EQ(got, want);
  EXPECT_EQ(f.walk.back(), int(G::GAZNIdle));
  // The GMC-paired capture (kind 100) plans its probe frame and five pairs.
  ExpectBursts(f, {{100, 11}, {11, 12}, {11, 12}});
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The frames of a matching flow through the host carry, in their internal
// records, the bracket mode of the exposure entry that made them (13 the
// GMC frame, 11 the biometric pairs, 12 the probe, none elsewhere), the flow
// running as they
// started (none before the start and after the probe's return to Idle), and
// the depth-cache mark on the first frame after each change of flow. Each
// bracket's frames carry consecutive updates from the one its batch sent,
// its last frame alone the bracket's end and the update one before the
// filter's counter after the batch, which the filter then takes as its own.
TEST_F(ProjectorStream, MatchingFlowFramesCarryTheirBracketModeAndTheDepthCacheMark) {
  LightFaceByFloodOnly();
  fwtest::StreamSession s(*this, Options());
  ASSERT_NO_FATAL_FAILURE(StartFloodLit(s));
  InternalFrames seen;
  s.onFrame = seen.Watcher();
  CAENorrowIR* ae = nullptr;
  ASSERT_NO_FATAL_FAILURE(StreamToTheFace(s, ae));
  HostFlow f(*this, s, ae);
  f.Start(0);
  ASSERT_TRUE(f.Follow(board::kSecond, CAENorrowIR::MatchProjectorOn));
  f.Bracket(11, 12);
  ASSERT_TRUE(f.Follow(3 * board::kSecond, CAENorrowIR::MatchBioDone)) << f.walk.back();
  f.Bracket(12, 2);
  ASSERT_TRUE(f.Follow(3 * board::kSecond, CAENorrowIR::GAZNIdle)) << f.walk.back();
  s.Stream(board::kSecond / 3);
  f.Print("matching flow's frames");
  ASSERT_EQ(f.bursts.size(), 3u);
  // One mark a frame: '.' no bracket, 'g' the GMC frame, 'b' the biometric
  // pairs, 'p' the probe, '?' any other mode; the flow as '-' none, '0' matching; '*'
  // where the depth-cache mark is set; 'E' a bracket's end.
  std::vector<InternalFrames::Frame> found;
  for (InternalFrames::Frame const& fr : seen.frames)
    if (fr.found) found.push_back(fr);
  std::string brackets, flows, marks, ends;
  for (InternalFrames::Frame const& fr : found) {
    uint8_t const m = fr.share.bracketMode;
    brackets += m == kFDDcnBracketNone ? '.' : m == 13 ? 'g' : m == 11 ? 'b' : m == 12 ? 'p' : '?';
    flows += fr.share.flowType == 0xFFFFFFFFu ? '-' : char('0' + (fr.share.flowType & 7));
    marks += fr.share.depthEmptyIn != 0 ? '*' : ' ';
    ends += fr.lastOfBracket ? 'E' : ' ';
  }
  std::printf("internal records of %zu of %zu host frames\nbrackets %s\nends     %s\nflows    %s\nmarks    %s\n",
              found.size(), seen.frames.size(), brackets.c_str(), ends.c_str(), flows.c_str(), marks.c_str());
  std::printf("  bracket frames (frame:update, E the end):");
  for (InternalFrames::Frame const& fr : found)
    if (fr.share.bracketMode != kFDDcnBracketNone || fr.lastOfBracket)
      std::printf(" %u:%u%s", fr.number, fr.counter, fr.lastOfBracket ? "E" : "");
  std::printf("\n");
  EXPECT_GE(found.size() * 10, seen.frames.size() * 9);
  EXPECT_EQ(brackets.find('?'), std::string::npos) << brackets;
  // The GMC frame: one frame with its batch's update and its own end,
  // before the biometric pairs.
  size_t const gmc = brackets.find('g');
  ASSERT_NE(gmc, std::string::npos) << brackets;
  EXPECT_EQ(brackets.find('g', gmc + 1), std::string::npos) << brackets;
  EXPECT_EQ(found[gmc].counter, f.bursts[0].before + 1);
  // The biometric pairs: one run of 12 frames after it, updates from the
  // batch's on, the end on its last frame only.
  size_t const pairs = brackets.find('b');
  ASSERT_NE(pairs, std::string::npos) << brackets;
  EXPECT_GT(pairs, gmc);
  EXPECT_EQ(brackets.find_first_not_of('b', pairs), pairs + 12) << brackets;
  EXPECT_EQ(brackets.find('b', pairs + 12), std::string::npos) << brackets;
  ASSERT_LE(pairs + 12, found.size());
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(found[pairs + i].counter, f.bursts[1].before + 1 + i) << i;
  EXPECT_EQ(found[pairs + 11].counter + 1, f.bursts[1].after);
  // The probe: one run of its 2 frames after the pairs, with the two
  // updates from the batch's on, the end on its second frame only (a
  // bracket's end on one frame: the filter posts its completion once).
  size_t const probe = brackets.find('p');
  ASSERT_NE(probe, std::string::npos) << brackets;
  EXPECT_GT(probe, pairs + 11);
  EXPECT_EQ(brackets.find_first_not_of('p', probe), probe + 2) << brackets;
  EXPECT_EQ(brackets.find('p', probe + 2), std::string::npos) << brackets;
  ASSERT_LE(probe + 2, found.size());
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(found[probe + i].counter, f.bursts[2].before + 1 + i) << i;
  std::string wantEnds(ends.size(), ' ');
  wantEnds[gmc] = wantEnds[pairs + 11] = wantEnds[probe + 1] = 'E';
  EXPECT_EQ(ends, wantEnds);
  EXPECT_EQ(found[probe + 1].counter + 1, f.bursts[2].after);
  // The flow: none, the matching flow, none again; the mark on the first
  // frame of each span after the first.
  size_t const on = flows.find('0'), off = flows.find('-', on);
  ASSERT_NE(on, std::string::npos) << flows;
  ASSERT_NE(off, std::string::npos) << flows;
  EXPECT_EQ(flows.find_first_not_of('-'), on);
  EXPECT_EQ(flows.find_first_not_of('0', on), off) << flows;
  EXPECT_EQ(flows.find_first_not_of('-', off), std::string::npos) << flows;
  std::string want(marks.size(), ' ');
  want[on] = want[off] = '*';
  EXPECT_EQ(marks, want);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// Sessions 1 and 2 of the matching flow pair its first biometric capture
// with GMC: the GMC step takes the GMC frame (mode 13) and then the paired
// capture (kind 100: its probe frame and five pairs, 11 frames) instead of
// the held request's mode; the host's second biometric request is captured
// as mode 11 and the probe ends the flow in Idle. Both sessions run in one
// stream: Idle forgets that GMC was entered, so the second flow pairs its
// first capture again. The GMC frame's completion arrives while the flow is
// already in the paired capture, whose table has no row for it: it changes
// nothing (no GMC progress bit is ever set).
TEST_F(ProjectorStream, MatchingSessionsPairTheFirstCaptureWithGmcThroughTheHost) {
  LightFaceByFloodOnly();
  fwtest::StreamSession s(*this, Options());
  ASSERT_NO_FATAL_FAILURE(StartFloodLit(s));
  InternalFrames seen;
  s.onFrame = seen.Watcher();
  CAENorrowIR* ae = nullptr;
  ASSERT_NO_FATAL_FAILURE(StreamToTheFace(s, ae));
  HostFlow f(*this, s, ae);
  using G = CAENorrowIR;
  uint32_t progressSeen = 0;
  auto reach = [&](board::Time span, int until) {
    return f.FollowUntil(span, [&] {
      progressSeen |= ae->gmcProgress;
      return f.walk.back() == until;
    });
  };
  for (uint32_t session : {1u, 2u}) {
    SCOPED_TRACE(session);
    f.Start(0, session);
    ASSERT_TRUE(reach(board::kSecond, G::MatchProjectorOn)) << f.walk.back();
    EXPECT_EQ(ae->doubleBio, 1u);
    f.Bracket(11, 12);
    ASSERT_TRUE(reach(3 * board::kSecond, G::MatchBioDone)) << f.walk.back();
    EXPECT_EQ(ae->gmcEntered, 1u);
    f.Bracket(11, 12);
    ASSERT_TRUE(reach(3 * board::kSecond, G::MatchBioCaptured)) << f.walk.back();
    ASSERT_TRUE(reach(3 * board::kSecond, G::MatchBioDone)) << f.walk.back();
    f.Bracket(12, 2);
    ASSERT_TRUE(reach(3 * board::kSecond, G::GAZNIdle)) << f.walk.back();
    EXPECT_EQ(ae->gmcEntered, 0u);
  }
  s.Stream(board::kSecond / 3);
  f.Print("matching sessions 1 and 2");
  std::vector<int> got;
  for (int st : f.walk)
    if (st != G::MatchPause && (got.empty() || got.back() != st)) got.push_back(st);
  std::vector<int> const flow = {G::MatchFaceAE,      G::MatchProjectorOn, G::MatchBioGMCDoublet, G::MatchBioCaptured,
                                 G::MatchBioDone,     G::MatchBioDoublet,  G::MatchBioCaptured,   G::MatchBioDone,
                                 G::MatchSecret,      G::GAZNIdle};
  std::vector<int> want = {G::GAZNIdle};
  want.insert(want.end(), flow.begin(), flow.end());
  want.insert(want.end(), flow.begin(), flow.end());
  EXPECT_EQ(got, want);
  ExpectBursts(f, {{13, 1}, {100, 11}, {11, 12}, {12, 2}, {13, 1}, {100, 11}, {11, 12}, {12, 2}});
  EXPECT_EQ(progressSeen, 0u);
  // The frames: each bracket a run of its entries' modes ('g' GMC, 'b'
  // pairs, 'p' probe; the paired capture is its probe frame, a GMC frame,
  // and its pairs) with the bracket's end on its last frame only; the
  // depth-cache mark on the first frame of each flow, of the second flow
  // started at once after the first one's end, and of the span after it.
  std::string modes, ends, flows, marks;
  for (InternalFrames::Frame const& fr : seen.frames) {
    if (!fr.found) continue;
    uint8_t const m = fr.share.bracketMode;
    modes += m == kFDDcnBracketNone ? '.' : m == 13 ? 'g' : m == 11 ? 'b' : m == 12 ? 'p' : '?';
    ends += fr.lastOfBracket ? 'E' : ' ';
    flows += fr.share.flowType == 0xFFFFFFFFu ? '-' : char('0' + (fr.share.flowType & 7));
    marks += fr.share.depthEmptyIn != 0 ? '*' : ' ';
  }
  std::printf("brackets %s\nends     %s\nflows    %s\nmarks    %s\n", modes.c_str(), ends.c_str(), flows.c_str(),
              marks.c_str());
  EXPECT_GE(modes.size() * 10, seen.frames.size() * 9);
  std::vector<std::string> runs;
  std::string wantEnds(ends.size(), ' ');
  for (size_t i = 0; i < modes.size(); ++i) {
    if (modes[i] == '.') continue;
    if (i == 0 || modes[i - 1] == '.') runs.emplace_back();
    runs.back() += modes[i];
    if (i + 1 == modes.size() || modes[i + 1] == '.') wantEnds[i] = 'E';
  }
  std::vector<std::string> const one = {"g", "gbbbbbbbbbb", "bbbbbbbbbbbb", "pp"};
  std::vector<std::string> want2 = one;
  want2.insert(want2.end(), one.begin(), one.end());
  EXPECT_EQ(runs, want2);
  EXPECT_EQ(ends, wantEnds);
  // Both flows are type 0: the frames' flow reads 0 from the first start to
  // the second flow's end.
  size_t const on = flows.find('0'), off = flows.find('-', on);
  ASSERT_NE(on, std::string::npos) << flows;
  ASSERT_NE(off, std::string::npos) << flows;
  EXPECT_EQ(flows.find_first_not_of('0', on), off) << flows;
  EXPECT_EQ(flows.find_first_not_of('-', off), std::string::npos) << flows;
  size_t const firstProbeEnd = ends.find('E', modes.find('p')), secondGmc = modes.find('g', firstProbeEnd);
  size_t const restart = marks.find('*', on + 1);
  EXPECT_EQ(marks.find('*'), on) << marks;
  EXPECT_GT(restart, firstProbeEnd) << marks;
  EXPECT_LT(restart, secondGmc) << marks;
  EXPECT_EQ(marks.find('*', restart + 1), off) << marks;
  EXPECT_EQ(std::count(marks.begin(), marks.end(), '*'), 3) << marks;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
