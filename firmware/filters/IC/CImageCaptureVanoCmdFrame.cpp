// The capture commands applied on a frame boundary: configuration, capture
// size, focus position, manual exposure, gains and frame rate, test pattern,
// sensor-interface format and the plain settings; and the two zoom and
// processing-window handlers that feed the frame's zoom record.
#include <string.h>

#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

// Turns numbered capture commands into changes of the capture object's state and into sensor
// updates. FrameCmdHandler finds the static handler for a number; the handler recovers its object
// through Self and reads packed arguments through Arg. Exposure and gain handlers share one
// record, cmdState.scratch: ExposurePrepare must return true first, the handler then writes its
// own values, and ExposureFinish queues the result. CmdFrameRateSet fills the same record itself
// and queues it directly. AeResultNote keeps the last exposure result, which supplies the values a
// command leaves out. ProcessZoomUpdate and CmdProcWindowSizeSet both edit cmdState.zoomMerged.
u32 CImageCaptureVano::setfileMainVersion[4];
// Both version arrays are static, so all capture objects share them, with one slot per cameraId
// from 0 to 3.
u32 CImageCaptureVano::setfileSubVersion[4];

namespace {

// Copies the value out instead of dereferencing a cast pointer, because an argument may lie at an
// unaligned offset. Nothing is bounds-checked here: the byte count in the command's
// FrameCmdHandler row has to cover the furthest offset plus size that its handler reads.
template <class T>
T Arg(void const* args, u32 off) {
  T v;
  memcpy(&v, (u8 const*)args + kCICArgs + off, sizeof v);
  return v;
}

CImageCaptureVano* Self(void* c) { return (CImageCaptureVano*)c; }

// Bits per pixel of a sensor-interface pixel format.
u32 FormatBits(u32 format) {
  switch (format) {
    case 0: return 8;
    case 1: return 10;
    case 2: return 12;
    case 15: return 16;
    default: return 14;
  }
}

}  // namespace

// Zero is not neutral for the factors and scales, so they are set again after the memset. A factor
// of 1.0 is what CmdMultiCamFOVDeltaSet computes from an argument of 1024.
void CImageCaptureVano::CmdStateInit() {
  memset(&cmdState, 0, sizeof cmdState);
  cmdState.fovFactor[0] = cmdState.fovFactor[1] = 1.0f;
  cmdState.fovInverse[0] = cmdState.fovInverse[1] = 1.0f;
  cmdState.zoomMerged.scales[0] = cmdState.zoomMerged.scales[1] = 0x400;
}

// Keeps a private copy, so lastAe is either null or points at lastAeCopy and does not depend on
// how long the caller's record lives. Passing lastAeCopy itself skips the copy. Passing null
// forgets the result, and ExposurePrepare then falls back to its defaults.
void CImageCaptureVano::AeResultNote(sAEMetaData const* result) {
  if (result == nullptr) {
    cmdState.lastAe = nullptr;
    return;
  }
  if (result != &cmdState.lastAeCopy) cmdState.lastAeCopy = *result;
  cmdState.lastAe = &cmdState.lastAeCopy;
}

sCImageSensorConfig const* CImageCaptureVano::CurrentSensorConfig() {
  return sensor != nullptr ? sensor->ConfigGet(currentConfig) : nullptr;
}

// Frames of the longest frame the minimum frame rate allows; 0 where a
// division would be by zero.
u32 CImageCaptureVano::MaxFrameLength(sCImageSensorConfig const* cfg) {
  // Frame rates carry 8 fraction bits, so 30 fps is 7680, and the clock is shifted by 8 to match.
  // With a 480 MHz clock, 4000 clocks a line and a minimum of 7680, the result is 16,000,000
  // clocks, or 4000 lines. Callers take 0 to mean that there is no upper limit.
  if (cfg == nullptr || cfg->minFrameRate == 0 || cfg->lineLength == 0) return 0;
  return u32(((u64(cfg->mainClock) << 8) / cfg->minFrameRate) / cfg->lineLength);
}

// Scales the nominal length by top rate over wanted rate. With 3000 lines at 60 fps (15360), a
// rate of 7680 gives 6000 lines; 120 fps would give 1500 and is raised back to 3000, since a frame
// may not be shorter than the mode's nominal length.
u32 CImageCaptureVano::RateFrameLength(sCImageSensorConfig const* cfg, u16 rate) {
  if (cfg == nullptr || rate == 0) return 0;
  u32 fl = u32(u64(cfg->frameLength) * cfg->maxFrameRate / rate);
  return fl < cfg->frameLength ? cfg->frameLength : fl;
}

// The floor counts the lines the mode's clock needs for the rate, as the
// sensor's own rate setting and the exposure filter's shortest frame do: a
// mode whose nominal length is not its top rate's gets its true length.
void CImageCaptureVano::RequestedRateFloorApply(sAEMetaData* r) {
  // Records that do not update the frame length pass through untouched, as does everything while
  // no rate has been requested. The length is only ever raised: at 480 MHz, 4000 clocks a line and
  // a rate of 7680 the floor is 4000 lines, so 3500 becomes 4000 and 5000 stays.
  if (r == nullptr || !(r->Get<u32>(kAEFlags) & kAEUpdFrameLength)) return;
  sCImageSensorConfig const* cfg = CurrentSensorConfig();
  u16 const rate = cmdState.requestedFrameRate;
  if (cfg == nullptr || rate == 0 || cfg->lineLength == 0) return;
  u32 least = u32((u64(cfg->mainClock) << 8) / (u64(cfg->lineLength) * rate));
  if (least < cfg->frameLength) least = cfg->frameLength;
  if (r->Get<u32>(kAETotalVSize) < least) r->Set<u32>(kAETotalVSize, least);
}

// Resets the crop to the whole input, dropping any crop from an earlier zoom. The output window is
// left as it was.
void CImageCaptureVano::InitProcWindow(u16 width, u16 height) {
  procWindow.valid = 1;
  procWindow.input = {0, 0, width, height};
  procWindow.crop = {0, 0, width, height};
  procWindow.inputChanged = 1;
  procWindow.cropChanged = 1;
}

// Steps 1-3 of the exposure commands: nothing while a flash runs or without
// a sensor; else the scratch record cleared and the values the command does
// not set taken from the last exposure result.
bool CImageCaptureVano::ExposurePrepare(u32 id) {
  // On false the caller must return without calling ExposureFinish, because scratch may still hold
  // an earlier command's record. Gains and ratios are fixed point with 0x100 as 1.0, so that
  // default leaves the product in ExposureFinish unchanged.
  sICCmdState& s = cmdState;
  if (s.flashInProgress || sensor == nullptr) return false;
  sAEMetaData& r = s.scratch;
  memset(&r, 0, sizeof r);
  sAEMetaData const* last = s.lastAe;
  auto take16 = [&](u32 off, u16 dflt) { r.Set<u16>(off, last != nullptr ? last->Get<u16>(off) : dflt); };
  auto take32 = [&](u32 off, u32 dflt) { r.Set<u32>(off, last != nullptr ? last->Get<u32>(off) : dflt); };
  switch (id) {
    case kCICCmdManualExposureTimeSet:
      take16(kAEAnalogGain, 0x100);
      take16(kAEThirdGain, 0x100);
      take16(kAEDigitalGain, 0x100);
      take16(kAEExposureRatio, 0x100);
      take16(kAEHdrRatio1, 0x100);
      break;
    // The other two gain stages are forced to 1.0 rather than inherited, so the analog gain alone
    // determines the total gain.
    case kCICCmdManualAnalogGainSet:
      take32(kAEExposure, 1);
      take16(kAEHdrRatio1, 0x100);
      take16(kAEGainWord, 0x100);
      r.Set<u16>(kAEThirdGain, 0x100);
      r.Set<u16>(kAEDigitalGain, 0x100);
      break;
    // Only the digital stage that this command does not set is inherited; CmdDigitalGainSet writes
    // the other one. Command 22 writes kAEThirdGain and so takes kAEDigitalGain from the last
    // result, and command 23 does the reverse.
    case kCICCmdManualSensorDigitalGainSet:
    case kCICCmdManualDigitalGainSet:
      take32(kAEExposure, 1);
      take16(kAEHdrRatio1, 0x100);
      take16(kAEGainWord, 0x100);
      take16(kAEAnalogGain, 0x100);
      take16(id == kCICCmdManualSensorDigitalGainSet ? kAEDigitalGain : kAEThirdGain, 0x100);
      break;
    // Exposure and the three gains are not taken here because CmdExposureGainSet writes all of
    // them itself.
    default:  // 92, 93
      take16(kAEExposureRatio, 0x100);
      take16(kAEHdrRatio1, 0x100);
      take16(kAEGainWord, 0x100);
      take32(kAEExposureCap, 0xDEADBEEF);
      break;
  }
  take16(kAETag, 0);
  return true;
}

// Steps 4-5: the total-exposure product, then the split into per-frame
// sensor updates.
int CImageCaptureVano::ExposureFinish(sAEMetaData* r, bool option) {
  // Each shift by 8 removes the scale of the gain just multiplied in, so the product stays in
  // exposure units. An exposure of 1,000,000 with analog gain 0x200 and the rest at 0x100 gives
  // 2,000,000. A factor left at 0 would make the whole product 0, which is why ExposurePrepare
  // fills in the ones a command does not set.
  u64 p = (u64(r->Get<u16>(kAEAnalogGain)) * r->Get<u32>(kAEExposure)) >> 8;
  p = (p * r->Get<u16>(kAEDigitalGain)) >> 8;
  p = (p * r->Get<u16>(kAEThirdGain)) >> 8;
  p = (p * r->Get<u16>(kAEHdrRatio1)) >> 8;
  r->Set<u64>(kAETotalProduct, p);
  return AEUpdateSplitAndEnque(r, option);
}

// ---- handlers ----

void CImageCaptureVano::CmdConfigurationSet(void* c, unsigned long, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  u32 index = Arg<u32>(args, 0);
  CImageSensor* s = self->sensor;
  // Without a sensor there is nothing to check the index against, so it is only remembered.
  if (s == nullptr) {
    self->currentConfig = index;
    return;
  }
  // The lookup comes before any state is written, so a refused index leaves the previous
  // configuration in force.
  sCImageSensorConfig const* cfg = s->ConfigGet(index);
  if (cfg == nullptr) {
    LUMO_ERROR(self->DbgLevelGet(), "%s: sensor configuration %u does not exist, refused", self->Name(),
               (unsigned)index);
    return;
  }
  self->currentConfig = index;
  s->ConfigUpdate(index);
  // Starts as the full frame, so the rectangle is defined even if the sensor does not fill it in.
  sSensorRect region = {0, 0, cfg->width, cfg->height};
  s->ImageDataRegionGet(index, &region);
  sICCmdState& st = self->cmdState;
  st.sifrOn = s->IsSifrOnGet() != 0;
  self->outputWidth = cfg->width;
  self->outputHeight = cfg->height;
  st.pixelFormat = cfg->pixelFormat;
  // With sifrOn set, the height comes from the sensor's image data region instead of the
  // configuration; the first image rectangle and the processing window both follow it.
  u16 height = st.sifrOn ? region.height : cfg->height;
  st.imageRect[0] = {0, 0, cfg->width, height};
  st.imageRect[1] = {0, 0, region.width, region.height};
  self->InitProcWindow(cfg->width, height);
  // Clocks per frame, from the sensor's totals after ConfigUpdate. At 480 MHz with 4000 lines of
  // 4000 clocks the rate is 7680, which is 30 fps; a product of 0 gives rate 0 instead of a
  // division by zero.
  u64 product = u64(s->TotalVSizeGet()) * s->TotalHSizeGet();
  self->frameRate = product != 0 ? u32((s->MainClockGet() << 8) / product) : 0;
  self->FocusDriverInitCheck();
}

// Command 5 is accepted but changes nothing; its table row keeps the lookup from returning null
// for it.
void CImageCaptureVano::CmdCaptureSet(void*, unsigned long, unsigned long, void const*) {}

void CImageCaptureVano::CmdCaptureConfig(void* c, unsigned long, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  // The 24 argument bytes are two 16-bit sizes, the crop rectangle at offset 4 and a word at
  // offset 20. They are only stored here, with captureConfigChanged marking them as new.
  self->requestedWidth = Arg<u16>(args, 0);
  self->requestedHeight = Arg<u16>(args, 2);
  memcpy(&self->cmdState.captureCrop, (u8 const*)args + kCICArgs + 4, sizeof(sCICRect));
  self->cmdState.captureConfigWord = Arg<u32>(args, 20);
  self->cmdState.captureConfigChanged = 1;
}

void CImageCaptureVano::CmdFocusPositionSet(void* c, unsigned long, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  sICCmdState& s = self->cmdState;
  // The target is remembered even when there is no focus driver to move.
  s.focusTarget = Arg<u32>(args, 0);
  if (self->focus == nullptr) {
    LUMO_ERROR(self->DbgLevelGet(), "%s: There is no AF driver!", self->Name());
    return;
  }
  u16 mode = Arg<u16>(args, 4);
  if (mode == self->FocusNativeMode()) s.focusNativeTarget = s.focusTarget;
  // The position is passed on as 16 bits, so larger targets are clamped: 70000 becomes 65535,
  // where a bare cast would wrap to 4464. focusTarget and focusNativeTarget keep the full value.
  self->FocusPositionUpdate(u16(s.focusTarget > 0xFFFF ? 0xFFFF : s.focusTarget));
  s.focusMode = mode;
}

void CImageCaptureVano::CmdExposureTimeSet(void* c, unsigned long id, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  sICCmdState& s = self->cmdState;
  u32 t = Arg<u32>(args, 0);
  // While the stream is off the time is only kept, in microseconds; no record is built.
  if (!self->streaming) {
    self->exposureUs = t;
    return;
  }
  if (!self->ExposurePrepare(u32(id))) return;
  CImageSensor* sn = self->sensor;
  sAEMetaData& r = s.scratch;
  // Converts microseconds to sensor clocks: 10,000 us at 480 MHz is 4,800,000.
  r.Set<u32>(kAEExposure, u32((sn->MainClockGet() * t) / 1000000u));
  r.Set<u32>(kAEFlags, kAEUpdExposure);
  self->AdjustExposure(&r, true);
  sCImageSensorConfig const* cfg = self->CurrentSensorConfig();
  if (cfg != nullptr) {
    u32 line = sn->TotalHSizeGet();
    // The exposure in whole lines, read back after AdjustExposure may have changed it. 4,800,000
    // clocks at 4000 a line are 1200 lines, which a nominal length of 3000 then raises to 3000. If
    // the longest allowed frame is below the nominal length, the nominal length wins.
    u32 fl = line != 0 ? r.Get<u32>(kAEExposure) / line : 0;
    u32 maxFl = MaxFrameLength(cfg);
    if (fl < cfg->frameLength) fl = cfg->frameLength;
    if (maxFl != 0 && fl > maxFl) fl = maxFl < cfg->frameLength ? cfg->frameLength : maxFl;
    r.Set<u32>(kAETotalVSize, fl);
    // Adds the bit to the flags as they stand, so any that AdjustExposure set survive.
    r.Set<u32>(kAEFlags, r.Get<u32>(kAEFlags) | kAEUpdFrameLength);
  }
  self->ExposureFinish(&r, false);
}

void CImageCaptureVano::CmdInitExposureTimeSet(void* c, unsigned long, unsigned long, void const* args) {
  Self(c)->cmdState.initialExposureUs = Arg<u32>(args, 0);
}

void CImageCaptureVano::CmdAGCSet(void* c, unsigned long id, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  u16 g = Arg<u16>(args, 0);
  // Stored before the checks, so the gain is remembered even when a running flash or an absent
  // sensor stops the update.
  self->analogGain = g;
  if (!self->ExposurePrepare(u32(id))) return;
  sAEMetaData& r = self->cmdState.scratch;
  r.Set<u16>(kAEAnalogGain, g);
  r.Set<u32>(kAEFlags, kAEUpdGain);
  self->AdjustAEGains(&r);
  self->ExposureFinish(&r, false);
}

// Sensor digital gain (22) and ISP digital gain (23).
void CImageCaptureVano::CmdDigitalGainSet(void* c, unsigned long id, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  if (!self->ExposurePrepare(u32(id))) return;
  sAEMetaData& r = self->cmdState.scratch;
  bool sensorStage = id == kCICCmdManualSensorDigitalGainSet;
  r.Set<u16>(sensorStage ? kAEThirdGain : kAEDigitalGain, Arg<u16>(args, 0));
  r.Set<u32>(kAEFlags, sensorStage ? kAEUpdSensorDigitalGain : kAEUpdDigitalGain);
  self->ExposureFinish(&r, false);
}

void CImageCaptureVano::CmdFrameRateSet(void* c, unsigned long, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  sICCmdState& s = self->cmdState;
  u16 rate = Arg<u16>(args, 0);
  u32 mode = Arg<u32>(args, 4);
  // The required frame length divides by the rate: a rate of 0 is refused.
  if (rate == 0) {
    LUMO_ERROR(self->DbgLevelGet(), "%s: frame rate 0 refused", self->Name());
    return;
  }
  sCImageSensorConfig const* cfg = self->CurrentSensorConfig();
  if (s.flashInProgress || cfg == nullptr) return;
  // Mode 0 can only raise the rate: a request at or below the current one returns here and leaves
  // requestedFrameRate unchanged. Any other mode applies the rate in both directions.
  if (mode == 0 && self->frameRate >= rate) return;
  sAEMetaData& r = s.scratch;
  memset(&r, 0, sizeof r);
  // Only the leading kAEFrameRateCopy bytes carry over from the last result; the rest of the
  // record stays zero.
  if (s.lastAe != nullptr) memcpy(r.bytes, s.lastAe->bytes, kAEFrameRateCopy);
  u32 line = cfg->lineLength;
  u32 fl = RateFrameLength(cfg, rate);
  u32 exposure = r.Get<u32>(kAEExposure);
  // An exposure longer than the new frame stretches the frame instead of being cut down to the
  // requested rate.
  if (line != 0 && exposure / line > fl) fl = exposure / line;
  r.Set<u32>(kAETotalVSize, fl);
  r.Set<u8>(kAEUpdateFlagA, 0);
  r.Set<u8>(kAEUpdateFlagB, 0);
  // The exposure must end at least 4 lines before the frame does. With 4000 clocks a line and 3000
  // lines the limit is 2996 lines, or 11,984,000 clocks, and a longer exposure is shortened to it.
  // A frame of 4 lines or fewer leaves 0.
  u64 longest = fl > 4 ? u64(fl - 4) * line : 0;
  if (exposure > longest) r.Set<u32>(kAEExposure, u32(longest));
  r.Set<u32>(kAEFlags, 0x1E);
  self->AEUpdateSplitAndEnque(&r, false);
  // RequestedRateFloorApply holds later frame lengths to this rate.
  s.requestedFrameRate = rate;
  self->frameRate = rate;
}

void CImageCaptureVano::CmdTestPatternConfig(void* c, unsigned long, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  if (self->sensor == nullptr) return;
  u16 enable = Arg<u16>(args, 0);
  u16 pattern = Arg<u16>(args, 2);
  // All ones stands for no pattern. The choice is kept in testPattern either way, but the sensor
  // is told now only if it is already streaming.
  self->testPattern = enable != 0 ? pattern : 0xFFFFFFFFu;
  if (self->sensor->IsStreaming()) self->sensor->TestPatternSet(enable != 0 ? pattern : 0xFFFFFFFFu);
}

void CImageCaptureVano::CmdSifConfig(void* c, unsigned long, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  u32 format = Arg<u32>(args, 0), packing = Arg<u32>(args, 4), mode = Arg<u32>(args, 8);
  u8 flag = Arg<u8>(args, 12);
  u64 w = self->formatWord;
  // Clears and refills bits 16-23 (format), 32-39 (packing in the low half, mode in the high half)
  // and 48-55 (flag in the lowest bit); all other bits are kept. Format 1, packing 2, mode 3 and
  // flag 1 give 0x0001003200010000 on an empty word.
  w &= ~((0xFFull << 16) | (0xFFull << 32) | (0xFFull << 48));
  w |= u64(format & 0xFF) << 16 | u64(packing & 0xF) << 32 | u64(mode & 0xF) << 36 | u64(flag & 1) << 48;
  self->formatWord = w;
  // Packing 1 spends 16 bits on a pixel whatever the format's depth, except for format 0, which
  // stays at 8.
  u32 bits = packing == 1 && format != 0 ? 16 : FormatBits(format);
  self->cmdState.sifBits = bits;
  // The interface's input bandwidth: an output row's bytes over the
  // sensor's line time in microseconds, megabytes a second.
  CSystemConfigurator* const conf = CSystemConfigurator::instance;
  // The format word and sifBits are already stored by now, so leaving here skips only the
  // bandwidth report.
  if (self->sensor == nullptr || conf == nullptr) return;
  sConnectivity const* const k = CSystemConfigurator::ConnectivitiesGet((i32)self->cameraId);
  u64 const clock = self->sensor->MainClockGet();
  // 4000 clocks at 480 MHz give about 8.33 us a line; a stopped clock gives 0 instead of dividing
  // by zero.
  float const lineUs = clock != 0 ? (float)self->sensor->TotalHSizeGet() * 1e6f / (float)clock : 0.0f;
  conf->StreamBandwidthSet((u32)self->cameraId, k != nullptr ? k->mipi : 0, self->outputWidth, bits, lineUs);
}

void CImageCaptureVano::CmdSetfileInfoSet(void* c, unsigned long, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  // cameraId indexes the static arrays of four, so a larger one is refused before the write.
  if (self->cameraId >= 4) {
    LUMO_ERROR(self->DbgLevelGet(), "%s: set-file version for camera %u refused", self->Name(),
               (unsigned)self->cameraId);
    return;
  }
  setfileMainVersion[self->cameraId] = Arg<u32>(args, 0);
  setfileSubVersion[self->cameraId] = Arg<u32>(args, 4);
}

// The plain settings: one value kept.
void CImageCaptureVano::CmdPlainSet(void* c, unsigned long id, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  sICCmdState& s = self->cmdState;
  switch (id) {
    case 30: s.warmStartup = Arg<u8>(args, 0); break;
    case 62: s.lscTableSource = Arg<u8>(args, 0); break;
    case kCICCmdInitFrameRateSet:
      self->initialFrameRate = Arg<u32>(args, 0);
      // The initial rate also serves as the requested rate, so RequestedRateFloorApply has a floor
      // before any CmdFrameRateSet arrives.
      s.requestedFrameRate = u16(self->initialFrameRate);
      break;
    case 133: s.orientation = Arg<u32>(args, 0); break;
    case 152: s.previewStream = Arg<u32>(args, 0); break;
    case 153: s.quadFullResMode = Arg<u32>(args, 0); break;
    case 163: s.statsForBlc = Arg<u8>(args, 0); break;
    case 164: s.quadConfig = Arg<u8>(args, 0); break;
    case 167: s.afStatistics = Arg<u8>(args, 0); break;
    default: break;
  }
}

void CImageCaptureVano::CmdExposureGainSet(void* c, unsigned long id, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  sICCmdState& s = self->cmdState;
  bool projector = id == kCICCmdExposureGainProjectorSet;
  u32 t = Arg<u32>(args, 0);
  u16 analog = Arg<u16>(args, 4), sensorDigital = Arg<u16>(args, 6), ispDigital = Arg<u16>(args, 8);
  u32 f = Arg<u32>(args, 12), extra = Arg<u32>(args, 16);
  // 0xCA1B asks for the projector's own exposure; no structured-light
  // projector is driven here, so it stays an exposure of 0xCA1B us.
  if (projector) {
    // The projector form carries on even while the stream is off; the plain form below then only
    // stores its values and returns.
    self->exposureUs = t;
  } else if (!self->streaming) {
    self->exposureUs = t;
    self->analogGain = analog;
    s.manualSensorDigitalGain = sensorDigital;
    self->digitalGain = ispDigital;
    self->manualFrameRate = f;
    return;
  }
  sCImageSensorConfig const* cfg = self->CurrentSensorConfig();
  if (cfg == nullptr || !self->ExposurePrepare(u32(id))) return;
  CImageSensor* sn = self->sensor;
  u64 clock = sn->MainClockGet();
  u64 e = clock * t;
  u32 exposure = u32(e / 1000000u);
  u32 line = sn->TotalHSizeGet();
  u32 second = 0, secondLength = 0;
  if (!projector) {
    // The frame time in microseconds for a rate with 8 fraction bits: 7680 gives 33,333.
    u32 d = f != 0 ? 256000000u / f : 0;
    bool sifr = sn->IsSifrOnGet() != 0;
    s.sifrOn = sifr;
    double g = (self->frameRate >> 8) < 59 ? 0.016086 : 0.0078;
    // A second exposure is added only if the frame has room for the first plus a gap of g seconds.
    // At 30 fps with t = 10,000 us, 26,086 is below 33,333, so it fits. With no rate given the
    // frame length is free to grow, so no room is checked.
    if (sifr && (f == 0 || double(d) > double(t) + g * 1e6)) {
      // The divisor is four times the one for the first exposure, making the second a quarter of
      // it: 1,200,000 clocks against 4,800,000. Its length is the gap in lines, about 1930 for
      // 16,086 us at 8.33 us a line.
      second = u32(e / 4000000u);
      float lineUs = sn->MicrosecondPerLineGet();
      secondLength = lineUs > 0.0f ? u32(g * 1e6 / lineUs) : 0;
    }
  }
  u32 fl;
  if (f == 0) {
    // With no rate given, the frame must hold both exposures, within the same nominal and longest
    // limits as in CmdExposureTimeSet.
    fl = line != 0 ? (second + exposure) / line : 0;
    u32 maxFl = MaxFrameLength(cfg);
    if (fl < cfg->frameLength) fl = cfg->frameLength;
    if (maxFl != 0 && fl > maxFl) fl = maxFl < cfg->frameLength ? cfg->frameLength : maxFl;
  } else {
    // A given rate fixes the length: 480 MHz at 7680 and 4000 clocks a line gives 4000 lines.
    fl = line != 0 ? u32(((clock << 8) / f) / line) : 0;
  }
  sAEMetaData& r = s.scratch;
  r.Set<u32>(kAETotalVSize, fl);
  r.Set<u32>(kAEExposure, exposure);
  r.Set<u16>(kAEAnalogGain, analog);
  r.Set<u16>(kAEThirdGain, sensorDigital);
  r.Set<u16>(kAEDigitalGain, ispDigital);
  r.Set<u32>(kAEExtraWord, extra);
  if (projector) {
    u64 modes = Arg<u64>(args, 24);
    // The argument is an address, from which 72 bytes are read when the handler runs. The sender
    // is not made to wait for this command, so it must keep the block valid until then. Zero means
    // no block, and the field stays cleared.
    if (modes != 0) memcpy(r.At(kAEProjectorMode), (void const*)uintptr_t(modes), 72);
  } else {
    r.Set<u8>(kAESecondPresent, second != 0);
    r.Set<u32>(kAESecondTotalVSize, second != 0 ? secondLength : 0);
    r.Set<u32>(kAESecondExposure, second);
    r.Set<u16>(kAESecondAnalogGain, second != 0 ? analog : 0);
    r.Set<u16>(kAESecondThirdGain, second != 0 ? sensorDigital : 0);
    r.Set<u16>(kAESecondDigitalGain, second != 0 ? ispDigital : 0);
  }
  // The flags are zero during both adjustments and are then overwritten as a whole, so nothing the
  // adjustments put there is kept, unlike in CmdExposureTimeSet.
  r.Set<u32>(kAEFlags, 0);
  self->AdjustExposure(&r, false);
  self->AdjustAEGains(&r);
  r.Set<u32>(kAEFlags, projector ? 0x23Eu : 0x3Eu);
  self->ExposureFinish(&r, s.aeOption != 0);
}

void CImageCaptureVano::CmdCapturePrepare(void* c, unsigned long, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  sICCmdState& s = self->cmdState;
  if (Arg<u32>(args, 0) == 0 && s.quadFullResMode == 1) s.stillCaptureByte = 0;
  // No flash sequence runs on this capture object: the flash machine is idle.
  s.preparePending = 0;
  // The sender of this command waits for the handler, so every path must reach this
  // acknowledgement; an early return added above would leave it waiting.
  self->AckDeferred(&self->deferredCmd, kCICStatusOk);
}

void CImageCaptureVano::CmdMultiCamFOVDeltaSet(void* c, unsigned long, unsigned long, void const* args) {
  CImageCaptureVano* self = Self(c);
  u16 v[2] = {Arg<u16>(args, 0), Arg<u16>(args, 2)};
  for (int i = 0; i < 2; i++) {
    // 1024 stands for 1.0: an argument of 2048 gives a factor of 2.0 and an inverse of 0.5. For 0
    // the inverse is set to 0 instead of dividing.
    self->cmdState.fovFactor[i] = float(v[i]) / 1024.0f;
    self->cmdState.fovInverse[i] = v[i] != 0 ? 1024.0f / float(v[i]) : 0.0f;
  }
}

// The queued handlers of this object; defer: the sender waits for the handler.
lumoMsgQueueCallback CImageCaptureVano::FrameCmdHandler(unsigned long id, u32* minSize, u8* defer) {
  struct Row {
    u8 id;
    lumoMsgQueueCallback handler;
    u8 bytes;
    u8 defer;
  };
  static Row const rows[] = {
      {4, &CmdConfigurationSet, 4, 0},
      {5, &CmdCaptureSet, 0, 0},
      {6, &CmdCaptureConfig, 24, 0},
      {10, &CmdFocusPositionSet, 6, 0},
      {18, &CmdExposureTimeSet, 4, 0},
      {20, &CmdInitExposureTimeSet, 4, 0},
      {21, &CmdAGCSet, 2, 0},
      {22, &CmdDigitalGainSet, 2, 0},
      {23, &CmdDigitalGainSet, 2, 0},
      {24, &CmdFrameRateSet, 8, 0},
      {25, &CmdTestPatternConfig, 4, 0},
      {30, &CmdPlainSet, 1, 0},
      {42, &CmdSifConfig, 13, 0},
      {45, &CmdSetfileInfoSet, 8, 0},
      {62, &CmdPlainSet, 1, 0},
      {88, &CmdPlainSet, 4, 0},
      {92, &CmdExposureGainSet, 20, 0},
      {93, &CmdExposureGainSet, 32, 0},
      {101, &CmdOisActuatorSet, 4, 0},
      {102, &CmdOisParamSet, 0, 0},
      {119, &CmdApsActuatorSet, 0, 0},
      {133, &CmdPlainSet, 4, 0},
      {152, &CmdPlainSet, 4, 0},
      {153, &CmdPlainSet, 4, 0},
      {163, &CmdPlainSet, 1, 0},
      {164, &CmdPlainSet, 1, 0},
      {166, &CmdCapturePrepare, 4, 1},
      {167, &CmdPlainSet, 1, 0},
      {196, &CmdMultiCamFOVDeltaSet, 4, 0},
  };
  // An unknown number returns null and leaves minSize and defer unwritten, so the caller must test
  // the result before using them.
  for (auto const& r : rows)
    if (r.id == id) {
      *minSize = kCICArgs + r.bytes;
      *defer = r.defer;
      return r.handler;
    }
  return nullptr;
}

// ---- zoom and processing windows (at once) ----

int CImageCaptureVano::ProcessZoomUpdate(sZoomParam const* p) {
  if (p == nullptr) return -1;
  sICCmdState& s = cmdState;
  // A whole record is stored beside the merged one and leaves its sections alone; only control2 is
  // carried across, at the end.
  if (p->wholeRecord) {
    s.zoomWhole = *p;
    s.zoomWholePending = 1;
  } else {
    sZoomParam& m = s.zoomMerged;
    struct Section {
      u32 off, bytes;
      u8 merged;
    };
    static Section const sections[8] = {
        {offsetof(sZoomParam, inputWindow), 16, 1},  {offsetof(sZoomParam, cropWindow), 16, 1},
        {offsetof(sZoomParam, outputWindow), 24, 1}, {offsetof(sZoomParam, subWindows), 96, 1},
        {offsetof(sZoomParam, block4), 32, 1},       {offsetof(sZoomParam, roi), 24, 1},
        {offsetof(sZoomParam, subSizes), 24, 0},     {offsetof(sZoomParam, subEntries), 48, 0},
    };
    // Flag i selects table entry i, so the order of the table must match the flags. Sections
    // without a flag keep their earlier values, which is how partial updates accumulate. The
    // copies go by offset and length, and some run past the named member, so reordering
    // sZoomParam's fields would change what is copied. Sections 6 and 7 are copied without being
    // marked as updated.
    for (u32 i = 0; i < 8; i++) {
      if (!p->flags[i]) continue;
      memcpy((u8*)&m + sections[i].off, (u8 const*)p + sections[i].off, sections[i].bytes);
      if (sections[i].merged) s.zoomSectionUpdated[i] = 1;
    }
    // These have no flag of their own among the eight, so each partial update must carry current
    // values.
    memcpy(m.scales, p->scales, sizeof m.scales);
    m.word = p->word;
    m.flags[8] = p->flags[8];
    // The windows the next prepared frame takes.
    sProcWindowState& pw = procWindow;
    if (p->flags[0]) {
      pw.input = {m.inputWindow.x, m.inputWindow.y, m.inputWindow.width, m.inputWindow.height};
      pw.inputChanged = 1;
    }
    if (p->flags[1]) {
      pw.crop = {m.cropWindow.x, m.cropWindow.y, m.cropWindow.width, m.cropWindow.height};
      pw.cropChanged = 1;
    }
    if (p->flags[2]) {
      pw.output = {m.outputWindow.x, m.outputWindow.y, m.outputWindow.width, m.outputWindow.height};
      pw.outputWidth = u16(m.outputSize[0]);
      pw.outputHeight = u16(m.outputSize[1]);
      pw.outputChanged = 1;
    }
    // Only the change is marked here; the region itself stays in zoomMerged.
    if (p->flags[5]) pw.roiChanged = 1;
    pw.mode = p->flags[8];
    pw.valid = 1;
  }
  s.zoomMerged.control2 = p->control2;
  return 0;
}

// Edits zoomMerged alone and sets no change marks. A null rect or size leaves that part as it was,
// and window numbers from 7 up are ignored with the same return value of 0.
int CImageCaptureVano::CmdProcWindowSizeSet(u32 window, sCICRect const* rect, u32 const* size) {
  if (window >= 7) return 0;
  sZoomParam& m = cmdState.zoomMerged;
  switch (window) {
    case 0:
      if (rect != nullptr) m.outputWindow = *rect;
      if (size != nullptr) memcpy(m.outputSize, size, 8);
      break;
    case 1:
    case 2:
    case 3: {
      // Windows 1 to 3 map to entries 0 to 2. One size goes to three places that must agree, and
      // both offsets return to 0, so an earlier offset does not outlive a resize.
      u32 k = window - 1;
      if (rect != nullptr) m.subWindows[k] = *rect;
      if (size != nullptr) {
        memcpy(m.subSizes[k], size, 8);
        memcpy(m.subEntries[k].size, size, 8);
        memset(m.subEntries[k].offset, 0, 8);
        memcpy(m.subBlocks[k].size, size, 8);
        memset(m.subBlocks[k].offset, 0, 8);
      }
      break;
    }
    case 4:
      if (rect != nullptr) m.roi = *rect;
      if (size != nullptr) memcpy(m.roiSize, size, 8);
      break;
    default:
      // Windows 5 and 6 are the first and second rectangle in block4; a size passed for them is
      // not used.
      if (rect != nullptr) memcpy(m.block4 + (window - 5) * sizeof(sCICRect), rect, sizeof(sCICRect));
      break;
  }
  return 0;
}
