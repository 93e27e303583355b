// The exposure filter's sequence machine on the board, run by the filter
// task itself: statistics frames come in on "Stat2AE" with the capture type
// that picks the machine's event, results go out on "AE2IC"; the commands'
// events (bracket burst, converge-and-save, projector repeat) are posted as
// the command handlers post them. Checks the transition table, the preflash
// phases, the main flash, bracket bursts, multi-channel slots,
// converge-and-save and repeat/stop on the real frame operations and core.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEBracketingRecord.h"
#include "drivers/Algorithm/3A/CAEAFE/sAEBracketingParams.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/AE/CAENorrow.h"
#include "filters/IC/sMetaData.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFSM.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"
#include "rtxcapi.h"

namespace {

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 600 * board::kSecond));
}

// Image capture's side of "AE2IC": a copy of every result.
class Collector : public CFilter {
 public:
  Collector() : CFilter("IC", nullptr, 25, 1, 0, 0) { Spawn(4096, 0, nullptr, false); }
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    if (count != 0 && b[0] != nullptr) {
      u8 const* p = static_cast<u8 const*>(b[0]->address[0]);
      got.emplace_back(p, p + b[0]->size[0]);
    }
    for (unsigned long i = 0; i < count; i++)
      if (b[i]) b[i]->Release();
    return 0;
  }
  std::vector<std::vector<u8>> got;
};

class Producer : public CFilter {
 public:
  Producer() : CFilter("FESTAT", nullptr, 25, 0, 6, 0) { Spawn(4096, 0, nullptr, false); }
};

// The real filter task; the virtual hooks around the frame decision only
// count what the sequence actions asked of it and pass on.
class SeqUnderTest : public CAENorrow {
 public:
  using CAENorrow::CAENorrow;
  bool RunProcess(unsigned long ch, sMetaData* meta, bool preflash, bool skip, u32 type) override {
    runs++;
    preflashRuns += preflash;
    skipRuns += skip;
    return CAENorrow::RunProcess(ch, meta, preflash, skip, type);
  }
  void PostExposureControlProcess(unsigned long, sMetaData*, void*, bool) override { exposureControl++; }
  void ProcessRepeatSequence(unsigned long) override { repeats++; }
  // Counts the acknowledgements the converge-and-save command waits for
  // (every command's acknowledgement passes here, so counted from a mark).
  void CmdAcknowledge() override {
    acks++;
    CAENorrow::CmdAcknowledge();
  }
  u32 runs = 0, preflashRuns = 0, skipRuns = 0, exposureControl = 0, repeats = 0, acks = 0;
};

enum : int { kStopped = 0, kIdle = 1, kPre1 = 2, kPre1Done = 3, kPre2 = 4, kPre2Done = 5, kMain = 6 };
enum : int { kBkt = 7, kBktEnd = 8, kBktSettle = 9, kForce = 10, kRepeat = 11 };

// The capture type that makes a frame post each frame event.
int FrameTypeOf(int event) {
  switch (event) {
    case CAENorrow::AEEvFrame: return 1;
    case CAENorrow::AEEvPreflash1Frame: return 2;
    case CAENorrow::AEEvPreflash1Done: return 3;
    case CAENorrow::AEEvPreflash2Frame: return 4;
    case CAENorrow::AEEvPreflash2Done: return 5;
    case CAENorrow::AEEvMainFlashFrame: return 6;
    default: return 0;
  }
}

// The filter of use case 0 serving channel 0, its pipes and pools, the
// channel started (its machine idle).
struct Rig {
  Rig()
      : ae("AE00", nullptr, 30, 4),
        outPool("AEMETA", nullptr, 8, 1, kOut, nullptr, nullptr),
        statPool("STAT", nullptr, 4, 1, kStat, nullptr, nullptr),
        metaPool("META", nullptr, 4, 1, kMeta, nullptr, nullptr) {
    fe.BindOutput(0, &in);
    ae.BindInput(0, 0, 0, &in);
    ae.BindOutput(0, 0, 0, &toIC);
    ic.BindInput(0, &toIC);
    ic.Start();
    ae.BindBufferPool(0, 0, 0, &outPool);
    ae.Start();
    EXPECT_EQ(ae.ChannelStart(0), 0);
    std::memset(&meta, 0, sizeof meta);
    AEFrameMeta(&meta)->aeActive = 1;
    u32 const counts[4] = {2, 6, 2, 6};
    std::memcpy(X().preflashFrameCounts, counts, sizeof counts);
  }
  ~Rig() {
    ae.ChannelStop(0, -1);
    ae.Stop();
    ic.Stop();
  }
  sCAESeqContext& X() { return *ae.SeqContext(0); }
  sCAERec& R() { return *ae.Record(0); }
  CAEAFE* Core() { return R().core; }
  int State() { return ae.SequenceStateGet(0); }
  // The machine in state s (re-created there: the framework moves machines
  // only along their transitions).
  void Force(int s) {
    CFSM::instance->Delete(R().fsm);
    R().fsm = CFSM::instance->Create(CAENorrow::SequenceTable(), "FSM0", &X(), s, 10, 0, 0);
  }
  // The next frame's AE counter (third word of its applied exposure record).
  void FrameCounter(u16 n) { std::memcpy(AEFrameMeta(&meta)->applied + 4, &n, 2); }
  // One statistics frame of capture type `type` through the filter task.
  void Send(u8 type) {
    AEFrameMeta(&meta)->imageCaptureType = type;
    meta.frameNumber = ++frame;
    AEFrameMeta(&meta)->frameNumber24 = frame;
    CBuffer* s = statPool.Get(0);
    CBuffer* m = metaPool.Get(0);
    ASSERT_TRUE(s && m);
    std::memset(s->address[0], 0, s->size[0]);
    std::memcpy(m->address[0], &meta, sizeof meta);
    lumoMsgBuffRef r{};
    r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
    r.count = 2;
    r.buffers[0] = s, r.buffers[1] = m;
    ASSERT_EQ(in.Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
    s->Release(), m->Release();
    KS_delay(0, 2);
  }
  // An event: a frame of the matching capture type for the frame events
  // (its counter the one awaited), else posted as the commands post it.
  void Post(int event) {
    int const type = FrameTypeOf(event);
    if (type == 0) {
      ae.SequenceEventPost(0, event);
      return;
    }
    if (type != 1) FrameCounter(R().aeUpdateCounter);
    Send((u8)type);
  }
  size_t Results() {
    KS_delay(0, 1);
    return ic.got.size();
  }
  template <class T>
  T Out(u32 at) {
    T v{};
    KS_delay(0, 1);
    if (!ic.got.empty()) std::memcpy(&v, ic.got.back().data() + at, sizeof v);
    return v;
  }
  sAEMetaDataExt const* OutExt() {
    KS_delay(0, 1);
    return ic.got.empty() ? nullptr : reinterpret_cast<sAEMetaDataExt const*>(ic.got.back().data());
  }
  u8 PreflashDone() { return Out<u8>(kAEPreflashDone); }

  static inline unsigned long kOut[1] = {sizeof(sAEMetaDataExt)};
  static inline unsigned long kStat[1] = {2048};
  static inline unsigned long kMeta[1] = {sizeof(sMetaData)};
  Producer fe;
  SeqUnderTest ae;
  CPipe in{"Stat2AE", nullptr, 8};
  CPipe toIC{"AE2IC", nullptr, 16};
  Collector ic;
  CBufferPoolStatic outPool, statPool, metaPool;
  sMetaData meta;
  u32 frame = 0;
  u64 seq = 0;
};

// Which action an event ran, from what the real operations left behind.
struct Footprint {
  u32 runs, preflash, skips, control, repeats;
  size_t results;
  int from;
  Footprint(Rig& g, int state)
      : runs(g.ae.runs), preflash(g.ae.preflashRuns), skips(g.ae.skipRuns), control(g.ae.exposureControl),
        repeats(g.ae.repeats), results(g.Results()), from(state) {
    g.X().bracketWait = 0;
    g.X().updatePending = 0;
    g.Core()->paramsChanged = false;
    g.Core()->mainFlashExposureSet = false;
  }
  std::string Ran(Rig& g) const {
    bool const posted = g.Results() != results;
    if (g.Core()->mainFlashExposureSet) return "mainflash";
    if (g.ae.preflashRuns != preflash) return from == kForce ? "force" : "preflash";
    if (g.ae.skipRuns != skips) return "skip";
    if (g.ae.runs != runs) return "process";
    if (posted && g.X().updatePending) return "restore";
    if (g.ae.repeats != repeats) return "repeat";
    if (g.X().bracketWait) return "bracket-init";
    if (g.Core()->paramsChanged) return "bracket-restore";
    if (g.ae.exposureControl != control) return "bracket";
    return "";
  }
};

TEST(AESequence, TheRealTableServesEveryChannelAndAFrameReachesTheCore) {
  OnBoard([] {
    // Every use case's filter builds a machine per served channel, stopped.
    for (u32 uc = 0; uc < kAEUseCases; ++uc) {
      CAENorrow f("AEUC", nullptr, 30, uc);
      for (unsigned long c = 0; c < kAEMaxChannels; ++c) {
        if (!CAENorrow::SetupChannelUseCase(c, uc)) continue;
        SCOPED_TRACE(testing::Message() << "use case " << uc << " channel " << c);
        ASSERT_NE(f.Record(c), nullptr);
        EXPECT_NE(f.Record(c)->fsm, nullptr);
        EXPECT_EQ(f.SequenceStateGet(c), kStopped);
      }
    }
    Rig g;
    EXPECT_EQ(g.State(), kIdle);
    g.FrameCounter(0);
    g.Send(1);
    ASSERT_EQ(g.Results(), 1u);
    EXPECT_EQ(g.ae.runs, 1u);
    EXPECT_EQ(g.X().framesSkipped, 0u);  // the core ran on it
    EXPECT_EQ(g.Out<u8>(kAEPreflashDone), 0);
    EXPECT_EQ(g.Out<u16>(kAEFrameNumber), g.R().aeUpdateCounter);
  });
}

TEST(AESequence, TransitionTable) {
  OnBoard([] {
    Rig g;
    // Never converging within these frames; a bracket frame of another phase.
    u32 const counts[4] = {50, 50, 50, 50};
    std::memcpy(g.X().preflashFrameCounts, counts, sizeof counts);
    g.R().bracketingMode = 4;
    g.R().legacyFrameCount = 3;
    AEFrameMeta(&g.meta)->bracketingPhase = 1;
    struct Row {
      int from, event, to;
      char const* ran;
    } const rows[] = {
        {kStopped, 0, kIdle, ""},          {kStopped, 1, kStopped, ""},     {kStopped, 7, kStopped, ""},
        {kIdle, 7, kIdle, "process"},      {kIdle, 3, kPre1, "preflash"},   {kIdle, 8, kBkt, "bracket-init"},
        {kIdle, 10, kForce, ""},           {kIdle, 12, kRepeat, ""},        {kIdle, 1, kIdle, ""},
        {kIdle, 0, kIdle, ""},             {kIdle, 6, kIdle, ""},           {kRepeat, 7, kRepeat, "repeat"},
        {kRepeat, 13, kIdle, ""},          {kRepeat, 1, kIdle, ""},         {kBkt, 7, kBkt, "bracket"},
        {kBkt, 9, kBktEnd, "bracket-restore"}, {kBkt, 1, kIdle, ""},        {kBkt, 8, kBkt, ""},
        {kBktEnd, 7, kBktSettle, "skip"},  {kBktEnd, 1, kIdle, ""},         {kBktSettle, 7, kIdle, "skip"},
        {kBktSettle, 1, kIdle, ""},        {kForce, 7, kForce, "force"},    {kForce, 11, kIdle, ""},
        {kForce, 1, kIdle, ""},            {kPre1, 3, kPre1, "preflash"},   {kPre1, 2, kPre1Done, ""},
        {kPre1, 6, kMain, "mainflash"},    {kPre1, 7, kIdle, "restore"},    {kPre1, 1, kIdle, ""},
        {kPre1, 8, kPre1, ""},             {kPre1Done, 3, kPre1Done, "skip"}, {kPre1Done, 2, kPre1Done, "skip"},
        {kPre1Done, 5, kPre2, "preflash"}, {kPre1Done, 6, kMain, "mainflash"}, {kPre1Done, 7, kIdle, "restore"},
        {kPre1Done, 1, kIdle, ""},         {kPre2, 5, kPre2, "preflash"},   {kPre2, 4, kPre2Done, ""},
        {kPre2, 6, kMain, "mainflash"},    {kPre2, 7, kIdle, "restore"},    {kPre2, 1, kIdle, ""},
        {kPre2Done, 5, kPre2Done, "skip"}, {kPre2Done, 4, kPre2Done, "skip"}, {kPre2Done, 6, kMain, "mainflash"},
        {kPre2Done, 7, kIdle, "restore"},  {kPre2Done, 1, kIdle, ""},       {kMain, 6, kMain, "skip"},
        {kMain, 7, kIdle, "restore"},      {kMain, 1, kIdle, ""},           {kMain, 3, kMain, ""},
    };
    for (Row const& row : rows) {
      SCOPED_TRACE(testing::Message() << "state " << row.from << " event " << row.event);
      g.Force(row.from);
      g.FrameCounter(g.R().aeUpdateCounter);
      Footprint f(g, row.from);
      g.Post(row.event);
      EXPECT_EQ(g.State(), row.to);
      EXPECT_EQ(f.Ran(g), row.ran);
    }
  });
}

// Counts (2, 6) on a scene that settles at once: done on the second frame.
TEST(AESequence, PreflashConvergesAfterTheFirstCount) {
  OnBoard([] {
    Rig g;
    u32 const level = 0x180;
    u16 const level2 = 0x90;
    std::memcpy(AEFrameMeta(&g.meta)->flash, &level, 4);
    std::memcpy(AEFrameMeta(&g.meta)->flash + 4, &level2, 2);
    g.Post(CAENorrow::AEEvPreflash1Frame);
    EXPECT_EQ(g.State(), kPre1);
    EXPECT_EQ(g.PreflashDone(), 0);
    EXPECT_TRUE(g.Core()->convergeImmediately);
    EXPECT_EQ(g.Results(), 1u);
    EXPECT_EQ(g.ae.preflashRuns, 1u);
    // The core's own stability decides: a band wide enough for any scene.
    g.Core()->stableRangeGoIn = g.Core()->stableRangeGoOut = 1u << 20;
    g.Post(CAENorrow::AEEvPreflash1Frame);
    EXPECT_EQ(g.PreflashDone(), 1);
    EXPECT_EQ(g.State(), kPre1Done);  // the done event ran right after this frame's
    EXPECT_FALSE(g.Core()->convergeImmediately);
    EXPECT_EQ(g.Core()->preflashParams.params.eit, g.Core()->currentParams.eit);  // the preflash snapshot
    EXPECT_EQ(g.Core()->flashRatioA, level);  // the levels kept at the phase's start
    EXPECT_EQ(g.Core()->flashRatioB, level2);
    u32 predicted = 0, share = 0;
    g.Core()->GetMainFlashBrightnessInfo(predicted, share);
    EXPECT_EQ(g.Out<u32>(0x78), predicted);
    EXPECT_EQ(g.Out<u32>(0x74), share);
    // Waiting frames run no exposure decision.
    g.Post(CAENorrow::AEEvPreflash1Frame);
    EXPECT_EQ(g.ae.skipRuns, 1u);
    // Preflash 2 takes counts 2 and 3 and phase 0.
    g.Post(CAENorrow::AEEvPreflash2Frame);
    EXPECT_EQ(g.State(), kPre2);
    EXPECT_EQ(g.X().preflashPhase, 0);
    EXPECT_EQ(g.X().counterA, 1u);
    EXPECT_EQ(g.X().counterB, 5u);
  });
}

TEST(AESequence, PreflashDoneByCountsOrManualExposure) {
  OnBoard([] {
    Rig g;
    // Dark statistics never settle: done when the second count runs out, on
    // the sixth frame.
    for (int f = 1; f <= 6; f++) {
      SCOPED_TRACE(f);
      g.Core()->isStable = false;
      g.Post(CAENorrow::AEEvPreflash1Frame);
      EXPECT_EQ(g.PreflashDone(), f == 6 ? 1 : 0);
      EXPECT_EQ(g.State(), f == 6 ? kPre1Done : kPre1);
    }
    // A skipped frame posts no result and
    // does not count.
    g.Post(CAENorrow::AEEvStop);
    g.Post(CAENorrow::AEEvPreflash1Frame);
    u32 a = g.X().counterA;
    size_t results = g.Results();
    g.ae.ProcessingIntervalSet(1000);  // this frame is not one the core runs on
    g.Post(CAENorrow::AEEvPreflash1Frame);
    EXPECT_EQ(g.X().counterA, a);
    EXPECT_EQ(g.Results(), results);
    g.ae.ProcessingIntervalSet(1);
    // A manual flash exposure: every preflash frame reports done at once.
    g.Post(CAENorrow::AEEvStop);
    g.R().manualFlashExposure[0] = 1;
    g.Post(CAENorrow::AEEvPreflash1Frame);
    EXPECT_EQ(g.PreflashDone(), 1);
    EXPECT_EQ(g.State(), kPre1Done);
  });
}

TEST(AESequence, MainFlashFrame) {
  OnBoard([] {
    Rig g;
    g.R().aeUpdateCounter = 7;
    g.Force(kPre1Done);
    g.Post(CAENorrow::AEEvMainFlashFrame);
    EXPECT_EQ(g.State(), kMain);
    EXPECT_TRUE(g.Core()->mainFlashExposureSet);
    EXPECT_EQ(g.PreflashDone(), 2);
    EXPECT_EQ(g.Out<u16>(kAEFlags), 0x5F);
    EXPECT_EQ(g.Out<u16>(kAEFrameNumber), 8);
    EXPECT_EQ(g.R().aeUpdateCounter, 8);
    EXPECT_EQ(g.X().restoreUpdateNeeded, 1);
    EXPECT_EQ(g.Out<u32>(kAESlaveCount), 0u);  // no session partner

    // With the flash timing given: the three-frame sequence.
    g.Force(kPre1Done);
    g.R().locked = 1;
    g.Core()->flashTimingWord = 0x10000 | 5000;  // the host gave the flash timing
    g.Post(CAENorrow::AEEvMainFlashFrame);
    EXPECT_EQ(g.Out<u8>(0x088), 1);
    EXPECT_EQ(g.Out<u16>(kAEFrameNumber), 9);
    EXPECT_EQ(g.R().aeUpdateCounter, 11);

    // A frame without the current update: no calculation, still state 6.
    g.Force(kPre2Done);
    g.Core()->mainFlashExposureSet = false;
    g.FrameCounter(3);
    AEFrameMeta(&g.meta)->flash[8] = 1;  // the flash byte posts the event whatever the counter
    g.Send(6);
    EXPECT_EQ(g.State(), kMain);
    EXPECT_FALSE(g.Core()->mainFlashExposureSet);
    AEFrameMeta(&g.meta)->flash[8] = 0;
    // Neither does one whose applied record has a bit set in both first words.
    g.Force(kPre2Done);
    u16 const both[2] = {0x4, 0x6};
    std::memcpy(AEFrameMeta(&g.meta)->applied, both, sizeof both);
    g.Post(CAENorrow::AEEvMainFlashFrame);
    EXPECT_FALSE(g.Core()->mainFlashExposureSet);
    std::memset(AEFrameMeta(&g.meta)->applied, 0, 4);

    // The ordinary frame after the flash restores the flash-off exposure.
    g.X().updatePending = 0;
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(g.State(), kIdle);
    EXPECT_EQ(g.X().updatePending, 1);
  });
}

// A main-flash result that cannot be posted (image capture's pipe full)
// leaves the machine where it was.
TEST(AESequence, MainFlashOutputFailureKeepsTheState) {
  OnBoard([] {
    Rig g;
    CPipe full("AE2IC", nullptr, 1);
    full.AttachFilter(&g.ic);  // a consumer that never drains it
    g.ae.BindOutput(0, 0, 0, &full);
    g.Post(CAENorrow::AEEvFrame);  // fills the pipe
    g.Force(kPre2);
    g.Post(CAENorrow::AEEvMainFlashFrame);
    EXPECT_EQ(g.State(), kPre2);
    EXPECT_TRUE(g.Core()->mainFlashExposureSet);  // computed, not delivered
    g.ae.BindOutput(0, 0, 0, &g.toIC);
    lumoMsg m;
    ASSERT_EQ(full.Pend(&m, 0), 0);
    lumoMsgBuffRef* r = reinterpret_cast<lumoMsgBuffRef*>(&m);
    for (u32 i = 0; i < r->count; i++)
      if (r->buffers[i] != nullptr) r->buffers[i]->Release();
    full.AttachFilter(nullptr);
  });
}

// A three-frame burst of a plain bracket: init, one batch, end, settle.
TEST(AESequence, BracketBurst) {
  OnBoard([] {
    Rig g;
    // The host's request through the command: kind 4 computes no frames,
    // the result is still published.
    static sAEBracketingParams req;
    std::memset(&req, 0, sizeof req);
    req.bracketKind = 4;
    req.bracketFlag = 0x21;
    req.frameCount = 3;
    req.requestWords[0] = 10;  // ms
    req.requestWords[1] = 0x200;
    req.focusPositions[2] = 77;
    g.Core()->currentEIT = 123456;
    u32 agc = g.Core()->maxAGC;
    EXPECT_EQ(g.ae.BracketingParamsSet(0, &req, true), 0);
    EXPECT_EQ(g.State(), kBkt);
    EXPECT_EQ(g.R().bracketingMode, 4u);
    EXPECT_EQ(g.R().legacyWord, 0x21);  // flag byte low, manual byte high
    EXPECT_EQ(g.R().legacyFrameCount, 3);
    EXPECT_EQ(g.R().constraint, 10u);
    s16 focus = 0;
    std::memcpy(&focus, g.R().legacyTable2 + 4, 2);
    EXPECT_EQ(focus, 77);
    EXPECT_EQ(g.X().bracketWaitCounter, 8);
    EXPECT_EQ(g.X().bracketBatchLimit, 3);
    EXPECT_EQ(g.X().bracketBaseEIT, 123456u);
    EXPECT_EQ(g.X().bracketWait, 1);
    EXPECT_EQ(g.Core()->maxAGC, 0x200u);

    // The command again while the burst runs is ignored.
    g.X().bracketWaitCounter = 0;
    req.frameCount = 5;
    EXPECT_EQ(g.ae.BracketingParamsSet(0, &req, true), 0);
    EXPECT_EQ(g.X().bracketWaitCounter, 0);
    EXPECT_EQ(g.R().legacyFrameCount, 3);

    // A frame of another update: the result goes out without an update.
    size_t results = g.Results();
    g.FrameCounter(5);
    g.Send(1);
    EXPECT_EQ(g.State(), kBkt);
    EXPECT_EQ(g.Results(), results + 1);
    EXPECT_EQ(g.Out<u16>(kAEFlags), 0);
    EXPECT_EQ(g.Out<s32>(kAEContextRequest), -1);
    EXPECT_EQ(g.X().bracketFramesIssued, 0);

    // The expected frame issues the batch; the whole burst is out.
    u16 const before = g.R().aeUpdateCounter;
    g.FrameCounter(before);
    g.Send(1);
    EXPECT_EQ(g.R().aeUpdateCounter, before + 1 + 3);
    EXPECT_EQ(g.Out<u16>(kAEFrameNumber), before + 1);
    EXPECT_EQ(aebkt::BktGet<u8>(const_cast<sAEMetaDataExt*>(g.OutExt()), kAEBktFrameCount), 3);
    EXPECT_EQ(g.X().bracketFramesIssued, 3);
    EXPECT_EQ(g.State(), kBktEnd);
    EXPECT_EQ(g.Core()->maxAGC, agc);  // restored
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(g.State(), kBktSettle);
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(g.State(), kIdle);
  });
}

// A manual burst: every frame goes out with the integration and gain asked.
TEST(AESequence, ManualBracketFramesTakeTheExposureAsked) {
  OnBoard([] {
    Rig g;
    static sAEBracketingParams req;
    std::memset(&req, 0, sizeof req);
    req.manualExposure = 1;
    req.frameCount = 3;
    u32 const times[3] = {1000, 2500, 8000};
    u16 const gains[3] = {256, 512, 1536};
    for (int i = 0; i < 3; i++) req.frames.manual.timesUs[i] = times[i], req.frames.manual.gains[i] = gains[i];
    g.Core()->sensorClockHz = 10000000;
    g.Core()->minEIT = 1;
    AEFrameMeta(&g.meta)->primaryCamera = 1;  // the first lists are this channel's
    EXPECT_EQ(g.ae.BracketingParamsSet(0, &req, true), 0);
    EXPECT_EQ(g.R().legacyWord, 0x100);  // manual byte high
    g.FrameCounter(g.R().aeUpdateCounter);
    g.Send(1);
    EXPECT_EQ(g.State(), kBktEnd);
    sAEMetaDataExt* ext = const_cast<sAEMetaDataExt*>(g.OutExt());
    ASSERT_NE(ext, nullptr);
    for (u32 i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      EITUpdateParams const f = aebkt::BktFrameGet(ext, kAEBktFrames, i);
      EXPECT_EQ(f.exposure, times[i] * 10u);  // ticks of a 10 MHz clock
      EXPECT_EQ(f.analogGain, gains[i]);
    }
  });
}

TEST(AESequence, BracketOfNoOrTooManyFramesIsRefused) {
  OnBoard([] {
    Rig g;
    g.R().bracketingMode = 0;
    for (u8 n : {0, 13}) {
      SCOPED_TRACE(n);
      g.R().legacyFrameCount = n;
      u32 agc = g.Core()->maxAGC;
      g.R().constraint2 = 0x100;
      g.Post(CAENorrow::AEEvBracketingStart);
      EXPECT_EQ(g.State(), kIdle);
      EXPECT_EQ(g.Core()->maxAGC, agc);  // no limits taken
    }
    // Unified and multi-channel requests count their own frames.
    g.R().bracketingMode = 16;
    reinterpret_cast<sAEUnifiedBracketingParams*>(g.R().unified)->frameCount = 20;
    g.Post(CAENorrow::AEEvBracketingStart);
    EXPECT_EQ(g.State(), kIdle);
    reinterpret_cast<sAEUnifiedBracketingParams*>(g.R().unified)->frameCount = 2;
    g.Post(CAENorrow::AEEvBracketingStart);
    EXPECT_EQ(g.State(), kBkt);
    EXPECT_EQ(g.X().bracketBatchLimit, 2);
  });
}

// Channels 2 and 3 of one multi-channel request: the infrared slot takes the
// colour slot's tags, each frame's exposure as asked.
TEST(AESequence, MultiChannelBracketSlots) {
  OnBoard([] {
    Rig g;
    auto* mc = reinterpret_cast<sAEMultiChUnifiedBracketingParams*>(g.R().multiCh);
    g.R().bracketingMode = 17;
    mc->bracketKind = 17;
    mc->channelCount = 2;
    mc->frameCount = 2;
    mc->channels[0].channelKind = 2;
    mc->channels[1].channelKind = 3;
    mc->channels[0].frames[0].mode = 2;
    mc->channels[0].frames[0].timeUs = 1000;
    mc->channels[0].frames[0].gain = 1.0f;
    mc->channels[0].frames[0].frameTag = 0x42;
    mc->channels[0].frames[1].frameTag = 0x43;
    g.R().sensor.sensorClock = 10000000;
    g.Post(CAENorrow::AEEvBracketingStart);
    g.FrameCounter(g.R().aeUpdateCounter);
    g.Send(1);
    sAEMetaDataExt* ext = const_cast<sAEMetaDataExt*>(g.OutExt());
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(g.R().thirdTableFlag, 1);
    EXPECT_EQ(aebkt::BktFrameGet(ext, aebkt::BktSlotFrames(1), 0).frameTag, 0x42);
    EXPECT_EQ(aebkt::BktFrameGet(ext, aebkt::BktSlotFrames(1), 1).frameTag, 0x43);
    EXPECT_EQ(aebkt::BktFrameGet(ext, aebkt::BktSlotFrames(1), 0).updateMask, 0x45e);
    EXPECT_EQ(aebkt::BktGet<u32>(ext, kAEBktChannelCount), 2u);
    EXPECT_EQ(g.State(), kBktEnd);
  });
}

TEST(AESequence, ConvergeAndSave) {
  OnBoard([] {
    Rig g;
    g.X().counterA = 1;
    g.X().counterB = 6;
    g.Post(CAENorrow::AEEvConverge);
    EXPECT_EQ(g.State(), kForce);
    u32 const acks = g.ae.acks, runs = g.ae.preflashRuns;
    g.Core()->isStable = false;
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(g.Out<u16>(kAEFlags) & 0x5E, 0x5E);  // B now one below its count
    EXPECT_EQ(g.ae.acks, acks);
    g.Core()->stableRangeGoIn = g.Core()->stableRangeGoOut = 1u << 20;  // the scene settles
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_TRUE(g.Core()->flashOffParamsStored);
    EXPECT_EQ(g.ae.acks, acks + 1);
    EXPECT_EQ(g.State(), kIdle);
    EXPECT_EQ(g.ae.preflashRuns, runs + 2);
  });
}

TEST(AESequence, RepeatAndStop) {
  OnBoard([] {
    Rig g;
    g.Post(CAENorrow::AEEvRepeatStart);
    g.Post(CAENorrow::AEEvFrame);
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(g.ae.repeats, 2u);
    EXPECT_EQ(g.ae.runs, 0u);  // brightness only, no exposure decision
    g.Post(CAENorrow::AEEvRepeatEnd);
    EXPECT_EQ(g.State(), kIdle);
    // A stop leaves every state for idle; a later start is ignored there.
    for (int s = kIdle; s <= kRepeat; s++) {
      g.Force(s);
      g.Post(CAENorrow::AEEvStop);
      EXPECT_EQ(g.State(), kIdle);
    }
    g.Post(CAENorrow::AEEvStart);
    EXPECT_EQ(g.State(), kIdle);
  });
}

}  // namespace
