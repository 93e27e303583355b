// Performance monitor and UART models.
#include <board/board_devices.h>

namespace board {

namespace {
constexpr uint64_t kEnableReg = 0x008, kControlReg = 0x018, kSelectLow = 0x050, kSelectHigh = 0x060,
                   kOverflowReg = 0x0D0, kCounterBase = 0x100;
constexpr unsigned kCycleEvent = 0x11;

// Each counter needs two bits of the control register: counter 0 bits 8 and 16, counter 7 bits 15
// and 23, counter 8 bits 40 and 48. Counters 8 and 9 thus live in the upper half.
uint64_t EnableBits(unsigned n) {
  return n <= 7 ? (1ull << (n + 8)) | (1ull << (n + 16)) : (1ull << (n + 32)) | (1ull << (n + 40));
}
}  // namespace

void PerfMonitor::Reset() {
  enable_ = 0;
  control_ = 0;
  select_[0] = select_[1] = 0;
  overflow_ = 0;
  for (auto& c : counter_) c = 0;
  since_ = Now();
  latch_.clear();
}

// A select register packs four event numbers of 8 bits: counter 3 takes bits 8 .. 15 of the low
// one, counter 6 bits 0 .. 7 of the high one.
unsigned PerfMonitor::Event(unsigned n) const {
  if (n >= 2 && n <= 5) return (select_[0] >> (8 * (n - 2))) & 0xFF;
  if (n >= 6 && n <= 9) return (select_[1] >> (8 * (n - 6))) & 0xFF;
  return 0;
}

// Counter 0 counts cycles, a programmable counter counts them when it
// selects the cycle event; both only while the monitor and the counter are on.
bool PerfMonitor::Counting(unsigned n) const {
  if ((enable_ & 0xFF) == 0) return false;
  if ((control_ & EnableBits(n)) != EnableBits(n)) return false;
  return n == 0 || Event(n) == kCycleEvent;
}

// Folds the cycles elapsed since the last change into the running counters.
void PerfMonitor::Freeze() {
  uint64_t now = Now();
  // Now() is in nanoseconds, so a running counter gains one cycle per nanosecond of virtual time.
  uint64_t elapsed = now - since_;
  for (unsigned n = 0; n < 10; ++n) {
    if (!Counting(n)) continue;
    uint64_t before = counter_[n];
    counter_[n] += elapsed;
    // A carry out of bit 31 sets the counter's overflow bit: 0xFFFFFFF0 plus 0x20 leaves 0x10 and
    // marks it.
    if ((before >> 32) != (counter_[n] >> 32)) overflow_ |= 1u << n;
    counter_[n] &= 0xFFFFFFFFull;
  }
  // Moves on even when nothing counts, so time spent switched off is not credited later.
  since_ = now;
}

uint64_t PerfMonitor::Read(uint64_t offset, unsigned) {
  Freeze();
  if (offset == kEnableReg) return enable_;
  if (offset == kControlReg) return control_;
  if (offset == kSelectLow) return select_[0];
  if (offset == kSelectHigh) return select_[1];
  if (offset == kOverflowReg) return overflow_;
  if (offset >= kCounterBase && offset < kCounterBase + 80 && (offset & 7) == 0)
    return counter_[(offset - kCounterBase) / 8];
  for (auto const& [o, v] : latch_)
    if (o == offset) return v;
  return 0;
}

void PerfMonitor::Write(uint64_t offset, uint64_t value, unsigned width) {
  // Has to come before a register changes: the time up to now belongs to the old settings.
  Freeze();
  if (offset == kEnableReg) {
    enable_ = uint32_t(value);
    return;
  }
  if (offset == kControlReg) {
    // A 32-bit write replaces the low half and keeps the enables of counters 8 and 9.
    control_ = width >= 8 ? value : (control_ & ~0xFFFFFFFFull) | uint32_t(value);
    return;
  }
  if (offset == kSelectLow) {
    select_[0] = uint32_t(value);
    return;
  }
  if (offset == kSelectHigh) {
    select_[1] = uint32_t(value);
    return;
  }
  if (offset == kOverflowReg) {
    overflow_ &= ~uint32_t(value);
    return;
  }
  if (offset >= kCounterBase && offset < kCounterBase + 80 && (offset & 7) == 0) {
    counter_[(offset - kCounterBase) / 8] = uint32_t(value);
    return;
  }
  for (auto& [o, v] : latch_)
    if (o == offset) {
      v = uint32_t(value);
      return;
    }
  latch_.emplace_back(offset, uint32_t(value));
}

uint64_t Uart::Read(uint64_t offset, unsigned) { return offset == 0x004 ? 1 : 0; }

void Uart::Write(uint64_t offset, uint64_t value, unsigned) {
  if (offset == 0x000) {
    output_.push_back(char(value & 0xFF));
    board_uart_putc(char(value & 0xFF));
  }
}

}  // namespace board
