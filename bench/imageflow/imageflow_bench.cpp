// A camera channel's whole life in the image flow (set-up of its pipes and
// pools, binding, tear-down) on the simulated board, and one synchronised frame through the
// output sink. Reported: wall-clock time per cycle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "common/imageflow/CImageFlowVuno.h"
#include "filters/Sink/CSyncSink.h"
#include "fwtest/board.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"

namespace {

class Host : public CBufferPoolDynamicManager {
 public:
  Host() : CBufferPoolDynamicManager("BenchHost", nullptr) {}
  int GiveAccessToHost(unsigned long, unsigned long, CBuffer**, unsigned long, void*) override {
    given++;
    return 0;
  }
  int ProcessH2T(void*, unsigned int, unsigned int) override { return -1; }
  unsigned long given = 0;
};

class IdPool : public CBufferPoolStatic {
 public:
  IdPool(unsigned long id, unsigned long const* size)
      : CBufferPoolStatic("BenchPool", nullptr, 4, 1, size, nullptr, nullptr) {
    poolIndex = id;
  }
};

constexpr int kCycles = 200;
constexpr int kFrames = 2000;

// One channel's whole life on a flow that stays up (back end, shared pools,
// AE and AWB made once): initialisation, set-up of its pipes and pools,
// binding, flow connection, unbinding, tear-down and de-initialisation.
// (One board for every iteration: the board is booted once per process.)
void BM_ChannelSetupBindTearDown(benchmark::State& state) {
  fwtest::Board board;
  board.RunInTask(
      [&] {
        Host host;
        CImageFlowVuno flow("Flow", nullptr, 40, &host, 4);
        flow.CreateProcessBackEnd();
        flow.Setup();
        flow.SetupAE();
        flow.SetupAWB();
        for (auto _ : state) {
          auto t0 = std::chrono::steady_clock::now();
          for (int i = 0; i < kCycles; i++) {
            flow.Init(1);
            flow.ChannelSetup(1, 3);
            flow.Bind(1);
            flow.MakeFlowConnection(1, 0, 0, false);
            flow.Unbind(1);
            if (flow.ChannelTearDown(1) != 0) state.SkipWithError("tear-down refused");
            flow.DeInit(1);
          }
          double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          state.SetIterationTime(seconds / kCycles);
        }
      },
      {}, 3600 * board::kSecond);
  board.Shutdown();
}

void BM_SinkSynchronisedFrame(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    fwtest::RunFirmware(
        [&] {
          Host host;
          CSyncSink sink("FlowSink", nullptr, 40, 1, &host);
          sink.Run();
          CPipe in("BenchIn", nullptr, 8);
          sink.BindInput(0, 0, 0, &in);
          sink.Start();
          sink.ChannelStart(0);
          unsigned long size[1] = {64};
          IdPool image(2, size), stats(3, size);
          auto t0 = std::chrono::steady_clock::now();
          for (int i = 0; i < kFrames; i++) {
            CBuffer* a = image.Get(0);
            CBuffer* b = stats.Get(0);
            lumoMsg m;
            std::memset(&m, 0, sizeof m);
            auto* r = reinterpret_cast<lumoMsgBuffRef*>(&m);
            r->count = 2;
            r->buffers[0] = a;
            r->buffers[1] = b;
            m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
            in.Post(&m, 0);
            a->Release();
            b->Release();
            KS_delay(0, 1);
          }
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          if (host.given != (unsigned long)kFrames) state.SkipWithError("frames not delivered");
          sink.Stop();
        },
        20, 3600 * board::kSecond);
    state.SetIterationTime(seconds / kFrames);
  }
}

}  // namespace

BENCHMARK(BM_ChannelSetupBindTearDown)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
BENCHMARK(BM_SinkSynchronisedFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
BENCHMARK_MAIN();
