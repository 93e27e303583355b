// Single-precision kernels of the face post-processing: products over
// weights stored in packed panel order, a dot product and an in-place sort.
#pragma once

#include "filters/DCN/modules/fd/FwDetectorCommon.h"

// y[j] = sum_k W[j][k] * x[k] for the N outputs; with several groups each
// group of N / groups outputs reads its own input vector x + g * K. W is in
// output-panel order (16, 8, 4, then a tail of up to 3 outputs).
void blaslite_lstm_sdot_arm64(u64 K, u64 N, u64 groups, f32 const* W, f32 const* x, f32* y);
// C (M by N) += A (M by K) * B (K by N, in column-panel order of 8, 4, 2, 1).
void blaslite_lstm_sgemm_arm64(u32 M, u32 N, u32 K, f32 const* B, f32 const* A, f32* C);
// C += A * B for M a multiple of 4 and N a multiple of 8 (B in 8-column
// panels, C rows ldc floats apart).
void lite_sgemm_compute_block_4x8x2_arm64(u64 M, u64 N, u64 K, f32 const* B, f32 const* A, f32* C, u64 ldc);
// The same product for two rows of A.
void lite_sgemm_compute_rows2(u32 N, u32 K, f32 const* B, f32 const* A, f32* C, u64 ldc);
// Dot product in four lanes plus a scalar tail.
f32 bmVectorDotCore(f32 const* a, f32 const* b, unsigned n);
// Sorts count elements of size bytes so that none is followed by one it
// belongs after (after(a, b) == 1: a belongs after b). -1 when size is 0.
int bmHeapsort(void* base, unsigned count, unsigned size, int (*after)(void const* a, void const* b));
