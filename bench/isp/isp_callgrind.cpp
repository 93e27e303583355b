// Instruction counts of the ISP engine under callgrind (run it with
// valgrind --tool=callgrind --collect-atstart=no from a build linked above
// 4 GB, ORVAN_FIXED_ADDRESS): "job" is one job through the engine after a
// warm-up job, "write" a thousand register writes into the ISP model's bank
// and "shadow" a thousand into a shadow configuration. Run alone it prints
// what each piece did.
#include <cstdio>

#include <rtxcapi.h>

#include <board/sim.h>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "fwtest/board.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace {
SEMA gSema;
int gDone;
int OnDone(void*, u32, u32, u32, u32) {
  ++gDone;
  KS_signal(gSema);
  return 1;
}
}  // namespace

int main() {
  fwtest::Board b;
  bool ok = b.RunInTask(
      [] {
        CIspHWRegConfigVuno::Init(4, 10);
        CIspFDRegConfigVuno::Init(8);
        new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
        auto* client = new CIspEngineClientVuno("IspEngClient", nullptr, 1);
        client->DataDestinationConfig(20, 541, 0);
        u32 handle = 0;
        u8* in = static_cast<u8*>(CSharedMemory::Malloc(64 * 64, 0x42454E43, 0, &handle, 0, "bench", 1));
        u8* out = static_cast<u8*>(CSharedMemory::Malloc(64 * 64, 0x42454E43, 0, &handle, 0, "bench", 1));
        for (auto [id, buffer] : {std::pair<u32, u8*>{18, in}, {57, out}}) {
          CISPLogicalDMAVuno* d = client->DmaManager(0)->GetDma(id);
          d->buffer = (uintptr_t)buffer;
          d->width = d->stride = 64;
          d->height = 64;
          d->Enable(true);
        }
        gSema = CSemaphorePool::instance->ObjectAcquire();
        client->InterruptRegister(kIspIrqSourceDone, OnDone, nullptr);
        client->Unmask(kIspIrqSourceDone);
        for (int j = 0; j < 2; ++j) {
          int before = gDone;
          board::Time t0 = board::Now();
          if (j == 1) CALLGRIND_TOGGLE_COLLECT;
          client->Config(0)->WriteRegValue(0xA004, (u32)j);
          client->SourceGo(20, 0, 0, (u32)j, 0, 0, false);
          while (gDone == before) KS_wait(gSema);
          if (j == 1) {
            CALLGRIND_TOGGLE_COLLECT;
            CALLGRIND_DUMP_STATS_AT("job");
            std::printf("job: done in %.3f us of virtual time\n", double(board::Now() - t0) / 1000.0);
          }
        }
        CALLGRIND_TOGGLE_COLLECT;
        for (u32 i = 0; i < 1000; ++i) lumoRegWrite32(0x212000000ull + 0xA004, i);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("write");
        CALLGRIND_TOGGLE_COLLECT;
        for (u32 i = 0; i < 1000; ++i) client->Config(0)->WriteRegValue(0xA004, i);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("shadow");
        std::printf("write, shadow: 1000 register writes each\n");
      },
      {}, 100 * board::kSecond);
  return ok ? 0 : 1;
}
