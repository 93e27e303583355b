// The absolute-position (APS) half of the lens control driver: run modes and
// their resolution, the per-tick position, controller step and drive, start
// and stop, targets, the raw drive and the temperature filter. The offset
// estimation, end-stop and saturation calibrations, the stability monitor
// and the hardware inner-loop state machine are not built yet.
#include <math.h>
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "bases/CImageSensor.h"
#include "drivers/LensCtrlDrv/CApsModelDrv.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "lumo/CLogger.h"
#include "service/CLensService.h"

namespace {
i32 ClampTarget(i32 v) {
  if (v < -CLensCtrlDrv::kApsTargetLimit) return -CLensCtrlDrv::kApsTargetLimit;
  if (v > CLensCtrlDrv::kApsTargetLimit) return CLensCtrlDrv::kApsTargetLimit;
  return v;
}
bool ClosedFamily(u32 m) { return m == 1 || m == 3 || m == 5 || m == 7 || m == 9; }
}  // namespace

int CLensCtrlDrv::APSCalibrationDataSet(sApsCalData const* cal) {
  if (cal == nullptr) return 1;
  apsCal = *cal;
  apsCalValid = 1;
  if (focus != nullptr) focus->APSCalibrationDataSet(&apsCal);
  if (apsModel != nullptr) apsModel->SetCalibrationData(&apsCal);
  modelOpenLoop = 0;
  ffEnabled = apsModel != nullptr && apsModel->QueryFFWDEnabled() ? 1 : 0;
  return 0;
}

void CLensCtrlDrv::ApsInitParameter() {
  if (focus == nullptr) return;
  if (!focus->ApsPresentGet() && !focus->GCOLEnableGet()) {
    CLogger::Print("ch %d APS/GCOL not available !!!!\n", (int)channel);
    return;
  }
  if (sensor != nullptr) {
    sApsCalData cal;
    memset(&cal, 0, sizeof cal);
    if (sensor->ApsCalDataGet(&cal) == 0) APSCalibrationDataSet(&cal);
  }
  clTarget = olTarget = ClampTarget((i32)neutralPosition);
  inputDisturbance = outputDisturbance = driveError = 0;
  refOffset = driveOffset = refAtStart = 0;
  settle = 0;
  firstRun = 0;
  filteredTemperature = -200.0f;
}

void CLensCtrlDrv::ApsUpdateTemperatureDisturbanceEst(float t) {
  if (filteredTemperature < -100.0f) filteredTemperature = t;
  filteredTemperature += (t - filteredTemperature) * 0.0062831854f;
}

int CLensCtrlDrv::ApsModeSet(u32 mode) {
  if (mode >= 10) {
    LUMO_ERR("%s: %s: run mode %u out of range\n", name, "ApsModeSet", mode);
    return 1;
  }
  apsRequestedMode = mode;
  ApsAutoModeUpdate(mode);
  return 0;
}

u32 CLensCtrlDrv::ApsModeGet() const { return ApsRunMode(); }

void CLensCtrlDrv::ApsAutoModeUpdate(u32 request) {
  if (focus == nullptr) return;
  bool const aps = focus->ApsPresentGet() != 0;
  u32 const cur = ApsRunMode();
  u32 next = request;
  if (request == 8) next = aps ? 1 : 6;
  if (inSafeMode) {
    CLogger::Print("%s Force backup mode\n", name);
    next = 6;
  }
  if (next == 3 && !aps && focus->GCOLEnableGet()) {
    CLogger::Print("%s Closeloop unavaliable, force to GCOL\n", name);
    next = 6;
  }
  if ((next == 1 || next == 3) && !aps) next = 6;
  if (next == cur) return;
  if (CLensService::instance != nullptr) CLensService::instance->SetApsRunMode(channel, next);
  if (apsModel != nullptr) apsModel->SetMode(next);
  if (cur == 0 && aps) focus->SetAPSBias(1);
  if (next == 0 && aps) focus->SetAPSBias(0);
  if (ClosedFamily(next) && apsModel != nullptr && apsCalValid &&
      (u32)apsCal.controllerVersion < kApsControllerNone) {
    apsModel->SelectController((u32)apsCal.controllerVersion);
    ffEnabled = apsModel->QueryFFWDEnabled() ? 1 : 0;
    apsModel->ResetController();
  }
  // A closed loop starts from where the lens is.
  if (ClosedFamily(next) && !ClosedFamily(cur)) {
    firstRun = 1;
    settle = 0;
  }
}

void CLensCtrlDrv::ApsStart(bool keepTarget) {
  if (focus == nullptr || !focus->ApsPresentGet()) return;
  refOffset = driveOffset = refAtStart = 0;
  settle = 0;
  firstRun = 1;
  if (!keepTarget) clTarget = olTarget = ClampTarget((i32)neutralPosition);
  if (apsModel != nullptr && apsModel->SelectedGet() != nullptr) apsModel->InitController((float)clTarget);
  inputDisturbance = outputDisturbance = 0;
  u8 info[16];
  memset(info, 0, sizeof info);
  focus->AFDeviceInfoGet(info);
  apsHold = (i16)(u16)(info[0] | info[1] << 8);
}

void CLensCtrlDrv::ApsStop() {
  if (focus == nullptr || !focus->ApsPresentGet()) return;
  if (apsModel != nullptr && apsModel->SelectedGet() != nullptr) apsModel->ResetController();
  if (tsdCount != 0) {
    apsRequestedMode = 8;
    ApsAutoModeUpdate(8);
  }
}

int CLensCtrlDrv::ApsPositionSet(i32 target) {
  clTarget = olTarget = refAtStart = ClampTarget(target);
  if (apsModel != nullptr) apsModel->ModifyControllerForTemperture((float)clTarget / 256.0f);
  return 0;
}

int CLensCtrlDrv::ApsPositionGet(sLCApsPosition* p) {
  if (p == nullptr) return 1;
  memset(p, 0, sizeof *p);
  p->word[0] = sensedPosition;
  p->word[2] = apsRaw[1];
  p->word[6] = (i32)(filteredTemperature * 256.0f);
  return 0;
}

int CLensCtrlDrv::ApsActuatorSet(i16 drive) {
  u32 const m = ApsRunMode();
  if (m != 2 && m != 4 && m != 9 && CLensService::instance != nullptr) CLensService::instance->SetApsRunMode(channel, 2);
  if (focus != nullptr && (focus->ApsPresentGet() || focus->GCOLEnableGet())) apsHold = drive;
  return 0;
}

int CLensCtrlDrv::ApsActuatorGet(i16* drive) {
  if (drive == nullptr) {
    LUMO_ERR("%s: Invalid NULL param\n", "ApsActuatorGet");
    return 1;
  }
  if (focus == nullptr || (!focus->ApsPresentGet() && !focus->GCOLEnableGet())) {
    LUMO_ERR("%s: Error, APS Missing\n", "ApsActuatorGet");
    return 1;
  }
  i32 v = 0;
  focus->APSGetRawActuatorValue(&v);
  *drive = (i16)v;
  return 0;
}

int CLensCtrlDrv::RunAps(u32 mode, u64 now) {
  if (focus == nullptr) return 1;
  if (apsModel != nullptr) apsModel->SetTemperature(filteredTemperature);
  i32 pos = 0, raw = 0, drive = 0;
  focus->APSDeltaGetPosition(&pos, 0, 0, 0.0f, false, false);
  focus->APSGetRawActuatorValue(&raw);
  pos += outputDisturbance;
  sensedPosition = pos;
  // The controlled position: this actuator family reports its feedback as
  // the sensed position itself.
  i32 const zc = pos;
  switch (mode) {
    case 1:
    case 3:
      if (!firstRun) {
        i32 const clamped = clTarget;
        i32 r, y;
        if (settle == 0) {
          r = clamped - refOffset - (ffEnabled ? 0 : driveError);
          y = zc - refOffset;
        } else {
          r = y = zc - refOffset;
        }
        int u = 0, ff = 0;
        if (apsModel != nullptr) apsModel->Step(r, y, &u, &ff);
        u += inputDisturbance;
        if (settle != 0) u = ff = 0;
        lastU = u;
        if (!ffEnabled) {
          focus->APSMoveToPosition(driveOffset + u, &drive);
          driveError = driveOffset + u - drive;
        } else {
          focus->APSMoveToPosition(u, &drive, (u32)(refOffset + ff));
          driveError = u - drive;
        }
        if (settle != 0) --settle;
      } else if (settle == 0) {
        refAtStart = refOffset = zc;
        settle = 2;
        driveOffset = 0;
        focus->APSMoveToPosition(0, &drive);
        firstRun = 0;
        if (apsModel != nullptr && apsModel->SelectedGet() != nullptr) apsModel->ResetController();
      }
      break;
    case 6:
      focus->APSMoveToPositionOL(olTarget);
      driveError = 0;
      driveOffset = drive = olTarget;
      break;
    case 7:
      focus->APSMoveToPositionVelOL(olTarget, 0);
      break;
    case 9:
      focus->APSMaintainDACVelOL();
      break;
    case 2:
    case 4:
      if (raw != apsHold) focus->ApsSetRawActuatorValue(apsHold);
      break;
    default:
      break;
  }
  lastDrive = drive;
  ++apsTicks;
  // The tick's sample and statistics: the open-loop modes track the
  // open-loop target.
  bool const open = mode == 6 || mode == 7;
  i32 const target = open ? olTarget : clTarget;
  if (open) apsModeOpenFrame = 1;
  i32 rawNow = 0;
  focus->APSGetRawActuatorValue(&rawNow);
  ApsMetaDataAppend(now, target, clTarget, lastU, drive, (i16)rawNow);
  ApsStatsAccumulate(target);
  return 0;
}
