// The host's direct crops: the FES output size, the FES crop, the BES crop
// of each output and the YCC crop, each kept in the channel record and
// programmed at once where the channel allows it.
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/Vico/CDSControllerVicoZoomMath.h"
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

int CDSControllerVico::MapRefCamNormalizedRect2TargetCam(unsigned long ch, sCIspRectNormalized const* reference,
                                                         sCIspRectNormalized* out) {
  if (reference == nullptr || out == nullptr || ch > 5) return -1;
  u8 role = multiCamSessionRole[ch];
  u32 mode = role < 3 ? multiCamSessionModes[role] : 0;
  if (mode == 0) mode = CIspPlatformIDGet() == 0xAF ? 0x11 : 3;
  u16 fov[3][2] = {};
  unsigned long const ids[3] = {0, 1, 4};
  for (int i = 0; i < 3; i++) {
    sDSCChannelInfo const* r = ChannelRecord(ids[i]);
    if (r == nullptr) continue;
    fov[i][0] = r->fovDelta[0];
    fov[i][1] = r->fovDelta[1];
  }
  *out = RefCamRectMap(RefCamScale(mode, (u32)ch, fov), *reference);
  return 0;
}

int CDSControllerVico::ProcessFESSizeCommand(unsigned long ch, u16 w, u16 h) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  CICBase* ic = static_cast<CICBase*>(r->imageCapture);
  r->processingSize[0] = w;
  r->processingSize[1] = h;
  int result = bayerProcessingProcessor != nullptr ? bayerProcessingProcessor->FSCLOutputSizeSet(ch, w, h) : -1;
  if (!r->startedFlag) result |= ic != nullptr ? ic->FSCLSizeSet(ch, &r->fesCrop, w, h) : -1;
  for (u32 k = 0; k < 2; k++) {
    if (r->cropSetByHost[k]) continue;
    r->windowRectangles[k].width = r->backEndScalerRectangles[k].width = w;
    r->windowRectangles[k].height = r->backEndScalerRectangles[k].height = h;
    sBTRect b = ToBT(r->backEndScalerRectangles[k]);
    result |= backEndScalerProcessor != nullptr ? backEndScalerProcessor->Zoom1xCropSet(ch, &b, k) : -1;
  }
  for (u32 k = 0; k < 2; k++)
    if (!r->outputEnableFlags[3 + k]) {
      r->outputTable[k].width = w;
      r->outputTable[k].height = h;
    }
  if (!r->cropSetByHost[2]) r->windowRectangles[3] = {0, 0, w, h};
  r->preScaledCropWidth = w;
  r->outputEnableFlags[8] = 1;
  return result;
}

int CDSControllerVico::ProcessFESCropCommand(unsigned long ch, sCIspRect const* rect) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || rect == nullptr) return -1;
  CICBase* ic = static_cast<CICBase*>(r->imageCapture);
  r->fesCrop = r->fes1xRect = *rect;
  sBTRect b = ToBT(*rect);
  int result = bayerProcessingProcessor != nullptr ? bayerProcessingProcessor->FSCLCropSet(ch, &b) : -1;
  result |= ic != nullptr ? ic->Zoom1xFESCropSet(ch, rect) : -1;
  if (CProcWindowService::instance != nullptr) CProcWindowService::instance->FsclEnableSet((u8)ch, true, false);
  if (!r->startedFlag)
    result |= ic != nullptr ? ic->FSCLSizeSet(ch, rect, r->processingSize[0], r->processingSize[1]) : -1;
  Print("[%s] CH = 0x%x  FES CROP -> [%d, %d][%d, %d] sensor [%d, %d], FSCL output [%d, %d]\n", name,
        (unsigned)ch, (int)rect->x, (int)rect->y, (int)rect->width, (int)rect->height, (int)r->sensorCrop.width,
        (int)r->sensorCrop.height, (int)r->processingSize[0], (int)r->processingSize[1]);
  return result;
}

int CDSControllerVico::ProcessBESCropCommand(unsigned long ch, sCIspRect const* rect, u32 k) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || rect == nullptr || k > 1) return -1;
  CICBase* ic = static_cast<CICBase*>(r->imageCapture);
  bool fes = r->outputEnableFlags[8] != 0;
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
      ic->StreamingModeGet(ch, &mode, true);
      ic->StreamingModeSet(ch, 0, true);
    }
    window = ToBT(*rect);
    if (!r->outputConfigurationPending) result = CropRegionSet(r);
    if (!r->startedFlag && ic != nullptr) ic->StreamingModeSet(ch, mode, true);
    r->backEndScalerRectangles[k] = *rect;
    result |= backEndScalerProcessor != nullptr ? backEndScalerProcessor->Zoom1xCropSet(ch, &window, k) : -1;
  }
  if (r->startedFlag) return result;
  return backEndScalerProcessor != nullptr ? backEndScalerProcessor->ScalerCropSet(ch, &window, k) : -1;
}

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
    if (!r->startedFlag && ic != nullptr) {
      sCICRect c = {rect->x, rect->y, rect->width, rect->height};
      ic->ProcWindowSizeSet(ch, 5, &c, nullptr);
    }
  }
  if (r->startedFlag) return 0;  // taken at the next start
  // The processing control's colour-processing crop is not built.
  return -1;
}
