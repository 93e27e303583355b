// The flash sequence of a still capture with the LED flash: the pre-flash
// (a second one for focus assistance), the delay, the main-flash frames and
// the cool-down, as a state machine on the capture task. Its actions drive
// the flash driver when the camera has one and write the flash record each
// frame's metadata carries; without a driver only the record is written.
#include <string.h>

#include "bases/CStrobeDriver.h"
#include "common/misc/IspTimeBase.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

namespace {

using V = CImageCaptureVano;

constexpr sCFSMElem S(int id) { return FSMState((uint32_t)id, nullptr, nullptr); }
constexpr sCFSMElem T(int event, int destination, lumoFSMActionFn action = nullptr) {
  return FSMTransition((uint32_t)event, nullptr, (uint32_t)destination, nullptr, action);
}

V* Self(void* c) { return static_cast<V*>(c); }

}  // namespace

sCFSMElem const CImageCaptureVano::flashTable[] = {
    FSMHeader("FSMFlash"),
    S(FlashOff),
    T(FlashEvFrameEnd, FlashOff, &V::FSMFlashOffFrameDone),
    T(FlashEvStart, FlashArmed),
    S(FlashArmed),
    T(FlashEvCancel, FlashOff),
    T(FlashEvFrameEnd, FlashPre1, &V::FSMFlashPreflash1Start),
    S(FlashPre1),
    T(FlashEvCancel, FlashOff),
    T(FlashEvAE, FlashPre1, &V::FSMFlashPreflash1AEUpdate),
    T(FlashEvAWB, FlashPre1, &V::FSMFlashPreflash1AWBUpdate),
    T(FlashEvNeedAF, FlashPre2, &V::FSMFlashPreflash2Start),
    T(FlashEvPreDone, FlashPreDone, &V::FSMPreflashDone),
    S(FlashPre2),
    T(FlashEvCancel, FlashOff),
    T(FlashEvAE, FlashPre2, &V::FSMFlashPreflash2AEUpdate),
    T(FlashEvAF, FlashPre2, &V::FSMFlashPreflashAFUpdate),
    T(FlashEvAWB, FlashPre2, &V::FSMFlashPreflash2AWBUpdate),
    T(FlashEvPreDone, FlashPreDone, &V::FSMPreflashDone),
    S(FlashPreDone),
    T(FlashEvCancel, FlashOff),
    T(FlashEvTimer, FlashMainAE, &V::FSMPMainflashDelayDone),
    S(FlashMainAE),
    T(FlashEvCancel, FlashOff),
    T(FlashEvAE, FlashMainWait, &V::FSMPMainflashAEDone),
    S(FlashMainWait),
    T(FlashEvCancel, FlashOff),
    T(FlashEvApplied, FlashMainReady),
    T(FlashEvMainAEDone, FlashMainApply),
    S(FlashMainReady),
    T(FlashEvFrameEnd, FlashMainReady),
    T(FlashEvCancel, FlashOff),
    T(FlashEvFrameStart, FlashMainReady),
    T(FlashEvMainAEDone, FlashMainSet, &V::FSMFlashMainFlashSettingApplied),
    S(FlashMainApply),
    T(FlashEvApplied, FlashMainSet, &V::FSMFlashMainFlashSettingApplied),
    S(FlashMainSet),
    T(FlashEvCancel, FlashOff),
    T(FlashEvFrameStart, FlashMain1),
    S(FlashMain1),
    T(FlashEvFrameEnd, FlashMain1, &V::FSMFlashMainFlash1FrameDone),
    T(FlashEvCancel, FlashOff),
    T(FlashEvMain1Done, FlashMain2, &V::FSMFlashMainFlash1Done),
    S(FlashMain2),
    T(FlashEvFrameEnd, FlashMain2, &V::FSMFlashMainFlash2FrameDone),
    T(FlashEvCancel, FlashOff),
    T(FlashEvMainDone, FlashAfter, &V::FSMFlashMainFlash2Done),
    S(FlashAfter),
    T(FlashEvFrameEnd, FlashAfter, &V::FSMFlashOffFrameDone),
    T(FlashEvTimer, FlashOff),
    T(FlashEvStart, FlashAfterArmed),
    T(FlashEvCancel, FlashOff),
    S(FlashAfterArmed),
    T(FlashEvFrameEnd, FlashAfterArmed, &V::FSMFlashOffFrameDone),
    T(FlashEvCancel, FlashOff),
    T(FlashEvTimer, FlashArmed),
    FSMEnd(),
};

int CImageCaptureVano::FlashState() const {
  return CFSM::instance != nullptr && flashFsm != nullptr ? CFSM::instance->Get(flashFsm) : FlashOff;
}

int CImageCaptureVano::FlashPost(int event) {
  if (CFSM::instance == nullptr || flashFsm == nullptr) return -1;
  return CFSM::instance->PostCallback(flashFsm, event, nullptr);
}

void CImageCaptureVano::FlashTimerStart(u32 ms) {
  if (flashTimer == nullptr) {
    FlashPost(FlashEvTimer);
    return;
  }
  KS_stop_timer(flashTimer);
  KS_start_timer(flashTimer, rtxc_timer_convert_ms_to_ticks(ms != 0 ? ms : 1), 0, signals[kICSigFlashTimer]);
}

// Capture command 36: a flash sequence with the host's flash request.
int CImageCaptureVano::DoFlashCmd(u8* a) {
  int const state = FlashState();
  if (state != FlashOff && state != FlashAfter) {
    u32 const busy = 0xFFFFFFFFu;
    memcpy(a + 28, &busy, 4);
    return 0;
  }
  memcpy(flashParams, a, sizeof flashParams);
  flashInProgress = 1;
  u32 load = 0;
  memcpy(&load, a + 12, 4);
  if (load <= 0x10000) {
    if (load != lastStrobeMaxLoad) {
      CLogger::Print("CIC_CMD_DO_FLASH: camStrobeMaxLoad : 0x%08x\n", load);
      lastStrobeMaxLoad = load;
      if (cmdState.strobe != nullptr) cmdState.strobe->LEDMainFlashCurrentLimitSet(1, load >> 8);
    }
  } else {
    CLogger::Print("CIC_CMD_DO_FLASH: camStrobeMaxLoad > 0x10000\n");
  }
  FlashPost(FlashEvStart);
  u32 const zero = 0;
  memcpy(a + 28, &zero, 4);
  return 0;
}

// The flash record in force goes with the frame: its first 32 bytes as the
// frame's flash metadata, its stage as the image-capture type the exposure
// filter reads.
void CImageCaptureVano::FlashFrameMetaFill(sMetaData* r) {
  if (r == nullptr) return;
  sAEFrameMeta* fm = AEFrameMeta(r);
  memcpy(fm->flash, flashRecord, sizeof fm->flash);
  u32 const stage = FlashRec<u32>(kFlashRecStage);
  fm->imageCaptureType = stage >= 1 && stage <= 6 ? u8(stage) : 1;
}

void CImageCaptureVano::FlashPreflashCommon() {
  CStrobeDriver* st = cmdState.strobe;
  if (st == nullptr) {
    FlashRecSet<u16>(kFlashRecUnity, 256);
    FlashRecSet<u32>(kFlashRecCurrent, 256);
    return;
  }
  u32 const main = st->GetCStrMax();
  FlashRecSet<u16>(kFlashRecUnity, 256);
  st->SetPreFlash(st->GetCPreMax());
  FlashRecSet<u32>(kFlashRecCurrent, st->gStrLookup(main));
}

int CImageCaptureVano::FSMFlashPreflash1Start(void* c) {
  V* s = Self(c);
  s->FlashPreflashCommon();
  if (s->focusAssist && s->focus != nullptr) s->focusDoneFlags = 0;
  s->FlashRecSet<u16>(kFlashRecMainCounter, 0);
  s->FlashRecSet<u32>(kFlashRecDriverStage, 2);
  s->FlashRecSet<u32>(kFlashRecStage, 2);
  s->flashRecord[kFlashRecPre1] = 1;
  s->flashRecord[kFlashRecMode] = s->flashModeByte;
  return 0;
}

int CImageCaptureVano::FSMFlashPreflash1AEUpdate(void* c) {
  V* s = Self(c);
  s->FlashRecSet<u32>(kFlashRecStage, 3);
  s->FlashRecSet<u32>(kFlashRecWBStage, 2);
  return 0;
}

int CImageCaptureVano::FSMFlashPreflash1AWBUpdate(void* c) {
  V* s = Self(c);
  s->FlashRecSet<u32>(kFlashRecWBStage, 3);
  s->FlashPost(s->focusAssist && s->focus != nullptr ? FlashEvNeedAF : FlashEvPreDone);
  return 0;
}

int CImageCaptureVano::FSMFlashPreflash2Start(void* c) {
  V* s = Self(c);
  s->focusDoneFlags = 0;
  return 0;
}

int CImageCaptureVano::FSMFlashPreflash2AEUpdate(void* c) {
  V* s = Self(c);
  s->FlashRecSet<u32>(kFlashRecStage, 5);
  s->FlashRecSet<u32>(kFlashRecWBStage, 4);
  return 0;
}

int CImageCaptureVano::FSMFlashPreflashAFUpdate(void* c) {
  V* s = Self(c);
  if (s->focusDoneFlags == 0) return 0;
  s->FlashPreflashCommon();
  s->focusDoneFlags = 0;
  s->FlashRecSet<u32>(kFlashRecStage, 4);
  s->FlashRecSet<u32>(kFlashRecDriverStage, 4);
  return 0;
}

int CImageCaptureVano::FSMFlashPreflash2AWBUpdate(void* c) {
  V* s = Self(c);
  s->FlashRecSet<u32>(kFlashRecWBStage, 5);
  s->FlashPost(FlashEvPreDone);
  return 0;
}

int CImageCaptureVano::FSMPreflashDone(void* c) {
  V* s = Self(c);
  if (s->cmdState.strobe != nullptr) s->cmdState.strobe->Standby(true);
  s->FlashRecSet<u32>(kFlashRecDriverStage, 0);
  s->FlashTimerStart(s->mainFlashDelayMs);
  return 0;
}

int CImageCaptureVano::FSMPMainflashDelayDone(void* c) {
  V* s = Self(c);
  s->mainFlashActive = 1;
  s->FlashRecSet<u32>(kFlashRecStage, 6);
  return 0;
}

int CImageCaptureVano::FSMPMainflashAEDone(void* c) {
  V* s = Self(c);
  if (!s->mainFlashWait) s->FlashPost(FlashEvMainAEDone);
  return 0;
}

int CImageCaptureVano::FSMFlashMainFlashSettingApplied(void* c) {
  V* s = Self(c);
  s->FlashRecSet<u32>(kFlashRecDriverStage, 6);
  CStrobeDriver* st = s->cmdState.strobe;
  if (st != nullptr) {
    u32 level = st->GetCStrMax();
    if (s->mainFlashLevelOverride == 65535 && s->requestedFlashPower != 0)
      level = st->AdjustMainFlash(s->requestedFlashPower);
    else if (s->mainFlashLevelOverride == 65534 && s->requestedFlashPower != 0)
      level = s->requestedFlashPower;
    st->SetStrobe(level, st->DurationGet());
  }
  if (s->sensor != nullptr) {
    if (CStrobeDriver::strobe_hi_period_frames == 4)
      s->sensor->FlashOutRequest(true);
    else
      s->sensor->FlashOutTrigger();
  }
  return 0;
}

int CImageCaptureVano::FSMFlashMainFlash1FrameDone(void* c) {
  Self(c)->FlashPost(FlashEvMain1Done);
  return 0;
}

int CImageCaptureVano::FSMFlashMainFlash1Done(void* c) {
  V* s = Self(c);
  memcpy(s->flashRecord + kFlashRecMainSettings, s->flashParams + 16, 8);
  s->FlashRecSet<u32>(kFlashRecWBStage, 6);
  s->FlashRecSet<u32>(kFlashRecTag, s->flashFrameTag);
  u32 const frames = CStrobeDriver::strobe_hi_period_frames;
  s->remainingMainFrames = frames > 1 ? frames - 1 : 1;
  s->FlashRecSet<u16>(kFlashRecMainCounter, u16(s->FlashRec<u16>(kFlashRecMainCounter) + 1));
  if (s->remainingMainFrames == 1) s->flashRecord[kFlashRecLastByte] = 1;
  return 0;
}

int CImageCaptureVano::FSMFlashMainFlash2FrameDone(void* c) {
  V* s = Self(c);
  if (s->remainingMainFrames > 0) s->remainingMainFrames--;
  if (s->remainingMainFrames == 1) {
    s->FlashRecSet<u32>(kFlashRecStage, 1);
    s->FlashRecSet<u32>(kFlashRecTag, s->flashFrameTag);
    s->flashRecord[kFlashRecLastByte] = 1;
  }
  if (s->remainingMainFrames == 0)
    s->FlashPost(FlashEvMainDone);
  else
    s->FlashRecSet<u16>(kFlashRecMainCounter, u16(s->FlashRec<u16>(kFlashRecMainCounter) + 1));
  return 0;
}

int CImageCaptureVano::FSMFlashMainFlash2Done(void* c) {
  V* s = Self(c);
  CStrobeDriver* st = s->cmdState.strobe;
  if (st != nullptr) {
    st->Standby(true);
    u32 const limit = st->DurationGet();
    u32 const rate = s->frameRate != 0 ? s->frameRate : 30 * 256;
    u32 const frames = s->FlashRec<u16>(kFlashRecMainCounter);
    s->FlashTimerStart(limit == 0xFFFFFFFFu ? 200 : u32(u64(frames) * 25600000ull / (u64(100) * rate) + 1));
  } else {
    s->FlashPost(FlashEvTimer);
  }
  if (s->sensor != nullptr) s->sensor->FlashOutRequest(false);
  memset(s->flashRecord + kFlashRecMainCounter, 0, 3);
  s->FlashRecSet<u32>(kFlashRecStage, 1);
  s->FlashRecSet<u32>(kFlashRecWBStage, 1);
  s->FlashRecSet<u32>(kFlashRecDriverStage, 1);
  s->FlashRecSet<u16>(kFlashRecPre1, 0);
  s->FlashRecSet<u32>(kFlashRecTag, 0);
  s->flashInProgress = 0;
  return 0;
}

int CImageCaptureVano::FSMFlashOffFrameDone(void* c) {
  V* s = Self(c);
  memset(s->flashRecord + kFlashRecMainCounter, 0, 3);
  s->flashRecord[kFlashRecMode] = 0;
  if (s->mainFlashActive) s->mainFlashActive = 0;
  return 0;
}
