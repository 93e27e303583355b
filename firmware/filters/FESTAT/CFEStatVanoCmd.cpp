// The statistics filter's commands on its task: those answered at once, the
// checks made when a command arrives, and the handlers run when the state
// machine applies a command.
#include <string.h>

#include "filters/FESTAT/CFEStatPayload.h"
#include "filters/FESTAT/CFEStatVano.h"
#include "lumo/CLogger.h"

using namespace festat;

namespace {
// Ids answered inside CmdProcessor.
bool AtOnce(unsigned long id) {
  // This list and the switch in FEStatHandlers::AtOnce have to agree. An id listed here without a
  // case there ends in that switch's default and is refused, and an id listed here never reaches
  // the queue even if Of() has a handler for it.
  switch (id) {
    case 3: case 7: case 12: case 17: case 21: case 28: case 30: case 32:
    case 35: case 37: case 40: case 44: case 49: case 57: case 61: case 77: return true;
    default: return false;
  }
}
}  // namespace

// A queued command's handler. It gets the element's copy of the payload and reads it through the
// record type that belongs to its id, so a wrong pairing in Of() would misread the bytes without
// any error.
typedef void (*FEStatHandler)(CFEStatVano* f, u8* p);

// A friend of the filter, so that its static functions can write protected state. Queued ids are
// looked up by Of() and executed by Run(); immediate ids go through AtOnce(). The queued handlers
// test few values themselves and rely on CmdCheck having refused bad indices, depths and null
// tables when the command arrived.
struct FEStatHandlers {
  // A plain reinterpretation with no size or alignment check. CmdProcessor makes it workable by
  // copying the message into a zero-filled, 8-byte aligned buffer, so a record longer than its
  // message reads zeros at the end.
  template <typename R>
  static R const& As(u8 const* p) {
    return *reinterpret_cast<R const*>(p);
  }
  // May be null. Run() calls a handler only when the driver exists, which is why the queued
  // handlers use the result directly; code reached another way must test it first.
  static CISPFEStatsDrvVuno* D(CFEStatVano* f) { return f->drv; }

  static void Reset(CFEStatVano* f, u8* p) {
    // A zero payload byte, which is also what an empty message gives, resets the block through its
    // driver first. Any other value resets only the state machine, through the event posted next.
    if (As<sU8>(p).v == 0) D(f)->Reset();
    f->Post(FEStatEvReset);
  }
  static void ModeSet(CFEStatVano* f, u8* p) {
    u32 m = As<sU32x2>(p).a;
    // Values other than 1 and 2 leave the current mode as it was.
    if (m == 1 || m == 2) f->inputMode = m;
  }
  // Kind 0 is AE, 1 is AWB and 2 is AF. AE and AWB share one driver call because they share the
  // block's windows; the header arrays are what keep them apart. The index goes straight into
  // those arrays, so the limits in CmdCheck (8 for AE and AWB, 16 for AF) must not exceed their
  // lengths.
  static void Enable(CFEStatVano* f, u8* p, u32 kind) {
    auto const& r = As<sIdxEnable>(p);
    u32 const w = (u32)r.index;
    bool const on = r.enable != 0;
    if (kind == 2) {
      D(f)->AFCongfig(w, on);
      f->header->afEnable[w] = (u8)r.enable;
      // A disabled window must not keep announcing data, so its size is cleared here. Enabling
      // leaves the size alone.
      if (!on) f->header->afSize[w] = 0;
      return;
    }
    D(f)->AWBAECongfig(w, on);
    if (kind == 0) {
      f->header->aeEnable[w] = (u8)r.enable;
      if (!on) f->header->aeSize[w] = 0;
    } else {
      f->header->awbEnable[w] = (u8)r.enable;
      if (!on) f->header->awbSize[w] = 0;
    }
  }
  static void AEEnable(CFEStatVano* f, u8* p) { Enable(f, p, 0); }
  static void AWBEnable(CFEStatVano* f, u8* p) { Enable(f, p, 1); }
  static void AFEnable(CFEStatVano* f, u8* p) { Enable(f, p, 2); }
  // Switches one component on or off. Components with an enable field in the header have it
  // updated together with the block, so that the header describes what is really being collected;
  // the others, such as DPR, BLC and LSC, touch the driver only.
  static void ComponentEnable(CFEStatVano* f, u8* p) {
    auto const& r = As<sU32x2>(p);
    bool const on = r.b != 0;
    CISPFEStatsDrvVuno* d = D(f);
    _FE_3A_Stats_Vuno* h = f->header;
    if (f->windows == nullptr || f->decimation == nullptr) return;
    switch (r.a) {
      case CFESTAT_COMP_DPR: d->DPREnable(on); break;
      case CFESTAT_COMP_BLC:
        if (d->BLCDrvGet()) d->BLCDrvGet()->Enable(on);
        break;
      case CFESTAT_COMP_IBLC:
        // One component id drives two sub-blocks, the IBLC and its AF counterpart. Each may be
        // missing on its own, hence the separate tests.
        if (d->IBLCDrvGet()) d->IBLCDrvGet()->Enable(on);
        if (d->AFIBLCDrvGet()) d->AFIBLCDrvGet()->Enable(on);
        break;
      case CFESTAT_COMP_COLORHIST:
        d->ColorHistogramEnable(on);
        h->colorHistEnable = (u16)r.b;
        break;
      case CFESTAT_COMP_ROWSUM:
        d->LumaRowSumEnable(on);
        h->lumaRowSumEnable = (u16)r.b;
        break;
      case CFESTAT_COMP_HIST0:
        d->HistogramEnable(on);
        h->histEnable = (u16)r.b;
        break;
      case CFESTAT_COMP_HIST1:
        d->Histogram1Enable(on);
        h->hist1Enable = (u16)r.b;
        break;
      case CFESTAT_COMP_LSC:
        if (d->LSCDrvGet()) d->LSCDrvGet()->Enable(on);
        break;
      case CFESTAT_COMP_LOCALHIST:
        d->LocalHistogramEnable(on);
        FEStatHdr16Set(h, kFEStatHdrLocalEnable, (u16)r.b);
        break;
      case CFESTAT_COMP_FPNS:
        d->FPNSEnable(on);
        FEStatHdr16Set(h, kFEStatHdrFPNSEnable, (u16)r.b);
        break;
      case CFESTAT_COMP_SLIN: d->SlinEnable(on); break;
      default: break;  // 7, 9, 13, 15 have no enable; 14 none in this block
    }
  }
  // The local record mirrors the payload: a leading byte, then the index at the next 4-byte
  // boundary. CmdCheck reads the same index through sU32x2 and limits it to 0-7, so both layouts
  // must keep it at the same offset.
  static void AWBAEPixelFilterSel(CFEStatVano* f, u8* p) {
    struct R {
      u8 apply;
      u32 index;
      sCFEStatPixelFilterSelect s;
    };
    auto const& r = As<R>(p);
    D(f)->AWBAEPixelFilterSel(r.index, r.s.s[0], r.s.s[1], r.s.s[2], r.s.s[3]);
  }
  static void TilePixelFilterSel(CFEStatVano* f, u8* p) {
    auto const& r = As<sRec<sCFEStatPixelFilterSelect>>(p).r;
    D(f)->TilePixelFilterSel(r.s[0], r.s[1], r.s[2], r.s[3]);
  }
  // One record feeds three driver calls, all addressed by the same filter index: colour
  // conditions, then the luma range, then the window.
  static void PixelFilterConfig(CFEStatVano* f, u8* p) {
    auto const& r = As<sRec<sCFEStatPixelFilterConfig>>(p).r;
    D(f)->PixelFilterConfig(r.index, r.colour, r.condition, r.enable);
    D(f)->PixelFilterLumaMinMaxConfig(r.index, r.lumaMin, r.lumaMax);
    D(f)->PixelFilterWinConfig(r.index, r.a[0], r.a[1], r.a[2], r.a[3], (u32)r.b[0], (u32)r.b[1], (u32)r.b[2],
                               (u32)r.b[3]);
  }
  // Brings the black and white levels from the sensor's bit depth to a 16-bit scale and derives
  // the gain that stretches the remaining range back to full scale. The normalised values are also
  // kept in the filter, and they are kept even when the block has no BLC stage.
  static void BLCConfig(CFEStatVano* f, u8* p) {
    auto const& v = As<sBlc>(p).v;
    u32 const c = v[0], gain = v[1], a = v[2], b = v[3], low = v[4], high = v[5], white = v[6], d = v[7];
    // The depth was checked on arrival (8 to 16), so both shifts are in range.
    u32 const s = 16 - d;
    // With depth 10 the shift is 6, so a black level of 64 becomes 4096.
    u32 const lo = a << s;
    // The white level is widened by repeating its top bits in the vacated low ones, so full scale
    // stays full scale: 1023 at depth 10 gives 65472 | 63 = 65535, where a shift alone would stop
    // at 65472. At depth 16 the second term is zero for a 16-bit level.
    u32 const hi = (white << s) | (white >> (2 * d - 16));
    u32 const div = hi - lo + 1;
    // The reciprocal of the range with 16 fraction bits relative to a 65536-wide range. Black 4096
    // and white 65535 give a range of 61440 and a result of 69905, about 1.067 times 65536. The
    // test avoids a division by zero when white lies exactly one below black.
    u64 const ng = div != 0 ? (1ull << 32) / div : 0;
    f->blcGain[c] = (u32)ng;
    f->blcLow[c] = lo;
    f->blcSecond[c] = b << s;
    CISPGOCDrv* g = D(f)->BLCDrvGet();
    if (g == nullptr) return;
    // Removes the 16 fraction bits again. A requested gain of 4096 with the factor 69905 gives
    // 4369, the same gain raised by about 1.067 to make up for the subtracted black level.
    g->GainSet(c, (u32)(ng * gain) >> 16);
    // Offsets are added by the stage, so the levels are written negated as 17-bit two's
    // complement: 4096 becomes 0x1F000.
    g->OffsetsSet(c, (0u - lo) & 0x1FFFF, (0u - (b << s)) & 0x1FFFF);
    g->ClipsSet(c, low, high);
  }
  // Shared by the two IBLC stages. Unlike BLCConfig it does no depth scaling: gain, offsets and
  // clips are passed on exactly as sent. A missing stage makes the command a no-op.
  static void GOC(CISPGOCDrv* g, u8* p) {
    auto const& v = As<sBlc>(p).v;
    if (g == nullptr) return;
    g->GainSet(v[0], v[1]);
    g->OffsetsSet(v[0], v[2], v[3]);
    g->ClipsSet(v[0], v[4], v[5]);
  }
  static void IBLCConfig(CFEStatVano* f, u8* p) { GOC(D(f)->IBLCDrvGet(), p); }
  static void AFIBLCConfig(CFEStatVano* f, u8* p) { GOC(D(f)->AFIBLCDrvGet(), p); }
  static void CSCGammaSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sGamma>(p);
    D(f)->SetCSCGamma(r.table, r.count);
    // Only after the driver has taken the table may the sender be released, because the table is
    // the sender's memory. Clearing the pointer afterwards keeps the same message from being
    // acknowledged twice.
    f->AckSaved(f->gammaCmd);
    f->gammaCmd = nullptr;
  }
  static void Hist0ConfigSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sRec<sCFEStatHist0Config>>(p).r;
    for (u32 i = 0; i < 3; i++) D(f)->HistogramScaleOffsetSet(i, r.scale[i], r.offset[i]);
    D(f)->HistogramConfig(r.colour);
  }
  static void Hist1ConfigSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sRec<sCFEStatHist1Config>>(p).r;
    for (u32 i = 0; i < 4; i++) D(f)->Histogram1ScaleOffsetSet(i, r.scale[i], r.offset[i]);
  }
  // Only stored here. The pixel output itself is programmed along with a frame.
  static void StatPixelOutputConfig(CFEStatVano* f, u8* p) {
    auto const& r = As<sU32x2>(p);
    f->pixelOutSource = r.a;
    f->pixelOutDest = r.b;
  }
  // The size is held twice, in the filter and in the window geometry that maps regions, and the
  // two must change together. The whole input then becomes the default crop, through a hook that
  // does nothing in this class.
  static void InputSizeConfig(CFEStatVano* f, u8* p) {
    auto const& r = As<sU32x2>(p);
    f->inputWidth = r.a;
    f->inputHeight = r.b;
    f->windows->geometry.inputWidth = r.a;
    f->windows->geometry.inputHeight = r.b;
    f->SetDefaultPreISPCrop(0, 0, r.a, r.b);
  }
  static void AF2DFilterCoefSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sCoef>(p);
    D(f)->SetAF2DFilterCoef(r.space, r.index, r.c);
  }
  static void AEWindowSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sIdxRect>(p);
    f->windows->AEWindowSet((u32)r.index, r.r);
  }
  static void AFWindowSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sIdxRect>(p);
    f->windows->AFWindowSet((u32)r.index, r.r);
  }
  static void AWBWindowSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sIdxRect>(p);
    f->windows->AWBWindowSet((u32)r.index, r.r);
  }
  static void TileIntervalSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sU16x2>(p);
    f->windows->TileIntervalSet(r.a, r.b);
    // The requested interval, for the tiles placed again at a decimation or crop change.
    f->decimation->tileIntervalX = r.a;
    f->decimation->tileIntervalY = r.b;
  }
  static void AF4FDWindowSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sU16x2>(p);
    f->windows->AF4FDWindowSet(r.a, r.b);
  }
  static void AF4FDEnableSet(CFEStatVano* f, u8* p) { f->windows->AF4FDEnableSet(As<sU8>(p).v != 0); }
  static void AFFloatingWindowSet(CFEStatVano* f, u8* p) { f->windows->AFFloatingWindowSet(As<sU16>(p).v); }
  static void CropScaleWindowSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sCropScale>(p);
    f->windows->CropScaleWindowSet(r.first, r.second, r.r);
  }
  static void ThumbnailDownsampleSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sU16x2>(p);
    f->windows->ThumbnailDownsampleSet(r.a, r.b);
  }
  // Applies a new lens-shading grid outside a frame. The array order (size, offset, spacing, each
  // as x then y) is what LSCGridApply expects, and the final false leaves the DMA size to the
  // programming of a frame.
  static void LSCConfig(CFEStatVano* f, u8* p) {
    auto const& r = As<sRec<sCLSCConfig>>(p).r;
    u16 const grid[6] = {r.gridWidth, r.gridHeight, r.offsetX, r.offsetY, r.spacingX, r.spacingY};
    f->LSCGridApply(r.firstPixel, grid, r.table, (u32)r.tableSize, false);
  }
  // Gives an id a non-null handler, so that the command is accepted and acknowledged although
  // nothing is done for it.
  static void Nothing(CFEStatVano*, u8*) {}
  static void LocalHistMetaDataEnable(CFEStatVano* f, u8* p) { f->localHistToMeta = As<sU8>(p).v; }
  static void DecimationConfig(CFEStatVano* f, u8* p) {
    auto const& r = As<sU8x2>(p);
    f->pendingDecimation[0] = r.a;
    f->pendingDecimation[1] = r.b;
    // Both low bits are set together, since one command always replaces both shifts. They are
    // OR-ed in so that other bits already set survive.
    f->decimationUpdate |= 3;
    // Applied with the next frame's decimation step.
    if (f->decimation != nullptr) f->decimation->PendingShiftsSet(r.a, r.b);
  }
  static void DecimationClipPreserveSet(CFEStatVano* f, u8* p) { D(f)->DecimationClipPreserveSet(As<sU8>(p).v); }
  // Applies one pair of settings to every index whose mask bit is set, so 0x5 reaches indices 0
  // and 2 only. Bits above 15 are ignored, and unselected indices keep their mode.
  static void SumMode(CFEStatVano* f, u8* p, bool bayer) {
    auto const& r = As<sMask>(p);
    for (u32 i = 0; i < 16; i++) {
      if (!(r.mask & (1u << i))) continue;
      if (bayer)
        D(f)->AFBayerYSumModeSet(i, r.mode, r.second);
      else
        D(f)->AFCamYSumModeSet(i, r.mode, r.second);
    }
  }
  static void AFBayerYSumModeSet(CFEStatVano* f, u8* p) { SumMode(f, p, true); }
  static void AFCamYSumModeSet(CFEStatVano* f, u8* p) { SumMode(f, p, false); }
  static void AFSumEnableSet(CFEStatVano* f, u8* p) { D(f)->AFSumEnableSet(As<sU8>(p).v); }
  static void AFSum2EnableSet(CFEStatVano* f, u8* p) { D(f)->AFSum2EnableSet(As<sU8>(p).v); }
  static void AFCountValidPixEnableSet(CFEStatVano* f, u8* p) { D(f)->AFCountValidPixEnableSet(As<sU8>(p).v); }
  static void RawAvgModeEnable(CFEStatVano* f, u8* p) { f->rawAvgMode = As<sU8>(p).v; }
  static void AF4FDSourceSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sSource>(p);
    f->useAFSource = r.use;
    f->afSourceChannel = r.source;
  }

  static void AFWindowsSet(CFEStatVano* f, u8*) {
    // The record was copied into the filter when the command arrived.
    auto const* r = static_cast<sCFEStatAFWindowsSet const*>(f->afWindowsArea);
    // The payload is left unread on purpose: it holds only the sender's pointer, which may no
    // longer be valid by the time the command is applied.
    f->windows->AFWindowsSet(r->rectangle, r->enable);
  }
  // The drawing hooks' overlay entries (kind, value) after a change of the
  // face-AF limit region, on channels 0 and 1.
  static void FaceLimitOverlays(CFEStatVano* f) {
    if (f->channel > 1) return;
    // Two entries: kind 1 with value 0, then kind 0 with value 0.
    u32 const e[4] = {1, 0, 0, 0};
    memcpy(reinterpret_cast<u8*>(f->header) + kFEStatHdrOverlays, e, sizeof e);
  }
  // A component's region, requested in input coordinates: kept for the
  // re-placement at a decimation or crop change, and programmed now.
  static void RegionProgram(CFEStatVano* f, u32 c, sBTRect const& r) {
    CISPFEStatsDrvVuno* d = D(f);
    _FE_3A_Stats_Vuno* h = f->header;
    if (f->windows == nullptr || f->decimation == nullptr) return;
    u8* hb = reinterpret_cast<u8*>(h);
    sFEStatGeometry const& g = f->windows->geometry;
    // Handled before RegionRequest because this region programs no register and is kept in the
    // window object alone. COMPONENT_REGION_GET reads it back from the same place.
    if (c == CFESTAT_COMP_FACEAF) {
      f->windows->faceAFLimit = r;  // only stored
      FaceLimitOverlays(f);
      return;
    }
    // The region is kept as requested, before any mapping, so that a later re-placement starts
    // from the original numbers and does not build on an already scaled result.
    f->decimation->RegionRequest(c, r);
    // This component takes its region unscaled, so it must leave before the mapping below. Its
    // driver call wants edges, not sizes: x 16 with width 64 gives a right edge of 80.
    if (c == CFESTAT_COMP_SDEC) {
      d->SDECRegionSet(r.x, r.y, r.x + r.width, r.y + r.height);
      return;
    }
    // From here on the edges are in the block's own coordinates, after the geometry's crop and
    // scale. An input size, crop or scale that changes later makes them stale, which is why the
    // request was stored above.
    sFEStatBlockRect const b = FEStatRegionMap(g, r);
    // Scaled width in the upper half and height in the lower, as the header's region words hold
    // them: 640 by 480 packs to 0x028001E0. The mask keeps a large height from spilling into the
    // width.
    u32 const packed = g.ScaledX(r.width) << 16 | (g.ScaledY(r.height) & 0xFFFF);
    // These header fields are known by byte offset and not by member name, so they are written
    // with memcpy, which makes no demand on alignment.
    auto put16 = [hb](u32 at, u32 v) {
      u16 const x = (u16)v;
      memcpy(hb + at, &x, 2);
    };
    auto put32 = [hb](u32 at, u32 v) { memcpy(hb + at, &v, 4); };
    switch (c) {
      case CFESTAT_COMP_BLC:
        if (d->BLCDrvGet() != nullptr) d->BLCDrvGet()->RegionSet(b.left, b.top, b.right, b.bottom);
        break;
      case CFESTAT_COMP_IBLC:
        if (d->IBLCDrvGet() != nullptr) d->IBLCDrvGet()->RegionSet(b.left, b.top, b.right, b.bottom);
        if (d->AFIBLCDrvGet() != nullptr) d->AFIBLCDrvGet()->RegionSet(b.left, b.top, b.right, b.bottom);
        break;
      case CFESTAT_COMP_COLORHIST: d->ColorHistogramRegionSet(b.left, b.top, b.right, b.bottom); break;
      case CFESTAT_COMP_ROWSUM:
        d->LumaRowSumRegionSet(b.left, b.top, b.right, b.bottom);
        // The header gets the mapped extent, not the requested one, because that is what the block
        // actually sums over: edges 8 and 488 mean a height of 480.
        h->lumaRowSumHeight = (u16)(b.bottom - b.top);
        put16(kFEStatHdrColSumWidth, b.right - b.left);
        break;
      case CFESTAT_COMP_HIST0: d->HistogramRegionSet(b.left, b.top, b.right, b.bottom); break;
      case CFESTAT_COMP_HIST1: d->Histogram1RegionSet(b.left, b.top, b.right, b.bottom); break;
      case CFESTAT_COMP_TILE:
        d->TileRegisonSet(b.left, b.top, b.right, b.bottom);
        // The header's tile origin follows the region, so it has to be refreshed after every
        // change of it; otherwise consumers would place the tiles at the old position.
        f->StatHdrTileOffsetUpdate();
        break;
      case CFESTAT_COMP_LSC:
        if (d->LSCDrvGet() != nullptr) d->LSCDrvGet()->RegionSet(b.left, b.top, b.right, b.bottom);
        break;
      case CFESTAT_COMP_THUMBNAIL:
        d->ThumbnailRegionSet(b.left, b.top, b.right, b.bottom);
        put16(kFEStatHdrThumbStartX, b.left);
        // The vertical start sits in the 16-bit field right after the horizontal one.
        put16(kFEStatHdrThumbStartX + 2, b.top);
        put32(kFEStatHdrThumbRegion, packed);
        break;
      case CFESTAT_COMP_LOCALHIST:
        d->LocalHistRegionSet(b.left, b.top, b.right, b.bottom);
        put32(kFEStatHdrLocalRegion, packed);
        break;
      case CFESTAT_COMP_FPNS:
        d->FPNSRegionSet(b.left, b.top, b.right, b.bottom);
        put32(kFEStatHdrFPNSRegion, packed);
        break;
      default: break;  // 12 and 14: nothing to program
    }
  }
  // The component number was limited on arrival, where 0 and anything above CFESTAT_COMP_FACEAF
  // are refused. Numbers inside that range with nothing to program fall through the switch in
  // RegionProgram, though their request is still stored.
  static void ComponentRegionSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sComponentRect>(p);
    RegionProgram(f, r.component, r.r);
  }
  static void ThumbnailConfigSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sRec<sCFEStatThumbnailConfig>>(p).r;
    f->windows->ThumbnailConfigSet(r.index, r.enable != 0, r.generator, r.input);
  }
  static void LocalhistConfigSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sRec<sCFEStatLocalhistConfig>>(p).r;
    f->windows->LocalHistogramSet(r.blockWidth, r.blockHeight, r.input);
  }
  static void FPNSConfigSet(CFEStatVano* f, u8* p) { f->windows->FPNSConfigSet(As<sRec<sCFEStatFPNSConfig>>(p).r); }
  static void FPNSSizeSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sFPNSSize>(p);
    f->windows->FPNSSizeSet(r.r, r.sizes);
  }
  static void StatZoomUpdate(CFEStatVano* f, u8* p) {
    auto const& z = As<sZoom>(p);
    sBTRect r[5];
    // Each rectangle arrives as four plain numbers in the order x, y, width, height.
    for (u32 i = 0; i < 5; i++) r[i] = sBTRect{z.r[i][0], z.r[i][1], z.r[i][2], z.r[i][3]};
    f->windows->StatZoomUpdate(z.a, z.b, r, z.c, z.d, z.e, z.f);
    FaceLimitOverlays(f);
  }
  static void BracketWindowSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sIdxRect>(p);
    f->windows->BracketWindowSet((u32)r.index, r.r);
  }
  static void BracketConfigured(CFEStatVano* f, u8*) { f->windows->BracketConfiguredSet(); }
  // Interval and region in one command, so both are applied in the same step and no frame can see
  // the new interval with the old region. The interval is copied to the decimation object for the
  // same reason as in TileIntervalSet.
  static void TileSetup(CFEStatVano* f, u8* p) {
    auto const& r = As<sTileSetup>(p);
    f->windows->TileIntervalSet(r.horizontal, r.vertical);
    f->decimation->tileIntervalX = r.horizontal;
    f->decimation->tileIntervalY = r.vertical;
    RegionProgram(f, CFESTAT_COMP_TILE, r.r);
  }
  // Ends in the face-AF branch of RegionProgram, so it stores the limit region and refreshes the
  // overlay entries without programming tiles.
  static void AFTileSetup(CFEStatVano* f, u8* p) { RegionProgram(f, CFESTAT_COMP_FACEAF, As<sRec<sBTRect>>(p).r); }

  static void DPRConfig(CFEStatVano* f, u8* p) {
    auto const& r = As<sU32x3>(p);
    // The channel was limited to 0-3 on arrival. The two thresholds are cut to 8 and 16 bits, so
    // higher bits are dropped without a refusal.
    D(f)->DPRThresholdSet(r.a, r.b & 0xFF, r.c & 0xFFFF);
  }
  static void CSCConfigSet(CFEStatVano* f, u8* p) {
    D(f)->CSCSet(&As<sRec<sFEStatCSCConfig>>(p).r);
    // Reads the coefficients back from the driver, so that the filter's copy, which the frame
    // metadata scales, starts from the values now in force. Leaving this out would make the next
    // scaling work from the previous matrix.
    D(f)->CCMCoefficientsGet(f->ccmCopy);
  }
  static void CSC2ConfigSet(CFEStatVano* f, u8* p) {
    D(f)->CSC2Set(&As<sRec<sFEStatCSC2Config>>(p).r);
    D(f)->csc2CoefficientsGet(f->csc2Copy);
  }
  static void ColorHistConfigSet(CFEStatVano* f, u8* p) {
    D(f)->SetColorHistConfig(&As<sRec<sFEStatColorHistConfig>>(p).r);
  }
  static void AFHorzFiltCoefSet(CFEStatVano* f, u8* p) {
    i16 c[4][4];
    memcpy(c, As<sHorzCoef>(p).c, sizeof c);
    D(f)->AFHorzFiltCoefSet(c);
    // Refreshes the filter's base coefficients for the metadata, as the two colour matrix commands
    // do for theirs.
    D(f)->AFHorzFiltCoefGet(f->afHorzCoef);
  }
  static void AFHorzFiltEnableSet(CFEStatVano* f, u8* p) {
    u8 const* v = As<sU8x4>(p).v;
    D(f)->AFHorzFiltEnableSet(v[0] != 0, v[1] != 0, v[2] != 0, v[3] != 0);
  }
  static void AFHorzFiltSumModeSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sSumMode>(p);
    D(f)->AFHorzFiltSumModeSet(r.mode, r.v[0] != 0, r.v[1] != 0, r.v[2] != 0, r.v[3] != 0);
  }
  static void AFHorzFiltThdSet(CFEStatVano* f, u8* p) {
    u16 const* v = As<sU16x4>(p).v;
    D(f)->AFHorzFiltThdSet(v[0], v[1], v[2], v[3]);
  }
  static void SlinMemSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sSlin>(p);
    D(f)->SLinMemAccess(4, r.table, r.second, r.first, true);
  }
  static void AFCamYOutputFunctionSet(CFEStatVano* f, u8* p) {
    u8 const* v = As<sU8x4>(p).v;
    D(f)->AFCamYOutputFunctionSet(v[0], v[1], v[2], v[3]);
  }
  static void AFBayerYOutputFunctionSet(CFEStatVano* f, u8* p) {
    u8 const* v = As<sU8x6>(p).v;
    D(f)->AFBayerYOutputFunctionSet(v[0], v[1], v[2], v[3], v[4], v[5]);
  }
  // Passed to a hook that ignores it in this class; a derived class may keep the sensor's layout.
  static void PDPInfoSet(CFEStatVano* f, u8* p) { f->PDPInfoStore(As<sRec<PDAF::Sensor>>(p).r); }
  // Changes the geometry only. No register is touched here, so the regions already programmed stay
  // on the old scale until the renewal flag is acted on.
  static void PreScaleSet(CFEStatVano* f, u8* p) {
    auto const& r = As<sPreScale>(p);
    if (f->windows == nullptr) return;
    sFEStatGeometry& g = f->windows->geometry;
    g.scaleX = r.x;
    g.scaleY = r.y;
    g.limitX = r.limitX;
    g.limitY = r.limitY;
    // Every region is re-derived at the next frame's decimation step.
    f->windows->renewalPending = true;
  }

  // Handlers of the queued ids; the ids without one are refused.
  static FEStatHandler Of(unsigned long id) {
    // A null result makes CmdProcessor refuse the id. A new queued command therefore needs a case
    // here, and also one in CmdCheck if its payload carries an index, a shift or a pointer that
    // its handler uses untested.
    switch (id) {
      case CFESTAT_CMD_RESET: return Reset;
      case CFESTAT_CMD_MODE_SET: return ModeSet;
      case CFESTAT_CMD_AE_WINDOW_SET: return AEWindowSet;
      case CFESTAT_CMD_AF_WINDOW_SET: return AFWindowSet;
      case CFESTAT_CMD_AWB_WINDOW_SET: return AWBWindowSet;
      case CFESTAT_CMD_TILE_INTERVAL_SET: return TileIntervalSet;
      case CFESTAT_CMD_AF4FD_WINDOW_SET: return AF4FDWindowSet;
      case CFESTAT_CMD_AF4FD_ENABLE_SET: return AF4FDEnableSet;
      case CFESTAT_CMD_AF_FLOATING_WINDOW_SET: return AFFloatingWindowSet;
      case CFESTAT_CMD_CROP_SCALE_WINDOW_SET: return CropScaleWindowSet;
      case CFESTAT_CMD_THUMBNAIL_DOWNSAMPLE_SET: return ThumbnailDownsampleSet;
      case CFESTAT_CMD_AE_WINDOW_ENABLE: return AEEnable;
      case CFESTAT_CMD_AF_WINDOW_ENABLE: return AFEnable;
      case CFESTAT_CMD_AWB_WINDOW_ENABLE: return AWBEnable;
      case CFESTAT_CMD_COMPONENT_ENABLE: return ComponentEnable;
      case CFESTAT_CMD_AWBAE_PIXEL_FILTER_SEL: return AWBAEPixelFilterSel;
      case CFESTAT_CMD_TILE_PIXEL_FILTER_SEL: return TilePixelFilterSel;
      case CFESTAT_CMD_PIXEL_FILTER_CONFIG: return PixelFilterConfig;
      case CFESTAT_CMD_BLC_CONFIG: return BLCConfig;
      case CFESTAT_CMD_IBLC_CONFIG: return IBLCConfig;
      case CFESTAT_CMD_AFIBLC_CONFIG: return AFIBLCConfig;
      case CFESTAT_CMD_CSC_GAMMA_SET: return CSCGammaSet;
      case CFESTAT_CMD_HIST0_CONFIG_SET: return Hist0ConfigSet;
      case CFESTAT_CMD_HIST1_CONFIG_SET: return Hist1ConfigSet;
      case CFESTAT_CMD_STAT_PIXEL_OUTPUT_CONFIG: return StatPixelOutputConfig;
      case CFESTAT_CMD_INPUT_SIZE_CONFIG: return InputSizeConfig;
      case CFESTAT_CMD_AF2D_FILTER_COEF_SET: return AF2DFilterCoefSet;
      case CFESTAT_CMD_STAT_IN_DMA_GO: return Nothing;
      case CFESTAT_CMD_LSC_CONFIG: return LSCConfig;
      case CFESTAT_CMD_LOCAL_HIST_METADATA_ENABLE: return LocalHistMetaDataEnable;
      case CFESTAT_CMD_DECIMATION_CONFIG: return DecimationConfig;
      case CFESTAT_CMD_DECIMATION_CLIP_PRESERVE_SET: return DecimationClipPreserveSet;
      case CFESTAT_CMD_AF_BAYERY_SUM_MODE_SET: return AFBayerYSumModeSet;
      case CFESTAT_CMD_AF_SUM_ENABLE_SET: return AFSumEnableSet;
      case CFESTAT_CMD_AF_SUM2_ENABLE_SET: return AFSum2EnableSet;
      case CFESTAT_CMD_AF_COUNT_VALID_PIX_ENABLE_SET: return AFCountValidPixEnableSet;
      case CFESTAT_CMD_AF_CAMY_SUM_MODE_SET: return AFCamYSumModeSet;
      case CFESTAT_CMD_RAW_AVG_MODE_ENABLE: return RawAvgModeEnable;
      case CFESTAT_CMD_AF4FD_SOURCE_SET: return AF4FDSourceSet;
      case CFESTAT_CMD_AF_WINDOWS_SET: return AFWindowsSet;
      case CFESTAT_CMD_COMPONENT_REGION_SET: return ComponentRegionSet;
      case CFESTAT_CMD_THUMBNAIL_CONFIG_SET: return ThumbnailConfigSet;
      case CFESTAT_CMD_LOCALHIST_CONFIG_SET: return LocalhistConfigSet;
      case CFESTAT_CMD_FPNS_CONFIG_SET: return FPNSConfigSet;
      case CFESTAT_CMD_FPNS_SIZE_SET: return FPNSSizeSet;
      case CFESTAT_CMD_STAT_ZOOM_UPDATE: return StatZoomUpdate;
      case CFESTAT_CMD_TILE_SETUP: return TileSetup;
      case CFESTAT_CMD_AF_TILE_SETUP: return AFTileSetup;
      case CFESTAT_CMD_DPR_CONFIG: return DPRConfig;
      case CFESTAT_CMD_CSC_CONFIG_SET: return CSCConfigSet;
      case CFESTAT_CMD_CSC2_CONFIG_SET: return CSC2ConfigSet;
      case CFESTAT_CMD_COLOR_HIST_CONFIG_SET: return ColorHistConfigSet;
      case CFESTAT_CMD_AF_HORZ_FILT_COEF_SET: return AFHorzFiltCoefSet;
      case CFESTAT_CMD_AF_HORZ_FILT_ENABLE_SET: return AFHorzFiltEnableSet;
      case CFESTAT_CMD_AF_HORZ_FILT_SUM_MODE_SET: return AFHorzFiltSumModeSet;
      case CFESTAT_CMD_AF_HORZ_FILT_THD_SET: return AFHorzFiltThdSet;
      case CFESTAT_CMD_SLIN_MEM_SET: return SlinMemSet;
      case CFESTAT_CMD_AF_CAMY_OUTPUT_FUNCTION_SET: return AFCamYOutputFunctionSet;
      case CFESTAT_CMD_AF_BAYERY_OUTPUT_FUNCTION_SET: return AFBayerYOutputFunctionSet;
      case CFESTAT_CMD_PDP_INFO_SET: return PDPInfoSet;
      case CFESTAT_CMD_PRE_SCALE_SET: return PreScaleSet;
      case CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_SET: return BracketWindowSet;
      case CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_CONFIGURED: return BracketConfigured;
      default: return nullptr;
    }
  }

  // The callback stored in every command element, with the filter as its context. Without a driver
  // the command counts as accepted and has no effect.
  static void Run(void* context, unsigned long id, unsigned long, void const* data) {
    FEStatHandler h = Of(id);
    CFEStatVano* f = static_cast<CFEStatVano*>(context);
    if (h == nullptr) return;
    if (f->drv != nullptr) {
      h(f, (u8*)data);
    } else if (id == CFESTAT_CMD_CSC_GAMMA_SET) {
      // Nothing reads the table without a block: the caller is let go.
      f->AckSaved(f->gammaCmd);
      f->gammaCmd = nullptr;
    }
  }

  // Answers of the ids served at once; -1 for a refusal.
  static int AtOnce(CFEStatVano* f, unsigned long id, u8* p) {
    // May be null here, since immediate ids do not pass through Run(). Each case that needs the
    // driver tests it and answers -1.
    CISPFEStatsDrvVuno* d = f->drv;
    switch (id) {
      case CFESTAT_CMD_CONFIG_GET: {
        // Brings the header up to date first, because the reported size is taken from it. With no
        // header, or a total still at zero, the size of the fixed header structure is reported
        // instead.
        f->StatHdrBufferFill();
        auto& r = *reinterpret_cast<sRec<sCFEStatConfig>*>(p);
        r.r.bufferSize = f->header != nullptr && f->header->totalSize != 0 ? f->header->totalSize
                                                                           : (u64)sizeof(_FE_3A_Stats_Vuno);
        r.r.alignment = 64;
        return 0;
      }
      case CFESTAT_CMD_HIST0_CONFIG_GET: {
        // The result goes through a pointer supplied in the payload, unlike CONFIG_GET, which
        // writes into the payload itself and has it copied back by CmdProcessor.
        sCFEStatHist0Config* r = As<sPtr<sCFEStatHist0Config>>(p).p;
        if (d == nullptr || r == nullptr) return -1;
        for (u32 i = 0; i < 3; i++) {
          u32 s = 0, o = 0;
          d->HistogramScaleOffsetGet(i, &s, &o);
          r->scale[i] = s;
          r->offset[i] = (u16)o;
        }
        r->colour = d->HistogramConfigGet();
        return 0;
      }
      case CFESTAT_CMD_HIST1_CONFIG_GET: {
        sCFEStatHist1Config* r = As<sPtr<sCFEStatHist1Config>>(p).p;
        if (d == nullptr || r == nullptr) return -1;
        for (u32 i = 0; i < 4; i++) {
          u32 s = 0, o = 0;
          d->Histogram1ScaleOffsetGet(i, &s, &o);
          r->scale[i] = s;
          r->offset[i] = (u16)o;
        }
        return 0;
      }
      case CFESTAT_CMD_AF2D_FILTER_COEF_GET: {
        if (d == nullptr) return -1;
        auto& r = *reinterpret_cast<sCoef*>(p);
        // The sender's space and index select the filter; the coefficients land in the same record
        // and travel back with it.
        d->GetAF2DFilterCoef(r.space, r.index, r.c);
        return 0;
      }
      case CFESTAT_CMD_AE_WINDOW_GET:
      case CFESTAT_CMD_AF_WINDOW_GET: {
        if (f->windows == nullptr) return -1;
        auto& r = *reinterpret_cast<sIdxRect*>(p);
        u32 const w = (u32)r.index;
        // The window object's own result is returned, so a non-zero value reaches the sender as a
        // refusal.
        return id == CFESTAT_CMD_AE_WINDOW_GET ? f->windows->AEWindowGet(w, &r.r) : f->windows->AFWindowGet(w, &r.r);
      }
      case CFESTAT_CMD_AWB_WINDOW_GET: {
        // AE and AWB share the block's windows.
        if (f->windows == nullptr) return -1;
        auto& r = *reinterpret_cast<sIdxRect*>(p);
        return f->windows->AEWindowGet((u32)r.index, &r.r);
      }
      case CFESTAT_CMD_COMPONENT_REGION_GET: {
        // The block's region back in input coordinates.
        auto& r = *reinterpret_cast<sComponentRect*>(p);
        // Component 0, SLIN and numbers beyond the last component have no region to report.
        if (d == nullptr || f->windows == nullptr || r.component == 0 || r.component == CFESTAT_COMP_SLIN ||
            r.component > CFESTAT_COMP_FACEAF)
          return -1;
        sFEStatGeometry const& g = f->windows->geometry;
        if (r.component == CFESTAT_COMP_FACEAF) {
          r.r = f->windows->faceAFLimit;  // stored only
          return 0;
        }
        if (r.component == CFESTAT_COMP_14) {
          r.r = f->decimation->Region(CFESTAT_COMP_14);  // stored only
          return 0;
        }
        sBTRect b{};
        d->RegionGet(r.component, &b);
        if (r.component == CFESTAT_COMP_SDEC) {
          // Programmed unscaled: only the crop origin is added back.
          r.r = sBTRect{b.x + g.crop.x, b.y + g.crop.y, b.width, b.height};
          return 0;
        }
        // Starts from what the block holds, not from the stored request, so the answer reflects
        // the region in force.
        r.r = FEStatBackMap(g, b);
        return 0;
      }
      case CFESTAT_CMD_MODE_GET: reinterpret_cast<sU32x2*>(p)->a = f->inputMode; return 0;
      // Set at once rather than queued, so it does not wait behind commands sent earlier.
      case CFESTAT_CMD_REGISTER_BANK_OP_MODE_SET: f->bankOpMode = As<sU32x2>(p).a; return 0;
      case CFESTAT_CMD_OUTPUT_STATS_CONFIG:
        memcpy(f->outputSwitch, As<sRec<sCFEStatsOutConfig>>(p).r.sw, sizeof f->outputSwitch);
        return 0;
      case CFESTAT_CMD_AF4FD_SOURCE_GET: reinterpret_cast<sSource*>(p)->source = f->afSourceChannel; return 0;
      case CFESTAT_CMD_CSC_CONFIG_GET:
        if (d == nullptr) return -1;
        d->CSCGet(&reinterpret_cast<sRec<sFEStatCSCConfig>*>(p)->r);
        return 0;
      case CFESTAT_CMD_CSC2_CONFIG_GET:
        if (d == nullptr) return -1;
        d->CSC2Get(&reinterpret_cast<sRec<sFEStatCSC2Config>*>(p)->r);
        return 0;
      case CFESTAT_CMD_COLOR_HIST_CONFIG_GET:
        if (d == nullptr) return -1;
        d->GetColorHistConfig(&reinterpret_cast<sRec<sFEStatColorHistConfig>*>(p)->r);
        return 0;
      case CFESTAT_CMD_COLOR_HIST_CAPTURE: {
        // The caller waits until an AWB read-out has copied the histogram;
        // one capture at a time.
        void* to = As<sPtr<void>>(p).p;
        // A saved command marks a capture in progress, so the pointer doubles as the busy flag and
        // must be cleared when that caller is released.
        if (to == nullptr || f->colorHistCmd != nullptr) {
          LUMO_WARN(f->DbgLevelGet(), "%s: colour-histogram capture refused", f->name);
          return -1;
        }
        f->colorHistDest = to;
        f->colorHistCapture = 1;
        // Holds back the acknowledgement that would normally follow this call, and the message is
        // remembered so that it can be given later. Every path that ends a capture, with or
        // without a result, has to release it, or the caller waits for ever.
        f->CmdDeferringRequest();
        f->colorHistCmd = f->current;
        return 0;
      }
      default: return -1;
    }
  }
};

// Runs on arrival, before an element is taken from the pool: 0 accepts, -1 refuses. Apart from the
// AF windows record, which it copies, it changes nothing. The handlers depend on these limits, so
// loosening one here means adding a test there.
int CFEStatVano::CmdCheck(unsigned long id, u8 const* p) {
  switch (id) {
    case CFESTAT_CMD_AE_WINDOW_ENABLE:
    case CFESTAT_CMD_AWB_WINDOW_ENABLE:
    case CFESTAT_CMD_AF_WINDOW_ENABLE: {
      u32 const limit = id == CFESTAT_CMD_AF_WINDOW_ENABLE ? 16 : 8;
      // The same conversion to u32 as in Enable(), so the value tested is the value used. A
      // negative index turns into a huge one and is refused too.
      u32 const w = (u32)FEStatHandlers::As<sIdxEnable>(p).index;
      if (w >= limit) {
        LUMO_WARN(DbgLevelGet(), "%s: window %u outside 0-%u", name, w, limit - 1);
        return -1;
      }
      return 0;
    }
    case CFESTAT_CMD_AE_WINDOW_SET:
    case CFESTAT_CMD_AWB_WINDOW_SET:
    case CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_SET:
    case CFESTAT_CMD_AF_WINDOW_SET: {
      // Checked on arrival, so that a bad window is refused to its sender
      // rather than dropped when the command is applied.
      u32 const limit = id == CFESTAT_CMD_AF_WINDOW_SET || id == CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_SET
                            ? CFEStatWindows::kAFWindows
                            : CFEStatWindows::kAEWindows;
      // The bracket-capture window is an AF window and shares the AF limit.
      u32 const w = (u32)FEStatHandlers::As<sIdxRect>(p).index;
      if (w >= limit) {
        LUMO_WARN(DbgLevelGet(), "%s: window %u outside 0-%u", name, w, limit - 1);
        return -1;
      }
      return 0;
    }
    case CFESTAT_CMD_AWBAE_PIXEL_FILTER_SEL: return FEStatHandlers::As<sU32x2>(p).a < 8 ? 0 : -1;
    case CFESTAT_CMD_BLC_CONFIG:
    case CFESTAT_CMD_IBLC_CONFIG:
    case CFESTAT_CMD_AFIBLC_CONFIG: {
      auto const& v = FEStatHandlers::As<sBlc>(p).v;
      if (v[0] > 3) {
        LUMO_WARN(DbgLevelGet(), "%s: black-level channel %u outside 0-3", name, v[0]);
        return -1;
      }
      // The shift 16 - depth and the widening of the white level only hold
      // for depths of 8 to 16 bits.
      if (id == CFESTAT_CMD_BLC_CONFIG && (v[7] < 8 || v[7] > 16)) {
        LUMO_WARN(DbgLevelGet(), "%s: bit depth %u outside 8-16", name, v[7]);
        return -1;
      }
      return 0;
    }
    // The pointer is used only when the command is applied, too late to tell the sender, so a null
    // table is turned away now. The same holds for the SLIN table below.
    case CFESTAT_CMD_CSC_GAMMA_SET: return FEStatHandlers::As<sGamma>(p).table != nullptr ? 0 : -1;
    case CFESTAT_CMD_DECIMATION_CONFIG: {
      // A shift of 32 or more cannot shift the 32-bit scale.
      auto const& r = FEStatHandlers::As<sU8x2>(p);
      if (r.a > 31 || r.b > 31) {
        LUMO_WARN(DbgLevelGet(), "%s: decimation shifts %u/%u refused", name, r.a, r.b);
        return -1;
      }
      return 0;
    }
    case CFESTAT_CMD_SLIN_MEM_SET: return FEStatHandlers::As<sSlin>(p).table != nullptr ? 0 : -1;
    case CFESTAT_CMD_DPR_CONFIG:
      if (FEStatHandlers::As<sU32x3>(p).a > 3) {
        LUMO_WARN(DbgLevelGet(), "%s: defect channel %u outside 0-3", name, FEStatHandlers::As<sU32x3>(p).a);
        return -1;
      }
      return 0;
    case CFESTAT_CMD_AF_WINDOWS_SET: {
      // The caller's record need not outlive the command: it is copied now.
      auto const* r = FEStatHandlers::As<sPtr<sCFEStatAFWindowsSet>>(p).p;
      if (r == nullptr || afWindowsArea == nullptr) return -1;
      // There is one area for the whole filter, so a newer record replaces an older one, and a
      // command still waiting applies whichever record is there when its turn comes.
      memcpy(afWindowsArea, r, sizeof *r);
      return 0;
    }
    case CFESTAT_CMD_COMPONENT_REGION_SET:
    case CFESTAT_CMD_TILE_SETUP: {
      // A tile set-up carries no component number; reading one from its payload would pick up part
      // of another field.
      u32 const c = id == CFESTAT_CMD_TILE_SETUP ? (u32)CFESTAT_COMP_TILE : FEStatHandlers::As<sComponentRect>(p).component;
      if (c == 0 || c > CFESTAT_COMP_FACEAF) {
        LUMO_WARN(DbgLevelGet(), "%s: component %u has no region", name, c);
        return -1;
      }
      return 0;
    }
    case CFESTAT_CMD_THUMBNAIL_CONFIG_SET:
      if (FEStatHandlers::As<sRec<sCFEStatThumbnailConfig>>(p).r.index >= 6) {
        LUMO_WARN(DbgLevelGet(), "%s: thumbnail %u outside 0-5", name,
                  (unsigned)FEStatHandlers::As<sRec<sCFEStatThumbnailConfig>>(p).r.index);
        return -1;
      }
      return 0;
    // Ids without a case are accepted as they are.
    default: return 0;
  }
}

namespace {
// Called with the state machine's verdict on a posted command. Anything but kFSMDone means no
// state took the command, so its element and sender still have to be dealt with.
void CmdDone(void* context, int result) {
  CFEStatVano* f = static_cast<CFEStatVano*>(context);
  if (result != kFSMDone) f->CmdRefused();
}
}  // namespace

void CFEStatVano::CmdRefused() {
  // Refused by the state machine (before set-up, while stopping): the
  // element goes back and the sender is told.
  if (currentCmd != nullptr) CmdReturn(currentCmd);
  // Cleared so that the returned element cannot be handed back a second time.
  currentCmd = nullptr;
  // Null outside a running CmdProcessor call, when there is no message left to mark.
  if (currentArgs != nullptr) currentArgs[0] = kRefused;
  // A gamma sender was put on hold before the command was posted. Its handler will not run now, so
  // this is where it has to be released.
  if (gammaCmd != nullptr) {
    AckSaved(gammaCmd);
    gammaCmd = nullptr;
  }
}

// Takes a command from its message to an answer or to the state machine. Immediate ids are
// answered in the aligned copy, which is written back; the rest are checked, copied into a pool
// element and posted as an event. A refusal shows twice, as -1 and as kRefused in the first
// payload byte.
int CFEStatVano::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  if ((long)id < 0) return 0;
  u8* p = static_cast<u8*>(args);
  // The payload sits 4-byte aligned in the message; the records are read
  // from an aligned copy.
  alignas(8) u8 a[LUMO_MSG_CMD_ARGS_MAX];
  // The larger of payload size and reply room, capped at the local buffer. Size 8 with room 40
  // gives 40, so that a reply longer than the request still fits in the copy written back.
  unsigned long const n = (size > room ? size : room) > sizeof a ? sizeof a : (size > room ? size : room);
  // Clears the bytes beyond n, which a handler may read when its record is longer than the
  // message.
  memset(a, 0, sizeof a);
  memcpy(a, p, n);
  if (AtOnce(id)) {
    int rc = FEStatHandlers::AtOnce(this, id, a);
    // Marked in the copy, before it is written back; a mark made directly in the message would be
    // overwritten by the next line.
    if (rc != 0) a[0] = kRefused;
    memcpy(p, a, n);
    return rc;
  }
  // The order matters: the payload is checked only once the id is known to have a handler. The
  // state machine is missing until Initialization has created it, and until then queued commands
  // are refused.
  if (id > CFESTAT_CMD_LAST || FEStatHandlers::Of(id) == nullptr || CmdCheck(id, a) != 0 || fsm == nullptr) {
    p[0] = kRefused;
    return -1;
  }
  sEntry* e = static_cast<sEntry*>(cmdPool->Get());
  if (e == nullptr) {
    // Every element waits already: refuse rather than acknowledge a command
    // that will never run.
    LUMO_ERROR(DbgLevelGet(), "%s: command %lu dropped: no free command element", name, id);
    p[0] = kRefused;
    return -1;
  }
  cmdInUse++;
  // Elements are reused, so the whole element is cleared; otherwise a short payload would be
  // followed by bytes of an earlier command.
  memset(e, 0, sizeof *e);
  e->type = CLIST_MSG_CMD;
  e->cmd.id = id;
  e->cmd.size = n;
  // The element needs its own copy, because the command may be applied at a later frame boundary,
  // after this call and its buffer are gone.
  memcpy(e->cmd.data, a, n);
  e->cmd.callback = &FEStatHandlers::Run;
  // Must come before the post: the state machine may run the handler within that call, and the
  // handler releases the sender through gammaCmd.
  if (id == CFESTAT_CMD_CSC_GAMMA_SET) {
    // The caller's table must stay valid until the block has read it.
    CmdDeferringRequest();
    gammaCmd = current;
  }
  // Hands the element and the reply area to the state machine's actions and to CmdRefused, which
  // take no such arguments.
  currentCmd = e;
  currentArgs = p;
  CFSM::instance->PostCallback(fsm, FEStatEvCommand, &CmdDone);
  // The message belongs to this call only, so the pointer is dropped before returning and a later
  // refusal cannot write into it.
  currentArgs = nullptr;
  // Relies on the callback having run inside PostCallback, with CmdRefused leaving its mark in the
  // first byte.
  return p[0] == kRefused ? -1 : 0;
}
