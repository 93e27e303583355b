#include "isp_fe_stats.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "background.h"
#include "isp_back_end.h"
#include "isp_model.h"

namespace isp {

namespace {

constexpr unsigned kHistTable[2] = {22, 47}, kHist1Table[2] = {23, 48}, kColorHistTable[2] = {19, 44};
constexpr unsigned kOutDma[2] = {41, 49};

struct Rect {
  uint32_t x0, y0, x1, y1;  // x1, y1 exclusive
};

// A region word pair at `off`, clipped to w x h.
Rect RegionAt(uint32_t const* r, uint32_t off, uint32_t w, uint32_t h) {
  uint32_t s = r[off / 4], e = r[off / 4 + 1];
  Rect q{s & 0x1FFF, (s >> 16) & 0x1FFF, e & 0x1FFF, (e >> 16) & 0x1FFF};
  q.x1 = std::min(q.x1, w);
  q.y1 = std::min(q.y1, h);
  if (q.x0 > q.x1) q.x0 = q.x1;
  if (q.y0 > q.y1) q.y0 = q.y1;
  return q;
}

// Channel of a pixel (0 R, 1 Gr, 2 Gb, 3 B) by the first-pixel type
// (0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR): its place in the 2 x 2 cell, (y & 1) x 2
// + (x & 1), exclusive-or the type. A channel's place in a cell is the same
// exclusive-or.
unsigned ChannelOf(unsigned first, uint32_t x, uint32_t y) { return (((y & 1) << 1) | (x & 1)) ^ (first & 3); }

int16_t S16(uint32_t v) { return int16_t(uint16_t(v)); }

void Put64(FEStatsResult* out, uint32_t lowOff, uint32_t highOff, uint64_t v) {
  out->words.push_back({lowOff, uint32_t(v)});
  out->words.push_back({highOff, uint32_t(v >> 32)});
}

uint32_t Sat32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }

// Samples of a frame, uninitialised when made: every one is written.
template <typename T>
struct Plane {
  std::unique_ptr<T[]> p;
  void Make(size_t n) { p.reset(n != 0 ? new T[n] : nullptr); }
  T& operator[](size_t i) { return p[i]; }
  T const& operator[](size_t i) const { return p[i]; }
};

struct Image {
  uint32_t w = 0, h = 0;
  Plane<uint16_t> v;    // 16-bit normalised samples
  Plane<uint16_t> p;    // their levels (see Compute)
  uint16_t At(uint32_t x, uint32_t y) const { return v[size_t(y) * w + x]; }
  uint16_t const* Row(uint32_t y) const { return &v[size_t(y) * w]; }
};

// The first x of parity `parity` at or after x0.
uint32_t FirstOf(uint32_t x0, unsigned parity) { return x0 + ((x0 ^ parity) & 1); }

// A cell row's four channels: pointers to its R, Gr, Gb and B samples, the
// cell cx's at [2 cx].
struct CellRow {
  uint16_t const* ch[4];
  CellRow(Image const& s, unsigned first, uint32_t cy) {
    for (unsigned c = 0; c < 4; ++c) {
      unsigned at = c ^ (first & 3);
      ch[c] = s.Row(2 * cy + (at >> 1)) + (at & 1);
    }
  }
};

}  // namespace

constexpr uint32_t FEStatsBlocks::kBlockBase[2];
constexpr uint32_t FEStatsBlocks::kWindowSource[2];
constexpr uint32_t FEStatsBlocks::kAFSource[2];
constexpr uint32_t FEStatsBlocks::kDmaSources[2][5];
constexpr uint32_t FEStatsBlocks::kPipeSource[2];

bool FEStatsBlocks::Compute(uint32_t const* bank, uint32_t base, RawFrame const& f, FEStatsResult* out) {
  if (f.pixels == nullptr || f.bitDepth < 8 || f.bitDepth > 16 || f.stride < 2 * f.width || out == nullptr)
    return false;
  uint32_t const* r = bank + base / 4;
  auto R = [&](uint32_t off) { return r[off / 4]; };
  *out = FEStatsResult{};
  unsigned shift = 16 - f.bitDepth;
  uint16_t top = uint16_t((1u << f.bitDepth) - 1);
  unsigned first = R(0x004) & 3;
  uint32_t fw = std::min<uint32_t>(R(0x000) & 0x1FFF, f.width), fh = std::min<uint32_t>((R(0x000) >> 16) & 0x1FFF, f.height);
  auto inRow = [&](uint32_t y) {
    return reinterpret_cast<uint16_t const*>(reinterpret_cast<uint8_t const*>(f.pixels) + size_t(y) * f.stride);
  };

  // Every statistic reads a sample as a function of its channel and its
  // level p, the input sample (or the decimated mean) clipped to the top of
  // the input range: the 16-bit normalised value after the black-level
  // stage, level[channel][p], and whether it clipped, p == top.
  //
  // The statistics black-level stage ("BLC", block offset 0x258, the words
  // of a gain-offset-clip stage): unless bypassed (word 0 bit 0) or never
  // programmed (a gain of 0, the reset state, passes samples through), each
  // sample v of channel c becomes ((v + a) * g >> 12) + b, with a and b the
  // 17-bit two's-complement offsets (words 9 + c, 13 + c, 16-bit units) and
  // g the 4.12 gain (word 5 + c, 0x1000 = 1, as the back end's stages); limited to [0, 65535] and, when the high
  // clip (word 21 + c) is set, to [low clip (word 17 + c, signed), high clip].
  std::vector<uint16_t> level[4];
  {
    uint32_t const* g = r + 0x258 / 4;
    auto sext17 = [](uint32_t v) { return int32_t(v << 15) >> 15; };
    bool const bypass = (g[0] & 1) != 0;
    for (unsigned c = 0; c < 4; ++c) {
      int64_t const gain = g[5 + c] & 0xFFFF, a = sext17(g[9 + c]), b = sext17(g[13 + c]);
      // The low clip is a 17-bit two's-complement value, as the offsets.
      int64_t const hi = g[21 + c] & 0xFFFF, lo = sext17(g[17 + c]);
      level[c].resize(size_t(top) + 1);
      for (uint32_t p = 0; p <= top; ++p) {
        int64_t v = int64_t(p) << shift;
        if (!bypass && gain != 0) {
          v = (((v + a) * gain) >> 12) + b;
          if (hi != 0) v = std::min<int64_t>(std::max<int64_t>(v, lo), hi);
          v = std::min<int64_t>(std::max<int64_t>(v, 0), 65535);
        }
        level[c][p] = uint16_t(v);
      }
    }
  }

  // Decimation: the region at 0x184 (origin) of the output size at 0x188,
  // each output sample the rounded mean of the input samples of its Bayer
  // phase that it covers (2 per decimated axis).
  Image s;
  uint32_t dec = R(0x180);
  bool dh = (dec & 2) != 0, dv = (dec & 4) != 0, keepClip = (dec & 16) != 0;
  if (dh || dv) {
    uint32_t ox = R(0x184) & 0xFFF, oy = (R(0x184) >> 16) & 0xFFF;
    s.w = R(0x188) & 0x1FFF;
    s.h = (R(0x188) >> 16) & 0x1FFF;
    uint32_t fx = dh ? 2 : 1, fy = dv ? 2 : 1;
    s.v.Make(size_t(s.w) * s.h);
    s.p.Make(size_t(s.w) * s.h);
    // Each output column's and row's input columns and rows (kNone past the frame).
    constexpr uint32_t kNone = ~0u;
    std::vector<uint32_t> cols(size_t(s.w) * fx), rows(size_t(s.h) * fy);
    for (uint32_t x = 0; x < s.w; ++x)
      for (uint32_t i = 0; i < fx; ++i) {
        uint32_t ix = ox + ((x >> 1) * fx + i) * 2 + (x & 1);
        cols[size_t(x) * fx + i] = ix < fw ? ix : kNone;
      }
    for (uint32_t y = 0; y < s.h; ++y)
      for (uint32_t j = 0; j < fy; ++j) {
        uint32_t iy = oy + ((y >> 1) * fy + j) * 2 + (y & 1);
        rows[size_t(y) * fy + j] = iy < fh ? iy : kNone;
      }
    BackEnd::Split(s.h, [&](uint32_t y0, uint32_t y1, unsigned) {
    for (uint32_t y = y0; y < y1; ++y) {
      uint16_t const* in[2] = {nullptr, nullptr};
      for (uint32_t j = 0; j < fy; ++j)
        if (rows[size_t(y) * fy + j] != kNone) in[j] = inRow(rows[size_t(y) * fy + j]);
      for (uint32_t x = 0; x < s.w; ++x) {
        uint32_t sum = 0, n = 0;
        bool clipped = false;
        for (uint32_t j = 0; j < fy; ++j) {
          if (in[j] == nullptr) continue;
          for (uint32_t i = 0; i < fx; ++i) {
            uint32_t ix = cols[size_t(x) * fx + i];
            if (ix == kNone) continue;
            uint16_t p = std::min(in[j][ix], top);
            sum += p;
            ++n;
            clipped = clipped || p == top;
          }
        }
        // No sample (past the frame): level 0, not clipped.
        uint16_t m = n ? uint16_t((sum + n / 2) / n) : 0;
        if (keepClip && clipped) m = top;
        s.p[size_t(y) * s.w + x] = m;
        s.v[size_t(y) * s.w + x] = level[ChannelOf(first, x, y)][m];
      }
    }
    });
  } else {
    s.w = fw;
    s.h = fh;
    s.v.Make(size_t(s.w) * s.h);
    s.p.Make(size_t(s.w) * s.h);
    BackEnd::Split(s.h, [&](uint32_t y0, uint32_t y1, unsigned) {
      for (uint32_t y = y0; y < y1; ++y) {
        uint16_t const* in = inRow(y);
        uint16_t* v = &s.v[size_t(y) * s.w];
        uint16_t* p = &s.p[size_t(y) * s.w];
        uint16_t const *l0 = level[ChannelOf(first, 0, y)].data(), *l1 = level[ChannelOf(first, 1, y)].data();
        uint32_t x = 0;
        for (; x + 1 < s.w; x += 2) {
          uint16_t const a = std::min(in[x], top), b = std::min(in[x + 1], top);
          p[x] = a, p[x + 1] = b;
          v[x] = l0[a], v[x + 1] = l1[b];
        }
        if (x < s.w) p[x] = std::min(in[x], top), v[x] = l0[p[x]];
      }
    });
  }
  out->statsWidth = s.w;
  out->statsHeight = s.h;

  // A region's count of each level by channel (n[c x (top + 1) + p]), for
  // the window sums and histograms over it: worked out once for any
  // statistic over the same region; a region of fewer pixels than levels
  // is read sample by sample instead (null).
  struct Levels {
    Rect q;
    std::vector<uint32_t> n;
  };
  std::vector<std::unique_ptr<Levels>> levelsMade;
  uint32_t const levels = uint32_t(top) + 1;
  auto levelsOf = [&](Rect q) -> Levels const* {
    if (uint64_t(q.x1 - q.x0) * (q.y1 - q.y0) < 8ull * levels) return nullptr;
    for (auto const& l : levelsMade)
      if (l->q.x0 == q.x0 && l->q.y0 == q.y0 && l->q.x1 == q.x1 && l->q.y1 == q.y1) return l.get();
    auto l = std::make_unique<Levels>();
    l->q = q;
    l->n.assign(4 * size_t(levels), 0);
    auto count = [&](uint32_t y0, uint32_t y1, uint32_t* counts) {
      for (uint32_t y = y0; y < y1; ++y) {
        uint16_t const* p = &s.p[size_t(y) * s.w];
        uint32_t* n0 = &counts[ChannelOf(first, q.x0, y) * size_t(levels)];
        uint32_t* n1 = &counts[ChannelOf(first, q.x0 + 1, y) * size_t(levels)];
        uint32_t x = q.x0;
        for (; x + 1 < q.x1; x += 2) n0[p[x]]++, n1[p[x + 1]]++;
        if (x < q.x1) n0[p[x]]++;
      }
    };
    if (levels > 4096) {
      count(q.y0, q.y1, l->n.data());
    } else {  // each part of the rows counts apart; the counts are summed
      std::vector<std::vector<uint32_t>> parts(BackEnd::Threads());
      BackEnd::Split(q.y1 - q.y0, [&](uint32_t y0, uint32_t y1, unsigned part) {
        parts[part].assign(4 * size_t(levels), 0);
        count(q.y0 + y0, q.y0 + y1, parts[part].data());
      });
      for (auto const& n : parts)
        for (size_t i = 0; i < n.size(); ++i) l->n[i] += n[i];
    }
    levelsMade.push_back(std::move(l));
    return levelsMade.back().get();
  };

  // Per-channel accumulation over a rectangle: sums in 12-bit units, counts,
  // clipped counts, maxima, 64-bit sums in 16-bit units.
  struct Acc {
    uint64_t sum12[4] = {}, count[4] = {}, clipped[4] = {}, sum16[4] = {};
    uint32_t max[4] = {};
  };
  auto accumulate = [&](Rect q) {
    Acc a;
    if (Levels const* l = levelsOf(q)) {
      for (unsigned c = 0; c < 4; ++c) {
        uint32_t const* n = &l->n[c * size_t(levels)];
        uint16_t const* lv = level[c].data();
        for (uint32_t p = 0; p < levels; ++p) {
          if (n[p] == 0) continue;
          a.sum12[c] += uint64_t(n[p]) * (lv[p] >> 4);
          a.sum16[c] += uint64_t(n[p]) * lv[p];
          a.count[c] += n[p];
          a.max[c] = std::max<uint32_t>(a.max[c], lv[p]);
        }
        a.clipped[c] = n[top];
      }
      return a;
    }
    for (uint32_t y = q.y0; y < q.y1; ++y) {
      uint16_t const* v = s.Row(y);
      uint16_t const* p = &s.p[size_t(y) * s.w];
      for (unsigned parity = 0; parity < 2; ++parity) {
        unsigned c = ChannelOf(first, parity, y);
        uint64_t s12 = 0, s16 = 0, clipped = 0, n = 0;
        uint32_t mx = a.max[c];
        for (uint32_t x = FirstOf(q.x0, parity); x < q.x1; x += 2) {
          s12 += v[x] >> 4;
          s16 += v[x];
          clipped += p[x] == top;
          mx = std::max<uint32_t>(mx, v[x]);
          ++n;
        }
        a.sum12[c] += s12, a.sum16[c] += s16, a.clipped[c] += clipped, a.count[c] += n, a.max[c] = mx;
      }
    }
    return a;
  };
  // AE/AWB windows.
  for (uint32_t w = 0; w < 8; ++w) {
    if (!(R(0x860 + 4 * w) & 0x80000000u)) continue;
    Rect q{R(0x880 + 4 * w) & 0x1FFF, (R(0x880 + 4 * w) >> 16) & 0x1FFF, R(0x8A0 + 4 * w) & 0x1FFF,
           (R(0x8A0 + 4 * w) >> 16) & 0x1FFF};
    q.x1 = std::min(q.x1, s.w);
    q.y1 = std::min(q.y1, s.h);
    if (q.x0 > q.x1) q.x0 = q.x1;
    if (q.y0 > q.y1) q.y0 = q.y1;
    Acc a = accumulate(q);
    for (uint32_t c = 0; c < 4; ++c) {
      uint32_t o = 16 * w + 4 * c;
      out->words.push_back({0xE00 + o, Sat32(a.sum12[c])});
      out->words.push_back({0xE80 + o, Sat32(a.count[c])});
      out->words.push_back({0xF00 + o, Sat32(a.clipped[c])});
      out->words.push_back({0xF80 + o, a.max[c]});
      Put64(out, 0x1180 + o, 0x1200 + o, a.sum16[c]);
    }
    out->statBits |= 1u << (16 + w);
  }

  // AF: the Bayer-Y image of the 2 x 2 cells (weights Q14 at 0xA3C..0xA44),
  // horizontal FIR filters, 3 x 3 filters of colour space 1, thresholds.
  Image y;
  y.w = s.w / 2;
  y.h = s.h / 2;
  y.v.Make(size_t(y.w) * y.h);
  {
    int64_t cr = S16(R(0xA3C)), cg = S16(R(0xA40)), cb = S16(R(0xA44));
    BackEnd::Split(y.h, [&](uint32_t y0, uint32_t y1, unsigned) {
      for (uint32_t cy = y0; cy < y1; ++cy) {
        CellRow const cell(s, first, cy);
        uint16_t* o = &y.v[size_t(cy) * y.w];
        for (uint32_t cx = 0; cx < y.w; ++cx) {
          int64_t v = (cr * cell.ch[0][2 * cx] + cg * ((int64_t(cell.ch[1][2 * cx]) + cell.ch[2][2 * cx]) / 2) +
                       cb * cell.ch[3][2 * cx]) >> 14;
          o[cx] = uint16_t(std::clamp<int64_t>(v, 0, 65535));
        }
      }
    });
  }
  uint32_t enables = R(0x9A0);
  int64_t fir[4][4], k2d[2][9];
  uint32_t firThd[4], thd2d[2];
  for (uint32_t k = 0; k < 4; ++k) {
    for (uint32_t t = 0; t < 4; ++t) fir[k][t] = S16(R(0x9B4 + 16 * k + 4 * t));
    firThd[k] = R(0xAF4 + 4 * k);
  }
  for (uint32_t k = 0; k < 2; ++k) {
    for (uint32_t i = 0; i < 9; ++i) k2d[k][i] = S16(R((k == 0 ? 0xA48 : 0xA6C) + 4 * i));
    thd2d[k] = R(0xB04 + 4 * k);
  }
  for (uint32_t w = 0; w < 16; ++w) {
    if (!(R(0x8DC + 4 * w) & 0x80000000u)) continue;
    Rect q{(R(0x91C + 4 * w) & 0x1FFF) / 2, ((R(0x91C + 4 * w) >> 16) & 0x1FFF) / 2, (R(0x95C + 4 * w) & 0x1FFF) / 2,
           ((R(0x95C + 4 * w) >> 16) & 0x1FFF) / 2};
    q.x1 = std::min(q.x1, y.w);
    q.y1 = std::min(q.y1, y.h);
    if (q.x0 > q.x1) q.x0 = q.x1;
    if (q.y0 > q.y1) q.y0 = q.y1;
    uint64_t sums[8] = {};
    uint32_t cells = (q.x1 - q.x0) * (q.y1 - q.y0), hits[3] = {};
    // The FIR filters read four cells from their own on, the 3 x 3 ones
    // the cells around theirs: cells nearer the edge add nothing to them.
    uint32_t const firEnd = std::min(q.x1, y.w > 3 ? y.w - 3 : 0);
    uint32_t const k2dX0 = std::max(q.x0, 1u), k2dX1 = std::min(q.x1, y.w > 0 ? y.w - 1 : 0);
    for (uint32_t cy = q.y0; cy < q.y1; ++cy) {
      uint16_t const* row = y.Row(cy);
      uint64_t s6 = 0, s7 = 0;
      for (uint32_t cx = q.x0; cx < q.x1; ++cx) {
        uint64_t v = row[cx];
        s6 += v;
        s7 += (v * v) >> 16;
      }
      sums[6] += s6, sums[7] += s7;
      for (uint32_t k = 0; k < 4; ++k) {
        if (!(enables & (1u << (4 + k)))) continue;
        int64_t const f0 = fir[k][0], f1 = fir[k][1], f2 = fir[k][2], f3 = fir[k][3];
        uint64_t sum = 0;
        uint32_t hit = 0;
        for (uint32_t cx = q.x0; cx < firEnd; ++cx) {
          int64_t acc = f0 * row[cx] + f1 * row[cx + 1] + f2 * row[cx + 2] + f3 * row[cx + 3];
          uint64_t resp = uint64_t(acc < 0 ? -acc : acc) >> 14;
          if (resp < firThd[k]) resp = 0;
          sum += resp;
          hit += resp != 0;
        }
        sums[k] += sum;
        if (k == 0) hits[0] += hit;
      }
      if (cy == 0 || cy + 1 >= y.h) continue;
      for (uint32_t k = 0; k < 2; ++k) {
        if (!(enables & (1u << (10 + k)))) continue;
        int64_t const* m = k2d[k];
        uint16_t const *a = y.Row(cy - 1), *b = row, *c = y.Row(cy + 1);
        uint64_t sum = 0;
        uint32_t hit = 0;
        for (uint32_t cx = k2dX0; cx < k2dX1; ++cx) {
          int64_t acc = 0;
          acc += m[0] * a[cx - 1] + m[1] * a[cx] + m[2] * a[cx + 1];
          acc += m[3] * b[cx - 1] + m[4] * b[cx] + m[5] * b[cx + 1];
          acc += m[6] * c[cx - 1] + m[7] * c[cx] + m[8] * c[cx + 1];
          uint64_t resp = uint64_t(acc < 0 ? -acc : acc) >> 14;
          if (resp < thd2d[k]) resp = 0;
          sum += resp;
          hit += resp != 0;
        }
        sums[4 + k] += sum;
        hits[1 + k] += hit;
      }
    }
    for (uint32_t j = 0; j < 8; ++j) Put64(out, 0x1400 + 32 * w + 4 * j, 0x1600 + 32 * w + 4 * j, sums[j]);
    out->words.push_back({0x2000 + 4 * w, cells});
    out->words.push_back({0x2040 + 4 * w, hits[0]});
    out->words.push_back({0x2080 + 4 * w, hits[1]});
    out->words.push_back({0x20C0 + 4 * w, hits[2]});
    out->afBits |= 1u << w;
  }

  // Histograms: bin = ((sample - offset) x scale) >> 24, scale 0x10000 = 1,
  // 256 bins a component. Histogram 0: R, G, B (colour 0) or the Bayer-Y
  // cells in its first component; histogram 1: R, Gr, Gb, B.
  auto bin = [](uint32_t v, uint32_t offset, uint32_t scale) {
    uint64_t d = v > offset ? v - offset : 0;
    return uint32_t(std::min<uint64_t>((d * scale) >> 24, 255));
  };
  // The samples of region q, each channel c's into bins[c] by offset[c] and scale[c].
  auto binChannels = [&](Rect q, uint32_t* const bins[4], uint32_t const offset[4], uint32_t const scale[4]) {
    if (Levels const* l = levelsOf(q)) {
      for (unsigned c = 0; c < 4; ++c) {
        uint32_t const* n = &l->n[c * size_t(levels)];
        for (uint32_t p = 0; p < levels; ++p)
          if (n[p] != 0) bins[c][bin(level[c][p], offset[c], scale[c])] += n[p];
      }
      return;
    }
    for (uint32_t yy = q.y0; yy < q.y1; ++yy) {
      uint16_t const* row = s.Row(yy);
      for (unsigned parity = 0; parity < 2; ++parity) {
        unsigned c = ChannelOf(first, parity, yy);
        uint32_t* b = bins[c];
        for (uint32_t x = FirstOf(q.x0, parity); x < q.x1; x += 2) b[bin(row[x], offset[c], scale[c])]++;
      }
    }
  };
  bool histOn = R(0xB24) & 1, hist1On = R(0xB80) & 1, colorOn = R(0x5D0) & 1, rowOn = R(0x8D0) & 1;
  out->hist.assign(768, 0);
  out->hist1.assign(1024, 0);
  out->colorHist.assign(4096, 0);
  if (histOn) {
    Rect q = RegionAt(r, 0xB70, s.w, s.h);
    uint32_t colour = (R(0xB24) >> 8) & 7;
    if (colour == 0) {
      uint32_t* bins[4];
      uint32_t offset[4], scale[4];
      for (unsigned c = 0; c < 4; ++c) {
        unsigned k = c == 0 ? 0 : c == 3 ? 2 : 1;
        bins[c] = &out->hist[256 * k];
        offset[c] = R(0xB28 + 4 * k) & 0xFFFF;
        scale[c] = R(0xB34 + 4 * k) & 0x1FFFF;
      }
      binChannels(q, bins, offset, scale);
    } else {
      uint32_t const o = R(0xB28) & 0xFFFF, sc = R(0xB34) & 0x1FFFF;
      uint32_t* const b = out->hist.data();
      for (uint32_t cy = q.y0 / 2; cy < std::min(q.y1 / 2, y.h); ++cy) {
        uint16_t const* row = y.Row(cy);
        for (uint32_t cx = q.x0 / 2; cx < std::min(q.x1 / 2, y.w); ++cx) b[bin(row[cx], o, sc)]++;
      }
    }
    out->dmaBits |= 1u << 24;
  }
  if (hist1On) {
    Rect q = RegionAt(r, 0xBA4, s.w, s.h);
    uint32_t* bins[4];
    uint32_t offset[4], scale[4];
    for (unsigned c = 0; c < 4; ++c) {
      bins[c] = &out->hist1[256 * c];
      offset[c] = R(0xB84 + 4 * c) & 0xFFFF;
      scale[c] = R(0xB94 + 4 * c) & 0x1FFFF;
    }
    binChannels(q, bins, offset, scale);
  }
  // Colour histogram: 64 x 64 bins of the chromaticity of each 2 x 2 cell
  // of its region (index (64 B / S) x 64 + 64 R / S, S = R + G + B with G
  // the mean of the greens), for cells whose Bayer-Y reaches the first
  // luma threshold (0x5DC).
  if (colorOn) {
    Rect q = RegionAt(r, 0x5D4, s.w, s.h);
    uint32_t floor = R(0x5DC) & 0xFFFF;
    uint32_t const cy0 = q.y0 / 2, cy1 = std::max(cy0, std::min(q.y1 / 2, y.h));
    std::vector<std::vector<uint32_t>> parts(BackEnd::Threads());
    BackEnd::Split(cy1 - cy0, [&](uint32_t a, uint32_t b, unsigned part) {
      std::vector<uint32_t>& bins = parts[part];
      bins.assign(4096, 0);
      uint32_t* const b64 = bins.data();
      uint32_t const cx0 = q.x0 / 2, cx1 = std::min(q.x1 / 2, y.w);
      for (uint32_t cy = cy0 + a; cy < cy0 + b; ++cy) {
        CellRow const cell(s, first, cy);
        uint16_t const *luma = y.Row(cy), *rp = cell.ch[0], *g1 = cell.ch[1], *g2 = cell.ch[2], *bp = cell.ch[3];
        for (uint32_t cx = cx0; cx < cx1; ++cx) {
          if (luma[cx] < floor) continue;
          uint32_t const red = rp[2 * cx], blue = bp[2 * cx];
          uint32_t sum = red + (uint32_t(g1[2 * cx]) + g2[2 * cx]) / 2 + blue;
          if (sum == 0) continue;
          uint32_t u = std::min<uint32_t>(red * 64 / sum, 63), v = std::min<uint32_t>(blue * 64 / sum, 63);
          b64[v * 64 + u]++;
        }
      }
    });
    for (auto const& bins : parts)
      for (size_t i = 0; i < bins.size(); ++i) out->colorHist[i] += bins[i];
    out->dmaBits |= 1u << 26;
  }

  // Luma row sum: a 32-bit word for every 4 rows of its region (the region
  // is in multiples of 4, so its height in rows is the block's size in
  // bytes): the sum of those rows' mean Bayer-Y in 8 bits, each row taking
  // the cells of the row pair it lies in.
  std::vector<uint8_t> rows;
  if (rowOn) {
    Rect q = RegionAt(r, 0x8D4, s.w, s.h);
    uint32_t top = std::min((R(0x8D4) >> 16) & 0x1FFF, (R(0x8D8) >> 16) & 0x1FFF);
    uint32_t height = ((R(0x8D8) >> 16) & 0x1FFF) - top;
    std::vector<uint64_t> sums(height / 4, 0);
    for (uint32_t yy = q.y0; yy < q.y1; ++yy) {
      uint32_t cy = yy / 2, word = (yy - top) / 4;
      if (cy >= y.h || word >= sums.size()) continue;
      uint64_t sum = 0, n = 0;
      for (uint32_t cx = q.x0 / 2; cx < std::min(q.x1 / 2, y.w); ++cx, ++n) sum += y.At(cx, cy);
      if (n != 0) sums[word] += (sum / n) >> 8;
    }
    rows.assign(height, 0);
    for (size_t k = 0; k < sums.size(); ++k) {
      uint32_t w = Sat32(sums[k]);
      std::memcpy(&rows[4 * k], &w, 4);
    }
    out->dmaBits |= 1u << 31;
  }

  // Tiles: 16 words a tile, row by row, in the record the white-balance
  // and exposure cores read: the R sums of the four tile slots, their
  // second-channel sums (green for slot 0, luma (77 R + 150 G + 29 B) / 256
  // for slots 1-3), their B sums and their pixel counts: each pixel of a
  // Bayer cell (2 x 2 pixels, G the mean of the two greens) counts with its
  // cell's colour, in 8-bit units (summed at 16 bits, rounded once).
  // The pixel filters are not modelled: every slot takes every cell.
  {
    Rect q = RegionAt(r, 0x8C4, s.w, s.h);
    uint32_t tw = R(0x8CC) & 0xFFF, th = (R(0x8CC) >> 16) & 0xFFF;
    uint32_t sx = R(0x8C4) & 0x1FFF, sy = (R(0x8C4) >> 16) & 0x1FFF;
    uint32_t rw = (R(0x8C8) & 0x1FFF) - std::min(sx, R(0x8C8) & 0x1FFF);
    uint32_t rh = ((R(0x8C8) >> 16) & 0x1FFF) - std::min(sy, (R(0x8C8) >> 16) & 0x1FFF);
    uint32_t cols = tw ? (rw + tw - 1) / tw : 0, nrows = th ? (rh + th - 1) / th : 0;
    out->tiles.assign(size_t(cols) * nrows * 64, 0);
    BackEnd::Split(nrows, [&](uint32_t ty0, uint32_t ty1, unsigned) {
    for (uint32_t ty = ty0; ty < ty1; ++ty)
      for (uint32_t tx = 0; tx < cols; ++tx) {
        Rect t{sx + tx * tw, sy + ty * th, std::min(sx + (tx + 1) * tw, q.x1), std::min(sy + (ty + 1) * th, q.y1)};
        if (t.x0 > t.x1) t.x0 = t.x1;
        if (t.y0 > t.y1) t.y0 = t.y1;
        uint64_t sr = 0, sg = 0, sb = 0, sy8 = 0, n = 0;
        for (uint32_t cy = (t.y0 + 1) / 2; 2 * cy + 1 < t.y1; ++cy) {
          CellRow const cell(s, first, cy);
          uint16_t const *rp = cell.ch[0], *g1 = cell.ch[1], *g2 = cell.ch[2], *bp = cell.ch[3];
          uint32_t r0 = 0, g0 = 0, b0 = 0, y0 = 0, n0 = 0;  // a row's sums fit 32 bits (4095 cells of 16 bits)
          uint32_t const cx0 = (t.x0 + 1) / 2, cx1 = t.x1 / 2;  // cells with 2 cx + 1 < x1
          for (uint32_t cx = cx0; cx < cx1; ++cx) {
            uint32_t const red = rp[2 * cx], blue = bp[2 * cx];
            uint32_t gm = (uint32_t(g1[2 * cx]) + g2[2 * cx]) / 2;
            r0 += red, g0 += gm, b0 += blue, y0 += (77 * red + 150 * gm + 29 * blue) >> 8, ++n0;
          }
          sr += 4 * uint64_t(r0), sg += 4 * uint64_t(g0), sb += 4 * uint64_t(b0), sy8 += 4 * uint64_t(y0), n += 4 * uint64_t(n0);
        }
        auto to8 = [](uint64_t v16) { return Sat32((v16 + 128) >> 8); };
        uint32_t rec[16];
        for (uint32_t k = 0; k < 4; ++k) {
          rec[k] = to8(sr);
          rec[4 + k] = to8(k == 0 ? sg : sy8);
          rec[8 + k] = to8(sb);
          rec[12 + k] = Sat32(n);
        }
        std::memcpy(&out->tiles[(size_t(ty) * cols + tx) * 64], rec, 64);
      }
    });
  }

  // Misc DMA image: row sums, colour histogram, histogram 0, histogram 1
  // (those enabled), then the packed window results: per enabled AE/AWB
  // window words 0-15 (and 16-23 when its bit 30 is set), per enabled AF
  // window words 0-31, 32-43 (bit 8), 44-55 (bit 9), 56-62 and a pad word
  // (bits 10-11).
  auto append = [&](void const* p, size_t n) {
    auto const* b = static_cast<uint8_t const*>(p);
    out->misc.insert(out->misc.end(), b, b + n);
  };
  append(rows.data(), rows.size());
  if (colorOn) append(out->colorHist.data(), out->colorHist.size() * 4);
  if (histOn) append(out->hist.data(), out->hist.size() * 4);
  if (hist1On) append(out->hist1.data(), out->hist1.size() * 4);
  auto wordAt = [&](uint32_t off) {
    for (auto const& [o, v] : out->words)
      if (o == off) return v;
    return 0u;
  };
  bool packed = false;
  for (uint32_t w = 0; w < 8; ++w) {
    if (!(out->statBits & (1u << (16 + w)))) continue;
    static const uint32_t kGroups[6] = {0xE00, 0xE80, 0xF00, 0xF80, 0x1180, 0x1200};
    uint32_t e[24];
    for (uint32_t g = 0; g < 6; ++g)
      for (uint32_t j = 0; j < 4; ++j) e[4 * g + j] = wordAt(kGroups[g] + 16 * w + 4 * j);
    append(e, (R(0x860 + 4 * w) & 0x40000000u) ? 96 : 64);
    packed = true;
  }
  for (uint32_t w = 0; w < 16; ++w) {
    if (!(out->afBits & (1u << w))) continue;
    uint32_t e[64] = {};
    for (uint32_t j = 0; j < 8; ++j) {
      e[2 * j] = wordAt(0x1400 + 32 * w + 4 * j);
      e[2 * j + 1] = wordAt(0x1600 + 32 * w + 4 * j);
    }
    for (uint32_t k = 0; k < 4; ++k) e[16 + k] = wordAt(0x2000 + 0x40 * k + 4 * w);
    uint32_t ctl = R(0x8DC + 4 * w);
    append(e, 128);
    if (ctl & (1u << 8)) append(e + 32, 48);
    if (ctl & (1u << 9)) append(e + 44, 48);
    if (ctl & (3u << 10)) append(e + 56, 32);
    packed = true;
  }
  if (packed) out->dmaBits |= 1u << 27;
  out->dmaBits |= 1u << 30;
  return true;
}

bool FEStatsBlocks::FrameEnd(unsigned block, unsigned bank, RawFrame const& frame) {
  if (frame.pixels == nullptr || frame.stride < 2 * frame.width) return FrameEnd(block, bank, frame, nullptr);
  auto const* src = reinterpret_cast<uint8_t const*>(frame.pixels);
  auto copy = std::make_shared<std::vector<uint8_t>>(src, src + size_t(frame.stride) * frame.height);
  RawFrame own = frame;
  own.pixels = reinterpret_cast<uint16_t const*>(copy->data());
  return FrameEnd(block, bank, own, std::move(copy));
}

bool FEStatsBlocks::FrameEnd(unsigned block, unsigned bank, RawFrame const& frame, std::shared_ptr<void const> keep) {
  if (block > 1 || bank > 1 || frame.pixels == nullptr || frame.bitDepth < 8 || frame.bitDepth > 16 ||
      frame.width == 0 || frame.height == 0 || frame.stride < 2 * frame.width) {
    ++refused_;
    return false;
  }
  if (stalled_[block]) return true;
  // The block latches its registers at the frame's end and works from its
  // own copy of the frame: the computation begins now on a background
  // thread where there is one, and the completion takes its result.
  struct Pending {
    std::vector<uint32_t> regs;
    std::shared_ptr<void const> pixels;
    RawFrame frame;
    FEStatsResult result;
    bool computed = false;
    std::shared_ptr<world::Pending> work;
  };
  auto p = std::make_shared<Pending>();
  uint32_t const* bankWords = Model().BankWords(bank);
  p->regs.assign(bankWords, bankWords + kBankBytes / 4);
  p->pixels = std::move(keep);
  p->frame = frame;
  uint64_t gen = generation_;
  uint32_t w = std::min<uint32_t>(p->regs[kBlockBase[block] / 4] & 0x1FFF, frame.width);
  uint32_t h = std::min<uint32_t>((p->regs[kBlockBase[block] / 4] >> 16) & 0x1FFF, frame.height);
  // (The work holds its inputs until it has run, whatever becomes of the event.)
  p->work = StartInBackground([p, block] {
    p->computed = Compute(p->regs.data(), kBlockBase[block], p->frame, &p->result);
  });
  board::ScheduleAt(board::Now() + Duration(uint64_t(w) * h), [this, block, bank, gen, p] {
    if (p->work)
      p->work->Wait();
    else
      p->computed = Compute(p->regs.data(), kBlockBase[block], p->frame, &p->result);
    if (gen != generation_) return;
    if (p->computed) Complete(block, bank, p->result);
  });
  return true;
}

struct FEStatsBlocks::Ahead {
  struct Block {
    uint32_t size = 0;  // register 0x000 at the frame start
    std::shared_ptr<std::vector<uint16_t>> pixels;
    std::shared_ptr<world::Pending> work;
  };
  FrameKey key;
  uint32_t route = 0;
  Block blocks[2];
};

std::shared_ptr<FEStatsBlocks::Ahead> FEStatsBlocks::SensorFrameStart(chips::SensorFrame const& f, uint32_t route) {
  if (world::Pending::Threads() == 0 || f.extraLux) return nullptr;  // a light of its own may change mid-frame
  auto ahead = std::make_shared<Ahead>();
  ahead->key = FrameKey(f);
  ahead->route = route;
  unsigned bank = (route >> 1) & 1;
  for (unsigned block = 0; block < 2; ++block) {
    if (!((route >> (16 + block)) & 1)) continue;
    uint32_t size = Model().BankWords(bank)[kBlockBase[block] / 4];
    uint32_t w = size & 0x1FFF, h = (size >> 16) & 0x1FFF;
    if (w == 0 || h == 0) continue;
    Ahead::Block& b = ahead->blocks[block];
    b.size = size;
    b.pixels = std::make_shared<std::vector<uint16_t>>(size_t(w) * h);
    world::RawRequest rq = chips::FrameRequest(f, w, h);
    auto frame = std::make_shared<chips::SensorFrame>(f);
    std::shared_ptr<std::vector<uint16_t>> px = b.pixels;
    b.work = StartInBackground([frame, rq, px, w] {
      world::RenderRaw(frame->scene, frame->light, rq, px->data(), w * 2);
    });
  }
  return ahead;
}

unsigned FEStatsBlocks::SensorFrameEnd(chips::SensorFrame const& f, uint32_t route) {
  return SensorFrameEnd(f, route, nullptr);
}

unsigned FEStatsBlocks::SensorFrameEnd(chips::SensorFrame const& f, uint32_t route, Ahead* ahead) {
  unsigned bank = (route >> 1) & 1, fed = 0;
  for (unsigned block = 0; block < 2; ++block) {
    if (!((route >> (16 + block)) & 1)) continue;
    uint32_t size = Model().BankWords(bank)[kBlockBase[block] / 4];
    uint32_t w = size & 0x1FFF, h = (size >> 16) & 0x1FFF;
    if (w == 0 || h == 0) continue;
    // The frame rendered ahead when nothing it depends on moved since.
    std::shared_ptr<std::vector<uint16_t>> px;
    if (ahead != nullptr && ahead->key == FrameKey(f) && ((ahead->route ^ route) & 2) == 0 &&
        ahead->blocks[block].size == size && ahead->blocks[block].work) {
      ahead->blocks[block].work->Wait();
      px = std::move(ahead->blocks[block].pixels);
      ++ahead_;
    } else {
      px = std::make_shared<std::vector<uint16_t>>(size_t(w) * h);
      world::RawRequest const rq = chips::FrameRequest(f, w, h);
      world::RenderRaw(f.scene, f.light, rq, px->data(), w * 2);
    }
    RawFrame const frame{px->data(), w, h, w * 2, f.bitDepth};
    if (FrameEnd(block, bank, frame, std::move(px))) ++fed;
  }
  return fed;
}

void FEStatsBlocks::Complete(unsigned block, unsigned bank, FEStatsResult const& r) {
  Isp& isp = Model();
  uint32_t base = kBlockBase[block];
  uint32_t* regs = isp.BankWords(bank);
  for (auto const& [off, v] : r.words) regs[(base + off) / 4] = v;
  isp.TableStore(bank, kHistTable[block]) = r.hist;
  isp.TableStore(bank, kHist1Table[block]) = r.hist1;
  isp.TableStore(bank, kColorHistTable[block]) = r.colorHist;
  // The statistics DMAs: misc (0x28E8 address, 0x28EC words) and tiles
  // (0x2900, 0x2904), each cut at its programmed size.
  auto dma = [&](uint32_t enableOff, uint32_t addrOff, uint32_t sizeOff, std::vector<uint8_t> const& image) {
    if (!(regs[(base + enableOff) / 4] & 1) || image.empty()) return;
    uint64_t room = uint64_t(regs[(base + sizeOff) / 4]) * 4, n = std::min<uint64_t>(room, image.size());
    if (n < image.size()) ++clipped_;
    if (n == 0) return;
    uint64_t address = regs[(base + addrOff) / 4] & ~63u;
    uint8_t* p = isp.Memory(address, n, false);
    if (p == nullptr) {
      isp.DmaWriteRefused(kOutDma[block]);
      return;
    }
    std::memcpy(p, image.data(), n);
  };
  dma(0x28D8, 0x28E8, 0x28EC, r.misc);
  dma(0x28F0, 0x2900, 0x2904, r.tiles);
  ++frames_;
  if (r.statBits) isp.RaiseSource(kWindowSource[block], r.statBits);
  if (r.afBits) isp.RaiseSource(kAFSource[block], r.afBits);
  for (uint32_t s : kDmaSources[block]) isp.RaiseSource(s, r.dmaBits);
  isp.RaiseSource(kPipeSource[block], 1u << block);
}

void FEStatsBlocks::Reset() {
  ++generation_;
  frames_ = refused_ = clipped_ = ahead_ = 0;
  stalled_[0] = stalled_[1] = false;
}

FEStatsBlocks& FEStats() {
  static FEStatsBlocks blocks;
  return blocks;
}

}  // namespace isp
