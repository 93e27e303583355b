// The kernels keep four-by-eight register blocks and 16-output panels so that
// the packed weights stream in order; plain loops handle the edges.
#include "filters/DCN/modules/fd/FwDetectorKernels.h"

#include <string.h>

namespace {

// One panel of P outputs: for each input k the P weights of its outputs.
template <unsigned P>
f32 const* SdotPanel(u64 K, f32 const* W, f32 const* x, f32* y) {
  // Even and odd inputs are summed apart and joined at the end; merging the two sums would change
  // the rounding. The returned pointer lies P x K weights further on, where the next panel starts.
  f32 even[P] = {}, odd[P] = {};
  u64 k = 0;
  for (; k + 2 <= K; k += 2) {
    for (unsigned p = 0; p < P; ++p) even[p] += W[p] * x[k];
    for (unsigned p = 0; p < P; ++p) odd[p] += W[P + p] * x[k + 1];
    W += 2 * P;
  }
  // An odd K leaves one last input, which goes to the even sum.
  if (k < K) {
    for (unsigned p = 0; p < P; ++p) even[p] += W[p] * x[k];
    W += P;
  }
  for (unsigned p = 0; p < P; ++p) y[p] = even[p] + odd[p];
  return W;
}

// The tail of r = 2 or 3 outputs: r by 4 blocks ([output][k]) per chunk of
// four inputs, then an r by 2 and an r by 1 block for the last inputs.
f32 const* SdotTail(unsigned r, u64 K, f32 const* W, f32 const* x, f32* y) {
  // Here the weights of one output lie together within a block, the opposite of the wider panels.
  // K = 250 gives 62 blocks of four and one of two.
  f32 acc[3] = {};
  u64 k = 0;
  for (; k + 4 <= K; k += 4) {
    for (unsigned o = 0; o < r; ++o)
      for (unsigned i = 0; i < 4; ++i) acc[o] += W[o * 4 + i] * x[k + i];
    W += r * 4;
  }
  static constexpr unsigned kWidths[2] = {2, 1};
  for (unsigned width : kWidths) {
    // At most three inputs remain, so one pass per width covers them: 3 is taken as 2 and then 1.
    if (K - k < width) continue;
    for (unsigned o = 0; o < r; ++o)
      for (unsigned i = 0; i < width; ++i) acc[o] += W[o * width + i] * x[k + i];
    W += r * width;
    k += width;
  }
  for (unsigned o = 0; o < r; ++o) y[o] = acc[o];
  return W;
}

}  // namespace

// W runs on through all outputs and groups and is never rewound, so the split must match the
// packing. For N = 214 in one group that is 13 panels of 16, one of 4 and a tail of 2. If N does
// not divide by groups, y is left untouched.
void blaslite_lstm_sdot_arm64(u64 K, u64 N, u64 groups, f32 const* W, f32 const* x, f32* y) {
  if (N == 0 || groups == 0 || N % groups != 0) return;
  u64 const per = N / groups;
  for (u64 g = 0; g < groups; ++g) {
    f32 const* in = x + g * K;
    f32* out = y + g * per;
    u64 j = 0;
    for (; per - j >= 16; j += 16) W = SdotPanel<16>(K, W, in, out + j);
    // Fewer than 16 outputs remain here and fewer than 8 after this, so a single test per width is
    // enough.
    if (per - j >= 8) W = SdotPanel<8>(K, W, in, out + j), j += 8;
    if (per - j >= 4) W = SdotPanel<4>(K, W, in, out + j), j += 4;
    unsigned const r = static_cast<unsigned>(per - j);
    if (r == 1) {
      f32 s = 0.0f;
      for (u64 k = 0; k < K; ++k) s += W[k] * in[k];
      out[j] = s;
      W += K;
    } else if (r > 1) {
      W = SdotTail(r, K, W, in, out + j);
    }
  }
}

void lite_sgemm_compute_block_4x8x2_arm64(u64 M, u64 N, u64 K, f32 const* B, f32 const* A, f32* C, u64 ldc) {
  // Other sizes return without any result; the caller deals with the remaining rows and columns.
  if (M == 0 || N == 0 || M % 4 != 0 || N % 8 != 0) return;
  for (u64 r0 = 0; r0 < M; r0 += 4) {
    f32 const* a[4] = {A + r0 * K, A + (r0 + 1) * K, A + (r0 + 2) * K, A + (r0 + 3) * K};
    for (u64 c0 = 0; c0 < N; c0 += 8) {
      // Each column accounts for K weights, so the panel starting at column c0 begins c0 x K
      // floats into B.
      f32 const* b = B + c0 * K;  // panel c0 / 8, K rows of 8
      f32 acc[4][8] = {};
      for (u64 k = 0; k < K; ++k, b += 8)
        for (unsigned r = 0; r < 4; ++r) {
          f32 const v = a[r][k];
          for (unsigned c = 0; c < 8; ++c) acc[r][c] += v * b[c];
        }
      for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 8; ++c) C[(r0 + r) * ldc + c0 + c] += acc[r][c];
    }
  }
}

// Columns past the last multiple of 8 are ignored, so N is expected to be rounded already.
void lite_sgemm_compute_rows2(u32 N, u32 K, f32 const* B, f32 const* A, f32* C, u64 ldc) {
  for (u32 c0 = 0; c0 + 8 <= N; c0 += 8) {
    f32 const* b = B + static_cast<u64>(c0) * K;
    f32 acc[2][8] = {};
    for (u32 k = 0; k < K; ++k, b += 8)
      for (unsigned r = 0; r < 2; ++r) {
        f32 const v = A[r * static_cast<u64>(K) + k];
        for (unsigned c = 0; c < 8; ++c) acc[r][c] += v * b[c];
      }
    for (unsigned r = 0; r < 2; ++r)
      for (unsigned c = 0; c < 8; ++c) C[r * ldc + c0 + c] += acc[r][c];
  }
}

// Adds to C, which the caller must have initialised. For N = 250 the first 248 columns use panels
// of 8 and the last 2 a panel of 2.
void blaslite_lstm_sgemm_arm64(u32 M, u32 N, u32 K, f32 const* B, f32 const* A, f32* C) {
  if (M == 0 || N == 0) return;
  // Column blocks whose panels take at most 384 KiB.
  u64 nb = K ? (393216u / (4u * static_cast<u64>(K))) & ~static_cast<u64>(7) : N;
  // For K = 250 the limit gives 393, rounded down to 392 columns. Above K = 12,288 it would round
  // to 0 and the loop below would never advance, so one panel is the minimum.
  if (nb < 8) nb = 8;
  u32 const wide = N & ~7u;
  for (u32 c0 = 0; c0 < wide; c0 += static_cast<u32>(nb)) {
    u32 const cols = static_cast<u32>(nb < wide - c0 ? nb : wide - c0);
    f32 const* b = B + static_cast<u64>(c0) * K;
    u32 const m4 = M & ~3u;
    lite_sgemm_compute_block_4x8x2_arm64(m4, cols, K, b, A, C + c0, N);
    u32 row = m4;
    if (M - row >= 2) {
      lite_sgemm_compute_rows2(cols, K, b, A + static_cast<u64>(row) * K, C + static_cast<u64>(row) * N + c0, N);
      row += 2;
    }
    // After the groups of four and the pair at most one row is left: M = 7 is handled as 4 + 2 +
    // 1.
    if (row < M) {
      f32 const* a = A + static_cast<u64>(row) * K;
      for (u32 c = 0; c < cols; c += 8) {
        f32 const* p = b + static_cast<u64>(c) * K;
        for (unsigned j = 0; j < 8; ++j) {
          f32 s = 0.0f;
          for (u32 k = 0; k < K; ++k) s += a[k] * p[k * 8 + j];
          C[static_cast<u64>(row) * N + c0 + c + j] += s;
        }
      }
    }
  }
  // The 4-, 2- and 1-column panels after the 8-column ones.
  f32 const* p = B + static_cast<u64>(wide) * K;
  u32 c0 = wide;
  static constexpr u32 kWidths[3] = {4, 2, 1};
  for (u32 width : kWidths) {
    // The bits of the remainder select the panels, so 7 columns are stored as 4, 2 and 1. p and c0
    // move only past panels that exist.
    if (!((N - wide) & width)) continue;
    for (u32 row = 0; row < M; ++row) {
      f32 const* a = A + static_cast<u64>(row) * K;
      for (u32 j = 0; j < width; ++j) {
        f32 s = 0.0f;
        for (u32 k = 0; k < K; ++k) s += a[k] * p[k * width + j];
        C[static_cast<u64>(row) * N + c0 + j] += s;
      }
    }
    p += static_cast<u64>(width) * K;
    c0 += width;
  }
}

// The order of the additions is fixed because it decides the rounding. For n = 7 the lanes take
// four products and the tail three.
f32 bmVectorDotCore(f32 const* a, f32 const* b, unsigned n) {
  f32 lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  unsigned const quads = n / 4;
  for (unsigned j = 0; j < quads; ++j)
    for (unsigned k = 0; k < 4; ++k) {
      f32 const product = a[4 * j + k] * b[4 * j + k];
      lane[k] = lane[k] + product;
    }
  f32 tail = 0.0f;
  for (unsigned i = 4 * quads; i < n; ++i) {
    f32 const product = a[i] * b[i];
    tail = tail + product;
  }
  f32 const even = lane[0] + lane[2];
  f32 const odd = lane[1] + lane[3];
  return (even + odd) + tail;
}

namespace {

void SwapElements(u8* a, u8* b, unsigned size) {
  if (a == b) return;
  // The word copies go through memcpy, so elements need no alignment.
  if (size % 4 == 0) {
    for (unsigned i = 0; i < size; i += 4) {
      u32 x, y;
      memcpy(&x, a + i, 4), memcpy(&y, b + i, 4);
      memcpy(a + i, &y, 4), memcpy(b + i, &x, 4);
    }
  } else {
    for (unsigned i = 0; i < size; ++i) {
      u8 const t = a[i];
      a[i] = b[i], b[i] = t;
    }
  }
}

// Moves element p down within elements 0..end-1 until no child belongs after it.
void SiftDown(u8* base, unsigned p, unsigned end, unsigned size, int (*after)(void const*, void const*)) {
  for (;;) {
    unsigned const left = 2 * p + 1;
    if (left >= end) return;
    // Only a return value of exactly 1 counts as belonging after; any other value leaves the pair
    // as it is.
    unsigned larger = after(base + left * size, base + p * size) == 1 ? left : p;
    unsigned const right = left + 1;
    if (right < end && after(base + right * size, base + larger * size) == 1) larger = right;
    if (larger == p) return;
    SwapElements(base + p * size, base + larger * size, size);
    p = larger;
  }
}

}  // namespace

int bmHeapsort(void* base, unsigned count, unsigned size, int (*after)(void const* a, void const* b)) {
  if (size == 0) return -1;
  u8* const bytes = static_cast<u8*>(base);
  if (count < 2) return 0;
  // Short arrays use insertion sort, which keeps equal elements in their order. The heap sort
  // below does not promise that.
  if (count < 7) {
    for (unsigned i = 1; i < count; ++i)
      for (unsigned j = i; j > 0 && after(bytes + (j - 1) * size, bytes + j * size) == 1; --j)
        SwapElements(bytes + (j - 1) * size, bytes + j * size, size);
    return 0;
  }
  // Starts at the last element that has a child, for 10 elements index 4, and ends at 0.
  for (unsigned p = (count - 2) / 2 + 1; p-- > 0;) SiftDown(bytes, p, count, size, after);
  // The root belongs last among the first k + 1 elements, so it moves to k and the heap shrinks by
  // one.
  for (unsigned k = count - 1; k >= 1; --k) {
    SwapElements(bytes, bytes + k * size, size);
    SiftDown(bytes, 0, k, size, after);
  }
  return 0;
}
