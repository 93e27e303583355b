// Stabilisation and position-sensing reads of the capture object, the
// damping detection on the stabiliser's Hall samples and the camera
// alignment angles of the calibration record.
#include <math.h>
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "drivers/LensCtrlDrv/COisModelDrv.h"
#include "filters/IC/CImageCaptureVano.h"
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

void CImageCaptureVano::OisSignalProcess(COisDevice*) { OisPost(PosEvTick); }

void CImageCaptureVano::ApsSignalProcess(CAutoFocusDevice*) { ApsPost(PosEvTick); }

int CImageCaptureVano::FSMSOisEventProcessNext(void* c) {
  V* self = (V*)c;
  if (self->ois != nullptr) self->ois->OisTriggerPositionRead();
  return 0;
}

int CImageCaptureVano::FSMSOisEventNextDropped(void* c) {
  ((V*)c)->oisDropped++;
  return 0;
}

int CImageCaptureVano::FSMSOisEventHallReady(void*) { return 0; }

int CImageCaptureVano::FSMSApsEventProcessNext(void* c) {
  V* self = (V*)c;
  if (self->focus != nullptr) self->focus->APSTriggerPositionRead();
  return 0;
}

int CImageCaptureVano::FSMSApsEventNextDropped(void* c) {
  ((V*)c)->apsDropped++;
  return 0;
}

int CImageCaptureVano::FSMSApsEventSensorReady(void*) { return 0; }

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
  int const rc = p->Post(&m, 0);
  if (rc != 0) LUMO_WRN("%s: Not able to send message to LensController!\n", name);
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
