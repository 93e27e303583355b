// The sensor readout policy and the readout switch: which readout the
// channel should be in, and the switch that suspends the sensor, changes
// receiver, sensor and output size, carries the exposure over and resumes.
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

namespace {

constexpr sCFSMElem S(int id, lumoFSMStateFn enter = nullptr) { return FSMState((uint32_t)id, nullptr, enter); }
constexpr sCFSMElem T(int event, int destination, lumoFSMActionFn action = nullptr) {
  return FSMTransition((uint32_t)event, nullptr, (uint32_t)destination, nullptr, action);
}

using V = CImageCaptureVano;

// Sentinel for "no configuration": IsContextSwitchRequired and ContextSwitchConfigGet results are
// compared with it before they are used as a configuration number.
constexpr u32 kNoConfig = 65535;
constexpr u32 kSwitchFlags = 0xFE;
constexpr u32 kBracketFlags = 0x7E;
constexpr u32 kKindNormal = 0, kKindLowLight = 1, kKindHighFps = 2, kKindHighFpsFrameLength = 3, kKindFullRes = 4;
constexpr unsigned kTriggerRounds = 16;  // queued groups applied at once, at most

}  // namespace

// Decides which readout is wanted; apart from FSMEventNormal2HighFPS and
// FSMEventNormal2QudraFullRes, which can back out, its actions mostly just request a switch from
// switchTable. Backing out works by posting an event listed under the destination state. For
// example, event 9 leads to CtxFullRes, and if the sensor has no such readout the action posts 6,
// which CtxFullRes takes back to CtxNormal. Event 6 has no entry under CtxNormal, so it must be
// handled after the transition.
sCFSMElem const CImageCaptureVano::contextTable[] = {
    FSMHeader("FSMCSs"),
    S(CtxNormal),
    T(7, CtxNormal),
    T(0, CtxLowLight, &V::FSMEventNormal2LowLight),
    T(9, CtxFullRes, &V::FSMEventNormal2QudraFullRes),
    T(5, CtxNormal),
    T(2, CtxHighFpsPending),
    T(3, CtxHighFps, &V::FSMEventNormal2HighFPS),
    S(CtxFullRes),
    T(7, CtxNormal),
    T(6, CtxNormal),
    T(10, CtxNormal, &V::FSMEventQudraFullRes2Normal),
    S(CtxLowLight),
    T(7, CtxNormal),
    T(1, CtxNormal, &V::FSMEventLowLigth2Normal),
    T(3, CtxLowLightHighFps, &V::FSMEventLowLigth2HighFPS),
    S(CtxLowLightHighFps),
    T(7, CtxNormal),
    T(1, CtxNormal, &V::FSMEventLowLigth2Normal),
    T(6, CtxLowLight),
    T(5, CtxLowLight, &V::FSMEventLowLightHighFPS2LowLight),
    S(CtxHighFpsPending),
    T(6, CtxNormal),
    T(7, CtxNormal),
    T(5, CtxNormal),
    T(3, CtxHighFps, &V::FSMEventNormal2HighFPS),
    S(CtxHighFps),
    T(6, CtxNormal),
    T(8, CtxAEHighFps),
    T(7, CtxNormal),
    T(0, CtxLowLight, &V::FSMEventNormal2LowLight),
    T(4, CtxHighFpsLeaving),
    T(5, CtxNormal, &V::FSMEventHighFPS2Normal),
    S(CtxHighFpsLeaving),
    T(6, CtxNormal),
    T(7, CtxNormal),
    T(5, CtxNormal, &V::FSMEventHighFPS2Normal),
    S(CtxAEHighFps),
    T(7, CtxNormal),
    T(0, CtxLowLight, &V::FSMEventNormal2LowLight),
    T(5, CtxNormal, &V::FSMEventAEHighFPS2Normal),
    FSMEnd(),
};

// Carries out one switch at a time. A request only moves to CsRequested; the sensor is untouched
// until CsEvGo runs FSMContextSwitchInit. Completion normally needs two events, and the two wait
// states let them arrive in either order: CsEvCounted first leads to CsWaitCmd, CsEvDone2 first
// leads to CsWaitDone. CsEvDone straight from CsSwitching completes as well. CsEvStop returns to
// CsIdle from each state without running the completion action.
sCFSMElem const CImageCaptureVano::switchTable[] = {
    FSMHeader("FSMCS"),
    S(CsIdle),
    T(CsEvFrameEnd, CsIdle),
    T(CsEvRequest, CsRequested),
    T(CsEvStop, CsIdle, &V::FSMEventContextSwitchStop),
    S(CsRequested),
    T(CsEvFrameEnd, CsRequested),
    T(CsEvGo, CsSwitching, &V::FSMContextSwitchInit),
    T(CsEvStop, CsIdle, &V::FSMEventContextSwitchStop),
    S(CsSwitching),
    T(CsEvFrameEnd, CsSwitching, &V::FSMEventContextSwitchFsync),
    T(CsEvDone, CsIdle, &V::FSMEventContextSwitchCompleted),
    T(CsEvCounted, CsWaitCmd),
    T(CsEvDone2, CsWaitDone),
    T(CsEvStop, CsIdle, &V::FSMEventContextSwitchStop),
    S(CsWaitDone),
    T(CsEvFrameEnd, CsWaitDone, &V::FSMEventContextSwitchFsync),
    T(CsEvCounted, CsIdle, &V::FSMEventContextSwitchCompleted),
    T(CsEvStop, CsIdle, &V::FSMEventContextSwitchStop),
    S(CsWaitCmd),
    T(CsEvFrameEnd, CsWaitCmd, &V::FSMEventExeCmd),
    T(CsEvDone2, CsIdle, &V::FSMEventContextSwitchCompleted),
    T(CsEvDone, CsIdle, &V::FSMEventContextSwitchCompleted),
    T(CsEvStop, CsIdle, &V::FSMEventContextSwitchStop),
    FSMEnd(),
};

int CImageCaptureVano::ContextState() const {
  // Without a state machine the channel reports the normal readout, so callers need no check of
  // their own.
  return CFSM::instance != nullptr && ctxFsm != nullptr ? CFSM::instance->Get(ctxFsm) : CtxNormal;
}

int CImageCaptureVano::SwitchState() const {
  return CFSM::instance != nullptr && csFsm != nullptr ? CFSM::instance->Get(csFsm) : CsIdle;
}

int CImageCaptureVano::ContextSwitchPost(int event) {
  if (CFSM::instance == nullptr || ctxFsm == nullptr) return -1;
  return CFSM::instance->PostCallback(ctxFsm, event, nullptr);
}

int CImageCaptureVano::SwitchPost(int event) {
  if (CFSM::instance == nullptr || csFsm == nullptr) return -1;
  return CFSM::instance->PostCallback(csFsm, event, nullptr);
}

// ---- arithmetic ----

u32 CImageCaptureVano::ConfigFrameRateQ8(sCImageSensorConfig const* c) {
  if (c == nullptr) return 0;
  u64 const clocks = u64(c->lineLength) * c->frameLength;
  // Frames per second x 256: a 400,000,000 Hz clock with 5000 clocks a line and 2000 lines gives
  // 10240, which is 40 fps. A zero line or frame length gives 0, which callers take as "unknown"
  // and keep the frame rate they have.
  return clocks != 0 ? u32(u64(c->mainClock) * 256 / clocks) : 0;
}

// Folds exposure and all three gains into one total, converts it to the new readout, then splits
// it again with as much as possible in exposure time and the rest in analog gain. Digital and
// third gain come back as 256, which is 1.0. A zero frame length in the target lifts the frame
// limit, and a zero flicker word turns off the rounding to flicker periods.
CImageCaptureVano::sContextExposure CImageCaptureVano::ContextExposureRescale(sContextExposure const& in,
                                                                             sReadoutTiming const& from,
                                                                             sReadoutTiming const& to,
                                                                             u32 flicker) {
  // Total exposure in clocks x 256 (8.8 gains).
  u64 total = (u64(in.exposure) * in.analog * in.digital) >> 8;
  total = (total * in.third) >> 8;
  // A readout without a clock or a binning word keeps the ratio at 1.
  if (from.pixelClock != 0 && to.pixelClock != 0) total = total * to.pixelClock / from.pixelClock;
  u64 const binning = from.binning != 0 && to.binning != 0 ? u64(to.binning) * 256 / from.binning : 256;
  total = total * binning >> 8;
  sContextExposure out{};
  out.frameLength = to.frameLength;
  u64 exposure = total / 256;
  u64 const frame = u64(to.lineLength) * to.frameLength;
  // Limited to the frame before the flicker rounding. The rounding only shortens, so the result
  // still fits the frame.
  if (frame != 0 && exposure > frame) exposure = frame;
  // Whole flicker periods where the exposure is longer than one.
  u64 const period = flicker != 0 ? u64(to.pixelClock) * 32768 / flicker : 0;
  // With a 400,000,000 Hz clock and a flicker word of 3,276,800 the period is 4,000,000 clocks, so
  // an exposure of 10,000,000 becomes 8,000,000. An exposure shorter than one period is left
  // alone, as rounding down would make it zero.
  if (period != 0 && exposure > period) exposure = exposure / period * period;
  if (exposure > 0xFFFFFFFFull) exposure = 0xFFFFFFFFull;
  out.exposure = u32(exposure);
  // Worked out last, so that gain makes up for whatever the limits above took away: 10,000,000
  // clocks at gain 256 cut to 8,000,000 gives 320, or 1.25x. Gain never drops below 1.0, and it
  // saturates at 0xFFFF, beyond which brightness is lost.
  u64 analog = exposure != 0 ? total / exposure : 256;
  if (analog < 256) analog = 256;
  out.analog = u16(analog > 0xFFFF ? 0xFFFF : analog);
  out.digital = out.third = 256;
  return out;
}

// ---- policy actions ----

// Asks the sensor for the switch between two readout kinds: with a
// configuration the switch is recorded and requested (1), without one the
// metadata takes the resulting kind (0).
int CImageCaptureVano::ContextSwitchTo(u32 from, u32 to) {
  u32 resulting = to;
  u32 const config = sensor != nullptr ? sensor->IsContextSwitchRequired(to, &resulting) : kNoConfig;
  if (config == kNoConfig || sensor == nullptr) {
    readoutKind = resulting;
    return 0;
  }
  // Kept for the switch itself: ContextSwitchAEUpdate chooses its special cases by this pair, and
  // readoutKind takes csTo only when the switch completes.
  csFrom = from;
  csTo = resulting;
  u32 const partner = sensor->ContextSwitchConfigGet(config);
  u32 const rate = ConfigFrameRateQ8(sensor->ConfigGet(partner != kNoConfig ? partner : config));
  // Updated at the request, before the sensor has changed.
  if (rate != 0) frameRate = rate;
  SwitchPost(CsEvRequest);
  return 1;
}

int CImageCaptureVano::FSMEventNormal2LowLight(void* c) {
  ((V*)c)->ContextSwitchTo(kKindNormal, kKindLowLight);
  return 0;
}

int CImageCaptureVano::FSMEventLowLigth2Normal(void* c) {
  V* self = (V*)c;
  // With no switch under way, FSMEventContextSwitchCompleted will not run to release a waiting
  // main flash, so it is released here.
  if (self->ContextSwitchTo(kKindLowLight, kKindNormal) == 0 && self->mainFlashWait) self->FlashPost(FlashEvMainAEDone);
  return 0;
}

int CImageCaptureVano::FSMEventLowLigth2HighFPS(void* c) {
  V* self = (V*)c;
  self->ContextSwitchTo(kKindLowLight, kKindHighFps);
  self->highFpsState = 2;
  return 0;
}

int CImageCaptureVano::FSMEventLowLightHighFPS2LowLight(void* c) {
  ((V*)c)->ContextSwitchTo(kKindHighFps, kKindLowLight);
  return 0;
}

int CImageCaptureVano::FSMEventHighFPS2Normal(void* c) {
  ((V*)c)->ContextSwitchTo(kKindHighFps, kKindNormal);
  return 0;
}

// Reaches high frame rate in one of two ways. If the current record already has a frame length
// other than the configuration's, the sensor keeps its configuration and only the bookkeeping
// changes; otherwise a real switch is requested.
int CImageCaptureVano::FSMEventNormal2HighFPS(void* c) {
  V* self = (V*)c;
  CImageSensor* s = self->sensor;
  sCImageSensorConfig const* cfg = s != nullptr ? s->ConfigGet(self->currentConfig) : nullptr;
  u32 const metaLength = self->currentRecord != nullptr ? self->currentRecord->frameLengthLines : 0;
  if (cfg != nullptr && metaLength != 0 && metaLength != cfg->frameLength) {
    // High frame rate reached by the frame length alone.
    u32 resulting = kKindHighFpsFrameLength;
    s->IsContextSwitchRequired(kKindHighFpsFrameLength, &resulting);
    // The two highest values mean that the sensor refuses this kind. Event 6 then takes CtxHighFps
    // back to CtxNormal.
    if (resulting >= 0xFFFFFFFEu) {
      self->highFpsState = 0;
      self->ContextSwitchPost(6);
      return 0;
    }
    // Set directly, since no switch follows whose completion would set it.
    self->readoutKind = kKindHighFpsFrameLength;
    self->highFpsState = 2;
    u32 const rate = ConfigFrameRateQ8(cfg);
    if (rate != 0) self->frameRate = rate;
    // Moves on to CtxAEHighFps, whose way back to normal requests no sensor switch.
    self->ContextSwitchPost(8);
    return 0;
  }
  self->highFpsState = self->ContextSwitchTo(kKindNormal, kKindHighFps) != 0 ? 1 : 0;
  return 0;
}

int CImageCaptureVano::FSMEventNormal2QudraFullRes(void* c) {
  V* self = (V*)c;
  u32 resulting = kKindFullRes;
  u32 const config = self->sensor != nullptr ? self->sensor->IsContextSwitchRequired(kKindFullRes, &resulting) : kNoConfig;
  if (config == kNoConfig) {
    // No full-resolution readout: the saved result goes out as it is.
    if (self->contextArea != nullptr) {
      sAEMetaData r;
      // Cleared first so that bytes the saved result does not cover are zero.
      memset(r.bytes, 0, sizeof r.bytes);
      memcpy(r.bytes, self->contextArea->result, sizeof self->contextArea->result);
      self->AEUpdateSplitAndEnque(&r, false);
    }
    if (self->mainFlashWait) self->FlashPost(FlashEvMainAEDone);
    self->ContextSwitchPost(6);
    return 0;
  }
  // Asks the sensor again; the first query only served to find out whether the readout exists.
  self->ContextSwitchTo(kKindNormal, kKindFullRes);
  return 0;
}

int CImageCaptureVano::FSMEventQudraFullRes2Normal(void* c) {
  V* self = (V*)c;
  if (self->ContextSwitchTo(kKindFullRes, kKindNormal) == 0) self->ContextSwitchPost(6);
  return 0;
}

int CImageCaptureVano::FSMEventAEHighFPS2Normal(void* c) {
  ((V*)c)->highFpsState = 0;
  return 0;
}

// ---- the switch ----

int CImageCaptureVano::FSMContextSwitchInit(void* c) { return ((V*)c)->ContextSwitchInit(); }

int CImageCaptureVano::ContextSwitchInit() {
  SensorInterfaceUnArm();
  // Number of frame ends to wait for, counted down by FSMEventContextSwitchFsync. It is set before
  // the sensor is touched.
  csWait = 1;
  if (SensorConfigurationSwitch() != 0) {
    // Nothing was switched: the channel goes on in its readout.
    SwitchPost(CsEvStop);
    // The completion action does not run after CsEvStop, so the main state machine is told here
    // that the switch is over.
    MainPost(MainEvContextSwitchDone);
    return 0;
  }
  if (csWait <= 0) SwitchPost(CsEvCounted);
  return 0;
}

// Everything that can fail is looked up before streaming is suspended, so a return of -1 leaves
// the sensor running in its old configuration.
int CImageCaptureVano::SensorConfigurationSwitch() {
  if (sensor == nullptr) return -1;
  u32 const old = currentConfig;
  u32 const next = sensor->ContextSwitchConfigGet(old);
  sCImageSensorConfig const* cfg = next != kNoConfig ? sensor->ConfigGet(next) : nullptr;
  if (cfg == nullptr) {
    LUMO_ERR("%s: configuration %u has no readout to switch to", name, old);
    return -1;
  }
  // From here to the resume the order matters: the sensor is quiet before the receiver is changed,
  // and the receiver is set up again before the sensor sends the first frame of the new readout.
  sensor->ContextSwitchStreamingSuspend();
  ContextSwitchReceiver(false);
  csOldConfig = old;
  currentConfig = next;
  SetOutputSize(next, cfg->width, cfg->height);
  CaptureDataConfig();
  sensor->ContextSwitch(old);
  sensor->OutputSizeSet(cfg->width, cfg->height);
  // Done while the sensor is still suspended, so the new exposure is queued before streaming
  // resumes. A failure here is not passed on and the switch goes ahead.
  ContextSwitchAEUpdate(old, next);
  ContextSwitchReceiver(true);
  sensor->ContextSwitchStreamingResume();
  CLogger::Print("%s: readout %u -> %u (configuration %u -> %u, %u x %u)\n", name, csFrom, csTo, old, next,
                 cfg->width, cfg->height);
  return 0;
}

// Converts the exposure in force to the new readout's timing, stores it as the saved result and
// queues it, followed by any bracket entries. Needs csFrom and csTo from ContextSwitchTo.
int CImageCaptureVano::ContextSwitchAEUpdate(u32 oldConfig, u32 newConfig) {
  if (sensor == nullptr || aeQueue == nullptr) return -1;
  sCImageSensorConfig const* from = sensor->ConfigGet(oldConfig);
  sCImageSensorConfig const* to = sensor->ConfigGet(newConfig);
  if (from == nullptr || to == nullptr) return -1;
  if (!held) aeQueue->UpdateFlush();
  sAEMetaData r;
  memset(r.bytes, 0, sizeof r.bytes);
  if (contextArea != nullptr) memcpy(r.bytes, contextArea->result, sizeof contextArea->result);
  sContextExposure in = inForce;
  // A zero exposure falls back to the saved result. Zero gains count as 1.0; left at zero they
  // would make the whole total zero.
  if (in.exposure == 0) in.exposure = r.Get<u32>(kAEExposure);
  if (in.analog == 0) in.analog = 256;
  if (in.digital == 0) in.digital = 256;
  if (in.third == 0) in.third = 256;
  u32 frameLength = to->frameLength;
  // Coming back from full resolution restores the frame length that was noted on the way in.
  if (csTo == kKindNormal && csFrom == kKindFullRes && savedNormalValid) frameLength = savedNormal.frameLength;
  sReadoutTiming const a{from->mainClock, from->lineLength, from->frameLength, from->binningGain};
  sReadoutTiming b{to->mainClock, to->lineLength, frameLength, to->binningGain};
  if (csFrom == kKindNormal && csTo == kKindFullRes) {
    // Into full resolution: the smallest multiple of the frame that holds
    // the exposure, at most twice the configuration's.
    sContextExposure probe = ContextExposureRescale(in, a, sReadoutTiming{b.pixelClock, b.lineLength, 0, b.binning}, 0);
    u64 const frame = u64(b.lineLength) * to->frameLength;
    if (frame != 0 && probe.exposure > frame) b.frameLength = to->frameLength * 2;
    savedNormal.frameLength = currentRecord != nullptr ? currentRecord->frameLengthLines : 0;
    savedNormalValid = 1;
  }
  sContextExposure out = ContextExposureRescale(in, a, b, flickerWord);
  // Leaving high frame rate for normal puts back the exposure saved on entry, frame length
  // included, instead of the rescaled one.
  if (csTo == kKindNormal && csFrom == kKindHighFps && savedNormalValid) out = savedNormal;
  if (csTo == kKindHighFps) {
    // Saved after the zero fallbacks above, so the restored gains are never zero. Full resolution,
    // by contrast, saves only the frame length, and both share savedNormalValid.
    savedNormal = in;
    savedNormal.frameLength = currentRecord != nullptr ? currentRecord->frameLengthLines : frameLength;
    savedNormalValid = 1;
  }
  CLogger::Print("%s: exposure %u clocks x %u/%u/%u -> %u clocks x %u, %u lines\n", name, in.exposure, in.analog,
                 in.digital, in.third, out.exposure, out.analog, out.frameLength);
  r.Set<u32>(kAEExposure, out.exposure);
  r.Set<u16>(kAEAnalogGain, out.analog);
  r.Set<u16>(kAEDigitalGain, out.digital);
  r.Set<u16>(kAEThirdGain, out.third);
  r.Set<u32>(kAETotalVSize, out.frameLength);
  r.Set<u32>(kAEExposureUs, to->mainClock != 0 ? u32(u64(out.exposure) * 1000000 / to->mainClock) : 0);
  r.Set<u32>(kAEFlags, kSwitchFlags);
  r.Set<u32>(kAEResultKind, kAEResultRegular);
  // The sensor quantises the exposure, raised to its least, the gain moved
  // to match.
  u32 const least = GetMinExposure(newConfig);
  if (r.Get<u32>(kAEExposure) < least) r.Set<u32>(kAEExposure, least);
  AdjustExposure(&r, true);
  AdjustAEGains(&r);
  // Set again so that the record goes out with these flags whatever the two adjustments did to
  // them.
  r.Set<u32>(kAEFlags, kSwitchFlags);
  // One below the new frame length, so that the next trigger writes it.
  if (currentRecord != nullptr) currentRecord->frameLengthLines = out.frameLength - 1;
  if (contextArea != nullptr) memcpy(contextArea->result, r.bytes, sizeof contextArea->result);
  // In this case the bracket entries below carry the exposures, so the base record is saved but
  // not queued.
  bool const bracketCapture = csTo == kKindFullRes && contextArea != nullptr && contextArea->bracketCount != 0 &&
                              capturePhase == 1;
  if (!bracketCapture) {
    AEUpdateSplitAndEnque(&r, false);
    // Applies queued groups until the queue is empty, a trigger fails or the round limit is
    // reached, so a queue that does not drain cannot hold up the switch.
    for (unsigned i = 0; i < kTriggerRounds && aeQueue->UpdateQueueSize() != 0; ++i)
      if (AEUpdateTrigger(false) != 0) break;
  }
  u32 entries = contextArea != nullptr ? contextArea->bracketCount : 0;
  if (entries > kAEBracketMax) entries = kAEBracketMax;
  // Entries are numbered on from the base record: if that is frame 10, they become 11, 12 and so
  // on.
  u16 frame = r.Get<u16>(kAEFrameNumber);
  for (u32 i = 0; i < entries; ++i) {
    sAEMetaData e;
    memcpy(e.bytes, r.bytes, sizeof e.bytes);
    GetEitParams(&e, i, focusPosition);
    sContextExposure ei{e.Get<u32>(kAEExposure), e.Get<u16>(kAEAnalogGain), e.Get<u16>(kAEDigitalGain),
                        e.Get<u16>(kAEThirdGain), 0};
    if (ei.analog == 0) ei.analog = 256;
    if (ei.digital == 0) ei.digital = 256;
    if (ei.third == 0) ei.third = 256;
    sContextExposure eo = ContextExposureRescale(ei, a, b, flickerWord);
    e.Set<u32>(kAEExposure, eo.exposure);
    e.Set<u16>(kAEAnalogGain, eo.analog);
    e.Set<u16>(kAEDigitalGain, eo.digital);
    e.Set<u16>(kAEThirdGain, eo.third);
    e.Set<u32>(kAETotalVSize, eo.frameLength);
    e.Set<u32>(kAEFlags, kBracketFlags);
    e.Set<u16>(kAEFrameNumber, ++frame);
    // Only queued here; unlike the base record, the entries are not triggered in this function.
    AEUpdateSplitAndEnque(&e, false);
  }
  return 0;
}

int CImageCaptureVano::FSMEventContextSwitchFsync(void* c) {
  V* self = (V*)c;
  if (self->csWait > 0) self->csWait--;
  // From CsSwitching, CsEvCounted leads to CsWaitCmd and CsEvDone then completes. From CsWaitDone,
  // CsEvCounted alone completes, and CsIdle has no entry for the CsEvDone that follows.
  if (self->csWait == 0) {
    // The first frame of the new readout has ended.
    self->SwitchPost(CsEvCounted);
    self->SwitchPost(CsEvDone);
  }
  return 0;
}

int CImageCaptureVano::FSMEventContextSwitchCompleted(void* c) {
  V* self = (V*)c;
  // The only place where a requested switch changes readoutKind, so until then it still names the
  // old readout.
  self->readoutKind = self->csTo;
  self->FlashPost(FlashEvMainAEDone);
  self->MainPost(MainEvContextSwitchDone);
  return 0;
}

// Stopping leaves the readout as it is.
int CImageCaptureVano::FSMEventContextSwitchStop(void*) { return 0; }
