// The host command table: one entry per command id with its name, group,
// route, properties and the handler the controller installs at set-up.
#ifndef CONTROLLER_TARGET_CDUALSTREAMCONTROLLERSTRINGS_H
#define CONTROLLER_TARGET_CDUALSTREAMCONTROLLERSTRINGS_H

#include <stdint.h>
#include "common/controller/target/CIspCmd.h"
#include "controller/target/eCIspCmdID.h"

// How the top controller takes a command the host sent.
enum eCIspCmdRoute : uint8_t {
  CISP_CMD_ROUTE_CHANNEL = 0,  // expanded over its channels, event of their state machines
  CISP_CMD_ROUTE_GLOBAL = 1,   // served inline by the top controller
  CISP_CMD_ROUTE_IGNORED = 2,  // taken, nothing done, never answered
};

// Properties of a command id (flags of an entry).
enum : uint32_t {
  // Accepted while the firmware is powered but not started: as a set-up
  // command (event 4) or as a command valid in any channel state (event 5).
  CISP_CMD_FLAG_POWERED_CONFIG = 1u << 0,
  CISP_CMD_FLAG_ANY_STATE = 1u << 1,
  // Once started: refused while the channel streams / unless it streams.
  CISP_CMD_FLAG_NOT_STREAMING = 1u << 2,
  CISP_CMD_FLAG_STREAMING_ONLY = 1u << 3,
  // Channel word expansion in sync mode.
  CISP_CMD_FLAG_STATS_MASTER_ONLY = 1u << 4,
  CISP_CMD_FLAG_STATS_MASTER_IF_PARAM = 1u << 5,  // stats-master-only when parameter 0 is 1
  CISP_CMD_FLAG_SYNC_GROUP = 1u << 6,
  CISP_CMD_FLAG_MASTER_CHANNEL = 1u << 7,
  // Supported only on channels with a white-balance filter / a focus actuator.
  CISP_CMD_FLAG_NEEDS_AWB = 1u << 8,
  CISP_CMD_FLAG_NEEDS_FOCUS = 1u << 9,
  // Accepted by the camera controller's base layer and ignored.
  CISP_CMD_FLAG_NOOP = 1u << 10,
  // Global command that prints "[%s] CMD = %#04x [%s]\n" first when verbose.
  CISP_CMD_FLAG_VERBOSE_LINE = 1u << 11,
  // Never handed back to the host.
  CISP_CMD_FLAG_NO_ANSWER = 1u << 12,
  // Sent by the firmware to the host on "IO_T2H".
  CISP_CMD_FLAG_T2H = 1u << 13,
};

// Answer length of an entry: a fixed byte count or one of these.
enum : uint16_t {
  CISP_CMD_ANSWER_SLOT = 0,             // the argument word of the command's slot
  CISP_CMD_ANSWER_COMPLETION = 0xFFFE,  // by the state machine's completion
  CISP_CMD_ANSWER_NONE = 0xFFFF,        // not answered
};

// Handler the controller installs for an id: its owner, the command buffer,
// the received length, the answer length (in/out) and the extra status (out);
// returns 0 done, 1 not valid now, anything else failed.
typedef uint32_t (*tCIspCmdHandler)(void* owner, uCIspCmd* cmd, uint32_t length, uint32_t* answerLength,
                                    uint32_t* extraStatus);

struct sCIspCmdEntry {
  uint64_t id;
  const char* name;
  eCIspCmdGroup group;
  eCIspCmdRoute route;
  uint32_t flags;
  uint16_t minLength;  // bytes of the buffer the command reads or writes
  uint16_t answer;     // fixed answer length or CISP_CMD_ANSWER_*
  tCIspCmdHandler handler;
};

// The table, in groups (not sorted by id across groups).
extern sCIspCmdEntry g_CIspCmdTable[CISP_CMD_COUNT];

// High bytes of each command group.
struct sCIspCmdGroupSpan {
  eCIspCmdGroup group;
  uint8_t first;
  uint8_t last;
};
extern const sCIspCmdGroupSpan g_CIspCmdGroupSpans[CISP_CMD_GROUP_COUNT];

// Name of a command id, or null when the id is not in the table.
const char* GetString_eCIspCmdID(unsigned int id);

// Printable names where an id has none: the controller's name lookup and
// the profiling points.
#define CISP_CMD_UNKNOWN_ID_STRING "UNKNOWN ID"
#define CISP_CMD_UNKNOWN_COMMAND_STRING "UNKNOWN_COMMAND"

// Name of a command id, or `fallback` when the id is not in the table.
const char* CIspCmdNameOr(unsigned int id, const char* fallback);

// Entry of an id / of a full name ("CISP_CMD_..."), or null.
const sCIspCmdEntry* CIspCmdEntryGet(unsigned int id);
const sCIspCmdEntry* CIspCmdEntryByName(const char* name);

// Group of an id by its high byte (CISP_CMD_GROUP_NONE when no group has it).
eCIspCmdGroup CIspCmdGroupGet(unsigned int id);

// Route of an id the host sent; ids missing from the table are channel commands.
eCIspCmdRoute CIspCmdRouteGet(unsigned int id);

// Flags of an id (0 for ids missing from the table).
uint32_t CIspCmdFlagsGet(unsigned int id);

// Installs the handler of an id; -1 when the id is not in the table.
int CIspCmdHandlerSet(unsigned int id, tCIspCmdHandler handler);
tCIspCmdHandler CIspCmdHandlerGet(unsigned int id);
// Removes every installed handler (at tear-down).
void CIspCmdHandlersClear();

#endif
