// The host link in wall-clock time: a full cold boot of the firmware against
// the host driver model, and a request/reply round trip on "DEBUG" (the same
// ring path as a command on "IO"). Virtual times are reported as counters.
#include <benchmark/benchmark.h>

#include <memory>

#include <board/sim.h>
#include <rtxc/sim.h>

#include "board_devices.h"
#include "board_tickless.h"
#include "host_driver.h"
#include "lumo/rtxc/lumoMain.h"

extern "C" void lumo_reset(void);

namespace {

int (*volatile const kFirmwareMain)(void) = LUMO_MAIN;

void Reset() {
  rtxc::SetBuiltinTick(false);
  board::InstallTicklessTick();
  lumo_reset();
}

// Boots to the end of the environment's start-up; returns its virtual time.
board::Time BootToReady(std::unique_ptr<host::HostDriver>& host) {
  board::CoreBoot(Reset);
  host = std::make_unique<host::HostDriver>();
  board::RunUntil([&] { return host->TerminalText().find("mmu logger : ") != std::string::npos; },
                  board::Now() + board::kSecond);
  return board::Now();
}

void BM_ColdBoot(benchmark::State& state) {
  if (kFirmwareMain == nullptr) return;
  double virtualNs = 0;
  for (auto _ : state) {
    std::unique_ptr<host::HostDriver> host;
    virtualNs = double(BootToReady(host));
    host.reset();
    board::Shutdown();
  }
  state.counters["virtual_us"] = virtualNs / 1000.0;
}
BENCHMARK(BM_ColdBoot)->Unit(benchmark::kMillisecond);

void BM_DebugRoundTrip(benchmark::State& state) {
  std::unique_ptr<host::HostDriver> host;
  BootToReady(host);
  // Let the controller's start-up settle before measuring.
  board::RunFor(board::Now() + 10 * board::kMillisecond);
  board::Time start = board::Now();
  uint64_t n = 0;
  for (auto _ : state) {
    auto r = host->Debug(4);
    benchmark::DoNotOptimize(r.data());
    ++n;
  }
  state.counters["virtual_ns_per_trip"] = n ? double(board::Now() - start) / double(n) : 0;
  host.reset();
  board::Shutdown();
}
BENCHMARK(BM_DebugRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
