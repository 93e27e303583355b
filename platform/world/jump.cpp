// The noise generator's jump ahead: a band of rows starts its draws where one
// pass over the frame would have them, and a row draws four runs of them side
// by side.
#include "world_internal.h"

#include <cstdint>

namespace world::internal {

// xorshift64's state transition is linear over GF(2): a jump of n draws is
// the n-th power of its 64 x 64 bit matrix, applied as the powers of two of
// n's bits. Each matrix is kept as the images of the 64 unit vectors.
uint64_t RngJump::Apply(uint64_t const* mat, uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; v != 0; ++i, v >>= 1)
    if (v & 1) r ^= mat[i];
  return r;
}

RngJump::RngJump() {
  for (int i = 0; i < 64; ++i) {
    uint64_t v = 1ull << i;
    v ^= v >> 12;
    v ^= v << 25;
    v ^= v >> 27;
    m[0][i] = v;
  }
  for (int k = 1; k < kPowers; ++k)
    for (int i = 0; i < 64; ++i) m[k][i] = Apply(m[k - 1], m[k - 1][i]);
}

uint64_t RngJump::Advance(uint64_t state, uint64_t draws) const {
  for (int k = 0; k < kPowers && draws != 0; ++k, draws >>= 1)
    if (draws & 1) state = Apply(m[k], state);
  return state;
}

void RngJump::Matrix(uint64_t draws, uint64_t* out) const {
  for (int i = 0; i < 64; ++i) out[i] = Advance(1ull << i, draws);
}

RngJump const& Jump() {
  static RngJump const kJump;
  return kJump;
}

void RowDraws::Draw(RngJump const& j, Rng& rng, uint32_t pairs, double* u1, double* u2) {
  if (pairs < kMinPairs) {
    for (uint32_t p = 0; p < pairs; ++p) u1[p] = rng.Uniform(), u2[p] = rng.Uniform();
    return;
  }
  uint32_t const chunk = (pairs + kLanes - 1) / kLanes, last = pairs - (kLanes - 1) * chunk;
  if (jumpPairs != chunk) {
    j.Matrix(2ull * chunk, jump);
    jumpPairs = chunk;
  }
  Rng lane[kLanes] = {rng, rng, rng, rng};
  for (uint32_t k = 1; k < kLanes; ++k) lane[k].s = RngJump::Apply(jump, lane[k - 1].s);
  uint32_t i = 0;
#if WORLD_AVX2_DRAWS
  if (HasAvx2Draws()) {
    uint64_t state[kLanes] = {lane[0].s, lane[1].s, lane[2].s, lane[3].s};
    DrawLanesAvx2(state, last, chunk, u1, u2);
    for (uint32_t k = 0; k < kLanes; ++k) lane[k].s = state[k];
    i = last;
  }
#endif
  for (; i < last; ++i)
    for (uint32_t k = 0; k < kLanes; ++k) {
      uint32_t at = k * chunk + i;
      u1[at] = lane[k].Uniform();
      u2[at] = lane[k].Uniform();
    }
  for (; i < chunk; ++i)
    for (uint32_t k = 0; k + 1 < kLanes; ++k) {
      uint32_t at = k * chunk + i;
      u1[at] = lane[k].Uniform();
      u2[at] = lane[k].Uniform();
    }
  rng = lane[kLanes - 1];
}

}  // namespace world::internal
