// Output configuration channel commands: the preview scalers' outputs.
#include <string.h>

#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CIspCmdChOutputs.h"
#include "common/misc/IspUtilities.h"
#include "common/controller/target/CDSControllerBaseProperty.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/IC/CICBase.h"
#include "filters/AlgoControl/AlgoBESSetup.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "lumo/CLogger.h"

// Whether an output configuration (its width at +12, height at +16) gives
// a picture at all. The length check of the dispatch table has seen both.
bool CDSControllerBase::OutputSizeGiven(uCIspCmd const* cmd) {
  u8 const* b = reinterpret_cast<u8 const*>(cmd);
  u32 width, height;
  memcpy(&width, b + 12, 4);
  memcpy(&height, b + 16, 4);
  return width != 0 && height != 0;
}

// A zoom takes each back-end crop from the scaler's window down to no less
// than the output, so an output reachable from the window is reachable at
// every zoom.
bool CDSControllerBase::OutputReachable(sDSCChannelInfo const* record, u32 s, u32 width, u32 height) {
  sBTRect const& window = record->windowRectangles[s];
  return AlgoBES::ScaleReachable(window.width, window.height, width, height);
}

bool CDSControllerBase::OutputConfigTaken(sDSCChannelInfo const* record, uCIspCmd const* cmd) {
  if (!OutputSizeGiven(cmd)) return false;
  u32 const s = cmd->hdrCh.cmdID == CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET ? 1 : 0;
  u8 const* b = reinterpret_cast<u8 const*>(cmd);
  u32 width, height;
  memcpy(&width, b + 12, 4);
  memcpy(&height, b + 16, 4);
  return OutputReachable(record, s, width, height);
}

// Scaler 0 for CISP_CMD_CH_OUTPUT_CONFIG_SET, scaler 1 for the SCL1 form. A
// command without the buffer width (at most 55 bytes) uses the width. The
// output steps' results are not the command's: only the face-detection
// mapping's is. A reconfiguration of an output already configured on a
// started channel returns once the output change under way has reached
// the frames. An output of no width or no height, or one the back-end
// scaler cannot reach from the scaler's window (a shrink of more than
// AlgoBES::kMaxDownscale, or an enlargement), is refused and leaves the
// output as it was: off if it was off, with its table entry unchanged.
u32 CDSControllerBase::CmdOutputConfigSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32*) {
  u32 const s = cmd->hdrCh.cmdID == CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET ? 1 : 0;
  u8 const* b = reinterpret_cast<u8 const*>(cmd);
  // Only the bytes the host sent are read; the host's buffer is not written.
  sCIspCmdChOutputConfigSet cfg;
  memset(&cfg, 0, sizeof cfg);
  memcpy(&cfg, b, length < sizeof cfg ? length : sizeof cfg);
  if (!OutputSizeGiven(cmd)) {
    LUMO_ERR("[%s] CH = 0x%x Scl=%d output %ux%u refused: no size\n", name, cmd->hdrCh.channel, (int)s,
             (unsigned)cfg.width, (unsigned)cfg.height);
    return 0xFFFFFFFFu;
  }
  if (!OutputReachable(record, s, cfg.width, cfg.height)) {
    sBTRect const& window = record->windowRectangles[s];
    LUMO_ERR("[%s] CH = 0x%x Scl=%d output %ux%u refused: from %ux%u\n", name, cmd->hdrCh.channel, (int)s,
             (unsigned)cfg.width, (unsigned)cfg.height, window.width, window.height);
    return 0xFFFFFFFFu;
  }
  bool const reconfigured = record->outputEnableFlags[3 + s] != 0;
  record->outputEnableFlags[3 + s] = 1;
  if (length <= 55) cfg.bufferWidth = cfg.width;
  DeterminePreviewScaler(record, record->channel);
  BufferOutputConfigure(record, &cfg, s == 0 ? BACKEND_OUTPUT_PREVIEW : BACKEND_OUTPUT_SCALER1);
  OutputConfigSet(record);
  u32 r = 0;
  if (record->faceDetection != nullptr) {
    r = (u32)FDRecMappingReionSet(record);
    UpdateFDCrop(record);
  }
  if (reconfigured && record->startedFlag != 0 && processingControl != nullptr)
    processingControl->WaitOutputStreamChangeReady(record->channel);
  // The second scaler feeds the pyramid generator, which downscales by 2
  // per step on this chip: less than that from the window takes two steps.
  if (s == 1 && ChipIDGet() == 10 && cfg.width != 0 && cfg.height != 0) {
    sBTRect const& window = record->windowRectangles[1];
    float const x = (float)window.width / (float)cfg.width, y = (float)window.height / (float)cfg.height;
    if (x < 2.0f || y < 2.0f) LUMO_WRN("AuxScl x=%4.2f y=%4.2f, PYR gen will take 2 steps", (double)x, (double)y);
  }
  Print("[%s] CH = 0x%x Scl=%d Output Config: format=%d,range=%d,size=%dx%d,paddingRows=%d,cmpEn=%d\n", name,
        cmd->hdrCh.channel, (int)s, (int)cfg.pixelFormat, (int)cfg.colorRange, (int)cfg.width, (int)cfg.height,
        (int)cfg.paddingRows, (int)cfg.compressionEnable);
  return r;
}

// The still-capture output (output 2): its table entry and the layout of
// the capture-output pool the host lends still buffers to. The steps'
// results are not the command's. An output of no width or no height, or
// one the scaler cannot reach from the still crop, is refused.
namespace {
// Whether the back-end scaler can take a still crop to a still size: a
// shrink of at most AlgoBES::kMaxDownscale times each way (a longer step
// would show only the crop's top-left part), an enlargement of at most
// AlgoBES::kMaxUpscale (the driver refuses more). An empty crop or size is
// not judged here.
bool StillScaleReachable(sBTRect const& crop, u32 width, u32 height) {
  return AlgoBES::ScaleReachable(crop.width, crop.height, width, height);
}
}  // namespace

u32 CDSControllerBase::CmdCaptureOutputConfigSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32*) {
  u8 const* b = reinterpret_cast<u8 const*>(cmd);
  sCIspCmdChOutputConfigSet cfg;
  memset(&cfg, 0, sizeof cfg);
  memcpy(&cfg, b, length < sizeof cfg ? length : sizeof cfg);
  if (length <= 55) cfg.bufferWidth = cfg.width;
  sBTRect const& crop = record->windowRectangles[2];
  if (!OutputSizeGiven(cmd) || !StillScaleReachable(crop, cfg.width, cfg.height)) {
    LUMO_ERR("[%s] CH = 0x%x capture output %ux%u refused: from %ux%u\n", name, cmd->hdrCh.channel,
             (unsigned)cfg.width, (unsigned)cfg.height, crop.width, crop.height);
    return 0xFFFFFFFFu;
  }
  BufferOutputConfigure(record, &cfg, BACKEND_OUTPUT_CAPTURE);
  OutputConfigSet(record);
  Print("[%s] CH = 0x%x   Capture Output config -> format = %d, range %d, size = %dx%d, bufferWidth=%d, bufHeight=%d\n",
        name, cmd->hdrCh.channel, (int)cfg.pixelFormat, (int)cfg.colorRange, (int)cfg.width, (int)cfg.height,
        (int)cfg.bufferWidth, (int)cfg.bufferHeight);
  return 0;
}

// The still output's crop: window rectangle R2, given in the frame of the
// configuration's output (R2's own frame since the configuration select).
// A crop that is empty or leaves that frame is refused and changes
// nothing. A new crop goes to the back end's still scaler and image
// capture's still window; a stopped channel's processing windows take it
// whether it changed or not.
u32 CDSControllerBase::CmdCaptureOutputCropSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32, u32*) {
  u8 const* b = reinterpret_cast<u8 const*>(cmd);
  u32 v[4];
  memcpy(v, b + 12, sizeof v);
  sBTRect const crop = {v[0], v[1], v[2], v[3]};
  u32 const fw = record->configurationInformation.outputWidth;
  u32 const fh = record->configurationInformation.outputHeight;
  if (crop.width == 0 || crop.height == 0 || (u64)crop.x + crop.width > fw || (u64)crop.y + crop.height > fh) {
    LUMO_ERR("[%s] CH = 0x%x capture crop [%u, %u][%u, %u] refused: not within [%u, %u]\n", name,
             cmd->hdrCh.channel, crop.x, crop.y, crop.width, crop.height, fw, fh);
    return 0xFFFFFFFFu;
  }
  sDSCOutputEntry const& still = record->outputTable[BACKEND_OUTPUT_CAPTURE];
  if (!StillScaleReachable(crop, still.width, still.height)) {
    LUMO_ERR("[%s] CH = 0x%x capture crop [%u, %u][%u, %u] refused: to %ux%u\n", name, cmd->hdrCh.channel, crop.x,
             crop.y, crop.width, crop.height, (unsigned)still.width, (unsigned)still.height);
    return 0xFFFFFFFFu;
  }
  record->outputEnableFlags[2] = 1;
  sBTRect& kept = record->windowRectangles[2];
  if (kept.x != crop.x || kept.y != crop.y || kept.width != crop.width || kept.height != crop.height) {
    kept = crop;
    OutputCropSet(record, BACKEND_OUTPUT_CAPTURE);
  }
  if (record->startedFlag == 0 && CProcWindowService::instance != nullptr) {
    sProcWindowRect crops[eProcWindowCropCount];
    sProcWindowSize sizes[eProcWindowSizeCount];
    memset(crops, 0, sizeof crops);
    memset(sizes, 0, sizeof sizes);
    crops[eProcWindowCropScaler2] = kept;
    CProcWindowService::instance->ProcWindowSet((u8)record->channel, 0, crops, sizes, false,
                                                1u << eProcWindowCropScaler2, 0, 1, 1, record->sbsFlag != 0,
                                                record->preScaleShift != 0, true, true);
  }
  if (record->outputEnableFlags[8] != 0 && record->fesAutoAdjust) ApplyFESAdjustment(record->channel);
  Print("[%s] CH = 0x%x  CAPTURE CROP -> [%d, %d][%d, %d]\n", name, cmd->hdrCh.channel, (int)kept.x, (int)kept.y,
        (int)kept.width, (int)kept.height);
  return 0;
}

u32 CDSControllerBase::CmdCaptureOutputCropGet(sDSCChannelInfo* record, uCIspCmd* cmd, u32, u32*) {
  sBTRect const& c = record->windowRectangles[2];
  u32 const v[4] = {c.x, c.y, c.width, c.height};
  memcpy(reinterpret_cast<u8*>(cmd) + 12, v, sizeof v);
  return 0;
}

// The window of scaler 0 (CISP_CMD_CH_CROP_GET) or scaler 1 (the SCL1 form)
// and the configuration's active area: the sensor's image region, the
// whole sensor output when the configuration gives none.
u32 CDSControllerBase::CmdCropGet(sDSCChannelInfo* record, uCIspCmd* cmd, u32, u32*) {
  u32 const s = cmd->hdrCh.cmdID == CISP_CMD_CH_CROP_SCL1_GET ? 1 : 0;
  sBTRect const& w = record->windowRectangles[s];
  sCICConfigurationGet const& info = record->configurationInformation;
  sCICRect const& region = info.imageRegion;
  bool const given = region.width != 0 && region.height != 0;
  u32 const v[8] = {w.x, w.y, w.width, w.height, given ? region.x : 0, given ? region.y : 0,
                    given ? region.width : info.width, given ? region.height : info.height};
  memcpy(reinterpret_cast<u8*>(cmd) + 12, v, sizeof v);
  Print("[%s] CH = 0x%x   CROP <- [%d, %d][%d, %d] within [%d, %d][%d, %d]\n", name, cmd->hdrCh.channel, (int)v[0],
        (int)v[1], (int)v[2], (int)v[3], (int)v[4], (int)v[5], (int)v[6], (int)v[7]);
  return 0;
}

// The table entry of scaler 0 (CISP_CMD_CH_OUTPUT_CONFIG_GET) or scaler 1
// (the SCL1 form): size, format, range, the bytes per row of the planes the
// format has, padding rows and buffer height; the buffer width only into a
// 56-byte command.
u32 CDSControllerBase::CmdOutputConfigGet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32*) {
  u32 const s = cmd->hdrCh.cmdID == CISP_CMD_CH_OUTPUT_CONFIG_SCL1_GET ? 1 : 0;
  sDSCOutputEntry const& e = record->outputTable[s == 0 ? BACKEND_OUTPUT_PREVIEW : BACKEND_OUTPUT_SCALER1];
  u32 const f = e.pixelFormat;
  u32 const planes = f == 0 ? 2 : f == 2 ? 3 : (f == 1 || f == 28) ? 1 : 0;
  u8* b = reinterpret_cast<u8*>(cmd);
  u32 const head[4] = {e.width, e.height, e.pixelFormat, e.colourRange};
  memcpy(b + 12, head, sizeof head);
  memcpy(b + 28, e.bytesPerRow, 4 * planes);
  memcpy(b + 40, &e.paddingRows, 4);
  memcpy(b + 44, &e.bufferHeight, 4);
  if (length == 56) memcpy(b + 52, &e.bufferWidth, 4);
  Print("[%s] CH = 0x%x   Current output config -> format = %d, size = %dx%d\n", name, cmd->hdrCh.channel,
        (int)e.pixelFormat, (int)e.width, (int)e.height);
  return 0;
}

// The preview stream the capture sends (0 to 3; any larger value is 1):
// kept in the record and given to image capture, whose result it answers.
u32 CDSControllerBase::CmdPreviewStreamSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32, u32*) {
  u32 selection;
  memcpy(&selection, reinterpret_cast<u8 const*>(cmd) + 12, 4);
  if (selection > 3) selection = 1;
  record->previewStreamSelection = selection;
  Print("[%s] CH = 0x%x   Preview stream set = %d\n", name, cmd->hdrCh.channel, (int)selection);
  CICBase* ic = static_cast<CICBase*>(record->imageCapture);
  return ic != nullptr ? (u32)ic->PreviewStreamSet(record->channel, selection) : 0xFFFFFFFFu;
}

// The auxiliary scaler's pyramid: on, second step and levels, as bytes.
u32 CDSControllerBase::CmdAuxSclPyrConfigSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32, u32*) {
  u8 const* b = reinterpret_cast<u8 const*>(cmd);
  return (u32)DSCAlgoAuxSclPyrConfig(imageFlow, record->channel, b[12] != 0, b[13] != 0, b[14]);
}

const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsOutputs[] = {
    {CISP_CMD_CH_OUTPUT_CONFIG_GET, 48, &CDSControllerBase::CmdOutputConfigGet},
    {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_GET, 48, &CDSControllerBase::CmdOutputConfigGet},
    {CISP_CMD_CH_CROP_GET, 44, &CDSControllerBase::CmdCropGet},
    {CISP_CMD_CH_CROP_SCL1_GET, 44, &CDSControllerBase::CmdCropGet},
    {CISP_CMD_CH_OUTPUT_CONFIG_SET, 52, &CDSControllerBase::CmdOutputConfigSet},
    {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 52, &CDSControllerBase::CmdOutputConfigSet},
    {CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 52, &CDSControllerBase::CmdCaptureOutputConfigSet},
    {CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 28, &CDSControllerBase::CmdCaptureOutputCropSet},
    {CISP_CMD_CH_CAPTURE_OUTPUT_CROP_GET, 28, &CDSControllerBase::CmdCaptureOutputCropGet},
    {CISP_CMD_CH_PREVIEW_STREAM_SET, 16, &CDSControllerBase::CmdPreviewStreamSet},
    {CISP_CMD_CH_AUXSCL_PYR_CONFIG_SET, 15, &CDSControllerBase::CmdAuxSclPyrConfigSet},
};
const u32 CDSControllerBase::channelCmdsOutputsCount = sizeof channelCmdsOutputs / sizeof channelCmdsOutputs[0];
