// Focus control: lens moves asked by the focus filter, by an exposure
// result's focus unit or by a command are timed to the frame. A move's
// settling time decides how many frames its record waits; the frame loop
// counts the waiting records down and the metadata says whether the lens
// was moving.
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

enum : u16 { kFocusPositionMax = 255 };  // logical lens positions 0 .. 255
// Steps a move may take when the driver limits each one (its slew limit).
enum : u8 { kFocusStepsMax = 8 };

void CImageCaptureVano::AFMultistepVCMReset() {
  memset(&focusMove, 0, sizeof focusMove);
  focusMove.settlingDown = 25000;
  focusMove.stepDelayDown = 3000;
  focusMove.maxStepDown = 3;
  focusMove.settlingUp = 5000;
  focusMove.stepDelayUp = 1000;
  focusMove.maxStepUp = 3;
  focusMove.frameOverrun = 1;
}

int CImageCaptureVano::FocusInit() {
  AFMultistepVCMReset();
  if (focus == nullptr) return -1;
  sSlewRateConfig down = {}, up = {};
  focus->SoftwareSlewRateControlConfigGet(&down, true);
  focus->SoftwareSlewRateControlConfigGet(&up, false);
  focusMove.settlingDown = focusMove.settlingUp = focus->SettlingTimeGet();
  focusMove.stepDelayDown = down.w[1];
  focusMove.stepDelayUp = up.w[1];
  focusMove.steppingDown = down.enable != 0;
  focusMove.steppingUp = up.enable != 0;
  focusPosition = focus->CurrentPositionGet();
  return 0;
}

int CImageCaptureVano::FocusStart() {
  if (focus == nullptr) return -1;
  int rc = 0;
  if (focus->CurrentPositionGet() != focusMove.startupPosition || focus->PowerStateGet() == 1)
    rc = FocusPositionUpdate(focusMove.startupPosition);
  if (currentRecord != nullptr) currentRecord->focusPosition = focusMove.startupPosition;
  return rc < 0 ? rc : 0;
}

int CImageCaptureVano::FocusDeinit() {
  if (focus == nullptr) return -1;
  // Moves still waiting for their frame are dropped with the stream.
  while (void* r = focusRing->Get()) focusPool->Return(r);
  focusSettleFrames = 0;
  focusPendingMove = 0;
  return focus->Standby(true);
}

int CImageCaptureVano::FocusDriverInitCheck() {
  if (focus == nullptr) return -1;
  if (focus->ResetFailedGet()) {
    LUMO_ERR("%s: focus actuator %s failed its reset\n", name, focus->Name());
    return 1;
  }
  return 0;
}

int CImageCaptureVano::FocusDriverReset() {
  if (focus == nullptr) return -1;
  int rc = focus->Reset();
  if (rc == 0) rc = focus->Start();
  int check = FocusDriverInitCheck();
  return rc != 0 ? rc : check;
}

void CImageCaptureVano::SignalFlashAFDone(bool done) { focusDoneFlags |= done ? 1 : 0; }

// A position for the lens, from a focus unit or a command.
int CImageCaptureVano::FocusPositionUpdate(u16 position) {
  if (focus == nullptr) {
    LUMO_ERR("%s: focus position %u: no focus actuator\n", name, (unsigned)position);
    return -1;
  }
  if (position > kFocusPositionMax) {
    LUMO_ERR("%s: focus position %u outside the actuator's range 0..%u refused\n", name, (unsigned)position,
             (unsigned)kFocusPositionMax);
    return 1;
  }
  sTimeSensitiveUpdate* rec = (sTimeSensitiveUpdate*)focusPool->Get();
  if (rec == nullptr) {
    LUMO_ERR("%s: focus position %u dropped: every focus record is waiting\n", name, (unsigned)position);
    return -1;
  }
  memset(rec, 0, sizeof *rec);
  rec->result[8] = u8(position);
  rec->result[9] = u8(position >> 8);
  return ProcessAFSensitiveUpdate(rec);
}

u32 CImageCaptureVano::StartMoveToPosition(u16 target, bool finalMove) {
  (void)finalMove;
  if (focus == nullptr) return 0;
  focusMove.startPosition = focus->CurrentPositionGet();
  focusMove.target = target;
  focusMove.nextFraction = 0;
  focusMove.difference = i16(i32(focusMove.startPosition) - i32(target));
  int rc = focus->MoveToPosition(target);
  focusMoveFailed = rc != 0 ? 1 : 0;
  if (rc != 0) {
    LUMO_ERR("%s: lens move to %u failed (%d)\n", name, (unsigned)target, rc);
    return 0;
  }
  u32 settle = focus->SettlingTimeGet();
  if (focusMove.logging)
    CLogger::Print("%s: (%s) targetPos = %d, settlingTime=%d, finalMove %d %p\n", name, "StartMoveToPosition",
                   (int)target, (int)settle, (int)finalMove, (void*)this);
  return settle;
}

// Applies a move's outcome to the record in force.
static void FocusRecordApply(sMetaData* r, u16 position, bool moving) {
  if (r == nullptr) return;
  r->focusPosition = position;
  r->focusMoving = moving ? 1 : 0;
}

int CImageCaptureVano::ProcessAFSensitiveUpdate(sTimeSensitiveUpdate* rec) {
  if (rec == nullptr) return -1;
  if (streamingMode == 5 || streamingMode == 6 || focus == nullptr) {
    focusPool->Return(rec);
    return 1;
  }
  u16 target = rec->Target();
  u32 moveType = rec->MoveType();
  bool split = rec->Split() != 0 || focusMove.split != 0;
  u16 from = focus->CurrentPositionGet();
  u32 threshold = currentRecord != nullptr ? currentRecord->focusFlags >> 16 : 0;
  bool large = moveType == 4 && threshold != 0 && u32(target > from ? target - from : from - target) > threshold;
  u32 t = StartMoveToPosition(target, split);
  if (focusMoveFailed) {
    // The lens did not take the move: the frames keep the position in force.
    focusPool->Return(rec);
    return -1;
  }
  u32 F = frameRate > 1 ? 256000000u / frameRate : 0;  // frame time, us
  u32 w;
  if (F == 0) {
    w = 0;
  } else if (large) {
    w = t == 0 ? 1 : (t + F - 1) / F;
    w += 1;
  } else {
    w = t / F;
    if (focusMove.frameOverrun && currentRecord != nullptr && sensor != nullptr) {
      u64 exposure = u64(currentRecord->exposureUs) * 4096 / F;
      u64 readout = u64(sensor->ReadOutTimeGet()) * 4096 / F;
      u64 settle = u64(t) * 4096 / F;
      if (exposure + readout + settle > 4096) w += 1;
    }
    if (split) w += 1;
    if (t != 0 && w == 0) w = 1;
    if (moveType == 4) w += 1;
    if (w != 0 && !newFrameDone) w += 1;
  }
  focusSettleFrames = u16(w);
  if (currentRecord != nullptr) currentRecord->focusMoving = w != 0 ? 1 : 0;
  if (w > 0) {
    rec->framesToWait = u16(w);
    if (focusRing->Put(rec) != 0) {
      LUMO_ERR("%s: focus ring full, move to %u reported at once\n", name, (unsigned)target);
      FocusRecordApply(currentRecord, target, false);
      focusPool->Return(rec);
      return 1;
    }
    focusPendingMove = 1;
    return 2;
  }
  focusPosition = target;
  FocusRecordApply(currentRecord, target, false);
  focusPool->Return(rec);
  return 1;
}

// Once per prepared frame: waiting moves count down; a move whose frames
// have passed is in force from this frame on.
void CImageCaptureVano::FocusCountdown() {
  if (focusRing == nullptr) return;
  u64 n = focusRing->Count();
  bool moving = false;
  for (u64 i = 0; i < n; ++i) {
    sTimeSensitiveUpdate* rec = (sTimeSensitiveUpdate*)focusRing->Get();
    if (rec->framesToWait > 0) rec->framesToWait--;
    u16 const target = rec->Target();
    if (rec->framesToWait == 0 && focus != nullptr && focus->CurrentPositionGet() != target &&
        rec->reserved[0] < kFocusStepsMax) {
      // The driver took only a part of the move (its slew limit near the
      // stops): the frames report where the lens is, and the next step goes
      // out with its own settling frames.
      rec->reserved[0]++;
      focusPosition = focus->CurrentPositionGet();
      FocusRecordApply(currentRecord, focusPosition, true);
      u32 const settle = StartMoveToPosition(target, false);
      u32 const F = frameRate > 1 ? 256000000u / frameRate : 0;
      rec->framesToWait = u16(1 + (F != 0 ? settle / F : 0));
      if (focusMoveFailed) {
        focusPool->Return(rec);
        continue;
      }
      moving = true;
      focusRing->Put(rec);
      continue;
    }
    if (rec->framesToWait == 0) {
      focusPosition = target;
      FocusRecordApply(currentRecord, focusPosition, false);
      focusPool->Return(rec);
    } else {
      moving = true;
      focusRing->Put(rec);
    }
  }
  if (focusSettleFrames > 0) focusSettleFrames--;
  if (moving && currentRecord != nullptr) currentRecord->focusMoving = 1;
  if (!moving) focusPendingMove = 0;
}

int CImageCaptureVano::AfControl(unsigned long, sAFMetaData const* result) {
  if (result == nullptr) return -1;
  if (streamingMode == 5 || streamingMode == 6 || currentRecord == nullptr) return 0;
  currentRecord->focusFlags |= result->Get<u32>(kAFFlags) & ~7u;
  currentRecord->focusFlags &= ~7u;
  if (result->Get<u32>(kAFUpdate) == 0) return 0;
  u16 target = result->Get<u16>(kAFTarget);
  bool underWay = focusPendingMove != 0;
  if (target > kFocusPositionMax) {
    LUMO_ERR("%s: focus target %u outside the actuator's range refused\n", name, (unsigned)target);
    return 1;
  }
  if (target == focusPosition || underWay) return 0;
  sTimeSensitiveUpdate* rec = (sTimeSensitiveUpdate*)focusPool->Get();
  if (rec == nullptr) return -1;
  memset(rec, 0, sizeof *rec);
  memcpy(rec->result, result->bytes, sizeof rec->result);
  return ProcessAFSensitiveUpdate(rec);
}
