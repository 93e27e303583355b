// The infrared auto-exposure core on the colour core's state and records.
#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIR.h"

#include <string.h>

#include "common/Unaligned.h"
#include "drivers/Algorithm/3A/CAEAFE/AECoreFrameMeta.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEBracketingRecord.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/FESTAT/FEStatAWBRecords.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CLogger.h"

using namespace aebkt;

namespace {

// The marker values go into resultKind: 2 for aeMode 5, 256 for a pending probe pair, and 1 or 6
// for a repeat sequence with or without planned frames. An ordinary frame carries 0.
enum : u32 {
  kManualExposureMaxCode = 51739,  // manual exposure code meaning "the sensor's longest"
  kFaceSizeLarge = 400,
  kLevelBudget = 637500,
  kRepeatMarker = 1,
  kRepeatEmptyMarker = 6,
  kMode5Marker = 2,
  kProbeMarker = 256,
  kResultOffset96 = 96,
  kTraceLevel = 20,
  kAEUpdExposureBit = 0x2,  // the update mask writes the exposure
};

// The copy through memcpy lets the offset be unaligned. Neither reader checks a bound, so callers
// test the header pointer first and pass offsets that lie inside the header.
u16 Hdr16(u8 const* h, u32 off) {
  u16 v;
  memcpy(&v, h + off, 2);
  return v;
}
u32 Hdr32(u8 const* h, u32 off) {
  u32 v;
  memcpy(&v, h + off, 4);
  return v;
}
// Capture's copies of a stored frame's exposure and gains (0x6C8-0x6D1)
// stay clear of the infrared words.
constexpr bool ClearOfStoredCopies(u32 at) {
  // A four-byte word passes if it ends at or before the copies, or starts at or after them. With
  // the copies starting at 0x6C8, a word at 0x6C4 passes and one at 0x6C6 does not.
  return at + 4 <= offsetof(sCIspMetaDataSharedAE, replayExposureUs) ||
         at >= offsetof(sCIspMetaDataSharedAE, reserved6D2);
}
static_assert(ClearOfStoredCopies(kHostAEIrFlowType) && ClearOfStoredCopies(kHostAEIrFlowParam) &&
              ClearOfStoredCopies(kHostAEIrFDStatus) && ClearOfStoredCopies(kHostAEIrFaceSizeClass) &&
              ClearOfStoredCopies(kHostAEIrHist90Bin) && ClearOfStoredCopies(kHostAEIrFaceRect));

// A word that would run past the end of the host section is dropped without a message. memcpy
// keeps the write valid at offsets that are not a multiple of four.
void HostPut32(sCIspMetaDataSharedAE* host, u32 off, u32 v) {
  if (off + 4 <= sizeof(sCIspMetaDataSharedAE)) memcpy(reinterpret_cast<u8*>(host) + off, &v, 4);
}

}  // namespace

CAEAFEIR::CAEAFEIR(char const* name, CObject* parent) : CAEAFE(name, parent) {
  // The colour constructor ran its own Initialize and ranges; the infrared
  // defaults follow now that the object is whole.
  memset(&irSensor, 0, sizeof irSensor);
  // The order of these two calls matters. Initialize clears irMeta through initIRMeta, and
  // InitExposureModeRanges then fills maxExposure and sensitivityProduct from the computed ranges;
  // the other way round those values would be lost.
  Initialize();
  InitExposureModeRanges(&eitModeRanges);
}

CAEAFEIR::~CAEAFEIR() {}

// The base part runs first so that the infrared targets, minimum exposure and integration limit
// set below replace the colour defaults. irSensor is not cleared here, so a later call keeps the
// last sensor readings.
void CAEAFEIR::Initialize() {
  CAEAFE::Initialize();
  SetTargetBrightness(kIrAETarget);
  SetFaceTargets(kIrAETarget, savedFaceTargets[1]);
  minExposureUs = minExposureCopy = kIrAEDefaultMinExposureUs;
  minExposureSet = false;
  flowType = 0xFFFFFFFFu;
  fdStatus = 0;
  faceSizeClass = 0;
  property269 = false;
  allSix = false;
  u32 const maxUs = kIrAEMaxIntegrationUs;
  SetMaxIntegrationTime(&maxUs);
  secondaryValid = false;
  probePending = probeByte = false;
  lastSplitLit = false;
  probeSequence = 0;
  // Comes last because it derives its exposure limit from the integration limits and its frame
  // rate from the frame height, which have to be settled by then.
  initIRMeta(&irMeta);
}

// Puts the metering record into its state before the first frame. A value of -1 in faceBrightness
// and histogram90Bin means "no measurement", as opposed to a measured 0, and the gains of 256 are
// 1.0 in 8.8 format.
void CAEAFEIR::initIRMeta(sIrAEMeta* m) {
  memset(m, 0, sizeof *m);
  m->frameRate = u16(VsizeToFrameRate(virtFrmHeight));
  u32 const ticks = u32(maxIntegrationTicks ? maxIntegrationTicks : maxIntegrationEIT);
  m->maxExposure = ExposureToExpTimeUS(ticks);
  // currentExposure has just been cleared, so the product starts at 0; InitExposureModeRanges and
  // fdIrAE supply a working value later. The test on ticks avoids a division by zero.
  m->sensitivityProduct = ticks ? float(double(maxIntegrationEIT) * m->currentExposure / ticks) : 0.0f;
  m->projectorLevel = m->floodLevel = kIrAELevelDefault;
  m->levelBudget = kLevelBudget;
  m->faceTarget = m->sceneTarget = kIrAETarget;
  m->gainFactor = 1.0f;
  m->faceBrightness = -1;
  m->target = kIrAETarget;
  m->histogram90Bin = -1;
  m->nextAnalogGain = m->nextDigitalGain = 256;
  SetFaceTargets(kIrAETarget, savedFaceTargets[1]);
  inputTargetBrightness = kIrAETarget;
}

// The base call has to come first because maxHighAGCEIT is read from the ranges it is given to
// fill. The minimum exposure is passed as 0 unless property 274 has set one, which leaves the
// choice to IrExposureRanges.
void CAEAFEIR::InitExposureModeRanges(EITModeRanges* ranges) {
  CAEAFE::InitExposureModeRanges(ranges);
  sIrFrameTiming t{sensorClockHz, virtFrmWidth, virtFrmHeight, maxVirtFrmHeight};
  u32 const ticks = u32(maxIntegrationTicks ? maxIntegrationTicks : maxIntegrationEIT);
  irRanges = IrExposureRanges(t, ticks, ranges ? ranges->maxHighAGCEIT : 0, minEIT, minExposureSet ? minExposureUs : 0);
  // irMeta and minExposureCopy are what Limits reads, so the new ranges reach the next exposure
  // calculation only through these copies.
  irMeta.maxExposure = irRanges.maxExposureL0;
  irMeta.sensitivityProduct = irRanges.sensitivityProduct;
  minExposureCopy = irRanges.minExposure;
  probeTicks = irRanges.probeTicks;
}

int CAEAFEIR::PropertyWrite(u32 id, u32 value) {
  switch (id) {
    case 274:
      // Both fields are set so that Limits uses the new minimum at once. The flag makes the next
      // InitExposureModeRanges pass it on as well, and that call may replace minExposureCopy with
      // the value it gets back.
      minExposureUs = minExposureCopy = value;
      minExposureSet = true;
      return 0;
    case 269:
      property269 = value != 0;
      return 0;
    default:
      return CAEAFE::PropertyWrite(id, value);
  }
}

int CAEAFEIR::PropertyRead(u32 id, u32* value) {
  if (id == 269) {
    if (value == nullptr) return -1;
    *value = property269 ? 1 : 0;
    return 0;
  }
  return CAEAFE::PropertyRead(id, value);
}

// Records what the sensor applied to the frame being metered. With no metadata the readings of the
// previous frame stay in force.
void CAEAFEIR::ReadIrSensorConfig(sMetaData const* meta) {
  if (meta == nullptr) return;
  irSensor.exposureTicks = AEMetaIntegration(meta);
  irSensor.frameLines = AEMetaMinFrameLength(meta);
  irSensor.analogGain = AEMetaGain(meta, 0);
  irSensor.digitalGain = AEMetaGain(meta, 1);
  irSensor.thirdGain = AEMetaGain(meta, 2);
  // A flood-lit frame is marked in the frame type by image capture.
  irSensor.illuminatorKind = (UnalignedLoad<u32>(&meta->frameType) & 4) ? 3 : 0;
}

// A zero in shutterLimitTimeUs or in the sensor's maximum means "not set", and the general
// infrared maximum is used in its place, so neither limit turns into an exposure of 0 by default.
sIrExposureLimits CAEAFEIR::Limits() const {
  sIrExposureLimits l;
  l.maxExposureL0 = irMeta.maxExposure;
  l.baseLimit = shutterLimitTimeUs ? shutterLimitTimeUs : irMeta.maxExposure;
  l.sensorMaxExposure = irSensor.maxExposureUs ? irSensor.maxExposureUs : irMeta.maxExposure;
  l.minExposure = minExposureCopy;
  l.maxGain = maxHighAGC;
  return l;
}

// Runs the colour estimate first, because fdIrAE takes curSceneBrightnessEstimate as its scene
// brightness, and then replaces the estimate with the infrared metering. If the frame is skipped,
// irMeta still holds the last metered frame and its values are published again.
void CAEAFEIR::EstimateCurrentBrightness() {
  CAEAFE::EstimateCurrentBrightness();
  ReadIrSensorConfig(metaData);
  u32 const k = irSensor.illuminatorKind;
  if ((k == 0 || k == 3) && !irSensor.skip) {
    u8 const* h = reinterpret_cast<u8 const*>(meteringStats);
    u32 const* hist = nullptr;
    if (h != nullptr && Hdr16(h, kFEStatHistEnable) != 0) {
      // The histogram block follows the row and column sums and the chroma
      // histogram in the misc area; its first 256 bins are the luma bins.
      u64 off = u64(Hdr32(h, kFEStatMiscOffset)) + 0x1300;
      // Each block takes up room only when it is enabled. With a misc offset of 0x4000 and only
      // row sums of height 480 enabled, the histogram starts at 0x4000 + 0x1300 + 0x1E0 = 0x54E0.
      if (Hdr16(h, kFEStatRowSumEnable)) off += Hdr16(h, kFEStatRowSumHeight);
      if (Hdr16(h, kFEStatColSumEnable)) off += Hdr16(h, kFEStatColSumWidth);
      if (Hdr16(h, kFEStatColorHistEnable)) off += kFEStatColorHistBytes;
      // The bins are read directly as 32-bit words, so an offset that is not a multiple of four
      // leaves hist null and the frame is metered without a percentile.
      if ((off & 3) == 0) hist = reinterpret_cast<u32 const*>(h + off);
    }
    fdIrAE(tileBrightness, nullptr, hist, &irMeta);
  }
  // computeIRExposureParameters copied this same target into irMeta, so after a metered frame
  // nothing changes here. After a skipped one it brings back the target that belongs to the
  // brightness published below.
  inputTargetBrightness = irMeta.target;
  meteredBrightness = irMeta.meteredBrightness;
  // A black frame gives an estimate of 1 rather than 0.
  curSceneBrightnessEstimate = irMeta.meteredBrightness > 1 ? irMeta.meteredBrightness : 1;
  targetSceneBrightness = irMeta.target;
}

// Gathers one frame's inputs in the units the metering works in: exposure in microseconds, the
// window from the statistics header and the faces scaled to that header.
// computeIRExposureParameters then does the metering.
void CAEAFEIR::fdIrAE(const u32 tiles[16][32], const u32 (*second)[32], const u32* histogram, sIrAEMeta* m) {
  m->frameRate = u16(VsizeToFrameRate(irSensor.frameLines ? irSensor.frameLines : virtFrmHeight));
  m->currentExposure = ExposureToExpTimeUS(irSensor.exposureTicks);
  // Here nextAnalogGain holds the gain of the current frame, with 256 (1.0) standing in for a
  // missing reading. calculateNextSettings reads it as its input and then overwrites it with the
  // next gain.
  m->nextAnalogGain = irSensor.analogGain ? irSensor.analogGain : 256;
  // Exposure times gain with the 8.8 scale removed: 2000 us at a gain of 512 gives 4000.
  m->product = float(double(m->currentExposure) * m->nextAnalogGain / 256.0);
  m->sensitivityProduct = IrSensitivityProduct(maxIntegrationEIT, m->currentExposure, irSensor.exposureTicks);
  u8 const* h = reinterpret_cast<u8 const*>(meteringStats);
  u32 hScale = 0x10000, vScale = 0x10000;
  if (h != nullptr) {
    m->window.x = Hdr16(h, kFEStatTileStartX);
    m->window.y = Hdr16(h, kFEStatTileStartY);
    m->window.width = Hdr16(h, kFEStatTileRegionW);
    m->window.height = Hdr16(h, kFEStatTileRegionH);
    hScale = Hdr32(h, kFEStatScaleX);
    vScale = Hdr32(h, kFEStatScaleY);
  }
  m->sceneBrightness = curSceneBrightnessEstimate;
  sCIspFDRect faces[kIrAEMaxFaces];
  u32 count = 0;
  if (fdExposureState != nullptr) {
    u32 const n = fdExposureState->descr.faceCount;
    // The face table is local and holds kIrAEMaxFaces entries, so a larger count in the descriptor
    // has to be cut before the copy.
    count = n < kIrAEMaxFaces ? n : kIrAEMaxFaces;
    for (u32 i = 0; i < count; ++i) faces[i] = IrScaleFaceRect(fdExposureState->faceRects[i], hScale, vScale);
  }
  computeIRExposureParameters(tiles, second, histogram, i32(count), count ? faces : nullptr, m);
}

// Meters the tiles, weighing in the faces and the histogram when they are there, and stores the
// outcome in m. All the faces go to IrMeterFrame, but only the first is kept for the host section.
void CAEAFEIR::computeIRExposureParameters(const u32 tiles[16][32], const u32 (*)[32], const u32* histogram,
                                           i32 faceCount, const sCIspFDRect* face, sIrAEMeta* m) {
  sIrMeterResult const r = IrMeterFrame(tiles, histogram, face, faceCount, m->window, m->sceneBrightness);
  if (histogram != nullptr) m->histogram90Bin = r.histogram90Bin;
  else m->histogram90Bin = -1;  // no histogram block: no percentile
  m->faceBrightness = r.faceBrightness;
  m->meteredBrightness = r.meteredBrightness;
  m->target = inputTargetBrightness;
  // The tile parameter is really a pointer, so the size is taken from the destination. The caller
  // must pass a full 16 by 32 table even when fewer tiles are in use.
  memcpy(m->tiles, tiles, sizeof m->tiles);
  m->faceCount = faceCount > 0 ? u32(faceCount) : 0;
  if (faceCount > 0 && face != nullptr) m->face = face[0];
  else memset(&m->face, 0, sizeof m->face);
}

u32 CAEAFEIR::calculateFaceAverage(const u32 tiles[16][32], const sCIspFDRect* face, sCAEIRGeometry window) const {
  return face != nullptr ? IrCalculateFaceAverage(tiles, *face, window) : 0;
}

// Copies the state into a plain struct, lets IrCalculateNextSettings advance it, and copies it
// back. The gain goes in as the current one and comes out as the next, so a second call without
// fdIrAE in between starts from the gain just computed.
void CAEAFEIR::calculateNextSettings(sIrAEMeta* m) {
  sIrAEState st{};
  st.aeMode = aeMode;
  st.illuminatorKind = irSensor.illuminatorKind;
  st.currentExposure = m->currentExposure;
  st.currentGain = m->nextAnalogGain ? m->nextAnalogGain : 256;
  st.target = m->target;
  st.meteredBrightness = m->meteredBrightness;
  st.projectorLevel = m->projectorLevel;
  st.floodLevel = m->floodLevel;
  st.frameCounter = m->frameCounter;
  st.saturationFrame = m->saturationFrame;
  st.secondary = secondary;
  st.secondaryValid = secondaryValid;
  st.probePending = probePending;
  st.probeByte = probeByte;
  IrCalculateNextSettings(st, Limits());
  m->nextExposure = st.next.exposure;
  m->nextAnalogGain = st.next.analogGain;
  m->nextDigitalGain = st.next.digitalGain;
  m->illuminatorLevel = st.illuminatorLevel;
  m->frameCounter = st.frameCounter;
  m->saturationFrame = st.saturationFrame;
  // The secondary setting and the probe flags outlive the call: GetMetaDataBracketingIR takes its
  // batch setting from secondary, and GetMetaData sends the probe pair when probePending is set.
  secondary = st.secondary;
  secondaryValid = st.secondaryValid;
  probePending = st.probePending;
  probeByte = st.probeByte;
  m->previousSceneBrightness = m->sceneBrightness;
  // Without a face the cast turns -1 into 0xFFFFFFFF, so this is not a brightness to compare
  // without a check.
  m->previousFaceBrightness = u32(m->faceBrightness);
}

// The target EIT and the last argument are ignored; the split follows from the brightness and
// target in irMeta. Each call also advances the frame counter, the probe state and lastSplitLit,
// so it is not a free query even when out is a scratch copy.
void CAEAFEIR::SetParamsToMeetTargetEIT(u64, EITUpdateParams* out, u32) {
  if (out == nullptr) return;
  calculateNextSettings(&irMeta);
  bool const lit = irMeta.illuminatorLevel != 0 && aeMode != 2;
  u32 next = irMeta.nextExposure;
  if (lit && irSensor.maxExposureUs != 0 && next > irSensor.maxExposureUs) next = irSensor.maxExposureUs;
  // The capped value is written back because StoreGAZNAEParams and GetMetaDataBracketingIR read
  // the exposure from irMeta and must see the one that goes into the record.
  irMeta.nextExposure = next;
  u32 const ticks = IrUsToTicks(sensorClockHz, next);
  sIrFrameTiming t{sensorClockHz, virtFrmWidth, virtFrmHeight, maxVirtFrmHeight};
  u32 const applied = irSensor.exposureTicks;
  u16 const mask = IrSplitUpdateMask(aeMode, applied, ticks, paramsChanged);
  // The frame after a lit one is lengthened too: the dark time follows the
  // lit exposure. Without an exposure update the exposure in force stays,
  // and the frame is long enough for that one.
  u32 const lengthExposure = (mask & kAEUpdExposureBit) ? next : ExposureToExpTimeUS(applied);
  u32 const lines = IrFrameLines(t, lengthExposure, lit || lastSplitLit);
  // Updated only after the frame length is computed. Set any earlier, it would hide the lit frame
  // before this one, and the dark frame that follows would not be lengthened.
  lastSplitLit = lit;
  out->exposure = ticks;
  out->vFrameSize = lines;
  out->sifrOn = 0;
  out->sifrExposure = 0;
  out->sifrAnalogGain = out->sifrDigitalGain = 0;
  out->sifrLines = 0;
  out->sifrBlend = 0.0f;
  out->sifrTurningOff = 0;
  out->analogGain = irMeta.nextAnalogGain;
  out->digitalGain = irMeta.nextDigitalGain;
  // Byte 96 is the second word of reserved92 in EITUpdateParams.
  UnalignedStore(reinterpret_cast<u8*>(out) + kResultOffset96, u32(256));
  // Must follow the exposure and gain assignments, since the EIT is computed from the record as it
  // stands.
  out->eit = ComputeEIT(out, 256);
  out->updateMask = mask;
  lastSplitExposure = out->exposure;
  lastSplitAnalogGain = out->analogGain;
  lastSplitDigitalGain = out->digitalGain;
}

// Writes frame j of a sequence: its record if one is given, and those per-frame words whose bit is
// set in listsSet. Words without their bit keep what the result already holds. The cast requires
// that out is really an sAEMetaDataExt.
void CAEAFEIR::WriteIrFrame(sAEMetaData* out, u32 j, const sIrBktFrame& f, EITUpdateParams const* rec) {
  if (j >= kIrAEMaxFrames) return;
  sAEMetaDataExt* ext = static_cast<sAEMetaDataExt*>(out);
  if (rec != nullptr) BktFramePut(ext, kAEBktFrames, j, *rec);
  if (f.listsSet & 1) out->Set<u32>(kIrAEFrameInfo + 4 * j, f.info);
  if (f.listsSet & 2) out->Set<u32>(kIrAEFrameZero + 4 * j, f.level);
  if (f.listsSet & 4) out->Set<u32>(kIrAEFrameSecondKind + 4 * j, f.secondKind);
  if (f.listsSet & 8) out->Set<u32>(kIrAEFrameMarker + 4 * j, f.marker);
}

void CAEAFEIR::WriteIrHost(sCIspMetaDataSharedAE* host) const {
  if (host == nullptr) return;
  HostPut32(host, kHostAEIrFlowType, flowType);
  HostPut32(host, kHostAEIrFlowParam, flowParam);
  HostPut32(host, kHostAEIrFDStatus, fdStatus);
  HostPut32(host, kHostAEIrFaceSizeClass, faceSizeClass);
  bool const face = irMeta.faceCount > 0;
  // With no face all four words are 0xFFFFFFFF, so a reader can tell that from a face at position
  // 0.
  HostPut32(host, kHostAEIrFaceRect, face ? u32(irMeta.face.x) : 0xFFFFFFFFu);
  HostPut32(host, kHostAEIrFaceRect + 4, face ? u32(irMeta.face.y) : 0xFFFFFFFFu);
  HostPut32(host, kHostAEIrFaceRect + 8, face ? u32(irMeta.face.width) : 0xFFFFFFFFu);
  HostPut32(host, kHostAEIrFaceRect + 12, face ? u32(irMeta.face.height) : 0xFFFFFFFFu);
  u32 const cols = numTilesX < 32 ? numTilesX : 32, rows = numTilesY < 16 ? numTilesY : 16;
  for (u32 r = 0; r < rows; ++r)
    for (u32 c = 0; c < cols; ++c) {
      u32 const v = irMeta.tiles[r][c];
      // Rows are packed by the number of columns in use, not by 32: with 24 columns, row 2 column
      // 3 lands at index 51. Values above 65535 are held at 65535 instead of wrapping to a dark
      // tile.
      host->tileData[r * cols + c] = u16(v > 0xFFFF ? 0xFFFF : v);
    }
  HostPut32(host, kHostAEIrHist90Bin, u32(irMeta.histogram90Bin));
}

// Lets the colour core fill the result, then adds the illuminator words, the marker, a pending
// probe pair and the host section. The update mask is read after the base call because it decides
// which illuminator words are written.
void CAEAFEIR::GetMetaData(sMetaData const* meta, sAEMetaData* out, sCIspMetaDataSharedAE* host, sFlashMetaData* flash,
                           sCIspMetaDataSharedCTMStats* ctm) {
  if (out == nullptr) return;
  CAEAFE::GetMetaData(meta, out, host, flash, ctm);
  u16 const mask = out->updateMask;
  // 1. The illuminator words.
  if (mask & kAEUpdProjectorBlock) {
    memcpy(out->At(kIrAEDescriptor), irDescriptor, sizeof irDescriptor);
  } else if (mask & kAEUpdProjectorPulse) {
    out->Set<u32>(kIrAEIlluminatorState, NextFrameLit() ? 3u : 0u);
    out->Set<u32>(kIrAEIlluminatorState + 4, 0);
    out->Set<u32>(kIrAEIlluminatorState + 8, 0);
    out->Set<u32>(kIrAEIlluminatorState + 12, 0xFFFFFFFFu);
  }
  // 2.
  out->Set<u32>(kIrAEFlowTypeWord, flowType);
  // 3. The marker word and the probe sequence.
  u32 marker = 0;
  u32 frames = 0;
  // Mode 5 comes before the probe. A probe pending at that moment is not sent and its flags are
  // left as they are.
  if (aeMode == 5) {
    marker = kMode5Marker;
  } else if (probePending) {
    marker = kProbeMarker;
    frames = 2;
    sIrBktFrame plan[2];
    IrPlanProbeSequence(probeByte, mask, out->vFrameSize, out->exposure, probeTicks, plan);
    for (u32 j = 0; j < 2; ++j) {
      // Each record starts from currentParams, so the fields that the plan does not set, such as
      // the focus position, carry over.
      EITUpdateParams rec = currentParams;
      rec.updateMask = plan[j].updateMask;
      rec.vFrameSize = plan[j].lines;
      rec.exposure = plan[j].exposureTicks;
      rec.analogGain = plan[j].analogGain;
      rec.digitalGain = plan[j].digitalGain;
      rec.bracketKind = plan[j].bracketKind;
      rec.isFirstFrame = plan[j].isFirstFrame;
      rec.isLastFrame = plan[j].isLastFrame;
      WriteIrFrame(out, j, plan[j], &rec);
      currentParams.bracketKind = rec.bracketKind;
    }
    out->Set<u8>(kAEBktFrameCount, 2);
    // Cleared once the pair is in the result, so the next frame does not send it again.
    probePending = probeByte = false;
  }
  // Written on each call, 0 included, so a marker left from an earlier result cannot survive.
  // SetProjectorRepeatSequence needs its own marker and therefore calls the base version directly.
  out->resultKind = marker;
  // 4. Trace.
  if (DbgLevelGet() >= i32(kTraceLevel)) {
    double const expMs = ExposureToExpTimeUS(out->exposure) / 1000.0;
    // Lines times line width gives clock ticks, the unit the conversion expects. The product is
    // formed in 64 bits before it is narrowed.
    double const vMs = ExposureToExpTimeUS(u32(u64(out->vFrameSize) * virtFrmWidth)) / 1000.0;
    u32 const ir = out->Get<u32>(kIrAEIlluminatorState);
    if (frames == 2) {
      for (u32 j = 0; j < 2; ++j) {
        EITUpdateParams r = BktFrameGet(static_cast<sAEMetaDataExt*>(out), kAEBktFrames, j);
        CLogger::Print(j == 0 ? "AE-IR:AE#0 (0x%x, %d)(ec %d), exp %.3f(%u), vTime %.3f, ag 0x%x, aemode %u, ir %u\n"
                              : "AE-IR:AE#1 (0x%x, %d)(ec %d), exp %.3f(%u), vTime %.3f, ag 0x%x, aemode %u, ir %u\n",
                       unsigned(r.updateMask), int(marker), int(frames), ExposureToExpTimeUS(r.exposure) / 1000.0,
                       unsigned(r.exposure), vMs, unsigned(r.analogGain), unsigned(aeMode), unsigned(ir));
      }
    } else {
      CLogger::Print("AE-IR:AE# (0x%x, %d), exp %.3f(%u), vTime %.3f, ag 0x%x, aemode %u, ir %u\n", unsigned(mask),
                     int(marker), expMs, unsigned(out->exposure), vMs, unsigned(out->analogGain), unsigned(aeMode),
                     unsigned(ir));
    }
  }
  // 5.
  WriteIrHost(host);
}

void CAEAFEIR::GetMetaDataExpManual(sMetaData const* meta, sAEMetaDataExt* ext, CAEManualExposureGainSet* m,
                                    sCIspMetaDataSharedAE* host, sCIspMetaDataSharedCTMStats* ctm,
                                    SensorConfigParams* cfg) {
  if (m != nullptr && m->timeUs == kManualExposureMaxCode) {
    u32 const maxUs = irSensor.maxExposureUs ? irSensor.maxExposureUs : irMeta.maxExposure;
    // The code is replaced in the caller's own struct, and before the base call, which would
    // otherwise take 51739 as a time in microseconds.
    m->timeUs = maxUs;
  }
  CAEAFE::GetMetaDataExpManual(meta, ext, m, host, ctm, cfg);
}

// The size is the longer side of the first face, so 300 by 420 gives 420. No face gives 0, as does
// one whose sides are not positive.
u32 CAEAFEIR::CurrentFaceSize() const {
  if (fdExposureState == nullptr || fdExposureState->descr.faceCount == 0) return 0;
  sCIspFDRect const& f = fdExposureState->faceRects[0];
  i32 const s = f.width > f.height ? f.width : f.height;
  return s > 0 ? u32(s) : 0;
}

void CAEAFEIR::SetFaceData(sCIspFDProcDescr const* header, sCIspFDProcFaceDescr const* faces,
                           sCIspMetaDataSharedAE const* shared) {
  CAEAFE::SetFaceData(header, faces, shared);
  bool const present = header != nullptr && header->faceCount > 0 && faces != nullptr;
  // The limit is exclusive: a size of 400 gives class 2 and 401 gives class 4. Having no face also
  // gives class 2. This follows the base call so that the size comes from the new face data.
  faceSizeClass = present && CurrentFaceSize() > kFaceSizeLarge ? 4 : 2;
  // The host section is written with the frame's result (GetMetaData).
}

// Seeds irMeta with a given setting as though it had been computed, so that StoreGAZNAEParams can
// save it. The digital gain is fixed at 256 (1.0), and strobe types other than 3 leave the
// projector level at 0.
void CAEAFEIR::initGAZNAEParams(u32 exposureUs, u16 gain, u32 strobeType) {
  irMeta.currentExposure = irMeta.nextExposure = exposureUs;
  irMeta.nextAnalogGain = gain;
  irMeta.nextDigitalGain = 256;
  irMeta.projectorLevel = strobeType == 3 ? u32(kIrAELevelDefault) : 0u;
  irMeta.product = float(double(gain) * exposureUs / 256.0);
}

// Saves the next setting together with its lit state and the face size. Once gaznValid is set,
// GetMetaDataBracketingIR uses the saved face size instead of the current one.
void CAEAFEIR::StoreGAZNAEParams(bool lit) {
  gaznExposureTicks = IrUsToTicks(sensorClockHz, irMeta.nextExposure);
  gaznAnalogGain = irMeta.nextAnalogGain;
  gaznDigitalGain = irMeta.nextDigitalGain;
  gaznKind = lit ? 3 : 0;
  gaznFaceSize = CurrentFaceSize();
  gaznValid = true;
}

void CAEAFEIR::SetMiscAEParams(sAEIRMiscParam const* p) {
  if (p == nullptr) return;
  switch (p->kind) {
    case 0:
      flowType = p->words[0];
      flowParam = p->words[1];
      break;
    case 1:
      fdStatus = p->words[0];
      break;
    case 2:
      // Only the low byte counts, so a word of 0x100 reads as off.
      allSix = u8(p->words[0]) != 0;
      break;
    default:
      CLogger::Print("%s: misc parameter kind %u refused\n", Name(), unsigned(p->kind));
      break;
  }
}

// Fills currentParams for one bracket frame. The EIT has to be computed before the ratio and the
// EV offset, which compare it with the base.
void CAEAFEIR::SetUpBktProjectorEitUpdateParam(u32 exposureTicks, u32 frameLines, u16 analogGain, i32 frameIndex,
                                               i32 frameCount, u64 base, u32 mode) {
  EITUpdateParams& p = currentParams;
  p.exposure = exposureTicks;
  p.vFrameSize = frameLines;
  p.analogGain = analogGain;
  p.digitalGain = 256;
  p.eit = ComputeEIT(&p, 256);
  p.bracketKind = u8(mode);
  // The ratio is base over frame in 1/256 steps: a base of 1000 against a frame EIT of 4000 gives
  // 64, a quarter. A zero EIT skips the division, and the result is then held between 1 and the
  // largest 32-bit value.
  u64 const r = p.eit ? base * 256 / p.eit : 0;
  p.eitRatio = u32(r < 1 ? 1 : r > 0xFFFFFFFFu ? 0xFFFFFFFFu : r);
  p.evOffset = LogOffset(p.eit, base);
  p.isFirstFrame = frameIndex == 0;
  p.isLastFrame = frameIndex == frameCount - 1;
  p.updateMask = (mode >= 10 && mode <= 13) ? u16(kIrAEMaskBracket)
                 : mode == 14                ? u16(kIrAEMaskDescriptor)
                                             : u16(kIrAEMaskPlain);
  if (DbgLevelGet() >= i32(kTraceLevel))
    CLogger::Print("IRBkt mode %d, exp/v/g (%dus/%dus/0x%x), #%d\n", int(mode), int(ExposureToExpTimeUS(exposureTicks)),
                   int(ExposureToExpTimeUS(u32(u64(frameLines) * virtFrmWidth))), unsigned(analogGain), int(frameIndex));
}

// Plans an infrared bracket and writes its frames into the result. Other kinds go to the colour
// bracketing. The return value is the number of frames, or -1 if the request is refused.
i32 CAEAFEIR::GetMetaDataBracketingIR(u64 base, sAEBracketingParams const* request, sAEMetaDataExt* ext,
                                      sCIspMetaDataSharedAE* hostAE, sCIspMetaDataSharedCTMStats* ctm,
                                      sMetaData const* meta) {
  if (request == nullptr || ext == nullptr) return -1;
  u32 const kind = request->bracketKind;
  if (!((kind >= 10 && kind <= 14) || kind == 100)) {
    GetMetaDataBracketing(base, 0, request->frameCount, request, ext, hostAE, ctm, meta, nullptr, nullptr);
    return request->frameCount;
  }
  // The plan array below has kIrAEMaxFrames entries, so the count is checked before any state
  // changes.
  if (request->frameCount > kIrAEMaxFrames) {
    CLogger::Print("%s: infrared bracket of %u frames refused (at most %u)\n", Name(), unsigned(request->frameCount),
                   unsigned(kIrAEMaxFrames));
    return -1;
  }
  // 1. The batch's own settings.
  u32 batchUs;
  u16 batchGain;
  if (secondaryValid) {
    batchUs = secondary.exposure;
    batchGain = secondary.analogGain;
  } else {
    // The split goes into a copy so that currentParams stays untouched at this point; the batch
    // exposure is read from irMeta in microseconds.
    EITUpdateParams split = currentParams;
    SetParamsToMeetTargetEIT(currentEIT, &split, 0);
    batchUs = irMeta.nextExposure;
    batchGain = split.analogGain;
  }
  gaznExposureTicks = IrUsToTicks(sensorClockHz, batchUs);
  gaznAnalogGain = batchGain;
  // 2-3. Kinds and the plain setting.
  u32 const faceSize = gaznValid ? gaznFaceSize : CurrentFaceSize();
  sIrBktContext c{};
  c.kinds = IrChooseBktKinds(u8(request->requestWords[0]), u8(request->requestWords[1]), allSix, faceSize, property269);
  if (gaznValid) {
    c.plainKind = gaznKind;
    c.plainExposureTicks = gaznExposureTicks;
    c.plainGain = gaznAnalogGain;
  } else {
    c.plainKind = irMeta.illuminatorLevel ? 3 : 0;
    c.plainExposureTicks = irSensor.exposureTicks;
    c.plainGain = irSensor.analogGain ? irSensor.analogGain : 256;
  }
  c.batchExposureUs = batchUs;
  c.batchGain = batchGain;
  c.sensorMaxExposureUs = irSensor.maxExposureUs ? irSensor.maxExposureUs : irMeta.maxExposure;
  // minEIT is wider than the field, so a large value is capped rather than losing its upper bits.
  c.minIntegrationTicks = u32(minEIT > 0xFFFFFFFFu ? 0xFFFFFFFFu : minEIT);
  c.frameLines = currentParams.vFrameSize ? currentParams.vFrameSize : virtFrmHeight;
  c.timing = sIrFrameTiming{sensorClockHz, virtFrmWidth, virtFrmHeight, maxVirtFrmHeight};
  c.randomSeed = bracketSeed != nullptr ? bracketSeed() : u32(IspTimeCodeGet());
  sIrBktFrame plan[kIrAEMaxFrames];
  // probeSequence is passed by address, so its position carries over from one bracket to the next.
  i32 const n = IrPlanBracket(*request, c, &probeSequence, plan);
  if (n < 0) return -1;
  // An empty plan of kind 12 is only logged. The loop is skipped, but the tail is still written,
  // with a count of 0.
  if (kind == 12 && n == 0)
    CLogger::Print("%s: secret probe capture count incorrect: %u\n", Name(), unsigned(request->frameCount));
  // 4. The frames into the result.
  for (i32 j = 0; j < n; ++j) {
    sIrBktFrame const& f = plan[j];
    SetUpBktProjectorEitUpdateParam(f.exposureTicks, f.lines, f.analogGain, j, n, base, f.bracketKind);
    // The mask that the helper chose from the mode gives way to the planned one, and this must
    // happen before the record is copied out.
    currentParams.updateMask = f.updateMask;
    WriteIrFrame(ext, u32(j), f, &currentParams);
    if (kind == 14) {
      // 0x104 is 260 = 20 + 192 + 48, the start of irFrameInfo, so kind 14 reads its descriptors
      // from the last 96 bytes of the request.
      u32 const from = 0x104 + kIrAEBktDescriptorBytes * u32(j);
      // Only descriptors that lie wholly inside the request are copied.
      if (from + kIrAEBktDescriptorBytes <= sizeof(sAEBracketingParams))
        memcpy(ext->At(kIrAEBktDescriptors + kIrAEBktDescriptorBytes * u32(j)),
               reinterpret_cast<u8 const*>(request) + from, kIrAEBktDescriptorBytes);
    }
  }
  BktTail(ext, kind, u32(n), request->bracketFlag, meta, hostAE, ctm);
  return n;
}

// Computes one split and sends it as a planned series of frames. The frame count is checked first
// because the plan array is of fixed size.
int CAEAFEIR::SetProjectorRepeatSequence(sAEProjectorRepeatSequenceParams const* request, sAEMetaData* out,
                                         sCIspMetaDataSharedAE* host, sMetaData const* meta) {
  if (request == nullptr || out == nullptr) return -1;
  if (request->frameCount > kIrAEMaxFrames) {
    CLogger::Print("%s: repeat sequence of %u frames refused (at most %u)\n", Name(), unsigned(request->frameCount),
                   unsigned(kIrAEMaxFrames));
    return -1;
  }
  EITUpdateParams split = currentParams;
  SetParamsToMeetTargetEIT(currentEIT, &split, 0);
  // Here the split does become the current setting, and the frame records below are built from it.
  currentParams = split;
  sIrBktFrame plan[kIrAEMaxFrames];
  i32 const n = IrPlanRepeat(request->frameCount, request->kinds, irMeta.currentExposure, split.analogGain,
                             split.digitalGain, split.vFrameSize, sensorClockHz, plan);
  if (n < 0) return -1;
  for (i32 j = 0; j < n; ++j) {
    EITUpdateParams rec = currentParams;
    rec.updateMask = plan[j].updateMask;
    rec.exposure = plan[j].exposureTicks;
    rec.vFrameSize = plan[j].lines;
    rec.isFirstFrame = plan[j].isFirstFrame;
    rec.isLastFrame = plan[j].isLastFrame;
    WriteIrFrame(out, u32(j), plan[j], &rec);
  }
  out->resultKind = n > 0 ? kRepeatMarker : kRepeatEmptyMarker;
  out->updateMask = kIrAEMaskBracket;
  currentParams.updateMask = kIrAEMaskBracket;
  out->bracketValid = 0;
  out->Set<u8>(kAEBktFrameCount, request->frameCount);
  out->bracketFlag = request->flag;
  // The marker is kept aside and put back after the base call, so that whatever that call leaves
  // in resultKind does not replace it.
  u32 const kindWord = out->resultKind;
  CAEAFE::GetMetaData(meta, out, host, nullptr, nullptr);
  out->resultKind = kindWord;
  if (host != nullptr) host->aeMode = u16(aeMode);
  // The base GetMetaData was called directly, past this class's own version, so the infrared host
  // words have to be written here.
  WriteIrHost(host);
  return n;
}
