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
}  // namespace

void CAlgoControlVuno::StatDecimationProcess(unsigned long channel, u8 block, sMetaData* meta) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= kAlgoStatBlocks || meta == nullptr) {
    LUMO_ERR("%s: statistics decimation of channel %lu block %u refused", Name(), channel, u32(block));
    return;
  }
  sAlgoStatBlock& r = s->stats[block];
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
  sBTRect crop{f->imageWindow[0] + f->sensorWindow[0], f->imageWindow[1] + f->sensorWindow[1], f->imageWindow[2],
               f->imageWindow[3]};
  bool reprogram = r.decimationChanged != 0;
  if (memcmp(&crop, &r.crop, sizeof crop) != 0) {
    r.crop = crop;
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
  r.hdec = r.reqHdec;
  r.vdec = r.reqVdec;
  u32 hdec = r.hdec, vdec = r.vdec;
  if (r.header != nullptr) {
    r.header->decimationShiftX = r.hdec;
    r.header->decimationShiftY = r.vdec;
    FEStatHdr16Set(r.header, kAlgoHdrDecimatedWidth, u16(r.fullWidth >> hdec));
    FEStatHdr16Set(r.header, kAlgoHdrDecimatedHeight, u16(r.fullHeight >> vdec));
    FEStatHdr32Set(r.header, kFEStatHdrScaleX, 0x10000);
    FEStatHdr32Set(r.header, kFEStatHdrScaleX + 4, 0x10000);
  }
  if (block == 2) return;
  CISPFEStatsDrvVuno* d = s->feStats[block];
  if (d == nullptr) return;
  d->DecimationConfig(hdec, vdec);

  static constexpr u32 kAwbWindows[6] = {0, 1, 4, 5, 6, 7};
  for (u32 w : kAwbWindows)
    if (r.aeWindows[w].width != 0 && r.aeWindows[w].height != 0) ConfigAWBWindow(channel, block, w, &r.aeWindows[w]);
  for (u32 w = 0; w < 16; ++w)
    if (r.afWindows[w].width != 0 && r.afWindows[w].height != 0) ConfigAFWindow(channel, block, w, &r.afWindows[w]);

  for (u32 c = 1; c <= 11; ++c) {
    sBTRect const& g = r.regions[c];
    if (g.width == 0 || g.height == 0) continue;
    u32 k[4];
    AlgoSetup::RegionToBlock(g, r.crop, hdec, vdec, k);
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
        if (r.header != nullptr) r.header->lumaRowSumHeight = u16(y1 - y0);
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
        u32 limitX = r.inputWidth >> hdec, limitY = r.inputHeight >> vdec;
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
        if (r.header != nullptr) {
          FEStatHdr16Set(r.header, kFEStatHdrThumbStartX, u16(x0));
          FEStatHdr16Set(r.header, kFEStatHdrThumbStartX + 2, u16(y0));
          FEStatHdr16Set(r.header, kFEStatHdrThumbFactorX, u16(bw));
          FEStatHdr16Set(r.header, kFEStatHdrThumbFactorX + 2, u16(bh));
          FEStatHdr32Set(r.header, kFEStatHdrThumbRegion, (nx * bw) << 16 | (ny * bh));
        }
        break;
      }
      case 10: {
        if (r.localHistBlockWidth == 0 || r.localHistBlockHeight == 0) break;
        u32 nx = g.width / r.localHistBlockWidth, ny = g.height / r.localHistBlockHeight;
        u32 bw = Div(x1 - x0, nx), bh = Div(y1 - y0, ny);
        d->LocalHistRegionSet(x0, y0, x0 + bw * nx, y0 + bh * ny);
        d->LocalHistogramBlockSizeSet(bw, bh);
        if (r.header != nullptr) {
          FEStatHdr32Set(r.header, kFEStatHdrLocalRegion, (bw * nx) << 16 | (bh * ny));
          FEStatHdr16Set(r.header, kFEStatHdrLocalBlockW, u16(bw));
          FEStatHdr16Set(r.header, kFEStatHdrLocalBlockH, u16(bh));
        }
        break;
      }
      case 11:
        d->FPNSRegionSet(x0, y0, x1, y1);
        if (r.header != nullptr) FEStatHdr32Set(r.header, kFEStatHdrFPNSRegion, (x1 - x0) << 16 | (y1 - y0));
        break;
      default: break;
    }
  }

  if (r.lscGrid[0] != 0 && r.lscGrid[1] != 0 && s->feLsc[block] != nullptr) {
    CISPLSCDrv* lsc = s->feLsc[block];
    u32 sx = (u32(r.lscGrid[0]) >> hdec) + 1, sy = (u32(r.lscGrid[1]) >> vdec) + 1;
    // The stage takes the cell size minus one and programs 2^32 / sx itself.
    lsc->GridIntervalSet(sx - 1, sy - 1, 0);
    u64 gx = u64((r.crop.x + r.lscGrid[2]) >> hdec) << 17, gy = u64((r.crop.y + r.lscGrid[3]) >> vdec) << 17;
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
  u32 sw = r.crop.width != 0 ? r.crop.width : r.inputWidth, sh = r.crop.height != 0 ? r.crop.height : r.inputHeight;
  d->SDECRegionSet(0, 0, sw & 0xFFFF, sh & 0xFFFF);
}

void CAlgoControlVuno::ValidateFloatingWindow(unsigned long channel, u8 block) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= 2 || s->feStats[block] == nullptr) {
    LUMO_ERR("%s: window check of channel %lu block %u refused", Name(), channel, u32(block));
    return;
  }
  sAlgoStatBlock const& r = s->stats[block];
  CISPFEStatsDrvVuno* d = s->feStats[block];
  u32 w = r.crop.width != 0 ? r.crop.width : r.inputWidth;
  u32 h = r.crop.height != 0 ? r.crop.height : r.inputHeight;
  i64 wl = i64((w >> r.hdec) & ~3u), hl = i64((h >> r.vdec) & ~3u);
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

// ---- statistics windows ----

namespace {
// A full-resolution window in the block's statistics input: moved into the
// crop when the crop is not the whole input; (W, H) the reference size.
void WindowToInput(sAlgoStatBlock const& r, sBTRect const& in, i64 out[4], i64* W, i64* H) {
  sBTRect const& c = r.crop;
  bool cropped = c.width != 0 && c.height != 0 && (c.width != r.inputWidth || c.height != r.inputHeight);
  if (!cropped) {
    out[0] = in.x, out[1] = in.y, out[2] = in.width, out[3] = in.height;
    *W = r.inputWidth;
    *H = r.inputHeight;
    return;
  }
  auto lo = [](i64 v, i64 m) { return v < m ? m : v; };
  auto hi = [](i64 v, i64 m) { return v > m ? m : v; };
  out[0] = hi(lo(i64(in.x) - c.x, 0), i64(c.width) - 8);
  out[1] = hi(lo(i64(in.y) - c.y, 0), i64(c.height) - 8);
  out[2] = hi(lo(i64(in.x) + in.width - c.x, 8), c.width) - out[0];
  out[3] = hi(lo(i64(in.y) + in.height - c.y, 8), c.height) - out[1];
  *W = c.width;
  *H = c.height;
}
i64 Down4(i64 v) { return v & ~i64(3); }
i64 Min(i64 a, i64 b) { return a < b ? a : b; }
}  // namespace

void CAlgoControlVuno::ConfigAWBWindow(unsigned long channel, u32 block, u32 window, sBTRect const* rect) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= 2 || window >= 8 || rect == nullptr || s->feStats[block] == nullptr) return;
  sAlgoStatBlock& r = s->stats[block];
  r.aeWindows[window] = *rect;
  i64 q[4], W, H;
  WindowToInput(r, *rect, q, &W, &H);
  u32 sx = r.hdec, sy = r.vdec;
  i64 x = Down4(q[0] >> sx), y = Down4(q[1] >> sy);
  i64 w = Min((W >> sx) - x, Down4((q[2] >> sx) + 3)), h = Min((H >> sy) - y, Down4((q[3] >> sy) + 3));
  if (W != 0 && H != 0) {
    x = Min(x, Down4((W >> sx) - w));
    y = Min(y, Down4((H >> sy) - h));
  }
  if (w <= 0 || h <= 0 || x < 0 || y < 0) return;
  s->feStats[block]->AWBAEWindowCongfig(window, u32(x), u32(y), u32(x + w), u32(y + h));
  s->feStats[block]->AWBAECongfig(window, true);
  if (r.header != nullptr) r.header->awbSize[window] = u32(h) | u32(w) << 16;
}

void CAlgoControlVuno::ConfigAFWindow(unsigned long channel, u32 block, u32 window, sBTRect const* rect) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= 2 || window >= 16 || rect == nullptr || s->feStats[block] == nullptr) return;
  sAlgoStatBlock& r = s->stats[block];
  r.afWindows[window] = *rect;
  i64 q[4], W, H;
  WindowToInput(r, *rect, q, &W, &H);
  u32 sx = r.hdec, sy = r.vdec;
  i64 x = Down4(q[0] >> sx), y = q[1] >> sy;
  i64 w = Min((W >> sx) - x - 24, Down4((q[2] >> sx) + 3));
  i64 h = Min((H >> sy) - Down4(y) - 8, Down4((q[3] >> sy) + 3));
  if (x < 12) x = 12;
  y = y < 4 ? 4 : Down4(y);
  if (W != 0 && H != 0) {
    x = Min(x, Down4((W >> sx) - w - 12));
    y = Min(y, Down4((H >> sy) - h - 58));
  }
  // A window that does not fit the block is refused rather than wrapped.
  if (w < 0 || h < 0 || x < 0 || y < 0) {
    LUMO_ERR("%s: channel %lu block %u: AF window %u does not fit", Name(), channel, block, window);
    return;
  }
  s->feStats[block]->AFWindowCongfig(window, u32(x) & 0xFFFF, u32(y) & 0xFFFF, u32(x + w) & 0xFFFF,
                                     u32(y + h) & 0xFFFF);
  if (r.header != nullptr) {
    r.header->afSize[window] = u32(h) | u32(w) << 16;
    r.header->afStartX[window] = u32(x);
    r.header->afStartY[window] = u32(y);
  }
}

void CAlgoControlVuno::StatHdrTileOffsetUpdate(unsigned long channel, u32 block) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= 2 || s->stats[block].header == nullptr) return;
  FEStatHdr32Set(s->stats[block].header, kFEStatHdrTileOffset, kFEStatTileBlockOffset);
}

int CAlgoControlVuno::StatHdrBufferFill(unsigned long channel, u8 block) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= 2 || s->stats[block].header == nullptr || s->feStats[block] == nullptr) return -1;
  s->feStats[block]->StatsHdrGet(s->stats[block].header);
  FEStatLayoutFill(s->stats[block].header);
  return 0;
}

void CAlgoControlVuno::UpdateMiscStatDMASize(unsigned long channel, u32 block) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= 2 || s->stats[block].header == nullptr) return;
  FEStatMiscSizeUpdate(s->stats[block].header);
}

// Faces do not reach the controller yet: no face rectangle is derived.
void CAlgoControlVuno::ProcessAWBFDInput(u32, sMetaData*) {}
void CAlgoControlVuno::UpdateAFFD(sMetaData*, unsigned long, u32) {}

void CAlgoControlVuno::ConfigAFWindow4FD(unsigned long channel, u32 block, sMetaData*) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= 2) return;
  sAlgoStatBlock& r = s->stats[block];
  if (r.fdAfWin >= 16) {
    if (r.header != nullptr) {
      FEStatHdr16Set(r.header, kFEStatHdrFaceIndex, 0xFFFF);
      FEStatHdr32Set(r.header, kFEStatHdrFaceSize, 0);
      FEStatHdr32Set(r.header, kFEStatHdrFaceX, 0);
      FEStatHdr32Set(r.header, kFEStatHdrFaceAFX, 0);
      FEStatHdr32Set(r.header, kFEStatHdrFaceAFSize, 0);
    }
    return;
  }
  if (r.faceRect.width != 0 && r.faceRect.height != 0) ConfigAFWindow(channel, block, r.fdAfWin, &r.faceRect);
}

void CAlgoControlVuno::ConfigAWBWindow4FD(unsigned long channel, u32 block) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= 2 || s->feStats[block] == nullptr) return;
  sAlgoStatBlock& r = s->stats[block];
  sBTRect const& f = r.faceRect;
  if (f.width == 0 || f.height == 0) {
    for (u32 w = 2; w <= 3; ++w) {
      s->feStats[block]->AWBAECongfig(w, false);
      s->feStats[block]->AWBAEWindowCongfig(w, 0, 0, 100, 100);
      if (r.header != nullptr) r.header->awbSize[w] = 0;
    }
    return;
  }
  u32 cx = f.x + f.width / 2, cy = f.y + f.height / 2;
  static constexpr u32 kTenths[2] = {4, 6};
  for (u32 i = 0; i < 2; ++i) {
    u32 w = f.width * kTenths[i] / 10, h = f.height * kTenths[i] / 10;
    sBTRect q{cx - w / 2, cy - h / 2, w, h};
    if (w != 0 && h != 0) ConfigAWBWindow(channel, block, 2 + i, &q);
  }
}

void CAlgoControlVuno::ConfigAFWindow4BracketCapture(unsigned long channel, u32 block, sMetaData*) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= 2) return;
  sAlgoStatBlock& r = s->stats[block];
  if (!r.bracketPending) return;
  for (u32 w = 0; w < 16; ++w)
    if (r.bracketWindows[w].width != 0 && r.bracketWindows[w].height != 0)
      ConfigAFWindow(channel, block, w, &r.bracketWindows[w]);
  r.bracketPending = 0;
}

void CAlgoControlVuno::ConfigAF4Floating(unsigned long channel, u32 block, sBTRect const* rect) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || block >= 2 || rect == nullptr || s->feStats[block] == nullptr) return;
  sAlgoStatBlock& r = s->stats[block];
  if (r.floatAfWin >= 16) {
    if (r.header != nullptr) {
      FEStatHdr16Set(r.header, kFEStatHdrFloatIndex, 0xFFFF);
      FEStatHdr32Set(r.header, kFEStatHdrFloatSize, 0);
    }
    return;
  }
  u32 i = r.floatAfWin;
  bool on = rect->width != 0 && rect->height != 0;
  ConfigAFWindow(channel, block, i, rect);
  s->feStats[block]->AFCongfig(i, on);
  if (r.header != nullptr) {
    FEStatHdr16Set(r.header, kFEStatHdrFloatIndex, u16(i));
    FEStatHdr32Set(r.header, kFEStatHdrFloatSize, (rect->height >> r.vdec) | (rect->width >> r.hdec) << 16);
    r.header->afEnable[i] = on;
  }
}
