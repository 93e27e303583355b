// The core's memory-mapped performance monitor: the cycle counter (counter 0)
// and the programmable counters 1 .. 9.
#ifndef LUMO_PMU_H
#define LUMO_PMU_H

#include <stdint.h>

namespace lumoPMU {
constexpr uint64_t kBase = 0x210030000ull;
constexpr uint64_t kEnable = 0x008;
constexpr uint64_t kControl = 0x018;     // counter enables, 64 bits
constexpr uint64_t kSelect2to5 = 0x050;  // 8-bit event field per counter
constexpr uint64_t kSelect6to9 = 0x060;
constexpr uint64_t kOverflow = 0x0D0;
constexpr uint64_t kCounter0 = 0x100;  // + 8 n
constexpr unsigned kCounters = 10;
constexpr unsigned kMaxEvent = 0x30;
}  // namespace lumoPMU

extern "C" {
int pmuCounterProgrammableTotal(void);
void pmuEnable(void);
void pmuDisable(void);
void pmuCounterCycleStart(void);
void pmuCounterCycleStop(void);
void pmuCounterProgrammableStart(unsigned n);
void pmuCounterProgrammableStop(unsigned n);
void pmuCounterProgrammableConfig(unsigned n, unsigned event);
unsigned pmuCounterProgrammableEventCurrent(unsigned n);
char const* pmuCounterProgrammableString(unsigned n);
uint32_t pmuCounterCycleRead(void);
uint32_t pmuCounterProgrammableRead(unsigned n);
uint32_t pmuOverflowRead(void);
void pmuCounterProgrammableReset(void);
void pmuCounterCycleReset(void);
void pmuCycleDivider(unsigned divider);
}

#endif
