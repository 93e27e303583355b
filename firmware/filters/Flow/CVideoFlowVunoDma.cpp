// The video flow's DMA programming: raw to YUV with its side outputs and
// statistics, YUV to YUV, and the bit-perfect sensor-interface copy.
#include <string.h>

#include <initializer_list>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "common/misc/IspUtilities.h"
#include "filters/Flow/CVideoFlowVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"

namespace {
// Clears the caller's pointer along with the reference, so a second call on the same slot does
// nothing and the slot can be refilled at once.
void Release(CBuffer*& b) {
  if (b != nullptr) b->Release();
  b = nullptr;
}
char const kSrc[] = "filters/Flow/CVideoFlowVunoDma";

// Plane, Stride and Size answer 0 for a null buffer or a plane the buffer does not have, so
// callers can ask without checking first: plane 1 of a one-plane buffer gives address 0, stride 0
// and size 0.
u64 Plane(CBuffer const* b, u32 k) { return b != nullptr && k < b->planes ? (u64)(uintptr_t)b->address[k] : 0; }
u32 Stride(CBuffer const* b, u32 k) { return b != nullptr && k < b->planes ? b->stride[k] : 0; }
u32 Size(CBuffer const* b, u32 k) { return b != nullptr && k < b->planes ? b->size[k] : 0; }

// Formats 18 to 21 carry their chroma in plane 1 and need a second DMA. Of these, 20 and 21 also
// have their vertical chroma positions halved in the raw path.
bool TwoPlanes(u32 format) { return format >= 18 && format <= 21; }

// Destinations whose DMAs CacheCheck switches off when the matching DMA-enable word changes. Each
// count passed to CacheCheck must match the length of its table.
constexpr u32 kRsclDst[] = {539, 540};
constexpr u32 kStatDst[] = {547, 548};
constexpr u32 kBayerDst[] = {541};
constexpr u32 kRsmDst[] = {542};
constexpr u32 kNoiDst[] = {543};
constexpr u32 kClrDst[] = {544};
constexpr u32 kBesDst[] = {546, 545};
constexpr u32 kVisDst[] = {549, 550, 551, 552, 558, 559};
// The first four entries of kVisDst, used by the YUV path in place of the full list.
constexpr u32 kVisYuvDst[] = {549, 550, 551, 552};
}  // namespace

// Accepts a null block, so callers can pass the result of GetDma straight in. It does not touch
// the window or field16; callers that need those write them after this call.
void CVideoFlowVuno::DmaProgram(CISPLogicalDMAVuno* d, u64 address, u32 width, u32 height, u32 stride, u32 x, u32 y,
                                u32 size, u32 format, u32 pack, u8 statMode, u8 linear) {
  if (d == nullptr) return;
  d->buffer = address;
  d->width = (u16)width;
  d->height = (u16)height;
  d->stride = stride;
  d->startOffset = x;
  d->secondOffset = y;
  d->unused = 0;
  // Linear blocks carry their size in the plane-offset field; the others
  // keep it there as the record of what the job moves (two-address blocks
  // use the field for their second plane and are left alone).
  if (d->type == 1 || d->type == 5)
    d->planeOffset = size << d->sizeShift;
  else if (d->type != 3 && d->type != 7)
    d->planeOffset = size;
  d->format = format;
  // Only bit 0 of the pack type is kept, so pack types 1 and 3 both give 1.
  d->formatBit = pack & 1;
  d->flag1 = statMode;
  d->flag2 = linear;
  d->Enable(true);
}

// Switches off a hardware block's DMAs when its enable word differs from the one last used with
// this manager. For example, when the BAYER word goes from 6 to 2, everything on destination 541
// is disabled and the job then enables DMA 55 again, while 56 stays off. It must therefore run
// before the block's DMAs are programmed, or it would turn off what was just set up.
void CVideoFlowVuno::CacheCheck(sIspPipelineInfoVuno* r, u32 block, u32 const* destinations, u32 count) {
  sDmaMgrRecord* m = r->dmaMgr;
  if (m == nullptr || m->manager == nullptr || m->cached[block] == r->dmaEnable[block]) return;
  // The cache lives in the manager's record, not in the channel, because the enabled state belongs
  // to the manager and a channel's jobs may use different ones.
  m->cached[block] = r->dmaEnable[block];
  for (u32 i = 0; i < count; i++) m->manager->DisableAllDMAByDestination(destinations[i]);
}

// Finds the channel through the job id, so it needs only the record. It does nothing when the
// channel has no client or the record holds no register configuration (0xFFFF).
void CVideoFlowVuno::DestinationConfig(sIspPipelineInfoVuno* r, u32 destination) {
  sChannelInfoVuno* info = ChannelInfoGet(FlowJobIdChannel(r->jobId));
  if (info != nullptr && info->client != nullptr && r->regConfigIndex != 0xFFFF)
    info->client->DataDestinationConfig(r->dataSource, destination, r->regConfigIndex);
}

// Programs one raw job in a fixed order: stale DMAs off, then input, then each block whose
// destination bit is set, then the sync record. Buffers taken from pools on the way are stored in
// the record's job slots, so the references stay with the job. Some sections reuse a DMA that an
// earlier one programmed, so their order decides which setting remains.
void CVideoFlowVuno::PrepareDmaRaw2Yuv(unsigned long ch, sIspPipelineInfoVuno* r) {
  sChannelInfoVuno* info = ChannelInfoGet(ch);
  CISPLogicalDMAManagerVuno* mgr = r->dmaMgr != nullptr ? r->dmaMgr->manager : nullptr;
  // A non-null manager also proves that r->dmaMgr is set, which the cache accesses below rely on.
  if (info == nullptr || mgr == nullptr) return;
  auto dma = [&](u32 id) { return mgr->GetDma(id); };
  auto off = [&](u32 id) {
    if (CISPLogicalDMAVuno* d = dma(id)) d->Enable(false);
  };
  // This points into the record and is not a copy, so bits cleared in r->dmaEnable further down
  // are seen by the later tests of w.
  u32 const* w = r->dmaEnable;
  // Bits 0 to 9 stand for destinations 539 to 548 in order, bit 10 for 555, bits 11 to 14 for 549
  // to 552, and bits 15 and 16 for 558 and 559.
  u32 mask = r->destinationEnable;
  // Selects which frame outputs are written: bit 0 back end, bit 1 Bayer, bit 2 colour, bit 3 raw
  // scaler.
  u8 sel = r->outputSelect;
  sFlowBaseInputConfig const& ic = r->inputConfig;
  CBuffer* in = r->entry != nullptr && r->entry->buffRef.count != 0 ? r->entry->buffRef.buffers[0] : nullptr;
  u32 inputDma = InputDmaOf(r->dataSource);

  // Per-manager caches of the DMA-enable words.
  u32 rsm = r->dmaMgr->cached[DMA_BLK_RSM], noi = r->dmaMgr->cached[DMA_BLK_NOI];
  // The RSM and NOI words were read just above because these calls overwrite the cached values,
  // and the re-enable test below still needs the old ones.
  CacheCheck(r, DMA_BLK_RSCL, kRsclDst, 2);
  CacheCheck(r, DMA_BLK_STAT, kStatDst, 2);
  CacheCheck(r, DMA_BLK_BAYER, kBayerDst, 1);
  CacheCheck(r, DMA_BLK_RSM, kRsmDst, 1);
  CacheCheck(r, DMA_BLK_NOI, kNoiDst, 1);
  CacheCheck(r, DMA_BLK_CLR, kClrDst, 1);
  CacheCheck(r, DMA_BLK_BES, kBesDst, 2);
  CacheCheck(r, DMA_BLK_VIS, kVisDst, 6);
  // The face-detection DMAs are a separate set, reached by index 3 to 9 and not by destination, so
  // their cache check is written out here.
  if (r->dmaMgr->cached[DMA_BLK_FD] != w[DMA_BLK_FD]) {
    r->dmaMgr->cached[DMA_BLK_FD] = w[DMA_BLK_FD];
    for (u32 j = 3; j <= 9; j++)
      if (CISPLogicalFDDMAVuno* f = mgr->GetFDDma(j)) f->Enable(false);
  }
  // True when a changed RSM or NOI word made CacheCheck disable a destination while the input uses
  // DMA 59 or 65. A step above 0 outside multi-step mode 1 programs no input below, so its input
  // DMA has to be enabled again explicitly.
  bool reenable = (rsm != w[DMA_BLK_RSM] && inputDma == 59) || (noi != w[DMA_BLK_NOI] && inputDma == 65);

  // 1. Input.
  u32 step = r->stepIndex;
  // In multi-step mode 1, k is the level of a pass that goes down and comes back up: steps 0 to 4
  // give 0 to 4, and steps 5, 6, 7 and 8 give 4, 3, 2 and 1. In other modes k is simply the step.
  u32 k = step;
  if (r->multiStepMode == 1) k = step == 0 ? 0 : (step <= 4 ? step : 9 - step);
  if (in == nullptr) {
    off(inputDma);
    if ((int)dbgLevel3 >= 10) CLogger::Error("FLOW ERR: ", kSrc, __LINE__, "No Input buffer provided!");
  } else if (k == 0 && !ic.split) {
    DmaProgram(dma(inputDma), Plane(in, 0), ic.width, ic.height, Stride(in, 0), ic.x, ic.y, Size(in, 0), ic.dmaFormat,
               ic.packType);
  } else if (k == 0) {
    // Size of the split input, from bits to whole bytes and then up to a multiple of 128. With 100
    // x 10 pixels and a count of 10, that is 10,000 bits, 1,250 bytes, and finally 1,280.
    u64 bits = (u64)ic.width * ic.height * DMAPixelCountGet(ic.dmaFormat);
    u32 size = (u32)((((bits + 7) / 8) + 127) & ~127ull);
    DmaProgram(dma(inputDma), Plane(in, 0), ic.width, ic.height, 256, ic.x, ic.y, size, ic.dmaFormat, ic.packType);
    // The second input DMA reads from the same address with the same size. Only its height
    // differs, taken from secondInput without its low 8 bits.
    DmaProgram(dma(inputDma + 1), Plane(in, 0), ic.width, ic.secondInput >> 8, 256, ic.x, ic.y, size, ic.dmaFormat,
               ic.packType);
  } else if (r->multiStepMode == 1) {
    // Each later step reads the plane of step buffer 22 that the step before it wrote. Steps 1 to
    // 4 read planes 0 to 3, step 5 reads plane 1 (k = 4, less 3), and steps 6, 7 and 8 read planes
    // 2, 1 and 0. This must stay in line with the plane choice in the RSM and colour sections.
    u32 p = step == 5 ? k - 3 : k - 1;
    CBuffer* s = info->stepBuffer22;
    if (p <= 3 && s != nullptr)
      DmaProgram(dma(inputDma), Plane(s, p), ic.width, ic.height, Stride(s, p), ic.x, ic.y, Size(s, p), ic.dmaFormat,
                 ic.packType);
  }
  if (reenable)
    if (CISPLogicalDMAVuno* d = dma(inputDma)) d->Enable(true);

  // 2. Back-end outputs.
  if (mask & (3u << 6)) {
    // With the back-end output deselected, the DMAs of both scalers go off, so none keeps the
    // address of an earlier job's buffer.
    if (!(sel & 1)) {
      for (u32 id : {87u, 89u, 88u, 90u, 93u, 94u}) off(id);
    } else {
      // Stream 0 writes to JOB_BES0 and later streams to JOB_BES1. The DMA pair depends on the
      // stream's scaler and not on its position: scaler 0 uses 87 and 89, any other 93 and 94.
      for (u32 i = 0; i < info->besStreamCount && i < 3; i++) {
        sFlowBaseOutStrmConfig const& s = r->outStrm[0][i];
        CBuffer* b = r->job[i == 0 ? JOB_BES0 : JOB_BES1];
        u32 luma = s.ScalerIndex() != 0 ? 93 : 87, chroma = s.ScalerIndex() != 0 ? 94 : 89;
        if (b == nullptr) {
          off(luma);
          off(chroma);
          continue;
        }
        DmaProgram(dma(luma), Plane(b, 0), s.width, s.height, Stride(b, 0), s.x, s.y, Size(b, 0), s.dmaFormat,
                   s.packType);
        if (TwoPlanes(s.dmaFormat)) {
          u32 y = (s.dmaFormat == 20 || s.dmaFormat == 21) ? s.y / 2u : s.y;
          DmaProgram(dma(chroma), Plane(b, 1), s.width, s.height, Stride(b, 1), s.x, y, Size(b, 1), s.dmaFormat,
                     s.packType);
        }
      }
    }
    if ((w[DMA_BLK_BES] & 4) && r->alg.bufG != nullptr)
      DmaProgram(dma(86), Plane(r->alg.bufG, 0), 0, 0, 0, 0, 0, r->alg.sizeG, 9, 1, 0, 1);
    if (mask & (1u << 6)) DestinationConfig(r, 545);
    if (mask & (1u << 7)) DestinationConfig(r, 546);
  }

  // 3. Raw-scaler side outputs.
  auto side = [&](u32 pool, u32 slot, u32 id, u32 size, char const* what) {
    // Takes a side buffer for this job and programs its DMA as a plain run of bytes, without
    // geometry. With no buffer the output is skipped, and this is logged only when a name was
    // passed; the two POOL_RSCL_SIDE calls pass none and stay silent.
    CBuffer* b = TakeBuffer(ch, pool);
    if (b == nullptr) {
      if (what != nullptr && DbgLevelGet() >= 10)
        CLogger::Error("FLOW ERR: ", kSrc, __LINE__, "%s buffer not available ch=%d frame=%d\n", what, (int)ch,
                       (int)r->frameNumber);
      return;
    }
    // Drops whatever the slot still holds before it is overwritten, since the slot owns one
    // reference and that reference would otherwise be lost.
    Release(r->job[slot]);
    r->job[slot] = b;
    DmaProgram(dma(id), Plane(b, 0), 0, 0, 0, 0, 0, size, 0, 1);
  };
  if (mask & 1) {
    // The table size is rounded up to an even number of bytes, so 7 becomes 8. The second scaler
    // does the same with sizeF.
    if ((w[DMA_BLK_RSCL] & (1u << 1)) && r->alg.bufE != nullptr)
      DmaProgram(dma(23), Plane(r->alg.bufE, 0), 0, 0, 0, 0, 0, (r->alg.sizeE + 1) & ~1u, 0, 1);
    if (w[DMA_BLK_RSCL] & (1u << 4)) side(POOL_FPC, JOB_FPC0, 26, r->alg.fpc0Size, "FPC0");
    if (w[DMA_BLK_RSCL] & (1u << 3)) side(POOL_AFE, JOB_AFE0, 25, r->alg.afe0Size, "AFE0");
    if (w[DMA_BLK_RSCL] & (1u << 2)) side(POOL_RSCL_SIDE, JOB_RSCL0_SIDE, 24, r->alg.pool11Size, nullptr);
    DestinationConfig(r, 539);
  }
  if (mask & 2) {
    if ((w[DMA_BLK_RSCL] & (1u << 9)) && r->alg.bufF != nullptr)
      DmaProgram(dma(31), Plane(r->alg.bufF, 0), 0, 0, 0, 0, 0, (r->alg.sizeF + 1) & ~1u, 0, 1);
    if (w[DMA_BLK_RSCL] & (1u << 12)) side(POOL_FPC, JOB_FPC1, 34, r->alg.fpc1Size, "FPC1");
    if (w[DMA_BLK_RSCL] & (1u << 11)) side(POOL_AFE, JOB_AFE1, 33, r->alg.afe1Size, "AFE1");
    if (w[DMA_BLK_RSCL] & (1u << 10)) side(POOL_RSCL_SIDE, JOB_RSCL1_SIDE, 32, r->alg.pool11Size, nullptr);
    CBuffer* o = r->job[JOB_RSCL];
    sFlowBaseOutStrmConfig const& s3 = r->outStrm[FLOWBASE_OUT_STRM_RSCL][0];
    if ((sel & 8) && o != nullptr)
      DmaProgram(dma(35), Plane(o, 0), s3.width, s3.height, Stride(o, 0), s3.x, s3.y, Size(o, 0), s3.dmaFormat,
                 s3.packType);
    else
      off(35);
    DestinationConfig(r, 540);
  }

  // 4. Bayer outputs.
  if (mask & 4) {
    sFlowBaseOutStrmConfig const& s1 = r->outStrm[FLOWBASE_OUT_STRM_BAYER][0];
    CBuffer* o = r->job[JOB_BAYER];
    if ((sel & 2) && o != nullptr) {
      CISPLogicalDMAVuno* d = dma(57);
      // The DMA gets the geometry of the whole input and the window below cuts out the stream's
      // part. The last two window values are end positions: x = 16 with width 640 ends at 656.
      DmaProgram(d, Plane(o, 0), ic.width, ic.height, Stride(o, 0), 0, 0, Size(o, 0), s1.dmaFormat, s1.packType);
      if (d != nullptr) {
        d->window[0] = s1.x;
        d->window[1] = s1.y;
        d->window[2] = (u16)(s1.x + s1.width);
        d->window[3] = (u16)(s1.y + s1.height);
      }
    } else {
      off(57);
    }
    sFlowBaseAlgData const& a = r->alg;
    if ((w[DMA_BLK_BAYER] & 2) && a.bufA != nullptr)
      DmaProgram(dma(55), a.winAAddress, a.winAWidth, a.winAHeight, a.winAStride, a.winAX, a.winAY, a.winASize, 4, 1,
                 1);
    if ((w[DMA_BLK_BAYER] & 4) && a.bufC != nullptr)
      DmaProgram(dma(56), a.winCAddress, a.winCWidth, a.winCHeight, a.winCStride, a.winCX, a.winCY, a.winCSize, 4, 0);
    // A waiting prescale buffer goes out through DMA 57 as well. Because this runs after the Bayer
    // output, its address and geometry replace the ones set above. It is skipped while the
    // raw-scaler output is selected (bit 3).
    CBufferPool* p20 = PoolOf(ch, POOL_PRESCALE);
    if (p20 != nullptr && p20->BufferInPoolGet() > 0 && !(sel & 8)) {
      CBuffer* b = p20->Get(0);
      if (b != nullptr) {
        if (Plane(b, 0) != 0)
          DmaProgram(dma(57), Plane(b, 0), ic.width, ic.height, Stride(b, 0), ic.x, ic.y, Size(b, 0), ic.dmaFormat,
                     ic.packType);
        else
          off(57);
        // The job slot takes over the reference even when the buffer had no address, so the buffer
        // still travels with the job and is not lost.
        Release(r->job[JOB_PRESCALE]);
        r->job[JOB_PRESCALE] = b;
      }
    }
    DestinationConfig(r, 541);
  }

  // 5. RSM: its step buffers in multi-step mode 1 below step 5. The block's
  // registers (demosaic, raw colour, gamma, front scaler) go with every job
  // whose mask has it, so the destination is configured whatever the mode.
  if ((mask & 8) && !(r->multiStepMode == 1 && step < 5)) DestinationConfig(r, 542);
  if ((mask & 8) && r->multiStepMode == 1 && step < 5) {
    // Steps 0 to 3 write planes 0 to 3 of step buffer 22. Step 4 writes plane 1 (k = 4, less 3),
    // which is free again because step 2 has already read it, and step 5 picks it up there.
    u32 p = step == 4 ? k - 3 : k;
    CBuffer* s22 = info->stepBuffer22;
    if (p <= 3 && s22 != nullptr) {
      // Steps 0 to 3 halve the picture, with the height rounded up: 1920 x 1081 becomes 960 x 541.
      // Step 4 keeps the input size.
      u32 wd = step == 4 ? ic.width : ic.width / 2u, ht = step == 4 ? ic.height : (ic.height + 1u) / 2u;
      CISPLogicalDMAVuno* d = dma(63);
      DmaProgram(d, Plane(s22, p), wd, ht, Stride(s22, p), 0, 0, Size(s22, p), 25, 0);
      if (d != nullptr && step == 0) d->field16 = 0x101;
      Release(r->job[JOB_STEP22]);
      // The channel keeps its own reference to the step buffer, so the job must take a second one
      // for its slot; releasing the slot later then leaves the channel's reference alone.
      s22->Retain();
      r->job[JOB_STEP22] = s22;
    }
    CBuffer* s23 = info->stepBuffer23;
    // Step buffer 23 keeps one plane at input size for each of steps 0 to 3, which steps 5 to 8
    // read back in reverse order in the colour section.
    if (step < 4 && p <= 3 && s23 != nullptr) {
      DmaProgram(dma(64), Plane(s23, p), ic.width, ic.height, Stride(s23, p), 0, 0, Size(s23, p),
                 step == 0 ? 0x40 : 0x41, 0);
      Release(r->job[JOB_STEP23]);
      s23->Retain();
      r->job[JOB_STEP23] = s23;
    }
    DestinationConfig(r, 542);
  }

  // 6. NOI: the CTF reference.
  if (mask & 16) {
    // The ping buffer supplies the earlier reference. On a restart, or when there is none, its DMA
    // is switched off, while the pong buffer is still programmed whenever it exists. Chroma
    // follows the same rule with plane 1 of the same two buffers.
    if (r->ctfLuma) {
      if (r->ctfRestart || r->ctfPing == nullptr)
        off(66);
      else
        DmaProgram(dma(66), Plane(r->ctfPing, 0), r->ctfWidth, r->ctfHeight, Stride(r->ctfPing, 0), 0, 0,
                   Size(r->ctfPing, 0), r->ctfFormat, r->ctfPackType);
      if (r->ctfPong != nullptr)
        DmaProgram(dma(68), Plane(r->ctfPong, 0), r->ctfWidth, r->ctfHeight, Stride(r->ctfPong, 0), 0, 0,
                   Size(r->ctfPong, 0), r->ctfFormat, r->ctfPackType);
    }
    if (r->ctfChroma) {
      if (r->ctfRestart || r->ctfPing == nullptr)
        off(67);
      else
        DmaProgram(dma(67), Plane(r->ctfPing, 1), r->ctfWidth, r->ctfHeight, Stride(r->ctfPing, 1), 0, 0,
                   Size(r->ctfPing, 1), r->ctfFormat, r->ctfPackType);
      if (r->ctfPong != nullptr)
        DmaProgram(dma(69), Plane(r->ctfPong, 1), r->ctfWidth, r->ctfHeight, Stride(r->ctfPong, 1), 0, 0,
                   Size(r->ctfPong, 1), r->ctfFormat, r->ctfPackType);
    }
    if (r->ctfRestart && info->client != nullptr && r->regConfigIndex != 0xFFFF)
      if (CIspHWRegConfigVuno* cfg = info->client->Config(r->regConfigIndex)) {
        // The register is read first so that its other bits survive, and only bit 0 is added. This
        // changes the configuration of this job alone, chosen by its index.
        u32 v = 0;
        cfg->ReadRegValue(0xD160, &v);
        cfg->WriteRegValue(0xD160, v | 1u);
      }
    DestinationConfig(r, 543);
  }

  // 7. Colour outputs.
  if (mask & 32) {
    sFlowBaseOutStrmConfig const& sc = r->outStrm[FLOWBASE_OUT_STRM_CLR][0];
    CBuffer* o = r->job[JOB_CLR];
    if (!(sel & 4)) {
      off(78);
      off(80);
    } else if (o != nullptr) {
      CISPLogicalDMAVuno* d = dma(78);
      DmaProgram(d, Plane(o, 0), ic.clrWidth, ic.clrHeight, Stride(o, 0), 0, 0, Size(o, 0), sc.dmaFormat, sc.packType);
      if (d != nullptr) {
        d->window[0] = sc.x;
        d->window[1] = sc.y;
        d->window[2] = (u16)(sc.x + sc.width);
        d->window[3] = (u16)(sc.y + sc.height);
      }
      if (sc.dmaFormat == 20 || sc.dmaFormat == 21) {
        CISPLogicalDMAVuno* c = dma(80);
        DmaProgram(c, Plane(o, 1), ic.clrWidth, ic.clrHeight, Stride(o, 1), 0, 0, Size(o, 1), sc.dmaFormat,
                   sc.packType);
        if (c != nullptr) {
          // The chroma window is the luma window halved in both directions. With x = 100 and width
          // 640, it runs from 50 to 370.
          c->window[0] = sc.x / 2u;
          c->window[1] = sc.y / 2u;
          c->window[2] = (u16)((sc.x + sc.width) / 2u);
          c->window[3] = (u16)((sc.y + sc.height) / 2u);
        }
      }
    } else {
      off(78);
      off(80);
      // Without a buffer the record's own enable bits are cleared too: bit 6 for luma, and also
      // bit 7 for formats 20 and 21. CacheCheck has already stored the unchanged word, so the next
      // job is compared with that one.
      r->dmaEnable[DMA_BLK_CLR] &= (sc.dmaFormat == 20 || sc.dmaFormat == 21) ? ~0xC0u : ~0x40u;
    }
    if (r->multiStepMode == 1 && step > 4) {
      // The way back up reads step buffer 23 at planes 3, 2, 1 and 0 for steps 5 to 8. Steps 5 to
      // 7 also point DMA 78 at planes 2, 1 and 0 of step buffer 22, replacing the colour output
      // set above; step 8 leaves 78 as it was. Both use twice the input size, so an input 240 wide
      // gives 480.
      CBuffer* s23 = info->stepBuffer23;
      CBuffer* s22 = info->stepBuffer22;
      if (s23 != nullptr && k >= 1 && k - 1 <= 3)
        DmaProgram(dma(76), Plane(s23, k - 1), 2u * ic.width, 2u * ic.height, Stride(s23, k - 1), 0, 0,
                   Size(s23, k - 1), step == 8 ? 0x40 : 0x41, 0);
      if (step <= 7 && s22 != nullptr && k >= 2 && k - 2 <= 3)
        DmaProgram(dma(78), Plane(s22, k - 2), 2u * ic.width, 2u * ic.height, Stride(s22, k - 2), 0, 0,
                   Size(s22, k - 2), 25, 0);
    }
    sFlowBaseAlgData const& a = r->alg;
    if ((w[DMA_BLK_CLR] & 2) && a.bufB != nullptr)
      DmaProgram(dma(73), a.winBAddress, a.winBWidth, a.winBHeight, a.winBStride, a.winBX, a.winBY, a.winBSize, 4, 1,
                 1);
    if ((w[DMA_BLK_CLR] & (1u << 5)) && a.bufD != nullptr)
      DmaProgram(dma(77), Plane(a.bufD, 0), a.winDWidth, a.winDHeight, Stride(a.bufD, 0), a.winDX, a.winDY,
                 Size(a.bufD, 0), 4, 1, 1);
    if (w[DMA_BLK_CLR] & (3u << 2)) {
      // A table buffer already in the slot is kept, and a new one is taken only when the slot is
      // empty. Both tables lie in this one buffer at their own offsets, so they share a single
      // reference.
      if (r->job[JOB_CLR_TABLE] == nullptr) r->job[JOB_CLR_TABLE] = TakeBuffer(ch, POOL_CLR_TABLE);
      CBuffer* t = r->job[JOB_CLR_TABLE];
      if (t != nullptr) {
        if (w[DMA_BLK_CLR] & (1u << 3))
          DmaProgram(dma(75), Plane(t, 0) + a.clrOffset[1], ic.width, ic.height, 0, 0, 0, a.clrSize[1], 4, 1, 1);
        if (w[DMA_BLK_CLR] & (1u << 2))
          DmaProgram(dma(74), Plane(t, 0) + a.clrOffset[0], ic.width, ic.height, 0, 0, 0, a.clrSize[0], 4, 1, 1);
      }
    }
    if (r->multiStepMode == 1 && step == 8) {
      Release(info->stepBuffer22);
      Release(info->stepBuffer23);
    }
    DestinationConfig(r, 544);
  }

  // 8. Face detection.
  if (w[DMA_BLK_FD] != 0) {
    // All seven face-detection DMAs write into one pool buffer, each at its own offset. Without a
    // buffer they are all switched off. The cached word can stay as it is, because the next job
    // that gets a buffer enables each selected DMA itself.
    CBuffer* b = TakeBuffer(ch, POOL_FD);
    if (b == nullptr) {
      for (u32 j = 3; j <= 9; j++)
        if (CISPLogicalFDDMAVuno* f = mgr->GetFDDma(j)) f->Enable(false);
    } else {
      Release(r->job[JOB_FD]);
      r->job[JOB_FD] = b;
      for (u32 j = 3; j <= 9; j++) {
        if (!(w[DMA_BLK_FD] & (1u << j))) continue;
        CISPLogicalFDDMAVuno* f = mgr->GetFDDma(j);
        if (f == nullptr) continue;
        // The layout arrays start at 0 while the DMAs start at 3, so bit 5 of the word selects DMA
        // 5 and layout entry 2.
        f->buffer = Plane(b, 0) + r->fdProc.pair[j - 3].offset;
        f->planeOffset = r->fdProc.pair[j - 3].size;
        f->stride = r->fdProc.stride[j - 3];
        f->Enable(true);
      }
      if (mask & (1u << 10)) DestinationConfig(r, 555);
    }
  }

  // 9. Depth-side output.
  sFlowBaseVisProcDmaDstConfigInfo const& v = r->visProc;
  // This output uses DMA 87, which is also the luma output of scaler 0, and replaces that setting
  // when both are active.
  if ((w[DMA_BLK_BES] & (1u << 3)) && v.depthEnable) {
    CBuffer* b = TakeBuffer(ch, POOL_DEPTH);
    if (b != nullptr) {
      Release(r->job[JOB_DEPTH]);
      r->job[JOB_DEPTH] = b;
      DmaProgram(dma(87), Plane(b, 0), v.depthWidth, v.depthHeight, Stride(b, 0), 0, 0, Size(b, 0), v.depthFormat, 0);
    }
    // Repeated from the back-end section, which is skipped when mask bits 6 and 7 are both clear,
    // while this output needs DMA 86 in that case too.
    if ((w[DMA_BLK_BES] & 4) && r->alg.bufG != nullptr)
      DmaProgram(dma(86), Plane(r->alg.bufG, 0), 0, 0, 0, 0, 0, r->alg.sizeG, 9, 1, 0, 1);
    DestinationConfig(r, 546);
  }

  // 10. Vision.
  if (mask & (1u << 11)) {
    if (w[DMA_BLK_VIS] & 2) {
      // pool18Select must pick the pool and the job slot together, so that the buffer is found
      // again under the slot that belongs to its pool.
      CBuffer* b = TakeBuffer(ch, v.pool18Select ? POOL_VIS_18 : POOL_DEPTH);
      if (b != nullptr) {
        u32 slot = v.pool18Select ? JOB_VIS18 : JOB_DEPTH;
        Release(r->job[slot]);
        r->job[slot] = b;
        DmaProgram(dma(96), Plane(b, 0), v.depthWidth, v.depthHeight, Stride(b, 0), 0, 0, Size(b, 0), v.depthFormat,
                   v.pool18Select ? 1 : 0);
      }
    }
    DestinationConfig(r, 549);
  }
  if (mask & (1u << 12)) DestinationConfig(r, 550);
  if (mask & (1u << 13)) {
    if (w[DMA_BLK_VIS] & (1u << 5)) {
      CBuffer* b = TakeBuffer(ch, POOL_VIS_SECOND);
      if (b != nullptr) {
        Release(r->job[JOB_VIS_SECOND]);
        r->job[JOB_VIS_SECOND] = b;
        // The block writes behind a 132-byte lead, at the next multiple of 64. A plane at address
        // 4096 gives 4228, which rounds up to 4288, or 192 bytes into the plane.
        DmaProgram(dma(100), (Plane(b, 0) + 132 + 63) & ~63ull, v.width100, v.height100, 0, 0, 0, 4096, v.format100, 1);
      }
    }
    if (w[DMA_BLK_VIS] & (1u << 6)) {
      CBuffer* b = TakeBuffer(ch, POOL_VIS_THIRD);
      if (b != nullptr) {
        Release(r->job[JOB_VIS_THIRD]);
        r->job[JOB_VIS_THIRD] = b;
        DmaProgram(dma(101), Plane(b, 0), v.width101, v.height101, Stride(b, 0), 0, 0, Size(b, 0), v.format101, 1);
      }
    }
    DestinationConfig(r, 551);
  }
  if (mask & (1u << 14)) DestinationConfig(r, 552);
  if (mask & (1u << 15)) DestinationConfig(r, 558);
  if (mask & (1u << 16)) DestinationConfig(r, 559);

  // 11. Statistics.
  if (mask & (3u << 8)) PrepareDmaStats(ch, r);

  // 12. Sync record.
  if (r->sync != nullptr && syncOutputEnabled) {
    // This comes last because the depth slot is filled only by the sections above. Input buffers
    // the entry does not have are passed as null: with two buffers, ib[1] is attached and the
    // third argument is null.
    u64 n = r->entry != nullptr ? r->entry->buffRef.count : 0;
    CBuffer* const* ib = r->entry != nullptr ? r->entry->buffRef.buffers : nullptr;
    SyncAttach(r->sync, r->job[JOB_BES0], n > 1 ? ib[1] : nullptr, n > 2 ? ib[2] : nullptr, r->job[JOB_DEPTH]);
  }
}

// Serves both statistics sides with one loop over a table. On each side, a window DMA reads a
// supplied table, and up to six output DMAs write into different parts of a single pool buffer.
void CVideoFlowVuno::PrepareDmaStats(unsigned long ch, sIspPipelineInfoVuno* r) {
  CISPLogicalDMAManagerVuno* mgr = r->dmaMgr != nullptr ? r->dmaMgr->manager : nullptr;
  if (mgr == nullptr) return;
  u32 stat = r->dmaEnable[DMA_BLK_STAT];
  // Gives the layout pair, counted from 1, for each output position. On side 0, position 2 has
  // enable bit 4 and DMA 42 and uses pair 5, which is d.pair[4].
  static constexpr u32 kPairOf[6] = {1, 2, 5, 3, 4, 6};
  struct Side {
    u32 maskBit, pool, slot, windowBit, windowDma, destination;
    u32 bits[6], dmas[6];
  };
  // The two sides have the same shape: every enable bit and every DMA number of the second is 8
  // higher than in the first, such as bit 1 and DMA 39 against bit 9 and DMA 47.
  static constexpr Side kSides[2] = {
      {8, POOL_STATS0, JOB_STATS0, 0, 38, 547, {1, 2, 4, 5, 6, 7}, {39, 40, 42, 43, 44, 45}},
      {9, POOL_STATS1, JOB_STATS1, 8, 46, 548, {9, 10, 12, 13, 14, 15}, {47, 48, 50, 51, 52, 53}},
  };
  for (u32 s = 0; s < 2; s++) {
    Side const& k = kSides[s];
    if (!(r->destinationEnable & (1u << k.maskBit))) continue;
    sFlowBaseStatsBufferInfo const& d = r->stats[s];
    CBuffer* b = TakeBuffer(ch, k.pool);
    if (b != nullptr) {
      Release(r->job[k.slot]);
      r->job[k.slot] = b;
    }
    if ((stat & (1u << k.windowBit)) && d.buffer != nullptr) {
      DmaProgram(mgr->GetDma(k.windowDma), d.address, d.width, d.height, d.stride, d.x, d.y, d.size, 4, 1, 1);
    } else if (CISPLogicalDMAVuno* dma = mgr->GetDma(k.windowDma)) {
      // Without a window the read block must not keep reading the last
      // job's table (its buffer may have gone back to its pool).
      dma->Enable(false);
    }
    // Without a pool buffer no output is programmed, but the window above and the destination
    // below are still handled.
    for (u32 i = 0; i < 6 && b != nullptr; i++) {
      if (!(stat & (1u << k.bits[i]))) continue;
      u32 pair = kPairOf[i] - 1;
      // A layout that outgrew the pool's buffers (its size is taken at the
      // channel's start) must not have the block write past the buffer.
      if (u64(d.pair[pair].offset) + d.pair[pair].size > Size(b, 0)) {
        // The sum is made in 64 bits so that a large offset cannot wrap round and pass the test.
        // An offset of 4000 with a size of 200 is refused for a 4096-byte buffer. Only this output
        // is turned off; the others go on.
        if (CISPLogicalDMAVuno* dma = mgr->GetDma(k.dmas[i])) dma->Enable(false);
        continue;
      }
      DmaProgram(mgr->GetDma(k.dmas[i]), Plane(b, 0) + d.pair[pair].offset, 0, 0, 0, 0, 0, d.pair[pair].size, 0, 1);
    }
    DestinationConfig(r, k.destination);
  }
}

// Handles a job whose input is already YUV, so only the back-end and vision blocks are checked and
// programmed. The manager's cached words are shared with the raw path, so switching between the
// two on one manager still clears stale DMAs when the words differ.
void CVideoFlowVuno::PrepareDmaYuv2Yuv(unsigned long ch, sIspPipelineInfoVuno* r) {
  sChannelInfoVuno* info = ChannelInfoGet(ch);
  CISPLogicalDMAManagerVuno* mgr = r->dmaMgr != nullptr ? r->dmaMgr->manager : nullptr;
  if (info == nullptr || mgr == nullptr) return;
  auto off = [&](u32 id) {
    if (CISPLogicalDMAVuno* d = mgr->GetDma(id)) d->Enable(false);
  };
  CacheCheck(r, DMA_BLK_BES, kBesDst, 2);
  sFlowBaseInputConfig const& ic = r->inputConfig;
  CBuffer* in = r->entry != nullptr && r->entry->buffRef.count != 0 ? r->entry->buffRef.buffers[0] : nullptr;
  if (in != nullptr) {
    DmaProgram(mgr->GetDma(82), Plane(in, 0), ic.width, ic.height, Stride(in, 0), ic.x, ic.y, Size(in, 0), ic.dmaFormat,
               ic.packType);
    // The second input plane is read only when bit 1 of the back-end word asks for it.
    if (r->dmaEnable[DMA_BLK_BES] & 2)
      DmaProgram(mgr->GetDma(84), Plane(in, 1), ic.width, ic.height, Stride(in, 1), ic.x, ic.y, Size(in, 1),
                 ic.dmaFormat, ic.packType);
  }
  for (u32 i = 0; i < info->besStreamCount && i < 3; i++) {
    sFlowBaseOutStrmConfig const& s = r->outStrm[0][i];
    CBuffer* b = r->job[i == 0 ? JOB_BES0 : JOB_BES1];
    u32 luma = s.ScalerIndex() != 0 ? 93 : 87, chroma = s.ScalerIndex() != 0 ? 94 : 89;
    if (b == nullptr) {
      off(luma);
      off(chroma);
      continue;
    }
    DmaProgram(mgr->GetDma(luma), Plane(b, 0), s.width, s.height, Stride(b, 0), s.x, s.y, Size(b, 0), s.dmaFormat,
               s.packType);
    if (TwoPlanes(s.dmaFormat))
      DmaProgram(mgr->GetDma(chroma), Plane(b, 1), s.width, s.height, Stride(b, 1), s.x, s.y, Size(b, 1), s.dmaFormat,
                 s.packType);
  }
  if (r->destinationEnable & (1u << 7)) DestinationConfig(r, 546);
  if (r->destinationEnable & (1u << 6)) DestinationConfig(r, 545);
  // Runs before the vision DMAs below are programmed, because the disable by destination would
  // otherwise switch them off again.
  CacheCheck(r, DMA_BLK_VIS, kVisYuvDst, 4);
  sFlowBaseVisProcDmaDstConfigInfo const& v = r->visProc;
  u32 vis = r->dmaEnable[DMA_BLK_VIS];
  if (vis & 2)
    if (CBuffer* b = TakeBuffer(ch, POOL_DEPTH)) {
      Release(r->job[JOB_DEPTH]);
      r->job[JOB_DEPTH] = b;
      DmaProgram(mgr->GetDma(96), Plane(b, 0), v.depthWidth, v.depthHeight, Stride(b, 0), 0, 0, Size(b, 0),
                 v.depthFormat, 1);
    }
  if (vis & (1u << 5))
    if (CBuffer* b = TakeBuffer(ch, POOL_VIS_SECOND)) {
      Release(r->job[JOB_VIS_SECOND]);
      r->job[JOB_VIS_SECOND] = b;
      DmaProgram(mgr->GetDma(100), (Plane(b, 0) + 132 + 63) & ~63ull, v.width100, v.height100, 0, 0, 0, 4096,
                 v.format100, 1);
    }
  if (vis & (1u << 6))
    if (CBuffer* b = TakeBuffer(ch, POOL_VIS_THIRD)) {
      Release(r->job[JOB_VIS_THIRD]);
      r->job[JOB_VIS_THIRD] = b;
      DmaProgram(mgr->GetDma(101), Plane(b, 0), v.width101, v.height101, Stride(b, 0), 0, 0, Size(b, 0), v.format101,
                 1);
    }
  static constexpr u32 kVisByBit[6] = {549, 550, 551, 552, 558, 559};
  // Position i stands for mask bit 11 + i, so bit 15 gives i = 4 and destination 558.
  for (u32 i = 0; i < 6; i++)
    if (r->destinationEnable & (1u << (11 + i))) DestinationConfig(r, kVisByBit[i]);
  if (info->destinationEnable & (1u << 10)) DestinationConfig(r, 555);
}

// Copies the sensor input to the back-end output without scaling or offsets in the output. The
// input DMA number is the data source less 4, so the source must be at least 4.
void CVideoFlowVuno::PrepareDmaSif2BesBitPerfect(unsigned long ch, sIspPipelineInfoVuno* r) {
  CISPLogicalDMAManagerVuno* mgr = r->dmaMgr != nullptr ? r->dmaMgr->manager : nullptr;
  if (mgr == nullptr) return;
  (void)ch;
  sFlowBaseInputConfig const& ic = r->inputConfig;
  CBuffer* in = r->entry != nullptr && r->entry->buffRef.count != 0 ? r->entry->buffRef.buffers[0] : nullptr;
  if (in != nullptr)
    DmaProgram(mgr->GetDma(r->dataSource - 4), Plane(in, 0), ic.width, ic.height, Stride(in, 0), ic.x, ic.y,
               Size(in, 0), ic.dmaFormat, ic.packType);
  sFlowBaseOutStrmConfig const& s0 = r->outStrm[0][0];
  if (CBuffer* o = r->job[JOB_BES0]) {
    DmaProgram(mgr->GetDma(87), Plane(o, 0), s0.width, s0.height, Stride(o, 0), 0, 0, Size(o, 0), s0.dmaFormat,
               s0.packType);
    // The chroma plane is programmed with half the height, so 1080 luma lines go with 540 chroma
    // lines.
    DmaProgram(mgr->GetDma(89), Plane(o, 1), s0.width, s0.height / 2u, Stride(o, 1), 0, 0, Size(o, 1), s0.dmaFormat,
               s0.packType);
  }
  sFlowBaseAlgData const& a = r->alg;
  // Here the algorithm buffers are read as whole planes at the input's size, not through the
  // window addresses that the raw path takes from the algorithm data.
  if ((r->dmaEnable[DMA_BLK_BAYER] & 2) && a.bufA != nullptr)
    DmaProgram(mgr->GetDma(55), Plane(a.bufA, 0), ic.width, ic.height, Stride(a.bufA, 0), 0, 0, Size(a.bufA, 0), 4, 1,
               1);
  if ((r->dmaEnable[DMA_BLK_CLR] & 2) && a.bufB != nullptr)
    DmaProgram(mgr->GetDma(73), Plane(a.bufB, 0), ic.width, ic.height, Stride(a.bufB, 0), 0, 0, Size(a.bufB, 0), 4, 1,
               1);
  if ((r->dmaEnable[DMA_BLK_BAYER] & 4) && a.bufC != nullptr)
    DmaProgram(mgr->GetDma(56), Plane(a.bufC, 0), ic.width, ic.height, Stride(a.bufC, 0), 0, 0, Size(a.bufC, 0), 4, 0);
  // These five destinations are configured for every such job, without looking at the record's
  // destination mask.
  for (u32 d : {539u, 541u, 542u, 543u, 546u}) DestinationConfig(r, d);
}
