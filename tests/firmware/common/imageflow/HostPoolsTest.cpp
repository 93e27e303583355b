// Host-lent pools in a channel of the image flow, as the host driver and the
// controller use them: buffers lent on "BUF_H2T" fill the pool the channel's
// video flow takes its frames from, and come back on "BUF_T2H" once the
// channel is torn down; a pool left in the channel's tables goes with it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/imageflow/CImageFlowVuno.h"
#include "fwtest/board_test.h"
#include "fwtest/jobs.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CMultiFilter.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

CBufferPoolDynamicManagerSynch* gMan;
CImageFlowVuno* gFlow;
CBufferPoolDynamic* gPreview;  // pool 1, "Preview"
CBufferPoolDynamic* gFaceDet;  // pool 2, "BPFaceDet"

class ImageFlowHostPools : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    BootEnvironment({}, [] { fwtest::SpawnJobTask(4096); });
    ASSERT_TRUE(RunUntil([&] {
      return host->Running() && host->TerminalText().find("mmu logger : ") != std::string::npos;
    })) << host->Failure();
    // The manager and the flow as the controller makes them.
    Fw([] {
      CEnvironment* env = CEnvironment::instance;
      gMan = new CBufferPoolDynamicManagerSynch("ISPPoolMan", env, 40, env->ChannelManagerGet("BUF_H2T"),
                                                env->ChannelIndexGet("BUF_H2T"), env->ChannelManagerGet("BUF_T2H"),
                                                env->ChannelIndexGet("BUF_T2H"), 62, true);
      gFlow = new CImageFlowVuno("Flow", nullptr, 40, gMan, 4);
      gFlow->CreateProcessBackEnd();
      gFlow->Setup();
      gFlow->SetupAE();
      gFlow->SetupAWB();
      gFlow->Init(0);
      gFlow->ChannelSetup(0, 3);
    });
  }
  void Fw(std::function<void()> fn) {
    ASSERT_TRUE(fwtest::RunJob(*this, std::move(fn))) << host->TerminalText();
  }
  void Lend(uint32_t pool, uint32_t tag) {
    size_t before = host->h2tAnswers.size();
    ASSERT_TRUE(host->LendBuffer(pool, tag, host->Memory().Allocate(4096, 0x48425546u)));
    ASSERT_TRUE(RunUntil([&] { return host->h2tAnswers.size() > before; }));
  }
};

TEST_F(ImageFlowHostPools, LentBuffersFeedTheChannelAndGoBackAfterTearDown) {
  Fw([] {
    unsigned long one[1] = {4096};
    gPreview = new CBufferPoolDynamic("Preview", gMan, gMan, false, 1, 4, 1, one, nullptr, nullptr, true);
    gFaceDet = new CBufferPoolDynamic("BPFaceDet", gMan, gMan, false, 2, 4, 1, one, nullptr, nullptr, true);
    gFlow->BindDynamicBufferPool(0, IMAGEFLOW_DYN_POOL_PREVIEW, gPreview);
    gFlow->BindDynamicBufferPool(0, IMAGEFLOW_DYN_POOL_FACEDET, gFaceDet);
    ASSERT_EQ(gFlow->Bind(0), 0);
  });
  for (uint32_t tag : {0x51u, 0x52u, 0x53u}) Lend(1, tag);
  Fw([] {
    // The video flow's frame pool of the channel and the FD processor's
    // pool are the host's.
    CMultiFilter* vflow = gFlow->VideoFlowGet();
    EXPECT_EQ(vflow->Pool(vflow->PoolIndexCompose(0, 0, 0)), gPreview);
    EXPECT_EQ(gFlow->ChannelPoolGet(0, FILTER_BEFDPROC, 0), gFaceDet);
    EXPECT_EQ(gPreview->BufferInPoolGet(), 3);
    // Tear-down as the controller does it: unbind, take its pool out of
    // the channel's tables, tear the channel down. The face-detection pool
    // is left in: it goes with the channel.
    gFlow->Unbind(0);
    EXPECT_EQ(vflow->Pool(vflow->PoolIndexCompose(0, 0, 0)), nullptr);
    gFlow->BindDynamicBufferPool(0, IMAGEFLOW_DYN_POOL_PREVIEW, nullptr);
    EXPECT_EQ(gFlow->ChannelTearDown(0), 0);
    EXPECT_EQ(CObject::GetByName("BPFaceDet"), nullptr);
    EXPECT_EQ(CObject::GetByName("Preview"), gPreview);
    // The controller gives the unused buffers back.
    for (int i = 0; i < 3; i++) {
      CBuffer* b = gPreview->Get(0);
      ASSERT_NE(b, nullptr);
      b->Release();
    }
  });
  ASSERT_TRUE(RunUntil([&] { return host->returned.size() == 3; })) << host->returned.size();
  std::vector<uint64_t> tags;
  for (auto const& r : host->returned) {
    ASSERT_EQ(r.descriptors.size(), 1u);
    EXPECT_EQ(r.descriptors[0].pool, 1u);
    tags.push_back(r.descriptors[0].tag);
  }
  EXPECT_EQ(tags, (std::vector<uint64_t>{0x51, 0x52, 0x53}));
  // The channel sets up again with its own pools, and the host's pool is
  // bound afresh.
  Fw([] {
    gFlow->ChannelSetup(0, 3);
    EXPECT_EQ(gFlow->ChannelPoolGet(0, FILTER_VIDEOFLOW, 0), nullptr);
    gFlow->BindDynamicBufferPool(0, IMAGEFLOW_DYN_POOL_PREVIEW, gPreview);
    EXPECT_EQ(gFlow->Bind(0), 0);
    CMultiFilter* vflow = gFlow->VideoFlowGet();
    EXPECT_EQ(vflow->Pool(vflow->PoolIndexCompose(0, 0, 0)), gPreview);
    gFlow->Unbind(0);
    gFlow->BindDynamicBufferPool(0, IMAGEFLOW_DYN_POOL_PREVIEW, nullptr);
    EXPECT_EQ(gFlow->ChannelTearDown(0), 0);
    delete gPreview;
    delete gFlow;
  });
}

// Each id lands in its slot; a video-or-still id takes the still flow's
// slot when there is a still flow; unknown ids change nothing.
TEST_F(ImageFlowHostPools, DynamicPoolIdsLandInTheirSlots) {
  Fw([] {
    auto* marker = reinterpret_cast<CBufferPool*>(gFlow);  // only compared, never used
    struct Case {
      u32 id;
      u32 filter, slot;
    } const cases[] = {
        {0, FILTER_IC, 5},         {1, FILTER_VIDEOFLOW, 0}, {2, FILTER_BEFDPROC, 0},   {3, FILTER_IC, 0},
        {4, FILTER_IC, 6},         {6, FILTER_VIDEOFLOW, 3}, {7, FILTER_STILLFLOW, 2},  {9, FILTER_VIDEOFLOW, 1},
        {13, FILTER_GDEPROC, 1},   {17, FILTER_GDEPROC, 4},  {19, FILTER_STILLFLOW, 5}, {20, FILTER_STILLFLOW, 4},
        {21, FILTER_VISRESIZE, 2},
    };
    for (auto const& c : cases) {
      CBufferPool* before = gFlow->ChannelPoolGet(0, c.filter, c.slot);
      gFlow->BindDynamicBufferPool(0, (CImageFlowDynamicPooID)c.id, marker);
      EXPECT_EQ(gFlow->ChannelPoolGet(0, c.filter, c.slot), marker) << "id " << c.id;
      gFlow->BindDynamicBufferPool(0, (CImageFlowDynamicPooID)c.id, before);
    }
    // Raw processing goes to both flows.
    gFlow->BindDynamicBufferPool(0, IMAGEFLOW_DYN_POOL_RAW_PROC, marker);
    EXPECT_EQ(gFlow->ChannelPoolGet(0, FILTER_VIDEOFLOW, 20), marker);
    EXPECT_EQ(gFlow->ChannelPoolGet(0, FILTER_STILLFLOW, 20), marker);
    for (u32 id : {10u, 11u, 16u, 18u, 22u, 999u})
      EXPECT_EQ(gFlow->BindDynamicBufferPool(0, (CImageFlowDynamicPooID)id, marker), 0);
    gFlow->BindDynamicBufferPool(0, IMAGEFLOW_DYN_POOL_RAW_PROC, nullptr);
    EXPECT_EQ(gFlow->ChannelTearDown(0), 0);
    delete gFlow;
  });
}

}  // namespace
