// The primary face's distance from a depth map and the user-feedback hint:
// the median of the samples in range, the smoothing along a track, the
// hints and how long a distance and a status are held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/DCN/modules/fd/FwDetectorUxFeedbackProc.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace {

// Depth pixels hold the value shifted left by 3.
u16 Pixel(u16 value) { return static_cast<u16>(value << 3); }

// Owns the pixels of one map. Buffer() hands out only their address, so the DepthMap has to
// outlive each buffer taken from it and px must not be resized meanwhile. The buffer lists height
// before width, and its stride is in bytes: two per pixel, with no padding between rows.
struct DepthMap {
  u32 width, height;
  std::vector<u16> px;
  DepthMap(u32 w, u32 h, u16 value) : width(w), height(h), px(static_cast<size_t>(w) * h, Pixel(value)) {}
  FwDetectorBuffer Buffer() const { return {fwDetectorAddress(px.data()), height, width, 2 * width, FWDETECTOR_PIXEL_U16, 1, 0}; }
};

sCIspFwDetectorFace Face(float x, float y, float w, float h, float z = 400) {
  sCIspFwDetectorFace f{};
  f.primary = 1, f.x = x, f.y = y, f.w = w, f.h = h, f.score = 0.9f, f.orientation = 1, f.z = z;
  return f;
}

class UxFeedback : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(1 << 20);
    logger = fwtest::NewLogCapture();
  }
  void TearDown() override { delete logger; }
  bool Has(char const* text) { return fwtest::LogText().find(text) != std::string::npos; }

  CLogger* logger = nullptr;
};

TEST_F(UxFeedback, StartRefusesBadTables) {
  struct Case {
    char const* name;
    SysPlatformId platform;
    u32 width, height;
    u16 low, high;
    char const* message;
  };
  // Each row spoils one thing and keeps the rest valid, so the message tells which check refused
  // the start.
  Case const kCases[] = {
      {"platform 0", 0, 1104, 1312, 150, 800, "Unknown platform ID!"},
      {"width 0", 1, 0, 1312, 150, 800, "Invalid original image width or height!"},
      {"height 0", 1, 1104, 0, 150, 800, "Invalid original image width or height!"},
      {"reversed depth range", 1, 1104, 1312, 800, 150, "Invalid depth value range!"},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    // Width 0 and height 0 share one message: without the clearing, the second could pass on the
    // text logged for the first.
    fwtest::LogText().clear();
    // The configuration takes height before width, the reverse of the case table.
    FwDetectorUxFeedbackProcConfig const config{c.height, c.width, c.low, c.high, 0.35f};
    FwDetectorUxFeedbackProc ux;
    EXPECT_FALSE(ux.start(&config, false, c.platform));
    EXPECT_TRUE(Has(c.message)) << fwtest::LogText();
  }
  // Equal ends are a valid range of one value; only a low end above the high one is refused.
  FwDetectorUxFeedbackProcConfig const single{1312, 1104, 400, 400, 0.35f};
  FwDetectorUxFeedbackProc ux;
  EXPECT_TRUE(ux.start(&single, false, 1));
}

// A 100 x 100 frame and depth map with a box whose 28 x 28 samples fall on
// the pixels (10..37, 10..37), taken row by row.
TEST_F(UxFeedback, DistanceFromDepthSamples) {
  // Samples are taken from the middle of the box, 0.3578125 of its size in from each side. Here w
  // is about 94.95 and the inset about 33.97, so the box starts near -23.97 and its samples run
  // from 10 to 37. The box itself sticks out of the map, which does no harm as long as the samples
  // lie inside.
  float const w = 27.0f / (1.0f - 2 * 0.3578125f);
  sCIspFwDetectorFace const box = Face(10 - 0.3578125f * w, 10 - 0.3578125f * w, w, w);
  struct Group {
    unsigned count;
    u16 value;
  };
  struct Case {
    char const* name;
    std::vector<Group> samples;  // in sample order; the rest read 100 (out of range)
    float fraction;
    float distance;
  };
  // The fraction counts against all 784 samples: 0.35 * 784 = 274.4, so 274 are too few and 275
  // are enough. In the odd case 601 samples are in range and the 301st in order, the first of the
  // 400s, is the median. The last row asks for no minimum, so the empty set gets as far as the
  // median and must still give 0.
  Case const kCases[] = {
      {"274 of 784 in range (34.9 %)", {{274, 500}}, 0.35f, 0.0f},
      {"275 of 784 in range", {{275, 500}}, 0.35f, 500.0f},
      // Ignored, not clamped to 800: clamping would give a median of 800.
      {"above the range", {{500, 900}, {284, 300}}, 0.35f, 300.0f},
      {"even count: mean of the middle two", {{392, 300}, {392, 400}}, 0.35f, 350.0f},
      {"odd count", {{300, 300}, {301, 400}}, 0.35f, 400.0f},
      {"the range's ends are in it", {{392, 150}, {392, 800}}, 0.35f, 475.0f},
      {"no sample with no fraction asked", {}, 0.0f, 0.0f},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    FwDetectorUxFeedbackProcConfig const config{100, 100, 150, 800, c.fraction};
    FwDetectorUxFeedbackProc ux;
    ASSERT_TRUE(ux.start(&config, false, 1));
    DepthMap depth(100, 100, 100);
    unsigned n = 0;
    // n runs on across the groups, so each group starts where the one before ended. Sample 28 is
    // the first of the second row, at row 11, column 10.
    for (Group const& g : c.samples)
      for (unsigned k = 0; k < g.count; ++k, ++n) depth.px[(10 + n / 28) * 100 + 10 + n % 28] = Pixel(g.value);
    FwDetectorBuffer const b = depth.Buffer();
    EXPECT_FLOAT_EQ(ux.computeDepthDistance(&b, reinterpret_cast<sCIspFwDetectorBoundingBox const*>(&box)), c.distance);
  }
}

TEST_F(UxFeedback, DepthMapScaleAndShape) {
  FwDetectorUxFeedbackProc ux;
  ASSERT_TRUE(ux.start(&gFwDetectorUxFeedbackProcConfig, false, 1));
  // In map pixels the samples start at (400 + 0.3578125 * 300) / 4 = 126.8 and end at (400 +
  // 0.6421875 * 300) / 4 = 148.2, which gives columns 127 to 148; rows follow the same way from
  // 500.
  sCIspFwDetectorFace const face = Face(400, 500, 300, 300);
  auto const* box = reinterpret_cast<sCIspFwDetectorBoundingBox const*>(&face);
  // A quarter-size map: the face's samples lie in columns 127..148 and rows
  // 152..173; the rest of the map is nearer.
  DepthMap depth(276, 328, 200);
  // The surrounding 200 is a valid distance too, so samples taken at a wrong scale or place show
  // up as 200 and not as a missing measure.
  for (u32 r = 152; r <= 173; ++r)
    for (u32 c = 127; c <= 148; ++c) depth.px[r * 276 + c] = Pixel(420);
  FwDetectorBuffer b = depth.Buffer();
  EXPECT_FLOAT_EQ(ux.computeDepthDistance(&b, box), 420.0f);
  // Rows closer than their width overlap: not read.
  b.stride = 2 * 276 - 2;
  EXPECT_FLOAT_EQ(ux.computeDepthDistance(&b, box), 0.0f);
  // A box outside the map has no samples.
  sCIspFwDetectorFace const away = Face(5000, 500, 300, 300);
  // The stride is put right again so that the 0 can come only from the box, whose samples start
  // beyond column 1250 of a 276-wide map.
  b.stride = 2 * 276;
  EXPECT_FLOAT_EQ(ux.computeDepthDistance(&b, reinterpret_cast<sCIspFwDetectorBoundingBox const*>(&away)), 0.0f);
}

// One frame of a run: time stamps, the depth map's value (0: no map), the
// outside status and the face.
struct Frame {
  char const* name;
  u64 now, depthTime;
  u16 depth;
  u32 status;
  float faceX;
  float z;
  u8 primary;
  // -1 means that nothing was measured in this frame; 0 means that a map was read but gave too few
  // samples in range.
  float distance;  // reported this frame
  u32 flags;       // what this module adds
  u32 hint;
  u8 pass;
};

// Runs the rows in order through one processor, so each row's expectations rest on the state the
// earlier rows left. Inserting or reordering rows changes what later ones should report.
void RunFrames(FwDetectorUxFeedbackProc& ux, std::vector<Frame> const& frames) {
  DepthMap depth(276, 328, 0);
  for (Frame const& f : frames) {
    SCOPED_TRACE(f.name);
    std::fill(depth.px.begin(), depth.px.end(), Pixel(f.depth));
    FwDetectorBuffer const map = depth.Buffer();
    FwDetectorBuffer const none{};
    sCIspFwDetectorFace face = Face(f.faceX, 500, 300, 300, f.z);
    face.primary = f.primary;
    sCIspFwDetectorADResults results{};
    // The results are new for each frame and go in as passed, so a pass of 0 afterwards is the
    // processor's doing and carried-over values can come only from its own state.
    results.filled = 1, results.pass = 1;
    ASSERT_TRUE(ux.process(f.depth ? &map : &none, f.depthTime, f.now, f.status, 0, &face, &results));
    EXPECT_FLOAT_EQ(results.distance, f.distance);
    EXPECT_EQ(results.qualityFlags, f.flags);
    EXPECT_EQ(results.uxFeedback, f.hint);
    EXPECT_EQ(results.pass, f.pass);
    EXPECT_EQ(results.now, f.now);
    EXPECT_EQ(results.depthTimestamp, f.depthTime);
  }
}

TEST_F(UxFeedback, DistanceSmoothedAlongTheTrack) {
  FwDetectorUxFeedbackProc ux;
  ASSERT_TRUE(ux.start(&gFwDetectorUxFeedbackProcConfig, false, 1));
  // A track's second measure is averaged with its first: (400 + 500) / 2 = 450, later (600 + 700)
  // / 2 = 650. A restart reports the new value alone. The move of 500 exceeds the limit of 400, so
  // 600 comes out and not 525. In the last row only 200,000 have passed since the 300 was
  // measured, so it is the frame without a primary face that ended the track; otherwise 400 would
  // come out.
  RunFrames(ux, {
                    {"first measure", 0, 0, 400, 0, 400, 400, 1, 400, 0, 0, 1},
                    {"smoothed", 100000, 100000, 500, 0, 400, 400, 1, 450, 0, 0, 1},
                    // 500 pixels right: beyond (300 + 300) / 1.5.
                    {"moved: restarts", 200000, 200000, 600, 0, 900, 400, 1, 600, 0, 0, 1},
                    {"smoothed again", 300000, 300000, 700, 0, 900, 400, 1, 650, 0, 0, 1},
                    {"gap over 600,000: restarts", 1000000, 1000000, 300, 0, 900, 400, 1, 300, 0, 0, 1},
                    {"not primary: no measure", 1100000, 1100000, 500, 0, 900, 400, 0, -1, 0, 0, 1},
                    {"track cleared: restarts", 1200000, 1200000, 500, 0, 900, 400, 1, 500, 0, 0, 1},
                });
}

TEST_F(UxFeedback, HintsAndHolding) {
  FwDetectorUxFeedbackProc ux;
  ASSERT_TRUE(ux.start(&gFwDetectorUxFeedbackProcConfig, false, 1));
  // Both holds last 3,000,000 inclusive. The 180 from time 0 has run out at 3,000,001, and only
  // then does z decide the hint. Status 2 from 3,200,000 still counts at 6,200,000 and is gone one
  // tick later. A new nonzero status replaces the held one at once, while status 0 leaves it in
  // place. The 0 from too few samples is not averaged into the next distance, which reads 400 and
  // not 200.
  RunFrames(ux, {
                    {"180 is too near whatever z says", 0, 0, 180, 0, 400, 700, 1, 180, 0, 2, 1},
                    // The map is 700,001 old: the held 180 still gives the hint.
                    {"stale map", 700001, 0, 400, 0, 400, 700, 1, -1, 0, 2, 1},
                    {"held distance expired, z 650", 3000001, 0, 0, 0, 400, 650, 1, -1, 0, 4, 1},
                    {"too few samples", 3100000, 3100000, 100, 0, 400, 400, 1, 0, 0x100, 64, 0},
                    {"status 2", 3200000, 3200000, 400, 2, 400, 400, 1, 400, 0x200, 64, 0},
                    {"status 2 held", 6200000, 6200000, 400, 0, 400, 400, 1, 400, 0x200, 64, 0},
                    {"status 2 expired", 6200001, 6200001, 400, 0, 400, 400, 1, 400, 0, 0, 1},
                    {"status 2 again", 6300000, 6300000, 400, 2, 400, 400, 1, 400, 0x200, 64, 0},
                    {"replaced by status 1", 6400000, 6400000, 400, 1, 400, 400, 1, 400, 0, 0, 1},
                });
}

TEST_F(UxFeedback, SingleFrameModeKeepsNothing) {
  FwDetectorUxFeedbackProc ux;
  ASSERT_TRUE(ux.start(&gFwDetectorUxFeedbackProcConfig, true, 1));
  // With holding on, the second row would read 450, and the last would still carry flag 0x200 from
  // the status 100,000 earlier.
  RunFrames(ux, {
                    {"first", 0, 0, 400, 0, 400, 400, 1, 400, 0, 0, 1},
                    {"not smoothed", 100000, 100000, 500, 0, 400, 400, 1, 500, 0, 0, 1},
                    {"not held", 200000, 200000, 0, 0, 400, 400, 1, -1, 0, 0, 1},
                    {"status not held", 300000, 300000, 0, 2, 400, 400, 1, -1, 0x200, 64, 0},
                    {"next frame", 400000, 400000, 0, 0, 400, 400, 1, -1, 0, 0, 1},
                });
}

// The results carry the state as it was before the frame.
TEST_F(UxFeedback, StateBeforeTheFrame) {
  FwDetectorUxFeedbackProc ux;
  ASSERT_TRUE(ux.start(&gFwDetectorUxFeedbackProcConfig, false, 1));
  DepthMap const depth(276, 328, 400);
  FwDetectorBuffer const b = depth.Buffer();
  sCIspFwDetectorFace const face = Face(400, 500, 300, 300);
  sCIspFwDetectorADResults r{};
  r.filled = 1;
  // Depth time 10 and current time 20 differ on purpose, so that the checks below can tell which
  // of the two each stored time came from.
  ASSERT_TRUE(ux.process(&b, 10, 20, 2, 0, &face, &r));
  EXPECT_EQ(r.trackValid, 0);
  EXPECT_FLOAT_EQ(r.lastDistance, -1.0f);
  // Cleared so that the values checked next must have been written by the second call.
  r = sCIspFwDetectorADResults{};
  r.filled = 1;
  ASSERT_TRUE(ux.process(&b, 30, 40, 0, 0, &face, &r));
  EXPECT_EQ(r.trackValid, 1);
  // Only the first 28 bytes of the face are compared with the stored copy.
  EXPECT_EQ(memcmp(r.lastFace, &face, 28), 0);
  EXPECT_EQ(r.lastDepthTimestamp, 10u);
  EXPECT_EQ(r.distanceSmootherState, 1u);
  EXPECT_FLOAT_EQ(r.distanceSmootherLevel, 400.0f);
  EXPECT_FLOAT_EQ(r.lastDistance, 400.0f);
  EXPECT_EQ(r.heldStatus, 2u);
  // The distance and status holds are timed from the frame's current time, 20, whereas the track
  // keeps the depth map's own time, 10.
  EXPECT_EQ(r.lastDistanceTime, 20u);
  EXPECT_EQ(r.heldStatusTime, 20u);
  // This is the status passed with the second frame, not the held one, which is still 2.
  EXPECT_EQ(r.status, 0u);
  EXPECT_FLOAT_EQ(r.acceptedFraction, 0.35f);
  EXPECT_STREQ(fwDetectorVersion(), "0fb6bd8");
}

}  // namespace
