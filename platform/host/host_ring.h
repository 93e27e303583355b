// The host's end of one channel ring: the complementary ownership value and
// the same pairing rules as the firmware's end (a reply goes back in the slot
// of its request, strictly in order).
#pragma once

#include <cstdint>

namespace host {

struct Slot {
  uint32_t address = 0, length = 0, argument = 0;
};

class HostRing {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  HostRing() = default;
  // own: this side's ownership value; sendsFirst: this side writes every
  // slot with its value now and starts with the write index at 0.
  HostRing(uint8_t* ring, uint32_t slots, uint32_t own, bool oneWay);

  // Request/reply rings.
  bool Send(uint32_t address, uint32_t length, uint32_t argument);
  bool Receive(Slot* out);
  // One-way rings (the host only reads them).
  bool OneWayReceive(Slot* out);
  bool Available() const;

  uint32_t ReadIndex() const { return read_; }
  uint32_t WriteIndex() const { return write_; }
  uint32_t Slots() const { return slots_; }
  uint8_t* SlotAddress(uint32_t i) const { return ring_ + 64 * i; }
  uint64_t sent = 0, received = 0;

 private:
  uint32_t Word0(uint32_t i) const;
  uint32_t Next(uint32_t i) const { return i + 1 >= slots_ ? 0 : i + 1; }
  uint8_t* ring_ = nullptr;
  uint32_t slots_ = 0;
  uint32_t own_ = 0;
  bool oneWay_ = false;
  uint32_t read_ = kNone, write_ = kNone;
};

}  // namespace host
