// Rear-portrait pairs through the depth filter's pins as the video flow
// hands them over: a wide frame on channel 0 and a tele frame on channel 1
// with their sync tags, the engine model started once per pair whichever
// frame comes first (one pass on platform 162, two on 161), the results on
// the tele channel's frame pin and every buffer given back. The line-fit
// loop's arithmetic is checked on a table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "IspEngine/CIspHwResourceServiceVuno.h"
#include "common/framework/CRPCClient.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "depth_engine.h"
#include "filters/Framevault/FramevaultFrameMeta.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/GDE/GDEFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "fwtest/board_test.h"
#include "fwtest/framework.h"
#include "host_driver.h"
#include "host_files.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CISRManager.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CEnvironment.h"
#include "service/PowerControlService/CPowerControlService.h"
#include "GDEPinRig.h"

namespace {

constexpr uint64_t kHostPMU = 0x2000;
constexpr uint32_t kW = 640, kH = 480, kStride = 640, kMapStride = 1280;

using gdetest::Shared;

enum : u32 { kSection0 = 268, kSection44 = 1536 };

// The shared rig with the out-of-bound depth metadata pool (slot 10) too.
struct Rig : gdetest::PortraitRig {
  void Build() {
    BuildPools(kStride, kH, kMapStride, kH);
    BindExtra(1, 9, 4096, 4096);  // slot 10: the out-of-bound depth metadata
    Wire();
  }
  long Idle() const {
    long n = images->BufferInPoolGet() + metas->BufferInPoolGet() + hosts->BufferInPoolGet();
    for (CBufferPoolStatic* p : pools) n += p->BufferInPoolGet();
    return n;
  }
};

struct Posted {
  void* image = nullptr;
};

// Posts one rear frame (channel 0 wide, 1 tele) with its sync tag, as the
// video flow's synchronised output does.
Posted Post(Rig& rig, u32 channel, u32 tag, u8 mp = 0, std::function<void(u8*, CBuffer*)> const& tweak = {}) {
  Posted p;
  CBuffer* img = rig.images->Get(0);
  CBuffer* meta = rig.metas->Get(0);
  CBuffer* host = rig.hosts->Get(0);
  EXPECT_TRUE(img && meta && host);
  if (!img || !meta || !host) return p;
  std::memset(img->address[0], channel == 1 ? 0x55 : 0xAA, img->size[0]);
  auto* m = static_cast<sMetaData*>(meta->address[0]);
  std::memset(m, 0, sizeof(*m));
  m->frameTimestamp = 1000 + tag;
  m->crop[2] = kW, m->crop[3] = kH;
  FramevaultFrameMeta(m)->captureStatus = FvGroupSizeSet(tag, 2);
  GDEFrameMeta(m)->depthRequest = 0xFFFFFFFFu;
  GDEPortraitMeta(m)->portraitPass = mp;
  u8* r = static_cast<u8*>(host->address[0]);
  std::memset(r, 0, 4096);
  u32 const offsets[2][2] = {{0, kSection0}, {44, kSection44}};
  for (auto const& o : offsets) std::memcpy(r + 20 + 4 * o[0], &o[1], 4);
  if (tweak) tweak(r, img);
  lumoMsgBuffRef msg{};
  msg.count = 3;
  msg.buffers[0] = img, msg.buffers[1] = meta, msg.buffers[2] = host;
  msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
  EXPECT_EQ((channel == 0 ? rig.wideIn : rig.teleIn)->Post(reinterpret_cast<lumoMsg*>(&msg), 0), 0);
  for (u64 i = 0; i < msg.count; ++i) msg.buffers[i]->Release();
  p.image = img->address[0];
  return p;
}

using gdetest::Next;
using gdetest::ReleaseList;

class GDEPortrait : public fwtest::BoardTest {
 protected:
  void OnRig(u32 platform, std::function<void(Rig&)> body) {
    static std::function<void(Rig&)> run;
    static u32 id;
    run = std::move(body);
    id = platform;
    ASSERT_TRUE(RunInTask([] { gdetest::RunOnRig<Rig>(kHostPMU, id, run); }, {}, 120 * board::kSecond));
  }
};

// One engine start per pair in either order (two passes on 161), read
// channel 0 carrying the tele image on the single-pass platform, the results
// on the tele channel's frame pin as a list of seven, and every buffer back.
struct PairCase {
  u32 platform;
  bool teleFirst;
  u32 passes;
};
class GDEPortraitPair : public GDEPortrait, public testing::WithParamInterface<PairCase> {};

TEST_P(GDEPortraitPair, PairStartsTheEngineOnceWhicheverFrameComesFirst) {
  PairCase const c = GetParam();
  {
    OnRig(c.platform, [&](Rig& rig) {
      CGDEProc& gde = *rig.gde;
      ASSERT_EQ(gde.OutputConfig(0, {4, u16(kW), u16(kH), 0}), 0);
      long const idle = rig.Idle();
      u64 const starts = isp::DepthEngine().Starts();
      u32 const first = c.teleFirst ? 1 : 0;
      Posted a = Post(rig, first, 7);
      KS_delay(0, 5);
      EXPECT_EQ(isp::DepthEngine().Starts(), starts);
      EXPECT_TRUE(gde.SDoFStored());
      EXPECT_EQ(gde.SDoFStoredChannel(), first);
      EXPECT_EQ(gde.SDoFTeleHeld(), c.teleFirst);
      EXPECT_FALSE(gde.Busy());
      Posted b = Post(rig, 1 - first, 7);
      lumoMsgBuffRef m{};
      ASSERT_TRUE(Next(rig.framePipe, &m));
      EXPECT_EQ(isp::DepthEngine().Starts() - starts, c.passes);
      EXPECT_EQ(gde.FramesSent(), c.passes);
      EXPECT_EQ(m.count, 7u);
      EXPECT_EQ(lumoMsgSize(m.header), LUMO_MSG_BUFFREF_BASE);
      u32 const tele = CGDEDrv::DmaAddress(uintptr_t(c.teleFirst ? a.image : b.image));
      u32 const wide = CGDEDrv::DmaAddress(uintptr_t(c.teleFirst ? b.image : a.image));
      if (c.passes == 1) {
        EXPECT_EQ(isp::DepthEngine().Reg(CGDEDrv::kRmaAddress0), tele);
        EXPECT_EQ(isp::DepthEngine().Reg(CGDEDrv::kRmaAddress1), wide);
      } else {  // the second pass reads the first's outputs
        EXPECT_NE(isp::DepthEngine().Reg(CGDEDrv::kRmaAddress0), tele);
      }
      EXPECT_EQ(gde.RegsType(), c.passes == 1 ? 7u : 9u);
      // The host metadata (the tele frame's) leads the list and carries the
      // image shift of the rear pass.
      ASSERT_NE(m.buffers[0], nullptr);
      i16 shiftY;
      std::memcpy(&shiftY, static_cast<u8*>(m.buffers[0]->address[0]) + kSection44 + 418, 2);
      EXPECT_EQ(shiftY, -56);
      EXPECT_EQ(gde.SDoFLastProcessedTag(), 7u);
      ReleaseList(m);
      KS_delay(0, 5);
      EXPECT_FALSE(gde.Busy());
      EXPECT_FALSE(gde.SDoFStored());
      EXPECT_EQ(rig.Idle(), idle);
    });
  }
}
INSTANTIATE_TEST_SUITE_P(Orders, GDEPortraitPair,
                         testing::Values(PairCase{162, true, 1}, PairCase{162, false, 1}, PairCase{161, true, 2},
                                         PairCase{161, false, 2}),
                         [](testing::TestParamInfo<PairCase> const& i) {
                           return "Platform" + std::to_string(i.param.platform) +
                                  (i.param.teleFirst ? "TeleFirst" : "WideFirst");
                         });

// The portrait dumps reach the host as files named by the pair's sync tag:
// with property 0x4013's bits for the two pictures, the metadata line, the
// two maps, the calibration block and the shift parameters, and both
// periods 1, one pair gives each of them, the pictures and blocks whole and
// the line with both frames' time stamps and tags; a second pair with the
// mask cleared gives none.
TEST_F(GDEPortrait, PortraitDumpsReachTheHostAsFiles) {
  static fwtest::Board* board = this;
  static std::filesystem::path folder;
  folder = std::filesystem::temp_directory_path() /
           ("vunoisp-sdofdump-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(uintptr_t(this)));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  OnRig(162, [](Rig& rig) {
    auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
    KS_delay(0, 2);
    CEnvironment* env = CEnvironment::instance;
    ASSERT_NE(env, nullptr);
    host::HostDriver* h = board->host.get();
    h->onIoT2H = [h](host::Slot const& slot) {
      return host::IsHostFileCall(*h, slot.address) && host::ServeHostFile(*h, folder, slot.address);
    };
    auto* rpc = new CRPCClient("RPCDaemon", nullptr, 20, env->ChannelManagerGet("IO_T2H"),
                               (unsigned long)env->ChannelIndexGet("IO_T2H"), 20);
    rpc->EnableSet(1);
    CGDEProc& gde = *rig.gde;
    ASSERT_EQ(gde.OutputConfig(0, {4, u16(kW), u16(kH), 0}), 0);
    u32 const mask = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 5 | 1u << 6 | 1u << 11 | 1u << 14;
    for (auto [id, value] : {std::pair{0x4013u, mask}, std::pair{0x401Au, 1u}, std::pair{0x4014u, 1u}})
      ASSERT_EQ(gde.PropertyWrite(0, id, value), 0);
    auto pair = [&rig](u32 tag) {
      Post(rig, 0, tag);
      Post(rig, 1, tag);
      lumoMsgBuffRef m{};
      ASSERT_TRUE(Next(rig.framePipe, &m));
      ReleaseList(m);
      KS_delay(0, 5);
    };
    pair(7);
    struct Want {
      char const* suffix;
      size_t bytes;  // 0: any
    };
    Want const wants[] = {{"Wide.raw", size_t(kStride) * kH}, {"Tele.raw", size_t(kStride) * kH},
                          {"Meta.txt", 0},
                          {"DX.raw", 0},
                          {"DY.raw", 0},
                          {"WCECalib.raw", 13128},
                          {"ShiftParams.raw", 28}};
    for (Want const& w : wants) {
      std::filesystem::path const f = folder / (std::string("GDE-SDOF-00000007-") + w.suffix);
      ASSERT_TRUE(std::filesystem::exists(f)) << w.suffix;
      size_t const bytes = std::filesystem::file_size(f);
      std::printf("portrait dump %s: %zu bytes\n", w.suffix, bytes);
      if (w.bytes != 0) {
        EXPECT_EQ(bytes, w.bytes) << w.suffix;
      } else {
        EXPECT_GT(bytes, 0u) << w.suffix;
      }
    }
    std::ifstream wide(folder / "GDE-SDOF-00000007-Wide.raw", std::ios::binary), tele(folder / "GDE-SDOF-00000007-Tele.raw", std::ios::binary);
    EXPECT_EQ(wide.get(), 0xAA);
    EXPECT_EQ(tele.get(), 0x55);
    std::ifstream line(folder / "GDE-SDOF-00000007-Meta.txt");
    std::string const text((std::istreambuf_iterator<char>(line)), std::istreambuf_iterator<char>());
    std::printf("portrait dump line: %s", text.c_str());
    EXPECT_EQ(text.rfind("TS=1007,1007 CID=", 0), 0u) << text;
    EXPECT_NE(text.find("SyncTagWide=7, SyncTagTele=7\n"), std::string::npos) << text;
    size_t const before = std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{});
    EXPECT_EQ(before, std::size(wants));
    ASSERT_EQ(gde.PropertyWrite(0, 0x4013, 0), 0);
    pair(8);
    size_t const after = std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{});
    EXPECT_EQ(after, before) << "nothing dumped with the mask cleared";
    h->onIoT2H = nullptr;
    delete rpc;
    delete conf;
  });
  std::filesystem::remove_all(folder);
}

// Frames that do not pair: an older tag is dropped, a newer frame of the
// stored camera waits in the queue for the pair in hand, a newer frame of
// the other camera replaces the stored one, and a platform without a rear
// set-up refuses the pair. Nothing is kept afterwards.
TEST_F(GDEPortrait, FramesThatDoNotPairAreQueuedReplacedOrDropped) {
  OnRig(162, [](Rig& rig) {
    CGDEProc& gde = *rig.gde;
    ASSERT_EQ(gde.OutputConfig(0, {4, u16(kW), u16(kH), 0}), 0);
    long const idle = rig.Idle();
    u64 const starts = isp::DepthEngine().Starts();
    Post(rig, 1, 10);  // tele 10 stored
    Post(rig, 0, 9);   // older: dropped
    KS_delay(0, 5);
    EXPECT_EQ(gde.SDoFStoredChannel(), 1u);
    EXPECT_EQ(gde.SDoFLastTag(), 10u);
    Post(rig, 1, 11);  // the stored camera's next frame waits
    KS_delay(0, 5);
    EXPECT_EQ(gde.Queued(1), 1u);
    Post(rig, 0, 10);  // the pair of 10 runs, then tele 11 is stored
    lumoMsgBuffRef m{};
    ASSERT_TRUE(Next(rig.framePipe, &m));
    ReleaseList(m);
    KS_delay(0, 5);
    EXPECT_EQ(isp::DepthEngine().Starts() - starts, 1u);
    EXPECT_EQ(gde.Queued(1), 0u);
    EXPECT_TRUE(gde.SDoFStored());
    EXPECT_EQ(gde.SDoFLastTag(), 11u);
    Post(rig, 0, 12);  // tele 11's partner never came: wide 12 takes its place
    KS_delay(0, 5);
    EXPECT_EQ(gde.SDoFStoredChannel(), 0u);
    EXPECT_EQ(gde.SDoFLastTag(), 12u);
    EXPECT_FALSE(gde.SDoFTeleHeld());
    Post(rig, 1, 12);
    ASSERT_TRUE(Next(rig.framePipe, &m));
    ReleaseList(m);
    KS_delay(0, 5);
    EXPECT_EQ(isp::DepthEngine().Starts() - starts, 2u);
    // A wide frame of the out-of-bound pass with nothing stored is refused.
    Post(rig, 0, 13, 1);
    KS_delay(0, 5);
    EXPECT_FALSE(gde.SDoFStored());
    // No rear set-up on this platform: the pair is refused.
    CEnvironment::instance->platformID = 0xC3A1;
    Post(rig, 0, 14);
    Post(rig, 1, 14);
    KS_delay(0, 5);
    EXPECT_EQ(isp::DepthEngine().Starts() - starts, 2u);
    EXPECT_FALSE(gde.Busy());
    EXPECT_EQ(rig.Idle(), idle);
  });
  EXPECT_NE(TerminalText().find("SDoF Wide frame. MP:1"), std::string::npos);
  EXPECT_NE(TerminalText().find("no rear-portrait set-up on platform"), std::string::npos);
}

// With the tele's out-of-bound switch on, a pass flagged MP gets its host
// metadata built in the filter's own buffer (slot 10): the header, section
// 0 and the depth section placed after a table of the host's section count.
// A count that cannot name the depth section, or a layout past the buffer,
// is refused. The frame's image payload goes into section 32 after its
// first word only when it fits the record.
TEST_F(GDEPortrait, OutOfBoundMetadataAndPayloadAreLaidOutWithinTheirBuffers) {
  OnRig(162, [](Rig& rig) {
    CGDEProc& gde = *rig.gde;
    ASSERT_EQ(gde.OutputConfig(0, {4, u16(kW), u16(kH), 0}), 0);
    gde.EnableOutOfBoundDepth(1, 1);
    long const idle = rig.Idle();
    u64 const starts = isp::DepthEngine().Starts();
    auto sections = [](u32 n) {
      return [n](u8* r, CBuffer*) {
        std::memcpy(r + 16, &n, 4);
        std::memset(r + kSection0, 0x3C, 760);
      };
    };
    struct Case {
      u32 sections;
      bool kept;
    };
    u32 tag = 20;
    for (Case c : {Case{62, true}, Case{45, true}, Case{44, false}, Case{63, false}}) {
      SCOPED_TRACE(c.sections);
      Post(rig, 0, tag);  // the wide waits
      Post(rig, 1, tag, 1, sections(c.sections));
      ++tag;
      lumoMsgBuffRef m{};
      bool const posted = Next(rig.framePipe, &m);
      EXPECT_EQ(posted, c.kept);
      if (!posted) continue;
      ASSERT_EQ(m.count, 7u);
      ASSERT_NE(m.buffers[6], nullptr);
      EXPECT_EQ(m.buffers[0], m.buffers[6]);  // the built record leads the list
      u8 const* d = static_cast<u8 const*>(m.buffers[6]->address[0]);
      u32 first, depth, n;
      std::memcpy(&n, d + 16, 4);
      std::memcpy(&first, d + 20, 4);
      std::memcpy(&depth, d + 20 + 4 * 44, 4);
      EXPECT_EQ(n, c.sections);
      EXPECT_EQ(first, 20 + 4 * c.sections);
      EXPECT_EQ(depth, 780 + 4 * c.sections);
      EXPECT_EQ(d[first], 0x3C);
      EXPECT_EQ(d[first + 759], 0x3C);
      i16 shift;
      std::memcpy(&shift, d + depth + 418, 2);
      EXPECT_EQ(shift, -56);
      ReleaseList(m);
    }
    KS_delay(0, 5);
    EXPECT_EQ(isp::DepthEngine().Starts() - starts, 2u);
    gde.EnableOutOfBoundDepth(1, 0);
    // The payload: 100 bytes fit a section at 3000; at 4000 they do not.
    for (u32 at : {3000u, 4000u}) {
      SCOPED_TRACE(at);
      Posted p = Post(rig, 1, tag, 0, [at](u8* r, CBuffer* img) {
        std::memcpy(r + 20 + 4 * 32, &at, 4);
        std::memset(r + 3000, 0xEE, 1096);
        img->PayloadSet(100);
      });
      Post(rig, 0, tag);
      ++tag;
      lumoMsgBuffRef m{};
      ASSERT_TRUE(Next(rig.framePipe, &m));
      u8 const* r = static_cast<u8 const*>(m.buffers[0]->address[0]);
      if (at == 3000) {
        EXPECT_EQ(r[3000], 0xEE);
        EXPECT_EQ(0, std::memcmp(r + 3004, p.image, 100));
        EXPECT_EQ(r[3104], 0xEE);
      } else {
        EXPECT_EQ(r[4000], 0xEE);
        EXPECT_EQ(r[4095], 0xEE);
      }
      ReleaseList(m);
    }
    KS_delay(0, 5);
    EXPECT_FALSE(gde.Busy());
    EXPECT_EQ(rig.Idle(), idle);
  });
  EXPECT_NE(TerminalText().find("out-of-bound depth metadata for 44 sections"), std::string::npos);
  EXPECT_NE(TerminalText().find("image payload of 100 bytes does not fit section 32 at 4000"), std::string::npos);
}

// The loop's step: the id wraps from 65,535 to 1, the y value takes 0.6 of
// the offset up to +-28, the focal factor 0.6 of the fit's change within the
// single-precision 0.9 and 1.1; no flag changes nothing.
TEST(GDEPortraitLoop, StepGainsClampsAndWraps) {
  struct Case {
    CGDEProc::sGMSLoop before;
    bool coarse, offsetValid;
    double offset;
    bool factorValid;
    double factor;
    CGDEProc::sGMSLoop after;
    bool stepped;
  };
  double const lo = double(0.9f), hi = double(1.1f);
  Case const cases[] = {
      {{4, 1, 2, 1.0}, false, false, 5, false, 1.2, {4, 1, 2, 1.0}, false},
      {{4, 1, 2, 1.0}, true, false, 5, false, 1.2, {5, 1, 2, 1.0}, true},
      {{4, 1, 2, 1.0}, false, true, 5, false, 1.2, {5, 1, 5.0, 1.0}, true},
      {{65535, 0, 27, 1.0}, false, true, 5, false, 1.0, {1, 0, 28.0, 1.0}, true},
      {{9, 0, -27, 1.0}, false, true, -5, false, 1.0, {10, 0, -28.0, 1.0}, true},
      {{9, 0, 0, 1.0}, false, false, 0, true, 1.1, {10, 0, 0, 1.06}, true},
      {{9, 0, 0, 1.09}, false, false, 0, true, 1.1, {10, 0, 0, hi}, true},
      {{9, 0, 0, 0.91}, false, false, 0, true, 0.8, {10, 0, 0, lo}, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before.id << " " << c.offset << " " << c.factor);
    CGDEProc::sGMSLoop l = c.before;
    EXPECT_EQ(CGDEProc::GMSLoopStep(&l, c.coarse, c.offsetValid, c.offset, c.factorValid, c.factor), c.stepped);
    EXPECT_EQ(l.id, c.after.id);
    EXPECT_DOUBLE_EQ(l.x, c.after.x);
    EXPECT_DOUBLE_EQ(l.y, c.after.y);
    EXPECT_DOUBLE_EQ(l.factor, c.after.factor);
  }
}

// The host's loop result: taken when its id is new (the factor is 1 over
// its divisor), ignored when it repeats the id in force, refused with a
// divisor of 0.
TEST_F(GDEPortrait, LoopResultIsTakenOnceAndRefusedWithoutADivisor) {
  OnRig(162, [](Rig& gdeRig) {
    CGDEProc& gde = *gdeRig.gde;
    gde.SDoFUpdateGMSLoopResults({1.5, -2.5, 0.8, 3, 0});
    EXPECT_EQ(gde.SDoFLoop().id, 3);
    EXPECT_DOUBLE_EQ(gde.SDoFLoop().x, 1.5);
    EXPECT_DOUBLE_EQ(gde.SDoFLoop().y, -2.5);
    EXPECT_DOUBLE_EQ(gde.SDoFLoop().factor, 1.25);
    gde.SDoFUpdateGMSLoopResults({9, 9, 2, 3, 0});  // same id: kept
    EXPECT_DOUBLE_EQ(gde.SDoFLoop().x, 1.5);
    gde.SDoFUpdateGMSLoopResults({9, 9, 0.0, 4, 0});
    EXPECT_EQ(gde.SDoFLoop().id, 3);
    EXPECT_DOUBLE_EQ(gde.SDoFLoop().factor, 1.25);
  });
  EXPECT_NE(TerminalText().find("loop result 4 with divisor"), std::string::npos);
}

}  // namespace
