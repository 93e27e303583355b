// The flow's channel commands sent through their proxies to the flow's task
// (no engine: the rules of the records they change), and the synchronised
// output's pair rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/Flow/CVideoFlowVuno.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"

namespace {

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  start.priority = 20;
  ASSERT_TRUE(fwtest::RunFramework(start, body));
}

unsigned long const kSize[1] = {64};

struct Rig {
  CVideoFlowVuno flow{"VFlow", nullptr, 30, 2, 2};
  CBufferPoolStatic pool{"Pool", nullptr, 6, 1, kSize, nullptr, nullptr};
  CPipe syncOut{"SyncOut", nullptr, 8};
  CPipe syncIn{"SyncIn", nullptr, 8};
  Rig() {
    flow.BindBufferPool(0, 0, CVideoFlowVuno::POOL_CTF, &pool);
    flow.BindOutput(0, 0, FLOWBASE_OUTPUT_SYNC_BUF, &syncOut);
    flow.BindInput(0, 0, FLOWBASE_INPUT_SYNC_BUF, &syncIn);
    flow.Start();
    flow.ChannelStart(0);
  }
  ~Rig() {
    // What a test left in the sync output goes back to the pool.
    lumoMsg m;
    while (syncOut.Pend(&m, 0) == 0) {
      auto* r = reinterpret_cast<lumoMsgBuffRef*>(&m);
      for (u64 i = 0; i < r->count; i++)
        if (r->buffers[i] != nullptr) r->buffers[i]->Release();
    }
  }
  CVideoFlowVuno::sChannelInfoVuno* Info() { return flow.ChannelInfoGet(0); }
  u32 Setup(u32 mask, u8 streams, u8 scaler) {
    sFlowBaseSetupInfo s;
    std::memset(&s, 0, sizeof s);
    s.input.dataSource = kDataSourceUnset;
    s.pipelineMode = 3;
    s.besStreamCount = streams;
    s.passCount = 1;
    s.destinationEnable = mask;
    s.stream[0].flags = (u8)(scaler << 4);
    flow.SetupFlow(&s, 0);
    u32 got = s.destinationEnable;
    flow.ExitFlow(0);
    return got;
  }
};

TEST(FlowCommands, DestinationMaskRuleAtSetUpAndOnTheOptionalDestinations) {
  struct Case {
    u32 mask;
    u8 streams, scaler;
    u32 expected;
  } const cases[] = {
      {1u << 7, 2, 0, 3u << 6},          // BES brings AUX along
      {1u << 7, 1, 1, 1u << 6},          // one stream on scaler 1: BES becomes AUX
      {1u << 7, 1, 0, 1u << 7},          // one stream on scaler 0: unchanged
      {1u << 7 | 1, 0, 1, 1u << 6 | 1},  // no stream counts as fewer than two
      {0x3, 2, 1, 0x3},                  // no BES: nothing to do
  };
  OnBoard([&] {
    Rig rig;
    for (auto const& c : cases) {
      EXPECT_EQ(rig.Setup(c.mask, c.streams, c.scaler), c.expected) << std::hex << c.mask;
      EXPECT_EQ(CVideoFlowVuno::DestinationMaskAdjust(
                    c.mask, c.streams, sFlowBaseOutStrmConfig{0, 0, 0, 0, 0, 0, 0, (u8)(c.scaler << 4), 0}),
                c.expected);
    }
    // The optional destinations follow the channel's stored streams.
    sFlowBaseOutStrmConfig two[2] = {{0, 0, 8, 8, 18, 0, 0, 0, 0}, {0, 0, 8, 8, 3, 0, 0, 1u << 4, 0}};
    rig.flow.ConfigOutStream(FLOWBASE_OUT_STRM_BES, two, 2, 0);
    rig.flow.EnableOptionalPipeDst(1u << 7 | 0x10000, 0);
    EXPECT_EQ(rig.Info()->destinationEnable, 3u << 6);  // low 16 bits kept
    rig.flow.EnableBEIF(true, 0);
    EXPECT_EQ(rig.Info()->destinationEnable, 3u << 6 | 1u << 10);
  });
}

TEST(FlowCommands, StreamRecordsDmaEnablesAndTheCtfReference) {
  OnBoard([] {
    Rig rig;
    auto* info = rig.Info();
    // Two back-end streams on scalers 0 and 1, formats 18 (two planes) and 3.
    sFlowBaseOutStrmConfig two[2] = {{0, 0, 8, 8, 18, 0, 0, 0, 0}, {0, 0, 8, 8, 3, 0, 0, 1u << 4, 0}};
    info->dmaEnable[CVideoFlowVuno::DMA_BLK_BES] = 0x1FF;
    rig.flow.ConfigOutStream(FLOWBASE_OUT_STRM_BES, two, 2, 0);
    EXPECT_EQ(info->dmaEnable[CVideoFlowVuno::DMA_BLK_BES], 0x7u | 0x38u);  // bits 0-2 kept, 3, 4, 5
    EXPECT_EQ(info->besStreamCount, 2u);
    // Selecting back-end output on mask 0 marks both streams for the sink.
    rig.flow.ConfigOutStreamSelect(FLOWBASE_OUT_STRM_BES, 0, 0, true, true);
    EXPECT_EQ(info->outputSelect[0], 1u);
    EXPECT_TRUE(info->outStrm[0][0].ToSink() && info->outStrm[0][1].ToSink());
    rig.flow.ConfigOutStreamSelect(FLOWBASE_OUT_STRM_BES, 0, 0, false, false);
    EXPECT_EQ(info->outputSelect[0], 0u);
    // DMA enables: the bit is taken modulo 32; a block of 10 or more changes nothing.
    rig.flow.EnableDma(CVideoFlowVuno::DMA_BLK_VIS, 33, true, 0);
    EXPECT_EQ(info->dmaEnable[CVideoFlowVuno::DMA_BLK_VIS], 2u);
    rig.flow.EnableDma(10, 1, true, 0);
    rig.flow.EnableDma(CVideoFlowVuno::DMA_BLK_VIS, 1, false, 0);
    EXPECT_EQ(info->dmaEnable[CVideoFlowVuno::DMA_BLK_VIS], 0u);

    struct Ctf {
      bool luma, chroma;
      u32 bits;
    } const ctf[] = {{true, true, 0x1E}, {false, true, 0x14}, {true, false, 0x0A}, {false, false, 0}};
    for (auto const& c : ctf) {
      info->dmaEnable[CVideoFlowVuno::DMA_BLK_NOI] = 0;
      rig.flow.StartCTF(18, 0, c.luma, c.chroma, 64, 32, 0);
      EXPECT_EQ(info->dmaEnable[CVideoFlowVuno::DMA_BLK_NOI], c.bits);
      EXPECT_EQ(info->ctfRestart, 1u);
    }
    // The reference buffers are taken once and kept by later starts.
    CBuffer* ping = info->ctfPing;
    CBuffer* pong = info->ctfPong;
    ASSERT_NE(ping, nullptr);
    ASSERT_NE(pong, nullptr);
    EXPECT_EQ(rig.pool.BufferInPoolGet(), 4);
    rig.flow.StopCTF(0, false);
    EXPECT_EQ(info->ctfLuma, 0u);
    EXPECT_EQ(info->ctfPing, ping);
    // Stop gives them back.
    rig.flow.StopFlow(0);
    EXPECT_EQ(rig.pool.BufferInPoolGet(), 6);
  });
}

TEST(FlowCommands, StartAndUpdateHoldOneReferenceOnEachAlgorithmBuffer) {
  OnBoard([] {
    Rig rig;
    auto* info = rig.Info();
    CBuffer* a1 = rig.pool.Get(0);
    CBuffer* a2 = rig.pool.Get(0);
    CBuffer* g = rig.pool.Get(0);
    sFlowBaseStartInfo start;
    std::memset(&start, 0, sizeof start);
    start.regConfigIndex = 2;
    start.streamIndex = 1;
    start.alg.bufA = a1;
    start.alg.winAWidth = 40;
    start.alg.bufG = g;
    start.alg.sizeG = 96;
    start.alg.fpc0Size = 11;
    rig.flow.StartFlow(&start, 0);
    EXPECT_EQ(info->regConfigIndex[1], 2u);
    EXPECT_EQ(a1->GetRetain(), 2);
    EXPECT_EQ(info->alg.sizeG, 96u);

    sFlowBaseAlgDataInfo up;
    std::memset(&up, 0, sizeof up);
    up.regConfigIndex = 3;
    up.streamIndex = 1;
    up.alg.fpc0Size = 22;
    // An update whose in/out word is not 0 changes nothing.
    u32 result = 0;
    rig.flow.UpdateAlgData(&up, 5, &result, 0);
    EXPECT_EQ(result, 5u);
    EXPECT_EQ(info->alg.fpc0Size, 11u);
    EXPECT_EQ(info->regConfigIndex[1], 2u);
    // A null buffer A keeps A and its values; the plain values change.
    info->seqNum = 9;
    rig.flow.UpdateAlgData(&up, 0, &result, 0);
    EXPECT_EQ(result, 9u);
    EXPECT_EQ(info->alg.bufA, a1);
    EXPECT_EQ(info->alg.winAWidth, 40u);
    EXPECT_EQ(info->alg.fpc0Size, 22u);
    EXPECT_EQ(info->regConfigIndex[1], 3u);
    // A new buffer A replaces the old one: retained, the old released.
    up.alg.bufA = a2;
    up.alg.winAWidth = 50;
    rig.flow.UpdateAlgData(&up, 0, &result, 0);
    EXPECT_EQ(info->alg.bufA, a2);
    EXPECT_EQ(info->alg.winAWidth, 50u);
    EXPECT_EQ(a1->GetRetain(), 1);
    EXPECT_EQ(a2->GetRetain(), 2);
    // Statistics descriptors likewise.
    sFlowBaseStatsBufferInfo st;
    std::memset(&st, 0, sizeof st);
    st.buffer = a1;
    rig.flow.StatsBufferConfig(&st, 1, 0);
    EXPECT_EQ(info->stats[1]->buffer, a1);
    EXPECT_EQ(a1->GetRetain(), 2);
    // The pass mode changed: the output-select masks are cleared.
    info->outputSelect[0] = 1;
    rig.flow.ConfigureMultiPassMultiStep((eMultiPassMode)3, 2, (eMultiStepMode)0, 1, 0);
    EXPECT_EQ(info->outputSelect[0], 0u);
    EXPECT_EQ(info->passCount[3], 2u);
    // Stop releases everything the channel held.
    rig.flow.StopFlow(0);
    for (CBuffer* b : {a1, a2, g}) {
      EXPECT_EQ(b->GetRetain(), 1);
      b->Release();
    }
    EXPECT_EQ(rig.pool.BufferInPoolGet(), 6);
    EXPECT_EQ(info->regConfigIndex[1], 0xFFFFu);
  });
}

TEST(FlowSyncOutput, RecordsGoOutInPairsAndADroppedFirstDiscardsItsSecond) {
  OnBoard([] {
    Rig rig;
    CVideoFlowVuno& f = rig.flow;
    f.EnableSyncOutput(true, 0);
    auto record = [&](u32 frame) {
      sFrameExtraInfo x;
      std::memset(&x, 0, sizeof x);
      x.frameNumber = frame;
      sFlowBaseSyncRecord* r = f.GetSyncBuffer(&x, 0);
      EXPECT_NE(r, nullptr);
      r->slot[0] = rig.pool.Get(0);
      r->count = 1;
      r->state = 1;
      return r;
    };
    // A pipe without a consumer takes each post and keeps nothing.
    auto posted = [&] { return rig.syncOut.Posted(); };
    // R0 ready, R1 still filling: R0 goes, R1 blocks a pair of still entries.
    sFlowBaseSyncRecord* r0 = record(1);
    sFlowBaseSyncRecord* r1 = record(2);
    EXPECT_EQ(r0->pairIndex, 0u);
    EXPECT_EQ(r1->pairIndex, 1u);
    r0->state = 3;
    f.CheckSyncBufferQ();
    EXPECT_EQ(posted(), 1u);
    for (u32 k = 0; k < 2; k++) {
      lumoMsgBuffRef m;
      std::memset(&m, 0, sizeof m);
      m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, k, LUMO_MSG_PAYLOAD_MAX);
      m.count = 1;
      m.buffers[0] = rig.pool.Get(0);
      rig.syncIn.Post(reinterpret_cast<lumoMsg*>(&m), 0);
      m.buffers[0]->Release();
      KS_delay(0, 1);
    }
    EXPECT_EQ(f.SyncInputCount(), 2u);
    EXPECT_EQ(posted(), 1u);
    r1->state = 3;
    f.CheckSyncBufferQ();
    EXPECT_EQ(posted(), 4u);  // R1, then both still entries
    EXPECT_EQ(f.SyncInputCount(), 0u);

    // A dropped first of a pair: its ready second is discarded unposted.
    sFlowBaseSyncRecord* r2 = record(3);
    sFlowBaseSyncRecord* r3 = record(4);
    r3->state = 3;
    r2->state = 2;
    f.CheckSyncBufferQ();
    EXPECT_EQ(posted(), 4u);
    EXPECT_EQ(f.SyncRecordCount(), 0u);
    // Turning sync output off discards what waits.
    record(5);
    f.EnableSyncOutput(false, 0);
    EXPECT_EQ(f.SyncRecordCount(), 0u);
    EXPECT_EQ(rig.pool.BufferInPoolGet(), 6);  // every reference released
  });
}

// A flow made, driven through a channel's commands and deleted leaves the
// heap as it found it, round after round.
TEST(FlowLifecycle, CreateDriveAndDeleteLeavesTheHeapAsItWas) {
  OnBoard([] {
    u64 after[3] = {};
    for (int round = 0; round < 3; round++) {
      {
        Rig rig;
        rig.Setup(1u << 7, 1, 0);
        rig.flow.StartCTF(18, 0, true, true, 16, 16, 0);
        sFlowBaseStartInfo start;
        std::memset(&start, 0, sizeof start);
        start.alg.bufA = rig.pool.Get(0);
        rig.flow.StartFlow(&start, 0);
        start.alg.bufA->Release();
        rig.flow.EnableSyncOutput(true, 0);
        rig.flow.StopFlow(0);
        rig.flow.ExitFlow(0);
      }
      after[round] = heap_space_allocated();
    }
    EXPECT_EQ(after[1], after[0]);
    EXPECT_EQ(after[2], after[0]);
  });
}

}  // namespace
