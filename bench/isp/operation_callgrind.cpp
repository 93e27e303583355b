// Instruction counts of the memory-to-memory operations under callgrind
// (valgrind --tool=callgrind --collect-atstart=no, from a build linked above
// 4 GB, ORVAN_FIXED_ADDRESS): "build" constructs a 3 x 3 convolution
// operation and a 64-patch warp operation from their host primitives,
// "run" binds a convolution run's buffers (PrepareDMA) and starts it on the
// engine until its completion (after a warm-up run), "estimate" is one
// run-time estimate of a VGA 3 x 3 stage. Run alone it prints what each did.
#include <cstdio>
#include <cstring>
#include <vector>

#include <rtxcapi.h>

#include <board/sim.h>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/Vuno/CIspConvPerfModelVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"
#include "IspEngine/Vuno/CIspOperationVuno_PatchWarp.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "fwtest/board.h"
#include "lumo/CSharedMemory.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
// With valgrind's header absent both macros expand to nothing, so the same code still runs and
// prints.
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace {
using Conv = CIspOperationVuno_Hog_Res_Conv;
SEMA gSema;
// A count rather than a flag: the waiter notes the value before a start and waits until it
// differs, so nothing has to be reset between runs.
int gDone;
// The count goes up before the signal, so a task woken by the semaphore already sees the new value
// and leaves its loop.
int OnDone(void*, u32, u32, u32, u32) {
  ++gDone;
  KS_signal(gSema);
  return 1;
}
// memcpy puts no alignment demand on the byte offset; at + 4 must stay within p, as operator[]
// does not check it.
void Put(std::vector<u8>& p, u32 at, u32 v) { std::memcpy(&p[at], &v, 4); }
void Put16(std::vector<u8>& p, u32 at, u16 v) { std::memcpy(&p[at], &v, 2); }
u8* Shared(u32 bytes) {
  u32 handle = 0;
  return static_cast<u8*>(CSharedMemory::Malloc(bytes, 0x42454E43, 0, &handle, 0, "bench", 1));
}
}  // namespace

int main() {
  fwtest::Board b;
  bool ok = b.RunInTask(
      [] {
        CIspHWRegConfigVuno::Init(4, 10);
        CIspFDRegConfigVuno::Init(8);
        new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
        auto* client = new CIspEngineClientVuno("IspEngVisionClient", nullptr, 2);
        u32 const W = 160, H = 120;
        // A 3 x 3 convolution primitive: one filter, shift 4, coefficients after the record.
        std::vector<u8> conv(Conv::kPrimBytes + 64, 0);
        Put(conv, Conv::kPrimFlags, 2), Put(conv, Conv::kPrimWidth, W), Put(conv, Conv::kPrimHeight, H);
        Put(conv, Conv::kPrimConv + 0x30, 3), Put(conv, Conv::kPrimConv + 0x34, 3);
        // The filter fits wholly inside the picture at W - 3 + 1 = 158 by H - 3 + 1 = 118
        // positions.
        Put(conv, Conv::kPrimConv + 0x40, W - 2), Put(conv, Conv::kPrimConv + 0x44, H - 2);
        Put16(conv, Conv::kPrimCoefBytes, 9);
        for (u32 i = 0; i < 9; ++i) conv[Conv::kPrimCoefficients + i] = 1;
        std::vector<u32> warp(16 + 4 * 64, 0);
        warp[0] = 64u << 16, warp[1] = 16, warp[2] = 16;
        // Patch n owns the four words from 16 + 4 * n; the last, n = 63, fills words 270 and 271
        // of the 272.
        for (u32 n = 0; n < 64; ++n) warp[16 + 4 * n + 2] = 256, warp[16 + 4 * n + 3] = 256u << 16;

        // Collection starts switched off, so the toggles must stay in pairs: the first turns it
        // on, the second off. The dump then zeroes the counters, which keeps one figure out of the
        // next.
        CALLGRIND_TOGGLE_COLLECT;
        auto* op = new Conv("Conv", nullptr, conv.data(), (u32)conv.size(), nullptr);
        auto* pw = new CIspOperationVuno_PatchWarp("Warp", nullptr, reinterpret_cast<u8 const*>(warp.data()),
                                                   (u32)warp.size() * 4, nullptr, 0);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("build");
        std::printf("build: convolution %s (%u PIO words), patch warp %s (%u PIO words)\n",
                    op->Ready() ? "ready" : "refused", op->PioUsed(), pw->Ready() ? "ready" : "refused",
                    pw->PioUsed());

        u8* in = Shared(W * H);
        // Rows lie 192 bytes apart, which must agree with the output stride set below; a row has
        // 158 filter positions.
        u8* out = Shared(192 * H);
        // The semaphore has to be acquired before OnDone is registered and unmasked, as the
        // handler signals it.
        gSema = CSemaphorePool::instance->ObjectAcquire();
        client->InterruptRegister(kIspIrqSourceDone, OnDone, nullptr);
        client->Unmask(kIspIrqSourceDone);
        for (int j = 0; j < 2; ++j) {
          _sBufferInfo input{}, output{};
          input.address = (uintptr_t)in, input.stride = W;
          output.address = (uintptr_t)out, output.stride = 192;
          // The first slot takes the input and the sixth the output; both point at locals of this
          // pass, which outlive the wait at its end.
          _sBufferInfo* slots[Conv::kSlots] = {&input, nullptr, nullptr, nullptr, nullptr, &output};
          // Read before the start, so a completion that comes ahead of the first wait still ends
          // the loop.
          int before = gDone;
          board::Time t0 = board::Now();
          if (j == 1) CALLGRIND_TOGGLE_COLLECT;
          int r = op->PrepareDMA(client->DmaManager(0), slots, Conv::kSlots, true);
          // A nonzero r from either call also skips the wait below, which would have no completion
          // to end it.
          if (r == 0) r = client->StartAnOperatoin(op, 0, 1, nullptr, 0, 0, 0);
          while (r == 0 && gDone == before) KS_wait(gSema);
          if (j == 1) {
            // The counted stretch includes the wait, so work other tasks do on this thread until
            // the completion is in the figure too.
            CALLGRIND_TOGGLE_COLLECT;
            CALLGRIND_DUMP_STATS_AT("run");
            std::printf("run: %s, done in %.3f us of virtual time\n", r == 0 ? "started" : "refused",
                        double(board::Now() - t0) / 1000.0);
          }
        }

        CIspConvPerfModelVuno m(0);
        std::vector<u32> img(440, 0);
        // The sizes are filter positions: 640 - 3 + 1 = 638 across and 480 - 3 + 1 = 478 down, the
        // second packed from bit 15.
        img[0] = 1, img[3] = 3 | 3 << 6, img[138] = 638 | 478 << 15, img[140] = 478;
        CALLGRIND_TOGGLE_COLLECT;
        int e = m.Estimate(img.data(), 640, 480);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("estimate");
        std::printf("estimate: %d clocks\n", e);
        delete pw;
        delete op;
      },
      {}, 100 * board::kSecond);
  return ok ? 0 : 1;
}
