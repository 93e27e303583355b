// The stabiliser end-stop calibration's sweeps against a scripted stage:
// where each sweep starts and ends at the saturation bound and the sweep
// limit, the 25600 bound on a stop's distance from its nominal, and a
// device that moves after a later hold.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "bases/CAutoFocusDevice.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "drivers/NVMParser/NVMCalData.h"
#include "filters/LensController/LensCtrlEndStopCmd.h"
#include "fwtest/framework.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"

namespace {

using fwtest::RunFirmware;

struct Target {
  i32 x, y;
};

// A stage with an end stop per half-axis (+X, -X, +Y, -Y, in position
// units): the lens follows its target up to the stops, and a coil whose
// target lies past its stop pushes at its limit `coilLimit` (0 otherwise).
// A Y coil that must hold harder as X extends tops out once the X target
// passes `yTopsOutPastX`. It also senses the focus position. Targets are grouped into the runs
// between holds (a hold: samples without a new target); a motion record of
// `g` is put into the motion service at the first target of run `moveRun`.
struct Stage {
  i32 stop[4] = {25600, -30000, 40000, -20000};
  i32 coilLimit = 1021;
  i32 yTopsOutPastX = INT_MAX;
  sOisCalData cal{};
  int moveRun = -1;
  float g = 0.0f;

  std::vector<std::vector<Target>> runs;
  std::vector<Target> rawDrives;
  std::vector<u32> apsBias;
};

class StopStage : public COisDevice {
 public:
  explicit StopStage(Stage& s) : COisDevice("StopStage", nullptr, 0, nullptr), s(s) { apsPresent = 1; }

  int MoveToPosition(u16) override { return 0; }
  int OisMoveToPosition(i32 x, i32 y) override {
    if (s.runs.empty() || samplesSinceMove > 1) s.runs.emplace_back();
    s.runs.back().push_back({x, y});
    target = {x, y};
    samplesSinceMove = 0;
    if (s.moveRun >= 0 && s.runs.size() == size_t(s.moveRun) + 1 && s.runs.back().size() == 1) Move(s.g);
    return 0;
  }
  void OisTriggerPositionRead() override {}
  void OisGetPosition(i32* x, i32* y) override {
    *x = Reached(target.x, s.stop[0], s.stop[1]);
    *y = Reached(target.y, s.stop[2], s.stop[3]);
  }
  void OisGetLastDriveValue(i32* x, i32* y) override { OisGetRawActuatorValue(x, y); }
  void OisGetRawActuatorValue(i32* x, i32* y) override {
    *x = Push(target.x, s.stop[0], s.stop[1]);
    *y = target.x > s.yTopsOutPastX ? s.coilLimit : Push(target.y, s.stop[2], s.stop[3]);
  }
  int OisGetActuatorIsSaturated() override { return 0; }
  float OisGetMeanSphereCurrent() override { return 0.0f; }
  int OisStandby(bool) override { return 0; }
  void OisSetRawActuatorValue(i32 x, i32 y) override { s.rawDrives.push_back({x, y}); }
  void OisGetRawSensorMeasurement(i32* x, i32* y) override {
    ++samplesSinceMove;
    *x = *y = 0;
  }
  using COisDevice::OisGetRawSensorMeasurement;
  float OisTemperatureGet() override { return 25.0f; }
  int OisCalibrationDataGet(void* out) override {
    std::memcpy(out, &s.cal, sizeof s.cal);
    return 0;
  }
  int OisCalibrationDataSet(void const*) override { return 0; }
  int OisPositionConstrained(i32*, i32*) override { return 0; }
  int OisReservedPure() override { return 0; }
  void SetAPSBias(u32 on) override { s.apsBias.push_back(on); }

 private:
  static i32 Reached(i32 t, i32 high, i32 low) { return t > high ? high : t < low ? low : t; }
  i32 Push(i32 t, i32 high, i32 low) const { return t > high ? s.coilLimit : t < low ? -s.coilLimit : 0; }
  static void Move(float g) {
    sMotionDataMeta m{};
    m.layout = kMotionKindComplete;
    m.acceleration[2] = g;
    CMotionService::instance->AddMotionData(&m);
  }

  Stage& s;
  Target target{0, 0};
  int samplesSinceMove = 0;
};

// One calibration on channel 0 of `stage` (also its focus actuator), with
// the lens and motion services it reaches; an early motion record of `g0`.
sLCSphEndStopCalibration Calibrate(Stage& stage, float g0 = 0.0f) {
  static Stage* s;
  static float early;
  static sLCSphEndStopCalibration rec;
  s = &stage, early = g0;
  rec = sLCSphEndStopCalibration{};
  EXPECT_TRUE(RunFirmware([] {
    CLensService service("TESTLensService", nullptr, 64, 4);
    CMotionService motion("TESTmotion", nullptr, 64, 4);
    if (early > 0.0f) {
      sMotionDataMeta m{};
      m.layout = kMotionKindComplete;
      m.acceleration[0] = early;
      motion.AddMotionData(&m);
    }
    StopStage stage(*s);
    CLensCtrlDrv drv("TESTLensCtrl0", nullptr, &stage, &stage, nullptr, nullptr, 0, 0, 0);
    drv.SphereEndStopCal(&rec);
  }));
  return rec;
}

struct SweepRun {
  i32 first, last;
  size_t count;
};

void ExpectRuns(Stage const& s, std::vector<SweepRun> const& want) {
  ASSERT_EQ(s.runs.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    std::vector<Target> const& r = s.runs[k];
    int const axis = k == 0 || k == 1 ? 0 : 1;
    auto along = [axis](Target t) { return axis == 0 ? t.x : t.y; };
    auto across = [axis](Target t) { return axis == 0 ? t.y : t.x; };
    EXPECT_EQ(along(r.front()), want[k].first) << "run " << k;
    EXPECT_EQ(along(r.back()), want[k].last) << "run " << k;
    EXPECT_EQ(r.size(), want[k].count) << "run " << k;
    for (Target t : r) EXPECT_EQ(across(t), 0) << "run " << k;
  }
}

// Runs in order: +X, -X, +Y, -Y, the return toward the centre.
TEST(EndStopSweep, SweepsStartAndEndByTheSaturationBoundAndTheLimit) {
  struct Case {
    char const* what;
    i32 stop[4];
    i32 coilLimit;
    std::vector<SweepRun> runs;
    i32 reached[4];
    i32 yTopsOutPastX = INT_MAX;
  };
  std::vector<Case> const cases = {
      // Coils topping out at 1021 saturate at the first target past each
      // stop; each - sweep starts two steps inside the + end, and the return
      // repeats the saturated -Y target and ends there.
      {"1021 saturates",
       {25600, -30000, 40000, -20000},
       1021,
       {{0, 26880, 22}, {24320, -30720, 44}, {0, 40960, 33}, {38400, -20480, 47}, {-20480, -20480, 1}},
       {25600, -30000, 40000, -20000}},
      // At exactly 1020 nothing saturates: + sweeps end at 101120 and their
      // - sweeps start at 99840; - sweeps end at -101120, and the return
      // starts one step further out, at -102400.
      {"1020 does not",
       {25600, -30000, 40000, -20000},
       1020,
       {{0, 101120, 80}, {99840, -101120, 158}, {0, 101120, 80}, {99840, -101120, 158}, {-102400, -1280, 80}},
       {25600, -30000, 40000, -20000}},
      // - stops beyond the limit: those sweeps end at -101120, the lens
      // where the actuator takes it there, and the return starts at -102400.
      {"- stops beyond the limit",
       {25600, -200000, 40000, -200000},
       1021,
       {{0, 26880, 22}, {24320, -101120, 99}, {0, 40960, 33}, {38400, -101120, 110}, {-102400, -1280, 80}},
       {25600, -101120, 40000, -101120}},
      // A +X stop just short of the centre saturates the probe at x = 0: -X
      // starts at -2560. The X coil still pushes while Y is probed at x = 0,
      // so both Y sweeps stop at their first probe.
      {"+X saturates at 0",
       {-1, -30000, 40000, -20000},
       1021,
       {{0, 0, 1}, {-2560, -30720, 23}, {0, 0, 1}, {-2560, -2560, 1}, {-2560, -2560, 1}},
       {-1, -30000, 0, -2560}},
      // The Y coil tops out during +X at the first target past 12800: that
      // sweep ends there, short of its stop, and -X starts two steps inside.
      {"Y tops out during +X",
       {25600, -30000, 40000, -20000},
       1021,
       {{0, 14080, 12}, {11520, -30720, 34}, {0, 40960, 33}, {38400, -20480, 47}, {-20480, -20480, 1}},
       {14080, -30000, 40000, -20000},
       12800},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Stage s;
    std::memcpy(s.stop, c.stop, sizeof s.stop);
    s.coilLimit = c.coilLimit;
    s.yTopsOutPastX = c.yTopsOutPastX;
    s.cal.hardStopPX = c.reached[0], s.cal.hardStopNX = c.reached[1];
    s.cal.hardStopPY = c.reached[2], s.cal.hardStopNY = c.reached[3];
    sLCSphEndStopCalibration const r = Calibrate(s);
    ExpectRuns(s, c.runs);
    for (int h = 0; h < 4; ++h) {
      EXPECT_EQ(r.position[h], c.reached[h]) << h;
      EXPECT_EQ(r.delta[h], 0) << h;
    }
    EXPECT_EQ(r.status, 0u);
    // Restored: raw drive 0 and both biases off.
    ASSERT_EQ(s.rawDrives.size(), 1u);
    EXPECT_EQ(s.rawDrives[0].x, 0);
    EXPECT_EQ(s.rawDrives[0].y, 0);
    EXPECT_EQ(s.apsBias, (std::vector<u32>{1, 0}));
  }
}

// Nominal minus reached, per half-axis: 25600 either way sets no bit, one
// more does; a nominal so far off that the difference leaves 32 bits still
// sets it, the record holding the wrapped difference.
TEST(EndStopSweep, TheBitNeedsADifferenceBeyond25600) {
  struct Case {
    i64 off[4];  // nominal less reached
    u32 status;
  };
  std::vector<Case> const cases = {
      {{25600, -25600, -25600, 25600}, 0},
      {{25601, 0, 0, 0}, kLCEndStopCalOff},
      {{0, -25601, 0, 0}, kLCEndStopCalOff},
      {{0, 0, 0, 25601}, kLCEndStopCalOff},
      {{i64(INT_MIN) - 25600, 0, 0, 0}, kLCEndStopCalOff},
  };
  i32 const reached[4] = {25600, -30000, 40000, -20000};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.off[0]);
    Stage s;
    i32 nominal[4];
    for (int h = 0; h < 4; ++h) nominal[h] = i32(u32(i64(reached[h]) + c.off[h]));
    s.cal.hardStopPX = nominal[0], s.cal.hardStopNX = nominal[1];
    s.cal.hardStopPY = nominal[2], s.cal.hardStopNY = nominal[3];
    sLCSphEndStopCalibration const r = Calibrate(s);
    for (int h = 0; h < 4; ++h) {
      EXPECT_EQ(r.position[h], reached[h]) << h;
      EXPECT_EQ(r.delta[h], i32(u32(u64(c.off[h])))) << h;
    }
    EXPECT_EQ(r.status, c.status);
  }
}

// A motion record above 1.2 put in during sweep k (0 +X, 1 -X, 2 +Y, 3 -Y)
// aborts at the motion check after that sweep's hold: the record holds the motion bit alone, nothing
// further is probed, and the stabiliser stays at the end of the sweep held
// last, not restored, the biases on. A record of exactly 1.2 before the run
// aborts nothing.
TEST(EndStopSweep, MotionAfterALaterHoldAbortsThere) {
  struct Case {
    int moveRun;
    Target last;
  };
  std::vector<Case> const cases = {
      {1, {-30720, 0}},
      {2, {0, 40960}},
      {3, {0, -20480}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.moveRun);
    Stage s;
    s.moveRun = c.moveRun;
    s.g = 1.3f;
    s.cal.hardStopPX = 25600;
    sLCSphEndStopCalibration const r = Calibrate(s, 1.2f);
    sLCSphEndStopCalibration moved{};
    moved.status = kLCPlantCalMotion;
    EXPECT_EQ(std::memcmp(&r, &moved, sizeof r), 0);
    ASSERT_EQ(s.runs.size(), size_t(c.moveRun) + 1);
    EXPECT_EQ(s.runs.back().back().x, c.last.x);
    EXPECT_EQ(s.runs.back().back().y, c.last.y);
    EXPECT_TRUE(s.rawDrives.empty());
    EXPECT_EQ(s.apsBias, (std::vector<u32>{1}));
  }
}

}  // namespace
