#include "filters/FESTAT/CFEStatVuno.h"

#include <stddef.h>
#include <string.h>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "common/imageflow/ImageFlowTrace.h"
#include "drivers/isp/CFEStatsDrvVuno.h"
#include "filters/FESTAT/FEStatAFConfig.h"
#include "filters/FESTAT/FEStatAWBRecords.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoFwkPort.h"
#include "service/CCameraServices.h"
#include "bases/CSensorTuningParam.h"

namespace {

// Interrupt sources of block 0 and block 1, in handle order: the two
// statistics sources, the six statistics-DMA sources, then the pipe.
constexpr u32 kStatSources[2][2] = {{32, 34}, {33, 35}};
constexpr u32 kDmaSources[2][6] = {{26, 24, 30, 46, 44, 50}, {27, 25, 31, 47, 45, 51}};
constexpr u32 kPipeSources[2] = {85, 87};
// What InterruptsMask and InterruptsUnmask switch (50 and 51 stay as they are).
constexpr u32 kMaskedSources[2][8] = {{32, 34, 26, 24, 30, 44, 46, 85}, {33, 35, 27, 25, 31, 45, 47, 87}};

// Kernel-trace events of the read-outs.
enum : u32 { kTraceCollectedAE = 309, kTraceCollectedAF = 310, kTraceCollectedAWB = 311 };
// Pipeline decimation slots of the three kinds, asked once a frame with the
// step the frame's record gives.
constexpr u16 kDecimationSlot[3] = {5, 7, 6};

u16 Rd16(u8 const* h, u32 off) {
  u16 v;
  memcpy(&v, h + off, sizeof v);
  return v;
}
u32 Rd32(u8 const* h, u32 off) {
  u32 v;
  memcpy(&v, h + off, sizeof v);
  return v;
}

CFEStatVuno* Self(void* c) { return static_cast<CFEStatVuno*>(c); }

}  // namespace

CFEStatVuno::CFEStatVuno(char const* name, CObject* parent, int priority, u32 depth, unsigned long ch)
    : CFEStatVano(name, parent, priority, depth, ch), secondBlock(ch != 0 && ch != 3) {
  unsigned const b = secondBlock ? 1 : 0;
  if (CConfigDrv* cfg = CConfigDrv::Instance(nullptr)) {
    unsigned k = 0;
    for (u32 s : kStatSources[b]) handles[k++] = cfg->InterruptRegister(s, &ISRStatIRQ, this);
    for (u32 s : kDmaSources[b]) handles[k++] = cfg->InterruptRegister(s, &ISRStatDMAIRQ, this);
    pipeHandle = cfg->InterruptRegister(kPipeSources[b], &ISRPipeIRQ, this);
  } else {
    LUMO_ERR("%s: no configuration driver for the statistics interrupts", name);
  }
  char n[kNameSize];
  lumo_snprintf(n, sizeof n, "Driver%02u", (unsigned)(ch % 100));
  block = lumoReadyOrNull(new CFEStatsDrvVuno(n, this, (u32)ch, secondBlock));
  if (block == nullptr) LUMO_ERR("%s: no memory for its block driver", name);
  if (block == nullptr || Initialization(block) != 0) {
    // Short of memory (logged): no task; the maker deletes it.
    shortOfMemory = true;
    return;
  }
  if (header != nullptr) {
    u16 const bins = kLocalHistBins;
    memcpy(reinterpret_cast<u8*>(header) + kFEStatLocalHistBins, &bins, sizeof bins);
  }
  if (decimation != nullptr) decimation->Stopped();
}

CFEStatVuno::~CFEStatVuno() {
  if (CConfigDrv* cfg = CConfigDrv::instance) {
    for (u32 h : handles)
      if (h != 0) cfg->InterruptUnregister(h);
    if (pipeHandle != 0) cfg->InterruptUnregister(pipeHandle);
  }
  delete block;
}

int CFEStatVuno::Stopped() {
  if (decimation != nullptr) decimation->Stopped();
  // A capture still waiting gets no frame any more.
  ColorHistCaptureCancel();
  return CFEStatVano::Stopped();
}

void CFEStatVuno::SetDefaultPreISPCrop(u32 x, u32 y, u32 w, u32 h) {
  if (decimation != nullptr) decimation->SetDefaultPreISPCrop(sBTRect{x, y, w, h});
}

void CFEStatVuno::InterruptsMask() {
  if (CConfigDrv* cfg = CConfigDrv::Instance(nullptr))
    for (u32 s : kMaskedSources[secondBlock ? 1 : 0]) cfg->Mask(s);
}

void CFEStatVuno::InterruptsUnmask() {
  if (CConfigDrv* cfg = CConfigDrv::Instance(nullptr))
    for (u32 s : kMaskedSources[secondBlock ? 1 : 0]) cfg->Unmask(s);
}

void CFEStatVuno::StatHdrBufferFill() {
  CFEStatVano::StatHdrBufferFill();
  if (header == nullptr) return;
  u8* h = reinterpret_cast<u8*>(header);
  memset(h + kFEStatAFTileWH, 0, 4);
  memset(h + kFEStatAFTileCounts, 0, 4);
  // The statistics buffer size is the record's total size (word 0).
  if (Rd16(h, kFEStatRowSumEnable) != 0) header->totalSize += (Rd16(h, kFEStatRowSumHeight) + 126u) & 0x1FFC0u;
  // Every frame's AF tile block lies at the end of the FPNS block, where the
  // total size ends: a buffer of this size must hold it too.
  header->totalSize += kFEStatAFTileBytes;
  statsBufferSize = header->totalSize;
}

// ---- masks and interrupts ----

void CFEStatVuno::StatInterruptSelect() {
  if (header == nullptr) return;
  _FE_3A_Stats_Vuno* h = header;
  u8 const* b = reinterpret_cast<u8 const*>(h);
  bool const packed = inputMode == 1;
  u64 m[kGroups] = {};
  for (u32 i = 0; i < 8; i++) {
    if (h->aeEnable[i] != 0 && h->aeSize[i] != 0) m[0] |= 1ull << (16 + i);
    if (h->awbEnable[i] != 0 && h->awbSize[i] != 0) m[1] |= 1ull << (16 + i);
  }
  for (u32 w = 0; w < 16; w++)
    if (h->afEnable[w] != 0 && h->afSize[w] != 0) m[2] |= 1ull << w;
  h->aeValid = m[0] != 0;
  h->awbValid = m[1] != 0;
  h->afValid = m[2] != 0;
  u64 aeHigh = h->lumaRowSumEnable != 0 ? 0xC0000000ull : 0x40000000ull;
  if (h->histEnable != 0) aeHigh |= 0x01000000ull;
  u64 awbHigh = h->colorHistEnable != 0 ? 0x44000000ull : 0x40000000ull;
  if (packed) {
    if (m[0] != 0) aeHigh |= 1ull << 27;
    if (m[1] != 0) awbHigh |= 1ull << 27;
    if (m[2] != 0) m[2] |= 1ull << 59;
  }
  m[0] |= aeHigh << 32;
  m[1] |= awbHigh << 32;
  u64 local = 0;
  if (Rd32(b, kFEStatThumbnailCount) != 0) local |= 1ull << 23;
  if (Rd16(b, kFEStatLocalHistEnable) != 0) local |= 1ull << 22;
  m[3] = m[4] = local;
  u32 kinds = FESTAT_CTRL_ALL;
  if (m[0] != 0) kinds |= FESTAT_CTRL_AE;
  if (m[1] != 0) kinds |= FESTAT_CTRL_AWB;
  if (m[2] != 0) kinds |= FESTAT_CTRL_AF;
  if (local != 0) kinds |= FESTAT_CTRL_LTM | FESTAT_CTRL_HR;
  int const irq = lumoIrqMask();
  for (u32 g = 0; g < kGroups; g++) {
    expected[g] = m[g];
    collected[g] = 0;
  }
  control = kinds;
  lumoIrqRestore(irq);
  completedControl = 0;
  frameCounter++;
}

void CFEStatVuno::Raise(u32 signal) {
  if (signal < kSignals && signals[signal] != 0) KS_ISRsignal(signals[signal]);
}

int CFEStatVuno::ISRStatIRQ(void* c, u32 status, u32) {
  CFEStatVuno* f = Self(c);
  for (u32 g = 0; g < 3; g++) {
    u64 const low = f->expected[g] & 0xFFFFFFFFull;
    f->collected[g] |= low & status;
    if (f->expected[g] != 0 && f->collected[g] == f->expected[g]) {
      f->collected[g] = 0;
      f->Raise(kSigGroup + g);
    }
  }
  return 1;
}

int CFEStatVuno::ISRStatDMAIRQ(void* c, u32 status, u32) {
  CFEStatVuno* f = Self(c);
  for (u32 g = 0; g < kGroups; g++) {
    u64 const bits = g < 3 ? (u64)status << 32 : (u64)status;
    f->collected[g] |= f->expected[g] & bits;
  }
  if (status & (1u << 27)) f->Raise(kSigPacked);
  if (status & (1u << 30)) f->Raise(kSigDmaDone);
  for (u32 g = 0; g < kGroups; g++) {
    if (f->expected[g] != 0 && f->collected[g] == f->expected[g]) {
      f->collected[g] = 0;
      f->Raise(kSigGroup + g);
    }
  }
  return 1;
}

int CFEStatVuno::ISRPipeIRQ(void* c, u32 status, u32) {
  CFEStatVuno* f = Self(c);
  if (status & (f->secondBlock ? 2u : 1u)) f->Raise(kSigPipe);
  return 1;
}

// ---- the record ----

u32 CFEStatVuno::MiscItemsSize(u8 const* h) {
  u32 n = 0;
  if (Rd16(h, kFEStatRowSumEnable) != 0) n += Rd16(h, kFEStatRowSumHeight);
  if (Rd16(h, kFEStatColSumEnable) != 0) n += Rd16(h, kFEStatColSumWidth);
  if (Rd16(h, kFEStatColorHistEnable) != 0) n += kFEStatColorHistBytes;
  if (Rd16(h, kFEStatHistEnable) != 0) n += kFEStatHistBytes;
  if (Rd16(h, kFEStatComp14Enable) != 0) n += kFEStatComp14Bytes;
  if (Rd16(h, kFEStatHist1Enable) != 0) n += kFEStatRawHistBytes;
  return n;
}

void CFEStatVuno::ExpandAEAWB(u8 const* h, u8 const* src, u32 mask, _AEAWB_Stat_Elem* out) {
  u16 const ext = Rd16(h, 0x108);
  for (u32 i = 0; i < 8; i++) {
    if (!(mask & (1u << (16 + i)))) continue;
    u32 const n = (ext & (1u << i)) ? 96 : 64;
    memcpy(&out[i], src, n);
    src += n;
  }
}

void CFEStatVuno::ExpandAF(u8 const* h, u8 const* src, u32 present, u32 afMask, _AF_Stat_Elem_Vuno* out) {
  u16 const ext = Rd16(h, 0x108), sum = Rd16(h, 0x10A), sum2 = Rd16(h, 0x10C), count = Rd16(h, 0x10E);
  for (u32 i = 0; i < 8; i++)
    if (present & (1u << (16 + i))) src += (ext & (1u << i)) ? 96 : 64;
  for (u32 w = 0; w < 16; w++) {
    if (!(afMask & (1u << w))) continue;
    u32* e = out[w].w;
    memcpy(e, src, 128);
    src += 128;
    if (sum & (1u << w)) {
      memcpy(e + 32, src, 48);
      src += 48;
    }
    if (sum2 & (1u << w)) {
      memcpy(e + 44, src, 48);
      src += 48;
    }
    if (count & (1u << w)) {
      memcpy(e + 56, src, 28);
      src += 32;
    }
  }
}

u8* CFEStatVuno::Record() const {
  if (cur == nullptr) return nullptr;
  if (cur->statsDest != 0) return reinterpret_cast<u8*>(static_cast<uintptr_t>(cur->statsDest));
  if (cur->stats != nullptr) return static_cast<u8*>(cur->stats->address[0]);
  return nullptr;
}

u8 const* CFEStatVuno::Meta(u32* size) const {
  *size = 0;
  if (cur == nullptr || cur->input == nullptr || cur->input->buffRef.count < 2) return nullptr;
  CBuffer* b = cur->input->buffRef.buffers[1];
  if (b == nullptr || b->address[0] == nullptr) return nullptr;
  *size = b->size[0];
  return static_cast<u8 const*>(b->address[0]);
}

bool CFEStatVuno::KindSent(u32 kind) const {
  u32 n;
  u8 const* meta = Meta(&n);
  auto byte = [&](u32 off) -> u32 { return meta != nullptr && off < n ? meta[off] : 0; };
  auto word = [&](u32 off) -> u32 { return meta != nullptr && off + 4 <= n ? Rd32(meta, off) : 0; };
  CPipelineDecimationService* svc = CPipelineDecimationService::instance;
  auto ready = [&] {
    // The pipeline frames this frame stands for; one without a record.
    float ratio = 0.0f;
    if (meta != nullptr && offsetof(sMetaData, decimationRatio) + sizeof ratio <= n)
      memcpy(&ratio, meta + offsetof(sMetaData, decimationRatio), sizeof ratio);
    float interval = 0;
    return svc->IsSlotReadyToRun(kDecimationSlot[kind], 0, frameCounter, &interval, nullptr,
                                 CPipelineDecimationService::FrameStep(ratio), nullptr);
  };
  switch (kind) {
    case 0:
      if (svc == nullptr) return true;
      return ready() || word(8000) == 1 || (byte(10401) != 0 && byte(10416) != 0);
    case 2:
      if (svc == nullptr) return true;
      return ready() || byte(2709) != 0 || byte(2710) != 0 || byte(317) != 0;
    default: {
      bool sent = word(140) != 0 || svc == nullptr || ready();
      if ((byte(8067) & 0x0E) != 0) sent = sent && byte(61) != 0;
      return sent;
    }
  }
}

void CFEStatVuno::KindRead(u32 kind) {
  u8* rec = Record();
  if (rec == nullptr || header == nullptr) return;
  u8 const* h = reinterpret_cast<u8 const*>(header);
  u32 const misc = Rd32(h, kFEStatMiscOffset);
  u32 const items = MiscItemsSize(h);
  u32 const elemAt = misc + items + kFEStatAEElementsAt;
  u32 const afAt = elemAt + kFEStatAFElementsGap;
  // The elements must lie inside the buffer the record is in, or inside
  // the destination's bytes (a host-metadata section ends at the next one).
  bool const inBuffer = cur->stats != nullptr && rec == static_cast<u8*>(cur->stats->address[0]);
  u64 const room = inBuffer ? (u64)cur->stats->size[0] : cur->destRoom;
  if ((inBuffer || room != 0) && (u64)afAt + 16 * sizeof(_AF_Stat_Elem_Vuno) > room) {
    LUMO_ERR("%s: statistics destination of %u bytes too small for the elements at %u", name, (unsigned)room,
             (unsigned)afAt);
    return;
  }
  auto* ae = reinterpret_cast<_AEAWB_Stat_Elem*>(rec + elemAt);
  auto* af = reinterpret_cast<_AF_Stat_Elem_Vuno*>(rec + afAt);
  u32 const aeMask = (u32)expected[0] & 0x00FF0000u, awbMask = (u32)expected[1] & 0x00FF0000u;
  u32 const afMask = (u32)expected[2] & 0xFFFFu;
  if (inputMode == 1) {
    u8 const* packed = rec + misc + items;
    if (kind == 2)
      ExpandAF(h, packed, aeMask | awbMask, afMask, af);
    else
      ExpandAEAWB(h, packed, aeMask | awbMask, ae);
    return;
  }
  if (drv == nullptr) return;
  if (kind == 2) {
    for (u32 w = 0; w < 16; w++) {
      if (!(afMask & (1u << w))) continue;
      drv->AFStatsGet(&af[w], w);
      lumoCacheClean(&af[w], sizeof af[w]);
    }
    return;
  }
  u32 const mask = kind == 0 ? aeMask : awbMask;
  for (u32 i = 0; i < 8; i++) {
    if (!(mask & (1u << (16 + i)))) continue;
    drv->AWBAEStatsGet(&ae[i], i);
    lumoCacheClean(&ae[i], sizeof ae[i]);
  }
}

// The message of a kind: {statistics, metadata, host metadata, lens-shading
// table}; the local-statistics one is {statistics, metadata, and the host
// metadata only when there is no statistics buffer to carry the record}.
void CFEStatVuno::KindPost(u32 output, bool leaveHostMeta, bool ltm) {
  CPipe* p = OutputPipe(output);
  if (p == nullptr || cur == nullptr) return;
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.count = ltm ? 3 : 4;
  m.buffers[0] = cur->stats;
  u32 extraSize = 0;
  if (sEntry* e = cur->input) {
    auto in = [&](u32 i) { return i < e->buffRef.count ? e->buffRef.buffers[i] : nullptr; };
    m.buffers[1] = in(1);
    if (ltm) {
      if (cur->stats == nullptr) m.buffers[2] = in(2);
    } else {
      if (!(leaveHostMeta && cur->stats != nullptr && outputSwitch[0] == 0)) m.buffers[2] = in(2);
      m.buffers[3] = in(4);
    }
    extraSize = e->buffRef.extraSize < LUMO_MSG_BUFFREF_EXTRA_MAX ? (u32)e->buffRef.extraSize
                                                                  : LUMO_MSG_BUFFREF_EXTRA_MAX;
    memcpy(m.extra, e->buffRef.extra, extraSize);
  }
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, postSequence++, LUMO_MSG_BUFFREF_BASE + extraSize);
  if (p->Post(reinterpret_cast<lumoMsg const*>(&m), 0) != 0)
    LUMO_WARN(DbgLevelGet(), "%s: statistics output %u full, record dropped\n", name, (unsigned)output);
}

// ---- read-outs ----

void CFEStatVuno::AEStatsProcess() {
  completedControl |= FESTAT_CTRL_AE;
  if (OutputPipe(CFESTAT_OUTPUT_AE) == nullptr || !KindSent(0)) return;
  KindRead(0);
  readOuts[0]++;
  ImageFlowTracePoint(kTraceCollectedAE);
  KindPost(CFESTAT_OUTPUT_AE, false);
}

void CFEStatVuno::AWBStatsProcess() {
  completedControl |= FESTAT_CTRL_AWB;
  if (OutputPipe(CFESTAT_OUTPUT_AWB) == nullptr || !KindSent(1)) return;
  KindRead(1);
  readOuts[1]++;
  u8* rec = Record();
  if (colorHistCapture != 0) {
    // The capture has a source only while the colour histogram is part of
    // this frame's AWB group; otherwise it waits for a frame that has one.
    if (rec != nullptr && (expected[1] & (0x04000000ull << 32)) != 0 && header != nullptr) {
      u8 const* h = reinterpret_cast<u8 const*>(header);
      u32 at = Rd32(h, kFEStatMiscOffset);
      if (Rd16(h, kFEStatRowSumEnable) != 0) at += Rd16(h, kFEStatRowSumHeight);
      if (Rd16(h, kFEStatColSumEnable) != 0) at += Rd16(h, kFEStatColSumWidth);
      if (colorHistDest != nullptr) memcpy(colorHistDest, rec + at, kFEStatColorHistBytes);
      colorHistCapture = 0;
      colorHistDest = nullptr;
      AckSaved(colorHistCmd);
      colorHistCmd = nullptr;
    }
  }
  ImageFlowTracePoint(kTraceCollectedAWB);
  if (awbPending != 0) {
    u32 n;
    u8* meta = const_cast<u8*>(Meta(&n));
    if (meta != nullptr && n > 4645 && meta[61] != 0) meta[4645] = 1;
    awbPending = 0;
  }
  KindPost(CFESTAT_OUTPUT_AWB, false);
}

void CFEStatVuno::AFStatsProcess() {
  completedControl |= FESTAT_CTRL_AF;
  if (OutputPipe(CFESTAT_OUTPUT_AF) == nullptr || !KindSent(2)) return;
  KindRead(2);
  readOuts[2]++;
  ImageFlowTracePoint(kTraceCollectedAF);
  KindPost(CFESTAT_OUTPUT_AF, true);
}

// The local statistics (thumbnails, local histogram) are in the record: the
// lens-shading filter's adaptive correction reads the thumbnails from it.
void CFEStatVuno::LTMStatsProcess() {
  completedControl |= FESTAT_CTRL_LTM;
  if (OutputPipe(CFESTAT_OUTPUT_LSC) == nullptr) return;
  KindPost(CFESTAT_OUTPUT_LSC, false, true);
}

// ---- decimation, crop, phase-detection input and AF configuration ----

u8 const* CFEStatVuno::Bytes(CBuffer* b, u32* size) {
  *size = 0;
  if (b == nullptr || b->address[0] == nullptr) return nullptr;
  *size = b->size[0];
  return static_cast<u8 const*>(b->address[0]);
}

namespace {

// The frame's metadata (buffer 1) and host metadata (buffer 2).
CBuffer* FrameBuffer(sProcessingFrameDescr const* f, u32 i) {
  if (f == nullptr || f->input == nullptr || i >= f->input->buffRef.count) return nullptr;
  return f->input->buffRef.buffers[i];
}

CSensorTuningParam* TuningOf(u8 const* meta, u32 n) {
  if (CTuningParamService::instance == nullptr || meta == nullptr || n < 0x1EF8) return nullptr;
  return CTuningParamService::instance->TuningParamsByID(Rd32(meta, 0x1EF4));
}

}  // namespace

void CFEStatVuno::DecimationProcess(sProcessingFrameDescr* frame) {
  u32 n;
  u8 const* meta = Bytes(FrameBuffer(frame, 1), &n);
  if (decimation == nullptr || meta == nullptr || n < 0x1F3A) return;
  // This filter follows one pipe: the pre-ISP crop of pipe 0.
  decimation->Process(TuningOf(meta, n), Rd16(meta, 0x1F38), Rd16(meta, 52), FEStatFrameCrop(meta, n), 0);
}

void CFEStatVuno::PDAFSensorSet(PDAF::Sensor const& sensor, u32 originX, u32 originY, u32 binH, u32 binV) {
  pdafSensor = sensor;
  pdafOriginX = originX;
  pdafOriginY = originY;
  pdafBinH = binH;
  pdafBinV = binV;
}

void CFEStatVuno::InputProcessPDP(sMetaData* metadata, sFrameExtraInfo const* extra) {
  CISPPDPDrvVuno* pdp = block != nullptr ? static_cast<CISPPDPDrvVuno*>(block->PDPDrvGet()) : nullptr;
  u32 const n = metadata != nullptr ? (u32)sizeof(sMetaData) : 0;
  u8 const* meta = reinterpret_cast<u8 const*>(metadata);
  if (pdp == nullptr) return;
  if (meta == nullptr || n < 0x28A0) {
    pdp->PDPBypass(true);
    return;
  }
  i16 black = 0;
  if (meta[0x1F3A] == 0) memcpy(&black, meta + 0x30, sizeof black);
  // A still frame needs no crop offsets.
  bool const mode2 = extra != nullptr && extra->kind == 2;
  u64 recordAddress;
  memcpy(&recordAddress, meta + 0x2898, sizeof recordAddress);
  auto const* record = reinterpret_cast<PDAF::ISP::PDP const*>(static_cast<uintptr_t>(recordAddress));
  i32 dx = 0, dy = 0;
  if (!mode2) {
    dx = (i32)(Rd32(meta, 0x1C) - Rd32(meta, 0x1D9C) - Rd16(meta, 0x1D94));
    dy = (i32)(Rd32(meta, 0x20) - Rd32(meta, 0x1DA0) - Rd16(meta, 0x1D96));
  }
  sFEStatPDPFrame f{};
  f.originX = pdafOriginX;
  f.originY = pdafOriginY;
  f.binH = pdafBinH;
  f.binV = pdafBinV;
  f.binnedInput = meta[0x1DD0] != 0;
  f.extraMode2 = mode2;
  f.fullOffsetX = Rd32(meta, 0x1DAC);
  f.fullOffsetY = Rd32(meta, 0x1DB0);
  f.crop = sBTRect{Rd32(meta, 0x1D9C), Rd32(meta, 0x1DA0), Rd32(meta, 0x1DA4), Rd32(meta, 0x1DA8)};
  f.binnedW = Rd32(meta, 0x1DB4);
  f.binnedH = Rd32(meta, 0x1DB8);
  f.statScaleX = windows != nullptr ? windows->geometry.scaleX : 0x10000;
  f.statScaleY = windows != nullptr ? windows->geometry.scaleY : 0x10000;
  // Lens positions come from the lens service's newest sample; without
  // one they are 0.
  FEStatPDPProcess(pdp, record, dx, dy, &pdafSensor, FEStatPDPInputBuild(f, black, 0, 0));
}

void CFEStatVuno::MetaDataProcess(sProcessingFrameDescr* frame) {
  CFEStatVano::MetaDataProcess(frame);
  u32 n;
  u8 const* meta = Bytes(FrameBuffer(frame, 1), &n);
  sFEStatAFMeta m;
  if (drv == nullptr || header == nullptr || !FEStatAFMetaFrom(meta, n, &m)) return;
  CSensorTuningParam* tuning = TuningOf(meta, n);
  u32 const* record = tuning != nullptr ? reinterpret_cast<u32 const*>(tuning->GetAfStatsConfig()) : nullptr;
  if (tuning != nullptr && record == nullptr) tuning = nullptr;
  FEStatAFMetaDataProcess(drv, reinterpret_cast<u8*>(header), m, tuning, record, kFEStatAFTuningWords);
}

void CFEStatVuno::MetaDataProcessAFBayerYFilter(sMetaData* metadata) {
  if (drv == nullptr) return;
  FEStatAFBayerYFilter(drv, metadata != nullptr ? Rd32(reinterpret_cast<u8 const*>(metadata), 300) : 0);
}

void CFEStatVuno::UpdateHostMetaAFWindow(sProcessingFrameDescr* frame) {
  CBuffer* host = FrameBuffer(frame, 2);
  u32 n, mn;
  u8 const* h = Bytes(host, &n);
  u8 const* meta = Bytes(FrameBuffer(frame, 1), &mn);
  if (h == nullptr || n < 36 || windows == nullptr || header == nullptr) return;
  u32 const at = Rd32(h, 32);
  if (at == 0 || at >= n) return;
  bool const report = meta != nullptr && mn > 3596 && meta[3596] != 0;
  if (FEStatHostAFWindows(windows->geometry, *header, const_cast<u8*>(h) + at, n - at, report, savedAFWindows) != 0)
    LUMO_WARN(DbgLevelGet(), "%s: host AF section of %u bytes too small\n", name, (unsigned)(n - at));
}

// ---- the AF tile ----

namespace {
// The region-of-interest record the AF tile follows: its first entry's kind
// word and valid byte, and its rectangle as fractions of the input.
enum : u32 {
  kROIListFocus = 1,
  kROIFocusKind = 10,
  kROIFirstEntry = 52,
  kROIEntryKind = 4,
  kROIEntryRect = 20,
  kROIEntryValid = 96,
  kMetaCamera = 0x3C,
};
u32 Fraction(float f, u32 size) {
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return size;
  return (u32)(f * (float)size);
}
}  // namespace

void CFEStatVuno::ConfigAFTile(sMetaData* metadata) {
  if (drv == nullptr || header == nullptr || windows == nullptr) return;
  sFEStatGeometry const& g = windows->geometry;
  sBTRect region{};
  CROIService* roi = CROIService::instance;
  if (roi != nullptr && metadata != nullptr) {
    u32 const cam = reinterpret_cast<u8 const*>(metadata)[kMetaCamera];
    u64 lo = 0, hi = 0;
    u8 hold = 0;
    if (roi->GetIndexByTs(kROIListFocus, 0, &lo, &hi, &hold, cam) == 0 &&
        roi->GetByIndex(kROIListFocus, lo, &roiNode, cam, false) == 0) {
      u8 const* e = roiNode.bytes + kROIFirstEntry;
      float r[4];
      memcpy(r, e + kROIEntryRect, sizeof r);
      if (Rd32(e, kROIEntryKind) == kROIFocusKind && e[kROIEntryValid] != 0) {
        u32 const x = Fraction(r[0], g.inputWidth), y = Fraction(r[1], g.inputHeight);
        u32 const w = Fraction(r[2], g.inputWidth), hh = Fraction(r[3], g.inputHeight);
        u32 const wMax = g.inputWidth - x, hMax = g.inputHeight - y;
        region = sBTRect{x, y, w < wMax ? w : wMax, hh < hMax ? hh : hMax};
      }
    }
  }
  sFEStatAFTile const t = FEStatAFTileMap(g, &region);
  FEStatAFTileApply(drv, t);
  u8* h = reinterpret_cast<u8*>(header);
  u16 const rect[4] = {(u16)t.region.left, (u16)t.region.top, (u16)(t.region.right - t.region.left),
                       (u16)(t.region.bottom - t.region.top)};
  memcpy(h + kFEStatAFTileRect, rect, sizeof rect);
  u32 const counts = 0x00010001u, size = kFEStatAFTileBytes;
  u32 const fpnsEnd = Rd32(h, kFEStatHdrFPNSOffset) + Rd32(h, kFEStatHdrFPNSSize);
  u32 const at = (fpnsEnd + 63) & ~63u;
  memcpy(h + kFEStatAFTileCounts, &counts, 4);
  memcpy(h + kFEStatHdrAFTileOffset, &at, 4);
  memcpy(h + kFEStatHdrAFTileSize, &size, 4);
}
