// Coefficient calculations of the ISP blocks: tuning data turned into the
// formats the blocks take (the HPP slope grid, the SBM mixing curve and
// colour conversions, the MBNR conversions, kernels and inverse-noise table,
// the back-end and raw-domain scaler coefficient sets, the GDC line budget).
// Stateless; one instance, created at bring-up.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

struct sCalcHPPGridLutConfig {
  u32 cols;
  u32 rows;
  u16 const* curves;  // 33-node curves per cell
  i32 inStride;       // bytes between two grid rows of curves
  u32 mapIn[257];     // sampled at 0, 256, ..., 65536
  u32 mapOut[257];
  u16 gain;  // 4.12
  u8 outPadded;
  u8 inPadded;
  u8 unityGain;
  u8 inBorder;  // the input grid has a border row and column
};

struct sGdcCfg {
  float centerX, centerY;  // optical centre offset, normalised units
  double radialA[8];
  double radialB[8];
  float pixelScale;  // pixels per normalised unit x 1000
  float radialBWeight;
};

class AlgoMisc {
 public:
  enum : u32 { kBESSets = 14, kBESSetSize = 72, kFSCLSets = 15, kFSCLSetSize = 144 };

  AlgoMisc();
  virtual void CalcHPPGridLut(sCalcHPPGridLutConfig const* config, u32 outStride, u16* out, void* unused = nullptr,
                              float unusedF = 0.0f, bool unusedA = false, bool unusedB = false);
  virtual void CalcSBMwMixLut(u32 const* mapA, u32 const* mapB, u32 const* curve33, u32 const* curve257, u16* out);
  virtual void CalcSBMwMixCSCOffset(i32 const* first, i32 const* second, i32* negated1, i32* negated2);
  virtual void CalcSBMwMixCSCCoeffs(i16 const* in, i16* out);
  virtual void CalcMBNRCSC1Coeffs(i16 const* in, i16* out);
  virtual void CalcMBNRCSC2Coeffs(i16 const* in, u16 const* gains, i16* out);
  virtual void Reserved6() {}
  virtual void CalcMBNRNFCoeff(u32 gain, u8 luma, u8 chroma, float unused, i32 mode, bool unusedFlag, i8* lumaKernel,
                               i8* chromaKernel);
  virtual void Reserved8() {}
  virtual void CalcMBNRinvStdMemValue(u16 unused, u32 const* positions, u32 const* values, u32 count, u32* out,
                                      u8 strength);
  virtual i16 const* GetBESCoeffs(u32 ratio, i8* index);
  virtual i16 const* GetBESCoeffs4Taps(u32 ratio, i8* index);
  virtual i16 const* GetFSCLCoeffs(u32 ratio, i8* index);
  virtual u32 CalcMaxInputTileLines(u32 width, u32 height, sGdcCfg const* config);
  virtual void Reserved14() {}
  virtual void Reserved15() {}
  virtual void Reserved16() {}
  virtual void Reserved17() {}
  virtual void Reserved18() {}
  virtual void Reserved19() {}
  virtual void Reserved20() {}
  virtual void Reserved21() {}
  virtual void Reserved22() {}
  virtual void Reserved23() {}
  virtual ~AlgoMisc();

  static void CreateInstance();
  static AlgoMisc* mpInstance;
  // On the framework heap.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // Coefficients in 1/8192, grouped by tap: nine taps of eight (BES) or
  // sixteen (FSCL) phases.
  static i16 mBESCoeffTable[kBESSets][kBESSetSize];
  static i16 mBESCoeffTable4Taps[kBESSets][kBESSetSize];
  static i16 mGentleFlatCoeffTable[kFSCLSets][kFSCLSetSize];
  static u8 BESIndex(u32 ratio);
  static u8 FSCLIndex(u32 ratio);
};

class AlgoMiscVuno : public AlgoMisc {
 public:
  AlgoMiscVuno() = default;
  ~AlgoMiscVuno() override;
};

AlgoMisc* CreateAlgoMisc();

// The small matrix and interpolation helpers of the calculations.
// Inverse by cofactors; false (out untouched) for a singular or non-finite
// matrix.
template <typename T>
bool Get3x3MatrixInverse(T const* m, T* out) {
  T const c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8], c02 = m[3] * m[7] - m[4] * m[6];
  T const det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (!(det == det) || det == T(0) || !(det - det == T(0))) return false;
  T const r = T(1) / det;
  out[0] = c00 * r, out[1] = (m[2] * m[7] - m[1] * m[8]) * r, out[2] = (m[1] * m[5] - m[2] * m[4]) * r;
  out[3] = c01 * r, out[4] = (m[0] * m[8] - m[2] * m[6]) * r, out[5] = (m[2] * m[3] - m[0] * m[5]) * r;
  out[6] = c02 * r, out[7] = (m[1] * m[6] - m[0] * m[7]) * r, out[8] = (m[0] * m[4] - m[1] * m[3]) * r;
  return true;
}
template <typename T>
void MatrixDiag(T const* v, int n, T* out) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out[i * n + j] = i == j ? v[i] : T(0);
}
// C (r x c) = A (r x k) x B (k x c), row-major; zeros for k <= 0.
template <typename T>
void MatrixMultiply(T const* A, int r, int k, T const* B, int, int c, T* C) {
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) {
      T s = T(0);
      for (int t = 0; t < k; ++t) s += A[i * k + t] * B[t * c + j];
      C[i * c + j] = s;
    }
}
// Integer interpolation over ascending breakpoints (xs, ys), extrapolating
// along the end segments.
i64 LinearInterpolate(i64 const* xs, i64 const* ys, u32 n, i64 q);
// Queries qs[m] over breakpoints; values out[m].
void LinearInterpolate(u32 const* xs, u32 const* ys, u32 n, u32 const* qs, u32 m, i32* out);
void LinearInterpolate(i32 const* xs, i32 const* ys, u32 n, i32 const* qs, u32 m, i32* out);
// Breakpoints ys on the regular grid start, step, ... end; queries on
// another regular grid (none when its end is below its start).
void LinearInterpolate(i32 xStart, i32 xStep, i32 xEnd, i32 const* ys, i32 qStart, i32 qStep, i32 qEnd, i32* out);
