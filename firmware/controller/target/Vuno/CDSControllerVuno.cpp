#include "controller/target/Vuno/CDSControllerVuno.h"

#include "common/controller/target/CIspPlatform.h"
#include "controller/target/eCIspCmdID.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/framework/CRPCClient.h"
#include "lumo/CLogger.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "lumo/CMultiFilter.h"
#include "service/CServices.h"

static CImageFlowVuno* DefaultImageFlowCreate(char const* name, CObject* parent, int priority,
                                              CBufferPoolDynamicManager* poolManager, unsigned long channelCount) {
  return new CImageFlowVuno(name, parent, priority, poolManager, channelCount);
}

CDSControllerVuno::tImageFlowCreate CDSControllerVuno::imageFlowCreate = DefaultImageFlowCreate;

int CDSControllerVuno::ISPEngineSourcesByPlatform(u32 platformID) {
  if (platformID == 0xA0) return 34;
  if (platformID == 0xA1) return 40;
  return 52;
}

CDSControllerVuno::CDSControllerVuno(char const* name, CObject* parent, int priority, bool sharedCached,
                                     CBufferPoolDynamicManager* poolManager, unsigned long channelCount, bool verbose,
                                     bool flag3)
    : CDSControllerVico(name, parent, priority, sharedCached, poolManager, channelCount, verbose, flag3, false),
      backEndBuilt(false),
      ispEngineResult(-1) {
  char objectName[kNameSize];
  configurator = new CSystemConfiguratorVuno(NameAppend(objectName, "SysConfigurator"), this, flag3);
  if (configurator != nullptr)
    ispEngineResult = configurator->CreateISPEngine(ISPEngineSourcesByPlatform(CIspPlatformIDGet()));
  if (CommonInitialization() != 0) LUMO_ERR("[%s] channel records not allocated\n", this->name);
  CImageFlowVuno* flow =
      imageFlowCreate != nullptr ? imageFlowCreate("Flow", this, priority, poolManager, channelCount) : nullptr;
  imageFlow = flow;
  if (imageFlow == nullptr) {
    LUMO_ERR("[%s] no image flow\n", this->name);
    return;
  }
  motionCapture = static_cast<CMultiFilter*>(flow->MotionCaptureGet());
  lensController = flow->LensController();
  if (channelInfo != nullptr)
    for (unsigned long c = 0; c < channelCount; ++c) {
      sImageFlowChannelDescr const* d = imageFlow->ChannelDescrGet(c);
      if (d == nullptr) continue;
      channelInfo[c].imageCapture = d->hIC;
      channelInfo[c].awb = d->hAWB;
    }
}

CDSControllerVuno::~CDSControllerVuno() {
  delete imageFlow;
  imageFlow = nullptr;
}

CDSControllerBase* CDSControllerVuno::ControllerCreate(char const* name, CObject* parent, int priority,
                                                       bool sharedCached, CBufferPoolDynamicManager* poolManager,
                                                       unsigned long channelCount, bool verbose, bool flag3) {
  return new CDSControllerVuno(name, parent, priority, sharedCached, poolManager, channelCount, verbose, flag3);
}

namespace {

typedef u32 (*tVunoHandler)(CDSControllerVuno* self, uCIspCmd* cmd, u32 length);

u32 Done(CDSControllerVuno*, uCIspCmd*, u32) { return 0; }
u32 Refused(CDSControllerVuno*, uCIspCmd*, u32) { return 0xFFFFFFFFu; }

// Handlers that drive the back end, the 3A filters or the network
// processors; none of them is built in this image, so the command fails.
u32 BackEnd(CDSControllerVuno* self, uCIspCmd* cmd, u32) {
  self->Print("[%s] CH = 0x%x CMD = %#04x: back end not built %s\n", self->Name(), cmd->hdrCh.channel, cmd->hdrCh.cmdID,
              "--- FAILED!!!");
  return 0xFFFFFFFFu;
}

// Handlers that print their line: the back end they read is not built, so
// the result is a failure and the line says so.
char const* Failed(u32 result) { return result != 0 ? "--- FAILED!!!" : ""; }

u32 KeypointConfigGet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
  u32 result = 0xFFFFFFFFu;
  u16 v[4] = {};
  for (u32 i = 0; i < 4; ++i)
    if (length >= 14 + 2 * i) v[i] = CIspCmdRead16(cmd, 12 + 2 * i);
  self->Print("[%s] CH = 0x%x   Keypoint Config Get %u, %u, %u, %u %s\n", self->Name(), cmd->hdrCh.channel, v[0], v[1],
              v[2], v[3], Failed(result));
  return result;
}

u32 KeypointEnableGet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
  u32 result = 0xFFFFFFFFu;
  u8 enable = length >= 13 ? reinterpret_cast<u8 const*>(cmd)[12] : 0;
  self->Print("[%s] CH = 0x%x   Keypoint Enable Get %u %s\n", self->Name(), cmd->hdrCh.channel, enable, Failed(result));
  return result;
}

u32 AEMasterSlaveRatioSet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
  u32 value = length >= 16 ? CIspCmdRead32(cmd, 12) : 0;
  float ratio = (float)value / 256.0f;
  u32 result = 0xFFFFFFFFu;  // the AE filter's property write: no AE filter
  self->Print("[%s] CH = 0x%x   AE M/S ratio [%6.4f]->[%6.4f] %s\n", self->Name(), cmd->hdrCh.channel,
              (double)value / 256.0, (double)ratio, Failed(result));
  return result;
}

u32 GaznArgsSet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
  u16 feature = length >= 14 ? CIspCmdRead16(cmd, 12) : 0;
  self->Print("[%s] CH = 0x%x  GAZN ARGS set feature %d\n", self->Name(), cmd->hdrCh.channel, feature);
  return 0;
}

u32 FDArgsSet(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
  u16 attribute = length >= 14 ? CIspCmdRead16(cmd, 12) : 0;
  self->Print("[%s] CH = 0x%x FD ARGS set attr %d\n", self->Name(), cmd->hdrCh.channel, attribute);
  return 0;
}

u32 AttnEnable(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
  u8 enable = length >= 13 ? ((u8 const*)cmd)[12] : 0;
  self->Print("[%s] CH = 0x%x Attn Enable %d\n", self->Name(), cmd->hdrCh.channel, enable);
  return 0;
}

u32 AttnOnlineCustom(CDSControllerVuno* self, uCIspCmd* cmd, u32 length) {
  u32 enable = length >= 16 ? CIspCmdRead32(cmd, 12) : 0;
  u32 l = length >= 20 ? CIspCmdRead32(cmd, 16) : 0;
  self->Print("[%s] CH = 0x%x FD/MT Online Custom. Enable %d L %d\n", self->Name(), cmd->hdrCh.channel, enable, l);
  return 0;
}

struct sVunoCmd {
  u16 id;
  tVunoHandler handler;
};

const sVunoCmd s_vunoCmds[] = {
    {CISP_CMD_CH_GENERAL_PROCESS_GENERIC_REQUEST, BackEnd},
    {CISP_CMD_CH_AE_MS_RATIO_SET, AEMasterSlaveRatioSet},
    {CISP_CMD_CH_LTM_META_DATA_CONFIG, BackEnd},
    {CISP_CMD_CH_LTM_STATIC_CLUT_ENABLE, BackEnd},
    {CISP_CMD_CH_GAZN_START, BackEnd},
    {CISP_CMD_CH_GAZN_STOP, BackEnd},
    {CISP_CMD_CH_GAZN_ALGO_ARGS_SET, GaznArgsSet},
    {CISP_CMD_CH_FD_ALGO_ARGS_SET, FDArgsSet},
    {CISP_CMD_CH_GAZN_ENABLE, Done},
    {CISP_CMD_CH_ATTN_ENABLE, AttnEnable},
    {CISP_CMD_CH_ATTN_ONLINE_CUSTOM, AttnOnlineCustom},
    {CISP_CMD_CH_GDE_OUTPUT_ENABLE, BackEnd},
    {CISP_CMD_CH_GDE_CROP_SET, BackEnd},
    {CISP_CMD_CH_GDE_OUTPUT_SIZE_SET, BackEnd},
    {CISP_CMD_CH_BODY_DETECITON_CONTROL, BackEnd},
    {CISP_CMD_CH_KEYPOINT_CONFIG_SET, BackEnd},
    {CISP_CMD_CH_KEYPOINT_ENABLE_SET, BackEnd},
    {CISP_CMD_CH_KEYPOINT_CONFIG_GET, KeypointConfigGet},
    {CISP_CMD_CH_KEYPOINT_ENABLE_GET, KeypointEnableGet},
    {CISP_CMD_CH_GDE_CALDATA_GET, BackEnd},
    {CISP_CMD_CH_GDE_CALDATA_SET, BackEnd},
    {CISP_CMD_CH_GDE_OUTPUT_CONFIG, BackEnd},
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

CObject* CDSControllerVuno::MotionCapture() const { return motionCapture; }
CObject* CDSControllerVuno::LensController() const { return lensController; }
