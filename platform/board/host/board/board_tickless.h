// Tickless idle for the firmware's own kernel tick: the tick timer (the EL1
// physical timer) expires only when the kernel next needs its time, at most
// `cap` later than its due time; KS_ISRtick then catches the kernel's time up
// in one step. For tests and tools that link the kernel.
#pragma once

#include <algorithm>

#include <rtxc/sim.h>

#include <board/board_devices.h>

namespace board {

inline void InstallTicklessTick(Time cap = 100 * kMillisecond) {
  Timers().SetDeferral(GenericTimer::kPhysical, [cap](Time due) {
    TICKS next = rtxc::NextDeadline();
    Time latest = due + cap;
    if (next < 0) return latest;
    Time needed = Time(next) * rtxc::kTickNs;
    return std::min(latest, std::max(due, needed));
  });
  rtxc::SetDeadlineListener([](TICKS) { Timers().Rearm(GenericTimer::kPhysical); });
}

}  // namespace board
