// The video flow on the booted board with the ISP engine and its model,
// driven as processing control and pipeline assembly drive it: set-up,
// start, frames on its input pipe, the job on the engine, outputs to the
// output sync sink and to processing control, stop and exit. Also the
// channel commands' rules, the status report, the register dump and the
// acknowledgement path under a burst.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "common/imageflow/ImageFlowPipeTable.h"
#include "filters/Flow/CVideoFlowVuno.h"
#include "filters/Flow/FlowFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "filters/Sink/CSyncSink.h"
#include "fwtest/board_test.h"
#include "isp_model.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "service/CCameraServices.h"
#include "service/CROIService.h"

namespace {

using FlowOnBoard = fwtest::BoardTest;

constexpr u32 kRawW = 64, kRawH = 32, kRawStride = 128, kRawFormat = 2;  // 12-bit samples in two bytes
constexpr u32 kOutW = 32, kOutH = 16, kOutStride = 64, kOutFormat = 18;  // 8-bit luma and chroma planes

u8* Shared(u64 bytes) {
  u32 handle = 0;
  return static_cast<u8*>(CSharedMemory::Malloc(bytes, 0x464C4F57, 0, &handle, 0, "flowtest", 1));
}

// A pool in the shared window whose buffers carry the sink's id.
class SharedPool : public CBufferPoolStatic {
 public:
  SharedPool(char const* name, unsigned long id, unsigned long count, std::vector<unsigned long> sizes,
             std::vector<unsigned long> strides)
      : CBufferPoolStatic(name, nullptr, Memory(count, sizes), Bytes(count, sizes), count, sizes.size(),
                          Arr(sizes).data(), Align().data(), Arr(strides).data()) {
    poolIndex = id;
  }
  static std::vector<unsigned long> Arr(std::vector<unsigned long> v) {
    v.resize(4, 0);
    return v;
  }
  static std::vector<unsigned long> Align() { return {64, 64, 64, 64}; }
  static unsigned long Bytes(unsigned long count, std::vector<unsigned long> const& sizes) {
    return PoolSizeGet(count, sizes.size(), Arr(sizes).data(), Align().data());
  }
  static void* Memory(unsigned long count, std::vector<unsigned long> const& sizes) {
    return Shared(Bytes(count, sizes));
  }
};

// The host buffer manager behind the sink: records each hand-over.
class RecordingManager : public CBufferPoolDynamicManager {
 public:
  RecordingManager() : CBufferPoolDynamicManager("RecMan", nullptr) {}
  int GiveAccessToHost(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long, void*) override {
    given.push_back({pin, std::vector<CBuffer*>(buffers, buffers + count)});
    return 0;
  }
  int ProcessH2T(void*, unsigned int, unsigned int) override { return -1; }
  struct Given {
    unsigned long pin;
    std::vector<CBuffer*> buffers;
  };
  std::vector<Given> given;
};

// Processing control's side of the flow: the algorithm data, the
// synchronised and the prescale outputs of each channel (inputs 1-3).
class Recorder : public CMultiFilter {
 public:
  struct Msg {
    unsigned long channel, output;
    std::vector<CBuffer*> buffers;
    std::vector<CBuffer*> pointers;  // an algorithm-data buffer's fourteen
    u8 extra[40];
  };
  explicit Recorder(unsigned long channels) : CMultiFilter("Control", nullptr, 45, channels, channels, 1, 1, 4, 1, 0) {
    Spawn(4096, 0, nullptr, false);
  }
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override {
    Msg m{pin / 4, pin % 4, std::vector<CBuffer*>(buffers, buffers + count), {}, {}};
    std::memset(m.extra, 0, sizeof m.extra);
    if (extra != nullptr) std::memcpy(m.extra, extra, extraSize < 40 ? extraSize : 40);
    if (m.output == FLOWBASE_OUTPUT_ALG_DATA && count == 1 && buffers[0] != nullptr) {
      u64 p[14];
      std::memcpy(p, buffers[0]->address[0], sizeof p);
      for (u64 v : p) {
        auto* b = reinterpret_cast<CBuffer*>(uintptr_t(v));
        m.pointers.push_back(b);
        if (b != nullptr) b->Release();  // the receiver's to release
      }
    }
    for (unsigned long i = 0; i < count; i++)
      if (buffers[i] != nullptr) buffers[i]->Release();
    got.push_back(m);
    return 0;
  }
  std::vector<Msg> got;
  size_t Count(unsigned long output) const {
    size_t n = 0;
    for (auto const& m : got) n += m.output == output;
    return n;
  }
};

// The engine, its client, the flow on two channels with the channels'
// named pipes, the output sync sink, processing control and the pools.
struct Rig {
  Rig() {
    EXPECT_EQ(CIspHWRegConfigVuno::Init(4, 10), 0);
    EXPECT_EQ(CIspFDRegConfigVuno::Init(8), 0);
    server = new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
    client = new CIspEngineClientVuno("FlowClient", nullptr, 4);
    flow = new CVideoFlowVuno("VFlow", nullptr, 60, 2, 2);
    flow->DbgLevelSet(10);
    sink = new CSyncSink("FlowSink", nullptr, 40, 2, &manager);
    EXPECT_EQ(sink->Run(), 0);
    control = new Recorder(2);
    raw = new SharedPool("Raw", 1, 4, {kRawStride * kRawH}, {kRawStride});
    meta = new SharedPool("Meta", 0, 4, {u32(sizeof(sMetaData))}, {0});  // capture's record
    for (u32 ch = 0; ch < 2; ch++) {
      ImageFlowChannelPipesCreate(pipes[ch], "Flow", &owner, ch, 3, false);
      flow->BindInput(ch, 0, FLOWBASE_INPUT_FRAME, Pipe(ch, FILTER_ALGOCONTROL, 1));
      flow->BindInput(ch, 0, FLOWBASE_INPUT_ACK, Pipe(ch, FILTER_ISPENGINE, 0));
      for (u32 k = 0; k < 4; k++) flow->BindOutput(ch, 0, k, Pipe(ch, FILTER_VIDEOFLOW, k));
      sink->BindInput(ch, 0, 0, Pipe(ch, FILTER_VIDEOFLOW, FLOWBASE_OUTPUT_FRAME));
      for (u32 k = 1; k < 4; k++) control->BindInput(ch, 0, k, Pipe(ch, FILTER_VIDEOFLOW, k));
      bes[ch] = new SharedPool("Bes0", ch * 31 + 2, 3, {kOutStride * kOutH, kOutStride * kOutH / 2},
                               {kOutStride, kOutStride});
      alg[ch] = new SharedPool("AlgData", ch * 31 + 9, 4, {128}, {0});
      flow->BindBufferPool(ch, 0, CVideoFlowVuno::POOL_BES0, bes[ch]);
      flow->BindBufferPool(ch, 0, CVideoFlowVuno::POOL_ALG_DATA, alg[ch]);
    }
    sink->Start();
    control->Start();
    flow->Start();
    for (u32 ch = 0; ch < 2; ch++) {
      sink->ChannelStart(ch);
      control->ChannelStart(ch);
      flow->ChannelStart(ch);
    }
  }
  ~Rig() {
    delete flow;
    delete control;
    delete sink;
    for (u32 ch = 0; ch < 2; ch++) {
      ImageFlowChannelPipesDelete(pipes[ch]);
      delete bes[ch];
      delete alg[ch];
    }
    delete raw;
    delete meta;
    delete client;
    delete server;
  }
  CPipe* Pipe(u32 ch, u32 filter, u32 index) { return ImageFlowPipeGet(pipes[ch], filter, index); }

  // Set-up of a raw-to-YUV channel with one back-end stream to the sink.
  sFlowBaseSetupInfo SetupInfo(u32 mode = 0) {
    sFlowBaseSetupInfo s;
    std::memset(&s, 0, sizeof s);
    s.input.width = kRawW;
    s.input.height = kRawH;
    s.input.dmaFormat = kRawFormat;
    s.input.packType = 1;
    s.input.dataSource = kDataSourceUnset;
    s.outputSelect = FLOWBASE_OUT_STRM_BES;
    s.pipelineMode = mode;
    s.passCount = 1;
    s.besStreamCount = 1;
    s.client = client;
    s.destinationEnable = 1u << 7;
    s.stream[0] = {0, 0, kOutW, kOutH, kOutFormat, 0, 0, 2 /* to sink */, 0};
    return s;
  }
  void SetupAndStart(u32 ch, u32 mode = 0) {
    sFlowBaseSetupInfo s = SetupInfo(mode);
    EXPECT_EQ(flow->SetupFlow(&s, ch), 0);
    sFlowBaseStartInfo start;
    std::memset(&start, 0, sizeof start);
    start.regConfigIndex = (u16)ch;
    EXPECT_EQ(flow->StartFlow(&start, ch), 0);
  }
  // A raw frame in shared memory: a gradient of 12-bit samples.
  CBuffer* RawFrame(u32 seed) {
    CBuffer* b = raw->Get(0);
    if (b == nullptr) return nullptr;
    auto* p = static_cast<u16*>(b->address[0]);
    for (u32 y = 0; y < kRawH; y++)
      for (u32 x = 0; x < kRawW; x++) p[y * (kRawStride / 2) + x] = u16((x * 61 + y * 97 + seed * 13) & 0xFFF);
    return b;
  }
  // Posts a frame on the channel's input as processing control does.
  void PostFrame(u32 ch, u32 frame, CBuffer* image, CBuffer* metadata = nullptr, u8 kind = 0) {
    lumoMsgBuffRef m;
    std::memset(&m, 0, sizeof m);
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, frame, LUMO_MSG_PAYLOAD_MAX);
    m.count = metadata != nullptr ? 2 : 1;
    m.buffers[0] = image;
    m.buffers[1] = metadata;
    sFrameExtraInfo x;
    std::memset(&x, 0, sizeof x);
    x.frameNumber = frame;
    x.kind = kind;
    std::memcpy(m.extra, &x, sizeof x);
    EXPECT_EQ(Pipe(ch, FILTER_ALGOCONTROL, 1)->Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    for (u32 i = 0; i < m.count; i++)
      if (m.buffers[i] != nullptr) m.buffers[i]->Release();
  }
  bool WaitFor(std::function<bool()> cond, int ticks = 200) {
    for (int i = 0; i < ticks && !cond(); i++) KS_delay(0, 1);
    return cond();
  }

  CIspEngineServerVuno* server;
  CIspEngineClientVuno* client;
  CVideoFlowVuno* flow;
  RecordingManager manager;
  CSyncSink* sink;
  Recorder* control;
  CObject owner{"Flow", nullptr};
  tImageFlowPipeTable pipes[2] = {};
  SharedPool* raw;
  SharedPool* meta;
  SharedPool* bes[2];
  SharedPool* alg[2];
};

// The logical-DMA managers left in the client's pool.
u32 FreeManagers(CIspEngineClientVuno* client) {
  std::vector<long> taken;
  for (long i = client->DmaIndexGet(); i != (long)CIspEngineClientVuno::kNoDma; i = client->DmaIndexGet())
    taken.push_back(i);
  for (long i : taken) client->DmaIndexReturn(i);
  return (u32)taken.size();
}

std::vector<u8> ExpectedLuma(CBuffer const* rawBuffer) {
  std::vector<u8> out(kOutStride * kOutH, 0);
  isp::RawToLuma(static_cast<u8 const*>(rawBuffer->address[0]), kRawW, kRawH, kRawStride, kRawFormat, out.data(), kOutW,
                 kOutH, kOutStride, kOutFormat);
  return out;
}

TEST_F(FlowOnBoard, ARawFrameBecomesAJobWhoseOutputsReachTheSinkAndProcessingControl) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        rig.SetupAndStart(0);
        EXPECT_EQ(rig.flow->ChannelStateGet(0), (u32)FLOW_CH_RUNNING);
        // Set-up took three logical-DMA managers of the client.
        EXPECT_EQ(rig.flow->ChannelInfoGet(0)->dmaMgrQ->Count(), 3u);
        CBuffer* image = rig.RawFrame(1);
        ASSERT_NE(image, nullptr);
        std::vector<u8> expected = ExpectedLuma(image);
        u64 jobsBefore = isp::Model().JobsDone();
        rig.PostFrame(0, 7, image);
        ASSERT_TRUE(rig.WaitFor([&] { return !rig.manager.given.empty() && rig.control->Count(1) == 1; }));
        EXPECT_EQ(isp::Model().JobsDone(), jobsBefore + 1);
        EXPECT_EQ(isp::Model().JobOf(18).source, 18u);  // channel 0's data source

        // The sink handed the frame's buffers to the host: the back-end
        // output, with the raw frame demosaiced and scaled into it, and the
        // input frame.
        ASSERT_EQ(rig.manager.given.size(), 1u);
        auto const& g = rig.manager.given[0];
        EXPECT_EQ(g.pin, 0u);
        ASSERT_EQ(g.buffers.size(), 2u);
        CBuffer* out = g.buffers[0];
        EXPECT_EQ(out->pool, rig.bes[0]);
        EXPECT_EQ(g.buffers[1], image);
        EXPECT_EQ(std::memcmp(out->address[0], expected.data(), expected.size()), 0);
        EXPECT_NE(expected[kOutStride * 5 + 7], expected[kOutStride * 9 + 20]);  // a picture, not a fill

        // Processing control got the algorithm data with its notice.
        auto const& a = rig.control->got.back();
        EXPECT_EQ(a.output, (unsigned long)FLOWBASE_OUTPUT_ALG_DATA);
        u32 notice[4];
        std::memcpy(notice, a.extra, sizeof notice);
        EXPECT_EQ(notice[0], 0u);   // channel
        EXPECT_EQ(notice[1], 7u);   // frame number
        EXPECT_EQ(a.extra[12], 0);  // not a drop

        CFlowBase::sChannelInfoBase const* info = rig.flow->ChannelInfoBaseGet(0);
        EXPECT_EQ(info->seqNum, 1u);
        EXPECT_EQ(info->jobsDone, 1u);
        EXPECT_EQ(info->jobsPending, 0u);
        EXPECT_EQ(info->outputsInFlight, 0u);

        // Stop and exit give everything back: buffers, records, managers.
        EXPECT_EQ(rig.flow->StopFlow(0), 0);
        EXPECT_EQ(rig.flow->ChannelStateGet(0), (u32)FLOW_CH_SET_UP);
        EXPECT_EQ(rig.flow->ExitFlow(0), 0);
        EXPECT_EQ(rig.flow->ChannelStateGet(0), (u32)FLOW_CH_IDLE);
        KS_delay(0, 2);
        EXPECT_EQ(rig.bes[0]->BufferInPoolGet(), 3);
        EXPECT_EQ(rig.alg[0]->BufferInPoolGet(), 4);
        EXPECT_EQ(rig.raw->BufferInPoolGet(), 4);
        EXPECT_EQ(rig.flow->PplInfoPoolFree(), 16u);
        EXPECT_EQ(FreeManagers(rig.client), 4u);  // the managers are back in the client's pool
      },
      {}, 10 * board::kSecond));
}

TEST_F(FlowOnBoard, FramesOfTwoChannelsCompleteInOrderAndAFullOutputPoolDropsWithANotice) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        rig.SetupAndStart(0);
        rig.SetupAndStart(1);
        // Channel 1's back-end pool is empty: its first frame cannot wait
        // for a buffer before the channel's first job has completed.
        std::vector<CBuffer*> held;
        while (CBuffer* b = rig.bes[1]->Get(0)) held.push_back(b);
        for (u32 f = 0; f < 3; f++) {
          rig.PostFrame(0, 10 + f, rig.RawFrame(f));
          KS_delay(0, 1);
        }
        rig.PostFrame(1, 20, rig.RawFrame(9));
        ASSERT_TRUE(rig.WaitFor([&] { return rig.manager.given.size() == 3 && rig.control->Count(1) == 4; }));
        // Channel 0's frames in the order they came, each in its own output.
        std::vector<u32> frames;
        for (auto const& m : rig.control->got)
          if (m.channel == 0) {
            u32 w[2];
            std::memcpy(w, m.extra, sizeof w);
            frames.push_back(w[1]);
          }
        EXPECT_EQ(frames, (std::vector<u32>{10, 11, 12}));
        for (auto const& g : rig.manager.given) EXPECT_EQ(g.pin, 0u);
        // Channel 1's frame went as a drop notice and counted as dropped.
        Recorder::Msg const* drop = nullptr;
        for (auto const& m : rig.control->got)
          if (m.channel == 1) drop = &m;
        ASSERT_NE(drop, nullptr);
        EXPECT_EQ(drop->extra[12], 1);
        EXPECT_EQ(rig.flow->ChannelInfoBaseGet(1)->framesDropped, 1u);
        EXPECT_EQ(rig.flow->ChannelInfoBaseGet(0)->jobsDone, 3u);
        for (CBuffer* b : held) b->Release();
        KS_delay(0, 2);
        EXPECT_EQ(rig.raw->BufferInPoolGet(), 4);
        EXPECT_EQ(rig.bes[0]->BufferInPoolGet(), 3);
      },
      {}, 10 * board::kSecond));
}

// The engine's completion context posts every acknowledgement without
// waiting; while the flow task has not run, a burst for every job a channel
// can have in flight lands whole.
TEST_F(FlowOnBoard, ABurstOfAcknowledgementsIsNotDroppedAndAnotherFlowsJobIsRefused) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        u32 id = rig.flow->FlowId();
        u64 before = rig.flow->InlineCmdsProcessed();
        // The test task is more urgent than the flow: nothing is read in between.
        for (u32 k = 0; k < kFlowBaseJobsInFlightMax; k++)
          EXPECT_EQ(CFlowBase::IspEngineCallback(rig.flow, 1, kIspIrqSourceDone, 0, FlowJobId(id, 1, k, 0, 0)), 0);
        EXPECT_EQ(rig.Pipe(1, FILTER_ISPENGINE, 0)->InUse(), (u64)kFlowBaseJobsInFlightMax);
        EXPECT_EQ(CFlowBase::IspEngineCallback(rig.flow, 1, kIspIrqSourceDone, 0, FlowJobId(id + 1, 1, 0, 0, 0)), 1);
        KS_delay(0, 2);
        EXPECT_EQ(rig.flow->InlineCmdsProcessed(), before + kFlowBaseJobsInFlightMax);
        EXPECT_EQ(rig.Pipe(1, FILTER_ISPENGINE, 0)->InUse(), 0u);
      },
      {}, 10 * board::kSecond));
  EXPECT_FALSE(Has("Ack queue is overflowed"));
}

TEST_F(FlowOnBoard, StopWaitsForPendingJobsAndTimesOutWhenTheEngineNeverAnswers) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        rig.SetupAndStart(0);
        isp::Model().InjectJobStall(18, true);
        rig.PostFrame(0, 1, rig.RawFrame(1));
        ASSERT_TRUE(rig.WaitFor([&] { return rig.flow->ChannelInfoBaseGet(0)->jobsPending == 1; }));
        board::Time t0 = board::Now();
        EXPECT_EQ(rig.flow->StopFlow(0), 0);
        board::Time waited = board::Now() - t0;
        EXPECT_GE(waited, 49 * 20 * board::kMillisecond);
        EXPECT_EQ(rig.flow->ChannelStateGet(0), (u32)FLOW_CH_SET_UP);
        EXPECT_EQ(rig.flow->ChannelInfoBaseGet(0)->jobsPending, 1u);  // kept: the job is lost
        // The job's record stays until exit frees it.
        EXPECT_EQ(rig.flow->ChannelInfoBaseGet(0)->pplInfoQ->Count(), 1u);
        EXPECT_EQ(rig.flow->ExitFlow(0), 0);
        EXPECT_EQ(rig.flow->ChannelInfoBaseGet(0)->pplInfoQ->Count(), 0u);
        EXPECT_EQ(rig.flow->PplInfoPoolFree(), 16u);
        EXPECT_EQ(rig.bes[0]->BufferInPoolGet(), 3);
        EXPECT_EQ(rig.raw->BufferInPoolGet(), 4);

        // A job that completes during the stop's wait drains the channel.
        rig.SetupAndStart(0);
        rig.PostFrame(0, 2, rig.RawFrame(2));
        ASSERT_TRUE(rig.WaitFor([&] { return rig.flow->ChannelInfoBaseGet(0)->jobsPending == 1; }));
        t0 = board::Now();
        board::ScheduleAt(t0 + 50 * board::kMillisecond, [] { isp::Model().InjectJobStall(18, false); });
        EXPECT_EQ(rig.flow->StopFlow(0), 0);
        EXPECT_GE(board::Now() - t0, 50 * board::kMillisecond);
        EXPECT_LT(board::Now() - t0, 100 * board::kMillisecond);
        EXPECT_EQ(rig.flow->ChannelInfoBaseGet(0)->jobsPending, 0u);
        EXPECT_EQ(rig.flow->ChannelStateGet(0), (u32)FLOW_CH_SET_UP);
      },
      {}, 20 * board::kSecond));
  EXPECT_TRUE(Has("No response from ispEngine for ch=0!!!"));
}

TEST_F(FlowOnBoard, CommandsForABadChannelOrInTheWrongStateAreRefusedAndChangeNothing) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        sFlowBaseSetupInfo s = rig.SetupInfo();
        // A channel the flow does not serve.
        EXPECT_EQ(rig.flow->SetupFlow(&s, 5), 0);
        EXPECT_EQ(rig.flow->EnableDma(0, 3, true, 9), 0);
        EXPECT_EQ(FreeManagers(rig.client), 4u);  // no manager was taken
        // Start before set-up: the channel does not run, frames wait.
        sFlowBaseStartInfo start;
        std::memset(&start, 0, sizeof start);
        EXPECT_EQ(rig.flow->StartFlow(&start, 0), 0);
        EXPECT_EQ(rig.flow->ChannelStateGet(0), (u32)FLOW_CH_IDLE);
        rig.PostFrame(0, 1, rig.RawFrame(1));
        KS_delay(0, 5);
        EXPECT_EQ(rig.flow->ChannelInfoBaseGet(0)->inputQ->Count(), 1u);
        EXPECT_EQ(rig.flow->ChannelInfoBaseGet(0)->jobsPending, 0u);
        // A second set-up of a set-up channel takes no more managers.
        EXPECT_EQ(rig.flow->SetupFlow(&s, 0), 0);
        EXPECT_EQ(rig.flow->SetupFlow(&s, 0), 0);
        EXPECT_EQ(rig.flow->ChannelInfoBaseGet(0)->dmaMgrQ->Count(), 3u);
        EXPECT_EQ(FreeManagers(rig.client), 1u);
        // The frame that came before set-up keeps the configuration it
        // arrived with (no destinations: no hardware job) and goes out when
        // the next frame wakes the channel. Exit while running is refused;
        // after stop it goes through.
        EXPECT_EQ(rig.flow->StartFlow(&start, 0), 0);
        rig.PostFrame(0, 2, rig.RawFrame(2));
        ASSERT_TRUE(rig.WaitFor([&] { return rig.manager.given.size() == 2; }));
        EXPECT_EQ(rig.manager.given[0].buffers.size(), 1u);  // its input only
        EXPECT_EQ(rig.manager.given[1].buffers.size(), 2u);  // back-end output and input
        EXPECT_EQ(rig.flow->ExitFlow(0), 0);
        EXPECT_EQ(rig.flow->ChannelStateGet(0), (u32)FLOW_CH_RUNNING);
        EXPECT_EQ(rig.flow->StopFlow(0), 0);
        EXPECT_EQ(rig.flow->ExitFlow(0), 0);
        EXPECT_EQ(rig.flow->ChannelStateGet(0), (u32)FLOW_CH_IDLE);
        KS_delay(0, 2);
        EXPECT_EQ(rig.raw->BufferInPoolGet(), 4);
        EXPECT_EQ(rig.flow->PplInfoPoolFree(), 16u);
      },
      {}, 10 * board::kSecond));
  EXPECT_TRUE(Has("set-up refused in state 2"));
  EXPECT_TRUE(Has("exit refused in state 3"));
  EXPECT_TRUE(Has("out of range"));
}

TEST_F(FlowOnBoard, StatusReportAndRegisterDumpsReachTheTerminal) {
  std::string report;
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        rig.SetupAndStart(0);
        rig.PostFrame(0, 3, rig.RawFrame(3));
        ASSERT_TRUE(rig.WaitFor([&] { return !rig.manager.given.empty(); }));
        rig.client->Config(0)->WriteRegValue(0xA004, 0x1234);
        // 0x2006: from the shadow configuration of the channel's index 0.
        EXPECT_EQ(rig.flow->PropertyWrite(0, 0x2006, 0xA004u << 16 | 1), 0);
        // 0x2102 (the same as 0x2002): direct from the hardware bank.
        EXPECT_EQ(rig.flow->PropertyWrite(0, 0x2102, 0x44u << 16 | 2), 0);
        rig.flow->Info();
      },
      {}, 10 * board::kSecond));
  std::string t = TerminalText();
  EXPECT_NE(t.find("RegDump: START\n:: 0xa004, 0x1234\nRegDump: END"), std::string::npos);
  size_t direct = t.find("Dump direct from HW");
  ASSERT_NE(direct, std::string::npos);
  // 256 words of the bank, then the two asked for.
  size_t end = t.find("RegDump: END", direct);
  std::string dump = t.substr(direct, end - direct);
  size_t lines = 0;
  for (size_t p = dump.find(":: "); p != std::string::npos; p = dump.find(":: ", p + 1)) lines++;
  EXPECT_EQ(lines, 258u);
  EXPECT_NE(dump.find(":: 0x48, "), std::string::npos);
  EXPECT_NE(t.find("flow=0,ch=0,inFrameQSize=0,ispJobQSize=0,pplInfoQSize=0(2nd:0), dmaMgrQSize=3"), std::string::npos);
  EXPECT_NE(t.find("seqNum=1, jobDoneCnt=1, jobPendingCnt=0, frameDropped=0, oppMissed=0"), std::string::npos);
  EXPECT_NE(t.find("pplMode=0,stats0=0,stats1=0,BEIF=0,outSel=(0x1,0),dstEn=0x80,mpMode=0,maxP=1,dataSrc=18"),
            std::string::npos);
  EXPECT_NE(t.find("BesProc outStrm[0]:strmId=0, scl=0, width=32,height=16,x=0,y=0,dmaFmt=18,pType=0,2Sink=1"),
            std::string::npos);
}

}  // namespace

namespace {

// DMA programming of one job, on a record as job preparation builds it.
struct Job {
  explicit Job(Rig& rig) : rig(rig) {
    std::memset(&r, 0, sizeof r);
    std::memset(&entry, 0, sizeof entry);
    mgr.manager = rig.client->DmaManager(0);
    mgr.index = 0;
    r.dmaMgr = &mgr;
    r.entry = &entry;
    r.jobId = FlowJobId(rig.flow->FlowId(), 0, 1, 0, 0);
    r.dataSource = 18;
    r.regConfigIndex = 0;
    r.inputConfig.width = kRawW;
    r.inputConfig.height = kRawH;
    r.inputConfig.dmaFormat = kRawFormat;
  }
  CISPLogicalDMAVuno* Dma(u32 id) { return mgr.manager->GetDma(id); }
  void Raw2Yuv() { rig.flow->PrepareDmaRaw2Yuv(0, &r); }
  Rig& rig;
  CVideoFlowVuno::sIspPipelineInfoVuno r;
  CVideoFlowVuno::sDmaMgrRecord mgr = {};
  sEntry entry;
};

TEST_F(FlowOnBoard, DmaProgrammingOfARawToYuvJob) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        rig.SetupAndStart(0);
        CBuffer* image = rig.RawFrame(1);
        CBuffer* out = rig.bes[0]->Get(0);
        CBuffer* ping = rig.bes[0]->Get(0);
        CBuffer* pong = rig.bes[0]->Get(0);

        // A split input of 4000 x 3000 10-bit samples: the size rounded up
        // to 128 bytes; the second DMA reads the second height.
        {
          Job j(rig);
          j.entry.buffRef.count = 1;
          j.entry.buffRef.buffers[0] = image;
          j.r.inputConfig = {0, 0, 4000, 3000, 17, 1, kDataSourceUnset, 0, 1500u << 8, 1, {}, {}, 0, 0, 0};
          j.r.destinationEnable = 0;
          j.Raw2Yuv();
          EXPECT_EQ(j.Dma(14)->planeOffset, 15000064u);
          EXPECT_EQ(j.Dma(14)->stride, 256u);
          EXPECT_EQ(j.Dma(15)->height, 1500u);
          EXPECT_TRUE(j.Dma(14)->enable && j.Dma(15)->enable);
        }
        // A stream of format 20 at (0, 64): the chroma plane's y is halved;
        // YUV to YUV keeps it.
        {
          Job j(rig);
          j.entry.buffRef.count = 1;
          j.entry.buffRef.buffers[0] = image;
          j.r.destinationEnable = 1u << 7;
          j.r.outputSelect = 1;
          j.r.outStrm[0][0] = {0, 64, 16, 8, 20, 0, 0, 0, 0};
          j.r.job[CVideoFlowVuno::JOB_BES0] = out;
          j.r.dmaEnable[CVideoFlowVuno::DMA_BLK_BES] = 0x18;
          j.Raw2Yuv();
          EXPECT_EQ(j.Dma(87)->secondOffset, 64u);
          EXPECT_EQ(j.Dma(89)->secondOffset, 32u);
          EXPECT_EQ(j.Dma(87)->buffer, (u64)(uintptr_t)out->address[0]);
          EXPECT_EQ(j.Dma(89)->buffer, (u64)(uintptr_t)out->address[1]);
          // The same BES word again on the same manager: destinations 545
          // and 546 keep what they had; a changed word disables them first.
          j.Dma(88)->Enable(true);
          j.Raw2Yuv();
          EXPECT_TRUE(j.Dma(88)->enable);
          j.r.dmaEnable[CVideoFlowVuno::DMA_BLK_BES] = 0x58;
          j.Raw2Yuv();
          EXPECT_FALSE(j.Dma(88)->enable);
          rig.flow->PrepareDmaYuv2Yuv(0, &j.r);
          EXPECT_EQ(j.Dma(89)->secondOffset, 64u);
          j.r.job[CVideoFlowVuno::JOB_BES0] = nullptr;
        }
        // The CTF reference restarting: the ping read is off, the pong is
        // written, and the configuration's restart bit is set.
        {
          Job j(rig);
          j.entry.buffRef.count = 1;
          j.entry.buffRef.buffers[0] = image;
          j.r.destinationEnable = 1u << 4;
          j.r.ctfLuma = 1;
          j.r.ctfRestart = 1;
          j.r.ctfWidth = 32;
          j.r.ctfHeight = 16;
          j.r.ctfPing = ping;
          j.r.ctfPong = pong;
          j.Dma(66)->Enable(true);
          j.Raw2Yuv();
          EXPECT_FALSE(j.Dma(66)->enable);
          EXPECT_TRUE(j.Dma(68)->enable);
          EXPECT_EQ(j.Dma(68)->buffer, (u64)(uintptr_t)pong->address[0]);
          u32 v = 0;
          rig.client->Config(0)->ReadRegValue(0xD160, &v);
          EXPECT_EQ(v & 1u, 1u);
          j.r.ctfPing = j.r.ctfPong = nullptr;
        }
        // Bit-perfect copy of stream 0 at 1920 x 1080: the chroma plane is
        // half as high; BAYER bit 1 without a buffer A programs nothing.
        {
          Job j(rig);
          j.entry.buffRef.count = 1;
          j.entry.buffRef.buffers[0] = image;
          j.r.dataSource = 19;
          j.r.outStrm[0][0] = {0, 0, 1920, 1080, 18, 0, 0, 0, 0};
          j.r.job[CVideoFlowVuno::JOB_BES0] = out;
          j.r.dmaEnable[CVideoFlowVuno::DMA_BLK_BAYER] = 2;
          j.Dma(55)->Enable(false);
          rig.flow->PrepareDmaSif2BesBitPerfect(0, &j.r);
          EXPECT_EQ(j.Dma(15)->buffer, (u64)(uintptr_t)image->address[0]);
          EXPECT_EQ(j.Dma(87)->height, 1080u);
          EXPECT_EQ(j.Dma(89)->height, 540u);
          EXPECT_FALSE(j.Dma(55)->enable);
          j.r.job[CVideoFlowVuno::JOB_BES0] = nullptr;
        }
        // Statistics: the window DMA from the descriptor, the others into the
        // pool-13 buffer at the offsets of pairs 1, 2, 5, 3, 4, 6.
        {
          auto* stats = new SharedPool("Stats0", 40, 1, {4096}, {0});
          rig.flow->BindBufferPool(0, 0, CVideoFlowVuno::POOL_STATS0, stats);
          Job j(rig);
          j.r.destinationEnable = 1u << 8;
          j.r.dmaEnable[CVideoFlowVuno::DMA_BLK_STAT] = 0xF7;  // bits 0-2, 4-7
          j.r.stats[0].buffer = image;
          j.r.stats[0].address = (u64)(uintptr_t)image->address[0];
          j.r.stats[0].width = 16;
          for (u32 p = 0; p < 6; p++) j.r.stats[0].pair[p] = {0x100u * (p + 1), 0x40u * (p + 1)};
          rig.flow->PrepareDmaStats(0, &j.r);
          CBuffer* b = j.r.job[CVideoFlowVuno::JOB_STATS0];
          ASSERT_NE(b, nullptr);
          u64 base = (u64)(uintptr_t)b->address[0];
          EXPECT_EQ(j.Dma(38)->buffer, (u64)(uintptr_t)image->address[0]);
          EXPECT_EQ(j.Dma(38)->width, 16u);
          struct {
            u32 dma, pair;
          } const want[] = {{39, 1}, {40, 2}, {42, 5}, {43, 3}, {44, 4}, {45, 6}};
          for (auto const& w : want) {
            EXPECT_EQ(j.Dma(w.dma)->buffer, base + 0x100u * w.pair) << "DMA " << w.dma;
            EXPECT_EQ(j.Dma(w.dma)->planeOffset >> j.Dma(w.dma)->sizeShift, 0x40u * w.pair) << "DMA " << w.dma;
          }
          // A part that would end past the buffer (a layout grown since the
          // pool was sized) is not written.
          j.r.stats[0].pair[5] = {4000, 200};
          b->Release();
          j.r.job[CVideoFlowVuno::JOB_STATS0] = nullptr;
          rig.flow->PrepareDmaStats(0, &j.r);
          b = j.r.job[CVideoFlowVuno::JOB_STATS0];
          ASSERT_NE(b, nullptr);
          EXPECT_FALSE(j.Dma(45)->enable);
          EXPECT_TRUE(j.Dma(40)->enable);
          // A job without a window does not leave the read of the last
          // job's table on.
          EXPECT_TRUE(j.Dma(38)->enable);
          j.r.stats[0].buffer = nullptr;
          b->Release();
          j.r.job[CVideoFlowVuno::JOB_STATS0] = nullptr;
          rig.flow->PrepareDmaStats(0, &j.r);
          EXPECT_FALSE(j.Dma(38)->enable);
          b = j.r.job[CVideoFlowVuno::JOB_STATS0];
          ASSERT_NE(b, nullptr);
          b->Release();
          j.r.job[CVideoFlowVuno::JOB_STATS0] = nullptr;
          rig.flow->BindBufferPool(0, 0, CVideoFlowVuno::POOL_STATS0, nullptr);
          delete stats;
        }
        // Multi-step mode 1, step 8: the colour block writes the pool-23
        // step buffer's plane 0 at twice the input size, then the channel
        // lets go of both step buffers.
        {
          auto* steps = new SharedPool("Steps", 41, 2, {1024, 1024, 1024, 1024}, {64, 64, 64, 64});
          auto* info = rig.flow->ChannelInfoGet(0);
          info->stepBuffer22 = steps->Get(0);
          info->stepBuffer23 = steps->Get(0);
          CBuffer* s23 = info->stepBuffer23;
          Job j(rig);
          j.r.multiStepMode = 1;
          j.r.stepIndex = 8;
          j.r.destinationEnable = 1u << 5;
          j.Raw2Yuv();
          EXPECT_EQ(j.Dma(76)->buffer, (u64)(uintptr_t)s23->address[0]);
          EXPECT_EQ(j.Dma(76)->width, 2 * kRawW);
          EXPECT_EQ(j.Dma(76)->format, 0x40u);
          EXPECT_EQ(info->stepBuffer22, nullptr);
          EXPECT_EQ(info->stepBuffer23, nullptr);
          EXPECT_EQ(steps->BufferInPoolGet(), 2);
          delete steps;
        }
        // No input buffer: the input DMA is off.
        {
          Job j(rig);
          j.Dma(14)->Enable(true);
          j.Raw2Yuv();
          EXPECT_FALSE(j.Dma(14)->enable);
        }
        for (CBuffer* b : {image, out, ping, pong}) b->Release();
      },
      {}, 10 * board::kSecond));
}

}  // namespace

namespace {

// Completions out of order: the later job is only marked done; the earlier
// one's completion outputs both, in order. The engine's own late
// completions then find nothing and change nothing.
TEST_F(FlowOnBoard, JobsCompleteInSubmissionOrderWhateverOrderTheirCompletionsCome) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        rig.SetupAndStart(0);
        isp::Model().InjectJobStall(18, true);
        rig.PostFrame(0, 1, rig.RawFrame(1));
        rig.PostFrame(0, 2, rig.RawFrame(2));
        auto* info = rig.flow->ChannelInfoBaseGet(0);
        ASSERT_TRUE(rig.WaitFor([&] { return info->jobsPending == 2; }));
        u32 id = rig.flow->FlowId();
        rig.flow->ProcessIspEngJobDone(FlowJobId(id, 0, 1, 0, 0));
        EXPECT_EQ(info->jobsDone, 0u);
        EXPECT_EQ(rig.control->Count(FLOWBASE_OUTPUT_ALG_DATA), 0u);
        rig.flow->ProcessIspEngJobDone(FlowJobId(id, 0, 0, 0, 0));
        EXPECT_EQ(info->jobsDone, 2u);
        EXPECT_EQ(info->jobsPending, 0u);
        ASSERT_TRUE(rig.WaitFor([&] { return rig.control->Count(FLOWBASE_OUTPUT_ALG_DATA) == 2; }));
        u32 first = 0, second = 0;
        std::memcpy(&first, rig.control->got[0].extra + 4, 4);
        std::memcpy(&second, rig.control->got[1].extra + 4, 4);
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(second, 2u);
        isp::Model().InjectJobStall(18, false);
        KS_delay(0, 20);
        EXPECT_EQ(info->jobsDone, 2u);
        EXPECT_EQ(rig.control->Count(FLOWBASE_OUTPUT_ALG_DATA), 2u);
        EXPECT_EQ(rig.flow->PplInfoPoolFree(), 16u);
      },
      {}, 10 * board::kSecond));
}

}  // namespace

namespace {

// Multi-pass HDR (pass mode 3, two passes): pass 0 runs on the engine and
// is kept after its completion; pass 1 needs no hardware and goes out with
// pass 0's back-end output, and both records are freed with it.
TEST_F(FlowOnBoard, AMultiPassFrameOutputsItsFirstPassAndFreesBothPasses) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        sFlowBaseSetupInfo s = rig.SetupInfo();
        EXPECT_EQ(rig.flow->SetupFlow(&s, 0), 0);
        rig.flow->ConfigureMultiPassMultiStep((eMultiPassMode)3, 2, (eMultiStepMode)0, 1, 0);
        rig.flow->ConfigOutStreamSelect(FLOWBASE_OUT_STRM_BES, 0, 0, true, true);
        sFlowBaseStartInfo start;
        std::memset(&start, 0, sizeof start);
        EXPECT_EQ(rig.flow->StartFlow(&start, 0), 0);
        auto* info = rig.flow->ChannelInfoBaseGet(0);
        auto post = [&](u32 frame, u8 pass) {
          lumoMsgBuffRef m;
          std::memset(&m, 0, sizeof m);
          m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, frame, LUMO_MSG_PAYLOAD_MAX);
          m.count = 1;
          m.buffers[0] = rig.RawFrame(frame);
          sFrameExtraInfo x;
          std::memset(&x, 0, sizeof x);
          x.frameNumber = frame;
          x.streamIndex = pass;
          std::memcpy(m.extra, &x, sizeof x);
          rig.Pipe(0, FILTER_ALGOCONTROL, 1)->Post(reinterpret_cast<lumoMsg*>(&m), 0);
          m.buffers[0]->Release();
        };
        post(5, 0);
        ASSERT_TRUE(rig.WaitFor([&] { return info->jobsDone == 1; }));
        EXPECT_EQ(info->pplInfoQ2->Count(), 1u);  // pass 0 kept
        EXPECT_TRUE(rig.manager.given.empty());   // no frame output yet
        EXPECT_EQ(info->seqNum, 0u);              // the frame is not complete
        // Pass 1 has no destinations: no hardware job.
        rig.flow->EnableOptionalPipeDst(0, 0);
        u64 jobs = isp::Model().JobsDone();
        post(5, 1);
        ASSERT_TRUE(rig.WaitFor([&] { return !rig.manager.given.empty(); }));
        EXPECT_EQ(isp::Model().JobsDone(), jobs);
        EXPECT_EQ(info->jobsDone, 2u);
        EXPECT_EQ(info->seqNum, 1u);
        ASSERT_FALSE(rig.manager.given[0].buffers.empty());
        EXPECT_EQ(rig.manager.given[0].buffers[0]->pool, rig.bes[0]);  // pass 0's output
        EXPECT_EQ(info->pplInfoQ2->Count(), 0u);
        KS_delay(0, 2);
        EXPECT_EQ(rig.flow->PplInfoPoolFree(), 16u);
        EXPECT_EQ(rig.bes[0]->BufferInPoolGet(), 3);
        EXPECT_EQ(rig.raw->BufferInPoolGet(), 4);
      },
      {}, 10 * board::kSecond));
}

// A channel that is not running keeps its frames; the eighth queued one
// pushes the oldest out as a drop with its notice.
TEST_F(FlowOnBoard, AFullInputQueueDropsItsOldestFrame) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        auto* extraRaw = new SharedPool("Raw8", 1, 8, {kRawStride * kRawH}, {kRawStride});
        for (u32 f = 0; f < 8; f++) {
          CBuffer* b = extraRaw->Get(0);
          ASSERT_NE(b, nullptr);
          rig.PostFrame(0, 100 + f, b);
          KS_delay(0, 1);
        }
        auto* info = rig.flow->ChannelInfoBaseGet(0);
        EXPECT_EQ(info->inputQ->Count(), 7u);
        ASSERT_EQ(rig.control->Count(FLOWBASE_OUTPUT_ALG_DATA), 1u);
        auto const& n = rig.control->got[0];
        u32 frame = 0;
        std::memcpy(&frame, n.extra + 4, 4);
        EXPECT_EQ(frame, 100u);
        EXPECT_EQ(n.extra[12], 1);  // a drop notice
        EXPECT_EQ(extraRaw->BufferInPoolGet(), 1);
        delete rig.flow;  // the flow lets go of what it queued
        rig.flow = nullptr;
        EXPECT_EQ(extraRaw->BufferInPoolGet(), 8);
        delete extraRaw;
      },
      {}, 10 * board::kSecond));
  EXPECT_TRUE(Has("inputFrameBufQ is full"));
}

}  // namespace

namespace {

// With the region-of-interest service present the displayed preview gets
// its overlays, and the dump counter lets exactly that many frames go to
// host files.
TEST_F(FlowOnBoard, ThePreviewDumpCounterTakesExactlyItsNumberOfFrames) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        CROIService roi("ROISvc", nullptr, 8, 0);
        rig.SetupAndStart(0);
        CROIService::dumpDrawBufferY = 2;
        std::vector<u8> left;
        for (u32 f = 0; f < 3; f++) {
          rig.PostFrame(0, f, rig.RawFrame(f));
          ASSERT_TRUE(rig.WaitFor([&] { return rig.manager.given.size() == f + 1; }));
          left.push_back(CROIService::dumpDrawBufferY);
        }
        EXPECT_EQ(left, (std::vector<u8>{1, 0, 0}));
      },
      {}, 10 * board::kSecond));
}

}  // namespace

namespace {

// Drops within the grace count after channel start count in the total but
// not in the 256-frame window; the window is reported on a frame number
// whose low byte is 0, and starts again.
TEST_F(FlowOnBoard, DropsAfterTheGraceCountAreReportedEvery256Frames) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        rig.SetupAndStart(1);
        auto* info = rig.flow->ChannelInfoBaseGet(1);
        EXPECT_EQ(info->dropGrace, 30u);
        std::vector<CBuffer*> held;
        while (CBuffer* b = rig.bes[1]->Get(0)) held.push_back(b);
        rig.PostFrame(1, 1, rig.RawFrame(1));  // dropped: no output buffer yet
        KS_delay(0, 2);
        EXPECT_EQ(info->framesDropped, 1u);
        EXPECT_EQ(info->windowDrops, 0u);
        info->seqNum = 40;  // past the grace count (each arrival counts one more)
        rig.PostFrame(1, 2, rig.RawFrame(2));
        KS_delay(0, 2);
        EXPECT_EQ(info->framesDropped, 2u);
        EXPECT_EQ(info->windowDrops, 1u);
        rig.PostFrame(1, 256, rig.RawFrame(3));
        KS_delay(0, 2);
        EXPECT_EQ(info->windowDrops, 1u);  // the report reset it, then this frame dropped too
        for (CBuffer* b : held) b->Release();
      },
      {}, 10 * board::kSecond));
  EXPECT_TRUE(Has("flow=0, ch=1 seq=41: 1 frames dropped over last 256 frames"));
}

}  // namespace

namespace {

// A job the engine refuses (a register configuration the client does not
// have) would never complete: the frame goes as a drop and the channel
// keeps running.
TEST_F(FlowOnBoard, AJobTheEngineRefusesIsDroppedAndTheChannelGoesOn) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        sFlowBaseSetupInfo s = rig.SetupInfo();
        EXPECT_EQ(rig.flow->SetupFlow(&s, 0), 0);
        sFlowBaseStartInfo start;
        std::memset(&start, 0, sizeof start);
        start.regConfigIndex = 9;
        EXPECT_EQ(rig.flow->StartFlow(&start, 0), 0);
        rig.PostFrame(0, 1, rig.RawFrame(1));
        ASSERT_TRUE(rig.WaitFor([&] { return rig.control->Count(FLOWBASE_OUTPUT_ALG_DATA) == 1; }));
        auto* info = rig.flow->ChannelInfoBaseGet(0);
        EXPECT_EQ(rig.control->got[0].extra[12], 1);  // a drop notice
        EXPECT_EQ(info->jobsPending, 0u);
        EXPECT_EQ(info->dmaMgrQ->Count(), 3u);
        EXPECT_EQ(rig.bes[0]->BufferInPoolGet(), 3);
        // The next frame, on a configuration the client has, runs.
        start.regConfigIndex = 1;
        EXPECT_EQ(rig.flow->StartFlow(&start, 0), 0);
        rig.PostFrame(0, 2, rig.RawFrame(2));
        ASSERT_TRUE(rig.WaitFor([&] { return !rig.manager.given.empty(); }));
        EXPECT_EQ(info->jobsDone, 1u);
      },
      {}, 10 * board::kSecond));
  EXPECT_TRUE(Has("refused by the engine, frame=1 dropped"));
}

}  // namespace

namespace {

// Two back-end streams, the second on scaler 1 at a smaller size: both
// outputs reach the sink, each the raw frame scaled to its own size.
TEST_F(FlowOnBoard, TwoBackEndStreamsEachGetTheFrameAtTheirOwnSize) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        sFlowBaseSetupInfo s = rig.SetupInfo();
        s.besStreamCount = 2;
        s.stream[1] = {0, 0, 16, 8, kOutFormat, 0, 0, 2 | 1u << 4, 0};
        EXPECT_EQ(rig.flow->SetupFlow(&s, 0), 0);
        EXPECT_EQ(s.destinationEnable, 3u << 6);  // BES brings AUX along
        sFlowBaseStartInfo start;
        std::memset(&start, 0, sizeof start);
        EXPECT_EQ(rig.flow->StartFlow(&start, 0), 0);
        CBuffer* image = rig.RawFrame(4);
        std::vector<u8> big = ExpectedLuma(image), small(kOutStride * 8, 0);
        isp::RawToLuma(static_cast<u8 const*>(image->address[0]), kRawW, kRawH, kRawStride, kRawFormat, small.data(),
                       16, 8, kOutStride, kOutFormat);
        rig.PostFrame(0, 1, image);
        ASSERT_TRUE(rig.WaitFor([&] { return !rig.manager.given.empty(); }));
        auto const& g = rig.manager.given[0].buffers;
        ASSERT_EQ(g.size(), 3u);  // slots 0, 2 and 4: stream 0, stream 1, the input
        EXPECT_EQ(std::memcmp(g[0]->address[0], big.data(), big.size()), 0);
        EXPECT_EQ(std::memcmp(g[1]->address[0], small.data(), small.size()), 0);
        EXPECT_EQ(g[2], image);
        EXPECT_NE(g[0], g[1]);
      },
      {}, 10 * board::kSecond));
}

}  // namespace

namespace {

// Decimation mode 4 in a frame's metadata: the second back-end stream gets
// a buffer (and goes to the sink) exactly on the frames the decimation
// service's slot 17 lets run, at the rate the metadata gives.
TEST_F(FlowOnBoard, DecimationModeFourOutputsTheSecondStreamOnTheFramesTheServiceSelects) {
  ASSERT_TRUE(RunInTask(
      [&] {
        u32 const kFrames = 6;
        auto configure = [](CPipelineDecimationService& d) {
          s32 index = -1, set = -1;
          EXPECT_EQ(d.AddOrModifyOneConfig(17, 0, 0x1, 3, &index, &set), 0);  // one frame in three
        };
        std::vector<bool> runs;
        {
          CPipelineDecimationService oracle("Oracle", nullptr, 2, 32);
          configure(oracle);
          for (u32 f = 0; f < kFrames; f++) {
            float interval = 0;
            s32 index = -1, set = -1;
            runs.push_back(oracle.IsSlotReadyToRun(17, 0, f, &interval, &index, 1.0f, &set));
          }
        }
        ASSERT_NE(std::count(runs.begin(), runs.end(), true), (long)kFrames);  // some frames are skipped
        ASSERT_NE(std::count(runs.begin(), runs.end(), true), 0);
        CPipelineDecimationService decimation("Decimation", nullptr, 2, 32);
        configure(decimation);
        Rig rig;
        sFlowBaseSetupInfo s = rig.SetupInfo();
        s.besStreamCount = 2;
        s.stream[1] = {0, 0, 16, 8, kOutFormat, 0, 0, 2 | 1u << 4, 0};
        EXPECT_EQ(rig.flow->SetupFlow(&s, 0), 0);
        sFlowBaseStartInfo start;
        std::memset(&start, 0, sizeof start);
        EXPECT_EQ(rig.flow->StartFlow(&start, 0), 0);
        for (u32 f = 0; f < kFrames; f++) {
          CBuffer* m = rig.meta->Get(0);
          ASSERT_NE(m, nullptr);
          auto* p = static_cast<u8*>(m->address[0]);
          std::memset(p, 0, CVideoFlowVuno::kMetaFlowAreaEnd);
          u32 mode = 4;
          float rate = 1.0f;
          std::memcpy(p + CVideoFlowVuno::kMetaDecimationMode, &mode, 4);
          std::memcpy(p + CVideoFlowVuno::kMetaRateFloat, &rate, 4);
          rig.PostFrame(0, f, rig.RawFrame(f), m);
          ASSERT_TRUE(rig.WaitFor([&] { return rig.manager.given.size() == f + 1; }));
          EXPECT_EQ(rig.manager.given[f].buffers.size(), runs[f] ? 3u : 2u) << "frame " << f;
        }
      },
      {}, 10 * board::kSecond));
}

}  // namespace

namespace {

// The keep flag of a multi-pass frame: pass 0's select-1 output is kept by
// the channel and handed out with the frame's last pass (slot 7), then
// released with it.
TEST_F(FlowOnBoard, AKeptBufferGoesOutWithTheLastPassOfTheFrame) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Rig rig;
        auto* bayer = new SharedPool("Bayer", 5, 2, {1024}, {64});
        rig.flow->BindBufferPool(0, 0, CVideoFlowVuno::POOL_BAYER, bayer);
        sFlowBaseSetupInfo s = rig.SetupInfo(3);  // no hardware job
        EXPECT_EQ(rig.flow->SetupFlow(&s, 0), 0);
        rig.flow->ConfigureMultiPassMultiStep((eMultiPassMode)1, 2, (eMultiStepMode)0, 1, 0);
        rig.flow->ConfigOutStreamSelect(FLOWBASE_OUT_STRM_BAYER, 0, 0, true, false);
        sFlowBaseStartInfo start;
        std::memset(&start, 0, sizeof start);
        EXPECT_EQ(rig.flow->StartFlow(&start, 0), 0);
        CBuffer* image = rig.RawFrame(1);
        for (u8 pass = 0; pass < 2; pass++) {
          CBuffer* m = rig.meta->Get(0);
          auto* p = static_cast<u8*>(m->address[0]);
          std::memset(p, 0, CVideoFlowVuno::kMetaFlowAreaEnd);
          p[CVideoFlowVuno::kMetaKeepFlag] = 1;
          lumoMsgBuffRef msg;
          std::memset(&msg, 0, sizeof msg);
          msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, pass, LUMO_MSG_PAYLOAD_MAX);
          msg.count = 2;
          msg.buffers[0] = image;
          msg.buffers[1] = m;
          sFrameExtraInfo x;
          std::memset(&x, 0, sizeof x);
          x.frameNumber = 8;
          x.streamIndex = pass;
          std::memcpy(msg.extra, &x, sizeof x);
          rig.Pipe(0, FILTER_ALGOCONTROL, 1)->Post(reinterpret_cast<lumoMsg*>(&msg), 0);
          m->Release();
          KS_delay(0, 2);
          if (pass == 0) {
            EXPECT_NE(rig.flow->ChannelInfoGet(0)->keptBuffer, nullptr);
            EXPECT_EQ(bayer->BufferInPoolGet(), 1);
          }
        }
        image->Release();
        ASSERT_TRUE(rig.WaitFor([&] { return !rig.manager.given.empty(); }));
        auto const& g = rig.manager.given[0].buffers;
        ASSERT_EQ(g.size(), 2u);  // slot 4, the input, and slot 7, the kept buffer
        EXPECT_EQ(g[0], image);
        EXPECT_EQ(g[1]->pool, bayer);
        EXPECT_EQ(rig.flow->ChannelInfoGet(0)->keptBuffer, nullptr);
        KS_delay(0, 2);
        EXPECT_EQ(bayer->BufferInPoolGet(), 2);
        EXPECT_EQ(rig.flow->PplInfoPoolFree(), 16u);
        rig.flow->BindBufferPool(0, 0, CVideoFlowVuno::POOL_BAYER, nullptr);
        delete bayer;
      },
      {}, 10 * board::kSecond));
}

}  // namespace

namespace {

// The prescale words of a frame's 10,744-byte record (the flow's share, as
// image capture writes it for a lit projector frame): the copy goes out on
// the prescale output with the raw frame in its first slot and the record in
// its second only when it is asked for, forced or triggered, and enabled.
TEST_F(FlowOnBoard, APrescaledCopyGoesOutWhenTheRecordAsksForIt) {
  ASSERT_TRUE(RunInTask(
      [&] {
        struct Case {
          u32 request;
          u8 force;
          i32 trigger;
          u32 enable;
          bool sent;
        };
        Case const cases[] = {
            {1, 1, -1, 1, true}, {1, 0, 5, 1, true}, {1, 0, -1, 1, false}, {1, 1, -1, 0, false}, {0, 1, -1, 1, false},
        };
        Rig rig;
        rig.SetupAndStart(0);
        u32 f = 0;
        for (Case const& c : cases) {
          SCOPED_TRACE(f);
          CBuffer* m = rig.meta->Get(0);
          ASSERT_NE(m, nullptr);
          ASSERT_EQ(m->size[0], sizeof(sMetaData));
          auto* r = static_cast<sMetaData*>(m->address[0]);
          std::memset(r, 0, sizeof *r);
          sFlowFrameMeta* w = FlowFrameMeta(r);
          w->prescaleRequest = c.request, w->prescaleForce = c.force, w->prescaleTrigger = c.trigger;
          w->prescaleEnable = c.enable;
          CBuffer* image = rig.RawFrame(f);
          size_t const before = rig.control->Count(FLOWBASE_OUTPUT_RSCL_PRESCALE);
          rig.PostFrame(0, f, image, m);
          ++f;
          ASSERT_TRUE(rig.WaitFor([&] { return rig.manager.given.size() == f; }));
          KS_delay(0, 2);
          ASSERT_EQ(rig.control->Count(FLOWBASE_OUTPUT_RSCL_PRESCALE), before + (c.sent ? 1 : 0));
          if (!c.sent) continue;
          // The last prescale post (the frame's algorithm data may follow it).
          auto it = std::find_if(rig.control->got.rbegin(), rig.control->got.rend(), [](auto const& g) {
            return g.output == (unsigned long)FLOWBASE_OUTPUT_RSCL_PRESCALE;
          });
          ASSERT_NE(it, rig.control->got.rend());
          auto const& p = *it;
          ASSERT_EQ(p.buffers.size(), 5u);
          EXPECT_EQ(p.buffers[0], image);
          EXPECT_EQ(p.buffers[1], m);
        }
      },
      {}, 10 * board::kSecond));
}

}  // namespace
