// The absolute-position (APS) half of the lens control driver: run modes and
// their resolution, the per-tick position, controller step and drive, start
// and stop, targets, the raw drive, the temperature filter, the backup
// fall-back, the offset-correction schemes, their parameters and statistics,
// the offset estimator, and the start-up end-stop calibration and saturation
// check run by the closed-loop tick, and the stability monitor that feeds the
// estimator, and the hardware inner loop: its state machine, the settle
// poll that closes it and its gain.
#include <math.h>
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "bases/CImageSensor.h"
#include "drivers/LensCtrlDrv/ApsOffsetConvergence.h"
#include "drivers/LensCtrlDrv/CApsModelDrv.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"

namespace {
// Targets taken from the neutral position, from the host and from an object distance pass through
// here before they reach clTarget or olTarget, so the control code may rely on the symmetric limit
// of plus or minus kApsTargetLimit.
i32 ClampTarget(i32 v) {
  if (v < -CLensCtrlDrv::kApsTargetLimit) return -CLensCtrlDrv::kApsTargetLimit;
  if (v > CLensCtrlDrv::kApsTargetLimit) return CLensCtrlDrv::kApsTargetLimit;
  return v;
}
i32 SaturateToI32(float v) {
  // Only a NaN differs from itself. It must be caught first, because converting one to an integer
  // is undefined.
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31, and the next float up is 2147483648, which no i32
  // can hold. Comparing here, before the cast, keeps the cast in range.
  if (v >= 2147483520.0f) return 2147483647;
  if (v <= -2147483648.0f) return (-2147483647 - 1);
  return (i32)v;
}
// The closed-loop family is exactly the odd modes of 0 to 9. ApsAutoModeUpdate uses it to decide
// on assists, controller and loop restart, and RunAps uses it to tell whether a finished
// calibration left the loop closed.
bool ClosedFamily(u32 m) { return m == 1 || m == 3 || m == 5 || m == 7 || m == 9; }
}  // namespace

// Keeps a private copy and hands that copy to the actuator and the model. The actuator must have
// it before the open-loop controller query further down, since modelOpenLoop depends on what the
// calibration names.
int CLensCtrlDrv::APSCalibrationDataSet(sApsCalData const* cal) {
  if (cal == nullptr) return 1;
  apsCal = *cal;
  apsCalValid = 1;
  if (focus != nullptr) focus->APSCalibrationDataSet(&apsCal);
  if (apsModel != nullptr) {
    apsModel->SetCalibrationData(&apsCal);
    // An inner-loop controller's loop parameters go to the actuator with a
    // third of their gain, the gain the loop starts on.
    if (apsModel->QueryInnerLoopEnabled()) {
      // The division by three touches this local copy only. The model keeps its full gain, which
      // ApsInnerLoopCheckSettle later writes just before the loop closes.
      sInnerLoopParams il;
      apsModel->QueryInnerLoopParam(&il);
      il.gain /= 3.0f;
      if (focus != nullptr) focus->ApsInnerLoopParamSet(&il);
      ilInitialGain = il.gain;
    }
  }
  // The model-based open loop is there when the calibration names an
  // open-loop controller for the actuator.
  modelOpenLoop = focus != nullptr && focus->ApsOpenLoopControllerVersionGet() != CAutoFocusDevice::kNoController;
  // Selects between the two forms of the closed-loop step in RunAps, with or without feed-forward.
  // It belongs to the selected controller, so ApsSelectController refreshes it on every change of
  // version.
  ffEnabled = apsModel != nullptr && apsModel->QueryFFWDEnabled() ? 1 : 0;
  return 0;
}

void CLensCtrlDrv::ApsInitParameter() {
  if (focus == nullptr) return;
  // Either position source is enough to go on. A module with GCOL alone still gets its targets and
  // state set up, and ApsAutoModeUpdate then turns closed-loop requests 1, 3 and 8 into mode 6.
  if (!focus->ApsPresentGet() && !focus->GCOLEnableGet()) {
    CLogger::Print("ch %d APS/GCOL not available !!!!\n", (int)channel);
    return;
  }
  if (sensor != nullptr) {
    sApsCalData cal;
    memset(&cal, 0, sizeof cal);
    // A failed read leaves the calibration already held in place. This has to come before the
    // lines below that read apsCal, such as maxOffset and the ramp direction in
    // ApsEndStopCalReset.
    if (sensor->ApsCalDataGet(&cal) == 0) APSCalibrationDataSet(&cal);
    // The module's gel damping of the focus actuator is a flag of its
    // stabilisation calibration record (the focus record has none).
    sOisCalData ois;
    memset(&ois, 0, sizeof ois);
    apsGelFlag = sensor->OisCalDataGet(&ois) == 0 && ois.autofocusDampingGel != 0 ? 1 : 0;
  }
  clTarget = olTarget = ClampTarget((i32)neutralPosition);
  objectDistance = kDefaultObjectDistance;
  opticalNow = distanceNow = 0;
  inputDisturbance = outputDisturbance = driveError = 0;
  refOffset = driveOffset = refAtStart = 0;
  settle = 0;
  firstRun = 0;
  // A value below -100 marks the filter as having no sample yet. The first call of
  // ApsUpdateTemperatureDisturbanceEst then takes the measured temperature directly instead of
  // creeping up from -200.
  filteredTemperature = -200.0f;
  apsVerbose = 0;
  corr.forceBackup = corr.backupForcedByFailure = 0;
  corr.monitorEnable = 0;
  corr.esRequest = corr.esRunning = 0;
  corr.offsetEstimated = corr.hardSaturation = 0;
  corr.satRequest = corr.satRunning = corr.satDone = 0;
  corr.satSamples = 100, corr.satCounter = 0;
  corr.satPeak[0] = corr.satPeak[1] = corr.satPeak[2] = 0;
  corr.satHighMargin = corr.satLowMargin = 600;
  // With the margin of 600 the accepted raw readings run from -1446 to 1446. ApsSaturationCheck
  // compares the extremes of both sensor channels with these limits.
  corr.satLow[0] = corr.satLow[1] = 600 - 2046;
  corr.satHigh[0] = corr.satHigh[1] = 2046 - 600;
  // A calibration value that is zero, negative or NaN fails the comparison and gives the default
  // limit of 40.
  corr.maxOffset = apsCal.maxOffsetEstimate > 0.0f ? apsCal.maxOffsetEstimate : 40.0f;
  ApsEndStopCalReset();
  apsMonitor.Reset();
  // Starts the monitor on hold. The first motion record close to 1 g counts this down to 0, and
  // without any motion record it stays at 1.
  apsMotionHoldOff = 1;
  apsStatus = kApsStatusNotBegun;
}

void CLensCtrlDrv::ApsUpdateTemperatureDisturbanceEst(float t) {
  // On the first sample the filter is set to t, so the update below adds zero. Later samples pull
  // it by about 0.63 % of the difference: a step of 10 degrees moves it by 0.063 on the first
  // call, and about 159 calls cover 63 % of the step.
  if (filteredTemperature < -100.0f) filteredTemperature = t;
  filteredTemperature += (t - filteredTemperature) * 0.0062831854f;
}

int CLensCtrlDrv::ApsModeSet(u32 mode) {
  if (mode >= 10) {
    LUMO_ERR("%s: %s: run mode %u out of range\n", name, "ApsModeSet", mode);
    return 1;
  }
  // The request is stored as given, before it is resolved. An automatic request stays 8 here while
  // the run mode becomes 1 or 6, and APSDoModeSwitch tests for that 8 before it falls back after a
  // failure.
  apsRequestedMode = mode;
  ApsAutoModeUpdate(mode);
  return 0;
}

u32 CLensCtrlDrv::ApsModeGet() const { return ApsRunMode(); }

// Resolves a request into the run mode the hardware and the calibration state allow, then carries
// out the change from the present mode. Request 8 never survives as a run mode: it ends as 1 or 6.
// Calibration arming and inner-loop events happen while resolving, so they take effect even when
// the mode turns out unchanged.
void CLensCtrlDrv::ApsAutoModeUpdate(u32 request) {
  if (focus == nullptr) return;
  bool const aps = focus->ApsPresentGet() != 0;
  u32 const cur = ApsRunMode();
  u32 next = request;
  // Cleared on each call, so that only the automatic start being resolved now can keep the drive
  // assists on for a closed loop further down.
  corr.autoUnknownOffset = 0;
  if (request == 8) {
    if (!aps) {
      next = 6;
    } else {
      // An automatic start with the offset unknown runs the start-up
      // calibrations in closed loop, armed to fall back on failure.
      if (!corr.offsetEstimated) {
        // Scheme 1 requests the end-stop calibration and the saturation check, which RunAps then
        // runs in mode 1. backupOnFailure is what lets a failure there reach mode 6 through
        // APSDoModeSwitch(false).
        ApsOffsetSelectCorrMode(1);
        corr.backupOnFailure = 1;
        corr.autoUnknownOffset = 1;
      }
      // A failed calibration also sets offsetEstimated, so both flags together mean "tried and
      // failed". A later automatic request then goes straight to the backup instead of calibrating
      // again.
      if (corr.offsetEstimated && corr.backupForcedByFailure) {
        ApsInnerLoopPost(kIlEventDisable);
        next = 6;
      } else {
        if (!corr.forceBackup && !corr.backupForcedByFailure) ApsInnerLoopPost(kIlEventEnable);
        next = 1;
      }
    }
  }
  // Comes after the automatic choice and overrides it, whatever mode was requested.
  if (corr.forceBackup) {
    CLogger::Print("%s Force backup mode\n", name);
    next = 6;
  }
  if (next == 3 && !aps && focus->GCOLEnableGet()) {
    CLogger::Print("%s Closeloop unavaliable, force to GCOL\n", name);
    next = 6;
  }
  // Catches the closed-loop requests the GCOL test above let through, such as mode 1 or a module
  // with neither source. For mode 3 with GCOL the result is the same and only the message differs.
  if ((next == 1 || next == 3) && !aps) next = 6;
  // Everything below is work for a real transition. Returning here keeps a repeated request from
  // restarting the loop, switching the assists or issuing the factory move again.
  if (next == cur) return;
  // The new mode is published before the controller is chosen, because ApsSelectControllerRunTime
  // asks ApsRunMode for it and is not given next.
  if (CLensService::instance != nullptr) CLensService::instance->SetApsRunMode(channel, next);
  if (apsModel != nullptr) apsModel->SetMode(next);
  // The sensor bias is switched on when mode 0 is left and off when it is entered, and not touched
  // between two running modes.
  if (cur == 0 && aps) focus->SetAPSBias(1);
  if (next == 0 && aps) focus->SetAPSBias(0);
  if (next == 0 && cur != 0) {
    // Scheme 0 withdraws the end-stop calibration, the monitor and the offset estimation and stops
    // the actuator applying an estimate. A pending saturation request is left as it is.
    ApsOffsetSelectCorrMode(0);
    ApsInnerLoopPost(kIlEventDisable);
  }
  // The drive-mode assists and the controller. Leaving the closed-loop
  // family for raw drive turns the assists on; for the open-loop backup
  // they carry the drive unless the model's open loop does. From the open
  // family the mode entered decides: a closed loop runs without them
  // (except for an automatic start that must first find its offset and has
  // no model-based open loop to fall back on), the open modes with them
  // unless the model's open loop drives.
  if (ClosedFamily(cur)) {
    if (next == 0 || next == 2 || next == 4) {
      ApsAssistSet(true, true);
    } else if (next == 6 && !modelOpenLoop) {
      ApsAssistSet(true, false);
    } else if (next == 6) {
      // The order matters: the controller for mode 6 must be selected before priming, because
      // ApsModelOpenLoopPrime does nothing unless the model's open-loop controller is the selected
      // one.
      ApsAssistSet(false, false);
      ApsSelectControllerRunTime();
      ApsModelOpenLoopPrime();
    }
  } else if (cur != 8) {
    if (ClosedFamily(next)) {
      ApsAssistSet(corr.autoUnknownOffset && !modelOpenLoop, false);
      ApsSelectControllerRunTime();
    } else if ((next == 2 || next == 4 || next == 6) && modelOpenLoop) {
      ApsAssistSet(false, false);
      ApsSelectControllerRunTime();
      if (next == 6) ApsModelOpenLoopPrime();
    } else if (next == 2 || next == 4 || next == 6) {
      ApsAssistSet(true, true);
    }
  }
  // A closed loop starts from where the lens is.
  if (ClosedFamily(next) && !ClosedFamily(cur)) {
    // The flag makes the next tick of RunAps capture the sensed position as the reference. Without
    // it the loop would start against a stale reference and the lens would jump. A change within
    // the closed family keeps the running loop.
    firstRun = 1;
    settle = 0;
  }
  // Factory focus sync: the lens position is issued again as a move, which
  // the sensor's frame-synchronised focus takes up.
  if (afSyncForFactory && sensor != nullptr && sensor->FocusSyncRequestGet() != 0) {
    CLogger::Print("ch %d af sync enabled for factory. APS runmode set from %d -> %d\n", (int)channel, (int)cur,
                   (int)next);
    sLCCmdMoveToPosition m;
    memset(&m, 0, sizeof m);
    m.position = focus->CurrentPositionGet();
    MoveToPosition(&m);
  }
}

// focus is not checked here. ApsAutoModeUpdate, which calls this, has already returned on a null
// focus.
void CLensCtrlDrv::ApsAssistSet(bool on, bool active) {
  focus->ARCOnOff(on);
  focus->FocusISRCEnableSet(on);
  focus->AssistActiveSet(active);
}

// The null test on ZembaGet matters: with nothing selected and no such controller, two null
// pointers would compare equal and the open loop would count as running.
bool CLensCtrlDrv::ApsModelOpenLoopRuns() const {
  return modelOpenLoop && apsModel != nullptr && apsModel->ZembaGet() != nullptr &&
         apsModel->SelectedGet() == apsModel->ZembaGet();
}

// The open-loop law starts at rest on the open-loop target, so that the
// backup's first drive is the one it would write without the model.
void CLensCtrlDrv::ApsModelOpenLoopPrime() {
  if (ApsModelOpenLoopRuns()) apsModel->InitController((float)olTarget);
}

// Prepares a fresh run: controller, initial inner-loop gain, references and disturbances are set
// first, and the START event is posted last, so the inner loop's enable step finds everything in
// place.
void CLensCtrlDrv::ApsStart(bool keepTarget) {
  if (focus == nullptr || !focus->ApsPresentGet()) return;
  ApsSelectControllerRunTime();
  // A hardware inner loop starts on a third of its gain.
  if (apsModel != nullptr && apsModel->QueryInnerLoopEnabled()) {
    // A full gain of 3 starts as 1. ApsInnerLoopCheckSettle restores the full gain once the
    // actuator reports that it has settled.
    ilInitialGain = apsModel->QueryInnerLoopGain() / 3.0f;
    focus->ApsInnerLoopGainSet(ilInitialGain);
  }
  refOffset = driveOffset = refAtStart = 0;
  settle = 0;
  firstRun = 1;
  // With keepTarget the lens returns to the targets set before the start. Otherwise both go to the
  // neutral position.
  if (!keepTarget) clTarget = olTarget = ClampTarget((i32)neutralPosition);
  if (apsModel != nullptr && apsModel->SelectedGet() != nullptr) apsModel->InitController((float)clTarget);
  inputDisturbance = outputDisturbance = 0;
  u8 info[16];
  memset(info, 0, sizeof info);
  focus->AFDeviceInfoGet(info);
  // The two bytes are joined low byte first and read as signed, so 0xFE, 0xFF gives 0xFFFE, which
  // is -2. apsHold is the value modes 2 and 4 keep on the actuator, so raw drive begins from the
  // code read here.
  apsHold = (i16)(u16)(info[0] | info[1] << 8);
  if (ApsRunMode() != 0) ApsInnerLoopPost(kIlEventStart);
}

void CLensCtrlDrv::ApsStop() {
  if (focus == nullptr || !focus->ApsPresentGet()) return;
  ApsInnerLoopPost(kIlEventStop);
  if (apsModel != nullptr && apsModel->SelectedGet() != nullptr) apsModel->ResetController();
  // Lifts the host's forced backup and resolves an automatic request afresh. backupForcedByFailure
  // is not cleared, so a module whose calibration failed still ends in mode 6.
  if (tsdCount != 0) {
    corr.forceBackup = 0;
    apsRequestedMode = 8;
    ApsAutoModeUpdate(8);
  }
}

int CLensCtrlDrv::ApsPositionSet(i32 target) {
  // olTarget follows clTarget, so a later change between closed and open loop aims at the same
  // place.
  clTarget = olTarget = refAtStart = ClampTarget(target);
  ApsScheduleTarget();
  return 0;
}

void CLensCtrlDrv::ApsScheduleTarget() {
  if (apsModel == nullptr) return;
  // The model takes the target as a plain number and returns a gain, and both change scale by 256:
  // a target of 512 is passed as 2.0, and a returned gain of 1.5 goes on as 384.
  float const g = apsModel->ModifyControllerForTemperture((float)clTarget / 256.0f) * 256.0f;
  // A gain that is no number or out of range sets nothing.
  if (g >= 0.0f && g < 4294967040.0f) ApsILGainSet((u32)g);
}

int CLensCtrlDrv::ApsSelectController(u32 version) {
  if (version > 22) {
    CLogger::Print("%s: Ver %d out of range\n", name, (int)version);
    return 1;
  }
  if (apsModel == nullptr) {
    CLogger::Print("%s: Model not avaliable\n", name);
    return 1;
  }
  // Selecting the version already in use does nothing. This keeps the controller's state when mode
  // changes or restarts ask for the same one, while a real change starts the new controller from
  // reset.
  if (version != apsModel->SelectedControllerVer()) {
    apsModel->SelectController(version);
    ffEnabled = apsModel->QueryFFWDEnabled() ? 1 : 0;
    apsModel->ResetController();
  }
  return 0;
}

void CLensCtrlDrv::ApsSelectControllerRunTime() {
  if (focus == nullptr || !focus->ApsPresentGet()) return;
  u32 const mode = ApsRunMode();
  u32 const none = CAutoFocusDevice::kNoController;
  u32 const openLoop = focus->ApsOpenLoopControllerVersionGet();
  u32 const innerLoop = focus->ApsInnerLoopControllerVersionGet();
  u32 const main = focus->ApsControllerVersionGet();
  // Closed (17) and enable pending (1): the states whose low four bits are 1.
  bool const ilClosed = (ApsInnerLoopStateGet() & 0xF) == 1;
  // The open-loop controller comes first in mode 6, then the inner-loop one while that loop is
  // closed or about to be, then the main one. A version that is not named falls through to the
  // next test, and if none applies the selected controller stays.
  if (mode == 6 && openLoop != none)
    ApsSelectController(openLoop);
  else if (ilClosed && mode != 0 && innerLoop != none)
    ApsSelectController(innerLoop);
  else if (main != none)
    ApsSelectController(main);
}

int CLensCtrlDrv::InnerLoopState(void* fsm) {
  // 0x7fffffff stands for "no state machine". Its low four bits are 15, so a test for low bits
  // equal to 1 does not mistake it for a closed loop.
  if (fsm == nullptr || CFSM::instance == nullptr) return 0x7fffffff;
  return CFSM::instance->Get(fsm);
}

// ---- the hardware inner loop ----

sCFSMElem const CLensCtrlDrv::m_apsInnerLoopFSMDefinition[] = {
    FSMHeader("ApsInnerLoop"),
    FSMState(kIlStopped, "STOPPED", nullptr),
    FSMTransition(kIlEventStart, "START", kIlRunningOpen, "RUNNING_OPEN", nullptr),
    FSMTransition(kIlEventEnable, "ENABLE", kIlStoppedEnable, "STOPPED_ENABLE", nullptr),
    FSMTransition(kIlEventDisable, "DISABLE", kIlStopped, "STOPPED", nullptr),
    FSMState(kIlStoppedEnable, "STOPPED_ENABLE", nullptr),
    FSMTransition(kIlEventStart, "START", kIlRunningEnabled, "RUNNING_ENABLED", &CLensCtrlDrv::ApsInnerLoopEnable),
    FSMTransition(kIlEventEnable, "ENABLE", kIlStoppedEnable, "STOPPED_ENABLE", nullptr),
    FSMTransition(kIlEventClose, "CLOSE", kIlStoppedEnable, "STOPPED_ENABLE", nullptr),
    FSMTransition(kIlEventDisable, "DISABLE", kIlStopped, "STOPPED", nullptr),
    FSMState(kIlRunningOpen, "RUNNING_OPEN", nullptr),
    FSMTransition(kIlEventStop, "STOP", kIlStopped, "STOPPED", nullptr),
    FSMTransition(kIlEventEnable, "ENABLE", kIlRunningEnabled, "RUNNING_ENABLED", &CLensCtrlDrv::ApsInnerLoopEnable),
    FSMTransition(kIlEventClose, "CLOSE", kIlRunningOpen, "RUNNING_OPEN", nullptr),
    FSMTransition(kIlEventDisable, "DISABLE", kIlRunningOpen, "RUNNING_OPEN", nullptr),
    FSMState(kIlRunningEnabled, "RUNNING_ENABLED", nullptr),
    FSMTransition(kIlEventStop, "STOP", kIlStoppedEnable, "STOPPED_ENABLE", nullptr),
    FSMTransition(kIlEventEnable, "ENABLE", kIlRunningEnabled, "RUNNING_ENABLED", nullptr),
    FSMTransition(kIlEventClose, "CLOSE", kIlRunningClosed, "RUNNING_CLOSED", &CLensCtrlDrv::ApsInnerLoopClose),
    FSMTransition(kIlEventDisable, "DISABLE", kIlRunningOpen, "RUNNING_OPEN", &CLensCtrlDrv::ApsInnerLoopDisable),
    FSMState(kIlRunningClosed, "RUNNING_CLOSED", nullptr),
    FSMTransition(kIlEventStop, "STOP", kIlStoppedEnable, "STOPPED_ENABLE", nullptr),
    FSMTransition(kIlEventEnable, "ENABLE", kIlRunningClosed, "RUNNING_CLOSED", nullptr),
    FSMTransition(kIlEventDisable, "DISABLE", kIlRunningOpen, "RUNNING_OPEN", &CLensCtrlDrv::ApsInnerLoopDisable),
    FSMEnd(),
};

// Without a state machine a post counts as done, so callers need no check of their own. In the
// table above CLOSE closes the loop from RUNNING_ENABLED only. STOP from RUNNING_CLOSED leads to
// STOPPED_ENABLE, from where the next START runs ApsInnerLoopEnable again.
int CLensCtrlDrv::ApsInnerLoopPost(int event) {
  if (apsInnerLoopFsm == nullptr || CFSM::instance == nullptr) return 0;
  return CFSM::instance->PostCallback(apsInnerLoopFsm, event, nullptr) < 0 ? -1 : 0;
}

// Action of the state table on entering RUNNING_ENABLED from a stopped or open loop. The context
// must be the driver and its focus must be set, as neither is checked. A controller not meant for
// the inner loop is only logged, and the enable goes on.
int CLensCtrlDrv::ApsInnerLoopEnable(void* context) {
  CLensCtrlDrv* d = static_cast<CLensCtrlDrv*>(context);
  if (d->apsModel != nullptr && !d->apsModel->QueryUseWithInnerLoop())
    CLogger::Print("%s: invalid CLOSE Loop controller %d\n", "ApsInnerLoopEnable",
                   (int)d->apsModel->SelectedControllerVer());
  if (d->focus->ApsInnerLoopEnable(true) != 0) {
    CLogger::Print("%s: ENABLE failed\n", "ApsInnerLoopEnable");
    return -1;
  }
  // Counting from 0 makes the very next ApsInnerLoopCheckSettle a polling one, since 0 % 20 is 0.
  d->ilSettle = 0;
  return 0;
}

int CLensCtrlDrv::ApsInnerLoopDisable(void* context) {
  CLensCtrlDrv* d = static_cast<CLensCtrlDrv*>(context);
  if (d->apsModel != nullptr && d->apsModel->QueryUseWithInnerLoop())
    CLogger::Print("%s: invalid OPEN Loop controller %d\n", "ApsInnerLoopDisable",
                   (int)d->apsModel->SelectedControllerVer());
  // Opened first: the actuator refuses to disable a closed loop.
  if (d->focus->ApsInnerLoopClose(false) != 0) {
    CLogger::Print("%s: OPEN failed\n", "ApsInnerLoopOpen");
    return -1;
  }
  if (d->focus->ApsInnerLoopEnable(false) != 0) {
    CLogger::Print("%s: DISABLE failed\n", "ApsInnerLoopDisable");
    return -1;
  }
  return 0;
}

int CLensCtrlDrv::ApsInnerLoopClose(void* context) {
  CLensCtrlDrv* d = static_cast<CLensCtrlDrv*>(context);
  if (d->focus->ApsInnerLoopClose(true) != 0) {
    CLogger::Print("%s: CLOSE failed\n", "ApsInnerLoopClose");
    return -1;
  }
  return 0;
}

int CLensCtrlDrv::ApsInnerLoopSet(bool enable) {
  if (!enable) return ApsInnerLoopPost(kIlEventDisable);
  // During a backup the enable is dropped and 0 is returned, as for an accepted request.
  if (corr.forceBackup || corr.backupForcedByFailure) return 0;
  return ApsInnerLoopPost(kIlEventEnable);
}

// Moves the loop from RUNNING_ENABLED to closed. While the actuator has not settled, each call
// only counts up ilSettle, and the actuator is asked at counts 0, 20, 40 and so on. force skips
// both the interval and the calibration test, but still needs the actuator to report settled.
void CLensCtrlDrv::ApsInnerLoopCheckSettle(bool force) {
  if (focus == nullptr || !focus->ApsPresentGet() || apsInnerLoopFsm == nullptr) return;
  if (ApsInnerLoopStateGet() != kIlRunningEnabled) return;
  u32 const n = ilSettle;
  // The start-up calibrations drive the lens themselves: no poll meanwhile.
  bool const poll = force || (n % 20 == 0 && !corr.esRunning && !corr.satRunning);
  if (!poll || (focus->ApsInnerLoopSettled(n) & 1) == 0) {
    ilSettle = n + 1;
    return;
  }
  // The host's override is scaled by 256, so 512 gives 2.0. Without an override the model's full
  // gain applies, and without a model the gain is 0.
  float const g = ilOverrideOn ? ilOverride / 256.0f : apsModel != nullptr ? apsModel->QueryInnerLoopGain() : 0.0f;
  // The gain is written before CLOSE is posted, so the loop closes on its working gain and not on
  // the reduced starting one.
  focus->ApsInnerLoopGainSet(g);
  ilGain = g;
  ApsInnerLoopPost(kIlEventClose);
  ilSettle = 0;
}

void CLensCtrlDrv::ApsILGainSetManual(u32 gain) {
  ilOverrideOn = 1;
  ilOverride = (float)gain;
  if (focus != nullptr) focus->ApsInnerLoopGainSet((float)gain);
}

void CLensCtrlDrv::ApsControlArchSet(u32 arch) {
  if (apsModel != nullptr) apsModel->SetControlArch(arch);
}

// Values from 2^31 up have no signed 32-bit form: they saturate.
void CLensCtrlDrv::ApsOpticalOffsetSetManual(u32 value) {
  if (focus != nullptr) focus->ManualOpticalOffsetSet(SaturateToI32((float)value));
}

void CLensCtrlDrv::ApsVerboseFlag(bool on) {
  apsVerbose = on ? 1 : 0;
  if (!on || focus == nullptr || apsModel == nullptr) return;
  apsModel->Info();
  focus->Info();
}

void CLensCtrlDrv::ApsILGainSet(u32 gainQ8) {
  // State 17 is the closed loop. In any other state the gain is dropped, because
  // ApsInnerLoopCheckSettle writes a fresh one when it closes the loop.
  if (focus == nullptr || !focus->ApsPresentGet() || ApsInnerLoopStateGet() != 17) return;
  float g = (float)gainQ8 / 256.0f;
  if (ilOverrideOn) {
    float const o = ilOverride / 256.0f;
    LUMO_WRN("%s: %s: Override enabled: IL gain new %f override %f\n", name, "ApsILGainSet", (double)g, (double)o);
    g = o;
  }
  // Small changes are not sent to the actuator. With 2.0 in use, 563 (2.199) is ignored and 564
  // (2.203) is written. ilGain changes only on a write, so slow drift adds up until it passes the
  // 0.2.
  if (fabsf(g - ilGain) <= 0.2f) return;
  focus->ApsInnerLoopGainSet(g);
  ilGain = g;
}

int CLensCtrlDrv::ApsPositionGet(sLCApsPosition* p) {
  if (p == nullptr) return 1;
  memset(p, 0, sizeof *p);
  p->word[0] = sensedPosition;
  p->word[2] = apsRaw[1];
  // The temperature is returned scaled by 256, so 25.5 reads as 6528. Words not set here stay
  // zero.
  p->word[6] = (i32)(filteredTemperature * 256.0f);
  return 0;
}

namespace {
// The focus target of an object distance (Q8): the actuator's position for
// its reciprocal (2^24 over the distance's whole part).
i32 DistanceTarget(CAutoFocusDevice* f, i32 distance) {
  // The distance loses its fraction before the division: 25600 and 25855 both count as 100 and
  // give 167772. A whole part of 0 would divide by zero, so callers must pass at least 256.
  return ClampTarget((i32)f->APSGetPositionFromObjectDistance((u32)(i32)(16777216.0 / (double)(distance / 256))));
}
bool ApsOrGcol(CAutoFocusDevice const* f) { return f != nullptr && (f->ApsPresentGet() || f->GCOLEnableGet()); }
}  // namespace

int CLensCtrlDrv::ApsDistanceSet(i32 distance) {
  if (!ApsOrGcol(focus)) return 1;
  // Refuses anything below 256, whose whole part is 0. The check must come before objectDistance
  // is stored, because RunAps computes a target from it again on each tick in mode 3.
  if (distance / 256 <= 0) {
    LUMO_ERR("%s: %s: object distance %d refused\n", name, "ApsDistanceSet", (int)distance);
    return 1;
  }
  objectDistance = distance;
  clTarget = olTarget = DistanceTarget(focus, distance);
  u32 z = 0;
  focus->APSGetZLogicalFocusPosFromObjectDist((u32)distance, ApsRunMode(), &z);
  // The logical position is capped at 255, so 300 is stored as 255. z starts at 0 for the case
  // that the query does not write it.
  focus->CurrentPositionSet((u16)(z > 255 ? 255 : z));
  return 0;
}

int CLensCtrlDrv::ApsDistanceGet(i32* distance, i32* optical) const {
  if (distance != nullptr) *distance = distanceNow;
  if (optical != nullptr) *optical = opticalNow;
  return 0;
}

int CLensCtrlDrv::ApsFocusOffsetOverwrite(i32 offset, bool relative) {
  if (!ApsOrGcol(focus)) return 1;
  focus->SetRecalibratedOffsetValue(offset, relative);
  return 0;
}

int CLensCtrlDrv::ApsRawOffset(i16 w, i16 e, i16 temperature, i16 drive, i32 oisX, i32 oisY) {
  if (focus == nullptr || !focus->ApsPresentGet()) return 1;
  // The temperature arrives scaled by 256, so 6400 means 25.0.
  focus->SetRecalibratedApsRawOffsetValue(w, e, (float)temperature / 256.0f, drive, oisX, oisY, false);
  return 0;
}

int CLensCtrlDrv::APSClampingModeSet(u32 mode) {
  if (focus == nullptr || !focus->ApsPresentGet()) return 1;
  focus->setEndStopClampFlag((i32)mode);
  return 0;
}

int CLensCtrlDrv::APSClampingModeGet(u32* mode) const {
  if (mode == nullptr || focus == nullptr) return 1;
  *mode = focus->ApsClampingModeGet();
  return 0;
}

int CLensCtrlDrv::ApsActuatorSet(i16 drive) {
  u32 const m = ApsRunMode();
  // Raw drive needs a mode that does not regulate, so any mode but 2, 4 and 9 is changed to 2. The
  // mode goes straight to the service, so the assists and the controller choice of
  // ApsAutoModeUpdate are not touched.
  if (m != 2 && m != 4 && m != 9 && CLensService::instance != nullptr) CLensService::instance->SetApsRunMode(channel, 2);
  // Nothing is written to the actuator here. RunAps does that on its next tick in mode 2 or 4,
  // when the code it reads back differs from apsHold.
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

// One control tick: read the position, let pending calibrations run, drive the lens by the law of
// the mode, then record the sample. The mode may change on the way, since a failed calibration
// falls back to 6 and a busy one suspends the loop.
int CLensCtrlDrv::RunAps(u32 mode, u64 now) {
  if (focus == nullptr) return 1;
  // The model gets the temperature before its Step below, so the whole tick works with one value.
  if (apsModel != nullptr) apsModel->SetTemperature(filteredTemperature);
  i32 pos = 0, raw = 0, drive = 0;
  focus->APSDeltaGetPosition(&pos, 0, 0, 0.0f, false, false);
  focus->APSGetRawActuatorValue(&raw);
  i32 const zG = focus->ApsZGcolGet(), zAps = focus->ApsZGet();
  i16 const gcolValid = focus->ApsGcolValidGet();
  // The disturbance is added before anything is derived from the position, so the reported
  // position, the object distance and the controller all see it as real movement. inputDisturbance
  // does the same on the drive side.
  pos += outputDisturbance;
  sensedPosition = pos;
  // The optical focus position and object distance of the tick; in mode 3
  // (and in mode 7 standing in for it) the targets follow the host's
  // object distance.
  opticalNow = focus->APSGetOpticalFocusPosition(mode == 6 || mode == 7 ? zG : pos);
  distanceNow = focus->APSGetObjectDistance(opticalNow);
  if (mode == 3 || (mode == 7 && apsRequestedMode == 3)) clTarget = olTarget = DistanceTarget(focus, objectDistance);
  // The controlled position: the sensed position less the offset estimate
  // the actuator applies.
  i32 const zc = pos - focus->ApsZOffsetAppliedGet();
  // The start-up calibrations run in closed loop and drive the lens
  // themselves; the tick after the last of them ends restarts the loop from
  // where the lens is.
  bool calBusy = false;
  if (mode == 1 || mode == 3) {
    // Taken before either calibration runs, because both clear their own running flags when they
    // end. The comparison with calBusy then finds the one tick in which the last of them finished.
    bool const wasBusy = corr.esRunning || corr.satRunning;
    if (corr.satRequest) {
      corr.satRunning = 1;
      // A pending loop start is cancelled, as the lens will be moved by the calibration. It is
      // armed again below when the calibration has ended and the mode is still a closed one.
      firstRun = 0;
      ApsSaturationCheck(apsRaw[0], apsRaw[1]);
    }
    if (corr.esRequest) {
      corr.esRunning = 1;
      firstRun = 0;
      ApsEndStopCalibration(focus->ApsBzGet());
    }
    calBusy = corr.esRunning || corr.satRunning;
    if (wasBusy && !calBusy && ClosedFamily(ApsRunMode())) {
      firstRun = 1;
      settle = 0;
    }
    mode = ApsRunMode();  // a failed calibration falls back to mode 6
  }
  // Mode 0 falls into the default branch, so the loop writes nothing over the codes the
  // calibration put on the actuator.
  if (calBusy) mode = 0;
  switch (mode) {
    case 1:
    case 3:
      // While the hardware inner loop is enabled but not yet closed the
      // loop holds a zero correction from where the lens is.
      if (!firstRun && ApsInnerLoopStateGet() != kIlRunningEnabled) {
        i32 const clamped = clTarget;
        i32 r, y;
        if (settle == 0) {
          // Reference and measurement are both relative to the captured position: with refOffset
          // 1000 and target 1500 the controller first sees r = 500, y = 0. Without feed-forward
          // the part of the last drive the actuator did not take is subtracted, so 520 asked and
          // 500 taken lowers r by 20 and keeps the controller from winding up.
          r = clamped - refOffset - (ffEnabled ? 0 : driveError);
          y = zc - refOffset;
        } else {
          // Equal inputs mean zero error while the controller is stepped, so its history fills
          // with the real position before it takes over.
          r = y = zc - refOffset;
        }
        int u = 0, ff = 0;
        if (apsModel != nullptr) apsModel->Step(r, y, &u, &ff);
        u += inputDisturbance;
        // Comes after inputDisturbance is added, so that the disturbance is suppressed as well
        // during the holding ticks.
        if (settle != 0) u = ff = 0;
        lastU = u;
        if (!ffEnabled) {
          focus->APSMoveToPosition(driveOffset + u, &drive);
          driveError = driveOffset + u - drive;
        } else {
          // The feed-forward is relative to the captured position like r and y, so refOffset is
          // added back to give the actuator an absolute value.
          focus->APSMoveToPosition(u, &drive, (u32)(refOffset + ff));
          driveError = u - drive;
        }
        if (settle != 0) --settle;
        if (corr.monitorEnable) ApsUpdateStabilityMonitor(clamped, zG, zAps, gcolValid);
      } else if (settle == 0) {
        // The current position becomes the origin of the loop. The drive offset goes to zero with
        // it, and the controller is reset so that no state from an earlier run acts on the new
        // origin.
        refAtStart = refOffset = zc;
        settle = 2;
        driveOffset = 0;
        focus->APSMoveToPosition(0, &drive);
        firstRun = 0;
        if (apsModel != nullptr && apsModel->SelectedGet() != nullptr) apsModel->ResetController();
      }
      break;
    case 6: {
      // The model's open-loop law shapes the target into the drive that
      // takes the lens there without ringing.
      int u = olTarget, ff = 0;
      if (ApsModelOpenLoopRuns()) apsModel->Step(olTarget, zc, &u, &ff);
      lastU = u;
      focus->APSMoveToPositionOL(u);
      // Nothing is regulated here, so no clipped remainder may be left for the next closed loop to
      // subtract from its reference.
      driveError = 0;
      driveOffset = drive = u;
      if (corr.monitorEnable) ApsUpdateStabilityMonitor(olTarget, zG, zAps, gcolValid);
      break;
    }
    case 7:
      focus->APSMoveToPositionVelOL(olTarget, 0);
      break;
    case 9:
      focus->APSMaintainDACVelOL();
      break;
    case 2:
    case 4:
      if (corr.monitorEnable) ApsUpdateStabilityMonitor(zG, zG, zAps, gcolValid);
      // raw was read at the start of this tick, so the code is written only when the actuator does
      // not hold it already.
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
  i32 rawNow = 0, current = 0;
  // Read again after the step, because raw above dates from before this tick's drive was written.
  focus->APSGetRawActuatorValue(&rawNow);
  focus->APSGetCoilCurrentCode(&current);
  coilDrive[2] = (i16)current;  // the focus coil's current for the supply voltage
  ApsMetaDataAppend(now, target, clTarget, lastU, drive, (i16)rawNow);
  ApsStatsAccumulate(target);
  return 0;
}

// ---- backup fall-back and offset correction ----

void CLensCtrlDrv::APSDoModeSwitch(bool force) {
  // The fall-back to mode 6 happens when forced, or when an automatic start armed it. In other
  // cases the mode stays and only the calibration and the monitor are ended below.
  if (force || (corr.backupOnFailure && apsRequestedMode == 8)) {
    corr.backupOnFailure = 0;
    // With the backup already running the method ends here, so the calibration and monitor flags
    // below are not touched.
    if (ApsRunMode() == 6) return;
    if (!force) {
      // Only a real failure is remembered. A backup forced by the host leaves no such mark, so it
      // can be lifted again through forceBackup.
      corr.backupForcedByFailure = 1;
      ApsInnerLoopPost(kIlEventDisable);
    }
    if (calVerbose) CLogger::Print("%s: ********** ch %d aps mode switched to %d\n", name, (int)channel, 6);
    ApsAutoModeUpdate(6);
  }
  apsMonitor.Reset();
  corr.monitorEnable = 0;
  corr.switchOnFailure = 0;
  corr.esRequest = corr.esRunning = 0;
  corr.satRequest = corr.satRunning = 0;
  // Set after a failure too: it means that the search for the offset is over, not that it
  // succeeded. Without it an automatic request would start the calibration again and again.
  corr.offsetEstimated = 1;
  corr.satDone = 1;
}

void CLensCtrlDrv::ApsUpdateStabilityMonitor(i32 zt, i32 zG, i32 z, i16 valid) {
  if (!corr.offsetCalActive) return;
  // A true result means that the monitor has a new correction. It is handed over in corr.toApply,
  // because APSEstimateOffset reads it from there.
  if (apsMonitor.Update(zt, (float)zG / 256.0f, (float)z / 256.0f, apsMotionHoldOff, valid)) {
    corr.toApply = apsMonitor.ToApply();
    APSEstimateOffset(valid);
  }
  // The estimator may have fallen back and ended the calibration.
  if (!corr.offsetCalActive) return;
  // The convergence step works on a plain copy of the counters. accum and timeoutLimit are inputs
  // only, so they are not copied back with the rest.
  sApsConvergenceState c;
  c.applicationsSinceCheck = corr.applicationsSinceCheck;
  c.accum = corr.accum, c.accumAtCheck = corr.accumAtCheck, c.largestChange = corr.largestChange;
  c.gain = corr.gain;
  c.convergenceCount = corr.convergenceCount;
  c.timeoutCount = corr.timeoutCount, c.timeoutLimit = corr.timeoutLimit;
  c.offsetCalActive = corr.offsetCalActive, c.switchOnFailure = corr.switchOnFailure;
  sApsMonitorResult const r = ApsMonitorConvergenceStep(&c, apsMotionHoldOff, valid);
  corr.applicationsSinceCheck = c.applicationsSinceCheck;
  corr.accumAtCheck = c.accumAtCheck, corr.largestChange = c.largestChange;
  corr.gain = c.gain;
  corr.convergenceCount = c.convergenceCount;
  corr.timeoutCount = c.timeoutCount;
  corr.offsetCalActive = c.offsetCalActive, corr.switchOnFailure = c.switchOnFailure;
  apsStatus |= r.statusOr;
  if (r.actions & kApsMonitorCalEnded) {
    CLogger::Print("ch %d STOPPED STOPPED (TIME %d) %d\n", (int)channel, (int)corr.applications,
                   (int)corr.convergenceCount);
    // Convergence cancels an earlier failure, so the next automatic request may choose closed loop
    // again. The status is cleared after this step's bits were merged, so those go as well.
    corr.backupForcedByFailure = 0;
    apsStatus = 0;
    corr.offsetEstimated = 1;
    corr.monitorEnable = 0;
  }
  if ((r.actions & kApsMonitorTimedOut) && c.convergenceCount == 0 && monitorVerbose) {
    float oe = 0.0f;
    if (focus != nullptr) focus->ApsGetZOffsetEst(&oe, nullptr, nullptr);
    CLogger::Print("ch %d OFFSETTIMEOUT (wrt MI) %f\n", (int)channel, (double)oe);
  }
  // The switch comes before the snapshot, so that the recorded run mode is the one after the
  // fall-back.
  if (r.actions & kApsMonitorModeSwitch) APSDoModeSwitch(false);
  if (r.actions & kApsMonitorSnapshot) ApsStartupCalSnapshot();
}

void CLensCtrlDrv::ApsMotionDataProcess(sMotionDataMeta const* m) {
  if (m == nullptr) return;
  float const ax = m->acceleration[0], ay = m->acceleration[1], az = m->acceleration[2];
  float const a2 = ax * ax + ay * ay + az * az;
  // A record that is all zero or not finite tells nothing about motion and leaves the hold-off as
  // it was.
  if (!isfinite(a2) || !(a2 > 0.0f)) return;
  // Away from 1 g the module is moving: hold the estimation off for 20
  // records after the last such one.
  if (fabsf(a2 - 1.0f) > 0.15f)
    apsMotionHoldOff = 20;
  else if (apsMotionHoldOff != 0)
    --apsMotionHoldOff;
}

void CLensCtrlDrv::sApsOffsetCorr::Window::Clear() { memset(this, 0, sizeof *this); }

// Keeps running sums over the last 24 values, so a push costs the same however full the window is.
// When it is full, at points to the oldest value, which leaves the sums before it is overwritten.
void CLensCtrlDrv::sApsOffsetCorr::Window::Push(float v) {
  if (fill == 24) {
    float const old = ring[at];
    sum -= old, sumSq -= old * old;
  } else {
    ++fill;
  }
  ring[at] = v;
  at = at + 1 == 24 ? 0 : at + 1;
  sum += v, sumSq += v * v;
  // The divisors assume a full window (552 is 24 times 23), so empty places count as zeros. Twelve
  // pushes of 10 give a mean of 5 and a variance of about 26, so the results mean something only
  // after 24 pushes.
  mean = sum / 24.0f;
  variance = (24.0f * sumSq - sum * sum) / 552.0f;
}

void CLensCtrlDrv::ApsEndStopCalReset() {
  corr.esK = 0;
  corr.esFirstSent = 0;
  corr.esFirstTickReached = 0;
  corr.esFirstCode = corr.esEndStopCode = corr.esCode = 0;
  corr.esWindowLow = corr.esWindowHigh = 0.0f;
  corr.esGravityMin = corr.esGravityMax = 0.0f;
  corr.esBz.Clear(), corr.esAccel.Clear(), corr.esRot.Clear();
  // The module memory carries no assist-off byte: the assist runs.
  corr.esAssistOff = 0;
  corr.esFirstCommandTick = 12, corr.esSettleTicks = 30, corr.esTimeout = 150;
  corr.esVarianceThreshold = 4.0f;
  // The starting value lies far above the default variance threshold of 4, so with that threshold
  // the first window that passes also becomes the best one.
  corr.esBestVariance = 1000.0f, corr.esBestMean = 0.0f;
  corr.esCommand = 0.0f;
  corr.esAccelerationMax = 1.0f, corr.esGravityRange = 0.0f;
  // The module memory carries no fast-ramp byte: the slow ramp always.
  corr.esRampStep = 5.0f;
  // Any non-zero calibration value ramps the drive upwards and zero ramps it downwards. The
  // calibration data must therefore be in apsCal before this reset.
  corr.esDirection = apsCal.esCalDirection != 0 ? 1 : -1;
}

// Puts the whole offset correction into the starting state of one scheme. Callers with their own
// limits or timings must set them after this call, since it writes the defaults back.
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
  // The scheme only sets requests. The calibrations themselves begin on a later RunAps tick in
  // mode 1 or 3.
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
  corr.satMin[0] = corr.satMin[1] = corr.satMax[0] = corr.satMax[1] = 0;
  corr.satSamples = 100, corr.satCounter = 0;
  corr.hardSaturation = 0;
  corr.satHighMargin = corr.satLowMargin = 600;
  corr.satLow[0] = corr.satLow[1] = 600 - 2046;
  corr.satHigh[0] = corr.satHigh[1] = 2046 - 600;
  apsMonitor.Reset();
  corr.scheme = scheme;
  // The schemes that estimate the offset have the actuator apply it.
  if (focus != nullptr && focus->ApsPresentGet()) focus->ApsZOffsetEstEnableSet(row >= 2);
}

int CLensCtrlDrv::ApsOffsetCorrModeSet(u32 scheme) {
  if (focus == nullptr || !focus->ApsPresentGet()) return 1;
  ApsOffsetSelectCorrMode(scheme);
  return 0;
}

void CLensCtrlDrv::EnableOffsetCorrection(bool on) {
  // Turning this off only stops failures from causing a switch, while a running estimation goes
  // on. Turning it on also starts the estimation.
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
  // The flag must be set before the switch, because ApsAutoModeUpdate reads it. Clearing it
  // changes no mode by itself; the next mode request takes it into account.
  corr.forceBackup = on ? 1 : 0;
  if (!on) return;
  corr.switchOnFailure = 0;
  apsStatus |= kApsStatusForcedBackup;
  APSDoModeSwitch(true);
}

int CLensCtrlDrv::ApsOffsetCalParamSet(sLCApsOffsetEstCal const* cal) {
  if (cal == nullptr || focus == nullptr || !focus->ApsPresentGet()) return 1;
  sLCApsOffsetEstCal const c = *cal;
  // Must come first, since it resets the limits and timings that the host's values replace below.
  ApsOffsetSelectCorrMode(c.scheme);
  corr.forceBackup = c.forceBackup != 0 ? 1 : 0;
  if (corr.forceBackup) {
    corr.switchOnFailure = 0;
    apsStatus |= kApsStatusForcedBackup;
    APSDoModeSwitch(true);
  }
  // Set after a forced switch on purpose of order: APSDoModeSwitch clears this request, and the
  // host's choice is then written over it. The reset that follows must in turn precede the ramp
  // and timing values, which it would overwrite.
  corr.esRequest = c.startEndStopCal != 0 ? 1 : 0;
  if (corr.esRequest) {
    apsStatus &= ~kApsStatusNotBegun;
    ApsEndStopCalReset();
  }
  // Host values are scaled by 256, so 10240 gives a limit of 40.
  corr.maxOffset = (float)c.maxOffset / 256.0f;
  corr.esRampStep = (float)c.esRampStep;
  corr.esVarianceThreshold = (float)c.esVarianceThreshold / 256.0f;
  corr.esFirstCommandTick = c.esFirstCommandTick;
  corr.esSettleTicks = c.esSettleTicks;
  // Host margins are clamped so that the limits stay representable.
  auto margin = [](i32 v) { return v < -4096 ? -4096 : v > 4096 ? 4096 : v; };
  corr.satHighMargin = c.satHighMargin;
  corr.satLowMargin = c.satLowMargin;
  // A margin of 600 gives a limit of 1446. Only the limits use the clamped margin, and the value
  // as sent is kept for ApsOffsetCalParamGet.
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
  // Reports a request still pending, so it reads 0 once the calibration has ended.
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
  s.rotationVariance = corr.esRot.variance;
  s.accelerationVariance = corr.esAccel.variance;
  s.accelerationMax = corr.esAccelerationMax;
  s.gravityRange = corr.esGravityRange;
  s.status = apsStatus;
  s.saturationPeak = corr.satPeak[0];
  s.peakE = corr.satPeak[1];
  s.peakW = corr.satPeak[2];
}

// Run once per tick with k as the tick number. It sends a first code near the end stop, lets the
// lens settle, creeps on into the stop and looks for a quiet stretch of the field reading. The
// mean of the quietest window becomes the bottom stop, and if none is quiet enough by the timeout
// the calibration fails.
void CLensCtrlDrv::ApsEndStopCalibration(int bz) {
  if (focus == nullptr) return;
  sApsOffsetCorr& c = corr;
  u32 const k = c.esK;
  float const b = (float)bz / 256.0f;
  // No motion input yet: the module is taken at rest, 1 g along z.
  float const accel = 1.0f, rot = 0.0f, gz = 1.0f;
  c.esBz.Push(b), c.esAccel.Push(accel), c.esRot.Push(rot);
  if (k == 0 || gz < c.esGravityMin) c.esGravityMin = gz;
  if (k == 0 || gz > c.esGravityMax) c.esGravityMax = gz;
  c.esGravityRange = c.esGravityMax - c.esGravityMin;
  if (accel > c.esAccelerationMax) c.esAccelerationMax = accel;
  if (!c.esFirstSent && k <= c.esFirstCommandTick) {
    if (k == 0 && !c.esAssistOff) {
      focus->ARCOnOff(true);
      focus->FocusISRCEnableSet(true);
    }
    i16 cmd = 0, es = 0;
    u32 const valid = focus->ApsGetBzNearEndStop(&cmd, &es, k == c.esFirstCommandTick);
    c.esEndStopCode = es;
    c.esWindowLow = (float)es - 10.0f, c.esWindowHigh = (float)es + 10.0f;
    // With the assists on, the code goes out as soon as it is valid after tick 4, and at
    // esFirstCommandTick (12 by default) in any case. That bound makes sure the ramp starts even
    // when no valid code ever comes.
    bool const send = !c.esAssistOff ? (((valid & 1) != 0 && k > 4) || k == c.esFirstCommandTick)
                                     : (k == 1 || cmd != c.esFirstCode);
    if (send) {
      focus->ApsSetRawActuatorValue(cmd);
      c.esCommand = (float)cmd;
      c.esCode = c.esFirstCode = cmd;
    }
    if (!c.esAssistOff ? send : ((valid & 1) != 0 || k == c.esFirstCommandTick)) {
      c.esFirstSent = 1;
      c.esFirstTickReached = k;
    }
  } else if (c.esFirstSent && k > c.esFirstTickReached + c.esSettleTicks) {
    // Coarse steps until the command is within 10 codes of the expected stop, then half a code per
    // tick. With the stop at 80, direction -1 and a start at 100, the commands run 95, 90, 89.5,
    // 89 and so on.
    bool const outside = c.esCommand < c.esWindowLow || c.esCommand > c.esWindowHigh;
    c.esCommand += outside ? c.esRampStep * (float)c.esDirection : 0.5f * (float)c.esDirection;
    i32 code = (i32)c.esCommand;
    if (code < -1021) code = -1022;
    if (code > 1021) code = 1022;
    c.esCode = (i16)code;
    focus->ApsSetRawActuatorValue(code);
  }
  // The extra 72 ticks are three full windows of 24, so the variance holds only samples taken
  // during the ramp. With a first code at tick 12 and 30 settling ticks, the earliest tick judged
  // is 115. Motion rules a window out as well.
  if (c.esFirstSent && k > c.esFirstTickReached + c.esSettleTicks + 72 && c.esBz.variance < c.esVarianceThreshold &&
      c.esAccel.mean < 2.0f && c.esAccelerationMax < 2.5f) {
    if (c.esBz.variance < c.esBestVariance) {
      c.esBestVariance = c.esBz.variance;
      c.esBestMean = c.esBz.mean;
    }
    // The search uses all the time it has and does not stop at the first quiet window. With a
    // timeout of 150 it can end at tick 149, or at 150 if tick 149 was not quiet.
    if (k + 2 > c.esTimeout) {
      c.esRequest = c.esRunning = 0;
      c.offsetEstimated = 1;
      if (!c.esAssistOff) {
        // The assists go off before APSDoModeSwitch below, because a change to the backup may turn
        // them on again and that setting has to last.
        focus->ARCOnOff(false);
        focus->FocusISRCEnableSet(false);
      }
      // The bottom stop must be set before the offset estimate is read back, so that the
      // comparison with maxOffset judges the new result.
      focus->ApsSetZOffsetBottomStop(c.esBestMean);
      CLogger::Print("%s: ch%d #%d: endstop detected Bz %d, ze_SS %f. ze_RMS %f\n", name, (int)channel, (int)k,
                     (int)c.esBestMean, (double)c.esBz.variance, (double)c.esBz.mean);
      float oe = 0.0f;
      focus->ApsGetZOffsetEst(&oe, nullptr, nullptr);
      if (fabsf(oe) <= c.maxOffset) {
        c.backupForcedByFailure = 0;
        apsStatus = 0;
      } else {
        apsStatus |= kApsStatusOffsetTooLarge;
        APSDoModeSwitch(false);
      }
      ApsStartupCalSnapshot();
    }
  }
  // A success on this same tick has already cleared esRequest, so the timeout is reported only
  // when no result was found.
  if (k == c.esTimeout && c.esRequest) {
    apsStatus |= kApsStatusTimeout;
    if (c.esAccel.mean > 2.0f || c.esAccelerationMax > 2.5f) apsStatus |= kApsStatusTimeoutMotion;
    CLogger::Print("%s: ch%d #%d: endstop timeout: Bz %d, ze_SS %f. ze_RMS %f\n", name, (int)channel, (int)k, (int)b,
                   (double)c.esBz.variance, (double)c.esBz.mean);
    if (!c.esAssistOff) {
      focus->ARCOnOff(false);
      focus->FocusISRCEnableSet(false);
    }
    APSDoModeSwitch(false);
    ApsStartupCalSnapshot();
  }
  c.esK = k + 1;
}

void CLensCtrlDrv::ApsSaturationCheck(i32 w, i32 e) {
  sApsOffsetCorr& c = corr;
  u32 const n = c.satCounter, N = c.satSamples;
  // The first two samples are skipped and, with 100 samples set, numbers 2 to 99 are collected.
  // The call after those evaluates the 98 values.
  if (n >= 2 && n < N) {
    // The extremes start from the first sample of the window, so that a
    // sensor stuck at any value shows as minimum equal to maximum.
    if (n == 2 || e < c.satMin[1]) c.satMin[1] = e;
    if (n == 2 || e > c.satMax[1]) c.satMax[1] = e;
    if (n == 2 || w < c.satMin[0]) c.satMin[0] = w;
    if (n == 2 || w > c.satMax[0]) c.satMax[0] = w;
    if (calVerbose)
      CLogger::Print("%s: ch%d #%d: apse %d, lim: [%d, %d], apsw%d lim:  [%d, %d]\n", name, (int)channel, (int)n, (int)e,
                     (int)c.satLow[1], (int)c.satHigh[1], (int)w, (int)c.satLow[0], (int)c.satHigh[0]);
  }
  if (n < N) {
    c.satCounter = n + 1;
    return;
  }
  c.satDone = 1;
  c.satRequest = c.satRunning = 0;
  c.satCounter = 0;
  auto peak = [](i32 lo, i32 hi) {
    i32 const a = lo < 0 ? -lo : lo, b = hi < 0 ? -hi : hi;
    return a > b ? a : b;
  };
  // The index order differs from the minimum and maximum arrays: there 0 is w and 1 is e, while in
  // satPeak 1 is e, 2 is w and 0 is the larger of both.
  c.satPeak[1] = peak(c.satMin[1], c.satMax[1]);
  c.satPeak[2] = peak(c.satMin[0], c.satMax[0]);
  c.satPeak[0] = c.satPeak[1] > c.satPeak[2] ? c.satPeak[1] : c.satPeak[2];
  // A channel fails when it leaves its limits or when it did not move at all over the window,
  // since equal extremes mean a stuck reading.
  bool const saturated = c.satMin[1] < c.satLow[1] || c.satMax[1] > c.satHigh[1] || c.satMin[0] < c.satLow[0] ||
                         c.satMax[0] > c.satHigh[0] || c.satMin[0] == c.satMax[0] || c.satMin[1] == c.satMax[1];
  if (!saturated) {
    c.satCounter = 1;
    return;
  }
  apsStatus |= kApsStatusSensorStuck;
  // Separates a reading at the very end of the range from one merely outside the limits: a peak of
  // 1500 fails the default limit of 1446, but only a peak of 2046 or more counts as hard
  // saturation.
  if (c.satPeak[0] > 2045) {
    apsStatus |= kApsStatusSaturationReading;
    c.hardSaturation = 1;
  }
  CLogger::Print("%s: ch%d #%d: sensors saturated E(%d, %d), W(%d,%d) <-> [%d, %d]\n", name, (int)channel, (int)N,
                 (int)c.satMin[1], (int)c.satMax[1], (int)c.satMin[0], (int)c.satMax[0], (int)c.satLow[0],
                 (int)c.satHigh[0]);
  APSDoModeSwitch(false);
  ApsStartupCalSnapshot();
}

void CLensCtrlDrv::APSEstimateOffset(i16 validCount) {
  if (focus == nullptr || validCount <= 0) return;
  // A non-finite offset would reach the position estimate and the drive.
  if (!isfinite(corr.toApply) || fabsf(corr.toApply) == 0.0f) return;
  // Corrections are taken freely until the first convergence, after that only with a valid count
  // of 1, and after the second not at all.
  if (!(corr.convergenceCount == 0 || (corr.convergenceCount == 1 && validCount == 1))) return;
  ++corr.applications;
  // Adds up a fraction of each correction, so a single bad one moves the offset little. With a
  // gain of 0.05, a correction of 20 changes accum by 1, and the actuator gets the sum with its
  // sign reversed.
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
  // The distance from the value at the last convergence check. ApsMonitorConvergenceStep gets the
  // largest one and so sees how far the estimate has wandered since then.
  float const change = fabsf(corr.accumAtCheck - corr.accum);
  if (change > corr.largestChange) corr.largestChange = change;
  if (monitorVerbose) CLogger::Print("ch %d SM2: Offset applied %f #########\n", (int)channel, (double)corr.toApply);
}

// ---- host recalibration ----

int CLensCtrlDrv::ApsRecalibrationParse(u32 project, u32 version, u8 const* info, u64 size, sApsRecalibration* out) {
  static u8 const kLayoutA[] = {13, 25, 23, 35, 44, 49, 57, 88};
  static u8 const kLayoutB[] = {14, 26, 24, 36, 54, 60, 63};
  if (info == nullptr || out == nullptr) return -1;
  int base = -1;  // offset of the kind byte
  // Checked before the lists because project 13 is also in kLayoutA. The base < 0 test lets the
  // first match stand, so version 22 reads at 29 and any other version of project 13 at 4.
  if (project == 13 && version == 22) base = 29;
  for (u8 p : kLayoutA)
    if (base < 0 && project == p) base = 4;
  for (u8 p : kLayoutB)
    if (base < 0 && project == p) base = 29;
  // A project without a known layout gives 1 and bad input gives -1. In both cases the output is
  // left untouched.
  if (base < 0) return 1;
  // The entry runs from the kind byte to the end of stabilisation Y.
  if (size < (u64)base + 21) return -1;
  u8 const* b = info + base;
  // Joins two bytes with the high one first: 0x19, 0x80 gives 6528, which as a temperature over
  // 256 is 25.5.
  auto be = [b](int at) { return (u16)(b[at] << 8 | b[at + 1]); };
  sApsRecalibration r;
  r.kind = b[0];
  r.e = (i16)be(3);
  r.w = (i16)be(5);
  r.code = (i16)be(7);
  r.temperature = (float)be(9) / 256.0f;
  r.second = (float)be(11) / 256.0f;
  // Unlike the 16-bit fields this one is stored low byte first. The bytes are widened to u32
  // before shifting, so the top byte cannot overflow a signed integer.
  r.offset = (i32)((u32)b[13] | (u32)b[14] << 8 | (u32)b[15] << 16 | (u32)b[16] << 24);
  // Stored in sixteenths, so 24 means 1.5. ApsReCalSet multiplies by 256 and passes that on as
  // 384.
  r.oisX = (float)(i16)be(17) / 16.0f;
  r.oisY = (float)(i16)be(19) / 16.0f;
  *out = r;
  return 0;
}

int CLensCtrlDrv::ApsReCalSet(void const* info, u64 size) {
  if (sensor == nullptr || focus == nullptr) return 1;
  u32 const project = sensor->GetProjectID();
  int const got = ApsRecalibrationParse(project, sensor->GetProjectVer(), static_cast<u8 const*>(info), size, &recal);
  if (got < 0) {
    LUMO_ERR("%s: %s: recalibration block of %u bytes too short\n", name, "ApsRecalibrationDataSet", (unsigned)size);
    return 1;
  }
  // The entry has been parsed into recal by now, so it is kept even when there is no position
  // sensor to apply it to.
  if (!focus->ApsPresentGet()) return 0;
  sApsRecalibration const& r = recal;
  // The kind decides which corrections the entry carries: the focus offset, the raw sensor offsets
  // or both. Kinds without a case change nothing and still return 0.
  switch (r.kind) {
    case 1:
      focus->SetRecalibratedOffsetValue(r.offset, true);
      break;
    case 3:
    case 4:
      focus->SetRecalibratedApsRawOffsetValue(r.w, r.e, r.temperature, 0, 0, 0, true);
      if (r.kind == 4) focus->SetRecalibratedOffsetValue(r.offset, false);
      break;
    case 5:
      focus->UseNominalEFL();
      focus->UseNominalEFL(true);
      focus->SetRecalibratedOffsetValue(r.offset, false);
      focus->SetRecalibratedApsRawOffsetValue(r.w, r.e, r.temperature, 0, 0, 0, true);
      focus->SetEFLTemperatureCoe(0.0f);
      break;
    case 7: {
      // The stabilised lens position of the entry counts for these projects
      // only; the stabilisation actuator's own correction of it is not built
      // yet.
      static u8 const kWithOis[] = {25, 23, 35, 44, 49, 57, 88, 24, 36, 54, 60, 63};
      // Projects missing from the list, here 13, 14 and 26, pass zero for both axes, whatever the
      // entry holds.
      i32 x = 0, y = 0;
      for (u8 p : kWithOis)
        if (project == p) x = SaturateToI32(r.oisX * 256.0f), y = SaturateToI32(r.oisY * 256.0f);
      focus->SetRecalibratedApsRawOffsetValue(r.w, r.e, r.temperature, r.code, x, y, true);
      break;
    }
    case 8:
      focus->SetRecalibratedApsRawOffsetValue(r.w, r.e, r.temperature, r.code, 0, 0, true);
      focus->SetRecalibratedOffsetValue(r.offset, false);
      break;
    default:
      break;
  }
  return 0;
}
