#include "common/controller/target/CDSControllerBase.h"

#include <stdarg.h>

#include "common/controller/target/CIspChannelExpand.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "controller/target/CDualStreamControllerStrings.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/controller/target/CIspPlatform.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

CDSControllerBase::CDSControllerBase(char const* name, CObject* parent, bool sharedCached,
                                     CBufferPoolDynamicManager* poolManager, unsigned long channelCount, bool verbose,
                                     bool flag3)
    : CObject(name, parent),
      poolManager(poolManager),
      channelCount(channelCount),
      sharedCached(sharedCached),
      verbose(verbose),
      flag3(flag3),
      syncMode(false),
      currentChannel(0),
      channelInfo(nullptr),
      configurator(nullptr),
      imageFlow(nullptr) {}

CDSControllerBase::~CDSControllerBase() {
  if (configurator != nullptr) {
    configurator->DeleteISPEngine();
    delete configurator;
  }
  _lumoFree(channelInfo);
}

int CDSControllerBase::CommonInitialization() {
  channelInfo = static_cast<sDSCChannelInfo*>(_lumoCalloc(channelCount, sizeof(sDSCChannelInfo)));
  if (channelInfo == nullptr) return -1;
  for (unsigned long c = 0; c < channelCount; ++c) channelInfo[c].channel = c;
  return 0;
}

int CDSControllerBase::Print(char const* format, ...) {
  if (!verbose) return 0;
  va_list ap;
  va_start(ap, format);
  int n = CLogger::VPrint(format, ap);
  va_end(ap);
  return n;
}

u32 CDSControllerBase::ChannelCommand(uCIspCmd* cmd, u32 length, u32* replyLength, u32* extraStatus, bool setFile) {
  *extraStatus = 0;
  u32 id = cmd->hdrCh.cmdID;
  sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
  if (record == nullptr) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: no such channel\n", name, cmd->hdrCh.channel, id);
    return 0xFFFFFFFFu;
  }
  switch (CIspCmdBaseDispatchGet(id, record->awb != nullptr, record->hasFocus)) {
    case CISP_BASE_UNSUPPORTED:
      LUMO_WRN("Cmd %hu is not valid for channel %zu\n", (unsigned short)id, (size_t)record->channel);
      return 0;
    case CISP_BASE_NOOP: return 0;
    case CISP_BASE_HANDLER: return CIspCmdHandlerGet(id)(this, cmd, length, replyLength, extraStatus);
    case CISP_BASE_UNKNOWN:
    default: LUMO_ERR("[%s] CMD = %#04x: UNKNOWN COMMAND\n", name, id); return 0xFFFFFFFFu;
  }
}

u32 CDSControllerBase::MultiChannelCommandCheck(void const* cmd, u32 length, u64* channels) {
  sCIspChannelExpandState state{};
  state.channelCount = (u32)channelCount;
  state.syncMode = syncMode;
  long mode = configurator != nullptr ? configurator->StatsMasterModeGet() : 0;
  long master = configurator != nullptr ? configurator->StatsMasterGet() : -1;
  // A configurator that cannot answer (negative) has no statistics master.
  state.statsMasterMode = mode > 0;
  state.statsMaster = master >= 0 ? (u64)master : ~0ull;
  state.platformID = CIspPlatformIDGet();
  for (u32 c = 0; c < CISP_EXPAND_CHANNEL_MAX; ++c) {
    state.syncGroup[c] = CISP_EXPAND_NO_GROUP;
    long m = configurator != nullptr ? configurator->MasterChannelGet(c) : -1;
    state.masterChannel[c] = m >= 0 ? (u64)m : c;
    if (c < channelCount) {
      state.hasAWB[c] = channelInfo[c].awb != nullptr;
      state.hasFocus[c] = channelInfo[c].hasFocus;
    }
  }
  u32 notes = 0;
  u32 n = CIspChannelWordExpand(state, cmd, length, channels, &notes);
  if (n == 0) LUMO_ERR("MultiChannelCommandCheck chTot=0! id = 0x%x\n", CIspCmdRead16(cmd, CISP_CMD_ID_OFFSET));
  return n;
}

int CDSControllerBase::Reset() { return -1; }
int CDSControllerBase::Resume() { return -1; }
int CDSControllerBase::Start() { return -1; }
int CDSControllerBase::Stop() { return -1; }
int CDSControllerBase::Setup(u32) { return -1; }
int CDSControllerBase::TearDown(u32) { return -1; }
int CDSControllerBase::ChannelSetup(unsigned long) { return -1; }
int CDSControllerBase::ChannelTearDown(unsigned long) { return -1; }
int CDSControllerBase::ChannelStart(unsigned long) { return -1; }
int CDSControllerBase::ChannelStop(unsigned long, bool) { return -1; }
int CDSControllerBase::ChannelReset(unsigned long, int) { return -1; }
int CDSControllerBase::ContextSwitchNotificaiton(unsigned long, void const*) { return -1; }
int CDSControllerBase::NotificationAckProcess(unsigned long, int) { return -1; }
int CDSControllerBase::DMAInfo() { return -1; }
int CDSControllerBase::SetPreviewFrameRate(u16) { return -1; }
int CDSControllerBase::SetStatsMaster(unsigned long, unsigned int) { return -1; }
int CDSControllerBase::EnableMultiCamSession(bool, void const*) { return -1; }
int CDSControllerBase::ProcessMulitCamZoomCommand(void*, u8 const*) { return -1; }
int CDSControllerBase::ProcessMultiCamSessionStatusCommand(void*) { return -1; }

// The sensor queries and the hardware set-up forward to the image flow.
void const* CDSControllerBase::SensorInfoGet(unsigned long channel) {
  return imageFlow != nullptr ? imageFlow->GetSensorInfo(channel) : nullptr;
}
bool CDSControllerBase::SensorAvailableGet(unsigned long channel) {
  return imageFlow != nullptr && imageFlow->SensorAvailable(channel);
}
int CDSControllerBase::HardwareSetup(unsigned long channel) {
  return imageFlow != nullptr ? imageFlow->SetupHardware(channel) : -1;
}

int CDSControllerBase::NotificationPipeInstall(unsigned long channel, CPipe* pipe) {
  sDSCChannelInfo* record = ChannelRecord(channel);
  if (record == nullptr) return -1;
  record->notificationPipe = pipe;
  return imageFlow != nullptr ? imageFlow->BindNotificationChannel(channel, pipe) : -1;
}

// Delivery callback of the host-buffer manager: 0 lets every finished
// delivery go to the host as its record (a non-zero answer would mean the
// callback took the delivery over, and the host would never see the frame).
int CDSControllerBase::BuffersToHost(void*, lumoInterProcMsgBuff const*) { return 0; }

int CDSControllerBase::Info() const {
  CObject::Info();
  infoOutputter("  Channels = %zu, verbose = %d, current channel = %zu\n", (size_t)channelCount, verbose ? 1 : 0,
                (size_t)currentChannel);
  return 0;
}
