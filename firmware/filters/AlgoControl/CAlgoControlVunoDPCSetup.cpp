// The static defect lists of the raw scalers: the selected defect table cut
// to each raw scaler's window, relative to its origin.
#include <string.h>

#include "IspEngine/driver/Vuno/CISPRawProcDrvVuno.h"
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
  bool kind3 = extra != nullptr && extra->captureType == 3;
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
