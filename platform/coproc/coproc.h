// The always-on sensor coprocessor's side of its message rings with the
// camera processor: one ring it writes (motion samples towards the camera
// firmware) and one it reads (commands from the firmware).
//
// A ring: a 192-byte header (data size, format version, the reader's offset
// at +64, the writer's offset at +128), then the data area of 64-byte aligned
// messages, each a 16-byte header and its payload. Format 7 headers carry
// type, length and field; format 6 headers only the length.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <board/sim.h>

namespace coproc {

constexpr uint32_t kHeaderSize = 192;
constexpr uint32_t kReadOffset = 64;
constexpr uint32_t kWriteOffset = 128;
constexpr uint32_t kMessageHeader = 16;

struct Message {
  uint32_t type = 0;
  uint32_t field = 0;
  std::vector<uint8_t> payload;
};

// One end of a ring in shared memory. The coprocessor needs no cache
// maintenance (the memory is coherent from its side).
class Ring {
 public:
  // Takes over a ring laid out by the other side.
  Ring(void* base, uint32_t size);
  // Lays the ring out (header cleared, data size, version).
  static Ring Create(void* base, uint32_t size, uint32_t format = 7);

  uint32_t DataSize() const { return Word(0); }
  uint32_t Format() const { return Word(4) >> 16; }
  uint32_t ReadOffset() const { return Word(kReadOffset); }
  uint32_t WriteOffset() const { return Word(kWriteOffset); }
  static uint32_t Span(uint32_t length) { return (length + kMessageHeader + 63u) & ~63u; }

  // Writer: false when the ring has no room (the reader is too far behind).
  bool Write(const Message& m);
  bool Write(const void* data, uint32_t length, uint32_t type = 0, uint32_t field = 0);
  // Reader: false when the ring is empty.
  bool Read(Message* m);
  bool Empty() const { return ReadOffset() == WriteOffset(); }

 private:
  uint32_t Word(uint32_t off) const;
  void SetWord(uint32_t off, uint32_t v);
  uint8_t* Data() const { return base_ + kHeaderSize; }
  void PutHeader(uint32_t at, const Message& m, uint32_t length);

  uint8_t* base_;
  [[maybe_unused]] uint32_t size_;  // the ring's size as created
};

// The coprocessor: its two rings and its doorbells. The firmware rings the
// coprocessor by writing a register (the model maps a small device for it);
// the coprocessor signals new messages through `raise` (an interrupt line of
// the camera processor, wired by whoever builds the board).
class Coprocessor : public board::Device {
 public:
  // toFirmware: the ring the firmware reads; fromFirmware: the one it writes.
  Coprocessor(void* toFirmware, uint32_t toSize, void* fromFirmware, uint32_t fromSize);

  // Lays out both rings from this side.
  void LayOut(uint32_t format = 7);
  Ring& ToFirmware() { return to_; }
  Ring& FromFirmware() { return from_; }

  // Writes a message and signals the firmware; false when the ring is full.
  bool Send(const void* data, uint32_t length, uint32_t type = 0, uint32_t field = 0);
  // Everything the firmware has written so far, in order.
  std::vector<Message> Drain();

  std::function<void()> raise;                    // new message for the firmware
  std::function<void(const Message&)> onMessage;  // called for each drained message on a doorbell
  uint64_t doorbells = 0;
  uint64_t acks = 0;

  // The doorbell device: offset 0 is the firmware's doorbell to the
  // coprocessor (drains the ring), offset 4 the acknowledgement of the
  // coprocessor's interrupt.
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;

 private:
  Ring to_;
  Ring from_;
  void* toBase_;
  uint32_t toSize_;
  void* fromBase_;
  uint32_t fromSize_;
};

}  // namespace coproc
