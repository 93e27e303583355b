// The host's crop, zoom and output commands of this generation: the BES
// crops and scaler crops of the two outputs, the preview-scaler selector,
// the zoom factor and its read-backs, the YCC DMA and YCC capture outputs
// with their crops, the output switches, the chroma sample offsets and a
// back-end output's valid rectangle.
// Each keeps what the host sent in the channel record and hands it to the
// zoom code and the back-end processors.
#include <string.h>

#include "common/Unaligned.h"
#include "common/misc/IspUtilities.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/Vico/CDSControllerVicoZoomMath.h"
#include "common/controller/target/CIspPlatform.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/AlgoBESSetup.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CICQueryRecords.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CLogger.h"

namespace {

sCIspRect RectAt(u8 const* b, u32 at) {
  return {UnalignedLoad<u32>(b + at), UnalignedLoad<u32>(b + at + 4), UnalignedLoad<u32>(b + at + 8),
          UnalignedLoad<u32>(b + at + 12)};
}
bool SameRect(sCIspRect const& a, sCIspRect const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Bytes each command reads (its last field's end).
u32 NeededLength(u32 id) {
  switch (id) {
    case CISP_CMD_CH_CROP_SET:
    case CISP_CMD_CH_CROP_SCL1_SET:
    case CISP_CMD_CH_SCALER_CROP_SET:
    case CISP_CMD_CH_SCALER_CROP_SCL1_SET:
    case CISP_CMD_CH_YCC_DMAOUT_CROP_SET:
    case CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CROP_SET: return 28;
    case CISP_CMD_CH_PREVIEW_SCALER_SET: return 13;
    case CISP_CMD_CH_MAX_ZOOM_FACTOR_GET:
    case CISP_CMD_CH_CURRENT_ZOOM_FACTOR_GET:
    case CISP_CMD_CH_MAX_SYNC_ZOOM_FACTOR_GET:
    case CISP_CMD_CH_MS_SWITCHOVER_ZOOM_FACTOR_GET: return 16;
    case CISP_CMD_CH_ZOOM_FACTOR_SET: return 16;
    case CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET: return 28;  // 28: no compression byte
    case CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CONFIG_SET: return 24;
    case CISP_CMD_CH_SCALER_CHROMA_SAMPLE_OFFSET_SET: return 20;
    case CISP_CMD_CH_OUTPUT_ENABLE: return 17;
    case CISP_CMD_CH_BES_OUTPUT_VALID_RECT_GET: return 84;  // 13 words from +12, the rectangle at +68
    default: return 0;
  }
}

// (a << 10) / b in 32-bit unsigned arithmetic; 0 for a zero divisor.
u32 Ratio(u32 a, u32 b) { return b == 0 ? 0 : (u32)((a << 10) / b); }

// Whether the back-end scaler can take a crop of output k to the output's
// configured size, shrinking or enlarging. An output the host has not
// configured is not judged: its table holds the configuration's default.
bool BesScaleReachable(sDSCChannelInfo const* r, sCIspRect const& crop, u32 k) {
  if (!r->outputEnableFlags[3 + k]) return true;
  sDSCOutputEntry const& o = r->outputTable[k];
  return AlgoBES::ScaleReachable(crop.width, crop.height, o.width, o.height);
}

}  // namespace

bool CDSControllerVico::OutputCommandServed(u32 id) { return NeededLength(id) != 0; }

// A YCC pool layout the host asks for: stride and height not zero, and
// every plane within 32 bits.
static bool YccLayoutValid(u32 stride, u32 height) {
  return stride != 0 && height != 0 && (u64)stride * height <= 0xFFFFFFFFull;
}

int CDSControllerVico::OutputZoomReapply(sDSCChannelInfo* r) {
  if (r->multiCamZoomPending) {
    // The pending multi-camera entry, with this channel as its only member.
    u8 cmd[32] = {};
    UnalignedStore<u16>(cmd + 8, 1);
    memcpy(cmd + 10, r->multiCamZoomEntry, sizeof r->multiCamZoomEntry);
    u8 flags[6] = {1, 0, 0, 0, 0, 0};
    return ProcessMulitCamZoomCommand(cmd, flags);
  }
  if (!r->lastZoomCommandSet) return 0;  // never zoomed: the crops stand as configured
  if (r->secondaryScalerCascadeByte) return CascadeZoomApply(r, UnalignedLoad<u16>(r->lastZoomCommand + 12), false);
  return ProcessZoomCommand(r->lastZoomCommand, true);
}

// With the second scaler cascaded on the first, one factor for the front
// scaler and both outputs, mapped per output.
int CDSControllerVico::CascadeZoomApply(sDSCChannelInfo* r, u16 factor, bool firstApply) {
  u16 const factors[3] = {factor, factor, factor};
  u16 const outputs[2] = {factor, factor};
  return ApplyZoomFactor(r->channel, factors, firstApply, firstApply, outputs, true);
}

// Crops checked against the FES output when the host set the FES size:
// logged, used anyway.
void CDSControllerVico::CropAgainstFESCheck(sDSCChannelInfo const* r, sCIspRect const& c, int output) {
  if (!r->outputEnableFlags[8]) return;
  u32 const w = r->processingSize[0], h = r->processingSize[1];
  if ((u64)c.x + c.width <= w && (u64)c.y + c.height <= h) return;
  if (output < 0)
    LUMO_ERR("Invalid YCC crop [%d %d %d %d]  FES output [%d %d] ch = %d!", (int)c.x, (int)c.y, (int)c.width,
             (int)c.height, (int)w, (int)h, (int)r->channel);
  else
    LUMO_ERR("Invalid BES[%d] crop [%d %d %d %d]  FES output [%d %d] ch = %d!", output, (int)c.x, (int)c.y,
             (int)c.width, (int)c.height, (int)w, (int)h, (int)r->channel);
}

u32 CDSControllerVico::OutputCommand(sDSCChannelInfo* r, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  u8* b = reinterpret_cast<u8*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  u32 const need = NeededLength(id);
  if (length < need) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: %u bytes, %u needed\n", name, cmd->hdrCh.channel, id, length, need);
    return 0xFFFFFFFFu;
  }
  unsigned long const ch = (unsigned long)r->channel;
  bool const started = r->startedFlag != 0;
  bool const fesAuto = r->outputEnableFlags[8] && r->fesAutoAdjust;
  switch (id) {
    case CISP_CMD_CH_CROP_SET:
    case CISP_CMD_CH_CROP_SCL1_SET: {
      u32 const k = id == CISP_CMD_CH_CROP_SET ? 0 : 1;
      sCIspRect const rect = RectAt(b, 12);
      if (!BesScaleReachable(r, rect, k)) {
        LUMO_ERR("[%s] CH = 0x%x BES[%u] crop [%u, %u][%u, %u] refused: to %ux%u\n", name, cmd->hdrCh.channel, k,
                 rect.x, rect.y, rect.width, rect.height, r->outputTable[k].width, r->outputTable[k].height);
        return 0xFFFFFFFFu;
      }
      r->hostBesCrop[k] = rect;
      r->cropSetByHost[k] = 1;
      CropAgainstFESCheck(r, rect, (int)k);
      if (r->fesAutoAdjust)
        ApplyFESAdjustment(ch);
      else
        ProcessBESCropCommand(ch, &rect, k);
      return 0;
    }
    case CISP_CMD_CH_SCALER_CROP_SET:
    case CISP_CMD_CH_SCALER_CROP_SCL1_SET: {
      u32 const k = id == CISP_CMD_CH_SCALER_CROP_SET ? 0 : 1;
      sCIspRect const rect = RectAt(b, 12);
      if (SameRect(rect, r->hostScalerCrop[k])) return 0;
      r->hostScalerCrop[k] = rect;
      return (u32)OutputCropSet(r);
    }
    case CISP_CMD_CH_PREVIEW_SCALER_SET: {
      u8 const selector = b[12];
      if (selector > 2) {
        LUMO_ERR("[%s] CH = 0x%x preview scaler %u refused (0 to 2)\n", name, cmd->hdrCh.channel, selector);
        return 0xFFFFFFFFu;
      }
      r->previewScalerSelector = selector;
      FDRecMappingReionSet(r);
      return 0;
    }
    case CISP_CMD_CH_MAX_ZOOM_FACTOR_GET: {
      sMaxZoomFactor m = {};
      ComputeMaxZoomFactor(ch, &m);
      Print("[%s] CH = %d  Zoom factor [%d, %d], %s\n", name, (int)ch, (int)m.overall, 0x400,
            m.overall > 0x400 ? "zoom" : "no zoom");
      UnalignedStore<u16>(b + 12, m.overall);
      UnalignedStore<u16>(b + 14, 0x400);
      return 0;
    }
    case CISP_CMD_CH_MAX_SYNC_ZOOM_FACTOR_GET: {
      // The second camera's ratio is the record's second switch-over factor.
      sMaxZoomFactor m0 = {}, m1 = {};
      ComputeMaxZoomFactor(0, &m0);
      ComputeMaxZoomFactor(1, &m1);
      u32 const second = (u32(r->cameraSwitchOverZoomFactors[1]) * m1.overall) >> 10;
      u32 const sync = m0.overall < second ? m0.overall : second;
      Print("[%s] CH = %d  Sync Zoom factor [%d, %d], %s\n", name, (int)ch, (int)sync, 0x400,
            sync > 0x400 ? "zoom" : "no zoom");
      UnalignedStore<u16>(b + 12, (u16)sync);
      UnalignedStore<u16>(b + 14, 0x400);
      return 0;
    }
    case CISP_CMD_CH_MS_SWITCHOVER_ZOOM_FACTOR_GET: {
      u32 const platform = CIspPlatformIDGet();
      u32 const over = r->cameraSwitchOverZoomFactors[0], ratio = r->cameraSwitchOverZoomFactors[1];
      u32 f = 0x400;
      if ((platform >= 0x50 && platform <= 0x53) || platform == 0xAF)
        f = ch == 0 ? over : 0x400;
      else if (platform == 0xAC || platform == 0xAD)
        f = ch == 0 ? over : ch == 1 ? (ratio * over) >> 10 : 0x400;
      else
        f = ch == 1 ? ratio : 0x400;
      UnalignedStore<u16>(b + 12, (u16)f);
      return 0;
    }
    case CISP_CMD_CH_ZOOM_FACTOR_SET: {
      if (UnalignedLoad<u16>(b + 12) < 0x400) UnalignedStore<u16>(b + 12, 0x400);
      u16 const factor = UnalignedLoad<u16>(b + 12);
      if (r->zoomMode == 2) r->cropPending = 0;
      if (r->secondaryScalerCascadeByte) {
        // Kept as the last zoom too: an output configured later re-applies
        // this factor, not an older one.
        memcpy(r->lastZoomCommand, b, sizeof r->lastZoomCommand);
        r->lastZoomCommandSet = 1;
        CascadeZoomApply(r, factor, !started);
        return 0;
      }
      // A zoom whose back-end crops the scaler cannot take to their outputs
      // is refused before anything changes (the front scaler's part of a
      // zoom leaves those crops at its output).
      if (!(CIspCmdRead32(b, 8) & 0x80000000u)) {
        zoommath::sZoomMapResult m;
        if (MapZoomFactor(ch, factor, !started, &m) == 0)
          for (u32 k = 0; k < 2; k++)
            if (!BesScaleReachable(r, m.besInput[k], k)) {
              LUMO_ERR("[%s] CH = 0x%x zoom %.2f refused: BES[%u] %ux%u to %ux%u\n", name, cmd->hdrCh.channel,
                       (double)factor / 1024.0, k, m.besInput[k].width, m.besInput[k].height,
                       r->outputTable[k].width, r->outputTable[k].height);
              return 0xFFFFFFFFu;
            }
      }
      memcpy(r->lastZoomCommand, b, sizeof r->lastZoomCommand);
      r->lastZoomCommandSet = 1;
      ProcessZoomCommand(r->lastZoomCommand, !started);
      return 0;
    }
    case CISP_CMD_CH_CURRENT_ZOOM_FACTOR_GET: {
      u32 const z0 = Ratio(r->fes1xRect.width, r->fesCrop.width), z1 = Ratio(r->fes1xRect.height, r->fesCrop.height);
      u32 const z = z0 < z1 ? z0 : z1;
      u32 f[2] = {0x400, 0x400};
      if (r->zoomMode == 1)
        for (u32 k = 0; k < 2; k++) {
          u32 const a = Ratio(r->backEndScalerRectangles[k].width, r->besInput[k].width);
          u32 const c = Ratio(r->backEndScalerRectangles[k].height, r->besInput[k].height);
          f[k] = a < c ? a : c;
        }
      UnalignedStore<u16>(b + 12, (u16)((f[0] * z + 512) >> 10));
      UnalignedStore<u16>(b + 14, (u16)((f[1] * z + 512) >> 10));
      return 0;
    }
    case CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET: {
      u32 const stride = UnalignedLoad<u32>(b + 12), range = UnalignedLoad<u32>(b + 16);
      u32 const height = UnalignedLoad<u32>(b + 20), format = UnalignedLoad<u32>(b + 24);
      u8 const compression = length > 28 && b[28] != 0;
      if (!YccLayoutValid(stride, height)) {
        LUMO_ERR("[%s] CH = 0x%x YCC DMA output refused: stride %u, height %u\n", name, cmd->hdrCh.channel, stride,
                 height);
        return 0xFFFFFFFFu;
      }
      r->yccDmaStride = stride;
      r->yccDmaOutCompression = compression;
      if (compression) {
        sBTRect const& y = r->windowRectangles[3];
        if (fesAuto) {
          sCIspRect a = {zoommath::AlignDown(y.x, 32), zoommath::AlignDown(y.y, 8), y.width, y.height};
          ProcessYCCCropCommand(ch, &a);
        }
        if ((y.x & 31) != 0 || (y.y & 7) != 0)
          LUMO_ERR("YCC compression constraint not met! crop = [%d %d %d %d] ch = %d", (int)y.x, (int)y.y,
                   (int)y.width, (int)y.height, (int)ch);
      }
      CBufferPoolDynamic* pool = r->pools != nullptr ? r->pools[DSC_POOL_YCC_PROC_DMA] : nullptr;
      if (pool != nullptr) {
        unsigned long const size[4] = {(unsigned long)stride * height, (unsigned long)stride * (height / 2), 0, 0};
        unsigned long const align[4] = {(unsigned long)outputAlignment[0], (unsigned long)outputAlignment[1], 0, 0};
        unsigned long const rows[4] = {stride, stride, 0, 0};
        pool->Configure(2, size, align, rows);
      }
      r->yccOutputConfigured = 1;
      DeterminePreviewScaler(r, ch);
      if (started) OutputZoomReapply(r);
      int result = OutputColorRangeConfig(r, range, 0);
      r->yccDmaFormat = format;
      r->yccDmaRange = range;
      if (length == 32 && processingControl != nullptr) {
        processingControl->ClrProcOutputFormatSet(ch, format, compression != 0);
        result = processingControl->ClrProcOutputEnable(ch, true, started ? r->outputStreamChangeToken : 0);
      }
      Print("[%s] CH = 0x%x   YCC DMA output -> stride %u, height %u, format %u, range %u, cmp %u\n", name,
            cmd->hdrCh.channel, stride, height, format, range, (unsigned)compression);
      return (u32)result;
    }
    case CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CONFIG_SET: {
      u32 const stride = UnalignedLoad<u32>(b + 12), range = UnalignedLoad<u32>(b + 16);
      u32 const height = UnalignedLoad<u32>(b + 20);
      if (!YccLayoutValid(stride, height)) {
        LUMO_ERR("[%s] CH = 0x%x YCC capture output refused: stride %u, height %u\n", name, cmd->hdrCh.channel,
                 stride, height);
        return 0xFFFFFFFFu;
      }
      r->yccCaptureStride = stride;
      CBufferPoolDynamic* pool = r->pools != nullptr ? r->pools[DSC_POOL_CAPTURE_OUTPUT_YCC] : nullptr;
      if (pool != nullptr) {
        unsigned long const size[4] = {(unsigned long)stride * height, 0, 0, 0};
        unsigned long const align[4] = {(unsigned long)outputAlignment[0], 0, 0, 0};
        unsigned long const rows[4] = {stride, 0, 0, 0};
        pool->Configure(1, size, align, rows);
      }
      r->yccOutputConfigured = 1;
      OutputColorRangeConfig(r, range, 2);
      if (processingControl == nullptr) return 0xFFFFFFFFu;
      return (u32)processingControl->ClrProcOutputEnable(ch, true, started ? r->outputStreamChangeToken : 0);
    }
    case CISP_CMD_CH_YCC_DMAOUT_CROP_SET: {
      sCIspRect const rect = RectAt(b, 12);
      r->yccDmaCrop = rect;
      r->cropSetByHost[2] = 1;
      CropAgainstFESCheck(r, rect, -1);
      if (r->fesAutoAdjust)
        ApplyFESAdjustment(ch);
      else
        ProcessYCCCropCommand(ch, &rect);
      return 0;
    }
    case CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CROP_SET: {
      sCIspRect const rect = RectAt(b, 12);
      r->cropSetByHost[3] = 1;
      r->yccCaptureCrop = rect;
      CICBase* ic = static_cast<CICBase*>(r->imageCapture);
      sCICRect c = {rect.x, rect.y, rect.width, rect.height};
      int const result = ic != nullptr ? ic->ProcWindowSizeSet(ch, 6, &c, nullptr) : -1;
      if (!started && CProcWindowService::instance != nullptr) {
        sProcWindowRect crops[eProcWindowCropCount] = {};
        sProcWindowSize sizes[eProcWindowSizeCount] = {};
        crops[eProcWindowCropYcc1] = {rect.x, rect.y, rect.width, rect.height};
        CProcWindowService::instance->ProcWindowSet((u8)ch, 0, crops, sizes, false, 1u << eProcWindowCropYcc1, 0, 1, 1,
                                                    r->sbsFlag != 0, false, true, true);
      }
      if (fesAuto) ApplyFESAdjustment(ch);
      return (u32)result;
    }
    case CISP_CMD_CH_SCALER_CHROMA_SAMPLE_OFFSET_SET: {
      u32 const field = UnalignedLoad<u32>(b + 16);
      u32 const output = field == 2 ? 2 : field == 1 ? 1 : 0;
      if (backEndScalerProcessor != nullptr) backEndScalerProcessor->ChromaSampleOffsetSet(ch, b[12], b[13], output);
      return 0;
    }
    case CISP_CMD_CH_OUTPUT_ENABLE: {
      u32 const index = UnalignedLoad<u32>(b + 12);
      bool const on = b[16] != 0;
      Print("[%s] CH = 0x%x   OutputIndex %d: En=%d\n", name, cmd->hdrCh.channel, (int)index, (int)on);
      if (index > 2) return 0;
      // A scaler output switched on takes its configured size from its
      // window as it now stands: one past the scaler's reach stays off.
      if (on && index < 2 && !OutputReachable(r, index, r->outputTable[index].width, r->outputTable[index].height)) {
        sBTRect const& w = r->windowRectangles[index];
        LUMO_ERR("[%s] CH = 0x%x Scl=%u output %ux%u refused: from %ux%u\n", name, cmd->hdrCh.channel, index,
                 (unsigned)r->outputTable[index].width, (unsigned)r->outputTable[index].height, w.width, w.height);
        return 0xFFFFFFFFu;
      }
      u32 const token = r->outputStreamChangeToken;
      bool wasOn;
      if (index < 2) {
        if (backEndScalerProcessor != nullptr) backEndScalerProcessor->OutputStreamEnable(ch, index, on, token);
        wasOn = r->outputEnableFlags[3 + index] != 0;
        r->outputEnableFlags[3 + index] = on;
        if (!on) r->cropSetByHost[index] = 0;
      } else {
        if (processingControl != nullptr) processingControl->ClrProcOutputEnable(ch, on, token);
        wasOn = r->yccOutputEnable != 0;
        r->yccOutputEnable = on;
        if (!on) r->cropSetByHost[2] = r->cropSetByHost[3] = 0;
      }
      // An output taken away answers once the frames no longer carry it
      // (at once when no frame is under way).
      if (wasOn && !on && processingControl != nullptr) processingControl->WaitOutputStreamChangeReady(ch);
      return 0;
    }
    case CISP_CMD_CH_BES_OUTPUT_VALID_RECT_GET: {
      u8 config[CAlgoControl::kBESValidRectConfigBytes] = {};
      memcpy(config, b + 12, 52);
      sBTRect rect = {};
      if (processingControl != nullptr) processingControl->BESOutputValidRectGet(ch, config, &rect);
      UnalignedStore<u32>(b + 68, rect.x);
      UnalignedStore<u32>(b + 72, rect.y);
      UnalignedStore<u32>(b + 76, rect.width);
      UnalignedStore<u32>(b + 80, rect.height);
      return 0;
    }
    default: break;
  }
  *extraStatus = 0;
  return 0xFFFFFFFFu;
}
