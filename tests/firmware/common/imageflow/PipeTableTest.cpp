/*
 * Checks the constant table that describes a channel's pipes, and the functions that create, look
 * up and delete the pipes made from it. A pipe can be reached by object name through
 * CObject::GetByName or by filter and slot through ImageFlowPipeGet, and the tests require both
 * routes to agree. Tests that build pipes run inside RunFirmware, while the connection test reads
 * the table alone. Creation comes before lookup, and deletion comes while the parent object is
 * still alive, so names, table pointers and heap use can be compared with their state before
 * creation.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/imageflow/ImageFlowPipeTable.h"
#include "fwtest/framework.h"
#include "lumo/CObject.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"

namespace {

using namespace fwtest;

TEST(PipeTable, EveryPipeOfAChannelExistsWithItsNameDepthAndSlot) {
  ASSERT_TRUE(RunFirmware([] {
    CObject flow("Flow", nullptr);
    tImageFlowPipeTable t;
    u32 const depth = 3, ch = 2;
    // The channel number becomes a two-digit ending of the name: "Flow", "ICOut" and channel 2
    // give "FlowICOut02". The returned count is 82 with a still flow and 77 without one.
    ASSERT_EQ(ImageFlowChannelPipesCreate(t, "Flow", &flow, ch, depth, true), 82u);
    u32 n = 0;
    sImageFlowPipeEntry const* table = ImageFlowPipeTable(&n);
    // Collects the (filter, slot) pairs seen so far; insert reports false on a repeat, which would
    // mean two pipes sharing one table position.
    std::set<std::pair<u32, u32>> slots;
    for (u32 k = 0; k < n; k++) {
      auto const& e = table[k];
      std::string name = std::string("Flow") + e.suffix + "02";
      auto* p = static_cast<CPipe*>(CObject::GetByName(name.c_str()));
      ASSERT_NE(p, nullptr) << name;
      EXPECT_EQ(ImageFlowPipeGet(t, e.filter, e.slot), p) << name;
      // A depth of 0 in the table stands for the channel's depth: "ICOut" gets 3 here, while
      // "FramevaultOut" keeps its own 16.
      EXPECT_EQ(p->Depth(), (int)(e.depth ? e.depth : depth)) << name;
      EXPECT_TRUE(slots.insert({e.filter, e.slot}).second) << "two pipes in one slot: " << name;
      // The slot must fall inside the filter's pointer array. The length is asked for with the
      // same still-flow flag as the creation, since that flag changes which pipes exist.
      EXPECT_LT(e.slot, ImageFlowPipeArrayLength(e.filter, true)) << name;
      // A pipe needs a producer or a consumer; two suffixes are accepted with neither.
      EXPECT_TRUE(e.producer.end != kEndNone || e.consumer.end != kEndNone || std::string(e.suffix) == "AF2LC" ||
                  std::string(e.suffix) == "FramevaultToneCurve")
          << name << " has neither end";
    }
    // The first 20 are the generation-neutral pipes, in their order.
    EXPECT_STREQ(table[0].suffix, "FramevaultSink");
    // Pins the last entry of the common block, so adding, removing or moving a pipe across its end
    // shows up here.
    EXPECT_STREQ(table[kImageFlowCommonPipes - 1].suffix, "ICPDAFToCAF");
    ImageFlowChannelPipesDelete(t);
    // Deletion must clear the caller's pointers as well as the named objects, so that the same
    // table can be filled again.
    for (u32 f = 0; f < FILTER_COUNT; f++) EXPECT_EQ(t[f], nullptr);
    EXPECT_EQ(CObject::GetByName("FlowICOut02"), nullptr);
  }));
}

TEST(PipeTable, ConnectionsOfEachKind) {
  struct Case {
    char const* suffix;
    // As in the table, 0 means the channel's depth and any other value is fixed.
    u32 depth;
    eImageFlowEnd producer;
    u32 pport, pindex;
    eImageFlowEnd consumer;
    u32 cport, cindex;
    bool conditional;  // consumer bound only on a connection or optional filter
  } const cases[] = {
      // capture to frame history, with the channel's depth
      {"ICOut", 0, kEndIC, 0, 0, kEndFramevault, 0, 0, false},
      // 3A control loop back into capture
      {"AE2IC", 0, kEndAE, 0, 0, kEndIC, 0, 0, false},
      {"LSCOut", 1, kEndLSC, 0, 0, kEndIC, 0, 4, false},
      // the flows' outputs to the sink
      {"VFlowFrameOut", 0, kEndVideoFlow, 0, 0, kEndSink, 0, 0, false},
      {"GDE2Sink", 0, kEndGDEProc, 0, 0, kEndSink, 0, 2, false},
      {"FramevaultSink", 2, kEndFramevault, 0, 1, kEndSink, 0, 3, false},
      // engine acknowledgements posted from the flow's completion callback
      {"ISPEngeVFlowACK", kImageFlowAckPipeDepth, kEndVideoFlowCallback, 0, 0, kEndVideoFlow, 0, 1, false},
      // processing controller to the flows and filters
      {"AlgoOutVFlow", 0, kEndAlgoControl, 0, 1, kEndVideoFlow, 0, 0, false},
      {"FramevaultOut", 16, kEndFramevault, 0, 0, kEndAlgoControl, 1, 6, false},
      // statistics, bound by the flow connection
      {"Stat2AE", 0, kEndFEStat, 0, 0, kEndAE, 0, 0, true},
      {"Algo2AE", 1, kEndAlgoControl, 0, 6, kEndAE, 0, 0, true},
      {"ICStatOut1", 0, kEndIC, 0, 2, kEndFEStat, 0, 0, true},
      // face detection
      {"FDProcNorm", 72, kEndFDProc, 0, 2, kEndFDMap, 0, 5, false},
      // vision resize into the frame history
      {"VISRES", 3, kEndVisionRes, 0, 0, kEndFramevault, 0, 4, false},
      // pipes no filter of the flow consumes
      {"Stat2HDR", 0, kEndFEStat, 0, 3, kEndNone, 0, 0, false},
      // the back pair's statistics to the finger-occlusion filter and its result back
      {"Algo2FOD", 1, kEndAlgoControl, 0, 15, kEndFOD, 0, 0, false},
      {"FOD2Algo", 1, kEndFOD, 0, 0, kEndAlgoControl, 1, 11, false},
  };
  u32 n = 0;
  sImageFlowPipeEntry const* table = ImageFlowPipeTable(&n);
  for (auto const& c : cases) {
    sImageFlowPipeEntry const* e = nullptr;
    // Entries are found by suffix and not by position, so reordering the table does not disturb
    // these cases.
    for (u32 k = 0; k < n; k++)
      if (std::string(table[k].suffix) == c.suffix) e = &table[k];
    ASSERT_NE(e, nullptr) << c.suffix;
    EXPECT_EQ(e->depth, c.depth) << c.suffix;
    EXPECT_EQ(e->producer.end, (u32)c.producer) << c.suffix;
    EXPECT_EQ(e->producer.port, c.pport) << c.suffix;
    EXPECT_EQ(e->producer.index, c.pindex) << c.suffix;
    EXPECT_EQ(e->consumer.end, (u32)c.consumer) << c.suffix;
    EXPECT_EQ(e->consumer.port, c.cport) << c.suffix;
    EXPECT_EQ(e->consumer.index, c.cindex) << c.suffix;
    EXPECT_EQ(e->consumer.conditional, c.conditional) << c.suffix;
  }
}

// Leaving out the still flow drops 82 - 77 = 5 pipes. Its own filter array stays null as a whole,
// whereas a filter that also serves other flows keeps its array and has a null in the still flow's
// slot.
TEST(PipeTable, WithoutAStillFlowItsPipesAndArraysStayNull) {
  ASSERT_TRUE(RunFirmware([] {
    CObject flow("Flow", nullptr);
    tImageFlowPipeTable t;
    EXPECT_EQ(ImageFlowChannelPipesCreate(t, "Flow", &flow, 0, 3, false), 77u);
    EXPECT_EQ(t[FILTER_STILLFLOW], nullptr);
    EXPECT_EQ(ImageFlowPipeGet(t, FILTER_ISPENGINE, 1), nullptr);  // "ISPEngeSFlowACK"
    EXPECT_NE(ImageFlowPipeGet(t, FILTER_ISPENGINE, 0), nullptr);
    EXPECT_EQ(CObject::GetByName("FlowSFlowFrameOut00"), nullptr);
    ImageFlowChannelPipesDelete(t);
  }));
}

TEST(PipeTable, SetUpTearDownAndSetUpAgainLeavesNothingBehind) {
  ASSERT_TRUE(RunFirmware([] {
    CObject flow("Flow", nullptr);
    tImageFlowPipeTable t;
    // Measured after the parent object exists, so that whatever the parent allocated is part of
    // the baseline.
    u64 before = heap_space_allocated();
    // Reusing one table for three rounds shows both a leak in a single round and state left over
    // from the round before.
    for (int round = 0; round < 3; round++) {
      ASSERT_EQ(ImageFlowChannelPipesCreate(t, "Flow", &flow, 1, 4, true), 82u);
      EXPECT_NE(CObject::GetByName("FlowKey2Algo01"), nullptr);
      ImageFlowChannelPipesDelete(t);
      EXPECT_EQ(heap_space_allocated(), before) << "round " << round;
    }
  }));
}

TEST(PipeTable, TheNineSharedMotionPipes) {
  ASSERT_TRUE(RunFirmware([] {
    CObject flow("Flow", nullptr);
    u64 before = heap_space_allocated();
    sImageFlowMotionPipes m;
    EXPECT_EQ(ImageFlowMotionPipesCreate(m, "Flow", &flow), 9u);
    // The order matters: entry 0 is the input and entry k is out[k - 1]. Outputs 0 to 3 are thus
    // the motion pipes and 4 to 7 the lens-controller ones; k = 6 is out[5],
    // "FlowMotion2LensController1". The names carry no channel number because the pipes are
    // shared.
    char const* const names[9] = {"FlowMotionIn",
                                  "FlowMotionOut0",
                                  "FlowMotionOut1",
                                  "FlowMotionOut2",
                                  "FlowMotionOut3",
                                  "FlowMotion2LensController0",
                                  "FlowMotion2LensController1",
                                  "FlowMotion2LensController2",
                                  "FlowMotion2LensController3"};
    for (int k = 0; k < 9; k++) {
      auto* p = static_cast<CPipe*>(CObject::GetByName(names[k]));
      ASSERT_NE(p, nullptr) << names[k];
      EXPECT_EQ(p, k == 0 ? m.in : m.out[k - 1]) << names[k];
      // The depth is fixed at 3, as the creation call takes no depth.
      EXPECT_EQ(p->Depth(), 3);
    }
    ImageFlowMotionPipesDelete(m);
    EXPECT_EQ(m.in, nullptr);
    EXPECT_EQ(CObject::GetByName("FlowMotionOut2"), nullptr);
    EXPECT_EQ(heap_space_allocated(), before);
  }));
}

}  // namespace
