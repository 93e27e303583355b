// The generation's back-end tuning, lux adaptation, vision-resizer, temporal
// averaging, raw-noise, defect-correction and focus-pixel commands: each
// reads its fields from the command, forwards to the processing-control
// adapter (or the channel's filter) that owns the block, and answers the
// owner's result. A command shorter than the fields it reads is refused.
#include <string.h>

#include "common/controller/target/CIspCmd.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/CICBase.h"
#include "filters/LTM/CLTMVodo.h"
#include "filters/LSC/CLSC2.h"
#include "filters/PDAF/CPDAF.h"
#include "filters/VisionProc/CVisionResize.h"
#include "filters/dpc/CDPCNorrowVodo.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CLogger.h"
#include "service/CProcWindowService.h"

namespace {

// Each command of the group and the bytes of it its handler reads or writes.
struct sTuningRow {
  // Ids are compared at full 32-bit width, so a command id above 0xFFFF matches no row.
  u16 id;
  // Counted from the start of the command, header included. The handlers' own fields begin at +12,
  // so 12 marks a command without fields and 13 one with a single byte.
  u16 length;
};
// These lengths are what lets the handlers read at fixed offsets without checking again, so a
// handler that starts reading further must have its row raised with it. For example, the CTF row
// is 76: 12 bytes of header and 16 words of 4 bytes.
constexpr sTuningRow s_tuningRows[] = {
    {CISP_CMD_CH_SBS_ENABLE, 13},
    {CISP_CMD_CH_SLAVE_CAMERA_PROCESSING_CONFIG, 16},
    {CISP_CMD_CH_MULTI_BIT_ENABLE_SET, 13},
    {CISP_CMD_CH_CAPTURE_CONFIG, 18},
    {CISP_CMD_CH_CAMERA_PROCESSING_CONFIG, 16},
    // The type; each type's data is checked against the length on its own.
    {CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE, 20},
    {CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG, 16},
    {CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 20},
    {CISP_CMD_CH_AE_CONTROL_BODY_DETECTION, 13},
    {CISP_CMD_CH_AE_BRACKETING_FOCUS_DELTA_SET, 64},
    {CISP_CMD_CH_CFOV_ENABLE, 14},
    {CISP_CMD_CH_CAMERA_CONTROL_ROI_SET, 20},
    {CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET, 16},
    {CISP_CMD_CH_SCALER_SHARPNESS_SET, 13},
    {CISP_CMD_CH_SCALER_SHARPNESS_GET, 13},
    {CISP_CMD_CH_KNOB_MANUAL_CONTROL_ENABLE, 16},
    {CISP_CMD_CH_KNOB_MANUAL_CONTROL_DISABLE, 16},
    {CISP_CMD_CH_BE_LASETTING_SET, 44},
    {CISP_CMD_CH_BE_LASETTING_GET, 44},
    {CISP_CMD_CH_BE_LA_INPUTMODE_SET, 16},
    {CISP_CMD_CH_BE_LA_INPUTMODE_GET, 16},
    {CISP_CMD_CH_BE_LA_SUSPEND, 14},
    {CISP_CMD_CH_BE_LA_RESUME, 14},
    {CISP_CMD_CH_CNR_SET, 13},
    {CISP_CMD_CH_CNR_GET, 13},
    {CISP_CMD_CH_CNR_START, 12},
    {CISP_CMD_CH_CNR_STOP, 12},
    {CISP_CMD_CH_CNR_CAPTURE_ENABLE, 13},
    {CISP_CMD_CH_GAIN_ADAPTATION_ENABLE, 16},
    {CISP_CMD_CH_GAIN_ADAPTATION_TABLE_SET, 40},
    {CISP_CMD_CH_GAIN_ADAPTATION_TABLE_GET, 40},
    {CISP_CMD_CH_YCCHISTOGRAM_ENABLE, 13},
    {CISP_CMD_CH_LCE_KNOB_SET, 17},
    {CISP_CMD_CH_LCE_KNOB_GET, 17},
    {CISP_CMD_CH_TILE_GDC_ENABLE, 16},
    {CISP_CMD_CH_MAX_GDC_STRENGTH_GET, 84},
    {CISP_CMD_CH_GDC_STRENGTH_SET, 20},
    {CISP_CMD_CH_LTM_PROCESSING_MODE_SET, 16},
    {CISP_CMD_CH_ALS_FASTMODE_ENABLE, 13},
    {CISP_CMD_CH_FLASH_LSC_ENABLE, 13},
    {CISP_CMD_CH_LTM_UPDATE_SUSPEND, 12},
    {CISP_CMD_CH_LTM_UPDATE_RESUME, 12},
    {CISP_CMD_CH_VHDR_ENABLE, 13},
    {CISP_CMD_CH_VIS_CONTROL, 20},
    {CISP_CMD_CH_VIS_ALG_PARAMETER, 28},
    {CISP_CMD_CH_VISION_RES_ENABLE, 20},
    {CISP_CMD_CH_VISION_RES_CROP_SET, 32},
    {CISP_CMD_CH_VISION_RES_SIZE_SET, 20},
    {CISP_CMD_CH_VISION_RAWRESIZE_ENABLE, 13},
    {CISP_CMD_CH_VISION_RAWRESIZE_CROP_SET, 28},
    {CISP_CMD_CH_VISION_RAWRESIZE_OUTPUT_SET, 20},
    {CISP_CMD_CH_GDE_IR_SELECT, 14},
    {CISP_CMD_NORROW_CH_HARDWARE_BLOCK_ENABLE, 16},
    {CISP_CMD_NORROW_CH_HARDWARE_BLOCK_DISABLE, 16},
    {CISP_CMD_NORROW_CH_AF_MASTER_SLAVE_APS_FOCUS_ENABLE, 13},
    {CISP_CMD_NORROW_CH_AF_MASTER_SLAVE_CONTRAST_FOCUS_ENABLE, 13},
    {CISP_CMD_NORROW_CH_FOCUS_SLAVE_POS_GET, 16},
    {CISP_CMD_NORROW_CH_FOCUS_SLAVE_DIST_GET, 16},
    {CISP_CMD_NORROW_CH_FOCUS_MULTICAM_BEHAVIOR_SET, 16},
    {CISP_CMD_NORROW_CH_TNR_AVERAGE_START, 16},
    {CISP_CMD_NORROW_CH_TNR_AVERAGE_STOP, 12},
    {CISP_CMD_NORROW_CH_TEMPORAL_FILTER_ENABLE, 12},
    {CISP_CMD_NORROW_CH_TEMPORAL_FILTER_DISABLE, 12},
    {CISP_CMD_NORROW_CH_TNR_AVERAGE_FRAME_COUNT_SET, 16},
    {CISP_CMD_NORROW_CH_CTF_PARAM_SET, 76},
    {CISP_CMD_NORROW_CH_SNF_GET, 13},
    // The radius scale and the 257 radial gains the raw-noise block takes.
    {CISP_CMD_NORROW_CH_SNF_RADIAL_GAIN_SET, 14 + 257 * 2},
    {CISP_CMD_NORROW_CH_DPC_ENABLE, 13},
    {CISP_CMD_NORROW_CH_DPC_CTRLVALUE_OVERRIDE, 17},
    {CISP_CMD_NORROW_CH_DPC_MAX_DYN_COUNT_OVERRIDE, 17},
    {CISP_CMD_NORROW_CH_DPC_DYN_THRESHOLD0_OVERRIDE, 21},
    {CISP_CMD_NORROW_CH_DPC_DYN_THRESHOLD1_OVERRIDE, 21},
    {CISP_CMD_NORROW_CH_DPC_DESP_THRESHOLD0_OVERRIDE, 21},
    {CISP_CMD_NORROW_CH_DPC_DESP_THRESHOLD1_OVERRIDE, 21},
    {CISP_CMD_NORROW_CH_DPC_MAX_CORNER_OVERRIDE, 17},
    {CISP_CMD_NORROW_CH_DPC_MAX_EDGE_OVERRIDE, 17},
    {CISP_CMD_NORROW_CH_DPC_MAX_CENTER_OVERRIDE, 17},
    {CISP_CMD_NORROW_CH_DPC_CORRECTION_MODE_SET, 13},
    {CISP_CMD_NORROW_CH_DPC_START, 12},
    {CISP_CMD_NORROW_CH_DPC_STOP, 12},
    {CISP_CMD_NORROW_CH_FOCUSPIXEL_ENABLE, 20},
    {CISP_CMD_NORROW_CH_RAW_PDP_ENABLE, 13},
};

// Any nonzero code becomes all ones, so handlers may OR several return codes together: the mix
// loses its meaning as a number, but one failure still makes the whole answer a failure.
u32 Result(int rc) { return rc == 0 ? 0 : 0xFFFFFFFFu; }

// The vision output an id names: 1, 2 and 3 as they are, anything else 0.
u32 VisionOutput(u32 output) { return output >= 1 && output <= 3 ? output : 0; }

}  // namespace

// The smallest length a command may have, found by a linear search in which the first matching row
// wins.
u16 CDSControllerVico::TuningCommandLength(u32 id) {
  for (sTuningRow const& r : s_tuningRows)
    if (r.id == id) return r.length;
  // Zero can't fail the caller's length test, so an id without a row passes it and is refused only
  // at the end of TuningCommand.
  return 0;
}

// Runs one command in four steps: the length is checked against the table, the block's owner is
// checked for presence, the first switch handles everything but defect correction, and what falls
// out of it goes to the defect-correction switch at the end. The answer is 0 or all ones, except
// that a bad camera-control region answers 1. Getters write their values back into the command
// itself.
u32 CDSControllerVico::TuningCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  (void)extraStatus;
  u32 const id = cmd->hdrCh.cmdID;
  // The channel field as the host sent it, which may address a group, unlike ch below, which is
  // the record's own channel. The log lines and several image capture calls take this word; the
  // processing adapters take ch.
  u32 const word = cmd->hdrCh.channel;
  u16 const need = TuningCommandLength(id);
  // This has to come before any field is read. A CFOV command of 13 bytes, for instance, is
  // refused because its 16-bit switch at +12 ends at byte 14.
  if (length < need) {
    Print("[%s] CH = 0x%x CMD = %#04x: %u bytes, %u needed %s\n", name, word, id, length, need, "--- FAILED!!!");
    return 0xFFFFFFFFu;
  }
  // The bytes are the command itself and not a copy, so a memcpy into b is how a getter answers
  // the host.
  u8* const b = reinterpret_cast<u8*>(cmd);
  auto u16At = [b](u32 at) { return CIspCmdRead16(b, at); };
  auto u32At = [b](u32 at) { return CIspCmdRead32(b, at); };
  unsigned long const ch = record->channel;
  sDSCChannelInfoVico* const x = ChannelRecordVico(ch);
  CAlgoControlBayerProc* const bayer = bayerProcessor;
  CAlgoControlNoiClrProc* const noise = noiseColourProcessor;
  CAlgoControlBESProc* const bes = backEndScalerProcessor;
  CAlgoControl* const pc = processingControl;
  // Every handler needs its block's owner; one missing is refused, logged.
  bool const needsBayer = id == CISP_CMD_CH_GAIN_ADAPTATION_ENABLE || id == CISP_CMD_CH_GAIN_ADAPTATION_TABLE_SET ||
                          id == CISP_CMD_CH_GAIN_ADAPTATION_TABLE_GET || id == CISP_CMD_CH_ALS_FASTMODE_ENABLE ||
                          id == CISP_CMD_CH_FLASH_LSC_ENABLE || id == CISP_CMD_NORROW_CH_SNF_GET ||
                          id == CISP_CMD_NORROW_CH_SNF_RADIAL_GAIN_SET || id == CISP_CMD_NORROW_CH_DPC_ENABLE;
  // CFOV also uses this processor but is not listed, because its own case tests for it.
  bool const needsBes = id == CISP_CMD_CH_SCALER_SHARPNESS_SET || id == CISP_CMD_CH_SCALER_SHARPNESS_GET ||
                        id == CISP_CMD_CH_VIS_CONTROL || id == CISP_CMD_CH_VIS_ALG_PARAMETER;
  // Both range tests depend on the numeric order of the ids: an id placed inside a range later
  // would demand this processor too. The handlers below call through noise without a null test, so
  // a new one that uses it must be covered here.
  bool const needsNoise =
      (id >= CISP_CMD_CH_KNOB_MANUAL_CONTROL_ENABLE && id <= CISP_CMD_CH_BE_LA_RESUME) || id == CISP_CMD_CH_CNR_SET ||
      id == CISP_CMD_CH_CNR_GET || id == CISP_CMD_CH_CNR_START || id == CISP_CMD_CH_CNR_STOP ||
      id == CISP_CMD_CH_CNR_CAPTURE_ENABLE || id == CISP_CMD_CH_YCCHISTOGRAM_ENABLE ||
      id == CISP_CMD_CH_LTM_UPDATE_SUSPEND || id == CISP_CMD_CH_LTM_UPDATE_RESUME ||
      (id >= CISP_CMD_NORROW_CH_TNR_AVERAGE_START && id <= CISP_CMD_NORROW_CH_TNR_AVERAGE_FRAME_COUNT_SET);
  // The generation's channel record is required for every command, including those that never
  // touch it, so the cases can use x freely.
  if (x == nullptr || (needsBayer && bayer == nullptr) || (needsBes && bes == nullptr) ||
      (needsNoise && noise == nullptr)) {
    Print("[%s] CH = 0x%x CMD = %#04x: its block is not set up %s\n", name, word, id, "--- FAILED!!!");
    return 0xFFFFFFFFu;
  }
  // The processing control's own rows run without an adapter.
  auto control = [&](auto call) -> u32 {
    // Rows that go through this helper are refused when the processing control is missing. Rows
    // that test pc themselves, such as the LCE knob, skip the call and still answer 0.
    if (pc == nullptr) {
      Print("[%s] CH = 0x%x CMD = %#04x: no processing control %s\n", name, word, id, "--- FAILED!!!");
      return 0xFFFFFFFFu;
    }
    return Result(call(pc));
  };
  switch (id) {
    // The byte is stored as sent, whereas the multi-bit flag below is reduced to 0 or 1.
    case CISP_CMD_CH_SBS_ENABLE: record->sbsFlag = b[12]; return 0;
    // This flag is not part of the channel record, so the last command wins whichever channel it
    // came on.
    case CISP_CMD_CH_MULTI_BIT_ENABLE_SET: multiBitFlag = b[12] != 0 ? 1 : 0; return 0;
    case CISP_CMD_CH_SLAVE_CAMERA_PROCESSING_CONFIG:
    case CISP_CMD_CH_CAPTURE_CONFIG: {
      // A mode above 4 is none (0).
      u32 const mode = u32At(12) > 4 ? 0u : u32At(12);
      if (id == CISP_CMD_CH_SLAVE_CAMERA_PROCESSING_CONFIG) {
        // The processing control's result is not used here; the answer is the frame history's
        // alone, and a missing frame history counts as a failure.
        if (pc != nullptr) pc->SlaveCameraProcessingConfig(ch, mode);
        int const r = frameHistory != nullptr ? frameHistory->SlaveCameraProcessingConfig(ch, mode) : -1;
        Print("[%s] CH = 0x%x Slave Processing Config [%d]\n", name, word, int(mode));
        return Result(r);
      }
      int r = frameHistory != nullptr ? frameHistory->CaptureConfig(ch, mode) : -1;
      // The bitwise OR, unlike a logical one, makes both enables run even if one of them fails.
      // Byte 16 switches the first and byte 17 the second.
      r |= pc != nullptr ? pc->PDCRawEnable(ch, false, b[16] != 0) | pc->FPCDataEnable(ch, false, b[17] != 0) : -1;
      return Result(r);
    }
    case CISP_CMD_CH_CAMERA_PROCESSING_CONFIG: {
      // The mode goes through unchanged here; the limit of 4 applies only to the slave and capture
      // configurations.
      u32 const r = control([&](CAlgoControl* a) { return a->CameraProcessingConfig(ch, u32At(12)); });
      Print("[%s] CH = 0x%x Cam Processing Config [%d]\n", name, word, int(u32At(12)));
      return r;
    }
    // The table vouches only for the type word of this command, so the handler gets the length and
    // checks the rest itself.
    case CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG: return ManualControlConfig(record, b, length);
    case CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE: {
      // The type is at +12 and the mode at +16, while the log line prints them the other way
      // round.
      u32 const r = ManualControlEnable(record, u32At(12), u32At(16));
      Print("[%s] CH = 0x%x Set mode %u, type %u. %s\n", name, word, u32At(16), u32At(12),
            r != 0 ? "--- FAILED!!!" : "");
      return r;
    }
    case CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET:
      // Only the word at +16 is used. A channel without an autofocus filter answers 0 with nothing
      // done.
      if (record->autoFocus != nullptr) record->autoFocus->FocusAndSuspendForBracketParams(ch, u32At(16));
      return 0;
    case CISP_CMD_CH_AE_CONTROL_BODY_DETECTION:
      // Channel 2 reports success without reaching its exposure filter, and does so before the
      // null test, so it succeeds without one as well.
      if (ch == 2) return 0;
      if (record->autoExposure == nullptr) return 0xFFFFFFFFu;
      return Result(record->autoExposure->AeBodyDetectionSet(ch, b[12]));
    case CISP_CMD_CH_AE_BRACKETING_FOCUS_DELTA_SET: {
      // The command's first 64 bytes as they came, the count (u32 at +12)
      // held to the 12 (near, far) pairs from +16 the block has room for.
      memcpy(x->focusDelta, b, sizeof x->focusDelta);
      // The limit protects the loop below as well as the stored copy: 12 pairs of 4 bytes from +16
      // end exactly at byte 64. A count of 20 is therefore stored as 12, while the host's command
      // keeps its 20.
      u32 count = u32At(12);
      if (count > 12) count = 12;
      memcpy(x->focusDelta + 12, &count, 4);
      // The deltas are signed 16-bit values, so 0xFFFE is logged as -2.
      for (u32 k = 0; k < count; ++k)
        Print("[%s] CH = 0x%x AE Bracketing focus delta Set #%u [%d, %d]\n", name, word, k, int(s16(u16At(16 + 4 * k))),
              int(s16(u16At(18 + 4 * k))));
      return 0;
    }
    case CISP_CMD_CH_CFOV_ENABLE:
      // Tested here because the owner check above does not include this command.
      if (bes == nullptr) return 0xFFFFFFFFu;
      record->cfovByte = u16At(12) != 0 ? 1 : 0;
      return Result(bes->PropertyWrite(ch, 0x808, u16At(12) != 0 ? 1u : 0u));
    case CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET: {
      // The record's cascade byte: output 1's zoom limits and the zoom
      // command's per-output path follow it.
      bool const cascade = u32At(12) == 1;
      // The record is updated first and whatever else is present, since other commands follow this
      // byte. A missing processing control or window service is skipped, and the answer is 0
      // either way.
      record->secondaryScalerCascadeByte = cascade ? 1 : 0;
      if (pc != nullptr) pc->AuxSclCascadeEnable(ch, cascade);
      if (CProcWindowService::instance != nullptr) CProcWindowService::instance->AuxSclCascadeEn(u8(ch), cascade);
      return 0;
    }
    case CISP_CMD_CH_CAMERA_CONTROL_ROI_SET: return CameraControlROISet(record, b, extraStatus);
    case CISP_CMD_NORROW_CH_HARDWARE_BLOCK_ENABLE:
    case CISP_CMD_NORROW_CH_HARDWARE_BLOCK_DISABLE:
      // Both commands share one handler; the id alone decides the direction.
      return HardwareBlockSwitch(record, u32At(12), id == CISP_CMD_NORROW_CH_HARDWARE_BLOCK_ENABLE);
    case CISP_CMD_NORROW_CH_AF_MASTER_SLAVE_APS_FOCUS_ENABLE:
    case CISP_CMD_NORROW_CH_AF_MASTER_SLAVE_CONTRAST_FOCUS_ENABLE: {
      bool const aps = id == CISP_CMD_NORROW_CH_AF_MASTER_SLAVE_APS_FOCUS_ENABLE;
      // Only the contrast switch is also remembered in the controller. The filter is told through
      // property 6 for APS and 7 for contrast, and its result does not affect the answer.
      if (!aps) masterSlaveContrastFocus = b[12];
      if (record->autoFocus != nullptr) record->autoFocus->PropertyWrite(ch, aps ? 6u : 7u, b[12], -1);
      return 0;
    }
    case CISP_CMD_NORROW_CH_FOCUS_SLAVE_POS_GET:
    case CISP_CMD_NORROW_CH_FOCUS_SLAVE_DIST_GET: {
      if (record->autoFocus == nullptr) return 0xFFFFFFFFu;
      i32 v = 0;
      int const rc = id == CISP_CMD_NORROW_CH_FOCUS_SLAVE_POS_GET ? record->autoFocus->FocusSlavePosGet(ch, &v)
                                                                  : record->autoFocus->FocusSlaveDistGet(ch, &v);
      // The value is written only on success, so after a failed read the bytes at +12 are still
      // those the host sent.
      if (rc == 0) memcpy(b + 12, &v, 4);
      return Result(rc);
    }
    case CISP_CMD_NORROW_CH_FOCUS_MULTICAM_BEHAVIOR_SET: {
      // The phase-detection filter takes no multi-camera behaviour in this
      // image; the contrast focus filter does.
      if (record->autoFocus == nullptr) return 0xFFFFFFFFu;
      u32 const behaviour = u32At(12);
      // Values 1 and 2 both become 1 and everything else becomes 0, so the filter sees just two
      // behaviours.
      return Result(record->autoFocus->FocusMultiCamBehaviorSet(ch, behaviour == 1 || behaviour == 2 ? 1u : 0u));
    }
    // The owner check above has already refused this command if bes is null, so no test is needed
    // here or in the getter.
    case CISP_CMD_CH_SCALER_SHARPNESS_SET: return Result(bes->ScalerSharpnessKnobSet(ch, b[12]));
    case CISP_CMD_CH_SCALER_SHARPNESS_GET: return Result(bes->ScalerSharpnessKnobGet(ch, b + 12));
    case CISP_CMD_CH_KNOB_MANUAL_CONTROL_ENABLE:
    case CISP_CMD_CH_KNOB_MANUAL_CONTROL_DISABLE: {
      i32 const table = i32(u32At(12));
      // Tables 0, 1, 2 and 4 are accepted. Reading the word as signed turns 0x80000000 and above
      // into negative numbers, which the first test refuses.
      if (table < 0 || table > 4 || table == 3) return 0xFFFFFFFFu;
      // The mode runs opposite to the command's name: enabling manual control sets mode 0 and
      // disabling it sets mode 1.
      return Result(
          noise->LuxAdaptationOpModeSet(ch, u32(table), id == CISP_CMD_CH_KNOB_MANUAL_CONTROL_ENABLE ? 0u : 1u));
    }
    case CISP_CMD_CH_BE_LASETTING_SET: {
      u16 const table = u16At(12);
      // The command's layout is the table number at +12, the count byte at +14, the light levels
      // from +16, the knob levels from +32, and the bias type and value at +40 and +42. The getter
      // below answers at the same offsets.
      sLATable t;
      t.count = b[14];
      t.reserved = 0;
      memcpy(t.lightLevel, b + 16, sizeof t.lightLevel);
      memcpy(t.knobLevel, b + 32, sizeof t.knobLevel);
      sLATableBias bias;
      bias.BiasType = u16At(40);
      bias.value = s16(u16At(42));
      bias.reserved = 0;
      int const rc = noise->LuxAdaptationTableSet(ch, table, &t, &bias);
      // One bit per table, set only once the processor has accepted it. With table 0 already
      // marked (0x01), setting table 2 gives 0x01 | 1 << 2 = 0x05. The limit of 4 keeps the shift
      // within the 8-bit field.
      if (rc == 0 && table <= 4) x->luxTablesSetByHost = u8(x->luxTablesSetByHost | 1u << table);
      return Result(rc);
    }
    case CISP_CMD_CH_BE_LASETTING_GET: {
      sLATable t = {};
      sLATableBias bias = {};
      int const rc = noise->LuxAdaptationTableGet(ch, u16At(12), &t, &bias);
      // Leaving here on failure keeps the zeroed local table from overwriting the host's bytes.
      if (rc != 0) return 0xFFFFFFFFu;
      // The count goes back as 16 bits at +14, filling both bytes, although the setter reads only
      // the byte at +14.
      u16 const count = t.count, type = u16(bias.BiasType), value = u16(bias.value);
      memcpy(b + 14, &count, 2);
      memcpy(b + 16, t.lightLevel, sizeof t.lightLevel);
      memcpy(b + 32, t.knobLevel, sizeof t.knobLevel);
      memcpy(b + 40, &type, 2);
      memcpy(b + 42, &value, 2);
      return 0;
    }
    // Only the value 1 selects the second mode; any other number counts as 0 and is not refused.
    case CISP_CMD_CH_BE_LA_INPUTMODE_SET: return Result(noise->LuxAdaptationInputModeSet(ch, u16At(14) == 1));
    case CISP_CMD_CH_BE_LA_INPUTMODE_GET: {
      u32 m = 0;
      int const rc = noise->LuxAdaptationInputModeGet(ch, &m);
      // A mode above 1 is not written back, and the answer still follows rc alone.
      if (rc == 0 && m <= 1) {
        u16 const v = u16(m);
        memcpy(b + 14, &v, 2);
      }
      return Result(rc);
    }
    case CISP_CMD_CH_BE_LA_SUSPEND: return Result(noise->LuxAdaptationSuspend(ch, u16At(12)));
    case CISP_CMD_CH_BE_LA_RESUME: return Result(noise->LuxAdaptationResume(ch, u16At(12)));
    // The chroma noise filter's rows answer 0: a refusal is logged by the
    // processing control.
    case CISP_CMD_CH_CNR_SET: noise->CNFKnobSet(ch, b[12]); return 0;
    case CISP_CMD_CH_CNR_GET: noise->CNFKnobGet(ch, b + 12); return 0;
    case CISP_CMD_CH_CNR_START:
    case CISP_CMD_CH_CNR_STOP: noise->CNFEnable(ch, id == CISP_CMD_CH_CNR_START, false); return 0;
    // The same call as for start and stop, but with the last argument true, which is what sets the
    // capture switch apart from the streaming one.
    case CISP_CMD_CH_CNR_CAPTURE_ENABLE: noise->CNFEnable(ch, b[12] != 0, true); return 0;
    case CISP_CMD_CH_GAIN_ADAPTATION_ENABLE:
      // A command for another block is answered as a success with nothing done, and the table set
      // and get below do the same.
      if (u16At(12) != 0) return 0;  // only block 0
      return Result(bayer->RNFKnobGainAdaptationEnable(ch, u16At(14) != 0));
    case CISP_CMD_CH_GAIN_ADAPTATION_TABLE_SET: {
      if (u16At(12) != 0) return 0;
      u16 gains[8];
      // Eight 16-bit gains fill +16 to +31 and eight knob bytes follow from +32, which makes up
      // the 40 bytes of the row.
      memcpy(gains, b + 16, sizeof gains);
      return Result(bayer->RNFKnobGainAdaptationTableSet(ch, u16At(14), gains, b + 32));
    }
    case CISP_CMD_CH_GAIN_ADAPTATION_TABLE_GET: {
      if (u16At(12) != 0) return 0;
      u16 count = 0, gains[8] = {};
      u8 knobs[8] = {};
      int const rc = bayer->RNFKnobGainAdaptationTableGet(ch, &count, gains, knobs);
      // The comma operators make the three copies one statement, so the if covers all of them.
      // Splitting them into separate statements needs braces, or a failed read would overwrite
      // part of the command.
      if (rc == 0) memcpy(b + 14, &count, 2), memcpy(b + 16, gains, sizeof gains), memcpy(b + 32, knobs, sizeof knobs);
      return Result(rc);
    }
    case CISP_CMD_CH_YCCHISTOGRAM_ENABLE: return Result(noise->ComponentEnable(ch, 18, b[12] != 0, true));
    case CISP_CMD_CH_LCE_KNOB_SET:
      // The knob byte lies behind the word that goes with it: the word is at +12, the knob at +16.
      // The result is not passed on.
      if (pc != nullptr) pc->LCEKnobSet(ch, b[16], u32At(12));
      return 0;
    case CISP_CMD_CH_LCE_KNOB_GET:
      if (pc != nullptr) pc->LCEKnobGet(ch, b + 16, u32At(12));
      return 0;
    case CISP_CMD_CH_TILE_GDC_ENABLE: {
      // The fourth switch rides at +15 only in the 20-byte form.
      u8 const a = b[12], bb = b[13], c = b[14], d = length >= 20 ? b[15] : b[12];
      // The first and fourth switches together decide whether the channel counts as corrected. In
      // a 16-byte command the fourth copies the first, so 1, 0, 0 gives a = 1 and d = 1, whatever
      // byte 15 holds.
      x->gdcOn = (a != 0 || d != 0) ? 1 : 0;
      // The arguments do not follow the byte order of the command: they are bytes 12, 15, 13 and
      // 14.
      if (pc != nullptr) pc->TileGDCEnable(ch, a != 0, d != 0, bb != 0, c != 0);
      return 0;
    }
    case CISP_CMD_CH_MAX_GDC_STRENGTH_GET: {
      float strength = 0;
      // The answer is 0 even when no strength could be read; in that case the four bytes at +80
      // stay as the host sent them.
      if (pc != nullptr && pc->MaxGDCStrengthGet(ch, &strength) == 0) memcpy(b + 80, &strength, 4);
      return 0;
    }
    case CISP_CMD_CH_GDC_STRENGTH_SET: {
      float f[2];
      memcpy(f, b + 12, sizeof f);
      if (pc != nullptr) pc->TileGDCStrengthSet(ch, f[0], f[1]);
      return 0;
    }
    case CISP_CMD_CH_LTM_PROCESSING_MODE_SET: {
      u32 const mode = u32At(12);
      // The processing control gets the mode as sent, while the autofocus filter only learns
      // whether it is 1. Neither result reaches the answer.
      if (pc != nullptr) pc->LTMProcModeSet(ch, mode);
      if (record->autoFocus != nullptr) record->autoFocus->PropertyWrite(ch, 0x74A, mode == 1 ? 1 : 0, -1);
      return 0;
    }
    case CISP_CMD_CH_ALS_FASTMODE_ENABLE:
      // Both the lens shading filter and the Bayer processor have to be told of the switch. The
      // filter is optional and its result is dropped; the answer is the processor's.
      if (record->lensShading != nullptr) record->lensShading->ALSFastmodeEnable(b[12] != 0, true);
      return Result(bayer->ALSFastmodeEnable(ch, b[12] != 0));
    case CISP_CMD_CH_FLASH_LSC_ENABLE:
      if (record->lensShading != nullptr) record->lensShading->FlashLSCEnable(b[12] != 0, true);
      return Result(bayer->FlashLSCEnable(ch, b[12] != 0));
    case CISP_CMD_CH_LTM_UPDATE_SUSPEND:
    case CISP_CMD_CH_LTM_UPDATE_RESUME: {
      bool const lock = id == CISP_CMD_CH_LTM_UPDATE_SUSPEND;
      // The frame history and the processor are locked or released together. Both calls run even
      // if the first fails, and a missing frame history makes the answer a failure although the
      // sub-block lock is still carried out.
      int const held = frameHistory != nullptr ? frameHistory->LockLTM(ch, lock) : -1;
      return Result(held | noise->SubBlockLock(ch, 8, lock, true));
    }
    case CISP_CMD_CH_VHDR_ENABLE: {
      bool const on = b[12] != 0;
      int r = 0;
      if (on) {
        // Both flags are set before anything can fail, so they record what the host asked for and
        // not whether it worked.
        x->vhdrOn[0] = x->vhdrOn[1] = 1;
        CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
        // The buffers are requested, at the channel's processing size, before the two MBNR enables
        // that follow. A failure is carried along in r and does not stop the later steps.
        r = flow != nullptr ? flow->RequestMBNRBuffers(ch, record->processingSize[0], record->processingSize[1]) : -1;
        r |= pc != nullptr ? pc->MBNREnable(ch, 1, true, 0) | pc->MBNREnable(ch, 1, true, 1) : -1;
      } else {
        x->vhdrOn[0] = x->vhdrOn[1] = 0;
      }
      // Capture is told in both directions, and takes the host's channel word. Without a capture
      // filter even switching off is a failure.
      r |= record->imageCapture != nullptr ? record->imageCapture->VHDREnable(word, on ? 1 : 0) : -1;
      return Result(r);
    }
    case CISP_CMD_CH_VIS_CONTROL:
      x->visionControlOn = u32At(12) != 0 ? 1 : 0;
      // Two switches packed into one property: the word at +12 gives bit 0 and the one at +16
      // gives bit 1. Words 1 and 1 write 3; words 0 and 5 write 2. The remembered flag follows the
      // first word only.
      return Result(bes->PropertyWrite(ch, 0x802, (u32At(12) != 0 ? 1u : 0u) + (u32At(16) != 0 ? 2u : 0u)));
    case CISP_CMD_CH_VIS_ALG_PARAMETER: {
      // Negative values reach the block as all ones; results ORed.
      int r = 0;
      // The four words from +12 go to the consecutive properties 0x804 to 0x807. A word holding -5
      // is written as 0xFFFFFFFF.
      for (u32 k = 0; k < 4; ++k) {
        i32 const v = i32(u32At(12 + 4 * k));
        r |= bes->PropertyWrite(ch, 0x804 + k, v < 0 ? 0xFFFFFFFFu : u32(v));
      }
      return Result(r);
    }
    case CISP_CMD_CH_VISION_RES_ENABLE:
      // The enable, crop and size commands pass their output number through VisionOutput, so an
      // output of 7 is sent on as 0 and not refused.
      return control([&](CAlgoControl* a) { return a->VisionResEnable(ch, b[12] != 0, VisionOutput(u32At(16))); });
    case CISP_CMD_CH_VISION_RES_CROP_SET: {
      sBTRect const rect = {u32At(12), u32At(16), u32At(20), u32At(24)};
      return control([&](CAlgoControl* a) { return a->VisionResCropSet(ch, rect, VisionOutput(u32At(28))); });
    }
    case CISP_CMD_CH_VISION_RES_SIZE_SET:
      return control(
          [&](CAlgoControl* a) { return a->VisionResSizeSet(ch, u16At(12), u16At(14), VisionOutput(u32At(16))); });
    case CISP_CMD_CH_VISION_RAWRESIZE_ENABLE: {
      if (record->imageCapture == nullptr) return 0xFFFFFFFFu;
      int const rc = record->imageCapture->VisionRawResizeEnable(word, b[12] != 0 ? 1 : 0);
      // The flag is updated even if capture refused the switch, so it holds the host's request.
      x->visionRawResizeOn = b[12] != 0 ? 1 : 0;
      return Result(rc);
    }
    case CISP_CMD_CH_VISION_RAWRESIZE_CROP_SET: {
      // The crop is stored before the resizer is looked for, so it stays in the record even when
      // the command is then refused.
      for (u32 k = 0; k < 4; ++k) x->visionResizeInputCrop[k] = u32At(12 + 4 * k);
      if (x->visionResize == nullptr) {
        Print("[%s] CH = 0x%x the channel has no vision resizer %s\n", name, word, "--- FAILED!!!");
        return 0xFFFFFFFFu;
      }
      sBTRect const rect = {u32At(12), u32At(16), u32At(20), u32At(24)};
      return Result(x->visionResize->InputCropSet(rect));
    }
    case CISP_CMD_CH_VISION_RAWRESIZE_OUTPUT_SET: {
      u16 const width = u16At(12), height = u16At(14);
      // Anything from 4 up is held to 4 before it is stored or used, so a format of 9 is treated
      // as 4.
      u32 const format = u32At(16) >= 4 ? 4u : u32At(16);
      // Size, format and, further down, the line stride are recorded even when the channel has no
      // resizer and the command answers a failure.
      x->visionResizeOutputSize[0] = width, x->visionResizeOutputSize[1] = height;
      x->visionResizeFour = format;
      int r = x->visionResize != nullptr ? x->visionResize->OutputFormatSet(eDMAPixelFormat(format)) |
                                               x->visionResize->OutputSizeSet(width, height)
                                         : -1;
      // One plane, rows of whole 64-byte lines.
      u32 const bytesPerPixel = format == 0 || format == 5 ? 1u : 2u;
      // Adding 63 and clearing the low six bits rounds up to a multiple of 64. A width of 100 at
      // two bytes per pixel gives 200, then 263, then 256; a width of 640 at one byte is already a
      // multiple and stays 640.
      unsigned long const stride = (bytesPerPixel * width + 63u) & ~63ul;
      CBufferPoolDynamic* pool = record->pools != nullptr ? record->pools[DSC_POOL_VISION_RESIZE_RAW] : nullptr;
      // The raw output pool must match the new size: stride 256 and height 50 make one plane of
      // 12800 bytes. A channel without this pool skips the step, and that does not count as a
      // failure.
      if (pool != nullptr) {
        unsigned long size[1] = {stride * height}, align[1] = {64}, strides[1] = {stride};
        pool->Configure(1, size, align, strides);
      }
      x->visionResizeStride = u32(stride);
      return Result(r);
    }
    case CISP_CMD_CH_GDE_IR_SELECT: {
      if (record->imageCapture == nullptr) return 0xFFFFFFFFu;
      u32 const r = Result(record->imageCapture->PropertyWrite(word, 0xE00, u16At(12)));
      Print("[%s] CH = 0x%x   IR Select  [Type %u] %s\n", name, word, u16At(12), r != 0 ? "--- FAILED!!!" : "");
      return r;
    }
    case CISP_CMD_NORROW_CH_TNR_AVERAGE_START:
      // The word at +12 must be exactly 1; other values are refused before the processor is
      // called.
      if (u32At(12) != 1) return 0xFFFFFFFFu;
      return Result(noise->TFTNRAverageEnable(ch, 1, 1));
    case CISP_CMD_NORROW_CH_TNR_AVERAGE_STOP:
      // Averaging goes off first, then the filter is configured again from the channel's stored
      // values. The answer is that of the second call only.
      noise->TFTNRAverageEnable(ch, 0, 1);
      return Result(
          noise->TFConfig(ch, x->temporalFilterValues[0], x->temporalFilterValues[1], x->motionHistoryOn != 0, true));
    case CISP_CMD_NORROW_CH_TEMPORAL_FILTER_ENABLE:
      // State 2 is set by TemporalFilterStart once the reference buffer is in place and cleared by
      // TemporalFilterStop when it is given back. Enabling outside that span would run the filter
      // without its reference memory.
      if (x->temporalFilterState != 2) {
        LUMO_ERR("Temporal filtering is not started yet!");
        return 0xFFFFFFFFu;
      }
      if (noise->TFEnable(ch, true, true) != 0) return 0xFFFFFFFFu;
      // Set only after the processor has accepted, because TemporalFilterStop uses this flag to
      // decide whether the filter still has to be switched off.
      x->temporalFilterEnabled = 1;
      return 0;
    case CISP_CMD_NORROW_CH_TEMPORAL_FILTER_DISABLE:
      // Disabling does not look at the state and keeps the reference memory, so the host can
      // enable again without a new start. Only the stop gives the memory back.
      if (noise->TFEnable(ch, false, true) != 0) return 0xFFFFFFFFu;
      x->temporalFilterEnabled = 0;
      return 0;
    case CISP_CMD_NORROW_CH_TNR_AVERAGE_FRAME_COUNT_SET: return Result(noise->TFTNRAverageFrameCountSet(ch, u32At(12)));
    case CISP_CMD_NORROW_CH_CTF_PARAM_SET: {
      u32 words[16];
      memcpy(words, b + 12, sizeof words);
      return control([&](CAlgoControl* a) { return a->CTFParamSet(ch, words); });
    }
    case CISP_CMD_NORROW_CH_SNF_GET: return Result(bayer->RNFKnobGet(ch, b + 12));
    case CISP_CMD_NORROW_CH_SNF_RADIAL_GAIN_SET: {
      u16 const scale = u16At(12);
      u16 gains[257];
      memcpy(gains, b + 14, sizeof gains);
      // The scale is recorded before the blocks are asked, and the set-by-host mark below is made
      // whatever they answer.
      x->radialGainScale = scale;
      int r = bayer->RNFRadiusScaleSet(ch, scale) | bayer->RNFRadialGainsInit(ch, gains);
      // The resizer needs the same gains but takes only the low 8 bits of the scale. A channel
      // without a resizer adds 0 here, so unlike the resizer's own commands this one can still
      // succeed.
      r |= x->visionResize != nullptr ? x->visionResize->RadialGainInit(u8(scale), gains) : 0;
      x->radialGainSetByHost = 1;
      return Result(r);
    }
    case CISP_CMD_NORROW_CH_DPC_ENABLE: return Result(bayer->DPCEnable(ch, b[12] != 0, true));
    case CISP_CMD_NORROW_CH_FOCUSPIXEL_ENABLE: {
      u32 const flags = u32At(12);
      bool on[7];
      // Bit k of the word becomes switch k, so 0x05 turns on switches 0 and 2 and turns off the
      // other five. Bits 7 and above are ignored.
      for (u32 k = 0; k < 7; ++k) on[k] = (flags >> k & 1u) != 0;
      return control([&](CAlgoControl* a) { return a->FocusPixelEnable(ch, on); });
    }
    case CISP_CMD_NORROW_CH_RAW_PDP_ENABLE: return control([&](CAlgoControl* a) { return a->RawPDPEnable(ch, b[12]); });
    // Whatever has no case above goes on to the defect-correction part, ids without a table row
    // included.
    default: break;
  }
  // The defect-pixel-correction filter's overrides, mode and switch.
  CDPCNorrowVodo* dpc = x->defectPixelCorrection;
  // This test comes before the second switch, so on a channel without the filter an unknown id is
  // also logged as missing defect correction.
  if (dpc == nullptr) {
    Print("[%s] CH = 0x%x the channel has no defect correction %s\n", name, word, "--- FAILED!!!");
    return 0xFFFFFFFFu;
  }
  CDPCNorrow* const f = dpc;
  u16 v16[4];
  memcpy(v16, b + 12, sizeof v16);
  switch (id) {
    // In this group the value comes first, from +12, and its switch byte last: at +16 behind four
    // bytes of value, at +20 behind the four 16-bit thresholds.
    case CISP_CMD_NORROW_CH_DPC_CTRLVALUE_OVERRIDE: return Result(f->CtrlValueOverride(i32(u32At(12)), b[16] != 0));
    case CISP_CMD_NORROW_CH_DPC_MAX_DYN_COUNT_OVERRIDE: return Result(f->MaxDynCountOverride(u32At(12), b[16] != 0));
    case CISP_CMD_NORROW_CH_DPC_DYN_THRESHOLD0_OVERRIDE: return Result(f->DynThreshold0Override(v16, b[20]));
    case CISP_CMD_NORROW_CH_DPC_DYN_THRESHOLD1_OVERRIDE: return Result(f->DynThreshold1Override(v16, b[20]));
    case CISP_CMD_NORROW_CH_DPC_DESP_THRESHOLD0_OVERRIDE: return Result(f->DespThreshold0Override(v16, b[20]));
    case CISP_CMD_NORROW_CH_DPC_DESP_THRESHOLD1_OVERRIDE: return Result(f->DespThreshold1Override(v16, b[20]));
    case CISP_CMD_NORROW_CH_DPC_MAX_CORNER_OVERRIDE: return Result(f->MaxCornerOverride(b + 12, b[16]));
    case CISP_CMD_NORROW_CH_DPC_MAX_EDGE_OVERRIDE: return Result(f->MaxEdgeOverride(b + 12, b[16]));
    case CISP_CMD_NORROW_CH_DPC_MAX_CENTER_OVERRIDE: return Result(f->MaxCenterOverride(b + 12, b[16]));
    case CISP_CMD_NORROW_CH_DPC_CORRECTION_MODE_SET: return Result(f->CorrectionModeSet(b[12]));
    case CISP_CMD_NORROW_CH_DPC_START: return Result(f->Start());
    case CISP_CMD_NORROW_CH_DPC_STOP: return Result(f->Stop());
    // Refuses the ids neither switch knows, which the length check let through with a required
    // length of 0.
    default: return 0xFFFFFFFFu;
  }
}

// One ISP hardware block on or off through the processor that owns it; a
// block number no processor has is logged and answered 0.
u32 CDSControllerVico::HardwareBlockSwitch(sDSCChannelInfo* record, u32 block, bool enable) {
  unsigned long const ch = record->channel;
  // -1 means not chosen. Each case that ends in break sets exactly one of the two, and the other
  // cases return on their own; the code after the switch relies on this.
  int bayerComponent = -1, noiseComponent = -1;
  switch (block) {
    case 0:
    case 1:
    case 3:
    case 5:
    case 6:
    // These block numbers are the same as the Bayer processor's component numbers. The cases below
    // are not: block 11 is component 13, while block 13 is component 11.
    case 8: bayerComponent = int(block); break;
    case 11: bayerComponent = 13; break;
    case 12: bayerComponent = 14; break;
    case 13: bayerComponent = 11; break;
    case 14: bayerComponent = 12; break;
    case 103: noiseComponent = 10; break;
    case 106: noiseComponent = 14; break;
    case 15:
      if (processingControl == nullptr) return 0xFFFFFFFFu;
      // This block belongs to neither processor and goes straight to the processing control, so it
      // returns here.
      return Result(processingControl->ComponentEnable(ch, 44, enable, true));
    case 300: {
      sDSCChannelInfoVico* x = ChannelRecordVico(ch);
      if (x == nullptr || x->visionResize == nullptr) {
        Print("[%s] CH = 0x%x the channel has no vision resizer %s\n", name, (u32)ch, "--- FAILED!!!");
        return 0xFFFFFFFFu;
      }
      return Result(x->visionResize->PDPEnable(enable));
    }
    default: LUMO_ERR("%s: Unsupported command request; CMD id = 0x%x", name, block); return 0;
  }
  // Component 0 is a real one, hence the comparison with -1's side of zero and not a test for
  // nonzero.
  if (bayerComponent >= 0)
    return bayerProcessor != nullptr ? Result(bayerProcessor->ComponentEnable(ch, bayerComponent, enable, true))
                                     : 0xFFFFFFFFu;
  // Reached only with noiseComponent set to 10 or 14, since the default case has already returned.
  return noiseColourProcessor != nullptr
             ? Result(noiseColourProcessor->ComponentEnable(ch, noiseComponent, enable, true))
             : 0xFFFFFFFFu;
}

// The camera-control region (thousandths of the picture) to the capture of
// the channel, or, addressed to its group, of every group channel with the
// region mapped into that camera; with phase detection on for the
// addressed channel, each camera's region also goes to phase detection as
// its visible rectangle (waiting below 119 fps). The answer is capture's.
u32 CDSControllerVico::CameraControlROISet(sDSCChannelInfo* record, u8 const* b, u32* extraStatus) {
  sCIspRectNormalized const rect = {CIspCmdRead16(b, 12), CIspCmdRead16(b, 14), CIspCmdRead16(b, 16),
                                    CIspCmdRead16(b, 18)};
  u16 const v[4] = {rect.x, rect.y, rect.width, rect.height};
  // A true result means the region is not acceptable. The host then gets 1 with an extra status of
  // 2, not the all ones of other failures, and no camera has been touched yet.
  if (WindowParamsValidate(v)) {
    *extraStatus = 2;
    return 1;
  }
  unsigned long const ch = record->channel;
  // The channel field at +8 is read again because this handler is given only the bytes, and it
  // decides below between one channel and the group.
  u32 const word = CIspCmdRead32(b, 8);
  // Whether phase detection takes part is settled once, for the addressed channel, and then holds
  // for every camera of the group.
  CPDAF* const pd = phaseDetectionEngine != nullptr && phaseDetectionEngine->isEnabled(ch) ? phaseDetectionEngine
                                                                                          : nullptr;
  // Serves one camera: the region goes to its capture, then to phase detection if that takes part,
  // even when capture refused. The frame rate has 8 fractional bits: 30720 >> 8 is 120, which is
  // not below 119, so no waiting.
  auto apply = [pd](sDSCChannelInfo* r, sCIspRectNormalized const& n) -> u32 {
    sBTRect const region = {n.x, n.y, n.width, n.height};
    u32 const result =
        r->imageCapture != nullptr ? Result(r->imageCapture->CameraControlROISet(r->channel, &region)) : 0xFFFFFFFFu;
    // The channel's frame rate: its configuration's, or the host's maximum.
    if (pd != nullptr) pd->setVisibleRect(r->channel, &n, (r->configurationInformation.nativeFrameRate >> 8) < 119);
    return result;
  };
  if (!GroupAddressed(word, ch)) return apply(record, rect);
  u32 const mask = GroupMask(ch);
  u32 result = 0;
  for (unsigned long c = 0; c < kSyncChannels; ++c) {
    // Bit c stands for channel c, so a mask of 0x5 serves channels 0 and 2. Group channels without
    // a record are passed over.
    if (!(mask & (1u << c))) continue;
    sDSCChannelInfo* t = ChannelRecord(c);
    if (t == nullptr) continue;
    sCIspRectNormalized mapped = rect;
    // The addressed camera keeps the region as sent, and the order of the test avoids mapping it
    // onto itself. A camera whose mapping fails is left out, but the loop goes on with the others.
    if (c != ch && MapRefCamNormalizedRect2TargetCam(c, &rect, &mapped) != 0) {
      result = 0xFFFFFFFFu;
      continue;
    }
    // Each pass replaces the result, so the answer is that of the last group channel with a
    // record, and 0 if there was none.
    result = apply(t, mapped);
  }
  return result;
}

// The manual value of one automatic stage by type; the data the type reads
// must lie in the command (a table past its end is refused, nothing read).
// A type above 8 is taken and does nothing.
u32 CDSControllerVico::ManualControlConfig(sDSCChannelInfo* record, u8 const* b, u32 length) {
  // The type can be read before the length check below because the command's table row already
  // guarantees 16 bytes.
  u32 const type = CIspCmdRead32(b, 12);
  unsigned long const ch = record->channel;
  u32 need = 16;
  switch (type) {
    case 0:
    case 7: need = 16 + 3 * 2; break;
    case 1: need = 16 + 9 * 2; break;
    case 2:
    case 4: need = 16 + 257 * 2; break;
    // The count at +18 may only be read if the command reaches byte 20; a shorter one needs 20 and
    // is refused. Each entry takes 9 bytes, so a count of 2 needs 20 + 18 = 38. The largest count,
    // 65535, gives 589835 and can't overflow.
    case 3: need = length >= 20 ? 20 + 9u * CIspCmdRead16(b, 18) : 20; break;
    case 5: need = 18; break;
    case 6: need = 20; break;
    case 8: need = 17; break;
    default: return 0;
  }
  if (length < need) {
    Print("[%s] CH = 0x%x manual control %u: %u bytes, %u needed %s\n", name, (u32)ch, type, length, need,
          "--- FAILED!!!");
    return 0xFFFFFFFFu;
  }
  CAlgoControl* const pc = processingControl;
  // Every path in this block returns, so below it only types 5, 6 and 8 remain.
  if (type <= 4 || type == 7) {
    if (pc == nullptr) return 0xFFFFFFFFu;
    u16 curve[257];
    switch (type) {
      case 0:
      case 7: {
        u16 gains[3];
        memcpy(gains, b + 16, sizeof gains);
        // Types 0 and 7 carry the same three gains; the last argument tells them apart.
        return Result(pc->ManualControlConfigWB(ch, gains, type == 7));
      }
      case 1: {
        i16 m[9];
        memcpy(m, b + 16, sizeof m);
        return Result(pc->ManualControlConfigCCM(ch, m));
      }
      // The table is handed over in place from +20, with its switch at +16 and its count at +18;
      // the length check above has made sure it lies within the command.
      case 3: return Result(pc->ManualControlConfigLTM(ch, b[16] != 0, CIspCmdRead16(b, 18), b + 20));
      default:
        // Only types 2 and 4 get here. Both carry 257 points of 16 bits, which is where their
        // required 530 bytes come from.
        memcpy(curve, b + 16, sizeof curve);
        return Result(type == 2 ? pc->ManualControlConfigGTC(ch, curve) : pc->ManualControlConfigLTMGTC(ch, curve));
    }
  }
  if (type == 5 || type == 6) {
    if (record->localToneMapping == nullptr) return 0xFFFFFFFFu;
    // Type 5 has a 16-bit value and type 6 a 32-bit one, matching their required lengths of 18 and
    // 20; they go to properties 0x205 and 0x206.
    u32 const v = type == 5 ? CIspCmdRead16(b, 16) : CIspCmdRead32(b, 16);
    return Result(record->localToneMapping->PropertyWrite(type == 5 ? 0x205u : 0x206u, v, -1));
  }
  // Type 8: bit 0 of the capture's property 0x573.
  if (record->imageCapture == nullptr) return 0xFFFFFFFFu;
  u32 value = 0;
  int r = record->imageCapture->PropertyRead(ch, 0x573, &value);
  // Only bit 0 is replaced and the other bits are written back as read. With 6 read and a data
  // byte of 3, the result is 6 | 1 = 7.
  value = (value & ~1u) | (b[16] & 1u);
  r |= record->imageCapture->PropertyWrite(ch, 0x573, value);
  return Result(r);
}
