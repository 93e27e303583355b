/*
 * Passes slots between two sides by bit 0 of each slot's first word: a slot belongs to this side
 * while the bit equals own_. On request/reply rings, Send and Receive move two indices that hold
 * each other back, and kNone means that there is nothing to write or to wait for. One-way rings
 * use only the read index.
 */
#include "host_ring.h"

#include <atomic>
#include <cstring>

#include "host_layout.h"

namespace host {

HostRing::HostRing(uint8_t* ring, uint32_t slots, uint32_t own, bool oneWay)
    : ring_(ring), slots_(slots), own_(own & 1), oneWay_(oneWay) {
  // With ownership value 1 this side sends first, so it claims all slots and has no reply to await
  // yet.
  if (own_ == 1 && !oneWay_) {
    for (uint32_t i = 0; i < slots_; ++i) {
      std::memset(SlotAddress(i), 0, 64);
      Store32(SlotAddress(i), own_);
    }
    read_ = kNone;
    write_ = 0;
  } else {
    read_ = 0;
    write_ = oneWay_ ? kNone : kNone;
  }
}

uint32_t HostRing::Word0(uint32_t i) const {
  std::atomic_thread_fence(std::memory_order_acquire);
  return Load32(SlotAddress(i));
}

bool HostRing::Send(uint32_t address, uint32_t length, uint32_t argument) {
  if (write_ == kNone || slots_ == 0) return false;
  uint8_t* s = SlotAddress(write_);
  Store32(s + 4, length);
  Store32(s + 8, argument);
  // Length and argument must be visible before the first word hands the slot over.
  std::atomic_thread_fence(std::memory_order_release);
  Store32(s, (address & ~3u) | (own_ ^ 1));
  if (read_ == kNone) read_ = write_;
  uint32_t next = Next(write_);
  // Catching up with the oldest unanswered slot closes sending: with 8 slots, the eighth Send
  // without a Receive leaves kNone.
  write_ = next == read_ ? kNone : next;
  ++sent;
  return true;
}

bool HostRing::Receive(Slot* out) {
  if (read_ == kNone || slots_ == 0) return false;
  uint32_t w0 = Word0(read_);
  if ((w0 & 1) != own_) return false;
  const uint8_t* s = SlotAddress(read_);
  out->address = w0 & ~3u;
  out->length = Load32(s + 4);
  out->argument = Load32(s + 8);
  // The slot just received becomes the next one to write, which puts a reply in its request's
  // slot.
  if (write_ == kNone) write_ = read_;
  uint32_t next = Next(read_);
  read_ = next == write_ ? kNone : next;
  ++received;
  return true;
}

bool HostRing::OneWayReceive(Slot* out) {
  if (slots_ == 0) return false;
  uint32_t w0 = Word0(read_);
  if ((w0 & 1) != own_) return false;
  const uint8_t* s = SlotAddress(read_);
  out->address = w0 & ~3u;
  out->length = Load32(s + 4);
  out->argument = Load32(s + 8);
  std::atomic_thread_fence(std::memory_order_release);
  Store32(SlotAddress(read_), (own_ ^ 1) | 2u);  // back to the writer, empty
  read_ = Next(read_);
  ++received;
  return true;
}

bool HostRing::Available() const { return read_ != kNone && slots_ != 0 && (Word0(read_) & 1) == own_; }

}  // namespace host
