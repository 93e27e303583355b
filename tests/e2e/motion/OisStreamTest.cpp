// Optical stabilisation as the host drives it on a streaming camera: the
// front colour camera's module carries an AD5843 (focus and a stabilised
// lens), the coprocessor model streams the device's hand shake as motion
// packets, the host switches the stabiliser with its run-mode command, and
// the world renders each frame along the image's track (the attitude's
// shift and the lens's). The image shift is measured on the host's output
// frames: the centroid of a bright patch, differenced between frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "actuators.h"
#include "ad5844.h"
#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "device_motion.h"
#include "drivers/LensCtrlDrv/CApsController.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "drivers/LensCtrlDrv/COisModelDrv.h"
#include "drivers/LensCtrlDrv/LensFrameMeta.h"
#include "drivers/NVMParser/NVMCalData.h"
#include "drivers/VIS/CVisCtrlDrv.h"
#include "drivers/VIS/GVSCore.h"
#include "common/misc/IspTimeBase.h"
#include "bases/CAutoFocusDevice.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "filters/IC/CImageCaptureVano.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "fwtest/board_test.h"
#include "fwtest/ois_calibration.h"
#include "fwtest/framework.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "i2c.h"
#include "imx229.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CObject.h"
#include "motion_model.h"
#include "rohm_actuators.h"
#include "service/CLensService.h"
#include "world.h"

namespace {

using board::kMillisecond;
using board::kSecond;

constexpr uint32_t kCamera = 2;  // the front colour camera: no focus-only actuator on its module
constexpr double kFocalMm = 6.6;  // the stabilisation law's focal length without one from the actuator

sOisCalData ModuleCalibration() { return fwtest::StabiliserCalibration(); }

// A 2 Hz, 0.5 degree shake that starts from rest at `from` (seconds).
world::AttitudePath ShakeFrom(double from) {
  world::HandShake shake;
  shake.phase[1] = M_PI;
  shake.phase[2] = 0;
  return [shake, from](double t) { return shake.At(std::max(t - from, 0.0)); };
}

struct PatchFrame {
  double t = 0;  // when the frame reached the host (s)
  double x = 0, y = 0;  // the patch's centroid, output pixels
  uint32_t exposureUs = 0;
  bool found = false;
};

// Section 51 of a host frame record, the stabiliser's statistics: version,
// valid and the nine settling figures (per quantity: settle tick, start and
// end magnitude, the last two Q24.8 um): the larger axis maximum, the mean
// of the axis averages, the larger axis average.
constexpr uint16_t kOisStatsSection = 51;
struct SettlingFigures {
  bool present = false;
  uint16_t version = 0, valid = 0;
  float maximum[3] = {}, mean[3] = {}, largerAverage[3] = {};
};

SettlingFigures ReadSettling(fwtest::ReceivedFrame const& f) {
  SettlingFigures r;
  if (!f.hasMetadata || f.metadata == nullptr) return r;
  host::HostMetadata md(f.metadata, f.metadataSize);
  uint8_t const* s = md.Section(kOisStatsSection, 100);
  if (s == nullptr) return r;
  r.present = true;
  std::memcpy(&r.version, s, 2);
  std::memcpy(&r.valid, s + 2, 2);
  std::memcpy(r.maximum, s + 64, 12);
  std::memcpy(r.mean, s + 76, 12);
  std::memcpy(r.largerAverage, s + 88, 12);
  return r;
}

// The centroid of the luma above the frame's background (its darkest tenth).
PatchFrame Centroid(fwtest::ReceivedFrame const& f) {
  PatchFrame p;
  p.exposureUs = f.exposureUs;
  if (!f.hasImage || f.luma == nullptr || f.width == 0 || f.height == 0) return p;
  std::vector<uint8_t> sorted;
  sorted.reserve(size_t(f.width) * f.height);
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) sorted.push_back(f.luma[y * f.lumaStride + x]);
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 10, sorted.end());
  double const back = sorted[sorted.size() / 10] + 8.0;
  double sum = 0, sx = 0, sy = 0;
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) {
      double const v = f.luma[y * f.lumaStride + x] - back;
      if (v <= 0) continue;
      sum += v, sx += v * (x + 0.5), sy += v * (y + 0.5);
    }
  if (sum <= 0) return p;
  p.x = sx / sum, p.y = sy / sum, p.found = true;
  return p;
}

// Section 0's stabilisation status word on each host frame, by frame
// number: bit 1 a target at a hard stop, bit 2 a saturated drive, bit 3 a
// manual command (the mark).
struct ManualMarks {
  struct HostFrame {
    uint32_t number, status;
    bool manual() const { return (status & 0x8u) != 0; }
  };
  std::vector<HostFrame> frames;
  std::function<void(fwtest::ReceivedFrame const&)> Watcher() {
    return [this](fwtest::ReceivedFrame const& f) {
      if (!f.hasMetadata || f.metadata == nullptr) return;
      host::HostMetadata md(f.metadata, f.metadataSize);
      uint32_t status = 0;
      ASSERT_TRUE(md.Read(0, 424, &status));
      frames.push_back({md.FrameNumber(), status});
    };
  }
  // The numbers of the frames from index `from` on with any of `bits`.
  std::vector<uint32_t> Marked(size_t from, uint32_t bits = 0x8u) const {
    std::vector<uint32_t> r;
    for (size_t i = from; i < frames.size(); ++i)
      if (frames[i].status & bits) r.push_back(frames[i].number);
    return r;
  }
};

class OisStream : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    world::Scene scene;
    scene.reflectance = 0.05;
    scene.patch.width = scene.patch.height = 0.25;
    scene.patch.reflectance = 0.8;
    world::Illuminant light;
    light.lux = 20;
    sensors.emplace(cameras, host::Config{}.platformId, 1u << Camera(), scene, light);
    chips::Imx229* s = sensors->Sensor(Camera());
    ASSERT_NE(s, nullptr);
    if (!WithStabiliser()) return;
    // The module's memory: a sensor version byte that the driver gives as
    // the description's stabilisation flag, so the capture probes the
    // stabilisation actuators once no focus-only actuator answers.
    s->otp[0x08] = 1;
    chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
    chip.ois.micronsToB[0] = 2165;
    chip.ois.micronsToB[1] = 2180;
    ad5844.ois = chip.ois;
    bus = chips::CameraBoard::SensorBus(host::Config{}.platformId, int(Camera()));
    ASSERT_GE(bus, 0);
    if (WithAd5844()) {
      chips::Bus(bus).Attach(&ad5844);
      chips::Bus(bus).Attach(&ad5844.stream);
    } else {
      chips::Bus(bus).Attach(&chip);
      chips::Bus(bus).Attach(&chip.stream);
    }
    s->render.optics.focalMm = kFocalMm;
    s->render.lensShiftUm = [this](double* x, double* y) {
      *x = WithAd5844() ? ad5844.OisPositionUm(0) : chip.OisPositionUm(0);
      *y = WithAd5844() ? ad5844.OisPositionUm(1) : chip.OisPositionUm(1);
    };
    s->render.noise = false;
    // The front camera's image is a mirror of the device's x axis (its
    // columns run against it); the lens's shift is the sensor's own.
    s->render.mirrored = Front();
  }
  void TearDown() override {
    if (model) model->Stop();
    fwtest::BoardTest::TearDown();
    ad5844.Halt();
    if (bus < 0) return;
    if (WithAd5844()) {
      chips::Bus(bus).Detach(&ad5844);
      chips::Bus(bus).Detach(&ad5844.stream);
    } else {
      chips::Bus(bus).Detach(&chip);
      chips::Bus(bus).Detach(&chip.stream);
    }
  }
  // The camera whose module carries the stabiliser, the front colour one by
  // default; a front camera's image is a mirror of the device's x axis.
  virtual uint32_t Camera() const { return kCamera; }
  bool Front() const { return Camera() == kCamera; }
  // The module's stabiliser is an AD5844 (its own position loop inside)
  // instead of the AD5843.
  virtual bool WithAd5844() const { return false; }
  // false: the module has no lens actuator at all.
  virtual bool WithStabiliser() const { return true; }

  // A channel command of the host; the answer's status (0xFFFF unanswered).
  uint32_t Send(uint32_t id, uint32_t length, std::vector<uint32_t> words = {}, std::vector<uint32_t>* out = nullptr) {
    uint16_t status = 0xFFFF;
    session->Send(
        id, int(Camera()), length,
        [&](uint8_t* b) {
          for (size_t i = 0; i < words.size() && 12 + 4 * i + 4 <= length; ++i) std::memcpy(b + 12 + 4 * i, &words[i], 4);
        },
        [&](std::vector<uint8_t> const& a) {
          if (a.size() >= 8) std::memcpy(&status, a.data() + 6, 2);
          if (out != nullptr)
            for (size_t at = 12; at + 4 <= a.size(); at += 4) {
              uint32_t w;
              std::memcpy(&w, a.data() + at, 4);
              out->push_back(w);
            }
          return std::string();
        });
    return status;
  }

  // Boots and streams the camera at 320 x 240 with nothing else asked.
  void StartPlainStream() {
    BootToReady();
    fwtest::StreamOptions o;
    o.cameras = 1u << Camera();
    o.width = 320, o.height = 240;
    session.emplace(*this, o);
    ASSERT_TRUE(session->PowerOn() && session->SetUp() && session->Configure() && session->Lend() && session->Start())
        << session->FirstFailure();
  }

  // Boots, streams the camera with the module's calibration given to its
  // lens driver and the coprocessor's rings attached; the host's end stops
  // (the nearest, um). A controller below 26 is selected with the
  // calibration (no host id reaches that selection in this tree).
  void Begin(CLensCtrlDrv** driver, double* stopUm, int controller = -1) {
    BootToReady();
    fwtest::StreamOptions o;
    o.cameras = 1u << Camera();
    o.width = 320, o.height = 240;
    o.metadataSections = {kOisStatsSection};
    o.metadataSections.insert(o.metadataSections.end(), extraSections.begin(), extraSections.end());
    o.frameRate = frameRateQ8;
    o.configuration = configuration;
    session.emplace(*this, o);
    session->onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (f.camera != Camera()) return;
      if (onHostFrame) onHostFrame(f);
      settling = ReadSettling(f);
      PatchFrame p = Centroid(f);
      p.t = double(board::Now()) * 1e-9;
      frames.push_back(p);
    };
    ASSERT_TRUE(session->PowerOn() && session->SetUp()) << session->FirstFailure();

    // The lens driver of the channel, with the module's calibration: no
    // sensor driver of this tree reads a stabiliser block from its module's
    // memory, so the test hands over what that read would give.
    std::string const lensDrv = "LensDrv" + std::to_string(Camera());
    auto* drv = static_cast<CLensCtrlDrv*>(CObject::GetByName(lensDrv.c_str()));
    ASSERT_NE(drv, nullptr) << "no lens driver on camera " << Camera() << "'s channel";
    ASSERT_NE(drv->StabilisationGet(), nullptr) << "the module's stabiliser was not found";
    bool calibrated = false;
    fwtest::SpawnTask("TESTOISC", 40, [&] {
      sOisCalData c = calibration ? *calibration : ModuleCalibration();
      calibrated = drv->OisCalibrationDataSet(&c) == 0 && (controller < 0 || drv->OisSelectController(controller) == 0);
    });
    RunUntil([&] { return calibrated; }, 100 * kMillisecond);
    ASSERT_TRUE(calibrated);

    // The coprocessor's motion rings, attached as the host attaches them.
    model = std::make_unique<coproc::MotionModel>(
        [this](uint32_t n) { return host->Memory().Allocate(n, 0x534E4352u); }, motionOptions);
    for (unsigned e = 0; e < 3; ++e) {
      auto const& p = model->EndpointInfo(e);
      auto a = Command(CISP_CMD_CH_MC_SNC_ISP_ENDPOINT_INFO_SET, 44,
                       {e, 0, 0, p.reader, p.readerSize, p.writer, p.writerSize, p.doorbell, p.doorbellValue});
      ASSERT_TRUE(a);
      ASSERT_EQ(a->Status(), 0u);
    }
    if (beforeStart) beforeStart();
    ASSERT_TRUE(session->Configure() && session->Lend() && session->Start()) << session->FirstFailure();
    std::vector<uint32_t> stops;
    ASSERT_EQ(Send(CISP_CMD_CH_OIS_ENDSTOP_GET, 28, {}, &stops), 0u);
    ASSERT_GE(stops.size(), 4u);
    *stopUm = std::min({double(int32_t(stops[0])), -double(int32_t(stops[1])), double(int32_t(stops[2])),
                        -double(int32_t(stops[3]))}) /
              256.0;
    *driver = drv;
  }

  // Begin with each host frame going to `seen`'s watcher.
  template <class Frames>
  void BeginWatched(Frames* seen, CLensCtrlDrv** driver) {
    onHostFrame = seen->Watcher();
    double stopUm = 0;
    Begin(driver, &stopUm);
  }

  // Begin with the lens controller in its direct mode (0), each host frame's
  // stabilisation status word kept in `seen`.
  void BeginDirect(ManualMarks* seen, double* stopUm) {
    onHostFrame = seen->Watcher();
    CLensCtrlDrv* drv = nullptr;
    ASSERT_NO_FATAL_FAILURE(Begin(&drv, stopUm));
    ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {0u}), 0u);
  }

  // Begin with the lens controller in `lensMode`, then start capture's own
  // loop on the front colour camera with a zero drive (capture command 101).
  void BeginCapturesLoop(uint32_t lensMode, CLensCtrlDrv** driver, CImageCaptureVano** capture) {
    double stopUm = 0;
    ASSERT_NO_FATAL_FAILURE(Begin(driver, &stopUm));
    auto* ic = static_cast<CImageCaptureVano*>(CObject::GetByName("FrontRGB"));
    ASSERT_NE(ic, nullptr);
    ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {lensMode}), 0u);
    bool sent = false;
    fwtest::SpawnTask("TESTOISD", 40, [&] {
      uint8_t drive[4] = {};
      ic->Command(101, ic->FirstChannel(), 1, drive, sizeof drive);
      sent = true;
    });
    RunUntil([&] { return sent && ic->OisRunWord() == uint32_t(CImageCaptureVano::kOisRunning); },
             200 * kMillisecond);
    ASSERT_EQ(ic->OisRunWord(), uint32_t(CImageCaptureVano::kOisRunning));
    *capture = ic;
  }

  // The hand shake from `from` (virtual seconds), seen by the world and the
  // coprocessor alike.
  void Shake(double from) {
    world::AttitudePath const path = ShakeFrom(from);
    sensors->Sensor(Camera())->render.attitude = path;
    model->path = [path](double t) {
      world::Attitude const a = path(t);
      return coproc::Quat{a.w, a.x, a.y, a.z};
    };
    model->Start(board::Now() + kMillisecond);
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  chips::AD5843Chip chip;
  chips::AD5844Chip ad5844;
  std::optional<sOisCalData> calibration;  // the module's, when not the default one
  std::function<void()> beforeStart;       // host commands before the stream starts
  std::vector<uint16_t> extraSections;     // host sections beyond the stabiliser's statistics
  std::function<void(fwtest::ReceivedFrame const&)> onHostFrame;  // each of the camera's frames
  uint32_t frameRateQ8 = 30u << 8;         // the rate the host asks for
  uint32_t configuration = 0;              // the sensor configuration the host selects
  int bus = -1;
  std::optional<fwtest::SensorModels> sensors;
  std::optional<fwtest::StreamSession> session;
  std::unique_ptr<coproc::MotionModel> model;
  coproc::MotionModel::Options motionOptions;  // the coprocessor's
  std::vector<PatchFrame> frames;
  SettlingFigures settling;  // of the host's last frame
};

struct Phase {
  double rmsPx = 0;  // frame-to-frame patch shift, RMS over both axes
  int frames = 0;
  uint32_t exposureUs = 0;
};

Phase Measure(std::vector<PatchFrame> const& f, double from, double to) {
  Phase p;
  double sq = 0;
  for (size_t i = 1; i < f.size(); ++i) {
    if (f[i - 1].t < from || f[i].t > to || !f[i - 1].found || !f[i].found) continue;
    sq += (f[i].x - f[i - 1].x) * (f[i].x - f[i - 1].x) + (f[i].y - f[i - 1].y) * (f[i].y - f[i - 1].y);
    ++p.frames;
    p.exposureUs = f[i].exposureUs;
  }
  p.rmsPx = p.frames > 0 ? std::sqrt(sq / (2.0 * p.frames)) : 0.0;
  return p;
}

// OIS off (mode 4) and then on (mode 1) on one 2 Hz shake at 30 frames a
// second with 10 ms exposures: each phase's first half second is left out
// (the loop's start), the next two seconds measured.
TEST_F(OisStream, HandShakeOnTheHostsFramesIsCutByStabilisation) {
  CLensCtrlDrv* drv = nullptr;
  double stopUm = 0;
  ASSERT_NO_FATAL_FAILURE(Begin(&drv, &stopUm));

  // The device held still while the AE settles; then the host holds the
  // exposure at 10 ms and the shake starts, seen by the world and the
  // coprocessor alike.
  RunFor(kSecond);
  ASSERT_EQ(Send(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12), 0u);
  ASSERT_EQ(Send(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16, {10000}), 0u);
  double const shakeFrom = double(board::Now()) * 1e-9;
  Shake(shakeFrom);

  // The targets the loop gives the lens, sampled every millisecond.
  double worstTargetUm = 0;
  bool sampling = true;
  fwtest::RepeatEvery(kMillisecond, kMillisecond, [&] {
    worstTargetUm = std::max({worstTargetUm, std::abs(drv->OisTargetGet(0) / 256.0),
                              std::abs(drv->OisTargetGet(1) / 256.0)});
    return !sampling;
  });

  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {4}), 0u);
  double const offFrom = double(board::Now()) * 1e-9;
  RunFor(2500 * kMillisecond);
  double const offWorst = worstTargetUm;
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {1}), 0u);
  std::vector<uint32_t> mode;
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_GET, 16, {}, &mode), 0u);
  double const onFrom = double(board::Now()) * 1e-9;
  worstTargetUm = 0;
  RunFor(2500 * kMillisecond);
  sampling = false;
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();

  Phase const off = Measure(frames, offFrom + 0.5, offFrom + 2.5);
  Phase const on = Measure(frames, onFrom + 0.5, onFrom + 2.5);
  std::printf("host frames, frame-to-frame patch shift RMS: OIS off (mode 4) %.3f px over %d frames, OIS on (mode 1) "
              "%.3f px over %d frames (exposure %u us); worst target %.1f um, end stops %.1f um\n",
              off.rmsPx, off.frames, on.rmsPx, on.frames, on.exposureUs, worstTargetUm, stopUm);
  ASSERT_FALSE(mode.empty());
  EXPECT_EQ(mode[0], 1u);
  EXPECT_GE(off.frames, 40);
  EXPECT_GE(on.frames, 40);
  EXPECT_NEAR(double(on.exposureUs), 10000.0, 500.0);
  // The shake moves the unstabilised image by pixels a frame.
  EXPECT_GT(off.rmsPx, 1.0);
  EXPECT_LE(on.rmsPx, off.rmsPx / 5);
  EXPECT_EQ(offWorst, 0.0);
  EXPECT_GT(worstTargetUm, 10.0);
  EXPECT_LE(worstTargetUm, stopUm);
}

// Capture's side of the stabiliser on the stream: the capture found the
// module's stabiliser and shares it with the lens driver; the host's
// extended-stroke switch reaches it; its raw drive (capture command 101)
// starts its 1 kHz loop and drives the coils within the range its boost
// request allows (the boost switched at a frame start); the stream's stop
// ends the loop and leaves the coils undriven. The lens controller runs
// with stabilisation off (mode 4), so the drives stay as capture set them.
TEST_F(OisStream, CaptureDrivesTheModulesStabiliserWithinItsBoostRange) {
  CLensCtrlDrv* drv = nullptr;
  double stopUm = 0;
  ASSERT_NO_FATAL_FAILURE(Begin(&drv, &stopUm));
  auto* ic = static_cast<CImageCaptureVano*>(CObject::GetByName("FrontRGB"));
  ASSERT_NE(ic, nullptr);
  ASSERT_NE(ic->OisDeviceGet(), nullptr) << "capture has no stabiliser";
  EXPECT_EQ(ic->OisDeviceGet(), drv->StabilisationGet());
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {4}), 0u);

  for (uint32_t on : {1u, 0u}) {
    ASSERT_EQ(Send(CISP_CMD_CH_OIS_EXTENDED_STROKE_SET, 16, {on}), 0u);
    EXPECT_EQ(ic->CameraOisExtendedStrokeGet(), on != 0);
  }

  struct Case {
    int boost;  // requested before the drive, -1 none
    int16_t x, y;
    int16_t chipX, chipY;  // the drives on the chip
    bool saturated;
  } const cases[] = {
      {-1, 800, -300, 800, -300, true},  // without boost 784 is the coils' range
      {1, 800, -300, 800, -300, false},  // boost widens it to 1023
      {-1, 1100, 0, 1023, 0, true},      // the coils' 11 bits
      {0, -500, 700, -500, 700, false},
      {-1, -800, 0, -800, 0, true},
  };
  uint64_t loopFrom = 0;  // when the first drive started capture's loop
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "boost " << c.boost << " drive " << c.x << ", " << c.y);
    if (c.boost >= 0) {
      ASSERT_EQ(ic->SphereBoostModeRequest(uint32_t(c.boost)), 0);
      RunFor(80 * kMillisecond);  // a frame start applies it
      EXPECT_EQ(ic->SphereBoostModeGet(), uint32_t(c.boost));
    }
    bool sent = false;
    int rc = -1;
    fwtest::SpawnTask("TESTOISD", 40, [&] {
      int16_t const xy[2] = {c.x, c.y};
      uint8_t drive[4];
      std::memcpy(drive, xy, 4);
      rc = ic->Command(101, ic->FirstChannel(), 1, drive, sizeof drive);
      sent = true;
    });
    RunUntil([&] { return sent; }, 200 * kMillisecond);
    ASSERT_TRUE(sent);
    EXPECT_EQ(rc, 0);
    if (loopFrom == 0) {  // the command waits for its frame
      RunUntil([&] { return ic->OisRunWord() == uint32_t(CImageCaptureVano::kOisRunning); }, 100 * kMillisecond);
      loopFrom = board::Now();
    }
    RunFor(40 * kMillisecond);
    EXPECT_EQ(chip.oisDrive[0], c.chipX);
    EXPECT_EQ(chip.oisDrive[1], c.chipY);
    EXPECT_EQ(ic->OisDeviceGet()->OisGetActuatorIsSaturated() != 0, c.saturated);
    EXPECT_EQ(ic->OisRunWord(), uint32_t(CImageCaptureVano::kOisRunning));
    EXPECT_EQ(ic->OisTimerPeriod(), 1000000u);
  }
  EXPECT_EQ(ic->SphereBoostModeRequest(2), -1);
  // Each tick's read ends within its millisecond, so the next tick starts
  // the next read: a completed read a tick and next to no drops.
  double const loopMs = double(board::Now() - loopFrom) / double(kMillisecond);
  uint32_t const reads = ic->OisReadsCompleted(), dropped = ic->OisDroppedTicks();
  std::printf("capture's loop: %.0f ms at 1 kHz, %u reads completed, %u ticks dropped\n", loopMs, reads, dropped);
  EXPECT_GE(double(reads), 0.98 * loopMs - 2);
  EXPECT_LE(double(reads), loopMs + 1);
  EXPECT_LE(dropped, 2u);

  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
  EXPECT_EQ(ic->OisRunWord(), uint32_t(CImageCaptureVano::kOisStopped));
  EXPECT_EQ(ic->OisTimerPeriod(), 0u);
  EXPECT_EQ(chip.oisDrive[0], 0);
  EXPECT_EQ(chip.oisDrive[1], 0);
}

// The host's raw drive (0x074a) reaches the lens driver, which leaves its
// loop for the direct mode, and capture, whose stopped loop nothing else
// starts: the coils hold each drive, capture reads the stabiliser once a
// millisecond from the first drive on, a second drive moves the coils
// without restarting the loop, and the stream's stop ends it. The host sees
// each drive in bit 3 of section 0's stabilisation status word (byte 424)
// of the one frame the drive came in, the frames before and after clear.
TEST_F(OisStream, HostsRawDriveStartsCapturesLoop) {
  ManualMarks seen;
  onHostFrame = seen.Watcher();
  auto marked = [&](size_t from) { return seen.Marked(from); };
  CLensCtrlDrv* drv = nullptr;
  double stopUm = 0;
  ASSERT_NO_FATAL_FAILURE(Begin(&drv, &stopUm));
  auto* ic = static_cast<CImageCaptureVano*>(CObject::GetByName("FrontRGB"));
  ASSERT_NE(ic, nullptr);
  RunFor(100 * kMillisecond);
  EXPECT_EQ(ic->OisRunWord(), uint32_t(CImageCaptureVano::kOisStopped));
  EXPECT_EQ(ic->OisReadsCompleted(), 0u);
  ASSERT_GE(seen.frames.size(), 2u);
  EXPECT_TRUE(marked(0).empty()) << "a frame before any drive carries the manual-drive bit";

  struct Drive {
    int16_t x, y;
  } const drives[] = {{300, -200}, {-450, 120}};
  for (Drive const& d : drives) {
    SCOPED_TRACE(testing::Message() << "drive " << d.x << ", " << d.y);
    uint32_t const word = uint32_t(uint16_t(d.x)) | uint32_t(uint16_t(d.y)) << 16;
    size_t const before = seen.frames.size();
    ASSERT_EQ(Send(CISP_CMD_CH_OIS_ACTUATOR_SET, 16, {word}), 0u);
    RunUntil([&] { return ic->OisRunWord() == uint32_t(CImageCaptureVano::kOisRunning); }, 100 * kMillisecond);
    ASSERT_EQ(ic->OisRunWord(), uint32_t(CImageCaptureVano::kOisRunning));
    EXPECT_EQ(ic->OisTimerPeriod(), 1000000u);
    RunFor(5 * kMillisecond);
    uint32_t const reads0 = ic->OisReadsCompleted(), dropped0 = ic->OisDroppedTicks();
    RunFor(100 * kMillisecond);
    uint32_t const reads = ic->OisReadsCompleted() - reads0, dropped = ic->OisDroppedTicks() - dropped0;
    std::printf("host raw drive (%d, %d): coils at (%d, %d); capture's loop in 100 ms: %u reads, %u ticks dropped\n",
                d.x, d.y, chip.oisDrive[0], chip.oisDrive[1], reads, dropped);
    EXPECT_EQ(chip.oisDrive[0], d.x);
    EXPECT_EQ(chip.oisDrive[1], d.y);
    EXPECT_GE(reads, 95u);
    EXPECT_LE(reads, 101u);
    EXPECT_LE(dropped, 2u);
    std::vector<uint32_t> const m = marked(before);
    std::printf("host frames since the drive: %zu, marked: %zu (frame %u), last frame %u marked %d\n",
                seen.frames.size() - before, m.size(), m.empty() ? 0u : m[0], seen.frames.back().number,
                int(seen.frames.back().manual()));
    ASSERT_GE(seen.frames.size() - before, 3u);
    EXPECT_EQ(m.size(), 1u) << "the drive's frame alone carries the bit";
    EXPECT_FALSE(seen.frames.back().manual()) << "the bit stays on after the drive's frame";
  }
  std::vector<uint32_t> mode;
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_GET, 16, {}, &mode), 0u);
  ASSERT_FALSE(mode.empty());
  EXPECT_EQ(mode[0], 0u);  // the lens driver's direct mode

  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
  EXPECT_EQ(ic->OisRunWord(), uint32_t(CImageCaptureVano::kOisStopped));
  EXPECT_EQ(chip.oisDrive[0], 0);
  EXPECT_EQ(chip.oisDrive[1], 0);
}

// The lens driver's own manual commands mark their frame: the host's
// position set (0x0740) and position read (0x0741) go to the lens controller
// alone (capture hears of neither), and the frame the command came in
// carries bit 3 of the stabilisation status word; the frames before and the
// ones after it do not. In the direct mode the set moves the lens there.
TEST_F(OisStream, HostsPositionCommandsMarkTheirFrame) {
  ManualMarks seen;
  double stopUm = 0;
  ASSERT_NO_FATAL_FAILURE(BeginDirect(&seen, &stopUm));
  RunFor(150 * kMillisecond);
  ASSERT_GE(seen.frames.size(), 3u);
  EXPECT_TRUE(seen.Marked(0).empty()) << "a frame before any manual command carries the bit";

  int32_t const target[2] = {20 * 256, -12 * 256};  // um, Q8
  struct Case {
    char const* name;
    uint32_t id, length;
    std::vector<uint32_t> words;
  } const cases[] = {
      {"position set", CISP_CMD_CH_OIS_POSITION_SET, 20, {uint32_t(target[0]), uint32_t(target[1])}},
      {"position read", CISP_CMD_CH_OIS_POSITION_GET, 24, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    size_t const before = seen.frames.size();
    std::vector<uint32_t> out;
    ASSERT_EQ(Send(c.id, c.length, c.words, &out), 0u);
    RunFor(150 * kMillisecond);
    std::vector<uint32_t> const m = seen.Marked(before);
    std::printf("%s: host frames since: %zu, marked: %zu (frame %u), last frame %u marked %d\n", c.name,
                seen.frames.size() - before, m.size(), m.empty() ? 0u : m[0], seen.frames.back().number,
                int(seen.frames.back().manual()));
    ASSERT_GE(seen.frames.size() - before, 3u);
    EXPECT_EQ(m.size(), 1u) << "the command's frame alone carries the bit";
    EXPECT_FALSE(seen.frames.back().manual()) << "the bit stays on after the command's frame";
    if (c.id == CISP_CMD_CH_OIS_POSITION_GET) {
      ASSERT_GE(out.size(), 2u);
      std::printf("position read: (%.2f, %.2f) um\n", int32_t(out[0]) / 256.0, int32_t(out[1]) / 256.0);
      EXPECT_NEAR(int32_t(out[0]) / 256.0, target[0] / 256.0, 1.0);
      EXPECT_NEAR(int32_t(out[1]) / 256.0, target[1] / 256.0, 1.0);
    }
  }
  // Without a manual command the frames stay clear.
  size_t const quiet = seen.frames.size();
  RunFor(150 * kMillisecond);
  EXPECT_GE(seen.frames.size() - quiet, 3u);
  EXPECT_TRUE(seen.Marked(quiet).empty());
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
}

// The host's raw drive at every phase of a frame, 2 ms apart: each drive
// marks exactly one host frame and the frames after it stay clear. A drive
// reaches capture while its frame's record is still there and marks it, or
// after that record has left (or capture has moved on) and marks the next
// frame's record: two neighbouring frames, never none or two.
TEST_F(OisStream, RawDriveAtEveryPhaseOfAFrameMarksOneFrame) {
  ManualMarks seen;
  CLensCtrlDrv* drv = nullptr;
  ASSERT_NO_FATAL_FAILURE(BeginWatched(&seen, &drv));
  RunFor(100 * kMillisecond);
  ASSERT_TRUE(seen.Marked(0).empty());
  std::map<int, int> lead;  // marked frame - the newest host frame at the drive: drives
  int phases = 0, once = 0;
  for (int ms = 0; ms < 34; ms += 2, ++phases) {
    SCOPED_TRACE(testing::Message() << ms << " ms after a host frame");
    size_t const n = seen.frames.size();
    RunUntil([&] { return seen.frames.size() > n; }, 100 * kMillisecond);
    ASSERT_GT(seen.frames.size(), n);
    RunFor(ms * kMillisecond);
    size_t const before = seen.frames.size();
    uint32_t const newest = seen.frames.back().number;
    int16_t const x = int16_t(100 + 10 * ms);
    ASSERT_EQ(Send(CISP_CMD_CH_OIS_ACTUATOR_SET, 16, {uint32_t(uint16_t(x))}), 0u);
    RunFor(150 * kMillisecond);
    std::vector<uint32_t> const m = seen.Marked(before);
    ASSERT_GE(seen.frames.size() - before, 3u);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_FALSE(seen.frames.back().manual());
    if (m.size() != 1) continue;
    ++once;
    ++lead[int(m[0]) - int(newest)];
  }
  std::printf("%d of %d drives marked one frame; the frame marked after the newest host frame at the drive:", once,
              phases);
  for (auto const& [d, k] : lead) std::printf(" +%d for %d drives", d, k);
  std::printf("\n");
  EXPECT_EQ(once, phases);
  ASSERT_EQ(lead.size(), 2u);
  EXPECT_EQ(lead.rbegin()->first, lead.begin()->first + 1);
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
}

// The lens driver's tick raises bit 1 of the stabilisation status word
// while the target in force lies at a hard stop and bit 2 while the
// stabiliser's drive is saturated; each frame's word holds what its ticks
// raised. Through the host: a position set beyond the nearest stop (the
// target held at it), then back to the middle; a full raw drive on one
// coil, then none.
TEST_F(OisStream, StatusWordShowsATargetAtAHardStopAndASaturatedDrive) {
  ManualMarks seen;
  double stopUm = 0;
  ASSERT_NO_FATAL_FAILURE(BeginDirect(&seen, &stopUm));
  constexpr uint32_t kAtStop = 0x2, kSaturated = 0x4;
  // The status bits of the last three frames after `settle`.
  auto last = [&](board::Time settle, uint32_t bit) {
    size_t const from = seen.frames.size();
    RunFor(settle);
    EXPECT_GE(seen.frames.size() - from, 4u);
    size_t const tail = seen.frames.size() - std::min<size_t>(3, seen.frames.size() - from);
    return seen.Marked(tail, bit).size();
  };
  EXPECT_EQ(last(150 * kMillisecond, kAtStop | kSaturated), 0u) << "a target in the middle, no drive";
  int32_t const beyond = int32_t((stopUm + 20) * 256);
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_POSITION_SET, 20, {uint32_t(beyond), 0u}), 0u);
  size_t const atStop = last(200 * kMillisecond, kAtStop);
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_POSITION_SET, 20, {0u, 0u}), 0u);
  size_t const middle = last(200 * kMillisecond, kAtStop);
  uint32_t const full = uint32_t(uint16_t(int16_t(1023)));
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_ACTUATOR_SET, 16, {full}), 0u);
  size_t const saturated = last(200 * kMillisecond, kSaturated);
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_ACTUATOR_SET, 16, {0u}), 0u);
  size_t const none = last(200 * kMillisecond, kSaturated);
  std::printf("end stop %.1f um: of the last 3 frames, at the stop %zu with the target %.1f um out, %zu back in the "
              "middle; saturated %zu with the drive at 1023, %zu at 0\n",
              stopUm, atStop, stopUm + 20, middle, saturated, none);
  EXPECT_EQ(atStop, 3u);
  EXPECT_EQ(middle, 0u);
  EXPECT_EQ(saturated, 3u);
  EXPECT_EQ(none, 0u);
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
}

static_assert(kAlgoRawFrameMetaOffset + sizeof(sAlgoRawFrameMeta) <= kLensFrameMetaOffset,
              "the lens share lies clear of the raw set-up's");

// Each host frame's lens words of section 0 (stabilisation status 424,
// motion status 420, electrostatic flag 464) beside the lens driver's share
// of the same frame's internal record, found in capture's record pool by the
// frame's number and time stamp.
struct LensWordFrames {
  struct Frame {
    uint32_t number = 0, status = 0, motion = 0, es = 0;
    uint64_t time = 0;                // the frame's time code
    int32_t deviation[2] = {}, position[2] = {};  // section-0 words 448, 452, 612, 616
    int32_t distance = 0;                         // word 520, the focus loop's mean object distance
    uint32_t mode = 0;                            // word 428, the stabilisation mode
    uint16_t current = 0;                         // word 456, the stabiliser's mean coil current
    int32_t target[2] = {};                       // words 484, 488
    bool internal = false;  // the frame's internal record was found
    sLensFrameMeta share{};
  };
  std::vector<Frame> frames;
  std::function<void(fwtest::ReceivedFrame const&)> Watcher() {
    return [this](fwtest::ReceivedFrame const& f) {
      if (!f.hasMetadata || f.metadata == nullptr) return;
      host::HostMetadata md(f.metadata, f.metadataSize);
      Frame r;
      r.number = md.FrameNumber();
      ASSERT_TRUE(md.Read(0, 424, &r.status) && md.Read(0, 420, &r.motion) && md.Read(0, 464, &r.es));
      ASSERT_TRUE(md.Read(0, 448, &r.deviation[0]) && md.Read(0, 452, &r.deviation[1]) &&
                  md.Read(0, 612, &r.position[0]) && md.Read(0, 616, &r.position[1]) && md.Read(0, 520, &r.distance));
      ASSERT_TRUE(md.Read(0, 428, &r.mode) && md.Read(0, 456, &r.current) && md.Read(0, 484, &r.target[0]) &&
                  md.Read(0, 488, &r.target[1]));
      r.time = md.Timestamp();
      auto* pool = static_cast<CBufferPoolStatic*>(CObject::GetByName("FrontRGBICMeta"));
      ASSERT_NE(pool, nullptr);
      // The pool's records lie one after another from its block's first
      // 64-byte boundary, each padded to the next.
      uintptr_t const at = (reinterpret_cast<uintptr_t>(pool->Memory()) + 63) & ~uintptr_t(63);
      size_t const stride = (sizeof(sMetaData) + 63) & ~size_t(63);
      for (size_t k = 0; pool->Memory() != nullptr && k < pool->Carved(); ++k) {
        auto const* m = reinterpret_cast<sMetaData const*>(at + k * stride);
        if (m->frameNumber != r.number || m->frameTimestamp != md.Timestamp()) continue;
        r.internal = true;
        std::memcpy(&r.share, m->owners + kLensFrameMetaOffset, sizeof r.share);
        break;
      }
      frames.push_back(r);
    };
  }
  // Of the frames from index `from` on: those whose status has `bit`.
  size_t With(size_t from, uint32_t bit) const {
    size_t n = 0;
    for (size_t i = from; i < frames.size(); ++i) n += (frames[i].status & bit) != 0;
    return n;
  }
};

// The host's bracket command in a stabiliser bracket mode (1 or 8, set by
// 0x0234) hands that mode to the channel's lens driver as property 0x522:
// the lens switches to it. Without a bracket mode, or in another one, the
// lens stays in the run mode the host set.
TEST_F(OisStream, BracketInAStabiliserModeSwitchesTheLens) {
  CLensCtrlDrv* drv = nullptr;
  double stopUm = 0;
  ASSERT_NO_FATAL_FAILURE(Begin(&drv, &stopUm));
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {4}), 0u);
  // The bracket command waits for focus to have settled: 50 ms.
  ASSERT_EQ(Send(CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 20, {0, 50000}), 0u);
  RunFor(40 * kMillisecond);
  struct Case {
    char const* what;
    bool set;
    int16_t bracketMode;
    uint32_t lensMode;  // afterwards
  } const cases[] = {
      {"no bracket mode", false, 0, 4},
      {"bracket mode 3", true, 3, 4},
      {"bracket mode 1", true, 1, 1},
      {"bracket mode 8", true, 8, 8},
  };
  for (Case const& c : cases) {
    if (c.set) {
      ASSERT_EQ(Send(CISP_CMD_CH_AE_BRACKETING_MODE_SET, 20, {uint16_t(c.bracketMode), 0}), 0u) << c.what;
    }
    uint32_t const status = Send(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, 292, {1});  // one bracket at 0 EV
    RunFor(40 * kMillisecond);
    std::printf("%s: bracket status %u, lens mode %u\n", c.what, status, drv->OisModeGet());
    EXPECT_NE(status, 0xFFFFu) << c.what << ": unanswered";
    EXPECT_EQ(drv->OisModeGet(), c.lensMode) << c.what;
  }
}

// A mode switch that leaves the gravity hold (mode 2) marks every later
// frame's stabilisation status with bit 4 (0x10), whatever modes follow; a
// switch from another mode does not. The frame's internal record carries
// the same status, motion and electrostatic words as its host record, and
// the run mode the frame ran in.
TEST_F(OisStream, GravityHoldSwitchMarksEveryLaterFrameAndTheInternalRecordMatchesTheHost) {
  LensWordFrames seen;
  onHostFrame = seen.Watcher();
  CLensCtrlDrv* drv = nullptr;
  double stopUm = 0;
  ASSERT_NO_FATAL_FAILURE(Begin(&drv, &stopUm));
  Shake(0.0);
  constexpr uint32_t kGravityHold = 0x10;
  struct Case {
    char const* what;
    uint32_t mode;    // the run mode set first
    bool switchToOne;  // then the host's mode switch to 1
    bool marked;      // the frames after it carry the bit
  } const cases[] = {
      {"switch from mode 1", 1, true, false},
      {"mode 2, no switch", 2, false, false},
      {"switch from the gravity hold", 2, true, true},
      {"mode 4 afterwards", 4, false, true},
      {"mode 1 afterwards", 1, false, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {c.mode}), 0u);
    if (c.switchToOne) {
      ASSERT_EQ(Send(CISP_CMD_CH_PROPERTY_WRITE, 20, {0x522, 1}), 0u);
    }
    // The frame already under way when the commands came is left out.
    RunFor(40 * kMillisecond);
    size_t const from = seen.frames.size();
    RunFor(200 * kMillisecond);
    size_t const n = seen.frames.size() - from, marked = seen.With(from, kGravityHold);
    std::printf("%s: lens mode %u, %zu host frames, %zu with bit 0x10\n", c.what, drv->OisModeGet(), n, marked);
    ASSERT_GE(n, 4u);
    EXPECT_EQ(marked, c.marked ? n : 0u);
    uint32_t const mode = c.switchToOne ? 1u : c.mode;
    for (size_t i = from; i < seen.frames.size(); ++i)
      if (seen.frames[i].internal) {
        EXPECT_EQ(seen.frames[i].share.oisMode, mode) << "frame " << seen.frames[i].number;
      }
    // The switch's exit waits for capture's flagged frame, which this
    // stream does not run: the mode set by the next case stands.
  }
  size_t found = 0, equal = 0;
  for (auto const& f : seen.frames) {
    if (!f.internal) continue;
    ++found;
    equal += f.share.oisStatus == f.status && f.share.motionStatus == f.motion && f.share.esFlag == f.es;
  }
  std::printf("internal records found for %zu of %zu host frames, %zu with the host's words 424, 420, 464\n", found,
              seen.frames.size(), equal);
  EXPECT_GE(found, seen.frames.size() * 9 / 10);
  EXPECT_EQ(equal, found);
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();

  // A missing or short record is refused and left as it was.
  std::vector<uint8_t> cut(offsetof(sMetaData, owners) + kLensFrameMetaOffset + sizeof(sLensFrameMeta) - 1, 0xA5);
  EXPECT_EQ(drv->UpdateInternalMetaData(nullptr, sizeof(sMetaData)), 1);
  EXPECT_EQ(drv->UpdateInternalMetaData(cut.data(), uint32_t(cut.size())), 1);
  EXPECT_EQ(std::count(cut.begin(), cut.end(), 0xA5), std::ptrdiff_t(cut.size()));
}

// The frame means of the stabilised lens's position and of its deviation
// from the target it tracked (|position - target| per closed-loop tick),
// in the host's section-0 words and the frame's internal record, against
// the lens model's true position and the loop's target sampled every
// millisecond over the frame. The ticks a frame's means cover run from one
// frame latch to the next, at a fixed phase to the frames' time codes: the
// phase is the one (in 1 ms steps) that brings the model's means closest,
// and every frame must then lie within the bound. A lens held at the centre
// deviates by next to nothing; a lens that follows the 2 Hz shake by its
// tracking error.
TEST_F(OisStream, FrameMeansOfPositionAndDeviationFollowTheLensModel) {
  LensWordFrames seen;
  onHostFrame = seen.Watcher();
  CLensCtrlDrv* drv = nullptr;
  double stopUm = 0;
  ASSERT_NO_FATAL_FAILURE(Begin(&drv, &stopUm));
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {1u}), 0u);
  struct Sample {
    int64_t t;
    double pos[2], deviation[2];
  };
  struct Fit {
    double pos = 1e9, deviation = 1e9, modelDeviation = 0, travel = 0;
  };
  struct Case {
    char const* what;
    bool shake;
    double mostDeviationUm;  // the largest frame deviation mean (the held lens's)
  } const cases[] = {{"held at the centre", false, 0.5}, {"following the shake", true, 1e9}};
  int64_t const ms = IspTimestampFrequency() / 1000;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.shake) Shake(double(board::Now()) * 1e-9);
    RunFor(300 * kMillisecond);
    size_t const from = seen.frames.size();
    std::vector<Sample> samples;
    for (int i = 0; i < 700; ++i) {
      RunFor(kMillisecond);
      Sample m{int64_t(IspTimeCodeGet()), {}, {}};
      for (int a = 0; a < 2; ++a) {
        m.pos[a] = chip.OisPositionUm(a);
        m.deviation[a] = std::fabs(m.pos[a] - drv->OisTargetGet(a) / 256.0);
      }
      samples.push_back(m);
    }
    // The worst frame's distance from the model at a window phase `d`.
    auto fitAt = [&](int64_t d, size_t* checked) {
      Fit r{0, 0, 0, 0};
      *checked = 0;
      for (size_t i = std::max<size_t>(from, 1); i < seen.frames.size(); ++i) {
        auto const& f = seen.frames[i];
        int64_t const t0 = int64_t(seen.frames[i - 1].time) + d, t1 = int64_t(f.time) + d;
        if (!f.internal || t0 < samples.front().t || t1 > samples.back().t) continue;
        double pos[2] = {}, dev[2] = {}, lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
        size_t n = 0;
        for (Sample const& m : samples) {
          if (m.t <= t0 || m.t > t1) continue;
          ++n;
          for (int a = 0; a < 2; ++a) {
            pos[a] += m.pos[a], dev[a] += m.deviation[a];
            lo[a] = std::min(lo[a], m.pos[a]), hi[a] = std::max(hi[a], m.pos[a]);
          }
        }
        if (n == 0) continue;
        ++*checked;
        for (int a = 0; a < 2; ++a) {
          r.pos = std::max(r.pos, std::fabs(f.position[a] / 256.0 - pos[a] / double(n)));
          r.deviation = std::max(r.deviation, std::fabs(f.deviation[a] / 256.0 - dev[a] / double(n)));
          r.modelDeviation = std::max(r.modelDeviation, dev[a] / double(n));
          r.travel = std::max(r.travel, hi[a] - lo[a]);
        }
      }
      return r;
    };
    Fit best;
    int64_t phase = 0;
    size_t checked = 0;
    for (int64_t d = -40 * ms; d <= 70 * ms; d += ms) {
      size_t k = 0;
      Fit const r = fitAt(d, &k);
      if (k >= 12 && r.pos + r.deviation < best.pos + best.deviation) best = r, phase = d, checked = k;
    }
    double largestDev = 0;
    for (size_t i = from; i < seen.frames.size(); ++i) {
      auto const& f = seen.frames[i];
      if (!f.internal) continue;
      EXPECT_EQ(f.share.objectDistance, f.distance) << "frame " << f.number;
      for (int a = 0; a < 2; ++a) {
        EXPECT_EQ(f.share.positionMean[a], f.position[a]) << "frame " << f.number;
        EXPECT_EQ(f.share.positionMeanRepeat[a], f.position[a]) << "frame " << f.number;
        EXPECT_EQ(f.share.deviationMean[a], f.deviation[a]) << "frame " << f.number;
        largestDev = std::max(largestDev, f.deviation[a] / 256.0);
      }
    }
    std::printf("lens %s: %zu frames checked, window %+.0f ms from the frames' time codes; position means within "
                "%.2f um of the model's (largest travel in a frame %.1f um); deviation means up to %.2f um (the "
                "model's %.2f um), within %.2f um of the model's; last mean object distance %.2f\n",
                c.what, checked, double(phase) / double(ms), best.pos, best.travel, largestDev, best.modelDeviation,
                best.deviation, seen.frames.back().distance / 256.0);
    EXPECT_GE(checked, 12u);
    EXPECT_LT(best.pos, 1.0);
    EXPECT_LT(best.deviation, 1.0);
    EXPECT_LE(largestDev, c.mostDeviationUm);
    if (c.shake) {
      EXPECT_GT(best.travel, 5.0);
      EXPECT_GT(largestDev, 0.2);
    }
  }
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
}

// Section 0's stabilisation words against the lens driver: the mode in
// force (428), the target (484, 488) and the stabiliser's mean coil current
// (456, the internal record's copy of the same frame), through run modes
// the host sets: a position hold off the centre, the direct mode moved
// elsewhere, stabilisation of a still device, the loop off. The video stabiliser reads its mode from 428: the
// loop off turns its lens-shift choice off.
TEST_F(OisStream, SectionZeroCarriesTheStabilisersModeTargetAndCoilCurrent) {
  LensWordFrames seen;
  CLensCtrlDrv* drv = nullptr;
  ASSERT_NO_FATAL_FAILURE(BeginWatched(&seen, &drv));
  ASSERT_EQ(Send(CISP_CMD_CH_VIS_CONTROL, 20, {1, 0}), 0u);
  auto* vis = static_cast<CVisCtrlDrv*>(CObject::GetByName("AlgoCtrl02"));
  ASSERT_NE(vis, nullptr);
  struct Case {
    char const* what;
    uint32_t mode;
    bool position;        // the host then sets a position
    int32_t at[2];        // that position (Q8 um)
    int32_t lensShift;    // the video stabiliser's choice afterwards
  } const cases[] = {
      {"position hold off the centre", 3, true, {15 * 256, -10 * 256}, -1},
      {"direct drive elsewhere", 0, true, {-20 * 256, 5 * 256}, -1},
      {"stabilisation, device still", 1, false, {}, -1},
      {"loop off", 4, false, {}, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {c.mode}), 0u);
    if (c.position) {
      ASSERT_EQ(Send(CISP_CMD_CH_OIS_POSITION_SET, 20, {uint32_t(c.at[0]), uint32_t(c.at[1])}), 0u);
    }
    RunFor(250 * kMillisecond);
    size_t const from = seen.frames.size();
    RunFor(150 * kMillisecond);
    ASSERT_GE(seen.frames.size() - from, 3u);
    int32_t const tx = drv->OisTargetGet(0), ty = drv->OisTargetGet(1);
    COisDevice* const st = drv->StabilisationGet();
    ASSERT_NE(st, nullptr);
    float const current = st->OisGetMeanSphereCurrent();
    size_t matching = 0, internal = 0;
    for (size_t i = from; i < seen.frames.size(); ++i) {
      auto const& f = seen.frames[i];
      // The current follows the drive slowly (a step a tick): the newest
      // frame's is the driver's now.
      bool const ok = f.mode == c.mode && f.target[0] == tx && f.target[1] == ty &&
                      (i + 1 < seen.frames.size() || std::fabs(double(f.current) - double(current)) <= 2.0);
      matching += ok;
      EXPECT_TRUE(ok) << "frame " << f.number << ": mode " << f.mode << ", target (" << f.target[0] << ", "
                      << f.target[1] << "), current " << f.current;
      if (!f.internal) continue;
      ++internal;
      EXPECT_EQ(f.share.oisMode, f.mode) << "frame " << f.number;
      EXPECT_EQ(f.share.oisTarget[0], f.target[0]) << "frame " << f.number;
      EXPECT_EQ(f.share.oisTarget[1], f.target[1]) << "frame " << f.number;
      EXPECT_LE(std::abs(int(f.share.sphereCurrent) - int(f.current)), 1) << "frame " << f.number;
    }
    std::printf("%s: driver mode %u, target (%.2f, %.2f) um, mean coil current %.0f; %zu of %zu host frames with "
                "them in words 428, 484, 488, 456 (%zu internal records); video stabiliser's lens-shift choice %d\n",
                c.what, drv->OisModeGet(), tx / 256.0, ty / 256.0, double(current), matching,
                seen.frames.size() - from, internal, int(vis->LensShiftChoice()));
    EXPECT_EQ(vis->LensShiftChoice(), c.lensShift);
    if (c.position) {
      EXPECT_EQ(tx, c.at[0]);
      EXPECT_EQ(ty, c.at[1]);
    }
  }
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
}

// The lens service's stabilisation samples, one a tick: each carries the
// loop's sums of |position - the target it tracked| since its last
// re-initialisation and the ticks summed. Over half a second the sums grow
// a tick by the model's mean |position - target| (next to nothing for a
// lens held at the centre, the tracking error on the 2 Hz shake); the host's
// frame deviation means (words 448, 452) are that growth frame by frame; a
// re-initialisation (the suspend, LC 68) clears them, and they count again
// from the next closed-loop tick.
TEST_F(OisStream, LensServiceSamplesCarryTheLoopsTrackingErrorSums) {
  LensWordFrames seen;
  CLensCtrlDrv* drv = nullptr;
  ASSERT_NO_FATAL_FAILURE(BeginWatched(&seen, &drv));
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {1u}), 0u);
  CLensService* const service = CLensService::instance;
  ASSERT_NE(service, nullptr);
  uint32_t const ch = drv->ChannelGet();
  auto newest = [&] {
    _sLenPositionXY x{};
    uint64_t const n = service->LenXYCount(ch);
    EXPECT_TRUE(n != 0 && service->GetLenXYByIndex(ch, n - 1, &x) == 0);
    return x;
  };
  struct Window {
    uint64_t ticks = 0;
    double growth[2] = {}, model[2] = {}, host[2] = {};  // um a tick or a frame
    size_t frames = 0, decreasing = 0;
  };
  // Half a second of ticks: the sums' growth a tick, the model's mean
  // |position - target| sampled each millisecond, the host's frame means.
  auto measure = [&](Window* w) {
    RunFor(300 * kMillisecond);
    _sLenPositionXY const a = newest();
    uint64_t const firstIndex = service->LenXYCount(ch) - 1;
    size_t const from = seen.frames.size() + 1;  // the frame under way is partly outside
    for (int i = 0; i < 500; ++i) {
      RunFor(kMillisecond);
      for (int k = 0; k < 2; ++k) w->model[k] += std::fabs(chip.OisPositionUm(k) - drv->OisTargetGet(k) / 256.0);
    }
    _sLenPositionXY const b = newest();
    w->ticks = b.trackingTicks - a.trackingTicks;
    ASSERT_GT(w->ticks, 0u);
    w->growth[0] = double(b.trackingErrorX - a.trackingErrorX) / 256.0 / double(w->ticks);
    w->growth[1] = double(b.trackingErrorY - a.trackingErrorY) / 256.0 / double(w->ticks);
    for (int k = 0; k < 2; ++k) w->model[k] /= 500.0;
    for (size_t i = from; i + 1 < seen.frames.size(); ++i, ++w->frames)
      for (int k = 0; k < 2; ++k) w->host[k] += seen.frames[i].deviation[k] / 256.0;
    for (int k = 0; k < 2 && w->frames != 0; ++k) w->host[k] /= double(w->frames);
    // The sums never fall between a tick's sample and the next.
    _sLenPositionXY prev{}, cur{};
    ASSERT_EQ(service->GetLenXYByIndex(ch, firstIndex, &prev), 0u);
    for (uint64_t i = firstIndex + 1; i < service->LenXYCount(ch); ++i, prev = cur) {
      ASSERT_EQ(service->GetLenXYByIndex(ch, i, &cur), 0u);
      w->decreasing += cur.trackingErrorX < prev.trackingErrorX || cur.trackingErrorY < prev.trackingErrorY ||
                       cur.trackingTicks < prev.trackingTicks;
    }
    std::printf("  %llu ticks summed in 500 ms; sums' growth a tick (%.3f, %.3f) um, the model's mean |position - "
                "target| (%.3f, %.3f) um; host deviation means of %zu frames (%.3f, %.3f) um; last sums (%d, %d) "
                "over %u ticks\n",
                (unsigned long long)w->ticks, w->growth[0], w->growth[1], w->model[0], w->model[1], w->frames,
                w->host[0], w->host[1], b.trackingErrorX, b.trackingErrorY, b.trackingTicks);
  };
  std::printf("lens held at the centre:\n");
  Window held;
  ASSERT_NO_FATAL_FAILURE(measure(&held));
  Shake(double(board::Now()) * 1e-9);
  std::printf("lens on the shake:\n");
  Window shaken;
  ASSERT_NO_FATAL_FAILURE(measure(&shaken));
  for (Window const* w : {&held, &shaken}) {
    EXPECT_GE(w->ticks, 450u);  // a closed-loop tick a millisecond
    EXPECT_LE(w->ticks, 510u);
    EXPECT_EQ(w->decreasing, 0u);
    EXPECT_GE(w->frames, 10u);
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(w->growth[k], w->model[k], 0.5) << "axis " << k;
      // The frames cover a part of the window only, the shake's error
      // changing over it.
      EXPECT_NEAR(w->host[k], w->growth[k], 0.1 + 0.15 * w->growth[k]) << "axis " << k;
    }
  }
  EXPECT_LT(std::max(held.growth[0], held.growth[1]), 0.5);
  EXPECT_GT(std::max(shaken.growth[0], shaken.growth[1]), std::max(held.growth[0], held.growth[1]) + 0.2);

  // The suspend re-initialises the loop: sums and ticks cleared; the loop
  // starts again with the host's run mode.
  _sLenPositionXY const before = newest();
  auto* controller = static_cast<CLensController*>(drv->Parent());
  ASSERT_NE(controller, nullptr);
  bool suspended = false;
  fwtest::SpawnTask("TESTOISS", 40, [&] { suspended = controller->Suspend(ch) == 0; });
  RunUntil([&] { return suspended && drv->OisModeGet() == 4; }, 100 * kMillisecond);
  ASSERT_TRUE(suspended);
  EXPECT_EQ(drv->OisTrackingTicksGet(), 0u);
  EXPECT_EQ(drv->OisTrackingErrorGet(0), 0);
  EXPECT_EQ(drv->OisTrackingErrorGet(1), 0);
  RunFor(30 * kMillisecond);
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {1u}), 0u);
  RunFor(200 * kMillisecond);
  _sLenPositionXY const after = newest();
  std::printf("re-initialised: before it sums (%d, %d) over %u ticks; 200 ms after mode 1 again (%d, %d) over %u "
              "ticks\n",
              before.trackingErrorX, before.trackingErrorY, before.trackingTicks, after.trackingErrorX,
              after.trackingErrorY, after.trackingTicks);
  EXPECT_GE(after.trackingTicks, 150u);
  EXPECT_LE(after.trackingTicks, 205u);
  EXPECT_LT(after.trackingTicks, before.trackingTicks);
  EXPECT_LT(after.trackingErrorX, before.trackingErrorX);
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
}

// Capture's loop on the stream when its reads are slow or refused: a read
// still on the bus at the next tick drops that tick and finishes at a later
// one; a read the stabiliser refuses ends on the bus like any other, so the
// loop keeps reading. The lens controller stays off (mode 4): the reads on
// the stabiliser's stream are capture's alone.
TEST_F(OisStream, CapturesLoopKeepsReadingWhenItsReadsAreSlowOrRefused) {
  CLensCtrlDrv* drv = nullptr;
  CImageCaptureVano* ic = nullptr;
  ASSERT_NO_FATAL_FAILURE(BeginCapturesLoop(4, &drv, &ic));

  struct Phase {
    char const* what;
    board::Time stretch;  // after each byte of the stream
    bool refuse;          // the stream does not acknowledge its address
    uint32_t leastReads, mostReads, leastDropped, mostDropped;  // in 100 ticks
  } const phases[] = {
      {"plain", 0, false, 97, 101, 0, 2},
      {"slow: 120 us a byte", 120 * board::kMicrosecond, false, 30, 70, 30, 70},
      {"refused", 0, true, 97, 101, 0, 2},
      {"plain again", 0, false, 97, 101, 0, 2},
  };
  for (Phase const& p : phases) {
    SCOPED_TRACE(p.what);
    chip.stream.faults.stretch = p.stretch;
    chip.stream.faults.nackAddress = p.refuse;
    RunFor(5 * kMillisecond);
    uint32_t const reads = ic->OisReadsCompleted(), dropped = ic->OisDroppedTicks();
    unsigned const answered = chip.measurements;
    RunFor(100 * kMillisecond);
    uint32_t const r = ic->OisReadsCompleted() - reads, d = ic->OisDroppedTicks() - dropped;
    std::printf("capture's loop, %s: in 100 ms %u reads completed (%u answered by the stabiliser), %u ticks dropped\n",
                p.what, r, chip.measurements - answered, d);
    EXPECT_GE(r, p.leastReads);
    EXPECT_LE(r, p.mostReads);
    EXPECT_GE(d, p.leastDropped);
    EXPECT_LE(d, p.mostDropped);
    EXPECT_GE(r + d, 98u);
    EXPECT_LE(r + d, 101u);
    if (p.refuse) {
      EXPECT_EQ(chip.measurements, answered);
    }
  }
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
}

// Capture's loop on a stream where the host runs stabilisation (mode 1):
// the module's actuator also senses the focus position, so the loop's timer
// paces the position-sensing machine too, one read a tick at the loop's
// rate, as it does the stabiliser's (a tick or two in 100 dropped where the
// lens controller's own read holds the bus); the stream's stop ends both.
// The actuator signals the end of capture's reads to the lens driver as
// well; the driver passes over those and steps its law once a tick (it
// stepped 1.5 times a tick with capture's loop at 1 kHz).
TEST_F(OisStream, CapturesLoopPacesThePositionSensingReadsAndTheLensLoopKeepsItsTick) {
  CLensCtrlDrv* drv = nullptr;
  CImageCaptureVano* ic = nullptr;
  ASSERT_NO_FATAL_FAILURE(BeginCapturesLoop(1, &drv, &ic));
  ASSERT_NE(ic->FocusDeviceGet(), nullptr);
  EXPECT_NE(ic->FocusDeviceGet()->ApsPresentGet(), 0);
  EXPECT_TRUE(ic->ApsPaced());
  EXPECT_NE(ic->ApsState(), int(CImageCaptureVano::PosIdle));

  for (uint32_t const rate : {1000u, 250u, 1000u}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    bool set = false;
    fwtest::SpawnTask("TESTOISR", 40, [&] {
      ic->OisLoopRateAdjust(rate);
      set = true;
    });
    RunUntil([&] { return set; }, 10 * kMillisecond);
    ASSERT_TRUE(set);
    uint32_t const aps0 = ic->ApsReadsCompleted(), ois0 = ic->OisReadsCompleted(), dropped0 = ic->ApsDroppedTicks();
    uint32_t const ticks = rate / 10;
    uint64_t const steps0 = drv->OisStepsGet(), foreign0 = drv->ReadsForeignGet();
    RunFor(100 * kMillisecond);
    uint32_t const aps = ic->ApsReadsCompleted() - aps0, ois = ic->OisReadsCompleted() - ois0;
    uint32_t const dropped = ic->ApsDroppedTicks() - dropped0;
    uint64_t const steps = drv->OisStepsGet() - steps0, foreign = drv->ReadsForeignGet() - foreign0;
    std::printf(
        "loop at %u Hz: in 100 ms %u position-sensing reads (%u ticks dropped), %u stabiliser reads; lens loop %llu "
        "steps, %llu read ends of capture's passed over\n",
        rate, aps, dropped, ois, (unsigned long long)steps, (unsigned long long)foreign);
    // The lens controller's law keeps its own 1 kHz tick.
    EXPECT_GE(steps, 98u);
    EXPECT_LE(steps, 101u);
    EXPECT_GE(foreign, uint64_t(ticks) / 2);
    EXPECT_GE(aps + dropped, ticks - 2);
    EXPECT_LE(aps + dropped, ticks + 1);
    EXPECT_LE(dropped, 2u);
    EXPECT_LE(aps > ois ? aps - ois : ois - aps, 2u) << "one of each a tick";
  }
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
  EXPECT_FALSE(ic->ApsPaced());
  EXPECT_EQ(ic->ApsState(), int(CImageCaptureVano::PosIdle));
  uint32_t const stopped = ic->ApsReadsCompleted();
  RunFor(20 * kMillisecond);
  EXPECT_EQ(ic->ApsReadsCompleted(), stopped) << "no reads after the stop";
}

// The stabilisation mode switch around the main flash, capture to lens
// controller and back: capture posts the switch and is busy; the lens
// driver enters the flash's mode (8) and leaves it again; 50 ms after each
// the lens controller's interrupt clears capture's busy flag and, with
// stabilisation on in capture, brings its loop back to 1 kHz (capture's
// loop runs at 250 Hz before). With capture's mode 4 the loop keeps its
// rate.
TEST_F(OisStream, ModeSwitchDoneComesBackToCaptureAsItsInterrupt) {
  CLensCtrlDrv* drv = nullptr;
  CImageCaptureVano* ic = nullptr;
  ASSERT_NO_FATAL_FAILURE(BeginCapturesLoop(1, &drv, &ic));

  struct Case {
    char const* what;
    uint32_t captureMode;  // capture's stabilisation mode while switching
    bool enter;
    uint32_t lensMode;    // the lens driver's mode after the switch
    uint32_t periodAfter;  // capture's loop period once the interrupt came, ns
  } const cases[] = {
      {"enter the flash's mode", 8, true, 8, 1000000},
      {"leave it", 8, false, 1, 1000000},
      {"enter, capture's stabilisation off", 4, true, 8, 4000000},
      {"leave, capture's stabilisation off", 4, false, 1, 4000000},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    bool posted = false;
    fwtest::SpawnTask("TESTOISM", 40, [&] {
      ic->OisLoopRateAdjust(250);
      ic->FlashOisModeSet(c.captureMode);
      if (c.enter) ic->TriggerOisModeSwitchEnter(8);
      else ic->TriggerOisModeSwitchExit();
      posted = true;
    });
    RunUntil([&] { return posted; }, 10 * kMillisecond);
    ASSERT_TRUE(posted);
    EXPECT_TRUE(ic->OisBusy());
    EXPECT_EQ(ic->OisTimerPeriod(), 4000000u);
    board::Time const from = board::Now();
    RunUntil([&] { return !ic->OisBusy(); }, 200 * kMillisecond);
    double const ms = double(board::Now() - from) / double(kMillisecond);
    std::printf("%s: lens mode %u, capture busy for %.1f ms, loop period %u ns\n", c.what, drv->OisModeGet(), ms,
                ic->OisTimerPeriod());
    EXPECT_FALSE(ic->OisBusy());
    EXPECT_GE(ms, 49.0);
    EXPECT_LE(ms, 52.0);
    EXPECT_EQ(drv->OisModeGet(), c.lensMode);
    EXPECT_EQ(ic->OisTimerPeriod(), c.periodAfter);
  }
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
}

// A module without lens actuators: the lens controller has nothing to
// switch and drops the mode switch, but still answers capture at once, so
// its busy flag does not stay set.
class OisStreamWithoutStabiliser : public OisStream {
 protected:
  bool WithStabiliser() const override { return false; }
};

TEST_F(OisStreamWithoutStabiliser, DroppedModeSwitchStillClearsCapturesBusyFlag) {
  ASSERT_NO_FATAL_FAILURE(StartPlainStream());
  EXPECT_EQ(CObject::GetByName("LensDrv2"), nullptr);
  auto* ic = static_cast<CImageCaptureVano*>(CObject::GetByName("FrontRGB"));
  ASSERT_NE(ic, nullptr);
  for (bool enter : {true, false}) {
    SCOPED_TRACE(enter ? "enter" : "exit");
    bool posted = false;
    fwtest::SpawnTask("TESTOISM", 40, [&] {
      if (enter) ic->TriggerOisModeSwitchEnter(8);
      else ic->TriggerOisModeSwitchExit();
      posted = true;
    });
    RunUntil([&] { return posted; }, 10 * kMillisecond);
    ASSERT_TRUE(posted);
    board::Time const from = board::Now();
    RunUntil([&] { return !ic->OisBusy(); }, 200 * kMillisecond);
    double const ms = double(board::Now() - from) / double(kMillisecond);
    std::printf("%s without a stabiliser: capture busy for %.2f ms\n", enter ? "enter" : "exit", ms);
    EXPECT_FALSE(ic->OisBusy());
    EXPECT_LT(ms, 5.0);
  }
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
}

// A module whose one lens actuator is a focus actuator with position
// sensors (a ROHM64305, its sensors on the stream port at 13): no
// stabiliser, so capture's loop paces the position-sensing machine alone.
class OisStreamFocusOnly : public OisStream {
 protected:
  bool WithStabiliser() const override { return false; }
  void SetUp() override {
    OisStream::SetUp();
    rohmBus = chips::CameraBoard::SensorBus(host::Config{}.platformId, int(Camera()));
    ASSERT_GE(rohmBus, 0);
    chips::Bus(rohmBus).Attach(&rohm);
    chips::Bus(rohmBus).Attach(&rohm.stream);
  }
  void TearDown() override {
    OisStream::TearDown();
    if (rohmBus < 0) return;
    chips::Bus(rohmBus).Detach(&rohm);
    chips::Bus(rohmBus).Detach(&rohm.stream);
  }
  chips::ROHM64305Chip rohm;
  int rohmBus = -1;
};

// Capture's command 101 starts the loop on the focus-only module: each tick
// one read of the sensor packet on the bus, finished once it has left the
// bus; a slow port drops the ticks that find the read still on it. With the
// host's closed focus loop (run mode 1) reading the same port at 1 kHz the
// lens driver keeps its own reads. The stream's stop ends the pacing.
TEST_F(OisStreamFocusOnly, CapturesLoopPacesTheFocusActuatorsPositionReadsOnTheBus) {
  ASSERT_NO_FATAL_FAILURE(StartPlainStream());
  auto* drv = static_cast<CLensCtrlDrv*>(CObject::GetByName("LensDrv2"));
  ASSERT_NE(drv, nullptr) << "no lens driver for the module's focus actuator";
  EXPECT_EQ(drv->StabilisationGet(), nullptr);
  auto* ic = static_cast<CImageCaptureVano*>(CObject::GetByName("FrontRGB"));
  ASSERT_NE(ic, nullptr);
  ASSERT_NE(ic->FocusDeviceGet(), nullptr);
  ASSERT_NE(ic->FocusDeviceGet()->ApsPresentGet(), 0);
  EXPECT_EQ(ic->OisDeviceGet(), nullptr);
  EXPECT_FALSE(ic->ApsPaced());

  bool sent = false;
  fwtest::SpawnTask("TESTOISD", 40, [&] {
    uint8_t drive[4] = {};
    ic->Command(101, ic->FirstChannel(), 1, drive, sizeof drive);
    sent = true;
  });
  RunUntil([&] { return sent && ic->OisRunWord() == uint32_t(CImageCaptureVano::kOisRunning); }, 200 * kMillisecond);
  ASSERT_EQ(ic->OisRunWord(), uint32_t(CImageCaptureVano::kOisRunning));
  EXPECT_TRUE(ic->ApsPaced());
  EXPECT_EQ(ic->OisState(), int(CImageCaptureVano::PosIdle)) << "no stabiliser to read";

  struct Phase {
    char const* what;
    uint32_t rate;         // capture's loop, Hz
    board::Time stretch;   // the port's hold after each byte
    int focusMode;         // the host's position-sensing run mode, -1 unchanged
    uint32_t leastReads, mostReads, leastDropped, mostDropped;  // capture's, in 100 ms
  } const phases[] = {
      {"1 kHz", 1000, 0, -1, 97, 101, 0, 2},
      {"250 Hz", 250, 0, -1, 24, 26, 0, 1},
      {"1 kHz, the port slow: 250 us a byte", 1000, 250 * board::kMicrosecond, -1, 30, 70, 30, 70},
      {"1 kHz beside the closed focus loop", 1000, 0, 1, 90, 101, 0, 8},
  };
  for (Phase const& p : phases) {
    SCOPED_TRACE(p.what);
    if (p.focusMode >= 0) {
      ASSERT_EQ(Send(CISP_CMD_CH_APS_RUN_MODE_SET, 16, {uint32_t(p.focusMode)}), 0u);
    }
    rohm.stream.faults.stretch = p.stretch;
    bool set = false;
    fwtest::SpawnTask("TESTOISR", 40, [&] {
      ic->OisLoopRateAdjust(p.rate);
      set = true;
    });
    RunUntil([&] { return set; }, 10 * kMillisecond);
    RunFor(5 * kMillisecond);
    uint32_t const reads0 = ic->ApsReadsCompleted(), dropped0 = ic->ApsDroppedTicks();
    unsigned const packets0 = rohm.stream.reads;
    uint64_t const lens0 = drv->ReadsStartedGet(), foreign0 = drv->ReadsForeignGet();
    RunFor(100 * kMillisecond);
    uint32_t const reads = ic->ApsReadsCompleted() - reads0, dropped = ic->ApsDroppedTicks() - dropped0;
    unsigned const packets = rohm.stream.reads - packets0;
    uint64_t const lens = drv->ReadsStartedGet() - lens0, foreign = drv->ReadsForeignGet() - foreign0;
    std::printf(
        "focus-only module, %s: in 100 ms %u position reads of capture's (%u ticks dropped), %u packets on the port, "
        "lens driver's own reads %llu, capture's read ends it passed over %llu\n",
        p.what, reads, dropped, packets, (unsigned long long)lens, (unsigned long long)foreign);
    EXPECT_GE(reads, p.leastReads);
    EXPECT_LE(reads, p.mostReads);
    EXPECT_GE(dropped, p.leastDropped);
    EXPECT_LE(dropped, p.mostDropped);
    EXPECT_GE(reads + dropped, p.rate / 10 - 2);
    EXPECT_LE(reads + dropped, p.rate / 10 + 1);
    // Every read capture finished was a packet on the chip's port.
    EXPECT_GE(packets + 1, reads + lens);
    EXPECT_LE(packets, reads + lens + 2);
    if (p.focusMode == 1) {
      EXPECT_GE(lens, 95u) << "the lens driver's 1 kHz loop reads its own";
    }
  }
  rohm.stream.faults.stretch = 0;
  EXPECT_EQ(ic->OisReadsCompleted(), 0u);
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
  EXPECT_FALSE(ic->ApsPaced());
  EXPECT_EQ(ic->ApsState(), int(CImageCaptureVano::PosIdle));
  uint32_t const stopped = ic->ApsReadsCompleted();
  RunFor(20 * kMillisecond);
  EXPECT_EQ(ic->ApsReadsCompleted(), stopped) << "no reads after the stop";
}

// Damping detection on capture's own reads: each read that ends puts the
// stabiliser's Hall pair into the histories, and the first frame start
// after 250 of them counts the oscillations. Capture's raw drive kicks the
// stage with the lens controller off (mode 4); a stage that rings for the
// whole window at 80 Hz (no damping) gets controller 0 in the channel's
// model driver, a damped one or one ringing too fast keeps its law.
struct DampingCase {
  char const* what;
  double naturalHz, damping;
  bool switched;
};

class OisStreamDamping : public OisStream, public testing::WithParamInterface<DampingCase> {};

TEST_P(OisStreamDamping, RingingStageSwitchesTheLawThroughCapturesReads) {
  DampingCase const& c = GetParam();
  for (chips::Lens* l : {&chip.oisX, &chip.oisY}) l->naturalHz = c.naturalHz, l->damping = c.damping;
  CLensCtrlDrv* drv = nullptr;
  double stopUm = 0;
  constexpr uint32_t kLaw = 9;
  ASSERT_NO_FATAL_FAILURE(Begin(&drv, &stopUm, int(kLaw)));
  auto* ic = static_cast<CImageCaptureVano*>(CObject::GetByName("FrontRGB"));
  ASSERT_NE(ic, nullptr);
  ASSERT_NE(drv->OisModelGet(), nullptr);
  EXPECT_EQ(ic->OisModelDrvGet(), drv->OisModelGet()) << "the image flow hands capture the channel's model driver";
  EXPECT_EQ(drv->OisModelGet()->SelectedControllerVer(), kLaw);
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {4}), 0u);
  RunFor(40 * kMillisecond);
  EXPECT_FALSE(ic->NoGelDetectionDone()) << "no samples before capture's loop";

  bool sent = false;
  fwtest::SpawnTask("TESTOISD", 40, [&] {
    int16_t const xy[2] = {300, 300};
    uint8_t drive[4];
    std::memcpy(drive, xy, 4);
    ic->Command(101, ic->FirstChannel(), 1, drive, sizeof drive);
    sent = true;
  });
  RunUntil([&] { return sent && ic->OisRunWord() == uint32_t(CImageCaptureVano::kOisRunning); }, 200 * kMillisecond);
  ASSERT_EQ(ic->OisRunWord(), uint32_t(CImageCaptureVano::kOisRunning));
  board::Time const from = board::Now();
  double peakUm = 0;
  RunUntil(
      [&] {
        peakUm = std::max(peakUm, std::fabs(chip.OisPositionUm(0)));
        return ic->NoGelDetectionDone();
      },
      600 * kMillisecond);
  double const ms = double(board::Now() - from) / double(kMillisecond);
  uint32_t const law = drv->OisModelGet()->SelectedControllerVer();
  std::printf("%s: detection after %.0f ms (%u reads), oscillations X %u, Y %u, law %u (peak %.1f um)\n", c.what, ms,
              ic->OisReadsCompleted(), ic->NoGelOscillationsGet(0), ic->NoGelOscillationsGet(1), law, peakUm);
  ASSERT_TRUE(ic->NoGelDetectionDone());
  EXPECT_GE(ic->OisReadsCompleted(), 250u);
  EXPECT_EQ(law, c.switched ? 0u : kLaw);
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
}

INSTANTIATE_TEST_SUITE_P(Stages, OisStreamDamping,
                         testing::Values(DampingCase{"gel-damped stage, 120 Hz, damping 0.5", 120, 0.5, false},
                                         DampingCase{"stage without damping, 80 Hz, damping 0.01", 80, 0.01, true},
                                         DampingCase{"undamped fast stage, 150 Hz, damping 0.01", 150, 0.01, false}));

// The other run modes as the host drives them on one stream.
// - Still device, the lens pushed as by gravity: video stabilisation (mode
//   5) clamps a host position to the actuator's alternative end stops while
//   the host's end-stop query keeps the normal ones, and holds the lens on
//   the learnt push inside the contact-stop margin (73 um inside the +-100
//   um window with boost on); constrained hold (mode 7) keeps the lens on the
//   disturbance estimate 73 um inside that window, while the degraded
//   filter learns the gyro's drift.
// - The 2 Hz shake: each mode of the table for 2.5 s (the first 0.5 s left
//   out), its frame-to-frame shift against OIS off and its worst target;
//   then the host's mode switch from active preview to mode 1, which carries
//   the preview's target over.
// - Settling: the host's request (property 0x523) waits for a motion mode,
//   then each request adds one 15-tick measurement to the statistics that
//   the host's frames carry (section 51).
TEST_F(OisStream, RunModesAndSettlingThroughTheHost) {
  CLensCtrlDrv* drv = nullptr;
  double stopUm = 0;
  ASSERT_NO_FATAL_FAILURE(Begin(&drv, &stopUm, 9));  // the law calibrated on the modelled stage
  RunFor(kSecond);
  ASSERT_EQ(Send(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12), 0u);
  ASSERT_EQ(Send(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16, {10000}), 0u);

  // A steady push on the lens (gravity's sag) that the disturbance estimate
  // learns: 40 um on x, -10 um on y.
  chip.OisDisturb(40, -10);

  // Mode 5 with no motion yet: a host position beyond every stop.
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {5}), 0u);
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_POSITION_SET, 20, {40000, uint32_t(-40000)}), 0u);
  RunFor(5 * kMillisecond);
  int32_t const videoHeld[2] = {drv->OisTargetGet(0), drv->OisTargetGet(1)};
  std::vector<uint32_t> videoStops;
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_ENDSTOP_GET, 28, {}, &videoStops), 0u);
  sOisCalData const cal = ModuleCalibration();
  constexpr int32_t kHoldWindow = 25600 - 18688;  // 73 um inside the +-100 um window
  EXPECT_EQ(videoHeld[0], cal.contactHardStopPX);
  EXPECT_EQ(videoHeld[1], cal.contactHardStopNY);
  ASSERT_GE(videoStops.size(), 4u);
  EXPECT_EQ(int32_t(videoStops[0]), cal.hardStopPX);
  EXPECT_EQ(int32_t(videoStops[3]), cal.hardStopNY);

  // The shake starts 5 s on; until then the device is still.
  double const shakeFrom = double(board::Now()) * 1e-9 + 5.0;
  Shake(shakeFrom);

  // Every millisecond: the worst target, and in mode 7 whether the target is
  // the disturbance estimate constrained 73 um inside the clamped stops.
  double worstTargetUm = 0;
  int holdTicks = 0, holdOff = 0;
  double worstEstimateUm = 0;
  bool sampling = true;
  // Mode and targets every millisecond around the mode switch.
  struct Sample {
    uint32_t mode;
    int32_t x, y;
  };
  std::vector<Sample> track;
  bool watchSwitch = false;
  fwtest::RepeatEvery(kMillisecond, kMillisecond, [&] {
    worstTargetUm = std::max({worstTargetUm, std::abs(drv->OisTargetGet(0) / 256.0),
                              std::abs(drv->OisTargetGet(1) / 256.0)});
    if (drv->OisModeGet() == 7) {
      ++holdTicks;
      for (int a = 0; a < 2; ++a) {
        int32_t const e = drv->OisDisturbanceGet(a);
        worstEstimateUm = std::max(worstEstimateUm, std::abs(e / 256.0));
        if (drv->OisTargetGet(a) != std::clamp(e, -kHoldWindow, kHoldWindow)) ++holdOff;
      }
    }
    if (watchSwitch) track.push_back({drv->OisModeGet(), drv->OisTargetGet(0), drv->OisTargetGet(1)});
    return !sampling;
  });
  // Still video stabilisation holds the lens on the learnt push, kept inside
  // the alternative stops (+-109 um) by the contact-stop margin, or with
  // boost on 73 um inside the +-100 um window.
  auto contactStop = [&](uint32_t um) {
    return Send(CISP_CMD_CH_OIS_VIDEO_CONTACT_STOP_SET, 16, {um}) == 0u && drv->OisContactStopValueGet() == um;
  };
  struct VideoCase {
    char const* what;
    uint32_t boost, contactUm;
    int32_t x, y;  // targets, Q24.8 um
  } const videoCases[] = {
      {"boost off, no contact margin", 0, 0, 40 * 256, -10 * 256},
      {"boost on", 1, 0, kHoldWindow, -10 * 256},
      {"boost off, 100 um contact margin", 0, 100, cal.contactHardStopPX - 25600, cal.contactHardStopNY + 25600},
  };
  RunFor(2 * kSecond);  // the estimate's settling
  for (auto const& c : videoCases) {
    ASSERT_EQ(Send(CISP_CMD_CH_OIS_BOOST_MODE, 16, {c.boost}), 0u) << c.what;
    ASSERT_TRUE(contactStop(c.contactUm)) << c.what;
    RunFor(50 * kMillisecond);
    std::printf("still video (5), %s: target %.2f, %.2f um\n", c.what, drv->OisTargetGet(0) / 256.0,
                drv->OisTargetGet(1) / 256.0);
    EXPECT_NEAR(drv->OisTargetGet(0), c.x, 64) << c.what;
    EXPECT_NEAR(drv->OisTargetGet(1), c.y, 64) << c.what;
  }
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_BOOST_MODE, 16, {0}), 0u);
  ASSERT_TRUE(contactStop(0));

  // Constrained hold, the push beyond the window on x and inside it on y.
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {7}), 0u);
  RunUntil([&] { return board::Now() * 1e-9 >= shakeFrom; }, 4 * kSecond);
  int32_t const holdTarget[2] = {drv->OisTargetGet(0), drv->OisTargetGet(1)};
  double const heldEstimateUm[2] = {drv->OisDisturbanceGet(0) / 256.0, drv->OisDisturbanceGet(1) / 256.0};
  chip.OisDisturb(0, 0);

  struct Case {
    char const* what;
    uint32_t mode;
    uint32_t previewLimit;  // Q24.8 um, sent before the mode; 0 leaves it
    double maxTargetUm;     // 0: the end stops
    double maxRatio;        // of the RMS shift with OIS off; 0: not checked
  };
  Case const cases[] = {
      {"degraded (8)", 8, 0, 0, 0.5},
      {"off (4)", 4, 0, 0, 0},
      {"video (5)", 5, 0, cal.contactHardStopPX / 256.0, 0.5},
      {"active preview (9), 50 um", 9, 0, 50, 0.5},
      {"active preview (9), 20 um", 9, 20 * 256, 20, 0},
  };
  Phase phase[std::size(cases)];
  double worst[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); ++i) {
    Case const& c = cases[i];
    if (c.previewLimit != 0) {
      ASSERT_EQ(Send(CISP_CMD_CH_OIS_ACTIVE_PREVIEW_LIMIT, 16, {c.previewLimit}), 0u);
    }
    ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {c.mode}), 0u) << c.what;
    double const from = double(board::Now()) * 1e-9;
    RunFor(500 * kMillisecond);
    worstTargetUm = 0;
    RunFor(2000 * kMillisecond);
    worst[i] = worstTargetUm;
    phase[i] = Measure(frames, from + 0.5, from + 2.5);
  }

  // The host's mode switch (property 0x522) from active preview to mode 1
  // carries the preview's target over: the lens moves on from where it was.
  watchSwitch = true;
  RunFor(20 * kMillisecond);
  ASSERT_EQ(Send(CISP_CMD_CH_PROPERTY_WRITE, 20, {0x522, 1}), 0u);
  RunFor(20 * kMillisecond);
  watchSwitch = false;
  // The switch's exit waits for a frame flagged by capture's stabilisation
  // sequence, which this stream does not run: the host sets mode 9 again.
  uint32_t const modeAfterSwitch = drv->OisModeGet();
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {9}), 0u);
  double switchStepUm = 0, previewStepUm = 0;
  int switchedTicks = 0;
  for (size_t i = 1; i < track.size(); ++i) {
    double const step =
        std::max(std::abs(track[i].x - track[i - 1].x), std::abs(track[i].y - track[i - 1].y)) / 256.0;
    if (track[i].mode == 1) ++switchedTicks, switchStepUm = std::max(switchStepUm, step);
    if (track[i].mode == 9) previewStepUm = std::max(previewStepUm, step);
  }

  // Settling: asked in mode 9 it waits; mode 1 starts it on the next record.
  // Each phase ends with a few frames, whose figures the host keeps.
  ASSERT_EQ(Send(CISP_CMD_CH_PROPERTY_WRITE, 20, {0x523, 1}), 0u);
  RunFor(100 * kMillisecond);
  SettlingFigures const inPreview = settling;
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {1}), 0u);
  RunFor(100 * kMillisecond);
  SettlingFigures const afterOne = settling;
  ASSERT_EQ(Send(CISP_CMD_CH_PROPERTY_WRITE, 20, {0x523, 1}), 0u);
  RunFor(100 * kMillisecond);
  SettlingFigures const afterTwo = settling;
  sampling = false;
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();

  double const offRms = phase[1].rmsPx;
  std::printf("constrained hold (7): push 40, -10 um; estimate %.2f, %.2f um (largest %.2f um); target %.2f, %.2f "
              "um over %d ticks, %d off the constrained estimate\n",
              heldEstimateUm[0], heldEstimateUm[1], worstEstimateUm, holdTarget[0] / 256.0, holdTarget[1] / 256.0,
              holdTicks, holdOff);
  for (size_t i = 0; i < std::size(cases); ++i) {
    Case const& c = cases[i];
    std::printf("%-28s frame-to-frame shift RMS %.3f px over %d frames (%.2f of off), worst target %.1f um\n", c.what,
                phase[i].rmsPx, phase[i].frames, offRms > 0 ? phase[i].rmsPx / offRms : 0.0, worst[i]);
    EXPECT_GE(phase[i].frames, 40) << c.what;
    EXPECT_LE(worst[i], c.maxTargetUm > 0 ? c.maxTargetUm : stopUm) << c.what;
    if (c.maxRatio > 0) {
      EXPECT_LE(phase[i].rmsPx, offRms * c.maxRatio) << c.what;
    }
  }
  EXPECT_GT(offRms, 1.0);
  // The shake asks for about 60 um: the 20 um preview limit is reached.
  EXPECT_GT(worst[4], 15.0);
  EXPECT_GT(holdTicks, 2500);
  EXPECT_LE(holdOff, 2);  // the ticks between the mode's set and its first step
  EXPECT_EQ(holdTarget[0], kHoldWindow);
  EXPECT_NEAR(holdTarget[1], -10 * 256, 256);
  EXPECT_NEAR(heldEstimateUm[0], 40.0, 1.0);
  EXPECT_NEAR(heldEstimateUm[1], -10.0, 1.0);

  std::printf("mode switch 9 -> 1: largest target step %.2f um a tick in mode 1 (%d ticks), %.2f um in mode 9; "
              "mode %u after the switch\n",
              switchStepUm, switchedTicks, previewStepUm, modeAfterSwitch);
  EXPECT_EQ(modeAfterSwitch, 1u);
  EXPECT_GE(switchedTicks, 10);
  // The shake moves the target by under 4 um a record; dropping the preview's
  // carry-over would jump it by up to the 20 um limit.
  EXPECT_LT(switchStepUm, 5.0);

  auto show = [](char const* what, SettlingFigures const& f) {
    std::printf("settling on the host, %s: version %u valid %u; settle ticks max %.0f, mean %.1f, larger average "
                "%.0f; start magnitude max %.2f, mean %.2f, larger average %.2f um; end magnitude max %.2f, mean "
                "%.2f, larger average %.2f um\n",
                what, f.version, f.valid, f.maximum[0], f.mean[0], f.largerAverage[0], f.maximum[1] / 256.0,
                f.mean[1] / 256.0, f.largerAverage[1] / 256.0, f.maximum[2] / 256.0, f.mean[2] / 256.0,
                f.largerAverage[2] / 256.0);
  };
  show("asked in mode 9", inPreview);
  show("one measurement", afterOne);
  show("two measurements", afterTwo);
  for (SettlingFigures const* f : {&inPreview, &afterOne, &afterTwo}) {
    ASSERT_TRUE(f->present) << "no section 51 in the host's frames";
    EXPECT_EQ(f->version, 6u);
    EXPECT_EQ(f->valid, 1u);
  }
  // Mode 9 measures nothing.
  for (int q = 0; q < 3; ++q) {
    EXPECT_EQ(inPreview.maximum[q], 0.0f) << "quantity " << q;
    EXPECT_EQ(inPreview.mean[q], 0.0f) << "quantity " << q;
  }
  // Held at the centre from a shaken target: each axis settles inside the
  // 15 ticks (never inside from the first tick) and ends inside the 2.5 um
  // window; one of the two starts was tens of um out.
  EXPECT_GT(afterTwo.maximum[1], 10.0f * 256.0f);
  for (SettlingFigures const* f : {&afterOne, &afterTwo}) {
    EXPECT_LT(f->maximum[0], 15.0f);
    EXPECT_GE(f->mean[0], 1.0f);
    EXPECT_LE(f->maximum[2], 640.0f);
    for (int q = 0; q < 3; ++q) {
      // The averages are whole (integer division of the sums).
      EXPECT_EQ(f->largerAverage[q], std::floor(f->largerAverage[q])) << "quantity " << q;
      EXPECT_LE(f->mean[q], f->largerAverage[q]) << "quantity " << q;
      EXPECT_LE(f->largerAverage[q], f->maximum[q]) << "quantity " << q;
    }
  }
  // One measurement: each axis's average is its only value, its maximum.
  for (int q = 0; q < 3; ++q) EXPECT_EQ(afterOne.largerAverage[q], afterOne.maximum[q]) << "quantity " << q;
  // The second measurement started from another target: the start
  // magnitudes' averages moved.
  EXPECT_NE(afterTwo.mean[1], afterOne.mean[1]);
}

// The module with an AD5844, whose calibration names an open-loop law (9)
// and a law for the chip's own loop (22): the host stabilises with the
// chip's loop closed (property 0x52A after the mode), on a 120 Hz stage the
// law's sets were not tuned on, then with the chip's loop opened again
// (property 0x52A off). The inner-loop law's parameters are in the chip's
// loop filters, the chip's loop is closed while the law runs, and the image
// holds with it closed as with it open.
class OisStreamAd5844 : public OisStream {
 protected:
  bool WithAd5844() const override { return true; }
  // Boots, sets the camera up (host commands may take `commandLimit`) and
  // hands the stabiliser the module's calibration with the model stage's
  // Hall signs and the given nominal stops (µm x 256); answers the camera's
  // lens driver, null on a failure.
  CLensCtrlDrv* SetUpWithStageCalibration(board::Time commandLimit, int32_t const (&stops)[4], sOisCalData* used) {
    BootToReady();
    fwtest::StreamOptions o;
    o.cameras = 1u << Camera();
    o.width = 320, o.height = 240;
    o.commandLimit = commandLimit;
    session.emplace(*this, o);
    EXPECT_TRUE(session->PowerOn() && session->SetUp()) << session->FirstFailure();
    auto* drv = static_cast<CLensCtrlDrv*>(CObject::GetByName("LensDrv2"));
    if (drv == nullptr || drv->StabilisationGet() == nullptr) return nullptr;
    static sOisCalData c;
    c = ModuleCalibration();
    c.signHx[0] = c.signHx[1] = 1;
    c.hardStopPX = stops[0], c.hardStopNX = stops[1], c.hardStopPY = stops[2], c.hardStopNY = stops[3];
    static bool calibrated;
    calibrated = false;
    fwtest::SpawnTask("TESTOISC", 40, [drv] { calibrated = drv->OisCalibrationDataSet(&c) == 0; });
    RunUntil([] { return calibrated; }, 100 * kMillisecond);
    if (used != nullptr) *used = c;
    return calibrated ? drv : nullptr;
  }
  // The module's focus calibration: 8 sensor counts a um about mid-travel,
  // 200 um over the 2047 codes (a coil sensitivity of 200/300 of the
  // actuator's 300 um figure), the nominal 80 Hz at Q 1.43.
  static sApsCalData FocusCalibration() {
    sApsCalData cal;
    std::memset(&cal, 0, sizeof cal);
    float const s = float(200.0 / 2047.0) * 6.8233333f;
    cal.apsBlockFlags = 1;
    cal.APS_Delta_C0 = 100.0f, cal.APS_Delta_C1 = 0.125f, cal.APS_Lin_C0 = 100.0f, cal.APS_Lin_C1 = 0.125f;
    cal.pAps_B_zPos = 100.0f;
    cal.vcmSensitivity = s, cal.vcmSensitivityInv = 1.0f / s, cal.vcmSensitivityHP = float(200.0 / 300.0);
    cal.aps_vcm_c0_ummA = 100.0f, cal.aps_vcm_c1_ummA = s, cal.aps_vcm_c0_mAum = -100.0f / s;
    cal.aps_vcm_c1_mAum = 1.0f / s, cal.aps_vcm_d1_Delta = 1.0f / s;
    cal.afResFrequency = 80.0f, cal.afResFrequencyQ = float(0.5 / 0.35);
    cal.endstopCodeA = u16(i16(8 * (30 - 100))), cal.endstopCodeB = u16(i16(8 * (170 - 100)));
    return cal;
  }
  // Sends calibration `id` to the camera's lens driver `drv` and copies the
  // reply's record into `out`: answers false on a refusal or a short reply;
  // `ms` takes the command's time, `ticks` the control ticks meanwhile.
  template <typename Record>
  bool TimedCalibration(CLensCtrlDrv* drv, uint32_t id, Record* out, double* ms, u64* ticks) {
    std::vector<uint32_t> rec;
    board::Time const t0 = board::Now();
    u64 const ticks0 = drv->ApsTicksGet();
    uint32_t const rc = Send(id, uint32_t(12 + sizeof(Record)), {}, &rec);
    *ticks = drv->ApsTicksGet() - ticks0;
    *ms = double(board::Now() - t0) / 1e6;
    if (rc != 0 || rec.size() * 4 < sizeof(Record)) return false;
    std::memcpy(out, rec.data(), sizeof(Record));
    return true;
  }
  // Hands the camera's lens driver the focus calibration `c`.
  bool SetFocusCalibration(CLensCtrlDrv* drv, sApsCalData const& c) {
    static sApsCalData cal;
    static bool set;
    cal = c, set = false;
    focusCalibrated = drv;
    fwtest::SpawnTask("TESTAPSC", 40, [drv] { set = drv->APSCalibrationDataSet(&cal) == 0; });
    RunUntil([] { return set; }, 100 * kMillisecond);
    return set;
  }
  // The board never destroys its lens driver, so the focus laws a case's
  // calibration made are let go here: a calibration naming an unsupported
  // law version (1) deletes them and makes none.
  void TearDown() override {
    if (focusCalibrated != nullptr) {
      sApsCalData c = FocusCalibration();
      c.controllerVersion = c.controllerVersionIL = 1;
      c.controllerVersionZEMBA = kApsControllerNone;
      SetFocusCalibration(focusCalibrated, c);
    }
    OisStream::TearDown();
  }
  CLensCtrlDrv* focusCalibrated = nullptr;
};

TEST_F(OisStreamAd5844, HandShakeIsCutWithTheChipsOwnLoopClosed) {
  sOisCalData c = ModuleCalibration();
  c.hToBScaling[0] = c.hToBScaling[1] = 1.0f;  // the chip's closed-loop Hall scaling
  c.signHx[0] = c.signHx[1] = 1;
  c.controllerVersion = 9;
  c.controllerVersionIL = 22;
  calibration = c;
  // The coprocessor's blocks keep the law's feed-forward on (selector 10):
  // the set-driven laws hold the stage through it, their feedback only
  // trims what it leaves.
  motionOptions.feedForwardSelector = 10;
  // The chip's loop starts with the channel in a stabilising mode.
  beforeStart = [this] { ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {1}), 0u); };
  CLensCtrlDrv* drv = nullptr;
  double stopUm = 0;
  ASSERT_NO_FATAL_FAILURE(Begin(&drv, &stopUm));
  RunFor(kSecond);
  ASSERT_EQ(Send(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12), 0u);
  ASSERT_EQ(Send(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16, {10000}), 0u);
  Shake(double(board::Now()) * 1e-9);

  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {4}), 0u);
  double const offFrom = double(board::Now()) * 1e-9;
  RunFor(2500 * kMillisecond);
  ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {1}), 0u);
  ASSERT_EQ(Send(CISP_CMD_CH_PROPERTY_WRITE, 20, {0x52A, 1}), 0u);
  double const onFrom = double(board::Now()) * 1e-9;
  bool closedThroughout = true;
  bool sampling = true;
  fwtest::RepeatEvery(kMillisecond, 100 * kMillisecond, [&] {
    if (sampling && board::Now() * 1e-9 > onFrom + 0.5 && !ad5844.OisLoopClosed()) closedThroughout = false;
    return !sampling;
  });
  RunFor(2500 * kMillisecond);
  sampling = false;
  // Then the chip's loop opened (property 0x52A off), the same law on.
  ASSERT_EQ(Send(CISP_CMD_CH_PROPERTY_WRITE, 20, {0x52A, 0}), 0u);
  double const openFrom = double(board::Now()) * 1e-9;
  RunFor(2500 * kMillisecond);
  bool const openedAfter = !ad5844.OisLoopClosed();
  COisModelDrv const* law = drv->OisModelGet();
  ASSERT_NE(law, nullptr);
  u32 const version = law->SelectedControllerVer();
  u8 const forInnerLoop = law->QueryUseWithInnerLoop();
  // The X and Y loop filters (registers 0x28 and 0x35 on): the gain, a signed
  // 19-bit number / 2^14, and the derivative coefficient, unsigned / 2^18.
  double filter[2][2];
  for (int a = 0; a < 2; ++a) {
    uint8_t const r = a == 0 ? 0x28 : 0x35;
    uint32_t const p = uint32_t(ad5844.Value(r)) << 3 | (ad5844.Value(uint8_t(r + 2)) >> 13 & 7);
    uint32_t const q = uint32_t(ad5844.Value(uint8_t(r + 1))) << 3 | (ad5844.Value(uint8_t(r + 2)) >> 5 & 7);
    filter[a][0] = double(int32_t(p << 13) >> 13) / 16384.0;
    filter[a][1] = double(q) / 262144.0;
  }
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();

  Phase const off = Measure(frames, offFrom + 0.5, offFrom + 2.5);
  Phase const on = Measure(frames, onFrom + 0.5, onFrom + 2.5);
  Phase const open = Measure(frames, openFrom + 0.5, openFrom + 2.5);
  std::printf("host frames, AD5844, frame-to-frame patch shift RMS: OIS off (mode 4) %.3f px over %d frames, OIS on "
              "(mode 1, law %u) with the chip's loop closed %.3f px over %d frames, with it open %.3f px over %d "
              "frames; chip loop filters x %.3f, %.3f, y %.3f, %.3f\n",
              off.rmsPx, off.frames, version, on.rmsPx, on.frames, open.rmsPx, open.frames, filter[0][0],
              filter[0][1], filter[1][0], filter[1][1]);
  EXPECT_EQ(version, 22u);
  EXPECT_EQ(forInnerLoop, 1u);
  EXPECT_TRUE(closedThroughout);
  EXPECT_TRUE(openedAfter);
  for (auto const& a : filter) {
    EXPECT_NEAR(a[0], 3.0, 1e-3);
    EXPECT_NEAR(a[1], 0.99, 1e-3);
  }
  EXPECT_GE(off.frames, 40);
  EXPECT_GE(on.frames, 40);
  EXPECT_GE(open.frames, 40);
  EXPECT_GT(off.rmsPx, 1.0);
  // With the feed-forward on, the law cuts the shift far below a fifth with
  // the chip's loop closed and open alike (without it the law's feedback
  // alone lags the shake by some 20 ms and leaves a quarter).
  EXPECT_LE(on.rmsPx, off.rmsPx / 5);
  EXPECT_LE(open.rmsPx, off.rmsPx / 5);
}

}  // namespace

// The stabiliser end-stop calibration through the host (0x079b) on the
// module's AD5844, the model's stops set per half-axis: the record in the
// reply holds each half-axis's reach, within 2.5 um of its stop, and its
// distance from the module's nominal stops, within the time the sweeps and
// holds give, the stabiliser's drive left at 0; the load row (0x079c)
// takes the record back.
TEST_F(OisStreamAd5844, EndStopCalibrationThroughTheHost) {
  double const stopsUm[4] = {75.0, -58.0, 64.0, -81.0};
  ad5844.OisEndStops(stopsUm[0], stopsUm[1], stopsUm[2], stopsUm[3]);
  sOisCalData c;
  // The calibration holds the command for up to 1.2 s.
  ASSERT_NE(SetUpWithStageCalibration(2 * kSecond, {20000, -16000, 15000, -22000}, &c), nullptr);

  std::vector<uint32_t> rec;
  board::Time const t0 = board::Now();
  ASSERT_EQ(Send(CISP_CMD_CH_CAMERA_SPH_ENDSTOP_CALIBRATION, 12 + 60, {}, &rec), 0u);
  double const ms = double(board::Now() - t0) / 1e6;
  ASSERT_GE(rec.size(), 15u);
  int32_t const nominal[4] = {c.hardStopPX, c.hardStopNX, c.hardStopPY, c.hardStopNY};
  std::printf("host end-stop calibration: stops %+.0f %+.0f %+.0f %+.0f um reached at %+.2f %+.2f %+.2f %+.2f um "
              "(status 0x%x), %.0f ms\n",
              stopsUm[0], stopsUm[1], stopsUm[2], stopsUm[3], int32_t(rec[1]) / 256.0, int32_t(rec[2]) / 256.0,
              int32_t(rec[3]) / 256.0, int32_t(rec[4]) / 256.0, rec[14], ms);
  EXPECT_EQ(rec[0], 0u);
  for (int h = 0; h < 4; ++h) {
    EXPECT_NEAR(int32_t(rec[1 + h]) / 256.0, stopsUm[h], 2.5) << h;
    EXPECT_EQ(int32_t(rec[5 + h]), nominal[h] - int32_t(rec[1 + h])) << h;
  }
  // The idle sensor has converted no temperature (its thermometer converts
  // at frame starts), so the run temperature is its "no reading" -1: the
  // temperature bit alone.
  EXPECT_EQ(rec[14], kLCPlantCalTemperature);
  EXPECT_LE(ms, 10 + 557 + 4 * 150 + 10 + 30.0);
  EXPECT_EQ(ad5844.oisDrive[0], 0);
  EXPECT_EQ(ad5844.oisDrive[1], 0);
  EXPECT_EQ(Send(CISP_CMD_CH_CAMERA_SPH_ENDSTOP_CALIBRATION_SET, 12 + 60, {rec.begin(), rec.begin() + 15}), 0u);
}

// The stabiliser plant identification through the host (0x0795) on the
// module's AD5844, its stage modelled per axis (120 Hz at Q 1, 105 Hz at
// Q 1.25): the record in the reply holds each axis's resonance within 1 %,
// its refined quality within 5 % and its gain (the stage's response at
// 10 Hz) within 10 % of the model's, the differences against the module's
// nominal 120 Hz and Q 1 (the second axis more than 10 Hz off: bit 0x8),
// within the time its samples give, the stage's drive left at 0; the load
// row (0x0796) takes the record back. A read call takes 0.38 ms on this
// board (0.15 ms on the lens controller's bench): each reading is timed when
// the chip takes its packet, the step when the chip takes the move (its
// write is only queued when the move returns; timed then, both axes read
// 1.3-1.7 % low).
TEST_F(OisStreamAd5844, StabiliserPlantIdentificationThroughTheHost) {
  double const hz[2] = {120.0, 105.0}, damping[2] = {0.5, 0.4};
  ad5844.oisX.naturalHz = hz[0], ad5844.oisX.damping = damping[0];
  ad5844.oisY.naturalHz = hz[1], ad5844.oisY.damping = damping[1];
  ASSERT_NE(SetUpWithStageCalibration(3 * kSecond, {20000, -16000, 15000, -22000}, nullptr), nullptr);
  std::vector<uint32_t> rec;
  board::Time const t0 = board::Now();
  ASSERT_EQ(Send(CISP_CMD_CH_CAMERA_SPH_IDENT_CALIBRATION, 12 + 68, {}, &rec), 0u);
  double const ms = double(board::Now() - t0) / 1e6;
  ASSERT_GE(rec.size(), 17u);
  auto f = [&](int word) {
    float v;
    std::memcpy(&v, &rec[size_t(word)], sizeof v);
    return double(v) / 256.0;
  };
  EXPECT_EQ(rec[0] & 0xFFFF, 0u);  // version 0
  for (int a = 0; a < 2; ++a) {
    double const q = 0.5 / damping[a], w = 10.0 / hz[a];
    double const response = 1.0 / std::sqrt((1 - w * w) * (1 - w * w) + (w / q) * (w / q));
    double const f0 = f(1 + 3 * a), qi = f(2 + 3 * a), gain = f(3 + 3 * a);
    std::printf("host stabiliser identification, axis %c: f0 %.2f Hz (model %.0f), Q %.3f (model %.3f), gain %.3f "
                "(model %.3f); %.0f ms, status 0x%x\n",
                "XY"[a], f0, hz[a], qi, q, gain, response, ms, rec[16]);
    EXPECT_NEAR(f0, hz[a], 0.01 * hz[a]) << a;
    EXPECT_NEAR(qi, q, 0.05 * q) << a;
    EXPECT_NEAR(gain, response, 0.1 * response) << a;
    EXPECT_NEAR(f(7 + 2 * a), 120.0 - f0, 1e-3) << a;
    EXPECT_NEAR(f(8 + 2 * a), 1.0 - qi, 1e-3) << a;
  }
  EXPECT_EQ(rec[16], kLCPlantCalF0Off);
  // 10 ms of temperature, 1000 samples and the 10 ms restore.
  EXPECT_GE(ms, 1020.0);
  EXPECT_LE(ms, 1100.0);
  EXPECT_EQ(ad5844.oisDrive[0], 0);
  EXPECT_EQ(ad5844.oisDrive[1], 0);
  EXPECT_EQ(Send(CISP_CMD_CH_CAMERA_SPH_IDENT_CALIBRATION_SET, 12 + 68, {rec.begin(), rec.begin() + 17}), 0u);
}

// The focus plant identification through the host (0x0797) on the module's
// AD5844, its lens modelled at 80 Hz and damping 0.35: the record holds the
// resonance within 5 %, the quality within 15 % and the gain ratio (the
// lens's response at 10 Hz) within 10 % of the model's, within the time its
// samples give and with no control tick meanwhile.
TEST_F(OisStreamAd5844, FocusPlantIdentificationThroughTheHost) {
  CLensCtrlDrv* drv = SetUpWithStageCalibration(3 * kSecond, {20000, -16000, 15000, -22000}, nullptr);
  ASSERT_NE(drv, nullptr);
  ASSERT_TRUE(SetFocusCalibration(drv, FocusCalibration()));
  // Sensing noise of 0.05 um, a hundredth of the 4.9 um step: the
  // refinement's 397 terms carry 400 ms of noise over a ring gone in about
  // 30 ms, so it needs noise well under the step's tenth.
  // Over eight noise seeds the figures hold at 0.05 um; at 0.1 um three of
  // eight miss (74.2 Hz; Q 1.65, 1.64) and at the model's default 0.25 um
  // the quality reads 1.7-2.15 on all eight.
  ad5844.lens.noiseUm = 0.05;
  double const hz = ad5844.lens.naturalHz, damping = ad5844.lens.damping;
  sLCAfIdentCalibration r;
  double ms = 0;
  u64 ticks = 0;
  ASSERT_TRUE(TimedCalibration(drv, CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, &r, &ms, &ticks));
  double const q = 0.5 / damping, w = 10.0 / hz;
  double const response = 1.0 / std::sqrt((1 - w * w) * (1 - w * w) + (w / q) * (w / q));
  std::printf("host focus plant identification: f0 %.2f Hz (model %.0f), Q %.3f (model %.3f), gain ratio %.3f "
              "(model %.3f); %.0f ms, %llu ticks meanwhile, status 0x%x\n",
              r.f0 / 256.0, hz, r.q / 256.0, q, r.gainRatio / 256.0, response, ms, (unsigned long long)ticks,
              (unsigned)r.status);
  EXPECT_NEAR(r.f0 / 256.0, hz, 0.05 * hz);
  EXPECT_NEAR(r.q / 256.0, q, 0.15 * q);
  EXPECT_NEAR(r.gainRatio / 256.0, response, 0.1 * response);
  // The idle sensor has converted no temperature: the temperature bit alone.
  EXPECT_EQ(r.status, kLCPlantCalTemperature);
  // 10 ms of temperature, 1000 samples and the 10 ms restore.
  EXPECT_GE(ms, 1020.0);
  EXPECT_LE(ms, 1100.0);
  EXPECT_LE(ticks, 1u);
}

// The focus-sensor and stabiliser interaction calibration through the host
// (0x0799) on the module's AD5844, the model coupling the stage's position
// into the West and East readings (growing by 0.2 % a um of focus travel):
// the record's surfaces at the two positions (105 % of the module's first
// height, 95 % of its second) are the model's coupling carried to the
// heights, within the time its holds and points give and with no control
// tick meanwhile, the stage's drive left at 0.
TEST_F(OisStreamAd5844, InteractionCalibrationThroughTheHost) {
  double const west[5] = {0.25, 2e-3, -0.15, 3e-3, -1.5e-3}, east[5] = {-0.1, 0, 0.05, 0, 1e-3};
  double const perUm = 2e-3, heightN = 40, heightM = 160;
  std::memcpy(ad5844.oisToFocusSensors[0], west, sizeof west);
  std::memcpy(ad5844.oisToFocusSensors[1], east, sizeof east);
  ad5844.oisCouplingPerUm = perUm;
  CLensCtrlDrv* drv = SetUpWithStageCalibration(3 * kSecond, {20000, -16000, 15000, -22000}, nullptr);
  ASSERT_NE(drv, nullptr);
  sApsCalData cal = FocusCalibration();
  cal.cameraModule = 23;  // a wide module: two heights
  // The raw values that put the lens at the heights: 8 counts a um from mid-travel.
  cal.ois_inter_c0 = float((heightN - 100) * 8), cal.ois_inter_c0_M = float((heightM - 100) * 8);
  ASSERT_TRUE(SetFocusCalibration(drv, cal));
  sLCApsSphIntrCalibration r;
  double ms = 0;
  u64 ticks = 0;
  ASSERT_TRUE(TimedCalibration(drv, CISP_CMD_CH_CAMERA_APS_SPH_INTR_CALIBRATION, &r, &ms, &ticks));
  std::printf("host interaction calibration: first");
  for (float v : r.first) std::printf(" %.5g", v);
  std::printf(", second");
  for (float v : r.second) std::printf(" %.5g", v);
  std::printf("; positions %.2f, %.2f um, spreads %.3f, %.3f um; %.0f ms, %llu ticks meanwhile, status 0x%x\n",
              r.positionA / 256.0, r.positionB / 256.0, r.spreadA / 256.0, r.spreadB / 256.0, ms,
              (unsigned long long)ticks, (unsigned)r.status);
  // The focus signal is the sensors' difference over two.
  for (int k = 0; k < 5; ++k) {
    double const tolerance = k == 0 || k == 2 ? 0.01 : 2e-4;  // counts per um for c1 and c3, per um^2 else
    double const model = (west[k] - east[k]) / 2;
    EXPECT_NEAR(r.first[k], model * (1 + perUm * (heightN - 100)), tolerance) << k;
    EXPECT_NEAR(r.second[k], model * (1 + perUm * (heightM - 100)), tolerance) << k;
  }
  EXPECT_NEAR(r.positionA / 256.0, 1.05 * heightN, 0.5);
  EXPECT_NEAR(r.positionB / 256.0, 0.95 * heightM, 0.5);
  EXPECT_EQ(r.status, kLCPlantCalTemperature);
  // 10 ms of temperature, the 10 ms rest and its read, two 40 ms holds and
  // 2 x 9 x (64 + 16) ms at the points.
  EXPECT_GE(ms, 1540.0);
  EXPECT_LE(ms, 1600.0);
  EXPECT_LE(ticks, 1u);
  EXPECT_EQ(ad5844.oisDrive[0], 0);
  EXPECT_EQ(ad5844.oisDrive[1], 0);
}

// ---- video stabilisation through the host ----
//
// The host switches video stabilisation on (CISP_CMD_CH_VIS_CONTROL, the
// warp left off) with the stabiliser lens held (mode 4). Each frame's
// record then carries the stabilisation driver's debug section (its
// options, the frame input it built and its library state after the frame)
// and the band transforms (the correction from the measured to the smoothed
// attitude). The test recomputes each frame's correction with the library
// from the world's true attitude, starting from the state the previous
// frame left: every attitude the driver gathered (the frame input's and the
// ring's) is replaced by the world's at the sample's own time.

namespace vis {

constexpr uint16_t kDebugSection = CVisCtrlDrv::kSectionDebug, kBandSection = CVisCtrlDrv::kSectionBands;
constexpr uint32_t kOptionsAt = 8, kRawAt = 0x4c, kCoreAt = 0x8018;

struct Frame {
  double t = 0;  // board seconds at delivery
  uint32_t bandCount = 0;
  std::vector<float> bands;  // bandCount x 9
  _sGVSOptionIn options{};
  std::shared_ptr<_sGVSPicInRaw> raw;
  std::shared_ptr<_sGVSStorageCore> core;  // after the frame's step
};

std::optional<Frame> Read(fwtest::ReceivedFrame const& f) {
  if (!f.hasMetadata || f.metadata == nullptr) return std::nullopt;
  host::HostMetadata md(f.metadata, f.metadataSize);
  uint8_t const* debug = md.Section(kDebugSection, CVisCtrlDrv::kDebugBytes);
  uint8_t const* bands = md.Section(kBandSection, CVisCtrlDrv::kBandSectionBytes);
  if (debug == nullptr || bands == nullptr) return std::nullopt;
  Frame r;
  std::memcpy(&r.bandCount, bands + 4, 4);
  r.bandCount = std::min<uint32_t>(r.bandCount, CVisCtrlDrv::kBandSectionBands);
  r.bands.resize(size_t(r.bandCount) * 9);
  std::memcpy(r.bands.data(), bands + 8, r.bands.size() * sizeof(float));
  std::memcpy(&r.options, debug + kOptionsAt, sizeof r.options);
  r.raw = std::make_shared<_sGVSPicInRaw>();
  std::memcpy(r.raw.get(), debug + kRawAt, sizeof(_sGVSPicInRaw));
  r.core = std::make_shared<_sGVSStorageCore>();
  std::memcpy(r.core.get(), debug + kCoreAt, sizeof(_sGVSStorageCore));
  return r;
}

// Where a band transform sends an output position (input pixels).
void Map(float const* t, double x, double y, double* u, double* v) {
  double const w = t[6] * x + t[7] * y + t[8];
  *u = (t[0] * x + t[1] * y + t[2]) / w;
  *v = (t[3] * x + t[4] * y + t[5]) / w;
}

// The largest distance between two band sets' mappings over each band's
// middle row at the crop's left, middle and right; `moved` the largest
// distance of the first set's from the identity.
double WorstPx(std::vector<float> const& a, std::vector<float> const& b, _sTransformContext const& c, double* moved) {
  double worst = 0;
  *moved = 0;
  size_t const n = std::min(a.size(), b.size()) / 9;
  for (size_t k = 0; k < n; ++k) {
    double const y = c.cropY + (k + 0.5) * c.rowsPerBand;
    for (double x : {double(c.cropX), c.width / 2.0, double(c.width - c.cropX)}) {
      double ua, va, ub, vb;
      Map(&a[9 * k], x, y, &ua, &va);
      Map(&b[9 * k], x, y, &ub, &vb);
      worst = std::max(worst, std::hypot(ua - ub, va - vb));
      *moved = std::max(*moved, std::hypot(ua - x, va - y));
    }
  }
  return worst;
}

}  // namespace vis

class VisStream : public OisStream {
 protected:
  // Boots and streams with the stabilisation sections on, the lens held
  // (mode 4) and video stabilisation switched on by the host; the frames'
  // sections are collected from then on.
  void BeginVis() {
    extraSections = {vis::kDebugSection, vis::kBandSection};
    // The stabilisation driver gives the front camera a fixed focal length
    // (2860 pixels across 3264, no focus dependence); the module's optics
    // are made to match it (the stabiliser stays off). A back camera's is
    // the lens service's model, matched once the service stands.
    auto& optics = sensors->Sensor(Camera())->render.optics;
    if (Front()) optics.focalMm = 2860.0 / kSensorColumns * optics.sensorWidthMm;
    // A front camera's image is a mirror of the device's x axis, as the
    // stabilisation driver takes it (its front-camera mirror flag).
    sensors->Sensor(Camera())->render.mirrored = Front();
    onHostFrame = [this](fwtest::ReceivedFrame const& f) {
      if (!collecting) return;
      if (std::optional<vis::Frame> r = vis::Read(f)) {
        r->t = double(board::Now()) * 1e-9;
        visFrames.push_back(std::move(*r));
      } else {
        ++framesWithoutSections;
      }
    };
    CLensCtrlDrv* drv = nullptr;
    double stopUm = 0;
    ASSERT_NO_FATAL_FAILURE(Begin(&drv, &stopUm));
    if (!Front()) {
      ASSERT_NE(CLensService::instance, nullptr);
      sLenCharacterizationValue const* m = CLensService::instance->GetLenCharacterizationData(Camera());
      ASSERT_NE(m, nullptr);
      _sCameraCharacterizationData c{};
      std::memcpy(&c, m, sizeof c);
      c.scale = 1;
      optics.focalMm = GVSFocalLength(&c, 0) / kSensorColumns * optics.sensorWidthMm;
    }
    ASSERT_EQ(Send(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {stabiliserMode}), 0u);
    ASSERT_EQ(Send(CISP_CMD_CH_VIS_CONTROL, 20, {1, 0}), 0u);
    // The device at rest: the coprocessor streams its attitude from now on.
    SetPath(ShakeFrom(1e9));
    model->Start(board::Now() + kMillisecond);
    // The ISP time code against the board's clock, read at one instant.
    bool read = false;
    fwtest::SpawnTask("TESTVIST", 40, [&] {
      codeAtZero = double(IspTimeCodeGet()) - double(board::Now()) * 1e-9 * IspTimestampFrequency();
      frequency = IspTimestampFrequency();
      read = true;
    });
    RunUntil([&] { return read; }, 100 * kMillisecond);
    ASSERT_TRUE(read);
    ASSERT_GT(frequency, 0.0);
    collecting = true;
  }
  // The device's attitude, seen by the world and the coprocessor alike.
  void SetPath(world::AttitudePath const& path) {
    sensors->Sensor(Camera())->render.attitude = path;
    model->path = [path](double t) {
      world::Attitude const a = path(t);
      return coproc::Quat{a.w, a.x, a.y, a.z};
    };
  }
  // Board seconds of an ISP time in seconds.
  double BoardSeconds(double ispSeconds) const { return (ispSeconds * frequency - codeAtZero) / frequency; }

  static constexpr double kSensorColumns = 3264;  // the front camera's full width
  uint32_t stabiliserMode = 4;  // the lens held
  bool collecting = false;
  std::vector<vis::Frame> visFrames;
  int framesWithoutSections = 0;
  double codeAtZero = 0, frequency = 0;
};

// OIS off, 2 Hz 0.5 degree shake at 30 frames a second: each frame's band
// transforms against the correction the library gives on the world's true
// attitude from the previous frame's state; a still device is a tripod.
TEST_F(VisStream, BandTransformsFollowTheWorldsTrueAttitude) {
  ASSERT_NO_FATAL_FAILURE(BeginVis());
  auto const stillFrom = std::chrono::steady_clock::now();
  RunFor(1500 * kMillisecond);  // held still
  double const wallStill = std::chrono::duration<double>(std::chrono::steady_clock::now() - stillFrom).count() / 1.5;
  size_t const stillFrames = visFrames.size();
  ASSERT_GE(stillFrames, 20u) << framesWithoutSections << " frames without the stabilisation sections";
  bool const stillTripod = visFrames.back().core->tripod != 0;
  double const shakeFrom = double(board::Now()) * 1e-9;
  SetPath(ShakeFrom(shakeFrom));
  auto const wallFrom = std::chrono::steady_clock::now();
  RunFor(2500 * kMillisecond);
  double const wallPerSecond =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallFrom).count() / 2.5;
  collecting = false;
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();

  world::AttitudePath const truth = ShakeFrom(shakeFrom);
  auto core = std::make_unique<_sGVSStorageCore>();
  auto raw = std::make_unique<_sGVSPicInRaw>();
  auto in = std::make_unique<_sGVSPicInData>();
  std::vector<float> ref(size_t(kGVSMaxBands) * 9);
  double sampleErrDeg = 0;
  // Frame k's bands from frame k - 1's state on the world's attitude `lateS`
  // seconds after each sample's time; false when the library refuses.
  auto const reference = [&](size_t k, double lateS) {
    vis::Frame const& f = visFrames[k];
    auto const trueQ = [&](double ispSeconds) {
      world::Attitude const a = truth(BoardSeconds(ispSeconds) + lateS);
      return _sQuaternion{a.w, a.x, a.y, a.z};
    };
    *core = *visFrames[k - 1].core;
    *raw = *f.raw;
    // The module's own focal length in sensor pixels (the model's unit).
    auto const& optics = sensors->Sensor(Camera())->render.optics;
    float const focal = float(optics.focalMm / optics.sensorWidthMm * kSensorColumns);
    for (_sCameraCharacterizationData* c : {&raw->camera, &core->camera})
      c->c0Below = c->c0Above = focal, c->c1Below = c->c1Above = 0;
    for (u32 i = 0; i < 256; ++i)
      if (core->attitudeRing.times[i] != 0) core->attitudeRing.attitudes[i] = trueQ(core->attitudeRing.times[i]);
    for (u32 i = 0; i < raw->attitudeCount && i < 128; ++i) {
      _sQuaternion const q = trueQ(raw->attitudes[i].time), m = raw->attitudes[i].q;
      double const dot = std::min(1.0, std::abs(q.w * m.w + q.x * m.x + q.y * m.y + q.z * m.z));
      if (lateS == 0) sampleErrDeg = std::max(sampleErrDeg, 2 * std::acos(dot) * 180 / M_PI);
      raw->attitudes[i].q = q;
    }
    GVSSetupValidInputRect(core.get(), 0, 0, i32(f.options.inputWidth), i32(f.options.inputHeight));
    GVSSetupParameters(core.get(), i32(f.options.inputWidth), i32(f.options.inputHeight),
                       i32(f.options.outputWidth), i32(f.options.outputHeight));
    _GVSGetPicIn(raw.get(), in.get());
    in->fullScaleShift = 0;
    return _GVSProcessOneFrame(core.get(), in.get(), reinterpret_cast<float(*)[9]>(ref.data())) == 0 &&
           u32(core->bandCount) == f.bandCount;
  };
  double worst = 0, worstLate = 0, largest = 0, moved = 0;
  int compared = 0;
  for (size_t k = stillFrames + 1; k < visFrames.size(); ++k) {
    vis::Frame const& f = visFrames[k];
    if (f.bandCount == 0) continue;
    ASSERT_TRUE(reference(k, 1 / 30.0)) << "frame " << k;
    worstLate = std::max(worstLate, vis::WorstPx(f.bands, ref, core->context, &moved));
    ASSERT_TRUE(reference(k, 0)) << "frame " << k;
    worst = std::max(worst, vis::WorstPx(f.bands, ref, core->context, &moved));
    largest = std::max(largest, vis::WorstPx(f.bands, visFrames[stillFrames - 1].bands, core->context, &moved));
    ++compared;
  }
  bool const shakeTripod = visFrames.back().core->tripod != 0;
  std::printf("video stabilisation through the host, OIS off, 2 Hz 0.5 deg shake: %d frames compared, worst band "
              "transform off the true-attitude correction %.4f px (largest correction against the still device's %.2f px, %u bands of %d rows, "
              "%u slices; gathered attitudes off the world's by at most %.4f deg; against the world a frame (33 ms) late "
              "%.2f px); tripod held still %s, shaking %s\n",
              compared, worst, largest, visFrames.back().bandCount, visFrames.back().core->context.rowsPerBand,
              visFrames.back().options.slices, sampleErrDeg, worstLate, stillTripod ? "yes" : "no", shakeTripod ? "yes" : "no");
  std::printf("wall time a virtual second with stabilisation on: %.3f s with the shake rendered, %.3f s held still\n",
              wallPerSecond, wallStill);
  EXPECT_EQ(framesWithoutSections, 0);
  EXPECT_GE(compared, 60);
  EXPECT_LE(worst, 2.0);
  // The check is not vacuous: the shake asks for corrections of pixels.
  EXPECT_GT(largest, 4.0);
  EXPECT_GT(worstLate, 2.0);  // a frame's timing fault would be seen
  EXPECT_TRUE(stillTripod);
}

// OIS off, 2 Hz 0.5 degree shake at 30 frames a second: the patch's
// frame-to-frame shift on the host's frames with stabilisation's warp off
// (the plain crop) and then switched on by the host (the back-end scaler
// warps each band by its transform). The warped frames show the scene
// where the plain ones do, only zoomed by the stabilisation margin.
TEST_F(VisStream, WarpedOutputHoldsStillOnTheHostsFrames) {
  // The colour output (640 x 480) covers 2560 x 1920 of the 3264 x 2456
  // frame (the front scaler stops at 4:1): the driver scales its camera
  // model by the output's lines over the 1920 they cover.
  ASSERT_NO_FATAL_FAILURE(BeginVis());
  RunFor(500 * kMillisecond);
  double const shakeFrom = double(board::Now()) * 1e-9;
  SetPath(ShakeFrom(shakeFrom));
  RunFor(2500 * kMillisecond);
  double const warpFrom = double(board::Now()) * 1e-9;
  ASSERT_EQ(Send(CISP_CMD_CH_VIS_CONTROL, 20, {1, 1}), 0u);
  RunFor(2500 * kMillisecond);
  collecting = false;
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();

  Phase const plain = Measure(frames, shakeFrom + 0.5, warpFrom);
  Phase const warped = Measure(frames, warpFrom + 0.5, warpFrom + 2.5);
  auto const mean = [&](double from, double to, double* x, double* y) {
    int n = 0;
    *x = *y = 0;
    for (PatchFrame const& f : frames)
      if (f.found && f.t >= from && f.t <= to) *x += f.x, *y += f.y, ++n;
    if (n > 0) *x /= n, *y /= n;
    return n;
  };
  // RMS frame-to-frame shift along x and along y.
  auto const axes = [&](double from, double to, double* x, double* y) {
    int n = 0;
    *x = *y = 0;
    for (size_t i = 1; i < frames.size(); ++i)
      if (frames[i - 1].t >= from && frames[i].t <= to && frames[i - 1].found && frames[i].found)
        *x += std::pow(frames[i].x - frames[i - 1].x, 2), *y += std::pow(frames[i].y - frames[i - 1].y, 2), ++n;
    if (n > 0) *x = std::sqrt(*x / n), *y = std::sqrt(*y / n);
  };
  double plainX = 0, plainY = 0, warpedX = 0, warpedY = 0;
  axes(shakeFrom + 0.5, warpFrom, &plainX, &plainY);
  axes(warpFrom + 0.5, warpFrom + 2.5, &warpedX, &warpedY);
  std::printf("per axis (x, y): unwarped %.3f, %.3f px; warped %.3f, %.3f px\n", plainX, plainY, warpedX, warpedY);
  double px = 0, py = 0, wx = 0, wy = 0;
  mean(shakeFrom + 0.5, warpFrom, &px, &py);
  mean(warpFrom + 0.5, warpFrom + 2.5, &wx, &wy);
  std::printf("video stabilisation's warp on the host's 320 x 240 frames, OIS off, 2 Hz 0.5 deg shake: RMS frame-to-frame "
              "patch shift %.3f px over %d frames unwarped, %.3f px over %d frames warped (ratio %.3f); patch centre "
              "(%.1f, %.1f) unwarped, (%.1f, %.1f) warped\n",
              plain.rmsPx, plain.frames, warped.rmsPx, warped.frames, plain.rmsPx > 0 ? warped.rmsPx / plain.rmsPx : 0.0,
              px, py, wx, wy);
  ASSERT_FALSE(visFrames.empty());
  float const lensShiftScale = visFrames.back().options.pixelScale;
  std::printf("lens-shift scale: %.4f output lines a sensor line (480 over the 1920 covered)\n", lensShiftScale);
  EXPECT_NEAR(lensShiftScale, 480.0 / 1920, 1e-4);
  EXPECT_GE(plain.frames, 50);
  EXPECT_GE(warped.frames, 50);
  EXPECT_GT(plain.rmsPx, 0.5);  // the shake is seen without the warp
  EXPECT_LE(warped.rmsPx, plain.rmsPx / 3);
  // Zoomed about the middle by a few per cent, not cut to a corner.
  EXPECT_LT(std::hypot(wx - px, wy - py), 6.0);
}

// Video stabilisation on before the stream starts: the driver sets its
// library up once a cycle, on the stream's first frame, whose set-up
// programs the front scaler before the back end's: that first set-up
// already scales by the output's lines over the 1920 sensor lines they
// cover, not over all 2456.
TEST_F(VisStream, FirstCycleScalesByTheCoveredLines) {
  beforeStart = [&] { ASSERT_EQ(Send(CISP_CMD_CH_VIS_CONTROL, 20, {1, 0}), 0u); };
  ASSERT_NO_FATAL_FAILURE(BeginVis());
  RunFor(300 * kMillisecond);
  collecting = false;
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
  ASSERT_FALSE(visFrames.empty());
  float const scale = visFrames.back().options.pixelScale;
  std::printf("lens-shift scale of the cycle set up on the stream's first frame: %.4f (480 over the 1920 covered)\n",
              scale);
  EXPECT_NEAR(scale, 480.0 / 1920, 1e-4);
}

// The slices and rows a band the stabilisation driver sets its library up
// with at the rate the host asks for, in the sensor configuration that
// offers it (the front camera's: 0 full size at 30, 3 binned at 60, 2
// binned at 120 frames a second); a rate no mode reaches is printed with
// the rate the stream ran at and checked there.
struct VisRateCase {
  uint32_t fps;
  uint32_t configuration;
};
class VisStreamRates : public VisStream, public testing::WithParamInterface<VisRateCase> {};

TEST_P(VisStreamRates, SliceAndBandChoiceFollowTheFrameRate) {
  frameRateQ8 = GetParam().fps << 8;
  configuration = GetParam().configuration;
  ASSERT_NO_FATAL_FAILURE(BeginVis());
  RunFor(600 * kMillisecond);
  collecting = false;
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
  ASSERT_GE(visFrames.size(), 8u) << framesWithoutSections << " frames without the stabilisation sections";
  double const ran = (visFrames.size() - 1) / (visFrames.back().t - visFrames.front().t);
  bool const offered = ran > 0.9 * GetParam().fps;
  // Below 115 frames a second 6 slices of 32 rows, to 120 two and above one,
  // of 128 rows (doubled when 48 bands would not cover the warp output).
  double const rate = offered ? GetParam().fps : ran;
  uint32_t const slices = rate < 115 ? 6 : rate <= 120 ? 2 : 1;
  uint32_t rows = rate < 115 ? 32 : 128;
  _sGVSOptionIn const& o = visFrames.back().options;
  if (48 * rows < o.outputHeight) rows *= 2;
  std::printf("asked %u fps in configuration %u: %s, streams at %.1f fps; %u slices, %u rows a band, %d bands "
              "(warp output %ux%u)\n",
              GetParam().fps, GetParam().configuration, offered ? "offered" : "NOT offered by the camera's modes", ran, o.slices,
              o.rowsPerBand, visFrames.back().core->bandCount, o.outputWidth, o.outputHeight);
  EXPECT_EQ(o.slices, slices);
  EXPECT_EQ(o.rowsPerBand, rows);
  EXPECT_GT(visFrames.back().bandCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, VisStreamRates, testing::Values(VisRateCase{30, 0}, VisRateCase{60, 3}, VisRateCase{120, 2},
                                                                VisRateCase{240, 2}),
                         [](testing::TestParamInfo<VisRateCase> const& i) {
                           return std::to_string(i.param.fps) + "fps";
                         });

// A back camera (channel 0, not mirrored) with the stabiliser on its module:
// the stabilisation driver's camera model is the lens service's, and with
// live stabiliser samples and the loop in a mode other than 4 it takes the
// lens's shift into the warp on its own.
class VisStreamBack : public VisStream {
 protected:
  // The back module's stabiliser chip drives its focus too: the board's
  // focus-only actuator is taken off the module (its memory no longer names
  // it) and put back for the models' own tear-down.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VisStream::SetUp());
    chips::Imx229* s = sensors->Sensor(Camera());
    focusOnly = sensors->Actuator(Camera());
    ASSERT_NE(focusOnly, nullptr);
    chips::Bus(bus).Detach(focusOnly);
    s->render.focusLens = nullptr;
    s->otp[5] = uint8_t(s->otp[5] & 0x0F);
    // The module's pixels are the 1.22 um ones the stabilisation library
    // converts the lens's shift by.
    s->render.optics.sensorWidthMm = kSensorColumns * 1.22e-3;
  }
  void TearDown() override {
    if (focusOnly != nullptr) chips::Bus(bus).Attach(focusOnly);
    VisStream::TearDown();
  }
  uint32_t Camera() const override { return 0; }
  chips::AD5816Chip* focusOnly = nullptr;
};

// Stabilisation on (mode 1), 2 Hz 0.5 degree shake at 30 frames a second:
// the stabiliser's lens already holds most of the image still, so a warp
// that corrects the whole attitude without the lens's shift moves the
// picture by what the lens took out. The stream runs with the driver's own
// choice, the warp off and then on; it is restarted with the choice forced
// off (the baseline) and the warp on. The patch's frame-to-frame shift on
// the host's frames is measured in each.
TEST_F(VisStreamBack, StabilisersLensShiftJoinsTheWarp) {
  stabiliserMode = 1;
  ASSERT_NO_FATAL_FAILURE(BeginVis());
  std::string const name = "AlgoCtrl0" + std::to_string(Camera());
  auto* vis = static_cast<CVisCtrlDrv*>(CObject::GetByName(name.c_str()));
  ASSERT_NE(vis, nullptr);
  double const shakeFrom = double(board::Now()) * 1e-9;
  Shake(shakeFrom);
  RunFor(2000 * kMillisecond);
  double const warpFrom = double(board::Now()) * 1e-9;
  ASSERT_EQ(Send(CISP_CMD_CH_VIS_CONTROL, 20, {1, 1}), 0u);
  RunFor(2000 * kMillisecond);
  double const withEnd = double(board::Now()) * 1e-9;
  ASSERT_FALSE(visFrames.empty());
  bool const onApplied = visFrames.back().options.applyLensShift != 0;
  uint32_t const onHall = visFrames.back().raw->hallCount;
  float const focal = GVSFocalLength(&visFrames.back().raw->camera, visFrames.back().raw->lensPosition);
  size_t const onFrames = visFrames.size();

  // The baseline: stabilisation switched off over the restart, the choice
  // forced off before the library's set-up at its first frame switched on.
  ASSERT_EQ(Send(CISP_CMD_CH_VIS_CONTROL, 20, {0, 0}), 0u);
  ASSERT_TRUE(session->Stop() && session->Start()) << session->FirstFailure();
  bool forced = false;
  fwtest::SpawnTask("TESTVISL", 40, [&] {
    vis->lensShiftChoice = 0;
    forced = true;
  });
  RunUntil([&] { return forced; }, 100 * kMillisecond);
  ASSERT_TRUE(forced);
  ASSERT_EQ(Send(CISP_CMD_CH_VIS_CONTROL, 20, {1, 1}), 0u);
  double const offFrom = double(board::Now()) * 1e-9;
  RunFor(2000 * kMillisecond);
  double const offEnd = double(board::Now()) * 1e-9;
  collecting = false;
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
  ASSERT_GT(visFrames.size(), onFrames);
  bool const offApplied = visFrames.back().options.applyLensShift != 0;
  uint32_t const offHall = visFrames.back().raw->hallCount;

  Phase const plain = Measure(frames, shakeFrom + 0.5, warpFrom);
  Phase const with = Measure(frames, warpFrom + 0.5, withEnd);
  Phase const without = Measure(frames, offFrom + 0.5, offEnd);
  std::printf("back camera, stabiliser mode 1, 2 Hz 0.5 deg shake, host's 320 x 240 frames: RMS frame-to-frame patch "
              "shift %.3f px with the stabiliser alone (%d frames), warped with the lens shift %.3f px (%d frames, "
              "applied %d, %u lens samples a frame), warped without it %.3f px (%d frames, choice forced off: applied "
              "%d, %u lens samples); camera model focal %.1f px\n",
              plain.rmsPx, plain.frames, with.rmsPx, with.frames, int(onApplied), onHall, without.rmsPx, without.frames,
              int(offApplied), offHall, double(focal));
  EXPECT_TRUE(onApplied);
  EXPECT_GT(onHall, 20u);  // a frame's 33 ticks of the lens loop
  EXPECT_FALSE(offApplied);
  EXPECT_EQ(offHall, 0u);
  EXPECT_GE(with.frames, 30);
  EXPECT_GE(without.frames, 30);
  EXPECT_LT(with.rmsPx, without.rmsPx / 2);
}
