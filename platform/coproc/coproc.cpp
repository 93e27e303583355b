/*
 * Passes messages through rings in shared memory, each with one writer and one reader. The writer
 * moves the write offset, the reader the read offset, and equal offsets mean empty, so a write
 * that would make them meet is refused. Coprocessor pairs two such rings: Send writes one and
 * raises the interrupt, while a doorbell write drains the other into onMessage.
 */
#include "coproc.h"

#include <cstring>

namespace coproc {

Ring::Ring(void* base, uint32_t size) : base_(static_cast<uint8_t*>(base)), size_(size) {}

Ring Ring::Create(void* base, uint32_t size, uint32_t format) {
  // Clearing the header zeroes both offsets, so the ring starts empty; the data area is left as it
  // was.
  std::memset(base, 0, kHeaderSize);
  Ring r(base, size);
  r.SetWord(0, size - kHeaderSize);
  r.SetWord(4, format << 16);
  return r;
}

uint32_t Ring::Word(uint32_t off) const {
  uint32_t v;
  std::memcpy(&v, base_ + off, 4);
  return v;
}

void Ring::SetWord(uint32_t off, uint32_t v) { std::memcpy(base_ + off, &v, 4); }

void Ring::PutHeader(uint32_t at, const Message& m, uint32_t length) {
  uint32_t h[4] = {m.type, length, m.field, 0};
  // Format 6 keeps the length in the first word, where format 7 has the type; Read picks the
  // matching offset.
  if (Format() == 6) h[0] = length, h[1] = 0, h[2] = 0;
  std::memcpy(Data() + at, h, sizeof h);
}

bool Ring::Write(const void* data, uint32_t length, uint32_t type, uint32_t field) {
  Message m;
  m.type = type;
  m.field = field;
  m.payload.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  return Write(m);
}

bool Ring::Write(const Message& m) {
  const uint32_t len = static_cast<uint32_t>(m.payload.size());
  // Header and payload rounded up to 64: 100 bytes take 116, hence 128.
  const uint32_t need = Span(len), size = DataSize();
  const uint32_t r = ReadOffset(), w = WriteOffset();
  uint32_t at = w, next;
  if (w < r) {
    if (w + need >= r) return false;
    next = w + need;
  } else if (w + need > size) {
    // The marker's length overshoots the end, which tells Read to wrap. With 1024 data bytes,
    // offset 960 and a 128-byte need, the message itself goes to 0.
    if (size - w >= kMessageHeader) PutHeader(w, m, len);  // marker: continue at the start
    if (need >= r) return false;
    at = 0;
    next = need;
  } else if (w + need == size) {
    // The next offset would be 0, equal to the reader's, and the full ring would look empty.
    if (r == 0) return false;
    next = 0;
  } else {
    next = w + need;
  }
  PutHeader(at, m, len);
  if (len) std::memcpy(Data() + at + kMessageHeader, m.payload.data(), len);
  // Published last, once header and payload are in place.
  SetWord(kWriteOffset, next);
  return true;
}

bool Ring::Read(Message* m) {
  uint32_t r = ReadOffset();
  const uint32_t w = WriteOffset(), size = DataSize();
  if (r == w || r >= size || w >= size) return false;
  auto length = [&](uint32_t at) {
    uint32_t v;
    std::memcpy(&v, Data() + at + (Format() == 6 ? 0 : 4), 4);
    return v;
  };
  if (r > w && (size - r < kMessageHeader || r + Span(length(r)) > size)) r = 0;
  const uint32_t len = length(r);
  // A length running past the area is refused and the read offset stays put.
  if (r + Span(len) > size) return false;
  if (Format() == 6) {
    m->type = m->field = 0;
  } else {
    std::memcpy(&m->type, Data() + r, 4);
    std::memcpy(&m->field, Data() + r + 8, 4);
  }
  m->payload.assign(Data() + r + kMessageHeader, Data() + r + kMessageHeader + len);
  uint32_t next = r + Span(len);
  // Moved after the payload is copied, since the writer may then reuse the space.
  SetWord(kReadOffset, next == size ? 0 : next);
  return true;
}

Coprocessor::Coprocessor(void* toFirmware, uint32_t toSize, void* fromFirmware, uint32_t fromSize)
    : to_(toFirmware, toSize),
      from_(fromFirmware, fromSize),
      toBase_(toFirmware),
      toSize_(toSize),
      fromBase_(fromFirmware),
      fromSize_(fromSize) {}

// Recreating the rings drops whatever was still unread in them.
void Coprocessor::LayOut(uint32_t format) {
  to_ = Ring::Create(toBase_, toSize_, format);
  from_ = Ring::Create(fromBase_, fromSize_, format);
}

bool Coprocessor::Send(const void* data, uint32_t length, uint32_t type, uint32_t field) {
  if (!to_.Write(data, length, type, field)) return false;
  if (raise) raise();
  return true;
}

std::vector<Message> Coprocessor::Drain() {
  std::vector<Message> out;
  Message m;
  while (from_.Read(&m)) out.push_back(m);
  return out;
}

uint64_t Coprocessor::Read(uint64_t, unsigned) { return 0; }

void Coprocessor::Write(uint64_t offset, uint64_t, unsigned) {
  if (offset == 0) {
    ++doorbells;
    // Without a handler the messages stay in the ring for a later Drain.
    if (onMessage)
      for (const Message& m : Drain()) onMessage(m);
  } else if (offset == 4) {
    ++acks;
  }
}

}  // namespace coproc
