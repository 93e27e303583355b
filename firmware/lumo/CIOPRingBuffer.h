// A single-producer, single-consumer ring of variable-length messages in
// memory shared with another processor (the always-on sensor coprocessor).
//
// The ring starts with a 192-byte header: data area size, format version,
// then the reader's offset and the writer's offset, each in a cache line of
// its own. Messages take 64-byte-aligned stretches of the data area: a
// 16-byte header and the payload. Each side writes only its own offset and
// cleans or invalidates exactly the bytes it touches, so no lock is shared.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"
#include "rtxcapi.h"

// Offsets and sizes of the ring header.
enum : u32 {
  IOP_RINGBUFFER_VERSION = 0x00070000u,
  IOP_RINGBUFFER_HEADER_SIZE = 192,
  IOP_RINGBUFFER_RDPTR_OFFSET = 64,
  IOP_RINGBUFFER_WRPTR_OFFSET = 128,
  IOP_RINGBUFFER_MSG_HEADER_SIZE = 16,
  IOP_RINGBUFFER_ALIGN = 64,
};

struct ringbufferInfo {
  u32 readOffset;
  u32 writeOffset;
  u32 messagesRead;
  u32 messagesWritten;
  u32 interrupts;
};

typedef int (*lumoIOPNotifyFn)(void* argument);
typedef u64 (*lumoTimeCodeFn)(void);

class CIOPRingBuffer : public CObject {
 public:
  CIOPRingBuffer(char const* name, CObject* parent, void* pBuffer, u64 bufLen, bool reader, int isrNbr, SEMA newMsgSema,
                 u64 regAddr, u32 regValue, bool init, lumoTimeCodeFn timeCode);
  ~CIOPRingBuffer() override;
  using CObject::Info;
  int Info() const override;

  // 0 when written, -1 when the ring has no room.
  int WriteMessage(void const* data, u32 length, u32 field, u32 type);
  // length: capacity in, payload length out. 0 when a message was read.
  int ReadMessage(void* buffer, u32* length, bool wait, u32* type, u32* field, u32* version);
  void DiscardAllMessage();
  void DebugInfo(ringbufferInfo* info);

  static int NewMessageInterruptHandler(void* self);

  // Bytes a message of `length` payload bytes takes in the data area.
  static u32 MessageSpan(u32 length) { return (length + 79u) & ~63u; }

 private:
  u32 Word(u32 offset) const;
  void SetWord(u32 offset, u32 value);
  u32 DataSize() const { return (u32)(bufLen - IOP_RINGBUFFER_HEADER_SIZE); }
  // Offsets read back from the peer that lie outside the data area.
  bool Corrupt(u32 r, u32 w) const;
  u8* Data() const { return pBuffer + IOP_RINGBUFFER_HEADER_SIZE; }
  void InvalidateHeader() const;

  u8* pBuffer;
  u64 bufLen;
  bool reader;
  lumoIOPNotifyFn peerNotifier;
  lumoTimeCodeFn timeCode;
  SEMA newMsgSema;
  u32 isrHandle;
  int isrNbr;
  u32 messagesRead;
  u32 messagesWritten;
  u32 interrupts;
  u32 intervalMax;
  u32 intervalMin;
  u64 lastInterrupt;
  u64 regAddr;
  u32 regValue;
};
