// One frame through the processing controller on the simulated board: the
// frame history's message on its pipe, intake, start of frame, the channel's
// state machine (the hardware share a recorder), the frame message to a
// stand-in video flow, the flow's return and the release. Reported:
// wall-clock time per frame, with the stand-ins' share included.
#include <benchmark/benchmark.h>

#include <chrono>

#include "AlgoControlStandIn.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "fwtest/framework.h"

namespace {

constexpr u32 kFrames = 2000;

void BM_AlgoControlFrame(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    u64 returned = 0;
    fwtest::FrameworkStart start;
    start.stateMachines = true;
    start.stack = 16384;
    fwtest::RunFramework(
        start,
        [&] {
          algotest::Bench b(16, 4);
          b.a->keepRuns = false;
          // The flow returns each frame as soon as it has it.
          b.flow->onFrame = [&b](algotest::FlowStub::Msg& m) {
            sAlgoControlFlowReturn r{};
            r.requestId = u32(b.a->requestOfFrame[m.frame]);
            lumoMsgBuffRef msg{};
            msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, m.frame, LUMO_MSG_BUFFREF_BASE + sizeof r);
            std::memcpy(msg.extra, &r, sizeof r);
            b.returnPipe->Post(reinterpret_cast<lumoMsg*>(&msg), 0);
            for (CBuffer*& x : m.buffers)
              if (x) x->Release(), x = nullptr;
          };
          auto t0 = std::chrono::steady_clock::now();
          for (u32 i = 0; i < kFrames; ++i) {
            b.Frame(i);
            KS_delay(0, 1);
            b.flow->got.clear();
          }
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          returned = b.a->returned.size();
        },
        3600 * board::kSecond);
    if (returned != kFrames) state.SkipWithError("frames not returned");
    state.SetIterationTime(seconds / kFrames);
  }
}

// The per-frame set-up and the statistics windows of one frame: MiscSetup,
// the floating, bracket and face windows of both streams and the face AWB
// windows (no statistics driver: the header work and the fitting only).
void BM_AlgoControlFrameSetup(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    fwtest::FrameworkStart start;
    start.stateMachines = true;
    start.stack = 16384;
    fwtest::RunFramework(
        start,
        [&] {
          auto* a = new algotest::Rig(4, 4, 2);
          unsigned long sz[1] = {sizeof(sMetaData)};
          CBufferPoolStatic pool("BenchMeta", nullptr, 2, 1, sz, nullptr, nullptr);
          CBuffer* meta = pool.Get(0);
          auto* m = static_cast<sMetaData*>(meta->address[0]);
          std::memset(m, 0, sizeof *m);
          sAlgoControlChDescr* d = a->Descriptor(0);
          for (u32 s = 0; s < 2; ++s) {
            d->stats[s].fullW = 4000, d->stats[s].fullH = 3000, d->stats[s].decX = d->stats[s].decY = 1;
            d->stats[s].floatAfWin = 3, d->stats[s].fdAfWin = 2;
          }
          auto t0 = std::chrono::steady_clock::now();
          for (u32 i = 0; i < kFrames; ++i) {
            m->frameNumber = i;
            a->MiscSetup(0, meta, nullptr, nullptr);
            sAlgoWindowFrame f = AlgoWindowFrame(m);
            for (u32 s = 0; s < 2; ++s) {
              a->ConfigAFWindow4BracketCapture(0, s, f);
              a->ConfigAF4Floating(0, s, {1000, 1000, 400, 200});
              a->UpdateAFFD(f, 0, s);
              a->ConfigAFWindow4FD(0, s, f);
              a->ConfigAWBWindow4FD(0, s);
            }
          }
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          meta->Release();
          delete a;
        },
        3600 * board::kSecond);
    state.SetIterationTime(seconds / kFrames);
  }
}

}  // namespace

// One processing-control command round trip: a proxy on the caller's task
// posts its block, the controller's task dispatches it through the command
// table (channel, size and index checks) and acknowledges; a setter and a
// getter alternate. Reported: wall-clock time per command.
void BM_AlgoControlCommandRoundTrip(benchmark::State& state) {
  constexpr u32 kCommands = 20000;
  for (auto _ : state) {
    double seconds = 0;
    bool ok = true;
    fwtest::FrameworkStart start;
    start.stateMachines = true;
    fwtest::RunFramework(
        start,
        [&] {
          algotest::Rig* a = new algotest::Rig(4, 4, 2);
          auto t0 = std::chrono::steady_clock::now();
          for (u32 i = 0; i < kCommands / 2; ++i) {
            u16 k[4] = {};
            ok &= a->KeyPointConfigSet(1, u16(i), 2, 3, 4) == 0;
            ok &= a->KeyPointConfigGet(1, &k[0], &k[1], &k[2], &k[3]) == 0 && k[0] == u16(i);
          }
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          delete a;
        },
        3600 * board::kSecond);
    if (!ok) state.SkipWithError("a command failed");
    state.SetIterationTime(seconds / kCommands);
  }
}

BENCHMARK(BM_AlgoControlCommandRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
BENCHMARK(BM_AlgoControlFrameSetup)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
BENCHMARK(BM_AlgoControlFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
BENCHMARK_MAIN();
