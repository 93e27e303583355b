// Exposure control: each exposure result is limited to what the sensor
// allows (exposure against the frame length, gains over the analog and
// digital stages), bracket lists become per-frame results, and every result
// is handed to the split.
#include <string.h>

#include "bases/CStrobeDriver.h"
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

void CImageCaptureVano::BracketEntryMarkSet(sAEMetaData const* r, u32 entry) {
  BracketEntryMarkClear();
  u32 const list = r != nullptr && entry < kAEBracketMax ? BracketListGet(r) : 0;
  if (list == 0) return;
  u32 const e = list + entry * kAEBracketEntrySize;
  lastBracketEntry = r->Get<u8>(e + kEITIsLastFrame) != 0 ? 1 : 0;
  bracketEntryKind = r->Get<u8>(e + kEITBracketKind);
  bracketEntryIndex = r->Get<u8>(e + kEITFrameIndex);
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
  r->Set<u8>(kAEFlashMode, r->Get<u8>(base + kEITBracketKind));
  r->Set<u8>(kAEFlashActive, r->Get<u8>(base + 42));
  r->Set<u8>(kAEFlashByte99, r->Get<u8>(base + 43));
  int focusAt = int(lensPosition) + r->Get<i8>(base + kEITFocusOffset);
  r->Set<u16>(kAEFocusPosition, u16(focusAt < 0 ? 0 : focusAt > 255 ? 255 : focusAt));
  // The entry's projector words go where the split reads them: its 72-byte
  // block, or its four pulse words (kind, level, second kind, marker) from
  // the per-entry lists. A block overwrites the lists' first words, which a
  // record carrying blocks holds none of.
  u32 const flags = r->Get<u32>(base + kEITFlags);
  if (flags & kAEUpdProjectorBlock) {
    memmove(r->At(kAEProjectorMode), r->At(kAEEntryProjectorBlocks + entry * kAEProjectorBlockSize),
            kAEProjectorBlockSize);
  } else if (flags & kAEUpdProjectorPulse) {
    for (u32 w = 0; w < kAEEntryPulseWords; ++w)
      r->Set<u32>(kAEProjectorMode + 4 * w, r->Get<u32>(kAEEntryPulseLists + w * kAEEntryPulseListStride + 4 * entry));
  }
}

namespace {

// The infrared result (sAEMetaDataIR): its kinds, the pulse mode of the
// frame it was metered on, and the per-entry projector words.
enum : u32 {
  kIrResultStart = 1,
  kIrResultExposure = 2,
  kIrResultLengthOnly = 5,
  kIrResultCancel = 6,
  kIrPulseMode = 8008,      // u32: 3 lit by the flood
  kIrEntryWord = 8028,      // u32 x 12: the entry's illuminator word (3 lit)
  kIrEntrySecond = 8076,    // u32 x 12
  kIrEntryMarker = 8172,    // u32 x 12
  kIrMetaFlags = kMetaUpdExposure | kMetaUpdGain | kMetaUpdFrameLength | kMetaUpdProjectorPulse,
};

void CycleMarker(sUpdateUnit* m, bool atFrameStart, bool repeat, u32 entryWord) {
  m->kind = kUpdateUnitMarker;
  m->Set<u8>(kUnitMarkerAtFrameStart, atFrameStart ? 1 : 0);
  m->Set<u8>(kUnitMarkerRepeat, repeat ? 1 : 0);
  m->Set<u32>(kUnitMarkerEntry, entryWord);
}

bool Repeating(sUpdateUnit const* m) {
  return m != nullptr && m->kind == kUpdateUnitMarker && m->Get<u8>(kUnitMarkerRepeat) != 0;
}

}  // namespace

bool CImageCaptureVano::FrameStartTrigger() const {
  u32 const kind = cmdState.strobe != nullptr ? cmdState.strobe->GetLEDType() : 0;
  return kind == 4 || kind == 5 || channel == 2;
}

bool CImageCaptureVano::RepeatingIRRunning() const {
  if (irQueue == nullptr) return false;
  if (held && heldGroupQueue == irQueue && Repeating(heldGroup[kUpdateUnitMarker])) return true;
  for (u32 f = 0; f < irQueue->UpdateQueueSize(); ++f)
    if (Repeating(irQueue->UnitAt(kUpdateUnitMarker, int(f)))) return true;
  return false;
}

void CImageCaptureVano::RepeatingIRFlush(bool keepDue) {
  // A cycle group held for its write check goes back to the pool, not into
  // the queue, once the cycle ends.
  if (held && heldGroupQueue == irQueue) heldGroup[kUpdateUnitMarker]->Set<u8>(kUnitMarkerRepeat, 0);
  sUpdateGroup due;
  bool const kept = keepDue && irQueue->UpdateGet(due) != 0;
  irQueue->UpdateFlush();
  if (!kept) return;
  due[kUpdateUnitMarker]->Set<u8>(kUnitMarkerRepeat, 0);
  if (!irQueue->UpdatePut(due)) irQueue->UpdateReturn(due);
}

// A marker at frame start carrying the first entry's illuminator word, with
// the leading exposure and frame length; then their frame record at frame
// end. Neither repeats. An entry list without values (a cancel of an empty
// sequence) leads with the result's own exposure and frame length.
int CImageCaptureVano::AERepeatingIRLeadingEntries(sAEMetaData const* r, u32* leadingExposure) {
  u32 totalV = r->Get<u32>(u32(kAEBracketEntries) + kEITTotalVSize);
  u32 exposure = r->Get<u32>(u32(kAEBracketEntries) + kEITExposure);
  if (totalV == 0) totalV = r->Get<u32>(kAETotalVSize);
  if (exposure == 0) exposure = r->Get<u32>(kAEExposure);
  if (totalV == 0 && sensor != nullptr) totalV = sensor->TotalVSizeGet();
  exposure = AdjustExposure(exposure, totalV);
  if (leadingExposure != nullptr) *leadingExposure = exposure;
  sUpdateGroup g[2];
  if (!irQueue->UpdateFetchFromPool(g[0], false)) return -1;
  if (!irQueue->UpdateFetchFromPool(g[1], false)) {
    irQueue->UpdateReturn(g[0]);
    return -1;
  }
  sUpdateUnit* ex = g[0][kUpdateUnitExposure];
  ex->kind = kUpdateUnitExposure;
  ex->Set<u32>(kUnitExposure, exposure);
  sUpdateUnit* fl = g[0][kUpdateUnitFrameLength];
  fl->kind = kUpdateUnitFrameLength;
  fl->Set<u32>(kUnitTotalV, totalV);
  CycleMarker(g[0][kUpdateUnitMarker], FrameStartTrigger(), false, r->Get<u32>(kIrEntryWord));
  sUpdateUnit* m = g[1][kUpdateUnitFrameMeta];
  m->kind = kUpdateUnitFrameMeta;
  m->Set<u32>(kMetaExposure, exposure);
  m->Set<u32>(kMetaTotalV, totalV);
  m->Set<u16>(kMetaFrameNumber, r->Get<u16>(kAEFrameNumber));
  m->Set<u16>(kMetaUpdateFlags, u16(kMetaUpdExposure | kMetaUpdFrameLength));
  CycleMarker(g[1][kUpdateUnitMarker], false, false, 0);
  for (auto& group : g)
    if (!irQueue->UpdatePut(group)) {
      irQueue->UpdateReturn(group);
      return -1;
    }
  return 0;
}

int CImageCaptureVano::AEUpdateSplitAndEnqueRepeatingIR(sAEMetaData const* r) {
  u32 count = r->Get<u8>(kAEBracketCount);
  if (count == 0 || count > kAEBracketMax) {
    LUMO_ERR("%s: repeating infrared cycle of %u entries refused (1 to %u)\n", name, count, (unsigned)kAEBracketMax);
    return -1;
  }
  u32 const steps = count < 2 ? 2 : count;
  RepeatingIRFlush(RepeatingIRRunning());
  // The cycle goes in whole or not at all.
  if (irQueue->PoolFree() < (2 + 2 * steps) * kUpdateUnitKinds ||
      irQueue->Depth() < irQueue->UpdateQueueSize() + 2 + 2 * steps) {
    LUMO_ERR("%s: no update groups for a repeating infrared cycle of %u entries\n", name, count);
    return -1;
  }
  u32 previous = 0;
  if (AERepeatingIRLeadingEntries(r, &previous) != 0) return -1;
  bool const atStart = FrameStartTrigger();
  u16 const frame = r->Get<u16>(kAEFrameNumber);
  for (u32 i = 0; i < steps; ++i) {
    u32 const entry = count == 1 ? 0 : i;
    u32 const base = u32(kAEBracketEntries) + entry * kAEBracketEntrySize;
    u32 totalV = r->Get<u32>(base + kEITTotalVSize);
    if (totalV == 0 && sensor != nullptr) totalV = sensor->TotalVSizeGet();
    u32 const exposure = AdjustExposure(r->Get<u32>(base + kEITExposure), totalV);
    u16 gain = r->Get<u16>(base + kEITAnalogGain);
    if (gain < 256) gain = 256;
    u32 const word = r->Get<u32>(kIrEntryWord + 4 * entry);
    u32 const second = r->Get<u32>(kIrEntrySecond + 4 * entry);
    sUpdateGroup a, b;
    irQueue->UpdateFetchFromPool(a, false);
    irQueue->UpdateFetchFromPool(b, false);
    sUpdateUnit* ex = a[kUpdateUnitExposure];
    ex->kind = kUpdateUnitExposure;
    ex->Set<u32>(kUnitExposure, exposure);
    sUpdateUnit* fl = a[kUpdateUnitFrameLength];
    fl->kind = kUpdateUnitFrameLength;
    fl->Set<u32>(kUnitTotalV, totalV);
    sUpdateUnit* pj = a[kUpdateUnitProjector];
    pj->kind = kUpdateUnitProjector;
    pj->Set<u32>(kUnitProjectorForm, 1);
    pj->Set<u32>(kUnitProjectorData, previous);
    pj->Set<u32>(kUnitProjectorData + 4, word);
    pj->Set<u32>(kUnitProjectorData + 8, second);
    CycleMarker(a[kUpdateUnitMarker], atStart, true, word);
    sUpdateUnit* ga = b[kUpdateUnitGain];
    ga->kind = kUpdateUnitGain;
    ga->Set<u16>(kUnitAnalogGain, gain);
    sUpdateUnit* m = b[kUpdateUnitFrameMeta];
    m->kind = kUpdateUnitFrameMeta;
    m->Set<u16>(kMetaAnalogGain, gain);
    m->Set<u16>(kMetaThirdGain, 256);
    m->Set<u16>(kMetaSecondGainWord, 256);
    m->Set<u32>(kMetaProjector, word);
    m->Set<u32>(kMetaProjector + 4, second);
    m->Set<u32>(kMetaProjector + 8, r->Get<u32>(kIrEntryMarker + 4 * entry));
    m->Set<u32>(kMetaExposure, previous);
    m->Set<u32>(kMetaTotalV, totalV);
    m->Set<u16>(kMetaFrameNumber, frame);
    m->Set<u16>(kMetaUpdateFlags, u16(kIrMetaFlags));
    CycleMarker(b[kUpdateUnitMarker], false, true, 0);
    irQueue->UpdatePut(a);
    irQueue->UpdatePut(b);
    previous = exposure;
  }
  return 0;
}

// The new exposure (and gain) goes into every cycle group lit the way the
// metered frame was; the groups due next are edited where they wait.
int CImageCaptureVano::AEUpdateRepeatingIRexp(sAEMetaData const* r) {
  if (!RepeatingIRRunning()) return AEUpdateSplitAndEnque(r, false);
  u32 const mode = r->Get<u32>(kIrPulseMode);
  u32 const exposure = r->Get<u32>(kAEExposure);
  u16 gain = r->Get<u16>(kAEAnalogGain);
  if (exposure == 0) return 0;
  u16 const frame = r->Get<u16>(kAEFrameNumber);
  for (u32 f = 0; f < irQueue->UpdateQueueSize(); ++f) {
    if (!Repeating(irQueue->UnitAt(kUpdateUnitMarker, int(f)))) continue;
    sUpdateUnit* ex = irQueue->UnitAt(kUpdateUnitExposure, int(f));
    sUpdateUnit* fl = irQueue->UnitAt(kUpdateUnitFrameLength, int(f));
    sUpdateUnit* pj = irQueue->UnitAt(kUpdateUnitProjector, int(f));
    sUpdateUnit* ga = irQueue->UnitAt(kUpdateUnitGain, int(f));
    sUpdateUnit* m = irQueue->UnitAt(kUpdateUnitFrameMeta, int(f));
    bool const hasPj = pj->kind == kUpdateUnitProjector, hasMeta = m->kind == kUpdateUnitFrameMeta;
    u32 const word = hasPj ? pj->Get<u32>(kUnitProjectorData + 4) : hasMeta ? m->Get<u32>(kMetaProjector) : ~mode;
    if (word != mode) continue;
    u32 totalV = fl->kind == kUpdateUnitFrameLength ? fl->Get<u32>(kUnitTotalV) : hasMeta ? m->Get<u32>(kMetaTotalV) : 0;
    if (totalV == 0 && sensor != nullptr) totalV = sensor->TotalVSizeGet();
    u32 const limited = AdjustExposure(exposure, totalV);
    if (ex->kind == kUpdateUnitExposure) ex->Set<u32>(kUnitExposure, limited);
    if (hasPj) pj->Set<u32>(kUnitProjectorData, limited);
    if (gain >= 256 && ga->kind == kUpdateUnitGain) ga->Set<u16>(kUnitAnalogGain, gain);
    if (hasMeta) {
      m->Set<u32>(kMetaExposure, limited);
      if (gain >= 256) m->Set<u16>(kMetaAnalogGain, gain);
      m->Set<u16>(kMetaFrameNumber, frame);
    }
  }
  return 0;
}

int CImageCaptureVano::AEUpdateCancelRepeatingIR(sAEMetaData const* r) {
  if (!RepeatingIRRunning()) return 0;
  RepeatingIRFlush(true);
  return AERepeatingIRLeadingEntries(r, nullptr);
}

int CImageCaptureVano::AeControlRepeatIREnque(sAEMetaData* r) {
  if (irQueue == nullptr) return -1;
  switch (r->Get<u32>(kAEResultKind)) {
    case kIrResultStart: return AEUpdateSplitAndEnqueRepeatingIR(r);
    case kIrResultExposure: return AEUpdateRepeatingIRexp(r);
    case kIrResultCancel: return AEUpdateCancelRepeatingIR(r);
    default:
      LUMO_ERR("%s: exposure result kind %u not handled on this camera\n", name, r->Get<u32>(kAEResultKind));
      return -1;
  }
}

int CImageCaptureVano::AEUpdateRepeatingIRVsize(sAEMetaData const* r) {
  if (r == nullptr || r->Get<u16>(kAEFlags) == 0) return 0;
  bool const cycle = RepeatingIRRunning();
  if (cycle && r->Get<u32>(kAEResultKind) == kIrResultLengthOnly) return 0;
  if (!cycle || projectorBracket) return AEUpdateSplitAndEnque(r, true);
  u32 const totalV = r->Get<u32>(kAETotalVSize);
  if (totalV == 0) return 0;
  for (u32 f = 0; f < irQueue->UpdateQueueSize(); ++f) {
    if (!Repeating(irQueue->UnitAt(kUpdateUnitMarker, int(f)))) continue;
    sUpdateUnit* fl = irQueue->UnitAt(kUpdateUnitFrameLength, int(f));
    sUpdateUnit* m = irQueue->UnitAt(kUpdateUnitFrameMeta, int(f));
    if (fl->kind == kUpdateUnitFrameLength)
      fl->Set<u32>(kUnitTotalV, totalV);
    else if (m->kind == kUpdateUnitFrameMeta)
      m->Set<u32>(kMetaTotalV, totalV);
  }
  return 0;
}

int CImageCaptureVano::SplitAEIRLeadingBKT(sUpdateUnit units[kIRLeadingUnits]) {
  if (units == nullptr) return -1;
  for (u32 i = 0; i < kIRLeadingUnits; ++i) {
    memset(&units[i], 0, sizeof units[i]);
    units[i].kind = kUpdateUnitEmpty;
  }
  u32 const n = irQueue != nullptr ? irQueue->UpdateQueueSize() : 0;
  if (n < kIRLeadingMinGroups) {
    LUMO_ERR("%s: leading bracket: %u infrared update groups queued, %u needed\n", name, n,
             (unsigned)kIRLeadingMinGroups);
    return -1;
  }
  // A frame-start group carries the frame's length (or is marked for the
  // rising edge) and no frame record: the read starts after it.
  sUpdateUnit const* head = irQueue->UnitAt(kUpdateUnitMarker, 0);
  bool const frameStart = irQueue->UnitAt(kUpdateUnitFrameLength, 0)->kind == kUpdateUnitFrameLength ||
                          (head->kind == kUpdateUnitMarker && head->Get<u8>(kUnitMarkerAtFrameStart) != 0);
  u32 const first = frameStart ? 1 : 0;
  eUpdateUnitID const read[kIRLeadingUnits] = {kUpdateUnitFrameMeta, kUpdateUnitExposure, kUpdateUnitFrameMeta};
  for (u32 f = 0; f < n; ++f) {
    sUpdateGroup g;
    if (!irQueue->UpdateGet(g)) break;
    if (f >= first && f < first + kIRLeadingUnits) {
      units[f - first] = *g[read[f - first]];
      units[f - first].tag = 0;  // a copy belongs to no split of this queue
    }
    // Just taken off the rings: there is room for it at the tail.
    if (!irQueue->UpdatePut(g)) irQueue->UpdateReturn(g);
  }
  return 0;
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
      rc = AeControlRepeatIREnque(r);
      if (rc != 0) return rc;
      break;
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
    RequestedRateFloorApply(r);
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
      if (flash) BracketEntryMarkSet(r, i);
      if (AEUpdateSplitAndEnque(r, option) != 0) rc = -1;
      BracketEntryMarkClear();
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
    RequestedRateFloorApply(r);
    r->Set<u16>(kAEThirdGain, r->Get<u16>(kAEDigitalGain));
    r->Set<u16>(kAEDigitalGain, 256);
    AdjustExposure(r, true);
    AdjustAEGains(r);
    r->Set<u16>(kAEFrameNumber, u16(first + i));
    r->Set<u32>(kAEResultKind, kAEResultSequence);
    MergeFlags(currentRecord, r->Get<u32>(kAEFlags));
    // Every frame of a sequence is a bracket entry's: its record carries
    // the entry's marks as a flash bracket's frames do (the exposure
    // filter's wait for the last frame, the statistics' bracket windows,
    // the face networks' bracket kind, auto-focus's bracket hold).
    BracketEntryMarkSet(r, i);
    if (AEUpdateSplitAndEnque(r, option) != 0) rc = -1;
    BracketEntryMarkClear();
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
