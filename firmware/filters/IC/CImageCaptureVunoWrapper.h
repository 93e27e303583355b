// Cameras that run in step served by one task: the wrapper owns up to four
// capture objects (stubs without tasks of their own), waits on the union of
// their signals and routes each signal, command, buffer and data message to
// the camera it belongs to. Zoom changes can be held per camera and applied
// to all cameras together.
#pragma once

#include "filters/IC/CICQueryRecords.h"
#include "filters/IC/CImageCaptureVunoStub.h"
#include "lumo/CMultiFilter.h"

class CDistDrv;
class CSensorInterfaceVuno;
class CMipiCsi2_Vuno;

// A camera's device set: smbus, mipi, sif, raw dma, input dma, sensor,
// spare (words in that record order).
struct sCameraInterface {
  CDeviceDriver* device[7];
};

// What the status command reports of one streaming camera (28 bytes).
struct sICWrapperCameraStatus {
  u32 channel;
  u32 mainState;
  u32 frameCounter;
  u32 frameRate;  // 1/256 fps
  u32 streamingMode;
  u32 configuration;
  u32 errors;
};
static_assert(sizeof(sICWrapperCameraStatus) == 28, "28-byte status record");

class CImageCaptureWrapper : public CMultiFilter {
 public:
  enum : u32 {
    kCamerasMax = 4,
    kInputsPerCamera = 12,
    kStatusCountOffset = 8,
    kStatusEntriesOffset = 12,
    kStatusEntriesMax = 7,
    kZoomCountOffset = 16,
    kZoomEntryBytes = 308,
    kZoomApplyNowOffset = 296,
    kCmdZoom = 96,
    kTraceWrapperSetup = 0x138,
    kTraceWrapperChannelStarted = 0x139,
  };
  CImageCaptureWrapper(char const* name, CObject* parent, int priority, unsigned long baseChannel,
                       unsigned long cameras);
  ~CImageCaptureWrapper() override;

  int ChannelStarted(unsigned long camera) override;
  int ChannelStopped(unsigned long camera) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int SignalProcessor(long semaphore) override;

  // Creates the cameras.
  virtual int InstallDevices() = 0;
  // Whether `camera` skips the frame now starting.
  virtual int FrameSkipGet(unsigned long camera);
  virtual void Reserved() {}
  virtual void AllChannelsReady() {}
  virtual int Run(bool wait);
  virtual int ChannelStartAsync(unsigned long camera);
  virtual int WaitForAsyncStartDone(unsigned long camera);
  virtual int ChannelReset(unsigned long channel);
  // Capture property that selects a camera's sensor interface.
  static constexpr u32 kPropSensorInterfaceSelect = 1288;
  // Replace a camera's sensor interface (0-3; another number leaves none)
  // or MIPI receiver (port 0 or 1; another leaves none).
  virtual int SelectSifInterface(unsigned long camera, unsigned long interface);
  virtual int SelectMIPIInterface(unsigned long camera, unsigned long port);

  // Bindings of a camera's pins (channel = camera index), run on the
  // wrapper's task as framework commands and waited for.
  int BindInput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  int BindOutput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  int BindBufferPool(unsigned long channel, unsigned long port, unsigned long index, CBufferPool* pool);

  // Posts a copy of a camera's command without waiting.
  int CmdNoWait(sCIOObjectCmd* cmd) { return CmdDetached(cmd); }
  int CameraInterfaceSelect(unsigned long camera, sCameraInterface const* devices);
  void CameraDevicesInstall(unsigned long camera);
  void ApplySynchronizedZoom();

  CImageCaptureVunoStub* CameraGet(unsigned long camera) const {
    return camera < cameraCount ? cameras[camera] : nullptr;
  }
  // Camera index of an absolute channel; kCamerasMax when none.
  unsigned long CameraIndexOf(u64 channel) const {
    return channel >= baseChannel && channel - baseChannel < cameraCount ? (unsigned long)(channel - baseChannel)
                                                                         : (unsigned long)kCamerasMax;
  }
  unsigned long CameraCount() const { return cameraCount; }
  u32 SynchronizedUpdate() const { return synchronizedUpdate; }
  void SynchronizedUpdateSet(bool on) { synchronizedUpdate = on ? 1 : 0; }
  bool ZoomPending(unsigned long camera) const { return camera < cameraCount && zoomPending[camera] != 0; }
  CDistDrv* DistortionDriverGet() const { return distortion; }
  u64 CommandsRefusedGet() const { return commandsRefused; }
  // The camera's last start could not make its devices (no memory): read
  // once WaitForAsyncStartDone returned.
  bool StartShortOfMemory(unsigned long camera) const { return camera < cameraCount && startShort[camera] != 0; }

 protected:
  // A camera that took the command being served over (deferred it or
  // acknowledged it) answers it: the wrapper lets go of it.
  void HandOver(bool taken) {
    if (taken) current = nullptr;
  }
  int ZoomCommand(void* args);
  int BindCmd(i32 id, unsigned long camera, u64 a1, u64 a2, u64 a3);
  int SifSelectCommand(unsigned long camera, u32 value, u8* args);
  int SifReplace(unsigned long camera, unsigned long interface);
  int MipiReplace(unsigned long camera, unsigned long port);
  CSensorInterfaceVuno* ownedSif[kCamerasMax];
  CMipiCsi2_Vuno* ownedMipi[kCamerasMax];
  int StatusCommand(void* args);

  u64 baseChannel;
  u64 cameraCount;
  CImageCaptureVunoStub* cameras[kCamerasMax];
  long startSema[kCamerasMax];
  u32 synchronizedUpdate;
  sZoomParam pendingZoom[kCamerasMax];
  u8 zoomPending[kCamerasMax];
  long* signalList;
  u8 startPosted[kCamerasMax];
  u8 signalReserved[kCamerasMax];
  CDistDrv* distortion;
  u64 commandsRefused;
  u8 startShort[kCamerasMax] = {};
};

// The back cameras (two cameras from the base channel).
class CImageCaptureVunoDualPrime : public CImageCaptureWrapper {
 public:
  CImageCaptureVunoDualPrime(char const* name, CObject* parent, int priority, unsigned long baseChannel,
                             unsigned long cameras);
  int InstallDevices() override;
  int ChannelReset(unsigned long channel) override;
  int SelectSifInterface(unsigned long camera, unsigned long interface) override;
  int SelectMIPIInterface(unsigned long camera, unsigned long port) override;
};

// The front colour and infrared cameras.
class CImageCaptureVunoDualFront : public CImageCaptureWrapper {
 public:
  CImageCaptureVunoDualFront(char const* name, CObject* parent, int priority, unsigned long baseChannel,
                             unsigned long cameras);
  int InstallDevices() override;
  int ChannelReset(unsigned long channel) override;
  int SelectSifInterface(unsigned long camera, unsigned long interface) override;
  int SelectMIPIInterface(unsigned long camera, unsigned long port) override;
};
