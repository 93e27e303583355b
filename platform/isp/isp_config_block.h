// The ISP's top-level configuration block as the firmware sees it at the
// start of the ISP register space: the identification register, the ISP
// timer's control word and its 64-bit time code. The time code counts the
// board's 24 MHz reference divided by 2^divider while the timer is enabled,
// on the board's virtual clock, so it keeps step with the generic counter.
// Every other register of the block latches what is written.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <board/sim.h>

namespace isp {

constexpr uint64_t kIspBase = 0x212000000ull;
constexpr uint64_t kConfigBlockSize = 0x400;
constexpr uint64_t kChipId = 0x000, kTimerControl = 0x070, kTimeCodeLow = 0x074, kTimeCodeHigh = 0x078;
constexpr uint32_t kTimerEnable = 0x80000000u;
// Out of reset the timer counts at 24 MHz / 4 (enabled, divider 2).
constexpr uint32_t kTimerResetValue = kTimerEnable | 2;

class ConfigBlock : public board::Device {
 public:
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  void Reset();

  // Host side.
  uint64_t TimeCode() const;  // the count now, without latching
  uint32_t TimerControl() const { return control_; }
  void SetChipId(uint32_t family, uint32_t revision) { chipId_ = family << 16 | (revision & 0xFFFF); }
  // Faults: a timer that stops counting while enabled, or counts `factor`
  // times too fast.
  void InjectStuck(bool stuck);
  void InjectSpeed(uint32_t factor);

 private:
  void Fold();  // brings the count up to now at the current rate
  uint32_t chipId_ = 10u << 16;
  uint32_t control_ = kTimerResetValue;
  uint64_t count_ = 0;  // count at since_
  uint64_t since_ = 0;  // reference-counter value of the last fold
  uint64_t latchedHigh_ = 0;
  bool stuck_ = false;
  uint32_t speed_ = 1;
  std::map<uint64_t, uint32_t> latch_;
};

// The model, mapped at every board boot.
ConfigBlock& Config();

// The ISP block-reset register (0x2_122A_8300, in the pin and mailbox
// block): one bit a processing block, held in reset while set. A pulse of
// bit 3 (set, then cleared) resets the first front-end statistics block, of
// bit 4 the second: the statistics in flight are dropped and a stalled block
// takes frames again. Every value written is recorded.
class BlockResetRegister : public board::Device {
 public:
  static constexpr uint64_t kAddress = 0x2122A8300ull;
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  struct Entry {
    board::Time time;
    uint32_t value;
  };
  std::vector<Entry> const& Writes() const { return writes_; }
  // Completed pulses of bit `bit`.
  unsigned Pulses(unsigned bit) const { return bit < 32 ? pulses_[bit] : 0; }
  void Reset();

 private:
  uint32_t value_ = 0;
  unsigned pulses_[32] = {};
  std::vector<Entry> writes_;
};

BlockResetRegister& BlockReset();
// Maps the block and resets it (the board's device installation calls it).
void Install();

}  // namespace isp
