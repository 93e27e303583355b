// Checks of a host command buffer before any handler touches it: the buffer
// must hold its header, a channel command its channel word, and a global
// command every byte its handler reads or writes, counted entries included.
#ifndef COMMON_CONTROLLER_TARGET_CISPCMDCHECK_H
#define COMMON_CONTROLLER_TARGET_CISPCMDCHECK_H

#include <stdint.h>

enum eCIspCmdCheck : uint32_t {
  CISP_CMD_CHECK_OK = 0,
  CISP_CMD_CHECK_NO_HEADER,        // shorter than the 8-byte header: no status can be written
  CISP_CMD_CHECK_NO_CHANNEL_WORD,  // channel command shorter than 12 bytes
  CISP_CMD_CHECK_SHORT,            // shorter than the command's parameters
  CISP_CMD_CHECK_COUNT,            // an entry count above what the command can hold
};

// Checks `length` bytes at `buffer`; on CISP_CMD_CHECK_SHORT *needed (when
// given) receives the length the command needs. A failed check is answered
// with status 1 (failed) without running the command, except
// CISP_CMD_CHECK_NO_HEADER, which leaves the buffer untouched.
eCIspCmdCheck CIspCmdLengthCheck(const void* buffer, uint32_t length, uint32_t* needed);

// Printable name of a check result.
const char* CIspCmdCheckString(eCIspCmdCheck check);

#endif
