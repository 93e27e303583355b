// The capture wrappers of this generation: the back cameras (channels 0 and
// 1) and the front colour and infrared cameras (channels 2 and 3), each
// owning two capture objects. The wrapper's own task, which would serve both
// cameras in step, is not part of this image yet: its capture objects run
// on tasks of their own, and the wrapper's operations answer -1.
#pragma once

#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CMultiFilter.h"

class CDistDrv;

// A camera inside a wrapper. Its sensor-interface, DMA and interrupt
// hardware is not part of this image yet: those operations answer -1.
class CImageCaptureVunoStub : public CImageCaptureVano {
 public:
  CImageCaptureVunoStub(char const* name, CObject* parent, int priority, unsigned long channel);
  ~CImageCaptureVunoStub() override;
  int SensorInterfaceGo(unsigned long channel) override;
  int SensorInterfaceUnArm() override;
  int InstallDevices() override;
  int InterruptsRegister() override;
  int InterruptsControl(bool mask, long channel) override;
  int InterruptsUnregister() override;
  int CheckBusySource() override;
  int OutputDmaProgram(void* address, u32 stride) override;
  int OutputDmaStop() override;
  int SensorInterfaceStop() override;
};

class CImageCaptureWrapper : public CMultiFilter {
 public:
  enum : u32 { kCamerasMax = 2 };
  CImageCaptureWrapper(char const* name, CObject* parent, int priority, unsigned long firstChannel,
                       unsigned long cameras);
  ~CImageCaptureWrapper() override;
  virtual int Run(bool wait);
  virtual int ChannelStartAsync(unsigned long camera);
  virtual int WaitForAsyncStartDone(unsigned long camera);
  virtual int ChannelReset(unsigned long channel);
  CICBase* CameraGet(unsigned long camera) const { return camera < cameraCount ? cameras[camera] : nullptr; }
  CDistDrv* DistortionDriverGet() const { return distortion; }

 protected:
  unsigned long firstChannel;
  unsigned long cameraCount;
  CImageCaptureVunoStub* cameras[kCamerasMax];
  CDistDrv* distortion;
};

class CImageCaptureVunoDualPrime : public CImageCaptureWrapper {
 public:
  CImageCaptureVunoDualPrime(char const* name, CObject* parent, int priority, unsigned long firstChannel,
                             unsigned long cameras);
};

class CImageCaptureVunoDualFront : public CImageCaptureWrapper {
 public:
  CImageCaptureVunoDualFront(char const* name, CObject* parent, int priority, unsigned long firstChannel,
                             unsigned long cameras);
};
