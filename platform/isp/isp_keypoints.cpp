// The per-frame key-point detector (isp_keypoints.h): a determinant-of-
// Hessian response on the binomially smoothed picture, thresholded per
// region, thinned to local maxima and listed in raster order.
#include "isp_keypoints.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace isp::keys {

namespace {
// Writes the low 16 bits, low byte first whatever the host's byte order; higher bits are dropped.
void Put16(uint8_t* p, size_t at, uint32_t v) {
  p[at] = uint8_t(v), p[at + 1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (8 * i));
}
}  // namespace

uint32_t ListLimit(uint32_t const* d) { return std::min<uint32_t>(d[0xE8 / 4] & 0xFFFFF, kMaxKeys); }

size_t Detect(uint32_t const* d, uint8_t const* luma, uint32_t width, uint32_t height, uint32_t stride,
              uint64_t address, uint8_t* out, size_t room) {
  uint32_t const listAt = kHeaderBytes + ListOffset(address);
  // Past this test `room - listAt` cannot wrap when the list limit is worked out below.
  if (out == nullptr || room < listAt) return 0;
  // The detector's picture: the luma sub-sampled by 2^f (box means).
  uint32_t const f = (d[0] >> 12) & 3, box = 1u << f;
  // A picture narrower than a box still gives one column; the clamps in the box sum matter only
  // then, repeating the last sample.
  uint32_t const W = luma != nullptr && width != 0 ? std::max<uint32_t>(1, width >> f) : 0;
  uint32_t const H = luma != nullptr && height != 0 ? std::max<uint32_t>(1, height >> f) : 0;
  std::vector<int32_t> p(size_t(W) * H);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint32_t s = 0;
      for (uint32_t j = 0; j < box; ++j)
        for (uint32_t i = 0; i < box; ++i)
          s += luma[size_t(std::min(y * box + j, height - 1)) * stride + std::min(x * box + i, width - 1)];
      // Adding half the box's area rounds to nearest: with f = 1, samples summing to 46 give (46 +
      // 2) >> 2 = 12.
      p[size_t(y) * W + x] = int32_t((s + box * box / 2) >> (2 * f));
    }
  // G: the picture smoothed by (1 4 6 4 1) each way, 256 times its scale.
  auto clampX = [&](int64_t x) { return uint32_t(std::clamp<int64_t>(x, 0, int64_t(W) - 1)); };
  auto clampY = [&](int64_t y) { return uint32_t(std::clamp<int64_t>(y, 0, int64_t(H) - 1)); };
  static constexpr int32_t kTap[5] = {1, 4, 6, 4, 1};
  std::vector<int32_t> h(size_t(W) * H), g(size_t(W) * H);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      int32_t s = 0;
      for (int i = -2; i <= 2; ++i) s += kTap[i + 2] * p[size_t(y) * W + clampX(int64_t(x) + i)];
      h[size_t(y) * W + x] = s;
    }
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      int32_t s = 0;
      for (int j = -2; j <= 2; ++j) s += kTap[j + 2] * h[size_t(clampY(int64_t(y) + j)) * W + x];
      g[size_t(y) * W + x] = s;
    }
  auto G = [&](int64_t x, int64_t y) { return int64_t(g[size_t(clampY(y)) * W + clampX(x)]); };
  // D = 16 Dxx Dyy - E^2, E four times the cross derivative.
  auto D = [&](int64_t x, int64_t y) {
    // G reaches 255 x 256 = 65280, so the products below need 64 bits. D is positive at a peak or
    // pit and negative at a saddle.
    int64_t const c = G(x, y);
    int64_t const dxx = G(x - 1, y) - 2 * c + G(x + 1, y), dyy = G(x, y - 1) - 2 * c + G(x, y + 1);
    int64_t const e = G(x + 1, y + 1) - G(x - 1, y + 1) - G(x + 1, y - 1) + G(x - 1, y - 1);
    return 16 * dxx * dyy - e * e;
  };

  uint32_t const x0 = d[4] & 0x7FF, y0 = (d[4] >> 16) & 0xFFF, a = d[5] & 0x1FF, b = (d[5] >> 16) & 0x3FF;
  uint32_t const mode = (d[0] >> 4) & 3, S = (d[0] >> 8) & 0xF, K = d[0xE4 / 4] & 7;
  bool const nms = (d[0] >> 6) & 1;
  uint32_t const lineMax = d[0xEC / 4] & 0x7FF;
  // Capped by the space left after the header as well, at 4 bytes a key, so the writes stay within
  // `room`.
  uint32_t const listMax = std::min<uint64_t>(ListLimit(d), (room - listAt) / 4);
  uint32_t t[25];  // region (row r, column c) at 5 r + c
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 5; ++c) t[5 * r + c] = d[(0x018 + 0x14 * c + 4 * r) / 4] & 0xFFFF;
  uint32_t counts[25] = {}, clips = 0, listed = 0;
  // A region of no width or height leaves the grid empty.
  bool const grid = a != 0 && b != 0;
  uint32_t const xEnd = grid ? uint32_t(std::min<uint64_t>(uint64_t(x0) + 5 * a, W)) : 0;
  uint32_t const yEnd = grid ? uint32_t(std::min<uint64_t>(uint64_t(y0) + 5 * b, H)) : 0;
  // The responses of a row band: rows y - 1 .. y + 1 kept for the maxima.
  std::vector<int64_t> rows[3];
  // One spare slot at each end: x is held at index x + 1, so both neighbours of the first and last
  // column exist.
  for (auto& r : rows) r.assign(W + 2, 0);
  auto fill = [&](std::vector<int64_t>& r, int64_t y) {
    for (int64_t x = -1; x <= int64_t(W); ++x) r[size_t(x + 1)] = D(x, y);
  };
  // Primes the rows above and at y0; each turn of the loop adds only the row below.
  if (y0 < yEnd) fill(rows[0], int64_t(y0) - 1), fill(rows[1], y0);
  for (uint32_t y = y0; y < yEnd; ++y) {
    fill(rows[2], int64_t(y) + 1);
    uint32_t onLine = 0;
    uint32_t const rr = (y - y0) / b;
    for (uint32_t x = x0; x < xEnd; ++x) {
      int64_t const v = rows[1][x + 1];
      // Mode 1 keeps negative responses only, mode 2 positive only, other modes both; zero is
      // never a key.
      if (v == 0 || (mode == 1 && v > 0) || (mode == 2 && v < 0)) continue;
      int64_t const m = v < 0 ? -v : v;
      // Saturates at 65535, so a threshold of 65535 shuts its region off. |D| = 16000000 gives r =
      // 976.
      uint32_t const r = uint32_t(std::min<int64_t>(m >> 14, 65535));
      // xEnd and yEnd keep both quotients at 4 or less. With x0 = 20, a = 100, x = 250 and rr = 1
      // this is 5 + 2 = 7.
      uint32_t const region = 5 * rr + (x - x0) / a;
      if (r <= t[region]) continue;
      if (nms) {
        // The greatest |D| of its 3 x 3 neighbourhood; of equals the first
        // in raster order.
        bool keep = true;
        for (int j = 0; j < 3 && keep; ++j)
          for (int i = 0; i < 3 && keep; ++i) {
            if (i == 1 && j == 1) continue;
            // Index x + i is column x + i - 1 because of the spare slot. Neighbours compare by
            // size alone, so one whose sign the mode rejects can still suppress this pixel.
            int64_t n = rows[j][x + i];
            n = n < 0 ? -n : n;
            keep = (j < 1 || (j == 1 && i < 1)) ? m > n : m >= n;
          }
        if (!keep) continue;
      }
      // Counted before the list limits apply, so the counts and `clips` include keys that are not
      // listed; held at 65535 to fit the record's 16 bits.
      if (counts[region] < 0xFFFF) ++counts[region];
      uint32_t const scaled = uint32_t(std::min<int64_t>(int64_t(r) >> S, 0xFFFF));
      // Tested before the shift by K: r = 3000 with S = 2 gives 750, a clip, though K = 1 then
      // stores 375.
      if (scaled > 511) ++clips;
      if (listed < listMax && onLine < lineMax) {
        uint32_t const mag = std::min<uint32_t>(scaled >> K, 511);
        // x in bits 0-10, y in 11-21, the sign in 22, the magnitude in 23-31: x = 5, y = 3,
        // negative, magnitude 2 packs to 0x1401805.
        Put32(out, listAt + 4 * listed, (x & 0x7FF) | (y & 0x7FF) << 11 | uint32_t(v < 0) << 22 | mag << 23);
        ++listed, ++onLine;
      }
    }
    // Rotates the band up a row; the oldest buffer ends in rows[2], to be refilled next turn.
    std::swap(rows[0], rows[1]);
    std::swap(rows[1], rows[2]);
  }
  // Clears only the header and the padding, as the keys from `listAt` on are already written; the
  // fields must follow it.
  std::memset(out, 0, listAt);
  Put32(out, 4, clips);
  Put32(out, 8, listed);
  for (uint32_t i = 0; i < 25; ++i) Put16(out, 12 + 2 * i, counts[i]), Put16(out, 62 + 2 * i, t[i]);
  Put16(out, 112, x0), Put16(out, 114, y0), Put16(out, 116, a), Put16(out, 118, b);
  out[120] = uint8_t(S), out[121] = uint8_t(K), out[122] = uint8_t(f);
  Put32(out, 128, ListOffset(address));
  return listAt + 4 * size_t(listed);
}

}  // namespace isp::keys
