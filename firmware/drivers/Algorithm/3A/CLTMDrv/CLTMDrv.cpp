/*
 * Carries tuning properties and stream history into one core call per frame. Property writes and
 * SetFaceData only change stored state, which the following Process call reads. Process derives
 * the temporal strength from the exposure history, the frame kinds and the core's filter state,
 * fills a copy of the frame's image record and has the core write into the caller's buffer.
 * Because each call advances the history, frames must arrive in stream order, and the set-up calls
 * of CLTMDrvLTM5 clear that history before reaching the core.
 */
#include "drivers/Algorithm/3A/CLTMDrv/CLTMDrv.h"

#include <string.h>

CLTMDrv::CLTMDrv(char const* name, CObject* parent) : CObject(name, parent) {
  memset(&faceData, 0, sizeof faceData);
}

CLTMDrv::~CLTMDrv() {}

int CLTMDrv::Info() const {
  int n = CObject::Info();
  n += infoOutputter("  core driver = %p\n", (void*)core);
  n += infoOutputter("  genRGBToneCurve = %d, rgbToneCurveState=%d\n", int(rgbToneCurveGeneration), int(rgbToneCurveState));
  return n;
}

// Restores the property values and face data in the driver alone. The core is not touched here, so
// Reset calls it separately.
void CLTMDrv::Defaults(u16 s) {
  strength = savedStrength = s;
  strongSmoothing = 0, manualStrength = 0, lastStrength = 0, strengthMode = 0, warmupFrames = 9;
  rgbToneCurveGeneration = 0, rgbToneCurveState = 0, hlgGamma = 0, updateStarted = 1;
  updateSuspended[0] = updateSuspended[1] = 0, nShotCount = 0;
  memset(&faceData, 0, sizeof faceData);
}

int CLTMDrv::Reset() {
  Defaults(192);
  if (core != nullptr) core->Reset();
  return 0;
}

int CLTMDrv::InitParamsSet(u16 w, u16 h, eLTMMode mode) {
  if (core != nullptr) core->Init(w, h, mode);
  strongSmoothing = 0;
  return 0;
}

int CLTMDrv::ResetParams(u16 w, u16 h) {
  if (core != nullptr) core->Reset(w, h);
  memset(&faceData, 0, sizeof faceData);
  strongSmoothing = 0;
  return 0;
}

int CLTMDrv::DeInit() { return core != nullptr ? core->DeInit() : 0; }

void CLTMDrv::SetFaceData(sCIspFDProcDescr const* header, sCIspFDProcFaceDescr const* faces) {
  if (header == nullptr) return;
  // The header is stored even when it reports no faces, so the new count replaces the old one. The
  // face records and image size of an earlier frame then stay in place, and readers must go by the
  // count.
  memcpy(&faceData.header, header, sizeof faceData.header);
  if (header->faceCount == 0) return;
  faceData.imageWidth = u16(header->width), faceData.imageHeight = u16(header->height);
  // A count outside 1..10 copies no record beyond the ten.
  i32 const count = i32(header->faceCount);
  u32 const n = count < 0 ? 0 : count > 10 ? 10 : u32(count);
  for (u32 i = 0; i < n && faces != nullptr; ++i) memcpy(&faceData.faces[i], &faces[i], sizeof faceData.faces[i]);
}

int CLTMDrv::PropertyWrite(u32 id, u32 v) {
  switch (id) {
    // A non-zero value freezes the filters: 256 gives the old values full weight. Writing 0 brings
    // back the strength saved at that moment.
    case kPropHold:
      if (v != 0)
        savedStrength = strength, strength = 256;
      else
        strength = savedStrength;
      break;
    case kPropStrength: strength = u16(v); break;
    case kPropStrongSmoothing: strongSmoothing = v != 0; break;
    case kPropStrengthMode: strengthMode = v; break;
    case kPropManualStrength: manualStrength = u16(v); break;
    case kPropWarmup: warmupFrames = v; break;
    case kPropRgbToneCurve: rgbToneCurveGeneration = v != 0; break;
    case kPropHlg: hlgGamma = v != 0; break;
    case kPropUpdateStart: updateStarted = 1; break;
    // Stopping also ends a suspension and drops the pending shot count, so a later start begins
    // from a clean state.
    case kPropUpdateStop: updateStarted = 0, updateSuspended[0] = updateSuspended[1] = 0, nShotCount = 0; break;
    case kPropUpdateSuspend: updateSuspended[0] = updateSuspended[1] = 1; break;
    case kPropUpdateResume: updateSuspended[0] = updateSuspended[1] = 0; break;
    case kPropNShot:
      // A shot count is accepted only while updates are suspended, otherwise the write has no
      // effect.
      if (updateSuspended[0]) nShotCount = u16(v);
      break;
    default: break;
  }
  return 0;
}

int CLTMDrv::PropertyRead(u32 id, u32* v) const {
  if (v == nullptr) return 0;
  switch (id) {
    case kPropHold:
    case kPropStrength: *v = strength; break;
    case kPropStrongSmoothing: *v = strongSmoothing; break;
    case kPropStrengthMode: *v = strengthMode; break;
    case kPropManualStrength: *v = manualStrength; break;
    case kPropWarmup: *v = warmupFrames; break;
    case kPropHlg: *v = hlgGamma; break;
    // The two flags are packed into separate bytes, so a suspended state reads back as 257.
    case kPropUpdateSuspend: *v = u32(updateSuspended[0]) | u32(updateSuspended[1]) << 8; break;
    case kPropNShot: *v = nShotCount; break;
    // An unknown id leaves *v as the caller set it and still returns 0.
    default: break;
  }
  return 0;
}

// ---- version 5 ----

CLTMDrvLTM5::CLTMDrvLTM5(char const* name, CObject* parent) : CLTMDrv(name, parent) {
  char n[kNameSize];
  core = new CLTMCoreLTM5(NameAppend(n, "CLTMCoreLTM5"));
  // The core has to exist by now, since the base Reset forwards to it only when it is set.
  Reset();
}

CLTMDrvLTM5::~CLTMDrvLTM5() { delete core; }

// Ratios of 1 stand for a steady exposure, and a previousExposure of 0 marks that there is no
// history yet. lastStrength is not part of this state and survives the call.
void CLTMDrvLTM5::ClearTemporal() {
  settled = 0, frameCounter = 0, lastKind6 = lastKind6Before = 0;
  levelOther = levelKind1 = sceneLevel = 0;
  heldGain = 0, ratioIndex = 0;
  for (float& r : exposureRatios) r = 1.0f;
  changeCount = quietCount = 0, previousExposure = 0;
}

int CLTMDrvLTM5::Reset() {
  CLTMDrv::Reset();
  // Replaces the 192 the base class has just set, so this has to follow the base call.
  strength = savedStrength = 128;
  ClearTemporal();
  return 0;
}

int CLTMDrvLTM5::InitParamsSet(u16 w, u16 h, eLTMMode mode) {
  ClearTemporal();
  return CLTMDrv::InitParamsSet(w, h, mode);
}

int CLTMDrvLTM5::ResetParams(u16 w, u16 h) {
  ClearTemporal();
  return CLTMDrv::ResetParams(w, h);
}

int CLTMDrvLTM5::Process(sLTMFrameInput const* f, void const* thumbnail, void const* histograms, void const* flare,
                         u32 stride, sLensShadingMeta const* lensShading, void*, sLTMMetaDataBuffer* out) {
  if (f == nullptr || out == nullptr || core == nullptr) return -1;
  sLTMMetaData& rec = out->record;
  // 1. Scene level.
  u8 const k = f->kind;
  i32 const cur = f->sceneLevel > 1 ? f->sceneLevel : 1;
  sceneLevel = cur;
  // Levels are remembered separately for kind 1 and for kinds 2 and 4. Kinds 0 and 6, and the
  // frame right after a kind 6, use the smaller one instead of their own: with 300 and 120
  // remembered, they get 120.
  if ((k == 1 && !lastKind6) || f->frameNumber < 4) levelKind1 = cur;
  if (k == 2 || k == 4) levelOther = cur;
  if (k == 0 || k == 6 || lastKind6) sceneLevel = levelOther < levelKind1 ? levelOther : levelKind1;
  // 2.
  if (lensShading == nullptr) {
    // Without shading data the record is marked invalid and the call ends before the exposure
    // history and the counters advance.
    rec.valid = 0;
    return -1;
  }
  // 3-6.
  bool const irregular = f->irregular != 0;
  // Frames of other kinds keep using the gain of the latest kind-1 frame.
  if (k == 1) heldGain = float(f->thirdGainCode) / 256.0f;
  u64 exposure = 1;
  for (u32 t : f->exposureTerms) exposure *= t;
  sImageMetaData im = f->image;
  if (im.slowSyncFlash) {
    // Starting the maximum at 1 avoids a division by zero for an all-zero map. The brightest entry
    // becomes 1024 * flashScale; with scale 1 and a maximum of 200, an entry of 50 becomes 256.
    u32 m = 1;
    for (u16 v : im.flashMap) m = v > m ? v : m;
    for (u16& v : im.flashMap) v = u16(1024.0f * f->flashScale * float(v) / float(m) + 0.5f);
  }
  float gainFactor = float(f->gainCode) / 256.0f;
  if (im.oneShot && (f->stateByte == 1 || f->stateByte == 6))
    gainFactor = gainFactor * float(f->extraGainWord) / 256.0f + 0.5f;
  bool const quiet = f->quiet != 0 || irregular || f->modeBits == 5;
  // 7. Settling.
  ++frameCounter;
  float const r2 = f->settleValues[1] != 0 ? f->settleValues[0] / f->settleValues[1] : 0.0f;
  // Once set, the flag holds until ClearTemporal. A zero second value makes r2 0, which is outside
  // the window and does not settle the stream.
  if (irregular || float(f->gainCode) / 256.0f > 1.0f || (frameCounter >= 2 && r2 > 0.8f && r2 < 1.2f)) settled = 1;
  // 8-9. Exposure history.
  if (previousExposure == 0) previousExposure = exposure;
  float const ratio = exposure != 0 ? float(double(previousExposure) / double(exposure)) : 1.0f;
  exposureRatios[ratioIndex % 4] = ratio;
  ratioIndex = u16((ratioIndex + 1) % 4);
  bool change = false;
  // The ring holds four ratios, so a single jump stays visible for four frames and changeCount
  // runs 1, 2, 3, 4 before returning to 0.
  for (float x : exposureRatios) change = change || x >= 1.2f || x <= 0.8333333f;
  changeCount = change ? changeCount + 1 : 0;
  quietCount = quiet ? 0 : quietCount + 1;
  // 10. Strength.
  u16 s = lastStrength;
  if (strengthMode == 2) {
    s = manualStrength;
  } else if (strengthMode == 0) {
    // In these cases the filtered history is missing or does not suit the frame, and strength 0
    // replaces it with fresh values. This test comes first so that it overrides the holds below.
    // After a single jump in a long steady run, the strength is 256 for three frames, 224 for the
    // fourth, then the configured value again.
    if (f->modeBits == 5 || f->modeBits == 6 || !core->AreAllFilterBuffersInitialized() || k == 6 || lastKind6 ||
        lastKind6Before || irregular || f->frameNumber < 4)
      s = 0;
    else if (changeCount >= 1 && changeCount <= 3)
      s = 256;
    else if (quietCount >= 1 && quietCount <= 3)
      s = 256;
    else if (changeCount == 0 && (quietCount == 0 || quietCount >= 6))
      s = strength;
    else
      s = 224;
  }
  if (strengthMode == 0 || strengthMode == 2) lastStrength = s;
  // 11.
  previousExposure = exposure;
  // The older flag must take over lastKind6 before that is overwritten, so that a kind 6
  // influences the two frames after it.
  lastKind6Before = lastKind6;
  lastKind6 = k == 6;
  // 12-13.
  im.sceneLevel = u16(sceneLevel > 65535 ? 65535 : sceneLevel);
  im.gainFactor = gainFactor;
  im.strength = s;
  im.heldGain = heldGain;
  im.strongSmoothing = strongSmoothing;
  im.exposureProduct = exposure;
  // The record points into the byte area of its own buffer, so these addresses must be set before
  // the core runs and hold only while the buffer stays where it is.
  rec.lut = reinterpret_cast<u16*>(out->bytes);
  rec.bracketLut = reinterpret_cast<u16*>(out->bytes + sLTMMetaDataBuffer::kBracketAt);
  rec.globalToneCurve = reinterpret_cast<u16*>(out->bytes + sLTMMetaDataBuffer::kGlobalAt);
  rec.meanCurve = reinterpret_cast<u16*>(out->bytes + sLTMMetaDataBuffer::kMeanAt);
  rec.strength = s;
  core->Process(&im, &faceData, static_cast<u16 const*>(thumbnail), static_cast<u16 const*>(histograms),
                static_cast<u32 const*>(flare), stride, lensShading, &rec);
  // 14.
  rec.frameInfo = u16((f->frameNumber & 0xFF) | (u32(f->frameBits) << 8));
  rec.gainCode = f->gainCode;
  rec.valid = 1;
  rec.gainFactor = gainFactor;
  rec.frameNumber = f->frameNumber;
  rec.attribute = f->attribute;
  rec.useWbRatio = im.useWbRatio;
  rec.spatialCcm = im.spatialCcm;
  rec.flag2 = rec.flag3 = 0;
  return 0;
}
