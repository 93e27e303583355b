// The statistics buffer's directory and the per-frame gain arithmetic of
// the statistics filter, as pure functions of the header and the metadata.
#include "filters/FESTAT/FEStatFrameMeta.h"

namespace {
// Clearing low bits rounds down, so callers add 63 first to round up. The mask works only while
// kFEStatAlign is a power of two.
u32 Down64(u32 v) { return v & ~(kFEStatAlign - 1); }
bool Bit(u16 mask, u32 i) { return ((mask >> i) & 1u) != 0; }
}  // namespace

// Keeps two totals: `base` for the sums and histograms, and `size`, which adds the packed window
// results. A window enabled for both AE and AWB counts once. A focus window with all its options
// takes 176 + 48 + 32 = 256 bytes.
u32 FEStatMiscSizeUpdate(_FE_3A_Stats_Vuno* h) {
  u32 base = 0;
  if (h->lumaRowSumEnable != 0) base += h->lumaRowSumHeight;
  if (FEStatHdr16(h, kFEStatHdrColSumEnable) != 0) base += FEStatHdr16(h, kFEStatHdrColSumWidth);
  if (h->colorHistEnable != 0) base += 16384;
  if (h->histEnable != 0) base += 3072;
  if (FEStatHdr16(h, kFEStatHdrComp14Enable) != 0) base += 3072;
  if (h->hist1Enable != 0) base += 4096;
  u32 size = base;
  for (u32 i = 0; i < 8; ++i)
    if (h->aeEnable[i] != 0 || h->awbEnable[i] != 0) size += Bit(h->aeAwbExtMask, i) ? 96 : 64;
  for (u32 i = 0; i < 16; ++i) {
    if (h->afEnable[i] == 0) continue;
    size += Bit(h->afSumMask, i) ? 176 : 128;
    if (Bit(h->afSum2Mask, i)) size += 48;
    if (Bit(h->afCountMask, i)) size += 32;
  }
  FEStatHdr32Set(h, kFEStatHdrMiscReserve, base + kFEStatMiscReserveExtra);
  FEStatHdr32Set(h, kFEStatHdrMiscSize, size);
  return size;
}

u32 FEStatLocalHistSize(_FE_3A_Stats_Vuno const* h) {
  u32 const region = FEStatHdr32(h, kFEStatHdrLocalRegion);
  // Only whole blocks count. A 1920 x 1080 region with 240 x 270 blocks and 64 bins needs 8 * 4 *
  // 64 * 2 = 4096 bytes. A zero block size returns before the divisions.
  u32 const bw = FEStatHdr16(h, kFEStatHdrLocalBlockW), bh = FEStatHdr16(h, kFEStatHdrLocalBlockH);
  if (bw == 0 || bh == 0) return 0;
  u64 const n = (u64)((region >> 16) / bw) * ((region & 0xFFFF) / bh) * FEStatHdr16(h, kFEStatHdrLocalBins) * 2;
  u64 const rounded = (n + 63) & ~63ull;
  // A block count the 32-bit directory cannot hold is no histogram at all.
  return rounded > 0xFFFFFFFFull ? 0 : (u32)rounded;
}

// Places tiles, misc items, thumbnails, local histograms and FPNS one after another, each offset
// derived from the end of the block before. A disabled block still gets an offset, with size 0.
u32 FEStatLayoutFill(_FE_3A_Stats_Vuno* h) {
  u32 const tiles = (u32)h->tileColumns * h->tileRows * 64;
  FEStatHdr32Set(h, kFEStatHdrTileOffset, kFEStatTileBlockOffset);
  FEStatHdr32Set(h, kFEStatHdrTileSize, tiles);
  u32 const misc = Down64(kFEStatTileBlockOffset + tiles + 63);
  FEStatHdr32Set(h, kFEStatHdrMiscOffset, misc);
  // Must come before the thumbnail offset, which reads the reserve that this call writes.
  FEStatMiscSizeUpdate(h);
  // 4927 equals 4864 + 63: the largest packed results (8 windows of 96 bytes and 16 of 256), plus
  // the rounding.
  u32 const thumb = Down64(misc + FEStatHdr32(h, kFEStatHdrMiscReserve) + 4927);
  u32 thumbSize = 0;
  u32 const count = FEStatHdr32(h, kFEStatHdrThumbCount);
  u32 const fx = FEStatHdr16(h, kFEStatHdrThumbFactorX), fy = FEStatHdr16(h, kFEStatHdrThumbFactorX + 2);
  if (count != 0 && fx != 0 && fy != 0) {
    u32 const region = FEStatHdr32(h, kFEStatHdrThumbRegion);
    thumbSize = count * ((region >> 16) / fx) * ((region & 0xFFFF) / fy) * 2;
  }
  FEStatHdr32Set(h, kFEStatHdrThumbOffset, thumb);
  FEStatHdr32Set(h, kFEStatHdrThumbSize, thumbSize);
  u32 const local = Down64(thumb + 63 + thumbSize);
  u32 const localSize = FEStatHdr16(h, kFEStatHdrLocalEnable) != 0 ? FEStatLocalHistSize(h) : 0;
  FEStatHdr32Set(h, kFEStatHdrLocalOffset, local);
  FEStatHdr32Set(h, kFEStatHdrLocalSize, localSize);
  FEStatHdr32Set(h, kFEStatHdrFPNSOffset, local + localSize);
  FEStatHdr32Set(h, kFEStatHdrFPNSSize, 0);
  h->totalSize = FEStatTotalSize(h);
  return h->totalSize;
}

// Reads the FPNS entry from the header, so the total has to be computed again when that entry
// changes.
u32 FEStatTotalSize(_FE_3A_Stats_Vuno const* h) {
  return Down64(FEStatHdr32(h, kFEStatHdrFPNSOffset) + FEStatHdr32(h, kFEStatHdrFPNSSize) + 63);
}

sFEStatGains FEStatGainsCompute(u16 preGain, u32 digitalGain, u16 multiplier, u32 redGain, u32 blueGain) {
  sFEStatGains r{};
  u32 g = (u32)preGain * 16;
  u32 f = 256;
  // Gain beyond 16 bits moves into the 8.8 factor f. A preGain of 8192 gives g = 131072, so f
  // becomes 512 (twice) and g stays at 65535.
  if (g >= 65536) {
    f = (u32)(((u64)g * 256) / 65535);
    g = 65535;
  }
  r.iblcGain = g;
  r.overflow = f;
  u64 const d = ((u64)digitalGain * multiplier) >> 8;
  u64 green = ((f * d) >> 7) & 0x7FFFF;
  u64 blue = ((((u64)blueGain * f) >> 8) * d) >> 13;
  u64 red = ((((u64)redGain * f) >> 8) * d) >> 13;
  u64 largest = green > blue ? green : blue;
  if (red > largest) largest = red;
  if (largest > 0x1FFFC) {
    // All three gains shrink by one 8.8 factor, which keeps the colour balance apart from
    // rounding. A largest gain of 262136 gives k = 128, so each is halved.
    u64 const k = 0x1FFFC00ull / largest;
    green = (green * k) >> 8;
    blue = (blue * k) >> 8;
    red = (red * k) >> 8;
  }
  r.green = (u32)green;
  r.red = (u32)red;
  r.blue = (u32)blue;
  return r;
}

// Adds up each column of the matrix, treats negative sums as 0 and scales the rest to a total of
// about 2048. Sums of 100, 200 and 100 give 512, 1024 and 512; when all are zero the weights are
// zero.
void FEStatLTMWeights(i16 const m[9], i16 w[3]) {
  u16 s[3];
  for (u32 j = 0; j < 3; ++j) {
    i32 const v = (i32)m[j] + m[3 + j] + m[6 + j];
    s[j] = (u16)(v < 0 ? 0 : v);
  }
  u16 const t = (u16)(s[0] + s[1] + s[2]);
  for (u32 j = 0; j < 3; ++j) w[j] = t != 0 ? (i16)(((u32)s[j] << 11) / t) : 0;
}

namespace {
struct BuiltinSlin {
  u32 v[kFEStatSlinEntries];
  constexpr BuiltinSlin() : v() {
    // Identity on the first four points, then 12 below it, reaching the top.
    for (u32 i = 0; i < kFEStatSlinEntries; ++i) v[i] = i < 4 ? 256 * i : 256 * i - 12;
    v[kFEStatSlinEntries - 1] = 65535;
  }
};
constexpr BuiltinSlin kBuiltinSlin;
}  // namespace

// The table is a constant with static storage, so the pointer stays valid and must not be freed.
u32 const* FEStatBuiltinSlin() { return kBuiltinSlin.v; }

// Values 0 to 4, 7 and 8 give quarter size, 5 and 6 half size, and larger ones fall back to 0x25
// at full size. For k = 7, 1920 x 1080 becomes 0x27 at 480 x 270.
sFEStatPixelOut FEStatPixelOutFormat(u32 k, u32 width, u32 height) {
  if (k <= 4 || k == 7 || k == 8) return {0x20 + k, width / 4, height / 4};
  if (k == 5 || k == 6) return {0x20 + k, width / 2, height / 2};
  return {0x25, width, height};
}

u32 FEStatRawInputFormat(u32 rawFormat) {
  static i32 const kFormats[16] = {0, 1, 2, 3, 9, -1, -1, 18, -1, -1, -1, 16, -1, -1, 10, 4};
  // The range test comes before the lookup. Entries of -1 and values from 16 up both return all
  // ones, so callers have one value to check.
  return rawFormat < 16 && kFormats[rawFormat] >= 0 ? (u32)kFormats[rawFormat] : 0xFFFFFFFFu;
}
