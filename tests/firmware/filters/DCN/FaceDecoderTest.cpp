// The face network's output decoder on grids set cell by cell: scores,
// boxes and binned regressions, suppression, the primary face, tracking
// with its smoothing and checkpoints, and what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "filters/DCN/modules/fd/FwDetectorFdDecoder.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace {

// Tests write raw network output into a grid of 7 by 8 cells, decode it and compare faces,
// threshold and track state with values worked out beforehand. Start() hands the decoder its bins
// and scratch memory, Set() encodes one face as the logits that decode to it, and Run() fills
// results and threshold. The grid keeps its cells between runs, so a face stays until Set()
// replaces it or Clear() lowers its score. The decoder also carries its track from one Run() to
// the next, so the order and times of the frames matter. Two tests call free functions instead,
// for the area of a rectangle inside a disc and for the fake box.
constexpr unsigned kCells = 214, kCols = 7, kRows = 8;
// The vertical ratio serves both axes. Its inverse is exactly 5.125, so 48 network pixels are 246
// source pixels.
constexpr float kScale = 256.0f / 1312.0f;  // network pixels per source pixel

// Offsets from the cell's centre and sizes are in network pixels, angles and distance in the unit
// of their bins. Tests initialise by position and leave out trailing fields, so {0.9f, 0, 0, 8, 8}
// still has z = 400; reordering the fields would silently change the cases.
struct Cell {
  float score = 0.95f;
  float dx = 0, dy = 0, w = 40, h = 48;
  float pose0 = 0, pose1 = 0, roll = 0, z = 400;
};

// 52 bins run symmetrically from -127.5 to 127.5.
float PoseBin(unsigned k) { return -127.5f + 5.0f * k; }
// The bins reach from -442.5 to 1342.5, so the distances used here, 250 to 820, lie well away from
// both ends and their weights are not cut off.
float DistanceBin(unsigned k) { return -442.5f + 35.0f * k; }

// Each test gets a new fixture, hence a decoder without a track; Start() must succeed before Run()
// can decode.
class Decoder : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(1 << 20);
    logger = fwtest::NewLogCapture();
    for (unsigned k = 0; k < 52; ++k) pose[k] = PoseBin(k), distance[k] = DistanceBin(k);
    grid.assign(kRows * kCols * kCells, 0.0f);
    Clear();
  }
  void TearDown() override { delete logger; }

  FwDetectorFdDecoderConfig Config() const {
    // The channel groups add up to the cell size: 4 box values, 2 score logits and four groups of
    // 52 bins make 214. Set() writes them in this order.
    return FwDetectorFdDecoderConfig{1104, 1312, 216, 256, 0.7199597f, 0.35f, 0.7199597f, {4, 2, 52, 52, 52, 52}};
  }
  FwDetectorBuffer Bins(float const* v, unsigned n = 52) const {
    return fwDetectorBufferOf(v, 1, n, n * 4, kFwDetectorFormatF32);
  }
  // The default of 4768 scratch bytes is the smallest size accepted for this configuration; a
  // larger argument must stay within the 8192 bytes of the array.
  bool Start(bool singleFrame = false, sCIspFwDetectorFdFov fov = {0, 0, 0}, unsigned scratchBytes = 4768) {
    return decoder.start(Config(), Bins(pose), Bins(pose), Bins(pose), Bins(distance),
                         fwDetectorBufferOf(scratch, 1, scratchBytes, scratchBytes, kFwDetectorFormatU8),
                         singleFrame, fov);
  }
  void Clear() {
    // Only the two score logits are reset, which is enough: a difference of -20 gives a score of
    // about 2e-9, below both thresholds. Old box and bin values stay in the cell.
    for (unsigned i = 0; i < kRows * kCols; ++i) {
      grid[i * kCells + 4] = 0.0f;
      grid[i * kCells + 5] = -20.0f;
    }
  }
  // A softmax over these logits gives normal weights around v, and their weighted mean of the bins
  // comes back as v. Sigma equals the bin spacing in the calls below, so several bins share the
  // weight and values between two bins are recovered too.
  static void Gaussian(float* logits, float const* bins, float v, float sigma) {
    for (unsigned k = 0; k < 52; ++k) logits[k] = -(bins[k] - v) * (bins[k] - v) / (2 * sigma * sigma);
  }
  void Set(unsigned r, unsigned c, Cell const& cell) {
    float* p = &grid[(r * kCols + c) * kCells];
    p[0] = cell.dx, p[1] = cell.dy, p[2] = cell.w, p[3] = cell.h;
    // With the first logit at 0, a softmax of the pair returns the score: 0.9 gives log(9), and 9
    // / (1 + 9) = 0.9. The score must lie strictly between 0 and 1, or the logit is infinite.
    p[4] = 0.0f, p[5] = std::log(cell.score / (1 - cell.score));
    Gaussian(p + 6, pose, cell.pose0, 5);
    Gaussian(p + 58, pose, cell.pose1, 5);
    Gaussian(p + 110, pose, cell.roll, 5);
    Gaussian(p + 162, distance, cell.z, 35);
  }
  bool Run(u64 time = 0, eCIspFwDetectorFdSensitivity s = kFwDetectorFdSensitivityNormal, unsigned rows = kRows) {
    // Clearing results and setting the threshold to -1 makes whatever the call leaves unwritten
    // recognisable, and keeps one frame's faces out of the next frame's checks.
    std::memset(&results, 0, sizeof results);
    threshold = -1.0f;
    return decoder.process(fwDetectorBufferOf(grid.data(), rows, kCols * kCells, kCols * kCells * 4,
                                              kFwDetectorFormatF32),
                           time, s, results, threshold);
  }
  sCIspFwDetectorFdPostProcCheckpoint Checkpoint() const {
    sCIspFwDetectorFdPostProcCheckpoint c;
    // Checkpoints are compared with memcmp, so bytes that the decoder does not write need a fixed
    // value.
    std::memset(&c, 0, sizeof c);
    decoder.checkpoint(c);
    return c;
  }
  // The reference points into results and the next Run() overwrites it; copy the face to keep it.
  // Without a primary face the test is marked as failed but goes on with an empty one.
  sCIspFwDetectorFace const& Primary() const {
    for (unsigned i = 0; i < results.faceCount; ++i)
      if (results.faces[i].primary) return results.faces[i];
    static sCIspFwDetectorFace none{};
    ADD_FAILURE() << "no primary face";
    return none;
  }

  CLogger* logger = nullptr;
  // The two pose angles and the roll share one set of bins.
  float pose[52], distance[52];
  std::vector<float> grid;
  alignas(8) unsigned char scratch[8192] = {};
  FwDetectorFdDecoder decoder;
  sCIspFwDetectorFDResults results;
  float threshold = -1.0f;
};

TEST_F(Decoder, SetGridDecodesToExpectedFaces) {
  ASSERT_TRUE(Start());
  // The centre is column * 32 + 16 + dx = 51 by row * 32 + 16 + dy = 75. Half the size off gives
  // the corner (31, 51), in source pixels 158.875 by 261.375.
  Set(2, 1, {0.90f, 3, -5, 40, 48, 10, -20, 30, 400});
  Set(5, 5, {0.99f, -8, 6, 30, 36, -35, 12.5f, -60, 820});
  Set(6, 2, {0.80f, 0, 0, 50, 60, 5, 5, 70, 250});
  ASSERT_TRUE(Run(1000));
  // Reading at most 8 bytes bounds the string even without a terminator.
  EXPECT_STREQ(std::string(results.moduleVersion, 8).c_str(), "0fb6bd8");
  ASSERT_EQ(results.faceCount, 3u);
  EXPECT_EQ(results.validFaceCount, 3u);
  EXPECT_FLOAT_EQ(threshold, 0.7199597f);
  struct Want {
    float score, cx, cy, w, h, pose0, pose1, roll, z;
    u32 orientation;
  };
  // The order is by falling score, not by the order of the Set() calls. The last face is primary
  // because its 50 by 60 beats 40 by 48 and 30 by 36.
  Want const kWant[] = {{0.99f, 5 * 32 + 16 - 8, 5 * 32 + 16 + 6, 30, 36, -35, 12.5f, -60, 820, 3},
                        {0.90f, 1 * 32 + 16 + 3, 2 * 32 + 16 - 5, 40, 48, 10, -20, 30, 400, 1},
                        {0.80f, 2 * 32 + 16, 6 * 32 + 16, 50, 60, 5, 5, 70, 250, 2}};
  for (unsigned i = 0; i < 3; ++i) {
    sCIspFwDetectorFace const& f = results.faces[i];
    Want const& w = kWant[i];
    EXPECT_NEAR(f.score, w.score, 1e-5) << i;
    EXPECT_NEAR(f.x, (w.cx - w.w / 2) / kScale, 1e-3) << i;
    EXPECT_NEAR(f.y, (w.cy - w.h / 2) / kScale, 1e-3) << i;
    EXPECT_NEAR(f.w, w.w / kScale, 1e-3) << i;
    EXPECT_NEAR(f.h, w.h / kScale, 1e-3) << i;
    // The largest face (the last) is primary; it is the only one smoothed,
    // and its first sample is its raw value.
    EXPECT_NEAR(f.pose[0], w.pose0, 0.05) << i;
    EXPECT_NEAR(f.pose[1], w.pose1, 0.05) << i;
    EXPECT_NEAR(f.pose[2], w.roll, 0.05) << i;
    EXPECT_NEAR(f.z, w.z, 0.5) << i;
    EXPECT_EQ(f.orientation, w.orientation) << i;
    EXPECT_EQ(f.primary, i == 2 ? 1 : 0) << i;
    EXPECT_EQ(f.trackReset, i == 2 ? 1 : 0) << i;
  }
}

TEST_F(Decoder, EmptyGridKeepsTrackAndThreshold) {
  ASSERT_TRUE(Start());
  Set(3, 3, {});
  ASSERT_TRUE(Run(1000));
  auto const before = Checkpoint();
  ASSERT_EQ(before.trackValid, 1u);
  Clear();
  ASSERT_TRUE(Run(2000));
  EXPECT_EQ(results.faceCount, 0u);
  EXPECT_EQ(threshold, -1.0f) << "the used threshold is written only when there were candidates";
  auto const after = Checkpoint();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  // A frame of faces that are all invalid ends the track.
  Set(0, 0, {0.9f, 0, 0, -10, 40});
  ASSERT_TRUE(Run(3000));
  EXPECT_EQ(results.faceCount, 1u);
  EXPECT_EQ(results.validFaceCount, 0u);
  EXPECT_EQ(Checkpoint().trackValid, 0u);
}

TEST_F(Decoder, SuppressesCentresWithinTheSameFaceAllowance) {
  // Two faces of width 40 in neighbouring cells (32 apart), moved apart by
  // 2 * d: the horizontal allowance is 80 / 1.5 = 53.3, the vertical one
  // half the summed heights.
  struct Case {
    char const* name;
    float dx, dy;
    unsigned faces;
  };
  // The centres are 32 + 2 * dx apart: 48 and 52 are within 53.3, 56 is not. Vertically 2 * dy =
  // 40 is within the allowance of 48 and 50 is beyond it. Both directions must be within their
  // allowance for a face to be dropped.
  Case const kCases[] = {{"1.2 w apart", 8, 0, 1},         {"1.3 w apart", 10, 0, 1},
                         {"1.4 w apart", 12, 0, 2},        {"vertically 40 of 48 apart", 8, 20, 1},
                         {"vertically 50 of 48 apart", 8, 25, 2}};
  for (Case const& c : kCases) {
    ASSERT_TRUE(Start());
    Clear();
    Set(4, 2, {0.95f, -c.dx, -c.dy, 40, 48});
    Set(4, 3, {0.90f, c.dx, c.dy, 40, 48});
    ASSERT_TRUE(Run());
    ASSERT_EQ(results.faceCount, c.faces) << c.name;
    EXPECT_NEAR(results.faces[0].score, 0.95f, 1e-5) << c.name << ": the better one stays";
  }
}

TEST_F(Decoder, KeepsSixteenBestOfSeventeen) {
  ASSERT_TRUE(Start());
  // Taking every third cell keeps these 8 by 8 faces too far apart to suppress one another, so
  // only the limit of 16 can remove one. That is the first, with 0.80; the rest run from 0.96 down
  // to 0.81.
  for (unsigned i = 0; i < 17; ++i) Set((i * 3) / kCols, (i * 3) % kCols, {0.80f + 0.01f * i, 0, 0, 8, 8});
  ASSERT_TRUE(Run());
  ASSERT_EQ(results.faceCount, 16u);
  for (unsigned i = 0; i < 16; ++i) EXPECT_NEAR(results.faces[i].score, 0.96f - 0.01f * i, 1e-5) << i;
}

TEST_F(Decoder, RefusesMoreCandidatesThanItHasRoomFor) {
  ASSERT_TRUE(Start());
  // The ninth row has to exist before Run() is told to read it. It raises the candidates to 63,
  // against 56 cells in the usual grid.
  grid.resize(9 * kCols * kCells, 0.0f);
  for (unsigned i = 0; i < 9 * kCols; ++i) Set(i / kCols, i % kCols, {0.9f, 0, 0, 8, 8});
  EXPECT_FALSE(Run(0, kFwDetectorFdSensitivityNormal, 9));
  EXPECT_EQ(results.faceCount, 0u);
  EXPECT_NE(fwtest::LogText().find("ERR: filters/DCN/modules/fd/fwdetectorsourcecpp"), std::string::npos);
  EXPECT_NE(fwtest::LogText().find("FD decoder: too many candidates!"), std::string::npos);
}

TEST_F(Decoder, HighSensitivityFallsBackToItsThreshold) {
  ASSERT_TRUE(Start());
  // A score of 0.5 lies between the two configured thresholds, 0.35 and 0.7199597, so the
  // sensitivity alone decides whether the face is found.
  Set(3, 3, {0.5f});
  ASSERT_TRUE(Run(0, kFwDetectorFdSensitivityNormal));
  EXPECT_EQ(results.faceCount, 0u) << "under the candidate threshold";
  ASSERT_TRUE(Run(0, kFwDetectorFdSensitivityHigh));
  ASSERT_EQ(results.faceCount, 1u);
  EXPECT_EQ(results.faces[0].primary, 1);
  EXPECT_FLOAT_EQ(threshold, 0.35f);
}

TEST_F(Decoder, SelectsTheLargestValidFace) {
  ASSERT_TRUE(Start());
  auto face = [](float score, float x, float y, float w, float h) {
    sCIspFwDetectorFace f{};
    f.score = score, f.x = x, f.y = y, f.w = w, f.h = h;
    return f;
  };
  sCIspFwDetectorFdFov const none{0, 0, 0}, disc{552, 656, 300};
  struct Case {
    char const* name;
    sCIspFwDetectorFdFov fov;
    std::vector<sCIspFwDetectorFace> faces;
    unsigned chosen, valid;
  };
  // A chosen index equal to the number of faces means none. The image cases pin the borders: a
  // right edge at -9 + 10 = 1 is in, a bottom edge at -10 + 10 = 0 is out, and a left edge at 1103
  // of 1104 is out. The disc ends at x = 852, so a face from 820 to 920 lies mostly outside and
  // one from 780 to 880 mostly inside.
  Case const kCases[] = {
      {"larger wins over better", none, {face(0.9f, 500, 600, 50, 50), face(0.8f, 480, 600, 100, 100)}, 1, 2},
      {"equal areas: the better", none, {face(0.9f, 500, 600, 50, 80), face(0.8f, 400, 600, 80, 50)}, 0, 2},
      {"under the threshold", none, {face(0.6f, 500, 600, 100, 100), face(0.8f, 500, 600, 10, 10)}, 1, 1},
      {"no width", none, {face(0.9f, 500, 600, 0, 100)}, 1, 0},
      {"right of the image", none, {face(0.9f, 1103, 600, 10, 10)}, 1, 0},
      {"above the image", none, {face(0.9f, 500, -10, 10, 10)}, 1, 0},
      {"just in the image", none, {face(0.9f, -9, 1310, 10, 10)}, 0, 1},
      {"mostly outside the field of view", disc, {face(0.9f, 820, 600, 100, 100), face(0.8f, 500, 600, 20, 20)}, 1,
       1},
      {"mostly inside the field of view", disc, {face(0.9f, 780, 606, 100, 100)}, 0, 1},
      {"outside the field of view", disc, {face(0.9f, -9, 1310, 10, 10)}, 1, 0},
  };
  for (Case const& c : kCases) {
    // A new field of view takes effect without another start; a zero one switches the test off.
    decoder.setFov(c.fov);
    // 99 shows up if the count is not written, even where the expected count is 0.
    unsigned valid = 99;
    EXPECT_EQ(decoder.selectFace(c.faces.data(), unsigned(c.faces.size()), 0.7f, valid), c.chosen) << c.name;
    EXPECT_EQ(valid, c.valid) << c.name;
  }
}

TEST_F(Decoder, FieldOfViewFaceStaysListedButNeverPrimary) {
  // The disc has its centre at (200, 200) and radius 150, in source pixels. The small face spans
  // 194.75 to 297.25 both ways, and its farthest corner is about 138 from the centre, so it lies
  // wholly inside.
  ASSERT_TRUE(Start(false, {200, 200, 150}));
  Set(1, 1, {0.99f, 0, 0, 20, 20});    // centred at (246, 246) source pixels: inside
  Set(6, 5, {0.80f, 0, 0, 100, 100}); // far outside, larger
  ASSERT_TRUE(Run());
  ASSERT_EQ(results.faceCount, 2u);
  EXPECT_EQ(results.validFaceCount, 1u);
  EXPECT_EQ(results.faces[0].primary, 1);
  EXPECT_EQ(results.faces[1].primary, 0);
  decoder.setFov({0, 0, 0});
  ASSERT_TRUE(Run());
  EXPECT_EQ(results.faces[1].primary, 1) << "without a field of view the larger face wins";
}

TEST_F(Decoder, RectangleInsideDiscAreas) {
  // Sums the midpoints of a fine raster over the disc's bounding square. With radius 40 the step
  // is 0.04 and a sample stands for 0.0016 of area; the tolerance of 5 is about a thousandth of
  // the disc's 5027.
  auto numeric = [](float x, float y, float w, float h, float cx, float cy, float r) {
    double area = 0;
    double const step = r / 1000.0;
    for (double py = cy - r + step / 2; py < cy + r; py += step)
      for (double px = cx - r + step / 2; px < cx + r; px += step)
        if ((px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r && px >= x && px <= x + w && py >= y &&
            py <= y + h)
          area += step * step;
    return area;
  };
  struct Case {
    float x, y, w, h;
  };
  // Around a disc at (100, 50) of radius 40: inside, covering, halves,
  // corners in every quadrant, the centre inside one span only, disjoint.
  Case const kCases[] = {{90, 40, 10, 10},  {0, 0, 300, 300}, {100, 0, 100, 100}, {100, 50, 100, 100},
                         {20, -10, 60, 50}, {70, 60, 60, 30}, {120, 20, 10, 100}, {60, 20, 60, 10},
                         {150, 0, 10, 10},  {75, 25, 50, 50}};
  for (Case const& c : kCases) {
    float const got = fwDetectorRectCircleIntersectArea(c.x, c.y, c.w, c.h, 100, 50, 40);
    EXPECT_NEAR(got, numeric(c.x, c.y, c.w, c.h, 100, 50, 40), 5.0)
        << c.x << ", " << c.y << " " << c.w << " x " << c.h;
  }
}

TEST_F(Decoder, TracksAndSmoothsThePrimaryFace) {
  ASSERT_TRUE(Start());
  // Roll from 44 to 46: the orientation flips only once the smoothed roll
  // passes 45 (level 45, then 46 with its trend of 1).
  Set(3, 3, {0.95f, 0, 0, 40, 48, 0, 0, 44, 400});
  ASSERT_TRUE(Run(0));
  EXPECT_EQ(Primary().trackReset, 1);
  Set(3, 3, {0.95f, 0, 0, 40, 48, 0, 0, 46, 400});
  ASSERT_TRUE(Run(100000));
  // The numbers agree with an even blend of the sample and the level plus trend: (46 + 44) / 2 =
  // 45, then (46 + 45 + 1) / 2 = 46.
  EXPECT_NEAR(Primary().pose[2], 45.0f, 0.05);
  EXPECT_EQ(Primary().orientation, 1u);
  EXPECT_EQ(Primary().trackReset, 0);
  ASSERT_TRUE(Run(200000));
  EXPECT_NEAR(Primary().pose[2], 46.0f, 0.05);
  EXPECT_EQ(Primary().orientation, 2u);

  // A checkpoint taken before a frame, restored, gives that frame again.
  auto const saved = Checkpoint();
  Set(3, 3, {0.95f, 2, 1, 40, 48, 10, -10, 50, 300});
  ASSERT_TRUE(Run(300000));
  // This must be a copy, since the following runs overwrite results.
  sCIspFwDetectorFace const first = Primary();
  ASSERT_TRUE(Run(400000));
  // The run at 400000 has moved the track on; restoring also brings back its time, so the frame at
  // 300000 is again 100000 after the last one.
  decoder.resumeFromCheckpoint(saved);
  ASSERT_TRUE(Run(300000));
  EXPECT_EQ(std::memcmp(&Primary(), &first, sizeof first), 0);

  // Back after more than 600,000 units: smoothing restarts from the raw pose.
  ASSERT_TRUE(Run(300000 + 600001));
  EXPECT_EQ(Primary().trackReset, 1);
  EXPECT_NEAR(Primary().pose[2], 50.0f, 0.05);
  // A face that moved too far restarts it too.
  Clear();
  Set(0, 0, {0.95f, 0, 0, 40, 48, 0, 0, -10, 400});
  // Only 99999 units have passed, so time cannot cause this restart. The centre went from (114,
  // 113) to (16, 16) in network pixels.
  ASSERT_TRUE(Run(1000000));
  EXPECT_EQ(Primary().trackReset, 1);
  EXPECT_NEAR(Primary().pose[2], -10.0f, 0.05);
}

TEST_F(Decoder, SingleFrameModeNeverSmooths) {
  ASSERT_TRUE(Start(true));
  // Any smoothing would pull the second roll, 30, towards the first, 10.
  for (float roll : {10.0f, 30.0f}) {
    Set(3, 3, {0.95f, 0, 0, 40, 48, 0, 0, roll, 400});
    ASSERT_TRUE(Run(1000));
    EXPECT_EQ(Primary().trackReset, 1);
    EXPECT_NEAR(Primary().pose[2], roll, 0.05);
    EXPECT_EQ(Checkpoint().trackValid, 0u);
  }
  decoder.setSingleFrameMode(false);
  // The first frame after the change starts a track, which the next one continues.
  ASSERT_TRUE(Run(2000));
  ASSERT_TRUE(Run(3000));
  EXPECT_EQ(Checkpoint().trackValid, 1u);
  decoder.setSingleFrameMode(true);
  EXPECT_EQ(Checkpoint().trackValid, 0u) << "changing the mode ends the track";
}

TEST_F(Decoder, RefusesScratchAndBinsThatDoNotFit) {
  // One byte less than needed, to pin the limit exactly.
  EXPECT_FALSE(Start(false, {0, 0, 0}, 4767));
  EXPECT_NE(fwtest::LogText().find("scratchBuffer too small (4767 < 4768)!"), std::string::npos);
  // The grid is empty, which a started decoder accepts with true, so the refusal comes from the
  // failed start.
  EXPECT_FALSE(Run()) << "a decoder whose start failed decodes nothing";
  // A bin vector shorter than its group's channels.
  EXPECT_FALSE(decoder.start(Config(), Bins(pose, 51), Bins(pose), Bins(pose), Bins(distance),
                             fwDetectorBufferOf(scratch, 1, 4768, 4768, kFwDetectorFormatU8), false, {0, 0, 0}));
  FwDetectorFdDecoderConfig noBox = Config();
  // A box takes four values, so a group of three must be refused even though bins and scratch fit.
  noBox.channels[0] = 3;
  EXPECT_FALSE(decoder.start(noBox, Bins(pose), Bins(pose), Bins(pose), Bins(distance),
                             fwDetectorBufferOf(scratch, 1, 4768, 4768, kFwDetectorFormatU8), false, {0, 0, 0}));
}

TEST_F(Decoder, FakeBoxIsOnePrimaryFace) {
  std::memset(&results, 0, sizeof results);
  // A stale count shows that the call replaces the detected faces rather than adding one.
  results.faceCount = 5;
  fwDetectorFdApplyFakeBox(0x80808080, 1104, 1312, results);
  EXPECT_EQ(results.faceCount, 1u);
  EXPECT_EQ(results.validFaceCount, 1u);
  sCIspFwDetectorFace const& f = results.faces[0];
  EXPECT_EQ(f.primary, 1);
  // Position and size are both half the image: 552 of 1104 across and 656 of 1312 down.
  EXPECT_FLOAT_EQ(f.x, 552);
  EXPECT_FLOAT_EQ(f.y, 656);
  EXPECT_FLOAT_EQ(f.w, 552);
  EXPECT_FLOAT_EQ(f.h, 656);
  EXPECT_FLOAT_EQ(f.score, 0.999f);
  EXPECT_FLOAT_EQ(f.z, 600.0f);
}

}  // namespace
