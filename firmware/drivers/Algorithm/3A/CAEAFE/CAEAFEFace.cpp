// CAEAFE's face metering: the faces handed in by the AE filter, and the
// per-frame wrapper that turns them into a metered brightness and target.
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"
#include "service/CROIService.h"

namespace {

// Keeps the newest face rectangles in fdExposureState and meters with them later. SetFaceData
// stores the descriptor and the rectangles; fdAE scales them to statistics pixels, adds a
// histogram copy, the channel's body and the portrait flag, and hands it all to
// computeExposureParameters. ReCalculateLODOffAverage reads the same stored rectangles but takes
// the face count and tile values from its caller. Without fdExposureState the setters do nothing
// and both metering calls return values that ignore faces.
struct sStatScale {
  u32 hs, vs;
};
// Returns 16.16 factors, with 0x10000 (1.0) when there are no statistics. Decimation is a right
// shift: 0x10000 with shift 1 gives 0x8000, so x = 100 lands on 50. The mask keeps the shift below
// 32, beyond which it is undefined.
sStatScale StatScale(_FE_3A_Stats_Vuno const* stats) {
  if (!stats) return {0x10000, 0x10000};
  u8 const* h = reinterpret_cast<u8 const*>(stats);
  u8 const sx = h[kFEStatDecimationX] & 31, sy = h[kFEStatDecimationY] & 31;
  return {AEStatHdr32(h, kFEStatScaleX) >> sx, AEStatHdr32(h, kFEStatScaleY) >> sy};
}

// Face rectangles of the detection output in statistics pixels.
u32 FacesToStats(u32 count, sCIspFDRect const* faces, sStatScale k, sCIspFDRect* out) {
  u32 n = count;
  if (n > kFDAEMaxFaces) n = kFDAEMaxFaces;
  for (u32 i = 0; i < n; ++i) {
    sCIspFDRect const& r = faces[i];
    out[i].x = i32((i64(r.x > 0 ? r.x : 0) * k.hs) >> 16);
    out[i].y = i32((i64(r.y) * k.vs) >> 16);
    out[i].width = i32((i64(r.width) * k.hs) >> 16);
    out[i].height = i32((i64(r.height) * k.vs) >> 16);
  }
  return n;
}

template <typename T>
T Field(void const* base, u32 offset) {
  T v;
  memcpy(&v, static_cast<u8 const*>(base) + offset, sizeof v);
  return v;
}

}  // namespace

void CAEAFE::SetFaceData(sCIspFDProcDescr const* header, sCIspFDProcFaceDescr const* faces,
                         sCIspMetaDataSharedAE const*) {
  sCAEFDExposureState* s = fdExposureState;
  if (!s || !header) return;
  u32 const count = header->faceCount;
  // While the flash-off values are held, the face count can only stay or rise. With 2 held, a
  // header with 1 face is dropped whole, and one with 3 is taken and raises the floor to 3.
  if (flashOffParamsStored) {
    if (count < faceCountDuringFlash) return;
    faceCountDuringFlash = count;
  }
  memcpy(&s->descr, header, sizeof s->descr);
  if (count == 0) return;
  s->imageWidth = u16(header->width);
  s->imageHeight = u16(header->height);
  // A count without rectangles is stored as zero, or FacesToStats would pair the new count with
  // rectangles of an earlier frame.
  if (!faces) {
    s->descr.faceCount = 0;
    return;
  }
  // descr.faceCount keeps the unclamped count, so readers have to limit it again as FacesToStats
  // does. The copy takes the leading bytes of each face entry, which therefore must begin with its
  // rectangle.
  u32 const n = count < kFDAEMaxFaces ? count : kFDAEMaxFaces;
  for (u32 i = 0; i < n; ++i) memcpy(&s->faceRects[i], &faces[i], sizeof(sCIspFDRect));
}

void CAEAFE::SetFDMeteringParams(sCAEFDExposureParameters const* params) {
  if (fdExposureState && params) memcpy(&fdExposureState->params, params, sizeof *params);
}

void CAEAFE::GetFDMeteringParams(sCAEFDExposureParameters* params) {
  if (fdExposureState && params) memcpy(params, &fdExposureState->params, sizeof *params);
}

u32 CAEAFE::fdAE(bool first, tAETileGrid const tiles, tAETileGrid const weights, u16 const* thumbnail, u32 step,
                 u32* meteredOut, u32 targetBrightness, bool* reset) {
  sCAEFDExposureState* s = fdExposureState;
  if (!s) {
    if (meteredOut) *meteredOut = ComputedWeightedSum(tileBrightness, tileWeights);
    return targetBrightness;
  }
  u16* p = s->params.p;
  // 1. Face base target from the lux.
  u32 const lux = sceneLux;
  i64 p0;
  if (lux <= luxFaceKnots[0]) {
    p0 = luxFaceTargets[0];
  } else if (lux >= luxFaceKnots[2]) {
    p0 = luxFaceTargets[2];
  } else {
    // Linear interpolation with an 8-bit fraction. Knots 100 and 200 with targets 40 and 60 turn
    // lux 150 into frac 128 and p0 = 50. Two equal knots give frac 0 instead of a division by
    // zero.
    u32 i = 1;
    while (i < 2 && lux > luxFaceKnots[i]) ++i;
    u32 const span = luxFaceKnots[i] - luxFaceKnots[i - 1];
    i64 const frac = span ? (i64(lux - luxFaceKnots[i - 1]) << 8) / span : 0;
    p0 = luxFaceTargets[i - 1] + ((i64(luxFaceTargets[i]) - luxFaceTargets[i - 1]) * frac >> 8);
  }
  // Slots 0 and 7 are rewritten here on each call, so values given for them through
  // SetFDMeteringParams do not last. Below the last knot, slot 7 is 1.75 times p0 up to 225: 100
  // gives 175, and from 129 on the cap holds.
  p[0] = u16(p0);
  i64 const p7 = p0 + p0 * 192 / 256;
  p[7] = lux < luxFaceKnots[2] ? u16(p7 < 225 ? p7 : 225) : 225;

  // 2. Faces in statistics pixels.
  u32 const faces = FacesToStats(s->descr.faceCount, s->faceRects, StatScale(meteringStats), statsFaceRects);

  // 5. The histogram block, when the record has one.
  u32 const* histogram = nullptr;
  i32 wx = 0, wy = 0, ww = 0, wh = 0;
  if (meteringStats) {
    u8 const* h = reinterpret_cast<u8 const*>(meteringStats);
    u64 off = AEStatHdr32(h, kFEStatMiscOffset);
    if (AEStatHdr16(h, kFEStatRowSumEnable)) off += AEStatHdr16(h, kFEStatRowSumHeight);
    if (AEStatHdr16(h, kFEStatColSumEnable)) off += AEStatHdr16(h, kFEStatColSumWidth);
    if (AEStatHdr16(h, kFEStatColorHistEnable)) off += 0x4000;
    if (AEStatHdr16(h, kFEStatHistEnable) && off >= kFEStatHeaderSize) {
      histogram = reinterpret_cast<u32 const*>(h + off);
      memcpy(s->histogram, histogram, sizeof s->histogram);
      histogram = s->histogram;
    }
    wx = AEStatHdr16(h, kFEStatTileStartX), wy = AEStatHdr16(h, kFEStatTileStartY);
    ww = AEStatHdr16(h, kFEStatTileRegionW), wh = AEStatHdr16(h, kFEStatTileRegionH);
  }

  u8 const channel = metaData ? metaData->cameraId : 0;
  u32 const frame = metaData ? metaData->frameNumber : 0;

  // 3. The latest body of the channel, when recent enough.
  sFDAEBody body{};
  i32 bodyCount = 0;
  CROIService* roi = CROIService::instance;
  u64 lo = 0, hi = 0;
  u8 exact = 0;
  _sROIInfoNode& node = bodyNode;
  if (roi && roi->GetIndexByTs(kROIBodyList, 0, &lo, &hi, &exact, channel) == 0 &&
      roi->GetByIndex(kROIBodyList, lo, &node, channel, false) == 0) {
    u32 const nodeFrame = Field<u32>(node.bytes, kROIBodyFrame);
    s->roiFrame = nodeFrame;
    // The first test keeps the unsigned difference from wrapping when the body is newer than the
    // frame. Frame 20 accepts bodies of frames 13 to 20.
    if (frame >= nodeFrame && frame - nodeFrame < kROIBodyMaxAge) {
      u8 const* e = node.bytes + kROIBodyEntry;
      _sWindowtem r1{Field<float>(e, kROIBodyRect), Field<float>(e, kROIBodyRect + 4), Field<float>(e, kROIBodyRect + 8),
                     Field<float>(e, kROIBodyRect + 12)};
      _sWindowtem r2{Field<float>(e, kROIBodyUpperRect), Field<float>(e, kROIBodyUpperRect + 4),
                     Field<float>(e, kROIBodyUpperRect + 8), Field<float>(e, kROIBodyUpperRect + 12)};
      _sWindowtem m1, m2;
      u8 const* h = reinterpret_cast<u8 const*>(meteringStats);
      u8 const sx = h ? h[kFEStatDecimationX] : 0, sy = h ? h[kFEStatDecimationY] : 0;
      u32 const hs = h ? AEStatHdr32(h, kFEStatScaleX) : 0x10000, vs = h ? AEStatHdr32(h, kFEStatScaleY) : 0x10000;
      // Both rectangles must map, otherwise bodyCount stays 0 and the zeroed body is passed on.
      // The stored size comes from r1 rather than m1, as estimateBodyAve weights by the unmapped
      // area.
      if (MapBodyRectToThunmbnail(wx, wy, ww, wh, channel, bodyOwnCrop, nodeFrame, sx, sy, hs, vs, &r1, &m1) &&
          MapBodyRectToThunmbnail(wx, wy, ww, wh, channel, bodyOwnCrop, nodeFrame, sx, sy, hs, vs, &r2, &m2)) {
        body.body = {m1.x, m1.y, m1.w, m1.h};
        body.upperBody = {m2.x, m2.y, m2.w, m2.h};
        body.storedWidth = r1.w, body.storedHeight = r1.h;
        body.orientation = Field<u32>(e, kROIBodyOrientation);
        body.valid = e[kROIBodyValid];
        bodyCount = i32(Field<u32>(node.bytes, kROIBodyCount));
      }
    }
  }

  // 4. Scene class: the portrait confidence of channels 0 and 1.
  CClassifierService* classifier = CClassifierService::instance;
  float mn = 0, mx = 0, confidence = 0;
  u8 fresh = 0;
  if (classifier && classifier->GetSceneClassConfidenceforAE(channel, &mn, &mx, &confidence, &fresh) && channel <= 1 &&
      portraitClassEnable) {
    portraitClassActive = true;
    // Hysteresis: a confidence above 0.154 sets the flag, and a set flag holds while it is above
    // 0.092. At 0.12 the flag keeps its last value.
    s->portraitFlag = (confidence > 0.154f) || (confidence > 0.092f && s->portraitFlag == 1) ? 1 : 0;
    portraitConfidence = confidence;
  } else {
    portraitClassActive = false;
    s->portraitFlag = 0;
  }
  if (fresh) portraitReportedFrame = s->faceFrameCounter;

  bool const skipFaces = metaData && metaData->skipFlag;
  sFDAEInputs in{};
  in.faceExposureFactor = faceExposureFactor;
  in.tileBrightness = tiles;
  in.tileWeights = weights;
  in.histogram = histogram;
  in.thumbnail = thumbnail;
  in.thumbnailStep = step;
  in.faces = statsFaceRects;
  in.faceCount = skipFaces ? 0 : i32(faces);
  in.windowX = wx, in.windowY = wy, in.windowWidth = ww, in.windowHeight = wh;
  in.noCoreBlend = flashOffParamsStored;
  in.body = &body;
  in.bodyCount = bodyCount;
  in.bodyMode = bodyMeteringMode;
  in.sceneLux = lux;
  in.first = first;
  in.stageDetectEnable = stageDetectEnable;
  in.stageTrigger = stageTrigger;
  in.work = meteringWork.sort;
  sFDAEOutputs out;
  computeExposureParameters(in, s, &previousPercentileRatio, reset, &out);
  stageOutputs = out.stage;
  nonFilter = out.nonFilter;
  fdaeFlashLTMWeight = out.flashLTMWeight;

  // 7. Flash-off values win while the flash exposure holds them.
  u32 metered = out.metered, target = out.target;
  // The metering has already run here, so stageOutputs, nonFilter and fdaeFlashLTMWeight still
  // come from this frame when metered and target are swapped.
  if (flashOffParamsStored || mainFlashExposureSet) {
    metered = flashOffMeteredBrightness;
    target = flashOffTargetBrightness;
    aeMetaFloatFactor = 1.0f;
  }
  // Comes after the flash swap so that the cap also binds the flash-off target.
  if (currentContext == 1 && target > targetBrightness) target = targetBrightness;
  if (meteredOut) *meteredOut = metered;
  return target;
}

// The face weight grows with the square root of the covered area, up to maximumWeight, on a scale
// of 1024. A face over four full tiles gives A = 1024 and w = 128, so face mean 200 and frame mean
// 100 blend to 112.
u32 CAEAFE::ReCalculateLODOffAverage(u32 frameMean, sCIspFDProcDescr descr, tAETileGrid const values, i32 wx, i32 wy,
                                     i32 ww, i32 wh, i32 columns, i32 rows, i32 maximumWeight, u32* faceMeanOut) {
  if (faceMeanOut) *faceMeanOut = 0;
  sCAEFDExposureState* s = fdExposureState;
  if (!s) return frameMean;
  sCIspFDRect rects[kFDAEMaxFaces];
  u32 const n = FacesToStats(descr.faceCount, s->faceRects, StatScale(meteringStats), rects);
  u16 coverage[16][16];
  u32 const A = AEFaceCoverage(rects, i32(n), wx, wy, ww, wh, columns, rows, coverage);
  u64 cb = 0;
  for (i32 r = 0; r < 16 && r < rows; ++r)
    for (i32 c = 0; c < 16 && c < columns; ++c) cb += u64(coverage[r][c]) * values[r][c];
  // Without coverage both the face mean and w are 0, and the blend returns frameMean unchanged.
  u32 const faceMean = A ? u32(cb / A) : 0;
  i64 w = i64(sqrti(A)) * 4;
  if (w > maximumWeight) w = maximumWeight;
  if (w < 0) w = 0;
  if (faceMeanOut) *faceMeanOut = faceMean;
  i64 const b = AEFaceBlend(faceMean, frameMean, w);
  return u32(b > 0 ? b : 0);
}
