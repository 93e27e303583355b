#include "common/math/blaslite.h"

#include <math.h>
#include <string.h>

void blaslite_matrix_vector_mul_add(BLASLITE_TRANSPOSE t, i32 M, i32 N, double const* A, double const* x, double* y) {
  if (M < 1 || N < 1) return;
  if (t == BlasliteNoTrans) {
    for (i32 j = 0; j < N; ++j)
      for (i32 i = 0; i < M; ++i) y[i] += A[i + j * M] * x[j];
    return;
  }
  for (i32 j = 0; j < N; ++j) {
    double s = 0.0;
    for (i32 i = 0; i < M; ++i) s += A[i + j * M] * x[i];
    y[j] += s;
  }
}

namespace {

constexpr int kMax = 9;
constexpr i32 kFirstSuperdiagonalFailure = 9;

inline double& At(double* A, int n, int i, int j) { return A[i + j * n]; }

// sqrt(a^2 + b^2) without destructive underflow or overflow.
double Hypot(double a, double b) {
  double const x = fabs(a), y = fabs(b);
  if (x > y) return x * sqrt(1.0 + (y / x) * (y / x));
  return y == 0.0 ? 0.0 : y * sqrt(1.0 + (x / y) * (x / y));
}

// Reflector of x0 and the tail sum sigma: beta and tau; the tail is scaled
// by the caller with 1 / (x0 - beta).
void Reflector(double x0, double sigma, double* beta, double* tau) {
  if (sigma == 0.0) {
    *beta = x0;
    *tau = 0.0;
    return;
  }
  double const b = sqrt(sigma + x0 * x0);
  *beta = signbit(x0) ? b : -b;
  *tau = (*beta - x0) / *beta;
}

// The implicit-shift QR iteration on the upper bidiagonal (d, e) with U and
// V (V = VT transposed, column-major) accumulated: singular values in d, made
// non-negative. False when an value does not converge in 75 sweeps.
bool Bidiagonal(int n, double* d, double* e, double* U, double* V) {
  // rv[i] couples columns i-1 and i (rv[0] = 0).
  double rv[kMax];
  rv[0] = 0.0;
  double anorm = 0.0;
  for (int i = 1; i < n; ++i) rv[i] = e[i - 1];
  for (int i = 0; i < n; ++i) {
    double const t = fabs(d[i]) + fabs(rv[i]);
    if (t > anorm) anorm = t;
  }
  for (int k = n - 1; k >= 0; --k) {
    for (int its = 0;; ++its) {
      bool flag = true;
      int l = k, nm = 0;
      for (; l >= 0; --l) {
        nm = l - 1;
        if (l == 0 || fabs(rv[l]) + anorm == anorm) {
          flag = false;
          break;
        }
        if (fabs(d[nm]) + anorm == anorm) break;
      }
      if (flag) {
        // d[nm] is zero: chase rv[l] out with rotations from the left.
        double c = 0.0, s = 1.0;
        for (int i = l; i <= k; ++i) {
          double const f = s * rv[i];
          rv[i] = c * rv[i];
          if (fabs(f) + anorm == anorm) break;
          double const g = d[i];
          double const h = Hypot(f, g);
          d[i] = h;
          c = g / h;
          s = -f / h;
          for (int j = 0; j < n; ++j) {
            double const y = At(U, n, j, nm), z = At(U, n, j, i);
            At(U, n, j, nm) = y * c + z * s;
            At(U, n, j, i) = z * c - y * s;
          }
        }
      }
      double z = d[k];
      if (l == k) {
        if (z < 0.0) {
          d[k] = -z;
          for (int j = 0; j < n; ++j) At(V, n, j, k) = -At(V, n, j, k);
        }
        break;
      }
      if (its >= 75) return false;
      // Wilkinson shift from the trailing 2 x 2 block.
      double x = d[l];
      nm = k - 1;
      double y = d[nm], g = rv[nm], h = rv[k];
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = Hypot(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + (f >= 0.0 ? fabs(g) : -fabs(g)))) - h)) / x;
      double c = 1.0, s = 1.0;
      for (int j = l; j <= nm; ++j) {
        int const i = j + 1;
        g = rv[i];
        y = d[i];
        h = s * g;
        g = c * g;
        z = Hypot(f, h);
        rv[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int jj = 0; jj < n; ++jj) {
          double const a = At(V, n, jj, j), b = At(V, n, jj, i);
          At(V, n, jj, j) = a * c + b * s;
          At(V, n, jj, i) = b * c - a * s;
        }
        z = Hypot(f, h);
        d[j] = z;
        if (z != 0.0) {
          c = f / z;
          s = h / z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int jj = 0; jj < n; ++jj) {
          double const a = At(U, n, jj, j), b = At(U, n, jj, i);
          At(U, n, jj, j) = a * c + b * s;
          At(U, n, jj, i) = b * c - a * s;
        }
      }
      rv[l] = 0.0;
      rv[k] = f;
      d[k] = x;
    }
  }
  return true;
}

}  // namespace

i32 svd_os(i64 n64, double* A, double* U, double* s, double* VT) {
  if ((u64)(n64 - 1) > 8u) return -99;
  int const n = (int)n64;
  if (n == 1) {
    U[0] = signbit(A[0]) ? -1.0 : 1.0;
    s[0] = fabs(A[0]);
    VT[0] = 1.0;
    return isfinite(s[0]) ? 0 : -1;
  }
  double e[kMax];
  double tauL[kMax], tauR[kMax];
  for (int k = 0; k < n; ++k) tauL[k] = tauR[k] = 0.0;
  for (int k = 0; k <= n - 2; ++k) {
    // Left reflector from column k.
    double x0 = At(A, n, k, k), sigma = 0.0;
    for (int i = k + 1; i < n; ++i) sigma += At(A, n, i, k) * At(A, n, i, k);
    double beta, tau;
    Reflector(x0, sigma, &beta, &tau);
    if (sigma != 0.0) {
      double const scale = 1.0 / (x0 - beta);
      for (int i = k + 1; i < n; ++i) At(A, n, i, k) *= scale;
    }
    At(A, n, k, k) = tau;
    tauL[k] = tau;
    s[k] = beta;
    if (!isfinite(s[k])) return k == 0 ? -1 : -k;
    if (tau != 0.0)
      for (int j = k + 1; j < n; ++j) {
        double w = At(A, n, k, j);
        for (int i = k + 1; i < n; ++i) w += At(A, n, i, k) * At(A, n, i, j);
        w *= tau;
        At(A, n, k, j) -= w;
        for (int i = k + 1; i < n; ++i) At(A, n, i, j) -= w * At(A, n, i, k);
      }
    if (k == n - 2) break;
    // Right reflector from row k.
    x0 = At(A, n, k, k + 1);
    sigma = 0.0;
    for (int j = k + 2; j < n; ++j) sigma += At(A, n, k, j) * At(A, n, k, j);
    Reflector(x0, sigma, &beta, &tau);
    if (sigma != 0.0) {
      double const scale = 1.0 / (x0 - beta);
      for (int j = k + 2; j < n; ++j) At(A, n, k, j) *= scale;
    }
    At(A, n, k, k + 1) = tau;
    tauR[k] = tau;
    e[k] = beta;
    if (!isfinite(e[k])) return k == 0 ? kFirstSuperdiagonalFailure : k;
    if (tau != 0.0)
      for (int i = k + 1; i < n; ++i) {
        double w = At(A, n, i, k + 1);
        for (int j = k + 2; j < n; ++j) w += At(A, n, k, j) * At(A, n, i, j);
        w *= tau;
        At(A, n, i, k + 1) -= w;
        for (int j = k + 2; j < n; ++j) At(A, n, i, j) -= w * At(A, n, k, j);
      }
  }
  e[n - 2] = At(A, n, n - 2, n - 1);
  s[n - 1] = At(A, n, n - 1, n - 1);
  if (!isfinite(s[n - 1])) return -(n - 1);
  if (!isfinite(e[n - 2])) return n - 2 == 0 ? kFirstSuperdiagonalFailure : n - 2;
  // U = H_0 ... H_(n-2), backward accumulation.
  for (int i = 0; i < n * n; ++i) U[i] = 0.0;
  for (int i = 0; i < n; ++i) At(U, n, i, i) = 1.0;
  for (int k = n - 2; k >= 0; --k) {
    double const tau = tauL[k];
    if (tau == 0.0) continue;
    for (int j = k; j < n; ++j) {
      double w = At(U, n, k, j);
      for (int i = k + 1; i < n; ++i) w += At(A, n, i, k) * At(U, n, i, j);
      w *= tau;
      At(U, n, k, j) -= w;
      for (int i = k + 1; i < n; ++i) At(U, n, i, j) -= w * At(A, n, i, k);
    }
  }
  // V = G_0 ... G_(n-3) (its first row and column those of the identity).
  double V[kMax * kMax];
  for (int i = 0; i < n * n; ++i) V[i] = 0.0;
  for (int i = 0; i < n; ++i) At(V, n, i, i) = 1.0;
  for (int k = n - 3; k >= 0; --k) {
    double const tau = tauR[k];
    if (tau == 0.0) continue;
    // Reflector vector v = (1, A(k, k+2), ..., A(k, n-1)) on indices k+1...
    for (int j = k + 1; j < n; ++j) {
      double w = At(V, n, k + 1, j);
      for (int i = k + 2; i < n; ++i) w += At(A, n, k, i) * At(V, n, i, j);
      w *= tau;
      At(V, n, k + 1, j) -= w;
      for (int i = k + 2; i < n; ++i) At(V, n, i, j) -= w * At(A, n, k, i);
    }
  }
  bool const converged = Bidiagonal(n, s, e, U, V);
  // Decreasing order, U's and V's columns with them.
  for (int i = 0; i < n - 1; ++i) {
    int m = i;
    for (int j = i + 1; j < n; ++j)
      if (s[j] > s[m]) m = j;
    if (m == i) continue;
    double const t = s[i];
    s[i] = s[m], s[m] = t;
    for (int r = 0; r < n; ++r) {
      double const u = At(U, n, r, i);
      At(U, n, r, i) = At(U, n, r, m), At(U, n, r, m) = u;
      double const v = At(V, n, r, i);
      At(V, n, r, i) = At(V, n, r, m), At(V, n, r, m) = v;
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) At(VT, n, i, j) = At(V, n, j, i);
  return converged ? 0 : 1;
}
