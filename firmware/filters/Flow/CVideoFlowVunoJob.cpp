// The video flow's job cycle: the pipeline-information record of a frame,
// job preparation and submission, completion in submission order, drops,
// the outputs, the status report and the register dump.
#include <string.h>

#include <initializer_list>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "common/Debug/CDebugUtility.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/Flow/CVideoFlowVuno.h"
#include "filters/Flow/FlowFrameMeta.h"
#include "filters/GDE/GDEFrameMeta.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoRegs.h"
#include "service/CROIService.h"

namespace {
char const kSrc[] = "CVideoFlowVuno";
char const kDumpFolder[] = "flowdump";  // the debug dump folder of preview frames
constexpr u64 kIspRegisterBank = 0x212000000ull;
constexpr u32 kBankWords = 0x20000 / 4;

// The notice record of the algorithm-data output (40 bytes).
struct sNotice {
  u32 channel;
  u32 frameNumber;
  u32 regConfigIndex;
  u8 dropped;
  u8 pad[3];
  u32 multiPassMode;
  u32 multiStepMode;
  u8 streamIndex;
  u8 stepIndex;
  u8 pad2[2];
  u32 pad3;
  u64 word19;
};
static_assert(sizeof(sNotice) == 40, "the notice record is 40 bytes");

void Release(CBuffer*& b) {
  if (b != nullptr) b->Release();
  b = nullptr;
}
}  // namespace

// The byte offsets the flow reads are those of its share of the record.
static_assert(CVideoFlowVuno::kMetaFlowArea == offsetof(sMetaData, owners) + kFlowFrameMetaOffset);
static_assert(CVideoFlowVuno::kMetaReuseFlag == CVideoFlowVuno::kMetaFlowArea + offsetof(sFlowFrameMeta, reuse));
static_assert(CVideoFlowVuno::kMetaKeepFlag == CVideoFlowVuno::kMetaFlowArea + offsetof(sFlowFrameMeta, keep));
static_assert(CVideoFlowVuno::kMetaPrescaleForce ==
              CVideoFlowVuno::kMetaFlowArea + offsetof(sFlowFrameMeta, prescaleForce));
static_assert(CVideoFlowVuno::kMetaPrescaleRequest ==
              CVideoFlowVuno::kMetaFlowArea + offsetof(sFlowFrameMeta, prescaleRequest));
static_assert(CVideoFlowVuno::kMetaPrescaleTrigger ==
              CVideoFlowVuno::kMetaFlowArea + offsetof(sFlowFrameMeta, prescaleTrigger));
static_assert(CVideoFlowVuno::kMetaPrescaleEnable ==
              CVideoFlowVuno::kMetaFlowArea + offsetof(sFlowFrameMeta, prescaleEnable));
static_assert(CVideoFlowVuno::kMetaFlowAreaEnd == CVideoFlowVuno::kMetaFlowArea + sizeof(sFlowFrameMeta));
static_assert(CVideoFlowVuno::kMetaFlowAreaEnd <= sizeof(sMetaData), "inside the 10,744-byte record");
static_assert(kFlowFrameMetaOffset >= kGDEFrameMetaOffset + sizeof(sGDEFrameMeta), "after the depth share");

CVideoFlowVuno::sFrameMeta CVideoFlowVuno::FrameMetaRead(sEntry const* e) {
  sFrameMeta m;
  memset(&m, 0, sizeof m);
  m.prescaleTrigger = -1;
  if (e == nullptr || e->buffRef.count < 2) return m;
  CBuffer const* b = e->buffRef.buffers[1];
  if (b == nullptr || b->planes == 0 || b->address[0] == nullptr) return m;
  u8 const* p = static_cast<u8 const*>(b->address[0]);
  u32 size = b->size[0];
  if (size >= kMetaRateFloat + 4) memcpy(&m.rate, p + kMetaRateFloat, 4);
  if (size < kMetaFlowAreaEnd) return m;
  memcpy(&m.decimationMode, p + kMetaDecimationMode, 4);
  m.reuse = p[kMetaReuseFlag];
  m.keep = p[kMetaKeepFlag] & 1;
  m.prescaleForce = p[kMetaPrescaleForce];
  memcpy(&m.prescaleRequest, p + kMetaPrescaleRequest, 4);
  memcpy(&m.prescaleTrigger, p + kMetaPrescaleTrigger, 4);
  memcpy(&m.prescaleEnable, p + kMetaPrescaleEnable, 4);
  return m;
}

// ---- pipeline information ----

void* CVideoFlowVuno::GetPplInfo(sFrameExtraInfo const* extra, unsigned long ch) {
  sChannelInfoVuno* info = ChannelInfoGet(ch);
  if (info == nullptr || extra == nullptr) return nullptr;
  sIspPipelineInfoVuno* r = static_cast<sIspPipelineInfoVuno*>(pplInfoPool->Get());
  if (r == nullptr) return nullptr;
  memset(r, 0, sizeof *r);
  r->regConfigIndex = 0xFFFF;
  r->inputConfig = info->inputConfig;
  r->streamIndex = extra->streamIndex & 3;
  r->stepIndex = extra->stepIndex;
  r->regConfigIndex = info->regConfigIndex[r->streamIndex];
  r->multiPassMode = info->multiPassMode;
  r->multiStepMode = info->multiStepMode;
  u32 passes = info->multiPassMode < kMultiPassModeCount ? info->passCount[info->multiPassMode] : 1;
  u32 steps = info->multiStepMode < kMultiStepModeCount ? info->stepCount[info->multiStepMode] : 1;
  r->last = (r->streamIndex + 1u == passes && r->stepIndex + 1u == steps) ? 1 : 0;
  r->kind = extra->kind;
  r->frameNumber = extra->frameNumber;
  r->pipelineMode = info->pipelineMode;
  r->dataSource = info->dataSource;
  r->alg = info->alg;
  r->fdProc = info->fdProc;
  r->visProc = info->visProc;
  r->seqNum = info->seqNum;
  if (r->last) info->seqNum++;
  if (extra->syncGroupSize > 1 && syncOutputEnabled && r->last) {
    sFrameExtraInfo x = *extra;
    memcpy(&x.frameWord, &info->visProc.depthWidth, 4);
    r->sync = GetSyncBuffer(&x, ch);
  }
  memcpy(r->outStrm, info->outStrm, sizeof r->outStrm);
  r->outputSelect = info->outputSelect[r->streamIndex];
  for (CBuffer* b : {r->alg.bufA, r->alg.bufB, r->alg.bufC, r->alg.bufD, r->alg.bufE, r->alg.bufF, r->alg.bufG})
    if (b != nullptr) b->Retain();
  for (u32 k = 0; k < 2; k++) {
    r->stats[k] = *info->stats[k];
    if (r->stats[k].buffer != nullptr) r->stats[k].buffer->Retain();
  }
  r->ctfLuma = info->ctfLuma;
  r->ctfChroma = info->ctfChroma;
  r->ctfWidth = info->ctfWidth;
  r->ctfHeight = info->ctfHeight;
  r->ctfFormat = info->ctfFormat;
  r->ctfPackType = info->ctfPackType;
  r->ctfPing = info->ctfPing;
  r->ctfPong = info->ctfPong;
  if (r->ctfPing != nullptr) r->ctfPing->Retain();
  if (r->ctfPong != nullptr) r->ctfPong->Retain();
  memcpy(r->dmaEnable, info->dmaEnable, sizeof r->dmaEnable);
  r->ctfRestart = info->ctfRestart;
  info->ctfRestart = 0;
  if (extra->kind == 2) {
    r->ctfLuma = r->ctfChroma = 0;
  } else {
    CBuffer* t = info->ctfPing;
    info->ctfPing = info->ctfPong;
    info->ctfPong = t;
  }
  if (r->outputSelect & 1) {
    for (u32 i = 0; i < info->besStreamCount && i < 3; i++) {
      sFlowBaseOutStrmConfig const& s = r->outStrm[0][i];
      u32 k = s.ScalerIndex();
      r->dmaEnable[DMA_BLK_BES] |= 1u << (3 + 2 * k);
      if (s.dmaFormat >= 18 && s.dmaFormat <= 21) r->dmaEnable[DMA_BLK_BES] |= 1u << (4 + 2 * k);
    }
  }
  if (r->outputSelect & 2) r->dmaEnable[DMA_BLK_BAYER] |= 1u << 3;
  if (r->outputSelect & 4) {
    u32 f = r->outStrm[FLOWBASE_OUT_STRM_CLR][0].dmaFormat;
    r->dmaEnable[DMA_BLK_CLR] |= (f == 20 || f == 21) ? 0xC0u : 0x40u;
  }
  r->destinationEnable = info->destinationEnable;
  return r;
}

// ---- preparation ----

int CVideoFlowVuno::PrepareIspEngJob(unsigned long ch) {
  sChannelInfoVuno* info = ChannelInfoGet(ch);
  if (info == nullptr) return 0;
  int result = 0;
  while (info->jobsPending < kFlowBaseJobsPendingMax && info->inputQ->Count() != 0) {
    if (!IsReadyToPrepare(info) || info->inputQ->Count() == 0) return result;
    if (PplInfoCountAll() > 3) return result;
    sEntry* e = info->inputQ->PeekByIndex(0);
    sFlowBaseEntryData d;
    memcpy(&d, e->buffRef.extra, sizeof d);
    sIspPipelineInfoVuno* r = static_cast<sIspPipelineInfoVuno*>(d.pplInfo);
    sFrameMeta meta = FrameMetaRead(e);
    bool noHardware = r->destinationEnable == 0 || r->pipelineMode == 3;
    // A hardware job needs a DMA manager to program; the frame waits for one.
    if (!noHardware && info->dmaMgrQ->Count() == 0) return 3;

    if (r->multiStepMode == 1 && r->stepIndex == 0) {
      Release(info->stepBuffer22);
      Release(info->stepBuffer23);
      CBufferPool* p23 = PoolOf(ch, POOL_STEP23);
      if (p23 == nullptr || p23->BufferInPoolGet() <= 0) return 3;
      info->stepBuffer23 = p23->Get(0);
      info->stepBuffer22 = TakeBuffer(ch, POOL_STEP22);
    }

    bool kind2 = r->kind == 2;
    bool alt = r->pipelineMode == 2 || kind2;
    CBuffer* out[5] = {};
    int fail = -1;  // 0 back-end or colour, 1 select 1, 2 raw scaler
    u8 mask = r->outputSelect;
    if ((mask & 1) && info->besStreamCount != 0) {
      if (meta.reuse && e->buffRef.count > 3 && e->buffRef.buffers[3] != nullptr) {
        out[0] = e->buffRef.buffers[3];
        out[0]->Retain();
      } else {
        out[0] = TakeBuffer(ch, alt ? POOL_BES_ALT : (r->outStrm[0][0].StreamId() != 0 ? POOL_BES1 : POOL_BES0));
        if (out[0] == nullptr) fail = 0;
      }
    }
    if (fail < 0 && (mask & 1) && info->besStreamCount == 2 &&
        (meta.decimationMode != 4 || ShouldOutputPreivewStrm(ch, r->frameNumber, meta.rate))) {
      out[1] = TakeBuffer(ch, r->outStrm[0][1].StreamId() != 0 ? POOL_BES1 : POOL_BES0);
      if (out[1] == nullptr) fail = 0;
    }
    if (fail < 0 && (mask & 4) &&
        (meta.decimationMode != 3 || ShouldOutputPreivewStrm(ch, r->frameNumber, meta.rate))) {
      out[2] = TakeBuffer(ch, alt ? POOL_CLR_ALT : POOL_CLR);
      if (out[2] == nullptr) fail = 0;
    }
    // A select-1 or raw-scaler output whose pools the host never lent to
    // can never get a buffer: such a frame is dropped, not kept waiting.
    bool unlent = false;
    if (fail < 0 && (mask & 2)) {
      out[3] = TakeBuffer(ch, POOL_BAYER);
      if (out[3] == nullptr) fail = 1, unlent = NeverLent(PoolOf(ch, POOL_BAYER));
    }
    if (fail < 0 && (mask & 8)) {
      out[4] = TakeBuffer(ch, POOL_PRESCALE);
      if (out[4] == nullptr) out[4] = TakeBuffer(ch, POOL_RSCL);
      if (out[4] == nullptr)
        fail = 2, unlent = NeverLent(PoolOf(ch, POOL_PRESCALE)) && NeverLent(PoolOf(ch, POOL_RSCL));
    }
    if (fail >= 0) {
      for (CBuffer*& b : out) Release(b);
      u32 n = info->jobsPending + (u32)info->inputQ->Count(), m = info->maxOutputsInFlight;
      bool drop;
      if (unlent) {
        CLogger::Error("ERR: ", kSrc, __LINE__,
                       "flow=%d ch=%d frame=%d: no buffer was ever lent to its %s output pool, dropped", (int)flowId,
                       (int)ch, (int)r->seqNum, fail == 1 ? "select-1" : "raw-scaler");
        ++unlentDrops;
        drop = true;
      } else if (fail == 0) {
        CBuffer* in0 = e->buffRef.count != 0 ? e->buffRef.buffers[0] : nullptr;
        bool inputPoolFree = in0 == nullptr || in0->pool == nullptr || in0->pool->BufferInPoolGet() > 0;
        drop = n >= m || !inputPoolFree || (!alt && info->jobsDone == 0);
      } else {
        drop = n >= m;
      }
      if (!drop) return 3;
      if (fail == 2 && dbgLevel4 >= 20)
        CLogger::Error("WRN: ", kSrc, __LINE__,
                       "ch=%d can't get RSCLProc output buf, dropped frame=%d (%d) %d, max %d, qFullness %d, "
                       "pending %d",
                       (int)ch, (int)r->seqNum, (int)info->framesDropped, (int)info->jobsPending, (int)m,
                       (int)info->inputQ->Count(), (int)info->jobsPending);
      e = info->inputQ->Get(nullptr);
      DropFrame(&e->buffRef);
      inputEntryPool->Return(e);
      return 2;
    }

    r->jobId = FlowJobId(flowId, (u32)ch, r->seqNum, r->streamIndex, r->stepIndex);
    info->inputQ->Get(nullptr);
    r->entry = e;
    r->job[JOB_BES0] = out[0];
    r->job[JOB_BES1] = out[1];
    r->job[JOB_CLR] = out[2];
    r->job[JOB_BAYER] = out[3];
    r->job[JOB_RSCL] = out[4];
    r->dmaMgr = static_cast<sDmaMgrRecord*>(info->dmaMgrQ->Get());
    CIspEngineClientVuno* client = info->client;
    if (client != nullptr && r->regConfigIndex != 0xFFFF)
      client->DataDestinationConfig(r->dataSource, 0, r->regConfigIndex);
    if (r->destinationEnable != 0 && r->dmaMgr != nullptr) {
      switch (r->pipelineMode) {
        case 0:
        case 2: PrepareDmaRaw2Yuv(ch, r); break;
        case 1: PrepareDmaYuv2Yuv(ch, r); break;
        case 5: {
          CISPLogicalDMAManagerVuno* mgr = r->dmaMgr->manager;
          CBuffer* in = e->buffRef.count != 0 ? e->buffRef.buffers[0] : nullptr;
          CBuffer* o = r->job[JOB_BES0];
          sFlowBaseOutStrmConfig const& s0 = r->outStrm[0][0];
          if (in != nullptr && in->planes != 0) {
            CISPLogicalDMAVuno* dm = mgr->GetDma(82);
            DmaProgram(dm, (u64)(uintptr_t)in->address[0], r->inputConfig.width, r->inputConfig.height, in->stride[0],
                       0, 0, in->size[0], r->inputConfig.dmaFormat, r->inputConfig.packType);
          }
          if (o != nullptr && o->planes != 0) {
            CISPLogicalDMAVuno* dm = mgr->GetDma(87);
            DmaProgram(dm, (u64)(uintptr_t)o->address[0], s0.width, s0.height, o->stride[0], 0, 0, o->size[0],
                       s0.dmaFormat, s0.packType);
          }
          DestinationConfig(r, 546);
          break;
        }
        case 6: PrepareDmaSif2BesBitPerfect(ch, r); break;
        default: break;
      }
    }

    if (noHardware) {
      if (r->multiPassMode == 3 && r->last && r->sync != nullptr && syncOutputEnabled) {
        sIspPipelineInfoVuno* p0 = static_cast<sIspPipelineInfoVuno*>(info->pplInfoQ2->PeekByIndex(0));
        if (p0 != nullptr) {
          CBuffer* const* inb = p0->entry != nullptr ? p0->entry->buffRef.buffers : nullptr;
          u64 n = p0->entry != nullptr ? p0->entry->buffRef.count : 0;
          SyncAttach(r->sync, p0->job[JOB_BES0], n > 1 ? inb[1] : nullptr, n > 2 ? inb[2] : nullptr,
                     p0->job[JOB_DEPTH]);
        } else if (DbgLevelGet() >= 10) {
          CLogger::Error("FLOW ERR: ", kSrc, __LINE__, "No pass0 ppl for MP HDR, ch=%ld,frame=%d", (long)ch,
                         (int)r->frameNumber);
        }
      }
      info->pplInfoQ->Put(r);
      info->jobsPending++;
      SendIspEngJobDoneAck(r->jobId);
      continue;
    }
    int rc = client != nullptr
                 ? client->SourceGo(r->dataSource, r->regConfigIndex,
                                    r->dmaMgr != nullptr ? r->dmaMgr->index : (u32)CIspEngineClientVuno::kNoDma,
                                    r->jobId, 0, 0, false)
                 : -1;
    if (rc != 0) {
      // The engine refused the job: it will never complete, so the frame
      // goes as a drop rather than holding the channel's queue.
      CLogger::Error("FLOW ERR: ", kSrc, __LINE__, "ch=%d job %#x refused by the engine, frame=%d dropped\n", (int)ch,
                     (unsigned)r->jobId, (int)r->frameNumber);
      r->entry = nullptr;
      DropFrame(&e->buffRef);
      inputEntryPool->Return(e);
      result = 2;
      continue;
    }
    info->pplInfoQ->Put(r);
    info->jobsPending++;
  }
  return result;
}

void CVideoFlowVuno::SyncAttach(sFlowBaseSyncRecord* s, CBuffer* a, CBuffer* b, CBuffer* c, CBuffer* d) {
  if (s == nullptr) return;
  CBuffer* with[4] = {a, b, c, d};
  for (u32 i = 0; i < 4; i++) {
    if (with[i] == nullptr) continue;
    with[i]->Retain();
    if (s->slot[i] != nullptr) s->slot[i]->Release();
    s->slot[i] = with[i];
    s->count++;
  }
  if (s->state == 0) s->state = 1;
}

// ---- completion ----

int CVideoFlowVuno::ProcessIspEngJobDone(u32 jobId) {
  u32 ch = FlowJobIdChannel(jobId);
  sChannelInfoVuno* info = ChannelInfoGet(ch);
  if (info == nullptr) return 0;
  sIspPipelineInfoVuno* head = static_cast<sIspPipelineInfoVuno*>(info->pplInfoQ->PeekByIndex(0));
  if (head != nullptr && head->jobId != jobId) {
    for (u64 i = 1; i < info->pplInfoQ->Count(); i++) {
      sIspPipelineInfoVuno* r = static_cast<sIspPipelineInfoVuno*>(info->pplInfoQ->PeekByIndex(i));
      if (r != nullptr && r->jobId == jobId) {
        r->done = 1;
        break;
      }
    }
    head = nullptr;
  }
  while (head != nullptr) {
    sIspPipelineInfoVuno* r = static_cast<sIspPipelineInfoVuno*>(info->pplInfoQ->Get());
    if (info->client != nullptr && r->regConfigIndex != 0xFFFF)
      info->client->DataDestinationConfig(r->dataSource, 0, r->regConfigIndex);
    if (info->jobsPending != 0) info->jobsPending--;
    info->jobsDone++;
    if (r->last) OutputFrame(ch, r);
    if (ChannelStateGet(ch) == FLOW_CH_DRAINING) {
      if (info->jobsPending == 0) PostEvent(info, FLOW_CH_EV_DRAINED);
    } else {
      OutputAlgData(ch, r);
    }
    sFrameMeta meta = FrameMetaRead(r->entry);
    bool keep = r->multiPassMode != 0 && meta.keep;
    u32 steps = r->multiStepMode < kMultiStepModeCount ? info->stepCount[r->multiStepMode] : 1;
    if (r->last) {
      bool freeKept = r->streamIndex != 0 && r->multiPassMode == 3;
      FreePplResource(r, info);
      if (freeKept)
        if (sIspPipelineInfoVuno* k = static_cast<sIspPipelineInfoVuno*>(info->pplInfoQ2->Get()))
          FreePplResource(k, info);
    } else if (r->streamIndex != 0 || !keep) {
      if (r->stepIndex + 1u == steps && r->multiPassMode == 3 && info->pplInfoQ2->Put(r) == 0) {
        // kept: the pass-0 result of a multi-pass HDR frame
      } else {
        FreePplResource(r, info);
      }
    } else {
      if (r->job[JOB_BAYER] != nullptr) {
        Release(info->keptBuffer);
        info->keptBuffer = r->job[JOB_BAYER];
        r->job[JOB_BAYER] = nullptr;
      }
      FreePplResource(r, info);
    }
    head = static_cast<sIspPipelineInfoVuno*>(info->pplInfoQ->PeekByIndex(0));
    if (head != nullptr && !head->done) head = nullptr;
  }
  for (u64 c = 0; c < inChannels; c++)
    if (channelInfo[c] != nullptr && channelInfo[c]->inputQ->Count() != 0) {
      KS_signal(wakeUp);
      break;
    }
  return 0;
}

// ---- drop and free ----

void CVideoFlowVuno::NoticeFill(u8* out, unsigned long ch, sIspPipelineInfoVuno const* r, bool dropped) const {
  sNotice n;
  memset(&n, 0, sizeof n);
  n.channel = (u32)ch;
  if (r != nullptr) {
    n.frameNumber = r->frameNumber;
    n.regConfigIndex = r->regConfigIndex;
    n.multiPassMode = r->multiPassMode;
    n.multiStepMode = r->multiStepMode;
    n.streamIndex = r->streamIndex;
    n.stepIndex = r->stepIndex;
    if (!dropped) memcpy(&n.word19, r->alg.clrOffset, 8);
  }
  n.dropped = dropped ? 1 : 0;
  memcpy(out, &n, sizeof n);
}

void CVideoFlowVuno::DropFrame(sBuff* b) {
  if (b == nullptr) return;
  unsigned long ch = IndexChannel(b->pin);
  sChannelInfoVuno* info = ChannelInfoGet(ch);
  sFlowBaseEntryData d;
  memcpy(&d, b->extra, sizeof d);
  sIspPipelineInfoVuno* r = static_cast<sIspPipelineInfoVuno*>(d.pplInfo);
  for (u64 i = 0; i < b->count && i < CMsgQueue::kMaxBuffers; i++) Release(b->buffers[i]);
  b->count = 0;
  if (info == nullptr) {
    if (r != nullptr) pplInfoPool->Return(r);
    return;
  }
  CPipe* alg = OutputPipeOf(ch, FLOWBASE_OUTPUT_ALG_DATA);
  if (alg != nullptr) {
    CBuffer* n = TakeBuffer(ch, POOL_ALG_DATA);
    if (n != nullptr) {
      if (n->planes != 0 && n->address[0] != nullptr && n->size[0] >= 8 * kAlgDataPointers)
        memset(n->address[0], 0, 8 * kAlgDataPointers);
      u8 notice[40];
      NoticeFill(notice, ch, r, true);
      PostBuffers(alg, 1, &n, notice, sizeof notice);
      n->Release();
    }
  }
  if (r != nullptr && r->sync != nullptr && syncOutputEnabled) {
    r->sync->state = 2;
    CheckSyncBufferQ();
  }
  if (info->seqNum > info->dropGrace) info->windowDrops++;
  if (r != nullptr) {
    if (r->last && info->outputsInFlight != 0) info->outputsInFlight--;
    info->framesDropped += r->last;
  }
  info->ctfRestart = 1;
  if (r != nullptr) FreePplResource(r, info);
}

void CVideoFlowVuno::FreePplResource(sIspPipelineInfoVuno* r, sChannelInfoVuno* info) {
  if (r == nullptr) return;
  for (CBuffer*& b : r->job) Release(b);
  Release(r->ctfPing);
  Release(r->ctfPong);
  ReleaseAlgData(&r->alg);
  for (u32 k = 0; k < 2; k++) Release(r->stats[k].buffer);
  if (r->entry != nullptr) {
    EntryRelease(r->entry);
    r->entry = nullptr;
  }
  if (r->dmaMgr != nullptr) {
    if (r->dmaMgr->manager != nullptr) {
      r->dmaMgr->manager->DisableAllDMABySource(r->dataSource);
      if (info != nullptr) info->dmaMgrQ->Put(r->dmaMgr);
    }
    r->dmaMgr = nullptr;
  }
  // A sync record still filling belongs to the sync queue, which releases it.
  pplInfoPool->Return(r);
}

// ---- outputs ----

void CVideoFlowVuno::OutputFrame(unsigned long ch, sIspPipelineInfoVuno* r) {
  sChannelInfoVuno* info = ChannelInfoGet(ch);
  if (info == nullptr || r == nullptr) return;
  if (info->outputsInFlight != 0) info->outputsInFlight--;
  sEntry const* e = r->entry;
  CBuffer* const* in = e != nullptr ? e->buffRef.buffers : nullptr;
  u64 inCount = e != nullptr ? e->buffRef.count : 0;
  auto input = [&](u32 i) -> CBuffer* { return i < inCount ? in[i] : nullptr; };
  sFrameMeta meta = FrameMetaRead(e);
  sFlowBaseOutStrmConfig const& s0 = r->outStrm[0][0];
  sFlowBaseOutStrmConfig const& s1 = r->outStrm[0][1];
  sFlowBaseOutStrmConfig const& sc = r->outStrm[FLOWBASE_OUT_STRM_CLR][0];

  if (CROIService::instance != nullptr && r->pipelineMode != 2) {
    CBuffer* disp = nullptr;
    s32 w = 0, h = 0, x = 0, y = 0;
    if (r->job[JOB_BES1] != nullptr) {
      disp = r->job[JOB_BES1];
      w = s1.width, h = s1.height, x = s1.x, y = s1.y;
    } else if (r->job[JOB_BES0] != nullptr) {
      disp = r->job[JOB_BES0];
      w = s0.width, h = s0.height, x = s0.x, y = s0.y;
    } else if (r->job[JOB_CLR] != nullptr) {
      disp = r->job[JOB_CLR];
      w = sc.width, h = sc.height;
    }
    if (disp != nullptr) {
      CROIService::instance->DrawLatestRect(0, disp, w, h, (u32)ch, r->pipelineMode, x, y, 0);
      if (CROIService::dumpDrawBufferY != 0) {
        if (CDebugUtility::instance != nullptr && disp->planes != 0 && disp->address[0] != nullptr)
          CDebugUtility::instance->fileWrite(disp->address[0], disp->size[0], "%s/preview-%d-%d-%d.raw", kDumpFolder,
                                             (int)w, (int)h, (int)disp->stride[0]);
        CROIService::dumpDrawBufferY--;
      }
      CROIService::instance->DrawLatestRect(1, disp, w, h, (u32)ch, r->pipelineMode, x, y, 0);
      CROIService::instance->DisplayAll((u32)ch, disp, w, h, r->pipelineMode, x, y, 0);
    }
  }

  bool prescale = meta.prescaleRequest == 1 &&
                  (meta.prescaleForce != 0 || meta.prescaleTrigger != -1 || info->dumpFlag != 0) &&
                  meta.prescaleEnable != 0;
  CBuffer* bes0 = r->job[JOB_BES0];
  CBuffer* rscl = r->job[JOB_RSCL];
  if (r->multiPassMode == 3) {
    sIspPipelineInfoVuno* p0 = static_cast<sIspPipelineInfoVuno*>(info->pplInfoQ2->PeekByIndex(0));
    if (p0 != nullptr) {
      bes0 = p0->job[JOB_BES0];
      if (meta.prescaleRequest == 1) rscl = p0->job[JOB_RSCL];
    } else if (DbgLevelGet() >= 10) {
      CLogger::Error("FLOW ERR: ", kSrc, __LINE__, "No pass0 ppl for MP HDR, ch=%ld,frame=%d", (long)ch,
                     (int)r->frameNumber);
    }
  }
  CBuffer* kept = nullptr;
  if (r->multiPassMode != 0 && meta.keep && info->keptBuffer != nullptr) {
    Release(r->job[JOB_BAYER]);
    r->job[JOB_BAYER] = info->keptBuffer;
    info->keptBuffer = nullptr;
    kept = r->job[JOB_BAYER];
    // It goes to the host: the bytes the pass wrote are its rows of the
    // select-1 stream (the whole buffer when the stream gives no height).
    u64 const bytes = u64(kept->stride[0]) * r->outStrm[FLOWBASE_OUT_STRM_BAYER][0].height;
    kept->PayloadSet(u32(bytes != 0 && bytes <= kept->size[0] ? bytes : kept->size[0]));
  }
  sFlowBaseEntryData d;
  memset(&d, 0, sizeof d);
  if (e != nullptr) memcpy(&d, e->buffRef.extra, sizeof d);
  CBuffer* slots[8] = {
      s0.ToSink() ? bes0 : nullptr,
      input(2),
      s1.ToSink() ? r->job[JOB_BES1] : nullptr,
      sc.ToSink() ? r->job[JOB_CLR] : nullptr,
      (d.flags & 2) ? nullptr : input(0),
      r->job[JOB_PRESCALE],
      rscl,
      kept,
  };
  u8 extra[8];
  memcpy(extra, &r->frameNumber, 4);
  memcpy(extra + 4, &s0.width, 2);
  memcpy(extra + 6, &s0.height, 2);
  PostBuffers(OutputPipeOf(ch, FLOWBASE_OUTPUT_FRAME), 8, slots, extra, sizeof extra);
  if (prescale) {
    CBuffer* p[5] = {rscl != nullptr ? rscl : input(0), input(1), input(2), input(3), bes0};
    PostBuffers(OutputPipeOf(ch, FLOWBASE_OUTPUT_RSCL_PRESCALE), 5, p, extra, sizeof extra);
  }
  lastOutputChannel = ch;
}

void CVideoFlowVuno::OutputAlgData(unsigned long ch, sIspPipelineInfoVuno* r) {
  CPipe* pipe = OutputPipeOf(ch, FLOWBASE_OUTPUT_ALG_DATA);
  if (pipe != nullptr) {
    CBuffer* b = TakeBuffer(ch, POOL_ALG_DATA);
    if (b != nullptr && b->planes != 0 && b->address[0] != nullptr && b->size[0] >= 8 * kAlgDataPointers) {
      u64 ptr[kAlgDataPointers] = {};
      for (u32 i = 0; i < kAlgDataPointers; i++) {
        CBuffer* x = r->job[JOB_CLR_TABLE + i];
        if (x == nullptr) continue;
        x->Retain();
        ptr[i] = (u64)(uintptr_t)x;
      }
      memcpy(b->address[0], ptr, sizeof ptr);
      u8 notice[40];
      NoticeFill(notice, ch, r, false);
      if (PostBuffers(pipe, 1, &b, notice, sizeof notice) != 0) {
        // Nobody will read the pointers: their references go back here.
        for (u32 i = 0; i < kAlgDataPointers; i++)
          if (ptr[i] != 0) reinterpret_cast<CBuffer*>((uintptr_t)ptr[i])->Release();
      }
    }
    if (b != nullptr) b->Release();
  }
  if (r->sync != nullptr && syncOutputEnabled) {
    r->sync->state = 3;
    CheckSyncBufferQ();
  }
  if (CBuffer* depth = r->job[JOB_DEPTH]) depth->Invalidate();
}

// ---- status report and register dump ----

int CVideoFlowVuno::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = out("\n");
  n += CMultiFilter::Info();
  KS_delay(0, 1);
  n += out("\n");
  u32 vnom = CSystemConfigurator::instance != nullptr ? CSystemConfigurator::instance->DefaultISPClkControlGet() : 0;
  n += out("Vnom=%d,SyncOutEnabled=%d,SyncQSize=%d, InSyncQSize=%d\n", (int)vnom, (int)syncOutputEnabled,
           (int)syncRecordQ->Count(), (int)syncInputQ->Count());
  for (u64 c = 0; c < inChannels; c++) {
    sChannelInfoVuno* i = channels_[c];
    if (i == nullptr) continue;
    u32 dst = i->destinationEnable;
    auto bit = [&](u32 k) { return (int)((dst >> k) & 1); };
    n += out("\n");
    n += out("flow=%d,ch=%d,inFrameQSize=%d,ispJobQSize=%d,pplInfoQSize=%d(2nd:%d), dmaMgrQSize=%d\n", (int)flowId,
             (int)c, (int)i->inputQ->Count(), (int)i->jobQ->Count(), (int)i->pplInfoQ->Count(),
             (int)i->pplInfoQ2->Count(), (int)i->dmaMgrQ->Count());
    n += out("seqNum=%d, jobDoneCnt=%d, jobPendingCnt=%d, frameDropped=%d, oppMissed=%d\n", (int)i->seqNum,
             (int)i->jobsDone, (int)i->jobsPending, (int)i->framesDropped, (int)i->oppMissed);
    n += out("pplMode=%d,stats0=%d,stats1=%d,BEIF=%d,outSel=(%#x,%#x),dstEn=%#x,mpMode=%d,maxP=%d,dataSrc=%d\n",
             (int)i->pipelineMode, bit(8), bit(9), bit(10), (unsigned)i->outputSelect[0], (unsigned)i->outputSelect[1],
             (unsigned)dst, (int)i->multiPassMode,
             (int)(i->multiPassMode < kMultiPassModeCount ? i->passCount[i->multiPassMode] : 0), (int)i->dataSource);
    n += out("dst:rscl0=%d,bayer=%d,noi=%d,clr=%d,bes=%d,aux=%d, VISPIPE0=%d,VISSDET=%d\n", bit(0), bit(2), bit(4),
             bit(5), bit(7), bit(6), bit(11), bit(13));
    if (i->seqNum != 0)
      n += out("inStrm:width=%d, height=%d, inX=%d, inY=%d, dmaFmt=%d, packType=%d\n", (int)i->inputConfig.width,
               (int)i->inputConfig.height, (int)i->inputConfig.x, (int)i->inputConfig.y, (int)i->inputConfig.dmaFormat,
               (int)i->inputConfig.packType);
    if (i->outputSelect[0] & 1)
      for (u32 k = 0; k < i->besStreamCount && k < 3; k++) {
        sFlowBaseOutStrmConfig const& s = i->outStrm[0][k];
        n += out("BesProc outStrm[%d]:strmId=%d, scl=%d, width=%d,height=%d,x=%d,y=%d,dmaFmt=%d,pType=%d,2Sink=%d\n",
                 (int)k, (int)s.StreamId(), (int)s.ScalerIndex(), (int)s.width, (int)s.height, (int)s.x, (int)s.y,
                 (int)s.dmaFormat, (int)s.packType, (int)s.ToSink());
      }
    if (i->outputSelect[0] & 4) {
      sFlowBaseOutStrmConfig const& s = i->outStrm[FLOWBASE_OUT_STRM_CLR][0];
      n += out("ClrProc outStrm[0]:interleaved=%d, width=%d,height=%d,x=%d,y=%d,dmaFmt=%d,pType=%d,2Sink=%d\n",
               (int)s.Interleaved(), (int)s.width, (int)s.height, (int)s.x, (int)s.y, (int)s.dmaFormat, (int)s.packType,
               (int)s.ToSink());
    }
    u32 const* w = i->dmaEnable;
    n += out("dmaEnInfo:RSCL=%#x,STAT=%#x,BAYER=%#x,NOI=%#x,CLR=%#x,RSM=%#x,bes=%#x,FD=%#x,VIS=%#x\n",
             (unsigned)w[DMA_BLK_RSCL], (unsigned)w[DMA_BLK_STAT], (unsigned)w[DMA_BLK_BAYER], (unsigned)w[DMA_BLK_NOI],
             (unsigned)w[DMA_BLK_CLR], (unsigned)w[DMA_BLK_RSM], (unsigned)w[DMA_BLK_BES], (unsigned)w[DMA_BLK_FD],
             (unsigned)w[DMA_BLK_VIS]);
    if (i->fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Log(i->fsm, out);
    KS_delay(0, 2);
  }
  return n;
}

int CVideoFlowVuno::DumpHWRegisters(unsigned long ch, u32 byteOffset, u32 count, u32 index, bool direct) {
  sChannelInfoVuno* info = ChannelInfoGet(ch);
  if (info == nullptr) return -1;
  KS_delay(0, 1);
  CIspHWRegConfigVuno* config = nullptr;
  if (!direct && (index != 0xFFFF || info->pplInfoQ->Count() != 0 || info->regConfigIndex[0] != 0xFFFF)) {
    if (index == 0xFFFF) {
      sIspPipelineInfoVuno* head = static_cast<sIspPipelineInfoVuno*>(info->pplInfoQ->PeekByIndex(0));
      index = head != nullptr ? head->regConfigIndex : info->regConfigIndex[0];
    }
    if (info->client != nullptr) config = info->client->Config(index);
  }
  // The dump stays inside what it reads: the shadow configuration's words
  // below 0x669C, or the register bank.
  u32 end = config != nullptr ? (u32)kDumpWordsEnd : kBankWords;
  u32 first = byteOffset / 4;
  u32 last = count == 0 ? (u32)kDumpWordsEnd : first + count;
  if (last > end) last = end;
  if (config == nullptr) {
    CLogger::Print("Dump direct from HW\n");
    CLogger::Print("RegDump: START\n");
    u32 k = 0;
    for (u32 w = 0; w < 256; w++, k++) {
      CLogger::Print(":: %#x, %#x\n", (unsigned)(4 * w), (unsigned)lumoRegRead32(kIspRegisterBank + 4 * w));
      if (k % 8 == 7) KS_delay(0, 2);
    }
    for (u32 w = first; w < last; w++, k++) {
      CLogger::Print(":: %#x, %#x\n", (unsigned)(4 * w), (unsigned)lumoRegRead32(kIspRegisterBank + 4 * w));
      if (k % 8 == 7) KS_delay(0, 2);
    }
  } else {
    CLogger::Print("RegDump: START\n");
    for (u32 w = first, k = 0; w < last; w++, k++) {
      u32 v = 0;
      config->ReadRegValue(4 * w, &v);
      CLogger::Print(":: %#x, %#x\n", (unsigned)(4 * w), (unsigned)v);
      if (k % 8 == 7) KS_delay(0, 2);
    }
  }
  CLogger::Print("RegDump: END\n");
  return 0;
}

int CVideoFlowVuno::DumpHWLutTables(unsigned long, u32, u32, u32) { return 0; }
