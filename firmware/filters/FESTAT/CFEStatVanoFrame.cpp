// The statistics filter's frame programming on its task: the statistics
// buffer directory in the header, the block's gains and matrices from the
// frame metadata, the lens-shading grid, the local-histogram copy into the
// host metadata, and the programming of one frame into the block.
#include <string.h>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "filters/FESTAT/CFEStatVano.h"
#include "filters/Flow/CFlowBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

enum : u32 {
  kTraceStatIn = 302,
  kTraceStatDMA = 303,
  kTraceStatMetaProcess = 304,
  kTraceStatProgrammed = 305,
  kLSCRecordAt = 73840,  // behind the table data of the lens-shading buffer
  kLSCRecordSize = 40,
  kHostHeaderCount = 16,
  kHostHeaderOffsets = 20,
  kHostFirstSection = 268,
  kHostSectionsMax = 62,
};

CBuffer* EntryBuffer(sEntry const* e, u32 i) {
  return e != nullptr && i < e->buffRef.count && i < CMsgQueue::kMaxBuffers ? e->buffRef.buffers[i] : nullptr;
}
u8* Plane0(CBuffer* b) { return b != nullptr && b->planes != 0 ? static_cast<u8*>(b->address[0]) : nullptr; }
u32 Size0(CBuffer* b) { return b != nullptr && b->planes != 0 ? b->size[0] : 0; }
u64 Addr(void const* p) { return static_cast<u64>(reinterpret_cast<uintptr_t>(p)); }

sMetaData* MetaOf(sEntry const* e) {
  CBuffer* b = EntryBuffer(e, 1);
  return Plane0(b) != nullptr && Size0(b) >= sizeof(sMetaData) ? reinterpret_cast<sMetaData*>(Plane0(b)) : nullptr;
}

u32 Rd32(u8 const* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}
u16 Rd16(u8 const* p) {
  u16 v;
  memcpy(&v, p, 2);
  return v;
}
void Wr32(u8* p, u32 v) { memcpy(p, &v, 4); }

// A host-metadata record: its plane and size.
struct sHost {
  u8* base = nullptr;
  u32 size = 0;
  bool Present() const { return base != nullptr && size >= kHostFirstSection; }
  u32 Count() const {
    u32 const n = Rd32(base + kHostHeaderCount);
    return n < kHostSectionsMax ? n : kHostSectionsMax;
  }
  u32 Offset(u32 section) const {
    if (!Present() || section >= Count()) return 0;
    return Rd32(base + kHostHeaderOffsets + 4 * section);
  }
  void OffsetSet(u32 section, u32 v) const { Wr32(base + kHostHeaderOffsets + 4 * section, v); }
  // Where a section ends: the next section's start, else the record's end.
  u32 End(u32 off) const {
    u32 end = size;
    for (u32 n = 0; n < Count(); ++n) {
      u32 const o = Rd32(base + kHostHeaderOffsets + 4 * n);
      if (o > off && o < end) end = o;
    }
    return end;
  }
  // A section holding at least `need` bytes before the next one, else null.
  u8* Section(u32 section, u32 need, u32* room = nullptr) const {
    u32 const off = Offset(section);
    if (off < kHostFirstSection || off >= size) return nullptr;
    u32 const r = End(off) - off;
    if (r < need) return nullptr;
    if (room != nullptr) *room = r;
    return base + off;
  }
};

sHost HostOf(sEntry const* e) {
  sHost h;
  if (e == nullptr || e->buffRef.count < 3) return h;
  CBuffer* b = EntryBuffer(e, 2);
  h.base = Plane0(b);
  h.size = Size0(b);
  if (!h.Present()) h = sHost{};
  return h;
}

sFrameExtraInfo ExtraOf(sEntry const* e) {
  sFrameExtraInfo x;
  memset(&x, 0, sizeof x);
  if (e != nullptr && e->buffRef.extraSize >= sizeof x) memcpy(&x, e->buffRef.extra, sizeof x);
  return x;
}

u32 Packed(u32 w, u32 h) { return w << 16 | (h & 0xFFFF); }

// A block at `off` of `size` bytes fits when it ends before `end`.
bool Fits(u32 off, u32 size, u32 end) { return off <= end && size <= end - off; }

i16 Scaled(i32 c, u32 gain) { return static_cast<i16>((static_cast<i64>(c) * gain) >> 14); }

}  // namespace

// ---- the statistics buffer directory ----

void CFEStatVano::StatHdrBufferFill() {
  if (drv == nullptr) {
    LUMO_WARN(DbgLevelGet(), "StatsFEDrv not ready yet");
    return;
  }
  drv->StatsHdrGet(header);
  sBTRect r{};
  if (windows != nullptr) {
    memcpy(reinterpret_cast<u8*>(header) + kFEStatHdrThumbEnables, windows->thumbnailEnable, 6);
    FEStatHdr32Set(header, kFEStatHdrThumbCount, windows->thumbnailCount);
    FEStatHdr16Set(header, kFEStatHdrThumbFactorX, (u16)windows->thumbDownX);
    FEStatHdr16Set(header, kFEStatHdrThumbFactorX + 2, (u16)windows->thumbDownY);
    FEStatHdr16Set(header, kFEStatHdrLocalBlockW, (u16)windows->localBlockW);
    FEStatHdr16Set(header, kFEStatHdrLocalBlockH, (u16)windows->localBlockH);
    FEStatHdr32Set(header, kFEStatHdrFPNSRegion, windows->fpnsPackedSize);
    FEStatHdr32Set(header, kFEStatHdrCropScaleSize, Packed(windows->cropScaleW, windows->cropScaleH));
  }
  // The regions as the block has them: what its DMAs will write.
  drv->RegionGet(CFESTAT_COMP_THUMBNAIL, &r);
  FEStatHdr32Set(header, kFEStatHdrThumbRegion, Packed(r.width, r.height));
  FEStatHdr16Set(header, kFEStatHdrThumbStartX, (u16)r.x);
  FEStatHdr16Set(header, kFEStatHdrThumbStartX + 2, (u16)r.y);
  r = sBTRect{};
  drv->RegionGet(CFESTAT_COMP_LOCALHIST, &r);
  FEStatHdr32Set(header, kFEStatHdrLocalRegion, Packed(r.width, r.height));
  FEStatLayoutFill(header);
  StatHdrTileOffsetUpdate();
  statsBufferSize = header->totalSize;
}

void CFEStatVano::StatHdrTileOffsetUpdate() {
  if (drv == nullptr) return;
  sBTRect r{};
  drv->RegionGet(CFESTAT_COMP_TILE, &r);
  header->tileStartX = (u16)r.x;
  header->tileStartY = (u16)r.y;
}

void CFEStatVano::UpdateMiscStatDMASize() { FEStatMiscSizeUpdate(header); }

u32 CFEStatVano::MasterChannel() const { return (u32)CSystemConfigurator::MasterChannelOf((u32)channel); }

void CFEStatVano::FrameFaces(sMetaData*, sFEStatFaces* out) {
  memset(out, 0, sizeof *out);
  out->selected = 0xFFFFFFFF;
}

// ---- metadata-driven programming ----

void CFEStatVano::SlinLoad(u8 const* table) {
  memcpy(slinScratch, table, sizeof slinScratch);
  drv->SLinMemAccess(4, slinScratch, 0, kFEStatSlinEntries, true);
}

void CFEStatVano::MetaDataProcess(sProcessingFrameDescr* frame) {
  sMetaData* meta = MetaOf(frame->input);
  if (meta == nullptr || drv == nullptr) return;
  sFEStatFrameMeta* fm = FEStatFrameMeta(meta);
  sHost const host = HostOf(frame->input);

  // Statistics pre-gain into the IBLC stage, with the overflow factor the
  // colour gains carry.
  sFEStatGains const pre = FEStatGainsCompute(fm->statsPreGain, 0, 0, 0, 0);
  fm->statsPreGainScaled = (u16)((pre.overflow * fm->statsPreGainScaled) >> 8);
  static u32 const kOrder[4] = {1, 2, 0, 3};
  if (CISPGOCDrv* iblc = drv->IBLCDrvGet()) {
    for (u32 c : kOrder) iblc->OffsetsSet(c, 0, 0);
    for (u32 c : kOrder) iblc->GainSet(c, pre.iblcGain);
  }

  sFEStatHostFrameInfo const* info =
      reinterpret_cast<sFEStatHostFrameInfo const*>(host.Section(kFEStatHostFrameInfo, sizeof(sFEStatHostFrameInfo)));
  bool const bypass = frame->inputType == 5 && info != nullptr && info->bypass == 1;
  u32 d, red, blue, awb[3];
  if (bypass) {
    if (drv->LSCDrvGet() != nullptr) drv->LSCDrvGet()->Enable(false);
    if (drv->BLCDrvGet() != nullptr) drv->BLCDrvGet()->Enable(false);
    d = 0x2000;
    red = blue = 0x4000;
    awb[0] = awb[1] = awb[2] = 0x1000;
  } else {
    d = fm->digitalGain;
    red = fm->statsGainR;
    blue = fm->statsGainB;
    for (u32 k = 0; k < 3; ++k) awb[k] = fm->awbGain[k];
  }

  u32 const local[9] = {awb[0], 0, 0, 0, awb[1], 0, 0, 0, awb[2]};
  drv->LocalStatCCMSet(local);
  i32 const zero3[3] = {};
  drv->LocalStatOffsetSet(zero3, zero3);

  i16 m[9], w[3];
  memcpy(m, fm->ccm, sizeof m);
  FEStatLTMWeights(m, w);
  drv->LTMCoeffAvgYSet((u16)w[0], (u16)w[1], (u16)w[2]);

  // Linearisation.
  bool const master = MasterChannel() == (u32)channel;
  bool const slinPresent = fm->slinPresent[0] != 0 || fm->slinPresent[1] != 0;
  auto builtinRule = [&] {
    if (fm->builtinSlin != 0 && fm->builtinSlinWord != 0) {
      SlinLoad(reinterpret_cast<u8 const*>(FEStatBuiltinSlin()));
      drv->SlinEnable(true);
    } else {
      drv->SlinEnable(false);
    }
  };
  if (master) {
    if (!bypass && slinPresent) SlinLoad(FEStatSlinMaster(meta));
    builtinRule();
  } else if (fm->ownSettings != 0) {
    builtinRule();
  } else {
    // A channel that follows its master programs its linearisation only.
    if (!bypass) {
      if (slinPresent) {
        SlinLoad(reinterpret_cast<u8 const*>(fm->slinSecondary));
        drv->SlinEnable(true);
      } else {
        drv->SlinEnable(false);
      }
    }
    return;
  }

  sFEStatGains const g = FEStatGainsCompute(fm->statsPreGain, d, fm->digitalGainMultiplier, red, blue);
  bool const afFree = fm->afOverride[0] == 0 && fm->afOverride[1] == 0;
  if (afFree) {
    i16 c[4][4];
    u32 const rowGain[4] = {g.green, g.red, g.blue, g.green};
    for (u32 row = 0; row < 4; ++row)
      for (u32 k = 0; k < 4; ++k) c[row][k] = Scaled(afHorzCoef[row][k], rowGain[row]);
    drv->AFHorzFiltCoefSet(c);
    i16 const y[3] = {(i16)(((i64)(g.red / 2) * afBayerYWeights[0]) >> 14),
                      (i16)(((i64)(g.green / 2) * afBayerYWeights[1]) >> 14),
                      (i16)(((i64)(g.blue / 2) * afBayerYWeights[2]) >> 14)};
    drv->AFbayerYCSCCoeffSet(y);
  }

  i16 ccm[9];
  u32 const colGain[3] = {g.red, g.green, g.blue};
  for (u32 i = 0; i < 9; ++i) ccm[i] = Scaled(ccmCopy[i], colGain[i % 3]);
  drv->CCMCoefficientsSet(ccm);
  drv->CCMOffsetSet(zero3, zero3);
  i32 offsets[6][3] = {}, gains[6][3];
  for (auto& row : gains)
    for (i32& v : row) v = 0x4000;
  drv->AWBAEStatsDBOffsetSet(offsets);
  drv->AWBAEStatsDBGainSet(gains);

  u64 const dd = ((u64)d * fm->digitalGainMultiplier) >> 8;
  u64 const k2 = (g.overflow * dd) >> 13;
  i16 csc2[9];
  for (u32 i = 0; i < 9; ++i) csc2[i] = (i16)(((i64)csc2Copy[i] * (i64)k2) >> 8);
  drv->csc2CoefficientsSet(csc2);
  drv->CSC2OffsetSet(zero3, zero3);

  if (afFree) {
    MetaDataProcessAFBayerYFilter(meta);
    if (fm->ownSettings != 0 && !master) {
      u32 const clip = fm->statsPreGain != 0 ? (0xF23000u / fm->statsPreGain) & 0xFFFF : 0;
      drv->AFBayerYFiltClipThresSet(0xFFFF);
      drv->AFCamYFiltClipThresSet(62000);
      drv->AFHorzClipThresSet(clip, clip, clip);
    }
  }
  UpdateHostMetaAFWindow(frame);
}

void CFEStatVano::MetaDataProcessAFBayerYFilter(sMetaData* meta) {
  if (drv == nullptr || meta == nullptr) return;
  static i16 const kX[9] = {-4916, 0, 4916, -16384, 0, 16384, -4916, 0, 4916};
  static i16 const kY[9] = {-4916, -16384, -4916, 0, 0, 0, 4916, 16384, 4916};
  static i16 const kP[9] = {-16384, 16384, 0, -16384, 16384, 0, 0, 0, 0};
  static i16 const kQ[9] = {-16384, -16384, 0, 16384, 16384, 0, 0, 0, 0};
  bool const diagonal = FEStatFrameMeta(meta)->afKernelMode == 2;
  drv->SetAF2DFilterCoef(1, 0, diagonal ? kP : kX);
  drv->SetAF2DFilterCoef(1, 1, diagonal ? kQ : kY);
}

void CFEStatVano::LSCGridProgram(sProcessingFrameDescr* frame) {
  CISPLSCDrv* lsc = drv->LSCDrvGet();
  CBuffer* b = frame->input->buffRef.count >= 5 ? EntryBuffer(frame->input, 4) : nullptr;
  if (b == nullptr) {
    if (CEnvironment::instance == nullptr || !CEnvironment::instance->IsDiagsImage())
      LUMO_WARN(DbgLevelGet(), "lscBuffer is null, bypass LSC in stats pipe\n");
    if (lsc != nullptr) lsc->Enable(false);
    return;
  }
  u8 const* p = Plane0(b);
  if (p == nullptr || Size0(b) < kLSCRecordAt + kLSCRecordSize) {
    LUMO_ERROR(DbgLevelGet(), "%s: lens-shading buffer of %u bytes: no grid\n", name, Size0(b));
    if (lsc != nullptr) lsc->Enable(false);
    return;
  }
  p += kLSCRecordAt;
  u16 grid[6];
  for (u32 k = 0; k < 6; ++k) grid[k] = Rd16(p + 4 + 2 * k);
  u64 table;
  memcpy(&table, p + 24, 8);
  LSCGridApply(Rd32(p), grid, table, Rd32(p + 32), true);
}

void CFEStatVano::LSCGridApply(u32 firstPixel, u16 const grid[6], u64 table, u32 tableSize, bool dmaSize) {
  memcpy(lscGrid, grid, sizeof lscGrid);
  CISPLSCDrv* lsc = drv != nullptr ? drv->LSCDrvGet() : nullptr;
  if (lsc == nullptr || windows == nullptr) return;
  sFEStatGeometry const& geo = windows->geometry;
  u64 const sx = geo.Sx(), sy = geo.Sy();
  u32 const w = (u32)((sx * lscGrid[0]) >> 16), h = (u32)((sy * lscGrid[1]) >> 16);
  u64 const cells = (u64)(h + 1) * (w + 1);
  lsc->GridIntervalSet(w, h, cells != 0 ? (u32)((1ull << 32) / cells) : 0);
  auto origin = [](u64 crop, u64 offset, u64 s, u32 step) -> u32 {
    if (step == 0) return 0;
    u64 const o = (((crop + offset) * s * 2) & ~0x1FFFFull) / step;
    return (u32)(((o >> 1) + 1) >> 1);
  };
  lsc->GridOffsetSet(origin(geo.crop.x, lscGrid[2], sx, w), origin(geo.crop.y, lscGrid[3], sy, h));
  lsc->GridSpacingSet((u32)((sx * lscGrid[4]) >> 16), (u32)((sy * lscGrid[5]) >> 16));
  lsc->ConfigPixelFormat(4, 1);
  lsc->ConfigFirstPix(firstPixel);
  lsc->LSCTableSet(table, tableSize);
  if (dmaSize) lsc->LSCDMASizeConfig();
}

void CFEStatVano::OutputPrepare() {
  if (cur->statsDest == 0 || cur->destRoom < kFEStatHdrUsed) return;
  void* to = reinterpret_cast<void*>(static_cast<uintptr_t>(cur->statsDest));
  memcpy(to, header, kFEStatHdrUsed);
  if (cur->stats != nullptr) {
    cur->stats->PayloadSet(kFEStatHdrUsed);
    cur->stats->WriteBack();
    cur->stats->PayloadSet(Size0(cur->stats));
  } else {
    lumoCacheClean(to, kFEStatHdrUsed);
  }
}

// ---- the local histogram into the host metadata ----

void CFEStatVano::UpdateLocalHistogram() {
  if (cur->input == nullptr || localHistToMeta == 0 || FEStatHdr16(header, kFEStatHdrLocalEnable) == 0) return;
  if (localElsewhere[0] == cur || localElsewhere[1] == cur) return;
  sHost const host = HostOf(cur->input);
  if (!host.Present() || host.Offset(kFEStatHostLocalHist) == 0) return;
  u32 const size = FEStatHdr32(header, kFEStatHdrLocalSize);
  u32 room = 0;
  u8* s = host.Section(kFEStatHostLocalHist, sizeof(sFEStatHostLocalHist), &room);
  if (s == nullptr) return;
  u8 const* from = nullptr;
  u32 const at = FEStatHdr32(header, kFEStatHdrLocalOffset);
  if (cur->statsDest != 0 && Fits(at, size, (u32)cur->destRoom))
    from = reinterpret_cast<u8 const*>(static_cast<uintptr_t>(cur->statsDest + at));
  if (from == nullptr) return;
  u32 const region = FEStatHdr32(header, kFEStatHdrLocalRegion);
  u16 const bw = FEStatHdr16(header, kFEStatHdrLocalBlockW), bh = FEStatHdr16(header, kFEStatHdrLocalBlockH);
  sFEStatHostLocalHist head{};
  head.enable = 1;
  head.bins = FEStatHdr16(header, kFEStatHdrLocalBins);
  head.blockWidth = bw;
  head.blockHeight = bh;
  head.across = bw != 0 ? (u16)((region >> 16) / bw) : 0;
  head.down = bh != 0 ? (u16)((region & 0xFFFF) / bh) : 0;
  memcpy(s, &head, sizeof head);
  u32 const n = size < room - sizeof head ? size : room - (u32)sizeof head;
  if (n < size)
    LUMO_WARN(DbgLevelGet(), "%s: local histogram cut to %u of %u\n", name, n, size);
  lumoCacheInvalidate(from, n);
  memcpy(s + sizeof head, from, n);
}

// ---- programming one frame ----

void CFEStatVano::InputProcessCommon(sProcessingFrameDescr* frame) {
  ImageFlowTracePoint(kTraceStatIn);
  sEntry* in = frame->input;
  sFrameExtraInfo const x = ExtraOf(in);
  sMetaData* meta = MetaOf(in);
  frame->statsDest = 0;
  frame->destRoom = 0;
  thumbRedirect = localRedirect = 0;
  if (meta == nullptr) {
    // Nothing to program the statistics from: the frame gets none.
    LUMO_WARN(DbgLevelGet(), "%s: frame without metadata, no statistics\n", name);
    if (drv != nullptr) drv->RegisterBankSelect(x.registerBank);
    CommandsApply();
    frame->destBank = FEStatDestinationBank(channel, x.registerBank);
    if (x.noDestSignal != 0) KS_signal((SEMA)x.noDestSignal);
    return;
  }
  sFEStatFrameMeta* fm = FEStatFrameMeta(meta);
  frame->inputType = fm->inputType;
  hold = fm->doublePass;
  secondPassSeen = 0;
  u32 const fw = fm->doublePass != 0 ? fm->doublePassWidth : x.width;
  u32 const fh = fm->doublePass != 0 ? fm->doublePassHeight : x.height;

  afOverride[0] = fm->afOverride[0];
  afOverride[1] = fm->afOverride[1];
  if (fm->captureFlag != lastCapture && stopped == 0) captureChanged = 1;
  lastCapture = fm->captureFlag;

  if (drv != nullptr) drv->RegisterBankSelect(x.registerBank);
  CommandsApply();
  DecimationProcess(frame);
  if (drv == nullptr) {
    frame->destBank = FEStatDestinationBank(channel, x.registerBank);
    return;
  }

  // The destination: the host metadata's statistics section, when the
  // whole layout fits between its 64-byte aligned start and the next
  // section, else a buffer of pool 0.
  sHost const host = HostOf(in);
  u32 const total = FEStatTotalSize(header);
  if (host.Present()) {
    u32 const off = host.Offset(kFEStatHostStats);
    if (off >= kHostFirstSection && off < host.size && statsBufferSize < host.size) {
      u64 const start = (Addr(host.base + off) + 63) & ~63ull;
      u64 const end = Addr(host.base) + host.End(off);
      if (start + total <= end) {
        frame->statsDest = start;
        frame->destRoom = end - start;
        host.OffsetSet(kFEStatHostStats, (u32)(start - Addr(host.base)));
      } else {
        LUMO_ERROR(DbgLevelGet(), "%s: host stats section %u < %u bytes\n",
                   name, (u32)(end > start ? end - start : 0), total);
      }
    }
    if (u8* s = host.Section(kFEStatHostFaceAF, sizeof(sFEStatHostFaceAF))) {
      sFEStatHostFaceAF f{};
      sBTRect const r = windows != nullptr ? windows->faceCurrent : sBTRect{};
      bool const empty = r.width == 0 || r.height == 0;
      f.index = empty || windows == nullptr ? 65535 : windows->faceIndex;
      f.x = r.x;
      f.y = r.y;
      f.width = r.width;
      f.height = r.height;
      memcpy(s, &f, sizeof f);
    }
    if (u8* s = host.Section(kFEStatHostFrameInfo, sizeof(sFEStatHostFrameInfo))) {
      sFEStatHostFrameInfo* info = reinterpret_cast<sFEStatHostFrameInfo*>(s);
      if (windows != nullptr) {
        info->shiftX = windows->geometry.shiftX;
        info->shiftY = windows->geometry.shiftY;
        info->scaleX = windows->geometry.scaleX;
        info->scaleY = windows->geometry.scaleY;
      }
    }
  }
  if (frame->statsDest == 0 && Pool(CFESTAT_POOL_STATS) != nullptr) {
    CBuffer* b = Pool(CFESTAT_POOL_STATS)->Get(0);
    if (b != nullptr && (Plane0(b) == nullptr || Size0(b) < total)) {
      LUMO_ERROR(DbgLevelGet(), "%s: stats buffer %u < %u bytes\n",
                 name, Size0(b), total);
      b->Release();
      b = nullptr;
    }
    if (b != nullptr) {
      frame->stats = b;
      frame->statsDest = Addr(Plane0(b));
      frame->destRoom = Size0(b);
    }
  }
  destCapacity = (u32)frame->destRoom;
  for (auto& d : localElsewhere)
    if (d == frame) d = nullptr;

  // Pixel output, and where a special frame's products go.
  bool const master = MasterChannel() == (u32)channel;
  sFEStatHostSpecial special{};
  if (frame->inputType == 5) {
    if (u8 const* s = host.Section(kFEStatHostSpecial, sizeof special)) memcpy(&special, s, sizeof special);
  }
  CBuffer* pixel = nullptr;
  u32 k = pixelOutSource;
  if (frame->inputType == 5 && special.flag == 1) {
    CBuffer* b5 = EntryBuffer(in, 5);
    if (special.kind >= 4 && special.kind <= 12) {
      k = special.kind - 4;
      if (master && b5 != nullptr) {
        b5->Retain();
        pixel = b5;
      }
    } else if ((special.kind == 14 || special.kind == 15) && Plane0(b5) != nullptr) {
      bool const thumbs = special.kind == 14;
      u32 const size = FEStatHdr32(header, thumbs ? kFEStatHdrThumbSize : kFEStatHdrLocalSize);
      u32 const at = master ? 0 : size;
      if (Fits(at, size, Size0(b5))) {
        (thumbs ? thumbRedirect : localRedirect) = Addr(Plane0(b5)) + at;
      } else {
        // Not written past the end of the host's buffer: dropped instead.
        LUMO_ERROR(DbgLevelGet(), "%s: special output %u < %u + %u bytes\n", name, Size0(b5), at,
                   size);
        (thumbs ? thumbRedirect : localRedirect) = ~0ull;
      }
      if (!thumbs) (localElsewhere[0] == nullptr ? localElsewhere[0] : localElsewhere[1]) = frame;
    }
  } else if (pixelOutSource != 0xFFFFFFFF && frame->inputType != 5) {
    pixel = EntryBuffer(in, 6);
    if (pixel != nullptr)
      pixel->Retain();
    else if (Pool(1) != nullptr)
      pixel = Pool(1)->Get(0);
  }
  if (pixel != nullptr) {
    sFEStatPixelOut const pf = FEStatPixelOutFormat(k, x.width, x.height);
    CDMADrv* dma = PixelOutputDMA();
    u64 const need = (u64)(pixel->planes != 0 ? pixel->stride[0] : 0) * pf.height;
    if (dma == nullptr || Plane0(pixel) == nullptr || need > Size0(pixel)) {
      if (dma != nullptr)
        LUMO_ERROR(DbgLevelGet(), "%s: pixel output %u bytes < %u lines\n", name, Size0(pixel),
                   pf.height);
      pixel->Release();
      pixel = nullptr;
    } else {
      dma->Config(pf.width, pf.height, pf.format, fm->packType, 0);
      dma->DMAConfig(Addr(Plane0(pixel)), pixel->stride[0], 0, 0);
      dma->Enable(true);
    }
  }
  frame->pixelOut = pixel;

  if (frame->statsDest == 0) {
    // The frame size is also the size the block sees (its word 0).
    drv->Config((u16)fw, (u16)fh, fm->firstPixel, (u16)fw, (u16)fh);
    if (x.noDestSignal != 0) KS_signal((SEMA)x.noDestSignal);
  } else {
    ProgramStatistics(frame, meta, fw, fh);
    // Raw input read from memory.
    CBuffer* raw = EntryBuffer(in, 0);
    if (raw != nullptr && frame->inputType == 1 && RawInputDMA() != nullptr && Plane0(raw) != nullptr) {
      CDMADrv* dma = RawInputDMA();
      dma->Config(x.width, x.height, FEStatRawInputFormat(fm->rawFormat), fm->packType, 0);
      dma->DMAConfig(Addr(Plane0(raw)), raw->stride[0], 0, 0);
      dma->Enable(true);
      fm->dataSource = dataPath != 0 ? 19 : 18;
    }
    LSCGridProgram(frame);
    bool const pdLast = fm->pdMode == 4 || fm->pdMode == 5;
    if (!pdLast) InputProcessPDP(meta, &x);
    if (windows != nullptr) windows->ValidateFloatingWindow();
    frame->destBank = FEStatDestinationBank(channel, x.registerBank);
    (void)CSystemConfigurator::ConnectivitiesGet((i32)channel);
    u32 const destination = dataPath != 0 ? 8 : 4;
    if (CConfigDrv::instance != nullptr) {
      CConfigDrv::instance->DataDestinationConfig(fm->dataSource, destination, frame->destBank);
      CConfigDrv::instance->InSel(fm->alternateInput != 0 ? (u32)channel + 9 : (u32)channel, destination);
    }
    if (x.programmedSignal != 0) KS_signal((SEMA)x.programmedSignal);
    if (pdLast) InputProcessPDP(meta, &x);
  }
  if (host.Offset(kFEStatHostDMAInfo) != 0) drv->HostMetaDataDMAConfigInfoSet();
  ImageFlowTracePoint(kTraceStatProgrammed);
}

void CFEStatVano::ProgramStatistics(sProcessingFrameDescr* frame, sMetaData* meta, u32 fw, u32 fh) {
  sFEStatFrameMeta* fm = FEStatFrameMeta(meta);
  if (windows != nullptr) {
    if (windows->BracketConfigured())
      windows->ConfigAFWindow4BracketCapture(
          sFEStatBracketFrame{fm->bracket != 0, fm->bracketIndex, fm->lastBracket != 0});
    if (!(windows->BracketConfigured() && fm->bracket != 0)) {
      sBTRect r = windows->FloatingRect();
      if (fm->floatingValid != 0)
        r = sBTRect{(u32)((u64)fm->floatingRect[0] * fw / 1000), (u32)((u64)fm->floatingRect[1] * fh / 1000),
                    (u32)((u64)fm->floatingRect[2] * fw / 1000), (u32)((u64)fm->floatingRect[3] * fh / 1000)};
      windows->ConfigAF4Floating(r);
      sFEStatFaces faces;
      FrameFaces(meta, &faces);
      windows->UpdateAFFD(faces);
      windows->ConfigAFWindow4FD();
    }
    windows->ConfigAWBWindow4FD(awbFaceRect);
    FEStatHdr16Set(header, kFEStatHdrFloatIndex, (u16)windows->floatingHeaderIndex);
    FEStatHdr32Set(header, kFEStatHdrFloatSize, windows->floatingHeaderSize);
    auto const& f = windows->faceHeader;
    FEStatHdr16Set(header, kFEStatHdrFaceIndex, (u16)f.index);
    FEStatHdr32Set(header, kFEStatHdrFaceSize, f.packedSize);
    FEStatHdr16Set(header, kFEStatHdrFaceX, (u16)f.originX);
    FEStatHdr16Set(header, kFEStatHdrFaceX + 2, (u16)f.originY);
    FEStatHdr16Set(header, kFEStatHdrFaceAFX, (u16)f.afX);
    FEStatHdr16Set(header, kFEStatHdrFaceAFX + 2, (u16)f.afY);
    FEStatHdr32Set(header, kFEStatHdrFaceAFSize, f.afSize);
  }
  u32 const sx = windows != nullptr ? windows->geometry.scaleX : 0x10000;
  u32 const sy = windows != nullptr ? windows->geometry.scaleY : 0x10000;
  // The pre-scaled frame is the size the block sees (its word 0): a block
  // told 0 x 0 computes nothing.
  u16 const bw = (u16)(((u64)sx * fw) >> 16), bh = (u16)(((u64)sy * fh) >> 16);
  drv->Config(bw, bh, fm->firstPixel, bw, bh);

  // Every DMA stays inside its block's section of the destination: from
  // its offset to the next block's, and within the destination's bytes.
  u64 const dest = frame->statsDest;
  u32 const room = (u32)frame->destRoom;
  u32 const tileOff = FEStatHdr32(header, kFEStatHdrTileOffset), tileSize = FEStatHdr32(header, kFEStatHdrTileSize);
  u32 const miscOff = FEStatHdr32(header, kFEStatHdrMiscOffset);
  u32 const thumbOff = FEStatHdr32(header, kFEStatHdrThumbOffset);
  u32 const thumbSize = FEStatHdr32(header, kFEStatHdrThumbSize);
  u32 const localOff = FEStatHdr32(header, kFEStatHdrLocalOffset);
  u32 const localSize = FEStatHdr32(header, kFEStatHdrLocalSize);
  u32 const fpnsOff = FEStatHdr32(header, kFEStatHdrFPNSOffset);
  auto within = [&](u32 off, u32 size, u32 next, char const* what) {
    u32 const end = next < room ? next : room;
    if (Fits(off, size, end)) return true;
    LUMO_ERROR(DbgLevelGet(), "%s: %s DMA %u > %u bytes at %u\n", name, what, size,
               end > off ? end - off : 0, off);
    return false;
  };
  bool const tilesOk = within(tileOff, tileSize, miscOff, "tile");
  if (tilesOk && tileSize != 0) lumoCacheInvalidate(reinterpret_cast<void const*>(dest + tileOff), tileSize);
  drv->StatsHdrGet(header);
  u64 thumbAddr = 0, localAddr = 0, fpnsAddr = 0;
  if (thumbRedirect != 0)
    thumbAddr = thumbRedirect != ~0ull ? thumbRedirect : 0;
  else if (FEStatHdr32(header, kFEStatHdrThumbCount) != 0 && within(thumbOff, thumbSize, localOff, "thumbnail"))
    thumbAddr = dest + thumbOff;
  if (localRedirect != 0)
    localAddr = localRedirect != ~0ull ? localRedirect : 0;
  else if (FEStatHdr16(header, kFEStatHdrLocalEnable) != 0 &&
           within(localOff, localSize, fpnsOff, "local-histogram"))
    localAddr = dest + localOff;
  if (FEStatHdr16(header, kFEStatHdrFPNSEnable) != 0) fpnsAddr = dest + fpnsOff;
  drv->TileMiscStatDMAOutputEnable(true);
  drv->ThumbnailDMATransfer(thumbAddr, thumbSize);
  drv->LocalHistogramDMATransfer(localAddr, localSize);
  u32 fpnsSize = 4 * drv->FPNSDMATransfer(fpnsAddr);
  if (fpnsAddr != 0 && !within(fpnsOff, fpnsSize, room, "FPNS")) {
    drv->FPNSDMATransfer(0);
    fpnsSize = 0;
  }
  FEStatHdr32Set(header, kFEStatHdrFPNSSize, fpnsSize);
  header->totalSize = FEStatTotalSize(header);
  ConfigAFTile(meta);
  u32 const afCounts = FEStatHdr32(header, kFEStatHdrAFTileCounts);
  u32 const afOff = FEStatHdr32(header, kFEStatHdrAFTileOffset), afSize = FEStatHdr32(header, kFEStatHdrAFTileSize);
  if ((afCounts & 0xFFFF) != 0 && (afCounts >> 16) != 0 && within(afOff, afSize, room, "AF tile")) {
    drv->AFTileDMATransfer(dest + afOff, afSize);
    drv->AFTileDMAOutputEnable(true);
  } else {
    drv->AFTileDMAOutputEnable(false);
  }
  ImageFlowTracePoint(kTraceStatDMA);

  MetaDataProcess(frame);
  ImageFlowTracePoint(kTraceStatMetaProcess);
  drv->StatsAFHdrUpdate(header);
  UpdateMiscStatDMASize();
  u32 const miscSize = FEStatHdr32(header, kFEStatHdrMiscSize);
  bool const miscOk = within(miscOff, miscSize, thumbOff, "misc");
  drv->StatsDMATransfer(miscOk ? dest + miscOff : 0, tilesOk ? dest + tileOff : 0, miscSize, tileSize,
                        header->lumaRowSumEnable != 0 ? header->lumaRowSumHeight : 0,
                        FEStatHdr16(header, kFEStatHdrColSumEnable) != 0 ? FEStatHdr16(header, kFEStatHdrColSumWidth)
                                                                         : 0);
}
