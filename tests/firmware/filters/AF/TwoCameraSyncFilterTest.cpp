// Two-camera focus led by phase detection, through the focus filter on its
// own task: with two-camera focus on (property 0x72B), channel 0, whose
// frames are marked focus master, leads under behaviour 0, its phase
// detection driving its lens; channel 1, whose own phase detection holds
// (state 1) but is not asked for, is the slave. When a phase-detection
// move on the master completes (the result's edge byte set, or after a
// flash frame the step reporting done), the slave's search follows on the
// window the master's result names; a later result within 4 positions of
// the target the slave was driven to only marks its focus-now restarted.
// Each frame's statistics have window 0 (the only weighted one) sharp at
// one lens position and window 2 at another, so where the slave's search
// ends shows which score it stepped on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "drivers/Algorithm/3A/sAFMetaData.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/IC/FocusFlashFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "filters/PDAF/PDAFResult.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"

namespace {

enum : u32 { kHeader = 0x480, kWindows = 4, kStatBytes = kHeader + kWindows * 128 };
enum : int { kFrameSharp = 60, kWindow2Sharp = 180 };
// The result record's window fields: the score vector (u64[16]) with the
// band-2 and band-3 vectors after it, and the slave window (u32).
enum : u32 { kResultWindowScore = 72, kResultSlaveWindow = 864 };

// Window w's gradient sum with the lens at `lens`; the band-pass pair
// carries a quarter and an eighth of it.
u64 Sharp(u16 lens, u32 w) {
  int const d = int(lens) - (w == 2 ? kWindow2Sharp : kFrameSharp);
  return 2000 + 200000ull / (1 + u64(d * d) / 16);
}

struct Camera {
  explicit Camera(char const* tag)
      : stats{tag, nullptr, 4}, pdaf{tag, nullptr, 4}, out{tag, nullptr, 8}, reader{tag, nullptr} {
    out.AttachFilter(&reader);
  }
  CPipe stats, pdaf, out;
  unsigned long const statBytes[1] = {kStatBytes}, metaBytes[1] = {sizeof(sMetaData)};
  unsigned long const resultBytes[1] = {kAFMetaDataSize}, pdafBytes[1] = {sizeof(CPDAFResult)};
  CBufferPoolStatic statPool{"AFStat", nullptr, 2, 1, statBytes, nullptr, nullptr};
  CBufferPoolStatic metaPool{"AFMeta", nullptr, 2, 1, metaBytes, nullptr, nullptr};
  CBufferPoolStatic resultPool{"AFResult", nullptr, 4, 1, resultBytes, nullptr, nullptr};
  CBufferPoolStatic pdafPool{"PDAFMetadata", nullptr, 2, 1, pdafBytes, nullptr, nullptr};
  CObject reader;
  u16 lens = 200;
  u16 scored = 0;                                             // the lens of the last frame's statistics
  std::vector<u8> result = std::vector<u8>(kAFMetaDataSize);  // the last result record
  sFocusFlashFrameMeta flash{};                               // the next frame's flash marks
  u8 focusMaster = 0, primary = 0;                            // the frame's roles
  u32 exposureUs = 10000;                                     // the next frame's exposure
};

struct SyncRig {
  CAFNorrow af{"AFDualPrime", nullptr, 30, 0, 4};
  Camera cam[2] = {Camera{"CAM0"}, Camera{"CAM1"}};
  u64 seq = 0;
  unsigned long channels;
  // `channels` 1: channel 0 alone is started.
  explicit SyncRig(u32 behaviour = 0, unsigned long channels = 2) : channels(channels) {
    for (unsigned long c = 0; c < 2; ++c) {
      af.BindInput(c, 0, 0, &cam[c].stats);
      af.BindInput(c, 0, 2, &cam[c].pdaf);
      af.BindOutput(c, 0, 0, &cam[c].out);
      af.BindBufferPool(c, 0, 0, &cam[c].resultPool);
    }
    af.Start();
    for (unsigned long c = 0; c < channels; ++c) af.ChannelStart(c);
    EXPECT_EQ(af.PropertyWrite(0, 0x72B, 1, -1), 0);  // two-camera focus on
    cam[0].focusMaster = cam[0].primary = 1;           // channel 0's frames are the focus master's
    EXPECT_EQ(af.PropertyWrite(0, 0x732, behaviour, -1), 0);
    EXPECT_EQ(af.PropertyWrite(0, 0x701, 1, -1), 0);  // the master's phase detection drives its lens
    if (channels > 1) {
      EXPECT_EQ(af.PropertyWrite(1, 0x703, 0, -1), 0);  // the slave's is not asked for
    }
  }
  ~SyncRig() { af.Stop(); }
  void Post(CPipe& pipe, CBuffer* const* b, u32 n) {
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
    m.count = n;
    for (u32 i = 0; i < n; ++i) m.buffers[i] = b[i];
    EXPECT_EQ(pipe.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
  }
  // A phase-detection result on channel c: measured where its lens is,
  // asking for `target` with full blend weight.
  void Pdaf(unsigned long c, u32 status, float target, u8 edge = 0, u32 window = 2) {
    CBuffer* b = cam[c].pdafPool.Get(0);
    ASSERT_NE(b, nullptr);
    CPDAFResult* r = static_cast<CPDAFResult*>(b->address[0]);
    std::memset(r, 0, sizeof *r);
    r->status = status, r->confidence = 0, r->position = s16(cam[c].lens), r->lensTarget = target;
    for (u32 i = 0; i < 8; ++i) r->blendCurve[i] = {float(40 * i), 1.0f};
    r->edge = edge, r->windowId = window;
    Post(cam[c].pdaf, &b, 1);
    b->Release();
    KS_delay(0, 2);
  }
  // One statistics frame on each channel; each lens then goes where its
  // channel's result asks.
  void Step() {
    for (unsigned long c = 0; c < channels; ++c) {
      Camera& k = cam[c];
      CBuffer* b[2] = {k.statPool.Get(0), k.metaPool.Get(0)};
      ASSERT_TRUE(b[0] != nullptr && b[1] != nullptr);
      u8* s = static_cast<u8*>(b[0]->address[0]);
      std::memset(s, 0, kStatBytes);
      u32 const misc = kHeader;
      u16 const none = 0xFFFF;
      std::memcpy(s + 0x3E0, &misc, 4);
      std::memcpy(s + 0x100, &none, 2);  // no primary window
      std::memcpy(s + 0x0FA, &none, 2);  // no secondary window
      for (u32 w = 0; w < kWindows; ++w) {
        s[0x094 + w] = 1;
        // Windows of 4 x 4 pixels: the score is the gradient pair's sum
        // itself, a band (sum << 21) / 4.
        u32 const size = 4u << 16 | 4u;
        std::memcpy(s + 0x044 + 4 * w, &size, 4);
        u64 const sharp = Sharp(k.lens, w), luma = 1u << 20, pass[2] = {sharp / 4, sharp / 8};
        u8* e = s + kHeader + 128 * w;
        std::memcpy(e + 32, &sharp, 8), std::memcpy(e + 40, &sharp, 8), std::memcpy(e + 48, &luma, 8);
        std::memcpy(e + 80, pass, sizeof pass);
      }
      sMetaData* meta = static_cast<sMetaData*>(b[1]->address[0]);
      std::memset(meta, 0, sizeof *meta);
      meta->focusPosition = k.scored = k.lens;
      meta->exposureUs = k.exposureUs;
      meta->frameRate = 30 << 8;
      *FocusFlashFrameMeta(meta) = k.flash;
      FocusRoleFrameMeta(meta)->focusMaster = k.focusMaster;
      AEFrameMeta(meta)->primaryCamera = k.primary;
      Post(k.stats, b, 2);
      b[0]->Release(), b[1]->Release();
      KS_delay(0, 2);
      lumoMsgBuffRef r;
      while (k.out.Pend(reinterpret_cast<lumoMsg*>(&r), 0) == 0) {
        u16 request, target;
        std::memcpy(&request, static_cast<u8 const*>(r.buffers[0]->address[0]), 2);
        std::memcpy(&target, static_cast<u8 const*>(r.buffers[0]->address[0]) + kAFTarget, 2);
        if (request != 0) k.lens = target;
        std::memcpy(k.result.data(), r.buffers[0]->address[0], k.result.size());
        r.buffers[0]->Release();
      }
    }
  }
  bool SlaveSearching() const {
    u8 const os = af.Core(1)->oneShot;
    return os != CAFAFE::kIdle && os != CAFAFE::kDone;
  }
  template <class T>
  T Result(unsigned long c, u32 at) const {
    T v;
    std::memcpy(&v, cam[c].result.data() + at, sizeof v);
    return v;
  }
  // Frames until the slave's search has started and ended (-1: not within
  // `limit`); the window the slave's core stepped on, as its result record
  // reports it.
  int SlaveSearch(int limit, int* window) {
    bool seen = false;
    for (int i = 1; i <= limit; ++i) {
      Step();
      if (SlaveSearching()) {
        if (!seen) *window = Result<s32>(1, kResultSlaveWindow);
        seen = true;
      } else if (seen) {
        return i;
      }
    }
    return -1;
  }
  // A completed move on the master: a result without the edge, then one
  // with it, and the master's next frame.
  void MasterMoveDone(float target, u32 window = 2) {
    Pdaf(0, 2, target, 0, window);
    Pdaf(0, 2, target, 1, window);
    Step();
  }
};

void OnBoard(std::function<void()> body) { ASSERT_TRUE(fwtest::RunFirmware(body, 50)); }

// The master's completed move starts the slave's search, one slave frame
// later, on the master's window 2: it ends where window 2 is sharp, not
// the frame's own window; a second move to within 4 positions of that
// target leaves the slave alone (its focus-now marked restarted), one
// further away drives it again; a channel start forgets the target.
// Two-camera focus (0x72B) is one switch for the filter, the last write on
// any channel counting; the channel that leads is the one whose frames are
// marked focus master. A master's completed phase-detection move then
// leaves its window on the other channel and drives it; with no frame
// marked, or coordination switched off from the other channel, nothing
// is passed on.
TEST(TwoCameraSyncFilter, TheFramesFocusMasterLeadsWhicheverChannelSwitchedCoordination) {
  OnBoard([] {
    struct Case {
      char const* what;
      unsigned long writer;
      u32 value;
      u8 master0;
      int window;
      u8 drives;
    } const cases[] = {
        {"on from channel 1, channel 0's frames the master's", 1, 1, 1, 2, 1},
        {"on, no frame marked focus master", 1, 1, 0, -1, 0},
        {"off from channel 1 after channel 0 switched it on", 1, 0, 1, -1, 0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      SyncRig rig;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x72B, 0, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(c.writer, 0x72B, c.value, -1), 0);
      u32 v = 9;
      ASSERT_EQ(rig.af.PropertyRead(0, 0x72B, &v), 0);
      EXPECT_EQ(v, c.value) << "channel 0 reads the filter's switch";
      rig.cam[0].focusMaster = rig.cam[0].primary = c.master0;
      rig.Pdaf(1, 1, 0);
      rig.Pdaf(0, 2, 110);
      for (int i = 0; i < 3; ++i) rig.Step();
      rig.Pdaf(0, 2, 110, 1);
      rig.Step();
      EXPECT_EQ(rig.af.SlaveWindowId(1), c.window);
      EXPECT_EQ(rig.af.MasterDrivesSlave(), c.drives);
      EXPECT_EQ(rig.af.SlaveWindowId(0), -1) << "the master takes no window of its own";
    }
  });
}

TEST(TwoCameraSyncFilter, MastersPhaseDetectionMoveDrivesTheSlaveOnItsWindow) {
  OnBoard([] {
    SyncRig rig;
    rig.Pdaf(1, 1, 0);
    rig.Pdaf(0, 2, 110);
    for (int i = 0; i < 3; ++i) rig.Step();
    EXPECT_EQ(rig.cam[0].lens, 110) << "the master's phase detection moves its lens";
    EXPECT_EQ(rig.af.SlaveWindowId(1), -1);
    EXPECT_FALSE(rig.SlaveSearching()) << "no edge yet";
    rig.Pdaf(0, 2, 110, 1);
    rig.Step();
    EXPECT_EQ(rig.af.SlaveWindowId(1), 2);
    EXPECT_EQ(rig.af.PdafSyncTarget(0), 110);
    EXPECT_FALSE(rig.SlaveSearching()) << "one slave frame as usual first";
    int window = -9;
    int const frames = rig.SlaveSearch(60, &window);
    std::printf(
        "[ figure ] synced to 110 on window %d: slave search of %d frames ended at %u (window 2 sharp at %d, "
        "the frame at %d)\n",
        window, frames, unsigned(rig.cam[1].lens), kWindow2Sharp, kFrameSharp);
    ASSERT_GT(frames, 0) << "the slave's search did not end";
    EXPECT_EQ(window, 2);
    EXPECT_NEAR(rig.cam[1].lens, kWindow2Sharp, 6);
    EXPECT_EQ(rig.af.SlaveWindowId(1), -1) << "the search's end forgets the window";
    // The last result's window vectors: each window's score and band-pass
    // pair at the lens the frame saw.
    for (u32 w = 0; w < kWindows; ++w) {
      SCOPED_TRACE(w);
      u64 const sharp = Sharp(rig.cam[1].scored, w);
      EXPECT_EQ(rig.Result<u64>(1, kResultWindowScore + 8 * w), 2 * sharp) << "the two gradient filters";
      EXPECT_EQ(rig.Result<u64>(1, kResultWindowScore + 128 + 8 * w), (sharp / 4) << 19);
      EXPECT_EQ(rig.Result<u64>(1, kResultWindowScore + 256 + 8 * w), (sharp / 8) << 19);
    }
    EXPECT_EQ(rig.af.FocusNowRestarted(1), 1) << "the slave search marks its focus-now";

    struct Case {
      float target;
      bool drives;
      s16 syncTarget;
    } const cases[] = {{112.0f, false, 110}, {106.4f, false, 110}, {120.0f, true, 120}, {114.6f, true, 115}};
    u32 seq = 1;
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "target " << c.target);
      u16 const before = rig.cam[1].lens;
      // A focus-now on the slave, done at once (no phase detection there),
      // clears the mark.
      u8 request[44] = {};
      request[40] = u8(seq);
      ASSERT_EQ(rig.af.FocusNow(1, request), 0);
      rig.Step();
      EXPECT_EQ(rig.af.FocusNowDoneId(1), u32(seq++));
      EXPECT_EQ(rig.af.FocusNowRestarted(1), 0);
      rig.MasterMoveDone(c.target);
      EXPECT_EQ(rig.af.FocusNowRestarted(1), c.drives ? 0 : 1);
      EXPECT_EQ(rig.af.PdafSyncTarget(0), c.syncTarget);
      EXPECT_EQ(rig.af.MasterDrivesSlave(), c.drives ? 1 : 0);
      EXPECT_EQ(rig.af.SlaveWindowId(1), 2);
      int w = -9;
      int const n = rig.SlaveSearch(c.drives ? 60 : 6, &w);
      std::printf("[ figure ] move to %.1f (synced target %d): slave %s on window %d, lens %u -> %u\n",
                  double(c.target), int(rig.af.PdafSyncTarget(0)), n > 0 ? "searched" : "held",
                  n > 0 ? w : rig.af.SlaveWindowId(1), unsigned(before), unsigned(rig.cam[1].lens));
      if (c.drives) {
        EXPECT_GT(n, 0);
        EXPECT_EQ(w, 2);
        EXPECT_NEAR(rig.cam[1].lens, kWindow2Sharp, 6);
        EXPECT_EQ(rig.af.FocusNowRestarted(1), 1) << "the slave search marks it";
      } else {
        EXPECT_EQ(n, -1) << "the slave searched again";
        EXPECT_EQ(rig.cam[1].lens, before);
      }
    }
    EXPECT_EQ(rig.af.ChannelStop(0, -1), 0);
    EXPECT_EQ(rig.af.ChannelStart(0), 0);
    EXPECT_EQ(rig.af.PdafSyncTarget(0), -1);
  });
}

// A flash frame of the master or its slave under behaviour 0 makes the
// master's next phase-detection step that reports done (state 4 here)
// notify the slave without an edge, once; under behaviour 1, or with no
// channel leading, a flash frame sets nothing.
TEST(TwoCameraSyncFilter, FlashUnderBehaviour0RetriggersTheMastersNotification) {
  OnBoard([] {
    struct Case {
      u32 behaviour;
      bool lead;
      unsigned long flashOn;
      sFocusFlashFrameMeta flash;
      bool retrigger;
    } const cases[] = {
        {0, true, 1, {1, 0, 0}, true},  {0, true, 0, {1, 0, 0}, true},   {0, true, 1, {0, 1, 0}, true},
        {1, true, 1, {1, 0, 0}, false}, {0, false, 1, {1, 0, 0}, false}, {0, true, 1, {0, 0, 0}, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "behaviour " << c.behaviour << " lead " << c.lead << " flash "
                                      << int(c.flash.flashActive) << int(c.flash.preFlashActive) << " on "
                                      << c.flashOn);
      SyncRig rig(c.behaviour);
      if (!c.lead) {
        ASSERT_EQ(rig.af.PropertyWrite(0, 0x72B, 0, -1), 0);
      }
      rig.Pdaf(1, 1, 0);
      rig.Pdaf(0, 4, 150);  // holding, done
      for (int i = 0; i < 3; ++i) rig.Step();
      EXPECT_EQ(rig.af.MasterDrivesSlave(), 0) << "state 4 without an edge or a flash";
      rig.cam[c.flashOn].flash = c.flash;
      rig.Step();  // the master's frame first: a flash on the slave waits for the next
      rig.cam[c.flashOn].flash = {};
      EXPECT_EQ(rig.af.MasterRetrigger(), c.retrigger && c.flashOn == 1 ? 1 : 0);
      int w = -9;
      int const n = rig.SlaveSearch(c.retrigger ? 60 : 6, &w);
      EXPECT_EQ(rig.af.MasterRetrigger(), 0);
      EXPECT_EQ(n > 0, c.retrigger);
      EXPECT_EQ(rig.af.PdafSyncTarget(0), c.retrigger ? 150 : -1);
      if (!c.retrigger) continue;
      EXPECT_EQ(w, 2);
      EXPECT_NEAR(rig.cam[1].lens, kWindow2Sharp, 6);
      std::printf("[ figure ] flash on channel %lu: synced target %d, slave search on window %d ended at %u\n",
                  c.flashOn, int(rig.af.PdafSyncTarget(0)), w, unsigned(rig.cam[1].lens));
    }
  });
}

// The master's peak-tracking search ending is the plain notification: the
// slave window a synchronisation left on the slave's record is dropped,
// and under behaviour 0 the slave's search follows on its frame's own
// score.
TEST(TwoCameraSyncFilter, MastersPeakTrackingEndDropsTheSlaveWindowAndDrivesTheSlave) {
  OnBoard([] {
    SyncRig rig;
    rig.Pdaf(1, 1, 0);
    rig.MasterMoveDone(110);
    int w = -9;
    ASSERT_GT(rig.SlaveSearch(60, &w), 0);
    rig.MasterMoveDone(112);  // within 4: the window stays on the record, no search
    ASSERT_EQ(rig.af.SlaveWindowId(1), 2);
    ASSERT_EQ(rig.af.MasterDrivesSlave(), 0);
    rig.Pdaf(0, 1, 0);
    ASSERT_EQ(rig.af.PeakTrackingStart(0, 0, 3, true), 0);
    int frames = 0;
    while (rig.af.Core(0)->peakTracking != 0 && frames < 80) rig.Step(), frames++;
    ASSERT_LT(frames, 80) << "the peak tracking did not end";
    EXPECT_EQ(rig.af.SlaveWindowId(1), -1);
    bool const driven = rig.af.MasterDrivesSlave() != 0 || rig.SlaveSearching();
    EXPECT_TRUE(driven);
    int const n = rig.SlaveSearch(60, &w);
    std::printf(
        "[ figure ] peak tracking ended after %d frames: slave window %d, slave search of %d frames ended at "
        "%u\n",
        frames, w, n, unsigned(rig.cam[1].lens));
    EXPECT_GT(n, 0);
    EXPECT_EQ(w, -1);
    EXPECT_NEAR(rig.cam[1].lens, kFrameSharp, 6);
  });
}

// The two-camera estimate for the slave: window 2's position, 20 either
// side, on the 0-255 scale.
bool Estimate(unsigned long channel, CAFNorrow::sSlaveEstimate* e) {
  *e = {500, kWindow2Sharp, kWindow2Sharp + 20, kWindow2Sharp - 20, 255, 0};
  return channel == 1;
}

// The host's search list on the slave (channel 1).
std::vector<u8> const kHostList = {20, 70, 120, 170, 220};

// The slave with the host's list, driven by a master move done at 110 with
// the estimate's list in force, one frame on.
void DriveSlaveOverTheEstimate(SyncRig& rig) {
  std::vector<u8> host = kHostList;
  sAFSearchPos p{host.data(), u16(host.size())};
  ASSERT_EQ(rig.af.SearchPositionSet(1, &p, true), 0);
  CAFNorrow::slaveEstimateSource = &Estimate;
  rig.Pdaf(1, 1, 0);
  rig.MasterMoveDone(110);
  rig.Step();
}

// A slave driven again while its search over the estimate's list runs
// (a new phase-detection target) searches again, and at its end the
// host's own list is back in force, not the estimate's.
TEST(TwoCameraSyncFilter, ASlaveDrivenAgainMidSearchGetsTheHostsListBack) {
  OnBoard([] {
    SyncRig rig;
    ASSERT_NO_FATAL_FAILURE(DriveSlaveOverTheEstimate(rig));
    ASSERT_TRUE(rig.SlaveSearching());
    u8 during[256] = {};
    sAFSearchPos q{during, 256};
    ASSERT_EQ(rig.af.SearchPositionGet(1, &q), 0);
    std::vector<u8> const estimateList(during, during + q.count);
    EXPECT_NE(estimateList, kHostList);
    EXPECT_NE(std::find(estimateList.begin(), estimateList.end(), u8(kWindow2Sharp)), estimateList.end())
        << "the estimate's list steps from its centre";
    rig.MasterMoveDone(140);
    int w = -9;
    int const n = rig.SlaveSearch(60, &w);
    CAFNorrow::slaveEstimateSource = nullptr;
    ASSERT_GT(n, 0);
    EXPECT_NEAR(rig.cam[1].lens, kWindow2Sharp, 6);
    u8 back[256] = {};
    sAFSearchPos r{back, 256};
    ASSERT_EQ(rig.af.SearchPositionGet(1, &r), 0);
    std::printf("[ figure ] driven again mid-search: ended at %u after %d frames; list back: %u positions\n",
                unsigned(rig.cam[1].lens), n, unsigned(r.count));
    EXPECT_EQ(std::vector<u8>(back, back + r.count), kHostList);
  });
}

// Results the slave cannot use: a window beyond the 16 statistics windows
// gives the slaves none (logged), so its search steps on the frame's
// score; "no window" gives none without a log; a target outside 0-255 or
// not a number drives no slave (logged).
TEST(TwoCameraSyncFilter, BadWindowsAndTargetsAreRefused) {
  OnBoard([] {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
      u32 window;
      float target;
      int slaveWindow;
      bool drives;
    } const cases[] = {
        {16, 100, -1, true}, {0xFFFFFFFFu, 100, -1, true}, {1, 300, 1, false}, {1, -2, 1, false}, {1, nan, 1, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "window " << c.window << " target " << c.target);
      SyncRig rig;
      rig.Pdaf(1, 1, 0);
      rig.Step();
      rig.MasterMoveDone(c.target, c.window);
      EXPECT_EQ(rig.af.SlaveWindowId(1), c.slaveWindow);
      EXPECT_EQ(rig.af.MasterDrivesSlave(), c.drives ? 1 : 0);
      EXPECT_EQ(rig.af.PdafSyncTarget(0), c.drives ? s16(c.target) : -1);
      if (!c.drives) continue;
      int w = -9;
      ASSERT_GT(rig.SlaveSearch(60, &w), 0);
      EXPECT_EQ(w, -1);
      EXPECT_NEAR(rig.cam[1].lens, kFrameSharp, 6) << "the frame's own score";
    }
  });
}

// The focus under the flash, as the results show it frame by frame: the
// result's search-done, flash-done and in-flash bytes.
enum : u32 { kResultSearchDone = 11, kResultFlashAfComplete = 12, kResultInFlash = 859 };

struct FlashRun {
  int frames = 0;        // frames stepped
  int doneAt[2] = {0, 0};  // the frame of each channel's flash-done (0: none)
  int dones = 0;         // flash-done results on either channel
  int inFlash[2] = {0, 0};  // results marked in flash, per channel
  int searchEndAt[2] = {0, 0};  // the first search-done of each channel (0: none)
  bool doneWithSearch = true;  // every flash-done came with its channel's search-done
};

// A frame with `mark` on channel `on`, then frames until a flash-done and
// `after` frames more, or `limit` frames.
FlashRun RunFlash(SyncRig& rig, unsigned long on, sFocusFlashFrameMeta mark, int limit, int after = 3) {
  FlashRun run;
  rig.cam[on].flash = mark;
  for (int i = 1; i <= limit; ++i) {
    rig.Step();
    rig.cam[on].flash = {};
    run.frames = i;
    for (unsigned long c = 0; c < rig.channels; ++c) {
      run.inFlash[c] += rig.Result<u8>(c, kResultInFlash);
      if (run.searchEndAt[c] == 0 && rig.Result<u8>(c, kResultSearchDone) == 1) run.searchEndAt[c] = i;
      if (rig.Result<u8>(c, kResultFlashAfComplete) == 0) continue;
      run.dones++;
      run.doneAt[c] = i;
      run.doneWithSearch = run.doneWithSearch && rig.Result<u8>(c, kResultSearchDone) == 1;
    }
    if (run.dones > 0 && --after < 0) break;
  }
  return run;
}

bool Searching(SyncRig const& rig, unsigned long c) {
  u8 const os = rig.af.Core(c)->oneShot;
  return os != CAFAFE::kIdle && os != CAFAFE::kDone;
}

// The focus-assist pre-flash's frame: the channel's continuous focus gives
// way to a one-shot search from where the lens is, the results say the
// channel is in flash until the search ends, and the frame the search ends
// carries the flash-done, once; continuous focus is back on after it.
TEST(FlashFocusFilter, ASearchUnderTheFlashEndsWithOneFlashDone) {
  OnBoard([] {
    SyncRig rig(1, 1);
    ASSERT_EQ(rig.af.AllocateAFHistoryBuffers(0, 1, true), 0);
    for (int i = 0; i < 6; ++i) rig.Step();
    ASSERT_FALSE(Searching(rig, 0)) << "continuous focus settles on its reference first";
    unsigned v = 9;
    ASSERT_EQ(rig.af.PropertyRead(0, 0x701, &v), 0);
    ASSERT_EQ(v, 1u);
    u16 const from = rig.cam[0].lens;
    FlashRun const run = RunFlash(rig, 0, {1, 0, 0}, 80);
    std::printf("[ figure ] flash search from lens %u: flash-done at frame %d, lens %u (sharp at %d), %d in-flash "
                "results\n",
                unsigned(from), run.doneAt[0], unsigned(rig.cam[0].lens), kFrameSharp, run.inFlash[0]);
    ASSERT_GT(run.doneAt[0], 1) << "no flash-done";
    EXPECT_EQ(run.dones, 1);
    EXPECT_TRUE(run.doneWithSearch) << "the flash-done comes with the search's end";
    EXPECT_EQ(run.inFlash[0], run.doneAt[0] - 1) << "in flash from the marked frame until the done";
    EXPECT_NEAR(rig.cam[0].lens, kFrameSharp, 6);
    EXPECT_EQ(rig.af.InFlash(0), 0);
    ASSERT_EQ(rig.af.PropertyRead(0, 0x701, &v), 0);
    EXPECT_EQ(v, 1u) << "continuous focus back on";
  });
}

// Marks that start no search (a pre-flash mark, or no history buffers)
// leave the channel in flash with no done until the host holds focus; a
// second flash mark during the search starts it again, and its end gives
// one done.
TEST(FlashFocusFilter, MarksWithoutASearchAndASecondMark) {
  OnBoard([] {
    struct Case {
      char const* what;
      sFocusFlashFrameMeta mark;
      bool history;
    } const cases[] = {{"pre-flash mark", {0, 1, 0}, true}, {"no history buffers", {1, 0, 0}, false}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      SyncRig rig(1, 1);
      if (c.history) {
        ASSERT_EQ(rig.af.AllocateAFHistoryBuffers(0, 1, true), 0);
      }
      for (int i = 0; i < 6; ++i) rig.Step();
      u16 const lens = rig.cam[0].lens;
      FlashRun const run = RunFlash(rig, 0, c.mark, 12);
      EXPECT_EQ(run.dones, 0);
      EXPECT_EQ(run.inFlash[0], 12);
      EXPECT_EQ(rig.cam[0].lens, lens) << "no search";
      ASSERT_EQ(rig.af.UpdateSuspend(0, true), 0);
      rig.Step();
      EXPECT_EQ(rig.af.InFlash(0), 0) << "held focus ends the flash";
      ASSERT_EQ(rig.af.UpdateResume(0, true), 0);
    }
    SyncRig rig(1, 1);
    ASSERT_EQ(rig.af.AllocateAFHistoryBuffers(0, 1, true), 0);
    for (int i = 0; i < 6; ++i) rig.Step();
    FlashRun const first = RunFlash(rig, 0, {1, 0, 0}, 4);
    ASSERT_EQ(first.dones, 0);
    ASSERT_TRUE(Searching(rig, 0));
    u32 const samples = rig.af.Core(0)->scanCount;
    rig.cam[0].flash = {1, 0, 0};
    rig.Step();
    EXPECT_LT(rig.af.Core(0)->scanCount, samples) << "the second mark starts the search again";
    FlashRun const second = RunFlash(rig, 0, {}, 80);
    std::printf("[ figure ] second mark after %u samples: flash-done %d frames later, lens %u\n", unsigned(samples),
                second.doneAt[0], unsigned(rig.cam[0].lens));
    EXPECT_EQ(second.dones, 1);
    EXPECT_EQ(second.doneAt[0], second.searchEndAt[0]);
    EXPECT_EQ(rig.af.InFlash(0), 0);
  });
}

// Under behaviour 1 a flash on the master has its partner search too; with
// the focus pre-flash partner set (the focus-now hint's partner query) the
// flash-done comes once, when both searches have ended (here they visit
// the same positions and end on the same frame), not at the first end.
TEST(FlashFocusFilter, APreflashPairIsDoneWhenBothSearchesEnd) {
  OnBoard([] {
    SyncRig rig(1, 2);
    for (unsigned long c = 0; c < 2; ++c) {
      ASSERT_EQ(rig.af.AllocateAFHistoryBuffers(c, 1, true), 0);
    }
    u8 answer = 9;
    ASSERT_EQ(rig.af.FocusNowHintPreFlashFWGet(0, true, &answer), 0);
    EXPECT_EQ(answer, 1);
    for (int i = 0; i < 6; ++i) rig.Step();
    rig.cam[0].lens = 90;
    FlashRun const run = RunFlash(rig, 0, {1, 0, 0}, 90);
    std::printf("[ figure ] pair: searches ended at frames %d and %d, flash-done at frame %d on channel 1; lenses "
                "%u and %u\n",
                run.searchEndAt[0], run.searchEndAt[1], run.doneAt[1], unsigned(rig.cam[0].lens),
                unsigned(rig.cam[1].lens));
    EXPECT_EQ(run.dones, 1);
    ASSERT_GT(run.searchEndAt[0], 0);
    EXPECT_LE(run.searchEndAt[0], run.searchEndAt[1]);
    EXPECT_EQ(run.doneAt[1], run.searchEndAt[1]) << "the later search's end";
    EXPECT_EQ(rig.af.InFlash(0), 0);
    EXPECT_EQ(rig.af.InFlash(1), 0);
    EXPECT_NEAR(rig.cam[1].lens, kFrameSharp, 6);
  });
}

// A flash on the camera that is not the primary (channel 1), with no
// two-camera flash asked for, under behaviour 1: both cameras search, and
// each one's flash-done comes with its own search's end; channel 1's is
// not held for a partner nobody asked to wait for.
TEST(FlashFocusFilter, AFlashOnTheOtherCameraEndsOnItsOwnSearch) {
  OnBoard([] {
    SyncRig rig(1, 2);
    for (unsigned long c = 0; c < 2; ++c) {
      ASSERT_EQ(rig.af.AllocateAFHistoryBuffers(c, 1, true), 0);
    }
    for (int i = 0; i < 6; ++i) rig.Step();
    FlashRun const run = RunFlash(rig, 1, {1, 0, 0}, 90, 40);
    std::printf("[ figure ] flash on channel 1: searches ended at frames %d and %d, flash-done at frames %d and %d\n",
                run.searchEndAt[0], run.searchEndAt[1], run.doneAt[0], run.doneAt[1]);
    ASSERT_GT(run.searchEndAt[1], 0) << "no search under the flash";
    EXPECT_EQ(run.doneAt[1], run.searchEndAt[1]) << "channel 1's done waits";
    EXPECT_EQ(run.doneAt[0], run.searchEndAt[0]);
    EXPECT_TRUE(run.doneWithSearch);
    EXPECT_EQ(rig.af.InFlash(0), 0);
    EXPECT_EQ(rig.af.InFlash(1), 0);
  });
}

// Who is led, frame by frame: a slave (coordination on, not the focus
// master, behaviour 0 or slaves independent) with either master/slave
// switch on starts nothing on its own triggers; its frame takes the slave
// step only while its phase detection holds (state 1). A flash reaches the
// partner, and a master's ended search notifies, only with a switch on.
TEST(TwoCameraRoles, TheSwitchesAndPhaseDetectionDecideWhoIsLed) {
  struct Case {
    char const* what;
    CAFNorrow::sMultiCamRole role;  // coordination, master, behaviour, independent, aps, contrast, state
    bool controlled, slaveStep, flash, notifies;
  } const cases[] = {
      {"slave, behaviour 0, holding", {true, false, 0, true, true, true, 1}, true, true, true, false},
      {"slave, phase detection idle", {true, false, 0, true, true, true, 0}, true, false, true, false},
      {"slave, phase detection moving", {true, false, 0, true, true, true, 2}, true, false, true, false},
      {"slave, phase detection done", {true, false, 0, true, true, true, 4}, true, false, true, false},
      {"slave, contrast switch only", {true, false, 0, true, false, true, 1}, true, true, true, false},
      {"slave, position-sensing switch only", {true, false, 0, true, true, false, 1}, true, true, true, false},
      {"slave, both switches off", {true, false, 0, true, false, false, 1}, false, false, false, false},
      {"slave, behaviour 0 with slaves not independent", {true, false, 0, false, true, true, 1}, true, true, true,
       false},
      {"behaviour 1", {true, false, 1, false, true, true, 1}, false, false, true, false},
      {"behaviour 1, slaves independent", {true, false, 1, true, true, true, 1}, true, true, true, false},
      {"the focus master", {true, true, 0, true, true, true, 1}, false, false, true, true},
      {"the focus master, both switches off", {true, true, 0, true, false, false, 1}, false, false, false, false},
      {"coordination off", {false, false, 0, true, true, true, 1}, false, false, false, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CAFNorrow::SlaveUnderMasterControl(c.role), c.controlled);
    EXPECT_EQ(CAFNorrow::SlaveStepRuns(c.role), c.slaveStep);
    EXPECT_EQ(CAFNorrow::FlashReachesPartner(c.role), c.flash);
    EXPECT_EQ(CAFNorrow::MasterNotifies(c.role), c.notifies);
  }
}

// Frames until channel c's one-shot has ended (-1: not within `limit`).
int OneShotEnds(SyncRig& rig, unsigned long c, int limit) {
  for (int i = 1; i <= limit; ++i) {
    rig.Step();
    if (rig.af.Core(c)->oneShot == CAFAFE::kDone || rig.af.Core(c)->oneShot == CAFAFE::kIdle) return i;
  }
  return -1;
}

// Behaviour 0 with phase detection holding on both cameras. With the
// master/slave switches on (properties 6 and 7) the slave is led: its own
// one-shot takes no step, the master's ended one-shot drives the slave's
// search, and a flash frame on the master retriggers it. With both off
// each camera is its own: the slave's one-shot runs to its end, the
// master's end drives nothing and a flash frame sets nothing. A manual
// move on the led slave waits until the switches go off.
TEST(TwoCameraSyncFilter, TheMasterSlaveSwitchesOffLeaveEachCameraToItself) {
  OnBoard([] {
    for (bool on : {true, false}) {
      SCOPED_TRACE(on ? "switches on" : "switches off");
      SyncRig rig;
      if (!on) {
        ASSERT_EQ(rig.af.PropertyWrite(1, 6, 0, -1), 0);
        ASSERT_EQ(rig.af.PropertyWrite(0, 7, 0, -1), 0);
      }
      rig.Pdaf(1, 1, 0);
      rig.Pdaf(0, 1, 0);
      rig.Step();
      u16 const before = rig.cam[1].lens;
      ASSERT_EQ(rig.af.OneShot(1, true), 0);
      int const own = OneShotEnds(rig, 1, 60);
      std::printf("[ figure ] %s: the slave's own one-shot %s, lens %u -> %u\n", on ? "led" : "on its own",
                  own > 0 ? "ended" : "held", unsigned(before), unsigned(rig.cam[1].lens));
      if (on) {
        EXPECT_EQ(own, -1) << "a led slave stepped its own search";
        EXPECT_EQ(rig.cam[1].lens, before);
        EXPECT_EQ(rig.af.AfDone(1), 0);
      } else {
        EXPECT_GT(own, 0);
        EXPECT_NEAR(rig.cam[1].lens, kFrameSharp, 6);
        EXPECT_EQ(rig.af.AfDone(1), 1);
      }
      ASSERT_EQ(rig.af.OneShot(0, true), 0);
      ASSERT_GT(OneShotEnds(rig, 0, 60), 0) << "the master's search did not end";
      EXPECT_EQ(rig.af.MasterDrivesSlave(), on ? 1 : 0);
      if (on) {
        int w = -9;
        EXPECT_GT(rig.SlaveSearch(60, &w), 0) << "the master's end drove no slave search";
        EXPECT_NEAR(rig.cam[1].lens, kFrameSharp, 6);
      }
      rig.cam[0].flash = {1, 0, 0};
      rig.Step();
      rig.cam[0].flash = {};
      EXPECT_EQ(rig.af.MasterRetrigger(), on ? 1 : 0);
      // A manual move on a led slave waits until it is led no more.
      ASSERT_EQ(rig.af.FocusPosOverride(1, 120, true), 0);
      for (int i = 0; i < 3; ++i) rig.Step();
      EXPECT_EQ(rig.cam[1].lens == 120, !on);
      if (!on) continue;
      ASSERT_EQ(rig.af.PropertyWrite(0, 6, 0, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 7, 0, -1), 0);
      rig.Step();
      EXPECT_EQ(rig.cam[1].lens, 120) << "the move once the switches are off";
    }
  });
}

// Under behaviour 0 a slave whose phase detection does not hold (no result
// yet) takes no slave step: the search the master's end asked for waits,
// and starts one frame after the slave's phase detection holds. The
// master's afDone is 0 while its search runs and 1 once it has ended.
TEST(TwoCameraSyncFilter, ASlaveIsLedOnlyWhileItsPhaseDetectionHolds) {
  OnBoard([] {
    SyncRig rig;
    rig.Pdaf(0, 1, 0);
    rig.Step();
    ASSERT_EQ(rig.af.OneShot(0, true), 0);
    int running = 0, doneWhileRunning = 0;
    for (int i = 0; i < 60 && rig.af.Core(0)->oneShot != CAFAFE::kDone; ++i) {
      rig.Step();
      if (rig.af.Core(0)->oneShot == CAFAFE::kDone) break;
      running++;
      doneWhileRunning += rig.af.AfDone(0);
    }
    ASSERT_EQ(rig.af.Core(0)->oneShot, CAFAFE::kDone) << "the master's search did not end";
    EXPECT_GT(running, 3);
    EXPECT_EQ(doneWhileRunning, 0) << "afDone set while the master searched";
    EXPECT_EQ(rig.af.AfDone(0), 1);
    EXPECT_EQ(rig.af.MasterDrivesSlave(), 1);
    for (int i = 0; i < 6; ++i) {
      rig.Step();
      EXPECT_FALSE(rig.SlaveSearching()) << "frame " << i << ": led without phase detection holding";
    }
    EXPECT_EQ(rig.af.MasterDrivesSlave(), 1) << "the search asked for is still due";
    rig.Pdaf(1, 1, 0);
    rig.Step();
    EXPECT_FALSE(rig.SlaveSearching()) << "one frame as usual first";
    int w = -9;
    EXPECT_GT(rig.SlaveSearch(60, &w), 0);
    EXPECT_NEAR(rig.cam[1].lens, kFrameSharp, 6);
    EXPECT_EQ(rig.af.AfDone(1), 1);
  });
}

// afDone: a manual move is 0 until the lens is seen where it was sent,
// then 1; a flash frame clears it on every channel; so does a change of
// the frame's roles.
TEST(TwoCameraSyncFilter, AfDoneFollowsMovesFlashesAndRoleChanges) {
  OnBoard([] {
    SyncRig rig(1);
    rig.Pdaf(0, 1, 0);
    rig.Pdaf(1, 1, 0);
    rig.Step();
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 0, -1), 0);
    for (unsigned long c : {0ul, 1ul}) {
      ASSERT_EQ(rig.af.FocusPosOverride(c, 90, true), 0);
    }
    rig.Step();
    EXPECT_EQ(rig.cam[0].lens, 90);
    EXPECT_EQ(rig.af.AfDone(0), 0) << "the move is posted, not yet seen";
    rig.Step();
    EXPECT_EQ(rig.af.AfDone(0), 1);
    EXPECT_EQ(rig.af.AfDone(1), 1);
    rig.cam[1].flash = {0, 1, 0};
    rig.Step();
    rig.cam[1].flash = {};
    EXPECT_EQ(rig.af.AfDone(0), 0) << "a flash frame on channel 1 clears channel 0's too";
    EXPECT_EQ(rig.af.AfDone(1), 0);
    ASSERT_EQ(rig.af.FocusPosOverride(1, 120, true), 0);
    rig.Step(), rig.Step();
    ASSERT_EQ(rig.af.AfDone(1), 1);
    rig.cam[1].focusMaster = 1;  // a role change on channel 1
    rig.Step();
    EXPECT_EQ(rig.af.AfDone(1), 0);
  });
}

// The frame's roles: a change of its focus master or primary-camera flag
// while two-camera focus is on drops the slave window the master's move
// left on the slave; no change, coordination off, or the focus hint on
// (which is only told of the change) keeps it.
TEST(TwoCameraSyncFilter, ARoleChangeDropsTheSlaveWindow) {
  OnBoard([] {
    struct Case {
      char const* what;
      u8 master1, primary1;  // channel 1's flags after the change (before: 0 and 0)
      bool coordinationOff, hint;
      int window;
    } const cases[] = {
        {"no change", 0, 0, false, false, 2},        {"master flag", 1, 0, false, false, -1},
        {"primary flag", 0, 1, false, false, -1},    {"both flags", 1, 1, false, false, -1},
        {"coordination off", 1, 1, true, false, 2},  {"focus hint on", 1, 1, false, true, 2},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      SyncRig rig(1);  // behaviour 1: the master's move sets the slave window and drives nothing
      rig.cam[0].focusMaster = rig.cam[0].primary = 1;
      rig.Pdaf(1, 1, 0);
      rig.Step();
      rig.MasterMoveDone(150, 2);
      ASSERT_EQ(rig.af.SlaveWindowId(1), 2);
      if (c.coordinationOff) {
        ASSERT_EQ(rig.af.PropertyWrite(0, 0x72B, 0, -1), 0);
      }
      u8 const on = 1;
      if (c.hint) {
        ASSERT_EQ(rig.af.FocusNowHintFWParamsSet(0, &on, true), 0);
      }
      rig.cam[1].focusMaster = c.master1;
      rig.cam[1].primary = c.primary1;
      rig.Step();
      EXPECT_EQ(rig.af.SlaveWindowId(1), c.window);
      if (c.hint) {
        EXPECT_EQ(rig.af.Hint(1)->roleChanged, 1);
      }
      for (int i = 0; i < 4; ++i) rig.Step();
      EXPECT_EQ(rig.af.SlaveWindowId(1), c.window) << "later frames of the same roles";
    }
  });
}

// A slave search running when the roles change is aborted: nothing more
// is due from the master, the window goes and the host's list, which the
// estimate's took the place of, is back. A one-shot the host starts on
// the new master, just before it sets the master flag (0x72B), runs on.
TEST(TwoCameraSyncFilter, ARoleChangeAbortsTheSlaveSearchButNotTheHostsOneShot) {
  OnBoard([] {
    SyncRig rig;
    rig.cam[0].focusMaster = rig.cam[0].primary = 1;
    ASSERT_NO_FATAL_FAILURE(DriveSlaveOverTheEstimate(rig));
    CAFNorrow::slaveEstimateSource = nullptr;
    ASSERT_TRUE(rig.SlaveSearching());
    ASSERT_EQ(rig.af.SlaveWindowId(1), 2);
    std::swap(rig.cam[0].focusMaster, rig.cam[1].focusMaster);
    std::swap(rig.cam[0].primary, rig.cam[1].primary);
    rig.Step();
    EXPECT_FALSE(rig.SlaveSearching());
    EXPECT_EQ(rig.af.SlaveWindowId(1), -1);
    EXPECT_EQ(rig.af.MasterDrivesSlave(), 0);
    u8 back[256] = {};
    sAFSearchPos r{back, 256};
    ASSERT_EQ(rig.af.SearchPositionGet(1, &r), 0);
    EXPECT_EQ(std::vector<u8>(back, back + r.count), kHostList);
    // Channel 1 now leads: the host's one-shot, then its master flag.
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x72B, 0, -1), 0);
    ASSERT_EQ(rig.af.OneShot(1, true), 0);
    ASSERT_EQ(rig.af.PropertyWrite(1, 0x72B, 1, -1), 0);
    int frames = 0;
    while (frames < 60 && (frames == 0 || rig.SlaveSearching())) rig.Step(), frames++;
    std::printf("[ figure ] roles swapped mid slave search: search aborted, list back (%u positions); the new "
                "master's one-shot ran %d frames, ended at %u\n",
                unsigned(r.count), frames, unsigned(rig.cam[1].lens));
    EXPECT_GT(frames, 3) << "the one-shot was aborted";
    EXPECT_LT(frames, 60);
    EXPECT_NEAR(rig.cam[1].lens, kFrameSharp, 30) << "it ended on the host list's nearest to the peak";
  });
}

// Property 0x736 holds search starts from the next frame of any channel
// until a frame of the focus master outside a flash sequence; a flash
// sequence alone holds them on its own frames. A one-shot the host asked
// for meanwhile (0x718: it waits for a frame) starts on the first frame
// nothing holds; with no focus master the hold stays.
TEST(TwoCameraSyncFilter, HoldSearchKeepsStartsBackUntilTheMastersFrameOutsideAFlashSequence) {
  OnBoard([] {
    struct Case {
      char const* what;
      u8 hold, master;
      int flashFrames, startsOn;  // the step the search starts on (-1: none in 8)
    } const cases[] = {
        {"hold, master, no flash sequence", 1, 1, 0, 2},
        {"hold over a 3-frame flash sequence", 1, 1, 3, 4},
        {"a flash sequence alone", 0, 1, 3, 4},
        {"no hold", 0, 1, 0, 1},
        {"hold without a focus master", 1, 0, 0, -1},
    };
    for (Case const& c : cases) {
      SyncRig rig;
      rig.cam[0].focusMaster = rig.cam[0].primary = c.master;
      rig.Step();  // the roles taken
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x718, 1, -1), 0);
      if (c.hold) {
        ASSERT_EQ(rig.af.PropertyWrite(0, 0x736, 1, -1), 0);
      }
      ASSERT_EQ(rig.af.OneShot(0, true), 0);
      int startsOn = -1;
      for (int i = 1; i <= 8 && startsOn < 0; ++i) {
        rig.cam[0].flash.flashSequence = i <= c.flashFrames ? 1 : 0;
        rig.Step();
        if (rig.af.Core(0)->oneShot != CAFAFE::kIdle) {
          startsOn = i;
        } else if (c.hold && c.master) {
          EXPECT_EQ(rig.af.HoldSearch(), 1) << c.what << ", step " << i;
        }
      }
      std::printf("%s: search starts on step %d\n", c.what, startsOn);
      EXPECT_EQ(startsOn, c.startsOn) << c.what;
      if (c.master) {
        EXPECT_EQ(rig.af.HoldSearch(), 0) << c.what;
      }
    }
  });
}

// In two-camera focus the focus master's frames leave their hint capture
// flags (the exposure settled stands for them) for every channel's hint;
// without two-camera focus, with the master's exposure moving, or with no
// frame marked focus master, the copy stays clear.
TEST(TwoCameraSyncFilter, FocusMastersHintCaptureFlagsAreKeptForEveryChannel) {
  OnBoard([] {
    struct Case {
      char const* what;
      u32 leads;
      u8 master;
      bool masterMoves, kept;
    } const cases[] = {
        {"master leads, settled", 1, 1, false, true},
        {"no two-camera focus", 0, 1, false, false},
        {"master's exposure moving", 1, 1, true, false},
        {"no frame marked focus master", 1, 0, false, false},
    };
    for (Case const& c : cases) {
      SyncRig rig;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x72B, c.leads, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);  // the focus hint
      rig.cam[0].focusMaster = rig.cam[0].primary = c.master;
      for (int i = 0; i < 12; ++i) {
        rig.cam[1].exposureUs = i % 2 ? 10000 : 12000;  // the slave's own flags clear throughout
        if (c.masterMoves) rig.cam[0].exposureUs = i % 2 ? 12000 : 10000;
        rig.Step();
      }
      std::printf("%s: the master's flags %u\n", c.what, (unsigned)rig.af.MasterHintCaptureFlags());
      EXPECT_EQ(rig.af.MasterHintCaptureFlags(), c.kept ? 1 : 0) << c.what;
      if (c.kept) {
        rig.af.ChannelStart(1);
        EXPECT_EQ(rig.af.MasterHintCaptureFlags(), 0) << "a channel start clears the copy";
      }
    }
  });
}

}  // namespace

// A bracket wait for both cameras (its parameter set) while the led slave
// holds its own one-shot or a manual move (neither steps until the master
// drives it): the held work sends the lens nothing, so the wait ends after
// its settle time, not at its 3.9 s limit. The slave's search, once its
// master drives it, does hold the wait until it has ended.
TEST(TwoCameraSyncFilter, ALedSlavesHeldWorkDoesNotHoldTheBracketWait) {
  OnBoard([] {
    for (bool manual : {false, true}) {
      SCOPED_TRACE(manual ? "a held manual move" : "a held one-shot");
      SyncRig rig;
      rig.Pdaf(1, 1, 0);
      rig.Pdaf(0, 1, 0);
      rig.Step();
      u16 const before = rig.cam[1].lens;
      if (manual) ASSERT_EQ(rig.af.FocusPosOverride(1, 120, true), 0);
      else ASSERT_EQ(rig.af.OneShot(1, true), 0);
      for (int i = 0; i < 3; ++i) rig.Step();
      ASSERT_EQ(rig.cam[1].lens, before) << "the slave's work was not held";
      ASSERT_EQ(rig.af.FocusAndSuspendForBracketParams(0, 100000), 0);  // 100 ms
      int result = 99;
      bool done = false;
      fwtest::SpawnTask("BRACKET", 40, [&] {
        result = rig.af.FocusAndSuspendForBracket(0, true);
        done = true;
      });
      KS_delay(0, 2);
      int frames = 0;
      for (; frames < 150 && !done; ++frames) {
        KS_delay(0, 33);
        rig.Step();
      }
      std::printf("[ figure ] %s on the led slave: the pair's bracket wait answered after %d frames (33 ms apart)\n",
                  manual ? "manual move" : "one-shot", frames);
      ASSERT_TRUE(done);
      EXPECT_EQ(result, 0);
      EXPECT_LE(frames, 6) << "the wait ran on for the held work";
      EXPECT_EQ(rig.cam[1].lens, before);
      EXPECT_TRUE(rig.af.SuspendedForBracket(1));
    }
    // Driven by its master, the slave's search holds the wait.
    SyncRig rig;
    rig.Pdaf(1, 1, 0);
    rig.Pdaf(0, 1, 0);
    rig.Step();
    ASSERT_EQ(rig.af.OneShot(0, true), 0);
    ASSERT_GT(OneShotEnds(rig, 0, 60), 0) << "the master's search did not end";
    ASSERT_EQ(rig.af.MasterDrivesSlave(), 1);
    rig.Step();
    rig.Step();
    ASSERT_TRUE(rig.SlaveSearching()) << "the master's end drove no slave search";
    ASSERT_EQ(rig.af.FocusAndSuspendForBracketParams(0, 100000), 0);
    bool done = false;
    fwtest::SpawnTask("BRACKET", 40, [&] {
      rig.af.FocusAndSuspendForBracket(0, true);
      done = true;
    });
    KS_delay(0, 2);
    int searchFrames = 0;
    for (int i = 0; i < 150 && !done; ++i) {
      KS_delay(0, 33);
      rig.Step();
      if (rig.SlaveSearching()) {
        searchFrames++;
        EXPECT_FALSE(done) << "answered while the slave searched";
      }
    }
    EXPECT_TRUE(done);
    EXPECT_GT(searchFrames, 3);
    EXPECT_FALSE(rig.SlaveSearching());
  });
}
