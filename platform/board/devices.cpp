// The board's device models as process-wide singletons, mapped at their
// register addresses.
#include <board/board_devices.h>
#include "isp_config_block.h"
#include "i2c.h"

namespace board {

namespace {

// External interrupt block: trigger mode of line 12 (0x300) and its mask
// control (0x400, 0x404); the controller model keeps the state.
class ExternalInterruptBlock : public RegisterDevice {
 public:
  uint64_t Read(uint64_t offset, unsigned) override { return Ic().ExtLatched(offset); }
  void Write(uint64_t offset, uint64_t value, unsigned) override { Ic().ExtWrite(offset, uint32_t(value)); }
};

ExternalInterruptBlock& ExtBlock() {
  static ExternalInterruptBlock block;
  return block;
}

}  // namespace

InterruptController& Ic() {
  static InterruptController ic;
  return ic;
}

MailboxBlock& Mailbox() {
  static MailboxBlock block;
  return block;
}

GenericTimer& Timers() {
  static GenericTimer timers;
  return timers;
}

PerfMonitor& Pmu() {
  static PerfMonitor pmu;
  return pmu;
}

Uart& Console() {
  static Uart uart;
  return uart;
}

CoreState& Core() {
  static CoreState core;
  return core;
}

namespace {
uint64_t gPhysicalBase = kDefaultPhysicalBase;
}  // namespace

uint64_t PhysicalBase() { return gPhysicalBase; }
void SetPhysicalBase(uint64_t base) { gPhysicalBase = base; }

void DevicesInstall() {
  gPhysicalBase = kDefaultPhysicalBase;
  Ic().Reset();
  Mailbox().Reset();
  Timers().Reset();
  Pmu().Reset();
  Console().Reset();
  Pmp().Reset();
  Mailbox().onHostDoorbell = nullptr;
  Core() = CoreState{};
  MapDevice(kIcBase, kIcSize, &Ic());
  MapDevice(kExtIntBase, kExtIntSize, &ExtBlock());
  MapDevice(kMailboxBase, kMailboxSize, &Mailbox());
  MapDevice(kPmuBase, kPmuSize, &Pmu());
  MapDevice(kUartBase, kUartSize, &Console());
  MapDevice(kPmpBase, kPmpSize, &Pmp());
  isp::Install();
  chips::Install();
  // The controller's answer depends only on its own state, the lines, the
  // mailbox block and the timers, which all say when they change.
  SetIrqSource([] { return Ic().Pending(); }, true);
  AtShutdown([] {
    Timers().Reset();
    Mailbox().onHostDoorbell = nullptr;
  });
}

}  // namespace board
