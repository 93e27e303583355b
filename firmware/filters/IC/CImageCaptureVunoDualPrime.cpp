// The back pair's synchronisation: the master and slave machines, the
// routing of the cameras' frame signals to them, the synchronous update at
// every master frame end and the host's synchronisation properties.
#include <math.h>
#include <string.h>
#include <new>

#include "bases/CAutoFocusDevice.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/Algorithm/3A/CAEAFE/sAEBracketingParams.h"
#include "drivers/Algorithm/3A/CAMSAFWrapper.h"
#include "drivers/Algorithm/3A/sAFMetaData.h"
#include "drivers/Distortion/CDistDrv.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "filters/IC/CICDualMatch.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "filters/IC/CICQueryRecords.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "filters/IC/DualDistortionFrameMeta.h"
#include "filters/IC/DualFocusFrameMeta.h"
#include "lumo/CBuffer.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "service/CCameraServices.h"
#include "service/CLensService.h"

static_assert(kAlgoRawFrameMetaOffset + sizeof(sAlgoRawFrameMeta) <= kDualFocusFrameMetaOffset &&
                  kDualFocusFrameMetaOffset + sizeof(sDualFocusFrameMeta) <= kAlgoSetupFrameMetaOffset,
              "the focus estimate's share lies between the raw and the other set-ups' shares");

namespace {

using Prime = CImageCaptureVunoDualPrime;

constexpr sCFSMElem S(u32 id, char const* label) { return FSMState(id, label, nullptr); }
constexpr sCFSMElem T(u32 event, u32 destination, lumoFSMActionFn action) {
  return FSMTransition(event, nullptr, destination, nullptr, action);
}

// Events not listed under a state are ignored in it.
constexpr sCFSMElem kMasterTable[] = {
    FSMHeader("MASTER"),
    S(Prime::kStateIdle, "MasterIdle"),
    T(Prime::kEvSyncStart, Prime::kStateSynced, &Prime::FSMMasterHWSyncTrigger),
    S(Prime::kStateSynced, "MasterSynced"),
    T(Prime::kEvCaptureFrame, Prime::kStateSynced, &Prime::FSMMasterCaptureFrame),
    T(Prime::kEvMasterFrameEnd, Prime::kStateSynced, &Prime::FSMMasterSyncProcessFrame),
    T(Prime::kEvMasterFrameStart, Prime::kStateSynced, &Prime::FSMMasterSyncingRising),
    T(Prime::kEvMasterExit, Prime::kStateIdle, &Prime::FSMMasterSyncExit),
    FSMEnd(),
};

constexpr sCFSMElem kSlaveTable[] = {
    FSMHeader("SLAVE"),
    S(Prime::kStateIdle, "SlaveIdle"),
    T(Prime::kEvSyncStart, Prime::kStateWaitFirstFrame, &Prime::FSMSlaveHWSyncTrigger),
    S(Prime::kStateWaitFirstFrame, "SlaveWaitFirstFrame"),
    T(Prime::kEvSlaveFrameStart, Prime::kStateSynced, &Prime::FSMSlaveFirstSyncingRising),
    T(Prime::kEvSlaveExit, Prime::kStateIdle, &Prime::FSMSlaveSyncExit),
    S(Prime::kStateSynced, "SlaveSynced"),
    T(Prime::kEvSlaveFrameEnd, Prime::kStateSynced, &Prime::FSMSlaveSyncProcessFrame),
    T(Prime::kEvSlaveFrameStart, Prime::kStateSynced, &Prime::FSMSlaveSyncingRising),
    T(Prime::kEvSlaveStreaming, Prime::kStateWaitFirstFrame, nullptr),
    T(Prime::kEvSlaveExit, Prime::kStateIdle, &Prime::FSMSlaveSyncExit),
    FSMEnd(),
};

// The follower's frame sequence period when the configuration gives none.
constexpr u32 kDefaultPeriod = 3;

template <typename T>
T Field(u8 const* record, u32 at) {
  T v;
  memcpy(&v, record + at, sizeof v);
  return v;
}
template <typename T>
void FieldSet(u8* record, u32 at, T v) {
  memcpy(record + at, &v, sizeof v);
}

char const* const kBackNames[2] = {"BackWide", "BackTele"};

}  // namespace

CImageCaptureVunoDualPrime::CImageCaptureVunoDualPrime(char const* name, CObject* parent, int priority,
                                                       unsigned long base, unsigned long n)
    : CImageCaptureVunoDual(name, parent, priority, base, n, kBackNames),
      block{},
      matched{},
      masterCamera(0),
      leadCamera(0),
      captureCount(0),
      ratio(0),
      maxRatio(1.0f),
      ratioLock(0),
      updateCounter(0),
      startCountdown(0),
      statusWord(0),
      updateResult(0),
      masterFrameStart(0) {
  if (CFSM::instance != nullptr) masterFsm = CFSM::instance->Create(kMasterTable, "MASTER", this, kStateIdle, 32, 0, 10);
  for (u32 k = 0; k < kSyncCameras; k++) {
    block[k].camera = k;
    block[k].owner = this;
    if (CFSM::instance != nullptr)
      slaveFsm[k] = CFSM::instance->Create(kSlaveTable, "SLAVE", &block[k], kStateIdle, 32, 0, 10);
    matched[k] = static_cast<sAEMetaData*>(_lumoCalloc(1, sizeof(sAEMetaData)));
  }
  // The skip countdown of camera 1 starts with its index.
  block[1].skipCountdown = 1;
  if (masterFsm == nullptr) LUMO_ERR("%s: no synchronisation machines", name);
  distortion = new CDistDrv("DistDrv", this, 0, true);
  // A plain object on the framework heap.
  void* p = _lumoMalloc(sizeof(CAMSAFWrapper));
  estimator = p != nullptr ? new (p) CAMSAFWrapper() : nullptr;
}

CImageCaptureVunoDualPrime::~CImageCaptureVunoDualPrime() {
  delete distortion;
  distortion = nullptr;
  if (estimator != nullptr) {
    estimator->~CAMSAFWrapper();
    _lumoFree(estimator);
    estimator = nullptr;
  }
  for (u32 k = 0; k < kSyncCameras; k++) _lumoFree(matched[k]);
  for (sAEMetaData* r : bracketRecord) _lumoFree(r);
  _lumoFree(bracketRequest);
}

// ---- machines ----

// Every frame for the lead, its period for the other camera.
void CImageCaptureVunoDualPrime::SequencesReset() {
  for (u32 k = 0; k < kSyncCameras && k < cameraCount; k++)
    if (cameras[k] != nullptr) cameras[k]->FrameSequenceLengthSet(k == leadCamera ? 1 : kDefaultPeriod);
}

void CImageCaptureVunoDualPrime::SyncStart() {
  synchronizedUpdate = kSyncOn;
  estimatorStarted = 0;
  if (!SensorPresent(masterCamera)) return;
  MasterPost(kEvSyncStart);
  for (u32 k = 0; k < kSyncCameras; k++)
    if (k != masterCamera && SensorPresent(k)) SlavePost(k, kEvSyncStart);
  SequencesReset();
  // A follower already streaming still runs the frame length it ran alone,
  // which may outlast the master's frame (a slave then takes every other
  // pulse only) and would stay so while the lead's exposure holds still:
  // the first synchronous update matches it to the lead's last record.
  unsigned long const lead = leadCamera < kSyncCameras ? leadCamera : 0;
  block[lead == 0 ? 1 : 0].updatePending = 1;
}

void CImageCaptureVunoDualPrime::SyncStop() {
  synchronizedUpdate = kSyncOff;
  SlavePost(masterCamera == 0 ? 1 : 0, kEvSlaveExit);
  for (u32 k = 0; k < kSyncCameras && k < cameraCount; k++)
    if (cameras[k] != nullptr) cameras[k]->FrameSequenceLengthSet(1);
  MasterPost(kEvMasterExit);
}

int CImageCaptureVunoDualPrime::FSMMasterHWSyncTrigger(void* context) {
  Prime* w = static_cast<Prime*>(context);
  w->captureCount = 0;
  w->updateCounter = 0;
  w->FrameSyncModeSet(w->masterCamera, 1);
  return 0;
}

int CImageCaptureVunoDualPrime::FSMMasterCaptureFrame(void* context) {
  Prime* w = static_cast<Prime*>(context);
  for (u32 k = 0; k < kSyncCameras; k++) w->block[k].captureFrame = 1;
  return 0;
}

int CImageCaptureVunoDualPrime::FSMMasterSyncProcessFrame(void* context) {
  static_cast<Prime*>(context)->SyncProcessFrame();
  return 0;
}

int CImageCaptureVunoDualPrime::FSMMasterSyncingRising(void* context) {
  Prime* w = static_cast<Prime*>(context);
  CImageCaptureVunoStub* cam = w->CameraGet(w->masterCamera);
  if (cam != nullptr) {
    w->masterFrameStart = cam->FrameTimeUs();
    w->block[w->masterCamera].frameTime = (u32)cam->FrameTimeUs();
  }
  return 0;
}

int CImageCaptureVunoDualPrime::FSMMasterSyncExit(void* context) {
  Prime* w = static_cast<Prime*>(context);
  w->block[w->masterCamera].skip = 0;
  w->FrameSyncModeSet(w->masterCamera, 0);
  return 0;
}

int CImageCaptureVunoDualPrime::FSMSlaveHWSyncTrigger(void* context) {
  sDualSyncBlock* b = static_cast<sDualSyncBlock*>(context);
  b->owner->FrameSyncModeSet(b->camera, 2);
  return 0;
}

int CImageCaptureVunoDualPrime::FSMSlaveFirstSyncingRising(void* context) {
  sDualSyncBlock* b = static_cast<sDualSyncBlock*>(context);
  b->firstFrame = 1;
  if (b->owner->startCountdown > 0) b->owner->startCountdown--;
  return 0;
}

void CImageCaptureVunoDualPrime::SkipCountdown(sDualSyncBlock& b) {
  if (b.skipCountdown != 0) {
    b.skip = 1;
    b.skipCountdown--;
  } else {
    b.skip = 0;
  }
}

int CImageCaptureVunoDualPrime::FSMSlaveSyncProcessFrame(void* context) {
  sDualSyncBlock* b = static_cast<sDualSyncBlock*>(context);
  b->owner->SkipCountdown(*b);
  if (b->skip == 0 && b->owner->synchronizedUpdate == kSyncOff) b->owner->SlavePost(b->camera, kEvSlaveExit);
  return 0;
}

int CImageCaptureVunoDualPrime::FSMSlaveSyncingRising(void* context) {
  sDualSyncBlock* b = static_cast<sDualSyncBlock*>(context);
  CImageCaptureVunoStub* cam = b->owner->CameraGet(b->camera);
  if (cam != nullptr) b->frameTime = (u32)cam->FrameTimeUs();
  if (b->owner->startCountdown > 0) b->owner->startCountdown--;
  return 0;
}

int CImageCaptureVunoDualPrime::FSMSlaveSyncExit(void* context) {
  sDualSyncBlock* b = static_cast<sDualSyncBlock*>(context);
  Prime* w = b->owner;
  b->skip = 0;
  // A held exposure is not lost with the synchronisation: it goes now.
  CImageCaptureVunoStub* cam = w->CameraGet(b->camera);
  sAEMetaData* r = w->matched[b->camera];
  if (cam != nullptr && r != nullptr && cam->PendingAEValid() != 0) {
    memset(r, 0, sizeof *r);
    memcpy(r->bytes, cam->PendingAE(), CImageCaptureVunoStub::kPendingAEBytes);
    cam->PendingAEClear();
    cam->AEUpdateSplitAndEnque(r, true);
  }
  w->FrameSyncModeSet(b->camera, 0);
  return 0;
}

// ---- synchronous update ----

void CImageCaptureVunoDualPrime::SyncProcessFrame() {
  unsigned long const lead = leadCamera < kSyncCameras ? leadCamera : 0;
  for (u32 k = 0; k < kSyncCameras; k++) {
    CImageCaptureVunoStub* cam = CameraGet(k);
    if (cam == nullptr) continue;
    cam->FrameSequenceLengthSet(k == lead ? 1 : kDefaultPeriod);
    if (block[k].captureFrame) {
      block[k].skipCountdown += captureCount;
      block[k].captureFrame = 0;
    }
  }
  // The other camera's colour follows the lead's, unless either camera
  // streams in mode 7.
  CImageCaptureVunoStub* leadCam = CameraGet(lead);
  CImageCaptureVunoStub* otherCam = CameraGet(lead == 0 ? 1 : 0);
  if (leadCam != nullptr && otherCam != nullptr && leadCam->StreamingModeGet() != kStreamingModeNoMatch &&
      otherCam->StreamingModeGet() != kStreamingModeNoMatch)
    SlaveAWBMatching(otherCam->CurrentRecord(), leadCam->CurrentRecord());
  updateResult = MasterSlaveSynchronousUpdate(lead);
  statusWord = StatusWordMake();
  for (u32 k = 0; k < kSyncCameras; k++) {
    CImageCaptureVunoStub* cam = CameraGet(k);
    if (cam != nullptr && cam->Streaming()) cam->SyncStatusSet(statusWord, k != lead);
  }
  SkipCountdown(block[masterCamera]);
  if (block[masterCamera].skip == 0 && synchronizedUpdate == kSyncOff) MasterPost(kEvMasterExit);
}

// The next frame's status word: its sync tag (the update counter), the
// cameras that capture that frame (the group the frame history waits for)
// and the synchronised bit. Each camera takes the word at its next frame
// start, which it sets up at its frame end, before or after this update:
// a camera counts when that frame begins its sequence.
u32 CImageCaptureVunoDualPrime::StatusWordMake() {
  u32 group = 0;
  for (u32 k = 0; k < kSyncCameras; k++) {
    CImageCaptureVunoStub* cam = CameraGet(k);
    if (cam != nullptr && cam->Streaming() && cam->NextFrameStartsSequence()) group++;
  }
  return (updateCounter & 0xFFFFFFu) | (group & 0xFu) << 24 | (synchronizedUpdate != kSyncOff ? 0x80000000u : 0u);
}

int CImageCaptureVunoDualPrime::MasterSlaveSynchronousUpdate(unsigned long camera) {
  updateCounter++;
  if (camera >= kSyncCameras || MasterStateGet() != (int)kStateSynced || synchronizedUpdate == kSyncOff) return 0;
  unsigned long const other = camera == 0 ? 1 : 0;
  CImageCaptureVunoStub* cam = CameraGet(camera);
  CImageCaptureVunoStub* oth = CameraGet(other);
  if (cam == nullptr || oth == nullptr) return 0;
  CImageSensor* master = CameraGet(masterCamera) != nullptr ? CameraGet(masterCamera)->SensorDeviceGet() : nullptr;
  CImageSensor* slave = CameraGet(1) != nullptr ? CameraGet(1)->SensorDeviceGet() : nullptr;
  // Camera 1 streams but its sensor does not yet: it starts as the slave,
  // a few lines short of the master's frame time.
  if (CameraGet(1)->Streaming() && slave != nullptr && master != nullptr && !slave->IsStreaming()) {
    startCountdown = 1;
    SlaveStartWaitReset();
    sDualMatchSensor const m = MatchSensorOf(master), s = MatchSensorOf(slave);
    u32 const length = DualMatchFrameLength(m, s, master->TotalVSizeGet(), true);
    sMetaData const* rec = CameraGet(masterCamera)->CurrentRecord();
    u32 const exposure = rec != nullptr ? rec->exposureClocks : 0;
    float const r = ratio >= 0.001f ? ratio : 1.0f;
    u32 const g = rec != nullptr ? (u32)(rec->gains[0] * r) : 0x100;
    CameraGet(1)->StartStreamingSlave(length, exposure, (u16)(g < 0x100 ? 0x100 : g > 0xFFFF ? 0xFFFF : g));
    block[1].firstFrame = 0;
    block[1].skip = 1;
    EstimatorStart();
    SlavePost(1, kEvSlaveStreaming);
    return 0;
  }
  if (startCountdown != 0) {
    // The other camera is matched to the lead's last record once its
    // first frame has started.
    if (LeadAloneWhileSlaveStarts(cam, matched[camera], other) == 0) return 0;
    block[other].updatePending = 1;
    return 1;
  }
  // The lenses are taken and the other camera's focus predicted at every
  // update, held exposure or not: a lens moves while the exposure holds
  // still (a focus search under a steady light), and the prediction the
  // other camera's auto-focus takes must follow it. A slave already
  // streaming at the synchronisation start did not start the estimator:
  // the first update does.
  if (!estimatorStarted) EstimatorStart();
  FocusTake(camera);
  focus[other].frameStart = oth->FrameTimeUs();
  if (cam->Streaming() && oth->Streaming()) {
    FocusTake(other);
    FocusPredict(camera, other);
  }
  u16 const held = cam->PendingAEValid();
  bool const bracket = bracketPending != 0 && bracketRequest != nullptr && bracketRecord[0] != nullptr;
  if (held == 0 && !bracket && !block[other].updatePending) return 0;
  sAEMetaData* record = matched[camera];
  if (record == nullptr) return 0;
  int updated = 0;
  if (bracket) {
    // The lead runs the bracket's entries itself and holds its frames back.
    block[camera].skipCountdown = captureCount;
    memcpy(bracketRecord[0], bracketRequest, sizeof *bracketRecord[0]);
    cam->AeControl(0, bracketRecord[0], true);
    updated = 1;
  } else if (held != 0) {
    memset(record, 0, sizeof *record);
    memcpy(record->bytes, cam->PendingAE(), CImageCaptureVunoStub::kPendingAEBytes);
    cam->AEUpdateSplitAndEnque(record, true);
    updated = 1;
  } else {
    // Only the other camera's update is pending: from this camera's last
    // held record or, when none was held since it started, its last result.
    memset(record, 0, sizeof *record);
    memcpy(record->bytes, cam->PendingAE(), CImageCaptureVunoStub::kPendingAEBytes);
    sAEMetaData const* last = cam->CmdState().lastAe;
    if (record->Get<u32>(kAEExposure) == 0 && last != nullptr) memcpy(record, last, sizeof *record);
  }
  // A record without an exposure has nothing to match: the other camera
  // keeps its own rather than run at one line.
  bool const matchable = bracket || record->Get<u32>(kAEExposure) != 0;
  if (synchronizedUpdate == kSyncOn && matchable && oth->Streaming() && oth->SensorDeviceGet() != nullptr) {
    if (bracket) {
      block[other].skipCountdown = captureCount;
      ProcessBracketingRequest(camera, other, bracketRequest);
    } else if (ratio >= 0.001f)
      ExposureMatching(camera, other, record->bytes, camera == masterCamera ? ratio : 1.0f / ratio);
    else
      AdjustSlaveExposure(camera, other, record->bytes);
    updated++;
  }
  block[other].updatePending = 0;
  bracketPending = 0;
  cam->PendingAEClear();
  oth->PendingAEClear();
  return updated;
}

bool CImageCaptureVunoDualPrime::BracketRecordsGet() {
  for (sAEMetaData*& r : bracketRecord)
    if (r == nullptr) r = static_cast<sAEMetaData*>(_lumoCalloc(1, sizeof(sAEMetaData)));
  if (bracketRequest == nullptr) bracketRequest = static_cast<sAEMetaData*>(_lumoCalloc(1, sizeof(sAEMetaData)));
  return bracketRecord[0] != nullptr && bracketRecord[1] != nullptr && bracketRequest != nullptr;
}

int CImageCaptureVunoDualPrime::ProcessBracketingRequest(unsigned long camera, unsigned long other,
                                                         sAEMetaData const* request) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  CImageCaptureVunoStub* oth = other < kSyncCameras ? CameraGet(other) : nullptr;
  if (cam == nullptr || oth == nullptr || request == nullptr || !BracketRecordsGet()) return -1;
  CImageSensor* s = cam->SensorDeviceGet();
  CImageSensor* o = oth->SensorDeviceGet();
  if (s == nullptr || o == nullptr) return -1;
  u8 const kind = request->Get<u8>(kAEBktKind);
  u32 entries = request->Get<u8>(kAEBracketCount);
  // The record's list holds kAEBracketMax entries: a larger count is not
  // read past it.
  if (entries > kAEBracketMax) {
    LUMO_ERR("%s: bracket of %u entries, %u taken\n", name, entries, (u32)kAEBracketMax);
    entries = kAEBracketMax;
  }
  bool const thisIsMaster = camera == masterCamera;
  sDualMatchSensor const ms = MatchSensorOf(s), os = MatchSensorOf(o);
  u64 const clock = os.clock;
  u16 const first = request->Get<u16>(kAEFrameNumber);
  sAEMetaData* mine = bracketRecord[0];
  sAEMetaData* theirs = bracketRecord[1];
  int rc = 0;
  for (u32 i = 0; i < entries; i++) {
    // Each record starts as the request whole: its kind, mode, flicker and
    // limits, and the entry list GetEitParams reads.
    memcpy(mine, request, sizeof *mine);
    memcpy(theirs, request, sizeof *theirs);
    cam->GetEitParams(mine, i, cam->FocusPositionGet());
    oth->GetEitParams(theirs, i, oth->FocusPositionGet());
    if (kind >= 5 && kind <= 9) {
      if (i == 0 && (theirs->Get<u32>(kAEFlags) & kAEUpdFlashSub) != 0) continue;
      u32 lines = mine->Get<u32>(kAETotalVSize);
      if (lines == 0) lines = s->TotalVSizeGet();
      theirs->Set<u32>(kAETotalVSize, DualMatchFrameLength(ms, os, lines, thisIsMaster));
      oth->AdjustExposure(theirs, true);
      u32 const e = theirs->Get<u32>(kAEExposure);
      theirs->Set<u32>(kAEExposureUs, clock != 0 ? (u32)((u64)e * 1000000u / clock) : 0);
      // The entry's second gain goes into the first, which AdjustAEGains
      // then spreads over the sensor's stages.
      u32 const g = (u32)theirs->Get<u16>(kAEAnalogGain) * theirs->Get<u16>(kAEDigitalGain) >> 8;
      theirs->Set<u16>(kAEAnalogGain, (u16)(g > 0xFFFF ? 0xFFFF : g < 0x100 ? 0x100 : g));
      theirs->Set<u16>(kAEDigitalGain, 0x100);
      oth->AdjustAEGains(theirs);
      theirs->Set<u16>(kAEFrameNumber, (u16)(first + i));
      if (oth->AEUpdateSplitAndEnque(theirs, true) != 0) rc = -1;
    } else {
      int const r = ratio >= 0.001f ? ExposureMatching(camera, other, mine->bytes, thisIsMaster ? ratio : 1.0f / ratio)
                                    : AdjustSlaveExposure(camera, other, mine->bytes);
      if (r != 0) rc = -1;
    }
  }
  return rc;
}

int CImageCaptureVunoDualPrime::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                                unsigned long extraSize, void* extra) {
  unsigned long const k = IndexChannel(pin);
  CBuffer* b = count > 0 && buffers != nullptr ? buffers[0] : nullptr;
  if (pin % kInputsPerCamera == 0 && k < kSyncCameras && synchronizedUpdate == kSyncOn && b != nullptr &&
      b->address[0] != nullptr && b->size[0] > kAEBktValid &&
      static_cast<u8 const*>(b->address[0])[kAEBktValid] != 0) {
    if (BracketRecordsGet()) {
      BracketRequestCopy(bracketRequest, b);
      // A kind 'e' request holds one frame back, another its frames and
      // focus-settling frames and one more.
      captureCount = bracketRequest->Get<u8>(kAEBktKind) == 'e'
                         ? 1
                         : (u64)bracketRequest->Get<u8>(kAEBktFrameCount) +
                               bracketRequest->Get<u8>(kAEBktFocusSettlingCount) + 1;
      bracketPending = 1;
    } else {
      LUMO_ERR("%s: no memory for a bracket request\n", name);
    }
    return BatchRelease(count, buffers);
  }
  // A focus result saying the focus under the flash is done: every other
  // streaming camera's flash sequence gets the flag too (the camera the
  // result is for takes it with the result).
  if (pin % kInputsPerCamera == 1 && k < kSyncCameras && b != nullptr && b->address[0] != nullptr &&
      b->size[0] > kAFFlashAfComplete && static_cast<u8 const*>(b->address[0])[kAFFlashAfComplete] != 0) {
    for (unsigned long j = 0; j < kSyncCameras; ++j) {
      CImageCaptureVunoStub* cam = j != k ? CameraGet(j) : nullptr;
      if (cam != nullptr && cam->Streaming()) cam->SignalFlashAFDone(true);
    }
  }
  return CImageCaptureWrapper::BufferProcessor(pin, count, buffers, extraSize, extra);
}

bool CImageCaptureVunoDualPrime::SlaveAWBMatching(sMetaData* other, sMetaData const* lead) {
  if (other == nullptr || lead == nullptr) return false;
  if (!AWBFrameHoldsResult(lead)) {
    AWBFrameMeta(other)->slaveAWBValid = 0;
    return false;
  }
  // The lead frame's white-balance block holds the result whole, its
  // matching entries (one a module) from byte 256; copied out to read it
  // aligned. A module index outside the entries matches nothing.
  alignas(8) u8 result[kAWBResultSize];
  static_assert(sizeof(lead->wb) == kAWBResultSize, "the frame's block holds the whole result");
  memcpy(result, &lead->wb, sizeof result);
  return CAWBNorrow::SetStatsSlaveCameraAWBSetting(other, reinterpret_cast<sAWBMetaData const*>(result));
}

// The frame the lead's sensor runs while the record is in force: the
// record's length when it sets one, else the sensor's own (a record that
// does not update the frame length, such as the block a camera starts with,
// may carry a length the sensor never took).
u32 CImageCaptureVunoDualPrime::LeadFrameLength(CImageSensor* sensor, u8 const* rec) {
  u32 const lines = Field<u32>(rec, kAETotalVSize);
  if (lines != 0 && (Field<u32>(rec, kAEFlags) & kAEUpdFrameLength) != 0) return lines;
  u32 const running = sensor != nullptr ? sensor->TotalVSizeGet() : 0;
  return running != 0 ? running : lines;
}

int CImageCaptureVunoDualPrime::ExposureMatching(unsigned long camera, unsigned long other, u8 const* rec, float r) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  CImageCaptureVunoStub* oth = CameraGet(other);
  if (cam == nullptr || oth == nullptr || other >= kSyncCameras || matched[other] == nullptr) return -1;
  CImageSensor* s = cam->SensorDeviceGet();
  CImageSensor* o = oth->SensorDeviceGet();
  if (s == nullptr || o == nullptr) return -1;
  sDualMatchExposure in = {LeadFrameLength(s, rec), Field<u32>(rec, kAEExposure), Field<u16>(rec, kAEAnalogGain)};
  sDualMatchControl const c = {r, maxRatio, ratioLock != 0, camera == masterCamera, leadCamera == 1,
                               Field<u32>(rec, 0x34)};
  sDualMatchResult const m = DualExposureMatch(MatchSensorOf(s), MatchSensorOf(o), in, c);
  u8* out = matched[other]->bytes;
  memset(out, 0, sizeof(sAEMetaData));
  memcpy(out, rec, CImageCaptureVunoStub::kPendingAEBytes);
  FieldSet<u32>(out, kAETotalVSize, m.frameLength);
  FieldSet<u32>(out, kAEExposure, m.exposure);
  FieldSet<u32>(out, kAEExposureUs, m.exposureUs);
  FieldSet<u16>(out, kAEAnalogGain, m.gain);
  FieldSet<u16>(out, kAEThirdGain, 0x100);
  FieldSet<u16>(out, kAEDigitalGain, Field<u16>(rec, kAEDigitalGain));
  // An exposure that goes up while the other camera's frame still runs
  // with the old one: a bridging gain on the current exposure carries the
  // mean of the two until the new exposure is in force.
  u32 const flags = Field<u32>(rec, kAEFlags);
  FieldSet<u32>(out, kAEFlags, flags & ~u32(kAEUpdTotalGainSplit));  // this camera's split is not the other's
  sMetaData const* now = oth->CurrentRecord();
  if ((flags & (kAEUpdTotalGainSplit | kAEUpdExposure)) == (kAEUpdTotalGainSplit | kAEUpdExposure) && now != nullptr) {
    u16 const newGains[3] = {m.gain, 0x100, Field<u16>(rec, kAEDigitalGain)};
    u16 bridge = 0;
    if (DualBridgingGain(now->exposureClocks, now->gains, m.exposure, newGains, MatchSensorOf(o).gainLimit, &bridge)) {
      FieldSet<u32>(out, kAEFlags, Field<u32>(out, kAEFlags) | kAEUpdTotalGainSplit);
      FieldSet<u32>(out, kAETotalGain, bridge);
    }
  }
  oth->AdjustAEGains(matched[other]);
  FieldSet<u16>(out, kAEFlags, (u16)(Field<u16>(out, kAEFlags) | 0x00FE));
  return oth->AEUpdateSplitAndEnque(matched[other], true);
}

int CImageCaptureVunoDualPrime::AdjustSlaveExposure(unsigned long camera, unsigned long other, u8 const* rec) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  CImageCaptureVunoStub* oth = CameraGet(other);
  if (cam == nullptr || oth == nullptr || other >= kSyncCameras || matched[other] == nullptr) return -1;
  CImageSensor* s = cam->SensorDeviceGet();
  CImageSensor* o = oth->SensorDeviceGet();
  if (s == nullptr || o == nullptr) return -1;
  sDualMatchExposure in = {LeadFrameLength(s, rec), Field<u32>(rec, kAEExposure), Field<u16>(rec, kAEAnalogGain)};
  sDualMatchResult const m =
      DualExposureFollow(MatchSensorOf(s), MatchSensorOf(o), in, synchronizedUpdate == kSyncOn, camera == masterCamera);
  u8* out = matched[other]->bytes;
  memset(out, 0, sizeof(sAEMetaData));
  memcpy(out, rec, CImageCaptureVunoStub::kPendingAEBytes);
  FieldSet<u32>(out, kAETotalVSize, m.frameLength);
  FieldSet<u32>(out, kAEExposure, m.exposure);
  FieldSet<u32>(out, kAEExposureUs, m.exposureUs);
  FieldSet<u16>(out, kAEAnalogGain, m.gain);
  FieldSet<u16>(out, kAEFlags, (u16)(Field<u16>(rec, kAEFlags) | 0x01FE));
  return oth->AEUpdateSplitAndEnque(matched[other], true);
}

// ---- focus estimator ----

namespace {
// The ISP time base in microseconds, the estimator's clock.
u64 NowUs() {
  u64 const f = IspTimestampFrequency();
  if (f == 0) return 0;
  u64 const c = IspTimeCodeGet();
  return c / f * 1000000u + c % f * 1000000u / f;
}
}  // namespace

// The default tuning's estimator start values, when it has them.
void CImageCaptureVunoDualPrime::EstimatorDefaultsRead() {
  CSensorTuningParam* t =
      CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByChannel(~0u) : nullptr;
  float v = 0;
  if (t != nullptr && t->MSEstimatorDefaultSlopeGet(&v) != 0 && v == v) estimatorSlope = v;
  if (t != nullptr && t->MSEstimatorDefaultOffsetGet(&v) != 0 && v == v) estimatorOffset = v;
}

// The estimator begins afresh with the default tuning's configuration (its
// starting slope and offset the pair's own), or its built-in one; its time
// base is the ISP clock, and both cameras' logs start again.
void CImageCaptureVunoDualPrime::EstimatorStart() {
  if (estimator == nullptr) return;
  EstimatorDefaultsRead();
  CSensorTuningParam* t =
      CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByChannel(~0u) : nullptr;
  MasterSlaveAFEstimatorConfigParams cfg;
  memset(&cfg, 0, sizeof cfg);
  bool const configured = t != nullptr && t->MSEstimatorConfigGet(&cfg) != 0;
  if (configured) cfg.f[14] = estimatorSlope, cfg.f[15] = estimatorOffset;
  estimator->Initialize(configured ? &cfg : nullptr);
  unsigned long const lead = leadCamera < kSyncCameras ? leadCamera : 0;
  estimatorStart = NowUs();
  estimatorElapsed = 0;
  estimatorStarted = 1;
  logWritten = 0;
  for (u32 k = 0; k < kSyncCameras; k++) {
    focus[k] = sDualFocus{};
    if (CameraGet(k) != nullptr) CameraGet(k)->SyncLogStart(estimatorStart);
  }
  fedValid = 0;
  SyncLogWrite(lead, lead == 0 ? 1 : 0);
}

// The camera's lens position as its actuator has it: the closed-loop
// position in lens run modes 6 and 7, else the open-loop one, at 25 degrees
// and mapped to the optical focus position. An actuator without position
// sensing has no optical model: its position is the capture's lens code,
// which stands for itself.
void CImageCaptureVunoDualPrime::FocusTake(unsigned long camera) {
  sDualFocus& f = focus[camera];
  CImageCaptureVunoStub* cam = CameraGet(camera);
  CAutoFocusDevice* d = cam != nullptr ? cam->FocusDeviceGet() : nullptr;
  f.taken = 0;
  if (d == nullptr) return;
  u32 const mode =
      CLensService::instance != nullptr ? CLensService::instance->GetApsRunMode((u32)cam->ChannelGet()) : 0;
  bool const sensing = d->ApsPresentGet() != 0;
  if (sensing)
    f.position = mode == 6 || mode == 7 ? d->ApsZGet() : d->ApsZGcolGet();
  else
    f.position = (i32)cam->FocusPositionGet() << 8;
  f.temperature = cam->SensorTemperature();
  float const at25 = d->CorrectForTempTo25((float)f.position, f.temperature);
  f.at25 = at25 > 8388607.0f ? 8388607 : at25 < -8388608.0f ? -8388608 : (i32)at25;
  f.mapped = sensing ? d->APSGetOpticalFocusPosition(f.at25) : f.at25 * 256;
  f.derived = sensing ? d->APSGetObjectDistance(f.position) : 0;
  f.inverse = f.derived >= 256 ? (u32)((1ull << 24) / (u32)(f.derived / 256)) : 0;
  // The distortion driver's focus distance: the optical focus position is
  // the lens's image distance in 1/65536 mm (none without position sensing).
  if (sensing && f.mapped > 0)
    cam->DistortionFocusSet((u32)f.mapped, 1);
  else
    cam->DistortionFocusSet(0, 0);
  f.words[0] = (u16)d->ApsStateGetE();
  f.words[1] = d->ActuatorWordGetB();
  f.frameStart = cam->FrameTimeUs();
  f.taken = 1;
}

// The estimator feeds on a pair of positions at rest (neither frame moved
// its lens) that differs from the last pair it was given: a lens held still
// gives it one measurement, not one a frame.
bool CImageCaptureVunoDualPrime::EstimatorUpdateAsked(unsigned long camera, unsigned long other) const {
  CImageCaptureVunoStub* a = CameraGet(camera);
  CImageCaptureVunoStub* b = CameraGet(other);
  if (!focus[camera].taken || !focus[other].taken || a == nullptr || b == nullptr) return false;
  sMetaData const* ra = a->CurrentRecord();
  sMetaData const* rb = b->CurrentRecord();
  if (ra == nullptr || rb == nullptr || ra->focusMoving != 0 || rb->focusMoving != 0) return false;
  return fedValid == 0 || fed[0] != focus[camera].mapped || fed[1] != focus[other].mapped;
}

// The other camera's focus predicted from this camera's by the estimator's
// line: its drive codes for the predicted position and two sigma either
// side, at its own temperature; then, when asked, the estimator fed.
void CImageCaptureVunoDualPrime::FocusPredict(unsigned long camera, unsigned long other) {
  sDualFocus const& t = focus[camera];
  sDualFocus& o = focus[other];
  CImageCaptureVunoStub* oth = CameraGet(other);
  CAutoFocusDevice* od = oth != nullptr ? oth->FocusDeviceGet() : nullptr;
  if (estimator == nullptr || !t.taken || od == nullptr) return;
  o.derived = t.derived;
  o.inverse = t.inverse;
  float const slope = estimator->GetSlope(), offset = estimator->GetOffset();
  float const cov = estimator->GetOffsetCovariance();
  float const sigma = cov > 0 ? sqrtf(cov) : 0.0f;
  float const predicted = offset + slope * (float)t.mapped / 65536.0f;
  float const at[3] = {predicted, predicted + 2 * sigma, predicted - 2 * sigma};
  bool const sensing = od->ApsPresentGet() != 0;
  for (u32 k = 0; k < 3; k++) {
    float const q16 = at[k] * 65536.0f;
    i32 const z = !(q16 == q16) ? 0 : q16 > 2.0e9f ? 2000000000 : q16 < -2.0e9f ? -2000000000 : (i32)q16;
    i32 dac = 0;
    if (sensing)
      od->APSPositionToDAC(z, &dac);
    else
      dac = z / 65536;  // the lens code stands for its own position
    float const here = od->CorrectForTempFrom25((float)dac, o.temperature) * 256.0f;
    o.target[k] = !(here == here) ? 0 : here > 2.0e9f ? 2000000000 : here < -2.0e9f ? -2000000000 : (i32)here;
  }
  o.targetValid = 1;
  EstimateToFrame(other, sensing);
  if (!EstimatorUpdateAsked(camera, other)) return;
  u64 const now = NowUs();
  estimatorElapsed = now >= estimatorStart ? (float)((double)(now - estimatorStart) / 1e6) : 0.0f;
  estimator->Update(t.mapped, o.mapped, estimatorElapsed);
  fed[0] = t.mapped, fed[1] = o.mapped, fedValid = 1;
  SyncLogWrite(camera, other);
}

// The other camera's frames carry its predicted focus for its auto-focus:
// the partner's object distance, the centre, upper and lower targets and
// the lens range they lie in (drive codes x 256): the actuator's native
// drive range, or the logical lens range 0-255 of an actuator without
// position sensing, whose codes stand for themselves.
void CImageCaptureVunoDualPrime::EstimateToFrame(unsigned long camera, bool sensing) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  CAutoFocusDevice* d = cam != nullptr ? cam->FocusDeviceGet() : nullptr;
  sMetaData* r = cam != nullptr ? cam->CurrentRecord() : nullptr;
  if (d == nullptr || r == nullptr) return;
  sDualFocus const& f = focus[camera];
  u16 low = 0, high = 255, units = 0;
  if (sensing) d->NativeFocusLimitsGet(&low, &high, &units);
  sDualFocusFrameMeta* e = DualFocusFrameMeta(r);
  e->slaveDistanceEstimate = f.derived;
  e->slaveDistanceInverse = (i32)f.inverse;
  e->slavePositionEstimate = f.target[0];
  e->slaveUpperEstimate = f.target[1];
  e->slaveLowerEstimate = f.target[2];
  e->slaveRangeMax = (i32)high << 8;
  e->slaveRangeMin = (i32)low << 8;
  // An empty range places nothing: the frame then carries no estimate.
  e->slaveEstimateValid = high > low ? 1 : 0;
}

namespace {
// A temperature in 1/256 degrees, held to 16 bits.
u16 Temperature88(float t) {
  float const v = t * 256.0f;
  return (u16)(i16)(!(v == v) ? 0 : v > 32767.0f ? 32767 : v < -32768.0f ? -32768 : (i32)v);
}
}  // namespace

// One 60-byte entry to both cameras' logs: the time since the estimator
// started, camera a's and b's positions (lens units, at 25 degrees, and the
// mapped position, each / 65536 of Q16) with their temperatures and
// actuator status, and the estimator's line and last measurement status.
void CImageCaptureVunoDualPrime::SyncLogWrite(unsigned long a, unsigned long b) {
  u8 e[CImageCaptureVuno::kSyncLogEntryBytes] = {};
  FieldSet<float>(e, 0, estimatorElapsed);
  FieldSet<u64>(e, 4, NowUs());
  unsigned long const which[2] = {a, b};
  for (u32 i = 0; i < 2; i++) {
    sDualFocus const& f = focus[which[i] < kSyncCameras ? which[i] : 0];
    u32 const at = 12 + 16 * i;
    FieldSet<float>(e, at, (float)f.position / 256.0f);
    FieldSet<float>(e, at + 4, (float)f.at25 / 256.0f);
    FieldSet<float>(e, at + 8, (float)f.mapped / 65536.0f);
    FieldSet<u16>(e, at + 12, Temperature88(f.temperature));
    FieldSet<u16>(e, at + 14, f.words[0]);
  }
  FieldSet<float>(e, 44, estimator != nullptr ? estimator->GetSlope() : 0.0f);
  FieldSet<float>(e, 48, estimator != nullptr ? estimator->GetOffset() : 0.0f);
  FieldSet<float>(e, 52, estimator != nullptr ? estimator->GetOffsetCovariance() : 0.0f);
  FieldSet<u32>(e, 56, estimator != nullptr ? (u32)estimator->GetMeasurementStatus() : 0u);
  for (u32 k = 0; k < kSyncCameras; k++)
    if (CameraGet(k) != nullptr) CameraGet(k)->SyncLogAdd(e);
  logWritten++;
}

// ---- distortion refresh ----

i32 CImageCaptureVunoDualPrime::FocusDistanceOf(u32 p, u32 q) {
  if (q == 0) return 0;
  double const d = (double)(p / q) * 125.0 * 0.03125;
  return d >= 2147483647.0 ? 2147483647 : (i32)d;
}

// At a master frame end with both focus actuators: the output sizes of the
// cameras' current frames (when they changed), each camera's focus
// distance, the newest stabiliser lens shift of each camera at its frame's
// temperature, then, unless the master frame's crop flag is set, the crop
// window on lens 1 once the driver has both lenses set up, and both lenses'
// working parameters into the pair and into both frames' distortion fields
// (with the crop skipped, the frames keep their crop words). Camera 0 is
// lens 1.
void CImageCaptureVunoDualPrime::DistortionRefresh() {
  CImageCaptureVunoStub* c[kSyncCameras] = {CameraGet(0), CameraGet(1)};
  if (distortion == nullptr || c[0] == nullptr || c[1] == nullptr || c[0]->FocusDeviceGet() == nullptr ||
      c[1]->FocusDeviceGet() == nullptr)
    return;
  sCenterCorrection shift[kSyncCameras] = {};
  for (u32 k = 0; k < kSyncCameras; k++) {
    u32 const lens = k == 0 ? 1 : 0;
    // The output size a frame takes is the scaler output the host asked for
    // or, with none asked, its FES crop's (the window update writes it into
    // every frame's record), so no zoom update is needed for it.
    sMetaData const* r = c[k]->CurrentRecord();
    u16 const w = r != nullptr ? r->sensorFrameWidth : 0, h = r != nullptr ? r->sensorFrameHeight : 0;
    if (w != 0 && h != 0 && (w != imageSizeGiven[k][0] || h != imageSizeGiven[k][1]) &&
        distortion->SetImageSize(lens, w, h) == 0) {
      imageSizeGiven[k][0] = w;
      imageSizeGiven[k][1] = h;
    }
    focusDistance[k] = FocusDistanceOf(c[k]->DistortionFocusP(), c[k]->DistortionFocusQ());
    shift[k].temperature = c[k]->SensorTemperature();
    CLensService* ls = CLensService::instance;
    u32 const ch = (u32)c[k]->ChannelGet();
    _sLenPositionXY xy = {};
    if (ls != nullptr && ls->LenXYCount(ch) > 0 && ls->GetLenXYByIndex(ch, ls->LenXYCount(ch) - 1, &xy) == 0)
      shift[k].x = xy.x, shift[k].y = xy.y;
  }
  pairFocusDistance = focusDistance[masterCamera < kSyncCameras ? masterCamera : 0];
  // Camera 1 (lens 0) first.
  distortion->CenterXYAdjust(&shift[1], &shift[0], nullptr);
  bool const ready = (distortion->Flags() & 0x7F) == 0x7F;
  sMetaData* frame[kSyncCameras] = {c[0]->CurrentRecord(), c[1]->CurrentRecord()};
  sMetaData const* m = frame[masterCamera < kSyncCameras ? masterCamera : 0];
  bool const whole = frame[0] != nullptr && frame[1] != nullptr && AEFrameMeta(m)->cropFlag == 0;
  if (whole && ready && focusDistance[0] > 0 && focusDistance[1] > 0) {
    sICRect const& a = c[0]->ProcWindow().crop;
    sICRect const& b = c[1]->ProcWindow().crop;
    sBTRect crop = {a.x, a.y, a.width, a.height}, window = {b.x, b.y, b.width, b.height};
    if (distortion->GetCropWindow(&crop, &window, focusDistance[0], focusDistance[1], nullptr, 0.0f) == 0)
      cropWindows++;
  }
  for (u32 k = 0; k < kSyncCameras; k++) distortion->GetDistortionParams(k == 0 ? 1 : 0, &lensParams[k]);
  for (u32 k = 0; k < kSyncCameras; k++)
    if (frame[k] != nullptr) DistortionToFrame(DualDistortionFrameMeta(frame[k]), k, whole);
  distortionRefreshes++;
}

namespace {
// A lens's record over a frame's copy of it; without the crop only what
// the crop does not compute: the crop window and the image distances stay.
void LensToFrame(sDistortion* to, sDistortion const& from, bool whole) {
  if (whole) {
    *to = from;
    return;
  }
  sDistortion const kept = *to;
  *to = from;
  memcpy(to->window, kept.window, sizeof to->window);
  to->imageDistance = kept.imageDistance;
  to->imageDistancePx = kept.imageDistancePx;
}
}  // namespace

void CImageCaptureVunoDualPrime::DistortionToFrame(sDualDistortionFrameMeta* f, unsigned long camera, bool whole) {
  LensToFrame(&f->own, lensParams[camera], whole);
  LensToFrame(&f->partner, lensParams[camera == 0 ? 1 : 0], whole);
  f->written = whole ? kDistortionAll : kDistortionCoefficients;
}

// ---- signals and commands ----

// The capture restarts a camera at the stream's own frame rate. A slave
// restarted so while synchronised runs a frame a few lines longer than the
// master's and takes every other pulse only: it starts again at the
// master's frame length, as it ran before. It also starts with the last
// exposure it ran by itself, not the pair's: the next synchronous update
// matches the follower to the lead's last record again, even when the
// lead's exposure holds still.
void CImageCaptureVunoDualPrime::CameraRestarted(unsigned long camera) {
  if (camera >= kSyncCameras || camera == masterCamera || synchronizedUpdate != kSyncOn) return;
  CImageSensor* m = CameraGet(masterCamera) != nullptr ? CameraGet(masterCamera)->SensorDeviceGet() : nullptr;
  CImageSensor* s = CameraGet(camera) != nullptr ? CameraGet(camera)->SensorDeviceGet() : nullptr;
  if (m == nullptr || s == nullptr || !m->IsStreaming()) return;
  u32 const lines = m->TotalVSizeGet();
  if (lines != 0 && lines < s->TotalVSizeGet() && s->TotalVSizeSet(lines) != 0)
    LUMO_ERR("%s: camera %lu restarted, frame length %u not set", name, camera, lines);
  unsigned long const lead = leadCamera < kSyncCameras ? leadCamera : 0;
  block[lead == 0 ? 1 : 0].updatePending = 1;
}

int CImageCaptureVunoDualPrime::FrameSkipGet(unsigned long camera) {
  return camera < kSyncCameras ? block[camera].skip : 0;
}

int CImageCaptureVunoDualPrime::SignalProcessor(long semaphore) {
  for (u32 k = 0; k < kSyncCameras && k < cameraCount; k++) {
    CImageCaptureVunoStub* cam = cameras[k];
    if (cam == nullptr) continue;
    bool const start = semaphore == cam->Signal(kICSigFrameStart);
    bool const end = semaphore == cam->Signal(kICSigFrameEnd);
    if (!start && !end) continue;
    if (start) cam->FrameStartSeen();
    if (start && k != masterCamera && synchronizedUpdate == kSyncOn) SlaveSyncModeRestore(k);
    if (synchronizedUpdate != kSyncOff) {
      if (start && k == leadCamera) ApplySynchronizedZoom();
      if (end && k == masterCamera) {
        u32 const other = k == 0 ? 1 : 0;
        CImageSensor* os = CameraGet(other) != nullptr ? CameraGet(other)->SensorDeviceGet() : nullptr;
        if (os == nullptr || !os->IsStreaming()) {
          block[other].firstFrame = 0;
          block[other].alternation = 0;
        }
        DistortionRefresh();
      }
    }
    if (k == masterCamera) {
      if (MasterStateGet() > (int)kStateIdle) MasterPost(end ? kEvMasterFrameEnd : kEvMasterFrameStart);
    } else if (SlaveStateGet(k) > (int)kStateIdle) {
      SlavePost(k, end ? kEvSlaveFrameEnd : kEvSlaveFrameStart);
    }
    break;
  }
  return CImageCaptureWrapper::SignalProcessor(semaphore);
}

// The synchronisation properties: true when answered here (status in the
// command), false when the command goes on to the cameras.
bool CImageCaptureVunoDualPrime::SyncCommand(u32 property, u32 value, unsigned long camera, u8* a, bool write) {
  u32 status = 0;
  auto answer = [&](u32 s) {
    memcpy(a + kCICArgStatus, &s, sizeof s);
    return true;
  };
  if (!write) {
    u32 v;
    switch (property) {
      case kPropSyncMode: v = synchronizedUpdate; break;
      case kPropLeadCamera: v = leadCamera; break;
      case kPropRatioLock: v = ratioLock; break;
      default: return false;
    }
    memcpy(a + kCICArgs + 4, &v, sizeof v);
    return answer(0);
  }
  switch (property) {
    case kPropOutputMode:
      if (value == 0 && synchronizedUpdate != kSyncOff) {
        value = 3;
        memcpy(a + kCICArgs + 4, &value, sizeof value);
      }
      return false;
    case kPropSyncMode:
      if (value == 3) {
        SyncStart();
      } else if (value == 2) {
        SyncStop();
      } else if (value == 1) {
        captureCount = 0;
        synchronizedUpdate = kSyncSingleCapture;
        MasterPost(kEvCaptureFrame);
      } else if (DbgLevelGet() >= 10) {
        LUMO_ERR("wrong value ! \n");
      }
      return answer(status);
    case kPropExposureRatio: ratio = (float)value / 256.0f; return answer(0);
    case kPropMasterCamera:
    case kPropLeadCamera:
      // A camera of the pair, by its index or by its channel (the session
      // command names the first member by channel).
      if (property == kPropMasterCamera && value >= kSyncCameras && value >= baseChannel &&
          value - baseChannel < kSyncCameras)
        value = (u32)(value - baseChannel);
      // Only the pair's two cameras can master or lead.
      if (value >= kSyncCameras) {
        LUMO_ERR("%s: property %u: no camera %u", name, property, value);
        return answer(kCICStatusFailed);
      }
      if (property == kPropMasterCamera) {
        masterCamera = value;
      } else {
        leadCamera = value;
        block[value].updatePending = 1;
      }
      return answer(0);
    case kPropMaxRatio: maxRatio = (float)value / 256.0f; return answer(0);
    case kPropUpdateA:
    case kPropUpdateB:
      if (camera < kSyncCameras) block[camera].updatePending = 1;
      return false;
    case kPropRatioLock:
      ratioLock = value != 0 ? 1 : 0;
      block[1].updatePending = 1;
      return answer(0);
    case kPropIgnored: return answer(0);
    default: return false;
  }
}

// ---- distortion ----

namespace {
// A calibration value in millionths, held to the i32 range (a bad record
// gives a bad value, not an undefined conversion).
i32 Micro(double v) {
  double const m = v * 1e6;
  if (!(m == m)) return 0;
  if (m >= 2147483647.0) return 2147483647;
  if (m <= -2147483648.0) return (i32)-2147483647 - 1;
  return (i32)m;
}
double CalDouble(u8 const* cal, u32 at) {
  double v;
  memcpy(&v, cal + at, sizeof v);
  return v;
}
}  // namespace

// The module calibrations go to the distortion driver (camera 0 is lens 1),
// and a camera's focus reference to its focus actuator. Then the focus
// estimator's defaults.
void CImageCaptureVunoDualPrime::AllChannelsReady() {
  sDistortionCalData* cal = static_cast<sDistortionCalData*>(_lumoMalloc(sizeof(sDistortionCalData)));
  sExtBaseCalData* ext = static_cast<sExtBaseCalData*>(_lumoMalloc(sizeof(sExtBaseCalData)));
  for (u32 k = 0; k < kSyncCameras && cal != nullptr && ext != nullptr; k++) {
    focusReference[k] = 0;
    focusReferenceValid[k] = 0;
    CImageSensor* s = CameraGet(k) != nullptr ? CameraGet(k)->SensorDeviceGet() : nullptr;
    if (s == nullptr || s->DistCalDataGet(cal) != 0) continue;
    if (distortion != nullptr)
      distortion->SetCalibrationData(k == 0 ? 1 : 0, cal, s->ExtBaseCalDataGet(ext) == 0 ? ext : nullptr);
    FocusReferenceHandOff(k, *cal);
  }
  _lumoFree(cal);
  _lumoFree(ext);
  EstimatorDefaultsRead();
}

// The calibration's focus reference is the lens position of the 1,000 mm
// chart's focus estimate (lens units) at the record's reference sensor
// temperature; the records of layouts 0xC302-0xC305 carry it. At 25
// degrees and x 256 it goes to the camera's actuator, whose optical focus
// position for it is kept as the camera's reference.
void CImageCaptureVunoDualPrime::FocusReferenceHandOff(unsigned long camera, sDistortionCalData const& cal) {
  CAutoFocusDevice* d = CameraGet(camera) != nullptr ? CameraGet(camera)->FocusDeviceGet() : nullptr;
  if (d == nullptr || cal.version < 0xC302 || cal.version > 0xC305) return;
  double const z = cal.c30x.chart[2].focus3_pfl_zestimate, t = cal.refSensorTemp;
  if (!(z == z) || !(t == t) || z > 1e6 || z < -1e6 || t > 1e4 || t < -1e4) return;  // no usable reference
  float const q8 = d->CorrectForTempTo25((float)z, (float)t) * 256.0f;
  if (!(q8 == q8) || q8 > 2.0e9f || q8 < -2.0e9f) return;
  focusReference[camera] = d->APSGetOpticalFocusPosition((i32)q8);
  focusReferenceValid[camera] = 1;
}

int CImageCaptureVunoDualPrime::GetDistortionInfo(unsigned long camera, sCICCmdDistortionInfo* info) {
  CImageSensor* s = camera < kSyncCameras && CameraGet(camera) != nullptr ? CameraGet(camera)->SensorDeviceGet() : nullptr;
  if (info == nullptr || s == nullptr || distortion == nullptr) return 1;
  u8* cal = static_cast<u8*>(_lumoMalloc(sizeof(sDistortionCalData)));
  sDistStatic* st = static_cast<sDistStatic*>(_lumoMalloc(sizeof(sDistStatic)));
  int result = 1;
  if (cal != nullptr && st != nullptr && s->DistCalDataGet(cal) == 0) {
    for (u32 i = 0; i < 6; i++) info->model[i] = Micro(CalDouble(cal, 0x14 + 8 * i));
    double const t = CalDouble(cal, 0x6BC);
    info->refTemperature = t > -1e6 && t < 1e6 ? (i32)t : 0;  // whole degrees
    static u32 const kGroups[4] = {0x44, 0x7C, 0xB4, 0xEC};
    for (u32 g = 0; g < 4; g++)
      for (u32 i = 0; i < 7; i++) {
        i32 const v = Micro(CalDouble(cal, kGroups[g] + 8 * i));
        if (g < 3) info->coefficients[g][i] = v;
        else info->lastCoefficients[i] = v;
      }
    distortion->GetDistortionStatic(camera == 0 ? 1 : 0, st);
    for (u32 i = 0; i < 12; i++) info->pose[i] = Micro(st->pose[i / 4][i % 4]);
    result = 0;
  }
  _lumoFree(cal);
  _lumoFree(st);
  return result;
}

void CImageCaptureVunoDualPrime::ExtrinsicToThisSide(u8* r) {
  u32 version;
  memcpy(&version, r, 4);
  // Doubles (their high words) for these versions, single floats for the
  // others: either way the sign bit of the value's top word.
  bool const doubles = version == 0x6550 || version == 0x9010 || version == 0x9020 || version == 0xC300;
  static u32 const kDoubleWords[4] = {2, 4, 8, 10}, kFloatWords[4] = {1, 2, 4, 5};
  for (u32 w : doubles ? kDoubleWords : kFloatWords) r[4 * w + 3] ^= 0x80;
}

int CImageCaptureVunoDualPrime::GetDistortionData(unsigned long camera, sCICCmdDistortionData* data) {
  CImageSensor* s = camera < kSyncCameras && CameraGet(camera) != nullptr ? CameraGet(camera)->SensorDeviceGet() : nullptr;
  if (data == nullptr || s == nullptr || distortion == nullptr) return 1;
  if (s->DistCalDataGet(data->calibration) != 0) return 1;
  u32 const lens = camera == 0 ? 1 : 0;
  sDistortion d;
  sDistStatic* st = static_cast<sDistStatic*>(_lumoMalloc(sizeof(sDistStatic)));
  if (st == nullptr) return 1;
  distortion->GetDistortionParams(lens, &d);
  distortion->GetDistortionStatic(lens, st);
  u32 words[38];
  memcpy(words, &d, sizeof words);
  u32 pixel;
  memcpy(&pixel, &st->pixelSizeMm, 4);
  static u8 const kOrder[15] = {0, 4, 5, 255, 6, 9, 10, 11, 12, 13, 14, 17, 18, 7, 33};
  for (u32 i = 0; i < 15; i++) data->parameters[i] = kOrder[i] == 255 ? pixel : words[kOrder[i]];
  memcpy(data->pose, st->pose, sizeof data->pose);
  _lumoFree(st);
  static_assert(sizeof(sExtBaseCalData) == sizeof data->extrinsic, "the extrinsic record fills its place");
  if (s->ExtBaseCalDataGet(data->extrinsic) != 0)
    memset(data->extrinsic, 0, sizeof data->extrinsic);
  else
    ExtrinsicToThisSide(data->extrinsic);
  return 0;
}

int CImageCaptureVunoDualPrime::CmdProcessor(unsigned long id, unsigned long size, unsigned long reply, void* args) {
  if (args != nullptr && (id == kCICCmdDistortionInfo || id == kCICCmdDistortionData) && size >= kCICArgs + 8) {
    u8* a = static_cast<u8*>(args);
    u64 channel, ptr;
    memcpy(&channel, a + kCICArgChannel, sizeof channel);
    memcpy(&ptr, a + kCICArgs, sizeof ptr);
    unsigned long const k = CameraIndexOf(channel);
    int const r = id == kCICCmdDistortionInfo
                      ? GetDistortionInfo(k, reinterpret_cast<sCICCmdDistortionInfo*>((uintptr_t)ptr))
                      : GetDistortionData(k, reinterpret_cast<sCICCmdDistortionData*>((uintptr_t)ptr));
    u32 const status = r == 0 ? 0u : (u32)kCICStatusFailed;
    memcpy(a + kCICArgStatus, &status, sizeof status);
    return r == 0 ? 0 : -1;
  }
  if (args != nullptr && id == kCICCmdPairCapture && size >= kCICArgs + 4) {
    u8* a = static_cast<u8*>(args);
    i64 camera;
    memcpy(&camera, a + kCICArgChannel, sizeof camera);
    if (camera < 0) {
      // A still of the pair: the next master frame end holds one frame
      // back on both cameras.
      u32 value;
      memcpy(&value, a + kCICArgs, 4);
      if (value == 1) {
        captureCount = 1;
        MasterPost(kEvCaptureFrame);
      }
      u32 const ok = 0;
      memcpy(a + kCICArgStatus, &ok, sizeof ok);
      return 0;
    }
  }
  if (args != nullptr && (long)id >= 0 && (id == kCICCmdPropertyWrite || id == kCICCmdPropertyRead) &&
      size >= kCICArgs + 8) {
    u8* a = static_cast<u8*>(args);
    u64 channel;
    memcpy(&channel, a + kCICArgChannel, sizeof channel);
    unsigned long const k = CameraIndexOf(channel);
    u32 property, value;
    memcpy(&property, a + kCICArgs, 4);
    memcpy(&value, a + kCICArgs + 4, 4);
    // A command for a camera the pair does not hold goes to the wrapper's
    // refusal.
    if (k < kSyncCameras && k < cameraCount && cameras[k] != nullptr &&
        SyncCommand(property, value, k, a, id == kCICCmdPropertyWrite))
      return 0;
  }
  // A capture start begins the lenses' working parameters afresh; a
  // configuration gives the distortion driver the camera's sensor size.
  bool const captureCmd = (long)id >= 0;
  if (captureCmd && id == kCICCmdCaptureStart && distortion != nullptr) distortion->Reset();
  if (captureCmd && id == kCICCmdCaptureStart && args != nullptr && size >= kCICArgs) {
    u64 channel;
    memcpy(&channel, static_cast<u8*>(args) + kCICArgChannel, sizeof channel);
    if (CImageCaptureVunoStub* cam = CameraGet(CameraIndexOf(channel))) cam->DistortionFocusSet(0, 0);
  }
  int const r = CImageCaptureWrapper::CmdProcessor(id, size, reply, args);
  if (captureCmd && id == kCICCmdConfigurationSet && args != nullptr && distortion != nullptr) {
    u64 channel;
    memcpy(&channel, static_cast<u8*>(args) + kCICArgChannel, sizeof channel);
    unsigned long const k = CameraIndexOf(channel);
    CImageCaptureVunoStub* cam = k < kSyncCameras ? CameraGet(k) : nullptr;
    if (cam != nullptr && cam->SensorWidthGet() != 0)
      distortion->SetSensorSize(k == 0 ? 1 : 0, cam->SensorWidthGet(), cam->SensorHeightGet());
  }
  return r;
}
