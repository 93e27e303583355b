// The back-end set-ups of one video frame on the simulated board: the
// scalers of the main and secondary outputs with a crop that changes every
// other frame, the warp configuration, the host record's input and back-end
// sections, the vision pipe fed from the raw frame, and the destination
// mask. The scaler and vision drivers are the channel's own. Reported:
// wall-clock time per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Flow/CFlowBase.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "fwtest/board.h"
#include "lumo/CBuffer.h"

namespace {

constexpr u32 kFrames = 20000;

void Attach(CBuffer* b, std::vector<u8>& bytes) {
  void* addr[1] = {bytes.data()};
  unsigned long size[1] = {bytes.size()}, stride[1] = {0};
  b->Assign(0, 1, addr, size, stride);
}

void BM_BackEndSetupsOfAFrame(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    bool ok = false;
    fwtest::Board board;
    board.RunInTask(
        [&] {
          if (CIspHWRegConfigVuno::Init(4, 10) != 0 || CIspFDRegConfigVuno::Init(8) != 0) return;
          new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
          auto* client = new CIspEngineClientVuno("C", nullptr, 1);
          auto* a = new CAlgoControlVuno("AlgoCtrl", nullptr, 25, 16, 4);
          if (a->DownstreamInit(0, nullptr, nullptr, client) != 0) return;
          sAlgoBESChannel& b = a->SetupState(0)->bes;
          b.outputStreamEnable[0] = b.outputStreamEnable[1] = 1;
          b.out[0] = {1920, 1080, 0, 0, 0, 0, 0};
          b.out[1] = {640, 360, 0, 0, 0, 0, 0};
          b.besCrop1 = {0, 0, 4032, 2268};
          b.ltmRegion = {0, 0, 4032, 2268};
          b.visionRawMode = 1;
          b.visionOutWidth = 256, b.visionOutHeight = 192;
          std::vector<u8> meta(sizeof(sMetaData)), host(268 + 0x300 + 0x1060);
          CBuffer mb(nullptr, false), hb(nullptr, false);
          Attach(&mb, meta);
          Attach(&hb, host);
          sCIspMetaDataSharedHeader hd{};
          hd.version = 0x0A00;
          hd.offsets[0] = 268;
          hd.offsets[1] = 268 + 0x300;
          std::memcpy(host.data(), &hd, sizeof hd);
          u32 sw[4] = {0, 0, 4032, 3024};
          std::memcpy(AlgoSetupFrameMeta(reinterpret_cast<sMetaData*>(meta.data()))->sensorWindow, sw, sizeof sw);
          sFrameExtraInfo x{};
          x.width = 4032, x.height = 2268;
          auto t0 = std::chrono::steady_clock::now();
          for (u32 i = 0; i < kFrames; ++i) {
            u32 crop = (i / 2) % 2 ? 64 : 0;
            b.besCrop[0] = {crop, crop, 4032 - 2 * crop, 2268 - 2 * crop};
            a->BESSetupFrame(0, &mb, &hb, &x);
            a->VisionSetupFrame(0, &mb, &hb, &x);
            a->MainProcessingDestSetupFrame(0, &mb, &x);
          }
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          ok = b.refusedOutputs == 0;
        },
        {}, 3600 * board::kSecond);
    if (!ok) state.SkipWithError("the controller did not come up or refused an output");
    state.SetIterationTime(seconds / kFrames);
  }
}

}  // namespace

BENCHMARK(BM_BackEndSetupsOfAFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);  // one board per process
BENCHMARK_MAIN();
