#include "common/controller/target/CIspChannelExpand.h"

#include "common/controller/target/CIspCmd.h"
#include "controller/target/CDualStreamControllerStrings.h"

bool CIspCmdIsStatsMasterOnly(uint32_t id, const void* buffer, uint32_t length) {
  uint32_t flags = CIspCmdFlagsGet(id);
  if (flags & CISP_CMD_FLAG_STATS_MASTER_ONLY) return true;
  // The capture-prepare command is stats-master-only when it prepares (parameter 1).
  if ((flags & CISP_CMD_FLAG_STATS_MASTER_IF_PARAM) && buffer && length >= CISP_CMD_CH_PARAM_OFFSET + 4)
    return CIspCmdRead32(buffer, CISP_CMD_CH_PARAM_OFFSET) == 1;
  return false;
}

bool CIspCmdIsSyncGroup(uint32_t id) { return (CIspCmdFlagsGet(id) & CISP_CMD_FLAG_SYNC_GROUP) != 0; }

bool CIspCmdIsMasterChannel(uint32_t id) { return (CIspCmdFlagsGet(id) & CISP_CMD_FLAG_MASTER_CHANNEL) != 0; }

static bool SupportedByFlags(uint32_t flags, bool hasAWB, bool hasFocus) {
  if ((flags & CISP_CMD_FLAG_NEEDS_AWB) && !hasAWB) return false;
  if ((flags & CISP_CMD_FLAG_NEEDS_FOCUS) && !hasFocus) return false;
  return true;
}

bool CIspCmdChannelSupported(uint32_t id, bool hasAWB, bool hasFocus) {
  return SupportedByFlags(CIspCmdFlagsGet(id), hasAWB, hasFocus);
}

namespace {

struct sTargets {
  uint64_t* channels;
  uint32_t count;
  uint32_t notes;
  uint32_t channelCount;

  void Add(uint64_t ch) {
    if (ch >= channelCount) {
      notes |= CISP_EXPAND_NOTE_DROPPED;
    } else if (count >= CISP_EXPAND_TARGET_MAX) {
      notes |= CISP_EXPAND_NOTE_CLIPPED;
    } else {
      channels[count++] = ch;
    }
  }
};

bool Exists(const sCIspChannelExpandState& s, uint64_t ch) {
  return ch < s.channelCount && ch < CISP_EXPAND_CHANNEL_MAX;
}

bool Supported(const sCIspChannelExpandState& s, uint32_t flags, uint64_t ch) {
  return Exists(s, ch) && SupportedByFlags(flags, s.hasAWB[ch], s.hasFocus[ch]);
}

bool IsMasterCandidate(uint64_t ch) { return ch == 0 || ch == 1 || ch == 4; }

// Mask of a base channel's sync group; the platform default when the channel
// is in no group or its group is empty.
uint32_t GroupMask(const sCIspChannelExpandState& s, uint64_t b) {
  uint32_t mask = 0;
  if (b < CISP_EXPAND_CHANNEL_MAX && s.syncGroup[b] < CISP_EXPAND_SYNC_GROUPS) mask = s.syncGroupMask[s.syncGroup[b]];
  if (mask == 0) mask = s.platformID == CISP_EXPAND_PLATFORM_ALT ? 0x11 : 0x3;
  return mask;
}

}  // namespace

uint32_t CIspChannelWordExpand(const sCIspChannelExpandState& s, const void* buffer, uint32_t length,
                               uint64_t channels[CISP_EXPAND_TARGET_MAX], uint32_t* notes) {
  sTargets t = {channels, 0, 0, s.channelCount < CISP_EXPAND_CHANNEL_MAX ? s.channelCount : CISP_EXPAND_CHANNEL_MAX};
  if (!buffer || length < CISP_CMD_HDR_CH_SIZE) {
    if (notes) *notes = 0;
    return 0;
  }
  uint32_t id = CIspCmdRead16(buffer, CISP_CMD_ID_OFFSET);
  uint32_t word = CIspCmdRead32(buffer, CISP_CMD_CHANNEL_OFFSET);
  uint64_t ch = CIspChWordChannel(word);
  uint32_t flags = CIspCmdFlagsGet(id);  // one table walk for the whole expansion
  bool syncGroup = (flags & CISP_CMD_FLAG_SYNC_GROUP) != 0;
  bool statsToZero = s.statsMasterMode && s.statsMaster == 0 && CIspCmdIsStatsMasterOnly(id, buffer, length);

  if (!s.syncMode) {
    t.Add(ch);
  } else if (!CIspChWordIsMulti(word)) {
    t.Add(IsMasterCandidate(ch) && statsToZero ? 0 : ch);
  } else if (ch >= t.channelCount) {
    // A camera that does not exist has no master: the command goes nowhere
    // (rather than to a front camera's group).
    t.notes |= CISP_EXPAND_NOTE_DROPPED;
  } else {
    uint64_t m = s.masterChannel[ch];
    if (!IsMasterCandidate(m)) {
      t.Add(m);
      if (syncGroup) t.Add(m == 2 ? 3 : 2);
    } else {
      bool masterCmd = (flags & CISP_CMD_FLAG_MASTER_CHANNEL) != 0;
      uint64_t b = statsToZero ? 0 : (masterCmd ? 0 : m);
      if (Supported(s, flags, b) || masterCmd) t.Add(b);
      if (syncGroup) {
        uint32_t mask = CIspChWordMask(word);
        if (mask == 0) mask = GroupMask(s, b);
        mask &= (1u << t.channelCount) - 1;  // channels that exist
        for (uint32_t n = 0; n < t.channelCount; n++) {
          if ((mask & (1u << n)) && n != b && Supported(s, flags, n)) t.Add(n);
        }
      }
    }
  }
  if (notes) *notes = t.notes;
  return t.count;
}
