// The camera module's serial EEPROM behind an I2C bus: 128 or 256 Kbit, a
// two-byte memory address sent most significant byte first.
//
// Address rules, as the part has them:
// - a write starts with the two address bytes; address bits above the part
//   size are ignored;
// - a read continues from the internal address (a random read is the address
//   write, then a repeated start and the read) and rolls over from the last
//   byte to byte 0;
// - data bytes of a write fill a 64-byte page buffer, wrapping inside the
//   page; the page is committed at the stop, and for the write-cycle time after
//   it the part does not acknowledge its address (acknowledge polling);
// - with the write-protect line set, data bytes are acknowledged and dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "i2c.h"

namespace chips {

class Eeprom : public Chip {
 public:
  static constexpr uint8_t kAddress = 0x51;
  static constexpr unsigned kPage = 64;
  static constexpr board::Time kWriteCycle = 5 * board::kMillisecond;

  // `size`: 16,384 or 32,768 bytes; erased (0xFF) until loaded.
  explicit Eeprom(unsigned size = 32768, uint8_t address = kAddress);

  // Host side: the whole content, and an image put at an address (the rest
  // keeps its value; an image longer than the part is cut).
  std::vector<uint8_t> const& Content() const { return memory_; }
  void Load(std::vector<uint8_t> const& image, unsigned at = 0);
  unsigned Size() const { return unsigned(memory_.size()); }

  bool writeProtect = false;
  // Acknowledges this many address selections, then none (-1 off): a part
  // that drops out in the middle of a chunked transfer.
  int nackAfterSelects = -1;
  // Host side: address selections seen, and the memory address each read
  // transfer started at.
  unsigned selects = 0;
  std::vector<unsigned> readStarts;

  bool Select(bool read) override;

 protected:
  bool WriteByte(uint8_t byte) override;
  uint8_t ReadByte() override;
  void StopCondition() override;

 private:
  std::vector<uint8_t> memory_;
  unsigned pointer_ = 0;
  unsigned phase_ = 0;  // address bytes received in this write
  bool reading_ = false;
  std::vector<uint8_t> page_;
  unsigned pageBase_ = 0, pageOffset_ = 0;
  bool pageDirty_ = false;
  std::vector<bool> pageSet_;
  board::Time busyUntil_ = 0;
};

}  // namespace chips
