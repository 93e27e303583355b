// Host stand-ins for the operations on the ARMv8-A core that the firmware's
// reset code provides on the device: interrupt mask, system registers,
// caches, generic timers, halting and the core's power and reset.
#include <cstdio>
#include <cstdlib>

#include <board/board.h>

#include <board/board_devices.h>
#include "board_internal.h"

namespace board {
namespace {

constexpr uint64_t kSctlrM = 1, kSctlrC = 1 << 2, kSctlrI = 1 << 12;
constexpr size_t kLineOpLimit = 1 << 16;

void LineOp(char op, uintptr_t address) {
  auto& ops = Core().lineOps;
  if (ops.size() >= kLineOpLimit) ops.clear();
  ops.push_back({op, address});
}

// The core's reset state: the reset entry, whether the core is halted and
// whether a reset waits for it.
struct CoreRun {
  void (*entry)() = nullptr;
  bool halted = false;
  bool resetRequested = false;
  uint64_t halts = 0;
};

CoreRun& Run() {
  static CoreRun run;
  return run;
}

}  // namespace

void CoreBoot(void (*reset)()) {
  Run() = CoreRun{};
  Run().entry = reset;
  Boot(reset);
  DevicesInstall();
  AtShutdown([] { Run() = CoreRun{}; });
}

bool CoreHalted() { return Run().halted; }
uint64_t CoreHalts() { return Run().halts; }

void CoreReset() {
  CoreRun& run = Run();
  if (run.halted || run.entry == nullptr || !OnHost()) {
    // The halted context takes the reset where it waits for it.
    run.resetRequested = true;
    return;
  }
  // A running core takes its reset at once: its reset entry runs alone on a
  // context of its own, IRQs masked, until it returns. The tasks' stacks and
  // the kernel's records are memory and keep what they hold.
  RunAlone(run.entry);
}

[[noreturn]] void CoreHalt() {
  CoreRun& run = Run();
  if (OnHost() || run.entry == nullptr) {
    std::fprintf(stderr, "board: core stopped\n");
    std::abort();
  }
  board_irq_disable();
  run.halted = true;
  run.halts++;
  // The core runs nothing else, whichever task halted it.
  Hold(true);
  // Waits without taking virtual time: every Run wakes the poller once.
  while (!run.resetRequested) board_poll_wait();
  Hold(false);
  run.halted = false;
  run.resetRequested = false;
  run.entry();
  // A reset entry does not return; should it, the core stops again.
  CoreHalt();
}

}  // namespace board

using board::Core;

extern "C" {

void ArmEnableInterrupts(void) { board_irq_enable(); }
int ArmDisableInterrupts(void) { return board_irq_disable(); }
int ArmGetInterruptState(void) { return board_irq_enabled(); }
void ArmWaitForInterrupt(void) { board_wait_for_interrupt(); }
void ArmDataSyncBarrier(void) { Core().barriers++; }
void ArmInstructionSyncBarrier(void) { Core().barriers++; }
void ArmDataSyncBarrierInnerShareable(void) { Core().barriers++; }
void ArmHalt(void) { board::CoreHalt(); }

void ArmEnableMmu(void) { Core().sctlr |= board::kSctlrM; }
void ArmDisableMmu(void) {
  Core().tlbInvalidations++;
  Core().sctlr &= ~board::kSctlrM;
}
void ArmInvalidateTlb(void) {
  Core().icacheInvalidations++;
  Core().tlbInvalidations++;
}
void ArmSetVectorBase(uintptr_t address) { Core().vbar = address; }
void SetEL1MAIR(uint64_t value) { Core().mair = value; }
void ArmSetTranslationControlRegisterEL1(uint64_t value) { Core().tcr = value; }
void ArmSetTranslationTableBaseAddress(void* table) {
  Core().ttbr0 = reinterpret_cast<uintptr_t>(table);
  Core().ttbr1 = 0;
}
uint64_t ArmGetTranslationTableBaseAddress(void) { return Core().ttbr0; }

void ArmEnableInstructionCache(void) { Core().sctlr |= board::kSctlrI; }
void ArmDisableInstructionCache(void) { Core().sctlr &= ~board::kSctlrI; }
void ArmEnableDataCache(void) { Core().sctlr |= board::kSctlrC; }
void ArmDisableDataCache(void) { Core().sctlr &= ~board::kSctlrC; }
void ArmInvalidateInstructionCache(void) { Core().icacheInvalidations++; }
void ArmInvalidateDataCacheEntryByMVA(uintptr_t address) { board::LineOp('i', address); }
void ArmCleanDataCacheEntryByMVA(uintptr_t address) { board::LineOp('c', address); }
void ArmCleanInvalidateDataCacheEntryByMVA(uintptr_t address) { board::LineOp('f', address); }
uint32_t ArmDataCacheLineLength(void) { return 64; }
uint32_t ArmInstructionCacheLineLength(void) { return 64; }
uint32_t ArmDataCacheSize(void) { return 32 * 1024; }
uint32_t ArmInstructionCacheSize(void) { return 32 * 1024; }
uint32_t ArmCacheType(void) { return 0; }
uint32_t ArmCacheArchitecture(void) { return 1; }
void arm_do_whole_dcache(int operation, int invalidate) { Core().wholeCacheOps.push_back(operation + 2 * invalidate); }

uint64_t ArmCounterRead(void) { return board_counter(); }
uint32_t ArmPhysTimerControlGet(void) { return board::Timers().Control(board::GenericTimer::kPhysical); }
void ArmPhysTimerControlSet(uint32_t ctl) { board::Timers().SetControl(board::GenericTimer::kPhysical, ctl); }
uint32_t ArmPhysTimerValueGet(void) { return board::Timers().Value(board::GenericTimer::kPhysical); }
void ArmPhysTimerValueSet(uint32_t value) { board::Timers().SetValue(board::GenericTimer::kPhysical, value); }
uint32_t ArmVirtTimerControlGet(void) { return board::Timers().Control(board::GenericTimer::kVirtual); }
void ArmVirtTimerControlSet(uint32_t ctl) { board::Timers().SetControl(board::GenericTimer::kVirtual, ctl); }
uint32_t ArmVirtTimerValueGet(void) { return board::Timers().Value(board::GenericTimer::kVirtual); }
void ArmVirtTimerValueSet(uint32_t value) { board::Timers().SetValue(board::GenericTimer::kVirtual, value); }

void lumo_host_sysregs_save(uint64_t area[9]) {
  auto& c = Core();
  uint64_t regs[9] = {c.sctlr, c.actlr, c.cpacr, 0, c.tcr, c.mair, c.ttbr0, c.ttbr1, c.vbar};
  for (int i = 0; i < 9; ++i) area[i] = regs[i];
}

void lumo_host_sysregs_restore(uint64_t const area[9]) {
  auto& c = Core();
  c.vbar = area[8];
  c.ttbr0 = area[6];
  c.ttbr1 = area[7];
  c.tcr = area[4];
  c.mair = area[5];
  c.cpacr = area[2];
  c.actlr = area[1];
  c.sctlr = area[0];
}

}  // extern "C"
