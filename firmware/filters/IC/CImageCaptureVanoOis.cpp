// Stabilisation and position-sensing reads of the capture object, the
// stabilisation loop's timer and commands, the damping detection on the
// stabiliser's Hall samples and the camera alignment angles of the
// calibration record.
#include <math.h>
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/LensCtrlDrv/COisModelDrv.h"
#include "drivers/isp/CISPTimerVuno.h"
#include "filters/IC/CImageCaptureVano.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"

using V = CImageCaptureVano;

// ---- the two read machines ----

sCFSMElem const CImageCaptureVano::oisTable[] = {
    FSMHeader("FSMOis"),
    FSMState(PosIdle, "PosIdle", nullptr),
    FSMTransition(PosEvStart, "PosEvStart", PosRunning, "PosRunning", nullptr),
    FSMTransition(PosEvReadDone, "PosEvReadDone", PosIdle, "PosIdle", nullptr),
    FSMState(PosRunning, "PosRunning", nullptr),
    FSMTransition(PosEvStop, "PosEvStop", PosIdle, "PosIdle", nullptr),
    FSMTransition(PosEvTick, "PosEvTick", PosReading, "PosReading", &V::FSMSOisEventProcessNext),
    FSMState(PosReading, "PosReading", nullptr),
    FSMTransition(PosEvStop, "PosEvStop", PosIdle, "PosIdle", nullptr),
    FSMTransition(PosEvTick, "PosEvTick", PosReading, "PosReading", &V::FSMSOisEventNextDropped),
    FSMTransition(PosEvReadDone, "PosEvReadDone", PosRunning, "PosRunning", &V::FSMSOisEventHallReady),
    FSMEnd(),
};

sCFSMElem const CImageCaptureVano::apsTable[] = {
    FSMHeader("FSMAps"),
    FSMState(PosIdle, "PosIdle", nullptr),
    FSMTransition(PosEvStart, "PosEvStart", PosRunning, "PosRunning", nullptr),
    FSMTransition(PosEvReadDone, "PosEvReadDone", PosIdle, "PosIdle", nullptr),
    FSMState(PosRunning, "PosRunning", nullptr),
    FSMTransition(PosEvStop, "PosEvStop", PosIdle, "PosIdle", nullptr),
    FSMTransition(PosEvTick, "PosEvTick", PosReading, "PosReading", &V::FSMSApsEventProcessNext),
    FSMState(PosReading, "PosReading", nullptr),
    FSMTransition(PosEvStop, "PosEvStop", PosIdle, "PosIdle", nullptr),
    FSMTransition(PosEvTick, "PosEvTick", PosReading, "PosReading", &V::FSMSApsEventNextDropped),
    FSMTransition(PosEvReadDone, "PosEvReadDone", PosRunning, "PosRunning", &V::FSMSApsEventSensorReady),
    FSMEnd(),
};

int CImageCaptureVano::OisPost(int event) {
  if (CFSM::instance == nullptr || oisFsm == nullptr) return -1;
  return CFSM::instance->PostCallback(oisFsm, event, nullptr);
}

int CImageCaptureVano::ApsPost(int event) {
  if (CFSM::instance == nullptr || apsFsm == nullptr) return -1;
  return CFSM::instance->PostCallback(apsFsm, event, nullptr);
}

int CImageCaptureVano::OisState() const {
  return CFSM::instance != nullptr && oisFsm != nullptr ? CFSM::instance->Get(oisFsm) : PosIdle;
}

int CImageCaptureVano::ApsState() const {
  return CFSM::instance != nullptr && apsFsm != nullptr ? CFSM::instance->Get(apsFsm) : PosIdle;
}

// A tick. The stabiliser signals the end of its reads to the lens driver
// (the one completion handle it has), so the end of capture's read is also
// looked for on the bus here: a read that has ended finishes first and the
// tick starts the next one; a read still on the bus drops the tick.
void CImageCaptureVano::OisSignalProcess(COisDevice*) {
  if (OisState() == PosReading && OisReadEnded()) OisPost(PosEvReadDone);
  OisPost(PosEvTick);
}

bool CImageCaptureVano::OisReadEnded() const {
  return oisReadBus != nullptr && oisReadBus->RequestsEndedUpTo(oisReadIssued);
}

// The position-sensing machine's tick, as the stabiliser's: the focus
// actuator signals the end of its reads to the lens driver, so a read that
// has left the bus finishes first, and one still on it drops the tick. A
// device with no bus is finished by signal 20 only.
void CImageCaptureVano::ApsSignalProcess(CAutoFocusDevice*) {
  if (ApsState() == PosReading && ApsReadEnded()) ApsPost(PosEvReadDone);
  ApsPost(PosEvTick);
}

bool CImageCaptureVano::ApsReadEnded() const {
  return apsReadBus != nullptr && apsReadBus->RequestsEndedUpTo(apsReadIssued);
}

int CImageCaptureVano::FSMSOisEventProcessNext(void* c) {
  V* self = (V*)c;
  self->oisReadBus = nullptr;
  if (self->ois == nullptr) return 0;
  self->ois->OisTriggerPositionRead();
  // Taken once the read is queued, the bus's issued count covers it (a read
  // the bus refused to queue is over once what was issued before it is).
  self->oisReadBus = self->ois->WorkingBusGet();
  if (self->oisReadBus != nullptr) self->oisReadIssued = self->oisReadBus->RequestsIssuedGet();
  return 0;
}

int CImageCaptureVano::FSMSOisEventNextDropped(void* c) {
  ((V*)c)->oisDropped++;
  return 0;
}

// A read has ended: its Hall pair, taken from the packet as it stands (no
// new read), goes into the damping detection's histories. The chips give
// signed 12-bit codes; the histories hold them offset to 0..4095.
int CImageCaptureVano::FSMSOisEventHallReady(void* c) {
  V* self = (V*)c;
  self->oisReadsCompleted++;
  if (self->ois == nullptr) return 0;
  i32 x = 0, y = 0;
  self->ois->OisGetRawSensorMeasurement(&x, &y, false, nullptr, nullptr);
  self->HallSampleAdd(HallCode(x), HallCode(y));
  return 0;
}

u16 CImageCaptureVano::HallCode(i32 raw) {
  i32 const v = raw + 2048;
  return u16(v < 0 ? 0 : v > 4095 ? 4095 : v);
}

int CImageCaptureVano::FSMSApsEventProcessNext(void* c) {
  V* self = (V*)c;
  self->apsReadBus = nullptr;
  if (self->focus == nullptr) return 0;
  self->focus->APSTriggerPositionRead();
  // A read queued on the bus is covered by its issued count; an actuator
  // whose position comes with the stabiliser's read queues nothing, and its
  // read is over at once.
  self->apsReadBus = self->focus->WorkingBusGet();
  if (self->apsReadBus != nullptr) self->apsReadIssued = self->apsReadBus->RequestsIssuedGet();
  return 0;
}

int CImageCaptureVano::FSMSApsEventNextDropped(void* c) {
  ((V*)c)->apsDropped++;
  return 0;
}

int CImageCaptureVano::FSMSApsEventSensorReady(void* c) {
  ((V*)c)->apsReadsCompleted++;
  return 0;
}

// ---- the stabilisation loop's timer ----

// Each expiry is a tick: the capture task starts the next position read.
void CImageCaptureVano::OisTimerISRCallBack(unsigned long, void* user) {
  V* self = (V*)user;
  if (self->ois != nullptr) KS_ISRsignal(self->signals[kICSigOisSignal]);
  if (self->apsPaced) KS_ISRsignal(self->signals[kICSigApsSignal]);
}

u32 CImageCaptureVano::OisTimerPeriod() const {
  return oisTimer != nullptr && oisTimer->Started() ? oisTimer->Period() : 0;
}

int CImageCaptureVano::OisLoopRateAdjust(u32 rate) {
  if (rate == 0) {
    LUMO_ERR("%s: stabilisation loop rate 0 refused\n", name);
    return -1;
  }
  oisLoopRate = rate;
  if (oisRun != kOisRunning || oisTimer == nullptr) return 0;
  oisTimer->Stop();
  u32 const rc = oisTimer->Start(1000000000u / rate, -1, &V::OisTimerISRCallBack, this, kTimerFreeRunning, 0, 0);
  return rc == 0 ? 0 : -1;
}

void CImageCaptureVano::OisTimerRelease() {
  if (oisTimer == nullptr) return;
  oisTimer->Stop();
  if (CSystemConfigurator::instance != nullptr) CSystemConfigurator::instance->ISPTimerReturn(oisTimer);
  oisTimer = nullptr;
}

void CImageCaptureVano::OisStop() {
  OisTimerRelease();
  oisRun = kOisStopped;
  if (ois != nullptr) ois->OisStandby(true);
  OisPost(PosEvStop);
  if (apsPaced) ApsPost(PosEvStop);
  apsPaced = 0;
}

// The loop's one timer paces both machines: with a focus actuator that
// senses its position, the position-sensing machine starts with the loop.
void CImageCaptureVano::ApsPacingStart() {
  if (focus == nullptr || focus->ApsPresentGet() == 0) return;
  ApsPost(PosEvStart);
  apsDropped = 0;
  apsReadsCompleted = 0;
  apsReadBus = nullptr;
  apsPaced = 1;
}

void CImageCaptureVano::OisInterruptProcess() {
  oisBusy = 0;
  if (oisStreaming && ois != nullptr && flashOisMode != 4) OisLoopRateAdjust(1000);
}

// ---- the stabiliser's boost ----

int CImageCaptureVano::SphereBoostModeRequest(u32 mode) {
  if (mode > 1) {
    LUMO_ERR("%s: stabiliser boost mode %u out of range\n", name, mode);
    return -1;
  }
  sphereBoostRequested = (u8)mode;
  sphereBoostPending = 1;
  return 0;
}

void CImageCaptureVano::SphereBoostModeProcess() {
  if (ois == nullptr || sphereBoostRequested == sphereBoostInForce) return;
  ois->SphereBoostEnable(sphereBoostRequested != 0);
  sphereBoostInForce = sphereBoostRequested;
}

// ---- the stabiliser's commands ----

// 101: a raw drive of the stabiliser (two i16 at args 0 and 2); a stopped
// loop starts first, on a timer lent for as long as it runs. The loop paces
// whichever actuator reads its position, so a module whose only actuator
// is a position-sensing focus one starts it too (with no drive to give).
void CImageCaptureVano::CmdOisActuatorSet(void* c, unsigned long, unsigned long, void const* args) {
  V* self = (V*)c;
  bool const sensing = self->focus != nullptr && self->focus->ApsPresentGet() != 0;
  if (self->ois == nullptr && !sensing) return;
  if (self->oisRun == kOisStopped) {
    if (self->oisTimer == nullptr && CSystemConfigurator::instance != nullptr)
      self->oisTimer = CSystemConfigurator::instance->ISPTimerGet();
    if (self->oisTimer == nullptr) {
      LUMO_ERROR(self->DbgLevelGet(), "%s: no timer for the stabilisation loop\n", self->name);
    } else {
      if (self->ois != nullptr) self->OisPost(PosEvStart);
      self->ApsPacingStart();
      self->oisTimer->Stop();
      self->oisTimer->Start(1000000000u / self->oisLoopRate, -1, &V::OisTimerISRCallBack, self, kTimerFreeRunning, 0,
                            0);
      self->oisDropped = 0;
      self->oisReadsCompleted = 0;
      self->oisRun = kOisRunning;
    }
  }
  if (self->ois == nullptr) return;
  i16 x, y;
  memcpy(&x, (u8 const*)args + kCICArgs, 2);
  memcpy(&y, (u8 const*)args + kCICArgs + 2, 2);
  self->ois->OisSetRawActuatorValue(x, y);
  // The frame's host record shows the manual drive; one already sent is
  // left alone and the next frame's carries the mark.
  self->oisManualMark = 1;
  self->OisManualMarkWrite();
}

void CImageCaptureVano::OisManualMarkWrite() {
  CBuffer* b = hostMeta[0];
  if (!oisManualMark || hostMetaSent || b == nullptr || b->address[0] == nullptr) return;
  if (u8* s0 = CHostMetaDirectory::SectionGet(b->address[0], (u32)b->size[0], 0, sizeof(sCIspMetaDataSharedInput)))
    ((sCIspMetaDataSharedInput*)s0)->oisStatus |= kHostOisManualDrive;
}

// 102 and 119 are accepted and change nothing.
void CImageCaptureVano::CmdOisParamSet(void*, unsigned long, unsigned long, void const*) {}

void CImageCaptureVano::CmdApsActuatorSet(void*, unsigned long, unsigned long, void const*) {}

// ---- damping detection ----

namespace {

void HallPush(V::sHallHistory& h, u16 v) {
  if (h.count == V::kHallHistory) {
    h.sum -= h.samples[h.start];
    h.start = (h.start + 1) % V::kHallHistory;
  } else {
    h.count++;
  }
  h.samples[h.end] = v;
  h.sum += v;
  h.end = (h.end + 1) % V::kHallHistory;
}

enum : u32 { kNoGelDampedCheckAfter = 125, kNoGelDampedMost = 4, kNoGelSwitchLeast = 23, kNoGelSwitchMost = 54 };

}  // namespace

void CImageCaptureVano::HallSampleAdd(u16 x, u16 y) {
  HallPush(hallX, x);
  HallPush(hallY, y);
  if (!noGelDone) noGelSamples++;
}

// Walks samples 1 to 249 from the oldest: each sign change about the mean is
// a crossing; the sample half-way since the previous crossing counts as an
// oscillation when it stands more than 20 codes off the mean. Crossings
// closer than three samples skip the walk ahead past the noise. The count
// reached once the walk passed sample stopAfter goes to *early.
u32 CImageCaptureVano::HallOscillations(sHallHistory const& h, u32 stopAfter, bool* early) {
  double const mean = double(h.sum) / double(kHallHistory);
  auto off = [&](u32 k) { return double(h.samples[(h.start + k) % kHallHistory]) - mean; };
  u32 previous = 0, count = 0, atStop = 0;
  bool passed = false;
  u32 i = 1;
  while (i < kHallHistory) {
    if (!passed && i > stopAfter) {
      atStop = count;
      passed = true;
    }
    double const a = off(i - 1), b = off(i);
    if ((a < 0.0) != (b < 0.0)) {
      if (fabs(off((previous + i) / 2)) > 20.0) count++;
      int const skip = int(previous) - int(i) + 3;
      previous = i;
      if (skip > 0) {
        i += u32(skip);
        continue;
      }
    }
    i++;
  }
  if (!passed) atStop = count;
  if (early != nullptr) *early = atStop <= kNoGelDampedMost;
  return count;
}

void CImageCaptureVano::NoGelDetection() {
  if (ois == nullptr || oisModel == nullptr || noGelDone || noGelSamples <= noGelThreshold) return;
  if (hallX.count < kHallHistory || hallY.count < kHallHistory) return;  // the mean needs a full history
  bool dampedX = false, dampedY = false;
  u32 const x = HallOscillations(hallX, kNoGelDampedCheckAfter, &dampedX);
  u32 const y = HallOscillations(hallY, kNoGelDampedCheckAfter, &dampedY);
  noGelCount[0] = x;
  noGelCount[1] = y;
  bool const rings = !(dampedX && dampedY) &&
                     ((x >= kNoGelSwitchLeast && x <= kNoGelSwitchMost) ||
                      (y >= kNoGelSwitchLeast && y <= kNoGelSwitchMost));
  if (rings) {
    CLogger::Print("%s: stabiliser without damping (%u, %u oscillations): controller 0\n", name, (unsigned)x,
                   (unsigned)y);
    oisModel->SelectController(0);
    oisModel->ResetController();
  }
  noGelSamples = 0;
  noGelDone = 1;
}

// ---- the stabilisation mode around the main flash ----

int CImageCaptureVano::OisModeSwitchPost(u32 mode, u32 enter) {
  if (!oisModeSwitchEnable) return 0;
  CPipe* p = OutputPipe(OutputIndexCompose(0, 0, kICOutLC));
  if (p == nullptr) return 0;
  lumoMsg m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_DATA, msgSequence++, 8);
  memcpy(m.payload, &mode, 4);
  memcpy(m.payload + 4, &enter, 4);
  // Busy until the lens controller's interrupt, set before the post: the
  // controller may answer before the post returns.
  u8 const wasBusy = oisBusy;
  oisBusy = 1;
  int const rc = p->Post(&m, 0);
  if (rc != 0) {
    oisBusy = wasBusy;
    LUMO_WRN("%s: Not able to send message to LensController!\n", name);
  }
  return rc;
}

void CImageCaptureVano::TriggerOisModeSwitchEnter(u32 mode) { OisModeSwitchPost(mode, 1); }

void CImageCaptureVano::TriggerOisModeSwitchExit() { OisModeSwitchPost(0, 0); }

// ---- camera alignment ----

float CImageCaptureVano::AlignmentAngleDecode(u8 high, u8 low) {
  float const magnitude = float(((high & 0x7Fu) << 8) | low) * 0.00048828125f;
  return (high & 0x80u) ? -magnitude : magnitude;
}

int CImageCaptureVano::CameraAlignmentCalibrationDataSet(sCameraAlignmentCalInfo const* info) {
  alignmentAngles[0] = alignmentAngles[1] = alignmentAngles[2] = 0.0f;
  if (info == nullptr || sensor == nullptr) return -1;
  u8 identity[24] = {};
  if (sensor->NVMDataGet(0, identity, sizeof identity, false) < sizeof identity) {
    LUMO_ERR("%s: alignment: the module memory gave no identity\n", name);
    return -1;
  }
  int const rc = memcmp(identity, info->bytes + 7, sizeof identity);
  if (rc != 0) return rc;
  for (int i = 0; i < 3; i++) alignmentAngles[i] = AlignmentAngleDecode(info->bytes[1 + 2 * i], info->bytes[2 + 2 * i]);
  return 0;
}
