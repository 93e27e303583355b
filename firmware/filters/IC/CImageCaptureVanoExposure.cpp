// Exposure control: each exposure result is limited to what the sensor
// allows (exposure against the frame length, gains over the analog and
// digital stages), bracket lists become per-frame results, and every result
// is handed to the split.
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/sAEBracketingParams.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

u32 CImageCaptureVano::GetMinExposure(u32 config) {
  if (sensor == nullptr) return 0;
  u32 m = sensor->MinEITGet(config);
  return m < projectorMinExposure ? projectorMinExposure : m;
}

u32 CImageCaptureVano::GetMaxExposure(u32 config) {
  return sensor != nullptr ? sensor->MaxIntegrationTimeGet(config) : 0;
}

// Limits one exposure to the frame (total lines less the sensor's margin),
// quantises it, and moves the part that was cut into the gain.
int CImageCaptureVano::AdjustExposureHelper(u32* exposure, u16* gain, u32 totalV, bool adjustGain, u32 flags,
                                            bool split) {
  if (exposure == nullptr || sensor == nullptr) return -1;
  if (flags == 0 && *exposure == 0 && (gain == nullptr || *gain == 0)) return 0;
  u32 margin = sensor->ExposureMarginLinesGet();
  u32 line = split && sensor->SplitPDLineLengthGet() != 0 ? sensor->SplitPDLineLengthGet() : sensor->TotalHSizeGet();
  u32 lines = totalV > margin ? totalV - margin : 0;
  u64 longest = u64(lines) * line;
  u32 old = *exposure;
  u32 e = old;
  if (longest != 0 && e > longest) e = u32(longest);
  e = sensor->SensorShutterValueQuery(e);
  u32 least = GetMinExposure(currentConfig);
  if (e < least) e = least;
  if (adjustGain && gain != nullptr && e != 0 && old != 0 && e != old) {
    u64 g = (u64(old) * *gain + e / 2) / e;
    *gain = u16(g < 256 ? 256 : g > 65535 ? 65535 : g);
  }
  *exposure = e;
  return 0;
}

u32 CImageCaptureVano::AdjustExposure(u32 exposure, u32 totalV) {
  u16 g = 256;
  AdjustExposureHelper(&exposure, &g, totalV, false, kAEUpdExposure, false);
  return exposure;
}

int CImageCaptureVano::AdjustExposure(sAEMetaData* r, bool adjustGain) {
  if (r == nullptr || sensor == nullptr) return -1;
  u32 flags = r->Get<u32>(kAEFlags);
  u32 e = r->Get<u32>(kAEExposure);
  u16 g = r->Get<u16>(kAEAnalogGain);
  u32 totalV = r->Get<u32>(kAETotalVSize);
  if (totalV == 0) totalV = sensor->TotalVSizeGet();
  bool adjust = adjustGain && r->Get<u32>(kAEResultKind) != kAEResultNoGainAdjust;
  bool const split = r->Get<u8>(kAESplitPd) != 0;
  // A two-exposure sensor reads the second exposure out after its own
  // offset: the second exposure is limited to that span, the first to what
  // is left of the frame.
  u32 e2 = r->Get<u32>(kAESecondExposure), secondV = 0;
  if (e2 != 0 && sensor->IsSifrOnGet() != 0) {
    secondV = sensor->SifrReadoutOffsetQuery(r->Get<u32>(kAESecondTotalVSize));
    if (secondV >= totalV) secondV = 0;
  }
  if (secondV != 0) {
    u16 g2 = r->Get<u16>(kAESecondAnalogGain);
    AdjustExposureHelper(&e2, &g2, secondV, false, flags, split);
    r->Set<u32>(kAESecondExposure, e2);
    totalV -= secondV;
  }
  AdjustExposureHelper(&e, &g, totalV, adjust, flags, split);
  r->Set<u32>(kAEExposure, e);
  r->Set<u16>(kAEAnalogGain, g);
  r->Set<u32>(kAESecondTotalVSize, secondV);
  return 0;
}

// Spreads the gain over the analog stage (up to its limit), the digital
// stage and the third (remaining) gain.
void CImageCaptureVano::AdjustAEGainsHelper(u16* analog, u16* digital, u16* third, u16 minDigital, float maxFactor) {
  u32 a = *analog < 256 ? 256 : *analog;
  u32 d = *digital < 256 ? 256 : *digital;
  u32 t = *third < 256 ? 256 : *third;
  u32 A = AnalogGainLimit();
  if (maxFactor > 1.0f && u32(maxFactor * 256.0f) < A) A = u32(maxFactor * 256.0f);
  if (d >= minDigital) {
    if (a > A) {
      u32 f = (a * 256 + A / 2) / A;
      d = d * f / 256;
      a = A;
    }
  } else {
    u32 f = (u32(minDigital) * 256 + d / 2) / d;
    if (f >= a) {
      d = a * d / 256;
      a = 256;
    } else {
      d = minDigital;
      a = a * 256 / f;
      if (a > A) {
        t = t * ((a * 256 + A / 2) / A) / 256;
        a = A;
      }
    }
  }
  // The sensor takes the analog gain in its own steps: the record carries
  // the gain it gives, the digital stage makes up the step's shortfall.
  if (sensor != nullptr) {
    u32 const q = sensor->SensorAnalogGainObtained(u16(a > 65535 ? 65535 : a));
    if (q >= 256 && q != a) {
      d = u32((u64(d) * a + q / 2) / q);
      if (d < 256) d = 256;  // a step rounded up: never below unity
      a = q;
    }
  }
  u32 D = maxDigitalGain > 256 ? maxDigitalGain - 1u : 256u;
  if (d > D) {
    t = u32(u64(t) * ((u64(d) * 256 + D / 2) / D) / 256);
    d = D;
  }
  *analog = u16(a > 65535 ? 65535 : a);
  *digital = u16(d > 65535 ? 65535 : d);
  *third = u16(t > 65535 ? 65535 : t);
}

// The analog limit: the setting, lowered to the sensor's own table.
u32 CImageCaptureVano::AnalogGainLimit() {
  u32 A = maxAnalogGain != 0 ? maxAnalogGain : 256;
  if (sensor != nullptr) {
    sCImageSensorInfo info = {};
    if (sensor->InfoGet(&info) == 0 && info.maxAnalogGain >= 256 && info.maxAnalogGain < A) A = info.maxAnalogGain;
  }
  return A;
}

int CImageCaptureVano::AdjustAEGains(sAEMetaData* r) {
  if (r == nullptr) return -1;
  u16 a = r->Get<u16>(kAEAnalogGain), d = r->Get<u16>(kAEDigitalGain), t = r->Get<u16>(kAEThirdGain);
  AdjustAEGainsHelper(&a, &d, &t, 0, r->Get<float>(kAEMaxGainFactor));
  r->Set<u16>(kAEAnalogGain, a);
  r->Set<u16>(kAEDigitalGain, d);
  r->Set<u16>(kAEThirdGain, t);
  u32 flags = r->Get<u32>(kAEFlags);
  if (flags & (kAEUpdGain | kAEUpdDigitalGain | kAEUpdSensorDigitalGain))
    r->Set<u32>(kAEFlags, flags | kAEUpdGain | kAEUpdDigitalGain | kAEUpdSensorDigitalGain);
  return 0;
}

u32 CImageCaptureVano::BracketListGet(sAEMetaData const* r) const {
  if (r->Get<u8>(kAEBktKind) != kAEBktKindMultiCh) return kAEBracketEntries;
  u32 slots = r->Get<u32>(kAEBktChannelCount);
  if (slots > kAEBktMaxSlots) slots = kAEBktMaxSlots;
  for (u32 s = 0; s < slots; ++s)
    if (r->Get<u32>(kAEBktSlotBase + kAEBktSlotStride * s) == (u32)channel)
      return kAEBktSlotBase + kAEBktSlotStride * s + kAEBktSlotFrames;
  return 0;
}

void CImageCaptureVano::GetEitParams(sAEMetaData* r, u32 entry, u16 lensPosition) {
  if (r == nullptr || entry >= kAEBracketMax) return;
  u32 const list = BracketListGet(r);
  if (list == 0) return;
  u32 base = list + entry * kAEBracketEntrySize;
  r->Set<u32>(kAEFlags, r->Get<u32>(base + kEITFlags));
  r->Set<u32>(kAETotalVSize, r->Get<u32>(base + kEITTotalVSize));
  r->Set<u32>(kAEExposure, r->Get<u32>(base + kEITExposure));
  r->Set<u16>(kAEAnalogGain, r->Get<u16>(base + kEITAnalogGain));
  r->Set<u16>(kAEDigitalGain, r->Get<u16>(base + kEITDigitalGain));
  r->Set<u32>(kAESecondExposure, r->Get<u32>(base + kEITSecondExposure));
  r->Set<u16>(kAESecondAnalogGain, r->Get<u16>(base + kEITSecondAnalogGain));
  r->Set<u16>(kAESecondDigitalGain, r->Get<u16>(base + kEITSecondDigitalGain));
  r->Set<u32>(kAESecondTotalVSize, r->Get<u32>(base + kEITSecondTotalVSize));
  r->Set<u32>(kAESifrSkipRatio, r->Get<u32>(base + kEITSifrSkipRatio));
  r->Set<u8>(kAESplitPd, r->Get<u8>(base + kEITSplitPd));
  r->Set<u8>(kAEFlashMode, r->Get<u8>(base + 40));
  r->Set<u8>(kAEFlashActive, r->Get<u8>(base + 42));
  r->Set<u8>(kAEFlashByte99, r->Get<u8>(base + 43));
  int focusAt = int(lensPosition) + r->Get<i8>(base + kEITFocusOffset);
  r->Set<u16>(kAEFocusPosition, u16(focusAt < 0 ? 0 : focusAt > 255 ? 255 : focusAt));
}

int CImageCaptureVano::AEUpdateRepeatingIRVsize(sAEMetaData const* r) {
  if (r == nullptr || r->Get<u16>(kAEFlags) == 0) return 0;
  return AEUpdateSplitAndEnque(r, true);
}

int CImageCaptureVano::AeControl(unsigned long, sAEMetaData* r, bool option) {
  if (r == nullptr) return -1;
  int rc;
  switch (r->Get<u32>(kAEResultKind)) {
    case kAEResultRegular:
    case kAEResultFrameStart:
      r->Set<u16>(kAEThirdGain, r->Get<u16>(kAEDigitalGain));
      r->Set<u16>(kAEDigitalGain, 256);
      rc = AeControlRegular(r, option);
      break;
    case kAEResultNoGainAdjust: rc = AeControlRegular(r, option); break;
    case kAEResultSequence: rc = AeControlSequence(r, option); break;
    default:
      // The repeating infrared cycle needs the projector sequences.
      LUMO_ERR("%s: exposure result kind %u not handled on this camera\n", name, r->Get<u32>(kAEResultKind));
      return -1;
  }
  // The exposure programme's histogram block and the light it measured go
  // with the frame in force (and with every record copied from it).
  if (currentRecord != nullptr)
    memcpy(currentRecord->exposureTable, r->At(kAEHistogram), sizeof currentRecord->exposureTable);
  ColourLightFill(r);
  return rc;
}

namespace {

// The flags of an exposure result go into the low word of the record's
// exposure mask.
void MergeFlags(sMetaData* m, u32 flags) {
  if (m != nullptr) m->exposureMask |= flags;
}

}  // namespace


// Flash bytes of a result (+96 .. +101), cleared in a saved copy.
void CImageCaptureVano::SaveEitParams(sAEMetaData* d, sAEMetaData const* r, u32 flags, u32 exposure) {
  if (d == nullptr || r == nullptr) return;
  memcpy(d->bytes, r->bytes, kAEFrameRateCopy);
  memset(d->At(kAEFlashMode), 0, 6);
  d->Set<u32>(kAEFlashWord104, 256);
  d->Set<u32>(kAEFlashWord108, 256);
  d->Set<u16>(kAEFocusPosition, focusPosition);
  d->Set<u32>(kAEFlags, kAESavedFlags);
  if (flags & kAEUpdProjectorPulse) {
    d->Set<u32>(kAEExposure, exposure);
    u32 const pulse =
        r->Get<u8>(kAEProjectorLog) == 1 && currentRecord != nullptr ? currentRecord->projectorMetaWord : 0;
    d->Set<u32>(kAEProjectorMode, pulse);
    d->Set<u32>(kAEFlags, kAESavedPulseFlags);
  }
}

int CImageCaptureVano::AeControlRegular(sAEMetaData* r, bool option) {
  if (currentRecord == nullptr || r == nullptr) return 0;
  u32 const flags0 = r->Get<u32>(kAEFlags);
  if (flags0 & 0x0001) memcpy(exposureRegion, r->At(kAEExposureRegion), sizeof exposureRegion);
  u16 const first = r->Get<u16>(kAEFrameNumber);
  u32 const fullRes = cmdState.quadFullResMode;
  i32 const ctx = r->Get<i32>(kAEContextRequest);
  u8 const flashRequest = r->Get<u8>(kAEFlashRequest);
  mainFlashWait = (ctx == 0 || ctx == 1 || fullRes == 1) ? 1 : 0;
  if (flashRequest != 0) FlashPost(FlashEvAE);
  if (ContextSwitchBusy() || streamingMode == 5 || streamingMode == 6) {
    nextAeFrame = first + 1u;
    return 0;
  }
  bool const flash = r->Get<u8>(kAEFlashActive) != 0;
  // Context and full-resolution requests go to the context switch with the
  // result they came with.
  if (ctx != -1 && contextArea != nullptr) {
    contextArea->request = ctx;
    memcpy(contextArea->result, r->bytes, sizeof contextArea->result);
    ContextSwitchPost(ctx == 0 ? 1 : 0);
  } else if (flashRequest == 2 && fullRes == 1 && contextArea != nullptr) {
    memcpy(contextArea->result, r->bytes, sizeof contextArea->result);
    mainFlashWait = 1;
    ContextSwitchPost(9);
  } else if (fullRes != 0 && flash) {
    capturePhase = 1;
    if (fullRes == 1 && contextArea != nullptr) memcpy(contextArea->second, r->bytes, sizeof contextArea->second);
  } else if (contextArea != nullptr) {
    contextArea->bracketCount = 0;
  }
  u32 entries = flash ? r->Get<u8>(kAEBracketCount) : 1;
  if (entries > kAEBracketMax) entries = kAEBracketMax;
  bool const held = capturePhase == 1 && fullRes == 1;
  int rc = 0;
  for (u32 i = 0; i < entries; ++i) {
    if (flash) {
      GetEitParams(r, i, focusPosition);
      r->Set<u32>(kAETotalVSize, r->Get<u32>(kAETotalVSize) + (sensor != nullptr ? sensor->SensorExtraVBGet() : 0));
    }
    if (!RefuseBadExposure(r)) continue;
    u32 const flags = r->Get<u32>(kAEFlags);
    // A pre-flash entry: the result without flash is kept for the frame
    // after it.
    bool const preflash = r->Get<u8>(kAEPreFlash) != 0 && preflashSaved != nullptr;
    if (preflash) SaveEitParams(preflashSaved, r, flags, r->Get<u32>(kAEExposure));
    AdjustExposure(r, true);
    AdjustAEGains(r);
    MergeFlags(currentRecord, r->Get<u32>(kAEFlags));
    if (!held) {
      r->Set<u16>(kAEFrameNumber, u16(first + i));
      lastBracketEntry = flash && BracketListGet(r) != 0 &&
                         r->Get<u8>(BracketListGet(r) + i * kAEBracketEntrySize + kEITIsLastFrame) != 0;
      if (AEUpdateSplitAndEnque(r, option) != 0) rc = -1;
      lastBracketEntry = 0;
    }
    if (preflash && r->Get<u8>(kAEFlashQueueMain) == 1 && capturePhase != 1 && r->Get<u8>(kAEFlashMode) != 101 &&
        RefuseBadExposure(preflashSaved)) {
      AdjustExposure(preflashSaved, true);
      AdjustAEGains(preflashSaved);
      preflashSaved->Set<u16>(kAEFrameNumber, u16(first + i + 1));
      if (AEUpdateSplitAndEnque(preflashSaved, option) != 0) rc = -1;
    }
  }
  // The host's pending request for the exposure in force.
  if (exposureTimeAnswer.pending) {
    u64 const clock = sensor != nullptr ? sensor->MainClockGet() : 0;
    exposureTimeAnswer.analogGain = r->Get<u16>(kAEAnalogGain);
    exposureTimeAnswer.digitalGain = r->Get<u16>(kAEDigitalGain);
    exposureTimeAnswer.thirdGain = r->Get<u16>(kAEThirdGain);
    exposureTimeAnswer.exposureUs = clock != 0 ? u32(u64(r->Get<u32>(kAEExposure)) * 1000000u / clock) : 0;
    exposureTimeAnswer.pending = 0;
    exposureTimeAnswer.answered = 1;
  }
  nextAeFrame = first + entries;
  return rc;
}

int CImageCaptureVano::AeControlSequence(sAEMetaData* r, bool option) {
  if (r == nullptr) return -1;
  u32 entries = r->Get<u8>(kAEBracketCount);
  if (entries > kAEBracketMax) entries = kAEBracketMax;
  u16 first = r->Get<u16>(kAEFrameNumber);
  int rc = 0;
  for (u32 i = 0; i < entries; ++i) {
    GetEitParams(r, i, focusPosition);
    r->Set<u32>(kAETotalVSize, r->Get<u32>(kAETotalVSize) + (sensor != nullptr ? sensor->SensorExtraVBGet() : 0));
    if (!RefuseBadExposure(r)) continue;
    r->Set<u16>(kAEThirdGain, r->Get<u16>(kAEDigitalGain));
    r->Set<u16>(kAEDigitalGain, 256);
    AdjustExposure(r, true);
    AdjustAEGains(r);
    r->Set<u16>(kAEFrameNumber, u16(first + i));
    r->Set<u32>(kAEResultKind, kAEResultSequence);
    MergeFlags(currentRecord, r->Get<u32>(kAEFlags));
    if (AEUpdateSplitAndEnque(r, option) != 0) rc = -1;
  }
  nextAeFrame = first + entries;
  return rc;
}

// An exposure of 0 with the exposure flag, or a frame length the sensor
// cannot run, is refused with a logged line; true when the result may go on.
bool CImageCaptureVano::RefuseBadExposure(sAEMetaData const* r) {
  u32 flags = r->Get<u32>(kAEFlags);
  if ((flags & kAEUpdExposure) && r->Get<u32>(kAEExposure) == 0) {
    LUMO_ERR("%s: exposure 0 refused (frame %u)\n", name, (unsigned)r->Get<u16>(kAEFrameNumber));
    return false;
  }
  if ((flags & kAEUpdFrameLength) && r->Get<u32>(kAETotalVSize) == 0) {
    LUMO_ERR("%s: frame length 0 refused (frame %u)\n", name, (unsigned)r->Get<u16>(kAEFrameNumber));
    return false;
  }
  return true;
}
