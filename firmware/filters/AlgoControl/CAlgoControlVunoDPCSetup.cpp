// The static defect lists of the raw scalers: the selected defect table cut
// to each raw scaler's window, relative to its origin.
#include <string.h>

#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Flow/CFlowBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"

namespace {
enum : u32 { kMarker = 0xFFFFFF, kColumnMask = 0x1FFF, kRowShift = 13, kRowMask = 0x7FF, kRowWrap = 2048 };

u32 Row(u32 e) { return (e >> kRowShift) & kRowMask; }

// Insertion sort by (row, column) of entries whose row is kept unreduced
// in the upper bits: entries are short lists, and the order is stable.
void SortEntries(u32* e, u32 n) {
  for (u32 i = 1; i < n; ++i) {
    u32 v = e[i];
    u32 j = i;
    while (j > 0 && e[j - 1] > v) {
      e[j] = e[j - 1];
      --j;
    }
    e[j] = v;
  }
}
}  // namespace

u32 AlgoRawSetup::StaticDefectsIn(u32 const* table, u32 count, sBTRect const& w, u32* out, u32 room) {
  // Kept as row << 13 | column with the full row, so that a plain compare
  // orders by row then column.
  u32 n = 0;
  u32 rowBase = 0;
  for (u32 i = 0; i < count; ++i) {
    u32 e = table[i];
    if (e == kMarker) {
      rowBase = kRowWrap;
      continue;
    }
    i64 col = i64(e & kColumnMask) - w.x;
    i64 row = i64(Row(e) + rowBase) - w.y;
    if (col < 0 || col >= w.width || row < 0 || row >= w.height) continue;
    if (n >= room) break;
    out[n++] = u32(row) << kRowShift | u32(col);
  }
  SortEntries(out, n);
  // The marker goes before the first row of 2048 or more, and those rows
  // are stored modulo 2048; an entry that no longer fits is dropped.
  u32 first = n;
  for (u32 i = 0; i < n; ++i)
    if ((out[i] >> kRowShift) >= kRowWrap) {
      first = i;
      break;
    }
  if (first == n) return n;
  if (n == room) --n;
  for (u32 i = n; i > first; --i) {
    u32 e = out[i - 1];
    out[i] = (((e >> kRowShift) % kRowWrap) << kRowShift) | (e & kColumnMask);
  }
  out[first] = kMarker;
  return n + 1;
}

void CAlgoControlVuno::PrepareStaticDPCBuffer(unsigned long channel, sMetaData* meta, sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  if (s == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  bool kind3 = extra != nullptr && extra->kind == 3;
  for (u32 i = 0; i < 2; ++i) {
    sBTRect w;
    if (r->dualRscl) {
      w = r->rsclCrop[i];
    } else {
      w.x = f->sensorWindow[0] + f->extraOrigin[0];
      w.y = f->sensorWindow[1] + f->extraOrigin[1];
      if (!r->sensorWindowMode) {
        w.x += f->imageWindow[0];
        w.y += f->imageWindow[1];
      }
      w.width = r->sensorWindowMode ? f->sensorWindow[2] : f->imageWindow[2];
      w.height = r->sensorWindowMode ? f->sensorWindow[3] : f->imageWindow[3];
    }
    bool same = w.x == r->dpcWindow.x && w.y == r->dpcWindow.y && w.width == r->dpcWindow.width &&
                w.height == r->dpcWindow.height;
    if ((r->staticList[i] != nullptr && same) || (i == 1 && !r->dualRscl)) {
      if (r->staticList[i] != nullptr) r->staticListReady[i] = 1;
      return;
    }
    r->dpcWindow = w;
    CISPRawScaleDrvVuno* sc = s->rscl[i];
    if (r->staticList[i] != nullptr) r->staticList[i]->Release();
    r->staticList[i] = nullptr;
    if (r->dpcTableSel != nullptr) {
      r->staticList[i] = r->staticListPool != nullptr ? r->staticListPool->Get(0) : nullptr;
      if (r->staticList[i] == nullptr && DbgLevelGet() >= 10)
        CLogger::Error("ALGO ERR: ", "filters/AlgoControl/CAlgoControlVuno", __LINE__, "Static DPC buffer unavailable\n");
    }
    CBuffer* b = r->staticList[i];
    if (b == nullptr || b->address[0] == nullptr) {
      if (sc != nullptr) sc->DPCInputStaticTableConfig(0);
      r->staticListCount[i] = 0;
      continue;
    }
    u32* out = static_cast<u32*>(b->address[0]);
    u32 room = u32(b->size[0] / 4);
    u32 n;
    if (kind3 || (w.x == 0 && w.y == 0 && !r->dualRscl)) {
      // Whole table, as far as the list buffer holds it.
      n = r->dpcTableSelCount < room ? r->dpcTableSelCount : room;
      memcpy(out, r->dpcTableSel, n * 4);
    } else {
      n = AlgoRawSetup::StaticDefectsIn(r->dpcTableSel, r->dpcTableSelCount, w, out, room);
    }
    if (n != 0) {
      r->staticListReady[i] = 1;
      b->WriteBack();
    }
    if (sc != nullptr) sc->DPCInputStaticTableConfig(n * 4);
    r->staticListCount[i] = n;
  }
}

namespace {
enum : u32 { kInputBytes = 0x290, kSec7Bytes = kHostMetaSection7Bytes };
bool Empty(sBTRect const& r) { return r.width == 0 || r.height == 0; }
}  // namespace

void CAlgoControlVuno::PDPSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer* hostMeta,
                                sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  fr->pdpWindow[0] = fr->pdpWindow[1] = sBTRect{0, 0, 0, 0};
  if (!s->processingUpdateDue) return;
  bool kind2 = extra != nullptr && extra->kind == 2;

  bool enable = r->focusPixelFlag[2] != 0;
  // A host raw frame with pre-correction may turn it off; without its
  // sections it keeps the channel's setting.
  if (f->frameSource == 5) {
    u8 const* in = AlgoRawSetup::HostSection(hostMeta, 0, kInputBytes);
    u8 const* s7 = AlgoRawSetup::HostSection(hostMeta, 7, kSec7Bytes);
    if (in != nullptr && in[73] == 1 && s7 != nullptr && s7[offsetof(sHostMetaBlocks, pdpDisable)] != 0) enable = false;
  }
  auto bypassAll = [&] {
    for (CISPRawScaleDrvVuno* sc : s->rscl)
      if (sc != nullptr) sc->PDPBypass(true);
  };

  PDAF::ISP::PDP const* set = reinterpret_cast<PDAF::ISP::PDP const*>(uintptr_t(f->pdpParams));
  if (set != nullptr) {
    if (!enable) return bypassAll();
    for (u32 i = 0; i < 2; ++i) {
      CISPRawScaleDrvVuno* sc = s->rscl[i];
      if (sc == nullptr) continue;
      sBTRect const& c = r->rsclCrop[i];
      if (Empty(c)) {
        sc->PDPBypass(true);
        continue;
      }
      i32 dx = kind2 ? 0 : f->pdpOrigin[0] - i32(f->imageWindow[0]) - f->extraOrigin[0] - i32(c.x);
      i32 dy = kind2 ? 0 : f->pdpOrigin[1] - i32(f->imageWindow[1]) - f->extraOrigin[1] - i32(c.y);
      sc->PDPSetParams(set, dx, dy);
      sc->PDPSetBlackLevel(f->blackLevel);
      sc->PDPBypass(false);
    }
    return;
  }
  sAlgoStatBlock const& fp = s->stats[0];
  if (!enable || fp.pdpSensor.descriptor == 0) return bypassAll();

  // The lens and motion services are not consulted yet: gravity angles 0,
  // the metadata's focus position, no stabilisation offset, no distance.
  fr->lensPosition[0] = fr->lensPosition[1] = 0;
  for (u32 i = 0; i < 2; ++i) {
    CISPRawScaleDrvVuno* sc = s->rscl[i];
    sBTRect w = r->rsclCrop[i];
    if (Empty(w)) {
      if (sc != nullptr) sc->PDPBypass(true);
      continue;
    }
    if (!kind2) {
      w.x += f->imageWindow[0] + f->extraOrigin[0];
      w.y += f->imageWindow[1] + f->extraOrigin[1];
    }
    PDAF::ISP::PDP::Input in;
    in.x = u32(fp.pdpOriginX + i64(fp.pdpScaleX) * (w.x + f->sensorWindow[0]));
    in.y = u32(fp.pdpOriginY + i64(fp.pdpScaleY) * (w.y + f->sensorWindow[1]));
    in.width = fp.pdpScaleX * w.width;
    in.height = fp.pdpScaleY * w.height;
    in.scaleX = fp.pdpScaleX;
    in.scaleY = fp.pdpScaleY;
    in.blackLevel = f->blackLevel;
    in.flags[0] = 1;
    in.flags[1] = 0;
    in.flags[2] = 1;
    in.flags[3] = 1;
    fr->pdpWindow[i] = sBTRect{in.x, in.y, in.width, in.height};
    if (sc == nullptr) continue;
    // A block the generator could not fill is not programmed.
    if (PDAF::ISP::PDP::Gen(&r->rsclPdp[i], fp.pdpSensor, in) != 0) {
      sc->PDPBypass(true);
      continue;
    }
    sc->PDPSetParams(&r->rsclPdp[i], 0, 0);
    sc->PDPBypass(false);
  }
}

void CAlgoControlVuno::PDCSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer* hostMeta,
                                sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  u8 kind = extra != nullptr ? extra->kind : 0;
  u32 n = r->dualRscl ? 2 : 1;
  auto each = [&](auto op) {
    for (u32 i = 0; i < n; ++i)
      if (s->rscl[i] != nullptr) op(s->rscl[i]);
  };
  r->staticListReady[0] = r->staticListReady[1] = 0;
  r->dynamicDpcReady = r->spareFlag = 0;
  for (u8& p : r->pdcTablePresent) p = 0;

  if (f->frameSource == 5) {
    u8 const* in = AlgoRawSetup::HostSection(hostMeta, 0, kInputBytes);
    u8 const* s7 = AlgoRawSetup::HostSection(hostMeta, 7, kSec7Bytes);
    bool pdcOff = in != nullptr && in[73] == 1 && s7 != nullptr && s7[offsetof(sHostMetaBlocks, pdcBypass)] != 0;
    // The defect-pixel control's coefficients are not computed yet: the
    // correction runs as requested with the block's own settings.
    each([&](CISPRawScaleDrvVuno* sc) { sc->PDCBypass(pdcOff || s7 == nullptr || s7[offsetof(sHostMetaBlocks, dpcEnabled)] == 0); });
  } else if (kind == 3) {
    each([](CISPRawScaleDrvVuno* sc) { sc->PDCBypass(false); });
    // The stored frame names the static table it was captured with.
    r->dpcTableSel = nullptr;
    r->dpcTableSelCount = 0;
    if (fr->staticTableFlag) {
      if (r->dpcTableB != nullptr && fr->staticTableId == r->dpcTableBId) {
        r->dpcTableSel = r->dpcTableB;
        r->dpcTableSelCount = r->dpcTableBBytes / 4;
      } else if (r->dpcTableA != nullptr && fr->staticTableId == r->dpcTableAId) {
        r->dpcTableSel = r->dpcTableA;
        r->dpcTableSelCount = r->dpcTableABytes / 4;
      }
    }
  } else {
    each([&](CISPRawScaleDrvVuno* sc) { sc->PDCBypass(r->dpcEnable == 0); });
  }
  if (kind != 3) {
    r->dpcTableSel = r->dpcTableA;
    r->dpcTableSelCount = r->dpcTableABytes / 4;
    if (r->dpcEnable) {
      bool ready = AlgoRawSetup::SlotDue(19, fr->frameCount, fr->decimationRate, true);
      if (s->rscl[0] != nullptr) s->rscl[0]->DynamicDPCOutputConfig(true, 0x1000);
      r->dynamicDpcReady = ready && kind != 2;
      r->dynamicDpcStep = 0x1000;
    }
  }
  if (r->dpcEnable) PrepareStaticDPCBuffer(channel, meta, extra);
  if (r->dualRscl) r->dynamicDpcReady = r->spareFlag = 0;

  for (auto& t : r->pdcTableSize) t[0] = t[1] = 0;
  for (auto& reg : fr->pdcRegion) reg[0] = reg[1] = sBTRect{0, 0, 0, 0};
  fr->pdcFlag = 0;
  if (!s->processingUpdateDue) return;
  // The focus-pixel correction generator is not part of this firmware yet:
  // no variant can be generated, so correction stays off on both scalers.
  for (CISPRawScaleDrvVuno* sc : s->rscl)
    if (sc != nullptr) sc->PDCSetConfigFP(nullptr);
}
