// The white-balance filter task: frames in as the statistics filter sends
// them (statistics, frame metadata, host record), results out to image
// capture and the processing controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "AWBStats.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFSM.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"

namespace {

using namespace awbtest;

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 600 * board::kSecond));
}

// Image capture's or the controller's input: keeps a copy of every result.
class Collector : public CFilter {
 public:
  explicit Collector(char const* name) : CFilter(name, nullptr, 25, 1, 0, 0) {
    Spawn(4096, 0, nullptr, false);
  }
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    EXPECT_EQ(count, 3u);
    if (count && b[0]) {
      u8 const* p = static_cast<u8 const*>(b[0]->address[0]);
      got.emplace_back(p, p + kAWBResultSize);
    }
    for (unsigned long i = 0; i < count; i++)
      if (b[i]) b[i]->Release();
    return 0;
  }
  std::vector<std::vector<u8>> got;
};

// The statistics filter's side of the pipes: its outputs bound to the
// filter's inputs, so that the filter counts them as fed.
class Producer : public CFilter {
 public:
  Producer(char const* name, unsigned long outputs) : CFilter(name, nullptr, 25, 0, outputs, 0) {
    Spawn(4096, 0, nullptr, false);
  }
};

// The filter with the base's command post open, for the ids that have no
// proxy of their own.
class AWBUnderTest : public CAWBNorrow {
 public:
  using CAWBNorrow::CAWBNorrow;
  using CAMFBase::Post;
};

// One channel of a filter with its pipes and pools, played from the test task
// (more urgent than the filter: every post runs once the test waits).
struct Rig {
  explicit Rig(u32 useCase = 3, unsigned long channel = 0)
      : ch(channel),
        awb("AWB00", nullptr, 30, useCase),
        in0("Stat2AWB", nullptr, 8),
        toICPipe("AWB2IC", nullptr, 16),
        toAlgoPipe("AWB2Algo", nullptr, 16),
        outPool("AWBMETADATA1", nullptr, 6, 1, kOut, nullptr, nullptr),
        statPool("STAT", nullptr, 4, 1, kStat, nullptr, nullptr),
        metaPool("META", nullptr, 4, 1, kMeta, nullptr, nullptr) {
    fe.BindOutput(0, &in0);
    awb.BindInput(ch, 0, 0, &in0);
    awb.BindOutput(ch, 0, 0, &toICPipe);
    awb.BindOutput(ch, 0, 1, &toAlgoPipe);
    ic.BindInput(0, &toICPipe);
    algo.BindInput(0, &toAlgoPipe);
    ic.Start(), algo.Start();
    awb.BindBufferPool(ch, 0, 0, &outPool);
    awb.Start();
    FromWorld(stats, {world::SceneKind::kColourChart}, {2800, 400});
  }
  ~Rig() {
    awb.ChannelStop(ch, -1);
    awb.Stop();
    ic.Stop(), algo.Stop();
  }

  sMetaData* NewMeta(u32 frame, u32 phase) {
    std::memset(&meta, 0, sizeof meta);
    meta.frameNumber = frame;
    meta.frameRate = 7680;
    sAWBFrameMeta* f = AWBFrameMeta(&meta);
    f->msStatsMasterFrame = 1;
    f->awbFlashPhase = phase;
    for (int i = 0; i < 3; i++) f->lux[i] = 400, f->gain[i] = 256;
    f->exposureTime = 10000;
    f->exposureIndex = 100;
    return &meta;
  }
  // Sends the frame `meta` describes and lets the filter serve it.
  void Send() {
    CBuffer* s = statPool.Get(0);
    CBuffer* m = metaPool.Get(0);
    ASSERT_TRUE(s && m);
    ASSERT_LE(stats.bytes.size(), s->size[0]);
    std::memcpy(s->address[0], stats.bytes.data(), stats.bytes.size());
    std::memcpy(m->address[0], &meta, sizeof meta);
    lumoMsgBuffRef r{};
    r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
    r.count = 2;
    r.buffers[0] = s, r.buffers[1] = m;
    if (withHost) {
      r.count = 3;
      r.buffers[2] = host = hostPool.Get(0);
      ASSERT_NE(host, nullptr);
      std::memcpy(host->address[0], hostRecord.data(), hostRecord.size());
    }
    ASSERT_EQ(in0.Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
    s->Release(), m->Release();
    KS_delay(0, 2);
    if (withHost) {
      // The host's record as the filter left it.
      std::memcpy(hostRecord.data(), host->address[0], hostRecord.size());
      host->Release();
    }
  }
  void Frame(u32 frame, u32 phase) {
    NewMeta(frame, phase);
    Send();
  }
  // The results posted on `p` since the last look, oldest first.
  std::vector<std::vector<u8>> Take(Collector& c) {
    KS_delay(0, 1);
    auto out = std::move(c.got);
    c.got.clear();
    return out;
  }
  void Drain(Collector& c) { Take(c); }
  // The host's automatic scheme: the core settles over frames (the default
  // grey world is stable at once).
  void AutoScheme() { awb.Core(ch)->SetScheme(kAWBSchemeAuto); }
  int State() { return awb.StateGet(ch); }
  // A command through the filter's mailbox, run at once.
  int Cmd(u32 id, std::vector<u8> const& arg) {
    return awb.Post(i32(id), ch, 1, arg.data(), unsigned(arg.size()));
  }
  static sAWBFilterFields const& Fields(std::vector<u8> const& r) {
    return *reinterpret_cast<sAWBFilterFields const*>(r.data() + kAWBFilterFieldsOffset);
  }
  static sAWBMetaData const& Core(std::vector<u8> const& r) { return *reinterpret_cast<sAWBMetaData const*>(r.data()); }

  static inline unsigned long kOut[1] = {912};
  static inline unsigned long kStat[1] = {128 * 1024};
  static inline unsigned long kMeta[1] = {sizeof(sMetaData)};
  unsigned long ch;
  Producer fe{"FESTAT", 4};
  AWBUnderTest awb;
  CPipe in0, toICPipe, toAlgoPipe;
  Collector ic{"IC"}, algo{"ALGO"};
  CBufferPoolStatic outPool, statPool, metaPool;
  static inline unsigned long kHost[1] = {4096};
  CBufferPoolStatic hostPool{"HOST", nullptr, 2, 1, kHost, nullptr, nullptr};
  bool withHost = false;
  std::vector<u8> hostRecord = std::vector<u8>(4096, 0);
  CBuffer* host = nullptr;
  StatsBuffer stats;
  sMetaData meta;
  u64 seq = 0;
};

TEST(AWBFilter, ServesTheChannelsOfItsUseCase) {
  OnBoard([] {
    struct Case {
      u32 useCase;
      std::vector<unsigned long> served;
    } const cases[] = {{0, {0}}, {1, {2}}, {2, {0}}, {3, {0, 1}}, {4, {0, 1, 4}}};
    for (auto const& c : cases) {
      CAWBNorrow f("AWBUC", nullptr, 30, c.useCase);
      for (unsigned long ch = 0; ch < 6; ch++) {
        bool want = std::find(c.served.begin(), c.served.end(), ch) != c.served.end();
        EXPECT_EQ(f.ChannelInMF(ch), want) << c.useCase << " " << ch;
        EXPECT_EQ(f.Core(ch) != nullptr, want);
        if (want) {
          EXPECT_EQ(f.StateGet(ch), AWBIdle);
        }
      }
    }
  });
}

// A frame of a running channel reaches image capture with the estimate the
// core makes of the same statistics.
TEST(AWBFilter, FramesCarryTheCoresEstimate) {
  OnBoard([] {
    Rig r;
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    ASSERT_EQ(r.State(), AWBRunning);
    CAWBAFEVodo ref("REF", nullptr, 0);
    ref.MinimalReset();
    for (u32 n = 1; n <= 6; n++) {
      sMetaData* m = r.NewMeta(n * 2, 1);  // every second frame: the rate halves
      m->owners[0] = 0;
      r.Send();
      sAWBFrameInput in{};
      for (int i = 0; i < 3; i++) in.lux[i] = 400, in.gain[i] = 256;
      in.exposureTime = 10000, in.exposureIndex = 100, in.statsMasterFrame = 1;
      ref.SetStats(r.stats.Record(), nullptr);
      ref.SetFlashStateForHistAWB(0, 0, 0, 0);
      ref.SetFrameRateForHistAWB(n == 1 ? 7680 / 2 : 7680 / 2);
      ref.Process(&in);
    }
    auto out = r.Take(r.ic);
    ASSERT_EQ(out.size(), 6u);
    sAWBMetaData want;
    ref.GetMetaData(&want);
    sAWBMetaData const& got = Rig::Core(out.back());
    EXPECT_EQ(got.kind, 5);
    EXPECT_EQ(std::memcmp(got.gains, want.gains, sizeof want.gains), 0);
    EXPECT_EQ(got.cct, want.cct);
    EXPECT_LT(got.cct, 4000u);  // a warm light reads warm
    EXPECT_EQ(Rig::Fields(out.back()).done, 0);
    EXPECT_EQ(Rig::Fields(out.back()).frameNumber, 12u);
    EXPECT_TRUE(r.Take(r.algo).empty());  // no replay marker
    EXPECT_EQ(r.outPool.BufferInPoolGet(), 6 - 1);  // only the held result stays out
  });
}

// Frames the state machine has no use for, or without the AWB event, give no
// output and hand their result buffer back.
TEST(AWBFilter, FramesWithoutAnEventPostNothing) {
  OnBoard([] {
    Rig r;
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    for (u32 phase : {0u, 7u, 99u}) r.Frame(1, phase);
    AWBFrameMeta(r.NewMeta(2, 1))->msStatsMasterFrame = 0;
    r.Send();
    EXPECT_TRUE(r.Take(r.ic).empty());
    EXPECT_EQ(r.outPool.BufferInPoolGet(), 6);
    EXPECT_EQ(r.State(), AWBRunning);
  });
}

TEST(AWBFilter, EmptyPoolDropsTheFrameAndReleasesItsInputs) {
  OnBoard([] {
    Rig r;
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    std::vector<CBuffer*> taken;
    while (CBuffer* b = r.outPool.Get(0)) taken.push_back(b);
    r.Frame(1, 1);
    EXPECT_TRUE(r.Take(r.ic).empty());
    EXPECT_EQ(r.statPool.BufferInPoolGet(), 4);
    EXPECT_EQ(r.metaPool.BufferInPoolGet(), 4);
    for (CBuffer* b : taken) b->Release();
  });
}

// A flash sequence: preflash frames until the run count is used up, nothing
// while in transition, the main flash to both outputs, then the last normal
// result again.
TEST(AWBFilter, FlashSequenceFollowsThePhases) {
  OnBoard([] {
    Rig r;
    r.AutoScheme();
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    ASSERT_EQ(r.awb.PreflashRunCntSet(0, 2, 0, true), 0);
    r.Frame(1, 1);
    auto normal = r.Take(r.ic);
    ASSERT_EQ(normal.size(), 1u);
    r.Frame(2, 2);
    EXPECT_EQ(r.State(), AWBPreflash1);
    r.Frame(3, 2);
    EXPECT_EQ(r.State(), AWBPreflash1Done);  // the run count is used up
    auto pre = r.Take(r.ic);
    ASSERT_EQ(pre.size(), 2u);
    EXPECT_EQ(Rig::Fields(pre[1]).done, 1);
    r.Frame(4, 3);
    EXPECT_TRUE(r.Take(r.ic).empty());
    r.Frame(5, 4);  // preflash 2 with a run count of 0: done at once
    EXPECT_EQ(r.State(), AWBPreflash2Done);
    EXPECT_EQ(r.Take(r.ic).size(), 1u);
    r.Frame(6, 6);
    EXPECT_EQ(r.State(), AWBMainFlash);
    auto ic = r.Take(r.ic), algo = r.Take(r.algo);
    ASSERT_EQ(ic.size(), 1u);
    ASSERT_EQ(algo.size(), 1u);
    EXPECT_EQ(Rig::Fields(ic[0]).done, 1);
    r.Frame(7, 1);
    EXPECT_EQ(r.State(), AWBRunning);
    auto again = r.Take(r.ic);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(Rig::Fields(again[0]).frameNumber, 1u);  // the last normal result
  });
}

TEST(AWBFilter, BracketingSwallowsItsFrames) {
  OnBoard([] {
    Rig r;
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    std::vector<u8> p(36, 0);
    p[0] = 3;
    ASSERT_EQ(r.Cmd(CAWBNorrow::kCmdBracketingParamsSet, p), 0);
    EXPECT_EQ(r.State(), AWBBracketing);
    EXPECT_EQ(r.Cmd(CAWBNorrow::kCmdBracketingParamsSet, p), -1);  // already bracketing
    for (u32 n = 1; n <= 2; n++) r.Frame(n, 1);
    EXPECT_EQ(r.State(), AWBBracketing);
    r.Frame(3, 1);
    EXPECT_EQ(r.State(), AWBRunning);
    EXPECT_TRUE(r.Take(r.ic).empty());
  });
}

// A stop returns the machine to idle from every state, and the next start
// runs again.
TEST(AWBFilter, StopInEveryStateLeadsToIdle) {
  struct Case {
    int state;
    std::vector<u32> phases;  // frames after the start
    bool bracketing;
  } const cases[] = {
      {AWBRunning, {}, false},         {AWBPreflash1, {2}, false},        {AWBPreflash1Done, {2, 3}, false},
      {AWBPreflash2, {2, 3, 4}, false}, {AWBPreflash2Done, {2, 3, 4, 5}, false}, {AWBMainFlash, {6}, false},
      {AWBBracketing, {}, true},
  };
  OnBoard([&] {
    Rig r;
    r.AutoScheme();
    EXPECT_EQ(r.State(), AWBIdle);
    ASSERT_EQ(r.awb.ChannelStop(0, -1), 0);  // a stop while idle
    EXPECT_EQ(r.State(), AWBIdle);
    for (auto const& c : cases) {
      ASSERT_EQ(r.awb.ChannelStart(0), 0);
      ASSERT_EQ(r.State(), AWBRunning);
      // Runs long enough that the preflash states are seen before they end.
      ASSERT_EQ(r.Cmd(CAWBNorrow::kCmdPreflashRunsSet, {5, 5}), 0);
      u32 n = 1;
      for (u32 ph : c.phases) r.Frame(n++, ph);
      if (c.bracketing) {
        std::vector<u8> p(36, 0);
        p[0] = 4;
        ASSERT_EQ(r.Cmd(CAWBNorrow::kCmdBracketingParamsSet, p), 0);
      }
      EXPECT_EQ(r.State(), c.state) << c.state;
      ASSERT_EQ(r.awb.ChannelStop(0, -1), 0);
      EXPECT_EQ(r.State(), AWBIdle) << "stop from " << c.state;
      r.Drain(r.ic), r.Drain(r.algo);
      EXPECT_EQ(r.outPool.BufferInPoolGet(), 6) << c.state;  // nothing held after a stop
    }
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    EXPECT_EQ(r.State(), AWBRunning);
    r.Frame(1, 1);
    EXPECT_EQ(r.Take(r.ic).size(), 1u);  // the restarted channel works
  });
}

// The host record's white-balance section gets the hold word; a section
// that would run past the record is not touched.
TEST(AWBFilter, HostSectionGetsTheHoldWord) {
  OnBoard([] {
    Rig r;
    r.withHost = true;
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    auto hold = [&] {
      u32 v;
      std::memcpy(&v, r.hostRecord.data() + 1024 + kHostAWBHoldWord, 4);
      return v;
    };
    auto section = [&](u32 off) { std::memcpy(r.hostRecord.data() + 4 * kHostSectionAWB, &off, 4); };
    section(1024);
    struct Case {
      u8 trigger0, trigger1, holdByte;
      u32 want;
    } const cases[] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    u32 n = 1;
    for (auto const& c : cases) {
      std::memset(r.hostRecord.data() + 1024, 0xEE, kHostAWBSectionSize);
      sAWBFrameMeta* f = AWBFrameMeta(r.NewMeta(n++, 1));
      f->aeTrigger[0] = c.trigger0, f->aeTrigger[1] = c.trigger1, f->hold = c.holdByte;
      r.Send();
      EXPECT_EQ(hold(), c.want) << int(c.trigger0) << int(c.trigger1) << int(c.holdByte);
    }
    section(4096 - 100);  // runs past the record
    std::vector<u8> before = r.hostRecord;
    r.Frame(n++, 1);
    EXPECT_EQ(r.hostRecord, before);
    EXPECT_EQ(r.Take(r.ic).size(), 5u);
  });
}

TEST(AWBFilter, CommandsAnswerAndRefuse) {
  OnBoard([] {
    Rig r;
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    EXPECT_EQ(r.awb.UpdateSuspend(0, true), 0);
    r.Frame(1, 1);
    auto out = r.Take(r.ic);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Rig::Fields(out[0]).suspended, 1);
    EXPECT_EQ(r.awb.UpdateResume(0, true), 0);
    r.Frame(2, 1);
    out = r.Take(r.ic);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Rig::Fields(out[0]).suspended, 0);

    EXPECT_EQ(r.awb.HRUpdateSuspend(0, true), 0);
    EXPECT_EQ(r.awb.ChannelState(0)->hrUpdateSuspended, 1);
    EXPECT_EQ(r.awb.HRUpdateResume(0, true), 0);
    EXPECT_EQ(r.awb.ChannelState(0)->hrUpdateSuspended, 0);

    struct Refusal {
      u32 id;
      std::vector<u8> arg;
    } const refusals[] = {
        {78, {}},                              // outside the set
        {CAWBNorrow::kCmdBracketingParamsSet, std::vector<u8>(36, 0)},  // no frames
    };
    for (auto const& f : refusals) EXPECT_EQ(r.Cmd(f.id, f.arg), -1) << f.id;
    EXPECT_EQ(r.awb.UpdateSuspend(2, true), -1);  // not served by use case 3
    EXPECT_EQ(r.State(), AWBRunning);

    u8 v = 0;
    r.awb.SuspendUponAEStableSet(0, 7);
    r.awb.SuspendUponAEStableGet(0, &v);
    EXPECT_EQ(v, 1);
  });
}

}  // namespace
