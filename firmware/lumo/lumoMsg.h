// The framework message: 176 bytes copied by value through pipes and
// carried inside IO-object commands.
#ifndef LUMO_LUMOMSG_H
#define LUMO_LUMOMSG_H

#include <stdint.h>
#include <stddef.h>

class CBuffer;

constexpr uint32_t LUMO_MSG_DATA = 0x01;
constexpr uint32_t LUMO_MSG_BUFFREF = 0x02;
constexpr uint32_t LUMO_MSG_CMD = 0x04;

constexpr uint32_t LUMO_MSG_PAYLOAD_MAX = 160;
constexpr uint32_t LUMO_MSG_CMD_ARGS_MAX = 156;
constexpr uint32_t LUMO_MSG_BUFFREF_MAX = 14;
constexpr uint32_t LUMO_MSG_BUFFREF_BASE = 120;  // count word + 14 buffer pointers
constexpr uint32_t LUMO_MSG_BUFFREF_EXTRA_MAX = 40;

struct lumoMsg {
  uint32_t header;  // kind << 24 | (sequence & 0xFFFF) << 8 | payload size
  uint32_t reserved;
  uint64_t sendingTask;  // used when the message travels in an IO-object command
  uint8_t payload[LUMO_MSG_PAYLOAD_MAX];
};

struct lumoMsgBuffRef {
  uint32_t header;
  uint32_t reserved;
  uint64_t sendingTask;
  uint64_t count;
  CBuffer* buffers[LUMO_MSG_BUFFREF_MAX];
  uint8_t extra[LUMO_MSG_BUFFREF_EXTRA_MAX];
};

static_assert(sizeof(lumoMsg) == 176, "lumoMsg is 176 bytes");
static_assert(sizeof(lumoMsgBuffRef) == 176, "lumoMsgBuffRef is 176 bytes");
static_assert(offsetof(lumoMsgBuffRef, buffers) == 24, "buffer list at offset 24");
static_assert(offsetof(lumoMsgBuffRef, extra) == 136, "extra bytes at offset 136");

inline uint32_t lumoMsgHeader(uint32_t kind, uint64_t sequence, uint32_t size) {
  return (kind << 24) | ((uint32_t)(sequence & 0xFFFF) << 8) | (size & 0xFF);
}
inline uint32_t lumoMsgKind(uint32_t header) { return header >> 24; }
inline uint32_t lumoMsgSequence(uint32_t header) { return (header >> 8) & 0xFFFF; }
inline uint32_t lumoMsgSize(uint32_t header) { return header & 0xFF; }

#endif
