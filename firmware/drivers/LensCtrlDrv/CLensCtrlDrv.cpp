/*
 * Runs the lens control of one channel: a periodic tick starts an actuator position read, and the
 * end of that read steps the focus and stabilisation loops. TimerEvent marks a read pending and
 * triggers it; I2CEvent handles its completion, takes the raw values, updates the temperature,
 * checks for thermal shutdown and steps the loops, after which the read is marked consumed. The
 * two read states join these halves, so code that stops or restarts the loops has to reset them as
 * well. The focus run mode is kept in the lens service under the channel number, not in this
 * object. A thermal shutdown moves both loops to backup modes until Stop or RecoverFromSafeMode
 * ends that state.
 */
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"

#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "bases/CImageSensor.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/LensCtrlDrv/CApsModelDrv.h"
#include "drivers/LensCtrlDrv/DegradedOISMode.h"
#include "lumo/lumoFormat.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "rtxcapi.h"
#include "service/CLensService.h"

// The focus, stabilisation and sensor devices are borrowed: the destructor detaches from the first
// two but deletes none of them. Focus or stabilisation may be null, and the tick mode chosen in
// the body records which combination is present.
CLensCtrlDrv::CLensCtrlDrv(char const* name, CObject* parent, CAutoFocusDevice* f, COisDevice* s, CImageSensor* n,
                           void* fsm, long readDone, long modeSwitch, u32 ch)
    : CObject(name, parent),
      focus(f),
      stabilisation(s),
      sensor(n),
      apsModel(nullptr),
      focusFsm(fsm),
      readDoneSema(readDone),
      modeSwitchSema(modeSwitch),
      channel(ch),
      tickMode(kTickNone),
      apsReadState(0),
      oisReadState(0),
      readsForeign(0),
      apsMiss(0),
      oisMiss(0),
      oisMode(kOisModeOff),
      apsRequestedMode(0),
      tsdCount(0),
      inSafeMode(0),
      forceTsd(0),
      oisSafeState(0),
      firstCheckDone(0),
      tsdDetected(0),
      frameLatch(0),
      metaLogCollect(0),
      temperatureValid(0),
      temperatureOverride(0),
      rawTemperature(25.0f),
      coilDrive{0, 0, 0},
      apsRaw{0, 0},
      hall{0, 0},
      powerRegWord(0xFFFFFFFFu),
      metaLogCounter{0, 0, 0, 0},
      adjacent{0, 0},
      activePreviewLimit(0),
      apsStatus(kApsStatusNotBegun),
      apsHold(0),
      readsStarted(0),
      readsDone(0),
      neutralPosition(0),
      apsCalValid(0),
      clTarget(0),
      olTarget(0),
      objectDistance(kDefaultObjectDistance),
      opticalNow(0),
      distanceNow(0),
      refOffset(0),
      driveOffset(0),
      refAtStart(0),
      settle(0),
      firstRun(0),
      modelOpenLoop(0),
      ffEnabled(0),
      driveError(0),
      inputDisturbance(0),
      outputDisturbance(0),
      sensedPosition(0),
      lastDrive(0),
      lastU(0),
      filteredTemperature(-200.0f),
      apsTicks(0),
      metaEnable{0, 0, 0, 0},
      apsLog(nullptr),
      apsReducedLog(nullptr),
      apsModeOpenFrame(0),
      safeModeReport(0),
      motionStatus(0),
      oisStatusWord(0),
      scriptLock(0),
      scriptTable(nullptr),
      scriptCount(0),
      scriptRunning(0),
      scriptIndex(0),
      oisModel(nullptr),
      oisDegraded(nullptr),
      oisCalValid(0),
      oisPreviousMode(kOisModeOff),
      oisBoost(0),
      oisVerbose(0),
      oisLastMotionTime(0),
      oisLastSampleTime(0),
      oisExitPending(0),
      oisSwitchEntered(0),
      oisGravityHoldSeen(0),
      oisHostPosition(0),
      oisEndStopQuery(1),
      oisSettleRequest(0),
      oisEsEnable(0),
      oisEsBufferEnable(0),
      oisEsdRecovery(0),
      oisReference{1, 0, 0, 0},
      oisRateReference{1, 0, 0, 0},
      oisAbwState{1, 0, 0, 0},
      oisAbwOutput{1, 0, 0, 0},
      oisWorkers{{nullptr, nullptr, nullptr}},
      oisGravity{0, 0},
      oisPreviewCarry{0, 0},
      oisTarget{0, 0},
      oisUnclamped{0, 0},
      oisCurrent{0, 0},
      oisFeedback{0, 0},
      oisOutputDisturbance{0, 0},
      oisInputDisturbance{0, 0},
      oisEsMargins{0, 0, 0, 0},
      contactStopBuffer(0),
      oisSteps(0),
      oisFfwSelector(10),
      oisMotionRateBit(0),
      oisNoMotionCount(0),
      oisLog(nullptr),
      oisSwitchTimer(nullptr),
      oisSwitchPending(0) {
  // Zero stands for no lock, either because there is no pool or because none was acquired; the
  // destructor tests for the same value before giving it back.
  scriptLock = CResourcePool::instance != nullptr ? CResourcePool::instance->ObjectAcquire() : 0;
  if (scriptLock != 0) KS_defres(scriptLock, 1);
  memset(&apsCal, 0, sizeof apsCal);
  memset(apsStats, 0, sizeof apsStats);
  memset(&startupStats, 0, sizeof startupStats);
  memset(&fieldCal, 0, sizeof fieldCal);
  memset(lensWords, 0, sizeof lensWords);
  FrameStatsRestart();
  if (focus != nullptr) {
    neutralPosition = focus->ApsGetNeutralPositionValue();
    // The device gets the semaphore to signal when a read ends. The destructor sets it back to 0,
    // so that the device no longer signals on behalf of a driver that is gone.
    focus->StreamCompletionSet((u64)readDone);
  }
  // Both pointers may name one combined actuator, which already has the semaphore from the focus
  // branch; only a separate stabiliser needs its own call.
  if (stabilisation != nullptr && (CAutoFocusDevice*)stabilisation != focus)
    stabilisation->StreamCompletionSet((u64)readDone);
  // Which read a tick starts: one stabilisation read serves both loops on a
  // combined actuator; a gravity-compensated open-loop actuator reads nothing.
  bool const aps = focus != nullptr && focus->ApsPresentGet() != 0;
  if (aps) {
    char n[32];
    lumo_snprintf(n, sizeof n, "ApsModel%u", ch);
    apsModel = new CApsModelDrv(n, this);
    apsLog = (u8*)_lumoCalloc(1, kApsSectionSize);
    apsReducedLog = (u8*)_lumoCalloc(1, kApsReducedSectionSize);
    // A failed allocation is logged and construction carries on, so code that uses either log has
    // to allow for a null pointer.
    if (apsLog == nullptr || apsReducedLog == nullptr)
      LUMO_ERR("%s: no memory for the focus sample logs\n", name);
  }
  // The order of the tests matters. Focus with position sensing plus a stabiliser gives
  // kTickApsOis, and a stabiliser alone gives kTickOis. A focus device with neither sensing,
  // gravity compensation nor a stabiliser matches no branch and stays at kTickNone, where the tick
  // starts no read.
  if (focus != nullptr && focus->GCOLEnableGet() != 0 && !aps && stabilisation == nullptr)
    tickMode = kTickOpenLoop;
  else if (stabilisation != nullptr)
    tickMode = aps ? kTickApsOis : kTickOis;
  else if (aps)
    tickMode = kTickAps;
  // The state machine exists only where the focus device offers an inner loop on top of position
  // sensing; otherwise the pointer is not set here. The channel number in the name keeps instances
  // apart.
  if (aps && focus->ApsInnerLoopAvailableGet() != 0 && CFSM::instance != nullptr) {
    char n[32];
    lumo_snprintf(n, sizeof n, "ApsInnerLoop%u", ch);
    apsInnerLoopFsm = CFSM::instance->Create(m_apsInnerLoopFSMDefinition, n, this, kIlStopped, 32, 0, 10);
  }
  if (focus != nullptr) ApsInitParameter();
  if (CLensService::instance != nullptr) CLensService::instance->SetApsRunMode(channel, 0);
  OisInit();
  if (stabilisation != nullptr) OisInitParameter();
}

// The state machines go first because the focus one at least was created with this object as its
// context. The devices are detached last and are still called here, so they must outlive the
// driver.
CLensCtrlDrv::~CLensCtrlDrv() {
  if (apsInnerLoopFsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(apsInnerLoopFsm);
  if (oisInnerLoopFsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(oisInnerLoopFsm);
  delete apsModel;
  delete oisModel;
  delete oisDegraded;
  cleanAdaptiveBandwidthControllerWorkers(&oisWorkers);
  _lumoFree(oisLog);
  if (oisSwitchTimer != nullptr) {
    // Stopped before it goes back to the pool, since a timer still running could expire in the
    // hands of its next user.
    KS_stop_timer(oisSwitchTimer);
    if (CTimerPool::instance != nullptr) CTimerPool::instance->Return(oisSwitchTimer);
  }
  _lumoFree(apsLog);
  _lumoFree(scriptTable);
  if (scriptLock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(scriptLock);
  _lumoFree(apsReducedLog);
  if (focus != nullptr) focus->StreamCompletionSet(0);
  if (stabilisation != nullptr) stabilisation->StreamCompletionSet(0);
}


// Without a lens service the mode reads as 0, which the tick and the completion path treat as
// focus loop off.
u32 CLensCtrlDrv::ApsRunMode() const {
  return CLensService::instance != nullptr ? CLensService::instance->GetApsRunMode(channel) : 0;
}

// ---- life cycle ----

int CLensCtrlDrv::Start(bool warm) {
  // A warm start keeps the frame latch, the log collection state and the thermal shutdown count; a
  // cold start clears them. The read states and miss counts are reset either way.
  if (!warm) {
    frameLatch = 0;
    MetaLogCollectSet(false);
    metaLogCollect = 0;
    tsdCount = 0;
  }
  if (focus != nullptr) {
    focus->Reset();
    focus->Start();
    ApsStart(warm);
  }
  OisStart();
  // A read left pending from before the start would make the first tick count a miss instead of
  // starting a fresh read.
  apsReadState = oisReadState = 0;
  apsMiss = oisMiss = 0;
  return 0;
}

int CLensCtrlDrv::Stop() {
  if (stabilisation != nullptr) OisStop();
  if (focus != nullptr) ApsStop();
  // EnterSafeMode turned the device's thermal shutdown off, and a non-zero count is the record of
  // that. It is therefore tested before the count is cleared.
  if (focus != nullptr && tsdCount != 0) focus->ThermalShutdownEnableSet(true);
  tsdCount = 0;
  inSafeMode = 0;
  metaLogCollect = 0;
  apsReadState = oisReadState = 0;
  return 0;
}

// Turns both loops off without stopping the devices. As the read states are cleared, a completion
// that arrives afterwards is counted as foreign and steps nothing.
int CLensCtrlDrv::Suspend() {
  if (stabilisation != nullptr) OisModeSet(kOisModeOff);
  // Set directly as well, so that the mode is off even when there is no stabiliser and OisModeSet
  // was not called.
  oisMode = kOisModeOff;
  if (CLensService::instance != nullptr) CLensService::instance->SetApsRunMode(channel, 0);
  apsRequestedMode = 0;
  if (stabilisation != nullptr) OisInitParameter();
  oisLastMotionTime = oisLastSampleTime = 0;
  apsReadState = oisReadState = 0;
  return 0;
}

// Does nothing and still returns 0 unless safe mode was entered, so a repeated call is harmless.
// Otherwise it stops both loops, clears the shutdown state and then brings the devices up again as
// for a cold start.
int CLensCtrlDrv::RecoverFromSafeMode() {
  if (tsdCount == 0) return 0;
  if (stabilisation != nullptr) OisStop();
  if (focus != nullptr) {
    ApsStop();
    focus->ThermalShutdownEnableSet(true);
  }
  tsdCount = 0;
  inSafeMode = 0;
  forceTsd = 0;
  oisSafeState = 0;
  metaLogCollect = 0;
  CLogger::Print("%s ch  recovering\n", name);
  frameLatch = 0;
  for (u32& c : metaLogCounter) c = 0;
  apsStatus &= ~kApsStatusSafeMode;
  if (focus != nullptr) {
    focus->Reset();
    focus->Start();
    ApsStart(false);
  }
  OisStart();
  return 0;
}

// Turning collection on restarts the counters from zero. Turning it off leaves them as they are,
// so the last totals can still be read.
void CLensCtrlDrv::MetaLogCollectSet(bool on) {
  if (on)
    for (u32& c : metaLogCounter) c = 0;
  metaLogCollect = on ? 1 : 0;
}

// ---- the control tick ----

int CLensCtrlDrv::TimerEvent() {
  // Read once, so that the whole tick decides on one value even if the service's mode changes
  // meanwhile.
  u32 const mode = ApsRunMode();
  auto startOis = [this] {
    if (stabilisation != nullptr) stabilisation->OisTriggerPositionRead();
    ++readsStarted;
  };
  switch (tickMode) {
    case kTickOis:
      if (oisMode == kOisModeOff) break;
      if (oisReadState != kReadPending) {
        oisReadState = kReadPending;
        startOis();
      } else {
        ++oisMiss;
      }
      break;
    case kTickAps:
      if (mode == 0) break;
      if (apsReadState != kReadPending) {
        apsReadState = kReadPending;
        // No null check is needed: this tick mode is chosen only when a focus device with position
        // sensing is present.
        focus->APSTriggerPositionRead();
        ++readsStarted;
      } else {
        // A read still out: started again on the first two misses only.
        ++apsMiss;
        // With a read that never ends, the tick that set it pending triggers once, misses 1 and 2
        // trigger again, and from miss 3 on the tick only counts. ProcessFVSync zeroes the count
        // at a new frame, which allows two more tries.
        if (apsMiss < 3) {
          focus->APSTriggerPositionRead();
          ++readsStarted;
        }
      }
      break;
    case kTickApsOis: {
      // Says that the stabiliser wants a read on this tick, either a new one or a retry. The read
      // itself is started further down, so that both loops together cause at most one per tick.
      bool due = false;
      if (oisMode != kOisModeOff) {
        if (oisReadState != kReadPending) {
          oisReadState = kReadPending;
          due = true;
        } else {
          // The count goes up on each miss, but only the first two ask for a retry.
          due = ++oisMiss < 3;
        }
      }
      if (mode == 0) {
        if (due) startOis();
      } else if (apsReadState != kReadPending) {
        apsReadState = kReadPending;
        // This read serves the stabiliser too, so its request needs no trigger of its own. It is
        // started even when the stabiliser has used up its retries, because focus needs a new
        // read.
        startOis();
      } else {
        ++apsMiss;
        // One loop may be past its retry limit while the other is not; either one still within it
        // is enough to trigger again.
        if (due || apsMiss < 3) startOis();
      }
      break;
    }
    case kTickOpenLoop:
      // Nothing is read in this mode, so the tick signals the end itself and the usual completion
      // path still runs. I2CEvent lets this mode through although no read is pending.
      if (readDoneSema != 0) KS_signal(readDoneSema);
      break;
    default:
      break;
  }
  // The settle checks run on every tick, also when no read was started or one is still out.
  ApsInnerLoopCheckSettle(false);
  OisInnerLoopCheckSettle();
  return 0;
}

// The actuator signals every read's end to this driver, also of reads it
// did not start (capture's own stabilisation and position-sensing reads of
// the same actuator, an isolated position read). Only the end of a tick's
// read runs the loops: a step for each of those would run the laws, made
// for one step a millisecond, faster than the tick.
int CLensCtrlDrv::I2CEvent() {
  // One pending state is enough to accept the completion, since a single read can serve both
  // loops. Open-loop ticks mark nothing pending and are exempt.
  if (tickMode != kTickOpenLoop && oisReadState != kReadPending && apsReadState != kReadPending) {
    ++readsForeign;
    return 0;
  }
  ++readsDone;
  // With stabilisation off the focus mode decides: 0 runs no loop at all. Otherwise a fitted
  // stabiliser still takes the combined path, which then skips the stabilisation step.
  if (oisMode == kOisModeOff) {
    if (ApsRunMode() == 0) return 0;
    return stabilisation == nullptr ? I2CEventApsOnly() : I2CEventApsOis();
  }
  return I2CEventApsOis();
}

// Focus-only tick: the APS values are in; temperature, TSD, focus step.
int CLensCtrlDrv::I2CEventApsOnly() {
  u64 const now = IspTimeCodeGet();
  i32 raw[3] = {0, 0, 0};  // W, E and the chip's third word
  if (focus != nullptr) focus->ApsGetRawSensorMeasurement(raw);
  apsRaw[0] = raw[0], apsRaw[1] = raw[1];
  // There are no Hall values on this path. Zeroing them leaves DetectTSDEvent to decide by the
  // focus sensor words alone.
  hall[0] = hall[1] = 0;
  if (rawTemperature < 1.0f) rawTemperature = 1.0f;
  if (focus != nullptr && !temperatureOverride) rawTemperature = focus->GetLensTemperture();
  ApsUpdateTemperatureDisturbanceEst(rawTemperature);
  if (focus != nullptr) focus->LensTemperatureSet(filteredTemperature);
  // A forced request enters safe mode whatever the count is; detection runs only while the count
  // is zero, so an event already being handled is not detected again on each tick.
  if (forceTsd || (tsdCount == 0 && DetectTSDEvent())) EnterSafeMode();
  if (scriptTable != nullptr && scriptCount != 0 && scriptRunning) RunAFTestScript(nullptr);
  // Read after the shutdown check and the test script, so that a mode change made by either takes
  // effect on this tick.
  u32 const mode = ApsRunMode();
  if (mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 6 || mode == 7 || mode == 9) {
    if (focus != nullptr && focus->ApsPresentGet()) RunAps(mode, now);
    // Marked consumed even when no focus step ran; otherwise the next tick would take the read for
    // one still out and count a miss.
    apsReadState = kReadConsumed;
  }
  return 0;
}

int CLensCtrlDrv::I2CEventApsOis() {
  u64 const now = IspTimeCodeGet();
  if (stabilisation != nullptr) {
    i32 hx = 0, hy = 0, dx = 0, dy = 0;
    // The Hall values have to be in place before DetectTSDEvent runs below, which takes two zeros
    // as a sign of shutdown.
    stabilisation->OisGetRawSensorMeasurement(&hx, &hy);
    stabilisation->OisGetRawActuatorValue(&dx, &dy);
    hall[0] = hx, hall[1] = hy;
    coilDrive[0] = (i16)dx, coilDrive[1] = (i16)dy;
  }
  if (focus != nullptr && focus->ApsPresentGet()) {
    i32 raw[3] = {0, 0, 0};
    focus->ApsGetRawSensorMeasurement(raw);
    apsRaw[0] = raw[0], apsRaw[1] = raw[1];
  }
  if (rawTemperature < 1.0f) rawTemperature = 1.0f;
  if (focus != nullptr && !temperatureOverride) rawTemperature = focus->GetLensTemperture();
  ApsUpdateTemperatureDisturbanceEst(rawTemperature);
  if (focus != nullptr) focus->LensTemperatureSet(filteredTemperature);
  if (forceTsd || (tsdCount == 0 && DetectTSDEvent())) EnterSafeMode();
  if (scriptTable != nullptr && scriptCount != 0 && scriptRunning) RunAFTestScript(nullptr);
  u32 const mode = ApsRunMode();
  if (mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 6 || mode == 7 || mode == 9) {
    if (focus != nullptr && focus->ApsPresentGet()) RunAps(mode, now);
    apsReadState = kReadConsumed;
  }
  // Comes after the filter update, so that the stabiliser's model sees this tick's temperature and
  // not the last one.
  if (oisModel != nullptr) oisModel->UpdateTemperatureModel(filteredTemperature);
  // A tick without the closed loop tracks nothing: its sample carries the
  // target in force and the position as read.
  oisTickTarget[0] = oisTarget[0], oisTickTarget[1] = oisTarget[1];
  bool stepped = false;
  // While the chip's own loop settles the firmware loop leaves the
  // stabiliser alone; the read is taken all the same, so that the next
  // tick starts a new one.
  if (oisMode != kOisModeOff) {
    if (OisInnerLoopStateGet() != kIlRunningEnabled) OisStep(), stepped = true;
    oisReadState = kReadConsumed;
  }
  if (stabilisation != nullptr) {
    // Without a firmware step the position is fetched from the device, so the sample added below
    // does not repeat an older tick's value.
    if (!stepped) stabilisation->OisGetPosition(&oisTickPosition[0], &oisTickPosition[1]);
    OisStatusBitsRaise();
    OisPositionSampleAdd(now);
  }
  return 0;
}

// The tick's stabilisation sample goes to the lens service's ring, which the
// video stabiliser, the distortion and the phase-detection set-ups read.
void CLensCtrlDrv::OisPositionSampleAdd(u64 now) {
  // Without a service there is no ring to fill and the sample is dropped. The stabiliser is used
  // unchecked further down, so the caller must have made sure that it exists.
  CLensService* service = CLensService::instance;
  if (service == nullptr) return;
  auto const sat = [](i64 v) { return v > 0x7FFFFFFF ? (i32)0x7FFFFFFF : (i32)v; };
  _sLenPositionXY s = {};
  s.targetX = oisTickTarget[0], s.targetY = oisTickTarget[1];
  s.positionX = oisTickPosition[0], s.positionY = oisTickPosition[1];
  s.hall1 = (i16)hall[0], s.hall2 = (i16)hall[1];
  i32 dx = 0, dy = 0;
  stabilisation->OisGetRawActuatorValue(&dx, &dy);
  s.drive1 = (u16)dx, s.drive2 = (u16)dy;
  s.disturbanceX = oisDisturbance.X(), s.disturbanceY = oisDisturbance.Y();
  // The sums saturate rather than wrap (an hour of large errors).
  s.trackingErrorX = sat(oisTracking.error[0]), s.trackingErrorY = sat(oisTracking.error[1]);
  // The tick count is held at the largest 32-bit value, so a long run does not appear to start
  // again from zero.
  s.trackingTicks = oisTracking.ticks > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)oisTracking.ticks;
  s.boost = oisBoost != 0 ? 1 : 0;
  // The actuator's status value is not built yet (as in section 13): 0.
  s.status = 0;
  s.sphereCurrent = SphereCurrentWord(stabilisation->OisGetMeanSphereCurrent());
  // The integer positions have 8 fractional bits: a stored 384 becomes 1.5.
  s.x = (float)s.positionX / 256.0f, s.y = (float)s.positionY / 256.0f;
  i32 wx = 0, wy = 0;
  stabilisation->OisGetLastPositionWoFudge(&wx, &wy);
  s.woFudgeX = (float)wx / 256.0f, s.woFudgeY = (float)wy / 256.0f;
  s.timeStamp = now;
  service->AddLenXYPos(channel, &s);
}

// The tick's status bits: the target in force at or beyond a hard stop, the
// stabiliser's drive saturated.
void CLensCtrlDrv::OisStatusBitsRaise() {
  sOisEndStops s;
  OisHardStopPosGet(&s, false);
  // A target exactly on a limit already counts as at the stop. The bits are only added here, never
  // cleared, so a condition lasting one tick stays visible after it has passed.
  if (oisTarget[0] >= s.xMax || oisTarget[0] <= s.xMin || oisTarget[1] >= s.yMax || oisTarget[1] <= s.yMin)
    oisStatusRaised |= kOisStatusAtStop;
  if (stabilisation->OisGetActuatorIsSaturated() != 0) oisStatusRaised |= kOisStatusSaturated;
}


// ---- thermal shutdown ----

int CLensCtrlDrv::DetectTSDEvent() {
  if (focus == nullptr) return 0;
  (void)focus->GetLensTemperture();
  // The first check never reports a shutdown. After that both Hall values must be zero, both focus
  // words must be zero or sensing absent, and the device must confirm it. One non-zero focus word
  // is enough to show live sensors, and then the device status is not queried.
  if (firstCheckDone && hall[0] == 0 && hall[1] == 0) {
    bool const apsLive = focus->ApsPresentGet() != 0 && (apsRaw[0] != 0 || apsRaw[1] != 0);
    if (!apsLive && focus->GetThermalShutdownStatus(nullptr) != 0) {
      tsdDetected = 1;
      CLogger::Print("%s: %s ************** TSD ************** All sensors zero\n", name, "DetectTSDEvent");
      return 1;
    }
  }
  firstCheckDone = 1;
  return 0;
}

// Thermal shutdown is disabled in the device first, then both inner loops are turned off and the
// backup modes set up before the device is started again. The raised count is what later tells
// Stop and RecoverFromSafeMode to enable thermal shutdown again.
void CLensCtrlDrv::EnterSafeMode() {
  CLogger::Print("%s: %s TSD condition detected, forcing backup modes! Occurance %u\n", name, "EnterSafeMode",
                 tsdCount + 1);
  if (focus != nullptr) focus->ThermalShutdownEnableSet(false);
  ApsInnerLoopSet(false);
  apsStatus |= kApsStatusSafeMode;
  // The focus loop falls back to its open-loop backup and stays there
  // until recovery.
  olTarget = clTarget;
  ApsOffsetForceBackupMode(true);
  oisSafeState = 1;
  OisInnerLoopSet(false);
  if (focus != nullptr) {
    focus->ControlRegSet(0);
    focus->Start();
  }
  inSafeMode = 1;
  safeModeReport = 1;
  // Clears the request from SpecialFn, so that one request causes one entry rather than one on
  // every tick.
  forceTsd = 0;
  ++tsdCount;
}

// ---- frames ----

void CLensCtrlDrv::ProcessFVSync() {
  // Only the first call after ProcessRVSync latches the statistics and resets the miss counts;
  // further calls before the next one return here.
  if (frameLatch) return;
  FrameStatsLatch();
  apsMiss = oisMiss = 0;
  frameLatch = 1;
}

void CLensCtrlDrv::ProcessRVSync() { frameLatch = 0; }

void CLensCtrlDrv::TemperatureReadout() {
  if (sensor == nullptr) return;
  float const t = sensor->SensorTemperatureGet();
  // Only the validity flag is kept, not the reading. A later reading of zero or below does not
  // clear it.
  if (t > 0.0f) temperatureValid = 1;
}

void CLensCtrlDrv::NewFrame(void*) {}

// ---- focus moves and device pass-through ----

namespace {
// The point q / 255 of the way from low to high, truncated toward zero and
// clamped to the loop's target range: host-set ends far apart cannot
// overflow it.
i32 RangePoint(i64 low, i64 high, i64 q) {
  // The 64-bit product is divided before low is added, so truncation applies to the distance from
  // low. From -1000 to 1000 with q 128, 256000 / 255 gives 1003 and the result is 3; q 127 gives
  // 996 and thus -4. Ends given in reverse order work too.
  i64 const v = low + (high - low) * q / 255;
  i64 const lim = CLensCtrlDrv::kApsTargetLimit;
  return (i32)(v < -lim ? -lim : v > lim ? lim : v);
}
}  // namespace

// The run mode selects the route. Modes 1, 3, 6 and 7 only set targets for the loop to follow,
// mode 9 sets the closed-loop target and also moves the device, and the other modes move the
// device directly.
void CLensCtrlDrv::MoveToPosition(sLCCmdMoveToPosition const* r) {
  if (focus == nullptr || r == nullptr) return;
  u32 const mode = ApsRunMode();
  u32 const p = r->position;
  i32 zLow = 0, zHigh = 0;
  focus->ClosedLoopFocusSearchLimitsGet(&zLow, &zHigh);
  if (mode == 1 || mode == 3 || mode == 6 || mode == 7) {
    // A logical position (0 to 255) across the focus range: the closed loop
    // takes it through the range ends, the open-loop backup through its
    // linear ends less the drive offset it runs with.
    u32 const q = clToOlMapping ? focus->DoZtoOLMapping(p) : p;
    // Both targets are set on each move, so that whichever loop is running, or takes over later,
    // has one for the same position.
    clTarget = RangePoint(zLow, zHigh, q);
    // In the backup mode itself the tick keeps the open-loop target it
    // drove as the drive offset: subtracting it again would make each move
    // to one position land elsewhere.
    u32 oLow = 0, oHigh = 0;
    focus->APSGetGCOLLinearEnds(&oLow, &oHigh);
    i64 const off = mode == 6 ? 0 : driveOffset;
    // The ends arrive in unsigned variables but are taken as signed. With ends 100 and 900 and an
    // offset of 20 the range becomes 80 to 880, so position 0 gives 80. The subtraction is done in
    // 64 bits and cannot wrap.
    olTarget = RangePoint((i64)(i32)oLow - off, (i64)(i32)oHigh - off, q);
    ApsScheduleTarget();
    focus->CurrentPositionSet((u16)p);
    return;
  }
  if (mode == 9) {
    clTarget = RangePoint(zLow, zHigh, p);
    focus->MoveToPositionVelOL((u16)p, 0);
    return;
  }
  if (r->stepGiven)
    focus->MoveToPosition(r->position, (u32)r->step);
  else
    focus->MoveToPosition(r->position);
  i32 drive = 0, current = 0;
  focus->APSGetRawActuatorValue(&drive);
  focus->APSGetCoilCurrentCode(&current);
  // Keeps the drive read back after the direct move, so the stored value is what the device
  // reports and not what was asked for.
  apsHold = drive;
  coilDrive[2] = (i16)current;
}

void CLensCtrlDrv::PWMModeset(i8 af, i8 ois) {
  // The stabiliser's mode goes in bits 8 to 15 and the focus mode in bits 0 to 7. Going through u8
  // stops a negative value from spreading into the other field: focus -1 with stabiliser 2 gives
  // 0x2FF.
  if (focus != nullptr) focus->SetPWM((u32)(u8)ois << 8 | (u8)af);
}

int CLensCtrlDrv::EnableAFRingingControlSet(u8 on) {
  return focus != nullptr ? focus->EnableAFRingingControlSet(on != 0) : 1;
}

int CLensCtrlDrv::EnableAFRingingControlGet(u8* on) {
  if (focus == nullptr || on == nullptr) return 1;
  return focus->EnableAFRingingControlGet(on);
}

// Returns the temperature in hundredths, truncated toward zero: 25.5 becomes 2550. A missing
// device or null pointer returns 1 and leaves the output untouched.
int CLensCtrlDrv::LensTemperatureGet(i32* out) {
  if (focus == nullptr || out == nullptr) return 1;
  *out = (i32)(focus->GetLensTemperture() * 100.0f);
  return 0;
}

u64 CLensCtrlDrv::getCurret() const {
  // Each signed 16-bit value passes through u16 first, since sign extension would overwrite the
  // fields above it. Drives of 1, -1 and 2 pack to 0x2FFFF0001.
  return (u64)(u16)coilDrive[0] | (u64)(u16)coilDrive[1] << 16 | (u64)(u16)coilDrive[2] << 32;
}


// ---- host properties and special functions ----

int CLensCtrlDrv::PropertyAccess(u32 property, u32 value, bool write) {
  // This property is refused with a log entry, yet returns 0 like the others, so the caller cannot
  // tell from the result.
  if (property == 1336) {
    LUMO_ERR("Property not supported: 0x%x\n", property);
    return 0;
  }
  // The one property handled for reads as well as writes; for the others below, a read has no
  // effect and returns 0.
  if (property == 1840) return ScriptProperty(value, write);
  if (write && property == 1370) ApsInnerLoopSet(value != 0);
  if (write && property == 1389) ApsILGainSetManual(value);
  // Only the values 1 and 8 start a mode switch; others are ignored without an error, as is the
  // write when there is no stabiliser model.
  if (write && property == 1314 && oisModel != nullptr && (value == 1 || value == 8)) OisModeSwitchEnter(value);
  if (write && property == 1315 && oisModel != nullptr) OisSettlingRequest();
  return 0;
}

int CLensCtrlDrv::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) {
  // Only sets a flag, so that safe mode is entered from the completion path, in step with the
  // loops, and not from the caller's context.
  if (a == 0) forceTsd = 1;  // the next tick enters safe mode
  // Selectors 1 and 2 turn the stabiliser's electrostatic-discharge
  // recovery and its dynamic electrostatic buffer on (d 1) or off (d 0).
  if ((a == 1 || a == 2) && b == 0 && c == 0 && d <= 1) {
    u8& flag = a == 1 ? oisEsdRecovery : oisEsBufferEnable;
    flag = (u8)d;
    CLogger::Print(a == 1 ? (d ? "%s: %s ESD Recovery Mode is Enabled. \n" : "%s: %s ESD Recovery Mode is Disabled. \n")
                          : (d ? "%s: %s Dynamic Electrostatic Buffer is Enabled. \n"
                               : "%s: %s Dynamic Electrostatic Buffer is Disabled. \n"),
                   name, "SpecialFn");
  }
  return 0;
}
