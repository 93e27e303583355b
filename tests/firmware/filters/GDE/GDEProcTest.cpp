// The depth filter's task through its command proxies: output
// configuration, properties (the register poke checked against the engine's
// window), the calibration copy in and out, the out-of-bound switches, the
// started channels and the use case of each pin.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "depth_engine.h"
#include "filters/GDE/CGDEProc.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"
#include "lumo/lumoRegs.h"
#include "common/misc/IspTimeBase.h"
#include "service/CProcWindowService.h"
#include "service/CROIService.h"

namespace {

void OnFilter(std::function<void(CGDEProc&)> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(
      start,
      [&] {
        isp::InstallDepthEngine();
        isp::DepthEngine().SetPowered(true);
        auto* gde = new CGDEProc("GDE", nullptr, 30, 0);
        ASSERT_NE(gde, nullptr);
        ASSERT_NE(gde->Driver(), nullptr);
        gde->DbgLevelSet(10);
        gde->Start();
        body(*gde);
        gde->Stop();
        delete gde;
      },
      60 * board::kSecond));
}

TEST(GDEProc, OutputConfigurationSelectsTheUseCaseRecords) {
  OnFilter([](CGDEProc& gde) {
    struct Case {
      u32 channel;
      sGDEOutputConfig config;
      u32 useCase;
      bool sized;
    };
    Case const cases[] = {
        {3, {3, 640, 480, 1}, 0, true},   {3, {0, 320, 240, 0}, 0, false}, {3, {1, 320, 240, 4}, 0, true},
        {0, {4, 552, 656, 0}, 1, true},   {4, {2, 100, 100, 0}, 1, false}, {1, {5, 100, 100, 4}, 1, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.channel * 10 + c.config.mode);
      CGDEProc::sOutputRecord before = gde.Output(c.useCase);
      ASSERT_EQ(gde.OutputConfig(c.channel, c.config), 0);
      CGDEProc::sOutputRecord const& o = gde.Output(c.useCase);
      EXPECT_EQ(o.enabled, 1);
      EXPECT_EQ(o.width, c.sized ? c.config.width : before.width);
      EXPECT_EQ(o.height, c.sized ? c.config.height : before.height);
      EXPECT_EQ(o.flags, c.sized ? c.config.flags : before.flags);
      if (c.channel == 3) {  // front stereo follows the infrared camera's record
        EXPECT_EQ(gde.Output(2).enabled, 1);
        EXPECT_EQ(gde.Output(2).width, o.width);
        EXPECT_EQ(gde.Output(2).flags, o.flags);
      }
    }
    CGDEProc::sOutputRecord r0 = gde.Output(0), r1 = gde.Output(1), r2 = gde.Output(2);
    gde.OutputConfig(2, {3, 1, 1, 1});
    EXPECT_EQ(0, std::memcmp(&r0, &gde.Output(0), sizeof r0));
    EXPECT_EQ(0, std::memcmp(&r1, &gde.Output(1), sizeof r1));
    EXPECT_EQ(0, std::memcmp(&r2, &gde.Output(2), sizeof r2));
  });
}

TEST(GDEProc, RegisterPokeOnlyInsideTheEngineWindow) {
  OnFilter([](CGDEProc& gde) {
    gde.PropertyWrite(0, 0x400A, 0x080B8);
    gde.PropertyWrite(0, 0x400B, 0x12345);
    EXPECT_EQ(isp::DepthEngine().Reg(0x080B8), 0x12345u);
    gde.PropertyWrite(0, 0x400B, 0x777);  // the offset was used up
    EXPECT_EQ(isp::DepthEngine().Reg(0x080B8), 0x12345u);
    for (u32 off : {0x2F228u, 0x2F226u, 0x80000u, 0xFFFFFFF0u, 0x080B9u}) {
      SCOPED_TRACE(off);
      size_t log = fwtest::LogText().size();
      gde.PropertyWrite(0, 0x400A, off);
      gde.PropertyWrite(0, 0x400B, 0xBAD);
      EXPECT_NE(fwtest::LogText().find("outside the depth engine", log), std::string::npos);
    }
    gde.PropertyWrite(0, 0x400A, 0x2F224);  // the last word
    gde.PropertyWrite(0, 0x400B, 0x5A5A);
    EXPECT_EQ(isp::DepthEngine().Reg(0x2F224), 0x5A5Au);
    // Preset variant: the register type is reprogrammed on the next frame.
    gde.PropertyWrite(0, 0x400E, 2);
    EXPECT_EQ(gde.PresetVariant(), 2u);
    EXPECT_EQ(gde.RegsType(), u32(CGDEProc::kRegsNone));
    u32 powered = 7;
    gde.PropertyRead(0, 0x4008, &powered);
    EXPECT_EQ(powered, 0u);  // no power service: never powered
    for (u32 ch : {0u, 1u, 2u}) gde.EnableOutOfBoundDepth(ch, 1);
    EXPECT_EQ(gde.OutOfBound(0), 1);
    EXPECT_EQ(gde.OutOfBound(1), 1);
    EXPECT_EQ(gde.OutOfBound(2), 0);
  });
}

TEST(GDEProc, CalibrationCopiesInAndOutOnlyOnceLoaded) {
  OnFilter([](CGDEProc& gde) {
    std::vector<u8> cmd(13176 + 380, 0xEE);
    for (size_t i = 0; i < 13128; ++i) cmd[12 + i] = u8(i * 7);
    gde.CalDataSet(0, cmd.data());  // none loaded: nothing to overwrite
    std::vector<u8> got(13176 + 380, 0xEE);
    gde.CalDataGet(0, got.data());
    EXPECT_EQ(got[12], 0);
    auto cal = std::make_unique<sCIspCmdChGlentCalibration>();
    std::memset(cal.get(), 0, sizeof(*cal));
    gde.SetCalibration(cal.get());
    gde.CalDataSet(0, cmd.data());
    EXPECT_EQ(0, std::memcmp(cal.get(), cmd.data() + 12, 13128));
    EXPECT_EQ(gde.RegsType(), u32(CGDEProc::kRegsNone));
    gde.CalDataGet(0, got.data());
    EXPECT_EQ(got[12], 1);
    EXPECT_EQ(0, std::memcmp(got.data() + 20, cal.get(), 13128));
    WCEDepthConfig const& cfg = gde.Driver()->DepthConfig();
    EXPECT_EQ(0, std::memcmp(got.data() + 13176, &cfg, 380));
    i16 shiftX;
    std::memcpy(&shiftX, got.data() + 14, 2);
    EXPECT_EQ(shiftX, cfg.imageShiftX);
    gde.SetCalibration(nullptr);
  });
}

TEST(GDEProc, PinsGiveTheirUseCasesAndChannelsTheirMask) {
  OnFilter([](CGDEProc& gde) {
    struct Case {
      unsigned long pin;
      eCGDEUseCase useCase;
    };
    Case const cases[] = {{0, kGDEUseCaseStructuredLight},  {3 * 6 + 3, kGDEUseCaseStructuredLight},
                          {0 * 6 + 1, kGDEUseCaseRearPortrait}, {1 * 6 + 1, kGDEUseCaseRearPortrait},
                          {2 * 6 + 1, kGDEUseCaseFrontStereo},  {3 * 6 + 1, kGDEUseCaseFrontStereo},
                          {2 * 6 + 4, kGDEUseCaseSplitPD},      {1 * 6 + 2, kGDEUseCaseUnknown},
                          {4 * 6, kGDEUseCaseUnknown}};
    for (Case const& c : cases) {
      size_t log = fwtest::LogText().size();
      EXPECT_EQ(gde.GetUseCaseFromPin(c.pin), c.useCase) << c.pin;
      EXPECT_EQ(fwtest::LogText().find("unknown pin", log) != std::string::npos, c.useCase == kGDEUseCaseUnknown);
    }
    gde.ChannelStart(3);
    gde.ChannelStart(0);
    EXPECT_EQ(gde.StartedMask(), 0x9u);
    gde.ChannelStop(3, -1);
    EXPECT_EQ(gde.StartedMask(), 0x1u);
    EXPECT_NE(fwtest::LogText().find("WCE ChannelStopped ch 3."), std::string::npos);
    gde.ChannelStop(0, -1);
    EXPECT_EQ(gde.StartedMask(), 0u);
  });
}

// Reference files by their trailers, the calibration file and the spot
// database, with the host's addresses, sizes, sets and indexes checked
// before they are kept.
TEST(GDEProc, HostDataFilesAreCheckedBeforeTheyAreKept) {
  OnFilter([](CGDEProc& gde) {
    u8* window = reinterpret_cast<u8*>(uintptr_t(BOARD_SHARED_BASE + 0x400000));
    auto refFile = [&](u32 at, u32 size, u32 index, u32 set, double temp, u32 word) {
      u8* f = window + at;
      std::memset(f, 0x11, size);
      u8* t = f + size - 20;
      std::memcpy(t, &index, 4);
      std::memcpy(t + 4, &set, 4);
      std::memcpy(t + 8, &temp, 8);
      std::memcpy(t + 16, &word, 4);
      return uintptr_t(f);
    };
    ASSERT_EQ(gde.GlentSetRef(0x105, refFile(0, 4096, 5, 2, 35.5, 0xABCD), 4096), 0);
    auto const* r = gde.Reference(2, 5);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->loaded, 1);
    EXPECT_EQ(r->id, 0x105u);
    EXPECT_EQ(r->size, 4076u);
    EXPECT_EQ(r->trailerWord, 0xABCDu);
    EXPECT_EQ(r->temperature, 35.5f);
    EXPECT_EQ(gde.ReferenceCount(2), 1);
    // The same index again replaces it and counts again; the count stops at
    // the set's 27 entries.
    ASSERT_EQ(gde.GlentSetRef(0x106, refFile(8192, 2048, 5, 2, 40.0, 1), 2048), 0);
    EXPECT_EQ(gde.Reference(2, 5)->id, 0x106u);
    EXPECT_EQ(gde.ReferenceCount(2), 2);
    for (int i = 0; i < 30; ++i) gde.GlentSetRef(0x100, refFile(12288, 64, 0, 1, 30.0, 0), 64);
    EXPECT_EQ(gde.ReferenceCount(1), 27);
    struct Bad {
      char const* what;
      u64 address;
      u32 size;
    };
    Bad const bad[] = {
        {"set 5", refFile(16384, 100, 0, 5, 30, 0), 100},
        {"index 27", refFile(16384, 100, 27, 0, 30, 0), 100},
        {"size below the trailer", uintptr_t(window), 19},
        {"firmware RAM", 0x100000, 4096},
        {"past the window", BOARD_SHARED_BASE + BOARD_SHARED_SIZE - 64, 4096},
    };
    for (Bad const& b : bad) {
      SCOPED_TRACE(b.what);
      size_t log = fwtest::LogText().size();
      EXPECT_EQ(gde.GlentSetRef(0x107, b.address, b.size), 0);
      EXPECT_NE(fwtest::LogText().find("not kept", log), std::string::npos);
    }
    for (u32 s = 0; s < 5; ++s) EXPECT_EQ(gde.ReferenceCount(s), s == 2 ? 2 : s == 1 ? 27 : 0);
    // Set 1 counts 27 but holds only reference 0: every temperature picks it.
    EXPECT_EQ(CGDEProc::GlentRefIndexForTemperature(gde.Reference(1, 0), 27, 90.0f), 0u);

    u8* cal = window + 0x10000;
    std::memset(cal, 0, 13128);
    u32 version = 7;
    std::memcpy(cal, &version, 4);
    for (int i = 0; i < 16; ++i) cal[8 + i] = u8(0xA0 + i);
    size_t log = fwtest::LogText().size();
    gde.GlentSetCalib(uintptr_t(cal), 13128);
    EXPECT_EQ(gde.Calibration(), reinterpret_cast<sCIspCmdChGlentCalibration*>(cal));
    EXPECT_NE(fwtest::LogText().find("[GDE] WCE Calibration v7 loaded! (UUID: A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF)", log),
              std::string::npos);
    gde.GlentSetCalib(uintptr_t(cal), 13127);
    EXPECT_EQ(gde.Calibration(), nullptr);
    EXPECT_NE(fwtest::LogText().find("WCE Calibration loading failed! (7, 13127 != 13128)", log), std::string::npos);

    // The spot database: a header naming one word of each code book.
    u8* db = window + 0x20000;
    u32 const header[2] = {2, 0x354u | 0x0CDu << 10};
    std::memcpy(db, header, 8);
    db[8] = 0;
    ASSERT_NE(gde.PatternDetector(), nullptr);
    EXPECT_EQ(gde.GlentSetSpotDB(uintptr_t(db), 9), 0);
    EXPECT_EQ(gde.SpotDB(), db);
    EXPECT_NE(fwtest::LogText().find("[GDE] PPD v1.51: Spot DB v2 loaded!", log), std::string::npos);
    db[0] = 3;
    EXPECT_EQ(gde.GlentSetSpotDB(uintptr_t(db), 9), 0);
    EXPECT_EQ(gde.SpotDB(), nullptr);
    EXPECT_NE(fwtest::LogText().find("Spot DB loading failed! (3)", log), std::string::npos);
    db[0] = 2;
    EXPECT_EQ(gde.GlentSetSpotDB(0x100000, 9), 0);  // firmware RAM
    EXPECT_EQ(gde.SpotDB(), nullptr);
    EXPECT_EQ(gde.GlentSetSpotDB(uintptr_t(db), 3), 0);
    EXPECT_EQ(gde.SpotDB(), nullptr);
  });
}

// The reference of a set by projector temperature, the set of a frame and
// the projector-safety decision.
TEST(GDEProc, ReferenceByTemperatureSetOfAFrameAndSafety) {
  CGDEProc::sCGDEProcGlentSingleRef set[27] = {};
  for (int i = 0; i < 4; ++i) set[i].temperature = 30.0f + 5.0f * i, set[i].loaded = 1;
  struct Case {
    float t;
    u8 count;
    u32 index;
  };
  Case const cases[] = {
      {30.0f, 4, 0}, {32.4f, 4, 0}, {32.5f, 4, 1},  // half a step takes the next
      {37.6f, 4, 2}, {44.0f, 4, 3}, {80.0f, 4, 3},  // past the last: the last
      {20.0f, 4, 0}, {-1e30f, 4, 0}, {1e30f, 4, 3}, {42.0f, 2, 1},
      {42.0f, 1, 0}, {42.0f, 0, 0},
  };
  for (Case const& c : cases)
    EXPECT_EQ(CGDEProc::GlentRefIndexForTemperature(set, c.count, c.t), c.index) << c.t << " count " << int(c.count);
  // A count past the loaded entries (a reference loaded twice) stays on a
  // loaded one.
  EXPECT_EQ(CGDEProc::GlentRefIndexForTemperature(set, 6, 60.0f), 3u);
  set[1].temperature = 30.2f;  // step rounds to 0
  EXPECT_EQ(CGDEProc::GlentRefIndexForTemperature(set, 4, 50.0f), 0u);

  struct Frame {
    u32 subMode, selector;
    i32 set;
  };
  Frame const frames[] = {{0, 4, 2},      {0x1000, 5, 1}, {0, 6, 3}, {0x1000, 7, 4}, {0, 9, 1},
                          {1, 7, 1},      {4, 0, 4},      {5, 4, -1}, {0x1001, 0, -1}};
  for (Frame const& f : frames)
    EXPECT_EQ(CGDEProc::GlentRefSetOfFrame(f.subMode, f.selector), f.set) << f.subMode << "/" << f.selector;

  EXPECT_TRUE(CGDEProc::GlentFPDRun(0x1000, 2499));
  EXPECT_FALSE(CGDEProc::GlentFPDRun(0x1000, 2500));
  EXPECT_FALSE(CGDEProc::GlentFPDRun(1, 10000));
  EXPECT_TRUE(CGDEProc::GlentFPDRun(1, 10001));
  EXPECT_FALSE(CGDEProc::GlentFPDRun(0, 100));
}

// Input sets on every use case's pins, and on a pin of no use case, are
// given back whole: their handlers are not built, so each fails and is
// released with the buffers it took.
TEST(GDEProc, EverySetIsGivenBack) {
  OnFilter([](CGDEProc& gde) {
    static unsigned long kSize[1] = {64};
    // On the heap: the filter's task reaches them, not only this task.
    auto* poolp = new CBufferPoolStatic("GDEIN", nullptr, 12, 1, kSize, nullptr, nullptr);
    CBufferPoolStatic& pool = *poolp;
    CPipe* pipes[4] = {new CPipe("GdeIn0", nullptr, 8), new CPipe("GdeIn1", nullptr, 8),
                       new CPipe("GdeIn2", nullptr, 8), new CPipe("GdeIn3", nullptr, 8)};
    struct Pin {
      u32 channel, index;
    };
    Pin const pins[] = {{3, 0}, {0, 1}, {2, 1}, {1, 4}};
    for (u32 i = 0; i < 4; ++i) ASSERT_EQ(gde.BindInput(pins[i].channel, 0, pins[i].index, pipes[i]), 0);
    for (u32 ch = 0; ch < 4; ++ch) ASSERT_EQ(gde.ChannelStart(ch), 0);
    u32 seq = 0;
    for (int round = 0; round < 3; ++round)
      for (CPipe* p : pipes) {
        lumoMsgBuffRef r{};
        r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
        r.count = 3;
        for (int b = 0; b < 3; ++b) r.buffers[b] = pool.Get(0);
        ASSERT_EQ(p->Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
        for (int b = 0; b < 3; ++b) r.buffers[b]->Release();
        KS_delay(0, 2);
      }
    EXPECT_EQ(pool.BufferInPoolGet(), 12);
    EXPECT_FALSE(gde.Busy());
    EXPECT_NE(fwtest::LogText().find("Split PD is not supported"), std::string::npos);
    for (u32 ch = 0; ch < 4; ++ch) gde.ChannelStop(ch, -1);
    for (u32 i = 0; i < 4; ++i) gde.BindInput(pins[i].channel, 0, pins[i].index, nullptr);
    for (CPipe* p : pipes) delete p;
    delete poolp;
  });
}

}  // namespace

namespace {

// The "IrZv" container of a frame (one block), optionally behind a
// "RefFrame" header.
std::vector<u8> Container(std::vector<u8> const& frame, bool refHeader) {
  std::vector<u8> block(LZ4_compressBound(int(frame.size())));
  int n = LZ4_compress_default(reinterpret_cast<char const*>(frame.data()), reinterpret_cast<char*>(block.data()),
                               int(frame.size()), int(block.size()));
  EXPECT_GT(n, 0);
  std::vector<u8> c(64 + size_t(n), 0);
  std::memcpy(c.data(), "IrZv", 4);
  u32 const words[3] = {1, u32(frame.size()), u32(n)};
  std::memcpy(c.data() + 4, words, 12);
  std::memcpy(c.data() + 64, block.data(), size_t(n));
  if (!refHeader) return c;
  std::vector<u8> r(512, 0);
  std::memcpy(r.data(), "RefFrame", 8);
  r.insert(r.end(), c.begin(), c.end());
  return r;
}

}  // namespace

// Reference frames onto the read channels: a container decoded once and
// kept, raw frames read in place, and every refusal leaves the channel as
// it was.
TEST(GDEProc, SmartReferenceDecodesOnceAndRefusesWhatItCannotRead) {
  OnFilter([](CGDEProc& gde) {
    u8* window = reinterpret_cast<u8*>(uintptr_t(BOARD_SHARED_BASE + 0x400000));
    u32 at = 0, nextIndex = 0;
    // A reference file in host memory (64-byte aligned), through the
    // filter's loader; returns its table entry.
    auto load = [&](u32 type, std::vector<u8> body) {
      u8* f = window + at;
      u32 index = nextIndex++, set = 1;
      double temp = 30.0;
      body.resize(body.size() + 20);
      u8* t = body.data() + body.size() - 20;
      std::memcpy(t, &index, 4), std::memcpy(t + 4, &set, 4), std::memcpy(t + 8, &temp, 8);
      std::memcpy(f, body.data(), body.size());
      at += (u32(body.size()) + 63) & ~63u;
      EXPECT_EQ(gde.GlentSetRef(type, uintptr_t(f), u32(body.size())), 0);
      return gde.Reference(set, index);
    };
    std::vector<u8> frame(64 * 1024);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = u8((i * 7) ^ (i >> 9));
    auto channel = [&](u32 c) {
      return lumoRegRead32(CGDEProc::kEngineBase + (c == 0 ? CGDEDrv::kRmaAddress0 : CGDEDrv::kRmaAddress1));
    };
    u32 const decodeBuffer = CGDEDrv::DmaAddress(uintptr_t(gde.DecodeBuffer()));

    auto const* a = load(0x100, Container(frame, true));
    EXPECT_EQ(gde.GlentSetSmartRef(1, a), i32(frame.size()));
    EXPECT_EQ(channel(1), decodeBuffer);
    EXPECT_EQ(std::memcmp(gde.DecodeBuffer(), frame.data(), frame.size()), 0);
    EXPECT_EQ(gde.CachedRefId(), 0x100u);
    // Kept: the host's copy is not read again.
    u8* block = reinterpret_cast<u8*>(uintptr_t(a->data)) + 512 + 64;
    u8 saved[32];
    std::memcpy(saved, block, 32);
    std::memset(block, 0xFF, 32);
    EXPECT_EQ(gde.GlentSetSmartRef(0, a), i32(frame.size()));
    EXPECT_EQ(channel(0), decodeBuffer);
    std::memcpy(block, saved, 32);

    // Raw frames, behind a "RefFrame" header or not, are read in place.
    std::vector<u8> raw(frame.begin(), frame.begin() + 4096), headed(512, 0);
    std::memcpy(headed.data(), "RefFrame", 8);
    headed.insert(headed.end(), raw.begin(), raw.end());
    auto const* h = load(0x101, headed);
    EXPECT_EQ(gde.GlentSetSmartRef(0, h), 4096);
    EXPECT_EQ(channel(0), CGDEDrv::DmaAddress(h->data + 512));
    EXPECT_EQ(gde.CachedRefId(), 0u);
    auto const* r = load(0x102, raw);
    EXPECT_EQ(gde.GlentSetSmartRef(0, r), 4096);
    EXPECT_EQ(channel(0), CGDEDrv::DmaAddress(r->data));

    // Refusals: the channel keeps its reference.
    struct Bad {
      char const* what;
      std::vector<u8> body;
      char const* log;
      bool forgets;  // the kept decode is dropped
    };
    std::vector<u8> huge = Container(frame, false), shorter = Container(frame, false);
    // A block of one token promising 5 literals, with 2 after it.
    std::vector<u8> damaged(67, 0);
    std::memcpy(damaged.data(), "IrZv", 4);
    u32 const damagedWords[3] = {1, 5, 3};
    std::memcpy(damaged.data() + 4, damagedWords, 12);
    damaged[64] = 0x50, damaged[65] = 1, damaged[66] = 2;
    u32 const tooBig = 797697;
    std::memcpy(huge.data() + 8, &tooBig, 4);
    u32 const longer = u32(frame.size()) + 1;
    std::memcpy(shorter.data() + 8, &longer, 4);
    Bad const bad[] = {
        {"raw below 512 bytes", std::vector<u8>(300, 1), "GlentSetSmartRef size too small (300 512)!", true},
        {"damaged block", damaged, "GlentSetSmartRef LZ4 Error=-5!", true},
        {"decoded length not the header's", shorter, "GlentSetSmartRef LZ4 Error=-6!", true},
        {"beyond the decode buffer", huge, "GlentSetSmartRef LZ4 Error=-7!", false},
    };
    for (Bad const& b : bad) {
      SCOPED_TRACE(b.what);
      ASSERT_EQ(gde.GlentSetSmartRef(1, a), i32(frame.size()));  // decoded again: the cache was dropped
      ASSERT_EQ(gde.CachedRefId(), 0x100u);
      auto const* bref = load(0x110, b.body);
      size_t log = fwtest::LogText().size();
      EXPECT_EQ(gde.GlentSetSmartRef(1, bref), -1);
      EXPECT_NE(fwtest::LogText().find(b.log, log), std::string::npos);
      EXPECT_EQ(channel(1), decodeBuffer);
      EXPECT_EQ(gde.CachedRefId(), b.forgets ? 0u : 0x100u);
    }
    // A new file under the kept reference's type is decoded anew.
    ASSERT_EQ(gde.GlentSetSmartRef(1, a), i32(frame.size()));
    std::vector<u8> other(frame.rbegin(), frame.rend());
    auto const* a2 = load(0x100, Container(other, false));
    EXPECT_EQ(gde.CachedRefId(), 0u);
    EXPECT_EQ(gde.GlentSetSmartRef(1, a2), i32(other.size()));
    EXPECT_EQ(std::memcmp(gde.DecodeBuffer(), other.data(), other.size()), 0);
    // No reference, or one never loaded.
    EXPECT_EQ(gde.GlentSetSmartRef(1, nullptr), -1);
    EXPECT_EQ(gde.GlentSetSmartRef(1, gde.Reference(4, 0)), -1);
    EXPECT_EQ(gde.GlentSetSmartRef(2, a2), -1);
  });
}

// The register type of a structured-light frame, made the one in force
// only when it changes.
TEST(GDEProc, ReconfigurationPicksTheRegisterTypeOfTheFrame) {
  struct Case {
    u32 subMode;
    bool probing;
    u32 gmcState;
    double gmcTemperature;
    u32 flags, type;
  };
  Case const cases[] = {
      {1, true, 0, 99999.0, 1, 1},  {3, false, 0, 99999.0, 1, 2}, {1, false, 3, 99999.0, 0, 2},
      {1, false, 0, 35.0, 1, 3},    {3, false, 2, 99999.0, 0, 0}, {2, true, 0, 99999.0, 1, 5},
      {4, false, 0, 99999.0, 1, 6}, {2, false, 3, 99999.0, 0, 4}, {0, true, 0, 99999.0, 1, 28},
      {5, false, 0, 35.0, 0, 28},   {0x1000, false, 0, 99999.0, 1, 28},
  };
  for (Case const& c : cases)
    EXPECT_EQ(CGDEProc::GlentRegsTypeFor(c.subMode, c.probing, c.gmcState, c.gmcTemperature, c.flags), c.type)
        << c.subMode << " probing " << c.probing << " gmc " << c.gmcState << " flags " << c.flags;

  OnFilter([](CGDEProc& gde) {
    ASSERT_EQ(gde.OutputConfig(3, {3, 640, 480, 1}), 0);
    // Pattern detection is off until property 0x4011 is cleared.
    EXPECT_FALSE(gde.GlentPPDRunPossible(1));
    ASSERT_EQ(gde.PropertyWrite(3, 0x4011, 0), 0);
    EXPECT_TRUE(gde.GlentPPDRunPossible(1));
    EXPECT_TRUE(gde.GlentPPDRunPossible(2));
    EXPECT_FALSE(gde.GlentPPDRunPossible(3));
    // No calibration: the type is in force, its preparation fails and is
    // logged once; the same type again prepares nothing.
    size_t log = fwtest::LogText().size();
    EXPECT_TRUE(gde.GlentReconfigureGDE(0, 1, 1));
    EXPECT_EQ(gde.RegsType(), 1u);
    EXPECT_NE(fwtest::LogText().find("register type 1 not prepared", log), std::string::npos);
    log = fwtest::LogText().size();
    EXPECT_TRUE(gde.GlentReconfigureGDE(0, 3, 2));
    EXPECT_EQ(fwtest::LogText().find("not prepared", log), std::string::npos);
    EXPECT_TRUE(gde.GlentReconfigureGDE(0, 4, 0));
    EXPECT_EQ(gde.RegsType(), 6u);
    // A new preset variant forgets the type in force.
    ASSERT_EQ(gde.PropertyWrite(3, 0x400E, 1), 0);
    EXPECT_EQ(gde.RegsType(), u32(CGDEProc::kRegsNone));
  });
}

// The projector-safety report to image capture: one message for a run of
// unsafe frames, the safe bit on every safe one.
TEST(GDEProc, SafetyReportIsSentOncePerUnsafeRun) {
  OnFilter([](CGDEProc& gde) {
    auto* pipe = new CPipe("GDE2IC", nullptr, 8);
    CObject capture{"IC", nullptr};  // image capture's end, read by this test
    pipe->AttachFilter(&capture);
    ASSERT_EQ(gde.BindOutput(3, 0, 1, pipe), 0);
    struct Step {
      bool unsafe;
      u32 subMode, override;
      bool sent;
      u32 word;
    };
    Step const steps[] = {
        {true, 1, 0, true, 1},      {true, 1, 0, false, 0},      {false, 1, 0, true, 0x10001},
        {false, 0x1000, 0, true, 0x11000}, {true, 2, 0, true, 2}, {false, 3, 3, true, 3},
        {false, 3, 3, true, 3},     {false, 4, 3, true, 0x10004},
    };
    u64 stamp = 1000;
    for (Step const& s : steps) {
      SCOPED_TRACE(stamp);
      ASSERT_EQ(gde.PropertyWrite(3, 0x401B, s.override), 0);
      gde.GlentFPDNotifySafety(s.unsafe, s.subMode, 0xC0DE, stamp);
      lumoMsg m{};
      int got = pipe->Pend(&m, 0);
      EXPECT_EQ(got == 0, s.sent);
      if (got == 0 && s.sent) {
        EXPECT_EQ(lumoMsgKind(m.header), LUMO_MSG_DATA);
        EXPECT_EQ(m.header & 0xFF, 0u);
        u32 word, second;
        u64 t;
        std::memcpy(&word, m.payload, 4), std::memcpy(&second, m.payload + 4, 4), std::memcpy(&t, m.payload + 8, 8);
        EXPECT_EQ(word, s.word);
        EXPECT_EQ(second, 0xC0DEu);
        EXPECT_EQ(t, stamp);
      }
      ++stamp;
    }
    gde.BindOutput(3, 0, 1, nullptr);
    pipe->AttachFilter(nullptr);
    delete pipe;
  });
}

// The depth section of the host metadata: cleared and filled at the start
// of a frame, completed with the engine's results at its end.
TEST(GDEProc, DepthSectionCarriesReferenceCalibrationAndEngineResults) {
  OnFilter([](CGDEProc& gde) {
    auto cal = std::make_unique<sCIspCmdChGlentCalibration>();
    std::memset(cal.get(), 0, sizeof(*cal));
    cal->camera3 = {0.002, 1.5, 0.64, 0.48, {}, {}};
    cal->camera2 = {0.004, 2.5, 1.28, 0.96, {}, {}};
    for (int i = 0; i < 9; ++i) cal->camera2Rotation[i] = 0.1 * i, cal->camera1Rotation[i] = -0.1 * i;
    for (int i = 0; i < 3; ++i) cal->camera2Centre[i] = 10.0 + i, cal->camera1Centre[i] = 20.0 + i;
    gde.SetCalibration(cal.get());
    u8* file = reinterpret_cast<u8*>(uintptr_t(BOARD_SHARED_BASE + 0x400000));
    std::memset(file, 0, 1024);
    u32 const trailer[2] = {3, 2};
    std::memcpy(file + 1024 - 20, trailer, 8);
    ASSERT_EQ(gde.GlentSetRef(0x1A7, uintptr_t(file), 1024), 0);
    gde.SelectReference(2, 3);
    ASSERT_EQ(gde.PropertyWrite(3, 0x400C, 1), 0);

    std::vector<u8> section(CGDEProc::kDepthSectionBytes, 0xAA);
    auto u16At = [&](u32 at) { u16 v; std::memcpy(&v, section.data() + at, 2); return v; };
    auto u32At = [&](u32 at) { u32 v; std::memcpy(&v, section.data() + at, 4); return v; };
    auto f64At = [&](u32 at) { double v; std::memcpy(&v, section.data() + at, 8); return v; };
    gde.GlentHandleFrameDoneMetaData(section.data(), true, 0, false);
    EXPECT_EQ(u32At(0), 0x00011007u);
    EXPECT_EQ(u16At(4), 1003u);
    EXPECT_EQ(u32At(8), 0x1A7u);
    struct Field {
      u32 at;
      double v;
    };
    Field const fields[] = {{108, 1.5}, {116, 320.0}, {124, 240.0}, {132, 2.5}, {140, 320.0}, {148, 240.0},
                            {156 + 8, 0.1}, {228 + 16, 12.0}, {252 + 64, -0.8}, {324, 20.0}};
    for (Field f : fields) EXPECT_DOUBLE_EQ(f64At(f.at), f.v) << f.at;
    EXPECT_EQ(u32At(364), 0u);
    EXPECT_EQ(u32At(24), 0u);  // cleared: the results come at frame done
    EXPECT_EQ(section[448], 0);

    section[28] = 0x5A;  // the calibration check's result state: none yet
    gde.GlentHandleFrameDoneMetaData(section.data(), false, 12345, true);
    EXPECT_EQ(u32At(24), 12345u);
    EXPECT_EQ(u16At(76), 1u);
    EXPECT_EQ(section[448], 1);
    EXPECT_EQ(u16At(28), 0u);
    u32 w = 0, h = 0;
    double a = 0, b = 0;
    gde.Driver()->GetRGSize(&w, &h);
    gde.Driver()->GetNormalizedDxToCanoncialDisparity(&a, &b);
    EXPECT_EQ(u16At(14), w);
    EXPECT_EQ(u16At(16), h);
    EXPECT_EQ(f64At(348), a);
    EXPECT_EQ(f64At(356), b);
    // No reference selected, no calibration: id 0, the camera fields stay.
    gde.SelectReference(2, 255);
    gde.SetCalibration(nullptr);
    gde.GlentHandleFrameDoneMetaData(section.data(), false, 0, false);
    EXPECT_EQ(u16At(4), 1255u);
    EXPECT_EQ(u32At(8), 0u);
    EXPECT_DOUBLE_EQ(f64At(108), 1.5);
    EXPECT_EQ(u16At(76), 0u);
  });
}

// Pattern detection from the filter: its refusals before the detector, the
// fixed face of property 0x4010, and the detector's status with the pass
// flag.
TEST(GDEProc, PatternDetectionRunRefusesMissingInputsAndReportsTheDetector) {
  OnFilter([](CGDEProc& gde) {
    CGDEProc::sCGDEFace face;
    gde.GlentGetLastFace(&face, false);
    EXPECT_EQ(face.valid, 0);
    ASSERT_EQ(gde.PropertyWrite(3, 0x4010, 57005), 0);
    gde.GlentGetLastFace(&face, true);
    EXPECT_EQ(face.valid, 1);
    EXPECT_EQ(face.x, 424u);
    EXPECT_EQ(face.y, 528u);
    EXPECT_EQ(face.width, 256u);
    EXPECT_EQ(face.height, 256u);
    EXPECT_EQ(face.score, 400u);

    std::vector<u16> ir(640 * 480, 1600), maps(320 * 240, 0x3FE0);
    CGDEProc::sPPDFrame f = {ir.data(), 640, 480, 1280, maps.data(), 640, maps.data(), 640, 320, 240};
    u16 pass = 0;
    // No calibration and no spot database yet.
    EXPECT_EQ(gde.GlentPPDRun(f, 1, 0, 1, &pass), -1);
    auto cal = std::make_unique<sCIspCmdChGlentCalibration>();
    std::memset(cal.get(), 0, sizeof(*cal));
    gde.SetCalibration(cal.get());
    EXPECT_EQ(gde.GlentPPDRun(f, 1, 0, 1, &pass), -1);
    u8* db = reinterpret_cast<u8*>(uintptr_t(BOARD_SHARED_BASE + 0x420000));
    u32 const header[2] = {2, 0x354u | 0x0CDu << 10};
    std::memcpy(db, header, 8);
    db[8] = 0;
    gde.GlentSetSpotDB(uintptr_t(db), 9);
    ASSERT_NE(gde.SpotDB(), nullptr);
    struct Case {
      char const* what;
      u32 set, probe;
      i32 result;
    };
    Case const cases[] = {{"set 0", 0, 1, -2}, {"set 5", 5, 1, -2}, {"probe 0", 2, 0, -3}, {"probe 3", 2, 3, -3}};
    for (Case const& c : cases) EXPECT_EQ(gde.GlentPPDRun(f, c.set, 0, c.probe, &pass), c.result) << c.what;
    CGDEProc::sPPDFrame noMap = f;
    noMap.verticalMap = nullptr;
    EXPECT_EQ(gde.GlentPPDRun(noMap, 2, 0, 1, &pass), -1);
    EXPECT_EQ(pass, 0);
    // A database without entries: the detector itself refuses the frame.
    EXPECT_EQ(gde.GlentPPDRun(f, 2, 0, 1, &pass), -1);
    EXPECT_EQ(pass, 0);
  });
}

// The face of a depth frame from the region-of-interest service: the
// newest record of the camera, its first valid face scaled to the stage-0
// output and shifted by the crops; none when too old; a colour-camera face
// only from 400 pixels wide.
TEST(GDEProc, FaceLookUpScalesTheNewestFaceIntoTheCroppedFrame) {
  OnFilter([](CGDEProc& gde) {
    auto* roi = new CROIService("ROI", nullptr, 8, 0);
    auto* pw = new CProcWindowService("PW", nullptr, 4, 8);
    sProcWindowRect crops[eProcWindowCropCount] = {};
    sProcWindowSize sizes[eProcWindowSizeCount] = {};
    crops[0] = {10, 20, 1100, 1290}, crops[1] = {5, 6, 1090, 1280};
    sizes[0] = {1120, 1312};
    for (u8 ch : {u8(2), u8(3)}) pw->ProcWindowSet(ch, 0, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 0, false, false, true, true);
    auto node = [](u32 channel, u64 stamp, float width) {
      _sROIInfoNode n{};
      std::memcpy(n.bytes + 8, &stamp, 8);
      u32 const count = 2;
      std::memcpy(n.bytes + 20, &count, 4);
      std::memcpy(n.bytes + 32, &channel, 4);
      for (u32 k = 0; k < 2; ++k) {
        u8* e = n.bytes + 52 + kROIRecordSize * k;
        float const r[4] = {0.25f, 0.5f, width, 0.2f}, score = 77.0f;
        std::memcpy(e + 20, r, 16);
        std::memcpy(e + 56, &score, 4);
        e[96] = k == 1;  // the first is not valid
      }
      return n;
    };
    u64 const now = IspTimeCodeGet();
    _sROIInfoNode ir = node(3, now - 1000, 0.1f);
    ASSERT_EQ(roi->AddROI(2, &ir), 0u);
    CGDEProc::sCGDEFace face;
    gde.GlentGetLastFace(&face, false);
    EXPECT_EQ(face.valid, 1);
    EXPECT_EQ(face.x, u32(0.25f * 1120) - 10 - 5);
    EXPECT_EQ(face.y, u32(0.5f * 1312) - 20 - 6);
    EXPECT_EQ(face.width, u32(0.1f * 1120));
    EXPECT_EQ(face.height, u32(0.2f * 1312));
    EXPECT_EQ(face.score, 77u);
    // Older than the maximum age: none.
    ASSERT_EQ(gde.PropertyWrite(3, 0x4010, 500), 0);
    gde.GlentGetLastFace(&face, false);
    EXPECT_EQ(face.valid, 0);
    ASSERT_EQ(gde.PropertyWrite(3, 0x4010, 333333), 0);
    // The colour camera's: 336 pixels wide is not a face for depth, 448 is.
    _sROIInfoNode narrow = node(2, now - 2000, 0.3f), wide = node(2, now - 1000, 0.4f);
    ASSERT_EQ(roi->AddROI(1, &narrow), 0u);
    gde.GlentGetLastFace(&face, true);
    EXPECT_EQ(face.valid, 0);
    EXPECT_EQ(face.width, 336u);
    ASSERT_EQ(roi->AddROI(1, &wide), 0u);
    gde.GlentGetLastFace(&face, true);
    EXPECT_EQ(face.valid, 1);
    EXPECT_EQ(face.fromColour, 1);
    delete pw;
    delete roi;
  });
}

