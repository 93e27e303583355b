// The kernels against direct products, with weights packed in the panel
// orders the stored tables use; single weights placed at computed packed
// positions pin those orders independently of the table generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "FdNetTable.h"
#include "filters/DCN/modules/fd/FwDetectorKernels.h"

namespace {

std::vector<float> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

TEST(FaceKernels, MatrixVectorMatchesDirectProduct) {
  struct Case {
    uint64_t K, N, groups;
  };
  // 13 panels of 16 + one of 4 + a tail of 2; every tail width; 16 + 8 + 4
  // + 3; odd input counts for the tail's 2- and 1-wide blocks; groups.
  Case const kCases[] = {{250, 214, 1}, {250, 1, 1}, {7, 2, 1}, {5, 3, 1}, {6, 3, 1}, {9, 31, 1},
                         {3, 28, 1},    {12, 44, 2}, {4, 30, 3}, {1, 17, 1}};
  for (Case const& c : kCases) {
    auto const W = Random(c.N * c.K, 1), x = Random(c.K * c.groups, 2);
    auto const packed = fdnet::PackOutputPanels(W.data(), c.N, c.K, c.groups);
    ASSERT_EQ(packed.size(), c.N * c.K);
    std::vector<float> y(c.N + 1, 99.0f);
    blaslite_lstm_sdot_arm64(c.K, c.N, c.groups, packed.data(), x.data(), y.data());
    uint64_t const per = c.N / c.groups;
    for (uint64_t j = 0; j < c.N; ++j) {
      double want = 0;
      for (uint64_t k = 0; k < c.K; ++k) want += double(W[j * c.K + k]) * x[(j / per) * c.K + k];
      EXPECT_NEAR(y[j], want, 1e-4) << "K " << c.K << " N " << c.N << " groups " << c.groups << " output " << j;
    }
    EXPECT_EQ(y[c.N], 99.0f) << "wrote past the outputs";
  }
  // Nothing is written unless the groups divide the outputs.
  std::vector<float> W(70, 1.0f), x(20, 1.0f), y(7, 5.0f);
  for (uint64_t groups : {0u, 2u}) {
    blaslite_lstm_sdot_arm64(10, 7, groups, W.data(), x.data(), y.data());
    EXPECT_EQ(y, std::vector<float>(7, 5.0f)) << groups << " groups";
  }
}

TEST(FaceKernels, MatrixVectorPanelOrderOfTheProjection) {
  // 214 outputs by 250 inputs: panels of 16 up to output 207, a panel of 4
  // (208-211), then outputs 212-213 in [output][k] blocks of four inputs
  // and a last 2 by 2 block.
  constexpr uint64_t K = 250, N = 214, tail = 13 * 16 * K + 4 * K;
  struct Case {
    uint64_t index, output, input;
  };
  Case const kCases[] = {{1 * 16 + 15, 15, 1},         {13 * 16 * K + 5 * 4 + 1, 209, 5}, {tail + 3, 212, 3},
                         {tail + 4, 213, 0},           {tail + 61 * 8 + 7, 213, 247},     {tail + 496, 212, 248},
                         {tail + 496 + 3, 213, 249},   {tail + 496 + 1, 212, 249}};
  for (Case const& c : kCases) {
    std::vector<float> W(N * K, 0.0f), x(K, 0.0f), y(N, -1.0f);
    W[c.index] = 3.0f;
    x[c.input] = 2.0f;
    blaslite_lstm_sdot_arm64(K, N, 1, W.data(), x.data(), y.data());
    for (uint64_t j = 0; j < N; ++j)
      ASSERT_EQ(y[j], j == c.output ? 6.0f : 0.0f) << "packed weight " << c.index << ", output " << j;
  }
}

TEST(FaceKernels, MatrixProductAccumulatesOntoC) {
  struct Case {
    uint32_t M, N, K;
  };
  // The gates' products; rows not a multiple of four (2 and 1 left over);
  // column tails of 4, 2 and 1; a depth whose column block would round to
  // no columns.
  Case const kCases[] = {{56, 250, 128}, {56, 250, 250}, {7, 13, 5}, {6, 7, 9},  {1, 15, 2},
                         {5, 8, 3},      {3, 1, 4},      {9, 255, 1}, {5, 17, 13000}};
  for (Case const& c : kCases) {
    auto const A = Random(size_t(c.M) * c.K, 3), B = Random(size_t(c.K) * c.N, 4), C0 = Random(size_t(c.M) * c.N, 5);
    auto const packed = fdnet::PackColumnPanels(B.data(), c.K, c.N);
    std::vector<float> C = C0;
    blaslite_lstm_sgemm_arm64(c.M, c.N, c.K, packed.data(), A.data(), C.data());
    double worst = 0;
    for (uint32_t r = 0; r < c.M; ++r)
      for (uint32_t j = 0; j < c.N; ++j) {
        double want = C0[size_t(r) * c.N + j];
        for (uint32_t k = 0; k < c.K; ++k) want += double(A[size_t(r) * c.K + k]) * B[size_t(k) * c.N + j];
        worst = std::fmax(worst, std::fabs(C[size_t(r) * c.N + j] - want) / (1 + std::sqrt(double(c.K))));
      }
    EXPECT_LT(worst, 1e-5) << "M " << c.M << " N " << c.N << " K " << c.K;
  }
}

TEST(FaceKernels, MatrixProductPanelOrderOfTheGates) {
  // 250 columns by 128 rows: 31 panels of 8 columns, then one of 2.
  constexpr uint32_t M = 56, N = 250, K = 128;
  struct Case {
    size_t index;
    uint32_t row, column;
  };
  Case const kCases[] = {{2 * 8 * K + 3 * 8 + 1, 3, 17}, {31 * 8 * K + 5 * 2 + 1, 5, 249}, {31 * 8 * K, 0, 248},
                         {30 * 8 * K + 127 * 8 + 7, 127, 247}};
  for (Case const& c : kCases) {
    std::vector<float> B(size_t(K) * N, 0.0f), A(size_t(M) * K, 0.0f), C(size_t(M) * N, 1.0f);
    B[c.index] = 3.0f;
    A[size_t(M - 1) * K + c.row] = 2.0f;  // and the last row
    A[c.row] = 1.0f;
    blaslite_lstm_sgemm_arm64(M, N, K, B.data(), A.data(), C.data());
    for (uint32_t r = 0; r < M; ++r)
      for (uint32_t j = 0; j < N; ++j) {
        float const want = 1.0f + (j == c.column ? (r == 0 ? 3.0f : r == M - 1 ? 6.0f : 0.0f) : 0.0f);
        ASSERT_EQ(C[size_t(r) * N + j], want) << "packed value " << c.index << " row " << r << " column " << j;
      }
  }
}

TEST(FaceKernels, BlockKernelsRefuseShapesTheyDoNotCover) {
  std::vector<float> A(64, 1.0f), B(64, 1.0f), C(64, 0.0f);
  struct Case {
    uint64_t M, N;
  };
  for (Case c : {Case{3, 8}, Case{4, 12}, Case{0, 8}, Case{4, 0}}) {
    lite_sgemm_compute_block_4x8x2_arm64(c.M, c.N, 2, B.data(), A.data(), C.data(), 8);
    EXPECT_EQ(C, std::vector<float>(64, 0.0f)) << c.M << " by " << c.N;
  }
}

TEST(FaceKernels, VectorDot) {
  auto const a = Random(41, 6), b = Random(41, 7);
  for (unsigned n : {0u, 1u, 3u, 4u, 7u, 16u, 41u}) {
    double want = 0;
    for (unsigned i = 0; i < n; ++i) want += double(a[i]) * b[i];
    EXPECT_NEAR(bmVectorDotCore(a.data(), b.data(), n), want, 1e-5) << n;
  }
  // Under four elements only the scalar sum runs, in order.
  float const x[3] = {1e8f, 1.0f, -1e8f}, y[3] = {1.0f, 1.0f, 1.0f};
  EXPECT_EQ(bmVectorDotCore(x, y, 3), (1e8f + 1.0f) - 1e8f);
}

struct Rec {
  float score;
  uint32_t id;
};
int ScoreBelow(void const* a, void const* b) {
  return static_cast<Rec const*>(a)->score < static_cast<Rec const*>(b)->score ? 1 : 0;
}

TEST(FaceKernels, HeapsortOrdersByDescendingScore) {
  std::mt19937 rng(8);
  for (unsigned count = 0; count <= 40; ++count) {
    std::vector<Rec> v(count);
    for (unsigned i = 0; i < count; ++i) v[i] = {float(rng() % 5), i};  // many equal keys
    std::vector<Rec> sorted = v;
    ASSERT_EQ(bmHeapsort(sorted.data(), count, sizeof(Rec), ScoreBelow), 0);
    for (unsigned i = 1; i < count; ++i) ASSERT_GE(sorted[i - 1].score, sorted[i].score) << count << " elements";
    std::vector<unsigned> seen(count, 0);
    for (Rec const& r : sorted) ++seen[r.id];
    EXPECT_EQ(seen, std::vector<unsigned>(count, 1)) << "an element was lost or doubled";
    if (count < 7)  // insertion sort keeps equal keys in order
      for (unsigned i = 1; i < count; ++i)
        if (sorted[i - 1].score == sorted[i].score) {
          EXPECT_LT(sorted[i - 1].id, sorted[i].id);
        }
  }
}

TEST(FaceKernels, HeapsortOfOddSizesAndOfNoSize) {
  // Seven-byte records swap byte by byte.
  struct Odd {
    unsigned char key, payload[6];
  };
  std::vector<Odd> v(23);
  for (unsigned i = 0; i < v.size(); ++i) v[i] = {static_cast<unsigned char>((i * 7) % 23), {}}, v[i].payload[5] = v[i].key;
  auto keyAfter = [](void const* a, void const* b) {
    return static_cast<Odd const*>(a)->key > static_cast<Odd const*>(b)->key ? 1 : 0;
  };
  ASSERT_EQ(bmHeapsort(v.data(), unsigned(v.size()), 7, keyAfter), 0);
  for (unsigned i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].key, i);
    EXPECT_EQ(v[i].payload[5], i);
  }
  Rec r[3] = {{1, 0}, {3, 1}, {2, 2}};
  EXPECT_EQ(bmHeapsort(r, 3, 0, ScoreBelow), -1);
  EXPECT_EQ(r[0].id, 0u);
  EXPECT_EQ(r[1].id, 1u);
}

}  // namespace
