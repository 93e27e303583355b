// The channel's side of its structured-light projector: the projector
// control is made with the channel, set up when the strobe is known, started
// and stopped with the stream and told the depth engine's safety reports.
#include "bases/CStrobeDriver.h"
#include "common/framework/CRPCClient.h"
#include "drivers/POWER/CPowerSupply.h"
#include "filters/Flow/FlowFrameMeta.h"
#include "filters/GDE/GDEFrameMeta.h"
#include "filters/IC/CICProjectorControl.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

class CImageCaptureVano::CICProjectorLink : public CICProjectorHost {
 public:
  explicit CICProjectorLink(CImageCaptureVano* o) : owner(o) {}
  int ExposureTimeUpdate(u32 us) override;
  u32 FrameRateGet() override;
  void ErrorNotify(u32 code, u32 value) override;
  u64 FrameStartUsGet() override { return owner->FrameStartTimeGet() / 6; }
  u32 FrameNumberGet() override { return owner->frameNumber; }
  u32 SensorExposureGet() override;
  u32 ChannelGet() override { return u32(owner->cameraId); }
  void StartSettingsApply(u16 frameRate, u16 gain) override;
  bool ProjectorSupplySet(bool on) override;

 private:
  CImageCaptureVano* owner;
};

void CImageCaptureVano::ProjectorCreate() {
  projectorLink = new CICProjectorLink(this);
  projector = projectorLink != nullptr ? new CICProjectorControl(Name(), projectorLink) : nullptr;
  if (projector == nullptr)
    LUMO_ERR("%s: no memory for the projector control", Name());
  else
    projector->DbgLevelSet(DbgLevelGet());
}

int CImageCaptureVano::DbgLevelSet(int level) {
  if (projector != nullptr) projector->DbgLevelSet(level);
  return CICBase::DbgLevelSet(level);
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

// What the depth filter needs of a projector frame: the pattern the
// projector fires in it (0 when dark, 0x1000 a flood), the module's
// temperature that picks the reference, and the front end's pixel format and
// packing; no host depth request. A lit frame asks the video flow for its
// prescaled copy, which goes to the depth filter.
void CImageCaptureVano::ProjectorDepthShareFill(sMetaData* r) {
  CStrobeDriver* strobe = cmdState.strobe;
  if (r == nullptr || strobe == nullptr || projector == nullptr || !projector->IsProjector()) return;
  sGDEFrameMeta* d = GDEFrameMeta(r);
  IRProjectorControl const& rec = projector->RecordGet();
  u16 pattern = 0;
  // The pattern the driver was given for this frame (recorded at its start,
  // before the step that programs the next frame), not the sequence's: the
  // driver's protection and a thermal hold darken a frame the sequence
  // lights, or reduce its pulse, and a dark frame's missing depth is no safe
  // scene.
  sStrobeRecord fired;
  if ((rec.flags & 1) != 0 && projector->HistoryGet(0, &fired)) pattern = fired.pattern;
  d->depthRequest = 0xFFFFFFFFu;
  d->projectorSubMode = pattern;
  d->probeMode = 0;
  d->projectorSetSelector = 0;
  sProjectorTemperature t = {};
  t.cachedOnly = 1;
  strobe->ProjectorTemperatureReadGet(&t);
  // An unread temperature (below -273 C) keeps the last one.
  if (t.ntcActive > -273.0f && t.ntcActive < 1000.0f) d->projectorTemperature = t.ntcActive;
  d->pixelFormat = u8((formatWord >> 16) & 0xFF);
  d->packWord = u32((formatWord >> 32) & 0xF);
  sFlowFrameMeta* f = FlowFrameMeta(r);
  bool const lit = pattern >= 1 && pattern <= 4;
  f->prescaleRequest = lit ? 1 : 0;
  f->prescaleForce = lit ? 1 : 0;
  f->prescaleEnable = lit ? 1 : 0;
  f->prescaleTrigger = -1;
}

void CImageCaptureVano::ProjectorProximitySession(u32 id, bool start) {
  if (projector != nullptr) projector->ProximitySession(id, start);
}

void CImageCaptureVano::ProjectorStartRequest(u32 type, u16 exposureUs, u16 rate, u16 gain) {
  if (projector != nullptr) projector->OneShotSet({type, exposureUs, rate, gain});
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

u32 CImageCaptureVano::ProjectorControl() const { return projector != nullptr ? projector->FlagsGet() : 0; }

void CImageCaptureVano::ProjectorControlSet(u32 word) {
  if (projector != nullptr) projector->FlagsSet(word);
}

bool CImageCaptureVano::FloodOwned() const { return projector != nullptr && projector->FloodOwned(); }

// The exposure filter's illuminator word for the frame being programmed
// (3: lit by the flood for the frame's exposure, else dark).
void CImageCaptureVano::FloodFrameApply(sUpdateUnit const* u) {
  if (u == nullptr || !FloodOwned()) return;
  u64 const clk = sensor != nullptr ? sensor->MainClockGet() : 0;
  u32 const us = clk != 0 ? u32(u64(u->Get<u32>(kUnitProjectorData)) * 1000000ull / clk) : 0;
  projector->FloodFrame(u->Get<u32>(kUnitProjectorData + 4) == 3, us);
}

bool CImageCaptureVano::ProjectorPresent() const { return projector != nullptr && projector->IsProjector(); }

void CImageCaptureVano::ProjectorMetaFill(u8* section, u32 bytes) {
  if (projector != nullptr) projector->MetaFill(section, bytes);
}

int CImageCaptureVano::ProjectorPower(bool on) {
  if (projector == nullptr) return -1;
  return on ? projector->ProjectorPowerOn(streaming != 0) : projector->ProjectorPowerOff();
}

void CImageCaptureVano::ProjectorPulseLogDump() {
  if (projector != nullptr) projector->PulseLogDump();
}

u64 CImageCaptureVano::ProjectorUsagePacked() const { return projector != nullptr ? projector->UsagePacked() : 0; }

int CImageCaptureVano::CICProjectorLink::ExposureTimeUpdate(u32 us) {
  CImageSensor* s = owner->sensor;
  return s != nullptr ? s->ExposureTimeUpdate(us) : -1;
}

u32 CImageCaptureVano::CICProjectorLink::SensorExposureGet() {
  CImageSensor* s = owner->sensor;
  return s != nullptr ? u32(s->SpecialFn(1, 1, 0, 0)) : 0;
}

u32 CImageCaptureVano::CICProjectorLink::FrameRateGet() { return owner->frameRate; }

void CImageCaptureVano::CICProjectorLink::ErrorNotify(u32 code, u32 value) {
  if (CRPCClient::instance != nullptr) CRPCClient::instance->ErrorNotification(code, value, (u32)owner->cameraId);
}

// The exposure filter's capture start, as the projector starts: the rate
// the sensor sets (limited to its mode) becomes the stream's, and the gain
// the first frames'.
void CImageCaptureVano::CICProjectorLink::StartSettingsApply(u16 rate, u16 gain) {
  CImageSensor* s = owner->sensor;
  if (s == nullptr) return;
  sMetaData* r = owner->currentRecord;
  if (rate != 0) {
    int const set = s->FrameRateSet(rate);
    if (set > 0) {
      owner->frameRate = u32(set);
      owner->framePeriodUs = 256000000u / u32(set);
      if (r != nullptr) {
        r->frameRate = u16(set);
        r->frameLengthLines = s->TotalVSizeGet();
      }
      owner->inForce.frameLength = s->TotalVSizeGet();
    } else {
      LUMO_ERROR(owner->DbgLevelGet(), "%s: frame rate %u not set", owner->Name(), unsigned(rate));
    }
  }
  if (gain != 0) {
    s->AnalogGainUpdate(gain);
    owner->inForce.analog = gain;
    if (r != nullptr) r->gains[0] = gain;
  }
}

// The strobe's rail (3), which feeds the projector chip: switched off
// whatever its flag says, on only when off.
bool CImageCaptureVano::CICProjectorLink::ProjectorSupplySet(bool on) {
  constexpr ePowerRail kStrobeRail = 3;
  CPowerSupply* p = CPowerSupply::instance;
  if (p == nullptr) return false;
  u64 const ch = owner->FirstChannel();
  if (!on) return p->TurnOffPower(ch, kStrobeRail) != 0;
  if (p->IsPowerOn(ch, kStrobeRail)) return true;
  if (p->TurnOnPower(ch, kStrobeRail) == 0) return false;
  p->WaitHWReady();
  return true;
}
