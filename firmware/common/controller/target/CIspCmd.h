// The host command buffer: the header every command starts with, the channel
// command header, the status codes written back and the channel word.
//
// Layout (little endian, offsets in bytes):
//   0  u32 reserved   not interpreted; records the firmware builds leave it 0
//   4  u16 command id an eCIspCmdID value
//   6  u16 status     written before the buffer goes back to the host
//   8  ...            global commands: parameters
//   8  u32 channel    channel commands: the channel word, parameters from 12
//
// The same header travels the other way on "IO_T2H" for notifications and
// remote calls.
#ifndef COMMON_CONTROLLER_TARGET_CISPCMD_H
#define COMMON_CONTROLLER_TARGET_CISPCMD_H

#include <stdint.h>
#include <stddef.h>
#include <string.h>

struct sCIspControllerCmdHdr {
  uint32_t reserved;
  uint16_t cmdID;
  uint16_t status;
};

struct sCIspControllerCmdHdrCh {
  uint32_t reserved;
  uint16_t cmdID;
  uint16_t status;
  uint32_t channel;  // channel word
};

// Every command buffer; the commands' own payload structures join it where
// the handlers that read them live.
union uCIspCmd {
  sCIspControllerCmdHdr hdr;
  sCIspControllerCmdHdrCh hdrCh;
};

static_assert(sizeof(sCIspControllerCmdHdr) == 8, "command header is 8 bytes");
static_assert(sizeof(sCIspControllerCmdHdrCh) == 12, "channel command header is 12 bytes");
static_assert(offsetof(sCIspControllerCmdHdr, cmdID) == 4, "command id at 4");
static_assert(offsetof(sCIspControllerCmdHdr, status) == 6, "status at 6");
static_assert(offsetof(sCIspControllerCmdHdrCh, channel) == 8, "channel word at 8");

enum : uint32_t {
  CISP_CMD_HDR_SIZE = 8,      // reserved, id, status
  CISP_CMD_HDR_CH_SIZE = 12,  // plus the channel word
  CISP_CMD_ID_OFFSET = 4,
  CISP_CMD_STATUS_OFFSET = 6,
  CISP_CMD_CHANNEL_OFFSET = 8,
  CISP_CMD_PARAM_OFFSET = 8,      // first parameter of a global command
  CISP_CMD_CH_PARAM_OFFSET = 12,  // first parameter of a channel command
};

// Status (u16 at 6).
enum eCIspCmdStatus : uint16_t {
  CISP_CMD_STATUS_DONE = 0,         // cleared when the command is taken
  CISP_CMD_STATUS_FAILED = 1,       // a handler or a state-machine step failed
  CISP_CMD_STATUS_INVALID_NOW = 2,  // refused by the firmware or channel state
};

// Channel word (u32 at 8).
enum : uint32_t {
  CISP_CH_WORD_CHANNEL = 0x0000FFFFu,  // bits 0-15: channel number
  CISP_CH_WORD_MASK_SHIFT = 16,        // bits 16-30: channel mask, 0 = none
  CISP_CH_WORD_MASK = 0x7FFFu,
  CISP_CH_WORD_MULTI = 0x80000000u,  // bit 31: multi-channel command
};

inline uint32_t CIspChWordChannel(uint32_t word) { return word & CISP_CH_WORD_CHANNEL; }
inline uint32_t CIspChWordMask(uint32_t word) { return (word >> CISP_CH_WORD_MASK_SHIFT) & CISP_CH_WORD_MASK; }
inline bool CIspChWordIsMulti(uint32_t word) { return (word & CISP_CH_WORD_MULTI) != 0; }
// The word with bits 0-15 replaced by one target channel, as handlers see it.
inline uint32_t CIspChWordWithChannel(uint32_t word, uint32_t channel) {
  return (word & ~CISP_CH_WORD_CHANNEL) | (channel & CISP_CH_WORD_CHANNEL);
}

// Unaligned-safe field access into a command buffer; the caller has checked
// the offset against the buffer's length.
inline uint16_t CIspCmdRead16(const void* buffer, uint32_t offset) {
  uint16_t v;
  memcpy(&v, static_cast<const uint8_t*>(buffer) + offset, sizeof v);
  return v;
}
inline uint32_t CIspCmdRead32(const void* buffer, uint32_t offset) {
  uint32_t v;
  memcpy(&v, static_cast<const uint8_t*>(buffer) + offset, sizeof v);
  return v;
}
inline void CIspCmdWrite16(void* buffer, uint32_t offset, uint16_t v) {
  memcpy(static_cast<uint8_t*>(buffer) + offset, &v, sizeof v);
}
inline void CIspCmdWrite32(void* buffer, uint32_t offset, uint32_t v) {
  memcpy(static_cast<uint8_t*>(buffer) + offset, &v, sizeof v);
}

#endif
