// The core's memory-mapped performance monitor.
#include "lumo/lumoPMU.h"

#include "lumo/lumoArm.h"
#include "lumo/lumoRegs.h"

using namespace lumoPMU;

namespace {

// Architectural and micro-architectural common event names, by number.
char const* const eventNames[kMaxEvent + 1] = {
    "SW Increment",
    "Level 1 instruction cache refill",
    "Level 1 instruction TLB refill",
    "Level 1 data cache refill",
    "Level 1 data cache access",
    "Level 1 data TLB refill",
    "Instruction architecturally executed, load",
    "Instruction architecturally executed, store",
    "Instruction architecturally executed",
    "Exception taken",
    "Exception return",
    "Write to CONTEXTIDR",
    "Software change of the PC",
    "Immediate branch",
    "Procedure return",
    "Unaligned load or store",
    "Mispredicted or not predicted branch",
    "Cycle",
    "Predictable branch",
    "Data memory access",
    "Level 1 instruction cache access",
    "Level 1 data cache write-back",
    "Level 2 data cache access",
    "Level 2 data cache refill",
    "Level 2 data cache write-back",
    "Bus access",
    "Local memory error",
    "Operation speculatively executed",
    "Write to TTBR",
    "Bus cycle",
    "Chain",
    "Level 1 data cache allocation without refill",
    "Level 2 data cache allocation without refill",
    "Branch instruction retired",
    "Mispredicted branch instruction retired",
    "No operation issued due to the frontend",
    "No operation issued due to the backend",
    "Level 1 data TLB access",
    "Level 1 instruction TLB access",
    "Level 2 instruction cache access",
    "Level 2 instruction cache refill",
    "Level 3 data cache allocation without refill",
    "Level 3 data cache refill",
    "Level 3 data cache access",
    "Level 3 data cache write-back",
    "Attributable Level 2 data TLB refill",
    "Attributable Level 2 instruction TLB refill",
    "Attributable Level 2 data TLB access",
    "Attributable Level 2 instruction TLB access",
};

// Selection register and bit position of a programmable counter's event
// field; false for counters without one (0, 1 and above 9).
bool SelectField(unsigned n, uint64_t* reg, unsigned* shift) {
  // Each counter has one byte in its register: counter 4 sits at shift 16, counter 9 at shift 24
  // of the second register.
  if (n >= 2 && n <= 5) {
    *reg = kBase + kSelect2to5;
    *shift = 8 * (n - 2);
    return true;
  }
  if (n >= 6 && n <= 9) {
    *reg = kBase + kSelect6to9;
    *shift = 8 * (n - 6);
    return true;
  }
  return false;
}

// Each counter has two enable bits. Counters 0 to 7 use bits 8 to 15 and 16 to 23; counters 8 and
// 9 use 40, 41 and 48, 49. The split is needed because 8 + 8 would give bit 16, which belongs to
// counter 0.
uint64_t CounterEnableBits(unsigned n) {
  if (n <= 7) return (1ull << (n + 8)) | (1ull << (n + 16));
  return (1ull << (n + 32)) | (1ull << (n + 40));
}

}  // namespace

// Counts the counters that have an event field, 2 to 9; counter 1 can be started and read but not
// configured.
extern "C" int pmuCounterProgrammableTotal(void) { return 8; }

// Only the low eight bits are set; the rest of the register is written back as read.
extern "C" void pmuEnable(void) { lumoRegWrite32(kBase + kEnable, lumoRegRead32(kBase + kEnable) | 0xFFu); }

extern "C" void pmuDisable(void) { lumoRegWrite32(kBase + kEnable, lumoRegRead32(kBase + kEnable) & ~0xFFu); }

extern "C" void pmuCounterCycleStart(void) {
  // One control register serves all counters and is read, changed and written back without a lock,
  // so starts and stops must not interleave.
  lumoRegWrite64(kBase + kControl, lumoRegRead64(kBase + kControl) | CounterEnableBits(0));
  ArmInstructionSyncBarrier();
}

extern "C" void pmuCounterCycleStop(void) {
  lumoRegWrite64(kBase + kControl, lumoRegRead64(kBase + kControl) & ~CounterEnableBits(0));
}

extern "C" void pmuCounterProgrammableStart(unsigned n) {
  // Keeps a larger number from setting bits that belong to no counter here. 0 is let through and
  // acts on the cycle counter.
  if (n > 9) return;
  lumoRegWrite64(kBase + kControl, lumoRegRead64(kBase + kControl) | CounterEnableBits(n));
  ArmInstructionSyncBarrier();
}

extern "C" void pmuCounterProgrammableStop(unsigned n) {
  if (n > 9) return;
  lumoRegWrite64(kBase + kControl, lumoRegRead64(kBase + kControl) & ~CounterEnableBits(n));
}

// The counter's field is cleared before the new event goes in, so that a
// second configuration counts the event asked for and not a mix of both.
extern "C" void pmuCounterProgrammableConfig(unsigned n, unsigned event) {
  uint64_t reg;
  unsigned shift;
  // reg and shift are set only when SelectField succeeds, so this return must stay ahead of their
  // use.
  if (!SelectField(n, &reg, &shift)) return;
  uint32_t value = lumoRegRead32(reg);
  // The other three counters in this register keep their events. For counter 3 and event 0x11 the
  // shift is 8: 0xFF00 is cleared and 0x1100 goes in.
  value &= ~(0xFFu << shift);
  value |= (event & 0xFFu) << shift;
  lumoRegWrite32(reg, value);
}

extern "C" unsigned pmuCounterProgrammableEventCurrent(unsigned n) {
  uint64_t reg;
  unsigned shift;
  // A counter without an event field answers 0, the same value as event 0.
  if (!SelectField(n, &reg, &shift)) return 0;
  return (lumoRegRead32(reg) >> shift) & 0xFFu;
}

extern "C" char const* pmuCounterProgrammableString(unsigned n) {
  unsigned event = pmuCounterProgrammableEventCurrent(n);
  // The field can hold up to 0xFF but the table ends at kMaxEvent, so the bound is tested before
  // indexing: 0x31 already gives "NOT AVAILABLE".
  return event > kMaxEvent ? "NOT AVAILABLE" : eventNames[event];
}

extern "C" uint32_t pmuCounterCycleRead(void) { return lumoRegRead32(kBase + kCounter0); }

extern "C" uint32_t pmuCounterProgrammableRead(unsigned n) {
  // An unknown counter reads as 0, which looks the same as a counter that has not counted.
  if (n >= kCounters) return 0;
  // Counters lie 8 bytes apart, so counter 3 is at offset 0x118; only 32 bits are read, though the
  // resets write 64.
  return lumoRegRead32(kBase + kCounter0 + 8 * n);
}

// Returns the raw register and does not clear it.
extern "C" uint32_t pmuOverflowRead(void) { return lumoRegRead32(kBase + kOverflow); }

extern "C" void pmuCounterProgrammableReset(void) {
  // Starts at 0, so the cycle counter is zeroed as well. Enables and event choices are untouched,
  // and a running counter goes on from zero.
  for (unsigned n = 0; n < kCounters; ++n) lumoRegWrite64(kBase + kCounter0 + 8 * n, 0);
}

extern "C" void pmuCounterCycleReset(void) { lumoRegWrite64(kBase + kCounter0, 0); }

extern "C" void pmuCycleDivider(unsigned divider) { (void)divider; }
