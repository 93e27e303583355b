// Time-of-flight frame sequences through the capture commands: frames,
// offset frames and preloads kept by id, sequence sets refused or taken,
// and the banks and bank cycle a recording time-of-flight sensor receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CaptureStandIn.h"
#include "bases/CStrobeDriver.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/NVMParser/CNVStorage.h"
#include "drivers/isp/CISPTimerVuno.h"
#include "filters/IC/CICTofFrameSeq.h"
#include "fwtest/board_test.h"
#include "fwtest/framework.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using namespace ictest;
using Seq = CICTofFrameSeq;

bool Logged(std::string const& text) { return fwtest::LogText().find(text) != std::string::npos; }

std::string Hex(u32 v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// A time-of-flight sensor noting each call of its view; the first call whose
// note starts with `fail` answers 1.
class TofSensor : public StubSensor {
 public:
  int IsTofSensor() override { return 1; }
  u8 IsStreaming() override { return streamingNow; }
  int TofRevisionGet(u32* r) override {
    *r = revision;
    return 0;
  }
  int TofBankFrameSet(sCIspTofBankCommandParams const* p, u8 const* c, bool* changed, u16* id) override {
    config.assign(c, c + sCIspTofFrameConfig::kBytes);
    *changed = true;
    return Note("frame " + std::to_string(p->bank) + " id " + std::to_string(*id));
  }
  int TofBankFrameSetES1(sCIspTofBankCommandParams const* p, u8 const* c, bool* changed) override {
    config.assign(c, c + sCIspTofFrameConfig::kBytes);
    *changed = true;
    return Note("frameES1 " + std::to_string(p->bank));
  }
  int TofBankOffsetSet(sCIspTofBankCommandParams const* p, bool*, sCIspTofBankXyShiftParams const* s, u8 const*,
                       u32 id, u32 mask, sCIspTofOffsetDurations const*) override {
    return Note("offset " + std::to_string(p->bank) + " shift " + std::to_string(s->x) + " " + std::to_string(s->y) +
                " id " + std::to_string(id) + " mask " + Hex(mask));
  }
  int TofGlobalConfigSet(u8 const* c, bool*, u32 mask) override {
    global.assign(c, c + sCIspTofGlobalConfig::kBytes);
    return Note("global " + Hex(mask));
  }
  int TofGlobalConfigSetES1(u8 const* c, bool*, u32 mask) override {
    global.assign(c, c + 66);
    return Note("globalES1 " + Hex(mask));
  }
  int TofBankUpdateBegin() override { return Note("begin"); }
  int TofBankUpdateEnd() override { return Note("end"); }
  int TofBankCycleSet(u8 const* f) override {
    std::string s = "cycle";
    for (int i = 0; i < 5; ++i) s += " " + std::to_string(f[i]);
    return Note(s);
  }
  int TofSequencerHold(bool on) override { return Note(on ? "hold 1" : "hold 0"); }
  int FrameSyncModeSet(u32 mode) override {
    syncMode = mode;
    return Note("sync " + std::to_string(mode));
  }
  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override {
    Note("special " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
         std::to_string(d));
    return a == 7 ? dnl : specialAnswer;
  }
  u32 FrameSyncModeGet() override { return syncMode; }
  u32 TofPllGet() override { return pll; }
  int TofPllSet(u32 p, bool restart) override {
    pll = p;
    return Note("pll " + std::to_string(p) + (restart ? " restart" : ""));
  }
  int TofSyncRestart(u32 mode, u32 flags) override {
    return Note("sync restart " + std::to_string(mode) + " " + std::to_string(flags));
  }
  int TofFrameDelaySet(u32 ns) override {
    delayNs = ns;
    return Note("delay " + std::to_string(ns));
  }
  int TofInternalFSyncStart() override { return Note("fsync start"); }
  int TofModuleNVMSet(u8 const* b, u32 n) override {
    nvm.assign(b, b + n);
    return Note("nvm " + std::to_string(n));
  }
  int TofModuleInfoGet(sCIspTofModuleInfo* info) override {
    *info = calibration;
    return Note("module info");
  }
  int LpdpLinkTraining() override { return Note("link training"); }
  // With `traceStreams` the stream's stops and starts are noted as well.
  int StreamingStart() override {
    if (traceStreams) Note("stream start");
    return StubSensor::StreamingStart();
  }
  int StreamingStop() override {
    if (traceStreams) Note("stream stop");
    return StubSensor::StreamingStop();
  }
  using StubSensor::StreamingStart;
  u32 syncMode = 0, pll = 800, delayNs = 0;
  int specialAnswer = 0, dnl = 0;
  bool traceStreams = false;
  sCIspTofModuleInfo calibration = {};
  std::vector<u8> nvm;
  int Note(std::string const& s) {
    calls.push_back(s);
    bool const failing = !fail.empty() && s.rfind(fail, 0) == 0;
    if (failing) fail.clear();
    return failing ? 1 : 0;
  }
  std::string Last(std::string const& prefix) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->rfind(prefix, 0) == 0) return *it;
    return "";
  }
  std::vector<std::string> calls;
  std::string fail;
  u8 streamingNow = 0;
  u32 revision = 1;
  std::vector<u8> config, global;
};

// A frame: one modulation entry (period 10 ticks, count 1), TE and TP
// pulse counts, every spot at (135, 100) and the intensity word 0x1234.
sCIspTofFrameConfig Config(u32 te = 100000, u32 tp = 10000) {
  sCIspTofFrameConfig c = {};
  u8* g = c.b + sCIspTofFrameConfig::kGlobal;
  g[2] = 10;
  g[3] = 1;
  memcpy(c.b + sCIspTofFrameConfig::kTE, &te, 4);
  memcpy(c.b + sCIspTofFrameConfig::kTP, &tp, 4);
  memset(c.b + sCIspTofFrameConfig::kSpx, 135, 144);
  memset(c.b + sCIspTofFrameConfig::kSpy, 100, 144);
  g[130] = 0x34;
  g[131] = 0x12;
  return c;
}

struct TofRig : Rig {
  explicit TofRig(u32 revision = 1) {
    tof.revision = revision;
    cap.SensorSet(&tof);
    Up();
    cap.ConfigurationSet(0, 0, true);
    seq = cap.TofFrameSeqGet();
  }
  int Frame(u32 id, u8 bank, sCIspTofFrameConfig c = Config()) {
    sCIspTofBankCommandParams p = {bank, {}};
    return cap.TofFrameSet(0, &p, &c, id);
  }
  int Offset(u32 id, u8 bank, sCIspTofBankXyShiftParams shift, u32 mask, sCIspTofGlobalConfig g = {}) {
    sCIspTofBankCommandParams p = {bank, {}};
    u8 two[2] = {7, 8};
    return cap.TofOffsetFrameSet(0, &p, &shift, two, &g, id, mask);
  }
  int Preload(u8 bank, sCIspTofFrameConfig c = Config()) {
    sCIspTofBankCommandParams p = {bank, {}};
    return cap.TofPreloadFrameSet(0, &p, &c);
  }
  int Sequences(std::vector<sCIspTofFrameSequence> const& s, u8 tbc) {
    sCIspTofFrameSequences set = {};
    set.count = u8(s.size());
    set.tbc = tbc;
    std::copy(s.begin(), s.begin() + std::min<size_t>(s.size(), 16), set.seq);
    return cap.TofFrameSequenceSet(0, &set);
  }
  // The records of sequence 0 as {id, bank} and their frames in order.
  std::vector<Seq::sHeader const*> Records(u32 s = 0) const {
    std::vector<Seq::sHeader const*> v;
    if (s < seq->SequenceCount())
      for (Seq::sHeader const* h = seq->Sequence(s).head; h != nullptr; h = h->next) v.push_back(h);
    return v;
  }
  static Seq::sFrame const* AsFrame(Seq::sHeader const* h) { return reinterpret_cast<Seq::sFrame const*>(h); }
  static Seq::sOffsetFrame const* AsOffset(Seq::sHeader const* h) {
    return reinterpret_cast<Seq::sOffsetFrame const*>(h);
  }
  static u32 Count(Seq::sHeader const* h) {
    u32 n = 0;
    for (; h != nullptr; h = h->next) ++n;
    return n;
  }
  TofSensor tof;
  Seq* seq = nullptr;
};

using Calls = std::vector<std::string>;

// Sequences made before streaming load at the capture start; made while
// streaming they load at once with the sequencer held. A set replaces the
// last, whose frames go back to the pool, and the stream's stop returns
// every frame.
TEST(TofFrameSequences, BanksLoadAtStreamStartOrAtOnceWhileStreaming) {
  OnBoard([] {
    TofRig rig;
    ASSERT_NE(rig.seq, nullptr);
    EXPECT_EQ(rig.Frame(1, 0), 0);
    EXPECT_EQ(rig.Frame(2, 1), 0);
    EXPECT_EQ(rig.Sequences({{1, 2, 1}}, 2), 0);
    EXPECT_TRUE(rig.tof.calls.empty());
    EXPECT_TRUE(rig.seq->ConfigurePending());
    EXPECT_TRUE(Logged("TofFrameSeqCreateSequence N=1 TBC=2 0=1,2,1 1=0,0,0"));

    rig.cap.CaptureStart(0);
    rig.Settle();
    rig.cap.StreamingStart(0);
    rig.Settle();
    EXPECT_EQ(rig.tof.calls, (Calls{"begin", "frame 0 id 1", "global ffffffff", "end", "begin", "frame 1 id 2",
                                    "global ffffffff", "end", "cycle 0 1 4 4 2"}));
    EXPECT_FALSE(rig.seq->ConfigurePending());
    // Sensor byte order: the id and TE big-endian; the firmware's copy keeps
    // the host's order with the id written in.
    EXPECT_EQ(rig.tof.config[4], 0);
    EXPECT_EQ(rig.tof.config[5], 2);
    EXPECT_EQ(rig.tof.config[sCIspTofFrameConfig::kTE + 1], 0x01);  // 100000 = 0x000186A0
    EXPECT_EQ(rig.tof.config[sCIspTofFrameConfig::kTE + 3], 0xA0);
    EXPECT_EQ(rig.seq->NextFrameConfig(1)[4], 2);
    EXPECT_EQ(rig.seq->ChangeCount(1), 1);

    rig.tof.calls.clear();
    rig.tof.streamingNow = 1;
    EXPECT_EQ(rig.Frame(5, 2), 0);
    EXPECT_EQ(rig.Frame(6, 3), 0);
    EXPECT_EQ(rig.Sequences({{5, 6, 1}}, 2), 0);
    EXPECT_EQ(rig.tof.calls, (Calls{"hold 1", "begin", "frame 2 id 5", "global ffffffff", "end", "begin",
                                    "frame 3 id 6", "global ffffffff", "end", "cycle 2 3 4 4 2", "hold 0"}));
    EXPECT_EQ(rig.seq->FreeFrames(), Seq::kFramePool - 2);

    // A frame inside the running sequence waits in the runtime updates.
    EXPECT_EQ(rig.Frame(6, 3), 0);
    EXPECT_EQ(TofRig::Count(rig.seq->RuntimeUpdates()), 1u);
    EXPECT_EQ(rig.Frame(9, 0), 0);
    EXPECT_EQ(TofRig::Count(rig.seq->NewFrames()), 1u);
    // The stream's stop returns them.
    rig.cap.CaptureStop(0, 0);
    rig.Rig::Frame();
    rig.Settle(10);
    EXPECT_EQ(rig.tof.stops, 1);
    EXPECT_TRUE(Logged("TofFrameSeqReset free runtime update frame id=6"));
    EXPECT_TRUE(Logged("TofFrameSeqReset free new frame id=9"));
    EXPECT_EQ(rig.seq->FreeFrames(), u32(Seq::kFramePool));
    EXPECT_EQ(rig.seq->SequenceCount(), 0u);
  });
}

// A pending preload loads first and leaves sequence 0 only its first record
// as a bank's first frame.
TEST(TofFrameSequences, PreloadLoadsBeforeTheSequence) {
  OnBoard([] {
    TofRig rig;
    rig.tof.streamingNow = 1;
    EXPECT_EQ(rig.Preload(2), 0);
    EXPECT_EQ(rig.seq->PreloadMask(), 4);
    EXPECT_EQ(rig.Frame(1, 0), 0);
    EXPECT_EQ(rig.Frame(2, 1), 0);
    EXPECT_EQ(rig.Sequences({{1, 2, 1}}, 2), 0);
    EXPECT_EQ(rig.tof.calls, (Calls{"hold 1", "begin", "frame 2 id 0", "global ffffffff", "end", "begin",
                                    "frame 0 id 1", "global ffffffff", "end", "cycle 0 1 4 4 2", "hold 0"}));
    EXPECT_EQ(rig.seq->PreloadMask(), 0);
  });
}

// Refused sets and records: the answer, the line logged, and the frames
// waiting for a sequence untouched.
TEST(TofFrameSequences, RefusedSetsAndRecordsChangeNothing) {
  OnBoard([] {
    TofRig rig;
    for (u32 id : {5u, 6u, 8u}) ASSERT_EQ(rig.Frame(id, 0), 0);
    std::vector<sCIspTofFrameSequence> three = {{10, 12, 1}, {20, 25, 1}, {11, 30, 1}};
    std::vector<int> order = {0, 1, 2};
    do {
      std::vector<sCIspTofFrameSequence> s;
      for (int i : order) s.push_back(three[i]);
      EXPECT_NE(rig.Sequences(s, 2), 0);
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_TRUE(Logged("Sequences overlap [10,12], [11,30]"));
    std::vector<sCIspTofFrameSequence> many(17, {40, 40, 1});
    for (u16 i = 0; i < 17; ++i) many[i] = {u16(40 + i), u16(40 + i), 1};
    struct Row {
      char const* what;
      std::function<int()> send;
      char const* logged;
    } rows[] = {
        {"17 sequences", [&] { return rig.Sequences(many, 2); }, "17 sequences refused (at most 16)"},
        {"id 7 missing", [&] { return rig.Sequences({{5, 8, 1}}, 2); }, "Sequence error for [5,8]"},
        {"first above last", [&] { return rig.Sequences({{8, 5, 1}}, 2); }, "Sequence error for [8,5]"},
        {"frame for bank 4", [&] { return rig.Frame(9, 4); }, "id=9 refused: bank 4 (banks 0-3)"},
        {"preload for bank 4", [&] { return rig.Preload(4); }, "TofPreloadFrame: bank 4 refused"},
        {"offset frame for bank 200", [&] { return rig.Offset(9, 200, {0, 0}, 0); }, "bank 200 (banks 0-3)"},
        {"17 modulation entries",
         [&] {
           sCIspTofFrameConfig c = Config();
           c.b[sCIspTofFrameConfig::kGlobal] = 16;
           return rig.Frame(9, 0, c);
         },
         "frame id=9 refused: 17 modulation entries"},
        {"offset with 256 entries",
         [&] {
           sCIspTofGlobalConfig g = {};
           g.b[0] = 255;
           return rig.Offset(9, 0, {0, 0}, 0, g);
         },
         "offset frame id=9 refused: 256 modulation entries"},
    };
    for (auto& r : rows) {
      SCOPED_TRACE(r.what);
      EXPECT_NE(r.send(), 0);
      EXPECT_TRUE(Logged(r.logged));
    }
    EXPECT_TRUE(Logged("TofFrameSeqExtractSequence failed for sequence: 0"));
    EXPECT_EQ(TofRig::Count(rig.seq->NewFrames()), 3u);
    EXPECT_EQ(rig.seq->FreeFrames(), Seq::kFramePool - 3);
    EXPECT_EQ(rig.seq->PreloadMask(), 0);
    EXPECT_TRUE(rig.tof.calls.empty());
    // Ranges that only touch are taken.
    EXPECT_EQ(rig.Sequences({{5, 6, 1}, {8, 8, 1}}, 2), 0);
    EXPECT_EQ(rig.seq->SequenceCount(), 2u);
  });
}

// A frame with an id already waiting replaces it; the old one is free again.
// A full pool refuses the next frame.
TEST(TofFrameSequences, SameIdReplacesTheWaitingFrame) {
  OnBoard([] {
    TofRig rig;
    EXPECT_EQ(rig.Frame(7, 1, Config(100000, 1000)), 0);
    EXPECT_EQ(rig.Frame(7, 1, Config(200000, 2000)), 0);
    EXPECT_EQ(TofRig::Count(rig.seq->NewFrames()), 1u);
    EXPECT_EQ(rig.seq->FreeFrames(), Seq::kFramePool - 1);
    EXPECT_EQ(rig.Sequences({{7, 7, 1}}, 1), 0);
    u32 te;
    memcpy(&te, rig.seq->LastLoaded(1).config.b + sCIspTofFrameConfig::kTE, 4);
    EXPECT_EQ(te, 200000u);
    EXPECT_NEAR(rig.seq->LastLoaded(1).te, 200000 * 10 / 1.2e9, 1e-9);
    // The pool bounds the frames waiting: the next one is refused.
    u32 taken = 0;
    while (taken < Seq::kFramePool && rig.Frame(100 + taken, 0) == 0) ++taken;
    EXPECT_EQ(taken, Seq::kFramePool - 1);
    EXPECT_TRUE(Logged("No free frames for sequence"));
  });
}

// The cycle names the banks of the next records (at most four), repeating
// a sequence its repeat count of times before the next.
TEST(TofFrameSequences, BankCycleFollowsSequencesAndRepeats) {
  OnBoard([] {
    TofRig rig;
    rig.tof.streamingNow = 1;
    struct Row {
      std::vector<sCIspTofFrameSequence> s;
      u8 tbc;
      char const* cycle;
    } rows[] = {
        {{{1, 2, 1}}, 6, "cycle 0 1 0 1 6"},
        {{{1, 2, 2}, {3, 3, 1}}, 4, "cycle 0 1 0 1 4"},
        {{{1, 2, 1}, {3, 3, 1}}, 4, "cycle 0 1 2 0 4"},
        {{{1, 2, 0}, {3, 3, 3}}, 3, "cycle 0 1 2 4 3"},
        {{{1, 3, 1}}, 0, "cycle 4 4 4 4 0"},
    };
    for (auto& r : rows) {
      SCOPED_TRACE(r.cycle);
      // Added while not streaming: frames whose ids lie in a running
      // sequence would wait among the runtime updates.
      rig.tof.streamingNow = 0;
      for (u32 id = 1; id <= 3; ++id) ASSERT_EQ(rig.Frame(id, u8(id - 1)), 0);
      rig.tof.streamingNow = 1;
      EXPECT_EQ(rig.Sequences(r.s, r.tbc), 0);
      EXPECT_EQ(rig.tof.Last("cycle"), r.cycle);
    }
  });
}

// Offset frames: the field mask's copies, and a shift that moves every spot
// of the bank's copy (logged when out of range).
TEST(TofFrameSequences, OffsetFrameFieldsAndShift) {
  u8 src[153], dst[153];
  memset(src, 0xAA, sizeof src);
  struct Row {
    u32 mask;
    u32 from, to;  // the bytes copied
  } rows[] = {
      {1u << 6 | 0x1C | 0x7F80, 65, 130},  // bit 6 copies the second block alone
      {1u << 5, 0, 65},
      {1u << 2, 130, 132},
      {1u << 3, 132, 134},
      {1u << 4, 134, 135},
      {1u << 9, 137, 138},
      {1u << 14, 142, 151},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.mask);
    memset(dst, 0, sizeof dst);
    Seq::CopyOffsetFrameFields(src, dst, r.mask);
    for (u32 i = 0; i < sizeof dst; ++i) EXPECT_EQ(dst[i], i >= r.from && i < r.to ? 0xAA : 0) << i;
  }

  OnBoard([] {
    TofRig rig;
    rig.tof.streamingNow = 1;
    sCIspTofGlobalConfig g = {};
    g.b[130] = 0x55;
    EXPECT_EQ(rig.Frame(1, 0), 0);
    EXPECT_EQ(rig.Offset(2, 0, {10, -5}, 1 | 1u << 2 | 2, g), 0);
    EXPECT_EQ(rig.Offset(3, 0, {12, -5}, 1u << 15, g), 0);
    EXPECT_EQ(rig.Sequences({{1, 3, 1}}, 3), 0);
    EXPECT_EQ(rig.tof.Last("cycle"), "cycle 0 0 0 4 3");
    rig.tof.calls.clear();
    EXPECT_EQ(rig.seq->LoadSequenceRecord(0, 1), 0);
    EXPECT_EQ(rig.tof.calls, (Calls{"begin", "offset 0 shift 10 -5 id 2 mask 7", "global 7", "end"}));
    u8 const* c = rig.seq->NextFrameConfig(0);
    EXPECT_EQ(c[sCIspTofFrameConfig::kSpx], 145);
    EXPECT_EQ(c[sCIspTofFrameConfig::kSpy + 143], 95);
    EXPECT_EQ(c[sCIspTofFrameConfig::kTwoBytes], 7);
    EXPECT_EQ(c[sCIspTofFrameConfig::kGlobal + 130], 0x55);
    EXPECT_EQ(c[sCIspTofFrameConfig::kGlobal + 131], 0);
    EXPECT_EQ(c[4], 2);
    EXPECT_TRUE(Logged("nextFrameConfigs[0].spCfg.spx[0] = 145, deltaX = 10"));
    EXPECT_EQ(rig.seq->LastShift(0).x, 10);
    // Relative to the shift last applied.
    EXPECT_EQ(rig.seq->LoadSequenceRecord(0, 2), 0);
    EXPECT_EQ(rig.tof.Last("offset"), "offset 0 shift 2 0 id 3 mask 8000");
    EXPECT_NE(rig.seq->LoadSequenceRecord(0, 3), 0);
  });
}

// The sensor byte order of both revisions: the first repacks the tail and
// its modulation entries into three bytes each.
TEST(TofFrameSequences, SensorByteOrderOfBothRevisions) {
  sCIspTofFrameConfig host = Config();
  u8* g = host.b + sCIspTofFrameConfig::kGlobal;
  g[0] = 1;  // two entries: (10, 0x0102), (20, 0x0304)
  g[3] = 0x02, g[4] = 0x01, g[6] = 20, g[7] = 0x04, g[8] = 0x03;
  for (u32 i = 0; i < 10; ++i) host.b[1622 + i] = u8(0xC0 + i);
  for (u32 i = 0; i < 5; ++i) g[130 + i] = u8(0xE0 + i);
  g[151] = 0x11, g[152] = 0x22;
  host.b[sCIspTofFrameConfig::kTables] = 0x01;

  u8 s[2048];
  Seq::FrameConfigSetHwByteOrder(host.b, s);
  u8 const* t = s + 1622;
  EXPECT_EQ(std::vector<u8>(t, t + 10),
            (std::vector<u8>{0xC5, 0xC4, 0xC3, 0xC2, 0xC9, 0xC8, 0xC7, 0xC6, 0xC0, 0xC1}));
  EXPECT_EQ(std::vector<u8>(t + 12, t + 19), (std::vector<u8>{1, 10, 0x01, 0x02, 20, 0x03, 0x04}));
  EXPECT_EQ(std::vector<u8>(t + 61, t + 66), (std::vector<u8>{0xE0, 0xE1, 0xE2, 0xE3, 0xE4}));
  EXPECT_EQ(s[sCIspTofFrameConfig::kTables + 1], 0x01);

  Seq::BankConfigSetHwByteOrder(host.b, s);
  EXPECT_EQ(std::vector<u8>(s + 1624, s + 1628), (std::vector<u8>{0xC5, 0xC4, 0xC3, 0xC2}));
  u8 const* sg = s + sCIspTofFrameConfig::kGlobal;
  EXPECT_EQ(std::vector<u8>(sg + 2, sg + 9), (std::vector<u8>{10, 0x01, 0x02, 0, 20, 0x03, 0x04}));
  EXPECT_EQ(sg[151], 0x22);
  EXPECT_EQ(s[sCIspTofFrameConfig::kTables + 1], 0x01);

  OnBoard([host] {
    TofRig rig(0);
    rig.tof.streamingNow = 1;
    EXPECT_EQ(rig.Frame(1, 0, host), 0);
    EXPECT_EQ(rig.Sequences({{1, 1, 1}}, 1), 0);
    EXPECT_EQ(rig.tof.calls[2], "frameES1 0");
    EXPECT_EQ(rig.tof.calls[3], "globalES1 ffffffff");
    EXPECT_EQ(std::vector<u8>(rig.tof.global.begin() + 12, rig.tof.global.begin() + 19),
              (std::vector<u8>{1, 10, 0x01, 0x02, 20, 0x03, 0x04}));
  });
}

// A failing sensor call ends the load: logged, answered, no bank cycle, and
// the sequencer released.
TEST(TofFrameSequences, FailingSensorCallEndsTheLoad) {
  OnBoard([] {
    TofRig rig;
    rig.tof.streamingNow = 1;
    struct Row {
      char const* fail;
      char const* logged;
      bool cycle;
    } rows[] = {
        {"frame 1", "TofFrameSeqSetFrame failed", false},
        {"global", "TofFrameSeqSetFrame failed", false},
        {"cycle", "TofFrameSeqSetHwTbcConfig failed", true},
    };
    for (auto& r : rows) {
      SCOPED_TRACE(r.fail);
      // Added while not streaming: frames whose ids lie in a running
      // sequence would wait among the runtime updates.
      rig.tof.streamingNow = 0;
      for (u32 id = 1; id <= 3; ++id) ASSERT_EQ(rig.Frame(id, u8(id - 1)), 0);
      rig.tof.streamingNow = 1;
      rig.tof.calls.clear();
      rig.tof.fail = r.fail;
      EXPECT_NE(rig.Sequences({{1, 3, 1}}, 3), 0);
      EXPECT_TRUE(Logged(r.logged));
      EXPECT_EQ(rig.tof.Last("cycle").empty(), !r.cycle);
      EXPECT_EQ(rig.tof.calls.back(), "hold 0");
      EXPECT_FALSE(rig.seq->ConfigurePending());
    }
  });
}

}  // namespace

namespace {

u32 Le32At(u8 const* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u32 Le16At(u8 const* p) { return u32(p[0]) | u32(p[1]) << 8; }
constexpr u32 kIntensityAt = sCIspTofFrameConfig::kGlobal + 130;
constexpr u32 kPeriod0At = sCIspTofFrameConfig::kGlobal + 2;

}  // namespace

// Compliance modes through host command 207: the bank, four frames 100-103
// of the mode's lengths on it, one sequence [100, 103] over a cycle of 4,
// the internal frame sync, and the stored mode.
TEST(TofCompliance, ModesGiveTheirBankLengthsAndSequence) {
  struct Case {
    u32 mode;
    u8 bank;
    u32 tp[4], te[4];
    u32 period, intensity[4];
  };
  Case const cases[] = {
      {7, 2, {25000, 250000, 25000, 250000}, {150000, 375000, 150000, 350000}, 48, {0x8D, 0x8D, 0x8D, 0x8D}},
      {12, 0, {25000, 25000, 25000, 25000}, {2525000, 2525000, 2400000, 2525000}, 48, {0x8D, 0x8D, 0x8D, 0x8D}},
      {23, 3, {2500000, 1750000, 2500000, 1750000}, {3000000, 2000000, 2750000, 2000000}, 48, {0x8D, 0, 0x8D, 0}},
      {24, 0, {25531, 25531, 25531, 25531}, {280851, 280851, 153191, 280851}, 47, {0xAA, 0xAA, 0xAA, 0xAA}},
      {34, 3, {255319, 255319, 255319, 255319}, {510638, 510638, 382978, 510638}, 47, {0xAA, 0xAA, 0xAA, 0xAA}},
      {35, 3, {2553191, 2553191, 2553191, 2553191}, {2808510, 2808510, 2680851, 2808510}, 47,
       {0xAA, 0xAA, 0xAA, 0xAA}},
      {37, 1, {178723, 178723, 178723, 178723}, {434042, 434042, 306382, 434042}, 47, {0xAA, 0xAA, 0xAA, 0xAA}},
  };
  OnBoard([&] {
    TofRig rig;
    EXPECT_EQ(rig.seq->ComplianceMode(), Seq::kComplianceNone);
    for (Case const& c : cases) {
      SCOPED_TRACE("mode " + std::to_string(c.mode));
      rig.tof.syncMode = 0;
      EXPECT_EQ(rig.cap.TofComplianceModeSet(0, c.mode, 1), 0);
      EXPECT_EQ(rig.seq->ComplianceMode(), c.mode);
      EXPECT_EQ(rig.tof.syncMode, 4u);
      ASSERT_EQ(rig.seq->SequenceCount(), 1u);
      sCIspTofFrameSequence const d = rig.seq->Sequence(0).desc;
      EXPECT_EQ(d.first, 100);
      EXPECT_EQ(d.last, 103);
      EXPECT_EQ(d.repeat, 1);
      auto const recs = rig.Records();
      ASSERT_EQ(recs.size(), 4u);
      for (u32 i = 0; i < 4; ++i) {
        Seq::sFrame const* f = TofRig::AsFrame(recs[i]);
        EXPECT_EQ(f->h.id, 100 + i);
        EXPECT_EQ(f->params.bank, c.bank);
        EXPECT_EQ(f->params.bytes[0], c.bank);
        EXPECT_EQ(Le32At(f->host.b + sCIspTofFrameConfig::kTP), c.tp[i]) << "frame " << 100 + i;
        EXPECT_EQ(Le32At(f->host.b + sCIspTofFrameConfig::kTE), c.te[i]) << "frame " << 100 + i;
        EXPECT_EQ(f->host.b[kPeriod0At], c.period);
        EXPECT_EQ(Le16At(f->host.b + kIntensityAt), c.intensity[i]);
        EXPECT_EQ(f->host.b[2], 123);  // the compliance image's header
      }
    }
    // The record is restored at every start: mode 7 after 37 has period 48
    // and the image's laser word again.
    EXPECT_EQ(rig.cap.TofComplianceModeSet(0, 7, 0), 0);
    EXPECT_EQ(TofRig::AsFrame(rig.Records()[0])->host.b[kPeriod0At], 48);
    EXPECT_EQ(rig.seq->FreeFrames(), Seq::kFramePool - 4);
  });
}

// A mode above 39: no frames on bank 4, the sequences emptied, the mode
// stored all the same. Every frame-list reset afterwards (a host set, the
// stream's stop) sets the mode back to none.
TEST(TofCompliance, ModeAbove39EmptiesAndResetsClearTheMode) {
  OnBoard([] {
    TofRig rig;
    ASSERT_EQ(rig.cap.TofComplianceModeSet(0, 4, 1), 0);
    ASSERT_EQ(rig.seq->SequenceCount(), 1u);
    EXPECT_EQ(rig.cap.TofComplianceModeSet(0, 50, 1), 0);
    EXPECT_EQ(rig.seq->ComplianceMode(), 50u);
    EXPECT_EQ(rig.seq->SequenceCount(), 0u);
    EXPECT_EQ(rig.seq->FreeFrames(), u32(Seq::kFramePool));
    EXPECT_EQ(rig.tof.syncMode, 4u);

    // A host set that is refused leaves the mode; one that passes the
    // overlap test resets it.
    ASSERT_EQ(rig.Frame(1, 0), 0);
    EXPECT_NE(rig.Sequences({{1, 1, 1}, {1, 1, 1}}, 1), 0);
    EXPECT_EQ(rig.seq->ComplianceMode(), 50u);
    EXPECT_EQ(rig.Sequences({{1, 1, 1}}, 1), 0);
    EXPECT_EQ(rig.seq->ComplianceMode(), Seq::kComplianceNone);

    ASSERT_EQ(rig.cap.TofComplianceModeSet(0, 0, 0), 0);
    rig.cap.CaptureStart(0);
    rig.Settle();
    rig.cap.StreamingStart(0);
    rig.Settle();
    EXPECT_EQ(rig.seq->ComplianceMode(), 0u);
    EXPECT_EQ(rig.tof.Last("frame"), "frame 0 id 100");
    rig.cap.CaptureStop(0, 0);
    rig.Rig::Frame();
    rig.Settle(10);
    EXPECT_EQ(rig.seq->ComplianceMode(), Seq::kComplianceNone);
  });
}

// Built-in sequences through host command 209.
struct BuiltinRig : TofRig {
  int Builtin(u32 number, u32 intensity = ~0u, u32 first = ~0u, u32 second = ~0u, u32 selector = 4) {
    return cap.TofBuiltinSequenceSet(0, number, intensity, first, second, selector);
  }
  u8 const* Work(u32 b) const { return seq->WorkConfig(b).b; }
  // Sequence 0's ids first..last; every record's bank and kind.
  std::string Ids() const {
    auto const r = Records();
    if (r.empty()) return "none";
    return std::to_string(r.front()->id) + "-" + std::to_string(r.back()->id) + " of " + std::to_string(r.size());
  }
};

// The id base alternates with every recognised number; 102 selects the
// external frame sync, every other number the internal one.
TEST(TofBuiltinSequences, IdBaseAlternatesAndFrameSyncFollowsTheNumber) {
  OnBoard([] {
    BuiltinRig rig;
    u32 const base = rig.seq->IdBaseToggle() == 0 ? 10000 : 20000;
    u32 const other = base == 10000 ? 20000 : 10000;
    EXPECT_EQ(rig.Builtin(101), 0);
    EXPECT_EQ(rig.Ids(), std::to_string(base) + "-" + std::to_string(base + 3) + " of 4");
    EXPECT_EQ(rig.tof.syncMode, 4u);
    EXPECT_EQ(rig.Builtin(102), 0);
    EXPECT_EQ(rig.Ids(), std::to_string(other) + "-" + std::to_string(other + 3) + " of 4");
    EXPECT_EQ(rig.tof.syncMode, 3u);
    EXPECT_EQ(rig.Builtin(201), 0);
    EXPECT_EQ(rig.tof.syncMode, 4u);
    EXPECT_EQ(rig.Builtin(101), 0);
    EXPECT_EQ(rig.Ids(), std::to_string(other) + "-" + std::to_string(other + 3) + " of 4");
    auto const r = rig.Records();
    for (u32 b = 0; b < 4; ++b) {
      EXPECT_EQ(TofRig::AsFrame(r[b])->params.bank, b);
      EXPECT_EQ(TofRig::AsFrame(r[b])->params.bytes[0], b);
    }
    // The bank images: bank 2's byte 439 differs; repetitions 2.
    EXPECT_EQ(rig.Work(2)[439], 139);
    EXPECT_EQ(rig.Work(1)[439], 138);
    EXPECT_EQ(rig.Work(0)[sCIspTofFrameConfig::kGlobal + 137], 2);

    // An unknown number: result 1, nothing changes.
    u8 const toggle = rig.seq->IdBaseToggle();
    u8 const before = rig.Work(0)[6];
    rig.tof.syncMode = 0;
    EXPECT_NE(rig.Builtin(205), 0);
    EXPECT_NE(rig.Builtin(0), 0);
    EXPECT_EQ(rig.seq->IdBaseToggle(), toggle);
    EXPECT_EQ(rig.Work(0)[6], before);
    EXPECT_EQ(rig.tof.syncMode, 0u);
    EXPECT_EQ(rig.Ids(), std::to_string(other) + "-" + std::to_string(other + 3) + " of 4");
  });
}

// The raster sequences' records by number and preload selector: preloads,
// the offset frames' count, ids, banks, field mask, shift and bytes.
TEST(TofBuiltinSequences, RasterRecordsBySelector) {
  struct Case {
    u32 number, selector;
    u8 preloads;
    std::string ids;
    u32 mask;
  };
  Case const cases[] = {
      {201, 2, 0x4, "0-44 of 45", 1},       {201, 9, 0xF, "0-179 of 180", 1},
      {202, 4, 0xF, "11264-11983 of 720", 1}, {202, 0, 0x1, "11264-11443 of 180", 1},
      {203, 4, 0xF, "50176-50455 of 280", 3}, {303, 3, 0x8, "50176-50245 of 70", 3},
  };
  OnBoard([&] {
    BuiltinRig rig;
    rig.tof.streamingNow = 1;
    for (Case const& c : cases) {
      SCOPED_TRACE(std::to_string(c.number) + " selector " + std::to_string(c.selector));
      rig.tof.calls.clear();
      EXPECT_EQ(rig.Builtin(c.number, ~0u, ~0u, ~0u, c.selector), 0);
      // Streaming: the preloads load at once, and only they are frames.
      u8 loaded = 0;
      for (std::string const& call : rig.tof.calls)
        if (call.rfind("frame ", 0) == 0) loaded = u8(loaded | 1u << (call[6] - '0'));
      EXPECT_EQ(loaded, c.preloads);
      EXPECT_EQ(rig.Ids(), c.ids);
      auto const r = rig.Records();
      int sx[4] = {}, sy[4] = {};
      for (u32 i = 0; i < r.size(); ++i) {
        ASSERT_EQ(r[i]->kind, u32(Seq::kKindOffset));
        auto const* o = TofRig::AsOffset(r[i]);
        u32 const bank = c.selector < 4 ? c.selector : i % 4;
        ASSERT_EQ(o->params.bank, bank) << i;
        EXPECT_EQ(o->fieldMask, c.mask);
        sx[bank] += o->shift.x;
        sy[bank] += o->shift.y;
      }
      // Each bank's shifts end where the pattern started.
      for (u32 b = 0; b < 4; ++b) EXPECT_EQ(sx[b] * 100 + sy[b], 0);
      if (c.number % 100 == 3) {
        auto const* last = TofRig::AsOffset(r.back());
        EXPECT_EQ(last->twoBytes[0], 69);
        EXPECT_EQ(last->twoBytes[1], 139);
      } else {
        // 201's first step moves x by 2, its row end by (-16, +2).
        auto const* o = TofRig::AsOffset(r[c.selector < 4 ? 8 : 32]);
        EXPECT_EQ(o->twoBytes[1], 138);
        if (c.number == 201) {
          EXPECT_EQ(o->shift.x * 100 + o->shift.y, -16 * 100 + 2);
        }
      }
      EXPECT_EQ(rig.seq->FreeOffsetFrames(), Seq::kOffsetPool - r.size());
    }
    // Played through the banks the raster keeps every spot in range.
    EXPECT_EQ(rig.Builtin(202), 0);
    for (u32 i = 0; i < 720; ++i) ASSERT_EQ(rig.seq->LoadSequenceRecord(0, i), 0);
    EXPECT_FALSE(Logged("spCfg.sp"));
  });
}

// The host's three byte arguments on the raster numbers only; bank
// configurations of 3xx from the bank's preload or last loaded frame.
TEST(TofBuiltinSequences, ArgumentsAndCurrentConfiguration) {
  OnBoard([] {
    BuiltinRig rig;
    constexpr u32 kI = sCIspTofFrameConfig::kGlobal + 130;
    EXPECT_EQ(rig.Builtin(202, 0x01AA, 3, 0x104), 0);
    for (u32 b = 0; b < 4; ++b) {
      EXPECT_EQ(rig.Work(b)[kI], 0xAA);
      EXPECT_EQ(rig.Work(b)[kI + 1], 0x01);
      EXPECT_EQ(rig.Work(b)[1622], 3);
      EXPECT_EQ(rig.Work(b)[1623], 4);
    }
    EXPECT_EQ(rig.Builtin(201), 0);
    EXPECT_EQ(rig.Work(3)[kI], 0x34);
    EXPECT_EQ(rig.Work(3)[kI + 1], 0);
    EXPECT_EQ(rig.Work(3)[1622], 6);
    EXPECT_EQ(rig.Builtin(101, 0x0155, 9, 9), 0);
    EXPECT_EQ(rig.Work(0)[kI], 0xAA);
    EXPECT_EQ(rig.Work(0)[1622], 1);
    EXPECT_EQ(rig.Builtin(204, 0x0155, 9, 9), 0);
    EXPECT_EQ(rig.Work(0)[kI], 0);
    EXPECT_EQ(rig.Work(0)[1622], 0);

    // Bank 1 preloaded by the host: 301 keeps its TE and word 1604 but takes
    // the raster's spots, tables and modulation; header bytes 2-3 cleared.
    sCIspTofFrameConfig host = Config(123456, 20000);
    host.b[2] = host.b[3] = 7;
    host.b[1604] = 99;
    ASSERT_EQ(rig.Preload(1, host), 0);
    EXPECT_EQ(rig.Builtin(301, ~0u, ~0u, ~0u, 1), 0);
    u8 const* w = rig.Work(1);
    EXPECT_EQ(Le32At(w + sCIspTofFrameConfig::kTE), 123456u);
    EXPECT_EQ(w[1604], 99);
    EXPECT_EQ(w[2] + w[3], 0);
    EXPECT_EQ(w[sCIspTofFrameConfig::kSpx + 2], 18);  // raster A, row 0, column 2
    EXPECT_EQ(w[sCIspTofFrameConfig::kSpy + 12], 21);  // row 1, column 0
    EXPECT_EQ(Le16At(w + sCIspTofFrameConfig::kTables + 2 * 300), 0x0FFFu);
    EXPECT_EQ(w[sCIspTofFrameConfig::kGlobal + 2], 51);
    EXPECT_EQ(Le16At(w + kI), 0x1234u);  // the host's laser word stays
    // 304 takes bank 1's current configuration (now the 301 preload) alone.
    EXPECT_EQ(rig.Builtin(304), 0);
    EXPECT_EQ(Le32At(rig.Work(1) + sCIspTofFrameConfig::kTE), 123456u);
    EXPECT_EQ(rig.Work(1)[sCIspTofFrameConfig::kSpx + 2], 18);
    EXPECT_EQ(rig.Work(1)[1604], 99);
  });
}

// 204: the sensor asked once per bank for its pulse train; one lit table
// per bank and bytes 440-441 by bank.
TEST(TofBuiltinSequences, BankTablesFollowTheSensorsAnswer) {
  struct Case {
    int answer;
    u8 b1620, period;
    u32 te, tp;
  };
  Case const cases[] = {{0, 0xD1, 44, 900360, 873077}, {1, 0x21, 52, 761843, 738757}, {2, 0x13, 52, 761843, 738757}};
  OnBoard([&] {
    BuiltinRig rig;
    for (Case const& c : cases) {
      SCOPED_TRACE("answer " + std::to_string(c.answer));
      rig.tof.specialAnswer = c.answer;
      rig.tof.calls.clear();
      EXPECT_EQ(rig.Builtin(204), 0);
      EXPECT_EQ(std::count(rig.tof.calls.begin(), rig.tof.calls.end(), "special 11 0 0 0"), 4);
      EXPECT_EQ(rig.Ids(), "53248-53251 of 4");
      for (u32 b = 0; b < 4; ++b) {
        u8 const* w = rig.Work(b);
        EXPECT_EQ(w[1620], c.b1620);
        EXPECT_EQ(w[sCIspTofFrameConfig::kGlobal + 2], c.period);
        EXPECT_EQ(Le32At(w + sCIspTofFrameConfig::kTE), c.te);
        EXPECT_EQ(Le32At(w + sCIspTofFrameConfig::kTP), c.tp);
        EXPECT_EQ(w[438] * 1000 + w[439], 64074);
        EXPECT_EQ(w[440], b % 2 == 0 ? 1 : 2);
        EXPECT_EQ(w[441], b % 2 == 0 ? 1 : 2);
        for (u32 t = 0; t < 4; ++t)
          for (u32 i = 0; i < 144; i += 143)
            EXPECT_EQ(Le16At(w + sCIspTofFrameConfig::kTables + 288 * t + 2 * i), t == b ? 0x0FFFu : 0u);
      }
    }
  });
}

namespace {

size_t Occurrences(std::string const& text) {
  std::string const& log = fwtest::LogText();
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

u32 Be32At(u8 const* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | u32(p[3]); }

// A module memory of `bytes` bytes, each byte the low 8 bits of its offset.
class ModuleMemory : public CNVStorageON24LS128_256 {
 public:
  explicit ModuleMemory(u32 bytes) : CNVStorageON24LS128_256("TofNVM", nullptr, nullptr), bytes(bytes) {}
  u32 NVMDataSizeGet() override { return bytes; }
  u32 Read(int offset, u8* b, u32 n) override {
    if (failRead) return 0;
    for (u32 i = 0; i < n; ++i) b[i] = u8(u32(offset) + i);
    return 1;
  }
  u32 bytes;
  bool failRead = false;
};

// A time-of-flight laser driver noting its intensity scales; its supply
// setting (0: none) answers the power-supply query.
class Laser : public CStrobeDriver {
 public:
  Laser() : CStrobeDriver("TofLaser", nullptr, nullptr, 0, nullptr) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerOff() override {}
  int SetStrobe(u32, u32) override { return 0; }
  u32 DurationGet() override { return 0; }
  u32 GetLEDType() override { return 12; }
  using CStrobeDriver::MiscOutputParamGet;
  using CStrobeDriver::TofSetLaserIntensityScale;
  int TofSetLaserIntensityScale(float s) override {
    scales.push_back(s);
    return 0;
  }
  u32 MiscOutputParamGet(u32 param, float* v) override {
    if (param != 0 || supply == 0.0f) return 0;
    *v = supply;
    return 1;
  }
  std::vector<float> scales;
  float supply = 0.0f;
};

// The power supply's output settings, as (output, level).
class Outputs : public QuietSupply {
 public:
  Outputs() : QuietSupply("TofOutputs") { CPowerSupply::instance = this; }
  ~Outputs() override { CPowerSupply::instance = nullptr; }
  int MiscOutputSet(ePowerOutputSrc source, float level, int, u64) override {
    sets.push_back({source, level});
    return 0;
  }
  std::vector<std::pair<u32, float>> sets;
};

sCIspTofModuleInfo Calibration(u8 laserRevision) {
  sCIspTofModuleInfo c = {};
  c.laserRevision = laserRevision;
  c.vsetCode = 0x400 | 600;      // bits above the ten are dropped
  c.vspadCode = 1598 << 4 | 0xF;  // the upper 12 bits: DAC code 1598
  for (u32 i = 0; i < 5; ++i) c.loop[i] = 11 * (i + 1);
  c.loopWord = 77;
  c.loopByte = 9;
  c.intensityScale = 0.75f;
  return c;
}

}  // namespace

// The module memory goes whole to the sensor, whose calibration block sets
// the laser's scale and supply; the SPAD bias follows at the hardware load,
// then the sensor's side of the loop is started. Missing or refused parts
// are logged and leave the bias unset.
TEST(TofModuleCalibration, MemoryReachesTheSensorAndSetsLaserAndBias) {
  OnBoard([] {
    Outputs out;
    TofRig rig;
    ModuleMemory nvm(512);
    Laser laser;
    laser.supply = 3300.0f;
    rig.cap.NVStorageSet(&nvm);
    rig.cap.StrobeSet(&laser);
    rig.tof.calibration = Calibration(0x20);
    EXPECT_EQ(rig.cap.TofInitModuleNVM(), 0);
    ASSERT_EQ(rig.tof.nvm.size(), 512u);
    EXPECT_EQ(rig.tof.nvm[300], u8(300));
    EXPECT_EQ(laser.scales, std::vector<float>{0.75f});
    ASSERT_EQ(out.sets.size(), 1u);
    EXPECT_EQ(out.sets[0], (std::pair<u32, float>{4, 3300.0f}));
    EXPECT_FALSE(rig.seq->IntensityOption());

    ASSERT_EQ(rig.Frame(1, 0), 0);
    ASSERT_EQ(rig.Sequences({{1, 1, 1}}, 1), 0);
    rig.cap.CaptureStart(0);
    rig.Settle();
    rig.cap.StreamingStart(0);
    rig.Settle();
    EXPECT_EQ(rig.tof.calls.back(), "special 2 0 0 0");
    EXPECT_EQ(rig.tof.calls[rig.tof.calls.size() - 2], "cycle 0 4 4 4 1");
    ASSERT_EQ(out.sets.size(), 2u);
    EXPECT_EQ(out.sets[1].first, 5u);
    EXPECT_NEAR(out.sets[1].second, -20000.74f, 0.01f);
    CTofVbdCtrlLoop const& loop = rig.cap.TofCtrlLoop();
    std::printf("calibrated bias: DAC %u, VSPAD %.5f V, VBD %.5f V, VSET %.5f V\n", loop.DacCodeGet(),
                loop.VSpadGet(), loop.VbdGet(), loop.VSetGet());
    EXPECT_EQ(loop.DacCodeGet(), 1598u);
    EXPECT_NEAR(loop.VSetGet(), 600 * 0.00273f - 1.4f, 1e-6f);
    EXPECT_EQ(loop.LoopParamGet(4), 55u);
    EXPECT_EQ(loop.LoopWordGet(), 77u);
    EXPECT_EQ(loop.LoopByteGet(), 9);
    EXPECT_EQ(loop.GainGet(), 1.0f);
    EXPECT_NE(loop.FlagsGet() & CTofVbdCtrlLoop::kInitialised, 0);
    // The loop's run-time state is cleared at the first initialisation only.
    rig.cap.TofCtrlLoop().RunStateSet(0, 1234);
    EXPECT_EQ(rig.cap.TofInitCtrlLoop(), 0);
    EXPECT_EQ(loop.RunStateGet(0), 1234u);

    // A later laser revision takes its intensity from the frame
    // configurations and needs no supply setting.
    out.sets.clear();
    rig.tof.calibration = Calibration(64);
    EXPECT_EQ(rig.cap.TofInitModuleNVM(), 0);
    EXPECT_TRUE(rig.seq->IntensityOption());
    EXPECT_TRUE(out.sets.empty());

    // A scale that is no positive number stays with the module.
    rig.tof.calibration.intensityScale = NAN;
    EXPECT_EQ(rig.cap.TofInitModuleNVM(), 0);
    EXPECT_TRUE(Logged("laser intensity scale nan refused"));
    EXPECT_EQ(laser.scales.size(), 2u);

    struct Row {
      char const* what;
      u32 bytes;
      bool failRead;
      char const* fail;
      char const* logged;
    } const rows[] = {
        {"no module memory", 0, false, "", "TofInitModuleNVM: no module memory (0 bytes)"},
        {"larger than any module memory", 70000, false, "", "no module memory (70000 bytes)"},
        {"read fails", 512, true, "", "TofInitModuleNVM: module memory not read"},
        {"sensor refuses the memory", 512, false, "nvm", "the sensor refused the module memory"},
        {"sensor has no calibration", 512, false, "module info", "TofInitModuleNVM: no module calibration"},
    };
    for (Row const& r : rows) {
      SCOPED_TRACE(r.what);
      nvm.bytes = r.bytes;
      nvm.failRead = r.failRead;
      rig.tof.fail = r.fail;
      out.sets.clear();
      size_t const unset = Occurrences("SPAD bias not set");
      EXPECT_EQ(rig.cap.TofInitModuleNVM(), 1);
      EXPECT_TRUE(Logged(r.logged));
      EXPECT_EQ(rig.cap.TofModuleCalibration(), nullptr);
      EXPECT_EQ(rig.cap.TofInitCtrlLoop(), 1);
      EXPECT_EQ(Occurrences("SPAD bias not set"), unset + 1);
      EXPECT_TRUE(out.sets.empty());
      rig.tof.fail.clear();
    }
  });
}

namespace {

// A frame of two modulation entries (period 10, one pulse each) with R
// repetitions.
sCIspTofFrameConfig TwoEntries(u32 te, u32 tp, u8 reps = 0) {
  sCIspTofFrameConfig c = Config(te, tp);
  u8* g = c.b + sCIspTofFrameConfig::kGlobal;
  g[0] = 1;
  g[6] = 10;
  g[7] = 1;
  g[137] = reps;
  return c;
}

struct AgileRig : TofRig {
  AgileRig() { cap.StrobeSet(&laser); }
  // Host command 56 with nine words (or `count` of them): its result word.
  u32 Agile(std::vector<u32> words, u32 count = 9, bool withArray = true) {
    u32 r = 99;
    cap.SensorCurrentAgileFreqArraySet(0, 0, count, withArray ? words.data() : nullptr, &r);
    return r;
  }
  Laser laser;
};

u32 TeOf(u8 const* config) { return Le32At(config + sCIspTofFrameConfig::kTE); }
u32 TpOf(u8 const* config) { return Le32At(config + sCIspTofFrameConfig::kTP); }

}  // namespace

// Host agile clocking: refused values change nothing; taken ones set the
// PLL at once while not streaming and retime every frame at the next
// hardware load to the banks' two periods, keeping its durations. While
// streaming a new PLL value stops the sensor, retrains its link and starts
// it again; the same value only retimes.
TEST(TofAgileClocking, FramesKeepTheirDurationsAtTheNewClock) {
  OnBoard([] {
    AgileRig rig;
    struct Bad {
      char const* what;
      std::vector<u32> words;
      u32 count;
      bool array;
    } const bad[] = {
        {"eight words", {400, 20, 30, 40, 60, 20, 30, 20, 30}, 8, true},
        {"no array", {}, 9, false},
        {"PLL value 0", {0x10000, 20, 30, 40, 60, 20, 30, 20, 30}, 9, true},
        {"a period of 0", {400, 20, 30, 40, 0, 20, 30, 20, 30}, 9, true},
        {"a period of 256", {400, 20, 30, 40, 60, 20, 256, 20, 30}, 9, true},
    };
    for (Bad const& b : bad) {
      SCOPED_TRACE(b.what);
      size_t const refused = Occurrences("agile clocking refused");
      EXPECT_EQ(rig.Agile(b.words, b.count, b.array), 1u);
      EXPECT_EQ(Occurrences("agile clocking refused"), refused + 1);
      EXPECT_FALSE(rig.cap.TofAgileUpdatePending());
    }
    EXPECT_TRUE(rig.tof.calls.empty());

    // Bank 0 (20, 30) and bank 1 (40, 60) at PLL 400: a tick of two fixed
    // ticks, mean pulses of 50 and 100 fixed ticks.
    ASSERT_EQ(rig.Frame(1, 0, TwoEntries(100000, 10000)), 0);
    ASSERT_EQ(rig.Frame(2, 1, TwoEntries(100000, 10000)), 0);
    ASSERT_EQ(rig.Frame(3, 2, TwoEntries(200000, 190000, 2)), 0);
    ASSERT_EQ(rig.Offset(4, 0, {0, 0}, 0), 0);
    ASSERT_EQ(rig.Sequences({{1, 4, 1}}, 4), 0);
    EXPECT_EQ(rig.Agile({400, 20, 30, 40, 60, 20, 30, 20, 30}), 0u);
    EXPECT_EQ(rig.tof.calls, Calls{"pll 400"});
    EXPECT_TRUE(rig.cap.TofAgileUpdatePending());
    auto const recs = rig.Records();
    ASSERT_EQ(recs.size(), 4u);
    float const before[3] = {TofRig::AsFrame(recs[0])->te, TofRig::AsFrame(recs[1])->tp,
                             TofRig::AsFrame(recs[2])->te};

    rig.cap.CaptureStart(0);
    rig.Settle();
    rig.cap.StreamingStart(0);
    rig.Settle();
    EXPECT_FALSE(rig.cap.TofAgileUpdatePending());
    EXPECT_TRUE(Logged("Agile clocking update: PLL=400, B0=20,30, B1=40,60, B2=20,30, B3=20,30"));
    struct Want {
      u32 te, tp;
      u8 a, b;
    } const want[3] = {{20000, 2000, 20, 30}, {10000, 1000, 40, 60}, {40000, 30100, 20, 30}};
    for (u32 i = 0; i < 3; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i + 1));
      Seq::sFrame const* f = TofRig::AsFrame(recs[i]);
      u8 const* g = f->host.b + sCIspTofFrameConfig::kGlobal;
      EXPECT_EQ(TeOf(f->host.b), want[i].te);
      EXPECT_NEAR(double(TpOf(f->host.b)), want[i].tp, 1.0);
      EXPECT_EQ(g[0], 1);
      EXPECT_EQ(g[2], want[i].a);
      EXPECT_EQ(g[6], want[i].b);
      EXPECT_EQ(Be32At(f->sensor + sCIspTofFrameConfig::kTE), want[i].te);
      EXPECT_EQ(f->sensor[sCIspTofFrameConfig::kGlobal], 1);
    }
    // Pulse trains keep their durations at the new clock.
    auto const* m0 = reinterpret_cast<sCIspTofPriModulation const*>(TofRig::AsFrame(recs[0])->host.b + 1640);
    auto const* m1 = reinterpret_cast<sCIspTofPriModulation const*>(TofRig::AsFrame(recs[1])->host.b + 1640);
    EXPECT_NEAR(rig.cap.TofGetFrameDuration(20000, m0, 0, 0, false), before[0], 1e-9);
    EXPECT_NEAR(rig.cap.TofGetFrameDuration(1000, m1, 0, 0, false), before[1], 1e-9);
    // With R = 2 the count is per entry, TP lowered to leave 0.33 ms at the
    // shorter period: (40 x 40000 - 396000) / 40 fixed ticks.
    auto const* m2 = reinterpret_cast<sCIspTofPriModulation const*>(TofRig::AsFrame(recs[2])->host.b + 1640);
    EXPECT_NEAR(rig.cap.TofGetFrameDuration(40000, m2, 2, 255, false), before[2], 1e-8);
    // The offset frame: its own modulation of bank 0's periods and counts,
    // and durations from bank 0's loaded frame.
    Seq::sOffsetFrame const* o = TofRig::AsOffset(recs[3]);
    EXPECT_NE(o->fieldMask & 1u << 5, 0u);
    EXPECT_EQ(o->durations.flags & 1, 1u);
    EXPECT_EQ(Be32At(reinterpret_cast<u8 const*>(&o->durations.te)), 20000u);
    EXPECT_NEAR(double(Be32At(reinterpret_cast<u8 const*>(&o->durations.tp))), 2000.0, 1.0);
    EXPECT_EQ(o->host.b[0], 1);
    EXPECT_EQ(o->host.b[2], 20);
    EXPECT_EQ(o->host.b[3], 1);
    EXPECT_EQ(o->host.b[6], 30);
    EXPECT_EQ(o->host.b[7], 1);

    // Streaming: a new PLL value restarts the sensor around the retiming.
    rig.tof.streamingNow = 1;
    rig.tof.traceStreams = true;
    rig.tof.calls.clear();
    EXPECT_EQ(rig.Agile({500, 20, 30, 40, 60, 20, 30, 20, 30}), 0u);
    EXPECT_TRUE(rig.tof.calls.empty());
    rig.tof.streamingNow = 0;
    ASSERT_EQ(rig.Frame(5, 0, TwoEntries(100000, 10000)), 0);
    rig.tof.streamingNow = 1;
    ASSERT_EQ(rig.Sequences({{5, 5, 1}}, 1), 0);
    EXPECT_EQ(Calls(rig.tof.calls.begin(), rig.tof.calls.begin() + 6),
              (Calls{"stream stop", "pll 500 restart", "link training", "sync restart 4 0", "stream start", "hold 1"}));
    // At 500 bank 0's mean pulse is 25 x 1.6 fixed ticks: 1e6 / 40 pulses.
    EXPECT_EQ(TeOf(TofRig::AsFrame(rig.Records()[0])->host.b), 25000u);
    // The same PLL value only retimes (bank 0 now 40, 60).
    EXPECT_EQ(rig.Agile({500, 40, 60, 40, 60, 20, 30, 20, 30}), 0u);
    rig.tof.streamingNow = 0;
    ASSERT_EQ(rig.Frame(5, 0, TwoEntries(100000, 10000)), 0);
    rig.tof.streamingNow = 1;
    rig.tof.calls.clear();
    ASSERT_EQ(rig.Sequences({{5, 5, 1}}, 1), 0);
    EXPECT_EQ(rig.tof.calls.front(), "hold 1");
    EXPECT_EQ(TeOf(TofRig::AsFrame(rig.Records()[0])->host.b), 12500u);
  });
}

// A PLL value the sensor does not take is never reported as taken: while
// not streaming the command fails and nothing is kept; while streaming the
// frames keep their timing, the stream starts again and the load fails, as
// it does when the sensor refuses a step of the restart.
TEST(TofAgileClocking, APllTheSensorRefusesFailsAndKeepsTheTiming) {
  OnBoard([] {
    AgileRig rig;
    rig.tof.fail = "pll 400";
    size_t const logged = Occurrences("agile clocking: PLL 400 not set");
    EXPECT_EQ(rig.Agile({400, 20, 30, 40, 60, 20, 30, 20, 30}), 1u);
    EXPECT_EQ(Occurrences("agile clocking: PLL 400 not set"), logged + 1);
    EXPECT_FALSE(rig.cap.TofAgileUpdatePending());
    EXPECT_EQ(rig.tof.pll, 400u);  // written, not locked: the recorder keeps it

    rig.tof.pll = 800;
    ASSERT_EQ(rig.Frame(5, 0, TwoEntries(100000, 10000)), 0);
    rig.tof.streamingNow = 1;
    rig.tof.traceStreams = true;
    EXPECT_EQ(rig.Agile({500, 20, 30, 40, 60, 20, 30, 20, 30}), 0u);
    rig.tof.fail = "pll 500 restart";
    rig.tof.calls.clear();
    EXPECT_NE(rig.Sequences({{5, 5, 1}}, 1), 0);
    EXPECT_TRUE(Logged("Agile clocking update: PLL 500 not set (1), frames keep their timing"));
    EXPECT_EQ(rig.tof.calls, (Calls{"stream stop", "pll 500 restart", "link training", "sync restart 4 0",
                                    "stream start"}));
    EXPECT_FALSE(rig.cap.TofAgileUpdatePending());
    ASSERT_EQ(rig.Records().size(), 1u);
    EXPECT_EQ(TeOf(TofRig::AsFrame(rig.Records()[0])->host.b), 100000u);

    // The PLL taken but a step of the restart refused: the frames are
    // retimed to the new clock, the stream starts again, the load fails.
    for (char const* step : {"link training", "sync restart"}) {
      SCOPED_TRACE(step);
      rig.tof.streamingNow = 0;
      ASSERT_EQ(rig.Frame(5, 0, TwoEntries(100000, 10000)), 0);
      rig.tof.streamingNow = 1;
      rig.tof.pll = 800;
      EXPECT_EQ(rig.Agile({500, 20, 30, 40, 60, 20, 30, 20, 30}), 0u);
      rig.tof.fail = step;
      rig.tof.calls.clear();
      size_t const failed = Occurrences("Agile clocking update: restart failed");
      EXPECT_NE(rig.Sequences({{5, 5, 1}}, 1), 0);
      EXPECT_EQ(Occurrences("Agile clocking update: restart failed"), failed + 1);
      EXPECT_EQ(rig.tof.calls.back(), "stream start");
      EXPECT_EQ(TeOf(TofRig::AsFrame(rig.Records()[0])->host.b), 25000u);
    }
  });
}

namespace {

// A frame of one entry (period 10, one pulse) lasting `ms` with TP half of it.
sCIspTofFrameConfig Lasting(double ms) {
  u32 const te = u32(ms * 1e-3 / (10 * kTofFixedTick) + 0.5);
  return Config(te, te / 2);
}

}  // namespace

// Without the DNL mode or a compliance mode the sensor syncs itself: each
// frame gets its blanking plus what the bank cycle leaves of the rate's
// period, 0 (logged) when the cycle is longer.
TEST(TofInternalFrameSync, DelayFillsTheCycleToTheRate) {
  struct Case {
    char const* what;
    u32 fps, tbc;
    sCIspTofFrameConfig frame;
    u32 ns;
    bool tooFast;
  };
  Case const cases[] = {
      {"4 x 10 ms at 30 fps", 30, 4, Lasting(10), 5000000, true},
      {"2 x 10 ms at 10 fps", 10, 2, Lasting(10), 85000000, false},
      {"rate 0", 0, 1, Lasting(10), 5000000, true},
      // R = 2 over periods 10 and 20: 5 ms of entry 0 (half of it exposure),
      // 15 ms over both entries; 50 fps leaves 5 ms.
      {"R = 2 at 50 fps", 50, 1, [] {
         sCIspTofFrameConfig c = Config(600000, 300000);
         u8* g = c.b + sCIspTofFrameConfig::kGlobal;
         g[0] = 1, g[6] = 20, g[7] = 1, g[137] = 2;
         return c;
       }(), 17500000, false},
  };
  OnBoard([&] {
    TofRig rig;
    rig.tof.syncMode = 4;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      rig.tof.streamingNow = 0;
      for (u32 id = 1; id <= 4; ++id) ASSERT_EQ(rig.Frame(id, u8(id - 1), c.frame), 0);
      rig.tof.streamingNow = 1;
      rig.tof.calls.clear();
      rig.cap.TofSetInternalFSyncFPS(c.fps);
      size_t const errors = Occurrences("Error: Invalid FPS setting, FPS=" + std::to_string(c.fps));
      ASSERT_EQ(rig.Sequences({{1, 4, 1}}, u8(c.tbc)), 0);
      auto const held = std::find(rig.tof.calls.begin(), rig.tof.calls.end(), "hold 0");
      ASSERT_NE(held, rig.tof.calls.end());
      ASSERT_EQ(rig.tof.calls.end() - held, 4);
      EXPECT_EQ(held[1], "special 7 0 0 0");
      EXPECT_EQ(held[2].rfind("delay ", 0), 0u);
      EXPECT_EQ(held[3], "fsync start");
      EXPECT_NEAR(double(rig.tof.delayNs), c.ns, 2.0);
      EXPECT_EQ(Occurrences("Error: Invalid FPS setting, FPS=" + std::to_string(c.fps)), errors + (c.tooFast ? 1 : 0));
    }
    EXPECT_TRUE(Logged("Error: Invalid FPS setting, FPS=30 (33.333333 ms) contradicts with:"));
    EXPECT_TRUE(Logged("frame duration x tbcnum = "));
    EXPECT_TRUE(Logged(" x 4 = "));
    EXPECT_EQ(rig.cap.TofGetInternalFSyncFPS(), 50u);
  });
}

// A frame-done time-out while a time-of-flight stop waits aborts the stop
// even when the receiver errors are not acted on, unless the sensor runs
// its DNL mode; another sensor's stop keeps waiting.
TEST(TofFrameDoneTimeout, AbortsAWaitingStopUnlessDnlRuns) {
  struct Case {
    char const* what;
    bool tof;
    int dnl;
    int state;
  } const cases[] = {
      {"time of flight", true, 0, MainIdle},
      {"time of flight in DNL mode", true, 1, MainStopping},
      {"another sensor", false, 0, MainStopping},
  };
  // Streams, stops with a frame started and never ended, then times out.
  auto stopThenTimeOut = [](Rig& r) {
    r.cap.ReceiverErrorControlSet(0);
    r.cap.CaptureStart(0);
    r.Settle();
    r.cap.StreamingStart(0);
    r.Settle();
    r.Raise(kICSigFrameStart);
    r.cap.CaptureStop(0, 0);
    r.Settle();
    ASSERT_EQ(r.cap.MainState(), MainStopping);
    r.Raise(kICSigFrameDoneTimeout);
  };
  OnBoard([&] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      size_t const aborts = Occurrences("Aborting @");
      int state = -1;
      if (c.tof) {
        TofRig rig;
        rig.tof.dnl = c.dnl;
        stopThenTimeOut(rig);
        state = rig.cap.MainState();
      } else {
        Rig rig;
        rig.Up();
        rig.cap.ConfigurationSet(0, 0, true);
        stopThenTimeOut(rig);
        state = rig.cap.MainState();
      }
      EXPECT_EQ(state, c.state);
      EXPECT_EQ(Occurrences("Aborting @"), aborts + (c.state == MainIdle ? 1 : 0));
    }
  });
}

using TofFrameSyncTimer = fwtest::BoardTest;

// The DNL mode or a compliance mode: the ISP timer at the frame-sync rate,
// once; the stream's stop stops it and the next start runs it again.
TEST_F(TofFrameSyncTimer, DnlOrComplianceRunTheIspTimer) {
  ASSERT_TRUE(RunInTask([] {
    auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
    KS_delay(0, 2);
    {
      TofRig rig;
      // Nothing configured: no timer and nothing asked of the sensor's sync.
      EXPECT_EQ(rig.cap.TofStartInternalFSyncTimer(), 0);
      EXPECT_EQ(rig.cap.TofTimer(), nullptr);
      EXPECT_TRUE(rig.tof.Last("delay").empty());

      rig.tof.dnl = 1;
      rig.cap.TofSetInternalFSyncFPS(30);
      EXPECT_EQ(rig.cap.TofStartInternalFSyncTimer(), 0);
      CISPTimer* t = rig.cap.TofTimer();
      ASSERT_NE(t, nullptr);
      EXPECT_TRUE(t->Started());
      EXPECT_EQ(t->Period(), 33333333u);
      EXPECT_EQ(rig.cap.TofStartInternalFSyncTimer(), -1);
      KS_delay(0, 200);
      u32 const ticks = rig.cap.TofTimerSignals();
      std::printf("internal frame sync at 30 fps: %u timer signals in 200 ms\n", ticks);
      EXPECT_GE(ticks, 5u);
      EXPECT_LE(ticks, 7u);
      rig.cap.TofStopInternalFSyncTimer();
      KS_delay(0, 100);
      EXPECT_EQ(rig.cap.TofTimerSignals(), ticks);

      // A compliance mode runs it too, from the stream's start.
      rig.tof.dnl = 0;
      ASSERT_EQ(rig.cap.TofComplianceModeSet(0, 7, 1), 0);
      EXPECT_EQ(rig.tof.syncMode, 4u);
      rig.cap.CaptureStart(0);
      rig.Settle();
      rig.cap.StreamingStart(0);
      rig.Settle();
      EXPECT_TRUE(t->Started());
      rig.cap.CaptureStop(0, 0);
      rig.Rig::Frame();
      rig.Settle(10);
      EXPECT_FALSE(t->Started());
    }
    delete conf;
  })) << TerminalText();
}

// Every frame's TE and TP at arrival: a scaled frame's counts at 50/51; a
// blanking under 0.33 ms lowers TP, for a pulse train at the mean period,
// for repeated entries at the shortest period among the short entries.
TEST(TofFrameTiming, ShortBlankingLowersTheRecordsTP) {
  struct Case {
    char const* what;
    u8 period1, reps;
    u32 te, tp;
    bool scaled;
    u32 wantTe, wantTp;
  } const cases[] = {
      {"train, 0.083 ms", 10, 0, 100000, 90000, false, 100000, 60400},
      {"train, 0.75 ms", 10, 0, 100000, 10000, false, 100000, 10000},
      // Entry 0 (period 10) leaves 0.083 ms, entry 1 (period 40) 0.333 ms.
      {"R = 2, entry 0 short", 40, 2, 40000, 30000, false, 40000, 400},
      {"R = 2, both long", 40, 2, 80000, 1000, false, 80000, 1000},
      {"scaled", 10, 0, 102000, 10200, true, 100000, 10000},
  };
  OnBoard([&] {
    TofRig rig;
    u32 id = 1;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      sCIspTofFrameConfig cfg = Config(c.te, c.tp);
      u8* g = cfg.b + sCIspTofFrameConfig::kGlobal;
      g[0] = 1, g[6] = c.period1, g[7] = 1, g[137] = c.reps;
      sCIspTofBankCommandParams p = {0, {}};
      size_t const warned = Occurrences("Blanking time too short");
      ASSERT_EQ(rig.seq->AddFrame(&p, &cfg, id, c.scaled), 0);
      Seq::sHeader const* h = rig.seq->NewFrames();
      while (h != nullptr && h->id != id) h = h->next;
      ASSERT_NE(h, nullptr);
      Seq::sFrame const* f = TofRig::AsFrame(h);
      EXPECT_EQ(TeOf(f->host.b), c.wantTe);
      EXPECT_NEAR(double(TpOf(f->host.b)), c.wantTp, 1.0);
      EXPECT_EQ(Occurrences("Blanking time too short") > warned, c.wantTp != u32(double(c.tp) * (c.scaled ? 50.0 / 51 : 1)));
      ++id;
    }
    EXPECT_TRUE(Logged("ValidateFrameConfig REP=0 TE="));
    EXPECT_TRUE(Logged("ValidateFrameConfig ORIG TE=102000.000000 ORIG TP=10200.000000"));
  });
}

// The host's time-of-flight properties: the SPAD bias in microvolts below
// 0 V, the bias set point (0: the module's), the internal frame sync and its
// rate, the laser's intensity scale in thousandths (0 refused) and the
// frame-configuration intensity. A channel without a time-of-flight sensor
// changes nothing.
TEST(TofProperties, HostSetsBiasFrameSyncAndLaser) {
  OnBoard([] {
    Outputs out;
    TofRig rig;
    ModuleMemory nvm(64);
    Laser laser;
    rig.cap.NVStorageSet(&nvm);
    rig.cap.StrobeSet(&laser);
    rig.tof.calibration = Calibration(64);
    ASSERT_EQ(rig.cap.TofInitModuleNVM(), 0);
    auto read = [&](u32 id) { return rig.cap.PropertyAccess(id, 0, false); };
    CTofVbdCtrlLoop const& loop = rig.cap.TofCtrlLoop();
    EXPECT_EQ(rig.cap.PropertyAccess(0x5D2, 20000000, true), 0);
    ASSERT_EQ(out.sets.size(), 1u);
    EXPECT_EQ(out.sets[0].first, 5u);
    EXPECT_NEAR(out.sets[0].second, -20000.74f, 0.01f);
    EXPECT_NEAR(double(read(0x5D2)), 20000740.0, 4.0);
    std::printf("property 0x5D2 = 20000000: output 5 %.2f mV, read back %u\n", out.sets[0].second, read(0x5D2));

    EXPECT_EQ(rig.cap.PropertyAccess(0x5D1, 700, true), 0);
    EXPECT_NEAR(loop.VSetGet(), 700 * 0.00273f - 1.4f, 1e-6f);
    EXPECT_EQ(rig.cap.PropertyAccess(0x5D1, 0, true), 0);
    EXPECT_NEAR(loop.VSetGet(), 600 * 0.00273f - 1.4f, 1e-6f);

    EXPECT_EQ(rig.cap.PropertyAccess(0x5D3, 1, true), 0);
    EXPECT_EQ(rig.tof.syncMode, 4u);
    EXPECT_EQ(read(0x5D3), 1u);
    EXPECT_EQ(rig.cap.PropertyAccess(0x5D3, 0, true), 0);
    EXPECT_EQ(rig.tof.syncMode, 3u);
    EXPECT_EQ(read(0x5D3), 0u);
    EXPECT_EQ(rig.cap.PropertyAccess(0x5D4, 15, true), 0);
    EXPECT_EQ(rig.cap.TofGetInternalFSyncFPS(), 15u);
    EXPECT_EQ(read(0x5D4), 15u);

    EXPECT_EQ(rig.cap.PropertyAccess(0x5D5, 500, true), 0);
    EXPECT_EQ(laser.scales.back(), 0.5f);
    size_t const scales = laser.scales.size();
    EXPECT_EQ(rig.cap.PropertyAccess(0x5D5, 0, true), 0);
    EXPECT_TRUE(Logged("laser intensity scale 0 refused"));
    EXPECT_EQ(laser.scales.size(), scales);
    EXPECT_EQ(read(0x5D5), 500u);

    EXPECT_EQ(read(0x5D8), 1u);  // revision 64 took it on
    EXPECT_EQ(rig.cap.PropertyAccess(0x5D8, 0, true), 0);
    EXPECT_FALSE(rig.seq->IntensityOption());
    EXPECT_EQ(rig.cap.PropertyAccess(0x5D0, 0xABCD, true), 0);
    EXPECT_EQ(read(0x5D0), 0xABCDu);
    EXPECT_EQ(rig.cap.PropertyAccess(0x5D6, 1, true), 0);
    EXPECT_TRUE(Logged("Property not supported: 0x5d6"));
  });
  OnBoard([] {
    Outputs out;
    Rig rig;
    rig.Up();
    EXPECT_EQ(rig.cap.PropertyAccess(0x5D2, 20000000, true), 0);
    EXPECT_TRUE(out.sets.empty());
    EXPECT_TRUE(Logged("property 0x5d2: no time-of-flight sensor"));
    EXPECT_EQ(rig.cap.PropertyAccess(0x5D4, 0, false), 0u);
  });
}
