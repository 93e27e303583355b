/*
 * Fits a quadratic surface to nine points and carries two sets of its coefficients linearly to two
 * end positions. The functions do not call each other; the caller passes the coefficients on. Both
 * zero their outputs first and fill them only once every result is finite, so outputs must not
 * overlap inputs.
 */
#include "drivers/LensCtrlDrv/ApsSphIntrFit.h"

#include <string.h>

#include "common/math/blaslite.h"

namespace {

constexpr int N = kSphIntrPoints;

bool Finite(double v) { return v == v && v - v == 0.0; }

// Exchanges element [i][j] with [j][i] of a 9x9 matrix: row-major to the
// decomposition's column order and back.
void Transpose9(double* a) {
  // Starting j at i + 1 swaps each pair once; a full loop would swap it back.
  for (int i = 0; i < N; ++i)
    for (int j = i + 1; j < N; ++j) {
      double const t = a[i * N + j];
      a[i * N + j] = a[j * N + i];
      a[j * N + i] = t;
    }
}

// The smallest used singular value against the largest below which the
// six columns are taken as dependent.
constexpr double kRankTolerance = 1e-12;

}  // namespace

int SphIntrSurfaceFit(double const* x, double const* y, double const* z, double* c) {
  double A[N * N], U[N * N], S[N], VT[N * N], w[N], v[N];
  memset(c, 0, kSphIntrTerms * sizeof *c);
  memset(A, 0, sizeof A);
  for (int i = 0; i < N; ++i) {
    double* row = &A[i * N];
    row[0] = 1.0, row[1] = x[i], row[2] = x[i] * x[i];
    row[3] = y[i], row[4] = x[i] * y[i], row[5] = y[i] * y[i];
  }
  Transpose9(A);
  if (svd_os(N, A, U, S, VT) != 0) return 1;
  // U now lies row by row, which a product reading by columns takes as U^T; VT keeps its column
  // order and so needs the transposed product.
  Transpose9(U);
  // The negated comparison also rejects NaN and an all-zero S.
  if (!(S[kSphIntrTerms - 1] > S[0] * kRankTolerance)) return 1;
  memset(w, 0, sizeof w);
  blaslite_matrix_vector_mul_add(BlasliteNoTrans, N, N, U, z, w);  // w = U^T z
  // The three zero columns of A leave singular values of about 0, so their terms are dropped
  // instead of divided.
  for (int k = 0; k < N; ++k) w[k] = k < kSphIntrTerms ? w[k] / S[k] : 0.0;
  memset(v, 0, sizeof v);
  blaslite_matrix_vector_mul_add(BlasliteTrans, N, N, VT, w, v);  // v = V w
  for (int k = 0; k < kSphIntrTerms; ++k)
    if (!Finite(v[k])) return 1;
  memcpy(c, v, kSphIntrTerms * sizeof *c);
  return 0;
}

int SphIntrExtrapolate(double const* cA, double const* cB, double posA, double posB, double p1, double p2,
                       double* first, double* second) {
  memset(first, 0, kSphIntrTerms * sizeof *first);
  memset(second, 0, kSphIntrTerms * sizeof *second);
  double const span = p2 - p1;
  if (span == 0.0) return 1;
  double const tA = (posA - p1) / span, tB = (posB - p1) / span, d = tA - tB;
  if (!Finite(tA) || !Finite(tB) || d == 0.0) return 1;
  double f[kSphIntrTerms], s[kSphIntrTerms];
  for (int k = 0; k < kSphIntrTerms; ++k) {
    // With tA = 0.25, tB = 0.75, cA = 1 and cB = 3, d is -0.5, the first stop gets 0 and the
    // second 4.
    f[k] = (tA * cB[k] - tB * cA[k]) / d;
    s[k] = ((1.0 - tB) * cA[k] - (1.0 - tA) * cB[k]) / d;
    if (!Finite(f[k]) || !Finite(s[k])) return 1;
  }
  memcpy(first, f, sizeof f);
  memcpy(second, s, sizeof s);
  return 0;
}
