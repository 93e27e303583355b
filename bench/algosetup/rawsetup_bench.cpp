// The raw, noise and colour set-ups of one video frame on the simulated
// board, with the channel's own block drivers: dual raw scaling of a
// 4032 x 3024 frame, black level with linearization, the static defect
// list cut to each raw scaler, raw noise filter, white balance, lens
// shading, demosaic, FSCL with multi-band noise reduction, the temporal and
// spatial noise filters, colour matrix, global gain, tone curve, colour
// range and SBM. Reported: wall-clock time per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Flow/CFlowBase.h"
#include "fwtest/board.h"
#include "lumo/CBuffer.h"

namespace {

constexpr u32 kFrames = 6000;

// Hands the buffer the vector's own storage as a single address, size and stride entry. The
// pointer and size are taken once, so the vector must not be resized or destroyed while the buffer
// is in use.
void Attach(CBuffer* b, std::vector<u8>& bytes) {
  void* addr[1] = {bytes.data()};
  unsigned long size[1] = {bytes.size()}, stride[1] = {0};
  b->Assign(0, 1, addr, size, stride);
}

// All configuration is done once, before the clock starts; the timed loop changes only the frame
// count and timestamp and then runs the block set-ups in turn. The windows stay constant, so the
// figure is for a steady stream without crop changes.
void BM_RawNoiseColourSetupFrame(benchmark::State& state) {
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
          // Leaving here, or at the check above, skips the assignment of ok at the end, and the
          // run is then reported as an error.
          if (a->DownstreamInit(0, nullptr, nullptr, client) != 0) return;
          sAlgoSetupChannel* s = a->SetupState(0);
          sAlgoRawSetupChannel* r = a->RawSetupState(0);
          s->rawInputWidth = 4032;
          s->rawInputHeight = 3024;
          r->dualRscl = 1;
          // Each raw scaler reads 2016 + 64 = 2080 columns but keeps 2016, so the two kept halves
          // add up to the full 4032 and the extra 64 columns are overlap.
          r->rsclInWidth = 4032 / 2 + 64;
          r->rsclInHeight = 3024;
          r->rsclKeptWidth = 4032 / 2;
          r->rnfEnable = r->dpcEnable = r->lscEnable = r->sbsActive = 1;
          r->mbnrEnable[0] = 1;
          // Both sizes equal the raw input, so neither stage is configured for a reduced picture.
          r->fsclWidth = r->clrWidth = 4032;
          r->fsclHeight = r->clrHeight = 3024;
          a->Descriptor(0)->gocGainScale = 256;
          // A 4000-pixel static defect table, two list buffers' worth.
          static u32 table[4000];
          // An entry packs the row above a 13-bit column. Columns stay below 4032 and so fit under
          // 8192; entry 1 is row 7, column 13, or 7 x 8192 + 13 = 57357. Rows step by 7 and return
          // to 0 every 432 entries.
          for (u32 i = 0; i < 4000; ++i) table[i] = ((i * 7) % 3024) << 13 | ((i * 13) % 4032);
          // The channel state keeps this pointer, which stays valid after the lambda returns
          // because the table is static. The size is in bytes, 16000 here, not in entries.
          r->dpcTableA = table;
          r->dpcTableABytes = sizeof table;
          std::vector<u8> meta(sizeof(sMetaData)), lsc(sizeof(sLensShadingMeta));
          CBuffer mb(nullptr, false), lb(nullptr, false);
          Attach(&mb, meta);
          Attach(&lb, lsc);
          sMetaData* m = reinterpret_cast<sMetaData*>(meta.data());
          // Both views address the same metadata block that mb carries, so what is written through
          // them is what the set-ups find in the frame.
          sAlgoSetupFrameMeta* f = AlgoSetupFrameMeta(m);
          sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(m);
          f->sensorGainA = f->sensorGainB = f->ispGain = 0x100;
          f->linPresent = 1;
          fr->linGain = 0x180;
          u32 iw[4] = {0, 0, 4032, 3024};
          // Image and sensor windows both cover the whole frame, so no offset or crop enters the
          // calculations.
          std::memcpy(f->imageWindow, iw, sizeof iw);
          std::memcpy(f->sensorWindow, iw, sizeof iw);
          u16 const cell[2] = {127, 127};
          // Only these two 16-bit values are filled in; the rest of the shading record stays zero
          // from the vector's construction.
          std::memcpy(reinterpret_cast<sLensShadingMeta*>(lsc.data())->adjustedConfig.bytes + 4, cell, sizeof cell);
          sFrameExtraInfo x{};
          x.width = 4032;
          x.height = 3024;
          auto t0 = std::chrono::steady_clock::now();
          for (u32 i = 0; i < kFrames; ++i) {
            fr->frameCount = i;
            // The ull suffix makes the product 64-bit for any frame index.
            fr->frameTimestamp = 33333ull * i;
            a->RsclCropMergeSetupFrame(0, &mb, nullptr, &x);
            a->BLCSetupFrame(0, &mb, nullptr, &x);
            a->PDPSetupFrame(0, &mb, nullptr, &x);
            a->PDCSetupFrame(0, &mb, nullptr, &x);
            a->FHSSetupFrame(0, &mb, nullptr, &x);
            a->RNFSetupFrame(0, &mb, nullptr, &x);
            a->RVFSetupFrame(0, &mb, nullptr, &x);
            a->HRDSetupFrame(0, &mb, nullptr, &x);
            a->LSCSetupFrame(0, &mb, nullptr, &lb, &x);
            a->WBGSetupFrame(0, &mb, nullptr, &x);
            a->HRSetupFrame(0, &mb, nullptr, nullptr, &x);
            a->DemosaicSetupFrame(0, &mb, nullptr, &x);
            a->CCFSetupFrame(0, &mb, nullptr, nullptr, &x);
            a->FSCLSetupFrame(0, &mb, nullptr, &x);
            a->CTFSetupFrame(0, &mb, nullptr, &x);
            a->NFSetupFrame(0, &mb, nullptr, &x);
            a->CCMSetupFrame(0, &mb, nullptr, &x);
            a->GOCSetupFrame(0, &mb, nullptr, &x);
            a->ToneCurveSetupFrame(0, &mb, nullptr, &x);
            a->YSHSetupFrame(0, &mb, nullptr, &x);
            a->ColorRangeSetupFrame(0, &mb, nullptr, &x);
            a->SBMSetupFrame(0, &mb, nullptr, &x);
          }
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          ok = true;
        },
        {}, 3600 * board::kSecond);
    if (!ok) state.SkipWithError("the controller did not come up");
    state.SetIterationTime(seconds / kFrames);
  }
}

}  // namespace

// Manual time makes the library report the value from SetIterationTime, which leaves out board
// start and controller bring-up. One iteration already averages over 6000 frames.
BENCHMARK(BM_RawNoiseColourSetupFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK_MAIN();
