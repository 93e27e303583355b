// The capture object's stabilisation side: the two position-read machines
// paced by their signals, the stabilisation loop's timer driven by the
// stabiliser's commands, the lens controller's interrupt and the stop, the
// damping detection on the Hall histories and the alignment angles of the
// calibration record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "CaptureStandIn.h"
#include "bases/CAutoFocusDevice.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/LensCtrlDrv/COisModelDrv.h"
#include "fwtest/board_test.h"
#include "fwtest/framework.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using namespace ictest;
using V = CImageCaptureVano;

// A stabiliser that also senses the focus position: counts the reads started.
class StubOis : public IdleOis {
 public:
  StubOis() : IdleOis("StubOis") {}
  void OisTriggerPositionRead() override { oisReads++; }
  void APSTriggerPositionRead() override { apsReads++; }
  int oisReads = 0, apsReads = 0;
};

TEST(CaptureOis, EachTickStartsOneReadAndTicksDuringAReadAreDropped) {
  OnBoard([] {
    struct Machine {
      char const* what;
      unsigned tick, done;
      int (V::*post)(int);
      int (V::*state)() const;
      u32 (V::*dropped)() const;
      int StubOis::*reads;
    };
    Machine const machines[] = {
        {"stabiliser", kICSigOisSignal, kICSigOisMachine, &V::OisPost, &V::OisState, &V::OisDroppedTicks,
         &StubOis::oisReads},
        {"position sensing", kICSigApsSignal, kICSigApsTimer, &V::ApsPost, &V::ApsState, &V::ApsDroppedTicks,
         &StubOis::apsReads},
    };
    for (Machine const& m : machines) {
      SCOPED_TRACE(m.what);
      Rig rig;
      StubOis dev;
      rig.cap.OisDeviceSet(&dev);
      rig.cap.FocusDeviceSet(&dev);
      rig.Up();
      rig.Raise(m.tick);
      EXPECT_EQ(dev.*m.reads, 0) << "no read before the start";
      EXPECT_EQ((rig.cap.*m.state)(), V::PosIdle);
      (rig.cap.*m.post)(V::PosEvStart);
      rig.Raise(m.tick);
      EXPECT_EQ((rig.cap.*m.state)(), V::PosReading);
      EXPECT_EQ(dev.*m.reads, 1);
      rig.Raise(m.tick);
      rig.Raise(m.tick);
      EXPECT_EQ(dev.*m.reads, 1) << "ticks during the read start nothing";
      EXPECT_EQ((rig.cap.*m.dropped)(), 2u);
      rig.Raise(m.done);
      EXPECT_EQ((rig.cap.*m.state)(), V::PosRunning);
      rig.Raise(m.tick);
      EXPECT_EQ(dev.*m.reads, 2);
      (rig.cap.*m.post)(V::PosEvStop);
      EXPECT_EQ((rig.cap.*m.state)(), V::PosIdle);
      rig.Raise(m.tick);
      EXPECT_EQ(dev.*m.reads, 2) << "stopped";
      EXPECT_EQ((rig.cap.*m.dropped)(), 2u);
    }
    // The stabiliser's machine without a stabiliser runs and starts nothing.
    Rig rig;
    rig.Up();
    rig.cap.OisPost(V::PosEvStart);
    rig.Raise(kICSigOisSignal);
    EXPECT_EQ(rig.cap.OisState(), V::PosReading);
  });
}

// A stabiliser whose position reads end at once (the read-finished signal
// raised as the transfer would), recording its drives and standbys.
class ReadingOis : public IdleOis {
 public:
  explicit ReadingOis(V* c) : IdleOis("ReadingOis"), cap(c) {}
  void OisTriggerPositionRead() override {
    reads++;
    KS_signal(cap->Signal(kICSigOisMachine));
  }
  void OisSetRawActuatorValue(i32 x, i32 y) override { drives.push_back({x, y}); }
  int OisStandby(bool enter) override {
    standbys += enter ? 1 : 0;
    return 0;
  }
  V* cap;
  int reads = 0, standbys = 0;
  std::vector<std::pair<i32, i32>> drives;
};

using CaptureOisLoop = fwtest::BoardTest;

// Reads started over `ms` milliseconds of the loop.
int ReadsOver(ReadingOis& dev, int ms) {
  int const before = dev.reads;
  KS_delay(0, ms);
  return dev.reads - before;
}

// Command 101 starts the loop on an ISP timer at 1 kHz and drives the
// stabiliser; each expiry starts one read. The lens controller's interrupt
// clears the busy flag a mode switch set and brings a streaming loop back to
// 1 kHz unless stabilisation is off; the stream's stop ends the loop.
TEST_F(CaptureOisLoop, TheDriveCommandRunsTheLoopTimerUntilTheStreamStops) {
  ASSERT_TRUE(RunInTask([] {
    CSystemConfiguratorVuno conf("TESTSysConfigurator", CEnvironment::instance, false);
    KS_delay(0, 2);
    Rig rig;
    ReadingOis dev(&rig.cap);
    CPipe lens("ICLens", nullptr, 32);
    lens.AttachFilter(&lens);
    rig.cap.OisDeviceSet(&dev);
    rig.cap.FlashOisModeSet(1);
    rig.Up();
    rig.cap.BindOutput((unsigned long)rig.cap.FirstChannel(), 0, kICOutLC, &lens);
    rig.cap.ConfigurationSet(0, 0, true);
    EXPECT_EQ(rig.cap.OisRunWord(), u32(V::kOisStopped));
    EXPECT_EQ(ReadsOver(dev, 5), 0) << "no loop before the command";

    u8 drive[4];
    i16 const xy[2] = {-300, 200};
    std::memcpy(drive, xy, 4);
    ASSERT_EQ(rig.cap.Command(101, 0, 1, drive, sizeof drive), 0);
    rig.Settle();
    EXPECT_EQ(rig.cap.OisRunWord(), u32(V::kOisRunning));
    EXPECT_EQ(rig.cap.OisState(), V::PosRunning);
    EXPECT_EQ(rig.cap.OisTimerPeriod(), 1000000u);
    ASSERT_EQ(dev.drives.size(), 1u);
    EXPECT_EQ(dev.drives[0], std::make_pair(-300, 200)) << "signed drives";
    int const at1k = ReadsOver(dev, 20);
    EXPECT_GE(at1k, 19);
    EXPECT_LE(at1k, 21);
    EXPECT_EQ(rig.cap.OisDroppedTicks(), 0u);

    // A second drive while running changes the drive only.
    std::memset(drive, 0, sizeof drive);
    ASSERT_EQ(rig.cap.Command(101, 0, 1, drive, sizeof drive), 0);
    rig.Settle();
    EXPECT_EQ(dev.drives.size(), 2u);
    EXPECT_EQ(rig.cap.OisTimerPeriod(), 1000000u);

    EXPECT_EQ(rig.cap.OisLoopRateAdjust(250), 0);
    EXPECT_EQ(rig.cap.OisTimerPeriod(), 4000000u);
    int const at250 = ReadsOver(dev, 20);
    EXPECT_GE(at250, 4);
    EXPECT_LE(at250, 6);
    EXPECT_EQ(rig.cap.OisLoopRateAdjust(0), -1);
    EXPECT_EQ(rig.cap.OisTimerPeriod(), 4000000u) << "a rate of 0 changes nothing";

    // Not streaming: the interrupt leaves the rate.
    rig.Raise(kICSigOisInterrupt);
    EXPECT_EQ(rig.cap.OisTimerPeriod(), 4000000u);

    rig.cap.CaptureStart(0);
    rig.Settle();
    rig.cap.StreamingStart(0);
    rig.Settle();
    ASSERT_TRUE(rig.cap.OisStreaming());
    rig.cap.TriggerOisModeSwitchEnter(1);
    EXPECT_TRUE(rig.cap.OisBusy()) << "a mode switch awaits the lens controller";
    rig.Raise(kICSigOisInterrupt);
    EXPECT_FALSE(rig.cap.OisBusy());
    EXPECT_EQ(rig.cap.OisTimerPeriod(), 1000000u) << "back to 1 kHz";
    // Stabilisation off (mode 4): the interrupt leaves the rate.
    rig.cap.OisLoopRateAdjust(500);
    rig.cap.FlashOisModeSet(4);
    rig.Raise(kICSigOisInterrupt);
    EXPECT_EQ(rig.cap.OisTimerPeriod(), 2000000u);

    rig.cap.CaptureStop(0, 0);
    rig.Settle();
    EXPECT_FALSE(rig.cap.OisStreaming());
    EXPECT_EQ(rig.cap.OisRunWord(), u32(V::kOisStopped));
    EXPECT_EQ(rig.cap.OisState(), V::PosIdle);
    EXPECT_EQ(rig.cap.OisTimerPeriod(), 0u);
    EXPECT_EQ(dev.standbys, 1);
    EXPECT_EQ(ReadsOver(dev, 10), 0) << "the timer stopped";
  })) << TerminalText();
}

// A stabiliser recording its boost switches.
class BoostOis : public IdleOis {
 public:
  BoostOis() : IdleOis("BoostOis") {}
  void SphereBoostEnable(bool on) override { switches.push_back(on); }
  std::vector<bool> switches;
};

// A boost request reaches the actuator at the next frame start of a stream,
// and only when it changes the mode in force; a mode above 1 is refused.
TEST(CaptureOis, BoostRequestsSwitchTheActuatorAtTheNextStreamingFrameStart) {
  OnBoard([] {
    Rig rig;
    BoostOis dev;
    rig.cap.OisDeviceSet(&dev);
    EXPECT_EQ(rig.cap.SphereBoostModeRequest(1), 0);
    rig.Up();
    rig.Raise(kICSigFrameStart);
    EXPECT_TRUE(dev.switches.empty()) << "not streaming";
    rig.cap.ConfigurationSet(rig.cap.FirstChannel(), 0, true);
    rig.cap.CaptureStart(rig.cap.FirstChannel());
    rig.Settle();
    rig.cap.StreamingStart(rig.cap.FirstChannel());
    rig.Settle();
    ASSERT_TRUE(rig.cap.OisStreaming());
    EXPECT_TRUE(dev.switches.empty()) << "waits for a frame start";

    struct Step {
      int request;       // -1: none before the frame
      int answer;        // of the request
      std::vector<bool> switches;  // all so far, after the frame start
      u32 inForce;
    } const steps[] = {
        {-1, 0, {true}, 1},                // the request made before the stream
        {1, 0, {true}, 1},                 // already in force
        {0, 0, {true, false}, 0},          // off
        {2, -1, {true, false}, 0},         // out of range: refused
        {1, 0, {true, false, true}, 1},    // on again
    };
    for (Step const& st : steps) {
      SCOPED_TRACE(st.request);
      if (st.request >= 0) {
        EXPECT_EQ(rig.cap.SphereBoostModeRequest(u32(st.request)), st.answer);
      }
      rig.Frame();
      EXPECT_EQ(dev.switches, st.switches);
      EXPECT_EQ(rig.cap.SphereBoostModeGet(), st.inForce);
    }
    // Without a stabiliser a request changes nothing.
    rig.cap.OisDeviceSet(nullptr);
    EXPECT_EQ(rig.cap.SphereBoostModeRequest(0), 0);
    rig.Frame();
    EXPECT_EQ(rig.cap.SphereBoostModeGet(), 1u);
  });
}

// A history of 250 samples about 2048 with `halfCycles` half-periods of
// amplitude `amp` on one axis, the other axis still.
void FeedHall(V& cap, int halfCycles, double amp, bool onY) {
  for (int k = 0; k <= 250; ++k) {  // the first sample is pushed out again
    double const s = 2048.0 + amp * std::sin(M_PI * halfCycles * (k - 0.5) / 250.0);
    u16 const v = u16(std::lround(s));
    cap.HallSampleAdd(onY ? 2048 : v, onY ? v : 2048);
  }
}

TEST(CaptureOis, RingingStagesSwitchTheControllerAndDampedOrFastOnesDoNot) {
  OnBoard([] {
    struct Case {
      char const* what;
      int halfCycles;
      double amp;
      bool onY;
      bool switches;
    } const cases[] = {
        {"30 oscillations on X", 30, 200.0, false, true},
        {"30 oscillations on Y", 30, 200.0, true, true},
        {"24 oscillations", 24, 200.0, false, true},
        {"60 oscillations", 60, 200.0, false, false},
        {"30 crossings within 20 codes of the mean", 30, 15.0, false, false},
        {"a still stage", 0, 0.0, false, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Rig rig;
      StubOis dev;
      COisModelDrv model("OisModel0", nullptr);
      model.SelectController(9);
      rig.cap.OisDeviceSet(&dev);
      rig.cap.OisModelDrvSet(&model);
      FeedHall(rig.cap, c.halfCycles, c.amp, c.onY);
      rig.cap.NoGelDetection();
      EXPECT_TRUE(rig.cap.NoGelDetectionDone());
      EXPECT_EQ(model.SelectedControllerVer(), c.switches ? 0u : 9u);
      // Once done it does not run again on new samples.
      model.SelectController(9);
      FeedHall(rig.cap, 30, 200.0, false);
      rig.cap.NoGelDetection();
      EXPECT_EQ(model.SelectedControllerVer(), 9u);
    }
    // Too few samples, or no model driver: nothing is decided yet.
    Rig rig;
    StubOis dev;
    COisModelDrv model("OisModel0", nullptr);
    model.SelectController(9);
    rig.cap.OisDeviceSet(&dev);
    for (int k = 0; k < 250; ++k) rig.cap.HallSampleAdd(k % 8 < 4 ? 1800 : 2300, 2048);
    rig.cap.NoGelDetection();
    EXPECT_FALSE(rig.cap.NoGelDetectionDone()) << "no model driver";
    rig.cap.OisModelDrvSet(&model);
    rig.cap.NoGelDetection();
    EXPECT_FALSE(rig.cap.NoGelDetectionDone()) << "250 samples are not more than the threshold";
    rig.cap.HallSampleAdd(1800, 2048);
    rig.cap.NoGelDetection();
    EXPECT_TRUE(rig.cap.NoGelDetectionDone());
  });
}

// A sensor whose module memory starts with a 24-byte identity.
class IdentitySensor : public StubSensor {
 public:
  u32 NVMDataGet(u32 offset, u8* destination, u32 length, bool) override {
    if (offset != 0 || length > sizeof identity) return 0;
    std::memcpy(destination, identity, length);
    return length;
  }
  u8 identity[24] = {};
};

TEST(CaptureOis, AlignmentAnglesAreSignMagnitudeElevenBitFractionsOfAMatchingModule) {
  struct Decode {
    u8 high, low;
    float angle;
  } const decodes[] = {
      {0x80, 0x01, -0.00048828125f}, {0x00, 0x01, 0.00048828125f}, {0x7F, 0xFF, 32767.0f / 2048.0f},
      {0x88, 0x00, -1.0f},           {0x80, 0x00, 0.0f},
  };
  for (Decode const& d : decodes) EXPECT_EQ(V::AlignmentAngleDecode(d.high, d.low), d.angle) << int(d.high);

  OnBoard([] {
    Rig rig;
    IdentitySensor sensor;
    for (int i = 0; i < 24; ++i) sensor.identity[i] = u8(0x30 + i);
    rig.cap.SensorSet(&sensor);
    V::sCameraAlignmentCalInfo info = {};
    u8 const angles[6] = {0x08, 0x00, 0x80, 0x01, 0x00, 0x10};
    std::memcpy(info.bytes + 1, angles, 6);
    std::memcpy(info.bytes + 7, sensor.identity, 24);
    EXPECT_EQ(rig.cap.CameraAlignmentCalibrationDataSet(&info), 0);
    EXPECT_EQ(rig.cap.CameraAlignmentAngle(0), 1.0f);
    EXPECT_EQ(rig.cap.CameraAlignmentAngle(1), -0.00048828125f);
    EXPECT_EQ(rig.cap.CameraAlignmentAngle(2), 16.0f / 2048.0f);
    info.bytes[30] ^= 1;  // another module
    EXPECT_NE(rig.cap.CameraAlignmentCalibrationDataSet(&info), 0);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(rig.cap.CameraAlignmentAngle(i), 0.0f);
    EXPECT_NE(rig.cap.CameraAlignmentCalibrationDataSet(nullptr), 0);
  });
}

}  // namespace
