// The front pair's synchronisation: the colour camera times both cameras;
// the infrared camera's frames are followed through its slave machine, and
// one that runs ahead of the colour frame waits for the colour raw frame.
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/sAEBracketingParams.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "filters/IC/DualDistortionFrameMeta.h"
#include "lumo/CBuffer.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

using Front = CImageCaptureVunoDualFront;

// The infrared result kind that changes no frame length of a running cycle.
constexpr u32 kIRResultLengthOnly = 5;

constexpr sCFSMElem S(u32 id, char const* label) { return FSMState(id, label, nullptr); }
constexpr sCFSMElem T(u32 event, u32 destination, lumoFSMActionFn action) {
  return FSMTransition(event, nullptr, destination, nullptr, action);
}

constexpr sCFSMElem kMasterTable[] = {
    FSMHeader("MASTER"),
    S(Front::kStateIdle, "MasterIdle"),
    T(Front::kEvSyncStart, Front::kStateStarting, &Front::FSMMasterHWSyncTrigger),
    T(Front::kEvRawWritten, Front::kStateIdle, nullptr),
    T(Front::kEvWatchdog, Front::kStateIdle, nullptr),
    S(Front::kStateStarting, "MasterStarting"),
    T(Front::kEvRawWritten, Front::kStateStarting, &Front::FSMMasterSyncProcessFrame),
    T(Front::kEvColourStart, Front::kStateStarting, &Front::FSMMasterSyncingRising),
    T(Front::kEvColourEndFree, Front::kStateSynced, &Front::FSMMasterSyncProcessFrame),
    T(Front::kEvIrStartFirst, Front::kStateSynced, nullptr),
    T(Front::kEvMasterExit, Front::kStateIdle, &Front::FSMMasterSyncExit),
    S(Front::kStateSynced, "MasterSynced"),
    T(Front::kEvCaptureFrame, Front::kStateSynced, &Front::FSMMasterCaptureFrame),
    T(Front::kEvRawWritten, Front::kStateWaitSlave, &Front::FSMMasterSyncProcessFrame),
    T(Front::kEvColourStart, Front::kStateSynced, &Front::FSMMasterSyncingRising),
    T(Front::kEvIrEndAhead, Front::kStateSlaveAhead, nullptr),
    T(Front::kEvColourEndFree, Front::kStateSynced, &Front::FSMMasterSyncProcessFrame),
    T(Front::kEvMasterExit, Front::kStateIdle, &Front::FSMMasterSyncExit),
    S(Front::kStateWaitSlave, "MasterWaitSlave"),
    T(Front::kEvRawWritten, Front::kStateSynced, nullptr),
    T(Front::kEvIrEndInStep, Front::kStateSynced, nullptr),
    T(Front::kEvIrStartFirst, Front::kStateSynced, nullptr),
    T(Front::kEvColourStart, Front::kStateWaitSlave, &Front::FSMMasterSyncingRising),
    T(Front::kEvMasterExit, Front::kStateIdle, &Front::FSMMasterSyncExit),
    S(Front::kStateSlaveAhead, "MasterSlaveAhead"),
    T(Front::kEvRawWritten, Front::kStateSynced, &Front::FSMMasterSyncProcessFrame),
    T(Front::kEvColourStart, Front::kStateSlaveAhead, &Front::FSMMasterSyncingRising),
    T(Front::kEvMasterExit, Front::kStateIdle, &Front::FSMMasterSyncExit),
    FSMEnd(),
};

constexpr sCFSMElem kSlaveTable[] = {
    FSMHeader("SLAVE"),
    S(Front::kStateIdle, "SlaveIdle"),
    T(Front::kEvSyncStart, Front::kStateWaitFirstFrame, &Front::FSMSlaveHWSyncTrigger),
    T(Front::kEvSlaveIrEnd, Front::kStateIdle, nullptr),
    T(Front::kEvSlaveIrStart, Front::kStateIdle, nullptr),
    S(Front::kStateWaitFirstFrame, "SlaveWaitFirstFrame"),
    T(Front::kEvSlaveIrStart, Front::kStateSynced, &Front::FSMSlaveFirstSyncingRising),
    T(Front::kEvSlaveColourEnd, Front::kStateWaitFirstFrame, nullptr),
    T(Front::kEvSlaveExit, Front::kStateIdle, &Front::FSMSlaveSyncExit),
    S(Front::kStateSynced, "SlaveSynced"),
    T(Front::kEvSlaveIrEnd, Front::kStateSlaveAheadOfMaster, nullptr),
    T(Front::kEvSlaveIrStart, Front::kStateSynced, &Front::FSMSlaveSyncingRising),
    T(Front::kEvSlaveColourEnd, Front::kStateWaitFrameEnd, nullptr),
    T(Front::kEvSlaveIrEndFree, Front::kStateSynced, &Front::FSMSlaveSyncProcessFrame),
    T(Front::kEvSlaveExit, Front::kStateIdle, &Front::FSMSlaveSyncExit),
    S(Front::kStateWaitFrameEnd, "SlaveWaitFrameEnd"),
    T(Front::kEvSlaveIrEnd, Front::kStateSynced, &Front::FSMSlaveSyncProcessFrame),
    T(Front::kEvSlaveIrStart, Front::kStateWaitFrameEnd, &Front::FSMSlaveSyncingRising),
    T(Front::kEvSlaveExit, Front::kStateIdle, &Front::FSMSlaveSyncExit),
    S(Front::kStateSlaveAheadOfMaster, "SlaveAhead"),
    T(Front::kEvSlaveIrEnd, Front::kStateOutOfStep, &Front::FSMSlaveErrorHandling),
    T(Front::kEvSlaveIrStart, Front::kStateOutOfStep, &Front::FSMSlaveErrorHandling),
    T(Front::kEvSlaveRawWritten, Front::kStateSynced, &Front::FSMSlaveSyncProcessFrame),
    T(Front::kEvSlaveExit, Front::kStateIdle, &Front::FSMSlaveSyncExit),
    S(Front::kStateOutOfStep, "SlaveOutOfStep"),
    T(Front::kEvSlaveIrEnd, Front::kStateOutOfStep, nullptr),
    T(Front::kEvSlaveIrStart, Front::kStateOutOfStep, nullptr),
    T(Front::kEvSlaveRawWritten, Front::kStateSynced, &Front::FSMSlaveSyncProcessFrame),
    T(Front::kEvSlaveExit, Front::kStateIdle, &Front::FSMSlaveSyncExit),
    FSMEnd(),
};

char const* const kFrontNames[2] = {"FrontRGB", "FrontIR"};

}  // namespace

CImageCaptureVunoDualFront::CImageCaptureVunoDualFront(char const* name, CObject* parent, int priority,
                                                       unsigned long base, unsigned long n)
    : CImageCaptureVunoDual(name, parent, priority, base, n, kFrontNames),
      block{},
      sensorSyncMaster(0),
      leadCamera(0),
      captureCount(0),
      updateCounter(0),
      startCountdown(0),
      statusWord(0),
      endsProcessed{} {
  if (CFSM::instance != nullptr) masterFsm = CFSM::instance->Create(kMasterTable, "MASTER", this, kStateIdle, 32, 0, 10);
  for (u32 k = 0; k < kSyncCameras; k++) {
    block[k].camera = k;
    block[k].owner = this;
    if (CFSM::instance != nullptr)
      slaveFsm[k] = CFSM::instance->Create(kSlaveTable, "SLAVE", &block[k], kStateIdle, 32, 0, 10);
  }
  if (masterFsm == nullptr) LUMO_ERR("%s: no synchronisation machines", name);
  // The watchdog's timer and semaphore; the semaphore is the task's once it
  // runs (with a signal of the signal pool, as every signal it waits on).
  if (CTimerPool::instance != nullptr) watchdog = CTimerPool::instance->Acquire();
  if (CSemaphorePool::instance != nullptr) watchdogSignal = CSemaphorePool::instance->ObjectAcquire();
  if (watchdogSignal != 0 && CSignalPool::instance != nullptr) watchdogReserved = (u8)CSignalPool::instance->Acquire();
  if (watchdog == nullptr || watchdogSignal == 0) LUMO_ERR("%s: no watchdog timer or semaphore", name);
}

CImageCaptureVunoDualFront::~CImageCaptureVunoDualFront() {
  _lumoFree(irRecord);
  for (sAEMetaData* r : bracketRecord) _lumoFree(r);
  _lumoFree(bracketRequest);
  if (watchdog != nullptr) {
    KS_stop_timer(watchdog);
    if (CTimerPool::instance != nullptr) CTimerPool::instance->Return(watchdog);
    watchdog = nullptr;
  }
  // Without a task nobody took the semaphore over.
  if (task == 0) {
    if (watchdogSignal != 0 && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(watchdogSignal);
    if (watchdogReserved && CSignalPool::instance != nullptr) CSignalPool::instance->Return();
  }
}

void CImageCaptureVunoDualFront::WatchdogRestart() {
  CImageCaptureVunoStub* ir = CameraGet(kTimingSlave);
  if (watchdog == nullptr || watchdogSignal == 0 || ir == nullptr) return;
  KS_stop_timer(watchdog);
  watchdogMs = WatchdogMs(ir->FrameRate());
  if (watchdogMs != 0) KS_start_timer(watchdog, rtxc_timer_convert_ms_to_ticks(watchdogMs), 0, watchdogSignal);
}

// Only a colour raw frame ends the infrared slave's wait (ahead or out of
// step); a colour camera that stops for good would leave the infrared
// camera's frame ends unprocessed for good. Three infrared frame times
// without one, the infrared camera leaves the synchronisation and runs
// free; the master machine stays where it is, for the colour frames.
void CImageCaptureVunoDualFront::WatchdogExpired() {
  watchdogExpiries++;
  MasterPost(kEvWatchdog);
  // With a replay input the infrared frame ends do not keep the watchdog
  // going: an expiry then says nothing about the colour frames.
  CImageCaptureVunoStub* ir = CameraGet(kTimingSlave);
  if (ir == nullptr || ir->ReplayConfigured()) return;
  int const slave = SlaveStateGet(kTimingSlave);
  if (synchronizedUpdate == 0 || (slave != (int)kStateSlaveAheadOfMaster && slave != (int)kStateOutOfStep)) return;
  LUMO_ERR("%s: no colour frame in %u ms, infrared runs free\n", name, watchdogMs);
  irReleased = 1;
  irReleases++;
  SlavePost(kTimingSlave, kEvSlaveExit);
}

// The first colour raw frame after the infrared camera was let go: it
// takes the slave's sync mode again and waits for its first frame, as at
// the synchronisation start, and the next update re-times its frame.
void CImageCaptureVunoDualFront::InfraredResync() {
  if (synchronizedUpdate == 0) {
    irReleased = 0;
    return;
  }
  if (SlaveStateGet(kTimingSlave) != (int)kStateIdle) return;
  irReleased = 0;
  LUMO_ERR("%s: colour frames again, infrared in sync again\n", name);
  irMatchPending = 1;
  SlavePost(kTimingSlave, kEvSyncStart);
  CImageCaptureVunoStub* ir = CameraGet(kTimingSlave);
  if (ir != nullptr) ir->FrameSequenceLengthSet(1);
}

void CImageCaptureVunoDualFront::TriggerSyncStart() {
  if (synchronizedUpdate == 0) return;
  irReleased = 0;
  // An infrared sensor already streaming keeps the frame it ran alone (as
  // long as the colour frame or longer, so it would take every other pulse)
  // while no exposure changes: the first update re-times it.
  irMatchPending = 1;
  MasterPost(kEvSyncStart);
  if (sensorSyncMaster != 0 && SensorPresent(0)) SlavePost(0, kEvSyncStart);
  if (sensorSyncMaster != 1 && SensorPresent(1)) SlavePost(1, kEvSyncStart);
  // The lead every frame; the other camera every frame too unless it has a
  // period of its own (none is configured here).
  for (u32 k = 0; k < kSyncCameras && k < cameraCount; k++)
    if (cameras[k] != nullptr) cameras[k]->FrameSequenceLengthSet(1);
}

// The capture restarts a camera at its own frame length (error recovery):
// the infrared camera restarted so while synchronised is re-timed to the
// colour frame at the next update, as after the synchronisation start.
void CImageCaptureVunoDualFront::CameraRestarted(unsigned long camera) {
  if (camera == kTimingSlave && synchronizedUpdate != 0) irMatchPending = 1;
}

// The exit events; the mode stays when a restart follows (command 9).
void CImageCaptureVunoDualFront::SyncStop(bool keepMode) {
  if (!keepMode) synchronizedUpdate = 0;
  irReleased = 0;
  // A bracket not yet distributed belongs to the stopped synchronisation.
  bracketPending = 0;
  SlavePost(sensorSyncMaster == 0 ? 1 : 0, kEvSlaveExit);
  for (u32 k = 0; k < kSyncCameras && k < cameraCount; k++)
    if (cameras[k] != nullptr) cameras[k]->FrameSequenceLengthSet(1);
  MasterPost(kEvMasterExit);
}

void CImageCaptureVunoDualFront::ProcessFrameEnd(unsigned long camera) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  if (cam == nullptr) return;
  endsProcessed[camera]++;
  cam->SignalProcessor(cam->Signal(kICSigFrameEnd));
}

int CImageCaptureVunoDualFront::FSMMasterHWSyncTrigger(void* context) {
  Front* w = static_cast<Front*>(context);
  w->captureCount = 0;
  w->updateCounter = 0;
  w->FrameSyncModeSet(w->sensorSyncMaster, 1);
  return 0;
}

int CImageCaptureVunoDualFront::FSMMasterCaptureFrame(void* context) {
  Front* w = static_cast<Front*>(context);
  for (u32 k = 0; k < kSyncCameras; k++) w->block[k].captureFrame = 1;
  return 0;
}

// The synchronous update and its frame bookkeeping: capture frames held
// back, the lead every frame, the status word, the infrared skip and the
// sync master's countdown.
int CImageCaptureVunoDualFront::FSMMasterSyncProcessFrame(void* context) {
  Front* w = static_cast<Front*>(context);
  for (u32 k = 0; k < kSyncCameras; k++) {
    if (w->block[k].captureFrame) {
      w->block[k].skipCountdown += w->captureCount;
      w->block[k].captureFrame = 0;
    }
  }
  CImageCaptureVunoStub* lead = w->CameraGet(w->leadCamera);
  if (lead != nullptr) lead->FrameSequenceLengthSet(1);
  w->OpticalCentreToFrame();
  u32 const result = (u32)w->MasterSlaveSynchronousUpdate(kTimingMaster);
  w->statusWord = (w->updateCounter & 0xFFFFFFu) | (result & 0xFu) << 24 | (w->synchronizedUpdate ? 0x80000000u : 0u);
  for (u32 k = 0; k < kSyncCameras; k++) {
    CImageCaptureVunoStub* c = w->CameraGet(k);
    if (c == nullptr) continue;
    u32 const word = c->Streaming() ? w->statusWord : (w->statusWord & 0x80000000u);
    // The camera other than the lead follows it into the frame history, as
    // in the back pair, so that a dual still finds its partner there.
    c->SyncStatusSet(word, k != w->leadCamera);
  }
  sFrontSyncBlock& ir = w->block[kTimingSlave];
  ir.skip = ir.skipCountdown != 0 ? 1 : 0;
  sFrontSyncBlock& m = w->block[w->sensorSyncMaster < kSyncCameras ? w->sensorSyncMaster : 0];
  if (m.skipCountdown != 0) {
    m.skip = 1;
    m.skipCountdown--;
  } else {
    m.skip = 0;
    if (w->synchronizedUpdate == 0) w->MasterPost(kEvMasterExit);
  }
  return 0;
}

// The colour sensor's optical centre into the three centres of the colour
// frame's own distortion record (calibrated centres 1 and 2 and the
// principal point); the pair has no distortion driver for the rest.
void CImageCaptureVunoDualFront::OpticalCentreToFrame() {
  CImageCaptureVunoStub* rgb = CameraGet(kTimingMaster);
  CImageSensor* cs = rgb != nullptr ? rgb->SensorDeviceGet() : nullptr;
  sMetaData* r = rgb != nullptr ? rgb->CurrentRecord() : nullptr;
  if (cs == nullptr || r == nullptr) return;
  u32 x = 0, y = 0;
  cs->OpticalCenterGet(&x, &y);
  sDualDistortionFrameMeta* f = DualDistortionFrameMeta(r);
  float* const centres[3] = {f->own.centre1, f->own.centre2, f->own.principal};
  for (float* c : centres) c[0] = (float)x, c[1] = (float)y;
  f->written |= kDistortionCentre;
}

int CImageCaptureVunoDualFront::MasterSlaveSynchronousUpdate(unsigned long camera) {
  updateCounter++;
  CImageCaptureVunoStub* rgb = CameraGet(kTimingMaster);
  CImageCaptureVunoStub* ir = CameraGet(kTimingSlave);
  if (camera != kTimingMaster || MasterStateGet() <= (int)kStateIdle || synchronizedUpdate == 0 || rgb == nullptr ||
      ir == nullptr)
    return 0;
  CImageSensor* cs = rgb->SensorDeviceGet();
  CImageSensor* is = ir->SensorDeviceGet();
  // The infrared camera streams but its sensor does not yet: it starts as
  // the slave, a little faster than the colour frames in mode 1 (so that it
  // is ready for each pulse), at its mode's highest rate in mode 2.
  if (ir->Streaming() && is != nullptr && !is->IsStreaming()) {
    startCountdown = 1;
    SlaveStartWaitReset();
    u32 const colourRate = rgb->FrameRate();
    u32 const rate = synchronizedUpdate == 2 ? ir->ModeMaxFrameRate() : colourRate + (colourRate >> 5);
    ir->StartStreamingSlaveVUpdate(rate);
    block[kTimingSlave].firstFrame = 0;
    block[kTimingSlave].skip = 1;
    WatchdogRestart();
    return 0;
  }
  if (startCountdown != 0) {
    // The infrared frame is re-timed once its first frame has started.
    if (irRecord == nullptr) irRecord = static_cast<sAEMetaData*>(_lumoCalloc(1, sizeof(sAEMetaData)));
    if (LeadAloneWhileSlaveStarts(rgb, irRecord, kTimingSlave) == 0) return 0;
    irMatchPending = 1;
    return 1;
  }
  block[kTimingSlave].frameTime = (u32)ir->FrameTimeUs();
  bool const colourHeld = rgb->PendingAEValid() != 0;
  bool const irHeld = ir->PendingAEValid() != 0;
  bool const bracket = bracketPending != 0 && BracketRecordsGet();
  if (bracket) {
    // The colour camera runs the request's entries itself and holds its
    // frames back.
    block[kTimingMaster].skipCountdown = captureCount;
    memcpy(bracketRecord[1], bracketRequest, sizeof *bracketRecord[1]);
    rgb->AeControl(0, bracketRecord[1], true);
  } else if (colourHeld) {
    if (irRecord == nullptr) irRecord = static_cast<sAEMetaData*>(_lumoCalloc(1, sizeof(sAEMetaData)));
    if (irRecord != nullptr) {
      memset(irRecord, 0, sizeof *irRecord);
      memcpy(irRecord->bytes, rgb->PendingAE(), CImageCaptureVunoStub::kPendingAEBytes);
      rgb->AEUpdateSplitAndEnque(irRecord, true);
    }
  }
  // The infrared camera's own exposure, re-timed to the colour frame: its
  // held record (the last exposure its loop gave, valid or not) with the
  // frame length that keeps it 3 colour lines short of the colour frame.
  bool const mode = synchronizedUpdate == 1 || synchronizedUpdate == 2;
  bool const both = mode && rgb->Streaming() && ir->Streaming() && cs != nullptr && is != nullptr;
  if (both && bracket) {
    block[kTimingSlave].skipCountdown = captureCount;
    ProcessBracketingRequest(kTimingMaster, kTimingSlave, bracketRequest);
  }
  if (both && (colourHeld || irHeld || bracket || irMatchPending)) {
    irMatchPending = 0;
    if (irRecord == nullptr) irRecord = static_cast<sAEMetaData*>(_lumoCalloc(1, sizeof(sAEMetaData)));
    if (irRecord == nullptr) {
      LUMO_ERR("%s: no memory for the infrared record\n", name);
    } else {
      memset(irRecord, 0, sizeof *irRecord);
      memcpy(irRecord->bytes, ir->PendingAE(), CImageCaptureVunoStub::kPendingAEBytes);
      u32 flags = irRecord->Get<u16>(kAEFlags) | (bracket ? kAEUpdFocus : 0u);
      if (synchronizedUpdate == 2) {
        flags |= kAEUpdMetaOnly;
      } else {
        u32 colourLines = 0;
        if (colourHeld) memcpy(&colourLines, rgb->PendingAE() + kAETotalVSize, sizeof colourLines);
        if (colourLines == 0) colourLines = cs->TotalVSizeGet();
        irFrameLength = DualInfraredFrameLength(MatchSensorOf(cs), MatchSensorOf(is), colourLines);
        irRecord->Set<u32>(kAETotalVSize, irFrameLength);
        // A record its loop never filled sets no exposure (it would be
        // one line): the frame length alone.
        flags |= kAEUpdFrameLength | (irRecord->Get<u32>(kAEExposure) != 0 ? kAEUpdExposure : 0u);
      }
      irRecord->Set<u16>(kAEFlags, (u16)flags);
      // With a bracket the cycle keeps its frame lengths (kind 5).
      irRecord->Set<u32>(kAEResultKind, bracket ? kIRResultLengthOnly : (u32)kAEResultDropExposure);
      ir->AEUpdateRepeatingIRVsize(irRecord);
    }
  }
  // The cameras that run this frame.
  int result = 0;
  for (u32 k = 0; k < kSyncCameras; k++) {
    CImageCaptureVunoStub* c = CameraGet(k);
    if (c != nullptr && c->Streaming() && (c->FrameSequenceIndex() == 0 || block[k].skipCountdown != 0)) result++;
  }
  rgb->PendingAEClear();
  ir->PendingAEClear();
  bracketPending = 0;
  return result;
}

bool CImageCaptureVunoDualFront::BracketRecordsGet() {
  for (sAEMetaData*& r : bracketRecord)
    if (r == nullptr) r = static_cast<sAEMetaData*>(_lumoCalloc(1, sizeof(sAEMetaData)));
  if (bracketRequest == nullptr) bracketRequest = static_cast<sAEMetaData*>(_lumoCalloc(1, sizeof(sAEMetaData)));
  return bracketRecord[0] != nullptr && bracketRecord[1] != nullptr && bracketRequest != nullptr;
}

int CImageCaptureVunoDualFront::ProcessBracketingRequest(unsigned long camera, unsigned long other,
                                                         sAEMetaData const* request) {
  CImageCaptureVunoStub* rgb = camera < kSyncCameras ? CameraGet(camera) : nullptr;
  CImageCaptureVunoStub* ir = other < kSyncCameras && other != camera ? CameraGet(other) : nullptr;
  if (rgb == nullptr || ir == nullptr || request == nullptr || !BracketRecordsGet()) return -1;
  CImageSensor* cs = rgb->SensorDeviceGet();
  CImageSensor* is = ir->SensorDeviceGet();
  if (cs == nullptr || is == nullptr) return -1;
  u32 const entries = request->Get<u8>(kAEBracketCount);
  // The entry list and the tables indexed by entry end at kAEBracketMax.
  if (entries > kAEBracketMax) {
    LUMO_ERR("%s: bracket of %u entries refused: at most %u\n", name, entries, (u32)kAEBracketMax);
    return -1;
  }
  sAEMetaData* irRec = bracketRecord[0];
  sAEMetaData* colour = bracketRecord[1];
  memset(irRec, 0, sizeof *irRec);
  memset(colour, 0, sizeof *colour);
  u8 const kind = request->Get<u8>(kAEBktKind);
  sDualMatchSensor const cm = MatchSensorOf(cs), im = MatchSensorOf(is);
  u16 const first = request->Get<u16>(kAEFrameNumber);
  int rc = 0;
  for (u32 i = 0; i < entries; i++) {
    // Each record starts as the request whole: its kind, mode, flicker,
    // limit and control bytes, and the entry list GetEitParams reads.
    memcpy(irRec, request, sizeof *irRec);
    if (kind >= 5 && kind <= 7) {
      ir->GetEitParams(irRec, i, ir->FocusPositionGet());
      if (i == 0 && (irRec->Get<u32>(kAEFlags) & kAEUpdFlashSub) != 0) continue;
      irRec->Set<u32>(kAETotalVSize, DualInfraredFrameLength(cm, im, cs->TotalVSizeGet()));
      irRec->Set<u32>(kAEResultKind, kAEResultTwoCamera);
      irRec->Set<u16>(kAEFrameNumber, (u16)(first + i));
      u32 const entry = kAEBracketEntries + i * kAEBracketEntrySize;
      sUpdateUnit units[CImageCaptureVano::kIRLeadingUnits];
      bool const leading = request->Get<u8>(entry + kEITLeadingBracket) != 0 && ir->SplitAEIRLeadingBKT(units) == 0;
      if (ir->AEUpdateSplitAndEnque(irRec, true, leading ? units : nullptr) != 0) rc = -1;
    } else {
      memcpy(colour, request, sizeof *colour);
      rgb->GetEitParams(colour, i, rgb->FocusPositionGet());
      ir->GetEitParams(irRec, i, ir->FocusPositionGet());
      irRec->Set<u32>(kAEExposure, colour->Get<u32>(kAEExposure));
      irRec->Set<u16>(kAEAnalogGain, colour->Get<u16>(kAEAnalogGain));
      irRec->Set<u16>(kAEDigitalGain, colour->Get<u16>(kAEDigitalGain));
      u32 lines = colour->Get<u32>(kAETotalVSize);
      if (lines == 0) lines = cs->TotalVSizeGet();
      irRec->Set<u32>(kAETotalVSize, DualInfraredFrameLength(cm, im, lines));
      irRec->Set<u32>(kAEResultKind, kAEResultTwoCamera);
      irRec->Set<u16>(kAEFrameNumber, (u16)(first + i));
      if (ir->AEUpdateSplitAndEnque(irRec, true) != 0) rc = -1;
    }
  }
  return rc;
}

int CImageCaptureVunoDualFront::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                                unsigned long extraSize, void* extra) {
  unsigned long const k = IndexChannel(pin);
  CBuffer* b = count > 0 && buffers != nullptr ? buffers[0] : nullptr;
  bool const mode = synchronizedUpdate == 1 || synchronizedUpdate == 2;
  if (pin % kInputsPerCamera == 0 && k < kSyncCameras && mode && b != nullptr && b->address[0] != nullptr &&
      b->size[0] > kAEBktValid && static_cast<u8 const*>(b->address[0])[kAEBktValid] != 0) {
    u32 const entries = b->size[0] > kAEBracketCount ? static_cast<u8 const*>(b->address[0])[kAEBracketCount] : 0;
    if (entries > kAEBracketMax) {
      // The count is the host's: it must not size the frames held back or
      // index the entry list past its end.
      LUMO_ERR("%s: bracket request of %u frames refused: at most %u\n", name, entries, (u32)kAEBracketMax);
    } else if (BracketRecordsGet()) {
      BracketRequestCopy(bracketRequest, b);
      // Every kind holds its frames, its focus-settling frames and one more.
      captureCount = (u64)bracketRequest->Get<u8>(kAEBktFrameCount) +
                     bracketRequest->Get<u8>(kAEBktFocusSettlingCount) + 1;
      bracketPending = 1;
    } else {
      LUMO_ERR("%s: no memory for a bracket request\n", name);
    }
    return BatchRelease(count, buffers);
  }
  return CImageCaptureWrapper::BufferProcessor(pin, count, buffers, extraSize, extra);
}

int CImageCaptureVunoDualFront::FSMMasterSyncingRising(void* context) {
  Front* w = static_cast<Front*>(context);
  CImageCaptureVunoStub* c = w->CameraGet(kTimingMaster);
  if (c != nullptr) w->block[kTimingMaster].frameTime = (u32)c->FrameTimeUs();
  return 0;
}

int CImageCaptureVunoDualFront::FSMMasterSyncExit(void* context) {
  Front* w = static_cast<Front*>(context);
  if (w->watchdog != nullptr) KS_stop_timer(w->watchdog);
  u32 const k = w->sensorSyncMaster < kSyncCameras ? w->sensorSyncMaster : 0;
  w->block[k].skip = 0;
  w->FrameSyncModeSet(k, 0);
  CImageCaptureVunoStub* c = w->CameraGet(k);
  if (c != nullptr) c->SyncStatusSet(0);
  return 0;
}

int CImageCaptureVunoDualFront::FSMSlaveHWSyncTrigger(void* context) {
  sFrontSyncBlock* b = static_cast<sFrontSyncBlock*>(context);
  b->owner->FrameSyncModeSet(b->camera, 2);
  return 0;
}

int CImageCaptureVunoDualFront::FSMSlaveFirstSyncingRising(void* context) {
  static_cast<sFrontSyncBlock*>(context)->firstFrame = 1;
  return 0;
}

int CImageCaptureVunoDualFront::FSMSlaveSyncProcessFrame(void* context) {
  sFrontSyncBlock* b = static_cast<sFrontSyncBlock*>(context);
  if (b->skipCountdown != 0) {
    b->skip = 1;
    b->skipCountdown--;
  } else {
    b->skip = 0;
    if (b->owner->synchronizedUpdate == 0) b->owner->SlavePost(b->camera, kEvSlaveExit);
  }
  return 0;
}

int CImageCaptureVunoDualFront::FSMSlaveSyncingRising(void* context) {
  sFrontSyncBlock* b = static_cast<sFrontSyncBlock*>(context);
  CImageCaptureVunoStub* c = b->owner->CameraGet(b->camera);
  if (c != nullptr) b->frameTime = (u32)c->FrameTimeUs();
  if (b->owner->startCountdown > 0) b->owner->startCountdown--;
  return 0;
}

int CImageCaptureVunoDualFront::FSMSlaveErrorHandling(void*) { return 0; }

int CImageCaptureVunoDualFront::FSMSlaveSyncExit(void* context) {
  sFrontSyncBlock* b = static_cast<sFrontSyncBlock*>(context);
  b->skip = 0;
  // A held exposure is not lost with the synchronisation: it goes now.
  Front* w = b->owner;
  CImageCaptureVunoStub* cam = w->CameraGet(b->camera);
  if (cam != nullptr && cam->PendingAEValid() != 0) {
    if (w->irRecord == nullptr) w->irRecord = static_cast<sAEMetaData*>(_lumoCalloc(1, sizeof(sAEMetaData)));
    if (w->irRecord != nullptr) {
      memset(w->irRecord, 0, sizeof *w->irRecord);
      memcpy(w->irRecord->bytes, cam->PendingAE(), CImageCaptureVunoStub::kPendingAEBytes);
      cam->PendingAEClear();
      cam->AEUpdateSplitAndEnque(w->irRecord, true);
    }
  }
  b->owner->FrameSyncModeSet(b->camera, 0);
  CImageCaptureVunoStub* c = b->owner->CameraGet(b->camera);
  if (c != nullptr) c->SyncStatusSet(0);
  return 0;
}

int CImageCaptureVunoDualFront::FrameSkipGet(unsigned long camera) {
  return camera < kSyncCameras ? block[camera].skip : 0;
}

int CImageCaptureVunoDualFront::SignalProcessor(long semaphore) {
  if (semaphore != 0 && semaphore == watchdogSignal) {
    WatchdogExpired();
    return 0;
  }
  CImageCaptureVunoStub* rgb = CameraGet(kTimingMaster);
  CImageCaptureVunoStub* ir = CameraGet(kTimingSlave);
  if (rgb == nullptr || ir == nullptr) return CImageCaptureWrapper::SignalProcessor(semaphore);
  int const master = MasterStateGet();
  // A synchronised slave's frame start: its sensor takes the slave's mode
  // again if a restart's stop cleared it (the infrared driver's does).
  for (u32 k = 0; k < kSyncCameras; k++)
    if (k != sensorSyncMaster && semaphore == (k == 0 ? rgb : ir)->Signal(kICSigFrameStart) &&
        SlaveStateGet(k) > (int)kStateIdle)
      SlaveSyncModeRestore(k);
  if (semaphore == rgb->Signal(kICSigFrameStart)) {
    if (synchronizedUpdate && leadCamera == kTimingMaster) ApplySynchronizedZoom();
    if (master > (int)kStateIdle) MasterPost(kEvColourStart);
    return CImageCaptureWrapper::SignalProcessor(semaphore);
  }
  if (semaphore == ir->Signal(kICSigFrameStart)) {
    if (synchronizedUpdate && leadCamera == kTimingSlave) ApplySynchronizedZoom();
    if (SlaveStateGet(kTimingSlave) == (int)kStateWaitFirstFrame) MasterPost(kEvIrStartFirst);
    if (SlaveStateGet(kTimingSlave) > (int)kStateIdle) SlavePost(kTimingSlave, kEvSlaveIrStart);
    return CImageCaptureWrapper::SignalProcessor(semaphore);
  }
  bool const rgbEnd = semaphore == rgb->Signal(kICSigFrameEnd);
  bool const irEnd = semaphore == ir->Signal(kICSigFrameEnd);
  if (!synchronizedUpdate) {
    if (rgbEnd && master > (int)kStateIdle) MasterPost(kEvColourEndFree);
    if (irEnd && SlaveStateGet(kTimingSlave) > (int)kStateIdle) SlavePost(kTimingSlave, kEvSlaveIrEndFree);
    if (rgbEnd || irEnd) endsProcessed[rgbEnd ? kTimingMaster : kTimingSlave]++;
    return CImageCaptureWrapper::SignalProcessor(semaphore);
  }
  if (rgbEnd) {
    CImageSensor* irs = ir->SensorDeviceGet();
    if (irs == nullptr || !irs->IsStreaming()) {
      block[kTimingSlave].firstFrame = 0;
      block[kTimingSlave].alternation = 0;
    }
    ProcessFrameEnd(kTimingMaster);
    // An infrared camera let go by the watchdog processes its own.
    if ((master == (int)kStateSynced || master == (int)kStateSlaveAhead) && !irReleased) ProcessFrameEnd(kTimingSlave);
    else if (master == (int)kStateWaitSlave) SlavePost(kTimingSlave, kEvSlaveColourEnd);
    return 0;
  }
  if (irEnd) {
    SlavePost(kTimingSlave, kEvSlaveIrEnd);
    int const slave = SlaveStateGet(kTimingSlave);
    if (slave == (int)kStateSlaveAheadOfMaster) {
      MasterPost(kEvIrEndAhead);
    } else if (slave == (int)kStateSynced) {
      ProcessFrameEnd(kTimingSlave);
      MasterPost(kEvIrEndInStep);
    } else if (slave == (int)kStateIdle) {
      ProcessFrameEnd(kTimingSlave);
      MasterPost(kEvWatchdog);
    }
    // A frame end out of step (a second one without a colour raw frame)
    // does not put the watchdog off.
    if (!ir->ReplayConfigured() && slave != (int)kStateOutOfStep) WatchdogRestart();
    return 0;
  }
  if (semaphore == rgb->Signal(kICSigDmaDone)) {
    int const rc = rgb->SignalProcessor(semaphore);
    MasterPost(kEvRawWritten);
    int const now = MasterStateGet();
    if (now == (int)kStateSynced || now == (int)kStateSlaveAhead) SlavePost(kTimingSlave, kEvSlaveRawWritten);
    if (irReleased) InfraredResync();
    return rc;
  }
  return CImageCaptureWrapper::SignalProcessor(semaphore);
}

bool CImageCaptureVunoDualFront::SyncCommand(u32 property, u32 value, u8* a, bool write) {
  auto answer = [&](u32 s) {
    memcpy(a + kCICArgStatus, &s, sizeof s);
    return true;
  };
  if (!write) {
    u32 v;
    if (property == kPropSyncMode) v = synchronizedUpdate;
    else if (property == kPropLeadCamera) v = leadCamera;
    else return false;
    memcpy(a + kCICArgs + 4, &v, sizeof v);
    return answer(0);
  }
  switch (property) {
    case kPropOutputMode:
      if (value == 0 && synchronizedUpdate) {
        value = 1;
        memcpy(a + kCICArgs + 4, &value, sizeof value);
      }
      return false;
    case kPropSyncMode:
      if (value == 3 || value == 4) {
        synchronizedUpdate = value == 3 ? 1 : 2;
        if (SensorPresent(sensorSyncMaster)) TriggerSyncStart();
      } else if (value == 2) {
        SyncStop(false);
      } else if (value == 1) {
        captureCount = 0;
        synchronizedUpdate = 3;
        MasterPost(kEvCaptureFrame);
      } else if (DbgLevelGet() >= 10) {
        LUMO_ERR("wrong value ! \n");
      }
      return answer(0);
    case kPropSensorSyncMaster:
      // A camera of the pair, by its index or by its channel (the session
      // command names the first member by channel).
      if (value >= kSyncCameras && value >= baseChannel && value - baseChannel < kSyncCameras)
        value = (u32)(value - baseChannel);
      if (value >= kSyncCameras) {
        LUMO_ERR("%s: property %u: no camera %u", name, property, value);
        return answer(kCICStatusFailed);
      }
      sensorSyncMaster = value;
      return answer(0);
    case kPropLeadCamera: leadCamera = value == 3 ? 1 : 0; return answer(0);
    default: return false;
  }
}

int CImageCaptureVunoDualFront::CmdProcessor(unsigned long id, unsigned long size, unsigned long reply, void* args) {
  if (args != nullptr && (long)id >= 0) {
    u8* a = static_cast<u8*>(args);
    u32 const at = CICCmdHasChannel(id) ? (u32)kCICArgChannel : (u32)kICWrapperArgChannelNoChannel;
    u64 channel;
    memcpy(&channel, a + at, sizeof channel);
    unsigned long const k = CameraIndexOf(channel);
    bool const ours = k < kSyncCameras && k < cameraCount && cameras[k] != nullptr;
    if (ours && (id == kCICCmdPropertyWrite || id == kCICCmdPropertyRead) && size >= kCICArgs + 8) {
      u32 property, value;
      memcpy(&property, a + kCICArgs, 4);
      memcpy(&value, a + kCICArgs + 4, 4);
      if (SyncCommand(property, value, a, id == kCICCmdPropertyWrite)) return 0;
    } else if (ours && id == 7) {
      TriggerSyncStart();
    } else if (ours && id == 9 && synchronizedUpdate) {
      // Stopped with the mode kept: a later command 7 restarts.
      SyncStop(true);
      zoomPending[k] = 0;
      startCountdown = 0;
    }
  }
  return CImageCaptureWrapper::CmdProcessor(id, size, reply, args);
}
