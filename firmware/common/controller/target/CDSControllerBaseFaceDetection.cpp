// The per-channel face-detection state (disabled, enabled, started) over the
// image flow's hardware face detection, and the crop and scaled size of the
// image the face-detection back end sees.
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDSControllerBaseMultiCam.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/IspUtilities.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/FD/CFaceDetection.h"
#include "filters/IC/CICBase.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"

namespace {

// Moves a channel's face detection through its states and works out which part of the picture, at
// what size, detection is given. FDEnable, FDStart, FDStop and FDDisable each take one step, and
// all but FDDisable record the new state only when the image flow reports success. Sizing runs
// from FDInputSizeConfig: UpdateFDCrop turns the region in thousandths into regionOfInterest,
// ComputeFDParam fits that to the configured detection size, and the result goes to the back-end
// control, the detector and image capture. All of them share the channel record, so the crop must
// be updated before the sizes are computed.
enum : u32 { kFDDisabled = 0, kFDEnabled = 1, kFDStarted = 2 };

// The capture's hardware record names no vision-resize word: read as 0
// (no vision raw resize on these modules).
u32 VisionResizeWord(sCICHwInfo const&) { return 0; }

// Rounds down to an even number, so 337 gives 336.
u32 Even(u32 v) { return v & ~1u; }
// Truncation of a ratio product: the margin keeps an exact quotient (448
// from 4/3 x 336) from landing one below through rounding.
u32 Trunc(double v) { return v <= 0 ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : (u32)(v + 1e-9); }

}  // namespace

// Takes the first source whose width and height are both non-zero. The last resort shifts only the
// width: an input of 2592 with a shift of 1 gives 1296, and the height stays as it is. Masking
// with 31 keeps the shift count defined for a 32-bit value.
void DSCFrontEndSizeGet(sDSCChannelInfo const* r, u32* width, u32* height) {
  if (r->frontEndOutputSize[0] != 0 && r->frontEndOutputSize[1] != 0) {
    *width = r->frontEndOutputSize[0], *height = r->frontEndOutputSize[1];
  } else if (r->fesCrop.width != 0 && r->fesCrop.height != 0) {
    *width = r->fesCrop.width, *height = r->fesCrop.height;
  } else {
    *width = (u32)r->scalerInputSize[0] >> (r->preScaleShift & 31), *height = r->scalerInputSize[1];
  }
}

// The result is the status of the hardware-info read, not of the flow's enable. Whether the flow
// accepted shows only in faceDetectionState, which otherwise stays disabled and makes a later
// FDStart do nothing.
int CDSControllerBase::FDEnable(sDSCChannelInfo* record) {
  if (record == nullptr) return -1;
  if (record->faceDetectionState != kFDDisabled) return 0;
  unsigned long const ch = (unsigned long)record->channel;
  CICBase* ic = ImageCapture(record);
  sCICHwInfo hw{};
  int const status = ic != nullptr ? ic->HwInfoGet(ch, &hw, false) : -1;
  u32 const mask = record->faceDetectionMask;
  if ((mask & 2) && status == 0 && VisionResizeWord(hw) == 1) {
    ic->VisionRawResizeEnable(ch, 1);
    visionResizeOn = 1;
  }
  if ((mask & 3) != 0 && FlowVuno() != nullptr && FlowVuno()->FDEnable(ch, mask) == 0)
    record->faceDetectionState = kFDEnabled;
  return status;
}

// A started channel is refused with -1, so FDStop has to come first. From enabled, the state
// becomes disabled whatever the flow returns.
int CDSControllerBase::FDDisable(sDSCChannelInfo* record) {
  if (record == nullptr) return -1;
  if (record->faceDetectionState == kFDDisabled) return 0;
  if (record->faceDetectionState >= kFDStarted) return -1;
  unsigned long const ch = (unsigned long)record->channel;
  u32 const mask = record->faceDetectionMask;
  if (FlowVuno() != nullptr) FlowVuno()->FDDisable(ch, mask);
  if (mask & 2) {
    CICBase* ic = ImageCapture(record);
    sCICHwInfo hw{};
    if (ic != nullptr && ic->HwInfoGet(ch, &hw, false) == 0 && VisionResizeWord(hw) == 1) {
      ic->VisionRawResizeEnable(ch, 0);
      visionResizeOn = 0;
    }
  }
  record->faceDetectionState = kFDDisabled;
  return 0;
}

// Acts only from the enabled state; from disabled or started it returns 0 and changes nothing. A
// refusal by the flow also returns 0 and leaves the state enabled.
int CDSControllerBase::FDStart(sDSCChannelInfo* record) {
  if (record == nullptr) return -1;
  if (record->faceDetectionState != kFDEnabled) return 0;
  if (FlowVuno() != nullptr && FlowVuno()->FDStart((unsigned long)record->channel, record->faceDetectionMask) == 0)
    record->faceDetectionState = kFDStarted;
  return 0;
}

// Goes back to enabled rather than disabled, which is the state FDDisable accepts next.
int CDSControllerBase::FDStop(sDSCChannelInfo* record) {
  if (record == nullptr) return -1;
  if (record->faceDetectionState < kFDStarted) return 0;
  if (record->faceDetectionState > kFDStarted) return -1;
  if (FlowVuno() != nullptr && FlowVuno()->FDStop((unsigned long)record->channel, record->faceDetectionMask) == 0)
    record->faceDetectionState = kFDEnabled;
  return 0;
}

int CDSControllerBase::FDConfigGet(sDSCChannelInfo* record, void* reply) {
  if (record == nullptr || reply == nullptr) return -1;
  // The fallback of 64 keeps the rounding below from dividing by zero.
  u64 const line = CMMU::cacheLineSize != 0 ? CMMU::cacheLineSize : 64;
  u64 const size = FlowVuno() != nullptr ? FlowVuno()->FDBufferOutputSize() : 0;
  CIspCmdWrite32(reply, 12, record->faceDetectionState);
  CIspCmdWrite32(reply, 16, record->faceDetectionParameters[0]);
  CIspCmdWrite32(reply, 20, record->faceDetectionParameters[1]);
  // Rounds the buffer size up to whole cache lines: 100 bytes with 64-byte lines gives (100 + 63)
  // / 64 * 64 = 128, and 0 stays 0.
  CIspCmdWrite32(reply, 24, (u32)((size + line - 1) / line * line));
  return 0;
}

int CDSControllerBase::FDConfigSet(sDSCChannelInfo* record, void const* cmd) {
  if (record == nullptr || cmd == nullptr) return -1;
  // Stored without a range check here; the command handler limits the count to between 1 and
  // faceDetectionParameters[0] and writes it back into the command before calling.
  record->faceDetectionParameters[1] = CIspCmdRead32(cmd, 12);
  return 0;
}

int CDSControllerBase::FDRecMappingReionSet(sDSCChannelInfo*) { return 0; }

int CDSControllerBase::UpdateFDCrop(sDSCChannelInfo* record) {
  if (record == nullptr) return -1;
  // The window-get command picks its window the same way to convert the crop back to thousandths,
  // so the two choices must stay alike.
  sBTRect const w = record->previewWindow != nullptr ? *record->previewWindow : record->windowRectangles[0];
  sBTRect const& r = record->faceDetectionRegion;
  // With a window at x 100 and 1920 wide, a region x of 250 gives 100 + 480 = 580. The products
  // are 64-bit so that they cannot wrap.
  u64 cx = w.x + (u64)w.width * r.x / 1000, cy = w.y + (u64)w.height * r.y / 1000;
  u64 cw = (u64)r.width * w.width / 1000, chh = (u64)r.height * w.height / 1000;
  if (record->faceDetectionSource == 1) {
    sBTRect const& w1 = record->windowRectangles[1];
    u64 const W1 = record->outputTable[1].width, H1 = record->outputTable[1].height;
    if (w1.width == 0 || w1.height == 0) {
      cx = cy = cw = chh = 0;
    } else {
      // Rebases the crop from window 1 to output 1's pixels: 480 in a 1920-wide window at 0
      // becomes 240 on a 960-wide output. Raising cx to w1.x first keeps the unsigned subtraction
      // from wrapping.
      cx = W1 * ((cx > w1.x ? cx : w1.x) - w1.x) / w1.width;
      cy = H1 * ((cy > w1.y ? cy : w1.y) - w1.y) / w1.height;
      cw = (cw < w1.width ? cw : w1.width) * W1 / w1.width;
      chh = (chh < w1.height ? chh : w1.height) * H1 / w1.height;
    }
  }
  sBTRect& c = record->regionOfInterest;
  c.x = (u32)(ChipIDGet() == 4 ? cx & ~3ull : cx & ~1ull);
  c.y = (u32)(cy & ~1ull);
  // The minimum of 2 means that even an empty window leaves a non-zero crop, which ComputeFDParam
  // requires.
  c.width = (u32)(cw & ~1ull) < 2 ? 2 : (u32)(cw & ~1ull);
  c.height = (u32)(chh & ~1ull) < 2 ? 2 : (u32)(chh & ~1ull);
  return 0;
}

// The outputs are written only on success; every -1 return leaves them untouched.
int CDSControllerBase::ComputeFDParam(sDSCChannelInfo* record, sBTRect* crop, u32* width, u32* height) {
  if (record == nullptr || crop == nullptr || width == nullptr || height == nullptr) return -1;
  sBTRect const in = record->regionOfInterest;
  if (in.width == 0 || in.height == 0) return -1;
  // 1. Binning factor.
  u8 const b0 = record->configurationInformation.skipBinning[0], b1 = record->configurationInformation.skipBinning[1];
  // b is the width-to-height weight of one crop pixel. Equal settings on both axes cancel: 2.0 *
  // 0.5 = 1.
  double b = b0 == 1 ? 2.0 : b0 == 2 ? 4.0 : 1.0;
  if (b1 == 1) b *= 0.5;
  if (b1 == 2) b *= 0.25;
  if (record->preScaleShift != 0) b *= 2.0;
  // With FES zoom the front-end scaler takes its crop to the processing
  // size, each axis by its own factor: a 16:9 crop scaled to 4:3 leaves
  // pixels taller than wide, which the scaled size must undo.
  u32 feWidth = 0, feHeight = 0;
  DSCFrontEndSizeGet(record, &feWidth, &feHeight);
  if (record->outputEnableFlags[8] && record->processingSize[0] != 0 && record->processingSize[1] != 0 &&
      feWidth != 0 && feHeight != 0) {
    // A 1920 x 1080 front-end size processed at 1440 x 1080 gives fx / fy = 1.333, so a full 1440
    // x 1080 crop counts as 16:9 again.
    double const fx = (double)feWidth / record->processingSize[0];
    double const fy = (double)feHeight / record->processingSize[1];
    b *= fx / fy;
  }
  // 2. The scaled size at the crop's aspect.
  u32 const fw = record->faceDetectionSize[0], fh = record->faceDetectionSize[1];
  if (fw == 0 || fh == 0) return -1;
  double const r = b * in.width / in.height;
  u32 W, H;
  // Fits the aspect inside fw x fh. A 1920 x 1080 crop with b = 1 and a 448 x 336 limit would need
  // a width of 597, so the other branch keeps 448 and takes a height of 252.
  if (r * fh <= fw + 1e-9) {
    W = Even(Trunc(r * fh));
    // W is even, so this tests whether the pixel count is a multiple of 32. If not, the width is
    // derived again from the rounded count: 250 x 270 = 67500 becomes 67488, giving 249 and then
    // 248.
    if ((W * fh) & 0x1E) W = Even((W * fh & ~31u) / fh);
    H = fh;
  } else {
    H = Even(Trunc(fw / r));
    if ((H * fw) & 0x1E) H = Even((H * fw & ~31u) / fw);
    W = fw;
  }
  // 3. At least 128 each.
  if (W < 128) W = 128;
  if (H < 128) H = 128;
  // 4. The crop, at least the scaled size.
  sBTRect c = {in.x, in.y, in.width > W ? in.width : W, in.height > H ? in.height : H};
  u32 const sw = record->faceDetectionSource == 1 ? record->outputTable[1].width : record->processingSize[0];
  u32 const sh = record->faceDetectionSource == 1 ? record->outputTable[1].height : record->processingSize[1];
  // 5. The crop at the scaled image's aspect.
  double const q = ((double)W / H) / b;
  // Trims the side that is too long, which matters once a minimum of 128 has changed the aspect. A
  // 1000 x 200 crop scaled to 448 x 128 has q = 3.5, so its width drops to 700 and both axes scale
  // by the same 1.5625.
  if (q * c.height <= c.width + 1e-9) {
    u32 const w = Even(Trunc(q * c.height));
    c.width = w < sw ? w : sw;
  } else {
    u32 const h = Even(Trunc(c.width / q));
    c.height = h < sh ? h : sh;
  }
  // 6. Inside the source.
  if ((u64)c.x + c.width > sw) c.x = sw > c.width ? sw - c.width : 0;
  if ((u64)c.y + c.height > sh) c.y = sh > c.height ? sh - c.height : 0;
  *crop = c;
  *width = W;
  *height = H;
  return 0;
}

int CDSControllerBase::FDInputSizeConfig(sDSCChannelInfo* record) {
  if (record == nullptr) return -1;
  unsigned long const ch = (unsigned long)record->channel;
  // Set before UpdateFDCrop, which reads it to choose the crop's coordinates.
  record->faceDetectionSource = 0;
  UpdateFDCrop(record);
  sBTRect crop{};
  u32 W = 0, H = 0;
  // On failure no hardware or detector setting has been touched, but regionOfInterest already
  // holds the new crop.
  if (ComputeFDParam(record, &crop, &W, &H) != 0) return -1;
  u32 const source = record->faceDetectionSource;
  u32 const sw = source == 1 ? record->outputTable[1].width : record->processingSize[0];
  u32 const sh = source == 1 ? record->outputTable[1].height : record->processingSize[1];
  if (CAlgoControlBEFDProc* fd = faceDetectionBackEndControl) {
    // Sizes beyond 16 bits stay beyond what processing control takes.
    auto const size16 = [](u32 v) { return v > 0xFFFF ? u16(0xFFFF) : u16(v); };
    u16* const m = record->faceDetectionMapSizes;
    fd->SetCropRegion(ch, size16(sw), size16(sh), crop, size16(sw), source != 1, true);
    fd->SetOutputImage(ch, size16(W), size16(H), true);
    // Read after the crop and output size are set, since the maps follow from them. The record
    // keeps the sizes so that stopping offline detection can give them back to the detector.
    fd->GetMapSize(ch, &m[0], &m[1], &m[2], &m[3]);
  }
  u16 const* m = record->faceDetectionMapSizes;
  if (record->faceDetection != nullptr) record->faceDetection->SetInputImageSize(m[0], m[1], m[2], m[3], true);
  if (CConfigDrv* drv = CConfigDrv::Instance(this)) drv->BEIFConfig((u32)ch, 2, 0, 1, source);
  if (faceDetectionBackEndControl != nullptr) faceDetectionBackEndControl->SetBEIFPixelFormat(ch, 0, source);
  CICBase* ic = ImageCapture(record);
  if (ic == nullptr) return -1;
  // Image capture gets the size of the first map, not W x H. Without a back-end control, these are
  // the sizes the record already held.
  u32 size[2] = {m[0], m[1]};
  return ic->ProcWindowSizeSet(ch, 4, &crop, size);
}
