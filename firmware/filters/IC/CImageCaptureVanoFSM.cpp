// The main capture state machine: its table, and the actions that drive the
// start, the frame cycle, the receiver recovery and the stop.
#include "common/imageflow/ImageFlowTrace.h"
#include "bases/CAutoFocusDevice.h"
#include "common/misc/IspTimeBase.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"
#include "service/CLensService.h"

namespace {

// Runs one capture channel as an event-driven state table: set-up, start, the cycle of frame
// set-up, frame in flight and frame done, receiver recovery, and a staged stop. The actions are
// static functions that get the channel as a void pointer; they do one step through the channel's
// own methods and often post the event that leads to the next state. Commands travel through
// pendingEntry into a queue and run when a state or transition processes that queue. A stop keeps
// its acknowledgement in deferredStop until FSMStopped has released the channel, so every path out
// of a running stream has to end there.
constexpr sCFSMElem S(int id, lumoFSMStateFn enter = nullptr) { return FSMState((uint32_t)id, nullptr, enter); }
// A T row belongs to the nearest S row above it, so moving a row changes the state in which its
// event is accepted. The destination is always given, even for an event that leaves the state as
// it is.
constexpr sCFSMElem T(int event, int destination, lumoFSMActionFn action = nullptr) {
  return FSMTransition((uint32_t)event, nullptr, (uint32_t)destination, nullptr, action);
}

using V = CImageCaptureVano;

}  // namespace

// Every transition not listed is refused: the event is dropped and a posting
// callback hears result 1.
sCFSMElem const CImageCaptureVano::mainTable[] = {
    FSMHeader("ImageCaptureMain"),
    S(MainPowerUp),
    T(MainEvSetup, MainResetting, &V::FSMReset),
    S(MainResetting, &V::FSMCmdMore),
    T(MainEvTearDown, MainPowerUp, &V::FSMTearDown),
    T(MainEvCommand, MainResetting, &V::FSMEventQueueCmd),
    T(MainEvCommandRun, MainIdle),
    T(MainEvStart, MainStarted, &V::FSMStart),
    S(MainIdle, &V::FSMCmdProcessor),
    T(MainEvReset, MainResetting, &V::FSMReset),
    T(MainEvTearDown, MainPowerUp, &V::FSMTearDown),
    T(MainEvCommand, MainIdle, &V::FSMEventQueueCmd),
    T(MainEvFrameEnd, MainIdle),
    T(MainEvPrepBusy, MainStopWaitPrep),
    T(MainEvStart, MainStarted, &V::FSMStart),
    S(MainReprocessIdle),
    T(MainEvReprocessGo, MainReprocessing, &V::FSMSifDMAInGO),
    T(MainEvStop, MainIdle, &V::FSMStopped),
    S(MainReprocessing),
    T(MainEvFrameStart, MainReprocessing),
    T(MainEvFrameEnd, MainReprocessing),
    T(MainEvReprocessEnter, MainReprocessIdle),
    T(MainEvReprocessDone, MainReprocessing, &V::FSMReProcesingDone),
    T(MainEvStop, MainIdle, &V::FSMStopped),
    S(MainStarted, &V::FSMCmdProcessor),
    T(MainEvReprocessEnter, MainReprocessIdle),
    T(MainEvStreamOn, MainFrameSetup, &V::FSMEventFVInIdle),
    T(MainEvStreamOnFailed, MainStarted),
    T(MainEvFrameEnd, MainFrameSetup, &V::FSMEventFVInIdle),
    T(MainEvMipiError, MainMipiError),
    T(MainEvCommand, MainStarted, &V::FSMEventQueueCmd),
    T(MainEvStop, MainStopParking, &V::FSMEventStopInIdle),
    T(MainEvSyncLost, MainSyncRecovery),
    T(MainEvFrameStart, MainStarted, &V::FSMRisingVsync),
    S(MainFrameSetup, &V::FSMProcessOneFrame),
    T(MainEvDmaGo, MainDmaFrame, &V::FSMDMAModeGo),
    T(MainEvOtfGo, MainOtfFrame, &V::FSMOTFModeGo),
    T(MainEvDmaOtfGo, MainDmaOtfFrame, &V::FSMDMAOTFModeGo),
    T(MainEvStandbyGo, MainPassFrame, &V::FSMStandbyModeGo),
    T(MainEvSifDmaGo, MainDmaFrame, &V::FSMSIFDMAModeGo),
    T(MainEvSkipGo, MainPassFrame, &V::FSMSkipFrame),
    S(MainOtfFrame),
    T(MainEvCommand, MainOtfFrame, &V::FSMEventQueueCmd),
    T(MainEvMipiError, MainMipiError),
    T(MainEvStandbyResume, MainMipiRecovery, &V::FSMEventStandbyResume),
    T(MainEvFocusParked, MainOtfFrame),
    T(MainEvStop, MainStopWaitAck, &V::FSMStopping),
    T(MainEvAckReady, MainPassFrame, &V::FSMEventAckReady),
    S(MainDmaOtfFrame),
    T(MainEvCommand, MainDmaOtfFrame, &V::FSMEventQueueCmd),
    T(MainEvMipiError, MainMipiError),
    T(MainEvStandbyResume, MainMipiRecovery, &V::FSMEventStandbyResume),
    T(MainEvFocusParked, MainDmaOtfFrame),
    T(MainEvNoRawBuffer, MainOtfFrame),
    T(MainEvStop, MainStopWaitAck, &V::FSMStopping),
    T(MainEvAckReady, MainDmaFrame, &V::FSMEventAckReadyDMA),
    S(MainDmaFrame),
    T(MainEvDmaDone, MainFrameDone),
    T(MainEvNextFrame, MainFrameDone),
    T(MainEvMipiError, MainMipiError),
    T(MainEvStandbyResume, MainMipiRecovery, &V::FSMEventStandbyResume),
    T(MainEvFrameDoneTimeout, MainMipiRecovery, &V::FSMEventFrameDoneTimeout),
    T(MainEvSyncLost, MainSyncRecovery),
    T(MainEvFrameEnd, MainDmaFrame),
    T(MainEvFocusParked, MainDmaFrame),
    T(MainEvNoRawBuffer, MainPassFrame),
    T(MainEvCommand, MainDmaFrame, &V::FSMEventQueueCmd),
    T(MainEvStop, MainStopping, &V::FSMStopping),
    T(MainEvArmFailed, MainArmMissed),
    T(MainEvArmFailedDma, MainDmaArmMissed),
    T(MainEvFrameStart, MainDmaFrame, &V::FSMRisingVsync),
    S(MainPassFrame),
    T(MainEvFrameEnd, MainFrameDone),
    T(MainEvFocusParked, MainPassFrame),
    T(MainEvCommand, MainPassFrame, &V::FSMEventQueueCmd),
    T(MainEvMipiError, MainMipiError),
    T(MainEvStandbyResume, MainMipiRecovery, &V::FSMEventStandbyResume),
    T(MainEvFrameDoneTimeout, MainMipiRecovery, &V::FSMEventFrameDoneTimeout),
    T(MainEvSyncLost, MainSyncRecovery),
    T(MainEvStop, MainStopping, &V::FSMStopping),
    T(MainEvArmFailed, MainArmMissed),
    T(MainEvFrameStart, MainPassFrame, &V::FSMRisingVsync),
    S(MainArmMissed),
    T(MainEvStop, MainStopWaitFrameEnd, &V::FSMStopping),
    T(MainEvFrameEnd, MainPassFrame),
    S(MainDmaArmMissed),
    T(MainEvStop, MainStopWaitFrameEnd, &V::FSMStopping),
    T(MainEvFrameEnd, MainDmaFrame),
    S(MainMipiError),
    T(MainEvCommand, MainMipiError, &V::FSMEventQueueCmd),
    T(MainEvStandbyResume, MainMipiRecovery, &V::FSMEventStandbyResume),
    T(MainEvFrameStart, MainMipiError),
    T(MainEvAckReady, MainMipiError, &V::FSMEventAckReadyMIPIError),
    T(MainEvFrameEnd, MainMipiRecovery, &V::FSMEventMipiError),
    T(MainEvFrameDoneTimeout, MainMipiRecovery, &V::FSMEventFrameDoneTimeout),
    T(MainEvSyncLost, MainSyncRecovery),
    T(MainEvStop, MainStopping, &V::FSMStopping),
    S(MainMipiRecovery),
    T(MainEvFrameStart, MainMipiRecovery),
    T(MainEvStandbyResume, MainMipiRecovery, &V::FSMEventStandbyResume),
    T(MainEvAckReady, MainMipiRecovery, &V::FSMEventAckReadyMIPIError),
    T(MainEvFrameEnd, MainMipiRecovery, &V::FSMEventMipiRecovery),
    T(MainEvDmaDone, MainMipiRecovery),
    T(MainEvRecoveryDone, MainStarted),
    T(MainEvCommand, MainMipiRecovery, &V::FSMEventQueueCmd),
    T(MainEvMipiError, MainMipiError),
    T(MainEvStop, MainStopping, &V::FSMStopping),
    // No frame since the recovery: recover again instead of waiting for ever.
    T(MainEvFrameDoneTimeout, MainMipiRecovery, &V::FSMEventFrameDoneTimeout),
    S(MainSyncRecovery),
    T(MainEvFrameStart, MainSyncRecovery),
    T(MainEvStandbyResume, MainMipiRecovery, &V::FSMEventStandbyResume),
    T(MainEvFrameEnd, MainSyncRecovery),
    T(MainEvDmaDone, MainSyncRecovery),
    T(MainEvRecoveryDone, MainStarted),
    T(MainEvCommand, MainSyncRecovery, &V::FSMEventQueueCmd),
    T(MainEvMipiError, MainMipiError),
    T(MainEvStop, MainStopping, &V::FSMStopping),
    S(MainFrameDone, &V::FSMOneFrameDone),
    T(MainEvCommand, MainFrameDone, &V::FSMEventQueueAndExeCmd),
    T(MainEvContextSwitchPending, MainContextSwitch, &V::FSMEventExeCmd),
    T(MainEvStop, MainStopDrain, &V::FSMEventStopInIdle),
    T(MainEvNextFrame, MainFrameSetup, &V::FSMEventExeCmd),
    T(MainEvNextFrameSplitPd, MainFrameSetup, &V::FSMEventExeCmd),
    S(MainContextSwitch, &V::FSMCmdProcessor),
    T(MainEvCommand, MainContextSwitch, &V::FSMEventQueueCmd),
    T(MainEvFrameStart, MainContextSwitch),
    T(MainEvFrameEnd, MainContextSwitch, &V::FSMEventExeCmd),
    T(MainEvStop, MainStopping, &V::FSMStopping),
    T(MainEvContextSwitchDone, MainStarted, &V::FSMEventExeCmd),
    S(MainStopping),
    T(MainEvFrameStart, MainStopping, &V::FSMRisingVsync),
    T(MainEvFrameDoneTimeout, MainIdle, &V::FSMAbort),
    T(MainEvSyncLost, MainIdle, &V::FSMAbort),
    T(MainEvReplayStopped, MainStopReplay, &V::FSMStoppedOTF),
    T(MainEvDmaDone, MainStreamStopped, &V::FSMStopStreaming),
    T(MainEvNextFrame, MainStreamStopped, &V::FSMStopStreaming),
    T(MainEvFrameEnd, MainStopping, &V::FSMStoppedOTF),
    T(MainEvFrameEndAlt, MainStoppingEndFrame),
    S(MainStoppingEndFrame),
    T(MainEvFrameEnd, MainStoppingEndFrame, &V::FSMStoppedOTF),
    T(MainEvDmaDone, MainStreamStopped, &V::FSMStopStreaming),
    S(MainStreamStopped),
    T(MainEvFrameStart, MainStreamStopped, &V::FSMRisingVsync),
    T(MainEvNextFrame, MainStopDrain, &V::FSMEventStoppingFocusSettled),
    T(MainEvFocusParked, MainStopDrain, &V::FSMEventStoppingFocusSettled),
    S(MainStopDrain),
    T(MainEvFrameStart, MainStopDrain, &V::FSMRisingVsync),
    T(MainEvFrameDoneTimeout, MainIdle, &V::FSMStopped),
    T(MainEvSyncLost, MainIdle, &V::FSMStopped),
    T(MainEvNextFrame, MainIdle, &V::FSMStopped),
    T(MainEvFrameEnd, MainIdle, &V::FSMStopped),
    S(MainStopParking),
    T(MainEvFocusParked, MainStopDrain, &V::FSMEventStoppingFocusSettled),
    S(MainStopWaitFrameEnd),
    T(MainEvFrameEnd, MainStopParking, &V::FSMEventStoppingAckReady),
    S(MainStopWaitAck),
    T(MainEvAckReady, MainStopParking, &V::FSMEventStoppingAckReady),
    S(MainStopWaitPrep),
    T(MainEvStop, MainIdle, &V::FSMStopped),
    S(MainStopReplay),
    T(MainEvDmaDone, MainIdle, &V::FSMAbort),
    FSMEnd(),
};

// Gives -1 when there is no state machine service.
int CImageCaptureVano::MainState() const { return CFSM::instance != nullptr ? CFSM::instance->Get(fsm) : -1; }

// Posts an event to the main machine. A stop or tear-down event that finds
// the queue full is kept and posted again once the machine has run its
// queue, so that neither is ever lost.
int CImageCaptureVano::MainPost(int event) {
  // A stop posted before the machine exists is not kept for later: the call returns here, ahead of
  // the code that fills criticalPending.
  if (CFSM::instance == nullptr || fsm == nullptr) return -1;
  // The depth is raised only around PostCallback and lowered again before CriticalFlush, so the
  // flush sees the value this call found on entry. An action that posts from inside a running post
  // therefore flushes at a depth above zero.
  mainPostDepth++;
  int rc = CFSM::instance->PostCallback(fsm, event, nullptr);
  if (rc != 0 && (event == MainEvStop || event == MainEvTearDown)) {
    // One bit per event: two refused stops leave a single bit and are posted again as one. The
    // event number must stay below 32 for the shift. The caller hears 0, as the event counts as
    // accepted from here on.
    criticalPending |= 1u << event;
    rc = 0;
  }
  mainPostDepth--;
  CriticalFlush();
  return rc;
}

// ---- set-up, reset and tear-down ----

int CImageCaptureVano::FSMReset(void* c) {
  // Serves both the first set-up and a later reset from MainIdle. Discovery runs only until a
  // sensor has been found, while the run state and error counters below are put back every time.
  V* self = (V*)c;
  self->DevicesBusRestore();  // a set-up reads the chips on their own buses
  // devicesSetUp is set only when discovery yields a sensor. With the bus not ready, or no sensor
  // found, it stays 0 and the next reset searches again.
  if (!self->devicesSetUp && self->DiscoveryBusReady()) {
    self->ModuleMemoryDiscover();
    if (self->sensor != nullptr) {
      if (self->sensor->IsBootRequired()) self->SensorBootTaskStart();
      self->sensor->ModuleInfoGet(nullptr);
      ImageFlowTracePoint(0x13B);  // ModuleInfoGet
      self->devicesSetUp = 1;
      // The sensor gets the channel's frame start, frame end and DMA done signals here, once,
      // together with devicesSetUp; a later reset does not attach them again.
      self->sensor->AttachSema(self->signals[kICSigFrameStart], self->signals[kICSigFrameEnd],
                               self->signals[kICSigDmaDone]);
      sCImageSensorInfo info = {};
      // The lens service hears of the module only if InfoGet succeeds, so the zeroed info is never
      // passed on as a real module.
      if (CLensService::instance != nullptr && self->sensor->InfoGet(&info) == 0)
        CLensService::instance->SetSensorModuleInfo((u32)self->channel, (u32)self->sensor->IDGet(), info.module.lensId,
                                                    info.module.actuatorId, info.module.moduleIntegrator);
    }
    ImageFlowTracePoint(0x13C);  // SensorBooted
    self->ModuleDevicesDiscover();
  }
  if (!self->initialised) self->Initialization();
  self->sensorBootState = 0;
  self->prepState = 0;
  self->captureStartState = 0;
  self->firstFrameBytes[0] = self->firstFrameBytes[1] = 1;
  self->statBuffer = nullptr;
  self->analogGain = self->digitalGain = 256;
  if (self->sensor != nullptr) {
    self->readyAck.frameNumber = 0;
    self->CaptureDataReset();
  }
  // The OR is non-zero as soon as one counter is: with missedArmCount 2 and the rest 0 it gives 2,
  // and all six are printed.
  if ((self->sifErrorCount | self->motionPktErrorCount | self->lpdpErrorCount | self->missedArmCount |
       self->projErrorCount | self->flagThrottle) != 0 &&
      self->DbgLevelGet() >= 10)
    CLogger::Print(
        "Error counter not zero, sifErrorCount: %d, motionPktErrorCount %d, lpdpErrorCount %d, missedArmCount %d, "
        "projErrorCount %d, flagThrottle %d\n",
        self->sifErrorCount, self->motionPktErrorCount, self->lpdpErrorCount, self->missedArmCount,
        self->projErrorCount, self->flagThrottle);
  // Cleared whatever the debug level, and after the print, which would otherwise show zeros. The
  // counts thus cover the time since the last reset.
  self->sifErrorCount = self->motionPktErrorCount = self->lpdpErrorCount = 0;
  self->missedArmCount = self->projErrorCount = self->flagThrottle = 0;
  return 0;
}

// The work is in the transition itself: MainPowerUp accepts nothing but MainEvSetup. Devices
// already found stay known, since devicesSetUp is left alone.
int CImageCaptureVano::FSMTearDown(void*) { return 0; }

// Nulls the buffer pointers without returning anything to a pool, so it may run only while the
// channel holds no buffer. On a running channel the release belongs to FSMStopStreaming and
// FSMStopped.
void CImageCaptureVano::FSMPowerUp() {
  sensor = nullptr;
  metaBuffer = prevMetaBuffer = statBuffer = nullptr;
  currentRecord = nullptr;
  for (auto& h : hostMeta) h = nullptr;
  shadingBuffer = prevShadingBuffer = wbBuffer = ltmBuffer = companionBuffer = nullptr;
  lastConfig = 0xFFFFFFFFu;
  frameCounter = -1;
  skipCountdown = 3;
  frameNumber = 0;
  // From here on readyAckRecord points into this object, so it must not be freed and is valid only
  // as long as the object is.
  readyAckRecord = &readyAck;
}

// ---- command entries ----

int CImageCaptureVano::FSMCmdMore(void* c, long) {
  // Takes a single command while in MainResetting. If there was one, MainEvCommandRun moves the
  // machine to MainIdle, whose entry function works through the rest of the queue; with an empty
  // queue it stays in MainResetting and can still be started from there.
  V* self = (V*)c;
  // The qualified name calls CFifo's own Get, even where the queue's class overrides it.
  sEntry* e = (sEntry*)self->frameQueue->CFifo::Get();
  if (e == nullptr) return 0;
  if (e->cmd.callback != nullptr) e->cmd.callback(self, e->cmd.id, e->cmd.size, e->cmd.data);
  // The entry goes back only after the callback, which is handed values out of it; once in the
  // pool it can be reused for another command.
  self->cmdPool->Return(e);
  self->MainPost(MainEvCommandRun);
  return 0;
}

int CImageCaptureVano::FSMCmdProcessor(void* c, long) {
  V* self = (V*)c;
  self->frameQueue->ProcessCmd();
  return 0;
}

// Same work as the state entry function, in the one-argument form that a transition needs.
int CImageCaptureVano::FSMEventExeCmd(void* c) { return FSMCmdProcessor(c, 0); }

// The poster leaves the command in pendingEntry. Once queued, the entry belongs to the queue and
// pendingEntry is cleared; on failure it stays there, so that CmdRejected can give it back to the
// pool.
int CImageCaptureVano::FSMEventQueueCmd(void* c) {
  V* self = (V*)c;
  sEntry* e = self->pendingEntry;
  if (e == nullptr) return -1;
  // A command with its apply argument set goes to frameQueue, which FSMCmdProcessor runs; one
  // without it waits in heldQueue, which nothing in these actions runs.
  CMsgQueue* q = e->cmd.data[kCICArgApply] != 0 ? self->frameQueue : self->heldQueue;
  if (q->Put(e) != 0) return -1;
  self->pendingEntry = nullptr;
  return 0;
}

// Only queues. From MainFrameDone the command runs a step later, when FSMEventExeCmd is called on
// the way to MainFrameSetup or MainContextSwitch.
int CImageCaptureVano::FSMEventQueueAndExeCmd(void* c) { return FSMEventQueueCmd(c); }

// Hears the result of a posted command, success included. A refused event never reached
// FSMEventQueueCmd, so its entry would be lost to the pool if it were not returned here.
void CImageCaptureVano::CmdRejected(void* c, int result) {
  V* self = (V*)c;
  self->lastCmdResult = result;
  if (result == 0) return;
  // A null pendingEntry means a queue already owns the entry; returning it as well would put it in
  // the pool while still queued.
  if (self->pendingEntry != nullptr) {
    self->cmdPool->Return(self->pendingEntry);
    self->pendingEntry = nullptr;
  }
}

// ---- start ----

int CImageCaptureVano::FSMStart(void* c) {
  // Puts the per-stream state back to its starting values before interrupts are registered, so
  // that no frame event meets values of the stream before.
  V* self = (V*)c;
  self->stoppedByHost = 0;
  self->frameCounter = -1;
  self->skipCountdown = 3;
  self->lastConfig = 0xFFFFFFFFu;
  self->statBuffer = nullptr;
  self->metaBuffer = self->prevMetaBuffer = nullptr;
  self->currentRecord = nullptr;
  self->frameNumber = 0;
  self->readyAck.alternate = 0;
  self->lastFrameStart = 0;
  self->InterruptsRegister();
  // FSMStopped undoes this in reverse: the channel's interrupts first, then the call with -1, then
  // the unregistering.
  self->InterruptsControl(false, -1);
  // Without a sensor the start still succeeds and the channel stops itself: MainStarted takes the
  // stop, the parking and draining steps post their own events as there is nothing to wait for,
  // and FSMStopped returns the machine to MainIdle.
  if (self->sensor == nullptr) {
    self->MainPost(MainEvStop);
    return 0;
  }
  self->InterruptsControl(false, (long)self->channel);
  self->MetaBufferGet();
  // A stream talks to its devices on their own buses again (stored frames
  // processed before it had them on the dummy bus).
  self->DevicesBusRestore();
  // Modes 5 and 6 start no capture data here, and FSMStopped leaves out CaptureDataStop for the
  // same two; both conditions have to change together.
  if (self->streamingMode != 5 && self->streamingMode != 6) self->CaptureDataStart(0, false);
  return 0;
}

// ---- frame cycle ----

int CImageCaptureVano::FSMProcessOneFrame(void* c, long) {
  // Entry to MainFrameSetup. The state is left by one of the Go events, which picks both the frame
  // state and the action that starts the frame: MainEvOtfGo, for instance, runs OTFModeGo and
  // leads to MainOtfFrame.
  V* self = (V*)c;
  return self->NewFrameProcessing(self->streamingMode);
}
int CImageCaptureVano::FSMOneFrameDone(void* c, long) {
  V* self = (V*)c;
  // Read before OneFrameDone, so the decision rests on the frame that has just ended even if that
  // call changes the flag.
  bool const stored = self->replayFrame != 0;
  int rc = self->OneFrameDone();
  if (stored) {
    // Cleared before ReplayFrameDone, so a flag set again inside that call for a next stored frame
    // survives.
    self->replayFrame = 0;
    self->ReplayFrameDone();
  }
  return rc;
}
// These wrappers give the member functions the static form the table needs. The two ready actions
// differ in the argument to ReadyToArm: false on the way from MainOtfFrame to MainPassFrame, true
// from MainDmaOtfFrame to MainDmaFrame.
int CImageCaptureVano::FSMDMAModeGo(void* c) { return ((V*)c)->DMAModeGo(); }
int CImageCaptureVano::FSMOTFModeGo(void* c) { return ((V*)c)->OTFModeGo(); }
int CImageCaptureVano::FSMDMAOTFModeGo(void* c) { return ((V*)c)->DMAOTFModeGo(); }
int CImageCaptureVano::FSMStandbyModeGo(void* c) { return ((V*)c)->StandbyModeGo(); }
int CImageCaptureVano::FSMSIFDMAModeGo(void* c) { return ((V*)c)->SifDMAModeGo(); }
int CImageCaptureVano::FSMSkipFrame(void* c) { return ((V*)c)->SkipOneFrameGo(); }
int CImageCaptureVano::FSMEventAckReady(void* c) { return ((V*)c)->ReadyToArm(false); }
int CImageCaptureVano::FSMEventAckReadyDMA(void* c) { return ((V*)c)->ReadyToArm(true); }

int CImageCaptureVano::FSMEventAckReadyMIPIError(void* c) {
  // During an error or its recovery the ready event only lets the sensor interface go on;
  // ReadyToArm is not called and the state does not change.
  V* self = (V*)c;
  self->SensorInterfaceGo((unsigned long)self->channel);
  return 0;
}

int CImageCaptureVano::FSMEventMipiError(void* c) {
  ((V*)c)->MipiErrorRecovery();
  return 0;
}

int CImageCaptureVano::FSMEventMipiRecovery(void* c) {
  // Counts frame ends after a recovery. With recoveryFrames at 2, the first leaves 1 and the
  // second reaches 0, which ends the recovery and brings the machine to MainStarted. A count
  // already at 0 finishes on the first frame end and does not go negative.
  V* self = (V*)c;
  if (self->recoveryFrames > 0) self->recoveryFrames--;
  if (self->recoveryFrames == 0) {
    self->ReceiverRecoveryDone();
    self->MainPost(MainEvRecoveryDone);
  }
  return 0;
}

int CImageCaptureVano::FSMEventFrameDoneTimeout(void* c) {
  // Only the low four bits of receiverErrorControl ask for a receiver recovery: 0x30 gives 0 and
  // skips it. The machine goes to MainMipiRecovery either way.
  V* self = (V*)c;
  if (self->receiverErrorControl & 0xF) self->MipiErrorRecovery();
  return 0;
}

// The resume of a channel held in standby (the host's standby or a stream
// pause): the frame cut by the standby never ends, so the cycle starts afresh (the receiver saw no error
// and stays as it is) and counts two frames as after a recovery.
int CImageCaptureVano::FSMEventStandbyResume(void* c) {
  ((V*)c)->ChannelRestart(false);
  return 0;
}

// Does nothing, but its rows matter: without them the frame start would be refused in those
// states.
int CImageCaptureVano::FSMRisingVsync(void*) { return 0; }

int CImageCaptureVano::FSMEventFVInIdle(void* c) {
  ((V*)c)->idleFrameEnds = 0;
  return 0;
}

// Re-processing of stored frames has no sender in this system.
int CImageCaptureVano::FSMSifDMAInGO(void* c) {
  ((V*)c)->MainPost(MainEvReprocessDone);
  return 0;
}
int CImageCaptureVano::FSMReProcesingDone(void*) { return 0; }

// ---- stop ----

int CImageCaptureVano::FSMStopping(void* c) {
  // The stop from states where a frame may be in flight. It only prepares: the streams and buffers
  // are released by later steps, on a DMA done, frame end or time-out.
  V* self = (V*)c;
  self->oisStreaming = 0;
  self->OisStop();
  // The steps that follow wait for frame events, so a paused sensor is set going again first;
  // pauseState is cleared only after this test.
  if (self->pauseState == 4) {
    CLogger::Print("sensor in pause state, restarting %llu\n", (unsigned long long)IspTimeCodeGet());
    self->StreamResume(false);
  }
  self->pauseState = 0;
  self->HostStandbyEnd();
  // Twice the time-out, held within the wait the flow gives the stop: a
  // time-of-flight channel's 32 frames would be 2.1 s at 30 a second, and a
  // stop acknowledged after the flow gave up on it leaves the flow stopping
  // the rest while capture still holds its buffers. A replay's stop comes
  // with its stored frames and keeps the whole time-out.
  self->FrameDoneTimerStart(2 * self->frameDoneTimeoutFrames,
                            self->ReplayConfigured() ? ~0u : kStoppingTimeoutMostMs);
  // Holds back the answer to the stop command; AckDeferred in FSMStopped sends it once everything
  // is released.
  self->DeferCurrent(&self->deferredStop);
  return 0;
}

int CImageCaptureVano::FSMStoppedOTF(void* c) {
  // With no buffer armed no DMA will finish, so the done event is posted on its behalf. With one
  // armed, the frame end changes nothing and the stop waits for the DMA's own event.
  V* self = (V*)c;
  if (self->statBuffer == nullptr) {
    self->OutputDmaStop();
    self->MainPost(MainEvDmaDone);
  }
  return 0;
}

int CImageCaptureVano::FSMStopStreaming(void* c) {
  V* self = (V*)c;
  // The last finished frame is still delivered, and this has to precede BuffersRelease. FSMAbort
  // releases prevMetaBuffer before it comes here, so an unfinished frame is not sent.
  if (self->streamingMode == DMA && self->prevMetaBuffer != nullptr && self->statBuffer != nullptr) {
    self->CaptureDataSend(self->prevMetaBuffer);
  }
  self->BuffersRelease();
  self->SensorInterfaceStop();
  // The lens parks; the focus machine posts MainEvFocusParked once it is.
  if (!self->FocusParkStart()) self->MainPost(MainEvFocusParked);  // no lens to park
  return 0;
}

int CImageCaptureVano::FSMEventStoppingFocusSettled(void* c) {
  V* self = (V*)c;
  // With no frame left in the sensor none will end, so the event that leads from MainStopDrain to
  // FSMStopped is posted here. Otherwise the real frame end does it, or the time-out started below
  // if none comes.
  if (self->sensor == nullptr || self->SensorPendingFramesGet() == 0) {
    self->MainPost(self->cameraId == 3 && self->MainState() == MainStopping ? MainEvFrameEndAlt : MainEvFrameEnd);
  } else {
    self->FrameDoneTimerStart(self->frameDoneTimeoutFrames);
  }
  return 0;
}

int CImageCaptureVano::FSMEventStopInIdle(void* c) {
  // A stop with no frame in flight: it needs no wait for DMA and goes straight to parking the
  // lens.
  V* self = (V*)c;
  self->HostStandbyEnd();
  // The order of the tests counts: the null check guards the power state call, and FocusParkStart,
  // which sets the lens moving, is reached only if it is not parked yet.
  if (self->focus == nullptr || self->focus->PowerStateGet() == 1 || !self->FocusParkStart())
    self->MainPost(MainEvFocusParked);  // no lens, or already parked
  self->DeferCurrent(&self->deferredStop);
  return 0;
}

int CImageCaptureVano::FSMEventStoppingAckReady(void* c) {
  // Lets the sensor interface go on, then parks the lens. The stop command is not deferred here
  // because FSMStopping, which leads to both states that use this action, has already done so.
  V* self = (V*)c;
  self->SensorInterfaceGo((unsigned long)self->channel);
  if (self->focus == nullptr || self->focus->PowerStateGet() == 1 || !self->FocusParkStart())
    self->MainPost(MainEvFocusParked);
  return 0;
}

int CImageCaptureVano::FSMStopped(void* c) {
  V* self = (V*)c;
  // While the prep task runs nothing may be released under it. A waiting start is answered as
  // failed, MainEvPrepBusy takes the machine from MainIdle to MainStopWaitPrep, and the next
  // MainEvStop there runs this function again. Until then the stop stays unacknowledged.
  if (self->prepState == 1) {
    if (self->streamStartPending) self->AckDeferred(&self->deferredStart, kCICStatusFailed);
    self->streamStartPending = 0;
    self->MainPost(MainEvPrepBusy);
    CLogger::Print("%s CAPTURE_STOP: ic prep task still running! %d %llu\n", self->Name(), self->prepState,
                   (unsigned long long)IspTimeCodeGet());
    return 0;
  }
  if (self->sensor != nullptr && self->streamingMode != 5 && self->streamingMode != 6) self->CaptureDataStop(false);
  self->MetaBufferRelease();
  if (self->sensor != nullptr) self->InterruptsControl(true, (long)self->channel);
  self->InterruptsControl(true, -1);
  self->InterruptsUnregister();
  self->SensorInterfaceStop();
  self->lastFrameStart = 0;
  self->pauseState = 0;
  self->captureStartState = 0;
  // The timer stops before the acknowledgement, which comes last: whoever hears it may start anew,
  // and by then the buffers and interrupts of this stream are gone.
  self->FrameDoneTimerStop();
  self->AckDeferred(&self->deferredStop, kCICStatusOk);
  return 0;
}

int CImageCaptureVano::FSMAbort(void* c) {
  V* self = (V*)c;
  LUMO_ERROR(self->DbgLevelGet(), "%s Aborting @%f", self->Name(), (double)IspTimeCodeGet() / 6000000.0);
  // A time-out or lost sync while stopping: the armed buffer's DMA never
  // finished, so it holds no frame; neither it nor its record goes on, both
  // return to their pools. (The end of a replay comes with its DMA done.)
  if (self->MainState() != MainStopReplay) {
    // Counted as dropped only if a buffer was armed; an abort between frames loses none.
    if (self->statBuffer != nullptr) {
      self->framesDropped++;
      LUMO_WARN(self->DbgLevelGet(), "%s: no frame in the armed buffer at abort, dropped\n", self->Name());
    }
    self->ReleaseRef(&self->prevMetaBuffer);
    self->BuffersRelease();
  }
  // Runs both halves of the normal stop at once, without waiting for the lens. The parked event
  // that follows finds the machine in MainIdle, which does not list it, and is dropped.
  FSMStopStreaming(c);
  return FSMStopped(c);
}
