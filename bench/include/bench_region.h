// The measured region of a phase program: callgrind counts its instructions,
// and its wall time in the same run goes to standard error ("wall: N us"),
// which the phase scripts read from a native run of the same phase.
#pragma once

#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>

#define BENCH_REGION_BEGIN          \
  CALLGRIND_START_INSTRUMENTATION; \
  auto const benchRegionStart_ = std::chrono::steady_clock::now()
#define BENCH_REGION_END                                                                                       \
  double const benchRegionUs_ =                                                                                \
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - benchRegionStart_).count(); \
  CALLGRIND_STOP_INSTRUMENTATION;                                                                              \
  std::fprintf(stderr, "wall: %.2f us\n", benchRegionUs_)

// The mean wall time of `runs` calls of f, on standard output as the phase
// scripts read it from a native run ("wall: N us a call").
template <class F>
void BenchWallPerCall(int runs, F&& f) {
  auto const t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  double const us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  std::printf("wall: %.4f us a call\n", us / runs);
}
