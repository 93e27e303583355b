// The host's direct crops: the FES output size, the FES crop, the BES crop
// of each output and the YCC crop, each kept in the channel record and
// programmed at once where the channel allows it.
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/Vico/CDSControllerVicoZoomMath.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CICQueryRecords.h"
#include "common/controller/target/CIspPlatform.h"
#include "lumo/CLogger.h"

using namespace zoommath;

namespace {

sBTRect ToBT(sCIspRect const& r) { return {r.x, r.y, r.width, r.height}; }
bool Same(sBTRect const& a, sCIspRect const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

// Maps a normalized rectangle from the reference camera's view into that of channel ch. The scale
// comes from the session mode and the field-of-view deltas of channels 0, 1 and 4. Null pointers
// and channels above 5 answer -1 and leave out untouched.
int CDSControllerVico::MapRefCamNormalizedRect2TargetCam(unsigned long ch, sCIspRectNormalized const* reference,
                                                         sCIspRectNormalized* out) {
  if (reference == nullptr || out == nullptr || ch > 5) return -1;
  u8 role = multiCamSessionRole[ch];
  // A role of 3 or more has no entry in the mode table and counts as mode 0, which the next line
  // replaces with the platform's default.
  u32 mode = role < 3 ? multiCamSessionModes[role] : 0;
  if (mode == 0) mode = CIspPlatformIDGet() == 0xAF ? 0x11 : 3;
  u16 fov[3][2] = {};
  unsigned long const ids[3] = {0, 1, 4};
  for (int i = 0; i < 3; i++) {
    sDSCChannelInfo const* r = ChannelRecord(ids[i]);
    // A channel without a record leaves its row at zero, and the mapping still goes ahead.
    if (r == nullptr) continue;
    fov[i][0] = r->fovDelta[0];
    fov[i][1] = r->fovDelta[1];
  }
  *out = RefCamRectMap(RefCamScale(mode, (u32)ch, fov), *reference);
  return 0;
}

// Keeps the size in the record, then passes it to each stage. Failures are ORed: a -1 stays -1
// whatever follows, and the remaining steps still run. The host's own request, hostFesSize, is not
// touched, so ApplyFESAdjustment can still work from it after an automatic resize.
int CDSControllerVico::ProcessFESSizeCommand(unsigned long ch, u16 w, u16 h) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  CICBase* ic = static_cast<CICBase*>(r->imageCapture);
  r->processingSize[0] = w;
  r->processingSize[1] = h;
  int result = bayerProcessor != nullptr ? bayerProcessor->FSCLOutputSizeSet(ch, w, h) : -1;
  // The capture takes crop and size together, here with the crop already in the record.
  // ProcessFESCropCommand does the same with the stored size, so after both commands the pair
  // matches whichever came first.
  if (!r->startedFlag) result |= ic != nullptr ? ic->FSCLSizeSet(ch, &r->fesCrop, w, h) : -1;
  for (u32 k = 0; k < 2; k++) {
    // An output with a host crop keeps its window; the others grow or shrink to the full new size.
    if (r->cropSetByHost[k]) continue;
    r->windowRectangles[k].width = r->backEndScalerRectangles[k].width = w;
    r->windowRectangles[k].height = r->backEndScalerRectangles[k].height = h;
    sBTRect b = ToBT(r->backEndScalerRectangles[k]);
    result |= backEndScalerProcessor != nullptr ? backEndScalerProcessor->Zoom1xCropSet(ch, &b, k) : -1;
  }
  for (u32 k = 0; k < 2; k++)
    if (!r->outputEnableFlags[3 + k]) {
      // An output that is not enabled follows the scaler size; an enabled one keeps its configured
      // size.
      r->outputTable[k].width = w;
      r->outputTable[k].height = h;
    }
  if (!r->cropSetByHost[2]) r->windowRectangles[3] = {0, 0, w, h};
  r->preScaledCropWidth = w;
  // From here on ProcessBESCropCommand reports its bounds from processingSize instead of the
  // sensor crop.
  r->outputEnableFlags[8] = 1;
  ProcWindowsPublish(r, 0, 2, nullptr, nullptr, nullptr, nullptr, nullptr);
  return result;
}

// Applies a crop without recording it as the host's: FESCommand stores hostFesCrop itself before
// calling. OptimizeFESSize can therefore pass a computed crop through here and leave the host's
// request intact.
int CDSControllerVico::ProcessFESCropCommand(unsigned long ch, sCIspRect const* rect) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || rect == nullptr) return -1;
  CICBase* ic = static_cast<CICBase*>(r->imageCapture);
  r->fesCrop = r->fes1xRect = *rect;
  sBTRect b = ToBT(*rect);
  int result = bayerProcessor != nullptr ? bayerProcessor->FSCLCropSet(ch, &b) : -1;
  result |= ic != nullptr ? ic->Zoom1xFESCropSet(ch, rect) : -1;
  if (CProcWindowService::instance != nullptr) CProcWindowService::instance->FsclEnableSet((u8)ch, true, false);
  ProcWindowsPublish(r, 4, 0, nullptr, nullptr, rect, nullptr, nullptr);
  if (!r->startedFlag)
    result |= ic != nullptr ? ic->FSCLSizeSet(ch, rect, r->processingSize[0], r->processingSize[1]) : -1;
  Print("[%s] CH = 0x%x  FES CROP -> [%d, %d][%d, %d] sensor [%d, %d], FSCL output [%d, %d]\n", name,
        (unsigned)ch, (int)rect->x, (int)rect->y, (int)rect->width, (int)rect->height, (int)r->sensorCrop.width,
        (int)r->sensorCrop.height, (int)r->processingSize[0], (int)r->processingSize[1]);
  return result;
}

// Sets the crop of output k (0 or 1). The record and the stages are updated when the crop differs
// from the current window, while a stopped channel has its scaler crop programmed even when
// nothing changed. hostBesCrop is read for the log and not written.
int CDSControllerVico::ProcessBESCropCommand(unsigned long ch, sCIspRect const* rect, u32 k) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || rect == nullptr || k > 1) return -1;
  CICBase* ic = static_cast<CICBase*>(r->imageCapture);
  bool fes = r->outputEnableFlags[8] != 0;
  // These bounds serve the log line; rect is not clamped to them.
  u32 bw = fes ? r->processingSize[0] : r->sensorCrop.width, bh = fes ? r->processingSize[1] : r->sensorCrop.height;
  sCIspRect const& o = r->hostBesCrop[k];
  Print("[%s] CH = 0x%x  BES[%d] CROP -> [%d, %d][%d, %d] within [%d, %d][%d, %d]  original crop = [%d %d %d %d]\n",
        name, (unsigned)ch, (int)k, (int)rect->x, (int)rect->y, (int)rect->width, (int)rect->height, 0, 0, (int)bw,
        (int)bh, (int)o.x, (int)o.y, (int)o.width, (int)o.height);
  int result = 0;
  sBTRect& window = r->windowRectangles[k];
  if (!Same(window, *rect)) {
    // A stopped channel takes the crop without streaming the change.
    u32 mode = 4;
    if (!r->startedFlag && ic != nullptr) {
      // The current mode is saved so that it can be put back after the crop region is set. If the
      // read leaves mode untouched, 4 is what gets restored.
      ic->StreamingModeGet(ch, &mode, true);
      ic->StreamingModeSet(ch, 0, true);
    }
    // window refers into the record, and the two calls below receive just the record, so the new
    // crop has to be stored first.
    window = ToBT(*rect);
    UpdateFDCrop(r);
    if (!r->outputConfigurationPending) result = CropRegionSet(r);
    if (!r->startedFlag && ic != nullptr) ic->StreamingModeSet(ch, mode, true);
    r->backEndScalerRectangles[k] = *rect;
    result |= backEndScalerProcessor != nullptr ? backEndScalerProcessor->Zoom1xCropSet(ch, &window, k) : -1;
    // While streaming the frames take output k's crop from image capture's
    // processing window k + 1, which the last zoom filled: the host's crop
    // replaces it there, until the next zoom maps within it.
    if (r->startedFlag && ic != nullptr) {
      sCICRect c = {rect->x, rect->y, rect->width, rect->height};
      result |= ic->ProcWindowSizeSet(ch, k + 1, &c, nullptr);
    }
    // The same crop fills both entries, so the entry for k is right for either output.
    sCIspRect both[2] = {*rect, *rect};
    ProcWindowsPublish(r, k == 0 ? 8 : 16, 0, nullptr, nullptr, nullptr, both, nullptr);
  }
  if (r->startedFlag) return result;
  return backEndScalerProcessor != nullptr ? backEndScalerProcessor->ScalerCropSet(ch, &window, k) : -1;
}

// On a running channel this just updates the record. On a stopped one it also publishes a changed
// crop, sets the capture's processing window 5 and programs the processing control.
int CDSControllerVico::ProcessYCCCropCommand(unsigned long ch, sCIspRect const* rect) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || rect == nullptr) return -1;
  sCIspRect const& o = r->yccDmaCrop;
  Print("[%s] CH = 0x%x  YCC CROP -> [%d, %d][%d, %d]  original crop = [%d %d %d %d]\n", name, (unsigned)ch,
        (int)rect->x, (int)rect->y, (int)rect->width, (int)rect->height, (int)o.x, (int)o.y, (int)o.width,
        (int)o.height);
  if (!Same(r->windowRectangles[3], *rect)) {
    r->windowRectangles[3] = ToBT(*rect);
    CICBase* ic = static_cast<CICBase*>(r->imageCapture);
    if (!r->startedFlag) {
      ProcWindowsPublish(r, 64, 0, nullptr, nullptr, nullptr, nullptr, rect);
      sCICRect c = {rect->x, rect->y, rect->width, rect->height};
      if (ic != nullptr) ic->ProcWindowSizeSet(ch, 5, &c, nullptr);
    }
  }
  if (r->startedFlag) return 0;  // taken at the next start
  if (processingControl == nullptr) return -1;
  sBTRect const& y = r->windowRectangles[3];
  return processingControl->ClrProcCropSet(ch, &y, 0);
}

// Gathers the inputs of the zoommath size calculations from the record. The host's crop and size
// must already be stored there, as FESCommand does before it asks for the maximum.
void CDSControllerVico::HostCropsFill(sDSCChannelInfo const* r, sFESHostCrops* in) {
  *in = {};
  in->hostFesCrop = r->hostFesCrop;
  in->hostFesWidth = r->hostFesSize[0];
  in->hostFesHeight = r->hostFesSize[1];
  in->statWidth = r->sensorCrop.width;
  in->statHeight = r->sensorCrop.height;
  in->preScaleShift = r->preScaleShift;
  in->sbs = r->sbsFlag != 0;
  in->maxWidth = r->processingWindowLimit[0];
  in->maxHeight = r->processingWindowLimit[1];
  // The configurator's maxima take precedence over processingWindowLimit, which
  // ComputeSinglePipelineMaxFESOutputSize overwrites with its own result. With a configurator,
  // each calculation thus starts from the full limits and not from the previous answer.
  if (configurator != nullptr) {
    in->maxWidth = configurator->MaxFESOutputWidthGet();
    in->maxHeight = configurator->MaxFESOutputHeightGet();
  }
  in->cropSet[0] = r->cropSetByHost[0] != 0;
  in->cropSet[1] = r->cropSetByHost[1] != 0;
  in->cropSet[2] = r->cropSetByHost[2] != 0;
  in->crops[0] = r->hostBesCrop[0];
  in->crops[1] = r->hostBesCrop[1];
  in->crops[2] = r->yccDmaCrop;
  in->r2InUnion = r->r2InUnion != 0;
  in->r4InUnion = r->r4InUnion != 0;
  sBTRect const& a = r->windowRectangles[2];
  sBTRect const& b = r->windowRectangles[4];
  in->r2 = {a.x, a.y, a.width, a.height};
  in->r4 = {b.x, b.y, b.width, b.height};
}

int CDSControllerVico::ComputeSinglePipelineMaxFESOutputSize(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  sFESHostCrops in;
  HostCropsFill(r, &in);
  sRectSize s = SinglePipelineMaxFESOutputSize(in);
  r->processingWindowLimit[0] = (u16)s.width;
  r->processingWindowLimit[1] = (u16)s.height;
  return 0;
}

// Lets zoommath choose a better crop and size from the host's settings and applies them, size
// first, then crop. When it has nothing to change, the answer is 0 and no stage is touched.
int CDSControllerVico::OptimizeFESSize(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  sFESHostCrops in;
  HostCropsFill(r, &in);
  sCIspRect crop;
  sRectSize size;
  // The qualifier is needed: inside this method the plain name would find the member function and
  // hide the one in the namespace.
  if (!zoommath::OptimizeFESSize(in, &crop, &size)) return 0;
  // The LTM set-up's result is the one returned.
  ProcessFESSizeCommand(ch, (u16)size.width, (u16)size.height);
  ProcessFESCropCommand(ch, &crop);
  // Side-by-side frames give half the width: a processing width of 3840 becomes 1920.
  sCIspRect const ltm = {0, 0, u32(r->processingSize[0]) >> (r->sbsFlag ? 1 : 0), r->processingSize[1]};
  return UpdateLTMParam(ch, &ltm);
}

// Optimizes the scaler, then moves the host's output crops so that they still cover the same part
// of the picture. Each move starts from hostBesCrop or yccDmaCrop, which the crop commands leave
// alone, so repeated adjustments do not add up.
int CDSControllerVico::ApplyFESAdjustment(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  int result = OptimizeFESSize(ch);
  sCIspRect const& hc = r->hostFesCrop;
  // A reference, so it shows the crop that OptimizeFESSize has just stored; the scales below must
  // be taken after that call.
  sCIspRect const& c = r->fesCrop;
  float hs = r->hostFesSize[0] == 0 ? 0.0f : (float)hc.width / (float)r->hostFesSize[0];
  float vs = r->hostFesSize[1] == 0 ? 0.0f : (float)hc.height / (float)r->hostFesSize[1];
  float sx = r->processingSize[0] == 0 ? 0.0f : (float)c.width / (float)r->processingSize[0];
  float sy = r->processingSize[1] == 0 ? 0.0f : (float)c.height / (float)r->processingSize[1];
  // A host crop in the new processing coordinates, size unchanged.
  auto moved = [&](sCIspRect const& h) {
    // Goes from host output pixels to input pixels, then to the new output. With a host crop at x
    // 100 and scale 2, a new crop at x 200 and scale 1.5, an output crop at 300 gives 100 - 200 +
    // 600 = 500, then 333, made even as 332.
    float x = (float)hc.x - (float)c.x + (float)(int)(hs * (float)h.x);
    float y = (float)hc.y - (float)c.y + (float)(int)(vs * (float)h.y);
    // A position left of or above the new crop becomes 0, and a zero scale is caught before the
    // division.
    u32 nx = x <= 0.0f || sx == 0.0f ? 0 : (u32)(x / sx);
    u32 ny = y <= 0.0f || sy == 0.0f ? 0 : (u32)(y / sy);
    return sCIspRect{nx & ~1u, ny & ~1u, h.width, h.height};
  };
  for (u32 k = 0; k < 2; k++)
    if (r->cropSetByHost[k]) {
      sCIspRect m = moved(r->hostBesCrop[k]);
      // The answer is that of the last crop programmed; OptimizeFESSize's result stands when the
      // host has set no crop.
      result = ProcessBESCropCommand(ch, &m, k);
    }
  if (r->cropSetByHost[2]) {
    sCIspRect m = moved(r->yccDmaCrop);
    if (r->yccAlignment) {
      // Rounds towards the origin, so x 332 becomes 320 and y 270 becomes 264; the size stays as
      // it was.
      m.x = AlignDown(m.x, 32);
      m.y = AlignDown(m.y, 8);
    }
    result = ProcessYCCCropCommand(ch, &m);
  }
  return result;
}
