// One tick of the stabiliser's set-driven control law and one frame of the
// video stabilisation core, with callgrind's collection switched on around
// the measured call only (bench/motion/callgrind-motion.sh). The law first
// runs 200 ticks on a 75 Hz, Q 1.5 stage following a 2 Hz target, the core
// 20 frames of a 2 Hz shake (outside the count), so that each state is a
// settled one.
//   ois-set0          a tick of controller set 0 (the calibration's plant)
//   ois-set0-ffw-dob  the same with the feed-forward and the disturbance observer
//   vis-640           a frame of the core at 640 x 480, 6 slices of 32-row bands
//                     (the host stream's front camera at 30 frames a second)
//   vis-640-120fps    the same with 2 slices of 128-row bands (120 frames a second)
//   vis-1080          1920 x 1080 to 1600 x 900, 6 slices of 32-row bands
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench_region.h"
#include "drivers/LensCtrlDrv/COisControllerLoad.h"
#include "drivers/VIS/GVSCore.h"

namespace {

template <class F>
void Wall(bool on, int runs, F&& f) {
  if (on) BenchWallPerCall(runs, f);
}

// The stabiliser's stage on its spring, ticked at 1 kHz (positions 1/256 um).
struct Stage {
  double w = 2 * M_PI * 75, zeta = 1 / 3.0, x = 0, v = 0;
  void Tick(double u) {
    for (int i = 0; i < 100; ++i) {
      double const a = w * w * (u - x) - 2 * zeta * w * v;
      v += a * 1e-5;
      x += v * 1e-5;
    }
  }
};

int OisTick(bool extras, bool wall) {
  sOisControllerSet s = *COisControllerLoad::Set(0);
  if (extras) s.dob = 1, s.ffw = 1;
  COisControllerLoad c("ControllerLoadB", nullptr);
  sNVMUpdateParams n{};
  n.f0 = 75, n.q = 1.5f;
  c.setControlParams(s, &n);
  c.updateControlParamsWithNVM(&n);
  Stage stage;
  auto const target = [](int k) { return 256 * 20 * std::sin(2 * M_PI * 2 * k / 1000.0); };
  for (int k = 0; k < 200; ++k) stage.Tick(c.runBlocks(float(target(k)), float(stage.x)));
  float const t = float(target(200)), y = float(stage.x);
  CALLGRIND_START_INSTRUMENTATION;
  float const u = c.runBlocks(t, y);
  CALLGRIND_STOP_INSTRUMENTATION;
  std::printf("ois-set0%s: one tick of the block step (drive %.1f)\n", extras ? "-ffw-dob" : "", double(u));
  Wall(wall, 200000, [&] { c.runBlocks(t, y); });
  return std::isfinite(u) ? 0 : 1;
}

_sQuaternion Shake(double t) {
  double const a = 0.5 * M_PI / 180 * std::sin(2 * M_PI * 2 * t), s = std::sin(a / 2);
  return {std::cos(a / 2), 0.6 * s, 0.8 * s, 0};
}

int VisFrame(u32 w, u32 h, u32 ow, u32 oh, u32 slices, u32 rows, double fps, char const* name, bool wall) {
  auto core = std::make_unique<_sGVSStorageCore>();
  auto raw = std::make_unique<_sGVSPicInRaw>();
  auto in = std::make_unique<_sGVSPicInData>();
  static float bands[kGVSMaxBands][9];
  _sGVSOptionIn o;
  std::memset(&o, 0, sizeof o);
  o.cropFitEnabled = 1, o.strengthPercent = 80, o.useCurrentTimes = 1, o.pixelScale = 1;
  o.slices = slices, o.rowsPerBand = rows, o.reserved36 = 0xFFFFFFFFu;
  o.inputWidth = w, o.inputHeight = h, o.marginRatio = 0.05f, o.cropMode = 1;
  o.outputWidth = ow, o.outputHeight = oh;
  if (_GVSProessInitCore(core.get(), &o) != 0) return 1;
  _GVSProessInitCore2(core.get(), &o);
  GVSSetupValidInputRect(core.get(), 0, 0, i32(w), i32(h));
  int frame = 0;
  // A frame's input: 8 ms readout, 10 ms exposure, the attitude every 5 ms.
  auto const next = [&] {
    double const start = 1.0 + frame / fps;
    std::memset(raw.get(), 0, sizeof *raw);
    raw->width = w, raw->height = h, raw->zoom = 1.1f;
    raw->camera.c0Below = raw->camera.c0Above = 0.88f * float(w), raw->camera.scale = 1;
    raw->camera.cx = w / 2.0 - 1, raw->camera.cy = h / 2.0 - 1;
    raw->frameTime = start;
    raw->exposure = 0.010;
    raw->readoutUs = 8000, raw->readoutLines = raw->sensorLines = raw->readoutLines2 = u16(h);
    u32 const n = u32(std::ceil(1000 / fps / 5)) + 1;
    raw->attitudeCount = n;
    for (u32 i = 0; i < n; ++i) {
      raw->attitudes[i].time = start - 0.005 + 0.005 * i;
      raw->attitudes[i].q = Shake(raw->attitudes[i].time);
      raw->attitudes[i].valid = 1;
    }
    GVSSetupParameters(core.get(), i32(w), i32(h), i32(ow), i32(oh));
    _GVSGetPicIn(raw.get(), in.get());
    ++frame;
  };
  for (int k = 0; k < 20; ++k) {
    next();
    if (_GVSProcessOneFrame(core.get(), in.get(), bands) != 0) return 1;
  }
  next();
  CALLGRIND_START_INSTRUMENTATION;
  int const rc = _GVSProcessOneFrame(core.get(), in.get(), bands);
  CALLGRIND_STOP_INSTRUMENTATION;
  std::printf("%s: one frame step, %d bands (%ux%u to %ux%u, %u slices of %u rows)\n", name, core->bandCount, w, h,
              ow, oh, slices, rows);
  Wall(wall, 2000, [&] {
    next();
    _GVSProcessOneFrame(core.get(), in.get(), bands);
  });
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const phase = argc > 1 ? argv[1] : "";
  bool const wall = argc > 2 && std::string(argv[2]) == "wall";
  if (phase == "ois-set0") return OisTick(false, wall);
  if (phase == "ois-set0-ffw-dob") return OisTick(true, wall);
  if (phase == "vis-640") return VisFrame(640, 480, 640, 480, 6, 32, 30, phase.c_str(), wall);
  if (phase == "vis-640-120fps") return VisFrame(640, 480, 640, 480, 2, 128, 120, phase.c_str(), wall);
  if (phase == "vis-1080") return VisFrame(1920, 1080, 1600, 900, 6, 32, 30, phase.c_str(), wall);
  std::fprintf(stderr, "usage: motion_phases ois-set0|ois-set0-ffw-dob|vis-640|vis-640-120fps|vis-1080 [wall]\n");
  return 2;
}
