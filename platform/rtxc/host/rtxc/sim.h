// Host-side controls of the kernel on the simulated board (tests, tools and
// the board's timer models). Firmware code includes <rtxcapi.h> only.
#pragma once

#include <functional>
#include <string>

#include <rtxcapi.h>

namespace rtxc {

// Length of a kernel tick in board nanoseconds (1 ms).
constexpr unsigned long long kTickNs = 1000000ull;

// The kernel's built-in tick: a board timer that raises line 105 when the next
// timeout or timer is due (tickless: idle time costs one interrupt, not one per
// millisecond) with a board handler that lowers it and calls KS_ISRtick. On by
// default once the kernel exists; a firmware tick path that serves line 105
// itself switches it off and drives KS_ISRtick from its own handler, using
// NextDeadline / SetDeadlineListener to program its timer.
void SetBuiltinTick(bool on);
// Tick number of the earliest pending timeout or timer, or -1 when none.
TICKS NextDeadline();
// Told whenever the earliest deadline changes (-1 = none).
void SetDeadlineListener(std::function<void(TICKS)> listener);

// A trace of the kernel's scheduling decisions ("t=<ns> run <task>" lines), for
// comparing runs; off unless enabled.
void EnableTrace(bool on);
const std::string& Trace();

}  // namespace rtxc
