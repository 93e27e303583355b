// The absolute-position (APS) half of the lens control driver: run modes and
// their resolution, the per-tick position, controller step and drive, start
// and stop, targets, the raw drive, the temperature filter, the backup
// fall-back, the offset-correction schemes, their parameters and statistics
// and the offset estimator. The end-stop and saturation calibrations, the
// stability monitor and the hardware inner-loop state machine are not built
// yet: their requests are kept and nothing runs them.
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
i32 SaturateToI32(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return 2147483647;
  if (v <= -2147483648.0f) return (-2147483647 - 1);
  return (i32)v;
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
  corr.forceBackup = corr.backupForcedByFailure = 0;
  corr.monitorEnable = 0;
  corr.esRequest = corr.esRunning = 0;
  corr.offsetEstimated = corr.hardSaturation = 0;
  corr.satRequest = corr.satRunning = corr.satDone = 0;
  corr.satSamples = 100, corr.satCounter = 0;
  corr.satPeak[0] = corr.satPeak[1] = corr.satPeak[2] = 0;
  corr.satHighMargin = corr.satLowMargin = 600;
  corr.satLow[0] = corr.satLow[1] = 600 - 2046;
  corr.satHigh[0] = corr.satHigh[1] = 2046 - 600;
  corr.maxOffset = apsCal.maxOffsetEstimate > 0.0f ? apsCal.maxOffsetEstimate : 40.0f;
  ApsEndStopCalReset();
  apsStatus = kApsStatusNotBegun;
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
  if (request == 8) {
    if (!aps) {
      next = 6;
    } else {
      // An automatic start with the offset unknown runs the start-up
      // calibrations in closed loop, armed to fall back on failure.
      if (!corr.offsetEstimated) {
        ApsOffsetSelectCorrMode(1);
        corr.backupOnFailure = 1;
        corr.autoUnknownOffset = 1;
      }
      next = corr.offsetEstimated && corr.backupForcedByFailure ? 6 : 1;
    }
  }
  if (corr.forceBackup) {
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
  if (next == 0 && cur != 0) ApsOffsetSelectCorrMode(0);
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
    corr.forceBackup = 0;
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

// ---- backup fall-back and offset correction ----

void CLensCtrlDrv::APSDoModeSwitch(bool force) {
  if (force || (corr.backupOnFailure && apsRequestedMode == 8)) {
    corr.backupOnFailure = 0;
    if (ApsRunMode() == 6) return;
    if (!force) corr.backupForcedByFailure = 1;
    ApsAutoModeUpdate(6);
  }
  corr.monitorEnable = 0;
  corr.switchOnFailure = 0;
  corr.esRequest = corr.esRunning = 0;
  corr.satRequest = corr.satRunning = 0;
  corr.offsetEstimated = 1;
  corr.satDone = 1;
}

void CLensCtrlDrv::ApsEndStopCalReset() {
  corr.esK = 0;
  corr.esFirstSent = 0;
  corr.esFirstCommandTick = 12, corr.esSettleTicks = 30, corr.esTimeout = 150;
  corr.esVarianceThreshold = 4.0f;
  corr.esBestVariance = 1000.0f, corr.esBestMean = 0.0f;
  corr.esCommand = 0.0f;
  corr.esAccelerationMax = 1.0f, corr.esGravityRange = 0.0f;
  // The module memory carries no fast-ramp byte: the slow ramp always.
  corr.esRampStep = 5.0f;
  corr.esDirection = apsCal.esCalDirection != 0 ? 1 : -1;
}

void CLensCtrlDrv::ApsOffsetSelectCorrMode(u32 scheme) {
  // End stop, saturation, monitor, offset calibration, switch on failure;
  // -1 leaves the flag as it is.
  static i8 const kFlags[5][5] = {
      {0, -1, 0, 0, 0}, {1, 1, -1, 0, 0}, {0, 1, 1, 1, 1}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 1},
  };
  u32 row = scheme;
  if (scheme >= 5) {
    CLogger::Print("%s: Invalid Offset estimate calibration mode %u\n", name, scheme);
    row = 0;
  }
  i8 const* f = kFlags[row];
  corr.esRequest = f[0] != 0 ? 1 : 0;
  if (f[1] >= 0) corr.satRequest = (u8)f[1];
  if (f[2] >= 0) corr.monitorEnable = (u8)f[2];
  corr.offsetCalActive = (u8)f[3];
  corr.switchOnFailure = (u8)f[4];
  // Everything starts afresh, the estimator's convergence count included,
  // so that a new scheme can converge again.
  corr.toApply = corr.accum = corr.accumAtCheck = corr.largestChange = 0.0f;
  corr.gain = 0.05f;
  corr.applications = corr.applicationsSinceCheck = 0;
  corr.convergenceCount = 0;
  corr.timeoutCount = 0, corr.timeoutLimit = 4000;
  corr.maxOffset = apsCal.maxOffsetEstimate > 0.0f ? apsCal.maxOffsetEstimate : 40.0f;
  ApsEndStopCalReset();
  corr.satPeak[0] = corr.satPeak[1] = corr.satPeak[2] = 0;
  corr.satSamples = 100, corr.satCounter = 0;
  corr.hardSaturation = 0;
  corr.satHighMargin = corr.satLowMargin = 600;
  corr.satLow[0] = corr.satLow[1] = 600 - 2046;
  corr.satHigh[0] = corr.satHigh[1] = 2046 - 600;
  corr.scheme = scheme;
}

int CLensCtrlDrv::ApsOffsetCorrModeSet(u32 scheme) {
  if (focus == nullptr || !focus->ApsPresentGet()) return 1;
  ApsOffsetSelectCorrMode(scheme);
  return 0;
}

void CLensCtrlDrv::EnableOffsetCorrection(bool on) {
  corr.switchOnFailure = on ? 1 : 0;
  if (!on) return;
  corr.offsetCalActive = 1;
  apsStatus &= ~kApsStatusNotBegun;
}

void CLensCtrlDrv::ApsOffsetCalculationEnable(bool on) {
  corr.offsetCalActive = on ? 1 : 0;
  if (on) apsStatus &= ~kApsStatusNotBegun;
}

void CLensCtrlDrv::ApsOffsetForceBackupMode(bool on) {
  corr.forceBackup = on ? 1 : 0;
  if (!on) return;
  corr.switchOnFailure = 0;
  apsStatus |= kApsStatusForcedBackup;
  APSDoModeSwitch(true);
}

int CLensCtrlDrv::ApsOffsetCalParamSet(sLCApsOffsetEstCal const* cal) {
  if (cal == nullptr || focus == nullptr || !focus->ApsPresentGet()) return 1;
  sLCApsOffsetEstCal const c = *cal;
  ApsOffsetSelectCorrMode(c.scheme);
  corr.forceBackup = c.forceBackup != 0 ? 1 : 0;
  if (corr.forceBackup) {
    corr.switchOnFailure = 0;
    apsStatus |= kApsStatusForcedBackup;
    APSDoModeSwitch(true);
  }
  corr.esRequest = c.startEndStopCal != 0 ? 1 : 0;
  if (corr.esRequest) {
    apsStatus &= ~kApsStatusNotBegun;
    ApsEndStopCalReset();
  }
  corr.maxOffset = (float)c.maxOffset / 256.0f;
  corr.esRampStep = (float)c.esRampStep;
  corr.esVarianceThreshold = (float)c.esVarianceThreshold / 256.0f;
  corr.esFirstCommandTick = c.esFirstCommandTick;
  corr.esSettleTicks = c.esSettleTicks;
  // Host margins are clamped so that the limits stay representable.
  auto margin = [](i32 v) { return v < -4096 ? -4096 : v > 4096 ? 4096 : v; };
  corr.satHighMargin = c.satHighMargin;
  corr.satLowMargin = c.satLowMargin;
  corr.satHigh[0] = corr.satHigh[1] = 2046 - margin(c.satHighMargin);
  corr.satLow[0] = corr.satLow[1] = margin(c.satLowMargin) - 2046;
  corr.esTimeout = c.esTimeout;
  corr.timeoutLimit = c.offsetEstTimeout;
  return 0;
}

int CLensCtrlDrv::ApsOffsetCalParamGet(sLCApsOffsetEstCal* cal) const {
  if (cal == nullptr || focus == nullptr || !focus->ApsPresentGet()) return 1;
  memset(cal, 0, sizeof *cal);
  cal->scheme = corr.scheme;
  cal->forceBackup = corr.forceBackup;
  cal->startEndStopCal = corr.esRequest;
  cal->offsetEstTimeout = corr.timeoutLimit;
  cal->maxOffset = SaturateToI32(corr.maxOffset);
  cal->satHighMargin = corr.satHighMargin;
  cal->satLowMargin = corr.satLowMargin;
  cal->esTimeout = corr.esTimeout;
  cal->esFirstCommandTick = corr.esFirstCommandTick;
  cal->esSettleTicks = corr.esSettleTicks;
  cal->esRampStep = (u32)SaturateToI32(corr.esRampStep);
  cal->esVarianceThreshold = (u32)SaturateToI32(corr.esVarianceThreshold);
  return 0;
}

int CLensCtrlDrv::ApsStartupCalStatsGet(sLCApsStartupCalStats* stats) const {
  if (stats == nullptr || focus == nullptr || !focus->ApsPresentGet()) return 1;
  *stats = startupStats;
  return 0;
}

void CLensCtrlDrv::ApsStartupCalSnapshot() {
  if (focus == nullptr || !focus->ApsPresentGet()) return;
  float a = 0.0f, b = 0.0f, c = 0.0f;
  focus->ApsGetZOffsetEst(&a, &b, &c);
  sLCApsStartupCalStats& s = startupStats;
  memset(&s, 0, sizeof s);
  s.offsetEstimated = corr.offsetEstimated;
  s.runMode = ApsRunMode();
  s.hardSaturation = corr.hardSaturation;
  s.offsetEst = s.offsetEstAgain = a;
  s.offsetEst2 = b;
  s.offsetEst3 = c;
  // The motion windows belong to the end-stop calibration, not built yet.
  s.accelerationMax = corr.esAccelerationMax;
  s.gravityRange = corr.esGravityRange;
  s.status = apsStatus;
  s.saturationPeak = corr.satPeak[0];
  s.peakE = corr.satPeak[1];
  s.peakW = corr.satPeak[2];
}

void CLensCtrlDrv::APSEstimateOffset(i16 validCount) {
  if (focus == nullptr || validCount <= 0) return;
  // A non-finite offset would reach the position estimate and the drive.
  if (!isfinite(corr.toApply) || fabsf(corr.toApply) == 0.0f) return;
  if (!(corr.convergenceCount == 0 || (corr.convergenceCount == 1 && validCount == 1))) return;
  ++corr.applications;
  corr.accum += corr.toApply * corr.gain;
  focus->ApsSetZOffsetEst(-corr.accum);
  if (corr.switchOnFailure) {
    float oe = 0.0f;
    focus->ApsGetZOffsetEst(&oe, nullptr, nullptr);
    if (fabsf(oe) > corr.maxOffset) {
      apsStatus |= kApsStatusOffsetTooLarge;
      APSDoModeSwitch(false);
      ApsStartupCalSnapshot();
    }
  }
  ++corr.applicationsSinceCheck;
  float const change = fabsf(corr.accumAtCheck - corr.accum);
  if (change > corr.largestChange) corr.largestChange = change;
}
