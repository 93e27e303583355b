// Zoom of one channel: the factor becomes one consistent set of crops (sensor
// crop, FES input and crop, BES inputs, YCC crop), kept in the channel record
// and handed to image capture as one update applied at a frame boundary, and
// the statistics windows follow. Also the crops and output sizes programmed
// at configuration time.
#include <string.h>

#include "common/controller/target/CDSControllerBaseFilters.h"
#include "common/misc/IspUtilities.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/Vico/CDSControllerVicoZoomMath.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/FESTAT/CFEStat.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CICQueryRecords.h"
#include "filters/LSC/CLSC2.h"
#include "lumo/CLogger.h"

using namespace zoommath;

namespace {

CICBase* CaptureOf(sDSCChannelInfo const* r) { return static_cast<CICBase*>(r->imageCapture); }

sBTRect ToBT(sCIspRect const& r) { return {r.x, r.y, r.width, r.height}; }
sCIspRect FromBT(sBTRect const& r) { return {r.x, r.y, r.width, r.height}; }
sCICRect ToCIC(sCIspRect const& r) { return {r.x, r.y, r.width, r.height}; }

bool FESZoomApplies(sDSCChannelInfo const* r) {
  if (!r->outputEnableFlags[8]) return false;
  return !r->sbsFlag || ChipIDGet() != 9;
}

// The part of the back end's raw picture (the FES input) that output 0
// shows: its BES input b, in front-scaler-output pixels, over the FES crop
// fc; the front scaler takes fc to the processing size on the FES-zoom
// path and leaves it unscaled otherwise.
bool PreviewField(sDSCChannelInfo const* r, sCIspRect const& fc, sCIspRect const& b, i64 f[4]) {
  bool const scaled = FESZoomApplies(r);
  u64 const pw = scaled ? r->processingSize[0] : fc.width, ph = scaled ? r->processingSize[1] : fc.height;
  if (pw == 0 || ph == 0) return false;
  f[0] = i64(fc.x) + i64(u64(b.x) * fc.width / pw);
  f[1] = i64(fc.y) + i64(u64(b.y) * fc.height / ph);
  f[2] = i64(u64(b.width) * fc.width / pw);
  f[3] = i64(u64(b.height) * fc.height / ph);
  return f[2] != 0 && f[3] != 0;
}

}  // namespace

// The still output's crop under the zoom. The still is cut from the back
// end's raw picture, past the front scaler, so the zoom reaches it only
// through its crop: the host's still crop R2 is moved and scaled as the
// zoom moved and scaled output 0's field of view (from the 1.0x FES crop
// and BES rectangle to the zoomed ones), no smaller than the still output
// (the scaler does not enlarge: past that the still zooms less), within the
// zoomed raw picture, with even corners. R2 as it stands while nothing is
// zoomed.
sBTRect CDSControllerVico::StillCropUnderZoom(sDSCChannelInfo const* r) const {
  sBTRect const& r2 = r->windowRectangles[2];
  sCIspRect const& fi = r->fesInput;
  i64 one[4], zoomed[4];
  if (fi.width == 0 || fi.height == 0 || r2.width == 0 || r2.height == 0 ||
      !PreviewField(r, r->fes1xRect, r->backEndScalerRectangles[0], one) ||
      !PreviewField(r, r->fesCrop, r->besInput[0], zoomed))
    return r2;
  if (memcmp(one, zoomed, sizeof one) == 0) return r2;
  i64 const limit[2] = {i64(fi.width >> r->preScaleShift), i64(fi.height)};
  i64 const at[2] = {i64(r2.x), i64(r2.y)}, size[2] = {i64(r2.width), i64(r2.height)};
  i64 const output[2] = {i64(r->outputTable[2].width), i64(r->outputTable[2].height)};
  i64 out[4];
  for (int a = 0; a < 2; a++) {
    i64 x0 = zoomed[a] + (at[a] - one[a]) * zoomed[2 + a] / one[2 + a];
    i64 w = size[a] * zoomed[2 + a] / one[2 + a];
    i64 const least = output[a] < size[a] ? output[a] : size[a];
    if (w < least) x0 -= (least - w) / 2, w = least;
    if (w > limit[a]) w = limit[a];
    if (x0 + w > limit[a]) x0 = limit[a] - w;
    if (x0 < 0) x0 = 0;
    x0 &= ~i64(1), w &= ~i64(1);
    if (w <= 0) return r2;
    out[a] = x0, out[2 + a] = w;
  }
  return {u32(out[0]), u32(out[1]), u32(out[2]), u32(out[3])};
}

void CDSControllerVico::ZoomInputFill(sDSCChannelInfo const* r, u16 factor, u16 auxFactor, bool reconfigure,
                                      sZoomMapInput* in) {
  *in = {};
  in->factor = factor;
  in->auxFactor = auxFactor;
  in->reconfigure = reconfigure;
  in->crop = r->cropOption;
  in->inputWidth = r->scalerInputSize[0];
  in->inputHeight = r->scalerInputSize[1];
  // Without the channel's limits no stage zooms.
  in->limits = {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024};
  ComputeMaxZoomFactor(r->channel, &in->limits);
  in->outputEnabled[0] = r->outputEnableFlags[3] != 0;
  in->outputEnabled[1] = r->outputEnableFlags[4] != 0;
  in->fesZoom = FESZoomApplies(r);
  in->fes1x = r->fes1xRect;
  in->fesOutWidth = r->processingSize[0];
  in->fesOutHeight = r->processingSize[1];
  for (int k = 0; k < 2; k++) {
    in->bes1x[k] = r->backEndScalerRectangles[k];
    in->outWidth[k] = r->outputTable[k].width;
    in->outHeight[k] = r->outputTable[k].height;
  }
  // No sensor tuning limits the crop origin.
  in->limitX = 0xFFFF;
  in->limitY = 0xFFFF;
  in->hostSensorCrop = r->hostSensorCrop;
  in->fullHeight = r->fullHeight != 0;
  in->ycc = FromBT(r->windowRectangles[3]);
  in->yccInUnion = r->yccInUnion != 0;
  in->r2 = FromBT(r->windowRectangles[2]);
  in->r2InUnion = r->r2InUnion != 0;
  in->r4 = FromBT(r->windowRectangles[4]);
  in->r4InUnion = r->r4InUnion != 0;
  in->yccAlignment = r->yccAlignment != 0;
  in->preScaleShift = r->preScaleShift;
  in->multiOutput = r->multiOutput != 0;
}

int CDSControllerVico::MapZoomFactor(unsigned long ch, u16 factor, bool reconfigure, sZoomMapResult* out) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || out == nullptr) return -1;
  sZoomMapInput in;
  ZoomInputFill(r, factor, factor, reconfigure, &in);
  zoommath::MapZoomFactor(in, out);
  return 0;
}

int CDSControllerVico::MapPerOutputZoomFactor(unsigned long ch, u16 const factors[3], bool reconfigure,
                                              sZoomMapResult* out) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || out == nullptr) return -1;
  sZoomMapInput in;
  ZoomInputFill(r, factors[0], factors[1], reconfigure, &in);
  zoommath::MapPerOutputZoomFactor(in, out);
  return 0;
}

int CDSControllerVico::Set1xZoomFactor(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  r->zoomSensorCrop = {};
  r->fesInput = {};
  r->fesCrop = {0, 0, (u32)r->scalerInputSize[0] >> r->preScaleShift, r->scalerInputSize[1]};
  r->fes1xRect = r->fesCrop;
  r->backEndScalerRectangles[0] = FromBT(r->windowRectangles[0]);
  r->backEndScalerRectangles[1] = FromBT(r->windowRectangles[1]);
  for (u16& f : r->zoomFactors.pending) f = 0x400;
  CICBase* ic = CaptureOf(r);
  int result = ic != nullptr ? ic->Zoom1xFESCropSet(ch, &r->fesCrop) : -1;
  for (u32 k = 0; k < 2; k++) {
    sBTRect b = ToBT(r->backEndScalerRectangles[k]);
    result |= backEndScalerProcessor != nullptr ? backEndScalerProcessor->Zoom1xCropSet(ch, &b, k) : -1;
  }
  return result;
}

sCIspRect CDSControllerVico::StatZoomWindow(sDSCChannelInfo const* r, sCIspRect const& w) const {
  // The FES crop in the statistics frame: the sensor crop and the FES
  // input hold the zoom's part of it.
  sStatGeometry g;
  g.fesCrop = r->fesCrop;
  g.fesCrop.x += (r->zoomSensorCrop.x + r->fesInput.x) >> r->preScaleShift;
  g.fesCrop.y += r->zoomSensorCrop.y + r->fesInput.y;
  g.procWidth = r->processingSize[0];
  g.procHeight = r->processingSize[1];
  g.preScaleShift = r->preScaleShift;
  return ZoomWindowToStat(g, w);
}

sCIspRect CDSControllerVico::StatZoomWindow(sDSCChannelInfo const* r) const {
  return StatZoomWindow(r, FromBT(r->previewWindow != nullptr ? *r->previewWindow : r->windowRectangles[0]));
}

sRectSize CDSControllerVico::StatReferenceSize(sDSCChannelInfo const* r) const {
  if (r->zoomMode <= 1) return {r->outputTable[r->zoomMode].width, r->outputTable[r->zoomMode].height};
  return {r->yccCrop.width, r->yccCrop.height};
}

namespace {
u16 Sat16(u32 v) { return v > 0xFFFF ? 0xFFFF : (u16)v; }
void Put(u16 out[4], sCIspRect const& r) {
  out[0] = Sat16(r.x);
  out[1] = Sat16(r.y);
  out[2] = Sat16(r.width);
  out[3] = Sat16(r.height);
}
}  // namespace

void CDSControllerVico::StatZoomFollow(sDSCChannelInfo* r) {
  CFEStat* fes = StatisticsFilterGet(r->channel);
  if (fes == nullptr) return;
  sRectSize ref = StatReferenceSize(r);
  // The new rectangle of the zoom mode.
  sCIspRect zoom = r->zoomMode == 1   ? StatZoomWindow(r, r->besInput[0])
                   : r->zoomMode == 2 ? StatZoomWindow(r, r->besInput[1])
                                      : StatZoomWindow(r);
  sAFTileParams p = AFTileParamsOf(r);
  sRectSize frame = {r->sensorCrop.width, r->sensorCrop.height};
  sAFTileLayout tiles = AFTileLayout(zoom, p, &frame);
  u16 ab[2] = {Sat16(ref.width), Sat16(ref.height)};
  // The tile interval as the statistics set-up gives it to TileSetup: the
  // layout's counts (the tile area then holds block-width x block-height
  // tiles, the grid the statistics block and the exposure take).
  u16 cd[2] = {tiles.countX, tiles.countY};
  u16 rects[5][4];
  Put(rects[0], zoom);
  Put(rects[1], tiles.area);
  Put(rects[2], zoom);
  Put(rects[3], zoom);
  Put(rects[4], tiles.area);
  u16 ef[2] = {Sat16(tiles.area.width / 32), Sat16(tiles.area.height / 24)};
  if (fes->StatZoomUpdate(ab, cd, rects, ef, true) != 0)
    LUMO_WRN("[%s] CH = %d  statistics windows not updated\n", name, (int)r->channel);
}

int CDSControllerVico::ZoomUpdateBuild(unsigned long ch, u16 const factors[3], bool firstApply, bool reconfigure,
                                       bool multiOutput, sZoomParam* update) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || factors == nullptr) return -1;
  r->zoomUpdateSequence++;
  sZoomMapResult m;
  int result = multiOutput ? MapPerOutputZoomFactor(ch, factors, reconfigure, &m)
                           : MapZoomFactor(ch, factors[0], reconfigure, &m);
  if (result != 0) return result;
  r->zoomSensorCrop = m.sensorCrop;
  r->fesCrop = m.fesCrop;
  r->fesInput = m.fesInput;
  r->besInput[0] = m.besInput[0];
  r->besInput[1] = m.besInput[1];
  r->yccCrop = m.yccCrop;
  if (r->sbsFlag && !r->outputEnableFlags[8]) {
    r->processingSize[0] = (u16)(m.fesInput.width >> r->preScaleShift);
    r->processingSize[1] = (u16)m.fesInput.height;
  }
  bool cropChanged;
  if (!firstApply && !reconfigure && r->cropOption.useCase)
    cropChanged = false;
  else
    cropChanged = r->cropOption.cropEnabled ? true : r->cropOption.force != 0;
  bool resize = r->outputResize != 0;
  for (int k = 0; k < 2; k++)
    r->outputWindows[k] = OutputWindow(r->outputTable[k].width, r->outputTable[k].height, m.residual[k], resize);
  r->outputWindows[2] = OutputWindow(m.yccCrop.width, m.yccCrop.height, factors[0], resize);
  if (r->multiOutput) {
    r->multiOutputRects[0] = m.window[0];
    r->multiOutputRects[1] = m.window[1];
  } else {
    r->multiOutputRects[0] = r->multiOutputRects[1] = {};
  }

  // The face-detection crop follows the new windows.
  sBTRect const fdBefore = r->regionOfInterest;
  UpdateFDCrop(r);
  sBTRect const& fd = r->regionOfInterest;
  bool fdChanged = memcmp(&fdBefore, &fd, sizeof fd) != 0;
  if (fdChanged) {
    sBTRect crop;
    u32 w, h;
    ComputeFDParam(r, &crop, &w, &h);
    if (r->faceDetection != nullptr) FDRecMappingReionSet(r);
  }

  // One update for image capture: sensor crop, FES crop, FES input and
  // output, the BES inputs with their output windows, the multi-output
  // rectangles and the YCC crop.
  sZoomParam& p = *update;
  memset(&p, 0, sizeof p);
  p.inputWindow = ToCIC(r->zoomSensorCrop);
  p.cropWindow = ToCIC(r->fesInput);
  p.outputWindow = ToCIC(r->fesCrop);
  p.outputSize[0] = r->processingSize[0];
  p.outputSize[1] = r->processingSize[1];
  for (int k = 0; k < 2; k++) {
    p.subWindows[k] = ToCIC(r->besInput[k]);
    p.subBlocks[k].offset[0] = r->outputWindows[k].x;
    p.subBlocks[k].offset[1] = r->outputWindows[k].y;
    p.subBlocks[k].size[0] = r->outputWindows[k].width;
    p.subBlocks[k].size[1] = r->outputWindows[k].height;
    p.subSizes[k][0] = r->outputTable[k].width;
    p.subSizes[k][1] = r->outputTable[k].height;
    p.subEntries[k].offset[0] = r->multiOutputRects[k].x;
    p.subEntries[k].offset[1] = r->multiOutputRects[k].y;
    p.subEntries[k].size[0] = r->multiOutputRects[k].width;
    p.subEntries[k].size[1] = r->multiOutputRects[k].height;
  }
  // The third BES output's crop is the still's, as image capture's third
  // processing window holds it (the YCC crop stays in the record).
  sBTRect const still = StillCropUnderZoom(r);
  p.subWindows[2] = {still.x, still.y, still.width, still.height};
  p.subBlocks[2].offset[0] = r->outputWindows[2].x;
  p.subBlocks[2].offset[1] = r->outputWindows[2].y;
  p.subBlocks[2].size[0] = r->outputWindows[2].width;
  p.subBlocks[2].size[1] = r->outputWindows[2].height;
  if (r->multiOutput) memcpy(p.block4, r->multiOutputRects, sizeof p.block4);
  p.flags[0] = cropChanged;
  p.flags[1] = 1;  // FES changed
  p.flags[2] = 1;
  p.flags[3] = 1;  // BES and YCC changed
  p.flags[4] = r->multiOutput != 0;
  p.roi = {fd.x, fd.y, fd.width, fd.height};
  p.roiSize[0] = r->faceDetectionMapSizes[0];
  p.roiSize[1] = r->faceDetectionMapSizes[1];
  p.flags[5] = fdChanged;
  p.flags[6] = 1;
  p.flags[7] = r->multiOutput != 0;
  p.flags[8] = firstApply;
  p.control2 = r->multiOutputKeep;
  p.word = r->zoomUpdateSequence;
  return 0;
}

int CDSControllerVico::ApplyZoomFactor(unsigned long ch, u16 const factors[3], bool firstApply, bool reconfigure,
                                       u16 const outputFactors[2], bool multiOutput) {
  (void)outputFactors;
  sZoomParam p;
  int result = ZoomUpdateBuild(ch, factors, firstApply, reconfigure, multiOutput, &p);
  if (result != 0) return result;
  sDSCChannelInfo* r = ChannelRecord(ch);
  CICBase* ic = CaptureOf(r);
  result = ic != nullptr ? ic->ZoomUpdate(ch, &p) : -1;
  result |= FESZoomProgram(r);
  StatZoomFollow(r);
  return result;
}

// On the FES-zoom path the front scaler does the zoom: the Bayer
// processor's FSCL takes the new FES crop to the processing size.
int CDSControllerVico::FESZoomProgram(sDSCChannelInfo const* r) {
  if (!FESZoomApplies(r) || bayerProcessor == nullptr) return 0;
  sBTRect fc = ToBT(r->fesCrop);
  int result = bayerProcessor->FSCLCropSet(r->channel, &fc);
  result |= bayerProcessor->FSCLOutputSizeSet(r->channel, r->processingSize[0], r->processingSize[1]);
  return result;
}

void CDSControllerVico::ProcWindowsPublish(sDSCChannelInfo const* r, u32 cropMask, u32 sizeMask,
                                           sCIspRect const* sc, sCIspRect const* fi, sCIspRect const* fc,
                                           sCIspRect const* b, sCIspRect const* y) {
  CProcWindowService* service = CProcWindowService::instance;
  if (service == nullptr) return;
  sProcWindowRect crops[eProcWindowCropCount] = {};
  sProcWindowSize sizes[eProcWindowSizeCount] = {};
  if (sc != nullptr) crops[eProcWindowCropSensor] = ToBT(*sc);
  if (fi != nullptr) crops[eProcWindowCropIspInput] = ToBT(*fi);
  if (fc != nullptr) crops[eProcWindowCropFes] = ToBT(*fc);
  if (b != nullptr) {
    crops[eProcWindowCropScaler0] = ToBT(b[0]);
    crops[eProcWindowCropScaler1] = ToBT(b[1]);
  }
  if (y != nullptr) crops[eProcWindowCropYcc0] = ToBT(*y);
  sizes[eProcWindowSizeFesOut] = {r->processingSize[0], r->processingSize[1]};
  service->ProcWindowSet((u8)r->channel, 0, crops, sizes, false, cropMask, sizeMask, 1, 1, r->sbsFlag != 0, false,
                         true, true);
}

int CDSControllerVico::ProcessZoomCommand(void const* cmd, bool reconfigure) {
  if (cmd == nullptr) return -1;
  u32 word = CIspCmdRead32(cmd, 8);
  u16 f = CIspCmdRead16(cmd, 12);
  if (f < 0x400) f = 0x400;
  u16 one[2] = {1024, 1024};
  int result = 0;
  if (word & 0x80000000u) {
    // Channels 0 and 1 zoom together: channel 1 sees the wider field by
    // its field-of-view delta.
    sDSCChannelInfo* addressed = ChannelRecord(word & 0xFFFF);
    sDSCChannelInfo* r0 = ChannelRecord(0);
    sDSCChannelInfo* r1 = ChannelRecord(1);
    if (addressed == nullptr || r0 == nullptr || r1 == nullptr) return -1;
    u32 d = addressed->fovDelta[0];
    u32 rf = d < f ? (u32)Div((u64)f << 10, d) : 1024;
    // A zero delta leaves channel 1 at 1.0x.
    if (rf < 1024) rf = 1024;
    if (rf > 0xFFFF) rf = 0xFFFF;
    sZoomMapResult m;
    if (rf > 1024)
      MapZoomFactor(1, (u16)rf, reconfigure, &m);
    else
      MapZoomFactor(0, f, reconfigure, &m);
    u16 outputs[2];
    u32 w = addressed->fes1xRect.width, h = addressed->fes1xRect.height;
    for (int k = 0; k < 2; k++) {
      u64 fw = Div((u64)w << 10, m.fesInput.width), fh = Div((u64)h << 10, m.fesInput.height);
      u64 a = (Div((u64)addressed->backEndScalerRectangles[k].width << 10, m.besInput[k].width) * fw + 512) >> 10;
      u64 b = (Div((u64)addressed->backEndScalerRectangles[k].height << 10, m.besInput[k].height) * fh + 512) >> 10;
      u64 o = a < b ? a : b;
      if (rf > 1024) o = (o * d) >> 10;
      outputs[k] = (u16)(o > 0xFFFF ? 0xFFFF : o);
    }
    u16 f0[3] = {f, f, f}, f1[3] = {(u16)rf, (u16)rf, (u16)rf};
    sDSCChannelInfo* records[2] = {r0, r1};
    u16 const* factors[2] = {f0, f1};
    for (int c = 0; c < 2; c++) {
      sDSCChannelInfo* r = records[c];
      if (!r->startedFlag) {
        memcpy(r->zoomFactors.pending, factors[c], sizeof r->zoomFactors.pending);
        memcpy(r->zoomFactors.twoChannel, outputs, sizeof outputs);
        r->zoomFactors.perOutput = 0;
      } else {
        result |= ApplyZoomFactor(c, factors[c], false, reconfigure, outputs, false);
      }
      sZoomMapResult mc;
      if (CProcWindowService::instance != nullptr && MapZoomFactor(c, factors[c][0], reconfigure, &mc) == 0)
        ProcWindowsPublish(r, 0x5F, 0, &mc.sensorCrop, &mc.fesInput, &mc.fesCrop, mc.besInput, &mc.yccCrop);
    }
    Print("[%s] CH = %d  Set Zoom factor [%.2f]\n", name, (int)(word & 0xFFFF), (double)f / 1024.0);
    return result;
  }
  unsigned long ch = word & 0xFFFF;
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) {
    LUMO_ERR("[%s] CH = 0x%x  zoom: no such channel\n", name, word);
    return -1;
  }
  u16 factors[3] = {f, f, f};
  if (!r->startedFlag) {
    // Applied once by the configuration apply at the start.
    memcpy(r->zoomFactors.pending, factors, sizeof factors);
    r->zoomFactors.perOutput = 0;
  } else {
    result = ApplyZoomFactor(ch, factors, false, reconfigure, one, false);
  }
  if (CProcWindowService::instance != nullptr) {
    sZoomMapResult m;
    if (MapZoomFactor(ch, f, reconfigure, &m) == 0)
      ProcWindowsPublish(r, 0x5F, 0, &m.sensorCrop, &m.fesInput, &m.fesCrop, m.besInput, &m.yccCrop);
  }
  Print("[%s] CH = %d  Set Zoom factor [%.2f]\n", name, (int)ch, (double)f / 1024.0);
  return result;
}

// ---- configuration time ----

int CDSControllerVico::OutputConfigSet(sDSCChannelInfo* r) {
  if (r == nullptr) return -1;
  unsigned long ch = r->channel;
  CICBase* ic = CaptureOf(r);
  CAlgoControlBESProc* bes = backEndScalerProcessor;
  int result = 0;
  for (u32 k = 0; k < 3; k++) {
    sDSCOutputEntry const& e = r->outputTable[k];
    u32 format;
    u8 packing;
    ScalerFormatFor(e.pixelFormat, &format, &packing);
    result |= bes != nullptr ? bes->OutputFormatSet(ch, format, packing, k, e.compression) : -1;
    result |= bes != nullptr ? bes->OutputSizeSet(ch, (u16)e.width, (u16)e.height, (u16)e.paddingRows,
                                                  (u16)e.bufferWidth, (u16)e.bufferHeight, k)
                             : -1;
    result |= OutputColorRangeConfig(r, e.colourRange, k);
    u32 size[2] = {e.width, e.height};
    result |= ic != nullptr ? ic->ProcWindowSizeSet(ch, k + 1, nullptr, size) : -1;
  }
  r->outputConfigurationPending = 0;
  return result;
}

int CDSControllerVico::OutputCropSet(sDSCChannelInfo* r, u32 k) {
  if (r == nullptr || k > 2) return -1;
  unsigned long ch = r->channel;
  sBTRect rk = k == 2 ? StillCropUnderZoom(r) : r->windowRectangles[k];
  int result = backEndScalerProcessor != nullptr ? backEndScalerProcessor->ScalerCropSet(ch, &rk, k) : -1;
  if (k == 2 || r->windowReset) {
    CICBase* ic = CaptureOf(r);
    sCICRect crop = {rk.x, rk.y, rk.width, rk.height};
    u32 size[2] = {r->outputTable[k].width, r->outputTable[k].height};
    result = ic != nullptr ? ic->ProcWindowSizeSet(ch, k + 1, &crop, size) : -1;
  }
  return result;
}

int CDSControllerVico::OutputCropSet(sDSCChannelInfo* r) {
  if (r == nullptr) return -1;
  if (faceDetectionBackEndControl != nullptr && r->faceDetection != nullptr && r->windowReset) FDInputSizeConfig(r);
  int result = 0;
  for (u32 k = 0; k < 3; k++) {
    int one = OutputCropSet(r, k);
    if (k == 2) result |= one;
  }
  if (r->windowReset) {
    CICBase* ic = CaptureOf(r);
    for (u32 w = 5; w <= 6; w++) {
      sBTRect const& b = r->windowRectangles[w - 2];
      sCICRect crop = {b.x, b.y, b.width, b.height};
      result |= ic != nullptr ? ic->ProcWindowSizeSet(r->channel, w, &crop, nullptr) : -1;
    }
  }
  r->windowReset = 0;
  return result;
}

// The readout the lens-shading tables are made for: the processing window in
// sensor pixels (binning undone, moved by the readout origin) within the raw
// frame. The filter's form describes the sensor crop and FES crop of the
// readout, the Bayer processor's the configuration's output within the raw
// frame. The calibration grid is used unchanged for the raw frame.
void CDSControllerVico::ShadingReadout(sDSCChannelInfo const* r, sLSParamsCropped* filter, sLSParamsCropped* bayer) {
  u32 const bh = r->binningAndTiming.binning[0] & 15u, bv = r->binningAndTiming.binning[1] & 15u;
  u32 const ox = r->configurationInformation.descriptorWords[0], oy = r->configurationInformation.descriptorWords[1];
  sBTRect const& pw = r->processingWindow;
  sLSParamsCropped common = {};
  common.marginX = (pw.x << bh) + ox;
  common.marginY = (pw.y << bv) + oy;
  common.shiftX = u16(bh), common.shiftY = u16(bv);
  common.noRegridWidth = r->rawSize[0], common.noRegridHeight = r->rawSize[1];
  common.unchangedWidth = r->rawSize[0], common.unchangedHeight = r->rawSize[1];
  *filter = common;
  filter->imageWidth = pw.width << bh, filter->imageHeight = pw.height << bv;
  memcpy(filter->unused0, &r->sensorCrop.x, 4), memcpy(filter->unused0 + 4, &r->sensorCrop.y, 4);
  filter->outputWidth = r->sensorCrop.width, filter->outputHeight = r->sensorCrop.height;
  filter->cropX = r->fesCrop.x, filter->cropY = r->fesCrop.y;
  filter->cropWidth = r->fesCrop.width, filter->cropHeight = r->fesCrop.height;
  *bayer = common;
  bayer->imageWidth = u32(r->rawSize[0]) << bh, bayer->imageHeight = u32(r->rawSize[1]) << bv;
  memcpy(bayer->unused0, &common.marginX, 4), memcpy(bayer->unused0 + 4, &common.marginY, 4);
  bayer->outputWidth = r->configurationOutputSize[0], bayer->outputHeight = r->configurationOutputSize[1];
  bayer->cropX = common.marginX, bayer->cropY = common.marginY;
  bayer->cropWidth = r->rawSize[0], bayer->cropHeight = r->rawSize[1];
}

// This generation's controller overrides it; the body never runs there.
int CDSControllerVico::UpdateLTMParam(unsigned long, sCIspRect const*) { return -1; }

int CDSControllerVico::CropRegionSet(sDSCChannelInfo* r) {
  if (r == nullptr) return -1;
  OutputCropSet(r);
  if (!r->statisticsWindowsPlaced || r->rawReprocessSelector == 1) {
    if (StatWindowsSet(r->channel, 14, StatisticsFilterGet(r->channel)) == 0) r->statisticsWindowsPlaced = 1;
  }
  CAlgoControlBayerProc* bayer = bayerProcessor;
  CLSC2* lsc = dscfilters::LSC(imageFlow, r->channel);
  if (r->fullImageLensShading) {
    sLSParamsCropped forFilter, forBayer;
    ShadingReadout(r, &forFilter, &forBayer);
    if (lsc != nullptr) lsc->LSParamsCroppedImageSet(&forFilter, true);
    if (bayer != nullptr) bayer->LSParamsCroppedImageSet(r->channel, &forBayer);
  }
  if (lsc != nullptr) lsc->LensShadingModeSet(r->lensShadingMode, true);
  if (bayer != nullptr) bayer->LensShadingModeSet(r->channel, r->lensShadingMode);
  // The LTM share of the processing-window regions: the grid and the LTM
  // filter follow the processing size (each half of it with SBS).
  sCIspRect const ltm = {0, 0, u32(r->processingSize[0]) >> (r->sbsFlag ? 1 : 0), r->processingSize[1]};
  int const ltmResult = UpdateLTMParam(r->channel, &ltm);
  if (r->sbsFlag) return ltmResult;
  if (bayer == nullptr) return -1;
  sBTRect fc = ToBT(r->fesCrop);
  bayer->FSCLCropSet(r->channel, &fc);
  return bayer->FSCLOutputSizeSet(r->channel, r->processingSize[0], r->processingSize[1]);
}
