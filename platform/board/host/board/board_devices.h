// Device models of the simulated camera processor: interrupt controller,
// mailbox and doorbell block, generic timers, performance monitor and UART.
// The register accessors reach them by address; the host model and tests use
// the host-side operations declared here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <board/sim.h>

namespace board {

using RegisterDevice = Device;

// Addresses and sizes of the banks.
constexpr uint64_t kIcBase = 0x211000000ull, kIcSize = 0x5000;
constexpr uint64_t kExtIntBase = 0x212298000ull, kExtIntSize = 0x1000;
constexpr uint64_t kMailboxBase = 0x2122A8000ull, kMailboxSize = 0x1000;
constexpr uint64_t kPmuBase = 0x210030000ull, kPmuSize = 0x1000;
constexpr uint64_t kUartBase = 0x22E604000ull, kUartSize = 0x4000;
// The power-management processor's request block, in the host window
// (bit 34) where the firmware writes the addresses the host gives it.
constexpr uint64_t kPmpBase = 0x412310000ull, kPmpSize = 0x1000;

constexpr unsigned kTickLine = 105;
constexpr unsigned kGpTimerLine = 106;

// Interrupt controller: mask set / clear per group of 32 lines, the event
// register that hands out one event per read and masks what it hands out,
// timer masks and routing, the mailbox-interrupt mask.
class InterruptController : public RegisterDevice {
 public:
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;

  // An edge on a controller line 0 .. 103 (latched until delivered).
  void RaiseLine(unsigned line);
  // One of the four mailbox interrupt sources (lines 107 .. 110).
  void RaiseMailbox(unsigned source);
  // External interrupt input (line 12), through the external block's mask.
  void RaiseExternalInput();
  // Queues a raw event-register value ahead of everything else (bad input
  // from a faulty controller, for tests).
  void InjectEvent(uint32_t event);

  bool LineMasked(unsigned line) const;
  bool TimerMasked(unsigned line) const { return timerMasked_[line == kGpTimerLine]; }
  uint32_t MailboxMask() const { return mailboxMask_; }
  uint32_t Latched(uint64_t offset) const;
  uint32_t ExtLatched(uint64_t offset) const;
  void ExtWrite(uint64_t offset, uint32_t value);

  // True when an unmasked event waits: drives the core's IRQ input.
  bool Pending();
  // A source changed (the board asks Pending at its next defined point).
  void Update() { IrqInputsChanged(); }
  void Reset();

 private:
  uint32_t NextEvent(bool take);
  // The level sources of lines 0 .. 127, a bit each (bit n of word w: line 32 * w + n).
  void LevelLines(uint32_t out[4]) const;

  uint32_t mask_[4] = {~0u, ~0u, ~0u, ~0u};
  uint32_t edge_[4] = {};
  bool timerMasked_[2] = {true, true};
  uint32_t routing_[2] = {};
  uint32_t mailboxMask_ = 0x1111;
  uint32_t mailboxPending_ = 0;
  std::vector<uint32_t> injected_;
  std::vector<std::pair<uint64_t, uint32_t>> latch_;
  std::vector<std::pair<uint64_t, uint32_t>> extLatch_;
};

// The block shared with the host: status words of lines 8 .. 11, the eight
// mailbox registers and the doorbells in both directions.
class MailboxBlock : public RegisterDevice {
 public:
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;

  // Host side.
  uint32_t HostReadMailbox(unsigned i) const { return i < 8 ? mailbox_[i] : 0; }
  void HostWriteMailbox(unsigned i, uint32_t value);
  void HostRing(unsigned manager);  // doorbell to the firmware
  uint32_t HostPending() const { return toHost_; }
  void HostClear(uint32_t bits);
  void SetStatusWord(unsigned source, uint32_t value);
  // Called with the bits the firmware rang, at the moment it rings.
  std::function<void(uint32_t)> onHostDoorbell;
  // Called with the register and value of every firmware write to a mailbox
  // register (the host watching progress marks).
  std::function<void(unsigned, uint32_t)> onFirmwareMailboxWrite;
  // The ISP timers' register blocks share this block's first 0x80 bytes;
  // their model, when installed, serves them (and sets the status words).
  RegisterDevice* timerBlock = nullptr;
  // The ISP's block-reset register at 0x300; its model, when installed,
  // serves it (else the register latches).
  RegisterDevice* blockReset = nullptr;

  uint32_t FirmwarePending() const { return toFirmware_; }
  uint32_t StatusWord(unsigned source) const { return source < 4 ? status_[source] : 0; }
  void Reset();

 private:
  uint32_t mailbox_[8] = {};
  uint32_t status_[4] = {};
  uint32_t toFirmware_ = 0;
  uint32_t toHost_ = 0;
  std::vector<std::pair<uint64_t, uint32_t>> latch_;
};

// The core's generic timers: the 24 MHz counter, the EL1 physical timer
// (kernel tick, line 105) and the virtual timer (line 106).
class GenericTimer {
 public:
  static constexpr uint64_t kFrequency = 24000000;
  enum { kPhysical = 0, kVirtual = 1 };
  enum : uint32_t { kEnable = 1, kIMask = 2, kIStatus = 4 };

  uint64_t Counter() const;
  uint32_t Control(int t) const;
  void SetControl(int t, uint32_t ctl);
  uint32_t Value(int t) const;
  void SetValue(int t, uint32_t tval);
  // True while timer t asserts its interrupt (expired, enabled, unmasked).
  bool Asserted(int t) const;
  uint64_t Fires(int t) const { return fires_[t]; }
  void Reset();

  // Idle time is free: with a deferral, timer t expires at the time the
  // function gives for its due time (never earlier), e.g. when the kernel
  // next needs its tick; the kernel's time then catches up in one step.
  // Rearm re-asks after what the function answers changed.
  void SetDeferral(int t, std::function<Time(Time due)> deferral);
  void Rearm(int t);

 private:
  void Arm(int t);
  uint32_t ctl_[2] = {kIMask, kIMask};
  uint64_t cval_[2] = {};
  EventId event_[2] = {};
  uint64_t fires_[2] = {};
  bool expired_[2] = {};
  std::function<Time(Time)> deferral_[2];
};

// The memory-mapped performance monitor. The cycle counter (and a
// programmable counter selecting event 0x11) counts core cycles at 1 GHz of
// virtual time while enabled; the other registers latch.
class PerfMonitor : public RegisterDevice {
 public:
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  void Reset();

 private:
  bool Counting(unsigned n) const;
  unsigned Event(unsigned n) const;
  void Freeze();
  uint32_t enable_ = 0;
  uint64_t control_ = 0;
  uint32_t select_[2] = {};
  uint32_t overflow_ = 0;
  uint64_t counter_[10] = {};
  uint64_t since_ = 0;
  std::vector<std::pair<uint64_t, uint32_t>> latch_;
};

// The UART: a transmit register at 0x000, a status register at 0x004 (bit 0:
// ready to transmit); what is sent collects as text.
class Uart : public RegisterDevice {
 public:
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  std::string const& Output() const { return output_; }
  void Reset() { output_.clear(); }

 private:
  std::string output_;
};

// The power-management processor's request block: two scratch registers
// (0x000 frequency, 0x004 bandwidth, plain latches) and an interrupt
// register (0x010) whose written bits raise request interrupts; the status
// (0x014) holds the raised bits until the processor takes them (a write of
// ones clears them). Each interrupt write is a request, recorded with the
// time and both scratch values as they stood.
class PmpBlock : public RegisterDevice {
 public:
  enum : uint64_t { kFrequency = 0x000, kBandwidth = 0x004, kInterrupt = 0x010, kStatus = 0x014 };
  struct Request {
    Time at;
    uint32_t bits, frequency, bandwidth;
  };
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  std::vector<Request> const& Requests() const { return requests_; }
  uint32_t Status() const { return status_; }
  void Reset();

 private:
  uint32_t scratch_[2] = {}, status_ = 0;
  std::vector<Request> requests_;
};

InterruptController& Ic();
PmpBlock& Pmp();
MailboxBlock& Mailbox();
GenericTimer& Timers();
PerfMonitor& Pmu();
Uart& Console();

// Maps every model at its address, makes the interrupt controller the core's
// IRQ source and clears the models' state. Call after Boot; Shutdown unmaps
// them again.
void DevicesInstall();

// Where the host's memory map puts the camera processor's address 0: a
// device address (DMA, PIO) is this base plus a firmware address. The host
// driver sets it (and hands the same value to the firmware at boot); the
// device models translate with it. A new board starts at the default.
constexpr uint64_t kDefaultPhysicalBase = 0x80000000ull;
uint64_t PhysicalBase();
void SetPhysicalBase(uint64_t base);

// The core's system registers and cache operations, as the host build's
// stand-ins for the core record them.
struct CoreState {
  uint64_t sctlr = 0, actlr = 0, cpacr = 0, tcr = 0, mair = 0, ttbr0 = 0, ttbr1 = 0, vbar = 0;
  uint64_t tlbInvalidations = 0, icacheInvalidations = 0, barriers = 0;
  struct LineOp {
    char op;
    uintptr_t address;
  };  // 'c' clean, 'i' invalidate, 'f' both
  std::vector<LineOp> lineOps;
  std::vector<int> wholeCacheOps;
};
CoreState& Core();

}  // namespace board

namespace board {
// The core's reset. CoreBoot boots the board with `reset` as the start-up
// context's entry and installs the devices. A halted core (ArmHalt: IRQs
// masked, waiting for interrupt for ever) stays halted until CoreReset; the
// next Run then runs the reset entry again on the halted context, below the
// halted code, so that a warm resume can return into it. CoreReset of a
// running core runs the reset entry at once, alone on a context of its own
// with IRQs masked; when it returns, the tasks run on as the kernel has
// them. Power-off is Shutdown.
void CoreBoot(void (*reset)());
void CoreReset();
bool CoreHalted();
uint64_t CoreHalts();
[[noreturn]] void CoreHalt();
}  // namespace board
