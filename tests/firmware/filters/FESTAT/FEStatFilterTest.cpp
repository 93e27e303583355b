// The statistics filter of one channel on its own task, fed frames on its
// input pipe as image capture sends them, with the statistics signals raised
// as the block's interrupt handlers raise them; its block driver writes a
// shadow configuration the tests read back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "filters/FESTAT/CFEStatVano.h"
#include "fwtest/board_test.h"
#include "isp_config_block.h"
#include "isp_fe_stats.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoRegs.h"

namespace {

using FEStatFilter = fwtest::BoardTest;

// Expects AE and AWB statistics for every frame; counts the read-outs.
class Stat : public CFEStatVano {
 public:
  explicit Stat(u32 depth, unsigned long channel = 0) : CFEStatVano("FEStat00", nullptr, 30, depth, channel) {}
  void StatInterruptSelect() override { control = FESTAT_CTRL_AE | FESTAT_CTRL_AWB; }
  void AEStatsProcess() override {
    CFEStatVano::AEStatsProcess();
    readOuts++;
  }
  void AWBStatsProcess() override {
    CFEStatVano::AWBStatsProcess();
    readOuts++;
  }
  int readOuts = 0;
};

unsigned long const kSize[1] = {256};

struct Rig {
  CIspHWRegConfigVuno shadow{"S", nullptr, 0, 0};
  CISPFEStatsDrvVuno drv{"FEStatsProcDrv00", nullptr, &shadow, 0x3000};
  CBufferPoolStatic pool{"Meta", nullptr, 6, 1, kSize, nullptr, nullptr};
  CPipe in{"IC2Stat", nullptr, 8};
  Stat stat;
  explicit Rig(u32 depth = 96, unsigned long channel = 0) : stat(depth, channel) {
    EXPECT_EQ(stat.Initialization(&drv), 0);
    stat.BindInput(0, &in);
  }
  ~Rig() {
    if (stat.IsStarted()) stat.Stop();
  }
  void Frame() {
    lumoMsgBuffRef m;
    std::memset(&m, 0, sizeof m);
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_PAYLOAD_MAX);
    m.count = 3;
    m.buffers[1] = pool.Get(0);
    ASSERT_NE(m.buffers[1], nullptr);
    sFrameExtraInfo x;
    std::memset(&x, 0, sizeof x);
    x.width = 640;
    x.height = 480;
    std::memcpy(m.extra, &x, sizeof x);
    ASSERT_EQ(in.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    m.buffers[1]->Release();
    Settle();
  }
  void Raise(unsigned signal) {
    KS_signal(stat.Signal(signal));
    Settle();
  }
  static void Settle() { KS_delay(0, 1); }
  long Free() const { return pool.BufferInPoolGet(); }
  bool AEWindowOn(u32 w) { return drv.IsAWBAEWindowEnable(w) != 0; }
};

// A stop on a task of its own, so that the test sees whether it returned.
struct Stopper {
  bool done = false;
  explicit Stopper(Stat& s) {
    fwtest::SpawnTask("STOP", 40, [this, &s] {
      s.Stop();
      done = true;
    });
    KS_delay(0, 1);
  }
};

template <typename F>
void OnBoard(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 6), 0);
        body();
      },
      {}, 20 * board::kSecond));
}

// The machine's table: where each (state, event) leads; an absent pair is refused.
TEST(FEStatTable, TransitionsOfTheStatisticsMachine) {
  struct Case {
    u32 state, event;
    int to;  // -1: refused
  } const cases[] = {
      {FEStatCreated, FEStatEvReset, FEStatIdle},
      {FEStatCreated, FEStatEvCommand, -1},
      {FEStatIdle, FEStatEvCommand, FEStatStopped},
      {FEStatIdle, FEStatEvStart, FEStatReady},
      {FEStatStopped, FEStatEvHwReset, FEStatStopped},
      {FEStatStopped, FEStatEvReset, FEStatIdle},
      {FEStatReady, FEStatEvStop, FEStatStopped},
      {FEStatReady, FEStatEvInput, FEStatCollecting},
      {FEStatReady, FEStatEvAEStats, -1},
      {FEStatCollecting, FEStatEvInputNext, FEStatCollectingNext},
      {FEStatCollecting, FEStatEvFrameDone, FEStatReady},
      {FEStatCollecting, FEStatEvStop, FEStatStopping},
      {FEStatCollectingNext, FEStatEvFrameDone, FEStatCollecting},
      {FEStatCollectingNext, FEStatEvStop, FEStatStoppingNext},
      {FEStatStopping, FEStatEvCommand, -1},
      {FEStatStopping, FEStatEvFrameDone, FEStatStopped},
      {FEStatStoppingNext, FEStatEvFrameDone, FEStatStopping},
      {FEStatStoppingNext, FEStatEvReset, -1},
      {FEStatReady, FEStatEvTrigger, -1},
  };
  for (auto const& c : cases) {
    int to = -2;
    bool inState = false;
    for (sCFSMElem const* e = FEStatFSMDefinition(); e->kind != kFSMElemEnd; e++) {
      if (e->kind == kFSMElemState) inState = (u32)e->w8.id == c.state;
      if (inState && e->kind == kFSMElemTransition && (u32)e->w8.id == c.event) to = (int)e->w24.destination;
    }
    EXPECT_EQ(to == -2 ? -1 : to, c.to) << "state " << c.state << " event " << c.event;
  }
}

TEST_F(FEStatFilter, FramesRunFromStartToStopAndGiveTheirBuffersBack) {
  OnBoard(this, [] {
    Rig rig;
    EXPECT_EQ(rig.stat.State(), FEStatIdle);
    ASSERT_EQ(rig.stat.Start(), 0);
    EXPECT_EQ(rig.stat.State(), FEStatReady);
    rig.Frame();
    rig.Frame();  // waits behind the first
    EXPECT_EQ(rig.stat.State(), FEStatCollecting);
    EXPECT_EQ(rig.stat.InputsQueued(), 1u);
    rig.Raise(2);
    EXPECT_EQ(rig.stat.CompletedControl(), (u32)FESTAT_CTRL_AE);
    EXPECT_EQ(rig.stat.State(), FEStatCollecting);
    rig.Raise(3);  // the first frame is complete; the second one starts
    EXPECT_EQ(rig.stat.FrameCounter(), 2u);
    EXPECT_EQ(rig.stat.State(), FEStatCollecting);
    EXPECT_EQ(rig.Free(), 5);
    rig.Raise(3);
    rig.Raise(2);
    EXPECT_EQ(rig.stat.State(), FEStatReady);
    EXPECT_EQ(rig.Free(), 6);
    EXPECT_EQ(rig.stat.readOuts, 4);
    ASSERT_EQ(rig.stat.Stop(), 0);  // nothing in flight: at once
    EXPECT_EQ(rig.stat.State(), FEStatStopped);
    ASSERT_EQ(rig.stat.Start(), 0);
    EXPECT_EQ(rig.stat.State(), FEStatReady);
  });
}

TEST_F(FEStatFilter, AStopMidFrameWaitsForTheFrameAndPostsNothingCollectedMeanwhile) {
  OnBoard(this, [] {
    Rig rig;
    ASSERT_EQ(rig.stat.Start(), 0);
    rig.Frame();
    rig.Raise(2);
    Stopper stop(rig.stat);
    EXPECT_FALSE(stop.done);
    EXPECT_EQ(rig.stat.State(), FEStatStopping);
    rig.Frame();  // arriving while stopping: dropped
    rig.Raise(3);
    EXPECT_TRUE(stop.done);
    EXPECT_EQ(rig.stat.State(), FEStatStopped);
    EXPECT_EQ(rig.stat.readOuts, 1);  // the AWB statistics were not read
    EXPECT_EQ(rig.Free(), 6);
  });
}

TEST_F(FEStatFilter, AFrameWhoseStatisticsNeverComeHoldsTheFilterUntilTheStopForcesIt) {
  OnBoard(this, [] {
    Rig rig;
    ASSERT_EQ(rig.stat.Start(), 0);
    rig.Frame();
    rig.Frame();
    KS_delay(0, 1000);  // no time-out while streaming
    EXPECT_EQ(rig.stat.State(), FEStatCollecting);
    EXPECT_EQ(rig.stat.InputsQueued(), 1u);
    long const t0 = fwtest::Ticks();
    Stopper stop(rig.stat);
    KS_delay(0, 200);
    EXPECT_FALSE(stop.done);
    KS_delay(0, 100);
    EXPECT_TRUE(stop.done);
    EXPECT_GE(fwtest::Ticks() - t0, 250);
    EXPECT_EQ(rig.stat.State(), FEStatIdle);
    EXPECT_EQ(rig.Free(), 6);
  });
}

// A forced stop resets the channel's statistics block in hardware: its bit
// of the block-reset register (bit 3 for channels 0 and 3, bit 4 for 1 and
// 2) is set and cleared again, the register's other bits kept, and the ISP
// model's stalled block takes frames again. A stop the hardware answers in
// time resets nothing.
TEST_F(FEStatFilter, AForcedStopPulsesTheBlockResetBitOfItsChannel) {
  OnBoard(this, [] {
    isp::BlockResetRegister const& reg = isp::BlockReset();
    lumoRegWrite32(CISPFEStatsDrvVuno::kBlockResetRegister, 0x101);
    {
      Rig rig;
      ASSERT_EQ(rig.stat.Start(), 0);
      rig.Frame();
      rig.Raise(2);
      rig.Raise(3);
      ASSERT_EQ(rig.stat.Stop(), 0);
      EXPECT_EQ(reg.Writes().size(), 1u);
    }
    struct Case {
      unsigned long channel;
      unsigned bit, block;
    } const cases[] = {{0, 3, 0}, {1, 4, 1}, {2, 4, 1}, {3, 3, 0}};
    for (Case const& c : cases) {
      isp::FEStats().InjectStall(c.block, true);
      size_t const before = reg.Writes().size();
      Rig rig(96, c.channel);
      ASSERT_EQ(rig.stat.Start(), 0);
      rig.Frame();
      Stopper stop(rig.stat);
      KS_delay(0, 300);
      EXPECT_TRUE(stop.done) << c.channel;
      EXPECT_EQ(rig.stat.State(), FEStatIdle) << c.channel;
      ASSERT_EQ(reg.Writes().size(), before + 2) << c.channel;
      EXPECT_EQ(reg.Writes()[before].value, 0x101u | 1u << c.bit) << c.channel;
      EXPECT_EQ(reg.Writes()[before + 1].value, 0x101u) << c.channel;
      EXPECT_EQ(reg.Pulses(c.bit), c.channel < 2 ? 1u : 2u) << c.channel;
      EXPECT_FALSE(isp::FEStats().Stalled(c.block)) << c.channel;
    }
    EXPECT_EQ(reg.Pulses(8), 0u);
  });
}

TEST_F(FEStatFilter, ForcedStopWithAFrameProgrammedAheadCompletes) {
  OnBoard(this, [] {
    Rig rig;
    ASSERT_EQ(rig.stat.RegisterBankOpModeSet(1), 0);
    ASSERT_EQ(rig.stat.Start(), 0);
    rig.Frame();
    rig.Frame();
    EXPECT_EQ(rig.stat.State(), FEStatCollectingNext);
    Stopper stop(rig.stat);
    EXPECT_EQ(rig.stat.State(), FEStatStoppingNext);
    KS_delay(0, 300);
    EXPECT_TRUE(stop.done);
    EXPECT_EQ(rig.stat.State(), FEStatIdle);
    EXPECT_EQ(rig.Free(), 6);
  });
}

TEST_F(FEStatFilter, CommandsApplyAtOnceWhenStoppedAndAtTheFrameBoundaryWhileStreaming) {
  OnBoard(this, [] {
    Rig rig;
    for (u32 w = 1; w < 4; w++) ASSERT_EQ(rig.stat.AEWindowEnable((i32)w, 1, true), 0);  // idle: at once
    EXPECT_TRUE(rig.AEWindowOn(3));
    EXPECT_EQ(rig.stat.Header()->aeEnable[3], 1);
    ASSERT_EQ(rig.stat.AEWindowEnable(1, 0, true), 0);
    EXPECT_FALSE(rig.AEWindowOn(1));
    EXPECT_EQ(rig.stat.Header()->aeEnable[1], 0);

    ASSERT_EQ(rig.stat.Start(), 0);
    ASSERT_EQ(rig.stat.AEWindowEnable(1, 1, true), 0);  // waits for the next frame
    EXPECT_FALSE(rig.AEWindowOn(1));
    rig.Frame();
    EXPECT_TRUE(rig.AEWindowOn(1));

    // Asked to run at once while a frame is collecting: after that frame.
    ASSERT_EQ(rig.stat.AEWindowEnable(2, 0, false), 0);
    EXPECT_TRUE(rig.AEWindowOn(2));
    rig.Raise(2);
    rig.Raise(3);
    EXPECT_FALSE(rig.AEWindowOn(2));
    EXPECT_EQ(rig.stat.CommandsInUse(), 0u);

    rig.Frame();
    rig.Raise(2);
    Stopper stop(rig.stat);
    EXPECT_EQ(rig.stat.AEWindowEnable(3, 0, true), -1);  // stopping: refused
    rig.Raise(3);
    EXPECT_TRUE(stop.done);
    EXPECT_TRUE(rig.AEWindowOn(3));
    EXPECT_EQ(rig.stat.CommandsInUse(), 0u);
  });
}

TEST_F(FEStatFilter, AnEmptyCommandPoolRefusesTheCommandInsteadOfDroppingIt) {
  OnBoard(this, [] {
    Rig rig(3);
    for (u32 w = 0; w < 4; w++) ASSERT_EQ(rig.stat.AEWindowEnable((i32)w, 1, true), 0);
    ASSERT_EQ(rig.stat.Start(), 0);
    for (u32 w = 0; w < 3; w++) EXPECT_EQ(rig.stat.AEWindowEnable((i32)w, 0, true), 0);
    EXPECT_EQ(rig.stat.AEWindowEnable(3, 0, true), -1);
    rig.Frame();
    for (u32 w = 0; w < 3; w++) EXPECT_FALSE(rig.AEWindowOn(w));
    EXPECT_TRUE(rig.AEWindowOn(3));
    EXPECT_EQ(rig.stat.AEWindowEnable(3, 0, true), 0);  // elements back in the pool
  });
}

TEST_F(FEStatFilter, AnswersAndRefusals) {
  OnBoard(this, [] {
    Rig rig;
    static sBTRect const kWindow{64, 32, 320, 240};
    sBTRect got{};
    u32 mode = 0;
    EXPECT_EQ(rig.stat.ModeSet(3, true), 0);
    ASSERT_EQ(rig.stat.ModeGet(&mode), 0);
    EXPECT_EQ(mode, 2u);  // 3 is no input mode
    EXPECT_EQ(rig.stat.ModeSet(1, true), 0);
    ASSERT_EQ(rig.stat.ModeGet(&mode), 0);
    EXPECT_EQ(mode, 1u);

    sCFEStatConfig cfg{};
    ASSERT_EQ(rig.stat.ConfigGet(&cfg), 0);
    EXPECT_EQ(cfg.alignment, 64u);
    EXPECT_GT(cfg.bufferSize, 0u);

    u64 src = 0;
    ASSERT_EQ(rig.stat.AF4FDSourceSet(1, 3, true), 0);
    ASSERT_EQ(rig.stat.AF4FDSourceGet(&src), 0);
    EXPECT_EQ(src, 3u);
    EXPECT_EQ(rig.stat.StatInDMAGo(true), 0);

    // 10 bits: offset 64 and white 1023 widen to 4096 and 65535.
    ASSERT_EQ(rig.stat.BLCConfig(0, 256, 64, 64, 0, 0xFFFF, 1023, 10), 0);
    EXPECT_EQ(rig.stat.BlcGain(0), (u32)((1ull << 32) / (65535 - 4096 + 1)));

    struct Refused {
      char const* what;
      std::function<int()> call;
    } const refused[] = {
        {"AE pixel threshold", [&] { return rig.stat.AEPixelThresholdSet(1, 2); }},
        {"AF pixel threshold", [&] { return rig.stat.AFPixelThresholdSet(1, 2); }},
        {"id above 80", [&] { u8 p[4] = {1}; return rig.stat.Send(81, p, 4); }},
        {"bit depth 7", [&] { return rig.stat.BLCConfig(0, 256, 0, 0, 0, 0xFFFF, 127, 7); }},
        {"bit depth 17", [&] { return rig.stat.BLCConfig(0, 256, 0, 0, 0, 0xFFFF, 1023, 17); }},
        {"bit depth 0", [&] { return rig.stat.BLCConfig(1, 256, 0, 0, 0, 0xFFFF, 0, 0); }},
        {"black-level channel 4", [&] { return rig.stat.BLCConfig(4, 256, 0, 0, 0, 0xFFFF, 255, 8); }},
        {"AE window 8", [&] { return rig.stat.AEWindowEnable(8, 0, true); }},
        {"AF window 16", [&] { return rig.stat.AFWindowEnable(16, 0, true); }},
        {"AE window set 8", [&] { return rig.stat.AEWindowSet(8, &kWindow, true); }},
        {"AWB window set 8", [&] { return rig.stat.AWBWindowSet(8, &kWindow, true); }},
        {"AF window set 16", [&] { return rig.stat.AFWindowSet(16, &kWindow, true); }},
        {"AF window set -1", [&] { return rig.stat.AFWindowSet(-1, &kWindow, true); }},
        {"AE window get 8", [&] { return rig.stat.AEWindowGet(8, &got); }},
        {"AF window get 16", [&] { return rig.stat.AFWindowGet(16, &got); }},
    };
    for (auto const& r : refused) EXPECT_EQ(r.call(), -1) << r.what;
    EXPECT_EQ(rig.stat.BlcGain(1), 4096u);  // untouched by the refused depth
    EXPECT_EQ(rig.stat.CommandsInUse(), 0u);
    EXPECT_EQ(rig.stat.BLCConfig(1, 256, 0, 0, 0, 0xFFFF, 255, 8), 0);
    EXPECT_EQ(rig.stat.BLCConfig(2, 256, 0, 0, 0, 0xFFFF, 65535, 16), 0);
    EXPECT_EQ(rig.stat.AFWindowEnable(15, 0, true), 0);
  });
}

// A window set through the filter reaches the block's window registers, in
// block pixels of the input size the filter was given, and reads back in
// input pixels.
TEST_F(FEStatFilter, WindowsSetThroughTheFilterReachTheBlock) {
  OnBoard(this, [] {
    Rig rig;
    ASSERT_EQ(rig.stat.InputSizeConfig(640, 480), 0);
    sBTRect const ae{64, 32, 320, 240}, awb{16, 8, 128, 96}, af{160, 120, 256, 192};
    ASSERT_EQ(rig.stat.AEWindowSet(2, &ae, true), 0);
    ASSERT_EQ(rig.stat.AWBWindowSet(5, &awb, true), 0);
    ASSERT_EQ(rig.stat.AFWindowSet(7, &af, true), 0);

    sBTRect b{};
    rig.drv.AWBAEWindowGet(2, &b);
    EXPECT_EQ(b.x, 64u);
    EXPECT_EQ(b.y, 32u);
    rig.drv.AWBAEWindowGet(5, &b);
    EXPECT_EQ(b.x, 16u);
    EXPECT_EQ(b.y, 8u);
    rig.drv.AFWindowGet(7, &b);
    EXPECT_NE(b.width, 0u);
    EXPECT_NE(rig.stat.Header()->aeSize[2], 0u);
    EXPECT_NE(rig.stat.Header()->afSize[7], 0u);

    sBTRect r{};
    ASSERT_EQ(rig.stat.AEWindowGet(2, &r), 0);
    EXPECT_EQ(r.x, ae.x);
    EXPECT_EQ(r.y, ae.y);
    EXPECT_EQ(r.width, ae.width);
    EXPECT_EQ(r.height, ae.height);
    ASSERT_EQ(rig.stat.AFWindowGet(7, &r), 0);
    EXPECT_NE(r.width, 0u);
    // Settings kept by the channel's geometry for the zoom and thumbnails.
    sBTRect const crop{0, 0, 320, 240};
    ASSERT_EQ(rig.stat.CropScaleWindowSet(3, 4, &crop, true), 0);
    ASSERT_EQ(rig.stat.ThumbnailDownsampleSet(8, 6, true), 0);
    ASSERT_NE(rig.stat.Windows(), nullptr);
    EXPECT_TRUE(rig.stat.Windows()->cropScaleConfigured);
    EXPECT_EQ(rig.stat.Windows()->cropScaleW, 320u);
    EXPECT_EQ(rig.stat.Windows()->cropScaleSecond, 4u);
    EXPECT_EQ(rig.stat.Windows()->thumbDownX, 8u);
    EXPECT_EQ(rig.stat.Windows()->thumbDownY, 6u);
    // Windows the filter was not given stay as they were.
    rig.drv.AWBAEWindowGet(3, &b);
    EXPECT_EQ(b.width, 0u);
  });
}

}  // namespace

namespace {

// The gamma table is the caller's: the caller is held until the block has
// read it, which while streaming is the next frame boundary.
TEST_F(FEStatFilter, AGammaTableHoldsItsCallerUntilTheBlockHasReadIt) {
  OnBoard(this, [] {
    Rig rig;
    static u16 table[33];
    for (u16 i = 0; i < 33; i++) table[i] = (u16)(i * 100);
    EXPECT_EQ(rig.stat.CSCGammaSet(table, 33), 0);  // stopped: at once
    EXPECT_EQ(rig.stat.CSCGammaSet(nullptr, 33), -1);
    ASSERT_EQ(rig.stat.Start(), 0);
    bool done = false;
    int rc = 1;
    fwtest::SpawnTask("GAMMA", 40, [&] {
      rc = rig.stat.CSCGammaSet(table, 33);
      done = true;
    });
    KS_delay(0, 5);
    EXPECT_FALSE(done);
    rig.Frame();
    EXPECT_TRUE(done);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rig.stat.CommandsInUse(), 0u);
  });
}

}  // namespace

namespace {

TEST_F(FEStatFilter, AListWithoutRawMetadataAndBufferThreeIsNoFrame) {
  OnBoard(this, [] {
    Rig rig;
    ASSERT_EQ(rig.stat.Start(), 0);
    lumoMsgBuffRef m;
    std::memset(&m, 0, sizeof m);
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_PAYLOAD_MAX);
    m.count = 3;
    m.buffers[2] = rig.pool.Get(0);
    ASSERT_EQ(rig.in.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    m.buffers[2]->Release();
    Rig::Settle();
    EXPECT_EQ(rig.stat.State(), FEStatReady);
    EXPECT_EQ(rig.stat.FrameCounter(), 0u);
    EXPECT_EQ(rig.Free(), 6);
  });
}

// With both register banks in use, a command applied with a frame is applied
// once more with the next one (for the other bank), then let go.
TEST_F(FEStatFilter, WithBothBanksACommandIsReplayedWithTheFollowingFrame) {
  OnBoard(this, [] {
    Rig rig;
    ASSERT_EQ(rig.stat.RegisterBankOpModeSet(1), 0);
    ASSERT_EQ(rig.stat.Start(), 0);
    ASSERT_EQ(rig.stat.AEWindowEnable(0, 1, true), 0);
    rig.Frame();
    EXPECT_TRUE(rig.AEWindowOn(0));
    EXPECT_EQ(rig.stat.CommandsInUse(), 1u);  // kept for the other bank
    rig.drv.AWBAECongfig(0, false);  // as the other bank would still hold it
    rig.Raise(2);
    rig.Raise(3);
    rig.Frame();
    EXPECT_TRUE(rig.AEWindowOn(0));
    EXPECT_EQ(rig.stat.CommandsInUse(), 0u);
  });
}

}  // namespace
