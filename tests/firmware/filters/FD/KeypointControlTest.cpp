// The keypoint control loop as a pure function of output records: the
// response shift and thresholds of the next configuration (adaptive, fixed,
// manual, reset, overrides), the key-out shift, and the keypoint section,
// with counts and offsets kept to the record's limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/FD/KeypointControl.h"

namespace {

using namespace keypoint;

// An output record: counts, thresholds, shifts and a key list.
struct Record {
  std::vector<u8> b = std::vector<u8>(kKeyListAt + 4 * 64);
  void U32(u32 at, u32 v) { std::memcpy(&b[at], &v, 4); }
  void U16(u32 at, u16 v) { std::memcpy(&b[at], &v, 2); }
  Record(u32 clip, u8 S, u8 K, std::vector<u32> const& keys) {
    U32(4, clip), U32(8, u32(keys.size())), U32(128, 0);
    b[120] = S, b[121] = K;
    for (u32 i = 0; i < keys.size(); ++i) U32(kKeyListAt + 4 * i, keys[i]);
  }
  sOutput Out() const {
    sOutput o;
    EXPECT_TRUE(ReadOutput(b.data(), u32(b.size()), &o));
    return o;
  }
};
u32 Key(u32 x, u32 y, u32 mag, bool negative = false) { return x | y << 11 | (negative ? 1u : 0u) << 22 | mag << 23; }

TEST(KeypointControl, AdaptiveResponseShiftAndThresholds) {
  sControl c;
  ControlDefaults(&c);
  c.adaptiveOn = 1;
  // Clipped at the top shift: no increase.
  Record top(3, 15, 2, {Key(1, 1, 300)});
  sConfig cfg{};
  NextConfig(&c, top.Out(), &cfg);
  EXPECT_EQ(cfg.responseShift, 15);
  // No clip, weak keys: the shift drops and every threshold is halved
  // before the +-100 step (region counts 0: below 200).
  Record weak(0, 4, 2, {Key(1, 1, 99)});
  for (u32 i = 0; i < kRegions; ++i) weak.U16(62 + 2 * i, u16(1000 + i * 2));
  weak.U16(12 + 2 * 7, 300);  // region 7 in band: halved only
  NextConfig(&c, weak.Out(), &cfg);
  EXPECT_EQ(cfg.responseShift, 3);
  EXPECT_EQ(cfg.next[0], 500 - 100);
  EXPECT_EQ(cfg.next[7], (1000 + 14) / 2);
  EXPECT_EQ(cfg.reported[3], 1006);
  EXPECT_EQ(cfg.previousResponseShift, 4);
  // Sparse regions go down to 0, crowded ones up to 65535.
  Record bands(0, 4, 0, {Key(1, 1, 300)});
  bands.U16(12, 150), bands.U16(62, 80);
  bands.U16(14, 600), bands.U16(64, 65500);
  NextConfig(&c, bands.Out(), &cfg);
  EXPECT_EQ(cfg.responseShift, 4);
  EXPECT_EQ(cfg.next[0], 0);
  EXPECT_EQ(cfg.next[1], 65535);
}

TEST(KeypointControl, FixedManualResetAndKeyOutShift) {
  sControl c;
  ControlDefaults(&c);
  sConfig cfg{};
  Record r(5, 6, 7, {Key(1, 1, 460)});
  NextConfig(&c, r.Out(), &cfg);
  EXPECT_EQ(cfg.next[12], 400);  // adaptive off: fixed
  EXPECT_EQ(cfg.responseShift, 6);
  c.adaptiveKeyOutShiftOn = 1;
  NextConfig(&c, r.Out(), &cfg);
  EXPECT_EQ(cfg.keyOutShift, 7);  // at the top, stays
  Record low(0, 6, 3, {Key(1, 1, 150)});
  NextConfig(&c, low.Out(), &cfg);
  EXPECT_EQ(cfg.keyOutShift, 2);
  c.manualOn = 1, c.manualThreshold = 0;
  c.resetRequest = 1;
  NextConfig(&c, low.Out(), &cfg);
  EXPECT_EQ(cfg.next[0], 0);
  EXPECT_EQ(cfg.responseShift, 9);
  EXPECT_EQ(cfg.keyOutShift, 5);
  EXPECT_EQ(c.resetRequest, 0);
  c.keyOutShiftOverride = 1;
  NextConfig(&c, low.Out(), &cfg);
  EXPECT_EQ(cfg.keyOutShift, 1);
  u8 payload[kConfigBytes];
  cfg.configurationId = 42;
  PackConfig(cfg, payload);
  u32 id;
  std::memcpy(&id, payload, 4);
  EXPECT_EQ(id, 42u);
  EXPECT_EQ(payload[105], 1);
  EXPECT_EQ(payload[107], 3);
}

TEST(KeypointControl, TheSectionCarriesTheListAndCountsStayInTheRecord) {
  Record r(2, 5, 5, {Key(10, 20, 7), Key(2047, 2047, 511, true)});
  r.U16(12 + 2 * 24, 77);
  std::vector<u8> s(kSectionBytes, 0xEE);
  WriteSection(r.Out(), s.data());
  auto u16at = [&](u32 at) {
    u16 v;
    std::memcpy(&v, &s[at], 2);
    return v;
  };
  auto i32at = [&](u32 at) {
    i32 v;
    std::memcpy(&v, &s[at], 4);
    return v;
  };
  EXPECT_EQ(u16at(182 + 48), 77);
  EXPECT_EQ(i32at(236), 2);
  EXPECT_EQ(i32at(240), 2);
  EXPECT_EQ(u16at(244), 10);
  EXPECT_EQ(u16at(246), 20);
  EXPECT_EQ(i32at(248), 7);
  EXPECT_EQ(u16at(252), 2047);
  EXPECT_EQ(i32at(256), -511);
  EXPECT_EQ(i32at(260), 0);  // entries beyond the count are zero
  EXPECT_EQ(s[kSectionBytes - 1], 0);
  // Counts and offsets beyond the record: a key count above what the
  // record holds, above 4096, or an offset above 16,448 read no more than
  // is there.
  struct {
    u32 count, offset, want;
  } const cases[] = {{1000000, 0, 64}, {5000, 0, 64}, {3, 16452, 0}, {3, 4 * 62, 2}, {3, 1 << 30, 0}};
  for (auto const& c : cases) {
    r.U32(8, c.count), r.U32(128, c.offset);
    EXPECT_EQ(r.Out().keyCount, c.want) << c.count << " " << c.offset;
  }
  sOutput o;
  EXPECT_FALSE(ReadOutput(r.b.data(), 100, &o));
}

}  // namespace
