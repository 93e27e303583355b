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
//   vis-driver-640    a frame of the stabilisation driver (CVisCtrlDrv::Process)
//                     as the host stream's front camera runs it: 640 x 480 colour
//                     output over 1920 of 2456 sensor lines, 30 frames a second,
//                     motion records every 5 ms, the host record's debug and
//                     band sections written; no warp
//   vis-driver-640-warp  the same with the warp: the band table built into the
//                     warp buffer (the scaler's two register set-ups left out)
//   vis-driver-1080-warp 2112 x 1188 to a 1920 x 1080 warp output, with the warp
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <board/sim.h>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "bench_region.h"
#include "drivers/LensCtrlDrv/COisControllerLoad.h"
#include "drivers/VIS/CVisCtrlDrv.h"
#include "drivers/VIS/GVSCore.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoHeap.h"
#include "service/CMotionService.h"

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

// The back-end scaler with its two register set-ups left out: the warp
// table it builds into the buffer is the driver's per-frame work.
class TableOnlyScaler : public CISPBESScalerDrvVuno {
 public:
  TableOnlyScaler() : CISPBESScalerDrvVuno("BESBench", nullptr) {}
  void SetupWarpConfig(u32, u32, u32, u32, u32, u32, u32, u32, u32, u32, u32, u32) override {}
  void SetOutputPictureSizeFormat(u32, u32, u32, u32, u16, u32, u8, u8, u32, bool, u8, u32, bool) override {}
};

// Frames of the stabilisation driver on the camera services as plain
// objects (the framework heap over bench memory, the ISP time code at 6 MHz):
// 20 frames first, then the measured one. The motion records run 20 ms past
// each frame, so the driver never waits for late samples.
int VisDriverFrame(u32 w, u32 h, u32 ow, u32 oh, u32 sensorLines, u32 covered, bool warp, char const* name,
                   bool on) {
  static unsigned char heap[16 << 20];
  _lumoHeapInit(heap, sizeof heap);
  board::HostWrite(kIspBlockBase + kIspTimerControlReg, 0x80000002u, 4);
  CConfigDrvVuno::TimerControlForget();
  constexpr double kTick = 6e6, kFps = 30;
  constexpr u32 kSection0 = 0x1000, kDebug = 0x2000, kBands = 0x12000, kRecord = 0x13000;
  static_assert(kDebug + CVisCtrlDrv::kDebugBytes <= kBands, "debug section overlaps the bands");
  auto* motion = new CMotionService("Servicesmotion", nullptr, 1024, 20);
  auto* drv = new CVisCtrlDrv("Vis", nullptr, 0);
  drv->EnableSet(warp ? 3 : 1);
  static u8 host[kRecord];
  std::memset(host, 0, sizeof host);
  u32 const offsets[][2] = {{0, kSection0}, {CVisCtrlDrv::kSectionDebug, kDebug}, {CVisCtrlDrv::kSectionBands, kBands}};
  for (auto const& o : offsets) std::memcpy(&host[20 + 4 * o[0]], &o[1], 4);
  u32 const lensOff = 4;  // the stabiliser lens held
  std::memcpy(&host[kSection0 + CVisCtrlDrv::kInputStabModeOffset], &lensOff, 4);
  auto meta = std::make_unique<sMetaData>();
  std::memset(meta.get(), 0, sizeof *meta);
  meta->readoutSpanUs = 8000, meta->exposureUs = 10000, meta->imageLineCount = sensorLines;
  meta->imageRegion[2] = w, meta->imageRegion[3] = sensorLines;
  meta->frameRate = u16(kFps * 256);
  CVisCtrlDrv::_sVisProcessFrameInfo info{};
  info.inputWidth = u16(w), info.inputHeight = u16(h);
  info.warpOutputWidth = u16(ow), info.warpOutputHeight = u16(oh);
  info.outputWidth = u16(ow), info.outputHeight = u16(oh);
  info.outputSizeWord = oh, info.outputFormat = 4;
  info.inputLinesCovered = covered;
  TableOnlyScaler scaler;
  static int table[0x4000];
  double motionUntil = 0.5;
  int frame = 0;
  unsigned words = 0;
  auto const next = [&] {
    double const t = 1.0 + frame / kFps;
    for (; motionUntil <= t + 0.02; motionUntil += 0.005) {
      sMotionDataMeta m{};
      m.timestamp = u64(motionUntil * kTick);
      _sQuaternion const q = Shake(motionUntil);
      m.attitude = {q.w, q.x, q.y, q.z};
      m.gravity = {0, 0, 1};
      m.layout = kMotionKindComplete;
      motion->AddMotionData(&m);
    }
    meta->frameTimestamp = u64(t * kTick);
    ++frame;
  };
  auto const process = [&] {
    drv->Process(host, meta.get(), warp ? &scaler : nullptr, &info, warp ? table : nullptr, sizeof table, &words,
                 nullptr, nullptr, nullptr);
  };
  for (int k = 0; k < 20; ++k) next(), process();
  next();
  CALLGRIND_START_INSTRUMENTATION;
  process();
  CALLGRIND_STOP_INSTRUMENTATION;
  u32 bands = 0;
  std::memcpy(&bands, &host[kBands + 4], 4);
  std::printf("%s: one frame of the stabilisation driver, %u bands, %u warp words (%ux%u over %u of %u sensor "
              "lines to %ux%u)\n",
              name, bands, words, w, h, covered, sensorLines, ow, oh);
  int const rc = drv->Initialised() && bands > 0 && (!warp || words > 0) ? 0 : 1;
  Wall(on, 2000, [&] { next(), process(); });
  delete drv;
  delete motion;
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
  if (phase == "vis-driver-640") return VisDriverFrame(640, 480, 640, 480, 2456, 1920, false, phase.c_str(), wall);
  if (phase == "vis-driver-640-warp")
    return VisDriverFrame(640, 480, 640, 480, 2456, 1920, true, phase.c_str(), wall);
  if (phase == "vis-driver-1080-warp")
    return VisDriverFrame(2112, 1188, 1920, 1080, 1188, 0, true, phase.c_str(), wall);
  std::fprintf(stderr,
               "usage: motion_phases ois-set0|ois-set0-ffw-dob|vis-640|vis-640-120fps|vis-1080|vis-driver-640|"
               "vis-driver-640-warp|vis-driver-1080-warp [wall]\n");
  return 2;
}
