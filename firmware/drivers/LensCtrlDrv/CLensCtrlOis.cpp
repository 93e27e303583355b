// The stabilisation half of the lens control driver: set-up from the module
// calibration, the run modes and their switch, the motion records turned
// into lens targets, and the loop step that runs the control law on each
// tick once the actuator's read is in.
#include <math.h>
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "bases/CImageSensor.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "drivers/LensCtrlDrv/COisModelDrv.h"
#include "drivers/LensCtrlDrv/DegradedOISMode.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "service/CMotionService.h"
#include "service/CServices.h"

namespace {

constexpr _sQuaternion kIdentity = {1, 0, 0, 0};
constexpr i32 kFullRange = CLensCtrlDrv::kOisFullRange;

i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// A double truncated toward zero into the i32 range; NaN gives 0.
i32 TruncSat(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return (i32)v;
}

bool IsMotionMode(u32 m) { return m == 1 || m == 8; }

}  // namespace

// ---- set-up ----

void CLensCtrlDrv::OisInit() {
  if (stabilisation == nullptr) {
    CLogger::Print("ch %d OIS not available !!!!\n", (int)channel);
    return;
  }
  memset(&oisCal, 0, sizeof oisCal);
  char n[32];
  lumo_snprintf(n, sizeof n, "OisModel%u", channel);
  oisModel = new COisModelDrv(n, this);
  if (sensor != nullptr && sensor->OisCalDataGet(&oisCal) == 0) {
    oisCalValid = 1;
    stabilisation->OisCalibrationDataSet(&oisCal);
    if (oisModel != nullptr) oisModel->SetCalibrationData(&oisCal);
  }
  i32 x = 0, y = 0;
  stabilisation->OisGetPosition(&x, &y);
  oisGravity[0] = x, oisGravity[1] = y;
  oisDegraded = new DegradedOISMode("DegradedOISMode", this);
  if (CTimerPool::instance != nullptr) oisSwitchTimer = CTimerPool::instance->Acquire();
  oisLog = (u8*)_lumoCalloc(1, 4 + kApsLogCapacity * kOisSampleSize);
  if (oisLog == nullptr) LUMO_ERR("%s: no memory for the stabilisation sample log\n", name);
  if (stabilisation->ApsInnerLoopAvailableGet() != 0 && CFSM::instance != nullptr) {
    lumo_snprintf(n, sizeof n, "OisInnerLoop%u", channel);
    oisInnerLoopFsm = CFSM::instance->Create(m_oisInnerLoopFSMDefinition, n, this, kIlStopped, 32, 0, 10);
  }
}

u16 CLensCtrlDrv::OisLogCountGet() const {
  u16 n = 0;
  if (oisLog != nullptr) memcpy(&n, oisLog + 2, sizeof n);
  return n;
}

// One stabilisation sample of this tick, while section 13 is enabled and
// the log is not full.
void CLensCtrlDrv::OisMetaDataAppend(u64 now) {
  if (!metaEnable[0] || oisLog == nullptr || stabilisation == nullptr) return;
  u16 const n = OisLogCountGet();
  if (n >= kApsLogCapacity) return;
  u8* r = oisLog + 4 + (u32)n * kOisSampleSize;
  memset(r, 0, kOisSampleSize);
  i16 const h[2] = {(i16)hall[0], (i16)hall[1]};
  u16 const c[2] = {(u16)coilDrive[0], (u16)coilDrive[1]};
  memcpy(r + 0, &now, 8);
  memcpy(r + 8, oisTarget, 8);
  memcpy(r + 16, h, 4);
  memcpy(r + 20, c, 4);
  memcpy(r + 24, oisCurrent, 8);
  u32 internal[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  stabilisation->OisInternalDataGet(internal);
  memcpy(r + 36, internal, sizeof internal);
  u16 const next = (u16)(n + 1);
  memcpy(oisLog + 2, &next, sizeof next);
}

void CLensCtrlDrv::OisInitParameter() {
  oisBoost = 0;
  oisMode = kOisModeOff;
  memset(&oisEsMargins, 0, sizeof oisEsMargins);
  if (stabilisation != nullptr && sensor != nullptr && sensor->OisCalDataGet(&oisCal) == 0) {
    oisCalValid = 1;
    oisEsEnable = (oisCal.oisCalFlags >> 6) & 1;
    oisEsBufferEnable = (oisCal.oisCalFlags >> 7) & 1;
  }
  if (stabilisation != nullptr) OisInnerLoopParamApply();
  oisVerbose = 0;
  for (int a = 0; a < 2; ++a) {
    oisTarget[a] = oisCurrent[a] = oisFeedback[a] = oisUnclamped[a] = 0;
    oisOutputDisturbance[a] = oisInputDisturbance[a] = 0;
    oisGravity[a] = oisPreviewCarry[a] = 0;
  }
  oisHostPosition = 0;
  oisDisturbance.Reset();
  oisTracking = oisTrackingLatched = sOisTracking{};
  oisTickTarget[0] = oisTickTarget[1] = oisTickPosition[0] = oisTickPosition[1] = 0;
  cleanAdaptiveBandwidthControllerWorkers(&oisWorkers);
  // 1.5 degrees, gain 1.5, 0.6 to 15 Hz on each axis.
  ABWC_Worker_Parameters p;
  for (int a = 0; a < 3; ++a) {
    p.values[4 * a + 0] = 0.0261799f;
    p.values[4 * a + 1] = 1.5f;
    p.values[4 * a + 2] = 0.6f;
    p.values[4 * a + 3] = 15.0f;
  }
  initAdaptiveBandwidthControllerWorkers(&oisWorkers, &p);
  oisReference = oisRateReference = oisAbwOutput = kIdentity;
  oisAbwState = oisReference;
  oisRates.Reset();
  oisLastSampleTime = 0;
  oisFfwSelector = 10;
  oisMotionRateBit = 0;
  oisExitPending = 0;
  oisSafeState = 0;
  oisEndStopQuery = 1;
  activePreviewLimit = 12800;
  if (oisModel != nullptr) oisModel->ResetEsDetection();
  oisSettling = COisSettlingEstimator();
  oisSettleRequest = 0;
}

// The inner-loop parameter sets the model captured from the calibration's
// override controller go to the actuator, and that controller is selected,
// only when both axes have one.
void CLensCtrlDrv::OisInnerLoopParamApply() {
  if (oisModel == nullptr) return;
  sInnerLoopParams x, y;
  memset(&x, 0, sizeof x);
  memset(&y, 0, sizeof y);
  oisModel->QueryInnerLoopParam(&x, &y);
  if ((x.word & 0xFF) == 0 || (y.word & 0xFF) == 0) return;
  stabilisation->OisInnerLoopParamSet(&x, &y);
  if (oisCalValid) OisSelectController(u32(oisCal.controllerVersionIL));
}

int CLensCtrlDrv::OisSelectController(u32 version) {
  if (oisModel == nullptr) {
    CLogger::Print("%s: Model not avaliable\n", "OisSelectController");
    return 1;
  }
  if (version >= kOisControllers) {
    CLogger::Print("%s: ver %d out of range\n", "OisSelectController", (int)version);
    return 1;
  }
  if (version != oisModel->SelectedControllerVer()) {
    oisModel->SelectController(version);
    oisModel->ResetController();
  }
  return 0;
}

int CLensCtrlDrv::OisCalibrationDataSet(sOisCalData const* data) {
  if (data == nullptr || stabilisation == nullptr) return 1;
  memcpy(&oisCal, data, sizeof oisCal);
  oisCalValid = 1;
  // The record's flags carry the electrostatic detection's enable (bit 6)
  // and its dynamic buffer's (bit 7); a detection switched on or off starts
  // again from its reset.
  u8 const es = (oisCal.oisCalFlags >> 6) & 1;
  oisEsBufferEnable = (oisCal.oisCalFlags >> 7) & 1;
  if (es != oisEsEnable && oisModel != nullptr) oisModel->ResetEsDetection();
  oisEsEnable = es;
  int const rc = stabilisation->OisCalibrationDataSet(&oisCal);
  if (oisModel != nullptr) oisModel->SetCalibrationData(&oisCal);
  OisInnerLoopParamApply();
  return rc;
}

// ---- modes ----

int CLensCtrlDrv::OisModeSet(u32 mode) {
  if (mode >= kOisModes) {
    LUMO_ERR("%s: %s: mode %u out of range\n", name, "OisModeSet", mode);
    return -1;
  }
  if (stabilisation == nullptr) return 0;
  if (oisSafeState) mode = 0;
  if (mode == 3) OisPositionSet(0, 0);
  if (mode != oisMode) {
    if (oisModel != nullptr) {
      oisModel->SetMode(mode);
      oisModel->ResetEsDetection();
    }
    bool const on = mode != kOisModeOff && !oisSafeState;
    // Direct drive and off run without the chip's own loop.
    if (!on || mode == 0) OisInnerLoopPost(kIlEventDisable);
    stabilisation->SetOISBias(on ? 1 : 0);
    // The drive's anti-windup feedback belongs to the law just left.
    oisFeedback[0] = oisFeedback[1] = 0;
  }
  oisMode = mode;
  return 0;
}

// The switch settles for 50 ms; the timer then signals the mode-switch
// semaphore and the filter ends the switch. Without a timer (none was free)
// the switch ends at once: the semaphore is signalled now, so the filter
// still clears the pending byte and answers capture; without a semaphore
// there is no one to tell and the byte is cleared here.
void CLensCtrlDrv::OisSwitchTimerStart() {
  oisSwitchPending = 1;
  if (oisSwitchTimer == nullptr || modeSwitchSema == 0) {
    if (oisSwitchTimer == nullptr) LUMO_WRN("%s: no mode-switch timer: the switch ends at once\n", name);
    if (modeSwitchSema != 0) KS_signal((SEMA)modeSwitchSema);
    else oisSwitchPending = 0;
    return;
  }
  KS_stop_timer(oisSwitchTimer);
  KS_start_timer(oisSwitchTimer, rtxc_timer_convert_ms_to_ticks(50), 0, (SEMA)modeSwitchSema);
}

void CLensCtrlDrv::OisModeSwitchEnter(u32 mode) {
  oisExitPending = 0;
  if (mode == oisMode) CLogger::Print("%s: %s: Mode switch to same mode", name, "OisModeSwitchEnter");
  oisPreviousMode = oisMode;
  if (IsMotionMode(mode)) oisMode = mode;
  oisHostPosition = 0;
  oisSwitchEntered = 1;
  if (oisModel != nullptr) oisModel->ResetEsDetection();
  if (oisPreviousMode == 2) oisGravityHoldSeen = 1;
  OisSwitchTimerStart();
}

void CLensCtrlDrv::OisModeSwitchExit() {
  oisMode = oisPreviousMode;
  if ((oisMode == 0 || oisMode == kOisModeOff) && stabilisation != nullptr) stabilisation->OisStandby(true);
  oisExitPending = 0;
  oisSwitchEntered = 0;
  if (oisModel != nullptr) oisModel->ResetEsDetection();
  if (oisMode == 2) oisGravityHoldSeen = 1;
  OisSwitchTimerStart();
}

// Once a switch left or entered from the gravity hold (mode 2), every
// later frame says so: the byte is kept for the driver's life.
void CLensCtrlDrv::OisUpdateSphereStatus(u32& status) const {
  if (oisGravityHoldSeen) status |= kOisStatusGravityHold;
}

int CLensCtrlDrv::OisBoostModeSet(u32 mode) {
  if (mode > 1) {
    LUMO_ERR("%s: %s: boost mode %u out of range\n", name, "OisBoostModeSet", mode);
    return -1;
  }
  if (stabilisation != nullptr && (oisBoost == 0) != (mode == 0)) stabilisation->SphereBoostEnable(mode != 0);
  oisBoost = mode;
  return 0;
}

// ---- the hardware inner loop ----

sCFSMElem const CLensCtrlDrv::m_oisInnerLoopFSMDefinition[] = {
    FSMHeader("OisInnerLoop"),
    FSMState(kIlStopped, "STOPPED", nullptr),
    FSMTransition(kIlEventStart, "START", kIlRunningOpen, "RUNNING_OPEN", nullptr),
    FSMTransition(kIlEventEnable, "ENABLE", kIlStoppedEnable, "STOPPED_ENABLE", nullptr),
    FSMTransition(kIlEventDisable, "DISABLE", kIlStopped, "STOPPED", nullptr),
    FSMState(kIlStoppedEnable, "STOPPED_ENABLE", nullptr),
    FSMTransition(kIlEventStart, "START", kIlRunningEnabled, "RUNNING_ENABLED", &CLensCtrlDrv::OisInnerLoopEnable),
    FSMTransition(kIlEventEnable, "ENABLE", kIlStoppedEnable, "STOPPED_ENABLE", nullptr),
    FSMTransition(kIlEventClose, "CLOSE", kIlStoppedEnable, "STOPPED_ENABLE", nullptr),
    FSMTransition(kIlEventDisable, "DISABLE", kIlStopped, "STOPPED", nullptr),
    FSMState(kIlRunningOpen, "RUNNING_OPEN", nullptr),
    FSMTransition(kIlEventStop, "STOP", kIlStopped, "STOPPED", nullptr),
    FSMTransition(kIlEventEnable, "ENABLE", kIlRunningEnabled, "RUNNING_ENABLED", &CLensCtrlDrv::OisInnerLoopEnable),
    FSMTransition(kIlEventClose, "CLOSE", kIlRunningOpen, "RUNNING_OPEN", nullptr),
    FSMTransition(kIlEventDisable, "DISABLE", kIlRunningOpen, "RUNNING_OPEN", nullptr),
    FSMState(kIlRunningEnabled, "RUNNING_ENABLED", nullptr),
    FSMTransition(kIlEventStop, "STOP", kIlStoppedEnable, "STOPPED_ENABLE", nullptr),
    FSMTransition(kIlEventEnable, "ENABLE", kIlRunningEnabled, "RUNNING_ENABLED", nullptr),
    FSMTransition(kIlEventClose, "CLOSE", kIlRunningClosed, "RUNNING_CLOSED", &CLensCtrlDrv::OisInnerLoopClose),
    FSMTransition(kIlEventDisable, "DISABLE", kIlRunningOpen, "RUNNING_OPEN", &CLensCtrlDrv::OisInnerLoopDisable),
    FSMState(kIlRunningClosed, "RUNNING_CLOSED", nullptr),
    FSMTransition(kIlEventStop, "STOP", kIlStoppedEnable, "STOPPED_ENABLE", nullptr),
    FSMTransition(kIlEventEnable, "ENABLE", kIlRunningClosed, "RUNNING_CLOSED", nullptr),
    FSMTransition(kIlEventDisable, "DISABLE", kIlRunningOpen, "RUNNING_OPEN", &CLensCtrlDrv::OisInnerLoopDisable),
    FSMEnd(),
};

int CLensCtrlDrv::OisInnerLoopPost(int event) {
  if (oisInnerLoopFsm == nullptr || CFSM::instance == nullptr) return 0;
  return CFSM::instance->PostCallback(oisInnerLoopFsm, event, nullptr) < 0 ? -1 : 0;
}

int CLensCtrlDrv::OisInnerLoopEnable(void* context) {
  CLensCtrlDrv* d = static_cast<CLensCtrlDrv*>(context);
  if (d->oisModel != nullptr && !d->oisModel->QueryUseWithInnerLoop())
    CLogger::Print("%s: invalid CLOSE Loop controller %d\n", "OisInnerLoopEnable",
                   (int)d->oisModel->SelectedControllerVer());
  if (d->stabilisation->OisInnerLoopEnable(true) != 0) {
    CLogger::Print("%s: ENABLE failed\n", "OisInnerLoopEnable");
    return -1;
  }
  d->oisIlSettle = 0;
  return 0;
}

int CLensCtrlDrv::OisInnerLoopDisable(void* context) {
  CLensCtrlDrv* d = static_cast<CLensCtrlDrv*>(context);
  if (d->oisModel != nullptr && d->oisModel->QueryUseWithInnerLoop())
    CLogger::Print("%s: invalid OPEN Loop controller %d\n", "OisInnerLoopDisable",
                   (int)d->oisModel->SelectedControllerVer());
  // Opened first: the actuator refuses to disable a closed loop.
  if (d->stabilisation->OisInnerLoopClose(false) != 0) {
    CLogger::Print("%s: OPEN failed\n", "OisInnerLoopOpen");
    return -1;
  }
  if (d->stabilisation->OisInnerLoopEnable(false) != 0) {
    CLogger::Print("%s: DISABLE failed\n", "OisInnerLoopDisable");
    return -1;
  }
  return 0;
}

int CLensCtrlDrv::OisInnerLoopClose(void* context) {
  CLensCtrlDrv* d = static_cast<CLensCtrlDrv*>(context);
  if (d->stabilisation->OisInnerLoopClose(true) != 0) {
    CLogger::Print("%s: CLOSE failed\n", "OisInnerLoopClose");
    return -1;
  }
  return 0;
}

void CLensCtrlDrv::OisInnerLoopCheckSettle() {
  if (stabilisation == nullptr || oisInnerLoopFsm == nullptr) return;
  if (OisInnerLoopStateGet() != kIlRunningEnabled) return;
  u16 const n = oisIlSettle;
  if (n % 20 == 0 && (stabilisation->OisInnerLoopSettled(n) & 1) != 0) {
    OisInnerLoopPost(kIlEventClose);
    oisIlSettle = 0;
    return;
  }
  oisIlSettle = (u16)(n + 1);
}

int CLensCtrlDrv::OisInnerLoopSet(bool on) {
  if (!on) return OisInnerLoopPost(kIlEventDisable);
  if (oisSafeState) return 0;
  return OisInnerLoopPost(kIlEventEnable);
}

int CLensCtrlDrv::OisStart() {
  if (stabilisation == nullptr) return 0;
  if (!oisSafeState) OisInnerLoopPost(kIlEventEnable);
  for (int a = 0; a < 2; ++a) oisOutputDisturbance[a] = oisInputDisturbance[a] = 0;
  if (oisMode != 0 && oisMode != kOisModeOff) OisInnerLoopPost(kIlEventStart);
  return 0;
}

int CLensCtrlDrv::OisStop() {
  OisInnerLoopPost(kIlEventStop);
  if (oisModel != nullptr) oisModel->ResetController();
  if (inSafeMode) oisSafeState = 0;
  return 0;
}

// ---- host positions and drives ----

int CLensCtrlDrv::OisPositionSet(i32 x, i32 y) {
  if (stabilisation == nullptr) return 0;
  oisStatusRaised |= kOisStatusManualDrive;
  if (oisModel != nullptr) oisModel->ResetEsDetection();
  oisTarget[0] = x, oisTarget[1] = y;
  if (oisMode == 0) stabilisation->OisMoveToPosition(x, y);
  oisHostPosition = 1;
  sOisEndStops s;
  OisHardStopPosGet(&s, IsMotionMode(oisMode));
  oisUnclamped[0] = x, oisUnclamped[1] = y;
  oisTarget[0] = Clamp(x, s.xMin, s.xMax);
  oisTarget[1] = Clamp(y, s.yMin, s.yMax);
  return 0;
}

int CLensCtrlDrv::OisPositionGet(sLCOisPosition* p) {
  if (p == nullptr) {
    CLogger::Print("%s: Invalid NULL param\n", "OisPositionGet");
    return 1;
  }
  if (stabilisation == nullptr) return 0;
  oisStatusRaised |= kOisStatusManualDrive;
  p->word[0] = (u32)oisCurrent[0];
  p->word[1] = (u32)oisCurrent[1];
  p->word[2] = (u32)(u16)hall[0] | (u32)(u16)hall[1] << 16;
  return 0;
}

int CLensCtrlDrv::OisActuatorSet(i16 x, i16 y) {
  if (stabilisation == nullptr) {
    CLogger::Print("%s: Error, OIS Missing\n", "OisActuatorSet");
    return 1;
  }
  // No mark here: the host's raw drive reaches capture's command 101 too,
  // which marks the drive's frame record itself (two marks would name two
  // frames).
  oisMode = 0;
  if (oisModel != nullptr) {
    oisModel->SetMode(0);
    oisModel->ResetEsDetection();
  }
  stabilisation->OisSetRawActuatorValue(x, y);
  return 0;
}

int CLensCtrlDrv::OisActuatorGet(i16* x, i16* y) {
  if (x == nullptr || y == nullptr) {
    CLogger::Print("%s: Invalid NULL param\n", "OisActuatorGet");
    return 1;
  }
  if (stabilisation == nullptr) {
    CLogger::Print("%s: Error, OIS Missing\n", "OisActuatorGet");
    return 1;
  }
  i32 a = 0, b = 0;
  stabilisation->OisGetRawActuatorValue(&a, &b);
  *x = (i16)a, *y = (i16)b;
  return 0;
}

int CLensCtrlDrv::OisEndstopGet(u32 words[4]) {
  if (words == nullptr) return 1;
  // The normal range in every mode, video's alternative set included.
  sOisEndStops s;
  int const rc = OisHardStopQuery(&s, false, false);
  words[0] = (u32)s.xMax, words[1] = (u32)s.xMin, words[2] = (u32)s.yMax, words[3] = (u32)s.yMin;
  return rc;
}

u16 CLensCtrlDrv::OisTemperatureGet() {
  if (stabilisation == nullptr) return 0;
  float const t = stabilisation->OisTemperatureGet();
  return t > 0.0f && t < 65535.0f ? (u16)t : 0;
}

void CLensCtrlDrv::OisOutputDisturbanceSet(i32 x, i32 y) {
  oisOutputDisturbance[0] = x, oisOutputDisturbance[1] = y;
  oisInputDisturbance[0] = oisInputDisturbance[1] = 0;
}

void CLensCtrlDrv::OisInputDisturbanceSet(i32 x, i32 y) {
  oisInputDisturbance[0] = x, oisInputDisturbance[1] = y;
  oisOutputDisturbance[0] = oisOutputDisturbance[1] = 0;
}

int CLensCtrlDrv::OisContactStopValueSet(u32 um) {
  if (um > 100) {
    CLogger::Print("OIS contact stop offset of %uum not allowed (above max allowed of %uum)\n", um, 100u);
    return 1;
  }
  contactStopBuffer = (i32)(um * 256);
  CLogger::Print("OIS contact stop buffer set to %uum offset\n", um);
  return 0;
}

// ---- end stops and offsets ----

// Video stabilisation (mode 5) works inside the actuator's alternative set.
int CLensCtrlDrv::OisHardStopPosGet(sOisEndStops* s, bool clamp, bool alternative) const {
  return OisHardStopQuery(s, clamp, alternative || oisMode == 5);
}

int CLensCtrlDrv::OisHardStopQuery(sOisEndStops* s, bool clamp, bool alternative) const {
  if (s == nullptr) return 1;
  *s = {kFullRange, -kFullRange, kFullRange, -kFullRange};
  if (stabilisation == nullptr || !oisCalValid) return 1;
  i32 const px = alternative ? oisCal.contactHardStopPX : oisCal.hardStopPX;
  i32 const nx = alternative ? oisCal.contactHardStopNX : oisCal.hardStopNX;
  i32 const py = alternative ? oisCal.contactHardStopPY : oisCal.hardStopPY;
  i32 const ny = alternative ? oisCal.contactHardStopNY : oisCal.hardStopNY;
  // A record without stops (or with crossed ones) keeps the defaults.
  if (px > nx && py > ny) *s = {px, nx, py, ny};
  if (oisEsBufferEnable) {
    s->xMax -= oisEsMargins.xMax, s->xMin += oisEsMargins.xMin;
    s->yMax -= oisEsMargins.yMax, s->yMin += oisEsMargins.yMin;
  }
  if (clamp) {
    if (s->xMax > kFullRange) s->xMax = kFullRange;
    if (s->yMax > kFullRange) s->yMax = kFullRange;
    if (s->xMin < -kFullRange) s->xMin = -kFullRange;
    if (s->yMin < -kFullRange) s->yMin = -kFullRange;
  }
  return 0;
}

void CLensCtrlDrv::OisGravityOffsetConstrained(i32* x, i32* y, bool clamp) const {
  sOisEndStops s;
  OisHardStopPosGet(&s, clamp);
  ::OisGravityOffsetConstrained(x, y, s);
}

void CLensCtrlDrv::OisGravityOffsetConstrainedVideo(i32* x, i32* y, bool preset) const {
  if (x == nullptr || y == nullptr) return;
  sOisEndStops s;
  OisHardStopPosGet(&s, false);
  if (!preset) {
    ::OisGravityOffsetConstrained(x, y, s, contactStopBuffer);
    return;
  }
  i32 const mx = s.xMax < 20480 ? s.xMax : 20480, my = s.yMax < 20480 ? s.yMax : 20480;
  *x = mx - 20480 > s.xMin + 20480 ? mx - 20480 : s.xMin + 20480;
  *y = my - 20480 > s.yMin + 20480 ? my - 20480 : s.yMin + 20480;
}

void CLensCtrlDrv::OisUpdateExternalDisturbanceEst(i32 px, i32 py, i32 dx, i32 dy) {
  sOisEndStops s;
  OisHardStopPosGet(&s, false, true);
  oisDisturbance.Update(px, py, dx, dy, s);
}

// ---- motion ----

double CLensCtrlDrv::OisFocalLength() {
  u32 const efl = stabilisation != nullptr ? stabilisation->ApsGetEFL() : 0;
  if (efl != 0) return (double)efl / 65536.0 * 1000.0 * 256.0;
  switch (sensor != nullptr ? sensor->GetProjectID() : 0) {
    case 13: case 23: case 25: case 35: case 44: case 49: case 57: case 88:
      return 1013760.0;  // 3.96 mm
    default:
      return 1689600.0;  // 6.6 mm
  }
}

namespace {

// A front camera's image is a mirror of the device's x axis (its columns run
// against it), so a turn moves its image, and the lens that holds it, the
// other way along the rows. The rows run along the device's y axis: the
// mirror negates a rotation's x and z parts (as the video stabilisation's
// camera model does for the same camera).
_sQuaternion SeenBy(u32 channel, _sQuaternion q) {
  if (CServices::GetCameraOrientationByChannelId(channel) == 1) q.x = -q.x, q.z = -q.z;
  return q;
}

}  // namespace

void CLensCtrlDrv::OisMotionDataToTarget(_sQuaternion const* d, i32* x, i32* y) {
  if (d == nullptr || x == nullptr || y == nullptr) return;
  ::OisMotionDataToTarget(SeenBy(channel, *d), OisFocalLength(), x, y);
}

void CLensCtrlDrv::DegOisMotionDataToTargetRates(_sQuaternion const* r, float* rx, float* ry, double seconds) {
  if (r == nullptr || rx == nullptr || ry == nullptr) return;
  oisRates.Rates(SeenBy(channel, *r), OisFocalLength(), seconds, rx, ry);
}

void CLensCtrlDrv::OisMotionDataProcess(sMotionDataMeta const* m) {
  if (stabilisation == nullptr || m == nullptr || m->layout == kMotionLayoutRaw) return;
  // The record's feed-forward selector and motion-rate bit switch the law.
  if (m->layout == kMotionKindComplete && oisModel != nullptr) {
    if (m->blockByte54 != oisFfwSelector) oisModel->SetUseFFWOverride(m->blockByte54 == 10);
    oisFfwSelector = m->blockByte54;
    u8 const rateBit = (m->accelerationFlag >> 1) & 1;
    if (rateBit != oisMotionRateBit) oisModel->SetMotionDataRate(rateBit);
    oisMotionRateBit = rateBit;
  }
  _sQuaternion q = m->layout == kMotionKindComplete ? m->predicted : m->layout == 1 ? m->attitude : kIdentity;
  // A record whose attitude is not a finite rotation is taken as no motion.
  double const n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  if (!(n > 0.5 && n < 2.0)) q = kIdentity;
  u64 const now = IspTimeCodeGet();
  u32 const hz = IspTimestampFrequency();
  // The first record (or one from before a reset of the time code) starts
  // the references afresh.
  double const dt = oisLastMotionTime == 0 || now < oisLastMotionTime || hz == 0
                        ? 1.0
                        : (double)(now - oisLastMotionTime) / (double)hz;
  if (dt > 0.03) oisReference = oisRateReference = oisAbwState = q;
  u32 const mode = oisMode;
  i32 t[2] = {oisTarget[0], oisTarget[1]};
  if (IsMotionMode(mode)) {
    _sQuaternion const d = _GVSMultiplyByInverseOfQuaternion(&q, &oisReference);
    OisMotionDataToTarget(&d, &t[0], &t[1]);
    OisGravityOffsetConstrained(&oisGravity[0], &oisGravity[1], true);
    if (oisSettleRequest && !oisSettling.Running()) {
      oisSettling.Start(t[0], t[1]);
      oisSettleRequest = 0;
    }
    if (oisSettling.Running() && !oisSettling.Done()) {
      t[0] = t[1] = 0;
      oisGravity[0] = oisGravity[1] = oisPreviewCarry[0] = oisPreviewCarry[1] = 0;
      oisReference = q;
    } else if (oisPreviousMode == 9) {
      t[0] += oisPreviewCarry[0], t[1] += oisPreviewCarry[1];
    } else {
      t[0] += oisGravity[0], t[1] += oisGravity[1];
    }
  } else if (mode == 5 || mode == 9) {
    perAxisAdaptiveBandwidthController(&q, &oisAbwState, dt, &oisWorkers, &oisAbwOutput);
    OisMotionDataToTarget(&oisAbwOutput, &t[0], &t[1]);
    if (mode == 5 && oisBoost == 0) {
      OisGravityOffsetConstrainedVideo(&oisGravity[0], &oisGravity[1], false);
    } else if (mode == 5) {
      sOisEndStops s;
      OisHardStopPosGet(&s, true, true);
      ::OisGravityOffsetConstrained(&oisGravity[0], &oisGravity[1], s);
    } else {
      OisGravityOffsetConstrained(&oisGravity[0], &oisGravity[1], true);
    }
    t[0] += oisGravity[0], t[1] += oisGravity[1];
    if (mode == 9) {
      i32 const lim = (i32)(activePreviewLimit > 0x7FFFFFFFu ? 0x7FFFFFFFu : activePreviewLimit);
      t[0] = Clamp(t[0], -lim, lim), t[1] = Clamp(t[1], -lim, lim);
      oisPreviewCarry[0] = t[0], oisPreviewCarry[1] = t[1];
    }
  }
  if (!IsMotionMode(mode)) {
    oisGravity[0] = oisDisturbance.X(), oisGravity[1] = oisDisturbance.Y();
    oisReference = q;
  }
  if (mode != 5 && mode != 9) oisAbwState = q;
  bool const clamp = IsMotionMode(mode) || mode == 7 || (mode == 2 && !oisHostPosition);
  sOisEndStops s;
  OisHardStopPosGet(&s, clamp);
  // The degraded path: image-plane rates from the attitude increments.
  if (mode != kOisModeOff && mode != 5 && mode != 9 && oisLastSampleTime != 0 && oisDegraded != nullptr) {
    _sQuaternion const r = _GVSMultiplyByInverseOfQuaternion(&q, &oisRateReference);
    double const seconds =
        m->sncTimestamp >= oisLastSampleTime ? (double)(m->sncTimestamp - oisLastSampleTime) / 1000000.0 : 0.0;
    float rx = 0, ry = 0;
    DegOisMotionDataToTargetRates(&r, &rx, &ry, seconds);
    DegradedOISModeInputs in = {(int)mode, rx / 256.0f, ry / 256.0f, (float)oisGravity[0] / 256.0f,
                                (float)oisGravity[1] / 256.0f};
    float ox = 0, oy = 0;
    oisDegraded->update(&in, &ox, &oy);
    if (mode == 8 && isfinite(ox) && isfinite(oy)) t[0] = TruncSat(ox * 256.0), t[1] = TruncSat(oy * 256.0);
  }
  oisUnclamped[0] = t[0], oisUnclamped[1] = t[1];
  oisTarget[0] = Clamp(t[0], s.xMin, s.xMax);
  oisTarget[1] = Clamp(t[1], s.yMin, s.yMax);
  if (oisVerbose & 2)
    CLogger::Print("MotionDataProcess:  %8.8f, qx, %8.8f, %8.8f, %8.8f, %8.8f \n", dt, q.w, q.x, q.y, q.z);
  oisLastMotionTime = now;
  oisLastSampleTime = m->sncTimestamp;
}

// ---- the loop step ----

void CLensCtrlDrv::OisStep() {
  if (stabilisation == nullptr) return;
  // Motion that stopped coming: the lens goes back to the centre.
  u64 const now = IspTimeCodeGet();
  u32 const hz = IspTimestampFrequency();
  if (oisLastMotionTime != 0 && hz != 0 && now > oisLastMotionTime &&
      (double)(now - oisLastMotionTime) / (double)hz > 0.03) {
    oisLastMotionTime = now;
    oisTarget[0] = oisTarget[1] = 0;
    ++oisNoMotionCount;
  }
  i32 px = 0, py = 0;
  stabilisation->OisGetPosition(&px, &py);
  oisCurrent[0] = px, oisCurrent[1] = py;
  oisTickTarget[0] = oisTarget[0], oisTickTarget[1] = oisTarget[1];
  oisTickPosition[0] = px, oisTickPosition[1] = py;
  if (oisSafeState && oisMode != 0) {
    if (oisModel != nullptr) {
      i32 ux = 0, uy = 0;
      oisModel->SafeStateStep(&px, &py, &ux, &uy);
      stabilisation->OisMoveToPosition(ux, uy);
    }
    return;
  }
  if (oisMode == 0) {
    OisUpdateExternalDisturbanceEst(px, py, 0, 0);
    oisGravity[0] = oisDisturbance.X(), oisGravity[1] = oisDisturbance.Y();
    return;
  }
  if (oisMode == kOisModeOff || oisModel == nullptr) return;
  if (oisEsEnable) {
    u32 const r = oisModel->EsDetection(oisTarget[0], oisTarget[1], oisUnclamped[0], oisUnclamped[1],
                                        px - oisTarget[0] + oisFeedback[0], py - oisTarget[1] + oisFeedback[1], px,
                                        py, oisEsBufferEnable ? &oisEsMargins : nullptr);
    // An oscillation against an end stop: with recovery on, the law leads
    // the lens from where it is to the slow disturbance estimate (its
    // resting place).
    if (r == 4 && oisEsdRecovery) oisModel->SetOisEsdRecoveryMode(px, py, oisDisturbance.X(), oisDisturbance.Y());
  }
  px += oisOutputDisturbance[0], py += oisOutputDisturbance[1];
  // The position read now answers the target set before this tick.
  oisTickTarget[0] = oisTarget[0], oisTickTarget[1] = oisTarget[1];
  oisTickPosition[0] = px, oisTickPosition[1] = py;
  OisFrameAccumulate(px, py, oisTarget[0], oisTarget[1]);
  i32 ux = 0, uy = 0;
  oisModel->Step(oisTarget[0] - oisFeedback[0], oisTarget[1] - oisFeedback[1], px, py, &ux, &uy);
  ux += oisInputDisturbance[0], uy += oisInputDisturbance[1];
  stabilisation->OisMoveToPosition(ux, uy);
  i32 ax = ux, ay = uy;
  stabilisation->OisGetLastDriveValue(&ax, &ay);
  OisUpdateExternalDisturbanceEst(px, py, ax, ay);
  if (oisMode == 7) {
    oisTarget[0] = oisDisturbance.X(), oisTarget[1] = oisDisturbance.Y();
    OisGravityOffsetConstrained(&oisTarget[0], &oisTarget[1], true);
  } else if (oisMode == 2 && !oisHostPosition) {
    oisTarget[0] = oisDisturbance.X(), oisTarget[1] = oisDisturbance.Y();
  }
  oisFeedback[0] = TruncSat(0.9 * ((double)ux - (double)ax));
  oisFeedback[1] = TruncSat(0.9 * ((double)uy - (double)ay));
  if (oisSettling.Running() && oisSettling.Step(px, py)) oisSettling.UpdateStats();
  ++oisSteps;
  OisMetaDataAppend(now);
  if (oisVerbose)
    CLogger::Print("OIS: %4.4f, T: %5.5f, %5.5f, E, %5.5f, %5.5f, D, %5.5f, %5.5f,(um)h1, %d, h2, %d, b1, %d, b2, %d \n",
                   (double)oisSteps, oisTarget[0] / 256.0, oisTarget[1] / 256.0, (oisTarget[0] - px) / 256.0,
                   (oisTarget[1] - py) / 256.0, oisDisturbance.X() / 256.0, oisDisturbance.Y() / 256.0, (int)hall[0],
                   (int)hall[1], (int)coilDrive[0], (int)coilDrive[1]);
}
