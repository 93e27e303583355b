// Channel word expansion: the list of channels a channel command reaches.
//
// Outside sync mode the word names one channel. In sync mode a word with bit
// 31 set goes to the master of the named camera and, for sync-group commands,
// to the other members of its sync group; statistics-master-only commands go
// to channel 0 when it is the forced statistics master. The camera
// controller's MultiChannelCommandCheck gathers the state below and calls
// CIspChannelWordExpand; it logs the empty result ("MultiChannelCommandCheck
// chTot=0! id = 0x%x"), which is best answered with status 2 so that the host
// does not wait for it.
#ifndef COMMON_CONTROLLER_TARGET_CISPCHANNELEXPAND_H
#define COMMON_CONTROLLER_TARGET_CISPCHANNELEXPAND_H

#include <stdint.h>

enum : uint32_t {
  CISP_EXPAND_CHANNEL_MAX = 6,  // entries of the sync group table
  CISP_EXPAND_TARGET_MAX = 3,   // targets of one command
  CISP_EXPAND_SYNC_GROUPS = 3,
  CISP_EXPAND_NO_GROUP = 255,
  CISP_EXPAND_PLATFORM_ALT = 175,  // platform whose default group is channels 0 and 4
};

// What the expansion notices besides its result.
enum : uint32_t {
  CISP_EXPAND_NOTE_DROPPED = 1u << 0,  // a channel that does not exist was left out
  CISP_EXPAND_NOTE_CLIPPED = 1u << 1,  // more than CISP_EXPAND_TARGET_MAX channels named
};

struct sCIspChannelExpandState {
  uint32_t channelCount;  // channels that exist: 0 .. channelCount-1
  bool syncMode;          // master/slave sync flag
  bool statsMasterMode;   // configurator's StatsMasterModeGet() != 0
  uint64_t statsMaster;   // configurator's StatsMasterGet() (all ones = none)
  uint32_t platformID;
  uint8_t syncGroup[CISP_EXPAND_CHANNEL_MAX];  // 0..2, CISP_EXPAND_NO_GROUP = none
  uint32_t syncGroupMask[CISP_EXPAND_SYNC_GROUPS];
  uint64_t masterChannel[CISP_EXPAND_CHANNEL_MAX];  // configurator's MasterChannelGet(ch)
  bool hasAWB[CISP_EXPAND_CHANNEL_MAX];             // channel record has a white-balance filter
  bool hasFocus[CISP_EXPAND_CHANNEL_MAX];           // channel's module has a focus actuator
};

// The id sets of the expansion and of the per-channel support check.
bool CIspCmdIsStatsMasterOnly(uint32_t id, const void* buffer, uint32_t length);
bool CIspCmdIsSyncGroup(uint32_t id);
bool CIspCmdIsMasterChannel(uint32_t id);
bool CIspCmdChannelSupported(uint32_t id, bool hasAWB, bool hasFocus);

// Expands the channel command in `buffer` (at least 12 bytes) into at most
// CISP_EXPAND_TARGET_MAX channels; returns their number (0 = none). Only
// channels below state.channelCount are returned. *notes (when given)
// receives CISP_EXPAND_NOTE_* bits.
uint32_t CIspChannelWordExpand(const sCIspChannelExpandState& state, const void* buffer, uint32_t length,
                               uint64_t channels[CISP_EXPAND_TARGET_MAX], uint32_t* notes);

#endif
