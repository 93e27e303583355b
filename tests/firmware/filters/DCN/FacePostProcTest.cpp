// The face post-processing over a generated weight table: a 16-bit network
// output that places faces on the grid comes out of the recurrent layer,
// the projection and the decoder as those faces; repeated frames, checkpoint
// restore, the host's distance correction and what it refuses. The
// recurrent layer alone against a direct computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FdNetTable.h"
#include "filters/DCN/modules/fd/FwDetectorFdPostProc.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace {

constexpr float kScale = 256.0f / 1312.0f;

class PostProc : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(1 << 20);
    logger = fwtest::NewLogCapture();
    table = fdnet::MakeTable();
    state.assign(FwDetectorFdPostProcState::kBytes / 8 + 1, 0);
    std::memset(&oc, 0, sizeof oc);
  }
  void TearDown() override { delete logger; }

  FwDetectorFdPostProcConfig& Table() { return *reinterpret_cast<FwDetectorFdPostProcConfig*>(table.data()); }
  FwDetectorFdPostProcState& State() { return *reinterpret_cast<FwDetectorFdPostProcState*>(state.data()); }
  bool Start(bool singleFrame = false, SysPlatformId platform = 1) {
    return post.start(Table(), oc, State(), singleFrame, {0, 0, 0}, platform);
  }
  bool Run(std::vector<uint16_t>& raw, u64 time = 0, u32 format = kFwDetectorFormatU16, u32 rows = 8) {
    std::memset(&results, 0, sizeof results);
    FwDetectorBuffer out = fwDetectorBufferOf(raw.data(), rows, 896, 1792, format);
    return post.process(out, time, kFwDetectorFdSensitivityNormal, results);
  }
  static std::vector<uint16_t> Raw(std::initializer_list<std::pair<unsigned, fdnet::CellTarget>> faces) {
    fdnet::CellTarget cells[56];
    for (auto const& f : faces) cells[f.first] = f.second, cells[f.first].face = true;
    return fdnet::EncodeOutput(cells);
  }
  static fdnet::CellTarget Face(float dx, float dy, float w, float h, float p0, float p1, float roll, float z,
                                float logit = 8) {
    fdnet::CellTarget t;
    t.dx = dx, t.dy = dy, t.w = w, t.h = h, t.pose[0] = p0, t.pose[1] = p1, t.pose[2] = roll, t.z = z;
    t.logit = logit;
    return t;
  }
  sCIspFwDetectorFace const& Primary() const {
    for (unsigned i = 0; i < results.faceCount; ++i)
      if (results.faces[i].primary) return results.faces[i];
    static sCIspFwDetectorFace none{};
    ADD_FAILURE() << "no primary face";
    return none;
  }
  bool Logged(char const* text) const { return fwtest::LogText().find(text) != std::string::npos; }

  CLogger* logger = nullptr;
  std::vector<uint8_t> table;
  std::vector<uint64_t> state;
  FwDetectorOcStorage oc;
  FwDetectorFdPostProc post;
  sCIspFwDetectorFDResults results;
};

TEST_F(PostProc, RawOutputDecodesToThePlacedFaces) {
  ASSERT_TRUE(Start());
  // Cell 17 is row 2, column 3; cell 43 row 6, column 1.
  auto raw = Raw({{17, Face(4, -3, 100, 120, 10, -15, 20, 450)}, {43, Face(-6, 5, 40, 50, -30, 5, -50, 900, 5)}});
  ASSERT_TRUE(Run(raw, 1000));
  ASSERT_EQ(results.faceCount, 2u);
  EXPECT_EQ(results.validFaceCount, 2u);
  EXPECT_STREQ(results.configVersion, "11.0");
  EXPECT_EQ(std::string(results.moduleVersion, 7), "0fb6bd8");
  EXPECT_FLOAT_EQ(results.selectionThreshold, 0.7199597f);
  EXPECT_FLOAT_EQ(results.candidateThreshold, 0.7199597f);
  EXPECT_EQ(results.checkpoint.trackValid, 0u) << "the tail holds the state before the frame";
  struct Want {
    float score, cx, cy, w, h, pose0, pose1, roll, z;
    u8 primary;
  };
  Want const kWant[] = {{1 / (1 + std::exp(-8.0f)), 3 * 32 + 16 + 4, 2 * 32 + 16 - 3, 100, 120, 10, -15, 20, 450, 1},
                        {1 / (1 + std::exp(-5.0f)), 1 * 32 + 16 - 6, 6 * 32 + 16 + 5, 40, 50, -30, 5, -50, 900, 0}};
  for (unsigned i = 0; i < 2; ++i) {
    sCIspFwDetectorFace const& f = results.faces[i];
    Want const& w = kWant[i];
    EXPECT_NEAR(f.score, w.score, 1e-4) << i;
    EXPECT_NEAR(f.x, (w.cx - w.w / 2) / kScale, 0.5) << i;
    EXPECT_NEAR(f.y, (w.cy - w.h / 2) / kScale, 0.5) << i;
    EXPECT_NEAR(f.w, w.w / kScale, 0.5) << i;
    EXPECT_NEAR(f.h, w.h / kScale, 0.5) << i;
    EXPECT_NEAR(f.pose[0], w.pose0, 0.1) << i;
    EXPECT_NEAR(f.pose[1], w.pose1, 0.1) << i;
    EXPECT_NEAR(f.pose[2], w.roll, 0.1) << i;
    EXPECT_NEAR(f.z, w.z, 1.0) << i;
    EXPECT_EQ(f.primary, w.primary) << i;
  }
  EXPECT_EQ(results.faces[1].orientation, 3u);
}

TEST_F(PostProc, SameOutputTwiceGivesTheSameFaces) {
  ASSERT_TRUE(Start());
  auto raw = Raw({{24, Face(0, 0, 90, 110, 12, -8, 30, 500)}, {3, Face(2, 2, 30, 30, 0, 0, 0, 300)}});
  ASSERT_TRUE(Run(raw, 1000));
  sCIspFwDetectorFDResults const first = results;
  ASSERT_TRUE(Run(raw, 2000));
  ASSERT_EQ(results.faceCount, first.faceCount);
  for (unsigned i = 0; i < first.faceCount; ++i) {
    sCIspFwDetectorFace a = first.faces[i], b = results.faces[i];
    EXPECT_EQ(a.trackReset, a.primary) << "the first frame starts the track";
    EXPECT_EQ(b.trackReset, 0) << i;
    a.trackReset = b.trackReset = 0;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "face " << i << " differs: the recurrent layer kept state";
  }
  EXPECT_EQ(results.checkpoint.trackValid, 1u);
}

TEST_F(PostProc, CheckpointRestoresTheFrame) {
  ASSERT_TRUE(Start());
  auto a = Raw({{24, Face(0, 0, 90, 110, 12, -8, 30, 500)}});
  auto b = Raw({{24, Face(1, -1, 92, 108, 20, -2, 40, 560)}});
  auto c = Raw({{24, Face(3, 0, 88, 112, 0, 10, 10, 400)}});
  ASSERT_TRUE(Run(a, 1000));
  ASSERT_TRUE(Run(b, 34000));
  sCIspFwDetectorFDResults const frameB = results;
  ASSERT_TRUE(Run(c, 67000));
  ASSERT_TRUE(Run(a, 100000));
  post.resumeFromCheckpoint(frameB.checkpoint);
  ASSERT_TRUE(Run(b, 34000));
  sCIspFwDetectorFace const& again = Primary();
  sCIspFwDetectorFace const& then = frameB.faces[0];
  EXPECT_EQ(std::memcmp(again.pose, then.pose, sizeof then.pose), 0);
  EXPECT_EQ(again.z, then.z);
  EXPECT_EQ(again.trackReset, 0);
  EXPECT_NE(then.pose[2], 40.0f) << "the frame was smoothed with the frame before it";
}

TEST_F(PostProc, DistanceCorrectionFromTheHost) {
  auto raw = Raw({{24, Face(0, 0, 90, 110, 0, 0, 0, 500)}});
  float const nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    char const* name;
    u32 w0, w1;
    float scale, offset;
    u32 disabled;
    float z, tailScale, tailOffset;
  };
  Case const kCases[] = {
      {"valid block", 0, 512, 1.5f, -20, 0, 730, 1.5f, -20},
      {"first word not 0", 1, 512, 1.5f, -20, 0, 500, 1, 0},
      {"second word not 512", 0, 511, 1.5f, -20, 0, 500, 1, 0},
      {"disabled by the table", 0, 512, 1.5f, -20, 1, 500, 1, 0},
      {"scale not a number", 0, 512, nan, 0, 0, 500, 1, 0},
  };
  for (Case const& c : kCases) {
    oc.words[0] = c.w0, oc.words[1] = c.w1;
    std::memcpy(&oc.words[3], &c.scale, 4);
    std::memcpy(&oc.words[4], &c.offset, 4);
    Table().distanceCorrectionDisabled = c.disabled;
    ASSERT_TRUE(Start()) << c.name;
    ASSERT_TRUE(Run(raw)) << c.name;
    ASSERT_EQ(results.faceCount, 1u) << c.name;
    EXPECT_NEAR(results.faces[0].z, c.z, 1.0) << c.name;
    EXPECT_EQ(results.distanceScale, c.tailScale) << c.name;
    EXPECT_EQ(results.distanceOffset, c.tailOffset) << c.name;
  }
  EXPECT_TRUE(Logged("Distance correction not finite")) << fwtest::LogText();
  // A new block between frames applies from the next frame.
  Table().distanceCorrectionDisabled = 0;
  ASSERT_TRUE(Start());
  oc.words[0] = 0, oc.words[1] = 512;
  float const half = 0.5f, zero = 0;
  std::memcpy(&oc.words[3], &half, 4), std::memcpy(&oc.words[4], &zero, 4);
  post.setOnlineCustomization(oc);
  ASSERT_TRUE(Run(raw));
  EXPECT_NEAR(results.faces[0].z, 250, 1.0);
}

TEST_F(PostProc, RefusesTablesAndOutputsItCannotRead) {
  auto raw = Raw({{24, Face(0, 0, 90, 110, 0, 0, 0, 500)}});
  raw.resize(9 * 896, 32768);
  struct Case {
    char const* name;
    SysPlatformId platform;
    u32 channels[6];
    u32 tableFormat, outputFormat, rows;
    bool stop;
    bool starts;
    char const* message;
  };
  Case const kCases[] = {
      {"platform 0", 0, {4, 2, 52, 52, 52, 52}, 5, 5, 8, false, false, "Unknown platform ID!\n"},
      {"215 channels", 1, {4, 2, 52, 52, 52, 53}, 5, 5, 8, false, false, "Scratch buffer overrun!\n"},
      {"more bins than the table holds", 1, {4, 2, 50, 52, 52, 53}, 5, 5, 8, false, false,
       "Bin count 53 of group 5 exceeds the table!\n"},
      {"no score channels", 1, {4, 1, 52, 52, 52, 52}, 5, 5, 8, false, false, "FD decoder start failed!\n"},
      {"8-bit output", 1, {4, 2, 52, 52, 52, 52}, 5, 1, 8, false, true, "Unexpected net output pixel format (1)!\n"},
      {"f32 output", 1, {4, 2, 52, 52, 52, 52}, 5, 6, 8, false, true, "Unexpected net output pixel format (6)!\n"},
      {"table expects 14-bit", 1, {4, 2, 52, 52, 52, 52}, 4, 5, 8, false, true,
       "Unsupported net output pixel format (4)!\n"},
      {"nine rows", 1, {4, 2, 52, 52, 52, 52}, 5, 5, 9, false, true, "Unexpected net output size (9 x 896"},
      {"after stop", 1, {4, 2, 52, 52, 52, 52}, 5, 5, 8, true, true, "Unexpected net output size (8 x 896"},
  };
  for (Case const& c : kCases) {
    table = fdnet::MakeTable();
    std::memcpy(Table().channels, c.channels, sizeof c.channels);
    Table().outputFormat = c.tableFormat;
    fwtest::LogText().clear();
    FwDetectorFdPostProc fresh;
    bool const started = fresh.start(Table(), oc, State(), false, {0, 0, 0}, c.platform);
    ASSERT_EQ(started, c.starts) << c.name;
    if (started) {
      if (c.stop) fresh.stop();
      std::memset(&results, 0, sizeof results);
      FwDetectorBuffer out = fwDetectorBufferOf(raw.data(), c.rows, 896, 1792, c.outputFormat);
      EXPECT_FALSE(fresh.process(out, 0, kFwDetectorFdSensitivityNormal, results)) << c.name;
      EXPECT_STREQ(results.configVersion, "11.0") << c.name << ": the tail comes first";
      EXPECT_FLOAT_EQ(results.candidateThreshold, 0.7199597f) << c.name;
      EXPECT_EQ(results.faceCount, 0u) << c.name;
    }
    EXPECT_TRUE(Logged(c.message)) << c.name << ": " << fwtest::LogText();
  }
}

// The recurrent layer over small shapes, every gate and the second step's
// recurrent products, against the same computation in double precision.
TEST(FaceGru, MatchesTheGatedRecurrence) {
  fwtest::HeapOnTestMemory(1 << 20);
  CLogger* logger = fwtest::NewLogCapture();
  constexpr u32 I = 5, Hd = 11, GW = 3, GH = 2, cells = GW * GH, steps = 3;
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  auto random = [&](size_t n) {
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
  };
  std::vector<std::vector<float>> W(3), U(3), b(3), Wp(3), Up(3);
  for (int g = 0; g < 3; ++g) {
    W[g] = random(I * Hd), U[g] = random(Hd * Hd), b[g] = random(Hd);
    Wp[g] = fdnet::PackColumnPanels(W[g].data(), I, Hd), Up[g] = fdnet::PackColumnPanels(U[g].data(), Hd, Hd);
  }
  auto desc = [](std::vector<float> const& v, u32 rows, u32 cols) {
    return fwDetectorBufferOf(v.data(), rows, cols, cols * 4, kFwDetectorFormatF32);
  };
  std::vector<FwDetectorBuffer> w, u, bias;
  for (int g = 0; g < 3; ++g) w.push_back(desc(Wp[g], I, Hd)), u.push_back(desc(Up[g], Hd, Hd)), bias.push_back(desc(b[g], 1, Hd));
  std::vector<uint8_t> scratch(1056);
  FwDetectorGru gru;
  auto start = [&](u32 scratchBytes, FwDetectorBuffer wz, FwDetectorBuffer uz, FwDetectorBuffer bz) {
    return gru.start({GW, GH, steps}, w[0], wz, w[2], u[0], uz, u[2], bias[0], bz, bias[2],
                     fwDetectorBufferOf(scratch.data(), 1, scratchBytes, scratchBytes, kFwDetectorFormatU8));
  };
  // What start refuses.
  std::vector<float> other(Hd * Hd + 20, 0.0f);
  struct Refusal {
    char const* name;
    u32 scratchBytes;
    FwDetectorBuffer wz, uz, bz;
    char const* message;
  };
  Refusal const kRefusals[] = {
      {"input weights of another shape", 1056, desc(other, I + 1, Hd), u[1], bias[1], "Weight sizes mismatch!\n"},
      {"recurrent weights not square", 1056, w[1], desc(other, Hd, Hd + 1), bias[1], "Weight sizes mismatch!\n"},
      {"bias of another size", 1056, w[1], u[1], desc(other, 1, Hd + 1), "Bias sizes mismatch!\n"},
      {"scratch short by a byte", 1055, w[1], u[1], bias[1], "GRU scratch buffer too small (1055 < 1056)!\n"},
  };
  for (Refusal const& r : kRefusals) {
    fwtest::LogText().clear();
    EXPECT_FALSE(start(r.scratchBytes, r.wz, r.uz, r.bz)) << r.name;
    EXPECT_NE(fwtest::LogText().find(r.message), std::string::npos) << r.name << ": " << fwtest::LogText();
  }
  ASSERT_TRUE(start(1056, w[1], u[1], bias[1]));

  auto const X = random(cells * I);
  std::vector<std::vector<float>> out(steps, std::vector<float>(cells * Hd + 4, 7.0f));
  std::vector<FwDetectorBuffer> outputs;
  for (auto& o : out) outputs.push_back(fwDetectorBufferOf(o.data(), GH, GW * Hd, GW * Hd * 4, kFwDetectorFormatF32));
  FwDetectorBuffer const input = fwDetectorBufferOf(X.data(), GH, GW * I, GW * I * 4, kFwDetectorFormatF32);
  ASSERT_TRUE(gru.process(input, outputs.data()));

  std::vector<double> H(cells * Hd, 0.0);
  auto gate = [&](int g, std::vector<double> const& h, bool recurrent) {
    std::vector<double> v(cells * Hd);
    for (u32 c = 0; c < cells; ++c)
      for (u32 j = 0; j < Hd; ++j) {
        double s = b[g][j];
        for (u32 k = 0; k < I; ++k) s += double(X[c * I + k]) * W[g][k * Hd + j];
        if (recurrent)
          for (u32 k = 0; k < Hd; ++k) s += h[c * Hd + k] * U[g][k * Hd + j];
        v[c * Hd + j] = s;
      }
    return v;
  };
  for (u32 t = 0; t < steps; ++t) {
    auto r = gate(0, H, t > 0), z = gate(1, H, t > 0);
    for (auto& v : r) v = 1 / (1 + std::exp(-v));
    for (auto& v : z) v = 1 / (1 + std::exp(-v));
    std::vector<double> rh(cells * Hd);
    for (size_t i = 0; i < rh.size(); ++i) rh[i] = r[i] * H[i];
    auto cand = gate(2, rh, t > 0);
    for (size_t i = 0; i < H.size(); ++i) H[i] = z[i] * H[i] + (1 - z[i]) * std::tanh(cand[i]);
    for (size_t i = 0; i < H.size(); ++i) ASSERT_NEAR(out[t][i], H[i], 1e-5) << "step " << t << " value " << i;
    EXPECT_EQ(out[t][cells * Hd], 7.0f) << "wrote past output " << t;
  }
  // Inputs and outputs of other sizes.
  fwtest::LogText().clear();
  FwDetectorBuffer const wrongInput = fwDetectorBufferOf(X.data(), GH, GW * I - 1, (GW * I - 1) * 4, kFwDetectorFormatF32);
  EXPECT_FALSE(gru.process(wrongInput, outputs.data()));
  EXPECT_NE(fwtest::LogText().find("Incorrect input size!\n"), std::string::npos);
  outputs[1].height = GH + 1;
  EXPECT_FALSE(gru.process(input, outputs.data()));
  EXPECT_NE(fwtest::LogText().find("Incorrect output size!\n"), std::string::npos);
  delete logger;
}

}  // namespace
