// The static defect lists of the raw scalers: the selected defect table cut
// to each raw scaler's window, relative to its origin.
#include <math.h>
#include <string.h>

#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/AlgoSetupServices.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/dpc/CDPCNorrowVodo.h"
#include "lumo/rtxc/CEnvironment.h"
#include "pdaf/PDAFISPPDC.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"
#include "service/CNoiseModel.h"
#include "filters/Flow/CFlowBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"

namespace {
// An entry packs the column in bits 0 to 12 and the row in bits 13 to 23, so row 5, column 5 is 5
// * 8192 + 5 = 0xA005. The marker has all 24 bits set, the pattern of row 2047, column 8191, so
// that position cannot be listed as a defect.
enum : u32 { kMarker = 0xFFFFFF, kColumnMask = 0x1FFF, kRowShift = 13, kRowMask = 0x7FF, kRowWrap = 2048 };

// Gives the row within its half of 2048 rows; the caller has to add the base that the marker sets.
u32 Row(u32 e) { return (e >> kRowShift) & kRowMask; }

// Insertion sort by (row, column) of entries whose row is kept unreduced
// in the upper bits: entries are short lists, and the order is stable.
void SortEntries(u32* e, u32 n) {
  for (u32 i = 1; i < n; ++i) {
    u32 v = e[i];
    u32 j = i;
    // The strict comparison leaves equal entries where they are, so duplicates stay in the list. A
    // list already in order costs one comparison per entry, a reversed one costs quadratic time.
    while (j > 0 && e[j - 1] > v) {
      e[j] = e[j - 1];
      --j;
    }
    e[j] = v;
  }
}
}  // namespace

// Cuts a table to window w in three steps: collect the hits, sort them, then put the marker back
// in. The result counts words, marker included, and never exceeds room. With count 0 the table is
// not read, and with room 0 nothing is written.
u32 AlgoRawSetup::StaticDefectsIn(u32 const* table, u32 count, sBTRect const& w, u32* out, u32 room) {
  // Kept as row << 13 | column with the full row, so that a plain compare
  // orders by row then column.
  u32 n = 0;
  // Stays at 0 until the marker is met and at 2048 for the rest of the table, so entry order in
  // the table matters here.
  u32 rowBase = 0;
  for (u32 i = 0; i < count; ++i) {
    u32 e = table[i];
    if (e == kMarker) {
      rowBase = kRowWrap;
      continue;
    }
    // Signed 64-bit arithmetic lets a defect left of or above the window come out negative and be
    // rejected, where unsigned arithmetic would wrap to a large value.
    i64 col = i64(e & kColumnMask) - w.x;
    i64 row = i64(Row(e) + rowBase) - w.y;
    if (col < 0 || col >= w.width || row < 0 || row >= w.height) continue;
    // A full list ends the scan, so the defects dropped are the later ones in table order, not
    // those with the highest rows.
    if (n >= room) break;
    // With a window origin of (100, 2000), an entry after the marker with row 10, column 150
    // becomes row 2058 - 2000 = 58, column 50. It is below 2048 now, so the cut list may need no
    // marker even if the table had one.
    out[n++] = u32(row) << kRowShift | u32(col);
  }
  SortEntries(out, n);
  // The marker goes before the first row of 2048 or more, and those rows
  // are stored modulo 2048; an entry that no longer fits is dropped.
  u32 first = n;
  // Relies on the sort above: from the first row of 2048 or more, each later entry is in the upper
  // half too.
  for (u32 i = 0; i < n; ++i)
    if ((out[i] >> kRowShift) >= kRowWrap) {
      first = i;
      break;
    }
  if (first == n) return n;
  // The marker takes one word, so a full list gives up its last entry, the one with the highest
  // position.
  if (n == room) --n;
  // Runs from the end so that each entry moves up one place before its old place is overwritten.
  // Row 2050 is stored as row 2.
  for (u32 i = n; i > first; --i) {
    u32 e = out[i - 1];
    out[i] = (((e >> kRowShift) % kRowWrap) << kRowShift) | (e & kColumnMask);
  }
  out[first] = kMarker;
  return n + 1;
}

// Builds the list for one or two raw scalers from the table in dpcTableSel, so PDCSetupFrame has
// to choose the table first. It also relies on PDCSetupFrame having cleared staticListReady, as
// this method only ever sets those flags.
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
      // With a single raw scaler the window is put together in the table's coordinates: the sensor
      // window's origin plus the extra origin, and the image window's origin on top unless the
      // sensor window itself is processed.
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
    // An existing list is kept while the window is unchanged, which saves a rebuild and leaves the
    // scaler's list address alone. With a single raw scaler the second pass ends here.
    if ((r->staticList[i] != nullptr && same) || (i == 1 && !r->dualRscl)) {
      if (r->staticList[i] != nullptr) r->staticListReady[i] = 1;
      return;
    }
    r->dpcWindow = w;
    CISPRawScaleDrvVuno* sc = s->rscl[i];
    // The old reference is given back and the pointer cleared before a new buffer is requested, so
    // a missing table or an empty pool leaves null behind and not a released buffer.
    if (r->staticList[i] != nullptr) r->staticList[i]->Release();
    r->staticList[i] = nullptr;
    if (r->dpcTableSel != nullptr) {
      r->staticList[i] = r->staticListPool != nullptr ? r->staticListPool->Get(0) : nullptr;
      if (r->staticList[i] == nullptr && DbgLevelGet() >= 10)
        CLogger::Error("ALGO ERR: ", "filters/AlgoControl/CAlgoControlVuno", __LINE__, "Static DPC buffer unavailable\n");
    }
    CBuffer* b = r->staticList[i];
    // Without a list buffer the static input is switched off, and the loop goes on to the other
    // raw scaler.
    if (b == nullptr || b->address[0] == nullptr) {
      if (sc != nullptr) sc->DPCInputStaticTableConfig(0);
      r->staticListCount[i] = 0;
      continue;
    }
    u32* out = static_cast<u32*>(b->address[0]);
    u32 room = u32(b->size[0] / 4);
    u32 n;
    // A window at the origin needs no shift, so entries can be copied as they stand, marker
    // included. Kind 3 takes the whole table whatever its window. dpcTableSel is not null here,
    // since a buffer is only requested when a table is selected.
    if (kind3 || (w.x == 0 && w.y == 0 && !r->dualRscl)) {
      // Whole table, as far as the list buffer holds it.
      n = r->dpcTableSelCount < room ? r->dpcTableSelCount : room;
      memcpy(out, r->dpcTableSel, n * 4);
    } else {
      n = AlgoRawSetup::StaticDefectsIn(r->dpcTableSel, r->dpcTableSelCount, w, out, room);
    }
    if (n != 0) {
      r->staticListReady[i] = 1;
      // The list is written by the CPU and read by the device, so it has to leave the cache before
      // its address is handed over below.
      b->WriteBack();
    }
    // The raw scaler reads the list from its buffer: the buffer's device
    // address switches the input on, none (an empty list) off.
    if (sc != nullptr) sc->DPCInputStaticTableConfig(n != 0 ? CDMADrv::PhysicalAddress(uintptr_t(out), 4) : 0);
    r->staticListCount[i] = n;
  }
}

namespace {
// The sizes cover the furthest read in each section: the lens source is a u32 at 648, ending at
// 652 within 0x290 = 656 bytes, and the last AE value is a u32 at 5252, ending at 5256.
enum : u32 { kInputBytes = 0x290, kSec7Bytes = kHostMetaSection7Bytes, kAeBytes = 5256, kInputLensSource = 648 };
// Copies the bytes because a section offset need not be aligned for T. There is no bounds check,
// so the caller must have asked for a section long enough.
template <typename T>
T Ld(u8 const* p, u32 at) {
  T v;
  memcpy(&v, p + at, sizeof v);
  return v;
}
bool Empty(sBTRect const& r) { return r.width == 0 || r.height == 0; }

// The lens a focus-pixel frame was taken with: the gravity angles, the focus
// position, the stabiliser offset and the focus distance.
struct sAlgoPdpLens {
  i16 angle[3];
  i16 z;
  float x, y;
  u16 distance;
};

// Collects the lens state from the motion and lens services, then reconciles it with the host's
// record. Besides returning the result, it may write that record.
sAlgoPdpLens PdpLensOf(sMetaData const* meta, PDAF::FocusDistanceModel const& model, CBuffer* hostMeta,
                       u8 frameSource) {
  // Zeroes are the fallback for whatever a missing service or a failed query leaves unset.
  sAlgoPdpLens out{};
  // Gravity: each axis's angle to it in whole degrees (a component a little
  // beyond 1 g reads as 0 or 180; a sample that is not a number counts as
  // none).
  _sVector3d g{};
  bool const gravity = CMotionService::instance != nullptr &&
                       CMotionService::instance->GetGravityByTs(0, &g, false) == 0 && isfinite(g.x) &&
                       isfinite(g.y) && isfinite(g.z);
  if (gravity) {
    float const c[3] = {g.x, g.y, g.z};
    for (u32 k = 0; k < 3; ++k) {
      double const v = c[k] > 1.0f ? 1.0 : c[k] < -1.0f ? -1.0 : double(c[k]);
      // Adding 0.5 before truncation rounds to the nearest degree, as an angle from acos is never
      // negative: 0.5 g gives 60, 0 g gives 90.
      out.angle[k] = i16(int(acos(v) * 180.0 / 3.14159 + 0.5));
    }
  }
  // The lens over the frame's exposure: from its start to the end of the
  // read-out.
  u32 const camera = meta->cameraId;
  // Timer ticks per microsecond, in whole numbers. At 24 MHz this is 24, so an exposure of 10000
  // us reaches back 240000 ticks.
  u64 const perUs = IspTimestampFrequency() / 1000000u;
  u64 const t = meta->frameTimestamp;
  u64 const start = t - perUs * meta->exposureUs, end = t + perUs * meta->readoutSpanUs;
  // The position from the metadata holds unless the lens service supplies a better one, so a
  // failed average does not reset it to zero.
  out.z = i16(meta->focusPosition);
  if (CLensService* ls = CLensService::instance) {
    float avg = 0;
    if (ls->GetApsType(camera) == 2)
      out.z = ls->GetLogicalOLPosFromDAC(camera);
    else if (ls->GetAvgZPos(start, end, camera, &avg) == 0 && isfinite(avg))
      out.z = i16(int(floorf(avg + 0.5f)));
    // Both offsets are cleared on failure, so a half-written pair is not used.
    if (!AlgoSetupLensXY(camera, start, end, &out.x, &out.y)) out.x = out.y = 0;
  }
  // The distance depends on the tilt as well as the position, so without a gravity sample it is
  // reported as 0.
  out.distance = gravity ? model.PositionToDistance(out.angle[2], out.z) : 0;

  // The host's record: a host frame (or one the host marks as its own)
  // brings the lens values it was taken with; otherwise this frame's go in.
  u8 const* in = AlgoRawSetup::HostSection(hostMeta, 0, kInputBytes);
  u8* s7 = AlgoRawSetup::HostSection(hostMeta, 7, kSec7Bytes);
  if (s7 == nullptr) return out;
  u8* rec = s7 + offsetof(sHostMetaBlocks, lens);
  sHostMetaPdpLens h;
  // The record is copied out, changed and copied back, which avoids unaligned access and keeps any
  // field not set below.
  memcpy(&h, rec, sizeof h);
  // Only the offset and the distance are taken from the host; the angles and the position stay as
  // measured, and the record is left untouched.
  if (frameSource == 5 || (in != nullptr && Ld<u32>(in, kInputLensSource) == 2)) {
    out.x = h.x;
    out.y = h.y;
    out.distance = h.focusDistance;
  } else {
    for (u32 k = 0; k < 3; ++k) h.angle[k] = out.angle[k];
    h.position = out.z;
    h.x = out.x;
    h.y = out.y;
    h.focusDistance = out.distance;
    h.zero = 0;
    memcpy(rec, &h, sizeof h);
  }
  return out;
}
}  // namespace

// Programs the PDP stage of both raw scalers and records their windows. It has to run before
// PDCSetupFrame, which takes its windows from pdpWindow and bypasses a scaler whose window is
// empty.
void CAlgoControlVuno::PDPSetupFrame(unsigned long channel, CBuffer* metaBuf, CBuffer* hostMeta,
                                sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(channel);
  sMetaData* meta = AlgoRawSetup::FrameOf(metaBuf);
  if (s == nullptr || meta == nullptr) return;
  sAlgoRawSetupChannel* r = RawSetupState(channel);
  sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(meta);
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  // Cleared ahead of the early returns, so a frame that sets up no PDP does not pass on old
  // windows.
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

  // A frame may bring a finished parameter block, given as an address. It is then used directly,
  // no block is generated and the recorded windows stay empty.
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
      // Shifts the block from its own origin to the crop's. With a block origin of 0, an image
      // window at 64, no extra origin and a crop at 16, dx is -80. Kind 2 uses the block
      // unshifted.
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

  sAlgoPdpLens const lens = PdpLensOf(meta, fp.pdpSensor.FocusDistance(), hostMeta, f->frameSource);
  // Stored with 8 fractional bits: 1.5 becomes 384.
  fr->lensPosition[0] = i32(lens.x * 256.0f);
  fr->lensPosition[1] = i32(lens.y * 256.0f);
  for (u32 i = 0; i < 2; ++i) {
    CISPRawScaleDrvVuno* sc = s->rscl[i];
    sBTRect w = r->rsclCrop[i];
    if (Empty(w)) {
      if (sc != nullptr) sc->PDPBypass(true);
      continue;
    }
    // The crop is relative to the image window, so both offsets are added to make it relative to
    // the sensor window. For kind 2 they are left out.
    if (!kind2) {
      w.x += f->imageWindow[0] + f->extraOrigin[0];
      w.y += f->imageWindow[1] + f->extraOrigin[1];
    }
    PDAF::ISP::PDP::Input in;
    // The product is formed in 64 bits and narrowed last. With origin 0, scale 2, w.x 100 and a
    // sensor window at 20, in.x is 240.
    in.x = u32(fp.pdpOriginX + i64(fp.pdpScaleX) * (w.x + f->sensorWindow[0]));
    in.y = u32(fp.pdpOriginY + i64(fp.pdpScaleY) * (w.y + f->sensorWindow[1]));
    in.width = fp.pdpScaleX * w.width;
    in.height = fp.pdpScaleY * w.height;
    in.scaleX = fp.pdpScaleX;
    in.scaleY = fp.pdpScaleY;
    in.blackLevel = f->blackLevel;
    in.lensX = AlgoSetup::LensCoord(lens.x);
    in.lensY = AlgoSetup::LensCoord(lens.y);
    in.focusDistance = lens.distance;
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
    // No shift is passed, because the block was generated for the crop's own position.
    sc->PDPSetParams(&r->rsclPdp[i], 0, 0);
    sc->PDPBypass(false);
  }
}

// Sets up defect correction first and the PDC stage second. The order within matters: settings and
// table selection, then the static list, then the PDC variants, which need the windows from
// PDPSetupFrame.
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
  // The ready flags start at zero for each frame and are raised only by the steps below, so an
  // early return announces no stale list.
  r->staticListReady[0] = r->staticListReady[1] = 0;
  r->dynamicDpcReady = r->spareFlag = 0;
  for (u8& p : r->pdcTablePresent) p = 0;

  CDPCNorrowVico* dpc = channel < CDPCNorrow::kChannels ? CDPCNorrowVico::inst[channel] : nullptr;
  sRawProcDPCVicoSettings* ds = &r->dpcSettings;
  auto apply = [&](sRawProcDPCVicoSettings const* settings) {
    each([&](CISPRawScaleDrvVuno* sc) {
      sc->DPCConfigSettings(settings);
      sc->DPCConfig(settings->Config());
    });
  };
  sAlgoVunoFrameMeta const* vm = AlgoVunoFrameMeta(meta);
  bool const altPattern = vm->t13[0] != 0 || vm->t13[1] != 0;

  if (f->frameSource == 5) {
    u8 const* in = AlgoRawSetup::HostSection(hostMeta, 0, kInputBytes);
    u8 const* s7 = AlgoRawSetup::HostSection(hostMeta, 7, kSec7Bytes);
    u8 const* ae = AlgoRawSetup::HostSection(hostMeta, 2, kAeBytes);
    // Without section 7 pdcOff is false, but request is false too, so the stage still ends up
    // bypassed.
    bool pdcOff = in != nullptr && in[73] == 1 && s7 != nullptr && s7[offsetof(sHostMetaBlocks, pdcBypass)] != 0;
    bool const request = s7 != nullptr && s7[offsetof(sHostMetaBlocks, dpcEnabled)] != 0;
    each([&](CISPRawScaleDrvVuno* sc) { sc->PDCBypass(pdcOff || !request); });
    // The host's own frame: its sections give the gains the settings follow
    // (without them the block keeps its settings).
    if (!pdcOff && request && dpc != nullptr && ae != nullptr) {
      u32 const tuning = f->tuningId;
      u16 const analog = Ld<u16>(ae, 4), sensor = Ld<u16>(ae, 8);
      u32 const isp = Ld<u32>(ae, 5252), exposure = Ld<u32>(ae, 0);
      u16 const lux = u16(i16(Ld<u32>(ae, 36)));
      sBTRGGB16 wb;
      memcpy(&wb, s7 + offsetof(sHostMetaBlocks, gainSet[1]), sizeof wb);  // with wbGain4
      // 0x100 stands for a scale of one and replaces a zero, which would otherwise be a divisor
      // below. An ISP gain of 512 with a scale of 512 gives (512 * 256) / 512 = 256.
      u32 const scale = f->gainScale != 0 ? f->gainScale : 0x100;
      u16 const binning = Ld<u16>(s7, offsetof(sHostMetaBlocks, secondMode));
      dpc->Gain2ThresholdsVico(tuning, false, analog, sensor, isp, binning, exposure, lux, false, false, false, 0,
                               f->sensorMode, ds);
      dpc->SetCorrectionCoefficientsVico(tuning, analog, sensor, u32((u64(isp) << 8) / scale), exposure, lux, &wb,
                                         altPattern, f->firstPixel, ds);
      ds->staticDefectCount = 0;
      dpc->SetConfigurationVico(ds);
      apply(ds);
    }
  } else if (kind == 3) {
    each([](CISPRawScaleDrvVuno* sc) { sc->PDCBypass(false); });
    // The stored frame names the static table it was captured with.
    r->dpcTableSel = nullptr;
    r->dpcTableSelCount = 0;
    // Table B is tried first and so wins if both tables carry the same id. If neither matches, no
    // table is selected and the count stays 0.
    if (fr->staticTableFlag) {
      if (r->dpcTableB != nullptr && fr->staticTableId == r->dpcTableBId) {
        r->dpcTableSel = r->dpcTableB;
        r->dpcTableSelCount = r->dpcTableBBytes / 4;
      } else if (r->dpcTableA != nullptr && fr->staticTableId == r->dpcTableAId) {
        r->dpcTableSel = r->dpcTableA;
        r->dpcTableSelCount = r->dpcTableABytes / 4;
      }
    }
    if (dpc != nullptr) {
      u32 const exposure = meta->exposureUs;
      dpc->Gain2ThresholdsVico(f->tuningId, true, f->sensorGainA, f->sensorGainB, f->ispGain, f->secondModeValue,
                               exposure, fr->luxLevel, false, false, false, 0, f->sensorMode, ds);
      dpc->SetCorrectionCoefficientsVico(f->tuningId, f->sensorGainA, f->sensorGainB, f->ispGain, exposure,
                                         fr->luxLevel, &fr->wbGains, altPattern, f->firstPixel, ds);
      ds->staticDefectCount = r->dpcTableSelCount;
      dpc->SetConfigurationVico(ds);
      apply(ds);
    }
  } else {
    each([&](CISPRawScaleDrvVuno* sc) { sc->PDCBypass(r->dpcEnable == 0); });
  }
  // Host raw frames pass through here too unless they are of kind 3, so settings posted by the
  // control filter are applied after those computed above.
  if (kind != 3) {
    r->dpcTableSel = r->dpcTableA;
    r->dpcTableSelCount = r->dpcTableABytes / 4;
    // The settings the control filter posted last.
    CBuffer* posted = channel < mChannels ? mpChDescr[channel].dpcBuf : nullptr;
    // The size is checked before the cast, so a buffer too short for the payload is ignored and
    // table A stays selected.
    if (posted != nullptr && r->dpcEnable && posted->address[0] != nullptr &&
        posted->size[0] >= sizeof(sDPCSettingsPayload)) {
      sRawProcDPCVicoSettings const* ps = &static_cast<sDPCSettingsPayload const*>(posted->address[0])->settings;
      apply(ps);
      r->dpcSettingsValue = ps->Config()->reserved;
      // With bit 1 of the control word clear the selection is dropped, which leaves
      // PrepareStaticDPCBuffer no table to build a list from.
      if ((ps->Config()->controlWord & 2) == 0) {
        r->dpcTableSel = nullptr;
        r->dpcTableSelCount = 0;
      }
    }
    if (r->dpcEnable) {
      bool ready = AlgoRawSetup::SlotDue(19, fr->frameCount, fr->decimationRate, true);
      if (s->rscl[0] != nullptr) s->rscl[0]->DynamicDPCOutputConfig(true, 0x1000);
      r->dynamicDpcReady = ready && kind != 2;
      r->dynamicDpcStep = 0x1000;
    }
  }
  if (r->dpcEnable) PrepareStaticDPCBuffer(channel, meta, extra);
  // With two raw scalers the dynamic list is never reported as ready, even though the output was
  // configured above.
  if (r->dualRscl) r->dynamicDpcReady = r->spareFlag = 0;
  // Raw scaler 0 writes the frame's defect statistics while its dynamic
  // output is ready; they reach the defect-correction control.
  if (channel < mChannels) mpVunoCh[channel].dmaWanted[kDpcStatWanted] = r->dynamicDpcReady ? 1 : 0;

  // 6. PDC readiness.
  CISPRawProcDrvVuno* rp = s->rawProc;
  bool const P = rp != nullptr && rp->IsPDCBypass() != 0;
  sAlgoStatBlock const& fp = s->stats[0];
  bool const described = fp.pdpSensor.descriptor != 0;
  bool R = described && fp.pdpScaleX == 1 && fp.pdpScaleY == 1 && kind != 2 && kind != 3 &&
           AlgoRawSetup::SlotDue(24, fr->frameCount, fr->decimationRate, true);
  u32 bootArg = 0;
  // Reset after a failed read as well, so that a partly written value cannot turn off the features
  // that need it to be 0.
  if (CEnvironment::instance == nullptr || CEnvironment::instance->BootArg(5, &bootArg) != 0) bootArg = 0;

  // 7.
  for (auto& t : r->pdcTableSize) t[0] = t[1] = 0;
  for (auto& reg : fr->pdcRegion) reg[0] = reg[1] = sBTRect{0, 0, 0, 0};
  fr->pdcFlag = 0;
  if (!s->processingUpdateDue) return;

  // 8. The variants.
  bool const U = f->pdpParams == 0 && (rp == nullptr || rp->IsPDPBypass(0) == 0);
  // Both variants need a described sensor and a PDP stage that is running on a generated block,
  // since U rules out a ready-made one.
  bool const v3 = described && r->focusPixelFlag[3] != 0 && U, v4 = described && r->focusPixelFlag[4] != 0 && U;
  auto bypass = [&](u32 i) {
    // The bypass block is generated even where there is no scaler, so rsclPdc does not keep an old
    // configuration.
    PDAF::ISP::PDC::GenBypass(&r->rsclPdc[i]);
    if (s->rscl[i] != nullptr) s->rscl[i]->PDCSetConfigFP(&r->rsclPdc[i]);
  };
  if (!v3 && !v4) {
    bypass(0), bypass(1);
    for (u8& p : r->pdcTablePresent) p = 0;
    return;
  }

  // 9. The generator's input.
  PDAF::ISP::PDC::Input in;
  in.scaleX = fp.pdpScaleX;
  in.scaleY = fp.pdpScaleY;
  in.firstPixel = f->firstPixel;
  u8 const* ae = AlgoRawSetup::HostSection(hostMeta, 2, kAeBytes);
  // Without the AE section the gains and the value keep the defaults of Input.
  if (ae != nullptr) {
    in.value = Ld<u32>(ae, 36);
    in.analogGain = Ld<u16>(ae, 4);
    in.sensorGain = Ld<u16>(ae, 8);
    u32 const scale = f->gainScale != 0 ? f->gainScale : 0x100;
    in.ispGain = u16((u64(Ld<u32>(ae, 5252)) << 8) / scale);
  }
  if (CNoiseModel::instance != nullptr)
    if (sSensorNoiseModel const* nm = CNoiseModel::instance->SensorNoiseModelGet(u8(channel))) {
      // A zero coefficient counts as absent and leaves the default. The order differs from the
      // model's: c, a, b go to noise 0, 1, 2.
      if (nm->c != 0) in.noise[0] = nm->c;
      if (nm->a != 0) in.noise[1] = nm->a;
      if (nm->b != 0) in.noise[2] = nm->b;
    }
  in.blackLevel = f->blackLevel;
  in.sensorValue = u32(f->secondModeValue) * 16;
  in.wb[0] = fr->wbGains.r;
  // The greens are added in 32 bits so the sum cannot overflow; 300 and 303 average to 301.
  in.wb[1] = u16((u32(fr->wbGains.gr) + fr->wbGains.gb) / 2);
  in.wb[2] = fr->wbGains.b;
  bool const solo = bootArg == 0;
  in.features[0] = v4;
  in.features[1] = v3;
  // These three features need v3, a due slot at scale 1 and a zero boot argument. Their flags are
  // not in index order: features 2, 3 and 4 follow flags 6, 5 and 7.
  in.features[2] = R && r->focusPixelFlag[6] && v3 && solo;
  in.features[3] = R && r->focusPixelFlag[5] && v3 && solo;
  in.features[4] = R && r->focusPixelFlag[7] && v3 && solo;
  in.features[5] = 1;

  // 10. Per raw scaler.
  sBTRect const w0 = fr->pdpWindow[0];
  for (u32 i = 0; i < 2; ++i) {
    sBTRect const w = fr->pdpWindow[i];
    CISPRawScaleDrvVuno* sc = s->rscl[i];
    if (w.width == 0 || w.height == 0 || sc == nullptr) {
      bypass(i);
      continue;
    }
    PDAF::ISP::PDC::Input ii = in;
    ii.x = i32(w.x), ii.y = i32(w.y), ii.width = i32(w.width), ii.height = i32(w.height);
    if (i == 1) {
      i32 const x0 = i32(w0.x), y0 = i32(w0.y), x1 = ii.x, y1 = ii.y;
      bool const inside = x1 >= x0 && y1 >= y0 && x1 + ii.width <= x0 + i32(w0.width) &&
                          y1 + ii.height <= y0 + i32(w0.height);
      // The second window must share the first one's top and height, start before its right edge
      // and not lie within it. With the first at x 0 and width 2000, a second at 1900 of the same
      // width qualifies; one starting at exactly 2000 does not.
      bool const beside = y1 == y0 && w.height == w0.height && x1 < x0 + i32(w0.width) && !inside;
      if (!beside) ii.features[2] = ii.features[3] = ii.features[4] = 0;
    }
    PDAF::ISP::PDC& blk = r->rsclPdc[i];
    // A block the generator could not fill leaves the stage bypassed.
    if (PDAF::ISP::PDC::Gen(&blk, fp.pdpSensor, ii) != 0) {
      bypass(i);
      continue;
    }
    sc->PDCSetFP(&blk);
    if (P) sc->DPCDisable();
    sc->PDCBypass(false);
    r->pdcTableSize[i][0] = blk.tableSize[0];
    r->pdcTableSize[i][1] = blk.tableSize[1];
    // The four values are left, top, right and bottom relative to the window, with right and
    // bottom exclusive. For a window at x 100, {8, 4, 72, 36} gives x 108, width 64 and height 32.
    auto region = [&](u16 const* g) {
      return sBTRect{w.x + g[0], w.y + g[1], u32(g[2] - g[0]), u32(g[3] - g[1])};
    };
    if (blk.tableSize[1] != 0) {
      fr->pdcRegion[i][0] = region(blk.region[0]);
      // Each scaler with a second table overwrites the flag, so with two of them the second
      // scaler's bit 6 remains.
      fr->pdcFlag = (blk.flags >> 6) & 1;
    }
    fr->pdcRegion[i][1] = region(blk.region[1]);
  }
  // 11.
  for (u32 k = 0; k < 4; ++k) r->pdcTablePresent[k] = r->pdcTableSize[k / 2][k % 2] != 0;

  // 12. The host's focus-pixel debug copy.
  enum : u32 { kPerScaler = 16928, kPdcAt = 8192, kDescAt = 16384, kDescBytes = 272 };
  u8* dbg = AlgoRawSetup::HostSection(hostMeta, 46, 2 * kPerScaler);
  if (dbg == nullptr) return;
  u64 budget = 10000032, offset = 0;
  for (u32 i = 0; i < 2; ++i) {
    u8* at = dbg + kPerScaler * i;
    memcpy(at, &r->rsclPdp[i], sizeof(PDAF::ISP::PDP));
    memcpy(at + kPdcAt, &r->rsclPdc[i], sizeof(PDAF::ISP::PDC));
    // Cleared first, so a table skipped below shows up as a descriptor of zeroes.
    memset(at + kDescAt, 0, 2 * kDescBytes);
    for (u32 t = 0; t < 2; ++t) {
      u32 const size = r->pdcTableSize[i][t];
      // Rounded up to a multiple of 8, so 13 bytes take 16. Widening to 64 bits first keeps a size
      // near the 32-bit limit from wrapping to 0.
      u64 const rounded = (u64(size) + 7) & ~7ull;
      // A table too large for what is left is passed over without ending the loop, so a smaller
      // one after it can still get a place.
      if (size == 0 || rounded > budget) continue;
      u8* d = at + kDescAt + kDescBytes * t;
      u32 const off32 = u32(offset);
      // A descriptor is the table's offset, its unrounded size and a copy of its Table structure,
      // which has 272 - 8 = 264 bytes of room.
      memcpy(d, &off32, 4);
      memcpy(d + 4, &size, 4);
      memcpy(d + 8, &r->rsclPdc[i].table[t], sizeof(PDAF::ISP::PDC::Table));
      offset += rounded;
      budget -= rounded;
    }
  }
}
