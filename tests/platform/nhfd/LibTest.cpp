// The kit through its descriptor as a detector drives it: information
// record, memory size, heap and instance (with their refusals), and
// detection steps on the state's input whose patches come through the NHIP
// callbacks, served here by a stand-in NORM that cuts them from the frame
// the request names, by the region's centre and scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FaceMaps.h"
#include "KitConfig.h"
#include "fd_engine.h"
#include "nhfd/lib.h"

namespace {

using M = isp::FdEngineModel;
// 320 x 240 is the map's size; `KitConfig` doubles it, so the kit works in a 640 x 480 frame.
constexpr uint32_t kW = 320, kH = 240, kSide = nhfd::kPatchSide;

// The stand-in NORM: one request at a time, its raw patches cut by nearest
// sample over side samples spanning (scale - 256) / 256 pixels around the
// region's centre.
struct FakeNorm {
  // `kRefuse` fails the submit before a request exists; `kNoResult` accepts it but never delivers,
  // leaving the caller with an open request it still has to free.
  enum Mode { kServe, kRefuse, kNoResult } mode = kServe;
  uint32_t submits = 0, frees = 0, regions = 0, badRequests = 0;
  // Its address is the handle given out for a request. The handle is the same each time, so `open`
  // is what tells a live request from one already freed.
  int token = 0;
  bool open = false;
  // Holds the pixels that `maps[0]` points at, so a result stays valid only until the next
  // accepted submit reassigns it.
  std::vector<uint8_t> patches;
  uint64_t maps[8] = {};
} norm;

}  // namespace

extern "C" int NhipNormSubmitRequest(sNhipFrame const* f, sNhipBatch const* b, void** request) {
  // Returns before `submits` is counted, so a refused call needs no matching free and `frees ==
  // submits` still holds.
  if (norm.mode == FakeNorm::kRefuse) return -8;
  ++norm.submits;
  // A submit while another request is open counts as bad too, which catches a caller that forgets
  // to free the last one.
  if (f == nullptr || b == nullptr || request == nullptr || f->address == 0 || f->width > f->stride ||
      b->flags != 1 || b->count == 0 || b->count > 20 || b->patchSize != kSide || norm.open) {
    ++norm.badRequests;
    return -2;
  }
  uint8_t const* frame = reinterpret_cast<uint8_t const*>(uintptr_t(f->address));
  sNhipRoi const* roi = reinterpret_cast<sNhipRoi const*>(uintptr_t(b->rois));
  uint32_t const s = b->patchSize;
  // The patches lie one below another, `s` bytes to a row, so patch i starts at byte i * s * s.
  norm.patches.assign(size_t(s) * s * b->count, 0);
  for (uint32_t i = 0; i < b->count; ++i) {
    // The distance in pixels between neighbouring samples. A scale of 24832 spans (24832 - 256) /
    // 256 = 96 pixels, so the first and last samples lie 48 pixels either side of the centre.
    double const step = (roi[i].scale - 256) / 256.0 / (s - 1);
    for (uint32_t v = 0; v < s; ++v)
      for (uint32_t u = 0; u < s; ++u) {
        long x = std::lround(roi[i].x + (u - (s - 1) / 2.0) * step);
        long y = std::lround(roi[i].y + (v - (s - 1) / 2.0) * step);
        // A region may reach past the frame. Signed coordinates let negative positions clamp to 0,
        // so outside samples repeat the edge pixel.
        x = std::clamp<long>(x, 0, long(f->width) - 1);
        y = std::clamp<long>(y, 0, long(f->height) - 1);
        norm.patches[(size_t(i) * s + v) * s + u] = frame[size_t(y) * f->stride + size_t(x)];
      }
  }
  norm.regions += b->count;
  norm.open = true;
  *request = &norm.token;
  return 0;
}

extern "C" int NhipNormGetResult(void* request, uint64_t const** maps) {
  if (request != &norm.token || maps == nullptr || !norm.open) return -2;
  // The request stays open here: failing to get a result does not release it.
  if (norm.mode == FakeNorm::kNoResult) return -1;
  for (auto& m : norm.maps) m = 0;
  // Slot 0 carries the raw patches as an address in a 64-bit integer; the other slots stay 0.
  norm.maps[0] = uint64_t(uintptr_t(norm.patches.data()));
  *maps = norm.maps;
  return 0;
}

extern "C" int NhipNormFreeRequest(void* request) {
  // A second free of the same request fails and is not counted, so `frees` cannot hide a missing
  // free by counting another twice.
  if (request != &norm.token || !norm.open) return -2;
  norm.open = false;
  ++norm.frees;
  return 0;
}

namespace {

sNhfdConfig Config() { return KitConfig(kW, kH); }

std::vector<uint8_t> Map(double x, double y, uint32_t size, uint32_t seed) { return FaceMap(kW, kH, x, y, size, seed); }

// A kit instance over its own memory, with a step's input as a detector
// lays it out.
struct Kit {
  sNhfdLibOps const* ops = NhfdLibGet()->ops;
  // The heap, state and tracker are all made in this buffer, so it must not be resized once the
  // constructor has run.
  std::vector<uint8_t> memory;
  sNhfdHeap* heap = nullptr;
  sNhfdState* state = nullptr;
  sNhfdTracker* tracker = nullptr;
  sNhfdInput input{};
  std::vector<uint8_t> map, record;

  Kit() {
    sNhfdConfig const c = Config();
    memory.resize(ops->memorySize(&c));
    // EXPECT rather than ASSERT, because ASSERT returns from the function with a value, which a
    // constructor cannot do.
    EXPECT_EQ(ops->heapCreate(memory.data(), memory.size(), &heap), 0);
    EXPECT_EQ(ops->create(heap, &c, &state, &tracker), 0);
  }
  int Step(std::vector<uint8_t> m) {
    // Map and record are kept as members because `input` holds only their addresses, which must
    // stay valid while `detect` runs.
    map = std::move(m);
    uint32_t per[M::kScales];
    std::vector<M::Candidate> const c = M::Scan(map.data(), kW, kH, kW, 64, per);
    // The candidate count takes the first 4 bytes, the next 4 stay 0, and 8-byte candidates
    // follow: two candidates make 24 bytes.
    record.assign(8 + c.size() * 8, 0);
    uint32_t const n = uint32_t(c.size());
    std::memcpy(record.data(), &n, 4);
    if (n != 0) std::memcpy(record.data() + 8, c.data(), c.size() * 8);
    input = sNhfdInput{};
    input.size = 88;
    input.maps[0] = uint64_t(uintptr_t(map.data()));
    input.tmeFaces = n;
    input.tmeResult = uint64_t(uintptr_t(record.data()));
    // The half-size map is 160 x 120 with its stride rounded up to a multiple of 64: (160 + 63) &
    // 0xFFC0 = 192.
    NhfdScanMaps const sm = {kW, kH, kW, (kW / 2 + 63) & 0xFFC0, kW / 2, kH / 2};
    std::memcpy(state->scan + kNhfdScanMaps, &sm, sizeof sm);
    state->input = &input;
    int const rc = tracker->ops->detect(tracker);
    // The input is lent for one step only; callers read the faces afterwards through `next`, with
    // no input set.
    state->input = nullptr;
    return rc;
  }
};

TEST(NhfdLib, DescriptorRecordsAndRefusals) {
  sNhfdLibOps const* ops = NhfdLibGet()->ops;
  uint8_t const* info = reinterpret_cast<uint8_t const*>(ops->info());
  uint32_t version;
  std::memcpy(&version, info + 24, 4);
  EXPECT_EQ(version, nhfd::kVersion);

  sNhfdConfig const good = Config();
  uint64_t const need = ops->memorySize(&good);
  EXPECT_GE(need, 1024u);
  struct Bad {
    char const* what;
    void (*spoil)(sNhfdConfig&);
  } const bad[] = {
      {"record size", [](sNhfdConfig& c) { c.size = 52; }},
      {"work width 0", [](sNhfdConfig& c) { c.workWidth = 0; }},
      {"work height 0", [](sNhfdConfig& c) { c.workHeight = 0; }},
      {"work width above 15 bits", [](sNhfdConfig& c) { c.workWidth = 0x8000; }},
      {"no face", [](sNhfdConfig& c) { c.maxFaceCount = 0; }},
  };
  // The 64 spare bytes leave room for the heap that starts 3 bytes in further down.
  std::vector<uint8_t> memory(need + 64);
  for (Bad const& b : bad) {
    sNhfdConfig c = good;
    b.spoil(c);
    EXPECT_EQ(ops->memorySize(&c), 0u) << b.what;
    sNhfdHeap* heap = nullptr;
    ASSERT_EQ(ops->heapCreate(memory.data(), memory.size(), &heap), 0);
    // A non-null start value shows that a refused `create` clears both outputs itself.
    sNhfdState* s = reinterpret_cast<sNhfdState*>(1);
    sNhfdTracker* t = reinterpret_cast<sNhfdTracker*>(1);
    EXPECT_EQ(ops->create(heap, &c, &s, &t), -2) << b.what;
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(t, nullptr);
  }
  EXPECT_EQ(ops->memorySize(nullptr), 0u);

  sNhfdHeap* heap = reinterpret_cast<sNhfdHeap*>(1);
  // One byte under the 1024 that `memorySize` is expected to reach at least.
  EXPECT_EQ(ops->heapCreate(memory.data(), 1023, &heap), -1);
  EXPECT_EQ(heap, nullptr);
  EXPECT_EQ(ops->heapCreate(nullptr, 4096, &heap), -1);

  // The asked-for size holds one instance, from an unaligned start too; a
  // second one finds no room.
  ASSERT_EQ(ops->heapCreate(memory.data() + 3, need, &heap), 0);
  sNhfdState* s = nullptr;
  sNhfdTracker* t = nullptr;
  ASSERT_EQ(ops->create(heap, &good, &s, &t), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->input, nullptr);
  uint64_t cascade[2];
  // Both addresses must leave 64 bytes inside the heap's own range, which begins at the shifted
  // start.
  std::memcpy(cascade, s->tmeConfig + kNhfdCascadePointers, 16);
  for (uint64_t a : cascade) {
    EXPECT_GE(a, uint64_t(uintptr_t(memory.data() + 3)));
    EXPECT_LE(a + 64, uint64_t(uintptr_t(memory.data() + 3 + need)));
  }
  sNhfdState* s2 = nullptr;
  sNhfdTracker* t2 = nullptr;
  // A full heap answers -8, unlike the -2 for a bad configuration.
  EXPECT_EQ(ops->create(heap, &good, &s2, &t2), -8);

  // With the heap gone its tracker answers nothing; a second destroy fails.
  EXPECT_EQ(t->ops->setOrientation(t, 90), 0);
  EXPECT_EQ(heap->ops->destroy(heap), 0);
  // `t` can still be read because `memory` outlives the heap made in it.
  EXPECT_EQ(t->ops->detect(t), -1);
  EXPECT_EQ(t->ops->next(t, nullptr), nullptr);
  EXPECT_EQ(t->ops->destroy(t), -1);
  EXPECT_EQ(heap->ops->destroy(heap), -1);
}

TEST(NhfdLib, MovingFaceThroughNormPatchesUnderOneIdentity) {
  // `norm` is shared by the tests, so its counts and mode are reset first.
  norm = FakeNorm{};
  Kit kit;
  EXPECT_EQ(kit.tracker->ops->detect(kit.tracker), -1) << "no input";
  uint32_t const size = 48;
  uint32_t id = 0, changes = 0, steps = 0;
  double errorSum = 0;
  for (uint32_t step = 0; step < 90; ++step) {
    // The face moves 0.2 * 320 / 30 = 2.13 pixels a step and ends near x = 230. Its right edge
    // stays below 278, which matters because `FaceMap` does not clip the face to the map.
    double const x = 40 + step * 0.2 * kW / 30, y = 90;
    ASSERT_EQ(kit.Step(Map(x, y, size, 7 + step)), 0) << "step " << step;
    auto const* f = kit.tracker->ops->next(kit.tracker, nullptr);
    if (step == 0) {
      EXPECT_EQ(f, nullptr) << "a face is reported from its second sighting";
      continue;
    }
    ASSERT_NE(f, nullptr) << "step " << step;
    EXPECT_EQ(kit.tracker->ops->next(kit.tracker, f), nullptr) << "one face, step " << step;
    // An `id` of 0 means no face seen yet, so the first reported one is not counted as a change.
    if (id != 0 && f->trackId != id) ++changes;
    id = f->trackId;
    // Work 1/256 pixel, twice the map.
    double const cx = (f->rect1.x + f->rect1.width / 2) / 512.0, cy = (f->rect1.y + f->rect1.height / 2) / 512.0;
    errorSum += std::hypot(cx - (x + size / 2.0), cy - (y + size / 2.0)) / kW;
    EXPECT_GT(f->confidence, 0u);
    ++steps;
  }
  double const mean = errorSum / steps;
  std::printf("kit through its descriptor: %u NORM requests for %u regions, identity changes %u, mean centre error "
              "%.2f %% of the width\n",
              norm.submits, norm.regions, changes, 100 * mean);
  EXPECT_EQ(changes, 0u);
  // 4% of the width is 12.8 map pixels.
  EXPECT_LT(mean, 0.04);
  EXPECT_GE(norm.submits, 90u) << "patches asked at every step";
  EXPECT_EQ(norm.badRequests, 0u);
  EXPECT_EQ(norm.frees, norm.submits) << "every request let go";
  // An entry of no tracker, or one between entries, has no successor.
  sNhfdFace other{};
  auto const* f = kit.tracker->ops->next(kit.tracker, nullptr);
  EXPECT_EQ(kit.tracker->ops->next(kit.tracker, &other), nullptr);
  EXPECT_EQ(kit.tracker->ops->next(
                kit.tracker, reinterpret_cast<sNhfdFace const*>(reinterpret_cast<uint8_t const*>(f) + 4)),
            nullptr);
}

TEST(NhfdLib, NoPatchesNoFace) {
  // NORM refusing the request, or never answering it: the step fails, no
  // face is made from the candidates alone, and no request is left open.
  for (FakeNorm::Mode mode : {FakeNorm::kRefuse, FakeNorm::kNoResult}) {
    norm = FakeNorm{};
    norm.mode = mode;
    Kit kit;
    // Five steps go well past the second sighting at which a face would be reported.
    for (uint32_t step = 0; step < 5; ++step) {
      EXPECT_EQ(kit.Step(Map(100, 90, 48, 3 + step)), -1) << "mode " << mode;
      EXPECT_EQ(kit.tracker->ops->next(kit.tracker, nullptr), nullptr) << "mode " << mode;
    }
    // Under `kRefuse` the count stays 0, so only the unanswered mode can show that requests were
    // made.
    if (mode == FakeNorm::kNoResult) {
      EXPECT_GE(norm.submits, 5u) << "candidates at every step";
    }
    EXPECT_FALSE(norm.open) << "mode " << mode;
    EXPECT_EQ(norm.frees, norm.submits) << "mode " << mode;
  }
}

}  // namespace
