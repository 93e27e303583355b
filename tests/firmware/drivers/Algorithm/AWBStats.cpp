/*
 * Builds white-balance statistics in memory, either by rendering a raw frame and running the
 * statistics block model on it, or by writing one mean into each tile. Both paths call Layout
 * first, so the header describes the grid before tiles are stored behind it. Tile count must stay
 * within kMaxTiles, since nothing here checks it.
 */
#include "AWBStats.h"

#include <cstring>

#include "isp_fe_stats.h"

namespace awbtest {

namespace {
constexpr uint32_t kTileAt = kFEStatHeaderSize;
constexpr uint32_t kMaxTiles = 32 * 32;
// The misc block sits behind room for the largest grid, so its offset stays the same for smaller
// ones.
constexpr uint32_t kMiscAt = kTileAt + kMaxTiles * 64;
constexpr uint32_t kMiscBytes = 16384 + 3072 + 3072 + 4096 + 4864 + 8 * 96;
}  // namespace

StatsBuffer::StatsBuffer() : bytes(kMiscAt + kMiscBytes, 0) {}

_TILE_Stat_Elem* StatsBuffer::Tiles() { return reinterpret_cast<_TILE_Stat_Elem*>(bytes.data() + kTileAt); }
uint8_t* StatsBuffer::Misc() { return bytes.data() + kMiscAt; }
// memcpy lets a field be written at an offset of any alignment.
void StatsBuffer::Put16(uint32_t at, uint16_t v) { std::memcpy(bytes.data() + at, &v, 2); }
void StatsBuffer::Put32(uint32_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

void StatsBuffer::Layout(StatsOptions const& o) {
  uint32_t w = o.tilesX * o.tilePixels, h = o.tilesY * o.tilePixels;
  // Width goes in the high half here; the block's own size registers in FromWorld take it in the
  // low half.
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
  // The options' lux replaces the light's own, on a copy.
  l.lux = o.lux;
  world::RenderRaw(scene, l, rq, raw.data(), rq.width * 2);
  // Statistics block 0 set up as the statistics filter sets it: the frame
  // size, the tile grid over the frame, and the black level removed with
  // the range above it stretched to full scale (the filter's BLC set-up for
  // this depth and black level, host gain 0x1000 = 1; the stage's gain is 4.12).
  std::vector<uint32_t> bank(0x20000 / 4);
  // Register offsets are in bytes and the bank holds 32-bit words, hence each division by 4.
  uint32_t* r = bank.data() + isp::FEStatsBlocks::kBlockBase[0] / 4;
  r[0x000 / 4] = rq.width | (rq.height << 16);
  r[0x8C4 / 4] = 0;
  r[0x8C8 / 4] = rq.width | (rq.height << 16);
  r[0x8CC / 4] = o.tilePixels | (o.tilePixels << 16);
  unsigned const s = 16 - rq.bitDepth;
  uint32_t const lo = uint32_t(rq.blackLevel) << s, top = (1u << rq.bitDepth) - 1;
  // Repeating the top bits below makes white exactly 65535: at 10 bits, 65472 | 63.
  uint32_t const hi = (top << s) | (top >> (2 * rq.bitDepth - 16));
  // With lo = 4096 this gives 4369, about 1.067; with lo = 0 it gives 4096, exactly 1.
  uint32_t const gain = uint32_t((((1ull << 32) / (hi - lo + 1)) * 0x1000) >> 16);
  uint32_t* blc = r + 0x258 / 4;
  for (int c = 0; c < 4; ++c) {
    blc[5 + c] = gain;
    // Minus lo as a 17-bit two's complement number.
    blc[9 + c] = (0u - lo) & 0x1FFFF;
    blc[13 + c] = 0;
  }
  isp::FEStatsResult out;
  bool ok = isp::FEStatsBlocks::Compute(bank.data(), isp::FEStatsBlocks::kBlockBase[0],
                                        {raw.data(), rq.width, rq.height, rq.width * 2, rq.bitDepth}, &out);
  // On failure or a size mismatch the header stays written and the tiles keep their earlier
  // contents.
  if (!ok || out.tiles.size() != size_t(o.tilesX) * o.tilesY * sizeof(_TILE_Stat_Elem)) return;
  std::memcpy(stats.Tiles(), out.tiles.data(), out.tiles.size());
}

void Uniform(StatsBuffer& stats, double r, double g, double b, uint32_t n, StatsOptions const& o) {
  stats.Layout(o);
  double Y = (r * o.lumaWeights[0] + g * o.lumaWeights[1] + b * o.lumaWeights[2]) / 256.0;
  _TILE_Stat_Elem* tiles = stats.Tiles();
  for (uint32_t i = 0; i < o.tilesX * o.tilesY; ++i)
    for (int f = 0; f < 4; ++f) {
      tiles[i].r[f] = uint32_t(r * n + 0.5);
      // Entries 1 and 2 carry luma, 0 and 3 green. With default weights, means 100, 50, 20 and n =
      // 256 give a luma sum of 15780.
      tiles[i].g[f] = uint32_t((f == 1 || f == 2 ? Y : g) * n + 0.5);
      tiles[i].b[f] = uint32_t(b * n + 0.5);
      tiles[i].n[f] = n;
    }
}

}  // namespace awbtest
