/*
 * Runs several cameras on one task: callers post starts, bindings and capture commands to the
 * mailbox, and CmdProcessor, on the task, turns each channel number into a camera index and passes
 * the work to that camera. Run must come first, since it equips the cameras, merges their signals
 * into one list and spawns the task; asynchronous starts and start waits are refused before that.
 * Buffers, data and signals arriving at the task are routed to the cameras in the same way. A
 * start is tracked per camera by a posted flag, a semaphore and the camera's started flag, which
 * ChannelStarted and ChannelStopped keep in step.
 */
#include "filters/IC/CImageCaptureVunoWrapper.h"

#include <string.h>

#include <board/board.h>

#include "common/imageflow/ImageFlowTrace.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/MIPI/CMipiCsi2.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "drivers/isp/CSensorInterface.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoFormat.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"

// The camera count is clamped to kCamerasMax both for the base class and for cameraCount, so the
// pins and the per-camera arrays agree on the same number.
CImageCaptureWrapper::CImageCaptureWrapper(char const* name, CObject* parent, int priority, unsigned long base,
                                           unsigned long n)
    : CMultiFilter(name, parent, priority, n > kCamerasMax ? (unsigned long)kCamerasMax : n, 0, 1, 0,
                   kInputsPerCamera, 0, 0),
      baseChannel(base),
      cameraCount(n > kCamerasMax ? (unsigned long)kCamerasMax : n),
      cameras{},
      startSema{},
      synchronizedUpdate(0),
      pendingZoom{},
      zoomPending{},
      signalList(nullptr),
      startPosted{},
      signalReserved{},
      distortion(nullptr),
      commandsRefused(0) {
  for (u64 k = 0; k < kCamerasMax; k++) {
    ownedSif[k] = nullptr;
    ownedMipi[k] = nullptr;
  }
  for (u64 k = 0; k < cameraCount; k++) {
    if (CSemaphorePool::instance != nullptr) startSema[k] = CSemaphorePool::instance->ObjectAcquire();
    // Put into the pending state at once, so that the first wait blocks until ChannelStarted
    // signals. A camera left without a semaphore is only logged, and its waits skip the blocking
    // step.
    if (startSema[k] != 0) KS_pend(startSema[k]);
    if (CSignalPool::instance != nullptr) signalReserved[k] = (u8)CSignalPool::instance->Acquire();
    if (startSema[k] == 0) LUMO_ERR("%s: no start semaphore for camera %zu", name, (size_t)k);
  }
}

CImageCaptureWrapper::~CImageCaptureWrapper() {
  // The task ends first: nothing runs a camera while the cameras go.
  if (task != 0) {
    FrameworkCmd(kCIOObjectCmdExit, 0);
    KS_signal(exitSema);
    while (CTaskPool::instance->IsAlive(task)) KS_delay(0, 1);
    task = 0;
  }
  for (u64 k = 0; k < cameraCount; k++) {
    delete cameras[k];
    cameras[k] = nullptr;
    // The devices the wrapper gave the camera go after it: its teardown still reaches them.
    delete ownedSif[k];
    delete ownedMipi[k];
    ownedSif[k] = nullptr;
    ownedMipi[k] = nullptr;
    if (startSema[k] != 0 && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(startSema[k]);
    // Return takes no handle: the flag only records that this camera's reservation succeeded and
    // that one has to be given back.
    if (signalReserved[k] && CSignalPool::instance != nullptr) CSignalPool::instance->Return();
  }
  // Spawn was given this very array, so it is freed only after the task has been seen to end.
  _lumoFree(signalList);
}

// Returns 0 at once when the task already exists. The signals are gathered in two passes, one to
// size the list and one to fill it: cameras with 3 and 2 signals plus the wrapper's own give 6
// entries, at positions 0-2, 3-4 and 5.
int CImageCaptureWrapper::Run(bool) {
  if (task != 0) return 0;
  // Cameras the heap had no room for: no task (logged).
  if (InstallDevices() != 0) return -1;
  // One list of every camera's signals: camera 0's first.
  u64 total = 0;
  for (u64 k = 0; k < cameraCount; k++) {
    unsigned long n = 0;
    if (cameras[k] != nullptr) cameras[k]->SignalListGet(&n);
    total += n;
  }
  long const own = WrapperSignal();
  if (own != 0) total++;
  // At least one element is requested, so that a null result means a failed allocation and not an
  // empty list.
  signalList = static_cast<long*>(_lumoCalloc(total ? total : 1, sizeof(long)));
  if (signalList == nullptr) return -1;
  u64 at = 0;
  for (u64 k = 0; k < cameraCount; k++) {
    if (cameras[k] == nullptr) continue;
    unsigned long n = 0;
    long const* s = cameras[k]->SignalListGet(&n);
    for (unsigned long i = 0; i < n; i++) signalList[at++] = s[i];
  }
  if (own != 0) signalList[at++] = own;
  if (Spawn(0x4000, (unsigned long)at, signalList, false) != 0) return -1;
  // Done only once Spawn has succeeded; when it fails, the cameras are not told that their signals
  // belong to another task.
  for (u64 k = 0; k < cameraCount; k++)
    if (cameras[k] != nullptr) cameras[k]->SignalsHandedOver();
  Setup();
  int rc = Start();
  ImageFlowTracePoint(kTraceWrapperSetup);
  return rc;
}

// Takes a camera index, not a channel. The command names the camera's range of input pins by first
// pin and count, so camera 1 starts at pin kInputsPerCamera.
int CImageCaptureWrapper::ChannelStartAsync(unsigned long camera) {
  if (camera >= cameraCount || task == 0) return -1;
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  c.header = lumoMsgHeader(LUMO_MSG_CMD, cmdSequence++, 4 + 8 * 3);
  c.id = kCIOObjectCmdChannelStart;
  c.ArgSet(0, camera);
  c.ArgSet(1, (u64)camera * kInputsPerCamera);
  c.ArgSet(2, kInputsPerCamera);
  // Set before posting, because the wrapper's task may run the command as soon as it is queued. It
  // is taken back on failure, so that a later start wait is refused and does not block on a
  // semaphore that no start will signal.
  startPosted[camera] = 1;
  // Not waited for: the object keeps its own copy of the record. One that
  // found no memory for its copy is no start to wait for.
  int const rc = CmdDetached(&c);
  if (rc != 0) startPosted[camera] = 0;
  return rc;
}

int CImageCaptureWrapper::WaitForAsyncStartDone(unsigned long camera) {
  if (camera >= cameraCount || task == 0) return -1;
  return FrameworkCmd(kICWrapperCmdStartWait, 2, baseChannel + camera, 1);
}

int CImageCaptureWrapper::ChannelReset(unsigned long) { return -1; }
// A new camera's devices from the channel's connectivity record: its sensor
// bus (the dummy bus for bus number -1), the sensor interface and MIPI receiver the record names (through the
// generation's selection, which also gives the raw DMA); then, once the power
// chip is ready, it looks for its sensor, so that the host's first start
// already sees which sensors are there.
void CImageCaptureWrapper::CameraDevicesInstall(unsigned long camera) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  CSystemConfigurator* conf = CSystemConfigurator::instance;
  // A camera that already has a sensor device is left as it is, so a repeated call does not attach
  // or probe again.
  if (cam == nullptr || conf == nullptr || cam->SensorDeviceGet() != nullptr) return;
  sConnectivity const* k = CSystemConfigurator::ConnectivitiesGet((i32)(baseChannel + camera));
  if (k == nullptr) return;
  CSMBusController* smb = (i32)k->sensorBus < 0 ? conf->DummyInstanceGet() : conf->SMBInstanceGet(k->sensorBus);
  if (smb == nullptr) return;
  cam->AttachDevice(0, smb);
  // The index follows only a successful selection, so the camera never records an interface it was
  // not given. A failed MIPI selection, in contrast, does not stop the sensor search.
  if (SelectSifInterface(camera, k->sif) == 0) cam->SensorInterfaceIndexSet(k->sif);
  SelectMIPIInterface(camera, k->mipi);
  if (CPowerSupply::instance != nullptr) CPowerSupply::instance->WaitHWReady();
  cam->SensorDiscover();
}

int CImageCaptureWrapper::SelectSifInterface(unsigned long, unsigned long) { return -1; }
int CImageCaptureWrapper::SelectMIPIInterface(unsigned long, unsigned long) { return -1; }

// Posting the binding, not calling the camera directly, makes CmdProcessor carry it out on the
// wrapper's task, where the camera runs. The camera index becomes a channel number here and is
// turned back there; arguments a binding does not need are sent as 0.
int CImageCaptureWrapper::BindCmd(i32 id, unsigned long camera, u64 a1, u64 a2, u64 a3) {
  if (camera >= cameraCount || cameras[camera] == nullptr) return -1;
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  c.header = lumoMsgHeader(LUMO_MSG_CMD, cmdSequence++, 4 + 8 * 4);
  c.id = id;
  c.ArgSet(0, baseChannel + camera);
  c.ArgSet(1, a1);
  c.ArgSet(2, a2);
  c.ArgSet(3, a3);
  return Cmd(&c, -1);
}

int CImageCaptureWrapper::BindInput(unsigned long camera, unsigned long port, unsigned long index, CPipe* pipe) {
  // Port and index travel separately because inputs are the wrapper's own pins: CmdProcessor
  // checks them against the wrapper's limits and composes the final pin with the camera as its
  // channel.
  return BindCmd(kICWrapperCmdBindInput, camera, port, index, (u64)(uintptr_t)pipe);
}

int CImageCaptureWrapper::BindOutput(unsigned long camera, unsigned long port, unsigned long index, CPipe* pipe) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  if (cam == nullptr) return -1;
  // The pin is composed with channel 0 because it counts within this one camera; CmdProcessor
  // passes it on to the camera unchanged.
  return BindCmd(kICWrapperCmdBindOutput, camera, cam->OutputIndexCompose(0, port, index), (u64)(uintptr_t)pipe, 0);
}

int CImageCaptureWrapper::BindBufferPool(unsigned long camera, unsigned long port, unsigned long index,
                                         CBufferPool* pool) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  if (cam == nullptr) return -1;
  return BindCmd(kICWrapperCmdBindPool, camera, cam->PoolIndexCompose(0, port, index), (u64)(uintptr_t)pool, 0);
}

// A new sensor interface for the camera, with its output DMA as the raw
// DMA; the bank order is straight for channels 0 and 3.
int CImageCaptureWrapper::SifReplace(unsigned long camera, unsigned long interface) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  if (cam == nullptr) return -1;
  CSensorInterfaceVuno* fresh = nullptr;
  if (interface < 4) {
    u64 a = kIspBlockBase + CSensorInterfaceVuno::kBlockOffset[interface],
        b = kIspBlockBase + 0x100000 + CSensorInterfaceVuno::kBlockOffset[interface];
    // The choice goes by channel number, not camera index: with base channel 2, camera 1 is
    // channel 3 and keeps the straight order, while camera 0 is channel 2 and gets the bank at
    // +0x100000 first.
    u64 const ch = baseChannel + camera;
    if (!(ch == 0 || ch == 3)) {
      u64 t = a;
      a = b;
      b = t;
    }
    char n[kNameSize];
    lumo_snprintf(n, sizeof n, "%sSensorCtrl", cam->Name());
    fresh = new CSensorInterfaceVuno(n, cam, (void*)(uintptr_t)a, (void*)(uintptr_t)b);
  }
  // Both slots are switched before the old driver is deleted, since the camera would otherwise
  // hold pointers into a freed object. A number of 4 or more leaves both slots empty, still
  // deletes the old driver and returns -1.
  cam->AttachDevice(2, fresh);
  cam->AttachDevice(4, fresh != nullptr ? fresh->OutputDMAGet() : nullptr);
  delete ownedSif[camera];
  ownedSif[camera] = fresh;
  return fresh != nullptr ? 0 : -1;
}

int CImageCaptureWrapper::MipiReplace(unsigned long camera, unsigned long port) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  if (cam == nullptr) return -1;
  CMipiCsi2_Vuno* fresh = nullptr;
  if (port < 2) {
    char n[kNameSize];
    lumo_snprintf(n, sizeof n, "%sMipi", cam->Name());
    fresh = new CMipiCsi2_Vuno(n, cam, CMipiCsi2_Vuno::kHostBase + port * 0x400ull,
                               CMipiCsi2_Vuno::kReceiverBase + port * 0x2000ull, port == 0 ? 19 : 20);
  }
  // As in SifReplace, the camera gets the new receiver before the old one is deleted; a port other
  // than 0 or 1 leaves it with none.
  cam->AttachDevice(1, fresh);
  delete ownedMipi[camera];
  ownedMipi[camera] = fresh;
  return fresh != nullptr ? 0 : -1;
}
int CImageCaptureWrapper::FrameSkipGet(unsigned long) { return 0; }

int CImageCaptureWrapper::ChannelStarted(unsigned long camera) {
  ImageFlowTracePoint(kTraceWrapperChannelStarted);
  CImageCaptureVunoStub* cam = CameraGet(camera);
  if (cam == nullptr) return -1;
  // Told to the waiter of the start before it is released.
  startShort[camera] = cam->SetupExecute() != 0 ? 1 : 0;
  cam->Started();
  cam->StartedFlagSet(true);
  // Signalled even when SetupExecute failed, so that a waiter is not left blocked; the failure is
  // told through startShort alone, and this method still returns 0.
  if (startSema[camera] != 0) KS_signal(startSema[camera]);
  bool all = true;
  // Every slot must hold a started camera. With two cameras, the first start finds the other flag
  // clear and the second makes the call; a camera restarted while the others run makes it again.
  for (u64 k = 0; k < cameraCount; k++) all = all && cameras[k] != nullptr && cameras[k]->StartedFlag();
  if (all) AllChannelsReady();
  return 0;
}

int CImageCaptureWrapper::ChannelStopped(unsigned long camera) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  if (cam == nullptr) return -1;
  cam->Stopped();
  cam->TearDownExecute();
  cam->StartedFlagSet(false);
  // A later start is waited for anew.
  if (startSema[camera] != 0) KS_pend(startSema[camera]);
  // From here a start wait is refused until ChannelStartAsync posts a new start.
  startPosted[camera] = 0;
  return 0;
}

// Wrapper pins are numbered camera by camera, so the pin splits into a camera and a remainder: pin
// kInputsPerCamera + 1 reaches camera 1 as its pin 1.
int CImageCaptureWrapper::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                          unsigned long extraSize, void* extra) {
  CImageCaptureVunoStub* cam = CameraGet(IndexChannel(pin));
  if (cam == nullptr) return CMultiFilter::BufferProcessor(pin, count, buffers, extraSize, extra);
  return cam->BufferProcessor(pin % kInputsPerCamera, count, buffers, extraSize, extra);
}

int CImageCaptureWrapper::DataProcessor(unsigned long pin, unsigned long size, void* data) {
  CImageCaptureVunoStub* cam = CameraGet(IndexChannel(pin));
  return cam != nullptr ? cam->DataProcessor(pin % kInputsPerCamera, size, data) : -1;
}

// A semaphore carries no camera number, so it is offered to the cameras in order until one answers
// 0. If none does, the last camera's answer is returned, or -1 without cameras.
int CImageCaptureWrapper::SignalProcessor(long semaphore) {
  int rc = -1;
  for (u64 k = 0; k < cameraCount; k++) {
    if (cameras[k] == nullptr) continue;
    rc = cameras[k]->SignalProcessor(semaphore);
    if (rc == 0) return 0;
  }
  return rc;
}

int CImageCaptureWrapper::CameraInterfaceSelect(unsigned long camera, sCameraInterface const* d) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  if (cam == nullptr || d == nullptr) return -1;
  // Maps positions in the record to the camera's device slots, which are numbered differently:
  // device[3] goes to slot 2, the sensor interface that SifReplace also fills, and device[1] to
  // slot 1, the MIPI receiver.
  static constexpr struct {
    u8 word, type;
  } kOrder[] = {{0, 0}, {3, 2}, {2, 8}, {1, 1}, {6, 3}, {4, 4}, {5, 9}};
  for (auto const& o : kOrder) cam->AttachDevice(o.type, d->device[o.word]);
  return 0;
}

// Applies what ZoomCommand held back. There is one slot per camera and a newer held update
// overwrites the older, so only the latest values take effect.
void CImageCaptureWrapper::ApplySynchronizedZoom() {
  for (u64 k = 0; k < cameraCount; k++) {
    if (!zoomPending[k] || cameras[k] == nullptr) continue;
    cameras[k]->ProcessZoomUpdate(&pendingZoom[k]);
    zoomPending[k] = 0;
  }
}

int CImageCaptureWrapper::ZoomCommand(void* args) {
  u8* a = static_cast<u8*>(args);
  u32 count;
  memcpy(&count, a + kZoomCountOffset, sizeof count);
  u64 table;
  memcpy(&table, a + kZoomCountOffset + 8, sizeof table);
  u8 const* entries = (u8 const*)(uintptr_t)table;
  // The controller's table of member updates (its own memory, one entry a
  // synchronised camera): a missing table or more entries than the
  // controller builds is refused.
  if (entries == nullptr || count > kCamerasMax) {
    LUMO_ERR("%s: zoom table %p of %u entries refused", name, (void const*)entries, count);
    return -1;
  }
  for (u32 e = 0; e < count; e++) {
    u8 const* entry = entries + (u64)e * kZoomEntryBytes;
    sZoomParam z;
    memcpy(&z, entry + 4, sizeof z);
    bool const applyNow = entry[kZoomApplyNowOffset] != 0;
    for (u64 k = 0; k < cameraCount; k++) {
      // Byte 0 of an entry is a channel number, not an index. An entry whose channel matches no
      // camera is passed over without an error.
      if (cameras[k] == nullptr || cameras[k]->ChannelGet() != entry[0]) continue;
      // An update is held only while synchronised updating is on and the entry does not ask for
      // immediate use; otherwise it reaches the camera at once.
      if (!applyNow && synchronizedUpdate) {
        pendingZoom[k] = z;
        zoomPending[k] = 1;
      } else {
        cameras[k]->ProcessZoomUpdate(&z);
      }
    }
  }
  return 0;
}

int CImageCaptureWrapper::StatusCommand(void* args) {
  static_assert(kStatusEntriesOffset + kCamerasMax * sizeof(sICWrapperCameraStatus) <= LUMO_MSG_CMD_ARGS_MAX,
                "every camera's record fits the reply");
  u8* a = static_cast<u8*>(args);
  u16 n = 0;
  // Records are packed without gaps: if only camera 1 streams, its record is entry 0 and the count
  // is 1. A reader has to go by the channel in the record, not by its position.
  for (u64 k = 0; k < cameraCount && n < kStatusEntriesMax; k++) {
    CImageCaptureVunoStub* c = cameras[k];
    if (c == nullptr || !c->Streaming()) continue;
    sICWrapperCameraStatus s = {(u32)c->ChannelGet(),     (u32)c->MainState(),
                                (u32)c->FrameCounter(),   c->FrameRate(),
                                (u32)c->StreamingModeGet(), c->CurrentConfigIndex(),
                                0};
    memcpy(a + kStatusEntriesOffset + n * sizeof s, &s, sizeof s);
    n++;
  }
  memcpy(a + kStatusCountOffset, &n, sizeof n);
  return 0;
}

// Property 1288: the camera takes the sensor interface `value` (its driver
// and output DMA replaced, its index set); answered here. Refused, the
// camera keeping its interface, for a number that names none and while the
// camera streams (the interface would go from under its running capture).
int CImageCaptureWrapper::SifSelectCommand(unsigned long camera, u32 value, u8* args) {
  CImageCaptureVunoStub* cam = CameraGet(camera);
  u32 status = kCICStatusFailed;
  // Checked before selecting, because SifReplace would take the present interface away for such a
  // number. The status starts as failed, and only a completed selection clears it.
  if (value >= 4) {
    LUMO_ERR("%s: camera %lu: no sensor interface %u", name, camera, value);
  } else if (cam->StartedFlag()) {
    LUMO_ERR("%s: camera %lu streams; sensor interface %u not selected", name, camera, value);
  } else if (SelectSifInterface(camera, value) == 0) {
    cam->SensorInterfaceIndexSet(value);
    status = 0;
  } else {
    LUMO_ERR("%s: camera %lu: no sensor interface %u", name, camera, value);
  }
  memcpy(args + kCICArgStatus, &status, sizeof status);
  return status == 0 ? 0 : -1;
}

int CImageCaptureWrapper::CmdProcessor(unsigned long id, unsigned long size, unsigned long reply, void* args) {
  if (args == nullptr) return -1;
  u8* a = static_cast<u8*>(args);
  long const sid = (long)id;
  bool const captureCmd = sid >= 0;
  // The channel word's place depends on the command: framework commands (negative ids) and capture
  // commands with a channel have it at kCICArgChannel, the others behind their status word.
  u32 const at =
      captureCmd && !CICCmdHasChannel(id) ? (u32)kICWrapperArgChannelNoChannel : (u32)kCICArgChannel;
  u64 channel;
  memcpy(&channel, a + at, sizeof channel);
  unsigned long const k = CameraIndexOf(channel);
  CImageCaptureVunoStub* cam = CameraGet(k);
  // Status and zoom are served before the camera check because they concern several cameras, so
  // their channel word need not name one.
  if (sid == kICWrapperCmdStatus) return StatusCommand(args);
  if (captureCmd && id == kCmdZoom) return ZoomCommand(args);
  if (cam == nullptr) {
    // Reaches no camera: a capture command answers its failure status.
    commandsRefused++;
    LUMO_ERR("%s: command %ld for channel %zu refused: no such camera", name, sid, (size_t)channel);
    if (captureCmd) {
      u32 failed = kCICStatusFailed;
      memcpy(a + CICStatusOffset(id), &failed, sizeof failed);
    }
    return -1;
  }
  // The size must cover both the property and its value before they are read. Any other property
  // write goes on to the camera like an ordinary command.
  if (captureCmd && id == kCICCmdPropertyWrite && size >= kCICArgs + 8) {
    u32 property, value;
    memcpy(&property, a + kCICArgs, 4);
    memcpy(&value, a + kCICArgs + 4, 4);
    if (property == kPropSensorInterfaceSelect) return SifSelectCommand(k, value, a);
  }
  // A command that came in on an input pipe has no record to defer or
  // acknowledge: `current` is then left over from an earlier command.
  sCIOObjectCmd* c = inCommand ? current : nullptr;
  switch (sid) {
    case kICWrapperCmdStartWait:
      // This runs on the wrapper's task, so waiting for a start that was never posted would hold
      // up the commands of all cameras.
      if (!startPosted[k]) {
        LUMO_ERR("%s: camera %lu was not started; not waiting", name, k);
        return -1;
      }
      if (startSema[k] != 0) {
        KS_wait(startSema[k]);
        KS_signal(startSema[k]);  // stays signalled for later waits until the stop
      }
      // True means the camera kept the command until its sensor boot is over, so the wrapper must
      // not acknowledge it.
      HandOver(cam->StartWaitDefer(c));
      return 0;
    case kICWrapperCmdBindOutput: {
      u64 pin, pipe;
      memcpy(&pin, a + 8, 8);
      memcpy(&pipe, a + 16, 8);
      return cam->Consumers((unsigned long)pin, (CPipe*)(uintptr_t)pipe);
    }
    case kICWrapperCmdBindPool: {
      u64 pin, pool;
      memcpy(&pin, a + 8, 8);
      memcpy(&pool, a + 16, 8);
      return cam->BufferPool((unsigned long)pin, (CBufferPool*)(uintptr_t)pool);
    }
    case kICWrapperCmdBindInput: {
      u64 port, index, pipe;
      memcpy(&port, a + 8, 8);
      memcpy(&index, a + 16, 8);
      memcpy(&pipe, a + 24, 8);
      // Both values come from the command; an index beyond the port's inputs could otherwise
      // compose to a pin of another port or camera.
      if (port >= inPorts || index >= inputsPerPort) {
        LUMO_ERR("%s: input (%zu, %zu) of camera %lu refused", name, (size_t)port, (size_t)index, k);
        return -1;
      }
      return Sources(IndexCompose(k, (unsigned long)port, (unsigned long)index), (CPipe*)(uintptr_t)pipe);
    }
    // The result of ServeCommand tells who owns the command, not whether it succeeded, so it goes
    // to HandOver and 0 is returned either way.
    default: HandOver(cam->ServeCommand(c, id, size, reply, args)); return 0;
  }
}

