// The face-detection engine filter's TME and NORM stages over the engine
// model: the PRE block while channels are started, which maps are given to
// TME, TME-done and NORM-done through the engine's interrupt, the watchdogs that clear and then drop a TME (and
// drop a NORM) that does not finish, and NORM requests the filter drops.
#include <gtest/gtest.h>

#include <string.h>

#include <cstdio>
#include <vector>

#include "filters/BE/CBEFDProcVuno.h"
#include "fd_engine.h"
#include "filters/FD/CFaceDetection.h"
#include "fwtest/board_test.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoRegs.h"
#include "rtxcapi.h"

extern "C" int NhipNormGetResult(void* request, u64 const** maps);

namespace {

using FDEngineFilter = fwtest::BoardTest;
constexpr u64 kA = CNHFD1p4Drv::kWindowA;
constexpr u32 kMapBytes = 192 + 4096 + CNHFD1p4Drv::kTMEMapBytes;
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
  CPipe lent{"PipeOfflineFD", nullptr, 8};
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
    f.BindInput(0, 0, CBEFDProcVuno::kPortFrame2, &lent);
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
    hd.tmeResult = base + 192 + 4096;
    memcpy(b->address[0], &hd, sizeof hd);
    Send(maps, b);
  }
  // A lent frame on the offline input: its luma plane, no chroma, the map
  // buffer (or none) and its description; the caller's references go.
  void Lend(CBuffer* luma, CBuffer* map, CBEFDProcVuno::sOfflineFrame const& frame) {
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE + sizeof frame);
    m.count = 3;
    m.buffers[0] = luma, m.buffers[2] = map;
    memcpy(m.extra, &frame, sizeof frame);
    lent.Post(reinterpret_cast<lumoMsg const*>(&m), 0);
    luma->Release();
    if (map != nullptr) map->Release();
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
      {"channel not started", false, true, 0, 1, kW, kH}, {"no feedback yet", true, false, 0, 0, kW, kH},
      {"older PRE generation", true, true, 0, 0, kW, kH}, {"map of another size", true, true, 0, 1, kW, kH / 2},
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
// cleared with the engine's status and the map still held; after a second
// the map is dropped, the stage is free and the next map is given to TME.
TEST_F(FDEngineFilter, WatchdogClearsThenDropsATMEThatNeverFinishes) {
  static bool started = false, clearedAt1 = false, heldAt1 = false, backAt2 = false, nextGo = false;
  static u32 delivered = 99;
  ASSERT_TRUE(RunInTask(
      [&] {
        isp::FdEngine().tmeStall = true;  // set on the task's board
        Rig r;
        r.f.ChannelStart(0);
        r.Feedback(1, kW, kH);
        lumoRegWrite32(kA + 0x01C, 0);
        r.Map(0, 1, kW, kH, 1);
        started = TMEGo() && r.f.ChannelInTME() == 0;
        // A TME-done the engine latched unseen (its interrupt masked) during
        // the stuck run must go with the clear: left, it would complete the
        // next map the moment its run enables the interrupt.
        lumoRegWrite32(kA + isp::FdEngineModel::kEnable,
                       lumoRegRead32(kA + isp::FdEngineModel::kEnable) & ~isp::FdEngineModel::kTMEDone);
        isp::FdEngine().RaiseStatus(isp::FdEngineModel::kTMEDone);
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
  EXPECT_TRUE(nextGo) << "the next map runs, not completed by the cleared run's TME-done";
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
        isp::FdEngine().tmeStall = true;  // set on the task's board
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

// The engine's one PRE block, which the channels' back-end jobs stream
// into, is on from the first channel's start until the last one stops.
TEST_F(FDEngineFilter, PREBlockIsOnWhileAnyChannelIsStarted) {
  static std::vector<u32> seen;
  ASSERT_TRUE(RunInTask(
      [&] {
        CBEFDProcVuno f{"FDProcMapVuno", nullptr, 100, 96, 2, 0};
        f.Start();
        auto pre = [] { seen.push_back(lumoRegRead32(kA + 0x1703C) & 1); };
        pre();
        f.ChannelStart(0);
        pre();
        f.ChannelStart(1);
        f.ChannelStop(0, 1000);
        pre();
        f.ChannelStop(1, 1000);
        pre();
        f.ChannelStart(1);
        pre();
        f.Stop();
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(seen, (std::vector<u32>{0, 1, 1, 0, 1}));
}

// A NORM request the engine cannot take (no region, or an entry of another
// channel) is dropped: the detector's entry answers failure, never maps NORM
// did not write. A request it can take is started and stays submitted
// while NORM runs (here late).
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
        isp::FdEngine().normDelay = 10 * board::kSecond;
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

// Draws a face of `size` at (x, y) into an 8-bit map: skin, dark eyes, a
// darker mouth on a grey floor.
void DrawFace(u8* m, u32 w, u32 h, u32 stride, u32 x, u32 y, u32 size) {
  for (u32 r = 0; r < h; ++r) memset(m + r * stride, 100, w);
  auto fill = [&](double x0, double y0, double x1, double y1, u8 v) {
    for (u32 r = u32(y + y0 * size); r < u32(y + y1 * size); ++r)
      for (u32 c = u32(x + x0 * size); c < u32(x + x1 * size); ++c) m[r * stride + c] = v;
  };
  fill(0.05, 0.0, 0.95, 1.0, 190);
  fill(0.15, 0.28, 0.40, 0.42, 50);
  fill(0.60, 0.28, 0.85, 0.42, 50);
  fill(0.30, 0.74, 0.70, 0.84, 80);
}

// TME-done reaches the filter through the engine's interrupt (source 22):
// the map is delivered at once with the engine's candidate count, and the
// engine's candidates are in the map's TME record.
TEST_F(FDEngineFilter, TMEDoneThroughTheEngineInterruptDeliversTheMap) {
  static u32 faces = 0, recorded = 0, delivered = 0, status = 99;
  static board::Time took = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig r;
        r.f.ChannelStart(0);
        r.Feedback(1, kW, kH);
        CBuffer* b = r.mapPool.Get(0);
        ASSERT_NE(b, nullptr);
        u8* base = static_cast<u8*>(b->address[0]);
        DrawFace(base + 192, kW, kH, 64, 16, 8, 32);
        lumoCacheClean(base, kMapBytes);
        sFDMapHeader hd{};
        hd.preGeneration = 1;
        hd.mapWidth = kW, hd.mapHeight = kH;
        for (u32 i = 0; i < 7; ++i) hd.maps[i] = u64(uintptr_t(base)) + 192 + 256 * i;
        hd.tmeResult = u64(uintptr_t(base)) + 192 + 4096;
        memcpy(base, &hd, sizeof hd);
        board::Time const t0 = board::Now();
        Rig::Send(r.maps, b);
        lumoMsg m;
        if (r.out.Pend(&m, 500) == 0) {
          took = board::Now() - t0;
          CBuffer* got = reinterpret_cast<lumoMsgBuffRef*>(&m)->buffers[0];
          u8 const* h = static_cast<u8 const*>(got->address[0]);
          memcpy(&faces, h + 32, 4);
          memcpy(&status, h + 36, 4);
          memcpy(&recorded, h + 192 + 4096, 4);
          got->Release();
          delivered = 1 + r.Delivered();
        }
        r.f.ChannelStop(0, 1000);
      },
      {}, 10 * board::kSecond));
  std::printf("TME: map delivered after %.2f ms with %u candidates (record %u), status %u\n", took / 1e6, faces,
              recorded, status);
  EXPECT_EQ(delivered, 1u);
  EXPECT_LT(took, 100 * board::kMillisecond) << "delivered on TME-done, not by a watchdog";
  EXPECT_GE(faces, 1u);
  EXPECT_EQ(recorded, faces);
  EXPECT_EQ(status, 0u);
}

// NORM over a frame whose pixel is x + 2 y: a request NORM completes has the
// patch around its region; one whose DMA the engine refused is dropped; one
// that does not finish is reset and dropped by the NORM watchdog after a
// period, and nothing is written into its entry afterwards; a channel stop
// while NORM runs is acknowledged once the watchdog frees the stage.
TEST_F(FDEngineFilter, NORMCompletesFailsOrIsDroppedByItsWatchdog) {
  struct Case {
    char const* what;
    board::Time delay;
    bool dmaFault, stop;
    u32 state;
  };
  Case const kCases[] = {
      {"done", 0, false, false, nhipnorm::kDone},
      {"DMA refused", 0, true, false, nhipnorm::kDropped},
      {"late", 5 * board::kSecond, false, false, nhipnorm::kDropped},
      {"stopped while late", 5 * board::kSecond, false, true, nhipnorm::kDropped},
  };
  struct Seen {
    u32 state;
    int stopRc;
    board::Time stopTook;
    u8 p00, p10, p01, later;
  };
  static std::vector<Seen> seen;
  seen.clear();
  ASSERT_TRUE(RunInTask(
      [&] {
        CBEFDProcessorVuno d{"FDProcVuno00", nullptr, 123, 0, 10};
        d.Start();
        KS_delay(0, 2);
        unsigned long frameSize[1] = {64 * 48};
        CBufferPoolStatic frames{"FRAME", nullptr, 1, 1, frameSize, nullptr, nullptr};
        CBuffer* fb = frames.Get(0);
        ASSERT_NE(fb, nullptr);
        u8* px = static_cast<u8*>(fb->address[0]);
        for (u32 y = 0; y < 48; ++y)
          for (u32 x = 0; x < 64; ++x) px[y * 64 + x] = u8(x + 2 * y);
        lumoCacheClean(px, 64 * 48);
        for (Case const& c : kCases) {
          isp::FdEngine().normDelay = c.delay;
          isp::FdEngine().dmaFault = c.dmaFault;
          Rig r;
          r.f.ChannelStart(0);
          KS_delay(0, 2);
          _NHIP_NORM_REQ* e = &CBEFDProcessorVuno::reqEntry[5];
          sNhipFrame const frame = {64, 48, 64, 0, u64(uintptr_t(px))};
          nhipnorm::Claim(e, 0, frame);
          memset(reinterpret_cast<void*>(uintptr_t(e->result)), 0, 24 * 24);
          sNhipRoi roi{};
          roi.x = 32, roi.y = 24, roi.scale = 256 + 23 * 256;  // a pixel per patch pixel
          CBuffer* b = r.reqPool.Get(0);
          ASSERT_NE(b, nullptr);
          sNhipNormRequest q{};
          q.channel = 0;
          q.entry = 5;
          q.frame = frame;
          q.batch.patchSize = 24, q.batch.flags = 1, q.batch.count = 1;
          q.batch.rois = u64(uintptr_t(&roi));
          q.rois[0] = roi;
          q.entryAddress = u64(uintptr_t(e));
          memcpy(b->address[0], &q, sizeof q);
          Rig::Send(r.norm, b);
          Seen v{};
          if (c.stop) {
            board::Time const t0 = board::Now();
            v.stopRc = r.f.ChannelStop(0, 5000);
            v.stopTook = board::Now() - t0;
          } else {
            KS_delay(0, rtxc_timer_convert_ms_to_ticks(c.delay != 0 ? 1200 : 20));
          }
          v.state = e->state;
          u8 const* p = reinterpret_cast<u8 const*>(uintptr_t(e->result));
          v.p00 = p[0], v.p10 = p[1], v.p01 = p[24];
          if (c.delay != 0) {
            KS_delay(0, rtxc_timer_convert_ms_to_ticks(5000));
            v.later = p[0];
          }
          seen.push_back(v);
          if (!c.stop) r.f.ChannelStop(0, 5000);
          nhipnorm::Init(CBEFDProcessorVuno::reqEntry, nhipnorm::kEntries, e->result - 5 * nhipnorm::kResultBytes);
        }
        fb->Release();
        d.Stop();
      },
      {}, 60 * board::kSecond));
  ASSERT_EQ(seen.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    Case const& c = kCases[i];
    Seen const& v = seen[i];
    std::printf("NORM %s: state %u, patch %u %u %u, stop %d after %.0f ms\n", c.what, v.state, v.p00, v.p10, v.p01,
                v.stopRc, v.stopTook / 1e6);
    EXPECT_EQ(v.state, c.state) << c.what;
    if (c.state == nhipnorm::kDone) {
      // The patch starts at the region's corner (20.5, 12.5) and steps a pixel.
      EXPECT_NEAR(v.p00, 20 + 2 * 12, 3) << c.what;
      EXPECT_EQ(v.p10 - v.p00, 1) << c.what;
      EXPECT_EQ(v.p01 - v.p00, 2) << c.what;
    }
    if (c.delay != 0) {
      EXPECT_EQ(v.later, 0) << c.what << ": the reset run wrote into the entry";
    }
    if (c.stop) {
      EXPECT_EQ(v.stopRc, 0) << c.what;
      EXPECT_GE(v.stopTook, 900 * board::kMillisecond) << c.what;
      EXPECT_LE(v.stopTook, 1300 * board::kMillisecond) << c.what;
    }
  }
}

// Frames lent from memory (PRE control on): PRE reads the luma plane by
// playback into the frame's map buffer, which goes through TME to the map
// output with its header filled (map sizes, the feedback generation, the
// statistic, direct scaling); a frame the filter cannot serve goes back
// whole (all three buffers) without PRE: PRE control off, no detector
// set-up yet, a map size other than the detector's work size, a map buffer
// or luma plane too small, a stopped channel, no map buffer.
TEST_F(FDEngineFilter, LentFramesRunPREFromMemoryOrAreRefused) {
  constexpr u16 kPW = 2 * kW, kPH = 2 * kH;
  constexpr u32 kLentMapBytes = 65536;
  struct Case {
    char const* what;
    bool preControl, feedback, started, withMap;
    u32 workW, mapBytes, lumaBytes;
  };
  Case const kCases[] = {
      {"served", true, true, true, true, kW, kLentMapBytes, kPW * kPH},
      {"PRE control off", false, true, true, true, kW, kLentMapBytes, kPW * kPH},
      {"no detector set-up yet", true, false, true, true, kW, kLentMapBytes, kPW * kPH},
      {"map size not the work size", true, true, true, true, kW / 2, kLentMapBytes, kPW * kPH},
      {"map buffer too small", true, true, true, true, kW, 32768, kPW * kPH},
      {"luma plane a line short", true, true, true, true, kW, kLentMapBytes, kPW * (kPH - 1)},
      {"channel not started", true, true, false, true, kW, kLentMapBytes, kPW * kPH},
      {"no map buffer", true, true, true, false, kW, kLentMapBytes, kPW * kPH},
  };
  struct Seen {
    int delivered = 0, back = 0, preRuns = 0;
    u32 refused = 0, frame = 0, generation = 0, direct = 0, statistic = 0, faces = 0;
    u16 size[2] = {};
    bool mapMatches = false;
  };
  static std::vector<Seen> seen;
  seen.clear();
  ASSERT_TRUE(RunInTask(
      [&] {
        for (Case const& c : kCases) {
          isp::FdEngine().Reset();
          Seen z;
          Rig r;
          unsigned long lumaSize[1] = {c.lumaBytes}, mapSize[1] = {c.mapBytes};
          CBufferPoolStatic lumaPool{"LUMA", nullptr, 1, 1, lumaSize, nullptr, nullptr};
          CBufferPoolStatic lentMaps{"LENTMAPS", nullptr, 1, 1, mapSize, nullptr, nullptr};
          if (c.started) r.f.ChannelStart(0);
          r.f.PREControlEnable(c.preControl);
          r.f.ModeSet(CBEFDProcVuno::kModeOffline, true);
          EXPECT_EQ(r.f.SetCropRegion(0, kPW, kPH, sBTRect{0, 0, kPW, kPH}, kPW, false, true), 0);
          EXPECT_EQ(r.f.SetOutputImage(0, kW, kH, true), 0);
          if (c.feedback) r.Feedback(1, c.workW, kH);
          CBuffer* luma = lumaPool.Get(0);
          CBuffer* map = c.withMap ? lentMaps.Get(0) : nullptr;
          ASSERT_NE(luma, nullptr);
          u8* y = static_cast<u8*>(luma->address[0]);
          std::vector<u8> face(size_t(kW) * kH);
          DrawFace(face.data(), kW, kH, kW, 16, 8, 32);
          for (u32 row = 0; row < c.lumaBytes / kPW; ++row)
            for (u32 x = 0; x < kPW; ++x) y[row * kPW + x] = face[(row / 2) * kW + x / 2];
          lumoCacheClean(y, c.lumaBytes);
          r.Lend(luma, map, {77, 1, {kPW, 0}});
          lumoMsg o;
          if (r.out.Pend(&o, 200) == 0) {
            CBuffer* got = reinterpret_cast<lumoMsgBuffRef*>(&o)->buffers[0];
            sFDMapHeader h;
            memcpy(&h, got->address[0], sizeof h);
            z.frame = h.frameId, z.generation = h.preGeneration, z.direct = h.directScaling;
            z.statistic = h.preStatistic, z.faces = h.tmeFaces;
            z.size[0] = h.mapWidth, z.size[1] = h.mapHeight;
            std::vector<u8> expect(size_t(kW) * kH);
            isp::FdEngineModel::Average(y, kPW, 0, 0, kPW, kPH, expect.data(), kW, kW, kH);
            u8 const* m0 = reinterpret_cast<u8 const*>(uintptr_t(h.maps[0]));
            z.mapMatches = true;
            for (u32 row = 0; row < kH; ++row)
              z.mapMatches = z.mapMatches && memcmp(m0 + row * ((kW + 63) & ~63u), &expect[row * kW], kW) == 0;
            got->Release();
            z.delivered = 1 + int(r.Delivered());
          }
          KS_delay(0, 10);
          z.preRuns = int(isp::FdEngine().PRERuns());
          z.refused = r.f.OfflineRefused();
          z.back = int(lumaPool.BufferInPoolGet() + lentMaps.BufferInPoolGet());
          r.f.PREControlEnable(false);
          if (c.started) r.f.ChannelStop(0, 1000);
          seen.push_back(z);
        }
      },
      {}, 30 * board::kSecond));
  ASSERT_EQ(seen.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    Case const& c = kCases[i];
    Seen const& z = seen[i];
    bool const served = i == 0;
    std::printf(
        "  %-28s delivered %d, PRE runs %d, refused %u, buffers back %d; map %ux%u gen %u direct %u, "
        "statistic %u, TME candidates %u, map 0 %s\n",
        c.what, z.delivered, z.preRuns, z.refused, z.back, z.size[0], z.size[1], z.generation, z.direct, z.statistic,
        z.faces, z.mapMatches ? "as averaged" : "differs");
    EXPECT_EQ(z.delivered, served ? 1 : 0) << c.what;
    EXPECT_EQ(z.preRuns, served ? 1 : 0) << c.what;
    EXPECT_EQ(z.back, 2) << c.what << ": every lent buffer goes back";
    // Frames of a stopped channel go back before the filter sees them.
    EXPECT_EQ(z.refused, served || !c.preControl || !c.started ? 0u : 1u) << c.what;
    if (!served) continue;
    EXPECT_EQ(z.frame, 77u);
    EXPECT_EQ(z.size[0], kW);
    EXPECT_EQ(z.size[1], kH);
    EXPECT_EQ(z.generation, 1u);
    EXPECT_EQ(z.direct, 1u);
    EXPECT_GT(z.statistic, 100u);
    EXPECT_GE(z.faces, 1u);
    EXPECT_TRUE(z.mapMatches);
  }
}

// One lent 2x frame at a time on channel 0 of a rig: its luma plane and map
// buffer from pools of one each.
struct Lender {
  static constexpr u16 kPW = 2 * kW, kPH = 2 * kH;
  Rig& r;
  unsigned long lumaSize[1] = {u32(kPW) * kPH}, mapSize[1] = {65536};
  CBufferPoolStatic lumaPool{"LUMA", nullptr, 1, 1, lumaSize, nullptr, nullptr};
  CBufferPoolStatic lentMaps{"LENTMAPS", nullptr, 1, 1, mapSize, nullptr, nullptr};
  explicit Lender(Rig& rig) : r(rig) {}
  // The channel started with PRE control, its crop, output size and feedback.
  void Start() {
    r.f.ChannelStart(0);
    r.f.PREControlEnable(true);
    r.f.SetCropRegion(0, kPW, kPH, sBTRect{0, 0, kPW, kPH}, kPW, false, true);
    r.f.SetOutputImage(0, kW, kH, true);
    r.Feedback(1, kW, kH);
  }
  void Lend(u32 frame) {
    CBuffer* luma = lumaPool.Get(0);
    CBuffer* map = lentMaps.Get(0);
    if (luma == nullptr || map == nullptr) return;
    memset(luma->address[0], 100, lumaSize[0]);
    r.Lend(luma, map, {frame, 1, {kPW, 0}});
  }
  int Back() { return int(lumaPool.BufferInPoolGet() + lentMaps.BufferInPoolGet()); }
  // The maps delivered within 200 ms, -1 for none.
  int Delivered() {
    lumoMsg o;
    if (r.out.Pend(&o, 200) != 0) return -1;
    reinterpret_cast<lumoMsgBuffRef*>(&o)->buffers[0]->Release();
    return 1 + int(r.Delivered());
  }
  void Stop() {
    r.f.PREControlEnable(false);
    r.f.ChannelStop(0, 1000);
  }
};

// A playback PRE that never finishes holds the lent frame only until its
// channel stops: the stop gives the frame back and resets PRE, and the next
// lent frame after a restart is served.
TEST_F(FDEngineFilter, AChannelStopGivesBackALentFrameWhosePRENeverFinishes) {
  static int back = -1, deliveredStalled = -1, deliveredAfter = -1;
  static u32 refused = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        isp::FdEngine().Reset();
        Rig r;
        Lender l(r);
        l.Start();
        isp::FdEngine().preStall = true;
        l.Lend(5);
        KS_delay(0, 50);
        deliveredStalled = int(r.Delivered());
        r.f.ChannelStop(0, 1000);
        KS_delay(0, 5);
        back = l.Back();
        refused = r.f.OfflineRefused();
        isp::FdEngine().preStall = false;
        l.Start();
        l.Lend(5);
        deliveredAfter = l.Delivered();
        l.Stop();
      },
      {}, 10 * board::kSecond));
  std::printf(
      "  stalled PRE: %d delivered, %d of 2 buffers back after the stop (%u refused); after a restart %d "
      "delivered\n",
      deliveredStalled, back, refused, deliveredAfter);
  EXPECT_EQ(deliveredStalled, 0);
  EXPECT_EQ(back, 2);
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(deliveredAfter, 1);
}

// A playback PRE that never finishes on a started channel: after the
// watchdog's period the frame is refused and its buffers are back, and the
// next lent frame is served without a channel stop.
TEST_F(FDEngineFilter, ThePREWatchdogGivesBackALentFrameWhosePRENeverFinishes) {
  static int heldBefore = -1, backAfter = -1, deliveredAfter = -1;
  static u32 refused = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        isp::FdEngine().Reset();
        Rig r;
        Lender l(r);
        l.Start();
        isp::FdEngine().preStall = true;
        l.Lend(6);
        KS_delay(0, rtxc_timer_convert_ms_to_ticks(900));
        heldBefore = 2 - l.Back();
        KS_delay(0, rtxc_timer_convert_ms_to_ticks(300));
        backAfter = l.Back();
        refused = r.f.OfflineRefused();
        isp::FdEngine().preStall = false;
        l.Lend(6);
        deliveredAfter = l.Delivered();
        l.Stop();
      },
      {}, 10 * board::kSecond));
  std::printf(
      "  stalled PRE: %d of 2 buffers held at 900 ms, %d back at 1200 ms (%u refused); the next frame %d "
      "delivered\n",
      heldBefore, backAfter, refused, deliveredAfter);
  EXPECT_EQ(heldBefore, 2) << "the frame is kept while PRE may still finish";
  EXPECT_EQ(backAfter, 2);
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(deliveredAfter, 1) << "the stalled playback blocked the next lent frame";
}

}  // namespace

namespace {

// ModeSet swaps a channel's bank mode only between double banking and a
// streaming mode (2, 4), or single banking and the memory mode (1), and
// then sets the engine's input streaming mode (on from single, off from
// double); standby and the other pairs leave both alone. Without PRE
// control it does nothing.
TEST_F(FDEngineFilter, ModeSetSwapsTheBankModesItsStreamingModeAsksFor) {
  constexpr u32 D = CBEFDProcVuno::kBankDouble, S = CBEFDProcVuno::kBankSingle;
  struct Case {
    bool preControl;
    u32 bank, mode, bankAfter;
    bool streamingAfter, offline;
  };
  // The streaming bit starts as the opposite of what a swap writes.
  Case const kCases[] = {
      {true, D, 2, S, false, false}, {true, D, 4, S, false, false}, {true, D, 1, D, true, true},
      {true, D, 0, D, true, false},  {true, S, 1, D, true, true},   {true, S, 2, S, false, false},
      {true, S, 4, S, false, false}, {true, S, 0, S, false, false}, {false, S, 1, S, false, false},
  };
  struct Seen {
    u32 bank = 0;
    bool streaming = false, offline = false;
  };
  static std::vector<Seen> seen;
  seen.clear();
  ASSERT_TRUE(RunInTask(
      [&] {
        isp::FdEngine().Reset();
        Rig r;
        for (Case const& c : kCases) {
          r.f.PREControlEnable(true);
          r.f.ModeSet(CBEFDProcVuno::kModeStreaming, true);
          r.f.RegisterBankOpModeSet(0, c.bank);
          lumoRegWrite32(kA + 0x17034, c.bank == D ? 2 : 0);
          r.f.PREControlEnable(c.preControl);
          r.f.ModeSet(c.mode, true);
          seen.push_back({r.f.BankMode(0), (lumoRegRead32(kA + 0x17034) & 2) != 0, r.f.Offline()});
        }
      },
      {}, 10 * board::kSecond));
  ASSERT_EQ(seen.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    Case const& c = kCases[i];
    std::printf("  PRE control %d, bank mode %u, mode %u: bank mode %u, input streaming %d, offline %d\n",
                c.preControl, c.bank, c.mode, seen[i].bank, seen[i].streaming, seen[i].offline);
    EXPECT_EQ(seen[i].bank, c.bankAfter) << "case " << i;
    EXPECT_EQ(seen[i].streaming, c.streamingAfter) << "case " << i;
    EXPECT_EQ(seen[i].offline, c.offline) << "case " << i;
  }
}

// A mode change waits for the lent frame in PRE: with PRE stalled, ModeSet
// returns only when the PRE watchdog has given the frame up, and then the
// mode is in force.
TEST_F(FDEngineFilter, ModeSetWaitsForTheLentFrameInPRE) {
  static u32 waitedMs = 0;
  static bool offlineBefore = false, offlineAfter = true;
  static int back = -1;
  ASSERT_TRUE(RunInTask(
      [&] {
        isp::FdEngine().Reset();
        Rig r;
        Lender l(r);
        l.Start();
        r.f.ModeSet(CBEFDProcVuno::kModeOffline, true);
        offlineBefore = r.f.Offline();
        isp::FdEngine().preStall = true;
        l.Lend(8);
        KS_delay(0, 5);
        TICKS const t0 = KS_inqtime();
        r.f.ModeSet(CBEFDProcVuno::kModeStreaming, true);
        waitedMs = u32((KS_inqtime() - t0) * 1000 / rtxc_timer_convert_ms_to_ticks(1000));
        offlineAfter = r.f.Offline();
        back = l.Back();
        isp::FdEngine().preStall = false;
        l.Stop();
      },
      {}, 10 * board::kSecond));
  std::printf("  ModeSet under a stalled PRE returned after %u ms; offline %d before, %d after; %d of 2 back\n",
              waitedMs, offlineBefore, offlineAfter, back);
  EXPECT_TRUE(offlineBefore);
  EXPECT_GE(waitedMs, 900u);
  EXPECT_LE(waitedMs, 1500u);
  EXPECT_FALSE(offlineAfter);
  EXPECT_EQ(back, 2);
}

// A PRE-done that comes after the watchdog gave its lent frame up changes
// nothing: the frame's buffers went back once, and the next lent frame is
// not completed by it while its own PRE has not finished.
TEST_F(FDEngineFilter, ALatePREDoneAfterTheWatchdogCompletesNothing) {
  static int backAfterWatchdog = -1, deliveredLate = -1, deliveredNext = -1, backEnd = -1;
  static u32 refused = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        isp::FdEngine().Reset();
        Rig r;
        Lender l(r);
        l.Start();
        isp::FdEngine().preStall = true;
        l.Lend(9);
        KS_delay(0, rtxc_timer_convert_ms_to_ticks(1200));
        backAfterWatchdog = l.Back();
        isp::FdEngine().RaiseStatus(isp::FdEngineModel::kPREDone);
        KS_delay(0, 20);
        deliveredLate = int(r.Delivered());
        l.Lend(10);
        KS_delay(0, rtxc_timer_convert_ms_to_ticks(200));
        deliveredNext = int(r.Delivered());
        isp::FdEngine().preStall = false;
        l.Stop();
        KS_delay(0, 5);
        backEnd = l.Back();
        refused = r.f.OfflineRefused();
      },
      {}, 10 * board::kSecond));
  std::printf(
      "  late PRE-done: %d of 2 back after the watchdog, %d delivered by the late done, %d by the next stalled frame; "
      "%d back at the end, %u refused\n",
      backAfterWatchdog, deliveredLate, deliveredNext, backEnd, refused);
  EXPECT_EQ(backAfterWatchdog, 2);
  EXPECT_EQ(deliveredLate, 0);
  EXPECT_EQ(deliveredNext, 0) << "the stale done completed a frame PRE never wrote";
  EXPECT_EQ(backEnd, 2);
  EXPECT_EQ(refused, 2u);
}

}  // namespace

namespace {

// The PRE machines along a lent frame: the main machine ready once the
// filter starts, running while the frame's PRE runs and ready again after
// it; the channel's machine stopped until its channel starts, running with
// its frame, and stopped again through its TME stage's stop. A second lent
// frame waits in the queue while the first is in PRE.
TEST_F(FDEngineFilter, ThePREMachinesFollowALentFrameAndTheChannelStop) {
  struct Step {
    char const* what;
    int main, channel, expectMain, expectChannel;
  };
  using F = CBEFDProcVuno;
  static std::vector<Step> steps;
  static int delivered = -1, back = -1;
  steps.clear();
  ASSERT_TRUE(RunInTask(
      [&] {
        isp::FdEngine().Reset();
        Rig r;
        Lender l(r);
        unsigned long lumaSize[1] = {l.lumaSize[0]}, mapSize[1] = {65536};
        CBufferPoolStatic second{"LUMA2", nullptr, 2, 1, lumaSize, nullptr, nullptr};
        CBufferPoolStatic secondMap{"MAPS2", nullptr, 1, 1, mapSize, nullptr, nullptr};
        auto note = [&](char const* what, int m, int c) {
          steps.push_back({what, r.f.PREState(), r.f.ChannelPREState(0), m, c});
        };
        note("started, channel not", F::kPreReady, F::kChStopped);
        l.Start();
        note("channel started", F::kPreReady, F::kChStarted);
        isp::FdEngine().preStall = true;
        l.Lend(11);
        CBuffer* y2 = second.Get(0);
        CBuffer* m2 = secondMap.Get(0);
        ASSERT_TRUE(y2 != nullptr && m2 != nullptr);
        memset(y2->address[0], 100, lumaSize[0]);
        r.Lend(y2, m2, {12, 1, {Lender::kPW, 0}});
        KS_delay(0, 5);
        note("frame in PRE, one queued", F::kPreRunning, F::kChFrameRunning);
        isp::FdEngine().preStall = false;
        // The stalled first frame is given up; the second then runs and ends.
        KS_delay(0, rtxc_timer_convert_ms_to_ticks(1100));
        note("watchdog, second served", F::kPreReady, F::kChStarted);
        delivered = int(r.Delivered());
        l.Stop();
        note("channel stopped", F::kPreReady, F::kChStopped);
        back = l.Back() + int(second.BufferInPoolGet() + secondMap.BufferInPoolGet());
      },
      {}, 10 * board::kSecond));
  for (Step const& s : steps) {
    std::printf("  %-26s main PRE machine %d, channel's %d\n", s.what, s.main, s.channel);
    EXPECT_EQ(s.main, s.expectMain) << s.what;
    EXPECT_EQ(s.channel, s.expectChannel) << s.what;
  }
  std::printf("  %d delivered, %d of 5 buffers back\n", delivered, back);
  EXPECT_EQ(steps.size(), 5u);
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(back, 5);
}

}  // namespace
