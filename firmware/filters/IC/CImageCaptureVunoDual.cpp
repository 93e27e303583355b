// What both camera pairs share: their cameras, their interfaces, their
// machines' handles and the sensors' frame-sync roles.
#include <string.h>

#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "lumo/CBuffer.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"

// Holds what a camera pair needs whatever its synchronisation scheme: it creates the cameras,
// guards access to the master and slave state machines, and sets the sensors' frame-sync modes.
// The constructor leaves the machine handles null; a derived class creates the machines, and the
// destructor here deletes them. Events posted to an absent machine are dropped, and its state
// reads as -1. The names array is kept by pointer, so it must outlive the object.
CImageCaptureVunoDual::CImageCaptureVunoDual(char const* name, CObject* parent, int priority,
                                             unsigned long base, unsigned long n,
                                             char const* const names[kPairCameras])
    : CImageCaptureWrapper(name, parent, priority, base, n), masterFsm(nullptr), slaveFsm{}, cameraNames(names) {}

// A short buffer leaves the rest of the request zero, and a longer one is cut to the record's
// size. The caller checks the buffer and its address beforehand.
void CImageCaptureVunoDual::BracketRequestCopy(sAEMetaData* request, CBuffer const* b) {
  u64 const n = b->size[0] < sizeof(sAEMetaData) ? b->size[0] : sizeof(sAEMetaData);
  memset(request, 0, sizeof *request);
  memcpy(request, b->address[0], n);
}

// Returns 0 while the lead should go on waiting or has nothing to send, and 1 once its held
// exposure was sent alone.
int CImageCaptureVunoDual::LeadAloneWhileSlaveStarts(CImageCaptureVunoStub* lead, sAEMetaData* record,
                                                     unsigned long slave) {
  // The count stops at the limit, so after the wait has run out each later call with a pending
  // exposure sends at once. The error is logged just the first time.
  if (startWaited < kSlaveStartWaitFrames) startWaited++;
  if (startWaited < kSlaveStartWaitFrames || lead == nullptr || record == nullptr || lead->PendingAEValid() == 0)
    return 0;
  if (startWaitLogged == 0)
    LUMO_ERR("%s: camera %lu's sensor has not started in %u frames: the lead's exposure goes alone\n", name, slave,
             (u32)kSlaveStartWaitFrames);
  startWaitLogged = 1;
  memset(record, 0, sizeof *record);
  memcpy(record->bytes, lead->PendingAE(), CImageCaptureVunoStub::kPendingAEBytes);
  lead->AEUpdateSplitAndEnque(record, true);
  // Cleared after the copy was queued, so the same exposure is not sent again.
  lead->PendingAEClear();
  return 1;
}

int CImageCaptureVunoDual::BatchRelease(unsigned long count, CBuffer** buffers) {
  for (unsigned long i = 0; i < count; i++)
    if (buffers[i] != nullptr) buffers[i]->Release();
  return 0;
}

sDualMatchSensor CImageCaptureVunoDual::MatchSensorOf(CImageSensor* s) {
  sDualMatchSensor m = {};
  if (s == nullptr) return m;
  m.clock = s->MainClockGet();
  m.totalH = s->TotalHSizeGet();
  // Line time in seconds is line length over clock: 5000 at 500 MHz gives 10 microseconds. A clock
  // of 0 gives 0 instead of a division by zero.
  m.lineTime = m.clock != 0 ? (double)m.totalH / (double)m.clock : 0;
  m.minFrameTime = (double)s->MinFrameTimeGet() * 1e-6;  // the driver answers microseconds
  return m;
}

CImageCaptureVunoDual::~CImageCaptureVunoDual() {
  if (CFSM::instance == nullptr) return;
  for (void* f : slaveFsm)
    if (f != nullptr) CFSM::instance->Delete(f);
  if (masterFsm != nullptr) CFSM::instance->Delete(masterFsm);
}

int CImageCaptureVunoDual::InstallDevices() {
  for (u64 k = 0; k < cameraCount; k++) {
    // Cameras already made are kept, so a call after a failed allocation continues with the
    // missing ones.
    if (cameras[k] != nullptr) continue;
    char camName[kNameSize];
    if (k < kPairCameras) lumo_snprintf(camName, sizeof camName, "%s", cameraNames[k]);
    else lumo_snprintf(camName, sizeof camName, "%sCam%zu", name, (size_t)k);
    cameras[k] = lumoReadyOrNull(
        new CImageCaptureVunoStub(camName, this, priority, baseChannel + k, baseChannel + k, this));
    if (cameras[k] == nullptr) {
      LUMO_ERR("%s: no memory for camera %zu", name, (size_t)k);
      return -1;
    }
    CameraDevicesInstall(k);
  }
  return 0;
}

int CImageCaptureVunoDual::ChannelReset(unsigned long ch) {
  CImageCaptureVunoStub* cam = ch <= 1 ? CameraGet(ch) : nullptr;
  return cam != nullptr ? cam->ChannelReset(ch) : -1;
}
int CImageCaptureVunoDual::SelectSifInterface(unsigned long camera, unsigned long interface) {
  return SifReplace(camera, interface);
}
int CImageCaptureVunoDual::SelectMIPIInterface(unsigned long camera, unsigned long port) {
  return MipiReplace(camera, port);
}

int CImageCaptureVunoDual::MasterStateGet() const {
  return masterFsm != nullptr && CFSM::instance != nullptr ? CFSM::instance->Get(masterFsm) : -1;
}

int CImageCaptureVunoDual::SlaveStateGet(unsigned long camera) const {
  if (camera >= kPairCameras || slaveFsm[camera] == nullptr || CFSM::instance == nullptr) return -1;
  return CFSM::instance->Get(slaveFsm[camera]);
}

void CImageCaptureVunoDual::MasterPost(u32 event) {
  if (masterFsm != nullptr) CFSM::instance->PostCallback(masterFsm, (int)event, nullptr);
}

void CImageCaptureVunoDual::SlavePost(unsigned long camera, u32 event) {
  if (camera < kPairCameras && slaveFsm[camera] != nullptr)
    CFSM::instance->PostCallback(slaveFsm[camera], (int)event, nullptr);
}

bool CImageCaptureVunoDual::SensorPresent(unsigned long camera) const {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  return cam != nullptr && cam->SensorDeviceGet() != nullptr;
}

// The mode is first stored in the sensor and then applied; the result is that of the second step,
// or -1 without a sensor.
int CImageCaptureVunoDual::FrameSyncModeSet(unsigned long camera, u32 mode) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  CImageSensor* s = cam != nullptr ? cam->SensorDeviceGet() : nullptr;
  if (s == nullptr) return -1;
  s->MultiCameraSyncModeSet(mode);
  int const rc = s->MultiCameraSyncApply();
  if (rc != 0) LUMO_ERR("%s: camera %lu: the sensor takes no frame-sync mode %u", name, camera, mode);
  return rc;
}

void CImageCaptureVunoDual::SlaveSyncModeRestore(unsigned long camera) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  CImageSensor* s = cam != nullptr ? cam->SensorDeviceGet() : nullptr;
  // Mode 2 is the slave's. It is written again only if a streaming sensor has lost it, so calling
  // this at each frame start causes no repeated writes.
  if (s != nullptr && s->IsStreaming() && s->MultiCameraSyncModeGet() != 2) FrameSyncModeSet(camera, 2);
}
