// A host driver's session with one camera channel, on the booted board with
// the host model and the ISP engine and its model: the image flow builds and
// binds the channel's graph, the host lends the output buffers over
// "BUF_H2T", processing control's side (played here) sets the video flow up
// and posts a raw frame placed in shared memory; the job runs on the engine
// and its outputs reach the host through the output sync sink. Then stop,
// unbind, tear-down, the pool's buffers back on "BUF_T2H", and the same
// channel set up again with nothing left over.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/Flow/CVideoFlowVuno.h"
#include "fwtest/board_test.h"
#include "fwtest/jobs.h"
#include "isp_model.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

constexpr u32 kRawW = 64, kRawH = 32, kRawStride = 128, kRawFormat = 2;  // 12-bit samples in two bytes
constexpr u32 kOutW = 32, kOutH = 16, kOutStride = 64, kOutFormat = 18;  // 8-bit luma and chroma planes
constexpr u32 kLumaBytes = kOutStride * kOutH, kChromaBytes = kOutStride * kOutH / 2;
constexpr u32 kHostPool = 1;  // the preview pool's index on "BUF_H2T"
constexpr u32 kLent = 3;

// What the firmware keeps between steps.
struct World {
  CIspEngineServerVuno* server = nullptr;
  CBufferPoolDynamicManagerSynch* man = nullptr;
  CImageFlowVuno* flow = nullptr;
  CBufferPoolDynamic* preview = nullptr;
  CBufferPoolStatic* raw = nullptr;  // the capture's raw frames, in shared memory
};
World gW;

// Counts that must come back to where they were.
struct Counts {
  u64 heap, hostBlocks;
  long semaphores, mailboxes;
  bool operator==(Counts const&) const = default;
};
Counts CountsNow() {
  return {heap_space_allocated(), CSharedMemory::instance->Outstanding(), (long)CSemaphorePool::instance->Available(),
          (long)CMailboxPool::instance->Available()};
}
std::string Show(Counts const& c) {
  char s[160];
  std::snprintf(s, sizeof s, "heap %llu B, host blocks %llu, semaphores free %ld, mailboxes free %ld",
                (unsigned long long)c.heap, (unsigned long long)c.hostBlocks, c.semaphores, c.mailboxes);
  return s;
}

CBufferPoolStatic* RawPool(unsigned long count) {
  unsigned long size[4] = {kRawStride * kRawH, 0, 0, 0}, align[4] = {64, 64, 64, 64}, stride[4] = {kRawStride, 0, 0, 0};
  unsigned long bytes = CBufferPoolStatic::PoolSizeGet(count, 1, size, align);
  u32 handle = 0;
  void* memory = CSharedMemory::Malloc(bytes, 0x52415746, 0, &handle, 0, "rawframes", 1);
  return new CBufferPoolStatic("RawFrames", nullptr, memory, bytes, count, 1, size, align, stride);
}

// The set-up that processing control gives the video flow for a
// raw-to-YUV channel with one back-end stream to the sink.
sFlowBaseSetupInfo SetupInfo(CImageFlowVuno* flow, u32 ch, u32 pipelineMode) {
  sFlowBaseSetupInfo s;
  std::memset(&s, 0, sizeof s);
  s.input.width = kRawW;
  s.input.height = kRawH;
  s.input.dmaFormat = kRawFormat;
  s.input.packType = 1;
  s.input.dataSource = kDataSourceUnset;
  s.outputSelect = FLOWBASE_OUT_STRM_BES;
  s.pipelineMode = pipelineMode;
  s.passCount = 1;
  s.besStreamCount = 1;
  s.client = flow->ChannelDescrVunoGet(ch)->pIspEngClient;
  s.destinationEnable = 1u << 7;
  s.stream[0] = {0, 0, kOutW, kOutH, kOutFormat, 0, 0, 2 /* to sink */, 0};
  return s;
}

CVideoFlowVuno* VFlow() { return static_cast<CVideoFlowVuno*>(gW.flow->VideoFlowGet()); }

class ImageFlowSession : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    gW = World{};
    BootEnvironment({}, [] { fwtest::SpawnJobTask(8192); });
    ASSERT_TRUE(RunUntil([&] {
      return host->Running() && host->TerminalText().find("mmu logger : ") != std::string::npos;
    })) << host->Failure();
    // Power-on and the first host start, as the controller runs them: the
    // engine, the host buffer manager, the image flow and its back end.
    Fw([] {
      EXPECT_EQ(CIspHWRegConfigVuno::Init(4, 10), 0);
      EXPECT_EQ(CIspFDRegConfigVuno::Init(8), 0);
      gW.server = new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
      CEnvironment* env = CEnvironment::instance;
      gW.man = new CBufferPoolDynamicManagerSynch("ISPPoolMan", env, 40, env->ChannelManagerGet("BUF_H2T"),
                                                  env->ChannelIndexGet("BUF_H2T"), env->ChannelManagerGet("BUF_T2H"),
                                                  env->ChannelIndexGet("BUF_T2H"), 62, true);
      gW.flow = new CImageFlowVuno("Flow", nullptr, 40, gW.man, 4);
      ASSERT_EQ(gW.flow->CreateProcessBackEnd(), 0);
      ASSERT_EQ(gW.flow->Setup(), 0);
      ASSERT_EQ(gW.flow->SetupAE(), 0);
      ASSERT_EQ(gW.flow->SetupAWB(), 0);
      ASSERT_EQ(gW.flow->Start(), 0);
      gW.raw = RawPool(2);
    });
  }
  void Fw(std::function<void()> fn, board::Time limit = 10 * board::kSecond) {
    ASSERT_TRUE(fwtest::RunJob(*this, std::move(fn), limit)) << host->TerminalText();
  }
  // The host lends one two-plane buffer of the given plane sizes.
  void Lend(u32 tag, u32 luma = kLumaBytes, u32 chroma = kChromaBytes) {
    host::BufferDescriptor d;
    d.planes = 2;
    d.pool = kHostPool;
    d.tag = tag;
    d.size[0] = luma;
    d.size[1] = chroma;
    d.plane[0] = host->Memory().Allocate(luma, 0x50524556u);
    d.plane[1] = host->Memory().Allocate(chroma, 0x50524556u);
    size_t before = host->h2tAnswers.size();
    ASSERT_NE(host->LendRecord({d}), 0u);
    ASSERT_TRUE(RunUntil([&] { return host->h2tAnswers.size() > before; }));
  }

  // The controller's channel set-up: the graph, the host pool, the binding.
  static void ChannelUp(u32 ch, unsigned long lumaBytes = kLumaBytes) {
    CImageFlowVuno* f = gW.flow;
    ASSERT_EQ(f->Init(ch), 0);
    f->WaitHardware(ch);
    f->BindICMotionCapture(ch);
    f->ChannelSetup(ch, 3);
    ASSERT_NE(f->ChannelDescrGet(ch)->pipe, nullptr);
    unsigned long size[4] = {lumaBytes, kChromaBytes, 0, 0}, align[4] = {64, 64, 0, 0},
                  stride[4] = {kOutStride, kOutStride, 0, 0};
    gW.preview = new CBufferPoolDynamic("Preview", gW.man, gW.man, false, kHostPool, 4, 2, size, align, stride, true);
    ASSERT_EQ(f->BindDynamicBufferPool(ch, IMAGEFLOW_DYN_POOL_PREVIEW, gW.preview), 0);
    ASSERT_EQ(f->Bind(ch), 0);
    ASSERT_EQ(f->MakeFlowConnection(ch, 0, 0, false), 0);
    f->StreamingModeSet(ch, 0, false, false);
  }
  // Tear-down as the controller does it; the pool's buffers go home.
  static void ChannelDown(u32 ch) {
    CImageFlowVuno* f = gW.flow;
    f->Unbind(ch);
    f->BindDynamicBufferPool(ch, IMAGEFLOW_DYN_POOL_PREVIEW, nullptr);
    EXPECT_EQ(f->ChannelTearDown(ch), 0);
    EXPECT_EQ(f->DeInit(ch), 0);
    for (CBuffer* b = gW.preview->Get(0); b != nullptr; b = gW.preview->Get(0)) b->Release();
    delete gW.preview;
    gW.preview = nullptr;
  }
  // Processing control's side: set-up and start of the video flow's channel.
  static void FlowStart(u32 ch, u32 pipelineMode = 0) {
    sFlowBaseSetupInfo s = SetupInfo(gW.flow, ch, pipelineMode);
    EXPECT_EQ(VFlow()->SetupFlow(&s, ch), 0);
    sFlowBaseStartInfo start;
    std::memset(&start, 0, sizeof start);
    start.regConfigIndex = (u16)ch;
    EXPECT_EQ(VFlow()->StartFlow(&start, ch), 0);
  }
  static void FlowStop(u32 ch) {
    EXPECT_EQ(VFlow()->StopFlow(ch), 0);
    EXPECT_EQ(VFlow()->ExitFlow(ch), 0);
  }
  // A raw frame in shared memory, posted as processing control posts it.
  static CBuffer* PostRawFrame(u32 ch, u32 frame) {
    CBuffer* b = gW.raw->Get(0);
    if (b == nullptr) return nullptr;
    auto* p = static_cast<u16*>(b->address[0]);
    for (u32 y = 0; y < kRawH; y++)
      for (u32 x = 0; x < kRawW; x++) p[y * (kRawStride / 2) + x] = u16((x * 61 + y * 97 + frame * 13) & 0xFFF);
    lumoMsgBuffRef m;
    std::memset(&m, 0, sizeof m);
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, frame, LUMO_MSG_PAYLOAD_MAX);
    m.count = 1;
    m.buffers[0] = b;
    sFrameExtraInfo x;
    std::memset(&x, 0, sizeof x);
    x.frameNumber = frame;
    std::memcpy(m.extra, &x, sizeof x);
    CPipe* in = gW.flow->ChannelPipeGet(ch, FILTER_ALGOCONTROL, 1);
    EXPECT_NE(in, nullptr);
    if (in == nullptr || in->Post(reinterpret_cast<lumoMsg*>(&m), 0) != 0) {
      b->Release();
      return nullptr;
    }
    b->Release();
    return b;
  }
};

TEST_F(ImageFlowSession, OneFrameThroughTheChannelAndSetUpAgainWithNothingLeftOver) {
  Counts start{}, afterFirst{}, afterSecond{};
  std::vector<u8> expected;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    size_t const returnedBefore = host->returned.size();
    Fw([&] {
      if (round == 0) start = CountsNow();
      ChannelUp(0);
      gW.flow->ChannelStart(0, 0);
      EXPECT_EQ(gW.flow->ChannelDescrGet(0)->streaming, 1u);
    });
    for (u32 k = 0; k < kLent; k++) Lend(0x100 * (round + 1) + k);
    u64 const jobsBefore = isp::Model().JobsDone();
    board::Time const posted = board::Now();  // the flow's set-up, start and the frame follow
    Fw([&] {
      EXPECT_EQ(gW.preview->BufferInPoolGet(), (long)kLent);
      FlowStart(0);
      EXPECT_EQ(VFlow()->ChannelStateGet(0), (u32)FLOW_CH_RUNNING);
      CBuffer* frame = PostRawFrame(0, 7);
      ASSERT_NE(frame, nullptr);
      expected.assign(kLumaBytes, 0);
      isp::RawToLuma(static_cast<u8 const*>(frame->address[0]), kRawW, kRawH, kRawStride, kRawFormat, expected.data(),
                     kOutW, kOutH, kOutStride, kOutFormat);
    });
    // The sink hands the frame's back-end output to the host.
    ASSERT_TRUE(RunUntil([&] { return host->returned.size() > returnedBefore; }, 2 * board::kSecond))
        << host->TerminalText();
    board::Time const delivered = board::Now();
    EXPECT_EQ(isp::Model().JobsDone(), jobsBefore + 1);
    host::BufferRecord const out = host->returned[returnedBefore];
    ASSERT_GE(out.descriptors.size(), 1u);
    host::BufferDescriptor const& d = out.descriptors[0];
    EXPECT_EQ(d.pool, kHostPool);
    EXPECT_EQ(d.tag, 0x100u * (round + 1));  // the first lent buffer
    ASSERT_EQ(d.planes, 2u);
    std::vector<u8> luma(kLumaBytes);
    std::memcpy(luma.data(), reinterpret_cast<u8 const*>(uintptr_t(d.plane[0])), kLumaBytes);
    EXPECT_EQ(luma, expected);
    EXPECT_NE(expected[kOutStride * 5 + 7], expected[kOutStride * 9 + 20]);  // a picture, not a fill
    // The video flow's status report, read by the host through the debug
    // agent: the object by name, then its information.
    std::vector<u8> const byName = host->Debug(
        5, [](uint8_t* p) { std::strcpy(reinterpret_cast<char*>(p + 12), "FlowVFlow"); }, 56);
    ASSERT_GE(byName.size(), 56u);
    EXPECT_EQ(byName[6] | byName[7] << 8, 0);  // status: done
    u32 handle = 0;
    std::memcpy(&handle, &byName[44], sizeof handle);
    ASSERT_NE(handle, 0u);
    std::string const report = host->DebugText(9, handle);
    for (char const* line :
         {"flow=0,ch=0,inFrameQSize=0,ispJobQSize=0,pplInfoQSize=0(2nd:0), dmaMgrQSize=3",
          "seqNum=1, jobDoneCnt=1, jobPendingCnt=0, frameDropped=0, oppMissed=0",
          "BesProc outStrm[0]:strmId=0, scl=0, width=32,height=16,x=0,y=0,dmaFmt=18,pType=0,2Sink=1"})
      EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    Fw([&] {
      CFlowBase::sChannelInfoBase const* info = VFlow()->ChannelInfoBaseGet(0);
      EXPECT_EQ(info->jobsDone, 1u);
      EXPECT_EQ(info->jobsPending, 0u);
      EXPECT_EQ(info->framesDropped, 0u);
      FlowStop(0);
      EXPECT_EQ(gW.flow->ChannelStop(0), 0);
      ChannelDown(0);
      EXPECT_EQ(CObject::GetByName("FlowICOut00"), nullptr);
      EXPECT_EQ(CObject::GetByName("FlowFDProcVuno00"), nullptr);
      EXPECT_EQ(CObject::GetByName("Preview"), nullptr);
      KS_delay(0, 2);
      EXPECT_EQ(gW.raw->BufferInPoolGet(), 2);
    });
    // Every lent buffer is back with the host: the delivered one and the
    // unused ones the tear-down returned.
    ASSERT_TRUE(RunUntil(
        [&] {
          size_t n = 0;
          for (size_t i = returnedBefore; i < host->returned.size(); i++) n += host->returned[i].descriptors.size();
          return n >= kLent;
        },
        2 * board::kSecond));
    std::vector<u64> tags;
    for (size_t i = returnedBefore; i < host->returned.size(); i++)
      for (auto const& r : host->returned[i].descriptors)
        if (r.pool == kHostPool) tags.push_back(r.tag);
    std::sort(tags.begin(), tags.end());
    u64 const base = 0x100u * (round + 1);
    EXPECT_EQ(tags, (std::vector<u64>{base, base + 1, base + 2}));
    Fw([&] { (round == 0 ? afterFirst : afterSecond) = CountsNow(); });
    std::printf("round %d: flow set-up, start and frame to its delivery to the host %.3f ms (virtual); %s\n", round,
                double(delivered - posted) / double(board::kMillisecond),
                Show(round == 0 ? afterFirst : afterSecond).c_str());
  }
  std::printf("before the first set-up: %s\n", Show(start).c_str());
  // Host memory, semaphores and mailboxes are back where they started. The
  // heap grows once, by the host buffer manager's table of the buffers it
  // holds for the pool, made at the pool's first lend and kept for the
  // manager's life; the second life leaves the heap exactly as the first.
  EXPECT_EQ(afterFirst.hostBlocks, start.hostBlocks);
  EXPECT_EQ(afterFirst.semaphores, start.semaphores);
  EXPECT_EQ(afterFirst.mailboxes, start.mailboxes);
  EXPECT_EQ(afterSecond, afterFirst) << Show(afterSecond) << " vs " << Show(afterFirst);
  std::printf("heap kept by the first life (the manager's table): %lld B\n",
              (long long)afterFirst.heap - (long long)start.heap);
}

// Bad set-ups from processing control and the host, each on a channel that
// then comes down with nothing left over: an unknown pipeline mode is
// refused at set-up (the channel stays idle and takes no DMA manager), a
// host pool whose buffers cannot hold the back-end output is refused at
// start (the channel stays set up and runs no job). A frame posted to the
// refused channel runs no job and its buffer comes back at exit.
TEST_F(ImageFlowSession, BadSetUpsAreRefusedAndLeaveNothingBehind) {
  struct Row {
    char const* what;
    u32 pipelineMode;
    unsigned long lumaBytes;  // the host pool's plane 0
    u32 state;                // of the video flow's channel after start
    char const* line;         // what the terminal says, null: nothing
  } const rows[] = {
      {"a good set-up", 0, kLumaBytes, FLOW_CH_RUNNING, nullptr},
      {"pipeline mode 4", 4, kLumaBytes, FLOW_CH_IDLE, "ch=0 pipeline mode 4 has no set-up: refused"},
      {"pipeline mode 9", 9, kLumaBytes, FLOW_CH_IDLE, "ch=0 pipeline mode 9 has no set-up: refused"},
      {"a pool of half a frame", 0, kLumaBytes / 2, FLOW_CH_SET_UP,
       "ch=0 start refused: pool 0 holds 512 B, stream 0 needs 1024 B"},
      {"a pool one line short", 2, kLumaBytes - kOutStride, FLOW_CH_SET_UP,
       "ch=0 start refused: pool 2 holds 960 B, stream 0 needs 1024 B"},
  };
  Counts first{};
  for (size_t k = 0; k < sizeof rows / sizeof rows[0]; k++) {
    Row const& row = rows[k];
    SCOPED_TRACE(row.what);
    size_t const returnedBefore = host->returned.size();
    size_t const terminalBefore = host->Terminal().size();
    Counts before{};
    Fw([&] {
      before = CountsNow();
      ChannelUp(0, row.lumaBytes);
      // Pipeline mode 2 takes its back-end buffers from the alternate pool.
      if (row.pipelineMode == 2) {
        gW.flow->BindDynamicBufferPool(0, IMAGEFLOW_DYN_POOL_PREVIEW, nullptr);
        VFlow()->BindBufferPool(0, 0, CVideoFlowVuno::POOL_BES0, nullptr);
        VFlow()->BindBufferPool(0, 0, CVideoFlowVuno::POOL_BES_ALT, gW.preview);
      }
      gW.flow->ChannelStart(0, 0);
    });
    for (u32 t = 0; t < kLent; t++) Lend(0x40 + t, row.lumaBytes);
    u64 const jobsBefore = isp::Model().JobsDone();
    Fw([&] {
      FlowStart(0, row.pipelineMode);
      EXPECT_EQ(VFlow()->ChannelStateGet(0), row.state);
      if (row.state == FLOW_CH_IDLE) {
        EXPECT_EQ(VFlow()->ChannelInfoGet(0)->dmaMgrQ->Count(), 0u);
      }
      u32 const done = VFlow()->ChannelInfoBaseGet(0)->jobsDone;
      ASSERT_NE(PostRawFrame(0, 1), nullptr);
      KS_delay(0, 20);
      EXPECT_EQ(VFlow()->ChannelInfoBaseGet(0)->jobsDone, done + (row.state == FLOW_CH_RUNNING ? 1u : 0u));
      FlowStop(0);
      EXPECT_EQ(VFlow()->ChannelStateGet(0), (u32)FLOW_CH_IDLE);
      EXPECT_EQ(gW.flow->ChannelStop(0), 0);
      if (row.pipelineMode == 2) VFlow()->BindBufferPool(0, 0, CVideoFlowVuno::POOL_BES_ALT, nullptr);
      ChannelDown(0);
      KS_delay(0, 2);
      EXPECT_EQ(gW.raw->BufferInPoolGet(), 2);
    });
    EXPECT_EQ(isp::Model().JobsDone(), jobsBefore + (row.state == FLOW_CH_RUNNING ? 1 : 0));
    ASSERT_TRUE(RunUntil(
        [&] {
          size_t n = 0;
          for (size_t i = returnedBefore; i < host->returned.size(); i++) n += host->returned[i].descriptors.size();
          return n >= kLent;
        },
        2 * board::kSecond));
    std::string said;
    for (size_t i = terminalBefore; i < host->Terminal().size(); i++) said += host->Terminal()[i].text;
    if (row.line != nullptr) {
      EXPECT_NE(said.find(row.line), std::string::npos) << said;
    }
    for (char const* other : {"has no set-up", "start refused"}) {
      if (row.line == nullptr || std::strstr(row.line, other) == nullptr) {
        EXPECT_EQ(said.find(other), std::string::npos) << said;
      }
    }
    Counts after{};
    Fw([&] { after = CountsNow(); });
    // As in the session above: the first lend makes the manager's table.
    if (k == 0) first = after;
    EXPECT_EQ(after.hostBlocks, before.hostBlocks);
    EXPECT_EQ(after.semaphores, before.semaphores);
    EXPECT_EQ(after.mailboxes, before.mailboxes);
    if (k > 0) {
      EXPECT_EQ(after, first) << Show(after) << " vs " << Show(first);
    }
  }
}

// The host tears the channel down while its video flow still runs (its
// stop never came): the channel comes down, and set up again it runs a
// frame as the first time did.
TEST_F(ImageFlowSession, TearDownWhileTheVideoFlowRunsLeavesAChannelThatSetsUpAgain) {
  Counts after[2] = {};
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    size_t const returnedBefore = host->returned.size();
    Fw([] {
      ChannelUp(0);
      gW.flow->ChannelStart(0, 0);
    });
    for (u32 k = 0; k < kLent; k++) Lend(0x200 + k);
    Fw([] {
      FlowStart(0);
      ASSERT_NE(PostRawFrame(0, 3), nullptr);
    });
    ASSERT_TRUE(RunUntil([&] { return host->returned.size() > returnedBefore; }, 2 * board::kSecond));
    Fw([] {
      EXPECT_EQ(gW.flow->ChannelStop(0), 0);
      ChannelDown(0);
      EXPECT_EQ(VFlow()->ChannelStateGet(0), (u32)FLOW_CH_IDLE);
      KS_delay(0, 2);
      EXPECT_EQ(gW.raw->BufferInPoolGet(), 2);
    });
    EXPECT_TRUE(Has("Unbind: channel 0 of FlowVFlow was still running: stopped"));
    Fw([&] { after[round] = CountsNow(); });
  }
  EXPECT_EQ(after[1], after[0]) << Show(after[1]) << " vs " << Show(after[0]);
}

}  // namespace
