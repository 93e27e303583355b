// The front infrared camera streamed through the host with its projector
// firing, as a host driver readies it for depth: the depth calibration and a
// reference frame of the projector's dots on the reference plane go over as
// data files, and each lit frame is marked by capture for the depth filter.
// The figures printed are the host frames and the projector's pulses.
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
#include "fwtest/depth_calibration.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "hollin.h"
#include "quasso.h"
#include "vd56.h"
#include "world.h"

namespace {

constexpr int kChannel = 3;
constexpr uint32_t kSensorW = 1104, kSensorH = 1312, kRawStride = 2240;
constexpr double kRefPlane = 550.0, kBaselineMm = 25.0, kFocalPx = 1100.0;
constexpr uint32_t kFileLoad = 0x0118;

void Put16(uint8_t* b, uint32_t at, uint16_t v) { std::memcpy(b + at, &v, 2); }
void Put32(uint8_t* b, uint32_t at, uint32_t v) { std::memcpy(b + at, &v, 4); }

world::ProjectedDots Dots(double planeMm) {
  world::ProjectedDots d;
  d.planeMm = planeMm;
  d.baselineMm = kBaselineMm, d.focalPx = kFocalPx, d.widthPx = kSensorW;
  d.luxAt1m = 8, d.sigmaPx = 1.2, d.count = 20000, d.seed = 11;
  return d;
}

class DepthHost : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    chip.heatPerJoule = 0.0;
    chips::Bus(3).Attach(&chip);
    chips::Bus(3).Attach(&monitor);
    dim.lux = 5;
    sensors.emplace(cameras, host::Config{}.platformId, 1u << kChannel, world::Scene{});
    ASSERT_NE(sensors->Infrared(), nullptr);
    sensors->SetLight(dim);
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
    o.rawBuffers = 3;
    return o;
  }
  // Host memory holding `bytes`, written by `fill`.
  uint32_t HostBytes(uint32_t bytes, std::function<void(uint8_t*)> const& fill) {
    uint32_t a = host->Memory().Allocate(bytes, 0x44455054u);
    if (a != 0) fill(reinterpret_cast<uint8_t*>(uintptr_t(a)));
    return a;
  }
  uint16_t FileLoad(fwtest::StreamSession& s, uint32_t kind, uint32_t address, uint32_t size) {
    s.Send(kFileLoad, kChannel, 24, [&](uint8_t* b) {
      Put32(b, 12, kind);
      Put32(b, 16, address);
      Put32(b, 20, size);
    });
    return s.Steps().empty() ? 0xFFFF : s.Steps().back().status;
  }
  // The calibration of the rig the world models, and the reference frame:
  // the dots on the reference plane as the sensor renders them, 4-bit
  // samples two a byte, with the trailer naming set `set`, index 0, 30 C.
  void LoadDepthFiles(fwtest::StreamSession& s) {
    fwtest::DepthRig rig;
    rig.width = kSensorW, rig.height = kSensorH;
    rig.baseline = kBaselineMm, rig.plane = kRefPlane;
    uint32_t const cal = HostBytes(sizeof(sCIspCmdChGlentCalibration), [&](uint8_t* p) {
      fwtest::BuildDepthCalibration(rig, reinterpret_cast<sCIspCmdChGlentCalibration*>(p));
    });
    ASSERT_NE(cal, 0u);
    EXPECT_EQ(FileLoad(s, 0xFF, cal, sizeof(sCIspCmdChGlentCalibration)), 0) << s.StepsText();
    world::Scene scene;
    scene.dots = Dots(kRefPlane);
    scene.dots.lit = true;
    world::RawRequest rq;
    rq.width = kSensorW, rq.height = kSensorH, rq.exposureSeconds = 3000e-6, rq.bitDepth = 10;
    rq.blackLevel = 16, rq.monochrome = true, rq.seed = 99;
    std::vector<uint8_t> raw(size_t(kRawStride) * kSensorH);
    world::RenderRaw(scene, dim, rq, raw.data(), kRawStride);
    uint32_t const packed = (kSensorW + 1) / 2 * kSensorH, bytes = packed + 20;
    for (uint32_t set = 1; set <= 4; ++set) {
      uint32_t const ref = HostBytes(bytes, [&](uint8_t* f) {
        std::memset(f, 0, bytes);
        for (uint32_t y = 0; y < kSensorH; ++y)
          for (uint32_t x = 0; x < kSensorW; ++x) {
            uint16_t v;
            std::memcpy(&v, raw.data() + size_t(y) * kRawStride + 2 * x, 2);
            uint8_t const n = uint8_t(std::min<uint32_t>(v >> 6, 15));
            f[y * ((kSensorW + 1) / 2) + x / 2] |= (x & 1) ? uint8_t(n << 4) : n;
          }
        uint8_t* t = f + packed;
        double const temperature = 30.0;
        Put32(t, 0, 0), Put32(t, 4, set), std::memcpy(t + 8, &temperature, 8);
      });
      ASSERT_NE(ref, 0u);
      EXPECT_EQ(FileLoad(s, 0x100 + set, ref, bytes), 0) << s.StepsText();
    }
  }
  // Projector mode 0 at 800 mA for 3 ms, played for ever, powered on.
  static void ProjectorOn(fwtest::StreamSession& s) {
    s.Send(0x061b, kChannel, 84, [](uint8_t* b) {
      Put16(b, 16, 0);
      Put32(b, 24, 800);
      Put32(b, 64, 3000);
    });
    s.Send(0x0624, kChannel, 268, [](uint8_t* b) {
      for (uint32_t i = 0; i < 64; ++i) Put16(b, 12 + 2 * i, i == 0 ? 0 : 64);
      Put16(b, 140, 1);
    });
    s.Send(0x060b, kChannel, 16, [](uint8_t* b) { Put32(b, 12, 1); });
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  chips::QuassoChip chip;
  chips::HollinChip monitor;
  world::Illuminant dim;
};

// The host's data files reach the depth filter: the calibration and a
// reference of each projector set load, a file outside the host's window is
// refused. Then the projector fires and every lit frame asks the video flow
// for its copy to the depth filter, which (with no depth output lent) gives
// it back: the frames keep coming to the host.
TEST_F(DepthHost, DepthFilesLoadAndLitFramesStreamOn) {
  sensors->Infrared()->render.scene.dots = Dots(400.0);
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
  LoadDepthFiles(s);
  EXPECT_NE(FileLoad(s, 0x101, 0x10, 4096), 0) << "below the host window";
  EXPECT_NE(FileLoad(s, 0xFF, 0xFFFFF000u, sizeof(sCIspCmdChGlentCalibration)), 0) << "past the host window";
  ASSERT_TRUE(s.Lend()) << s.StepsText();
  ProjectorOn(s);
  uint32_t frames = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const&) { ++frames; };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 2);
  size_t const pulses = chip.pulses.size();
  std::printf("depth files: calibration and 4 references loaded; %u host frames in 0.5 s with %zu projector "
              "pulses\n",
              frames, pulses);
  EXPECT_GE(frames, 12u);
  EXPECT_GE(pulses, 10u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
