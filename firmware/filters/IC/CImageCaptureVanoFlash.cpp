// The flash sequence of a still capture with the LED flash: the pre-flash
// (a second one for focus assistance), the delay, the main-flash frames and
// the cool-down, as a state machine on the capture task. Its actions drive
// the flash driver when the camera has one and write the flash record each
// frame's metadata carries; without a driver only the record is written.
#include <string.h>

#include "bases/CStrobeDriver.h"
#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/POWER/CPowerSupply.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/IC/CImageCaptureVano.h"
#include "filters/IC/FocusFlashFrameMeta.h"
#include "lumo/CLogger.h"

namespace {

using V = CImageCaptureVano;

constexpr sCFSMElem S(int id) { return FSMState((uint32_t)id, nullptr, nullptr); }
constexpr sCFSMElem T(int event, int destination, lumoFSMActionFn action = nullptr) {
  return FSMTransition((uint32_t)event, nullptr, (uint32_t)destination, nullptr, action);
}

V* Self(void* c) { return static_cast<V*>(c); }

// The camera rail the flash sequence switches off while the LEDs draw.
constexpr ePowerRail kFlashRail = 4;

void FlashRail(bool on, u8* off) {
  if (CPowerSupply::instance == nullptr || (on && !*off)) return;
  if (on)
    CPowerSupply::instance->TurnOnPower(0, kFlashRail);
  else
    CPowerSupply::instance->TurnOffPower(0, kFlashRail);
  *off = on ? 0 : 1;
}

// Trace events of the flash sequence.
enum : u32 {
  kTraceFlashStart = 331,
  kTracePre1Start,
  kTracePre1AE,
  kTracePre2AE,
  kTracePreAF,
  kTracePre1AWB,
  kTracePre2AWB,
  kTracePre2Start,
  kTracePreDone,
  kTracePreTorchOff,
  kTraceDelayDone,
  kTraceMainAE,
  kTraceMainAEDone,
  kTraceMainOn,
  kTraceMain1Frame,
  kTraceMainAWB,
  kTraceMainFinal,
  kTraceMainStop,
  kTraceMainOff,
  kTraceFlashDone,
};
static_assert(kTraceFlashDone == 350);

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
  // The request's focus flag (its second byte): the sequence runs the
  // second pre-flash, under which auto-focus searches.
  focusAssist = flashParams[1] != 0 ? 1 : 0;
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
  FlashTrace(kTraceFlashStart);
  FlashPost(FlashEvStart);
  u32 const zero = 0;
  memcpy(a + 28, &zero, 4);
  return 0;
}

// The flash record in force goes with the frame: its first 32 bytes as the
// frame's flash metadata, its stage as the image-capture type the exposure
// filter reads. The focus flash marks go with this frame only (a record
// starts as a copy of the one before it): auto-focus starts its search
// under the flash on the frame that carries them. Every frame from the first
// pre-flash to the end of the main flash is marked as one of a flash
// sequence (the record's pre-flash byte); a sequence cancelled midway marks
// no more frames, though the byte is left set.
void CImageCaptureVano::FlashFrameMetaFill(sMetaData* r) {
  if (r == nullptr) return;
  sAEFrameMeta* fm = AEFrameMeta(r);
  memcpy(fm->flash, flashRecord, sizeof fm->flash);
  u32 const stage = FlashRec<u32>(kFlashRecStage);
  fm->imageCaptureType = stage >= 1 && stage <= 6 ? u8(stage) : 1;
  sFocusFlashFrameMeta* marks = FocusFlashFrameMeta(r);
  marks->flashActive = focusFlashMarks[0];
  marks->preFlashActive = focusFlashMarks[1];
  marks->flashSequence = flashRecord[kFlashRecPre1] != 0 && FlashState() != FlashOff ? 1 : 0;
  focusFlashMarks[0] = focusFlashMarks[1] = 0;
}

void CImageCaptureVano::FlashTrace(u32 event) { ImageFlowTracePoint(event); }

// The flash's white point for a flash word into the record: power ratio and
// warm share (floats), the LED type and whether the module's LED
// calibration is valid.
void CImageCaptureVano::FlashWhitePointSet(u32 word) {
  CStrobeDriver* st = cmdState.strobe;
  if (st == nullptr) return;
  float a = 0.0f, b = 0.0f;
  eFlashLEDType type = 0;
  sPerModuleLEDCalibData cal = {};
  st->GetWhitePointProjector(word, &a, &b, &type, &cal);
  u32 wa, wb;
  memcpy(&wa, &a, 4);
  memcpy(&wb, &b, 4);
  FlashRecSet<u32>(kFlashRecWhitePoint, wa);
  FlashRecSet<u32>(kFlashRecWhitePoint + 4, wb);
  FlashRecSet<u32>(kFlashRecWhitePoint + 8, type);
  FlashRecSet<u32>(kFlashRecWhitePoint + 12, cal.valid);
}

void CImageCaptureVano::FlashPreflashCommon() {
  CStrobeDriver* st = cmdState.strobe;
  if (st == nullptr) {
    FlashRecSet<u16>(kFlashRecUnity, 256);
    FlashRecSet<u32>(kFlashRecCurrent, 256);
    return;
  }
  // The frame's colour temperature picks the LEDs' mix (the record carries
  // one colour-temperature word for every LED type).
  u16 const cct = currentRecord != nullptr ? currentRecord->wb.colourTemperature : 0;
  if (cct != 0) st->SetCCT(cct, 0);
  if (focus != nullptr && sensor != nullptr) {
    u32 p1 = 0, p2 = 0;
    memcpy(&p1, flashParams, 4);
    memcpy(&p2, flashParams + 4, 4);
    u32 const clock = u32(sensor->MainClockGet());
    u32 const exposure = currentRecord != nullptr ? currentRecord->exposureClocks : 0;
    st->Fp2Cpre(u8(focusPosition & 255), p1 / 4, exposure, clock / 15, 256, u16(p2 / 4), clock);
  }
  u32 const main = st->GetCStrMax();
  FlashRecSet<u16>(kFlashRecUnity, 256);
  FlashWhitePointSet(main);
  if (!(preflashHold[0] && preflashHold[1])) st->SetPreFlash(st->GetCPreMax());
  FlashRecSet<u32>(kFlashRecCurrent, st->gStrLookup(st->GetCPreMax(), main));
}

int CImageCaptureVano::FSMFlashPreflash1Start(void* c) {
  V* s = Self(c);
  FlashTrace(kTracePre1Start);
  FlashRail(false, &s->flashRailOff);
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
  FlashTrace(kTracePre1AE);
  s->FlashRecSet<u32>(kFlashRecStage, 3);
  s->FlashRecSet<u32>(kFlashRecWBStage, 2);
  return 0;
}

int CImageCaptureVano::FSMFlashPreflash1AWBUpdate(void* c) {
  V* s = Self(c);
  FlashTrace(kTracePre1AWB);
  s->FlashRecSet<u32>(kFlashRecWBStage, 3);
  s->FlashPost(s->focusAssist && s->focus != nullptr ? FlashEvNeedAF : FlashEvPreDone);
  return 0;
}

int CImageCaptureVano::FSMFlashPreflash2Start(void* c) {
  V* s = Self(c);
  FlashTrace(kTracePre2Start);
  // The next frame asks auto-focus for its search under the pre-flash.
  s->focusFlashMarks[0] = 1;
  s->focusFlashMarks[1] = 0;
  s->focusDoneFlags = 0;
  return 0;
}

int CImageCaptureVano::FSMFlashPreflash2AEUpdate(void* c) {
  V* s = Self(c);
  FlashTrace(kTracePre2AE);
  s->FlashRecSet<u32>(kFlashRecStage, 5);
  s->FlashRecSet<u32>(kFlashRecWBStage, 4);
  return 0;
}

int CImageCaptureVano::FSMFlashPreflashAFUpdate(void* c) {
  V* s = Self(c);
  FlashTrace(kTracePreAF);
  if (s->focusDoneFlags == 0) return 0;
  s->FlashPreflashCommon();
  s->focusDoneFlags = 0;
  s->FlashRecSet<u32>(kFlashRecStage, 4);
  s->FlashRecSet<u32>(kFlashRecDriverStage, 4);
  return 0;
}

int CImageCaptureVano::FSMFlashPreflash2AWBUpdate(void* c) {
  V* s = Self(c);
  FlashTrace(kTracePre2AWB);
  s->FlashRecSet<u32>(kFlashRecWBStage, 5);
  s->FlashPost(FlashEvPreDone);
  return 0;
}

int CImageCaptureVano::FSMPreflashDone(void* c) {
  V* s = Self(c);
  FlashTrace(kTracePreDone);
  if (s->cmdState.strobe != nullptr) {
    FlashTrace(kTracePreTorchOff);
    s->cmdState.strobe->Standby(true);
  }
  s->FlashRecSet<u32>(kFlashRecDriverStage, 0);
  u32 delay = s->mainFlashDelayMs;
  if (s->ois != nullptr && FlashSwitchesOis(s->flashOisMode)) {
    s->TriggerOisModeSwitchEnter(s->flashOisMode);
    if (delay < 50) delay = 50;  // the controller's 50 ms mode switch
  }
  s->FlashTimerStart(delay);
  return 0;
}

int CImageCaptureVano::FSMPMainflashDelayDone(void* c) {
  V* s = Self(c);
  FlashTrace(kTraceDelayDone);
  FlashTrace(kTraceMainAE);
  s->mainFlashActive = 1;
  s->FlashRecSet<u32>(kFlashRecStage, 6);
  return 0;
}

int CImageCaptureVano::FSMPMainflashAEDone(void* c) {
  V* s = Self(c);
  FlashTrace(kTraceMainAEDone);
  if (!s->mainFlashWait) s->FlashPost(FlashEvMainAEDone);
  return 0;
}

// The sensor's flash output: a pulse of the on-time that ends the margin
// before the exposure does, or (without the pulse) one from 1.8 ms before
// the exposure over exposure and readout.
void CImageCaptureVano::FlashOutPulseSet() {
  if (sensor == nullptr) return;
  u32 const exposure = currentRecord != nullptr ? currentRecord->exposureUs : 0;
  u32 const readout = u32(sensor->ReadOutTimeGet());
  if (flashPulseEnable) {
    u64 const need = u64(flashPulseOnTimeUs) + readout + flashPulseMarginUs;
    if (need > exposure)
      LUMO_ERR("%s: FlashOn(%d) too long,  exposure(%d), readout %u margin %d\n", name, (int)flashPulseOnTimeUs,
               (int)exposure, readout, (int)flashPulseMarginUs);
    i64 const start = i64(exposure) - i64(flashPulseMarginUs) - i64(flashPulseOnTimeUs);
    sensor->FlashOutPulseConfig(u32(i32(start)), flashPulseOnTimeUs);
  } else {
    sensor->FlashOutPulseConfig(u32(i32(-1800)), exposure + readout + 2400);
  }
  sensor->FlashOutTrigger();
}

int CImageCaptureVano::FSMFlashMainFlashSettingApplied(void* c) {
  V* s = Self(c);
  FlashTrace(kTraceMainOn);
  s->FlashRecSet<u32>(kFlashRecDriverStage, 6);
  CStrobeDriver* st = s->cmdState.strobe;
  if (st != nullptr) {
    u32 level = st->GetCStrMax();
    if (s->mainFlashLevelOverride == 65535 && s->requestedFlashPower != 0)
      level = st->AdjustMainFlash(u16(s->requestedFlashPower > 0xFFFF ? 0xFFFF : s->requestedFlashPower), level);
    else if (s->mainFlashLevelOverride == 65534 && s->requestedFlashPower != 0)
      level = s->requestedFlashPower;
    if (st->SetStrobe(level, st->DurationGet()) != 0)
      LUMO_ERROR(s->DbgLevelGet(), "%s: main flash 0x%x refused by the flash\n", s->name, level);
    u32 total = 0, led1 = 0;
    st->LEDConvertStrobeRegisterToCurrents(level, &total, &led1);
    st->StrobeCurrentSet(u16(total > 0xFFFF ? 0xFFFF : total), u16(led1 > 0xFFFF ? 0xFFFF : led1));
    s->FlashWhitePointSet(level);
  }
  if (s->sensor != nullptr) {
    if (CStrobeDriver::strobe_hi_period_frames == 4)
      s->sensor->FlashOutRequest(true);
    else
      s->FlashOutPulseSet();
  }
  return 0;
}

int CImageCaptureVano::FSMFlashMainFlash1FrameDone(void* c) {
  FlashTrace(kTraceMain1Frame);
  Self(c)->FlashPost(FlashEvMain1Done);
  return 0;
}

int CImageCaptureVano::FSMFlashMainFlash1Done(void* c) {
  V* s = Self(c);
  FlashTrace(kTraceMainAWB);
  memcpy(s->flashRecord + kFlashRecMainSettings, s->flashParams + 16, 8);
  s->FlashRecSet<u32>(kFlashRecWBStage, 6);
  s->FlashRecSet<u32>(kFlashRecTag, s->flashFrameTag);
  u32 const frames = CStrobeDriver::strobe_hi_period_frames;
  s->remainingMainFrames = frames > 1 ? frames - 1 : 1;
  s->FlashRecSet<u16>(kFlashRecMainCounter, u16(s->FlashRec<u16>(kFlashRecMainCounter) + 1));
  if (s->remainingMainFrames == 1) {
    s->flashRecord[kFlashRecLastByte] = 1;
    if (s->cmdState.quadFullResMode != 0) s->capturePhase = 1;
  }
  return 0;
}

int CImageCaptureVano::FSMFlashMainFlash2FrameDone(void* c) {
  V* s = Self(c);
  if (s->remainingMainFrames > 0) s->remainingMainFrames--;
  if (s->remainingMainFrames == 1) {
    FlashTrace(kTraceMainFinal);
    s->FlashRecSet<u32>(kFlashRecStage, 1);
    s->FlashRecSet<u32>(kFlashRecTag, s->flashFrameTag);
    s->flashRecord[kFlashRecLastByte] = 1;
    if (s->cmdState.quadFullResMode != 0) s->capturePhase = 1;
  }
  if (s->remainingMainFrames == 0) {
    FlashTrace(kTraceMainStop);
    s->FlashPost(FlashEvMainDone);
  } else

    s->FlashRecSet<u16>(kFlashRecMainCounter, u16(s->FlashRec<u16>(kFlashRecMainCounter) + 1));
  return 0;
}

int CImageCaptureVano::FSMFlashMainFlash2Done(void* c) {
  V* s = Self(c);
  FlashTrace(kTraceMainOff);
  CStrobeDriver* st = s->cmdState.strobe;
  if (st != nullptr) {
    st->Standby(true);
    u32 limit = 0, divisor = 0;
    st->DurationGet(&limit, &divisor);
    u64 const rate = s->frameRate != 0 ? s->frameRate : 30 * 256;
    u64 const frames = s->FlashRec<u16>(kFlashRecMainCounter);
    u64 const ms = limit == 0xFFFFFFFFu || divisor == 0 ? 200 : frames * 25600000ull / (u64(divisor) * rate);
    s->FlashTimerStart(u32(ms > 0xFFFFFFFFull ? 0xFFFFFFFFull : ms));
  } else {
    s->FlashPost(FlashEvTimer);
  }
  if (s->sensor != nullptr) s->sensor->FlashOutRequest(false);
  if (s->cmdState.quadFullResMode != 0) s->capturePhase = 3;
  memset(s->flashRecord + kFlashRecMainCounter, 0, 3);
  s->FlashRecSet<u32>(kFlashRecStage, 1);
  s->FlashRecSet<u32>(kFlashRecWBStage, 1);
  s->FlashRecSet<u32>(kFlashRecDriverStage, 1);
  s->FlashRecSet<u16>(kFlashRecPre1, 0);
  s->FlashRecSet<u32>(kFlashRecTag, 0);
  s->flashInProgress = 0;
  FlashTrace(kTraceFlashDone);
  return 0;
}

int CImageCaptureVano::FSMFlashOffFrameDone(void* c) {
  V* s = Self(c);
  memset(s->flashRecord + kFlashRecMainCounter, 0, 3);
  s->flashRecord[kFlashRecMode] = 0;
  // Only a stabiliser that entered the flash mode is told to leave it.
  if (s->mainFlashActive && s->ois != nullptr && FlashSwitchesOis(s->flashOisMode)) {
    s->TriggerOisModeSwitchExit();
    s->flashOisMode = 4;
  }
  s->mainFlashActive = 0;
  // The rail comes back once the sequence ended or was cancelled.
  FlashRail(true, &s->flashRailOff);
  return 0;
}
