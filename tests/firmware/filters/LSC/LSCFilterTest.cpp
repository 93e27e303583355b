// The lens-shading filter task through real pipes: a readout makes a record
// at once, every frame (with the record applied to it) makes the next one,
// a stored frame's record is rebuilt; its commands through the mailbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "drivers/Algorithm/LSC/CAdaptiveLS.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "filters/LSC/CLSC2.h"
#include "fwtest/capture.h"
#include "fwtest/framework.h"
#include "hostdrv/shading.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"
#include "world.h"

namespace {

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 600 * board::kSecond));
}

// Image capture's lens-shading input: keeps the records (their buffers are
// handed back with the next frame, as capture does).
class Capture : public CFilter {
 public:
  explicit Capture(char const* name) : CFilter(name, nullptr, 25, 1, 0, 0) { Spawn(4096, 0, nullptr, false); }
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    got.push_back(count > 0 ? b[0] : nullptr);
    return 0;
  }
  std::vector<CBuffer*> got;
};

// A 17 x 13 calibration of a 1024 x 768 area, gains rising to the corners.
std::unique_ptr<sCIspCmdNorrowChLSCConfigure> Calibration() {
  auto cal = std::make_unique<sCIspCmdNorrowChLSCConfigure>();
  std::memset(cal.get(), 0, sizeof *cal);
  cal->calibWidth = 1024, cal->calibHeight = 768;
  for (u32 p = 0; p < 4; ++p) {
    cal->planes[p] = {0, 32, 32, u16(p * 221), 34, 0, 0, 17, 13};
    for (u32 r = 0; r < 13; ++r)
      for (u32 c = 0; c < 17; ++c) {
        float const x = (c / 16.0f - 0.5f) * 2, y = (r / 12.0f - 0.5f) * 2;
        u16 const v = u16(8192.0f / (1.0f - (p == 1 ? 0.5f : 0.4f) * (x * x + y * y) / 2));
        cal->data[p * 221 + c + r * 17] = v;
        if (v > cal->planes[p].maxGain) cal->planes[p].maxGain = v;
      }
  }
  return cal;
}

sLSParamsCropped Readout() {
  sLSParamsCropped ro{};
  ro.imageWidth = ro.outputWidth = ro.unchangedWidth = ro.noRegridWidth = 1024;
  ro.imageHeight = ro.outputHeight = ro.unchangedHeight = ro.noRegridHeight = 768;
  ro.cropWidth = 1024, ro.cropHeight = 768;
  return ro;
}

unsigned long const kRecord[1] = {sizeof(sLensShadingMeta)};
unsigned long const kMeta[1] = {sizeof(sMetaData)};
unsigned long const kHost[1] = {512};

class LSCUnderTest : public CLSC2 {
 public:
  using CLSC2::CLSC2;
  using CAFilterBase::Post;
};

struct Rig {
  Rig()
      : lsc("LSC200", nullptr, 30),
        in("ICLSCOut00", nullptr, 4),
        out("LSCOut00", nullptr, 8),
        pool("LSCPool00", nullptr, 4, 1, kRecord, nullptr, nullptr),
        metaPool("META", nullptr, 4, 1, kMeta, nullptr, nullptr),
        capture("IC00") {
    lsc.BindInput(0, &in);
    lsc.BindOutput(0, &out);
    lsc.BindBufferPool(0, &pool);
    capture.BindInput(0, &out);
    capture.Start();
    lsc.Start();
    cal = Calibration();
    std::memset(&meta, 0, sizeof meta);
    std::memset(&modTable, 0, sizeof modTable);
  }
  ~Rig() {
    for (CBuffer* b : capture.got)
      if (b) b->Release();
    lsc.Stop();
    capture.Stop();
  }
  void SetUp() {
    EXPECT_EQ(lsc.LSParamsFullImageSet(cal.get()), 0);
    EXPECT_EQ(lsc.LensShadingEnableSet(true, true), 0);
    sLSParamsCropped const ro = Readout();
    EXPECT_EQ(lsc.LSParamsCroppedImageSet(&ro, true), 0);
    KS_delay(0, 1);
  }
  sLensShadingMeta const* Last() const {
    return capture.got.empty() || !capture.got.back() ? nullptr
                                                       : static_cast<sLensShadingMeta const*>(capture.got.back()->address[0]);
  }
  // A frame: its metadata (exposure index, gains, low-light flag) with the
  // last record, as capture sends them.
  void Frame(u32 exposureIndex = 180, u16 g2 = 256, u8 lowLight = 0, u16 lux = 0) {
    sAWBFrameMeta* f = AWBFrameMeta(&meta);
    f->exposureIndex = exposureIndex, f->gain[0] = 256, f->gain[1] = g2, f->gain[2] = 256;
    f->lux[0] = lux;
    f->aeTrigger[0] = lowLight;
    CBuffer* m = metaPool.Get(0);
    ASSERT_NE(m, nullptr);
    std::memcpy(m->address[0], &meta, sizeof meta);
    CBuffer* prev = capture.got.empty() ? nullptr : capture.got.back();
    if (prev) prev->Retain();
    lumoMsgBuffRef msg{};
    msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
    msg.count = 2;
    msg.buffers[0] = m, msg.buffers[1] = prev;
    ASSERT_EQ(in.Post(reinterpret_cast<lumoMsg*>(&msg), 0), 0);
    m->Release();
    if (prev) prev->Release();
    KS_delay(0, 2);
    // Capture keeps only the newest record.
    while (capture.got.size() > 1) {
      if (capture.got.front()) capture.got.front()->Release();
      capture.got.erase(capture.got.begin());
    }
  }
  int Cmd(u32 id, std::vector<u8> arg) {
    while (arg.size() % 4) arg.push_back(0);
    return lsc.Post(i32(id), 1, arg.data(), 4, unsigned(arg.size()));
  }
  u32 Property(u32 p) {
    unsigned v = 0;
    EXPECT_EQ(lsc.PropertyRead(p, &v), 0);
    return v;
  }

  LSCUnderTest lsc;
  CPipe in, out;
  CBufferPoolStatic pool, metaPool;
  Capture capture;
  std::unique_ptr<sCIspCmdNorrowChLSCConfigure> cal;
  sMetaData meta;
  sLSCModulationTable modTable;
  u64 seq = 0;
};

TEST(LSCTables, ModulationAndLuxStrength) {
  sLSCModulationTable t{2, 128, {100, 50, 0}, {256, 128, 0}};
  struct {
    u32 b, want;
  } const cases[] = {{75, 192}, {120, 256}, {40, 128}, {100, 256}, {50, 128}, {85, 217}};
  for (auto const& c : cases) EXPECT_EQ(CLSC::ComputeModulationWeight(c.b, &t), c.want) << c.b;
  EXPECT_EQ(CLSC::ComputeModulationWeight(75, nullptr), 256u);
  sLSCLuxModulationTable l{3, {10, 100, 1000}, {0.5f, 0.75f, 1.0f}};
  EXPECT_FLOAT_EQ(CLSC::LuxStrength(5, &l), 0.5f);
  EXPECT_FLOAT_EQ(CLSC::LuxStrength(55, &l), 0.625f);
  EXPECT_FLOAT_EQ(CLSC::LuxStrength(5000, &l), 1.0f);
  l.count = 1;
  EXPECT_FLOAT_EQ(CLSC::LuxStrength(5000, &l), 0.5f);
}

// A readout makes a record at once; frames reuse the stored profiles until
// the strength changes.
TEST(LSCFilter, ReadoutAndFramesMakeRecords) {
  OnBoard([] {
    Rig r;
    r.SetUp();
    ASSERT_EQ(r.capture.got.size(), 1u);
    sLensShadingMeta const* m = r.Last();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->readoutChanged, 1);
    EXPECT_EQ(m->settingsCounter, 1u);
    EXPECT_EQ(m->adjusted.gridWidth, 17);
    // The adjusted table's first row: (R, Gr) of grid point (0, 0).
    u16 rg[2];
    std::memcpy(rg, m->adjustedTable, 4);
    EXPECT_EQ(rg[0], r.cal->data[221]);
    EXPECT_EQ(rg[1], r.cal->data[0]);
    u64 address;
    std::memcpy(&address, m->adjustedConfig.bytes + 24, 8);
    EXPECT_EQ(address, u64(reinterpret_cast<uintptr_t>(m->adjustedTable)));
    u32 const made = r.lsc.Regenerations();
    r.Frame();
    ASSERT_NE(r.Last(), nullptr);
    EXPECT_EQ(r.Last()->settingsCounter, 2u);
    EXPECT_EQ(r.Last()->readoutChanged, 0);
    EXPECT_EQ(r.lsc.Regenerations(), made + 1);  // the regenerate request after the start
    r.Frame();
    EXPECT_EQ(r.lsc.Regenerations(), made + 1);
    EXPECT_EQ(r.Last()->state.strength, 256u);
  });
}

// Low light (total gain 16 or more): the strength follows the modulation
// table through the blended brightness; a low-light frame holds it.
TEST(LSCFilter, StrengthFollowsTheModulationTable) {
  OnBoard([] {
    Rig r;
    r.modTable = {2, 128, {100, 50, 0}, {256, 128, 0}};
    EXPECT_EQ(r.lsc.LensShadingModulationTableSet(&r.modTable, nullptr, true), 0);
    r.SetUp();
    r.Frame(60, 256 * 8);  // gain 8: target 110
    EXPECT_EQ(r.Last()->state.brightness, 110u);
    EXPECT_EQ(r.Last()->state.strength, 256u);
    // Brightness used 85, 73, 67, then 60 (the blend within 4 of the target).
    u32 const want[] = {217, 186, 171, 153, 153, 153};
    std::printf("brightness 60 at gain 20, strength by frame:");
    for (u32 i = 0; i < 6; ++i) {
      r.Frame(60, 256 * 20);
      u32 const b = r.Last()->state.brightness, s = r.Last()->state.strength;
      std::printf(" %u (brightness %u)", s, b);
      EXPECT_EQ(s, CLSC::ComputeModulationWeight(b, &r.modTable));
      EXPECT_NEAR(double(s), double(want[i]), want[i] * 0.02) << i;
    }
    std::printf("\n");
    // A low-light frame holds the strength for itself and the two after it.
    u32 const held = r.Last()->state.strength;
    r.Frame(100, 256 * 20, 1);
    r.Frame(100, 256 * 20);
    r.Frame(100, 256 * 20);
    EXPECT_EQ(r.Last()->state.strength, held);
    r.Frame(100, 256 * 20);
    EXPECT_GT(r.Last()->state.strength, held);
  });
}

// Low light at lux 10 (total gain 20): the strength is the lower of the
// modulation table's for the blended brightness (the lower while the scene
// is dark, brightness 60) and the lux table's for the frame's lux (the lower
// once it brightens to 100), the latter through its filter (0.6 new, 0.4
// last, from full strength at the start): every frame is within 2 % of the
// tables' value so filtered, and from the fourth on of the lux table's own.
TEST(LSCFilter, LowLightStrengthFollowsTheModulationAndLuxTables) {
  OnBoard([] {
    Rig r;
    r.modTable = {2, 128, {100, 50, 0}, {256, 128, 0}};
    sLSCLuxModulationTable lux{3, {5, 20, 200}, {0.6f, 0.9f, 1.0f}};
    EXPECT_EQ(r.lsc.LensShadingModulationTableSet(&r.modTable, &lux, true), 0);
    r.SetUp();
    double const luxWant = 256 * CLSC::LuxStrength(10, &lux);  // 0.7 of full: 179
    EXPECT_NEAR(luxWant, 179.2, 0.5);
    std::printf("lux 10 at gain 20, brightness 60 then 100, strength (filtered tables' value, unfiltered) by frame:");
    double filtered = 256;
    for (u32 i = 0; i < 12; ++i) {
      r.Frame(i < 6 ? 60 : 100, 256 * 20, 0, 10);
      u32 const b = r.Last()->state.brightness, s = r.Last()->state.strength;
      double const mod = CLSC::ComputeModulationWeight(b, &r.modTable);
      filtered = 0.6 * luxWant + 0.4 * filtered;
      double const want = std::min(mod, filtered), raw = std::min(mod, luxWant);
      std::printf(" %u (%.0f, %.0f)", s, want, raw);
      EXPECT_NEAR(double(s), want, want * 0.02) << i;
      if (i >= 3) {
        EXPECT_NEAR(double(s), raw, raw * 0.02) << i;
      }
    }
    std::printf("\n");
  });
}

TEST(LSCFilter, CommandsAndProperties) {
  OnBoard([] {
    Rig r;
    EXPECT_EQ(r.Cmd(5, {}), -1);
    EXPECT_EQ(r.Cmd(35, {}), -1);
    EXPECT_EQ(r.lsc.PropertyWrite(CLSC::kPropFixedStrength, 300, -1), 0);
    EXPECT_EQ(r.Property(CLSC::kPropFixedStrength), 300u);
    EXPECT_FALSE(r.lsc.FixedStrengthActive());
    EXPECT_EQ(r.lsc.PropertyWrite(CLSC::kPropBrightnessNodes, (110 << 16) + 32, -1), 0);
    EXPECT_EQ(r.Property(CLSC::kPropBrightnessNodes), (110u << 16) + 32);
    r.SetUp();
    u32 const made = r.lsc.Regenerations();
    EXPECT_EQ(r.lsc.LensShadingModeSet(0, true), 0);  // the same mode: nothing rebuilt
    EXPECT_EQ(r.lsc.Regenerations(), made);
    EXPECT_EQ(r.lsc.LensShadingModeSet(1, true), 0);
    EXPECT_EQ(r.lsc.Regenerations(), made + 1);
    u32 mode = 0;
    EXPECT_EQ(r.lsc.LensShadingModeGet(&mode), 0);
    EXPECT_EQ(mode, 1u);
    // Polynomial tables: above 3 or more than four coefficients refused.
    i64 const c[16] = {1, 2, 3, 4};
    EXPECT_EQ(r.lsc.ALSPolynomialTableSet(0, 16, 5000, c, true), -1);
    EXPECT_EQ(r.lsc.ALSPolynomialTableSet(4, 4, 5000, c, true), 0);  // refused by the corrector, logged
    u8 count = 0;
    u32 cct = 0;
    i64 got[4] = {};
    EXPECT_EQ(r.lsc.ALSPolynomialTableGet(0, &count, &cct, got), 0);
    EXPECT_EQ(cct, 2000u);
    EXPECT_EQ(r.lsc.ALSPolynomialTableGet(4, &count, &cct, got), -1);
    EXPECT_EQ(r.lsc.ALSPolynomialTableSet(1, 3, 4100, c, true), 0);
    EXPECT_EQ(r.lsc.ALSPolynomialTableGet(1, &count, &cct, got), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(got[2], 3);
    // A modulation table outside 1-3 nodes and a calibration beyond the
    // format are refused with a logged error (the command itself is accepted).
    sLSCModulationTable bad{4, 128, {100, 50, 0}, {256, 128, 0}};
    fwtest::LogText().clear();
    EXPECT_EQ(r.lsc.LensShadingModulationTableSet(&bad, nullptr, true), 0);
    EXPECT_NE(fwtest::LogText().find("modulation table of 4 nodes refused"), std::string::npos);
    auto big = Calibration();
    big->planes[0].gridWidth = 65;
    EXPECT_EQ(r.lsc.LSParamsFullImageSet(big.get()), 0);
    EXPECT_NE(fwtest::LogText().find("lens-shading calibration refused"), std::string::npos);
    // Split normalisation changed: the next frame regenerates.
    u32 const before = r.lsc.Regenerations();
    r.Frame();
    u32 const after = r.lsc.Regenerations();
    EXPECT_EQ(r.lsc.PropertyWrite(CLSC::kPropSplit, 1, -1), 0);
    r.Frame();
    EXPECT_EQ(r.lsc.Regenerations(), after + 1);
    EXPECT_GE(after, before);
  });
}

// The commands no host row sends: the getters answer in their operands;
// split normalisation and the normalisation select by command regenerate
// the next frame's record, which carries them; a colour-temperature table
// of more than four is refused (logged); the corrector's fast mode, the
// generator's flash switch and the task's priority. A command sent with
// run-now 0 waits for the next trigger data message.
TEST(LSCFilter, CommandsWithoutAHostRow) {
  OnBoard([] {
    Rig r;
    // Command 14's operands: the count, then four temperatures.
    auto CctTable = [](u32 count, std::vector<u32> cct) {
      std::vector<u8> b(20, 0);
      std::memcpy(b.data(), &count, 4);
      std::memcpy(b.data() + 4, cct.data(), 16);
      return b;
    };
    auto enableGet = [&](u32 id) {
      u8 const zero[4] = {};
      u8 back = 0xEE;
      EXPECT_EQ(r.lsc.Post(i32(id), 1, zero, 4, 4, &back, 1, 1), 0);
      return back;
    };
    EXPECT_EQ(enableGet(9), 0);
    EXPECT_EQ(enableGet(13), 0);
    r.SetUp();
    EXPECT_EQ(r.lsc.ALSEnableSet(true, 1, true), 0);
    EXPECT_EQ(enableGet(9), 1);
    EXPECT_EQ(enableGet(13), 1);
    r.Frame();
    r.Frame();
    u32 const settled = r.lsc.Regenerations();
    r.Frame();
    ASSERT_EQ(r.lsc.Regenerations(), settled);
    EXPECT_EQ(r.Cmd(30, {1}), 0);
    r.Frame();
    EXPECT_EQ(r.lsc.Regenerations(), settled + 1);
    ASSERT_NE(r.Last(), nullptr);
    EXPECT_EQ(r.Last()->state.split, 1);
    EXPECT_EQ(r.Cmd(31, {2, 0, 0, 0}), 0);
    r.Frame();
    EXPECT_EQ(r.lsc.Regenerations(), settled + 2);
    EXPECT_EQ(r.Last()->state.normSelect, 2u);
    EXPECT_EQ(r.Property(CLSC::kPropNormSelect), 2u);
    r.Frame();
    EXPECT_EQ(r.lsc.Regenerations(), settled + 2);  // the changed flags cleared

    fwtest::LogText().clear();
    EXPECT_EQ(r.Cmd(14, CctTable(5, {3000, 4000, 5000, 6000})), 0);
    EXPECT_NE(fwtest::LogText().find("5 colour temperatures refused"), std::string::npos);
    fwtest::LogText().clear();
    EXPECT_EQ(r.Cmd(14, CctTable(2, {3000, 6000, 0, 0})), 0);
    EXPECT_EQ(fwtest::LogText().find("refused"), std::string::npos);
    EXPECT_EQ(r.Cmd(32, {1}), 0);
    EXPECT_TRUE(r.lsc.Corrector()->FastMode());
    EXPECT_EQ(r.Cmd(28, {22, 0, 0, 0}), 0);
    EXPECT_EQ(int(KS_inqpriority(TASK(r.lsc.Task()))), 22);

    // Deferred: applied at the trigger, not before.
    EXPECT_EQ(r.Cmd(33, {0}), 0);
    ASSERT_FALSE(r.lsc.Generator()->FlashLSCEnabled());
    EXPECT_EQ(r.lsc.FlashLSCEnable(true, false), 0);
    KS_delay(0, 1);
    EXPECT_FALSE(r.lsc.Generator()->FlashLSCEnabled());
    lumoMsg m;
    std::memset(&m, 0, sizeof m);
    m.header = lumoMsgHeader(LUMO_MSG_DATA, 0, 16);
    u64 const mark = 0xFFFFFFFC;
    std::memcpy(m.payload, &mark, 8);
    ASSERT_EQ(r.in.Post(&m, 0), 0);
    KS_delay(0, 1);
    EXPECT_TRUE(r.lsc.Generator()->FlashLSCEnabled());
  });
}

// Suspend and resume of adaptive updates and of modulation do not wait for
// the filter's task: the (more urgent) caller is back before the filter has
// run them, and they are in effect once it has.
TEST(LSCFilter, SuspendAndResumeDoNotWait) {
  OnBoard([] {
    Rig r;
    CAdaptiveLS const* als = r.lsc.Corrector();
    struct Step {
      std::function<int()> send;
      std::function<bool()> state;
      bool want;
    } const steps[] = {
        {[&] { return r.lsc.ALSSuspend(true); }, [&] { return als->UpdatesSuspended(); }, true},
        {[&] { return r.lsc.ALSResume(true); }, [&] { return als->UpdatesSuspended(); }, false},
        {[&] { return r.lsc.LSCModulationSuspendSet(true, true); }, [&] { return r.lsc.ModulationSuspended(); }, true},
        {[&] { return r.lsc.LSCModulationSuspendSet(false, true); }, [&] { return r.lsc.ModulationSuspended(); },
         false},
    };
    for (Step const& s : steps) {
      EXPECT_EQ(s.send(), 0);
      EXPECT_EQ(s.state(), !s.want) << "ran before the caller was back";
      KS_delay(0, 1);
      EXPECT_EQ(s.state(), s.want);
    }
  });
}

// A stored frame's record from a host-metadata record: fields outside the
// record take their defaults; a stored record's state is used as it was.
TEST(LSCFilter, StoredFrameRebuildsItsRecord) {
  OnBoard([] {
    Rig r;
    r.SetUp();
    r.Frame();
    u32 const strength = r.Last()->state.strength;
    // Host record: version 806, sections 0, 2 and 4 at 64, 96 and 440 of a
    // 512-byte record: section 4's strength (84) and section 2's word at
    // 5252 lie beyond it and take their defaults.
    CBufferPoolStatic hostPool("HOST", nullptr, 1, 1, kHost, nullptr, nullptr);
    CBuffer* h = hostPool.Get(0);
    u8* rec = static_cast<u8*>(h->address[0]);
    std::memset(rec, 0, 512);
    u32 const v = 806, s0 = 64, s2 = 96, s4 = 440, cct = 5000, active = 0;
    std::memcpy(rec, &v, 4);
    std::memcpy(rec + 20, &s0, 4), std::memcpy(rec + 28, &s2, 4), std::memcpy(rec + 36, &s4, 4);
    std::memcpy(rec + s4 + 60, &active, 4), std::memcpy(rec + s4 + 64, &cct, 4);
    u32 const made = r.lsc.Regenerations();
    EXPECT_EQ(r.lsc.ConfigRawReprocessLSC(nullptr, h, nullptr, true), 0);
    KS_delay(0, 2);
    EXPECT_EQ(r.lsc.Regenerations(), made + 1);
    ASSERT_NE(r.Last(), nullptr);
    EXPECT_EQ(r.Last()->state.cct, 5000u);
    EXPECT_EQ(r.Last()->state.strength, 256u);
    EXPECT_EQ(r.Last()->state.modulationEnabled, 1u);
    h->Release();
    // Without a host record or a stored record: the defaults.
    EXPECT_EQ(r.lsc.ConfigRawReprocessLSC(nullptr, nullptr, nullptr, true), 0);
    KS_delay(0, 2);
    EXPECT_EQ(r.Last()->state.cct, 4000u);
    EXPECT_EQ(r.Last()->state.strength, strength);
  });
}

// Method 1 live under a manual 3000 K, then 6000 K: a frame's stored record
// handed back rebuilds that frame's tables and profiles as they were live
// (the reference blend at the stored temperature), not those of the light
// the stream is under now.
TEST(LSCFilter, StoredRecordRebuildsTheLiveTablesUnderMethodOne) {
  OnBoard([] {
    Rig r;
    // Enabled before the readout, whose record takes the corrector's enable.
    EXPECT_EQ(r.lsc.ALSEnableSet(true, 1, true), 0);
    r.SetUp();
    EXPECT_EQ(r.lsc.ALSManualCCTSet(1, 3000, true), 0);
    for (int i = 0; i < 3; ++i) r.Frame();
    ASSERT_NE(r.Last(), nullptr);
    ASSERT_EQ(r.Last()->state.cct, 3000u);
    ASSERT_EQ(r.Last()->state.active, 1u);
    CBufferPoolStatic keep("KEEP", nullptr, 1, 1, kRecord, nullptr, nullptr);
    CBuffer* stored = keep.Get(0);
    ASSERT_NE(stored, nullptr);
    auto* const warm = static_cast<sLensShadingMeta*>(stored->address[0]);
    std::memcpy(warm, r.Last(), sizeof *warm);

    EXPECT_EQ(r.lsc.ALSManualCCTSet(1, 6000, true), 0);
    for (int i = 0; i < 3; ++i) r.Frame();
    ASSERT_EQ(r.Last()->state.cct, 6000u);
    auto differs = [](sLensShadingMeta const& a, sLensShadingMeta const& b) {
      return std::memcmp(a.adjustedTable, b.adjustedTable, sizeof a.adjustedTable) != 0 ||
             std::memcmp(&a.adjusted, &b.adjusted, sizeof a.adjusted) != 0;
    };
    ASSERT_TRUE(differs(*r.Last(), *warm)) << "the two lights give the same tables";

    u32 const made = r.lsc.Regenerations();
    EXPECT_EQ(r.lsc.ConfigRawReprocessLSC(nullptr, nullptr, stored, true), 0);
    KS_delay(0, 2);
    EXPECT_EQ(r.lsc.Regenerations(), made + 1);
    sLensShadingMeta const* again = r.Last();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->state.cct, 3000u);
    EXPECT_FALSE(differs(*again, *warm));
    EXPECT_EQ(std::memcmp(again->baseTable, warm->baseTable, sizeof warm->baseTable), 0);
    EXPECT_EQ(std::memcmp(&again->base, &warm->base, sizeof warm->base), 0);
    EXPECT_EQ(std::memcmp(again->perPoint, warm->perPoint, sizeof warm->perPoint), 0);
    stored->Release();
  });
}

}  // namespace

namespace {

// The statistics input of method 2: the record's thumbnails (red, green and
// blue planes at its data offset) whose ratios agree with the library's
// maps start a profile search; a record whose data range runs past its
// buffer, or of fewer than three thumbnails, leaves the selection idle.
TEST(LSCFilter, StatisticsThumbnailsStartAProfileSearch) {
  OnBoard([] {
    world::Scene lens;
    lens.channelVignetting = world::LensFalloff(0.5, 0.4, 0.35);
    std::vector<u8> const lib = hostdrv::MakeAls2Library(lens, 5000, {3000, 5000, 6500}, 1024, 768);
    constexpr u32 kCellsX = 32, kCellsY = 24, kCells = kCellsX * kCellsY, kDataAt = 1088;
    unsigned long const kStats[1] = {kDataAt + 3 * kCells * 2};
    struct Case {
      char const* what;
      u32 stride, size;
      bool search;
    } const cases[] = {{"three thumbnails", 3, 3 * kCells * 2, true},
                       {"a data range past the buffer", 3, 3 * kCells * 2 + 2, false},
                       {"two thumbnails", 2, 3 * kCells * 2, false}};
    for (Case const& c : cases) {
      Rig r;
      CPipe stats("Stat2LSC00", nullptr, 4);
      CBufferPoolStatic statsPool("STATS", nullptr, 2, 1, kStats, nullptr, nullptr);
      r.lsc.BindInput(1, &stats);
      r.SetUp();
      auto* als = static_cast<CAdaptiveLS2*>(r.lsc.Corrector());
      als->ProfileSet(reinterpret_cast<sCIspCmdChAls2ProfileSet const*>(lib.data()));
      ASSERT_NE(als->Library(), nullptr) << c.what;
      ASSERT_EQ(r.lsc.ALSEnableSet(true, 2, true), 0);
      KS_delay(0, 1);
      // The inverse maps of the cells, as the filter will weigh them.
      ASSERT_EQ(als->prepareThumbnailGainMaps(1024, 768, 32, 32, 0, 0, 65536, 65536), 1);
      static float invRed[kCells], invBlue[kCells];
      als->getInvThumbMap(invRed, invBlue);
      CBuffer* b = statsPool.Get(0);
      ASSERT_NE(b, nullptr);
      u8* rec = static_cast<u8*>(b->address[0]);
      std::memset(rec, 0, kStats[0]);
      auto put32 = [rec](u32 at, u32 v) { std::memcpy(rec + at, &v, 4); };
      auto put16 = [rec](u32 at, u16 v) { std::memcpy(rec + at, &v, 2); };
      put32(204, 1024u << 16 | 768), put16(224, 32), put16(226, 32);
      put32(228, c.stride), put32(844, 65536), put32(848, 65536);
      put32(1024, kDataAt), put32(1028, c.size);
      for (u32 i = 0; i < kCells; ++i) {
        float const ir = invRed[i] > 0 ? invRed[i] / 32768.0f : 1.0f, ib = invBlue[i] > 0 ? invBlue[i] / 32768.0f : 1.0f;
        put16(kDataAt + 2 * i, u16(2000 * ir));
        put16(kDataAt + 2 * (kCells + i), 2000);
        put16(kDataAt + 2 * (2 * kCells + i), u16(2000 * ib));
      }
      ASSERT_EQ(als->SelectionState(), CAdaptiveLS2::kSelectIdle) << c.what;
      lumoMsgBuffRef msg{};
      msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
      msg.count = 3;
      msg.buffers[0] = b;
      ASSERT_EQ(stats.Post(reinterpret_cast<lumoMsg*>(&msg), 0), 0);
      b->Release();
      KS_delay(0, 2);
      EXPECT_EQ(als->SelectionState() == CAdaptiveLS2::kSelectSearch, c.search) << c.what;
      EXPECT_EQ(statsPool.BufferInPoolGet(), 2) << "the record went back: " << c.what;
    }
  });
}


// The cells' centres in the library's (calibration) pixels: the header's
// scale relates the statistics to the readout's pixels, which a binned
// readout halves again.
TEST(LSCFilter, StatisticsCellsOfABinnedReadoutLieInTheCalibrationsPixels) {
  OnBoard([] {
    world::Scene lens;
    lens.channelVignetting = world::LensFalloff(0.5, 0.4, 0.35);
    std::vector<u8> const lib = hostdrv::MakeAls2Library(lens, 5000, {3000, 5000, 6500}, 1024, 768);
    unsigned long const kStats[1] = {2048};
    struct Case {
      char const* what;
      u16 shift;
    } const cases[] = {{"full readout", 0}, {"binned readout", 1}};
    for (Case const& c : cases) {
      Rig r;
      CPipe stats("Stat2LSC00", nullptr, 4);
      CBufferPoolStatic statsPool("STATS", nullptr, 2, 1, kStats, nullptr, nullptr);
      r.lsc.BindInput(1, &stats);
      r.SetUp();
      sLSParamsCropped ro = Readout();
      ro.shiftX = ro.shiftY = c.shift;
      ro.outputWidth = ro.cropWidth = 1024u >> c.shift, ro.outputHeight = ro.cropHeight = 768u >> c.shift;
      ASSERT_EQ(r.lsc.LSParamsCroppedImageSet(&ro, true), 0);
      auto* als = static_cast<CAdaptiveLS2*>(r.lsc.Corrector());
      als->ProfileSet(reinterpret_cast<sCIspCmdChAls2ProfileSet const*>(lib.data()));
      ASSERT_EQ(r.lsc.ALSEnableSet(true, 2, true), 0);
      KS_delay(0, 1);
      CBuffer* b = statsPool.Get(0);
      ASSERT_NE(b, nullptr);
      u8* rec = static_cast<u8*>(b->address[0]);
      std::memset(rec, 0, kStats[0]);
      auto put32 = [rec](u32 at, u32 v) { std::memcpy(rec + at, &v, 4); };
      auto put16 = [rec](u32 at, u16 v) { std::memcpy(rec + at, &v, 2); };
      // 16 x 12 cells over the whole readout, a statistics pixel to each of
      // its pixels: 64 calibration pixels a cell either way.
      put32(204, (1024u >> c.shift) << 16 | (768u >> c.shift)), put16(224, 64u >> c.shift), put16(226, 64u >> c.shift);
      put32(228, 3), put32(844, 65536), put32(848, 65536);
      lumoMsgBuffRef msg{};
      msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
      msg.count = 1;
      msg.buffers[0] = b;
      ASSERT_EQ(stats.Post(reinterpret_cast<lumoMsg*>(&msg), 0), 0);
      b->Release();
      KS_delay(0, 2);
      ASSERT_EQ(als->Cells(), 16u * 12u) << c.what;
      for (u32 k : {0u, 1u, 15u}) EXPECT_EQ(als->CellCentre(false, k), 32 + 64 * k) << c.what << " cell " << k;
      for (u32 k : {0u, 11u}) EXPECT_EQ(als->CellCentre(true, k), 32 + 64 * k) << c.what << " row " << k;
    }
  });
}

}  // namespace
