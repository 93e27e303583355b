// The local tone-mapping filter task through real pipes: a HITH statistics
// record (as the processing controller lays it out) with its frame and
// lens-shading record makes one result buffer; bad records make none; the
// commands reach the driver through the mailbox.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "filters/IC/sMetaData.h"
#include "filters/LTM/CLTMVodo.h"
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

// The frame history's LTM input: counts the results and keeps the newest.
class Sink : public CFilter {
 public:
  explicit Sink(char const* name) : CFilter(name, nullptr, 25, 1, 0, 0) { Spawn(4096, 0, nullptr, false); }
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    if (!got.empty() && got.back()) got.back()->Release(), got.back() = nullptr;
    got.push_back(count > 0 ? b[0] : nullptr);
    return 0;
  }
  sLTMMetaDataBuffer const* Last() const {
    return !got.empty() && got.back() ? static_cast<sLTMMetaDataBuffer const*>(got.back()->address[0]) : nullptr;
  }
  std::vector<CBuffer*> got;
};

class LTMUnderTest : public CLTMVodo {
 public:
  using CLTMVodo::CLTMVodo;
  using CAFilterBase::Post;
};

enum : u32 { kThumbAt = 128, kHistAt = 9344, kStatsBytes = 19584, kW = 1920, kH = 1080 };
unsigned long const kResult[1] = {sizeof(sLTMMetaDataBuffer)};
unsigned long const kStats[1] = {kStatsBytes};
unsigned long const kMeta[1] = {sizeof(sMetaData)};
unsigned long const kShading[1] = {sizeof(sLensShadingMeta)};

template <class T>
void Put(u8* p, u32 at, T v) {
  std::memcpy(p + at, &v, sizeof v);
}

// The header the processing controller writes: 6 thumbnail planes of
// 32 x 24 cells, 8 x 6 blocks of 240 x 176 with 64-bin histograms.
struct Layout {
  u16 planes = 6;
  u32 bins = 64;
  u16 blockW = 240, blockH = 176;
  u32 region = u32(kW) << 16 | 1056;
  u32 thumbAt = kThumbAt, histAt = kHistAt;
};

struct Rig {
  Rig()
      : ltm("LTM00", nullptr, 30),
        in0("StatsLTM00", nullptr, 4),
        in1("AlgoOutLTM00", nullptr, 4),
        out("ltmOut00", nullptr, 8),
        pool("ltmPool00", nullptr, 4, 1, kResult, nullptr, nullptr),
        statsPool("HITH", nullptr, 2, 1, kStats, nullptr, nullptr),
        metaPool("META", nullptr, 2, 1, kMeta, nullptr, nullptr),
        shadingPool("LSC", nullptr, 1, 1, kShading, nullptr, nullptr),
        sink("FV00") {
    ltm.BindInput(0, &in0);
    ltm.BindInput(1, &in1);
    ltm.BindOutput(0, &out);
    ltm.BindBufferPool(0, &pool);
    sink.BindInput(0, &out);
    sink.Start();
    ltm.Start();
    shading = shadingPool.Get(0);
    std::memset(shading->address[0], 0, kShading[0]);
    Put<u32>(static_cast<u8*>(shading->address[0]), 0, 0x5A5A0001u);
  }
  ~Rig() {
    for (CBuffer* b : sink.got)
      if (b) b->Release();
    if (shading) shading->Release();
    ltm.Stop();
    sink.Stop();
  }
  // A HITH buffer: the header, then a thumbnail whose left half is dark
  // (luma `dark`) and right half bright, and histograms of one bin a block.
  CBuffer* Stats(Layout const& l, u16 dark = 600, u16 bright = 60000) {
    CBuffer* b = statsPool.Get(0);
    EXPECT_NE(b, nullptr);
    u8* p = static_cast<u8*>(b->address[0]);
    std::memset(p, 0, kStatsBytes);
    Put<u32>(p, 0, 32u << 16 | 24u);
    Put<u16>(p, 16, l.planes);
    Put<u32>(p, 24, l.bins);
    Put<u32>(p, 28, l.region);
    Put<u16>(p, 32, l.blockW), Put<u16>(p, 34, l.blockH);
    Put<u32>(p, 52, l.thumbAt), Put<u32>(p, 56, l.histAt);
    if (l.thumbAt == kThumbAt && l.planes == 6) {
      u16* t = reinterpret_cast<u16*>(p + kThumbAt);
      for (u32 y = 0; y < 24; ++y)
        for (u32 x = 0; x < 32; ++x)
          for (u32 c = 0; c < 6; ++c) t[(y * 32 + x) * 6 + c] = x < 16 ? dark : bright;
    }
    if (l.histAt == kHistAt) {
      u16* h = reinterpret_cast<u16*>(p + kHistAt);
      for (u32 blk = 0; blk < 48; ++blk) {
        u32 const bin = (blk % 8) < 4 ? 1 : 60;
        h[blk * 64 + bin] = 100, h[blk * 64 + bin + 1] = 41;
      }
    }
    return b;
  }
  // One message {statistics, frame, none, lens-shading record} on a pin.
  void Frame(unsigned long pin, CBuffer* stats, bool withShading = true) {
    CBuffer* m = metaPool.Get(0);
    ASSERT_NE(m, nullptr);
    sMetaData* meta = static_cast<sMetaData*>(m->address[0]);
    std::memset(meta, 0, sizeof *meta);
    meta->frameNumber = frame++;
    lumoMsgBuffRef msg{};
    msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
    msg.count = 4;
    msg.buffers[0] = stats, msg.buffers[1] = m, msg.buffers[3] = withShading ? shading : nullptr;
    ASSERT_EQ((pin == 0 ? in0 : in1).Post(reinterpret_cast<lumoMsg*>(&msg), 0), 0);
    m->Release();
    stats->Release();
    KS_delay(0, 2);
  }
  int Cmd(u32 id, std::vector<u8> arg) {
    while (arg.size() % 4) arg.push_back(0);
    return ltm.Post(i32(id), 1, arg.data(), 4, unsigned(arg.size()));
  }
  LTMUnderTest ltm;
  CPipe in0, in1, out;
  CBufferPoolStatic pool, statsPool, metaPool, shadingPool;
  Sink sink;
  CBuffer* shading = nullptr;
  u32 frame = 10;
  u64 seq = 0;
};

// Frames on "AlgoOutLTM" make one result each: the driver's record with the
// frame number and the lens-shading word; the tone-curve grid lifts the dark
// half's blocks above the identity and leaves the bright half's below it.
// A frame without a lens-shading record still posts its buffer, invalid.
TEST(LTMFilter, RecordsMakeResults) {
  OnBoard([] {
    Rig r;
    ASSERT_EQ(r.ltm.InitParamsSet(kW, kH, kLTMModeVideo), 0);
    for (int i = 0; i < 8; ++i) r.Frame(1, r.Stats(Layout{}));
    ASSERT_EQ(r.sink.got.size(), 8u);
    sLTMMetaDataBuffer const* res = r.sink.Last();
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->record.valid, 1);
    EXPECT_EQ(res->record.frameNumber, 17u);
    EXPECT_EQ(res->record.lensShadingWord, 0x5A5A0001u);
    EXPECT_EQ(res->record.blocksAcross, 8);
    EXPECT_EQ(res->record.blocksDown, 6);
    ASSERT_EQ(reinterpret_cast<u8 const*>(res->record.lut), res->bytes);
    // Entry 8 of 33 (a quarter of the range) of block (2, 1) and (2, 6):
    // node (3, 2) and (3, 7).
    u32 const stride = res->record.lutStride / 2;
    u16 const* lut = res->record.lut;
    u16 const darkBlock = lut[3 * stride + 2 * 33 + 8], brightBlock = lut[3 * stride + 7 * 33 + 8];
    std::printf("quarter-level node: dark block %u, bright block %u, identity %u\n", darkBlock, brightBlock,
                65535u / 4);
    EXPECT_GT(darkBlock, 65535u / 4);
    EXPECT_GT(darkBlock, brightBlock);

    r.Frame(1, r.Stats(Layout{}), false);
    ASSERT_EQ(r.sink.got.size(), 9u);
    EXPECT_EQ(r.sink.Last()->record.valid, 0);
    EXPECT_EQ(r.ltm.FramesProcessed(), 9u);
  });
}

// 64-bin histograms are halved to 32 in place: pairs averaged on input 1,
// summed on input 0 (both carry the same record layout).
TEST(LTMFilter, HistogramPairsAveragedOnInput1SummedOnInput0) {
  OnBoard([] {
    Rig r;
    ASSERT_EQ(r.ltm.InitParamsSet(kW, kH, kLTMModeVideo), 0);
    for (unsigned long pin : {1ul, 0ul}) {
      CBuffer* s = r.Stats(Layout{});
      s->Retain();
      r.Frame(pin, s);
      u16 const* h = reinterpret_cast<u16 const*>(static_cast<u8*>(s->address[0]) + kHistAt);
      // Block 0: 100 and 41 in bins 1 and 2 of 64 become bins 0 and 1.
      EXPECT_EQ(h[0], pin == 1 ? 50 : 100) << "pin " << pin;
      EXPECT_EQ(h[1], pin == 1 ? 20 : 41) << "pin " << pin;
      s->Release();
    }
    EXPECT_EQ(r.sink.got.size(), 2u);
  });
}

// Records the driver cannot read make no result, and never a read past the
// buffer: a zero block size, a bin count other than 32 or 64, fewer than
// five planes, a grid other than 8 x 6 blocks, sections beyond the buffer; also any
// frame before the driver is set up.
TEST(LTMFilter, BadRecordsMakeNoResult) {
  OnBoard([] {
    Rig r;
    r.Frame(1, r.Stats(Layout{}));
    EXPECT_EQ(r.sink.got.size(), 0u);
    ASSERT_EQ(r.ltm.InitParamsSet(kW, kH, kLTMModeVideo), 0);
    struct Case {
      char const* what;
      Layout l;
    };
    std::vector<Case> cases;
    auto add = [&](char const* what, auto change) {
      Layout l;
      change(l);
      cases.push_back({what, l});
    };
    add("zero block width", [](Layout& l) { l.blockW = 0; });
    add("zero block height", [](Layout& l) { l.blockH = 0; });
    add("48 bins", [](Layout& l) { l.bins = 48; });
    add("three planes", [](Layout& l) { l.planes = 3; });
    add("7 x 6 blocks", [](Layout& l) { l.region = 1680u << 16 | 1056; });
    add("9 x 6 blocks", [](Layout& l) { l.region = 2160u << 16 | 1056; });
    add("thumbnail past the end", [](Layout& l) { l.thumbAt = kStatsBytes - 100; });
    add("histograms past the end", [](Layout& l) { l.histAt = kStatsBytes - 6000; });
    add("thumbnail inside the header", [](Layout& l) { l.thumbAt = 0; });
    add("offset near 4 GB", [](Layout& l) { l.histAt = 0xFFFFFF00u; });
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      u32 const before = r.ltm.StatisticsRefused();
      r.Frame(1, r.Stats(c.l));
      EXPECT_EQ(r.ltm.StatisticsRefused(), before + 1);
    }
    EXPECT_EQ(r.sink.got.size(), 0u);
    // The filter still serves good records.
    r.Frame(0, r.Stats(Layout{}));
    EXPECT_EQ(r.sink.got.size(), 1u);
  });
}

// Id 5 and ids above 22 are refused; the others reach the driver.
TEST(LTMFilter, CommandsReachTheDriver) {
  OnBoard([] {
    Rig r;
    CLTMDrv* d = r.ltm.Driver();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(r.Cmd(5, {}), -1);
    EXPECT_EQ(r.Cmd(23, {}), -1);
    EXPECT_EQ(r.ltm.FilterStrengthSet(300, true), 0);
    u32 s = 0;
    EXPECT_EQ(r.ltm.FilterStrengthGet(&s), 0);
    EXPECT_EQ(s, 256u);
    u32 v = 0;
    EXPECT_EQ(r.ltm.PropertyRead(CLTM::kPropVersion, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(r.ltm.PropertyWrite(CLTMDrv::kPropManualStrength, 77, -1), 0);
    EXPECT_EQ(r.ltm.PropertyRead(CLTMDrv::kPropManualStrength, &v), 0);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(r.ltm.MSControlEnable(true), 0);
    EXPECT_EQ(r.ltm.MSControl(), 1);
    EXPECT_EQ(r.ltm.EnableRGBToneCurve(true), 0);
    EXPECT_EQ(r.ltm.RGBToneCurveEnabled(), 1);
    EXPECT_EQ(d->rgbToneCurveGeneration, 1);
    EXPECT_EQ(r.ltm.StartRGBToneCurve(), 0);
    EXPECT_EQ(d->rgbToneCurveState, 1u);
    EXPECT_EQ(r.ltm.StopRGBToneCurve(), 0);
    EXPECT_EQ(d->rgbToneCurveState, 0u);
    EXPECT_EQ(r.ltm.EnableHLGGammaCurve(true), 0);
    EXPECT_EQ(r.ltm.PropertyRead(CLTMDrv::kPropHlg, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(r.ltm.ltmUpdateSuspend(), 0);
    EXPECT_EQ(r.ltm.ltmNShotUpdate(5), 0);
    EXPECT_EQ(r.ltm.PropertyRead(CLTMDrv::kPropUpdateSuspend, &v), 0);
    EXPECT_EQ(v, 257u);
    EXPECT_EQ(r.ltm.PropertyRead(CLTMDrv::kPropNShot, &v), 0);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(r.ltm.ltmUpdateStop(), 0);
    EXPECT_EQ(r.ltm.PropertyRead(CLTMDrv::kPropNShot, &v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(r.ltm.ModeSet(kLTMModeNone), 0);
    EXPECT_EQ(r.ltm.ParamsReset(kW, kH), 0);
    EXPECT_EQ(r.ltm.DeInit(), 0);
    EXPECT_EQ(r.ltm.Reset(true), 0);
    EXPECT_EQ(r.ltm.MSControl(), 0);
    EXPECT_EQ(r.ltm.RGBToneCurveEnabled(), 0);
  });
}

// With updates suspended no result is posted until a strong-smoothing write
// defers its acknowledgement: the next result goes out and acknowledges it.
TEST(LTMFilter, SuspendedUpdatesPostAfterADeferredWrite) {
  OnBoard([] {
    Rig r;
    ASSERT_EQ(r.ltm.InitParamsSet(kW, kH, kLTMModeVideo), 0);
    EXPECT_EQ(r.ltm.UpdateSuspend(true), 0);
    r.Frame(1, r.Stats(Layout{}));
    EXPECT_EQ(r.sink.got.size(), 0u);
    // The write waits for its acknowledgement, which comes with the next
    // result: the proxy gives up first.
    EXPECT_EQ(r.ltm.PropertyWrite(CLTM::kPropStrongSmoothing, 1, 5), -1);
    EXPECT_TRUE(r.ltm.DeferredAck());
    r.Frame(1, r.Stats(Layout{}));
    EXPECT_EQ(r.sink.got.size(), 1u);
    EXPECT_FALSE(r.ltm.DeferredAck());
    r.Frame(1, r.Stats(Layout{}));
    EXPECT_EQ(r.sink.got.size(), 1u);
  });
}

}  // namespace
