// What the top controller does with a channel command for one target
// channel, by the firmware-wide state, the channel's state and the id; and the
// start masks of the firmware-wide start command.
#ifndef COMMON_CONTROLLER_TARGET_CISPCMDROUTE_H
#define COMMON_CONTROLLER_TARGET_CISPCMDROUTE_H

#include <stdint.h>

// Firmware-wide states.
enum : uint32_t {
  CISP_MAIN_STATE_OFF = 0,
  CISP_MAIN_STATE_POWERED = 1,
  CISP_MAIN_STATE_STARTED = 3,
};

// Channel states.
enum : uint32_t {
  CISP_CH_STATE_IDLE = 0,
  CISP_CH_STATE_SETUP = 1,
  CISP_CH_STATE_CONFIGURED = 2,
  CISP_CH_STATE_STANDBY = 3,
  CISP_CH_STATE_STREAMING = 4,
};

// Channel events.
enum : uint32_t {
  CISP_CH_EVENT_START = 0,
  CISP_CH_EVENT_STOP = 1,
  CISP_CH_EVENT_STANDBY = 2,
  CISP_CH_EVENT_RESET = 3,
  CISP_CH_EVENT_SETUP_CMD = 4,  // command that needs a set-up channel
  CISP_CH_EVENT_ANY_CMD = 5,    // command valid in any channel state
  CISP_CH_EVENT_SETUP = 6,
  CISP_CH_EVENT_TEARDOWN = 7,
};

enum eCIspChRouteKind : uint32_t {
  CISP_CH_ROUTE_EVENT = 0,     // post `event` to the channel's state machine
  CISP_CH_ROUTE_INVALID,       // powered, not started: "INVALID AT THIS TIME", status 2, answer
  CISP_CH_ROUTE_REFUSED,       // started, the channel's state does not allow it: status 2, answer
  CISP_CH_ROUTE_WRONG_STATUS,  // firmware off: "Received at wrong status"; status 2 and answer on the last target
};

struct sCIspChRoute {
  eCIspChRouteKind kind;
  uint32_t event;                // with CISP_CH_ROUTE_EVENT
  bool completionOnEveryTarget;  // false: only the last target's event carries the completion
};

// Route of command `id` for one target whose channel machine is in
// `channelState`; `param0` is the command's first parameter word (u32 at 12,
// read by the standby command).
sCIspChRoute CIspCmdChannelRouteGet(uint32_t mainState, uint32_t channelState, uint32_t id, uint32_t param0);

// How the camera controller's base layer takes a channel command for a
// channel: not supported there (warning "Cmd %hu is not valid for channel
// %zu\n", answered as done), accepted and ignored (done), by the handler
// installed in the command table, or unknown ("[%s] CMD = %#04x: UNKNOWN
// COMMAND\n", failed).
enum eCIspBaseDispatch : uint32_t {
  CISP_BASE_UNSUPPORTED = 0,
  CISP_BASE_NOOP,
  CISP_BASE_HANDLER,
  CISP_BASE_UNKNOWN,
};
eCIspBaseDispatch CIspCmdBaseDispatchGet(uint32_t id, bool hasAWB, bool hasFocus);

// Start mask of the firmware-wide start command in mode 0 for a platform;
// false (mask left as it was) for platforms without one.
bool CIspStartMaskByPlatform(uint32_t platformID, uint32_t* mask);

// Fields of the start and stop word (u32 at 8).
inline uint32_t CIspStartWordMode(uint32_t word) { return word & 0xF; }
inline uint32_t CIspStartWordChannelMask(uint32_t word) { return (word >> 4) & 0xFFF; }

#endif
