// A 16-byte synchronous write (2-byte register, 16 data bytes) through the bus
// controller and the model of the ISP's I2C master, on the booted board: wall
// time per write, and the virtual time the write takes on the bus and in all
// (counters).
#include <benchmark/benchmark.h>

#include <rtxcapi.h>

#include "drivers/I2C/CSMBusController.h"
#include "fwtest/board.h"
#include "i2c.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

void BM_SyncWrite16(benchmark::State& state) {
  static chips::RegisterChip sensor(0x36, 2);
  sensor.DefineRange(0x0100, 16);
  chips::Bus(0).Attach(&sensor);
  fwtest::Board b;
  static benchmark::State* st;
  static board::Time virtualTotal, onBus;
  static uint64_t n;
  static int failures;
  st = &state;
  virtualTotal = onBus = n = 0;
  failures = 0;
  // The loop runs on the firmware task: each write is a real synchronous
  // transfer, the board moving virtual time while the task waits.
  b.RunInTask(
      [] {
        auto* bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
        // The platform's bus maps (speed, words 0x38, 0x30, 0x2C); 0 keeps the
        // master's reset timing.
        if (st->range(0) == 400000)
          bus->SetSMBRegisters(sSMBSetupRegs{400000, 0x444433A9, 0x46240020, 0x46336020}, false);
        if (st->range(0) == 1000000)
          bus->SetSMBRegisters(sSMBSetupRegs{1000000, 0x333323A9, 0x51040020, 0x51006020}, false);
        KS_delay(0, 2);
        static u8 reg[2] = {0x01, 0x00};
        static u8 data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        for (auto _ : *st) {
          board::Time start = board::Now();
          failures += bus->Write(0x36, reg, 2, data, 16, 10) != 0;
          auto const& t = chips::Bus(0).transfers.back();
          onBus += t.end - t.start;
          virtualTotal += board::Now() - start;
          ++n;
        }
      },
      {}, 3600 * board::kSecond);
  state.counters["virtual_us_on_bus"] = n ? double(onBus) / double(n) / 1000.0 : 0;
  state.counters["virtual_us_run"] = n ? double(virtualTotal) / double(n) / 1000.0 : 0;
  state.counters["failures"] = failures;
}
BENCHMARK(BM_SyncWrite16)->Arg(0)->Arg(400000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
