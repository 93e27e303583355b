#include "filters/IC/CImageCaptureVunoStub.h"

#include <string.h>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "drivers/isp/CSensorInterface.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "lumo/CLogger.h"

namespace {
constexpr u64 kBank0 = kIspBlockBase, kBank1 = kIspBlockBase + 0x100000;
constexpr u32 kSifDmaInOffset[4] = {0x878, 0xB78, 0xE38, 0x1138};
}  // namespace

CImageCaptureVunoStub::CImageCaptureVunoStub(char const* name, CObject* parent, int priority, unsigned long ch,
                                             unsigned long sif, CImageCaptureWrapper* w)
    : CImageCaptureVuno(parent, name, priority, sif, false), wrapper(w), signalsHandedOver(0), cameraStarted(0), passThrough(0),
      sequenceLength(1), sequenceIndex(0), sequencePrevious(0), passUnarmed(0), setUpSinceStart(0) {
  channel = ch;
  memset(pendingAE, 0, sizeof pendingAE);
}

CImageCaptureVunoStub::~CImageCaptureVunoStub() {
  // The wrapper's task gave these back as it ended.
  if (signalsHandedOver) memset(signals, 0, sizeof signals);
}

void CImageCaptureVunoStub::ChannelMark(sCIOObjectCmd* cmd) const {
  u64 ch = channel;
  // Capture commands without a channel word keep their arguments at 0.
  bool const captureCmd = cmd->id >= 0;
  u32 const at = captureCmd && !CICCmdHasChannel((unsigned long)cmd->id) ? (u32)kICWrapperArgChannelNoChannel
                                                                          : (u32)kCICArgChannel;
  memcpy(cmd->args + at, &ch, sizeof ch);
}

int CImageCaptureVunoStub::Cmd(sCIOObjectCmd* cmd, int timeout) {
  if (cmd == nullptr || wrapper == nullptr) return -1;
  ChannelMark(cmd);
  return wrapper->Cmd(cmd, timeout);
}

int CImageCaptureVunoStub::CmdNoWait(sCIOObjectCmd* cmd) {
  if (cmd == nullptr || wrapper == nullptr) return -1;
  ChannelMark(cmd);
  return wrapper->CmdNoWait(cmd);
}

int CImageCaptureVunoStub::WrapperCmd(i32 id, u64 a1, u64 a2, u64 a3) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  c.header = lumoMsgHeader(LUMO_MSG_CMD, cmdSequence++, 4 + 8 * 4);
  c.id = id;
  c.ArgSet(1, a1);
  c.ArgSet(2, a2);
  c.ArgSet(3, a3);
  return Cmd(&c, -1);
}

// Bindings run on the wrapper's task, never beside frame handling.
int CImageCaptureVunoStub::BindInput(unsigned long, unsigned long port, unsigned long index, CPipe* pipe) {
  return WrapperCmd(kICWrapperCmdBindInput, port, index, (u64)(uintptr_t)pipe);
}
int CImageCaptureVunoStub::BindOutput(unsigned long, unsigned long port, unsigned long index, CPipe* pipe) {
  return WrapperCmd(kICWrapperCmdBindOutput, OutputIndexCompose(0, port, index), (u64)(uintptr_t)pipe, 0);
}
int CImageCaptureVunoStub::BindBufferPool(unsigned long, unsigned long port, unsigned long index,
                                          CBufferPool* pool) {
  return WrapperCmd(kICWrapperCmdBindPool, PoolIndexCompose(0, port, index), (u64)(uintptr_t)pool, 0);
}

int CImageCaptureVunoStub::ChannelStart(unsigned long) {
  if (wrapper == nullptr) return -1;
  unsigned long camera = wrapper->CameraIndexOf(channel);
  int rc = wrapper->ChannelStartAsync(camera);
  return rc != 0 ? rc : wrapper->WaitForAsyncStartDone(camera);
}

int CImageCaptureVunoStub::ChannelStop(unsigned long, int timeout) {
  if (wrapper == nullptr) return -1;
  return wrapper->ChannelStop(wrapper->CameraIndexOf(channel), timeout);
}

// Only the raw input DMA: the wrapper attaches the camera's other devices.
int CImageCaptureVunoStub::InstallDevices() {
  u32 in = DmaInputIndex();
  if (rawInDma == nullptr && in < 4) {
    u64 a = kBank0 + kSifDmaInOffset[in], b = kBank1 + kSifDmaInOffset[in];
    if (!(channel == 0 || channel == 3)) {
      u64 t = a;
      a = b;
      b = t;
    }
    char n[64];
    rawInDma = lumoReadyOrNull(
        new CDMADrvVunoSrc(NameAppend(n, "SIFDMAIn"), this, (void*)(uintptr_t)a, (void*)(uintptr_t)b));
    if (rawInDma == nullptr) {
      LUMO_ERR("%s: no memory for the raw input DMA driver", Name());
      return -1;
    }
  }
  return 0;
}

bool CImageCaptureVunoStub::ServeCommand(sCIOObjectCmd* cmd, unsigned long id, unsigned long size,
                                         unsigned long reply, void* args) {
  current = cmd;
  acknowledged = 0;
  deferred = 0;
  inCommand = cmd != nullptr ? 1 : 0;
  CmdProcessor(id, size, reply, args);
  bool const taken = cmd != nullptr && (deferred || acknowledged);
  inCommand = 0;
  deferred = 0;
  current = nullptr;
  return taken;
}

bool CImageCaptureVunoStub::StartWaitDefer(sCIOObjectCmd* cmd) {
  if (sensorBootState != 1) return false;
  current = cmd;
  acknowledged = 0;
  deferred = 0;
  inCommand = 1;
  DeferCurrent(&deferredBoot);
  bool const taken = deferred != 0;
  inCommand = 0;
  deferred = 0;
  current = nullptr;
  return taken;
}

int CImageCaptureVunoStub::AEUpdateSplitAndEnque(sAEMetaData const* result, bool enqueueNow,
                                                 sUpdateUnit const* extraUnit, u32 const* extraWord,
                                                 sAEMetaData const* pair) {
  if (result != nullptr && !enqueueNow && wrapper != nullptr && wrapper->SynchronizedUpdate()) {
    // Held whole for the wrapper to apply to all cameras together; a record
    // without its valid flag is dropped.
    u16 valid;
    memcpy(&valid, result->bytes, sizeof valid);
    if (valid != 0) memcpy(pendingAE, result->bytes, sizeof pendingAE);
    return 0;
  }
  return CImageCaptureVuno::AEUpdateSplitAndEnque(result, enqueueNow, extraUnit, extraWord, pair);
}

void CImageCaptureVunoStub::UpdaetAEParameters(u8* d, u8 const* s) {
  static constexpr u16 kWords[] = {8, 12, 0x28};
  static constexpr u16 kHalves[] = {0x14, 0x16, 0x18, 0x1A, 0x4C, 0x4BA};
  for (u16 o : kWords) memcpy(d + o, s + o, 4);
  for (u16 o : kHalves) memcpy(d + o, s + o, 2);
}

int CImageCaptureVunoStub::CaptureDataStartExecute(u32 config, bool restart) {
  int rc = CImageCaptureVuno::CaptureDataStartExecute(config, restart);
  if (restart && wrapper != nullptr) wrapper->CameraRestarted(wrapper->CameraIndexOf(channel));
  // The pending block starts from the exposure the frame runs with.
  if (cmdState.lastAe != nullptr) UpdaetAEParameters(pendingAE, cmdState.lastAe->bytes);
  memset(pendingAE, 0, 2);
  return rc;
}

int CImageCaptureVunoStub::StartStreamingSlave(u32 lines, u32 exposure, u16 gain) {
  sCImageSensorConfig const* cfg = CurrentSensorConfig();
  u64 clock = sensor != nullptr ? sensor->MainClockGet() : 0;
  u64 pixelClock = cfg != nullptr ? cfg->mainClock : clock;
  u64 divisor = cfg != nullptr ? (u64)cfg->lineLength * lines : 0;
  u32 rate = divisor != 0 ? (u32)((pixelClock << 8) / divisor) : 0;
  frameRate = rate;
  sMetaData* r = currentRecord;
  if (r != nullptr) {
    r->frameRate = (u16)rate;
    r->exposureClocks = exposure;
    r->gains[0] = gain;
    r->frameLengthLines = lines;
    r->exposureUs = clock != 0 ? (u32)((u64)exposure * 1000000u / clock) : 0;
    // The pending block follows the exposure the slave starts with.
    u8 fields[sizeof(sAEMetaData)];
    memset(fields, 0, sizeof fields);
    memcpy(fields + kAEExposure, &exposure, 4);
    memcpy(fields + kAEAnalogGain, &gain, 2);
    memcpy(fields + kAETotalVSize, &lines, 4);
    UpdaetAEParameters(pendingAE, fields);
  }
  int rc = StartDeviceStreaming(lines, exposure, gain);
  FrameDoneTimerStart(frameDoneTimeoutFrames);
  return rc;
}

int CImageCaptureVunoStub::SensorInterfaceUnArm() {
  if (!passUnarmed) return CImageCaptureVuno::SensorInterfaceUnArm();
  passUnarmed = 0;
  // The interface stays on in its own bank, with no destination and no go:
  // it passes the frame unarmed.
  if (sifIndex <= 3 && CConfigDrv::instance != nullptr) CConfigDrv::instance->DataDestinationConfig(14 + sifIndex, 0, 0);
  return 0;
}

bool CImageCaptureVunoStub::NextFrameStartsSequence() const {
  if (setUpSinceStart) return sequencePrevious == 0;
  unsigned long const camera = wrapper != nullptr ? wrapper->CameraIndexOf(channel) : 0;
  return sequenceIndex == 0 || (wrapper != nullptr && wrapper->FrameSkipGet(camera) != 0);
}

int CImageCaptureVunoStub::NewFrameProcessing(u8 mode) {
  unsigned long camera = wrapper != nullptr ? wrapper->CameraIndexOf(channel) : 0;
  passThrough = (wrapper != nullptr && wrapper->FrameSkipGet(camera) != 0) ? 1 : 0;
  // The frames between two of the sequence are not captured, but they
  // still pass the interface, unarmed: a switched-off interface raises no
  // frame start, so the sequence would never come round to its next
  // captured frame. The frame's mode event (standby or skip: both unarm)
  // runs after this, and takes the flag.
  passUnarmed = !passThrough && sequenceIndex != 0 ? 1 : 0;
  int rc;
  if (!passThrough) {
    rc = CImageCaptureVuno::NewFrameProcessing(sequenceIndex == 0 ? mode : (u8)0);
  } else {
    rc = CImageCaptureVuno::NewFrameProcessing(mode);
    sequenceIndex = 0;
  }
  if (wrapper != nullptr && wrapper->SynchronizedUpdate() && sensor != nullptr && sif != nullptr) {
    u16 ox = 0, oy = 0;
    u32 cx = 0, cy = 0;
    sensor->ReadOutOffsetGet(&ox, &oy, currentConfig);
    sensor->SensorDigitalCropGet(&cx, &cy);
    if (sequenceIndex == 0) {
      // Pre-crop window moved by the read-out offset, less the sensor's own crop.
      u32 x0 = readoutWindow.x + ox - cx, y0 = readoutWindow.y + oy - cy;
      sif->Crop(x0, y0, readoutWindow.width, readoutWindow.height);
    } else {
      // A sequence frame without capture passes with an 8-line window.
      u32 width = readoutWindow.width != 0 ? readoutWindow.width : outputWidth;
      sif->Crop(ox, oy, width, 8);
    }
  }
  if (sensor != nullptr) sensor->UpdateQuietTime(sequenceIndex);
  sequencePrevious = sequenceIndex;
  setUpSinceStart = 1;
  if (sequenceLength != 0) sequenceIndex = (sequenceIndex + 1) % sequenceLength;
  return rc;
}
