// This generation's own channel commands: face authentication, attention and
// online customisation, the depth engine's output, vision-resizer crop and
// size for the depth engine, key points, the AE master/slave ratio, local
// tone-mapping metadata, body detection, general-processing requests and the
// HR group. Every other id passes to the generation layer below.
#include "controller/target/Vuno/CDSControllerVuno.h"

#include <string.h>

#include "controller/target/eCIspCmdID.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/AE/CAENorrow.h"
#include "filters/Algorithm/3A/C3ABase.h"
#include "filters/FD/CFaceDetection.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/CICBase.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CLogger.h"

namespace {

typedef u32 (*tVunoHandler)(CDSControllerVuno* self, uCIspCmd* cmd, u32 length);

u32 Done(CDSControllerVuno*, uCIspCmd*, u32) { return 0; }
u32 Refused(CDSControllerVuno*, uCIspCmd*, u32) { return 0xFFFFFFFFu; }

// Handlers that print their line: the back end they read is not built, so
// the result is a failure and the line says so.
char const* Failed(u32 result) { return result != 0 ? "--- FAILED!!!" : ""; }

u32 GaznArgsSet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
  u16 feature = length >= 14 ? CIspCmdRead16(cmd, 12) : 0;
  self->Print("[%s] CH = 0x%x  GAZN ARGS set feature %d\n", self->Name(), cmd->hdrCh.channel, feature);
  // The face-authentication arguments live on channel 3 whatever the word.
  self->PropertyWrite(3, 0x1703, feature);
  return 0;
}

u32 FDArgsSet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
  u16 attribute = length >= 14 ? CIspCmdRead16(cmd, 12) : 0;
  self->Print("[%s] CH = 0x%x FD ARGS set attr %d\n", self->Name(), cmd->hdrCh.channel, attribute);
  self->PropertyWrite(3, 0x1902, attribute);
  return 0;
}

CImageFlowVuno* FlowOf(CDSControllerVuno* self) { return static_cast<CImageFlowVuno*>(self->ImageFlow()); }

u32 AttnEnable(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
  u8 enable = length >= 13 ? ((u8 const*)cmd)[12] : 0;
  CImageFlowVuno* flow = FlowOf(self);
  if (flow != nullptr && flow->ADDcnProcGet() != nullptr)
    flow->ADDcnProcGet()->PropertyWrite(CIspChWordChannel(cmd->hdrCh.channel), 0x1909, enable);
  self->Print("[%s] CH = 0x%x Attn Enable %d\n", self->Name(), cmd->hdrCh.channel, enable);
  return 0;
}

u32 AttnOnlineCustom(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
  if (length < 20) return 0xFFFFFFFFu;
  u32 enable = CIspCmdRead32(cmd, 12);
  u32 l = CIspCmdRead32(cmd, 16);
  // The customisation block: what of its 128 bytes the command holds.
  u8 block[kDcnOnlineCustomBytes] = {};
  if (enable != 0)
    memcpy(block, reinterpret_cast<u8 const*>(cmd) + 20,
           length - 20 < kDcnOnlineCustomBytes ? length - 20 : kDcnOnlineCustomBytes);
  u32 version;
  float scale, distScale, distOffset;
  memcpy(&version, block, 4);
  memcpy(&scale, block + 8, 4);
  memcpy(&distScale, block + 12, 4);
  memcpy(&distOffset, block + 16, 4);
  self->Print("[%s] CH = 0x%x FD/MT Online Custom. Enable %d L %d\n", self->Name(), cmd->hdrCh.channel, enable, l);
  self->Print(" \t version %d attenThreshScale %.1f irDistScale %.1f irDistOffset %.1f \n", version, (double)scale,
              (double)distScale, (double)distOffset);
  unsigned long const ch = cmd->hdrCh.channel;
  if (CImageFlowVuno* flow = FlowOf(self)) {
    if (flow->FDDcnProcGet() != nullptr) flow->FDDcnProcGet()->SendCmdOnlineCustomizationSet(ch, block);
    if (flow->ADDcnProcGet() != nullptr) flow->ADDcnProcGet()->SendCmdOnlineCustomizationSet(ch, block);
  }
  return 0;
}

}  // namespace

// Handlers that reach the controller's channel records and back-end objects.
struct CDSControllerVunoCmds {
  static sDSCChannelInfo* Record(CDSControllerVuno* self, uCIspCmd* cmd) {
    return self->ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
  }

  // Ratio in 1/256: the capture and the AE filter get it rounded, the
  // finger-occlusion filter as a float.
  static u32 AEMasterSlaveRatioSet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 16) return 0xFFFFFFFFu;
    u32 ch = cmd->hdrCh.channel;
    u32 value = CIspCmdRead32(cmd, 12);
    float ratio = (float)value / 256.0f;
    u32 v = (u32)(ratio * 256.0f + 0.5f);
    sDSCChannelInfo* r = Record(self, cmd);
    if (r != nullptr && r->imageCapture != nullptr) static_cast<CICBase*>(r->imageCapture)->PropertyWrite(ch, 0x534, v);
    u32 result = r != nullptr && r->autoExposure != nullptr ? (u32)r->autoExposure->PropertyWrite(ch, 0x10F, v, -1)
                                                              : 0xFFFFFFFFu;
    CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(self->imageFlow);
    if (flow != nullptr && flow->FODGet() != nullptr) flow->FODGet()->SetSyncExposureRatio(ratio);
    self->Print("[%s] CH = 0x%x   AE M/S ratio [%6.4f]->[%6.4f] %s\n", self->Name(), ch, (double)value / 256.0,
                (double)ratio, Failed(result));
    return result;
  }

  // Finger-occlusion detection on or off, and its switch read back into
  // byte 12 of the command. The channel's bit of the configurator's mask
  // follows the switch: with it set, processing control hands the channel's
  // statistics to the filter.
  static u32 FodEnable(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(self->imageFlow);
    if (length < 13 || flow == nullptr || flow->FODGet() == nullptr) return 0xFFFFFFFFu;
    u32 const ch = CIspChWordChannel(cmd->hdrCh.channel);
    bool const on = reinterpret_cast<u8 const*>(cmd)[12] != 0;
    if (Record(self, cmd) == nullptr || ch >= 32) return 0xFFFFFFFFu;
    if (flow->FODGet()->Enable(on) != 0) return 0xFFFFFFFFu;
    u32 const bit = 1u << ch;
    CSystemConfigurator::fodChannelMask = on ? CSystemConfigurator::fodChannelMask | bit
                                             : CSystemConfigurator::fodChannelMask & ~bit;
    return 0;
  }
  static u32 FodEnableGet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(self->imageFlow);
    if (length < 13 || flow == nullptr || flow->FODGet() == nullptr) return 0xFFFFFFFFu;
    bool on = false;
    if (flow->FODGet()->EnableGet(&on) != 0) return 0xFFFFFFFFu;
    reinterpret_cast<u8*>(cmd)[12] = on ? 1 : 0;
    return 0;
  }

  static char const* GaznModeName(u32 mode) {
    static char const* const names[] = {"AUTHENTICATION", "ENROLLMENT", "ATTENTION", "AUTH_W_COACHING_3DOD"};
    return mode < 4 ? names[mode] : "INVALID";
  }

  static u32 GaznStart(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 28) return 0xFFFFFFFFu;
    u32 ch = cmd->hdrCh.channel;
    sDSCChannelInfo* r = Record(self, cmd);
    if (r == nullptr) return 0xFFFFFFFFu;
    u8 mode = reinterpret_cast<u8 const*>(cmd)[12];
    u32 rate = CIspCmdRead32(cmd, 16), session = CIspCmdRead32(cmd, 20), retry = CIspCmdRead32(cmd, 24);
    if (rate != 0 && r->currentConfiguration != 0xFFFF) {
      CICBase* ic = static_cast<CICBase*>(r->imageCapture);
      r->requestedFrameRate = (u16)rate;  // capture's rate floor from here on
      int rc = self->AEMinMaxFrameRateSet(r, rate, false) | self->AEMinMaxFrameRateSet(r, rate, true) |
               (ic != nullptr ? ic->InitFrameRateSet((u32)r->channel, rate) : -1);
      if (rc == 0) {
        r->frameRate[0] = (u16)rate;
        self->SlaveCameraFrameSkippingControl(r);
        self->PipelineFrequencyRequest(r);
      }
    }
    u32 result = 0xFFFFFFFFu;
    if (mode <= 3 && r->autoExposure != nullptr) result = (u32)r->autoExposure->GAZNStart(ch, mode, rate, session, retry);
    CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(self->imageFlow);
    if (flow != nullptr && flow->FDDcnProcGet() != nullptr) flow->FDDcnProcGet()->PropertyWrite(ch, 0x180C, mode);
    if (flow != nullptr && flow->ADDcnProcGet() != nullptr) {
      flow->ADDcnProcGet()->PropertyWrite(ch, 0x190A, session);
      flow->ADDcnProcGet()->PropertyWrite(ch, 0x190C, mode);
    }
    CLogger::Log("[%s] CH = 0x%zx  GAZN (%s), fps %.3f, sessionID %u, reTry %u %s\n", self->Name(), (size_t)ch,
                  GaznModeName(mode), (double)rate / 256.0, session, retry, Failed(result));
    return result;
  }

  static u32 GaznStop(CDSControllerVuno* self, uCIspCmd* cmd, u32) {
    u32 ch = cmd->hdrCh.channel;
    sDSCChannelInfo* r = Record(self, cmd);
    u32 result = r != nullptr && r->autoExposure != nullptr ? (u32)r->autoExposure->GAZNStop(ch) : 0xFFFFFFFFu;
    CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(self->imageFlow);
    if (flow != nullptr && flow->FDDcnProcGet() != nullptr) flow->FDDcnProcGet()->PropertyWrite(ch, 0x180D, 0);
    if (flow != nullptr && flow->ADDcnProcGet() != nullptr) flow->ADDcnProcGet()->PropertyWrite(ch, 0x190D, 0);
    CLogger::Log("[%s] CH = 0x%zx GAZNStop\n", self->Name(), (size_t)ch);
    return result;
  }

  static u32 GdeOutputEnable(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 14) return 0xFFFFFFFFu;
    u32 ch = cmd->hdrCh.channel;
    u8 const* b = reinterpret_cast<u8 const*>(cmd);
    bool first = b[12] != 0, second = b[13] != 0;
    CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(self->imageFlow);
    CSystemConfiguratorVuno* config = static_cast<CSystemConfiguratorVuno*>(self->configurator);
    if (first || second) {
      if (flow != nullptr) flow->AllocateGDEBuffers();
      if (config != nullptr) config->IsPortraitModeSet(true);
    } else if (config != nullptr) {
      config->IsPortraitModeSet(false);
    }
    if (self->processingControl != nullptr) self->processingControl->GDEEnable(ch, first, second);
    CFramevault* history = self->frameHistory;
    return history != nullptr ? (u32)history->GDEEnable(ch, first, second) : 0xFFFFFFFFu;
  }

  static u32 BodyDetectionControl(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 16) return 0xFFFFFFFFu;
    u32 ch = cmd->hdrCh.channel;
    if (CIspChWordChannel(ch) == 2) return 0;
    u32 value = CIspCmdRead32(cmd, 12);
    CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(self->imageFlow);
    if (value != 0 && flow != nullptr) flow->AllocateDPMBuffers();
    u32 const r = self->processingControl != nullptr ? (u32)self->processingControl->PropertyWrite(ch, 0x1401, value)
                                                     : 0xFFFFFFFFu;
    // The detector's own answer is not the command's.
    if (flow != nullptr && flow->DpmProcGet() != nullptr) flow->DpmProcGet()->PropertyWrite(ch, 0x1310, value);
    return r;
  }

  // The processing control's per-channel switches and queries; none
  // without a back end.
  static u32 LtmMetaDataConfig(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 13 || self->processingControl == nullptr) return 0xFFFFFFFFu;
    return (u32)self->processingControl->LTMMetaDataConfig(cmd->hdrCh.channel, reinterpret_cast<u8*>(cmd)[12] != 0);
  }

  static u32 GdeCropSet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 28 || self->processingControl == nullptr) return 0xFFFFFFFFu;
    sBTRect rect{CIspCmdRead32(cmd, 12), CIspCmdRead32(cmd, 16), CIspCmdRead32(cmd, 20), CIspCmdRead32(cmd, 24)};
    return (u32)self->processingControl->VisionResCropSet(cmd->hdrCh.channel, rect, 0);
  }

  static u32 GdeOutputSizeSet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 16 || self->processingControl == nullptr) return 0xFFFFFFFFu;
    return (u32)self->processingControl->VisionResSizeSet(cmd->hdrCh.channel, CIspCmdRead16(cmd, 12),
                                                          CIspCmdRead16(cmd, 14), 0);
  }

  static u32 KeypointConfigSet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 20 || self->processingControl == nullptr) return 0xFFFFFFFFu;
    return (u32)self->processingControl->KeyPointConfigSet(cmd->hdrCh.channel, CIspCmdRead16(cmd, 12),
                                                           CIspCmdRead16(cmd, 14), CIspCmdRead16(cmd, 16),
                                                           CIspCmdRead16(cmd, 18));
  }

  static u32 KeypointEnableSet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 13 || self->processingControl == nullptr) return 0xFFFFFFFFu;
    return (u32)self->processingControl->KeyPointEnableSet(cmd->hdrCh.channel, reinterpret_cast<u8*>(cmd)[12] != 0);
  }

  static u32 KeypointConfigGet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 20) return 0xFFFFFFFFu;
    u16 v[4] = {CIspCmdRead16(cmd, 12), CIspCmdRead16(cmd, 14), CIspCmdRead16(cmd, 16), CIspCmdRead16(cmd, 18)};
    u32 result = 0xFFFFFFFFu;
    if (self->processingControl != nullptr) {
      result = (u32)self->processingControl->KeyPointConfigGet(cmd->hdrCh.channel, &v[0], &v[1], &v[2], &v[3]);
      for (u32 i = 0; i < 4; ++i) CIspCmdWrite16(cmd, 12 + 2 * i, v[i]);
    }
    self->Print("[%s] CH = 0x%x   Keypoint Config Get %u, %u, %u, %u %s\n", self->Name(), cmd->hdrCh.channel, v[0],
                v[1], v[2], v[3], Failed(result));
    return result;
  }

  static u32 KeypointEnableGet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 13) return 0xFFFFFFFFu;
    u8* enable = reinterpret_cast<u8*>(cmd) + 12;
    u32 result = self->processingControl != nullptr
                     ? (u32)self->processingControl->KeyPointEnableGet(cmd->hdrCh.channel, enable)
                     : 0xFFFFFFFFu;
    self->Print("[%s] CH = 0x%x   Keypoint Enable Get %u %s\n", self->Name(), cmd->hdrCh.channel, *enable,
                Failed(result));
    return result;
  }

  // The depth filter reads and writes the calibration words in the command
  // itself: the command must hold every word it touches.
  static u32 GdeCalDataGet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    CGDEProc* gde = FlowOf(self) != nullptr ? FlowOf(self)->GDEProcGet() : nullptr;
    if (gde == nullptr || length < kGdeCalGetBytes) return 0xFFFFFFFFu;
    return (u32)gde->CalDataGet(cmd->hdrCh.channel, cmd);
  }
  static u32 GdeCalDataSet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    CGDEProc* gde = FlowOf(self) != nullptr ? FlowOf(self)->GDEProcGet() : nullptr;
    if (gde == nullptr || length < kGdeCalSetBytes) return 0xFFFFFFFFu;
    return (u32)gde->CalDataSet(cmd->hdrCh.channel, cmd);
  }
  static u32 OutOfBoundDepthEnable(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 13) return 0xFFFFFFFFu;
    u8 enable = reinterpret_cast<u8 const*>(cmd)[12];
    CGDEProc* gde = FlowOf(self) != nullptr ? FlowOf(self)->GDEProcGet() : nullptr;
    if (gde != nullptr) gde->EnableOutOfBoundDepth(cmd->hdrCh.channel, enable != 0);
    self->Print("[%s] CH = 0x%zx Out of bound depth enable: %d\n", self->Name(), (size_t)cmd->hdrCh.channel,
                (int)(enable != 0));
    return 0;
  }
  // The depth engine's output of a kind: kinds 1-4 lay out the channel's
  // shift-map pools 12-15 (the shift, vertical, points and normalised maps),
  // kind 5 pool 16 (the front pair's second normalised map), any other kind
  // the default one, pool 17 (the depth map); each is one plane of stride x
  // rows. The filter then takes the output's kind, size and flags.
  static u32 GdeOutputConfig(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 24) return 0xFFFFFFFFu;
    u32 const ch = cmd->hdrCh.channel;
    u16 const kind = CIspCmdRead16(cmd, 12), rows = CIspCmdRead16(cmd, 16), stride = CIspCmdRead16(cmd, 18);
    CGDEProc* gde = FlowOf(self) != nullptr ? FlowOf(self)->GDEProcGet() : nullptr;
    if (ch < 4) {
      u32 const k = kind >= 1 && kind <= 5 ? kind - 1u : 5u;
      if (auto* pool = static_cast<CBufferPoolDynamic*>(self->shiftMapPools[ch][k])) {
        unsigned long size[1] = {(unsigned long)stride * rows}, align[1] = {64}, strides[1] = {stride};
        pool->Configure(1, size, align, strides);
      }
    }
    sGDEOutputConfig c{kind, CIspCmdRead16(cmd, 14), rows, CIspCmdRead32(cmd, 20)};
    return gde != nullptr ? (u32)gde->OutputConfig(ch, c) : 0xFFFFFFFFu;
  }

  // Valid byte at 12, shifts at 14 and 16, the calibration from 20, the
  // shift parameters from 13,148 and the depth configuration from 13,176.
  static constexpr u32 kGdeCalGetBytes = 13176 + 380, kGdeCalSetBytes = 12 + 13128;

  static u32 LtmStaticClutEnable(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    if (length < 13) return 0xFFFFFFFFu;
    u8 enable = reinterpret_cast<u8 const*>(cmd)[12];
    return self->processingControl != nullptr
               ? (u32)self->processingControl->PropertyWrite(cmd->hdrCh.channel, 0x1404, enable)
               : 0xFFFFFFFFu;
  }

  static u32 GeneralProcessStart(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    return self->GeneralProcessStartCmd(cmd, length);
  }
  static u32 GeneralProcessStop(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    return self->GeneralProcessStopCmd(cmd, length);
  }
  static u32 GeneralProcess(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    return self->GeneralProcessCmd(cmd, length);
  }
  static u32 GeneralProcessGeneric(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
    return self->GeneralProcessGenericCmd(cmd, length);
  }
  // The strip processing's compression set-up: the whole command goes to
  // the ISP engine agent, whose answer is the command's.
  static u32 GeneralProcessCompressConfig(CDSControllerVuno* self, uCIspCmd* cmd, u32) {
    CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(self->imageFlow);
    CIspEngineAgentVuno* agent = flow != nullptr ? flow->UserAgentGet() : nullptr;
    return agent != nullptr ? agent->StripProcessingCompressConfigSet(cmd) : 0xFFFFFFFFu;
  }
};

namespace {

struct sVunoCmd {
  u16 id;
  tVunoHandler handler;
};

const sVunoCmd s_vunoCmds[] = {
    {CISP_CMD_CH_GENERAL_PROCESS_GENERIC_REQUEST, CDSControllerVunoCmds::GeneralProcessGeneric},
    {CISP_CMD_CH_GENERAL_PROCESS_START, CDSControllerVunoCmds::GeneralProcessStart},
    {CISP_CMD_CH_GENERAL_PROCESS_STOP, CDSControllerVunoCmds::GeneralProcessStop},
    {CISP_CMD_CH_GENERAL_PROCESS, CDSControllerVunoCmds::GeneralProcess},
    {CISP_CMD_CH_GENERAL_PROCESS_COMPRESS_CONFIG, CDSControllerVunoCmds::GeneralProcessCompressConfig},
    {CISP_CMD_CH_AE_MS_RATIO_SET, CDSControllerVunoCmds::AEMasterSlaveRatioSet},
    {CISP_CMD_CH_FOD_ENABLE, CDSControllerVunoCmds::FodEnable},
    {CISP_CMD_CH_FOD_ENABLE_GET, CDSControllerVunoCmds::FodEnableGet},
    {CISP_CMD_CH_LTM_META_DATA_CONFIG, CDSControllerVunoCmds::LtmMetaDataConfig},
    {CISP_CMD_CH_LTM_STATIC_CLUT_ENABLE, CDSControllerVunoCmds::LtmStaticClutEnable},
    {CISP_CMD_CH_GAZN_START, CDSControllerVunoCmds::GaznStart},
    {CISP_CMD_CH_GAZN_STOP, CDSControllerVunoCmds::GaznStop},
    {CISP_CMD_CH_GAZN_ALGO_ARGS_SET, GaznArgsSet},
    {CISP_CMD_CH_FD_ALGO_ARGS_SET, FDArgsSet},
    {CISP_CMD_CH_GAZN_ENABLE, Done},
    {CISP_CMD_CH_ATTN_ENABLE, AttnEnable},
    {CISP_CMD_CH_ATTN_ONLINE_CUSTOM, AttnOnlineCustom},
    {CISP_CMD_CH_GDE_OUTPUT_ENABLE, CDSControllerVunoCmds::GdeOutputEnable},
    {CISP_CMD_CH_GDE_CROP_SET, CDSControllerVunoCmds::GdeCropSet},
    {CISP_CMD_CH_GDE_OUTPUT_SIZE_SET, CDSControllerVunoCmds::GdeOutputSizeSet},
    {CISP_CMD_CH_BODY_DETECITON_CONTROL, CDSControllerVunoCmds::BodyDetectionControl},
    {CISP_CMD_CH_KEYPOINT_CONFIG_SET, CDSControllerVunoCmds::KeypointConfigSet},
    {CISP_CMD_CH_KEYPOINT_ENABLE_SET, CDSControllerVunoCmds::KeypointEnableSet},
    {CISP_CMD_CH_KEYPOINT_CONFIG_GET, CDSControllerVunoCmds::KeypointConfigGet},
    {CISP_CMD_CH_KEYPOINT_ENABLE_GET, CDSControllerVunoCmds::KeypointEnableGet},
    {CISP_CMD_CH_OUT_OF_BOUND_DEPTH_ENABLE, CDSControllerVunoCmds::OutOfBoundDepthEnable},
    {CISP_CMD_CH_GDE_CALDATA_GET, CDSControllerVunoCmds::GdeCalDataGet},
    {CISP_CMD_CH_GDE_CALDATA_SET, CDSControllerVunoCmds::GdeCalDataSet},
    {CISP_CMD_CH_GDE_OUTPUT_CONFIG, CDSControllerVunoCmds::GdeOutputConfig},
    {CISP_CMD_CH_HR_START, Done},
    {CISP_CMD_CH_HR_STOP, Done},
    {CISP_CMD_CH_HR_UPDATE_SUSPEND, Done},
    {CISP_CMD_CH_HR_UPDATE_RESUME, Done},
    {CISP_CMD_CH_HR_PARAMS_SET, Refused},
};

}  // namespace

u32 CDSControllerVuno::ChannelCommand(uCIspCmd* cmd, u32 length, u32* replyLength, u32* extraStatus, bool setFile) {
  *extraStatus = 0;
  u32 id = cmd->hdrCh.cmdID;
  for (sVunoCmd const& c : s_vunoCmds)
    if (c.id == id) return c.handler(this, cmd, length);
  return CDSControllerVico::ChannelCommand(cmd, length, replyLength, extraStatus, setFile);
}
