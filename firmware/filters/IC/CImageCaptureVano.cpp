// The capture object: construction, signals, the frame loop, the per-frame
// metadata record, capture data start, stop and delivery, and the command
// processor.
#include "filters/AE/AEFrameMeta.h"
#include "filters/IC/CImageCaptureVano.h"

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "common/framework/CRPCClient.h"
#include "common/misc/IspTimeBase.h"
#include "common/misc/IspUtilities.h"
#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "filters/AlgoControl/AlgoControlImageSize.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/DCN/DcnFrameMeta.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "filters/IC/CICTofFrameSeq.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"
#include "service/CCameraServices.h"

namespace {

// Streaming mode → main-machine event.
int const kModeEvent[8] = {MainEvStandbyGo, MainEvDmaGo, MainEvOtfGo, MainEvOtfGo,
                           MainEvDmaOtfGo,  MainEvOtfGo, MainEvOtfGo, MainEvSifDmaGo};

// Lighting word by lighting index.
u32 const kLightingWord[4] = {2, 0, 3, 4};

// Queued commands and their handlers; the minimum byte count of their
// payload (from the channel field on).
struct sQueuedCmd {
  u32 id;
  lumoMsgQueueCallback handler;
  u32 minSize;
  u8 defer;
};

// Ids routed to the queued path besides 0, 1 and those from 215 on.
u8 const kQueuedIds[] = {4,   5,   6,   10,  16,  18,  20,  21,  22,  23,  24,  25,  30,
                         42,  45,  62,  88,  92,  93,  96,  101, 102, 103, 106, 117, 118,
                         119, 120, 133, 152, 153, 163, 164, 166, 167, 171, 178, 196, 208};
// Queued ids that no capture object serves (others do, before it).
u8 const kQueuedNoHandlerIds[] = {96, 103, 106, 117, 118, 120, 171, 178, 208};
// Ids that do nothing here.
u8 const kIgnoredIds[] = {99, 105, 114, 115, 183, 214};

bool In(u8 const* list, unsigned n, unsigned long id) {
  for (unsigned i = 0; i < n; i++)
    if (list[i] == id) return true;
  return false;
}

}  // namespace

CImageCaptureVano::CImageCaptureVano(CObject* parent, char const* objName, int priority, unsigned long ch)
    : CICBase(objName, parent, priority, ch, 1, 11, (int)ch) {
  channel = ch;
  cameraId = ch;
  ProjectorCreate();
  sensor = dummySensor = nullptr;
  busBeforeDummy[0] = busBeforeDummy[1] = busBeforeDummy[2] = nullptr;
  onDummyBus = 0;
  fsm = nullptr;
  cmdPool = nullptr;
  frameQueue = heldQueue = nullptr;
  pendingEntry = nullptr;
  pendingDeferred = 0;
  mainPostDepth = 0;
  lastCmdResult = 0;
  pendingId = 0;
  pendingArgs = nullptr;
  deferredStart = deferredStop = deferredCmd = deferredBoot = nullptr;
  pauseState = 0;
  hostStandby = 0;
  flowType = kNoFlow;
  flowChanged = 0;
  pauseStart = 0;
  pauseStartSet = 0;
  minPause = 0;
  debugFlags = 0;
  debugState = 0;
  projectorSafety = 0;
  projectorHookArg = 0;
  memset(pauseCounts, 0, sizeof pauseCounts);
  acksPending = 0;
  shadingNew = 0;
  criticalPending = 0;
  commandsLost = 0;
  for (auto& s : signals) s = 0;
  syncSema = 0;
  frameDoneTimer = nullptr;
  flashFsm = nullptr;
  ctxFsm = csFsm = nullptr;
  csFrom = csTo = 0;
  csWait = 0;
  csOldConfig = 0;
  readoutKind = 0;
  highFpsState = 0;
  flickerWord = 0;
  savedNormal = {};
  inForce = {};
  savedNormalValid = 0;
  flashTimer = nullptr;
  memset(flashRecord, 0, sizeof flashRecord);
  memset(flashParams, 0, sizeof flashParams);
  flashInProgress = focusAssist = mainFlashWait = mainFlashActive = flashModeByte = flashFrameTag = 0;
  focusDoneFlagsAtFlash = mainFlashDelayMs = remainingMainFrames = lastStrobeMaxLoad = requestedFlashPower = 0;
  mainFlashLevelOverride = 65535;
  preflashHold[0] = preflashHold[1] = 0;
  focusFlashMarks[0] = focusFlashMarks[1] = 0;
  flashRailOff = 0;
  flashPulseEnable = 0;
  flashPulseOnTimeUs = flashPulseMarginUs = 0;
  capturePhase = 0;
  preflashSaved = nullptr;
  contextArea = nullptr;
  memset(&exposureTimeAnswer, 0, sizeof exposureTimeAnswer);
  memset(exposureRegion, 0, sizeof exposureRegion);
  resourceLock = 0;
  prepConfig = 0;
  prepRestart = 0;
  initialised = 0;
  devicesSetUp = 0;
  streaming = 0;
  asyncPreparation = 1;
  framesDropped = 0;
  processedFrames = 0;
  recoveryFrames = recoveryCount = 0;
  sifErrorCount = motionPktErrorCount = lpdpErrorCount = missedArmCount = projErrorCount = flagThrottle = 0;
  interfaceErrorStatus = 0;
  errorReporting = 0;
  errorFlags = 0;
  receiverErrorControl = 1;
  streamingMode = DMA;
  statDivider = 1;
  lightingIndex = 1;
  captureRequestWord = 0;
  stoppedByHost = 0;
  idleFrameEnds = 0;
  keepAcrossRestart = aeOverride = savedWbValid = 0;
  savedExposure = 0;
  exposureUs = 0;
  manualFrameRate = initialFrameRate = aeFrameRate = 0;
  frameRate = 1;
  framePeriodUs = 0;
  lastGoTime = startTime = lastFrameStart = 0;
  stride = 0;
  prepState = captureStartState = streamStartPending = frameInPreparation = 0;
  sensorBootState = 0;
  frameEndSeen = 0;
  memset(savedGains, 0, sizeof savedGains);
  memset(&savedWb, 0, sizeof savedWb);
  memset(&readyAck, 0, sizeof readyAck);
  UpdatesCreate();
  CmdStateInit();
  // Its own records missing (logged): its maker deletes it.
  if (CommonInitialization() != 0) shortOfMemory = true;
}

CImageCaptureVano::~CImageCaptureVano() {
  if (initialised) DeInitialization();
  TofRelease();
  ProjectorDestroy();
  UpdatesDestroy();
  MetaBufferRelease();
  BuffersRelease();
  if (frameDoneTimer != nullptr) {
    KS_stop_timer(frameDoneTimer);
    if (CTimerPool::instance != nullptr) CTimerPool::instance->Return(frameDoneTimer);
  }
  if (flashTimer != nullptr) {
    KS_stop_timer(flashTimer);
    if (CTimerPool::instance != nullptr) CTimerPool::instance->Return(flashTimer);
  }
  if (CSemaphorePool::instance != nullptr) {
    // Once spawned, the object's task gives its signals back as it ends.
    for (auto s : signals)
      if (s != 0 && Task() == 0) CSemaphorePool::instance->Return(s);
    if (syncSema != 0) CSemaphorePool::instance->Return(syncSema);
  }
  if (resourceLock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(resourceLock);
  delete frameQueue;
  delete heldQueue;
  delete cmdPool;
  if (fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(fsm);
  if (flashFsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(flashFsm);
  if (ctxFsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(ctxFsm);
  if (csFsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(csFsm);
  FocusStepTimerRelease();
  OisTimerRelease();
  if (focusFsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(focusFsm);
  if (oisFsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(oisFsm);
  if (apsFsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(apsFsm);
}

int CImageCaptureVano::CommonInitialization() {
  frameDoneTimeoutFrames = 4;
  tuning[0] = 2.0f;
  tuning[1] = 0.5f;
  tuning[2] = 2.0f;
  tuning[3] = 0.5f;
  memset(afBlock, 0, sizeof afBlock);
  u32 one = 1;
  for (int i = 0; i < 3; i++) memcpy(afBlock + 4 * i, &one, 4);
  int rc = 0;
  if (CFSM::instance != nullptr) {
    char fsmName[40];
    NameAppend(fsmName, "FSM", 0);
    fsm = CFSM::instance->Create(mainTable, fsmName, this, MainPowerUp, 8, 0, 10);
    NameAppend(fsmName, "FlashFSM", 0);
    flashFsm = CFSM::instance->Create(flashTable, fsmName, this, FlashOff, 8, 0, 10);
    NameAppend(fsmName, "FSMCSs", 0);
    ctxFsm = CFSM::instance->Create(contextTable, fsmName, this, CtxNormal, 8, 0, 10);
    NameAppend(fsmName, "FSMCS", 0);
    csFsm = CFSM::instance->Create(switchTable, fsmName, this, CsIdle, 8, 0, 10);
    NameAppend(fsmName, "FSMFocus", 0);
    focusFsm = CFSM::instance->Create(focusTable, fsmName, this, FocusIdle, 8, 0, 10);
    NameAppend(fsmName, "FSMOis", 0);
    oisFsm = CFSM::instance->Create(oisTable, fsmName, this, PosIdle, 8, 0, 10);
    NameAppend(fsmName, "FSMAps", 0);
    apsFsm = CFSM::instance->Create(apsTable, fsmName, this, PosIdle, 8, 0, 10);
  }
  if (fsm == nullptr) {
    LUMO_ERR("%s: no main state machine", name);
    rc = -1;
  }
  if (CFSM::instance != nullptr && (ctxFsm == nullptr || csFsm == nullptr)) {
    LUMO_ERR("%s: no readout switch machines", name);
    rc = -1;
  }
  if (CResourcePool::instance != nullptr) resourceLock = CResourcePool::instance->ObjectAcquire();
  cmdPool = new CPool(12, sizeof(sEntry), 8);
  frameQueue = new CMsgQueue(cmdPool, this, 8);
  heldQueue = new CMsgQueue(cmdPool, this, 8);
  if (CTimerPool::instance != nullptr) frameDoneTimer = CTimerPool::instance->Acquire();
  if (CTimerPool::instance != nullptr) flashTimer = CTimerPool::instance->Acquire();
  if (CSemaphorePool::instance != nullptr) {
    for (auto& s : signals) s = CSemaphorePool::instance->ObjectAcquire();
    syncSema = CSemaphorePool::instance->ObjectAcquire();
  }
  for (auto s : signals)
    if (s == 0) rc = -1;
  if (cmdPool == nullptr || !cmdPool->Ready() || frameQueue == nullptr || !frameQueue->Ready() ||
      heldQueue == nullptr || !heldQueue->Ready() || frameDoneTimer == nullptr)
    rc = -1;
  if (rc != 0) LUMO_ERR("%s: capture object resources missing", name);
  FSMPowerUp();
  return rc;
}

int CImageCaptureVano::Initialization() {
  initialised = 1;
  sensorBootState = 0;
  if (sensor != nullptr && sensor->IsTofSensor() != 0) TofFrameSeqInit();
  return 0;
}

int CImageCaptureVano::DeInitialization() {
  ReplayEnd();
  initialised = 0;
  return 0;
}

int CImageCaptureVano::SetupExecute() {
  // A device the heap had no room for is answered (the set-up goes on
  // without it, and the next set-up makes it).
  int const rc = InstallDevices();
  MainPost(MainEvSetup);
  return rc;
}

int CImageCaptureVano::TearDownExecute() {
  MainPost(MainEvTearDown);
  return 0;
}

int CImageCaptureVano::Started() { return 0; }

int CImageCaptureVano::Stopped() {
  MetaBufferRelease();
  return 0;
}

int CImageCaptureVano::Run() {
  int rc = Spawn(6144, kICSignalCount, signals, false);
  if (rc != 0) return rc;
  return Setup();
}

long const* CImageCaptureVano::SignalListGet(unsigned long* count) const {
  if (count != nullptr) *count = kICSignalCount;
  return signals;
}

// ---- tasks ----

void CImageCaptureVano::SensorBootTaskStart() {
  if (CTaskPool::instance == nullptr ||
      CTaskPool::instance->Spawn("SensorBootTask", KS_inqpriority(0) + 1, 1536, &SensorBootTask, this, false) == 0) {
    LUMO_ERR("%s: no task for the sensor boot", name);
  }
}

void CImageCaptureVano::SensorBootTask() {
  CImageCaptureVano* self = (CImageCaptureVano*)KS_inqtask_arg(0);
  if (self->sensorBootState != 0)
    CLogger::Print("%s WRN: sensor already booted! %x\n", self->Name(), self->sensorBootState);
  self->sensorBootState = 1;
  if (self->sensor != nullptr) self->sensor->Boot();
  KS_signal(self->signals[kICSigSensorBootDone]);
  CTaskPool::instance->Terminate(0);
}

void CImageCaptureVano::CapturePrepTask() {
  CImageCaptureVano* self = (CImageCaptureVano*)KS_inqtask_arg(0);
  self->CaptureDataStartExecute(self->prepConfig, self->prepRestart != 0);
  KS_signal(self->signals[kICSigPrepDone]);
  CTaskPool::instance->Terminate(0);
}

// ---- signals ----

int CImageCaptureVano::SignalProcessor(long semaphore) {
  unsigned i = 0;
  while (i < kICSignalCount && signals[i] != semaphore) i++;
  switch (i) {
    case kICSigReadyAck: MainPost(MainEvAckReady); return 0;
    case kICSigInterfaceError:
      sifErrorCount++;
      if (errorReporting && CRPCClient::instance != nullptr) {
        CLogger::Print("ch %zu: Reporting Error %#x to Driver!", (size_t)channel, interfaceErrorStatus);
        CRPCClient::instance->ErrorNotification(0, interfaceErrorStatus, (u32)cameraId);
      }
      CLogger::Print("ch %zu: SIF errors: Irq=%#x, fc(%d), config(%d)!", (size_t)channel, interfaceErrorStatus,
                     (int)frameCounter, (int)currentConfig);
      if ((sifErrorCount & 0x7F) == 0) KS_signal(signals[kICSigReceiverError]);
      return 0;
    case kICSigReceiverError:
      CLogger::Print("Got mipiError!");
      errorFlags |= 1;
      if (receiverErrorControl & 0xF) MainPost(MainEvMipiError);
      return 0;
    case kICSigInterfaceEvent:
    case kICSigNotArmed: return 0;
    case kICSigFrameStart: FrameStartSignal(); return 0;
    case kICSigFrameEnd: FrameEndSignal(); return 0;
    case kICSigDmaDone: MainPost(MainEvDmaDone); return 0;
    case kICSigFrameDoneTimeout: FrameDoneTimeoutSignal(); return 0;
    case kICSigFlashTimer: FlashPost(FlashEvTimer); return 0;
    case kICSigFocusTimer: FocusPost(FocusEvTimer); return 0;
    case kICSigOisMachine: OisPost(PosEvReadDone); return 0;
    case kICSigOisInterrupt: OisInterruptProcess(); return 0;
    case kICSigOisSignal: OisSignalProcess(ois); return 0;
    case kICSigApsTimer: ApsPost(PosEvReadDone); return 0;
    case kICSigApsSignal: ApsSignalProcess(focus); return 0;
    case kICSigPrepDone: PrepDoneSignal(); return 0;
    case kICSigTofTimer: tofTimerSignals++; return 0;  // the sensor takes the sync from the timer's output
    case kICSigSensorBootDone:
      sensorBootState = 2;
      CLogger::Print("%s SensorBootDone. ictask %d @ %llu\n", name, (int)task, (unsigned long long)IspTimeCodeGet());
      AckDeferred(&deferredBoot, kCICStatusOk);  // a command waiting for the boot, if any
      return 0;
    default: return -1;
  }
}

void CImageCaptureVano::FrameStartSignal() {
  frameEndSeen = 0;
  if (streaming) frameCounter++;
  frameNumber = (u32)frameCounter;
  lpdpErrorCount = LinkErrorCount();
  lastFrameStart = FrameStartTimeGet();
  newFrameDone = 0;
  HeldGroupVerify();
  if (streaming) ProcessAtSOF();
  if (streaming) NoGelDetection();
  if (streaming && sphereBoostPending) {
    sphereBoostPending = 0;
    SphereBoostModeProcess();
  }
  if (MainState() != MainIdle && streaming) StreamPauseAdvance();
  if (streaming && FlashState() != FlashOff) FlashPost(FlashEvFrameStart);
  MainPost(MainEvFrameStart);
}

// The stream pause: requested (1), two more frames (2, 3), then the sensor
// goes to standby (4) until a resume; the minimum pause keeps the sensor's
// restart clear of the frame it stopped in.
void CImageCaptureVano::StreamPauseAdvance() {
  switch (pauseState) {
    case 0: FrameDoneTimerStart(frameDoneTimeoutFrames); return;
    case 1:
    case 2:
      pauseState++;
      if (debugFlags & 1)
        CLogger::Print("%s stream pause state %d @ %llu\n", name, pauseState, (unsigned long long)lastFrameStart);
      return;
    default: {
      FrameDoneTimerStop();
      if (sensor != nullptr) sensor->Standby(true);
      pauseState = 4;
      u64 now = IspTimeCodeGet();
      pauseStart = now;
      pauseStartSet = 1;
      u32 elapsed = (u32)(now / 6 - lastFrameStart / 6);
      if (elapsed < 10000)
        minPause = (u16)((framePeriodUs - elapsed + 1000) / 100);
      else if (elapsed + 1000 < framePeriodUs)
        minPause = (u16)((2 * framePeriodUs - elapsed + 1000) / 100);
      else
        LUMO_ERR("a big delay(%d us) occured in stream pause!\n", (int)elapsed);
      return;
    }
  }
}

// Resumes a paused stream, no sooner than the minimum pause allows. A
// sensor whose Standby(false) leaves it stopped (several drivers stop
// whatever the argument) cut the frame in flight, so a resume while
// streaming restarts the frame cycle as the host's standby resume does; a
// stop's resume does not, nor one of a sensor that streams on.
void CImageCaptureVano::StreamResume(bool restart) {
  u64 waited = IspTimeCodeGet() - pauseStart;
  u64 least = (u64)minPause * 600;
  if (minPause != 0xffff && waited < least) {
    CLogger::Print("%s stream pause too short @ %llu - %llu, min %d uS\n", name, (unsigned long long)pauseStart,
                   (unsigned long long)(pauseStart + waited), (int)minPause * 100);
    KS_delay(0, (TICKS)((least - waited + 5999) / 6000));
    minPause = 0xffff;
  }
  if (sensor != nullptr) sensor->Standby(false);
  UpdateCoolDownState();
  pauseStart = 0;
  pauseStartSet = 0;
  minPause = 0;
  pauseState = 0;
  if (restart && streaming && sensor != nullptr && !sensor->IsStreaming()) StandbyResumeRestart();
}

void CImageCaptureVano::StandbyResumeRestart() {
  FrameDoneTimerStart(frameDoneTimeoutFrames);
  MainPost(MainEvStandbyResume);
}

// The host's standby: a sensor the host put in standby sends no frames
// until the host resumes it, which is no fault to recover from, so the
// frame-done time-out is held meanwhile. The standby cuts the frame in
// flight, so the resume restarts the channel's frame cycle through the main
// machine (as a recovery would, without counting one), which also starts a
// sensor whose Standby(false) leaves it stopped (several drivers stop
// whatever the argument), and arms the time-out again.
void CImageCaptureVano::HostStandbySet(bool on) {
  if (sensor == nullptr) return;
  sensor->Standby(on);
  if (!streaming) {
    hostStandby = 0;
    return;
  }
  if (on) {
    hostStandby = 1;
    FrameDoneTimerStop();
    return;
  }
  if (!hostStandby) return;
  hostStandby = 0;
  StandbyResumeRestart();
}

void CImageCaptureVano::HostStandbyEnd() {
  if (!hostStandby) return;
  CLogger::Print("%s: sensor in host standby at the stop %llu\n", name, (unsigned long long)IspTimeCodeGet());
  hostStandby = 0;
  FrameDoneTimerStart(frameDoneTimeoutFrames);
}

void CImageCaptureVano::UpdateCoolDownState() {
  if (!pauseStartSet) return;
  u64 t = IspTimeCodeGet() - pauseStart;
  pauseCounts[t <= 600000 ? 0 : t < 1500001 ? 1 : t < 2400001 ? 2 : 3]++;
}

void CImageCaptureVano::FrameEndSignal() {
  if (!streaming) return;
  MainPost(cameraId == 3 && MainState() == MainStopping ? MainEvFrameEndAlt : MainEvFrameEnd);
  frameEndSeen = 1;
  FlashPost(FlashEvFrameEnd);
  if (ContextSwitchBusy()) SwitchPost(CsEvFrameEnd);
}

void CImageCaptureVano::FrameDoneTimeoutSignal() {
  if (!streaming) {
    LUMO_ERR("Received frameDone Timeout when streaming is not started yet!");
    return;
  }
  // A time-out armed while the host or a stream pause holds the sensor in
  // standby (a stop ends the hold before it arms its own).
  if (hostStandby || pauseState == 4) {
    CLogger::Print("%s: frame-done timeout held: sensor in %s\n", name, hostStandby ? "host standby" : "stream pause");
    return;
  }
  LUMO_ERR("%s: Frame done timeout! rvsync signaled %d, proccessed %d. mipi errcnt %d @%llu uS\n", name,
           (int)(frameCounter + 1), (int)processedFrames, 0, (unsigned long long)(IspTimeCodeGet() / 6));
  bool told = false;
  if (sensor != nullptr) {
    CLogger::Print("Sensor frm cnt: %d\n", (int)sensor->GetFrameCount());
    sensor->SpecialFn(0xeaa0a, 0, 0, 0);
    if (sensor->SimulatedCoreGet() == nullptr && (receiverErrorControl != 0 || MainState() == MainStopDrain)) {
      // The time-out the channel acts on also reaches the host (first: the
      // recovery it starts may keep this task a while).
      NotificationPost(kICNotifyFrameDoneTimeout);
      told = true;
      MainPost(MainEvFrameDoneTimeout);
    }
  }
  // A time-of-flight stop that waits for a frame end which is not coming
  // ends here too, unless the sensor runs its DNL mode (whose frames the
  // channel does not see).
  if (tofView != nullptr && MainState() == MainStopping && !IsDnlActive()) {
    if (!told) NotificationPost(kICNotifyFrameDoneTimeout);
    MainPost(MainEvFrameDoneTimeout);
  }
}

// A notification of the kind given (its first payload word) on the
// controller's notification pipe; dropped when the pipe is full or unbound.
int CImageCaptureVano::NotificationPost(u32 kind) {
  CPipe* p = OutputPipe(OutputIndexCompose(0, 0, kICNotifyOut));
  if (p == nullptr) return -1;
  lumoMsg m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_DATA, msgSequence++, 8);
  memcpy(m.payload, &kind, 4);
  return p->Post(&m, 0);
}

void CImageCaptureVano::PrepDoneSignal() {
  captureStartState = 2;
  if (streamStartPending) {
    StartStreaming();
  } else if (MainState() == MainStopWaitPrep) {
    MainPost(MainEvStop);
  }
}

// ---- frame-done timer ----

u32 CImageCaptureVano::FrameDoneTimeoutMs(u32 frames) const {
  return frameRate == 0 ? 0 : frames * (256000u / frameRate);
}

void CImageCaptureVano::FrameDoneTimerStart(u32 frames, u32 mostMs) {
  if (frameDoneTimer == nullptr) return;
  KS_stop_timer(frameDoneTimer);
  u32 ms = FrameDoneTimeoutMs(frames);
  if (ms > mostMs) ms = mostMs;
  // A zero time-out (no frame rate known) arms nothing: it would expire at once.
  if (ms != 0) {
    KS_start_timer(frameDoneTimer, rtxc_timer_convert_ms_to_ticks(ms), 0, signals[kICSigFrameDoneTimeout]);
  } else if (frames != 0) {
    LUMO_ERR("%s: frame rate %u: frame-done timeout not armed\n", name, (unsigned)frameRate);
  }
}

void CImageCaptureVano::FrameDoneTimerStop() {
  if (frameDoneTimer != nullptr) KS_stop_timer(frameDoneTimer);
}

// ---- input pipes ----

int CImageCaptureVano::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long,
                                       void*) {
  unsigned long input = pin % 12;
  if (input <= 1 && count > 0 && buffers != nullptr && buffers[0] != nullptr) UpdateResultIn(input, buffers[0]);
  // A focus result moves a running flash sequence on; one that says the
  // focus under the flash is done gives the sequence its flag.
  if (input == 1 && count > 0 && buffers != nullptr && buffers[0] != nullptr) {
    u8 const* af = static_cast<u8 const*>(buffers[0]->address[0]);
    SignalFlashAFDone(af != nullptr && buffers[0]->size[0] > kAFFlashAfComplete && af[kAFFlashAfComplete] != 0);
  }
  if (input == 2 && count > 0 && buffers != nullptr && buffers[0] != nullptr && currentRecord != nullptr &&
      !currentRecord->wbLocked && buffers[0]->size[0] >= sizeof(sMetaDataWB)) {
    // White-balance result: its first 912 bytes become the record's block.
    memcpy(&currentRecord->wb, buffers[0]->address[0], sizeof(sMetaDataWB));
    // The result's gains, at the result's own places; gains that cannot be
    // used leave the record's as they were.
    sAWBFrameColour c;
    if (AWBFrameColourGet(currentRecord, &c)) memcpy(currentRecord->wbGains, c.gains, sizeof currentRecord->wbGains);
  }
  // A white-balance result that says its white balance is final (under a
  // pre-flash: the filter's pre-flash white balance is) moves a pre-flash
  // waiting for it (its exposure part done) on. The results of frames
  // before the pre-flash are not final: the filter must see the pre-flash's
  // own frames, or it never takes the second pre-flash's.
  if (input == 2 && count > 0 && buffers != nullptr && buffers[0] != nullptr) {
    int const fs = FlashState();
    u32 const wb = FlashRec<u32>(kFlashRecWBStage);
    u8 const* awb = static_cast<u8 const*>(buffers[0]->address[0]);
    u32 const doneAt = kAWBFilterFieldsOffset + offsetof(sAWBFilterFields, done);
    bool const final = awb != nullptr && buffers[0]->size[0] > doneAt && awb[doneAt] != 0;
    if (final && ((fs == FlashPre1 && wb == 2) || (fs == FlashPre2 && wb == 4))) FlashPost(FlashEvAWB);
  }
  // A lens-shading record: kept as the last one (its reference is this
  // message's) and marked new, so that the next frame applies it and sends
  // it back to the lens-shading filter with that frame. While the host
  // processes stored raw frames the channel is idle, and the records the
  // filter rebuilds for them are kept as well.
  bool const reprocessing = CEnvironment::instance != nullptr && CEnvironment::instance->reprocessFlag != 0;
  if (input == 4 && count > 0 && buffers != nullptr && buffers[0] != nullptr &&
      !(MainState() == MainIdle && !streaming && !reprocessing)) {
    ReleaseRef(&shadingBuffer);
    shadingBuffer = buffers[0];
    buffers[0] = nullptr;
    shadingNew = 1;
  }
  if (input == 3 && count > 1 && buffers != nullptr) RawImageProcess(buffers[0], buffers[1], count > 2 ? buffers[2] : nullptr);
  for (unsigned long i = 0; buffers != nullptr && i < count; i++)
    if (buffers[i] != nullptr) buffers[i]->Release();
  return 0;
}

// The frame's record from the record it was captured with: its time stamp,
// exposure and frame size; the rest of the channel's current state stays as
// the frame loop has it. The frame goes on as a streamed frame would, its
// mode byte 5 (a stored frame): raw, record, host record, the two auxiliary
// buffers, then the output, which processing control hands to the flow as a
// stored frame's output. (Slot 8 is a multi-step frame's second input: the
// output must not ride there.)
int CImageCaptureVano::RawImageProcess(CBuffer* raw, CBuffer* record, CBuffer* output) {
  u8* rec = record != nullptr ? static_cast<u8*>(record->address[0]) : nullptr;
  u32 const recSize = record != nullptr ? (u32)record->size[0] : 0;
  if (raw == nullptr || raw->address[0] == nullptr || rec == nullptr || recSize < sizeof(sCIspMetaDataSharedHeader)) {
    LUMO_ERR("%s: stored frame without its raw image or record\n", name);
    return -1;
  }
  DevicesToDummyBus();
  CBuffer* b = PoolGet(kICPoolMeta, 0);
  if (b == nullptr || b->size[0] < sizeof(sMetaData)) {
    LUMO_ERR("%s: Meta data buffer unavailable!\n", name);
    if (b != nullptr) b->Release();
    return -1;
  }
  b->PayloadSet(b->size[0]);
  sMetaData* r = (sMetaData*)b->address[0];
  if (currentRecord != nullptr)
    memcpy(r, currentRecord, sizeof *r);
  else
    MetaDataDefaults(r);
  if (currentRecord == nullptr && sensor != nullptr && sensor->IsMonochromeSensor()) MonochromeColour(r);
  sCIspMetaDataSharedHeader const* h = (sCIspMetaDataSharedHeader const*)rec;
  if (h->version != kHostMetaVersion)
    LUMO_ERR("Metadata version not matching, input(%d), current(%d).", (int)h->version, (int)kHostMetaVersion);
  u64 stamp;
  memcpy(&stamp, rec + 4, 8);
  r->frameTimestamp = stamp;
  if (u8 const* s0 = CHostMetaDirectory::SectionGet(rec, recSize, 0, 0x1C)) {
    u32 exposure;
    u16 wh[2];
    memcpy(&exposure, s0 + 0x14, 4);
    memcpy(wh, s0 + 0x18, 4);
    r->exposureUs = exposure;
    r->imageWidth = wh[0], r->imageHeight = wh[1];
  }
  // The digital gain the frame was processed with (the same for every
  // record version).
  if (u8 const* s2 = CHostMetaDirectory::SectionGet(rec, recSize, 2, sizeof(sCIspMetaDataSharedAE))) {
    u32 scaled;
    memcpy(&scaled, s2 + 0x1484, 4);
    r->gains[2] = StoredDigitalGain(scaled, 0x100, r->rangeGain);
    ProcessingGainsFill(r);
    ColourExposureFill(r);
  }
  StoredColourTake(r, rec, recSize);
  r->inputSource = 14;
  // The raw input path's source: the one set, else the one of the input
  // kind the record names.
  u32 source = rawInputSource;
  u8 const* const s0kind = CHostMetaDirectory::SectionGet(rec, recSize, 0, 0x192);
  if (source == kInputSourceNone && s0kind != nullptr) {
    u16 kind;
    memcpy(&kind, s0kind + 0x190, 2);
    source = InputSourceGet(kind);
  }
  if (source != kInputSourceNone || s0kind != nullptr) RawImageProcessIOSetup(r, source);
  r->modeWord = (r->modeWord & ~0xFF00ull) | (5ull << 8);
  AWBFrameMeta(r)->captureMode = 5;  // held by processing control until the host's go
  AlgoSetupFrameMeta(r)->frameSource = 5;  // processing control sets it up from its record
  // The channel's windows, as a streamed frame gets them.
  sMetaData* const live = currentRecord;
  currentRecord = r;
  UpdateZoomParam();
  currentRecord = live;
  // The back end reads the raw picture's rows at the buffer's stride: rows
  // beyond the host's buffer would be read from whatever lies past it, so
  // such a frame is refused (nothing held, a "go" then finds no frame).
  sAlgoSizeMeta const* const sizes = AlgoSizeMeta(r);
  u64 const rows = sizes->beInputHeight, stride = raw->stride[0];
  if (rows * stride > raw->size[0]) {
    LUMO_ERR("%s: stored frame refused: %llu rows at %llu in %llu bytes\n", name, (unsigned long long)rows,
             (unsigned long long)stride, (unsigned long long)raw->size[0]);
    b->Release();
    return -1;
  }
  frameCounter++;
  r->frameNumber = (u32)frameCounter;
  AlgoRawFrameMeta(r)->frameCount = r->frameNumber;
  // A stored frame (streaming mode 5): its record carries the copies of its
  // exposure and gains; the record's other words stay the host's.
  StoredExposureCopiesWrite(rec, recSize, true);
  CBuffer* list[10] = {raw, b, record, nullptr, shadingBuffer, output, nullptr, nullptr, nullptr, nullptr};
  int rc = OutputPipe(OutputIndexCompose(0, 0, kICOut)) != nullptr ? PostList(kICOut, list, 10, 160) : -1;
  if (rc != 0) LUMO_ERR("%s: stored frame #%d not posted\n", name, (int)r->frameNumber);
  b->Release();
  return rc;
}

u32 CImageCaptureVano::InputSourceGet(int) { return kInputSourceNone; }

void CImageCaptureVano::RawImageProcessIOSetup(sMetaData* r, u32 source) {
  if (r != nullptr) r->inputSource = source;
}

void CImageCaptureVano::VisionResizeSetup(CBuffer*, CBuffer*, CBuffer*) {}

// The colour the stored frame was processed with, from section 7 of its
// record: its gains (R, G, B; both greens alike) and colour matrix go into
// the frame's white-balance block in capture's own layout, so that the
// stored frame is processed with them rather than with the live loop's. A
// section without usable gains (a 0) leaves the block as it was.
void CImageCaptureVano::StoredColourTake(sMetaData* r, u8* rec, u32 recSize) {
  constexpr u32 kGainsAt = 0x58, kCcmAt = 0x5E, kNeed = kCcmAt + 18;
  u8 const* s7 = CHostMetaDirectory::SectionGet(rec, recSize, 7, kNeed);
  if (s7 == nullptr) return;
  u16 g[3];
  memcpy(g, s7 + kGainsAt, sizeof g);
  if (g[0] == 0 || g[1] == 0 || g[2] == 0) {
    LUMO_ERR("%s: stored frame's colour gains hold a 0; the frame keeps the current ones\n", name);
    return;
  }
  sMetaDataWB& wb = r->wb;
  wb.reserved0 = 0;  // capture's layout now, not a copied result's
  u16 const gains[4] = {g[0], g[1], g[1], g[2]};
  memcpy(wb.gains, gains, sizeof wb.gains);
  memcpy(wb.appliedGains, gains, sizeof wb.appliedGains);
  memcpy(wb.ccm, s7 + kCcmAt, sizeof wb.ccm);
  wb.ccmValid = 1;
}

int CImageCaptureVano::DataProcessor(unsigned long pin, unsigned long size, void* data) {
  // The depth engine's safety report: its mode word (bit 16 set when the
  // scene is safe) and value. The report declares no payload size; its
  // words are in the message's payload area all the same.
  if (pin % 12 == 9 && data != nullptr) {
    u32 word, value;
    memcpy(&word, data, 4);
    memcpy(&value, (u8 const*)data + 4, 4);
    ProjectorSafetyReport(word, value);
    return 0;
  }
  if (pin % 12 != 0 || size < 4 || data == nullptr) return 0;
  u32 word;
  memcpy(&word, data, 4);
  u32 words[4] = {word, 0, 0, 0};
  memcpy(words, data, size < sizeof words ? size : sizeof words);
  // 0x1: the exposure filter's proximity session (the id below the type,
  // then 1 start or 0 end) for the projector's coprocessor signals.
  if ((word >> 28) == 0x1) {
    if (size < 8)
      LUMO_ERR("%s: proximity session message of %lu bytes, 8 needed\n", name, size);
    else
      ProjectorProximitySession(word & 0x0FFFFFFFu, words[1] != 0);
    return 0;
  }
  // 0x2: the exposure filter's capture start: strobe type in bits 16-23,
  // analogue gain (8.8) below; exposure (us) and frame rate (8.8) in the
  // second word; the flow type in the third. The projector's next start
  // takes them. A start without a flow type keeps the one told.
  if ((word >> 28) == 0x2) {
    if (size < 8) {
      LUMO_ERR("%s: capture start message of %lu bytes, 8 needed\n", name, size);
      return 0;
    }
    // Strobe types end at 8 (off); another would reach the driver unknown.
    if (((word >> 16) & 0xFFu) > 8) {
      LUMO_ERR("%s: capture start message of strobe type %u refused\n", name, unsigned((word >> 16) & 0xFFu));
      return 0;
    }
    if (size >= 12) FlowTypeNote(words[2]);
    ProjectorStartRequest((word >> 16) & 0xFFu, u16(words[1]), u16(words[1] >> 16), u16(word));
    return 0;
  }
  // 0x4: the exposure filter's flow starts (its type in the second word) or
  // ends (all ones), mid-stream or not.
  if ((word >> 28) == 0x4) {
    if (size < 8)
      LUMO_ERR("%s: flow message of %lu bytes, 8 needed\n", name, size);
    else
      FlowTypeNote(words[1]);
    return 0;
  }
  // Exposure control: 0x3 in the top nibble pauses (0) or resumes the stream.
  if ((word >> 28) == 0x3 && streaming) {
    if ((word & 0x0FFFFFFFu) == 0) {
      if (pauseState == 0) pauseState = 1;
    } else if (pauseState == 4) {
      StreamResume(true);
    }
  }
  return 0;
}

// The frames started from now on carry the flow type; the first of them
// also asks the attention filter to empty its depth cache, whose depth
// belongs to the flow that filled it.
void CImageCaptureVano::FlowTypeNote(u32 type) {
  if (type > 3 && type != kNoFlow) {
    LUMO_ERR("%s: flow type %u refused: 0-3, or all ones for none\n", name, unsigned(type));
    return;
  }
  if (type != flowType) flowChanged = 1;
  flowType = type;
}

// ---- frame loop ----

int CImageCaptureVano::StreamingModeEvent(u8 mode) { return mode < 8 ? kModeEvent[mode] : MainEvOtfGo; }

int CImageCaptureVano::NewFrameProcessing(u8 mode) {
  frameInPreparation = 1;
  // Frame-timed updates due on this boundary, then the frame's windows.
  AEUpdateTrigger(false);
  UpdateAFDelayedList();
  newFrameDone = 1;
  sMetaData* r = currentRecord;
  if (r != nullptr) {
    r->firstFrame[0] = firstFrameBytes[0];
    r->firstFrame[1] = firstFrameBytes[1];
    r->captureRequest = captureRequestWord;
    // A flood frame skips its statistics, except the exposure filter's own
    // lit frames, which it meters.
    if (r->frameType == kFrameTypeFlood && !FloodOwned()) r->lightingWord = 1;
    if (r->captureType == 2 || r->captureType == 3) {
      r->lightingWord = 1;
      r->fullResolution = 1;
    }
  }
  if (skipCountdown > 0) skipCountdown--;
  processedFrames++;
  if (r != nullptr) {
    r->frameNumber = frameNumber;
    // Processing control's copy: its stages are decided frame by frame.
    AlgoRawFrameMeta(r)->frameCount = frameNumber;
    r->frameTimestamp = lastFrameStart;
    AEFrameMetaFill(r);
    ColourExposureFill(r);
    FlashFrameMetaFill(r);
    // The white-balance stage of the flash record is the filter's flash phase.
    u32 const wbStage = FlashRec<u32>(kFlashRecWBStage);
    AWBFrameMeta(r)->awbFlashPhase = wbStage >= 1 && wbStage <= 6 ? wbStage : 1;
    if (sensor != nullptr) {
      sSensorRect region = {};
      if (sensor->ImageDataRegionGet(currentConfig, &region) == 0) {
        r->imageRegion[0] = region.x;
        r->imageRegion[1] = region.y;
        r->imageRegion[2] = region.width;
        r->imageRegion[3] = region.height;
      }
      sCImageSensorConfig const* cfg = sensor->ConfigGet(currentConfig);
      if (cfg != nullptr) {
        r->imageWidth = cfg->width;
        r->imageHeight = sensor->IsSifrOnGet() ? r->imageRegion[3] : cfg->height;
        r->imageLineCount = cfg->height;
      }
      r->configIndex = (u16)currentConfig;
      r->readoutSpanUs = (u32)(sensor->MicrosecondPerLineGet() * (float)r->imageLineCount);
    }
    r->inputSource = ChipIDGet() == 9 ? (u32)channel + 14 : (channel == 0 ? 14u : 15u);
  }
  UpdateZoomParam();
  readyAck.frameNumber = frameNumber;
  readyAck.outputWidth = outputWidth;
  readyAck.outputHeight = outputHeight;
  readyAck.alternate = 0;
  readyAck.readySignal = (u64)signals[kICSigReadyAck];
  readyAck.secondSignal = (u64)signals[kICSigSecondRecord];
  readyAck.cleared = 0;
  int event;
  if (metaBuffer == nullptr) {
    event = MainEvSkipGo;
  } else {
    MiscBufferRequest();
    // A configured replay feeds this frame from its stored frames.
    replayFrame = streaming && ReplayConfigured() ? kReplayFrameMeta : 0;
    if (replayFrame) ReplayFrameMetaInputSetup(currentRecord);
    event = StreamingModeEvent(mode);
    if (receiverErrorControl & 0xF0) event = MainEvStandbyGo;
    if (forceStandbyNext) {  // a readout window the sensor cannot change on the fly
      forceStandbyNext = 0;
      event = MainEvStandbyGo;
    }
  }
  MainPost(event);
  return 0;
}

static void ModeByteSet(sMetaData* r, u8 mode) {
  if (r != nullptr) r->modeWord = (r->modeWord & ~0xFF00ull) | ((u64)mode << 8);
}

int CImageCaptureVano::DMAModeGo() {
  int failed = RawBufferRequest(true);
  ModeByteSet(currentRecord, 1);
  SensorInterfaceGo((unsigned long)channel);
  lastGoTime = IspTimeCodeGet();
  MetaBufferGet();
  if (failed) MainPost(MainEvNoRawBuffer);
  return 0;
}

int CImageCaptureVano::SifDMAModeGo() {
  int failed = RawBufferRequest(true);
  ModeByteSet(currentRecord, 1);
  SensorInterfaceGo((unsigned long)channel);
  lastGoTime = IspTimeCodeGet();
  if (failed) MainPost(MainEvNoRawBuffer);
  return 0;
}

int CImageCaptureVano::DMAOTFModeGo() {
  int failed = RawBufferRequest(false);
  ModeByteSet(currentRecord, 4);
  CaptureDataSend2Stat(metaBuffer, nullptr);
  CaptureDataSend2AFEProc(metaBuffer);
  CaptureDataSend(metaBuffer);
  if (failed) MainPost(MainEvNoRawBuffer);
  return 0;
}

int CImageCaptureVano::OTFModeGo() {
  ModeByteSet(currentRecord, 2);
  CaptureDataSend2Stat(metaBuffer, nullptr);
  CaptureDataSend2AFEProc(metaBuffer);
  CaptureDataSend(metaBuffer);
  return 0;
}

int CImageCaptureVano::StandbyModeGo() {
  for (auto& h : hostMeta) ReleaseRef(&h);
  SensorInterfaceUnArm();
  MetaBufferGet();
  return 0;
}

int CImageCaptureVano::SkipOneFrameGo() {
  SensorInterfaceUnArm();
  MetaBufferGet();
  return 0;
}

int CImageCaptureVano::ReadyToArm(bool dma) {
  int rc = SensorInterfaceGo((unsigned long)channel);
  lastGoTime = IspTimeCodeGet();
  MetaBufferGet();
  if (rc != 0) MainPost(dma ? MainEvArmFailedDma : MainEvArmFailed);
  return 0;
}

CBuffer* CImageCaptureVano::PoolGet(unsigned long slot, int wait) {
  CBufferPool* p = Pool(PoolIndexCompose(0, 0, slot));
  return p != nullptr ? p->Get(wait) : nullptr;
}

void CImageCaptureVano::ReleaseRef(CBuffer** b) {
  if (*b != nullptr) (*b)->Release();
  *b = nullptr;
}

int CImageCaptureVano::RawBufferRequest(bool dma) {
  u32 format = (u32)((formatWord >> 16) & 0xFF), pack = (u32)((formatWord >> 32) & 0xF);
  u32 packFlag = (u32)((formatWord >> 36) & 0xF);
  CBuffer* b = PoolGet(kICPoolRaw, 0);
  if (b != nullptr) {
    u64 need = RawImageBufferSizeGet(outputWidth, outputHeight, format, pack);
    if (b->size[0] < need) {
      LUMO_ERR("rawbuffer size is not big enough");
      b->Release();
      b = nullptr;
    }
  }
  if (b == nullptr && dma) {
    b = PoolGet(kICPoolLocalRaw, 0);
    if (b != nullptr && b->size[0] < (u64)outputWidth * outputHeight * 2) {
      LUMO_ERR("rawbuffer size is not big enough");
      b->Release();
      b = nullptr;
    }
  }
  if (b == nullptr) {
    stride = 0;
    return 1;
  }
  stride = (u16)b->stride[0];
  if (packFlag & 1)
    CLogger::Print("NOT SUPPORTED!!!!!");
  else
    OutputDmaProgram(b->address[0], stride);
  ReleaseRef(&statBuffer);
  statBuffer = b;
  if (CConfigDrv::instance != nullptr)
    CConfigDrv::instance->DataDestinationConfig(channel == 0 ? 14 : 15, channel == 0 ? 1 : 2, 0);
  return 0;
}

int CImageCaptureVano::MiscBufferRequest() {
  for (auto& h : hostMeta) ReleaseRef(&h);
  hostMeta[0] = PoolGet(kICPoolHostMeta, 0);
  hostMetaSent = 0;
  if (hostMeta[0] != nullptr) hostMeta[0]->PayloadSet(hostMeta[0]->size[0]);
  hostMeta[1] = PoolGet(kICPoolCompanion1, 0);
  if (hostMeta[1] != nullptr) hostMeta[1]->PayloadSet(hostMeta[1]->size[0]);
  hostMeta[2] = PoolGet(kICPoolCompanion2, 0);
  if (hostMeta[2] != nullptr) hostMeta[2]->PayloadSet(hostMeta[2]->size[0]);
  return 0;
}

void CImageCaptureVano::BuffersRelease() {
  ReleaseRef(&statBuffer);
  for (auto& h : hostMeta) ReleaseRef(&h);
  ReleaseRef(&companionBuffer);
  oisManualMark = 0;
  hostMetaSent = 0;
}

int CImageCaptureVano::OneFrameDone() {
  // The frame being closed: the predecessor kept for a DMA frame, else the
  // current record.
  CBuffer* out = prevMetaBuffer != nullptr ? prevMetaBuffer : metaBuffer;
  sMetaData* r = out != nullptr ? (sMetaData*)out->address[0] : nullptr;
  // The delivered mode; a sensor-interface DMA frame is delivered as mode 1
  // but closes with its own record.
  u8 mode = r != nullptr ? (u8)((r->modeWord >> 8) & 0xFF) : 0;
  if (streamingMode == SIFDMA) mode = SIFDMA;
  if (mode == SIFDMA) {
    // The frame's own record goes out; a new one is taken when the pool has one.
    CBuffer* probe = PoolGet(kICPoolMeta, 0);
    if (probe != nullptr && statBuffer != nullptr && out != nullptr) {
      OutputDmaStop();
      r->modeWord = (r->modeWord & ~0xFFFF00ull) | (1ull << 8) | (((formatWord >> 16) & 0xFF) << 16);
      r->frameTimestamp = lastFrameStart;
      r->skipFlag = skipCountdown > 0;
      readyAck.readySignal = 0;
      CaptureDataSend(out);
      frameInPreparation = 0;
      if (probe != nullptr) probe->Release();
      probe = nullptr;
      MetaBufferGet();
      if (currentRecord != nullptr) memcpy(currentRecord->afBlock, afBlock, sizeof afBlock);
    }
    if (probe != nullptr) probe->Release();
  }
  if (mode == 1 || mode == 4) OutputDmaStop();
  if (mode == 1 && statBuffer != nullptr && out != nullptr) {
    r->modeWord = (r->modeWord & ~0xFFFF00ull) | (1ull << 8) | (((formatWord >> 16) & 0xFF) << 16);
    r->frameTimestamp = lastFrameStart;
    r->skipFlag = skipCountdown > 0;
    readyAck.readySignal = 0;
    CaptureDataSend(out);
    frameInPreparation = 0;
    if (out == prevMetaBuffer) ReleaseRef(&prevMetaBuffer);
  }
  BuffersRelease();
  // A requested readout switch runs between this frame and the next.
  if (SwitchState() == CsRequested) {
    MainPost(MainEvContextSwitchPending);
    SwitchPost(CsEvGo);
    return 0;
  }
  MainPost(MainEvNextFrame);
  return 0;
}

int CImageCaptureVano::StartDeviceStreaming(unsigned a, unsigned b, unsigned short c) {
  if (sensor == nullptr) return -1;
  (void)a;
  (void)b;
  (void)c;
  int const rc = sensor->StreamingStart();
  if (rc == 0 && tofView != nullptr && tofView->FrameSyncModeGet() == 4) TofStartInternalFSyncTimer();
  return rc;
}

// Brings the stream up once the preparation is done: the sensor starts, and
// the main machine hears whether it did.
int CImageCaptureVano::StartStreaming() {
  int rc = StartDeviceStreaming(0, 0, 0);
  oisModeSwitchEnable = 1;
  if (rc == 0) {
    streaming = 1;
    oisStreaming = 1;
    MainPost(MainEvStreamOn);
  } else {
    LUMO_ERR("%s: sensor did not start streaming (%d)", name, rc);
    MainPost(MainEvStreamOnFailed);
  }
  if (streamStartPending) {
    streamStartPending = 0;
    AckDeferred(&deferredStart, rc != 0 ? kCICStatusFailed : kCICStatusOk);
  }
  return rc;
}

int CImageCaptureVano::StartStreamingSlaveVUpdate(u32 rateQ8) {
  if (sensor == nullptr) return -1;
  // The sensor's frame length is its clock over the rate, and the time-out
  // is counted in frames of it: a rate of 0 names neither.
  if (rateQ8 == 0 || rateQ8 > 0xFFFF) {
    LUMO_ERR("%s: slave frame rate %u refused\n", name, (unsigned)rateQ8);
    return -1;
  }
  frameRate = rateQ8;
  if (currentRecord != nullptr) RecordFrameRateSet(currentRecord);
  sensor->FrameRateSet((u16)rateQ8);
  u32 const exposure = currentRecord != nullptr ? currentRecord->exposureClocks : 0;
  u16 const gain = currentRecord != nullptr ? currentRecord->gains[0] : (u16)0x100;
  int rc = StartDeviceStreaming(sensor->TotalVSizeGet(), exposure, gain);
  FrameDoneTimerStart(frameDoneTimeoutFrames);
  return rc;
}

namespace {

bool ScriptDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int CImageCaptureVano::ParseScriptCmd(char* line, void* values, int maxValues, int base) {
  if (line == nullptr || maxValues < 1) return 0;
  char const* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '#' || *p == '/' || *p == '\0') return 0;
  int index = 0;
  while (true) {
    if (base == 0) {
      if (values != nullptr) static_cast<u32*>(values)[index] = (u32)NewAtoi(p);
    } else if (base == 10) {
      while (*p == '+') ++p;
      bool const negative = *p == '-';
      if (negative) ++p;
      u64 whole = 0, fraction = 0, scale = 1;
      while (ScriptDigit(*p)) {
        if (whole < 100000000000000ull) whole = whole * 10 + u64(*p - '0');
        ++p;
      }
      if (*p == '.') {
        ++p;
        while (ScriptDigit(*p)) {
          if (scale < 1000000000000ull) {
            fraction = fraction * 10 + u64(*p - '0');
            scale *= 10;
          }
          ++p;
        }
      }
      double const v = double(whole) + double(fraction) / double(scale);
      if (values != nullptr) static_cast<float*>(values)[index] = float(negative ? -v : v);
    }
    // The next value follows one or more spaces.
    while (*p != '\0' && *p != ' ') ++p;
    while (*p == ' ') ++p;
    if (index + 1 == maxValues) return maxValues;
    if (*p == '\0' || *p == '\n' || *p == '\r') return index;
    ++index;
  }
}

void CImageCaptureVano::MipiErrorRecovery() {
  recoveryCount++;
  LUMO_ERR("%s: Perform error recovery (%d), fc(%d).", name, (int)recoveryCount, (int)frameCounter);
  ChannelRestart(true);
}

void CImageCaptureVano::ChannelRestart(bool receiverReset) {
  hostStandby = 0;  // the sensor starts again
  ReleaseRef(&prevMetaBuffer);
  BuffersRelease();
  CaptureDataStop(true);
  if (receiverReset) ReceiverErrorRecover();
  frameInPreparation = 0;
  recoveryFrames = 2;
  MetaBufferGet();
  CaptureDataStartExecute(0, true);
  StartStreaming();
  // Timed from the restart: a stream that stays silent is recovered again.
  if (streaming) FrameDoneTimerStart(frameDoneTimeoutFrames);
}

// ---- per-frame metadata ----

// A monochrome sensor's samples carry no colour: the white-balance block's
// defaults (a daylight balance for a colour sensor) would tint its picture,
// so its frames start with unity gains and the identity matrix. No
// white-balance result replaces them on such a channel.
void CImageCaptureVano::MonochromeColour(sMetaData* r) {
  u16 const unity[4] = {0x1000, 0x1000, 0x1000, 0x1000};
  s16 const identity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  memcpy(r->wb.gains, unity, sizeof unity);
  memcpy(r->wb.appliedGains, unity, sizeof unity);
  memcpy(r->wbGains, unity, sizeof unity);
  memcpy(r->wb.ccm, identity, sizeof identity);
}

void CImageCaptureVano::MetaDataDefaults(sMetaData* r) {
  memset(r, 0, sizeof *r);
  r->valid = 1;
  r->blackLevel = 0;
  r->rangeGain = 0x100;
  r->decimationRatio = 1.0f;
  r->firstFrame[0] = r->firstFrame[1] = 1;
  for (unsigned i = 0; i < sizeof r->shadingWords / sizeof r->shadingWords[0]; i++) r->shadingWords[i] = 0x2000;
  r->inUse = 1;
  for (unsigned i = 0; i < sizeof r->gains / sizeof r->gains[0]; i++) r->gains[i] = 256;
  r->frameLengthLines = 0x660;
  r->exposureConst60 = 60;
  r->exposureConst180 = 180;
  r->exposureWord = 0x10000100;
  r->exposureConst180b = 180;
  r->exposureConst200 = 200;
  r->exposureUnity = 256;
  r->pixelMaxValue = 0x800;
  r->gainUnity[0] = r->gainUnity[1] = 256;
  r->exposureMask = 0xffffffff00000000ull;
  r->lensMoveMarker = 0xdeadbeefdeadbeefull;
  r->exposureAllOnes = ~0ull;
  r->exposureUnityFloat = 1.0f;
  r->aeUnity = 256;
  for (unsigned i = 0; i < sizeof r->aeGains / sizeof r->aeGains[0]; i++) r->aeGains[i] = 256;
  r->focusValid = 1;
  r->lastLensMoveMarker = 0xdeadbeef;
  // The gains the statistics were taken under, which exposure metering
  // scales the statistics by: unity (the statistics see the raw frame).
  sFEStatFrameMeta* st = FEStatFrameMeta(r);
  st->statsPreGain = st->statsPreGainScaled = 256;
  st->statsGainR = st->statsGainB = 0x4000;
  st->awbGain[0] = st->awbGain[1] = st->awbGain[2] = 0x1000;
  st->digitalGainMultiplier = 256;
  st->digitalGain = 0x2000;
  // The processing controller's share: the same unity statistics gains (a
  // gain of 0 there zeroes the Bayer-Y weights, and with them the focus
  // and row-sum statistics).
  sAlgoSetupFrameMeta* sf = AlgoSetupFrameMeta(r);
  sf->statsGain = 0x2000;
  sf->gainScale = 0x100;
  sf->ratioR = sf->ratioB = 0x4000;
  // The focus statistics take the sensor tuning's configuration: its filter
  // enables, band-pass and IIR sets and thresholds (the untuned set-up only
  // turns the gradient filters on, so the band-pass and IIR bands read 0).
  sf->af.tunedStats = 1;
  r->focusAllOnes0 = r->focusAllOnes1 = 0xFFFFFFFFu;
  u16 const wb[4] = {0x1dbb, 0x1000, 0x1000, 0x23df};
  u16 const wb2[4] = {0xc0e, 0x67d, 0x67d, 0xe8c};
  s16 const ccm[9] = {6876, -2423, -357, -1144, 6600, -1361, 189, -3088, 6996};
  memcpy(r->wb.gains, wb, sizeof wb);
  memcpy(r->wb.appliedGains, wb, sizeof wb);
  memcpy(r->wb.gains2, wb2, sizeof wb2);
  memcpy(r->wbGains, wb, sizeof wb);
  r->wb.colourTemperature = 0x2000;
  r->wb.markers[0] = r->wb.markers[1] = 0xdeadbeef;
  r->wb.ccmValid = 1;
  memcpy(r->wb.ccm, ccm, sizeof ccm);
  r->wb.ccmScale[0] = r->wb.ccmScale[1] = 0x4000;
  r->wb.reserved6 = 0xFFFFFFFFu;
  r->modeAllOnes16 = 0xffff;
  r->windowScale[0] = r->windowScale[1] = 0x400;
  r->blcUnity = 256;
  r->modeOne0 = 1;
  r->modeOne1 = 1;
  r->tailUnity = 1.0f;
  r->tailUnity412 = 0x1000;
  r->tailPair[0] = r->tailPair[1] = 1.0f;
  r->tailEight = 8;
  r->tailOne = 1;
}

// The nominal pipeline frames one frame of this stream stands for: the
// decimation service's pipeline rate over the stream's frame rate, at least
// 1 (1 without the service or its rate, and before a stream has a rate: the
// reset value is 1/256 frame a second).
float CImageCaptureVano::DecimationRatio() const {
  CPipelineDecimationService const* d = CPipelineDecimationService::instance;
  float const pipeline = d != nullptr ? d->CurrentRateGet() : 0.0f;
  if (!(pipeline > 0.0f) || frameRate < 256) return 1.0f;
  float const ratio = pipeline * 256.0f / (float)frameRate;
  return ratio > 1.0f ? ratio : 1.0f;
}

void CImageCaptureVano::RecordFrameRateSet(sMetaData* r) const {
  r->frameRate = (u16)frameRate;
  r->decimationRatio = DecimationRatio();
  AlgoRawFrameMeta(r)->decimationRate = r->decimationRatio;
}

void CImageCaptureVano::MetaBufferGet() {
  CBuffer* predecessor = metaBuffer;
  sMetaData* previous = currentRecord;
  metaBuffer = nullptr;
  currentRecord = nullptr;
  CBufferPool* pool = Pool(PoolIndexCompose(0, 0, kICPoolMeta));
  CBuffer* b = nullptr;
  if (pool == nullptr) {
    LUMO_ERR("%s: Meta data buffer pool unavailable!\n", name);
  } else if ((b = pool->Get(0)) == nullptr) {
    LUMO_ERR("%s: Meta data buffer unavailable!\n", name);
  } else if (b->size[0] < sizeof(sMetaData)) {
    LUMO_ERR("%s: Meta data buffer too small (%u)!\n", name, b->size[0]);
    b->Release();
    b = nullptr;
  }
  if (b != nullptr) {
    b->PayloadSet(b->size[0]);
    sMetaData* r = (sMetaData*)b->address[0];
    if (previous == nullptr) {
      MetaDataDefaults(r);
      if (sensor != nullptr && sensor->IsMonochromeSensor()) MonochromeColour(r);
      if (aeOverride && savedWbValid) {
        r->wb = savedWb;
        memcpy(r->wbGains, savedWb.gains, sizeof r->wbGains);
        memcpy(r->gains, savedGains, sizeof r->gains);
        r->exposureUs = savedExposure;
      }
    } else {
      memcpy(r, previous, sizeof *r);
    }
    // Per-frame fields.
    r->gainUnity[0] = 256;
    r->decimationRatio = DecimationRatio();
    AlgoRawFrameMeta(r)->decimationRate = r->decimationRatio;
    r->skipFlag = skipCountdown > 0;
    r->formatWord = formatWord;
    r->modeWord = (formatWord & ~0xFF00ull) | ((u64)streamingMode << 8);
    // The processing controller's copy of the raw format: first-pixel code,
    // pixel format, the packing nibbles and the format flag.
    sAlgoMiscFrameMeta* rf = AlgoMiscFrameMeta(r);
    rf->firstPixel = u8(formatWord);
    rf->rawFormatCode = u8(formatWord >> 16);
    rf->rawFormatBits = u8(formatWord >> 32);
    rf->rawFormatFlag = u8((formatWord >> 40) & 1);
    rf->rawFormatWord = u32(formatWord);
    AlgoVunoFrameMeta(r)->rawFormatWord = formatWord;
    AlgoSetupFrameMeta(r)->firstPixel = u8(formatWord);
    r->firstFrame[0] = firstFrameBytes[0];
    r->firstFrame[1] = firstFrameBytes[1];
    r->notSifrDma = streamingMode != SIFDMA;
    r->captureRequest = captureRequestWord;
    r->lightingWord = lightingIndex < 4 ? kLightingWord[lightingIndex] : 0;
    r->focusFlags &= ~7u;
    r->wb.flags &= ~0xCu;
    r->frameSent = 0;
    // Set again by the unit that applies a bracket's last exposure (and,
    // for each bracket frame, its kind).
    AEFrameMeta(r)->lastBracketingCapture = 0;
    FDDcnFrameMeta(r)->bracketMode = kFDDcnBracketNone;
    sFEStatFrameMeta* bst = FEStatFrameMeta(r);
    bst->bracket = bst->bracketIndex = bst->lastBracket = 0;
    sAlgoMiscFrameMeta* bam = AlgoMiscFrameMeta(r);
    bam->bracketCapture = bam->bracketSecond = bam->bracketEnd = 0;
    r->cameraId = (u8)cameraId;
    AWBFrameMetaNewFrame(r);
    memcpy(r->afBlock, afBlock, sizeof afBlock);
    memcpy(r->tuning, tuning, sizeof tuning);
    metaBuffer = b;
    currentRecord = r;
  }
  // The predecessor stays for a DMA frame that is still being written.
  if (predecessor != nullptr) {
    if (statBuffer == nullptr || streamingMode != DMA) {
      predecessor->Release();
      ReleaseRef(&prevMetaBuffer);
    } else {
      ReleaseRef(&prevMetaBuffer);
      prevMetaBuffer = predecessor;
    }
  }
}

void CImageCaptureVano::MetaBufferRelease() {
  ReleaseRef(&prevMetaBuffer);
  ReleaseRef(&metaBuffer);
  currentRecord = nullptr;
  ReleaseRef(&wbBuffer);
  ReleaseRef(&shadingBuffer);
  ReleaseRef(&prevShadingBuffer);
  ReleaseRef(&ltmBuffer);
  ReleaseRef(&companionBuffer);
  for (auto& h : hostMeta) ReleaseRef(&h);
}

// ---- capture data ----

int CImageCaptureVano::CaptureDataReset() {
  currentConfig = 0;
  lastConfig = 0xFFFFFFFFu;
  testPattern = 0xFFFFFFFFu;
  recoveryCount = 0;
  frameRate = 1;
  streamingMode = DMA;
  formatWord = (1ull << 8) | (u64(rawFormatCode) << 16) | (1ull << 32) | (1ull << 40);
  inputSourceWord = 14;
  manualFrameRate = initialFrameRate = aeFrameRate = 0;
  sensorWidth = sensorHeight = 0;
  if (sensor != nullptr) {
    sCImageSensorConfig const* cfg = sensor->ConfigGet(0);
    if (cfg != nullptr) {
      sensorWidth = cfg->width;
      sensorHeight = cfg->height;
    }
  }
  requestedWidth = outputWidth = sensorWidth;
  requestedHeight = outputHeight = sensorHeight;
  lightingIndex = 1;
  return 0;
}

int CImageCaptureVano::SetOutputSize(u32, u16 width, u16 height) {
  outputWidth = width;
  outputHeight = height;
  return 0;
}

int CImageCaptureVano::CaptureDataConfig() { return 0; }

int CImageCaptureVano::CaptureDataStart(u32 config, bool restart) {
  if (!asyncPreparation) return CaptureDataStartExecute(config, restart);
  prepConfig = config;
  prepRestart = restart ? 1 : 0;
  prepState = 1;
  TASK t = CTaskPool::instance != nullptr
               ? CTaskPool::instance->Spawn("Capture_start", KS_inqpriority(0), 9216, &CapturePrepTask, this, true)
               : 0;
  if (t == 0) {
    // Without a task the preparation runs here, so that the preparation
    // state always reaches done and a stop always completes.
    LUMO_ERR("%s: no task for the capture preparation, preparing synchronously", name);
    CaptureDataStartExecute(config, restart);
    KS_signal(signals[kICSigPrepDone]);
  }
  return 0;
}

int CImageCaptureVano::CaptureDataStartExecute(u32 config, bool restart) {
  (void)config;
  // A start or restart ends a stream pause: a sensor the pause put in
  // standby leaves it (no sooner than the minimum pause allows, the pause
  // counted) before it streams again, and a pause still counting down is
  // dropped; a resume word after it finds no pause.
  if (pauseState == 4) StreamResume(false);
  pauseState = 0;
  sCImageSensorConfig const* cfg = sensor != nullptr ? sensor->ConfigGet(currentConfig) : nullptr;
  readoutProgrammed = 0;  // the stream's first frame programs its readout
  if (!restart) {
    SetOutputSize(currentConfig, requestedWidth, requestedHeight);
    CaptureDataConfig();
  }
  if (sensor != nullptr && cfg != nullptr) {
    // A restart in the configuration the sensor still holds keeps its mode
    // registers: writing them again keeps the camera task on the bus for a
    // good part of a frame, which the other camera of a pair on the same
    // task would pay for with a frame.
    bool const unchanged = restart && lastConfig == currentConfig && sensor->CurrentConfigGet() == (i16)currentConfig;
    if (!unchanged && sensor->ConfigSet(currentConfig) != 0)
      LUMO_ERR("%s: configuration %u not set", name, currentConfig);
    // The host's test pattern and custom register settings go over the
    // mode's registers.
    if (testPattern != 0xFFFFFFFFu) sensor->TestPatternSet(testPattern);
    sensor->CustomSettingsProgram();
    if (tofView != nullptr && tofSeq->ConfigurePending()) TofFrameSeqConfigureHW();
    ReceiverStart();
    lastConfig = currentConfig;
    sensorWidth = cfg->width;
    sensorHeight = cfg->height;
    sensor->OutputSizeSet(sensorWidth, sensorHeight);
    // The rate set: limited to the mode's maximum.
    u32 max = cfg->maxFrameRate;
    u32 want = 0;
    if (aeFrameRate != 0) {
      want = aeFrameRate < max ? aeFrameRate : max;
      aeFrameRate = 0;
    } else if (manualFrameRate != 0) {
      manualFrameRate = manualFrameRate < max ? manualFrameRate : max;
      want = manualFrameRate;
    } else if (initialFrameRate != 0) {
      want = initialFrameRate < max ? initialFrameRate : max;
    } else if (cmdState.requestedFrameRate != 0) {
      // A stop forgets the initial rate, but the rate the host asked stays
      // in force: a restart (or a recovery) runs at it from its first frame,
      // not at the mode's own rate, which would also cut the start exposure
      // to the mode's shorter frame.
      want = cmdState.requestedFrameRate < max ? cmdState.requestedFrameRate : max;
    }
    // The sensor answers the rate it set (limited to its mode), which is
    // the stream's; a sensor that sets none answers 0 and the stream runs
    // at its mode's own frame length.
    int const set = want != 0 ? sensor->FrameRateSet((u16)want) : 0;
    if (want != 0 && set <= 0) LUMO_ERR("%s: frame rate %u not set", name, want);
    if (set > 0) {
      frameRate = (u32)set;
    } else {
      u64 lines = (u64)sensor->TotalVSizeGet() * cfg->lineLength;
      frameRate = lines != 0 ? (u32)(((u64)cfg->mainClock * 256) / lines) : 0;
    }
    framePeriodUs = frameRate != 0 ? 256000000u / frameRate : 0;
    // The start exposure: carried over, else the manual one, else the
    // initial exposure time the controller gave.
    u32 exposure = aeOverride ? savedExposure : exposureUs != 0 ? exposureUs : cmdState.initialExposureUs;
    if (currentRecord != nullptr) currentRecord->sifrFlag = sensor->IsSifrOnGet() ? 1 : 0;
    if (currentRecord != nullptr && exposure != 0) {
      u32 ft = (u32)sensor->FrameTimeGet();
      if (ft != 0 && exposure > ft) exposure = ft;
      // Limited to the frame less the sensor's margin and to whole lines, as
      // the sensor takes it: the record tells what the first frames get.
      u64 const clock = sensor->MainClockGet();
      u32 const clocks = AdjustExposure((u32)((clock * exposure) / 1000000u), sensor->TotalVSizeGet());
      currentRecord->exposureClocks = clocks;
      inForce.exposure = clocks;
      currentRecord->exposureUs = clock != 0 ? (u32)((u64)clocks * 1000000u / clock) : exposure;
      // The sensor takes the exposure in clocks.
      sensor->ExposureUpdate(currentRecord->exposureClocks);
    }
    u16 gain = aeOverride ? savedGains[0] : 256;
    inForce.analog = gain;
    inForce.digital = inForce.third = 256;
    inForce.frameLength = sensor->TotalVSizeGet();
    if (currentRecord != nullptr) {
      currentRecord->gains[0] = gain;
      currentRecord->mainClock = sensor->MainClockGet();
      currentRecord->frameLengthLines = sensor->TotalVSizeGet();
      RecordFrameRateSet(currentRecord);
    }
    sensor->AnalogGainUpdate(gain);
    AEAppliedSet(currentRecord, 0, 0, 0);
  }
  missedArmCount = 0;
  // The projector fires from the stream's first frame.
  ProjectorStreamStart(currentRecord != nullptr ? currentRecord->exposureUs : exposureUs);
  prepState = 2;
  return 0;
}

int CImageCaptureVano::CaptureDataStop(bool restart) {
  FrameDoneTimerStop();
  ProjectorStreamStop();
  SensorInterfaceUnArm();
  OutputDmaStop();
  if (sensor != nullptr) {
    CLogger::Print("Sensor frm cnt: %d\n", (int)sensor->GetFrameCount());
    sensor->StreamingStop();
  }
  // The host's time-of-flight sequences go when streaming stops; a restart
  // (an error recovery) keeps them, and its start runs them again.
  if (tofSeq != nullptr && !restart) tofSeq->Reset(true);
  TofStopInternalFSyncTimer();
  if (statBuffer != nullptr && metaBuffer != nullptr) CaptureDataSend(metaBuffer);
  aeFrameRate = 0;
  initialFrameRate = 0;
  streaming = 0;
  captureRequestWord = 0;
  if (keepAcrossRestart && currentRecord != nullptr) {
    savedWb = currentRecord->wb;
    memcpy(savedGains, currentRecord->gains, sizeof savedGains);
    savedExposure = currentRecord->exposureUs;
    savedWbValid = 1;
    aeOverride = 1;
  }
  return 0;
}

int CImageCaptureVano::PostList(unsigned long slot, CBuffer* const* list, unsigned long n, u32 payload) {
  CPipe* p = OutputPipe(OutputIndexCompose(0, 0, slot));
  if (p == nullptr) return -1;
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, msgSequence++, payload);
  m.count = n;
  for (unsigned long i = 0; i < n && i < LUMO_MSG_BUFFREF_MAX; i++) m.buffers[i] = list[i];
  return p->Post((lumoMsg const*)&m, 0);
}

// The adaptive lens-shading selection point of the frame's lens-shading
// record: the chroma bin (x 4096) of the grey the frame's latest
// white-balance gains balance, in the chroma space the host's profile
// library places its profiles in. Gains that cannot be used leave the
// point as it was.
void CImageCaptureVano::Als2PointWrite(sMetaData const* r) {
  if (r == nullptr || shadingBuffer == nullptr || shadingBuffer->address[0] == nullptr ||
      shadingBuffer->size[0] < sizeof(sLensShadingMeta))
    return;
  sAWBFrameColour c;
  float x = 0, y = 0;
  if (!AWBFrameColourGet(r, &c) ||
      !CAWBAFE::DefaultBinOfGains(float(c.gains[0]), float(c.gains[1]), float(c.gains[3]), &x, &y))
    return;
  auto fixed = [](float v) { return v > 0 ? u32(v < 64.0f ? v * 4096.0f + 0.5f : 64.0f * 4096.0f) : 0u; };
  sLensShadingMeta* m = static_cast<sLensShadingMeta*>(shadingBuffer->address[0]);
  m->selectionX = fixed(x), m->selectionY = fixed(y);
}

int CImageCaptureVano::CaptureDataSend(CBuffer* meta) {
  sMetaData* r = meta != nullptr ? (sMetaData*)meta->address[0] : nullptr;
  if (r != nullptr) r->captureRequest = captureRequestWord;
  if (ltmBuffer != nullptr && OutputPipe(OutputIndexCompose(0, 0, kICLTMOut)) != nullptr) {
    CBuffer* one[1] = {ltmBuffer};
    PostList(kICLTMOut, one, 1, 120);
    ReleaseRef(&ltmBuffer);
  }
  Als2PointWrite(r);
  if (shadingBuffer != nullptr && shadingNew) {
    CBuffer* two[2] = {meta, shadingBuffer};
    PostList(kICLSCOut, two, 2, 160);
    shadingNew = 0;
  }
  // The lens controller writes its sections into the frame's host record
  // before the record travels on with the frame.
  OisManualMarkWrite();
  if (OutputPipe(OutputIndexCompose(0, 0, kICOutLC)) != nullptr) {
    CBuffer* lens[7] = {nullptr, meta, hostMeta[0], nullptr, nullptr, nullptr, nullptr};
    PostList(kICOutLC, lens, 7, 160);
  }
  bool everySecond = r != nullptr && r->frameType == 2 && (processedFrames & 1) == 0;
  // Hand-over to vision resize: with the host's raw resize on and the pipe
  // bound, the frame's record, host record and raw image go to the vision
  // resize filter, which holds them until its copy is made.
  if (!everySecond && cmdState.visionRawResize != 0 && statBuffer != nullptr)
    VisionResizeSetup(meta, hostMeta[0], statBuffer);
  if (!everySecond && OutputPipe(OutputIndexCompose(0, 0, kICOut)) != nullptr) {
    CBuffer* list[10] = {statBuffer, meta,        hostMeta[0], nullptr, shadingBuffer,
                         statBuffer, hostMeta[1], hostMeta[2], nullptr, nullptr};
    if (PostList(kICOut, list, 10, 160) != 0) {
      framesDropped++;
      LUMO_WRN("%s: Processing not able to catch up, dropping frame #%d\n", name, (int)frameNumber);
    }
  }
  if (r != nullptr) r->frameSent = 1;
  if (hostMeta[0] != nullptr) hostMetaSent = 1, oisManualMark = 0;
  return 0;
}

int CImageCaptureVano::CaptureDataSend2Stat(CBuffer* buffer, CBuffer* extra) {
  if (OutputPipe(OutputIndexCompose(0, 0, kICStatOut0)) == nullptr) return 0;
  // A divider of 0 lets only frame counter 0 through.
  u64 fc = frameCounter < 0 ? 0 : (u64)frameCounter;
  bool due = statDivider != 0 ? fc % statDivider == 0 : fc == 0;
  sMetaData* r = buffer != nullptr ? (sMetaData*)buffer->address[0] : nullptr;
  if (!due || (r != nullptr && r->lightingWord == 1)) return 0;
  CBuffer* list[7] = {extra, buffer, hostMeta[0], wbBuffer, shadingBuffer, nullptr, hostMeta[1]};
  return PostList(kICStatOut0, list, 7, 160);
}

int CImageCaptureVano::CaptureDataSend2AFEProc(CBuffer* buffer) {
  if (OutputPipe(OutputIndexCompose(0, 0, kICOutAFEProc)) == nullptr) return 0;
  CBuffer* one[1] = {buffer};
  PostList(kICOutAFEProc, one, 1, 160);
  if (KS_waitt(signals[kICSigReadyAck], 3) == 5)
    LUMO_ERR("%s %s lumoSemaWait timeout! %llu\n", name, "CaptureDataSend2AFEProc",
             (unsigned long long)IspTimeCodeGet());
  return 0;
}

// ---- command processor ----

void CImageCaptureVano::CmdStatusSet(void* args, u32 status) {
  if (args != nullptr) memcpy((u8*)args + kCICArgStatus, &status, sizeof status);
}

int CImageCaptureVano::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  if (id == kCICCmdNVStorageInfoGet) return NVStorageInfoCmd(args);
  // The status-LED commands: no driver to serve them here.
  if (!CICCmdHasChannel(id)) {
    LUMO_ERR("%s: capture command %lu not supported", name, id);
    u32 failed = kCICStatusFailed;
    if (args != nullptr) memcpy((u8*)args + kCICArgStatusNoChannel, &failed, sizeof failed);
    return -1;
  }
  // The message holds at most the channel, flag, status and argument area.
  if (size < kCICArgs || size > LUMO_MSG_CMD_ARGS_MAX) {
    LUMO_ERR("%s: command %lu with a length of %lu refused", name, id, size);
    CmdStatusSet(args, kCICStatusFailed);
    return -1;
  }
  if (id <= 1 || id > kCICCmdIdMax || In(kQueuedIds, sizeof kQueuedIds, id))
    return CmdProcessorCommon(id, size, 0, args);
  if (In(kIgnoredIds, sizeof kIgnoredIds, id)) return 0;
  return CmdImmediate(id, size, args);
}

int CImageCaptureVano::CmdProcessorCommon(unsigned long id, unsigned long size, unsigned long, void* args) {
  static sQueuedCmd const handlers[] = {
      {kCICCmdTrigger, &CmdTrigger, kCICArgs, 0},
      {kCICCmdReset, &CmdReset, kCICArgs, 0},
      {kCICCmdStreamingModeSet, &CmdStreamingModeSet, kCICArgs + 4, 1},
  };
  sQueuedCmd const* h = nullptr;
  for (auto const& k : handlers)
    if (k.id == id) h = &k;
  sQueuedCmd frame = {};
  if (h == nullptr && (frame.handler = FrameCmdHandler(id, &frame.minSize, &frame.defer)) != nullptr) {
    frame.id = (u32)id;
    h = &frame;
  }
  if (h == nullptr) {
    // Unknown id, an id no capture object serves, or a command whose handler
    // this capture object lacks.
    if (id > kCICCmdIdMax || In(kQueuedNoHandlerIds, sizeof kQueuedNoHandlerIds, id))
      LUMO_ERR("%s: capture command %lu has no effect", name, id);
    else
      LUMO_ERR("%s: capture command %lu not supported", name, id);
    CmdStatusSet(args, kCICStatusFailed);
    return -1;
  }
  if (size < h->minSize) {
    LUMO_ERR("%s: capture command %lu too short (%lu bytes)", name, id, size);
    CmdStatusSet(args, kCICStatusFailed);
    return -1;
  }
  sEntry* e = (sEntry*)cmdPool->Get();
  if (e == nullptr) {
    CLogger::Print("Error, no messages, dropping this command id=%zd \n", (long)id);
    commandsLost++;
    CmdStatusSet(args, kCICStatusDropped);
    return -1;
  }
  memset(e, 0, sizeof *e);
  e->type = CLIST_MSG_CMD;
  e->cmd.id = id;
  e->cmd.size = size;
  memcpy(e->cmd.data, args, size);
  e->cmd.callback = h->handler;
  if (id == kCICCmdTrigger) {
    sEntry* held;
    while ((held = (sEntry*)heldQueue->CFifo::Get()) != nullptr)
      if (frameQueue->Put(held) != 0) {
        LUMO_ERR("%s: frame queue full, held command %llu dropped", name, (unsigned long long)held->cmd.id);
        cmdPool->Return(held);
        commandsLost++;
      }
  }
  pendingEntry = e;
  pendingId = id;
  pendingArgs = args;
  if (h->defer) DeferCurrent(&deferredCmd);
  lastCmdResult = -1;
  mainPostDepth++;
  int rc = CFSM::instance != nullptr ? CFSM::instance->PostCallback(fsm, MainEvCommand, &CmdRejected) : -1;
  mainPostDepth--;
  if (rc != 0 && pendingEntry != nullptr) {
    cmdPool->Return(pendingEntry);
    pendingEntry = nullptr;
    lastCmdResult = -1;
  }
  bool refused = lastCmdResult != 0;
  if (refused) {
    CmdStatusSet(args, rc != 0 ? kCICStatusDropped : kCICStatusFailed);
    if (rc != 0) commandsLost++;
    // A refused deferred command is acknowledged with its failure here.
    if (h->defer) AckDeferred(&deferredCmd, rc != 0 ? kCICStatusDropped : kCICStatusFailed);
  }
  CriticalFlush();  // stop or tear-down events held back meanwhile
  return refused ? -1 : 0;
}

void CImageCaptureVano::CmdTrigger(void* c, unsigned long, unsigned long, void const*) {
  ((CImageCaptureVano*)c)->MainPost(MainEvTrigger);
}

void CImageCaptureVano::CmdReset(void* c, unsigned long, unsigned long, void const*) {
  ((CImageCaptureVano*)c)->MainPost(MainEvReset);
}

void CImageCaptureVano::CmdStreamingModeSet(void* c, unsigned long, unsigned long, void const* args) {
  CImageCaptureVano* self = (CImageCaptureVano*)c;
  if (self->CheckBusySource()) LUMO_ERROR(self->DbgLevelGet(), "SIF for %s still busy!", self->Name());
  u32 mode;
  memcpy(&mode, (u8 const*)args + kCICArgs, 4);
  self->streamingMode = (u8)mode;
  self->formatWord = (self->formatWord & ~0xFF00ull) | ((u64)(u8)mode << 8);
  self->AckDeferred(&self->deferredCmd, kCICStatusOk);
}

// The commands handled at once.
int CImageCaptureVano::CmdImmediate(unsigned long id, unsigned long size, void* args) {
  u8* a = (u8*)args + kCICArgs;
  switch (id) {
    case kCICCmdCaptureStart: {
      if (captureStartState != 0)
        CLogger::Print("%s capture start task already %s!\n", name, captureStartState == 1 ? "STARTED" : "DONE");
      streamStartPending = 0;
      captureStartState = 1;
      lastCmdResult = -1;
      mainPostDepth++;
      CFSM::instance->PostCallback(fsm, MainEvStart, &ResultNote);
      mainPostDepth--;
      CriticalFlush();
      if (lastCmdResult != 0) CmdStatusSet(args, kCICStatusFailed);
      return 0;
    }
    case kCICCmdStreamingStart:
      startTime = IspTimeCodeGet();
      if (streamingMode == 5 || streamingMode == 6) return 0;
      if (prepState == 2 && captureStartState == 2) {
        if (StartStreaming() != 0) CmdStatusSet(args, kCICStatusFailed);
      } else if (prepState == 1) {
        // Answered once the preparation task is done.
        streamStartPending = 1;
        DeferCurrent(&deferredStart);
      } else {
        LUMO_ERR("%s: streaming start without a capture start", name);
        CmdStatusSet(args, kCICStatusFailed);
      }
      return 0;
    case kCICCmdCaptureStop: {
      if (ReplayConfigured()) ReplayStop();
      u64 now = IspTimeCodeGet();
      // An attention flow (type 2) starts and stops its stream at will.
      if (now - startTime < 1800000ull && flowType != 2 && DbgLevelGet() >= 20)
        CLogger::Print("WRN: %s: very short start-stop duraton  (%f seconds, fc %d)!", name,
                       (double)(now - startTime) / 6000000.0, (int)frameCounter);
      lastCmdResult = -1;
      mainPostDepth++;
      int rc = CFSM::instance->PostCallback(fsm, MainEvStop, &ResultNote);
      mainPostDepth--;
      if (rc != 0) {
        criticalPending |= 1u << MainEvStop;
        lastCmdResult = 0;
      }
      CriticalFlush();
      cmdState.flashInProgress = 0;
      if (lastCmdResult != 0) CmdStatusSet(args, kCICStatusFailed);
      return 0;
    }
    case kCICCmdStreamingModeGet: {
      // The caller's word, by pointer.
      u64 where;
      memcpy(&where, a, sizeof where);
      if (size < kCICArgs + 8 || where == 0) {
        LUMO_ERR("%s: capture command %lu without a result word", name, id);
        CmdStatusSet(args, kCICStatusFailed);
        return -1;
      }
      u32 mode = streamingMode;
      memcpy((void*)(uintptr_t)where, &mode, sizeof mode);
      return 0;
    }
    case kCICCmdPostStreamingStart:  // only a replay acts on it
      ReplayStart();
      return 0;
    default: return CmdImmediateMore(id, size, args);
  }
}

void CImageCaptureVano::ResultNote(void* c, int result) { ((CImageCaptureVano*)c)->lastCmdResult = result; }

void CImageCaptureVano::DeferCurrent(sCIOObjectCmd** slot) {
  sCIOObjectCmd* c = CurrentCmd();
  if (c == nullptr || c->sendingTask == 0 || acknowledged || !inCommand) return;
  if (*slot != nullptr && *slot != c) AckDeferred(slot, kCICStatusFailed);  // superseded
  *slot = c;
  CmdDeferringRequest();
}

// Acknowledges a deferred command, which need not be the one being served.
void CImageCaptureVano::AckDeferred(sCIOObjectCmd** slot, u32 status) {
  sCIOObjectCmd* m = *slot;
  *slot = nullptr;
  if (m == nullptr) return;
  if (status != kCICStatusOk) CmdStatusSet(m->args, status);
  // Inside a run of the main machine the sender is released once the run is
  // over, so that it finds the machine in the state the run left it in.
  if (mainPostDepth > 0 && acksPending < kAcksMax) {
    acks[acksPending++] = m;
    return;
  }
  AckNow(m);
}

void CImageCaptureVano::AckNow(sCIOObjectCmd* m) {
  if (m == current) {
    CmdAcknowledge();
    return;
  }
  sCIOObjectCmd* saved = current;
  u8 savedAck = acknowledged, savedDeferred = deferred;
  current = m;
  acknowledged = 0;
  CmdAcknowledge();
  current = saved;
  acknowledged = savedAck;
  deferred = savedDeferred;
}

void CImageCaptureVano::CriticalFlush() {
  while (mainPostDepth == 0 && criticalPending != 0) {
    int e = (criticalPending & (1u << MainEvStop)) != 0 ? MainEvStop : MainEvTearDown;
    criticalPending &= ~(1u << e);
    MainPost(e);
  }
  while (mainPostDepth == 0 && acksPending > 0) {
    sCIOObjectCmd* m = acks[0];
    acksPending--;
    for (u32 i = 0; i < acksPending; i++) acks[i] = acks[i + 1];
    AckNow(m);
  }
}

// Debug hooks.
int CImageCaptureVano::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                 unsigned long long d) {
  switch (a) {
    case 0:
      if (b == 0x20170616) {
        debugFlags |= 0x100;
        KS_signal(signals[kICSigSpare24]);
      } else if (b == 0x20180118 || b == kProximityOffCode) {
        // The projector window: the marker closes it, any other c opens it.
        // The control word is the projector control's own flag word, so
        // bits 16 and 17 stop it heeding too-close reports and proximity.
        u32 control = ProjectorControl();
        if (c == kProximityOffMarker) {
          if (b == 0x20180118) {
            control |= 0x10000000;
            projectorHookArg = d;
          } else if (d != 0 && CMotionCaptureSNC::instance != nullptr) {
            // The coprocessor opens its own proximity window for d.
            CMotionCaptureSNC::instance->SendGlentSignalToRundel(1, 1, u32(d));
          }
          control |= 0x30000;
          projectorSafety |= 0x70000000;
        } else {
          control &= ~0x30000u;
          projectorSafety &= ~0x70000000u;
        }
        ProjectorControlSet(control);
        if (c == kProximityOffMarker)
          CLogger::Print("%s: disable rundel window %x %x\n", name, ProjectorControl(), projectorSafety);
        else
          CLogger::Print("%s: enable rundel window %x %x\n", name, ProjectorControl(), projectorSafety);
      }
      // The emitter groups' usage counters; the hook answers 32 bits, so the
      // top one (group 1) does not reach the caller (the host's usage query
      // has them all).
      if (b == 0x20170705) return int(u32(ProjectorUsagePacked()));
      return 0;
    case 1:
      if (b == 0 && (c == 0 || c == 1)) {
        u32 word = c == 1 ? 0x30000001u : 0x30000000u;
        DataProcessor(0, sizeof word, &word);
      } else if (b == 1) {
        // The projector's newest strobe record and its history.
        ProjectorPulseLogDump();
      }
      return 0;
    case 2:
      if (b == 0)
        debugState = debugState != 0 ? 1 : 0;
      else
        debugState = debugState == 2 ? 1 : 3;
      return 0;
    case 0xDB9:
      if (CFSM::instance != nullptr) CFSM::instance->DebugLevelSet(fsm, (int)b);
      return 0;
    default: return 0;
  }
}

