// The exposure filter's sequence machine driven through its events: its
// transition table, the preflash phases, the main flash, bracket bursts,
// converge-and-save and the projector repeat, with recording stand-ins for
// the filter task and the core operations around the bracket forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "AESequenceStandIn.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEBracketingRecord.h"
#include "fwtest/framework.h"
#include "lumo/CFSM.h"

namespace {

using seqstand::C;

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 60 * board::kSecond));
}

class SeqUnderTest : public CAENorrow {
 public:
  using CAENorrow::CAENorrow;
  void Bind(unsigned long ch, sCAESeqContext* x, sCAERec* r) { contexts[ch] = x, records[ch] = r; }
  void ProcessRepeatSequence(unsigned long) override { repeats++; }
  void CmdAcknowledge() override { acks++; }
  u32 repeats = 0, acks = 0;
};

enum : int { kStopped = 0, kIdle = 1, kPre1 = 2, kPre1Done = 3, kPre2 = 4, kPre2Done = 5, kMain = 6 };
enum : int { kBkt = 7, kBktEnd = 8, kBktSettle = 9, kForce = 10, kRepeat = 11 };

// One served channel: its records, its frame and its result, and a machine
// started into the idle state.
struct Rig {
  Rig() : ae("AE00", nullptr, 30, 4) {
    seqstand::Reset();
    memset(&X(), 0, sizeof(sCAESeqContext));
    memset(&R(), 0, sizeof(sCAERec));
    memset(&Meta(), 0, sizeof(sMetaData));
    memset(&Out(), 0, sizeof(sAEMetaData));
    core = new CAEAFE("AEDev00", nullptr);
    X().owner = &ae;
    X().channel = 0;
    u32 const counts[4] = {2, 6, 2, 6};
    memcpy(X().preflashFrameCounts, counts, sizeof counts);
    X().manualExposureBias = 0xDEADBEEF;
    R().owner = &ae;
    R().core = core;
    R().output = &Out();
    R().session = 255;
    R().sensor.baseExposureScale = R().sensor.exposureScale = 1.0f;
    seqstand::Meta() = &Meta();
    ae.Bind(0, &X(), &R());
    R().fsm = CFSM::instance->Create(CAENorrow::SequenceTable(), "AE00FSM00", &X(), kStopped, 10, 0, 10);
    Post(CAENorrow::AEEvStart);
  }
  ~Rig() {
    CFSM::instance->Delete(R().fsm);
    delete core;
  }
  static sCAESeqContext& X() {
    static sCAESeqContext x;
    return x;
  }
  static sCAERec& R() {
    static sCAERec r;
    return r;
  }
  static sMetaData& Meta() {
    static sMetaData m;
    return m;
  }
  static sAEMetaData& Out() {
    static sAEMetaData o;
    return o;
  }
  int Post(int e) { return CFSM::instance->PostCallback(R().fsm, e, nullptr); }
  int State() { return CFSM::instance->Get(R().fsm); }
  // A machine in state s (re-created there: the framework moves machines only
  // along their transitions).
  void Force(int s) {
    CFSM::instance->Delete(R().fsm);
    R().fsm = CFSM::instance->Create(CAENorrow::SequenceTable(), "AE00FSM00", &X(), s, 10, 0, 10);
  }
  // The frame's AE counter (third word of its applied exposure record).
  void FrameCounter(u16 n) { memcpy(AEFrameMeta(&Meta())->applied + 4, &n, 2); }
  u8 PreflashDone() { return Out().Get<u8>(kAEPreFlash); }

  SeqUnderTest ae;
  CAEAFE* core = nullptr;
};

sAEMetaData& Out() { return Rig::Out(); }

// Which action a post ran, from what it left behind.
struct Footprint {
  seqstand::Calls before;
  u32 repeats;
  explicit Footprint(Rig& g) : before(C()), repeats(g.ae.repeats) {
    Rig::X().bracketWait = 0;
    g.core->paramsChanged = false;
    g.core->mainFlashExposureSet = false;
  }
  std::string Ran(Rig& g) const {
    seqstand::Calls const& now = C();
    if (g.core->mainFlashExposureSet) return "mainflash";
    if (now.restores != before.restores) return "restore";
    if (now.processNoContextSwitch != before.processNoContextSwitch) return "force";
    if (now.processPreflash != before.processPreflash) return "preflash";
    if (now.processSkip != before.processSkip) return "skip";
    if (now.process != before.process) return "process";
    if (g.ae.repeats != repeats) return "repeat";
    if (Rig::X().bracketWait) return "bracket-init";
    if (g.core->paramsChanged) return "bracket-restore";
    if (now.estimates != before.estimates) return "bracket";
    return "";
  }
};

TEST(AESequence, TransitionTable) {
  OnBoard([] {
    Rig g;
    EXPECT_EQ(g.State(), kIdle);
    // Never converging within these frames; a bracket frame of another phase.
    u32 const counts[4] = {50, 50, 50, 50};
    memcpy(Rig::X().preflashFrameCounts, counts, sizeof counts);
    Rig::R().bracketingMode = 4;
    Rig::R().legacyFrameCount = 3;
    AEFrameMeta(&Rig::Meta())->bracketingPhase = 1;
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
      Out().Set<u8>(kAEPreFlash, 0);
      g.FrameCounter(Rig::R().aeUpdateCounter);
      Footprint f(g);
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
    g.core->isStable = true;
    g.core->currentParams.eit = 0xABCDE;
    u32 const level = 0x180;
    u16 const level2 = 0x90;
    memcpy(AEFrameMeta(&Rig::Meta())->flash, &level, 4);
    memcpy(AEFrameMeta(&Rig::Meta())->flash + 4, &level2, 2);
    g.Post(CAENorrow::AEEvPreflash1Frame);
    EXPECT_EQ(g.State(), kPre1);
    EXPECT_EQ(g.PreflashDone(), 0);
    EXPECT_TRUE(g.core->convergeImmediately);
    EXPECT_EQ(Out().Get<u16>(kAEFlags) & 1, 1);
    EXPECT_EQ(C().posts, 1u);
    g.Post(CAENorrow::AEEvPreflash1Frame);
    EXPECT_EQ(g.PreflashDone(), 1);
    EXPECT_EQ(g.State(), kPre1Done);  // the done event ran right after this frame's
    EXPECT_FALSE(g.core->convergeImmediately);
    EXPECT_EQ(g.core->preflashParams.params.eit, 0xABCDEu);  // the preflash snapshot
    EXPECT_EQ(g.core->flashRatioA, level);                    // the levels kept at the phase's start
    EXPECT_EQ(g.core->flashRatioB, level2);
    u32 predicted = 0, share = 0;
    g.core->GetMainFlashBrightnessInfo(predicted, share);
    EXPECT_EQ(Out().Get<u32>(0x78), predicted);
    EXPECT_EQ(Out().Get<u32>(0x74), share);
    // Waiting frames run no exposure decision.
    g.Post(CAENorrow::AEEvPreflash1Frame);
    EXPECT_EQ(C().processSkip, 1u);
    // Preflash 2 takes counts 2 and 3 and phase 0.
    g.Post(CAENorrow::AEEvPreflash2Frame);
    EXPECT_EQ(g.State(), kPre2);
    EXPECT_EQ(Rig::X().preflashPhase, 0);
    EXPECT_EQ(Rig::X().counterA, 1u);
    EXPECT_EQ(Rig::X().counterB, 5u);
  });
}

TEST(AESequence, PreflashDoneByCountsOrManualExposure) {
  OnBoard([] {
    Rig g;
    // Never settling: done when the second count runs out, on the sixth frame.
    for (int f = 1; f <= 6; f++) {
      SCOPED_TRACE(f);
      g.Post(CAENorrow::AEEvPreflash1Frame);
      EXPECT_EQ(g.PreflashDone(), f == 6 ? 1 : 0);
      EXPECT_EQ(g.State(), f == 6 ? kPre1Done : kPre1);
    }
    // A skipped frame posts nothing and does not count.
    g.Post(CAENorrow::AEEvStop);
    g.Post(CAENorrow::AEEvPreflash1Frame);
    u32 posts = C().posts, a = Rig::X().counterA;
    C().skipNext = true;
    g.Post(CAENorrow::AEEvPreflash1Frame);
    EXPECT_EQ(C().posts, posts);
    EXPECT_EQ(Rig::X().counterA, a);
    // A manual flash exposure: every preflash frame reports done at once.
    g.Post(CAENorrow::AEEvStop);
    Rig::R().manualFlashExposure[0] = 1;
    g.Post(CAENorrow::AEEvPreflash1Frame);
    EXPECT_EQ(g.PreflashDone(), 1);
    EXPECT_EQ(g.State(), kPre1Done);
  });
}

TEST(AESequence, MainFlashFrame) {
  OnBoard([] {
    Rig g;
    Rig::R().aeUpdateCounter = 7;
    g.FrameCounter(7);
    g.Force(kPre1Done);
    g.Post(CAENorrow::AEEvMainFlashFrame);
    EXPECT_EQ(g.State(), kMain);
    EXPECT_TRUE(g.core->mainFlashExposureSet);
    EXPECT_EQ(g.PreflashDone(), 2);
    EXPECT_EQ(Out().Get<u16>(kAEFlags), 0x5F);
    EXPECT_EQ(Out().Get<u16>(kAEFrameNumber), 8);
    EXPECT_EQ(Rig::R().aeUpdateCounter, 8);
    EXPECT_EQ(Rig::X().restoreUpdateNeeded, 1);
    EXPECT_EQ(C().slave, 1u);

    // With the flash timing given: the three-frame sequence.
    g.Force(kPre1Done);
    g.FrameCounter(8);
    Rig::R().locked = 1;
    g.core->flashTimingWord = 0x10000 | 5000;  // the host gave the flash timing
    g.Post(CAENorrow::AEEvMainFlashFrame);
    EXPECT_EQ(Out().Get<u8>(0x088), 1);
    EXPECT_EQ(Out().Get<u16>(kAEFrameNumber), 9);
    EXPECT_EQ(Rig::R().aeUpdateCounter, 11);
    EXPECT_EQ(C().slaveBracketing, 1u);
    EXPECT_EQ(C().slaveBracketingMode, Out().Get<u8>(kAEBktKind));

    // A frame without the current update: no calculation, no output, still state 6.
    g.Force(kPre2Done);
    u32 posts = C().posts;
    g.core->mainFlashExposureSet = false;
    g.Post(CAENorrow::AEEvMainFlashFrame);
    EXPECT_EQ(g.State(), kMain);
    EXPECT_FALSE(g.core->mainFlashExposureSet);
    EXPECT_EQ(C().posts, posts);
    // Neither does one whose applied record has a bit set in both first words.
    g.Force(kPre2Done);
    g.FrameCounter(11);
    u16 const both[2] = {0x4, 0x6};
    memcpy(AEFrameMeta(&Rig::Meta())->applied, both, sizeof both);
    g.Post(CAENorrow::AEEvMainFlashFrame);
    EXPECT_FALSE(g.core->mainFlashExposureSet);

    // The ordinary frame after the flash restores the flash-off exposure.
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(g.State(), kIdle);
    EXPECT_EQ(C().restoreFlashOff, 1u);
  });
}

TEST(AESequence, MainFlashOutputFailureKeepsTheState) {
  OnBoard([] {
    Rig g;
    g.Force(kPre2);
    C().postResult = -1;
    g.Post(CAENorrow::AEEvMainFlashFrame);
    EXPECT_EQ(g.State(), kPre2);
  });
}

// A three-frame burst of a plain bracket: init, one batch, end, settle.
TEST(AESequence, BracketBurst) {
  OnBoard([] {
    Rig g;
    Rig::R().bracketingMode = 4;  // no frames computed, the result still published
    Rig::R().legacyFrameCount = 3;
    Rig::R().constraint = 10;   // ms
    Rig::R().constraint2 = 0x200;
    g.core->currentEIT = 123456;
    u32 agc = g.core->maxAGC;
    g.Post(CAENorrow::AEEvBracketingStart);
    EXPECT_EQ(g.State(), kBkt);
    EXPECT_EQ(Rig::X().bracketWaitCounter, 8);
    EXPECT_EQ(Rig::X().bracketBatchLimit, 3);
    EXPECT_EQ(Rig::X().bracketBaseEIT, 123456u);
    EXPECT_EQ(Rig::X().bracketWait, 1);
    EXPECT_EQ(g.core->maxAGC, 0x200u);

    // Command 40 again while the burst runs is ignored.
    Rig::X().bracketWaitCounter = 0;
    g.Post(CAENorrow::AEEvBracketingStart);
    EXPECT_EQ(Rig::X().bracketWaitCounter, 0);

    // A frame of another update: the result goes out without an update.
    g.FrameCounter(5);
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(g.State(), kBkt);
    EXPECT_EQ(Out().Get<u16>(kAEFlags), 0);
    EXPECT_EQ(Out().Get<s32>(kAEContextRequest), -1);
    EXPECT_EQ(Rig::X().bracketFramesIssued, 0);

    // The expected frame issues the batch; the whole burst is out.
    g.FrameCounter(0);
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(Rig::R().aeUpdateCounter, 1 + 3);
    EXPECT_EQ(Out().Get<u16>(kAEFrameNumber), 1);
    EXPECT_EQ(aebkt::BktGet<u8>(reinterpret_cast<sAEMetaDataExt*>(&Out()), kAEBktFrameCount), 3);
    EXPECT_EQ(Rig::X().bracketFramesIssued, 3);
    EXPECT_EQ(C().slaveBracketing, 1u);
    EXPECT_EQ(g.State(), kBktEnd);
    EXPECT_EQ(g.core->maxAGC, agc);  // restored
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(g.State(), kBktSettle);
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(g.State(), kIdle);
  });
}

TEST(AESequence, BracketOfNoOrTooManyFramesIsRefused) {
  OnBoard([] {
    Rig g;
    Rig::R().bracketingMode = 0;
    for (u8 n : {0, 13}) {
      SCOPED_TRACE(n);
      Rig::R().legacyFrameCount = n;
      u32 agc = g.core->maxAGC;
      Rig::R().constraint2 = 0x100;
      g.Post(CAENorrow::AEEvBracketingStart);
      EXPECT_EQ(g.State(), kIdle);
      EXPECT_EQ(g.core->maxAGC, agc);  // no limits taken
    }
    // Unified and multi-channel requests count their own frames.
    Rig::R().bracketingMode = 16;
    reinterpret_cast<sAEUnifiedBracketingParams*>(Rig::R().unified)->frameCount = 20;
    g.Post(CAENorrow::AEEvBracketingStart);
    EXPECT_EQ(g.State(), kIdle);
    reinterpret_cast<sAEUnifiedBracketingParams*>(Rig::R().unified)->frameCount = 2;
    g.Post(CAENorrow::AEEvBracketingStart);
    EXPECT_EQ(g.State(), kBkt);
    EXPECT_EQ(Rig::X().bracketBatchLimit, 2);
  });
}

// Channels 2 and 3 of one multi-channel request: the infrared slot takes the
// colour slot's tags; a session partner without an entry gets slot 0's frames.
TEST(AESequence, MultiChannelBracketSlots) {
  OnBoard([] {
    Rig g;
    auto* mc = reinterpret_cast<sAEMultiChUnifiedBracketingParams*>(Rig::R().multiCh);
    Rig::R().bracketingMode = 17;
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
    Rig::R().sensor.sensorClock = 10000000;
    g.Post(CAENorrow::AEEvBracketingStart);
    g.Post(CAENorrow::AEEvFrame);
    sAEMetaDataExt* ext = reinterpret_cast<sAEMetaDataExt*>(&Out());
    EXPECT_EQ(Rig::R().thirdTableFlag, 1);
    EXPECT_EQ(aebkt::BktFrameGet(ext, aebkt::BktSlotFrames(1), 0).frameTag, 0x42);
    EXPECT_EQ(aebkt::BktFrameGet(ext, aebkt::BktSlotFrames(1), 1).frameTag, 0x43);
    EXPECT_EQ(aebkt::BktFrameGet(ext, aebkt::BktSlotFrames(1), 0).updateMask, 0x45e);
    EXPECT_EQ(aebkt::BktGet<u32>(ext, kAEBktChannelCount), 2u);
    EXPECT_EQ(C().slaveBracketing, 0u);  // not for the infrared pair
    EXPECT_EQ(g.State(), kBktEnd);

    // One channel named, a session partner not: it takes the next slot.
    static sCAERec partner;
    memset(&partner, 0, sizeof partner);
    partner.session = Rig::R().session = 1;
    partner.sensor.sensorClock = 1;
    g.ae.Bind(4, nullptr, &partner);
    mc->channelCount = 1;
    mc->channels[0].channelKind = 0;
    g.Force(kIdle);
    g.Post(CAENorrow::AEEvBracketingStart);
    g.FrameCounter(Rig::R().aeUpdateCounter);
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(aebkt::BktGet<u32>(ext, kAEBktChannelCount), 2u);
    EXPECT_EQ(aebkt::BktGet<u32>(ext, aebkt::BktSlotOffset(1)), 4u);
    EXPECT_EQ(aebkt::BktFrameGet(ext, aebkt::BktSlotFrames(1), 0).exposure,
              aebkt::BktFrameGet(ext, aebkt::BktSlotFrames(0), 0).exposure);
    g.ae.Bind(4, nullptr, nullptr);
  });
}

TEST(AESequence, ConvergeAndSave) {
  OnBoard([] {
    Rig g;
    Rig::X().counterA = 1;
    Rig::X().counterB = 6;
    g.Post(CAENorrow::AEEvConverge);
    EXPECT_EQ(g.State(), kForce);
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(Out().Get<u16>(kAEFlags) & 0x5E, 0x5E);  // B now one below its count
    EXPECT_EQ(g.ae.acks, 0u);
    g.core->isStable = true;
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_TRUE(g.core->flashOffParamsStored);
    EXPECT_EQ(g.ae.acks, 1u);
    EXPECT_EQ(g.State(), kIdle);
    EXPECT_EQ(C().processNoContextSwitch, 2u);
  });
}

TEST(AESequence, RepeatAndStop) {
  OnBoard([] {
    Rig g;
    g.Post(CAENorrow::AEEvRepeatStart);
    g.Post(CAENorrow::AEEvFrame);
    g.Post(CAENorrow::AEEvFrame);
    EXPECT_EQ(g.ae.repeats, 2u);
    EXPECT_EQ(C().estimates, 2u);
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
