// The auto-exposure filter task on the board with its exposure core and its
// sequence machines: statistics frames in on "Stat2AE", results out
// on "AE2IC", the run decision and the echo wait, locks, sessions and the
// filter's commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CFlickerDetection/CFlickerDetection.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/AE/CAENorrow.h"
#include "filters/IC/sMetaData.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFSM.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoMsg.h"
#include "rtxcapi.h"

#include <chrono>
#include <cstdio>


namespace {


void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 600 * board::kSecond));
}

// Frames that ran the core: framesSkipped is 0 after each of them.

// Image capture's side of "AE2IC": a copy of every result it is given.
class Collector : public CFilter {
 public:
  Collector() : CFilter("IC", nullptr, 25, 1, 0, 0) { Spawn(4096, 0, nullptr, false); }
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    if (count != 0 && b[0] != nullptr) {
      u8 const* p = static_cast<u8 const*>(b[0]->address[0]);
      got.emplace_back(p, p + CAENorrow::kOutputRecordBytes);
      payloads.push_back(b[0]->payload[0]);
    }
    for (unsigned long i = 0; i < count; i++)
      if (b[i]) b[i]->Release();
    return 0;
  }
  std::vector<std::vector<u8>> got;
  std::vector<u32> payloads;
};

class Producer : public CFilter {
 public:
  Producer() : CFilter("FESTAT", nullptr, 25, 0, 6, 0) { Spawn(4096, 0, nullptr, false); }
};

class AEUnderTest : public CAENorrow {
 public:
  using CAENorrow::CAENorrow;
  using CAMFBase::Post;
};

template <class T>
T At(std::vector<u8> const& r, size_t off) {
  T v;
  std::memcpy(&v, r.data() + off, sizeof v);
  return v;
}

// One filter with the statistics pipe, the result pipe and pools of every
// served channel, played from the test task (more urgent than the filter).
struct Rig {
  explicit Rig(u32 useCase = 4)
      : ae("AE00", nullptr, 30, useCase),
        outPool("AEMETA", nullptr, 8, 1, kOut, nullptr, nullptr),
        statPool("STAT", nullptr, 4, 1, kStat, nullptr, nullptr),
        metaPool("META", nullptr, 4, 1, kMeta, nullptr, nullptr) {
    for (unsigned long c = 0; c < kAEMaxChannels; ++c) {
      if (!CAENorrow::SetupChannelUseCase(c, useCase)) continue;
      in[c] = new CPipe("Stat2AE", nullptr, 8);
      fe.BindOutput(c, in[c]);
      ae.BindInput(c, 0, 0, in[c]);
    }
    ae.BindOutput(Ch(), 0, 0, &toIC);
    ic.BindInput(0, &toIC);
    ic.Start();
    ae.BindBufferPool(Ch(), 0, 0, &outPool);
    ae.Start();
  }
  ~Rig() {
    for (unsigned long c = 0; c < kAEMaxChannels; ++c)
      if (in[c] != nullptr) ae.ChannelStop(c, -1);
    ae.Stop();
    ic.Stop();
    for (CPipe* p : in) delete p;
  }
  unsigned long Ch() const { return ch; }
  void Start(unsigned long c) { ASSERT_EQ(ae.ChannelStart(c), 0); }

  sMetaData* NewMeta(u32 frame, u16 counter, u8 type = 1, u8 active = 1) {
    std::memset(&meta, 0, sizeof meta);
    meta.frameNumber = frame;
    sAEFrameMeta* f = AEFrameMeta(&meta);
    f->aeActive = active;
    f->imageCaptureType = type;
    f->frameNumber24 = frame;
    std::memcpy(f->applied + 4, &counter, 2);
    return &meta;
  }
  // Sends the frame `meta` describes on channel c's statistics pin (or pin
  // `pin`) with the given extra bytes and lets the filter serve it.
  void Send(unsigned long c, unsigned pin = 0, std::vector<u8> const& extra = {}) {
    CBuffer* s = statPool.Get(0);
    CBuffer* m = metaPool.Get(0);
    ASSERT_TRUE(s && m);
    std::memset(s->address[0], 0, s->size[0]);
    std::memcpy(m->address[0], &meta, sizeof meta);
    lumoMsgBuffRef r{};
    r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE + (u32)extra.size());
    r.count = 2;
    r.buffers[0] = s, r.buffers[1] = m;
    if (!extra.empty()) std::memcpy(r.extra, extra.data(), extra.size());
    if (pin != 0) {
      CPipe* p = new CPipe("pin", nullptr, 4);
      ae.BindInput(c, 0, pin, p);
      ASSERT_EQ(p->Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
      s->Release(), m->Release();
      KS_delay(0, 2);
      ae.BindInput(c, 0, pin, nullptr);
      delete p;
      return;
    }
    ASSERT_EQ(in[c]->Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
    s->Release(), m->Release();
    KS_delay(0, 2);
  }
  void Frame(unsigned long c, u32 frame, u16 counter) {
    NewMeta(frame, counter);
    Send(c);
  }
  std::vector<std::vector<u8>> Take() {
    KS_delay(0, 1);
    auto out = std::move(ic.got);
    ic.got.clear();
    return out;
  }
  int Cmd(u32 id, unsigned long c, std::vector<u8> const& arg, void* out = nullptr, unsigned outSize = 0) {
    return ae.Post(i32(id), c, 1, arg.data(), unsigned(arg.size()), out, outSize);
  }

  static inline unsigned long kOut[1] = {8008};
  static inline unsigned long kStat[1] = {2048};
  static inline unsigned long kMeta[1] = {sizeof(sMetaData)};
  unsigned long ch = 0;
  Producer fe;
  AEUnderTest ae;
  CPipe* in[kAEMaxChannels] = {};
  CPipe toIC{"AE2IC", nullptr, 16};
  Collector ic;
  CBufferPoolStatic outPool, statPool, metaPool;
  sMetaData meta;
  u64 seq = 0;
};

template <class T>
std::vector<u8> Bytes(T const& v) {
  std::vector<u8> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// ---- the channel table ----

TEST(AEChannelTable, ServesTheChannelsOfItsUseCase) {
  struct Case {
    u32 useCase;
    std::vector<unsigned long> served;
    unsigned long count;
  } const cases[] = {{0, {0}, 1}, {1, {3}, 4}, {2, {2}, 3}, {3, {0}, 1}, {4, {0, 1}, 2}, {5, {0, 1, 4, 5}, 6}};
  for (auto const& c : cases) {
    EXPECT_EQ(CAENorrow::ChannelCountOf(c.useCase), c.count) << c.useCase;
    for (unsigned long ch = 0; ch < 6; ++ch) {
      bool want = std::find(c.served.begin(), c.served.end(), ch) != c.served.end();
      EXPECT_EQ(CAENorrow::SetupChannelUseCase(ch, c.useCase), want) << c.useCase << "/" << ch;
    }
  }
  // Out of the table: refused, not read past it.
  EXPECT_FALSE(CAENorrow::SetupChannelUseCase(0, 6));
  EXPECT_FALSE(CAENorrow::SetupChannelUseCase(6, 5));
}

TEST(AEFilter, BuildsOneCoreAndDetectorPerServedChannelAndIgnoresBit31) {
  OnBoard([] {
    Rig r(5);
    for (unsigned long c : {0ul, 1ul, 4ul, 5ul}) {
      ASSERT_NE(r.ae.Record(c), nullptr);
      EXPECT_NE(r.ae.Record(c)->core, nullptr);
      EXPECT_NE(r.ae.SeqContext(c)->flicker, nullptr);
      EXPECT_TRUE(r.ae.ChannelInMF(c | 0x80000000ul));
    }
    EXPECT_EQ(r.ae.Record(2), nullptr);
    EXPECT_FALSE(r.ae.ChannelInMF(2));
    CFlickerDetection const* f = r.ae.SeqContext(4)->flicker;
    EXPECT_STREQ(f->Name(), "AntiFlicker4");
    EXPECT_EQ(f->Mode(), kCAEAntiFlicker60Hz);
    EXPECT_EQ(f->m_nConsecutiveFrameThreshold, 7);
    EXPECT_STREQ(r.ae.Record(4)->core->Name(), "Dev4");
    EXPECT_FLOAT_EQ(r.ae.Record(1)->sensor.baseExposureScale, 1.7535f);
    EXPECT_FLOAT_EQ(r.ae.Record(4)->sensor.baseExposureScale, 2.611f);
    EXPECT_FLOAT_EQ(r.ae.Record(5)->sensor.baseExposureScale, 1.0f);
    EXPECT_EQ(r.ae.SeqContext(0)->flickerFrequency, 0x3C0000u);
    // The debug level reaches every core; the report covers every channel.
    r.ae.DbgLevelSet(12);
    EXPECT_EQ(r.ae.Record(4)->core->DbgLevelGet(), 12);
    EXPECT_GT(r.ae.Info(), 0);
  });
}

// A served channel left without its records, detector or core by a refused
// allocation makes the filter not ready (its maker deletes it) instead of
// serving commands into a missing record.
TEST(AEFilter, AChannelShortOfMemoryLeavesTheFilterNotReady) {
  OnBoard([] {
    u64 const before = lumoHeapMallocCalls();
    delete new AEUnderTest("AE03", nullptr, 30, 1);  // serves channel 3, no core, no task
    u64 const calls = lumoHeapMallocCalls() - before;
    ASSERT_GT(calls, 2u);
    unsigned notReady = 0;
    for (u64 n = 0; n < calls; ++n) {
      lumoHeapFailAfter(n, 1);
      AEUnderTest* ae = new AEUnderTest("AE03", nullptr, 30, 1);
      lumoHeapFailNone();
      if (ae == nullptr) continue;
      bool const whole = ae->Record(3) != nullptr && ae->SeqContext(3) != nullptr && ae->SeqContext(3)->flicker != nullptr;
      if (!whole) {
        EXPECT_FALSE(ae->Ready()) << "allocation " << n;
        ++notReady;
      }
      delete ae;
    }
    EXPECT_GE(notReady, 3u);  // the context, the record and the detector
  });
}

// ---- commands ----

TEST(AEFilterCommands, WrongChannelAndIdsWithoutHandlerAnswerMinusOne) {
  OnBoard([] {
    Rig r(2);  // serves channel 2 only
    u32 v = 0;
    EXPECT_EQ(r.ae.GainCapSet(0, 100, true), -1);
    // A channel past the count is taken as the last one, which is served.
    EXPECT_EQ(r.ae.GainCapSet(7, 100, true), 0);
    EXPECT_EQ(r.ae.GainCapGet(2, &v), 0);
    EXPECT_EQ(v, 100u);
    for (u32 id : {8u, 9u, 24u, 62u, 63u, 64u, 65u, 72u, 100u}) EXPECT_EQ(r.Cmd(id, 2, {0, 0, 0, 0}), -1) << id;
  });
}

TEST(AEFilterCommands, SettersReachTheCoreAndGettersAnswerFromIt) {
  OnBoard([] {
    Rig r;
    CAEAFE* core = r.ae.Record(1)->core;
    struct Pair {
      int (CAEBase::*set)(unsigned long, u32, bool);
      int (CAEBase::*get)(unsigned long, u32*);
      u32 value;
    } const pairs[] = {
        {&CAEBase::GainCapSet, &CAEBase::GainCapGet, 2048},
        {&CAEBase::TargetBrightnessSet, &CAEBase::TargetBrightnessGet, 180},
        {&CAEBase::OutlierClipCountSet, &CAEBase::OutlierClipCountGet, 4},
        {&CAEBase::StabilityToUnstableSet, &CAEBase::StabilityToUnstableGet, 12},
        {&CAEBase::MaxIntegrationTimeSet, &CAEBase::MaxIntegrationTimeGet, 33000},
        {&CAEBase::GainCapMinSet, &CAEBase::GainCapMinGet, 300},
    };
    for (Pair const& p : pairs) {
      u32 v = 0;
      EXPECT_EQ((r.ae.*p.set)(1, p.value, true), 0);
      EXPECT_EQ((r.ae.*p.get)(1, &v), 0);
      EXPECT_EQ(v, p.value);
    }
    u16 bias = 0, lo = 0, hi = 0;
    EXPECT_EQ(r.ae.ExposureBiasSet(1, 384, 7, true), 0);
    EXPECT_EQ(r.ae.ExposureBiasGet(1, &bias), 0);
    EXPECT_EQ(bias, 384);
    EXPECT_EQ(r.ae.SeqContext(1)->manualExposureBias, 7u);
    EXPECT_EQ(r.ae.SeqContext(1)->biasChanged, 1);
    EXPECT_EQ(r.ae.EVMinusMinMaxSet(1, 2083, 7692, true), 0);
    EXPECT_EQ(r.ae.EVMinusMinMaxGet(1, &lo, &hi), 0);
    EXPECT_EQ(lo, 2083);
    EXPECT_EQ(hi, 7692);
    u8 a = 0, b = 0;
    EXPECT_EQ(r.ae.ConvergenceSpeedSet(1, 40, 90, true), 0);
    EXPECT_EQ(r.ae.ConvergenceSpeedGet(1, &a, &b), 0);
    EXPECT_EQ(a, 40);
    EXPECT_EQ(b, 90);
    EXPECT_EQ(core->savedGainConvSpeed[1], 90);
    core->currentEIT = 123456;
    u32 mode = 0;
    EXPECT_EQ(r.ae.OperationModeSet(1, 1, true), 0);
    EXPECT_EQ(r.ae.OperationModeGet(1, &mode), 0);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(core->evWindowBaseEIT, 123456u);
    EXPECT_EQ(r.ae.PanoAELimitSet(1, 512, -768, true), 0);
    EXPECT_EQ(core->evWindowHigh, 512);
    EXPECT_EQ(core->evWindowLow, -768);
    EXPECT_EQ(r.ae.MaxDGSet(1, 320), 0);
    EXPECT_EQ(core->maxEITFactor, 320u);
    EXPECT_EQ(core->nominalMaxEITFactor, 320u);
    // A channel without a core (the infrared use case brings its own)
    // answers the sender -1.
    CAEAFE* const kept = r.ae.Record(1)->core;
    r.ae.Record(1)->core = nullptr;
    EXPECT_EQ(r.ae.Configure(1, true), -1);
    EXPECT_EQ(r.ae.GainCapSet(1, 100, true), -1);
    r.ae.Record(1)->core = kept;
  });
}

TEST(AEFilterCommands, HostFlickerIsSnappedIgnoredOrHeldBackByTheLuxHysteresis) {
  OnBoard([] {
    Rig r;
    sCAESeqContext* x = r.ae.SeqContext(0);
    sCAERec* rec = r.ae.Record(0);
    auto hz = [](double f) { return (u32)(f * 65536 + 0.5); };
    auto send = [&](u32 status, u32 f, bool apply) {
      u32 fr[2] = {f, 0};
      u16 z[2] = {0, 0};
      return r.ae.FlickerFreqSet(0, status, 1, fr, z, z, true, apply);
    };
    struct Case {
      double hz;
      u32 forced;
    } const cases[] = {{50.3, 0x320000}, {59.6, 0x3C0000}, {100.2, 0}, {108.5, 0}, {47.0, 0x2F0000}};
    for (Case const& c : cases) {
      x->forcedFlickerFrequency = 0;
      EXPECT_EQ(send(1, hz(c.hz), true), 0);
      EXPECT_EQ(x->forcedFlickerFrequency, c.forced) << c.hz;
    }
    // Not applied: only the hint and the frequency in use.
    x->forcedFlickerFrequency = 0;
    EXPECT_EQ(send(1, hz(50), false), 0);
    EXPECT_EQ(x->forcedFlickerFrequency, 0u);
    EXPECT_EQ(x->hostFlickerHint, hz(50));
    EXPECT_EQ(x->flickerFrequency, hz(50));
    EXPECT_EQ(send(3, 0, true), 0);
    EXPECT_EQ(x->forcedFlickerFrequency, 0xFFFFFFFFu);
    EXPECT_EQ(send(2, hz(50), true), 0);  // another status: nothing more

    // With a last result: its scene lux gates the report.
    sAEMetaData* result = new sAEMetaData();
    rec->output = result;
    result->Set<u16>(kAESceneLuxOffset, 20);
    x->forcedFlickerFrequency = 0;
    EXPECT_EQ(send(1, hz(55), true), 0);  // dark and not near the mains: status 0
    EXPECT_EQ(x->forcedFlickerFrequency, 0u);
    result->Set<u16>(kAESceneLuxOffset, 100);
    send(1, hz(50), true);
    result->Set<u16>(kAESceneLuxOffset, 400);  // a jump: this and the next three force nothing
    std::vector<u32> forced;
    for (int i = 0; i < 5; ++i) {
      x->forcedFlickerFrequency = 0;
      send(1, hz(60), true);
      forced.push_back(x->forcedFlickerFrequency);
    }
    EXPECT_EQ(forced, (std::vector<u32>{0, 0, 0, 0, 0x3C0000}));
    rec->output = nullptr;
    delete result;
  });
}

TEST(AEFilterCommands, ExposureScalePropertyAndSessionList) {
  OnBoard([] {
    Rig r;
    EXPECT_EQ(r.ae.CAMFBase::PropertyWrite(0, 271, 384, -1), 0);
    EXPECT_FLOAT_EQ(r.ae.Record(0)->sensor.exposureScale, 1.0f);
    EXPECT_FLOAT_EQ(r.ae.Record(1)->sensor.baseExposureScale, 1.5f);
    EXPECT_FLOAT_EQ(r.ae.Record(1)->sensor.exposureScale, 1.5f);
    EXPECT_EQ(r.ae.CAMFBase::PropertyWrite(0, 271, 256, -1), 0);  // 256 leaves channel 1
    EXPECT_FLOAT_EQ(r.ae.Record(1)->sensor.exposureScale, 1.5f);
    EXPECT_EQ(r.ae.CAMFBase::PropertyWrite(1, 271, 512, -1), 0);
    EXPECT_FLOAT_EQ(r.ae.Record(1)->sensor.baseExposureScale, 2.0f);
    unsigned v = 9;
    EXPECT_EQ(r.ae.CAMFBase::PropertyWrite(1, 270, 5, -1), 0);
    EXPECT_EQ(r.ae.CAMFBase::PropertyRead(1, 270, &v), 0);
    EXPECT_EQ(v, 1u);

    // Boundaries of both channels in one session: times, and SIFR lines
    // from the lower frame rate of the two.
    u8 rec[kAEEITParamsBytes] = {};
    auto put32 = [&](unsigned at, u32 x) { std::memcpy(rec + at, &x, 4); };
    put32(4, 4000);                // line length
    put32(8, 1000);                // lines
    put32(36, 120000000);          // clock
    put32(44, 30 * 256);           // rate word: 30 fps
    put32(52, 8);                  // alignment
    rec[68] = 1;                   // SIFR on
    u8 list[2] = {0, 0};
    EXPECT_EQ(r.ae.MultiCamSessionSet(0, 2, list), 0);
    EXPECT_EQ(r.ae.EITBoundariesSet(1, 0, reinterpret_cast<sEITParams const*>(rec), true), 0);
    put32(44, 20 * 256);
    EXPECT_EQ(r.ae.EITBoundariesSet(0, 0, reinterpret_cast<sEITParams const*>(rec), true), 0);
    SensorConfigParams const& s0 = r.ae.Record(0)->sensor;
    EXPECT_NEAR(s0.times[0], 33.333f, 0.01f);
    EXPECT_NEAR(s0.times[1], 33333.3f, 1.0f);
    EXPECT_EQ(s0.times[3], 0.0f);  // no second line
    // 0.016086 s x 120 MHz / 4000 = 482.58 -> 482, up to a multiple of 8.
    EXPECT_EQ(s0.sifrLines, 488u);
    EXPECT_EQ(r.ae.Record(1)->sensor.sifrLines, 488u);
    EXPECT_EQ(s0.firstChannel, 1);
    u8 leave[2] = {0, 255};
    EXPECT_EQ(r.ae.MultiCamSessionSet(0, 2, leave), 0);
    EXPECT_EQ(r.ae.Record(1)->session, 255);
    EXPECT_EQ(r.ae.Record(1)->sensor.sensorClock, 0u);
    EXPECT_EQ(r.ae.Record(0)->sensor.sensorClock, 120000000u);
  });
}

TEST(AEFilterCommands, FaceMeteringConfigPostsNeverShareOneMessage) {
  OnBoard([] {
    Rig r;
    // Three posts back to back, none waited for, each from a record the
    // caller changes at once: the filter applies each as it was sent.
    u16 rec[12] = {};
    u64 const before = r.ae.CommandsProcessed();
    for (u16 k = 1; k <= 3; ++k) {
      for (u16& w : rec) w = (u16)(100 * k);
      EXPECT_EQ(r.ae.FDMeteringConfigSet(0, reinterpret_cast<sCAEFDExposureParameters const*>(rec), true), 0);
      for (u16& w : rec) w = 0xDEAD;
    }
    u16 back[12] = {};
    EXPECT_EQ(r.ae.FDMeteringConfigGet(0, reinterpret_cast<sCAEFDExposureParameters*>(back)), 0);
    // All three were carried out, the last one as it was sent.
    EXPECT_EQ(r.ae.CommandsProcessed() - before, 4u);
    for (u16 w : back) EXPECT_EQ(w, 300);
  });
}

TEST(AEFilterCommands, LockSavesTheExposureAndUnlockRestoresIt) {
  OnBoard([] {
    Rig r;
    r.Start(0);
    r.Start(1);
    sCAERec* rec = r.ae.Record(0);
    rec->core->currentEIT = 777;
    EXPECT_EQ(r.ae.UpdateSuspend(0, true), 0);
    EXPECT_EQ(rec->locked, 1);
    EXPECT_EQ(r.ae.SeqContext(0)->lockedEIT, 777u);
    u32 lux = 0;
    std::memcpy(&lux, rec->savedParams, 4);
    EXPECT_NE(lux, 0u);  // the core's state saved (its scene lux first)
    std::memset(rec->savedParams, 0, sizeof rec->savedParams);
    EXPECT_EQ(r.ae.UpdateSuspend(0, true), 0);  // already locked: nothing saved again
    std::memcpy(&lux, rec->savedParams, 4);
    EXPECT_EQ(lux, 0u);
    EXPECT_EQ(r.ae.UpdateResume(0, true), 0);
    EXPECT_EQ(rec->locked, 0);
    EXPECT_EQ(r.ae.SeqContext(0)->restoreRequested, 1);
    r.ae.SeqContext(0)->restoreRequested = 0;
    EXPECT_EQ(r.ae.UpdateResume(0, true), 0);  // not locked: no restore
    EXPECT_EQ(r.ae.SeqContext(0)->restoreRequested, 0);

    // Automatic suspension: channel 0 locked until channel 1 delivers; a
    // stop of channel 1 ends it as well.
    u8 mask = 0;
    EXPECT_EQ(r.ae.UpdateSuspendAutoResume(0, 0, 1, true), 0);
    EXPECT_EQ(r.ae.suspendMaskGet(0, &mask), 0);
    EXPECT_EQ(mask, 2);
    EXPECT_EQ(rec->locked, 1);
    EXPECT_EQ(r.ae.UpdateSuspendAutoResume(0, 1, 1, true), 0);  // owner == awaited: nothing
    EXPECT_EQ(r.ae.AutoSuspendMask(), 2);
    // A bias set during the suspension is not a bias change of the lock.
    r.ae.SeqContext(0)->biasChanged = 0;
    EXPECT_EQ(r.ae.ExposureBiasSet(0, 256, 0, true), 0);
    EXPECT_EQ(r.ae.SeqContext(0)->biasChanged, 0);
    EXPECT_EQ(r.ae.ChannelStop(1, -1), 0);
    EXPECT_EQ(r.ae.AutoSuspendMask(), 0);
    EXPECT_EQ(rec->locked, 0);
    EXPECT_EQ(r.ae.SeqContext(0)->restoreRequested, 1);
  });
}

TEST(AEFilterCommands, BracketingAndManualExposureOnlyInTheIdleState) {
  OnBoard([] {
    Rig r;
    r.Start(0);
    u8 table[192] = {1, 2, 3};
    auto bracket = [&](u8 frames) {
      std::vector<u8> d(48, 0);
      u32 mode = 4;
      std::memcpy(d.data(), &mode, 4);
      d[16] = frames;
      u64 a = (u64)(uintptr_t)table;
      std::memcpy(d.data() + 24, &a, 8);
      return r.Cmd(40, 0, d);
    };
    EXPECT_EQ(bracket(0), 0);  // no frames: nothing
    EXPECT_EQ(r.ae.SequenceStateGet(0), 1);
    EXPECT_EQ(r.ae.Record(0)->bracketingMode, 0u);
    EXPECT_EQ(bracket(3), 0);
    EXPECT_EQ(r.ae.SequenceStateGet(0), CAENorrow::AESeqBracketing);  // event 8 posted
    EXPECT_EQ(r.ae.Record(0)->bracketingMode, 4u);
    EXPECT_EQ(r.ae.Record(0)->legacyTables[2], 3);
    table[2] = 9;
    EXPECT_EQ(bracket(2), 0);  // bracketing already: ignored
    EXPECT_EQ(r.ae.Record(0)->legacyTables[2], 3);
    EXPECT_EQ(r.ae.ManualExposureGainSet(0, 10000, 512, 256, 300, 0, 7, true), 0);
    EXPECT_EQ(r.ae.Record(0)->manual.word0, 0);
    EXPECT_EQ(r.ae.ChannelStop(0, -1), 0);  // back to idle
    EXPECT_EQ(r.ae.ManualExposureGainSet(0, 10000, 512, 256, 300, 0, 7, true), 0);
    sCAEManualRequest const& m = r.ae.Record(0)->manual;
    EXPECT_EQ(m.word0, 1u);
    EXPECT_EQ(m.timeUs, 10000u);
    EXPECT_EQ(m.analogGain, 512);
    EXPECT_EQ(m.thirdGain, 300);  // in the payload's order: the digital gain before the ISP gain
    EXPECT_EQ(m.digitalGain, 256);
    EXPECT_EQ(m.resultWord, 7u);
  });
}

// ---- frames ----

TEST(AEFilterFrames, EveryResultCarriesTheNumberOfItsUpdate) {
  OnBoard([] {
    Rig r;
    r.Start(0);
    u16 counter = 0;
    for (u32 f = 0; f < 4; ++f) {
      r.Frame(0, f, counter);  // each frame echoes the last update
      auto out = r.Take();
      ASSERT_EQ(out.size(), 1u) << f;
      u16 const mask = At<u16>(out[0], kAEFlags), number = At<u16>(out[0], kAEFrameNumber);
      // An update takes the next number, no update keeps the current one.
      EXPECT_EQ(number, mask != 0 ? counter + 1 : counter) << f;
      EXPECT_EQ(r.ae.Record(0)->aeUpdateCounter, number) << f;
      EXPECT_EQ(r.ae.SeqContext(0)->framesSkipped, 0u) << f;
      EXPECT_EQ(r.ae.SeqContext(0)->lastRequest, mask) << f;
      counter = number;
    }
    EXPECT_EQ(r.ic.payloads[0], 8008u);
    EXPECT_EQ(r.ae.Record(0)->framesReceived, 4u);
    // Every result went back to the pool.
    EXPECT_EQ(r.outPool.BufferInPoolGet(), 8);
  });
}

TEST(AEFilterFrames, APendingUpdateWaitsForItsEcho) {
  OnBoard([] {
    Rig r;
    r.Start(0);
    r.Frame(0, 0, 0);  // the first frame always runs
    r.Take();
    // An update numbered 5 is out and not yet seen applied.
    r.ae.Record(0)->aeUpdateCounter = 5;
    r.ae.SeqContext(0)->updatePending = 1;
    r.Frame(0, 1, 4);  // still the old settings
    r.Frame(0, 2, 4);
    auto out = r.Take();
    ASSERT_EQ(out.size(), 2u);  // results still go out ...
    for (auto const& o : out) {
      EXPECT_EQ(At<u16>(o, kAEFlags), 0);  // ... without an update
      EXPECT_EQ(At<u16>(o, kAEFrameNumber), 5);
      EXPECT_EQ(At<i32>(o, kAEContextRequest), -1);
    }
    EXPECT_EQ(r.ae.SeqContext(0)->framesSkipped, 2u);
    EXPECT_EQ(r.ae.SeqContext(0)->updatePending, 1);
    EXPECT_EQ(r.ae.SeqContext(0)->updateOutstanding, 1);
    r.Frame(0, 3, 5);  // the echo: runs again, the mark is gone
    out = r.Take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(r.ae.SeqContext(0)->framesSkipped, 0u);
    EXPECT_EQ(r.ae.SeqContext(0)->updatePending, 0);
  });
}

TEST(AEFilterFrames, TheProcessingIntervalPicksTheFrames) {
  OnBoard([] {
    for (u16 interval : {3, 0}) {
      Rig r;
      r.Start(0);
      EXPECT_EQ(r.ae.ProcessFreqSet(0, interval, true), 0);
      std::vector<u32> ran;
      for (u32 f = 0; f < 7; ++f) {
        r.Frame(0, f, r.ae.Record(0)->aeUpdateCounter);
        if (r.ae.SeqContext(0)->framesSkipped == 0) ran.push_back(f);
      }
      EXPECT_EQ(r.Take().size(), 7u);
      EXPECT_EQ(ran, interval == 3 ? (std::vector<u32>{0, 3, 6}) : (std::vector<u32>{0, 1, 2, 3, 4, 5, 6}));
    }
  });
}

TEST(AEFilterFrames, WithoutAResultBufferTheFrameIsDroppedAndItsBuffersReturned) {
  OnBoard([] {
    Rig r;
    r.Start(0);
    std::vector<CBuffer*> taken;
    while (CBuffer* b = r.outPool.Get(0)) taken.push_back(b);
    r.Frame(0, 0, 0);
    EXPECT_TRUE(r.Take().empty());
    EXPECT_EQ(r.ae.Record(0)->framesReceived, 0u);
    EXPECT_EQ(r.statPool.BufferInPoolGet(), 4);
    EXPECT_EQ(r.metaPool.BufferInPoolGet(), 4);
    for (CBuffer* b : taken) b->Release();
    r.Frame(0, 1, 0);
    EXPECT_EQ(r.Take().size(), 1u);
  });
}

TEST(AEFilterFrames, SessionPartnersBecomeSlavesButChannelFiveNever) {
  OnBoard([] {
    Rig r(5);
    u8 rec[kAEEITParamsBytes] = {};
    u32 clock = 100000000, width = 4000;
    std::memcpy(rec + 36, &clock, 4);
    std::memcpy(rec + 4, &width, 4);
    u8 list[6] = {0, 0, 255, 255, 0, 0};
    ASSERT_EQ(r.ae.MultiCamSessionSet(0, 6, list), 0);
    for (unsigned long c : {0ul, 1ul, 4ul, 5ul})
      ASSERT_EQ(r.ae.EITBoundariesSet(c, 0, reinterpret_cast<sEITParams const*>(rec), true), 0);
    for (unsigned long c : {0ul, 5ul}) {
      r.ae.BindOutput(c, 0, 0, &r.toIC);
      r.ae.BindBufferPool(c, 0, 0, &r.outPool);
      r.Start(c);
    }
    r.Frame(0, 0, 0);
    r.Frame(5, 0, 0);
    auto out = r.Take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(At<u32>(out[0], kAESlaveCount), 2u);
    EXPECT_EQ(At<u64>(out[0], kAESlaveEntries), 1u);
    EXPECT_EQ(At<u64>(out[0], kAESlaveEntries + 56), 4u);
    EXPECT_EQ(At<u32>(out[1], kAESlaveCount), 3u);
    EXPECT_EQ(At<u64>(out[1], kAESlaveEntries + 112), 4u);
    // AE not active on the frame: no slaves.
    r.NewMeta(1, 0, 1, 0);
    r.Send(0);
    out = r.Take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(At<u32>(out[0], kAESlaveCount), 0u);
  });
}

TEST(AEFilterFrames, TheHdrRatioPinReachesTheCoreOnlyWhenEnabled) {
  OnBoard([] {
    Rig r;
    r.Start(0);
    std::vector<u8> extra(12, 0);
    u32 mode = 1, enable = 0;
    u16 ratio = 640;
    std::memcpy(extra.data() + 4, &mode, 4);
    std::memcpy(extra.data() + 8, &ratio, 2);
    r.NewMeta(0, 0);
    CAEAFE* core = r.ae.Record(0)->core;
    r.Send(0, 1, extra);
    EXPECT_NE(core->hdrExposureRatio, 640);
    enable = 1;
    std::memcpy(extra.data(), &enable, 4);
    r.Send(0, 1, extra);
    EXPECT_EQ(core->hdrExposureRatio, 640);
    EXPECT_TRUE(r.Take().empty());  // no result for the ratio pin
    EXPECT_EQ(r.statPool.BufferInPoolGet(), 4);
  });
}

TEST(AEFilterFrames, AFlashRestoreIssuesItsUpdateOnlyWhenOneIsLeft) {
  OnBoard([] {
    Rig r;
    r.Start(0);
    r.ae.Record(0)->aeUpdateCounter = 4;
    for (u8 needed : {0, 1}) {
      // The ordinary frame after a main-flash frame restores the flash-off
      // exposure (the machine put in the main-flash state).
      CFSM::instance->Delete(r.ae.Record(0)->fsm);
      r.ae.Record(0)->fsm = CFSM::instance->Create(CAENorrow::SequenceTable(), "FSM0", r.ae.SeqContext(0),
                                                   CAENorrow::AESeqMainFlash, 10, 0, 0);
      r.ae.SeqContext(0)->restoreUpdateNeeded = needed;
      r.NewMeta(0, 4, 1);
      r.Send(0);
      auto out = r.Take();
      ASSERT_EQ(out.size(), 1u);
      if (needed) {
        EXPECT_EQ(At<u16>(out[0], kAEFlags) & 0x5E, 0x5E);
        EXPECT_EQ(At<u16>(out[0], kAEFrameNumber), 5);
        EXPECT_EQ(r.ae.SeqContext(0)->restoreUpdateNeeded, 0);
      } else {
        EXPECT_EQ(At<u16>(out[0], kAEFlags), 0);
        EXPECT_EQ(At<u16>(out[0], kAEEVMinusRatio), 256);
        EXPECT_EQ(At<u16>(out[0], kAEFrameNumber), 4);
      }
      EXPECT_EQ(r.ae.SeqContext(0)->updatePending, 1);  // the flash-off settings go out
    }
  });
}

// Every statistics frame gets its result; prints the filter's wall time per
// frame on the simulated board (its core included).
TEST(AEFilterFrames, AHundredFramesAHundredResults) {
  OnBoard([] {
    Rig r;
    r.Start(0);
    auto const t0 = std::chrono::steady_clock::now();
    size_t got = 0;
    for (u32 f = 0; f < 100; ++f) {
      r.Frame(0, f, r.ae.Record(0)->aeUpdateCounter);
      got += r.Take().size();
    }
    double const us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / 100.0;
    EXPECT_EQ(got, 100u);
    std::printf("AE filter task: %.1f us wall per frame (frame in, result out, zero statistics)\n", us);
  });
}

}  // namespace
