#include "filters/IC/CImageCaptureVunoWrapper.h"

#include "lumo/lumoFormat.h"

CImageCaptureVunoStub::CImageCaptureVunoStub(char const* name, CObject* parent, int priority, unsigned long ch)
    : CImageCaptureVano(parent, name, priority, ch) {}
CImageCaptureVunoStub::~CImageCaptureVunoStub() {}
int CImageCaptureVunoStub::SensorInterfaceGo(unsigned long) { return -1; }
int CImageCaptureVunoStub::SensorInterfaceUnArm() { return -1; }
int CImageCaptureVunoStub::InstallDevices() { return -1; }
int CImageCaptureVunoStub::InterruptsRegister() { return -1; }
int CImageCaptureVunoStub::InterruptsControl(bool, long) { return -1; }
int CImageCaptureVunoStub::InterruptsUnregister() { return -1; }
int CImageCaptureVunoStub::CheckBusySource() { return -1; }
int CImageCaptureVunoStub::OutputDmaProgram(void*, u32) { return -1; }
int CImageCaptureVunoStub::OutputDmaStop() { return -1; }
int CImageCaptureVunoStub::SensorInterfaceStop() { return -1; }

CImageCaptureWrapper::CImageCaptureWrapper(char const* name, CObject* parent, int priority, unsigned long first,
                                           unsigned long n)
    : CMultiFilter(name, parent, priority, n, n, 1, 1, 0, 0, 0),
      firstChannel(first),
      cameraCount(n > kCamerasMax ? (unsigned long)kCamerasMax : n),
      cameras{},
      distortion(nullptr) {
  for (unsigned long k = 0; k < cameraCount; k++) {
    char camName[kNameSize];
    lumo_snprintf(camName, sizeof camName, "%sCam%lu", name, k);
    cameras[k] = new CImageCaptureVunoStub(camName, this, priority, first + k);
  }
}

CImageCaptureWrapper::~CImageCaptureWrapper() {
  for (unsigned long k = 0; k < cameraCount; k++) delete cameras[k];
}

int CImageCaptureWrapper::Run(bool) {
  int rc = 0;
  for (unsigned long k = 0; k < cameraCount; k++)
    if (cameras[k] != nullptr && cameras[k]->Task() == 0 && cameras[k]->Run() != 0) rc = -1;
  return rc;
}
int CImageCaptureWrapper::ChannelStartAsync(unsigned long) { return -1; }
int CImageCaptureWrapper::WaitForAsyncStartDone(unsigned long) { return -1; }
int CImageCaptureWrapper::ChannelReset(unsigned long) { return -1; }

CImageCaptureVunoDualPrime::CImageCaptureVunoDualPrime(char const* name, CObject* parent, int priority,
                                                       unsigned long first, unsigned long n)
    : CImageCaptureWrapper(name, parent, priority, first, n) {}
CImageCaptureVunoDualFront::CImageCaptureVunoDualFront(char const* name, CObject* parent, int priority,
                                                       unsigned long first, unsigned long n)
    : CImageCaptureWrapper(name, parent, priority, first, n) {}
