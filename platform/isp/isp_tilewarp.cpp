// The tile warp of the memory-to-memory engine (sources 26 and 27): each
// output pixel samples the input where the tile's homography maps it, the
// homography given by its values at the corners of each band of output
// rows (the coefficient block of DMA 86). The arithmetic is defined in
// README.md ("Tile warp").
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "isp_m2m.h"
#include "isp_tilewarp.h"

namespace isp::m2m {

namespace {
constexpr unsigned kCoefficientDma = 86, kLumaOutDma = 87, kChromaOutDma = 89;
constexpr unsigned kLumaInDma[2] = {91, 82}, kChromaInDma = 92;
constexpr uint32_t kHeaderBytes = 8, kBoundaryBytes = 24;

// The mapping of output pixels to input positions: identity without a
// coefficient block.
class Mapping {
 public:
  explicit Mapping(vision::Plane const* c) {
    if (c == nullptr || c->at == nullptr || c->width < kHeaderBytes) return;
    uint8_t const* b = c->at;
    uint32_t const across = b[2], rows = b[3], perBand = b[5];
    if (across == 0 || perBand == 0 || rows < perBand) return;
    uint32_t const bands = rows / perBand;
    if (kHeaderBytes + uint64_t(bands + 1) * kBoundaryBytes > c->width) return;
    bands_ = bands, bandLines_ = 32.0 * perBand, span_ = 32.0 * across, at_ = b + kHeaderBytes;
  }
  // The input position (in pixels) of output pixel (x, y).
  void At(double x, double y, double* sx, double* sy) const {
    if (bands_ == 0) {
      *sx = x, *sy = y;
      return;
    }
    uint32_t const b = std::min(uint32_t(y / bandLines_), bands_ - 1);
    double const u = x / span_, v = (y - b * bandLines_) / bandLines_;
    double value[3];
    for (unsigned k = 0; k < 3; ++k) {
      double const top = Word(b, 0, k) + u * (Word(b, 1, k) - Word(b, 0, k));
      double const bottom = Word(b + 1, 0, k) + u * (Word(b + 1, 1, k) - Word(b + 1, 0, k));
      value[k] = top + v * (bottom - top);
    }
    double const w = 1.0 + value[2] / 65536.0;
    if (!(std::fabs(w) > 1e-9)) {
      *sx = *sy = -1e9;
      return;
    }
    *sx = value[0] / 16.0 / w, *sy = value[1] / 16.0 / w;
  }

 private:
  // Word k (X, Y, W - 1) of the left (side 0) or right point of boundary b.
  double Word(uint32_t b, unsigned side, unsigned k) const {
    int32_t v;
    std::memcpy(&v, at_ + uint64_t(b) * kBoundaryBytes + side * 12 + 4 * k, 4);
    return v;
  }
  uint32_t bands_ = 0;
  double bandLines_ = 0, span_ = 0;
  uint8_t const* at_ = nullptr;
};

// Bilinear sample of component `c` of `n` interleaved components at (sx,
// sy) in pixels, taken to 1/256 pixel, indices clamped to the plane.
uint8_t Sample(vision::Plane const& in, uint32_t n, uint32_t c, uint32_t width, double sx, double sy) {
  double const lim = 1e7;
  if (!std::isfinite(sx) || !std::isfinite(sy)) sx = sy = -lim;  // a position the homography leaves undefined
  int64_t const X = std::llround(std::clamp(sx, -lim, lim) * 256), Y = std::llround(std::clamp(sy, -lim, lim) * 256);
  int64_t const ix = X >> 8, iy = Y >> 8, fx = X & 255, fy = Y & 255;
  auto px = [&](int64_t x, int64_t y) -> uint64_t {
    x = std::clamp<int64_t>(x, 0, width - 1), y = std::clamp<int64_t>(y, 0, in.height - 1);
    return in.at[uint64_t(y) * in.stride + uint64_t(x) * n + c];
  };
  uint64_t const v = px(ix, iy) * uint64_t((256 - fx) * (256 - fy)) + px(ix + 1, iy) * uint64_t(fx * (256 - fy)) +
                     px(ix, iy + 1) * uint64_t((256 - fx) * fy) + px(ix + 1, iy + 1) * uint64_t(fx * fy);
  return uint8_t((v + 32768) >> 16);
}

bool Usable(vision::Plane const* p) { return p != nullptr && p->at != nullptr && p->width != 0 && p->height != 0; }

bool TileWarp(Job const& j) {
  vision::Plane const* out = j.Output(kLumaOutDma);
  if (out == nullptr) return false;
  vision::Plane const* in = j.Input(kLumaInDma[j.source == 27]);
  if (!Usable(in) || out->at == nullptr) return true;
  Mapping const map(j.Input(kCoefficientDma));
  for (uint32_t y = 0; y < out->height; ++y)
    for (uint32_t x = 0; x < out->width; ++x) {
      double sx, sy;
      map.At(x, y, &sx, &sy);
      out->at[uint64_t(y) * out->stride + x] = Sample(*in, 1, 0, in->width, sx, sy);
    }
  // The chroma plane: Cb, Cr pairs at half the resolution each way, each
  // pair sampled at half the input position of its top-left luma pixel.
  vision::Plane const* cin = j.Input(kChromaInDma);
  vision::Plane const* cout = j.Output(kChromaOutDma);
  if (j.source != 26 || !Usable(cin) || cin->width < 2 || cout == nullptr || cout->at == nullptr) return true;
  for (uint32_t y = 0; y < cout->height; ++y)
    for (uint32_t x = 0; x + 1 < cout->width; x += 2) {
      double sx, sy;
      map.At(x, 2.0 * y, &sx, &sy);
      for (uint32_t c = 0; c < 2; ++c)
        cout->at[uint64_t(y) * cout->stride + x + c] = Sample(*cin, 2, c, cin->width / 2, sx / 2, sy / 2);
    }
  return true;
}

// One output pixel a clock at 500 MHz: the scaler's output size (0x10008,
// width bits 0-12, height bits 16-28) and half as many chroma pixels.
uint64_t TileWarpWork(std::vector<uint32_t> const& regs) {
  if (regs.size() <= 0x10008 / 4) return 0;
  uint32_t const size = regs[0x10008 / 4];
  uint64_t const pixels = uint64_t(size & 0x1FFF) * ((size >> 16) & 0x1FFF);
  return 2 * (pixels + pixels / 2);
}
}  // namespace

void PlugTileWarp() {
  Plug(26, {TileWarp, TileWarpWork, {}});
  Plug(27, {TileWarp, TileWarpWork, {}});
}

}  // namespace isp::m2m
