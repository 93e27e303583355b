// One phase of the finger-occlusion or body-detector cores, on tables, with
// callgrind's collection switched on around it only:
//   fod-pair    two frames of 32 x 24 statistics cells (each: four channels
//               shrunk to 4 x 4 and taken to the logarithmic scale) and the
//               pair's probability
//   dpm-frame   one body-detector frame of two people: candidates from the
//               response maps, suppression, tracking, inner box and the
//               region-of-interest record
//   dpm-crowd   the same with fourteen people
#include "bench_region.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DpmScene.h"
#include "filters/Algorithm/FingerOcclusionDetection/FOD.h"
#include "filters/DPM/DpmPostProc.h"

namespace {

constexpr u32 kW = 32, kH = 24;

void FodFrame(std::vector<float> const (&grid)[4], float (*small)[FOD::kSmall]) {
  for (u32 k = 0; k < 4; ++k) {
    std::memset(small[k], 0, sizeof small[k]);
    float corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    FOD::Resize2(grid[k].data(), kW, kH, 4, 4, small[k], corners);
    for (u32 i = 0; i < FOD::kSmall; ++i) small[k][i] = FOD::LogScale(small[k][i]);
  }
}

int FodPair() {
  std::vector<float> open[4], covered[4];
  for (u32 k = 0; k < 4; ++k) {
    open[k].resize(kW * kH), covered[k].resize(kW * kH);
    for (u32 i = 0; i < kW * kH; ++i) {
      open[k][i] = ((i % kW) / 8 + (i / kW) / 6) % 2 ? 40000.0f : 2000.0f;
      covered[k][i] = k == 0 ? 2500.0f : 800.0f;
    }
  }
  float a[4][FOD::kSmall], b[4][FOD::kSmall];
  BENCH_REGION_BEGIN;
  FodFrame(covered, a);
  FodFrame(open, b);
  float const p = FOD::PairProbability(a, b, 1000.0, 1, 2828.6, 1, 2.8286f);
  BENCH_REGION_END;
  std::printf("fod-pair: probability %.3f\n", p);
  return 0;
}

int DpmFrame(std::vector<dpmtest::Person> const& people, char const* name) {
  auto cfg = std::make_unique<dpm::DPMPostProcCfgType>();
  auto effective = std::make_unique<dpm::DPMPostProcCfgType>();
  auto state = std::make_unique<dpm::DPMStateType>();
  std::vector<u8> response(dpm::kResponseBytes, 0);
  std::vector<dpm::sCandidate> c(dpm::kMaxCandidates);
  static u16 lists[2][dpm::kMaxCandidates];
  static u8 node[1728];
  dpm::ModelConfigurationBuild(0, cfg.get());
  std::memset(state.get(), 0, sizeof *state);
  for (dpmtest::Person const& p : people) dpmtest::Place(*cfg, response.data(), p);
  // A first frame fills the previous boxes; the counted one tracks them.
  dpm::dpmPostProcessing(*cfg, state.get(), response.data(), dpm::kResponseBytes, c.data(), lists);
  BENCH_REGION_BEGIN;
  *effective = *cfg;
  u32 debug[dpm::kDebugWords];
  dpm::dpmPrepareDebugMeta(*effective, *state, debug);
  u32 n = dpm::dpmPostProcessing(*effective, state.get(), response.data(), dpm::kResponseBytes, c.data(), lists);
  if (n > dpm::kMaxBoxes) n = dpm::kMaxBoxes;
  std::memset(node, 0, sizeof node);
  dpm::FillROIRecord(node, 0, 1000, 1, 0, dpm::kHeightTall, c.data(), n, debug);
  BENCH_REGION_END;
  std::printf("%s: %u boxes\n", name, n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const phase = argc > 1 ? argv[1] : "";
  if (phase == "fod-pair") return FodPair();
  if (phase == "dpm-frame") return DpmFrame({{60, 40, 90, 100, 200, true}, {300, 128, 140, 160}}, "dpm-frame");
  if (phase == "dpm-crowd") {
    std::vector<dpmtest::Person> crowd;
    for (u32 i = 0; i < 14; ++i) crowd.push_back({10.0f + 60.0f * (i % 7), 10.0f + 180.0f * (i / 7), 55, 60});
    return DpmFrame(crowd, "dpm-crowd");
  }
  std::fprintf(stderr, "usage: detect_core_phases fod-pair|dpm-frame|dpm-crowd\n");
  return 2;
}
