// The kit's reading of TME records: entries scaled into the work image,
// records that lie about their count, entries outside the map, bad sizes;
// and records of a moving face keeping one identity through the tracker.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nhfd/candidates.h"

namespace {

using namespace nhfd;

struct Entry {
  uint16_t x, y, size, score;
};

std::vector<uint8_t> Record(uint32_t count, std::vector<Entry> const& entries) {
  std::vector<uint8_t> r(kTmeHeaderBytes + entries.size() * kTmeEntryBytes);
  std::memcpy(r.data(), &count, 4);
  if (!entries.empty()) std::memcpy(r.data() + kTmeHeaderBytes, entries.data(), entries.size() * kTmeEntryBytes);
  return r;
}

TEST(NhfdCandidates, RecordsRead) {
  Scale const k320{320, 240, 640, 480};  // the work image twice the map
  struct Case {
    char const* what;
    uint32_t count;
    std::vector<Entry> entries;
    Scale scale;
    std::vector<Candidate> want;
  } const kCases[] = {
      {"one face, scaled", 1, {{10, 20, 48, 300}}, k320, {{{20 * 256, 40 * 256, 96 * 256, 96 * 256}, 300, 0}}},
      {"score held to 1000", 1, {{0, 0, 24, 1275}}, k320, {{{0, 0, 48 * 256, 48 * 256}, 1000, 0}}},
      {"count past the bytes: only the entries there", 50, {{0, 0, 24, 10}}, k320, {{{0, 0, 48 * 256, 48 * 256}, 10, 0}}},
      {"count below the entries", 1, {{0, 0, 24, 10}, {100, 100, 24, 20}}, k320, {{{0, 0, 48 * 256, 48 * 256}, 10, 0}}},
      {"empty and outside the map dropped",
       4,
       {{0, 0, 0, 10}, {300, 0, 24, 10}, {0, 230, 24, 10}, {296, 216, 24, 11}},
       k320,
       {{{592 * 256, 432 * 256, 48 * 256, 48 * 256}, 11, 0}}},
      {"sizes at 1/256 with rounding", 1, {{1, 1, 2, 5}}, {3, 3, 1, 1}, {{{85, 85, 171, 171}, 5, 0}}},
      {"map of width 0", 1, {{0, 0, 24, 10}}, {0, 240, 640, 480}, {}},
      {"work image of height 0", 1, {{0, 0, 24, 10}}, {320, 240, 640, 0}, {}},
      {"sizes above 16 bits", 1, {{0, 0, 24, 10}}, {320, 240, 0x10000, 480}, {}},
      {"count 0", 0, {{0, 0, 24, 10}}, k320, {}},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> const r = Record(c.count, c.entries);
    Candidate out[8] = {};
    uint32_t const n = ReadTmeCandidates(r.data(), uint32_t(r.size()), c.scale, out, 8);
    ASSERT_EQ(n, c.want.size());
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].r.x, c.want[i].r.x);
      EXPECT_EQ(out[i].r.y, c.want[i].r.y);
      EXPECT_EQ(out[i].r.w, c.want[i].r.w);
      EXPECT_EQ(out[i].r.h, c.want[i].r.h);
      EXPECT_EQ(out[i].score, c.want[i].score);
    }
  }
}

TEST(NhfdCandidates, ShortNullAndFullOutput) {
  Scale const s{320, 240, 320, 240};
  std::vector<uint8_t> const r = Record(3, {{0, 0, 24, 1}, {40, 0, 24, 2}, {80, 0, 24, 3}});
  Candidate out[3] = {};
  EXPECT_EQ(ReadTmeCandidates(nullptr, 100, s, out, 3), 0u);
  EXPECT_EQ(ReadTmeCandidates(r.data(), 7, s, out, 3), 0u);      // shorter than the header
  EXPECT_EQ(ReadTmeCandidates(r.data(), 8 + 15, s, out, 3), 1u);  // one whole entry
  EXPECT_EQ(ReadTmeCandidates(r.data(), uint32_t(r.size()), s, nullptr, 3), 0u);
  EXPECT_EQ(ReadTmeCandidates(r.data(), uint32_t(r.size()), s, out, 2), 2u);  // no write past max
  EXPECT_EQ(out[1].score, 2u);
}

TEST(NhfdCandidates, MovingFaceKeepsOneIdentityThroughTheTracker) {
  Scale const s{320, 240, 640, 480};
  Tracker t;
  TrackerInit(&t, 50, 4);
  uint32_t id = 0;
  for (uint32_t step = 0; step < 30; ++step) {
    // 0.2 map widths a second at 30 steps a second, and a weaker false
    // candidate that comes and goes.
    uint16_t const x = uint16_t(20 + step * 64 / 30);
    std::vector<Entry> e = {{x, 100, 48, 400}};
    if (step % 4 == 0) e.push_back({250, 10, 24, 40});
    std::vector<uint8_t> const r = Record(uint32_t(e.size()), e);
    Candidate c[4];
    uint32_t const n = ReadTmeCandidates(r.data(), uint32_t(r.size()), s, c, 4);
    TrackerUpdate(&t, c, n);
    Track const* face = nullptr;
    for (uint32_t i = 0; Track const* k = TrackerReported(&t, i); ++i)
      if (k->score == 400) face = k;
    if (step == 0) continue;  // confirmed on the second sighting
    ASSERT_NE(face, nullptr) << "step " << step;
    if (id == 0) id = face->id;
    EXPECT_EQ(face->id, id) << "step " << step;
    // Smoothed, the box trails the face by at most a few work pixels.
    EXPECT_NEAR(face->r.x / 256.0, x * 2.0, 6.0) << "step " << step;
  }
}

}  // namespace
