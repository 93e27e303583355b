// The processing controller's inputs: frames from the frame history, the 3A
// and face results that go with them, and processed frames coming back
// from the flows. Everything runs on the controller's task.
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "filters/AlgoControl/AlgoFrameMeta.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "rtxcapi.h"
#include "service/CCameraServices.h"

namespace {

// Takes in everything that reaches the controller, sorting it by pin in BufferProcessor. Captured
// frames are checked, given their pass and step modes and queued per channel as video or still;
// returned frames are matched to their sent entry, have their statistics processed and then let a
// waiting or idle channel go on. 3A, tone and face results are kept in the channel's descriptor,
// and a multi-pass capture waits until the bits in mpInfo.dataAct equal those in mpInfo.dataExp.
// Buffer ownership runs through it: a message's reference is either kept in a queue or descriptor
// or released before the call ends.
sMetaData* MetaOf(sEntry const* e) {
  // The metadata is the first plane of the entry's second buffer. A null entry gives null, so
  // callers pass in the result of PeekByIndex directly and test only the metadata pointer.
  if (!e || e->type != CLIST_MSG_BUFFREF || e->buffRef.count < 2 || !e->buffRef.buffers[1]) return nullptr;
  return static_cast<sMetaData*>(e->buffRef.buffers[1]->address[0]);
}

// The frame history sends its captured frames (kind 2) and its general
// processing frames (kind 3) with the frame number first, the two frame-size
// words at bytes 4 and 6 and the bank toggle at byte 8. Every set-up and the
// flows read the frame record's own layout (sizes at 0 and 2, bank at 4, the
// two signal handles at 8 and 12, the frame number at 20), so such a record
// is laid out that way once, as it enters the controller; bytes 28 on stay.
void FrameHistoryRecordToFrameRecord(sAlgoControlFrameSide* side) {
  u8* r = reinterpret_cast<u8*>(side);
  u32 number, bank;
  u16 width, height;
  // The two layouts overlap, so the four values are read out before anything is written: storing
  // the width at byte 0 first would destroy half of the frame number. A second run on the same
  // record would misread it, because the sizes would then sit where the number is expected.
  memcpy(&number, r, 4), memcpy(&width, r + 4, 2), memcpy(&height, r + 6, 2), memcpy(&bank, r + 8, 4);
  memset(r, 0, 28);
  memcpy(r, &width, 2), memcpy(r + 2, &height, 2), memcpy(r + 4, &bank, 4), memcpy(r + 20, &number, 4);
}


}  // namespace

// Posts the next pass when one waits for its inputs, else the next frame.
void CAlgoControl::PostPassOrFrame(sAlgoControlChDescr* d) {
  // A pass already under way comes first; its entry is held in stillPassEntry and no longer needs
  // to be found in a queue.
  if (d->stillPassEntry) {
    Post(d->channel, kAlgoEvStartOfPass);
    return;
  }
  // A capture whose first pass waited for this result: a video frame may
  // have started meanwhile and latched its own kind, so the capture's is
  // latched again (else its frame would wait in the still queue for good).
  if (d->mpInfo.going && !d->msActive && !d->videoPassEntry) {
    sEntry* head = d->stillQueue->PeekByIndex(0);
    sMetaData* meta = MetaOf(head);
    // The frame numbers are compared because the head of the still queue may be another capture.
    // With mpInfo.frame at 40 and frame 41 at the head, nothing is latched and only the event is
    // posted.
    if (meta && i32(meta->frameNumber) == d->mpInfo.frame) d->stillActive = 1, d->mpActive = 1;
  }
  Post(d->channel, kAlgoEvProcess);
}

// The branches differ in who ends up with the references. A branch that keeps buffer 0 releases
// only the other count - 1 buffers, while a branch that copies what it needs releases the whole
// message. A new branch must do one or the other on each path, or a buffer leaks or is released
// twice.
int CAlgoControl::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                                  void* extra) {
  unsigned long c = IndexChannel(pin);
  if (c >= mChannels) {
    ReleaseAll(count, buffers);
    return 0;
  }
  // Each message for a valid channel first gives the flows of the whole controller a retry,
  // whichever channel it belongs to.
  for (unsigned long k = 0; k < mChannels; ++k) FlowRetry(k);
  sAlgoControlChDescr* d = &mpChDescr[c];
  int state = ChState(c);
  CBuffer* b0 = count > 0 ? buffers[0] : nullptr;
  bool const complete = d->mpInfo.dataExp == d->mpInfo.dataAct;

  if (pin == IndexCompose(c, 1, CALGOCONTROL_INPUT_FRAME)) {
    // A non-zero result means the frame was not queued, so its buffers still belong to this
    // message and are released here. After zero the queue holds them and they must not be touched.
    if (ProcInputFrame(pin, count, buffers, extraSize, extra) != 0) ReleaseAll(count, buffers);
    return 0;
  }
  if (pin == IndexCompose(c, 0, CALGOCONTROL_INPUT_VFLOW_DATA) || pin == IndexCompose(c, 0, CALGOCONTROL_INPUT_SFLOW_DATA)) {
    ProcInputStat(pin, count, buffers, extraSize, extra);
    ReleaseAll(count, buffers);
    return 0;
  }
  if (pin == IndexCompose(c, 1, CALGOCONTROL_INPUT_LTM)) {
    // The result's frame, whether it holds tables and whether it carries a
    // global tone curve (any mode but 255, which leaves the curves alone).
    struct {
      u32 frame;
      u8 valid, hasGTC;
    } r = {0, 0, 0};
    sAlgoLtmResultView view;
    if (AlgoLtmResultOf(b0, &view)) {
      r.frame = view.record->frameNumber;
      r.valid = view.record->valid;
      r.hasGTC = u8(view.record->valid != 0 && view.record->mode != kLTMModeNone);
    }
    bool awaited = false;
    // With a capture waiting for frame 100, a valid result for 100 satisfies it. One for 121 or
    // later shows that the awaited result was missed and is used in its place, so the capture does
    // not wait for good. Results for 101 to 120 go on as ordinary results. The comparison is made
    // in 64 bits because one number is unsigned and the other signed.
    if ((d->mpInfo.dataExp & kAlgoDataLTM) && r.valid && b0) {
      if (i64(r.frame) > i64(d->mpInfo.frame) + 20) {
        LUMO_ERR("expected LTM data for frame=%d (%d) is missed!!", int(d->mpInfo.frame), int(r.frame));
        awaited = true;
      } else if (i64(r.frame) == i64(d->mpInfo.frame)) {
        awaited = true;
      }
    }
    if (awaited) {
      d->mpInfo.dataAct |= kAlgoDataLTM;
      // The curve inside the result takes the place of the separately delivered one, so that
      // buffer is given up and toneFrame records which frame the curve belongs to.
      if (r.hasGTC && d->bUseLtmRgbGTC) d->toneUpdated = 1, d->toneFrame = i32(r.frame), ReleaseHeld(d->toneBuf);
      MultiPassUpdateData(d, CALGOCONTROL_INPUT_LTM, buffers);
      // The message's reference can go now: MultiPassUpdateData retains the buffer itself where
      // the mode needs it.
      b0->Release();
      ReleaseAll(count - 1, buffers + 1);
      // The last expected result to arrive starts the waiting pass. If both AWB and LTM are
      // expected, the first only sets its bit and the second makes the two masks equal.
      if (state == int(kAlgoChIdle) && d->mpInfo.dataExp == d->mpInfo.dataAct) PostPassOrFrame(d);
      return 0;
    }
    // Bit 3 of noiConfig turns this path off, and the result is then released unused. Otherwise
    // the channel keeps the two latest results: with A and B held, the arrival of C releases A,
    // moves B to slot 0 and puts C in slot 1.
    if (b0 && !(d->noiConfig & 8)) {
      ReleaseHeld(d->ltmBuf[0]);
      d->ltmBuf[0] = d->ltmBuf[1];
      ReleaseHeld(d->ltmNext);
      d->ltmBuf[1] = b0;  // the message's reference passes to the channel
      d->newLtm = 1;
      if (r.hasGTC) d->toneUpdated = 1, d->toneFrame = i32(r.frame), ReleaseHeld(d->toneBuf);
      ReleaseAll(count - 1, buffers + 1);
      return 0;
    }
    ReleaseAll(count, buffers);
    return 0;
  }
  if (pin == IndexCompose(c, 1, CALGOCONTROL_INPUT_AWB)) {
    if (b0 && b0->address[0]) {
      // The channel's copy is refreshed by each result that has data, awaited or not. The frame
      // number read from the copy then decides whether the result also counts towards a waiting
      // capture.
      memcpy(d->awbCopy, b0->address[0], sizeof d->awbCopy);
      i32 f = AWBResultFrame(d->awbCopy);
      if ((d->mpInfo.dataExp & kAlgoDataAWB) &&
          (f == d->mpInfo.frame || (!d->awbFrame2Only && d->mpInfo.frame2 != -1 && f == d->mpInfo.frame2))) {
        d->mpInfo.dataAct |= kAlgoDataAWB;
        MultiPassUpdateData(d, CALGOCONTROL_INPUT_AWB, buffers);
        if (d->mpInfo.dataExp == d->mpInfo.dataAct) PostPassOrFrame(d);
      }
    }
    ReleaseAll(count, buffers);
    return 0;
  }
  if (pin == IndexCompose(c, 1, CALGOCONTROL_INPUT_AUX)) {
    // Only the newest buffer is held. The previous one is released before the message's reference
    // is stored over it.
    if (b0) {
      ReleaseHeld(d->auxBuf);
      d->auxBuf = b0;
      ReleaseAll(count - 1, buffers + 1);
    } else {
      ReleaseAll(count, buffers);
    }
    return 0;
  }
  if (pin == IndexCompose(c, 1, CALGOCONTROL_INPUT_DPC)) {
    // A stopped channel takes no new buffer, so nothing is held on its behalf after the stop.
    if (b0 && state != int(kAlgoChStopped)) {
      ReleaseHeld(d->dpcBuf);
      d->dpcBuf = b0;
      ReleaseAll(count - 1, buffers + 1);
    } else {
      ReleaseAll(count, buffers);
    }
    return 0;
  }
  if (pin == IndexCompose(c, 1, CALGOCONTROL_INPUT_TONECURVE)) {
    u32 w[4] = {0, 0, 0, 0};
    // The extra words are the curve's id in the low 16 bits, two tone words and the frame number.
    // A short or absent record leaves the remaining words zero, so the frame then reads as 0.
    if (extra) memcpy(w, extra, extraSize < sizeof w ? extraSize : sizeof w);
    i32 frame = i32(w[3]);
    bool kept = false;
    if (b0) {
      d->toneCurveId = u16(w[0]);
      // While the curve is frozen the new id is still recorded, but the held buffer, its words and
      // its frame stay as they are and the new buffer goes back with the message.
      if (!d->toneFrozen) {
        ReleaseHeld(d->toneBuf);
        d->toneBuf = b0, kept = true;
        d->toneWords[0] = w[1], d->toneWords[1] = w[2], d->toneFrame = frame;
        d->toneUpdated = 1;
      }
    }
    // The arrival counts even when it brings no buffer. Otherwise a capture waiting for this curve
    // would never see its masks become equal.
    if ((d->mpInfo.dataExp & kAlgoDataToneCurve) && frame == d->mpInfo.frame) {
      d->mpInfo.dataAct |= kAlgoDataToneCurve;
      if (!b0) LUMO_ERR("ch=%ld,No ToneCurve updated for frame=%d", long(c), int(frame));
      if (state == int(kAlgoChIdle) && d->mpInfo.dataExp == d->mpInfo.dataAct) PostPassOrFrame(d);
    }
    if (kept)
      ReleaseAll(count - 1, buffers + 1);
    else
      ReleaseAll(count, buffers);
    return 0;
  }
  if (pin == IndexCompose(c, 1, CALGOCONTROL_INPUT_FD)) {
    if (b0) {
      if (extra) memcpy(d->fdExtra, extra, extraSize < 16 ? extraSize : 16);
      CPipe* out = OutputPipe(OutputIndexCompose(c, 0, CALGOCONTROL_OUTPUT_FD_SINK));
      if (out) {
        lumoMsgBuffRef m;
        memset(&m, 0, sizeof m);
        m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, msgSequence++, 136);
        m.count = 1;
        m.buffers[0] = b0;
        if (out->Post(reinterpret_cast<lumoMsg*>(&m), 0) != 0)
          LUMO_ERR("ch=%ld face result not delivered: the sink's pipe is full", long(c));
      }
      u32 header[7] = {};
      // The face count is the seventh word, bytes 24 to 27, so a result shorter than 28 bytes
      // leaves the header zero and the count becomes 0.
      if (b0->address[0] && b0->size[0] >= sizeof header) memcpy(header, b0->address[0], sizeof header);
      d->faceCount = header[6];
      // The slaves of a master camera get its faces in their own output.
      if (d->msEnabled && d->msMaster)
        for (unsigned long k = 0; k < mChannels; ++k) {
          sAlgoControlChDescr* s = &mpChDescr[k];
          // Skipped are the master itself, channel index 3, channels outside the multi-camera set
          // and other masters.
          if (k == c || k == 3 || !s->msEnabled || s->msMaster) continue;
          CBufferPool* pool = Pool(PoolIndexCompose(k, 0, 2));
          if (!pool) continue;
          CBuffer* sb = pool->Get(0);
          u32 summary[4];
          // This runs before the null test on sb, so GenerateSlaveFDResult has to accept a null
          // destination when the pool has no buffer to give.
          bool const filled = GenerateSlaveFDResult(c, k, b0, sb, d->fdExtra, summary);
          if (!sb) continue;
          CPipe* so = s->slaveProcMode || !filled ? nullptr : OutputPipe(OutputIndexCompose(k, 0, CALGOCONTROL_OUTPUT_FD_SINK));
          if (so) {
            lumoMsgBuffRef m;
            memset(&m, 0, sizeof m);
            m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, msgSequence++, 136);
            m.count = 1;
            m.buffers[0] = sb;
            if (so->Post(reinterpret_cast<lumoMsg*>(&m), 0) != 0)
              LUMO_ERR("ch=%ld slave face result not delivered: the sink's pipe is full", long(k));
          }
          // The reference taken from the pool is dropped whether or not the result was posted, so
          // each loop turn leaves none behind. The master's buffer is treated the same way by the
          // ReleaseAll after the loop.
          sb->Release();
        }
    }
    ReleaseAll(count, buffers);
    return 0;
  }
  if (pin == IndexCompose(c, 1, CALGOCONTROL_INPUT_FD_FEEDBACK)) {
    // The record is copied only when the buffer holds all of it. A shorter one leaves the previous
    // feedback and its flag untouched.
    if (b0 && b0->address[0] && b0->size[0] >= sizeof d->fdFeedback) {
      memcpy(d->fdFeedback, b0->address[0], sizeof d->fdFeedback);
      d->fdFeedbackNew = 1;
    } else if (b0 && b0->address[0]) {
      LUMO_ERR("ch=%ld face-detection feedback of %lu bytes is shorter than its record, not taken", long(c),
               (unsigned long)b0->size[0]);
    }
    ReleaseAll(count, buffers);
    return 0;
  }
  if (pin == IndexCompose(c, 1, CALGOCONTROL_INPUT_KEY)) {
    // The record takes 108 bytes: a 4-byte id, two blocks of 25 16-bit values and four single
    // bytes. They land in keyParams as entry 0 (the id's low half), 1 to 25, 26 to 50 and, widened
    // from bytes, 51 to 54.
    if (b0 && b0->address[0]) {
      u8 const* p = static_cast<u8 const*>(b0->address[0]);
      u32 first;
      memcpy(&first, p, 4);
      d->keyParams[0] = u16(first);
      memcpy(&d->keyParams[1], p + 4, 50);
      memcpy(&d->keyParams[26], p + 54, 50);
      for (u32 i = 0; i < 4; ++i) d->keyParams[51 + i] = p[104 + i];
      d->keyConfigId = first, d->keyConfigNew = 1;
    }
    ReleaseAll(count, buffers);
    return 0;
  }
  if (pin == IndexCompose(c, 1, CALGOCONTROL_INPUT_WAKEUP)) {
    // Here the metadata is in buffer 0, unlike a frame message, where it is in buffer 1.
    if (b0 && b0->address[0]) AlgoFrameMeta(static_cast<sMetaData*>(b0->address[0]))->wakeUp = 1;
    // The semaphore is signalled only when a video frame is queued; the still queue is not looked
    // at.
    if (d->inQueue->Count() != 0) KS_signal(mpSignalSem);
    ReleaseAll(count, buffers);
    return 0;
  }
  (void)complete;
  ReleaseAll(count, buffers);
  return 0;
}

int CAlgoControl::DataProcessor(unsigned long pin, unsigned long, void* data) {
  unsigned long c = IndexChannel(pin);
  if (c >= mChannels || !data) return 0;
  return FODDataProcess(c, data);
}

// Reads 9 bytes: two words and one byte, with only the low 16 bits of the first word kept. The
// result is shared by the controller, so the channel argument is not used and each multi-camera
// channel has its own flag to notice the new data.
int CAlgoControl::FODDataProcess(unsigned long, void* data) {
  u32 w[3];
  memcpy(w, data, 8);
  w[2] = static_cast<u8 const*>(data)[8];
  mFodResult[0] = w[0] & 0xFFFF, mFodResult[1] = w[1], mFodResult[2] = w[2];
  for (unsigned long k = 0; k < mChannels; ++k)
    if (mpChDescr[k].msEnabled) mpChDescr[k].fodNew = 1;
  return 0;
}

// Returns 0 once the queue has taken the buffers, and 1 when the caller must release them. The
// channel comes from the metadata's cameraId and not from the pin. Changes to the metadata and the
// side record are made before the frame is queued, since a later step may pick it up from there.
int CAlgoControl::ProcInputFrame(unsigned long, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                                 void* extra) {
  sMetaData* meta = count > 1 && buffers[1] ? static_cast<sMetaData*>(buffers[1]->address[0]) : nullptr;
  if (!meta) {
    LUMO_ERR("frame without metadata refused");
    return 1;
  }
  unsigned long c = meta->cameraId;
  if (c >= mChannels) {
    LUMO_ERR("frame=%u names channel %lu, beyond the %lu channels", unsigned(meta->frameNumber), c, mChannels);
    return 1;
  }
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoFrameMeta* am = AlgoFrameMeta(meta);
  d->bufRecvd++;
  am->arrivalTime = IspTimeCodeGet();
  sAlgoControlFrameSide side;
  memset(&side, 0, sizeof side);
  if (extra) memcpy(&side, extra, extraSize < sizeof side ? extraSize : sizeof side);
  // This must come before the other fields of the record are read. The kind itself is tested again
  // below, so it has to lie beyond the 28 bytes that are rewritten.
  if (side.kind == kAlgoKindStill || side.kind == 3) FrameHistoryRecordToFrameRecord(&side);
  // Frame type 5 overrides whatever kind the sender gave, so the still decision can only be taken
  // after this line.
  if (MetaFrameType(meta) == 5) side.kind = mStillForType5 ? kAlgoKindStill : 0;
  bool const still = side.kind == kAlgoKindStill;
  if (still) {
    mSyncConfig.expectMask = side.syncMask;
    CLogger::Log(
        "Algo: ch=%ld,frame=%d,StatMS=%d,prevMS=%d,syncTag=%d,flash=%d,hrOn=%d,state=%d,mpOnGoing=%d,msOnGoing=%d\n",
        long(c), int(meta->frameNumber), int(AWBFrameMeta(meta)->msStatsMasterFrame), int(am->msMasterFrame),
        int(MetaSyncTag(meta)), int(am->flashFlag), int(am->hrOn), ChState(c), int(d->mpInfo.going),
        int(d->msInfo.going));
  }
  // The high-resolution path needs its side buffers and the channel's enable.
  // A bracketed frame's entry of the bracketing tuning decides its high
  // resolution and noise reduction.
  sCIspBracketingTuningEntry const* bracket = nullptr;
  if (d->bracketing.present &&
      ((am->bracketFrameType >= 15 && am->bracketFrameType <= 17) || am->flashFlag || am->bracketFlag)) {
    // An index beyond the table leaves bracket null, and the frame then falls back to the
    // channel's own high-resolution and noise-reduction settings.
    if (am->bracketIndex < 21)
      bracket = &d->bracketing.entry[am->bracketIndex];
    else
      LUMO_ERR("ch=%ld,frame=%d: bracketing index %d beyond the tuning's 21 entries", long(c), int(meta->frameNumber),
               int(am->bracketIndex));
  }
  bool const hrEnable = bracket ? bracket->hrEnable != 0 : d->hrEnable[still ? 1 : 0] != 0;
  // Buffers 3 and 7 must both be present, so at least eight buffers are needed. The request is
  // cleared in the metadata itself because the step mode chosen further down depends on it.
  if (am->hrOn && !(count > 7 && buffers[3] && buffers[7] && hrEnable)) am->hrOn = 0;
  FrameMetaDataHook(c, meta);

  CMsgQueue* q = still ? d->stillQueue : d->inQueue;
  // Refusing here, before the still counters are raised and the order token is queued, means there
  // is nothing to undo. The entry pool is tested too, since a queue with room is of no use without
  // a free entry.
  if (q->Count() >= mQueueDepth || mpEntryPool->Count() == 0) {
    LUMO_ERR("Input queue full,ch=%ld,frame=%d,still=%d\n", long(c), int(meta->frameNumber), int(still));
    return 1;
  }
  u32 mp = MetaMpMode(meta);
  if (mp >= kMultiPassModes) {
    // No mode beyond the five is defined: the frame runs as a single pass.
    LUMO_ERR("ch=%ld,frame=%d: multi-pass mode %u unknown, run as a single pass", long(c), int(meta->frameNumber),
             unsigned(mp));
    // Bits 12 to 15 are cleared, so 0x7002 becomes 0x0002. The local mode must drop to 0 as well
    // because it indexes mPassCount below.
    am->procWord &= ~0xF000u;
    mp = 0;
  }
  if (d->orderSync && !side.noOrderSync) {
    u32 tagCh = u32(c);
    // Channel 1 is tagged 0 and channel 0 outside multi-camera use is tagged 1; other cases keep
    // their own number, so a multi-camera channel 0 stays 0.
    if (c == 1 || (c == 0 && !am->multiCamFrame)) tagCh = c == 1 ? 0 : 1;
    // The token packs the sync tag, the channel from bit 24 up and a marker in bit 32. Tag 5 on
    // channel 2 gives 0x102000005. The marker keeps the pointer-sized value from being null when
    // tag and channel are both 0, and it needs 64-bit pointers to survive.
    mpOrderFifo[still ? 1 : 0]->Put(reinterpret_cast<void const*>(uintptr_t((MetaSyncTag(meta)) | (tagCh << 24) | (1ull << 32))));
  }
  if (still) d->stillReq++, mStillInFlight++;
  u32 nrUseCase = am->thirdUseCase ? 2 : (still ? 1 : 0);
  // The use case's noise-reduction mode is the one the host's MBNR enable set.
  u32 nrMode = 0;
  memcpy(&nrMode, d->hostMeta.mbnrState[nrUseCase], sizeof nrMode);
  // A bracketing entry decides alone; without one, both the host's mode and the hardware enable
  // are needed. The flag is only ever set here, so one that arrived with the frame stays.
  if (bracket ? bracket->mbnrMode == 1 : nrMode == 1 && d->mbnrHwEn[nrUseCase]) side.flags |= 8;
  // The multi-step mode.
  u32 ms;
  bool tdc = d->tdcEnable[still ? 1 : 0];
  // The order of the tests is the priority. High resolution wins and becomes 5 instead of 2 when
  // tdc is on, then comes the explicit request for 4, then tdc alone, and noise reduction counts
  // only when none of these applies.
  if (am->hrOn)
    ms = tdc ? 5 : 2;
  else if (am->ms4Request)
    ms = 4;
  else if (tdc)
    ms = 5;
  else
    ms = (side.flags & 8) ? 1 : 0;
  // Which of the decimation slots the later steps read run on this frame.
  if (CPipelineDecimationService* dec = CPipelineDecimationService::instance) {
    float const step = CPipelineDecimationService::FrameStep(meta->decimationRatio);
    auto runs = [dec, meta, step](u16 slot) -> u8 {
      float interval = 0;
      s32 index = -1, set = -1;
      return dec->IsSlotReadyToRun(slot, 0, meta->frameNumber, &interval, &index, step, &set) ? 1 : 0;
    };
    // A slot whose feature is off is not asked about and reads 0.
    am->decimationRun[0] = d->slot22Use ? runs(22) : 0;
    am->decimationRun[1] = am->multiCamFrame ? runs(23) : 0;
    am->decimationRun[2] = am->slot25Request ? runs(25) : 0;
  }
  if (!still && d->auxPyr[0] && am->multiCamFrame && (d->besEn[0] || d->besEn[1] || d->yccEn)) {
    am->bGenPyramid = OkToGeneratePyramid(d, meta) ? 1 : 0;
    // A needed pyramid step replaces the mode chosen above, even a high-resolution one, and the
    // replay switch below in turn overrides this.
    if (am->bGenPyramid && PyramidStepNeeded(d, meta)) ms = 3;
  }
  if (d->vioReplay) ms = 0;
  // Outputs switched on from a frame token start on that frame; the flow
  // is set up again for them.
  for (u32 o = 0; o < 3; ++o)
    if (d->besPendingEn[o] && d->besEnFrame[o] <= meta->frameNumber) {
      // The test accepts later frames too: an output due at frame 120 still starts at 121 if 120
      // never arrives. Clearing the pending flag makes the switch happen once.
      d->besPendingEn[o] = 0;
      d->En[o] = 1;
      d->besBothEn = d->En[0] && d->En[1];
      d->besChanged = 1;
    }
  if (d->yccReq && d->yccValue <= meta->frameNumber) {
    d->yccReq = 0;
    d->yccEn = 1;
    d->yccChanged = 1;
  }
  // The low four bits of procWord receive the number of passes. In stepWord the low four bits are
  // the step mode and the next four its step count, so mode 2 with three steps would read 0x32.
  am->procWord = (am->procWord & ~0xFu) | mPassCount[mp];
  am->stepWord = u16((am->stepWord & ~0xFFu) | ms | (u32(mStepCount[ms]) << 4));
  ISPPowerControl();
  if (q->Put(c, count, buffers, sizeof side, &side) != 0) {
    LUMO_ERR("Input queue full,ch=%ld,frame=%d,still=%d\n", long(c), int(meta->frameNumber), int(still));
    // The counters were raised before the Put, so a refused frame has to take them back.
    if (still) d->stillReq--, mStillInFlight--;
    return 1;
  }
  if (ChState(c) == int(kAlgoChIdle) && (!still || (!d->mpInfo.going && !d->msInfo.going))) {
    // The head of the queue may be an older frame than the one just added, so the start is
    // prepared from the head's metadata. A still is started from here only while no multi-pass or
    // multi-step capture is going.
    sMetaData* head = MetaOf(q->PeekByIndex(0));
    if (head && StartOfFrameInit(c, head, still)) Post(c, kAlgoEvProcess);
  }
  return 0;
}

int CAlgoControl::ProcInputStat(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                                void* extra) {
  unsigned long c = IndexChannel(pin);
  sAlgoControlChDescr* d = &mpChDescr[c];
  bool const stillFlow = pin == IndexCompose(c, 0, CALGOCONTROL_INPUT_SFLOW_DATA);
  sAlgoControlFlowReturn r;
  memset(&r, 0, sizeof r);
  if (extra) memcpy(&r, extra, extraSize < sizeof r ? extraSize : sizeof r);
  // Buffer 0 carries the statistics record: the references, each held for
  // the controller, of the statistics buffers the frame filled. The message's
  // own buffers go back with the message.
  sEntry stats;
  memset(&stats, 0, sizeof stats);
  stats.type = CLIST_MSG_BUFFREF;
  CBuffer* const b0 = count > 0 ? buffers[0] : nullptr;
  // The record is an array of buffer pointers whose references now belong to this call. Copying
  // them into a local entry lets StatsBuffFree return them on each way out. Without a record the
  // count stays 0.
  if (b0 && b0->planes && b0->address[0] && b0->size[0] >= CMsgQueue::kMaxBuffers * sizeof(CBuffer*)) {
    stats.buffRef.count = CMsgQueue::kMaxBuffers;
    memcpy(stats.buffRef.buffers, b0->address[0], CMsgQueue::kMaxBuffers * sizeof(CBuffer*));
  } else if (b0) {
    LUMO_ERR("ch=%ld returned frame (request %u) without a statistics record", long(c), unsigned(r.requestId));
  }
  CBuffer** const slots = stats.buffRef.buffers;
  unsigned long const slotCount = stats.buffRef.count;
  if (ChState(c) == int(kAlgoChStopped)) {
    // The stop gave back every request of the channel already.
    LUMO_ERR("ch=%ld returned frame (request %u) after the channel stopped", long(c), unsigned(r.requestId));
    // The references in the record still have to be given back, though the request itself must not
    // be returned a second time.
    StatsBuffFree(c, &stats);
    return 1;
  }
  // Unknown modes fall back to 0 so that they can index the two count tables.
  u32 mpMode = r.mpMode < kMultiPassModes ? r.mpMode : 0;
  u32 msMode = r.msMode < kMultiStepModes ? r.msMode : 0;
  // Ids count from 0: with two passes of three steps, only pass 1, step 2 is the last return of
  // the frame.
  bool const last = r.passId + 1u == mPassCount[mpMode] && r.stepId + 1u == mStepCount[msMode];
  sEntry* found = nullptr;
  // One turn through the queue at most, with entries that do not match put back at the end.
  // Looking for 8 in 7, 8, 9 leaves 9, 7, so the queue does not stay in sending order and entries
  // must be found by request id, of which the low 16 bits are compared.
  for (u64 n = d->sentQueue->Count(); n > 0 && !found; --n) {
    sEntry* e = d->sentQueue->Get(nullptr);
    sAlgoControlProcessedFrame pf;
    memcpy(&pf, e->buffRef.extra, sizeof pf);
    if (pf.requestId == u16(r.requestId))
      found = e;
    else
      d->sentQueue->Put(e);
  }
  d->frameDropped += r.dropped;
  if (found) {
    sMetaData* meta = MetaOf(found);
    if (!stillFlow) {
      if (!r.dropped) ChannelStatProcess(c, found, slots, slotCount);
    } else {
      if (last) {
        // A still leaves the count on its last return even if it was dropped. The zero test keeps
        // the count from going below zero.
        if (mStillInFlight) mStillInFlight--;
        ISPPowerControl();
      }
      if (!r.dropped) ChannelStatStillProcess(c, found, slots, slotCount);
    }
    if (!r.dropped && last && found->buffRef.count > 2) ProcessedFrameHook(c, found);
    if (d->outChangeWait && meta && meta->frameNumber >= d->outputChangeFrame) {
      d->outChangeWait = 0;
      DeferredRelease(c, 1);
    }
    if (last && meta && (MetaFrameType(meta) == 5 || MetaFrameType(meta) == 6)) {
      // The delay suspends the controller's own task, so no other input is handled until it has
      // passed.
      KS_delay(0, 30);
      DeferredRelease(c, 0);
    }
    // The metadata is reached through this entry, so its last use has to come before this point.
    FreeEntry(found);
  }
  // The request and the statistics buffers go back even when no sent entry matched, and before the
  // restart below, so that a channel waiting for resources can find them free.
  ReturnIspClientReq(c, i32(r.requestId));
  StatsBuffFree(c, &stats);
  if (last && !stillFlow && !d->mpActive && !d->msActive)
    for (u8& l : mSubLogLevel) l = u8(DbgLevelGet());
  // Restart processing.
  if (ChState(c) == int(kAlgoChWaitResource)) {
    Post(c, kAlgoEvRetry);
  } else {
    auto tryStart = [this](unsigned long k) {
      sAlgoControlChDescr* o = &mpChDescr[k];
      if (ChState(k) != int(kAlgoChIdle)) return false;
      bool still = !o->mpInfo.going && !o->msInfo.going && o->stillQueue->Count() != 0;
      sMetaData* head = MetaOf((still ? o->stillQueue : o->inQueue)->PeekByIndex(0));
      if (!head || !StartOfFrameInit(k, head, still)) return false;
      Post(k, kAlgoEvProcess);
      return true;
    };
    bool started = false;
    // The other channels are tried first, so the one that just got a frame back cannot keep the
    // rest from starting. With three channels and a return on 0, the order is 1, 2, 0, and it ends
    // at the first that starts.
    for (unsigned long k = 0; k < mChannels && !started; ++k)
      if (k != c) started = tryStart(k);
    if (!started) tryStart(c);
  }
  if (mStillInFlight && d->stillFlow) {
    // The still flow's wake-up is signalled through its own request (not
    // built here).
  }
  return 1;
}

// Hands an awaited result to the waiting capture. Mode 2 takes both white balance and LTM, modes 3
// and 4 only white balance, and other modes nothing. The caller keeps its reference to the buffer
// and releases it afterwards.
void CAlgoControl::MultiPassUpdateData(sAlgoControlChDescr* d, u32 pin, CBuffer** buffers) {
  sEntry* e = d->stillQueue->PeekByIndex(0);
  if (!e) e = d->stillPassEntry;
  sMetaData* meta = MetaOf(e);
  CBuffer* b0 = buffers ? buffers[0] : nullptr;
  switch (d->mpInfo.mpMode) {
    case 2:
      if (pin == CALGOCONTROL_INPUT_AWB && meta && b0 && b0->address[0]) memcpy(&meta->wb, b0->address[0], sizeof meta->wb);
      if (pin == CALGOCONTROL_INPUT_LTM && b0) {
        ReleaseHeld(d->passLtm);
        ReleaseHeld(d->ltmForStill);
        // Each of the two holders is released on its own, so each needs its own reference.
        // Releasing the old ones first is harmless even if they are this same buffer, because the
        // message's reference is still held.
        b0->Retain(), d->passLtm = b0;
        b0->Retain(), d->ltmForStill = b0;
      }
      break;
    case 3:
    case 4:
      if (pin == CALGOCONTROL_INPUT_AWB && meta && b0 && b0->address[0] && AlgoFrameMeta(meta)->awbUpdate) {
        memcpy(&meta->wb, b0->address[0], sizeof meta->wb);
        // The hook already ran when the frame came in, with the earlier white balance, so it is
        // run again on the new values.
        FrameMetaDataHook(d->channel, meta);
      }
      break;
    default: break;
  }
}
