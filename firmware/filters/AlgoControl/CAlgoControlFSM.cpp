// The channel state machine's actions: one frame, pass or step configured at
// a time while an engine request is held, then handed to the video or still
// flow in order and kept in the sent queue until the flow returns it.
#include <string.h>

#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "filters/AlgoControl/AlgoFrameMeta.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/Framevault/FramevaultFrameMeta.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "bases/CSensorTuningParam.h"
#include "service/CCameraServices.h"
#include "rtxcapi.h"

namespace {

sMetaData* MetaOf(sEntry const* e) {
  if (!e || e->type != CLIST_MSG_BUFFREF || e->buffRef.count < 2 || !e->buffRef.buffers[1]) return nullptr;
  return static_cast<sMetaData*>(e->buffRef.buffers[1]->address[0]);
}

CBuffer* BufAt(sEntry const* e, u32 i) { return e && i < e->buffRef.count ? e->buffRef.buffers[i] : nullptr; }

sAlgoControlProcessedFrame RecordOf(sEntry const* e) {
  sAlgoControlProcessedFrame pf;
  memcpy(&pf, e->buffRef.extra, sizeof pf);
  return pf;
}

u8 KindOf(sAlgoControlProcessedFrame const& pf) { return (pf.procHigh >> 3) & 7; }

sAlgoControlChDescr* Ctx(void* context) { return static_cast<sAlgoControlChDescr*>(context); }

}  // namespace

void CAlgoControl::SetMultiPassDataDependency() {
  memset(mDataDependency, 0, sizeof mDataDependency);
  u32 const two[4] = {0, kAlgoDataAWB, kAlgoDataLTM, kAlgoDataToneCurve};
  memcpy(mDataDependency[2], two, sizeof two);
  mDataDependency[3][2] = kAlgoDataLTM;
  mDataDependency[4][2] = kAlgoDataLTM;
}

void CAlgoControl::MultiPassInfoInit(sAlgoControlChDescr* d, u32 mode, i32 frame, bool pass0, bool reflow, i32 frame2) {
  if (mode >= kMultiPassModes) mode = 0;
  auto& mp = d->mpInfo;
  mp.going = frame != -1;
  mp.mpMode = mode, mp.frame = frame, mp.frame2 = frame2;
  mp.dataAct = 0;
  mp.request = nullptr, mp.requestIndex = -1;
  mp.awbCopied = 0;
  ReleaseHeld(d->passLtm);
  mp.passId = mode >= 2 ? u16(1 - (pass0 ? 1 : 0)) : 0;
  i32 const awbFrame = AWBResultFrame(d->awbCopy);
  if (mode == 4) {
    if (!reflow || d->awbPinning) {
      mDataDependency[4][1] = 0;
    } else if (awbFrame == -1 || awbFrame < frame) {
      mDataDependency[4][1] = kAlgoDataAWB;
    } else if (awbFrame > frame) {
      mDataDependency[4][1] = 0;
      CLogger::Error("WRN: ", "CAlgoControl", 0, "Reflow: ch %zu is using awb from frame %u instead this frame %u awb\n",
                     size_t(d->channel), unsigned(awbFrame), unsigned(frame));
    }
  }
  if (mode == 2) {
    if (frame != -1 && awbFrame == frame) {
      if (!pass0) mp.dataAct = kAlgoDataAWB;
      mp.awbCopied = 1;
      sMetaData* head = MetaOf(d->stillQueue->PeekByIndex(0));
      if (head) memcpy(&head->wb, d->awbCopy, sizeof head->wb);
    }
    mDataDependency[2][3] = d->bUseLtmRgbGTC ? kAlgoDataLTM : kAlgoDataToneCurve;
  }
  mp.dataExp = mDataDependency[mode][mp.passId < 4 ? mp.passId : 3];
}

void CAlgoControl::MultiStepInfoInit(sAlgoControlChDescr* d, u32 mode, i32 frame, bool step0) {
  if (mode >= kMultiStepModes) mode = 0;
  d->msInfo.msMode = mode;
  d->msInfo.stepId = (mode == 3 || mode == 5) && !step0 ? 1 : 0;
  d->msInfo.frame = frame;
  d->msInfo.going = frame != -1;
}

void CAlgoControl::SetSubLogLevels(sAlgoControlChDescr* d, bool frameStart) {
  u8 const own = u8(DbgLevelGet());
  bool const going = d->mpActive || d->msActive;
  for (u8& l : mSubLogLevel) l = own;
  if ((mDebugMask & 1) && (!frameStart || d->stillActive || d->mpActive)) mSubLogLevel[1] = 200;
  if ((mDebugMask & 2) && going) mSubLogLevel[0] = 200;
  static u8 const kBit[6] = {3, 4, 5, 6, 2, 7};
  for (u32 i = 0; i < 6; ++i)
    if (mDebugMask & (4u << i)) mSubLogLevel[kBit[i]] = kBit[i] == 7 ? 255 : 200;
}

int CAlgoControl::FSMChGetResource(void* context) {
  sAlgoControlChDescr* d = Ctx(context);
  d->owner->GetResource(d->channel);
  return 0;
}

int CAlgoControl::FSMChStartOfPass(void* context) {
  sAlgoControlChDescr* d = Ctx(context);
  CAlgoControl* self = d->owner;
  sEntry* e = d->stillPassEntry ? d->stillPassEntry : d->videoPassEntry;
  sMetaData* meta = MetaOf(e);
  d->stillActive = d->stillPassEntry != nullptr;
  d->dualRsclActive = 0;
  d->sbsFlag = 1;
  d->mpActive = meta && MetaMpMode(meta) != 0;
  self->SetSubLogLevels(d, false);
  self->GetResource(d->channel);
  if (meta) self->TuningParamsUpdate(d->channel, meta);
  return 0;
}

int CAlgoControl::FSMChStartOfStep(void* context) {
  sAlgoControlChDescr* d = Ctx(context);
  CAlgoControl* self = d->owner;
  sMetaData* meta = MetaOf(d->stillActive ? d->stillPassEntry : d->videoPassEntry);
  d->msActive = 1;
  d->mpActive = meta && MetaMpMode(meta) != 0;
  // Multi-frame noise reduction runs its steps on the still entry; a video
  // frame's steps stay on the video entry.
  if (meta && MetaMsMode(meta) == 1 && d->stillPassEntry) d->stillActive = 1;
  self->SetSubLogLevels(d, false);
  self->GetResource(d->channel);
  return 0;
}

int CAlgoControl::FSMChProcess(void* context, long) {
  sAlgoControlChDescr* d = Ctx(context);
  CAlgoControl* self = d->owner;
  unsigned long c = d->channel;
  bool const going = d->mpActive || d->msActive;
  bool more = false;
  if (going) {
    u32 ms = d->msInfo.msMode < kMultiStepModes ? d->msInfo.msMode : 0;
    u32 mp = d->mpInfo.mpMode < kMultiPassModes ? d->mpInfo.mpMode : 0;
    more = d->msInfo.stepId + 1 != self->mStepCount[ms] || d->mpInfo.passId + 1u != self->mPassCount[mp];
  }
  if (!d->resource) {
    self->Post(c, kAlgoEvNoResource);
    return 0;
  }
  if (!going) {
    d->curEntry = (d->stillActive ? d->stillQueue : d->inQueue)->Get(nullptr);
  } else if (d->stillActive) {
    if (!d->stillPassEntry) d->stillPassEntry = d->stillQueue->Get(nullptr);
    d->curEntry = d->stillPassEntry;
  } else {
    if (!d->videoPassEntry) d->videoPassEntry = d->inQueue->Get(nullptr);
    d->curEntry = d->videoPassEntry;
  }
  sMetaData* meta = MetaOf(d->curEntry);
  if (!meta) {
    // Nothing to configure: the request goes back and the channel idles.
    CLogger::Error("ERR: ", "CAlgoControl", 0, "ch %zu: no frame to process", size_t(c));
    self->FreeEntry(d->curEntry);
    if (d->curEntry == d->stillPassEntry) d->stillPassEntry = nullptr;
    if (d->curEntry == d->videoPassEntry) d->videoPassEntry = nullptr;
    d->curEntry = nullptr;
    self->Post(c, kAlgoEvDone);
    return 0;
  }
  u8 const type = MetaFrameType(meta);
  bool const hold = type == 5 || type == 6;
  d->procKind = AlgoFrameMeta(meta)->procKind;
  if (!going) {
    self->ChannelProcessInit(c, d->curEntry);
    self->ChannelProcess(c, d->curEntry);
  } else {
    self->ChannelMultiPassProcessInit(c, d->curEntry);
    self->ChannelMultiPassProcess(c, d->curEntry);
  }
  self->Post(c, hold && !more ? kAlgoEvHold : kAlgoEvDone);
  return 0;
}

int CAlgoControl::FSMChOutput(void* context) {
  sAlgoControlChDescr* d = Ctx(context);
  CAlgoControl* self = d->owner;
  unsigned long c = d->channel;
  sEntry* cur = d->curEntry;
  if (cur && !MetaOf(cur)) {
    self->FreeEntry(cur);
    if (d->stillPassEntry == cur) d->stillPassEntry = nullptr;
    if (d->videoPassEntry == cur) d->videoPassEntry = nullptr;
    d->curEntry = cur = nullptr;
  }
  if (!cur) {
    if (d->resource) self->ReturnIspClientReq(c, d->resourceIndex);
    d->resource = nullptr, d->resourceIndex = -1;
    if (d->inQueue->Count() || d->stillQueue->Count()) KS_signal(self->mpSignalSem);
    return 0;
  }
  sMetaData* meta = MetaOf(cur);
  sAlgoFrameMeta* am = AlgoFrameMeta(meta);
  // The metadata is written below after the frame's entry may have been
  // freed: it is held until the output is done.
  struct Hold {
    CBuffer* b;
    ~Hold() { b->Release(); }
  } const metaHold{cur->buffRef.buffers[1]};
  metaHold.b->Retain();
  u32 const ms = d->msInfo.msMode < kMultiStepModes ? d->msInfo.msMode : 0;
  u32 const mp = d->mpInfo.mpMode < kMultiPassModes ? d->mpInfo.mpMode : 0;
  bool const lastStep = !d->msActive || d->msInfo.stepId + 1 == self->mStepCount[ms];
  bool const complete = lastStep && (!d->mpActive || d->mpInfo.passId + 1u == self->mPassCount[mp]);
  sAlgoControlFrameSide side;
  memcpy(&side, cur->buffRef.extra, sizeof side);
  u8 const kind = side.kind == kAlgoKindStill ? kAlgoKindStill : 0;
  // The hardware request (built with the flow requests).
  if (kind == kAlgoKindStill && d->stillFlow)
    self->SendReqToStillFlow(c);
  else
    self->SendReqToFlow(c);

  // The output entry: the frame's buffers (each retained) and two
  // statistics headers.
  sEntry* out = static_cast<sEntry*>(self->mpEntryPool->Get());
  if (!out) {
    CLogger::Error("ERR: ", "CAlgoControl", 0, "ch %zu frame=%u not sent: no free entry", size_t(c),
                   unsigned(meta->frameNumber));
    if (d->resource) self->ReturnIspClientReq(c, d->resourceIndex);
    d->flowDropped++;
  } else {
    memset(out, 0, sizeof *out);
    out->type = CLIST_MSG_BUFFREF;
    out->buffRef.pin = cur->buffRef.pin;
    u64 n = cur->buffRef.count < CMsgQueue::kMaxBuffers - 2 ? cur->buffRef.count : CMsgQueue::kMaxBuffers - 2;
    for (u64 i = 0; i < n; ++i) {
      out->buffRef.buffers[i] = cur->buffRef.buffers[i];
      if (out->buffRef.buffers[i]) out->buffRef.buffers[i]->Retain();
    }
    out->buffRef.count = n + 2;
    sAlgoControlProcessedFrame pf;
    memset(&pf, 0, sizeof pf);
    pf.requestId = u16(d->resourceIndex);
    memcpy(pf.side, &side, sizeof pf.side);
    if (d->mpActive) pf.procLow = u16(d->mpInfo.mpMode | (u32(d->mpInfo.passId) << 4));
    if (d->msActive) pf.procLow = u16(pf.procLow | (d->msInfo.msMode << 8) | (d->msInfo.stepId << 12));
    pf.procHigh = u8((side.flags & 1) | ((d->channelFrameFlag & 1) << 1) | ((side.flags & 4) ? 0 : 4) | (kind << 3));
    for (u32 i = 0; i < 6; ++i) pf.statRunFlags = u8(pf.statRunFlags | ((d->statRun[i + 2] ? 1 : 0) << i));
    self->FillHITHInfo(c, out, &pf);
    memcpy(out->buffRef.extra, &pf, sizeof pf);
    out->buffRef.extraSize = sizeof pf;
    sAlgoLtmResultView ltm;
    am->ltmGain = 1.0f;
    if (AlgoLtmResultOf(d->ltmInUse, &ltm)) am->ltmGain = ltm.record->gainFactor;
    for (u32 s = 0; s < 2; ++s) {
      if (!d->stats[s].enable) continue;
      CBuffer* h = self->mpStatHeaderPool->Get(0);
      if (h && h->address[0]) memcpy(h->address[0], d->statHdr[s], kStatHeaderBytes);
      out->buffRef.buffers[n + s] = h;
    }
  }

  if (complete) {
    if (out) {
      if (!d->orderSync || am->historyCapture) {
        self->OutputBufferToFlow(c, out);
      } else {
        u32 const q = kind == kAlgoKindStill ? 1 : 0;
        CFifo* fifo = self->mpOrderFifo[q];
        uintptr_t head = reinterpret_cast<uintptr_t>(fifo->PeekByIndex(0));
        if (!head || ((head >> 24) & 0xFF) == meta->cameraId) {
          if (head) fifo->Get();
          self->OutputBufferToFlow(c, out);
          CMsgQueue* parked = self->mpOutQueue[q];
          if (parked->Count() != 0) {
            fifo->Get();
            sEntry* p = parked->Get(nullptr);
            self->OutputBufferToFlow(p->buffRef.pin, p);
          }
        } else if (self->mpOutQueue[q]->Count() >= self->mpOutQueue[q]->Capacity()) {
          self->DropOutput(c, out, "outgoing queue full");
        } else {
          self->mpOutQueue[q]->Put(out);
        }
      }
    }
    self->FreeEntry(cur);
    if (d->stillPassEntry == cur) d->stillPassEntry = nullptr;
    if (d->videoPassEntry == cur) d->videoPassEntry = nullptr;
    if (d->mpActive) {
      d->stillPassEntry = nullptr;
      self->MultiPassInfoInit(d, 0, -1, false, false, -1);
    }
    if (kind == kAlgoKindStill && d->msEnabled && MetaChInSync(meta) >= 3 && am->multiCamFrame) {
      self->mSyncConfig.doneMask |= 1u << c;
      if (self->mSyncConfig.doneMask == self->mSyncConfig.expectMask)
        self->mSyncConfig.doneMask = 0, self->mLastStarted[1] = 0xFF;
    }
  } else {
    if (out) self->OutputBufferToFlow(c, out);
    if (lastStep && d->mpActive) {
      d->mpInfo.passId++;
      if (d->mpInfo.mpMode == 2 && d->mpInfo.passId == 2 && d->bUseLtmRgbGTC) d->mpInfo.passId++;
      am->procWord = (am->procWord & ~0xF0u) | (u32(d->mpInfo.passId & 0xF) << 4);
    }
  }
  bool stepWait = false;
  if (d->msActive) {
    auto endSteps = [self, d, am]() {
      d->msActive = 0;
      am->stepWord = u16(am->stepWord & ~0xF00u);
      self->MultiStepInfoInit(d, 0, -1, false);
    };
    if (lastStep) {
      endSteps();
    } else {
      u32 done = d->msInfo.stepId++;
      if (MetaMpMode(meta) == 4 && d->msInfo.msMode == 2 && done == 0) endSteps();
      stepWait = d->msActive;
    }
  }
  d->prevStill = d->stillActive;
  d->curEntry = nullptr;
  d->resource = nullptr, d->resourceIndex = -1;
  if (stepWait) {
    if (!d->stepGate) {
      self->Post(c, kAlgoEvStartOfStep);
    } else if (d->stepCredit > 0) {
      d->stepCredit--;
      self->Post(c, kAlgoEvStartOfStep);
    }
    return 0;
  }
  if (!complete && d->mpActive && d->mpInfo.mpMode < kMultiPassModes && d->mpInfo.passId < 4) {
    if (self->mDataDependency[d->mpInfo.mpMode][d->mpInfo.passId] == 0 || d->mpInfo.dataExp == d->mpInfo.dataAct) {
      self->Post(c, kAlgoEvStartOfPass);
      return 0;
    }
    return 0;  // the pass waits for its inputs
  }
  if (d->inQueue->Count() != 0 || d->stillQueue->Count() != 0) KS_signal(self->mpSignalSem);
  return 0;
}

// The roles of a multi-camera group as the frame states them, and the blend
// that ramps in after a role change.
void CAlgoControl::MultiCameraRoles(sAlgoControlChDescr* d, void* metadata) {
  sMetaData* meta = static_cast<sMetaData*>(metadata);
  if (!meta) return;
  sAlgoFrameMeta* am = AlgoFrameMeta(meta);
  u32 const frame = meta->frameNumber;
  if (mSyncConfig.enable && am->multiCamFrame && d->msEnabled) {
    if (am->msMasterFrame) mSyncConfig.master = 1, mSyncConfig.masterChannel = meta->cameraId;
    if (AWBFrameMeta(meta)->msStatsMasterFrame) mSyncConfig.statsMasterChannel = meta->cameraId;
    if (frame == 0) d->msMaster = am->msMasterFrame;
    if ((am->msMasterFrame != 0) != (d->msMaster != 0)) {
      ReleaseHeld(mMultiCamBuf);
      d->msMaster = am->msMasterFrame ? 1 : 0;
      d->roleChanged = 1;
    }
  }
  if (!d->msEnabled) {
    d->blendRamp = 1024;
  } else if (d->roleChanged) {
    d->roleChanged = 0;
    d->blendStart = frame;
    d->blendRamp = u16(d->blendStep < 1024 ? d->blendStep : 1024);
  } else if (d->blendRamp < 1024) {
    u64 r = u64(frame - d->blendStart + 1) * d->blendStep;
    d->blendRamp = u16(r < 1024 ? r : 1024);
  }
}

void CAlgoControl::ChannelProcessInit(unsigned long c, sEntry* entry) {
  sAlgoControlChDescr* d = &mpChDescr[c];
  sMetaData* meta = MetaOf(entry);
  sAlgoControlFrameSide side;
  memcpy(&side, entry->buffRef.extra, sizeof side);
  u32 q = side.kind == kAlgoKindStill ? 1 : 0;
  sEntry* parked = mpOutQueue[q]->PeekByIndex(0);
  if (parked && parked->buffRef.pin == c) OutputBufferToFlow(c, mpOutQueue[q]->Get(nullptr));
  MultiCameraRoles(d, meta);
  for (u32 i = 0; i < 6; ++i) d->statRun[i] = 1;
  d->statRun[6] = d->msMaster, d->statRun[7] = 0;
  // Statistics the decimation service thins out, frame by frame: each frame
  // steps the patterns by the pipeline frames it stands for.
  CPipelineDecimationService* dec = CPipelineDecimationService::instance;
  u8 const type = meta ? MetaFrameType(meta) : 0;
  if (meta && dec && CTuningParamService::instance && type != 5 && type != 6) {
    u32 const f = meta->frameNumber;
    float const step = CPipelineDecimationService::FrameStep(meta->decimationRatio);
    auto runs = [dec, f, step](u16 slot) -> u8 {
      float interval = 0;
      s32 index = -1, set = -1;
      return dec->IsSlotReadyToRun(slot, 0, f, &interval, &index, step, &set) ? 1 : 0;
    };
    CSensorTuningParam* tuning = CTuningParamService::instance->TuningParamsByID(u32(c));
    if (side.kind != kAlgoKindStill && tuning && tuning->UseAlgoCtrlDecimation(u16(meta->sensorModeId)))
      d->statRun[0] = runs(18);
    d->statRun[2] = runs(5), d->statRun[3] = runs(7), d->statRun[4] = runs(6), d->statRun[5] = runs(20);
    if (AlgoFrameMeta(meta)->multiCamFrame) d->statRun[6] = d->statRun[7] = runs(11);
  }
  if (meta && d->msEnabled && !AWBFrameMeta(meta)->msStatsMasterFrame) d->statRun[3] = 0;
  if (meta && AlgoFrameMeta(meta)->forceStats)
    d->statRun[2] = d->statRun[1] = 1;
  else
    d->statRun[1] = d->statRun[2] || d->statRun[3] || d->statRun[4] || d->statRun[5];
}

void CAlgoControl::ChannelMultiPassProcessInit(unsigned long c, sEntry* entry) {
  sAlgoControlChDescr* d = &mpChDescr[c];
  sMetaData* meta = MetaOf(entry);
  for (u32 i = 0; i < 7; ++i) d->statRun[i] = 1;
  d->statRun[7] = 0;
  memset(d->dmaEnable[0], 0, 42);
  if (!meta) return;
  MultiCameraRoles(d, meta);
  sAlgoControlFrameSide side;
  memcpy(&side, entry->buffRef.extra, sizeof side);
  CPipelineDecimationService* dec = CPipelineDecimationService::instance;
  u8 const type = MetaFrameType(meta);
  if (dec && side.kind != kAlgoKindStill && d->msMaster && type != 5 && type != 6) {
    float interval = 0;
    s32 index = -1, set = -1;
    float const step = CPipelineDecimationService::FrameStep(meta->decimationRatio);
    d->statRun[7] = dec->IsSlotReadyToRun(11, 0, meta->frameNumber, &interval, &index, step, &set) ? 1 : 0;
  }
  d->statRun[1] = d->statRun[2] || d->statRun[3] || d->statRun[4] || d->statRun[5];
  u32 const mp = d->mpInfo.mpMode < kMultiPassModes ? d->mpInfo.mpMode : 0;
  u32 const msWanted = MetaMsMode(meta);
  if (d->mpActive && msWanted != 0 && msWanted < kMultiStepModes && !d->msActive) {
    static u8 const kStepPass[kMultiPassModes] = {0, 1, 3, 1, 2};
    bool start = mp == 0 || d->mpInfo.passId == kStepPass[mp];
    bool step0 = AlgoFrameMeta(meta)->step0Flag;
    if (mp == 4 && msWanted == 2 && d->mpInfo.passId == 1) start = true, step0 = true;
    if (start) {
      d->msActive = 1;
      MultiStepInfoInit(d, msWanted, i32(meta->frameNumber), step0);
    }
  }
  u32 const ms = d->msInfo.msMode < kMultiStepModes ? d->msInfo.msMode : 0;
  bool const lastStep = !d->msActive || d->msInfo.stepId + 1 == mStepCount[ms];
  if (d->mpActive && lastStep && d->mpInfo.passId + 1u < mPassCount[mp]) {
    u32 next = d->mpInfo.passId + 1u;
    if (mp == 2 && next == 2 && d->bUseLtmRgbGTC) next = 3;
    d->mpInfo.dataExp = mDataDependency[mp][next < 4 ? next : 3];
    d->mpInfo.dataAct = 0;
  }
  if (mp == 2 && d->mpInfo.passId == 0 && d->mpInfo.awbCopied) d->mpInfo.dataExp = 0;
}

int CAlgoControl::ChannelMultiPassProcess(unsigned long c, sEntry* entry) {
  sAlgoControlChDescr* d = &mpChDescr[c];
  sMetaData* meta = MetaOf(entry);
  if (!meta) return -1;
  sAlgoFrameMeta* am = AlgoFrameMeta(meta);
  am->procWord = (am->procWord & ~0xF0u) | (u32(d->mpInfo.passId & 0xF) << 4);
  if (d->msActive) {
    am->stepWord = u16((am->stepWord & ~0xF00u) | ((d->msInfo.stepId & 0xF) << 8));
    return ChannelMultiStepProcess(c, entry);
  }
  if (d->mpActive && d->mpInfo.passId == 0) am->procWord |= 0x100;
  return ChannelProcess(c, entry);
}

void CAlgoControl::DropOutput(unsigned long c, sEntry* e, char const* why) {
  sAlgoControlProcessedFrame pf = RecordOf(e);
  sMetaData* meta = MetaOf(e);
  CLogger::Error("ERR: ", "CAlgoControl", 0, "ch %zu frame=%u dropped (%s): its buffers and request go back",
                 size_t(c), meta ? unsigned(meta->frameNumber) : 0u, why);
  ReturnIspClientReq(c, pf.requestId);
  if (KindOf(pf) == kAlgoKindStill && mStillInFlight) mStillInFlight--;
  mpChDescr[c].flowDropped++;
  FreeEntry(e);
}

int CAlgoControl::OutputBufferToFlow(unsigned long c, sEntry* e) {
  if (c >= mChannels || !e) return -1;
  sAlgoControlChDescr* d = &mpChDescr[c];
  if (d->flowRetryQueue->Count() != 0) {
    // Frames that wait for room go first: this one queues behind them.
    if (d->flowRetryQueue->Count() >= d->flowRetryQueue->Capacity()) {
      DropOutput(c, e, "flow retry queue full");
      return -1;
    }
    d->flowRetryQueue->Put(e);
    FlowRetry(c);
    return 1;
  }
  if (d->sentQueue->Count() >= d->sentQueue->Capacity()) {
    LUMO_ERR("queue is full, size %zu", size_t(d->sentQueue->Count()));
    DropOutput(c, e, "sent queue full");
    return -1;
  }
  sAlgoControlProcessedFrame pf = RecordOf(e);
  bool const still = KindOf(pf) == kAlgoKindStill && d->stillFlow;
  int rc = still ? SendFrameBufferToStillFlow(c, e) : SendFrameBufferToFlow(c, e);
  if (rc == 0) {
    d->sentQueue->Put(e);
    (KindOf(pf) == kAlgoKindStill ? d->sentStill : d->sentVideo)++;
    return 0;
  }
  if (rc > 0) {
    pf.flowRetries = 1;
    memcpy(e->buffRef.extra, &pf, sizeof pf);
    d->flowRetryQueue->Put(e);  // empty here: there is room
    return 1;
  }
  DropOutput(c, e, "no flow to send to");
  return -1;
}

void CAlgoControl::FlowRetry(unsigned long c) {
  if (c >= mChannels) return;
  sAlgoControlChDescr* d = &mpChDescr[c];
  while (sEntry* e = d->flowRetryQueue->PeekByIndex(0)) {
    if (d->sentQueue->Count() >= d->sentQueue->Capacity()) {
      d->flowRetryQueue->Get(nullptr);
      DropOutput(c, e, "sent queue full");
      continue;
    }
    sAlgoControlProcessedFrame pf = RecordOf(e);
    bool const still = KindOf(pf) == kAlgoKindStill && d->stillFlow;
    int rc = still ? SendFrameBufferToStillFlow(c, e) : SendFrameBufferToFlow(c, e);
    if (rc == 0) {
      d->flowRetryQueue->Get(nullptr);
      d->sentQueue->Put(e);
      (KindOf(pf) == kAlgoKindStill ? d->sentStill : d->sentVideo)++;
      continue;
    }
    if (rc > 0 && ++pf.flowRetries <= kFlowRetryLimit) {
      memcpy(e->buffRef.extra, &pf, sizeof pf);
      return;  // the next event tries again
    }
    d->flowRetryQueue->Get(nullptr);
    DropOutput(c, e, rc > 0 ? "flow pipe full" : "no flow to send to");
  }
}

int CAlgoControl::SendFrameBufferToFlow(unsigned long c, sEntry* e) {
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoControlProcessedFrame pf = RecordOf(e);
  bool const still = KindOf(pf) == kAlgoKindStill && d->stillFlow;
  CPipe* pipe = OutputPipe(OutputIndexCompose(c, 0, still ? CALGOCONTROL_OUTPUT_FLOW_STILL : CALGOCONTROL_OUTPUT_FLOW));
  if (!pipe) return -1;
  sMetaData* meta = MetaOf(e);
  sAlgoFrameMeta* am = meta ? AlgoFrameMeta(meta) : nullptr;
  u32 const msMode = (pf.procLow >> 8) & 0xF, passId = (pf.procLow >> 4) & 0xF, stepId = pf.procLow >> 12;
  u8 const type = meta ? MetaFrameType(meta) : 0;
  bool const hr = am && am->hrOn;
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, msgSequence++, 160);
  m.count = still ? 7 : 6;
  m.buffers[0] = !still && msMode == 4 && stepId == 1 ? BufAt(e, 8) : BufAt(e, 0);
  m.buffers[1] = BufAt(e, 1);
  m.buffers[2] = BufAt(e, 2);
  m.buffers[3] = type == 5 || type == 6 ? BufAt(e, 5) : nullptr;
  m.buffers[4] = hr ? BufAt(e, 7) : nullptr;
  m.buffers[5] = hr ? BufAt(e, 3) : nullptr;
  if (still) m.buffers[6] = BufAt(e, 6);
  u32 const frame = meta ? meta->frameNumber : 0;
  memcpy(m.extra + 0, &frame, 4);
  memcpy(m.extra + 4, &pf.side[1], 4);
  m.extra[32] = still ? u8(passId) : 0;
  m.extra[33] = u8(stepId);
  // Byte 35 is the frame's sync group size: above 1 the flow keeps the
  // frame for the depth engine's pair. It is the group size the frame
  // history left in the frame's capture status word (2 for each frame of a
  // rear pair it assigned to depth); a frame picked for a capture goes alone.
  u8 statsKind = am && am->historyCapture ? 1 : (meta ? u8(FvGroupSize(FramevaultFrameMeta(meta)->captureStatus)) : 0);
  if (still) statsKind = 1;
  m.extra[35] = statsKind;
  m.extra[37] = KindOf(pf);
  u8 flags = u8((pf.procHigh & 1) | ((pf.procHigh & 2) << 2));
  if (still ? hr : ((msMode == 2 && stepId == 1) || (msMode == 3 && stepId == 2) || (msMode == 5 && stepId == 0)))
    flags |= 0x10;
  m.extra[38] = flags;
  KS_pend(mpFlowAckSem);  // an acknowledgement that came after its wait ran out
  if (pipe->Post(reinterpret_cast<lumoMsg*>(&m), 0) != 0) {
    LUMO_ERR("%s CAlgoControl to CFLow pipe full\n", name);
    return 1;
  }
  // The flow acknowledges when it has taken the frame. The controller serves
  // every channel: a flow that does not take it in time is logged, not
  // waited for without end.
  if (pipe->Consumer() && KS_waitt(mpFlowAckSem, kFlowAckTicks) != RC_GOOD)
    CLogger::Error("WRN: ", "CAlgoControl", 0, "ch %zu: the flow did not take frame=%u within %u ticks", size_t(c),
                   unsigned(frame), unsigned(kFlowAckTicks));
  if (still) {
    // The flow holds its own reference to the image.
    if (e->buffRef.buffers[0]) e->buffRef.buffers[0]->Release();
    e->buffRef.buffers[0] = nullptr;
  }
  u32 const mp = pf.procLow & 0xF;
  bool const last = passId + 1u == mPassCount[mp < kMultiPassModes ? mp : 0] &&
                    stepId + 1u == mStepCount[msMode < kMultiStepModes ? msMode : 0];
  if (last && am && am->multiCamFrame) d->lastSentTag[still ? 1 : 0] = i32(MetaSyncTag(meta));
  return 0;
}

int CAlgoControl::SendFrameBufferToStillFlow(unsigned long c, sEntry* e) { return SendFrameBufferToFlow(c, e); }

void CAlgoControl::FlushSentQueue(unsigned long c) {
  sAlgoControlChDescr* d = &mpChDescr[c];
  while (sEntry* e = d->sentQueue->Get(nullptr)) {
    ReturnIspClientReq(c, RecordOf(e).requestId);
    FreeEntry(e);
  }
  CPipe* p = InputPipe(IndexCompose(c, 0, CALGOCONTROL_INPUT_VFLOW_DATA));
  lumoMsg m;
  while (p && p->Pend(&m, 0) == 0) {
    if (lumoMsgKind(m.header) != LUMO_MSG_BUFFREF) continue;
    lumoMsgBuffRef* r = reinterpret_cast<lumoMsgBuffRef*>(&m);
    unsigned long n = r->count < LUMO_MSG_BUFFREF_MAX ? (unsigned long)r->count : LUMO_MSG_BUFFREF_MAX;
    sEntry s;
    memset(&s, 0, sizeof s);
    s.type = CLIST_MSG_BUFFREF;
    s.buffRef.count = n;
    memcpy(s.buffRef.buffers, r->buffers, n * sizeof(CBuffer*));
    StatsBuffFree(c, &s);
    ReleaseAll(n, r->buffers);
  }
}
