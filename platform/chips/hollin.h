// The monitor chip inside the structured-light projector module, at 0x66:
// 16-bit register addresses, 4-byte big-endian registers 0x20 apart. It
// holds the chip identifier (0x3FE0: 01 59 52 A0), a status word (0x8860,
// the arm state in bits 1-3), the capacitance thresholds, two trims and the
// module's one-time-programmable data (64-byte blocks 0x200 apart from
// 0x4000). A capacitance measurement counts the module's capacitance: it
// starts unarmed when the configuration word is in 0x8880 and both controls
// (0x88A0, 0x88C0) are written 3, or armed in state 6 with the two command
// words in 0x8820 and 0x8840; after `measureTime` the count is in 0x1800 and
// bit 0 of 0x88E0 is set. A bricked chip never finishes.
#pragma once

#include <cstdint>
#include <vector>

#include "i2c.h"

namespace chips {

class HollinChip : public RegisterChip {
 public:
  static constexpr uint8_t kAddress = 0x66;
  static constexpr uint32_t kConfigWord = 0x00C0FFEE;
  static constexpr uint32_t kArmedCommand1 = 0x00000A51;
  static constexpr uint32_t kArmedCommand2 = 0x00000003;
  static constexpr unsigned kOtpSize = 4 * 64;

  HollinChip();
  ~HollinChip() override;

  // The status word's arm state (bits 1-3), and the whole word.
  void SetState(unsigned state) { Set32(0x8860, (Get32(0x8860) & ~0xEu) | ((state & 7u) << 1)); }
  void SetStatus(uint32_t status) { Set32(0x8860, status); }
  void SetOtp(std::vector<uint8_t> const& bytes);
  void SetThresholdWords(uint32_t v1, uint32_t v2, uint32_t v3);
  void SetTrims(unsigned x0, unsigned x1) { Set32(0x0880, (x0 & 0x3FF) | ((x1 & 0x3FF) << 10)); }
  uint32_t Get32(uint16_t reg) const;
  void Set32(uint16_t reg, uint32_t value);
  void PowerLoss() override;

  // What one count of 0x1800 stands for with the present trims (pF).
  double CountUnit() const;

  double capacitancePf = 1500.0;
  board::Time measureTime = 2 * board::kMillisecond;
  bool bricked = false;
  unsigned measurementsStarted = 0;

 private:
  void OnWrite(uint16_t reg);
  void Start();
  board::EventId pending_ = 0;
};

}  // namespace chips
