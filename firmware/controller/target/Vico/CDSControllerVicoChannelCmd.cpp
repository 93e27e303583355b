// The generation's channel command layer: the ids of this layer that are
// answered here and the routing of every other id to the base layer.
#include "controller/target/Vico/CDSControllerVico.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"

#include <string.h>

#include "controller/target/eCIspCmdID.h"
#include "filters/IC/CICBase.h"
#include "lumo/CLogger.h"

namespace {

// Accepted and ignored.
const u16 s_vicoIgnored[] = {
    CISP_CMD_CH_CAMERA_CONFIG_FLUSH,
    CISP_CMD_NORROW_CH_TNR_LSC_GAIN_SET,
    CISP_CMD_NORROW_CH_DPC_LUX2KNOB_TABLE_SET,
    CISP_CMD_NORROW_CH_DPC_KNOB2SETTINGS_TABLE_SET,
};
// Refused.
const u16 s_vicoRefused[] = {
    CISP_CMD_NORROW_CH_TEMPORAL_FILTER_CONFIG_SET,
    CISP_CMD_NORROW_CH_TEMPORAL_FILTER_CONFIG_GET,
    CISP_CMD_NORROW_CH_TEMPORAL_FILTER_GAIN_SET,
    CISP_CMD_NORROW_CH_TEMPORAL_FILTER_GAIN_GET,
    CISP_CMD_NORROW_CH_MOTION_LUT_SET,
    CISP_CMD_NORROW_CH_MOTION_LUT_GET,
    CISP_CMD_NORROW_CH_LUMA_LUT_SET,
    CISP_CMD_NORROW_CH_LUMA_LUT_GET,
    CISP_CMD_NORROW_CH_TNR_MODE_SET,
    CISP_CMD_NORROW_CH_TNR_MODE_GET,
    CISP_CMD_NORROW_CH_TNR_INTERPOLATION_ENABLE,
    CISP_CMD_NORROW_CH_TNR_CORE_PARAM_SET,
    CISP_CMD_NORROW_CH_TNR_ALG_SET,
    CISP_CMD_NORROW_CH_TNR_TURNING_PARAM_SET,
    CISP_CMD_NORROW_CH_BINNING_COMPENSATION_FILTER_START,
    CISP_CMD_NORROW_CH_BINNING_COMPENSATION_FILTER_STOP,
    CISP_CMD_NORROW_CH_BINNING_COMPENSATION_FILTER_MANUAL_MODE_SET,
    CISP_CMD_NORROW_CH_SNF_NOISE_MODEL_SET,
};

// The generation's own commands whose handlers (crops, scalers, bracketing,
// master/slave focus, back-end tuning, noise and defect correction, projector and LED,
// general processing) are not part of this image: refused here,
// never passed down, so the base layer cannot answer one of them as done.
const u16 s_vicoUnserved[] = {
    CISP_CMD_CH_AE_BRACKETING_PROJECTOR_MANUAL_SET,
    CISP_CMD_CH_AE_PROJECTOR_REPEAT_SEQUENCE_SET,
    CISP_CMD_CH_LED_PARAMETERS_SET,
    CISP_CMD_CH_PROJECTOR_PARAMS_SET,
    CISP_CMD_CH_PROJECTOR_PATTERN_SET_DEPRECATED,
    CISP_CMD_CH_PROJECTOR_SEQUENCE_SET_DEPRECATED,
    CISP_CMD_CH_PROJECTOR_PATTERN_SET,
    CISP_CMD_CH_CROP_SET,
    CISP_CMD_CH_SCALER_CROP_SET,
    CISP_CMD_CH_CROP_SCL1_SET,
    CISP_CMD_CH_SCALER_CROP_SCL1_SET,
    CISP_CMD_CH_PREVIEW_SCALER_SET,
    CISP_CMD_CH_MAX_ZOOM_FACTOR_GET,
    CISP_CMD_CH_ZOOM_FACTOR_SET,
    CISP_CMD_CH_CURRENT_ZOOM_FACTOR_GET,
    CISP_CMD_CH_MAX_SYNC_ZOOM_FACTOR_GET,
    CISP_CMD_CH_MS_SWITCHOVER_ZOOM_FACTOR_GET,
    CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET,
    CISP_CMD_CH_SCALER_CHROMA_SAMPLE_OFFSET_SET,
    CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CONFIG_SET,
    CISP_CMD_CH_YCC_DMAOUT_CROP_SET,
    CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CROP_SET,
    CISP_CMD_CH_OUTPUT_ENABLE,
    CISP_CMD_CH_BES_OUTPUT_VALID_RECT_GET,
    CISP_CMD_CH_GAZN_PROJECTOR_BRACKETING_MANUAL_SET,
    CISP_CMD_CH_GAZN_DOUBLET_BRACKETING_SET,
    CISP_CMD_CH_FOD_ENABLE,
    CISP_CMD_CH_FOD_ENABLE_GET,
};

// Commands whose generation handler runs the base layer's handler first and
// then adjusts the back end (zoom re-apply, processing-control switches):
// the base layer's part is served and its result stands.
const u16 s_vicoBaseFirst[] = {
    CISP_CMD_CH_AE_MODE_SET,
    CISP_CMD_CH_ALS_ENABLE,
    CISP_CMD_CH_ALS_DISABLE,
    CISP_CMD_CH_ALS_MODE_SET,
    CISP_CMD_CH_ALS_POLYNOMIAL_SET,
    CISP_CMD_CH_ALS_TEST_PATTERN_SET,
    CISP_CMD_CH_OUTPUT_CONFIG_SET,
    CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET,
    CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET,
};

template <size_t N>
bool InList(const u16 (&list)[N], u32 id) {
  for (u16 v : list)
    if (v == id) return true;
  return false;
}

}  // namespace

eCIspVicoRoute CDSControllerVico::ChannelCommandRouteGet(u32 id) {
  if (InList(s_vicoIgnored, id)) return CISP_VICO_DONE;
  if (TuningCommandLength(id) != 0 || id == CISP_CMD_CH_DATA_FILE_LOAD || id == CISP_CMD_CH_DATA_FILE_MULTIPLE_LOAD ||
      id == CISP_CMD_CH_VALIDATE_CONFIG ||
      (id >= CISP_CMD_NORROW_CH_TEMPORAL_FILTER_START && id <= CISP_CMD_NORROW_CH_MOTION_HISTORY_STOP))
    return CISP_VICO_TUNING;
  if (InList(s_vicoBaseFirst, id)) return CISP_VICO_PASS_DOWN;
  if (OutputCommandServed(id)) return CISP_VICO_OUTPUT;
  if (InList(s_vicoRefused, id) || InList(s_vicoUnserved, id)) return CISP_VICO_REFUSED;
  return CISP_VICO_PASS_DOWN;
}

u32 CDSControllerVico::ChannelCommand(uCIspCmd* cmd, u32 length, u32* replyLength, u32* extraStatus, bool) {
  *extraStatus = 0;
  u32 id = cmd->hdrCh.cmdID;
  if (id >= CISP_CMD_CH_FES_CROP_SET && id <= CISP_CMD_CH_FES_OUTPUT_SIZE_AUTO_ADJUST_ENABLE) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr) return 0xFFFFFFFFu;
    return FESCommand(record, cmd, length);
  }
  if (BracketingCommandServed(id)) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr) return 0xFFFFFFFFu;
    return BracketingCommand(record, cmd, length, extraStatus);
  }
  if (ProjectorExposureCommandServed(id)) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr) return 0xFFFFFFFFu;
    return ProjectorExposureCommand(record, cmd, length, extraStatus);
  }
  if (id == CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET || id == CISP_CMD_CH_DUAL_UNIFIED_BRACKETING_PARAMS_SET ||
      id == CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr) return 0xFFFFFFFFu;
    return UnifiedBracketingCommand(record, cmd, length, extraStatus);
  }
  if (id == CISP_CMD_CH_COLOR_LSC_START || id == CISP_CMD_CH_COLOR_LSC_STOP) {
    // The Bayer processor's lens-shading component (5) on or off.
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr || bayerProcessor == nullptr) return 0xFFFFFFFFu;
    int const rc = bayerProcessor->ComponentEnable(record->channel, 5, id == CISP_CMD_CH_COLOR_LSC_START, false);
    return rc == 0 ? 0 : 0xFFFFFFFFu;
  }
  if (id == CISP_CMD_NORROW_CH_SNF_START || id == CISP_CMD_NORROW_CH_SNF_STOP || id == CISP_CMD_NORROW_CH_SNF_SET) {
    // The raw noise filter: switched and its knob set through the Bayer
    // processor; the record keeps whether the host has it on (a refused
    // switch leaves it as it was).
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr || bayerProcessor == nullptr) return 0xFFFFFFFFu;
    if (id == CISP_CMD_NORROW_CH_SNF_SET) {
      if (length < 13) return 0xFFFFFFFFu;  // the knob at +12
      u8 const knob = reinterpret_cast<u8 const*>(cmd)[12];
      return bayerProcessor->RNFKnobSet(record->channel, knob) == 0 ? 0 : 0xFFFFFFFFu;
    }
    bool const on = id == CISP_CMD_NORROW_CH_SNF_START;
    if (bayerProcessor->RNFEnable(record->channel, on, true) != 0) return 0xFFFFFFFFu;
    if (sDSCChannelInfoVico* x = ChannelRecordVico(record->channel)) x->rawNoiseFilterEnable = on ? 1 : 0;
    return 0;
  }
  if (id == CISP_CMD_CH_SHARPNESS_SET || id == CISP_CMD_CH_SHARPNESS_GET || id == CISP_CMD_CH_NOISE_REDUCTION_SET ||
      id == CISP_CMD_CH_NOISE_REDUCTION_GET) {
    // The luma sharpening knob of a use case (u32 at +12, knob at +16) and
    // the spatial noise filter's knob (at +12). A knob the processing
    // control refuses is logged there; the host is answered 0 either way.
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    bool const sharpness = id == CISP_CMD_CH_SHARPNESS_SET || id == CISP_CMD_CH_SHARPNESS_GET;
    if (record == nullptr || length < (sharpness ? 17u : 13u)) return 0xFFFFFFFFu;
    u8* const b = reinterpret_cast<u8*>(cmd);
    unsigned long const ch = record->channel;
    if (sharpness) {
      if (processingControl == nullptr) return 0;
      u32 useCase;
      memcpy(&useCase, b + 12, 4);
      if (id == CISP_CMD_CH_SHARPNESS_SET)
        processingControl->SHKnobSet(ch, b[16], useCase);
      else
        processingControl->SHKnobGet(ch, b + 16, useCase);
      return 0;
    }
    if (noiseColourProcessor == nullptr) return 0;
    if (id == CISP_CMD_CH_NOISE_REDUCTION_SET)
      noiseColourProcessor->NFKnobSet(ch, b[12]);
    else
      noiseColourProcessor->NFKnobGet(ch, b + 12);
    return 0;
  }
  if (id == CISP_CMD_NORROW_CH_COLOR_LSC_TABLE_SET || id == CISP_CMD_NORROW_CH_FLASH_LSC_TABLE_SET ||
      id == CISP_CMD_CH_ALS2_PROFILE_SET) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr) return 0xFFFFFFFFu;
    return ShadingTableCommand(record, cmd, length);
  }
  if (id == CISP_CMD_CH_PROJECTOR_LUT_ENTRY_PARAM_SET || id == CISP_CMD_CH_PROJECTOR_LUT_ENTRY_ATTR_SET ||
      id == CISP_CMD_CH_PROJECTOR_SEQUENCE_SET) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr) return 0xFFFFFFFFu;
    return ProjectorCommand(record, cmd, length);
  }
  if (StatWindowCommandGet(id) != nullptr) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr) return 0xFFFFFFFFu;
    // A command for a filter the channel does not have: not valid for this channel, done.
    if (!ChannelCommandSupportCheck(id, record)) {
      LUMO_WRN("Cmd %hu is not valid for channel %zu\n", (unsigned short)id, (size_t)record->channel);
      return 0;
    }
    return StatWindowCommand(record, cmd, length, extraStatus);
  }
  if (id >= CISP_CMD_NORROW_CH_TEMPORAL_FILTER_START && id <= CISP_CMD_NORROW_CH_MOTION_HISTORY_STOP) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr) return 0xFFFFFFFFu;
    return TemporalFilterCommand(record, cmd, extraStatus);
  }
  if (id == CISP_CMD_CH_DATA_FILE_LOAD || id == CISP_CMD_CH_DATA_FILE_MULTIPLE_LOAD ||
      id == CISP_CMD_CH_VALIDATE_CONFIG) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr) return 0xFFFFFFFFu;
    return id == CISP_CMD_CH_VALIDATE_CONFIG ? ValidateConfigCommand(record, cmd, length)
                                             : DataFileCommand(record, cmd, length);
  }
  if (TuningCommandLength(id) != 0) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr) return 0xFFFFFFFFu;
    return TuningCommand(record, cmd, length, extraStatus);
  }
  if (OutputCommandServed(id)) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record == nullptr) return 0xFFFFFFFFu;
    return OutputCommand(record, cmd, length, extraStatus);
  }
  switch (ChannelCommandRouteGet(id)) {
    case CISP_VICO_DONE: return 0;
    case CISP_VICO_REFUSED: {
      // A command for a filter the channel does not have gets the base
      // layer's answer: not valid for this channel, done.
      sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
      if (record != nullptr && !ChannelCommandSupportCheck(id, record)) {
        LUMO_WRN("Cmd %hu is not valid for channel %zu\n", (unsigned short)id, (size_t)record->channel);
        return 0;
      }
      Print("[%s] CH = 0x%x CMD = %#04x: not served by this image %s\n", name, cmd->hdrCh.channel, id,
            "--- FAILED!!!");
      return 0xFFFFFFFFu;
    }
    case CISP_VICO_PASS_DOWN:
    default: break;
  }
  // Whether the base will take a scaler output's configuration, judged
  // before it runs (the window it is judged from is the one standing now).
  bool outputTaken = false;
  if ((id == CISP_CMD_CH_OUTPUT_CONFIG_SET || id == CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET) && length >= 52) {
    sDSCChannelInfo const* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    outputTaken = record != nullptr && OutputConfigTaken(record, cmd);
  }
  u32 const result = CDSControllerBase::ChannelCommand(cmd, length, replyLength, extraStatus, false);
  // A configured scaler output: its size goes into the processing windows,
  // a started channel's zoom is applied again over the new output, and the
  // output is enabled in processing control (while started with the
  // channel's change token, else from the next frame). A command too short
  // for the base to configure the output (52 bytes), or one the base
  // refused (no size, or past the scaler's reach), does none of it.
  if (outputTaken) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record != nullptr) {
      u32 const output = id == CISP_CMD_CH_OUTPUT_CONFIG_SET ? 0 : 1;
      bool const started = record->startedFlag != 0;
      if (CProcWindowService::instance != nullptr) {
        u8 const* b = reinterpret_cast<u8 const*>(cmd);
        u32 width, height;
        memcpy(&width, b + 12, 4);
        memcpy(&height, b + 16, 4);
        sProcWindowSize sizes[eProcWindowSizeCount] = {};
        u32 const window = output == 0 ? eProcWindowSizeScaler0Out : eProcWindowSizeScaler1Out;
        sizes[window] = {width, height};
        CProcWindowService::instance->ProcWindowSet((u8)record->channel, 0, nullptr, sizes, false, 0, 1u << window, 1,
                                                    1, record->sbsFlag != 0, record->preScaleShift != 0, true, true);
      }
      if (started) OutputZoomReapply(record);
      if (backEndScalerProcessor != nullptr)
        backEndScalerProcessor->OutputStreamEnable(record->channel, output, true,
                                                   started ? record->outputStreamChangeToken : 0);
    }
  }
  // The still output likewise: without its stream enabled a still's job
  // has no back-end destination and writes nothing into the host's buffer.
  // A configuration the base refused leaves the stream as it was.
  if (id == CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET && result == 0) {
    sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
    if (record != nullptr) {
      if (record->startedFlag != 0) OutputZoomReapply(record);
      if (backEndScalerProcessor != nullptr) backEndScalerProcessor->OutputStreamEnable(record->channel, 2, true, 0);
    }
  }
  return result;
}

// The projector's mode table and sequence, reshaped from the host's layout
// into image capture's mode records. A record shorter than its layout is
// refused.
u32 CDSControllerVico::ProjectorCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length) {
  u32 const id = cmd->hdrCh.cmdID;
  u32 const word = cmd->hdrCh.channel;
  u8 const* b = reinterpret_cast<u8 const*>(cmd);
  auto u16At = [b](u32 at) {
    u16 v;
    memcpy(&v, b + at, 2);
    return v;
  };
  auto u32At = [b](u32 at) {
    u32 v;
    memcpy(&v, b + at, 4);
    return v;
  };
  u32 const need = id == CISP_CMD_CH_PROJECTOR_LUT_ENTRY_PARAM_SET  ? 84u
                   : id == CISP_CMD_CH_PROJECTOR_LUT_ENTRY_ATTR_SET ? 24u
                                                                    : 268u;
  CICBase* ic = record->imageCapture;
  if (length < need || ic == nullptr) {
    Print("[%s] CH = 0x%x CMD = %#04x: %u bytes, %u needed %s\n", name, word, id, length, need, "--- FAILED!!!");
    return 0xFFFFFFFFu;
  }
  u32 const ch = record->channel;
  if (id == CISP_CMD_CH_PROJECTOR_SEQUENCE_SET) {
    u16 order[64], values[64];
    memcpy(order, b + 12, sizeof order);
    memcpy(values, b + 140, sizeof values);
    u32 const r = ic->ProjectorSequenceSet(ch, order, values) == 0 ? 0 : 0xFFFFFFFFu;
    Print("[%s] CH = 0x%x Projector Sequence  [%u, %u], [%u, %u], [%u, %u], [%u, %u] %s\n", name, word, order[0],
          values[0], order[1], values[1], order[2], values[2], order[3], values[3], r != 0 ? "--- FAILED!!!" : "");
    return r;
  }
  u32 mode[18] = {};
  u16 const entry = u16At(16);
  mode[2] = entry;
  if (id == CISP_CMD_CH_PROJECTOR_LUT_ENTRY_PARAM_SET) {
    mode[1] = 0x40000000u;
    for (u32 k = 0; k < 5; ++k) {
      mode[3 + 3 * k] = u32At(24 + 4 * k);
      mode[4 + 3 * k] = u32At(44 + 4 * k);
      mode[5 + 3 * k] = u32At(64 + 4 * k);
    }
    u32 const r = ic->ProjectorLUTSet(ch, mode, 0) == 0 ? 0 : 0xFFFFFFFFu;
    Print("[%s] CH = 0x%x   Projector Mode %d, [curr %u, dly %d, pulse %d], [%d, %d, %d], [%d, %d, %d] %s\n", name,
          word, (int)entry, mode[3], (int)mode[4], (int)mode[5], (int)mode[6], (int)mode[7], (int)mode[8],
          (int)mode[9], (int)mode[10], (int)mode[11], r != 0 ? "--- FAILED!!!" : "");
    return r;
  }
  u16 const repeat = u16At(18);
  u32 const attribute = u32At(20);
  mode[1] = attribute == 0x10000u   ? 0x8000C000u
            : attribute == 0x20000u ? 0x8000A000u
            : attribute == 0x40000u ? 0x80009000u
                                    : 0x80000000u;
  u32 const r = ic->ProjectorLUTSet(ch, mode, repeat) == 0 ? 0 : 0xFFFFFFFFu;
  Print("[%s] CH = 0x%x   Projector Entry %d repeat %d times, attr %u %s\n", name, word, (int)entry, (int)repeat,
        mode[1], r != 0 ? "--- FAILED!!!" : "");
  return r;
}
