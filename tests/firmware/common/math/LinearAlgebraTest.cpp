// The fixed-size kernels and the small singular-value decomposition: the
// kernels' sums and transposes; the decomposition's refusals and failure
// codes, its degenerate inputs, and random matrices of every size against
// the system LAPACK (singular values, orthogonality, reconstruction).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/math/blaslite.h"

// Declared by hand for the Fortran calling convention: arguments go by pointer, matrices are
// stored by columns, and the input matrix is overwritten.
extern "C" void dgesvd_(char const* jobu, char const* jobvt, int const* m, int const* n, double* a, int const* lda,
                        double* s, double* u, int const* ldu, double* vt, int const* ldvt, double* work,
                        int const* lwork, int* info);

namespace {

TEST(Blaslite, DotAndMultiplyAdd) {
  float const a[2] = {1, 2}, b[2] = {3, 4};
  EXPECT_EQ(blaslite_dot<2>(a, b), 11.0f);
  float const u[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, v[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  // Small whole numbers are exact in float, so the sums can be compared for equality.
  EXPECT_EQ(blaslite_dot<5>(u, v), 9.0f + 16 + 21 + 24 + 25);
  EXPECT_EQ(blaslite_dot<8>(u, v), 9.0f + 16 + 21 + 24 + 25 + 24 + 21 + 16);
  EXPECT_EQ(blaslite_dot<9>(u, v), 165.0f);
  float const A[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float const x2[2] = {1, 1}, x4[4] = {1, 1, 1, 1};
  float y4[4] = {0, 0, 0, 0}, y2[2] = {0, 0};
  // The matrix is stored by columns, {1 2 3 4} and {5 6 7 8}, so the first sum is 1 + 5 = 6 and
  // the last 4 + 8 = 12.
  blaslite_matrix_vector_mul_add<4, 2>(BlasliteNoTrans, A, x2, y4);
  EXPECT_EQ(y4[0], 6.0f);
  EXPECT_EQ(y4[3], 12.0f);
  blaslite_matrix_vector_mul_add<4, 2>(BlasliteNoTrans, A, x2, y4);  // adds again
  EXPECT_EQ(y4[3], 24.0f);
  // A transpose code of 113 must act as a transpose. The vector lengths swap, four in and two out:
  // 1 + 2 + 3 + 4 = 10 and 5 + 6 + 7 + 8 = 26.
  blaslite_matrix_vector_mul_add<4, 2>((BLASLITE_TRANSPOSE)113, A, x4, y2);
  EXPECT_EQ(y2[0], 10.0f);
  EXPECT_EQ(y2[1], 26.0f);
  float B[25], x5[5] = {1, -1, 2, 0.5f, 3}, y5[5] = {1, 1, 1, 1, 1};
  for (int i = 0; i < 25; ++i) B[i] = float(i % 7) - 2.0f;
  blaslite_matrix_vector_mul_add<5, 5>(BlasliteTrans, B, x5, y5);
  for (int j = 0; j < 5; ++j) {
    // Starts at 1 because y5 does; the kernel adds to its output.
    float want = 1;
    for (int i = 0; i < 5; ++i) want += B[i + 5 * j] * x5[i];
    EXPECT_FLOAT_EQ(y5[j], want);
  }
  double const D[6] = {1, 2, 3, 4, 5, 6}, dx[3] = {1, 0, -1}, dx2[2] = {1, 1};
  double dy2[2] = {0, 0}, dy3[3] = {0, 0, 0};
  blaslite_matrix_vector_mul_add(BlasliteNoTrans, 2, 3, D, dx, dy2);  // [[1 3 5][2 4 6]] (1 0 -1)
  EXPECT_EQ(dy2[0], -4.0);
  EXPECT_EQ(dy2[1], -4.0);
  blaslite_matrix_vector_mul_add(BlasliteTrans, 2, 3, D, dx2, dy3);
  EXPECT_EQ(dy3[2], 11.0);
  // With zero rows there is nothing to add, so the 11 from the call before stays.
  blaslite_matrix_vector_mul_add(BlasliteTrans, 0, 3, D, dx2, dy3);
  EXPECT_EQ(dy3[2], 11.0);
}

// Matrices are held by columns; A keeps the input as given, for the reconstruction in Check.
struct Svd {
  int n;
  std::vector<double> A, U, s, VT;
  int rc;
};

Svd Decompose(int n, std::vector<double> const& rowMajor) {
  // Outputs are prefilled with 7, so an element the routine leaves unwritten would spoil the
  // checks.
  Svd r{n, std::vector<double>(n * n), std::vector<double>(n * n, 7), std::vector<double>(n, 7),
        std::vector<double>(n * n, 7), 0};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) r.A[i + j * n] = rowMajor[i * n + j];
  // svd_os takes a writable matrix, so it works on a copy and r.A stays intact.
  std::vector<double> a = r.A;
  r.rc = svd_os(n, a.data(), r.U.data(), r.s.data(), r.VT.data());
  return r;
}

// |U diag(s) VT - A|, |U^T U - I|, |VT VT^T - I| (largest element).
void Check(Svd const& r, double tol) {
  int const n = r.n;
  for (int i = 0; i + 1 < n; ++i) EXPECT_GE(r.s[i], r.s[i + 1]);
  for (int i = 0; i < n; ++i) EXPECT_GE(r.s[i], 0.0);
  double rec = 0, ou = 0, ov = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double a = 0, u = 0, v = 0;
      for (int k = 0; k < n; ++k) {
        // U is used by columns and VT by rows, which is why the index order differs between the
        // two orthogonality sums below.
        a += r.U[i + k * n] * r.s[k] * r.VT[k + j * n];
        u += r.U[k + i * n] * r.U[k + j * n];
        v += r.VT[i + k * n] * r.VT[j + k * n];
      }
      rec = std::max(rec, std::fabs(a - r.A[i + j * n]));
      ou = std::max(ou, std::fabs(u - (i == j)));
      ov = std::max(ov, std::fabs(v - (i == j)));
    }
  EXPECT_LT(rec, tol);
  EXPECT_LT(ou, tol);
  EXPECT_LT(ov, tol);
}

TEST(SvdOs, SizesOneByOneAndFailureCodes) {
  double A[100], U[100] = {5}, s[10] = {5}, VT[100] = {5};
  // Accepted sizes end at 9 and start at 1; outside them the call returns -99 before touching the
  // outputs.
  for (long n : {0L, 10L, -3L}) {
    EXPECT_EQ(svd_os(n, A, U, s, VT), -99);
    EXPECT_EQ(U[0], 5.0);
    EXPECT_EQ(s[0], 5.0);
  }
  A[0] = -2.5;
  EXPECT_EQ(svd_os(1, A, U, s, VT), 0);
  // The sign of a 1x1 matrix goes to U, so the singular value stays non-negative and VT is 1.
  EXPECT_EQ(U[0], -1.0);
  EXPECT_EQ(s[0], 2.5);
  EXPECT_EQ(VT[0], 1.0);
  // Negative zero still gives -1, so the sign is taken from the sign bit and not from a comparison
  // with 0.
  A[0] = -0.0;
  svd_os(1, A, U, s, VT);
  EXPECT_EQ(U[0], -1.0);
  double const inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  A[0] = inf;
  EXPECT_EQ(svd_os(1, A, U, s, VT), -1);
  A[0] = nan;
  EXPECT_EQ(svd_os(1, A, U, s, VT), -1);
  struct {
    int n;
    std::vector<double> rows;
    int rc;
  } const cases[] = {
      {3, {1, 2, 3, 0, nan, 1, 0, 1, 1}, -1},           // diagonal entry of step 1
      {3, {1, 2, 3, nan, 1, 1, 0, 1, 1}, -1},           // NaN in the first column
      {4, {1, 5, 0, 0, 0, 1, 2, nan, 0, 1, 1, 1, 0, 2, 1, 3}, 1},  // superdiagonal of step 1
  };
  for (auto const& c : cases) EXPECT_EQ(Decompose(c.n, c.rows).rc, c.rc) << c.n;
}

TEST(SvdOs, DegenerateMatrices) {
  // The values come out sorted and non-negative, 5 then 3, so the minus sign has to move into U or
  // VT.
  Svd d = Decompose(2, {3, 0, 0, -5});
  ASSERT_EQ(d.rc, 0);
  EXPECT_NEAR(d.s[0], 5, 1e-14);
  EXPECT_NEAR(d.s[1], 3, 1e-14);
  Check(d, 1e-13);
  // Even with all singular values zero, U and VT must be full orthogonal matrices, which Check
  // verifies.
  Svd z = Decompose(3, {0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(z.rc, 0);
  for (double v : z.s) EXPECT_EQ(v, 0.0);
  Check(z, 1e-13);
  // The second row is twice the first, so the rank is 2 and the third value must vanish up to
  // rounding.
  Svd r2 = Decompose(3, {1, 2, 3, 2, 4, 6, 1, 1, 1});
  ASSERT_EQ(r2.rc, 0);
  EXPECT_GT(r2.s[1], 1e-3);
  EXPECT_LT(r2.s[2], 1e-12);
  Check(r2, 1e-12);
}

// Every size 2..9: random and badly scaled matrices against LAPACK's dgesvd.
TEST(SvdOs, AgreesWithLapackOnRandomMatrices) {
  std::mt19937 rng(1234);
  std::normal_distribution<double> g(0, 1);
  for (int n = 2; n <= 9; ++n)
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<double> rows(n * n);
      double const scale = trial % 4 == 3 ? 1e6 : 1.0;
      // Index i is on the diagonal when it is a multiple of n + 1: 0, 4 and 8 for n = 3. One trial
      // in four enlarges those elements a million times.
      for (int i = 0; i < n * n; ++i) rows[i] = g(rng) * (i % (n + 1) == 0 ? scale : 1.0);
      Svd r = Decompose(n, rows);
      ASSERT_EQ(r.rc, 0) << n;
      Check(r, 1e-9 * scale);
      std::vector<double> a = r.A, s(n), u(n * n), vt(n * n), work(10 * n * n + 50);
      int const lwork = int(work.size());
      int info = 0;
      char const all = 'A';
      dgesvd_(&all, &all, &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, work.data(), &lwork, &info);
      ASSERT_EQ(info, 0);
      // Singular values alone are compared, since singular vectors are not unique in sign. The
      // tolerance is relative to the largest value, the scale on which rounding errors arise.
      for (int i = 0; i < n; ++i) EXPECT_NEAR(r.s[i], s[i], 1e-11 * s[0]) << n << " " << i;
    }
}

}  // namespace
