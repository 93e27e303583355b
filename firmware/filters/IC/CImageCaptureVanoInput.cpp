// Per-frame input corrections and windows: the black level and white scale
// of the raw data, the linearisation curves of a high-dynamic-range mode,
// the defect table for a binned sensor interface, and the zoom and window
// requests turned into the frame's readout, crop and scaler windows.
#include <string.h>

#include "filters/IC/CImageCaptureVano.h"
#include "common/Unaligned.h"
#include "filters/AlgoControl/AlgoControlImageSize.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"
#include "service/CProcWindowService.h"

namespace {

// Record words the record has no named field for, at their fixed offsets.
enum : u32 {
  kMetaCurve1 = 5236,  // 257 u32
  kMetaCurve2 = 6264,  // 257 u32
  kMetaCurveWord1 = 7292,
  kMetaCurveWord2 = 7296,
  kMetaCurveScale1 = 7300,  // u16
  kMetaCurveScale2 = 7302,  // u16
  kMetaWhiteScale = 7996,
};

template <class T>
void MetaPut(sMetaData* r, u32 off, T v) {
  if (off + sizeof(T) <= sizeof(sMetaData)) memcpy((u8*)r + off, &v, sizeof(T));
}

u32 RawBits(sCImageSensorConfig const* c) {
  if (c == nullptr) return 10;
  switch (c->pixelFormat) {
    case 2: return 12;
    case 3: return 14;
    default: return 10;
  }
}

// Rounded half away from zero.
i32 RoundDiv(i64 num, i64 den) {
  if (den == 0) return 0;
  i64 h = den / 2;
  return i32(num >= 0 ? (num + h) / den : -((-num + h) / den));
}

}  // namespace

int CImageCaptureVano::ProcessAtSOF() {
  sMetaData* r = currentRecord;
  if (sensor == nullptr || r == nullptr) return 0;
  sensorTemperature = sensor->SensorTemperatureReadGet();
  ProcessingGainsFill(r);
  MetaPut<u16>(r, kMetaCurveScale1, 256);
  MetaPut<u16>(r, kMetaCurveScale2, 256);
  if (sensor->IsHDRConfiguration(currentConfig) || r->hdr) {
    sSensorHDRInfo info = {};
    u16 ratio = streamingMode == SIFDMA ? r->gains[3] : sensor->HdrRatioGet();
    if (sensor->HDRConfigGet(currentConfig, ratio, &info) == 0) {
      if (sensor->IsHDRConfiguration(currentConfig)) sensor->HDRConfigUpdate(currentConfig, ratio);
      HDRSlinCurveUpdate(&info);
    }
  }
  return ComputeBLC();
}

// The processing controller's share of the frame's exposure: the sensor
// gains in force (the analogue gain; this image's sensors have no digital
// gain of their own: 1.0) and the ISP digital gain, the part of the
// requested gain past the sensor's analogue cap, which the back end's
// gain stage applies to the picture. The tuning id is left as it is.
void CImageCaptureVano::ProcessingGainsFill(sMetaData* r) {
  sAlgoSetupFrameMeta* sf = AlgoSetupFrameMeta(r);
  sf->sensorGainA = r->gains[0] != 0 ? r->gains[0] : 256;
  sf->sensorGainB = 256;
  sf->ispGain = r->gains[2] != 0 ? r->gains[2] : 256;
}

int CImageCaptureVano::HDRSlinCurveUpdate(sSensorHDRInfo const* info) {
  sMetaData* r = currentRecord;
  if (info == nullptr || r == nullptr || sensor == nullptr) return -1;
  u32 b = RawBits(sensor->ConfigGet(currentConfig));
  u32 s = 16 - b;
  u32 pedestal = blc.pedestalOverride != 0xFFFFFFFFu ? blc.pedestalOverride : info->blackLevel;
  u32 P = (pedestal << s) + r->dynamicBlc[0][0];
  u32 p = P >> s;
  u32 knees[2] = {info->whiteLong, info->whiteShort};
  u32 at[2] = {kMetaCurve1, kMetaCurve2};
  for (u32 c = 0; c < 2; ++c) {
    // A knee at or below the pedestal has no range: the curve stays flat.
    float k = knees[c] > p ? float(1u << b) / float(knees[c] - p) : 0.0f;
    for (u32 i = 0; i <= 256; ++i) {
      i64 x = i64(256) * i - i64(P);
      float v = k * float(x > 0 ? x : 0);
      MetaPut<u32>(r, at[c] + 4 * i, v > 65535.0f ? 65535u : u32(v));
    }
    MetaPut<u16>(r, c == 0 ? kMetaCurveScale1 : kMetaCurveScale2, u16(k * 256.0f));
    MetaPut<u32>(r, c == 0 ? kMetaCurveWord1 : kMetaCurveWord2, u32(k * float(knees[c == 0 ? 1 : 0] << s)));
  }
  r->blackLevel = u16(P);
  return 0;
}

void CImageCaptureVano::BlackLevelHistoryClear() {
  if (blc.first == nullptr) return;
  memset(blc.first, 0, 3 * sBlackLevelState::kHistoryBytes);
  blc.writeIndex = 0;
  blc.count = 0;
}

int CImageCaptureVano::ComputeBLC() {
  sMetaData* r = currentRecord;
  if (r == nullptr || streamingMode == 5 || streamingMode == 6) return 0;
  if (blc.first == nullptr) return -1;
  u32 black = 0;
  if (blc.correctionOn || blc.readFromSensor) {
    u32 len = blc.historyLength < 1                            ? 1
              : blc.historyLength > sBlackLevelState::kEntries ? sBlackLevelState::kEntries
                                                               : blc.historyLength;
    int d = 11 - int(RawBits(sensor != nullptr ? sensor->ConfigGet(currentConfig) : nullptr));
    u32 w = blc.writeIndex < len ? blc.writeIndex : 0;
    u16 levels[4] = {};
    auto fill = [&](i32* entry) {
      if (sensor != nullptr) sensor->ReadBlackLevel(levels, 4);
      i32 sum = 0;
      for (u32 c = 0; c < 4; ++c) sum += entry[c] = levels[c];
      entry[4] = RoundDiv(sum, 4);
    };
    bool both = blc.readFromSensor != 0;
    if (both || !blc.applyAverage || blc.correctionOn) fill(blc.first[w]);
    if (both) fill(blc.second[w]);
    u16 gain = r->gains[0] != 0 ? r->gains[0] : 256;
    // A large gain change makes the history stale: it restarts from the
    // newest reading.
    if (blc.count > 0 && blc.lastGain != 0 &&
        (u32(gain) * 2 > u32(blc.lastGain) * 3 || u32(gain) * 3 < u32(blc.lastGain) * 2)) {
      memmove(blc.first[0], blc.first[w], sizeof blc.first[0]);
      memmove(blc.second[0], blc.second[w], sizeof blc.second[0]);
      w = 0;
      blc.count = 0;
    }
    blc.lastGain = gain;
    memset(blc.scratch[w], 0, sizeof blc.scratch[w]);
    u32 n = blc.count + 1 < len ? blc.count + 1 : len;
    blc.count++;
    u32 newest = w;
    blc.writeIndex = u16((w + 1) % len);
    i32 avg1[5], avg2[5];
    for (u32 c = 0; c < 5; ++c) {
      i64 s1 = 0, s2 = 0;
      for (u32 i = 0; i < n; ++i) {
        s1 += blc.first[i][c];
        s2 += blc.second[i][c];
      }
      // average x 256 / n, then times 2^d / 256
      i64 a1 = s1 * 256 / i64(n), a2 = s2 * 256 / i64(n);
      avg1[c] = blc.correctionOn ? (d >= 0 ? RoundDiv(a1 << d, 256) : RoundDiv(a1, i64(256) << -d)) : 0;
      avg2[c] = blc.correctionOn ? (d >= 0 ? RoundDiv(a2 << d, 256) : RoundDiv(a2, i64(256) << -d)) : 0;
    }
    auto shifted = [d](i32 v) { return u32(d >= 0 ? v << d : v >> -d); };
    if (blc.applyAverage) {
      for (u32 c = 0; c < 4; ++c) {
        r->dynamicBlc[0][c] = u32(avg1[4]);
        r->dynamicBlc[1][c] = u32(avg2[4]);
        r->dynamicBlc[2][c] = shifted(blc.first[newest][4]);
        r->dynamicBlc[3][c] = shifted(blc.second[newest][4]);
      }
    } else {
      memcpy(r->dynamicBlc, blc.fixed, sizeof r->dynamicBlc);
    }
    black = r->dynamicBlc[0][0];
    r->blcFlag = 1;
  }
  u32 div = 65535u - black - blc.extraOffset;
  MetaPut<u32>(r, kMetaWhiteScale, div != 0 && black + blc.extraOffset < 65535u ? 14614272u / div : 0);
  return 0;
}

// Halves every defect's coordinates for a 2 x 2 binned interface, drops the
// ones that fall together and sorts the rest by row, then column.
int CImageCaptureVano::UpdateDPCForSIFBinning(u32* entries, u64* sizeBytes, u32* count) {
  if (entries == nullptr || count == nullptr) return -1;
  u32 n = *count;
  if (sizeBytes != nullptr && u64(n) * 4 > *sizeBytes) n = u32(*sizeBytes / 4);
  u32 out = 0;
  for (u32 i = 0; i < n; ++i) {
    u32 e = entries[i];
    u32 x = (e >> 1) & 0xFFF, y = (e >> 14) & 0x3FF;
    u32 v = x | y << 13;
    bool seen = false;
    for (u32 k = 0; k < out && !seen; ++k) seen = entries[k] == v;
    if (!seen) entries[out++] = v;
  }
  auto key = [](u32 e) { return (e & 0x1FFF) | ((e >> 13) & 0x7FF) << 16; };
  for (u32 i = 1; i < out; ++i) {
    u32 v = entries[i], k = key(v);
    u32 j = i;
    for (; j > 0 && key(entries[j - 1]) > k; --j) entries[j] = entries[j - 1];
    entries[j] = v;
  }
  *count = out;
  if (sizeBytes != nullptr) *sizeBytes = u64(out) * 4;
  return 0;
}

int CImageCaptureVano::SifBinParamGet(u32* first, u32* second) {
  // Without a tuning set the interface does not bin.
  if (first != nullptr) *first = 0;
  if (second != nullptr) *second = 0;
  binningMode = streamingMode == SIFDMA ? 3 : 0;
  return 0;
}

// The frame's windows as capture holds them, published to the processing-
// window service under the frame they are prepared for: the sensor window,
// the sensor-interface crop, the front scaler's window and output size
// (section 2 of the merged zoom record), the scaler and YCC crops and the
// scaler output sizes the controller gave at configuration, and the
// face-detection window. A window capture holds nothing for (zero size) is
// left out, so the service keeps the one it was given before.
int CImageCaptureVano::UpdateProcWindow() {
  CProcWindowService* service = CProcWindowService::instance;
  sMetaData const* r = currentRecord;
  if (service == nullptr || r == nullptr || sensor == nullptr) return 0;
  sCImageSensorConfig const* cfg = sensor->ConfigGet(currentConfig);
  if (cfg == nullptr) return -1;
  sZoomParam const& z = cmdState.zoomMerged;
  sProcWindowRect crops[eProcWindowCropCount] = {};
  sProcWindowSize sizes[eProcWindowSizeCount] = {};
  u32 cropMask = 0, sizeMask = 0;
  auto crop = [&](u32 i, u32 x, u32 y, u32 w, u32 h) {
    if (w == 0 || h == 0) return;
    crops[i] = {x, y, w, h};
    cropMask |= 1u << i;
  };
  auto size = [&](u32 j, u32 w, u32 h) {
    if (w == 0 || h == 0) return;
    sizes[j] = {w, h};
    sizeMask |= 1u << j;
  };
  auto rect = [&](u32 i, sCICRect const& c) { crop(i, c.x, c.y, c.width, c.height); };
  crop(eProcWindowCropSensor, cropWindow.x, cropWindow.y, cropWindow.width, cropWindow.height);
  crop(eProcWindowCropIspInput, cropRect[0], cropRect[1], cropRect[2], cropRect[3]);
  rect(eProcWindowCropFes, z.outputWindow);
  for (u32 k = 0; k < 3; ++k) {
    rect(eProcWindowCropScaler0 + k, z.subWindows[k]);
    size(eProcWindowSizeScaler0Out + k, z.subSizes[k][0], z.subSizes[k][1]);
  }
  sCICRect ycc[2];
  memcpy(ycc, z.block4, sizeof ycc);
  rect(eProcWindowCropYcc0, ycc[0]);
  rect(eProcWindowCropYcc1, ycc[1]);
  rect(eProcWindowCropFaceDetect, z.roi);
  size(eProcWindowSizeRaw, cfg->width, cfg->height);
  // The FES output is the front scaler's output size (section 2, from the
  // scaler size or a zoom update); the back end's input stands in only
  // while none was given.
  if (z.outputSize[0] != 0 && z.outputSize[1] != 0)
    size(eProcWindowSizeFesOut, z.outputSize[0], z.outputSize[1]);
  else
    size(eProcWindowSizeFesOut, r->sensorFrameWidth, r->sensorFrameHeight);
  size(eProcWindowSizeFaceDetect, z.roiSize[0], z.roiSize[1]);
  // The frame being prepared is the one after the last started; before the
  // first start that is frame 0 (the counter's -1 would read as the empty
  // entry mark).
  u32 const frame = frameCounter < 0 ? 0u : (u32)(frameCounter + 1);
  // The FES input has half the horizontal resolution when the camera's
  // tuning pre-scales the configuration horizontally (the controller's
  // windows are then given in halved columns).
  bool halfWidth = false;
  if (CTuningParamService::instance != nullptr) {
    CSensorTuningParam* t = CTuningParamService::instance->TuningParamsByChannel((u32)channel);
    if (t != nullptr) halfWidth = t->EnableFHS((u16)currentConfig) != 0;
  }
  service->ProcWindowSet((u8)channel, frame, crops, sizes, true, cropMask & 16895u, sizeMask & 159u, 1, 1,
                         cmdState.sbsEnable != 0, halfWidth, true, true);
  return 0;
}

namespace {

bool Fits(sICRect const& w, u32 width, u32 height) {
  return w.width != 0 && w.height != 0 && w.x <= width && w.y <= height && w.width <= width - w.x &&
         w.height <= height - w.y;
}

}  // namespace

// The readout window goes to the sensor (placed by its readout offset,
// less the crop origin) and sets the sensor interface and its DMA: the DMA
// writes the readout window, the interface takes it and crops it to the
// image region inside it, binning by the tuning's factors. Returns the
// output height.
u32 CImageCaptureVano::ReadoutUpdate(sICRect const& in) {
  u16 ox = 0, oy = 0;
  sensor->ReadOutOffsetGet(&ox, &oy, currentConfig);
  u32 dcx = 0, dcy = 0;
  sensor->SensorDigitalCropGet(&dcx, &dcy);
  u32 const x0 = in.x + ox, y0 = in.y + oy;
  sensor->ReadOutSizeSet(1, u16(x0 - cropWindow.x), u16(x0 + in.width - 1), u16(y0 - cropWindow.y),
                         u16(y0 + in.height - 1), 0);
  readoutOrigin[0] = u16(x0 - dcx);
  readoutOrigin[1] = u16(y0 - dcy);
  sensorWindowLimit[0] = in.width + dcx;
  sensorWindowLimit[1] = in.height + dcy;
  u32 const outH = in.height;
  sMetaData* r = currentRecord;
  // The crop follows the image region inside the readout window.
  u32 cy = 0, ch = in.height, cx = 0, cw = in.width;
  if (i64(r->imageRegion[1]) - i64(in.y) > 0) {
    cy = r->imageRegion[1] - in.y;
    ch = r->imageRegion[3];
  }
  if (i64(r->imageRegion[0]) - i64(in.x) > 0) {
    cx = r->imageRegion[0] - in.x;
    cw = r->imageRegion[2];
  }
  if (cx + cw > in.width || cy + ch > in.height) {
    cx = cy = 0;
    cw = in.width;
    ch = in.height;
  }
  cropRect[0] = u16(cx);
  cropRect[1] = u16(cy);
  cropRect[2] = u16(cw);
  cropRect[3] = u16(ch);
  outputInUse[0] = u16(cw);
  outputInUse[1] = u16(outH < ch ? outH : ch);
  outputWidth = outputInUse[0];
  outputHeight = outputInUse[1];
  sReadoutProgram p = {};
  p.dmaWidth = in.width;
  p.dmaHeight = outH;
  p.inputWidth = in.width;
  p.inputHeight = outH;
  p.crop = {0, 0, cw, ch};
  // Binning by the tuning's factors (none without a tuning set): on when
  // either is non-zero, the sizes shifted by them.
  u32 b1 = 0, b2 = 0;
  SifBinParamGet(&b1, &b2);
  p.binning = b1 != 0 || b2 != 0;
  p.binWidth = in.width >> b1;
  p.binHeight = outH >> b2;
  lastReadout = p;
  readoutUpdates++;
  ReadoutProgram(p);
  return outH;
}

void CImageCaptureVano::UpdateZoomParam() {
  sMetaData* r = currentRecord;
  sProcWindowState& pw = procWindow;
  if (r == nullptr || sensor == nullptr || !pw.valid) return;
  if (cameraId >= 4) return;
  sCImageSensorConfig const* cfg = sensor->ConfigGet(currentConfig);
  if (cfg == nullptr) return;
  // The sensor interface's binning shift of the configuration, as the
  // camera's tuning gives it; more than halving twice is no binning the
  // interface has.
  u32 binShift = 0;
  if (CTuningParamService::instance != nullptr) {
    CSensorTuningParam* t = CTuningParamService::instance->TuningParamsByChannel((u32)channel);
    if (t != nullptr) binShift = t->BinningShiftGet(currentConfig);
    if (binShift > 2) {
      LUMO_ERR("%s: binning shift %u of configuration %u refused\n", name, binShift, currentConfig);
      binShift = 0;
    }
  }
  // Host windows index the sensor's pixels: one that leaves the sensor's
  // frame is refused and the frame keeps the windows it had.
  if (pw.inputChanged && !Fits(pw.input, cfg->width, cfg->height)) {
    LUMO_ERR("%s: readout window %u,%u %ux%u outside the %ux%u sensor refused\n", name, pw.input.x, pw.input.y,
             pw.input.width, pw.input.height, (unsigned)cfg->width, (unsigned)cfg->height);
    pw.inputChanged = 0;
  }
  if (pw.cropChanged && !Fits(pw.crop, cfg->width, cfg->height)) {
    LUMO_ERR("%s: crop window %u,%u %ux%u outside the %ux%u sensor refused\n", name, pw.crop.x, pw.crop.y,
             pw.crop.width, pw.crop.height, (unsigned)cfg->width, (unsigned)cfg->height);
    pw.cropChanged = 0;
  }
  bool const sensorWindowInit = cropWindow.width == 0;
  if (cropWindow.width == 0) cropWindow = {0, 0, cfg->width, cfg->height};
  if (readoutWindow.width == 0) readoutWindow = {0, 0, cfg->width, cfg->height};
  // The stream's first frame programs the readout too.
  bool const first = !readoutProgrammed || cropRect[2] == 0;
  if (pw.inputChanged || first) {
    sICRect in = pw.inputChanged ? pw.input : readoutWindow;
    if (pw.inputChanged && !sensor->IsReadOutWindowSupported() && !first) forceStandbyNext = 1;
    readoutWindow = in;
    ReadoutUpdate(in);
    readoutProgrammed = 1;
    pw.inputChanged = 0;
  }
  bool const cropChanged = pw.cropChanged != 0;
  if (pw.cropChanged) {
    cropWindow = pw.crop;
    pw.cropChanged = 0;
  }
  if (pw.outputChanged) {
    // The scaler window lies inside the crop window.
    if (!Fits(pw.output, cropWindow.width, cropWindow.height)) {
      LUMO_ERR("%s: scaler window %u,%u %ux%u outside the %ux%u crop refused\n", name, pw.output.x, pw.output.y,
               pw.output.width, pw.output.height, cropWindow.width, cropWindow.height);
    } else {
      fesCrop = pw.output;
      fesOutWidth = pw.outputWidth;
      fesOutHeight = pw.outputHeight;
    }
    pw.outputChanged = 0;
  }
  sICRect fes = fesCrop.width != 0 ? fesCrop : sICRect{0, 0, cropWindow.width >> binShift, cropWindow.height};
  r->fesCrop[0] = fes.x;
  r->fesCrop[1] = fes.y;
  r->fesCrop[2] = fes.width;
  r->fesCrop[3] = fes.height;
  memcpy(r->crop, cropRect, sizeof r->crop);
  r->sensorFrameWidth = u16(fesOutWidth != 0 ? fesOutWidth : fes.width);
  r->sensorFrameHeight = u16(fesOutHeight != 0 ? fesOutHeight : fes.height);
  // The processing controller's share of the same windows: the front-end
  // crop and the raw picture that leaves it for the back end.
  sAlgoSizeMeta* be = AlgoSizeMeta(r);
  UnalignedStore(&be->feCrop, sBTRect{fes.x, fes.y, fes.width, fes.height});
  // The back end receives the sensor interface's picture unscaled: its
  // front scaler (FSCL) cuts the FES crop out of it and scales it to the
  // FES output, so the FES output size is not the raw picture's.
  be->beInputWidth = cropWindow.width >> binShift;
  be->beInputHeight = cropWindow.height;
  // The window the sensor delivers (the crop window, no larger than the
  // readout gives): a still from a kept raw frame is sized by it.
  u32 swW = cropWindow.width, swH = cropWindow.height;
  if (sensorWindowLimit[0] != 0 && swW > sensorWindowLimit[0]) swW = sensorWindowLimit[0];
  if (sensorWindowLimit[1] != 0 && swH > sensorWindowLimit[1]) swH = sensorWindowLimit[1];
  be->sensorWindow.x = u16(cropWindow.x), be->sensorWindow.y = u16(cropWindow.y);
  be->sensorWindow.width = u16(swW), be->sensorWindow.height = u16(swH);
  be->fsclOutputSize.width = u16(cmdState.zoomMerged.outputSize[0]);
  be->fsclOutputSize.height = u16(cmdState.zoomMerged.outputSize[1]);
  // The back-end scaler's inputs of its three outputs (section 3 of the
  // merged zoom record, the processing windows 1-3): outputs 0 and 1 in
  // FES-output coordinates (past the front scaler's zoom limit they carry
  // the rest of the zoom), the still output in the raw picture's. One not
  // given (zero size) leaves the host's scaler crop in force.
  for (u32 k = 0; k < 3; ++k) {
    sCICRect const& b = cmdState.zoomMerged.subWindows[k];
    sBTRect const crop = b.width != 0 && b.height != 0 ? sBTRect{b.x, b.y, b.width, b.height} : sBTRect{};
    UnalignedStore(&be->besCropFrame[k], crop);
    UnalignedStore(&be->besCropFrameBase[k], crop);
  }
  // The noise set-ups' sizes: the raw picture the back end receives and
  // the picture the front scaler makes of it (the same when it has no
  // output size), whose area ratio scales the filters' noise deviations.
  sAlgoRawFrameMeta* rf = AlgoRawFrameMeta(r);
  rf->sourceWidth = be->beInputWidth;
  rf->sourceHeight = be->beInputHeight;
  bool const scaled = be->fsclOutputSize.width != 0 && be->fsclOutputSize.height != 0;
  rf->scaledWidth = scaled ? be->fsclOutputSize.width : u16(be->beInputWidth);
  rf->scaledHeight = scaled ? be->fsclOutputSize.height : u16(be->beInputHeight);
  // Its block set-ups' image window (the same picture, placed in the
  // sensor's window) and the window the sensor reads out.
  sAlgoSetupFrameMeta* sf = AlgoSetupFrameMeta(r);
  u32 const image[4] = {0, 0, be->beInputWidth, be->beInputHeight};
  u32 const sensorWin[4] = {readoutWindow.x, readoutWindow.y, readoutWindow.width, readoutWindow.height};
  memcpy(sf->imageWindow, image, sizeof image);
  memcpy(sf->sensorWindow, sensorWin, sizeof sensorWin);
  r->croppingOn = cropWindow.width != cfg->width || cropWindow.height != cfg->height ? 1 : 0;
  UpdateProcWindow();
  // The sensor hears of its window when it changed or was first set.
  if (cropChanged || sensorWindowInit)
    sensor->SplitPDZoomSet(u16(cropWindow.x), u16(cropWindow.y), u16(cropWindow.width), u16(cropWindow.height));
}
