// The channel commands as the camera controller's lowest layer takes them:
// the channel word expansion (the controller's sync state and the
// configurator's masters, put together for CIspChannelWordExpand) and the
// dispatch of a command for one channel to its handler.
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CIspChannelExpand.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "controller/target/CDualStreamControllerStrings.h"
#include "common/controller/target/CIspPlatform.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"

static_assert(CDSControllerBase::kSyncChannels == CISP_EXPAND_CHANNEL_MAX, "one sync group entry per channel");
static_assert(CDSControllerBase::kSyncGroups == CISP_EXPAND_SYNC_GROUPS, "three sync groups");
static_assert(CDSControllerBase::kNoSyncGroup == CISP_EXPAND_NO_GROUP, "the same mark for no group");

bool CDSControllerBase::StatsMasterOnlyCommandCheck(u32 id, uCIspCmd const* header, u32 length) {
  return CIspCmdIsStatsMasterOnly(id, header, length);
}

bool CDSControllerBase::ChannelCommandSupportCheck(u32 id, sDSCChannelInfo const* record) {
  return record != nullptr && CIspCmdChannelSupported(id, record->awb != nullptr, record->afCapable != 0);
}

bool CDSControllerBase::SyncGroupCommandCheck(u32 id) { return CIspCmdIsSyncGroup(id); }

u32 CDSControllerBase::MultiChannelCommandCheck(void const* cmd, u32 length, u64* channels) {
  sCIspChannelExpandState state{};
  state.channelCount = (u32)channelCount;
  state.syncMode = masterSlaveSyncFlag != 0;
  long mode = configurator != nullptr ? configurator->StatsMasterModeGet() : 0;
  long master = configurator != nullptr ? configurator->StatsMasterGet() : -1;
  // A configurator that cannot answer (negative) has no statistics master.
  state.statsMasterMode = mode > 0;
  state.statsMaster = master >= 0 ? (u64)master : ~0ull;
  state.platformID = CIspPlatformIDGet();
  for (u32 g = 0; g < CISP_EXPAND_SYNC_GROUPS; ++g) state.syncGroupMask[g] = syncGroupMasks[g];
  for (u32 c = 0; c < CISP_EXPAND_CHANNEL_MAX; ++c) {
    state.syncGroup[c] = syncGroupOfEachChannel[c];
    long m = configurator != nullptr ? configurator->MasterChannelGet(c) : -1;
    state.masterChannel[c] = m >= 0 ? (u64)m : c;
    if (c < channelCount && channelInfo != nullptr) {
      state.hasAWB[c] = channelInfo[c].awb != nullptr;
      state.hasFocus[c] = channelInfo[c].afCapable != 0;
    }
  }
  u32 notes = 0;
  u32 n = CIspChannelWordExpand(state, cmd, length, channels, &notes);
  if (n == 0) {
    // Logged whatever the debug level.
    u32 id = cmd != nullptr && length >= CISP_CMD_HDR_SIZE ? CIspCmdRead16(cmd, CISP_CMD_ID_OFFSET) : 0;
    LUMO_ERROR(10, "MultiChannelCommandCheck chTot=0! id = 0x%x\n", id);
  }
  return n;
}

// The handler tables, searched in this order.
static CDSControllerBase::sChannelCmdGroup const s_channelCmdGroups[] = {
    {CDSControllerBase::channelCmdsConfiguration, &CDSControllerBase::channelCmdsConfigurationCount},
    {CDSControllerBase::channelCmdsBuffers, &CDSControllerBase::channelCmdsBuffersCount},
    {CDSControllerBase::channelCmdsOutputs, &CDSControllerBase::channelCmdsOutputsCount},
    {CDSControllerBase::channelCmdsExposure, &CDSControllerBase::channelCmdsExposureCount},
    {CDSControllerBase::channelCmdsAWB, &CDSControllerBase::channelCmdsAWBCount},
    {CDSControllerBase::channelCmdsFocus, &CDSControllerBase::channelCmdsFocusCount},
    {CDSControllerBase::channelCmdsNoiseModel, &CDSControllerBase::channelCmdsNoiseModelCount},
    {CDSControllerBase::channelCmdsColorCal, &CDSControllerBase::channelCmdsColorCalCount},
    {CDSControllerBase::channelCmdsShading, &CDSControllerBase::channelCmdsShadingCount},
    {CDSControllerBase::channelCmdsLTM, &CDSControllerBase::channelCmdsLTMCount},
    {CDSControllerBase::channelCmdsTone, &CDSControllerBase::channelCmdsToneCount},
    {CDSControllerBase::channelCmdsFaceDetection, &CDSControllerBase::channelCmdsFaceDetectionCount},
    {CDSControllerBase::channelCmdsDevices, &CDSControllerBase::channelCmdsDevicesCount},
    {CDSControllerBase::channelCmdsLens, &CDSControllerBase::channelCmdsLensCount},
};

CDSControllerBase::sChannelCmdGroup const* CDSControllerBase::ChannelCmdGroupsGet(u32* count) {
  if (count != nullptr) *count = sizeof s_channelCmdGroups / sizeof s_channelCmdGroups[0];
  return s_channelCmdGroups;
}

CDSControllerBase::sChannelCmd const* CDSControllerBase::ChannelCmdFind(u32 id) {
  for (sChannelCmdGroup const& g : s_channelCmdGroups)
    for (u32 i = 0; i < *g.count; ++i)
      if (g.entries[i].id == id && g.entries[i].handler != nullptr) return &g.entries[i];
  return nullptr;
}

u32 CDSControllerBase::ChannelCommand(uCIspCmd* cmd, u32 length, u32* replyLength, u32* extraStatus, bool) {
  u32 unusedExtra = 0;
  if (extraStatus == nullptr) extraStatus = &unusedExtra;
  *extraStatus = 0;
  if (cmd == nullptr || length < CISP_CMD_HDR_CH_SIZE) {
    LUMO_ERR("[%s] channel command of %u bytes: no channel word\n", name, length);
    return 0xFFFFFFFFu;
  }
  u32 const id = cmd->hdrCh.cmdID;
  sDSCChannelInfo* record = ChannelRecord(CIspChWordChannel(cmd->hdrCh.channel));
  if (record == nullptr) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: no such channel\n", name, cmd->hdrCh.channel, id);
    return 0xFFFFFFFFu;
  }
  eCIspBaseDispatch const kind = CIspCmdBaseDispatchGet(id, record->awb != nullptr, record->afCapable != 0);
  if (kind == CISP_BASE_UNSUPPORTED) {
    LUMO_WRN("Cmd %hu is not valid for channel %zu\n", (unsigned short)id, (size_t)record->channel);
    return 0;
  }
  if (kind == CISP_BASE_NOOP) return 0;
  if (sChannelCmd const* entry = ChannelCmdFind(id)) {
    if (length < entry->length) {
      // The handler would read or write past the buffer: refused.
      LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: %u bytes, %u needed\n", name, cmd->hdrCh.channel, id, length,
               (u32)entry->length);
      return 0xFFFFFFFFu;
    }
    return (this->*entry->handler)(record, cmd, length, extraStatus);
  }
  if (kind == CISP_BASE_HANDLER) {
    // A handler installed in the command table: it gets a copy of the reply
    // length, which stays as the top controller holds it.
    u32 reply = replyLength != nullptr ? *replyLength : length;
    return CIspCmdHandlerGet(id)(this, cmd, length, &reply, extraStatus);
  }
  LUMO_ERR("[%s] CMD = %#04x: UNKNOWN COMMAND\n", name, id);
  return 0xFFFFFFFFu;
}
