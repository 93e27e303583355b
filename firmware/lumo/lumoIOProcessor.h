// The ring-slot layer of the host channels: one message reference per 64-byte
// slot, handed between the firmware and the host by one ownership bit. A reply
// travels back in the slot of its request, strictly in order.
#pragma once

#include "lumo/lumoTypes.h"

extern "C" {

// One slot of a host channel ring.
struct lumoDwPMessageEntry {
  u32 word0;  // bits 2..31 message address, bit 1 one-way ring, bit 0 owner
  u32 length;
  u32 argument;
  u8 unused[52];
};
static_assert(sizeof(lumoDwPMessageEntry) == 64, "a slot is 64 bytes");

enum : u32 {
  IOP_CHANNEL_OWNER = 1u,
  IOP_CHANNEL_UNIDIRECTIONAL = 2u,
  IOP_CHANNEL_NONE = 0xFFFFFFFFu,
};

typedef void (*lumoIOPDoorbellFn)(void* argument);
typedef void* (*lumoIOPAllocFn)(size_t count, size_t size);
typedef void (*lumoIOPReleaseFn)(void* pointer);
typedef void (*lumoIOPLockFn)(void* lockArgument);
typedef void (*lumoIOPLineFn)(void const* address);

// One side's end of a ring.
struct sIOProcessorChannel {
  lumoIOPDoorbellFn doorbell;
  void* doorbellArgument;
  u32 flags;
  i32 slots;
  lumoDwPMessageEntry* ring;
  u32 readIndex;
  u32 writeIndex;
  u32 received;
  u32 sent;
};

void IOProcessorInit(lumoIOPAllocFn allocator, lumoIOPReleaseFn release, lumoIOPLockFn lock, lumoIOPLockFn unlock,
                     void* lockArgument, lumoIOPLineFn clean, lumoIOPLineFn invalidate);
sIOProcessorChannel* IOProcessorChannelCreate(u32 flags, void* ring, i32 slots, lumoIOPDoorbellFn doorbell,
                                              void* doorbellArgument);
void IOProcessorChannelDelete(sIOProcessorChannel* endpoint);
int IOProcessorChannelSend(sIOProcessorChannel* endpoint, u32 address, u32 length, u32 argument);
int IOProcessorChannelReceive(sIOProcessorChannel* endpoint, u32* address, u32* length, u32* argument);
int IOProcessorChannelUnidirectionalSend(sIOProcessorChannel* endpoint, u32 address, u32 length, u32 argument);
int IOProcessorChannelUnidirectionalReceive(sIOProcessorChannel* endpoint, u32* address, u32* length, u32* argument);
int IOProcessorChannelMessageAvailable(sIOProcessorChannel* endpoint);
void IOProcessorChannelStats(sIOProcessorChannel* endpoint, u32* sent, u32* received, u32* readIndex, u32* writeIndex);

// The ring lock of this core: IRQs masked; the word keeps whether they were enabled.
void ChannelInterruptLock(void* stateWord);
void ChannelInterruptUnlock(void* stateWord);

// The firmware's flags for a channel type: 0 -> 0, 1 -> 1, 2 -> 3.
u32 IOProcessorChannelFlags(u32 type);
}
