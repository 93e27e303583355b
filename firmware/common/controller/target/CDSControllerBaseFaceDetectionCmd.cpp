// The host's face-detection commands (group 0x0d): live detection through
// the controller's face-detection control and the channel's face-detection
// processor, the detection window in thousandths of the picture, and the
// offline mode over the face-detection engine filter.
#include "common/Unaligned.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/FD/CFaceDetection.h"
#include "filters/IC/CICBase.h"
#include "lumo/CLogger.h"

namespace {
constexpr u32 kFailed = 0xFFFFFFFFu;
// The engine filter's modes.
enum : u32 { kEngineStreaming = 0, kEngineOffline = 1 };
// The face-detection state of the record (disabled, enabled, started).
enum : u32 { kFDDisabled = 0 };
// The first failing result of a chain of calls, else 0.
u32 First(u32 a, int b) { return a != 0 ? a : (u32)b; }
// Thousandths of `extent` that `v` is, rounded.
u32 Thousandths(u64 v, u64 extent) { return extent == 0 ? 0 : (u32)((v * 1000 + extent / 2) / extent); }
}  // namespace

u32 CDSControllerBase::FaceDetectionCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32, u32* extraStatus) {
  u8* const b = reinterpret_cast<u8*>(cmd);
  u32 const id = cmd->hdrCh.cmdID, word = cmd->hdrCh.channel;
  unsigned long const ch = (unsigned long)record->channel;
  CBEFDProcessorVuno* const fd = record->faceDetection;
  auto noProcessor = [&]() {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: the channel has no face-detection processor\n", name, word, id);
    return kFailed;
  };
  switch (id) {
    case CISP_CMD_CH_FACE_DETECTION_START: return (u32)FDStart(record);
    case CISP_CMD_CH_FACE_DETECTION_STOP: return (u32)FDStop(record);
    case CISP_CMD_CH_FACE_DETECTION_DISABLE: return (u32)FDDisable(record);
    case CISP_CMD_CH_FACE_DETECTION_CONFIG_GET: return (u32)FDConfigGet(record, cmd);
    case CISP_CMD_CH_FACE_DETECTION_ENABLE: {
      u8 const v = b[12];
      u32 mask = (v & 1u) + ((v & 2u) ? 2u : 0u);
      if (mask == 0) mask = 3;
      record->faceDetectionMask = mask;
      Print("[%s] CH = 0x%x   FDEnableMask 0x%x\n", name, word, mask);
      return (u32)FDEnable(record);
    }
    case CISP_CMD_CH_FACE_DETECTION_CONFIG_SET: {
      // The host's face count, at least 1 and at most the record's maximum.
      u32 const maximum = record->faceDetectionParameters[0];
      u32 count = UnalignedLoad<u32>(b + 12);
      if (count > maximum) count = maximum;
      if (count < 1) count = 1;
      UnalignedStore<u32>(b + 12, count);
      u32 rc = (u32)FDConfigSet(record, cmd);
      bool const flagged = b[16] != 0 || b[17] != 0 || b[18] != 0;
      rc = First(rc, PropertyWrite(ch, 0x1B14, flagged ? 1 : 0));
      if (flagged) rc = First(rc, fd != nullptr ? fd->SetConfigurationFlags(b[18] != 0, b[17] != 0, b[16] != 0, count,
                                                                            true)
                                                : (int)noProcessor());
      return rc;
    }
    case CISP_CMD_CH_FACE_DETECTION_INPUT_SET: {
      u32 const w = UnalignedLoad<u32>(b + 12), h = UnalignedLoad<u32>(b + 16);
      // The processor takes the size and twice it as 16-bit values.
      if (w == 0 || h == 0 || w > 0x7FFF || h > 0x7FFF) {
        LUMO_ERR("[%s] CH = 0x%x FD input %u x %u refused\n", name, word, w, h);
        return kFailed;
      }
      record->faceDetectionSize[0] = w;
      record->faceDetectionSize[1] = h;
      u32 const rc = fd != nullptr ? (u32)fd->SetInputImageSize((u16)w, (u16)h, (u16)(2 * w), (u16)(2 * h), true)
                                   : noProcessor();
      Print("[%s] CH = 0x%x   FD Input Set %s\n", name, word, FailSuffix(rc));
      return rc;
    }
    case CISP_CMD_CH_FACE_DETECTION_IMAGE_ORIENTATION_SET: {
      i32 const orientation = UnalignedLoad<i32>(b + 12);
      if (CICBase* ic = ImageCapture(record)) ic->SetImageOrientation(ch, (u32)orientation);
      return fd != nullptr ? (u32)fd->SetImageOrientation(orientation, true) : noProcessor();
    }
    case CISP_CMD_CH_FACE_DETECTION_MODE_SET:
      return fd != nullptr ? (u32)fd->SetDetectionMode(b[12] == 0, true) : noProcessor();
    case CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET: {
      u16 const v[4] = {UnalignedLoad<u16>(b + 12), UnalignedLoad<u16>(b + 14), UnalignedLoad<u16>(b + 16),
                        UnalignedLoad<u16>(b + 18)};
      if (WindowParamsValidate(v)) {
        LUMO_ERR("[%s] CH = 0x%x FD window [%u, %u, %u, %u] refused\n", name, word, v[0], v[1], v[2], v[3]);
        *extraStatus = 2;
        return 1;
      }
      if (!ChannelCmdHasConfiguration(record, extraStatus)) return 0;
      record->faceDetectionRegion = {v[0], v[1], v[2], v[3]};
      record->faceDetectionWindow = record->faceDetectionRegion;
      return (u32)FDInputSizeConfig(record);
    }
    case CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_GET: {
      if (!ChannelCmdHasConfiguration(record, extraStatus)) return 0;
      // Back from the crop to thousandths of the window it was taken in,
      // kept a valid window whatever the rounding.
      sBTRect const w = record->previewWindow != nullptr ? *record->previewWindow : record->windowRectangles[0];
      sBTRect const& c = record->regionOfInterest;
      u32 x = Thousandths(c.x > w.x ? c.x - w.x : 0, w.width), y = Thousandths(c.y > w.y ? c.y - w.y : 0, w.height);
      u32 cw = Thousandths(c.width, w.width), chh = Thousandths(c.height, w.height);
      if (x > 999) x = 999;
      if (y > 999) y = 999;
      if (cw < 1) cw = 1;
      if (chh < 1) chh = 1;
      if (x + cw > 1000) cw = 1000 - x;
      if (y + chh > 1000) chh = 1000 - y;
      UnalignedStore<u16>(b + 12, (u16)x);
      UnalignedStore<u16>(b + 14, (u16)y);
      UnalignedStore<u16>(b + 16, (u16)cw);
      UnalignedStore<u16>(b + 18, (u16)chh);
      return 0;
    }
    case CISP_CMD_CH_FACE_DETECTION_OFFLINE:
      // The offline detection runs in the engine filter's offline pipe,
      // which this image does not serve: nothing is linked or posted.
      LUMO_ERR("[%s] CH = 0x%x offline face detection is not served by this image --- FAILED!!!\n", name, word);
      return kFailed;
    case CISP_CMD_CH_FACE_DETECTION_OFFLINE_START: {
      CBEFDProcVuno* engine = FlowVuno() != nullptr ? FlowVuno()->FDProcMapGet() : nullptr;
      bool const wasOff = record->faceDetectionState == kFDDisabled;
      FDEnable(record);
      FDStart(record);
      int rc = engine != nullptr ? engine->PREControlEnable(true) : -1;
      if (rc == 0) rc = engine->ModeSet(kEngineOffline, true);
      if (rc != 0) {
        // The engine cannot take offline frames: live detection stays as it was.
        LUMO_ERR("[%s] CH = 0x%x offline face detection start: the engine refused (%d)\n", name, word, rc);
        if (wasOff) {
          FDStop(record);
          FDDisable(record);
        }
        return kFailed;
      }
      return 0;
    }
    case CISP_CMD_CH_FACE_DETECTION_OFFLINE_STOP:
    default: {
      CBEFDProcVuno* engine = FlowVuno() != nullptr ? FlowVuno()->FDProcMapGet() : nullptr;
      int const rc = engine != nullptr ? engine->ModeSet(kEngineStreaming, true) : -1;
      FDStop(record);
      FDDisable(record);
      if (rc != 0) {
        LUMO_ERR("[%s] CH = 0x%x offline face detection stop: the engine refused (%d)\n", name, word, rc);
        return kFailed;
      }
      return 0;
    }
  }
}

const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsFaceDetection[] = {
    {CISP_CMD_CH_FACE_DETECTION_START, 12, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_STOP, 12, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, sizeof(sCIspCmdChFaceDetectionConfigGet),
     &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_CONFIG_SET, 19, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_DISABLE, 12, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_INPUT_SET, 20, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_IMAGE_ORIENTATION_SET, 16, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_OFFLINE, 12, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_OFFLINE_START, 12, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_OFFLINE_STOP, 12, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_MODE_SET, 13, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 20, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_GET, 20, &CDSControllerBase::FaceDetectionCommand},
};
const u32 CDSControllerBase::channelCmdsFaceDetectionCount =
    sizeof channelCmdsFaceDetection / sizeof channelCmdsFaceDetection[0];
