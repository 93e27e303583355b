// The front-end statistics set-up of one video frame on the simulated board,
// with the channel's real statistics block drivers writing its shadow
// configuration: both blocks in use, every other frame with a new crop (a
// full re-programming of windows and regions). Reported: wall-clock time
// per frame.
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
#include "fwtest/board.h"
#include "lumo/CBuffer.h"

namespace {

constexpr u32 kFrames = 6000;

// Bring-up and channel configuration happen inside the board's task but before the clock starts,
// so only the set-up calls and the small crop update between them are timed. An early return
// leaves ok false, which turns the run into an error instead of a bogus time.
void BM_FEStatSetupFrame(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    bool ok = false;
    fwtest::Board board;
    board.RunInTask(
        [&] {
          // The register configurations are initialised before the engine server and client are
          // created, and the client must exist before DownstreamInit, which receives it.
          if (CIspHWRegConfigVuno::Init(4, 10) != 0 || CIspFDRegConfigVuno::Init(8) != 0) return;
          new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
          auto* client = new CIspEngineClientVuno("C", nullptr, 1);
          auto* a = new CAlgoControlVuno("AlgoCtrl", nullptr, 25, 16, 4);
          if (a->DownstreamInit(0, nullptr, nullptr, client) != 0) return;
          sAlgoSetupChannel* s = a->SetupState(0);
          for (u32 b = 0; b < 2; ++b) {
            sAlgoStatBlock& r = s->stats[b];
            sAlgoControlStatsStream& st = *a->StatStream(0, b);
            r.inUse = 1;
            st.fullW = 4032;
            st.fullH = 3024;
            r.reqHdec = r.reqVdec = 1;
            st.afReq[0] = {1000, 800, 2000, 1400};
            st.awbReq[0] = {0, 0, 4032, 3024};
            // The block sizes divide the 4032 x 3024 frame exactly: 126 gives 32 x 24 tiles, 252
            // gives 16 x 12 thumbnail blocks and 504 gives 8 x 6 local histogram blocks.
            r.tileWidth = 126;
            r.tileHeight = 126;
            for (u32 c = 1; c <= 11; ++c) r.regions[c] = {0, 0, 4032, 3024};
            r.thumbBlockWidth = r.thumbBlockHeight = 252;
            r.localHistBlockWidth = r.localHistBlockHeight = 504;
          }
          s->statisticsUpdateDue = 1;
          // The vector starts zeroed, so fields not set below read as 0. It is declared before the
          // CBuffer that is given its address, and so is destroyed after it.
          std::vector<u8> meta(sizeof(sMetaData));
          CBuffer mb(nullptr, false);
          void* addr[1] = {meta.data()};
          unsigned long size[1] = {meta.size()}, stride[1] = {0};
          mb.Assign(0, 1, addr, size, stride);
          sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(reinterpret_cast<sMetaData*>(meta.data()));
          f->ispGain = f->ispGain2 = 0x100;
          f->statsGain = 0x2000;
          f->gainScale = 0x100;
          f->ratioR = f->ratioB = 0x4000;
          for (u16& g : f->chGain) g = 0x1000;
          f->af.secondaryStats = 1;
          sFrameExtraInfo x{};
          x.width = 4032;
          x.height = 3024;
          auto t0 = std::chrono::steady_clock::now();
          for (u32 i = 0; i < kFrames; ++i) {
            // Frames 0 and 1 use crop 0, frames 2 and 3 crop 16, then 0 again. With 16 the window
            // is {16, 16, 4000, 2992}, and the second frame of each pair repeats the window of the
            // first.
            u32 crop = (i / 2) % 2 ? 16 : 0;
            u32 iw[4] = {crop, crop, 4032 - 2 * crop, 3024 - 2 * crop};
            std::memcpy(f->imageWindow, iw, sizeof iw);
            a->FEStatSetupFrame(0, &mb, nullptr, nullptr, &x);
          }
          // Read the clock inside the task, so that the board's shutdown stays out of the result.
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          ok = true;
        },
        {}, 3600 * board::kSecond);
    if (!ok) state.SkipWithError("the controller did not come up");
    state.SetIterationTime(seconds / kFrames);
  }
}

}  // namespace

BENCHMARK(BM_FEStatSetupFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);  // one board per process
BENCHMARK_MAIN();
