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
//   cal-focus       the focus plant identification's analysis of one run: the
//                   step identification, the 201-bin refinement, the gel fit
//                   and the 400-sample sine gain (80 Hz, damping 0.35 lens)
//   cal-stabiliser  the stabiliser plant identification's analysis of one
//                   run: both axes' step identification and 41-bin refinement
//                   timed by each reading's time since the step command, as
//                   the firmware runs it (120 Hz, damping 0.5 and 110 Hz,
//                   0.45 stage; the first reading a tick after the command)
//   cal-interaction the interaction calibration's analysis: the two nine-point
//                   surfaces and their extrapolation to the end stops
// The measurements themselves (about 1 s of samples each, and the end-stop
// calibration's sweeps, which analyse nothing beyond comparisons) are device
// transfers and waits.
#include <valgrind/callgrind.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_region.h"
#include "drivers/LensCtrlDrv/ApsFieldCalMath.h"
#include "drivers/LensCtrlDrv/ApsPlantIdent.h"
#include "drivers/LensCtrlDrv/ApsSphIntrFit.h"
#include "drivers/LensCtrlDrv/CApsModelDrv.h"
#include "lumo/lumoHeap.h"

namespace {

constexpr int kWallRuns = 200000;

template <class F>
void Wall(bool on, F&& f, int runs = kWallRuns) {
  if (on) BenchWallPerCall(runs, f);
}
// A calibration's analysis takes up to a millisecond: fewer repeats.
constexpr int kCalWallRuns = 500;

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
  CApsModelDrv::DestroyController(c);
  return 0;
}

// The lens follows the drive down 5 codes a sample until it rests on the
// stop at sample 150.
std::vector<float> Sweep() {
  std::vector<float> v;
  for (int i = 0; i < 199; ++i) v.push_back(-1000.0f + 5.0f * float(i < 150 ? i : 150));
  return v;
}

// A step response as the plant calibrations record it: e[0] the rest mean,
// then 400 positions a millisecond (1/256 um) of a second-order plant after
// a step of stepUm from restUm.
struct StepRecord {
  float e[kPlantStepSamples];
  i32 m0, m1;
};
StepRecord Step(double hz, double zeta, double restUm, double stepUm) {
  StepRecord r{};
  Plant p;
  p.w = 2 * M_PI * hz, p.zeta = zeta, p.x = restUm;
  r.m0 = i32(restUm * 256);
  r.e[0] = float(r.m0);
  for (int i = 0; i < kPlantStepSamples - 1; ++i) {
    p.Tick(restUm + stepUm);
    r.e[1 + i] = float(i32(p.x * 256));
  }
  r.m1 = i32((restUm + stepUm) * 256);
  return r;
}

int FocusCal(bool wall) {
  StepRecord const r = Step(80.0, 0.35, 150.0, 50.0 * 300.0 / 2047.0);
  float f0 = 0.0f, q = 0.0f, gel[4] = {};
  double ratio = 0.0;
  auto run = [&] {
    sPlantStepIdent id;
    if (PlantStepIdent(r.e, r.m0, r.m1, &id) == 0) f0 = id.fn, q = 1.0f;
    AFPlantGelCal(r.e, 399, float(r.m0), float(r.m1), 80.0f, float(0.5 / 0.35), gel);
    PlantRefine(r.e, r.m0, r.m1, 80.0f, 201, 397, &f0, &q);
    sPlantSineGain g{};
    for (int i = 0; i < 400; ++i) {
      double const c = std::sin(i * 62.83185307179586 / 1000) * 50.0 + 1024.0;
      if (i >= 300) PlantSineGainAdd(&g, c, c * 300.0 / 2047.0);
    }
    ratio = PlantSineGainRatio(&g);
  };
  run();
  CALLGRIND_START_INSTRUMENTATION;
  run();
  CALLGRIND_STOP_INSTRUMENTATION;
  std::printf("cal-focus: f0 %.2f Hz, Q %.2f, gel fit %g %g %g %g, sine ratio %.3f\n", double(f0), double(q),
              double(gel[0]), double(gel[1]), double(gel[2]), double(gel[3]), ratio);
  Wall(wall, run, kCalWallRuns);
  return 0;
}

int StabiliserCal(bool wall) {
  StepRecord const axis[2] = {Step(120.0, 0.5, 0.0, 50.0), Step(110.0, 0.45, 0.0, 50.0)};
  // Step's reading i is the stage a tick after reading i - 1, the first a
  // tick after the command.
  float times[kPlantStepSamples - 1];
  for (int i = 0; i < kPlantStepSamples - 1; ++i) times[i] = float(i + 1);
  float f0[2] = {}, q[2] = {};
  int refined[2] = {1, 1};
  auto run = [&] {
    for (int a = 0; a < 2; ++a) {
      sPlantStepIdent id;
      if (PlantStepIdent(axis[a].e, axis[a].m0, axis[a].m1, &id) != 0) continue;
      f0[a] = id.fn, q[a] = id.q1;
      refined[a] = PlantRefine(axis[a].e, axis[a].m0, axis[a].m1, f0[a], 41, kPlantStepSamples - 3, &f0[a], &q[a],
                               times);
    }
  };
  run();
  CALLGRIND_START_INSTRUMENTATION;
  run();
  CALLGRIND_STOP_INSTRUMENTATION;
  std::printf("cal-stabiliser: X %.2f Hz Q %.2f (%s), Y %.2f Hz Q %.2f (%s)\n", double(f0[0]), double(q[0]),
              refined[0] == 0 ? "refined" : "first estimate", double(f0[1]), double(q[1]),
              refined[1] == 0 ? "refined" : "first estimate");
  Wall(wall, run, kCalWallRuns);
  return 0;
}

int InteractionCal(bool wall) {
  double x[kSphIntrPoints], y[kSphIntrPoints], zA[kSphIntrPoints], zB[kSphIntrPoints];
  for (int i = 0; i < kSphIntrPoints; ++i) {
    x[i] = (i % 3 - 1) * 25600.0, y[i] = (i / 3 - 1) * 25600.0;
    double const u = x[i] / 256, v = y[i] / 256;
    zA[i] = 0.15 * u + 9e-4 * u * u - 0.088 * v + 1.3e-3 * u * v - 1.1e-3 * v * v;
    zB[i] = 0.5 * zA[i] + 3.0;
  }
  double cA[kSphIntrTerms], cB[kSphIntrTerms], first[kSphIntrTerms], second[kSphIntrTerms];
  int rc = 0;
  auto run = [&] {
    rc = SphIntrSurfaceFit(x, y, zA, cA) | SphIntrSurfaceFit(x, y, zB, cB);
    rc |= SphIntrExtrapolate(cA, cB, 40.0, 160.0, 0.0, 300.0, first, second);
  };
  run();
  CALLGRIND_START_INSTRUMENTATION;
  run();
  CALLGRIND_STOP_INSTRUMENTATION;
  std::printf("cal-interaction: status %d, first stop x %.4f, second stop x %.4f\n", rc, first[1], second[1]);
  Wall(wall, run, kCalWallRuns);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const phase = argc > 1 ? argv[1] : "law8";
  // The laws live on the framework heap.
  alignas(64) static unsigned char heap[1 << 20];
  _lumoHeapInit(heap, sizeof heap);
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
  if (phase == "cal-focus") return FocusCal(wall);
  if (phase == "cal-stabiliser") return StabiliserCal(wall);
  if (phase == "cal-interaction") return InteractionCal(wall);
  return 2;
}
