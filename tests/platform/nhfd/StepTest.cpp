// The kit's detection step with a patch source standing in for NORM:
// only candidates verified on their patches become faces; every candidate's
// patch is asked for; a failing source or missing patches track nothing;
// a face's entry carries its box, identity and confidence.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nhfd/step.h"

namespace {

using namespace nhfd;

std::vector<uint8_t> Record(std::vector<uint16_t> const& xysizescore) {
  uint32_t const count = uint32_t(xysizescore.size() / 4);
  std::vector<uint8_t> r(8 + count * 8);
  std::memcpy(r.data(), &count, 4);
  if (count != 0) std::memcpy(r.data() + 8, xysizescore.data(), count * 8);
  return r;
}

// A patch source whose patches are faces where the scene has one (a
// candidate whose left edge lies within `faceXs`' 8 work pixels) and flat
// skin elsewhere; `mode` 1 gives no patches, 2 fails the request. The kit
// asks each candidate's box widened to twice its side around its centre, so
// the face fills the patch's middle half.
struct Source {
  std::vector<int32_t> faceXs;  // work pixels
  int mode = 0;
  uint32_t asked = 0, released = 0, lastSide = 0;
  uint8_t face[kPatchSide * kPatchSide];
  uint8_t flat[kPatchSide * kPatchSide];
  Source() {
    std::memset(flat, 170, sizeof flat);
    std::memset(face, 170, sizeof face);
    uint32_t const side = kPatchSide / 2, at = (kPatchSide - side) / 2;
    auto fill = [&](uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint8_t v) {
      for (uint32_t y = at + side * y0 / 100; y < at + side * y1 / 100; ++y)
        for (uint32_t x = at + side * x0 / 100; x < at + side * x1 / 100; ++x) face[y * kPatchSide + x] = v;
    };
    fill(20, 35, 28, 42, 50), fill(65, 80, 28, 42, 50), fill(35, 65, 74, 84, 80);
  }
  static int Ask(void* ctx, Candidate const* c, uint32_t n, uint32_t side, uint8_t const** patches) {
    Source* s = static_cast<Source*>(ctx);
    s->asked += n, s->lastSide = side;
    if (s->mode == 2) return -1;
    for (uint32_t i = 0; i < n; ++i) {
      bool isFace = false;
      int32_t const left = (c[i].r.x + c[i].r.w / 4) / 256;
      for (int32_t x : s->faceXs) isFace = isFace || std::abs(left - x) <= 8;
      patches[i] = s->mode == 1 ? nullptr : isFace ? s->face : s->flat;
    }
    return 0;
  }
  static void Release(void* ctx) { ++static_cast<Source*>(ctx)->released; }
  PatchSource Bind() { return {this, &Source::Ask, &Source::Release}; }
};

Scale const kScale{320, 240, 640, 480};

TEST(NhfdStep, OnlyVerifiedCandidatesBecomeFaces) {
  struct Case {
    char const* what;
    int mode;
    int status;
    StepCounts counts;
    size_t faces;
  } const kCases[] = {
      {"one face among three candidates", 0, 0, {3, 3, 1}, 1},
      {"no patches came: candidates alone make no face", 1, 0, {3, 0, 0}, 0},
      {"the request failed", 2, -1, {3, 0, 0}, 0},
  };
  // Candidates at 20, 100 and 200 map pixels; the face at 100 (200 work).
  std::vector<uint8_t> const r = Record({20, 10, 48, 300, 100, 100, 48, 500, 200, 50, 24, 200});
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.what);
    Source s;
    s.faceXs = {200};
    s.mode = c.mode;
    Tracker t;
    TrackerInit(&t, 50, 8);
    StepCounts k{};
    for (int step = 0; step < 2; ++step) EXPECT_EQ(Step(&t, r.data(), uint32_t(r.size()), kScale, s.Bind(), &k), c.status);
    EXPECT_EQ(k.candidates, c.counts.candidates);
    EXPECT_EQ(k.patches, c.counts.patches);
    EXPECT_EQ(k.verified, c.counts.verified);
    EXPECT_EQ(s.asked, 6u) << "every candidate's patch asked for, each step";
    EXPECT_EQ(s.released, 2u);
    EXPECT_EQ(s.lastSide, uint32_t(kPatchSide));
    size_t faces = 0;
    while (TrackerReported(&t, uint32_t(faces)) != nullptr) ++faces;
    EXPECT_EQ(faces, c.faces);
    if (faces == 1) {
      Track const* f = TrackerReported(&t, 0);
      // The face fitted in its patch: within two patch samples (12 work
      // pixels).
      EXPECT_NEAR(f->r.x, 200 * 256, 12 * 256);
      EXPECT_NEAR(f->r.w, 96 * 256, 12 * 256);
      EXPECT_GT(f->score, 0u);
    }
  }
}

TEST(NhfdStep, AVerifiedBoxInsideALargerOneIsPartOfThatFace) {
  Source s;
  s.faceXs = {200, 220, 400};
  Tracker t;
  TrackerInit(&t, 50, 8);
  // A face at 100, a smaller verified box in its lower half and one beside
  // it overlapping it by less than half of its own area.
  std::vector<uint8_t> const r = Record({100, 100, 48, 500, 110, 120, 24, 400, 200, 100, 48, 450, 140, 140, 24, 300});
  s.faceXs = {200, 220, 400, 280};
  StepCounts k{};
  for (int step = 0; step < 2; ++step) Step(&t, r.data(), uint32_t(r.size()), kScale, s.Bind(), &k);
  EXPECT_EQ(k.patches, 4u);
  EXPECT_EQ(k.verified, 3u);
  std::vector<int32_t> xs;
  for (uint32_t i = 0; Track const* f = TrackerReported(&t, i); ++i) xs.push_back(f->r.x / 256);
  std::vector<int32_t> const want = {200, 400, 280};
  ASSERT_EQ(xs.size(), want.size());
  for (size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i], want[i], 12) << "face " << i;
}

TEST(NhfdStep, EmptyRecordAsksNothingAndAgesTheFaces) {
  Source s;
  s.faceXs = {200};
  Tracker t;
  TrackerInit(&t, 0, 8);
  std::vector<uint8_t> const face = Record({100, 100, 48, 500}), none = Record({});
  Step(&t, face.data(), uint32_t(face.size()), kScale, s.Bind(), nullptr);
  Step(&t, face.data(), uint32_t(face.size()), kScale, s.Bind(), nullptr);
  ASSERT_NE(TrackerReported(&t, 0), nullptr);
  uint32_t const id = TrackerReported(&t, 0)->id;
  for (uint32_t i = 0; i < kMaxMissed; ++i) {
    EXPECT_EQ(Step(&t, none.data(), uint32_t(none.size()), kScale, s.Bind(), nullptr), 0);
    ASSERT_NE(TrackerReported(&t, 0), nullptr) << "kept while missed " << i + 1;
  }
  EXPECT_EQ(s.asked, 2u);
  Step(&t, face.data(), uint32_t(face.size()), kScale, s.Bind(), nullptr);
  EXPECT_EQ(TrackerReported(&t, 0)->id, id) << "found again within the missed steps";
  for (uint32_t i = 0; i <= kMaxMissed; ++i) Step(&t, none.data(), uint32_t(none.size()), kScale, s.Bind(), nullptr);
  EXPECT_EQ(TrackerReported(&t, 0), nullptr);
  // A null record is a step without candidates.
  EXPECT_EQ(Step(&t, nullptr, 0, kScale, s.Bind(), nullptr), 0);
}

TEST(NhfdStep, FaceEntryLayout) {
  Track k{7, {256, 512, 25600, 25600}, 640, -15, 4, 1};
  sNhfdFace e;
  std::memset(&e, 0xAB, sizeof e);
  FaceEntryFill(k, &e);
  uint8_t const* p = reinterpret_cast<uint8_t const*>(&e);
  auto word = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
  };
  struct Field {
    size_t at;
    int32_t value;
  } const kFields[] = {{0, 0},     {4, 256},  {8, 512},  {12, 25600}, {16, 25600}, {20, -15}, {24, 0},
                       {28, 640},  {32, 7},   {36, 256}, {48, 25600}, {52, 256},   {64, 25600}, {68, 0},
                       {84, 4},    {88, 1},   {92, 0}};
  for (Field const& f : kFields) EXPECT_EQ(word(f.at), f.value) << "offset " << f.at;
}

}  // namespace
