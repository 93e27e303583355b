// The body detector on a firmware task, fed as processing control feeds
// it (metadata at entry 1, the 512-wide image at entry 3, the frame's extra
// record with the image height). First the test plays the vision engines
// (its model run writes the response maps of the people in view): people
// reach region-of-interest history 0; the host's threshold override and its
// reset; the model read back. Then the model runs on the ISP model's
// engines, action by action, with the response maps the test sets.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../IspEngine/EngineServer.h"
#include "DpmScene.h"
#include "filters/DPM/CDpmProcVuno.h"
#include "filters/DPM/DpmModelTables.h"
#include "filters/IC/sMetaData.h"
#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "lumo/CPipe.h"
#include "isp_body_response.h"
#include "world.h"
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

// Posts one frame as processing control does: metadata (time stamp and
// frame number) at entry 1, the image at entry 3, its height in the extra
// record.
void PostFrame(CPipe& in, Buf& meta, CBuffer& image, u64 ts, u32 index, u16 height) {
  std::memcpy(&meta.mem[offsetof(sMetaData, frameTimestamp)], &ts, 8);
  std::memcpy(&meta.mem[offsetof(sMetaData, frameNumber)], &index, 4);
  lumoMsgBuffRef m{};
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE + 8);
  m.count = 4;
  m.buffers[1] = &meta.b, m.buffers[3] = &image;
  std::memcpy(m.extra + 6, &height, 2);
  meta.b.Retain(), image.Retain();
  in.Post(reinterpret_cast<lumoMsg const*>(&m), -1);
}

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
        enginetest::Engine engine;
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
          PostFrame(in, meta, image.b, ts, index, height);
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

// ---- the model run on the engine (the ISP model's vision engines) ----

// A buffer of host-shared memory, where the engine's DMAs reach it.
struct SharedBuf {
  u8* at;
  CBuffer b{nullptr, false};
  SharedBuf(u32 bytes, u32 stride) : at(enginetest::SharedBlock(bytes)) {
    void* a[1] = {at};
    unsigned long s[1] = {bytes}, st[1] = {stride}, pl[1] = {bytes};
    b.Link(0, 1, a, s, st, pl);
  }
};

// The filter as processing control feeds it, over the engine server.
struct OnEngine {
  enginetest::Engine engine;
  std::unique_ptr<CROIService> own;
  std::unique_ptr<CDpmProcVuno> dpm;
  CPipe in{"In", nullptr, 8};
  Buf meta{256, 256};
  u64 ts = 1000;
  u32 index = 0;
  OnEngine() {
    if (CROIService::instance == nullptr) own = std::make_unique<CROIService>("ROI", nullptr, 8, 0);
    dpm = std::make_unique<CDpmProcVuno>("FlowDpm", nullptr, 57, 96, 4);
    dpm->Setup();
    dpm->BindInput(0, 0, 0, &in);
    dpm->Start();
    dpm->ChannelStart(0);
  }
  ~OnEngine() {
    dpm->ChannelStop(0, -1);
    dpm->Stop();
    dpm->BindInput(0, 0, 0, nullptr);
  }
  // Posts a frame of `image` and waits for its node: false when none came.
  bool Frame(SharedBuf& image, u16 height, Node* out) {
    ts += 33333;
    PostFrame(in, meta, image.b, ts, index, height);
    _sROIInfoNode n;
    for (int i = 0; i < 2000; ++i) {
      KS_delay(0, 1);
      if (CROIService::instance->GetByIndex(0, index, &n, 0, true) == 0) {
        *out = Read(n);
        ++index;
        return true;
      }
    }
    return false;
  }
};

// The slot of an action that its job writes: a gradient job's resized
// picture (6), a match job's output (12).
dpm::sDpmBufferSlot const& Written(dpm::sDpmAction const& a) {
  return a.slots[a.slots[12].source != dpm::kSlotNone ? 12 : 6];
}

// Every action of the chosen model starts in order, on the two DMA managers
// by turns, and its job writes its output; the last job's response maps
// are the ones the test set, and they give the people's boxes. A wide
// image runs the 30 actions of its model.
TEST_F(BodyDetectorFilter, AModelRunsOnTheEngineActionByAction) {
  Person const a{60, 40, 90, 100}, b{300, 128, 140, 160};
  std::vector<u8> maps(dpm::kResponseBytes, 0);
  u32 started[2] = {}, model[2] = {}, actions[2] = {};
  std::vector<u32> managers, unwritten;
  Node node[2];
  bool got[2] = {false, false}, ready = false, loadedOnce = false;
  uint64_t responses = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        OnEngine t;
        t.dpm->PropertyWrite(0, 0x1310, 1);
        ready = t.dpm->Loaded() && t.dpm->EngineReady();
        if (!ready) return;
        // A second enable loads nothing again.
        CIspOperationVuno_Hog_Res_Conv const* first = t.dpm->Model(7)->operations[0];
        t.dpm->PropertyWrite(0, 0x1310, 1);
        loadedOnce = t.dpm->Model(7)->operations[0] == first && t.dpm->Model(7)->operationCount == 30;
        for (Person const& p : {a, b}) dpmtest::Place(t.dpm->Stored(0), maps.data(), p);
        isp::BodyResponseModel().SetBytes(maps);
        SharedBuf image(512 * 384, 512);
        for (u32 i = 0; i < 512 * 384; ++i) image.at[i] = u8((i * 7) ^ (i >> 9));
        for (u32 pass = 0; pass < 2; ++pass) {
          u16 const height = pass == 0 ? 384 : 288;
          // Scratch marked, so that every job's output is seen written.
          std::memset(const_cast<u8*>(t.dpm->Scratch()), 0xA5, dpm::kScratchBytes);
          got[pass] = t.Frame(image, height, &node[pass]);
          model[pass] = t.dpm->ModelWord(0);
          started[pass] = t.dpm->ActionsStarted();
          CDpmProcVuno::ModelContext const* x = t.dpm->Model(model[pass]);
          actions[pass] = x->actionCount;
          for (u32 k = 0; k < started[pass]; ++k) {
            if (pass == 0) managers.push_back(t.dpm->ActionManager(k));
            dpm::sDpmBufferSlot const& w = Written(x->actions[k]);
            if (w.source != dpm::kSourceScratch) continue;
            u8 const* o = t.dpm->Scratch() + w.offset;
            bool any = false;
            for (u32 y = 0; y < w.height && !any; ++y)
              for (u32 i = 0; i < (w.width ? w.width : 1) && !any; ++i) any = o[y * w.stride + i] != 0xA5;
            if (!any) unwritten.push_back(pass * 100 + k);
          }
        }
        responses = isp::BodyResponseModel().Written();
      },
      {}, 20 * board::kSecond));
  ASSERT_TRUE(ready);
  EXPECT_TRUE(loadedOnce);
  ASSERT_TRUE(got[0]);
  ASSERT_TRUE(got[1]);
  EXPECT_EQ(model[0], 0u);
  EXPECT_EQ(model[1], 4u);
  EXPECT_EQ(actions[0], 34u);
  EXPECT_EQ(actions[1], 30u);
  EXPECT_EQ(started[0], 34u);
  EXPECT_EQ(started[1], 30u);
  for (u32 k = 0; k < managers.size(); ++k) EXPECT_EQ(managers[k], k % 2) << "action " << k;
  EXPECT_TRUE(unwritten.empty()) << unwritten.size() << " jobs wrote nothing, the first " << unwritten[0];
  EXPECT_EQ(responses, 2u);  // one response job a frame
  ASSERT_EQ(node[0].count, 2u);
  for (Person const& p : {a, b}) {
    float const* k = std::fabs(node[0].box[0][0] * 512 - p.x) < std::fabs(node[0].box[1][0] * 512 - p.x)
                         ? node[0].box[0]
                         : node[0].box[1];
    EXPECT_NEAR(k[0] * 512, p.x, 0.05f * p.width);
    EXPECT_NEAR(k[1] * 384, p.y, 0.05f * p.height);
    EXPECT_NEAR(k[2] * 512, p.width, 0.05f * p.width);
    EXPECT_NEAR(k[3] * 384, p.height, 0.05f * p.height);
  }
}

// The stored models: the layout at the head of each kernel table (what
// the engine's response job is given) is the layout of the model's
// post-processing configuration, and the operation and action tables hold
// 34 or 30 entries whose actions name their own operations.
TEST(BodyDetectorModels, TablesAgreeWithTheConfigurations) {
  auto cfg = std::make_unique<dpm::DPMPostProcCfgType>();
  for (u32 m = 0; m < dpm::kModels; ++m) {
    SCOPED_TRACE("model " + std::to_string(m));
    dpm::ModelConfigurationBuild(m, cfg.get());
    u32 const* w = static_cast<u32 const*>(dpmKernelGroup[m]);
    ASSERT_EQ(w[0], (u32)dpm::kKernelLayoutMagic);
    EXPECT_EQ(w[2], cfg->levelCount);
    EXPECT_EQ(w[3], cfg->filterCount);
    EXPECT_EQ(w[6], cfg->rootWidth);
    EXPECT_EQ(w[7], cfg->rootHeight);
    EXPECT_EQ(w[9], m < 4 ? 384u : 288u);
    for (u32 f = 0; f < cfg->filterCount; ++f) {
      float dx, dy;
      std::memcpy(&dx, &w[16 + 2 * f], 4), std::memcpy(&dy, &w[17 + 2 * f], 4);
      EXPECT_EQ(dx, cfg->filterBox[f].dx);
      EXPECT_EQ(dy, cfg->filterBox[f].dy);
    }
    for (u32 L = 0; L < cfg->levelCount; ++L) {
      u32 const* l = &w[dpm::kKernelLayoutLevels + dpm::kKernelLayoutLevelWords * L];
      float scale;
      std::memcpy(&scale, &l[0], 4);
      EXPECT_EQ(scale, cfg->levelScale[L]) << "level " << L;
      u32 const expect[11] = {cfg->widthA[L],          cfg->heightA[L],          cfg->rootLayout[L].offset,
                              cfg->rootLayout[L].xStride, cfg->rootLayout[L].yStride, cfg->partLayout[L].offset,
                              cfg->partLayout[L].xStride, cfg->partLayout[L].yStride, cfg->innerLayout[L].offset,
                              cfg->innerLayout[L].xStride, cfg->innerLayout[L].yStride};
      for (u32 i = 0; i < 11; ++i) EXPECT_EQ(l[1 + i], expect[i]) << "level " << L << " word " << 1 + i;
    }
    u8 const* ops = static_cast<u8 const*>(dpmOperationGroup[m]);
    u8 const* acts = static_cast<u8 const*>(dpmActionGroup[m]);
    u32 nOps, nActs;
    std::memcpy(&nOps, ops, 4), std::memcpy(&nActs, acts, 4);
    EXPECT_EQ(nOps, m < 4 ? 34u : 30u);
    EXPECT_EQ(nActs, nOps);
    for (u32 i = 0; i < nActs; ++i) {
      u32 at;
      std::memcpy(&at, acts + 4 + 4 * i, 4);
      dpm::sDpmAction act;
      std::memcpy(&act, acts + at, sizeof act);
      EXPECT_EQ(act.operation & 0x7FFFFFFFu, i);
      EXPECT_EQ(act.bufferCount, 15u);
    }
  }
}

// People standing in the world: the 512 x 384 image is rendered from the
// scene, the engine runs the model over it, and the response job gives the
// maps of the scene's true people. Two people give two boxes within 5 % of
// their true boxes; a crowd of twelve gives ten boxes, never more.
TEST_F(BodyDetectorFilter, TwoPeopleInTheWorldGiveTwoBoxes) {
  world::Scene two;
  two.kind = world::SceneKind::kGradient;
  two.reflectance = 0.3;
  two.people[0] = {0.1, 0.1, 0.177, 0.2625};
  two.people[1] = {0.55, 0.3, 0.28125, 0.4167};
  two.peopleCount = 2;
  world::Scene crowd = two;
  crowd.peopleCount = 12;
  for (u32 i = 0; i < 12; ++i) crowd.people[i] = {0.02 + 0.24 * (i % 4), 0.02 + 0.32 * (i / 4), 0.177, 0.2625};
  Node node[2];
  bool got[2] = {false, false};
  ASSERT_TRUE(RunInTask(
      [&] {
        OnEngine t;
        SharedBuf image(512 * 384, 512);
        world::Scene const* scenes[2] = {&two, &crowd};
        for (u32 n = 0; n < 2; ++n) {
          world::Scene const& scene = *scenes[n];
          world::RawRequest rq;
          rq.width = 512, rq.height = 384, rq.monochrome = true, rq.exposureSeconds = 0.01, rq.seed = n + 1;
          std::vector<uint16_t> raw(512 * 384);
          world::RenderRaw(scene, world::Illuminant{}, rq, raw.data(), 512 * 2);
          for (u32 i = 0; i < raw.size(); ++i) image.at[i] = u8(std::min(255, std::max(0, (raw[i] - 64) >> 2)));
          isp::BodyResponseModel().SetPeople(
              std::vector<world::Person>(scene.people.begin(), scene.people.begin() + scene.peopleCount));
          got[n] = t.Frame(image, 384, &node[n]);
        }
      },
      {}, 20 * board::kSecond));
  ASSERT_TRUE(got[0]);
  ASSERT_TRUE(got[1]);
  ASSERT_EQ(node[0].count, 2u);
  for (u32 p = 0; p < 2; ++p) {
    world::Person const& truth = two.people[p];
    float const* k = std::fabs(node[0].box[0][0] - truth.u) < std::fabs(node[0].box[1][0] - truth.u) ? node[0].box[0]
                                                                                                     : node[0].box[1];
    double const err = std::max({std::fabs(k[0] - truth.u) / truth.width, std::fabs(k[1] - truth.v) / truth.height,
                                 std::fabs(k[2] - truth.width) / truth.width,
                                 std::fabs(k[3] - truth.height) / truth.height});
    std::printf("person %u of two: box %.3f %.3f %.3f %.3f, true %.3f %.3f %.3f %.3f: largest error %.1f %% of its size\n",
                p, k[0], k[1], k[2], k[3], truth.u, truth.v, truth.width, truth.height, 100 * err);
    EXPECT_LT(err, 0.05);
  }
  std::printf("twelve people: %u boxes\n", node[1].count);
  EXPECT_EQ(node[1].count, 10u);
}

}  // namespace
