// One detection step of the face-detection kit, as the detector drives it,
// with callgrind's collection switched on around the step only:
//   kit-1face    one tracked face on a 320 x 240 map
//   kit-3faces   three tracked faces of three sizes on the same map
// The TME candidates come from the engine model's scan before the region;
// the NORM patches from a stand-in that cuts them from the map, its work
// left out of the count (collection toggled off) and of the wall time.
#include "bench_region.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FaceMaps.h"
#include "KitConfig.h"
#include "fd_engine.h"
#include "nhfd/lib.h"

namespace {

using M = isp::FdEngineModel;
constexpr uint32_t kW = 320, kH = 240;

std::vector<uint8_t> patches;
// The address of this table is what a result call hands out; entry 0 points into the patch buffer,
// so both stay valid only until the next submit refills that buffer.
uint64_t maps[8];
int token;
double standInUs;

// Top left corner and side in map pixels. The corner must not be negative, since Scene casts it to
// unsigned.
struct Face {
  double x, y;
  uint32_t size;
};

// Builds one map from several single-face maps: each face's square is copied over a faceless base
// drawn with the same seed. Squares are clipped at the right and bottom edges, and where two
// overlap the later face wins.
std::vector<uint8_t> Scene(std::vector<Face> const& faces, uint32_t seed) {
  std::vector<uint8_t> m = FaceMap(kW, kH, 0, 0, 0, seed);
  for (Face const& f : faces) {
    std::vector<uint8_t> const one = FaceMap(kW, kH, f.x, f.y, f.size, seed);
    for (uint32_t r = uint32_t(f.y); r < uint32_t(f.y) + f.size && r < kH; ++r)
      for (uint32_t c = uint32_t(f.x); c < uint32_t(f.x) + f.size && c < kW; ++c) m[r * kW + c] = one[r * kW + c];
  }
  return m;
}

}  // namespace

extern "C" int NhipNormSubmitRequest(sNhipFrame const* f, sNhipBatch const* b, void** request) {
  CALLGRIND_TOGGLE_COLLECT;
  auto const start = std::chrono::steady_clock::now();
  uint8_t const* frame = reinterpret_cast<uint8_t const*>(uintptr_t(f->address));
  sNhipRoi const* roi = reinterpret_cast<sNhipRoi const*>(uintptr_t(b->rois));
  uint32_t const s = b->patchSize;
  patches.assign(size_t(s) * s * b->count, 0);
  for (uint32_t i = 0; i < b->count; ++i) {
    // The side in pixels is (scale - 256) / 256, spread over s - 1 gaps so that the outer samples
    // land on both ends. A scale of 12544 gives 48 pixels; with 33 samples the step is 1.5 and the
    // offsets run from -24 to 24.
    double const step = (roi[i].scale - 256) / 256.0 / (s - 1);
    for (uint32_t v = 0; v < s; ++v)
      for (uint32_t u = 0; u < s; ++u) {
        // Nearest-pixel sampling; a region reaching past the frame repeats the border pixels
        // instead of reading outside it.
        long const x = std::clamp<long>(std::lround(roi[i].x + (u - (s - 1) / 2.0) * step), 0, long(f->width) - 1);
        long const y = std::clamp<long>(std::lround(roi[i].y + (v - (s - 1) / 2.0) * step), 0, long(f->height) - 1);
        patches[(size_t(i) * s + v) * s + u] = frame[size_t(y) * f->stride + size_t(x)];
      }
  }
  *request = &token;
  standInUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  CALLGRIND_TOGGLE_COLLECT;
  return 0;
}

extern "C" int NhipNormGetResult(void* request, uint64_t const** out) {
  if (request != &token) return -2;
  std::memset(maps, 0, sizeof maps);
  maps[0] = uint64_t(uintptr_t(patches.data()));
  *out = maps;
  return 0;
}

// Nothing is released, as the patches and the table are static; only the handle is checked.
extern "C" int NhipNormFreeRequest(void* request) { return request == &token ? 0 : -2; }

namespace {

int Run(std::vector<Face> const& faces, char const* name) {
  sNhfdLibOps const* ops = NhfdLibGet()->ops;
  sNhfdConfig const c = KitConfig(kW, kH);
  // Backs the kit's heap, so it has to outlive the state and the tracker created from it.
  std::vector<uint8_t> memory(ops->memorySize(&c));
  sNhfdHeap* heap = nullptr;
  sNhfdState* state = nullptr;
  sNhfdTracker* tracker = nullptr;
  if (ops->heapCreate(memory.data(), memory.size(), &heap) != 0 || ops->create(heap, &c, &state, &tracker) != 0) {
    std::fprintf(stderr, "%s: the kit refused its configuration\n", name);
    return 1;
  }
  // The fourth value rounds the half width up to a multiple of 64: 160 + 63 = 223, masked to 192.
  NhfdScanMaps const sm = {kW, kH, kW, (kW / 2 + 63) & 0xFFC0, kW / 2, kH / 2};
  std::memcpy(state->scan + kNhfdScanMaps, &sm, sizeof sm);
  std::vector<uint8_t> map, record;
  sNhfdInput input{};
  // The map and the record are declared outside because the input carries their bare addresses
  // while the detector runs.
  auto step = [&](uint32_t seed, bool counted) {
    map = Scene(faces, seed);
    uint32_t per[M::kScales];
    std::vector<M::Candidate> const cand = M::Scan(map.data(), kW, kH, kW, 64, per);
    uint32_t const n = uint32_t(cand.size());
    // The count takes the first four bytes and the candidates start at byte 8, eight bytes each:
    // three candidates make 32 bytes.
    record.assign(8 + cand.size() * 8, 0);
    std::memcpy(record.data(), &n, 4);
    if (n != 0) std::memcpy(record.data() + 8, cand.data(), cand.size() * 8);
    input = sNhfdInput{};
    input.size = 88;
    input.maps[0] = uint64_t(uintptr_t(map.data()));
    input.tmeFaces = n;
    input.tmeResult = uint64_t(uintptr_t(record.data()));
    state->input = &input;
    int rc;
    if (counted) {
      standInUs = 0;
      BENCH_REGION_BEGIN;
      rc = tracker->ops->detect(tracker);
      BENCH_REGION_END;
      std::fprintf(stderr, "stand-in NORM: %.2f us inside the region's wall time\n", standInUs);
    } else {
      rc = tracker->ops->detect(tracker);
    }
    // The input is rebuilt each step, so the state keeps no pointer to it in between.
    state->input = nullptr;
    return std::pair<int, uint32_t>(rc, n);
  };
  // Warm-up steps confirm the tracks; the counted step follows them.
  for (uint32_t s = 0; s < 4; ++s) step(11 + s, false);
  auto const [rc, candidates] = step(20, true);
  uint32_t found = 0;
  for (auto const* f = tracker->ops->next(tracker, nullptr); f != nullptr; f = tracker->ops->next(tracker, f)) {
    ++found;
    if (std::getenv("FACE_KIT_LIST"))
      std::printf("  track %u at %.1f %.1f side %.1f\n", f->trackId, f->rect1.x / 512.0, f->rect1.y / 512.0,
                  f->rect1.width / 512.0);
  }
  std::printf("%s: step %d, %u TME candidates, %u faces tracked of %zu\n", name, rc, candidates, found, faces.size());
  // Only the detector's return code decides the result; a lost face shows in the printed counts
  // alone.
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const phase = argc > 1 ? argv[1] : "";
  if (phase == "kit-1face") return Run({{130, 90, 48}}, "kit-1face");
  // The three squares lie inside the map and do not overlap, so none overwrites another.
  if (phase == "kit-3faces") return Run({{20, 30, 48}, {150, 100, 64}, {250, 40, 32}}, "kit-3faces");
  std::fprintf(stderr, "usage: face_kit_phases kit-1face|kit-3faces\n");
  return 2;
}
