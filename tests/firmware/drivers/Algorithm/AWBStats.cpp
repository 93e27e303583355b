#include "AWBStats.h"

#include <cstring>

namespace awbtest {

namespace {
constexpr uint32_t kTileAt = kFEStatHeaderSize;
constexpr uint32_t kMaxTiles = 32 * 32;
constexpr uint32_t kMiscAt = kTileAt + kMaxTiles * 64;
constexpr uint32_t kMiscBytes = 16384 + 3072 + 3072 + 4096 + 4864 + 8 * 96;
}  // namespace

StatsBuffer::StatsBuffer() : bytes(kMiscAt + kMiscBytes, 0) {}

_TILE_Stat_Elem* StatsBuffer::Tiles() { return reinterpret_cast<_TILE_Stat_Elem*>(bytes.data() + kTileAt); }
uint8_t* StatsBuffer::Misc() { return bytes.data() + kMiscAt; }
void StatsBuffer::Put16(uint32_t at, uint16_t v) { std::memcpy(bytes.data() + at, &v, 2); }
void StatsBuffer::Put32(uint32_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

void StatsBuffer::Layout(StatsOptions const& o) {
  uint32_t w = o.tilesX * o.tilePixels, h = o.tilesY * o.tilePixels;
  Put32(kFEStatAWBWindow0Size, (w << 16) | h);
  Put16(kFEStatTileCols, uint16_t(o.tilesX));
  Put16(kFEStatTileRows, uint16_t(o.tilesY));
  Put16(kFEStatTileRegionW, uint16_t(w));
  Put16(kFEStatTileRegionH, uint16_t(h));
  Put32(kFEStatTileOffset, kTileAt);
  Put32(kFEStatMiscOffset, kMiscAt);
  Put16(kFEStatColorHistEnable, o.colorHist);
  Put16(kFEStatHistEnable, o.histogram);
  Put16(kFEStatComp14Enable, o.comp14);
  Put16(kFEStatHist1Enable, o.rawHist);
}

void FromWorld(StatsBuffer& stats, world::Scene const& scene, world::Illuminant const& light,
               StatsOptions const& o) {
  stats.Layout(o);
  world::RawRequest rq;
  rq.width = o.tilesX * o.tilePixels;
  rq.height = o.tilesY * o.tilePixels;
  rq.exposureSeconds = o.exposureSeconds;
  rq.noise = o.noise;
  std::vector<uint16_t> raw(size_t(rq.width) * rq.height);
  world::Illuminant l = light;
  l.lux = o.lux;
  world::RenderRaw(scene, l, rq, raw.data(), rq.width * 2);
  double const scale = 255.0 / double((1u << rq.bitDepth) - 1 - rq.blackLevel);
  _TILE_Stat_Elem* tiles = stats.Tiles();
  for (uint32_t ty = 0; ty < o.tilesY; ++ty)
    for (uint32_t tx = 0; tx < o.tilesX; ++tx) {
      double s[3] = {0, 0, 0};
      uint32_t c[3] = {0, 0, 0};
      for (uint32_t y = ty * o.tilePixels; y < (ty + 1) * o.tilePixels; ++y)
        for (uint32_t x = tx * o.tilePixels; x < (tx + 1) * o.tilePixels; ++x) {
          int ch = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);  // RGGB
          double v = double(raw[size_t(y) * rq.width + x]) - rq.blackLevel;
          s[ch] += (v > 0 ? v : 0) * scale;
          ++c[ch];
        }
      // Per-pixel means of the tile, and the sums a filter of N pixels makes.
      double R = s[0] / c[0], G = s[1] / c[1], B = s[2] / c[2];
      uint32_t n = o.tilePixels * o.tilePixels;
      double Y = (R * o.lumaWeights[0] + G * o.lumaWeights[1] + B * o.lumaWeights[2]) / 256.0;
      _TILE_Stat_Elem& t = tiles[ty * o.tilesX + tx];
      for (int f = 0; f < 4; ++f) {
        t.r[f] = uint32_t(R * n + 0.5);
        t.g[f] = uint32_t((f == 1 || f == 2 ? Y : G) * n + 0.5);
        t.b[f] = uint32_t(B * n + 0.5);
        t.n[f] = n;
      }
    }
}

void Uniform(StatsBuffer& stats, double r, double g, double b, uint32_t n, StatsOptions const& o) {
  stats.Layout(o);
  double Y = (r * o.lumaWeights[0] + g * o.lumaWeights[1] + b * o.lumaWeights[2]) / 256.0;
  _TILE_Stat_Elem* tiles = stats.Tiles();
  for (uint32_t i = 0; i < o.tilesX * o.tilesY; ++i)
    for (int f = 0; f < 4; ++f) {
      tiles[i].r[f] = uint32_t(r * n + 0.5);
      tiles[i].g[f] = uint32_t((f == 1 || f == 2 ? Y : g) * n + 0.5);
      tiles[i].b[f] = uint32_t(b * n + 0.5);
      tiles[i].n[f] = n;
    }
}

}  // namespace awbtest
