#include "controller/target/Vico/CDSControllerVico.h"

#include "controller/target/eCIspCmdID.h"
#include "common/imageflow/CImageFlowVuno.h"

CDSControllerVico::CDSControllerVico(char const* name, CObject* parent, int, bool sharedCached,
                                     CBufferPoolDynamicManager* poolManager, unsigned long channelCount, bool verbose,
                                     bool flag3, bool)
    : CDSControllerBase(name, parent, sharedCached, poolManager, channelCount, verbose, flag3), reserved(0) {}

CDSControllerVico::~CDSControllerVico() {}

// Ids this layer answers without passing them down: accepted and ignored,
// or refused.
static const u16 s_vicoIgnored[] = {
    CISP_CMD_CH_CAMERA_CONFIG_FLUSH,
    CISP_CMD_NORROW_CH_TNR_LSC_GAIN_SET,
    CISP_CMD_NORROW_CH_DPC_LUX2KNOB_TABLE_SET,
    CISP_CMD_NORROW_CH_DPC_KNOB2SETTINGS_TABLE_SET,
};
static const u16 s_vicoRefused[] = {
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

template <size_t N>
static bool InList(const u16 (&list)[N], u32 id) {
  for (u16 v : list)
    if (v == id) return true;
  return false;
}

u32 CDSControllerVico::ChannelCommand(uCIspCmd* cmd, u32 length, u32* replyLength, u32* extraStatus, bool) {
  *extraStatus = 0;
  u32 id = cmd->hdrCh.cmdID;
  if (InList(s_vicoIgnored, id)) return 0;
  if (InList(s_vicoRefused, id)) return 0xFFFFFFFFu;
  // The generation's own handlers drive the back end, which the image flow
  // has not built in this image: they are not installed, so their ids pass
  // down to the unknown-command path.
  return CDSControllerBase::ChannelCommand(cmd, length, replyLength, extraStatus, false);
}

// The life cycle drives the image flow; each step reports the flow's result.
int CDSControllerVico::Reset() { return imageFlow != nullptr ? imageFlow->Reset(~0ul) : -1; }
int CDSControllerVico::Start() { return imageFlow != nullptr ? imageFlow->Start() : -1; }
int CDSControllerVico::Stop() { return imageFlow != nullptr ? imageFlow->Stop() : -1; }

int CDSControllerVico::Setup(u32) {
  if (imageFlow == nullptr) return -1;
  imageFlow->Setup();
  imageFlow->SetupAE();
  return imageFlow->SetupAWB();
}

int CDSControllerVico::TearDown(u32) { return imageFlow != nullptr ? imageFlow->TearDown() : -1; }

int CDSControllerVico::ChannelSetup(unsigned long channel) {
  if (imageFlow == nullptr || channel >= channelCount) return -1;
  int rc = imageFlow->ChannelSetup(channel, 3);
  if (rc != 0) return rc;
  // The base half's status is that of the sensor queries, not the set-up's.
  ChannelSetupBase(&channelInfo[channel]);
  return 0;
}

int CDSControllerVico::ChannelTearDown(unsigned long channel) {
  if (imageFlow == nullptr || channel >= channelCount) return -1;
  ChannelTearDownBase(&channelInfo[channel]);
  return imageFlow->ChannelTearDown(channel);
}

int CDSControllerVico::ChannelStart(unsigned long channel) {
  if (imageFlow == nullptr || channel >= channelCount) return -1;
  int rc = imageFlow->ChannelStart(channel, 1);
  if (rc == 0) channelInfo[channel].startedFlag = 1;
  return rc;
}

int CDSControllerVico::ChannelStop(unsigned long channel, bool) {
  if (imageFlow == nullptr || channel >= channelCount) return -1;
  int rc = imageFlow->ChannelStop(channel);
  if (rc == 0) channelInfo[channel].startedFlag = 0;
  return rc;
}

int CDSControllerVico::ChannelReset(unsigned long channel, int) {
  return imageFlow != nullptr && channel < channelCount ? imageFlow->Reset(channel) : -1;
}
