// The channel's side of its structured-light projector: the projector
// control is made with the channel, set up when the strobe is known, started
// and stopped with the stream and told the depth engine's safety reports.
#include "bases/CStrobeDriver.h"
#include "common/framework/CRPCClient.h"
#include "filters/IC/CICProjectorControl.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

class CImageCaptureVano::CICProjectorLink : public CICProjectorHost {
 public:
  explicit CICProjectorLink(CImageCaptureVano* o) : owner(o) {}
  int ExposureTimeUpdate(u32 us) override;
  u32 FrameRateGet() override;
  void ErrorNotify(u32 code, u32 value) override;

 private:
  CImageCaptureVano* owner;
};

void CImageCaptureVano::ProjectorCreate() {
  projectorLink = new CICProjectorLink(this);
  projector = projectorLink != nullptr ? new CICProjectorControl(Name(), projectorLink) : nullptr;
  if (projector == nullptr) LUMO_ERR("%s: no memory for the projector control", Name());
}

void CImageCaptureVano::ProjectorDestroy() {
  delete projector;
  delete projectorLink;
  projector = nullptr;
  projectorLink = nullptr;
}

void CImageCaptureVano::ProjectorSafetyReport(u32 word, u32 value) {
  if (projector != nullptr) projector->GDESafetyUpdate(word, value);
}

void CImageCaptureVano::ProjectorStreamStart(u32 exposure) {
  if (projector != nullptr) projector->ProjectorStart(exposure);
}

void CImageCaptureVano::ProjectorStreamStop() {
  if (projector != nullptr) projector->ProjectorStop(true);
}

void CImageCaptureVano::StrobeSet(CStrobeDriver* s) {
  cmdState.strobe = s;
  // A structured-light projector's mode table is read from its driver as
  // soon as the strobe is known.
  if (projector != nullptr) projector->ProjectorInit(s);
}

bool CImageCaptureVano::ProjectorPresent() const { return projector != nullptr && projector->IsProjector(); }

void CImageCaptureVano::ProjectorMetaFill(u8* section, u32 bytes) {
  if (projector != nullptr) projector->MetaFill(section, bytes);
}

int CImageCaptureVano::ProjectorPower(bool on) {
  if (projector == nullptr) return -1;
  return on ? projector->ProjectorPowerOn(streaming != 0) : projector->ProjectorPowerOff();
}

int CImageCaptureVano::CICProjectorLink::ExposureTimeUpdate(u32 us) {
  CImageSensor* s = owner->sensor;
  return s != nullptr ? s->ExposureTimeUpdate(us) : -1;
}

u32 CImageCaptureVano::CICProjectorLink::FrameRateGet() { return owner->frameRate; }

void CImageCaptureVano::CICProjectorLink::ErrorNotify(u32 code, u32 value) {
  if (CRPCClient::instance != nullptr) CRPCClient::instance->ErrorNotification(code, value, (u32)owner->cameraId);
}
