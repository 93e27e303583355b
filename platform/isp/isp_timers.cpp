/*
 * Models counters without ticking them: a timer stores a base value and the instant it held, and
 * its count is worked out on demand from the board's clock. One scheduled event stands for the
 * moment the target is met. Configuration and control writes first fold the elapsed ticks into the
 * base, then schedule again. Timers in trigger mode have no event and advance by edges instead.
 */
#include "isp_timers.h"

#include <board/board_devices.h>

namespace isp {

namespace {
constexpr uint32_t kEnable = 1, kClear = 0x10, kReload = 0x100, kTriggerMode = 0x10000, kTargetBit = 0x10;
}

void IspTimers::Reset() {
  for (auto& t : t_) t = Timer{};
}

board::Time IspTimers::TickNs(Timer const& t) const {
  return (board::Time)((t.config & 0xFF) + 1) * 1000000000ull / kClock;
}

uint32_t IspTimers::Value(Timer const& t) const {
  if (!(t.control & kEnable) || (t.config & kTriggerMode)) return t.value;
  // Whole ticks since the base: with divisor field 23 a tick lasts 1 us, so 5000 ns adds 5.
  uint64_t ticks = (board::Now() - t.since) * kClock / 1000000000ull / ((t.config & 0xFF) + 1);
  return uint32_t(t.value + ticks);
}

void IspTimers::Status(unsigned n) { board::Mailbox().SetStatusWord(n, t_[n].status & t_[n].enable); }

void IspTimers::Arm(unsigned n) {
  Timer& t = t_[n];
  if (t.event) board::Cancel(t.event);
  t.event = 0;
  if (!(t.control & kEnable) || (t.config & kTriggerMode) || t.target == 0) return;
  // The instant the count reaches the target, rounded up to a whole nanosecond.
  uint64_t ticks = t.target > t.value ? t.target - t.value : 0;
  uint64_t scaled = ticks * ((t.config & 0xFF) + 1) * 1000000000ull;
  // One tick at divisor field 0 lasts 41.67 ns and is scheduled at 42; at 41 Value would still
  // count 0 ticks.
  board::Time at = t.since + scaled / kClock + (scaled % kClock ? 1 : 0);
  t.event = board::ScheduleAt(at > board::Now() ? at : board::Now(), [this, n] {
    // Forgets the running event first, since Expire may call Arm, which cancels whatever event is
    // still recorded.
    t_[n].event = 0;
    Expire(n);
  });
}

void IspTimers::Expire(unsigned n) {
  Timer& t = t_[n];
  t.expiries++;
  t.status |= kTargetBit;
  if (t.config & kReload) {
    t.value = 0;
    t.since = board::Now();
    Arm(n);
  } else {
    // One-shot: with enable cleared, Value returns this stored target from now on.
    t.value = t.target;
    t.since = board::Now();
    t.control &= ~kEnable;
  }
  Status(n);
}

void IspTimers::Trigger(unsigned source) {
  for (unsigned n = 0; n < 4; ++n) {
    Timer& t = t_[n];
    if (!(t.control & kEnable) || !(t.config & kTriggerMode) || ((t.config >> 20) & 7) != source) continue;
    if (++t.value >= t.target && t.target != 0) {
      t.expiries++;
      t.status |= kTargetBit;
      if (t.config & kReload) t.value = 0;
      Status(n);
    }
  }
}

uint64_t IspTimers::Read(uint64_t offset, unsigned) {
  unsigned n = unsigned(offset / 0x20);
  if (n >= 4) return 0;
  Timer const& t = t_[n];
  switch (offset % 0x20) {
    case 0x00: return t.config;
    case 0x04: return t.control;
    case 0x08: return Value(t);
    case 0x0C: return t.target;
    case 0x10: return t.enable;
    case 0x14: return t.status | board::Mailbox().StatusWord(n);  // the block's word may be raised from outside too
    default: return 0;
  }
}

void IspTimers::Write(uint64_t offset, uint64_t value64, unsigned) {
  unsigned n = unsigned(offset / 0x20);
  if (n >= 4) return;
  Timer& t = t_[n];
  uint32_t v = uint32_t(value64);
  switch (offset % 0x20) {
    case 0x00:
      // Folded in under the old divisor, before the new one applies to later ticks.
      t.value = Value(t);
      t.since = board::Now();
      t.config = v;
      Arm(n);
      return;
    case 0x04: {
      bool was = t.control & kEnable;
      t.value = Value(t);
      t.since = board::Now();
      t.control = v & ~kClear;
      if (v & kClear) t.value = 0;  // self-clearing
      if (!was && (v & kEnable)) t.since = board::Now();
      Arm(n);
      return;
    }
    case 0x0C:
      t.target = v;
      Arm(n);
      return;
    case 0x10:
      t.enable = v;
      Status(n);
      return;
    case 0x14:
      t.status &= ~v;
      // Drops only the bits written, so others raised in the word from outside stay set.
      board::Mailbox().SetStatusWord(n, (board::Mailbox().StatusWord(n) & ~v) | (t.status & t.enable));
      return;
    default: return;
  }
}

IspTimers& Timers() {
  static IspTimers timers;
  return timers;
}

}  // namespace isp
