/*
 * Runs the part as a byte-level state machine: Select restarts the phase, WriteByte takes two
 * address bytes and then fills a page buffer, and StopCondition copies that buffer to memory.
 * Reads and writes share pointer_, which is how a random read finds the address left by the write
 * before it.
 */
#include "eeprom.h"

namespace chips {

Eeprom::Eeprom(unsigned size, uint8_t address) : Chip(address), memory_(size, 0xFF), page_(kPage), pageSet_(kPage) {}

void Eeprom::Load(std::vector<uint8_t> const& image, unsigned at) {
  for (size_t i = 0; i < image.size() && at + i < memory_.size(); ++i) memory_[at + i] = image[i];
}

bool Eeprom::Select(bool read) {
  bool ack = Chip::Select(read);
  // Counts refused selections too, so each busy poll uses up one of nackAfterSelects.
  ++selects;
  if (nackAfterSelects >= 0 && selects > unsigned(nackAfterSelects)) ack = false;
  if (board::Now() < busyUntil_) ack = false;  // inside the write cycle
  if (!ack) return false;
  reading_ = read;
  phase_ = 0;
  if (read) readStarts.push_back(pointer_);
  return true;
}

bool Eeprom::WriteByte(uint8_t byte) {
  // Works as a mask because the sizes are powers of two: with 32,768 bytes, 0x8005 becomes 5.
  unsigned mask = unsigned(memory_.size()) - 1;
  if (phase_ < 2) {
    pointer_ = phase_ == 0 ? unsigned(byte) << 8 : (pointer_ | byte);
    pointer_ &= mask;
    if (++phase_ == 2) {
      pageBase_ = pointer_ & ~(kPage - 1);
      pageOffset_ = pointer_ & (kPage - 1);
      pageDirty_ = false;
      pageSet_.assign(kPage, false);
    }
    return true;
  }
  if (writeProtect) return true;
  page_[pageOffset_] = byte;
  pageSet_[pageOffset_] = true;
  // From offset 62, four bytes land at 62, 63, 0 and 1.
  pageOffset_ = (pageOffset_ + 1) % kPage;
  pageDirty_ = true;
  return true;
}

uint8_t Eeprom::ReadByte() {
  uint8_t value = memory_[pointer_];
  pointer_ = (pointer_ + 1) % unsigned(memory_.size());
  return value;
}

void Eeprom::StopCondition() {
  if (pageDirty_) {
    for (unsigned i = 0; i < kPage; ++i)
      if (pageSet_[i]) memory_[pageBase_ + i] = page_[i];
    // The internal address ends after the last byte written, inside the page.
    pointer_ = pageBase_ + pageOffset_;
    busyUntil_ = board::Now() + kWriteCycle;
  }
  pageDirty_ = false;
  phase_ = 0;
}

}  // namespace chips
