// The white-balance filter task: frames in as the statistics filter sends
// them (statistics, frame metadata, host record), results out to image
// capture and the processing controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AWBStats.h"
#include "AWBWindowFixture.h"
#include "AWBWorldTuning.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/Algorithm/3A/CAWBAFE/sCIspMetaDataSharedAWB.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "fwtest/faces.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFSM.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"
#include "lumo/CTimeProfiler.h"
#include "service/CCameraServices.h"
#include "service/CROIService.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"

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
  void Send() { SendTo(in0, meta); }
  void SendTo(CPipe& pipe, sMetaData const& frame) {
    CBuffer* s = statPool.Get(0);
    CBuffer* m = metaPool.Get(0);
    ASSERT_TRUE(s && m);
    ASSERT_LE(stats.bytes.size(), s->size[0]);
    std::memcpy(s->address[0], stats.bytes.data(), stats.bytes.size());
    std::memcpy(m->address[0], &frame, sizeof frame);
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
    ASSERT_EQ(pipe.Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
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
  // Places a section of the host record: the header's count and offset.
  void Section(u32 n, u32 off) {
    auto* h = reinterpret_cast<sCIspMetaDataSharedHeader*>(hostRecord.data());
    h->sectionCount = kHostMetaSections;
    h->offsets[n] = off;
  }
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
    p[0] = 9;  // a second request while bracketing is accepted and changes nothing
    EXPECT_EQ(r.Cmd(CAWBNorrow::kCmdBracketingParamsSet, p), 0);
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
TEST(AWBFilter, HostSectionGetsTheResultAndTheHoldWord) {
  OnBoard([] {
    Rig r;
    r.withHost = true;
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    auto hold = [&] {
      u32 v;
      std::memcpy(&v, r.hostRecord.data() + 1024 + kHostAWBHoldWord, 4);
      return v;
    };
    auto section = [&](u32 off) { r.Section(kHostSectionAWB, off); };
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
      // The core's own fields stand there too: the host reads the frame's
      // temperature and gains from this section.
      auto out = r.Take(r.ic);
      ASSERT_EQ(out.size(), 1u);
      sAWBMetaData const& res = Rig::Core(out[0]);
      u8 const* h = r.hostRecord.data() + 1024;
      u16 valid;
      u32 cct;
      i16 gains[3];
      std::memcpy(&valid, h, 2);
      std::memcpy(&cct, h + 0x08, 4);
      std::memcpy(gains, h + 0x0C, 6);
      EXPECT_EQ(valid, 1);
      EXPECT_EQ(cct, res.cct);
      EXPECT_EQ(u16(gains[0]), res.gains[0]);
      EXPECT_EQ(u16(gains[2]), res.gains[3]);
    }
    section(4096 - 100);  // runs past the record
    std::vector<u8> before = r.hostRecord;
    r.Frame(n++, 1);
    EXPECT_EQ(r.hostRecord, before);
    EXPECT_EQ(r.Take(r.ic).size(), 1u);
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
        {78, {}},                                                    // outside the set
        {CAWBNorrow::kCmdBracketingParamsSet, std::vector<u8>(20, 0)},  // short record
    };
    for (auto const& f : refusals) EXPECT_EQ(r.Cmd(f.id, f.arg), -1) << f.id;
    EXPECT_EQ(r.awb.UpdateResume(2, true), 0);  // beyond the two slots: the last slot's
    EXPECT_EQ(r.State(), AWBRunning);

    u8 v = 0;
    r.awb.SuspendUponAEStableSet(0, 7);
    r.awb.SuspendUponAEStableGet(0, &v);
    EXPECT_EQ(v, 1);
  });
}

// A second channel of the rig's filter, fed by the rig's producer.
struct Lane {
  Lane(Rig& rig, unsigned long channel) : r(rig), ch(channel) {
    r.fe.BindOutput(2 * ch, &in0);
    r.awb.BindInput(ch, 0, 0, &in0);
    r.awb.BindOutput(ch, 0, 0, &toICPipe);
    r.awb.BindOutput(ch, 0, 1, &toAlgoPipe);
    r.awb.BindBufferPool(ch, 0, 0, &outPool);
    ic.BindInput(0, &toICPipe);
    algo.BindInput(0, &toAlgoPipe);
    ic.Start(), algo.Start();
  }
  // The channel gives back what it holds of the lane's pool first.
  ~Lane() {
    r.awb.ChannelStop(ch, -1);
    ic.Stop(), algo.Stop();
  }
  Rig& r;
  unsigned long ch;
  CPipe in0{"Stat2AWB01", nullptr, 8}, toICPipe{"AWB2IC01", nullptr, 16}, toAlgoPipe{"AWB2Algo01", nullptr, 16};
  Collector ic{"IC01"}, algo{"ALGO01"};
  CBufferPoolStatic outPool{"AWBMETADATA1", nullptr, 6, 1, Rig::kOut, nullptr, nullptr};
};

// A core fed as the filter feeds its channel's core for a frame of the rig
// (the rig's statistics, frame values and a rate of `rate`).
void RefFrame(CAWBAFEVodo& core, Rig& r, u16 rate) {
  sAWBFrameInput in{};
  for (int i = 0; i < 3; i++) in.lux[i] = 400, in.gain[i] = 256;
  in.exposureTime = 10000, in.exposureIndex = 100, in.statsMasterFrame = 1;
  core.SetStats(r.stats.Record(), nullptr);
  core.SetFlashStateForHistAWB(0, 0, 0, 0);
  core.SetFrameRateForHistAWB(rate);
  core.Process(&in);
}

sSlaveCameraAWBParam const* Entries(std::vector<u8> const& result) {
  return AWBMatchEntries(reinterpret_cast<sAWBMetaData const*>(result.data()));
}

TEST(AWBFilter, InputsCountOnlyWhenSomethingFeedsThem) {
  OnBoard([] {
    Rig r;
    CPipe in1("Stat2AWB00b", nullptr, 8);
    r.awb.BindInput(0, 0, 1, &in1);  // bound, but nothing posts into it
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    EXPECT_EQ(r.awb.ChannelState(0)->expected, 1);
    r.Frame(1, 1);
    EXPECT_EQ(r.Take(r.ic).size(), 1u);

    ASSERT_EQ(r.awb.ChannelStop(0, -1), 0);
    r.fe.BindOutput(1, &in1);
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    EXPECT_EQ(r.awb.ChannelState(0)->expected, 2);
    r.Frame(2, 1);
    EXPECT_TRUE(r.Take(r.ic).empty());  // waits for the second input
    r.NewMeta(3, 1);
    r.SendTo(in1, r.meta);
    auto out = r.Take(r.ic);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Rig::Fields(out[0]).frameNumber, 3u);  // the list that completed the set
    EXPECT_EQ(r.statPool.BufferInPoolGet(), 4);
    EXPECT_EQ(r.metaPool.BufferInPoolGet(), 4);
  });
}

// The master's result carries the white balance matched to the slave of its
// session; the controller copies it into the slave's frame, and the slave's
// core adopts it.
TEST(AWBFilter, SlaveChannelTakesItsMastersMatch) {
  OnBoard([] {
    Rig r;
    Lane slave(r, 1);
    r.withHost = true;
    u32 const awbAt = 1024;
    r.Section(kHostSectionAWB, awbAt);
    std::memset(r.hostRecord.data() + awbAt, 0xEE, kHostAWBSectionSize);
    u8 const session[2] = {3, 3};
    ASSERT_EQ(r.awb.MultiCamSessionSet(0, 2, session), 0);
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    ASSERT_EQ(r.awb.ChannelStart(1), 0);
    r.awb.Core(1)->SetScheme(kAWBSchemeManual);

    sAWBFrameMeta* f = AWBFrameMeta(r.NewMeta(1, 1));
    f->replayMarker[0] = 1;  // the controller gets this one
    r.Send();
    auto toAlgo = r.Take(r.algo);
    ASSERT_EQ(toAlgo.size(), 1u);
    sSlaveCameraAWBParam const* E = Entries(toAlgo[0]);
    EXPECT_EQ(E[0].valid, 0);  // the master itself
    EXPECT_EQ(E[0].channel, 0u);
    ASSERT_EQ(E[1].valid, 1);
    EXPECT_EQ(E[1].channel, 1u);

    // The reference cores are large: off the test task's stack.
    auto refCore = std::make_unique<CAWBAFEVodo>("REF", nullptr, 0);
    CAWBAFEVodo& ref = *refCore;
    ref.MinimalReset();
    RefFrame(ref, r, 7680);
    SensorConfigAWBParams P = r.awb.ChannelState(1)->sensorConfig;
    sSlaveCameraAWBParam want{};
    ref.ProcessMatchSlaveAWB(1, &P, &want);
    ASSERT_EQ(want.valid, 1);
    EXPECT_EQ(std::memcmp(E[1].gains, want.gains, sizeof want.gains), 0);
    EXPECT_EQ(E[1].cct, want.cct);
    EXPECT_EQ(std::memcmp(E[1].ccm, want.ccm, sizeof want.ccm), 0);

    // The host sees the one entry in its white-balance section.
    u8 const* h = r.hostRecord.data() + awbAt;
    EXPECT_EQ(h[kHostAWBMatchCount], 1);
    EXPECT_EQ(h[kHostAWBMatchChannel], 1);
    u32 hostGains[3], hostCct;
    std::memcpy(&hostCct, h + kHostAWBMatch + 4, 4);
    std::memcpy(hostGains, h + kHostAWBMatch + 8, 12);
    EXPECT_EQ(hostCct, want.cct);
    EXPECT_EQ(std::memcmp(hostGains, want.gains, 12), 0);

    // The controller hands the match to the slave's frame.
    sMetaData sm{};
    sm.frameNumber = 1, sm.frameRate = 7680, sm.cameraId = 1;
    sAWBFrameMeta* sf = AWBFrameMeta(&sm);
    sf->msStatsMasterFrame = 1, sf->awbFlashPhase = 1;
    for (int i = 0; i < 3; i++) sf->lux[i] = 400, sf->gain[i] = 256;
    sf->exposureTime = 10000, sf->exposureIndex = 100;
    ASSERT_TRUE(CAWBNorrow::SetStatsSlaveCameraAWBSetting(&sm, reinterpret_cast<sAWBMetaData const*>(toAlgo[0].data())));
    EXPECT_EQ(sf->slaveAWBValid, 1);
    u16 const wantGains[4] = {u16(want.gains[0]), u16(want.gains[1]), u16(want.gains[1]), u16(want.gains[2])};
    EXPECT_EQ(std::memcmp(sf->matched.gains, wantGains, sizeof wantGains), 0);
    EXPECT_EQ(sf->matched.cct, want.cct);
    r.withHost = false;
    r.SendTo(slave.in0, sm);
    auto out = r.Take(slave.ic);
    ASSERT_EQ(out.size(), 1u);

    refCore.reset();
    auto adoptedCore = std::make_unique<CAWBAFEVodo>("REF1", nullptr, 1);
    auto ownCore = std::make_unique<CAWBAFEVodo>("OWN1", nullptr, 1);
    CAWBAFEVodo &adopted = *adoptedCore, &own = *ownCore;
    for (CAWBAFEVodo* c : {&adopted, &own}) c->MinimalReset(), c->SetScheme(kAWBSchemeManual);
    adopted.UpdateMatchedWBGain(want.gains[0], want.gains[1], want.gains[2]);
    RefFrame(adopted, r, 7680);
    RefFrame(own, r, 7680);
    sAWBMetaData a, o;
    adopted.GetMetaData(&a);
    own.GetMetaData(&o);
    ASSERT_NE(std::memcmp(a.gains, o.gains, sizeof a.gains), 0);  // the match makes a difference
    EXPECT_EQ(std::memcmp(Rig::Core(out[0]).gains, a.gains, sizeof a.gains), 0);

    // No valid entry for the frame's channel: the frame is left unmatched.
    for (u8 channel : {0, 7}) {
      sm.cameraId = channel;
      EXPECT_FALSE(CAWBNorrow::SetStatsSlaveCameraAWBSetting(&sm, reinterpret_cast<sAWBMetaData const*>(toAlgo[0].data())));
      EXPECT_EQ(sf->slaveAWBValid, 0);
    }
  });
}

TEST(AWBFilter, SlaveMatchingNeedsASession) {
  struct Case {
    std::vector<u8> sessions;  // command 29, none: never sent
    u32 mask;
    bool hostCountCleared, matched;
  } const cases[] = {
      {{}, 0, false, false},      // in no session, not a slave camera: nothing is touched
      {{}, 1, true, true},        // a slave camera: the channels outside sessions match
      {{3, 4}, 0, true, false},   // two sessions
      {{3, 3}, 0, true, true},
  };
  OnBoard([&] {
    for (auto const& c : cases) [&] {
      Rig r;
      Lane slave(r, 1);
      CSystemConfigurator::slaveCameraChMask = c.mask;
      r.withHost = true;
      u32 const awbAt = 1024;
      r.Section(kHostSectionAWB, awbAt);
      std::memset(r.hostRecord.data() + awbAt, 0xEE, kHostAWBSectionSize);
      if (!c.sessions.empty()) {
        ASSERT_EQ(r.awb.MultiCamSessionSet(0, u8(c.sessions.size()), c.sessions.data()), 0);
      }
      ASSERT_EQ(r.awb.ChannelStart(0), 0);
      AWBFrameMeta(r.NewMeta(1, 1))->replayMarker[0] = 1;
      r.Send();
      auto out = r.Take(r.algo);
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(r.hostRecord[awbAt + kHostAWBMatchCount], c.hostCountCleared ? (c.matched ? 1 : 0) : 0xEE);
      EXPECT_EQ(Entries(out[0])[1].valid, c.matched ? 1 : 0);
      CSystemConfigurator::slaveCameraChMask = 0;
    }();
  });
}

// A frame skipped because AE and AWB are both stable is posted with record
// version 0, and its slaves get no match from it.
TEST(AWBFilter, SkippedFrameMatchesNoSlave) {
  OnBoard([] {
    Rig r;
    Lane slave(r, 1);
    r.withHost = true;
    u32 const awbAt = 1024;
    r.Section(kHostSectionAWB, awbAt);
    u8 const session[2] = {3, 3};
    ASSERT_EQ(r.awb.MultiCamSessionSet(0, 2, session), 0);
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    r.awb.SuspendUponAEStableSet(0, 1);
    for (u32 n = 1; n <= 2; n++) {
      std::memset(r.hostRecord.data() + awbAt, 0xEE, kHostAWBSectionSize);
      sAWBFrameMeta* f = AWBFrameMeta(r.NewMeta(n, 1));
      f->aeStable = 1, f->replayMarker[0] = 1;
      r.Send();
    }
    auto out = r.Take(r.algo);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Rig::Core(out[0]).kind, 5);  // the core was not stable yet
    EXPECT_EQ(Entries(out[0])[1].valid, 1);
    EXPECT_EQ(Rig::Core(out[1]).kind, 0);
    EXPECT_EQ(Entries(out[1])[1].valid, 0);
    EXPECT_EQ(r.hostRecord[awbAt + kHostAWBMatchCount], 0xEE);
  });
}

// A region record of the face-detection engine as the detector writes it.
_sROIInfoNode FaceNode(u64 t, u32 frame, std::vector<fwtest::FaceRecordEntry> const& faces) {
  return fwtest::FaceRecord(0, t, frame, faces, true);
}

// The newest faces reach the core in the coordinates of the channel's
// processing stage; a frame without a record keeps the faces handed before.
TEST(AWBFilter, FacesReachTheCore) {
  OnBoard([] {
    Rig r;
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    fdAWBMetaData const* fd = r.awb.Core(0)->FaceAssist();
    r.Frame(1, 1);  // no region service
    EXPECT_EQ(fd->header.frameId, 0u);

    CROIService roi("ROI", nullptr, 35, 5);
    WindowSet(0, 4000, 3000, 100, 50, 20, 10);
    r.Frame(2, 1);  // no record yet
    EXPECT_EQ(fd->header.frameId, 0u);

    ASSERT_EQ(roi.AddROI(1, &*std::make_unique<_sROIInfoNode>(FaceNode(
                                1000, 77,
                                {{0.5f, 0.5f, 0.1f, 0.1f, 1, 5, 900.0f},     // 400 x 300
                                 {0.2f, 0.2f, 0.5f, 0.5f, 0, 6, 1.0f},      // not valid
                                 {0.1f, 0.2f, 0.05f, 0.05f, 1, 7, 1.0f},    // 200 x 150: too small
                                 {0.01f, 0.01f, 0.2f, 0.2f, 2, 8, 12.7f}}))),  // the largest, starts beyond the crops
              0u);
    r.Frame(3, 1);
    EXPECT_EQ(fd->header.frameId, 77u);
    EXPECT_EQ(fd->header.timeStamp, 1000u);
    EXPECT_EQ(fd->header.width, 4000u);
    EXPECT_EQ(fd->header.height, 3000u);
    EXPECT_EQ(fd->header.faceCount, 2u);
    EXPECT_EQ(fd->header.largestFace, 1);
    u32 const want[2][4] = {{2000 - 100 - 20, 1500 - 50 - 10, 400, 300}, {0, 0, 800 - 80, 600 - 30}};  // off the left and top: the part inside
    for (int i = 0; i < 2; i++)
      for (int k = 0; k < 4; k++) EXPECT_EQ(fd->faces[i][k], want[i][k]) << i << " " << k;
    sCIspFDProcFaceDescr const& handed = r.awb.ChannelState(0)->faces[1];
    EXPECT_EQ(handed.valid, 2);
    EXPECT_EQ(handed.value, 12u);
    EXPECT_EQ(handed.faceId, 8u);

    // Faces in the stage-1 domain: only the x of stage 0's crop comes off.
    AWBFrameMeta(r.NewMeta(4, 1))->cropDomain = 1;
    r.Send();
    EXPECT_EQ(fd->faces[0][0], 2000u - 100);
    EXPECT_EQ(fd->faces[0][1], 1500u - 50 - 10);

    ASSERT_EQ(roi.AddROI(1, &*std::make_unique<_sROIInfoNode>(FaceNode(2000, 78, {}))), 0u);
    r.Frame(5, 1);  // faces gone
    EXPECT_EQ(fd->header.frameId, 78u);
    EXPECT_EQ(fd->header.faceCount, 0u);
    EXPECT_EQ(fd->header.largestFace, -1);
    WindowDrop();
  });
}

TEST(AWBFilter, FreshSceneVerdictsReachTheCore) {
  OnBoard([] {
    Rig r;
    CClassifierService classifier("Classifier", nullptr);
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    CAWBAFEVodo* core = r.awb.Core(0);
    auto verdict = [&](float confidence) {
      u32 words[20] = {};
      std::memcpy(&words[12], &confidence, 4);  // the white balance's confidence
      classifier.CClassifiersSet(0, words);
    };
    struct Step {
      float confidence;  // < 0: no new verdict before the frame
      u16 entry;         // the history entry it leaves, 0: none
      u32 snow;
    } const steps[] = {{0.25f, (1 << 8) + 64, 1}, {-1, 0, 1}, {0.1f, (3 << 8) + 26, 0}};
    u32 frame = 1;
    u16 index = core->SceneHistoryIndex();
    for (auto const& st : steps) {
      if (st.confidence >= 0) verdict(st.confidence);
      r.Frame(frame++, 1);
      if (st.entry) {
        EXPECT_EQ(core->SceneHistory(index), st.entry);
        index++;
      }
      EXPECT_EQ(core->SceneHistoryIndex(), index);
      u32 snow = 9;
      core->PropertyRead(1027, &snow);
      EXPECT_EQ(snow, st.snow);
    }
  });
}

// Reprocessing frames carry the reprocess flag and, unless updates are
// suspended, the reprocessing words of the host record.
TEST(AWBFilter, ReprocessingFramesFillTheReprocessingWords) {
  struct Case {
    u8 captureMode;
    bool suspended;
    u32 sectionAt;
    bool written;
  } const cases[] = {
      {5, false, 2048, true}, {5, true, 2048, false}, {1, false, 2048, false},
      {5, false, 0, false},   {5, false, 4096 - 0x40, false},  // no section; one past the record
      {5, false, 16, false},  // an offset into the record's own header
  };
  OnBoard([&] {
    for (auto const& c : cases) [&] {
      Rig r;
      r.withHost = true;
      r.Section(kHostMetaSectionReprocess, c.sectionAt);
      ASSERT_EQ(r.awb.ChannelStart(0), 0);
      if (c.suspended) {
        ASSERT_EQ(r.awb.UpdateSuspend(0, true), 0);
      }
      std::memset(r.hostRecord.data() + 1024, 0xEE, r.hostRecord.size() - 1024);
      std::vector<u8> const before = r.hostRecord;
      AWBFrameMeta(r.NewMeta(1, 1))->captureMode = c.captureMode;
      r.Send();
      auto out = r.Take(r.ic);
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(Rig::Fields(out[0]).reprocess, c.captureMode == 5 ? 1 : 0);
      if (!c.written) {
        EXPECT_EQ(r.hostRecord, before);
        return;
      }
      sAWBMetaData const& res = Rig::Core(out[0]);
      auto word = [&](u32 off) {
        u16 v;
        std::memcpy(&v, r.hostRecord.data() + c.sectionAt + off, 2);
        return v;
      };
      EXPECT_EQ(word(0x58), res.gains[0]);
      EXPECT_EQ(word(0x5A), res.gains[1]);
      EXPECT_EQ(word(0x5C), res.gains[3]);
      for (u32 i = 0; i < 9; i++) EXPECT_EQ(word(0x5E + 2 * i), res.ccm[i]) << i;
      EXPECT_EQ(word(0x70), res.calR);
      EXPECT_EQ(word(0x72), res.calB);
      EXPECT_EQ(word(0x74), res.calGains[0]);
      EXPECT_EQ(word(0x78), res.calGains[3]);
      EXPECT_EQ(word(0x7A), res.normGains[0]);
      EXPECT_EQ(word(0x7E), res.normGains[3]);
      EXPECT_EQ(word(0x80), 0xEEEE);  // nothing past the words
    }();
  });
}

TEST(AWBFilter, TracePointsAroundEveryRun) {
  OnBoard([] {
    CTimeProfiler profiler("Profiler", nullptr, 16, nullptr, nullptr, nullptr);
    profiler.ProfilingBegin();
    {
      Rig r;
      ASSERT_EQ(r.awb.ChannelStart(0), 0);
      r.Frame(1, 1);
      r.Frame(2, 0);  // no event: no run
    }
    std::vector<std::string> labels;
    for (u32 i = profiler.OldestIndex(); i != profiler.WriteIndex(); i = (i + 1) % 16)
      labels.push_back(profiler.Event(int(i))->label);
    EXPECT_EQ(labels, (std::vector<std::string>{"AWB_CREATED", "B_AWB", "E_AWB"}));
  });
}


// ---- the command set ----

// A trigger data message on the channel's input: deferred commands run.
void Trigger(Rig& r) {
  lumoMsg m;
  std::memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_DATA, 0, 16);
  u64 mark = 0xFFFFFFFC;
  std::memcpy(m.payload, &mark, 8);
  ASSERT_EQ(r.in0.Post(&m, 0), 0);
  KS_delay(0, 1);
}

// The channel word is clamped to the slots (bit 31 and the rest dropped, a
// channel beyond the last slot is the last slot's); a slot the filter does
// not serve and the ids outside the set are refused.
TEST(AWBFilter, DispatcherClampsTheChannelAndRefusesWhatItDoesNotServe) {
  OnBoard([] {
    Rig r(4);  // slots 0, 1 and 4 of five
    EXPECT_EQ(r.awb.SchemeSet(0x80000000ul, kAWBSchemeManual), 0);
    EXPECT_EQ(r.awb.Core(0)->GetScheme(), kAWBSchemeManual);
    EXPECT_EQ(r.awb.SchemeSet(99, kAWBSchemeNeutralTarget), 0);
    EXPECT_EQ(r.awb.Core(4)->GetScheme(), kAWBSchemeNeutralTarget);
    eAWBScheme got = kAWBSchemeAuto;
    EXPECT_EQ(r.awb.SchemeSet(2, kAWBSchemeManual), -1);
    EXPECT_EQ(r.awb.SchemeGet(3, &got), -1);
    EXPECT_EQ(r.awb.ProcessFreqSet(0, 2, true), -1);
    for (u32 id : {5u, 11u, 14u, 18u, 23u, 78u, 200u}) EXPECT_EQ(r.Cmd(id, std::vector<u8>(16, 0)), -1) << id;
    EXPECT_EQ(r.awb.SchemeGet(0, &got), 0);
    EXPECT_EQ(got, kAWBSchemeManual);
  });
}

// The command table walked through the dispatcher: each served id is found
// under its own id, refused with the longest record short of its row's
// arguments (records travel in steps of 8 bytes) and run with them; an id
// without a row is refused.
TEST(AWBFilter, EveryRowOfTheCommandTableIsServedAndChecked) {
  OnBoard([] {
    Rig r;
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    auto shortLogged = [] { return fwtest::LogText().find("bytes of arguments") != std::string::npos; };
    for (u32 id = 0; id < 100; ++id) {
      SCOPED_TRACE(testing::Message() << "id " << id);
      sAWBNorrowCmd const* row = CAWBNorrow::CmdGet(id);
      bool const served = id < CAWBNorrow::kCmdCount && id != 5 && (id < 11 || id > 18) && id != 23;
      ASSERT_EQ(row != nullptr, served);
      if (row == nullptr) {
        EXPECT_EQ(r.Cmd(id, std::vector<u8>(64, 0)), -1);
        continue;
      }
      ASSERT_EQ(row->id, id);
      if (row->argBytes != 0) {
        fwtest::LogText().clear();
        EXPECT_EQ(r.Cmd(id, std::vector<u8>((row->argBytes - 1u) & ~7u, 0)), -1);
        EXPECT_TRUE(shortLogged()) << fwtest::LogText();
      }
      fwtest::LogText().clear();
      r.Cmd(id, std::vector<u8>(row->argBytes, 0));  // null pointers may be refused by the handler
      EXPECT_FALSE(shortLogged()) << fwtest::LogText();
    }
  });
}

// Run-now 0: answered at once, run at the next trigger; the frame before
// it still has the locked gains.
TEST(AWBFilter, DeferredManualGainsWaitForTheTrigger) {
  OnBoard([] {
    Rig r;
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    ASSERT_EQ(r.awb.UpdateSuspend(0, true), 0);
    r.Frame(1, 1);
    auto out = r.Take(r.ic);
    ASSERT_EQ(out.size(), 1u);
    u16 const locked = Rig::Core(out[0]).gains[3];
    sCAWBManualWBGain g = {4096, 4096, 3 * 4096, 0};
    EXPECT_EQ(r.awb.ManualWBGainSet(0, &g, false), 0);
    EXPECT_EQ(r.awb.PendingCommands(), 1u);
    r.Frame(2, 1);
    out = r.Take(r.ic);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Rig::Core(out[0]).gains[3], locked);
    Trigger(r);
    EXPECT_EQ(r.awb.PendingCommands(), 0u);
    r.Frame(3, 1);
    out = r.Take(r.ic);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Rig::Core(out[0]).gains[3], 3 * 4096);
  });
}

// Session ids: one per slot, 255 for the slots given none.
TEST(AWBFilter, MultiCamSessionPutsChannelsInAndOut) {
  OnBoard([] {
    Rig r;
    u8 const ids[2] = {3, 3};
    EXPECT_EQ(r.awb.MultiCamSessionSet(0, 2, ids), 0);
    EXPECT_EQ(r.awb.ChannelState(0)->sessionId, 3);
    EXPECT_EQ(r.awb.ChannelState(1)->sessionId, 3);
    EXPECT_EQ(r.awb.MultiCamSessionSet(0, 0, nullptr), 0);
    EXPECT_EQ(r.awb.ChannelState(0)->sessionId, 255);
    EXPECT_EQ(r.awb.ChannelState(1)->sessionId, 255);
  });
}

// What the handlers keep in the channel configuration besides the core:
// the calibration of the channel it came for, the chroma space from the
// statistics configurations, the projection points within their room.
TEST(AWBFilter, ChannelConfigurationKeepsItsCopies) {
  OnBoard([] {
    Rig r;
    u16 const ideal[4] = {1, 2, 3, 4};
    EXPECT_EQ(r.awb.SensorCalIdealChannelSet(1, ideal), 0);
    EXPECT_EQ(std::memcmp(r.awb.ChannelState(1)->sensorConfig.ideal, ideal, 8), 0);
    EXPECT_EQ(r.awb.ChannelState(0)->sensorConfig.ideal[0], 0);
    u16 const abs1[2] = {10, 11}, abs2[2] = {12, 13};
    EXPECT_EQ(r.awb.MultiSensorColorCalAbsSet(0, abs1, abs2), 0);
    EXPECT_EQ(r.awb.ChannelState(0)->sensorConfig.absolute[3], 13);

    sFEStatCSCConfig csc;
    std::memset(&csc, 0, sizeof csc);
    for (u32 i = 0; i < 29; ++i) csc.c[i] = u16(100 + i);
    EXPECT_EQ(r.awb.CSCConfigUpdate(0, &csc), 0);
    SensorConfigAWBParams const& cfg = r.awb.ChannelState(0)->sensorConfig;
    EXPECT_EQ(cfg.color.csc[17], 117);
    EXPECT_EQ(cfg.color.x0, 119);  // the u16 at byte 38
    EXPECT_EQ(cfg.color.y0, 120);  // and at byte 40
    sFEStatColorHistConfig hist;
    std::memset(&hist, 0, sizeof hist);
    hist.zoomPan1 = 77, hist.zoomPan3 = 88;
    EXPECT_EQ(r.awb.ColorHistConfigUpdate(0, &hist), 0);
    EXPECT_EQ(cfg.color.scaleX, 77u);
    EXPECT_EQ(cfg.color.scaleY, 88u);

    sCIspCmdNorrowChAWBProjectionPointEntry pts[31];
    for (u32 i = 0; i < 31; ++i) pts[i] = {i16(i), i16(-i16(i))};
    EXPECT_EQ(r.awb.ProjectionPointSet(0, 2, pts + 5), 0);
    EXPECT_EQ(cfg.color.proj[1].x, 6);
    EXPECT_EQ(r.awb.ProjectionPointSet(0, 31, pts), -1);  // beyond the polygons' room
    EXPECT_EQ(cfg.color.proj[1].x, 6);

    EXPECT_EQ(r.awb.SetFileVersionUpdate(1, 0xABCDE, 7), 0);
    EXPECT_EQ(r.awb.ChannelState(1)->sensorConfig.fileVersion[0], 0xABCDEu);
  });
}

// Getters and setters through the proxies reach the core; tables longer
// than the command's room are refused before anything is sent.
TEST(AWBFilter, ProxiesReachTheCore) {
  OnBoard([] {
    Rig r;
    CAWBAFEVodo* core = r.awb.Core(0);
    u32 const g2[3] = {5000, 4096, 6000};
    sCAWBManual2ndGain m = {1, g2[0], g2[1], g2[2]};
    EXPECT_EQ(r.awb.Manual2ndGainSet(0, &m, true), 0);
    u32 a = 0, b = 0, c = 0;
    EXPECT_EQ(r.awb.Current2ndGainGet(0, &a, &b, &c), 0);
    EXPECT_EQ((std::vector<u32>{a, b, c}), (std::vector<u32>{5000, 4096, 6000}));
    EXPECT_EQ(r.awb.RgbColorspaceSet(0, kAWBColorspaceP3), 0);
    EXPECT_EQ(core->GetRgbColorspace(), kAWBColorspaceP3);
    EXPECT_EQ(r.awb.RgbColorspaceSet(0, eAWBColorspace(3)), -1);  // the core's refusal
    u32 pre[3];
    EXPECT_EQ(r.awb.PreCCMGainGet(0, &pre[0], &pre[1], &pre[2]), 0);
    u32 want[3];
    core->GetPreCCMGain(want);
    EXPECT_EQ(std::memcmp(pre, want, sizeof pre), 0);
    u32 x[9] = {}, y[9] = {};
    EXPECT_EQ(r.awb.LowLightWPBlendingSet(0, 9, x, y), -1);
    EXPECT_EQ(r.awb.CCMStrengthTuningTableSet(0, 1, x, y), -1);  // the core's least is two
    u32 cct = 0;
    EXPECT_EQ(r.awb.CurrentCCTGet(0, &cct), 0);
    EXPECT_EQ(cct, core->GetCCT());
    u8 st = 9;
    EXPECT_EQ(r.awb.StableGet(0, &st), 0);
    EXPECT_LE(st, 1);
    EXPECT_EQ(r.awb.HistogramTrimScaleProfileSet(0, nullptr), -1);
  });
}

// The host's tuning for the world's black bodies through the filter's
// proxies, and the automatic scheme.
void TuneForTheWorld(Rig& r, world::LightSpectrum spectrum = world::LightSpectrum::kBlackbody) {
  WorldTuning t;
  MakeWorldTuning(*r.awb.Core(r.ch), spectrum, &t);
  sCIspCmdNorrowChAWBHistogramXToCCTLutEntry rows[WorldTuning::kRows];
  for (int i = 0; i < WorldTuning::kRows; i++) rows[i] = {t.rows[i].x, t.rows[i].y, t.rows[i].cct};
  ASSERT_EQ(r.awb.HistogramXToCCTLutSet(r.ch, WorldTuning::kRows, rows), 0);
  sCIspCmdNorrowChAWBProjectionPointEntry poly[WorldTuning::kPolygon];
  for (int i = 0; i < WorldTuning::kPolygon; i++) poly[i] = {t.polygon[i].x, t.polygon[i].y};
  ASSERT_EQ(r.awb.ProjectionPointSet(r.ch, WorldTuning::kPolygon, poly), 0);
  auto* w = static_cast<sCIspCmdNorrowChAWBHistogramWeightEntry*>(_lumoMalloc(sizeof(sCIspCmdNorrowChAWBHistogramWeightEntry) * WorldTuning::kLux));
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < WorldTuning::kLux; i++) {
    w[i].lux = t.luxNodes[i];
    std::memcpy(w[i].weights, t.maps[i], sizeof w[i].weights);
  }
  EXPECT_EQ(r.awb.HistogramWeightSet(r.ch, WorldTuning::kLux, w), 0);
  _lumoFree(w);
  r.AutoScheme();
}

// The statistics block model's tiles of the chart rendered under each light,
// frame after frame through the filter: the temperature it posts settles
// within 5% of the light's.
TEST(AWBFilter, RenderedStatisticsGiveTheLightsTemperature) {
  OnBoard([] {
    struct Case {
      double kelvin;
      world::LightSpectrum spectrum;
      char const* name;
    } const cases[] = {
        {2800, world::LightSpectrum::kBlackbody, "2800 K"},
        {4000, world::LightSpectrum::kBlackbody, "4000 K"},
        {5000, world::LightSpectrum::kBlackbody, "5000 K"},
        {6500, world::LightSpectrum::kBlackbody, "6500 K"},
        {4000, world::LightSpectrum::kFluorescent, "fluorescent 4000 K"},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      Rig r;
      TuneForTheWorld(r);
      world::Illuminant light{c.kelvin, 400, c.spectrum};
      FromWorld(r.stats, {world::SceneKind::kColourChart}, light);
      ASSERT_EQ(r.awb.ChannelStart(0), 0);
      int settled = -1;
      u32 cct = 0;
      for (u32 n = 1; n <= 30; n++) {
        r.Frame(n, 1);
        auto out = r.Take(r.ic);
        ASSERT_EQ(out.size(), 1u);
        cct = Rig::Core(out[0]).cct;
        bool within = std::fabs(double(cct) - c.kelvin) <= 0.05 * c.kelvin;
        if (within && settled < 0) settled = int(n);
        if (!within) settled = -1;
      }
      std::printf("%s: estimated %u K (%+.2f %%), within 5%% from frame %d\n", c.name, cct,
                  100 * (cct - c.kelvin) / c.kelvin, settled);
      EXPECT_NEAR(cct, c.kelvin, 0.05 * c.kelvin);
      EXPECT_GT(settled, 0);
    }
  });
}

// Once settled, frames that hold no grey (black, clipped, one strong colour,
// no pixels counted) leave the posted estimate where it was and keep gains
// in range.
TEST(AWBFilter, FramesWithoutGreyKeepTheEstimate) {
  OnBoard([] {
    Rig r;
    TuneForTheWorld(r);
    FromWorld(r.stats, {world::SceneKind::kColourChart}, {5000, 400, world::LightSpectrum::kBlackbody});
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    u32 n = 1;
    for (; n <= 24; n++) r.Frame(n, 1);
    auto out = r.Take(r.ic);
    ASSERT_FALSE(out.empty());
    u32 const before = Rig::Core(out.back()).cct;
    struct Case {
      char const* what;
      double r, g, b;
      uint32_t n;
    } const cases[] = {{"black", 0, 0, 0, 1024}, {"saturated", 255, 255, 255, 1024}, {"no pixels", 40, 40, 40, 0},
                       {"one colour", 200, 10, 3, 1024}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Uniform(r.stats, c.r, c.g, c.b, c.n);
      for (int k = 0; k < 5; k++) r.Frame(n++, 1);
      auto got = r.Take(r.ic);
      ASSERT_EQ(got.size(), 5u);
      sAWBMetaData const& m = Rig::Core(got.back());
      EXPECT_NEAR(double(m.cct), double(before), 0.02 * before);
      for (int i = 0; i < 4; i++) EXPECT_TRUE(m.gains[i] >= 2048) << m.gains[i];
    }
  });
}

// Host values outside what the core takes, while locked: gains of 0 are
// raised to unity, gains past 16 bits saturate, temperatures outside the
// tables are held to their ends (2500 K to 6500 K); a command to a stopped
// channel is taken, and its next start hands the core back to the
// automatic scheme.
TEST(AWBFilter, OutOfRangeCommandsGiveTheCoresLimits) {
  OnBoard([] {
    Rig r;
    TuneForTheWorld(r);
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    ASSERT_EQ(r.awb.UpdateSuspend(0, true), 0);
    u32 n = 1;
    struct Case {
      char const* what;
      bool gains;
      u32 a, b, c;
      u16 wantR, wantB;
      u32 wantCct;  // 0: not checked
    } const cases[] = {
        {"gains of 0", true, 0, 0, 0, 4096, 4096, 0},
        {"gains past 16 bits", true, 0x20000, 4096, 4096, 65535, 4096, 0},
        {"temperature above the tables", false, 100000, 0, 0, 0, 0, 6500},
        {"temperature 0", false, 0, 0, 0, 0, 0, 2500},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      if (c.gains) {
        sCAWBManualWBGain g = {c.a, c.b, c.c, 0};
        ASSERT_EQ(r.awb.ManualWBGainSet(0, &g, true), 0);
      } else {
        sCAWBManualCCT t = {c.a, 0};
        ASSERT_EQ(r.awb.ManualCCTSet(0, &t, true), 0);
      }
      r.Frame(n++, 1);
      auto out = r.Take(r.ic);
      ASSERT_EQ(out.size(), 1u);
      sAWBMetaData const& m = Rig::Core(out[0]);
      if (c.wantR) {
        EXPECT_EQ(m.gains[0], c.wantR);
        EXPECT_EQ(m.gains[3], c.wantB);
      }
      if (c.wantCct) {
        EXPECT_EQ(m.cct, c.wantCct);
      }
      for (int i = 0; i < 4; i++) EXPECT_TRUE(m.gains[i] >= 2048) << m.gains[i];
    }
    r.awb.ChannelStop(0, -1);
    sCAWBManualCCT t = {6500, 0};
    EXPECT_EQ(r.awb.ManualCCTSet(0, &t, true), 0);
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    FromWorld(r.stats, {world::SceneKind::kColourChart}, {2800, 400, world::LightSpectrum::kBlackbody});
    for (int k = 0; k < 5; k++) r.Frame(n++, 1);
    auto out = r.Take(r.ic);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_NEAR(double(Rig::Core(out.back()).cct), 2800, 0.05 * 2800);
  });
}

// Settled under daylight, then tungsten from one frame to the next: the
// posted temperature follows without passing the new light, its white
// point moving at most the core's step (1/8 bin a frame at 30 frames per
// second, the rest of the way once within the dead band), so that the way
// across the locus takes as many frames as the step allows (the figure
// printed).
TEST(AWBFilter, DaylightToTungstenFollowedAtTheCoresRate) {
  OnBoard([] {
    Rig r;
    TuneForTheWorld(r);
    FromWorld(r.stats, {world::SceneKind::kColourChart}, {6500, 400, world::LightSpectrum::kBlackbody});
    ASSERT_EQ(r.awb.ChannelStart(0), 0);
    u32 n = 1;
    for (; n <= 30; n++) r.Frame(n, 1);
    auto before = r.Take(r.ic);
    ASSERT_FALSE(before.empty());
    u32 const daylight = Rig::Core(before.back()).cct;
    CAWBAFEVodo* core = r.awb.Core(0);
    float x0, y0;
    core->GetWhitePoint(&x0, &y0);
    FromWorld(r.stats, {world::SceneKind::kColourChart}, {2800, 400, world::LightSpectrum::kBlackbody});
    std::vector<u32> cct;
    float px = x0, py = y0, widest = 0;
    for (int k = 0; k < 120; k++, n++) {
      r.Frame(n, 1);
      auto out = r.Take(r.ic);
      ASSERT_EQ(out.size(), 1u);
      cct.push_back(Rig::Core(out[0]).cct);
      float x, y;
      core->GetWhitePoint(&x, &y);
      // From the first moved frame on (the settled point is read as the
      // dead band left it).
      if (k > 0) widest = std::max({widest, std::fabs(x - px), std::fabs(y - py)});
      px = x, py = y;
    }
    size_t k = cct.size();
    while (k > 0 && std::fabs(double(cct[k - 1]) - 2800) <= 0.05 * 2800) --k;
    u32 const lowest = *std::min_element(cct.begin(), cct.end());
    bool monotonic = true;
    for (size_t i = 1; i < cct.size(); i++) monotonic = monotonic && cct[i] <= cct[i - 1];
    std::printf("6500 K -> 2800 K: from %u K, within 5%% of 2800 K after %zu frames (white point moved %.2f bins, "
                "widest step %.3f bins a frame), lowest %u K\n",
                daylight, k, std::hypot(px - x0, py - y0), widest, lowest);
    EXPECT_LT(k, cct.size());
    EXPECT_TRUE(monotonic);
    // A step of 1/8 bin, or within the dead band the rest of the way in one
    // go (the band is at most half a bin).
    EXPECT_LE(widest, 0.5f + 1e-4f);
    EXPECT_GE(lowest, u32(0.95 * 2800));
  });
}

}  // namespace
