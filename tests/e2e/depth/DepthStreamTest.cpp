// The front infrared camera streamed through the host with the projector's
// dots lit in the world on a plane at a known distance: the raw frames the
// host receives carry the dots where the plane puts them, so that the depth
// engine's matching of a frame against a render of the same dots on the
// reference plane gives the plane's distance back. The figures printed are
// the valid share and the depth errors of each plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "camera_board.h"
#include "depth_engine.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "vd56.h"
#include "world.h"

namespace {

// The infrared sensor's 1104 x 1312 frames, 16-bit words in 2240-byte rows
// as the host's raw buffers hold them; matched binned 2 x 2.
constexpr uint32_t kSensorW = 1104, kSensorH = 1312, kRawStride = 2240;
constexpr uint32_t kW = kSensorW / 2, kH = kSensorH / 2, kOw = kW / 2, kOh = kH / 2;
constexpr double kRefPlane = 550.0;

world::ProjectedDots Projector(double planeMm) {
  world::ProjectedDots d;
  d.lit = true;
  d.planeMm = planeMm;
  d.baselineMm = 25, d.focalPx = 1100, d.widthPx = kSensorW;
  d.luxAt1m = 8, d.sigmaPx = 1.2, d.count = 20000, d.seed = 11;
  return d;
}

// 10-bit words binned 2 x 2 into the engine's 8 bits.
std::vector<uint8_t> Bin(uint8_t const* raw, uint32_t stride) {
  std::vector<uint8_t> out(size_t(kW) * kH);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      uint32_t s = 0;
      for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t i = 0; i < 2; ++i) {
          uint16_t v;
          std::memcpy(&v, raw + size_t(2 * y + j) * stride + 2 * (2 * x + i), 2);
          s += v;
        }
      out[y * size_t(kW) + x] = uint8_t(std::min<uint32_t>(s / 16, 255));
    }
  return out;
}

// The reference: the same dots on the reference plane, rendered as the
// infrared sensor renders its frames (its exposure and black level).
std::vector<uint8_t> Reference(uint32_t exposureUs, world::Illuminant const& light) {
  world::Scene scene;
  scene.dots = Projector(kRefPlane);
  world::RawRequest rq;
  rq.width = kSensorW, rq.height = kSensorH, rq.exposureSeconds = exposureUs * 1e-6, rq.bitDepth = 10;
  rq.blackLevel = 16, rq.monochrome = true, rq.seed = 99;
  std::vector<uint8_t> raw(size_t(kRawStride) * kSensorH);
  world::RenderRaw(scene, light, rq, raw.data(), kRawStride);
  return Bin(raw.data(), kRawStride);
}

class DepthStream : public fwtest::BoardTest {
 protected:
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

TEST_F(DepthStream, HostFramesOfProjectedDotsGiveThePlanesDistance) {
  world::Illuminant dim;
  dim.lux = 5;  // a dim room: the infrared camera keeps its start exposure
  sensors.emplace(cameras, host::Config{}.platformId, 1u << 3, world::Scene{});
  ASSERT_NE(sensors->Infrared(), nullptr);
  sensors->SetLight(dim);
  BootToReady();
  // One stream for each plane, the projector's dots switched to it between.
  for (double z : {400.0, 700.0}) {
    SCOPED_TRACE(z);
    sensors->Infrared()->render.scene.dots = Projector(z);
    fwtest::StreamOptions o;
    o.cameras = 1u << 3;
    o.perCamera[3].configuration = 0;  // the sensor's 1104 x 1312
    o.rawBuffers = 2;
    std::vector<uint8_t> picture;
    uint32_t exposureUs = 0;
    {
      fwtest::StreamSession s(*this, o);
      s.onFrame = [&](fwtest::ReceivedFrame const& f) {
        if (!f.hasRaw || f.rawSize < size_t(kRawStride) * kSensorH || !picture.empty()) return;
        picture = Bin(f.raw, kRawStride);
        exposureUs = f.exposureUs;
      };
      ASSERT_TRUE(s.Run(board::kSecond / 4, 4)) << s.StepsText();
    }
    ASSERT_FALSE(picture.empty());
    std::vector<uint8_t> ref = Reference(exposureUs, dim);
    std::vector<uint16_t> shift = isp::DepthEngineModel::Match(picture.data(), ref.data(), kW, kH, kW, kOw, kOh);
    // Distance of each matched output pixel away from the borders, where
    // the window and the search stay inside the frame.
    double const fb = 1100 * 25 * 0.5;  // f b at the binned size
    uint32_t const m = 2 + (isp::DepthEngineModel::kSearch + isp::DepthEngineModel::kHalf) / 2;
    std::vector<double> err;
    size_t counted = 0;
    for (uint32_t y = 4; y + 4 < kOh; ++y)
      for (uint32_t x = m; x + m < kOw; ++x) {
        ++counted;
        uint16_t c = shift[y * size_t(kOw) + x];
        if (c == isp::DepthEngineModel::kInvalidShift) continue;
        int32_t sh = (c & 0x2000) ? int32_t(c) - 0x4000 : int32_t(c);
        double zm = fb / (fb / kRefPlane - sh / 32.0);
        err.push_back(std::fabs(zm - z) / z);
      }
    ASSERT_FALSE(err.empty());
    std::sort(err.begin(), err.end());
    double valid = double(err.size()) / counted, median = err[err.size() / 2], p95 = err[err.size() * 95 / 100];
    std::printf("plane %.0f mm through the host (exposure %u us): %.1f %% valid, median error %.2f %%, "
                "95th percentile %.2f %%\n",
                z, exposureUs, 100 * valid, 100 * median, 100 * p95);
    EXPECT_GE(valid, 0.95);
    EXPECT_LT(median, 0.015);
    EXPECT_LT(p95, 0.04);
  }
}

}  // namespace
