/*
 * Passes message references through a ring shared with a peer, using the owner bit in word0 to say
 * whose turn a slot is. An endpoint may touch a slot when that bit equals the one in its own
 * flags, and it hands the slot over by writing the opposite value. The two-way calls also track
 * free and outstanding slots through readIndex and writeIndex, while the one-way calls rely on the
 * owner bit alone. Locking, cache upkeep and allocation go through hooks, so IOProcessorInit has
 * to run before a channel is created.
 */
#include "lumo/lumoIOProcessor.h"

#include "lumo/lumoArm.h"

namespace {

// A null lock, cache or release hook just skips its step, but without an allocator no channel can
// be created.
struct sHooks {
  lumoIOPAllocFn allocator;
  lumoIOPReleaseFn release;
  lumoIOPLockFn lock;
  lumoIOPLockFn unlock;
  void* lockArgument;
  lumoIOPLineFn clean;
  lumoIOPLineFn invalidate;
};
sHooks hooks;

// The lock word when nobody installed one of their own.
u32 defaultLockWord;

void Lock() {
  if (hooks.lock != nullptr) hooks.lock(hooks.lockArgument);
}
void Unlock() {
  if (hooks.unlock != nullptr) hooks.unlock(hooks.lockArgument);
}
void Clean(lumoDwPMessageEntry const* slot) {
  if (hooks.clean != nullptr) hooks.clean(slot);
}
void Invalidate(lumoDwPMessageEntry const* slot) {
  if (hooks.invalidate != nullptr) hooks.invalidate(slot);
}
// Wraps at the end of the ring: with 4 slots, 2 gives 3 and 3 gives 0.
u32 Next(sIOProcessorChannel const* ep, u32 index) { return index + 1 >= (u32)ep->slots ? 0 : index + 1; }

// Slot accesses go through volatile: the host changes the ring behind our back.
u32 Word0(lumoDwPMessageEntry const* slot) { return *static_cast<u32 const volatile*>(&slot->word0); }
void Put(lumoDwPMessageEntry* slot, u32 word0, u32 length, u32 argument) {
  *static_cast<u32 volatile*>(&slot->length) = length;
  *static_cast<u32 volatile*>(&slot->argument) = argument;
  // Length and argument must be visible before the slot changes hands.
  __atomic_thread_fence(__ATOMIC_RELEASE);
  *static_cast<u32 volatile*>(&slot->word0) = word0;
  // The word0 store has to complete before the line is cleaned and before the caller rings the
  // doorbell, or the peer could wake to the old slot.
  ArmDataSyncBarrier();
  Clean(slot);
}
// Callers test the owner bit first; the acquire fence keeps the length and argument reads from
// moving ahead of that test. The low two bits of word0 are flags and are masked off the address.
void Take(lumoDwPMessageEntry const* slot, u32* address, u32* length, u32* argument) {
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  if (address != nullptr) *address = Word0(slot) & ~3u;
  if (length != nullptr) *length = *static_cast<u32 const volatile*>(&slot->length);
  if (argument != nullptr) *argument = *static_cast<u32 const volatile*>(&slot->argument);
}

}  // namespace

extern "C" {

void IOProcessorInit(lumoIOPAllocFn allocator, lumoIOPReleaseFn release, lumoIOPLockFn lock, lumoIOPLockFn unlock,
                     void* lockArgument, lumoIOPLineFn clean, lumoIOPLineFn invalidate) {
  hooks.allocator = allocator;
  hooks.release = release;
  hooks.lock = lock;
  hooks.unlock = unlock;
  // ChannelInterruptLock saves the interrupt state through this pointer, so a caller who passes
  // null still gets a word to keep it in.
  hooks.lockArgument = lockArgument != nullptr ? lockArgument : &defaultLockWord;
  hooks.clean = clean;
  hooks.invalidate = invalidate;
}

u32 IOProcessorChannelFlags(u32 type) {
  switch (type) {
    case 0: return 0;
    case 1: return IOP_CHANNEL_OWNER;
    default: return IOP_CHANNEL_OWNER | IOP_CHANNEL_UNIDIRECTIONAL;
  }
}

sIOProcessorChannel* IOProcessorChannelCreate(u32 flags, void* ring, i32 slots, lumoIOPDoorbellFn doorbell,
                                              void* doorbellArgument) {
  if (hooks.allocator == nullptr) return nullptr;
  sIOProcessorChannel* ep = static_cast<sIOProcessorChannel*>(hooks.allocator(1, sizeof(sIOProcessorChannel)));
  if (ep == nullptr) return nullptr;
  ep->doorbell = doorbell;
  ep->doorbellArgument = doorbellArgument;
  ep->flags = flags;
  ep->slots = slots;
  ep->ring = static_cast<lumoDwPMessageEntry*>(ring);
  ep->received = 0;
  ep->sent = 0;
  // The side without the owner flag starts out waiting at slot 0 with nothing to write into, and
  // leaves the ring contents alone. It gains a writable slot only by receiving.
  if ((flags & IOP_CHANNEL_OWNER) == 0) {
    ep->readIndex = 0;
    ep->writeIndex = IOP_CHANNEL_NONE;
  } else {
    // Writing its own flags into each slot marks the whole ring as this side's to fill.
    for (i32 i = 0; i < slots; ++i) Put(&ep->ring[i], flags, 0, 0);
    ep->readIndex = IOP_CHANNEL_NONE;
    ep->writeIndex = 0;
  }
  return ep;
}

void IOProcessorChannelDelete(sIOProcessorChannel* endpoint) {
  if (endpoint != nullptr && hooks.release != nullptr) hooks.release(endpoint);
}

// Needs no look at the owner bit, since a valid writeIndex already means the slot is this side's.
// Answers -1 when no slot is free.
int IOProcessorChannelSend(sIOProcessorChannel* ep, u32 address, u32 length, u32 argument) {
  if (ep == nullptr || ep->slots <= 0) return -1;
  Lock();
  if (ep->writeIndex == IOP_CHANNEL_NONE) {
    Unlock();
    return -1;
  }
  // Flipping the owner bit gives the slot away: flags 3 with address 0x80001000 store 0x80001002.
  Put(&ep->ring[ep->writeIndex], ((ep->flags ^ IOP_CHANNEL_OWNER) & 3u) | (address & ~3u), length, argument);
  // With nothing outstanding, this slot is the first one an answer can come back in.
  if (ep->readIndex == IOP_CHANNEL_NONE) ep->readIndex = ep->writeIndex;
  u32 next = Next(ep, ep->writeIndex);
  // Catching up with readIndex means the ring is full. With 4 slots, read 0 and write 3, the next
  // index is 0, so writeIndex becomes NONE until a receive frees a slot.
  ep->writeIndex = next == ep->readIndex ? IOP_CHANNEL_NONE : next;
  ep->sent += 1;
  Unlock();
  // Rung after the unlock, so the callback does not run with the ring lock held.
  if (ep->doorbell != nullptr) ep->doorbell(ep->doorbellArgument);
  return 0;
}

int IOProcessorChannelReceive(sIOProcessorChannel* ep, u32* address, u32* length, u32* argument) {
  if (ep == nullptr || ep->slots <= 0) return -1;
  Lock();
  if (ep->readIndex == IOP_CHANNEL_NONE) {
    Unlock();
    return -1;
  }
  lumoDwPMessageEntry* slot = &ep->ring[ep->readIndex];
  // Drops any cached copy of the line, so that the owner bit tested next is the one the peer
  // wrote.
  Invalidate(slot);
  if ((Word0(slot) & IOP_CHANNEL_OWNER) != (ep->flags & IOP_CHANNEL_OWNER)) {
    Unlock();
    return -1;
  }
  Take(slot, address, length, argument);
  // The slot just read becomes the first writable one, which is how a reply lands in the slot of
  // its request. Take has to come first, as a later send overwrites the slot.
  if (ep->writeIndex == IOP_CHANNEL_NONE) ep->writeIndex = ep->readIndex;
  u32 next = Next(ep, ep->readIndex);
  ep->readIndex = next == ep->writeIndex ? IOP_CHANNEL_NONE : next;
  ep->received += 1;
  Unlock();
  return 0;
}

int IOProcessorChannelUnidirectionalSend(sIOProcessorChannel* ep, u32 address, u32 length, u32 argument) {
  // The unsigned compare also rejects IOP_CHANNEL_NONE, so the receiving end of a one-way ring
  // cannot send.
  if (ep == nullptr || ep->slots <= 0 || ep->writeIndex >= (u32)ep->slots) return -1;
  Lock();
  lumoDwPMessageEntry* slot = &ep->ring[ep->writeIndex];
  Invalidate(slot);
  if ((Word0(slot) & IOP_CHANNEL_OWNER) != (ep->flags & IOP_CHANNEL_OWNER)) {
    Unlock();
    return -1;
  }
  Put(slot, ((ep->flags ^ IOP_CHANNEL_OWNER) & 3u) | (address & ~3u), length, argument);
  ep->writeIndex = Next(ep, ep->writeIndex);
  ep->sent += 1;
  Unlock();
  if (ep->doorbell != nullptr) ep->doorbell(ep->doorbellArgument);
  return 0;
}

int IOProcessorChannelUnidirectionalReceive(sIOProcessorChannel* ep, u32* address, u32* length, u32* argument) {
  if (ep == nullptr || ep->slots <= 0 || ep->readIndex >= (u32)ep->slots) return -1;
  Lock();
  lumoDwPMessageEntry* slot = &ep->ring[ep->readIndex];
  Invalidate(slot);
  if ((Word0(slot) & IOP_CHANNEL_OWNER) != (ep->flags & IOP_CHANNEL_OWNER)) {
    Unlock();
    return -1;
  }
  // Copy the fields out before word0 is given back below, because the sender may refill the slot
  // from then on.
  Take(slot, address, length, argument);
  *static_cast<u32 volatile*>(&slot->word0) = (ep->flags ^ IOP_CHANNEL_OWNER) & 3u;
  Clean(slot);
  ep->readIndex = Next(ep, ep->readIndex);
  ep->received += 1;
  Unlock();
  return 0;
}

// Only peeks: the indices stay put and the message is still there for the receive call.
int IOProcessorChannelMessageAvailable(sIOProcessorChannel* ep) {
  if (ep == nullptr || ep->slots <= 0) return 0;
  Lock();
  int available = 0;
  if (ep->readIndex != IOP_CHANNEL_NONE && ep->readIndex < (u32)ep->slots) {
    lumoDwPMessageEntry* slot = &ep->ring[ep->readIndex];
    Invalidate(slot);
    available = (Word0(slot) & IOP_CHANNEL_OWNER) == (ep->flags & IOP_CHANNEL_OWNER) ? 1 : 0;
  }
  Unlock();
  return available;
}

// Takes no lock, so the four values may stem from different moments while traffic runs; an index
// can be IOP_CHANNEL_NONE.
void IOProcessorChannelStats(sIOProcessorChannel* ep, u32* sent, u32* received, u32* readIndex, u32* writeIndex) {
  if (ep == nullptr) return;
  if (sent != nullptr) *sent = ep->sent;
  if (received != nullptr) *received = ep->received;
  if (readIndex != nullptr) *readIndex = ep->readIndex;
  if (writeIndex != nullptr) *writeIndex = ep->writeIndex;
}

void ChannelInterruptLock(void* stateWord) {
  // Masking comes before the store, so the shared word is not overwritten by an interrupt on this
  // core. Do not nest on one word: the inner lock would record "disabled" and the outer unlock
  // would leave IRQs masked.
  int was = ArmDisableInterrupts();
  if (stateWord != nullptr) *static_cast<u32*>(stateWord) = (u32)was;
}

void ChannelInterruptUnlock(void* stateWord) {
  if (stateWord != nullptr && *static_cast<u32*>(stateWord) != 0) ArmEnableInterrupts();
}

}  // extern "C"
