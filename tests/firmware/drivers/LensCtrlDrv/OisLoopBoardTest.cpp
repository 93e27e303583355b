// The stabilisation loop of the lens control driver on the board, against
// the AD5843 chip model: motion records turned into lens targets, the law
// run on each 1 ms tick through the actuator's asynchronous read, the host's
// modes and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../bases/TestSensor.h"
#include "actuators.h"
#include "device_motion.h"
#include "streaming_sensor.h"
#include "ad5844.h"
#include "drivers/FOCUS/CAutoFocusAD5843.h"
#include "drivers/FOCUS/CAutoFocusAD5844.h"
#include "drivers/LensCtrlDrv/COisControllerLoad.h"
#include "drivers/LensCtrlDrv/COisModelDrv.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "fwtest/board_test.h"
#include "fwtest/ois_calibration.h"
#include "fwtest/capture.h"
#include "i2c.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "service/CMotionService.h"

namespace {

using OisLoop = fwtest::BoardTest;

constexpr double kFocalUm = 6600.0;  // the driver's focal length without one from the actuator

sOisCalData Calibration() { return fwtest::StabiliserCalibration(); }

struct Rig {
  chips::AD5843Chip chip;
  Rig() {
    chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
    chip.ois.micronsToB[0] = 2165;
    chip.ois.micronsToB[1] = 2180;
    chips::Bus(0).Attach(&chip);
    chips::Bus(0).Attach(&chip.stream);
  }
  ~Rig() {
    chips::Bus(0).Detach(&chip);
    chips::Bus(0).Detach(&chip.stream);
  }
};

CSMBusController* NewBus() {
  auto* bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
  KS_delay(0, 2);
  return bus;
}

sMotionDataMeta Record(world::Attitude const& a, u64 sampleUs, u32 layout = kMotionKindComplete) {
  sMotionDataMeta m;
  memset(&m, 0, sizeof m);
  m.layout = layout;
  m.sncTimestamp = sampleUs;
  m.predicted = {a.w, a.x, a.y, a.z};
  m.blockByte54 = 10;  // the stabilisation session's feed-forward selector
  m.attitude = m.predicted;
  return m;
}

// The image-plane shift (um) that the attitude change from `ref` to `a`
// makes, in the lens's axes: the lens position that brings the image back.
void ImageShiftUm(world::Attitude const& ref, world::Attitude const& a, double out[2]) {
  _sQuaternion const r = {ref.w, ref.x, ref.y, ref.z}, q = {a.w, a.x, a.y, a.z};
  _sQuaternion const d = _GVSMultiplyByInverseOfQuaternion(&q, &r);
  double R[9];
  _GVSRotationMatrixFromQuaternion(R, d);
  out[0] = -kFocalUm * R[5] / R[8];
  out[1] = -kFocalUm * R[2] / R[8];
}

// One tick as the lens controller runs it: the read started, its
// completion awaited, the loop's work; then the rest of the millisecond.
void Tick(CLensCtrlDrv& d, SEMA done) {
  d.TimerEvent();
  if (d.OisModeGet() != CLensCtrlDrv::kOisModeOff) {
    KS_wait(done);
    d.I2CEvent();
  }
}

struct ShakeFigures {
  double rmsFrameShiftUm = 0;  // frame-to-frame image shift, RMS over both axes
  double worstTargetUm = 0;    // largest target magnitude on an axis
  double stopUm = 0;           // the nearest end stop
  double renderedRmsUm = 0;    // the same from the rendered frames (when a camera looks)
  int renderedFrames = 0;
  u32 version = 0;         // the law's version
  u8 innerLoopLaw = 0;     // a law made for the actuator's own loop
  bool loopClosed = false; // the chip's own loop closed at the end
};

// A camera on the stabilised module: 30 frames a second, 10 ms exposures,
// 240 rows read out over 8 ms, rendered 320 x 240 without noise; it looks
// at a bright patch on a dark card and gives each frame's patch centroid
// on the sensor in microns.
class ShakeCamera : public chips::StreamingSensor, public chips::SensorLink {
 public:
  static constexpr uint32_t kWidth = 320, kHeight = 240;
  static constexpr double kLine = 1.0 / 30000, kUmPerPx = 4700.0 / kWidth;
  explicit ShakeCamera(chips::AD5843Chip& chip) : StreamingSensor(0x10), px_(kWidth * kHeight) {
    render.destination = px_.data();
    render.noise = false;
    render.scene.reflectance = 0.05;
    render.scene.patch.width = render.scene.patch.height = 0.25;
    render.scene.patch.reflectance = 0.8;
    render.light.lux = 20;
    render.optics.focalMm = kFocalUm / 1000;
    // The lens's axis 0 moves the image along the rows, axis 1 down the columns.
    render.lensShiftUm = [&chip](double* x, double* y) {
      *x = chip.OisPositionUm(0);
      *y = chip.OisPositionUm(1);
    };
    link_ = this;
  }
  void Start() { StartFrames(kLine); }
  std::vector<std::array<double, 3>> centroids;  // frame start (s), x, y (um)

 private:
  FrameTiming LatchFrame(chips::SensorFrame& f) override {
    f.width = kWidth, f.height = kHeight;
    f.lineTimeSeconds = kLine;
    f.exposureLines = 300;
    f.bitDepth = 12;
    f.noise = false;
    return {1000, kLine, double(kHeight)};
  }
  void FrameStart(chips::SensorFrame const&) override {}
  void FrameEnd(chips::SensorFrame const& f) override {
    double sum = 0, sx = 0, sy = 0;
    double const back = px_[0];
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        double const v = px_[y * kWidth + x] - back;
        sum += v, sx += v * (x + 0.5), sy += v * (y + 0.5);
      }
    if (sum > 0) centroids.push_back({double(f.start) * 1e-9, sx / sum * kUmPerPx, sy / sum * kUmPerPx});
  }
  std::vector<uint16_t> px_;
};

// A 2 Hz hand shake for 2 s at 30 frames per second and 10 ms exposures: the
// image shift left over (the motion's shift minus the lens's) averaged over
// each exposure, differenced between frames, the first 0.5 s left out.
// A lead-in of `leadMs` in `leadMode` with the device still comes first
// (the degraded mode learns the gyro's drift while the lens is held).
// On an AD5844 (`Actuator`, `Chip`) the calibration `cal` is given when not
// null, a `controller` of kCalibrated keeps what the calibration selected,
// and `innerLoop` starts the chip's own loop with the mode (it settles and
// closes 40 ms on).
constexpr u32 kCalibrated = ~0u;
template <class Actuator = CAutoFocusAD5843, class Chip>
ShakeFigures RunShake(Chip& chip, u32 mode, u32 controller = 0, u32 leadMode = 4, int leadMs = 0,
                      ShakeCamera* camera = nullptr, sOisCalData const* cal = nullptr, bool innerLoop = false) {
  ShakeFigures f;
  Actuator af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
  SEMA done = CSemaphorePool::instance->ObjectAcquire();
  CLensCtrlDrv d("LensDrv0", CEnvironment::instance, &af, &af, nullptr, nullptr, long(done), 0, 0);
  sOisCalData c = cal != nullptr ? *cal : Calibration();
  EXPECT_EQ(d.OisCalibrationDataSet(&c), 0);
  if (controller != kCalibrated) {
    EXPECT_EQ(d.OisSelectController(controller), 0);
  }
  d.Start();
  EXPECT_EQ(d.OisModeSet(leadMs > 0 ? leadMode : mode), 0);
  if (innerLoop) d.OisStart();
  if (d.OisModelGet() != nullptr) {
    f.version = d.OisModelGet()->SelectedControllerVer();
    f.innerLoopLaw = d.OisModelGet()->QueryUseWithInnerLoop();
  }
  sOisEndStops s;
  d.OisHardStopPosGet(&s, true);
  f.stopUm = std::min({s.xMax, -s.xMin, s.yMax, -s.yMin}) / 256.0;
  // The shake is centred on the attitude at which stabilisation starts.
  world::HandShake shake;
  shake.phase[1] = M_PI;
  shake.phase[2] = 0;
  world::Attitude const ref = shake.At(0);
  // Times on the board's clock from the run's start: a tick's read and work
  // take time of their own beyond the millisecond.
  board::Time const start = board::Now();
  double const t0 = double(start) * 1e-9 + leadMs / 1000.0;
  if (camera != nullptr) {
    camera->render.attitude = [shake, t0](double t) { return shake.At(std::max(t - t0, 0.0)); };
    camera->Start();
  }
  auto since = [start] { return double(board::Now() - start) * 1e-9; };
  auto shakeAt = [leadMs](double t) { return std::max(t - leadMs / 1000.0, 0.0); };
  double frameSum[2] = {0, 0}, last[2] = {0, 0}, sq = 0;
  int inFrame = 0, frames = 0;
  double const from = leadMs / 1000.0 + 0.5;
  bool switched = leadMs == 0;
  long lastRecord = -1;
  for (double t = since(); t < (leadMs + 2000) / 1000.0; t = since()) {
    if (!switched && t >= leadMs / 1000.0) d.OisModeSet(mode), switched = true;
    // A motion record every 5 ms.
    if (long(t * 200) != lastRecord) {
      lastRecord = long(t * 200);
      sMotionDataMeta m = Record(shake.At(shakeAt(t)), u64(t * 1e6) + 1);
      d.OisMotionDataProcess(&m);
    }
    Tick(d, done);
    KS_delay(0, 1);
    double const now = since();
    if (now < from - 0.5) continue;
    f.worstTargetUm =
        std::max({f.worstTargetUm, std::abs(d.OisTargetGet(0) / 256.0), std::abs(d.OisTargetGet(1) / 256.0)});
    // Each 33.3 ms frame exposes for its first 10 ms.
    if (std::fmod(now, 1.0 / 30) < 0.010) {
      double img[2];
      ImageShiftUm(ref, shake.At(shakeAt(now)), img);
      for (int a = 0; a < 2; ++a) frameSum[a] += img[a] - chip.OisPositionUm(a);
      ++inFrame;
    } else if (inFrame > 0) {
      double const mean[2] = {frameSum[0] / inFrame, frameSum[1] / inFrame};
      if (now > from && frames > 0)
        sq += (mean[0] - last[0]) * (mean[0] - last[0]) + (mean[1] - last[1]) * (mean[1] - last[1]);
      if (now > from) ++frames;
      last[0] = mean[0], last[1] = mean[1];
      frameSum[0] = frameSum[1] = 0, inFrame = 0;
    }
  }
  f.rmsFrameShiftUm = frames > 1 ? std::sqrt(sq / (2.0 * (frames - 1))) : 0.0;
  if constexpr (requires { chip.OisLoopClosed(); }) f.loopClosed = chip.OisLoopClosed();
  if (camera != nullptr) {
    camera->Halt();
    double rsq = 0;
    auto const& c = camera->centroids;
    for (size_t i = 1; i < c.size(); ++i) {
      if (c[i - 1][0] < t0 + 0.5) continue;
      rsq += (c[i][1] - c[i - 1][1]) * (c[i][1] - c[i - 1][1]) + (c[i][2] - c[i - 1][2]) * (c[i][2] - c[i - 1][2]);
      ++f.renderedFrames;
    }
    f.renderedRmsUm = f.renderedFrames > 0 ? std::sqrt(rsq / (2.0 * f.renderedFrames)) : 0.0;
  }
  d.Stop();
  return f;
}

TEST_F(OisLoop, HandShakeImageMotionIsCutByStabilisation) {
  static Rig rig;
  static ShakeFigures off, on, load;
  ASSERT_TRUE(RunInTask(
      [] {
        off = RunShake(rig.chip, 4);
        on = RunShake(rig.chip, 1);
        load = RunShake(rig.chip, 1, 9);
      },
      {}, 10 * board::kSecond));
  std::printf("frame-to-frame image shift RMS: OIS off %.2f um, OIS on %.2f um with the fixed law, %.2f um with the "
              "calibrated load law (worst target %.1f um, stops %.1f um)\n",
              off.rmsFrameShiftUm, on.rmsFrameShiftUm, load.rmsFrameShiftUm, on.worstTargetUm, on.stopUm);
  EXPECT_GT(off.rmsFrameShiftUm, 5.0);
  EXPECT_LE(on.rmsFrameShiftUm, off.rmsFrameShiftUm / 5);
  EXPECT_LE(load.rmsFrameShiftUm, off.rmsFrameShiftUm / 5);
  EXPECT_LE(on.worstTargetUm, on.stopUm);
  EXPECT_LE(load.worstTargetUm, load.stopUm);
  EXPECT_EQ(off.worstTargetUm, 0.0);
}

// The same shake seen by a camera on the module: each frame rendered along
// the image's track over its rows' exposures (the attitude's shift and the
// lens's), the patch's centroid differenced between frames.
TEST_F(OisLoop, RenderedFramesHoldStillUnderStabilisation) {
  static Rig rig;
  static ShakeFigures off, on;
  ASSERT_TRUE(RunInTask(
      [] {
        ShakeCamera offCamera(rig.chip), onCamera(rig.chip);
        off = RunShake(rig.chip, 4, 9, 4, 0, &offCamera);
        on = RunShake(rig.chip, 1, 9, 4, 0, &onCamera);
      },
      {}, 10 * board::kSecond));
  std::printf("rendered frame-to-frame image shift RMS over %d frames: OIS off %.2f um (%.3f px), on %.2f um (%.3f "
              "px); from the lens track: off %.2f um, on %.2f um\n",
              on.renderedFrames, off.renderedRmsUm, off.renderedRmsUm / ShakeCamera::kUmPerPx, on.renderedRmsUm,
              on.renderedRmsUm / ShakeCamera::kUmPerPx, off.rmsFrameShiftUm, on.rmsFrameShiftUm);
  EXPECT_GE(on.renderedFrames, 40);
  EXPECT_GT(off.renderedRmsUm, 5.0);
  EXPECT_LE(on.renderedRmsUm, off.renderedRmsUm / 5);
  // The render sees the shift the lens track gives (rows read over 8 ms
  // after their exposures: within a third either way).
  EXPECT_NEAR(off.renderedRmsUm, off.rmsFrameShiftUm, off.rmsFrameShiftUm / 3);
}

// The host's modes and positions: out-of-range modes refused, the end stops
// that clamp each mode's targets, direct drive, and the safe state.
TEST_F(OisLoop, ModesPositionsAndRefusals) {
  static Rig rig;
  static struct {
    int badMode, badBoost, contact100, contact101;
    u32 modeAfterBad, contactAfter;
    i32 motionClamp[2], holdClamp[2], hold3[2];
    u32 modeAfterDrive;
    i16 drive[2];
    u32 stops[4];
    u32 safeMode;
    i16 chipDrive;
  } r;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    SEMA done = CSemaphorePool::instance->ObjectAcquire();
    CLensCtrlDrv d("LensDrv0", CEnvironment::instance, &af, &af, nullptr, nullptr, long(done), 0, 0);
    sOisCalData c = Calibration();
    d.OisCalibrationDataSet(&c);
    d.Start();
    d.OisModeSet(1);
    r.badMode = d.OisModeSet(10);
    r.badBoost = d.OisBoostModeSet(2);
    r.modeAfterBad = d.OisModeGet();
    r.contact100 = d.OisContactStopValueSet(100);
    r.contact101 = d.OisContactStopValueSet(101);
    r.contactAfter = d.OisContactStopValueGet();
    // Mode 1 limits a host position to +-100 um, mode 3 to the stops.
    d.OisPositionSet(40000, -40000);
    r.motionClamp[0] = d.OisTargetGet(0), r.motionClamp[1] = d.OisTargetGet(1);
    d.OisModeSet(3);
    r.hold3[0] = d.OisTargetGet(0), r.hold3[1] = d.OisTargetGet(1);
    d.OisPositionSet(40000, -40000);
    r.holdClamp[0] = d.OisTargetGet(0), r.holdClamp[1] = d.OisTargetGet(1);
    d.OisEndstopGet(r.stops);
    d.OisActuatorSet(300, -200);
    r.modeAfterDrive = d.OisModeGet();
    KS_delay(0, 1);
    r.chipDrive = rig.chip.oisDrive[0];
    d.OisActuatorGet(&r.drive[0], &r.drive[1]);
    // A thermal shutdown puts the stabiliser in its safe state: mode 0.
    d.SpecialFn(0, 0, 0, 0);
    d.OisModeSet(1);
    Tick(d, done);
    d.OisModeSet(1);
    r.safeMode = d.OisModeGet();
  }));
  EXPECT_EQ(r.badMode, -1);
  EXPECT_EQ(r.badBoost, -1);
  EXPECT_EQ(r.modeAfterBad, 1u);
  EXPECT_EQ(r.contact100, 0);
  EXPECT_EQ(r.contact101, 1);
  EXPECT_EQ(r.contactAfter, 100u);
  EXPECT_EQ(r.motionClamp[0], 25600);
  EXPECT_EQ(r.motionClamp[1], -25600);
  EXPECT_EQ(r.hold3[0], 0);
  EXPECT_EQ(r.hold3[1], 0);
  EXPECT_EQ(r.holdClamp[0], 30000);
  EXPECT_EQ(r.holdClamp[1], -30000);
  EXPECT_EQ(r.stops[0], 30000u);
  EXPECT_EQ(i32(r.stops[1]), -30000);
  EXPECT_EQ(r.modeAfterDrive, 0u);
  EXPECT_EQ(r.drive[0], 300);
  EXPECT_EQ(r.drive[1], -200);
  EXPECT_EQ(r.chipDrive, 300);
  EXPECT_EQ(r.safeMode, 0u);
}

// Motion records in mode 1: the target follows the attitude change from the
// reference; a gap of more than 30 ms makes the new attitude the reference;
// a record of an unknown layout counts as the identity; an optical axis
// turned into the image plane gives no target; records that stop for more
// than 30 ms bring the target back to the centre.
TEST_F(OisLoop, MotionRecordsToTargets) {
  static Rig rig;
  static i32 t[6][2];
  static u32 noMotion[2];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    SEMA done = CSemaphorePool::instance->ObjectAcquire();
    CLensCtrlDrv d("LensDrv0", CEnvironment::instance, &af, &af, nullptr, nullptr, long(done), 0, 0);
    sOisCalData c = Calibration();
    d.OisCalibrationDataSet(&c);
    d.OisModeSet(1);
    double const small = 0.2 * M_PI / 180;  // 23 um at 6.6 mm
    auto feed = [&](world::Attitude const& a, u32 layout = kMotionKindComplete) {
      sMotionDataMeta m = Record(a, 1000, layout);
      d.OisMotionDataProcess(&m);
    };
    feed(world::FromRotationVector(0, 0, 0));
    KS_delay(0, 5);
    feed(world::FromRotationVector(small, 0, 0));
    t[0][0] = d.OisTargetGet(0), t[0][1] = d.OisTargetGet(1);
    KS_delay(0, 40);
    feed(world::FromRotationVector(small, small, 0));
    t[1][0] = d.OisTargetGet(0), t[1][1] = d.OisTargetGet(1);
    KS_delay(0, 5);
    feed(world::FromRotationVector(small, 2 * small, 0));
    t[2][0] = d.OisTargetGet(0), t[2][1] = d.OisTargetGet(1);
    KS_delay(0, 5);
    feed(world::FromRotationVector(0.5, 0.5, 0), 7);
    t[3][0] = d.OisTargetGet(0), t[3][1] = d.OisTargetGet(1);
    KS_delay(0, 40);
    feed(world::FromRotationVector(0, 0, 0));
    KS_delay(0, 5);
    feed(world::FromRotationVector(M_PI / 2, 0, 0));
    t[4][0] = d.OisTargetGet(0), t[4][1] = d.OisTargetGet(1);
    // Records that stop: after 30 ms the tick takes the lens to the centre.
    feed(world::FromRotationVector(small, small, 0));
    d.Start();
    for (int ms = 0; ms < 20; ++ms) Tick(d, done), KS_delay(0, 1);
    t[5][0] = d.OisTargetGet(0), noMotion[0] = d.OisNoMotionCountGet();
    for (int ms = 0; ms < 20; ++ms) Tick(d, done), KS_delay(0, 1);
    t[5][1] = d.OisTargetGet(0), noMotion[1] = d.OisNoMotionCountGet();
  }));
  double const um = kFocalUm * std::tan(0.2 * M_PI / 180) * 256;
  EXPECT_NEAR(std::abs(t[0][0]), um, 0.01 * um);
  EXPECT_EQ(t[0][1], 0);
  EXPECT_EQ(t[1][0], 0);  // the gap: a new reference
  EXPECT_EQ(t[1][1], 0);
  EXPECT_EQ(t[2][0], 0);
  EXPECT_NEAR(std::abs(t[2][1]), um, 0.01 * um);
  // The identity, taken against the last reference: the way back to it.
  EXPECT_NEAR(std::abs(t[3][0]), um, 0.02 * um);
  EXPECT_NEAR(std::abs(t[3][1]), um, 0.02 * um);
  EXPECT_EQ(t[4][0], 0);
  EXPECT_EQ(t[4][1], 0);
  EXPECT_NE(t[5][0], 0);
  EXPECT_EQ(noMotion[0], 0u);
  EXPECT_EQ(t[5][1], 0);
  EXPECT_EQ(noMotion[1], 1u);
}

// The other motion modes on the same shake with the calibrated law: video
// (the adaptive-bandwidth target), degraded (the rate-learning filter's
// target, after 3 s of constrained hold in which it learns the gyro's
// drift) and active preview (the target limited to +-50 um).
TEST_F(OisLoop, VideoDegradedAndPreviewModesOnTheShake) {
  static Rig rig;
  static ShakeFigures off, video, degraded, preview;
  ASSERT_TRUE(RunInTask(
      [] {
        off = RunShake(rig.chip, 4);
        video = RunShake(rig.chip, 5, 9);
        degraded = RunShake(rig.chip, 8, 9, 7, 3000);
        preview = RunShake(rig.chip, 9, 9);
      },
      {}, 20 * board::kSecond));
  std::printf("frame-to-frame image shift RMS: off %.2f um, video %.2f um, degraded %.2f um, preview %.2f um "
              "(worst targets %.1f, %.1f, %.1f um)\n",
              off.rmsFrameShiftUm, video.rmsFrameShiftUm, degraded.rmsFrameShiftUm, preview.rmsFrameShiftUm,
              video.worstTargetUm, degraded.worstTargetUm, preview.worstTargetUm);
  EXPECT_LT(video.rmsFrameShiftUm, off.rmsFrameShiftUm / 2);
  EXPECT_LT(preview.rmsFrameShiftUm, off.rmsFrameShiftUm / 2);
  EXPECT_LE(preview.worstTargetUm, 50.0);
  EXPECT_LE(video.worstTargetUm, video.stopUm);
  EXPECT_LT(degraded.rmsFrameShiftUm, off.rmsFrameShiftUm / 2);
  EXPECT_LE(degraded.worstTargetUm, degraded.stopUm);
}

// The AD5844 with its stabilisation loop closed in the chip, the stage at
// 80 Hz (damping 0.35). The module's calibration names an open-loop law (9)
// and an inner-loop law (22, sets 24): the inner-loop parameter sets of the
// latter reach the chip's loop filters and that law is selected; the chip's
// loop closes and the law holds the lens against the same 2 Hz shake as the
// open loop does. Printed beside it: the same closed chip under the default
// law (no inner-loop law in the calibration), and the loop kept open.
struct Ad5844Rig {
  chips::AD5844Chip chip;
  Ad5844Rig() {
    chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
    chip.ois.micronsToB[0] = 2165;
    chip.ois.micronsToB[1] = 2180;
    for (chips::Lens* l : {&chip.oisX, &chip.oisY}) l->naturalHz = 80, l->damping = 0.35;
    chips::Bus(0).Attach(&chip);
    chips::Bus(0).Attach(&chip.stream);
  }
  ~Ad5844Rig() {
    chip.Halt();
    chips::Bus(0).Detach(&chip);
    chips::Bus(0).Detach(&chip.stream);
  }
};

size_t Occurrences(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

sOisCalData Ad5844Calibration(i32 innerLoopVersion) {
  sOisCalData c = Calibration();
  c.sphResFreqHz[0] = c.sphResFreqHz[1] = 80;
  c.sphResQ[0] = c.sphResQ[1] = float(0.5 / 0.35);
  c.hToBScaling[0] = c.hToBScaling[1] = 1.0f;  // the Hall scaling of the chip's closed loop
  c.signHx[0] = c.signHx[1] = 1;
  c.controllerVersion = 9;
  c.controllerVersionIL = innerLoopVersion;
  return c;
}

// The chip's loop filter of an axis (registers 0x28 and 0x35 on): the
// gain, a signed 19-bit number / 2^14, and the derivative coefficient, an
// unsigned one / 2^18.
void ChipLoopFilter(chips::AD5844Chip const& chip, u8 reg, double* gain, double* second) {
  u32 const p = u32(chip.Value(reg)) << 3 | (chip.Value(u8(reg + 2)) >> 13 & 7);
  u32 const q = u32(chip.Value(u8(reg + 1))) << 3 | (chip.Value(u8(reg + 2)) >> 5 & 7);
  *gain = double(i32(p << 13) >> 13) / 16384.0;
  *second = double(q) / 262144.0;
}

TEST_F(OisLoop, Ad5844ClosedInnerLoopLawHoldsTheShake) {
  static Ad5844Rig rig;
  static ShakeFigures off, closed, open, closedDefault;
  static double filter[2][2];
  ASSERT_TRUE(RunInTask(
      [] {
        sOisCalData const withLaw = Ad5844Calibration(22), without = Ad5844Calibration(26);
        off = RunShake<CAutoFocusAD5844>(rig.chip, 4, kCalibrated, 4, 0, nullptr, &withLaw);
        closed = RunShake<CAutoFocusAD5844>(rig.chip, 1, kCalibrated, 4, 0, nullptr, &withLaw, true);
        ChipLoopFilter(rig.chip, 0x28, &filter[0][0], &filter[0][1]);
        ChipLoopFilter(rig.chip, 0x35, &filter[1][0], &filter[1][1]);
        open = RunShake<CAutoFocusAD5844>(rig.chip, 1, kCalibrated, 4, 0, nullptr, &without);
        closedDefault = RunShake<CAutoFocusAD5844>(rig.chip, 1, 0, 4, 0, nullptr, &without, true);
      },
      {}, 20 * board::kSecond));
  std::string const log = TerminalText();
  std::printf("AD5844, 80 Hz stage, frame-to-frame image shift RMS: OIS off %.2f um; chip's loop closed with the "
              "inner-loop law %u %.2f um (worst target %.1f um, stops %.1f um); loop open with law %u %.2f um; loop "
              "closed under the default law %.2f um; chip loop filters x %.3f, %.3f, y %.3f, %.3f\n",
              off.rmsFrameShiftUm, closed.version, closed.rmsFrameShiftUm, closed.worstTargetUm, closed.stopUm,
              open.version, open.rmsFrameShiftUm, closedDefault.rmsFrameShiftUm, filter[0][0], filter[0][1],
              filter[1][0], filter[1][1]);
  // The inner-loop law's parameters in the chip (gain 3, derivative 0.99).
  for (auto const& a : filter) {
    EXPECT_NEAR(a[0], 3.0, 1e-3);
    EXPECT_NEAR(a[1], 0.99, 1e-3);
  }
  EXPECT_EQ(closed.version, 22u);
  EXPECT_EQ(closed.innerLoopLaw, 1u);
  EXPECT_TRUE(closed.loopClosed);
  EXPECT_EQ(open.version, 9u);
  EXPECT_FALSE(open.loopClosed);
  EXPECT_TRUE(closedDefault.loopClosed);
  EXPECT_GT(off.rmsFrameShiftUm, 5.0);
  EXPECT_LE(open.rmsFrameShiftUm, off.rmsFrameShiftUm / 5);
  EXPECT_LE(closed.rmsFrameShiftUm, off.rmsFrameShiftUm / 5);
  EXPECT_LE(closed.rmsFrameShiftUm, 1.5 * open.rmsFrameShiftUm);
  EXPECT_LT(closed.rmsFrameShiftUm, closedDefault.rmsFrameShiftUm);
  EXPECT_LE(closed.worstTargetUm, closed.stopUm);
  // Only the default law on the closed chip is the wrong one for it.
  EXPECT_EQ(Occurrences(log, "invalid CLOSE Loop controller"), 1u) << log;
}

// A settling measurement asked for by the host (property 1315): the next
// motion record starts it with the lens held at the centre, it runs 15
// ticks and adds one sample to the statistics.
TEST_F(OisLoop, SettlingMeasurement) {
  static Rig rig;
  static u32 count;
  static i32 settle[2];
  static bool runningAfterRecord;
  static i32 held;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    SEMA done = CSemaphorePool::instance->ObjectAcquire();
    CLensCtrlDrv d("LensDrv0", CEnvironment::instance, &af, &af, nullptr, nullptr, long(done), 0, 0);
    sOisCalData c = Calibration();
    d.OisCalibrationDataSet(&c);
    d.OisSelectController(9);
    d.Start();
    d.OisModeSet(1);
    double const tilt = 0.2 * M_PI / 180;
    sMotionDataMeta m = Record(world::FromRotationVector(0, 0, 0), 1000);
    d.OisMotionDataProcess(&m);
    for (int ms = 0; ms < 5; ++ms) Tick(d, done), KS_delay(0, 1);
    u64 us = 1000;
    auto tilted = [&] {
      us += 5000;
      sMotionDataMeta r = Record(world::FromRotationVector(tilt, 0, 0), us);
      d.OisMotionDataProcess(&r);
    };
    for (int ms = 0; ms < 60; ++ms) {
      if (ms % 5 == 0) tilted();
      Tick(d, done), KS_delay(0, 1);
    }
    held = d.OisTargetGet(0);
    d.PropertyAccess(1315, 1, true);
    tilted();
    runningAfterRecord = d.OisSettlingGet().Running();
    for (int ms = 0; ms < 20; ++ms) {
      if (ms % 5 == 4) tilted();
      Tick(d, done), KS_delay(0, 1);
    }
    count = d.OisSettlingGet().Count();
    settle[0] = d.OisSettlingGet().SettleTick(0), settle[1] = d.OisSettlingGet().SettleTick(1);
  }));
  EXPECT_GT(std::abs(held), 20 * 256);
  EXPECT_TRUE(runningAfterRecord);
  EXPECT_EQ(count, 1u);
  // From 23 um out the lens is inside +-2.5 um of the centre within the 15
  // ticks on X; Y never left it (a position inside from the first tick
  // counts the whole measurement, 15).
  EXPECT_GE(settle[0], 1);
  EXPECT_LT(settle[0], 15);
  EXPECT_EQ(settle[1], 15);
}

// A sensor whose module calibration turns the electrostatic detection on.
class EsSensor : public TestSensor {
 public:
  EsSensor() : TestSensor(nullptr, 0x1A, nullptr, 0) {}
  int OisCalDataGet(void* out) override {
    sOisCalData const c = EsCalibration();
    std::memcpy(out, &c, sizeof c);
    return 0;
  }
  // Y's positive stop at 113.3 um: the window's edge (15 um inside it) is
  // within the lens's travel.
  static sOisCalData EsCalibration() {
    sOisCalData c = Calibration();
    c.oisCalFlags = 0x40;
    c.hardStopPY = 29000;
    return c;
  }
};

// The lens asked to 101.6 um on Y (past the quiet limit and the detection
// window's edge at 98.3 um; the lens's travel ends near 100 um) is shaken
// by a 20 Hz, 40 um push on its Y drive, across the edge:
// the loop's detector reports the oscillation, and with the recovery on
// the law's two axes ramp from where the lens is to the disturbance
// estimate of that tick, and the lens, once the push stops, ends there;
// with it off the law keeps the host's target.
TEST_F(OisLoop, ElectrostaticOscillationStartsTheRecoveryRamp) {
  static Rig rig;
  static struct {
    int tick = -1;
    u32 state[2] = {0, 0};
    i32 goal[2] = {0, 0}, estimate[2] = {0, 0};
    i32 after = 0;  // Y's position 400 ticks later, without the push
  } r[2];
  ASSERT_TRUE(RunInTask([] {
    for (int on = 0; on < 2; ++on) {
      CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
      SEMA done = CSemaphorePool::instance->ObjectAcquire();
      EsSensor sensor;
      CLensCtrlDrv d("LensDrv0", CEnvironment::instance, &af, &af, &sensor, nullptr, long(done), 0, 0);
      sOisCalData c = EsSensor::EsCalibration();
      d.OisCalibrationDataSet(&c);
      d.OisSelectController(9);
      d.Start();
      d.SpecialFn(1, 0, 0, u64(on));
      d.OisModeSet(3);
      d.OisPositionSet(0, 26000);
      fwtest::LogText().clear();
      COisModelDrv* m = d.OisModelGet();
      for (int k = 0; k < 3000 && r[on].tick < 0; ++k) {
        i32 const est[2] = {d.OisDisturbanceGet(0), d.OisDisturbanceGet(1)};
        d.OisInputDisturbanceSet(0, i32(256 * 100 * std::sin(2 * M_PI * 20 * k / 1000.0)));
        Tick(d, done);
        KS_delay(0, 1);
        bool const ramp = m->LoadController(0)->State() == COisControllerLoad::kRecovery;
        u32 osc = 0, sections = 0;
        m->GetEsDetectionCounters(&osc, &sections);
        if (ramp || osc != 0) {
          r[on].tick = k;
          for (int a = 0; a < 2; ++a) {
            r[on].state[a] = m->LoadController(a)->State();
            r[on].goal[a] = m->LoadController(a)->RecoveryGoal();
            r[on].estimate[a] = est[a];
          }
        }
      }
      d.OisInputDisturbanceSet(0, 0);
      for (int k = 0; k < 400; ++k) Tick(d, done), KS_delay(0, 1);
      r[on].after = d.OisCurrentGet(1);
      d.OisModeSet(CLensCtrlDrv::kOisModeOff);
    }
  }, {}, 10 * board::kSecond));
  for (int on = 0; on < 2; ++on) {
    std::printf("recovery %s: oscillation found at tick %d; load controllers in states %u, %u; Y goal %.2f um, "
                "lens at %.2f um 400 ticks later\n",
                on ? "on" : "off", r[on].tick, r[on].state[0], r[on].state[1], r[on].goal[1] / 256.0,
                r[on].after / 256.0);
    ASSERT_GE(r[on].tick, 0) << on;
  }
  EXPECT_NE(r[0].state[0], COisControllerLoad::kRecovery);
  EXPECT_NE(r[0].state[1], COisControllerLoad::kRecovery);
  EXPECT_GT(r[0].after, 90 * 256) << "without recovery the lens stays at the host's target";
  for (int a = 0; a < 2; ++a) {
    EXPECT_EQ(r[1].state[a], COisControllerLoad::kRecovery) << a;
    EXPECT_EQ(r[1].goal[a], r[1].estimate[a]) << a;
  }
  EXPECT_NEAR(r[1].after, r[1].goal[1], 2 * 256);
}

// The same push with no sensor behind the driver: the calibration given to
// the driver alone switches the detection, by its flags' bit 6, on and off
// again (the last record given is the one in force).
TEST_F(OisLoop, CalibrationFlagsSwitchTheElectrostaticDetection) {
  static Rig rig;
  static struct Case {
    char const* name;
    std::vector<u8> flags;  // records given in turn before the push
    bool found;
    u32 oscillations = 0;
  } cases[] = {
      {"set", {0x40}, true},
      {"clear", {0x00}, false},
      {"set then cleared", {0x40, 0x00}, false},
      {"cleared then set, with the buffer", {0x00, 0xC0}, true},
  };
  ASSERT_TRUE(RunInTask([] {
    for (Case& t : cases) {
      CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
      SEMA done = CSemaphorePool::instance->ObjectAcquire();
      CLensCtrlDrv d("LensDrv0", CEnvironment::instance, &af, &af, nullptr, nullptr, long(done), 0, 0);
      for (u8 f : t.flags) {
        sOisCalData c = EsSensor::EsCalibration();
        c.oisCalFlags = f;
        d.OisCalibrationDataSet(&c);
      }
      d.OisSelectController(9);
      d.Start();
      d.OisModeSet(3);
      d.OisPositionSet(0, 26000);
      COisModelDrv* m = d.OisModelGet();
      u32 sections = 0;
      for (int k = 0; k < 1500 && t.oscillations == 0; ++k) {
        d.OisInputDisturbanceSet(0, i32(256 * 100 * std::sin(2 * M_PI * 20 * k / 1000.0)));
        Tick(d, done);
        KS_delay(0, 1);
        m->GetEsDetectionCounters(&t.oscillations, &sections);
      }
      d.OisInputDisturbanceSet(0, 0);
      d.OisModeSet(CLensCtrlDrv::kOisModeOff);
    }
  }, {}, 10 * board::kSecond));
  for (Case const& t : cases) EXPECT_EQ(t.oscillations != 0, t.found) << t.name;
}

}  // namespace
