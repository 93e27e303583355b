// The focus result record and the host's focus section as the core's
// writers fill them: the one-shot's scan reported with its first long move,
// its end once; the track's state and position; phase detection driving
// the lens under continuous focus; the manual move; the scan history in the
// host's section; and the focus status and mode of each state on the core.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "drivers/Algorithm/3A/sAFMetaData.h"
#include "filters/AF/AFResultLayout.h"
#include "filters/AF/CAFAFE.h"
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
  kAFSection = 3,
  kAFAt = 268,
  kHostBytes = kAFAt + sizeof(sCIspMetaDataSharedAF),
};

// Host focus-section words.
enum : u32 {
  kHostStatsPosition = 0x008,
  kHostOneShotActive = 0x016,
  kHostPeakTrackingActive = 0x1AA,
  kHostTrackCount = 0x1B4,
  kHostTrackPositions = 0x1B8,
  kHostScoreHistory = 0x1D8,
  kHostFrameScoreHistory = 0xA1C,
  kHostPdafDriving = 0xAA0,
  kHostFocusStatus = 0xAA8,
  kHostFocusMode = 0xAB0,
  kHostPreviousFocusMode = 0xABC,
  kHostManualActive = 0xAD4,
  kHostOne = 0xD3C,
};

template <class T>
T At(std::vector<u8> const& v, u32 at) {
  T x;
  std::memcpy(&x, v.data() + at, sizeof x);
  return x;
}
u64 At64(std::vector<u8> const& v, u32 at) { return u64(At<u32>(v, at)) | u64(At<u32>(v, at + 4)) << 32; }

#define FIELD(T, rec, name) At<T>(rec, u32(AF_RESULT_AT(name)))

// Frames of four windows sharpest with the lens at `subject`, the lens
// following the results the filter posts; each frame's record and host
// focus section are kept.
struct Rig {
  CAFNorrow af{"AFDualPrime", nullptr, 30, 0, 4};
  CPipe stats{"Stat2AF", nullptr, 4}, pdaf{"ICPDAFToCAF", nullptr, 4}, out{"AF2IC", nullptr, 8};
  unsigned long const statBytes[1] = {kStatBytes}, metaBytes[1] = {sizeof(sMetaData)}, hostBytes[1] = {kHostBytes};
  unsigned long const resultBytes[1] = {kAFMetaDataSize}, pdafBytes[1] = {sizeof(CPDAFResult)};
  CBufferPoolStatic statPool{"AFStat", nullptr, 2, 1, statBytes, nullptr, nullptr};
  CBufferPoolStatic metaPool{"AFMeta", nullptr, 2, 1, metaBytes, nullptr, nullptr};
  CBufferPoolStatic hostPool{"AFHost", nullptr, 2, 1, hostBytes, nullptr, nullptr};
  CBufferPoolStatic resultPool{"AFResult", nullptr, 4, 1, resultBytes, nullptr, nullptr};
  CBufferPoolStatic pdafPool{"PDAFMetadata", nullptr, 2, 1, pdafBytes, nullptr, nullptr};
  CObject reader{"AFREADER", nullptr};
  u64 seq = 0;
  u16 lens = 200;
  int subject = 100;
  std::vector<u8> result = std::vector<u8>(kAFMetaDataSize);
  std::vector<u8> host = std::vector<u8>(sizeof(sCIspMetaDataSharedAF));
  bool moved = false;
  Rig() {
    out.AttachFilter(&reader);
    af.BindInput(0, 0, 0, &stats);
    af.BindInput(0, 0, 2, &pdaf);
    af.BindOutput(0, 0, 0, &out);
    af.BindBufferPool(0, 0, 0, &resultPool);
    af.Start();
    af.ChannelStart(0);
  }
  ~Rig() { af.Stop(); }
  // Posts the batch; with `release` lets go of it after the filter took it.
  void Post(CPipe& pipe, u32 n, CBuffer* const* b, bool release = true) {
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
    m.count = n;
    for (u32 k = 0; k < n; ++k) m.buffers[k] = b[k];
    EXPECT_EQ(pipe.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    KS_delay(0, 2);
    if (release)
      for (u32 k = 0; k < n; ++k) b[k]->Release();
  }
  void Pdaf(u32 status, u8 active, float target, u8 requestContrast = 0) {
    CBuffer* b = pdafPool.Get(0);
    ASSERT_NE(b, nullptr);
    CPDAFResult* r = static_cast<CPDAFResult*>(b->address[0]);
    std::memset(r, 0, sizeof *r);
    r->status = status, r->activeFlag = active, r->confidence = 2.0f, r->lensTarget = target;
    r->requestContrastSearch = requestContrast;
    u32 const rect[4] = {300, 250, 400, 500};
    std::memcpy(r->rect[0], rect, sizeof rect);
    r->position = s16(lens), r->nearStep = 4;
    for (u32 i = 0; i < 8; ++i) r->blendCurve[i] = {float(i * 16), 0.1f};
    Post(pdaf, 1, &b);
  }
  void Frame() {
    CBuffer* b[3] = {statPool.Get(0), metaPool.Get(0), hostPool.Get(0)};
    ASSERT_TRUE(b[0] != nullptr && b[1] != nullptr && b[2] != nullptr);
    u8* s = static_cast<u8*>(b[0]->address[0]);
    std::memset(s, 0, kStatBytes);
    u32 const misc = kHeader, size = 64u << 16 | 64u;
    std::memcpy(s + 0x3E0, &misc, 4);
    u16 const none = 0xFFFF;
    std::memcpy(s + 0x100, &none, 2);
    std::memcpy(s + 0x0FA, &none, 2);
    for (u32 w = 0; w < kWindows; ++w) {
      int const d = int(lens) - subject;
      s[0x094 + w] = 1;
      std::memcpy(s + 0x044 + 4 * w, &size, 4);
      u64 const sharp = 2000 + (200000ull + 20000 * w) / (1 + u64(d * d) / 16);
      u8* e = s + kHeader + 128 * w;
      u64 const words[6] = {sharp / 4, sharp / 8, 0, 0, sharp, sharp / 2};
      std::memcpy(e, words, sizeof words);
      u64 const one = 1u << 20, bp = sharp + sharp / 2;
      std::memcpy(e + 48, &one, 8);
      std::memcpy(e + 80, &bp, 8);
    }
    sMetaData* meta = static_cast<sMetaData*>(b[1]->address[0]);
    std::memset(meta, 0, sizeof *meta);
    meta->focusPosition = lens;
    meta->exposureUs = 10000;
    for (u32 k = 0; k < 3; ++k) meta->gains[k] = 256;
    meta->frameRate = 30 << 8;
    u8* h = static_cast<u8*>(b[2]->address[0]);
    std::memset(h, 0, kHostBytes);
    auto* header = reinterpret_cast<sCIspMetaDataSharedHeader*>(h);
    header->sectionCount = kHostMetaSections;
    header->offsets[kAFSection] = kAFAt;
    Post(stats, 3, b, false);
    std::memcpy(host.data(), h + kAFAt, host.size());
    for (CBuffer* k : b) k->Release();
    moved = false;
    lumoMsgBuffRef r;
    while (out.Pend(reinterpret_cast<lumoMsg*>(&r), 0) == 0) {
      std::memcpy(result.data(), r.buffers[0]->address[0], result.size());
      if (FIELD(u16, result, lensMoveRequest) != 0) lens = FIELD(u16, result, lensPosition), moved = true;
      r.buffers[0]->Release();
    }
  }
};

void OnBoard(std::function<void()> body) { ASSERT_TRUE(fwtest::RunFirmware(body, 50)); }

// A one-shot over the preset positions: its first move (to the scan's
// first position, far from the lens) carries the scan's state, the scan reports
// status 2 and mode 1, the host's stats position is the sample the frame
// became, the end is reported once (searchDone 1 with the state shown 0)
// and the mode falls back to 0 with the previous mode 1. The scan history
// in the host's section holds the samples' positions and, for the four
// active windows only, the scores of the samples the search took.
TEST(FocusResultRecord, OneShotReportsItsScanAndItsEndOnce) {
  OnBoard([] {
    Rig rig;
    ASSERT_EQ(rig.af.AllocateAFHistoryBuffers(0, 1, true), 0);
    rig.Frame();
    EXPECT_EQ(FIELD(u32, rig.result, focusMode), 0u);
    ASSERT_EQ(rig.af.OneShot(0, true), 0);
    CAFAFE const& core = *rig.af.Core(0);
    int done = 0, ended = 0, moves = 0, frames = 0;
    u16 lastPosition = FIELD(u16, rig.result, lensPosition);
    for (; frames < 60 && (done == 0 || frames < 40); ++frames) {
      u16 const seenAt = rig.lens;
      rig.Frame();
      std::vector<u8> const& r = rig.result;
      EXPECT_EQ(FIELD(u8, r, valid), 1);
      EXPECT_EQ(FIELD(u32, r, reserved), 0xFFFFFFFFu);
      EXPECT_EQ(FIELD(u16, r, previousLensPosition), lastPosition) << "frame " << frames;
      lastPosition = FIELD(u16, r, lensPosition);
      if (rig.moved && moves++ == 0) {
        // The core reports 4 for it; capture would wait a frame more on
        // that move type, which the filter's echo wait makes needless.
        EXPECT_EQ(FIELD(u32, r, oneShotState), u32(CAFAFE::kScan)) << "the move to the scan's first position";
        EXPECT_EQ(rig.lens, core.scanPos[0]);
      }
      bool const searching = core.oneShot == CAFAFE::kScan || core.oneShot == CAFAFE::kEnded;
      if (searching) {
        EXPECT_EQ(FIELD(u32, r, focusStatus), 2u);
        EXPECT_EQ(FIELD(u32, r, focusMode), 1u);
        EXPECT_EQ(FIELD(u16, r, oneShotActive), 1);
        EXPECT_EQ(At<u32>(rig.host, kHostFocusMode), 1u);
        EXPECT_EQ(At<u16>(rig.host, kHostOneShotActive), 1);
        if (core.oneShot == CAFAFE::kScan && core.curScanPositionIndex >= 0) {
          EXPECT_EQ(At<u16>(rig.host, kHostStatsPosition), seenAt) << "the sample this frame became";
        }
      }
      ended += FIELD(u8, r, searchEnded);
      if (FIELD(u8, r, searchDone) != 0) {
        done++;
        EXPECT_EQ(FIELD(u32, r, oneShotState), 0u) << "a finished search is shown as idle";
        EXPECT_EQ(FIELD(u8, r, searchEnded), 0);
      }
    }
    EXPECT_EQ(done, 1) << "the end is reported once";
    EXPECT_GT(ended, 0);
    EXPECT_NEAR(rig.lens, rig.subject, 12);
    EXPECT_EQ(FIELD(u32, rig.result, focusMode), 0u);
    EXPECT_EQ(FIELD(u32, rig.result, focusStatus), 0u);
    EXPECT_EQ(At<u32>(rig.host, kHostPreviousFocusMode), 1u);
    EXPECT_EQ(At<u16>(rig.host, kHostOne), 1);
    // The scan history.
    u32 const count = At<u32>(rig.host, kHostTrackCount);
    EXPECT_EQ(count, core.trackCount);
    ASSERT_GT(count, 3u);
    u32 const n = count < 16 ? count : 16;
    ASSERT_LT(n, 16u) << "room to see the entries beyond the count";
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(At<u16>(rig.host, kHostTrackPositions + 2 * i), core.trackPosition[i]);
    for (u32 w = 0; w < 16; ++w)
      for (u32 i = 0; i < 16; ++i) {
        u64 const v = At64(rig.host, kHostScoreHistory + 8 * (16 * w + i));
        EXPECT_EQ(v != 0, w < kWindows && i < n) << "window " << w << " sample " << i;
      }
    // The samples' scores rise towards the subject: the scan's best sample
    // has the highest score of window 0.
    u32 best = 0;
    for (u32 i = 1; i < n; ++i)
      if (At64(rig.host, kHostScoreHistory + 8 * i) > At64(rig.host, kHostScoreHistory + 8 * best)) best = i;
    EXPECT_NEAR(int(core.trackPosition[best]), rig.subject, 32);
    for (u32 i = 0; i < 16; ++i)
      EXPECT_EQ(At64(rig.host, kHostFrameScoreHistory + 8 * i) != 0, i < n) << "frame score " << i;
  });
}

// A track: its state and position in the record and the host's section,
// the move's position in the tracking log at its count, mode 2.
TEST(FocusResultRecord, PeakTrackReportsItsStateAndPosition) {
  OnBoard([] {
    Rig rig;
    rig.lens = 90;
    rig.Frame();
    ASSERT_EQ(rig.af.PeakTrackingStart(0, 0, 3, true), 0);
    CAFAFE const& core = *rig.af.Core(0);
    int tracked = 0;
    for (int i = 0; i < 40 && (tracked == 0 || core.peakTracking != 0); ++i) {
      rig.Frame();
      std::vector<u8> const& r = rig.result;
      if (core.peakTracking == 0) continue;
      tracked++;
      EXPECT_EQ(FIELD(u32, r, peakTrackingState), core.peakTracking);
      EXPECT_EQ(FIELD(u16, r, peakTrackingActive), 1);
      EXPECT_EQ(FIELD(u32, r, focusMode), 2u);
      EXPECT_EQ(At<u16>(rig.host, kHostPeakTrackingActive), 1);
      u16 const v = core.PeakTrackingTarget();
      EXPECT_EQ(FIELD(u16, r, lensPosition), v);
      EXPECT_EQ(At<u16>(rig.host, kHostStatsPosition), v);
      if (core.trackCount < CAFAFE::kMaxPositions) {
        EXPECT_EQ(core.trackPosition[core.trackCount], v) << "the tracking log at its count";
      }
      EXPECT_EQ(FIELD(u8, r, searchDone), core.peakTracking == CAFAFE::kPtSettled ? 1 : 0);
    }
    EXPECT_GT(tracked, 2);
    EXPECT_EQ(core.peakTracking, 0u) << "the track ended";
    EXPECT_EQ(FIELD(u16, rig.result, peakTrackingActive), 0);
  });
}

// Phase detection driving (status 3, not active) under continuous focus:
// status 2, PDAF driving 1, mode 4, in the record and the host's section;
// the lens goes where the record says. Active, it drives nothing.
TEST(FocusResultRecord, PhaseDetectionDrivingUnderContinuousFocus) {
  OnBoard([] {
    Rig rig;
    rig.lens = 100;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    rig.Pdaf(3, 0, 110);
    rig.Frame();
    std::vector<u8> const& r = rig.result;
    EXPECT_TRUE(rig.moved);
    EXPECT_EQ(FIELD(u32, r, pdafState), 3u);
    EXPECT_EQ(FIELD(u32, r, focusStatus), 2u);
    EXPECT_EQ(FIELD(u16, r, pdafDriving), 1);
    EXPECT_EQ(FIELD(u32, r, focusMode), 4u);
    EXPECT_EQ(FIELD(u8, r, searchDone), 0);
    EXPECT_EQ(FIELD(u8, r, cafEnabled), 1);
    EXPECT_EQ(At<u16>(rig.host, kHostPdafDriving), 1);
    EXPECT_EQ(At<u32>(rig.host, kHostFocusStatus), 2u);
    EXPECT_EQ(At<u32>(rig.host, kHostFocusMode), 4u);
    EXPECT_EQ(rig.lens, rig.af.Core(0)->bestScanPos);
    EXPECT_EQ(At<u16>(rig.host, kHostStatsPosition), rig.af.Core(0)->pdafTargetPosition);
    // Active: a move of its own in progress; the record reports it done.
    rig.Pdaf(3, 1, 110);
    rig.Frame();
    EXPECT_EQ(FIELD(u32, r, focusStatus), 0u);
    EXPECT_EQ(FIELD(u16, r, pdafDriving), 0);
    EXPECT_EQ(FIELD(u32, r, focusMode), 0u);
    EXPECT_EQ(FIELD(u8, r, searchDone), 1);
    EXPECT_EQ(At<u32>(rig.host, kHostPreviousFocusMode), 4u);
  });
}

// Phase detection moving (state 2) while a track runs under continuous
// focus: a jump beyond the abort threshold (0x70E, 0 at the start) ends
// the track in that frame; within it the track goes on.
TEST(FocusResultRecord, PhaseDetectionJumpEndsATrack) {
  OnBoard([] {
    for (s16 threshold : {0, 50}) {
      SCOPED_TRACE(threshold);
      Rig rig;
      rig.lens = 100;
      // Continuous focus whose searches are tracks (0x701 = 3); phase
      // detection at rest asks for one.
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 3, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x70E, u32(threshold), -1), 0);
      rig.Pdaf(1, 0, 100, 1);
      rig.Frame();
      rig.Frame();
      ASSERT_NE(rig.af.Core(0)->peakTracking, 0u) << "the track runs";
      rig.Pdaf(2, 0, 130);  // 30 positions off
      rig.Frame();
      EXPECT_EQ(rig.af.Core(0)->peakTracking != 0, threshold == 50);
    }
  });
}

// A search phase detection asks for takes its first rectangle as the
// record's focus rectangle, kept after the search.
TEST(FocusResultRecord, SearchTakesPhaseDetectionsRectangle) {
  OnBoard([] {
    Rig rig;
    rig.lens = 100;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    rig.Pdaf(1, 0, 100);
    rig.Frame();
    EXPECT_EQ(FIELD(u32, rig.result, focusRect[2]), 0u) << "no search yet";
    rig.Pdaf(1, 0, 100, 1);
    rig.Frame();
    rig.Frame();
    EXPECT_NE(rig.af.Core(0)->oneShot, CAFAFE::kIdle) << "the search asked for";
    u32 const want[4] = {300, 250, 400, 500};
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(FIELD(u32, rig.result, focusRect[k]), want[k]) << k;
  });
}

// A manual move: set while pending, moving (searchDone) with the lens
// command to its position, then idle.
TEST(FocusResultRecord, ManualMoveReportsItsStates) {
  OnBoard([] {
    Rig rig;
    rig.lens = 40;
    rig.Frame();
    ASSERT_EQ(rig.af.ManualPositionSet(0, 150, 0, true), 0);
    rig.Frame();
    std::vector<u8> const& r = rig.result;
    ASSERT_TRUE(rig.moved);
    EXPECT_EQ(rig.lens, 150);
    EXPECT_EQ(FIELD(u32, r, manualState), 2u);
    EXPECT_EQ(FIELD(u16, r, manualActive), 1);
    EXPECT_EQ(FIELD(u8, r, searchDone), 1);
    EXPECT_EQ(FIELD(u32, r, focusStatus), 2u);
    EXPECT_EQ(FIELD(u32, r, manualRequestId), 0xDEADBEEFu) << "no request id: the initial one";
    EXPECT_EQ(At<u16>(rig.host, kHostManualActive), 1);
    EXPECT_EQ(At<u16>(rig.host, kHostStatsPosition), 150);
    rig.Frame();
    EXPECT_FALSE(rig.moved);
    EXPECT_EQ(FIELD(u32, r, manualState), 0u);
    EXPECT_EQ(FIELD(u16, r, manualActive), 0);
    EXPECT_EQ(FIELD(u32, r, focusStatus), 0u);
    EXPECT_EQ(FIELD(u16, r, lensPosition), 150);
  });
}

// The focus status, PDAF driving and mode of the core's states, and the
// one-shot's requested position: the override when below 256, else the
// best position, while no scan has started; once started, the scan's next
// position, with state 4 for its first. No host section is needed.
TEST(FocusResultRecord, CoreStatusModeAndRequestedPosition) {
  struct Case {
    u8 oneShot;
    u32 peakTracking, ptType, pdaf;
    u8 pdafActive, caf;
    u32 manual, follow;
    u32 status;
    u16 driving;
    u32 mode;
  } const cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {CAFAFE::kScan, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1},
      {0, CAFAFE::kPtSweep, 0, 1, 0, 0, 0, 0, 2, 0, 2},
      {0, CAFAFE::kPtSearch, 1, 0, 0, 0, 0, 0, 2, 0, 3},
      {0, CAFAFE::kPtMove, 2, 0, 0, 0, 0, 0, 1, 0, 2},
      {0, CAFAFE::kPtSettled, 0, 0, 0, 0, 0, 0, 1, 0, 2},
      {0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 5},
      {0, 0, 0, 3, 0, 1, 0, 0, 2, 1, 4},
      {0, 0, 0, 2, 0, 1, 0, 0, 2, 1, 4},
      {0, 0, 0, 3, 1, 1, 0, 0, 0, 0, 0},
      {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 4, 0, 1, 1, 0, 0, 0, 0},
      {CAFAFE::kScan, 0, 0, 3, 0, 1, 0, 0, 2, 1, 1},
  };
  auto core = std::make_unique<CAFAFE>();
  sAFMetaData af;
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "oneShot " << int(c.oneShot) << " track " << c.peakTracking << " pdaf "
                                    << c.pdaf << "/" << int(c.pdafActive) << " caf " << int(c.caf) << " manual "
                                    << c.manual << " follow " << c.follow);
    core->oneShot = c.oneShot, core->peakTracking = c.peakTracking, core->peakTrackingType = c.ptType;
    core->pdaf = c.pdaf, core->pdafActive = c.pdafActive, core->continuousFocus = c.caf;
    core->manual = c.manual, core->followState = c.follow;
    std::memset(&af, 0, sizeof af);
    core->GetPeakTrackingMetaData(&af, nullptr);
    EXPECT_EQ(af.Get<u32>(AF_RESULT_AT(focusStatus)), c.status);
    EXPECT_EQ(af.Get<u16>(AF_RESULT_AT(pdafDriving)), c.driving);
    EXPECT_EQ(af.Get<u32>(AF_RESULT_AT(focusMode)), c.mode);
  }
  // Phase detection's done flag by state.
  core->oneShot = 0, core->peakTracking = 0, core->manual = 0, core->followState = 0;
  for (auto [pdaf, active, done] : {std::tuple{1u, 1, 0}, {2u, 1, 1}, {3u, 0, 0}, {4u, 0, 1}}) {
    core->pdaf = pdaf, core->pdafActive = u8(active);
    core->GetPDAFMetaData(&af, nullptr);
    EXPECT_EQ(af.Get<u8>(AF_RESULT_AT(searchDone)), done) << "pdaf " << pdaf;
  }
  // The one-shot's requested position with no scan started.
  core->pdaf = 0;
  core->oneShot = CAFAFE::kIdle;
  core->scanStarted = 0;
  core->bestScanPos = 77;
  core->GetMetaData(&af, nullptr, false, false);
  EXPECT_EQ(af.Get<u16>(AF_RESULT_AT(lensPosition)), 77) << "override 256: the best position";
  core->focusPositionOverride = 90;
  core->GetMetaData(&af, nullptr, false, false);
  EXPECT_EQ(af.Get<u16>(AF_RESULT_AT(lensPosition)), 90);
  EXPECT_EQ(af.Get<u16>(AF_RESULT_AT(previousLensPosition)), 77);
  // A started scan asks for its next position; its first one is state 4.
  core->focusPositionOverride = 256;
  core->oneShot = CAFAFE::kScan;
  core->scanStarted = 1;
  core->scanPos[0] = 12, core->scanPos[1] = 40;
  for (auto [index, position, state] : {std::tuple{-1, 12, 1u}, {0, 12, 4u}, {1, 40, 1u}}) {
    core->lastValidIndex = index;
    core->GetMetaData(&af, nullptr, false, false);
    EXPECT_EQ(af.Get<u16>(AF_RESULT_AT(lensPosition)), position) << "index " << index;
    EXPECT_EQ(af.Get<u32>(AF_RESULT_AT(oneShotState)), state) << "index " << index;
  }
}

}  // namespace
