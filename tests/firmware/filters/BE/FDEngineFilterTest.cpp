// The face-detection engine filter's TME and NORM stages, on the board's
// plain register space (an engine that never signals done): which maps are
// given to TME, the watchdog that clears and then drops a TME that does not
// finish, and NORM requests the filter drops.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "filters/BE/CBEFDProcVuno.h"
#include "filters/FD/CFaceDetection.h"
#include "fwtest/board_test.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoRegs.h"
#include "rtxcapi.h"

extern "C" int NhipNormGetResult(void* request, u64 const** maps);

namespace {

using FDEngineFilter = fwtest::BoardTest;
constexpr u64 kA = CNHFD1p4Drv::kWindowA;
constexpr u32 kMapBytes = 192 + 7 * 256 + CNHFD1p4Drv::kTMEMapBytes;
constexpr u16 kW = 64, kH = 48;

bool TMEGo() { return (lumoRegRead32(kA + 0x124) & 1) != 0; }

// The engine filter with channel 0's map, feedback and NORM inputs and its
// map output, on a board task.
struct Rig {
  CObject sink{"SINK", nullptr};
  CPipe maps{"PREMaps", nullptr, 16};
  CPipe feedback{"FDProc2Map", nullptr, 4};
  CPipe norm{"FDProcNorm", nullptr, 72};
  CPipe out{"FDMap2FDProc", nullptr, 16};
  unsigned long mapSize[1] = {kMapBytes};
  unsigned long fbSize[1] = {CBEFDProcVuno::kFeedbackBytes};
  unsigned long reqSize[1] = {sizeof(sNhipNormRequest)};
  CBufferPoolStatic mapPool{"MAPS", nullptr, 4, 1, mapSize, nullptr, nullptr};
  CBufferPoolStatic fbPool{"FB", nullptr, 2, 1, fbSize, nullptr, nullptr};
  CBufferPoolStatic reqPool{"REQ", nullptr, 4, 1, reqSize, nullptr, nullptr};
  CBEFDProcVuno f{"FDProcMapVuno", nullptr, 100, 96, 1, 0};
  Rig() {
    out.AttachFilter(&sink);
    f.BindInput(0, 0, CBEFDProcVuno::kPortMap, &maps);
    f.BindInput(0, 0, CBEFDProcVuno::kPortFeedback, &feedback);
    f.BindInput(0, 0, CBEFDProcVuno::kPortNorm, &norm);
    f.BindOutput(0, 0, 0, &out);
    f.Start();
  }
  ~Rig() { f.Stop(); }
  static void Send(CPipe& p, CBuffer* b) {
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
    m.count = 1;
    m.buffers[0] = b;
    p.Post(reinterpret_cast<lumoMsg const*>(&m), 0);
    b->Release();
    KS_delay(0, 2);
  }
  void Feedback(u16 generation, u32 w, u32 h) {
    CBuffer* b = fbPool.Get(0);
    ASSERT_NE(b, nullptr);
    u8* p = static_cast<u8*>(b->address[0]);
    memset(p, 0, CBEFDProcVuno::kFeedbackBytes);
    memcpy(p + 528, &generation, 2);
    memcpy(p + 532, &w, 4);
    memcpy(p + 536, &h, 4);
    Send(feedback, b);
  }
  // A map of channel `channel` with the given PRE generation and size.
  void Map(u32 channel, u16 generation, u16 w, u16 h, u32 frame) {
    CBuffer* b = mapPool.Get(0);
    ASSERT_NE(b, nullptr);
    sFDMapHeader hd{};
    hd.channel = channel;
    hd.frameId = frame;
    hd.preGeneration = generation;
    hd.mapWidth = w, hd.mapHeight = h;
    u64 const base = u64(uintptr_t(b->address[0]));
    for (u32 i = 0; i < 7; ++i) hd.maps[i] = base + 192 + 256 * i;
    hd.tmeResult = base + 192 + 7 * 256;
    memcpy(b->address[0], &hd, sizeof hd);
    Send(maps, b);
  }
  u32 Delivered() {
    u32 n = 0;
    lumoMsg m;
    while (out.Pend(&m, 0) == 0) {
      reinterpret_cast<lumoMsgBuffRef*>(&m)->buffers[0]->Release();
      ++n;
    }
    return n;
  }
};

// Maps that do not match the channel's applied feedback, or of a channel
// that is not started, never start TME and go back to their pool.
TEST_F(FDEngineFilter, MapsNotMatchingTheFeedbackAreReleasedWithoutTME) {
  struct Case {
    char const* what;
    bool started, feedback;
    u32 channel;
    u16 generation, w, h;
  };
  Case const kCases[] = {
      {"channel not started", false, true, 0, 1, kW, kH},
      {"no feedback yet", true, false, 0, 0, kW, kH},
      {"older PRE generation", true, true, 0, 0, kW, kH},
      {"map of another size", true, true, 0, 1, kW, kH / 2},
      {"unknown channel", true, true, 9, 1, kW, kH},
  };
  static std::vector<int> go, delivered, back;
  go.clear(), delivered.clear(), back.clear();
  ASSERT_TRUE(RunInTask(
      [&] {
        for (Case const& c : kCases) {
          lumoRegWrite32(kA + 0x124, 0);
          Rig r;
          if (c.started) r.f.ChannelStart(0);
          if (c.feedback) r.Feedback(1, kW, kH);
          r.Map(c.channel, c.generation, c.w, c.h, 1);
          go.push_back(TMEGo());
          KS_delay(0, 10);
          delivered.push_back(int(r.Delivered()));
          back.push_back(int(r.mapPool.BufferInPoolGet()));
          if (c.started) r.f.ChannelStop(0, 100);
        }
      },
      {}, 20 * board::kSecond));
  ASSERT_EQ(go.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_FALSE(go[i]) << kCases[i].what;
    EXPECT_EQ(delivered[i], 0) << kCases[i].what;
    EXPECT_EQ(back[i], 4) << kCases[i].what << ": the map is back in its pool";
  }
}

// A TME that never finishes: after one watchdog period the engine's TME is
// cleared and the map still held; after a second the map is dropped, the
// stage is free and the next map is given to TME.
TEST_F(FDEngineFilter, WatchdogClearsThenDropsATMEThatNeverFinishes) {
  static bool started = false, clearedAt1 = false, heldAt1 = false, backAt2 = false, nextGo = false;
  static u32 delivered = 99;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        r.f.ChannelStart(0);
        r.Feedback(1, kW, kH);
        lumoRegWrite32(kA + 0x01C, 0);
        r.Map(0, 1, kW, kH, 1);
        started = TMEGo() && r.f.ChannelInTME() == 0;
        r.Map(0, 1, kW, kH, 2);  // waits for the stage
        KS_delay(0, rtxc_timer_convert_ms_to_ticks(1100));
        clearedAt1 = lumoRegRead32(kA + 0x01C) == 1;
        heldAt1 = r.mapPool.BufferInPoolGet() == 2 && r.f.ChannelInTME() == 0;
        lumoRegWrite32(kA + 0x124, 0);
        KS_delay(0, rtxc_timer_convert_ms_to_ticks(1000));
        // The first map dropped; the second one now in TME.
        backAt2 = r.mapPool.BufferInPoolGet() == 3;
        nextGo = TMEGo() && r.f.ChannelInTME() == 0;
        delivered = r.Delivered();
        r.f.ChannelStop(0, 5000);
      },
      {}, 30 * board::kSecond));
  EXPECT_TRUE(started);
  EXPECT_TRUE(clearedAt1) << "TME cleared after the first period";
  EXPECT_TRUE(heldAt1) << "the map is kept while the engine may still finish";
  EXPECT_TRUE(backAt2) << "the map is dropped after the second period";
  EXPECT_TRUE(nextGo) << "the next map runs";
  EXPECT_EQ(delivered, 0u) << "a dropped map never reaches the detector";
}

// Stopping a channel whose TME runs is acknowledged only once the stage is
// free: here when the watchdog gives the stuck TME up (two periods).
TEST_F(FDEngineFilter, ChannelStopWaitsForItsTMEStage) {
  static int rc = -1;
  static board::Time waited = 0;
  static long back = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        r.f.ChannelStart(0);
        r.Feedback(1, kW, kH);
        r.Map(0, 1, kW, kH, 1);
        board::Time const t0 = board::Now();
        rc = r.f.ChannelStop(0, 5000);
        waited = board::Now() - t0;
        back = r.mapPool.BufferInPoolGet();
      },
      {}, 30 * board::kSecond));
  EXPECT_EQ(rc, 0);
  EXPECT_GE(waited, 1900 * board::kMillisecond) << "acknowledged before the stage was free";
  EXPECT_LE(waited, 2200 * board::kMillisecond);
  EXPECT_EQ(back, 4) << "the map is back in its pool";
}

// A NORM request the engine cannot take (no region, or an entry of another
// channel) is dropped: the detector's entry answers failure, never maps NORM
// did not write. A request it can take is started and stays submitted.
TEST_F(FDEngineFilter, NORMRequestsTheEngineCannotTakeAreDropped) {
  struct Case {
    char const* what;
    u32 regions, owner, state;
  };
  Case const kCases[] = {
      {"no region", 0, 0, nhipnorm::kDropped},
      {"entry of another channel", 1, 1, nhipnorm::kDropped},
      {"a request the engine takes", 1, 0, nhipnorm::kSubmitted},
  };
  static std::vector<u32> state, started;
  static std::vector<int> result;
  state.clear(), started.clear(), result.clear();
  ASSERT_TRUE(RunInTask(
      [&] {
        CBEFDProcessorVuno d{"FDProcVuno00", nullptr, 123, 0, 10};
        d.Start();
        KS_delay(0, 2);
        for (Case const& c : kCases) {
          Rig r;
          r.f.ChannelStart(0);
          KS_delay(0, 2);
          lumoRegWrite32(kA + 0x16048, 0);
          _NHIP_NORM_REQ* e = &CBEFDProcessorVuno::reqEntry[5];
          sNhipFrame const frame = {64, 48, 64, 0, 0x1000};
          nhipnorm::Claim(e, c.owner, frame);
          sNhipRoi roi{};
          roi.x = 32, roi.y = 24, roi.scale = 256;
          CBuffer* b = r.reqPool.Get(0);
          ASSERT_NE(b, nullptr);
          sNhipNormRequest q{};
          q.channel = 0;
          q.entry = 5;
          q.frame = frame;
          q.batch.patchSize = 24, q.batch.flags = 1, q.batch.count = c.regions;
          q.batch.rois = u64(uintptr_t(&roi));
          q.rois[0] = roi;
          q.entryAddress = u64(uintptr_t(e));
          memcpy(b->address[0], &q, sizeof q);
          Rig::Send(r.norm, b);
          state.push_back(e->state);
          started.push_back(lumoRegRead32(kA + 0x16048));
          u64 const* maps = nullptr;
          result.push_back(e->state == nhipnorm::kDropped ? NhipNormGetResult(e, &maps) : 0);
          nhipnorm::Init(CBEFDProcessorVuno::reqEntry, nhipnorm::kEntries, e->result - 5 * nhipnorm::kResultBytes);
        }
        d.Stop();
      },
      {}, 10 * board::kSecond));
  ASSERT_EQ(state.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(state[i], kCases[i].state) << kCases[i].what;
    bool const dropped = kCases[i].state == nhipnorm::kDropped;
    EXPECT_EQ(started[i] != 0, !dropped) << kCases[i].what << ": NORM started on the entry";
    if (dropped) {
      EXPECT_NE(result[i], 0) << kCases[i].what << ": a dropped request has no maps";
    }
  }
}

}  // namespace
