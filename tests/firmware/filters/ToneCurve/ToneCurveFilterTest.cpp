// The tone-curve filter task through real pipes: histograms in as the
// processing controller sends them (histogram, host record, frame metadata
// and the tone request), curves out on "gammaOut", recommendations on
// "hdrOut", and its commands through the mailbox.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "drivers/Algorithm/3A/ToneFrameMeta.h"
#include "filters/ToneCurve/CToneCurve.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"

namespace {

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 600 * board::kSecond));
}

// The controller's tone-curve input or auto-exposure's HDR input: keeps every
// message.
class Collector : public CFilter {
 public:
  struct Msg {
    unsigned long count;
    bool buffer;
    u32 payloadSize;
    std::vector<u8> bytes;
    unsigned long extraSize;
    u8 extra[16];
    u32 Word(int i) const {
      u32 v;
      std::memcpy(&v, extra + 4 * i, 4);
      return v;
    }
    sToneCurveMetaData const& Payload() const { return *reinterpret_cast<sToneCurveMetaData const*>(bytes.data()); }
    sAEHDRExposureOutputMeta Record() const {
      sAEHDRExposureOutputMeta r;
      std::memcpy(&r, extra, sizeof r);
      return r;
    }
  };
  explicit Collector(char const* name) : CFilter(name, nullptr, 25, 1, 0, 0) { Spawn(4096, 0, nullptr, false); }
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long extraSize, void* extra) override {
    Msg m{count, count && b[0], 0, {}, extraSize, {}};
    if (m.buffer) {
      u8 const* p = static_cast<u8 const*>(b[0]->address[0]);
      m.bytes.assign(p, p + sizeof(sToneCurveMetaData));
      m.payloadSize = b[0]->payload[0];
    }
    if (extra) std::memcpy(m.extra, extra, extraSize < 16 ? extraSize : 16);
    got.push_back(std::move(m));
    for (unsigned long i = 0; i < count; i++)
      if (b[i]) b[i]->Release();
    return 0;
  }
  std::vector<Msg> Take() {
    KS_delay(0, 1);
    auto out = std::move(got);
    got.clear();
    return out;
  }
  std::vector<Msg> got;
};

class ToneUnderTest : public CToneCurve {
 public:
  using CToneCurve::CToneCurve;
  using CAFilterBase::Post;
};

// A host record as the capture object lays it out: u16 version, section
// count at 16, one u32 offset per section from 20, sections from 268.
struct HostRecord {
  static constexpr u32 kSize = 8192, kCurveAt = 268, kHistAt = 300;
  std::vector<u8> bytes = std::vector<u8>(kSize, 0);
  explicit HostRecord(u16 version = 0x0A03, bool curve = true, bool hist = false) {
    Put<u16>(0, version);
    Put<u32>(16, 62);
    if (curve) Offset(kToneHostSectionCurve, kCurveAt);
    if (hist) Offset(kToneHostSectionHist, kHistAt);
  }
  void Offset(u32 section, u32 at) { Put<u32>(20 + 4 * section, at); }
  template <class T>
  void Put(u32 at, T v) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
  }
  template <class T>
  T Get(u32 at) const {
    T v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
  }
  sCIspMetaDataSharedToneCurve* Curve() { return reinterpret_cast<sCIspMetaDataSharedToneCurve*>(&bytes[kCurveAt]); }
  sCIspHistMetaData* Hist() { return reinterpret_cast<sCIspHistMetaData*>(&bytes[kHistAt + kToneHostHistHeader]); }
};

std::unique_ptr<sRGBHistStats> Hist(std::function<u32(int)> count) {
  auto h = std::make_unique<sRGBHistStats>();
  for (int i = 0; i < 256; i++) h->r[i] = h->g[i] = h->b[i] = h->y[i] = count(i);
  return h;
}

// One channel's filter with its pipes and pools, played from the test task
// (more urgent than the filter: every post runs once the test waits).
struct Rig {
  Rig()
      : tc("ToneCurve00", nullptr, 30),
        in("AlgoOutRGBHist00", nullptr, 4),
        gammaPipe("gammaOut00", nullptr, 8),
        hdrPipe("hdrOut00", nullptr, 8),
        outPool("ToneCurvePool00", nullptr, 3, 1, kOut, nullptr, nullptr),
        histPool("HIST", nullptr, 4, 1, kHist, nullptr, nullptr),
        metaPool("META", nullptr, 4, 1, kMeta, nullptr, nullptr),
        hostPool("HOST", nullptr, 2, 1, kHost, nullptr, nullptr) {
    tc.BindInput(0, &in);
    tc.BindOutput(CToneCurve::kOutputGamma, &gammaPipe);
    tc.BindOutput(CToneCurve::kOutputHdr, &hdrPipe);
    tc.BindBufferPool(0, &outPool);
    algo.BindInput(0, &gammaPipe);
    ae.BindInput(0, &hdrPipe);
    algo.Start(), ae.Start();
    tc.Start();
    // Constructed suspended: the host resumes updates.
    tc.UpdateResume(true);
    hist = Hist([](int) { return 1000u; });
    NewFrame(1);
  }
  ~Rig() {
    tc.Stop();
    algo.Stop(), ae.Stop();
  }

  // The next frame's request and metadata, with defaults: free-running,
  // the expected curve id, 1024 lux, unity gain.
  void NewFrame(u32 number) {
    std::memset(&meta, 0, sizeof meta);
    meta.frameNumber = number;
    std::memset(&req, 0, sizeof req);
    req.histSource = HIST_SEL_SRC_RGBG;
    req.curveId = tc.ExpectedCurveId();
    req.sceneLux = 1024;
    req.gain = 256;
  }
  sToneFrameMeta* Tone() { return ToneFrameMeta(&meta); }
  sAWBFrameMeta* Shared() { return AWBFrameMeta(&meta); }

  // Sends the frame and lets the filter serve it; the host record, when
  // given, comes back as the filter left it.
  void Send(HostRecord* host = nullptr, bool withMeta = true, unsigned extra = sizeof(sToneCurveRequest),
            bool withHist = true) {
    CBuffer* h = withHist ? histPool.Get(0) : nullptr;
    CBuffer* m = withMeta ? metaPool.Get(0) : nullptr;
    CBuffer* r = host ? hostPool.Get(0) : nullptr;
    if (h) std::memcpy(h->address[0], hist.get(), sizeof *hist);
    if (m) std::memcpy(m->address[0], &meta, sizeof meta);
    if (r) std::memcpy(r->address[0], host->bytes.data(), HostRecord::kSize);
    lumoMsgBuffRef msg{};
    msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE + extra);
    msg.count = 3;
    msg.buffers[0] = h, msg.buffers[1] = r, msg.buffers[2] = m;
    std::memcpy(msg.extra, &req, sizeof req);
    ASSERT_EQ(in.Post(reinterpret_cast<lumoMsg*>(&msg), 0), 0);
    if (h) h->Release();
    if (m) m->Release();
    KS_delay(0, 2);
    if (r) {
      std::memcpy(host->bytes.data(), r->address[0], HostRecord::kSize);
      r->Release();
    }
  }
  // Every buffer of every pool is back.
  bool AllBack() {
    return outPool.BufferInPoolGet() == 3 && histPool.BufferInPoolGet() == 4 && metaPool.BufferInPoolGet() == 4 &&
           hostPool.BufferInPoolGet() == 2;
  }
  int Cmd(u32 id, std::vector<u8> arg) {
    arg.insert(arg.begin(), 1);  // run now
    return tc.Post(i32(id), 1, arg.data() + 1, 1, unsigned(arg.size() - 1));
  }
  void Trigger() {
    lumoMsg m;
    std::memset(&m, 0, sizeof m);
    m.header = lumoMsgHeader(LUMO_MSG_DATA, 0, 16);
    u64 mark = 0xFFFFFFFC;
    std::memcpy(m.payload, &mark, 8);
    ASSERT_EQ(in.Post(&m, 0), 0);
    KS_delay(0, 1);
  }
  std::vector<i16> Params() {
    i16 p[5] = {};
    EXPECT_EQ(tc.CurveParamGet(p), 0);
    return {p[0], p[1], p[2], p[3], p[4]};
  }

  static inline unsigned long kOut[1] = {sizeof(sToneCurveMetaData)};
  static inline unsigned long kHist[1] = {sizeof(sRGBHistStats)};
  static inline unsigned long kMeta[1] = {sizeof(sMetaData)};
  static inline unsigned long kHost[1] = {HostRecord::kSize};
  ToneUnderTest tc;
  CPipe in, gammaPipe, hdrPipe;
  Collector algo{"ALGO"}, ae{"AE"};
  CBufferPoolStatic outPool, histPool, metaPool, hostPool;
  std::unique_ptr<sRGBHistStats> hist;
  sMetaData meta;
  sToneCurveRequest req;
  u64 seq = 0;
};

// The reference: a driver fed the same frames.
struct Reference {
  CToneCurveDrv drv{"REF", nullptr};
  Reference() { drv.Initialize(0); }
  std::vector<u16> Curve(sRGBHistStats const& h, u16 lux = 1024, u16 gain = 256) {
    drv.BuildHistogram(&h, HIST_SEL_SRC_RGBG, false);
    EXPECT_EQ(drv.Process(lux, gain), 1);
    sToneCurveMetaData m{};
    drv.GetMetaData(&m);
    return {m.curve, m.curve + kToneCurvePoints};
  }
};

std::vector<u16> CurveOf(Collector::Msg const& m) {
  return {m.Payload().curve, m.Payload().curve + kToneCurvePoints};
}

TEST(ToneCurveFilter, HistogramInCurveOut) {
  OnBoard([] {
    Rig r;
    Reference ref;
    r.req.curveId = 5;  // the first frame's id becomes the expected one
    r.meta.frameNumber = 10;
    r.Tone()->frameWord = 0x1234;
    r.Shared()->aeTrigger[0] = 1;
    r.Shared()->secondCapture = 5;
    r.Tone()->flashFlag = 1;
    r.Tone()->captureWord = 3;
    r.Send();
    auto got = r.algo.Take();
    ASSERT_EQ(got.size(), 1u);
    auto const& m = got[0];
    EXPECT_EQ(m.count, 1u);
    ASSERT_TRUE(m.buffer);
    EXPECT_EQ(m.extraSize, 16u);
    EXPECT_EQ(m.Word(0), 6u);  // the new curve id
    EXPECT_EQ(m.Word(1), 1u);
    EXPECT_EQ(m.Word(2), 257u);
    EXPECT_EQ(m.Word(3), 10u);
    EXPECT_EQ(m.payloadSize, 514u);
    EXPECT_EQ(CurveOf(m), ref.Curve(*r.hist));
    EXPECT_EQ(m.Payload().curve[256], 65535);
    EXPECT_EQ(m.Payload().hostSectionValid, 1);
    sCIspMetaDataSharedToneCurve want{};
    ref.drv.GetHostMetaData(&want);
    EXPECT_EQ(std::memcmp(&m.Payload().host, &want, sizeof want), 0);
    EXPECT_EQ(m.Payload().frameFlags, 0x34u | 0x100u | (5u << 9) | 0x1000u | (3u << 13));
    EXPECT_EQ(m.Payload().hist.header & 0xFF, 0u);  // histogram output is off
    EXPECT_EQ(r.tc.ExpectedCurveId(), 6);
    EXPECT_TRUE(r.AllBack());

    // The same scene again: no new curve, nothing posted, unless the frame
    // is of the kind that always hears back (an empty message, id unchanged).
    r.NewFrame(11);
    r.Send();
    EXPECT_TRUE(r.algo.Take().empty());
    r.NewFrame(12);
    r.Tone()->outputKind = 2 << 12;
    r.Send();
    got = r.algo.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].buffer);
    EXPECT_EQ(got[0].Word(0), 6u);
    EXPECT_EQ(got[0].Word(3), 12u);
    EXPECT_TRUE(r.ae.Take().empty());  // not an HDR frame
    EXPECT_TRUE(r.AllBack());
  });
}

// Only frames with the expected curve id move the curve; free-running ends
// with the first forced (AE-settled) update, after which only forced frames
// do; a start runs free again and adopts the next id.
TEST(ToneCurveFilter, CurveIdAndFreeRunningDecideWhichFramesUpdate) {
  OnBoard([] {
    Rig r;
    r.Send();
    ASSERT_EQ(r.algo.Take().size(), 1u);
    u16 const id = r.tc.ExpectedCurveId();
    auto dark = Hist([](int i) { return i < 32 ? 1000u : 0u; });
    auto bright = Hist([](int i) { return i >= 192 ? 1000u : 0u; });

    struct Step {
      char const* what;
      std::unique_ptr<sRGBHistStats>* hist;
      int idOffset;
      u8 settled, second, histOnly;
      bool curve;
    };
    Step const steps[] = {
        {"id behind", &dark, -1, 0, 0, 0, false},
        {"id ahead", &dark, 1, 1, 0, 0, false},
        {"histogram only", &dark, 0, 1, 0, 1, false},
        {"free-running", &dark, 0, 0, 0, 0, true},
        {"forced: AE settled", &bright, 0, 1, 0, 0, true},
        {"free-running over", &dark, 0, 0, 0, 0, false},
        {"forced: second AE flag", &dark, 0, 0, 1, 0, true},
    };
    u32 n = 2;
    for (auto const& s : steps) {
      r.NewFrame(n++);
      r.hist = Hist([&](int i) { return (*s.hist)->r[i]; });
      r.req.curveId = u16(r.tc.ExpectedCurveId() + s.idOffset);
      r.req.aeSettled = s.settled, r.req.aeSecond = s.second, r.req.histogramOnly = s.histOnly;
      r.Send();
      EXPECT_EQ(r.algo.Take().size(), s.curve ? 1u : 0u) << s.what;
    }
    EXPECT_EQ(r.tc.ExpectedCurveId(), id + 3);
    EXPECT_FALSE(r.tc.FreeRunning());

    r.tc.Stop();
    r.tc.Start();
    EXPECT_TRUE(r.tc.FreeRunning());
    r.NewFrame(n++);
    r.req.curveId = 40;
    r.Send();
    auto got = r.algo.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Word(0), 41u);
    EXPECT_TRUE(r.AllBack());
  });
}

// Reprocessing frames are forced under manual control, with the parameters
// of the host's tone section when its record is new enough, else the
// defaults; parameters the host set by command stay.
TEST(ToneCurveFilter, ReprocessingTakesTheHostsParameters) {
  struct {
    u16 version;
    bool section, hostSet;
    std::vector<i16> want;
  } const cases[] = {
      {26, true, false, {20, 100, 128, 300, 64}},
      {25, true, false, {4, 80, 128, 260, 64}},
      {0x0A03, false, false, {4, 80, 128, 260, 64}},
      {0x0A03, true, true, {1, 2, 3, 270, 5}},
  };
  OnBoard([&] {
    for (auto const& c : cases) {
      Rig r;
      if (c.hostSet) {
        i16 const p[5] = {1, 2, 3, 270, 5};
        ASSERT_EQ(r.tc.CurveParamSet(p), 0);
      }
      HostRecord host(c.version, c.section);
      *host.Curve() = {0, 20, 0, 0, 0, 0, 0, 100, 128, 300, 64};
      r.req.captureMode = 5;
      r.req.sceneLux = 50;  // the lux tables would give other values
      r.Send(&host);
      auto got = r.algo.Take();
      ASSERT_EQ(got.size(), 1u) << c.version;
      EXPECT_EQ(r.Params(), c.want) << c.version;
      EXPECT_FALSE(r.tc.FreeRunning());
      // Manual control stays: the next live frame keeps the parameters.
      r.NewFrame(2);
      r.req.aeSettled = 1;
      r.Send(&host);
      EXPECT_EQ(r.Params(), c.want);
    }
  });
}

// Where the histograms go, and the hold word of the host's tone section.
TEST(ToneCurveFilter, HistogramOutputAndHostSections) {
  struct {
    bool enable, section;
    bool inPayload, inHost;
  } const cases[] = {
      {true, false, true, false},
      {true, true, false, true},
      {false, true, false, false},
      {false, false, false, false},
  };
  OnBoard([&] {
    for (auto const& c : cases) {
      Rig r;
      ASSERT_EQ(r.tc.HistogramOutputEnable(c.enable), 0);
      r.hist = Hist([](int i) { return u32(i + 1); });
      HostRecord host(0x0A03, true, c.section);
      host.bytes[HostRecord::kHistAt + kToneHostHistHeader] = 0xEE;
      r.req.hold = 1;
      r.Send(&host);
      auto got = r.algo.Take();
      ASSERT_EQ(got.size(), 1u);
      sCIspHistMetaData const& p = got[0].Payload().hist;
      EXPECT_EQ(p.header == 0x01000101u, c.inPayload);
      if (c.inPayload) {
        EXPECT_EQ(p.r[9], 10u);
        EXPECT_EQ(p.rgbSum[9], 30u);
      }
      if (c.section) {
        EXPECT_EQ(host.Hist()->header == 0x01000101u, c.inHost);
        if (c.inHost) {
          EXPECT_EQ(host.Hist()->b[255], 256u);
        } else {
          EXPECT_EQ(host.bytes[HostRecord::kHistAt + kToneHostHistHeader], 0);
        }
      }
      EXPECT_EQ(host.Curve()->hold, 1u);
      r.NewFrame(2);
      r.Send(&host);
      EXPECT_EQ(host.Curve()->hold, 0u);
    }
  });
}

// Suspended, the filter keeps computing but posts no curve and fills no host
// section, and holds the host's tone; resumed, it starts afresh.
TEST(ToneCurveFilter, SuspendedUpdatesPostNothing) {
  OnBoard([] {
    {
      ToneUnderTest fresh("ToneCurve01", nullptr, 30);
      EXPECT_TRUE(fresh.UpdatesSuspended());  // until the host resumes it
    }
    Rig r;
    ASSERT_EQ(r.tc.UpdateSuspend(true), 0);
    HostRecord host;
    r.Send(&host);
    EXPECT_TRUE(r.algo.Take().empty());
    EXPECT_EQ(host.Curve()->hold, 1u);
    EXPECT_EQ(r.tc.Driver()->FirstFrame(), false);  // the curve was computed
    ASSERT_EQ(r.tc.UpdateResume(true), 0);
    EXPECT_TRUE(r.tc.Driver()->FirstFrame());
    r.NewFrame(2);
    r.Send(&host);
    auto got = r.algo.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Payload().hostSectionValid, 1);
    EXPECT_EQ(host.Curve()->hold, 0u);
  });
}

// During a flash sequence a flash-tone frame uses the lowest scene lux seen
// since flash mode 1, on the flash-tone parameter set.
TEST(ToneCurveFilter, FlashToneFramesUseTheLowestFlashLux) {
  OnBoard([] {
    Rig r;
    struct {
      u32 mode;
      u16 lux;
    } const seq[] = {{1, 300}, {2, 120}, {4, 200}, {0, 900}};
    u32 n = 1;
    for (auto const& s : seq) {
      r.NewFrame(n++);
      r.Shared()->flashMode = s.mode;
      r.Shared()->lux[0] = s.lux;
      r.req.histogramOnly = 1;  // no curve: only the lux is followed
      r.Send();
    }
    EXPECT_EQ(r.tc.HeldFlashLux(), 120);
    r.algo.Take();
    r.NewFrame(n++);
    r.Tone()->flashToneFlag = 1;
    r.req.sceneLux = 5000;
    r.req.aeSettled = 1;
    r.Send();
    auto got = r.algo.Take();
    ASSERT_EQ(got.size(), 1u);
    CToneCurveDrv ref("REF", nullptr);
    ref.Initialize(1);
    ref.BuildHistogram(r.hist.get(), HIST_SEL_SRC_RGBG, false);
    ASSERT_EQ(ref.Process(120, 256), 1);
    sToneCurveMetaData m{};
    ref.GetMetaData(&m);
    EXPECT_EQ(CurveOf(got[0]), std::vector<u16>(m.curve, m.curve + kToneCurvePoints));
  });
}

// HDR frames whose histogram was taken at the frame's exposure ratio drive
// the ratio search; a changed ratio that is not held goes to auto-exposure.
TEST(ToneCurveFilter, HdrRecommendationGoesToAutoExposure) {
  OnBoard([] {
    Rig r;
    r.hist = Hist([](int i) { return i >= 224 ? 4000u : 10u; });
    auto hdrFrame = [&](u32 n, u16 tag) {
      r.NewFrame(n);
      r.meta.hdr = 1;
      r.Tone()->exposureRatio = 512;
      r.Tone()->histNormP = 100, r.Tone()->histNormQ = 100;
      r.Shared()->lux[0] = 2000;
      r.Shared()->aeStable = 1;
      r.req.exposureRatio = tag;
      r.Send();
      return r.ae.Take();
    };
    auto got = hdrFrame(1, 512);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].count, 1u);
    EXPECT_FALSE(got[0].buffer);
    EXPECT_EQ(got[0].extraSize, 16u);
    auto rec = got[0].Record();
    EXPECT_EQ(rec.changed, 1);
    EXPECT_EQ(rec.held, 0);
    EXPECT_EQ(rec.mode, 1u);
    EXPECT_EQ(rec.value, 522);  // 2.0 x 1.02: the top bins clip
    EXPECT_EQ(rec.target, 92);

    EXPECT_TRUE(hdrFrame(2, 256).empty());  // taken at another ratio
    ASSERT_EQ(r.tc.PropertyWrite(CAEHdrExposureRatio::kPropHoldOn, 0, -1), 0);
    EXPECT_TRUE(hdrFrame(3, 512).empty());  // held
    ASSERT_EQ(r.tc.PropertyWrite(CAEHdrExposureRatio::kPropHoldOff, 0, -1), 0);
    EXPECT_EQ(hdrFrame(4, 512).size(), 1u);
    u32 ratio = 0;
    ASSERT_EQ(r.tc.PropertyRead(CAEHdrExposureRatio::kPropRatioRead, &ratio), 0);
    EXPECT_EQ(ratio, 532u);

    // Not an HDR frame: no search in ratio mode; in AE-bias mode there is.
    r.NewFrame(5);
    r.Tone()->histNormP = 100, r.Tone()->histNormQ = 100;
    r.Send();
    EXPECT_TRUE(r.ae.Take().empty());
    ASSERT_EQ(r.tc.PropertyWrite(CAEHdrExposureRatio::kPropMode, 0, -1), 0);
    r.NewFrame(6);
    r.Tone()->histNormP = 100, r.Tone()->histNormQ = 100;
    r.Tone()->aeBias = 512;
    r.Send();
    got = r.ae.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Record().mode, 0u);
    EXPECT_TRUE(r.AllBack());
  });
}

TEST(ToneCurveFilter, CommandsReachTheDrivers) {
  OnBoard([] {
    Rig r;
    auto bytes = [](auto... v) {
      std::vector<u8> out;
      (
          [&] {
            u8 const* p = reinterpret_cast<u8 const*>(&v);
            out.insert(out.end(), p, p + sizeof v);
          }(),
          ...);
      return out;
    };
    // 6, 7: parameters; 8: manual control.
    i16 const p[5] = {30, 90, 100, 280, 60};
    ASSERT_EQ(r.tc.CurveParamSet(p), 0);
    EXPECT_EQ(r.Params(), (std::vector<i16>{30, 90, 100, 280, 60}));
    ASSERT_EQ(r.Cmd(8, {1}), 0);
    r.req.sceneLux = 10;
    r.Send();
    EXPECT_EQ(r.Params(), (std::vector<i16>{30, 90, 100, 280, 60}));
    // 9-12: lux tables and their lux scale.
    sToneCurveLuxAdapationTable t{2, {0, 100}, {40, 50}}, back{};
    sToneCurveLuxAdapationTableBias b{TONE_CURVE_BIAS_VALUE_OFFSET, 2, {0, 0}}, backBias{};
    ASSERT_EQ(r.tc.LuxAdaptationTableSet(TONE_CURVE_PARAM_LINEARITYBLACK, &t, &b), 0);
    ASSERT_EQ(r.Cmd(10, bytes(u8(0), u8(0), u8(0), u32(TONE_CURVE_PARAM_LINEARITYBLACK), &back, &backBias)), 0);
    EXPECT_EQ(std::memcmp(&back, &t, sizeof t), 0);
    EXPECT_EQ(backBias.bias, 2);
    ASSERT_EQ(r.Cmd(11, bytes(u8(0), u8(0), u8(0), u32(LUX_SCALE_LINEAR))), 0);
    eLuxScale scale = LUX_SCALE_LOG2;
    ASSERT_EQ(r.Cmd(12, bytes(u8(0), u8(0), u8(0), u32(0), &scale)), 0);
    EXPECT_EQ(scale, LUX_SCALE_LINEAR);
    // 5: process frequency, 0 taken as 1; 13: histogram output.
    ASSERT_EQ(r.Cmd(5, bytes(u8(0), u16(3))), 0);
    EXPECT_EQ(r.tc.ProcessFrequency(), 3);
    ASSERT_EQ(r.tc.ProcessFreqSet(0, true), 0);
    EXPECT_EQ(r.tc.ProcessFrequency(), 1);
    ASSERT_EQ(r.Cmd(13, {1}), 0);
    EXPECT_TRUE(r.tc.HistogramOutput());
    // 3, 4: HDR properties.
    ASSERT_EQ(r.tc.PropertyWrite(CAEHdrExposureRatio::kPropMode, 7, -1), 0);
    EXPECT_EQ(r.tc.HdrDriver()->Mode(), 7u);
    // 0: the driver's defaults; 1, 2: suspend and resume.
    ASSERT_EQ(r.tc.Reset(true), 0);
    EXPECT_EQ(r.Params(), (std::vector<i16>{12, 160, 192, 260, 72}));
    ASSERT_EQ(r.tc.UpdateResume(true), 0);
    EXPECT_FALSE(r.tc.UpdatesSuspended());
    ASSERT_EQ(r.tc.UpdateSuspend(true), 0);
    EXPECT_TRUE(r.tc.UpdatesSuspended());

    // Refused: ids beyond the table, argument records too short for their
    // command, tables of no or too many rows, a missing output.
    sToneCurveLuxAdapationTable nine{9, {}, {}};
    EXPECT_EQ(r.Cmd(14, {}), -1);
    EXPECT_EQ(r.Cmd(200, {0, 0, 0, 0}), -1);
    EXPECT_EQ(r.Cmd(9, bytes(u8(0), u8(0), u8(0), u32(1))), -1);
    EXPECT_EQ(r.Cmd(3, {0, 0, 0}), -1);
    EXPECT_EQ(r.tc.LuxAdaptationTableSet(TONE_CURVE_PARAM_WHITEWEIGHT, &nine, &b), -1);
    EXPECT_EQ(r.tc.LuxAdaptationTableSet(eToneCurveParam(5), &t, &b), -1);
    EXPECT_EQ(r.Cmd(12, bytes(u8(0), u8(0), u8(0), u32(0), (void*)nullptr)), -1);
    EXPECT_NE(fwtest::LogText().find("command 14 unknown"), std::string::npos);
    EXPECT_NE(fwtest::LogText().find("refused"), std::string::npos);

    // Run-now 0: kept until the next trigger on the input.
    i16 const later[5] = {1, 1, 1, 300, 1};
    ASSERT_EQ(r.tc.Post(6, 0, later, 2, sizeof later), 0);
    EXPECT_EQ(r.Params()[0], 12);
    r.Trigger();
    EXPECT_EQ(r.Params(), (std::vector<i16>{1, 1, 1, 300, 1}));
  });
}

// Without an output buffer the frame is skipped whole; bad frames are
// refused with a log line; host sections that do not lie inside the record
// are not written. Every buffer comes back.
TEST(ToneCurveFilter, SkippedAndRefusedFramesReturnTheirBuffers) {
  OnBoard([] {
    Rig r;
    CBuffer* all[3];
    for (auto& b : all) b = r.outPool.Get(0);
    u32 const before = r.tc.Driver()->CumulativeRGB()[255];
    r.Send();
    EXPECT_TRUE(r.algo.Take().empty());
    EXPECT_EQ(r.tc.Driver()->CumulativeRGB()[255], before);
    for (auto& b : all) b->Release();

    // No histogram: the curve stays, but a frame of the kind that always
    // hears back still does.
    r.Tone()->outputKind = 2 << 12;
    r.Send(nullptr, true, sizeof(sToneCurveRequest), false);
    auto got = r.algo.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].buffer);
    EXPECT_TRUE(r.tc.Driver()->FirstFrame());
    r.NewFrame(2);

    r.Send(nullptr, false);  // no frame metadata
    r.Send(nullptr, true, 12);  // a request cut short
    EXPECT_TRUE(r.algo.Take().empty());
    EXPECT_NE(fwtest::LogText().find("without frame metadata refused"), std::string::npos);
    EXPECT_NE(fwtest::LogText().find("without tone request refused"), std::string::npos);

    struct {
      u32 curveAt;
    } const bad[] = {{HostRecord::kSize - 10}, {4}, {HostRecord::kSize + 100}};
    for (auto const& c : bad) {
      HostRecord host;
      host.Offset(kToneHostSectionCurve, c.curveAt);
      auto untouched = host.bytes;
      r.NewFrame(3);
      r.req.hold = 1;
      r.Send(&host);
      EXPECT_EQ(host.bytes, untouched) << c.curveAt;
    }
    r.algo.Take();
    EXPECT_TRUE(r.AllBack());
  });
}

// A consumer that sits on its first message for a while.
class SlowCollector : public Collector {
 public:
  explicit SlowCollector(char const* name) : Collector(name) {}
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long extraSize,
                      void* extra) override {
    if (got.empty()) KS_delay(0, 50);
    return Collector::BufferProcessor(pin, count, b, extraSize, extra);
  }
};

// A full "gammaOut": the curve is dropped with a logged error and its buffer
// goes back to the pool; the filter keeps serving frames.
TEST(ToneCurveFilter, FullGammaPipeDropsTheCurveNotTheBuffer) {
  OnBoard([] {
    Rig r;
    CPipe narrow("gammaOut00n", nullptr, 1);
    SlowCollector slow("SLOW");
    slow.BindInput(0, &narrow);
    slow.Start();
    ASSERT_EQ(r.tc.BindOutput(CToneCurve::kOutputGamma, &narrow), 0);
    auto dark = Hist([](int i) { return i < 32 ? 1000u : 0u; });
    auto bright = Hist([](int i) { return i >= 192 ? 1000u : 0u; });
    // The controller answers with the id of the last curve it received.
    u16 id = 20;
    auto frame = [&](u32 n) {
      r.NewFrame(n);
      r.hist = Hist([&](int i) { return (n & 1 ? dark : bright)->r[i]; });
      r.req.aeSettled = 1;
      r.req.curveId = id;
      r.Send();
    };
    frame(1);
    id = 21;  // what frame 1's curve will carry
    for (u32 n = 2; n <= 4; n++) {
      frame(n);
      if (n == 2) id = 22;
    }
    // Frame 1 is with the consumer, frame 2 queued; 3 and 4 found no room.
    EXPECT_NE(fwtest::LogText().find("gammaOut full, curve of frame 3 dropped"), std::string::npos);
    EXPECT_NE(fwtest::LogText().find("gammaOut full, curve of frame 4 dropped"), std::string::npos);
    KS_delay(0, 100);
    ASSERT_EQ(slow.got.size(), 2u);
    EXPECT_EQ(slow.got[0].Word(3), 1u);
    EXPECT_EQ(slow.got[1].Word(3), 2u);
    EXPECT_EQ(slow.got[1].Word(0), 22u);
    EXPECT_TRUE(r.AllBack());
    // The dropped curves did not move the id: the next frame updates again.
    frame(5);
    KS_delay(0, 2);
    ASSERT_EQ(slow.got.size(), 3u);
    EXPECT_EQ(slow.got[2].Word(0), 23u);
    EXPECT_EQ(slow.got[2].Word(3), 5u);
    EXPECT_TRUE(r.AllBack());
    slow.Stop();
  });
}

// A stop with frames still queued on the input: they are dropped with their
// buffers; after a start the next frame is served with its own id.
TEST(ToneCurveFilter, StopWithFramesInFlight) {
  OnBoard([] {
    Rig r;
    r.Send();
    ASSERT_EQ(r.algo.Take().size(), 1u);
    // Queue two frames without letting the filter run, then stop it.
    for (u32 n = 0; n < 2; n++) {
      CBuffer* h = r.histPool.Get(0);
      CBuffer* m = r.metaPool.Get(0);
      std::memcpy(h->address[0], r.hist.get(), sizeof *r.hist);
      std::memcpy(m->address[0], &r.meta, sizeof r.meta);
      lumoMsgBuffRef msg{};
      msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, r.seq++, LUMO_MSG_BUFFREF_BASE + sizeof(sToneCurveRequest));
      msg.count = 3;
      msg.buffers[0] = h, msg.buffers[2] = m;
      std::memcpy(msg.extra, &r.req, sizeof r.req);
      ASSERT_EQ(r.in.Post(reinterpret_cast<lumoMsg*>(&msg), 0), 0);
      h->Release(), m->Release();
    }
    r.tc.Stop();
    KS_delay(0, 2);
    EXPECT_TRUE(r.algo.Take().empty());
    EXPECT_TRUE(r.AllBack());
    r.tc.Start();
    r.NewFrame(9);
    r.req.curveId = 77;
    r.Send();
    auto got = r.algo.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Word(0), 78u);
    EXPECT_EQ(got[0].Word(3), 9u);
    EXPECT_TRUE(r.AllBack());
  });
}

}  // namespace
