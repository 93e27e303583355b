// The focus filter's commands through its proxies, on its own task: ids
// above 44 refused, a queued command run at the next frame trigger, a reset
// of the filter-wide switches, the
// focus-and-suspend wait answered once focus has settled and released with
// failure by a reset or a channel stop.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "filters/AF/CAFNorrow.h"
#include "filters/Algorithm/3A/C3ABase.h"
#include "filters/IC/sMetaData.h"
#include "filters/PDAF/PDAFResult.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"

namespace {

struct Rig {
  CAFNorrow af{"AFDualPrime", nullptr, 30, 0, 4};
  CPipe in{"Stat2AF", nullptr, 4};
  Rig() {
    af.BindInput(0, 0, 0, &in);
    af.Start();
    af.ChannelStart(0);
  }
  ~Rig() { af.Stop(); }
  void Trigger() {
    lumoMsg m;
    std::memset(&m, 0, sizeof m);
    m.header = lumoMsgHeader(LUMO_MSG_DATA, 0, 16);
    u64 mark = 0xFFFFFFFC;
    std::memcpy(m.payload, &mark, 8);
    ASSERT_EQ(in.Post(&m, 0), 0);
    KS_delay(0, 1);
  }
};

void OnBoard(std::function<void()> body) { ASSERT_TRUE(fwtest::RunFirmware(body, 50)); }

TEST(FocusFilterCommands, UnknownIdsAreRefusedAndQueuedCommandsRunAtTheTrigger) {
  OnBoard([] {
    Rig rig;
    u64 seq = 0;
    for (u8 apply : {0, 1})
      EXPECT_EQ(C3ACmdPost(&rig.af, &seq, 45, true, 0, apply, nullptr, 0, 0, nullptr, 0, 0, -1), -1) << int(apply);
    EXPECT_EQ(rig.af.PendingCommands(), 0u) << "id 45 was queued";
    u32 mode = 7;
    EXPECT_EQ(rig.af.FocusModeSet(0, 1, false), 0);
    EXPECT_EQ(rig.af.PendingCommands(), 1u);
    EXPECT_EQ(rig.af.FocusModeGet(0, &mode, true), 0);
    EXPECT_EQ(mode, 0u) << "the queued mode ran before its trigger";
    rig.Trigger();
    EXPECT_EQ(rig.af.FocusModeGet(0, &mode, true), 0);
    EXPECT_EQ(mode, 1u);
    // Commands for a channel the filter does not serve are refused.
    EXPECT_EQ(rig.af.FocusModeGet(4, &mode, true), -1);
    // A reset puts the filter-wide switches back as well.
    u8 const two = 2;
    u8 back = 0xEE;
    EXPECT_EQ(rig.af.FocusRangeRestrictionModeSet(0, &two, true), 0);
    EXPECT_EQ(rig.af.FocusRangeRestrictionModeGet(1, &back), 0);
    EXPECT_EQ(back, 2) << "filter-wide: every channel reads it";
    EXPECT_EQ(rig.af.Reset(0, true), 0);
    EXPECT_EQ(rig.af.FocusRangeRestrictionModeGet(1, &back), 0);
    EXPECT_EQ(back, 0);
  });
}

// The caller of focus-and-suspend waits: with no search running it is
// answered with success at the first trigger after the settle time, not
// before; a reset, or the channel stopping, answers a waiting caller with
// failure (it would wait for ever otherwise); the property that clears the
// request does the same. A success suspends search starts (0x712 reads 1)
// until a reset.
TEST(FocusFilterCommands, BracketWaitEndsAfterTheSettleTimeOrFailsOnReset) {
  OnBoard([] {
    Rig rig;
    ASSERT_EQ(rig.af.FocusAndSuspendForBracketParams(0, 100000), 0);  // 100 ms
    enum Ending { kRelease, kReset, kProperty, kStop };
    for (Ending e : {kRelease, kReset, kProperty, kStop}) {
      SCOPED_TRACE(int(e));
      int result = 99;
      bool done = false;
      fwtest::SpawnTask("BRACKET", 40, [&] {
        result = rig.af.FocusAndSuspendForBracket(0, true);
        done = true;
      });
      KS_delay(0, 2);
      EXPECT_FALSE(done) << "the caller was answered at once";
      EXPECT_EQ(rig.af.FocusAndSuspendForBracket(0, true), -1) << "a second caller while one waits";
      switch (e) {
        case kRelease:
          rig.Trigger();  // the settled time starts here
          EXPECT_FALSE(done);
          for (int i = 0; i < 10 && !done; ++i) {
            KS_delay(0, 33);
            rig.Trigger();
          }
          EXPECT_TRUE(done);
          EXPECT_EQ(result, 0);
          {
            // Answered: searches are suspended for the bracket's capture.
            unsigned int suspended = 0;
            EXPECT_EQ(rig.af.PropertyRead(0, 0x712, &suspended), 0);
            EXPECT_EQ(suspended, 1u);
          }
          break;
        case kReset: {
          EXPECT_EQ(rig.af.Reset(0, true), 0);
          unsigned int suspended = 1;
          EXPECT_EQ(rig.af.PropertyRead(0, 0x712, &suspended), 0);
          EXPECT_EQ(suspended, 0u) << "the reset ends the suspension";
          break;
        }
        case kProperty:
          EXPECT_EQ(rig.af.PropertyWrite(0, 0x712, 0, -1), 0);
          break;
        case kStop:
          EXPECT_EQ(rig.af.ChannelStop(0, -1), 0);
          break;
      }
      KS_delay(0, 2);
      EXPECT_TRUE(done) << "the caller still waits";
      EXPECT_EQ(result, e == kRelease ? 0 : -1);
    }
  });
}

// Phase-detection results on input (c, 2), as the phase-detection filter
// will send them (the stand-in posts the records itself): with continuous
// focus on, status 2 moves the lens from where the frame saw it (near step
// 4, target 110, blend weight 0.1: 100 to 104), a confidence of -1.0 holds
// it, and a record too short to hold its fields is refused.
struct PdafRig {
  CAFNorrow af{"AFDualPrime", nullptr, 30, 0, 4};
  CPipe stats{"Stat2AF", nullptr, 4}, pdaf{"ICPDAFToCAF", nullptr, 4};
  unsigned long const statBytes[1] = {256}, metaBytes[1] = {sizeof(sMetaData)}, pdafBytes[1] = {sizeof(CPDAFResult)};
  CBufferPoolStatic statPool{"AFStat", nullptr, 2, 1, statBytes, nullptr, nullptr};
  CBufferPoolStatic metaPool{"AFMeta", nullptr, 2, 1, metaBytes, nullptr, nullptr};
  CBufferPoolStatic pdafPool{"PDAFMetadata", nullptr, 2, 1, pdafBytes, nullptr, nullptr};
  u64 seq = 0;
  PdafRig() {
    af.BindInput(0, 0, 0, &stats);
    af.BindInput(0, 0, 2, &pdaf);
    af.Start();
    af.ChannelStart(0);
  }
  ~PdafRig() { af.Stop(); }
  void Post(CPipe& pipe, CBuffer* a, CBuffer* b) {
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
    m.count = b != nullptr ? 2 : 1;
    m.buffers[0] = a, m.buffers[1] = b;
    ASSERT_EQ(pipe.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    a->Release();
    if (b != nullptr) b->Release();
    KS_delay(0, 2);
  }
  void Result(u32 status, float confidence, float target, unsigned long bytes = sizeof(CPDAFResult),
              u8 focusNow = 0, u32 ackId = 0) {
    CBuffer* b = pdafPool.Get(0);
    ASSERT_NE(b, nullptr);
    CPDAFResult* r = static_cast<CPDAFResult*>(b->address[0]);
    std::memset(r, 0, sizeof *r);
    r->status = status, r->confidence = confidence, r->lensTarget = target, r->position = 100, r->nearStep = 4;
    for (u32 i = 0; i < 8; ++i) r->blendCurve[i] = {float(i * 16), 0.1f};
    r->focusNow = focusNow, r->focusNowAckId = ackId;
    b->size[0] = bytes;
    Post(pdaf, b, nullptr);
  }
  void Frame(u16 lens) {
    CBuffer* s = statPool.Get(0);
    CBuffer* m = metaPool.Get(0);
    ASSERT_TRUE(s != nullptr && m != nullptr);
    std::memset(s->address[0], 0, statBytes[0]);
    sMetaData* meta = static_cast<sMetaData*>(m->address[0]);
    std::memset(meta, 0, sizeof *meta);
    meta->focusPosition = lens;
    Post(stats, s, m);
  }
};

TEST(FocusFilterCommands, PhaseDetectionResultsMoveOrHoldTheLens) {
  OnBoard([] {
    PdafRig rig;
    EXPECT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    CAFAFE const* core = rig.af.Core(0);
    rig.Result(2, 2.0f, 110);
    rig.Frame(100);
    EXPECT_EQ(core->bestScanPos, 104) << "a step of 1 raised to the near step";
    EXPECT_EQ(core->oneShot, CAFAFE::kIdle) << "no contrast search while phase detection drives";
    // The lens arrives; a result without confidence keeps it there.
    rig.Result(2, -1.0f, 200);
    rig.Frame(104);
    EXPECT_EQ(core->bestScanPos, 104);
    EXPECT_FLOAT_EQ(core->pdafFiltered, 104);
    // A record short of its fields changes nothing: the last one stays.
    rig.Result(2, 2.0f, 10, 40);
    rig.Frame(104);
    EXPECT_EQ(core->bestScanPos, 104);
    // Phase detection off (command 36): the result no longer moves the lens.
    EXPECT_EQ(rig.af.PDAFEnable(0, false), 0);
    rig.Result(2, 0.0f, 200);
    rig.Frame(104);
    EXPECT_EQ(core->bestScanPos, 104);
  });
}

// A port holds at most 14 buffers: a larger batch is released unread and
// counted, a batch of 14 is taken.
TEST(FocusFilterCommands, PhaseDetectionBatchOfMoreThanFourteenBuffersIsDroppedAndCounted) {
  OnBoard([] {
    PdafRig rig;
    EXPECT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    CAFAFE const* core = rig.af.Core(0);
    unsigned long const bytes[1] = {offsetof(CPDAFResult, debug)};
    CBufferPoolStatic pool{"PDAFBatch", nullptr, 15, 1, bytes, nullptr, nullptr};
    unsigned long const pin = rig.af.IndexCompose(0, 0, 2);
    for (unsigned long n : {15ul, 14ul}) {
      SCOPED_TRACE(n);
      CBuffer* batch[15];
      for (unsigned long i = 0; i < n; ++i) {
        batch[i] = pool.Get(0);
        ASSERT_NE(batch[i], nullptr);
        auto* r = static_cast<CPDAFResult*>(batch[i]->address[0]);
        std::memset(r, 0, bytes[0]);
        r->status = 2, r->confidence = 2.0f, r->lensTarget = 110, r->position = 100, r->nearStep = 4;
        for (u32 k = 0; k < 8; ++k) r->blendCurve[k] = {float(k * 16), 0.1f};
      }
      EXPECT_EQ(rig.af.BufferProcessor(pin, n, batch, 0, nullptr), 0);
      EXPECT_EQ(pool.BufferInPoolGet(), 15) << "every buffer released";
      EXPECT_EQ(rig.af.oversizedBatches, 1u);
      rig.Frame(100);
      // Taken, the result moves the lens from 100 to 104 (a step raised to the near step).
      if (n > 14) EXPECT_NE(core->bestScanPos, 104) << "the dropped batch's result was taken";
      else EXPECT_EQ(core->bestScanPos, 104);
    }
  });
}

// A focus-now request (command 40) is done, its id the done id: at the
// next frame when it asks nothing of phase detection; when phase detection
// acknowledges it (its focus-now byte and the request's id, state 4); with
// phase detection off and no search, at the next frame; else no later than
// its timeout and half a second.
TEST(FocusFilterCommands, FocusNowCompletesByPhaseDetectionOrItsTimeout) {
  OnBoard([] {
    PdafRig rig;
    u32 id = 100;
    auto focusNow = [&](u8 byPdaf, u32 timeoutMs) {
      u8 c[44] = {};
      std::memcpy(c + 16, &timeoutMs, 4);
      c[12] = byPdaf;
      ++id;
      std::memcpy(c + 40, &id, 4);
      EXPECT_EQ(rig.af.FocusNow(0, c), 0);
      KS_delay(0, 2);
    };
    rig.Result(2, 0.5f, 100);
    focusNow(0, 100);
    rig.Frame(100);
    EXPECT_EQ(rig.af.FocusNowDoneId(0), id) << "no phase detection asked for";
    focusNow(1, 100);
    rig.Result(2, 0.5f, 100, sizeof(CPDAFResult), 1, id);
    rig.Frame(100);
    EXPECT_NE(rig.af.FocusNowDoneId(0), id) << "phase detection still moving";
    rig.Result(4, 0.5f, 100, sizeof(CPDAFResult), 1, id - 1);
    rig.Frame(100);
    EXPECT_NE(rig.af.FocusNowDoneId(0), id) << "an acknowledgement of another request";
    rig.Result(4, 0.5f, 100, sizeof(CPDAFResult), 1, id);
    rig.Frame(100);
    EXPECT_EQ(rig.af.FocusNowDoneId(0), id) << "acknowledged";
    // Never acknowledged: done after 100 ms + 0.5 s, not before.
    focusNow(1, 100);
    rig.Result(2, 0.5f, 100);
    int frames = 0;
    while (rig.af.FocusNowDoneId(0) != id && frames < 40) {
      KS_delay(0, 31);
      rig.Frame(100);
      frames++;
    }
    EXPECT_GE(frames * 33, 600) << frames;
    EXPECT_LE(frames * 33, 700) << frames;
    EXPECT_EQ(rig.af.PDAFEnable(0, false), 0);
    focusNow(1, 100);
    rig.Frame(100);
    EXPECT_EQ(rig.af.FocusNowDoneId(0), id) << "phase detection off and no search";
  });
}

// A reset puts the default request in place of the host's last one: no
// timeout, kind 0, neither by nor waiting for phase detection, the
// controller's words 2, 9 and the 64-bit 1, id 0.
TEST(FocusFilterCommands, ResetStoresTheDefaultFocusNowRequest) {
  OnBoard([] {
    PdafRig rig;
    u8 c[44];
    std::memset(c, 0xA5, sizeof c);
    EXPECT_EQ(rig.af.FocusNow(0, c), 0);
    KS_delay(0, 2);
    ASSERT_EQ(rig.af.FocusNowRequest(0)[16], 0xA5) << "the request is stored";
    EXPECT_EQ(rig.af.Reset(0, true), 0);
    KS_delay(0, 2);
    u8 const* q = rig.af.FocusNowRequest(0);
    struct Word {
      char const* what;
      u32 at, bytes;
      u64 value;
    } const words[] = {{"by phase detection", 12, 1, 0}, {"wait for phase detection", 13, 1, 0},
                       {"timeout", 16, 4, 0}, {"kind", 20, 4, 0}, {"word at 24", 24, 4, 2}, {"word at 28", 28, 4, 9},
                       {"64-bit word", 32, 8, 1}, {"id", 40, 4, 0}};
    for (Word const& w : words) {
      u64 v = 0;
      std::memcpy(&v, q + w.at, w.bytes);
      EXPECT_EQ(v, w.value) << w.what;
    }
    EXPECT_EQ(rig.af.FocusNowRequest(4), nullptr);
  });
}

}  // namespace

// The property table: switches read back as 0 or 1, filter-wide ones seen
// on every channel and per-channel ones on their own; 0x701 with a value
// above 3 keeps continuous focus as it was but still restarts peak
// tracking at speed 3; an unknown id is ignored and its read leaves the
// value; the s16 and u32 values read back whole.
TEST(FocusFilterCommands, PropertyTableSetsReadsAndRefuses) {
  OnBoard([] {
    Rig rig;
    struct Case {
      u32 property;
      bool filterWide;
    } const flags[] = {{0x739, true},  {0x741, true},  {0x743, true},  {0x747, true},  {0x748, true},
                       {0x749, true},  {0x74A, true},  {0x760, true},  {0x72B, true},  {0x718, false},
                       {0x719, false}, {0x727, false}, {0x740, false}};
    for (Case const& c : flags) {
      u32 v = 9;
      EXPECT_EQ(rig.af.PropertyWrite(0, c.property, 5, -1), 0) << std::hex << c.property;
      EXPECT_EQ(rig.af.PropertyRead(0, c.property, &v), 0);
      EXPECT_EQ(v, 1u) << std::hex << c.property;
      EXPECT_EQ(rig.af.PropertyRead(1, c.property, &v), 0);
      EXPECT_EQ(v, c.filterWide ? 1u : 0u) << std::hex << c.property;
      EXPECT_EQ(rig.af.PropertyWrite(0, c.property, 0, -1), 0);
      EXPECT_EQ(rig.af.PropertyRead(0, c.property, &v), 0);
      EXPECT_EQ(v, 0u) << std::hex << c.property;
    }
    u32 v = 0;
    // The step limit and the track's abort threshold: s16 values of the
    // channel.
    for (u32 p : {0x70Du, 0x70Eu}) {
      EXPECT_EQ(rig.af.PropertyWrite(0, p, 0xFFFFFFF6u, -1), 0) << std::hex << p;
      EXPECT_EQ(rig.af.PropertyRead(0, p, &v), 0);
      EXPECT_EQ(v, 0xFFFFFFF6u) << std::hex << p;
      EXPECT_EQ(rig.af.PropertyRead(1, p, &v), 0);
      EXPECT_EQ(v, p == 0x70D ? 1u : 0u) << std::hex << p << " of channel 1, as it started";
    }
    EXPECT_EQ(rig.af.PropertyWrite(0, 0x701, 2, -1), 0);
    EXPECT_EQ(rig.af.PropertyWrite(0, 0x702, 6, -1), 0);
    EXPECT_EQ(rig.af.PropertyWrite(0, 0x701, 7, -1), 0);
    EXPECT_EQ(rig.af.PropertyRead(0, 0x701, &v), 0);
    EXPECT_EQ(v, 1u) << "value 7 keeps continuous focus on";
    EXPECT_EQ(rig.af.PropertyRead(0, 0x702, &v), 0);
    EXPECT_EQ(v, 3u) << "but restarts peak tracking at speed 3";
    v = 1234;
    EXPECT_EQ(rig.af.PropertyWrite(0, 0x7FF, 1, -1), 0) << "unknown ids are ignored";
    EXPECT_EQ(rig.af.PropertyRead(0, 0x7FF, &v), 0);
    EXPECT_EQ(v, 1234u) << "an unknown read leaves the value";
    // The multi-camera lens report (on at the start) and the focus-region
    // overlay (off), filter-wide.
    for (u32 p : {0x733u, 0x734u}) {
      EXPECT_EQ(rig.af.PropertyRead(1, p, &v), 0);
      EXPECT_EQ(v, p == 0x733 ? 1u : 0u) << std::hex << p;
      EXPECT_EQ(rig.af.PropertyWrite(0, p, p == 0x733 ? 0 : 1, -1), 0) << std::hex << p;
      EXPECT_EQ(rig.af.PropertyRead(1, p, &v), 0);
      EXPECT_EQ(v, p == 0x733 ? 0u : 1u) << std::hex << p;
    }
    // The master/slave focus switches (6, 7) are the filter's, written from
    // any channel and not readable (a read leaves the value); a reset turns
    // both on again.
    EXPECT_EQ(rig.af.MasterSlaveApsFocus(), 1);
    EXPECT_EQ(rig.af.MasterSlaveContrastFocus(), 1);
    for (u32 p : {6u, 7u}) {
      v = 1234;
      EXPECT_EQ(rig.af.PropertyWrite(1, p, 0, -1), 0) << p;
      EXPECT_EQ(rig.af.PropertyRead(0, p, &v), 0) << p;
      EXPECT_EQ(v, 1234u) << p;
    }
    EXPECT_EQ(rig.af.MasterSlaveApsFocus(), 0);
    EXPECT_EQ(rig.af.MasterSlaveContrastFocus(), 0);
    EXPECT_EQ(rig.af.PropertyWrite(0, 7, 5, -1), 0);
    EXPECT_EQ(rig.af.MasterSlaveContrastFocus(), 1) << "any non-zero value is on";
    EXPECT_EQ(rig.af.PropertyWrite(0, 7, 0, -1), 0);
    EXPECT_EQ(rig.af.Reset(0, true), 0);
    EXPECT_EQ(rig.af.MasterSlaveApsFocus(), 1);
    EXPECT_EQ(rig.af.MasterSlaveContrastFocus(), 1);
    EXPECT_EQ(rig.af.PropertyWrite(0, 0x732, 2, -1), -1) << "behaviours are 0 and 1";
    EXPECT_EQ(rig.af.PropertyRead(0, 0x737, &v), 0);
    EXPECT_EQ(v, 0u) << "no search runs";
  });
}

// A one-shot search stops continuous focus unless phase detection is asked
// for and property 0x719 keeps it.
TEST(FocusFilterCommands, OneShotKeepsContinuousFocusOnlyUnderPhaseDetectionAndRestore) {
  OnBoard([] {
    Rig rig;
    struct Case {
      u32 pdaf, restore, cafAfter;
    } const cases[] = {{0, 1, 0}, {1, 0, 0}, {1, 1, 1}};
    for (Case const& c : cases) {
      u32 v = 9;
      EXPECT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      EXPECT_EQ(rig.af.PropertyWrite(0, 0x703, c.pdaf, -1), 0);
      EXPECT_EQ(rig.af.PropertyWrite(0, 0x719, c.restore, -1), 0);
      EXPECT_EQ(rig.af.PropertyWrite(0, 0x718, 1, -1), 0);  // the search waits for a frame
      EXPECT_EQ(rig.af.OneShot(0, true), 0);
      EXPECT_EQ(rig.af.PropertyRead(0, 0x701, &v), 0);
      EXPECT_EQ(v, c.cafAfter) << c.pdaf << c.restore;
      EXPECT_EQ(rig.af.Reset(0, true), 0);
    }
  });
}
