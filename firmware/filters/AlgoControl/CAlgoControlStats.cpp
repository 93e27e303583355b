// Layout of the statistics buffers the controller describes to the flows,
// and the colour-range and exposure-matched tone-curve helpers of the
// colour set-ups.
#include <string.h>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/FESTAT/FEStatFrameMeta.h"

namespace {

u32 Align64(u32 x) { return (x + 63u) & ~63u; }
u32 Div(u32 a, u32 b) { return b ? a / b : 0; }

enum : u32 { kStatsHeaderSection = 1152, kMiscFixed = 5248, kFixedSection = 4864 };

}  // namespace

u32 CAlgoControl::UpdateMiscStatDMASize(sAlgoStatsLayoutIn const& in) {
  u32 size = 0;
  if (in.histAOn) size += in.histASize;
  if (in.histBOn) size += in.histBSize;
  if (in.hist3On) size += 16384;
  if (in.hist4On) size += 3072;
  if (in.hist5On) size += 3072;
  if (in.hist6On) size += 4096;
  for (u32 i = 0; i < 8; ++i)
    if (in.subWindowEnable[i][0] || in.subWindowEnable[i][1]) size += (in.wideWindowMask >> i) & 1 ? 96 : 64;
  for (u32 i = 0; i < 16; ++i) {
    if (!((in.regionEnableMask >> i) & 1)) continue;
    size += (in.regionExtMask[0] >> i) & 1 ? 176 : 128;
    if ((in.regionExtMask[1] >> i) & 1) size += 48;
    if ((in.regionExtMask[2] >> i) & 1) size += 32;
  }
  return size;
}

sAlgoStatsLayout CAlgoControl::StatsLayout(sAlgoStatsLayoutIn const& in) {
  sAlgoStatsLayout l;
  l.tileOffset = kStatsHeaderSection;
  l.tileSize = u32(in.tilesX) * in.tilesY * 64;
  l.miscOffset = Align64(l.tileOffset + l.tileSize);
  l.miscSize = UpdateMiscStatDMASize(in) + kMiscFixed;
  u32 const blocks = Div(in.width, in.blockWidth) * Div(in.height, in.blockHeight);
  l.focusOffset = Align64(l.miscOffset + l.miscSize + kFixedSection);
  l.focusSize = in.focusWindows * blocks * 2;
  l.localHistOffset = Align64(l.focusOffset + l.focusSize);
  l.localHistSize = in.localHistOn ? blocks * 128 : 0;
  l.total = Align64(l.localHistOffset + l.localHistSize);
  return l;
}

int CAlgoControl::StatHdrBufferFill(unsigned long c, u8 stream) {
  if (c >= mChannels || stream >= 2) return -1;
  sAlgoControlChDescr& d = mpChDescr[c];
  auto* hdr = reinterpret_cast<_FE_3A_Stats_Vuno*>(d.statHdr[stream]);
  auto* fe = static_cast<CISPFEStatsDrvVuno*>(d.drivers[kDrvFEStats0 + stream]);
  if (hdr == nullptr || fe == nullptr) return -1;
  fe->StatsHdrGet(hdr);
  // The directory the front-end statistics filter lays out too: the buffer
  // the flow is given holds what the block writes.
  d.statsBufSize[stream] = FEStatLayoutFill(hdr);
  return 0;
}

void CAlgoControl::GetHITHStatSize(sAlgoControlChDescr* d, u32* sizes) {
  u32 const s[3] = {9216, 6144, 4096};
  u32 const off[3] = {128, Align64(9216 + 128), Align64(6144 + Align64(9216 + 128))};
  memcpy(d->hithSize, s, sizeof s);
  memcpy(d->hithOffset, off, sizeof off);
  if (sizes) memcpy(sizes, s, sizeof s);
}

void CAlgoControl::MapColorRange(u32 mode, sCLRProcColorRangeSetting* out) {
  static i16 const kSets[3][9] = {
      {1225, 2404, 467, -691, -1357, 2048, 2048, -1715, -333},  // BT.601 full range
      {1052, 2065, 401, -607, -1192, 1799, 1799, -1506, -293},  // BT.601 limited range
      {748, 2516, 254, -412, -1387, 1799, 1799, -1634, -165},   // BT.709 limited range
  };
  u32 const set = mode == kColorRangeLimited601 || mode == kColorRangeLimited709 ? mode : 0;
  memset(out, 0, sizeof *out);
  memcpy(out->coef, kSets[set], sizeof out->coef);
  out->lumaOffset = set ? 4096 : 0;
  out->chromaOffset[0] = out->chromaOffset[1] = 32768;
  for (u16& m : out->clipMax) m = 65535;
}

namespace {

// The curve at p (units of 1/256 entry), linearly between its neighbours.
u32 At(u16 const* in, u32 n, u32 p) {
  u32 i = p >> 8, f = p & 255;
  if (i >= n - 1) return in[n - 1];
  return u32((i32(in[i]) * 256 + (i32(in[i + 1]) - i32(in[i])) * i32(f)) / 256);
}

}  // namespace

void CAlgoControl::MatchToneCurveForExposure(u16 const* in, u16* out, u16*, u32 n, u32 ratio) {
  if (!in || !out || n < 2 || ratio == 0) return;
  if (ratio > 256) {
    // A brighter exposure: the curve reaches its top earlier.
    memcpy(out, in, n * sizeof *out);
    u32 k = n - 1;
    for (u32 i = 0; i < n; ++i)
      if (in[i] == 65535) {
        k = i;
        break;
      }
    u32 m = (((u64(k) << 16) / ratio) + 128) >> 8;
    if (m > n - 1) m = n - 1;
    for (u32 j = 0; j <= m; ++j) {
      u32 p = m ? u32(u64(256) * k * j / m) : 0;
      out[j] = u16(u64(At(in, n, p)) * in[m] / 65535);
    }
    return;
  }
  // A darker one: entry i of the input sits at i x (65536 / ratio) / 256.
  u32 const step = 65536 / ratio;
  u64 const lastPos = u64(n - 1) * step;
  for (u32 j = 0; j < n; ++j) {
    u64 target = u64(256) * j;
    if (target > lastPos) break;
    u32 i = u32(target / step), f = u32(target - u64(i) * step);
    u32 v = i + 1 < n ? u32((u64(in[i]) * (step - f) + u64(in[i + 1]) * f) / step) : in[i];
    out[j] = u16(v);
  }
  u16 const f = out[n - 1] ? u16(16776960u / out[n - 1]) : 0;
  for (u32 i = 0; i < n; ++i) {
    u32 v = (u32(f) * out[i] + 128) >> 8;
    out[i] = u16(v > 65535 ? 65535 : v);
  }
}
