// One job cycle of the video flow on the booted board with the ISP engine
// and its model: a raw frame posted on the flow's input, the job prepared,
// its DMAs programmed and submitted, the model's raw-to-YUV work, the
// completion back through the acknowledgement pipe and the outputs through
// the output sync sink to the host manager. Reported: wall time per cycle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "common/imageflow/ImageFlowPipeTable.h"
#include "filters/Flow/CVideoFlowVuno.h"
#include "filters/Sink/CSyncSink.h"
#include "fwtest/board.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"

namespace {

// One raw frame at a time goes from the bench's pipe through the flow to the sink, which reports
// it to Host. The loop posts a message, then polls Host's counter until that frame has arrived, so
// jobs don't overlap and the figure is a full round trip, not pipelined throughput. Building,
// binding and starting happen before the clock is read, tear-down after. The work runs in a board
// task that hands its time and verdict back through captured references.
constexpr int kCycles = 2000;

// Takes the host manager's place: a delivery only raises `given`, which the posting loop polls,
// and the buffers are left untouched.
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

// The byte count is computed from the same count, plane sizes and alignments the constructor
// receives, so they must change together or the pool won't fit its memory. `align` has four
// entries, so `planes` must not exceed four. The caller owns the returned pool.
CBufferPoolStatic* SharedPool(unsigned long id, unsigned long count, unsigned long planes, unsigned long const* size,
                              unsigned long const* stride) {
  unsigned long align[4] = {64, 64, 64, 64};
  unsigned long bytes = CBufferPoolStatic::PoolSizeGet(count, planes, size, align);
  u32 handle = 0;
  void* memory = CSharedMemory::Malloc(bytes, 0x42454E43, 0, &handle, 0, "bench", 1);
  // The base constructor takes no index, so a derived one sets `poolIndex` after the base is
  // built.
  struct P : CBufferPoolStatic {
    P(void* m, unsigned long b, unsigned long n, unsigned long pl, unsigned long const* s, unsigned long const* a,
      unsigned long const* st, unsigned long id)
        : CBufferPoolStatic("BenchPool", nullptr, m, b, n, pl, s, a, st) {
      poolIndex = id;
    }
  };
  return new P(memory, bytes, count, planes, size, align, stride, id);
}

void BM_FlowJobCycle(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    bool ok = false;
    fwtest::Board board;
    board.RunInTask(
        [&] {
          CIspHWRegConfigVuno::Init(4, 10);
          CIspFDRegConfigVuno::Init(8);
          auto* server = new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
          auto* client = new CIspEngineClientVuno("FlowClient", nullptr, 4);
          Host host;
          auto* flow = new CVideoFlowVuno("VFlow", nullptr, 40, 1, 1);
          auto* sink = new CSyncSink("FlowSink", nullptr, 40, 1, &host);
          sink->Run();
          CObject owner("Flow", nullptr);
          tImageFlowPipeTable pipes = {};
          ImageFlowChannelPipesCreate(pipes, "Flow", &owner, 0, 3, false);
          // Kept in a variable because the bench itself is the producer on this pipe.
          CPipe* in = ImageFlowPipeGet(pipes, FILTER_ALGOCONTROL, 1);
          flow->BindInput(0, 0, FLOWBASE_INPUT_FRAME, in);
          flow->BindInput(0, 0, FLOWBASE_INPUT_ACK, ImageFlowPipeGet(pipes, FILTER_ISPENGINE, 0));
          // The flow's output and the sink's input name the same pipe, which is what links the
          // two.
          flow->BindOutput(0, 0, FLOWBASE_OUTPUT_FRAME, ImageFlowPipeGet(pipes, FILTER_VIDEOFLOW, 0));
          sink->BindInput(0, 0, 0, ImageFlowPipeGet(pipes, FILTER_VIDEOFLOW, 0));
          // A 64 x 32 input at two bytes a pixel gives 128-byte rows and 4096 bytes. The 32 x 16
          // output uses 64-byte rows: 16 in the first plane, 8 in the second.
          unsigned long rawSize[1] = {128 * 32}, rawStride[1] = {128};
          unsigned long outSize[2] = {64 * 16, 64 * 8}, outStride[2] = {64, 64};
          CBufferPoolStatic* raw = SharedPool(1, 4, 1, rawSize, rawStride);
          CBufferPoolStatic* bes = SharedPool(2, 3, 2, outSize, outStride);
          flow->BindBufferPool(0, 0, CVideoFlowVuno::POOL_BES0, bes);
          // The sink starts before the flow, so the consumer is up before its producer.
          sink->Start();
          flow->Start();
          sink->ChannelStart(0);
          flow->ChannelStart(0);
          sFlowBaseSetupInfo s;
          std::memset(&s, 0, sizeof s);
          s.input = {0, 0, 64, 32, 2, 1, kDataSourceUnset, 0, 0, 0, {}, {}, 0, 0, 0};
          s.pipelineMode = 0;
          s.passCount = 1;
          s.besStreamCount = 1;
          s.client = client;
          s.destinationEnable = 1u << 7;
          s.stream[0] = {0, 0, 32, 16, 18, 0, 0, 2, 0};
          flow->SetupFlow(&s, 0);
          sFlowBaseStartInfo start;
          std::memset(&start, 0, sizeof start);
          flow->StartFlow(&start, 0);
          auto t0 = std::chrono::steady_clock::now();
          for (int i = 0; i < kCycles; i++) {
            CBuffer* b = raw->Get(0);
            // Leaving early keeps `given` below kCycles, so an empty pool is reported as an error.
            if (b == nullptr) break;
            lumoMsgBuffRef m;
            std::memset(&m, 0, sizeof m);
            m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, i, LUMO_MSG_PAYLOAD_MAX);
            m.count = 1;
            m.buffers[0] = b;
            in->Post(reinterpret_cast<lumoMsg*>(&m), 0);
            // Gives up the reference Get returned. If it were kept, the four raw buffers would be
            // used up after four cycles.
            b->Release();
            while (host.given < (unsigned long)(i + 1)) KS_delay(0, 1);
          }
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          ok = host.given == (unsigned long)kCycles;
          // The flow is stopped and deleted before the pipes, pools and client it was given, and
          // the server goes last.
          flow->StopFlow(0);
          flow->ExitFlow(0);
          delete flow;
          delete sink;
          ImageFlowChannelPipesDelete(pipes);
          delete raw;
          delete bes;
          delete client;
          delete server;
        },
        {}, 3600 * board::kSecond);
    // `ok` starts false, so a task that never reaches its end is also reported here.
    if (!ok) state.SkipWithError("frames not delivered");
    state.SetIterationTime(seconds / kCycles);
  }
}

}  // namespace

// One board per process: the engine's register-configuration pools are
// process-wide, like the hardware, so the cycles run on one boot.
BENCHMARK(BM_FlowJobCycle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK_MAIN();
