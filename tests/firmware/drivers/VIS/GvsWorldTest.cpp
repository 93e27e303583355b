// The stabilisation core against the world: frames of a shaking device are
// rendered along their image tracks (no optical stabilisation), the core is
// fed the device's attitude as the gyroscope would give it, and each frame
// is warped by the core's band transforms through the ISP model's warp. The
// warped frames' patch moves far less from frame to frame than the rendered
// ones'.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "device_motion.h"
#include "drivers/VIS/GVSCore.h"
#include "isp_warp.h"
#include "streaming_sensor.h"
#include "world.h"

namespace {

constexpr uint32_t kW = 320, kH = 240;
constexpr double kFocalMm = 6.6, kSensorMm = 4.7, kLine = 8e-3 / kH, kExposure = 0.010;

struct Centroid {
  double x, y;
};
Centroid Of(std::vector<float> const& p) {
  double const back = p[0];
  double s = 0, sx = 0, sy = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      double const v = std::fmax(p[y * kW + x] - back, 0.0);
      s += v, sx += v * x, sy += v * y;
    }
  return {sx / s, sy / s};
}

double Rms(std::vector<Centroid> const& c) {
  double sq = 0;
  for (size_t i = 1; i < c.size(); ++i)
    sq += (c[i].x - c[i - 1].x) * (c[i].x - c[i - 1].x) + (c[i].y - c[i - 1].y) * (c[i].y - c[i - 1].y);
  return std::sqrt(sq / (2.0 * (c.size() - 1)));
}

TEST(GvsWorld, WarpedFramesOfAShakingDeviceHoldStill) {
  world::HandShake shake;
  shake.degrees[2] = 0;  // no roll: the image shifts, it does not turn
  world::Scene scene;
  scene.reflectance = 0.05;
  scene.patch.width = scene.patch.height = 0.2;
  scene.patch.reflectance = 0.8;
  world::Illuminant light;
  light.lux = 20;

  _sGVSOptionIn o;
  std::memset(&o, 0, sizeof o);
  o.cropFitEnabled = 1, o.strengthPercent = 80, o.useCurrentTimes = 1, o.pixelScale = 1;
  o.slices = 6, o.rowsPerBand = 16, o.reserved36 = 0xFFFFFFFFu;
  o.inputWidth = kW, o.inputHeight = kH, o.marginRatio = 0.1f, o.cropFromMargin = 1, o.cropMode = 1;
  auto core = std::make_unique<_sGVSStorageCore>();
  auto raw = std::make_unique<_sGVSPicInRaw>();
  auto in = std::make_unique<_sGVSPicInData>();
  static float bands[kGVSMaxBands][9];
  ASSERT_EQ(_GVSProessInitCore(core.get(), &o), 0);
  _GVSProessInitCore2(core.get(), &o);
  GVSSetupValidInputRect(core.get(), 0, 0, kW, kH);

  std::vector<Centroid> rendered, warped;
  std::vector<uint16_t> px(kW * kH);
  std::vector<float> plane(kW * kH), out(kW * kH);
  float const focalPx = float(kFocalMm / kSensorMm * kW);
  for (int k = 0; k < 60; ++k) {
    double const start = 1.0 + k / 30.0;  // the frame start: row 0's exposure ends
    // The world's image track over the frame's exposures.
    world::ImageMotion track;
    track.start = start - kExposure - 0.001, track.step = 0.00025;
    for (int i = 0; i < 100; ++i) {
      double x, y;
      chips::AttitudeImageShiftUm(shake.At(track.start + i * track.step), kFocalMm * 1000, &x, &y);
      track.du.push_back(x / (kSensorMm * 1000));
      track.dv.push_back(y / (kSensorMm * 1000 * kH / kW));
    }
    world::RawRequest rq;
    rq.width = kW, rq.height = kH, rq.exposureSeconds = kExposure, rq.bitDepth = 12, rq.noise = false;
    rq.monochrome = true;
    rq.frameStartSeconds = start - kExposure, rq.lineSeconds = kLine;
    rq.motion = &track;
    world::RenderRaw(scene, light, rq, px.data(), kW * 2);
    for (size_t i = 0; i < px.size(); ++i) plane[i] = px[i];

    // The frame as the stabilisation driver gives it: its capture starts at
    // the middle of row 0's exposure, the gyroscope's attitude every 2 ms.
    std::memset(raw.get(), 0, sizeof *raw);
    raw->width = kW, raw->height = kH, raw->zoom = 1;
    raw->camera.c0Below = raw->camera.c0Above = focalPx, raw->camera.scale = 1;
    double const frameTime = start - 0.003;
    std::memcpy(&raw->frameTime, &frameTime, 8);
    std::memcpy(&raw->exposure, &kExposure, 8);
    raw->readoutUs = 8000, raw->readoutLines = raw->sensorLines = raw->readoutLines2 = kH;
    raw->attitudeCount = 40;
    for (u32 i = 0; i < 40; ++i) {
      _sGVSAttitudeSample s{};
      s.time = start - 0.04 + 0.002 * i;
      world::Attitude const a = shake.At(s.time);
      s.q = {a.w, a.x, a.y, a.z};
      s.valid = 1;
      std::memcpy(&raw->attitudes[i], &s, sizeof s);
    }
    GVSSetupParameters(core.get(), kW, kH, 0, 0);
    _GVSGetPicIn(raw.get(), in.get());
    ASSERT_EQ(_GVSProcessOneFrame(core.get(), in.get(), bands), 0);
    // Each output row through its band's transform.
    std::vector<isp::warp::Transform> rows(kH);
    i32 const cropY = core->context.cropY, per = core->context.rowsPerBand, count = core->bandCount;
    for (i32 y = 0; y < i32(kH); ++y) {
      i32 b = (y - cropY) / per;
      b = b < 0 ? 0 : b >= count ? count - 1 : b;
      std::memcpy(rows[y].t, bands[b], sizeof rows[y].t);
    }
    ASSERT_TRUE(isp::warp::WarpPlane(plane.data(), kW, kH, kW, out.data(), kW, kH, kW, rows.data(), kH, 1));
    if (k < 15) continue;  // the smoothing settles
    rendered.push_back(Of(plane));
    warped.push_back(Of(out));
  }
  double const before = Rms(rendered), after = Rms(warped);
  std::printf("frame-to-frame patch shift RMS over %zu frames: rendered %.3f px, warped %.3f px\n", rendered.size(),
              before, after);
  EXPECT_GT(before, 0.5);
  EXPECT_LE(after, before / 3);
}

}  // namespace
