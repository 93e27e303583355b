// Start of frame: whether a channel's head frame may start now (the order of
// synchronised cameras, late 3A results), and what is latched for it.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AlgoControl/AlgoFrameMeta.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/AlgoControl/AlgoControlWindows.h"

// A master's white-balance result, aligned, for the slave's matching: the
// whole record, since its matching entries lie past the core's fields.
union MasterAWBResult {
  sAWBMetaData head;
  u8 bytes[sizeof(sAlgoControlChDescr::awbCopy)];
};

namespace {

u8 EntryChannel(sEntry const* e) { return e ? u8(e->buffRef.pin) : 0xFF; }

// The colour the frame is processed with, into the raw set-ups' share of
// its record: its white-balance block's gains and matrix; a block whose
// gains cannot be used, or whose matrix is none, keeps the channel's last.
void FrameColourLatch(sAlgoControlChDescr* d, sMetaData* meta) {
  sAWBFrameColour c;
  if (AWBFrameColourGet(meta, &c)) {
    memcpy(d->lastWbGains, c.gains, sizeof d->lastWbGains);
    if (c.ccmValid) memcpy(d->lastCcm, c.ccm, sizeof d->lastCcm);
  }
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  fr->wbGains = {d->lastWbGains[0], d->lastWbGains[1], d->lastWbGains[2], d->lastWbGains[3]};
  memcpy(fr->awbCcm, d->lastCcm, sizeof fr->awbCcm);
}


}  // namespace

int CAlgoControl::StartOfFrameInit(unsigned long c, void* metadata, bool still) {
  if (c >= mChannels || !metadata) return 0;
  sAlgoControlChDescr* d = &mpChDescr[c];
  sMetaData* meta = static_cast<sMetaData*>(metadata);
  sAlgoFrameMeta* am = AlgoFrameMeta(meta);
  u32 const kind = still ? 1 : 0;
  // 1. The group's slave-processing words.
  if (am->mcListFlag && am->msMasterFrame)
    for (u32 i = 0; i < am->mcCount && i < 4; ++i) {
      u32 k = am->mcList[i].channel;
      if (k >= mChannels) continue;
      mpChDescr[k].slaveProcChanged = am->mcList[i].word != mpChDescr[k].slaveProcWord;
      mpChDescr[k].slaveProcWord = am->mcList[i].word;
    }
  // 2. Go or wait.
  CMsgQueue* out = mpOutQueue[kind];
  bool go;
  u32 inSync = MetaChInSync(meta);
  if (inSync == 0 || !mSyncConfig.enable) {
    if (!am->ms4Request)
      go = !(c == 1 && out->Count() != 0);
    else
      go = am->wakeUp || d->inQueue->Count() > 3;
  } else {
    u32 last = mLastStarted[kind], master = mSyncConfig.masterChannel;
    auto doneBit = [this](u32 k) { return (mSyncConfig.doneMask >> k) & 1; };
    if (!still) {
      go = am->msMasterFrame && last == c ? master != c : last != c;
      if (!go && d->inQueue->Count() > 5) {
        CLogger::Error("WRN: ", "CAlgoControl", 0, "ch %zu more than 5 frames are accumulated", size_t(c));
        go = true;
      }
    } else if (am->msMasterFrame) {
      go = inSync > 2 && d->msEnabled ? !doneBit(u32(c)) : last != c;
    } else if (inSync <= 2) {
      go = master == mLastStarted[1];
    } else if (!d->msEnabled) {
      go = last != c;
    } else {
      go = doneBit(master) ? !doneBit(u32(c)) : false;
    }
  }
  if (out->Count() != 0) go = go && EntryChannel(out->PeekByIndex(0)) != c;
  if (go) {
    if (still) {
      if (MetaMpMode(meta) != 2 && MetaMpMode(meta) != 4) mLastStarted[1] = u8(c);
      // A still slave of a master in multi-pass mode 2 takes the master's white balance.
      u32 const master = mSyncConfig.masterChannel;
      if (!am->msMasterFrame && !AWBFrameMeta(meta)->msStatsMasterFrame && master < mChannels && master != c &&
          mpChDescr[master].mpInfo.mpMode == 2) {
        MasterAWBResult r;
        memcpy(r.bytes, mpChDescr[master].awbCopy, sizeof r.bytes);
        CAWBNorrow::SetStatsSlaveCameraAWBSetting(meta, &r.head);
      }
    } else {
      mLastStarted[0] = u8(c);
    }
  }
  // 3. A parked still of channel 1 far behind channel 0's last sent tag goes out.
  if (c == 1 && still && mpOutQueue[1]->Count() != 0 && mChannels > 1 && mpChDescr[0].lastSentTag[1] >= 0) {
    sEntry* head = mpOutQueue[1]->PeekByIndex(0);
    sMetaData* hm = head && head->buffRef.count > 1 && head->buffRef.buffers[1]
                        ? static_cast<sMetaData*>(head->buffRef.buffers[1]->address[0])
                        : nullptr;
    if (hm && i32(MetaSyncTag(hm)) + 10 < mpChDescr[0].lastSentTag[1]) {
      mpOutQueue[1]->Get(nullptr);
      LUMO_ERR("Flush outgoing Q: ch=%d, frame=%d, tag=%d,%d", 1, int(hm->frameNumber), int(MetaSyncTag(hm)),
               int(mpChDescr[0].lastSentTag[1]));
      OutputBufferToFlow(1, head);
    }
  }
  if (!go) return 0;
  // 5. Latch the frame.
  d->msActive = 0;
  d->stillActive = still;
  d->mpActive = MetaMpMode(meta) != 0;
  d->dualRsclActive = still ? 0 : d->dualRsclEn2;
  // The front scaler works on video frames once the host gave it an output
  // size: from the crop to that size.
  d->fscl = d->fsclOn = d->fsclOutSizeChanged;
  if (d->fsclOn && d->fsclCrop.width != 0 && d->fsclCrop.height != 0) {
    d->fsclIn[0] = u16(d->fsclCrop.width), d->fsclIn[1] = u16(d->fsclCrop.height);
    d->fsclOut[0] = u16(d->fsclOutSize), d->fsclOut[1] = u16(d->fsclOutSize >> 16);
  }
  d->sbsFlag = still && meta->sensorModeId != 1 ? 1 : d->sbsEn;
  d->pyramidFlag = am->bGenPyramid;
  d->tdcFlag = d->tdcEnable[kind];
  d->flashAwbLock = 0;
  if (!am->msMasterFrame && d->slaveProcWord != 0) d->noiFlags |= 2;
  // 6. Flash with the white balance locked: the last result is kept.
  if (am->flashFlag && am->awbLockRequest && am->awbLockMode == 1) {
    d->flashAwbLock = 1;
    memcpy(&meta->wb, d->awbCopy, sizeof meta->wb);
    am->gainFactor[2] = 256;
    // The record's own gain fields: the block now holds the result in its
    // layout, whose calibrated gains capture's gain place would overwrite.
    sAWBMetaData r;
    memcpy(&r, d->awbCopy, sizeof r);
    memcpy(meta->wbGains, r.gains, sizeof meta->wbGains);
  }
  // 7. The latest white-balance result, when it is not from a later frame.
  i32 awbFrame = AWBResultFrame(d->awbCopy);
  if (am->awbUpdate && !d->awbPinning && awbFrame != -1 && u32(awbFrame) <= meta->frameNumber) {
    memcpy(&meta->wb, d->awbCopy, sizeof meta->wb);
    StartOfFrameHook(c, meta);
  }
  // 8. The processing crop: a master maps the frame's crop into it, a slave
  // takes its master's.
  if (d->msMaster) {
    u32 const sel = am->cropSelector < 2 ? am->cropSelector : 2;
    if (AlgoMapFesCropToRaw(u8(c), am->crop[sel], d->procCrop, meta->frameNumber, still)) {
      if (am->cropFactor[0]) d->procCrop[2] *= 2u * am->cropFactor[0];
      if (am->cropFactor[1]) d->procCrop[3] *= 2u * am->cropFactor[1];
    }
  } else {
    long master = c == 3 ? 2 : (CSystemConfigurator::instance ? CSystemConfigurator::instance->MasterChannelGet(c) : -1);
    if (master >= 0 && u64(master) < mChannels) memcpy(am->masterCrop, mpChDescr[master].procCrop, sizeof am->masterCrop);
  }
  // 9. A flash still of a multi-camera group that is no master takes the
  // master's white balance with its frame number, and keeps it.
  u32 const master = mSyncConfig.masterChannel;
  if (still && am->flashFlag && am->multiCamFrame && (c == 0 || c == 1 || c == 4) && mSyncConfig.enable &&
      !am->msMasterFrame && !AWBFrameMeta(meta)->msStatsMasterFrame && master < mChannels && master != c) {
    MasterAWBResult r;
    memcpy(r.bytes, mpChDescr[master].awbCopy, sizeof r.bytes);
    CAWBNorrow::SetStatsSlaveCameraAWBSetting(meta, &r.head);
    AlgoMiscFrameMeta(meta)->masterAwbFrame = AWBResultFrame(mpChDescr[master].awbCopy);
    memcpy(d->awbCopy, mpChDescr[master].awbCopy, sizeof d->awbCopy);
  }
  FrameColourLatch(d, meta);
  SetSubLogLevels(d, true);
  if (still) {
    CLogger::Log("Algo: frame=%d,ch=%ld,mp=%d,ms=%d,still=%d,prevMS=%d,statMS=%d,syncTag=%d,chInSync=%d,gdc=%d,skipDepth=%d\n",
                 int(meta->frameNumber), long(c), int(MetaMpMode(meta)), int(MetaMsMode(meta)), 1,
                 int(am->msMasterFrame), int(AWBFrameMeta(meta)->msStatsMasterFrame), int(MetaSyncTag(meta)),
                 int(inSync), int(d->tdcFlag), 0);
  }
  u32 mp = MetaMpMode(meta);
  if (mp == 0) {
    u32 ms = MetaMsMode(meta);
    if (ms != 0 && ms < kMultiStepModes) {
      d->msActive = 1;
      MultiStepInfoInit(d, ms, i32(meta->frameNumber), am->step0Flag);
    }
    TuningParamsUpdate(c, meta);
    return 1;
  }
  bool tag2 = (am->syncWord >> 31) && mp == 2 && (c == 1 || c == 4);
  i32 frame2 = tag2 ? i32(MetaSyncTag(meta)) : -1;
  if (mp == 2 && am->ownAwb) {
    memcpy(d->awbCopy, &meta->wb, sizeof d->awbCopy);
    AWBResultFrameSet(d->awbCopy, i32(meta->frameNumber));
  }
  MultiPassInfoInit(d, mp, i32(meta->frameNumber), MetaPass0(meta), am->reflow, frame2);
  TuningParamsUpdate(c, meta);
  return d->mpInfo.dataExp == d->mpInfo.dataAct;
}

void CAlgoControl::TuningParamsUpdate(unsigned long c, void* metadata) {
  sAlgoControlChDescr* d = &mpChDescr[c];
  sMetaData* meta = static_cast<sMetaData*>(metadata);
  sAlgoFrameMeta* am = AlgoFrameMeta(meta);
  // 1. Use cases.
  bool const still = d->stillActive != 0;
  u32 const u = still && !am->bracketFlag ? 1 : 0;
  u32 const nu = am->thirdUseCase ? 2 : (still ? 1 : 0);
  // 2. The use case's settings.
  d->latchedPdcRaw = d->flashAwbLock ? 0 : d->pdcRawEn[u];
  d->latchedFpc = d->flashAwbLock ? 0 : d->fpcDataEn[u];
  memcpy(d->latched.knob, d->knob[u], sizeof d->latched.knob);
  memcpy(d->latched.nrStrength, d->nrStrength[nu], sizeof d->latched.nrStrength);
  d->latched.rnfStrength = d->rnfStrength[nu];
  d->latched.mbnrHwEn = d->nrHwEnable[nu];
  d->latched.toneMode = 2;
  u8 sqrtTone = still && !am->bracketFlag ? d->sqrtToneCurveEn : 0;
  if (still && am->flashFlag) sqrtTone = d->flashAwbLock;
  d->latched.metaWord = d->bracketMetaWord;
  // 3. A bracketed frame takes its bracketing entry's settings.
  sCIspBracketingTuningInfo const& bt = d->bracketing;
  bool const bracketed = (am->bracketFrameType >= 15 && am->bracketFrameType <= 17) || am->flashFlag || am->bracketFlag;
  if (bt.present && bracketed) {
    u32 const count = bt.count < 21 ? bt.count : 21;
    if (am->bracketIndex < count) {
      sCIspBracketingTuningEntry const& e = bt.entry[am->bracketIndex];
      memcpy(d->latched.nrStrength, e.nrStrength, sizeof e.nrStrength);
      d->latched.rnfStrength = e.rnfStrength;
      d->latched.mbnrHwEn = e.mbnrMode != 2;
      d->latchedPdcRaw = e.pdcRawEn, d->latchedFpc = e.fpcDataEn;
      memcpy(d->latched.knob, e.knob, sizeof e.knob);
      d->latched.metaWord = e.metaWord;
      if (!e.toneFlag) {
        sqrtTone = 0;
        if (e.toneType == 1) sqrtTone = 1;
        if (e.toneType == 2)
          CLogger::Error("ERR: ", "CAlgoControl", 10, "ToneCurve 709 is not supported, sqrtToneCurve %d", int(sqrtTone));
      } else {
        d->latched.toneMode = 2;
        if (e.toneType != 2) CLogger::Error("ERR: ", "CAlgoControl", 10, "Not supported type %d, force to 709", int(e.toneType));
      }
    } else {
      CLogger::Error("ERR: ", "CAlgoControl", 10, "uBracketingCount[%d] smaller total tuning bracketing count[%d]!!!",
                     int(count), int(am->bracketIndex) + 1);
    }
  }
  // 4. Gains: the product of the three gain factors and the sensor gain (each
  // unity 256), and the ISP share.
  u64 total = u64(am->gainFactor[0]) * am->gainFactor[1] * am->gainFactor[2] * am->sensorGain;
  d->totalGain = u32(total >> 24);
  d->ispGain = u32((u64(am->sensorGain) * am->gainFactor[2]) >> 8);
  // Pedestal scaling, in units of 2^-20.
  i64 range = i64(65535 - d->blackLevel0) - am->pedestal - d->zeroBias;
  u32 divisor = range > 0 ? u32(233828352 / range) : 0;
  d->pedestalScale = divisor ? 1048576u / divisor : 0;
  // 5. The raw-domain scaler's area ratio.
  d->fsclScale = 1.0f;
  if (!still && d->fsclOn && d->fsclIn[0] && d->fsclIn[1])
    d->fsclScale = sqrtf(float(u32(d->fsclOut[0]) * d->fsclOut[1]) / float(u32(d->fsclIn[0]) * d->fsclIn[1]));
  // 6.
  d->sqrtToneCurve = sqrtTone;
}
