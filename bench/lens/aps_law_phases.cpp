// One 1 kHz tick of the focus loop's control law, and the field end-stop
// calibration's arithmetic, with callgrind's collection switched on around
// the measured call only. Each law first runs 200 ticks on a lens of 80 Hz
// and damping 0.35 (outside the count) so that its state is a settled one.
//   lawN            a tick of controller version N (architecture 0; 18 is
//                   the reference-shaping law)
//   law10-archA     version 10 (or 21) in feedback architecture A (2: reference
//                   pre-filter and feed-forward; 3: with the observer too)
//   field-edge      the edge finder over a 199-sample sweep
//   field-regression one run added to the end stop's gravity regression
#include <valgrind/callgrind.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_region.h"
#include "drivers/LensCtrlDrv/ApsFieldCalMath.h"
#include "drivers/LensCtrlDrv/CApsModelDrv.h"

namespace {

constexpr int kWallRuns = 200000;

template <class F>
void Wall(bool on, F&& f) {
  if (on) BenchWallPerCall(kWallRuns, f);
}

// A lens on a spring, ticked at 1 kHz.
struct Plant {
  double w = 2 * M_PI * 80, zeta = 0.35, x = 0, v = 0;
  void Tick(double u) {
    for (int i = 0; i < 100; ++i) {
      double const a = w * w * (u - x) - 2 * zeta * w * v;
      v += a * 1e-5;
      x += v * 1e-5;
    }
  }
};

int Law(u32 version, u32 arch, bool wall) {
  CApsModelDrv m("ApsModel0", nullptr);
  CApsController* c = m.CreateController(version);
  if (c == nullptr) return 1;
  CNVMAPSControllerParam p{};
  p.afResFrequency = 80.0f, p.afResFrequencyQ = float(0.5 / 0.35);
  c->setNVMParameters(&p);
  c->setF0(80.0f);
  c->setGravitySag(8.0f);
  c->setControlArch(arch);
  Plant plant;
  float drive = 0.0f, ff = 0.0f;
  for (int k = 0; k < 200; ++k) {
    plant.Tick(drive);
    drive = c->run(25600.0f, float(plant.x), &ff) + ff;
  }
  float const y = float(plant.x);
  CALLGRIND_START_INSTRUMENTATION;
  float const u = c->run(25600.0f, y, &ff);
  CALLGRIND_STOP_INSTRUMENTATION;
  std::printf("law%u%s: one tick of %s (drive %.1f)\n", version, arch != 0 ? ("-arch" + std::to_string(arch)).c_str() : "",
              c->name(), double(u + ff));
  Wall(wall, [&] { drive = c->run(25600.0f, y, &ff); });
  delete c;
  return 0;
}

// The lens follows the drive down 5 codes a sample until it rests on the
// stop at sample 150.
std::vector<float> Sweep() {
  std::vector<float> v;
  for (int i = 0; i < 199; ++i) v.push_back(-1000.0f + 5.0f * float(i < 150 ? i : 150));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const phase = argc > 1 ? argv[1] : "law8";
  bool const wall = argc > 2 && std::strcmp(argv[2], "wall") == 0;
  if (phase.rfind("law", 0) == 0) {
    u32 version = 0, arch = 0;
    if (std::sscanf(phase.c_str(), "law%u-arch%u", &version, &arch) < 1) return 2;
    return Law(version, arch, wall);
  }
  if (phase == "field-edge") {
    std::vector<float> v = Sweep();
    CALLGRIND_START_INSTRUMENTATION;
    int const i = ApsFieldCalEdge(v.data(), int(v.size()), -0.7327797f);
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("field-edge: a 199-sample sweep's edge at sample %d\n", i);
    Wall(wall, [&] { ApsFieldCalEdge(v.data(), int(v.size()), -0.7327797f); });
    return 0;
  }
  if (phase == "field-regression") {
    sApsFieldRegression r{};
    ApsFieldRegressionAdd(&r, 100.0f, 8.0f, 1.0f, 100.0f);
    CALLGRIND_START_INSTRUMENTATION;
    sApsFieldFit const f = ApsFieldRegressionAdd(&r, 100.0f, 8.0f, 0.5f, 102.0f);
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("field-regression: run %d, end stop %.2f um at 1 g, sag %.2f um\n", r.count, double(f.a), double(f.twoC));
    Wall(wall, [&] {
      sApsFieldRegression q = r;
      ApsFieldRegressionAdd(&q, 100.0f, 8.0f, 0.5f, 102.0f);
    });
    return 0;
  }
  return 2;
}
