// The four ISP timers, in the first 0x80 bytes of the camera processor's
// mailbox block (0x20 bytes each): configuration (divisor bits 0-7,
// auto-reload bit 8, external trigger mode bit 16, trigger source bits
// 20-22, edge bit 24), control (bit 0 enable, bit 4 clear), value, target,
// interrupt enable and write-one-to-clear interrupt status (bit 4: target
// reached; bits 0, 8, 12 other events). The enabled status bits drive the
// block's status word of the timer, which raises line 8 + n.
#pragma once

#include <cstdint>

#include <board/sim.h>

namespace isp {

class IspTimers : public board::Device {
 public:
  static constexpr uint64_t kClock = 24000000;
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  void Reset();
  // An edge of the external trigger source `source` (0 .. 7) for every timer counting it.
  void Trigger(unsigned source);
  uint64_t Expiries(unsigned n) const { return n < 4 ? t_[n].expiries : 0; }

 private:
  struct Timer {
    uint32_t config = 0, control = 0, value = 0, target = 0, enable = 0, status = 0;
    board::Time since = 0;  // time of value 0
    board::EventId event = 0;
    uint64_t expiries = 0;
  };
  board::Time TickNs(Timer const& t) const;
  uint32_t Value(Timer const& t) const;
  void Arm(unsigned n);
  void Expire(unsigned n);
  void Status(unsigned n);
  Timer t_[4];
};

IspTimers& Timers();

}  // namespace isp
