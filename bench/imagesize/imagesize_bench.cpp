// The processing controller's per-frame sizing and host-metadata share on
// the simulated board: ImageSizeSetup and UpdateHostMetaData for a
// 4032 x 3024 video frame with dual raw scalers and a full host record,
// through the block drivers as built (their register writes are not). Reported: wall-clock time per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/Flow/CFlowBase.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"

namespace {

// The controller runs with its block drivers in place, while channel initialisation, client
// replies and statistics returns are reduced to stubs that report success. Each iteration starts
// the framework, fills one channel descriptor, one metadata record and one host record, then times
// 20000 frames over them. A frame is ImageSizeSetup followed by UpdateHostMetaData on the same two
// buffers, with only the frame number changing between frames.
class BenchAlgoControl : public CAlgoControl {
 public:
  using CAlgoControl::CAlgoControl;
  int ChannelInit(unsigned long) override { return 0; }
  // The bench calls this itself, before the first frame, to fill the driver slots of channel `c`.
  // BLC0, BLC1 and WBG share a driver class but get an instance each.
  int CreateHWDriver(unsigned long c) override {
    sAlgoControlChDescr* d = Descriptor(c);
    d->drivers[kDrvRawProc] = new CISPRawProcDrvVuno("RawProcDrv00", this);
    d->drivers[kDrvNoiProc] = new CISPNOIProcDrvVuno("NoiProcDrv00", this);
    d->drivers[kDrvClrProc] = new CISPCLRProcDrvVuno("ClrProcDrv00", this);
    d->drivers[kDrvBESProc] = new CISPBESScalerDrvVuno("BESProcDrv00", this);
    d->drivers[kDrvBLC0] = new CISPGOCDrv("BLC0", this);
    d->drivers[kDrvBLC1] = new CISPGOCDrv("BLC1", this);
    d->drivers[kDrvWBG] = new CISPGOCDrv("WBG", this);
    d->drivers[kDrvLSC] = new CISPLSCDrv("LSC", this);
    return 0;
  }
  int ReturnIspClientReq(unsigned long, i32) override { return 0; }
  int StatsBuffFree(unsigned long, sEntry*) override { return 0; }
};

constexpr u32 kFrames = 20000;

void BM_ImageSizeAndHostMeta(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    fwtest::FrameworkStart start;
    start.stateMachines = true;
    fwtest::RunFramework(start, [&] {
      auto* a = new BenchAlgoControl("AlgoCtrl", nullptr, 25, 16, 4);
      a->CreateHWDriver(0);
      sAlgoControlChDescr* d = a->Descriptor(0);
      d->dualRsclActive = 1, d->yuvHalfRes = 1, d->ltmEnabled = 1, d->En[0] = 1, d->outW[0] = 1920, d->outH[0] = 1080;
      static sMetaData meta;
      // `meta` is static and outlives an iteration, so it is cleared to drop the previous run's
      // values.
      std::memset(&meta, 0, sizeof meta);
      sAlgoSizeMeta& M = *AlgoSizeMeta(&meta);
      // Both crops cover the whole input, so the sizing is pure scaling: 4032 to 1920 is 2.1
      // across, 3024 to 1080 is 2.8 down.
      M.beInputWidth = 4032, M.beInputHeight = 3024, M.sensorCrop = {0, 0, 4032, 3024}, M.frameMode = 2;
      M.besCropFrame[0] = {0, 0, 4032, 3024};
      // These buffers have no pool; they are pointed at `meta` and `rec`, which must outlive the
      // frame loop.
      CBuffer mb(nullptr, false), hb(nullptr, false);
      void* ma[1] = {&meta};
      unsigned long ms[1] = {sizeof meta}, st[1] = {0};
      mb.Assign(0, 1, ma, ms, st);
      // Sections 0, 1, 6, 19, 27, 32 and 58.
      std::vector<u8> rec(268 + 760 + 4280 + 24 + 35900 + 33012 + 520 + 36, 0);
      auto* h = reinterpret_cast<sCIspMetaDataSharedHeader*>(rec.data());
      h->sectionCount = kHostMetaSections;
      u32 off = 268;
      // Sections are packed behind the 268-byte header: section 0 at 268, section 1 at 1028,
      // section 6 at 5308, up to section 58 at 74764, ending at 74800, the size of `rec`. The
      // lengths here must match those in its constructor. Offsets not listed stay zero.
      for (auto [s, n] : {std::pair<u32, u32>{0, 760}, {1, 4280}, {6, 24}, {19, 35900}, {27, 33012}, {32, 520}, {58, 36}})
        h->offsets[s] = off, off += n;
      void* ha[1] = {rec.data()};
      unsigned long hs[1] = {rec.size()};
      hb.Assign(0, 1, ha, hs, st);
      sFrameExtraInfo extra{};
      auto t0 = std::chrono::steady_clock::now();
      for (u32 i = 0; i < kFrames; ++i) {
        meta.frameNumber = i;
        a->ImageSizeSetup(0, &mb, &hb, &extra);
        a->UpdateHostMetaData(0, &mb, &hb, &extra);
      }
      // Read before the delete, so tear-down isn't timed.
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      delete a;
    });
    state.SetIterationTime(seconds / kFrames);
  }
}

}  // namespace

BENCHMARK(BM_ImageSizeAndHostMeta)->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(3);
BENCHMARK_MAIN();
