// Capture's projector control against the structured-light driver and the
// projector chip model: the host's modes and sequence played frame by frame
// (flood frames, loops that come back on every pass), one pulse a frame at
// the mode's current with the sensor exposure following the pulse width,
// the pulse limit under a too-close report, the error filter's switch-off,
// the strobe history and its dump, and the projector script's refusals and
// lines.
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../../drivers/STROBE/StrobeFixture.h"
#include "drivers/STROBE/CStrobeQuasso.h"
#include "common/misc/IspTimeBase.h"
#include "filters/IC/CICProjectorControl.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CTaskPool.h"
#include "hollin.h"
#include "quasso.h"

namespace {

using strobetest::NewBus;
using strobetest::WaitMs;

// The sensor side: the exposure it has programmed follows each accepted
// update; frame starts and numbers are the test's.
struct Host : CICProjectorHost {
  int ExposureTimeUpdate(u32 us) override {
    exposures.push_back(us);
    if (during) during();
    if (!refuse && !stuck) programmed = us;
    return refuse ? 1 : 0;
  }
  u64 FrameStartUsGet() override { return frameStart; }
  u32 FrameNumberGet() override { return frame; }
  u32 SensorExposureGet() override { return programmed; }
  u64 frameStart = 0;
  u32 frame = 0, programmed = 0;
  bool stuck = false;  // the sensor takes the update but keeps its exposure
  std::function<void()> during;  // runs inside the sensor call
  u32 FrameRateGet() override { return rate; }
  u32 ChannelGet() override { return 3; }
  u32 rate = 30 * 256;
  void ErrorNotify(u32 code, u32 value) override {
    notified.push_back(code);
    values.push_back(value);
  }
  std::vector<u32> exposures, notified, values;
  bool refuse = false;
  void StartSettingsApply(u16 r, u16 g) override {
    startRate = r;
    startGain = g;
    ++startSettings;
  }
  u32 startRate = 0, startGain = 0, startSettings = 0;
};

// One frame as capture and the sensor play it: the frame-start step, the
// arm time, then the sensor's strobe for the programmed pulse.
struct Frame {
  u32 entry;  // control-table index played
  u32 pulseWidth;
  double mA[3];
};

class ProjectorControl : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    chips::Bus(0).Attach(&chip);
    chips::Bus(0).Attach(&monitor);
    chip.heatPerJoule = 0.0;
  }
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    chips::Bus(0).Detach(&chip);
    chips::Bus(0).Detach(&monitor);
  }
  void WithProjector(std::function<void(CICProjectorControl&, CStrobeQuasso*)> body) {
    ASSERT_TRUE(RunInTask([&] {
      auto* q = static_cast<CStrobeQuasso*>(CStrobeQuasso::IsAttached(NewBus(), "Proj", CEnvironment::instance, 3));
      ASSERT_NE(q, nullptr);
      q->AllowOn();
      CICProjectorControl p("IC3", &host);
      ASSERT_TRUE(p.ProjectorInit(q));
      body(p, q);
    }));
  }
  Frame PlayFrame(CICProjectorControl& p) {
    Frame f{p.CurrentIndexGet(), 0, {}};
    p.ProjectorControl();
    f.pulseWidth = p.RecordGet().mode.word[2];
    WaitMs(1);
    chip.StrobeSignal(true);
    for (unsigned c = 0; c < 3; ++c) f.mA[c] = chip.Current(c);
    chip.StrobeSignal(false);
    return f;
  }
  static void Sequence(CICProjectorControl& p, std::vector<u16> modes, std::vector<u16> counts) {
    modes.push_back(64);
    counts.push_back(0);
    p.ProjectorSequenceSet(modes.data(), counts.data(), u32(modes.size()));
  }
  static void MarkLoop(CICProjectorControl& p, u32 index, u32 type) {
    ProjectorMode m = {};
    for (u32& w : m.word) w = 0xFFFFFFFFu;
    m.word[1] = type;
    p.ProjectorLUTUpdate(&m, index, 0);
  }
  Host host;
  chips::QuassoChip chip;
  chips::HollinChip monitor;
};

// A host sequence with one flood frame before each projector frame: one
// armed frame each, pattern frames at the mode's channel-1 current, the
// flood template (the driver's dark default) flagged, mode 5 lit on
// channel 2, and the sensor exposure following each entry's pulse width.
TEST_F(ProjectorControl, SequenceFiresOnePulseAFrameAtTheModesCurrent) {
  static std::vector<Frame> frames;
  static std::vector<u32> floods;
  static u32 count, played;
  frames.clear();
  floods.clear();
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso*) {
    p.FloodCountSet(1);
    Sequence(p, {1, 5}, {2, 1});
    count = p.TableCountGet();
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    for (int i = 0; i < 6; ++i) {
      frames.push_back(PlayFrame(p));
      floods.push_back(p.RecordGet().flags & 3u);
    }
    played = p.RecordGet().frameCount;
  });
  ASSERT_EQ(count, 6u);  // flood, 1, flood, 1, flood, 5
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(played, 6u);
  std::vector<u32> const expectedFlags = {3, 1, 3, 1, 3, 1};
  EXPECT_EQ(floods, expectedFlags);
  for (int i : {0, 2, 4})
    for (double mA : frames[i].mA) EXPECT_EQ(mA, 0.0) << i;
  for (int i : {1, 3}) {
    EXPECT_NEAR(frames[i].mA[1], 1529.0, 9.86) << i;
    EXPECT_EQ(frames[i].mA[2], 0.0) << i;
    EXPECT_EQ(frames[i].pulseWidth, 2940u) << i;
  }
  EXPECT_NEAR(frames[5].mA[2], 222.0, 8.3);
  EXPECT_EQ(frames[5].mA[1], 0.0);
  EXPECT_EQ(frames[5].pulseWidth, 1000u);
  EXPECT_EQ(chip.pulses.size(), 3u);
  // The sensor's exposure moves to the pulse width of the entry coming next.
  std::vector<u32> const expected = {2940, 1000, 2940};
  EXPECT_EQ(host.exposures, expected);
  std::printf("sequence: %zu lit pulses in 6 frames, pattern %.1f mA, mode 5 %.1f mA at 1000 us\n", chip.pulses.size(),
              frames[1].mA[1], frames[5].mA[2]);
}

// The usage counters over the same sequence, with the frame-start steps
// around each frame as capture runs them: each frame start counts the mode
// programmed for the frame before (the pattern mode's 1529 mA on group 0 as
// high-current time, mode 5 on group 2), the dark stretches of the flood
// frames add up once the emitters fire again, and a stream start clears
// them.
TEST_F(ProjectorControl, UsageCountsOnTimeByGroupAndTheDarkTime) {
  static u32 counters[8], shortCounters[4], afterStart[8];
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso*) {
    p.FloodCountSet(1);
    Sequence(p, {1, 5}, {2, 1});
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    // flood, 1, flood, 1, flood, 5, then a flood frame to count mode 5.
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(p.ProjectorConfigCheck(0), 1);
      PlayFrame(p);
      EXPECT_EQ(p.ProjectorConfigCheck(1), 1);
      WaitMs(10);
    }
    p.UsageGet(counters, shortCounters);
    p.ProjectorStop(true);
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    p.UsageGet(afterStart, shortCounters);
  });
  std::printf("usage: dh %u dl %u sh %u sl %u fl %u pa %u pb %u dark %u us\n", counters[0], counters[1], counters[2],
              counters[3], counters[4], counters[5], counters[6], counters[7]);
  u32 const expected[7] = {2 * 2940, 0, 0, 0, 1000, 0, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(counters[i], expected[i]) << i;
  // Three dark stretches of a frame (11 ms and the bus work) ended by a
  // firing frame; the last flood frame's is still open.
  EXPECT_GE(counters[7], 3u * 11000u);
  EXPECT_LT(counters[7], 3u * 20000u);
  for (u32 c : shortCounters) EXPECT_EQ(c, 0u);
  for (u32 c : afterStart) EXPECT_EQ(c, 0u);
}

// Loops in the sequence: the table holds exactly the entries played, a loop
// runs its count on every pass through the table, and a count of 16777215
// from a script loops for ever.
TEST_F(ProjectorControl, LoopsComeBackOnEveryPass) {
  static u32 const kEndTypes[] = {0x2000, 0xA000};
  static std::vector<u32> played[2];
  static u32 count[2];
  static bool zeroEntry[2];
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso* q) {
    for (int k = 0; k < 2; ++k) {
      p.ProjectorInit(q);
      MarkLoop(p, 10, 0xC000);
      MarkLoop(p, 11, kEndTypes[k]);
      // loop { 1, 2 } twice, then 4
      Sequence(p, {10, 1, 2, 11, 4}, {1, 1, 1, 2, 1});
      count[k] = p.TableCountGet();
      zeroEntry[k] = false;
      for (u32 i = 0; i < count[k]; ++i)
        if (p.TableGet()[i].pulseWidth == 0 && p.TableGet()[i].mode.word[1] != 0xA000u) zeroEntry[k] = true;
      p.ProjectorPowerOn(false);
      p.ProjectorStart(0);
      for (int i = 0; i < 10; ++i) played[k].push_back(PlayFrame(p).entry);
      p.ProjectorStop(true);
    }
  });
  std::vector<u32> const expected = {0, 1, 0, 1, 3, 0, 1, 0, 1, 3};
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(count[k], 4u) << kEndTypes[k];
    EXPECT_FALSE(zeroEntry[k]) << kEndTypes[k];
    EXPECT_EQ(played[k], expected) << kEndTypes[k];
  }
}

// A capture property's rebuild of the control table from another task
// waits for the table's reader in flight (the frame step, and the stream
// start reading its first entry): the reader's sensor call (synchronous bus
// work, where its task gives way) sees the table it started with, and the
// rebuild lands once the reader is done.
TEST_F(ProjectorControl, RebuildWaitsForTheReaderInFlight) {
  struct Seen {
    IRProjectorControl const *atCall, *afterWait, *afterStep;
    u32 countAfter;
    bool rebuilt;
  };
  static CICProjectorControl* shared;
  static Seen seen[2];  // the frame step, the stream start
  static bool* rebuilt;
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso*) {
    shared = &p;
    for (u32 k = 0; k < 2; ++k) {
      bool const atStart = k == 1;
      Seen& w = seen[k];
      w = Seen{};
      rebuilt = &w.rebuilt;
      p.FloodCountSet(0);
      Sequence(p, {1, 5}, {1, 1});
      p.ProjectorPowerOn(false);
      if (!atStart) p.ProjectorStart(0);
      host.during = [&p, &w] {
        if (w.atCall != nullptr) return;
        w.atCall = p.TableGet();
        auto rebuild = [] {
          shared->FloodCountSet(2);
          *rebuilt = true;
        };
        static void (*body)() = rebuild;
        ASSERT_NE(CTaskPool::instance->Spawn("REBUILD", 40, 2048, [] { body(); }, nullptr, false), 0);
        WaitMs(5);
        w.afterWait = p.TableGet();
      };
      if (atStart)
        p.ProjectorStart(0);
      else
        p.ProjectorControl();
      host.during = nullptr;
      WaitMs(1);
      w.afterStep = p.TableGet();
      w.countAfter = p.TableCountGet();
      p.ProjectorStop(true);
    }
  });
  for (Seen const& w : seen) {
    SCOPED_TRACE(&w == &seen[0] ? "frame step" : "stream start");
    ASSERT_NE(w.atCall, nullptr);
    EXPECT_EQ(w.afterWait, w.atCall);
    EXPECT_TRUE(w.rebuilt);
    EXPECT_NE(w.afterStep, w.atCall);
    EXPECT_EQ(w.countAfter, 6u);  // two flood frames before each of the two modes
  }
}

// The exposure filter's flood frames, with no host sequence to play: a lit
// frame fires the flood channel (2) at the calibrated current, a dark one
// fires nothing though the chip stays armed; no flood before the start,
// once a host sequence is loaded, or after the stop.
TEST_F(ProjectorControl, FloodFramesFollowTheExposureFilterWhileNoSequencePlays) {
  struct Step {
    bool lit, armed;
    double mA[3];
  };
  static std::vector<Step> steps;
  static bool beforeStart, withSequence, afterStop;
  steps.clear();
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso* q) {
    q->SpecialFn(1, 3, 1754000, 0);  // the flood emitter's calibrated current
    p.ProjectorPowerOn(false);
    beforeStart = p.FloodFrame(true, 2000);
    p.ProjectorStart(0);
    for (bool lit : {true, false, true, true, false}) {
      Step st{p.FloodFrame(lit, 2000), false, {}};
      WaitMs(1);
      st.armed = chip.Armed();
      chip.StrobeSignal(true);
      for (unsigned c = 0; c < 3; ++c) st.mA[c] = chip.Current(c);
      chip.StrobeSignal(false);
      steps.push_back(st);
    }
    p.ProjectorStop(true);
    afterStop = p.FloodFrame(true, 2000);
    Sequence(p, {1}, {1});
    p.ProjectorStart(0);
    withSequence = p.FloodFrame(true, 2000);
    p.ProjectorStop(true);
  });
  EXPECT_FALSE(beforeStart);
  EXPECT_FALSE(afterStop);
  EXPECT_FALSE(withSequence);
  ASSERT_EQ(steps.size(), 5u);
  bool const want[] = {true, false, true, true, false};
  for (size_t i = 0; i < steps.size(); ++i) {
    std::printf("flood frame %zu: lit %d, channel mA %.0f %.0f %.0f\n", i, int(steps[i].lit), steps[i].mA[0],
                steps[i].mA[1], steps[i].mA[2]);
    EXPECT_EQ(steps[i].lit, want[i]) << i;
    EXPECT_TRUE(steps[i].armed) << i;
    EXPECT_EQ(steps[i].mA[0], 0.0) << i;
    EXPECT_EQ(steps[i].mA[1], 0.0) << i;
    if (want[i])
      EXPECT_NEAR(steps[i].mA[2], 1754.0, 10.0) << i;
    else
      EXPECT_EQ(steps[i].mA[2], 0.0) << i;
  }
}

// The exposure filter's capture-start request lights the first frame with
// its illuminator at its exposure (the sensor following, its rate and gain
// handed on) and is used once; a start without one keeps the chip dark, and
// a host table wins over it.
TEST_F(ProjectorControl, CaptureStartRequestLightsTheFirstFrameOnce) {
  struct Start {
    double mA[3];
    u32 exposure, requestType;
  };
  static std::vector<Start> starts;
  static u32 settingsCalls, rate, gain;
  static std::vector<u32> exposures;
  starts.clear();
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso* q) {
    q->SpecialFn(1, 3, 1754000, 0);  // the flood emitter's calibrated current
    p.ProjectorPowerOn(false);
    auto start = [&] {
      p.ProjectorStart(10000);
      WaitMs(1);
      Start st{{}, p.ExposureGet(), p.OneShotGet().type};
      chip.StrobeSignal(true);
      for (unsigned c = 0; c < 3; ++c) st.mA[c] = chip.Current(c);
      chip.StrobeSignal(false);
      p.ProjectorStop(false);
      p.ProjectorPowerOn(false);
      starts.push_back(st);
    };
    p.OneShotSet({3, 4000, 20 * 256, 0x180});
    start();  // the request
    start();  // used up: dark
    Sequence(p, {1}, {1});
    p.OneShotSet({3, 4000, 20 * 256, 0x180});
    p.ProjectorPowerOn(false);
    start();  // the host's table
    settingsCalls = host.startSettings;
    rate = host.startRate;
    gain = host.startGain;
    exposures = host.exposures;
  });
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].exposure, 4000u);
  EXPECT_NEAR(starts[0].mA[2], 1754.0, 10.0);
  EXPECT_EQ(starts[0].mA[0], 0.0);
  for (Start const& st : starts) EXPECT_EQ(st.requestType, 8u);
  EXPECT_EQ(starts[1].exposure, 10000u);
  for (double mA : starts[1].mA) EXPECT_EQ(mA, 0.0);
  EXPECT_EQ(starts[2].mA[2], 0.0);  // mode 1 is a pattern, not the flood
  EXPECT_EQ(settingsCalls, 1u);
  EXPECT_EQ(rate, 20u * 256);
  EXPECT_EQ(gain, 0x180u);
  ASSERT_FALSE(exposures.empty());
  EXPECT_EQ(exposures[0], 4000u);
}

// A proximity session started by the exposure filter is signalled firing
// with the frame time at the first frame the projector fires, once; its end
// signals state 0 and keeps what was open; an end before any firing frame
// drops the start and signals nothing.
TEST_F(ProjectorControl, ProximitySessionSignalsItsFirstFiringFrameAndItsEnd) {
  static std::vector<u32> seen;  // id, state, pending after each step
  std::string log;
  static u32 lastId, kept;
  seen.clear();
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso* q) {
    q->SpecialFn(1, 3, 1754000, 0);
    p.FlagsSet(p.FlagsGet() | 4);
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    auto note = [&] {
      seen.insert(seen.end(), {p.ProximityIdGet(), p.ProximityStateGet(), p.PendingSignalIdGet()});
    };
    CLogger::Print("proximity steps\n");
    p.ProximitySession(0, false);  // nothing open: nothing sent
    p.ProximitySession(0, true);
    note();
    p.FloodFrame(false, 0);
    p.ProjectorUpdateRundelWindow();  // dark frame: still waiting
    note();
    p.FloodFrame(true, 2000);
    p.ProjectorUpdateRundelWindow();
    note();
    p.ProjectorUpdateRundelWindow();  // signalled once
    p.ProximitySession(0, false);
    note();
    lastId = p.LastSignalIdGet();
    kept = p.KeptSignalStateGet();
    p.ProximitySession(7, true);
    p.ProximitySession(7, false);
    p.FloodFrame(true, 2000);
    p.ProjectorUpdateRundelWindow();
    note();
  });
  log = TerminalText();
  ASSERT_NE(log.find("proximity steps\n"), std::string::npos);
  log = log.substr(log.find("proximity steps\n"));
  std::vector<u32> const want = {255, 0, 0,  255, 0, 0,  0, 1, 255,  255, 0, 255,  255, 0, 255};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(lastId, 0u);
  EXPECT_EQ(kept, 1u);
  size_t const firing = log.find("ProjectorRundelSignal 0 1 33333 @");
  EXPECT_NE(firing, std::string::npos) << log;
  EXPECT_NE(log.find("ProjectorRundelSignal 0 0 0 @", firing), std::string::npos) << log;
  EXPECT_EQ(log.find("ProjectorRundelSignal 0 1", firing + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("ProjectorRundelSignal 7"), std::string::npos) << log;
}

// Emitter channel 1 in pattern mode at 30 frames per second under a
// too-close report: 73 pulses, then the driver's protection: ten dark
// frames and one reduced pulse, until the report clears.
TEST_F(ProjectorControl, TooCloseReportLimitsThePulses) {
  static std::vector<Frame> frames;
  static u32 offs, stateOff, afterClear, record[7];
  static int switchedOffAt;
  frames.clear();
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso*) {
    Sequence(p, {1}, {1});
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    p.GDESafetyUpdate(0x0000, 500);  // bit 16 clear: too close
    switchedOffAt = -1;
    for (int i = 0; i < 95; ++i) {
      frames.push_back(PlayFrame(p));
      if (switchedOffAt < 0 && (p.StatusGet() & 0x2000) != 0) switchedOffAt = i;
    }
    p.SafetyQuery(&stateOff, &offs, record, 7);
    p.GDESafetyUpdate(0x10000, 0);
    afterClear = 0;
    for (int i = 0; i < 5; ++i) afterClear += PlayFrame(p).mA[1] > 1500.0 ? 1 : 0;
  });
  int full = 0;
  while (full < int(frames.size()) && frames[full].mA[1] > 1500.0) ++full;
  EXPECT_EQ(full, 73);
  EXPECT_EQ(switchedOffAt, 72);
  for (int i = 73; i < 83; ++i) EXPECT_EQ(frames[i].mA[1], 0.0) << i;
  EXPECT_GT(frames[83].mA[1], 0.0);
  EXPECT_LT(frames[83].mA[1], 1500.0);
  for (int i = 84; i < 94; ++i) EXPECT_EQ(frames[i].mA[1], 0.0) << i;
  EXPECT_EQ(stateOff, 3u);
  EXPECT_EQ(offs, 1u);
  EXPECT_EQ(afterClear, 5u);
  // The query's record: every triggered frame counted, the switch-off 72
  // frames of at least 1 ms after the detection.
  u64 const lastOff = u64(record[3]) << 32 | record[2], detected = u64(record[5]) << 32 | record[4];
  EXPECT_EQ(record[0], 95u);
  EXPECT_EQ(record[1], 0u);
  EXPECT_GE(lastOff, detected + 72 * 1000);
  EXPECT_EQ(record[6], u32(lastOff - detected));
  std::printf("too close: %d full pulses, reduced pulse %.1f mA after 10 dark frames; off %llu us after the "
              "detection\n",
              full, frames[83].mA[1], (unsigned long long)(lastOff - detected));
}

// Each fault the chip latches reaches the error filter under its own name
// and in the host's error words (A: the latched bytes of 0x7C, 0x7E, 0x80,
// 0x82, high first; B: 0x84's byte on top): an over-current is tracked as a
// burst, an open or shorted emitter is a drive fault, the chip's
// over-temperature neither; the module monitor's alert adds its status
// (notification 6), the temperature sensor's its own (5), a throttle the
// throttled code for the metadata.
TEST_F(ProjectorControl, ErrorFilterNamesEachFault) {
  using Fault = chips::QuassoChip::Fault;
  struct Case {
    Fault fault;
    bool overcurrent, drive;
    u32 wordA, topOfB;
    u16 status;  // besides 0x20
    u32 throttle;
  };
  static Case const cases[] = {{Fault::kOverCurrent, true, false, 0x01000000u, 0, 0, 0},
                               {Fault::kOpenEmitter, false, true, 0x00000001u, 0, 0, 0},
                               {Fault::kShortEmitter, false, true, 0x00001000u, 0, 0, 0},
                               {Fault::kOverTemperature, false, false, 0, 0x01, 0, 0},
                               {Fault::kMonitorAlert, false, false, 0x00400000u, 0, 0x40, 0},
                               {Fault::kSensorAlert, false, false, 0x00800000u, 0, 0x80, 0},
                               {Fault::kThrottle, false, false, 0x00040000u, 0, 0x100,
                                0x80000000u + chips::QuassoChip::kThrottleCode}};

  // All cases on one driver: each start resets the chip, which clears its
  // latches. Each case's lines follow its marker line in the log.
  struct Seen {
    u32 a, b, throttle;
    u16 status;
    std::vector<u32> codes, values;
  };
  static Seen seen[std::size(cases)];
  WithProjector([&](CICProjectorControl& p, CStrobeQuasso*) {
    for (size_t k = 0; k < std::size(cases); ++k) {
      Case const& c = cases[k];
      Seen& o = seen[k];
      CLogger::Print("fault case %d\n", int(k));
      host.notified.clear();
      host.values.clear();
      Sequence(p, {1}, {1});
      p.ProjectorPowerOn(false);
      p.ProjectorStart(0);
      if (c.fault == Fault::kMonitorAlert) monitor.SetStatus(0x15);
      chip.Inject(c.fault);
      p.ProjectorErrorFilter(0xFFFFFFFFu);
      o.a = p.ErrorWordAGet();
      o.b = p.ErrorWordBGet();
      o.throttle = p.ThrottleWordGet();
      o.status = p.StatusGet();
      o.codes = host.notified;
      o.values = host.values;
      p.ProjectorStop(true);
    }
  });
  std::string const log = TerminalText();
  for (size_t k = 0; k < std::size(cases); ++k) {
    Case const& c = cases[k];
    Seen const& o = seen[k];
    SCOPED_TRACE(int(c.fault));
    size_t const from = log.find("fault case " + std::to_string(k) + "\n");
    ASSERT_NE(from, std::string::npos);
    size_t const to = log.find("fault case " + std::to_string(k + 1) + "\n");
    std::string const lines = log.substr(from, to == std::string::npos ? std::string::npos : to - from);
    EXPECT_EQ(lines.find("OVERCURRENT ERROR DETECTED") != std::string::npos, c.overcurrent);
    EXPECT_EQ(lines.find("DC error") != std::string::npos, c.drive);
    EXPECT_EQ(o.a, c.wordA);
    EXPECT_EQ(o.b >> 24, c.topOfB);
    EXPECT_EQ(o.status & 0x1E0u, 0x20u | c.status);
    EXPECT_EQ(o.throttle, c.throttle);
    // Notifications 3 and 4 carry the words; the monitor's status (6) comes
    // only with its alert, the temperature sensor's (5) only with its.
    ASSERT_GE(o.codes.size(), 2u);
    EXPECT_EQ(o.codes[0], 3u);
    EXPECT_EQ(o.values[0], o.a);
    EXPECT_EQ(o.codes[1], 4u);
    EXPECT_EQ(o.values[1], o.b);
    size_t sixes = 0, fives = 0;
    for (size_t i = 0; i < o.codes.size(); ++i) {
      if (o.codes[i] == 6) {
        ++sixes;
        EXPECT_EQ(o.values[i], 0x15u);  // the monitor's status
      }
      fives += o.codes[i] == 5 ? 1 : 0;
    }
    EXPECT_EQ(sixes > 0, c.fault == Fault::kMonitorAlert);
    EXPECT_EQ(fives > 0, c.fault == Fault::kSensorAlert);
  }
}

// Over-current codes in every frame: tracking starts, the too-many-errors
// verdict darkens the emitters within the frame and keeps them dark; the
// next stream start arms the projector again.
TEST_F(ProjectorControl, RepeatedOverCurrentSwitchesTheProjectorOff) {
  static std::vector<Frame> frames;
  static int offAt;
  static double restarted;
  frames.clear();
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso*) {
    Sequence(p, {1}, {1});
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    offAt = -1;
    for (int i = 0; i < 10; ++i) {
      Frame f{p.CurrentIndexGet(), 0, {}};
      p.ProjectorControl();
      p.ProjectorErrorFilter(0x7C01);
      if (offAt < 0 && p.FaultOffGet()) offAt = i;
      WaitMs(1);
      chip.StrobeSignal(true);
      f.mA[1] = chip.Current(1);
      chip.StrobeSignal(false);
      frames.push_back(f);
    }
    p.ProjectorStop(true);
    Sequence(p, {1}, {1});
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    restarted = PlayFrame(p).mA[1];
  });
  EXPECT_EQ(offAt, 5);
  for (int i = 0; i < 5; ++i) EXPECT_GT(frames[i].mA[1], 1500.0) << i;
  for (int i = 5; i < 10; ++i) EXPECT_EQ(frames[i].mA[1], 0.0) << i;
  EXPECT_GT(restarted, 1500.0);
  EXPECT_FALSE(host.notified.empty());
  EXPECT_EQ(host.notified.front(), 3u);
}

// The strobe history over 20 frames of an alternating sequence: the ring
// keeps the newest 16, each record holding the mode programmed for the frame
// that started (its pulse start, width and currents), the frame before's
// start, the sensor's exposure (already the next entry's) and the pattern
// the metadata step took for it; a stream start empties the ring.
TEST_F(ProjectorControl, HistoryRingKeepsTheNewestSixteenFrames) {
  static sStrobeRecord rec[17];
  static bool has[17], afterStart;
  static u16 metaPattern[20];
  static u32 width[2], current[2][5];
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso*) {
    Sequence(p, {1, 5}, {1, 1});
    for (u32 e = 0; e < 2; ++e) {
      width[e] = p.TableGet()[e].pulseWidth;
      for (u32 g = 0; g < 5; ++g) current[e][g] = p.TableGet()[e].mode.word[3 + 3 * g];
    }
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    for (u32 i = 0; i < 20; ++i) {
      host.frameStart = 1000000 + u64(i) * 33333;
      host.frame = 100 + i;
      p.ProjectorConfigCheck(0);
      PlayFrame(p);
      u8 meta[CICProjectorControl::kMetaBytes] = {};
      p.MetaFill(meta, sizeof meta);
      memcpy(&metaPattern[i], meta + 28, 2);
      p.ProjectorConfigCheck(1);
    }
    for (u32 a = 0; a < 17; ++a) has[a] = p.HistoryGet(a, &rec[a]);
    p.ProjectorStop(true);
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    sStrobeRecord r;
    afterStart = p.HistoryGet(0, &r);
  });
  ASSERT_NE(width[0], width[1]);
  EXPECT_NE(metaPattern[0], metaPattern[1]);
  EXPECT_FALSE(has[16]);
  EXPECT_FALSE(afterStart);
  for (u32 a = 0; a < 16; ++a) {
    u32 const i = 19 - a;       // the frame recorded
    u32 const e = (i + 1) % 2;  // the entry played in the frame before
    SCOPED_TRACE(a);
    ASSERT_TRUE(has[a]);
    EXPECT_EQ(rec[a].frame, 100 + i);
    EXPECT_EQ(rec[a].pulseWidth, width[e]);
    EXPECT_EQ(rec[a].start, 1000000 + u64(i) * 33333 - width[e]);
    EXPECT_EQ(rec[a].previous, 1000000 + u64(i - 1) * 33333);
    EXPECT_EQ(rec[a].frameTime, 33333u);
    EXPECT_EQ(rec[a].exposure, width[1 - e]);
    for (u32 g = 0; g < 5; ++g) EXPECT_EQ(rec[a].currents[g], current[e][g]) << g;
    EXPECT_EQ(rec[a].pattern, metaPattern[i - 1]);
  }
}

// The dump walks the ring newest first and checks each record against the
// newer one: a frame start two frames after the last is a lost strobe, an
// exposure update the sensor did not take a pulse width it did not follow
// (also warned after that frame's step and at the next frame start). The dump asks the next
// frame start for its summary line; the error filter dumps too.
TEST_F(ProjectorControl, HistoryDumpFlagsLostStrobesAndUnfollowedWidths) {
  static sStrobeRecord rec[16];
  static u16 askedBefore, askedAfter;
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso*) {
    Sequence(p, {1, 5}, {1, 1});
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    u64 t = 1000000;
    for (u32 i = 0; i < 20; ++i) {
      t += i == 15 ? 2 * 33333 : 33333;
      host.stuck = i == 17;
      host.frameStart = t;
      host.frame = i;
      p.ProjectorConfigCheck(0);
      PlayFrame(p);
      p.ProjectorConfigCheck(1);
    }
    for (u32 a = 0; a < 16; ++a) p.HistoryGet(a, &rec[a]);
    CLogger::Print("dump 3\n");
    p.ProjectorConfigCheck(3);
    askedBefore = p.Status2Get();
    host.frameStart = t + 33333;
    host.frame = 20;
    CLogger::Print("next frame\n");
    p.ProjectorConfigCheck(0);
    askedAfter = p.Status2Get();
    CLogger::Print("filter\n");
    p.ProjectorErrorFilter(0x7C01);
  });
  std::string const log = TerminalText();
  size_t const dump = log.find("dump 3\n"), next = log.find("next frame\n"), filter = log.find("filter\n");
  ASSERT_TRUE(dump != std::string::npos && next != std::string::npos && filter != std::string::npos);
  auto count = [](std::string const& text, std::string const& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  std::string const lines = log.substr(dump, next - dump);
  std::printf("%s", lines.c_str());
  EXPECT_EQ(count(lines, "Frm(19): st "), 1u);
  for (int a = 0; a < 16; ++a) {
    char line[64];
    std::snprintf(line, sizeof line, "    -%02d: st %llu, pw %d,", a, (unsigned long long)rec[a].start,
                  int(rec[a].pulseWidth));
    EXPECT_EQ(count(lines, line), 1u) << line;
  }
  EXPECT_EQ(count(lines, "    -16:"), 0u);
  // Frame 15 is the late one (age 4), the sensor kept frame 17's exposure
  // into the record of frame 18 (age 1).
  EXPECT_EQ(count(lines, "missing track of strobes!"), 1u);
  EXPECT_EQ(count(lines, "missing track of strobes! " + std::to_string(rec[4].start) + " - " +
                             std::to_string(rec[5].start) + "\n"),
            1u);
  EXPECT_EQ(count(lines, "pulse width unexpected!"), 1u);
  EXPECT_EQ(count(lines, "pulse width unexpected! " + std::to_string(rec[0].pulseWidth) + " vs " +
                             std::to_string(rec[1].exposure) + "\n"),
            1u);
  ASSERT_NE(rec[0].pulseWidth, rec[1].exposure);
  std::string const before = log.substr(0, dump);
  EXPECT_EQ(count(before, "PW & Exp not the same!"), 1u);
  EXPECT_EQ(count(before, "PW & Exp not the same! frm #19 - " + std::to_string(rec[0].pulseWidth) + " vs " +
                              std::to_string(rec[1].exposure) + "\n"),
            1u);
  // After frame 18's step, the width just programmed against the exposure
  // its frame start found.
  EXPECT_EQ(count(before, "Proj config may missed!"), 1u);
  EXPECT_EQ(count(before, "frm 18: Proj config may missed! PW & exp not match! {" + std::to_string(rec[0].pulseWidth) +
                              " vs " + std::to_string(rec[1].exposure) + "}"),
            1u);
  EXPECT_EQ(askedBefore & 1u, 1u);
  EXPECT_EQ(askedAfter & 1u, 0u);
  EXPECT_EQ(count(log.substr(next, filter - next), "pr "), 1u);
  std::string const filtered = log.substr(filter);
  EXPECT_EQ(count(filtered, "Frm(20): st "), 1u);
  EXPECT_EQ(count(filtered, "    -15: st "), 1u);
}

// After each frame's step: the latch time of the pulse just programmed (the
// next frame start less its width) is kept, and a drive error names it once
// one is known; a latch within 100 us of the arming is logged; the frame is
// latched in the chip (its 0x46 write) unless flag bit 19 holds that back.
TEST_F(ProjectorControl, LatchCheckTakesTheLatchTimeAndLatchesTheFrame) {
  static u64 latch[3], start[3];
  static u32 width, latchWrites, heldWrites;
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso*) {
    Sequence(p, {1}, {1});
    width = p.TableGet()[0].pulseWidth;
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    CLogger::Print("no frame yet\n");
    chip.Inject(chips::QuassoChip::Fault::kOpenEmitter);
    p.ProjectorErrorFilter(0xFFFFFFFFu);
    p.ProjectorStop(true);
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    chip.writes.clear();
    // Two frames started just now, then one that started so long ago that
    // its next pulse latches 20 us from now.
    for (u32 i = 0; i < 3; ++i) {
      u64 const now = IspTimeCodeGet() / 6;
      start[i] = host.frameStart = i < 2 ? now : now - 33333 + width + 20;
      host.frame = 10 + i;
      CLogger::Print("frame %u\n", i);
      p.ProjectorConfigCheck(0);
      PlayFrame(p);
      p.ProjectorConfigCheck(1);
      latch[i] = p.LatchGet();
    }
    WaitMs(2);  // the queued writes out on the bus
    for (auto const& w : chip.writes) latchWrites += w.first == 0x46 ? 1 : 0;
    chip.writes.clear();
    p.FlagsSet(0x400 | 0x80000);
    for (u32 i = 0; i < 2; ++i) {
      p.ProjectorConfigCheck(0);
      PlayFrame(p);
      p.ProjectorConfigCheck(1);
    }
    WaitMs(2);
    for (auto const& w : chip.writes) heldWrites += w.first == 0x46 ? 1 : 0;
    host.frame = 12;
    CLogger::Print("drive error\n");
    chip.Inject(chips::QuassoChip::Fault::kOpenEmitter);
    p.ProjectorErrorFilter(0xFFFFFFFFu);
  });
  for (u32 i = 0; i < 2; ++i) EXPECT_EQ(latch[i], start[i] + 33333 - width) << i;
  EXPECT_EQ(latchWrites, 3u);
  EXPECT_EQ(heldWrites, 0u);
  std::string const log = TerminalText();
  size_t const first = log.find("no frame yet\n"), f2 = log.find("frame 2\n"), drive = log.find("drive error\n");
  ASSERT_TRUE(first != std::string::npos && f2 != std::string::npos && drive != std::string::npos);
  std::string const before = log.substr(first, log.find("frame 0\n") - first);
  EXPECT_NE(before.find("STRANGE! DC error at the 1st frame !"), std::string::npos);
  EXPECT_EQ(before.find("ERR: DC error"), std::string::npos);
  std::string const tooClose = "Strobe Latch Time too close to next pulse start! ";
  EXPECT_EQ(log.substr(first, f2 - first).find(tooClose), std::string::npos);
  EXPECT_NE(log.substr(f2, drive - f2).find(tooClose + std::to_string(latch[2]) + " vs "), std::string::npos);
  std::string const line = "ERR: DC error: fc 12, fr 1e00, {ls " + std::to_string(latch[2]) + " rv ";
  EXPECT_NE(log.substr(drive).find(line), std::string::npos) << line;
  EXPECT_EQ(log.substr(drive).find("STRANGE!"), std::string::npos);
}

// The step after the frame's programming warns when it runs more than 3 ms
// after the frame start (a warning: from debug level 20, and only while the
// projector runs); flag bit 0 prints the exposure and the programmed mode's
// five group currents.
TEST_F(ProjectorControl, LateStepWarnsOfJitterAndFlagBit0PrintsTheExposure) {
  struct Case {
    char const* what;
    u64 lateUs;  // the frame start this long before the step
    int level;
    u32 flags;
    bool stopped, jitter, expo;
  };
  static Case const cases[] = {
      {"late step", 5000, 20, 0x400, false, true, false},
      {"late step below the warning level", 5000, 19, 0x400, false, false, false},
      {"late step while stopped", 5000, 20, 0x400, true, false, false},
      {"step in time, flag bit 0", 1000, 20, 0x401, false, false, true},
  };
  static u64 start[std::size(cases)];
  static std::string expo[std::size(cases)];
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso*) {
    Sequence(p, {1}, {1});
    for (size_t k = 0; k < std::size(cases); ++k) {
      Case const& c = cases[k];
      p.DbgLevelSet(c.level);
      p.FlagsSet(c.flags);
      p.ProjectorPowerOn(false);
      p.ProjectorStart(0);
      host.frame = 7;
      host.frameStart = IspTimeCodeGet() / 6;
      p.ProjectorConfigCheck(0);
      PlayFrame(p);
      ProjectorMode const& m = p.RecordGet().mode;
      expo[k] = "ProjectorConfig: expo " + std::to_string(p.ExposureGet()) + " {";
      for (u32 g = 0; g < 5; ++g) expo[k] += std::to_string(m.word[3 + 3 * g]) + (g < 4 ? ", " : "} - @ ");
      if (c.stopped) p.ProjectorStop(true);
      start[k] = host.frameStart = IspTimeCodeGet() / 6 - c.lateUs;
      CLogger::Print("jitter case %d\n", int(k));
      p.ProjectorConfigCheck(1);
      CLogger::Print("jitter case end\n");
      p.ProjectorStop(true);
    }
  });
  std::string const log = TerminalText();
  for (size_t k = 0; k < std::size(cases); ++k) {
    Case const& c = cases[k];
    SCOPED_TRACE(c.what);
    size_t const from = log.find("jitter case " + std::to_string(k) + "\n");
    ASSERT_NE(from, std::string::npos);
    std::string const lines = log.substr(from, log.find("jitter case end\n", from) - from);
    std::string const jitter = "A big jitter detected frm 7 @" + std::to_string(start[k]) + ", ";
    EXPECT_EQ(lines.find(jitter) != std::string::npos, c.jitter) << lines;
    EXPECT_EQ(lines.find("WRN: ") != std::string::npos, c.jitter) << lines;
    EXPECT_EQ(lines.find(expo[k]) != std::string::npos, c.expo) << expo[k] << "\n" << lines;
  }
  EXPECT_NE(expo[3].find("{1529, "), std::string::npos) << expo[3];
}

// Flood frames with flag bit 10: a flood pulse whose latch comes within the
// emitter's rated minimum flood distance (14,882 us) of the last pulse's
// start is not let out (status 0x4000), nor one after the rated
// seven consecutive fast flood frames (frame time at most 17,649 us; status
// 0x8000); either keeps the emitters dark until the next start. Slower
// frames, a run broken by a patterned frame, and flag bit 10 clear fire
// every pulse.
TEST_F(ProjectorControl, FloodChecksHoldBackTooFastFloods) {
  struct Case {
    char const* what;
    u32 rate, flags;
    std::vector<u16> modes, counts;
    int lit;
    u16 status;
    char const* line;
  };
  static Case const cases[] = {
      {"70 fps", 70 * 256, 0x400, {5}, {1}, 1, 0x4000, "Potential DC error on flood: "},
      {"60 fps", 60 * 256, 0x400, {5}, {1}, 7, 0x8000, "Potential flood PC error: "},
      {"frames of 17,650 us", 14504, 0x400, {5}, {1}, 14, 0, nullptr},
      {"60 fps, a patterned frame after six floods", 60 * 256, 0x400, {5, 1}, {6, 1}, 14, 0, nullptr},
      {"70 fps, flag bit 10 clear", 70 * 256, 0, {5}, {1}, 14, 0, nullptr},
  };
  static int lit[std::size(cases)];
  static u16 status[std::size(cases)];
  static bool restartLit[std::size(cases)];
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso*) {
    for (size_t k = 0; k < std::size(cases); ++k) {
      Case const& c = cases[k];
      CLogger::Print("flood case %d\n", int(k));
      host.rate = c.rate;
      p.FlagsSet(c.flags);
      Sequence(p, c.modes, c.counts);
      p.ProjectorPowerOn(false);
      p.ProjectorStart(0);
      lit[k] = 0;
      for (int i = 0; i < 14; ++i) {
        host.frameStart = IspTimeCodeGet() / 6;
        p.ProjectorConfigCheck(0);
        Frame const f = PlayFrame(p);
        p.ProjectorConfigCheck(1);
        lit[k] += f.mA[0] + f.mA[1] + f.mA[2] > 0.0 ? 1 : 0;
      }
      status[k] = p.StatusGet();
      p.ProjectorStop(true);
      Sequence(p, c.modes, c.counts);
      p.ProjectorPowerOn(false);
      p.ProjectorStart(0);
      restartLit[k] = PlayFrame(p).mA[2] > 0.0;
      p.ProjectorStop(true);
    }
  });
  std::string const log = TerminalText();
  for (size_t k = 0; k < std::size(cases); ++k) {
    Case const& c = cases[k];
    SCOPED_TRACE(c.what);
    size_t const from = log.find("flood case " + std::to_string(k) + "\n");
    ASSERT_NE(from, std::string::npos);
    size_t const to = log.find("flood case " + std::to_string(k + 1) + "\n");
    std::string const lines = log.substr(from, to == std::string::npos ? std::string::npos : to - from);
    std::printf("%s: %d of 14 frames lit, status %04x\n", c.what, lit[k], unsigned(status[k]));
    EXPECT_EQ(lit[k], c.lit);
    EXPECT_EQ(status[k] & 0xC000u, c.status);
    for (char const* l : {"Potential DC error on flood: ", "Potential flood PC error: "})
      EXPECT_EQ(lines.find(l) != std::string::npos, c.line != nullptr && std::string(l) == c.line) << l;
    // The switch-off dumps the history.
    EXPECT_EQ(lines.find("Frm(") != std::string::npos, c.line != nullptr);
    EXPECT_TRUE(restartLit[k]);
  }
}

// The capture's debug entry: the newest record on one line (its slot, the
// latch time, the pulse start and width, the frame start), then the dump.
TEST_F(ProjectorControl, DebugEntryPrintsTheNewestRecordThenTheDump) {
  static sStrobeRecord newest;
  static u64 latch;
  WithProjector([this](CICProjectorControl& p, CStrobeQuasso*) {
    Sequence(p, {1, 5}, {1, 1});
    p.ProjectorPowerOn(false);
    p.ProjectorStart(0);
    for (u32 i = 0; i < 3; ++i) {
      host.frameStart = 2000000 + u64(i) * 33333;
      host.frame = i;
      p.ProjectorConfigCheck(0);
      PlayFrame(p);
      p.ProjectorConfigCheck(1);
    }
    p.HistoryGet(0, &newest);
    latch = p.LatchGet();
    CLogger::Print("debug entry\n");
    p.PulseLogDump();
  });
  std::string const log = TerminalText().substr(TerminalText().find("debug entry\n"));
  std::string const line = "pulse index: 2, ls " + std::to_string(latch) + " es " + std::to_string(newest.start) +
                           " pw " + std::to_string(newest.pulseWidth) + " rv " + std::to_string(2000000 + 2 * 33333) +
                           "\n";
  size_t const at = log.find(line), dump = log.find("Frm(2): st ");
  EXPECT_NE(at, std::string::npos) << line;
  ASSERT_NE(dump, std::string::npos);
  EXPECT_LT(at, dump);
  EXPECT_NE(log.find("    -02: st "), std::string::npos);
}

// Scripts: a zero length or address, an address outside host memory; lines
// with loops, an unopened loop end, an over-range current and a field
// without a trailing blank.
TEST_F(ProjectorControl, ScriptRefusalsAndLines) {
  static int zeroLen, zeroAddr, outside;
  static u32 count;
  static IRProjectorControl entries[4];
  WithProjector([](CICProjectorControl& p, CStrobeQuasso*) {
    zeroLen = p.CmdProjectorScriptSet(0x1000, 0);
    zeroAddr = p.CmdProjectorScriptSet(0, 16);
    outside = p.CmdProjectorScriptSet(0xFFFFFFF0u, 0x100);
    std::string const text = "# comment\n241 5 \n1 70000 0 0 0 3000 \n240 \r\n1 1529 0 0 0 2940 \n241 16777215 \n7\n";
    p.ProjectorScriptSet(text.data(), u32(text.size()));
    p.ProjectorScriptEnable();
    count = p.TableCountGet();
    for (u32 i = 0; i < count && i < 4; ++i) entries[i] = p.TableGet()[i];
  });
  EXPECT_EQ(zeroLen, -5);
  EXPECT_EQ(zeroAddr, -5);
  EXPECT_EQ(outside, -22);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(entries[0].mode.word[3], 0u);
  EXPECT_EQ(entries[0].mode.word[5], 3000u);
  EXPECT_EQ(entries[0].mode.word[11], 3000u);
  EXPECT_EQ(entries[0].pulseWidth, 3000u);
  EXPECT_EQ(entries[1].mode.word[3], 1529u);
  EXPECT_EQ(entries[2].mode.word[1], 0xA000u);
  EXPECT_EQ(entries[2].repeat, -1);
  EXPECT_EQ(entries[2].index, 1u);
}

}  // namespace
