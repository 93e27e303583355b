// Front-end statistics decimation, crop and windows: every window and region
// is kept at full resolution and re-derived in block coordinates whenever
// the decimation or the crop changes.
#include <string.h>

#include "bases/CSensorTuningParam.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"

namespace AlgoSetup {

void RegionToBlock(sBTRect const& r, sBTRect const& crop, u32 hdec, u32 vdec, u32 out[4]) {
  i64 right = i64(r.x) + r.width - crop.x;
  i64 bottom = i64(r.y) + r.height - crop.y;
  if (right < 8) right = 8;
  if (bottom < 8) bottom = 8;
  if (crop.width != 0 && right >= crop.width) right = crop.width;
  if (crop.height != 0 && bottom >= crop.height) bottom = crop.height;
  i64 left = i64(r.x) - crop.x, top = i64(r.y) - crop.y;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  out[0] = (u32(left) >> hdec) & ~3u;
  out[1] = (u32(top) >> vdec) & ~3u;
  out[2] = (u32(right) >> hdec) & ~3u;
  out[3] = (u32(bottom) >> vdec) & ~3u;
}

}  // namespace AlgoSetup

namespace {
u32 Div(u32 a, u32 b) { return b != 0 ? a / b : 0; }
sBTRect BT(sAlgoRect const& r) { return {r.x, r.y, r.w, r.h}; }
}  // namespace

void CAlgoControlVuno::StatDecimationProcess(unsigned long channel, u8 block, sMetaData* meta) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= kAlgoStatBlocks || meta == nullptr) {
    LUMO_ERR("%s: statistics decimation of channel %lu block %u refused", Name(), channel, u32(block));
    return;
  }
  sAlgoStatBlock& r = s->stats[block];
  sAlgoControlStatsStream& st = *StatStream(channel, block);
  sAlgoSetupFrameMeta const* f = AlgoSetupFrameMeta(meta);
  if (CTuningParamService::instance != nullptr && !r.passUndecimated) {
    CSensorTuningParam* t = CTuningParamService::instance->TuningParamsByID(f->tuningId);
    u8 h = r.reqHdec, v = r.reqVdec;
    if (t != nullptr) t->StatDecimationGet(f->sensorMode, &h, &v, 1);
    if (h != r.reqHdec || v != r.reqVdec) {
      r.reqHdec = h;
      r.reqVdec = v;
      r.decimationChanged = 1;
    }
  }
  sAlgoRect crop{f->imageWindow[0] + f->sensorWindow[0], f->imageWindow[1] + f->sensorWindow[1], f->imageWindow[2],
                 f->imageWindow[3]};
  bool reprogram = r.decimationChanged != 0;
  // A header that does not yet carry the unit's input size (the host sized
  // the unit after the header was last filled) is filled again.
  if (_FE_3A_Stats_Vuno* hdr = StatHeader(channel, block)) {
    u16 dw, dh;
    memcpy(&dw, reinterpret_cast<u8 const*>(hdr) + kAlgoHdrDecimatedWidth, 2);
    memcpy(&dh, reinterpret_cast<u8 const*>(hdr) + kAlgoHdrDecimatedHeight, 2);
    if (dw != u16(r.fullWidth >> r.reqHdec) || dh != u16(r.fullHeight >> r.reqVdec)) reprogram = true;
  }
  if (!(crop == st.preCrop)) {
    st.preCrop = crop;
    reprogram = true;
  }
  if (reprogram) {
    DecimationAndCropUpdate(channel, block);
    r.decimationChanged = 0;
  }
}

void CAlgoControlVuno::DecimationAndCropUpdate(unsigned long channel, u8 block) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= kAlgoStatBlocks) {
    LUMO_ERR("%s: decimation update of channel %lu block %u refused", Name(), channel, u32(block));
    return;
  }
  sAlgoStatBlock& r = s->stats[block];
  sAlgoControlStatsStream& st = *StatStream(channel, block);
  _FE_3A_Stats_Vuno* hdr = StatHeader(channel, block);
  st.decX = r.reqHdec;
  st.decY = r.reqVdec;
  u32 hdec = st.decX, vdec = st.decY;
  sBTRect const crop = BT(st.preCrop);
  if (hdr != nullptr) {
    hdr->decimationShiftX = st.decX;
    hdr->decimationShiftY = st.decY;
    FEStatHdr16Set(hdr, kAlgoHdrDecimatedWidth, u16(r.fullWidth >> hdec));
    FEStatHdr16Set(hdr, kAlgoHdrDecimatedHeight, u16(r.fullHeight >> vdec));
    FEStatHdr32Set(hdr, kFEStatHdrScaleX, 0x10000);
    FEStatHdr32Set(hdr, kFEStatHdrScaleX + 4, 0x10000);
  }
  if (block == 2) return;
  CISPFEStatsDrvVuno* d = s->feStats[block];
  if (d == nullptr) return;
  d->DecimationConfig(hdec, vdec);

  // The windows asked for, fitted again (AWB windows 2 and 3 follow the face).
  static constexpr u32 kAwbWindows[6] = {0, 1, 4, 5, 6, 7};
  for (u32 w : kAwbWindows) {
    sAlgoRect const q = st.awbReq[w];
    if (q.w != 0 && q.h != 0) ConfigAWBWindow(channel, block, w, q);
  }
  for (u32 w = 0; w < 16; ++w) {
    sAlgoRect const q = st.afReq[w];
    if (q.w != 0 && q.h != 0) ConfigAFWindow(channel, block, w, q);
  }

  for (u32 c = 1; c <= 11; ++c) {
    sBTRect const& g = r.regions[c];
    if (g.width == 0 || g.height == 0) continue;
    u32 k[4];
    AlgoSetup::RegionToBlock(g, crop, hdec, vdec, k);
    u32 x0 = k[0], y0 = k[1], x1 = k[2], y1 = k[3];
    switch (c) {
      case 1:
        if (s->feBlc[block] != nullptr) s->feBlc[block]->RegionSet(x0, y0, x1, y1);
        break;
      case 2:
        if (s->feIblc[block] != nullptr) s->feIblc[block]->RegionSet(x0, y0, x1, y1);
        if (s->feAfIblc[block] != nullptr) s->feAfIblc[block]->RegionSet(x0, y0, x1, y1);
        break;
      case 3: d->ColorHistogramRegionSet(x0, y0, x1, y1); break;
      case 4:
        d->LumaRowSumRegionSet(x0, y0, x1, y1);
        if (hdr != nullptr) hdr->lumaRowSumHeight = u16(y1 - y0);
        break;
      case 5: d->HistogramRegionSet(x0, y0, x1, y1); break;
      case 6: d->Histogram1RegionSet(x0, y0, x1, y1); break;
      case 7: {
        if (r.tileWidth == 0 || r.tileHeight == 0) break;
        u32 nx = g.width / r.tileWidth, ny = g.height / r.tileHeight;
        u32 ix = Div(x1 - x0, nx) & ~3u, iy = Div(y1 - y0, ny) & ~3u;
        d->TileRegisonSet(x0, y0, x0 + ix * nx, y0 + iy * ny);
        d->TileIntervalSet(iy, ix);
        StatHdrTileOffsetUpdate(channel, block);
        break;
      }
      case 8:
        if (s->feLsc[block] != nullptr) s->feLsc[block]->RegionSet(x0, y0, x1, y1);
        break;
      case 9: {
        if (r.thumbBlockWidth == 0 || r.thumbBlockHeight == 0) break;
        u32 nx = g.width / r.thumbBlockWidth, ny = g.height / r.thumbBlockHeight;
        u32 bw = Div(x1 - x0, nx) & ~1u, bh = Div(y1 - y0, ny) & ~1u;
        if (bw < 16) bw = 16;
        if (bh < 2) bh = 2;
        u32 xe = x0 + bw * nx, ye = y0 + bh * ny;
        u32 limitX = u32(st.fullW) >> hdec, limitY = u32(st.fullH) >> vdec;
        if (xe > limitX) {
          u32 excess = xe - limitX;
          xe = limitX;
          x0 -= excess < x0 ? excess : x0;
        }
        if (ye > limitY) {
          u32 excess = ye - limitY;
          ye = limitY;
          y0 -= excess < y0 ? excess : y0;
        }
        d->ThumbnailRegionSet(x0, y0, xe, ye);
        d->ThumbnailDownsampleFactorSet(bw, bh);
        if (hdr != nullptr) {
          FEStatHdr16Set(hdr, kFEStatHdrThumbStartX, u16(x0));
          FEStatHdr16Set(hdr, kFEStatHdrThumbStartX + 2, u16(y0));
          FEStatHdr16Set(hdr, kFEStatHdrThumbFactorX, u16(bw));
          FEStatHdr16Set(hdr, kFEStatHdrThumbFactorX + 2, u16(bh));
          FEStatHdr32Set(hdr, kFEStatHdrThumbRegion, (nx * bw) << 16 | (ny * bh));
        }
        break;
      }
      case 10: {
        if (r.localHistBlockWidth == 0 || r.localHistBlockHeight == 0) break;
        u32 nx = g.width / r.localHistBlockWidth, ny = g.height / r.localHistBlockHeight;
        u32 bw = Div(x1 - x0, nx), bh = Div(y1 - y0, ny);
        d->LocalHistRegionSet(x0, y0, x0 + bw * nx, y0 + bh * ny);
        d->LocalHistogramBlockSizeSet(bw, bh);
        if (hdr != nullptr) {
          FEStatHdr32Set(hdr, kFEStatHdrLocalRegion, (bw * nx) << 16 | (bh * ny));
          FEStatHdr16Set(hdr, kFEStatHdrLocalBlockW, u16(bw));
          FEStatHdr16Set(hdr, kFEStatHdrLocalBlockH, u16(bh));
        }
        break;
      }
      case 11:
        d->FPNSRegionSet(x0, y0, x1, y1);
        if (hdr != nullptr) FEStatHdr32Set(hdr, kFEStatHdrFPNSRegion, (x1 - x0) << 16 | (y1 - y0));
        break;
      default: break;
    }
  }

  if (r.lscGrid[0] != 0 && r.lscGrid[1] != 0 && s->feLsc[block] != nullptr) {
    CISPLSCDrv* lsc = s->feLsc[block];
    u32 sx = (u32(r.lscGrid[0]) >> hdec) + 1, sy = (u32(r.lscGrid[1]) >> vdec) + 1;
    lsc->GridIntervalSet(u32((1ull << 32) / sx), u32((1ull << 32) / sy), 0);
    u64 gx = u64((crop.x + r.lscGrid[2]) >> hdec) << 17, gy = u64((crop.y + r.lscGrid[3]) >> vdec) << 17;
    u32 ox = u32((((gx / sx) >> 1) + 1) >> 1), oy = u32((((gy / sy) >> 1) + 1) >> 1);
    lsc->GridOffsetSet(ox, oy);
    lsc->GridSpacingSet(u32(r.lscGrid[4]) >> hdec, u32(r.lscGrid[5]) >> vdec);
  }

  sCFEStatFPNSConfig fp = r.fpns;
  for (u32 i = 0; i < 4; ++i) fp.values[i] >>= hdec;
  for (u32 i = 4; i < 8; ++i) fp.values[i] >>= vdec;
  d->FPNSConfigSet(&fp);
  StatHdrBufferFill(channel, u8(block));
  // A crop without a size is no limit: the whole statistics input.
  u32 sw = crop.width != 0 ? crop.width : st.fullW, sh = crop.height != 0 ? crop.height : st.fullH;
  d->SDECRegionSet(0, 0, sw & 0xFFFF, sh & 0xFFFF);
}

void CAlgoControlVuno::ValidateFloatingWindow(unsigned long channel, u8 block) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= 2 || s->feStats[block] == nullptr) {
    LUMO_ERR("%s: window check of channel %lu block %u refused", Name(), channel, u32(block));
    return;
  }
  sAlgoControlStatsStream const& st = *StatStream(channel, block);
  CISPFEStatsDrvVuno* d = s->feStats[block];
  u32 w = st.preCrop.w != 0 ? st.preCrop.w : st.fullW;
  u32 h = st.preCrop.h != 0 ? st.preCrop.h : st.fullH;
  i64 wl = i64((w >> st.decX) & ~3u), hl = i64((h >> st.decY) & ~3u);
  auto clamp = [](i64 limit, u32* pos, u32* size) {
    i64 p = i64(*pos) <= limit - 4 ? i64(*pos) : limit - 4;
    if (p < 0) p = 0;
    i64 z = p + i64(*size) <= limit ? i64(*size) : limit - p;
    if (z < 0) z = 0;
    bool changed = u32(p) != *pos || u32(z) != *size;
    *pos = u32(p);
    *size = u32(z);
    return changed;
  };
  for (u32 i = 0; i < 8; ++i) {
    if (!d->IsAWBAEWindowEnable(i)) continue;
    sBTRect q{};
    d->AWBAEWindowGet(i, &q);
    bool changed = clamp(wl, &q.x, &q.width);
    changed = clamp(hl, &q.y, &q.height) || changed;
    if (changed) d->AWBAEWindowCongfig(i, q.x, q.y, q.x + q.width, q.y + q.height);
  }
  for (u32 i = 0; i < 16; ++i) {
    if (!d->IsAFWindowEnable(i)) continue;
    sBTRect q{};
    d->AFWindowGet(i, &q);
    bool changed = clamp(wl, &q.x, &q.width);
    changed = clamp(hl, &q.y, &q.height) || changed;
    if (changed) d->AFWindowCongfig(i, q.x, q.y, q.x + q.width, q.y + q.height);
  }
}

void CAlgoControlVuno::StatHdrTileOffsetUpdate(unsigned long channel, u32 block) {
  _FE_3A_Stats_Vuno* hdr = SetupState(channel) != nullptr ? StatHeader(channel, block) : nullptr;
  if (hdr == nullptr) return;
  FEStatHdr32Set(hdr, kFEStatHdrTileOffset, kFEStatTileBlockOffset);
}

void CAlgoControlVuno::UpdateMiscStatDMASize(unsigned long channel, u32 block) {
  _FE_3A_Stats_Vuno* hdr = SetupState(channel) != nullptr ? StatHeader(channel, block) : nullptr;
  if (hdr == nullptr) return;
  FEStatMiscSizeUpdate(hdr);
}
