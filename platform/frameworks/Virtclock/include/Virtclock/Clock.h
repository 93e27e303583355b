// The one clock of the application-processor stand-ins: the main run loop
// (Virtclock/RunLoop.h), libplinthc's queues, timers and waits, its time of
// day and boot time, and Plinthlib's dates all read it.
//
// It starts on the host's clocks: nowNs() is the host's monotonic time since
// the process first asked, wallNs() the host's time of day. useVirtual()
// switches it, once, to virtual time: nowNs() starts at 0 and moves only when
// its owner moves it (advanceTo, advanceBy), and wallNs() is the calendar time
// of the virtual start (setWallEpochNs, default kDefaultWallEpochNs) plus
// nowNs(). So a program run on virtual time reports the same times each run.
#pragma once

#include <chrono>
#include <cstdint>

namespace vclock {

// 2025-01-01T00:00:00Z in nanoseconds since 1970.
constexpr int64_t kDefaultWallEpochNs = 1735689600LL * 1000000000LL;

bool isVirtual();
void useVirtual();

// The process clock in nanoseconds.
int64_t nowNs();
inline double nowSeconds() { return static_cast<double>(nowNs()) * 1e-9; }

// Virtual time only (ignored on the host's clocks): moves the clock forward to
// `ns` (never back) or by `deltaNs`.
void advanceTo(int64_t ns);
void advanceBy(int64_t deltaNs);
// Back to virtual time 0 (tests).
void reset();

// Calendar time in nanoseconds since 1970.
int64_t wallNs();
void setWallEpochNs(int64_t ns);
int64_t wallEpochNs();

// The host's monotonic instant at which the clock reads `ns` (host clocks only:
// what a real-time wait sleeps until).
std::chrono::steady_clock::time_point hostInstant(int64_t ns);

}  // namespace vclock
