// The body detector on a firmware task, fed as processing control feeds
// it (metadata at entry 1, the 512-wide image at entry 3, the frame's extra
// record with the image height). The test plays the vision engines: its
// model run writes the response maps of the people in view. People reach
// region-of-interest history 0; the host's threshold override and its
// reset; the model read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "DpmScene.h"
#include "filters/DPM/CDpmProcVuno.h"
#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "lumo/CPipe.h"
#include "service/CROIService.h"

namespace {

using BodyDetectorFilter = fwtest::BoardTest;
using dpmtest::Person;

struct Buf {
  std::vector<u8> mem;
  CBuffer b{nullptr, false};
  Buf(u32 bytes, u32 stride) : mem(bytes) {
    void* a[1] = {mem.data()};
    unsigned long s[1] = {bytes}, st[1] = {stride}, pl[1] = {bytes};
    b.Link(0, 1, a, s, st, pl);
  }
};

// The engines' run of a model: the response maps of `people`.
class EngineStandIn : public CDpmProcVuno {
 public:
  using CDpmProcVuno::CDpmProcVuno;
  std::vector<Person> people;
  int ModelProcessor(u32 m, u8 const*, u32, u32) override {
    std::memset(Response(), 0, dpm::kResponseBytes);
    for (Person const& p : people) dpmtest::Place(Stored(m), Response(), p);
    return 0;
  }
};

struct Node {
  u32 count = 0, channel = 0;
  u64 ts = 0;
  float box[10][4] = {};
  i32 confidence[10] = {};
  float threshold = 0;  // debug record word 2
  u32 debugSize = 0;
};

Node Read(_sROIInfoNode const& n) {
  Node r;
  u8 const* b = n.bytes;
  std::memcpy(&r.channel, b + 32, 4), std::memcpy(&r.ts, b + 8, 8), std::memcpy(&r.count, b + 20, 4);
  for (u32 i = 0; i < r.count && i < 10; ++i) {
    std::memcpy(r.box[i], b + 52 + 100 * i + 4, 16);
    std::memcpy(&r.confidence[i], b + 52 + 100 * i + 60, 4);
  }
  std::memcpy(&r.threshold, b + 1656 + 8, 4);
  std::memcpy(&r.debugSize, b + 1652, 4);
  return r;
}

TEST_F(BodyDetectorFilter, PeopleReachRegionHistoryZero) {
  std::vector<Node> nodes;
  u32 model = 99, modelWide = 99, wordTall = 0, wordWide = 0;
  Person const a{60, 40, 90, 100}, b{300, 128, 140, 160};
  ASSERT_TRUE(RunInTask(
      [&] {
        std::unique_ptr<CROIService> own;
        if (CROIService::instance == nullptr) own = std::make_unique<CROIService>("ROI", nullptr, 8, 0);
        auto dpm = std::make_unique<EngineStandIn>("FlowDpm", nullptr, 57, 96, 4);
        CPipe in("In", nullptr, 8);
        dpm->Setup();
        dpm->BindInput(0, 0, 0, &in);
        dpm->Start();
        dpm->ChannelStart(0);
        dpm->PropertyWrite(0, 0x1310, 1);
        Buf meta(256, 256), image(512 * 384, 512);
        u64 ts = 1000;
        u32 index = 0;
        auto frame = [&](std::vector<Person> const& people, u16 height = 384) {
          dpm->people = people;
          ts += 33333;
          std::memcpy(&meta.mem[8], &ts, 8);
          u32 const frameWord = (u32)index;
          std::memcpy(&meta.mem[4], &frameWord, 4);
          lumoMsgBuffRef m{};
          m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE + 8);
          m.count = 4;
          m.buffers[1] = &meta.b, m.buffers[3] = &image.b;
          std::memcpy(m.extra + 6, &height, 2);
          meta.b.Retain(), image.b.Retain();
          in.Post(reinterpret_cast<lumoMsg const*>(&m), -1);
          KS_delay(0, 2);
          _sROIInfoNode n;
          if (CROIService::instance->GetByIndex(0, index, &n, 0, true) == 0) {
            nodes.push_back(Read(n));
            ++index;
          }
        };
        frame({a, b});  // 0
        std::vector<Person> crowd;
        for (u32 i = 0; i < 14; ++i) crowd.push_back(Person{10.0f + 60.0f * (i % 7), 10.0f + 180.0f * (i / 7), 55, 60});
        frame(crowd);                       // 1: at most ten
        dpm->PropertyWrite(0, 0x1303, 500);  // score threshold 5.00: nobody
        frame({a, b});                      // 2
        dpm->PropertyWrite(0, 0x1303, 0xFFFFFFFFu);  // the model's own again
        frame({a, b});                               // 3
        model = dpm->ModelWord(0);
        dpm->PropertyRead(0, 0x1300, &wordTall);
        frame({a}, 288);  // 4: a wide image
        modelWide = dpm->ModelWord(0);
        dpm->PropertyRead(0, 0x1300, &wordWide);
        meta.b.Release(), image.b.Release();
        dpm->ChannelStop(0, -1);
        dpm->Stop();
        dpm->BindInput(0, 0, 0, nullptr);
      },
      {}, 2 * board::kSecond));
  EXPECT_TRUE(Has("DPM enabled"));
  ASSERT_EQ(nodes.size(), 5u);
  Node const& two = nodes[0];
  ASSERT_EQ(two.count, 2u);
  EXPECT_EQ(two.channel, 0u);
  EXPECT_EQ(two.debugSize, 60u);
  for (Person const& p : {a, b}) {
    float const* k = std::fabs(two.box[0][0] * 512 - p.x) < std::fabs(two.box[1][0] * 512 - p.x) ? two.box[0] : two.box[1];
    float const err = std::max({std::fabs(k[0] * 512 - p.x) / p.width, std::fabs(k[1] * 384 - p.y) / p.height,
                                std::fabs(k[2] * 512 - p.width) / p.width, std::fabs(k[3] * 384 - p.height) / p.height});
    std::printf("person at %.0f,%.0f %.0fx%.0f: largest box error %.2f %% of its size\n", p.x, p.y, p.width, p.height,
                100.0 * err);
    EXPECT_LT(err, 0.05f);
  }
  EXPECT_GT(two.confidence[0], 500);
  EXPECT_LE(two.confidence[0], 1000);
  EXPECT_EQ(nodes[1].count, 10u);
  EXPECT_EQ(nodes[2].count, 0u);
  EXPECT_FLOAT_EQ(nodes[2].threshold, 5.0f);
  EXPECT_EQ(nodes[3].count, 2u);
  EXPECT_FLOAT_EQ(nodes[3].threshold, -0.35f);
  EXPECT_EQ(wordTall, model);
  EXPECT_LT(model, 4u);
  EXPECT_EQ(modelWide, model + 4);
  EXPECT_EQ(wordWide, modelWide);
  EXPECT_EQ(nodes[4].count, 1u);
}

}  // namespace
