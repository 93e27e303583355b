// The ISP engine in wall-clock time: one job through the engine (client,
// server, PIO into the bank, loop, go register, the model's completion,
// callback), with its virtual time as a counter; and a register write
// through the accessor, into the ISP model's bank and into a shadow
// configuration. The firmware runs on its task while the benchmark loop
// turns (the board's tasks are fibers on this thread).
#include <benchmark/benchmark.h>

#include <rtxcapi.h>

#include <cstdio>

#include <board/sim.h>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "fwtest/board.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

int gDone;
SEMA gDoneSema;
int OnDone(void*, u32, u32, u32, u32) {
  ++gDone;
  KS_signal(gDoneSema);
  return 1;
}

// The engine's singletons go with the board: the next run boots a fresh one.
void TearDown() {
  CIspFDRegConfigVuno::Forget();
  CIspHWRegConfigVuno::Forget();
  CConfigDrv::instance = nullptr;
}

void BM_OneJobThroughTheEngine(benchmark::State& state) {
  fwtest::Board b;
  double virtualNs = 0;
  b.RunInTask(
      [&] {
        CIspHWRegConfigVuno::Init(4, 10);
        CIspFDRegConfigVuno::Init(8);
        auto* server = new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
        {
          CIspEngineClientVuno client("IspEngClient", nullptr, 1);
          client.DataDestinationConfig(20, 541, 0);
          u32 handle = 0;
          u8* in = static_cast<u8*>(CSharedMemory::Malloc(64 * 64, 0x42454E43, 0, &handle, 0, "bench", 1));
          u8* out = static_cast<u8*>(CSharedMemory::Malloc(64 * 64, 0x42454E43, 0, &handle, 0, "bench", 1));
          CISPLogicalDMAManagerVuno* dma = client.DmaManager(0);
          for (auto [id, buffer] : {std::pair<u32, u8*>{18, in}, {57, out}}) {
            CISPLogicalDMAVuno* d = dma->GetDma(id);
            d->buffer = (uintptr_t)buffer;
            d->width = d->stride = 64;
            d->height = 64;
            d->Enable(true);
          }
          gDoneSema = CSemaphorePool::instance->ObjectAcquire();
          client.InterruptRegister(kIspIrqSourceDone, OnDone, nullptr);
          client.Unmask(kIspIrqSourceDone);
          u64 jobs = 0;
          board::Time start = board::Now();
          for (auto _ : state) {
            int before = gDone;
            client.Config(0)->WriteRegValue(0xA004, (u32)jobs);  // a changed register each time
            client.SourceGo(20, 0, 0, (u32)jobs, 0, 0, false);
            while (gDone == before) KS_wait(gDoneSema);
            ++jobs;
          }
          virtualNs = jobs ? double(board::Now() - start) / double(jobs) : 0;
        }
        delete server;
      },
      {}, 3600 * board::kSecond);
  TearDown();
  state.counters["virtual_us_per_job"] = virtualNs / 1000.0;
}
BENCHMARK(BM_OneJobThroughTheEngine)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_RegisterWriteIntoTheBank(benchmark::State& state) {
  fwtest::Board b;
  b.RunInTask(
      [&] {
        u32 v = 0;
        for (auto _ : state) lumoRegWrite32(0x212000000ull + 0xA004, ++v);
      },
      {}, 3600 * board::kSecond);
}
BENCHMARK(BM_RegisterWriteIntoTheBank)->Unit(benchmark::kNanosecond)->Iterations(1000000);

void BM_RegisterWriteIntoAShadow(benchmark::State& state) {
  fwtest::Board b;
  b.RunInTask(
      [&] {
        CIspHWRegConfigVuno::Init(2, 4);
        {
          CIspHWRegConfigVuno cfg("Bench", nullptr, 0, 0);
          u32 v = 0;
          for (auto _ : state) cfg.WriteRegValue(0xA004, ++v);
        }
      },
      {}, 3600 * board::kSecond);
  TearDown();
}
BENCHMARK(BM_RegisterWriteIntoAShadow)->Unit(benchmark::kNanosecond)->Iterations(1000000);

}  // namespace

BENCHMARK_MAIN();
