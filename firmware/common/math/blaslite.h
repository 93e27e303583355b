// Fixed-size single-precision kernels of the state-space control laws (sizes
// as template parameters, so every loop unrolls) and one double-precision
// multiply-add with run-time sizes. Matrices are column-major: element (i, j)
// of an M x N matrix at A[i + j*M].
#pragma once

#include "lumo/lumoTypes.h"

// 111: no transpose; every other code transposes (callers pass 112).
enum BLASLITE_TRANSPOSE : u32 { BlasliteNoTrans = 111, BlasliteTrans = 112 };

namespace blaslite_detail {
// Products in four lanes (product i to lane i mod 4), groups of four added
// lane by lane, reduced as (lane0 + lane2) + (lane1 + lane3).
// Sizes of remainder 2 or 3 (but 2 itself) would drop products before the
// last one, so they do not compile.
template <int N>
inline float Lanes(float const* p) {
  static_assert(N > 0 && (N == 2 || N % 4 == 0 || N % 4 == 1), "lane reduction supports sizes 2 and 4k, 4k+1");
  if constexpr (N == 2) {
    return p[0] + p[1];
  } else {
    float l[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    constexpr int groups = N / 4;
    for (int k = 0; k < 4 && groups > 0; ++k) l[k] = p[k];
    for (int g = 1; g < groups; ++g)
      for (int k = 0; k < 4; ++k) l[k] = l[k] + p[4 * g + k];
    return (l[0] + l[2]) + (l[1] + l[3]);
  }
}
}  // namespace blaslite_detail

template <int N>
inline float blaslite_dot(float const* a, float const* b) {
  float p[N];
  for (int i = 0; i < N; ++i) p[i] = a[i] * b[i];
  float s = blaslite_detail::Lanes<N>(p);
  if constexpr (N != 2 && N % 4 != 0) s = s + p[N - 1];
  return s;
}

template <int M, int N>
inline void blaslite_matrix_vector_mul_add(BLASLITE_TRANSPOSE t, float const* A, float const* x, float* y) {
  if (t == BlasliteNoTrans) {
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < M; ++i) y[i] = y[i] + A[i + j * M] * x[j];
    return;
  }
  for (int j = 0; j < N; ++j) {
    float p[M];
    for (int i = 0; i < M; ++i) p[i] = A[i + j * M] * x[i];
    float const s = blaslite_detail::Lanes<M>(p);
    if constexpr (M != 2 && M % 4 != 0)
      y[j] = (s + y[j]) + p[M - 1];
    else
      y[j] = s + y[j];
  }
}

// y += A x (t = 111) or y += A^T x, A M x N with leading dimension M.
void blaslite_matrix_vector_mul_add(BLASLITE_TRANSPOSE t, i32 M, i32 N, double const* A, double const* x, double* y);

// A = U diag(s) VT for an n x n column-major A, 1 <= n <= 9; s non-negative
// and decreasing, U and VT orthogonal. A is overwritten. 0 on success; -99
// for n outside 1..9; -k (at least -1) for a non-finite diagonal entry of
// reduction step k, +k for a non-finite superdiagonal entry of step k >= 1
// and 9 for step 0; 1 when the bidiagonal iteration does not converge.
i32 svd_os(i64 n, double* A, double* U, double* s, double* VT);
