/*
 * Maps a command id and the current states to what should happen next, keeping no state of its
 * own. A channel command is sorted by the firmware-wide state, then by the lifecycle ids, then by
 * its flags from the command table, and the first match wins. A second lookup sorts commands for
 * the base layer, and a third finds a platform's start mask.
 */
#include "common/controller/target/CIspCmdRoute.h"

#include "common/controller/target/CIspChannelExpand.h"
#include "controller/target/CDualStreamControllerStrings.h"

static sCIspChRoute Event(uint32_t event, bool every) { return {CISP_CH_ROUTE_EVENT, event, every}; }

static sCIspChRoute Refuse(eCIspChRouteKind kind) { return {kind, 0, true}; }

sCIspChRoute CIspCmdChannelRouteGet(uint32_t mainState, uint32_t channelState, uint32_t id, uint32_t param0) {
  uint32_t flags = CIspCmdFlagsGet(id);

  if (mainState == CISP_MAIN_STATE_POWERED) {
    // Tested first, so while powered a command with both flags is posted as a set-up command.
    if (flags & CISP_CMD_FLAG_POWERED_CONFIG) return Event(CISP_CH_EVENT_SETUP_CMD, true);
    if (flags & CISP_CMD_FLAG_ANY_STATE) return Event(CISP_CH_EVENT_ANY_CMD, true);
    return Refuse(CISP_CH_ROUTE_INVALID);
  }
  if (mainState != CISP_MAIN_STATE_STARTED) return {CISP_CH_ROUTE_WRONG_STATUS, 0, false};

  switch (id) {
    case CISP_CMD_CH_START: return Event(CISP_CH_EVENT_START, true);
    case CISP_CMD_CH_STOP: return Event(CISP_CH_EVENT_STOP, true);
    case CISP_CMD_CH_RESET: return Event(CISP_CH_EVENT_RESET, true);
    // A standby command whose first parameter is 0 is posted as a start; other values ask for
    // standby.
    case CISP_CMD_CH_STANDBY: return Event(param0 == 0 ? CISP_CH_EVENT_START : CISP_CH_EVENT_STANDBY, true);
    default: break;
  }
  // Tested before the two streaming flags, so a command carrying this flag is not refused because
  // of the channel's state.
  if (flags & CISP_CMD_FLAG_ANY_STATE) return Event(CISP_CH_EVENT_ANY_CMD, false);
  if (flags & CISP_CMD_FLAG_NOT_STREAMING)
    return channelState == CISP_CH_STATE_STREAMING ? Refuse(CISP_CH_ROUTE_REFUSED)
                                                   : Event(CISP_CH_EVENT_SETUP_CMD, true);
  if (flags & CISP_CMD_FLAG_STREAMING_ONLY)
    return channelState != CISP_CH_STATE_STREAMING ? Refuse(CISP_CH_ROUTE_REFUSED)
                                                   : Event(CISP_CH_EVENT_SETUP_CMD, true);
  return Event(CISP_CH_EVENT_SETUP_CMD, false);
}

eCIspBaseDispatch CIspCmdBaseDispatchGet(uint32_t id, bool hasAWB, bool hasFocus) {
  // Support is tested before the no-op flag: a no-op that the channel does not support is reported
  // as unsupported.
  if (!CIspCmdChannelSupported(id, hasAWB, hasFocus)) return CISP_BASE_UNSUPPORTED;
  if (CIspCmdFlagsGet(id) & CISP_CMD_FLAG_NOOP) return CISP_BASE_NOOP;
  // Handlers of firmware-wide ids are the top controller's: they never run
  // here, whatever reaches this layer.
  if (CIspCmdRouteGet(id) != CISP_CMD_ROUTE_CHANNEL) return CISP_BASE_UNKNOWN;
  return CIspCmdHandlerGet(id) ? CISP_BASE_HANDLER : CISP_BASE_UNKNOWN;
}

struct sCIspStartMask {
  uint32_t platformID;
  uint32_t mask;
};

static const sCIspStartMask s_startMasks[] = {
    {0x2c, 0x05}, {0x2d, 0x05}, {0xa0, 0x05}, {0xae, 0x05}, {0xb4, 0x05}, {0xb5, 0x05}, {0xb6, 0x05}, {0xb7, 0x05},
    {0x50, 0x3d}, {0x51, 0x3d}, {0x52, 0x3d}, {0x53, 0x3d}, {0xa1, 0x07}, {0xa2, 0x0f}, {0xc2, 0x0f}, {0xc3, 0x0f},
    {0xa7, 0x0d}, {0xa8, 0x0d}, {0xa9, 0x0d}, {0xaa, 0x0d}, {0xc4, 0x0d}, {0xac, 0x3f}, {0xad, 0x3f}, {0xaf, 0x3f},
};

bool CIspStartMaskByPlatform(uint32_t platformID, uint32_t* mask) {
  for (const sCIspStartMask& m : s_startMasks) {
    if (m.platformID == platformID) {
      // A null mask turns the call into a test for whether the platform has an entry.
      if (mask) *mask = m.mask;
      return true;
    }
  }
  return false;
}
