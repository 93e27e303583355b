// The focus hint run by the focus filter on its own task (property 0x741):
// frames of a statistics record whose windows are sharpest at a subject's
// lens position, the lens following the results the filter posts. A steady
// scene starts nothing; a subject that moves starts one search, which ends
// at the new position; the hint's state goes into the host's contrast-AF
// debug section; without continuous focus the hint starts nothing; phase
// detection that sees a defocus holds the start back. Option focusHintV2
// runs version 2, with the blur metric as well version 3.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "drivers/Algorithm/3A/sAFMetaData.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "filters/IC/sMetaData.h"
#include "filters/PDAF/PDAFResult.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"

namespace {

enum : u32 {
  kHeader = 0x480,
  kWindows = 4,
  kStatBytes = kHeader + kWindows * 128,
  kDebugSection = 45,
  kHostBytes = 268 + 0x380,
};

struct HintRig {
  CAFNorrow af{"AFDualPrime", nullptr, 30, 0, 4};
  CPipe stats{"Stat2AF", nullptr, 4}, pdaf{"ICPDAFToCAF", nullptr, 4}, out{"AF2IC", nullptr, 8};
  unsigned long const statBytes[1] = {kStatBytes}, metaBytes[1] = {sizeof(sMetaData)}, hostBytes[1] = {kHostBytes};
  unsigned long const resultBytes[1] = {kAFMetaDataSize}, pdafBytes[1] = {sizeof(CPDAFResult)};
  CBufferPoolStatic statPool{"AFStat", nullptr, 2, 1, statBytes, nullptr, nullptr};
  CBufferPoolStatic metaPool{"AFMeta", nullptr, 2, 1, metaBytes, nullptr, nullptr};
  CBufferPoolStatic hostPool{"AFHost", nullptr, 2, 1, hostBytes, nullptr, nullptr};
  CBufferPoolStatic resultPool{"AFResult", nullptr, 4, 1, resultBytes, nullptr, nullptr};
  CBufferPoolStatic pdafPool{"PDAFMetadata", nullptr, 2, 1, pdafBytes, nullptr, nullptr};
  u64 seq = 0;
  u16 lens = 60;      // where the lens is
  int subject = 60;   // the lens position the subject is sharp at
  std::vector<u8> debug = std::vector<u8>(0x380);  // the last frame's section 45
  CObject reader{"AFREADER", nullptr};  // the results' consumer: the test
  HintRig() {
    out.AttachFilter(&reader);
    af.BindInput(0, 0, 0, &stats);
    af.BindInput(0, 0, 2, &pdaf);
    af.BindOutput(0, 0, 0, &out);
    af.BindBufferPool(0, 0, 0, &resultPool);
    af.Start();
    af.ChannelStart(0);
  }
  ~HintRig() { af.Stop(); }
  static void Put64(u8* at, u64 v) { std::memcpy(at, &v, 8); }
  // One frame: the windows score highest with the lens at the subject;
  // then the lens goes where the filter's result asks. True when it asked
  // for a move.
  bool Frame() {
    CBuffer* b = statPool.Get(0);
    CBuffer* mb = metaPool.Get(0);
    CBuffer* hb = hostPool.Get(0);
    EXPECT_TRUE(b != nullptr && mb != nullptr && hb != nullptr);
    if (b == nullptr || mb == nullptr || hb == nullptr) return false;
    u8* s = static_cast<u8*>(b->address[0]);
    std::memset(s, 0, kStatBytes);
    u32 const misc = kHeader;
    std::memcpy(s + 0x3E0, &misc, 4);
    u16 const none = 0xFFFF;
    std::memcpy(s + 0x100, &none, 2);  // no primary window
    std::memcpy(s + 0x0FA, &none, 2);  // no secondary window
    int const d = int(lens) - subject;
    for (u32 w = 0; w < kWindows; ++w) {
      s[0x094 + w] = 1;
      u32 const size = 64u << 16 | 64u;
      std::memcpy(s + 0x044 + 4 * w, &size, 4);
      u8* e = s + kHeader + 128 * w;
      u64 const sharp = 2000 + (200000ull + 20000 * w) / (1 + u64(d * d) / 16);
      Put64(e + 8 * 4, sharp), Put64(e + 8 * 5, sharp / 2), Put64(e + 48, 1u << 20);
    }
    sMetaData* meta = static_cast<sMetaData*>(mb->address[0]);
    std::memset(meta, 0, sizeof *meta);
    meta->focusPosition = lens;
    meta->exposureUs = 10000;
    meta->frameRate = 30 << 8;
    u8* host = static_cast<u8*>(hb->address[0]);
    std::memset(host, 0, kHostBytes);
    auto* h = reinterpret_cast<sCIspMetaDataSharedHeader*>(host);
    h->sectionCount = kHostMetaSections;
    h->offsets[kDebugSection] = 268;
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
    m.count = 3;
    m.buffers[0] = b, m.buffers[1] = mb, m.buffers[2] = hb;
    EXPECT_EQ(stats.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    KS_delay(0, 2);
    std::memcpy(debug.data(), host + 268, debug.size());
    b->Release(), mb->Release(), hb->Release();
    bool moved = false;
    lumoMsgBuffRef r;
    while (out.Pend(reinterpret_cast<lumoMsg*>(&r), 0) == 0) {
      u8 const* rec = static_cast<u8 const*>(r.buffers[0]->address[0]);
      u16 request, target;
      std::memcpy(&request, rec + 0, 2);
      std::memcpy(&target, rec + kAFTarget, 2);
      if (request != 0) lens = target, moved = true;
      r.buffers[0]->Release();
    }
    return moved;
  }
  void Pdaf(u32 status, u8 defocus, s16 candidates) {
    CBuffer* b = pdafPool.Get(0);
    ASSERT_NE(b, nullptr);
    CPDAFResult* r = static_cast<CPDAFResult*>(b->address[0]);
    std::memset(r, 0, sizeof *r);
    r->status = status, r->defocusDetected = defocus, r->candidateCount = candidates, r->confidence = -1.0f;
    r->position = lens;
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
    m.count = 1;
    m.buffers[0] = b;
    ASSERT_EQ(pdaf.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    b->Release();
    KS_delay(0, 2);
  }
  template <class T>
  T Debug(u32 at) const {
    T v;
    std::memcpy(&v, debug.data() + at, sizeof v);
    return v;
  }
  bool Searching() const { return af.Core(0)->oneShot != CAFAFE::kIdle && af.Core(0)->oneShot != CAFAFE::kDone; }
};

void OnBoard(std::function<void()> body) { ASSERT_TRUE(fwtest::RunFirmware(body, 50)); }

// Frames until the hint has started a search (at most `limit`).
int FramesToStart(HintRig& rig, int limit) {
  u32 const before = rig.af.HintStarts(0);
  for (int i = 1; i <= limit; ++i) {
    rig.Frame();
    if (rig.af.HintStarts(0) != before) return i;
  }
  return -1;
}

// The hint version the filter's switches ask for: 0x746 (focusHintV2) and
// 0x748 (blurMStats).
void Version(HintRig& rig, int v) {
  ASSERT_EQ(rig.af.PropertyWrite(0, 0x746, v >= 2 ? 1 : 0, -1), 0);
  ASSERT_EQ(rig.af.PropertyWrite(0, 0x748, v == 3 ? 1 : 0, -1), 0);
}

TEST(FocusHintFilter, SteadySceneHoldsAndAMovedSubjectStartsOneSearch) {
  OnBoard([] {
    for (int v = 1; v <= 3; ++v) {
      SCOPED_TRACE(v);
      HintRig rig;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      Version(rig, v);
      // The subject stays: the bands are captured after the warm-up, and
      // nothing moves the lens for 60 frames.
      int moves = 0;
      for (int i = 0; i < 60; ++i) moves += rig.Frame() ? 1 : 0;
      EXPECT_EQ(moves, 0);
      EXPECT_EQ(rig.af.HintStarts(0), 0u);
      CAFFocusHint const* h = rig.af.Hint(0);
      EXPECT_EQ(h->version, v);
      EXPECT_EQ(h->bandsValid, 1);
      EXPECT_EQ(h->hintWindowCount, kWindows);
      // Version 3's tuning: no request, channel 0.
      if (v == 3) {
        EXPECT_DOUBLE_EQ(h->tuning.blurBandLow, 2.0);
        EXPECT_DOUBLE_EQ(h->tuning.blurBandLow2, 9.0);
      }
      // The host's contrast-AF debug section carries the hint's state.
      EXPECT_EQ(rig.Debug<u32>(0x024), kWindows);
      EXPECT_EQ(rig.Debug<u8>(0x338), 1);
      EXPECT_EQ(rig.Debug<u64>(0x238), h->win[0].scoreUpper);
      EXPECT_GT(rig.Debug<u64>(0x364), 0u) << "weightTotal";
      EXPECT_EQ(rig.Debug<u32>(0x35C), 5u) << "triggerCount without a focus-now";
      // The subject moves: the windows leave their bands steadily, and one
      // search starts, ending at the new position.
      rig.subject = 140;
      int const frames = FramesToStart(rig, 40);
      std::printf("version %d: hint start %d frames after the subject moved\n", v, frames);
      EXPECT_GE(frames, 5) << "triggerCount frames of change";
      EXPECT_LE(frames, 20);
      int searchFrames = 0;
      while (searchFrames < 80) {
        rig.Frame();
        ++searchFrames;
        if (!rig.Searching() && rig.af.Core(0)->oneShot != CAFAFE::kIdle) break;
      }
      std::printf("version %d: search took %d frames, lens %d for subject %d\n", v, searchFrames, rig.lens,
                  rig.subject);
      EXPECT_NEAR(rig.lens, rig.subject, 6);
      // At the new position the scene is steady again: no second search.
      for (int i = 0; i < 60; ++i) rig.Frame();
      EXPECT_EQ(rig.af.HintStarts(0), 1u);
      EXPECT_EQ(rig.af.Hint(0)->bandsValid, 1) << "bands taken again after the search";
    }
  });
}

// Every version's start needs continuous focus on.
TEST(FocusHintFilter, NoStartWithoutContinuousFocus) {
  OnBoard([] {
    for (int v = 1; v <= 3; ++v) {
      SCOPED_TRACE(v);
      HintRig rig;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 0, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      Version(rig, v);
      for (int i = 0; i < 20; ++i) rig.Frame();
      EXPECT_EQ(rig.af.Hint(0)->bandsValid, 1);
      rig.subject = 150;
      int moves = 0;
      for (int i = 0; i < 40; ++i) moves += rig.Frame() ? 1 : 0;
      EXPECT_EQ(rig.af.HintStarts(0), 0u);
      EXPECT_EQ(moves, 0);
      EXPECT_EQ(rig.Debug<u32>(0x024), kWindows);
    }
  });
}

// Phase detection that sees a defocus (state 1, no candidate positions)
// holds the hint's start back for the deferral limit (15 frames for a
// search no focus-now asked for); candidate positions let it start at once.
TEST(FocusHintFilter, PhaseDetectionDefocusDefersTheStart) {
  OnBoard([] {
    // When the hint starts without phase detection's defocus.
    int direct = -1;
    {
      HintRig plain;
      ASSERT_EQ(plain.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(plain.af.PropertyWrite(0, 0x741, 1, -1), 0);
      for (int i = 0; i < 20; ++i) plain.Frame();
      plain.subject = 150;
      direct = FramesToStart(plain, 40);
    }
    ASSERT_GT(direct, 0);
    for (s16 candidates : {s16(0), s16(3)}) {
      SCOPED_TRACE(candidates);
      HintRig rig;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      rig.Pdaf(1, 0, 0);
      for (int i = 0; i < 20; ++i) rig.Frame();
      ASSERT_EQ(rig.af.Hint(0)->bandsValid, 1);
      rig.Pdaf(1, 1, candidates);
      rig.subject = 150;
      int const deferred = FramesToStart(rig, 60);
      std::printf("start after %d frames, %d without the defocus (%d candidates)\n", deferred, direct,
                  int(candidates));
      if (candidates == 0) EXPECT_EQ(deferred, direct + 14) << "15 frames held, the first the hint's own";
      else EXPECT_EQ(deferred, direct);
    }
  });
}

}  // namespace
