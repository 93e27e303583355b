// One channel on the booted board, frame by frame, as the image flow wires
// it: the capture object streams from the IMX229 model; each delivered frame
// goes to the frame history, which keeps the last frames and sends each on
// to the processing controller; the controller takes it in, starts the frame,
// runs its block set-ups on the engine client's request, asks the video flow
// to process it and, when the flow gives it back, processes its statistics.
// Here the video flow is the real one: each frame becomes an engine job on
// the ISP model, and the flow's algorithm-data output brings it back. The
// statistics are the controller's (unit 0, sized by the host to the
// capture's window): each returned frame carries its front-end statistics
// buffer, which the controller completes with the frame's header.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AlgoControlVunoStandIn.h"
#include "CaptureStreamRig.h"
#include "ProcessingChainRig.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "filters/AlgoControl/AlgoControlImageSize.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Flow/CVideoFlowVuno.h"
#include "isp_fe_stats.h"
#include "isp_model.h"
#include "lumo/CSharedMemory.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "fwtest/board_test.h"
#include "lumo/CFSM.h"
#include "lumo/CFilter.h"

namespace {

using ProcessingChainOnTheFlow = fwtest::BoardTest;
using namespace chainrig;

// What came back on the controller's video-flow input: the message's buffer
// count and its extra bytes.
struct Returned {
  unsigned long count;
  std::vector<u8> extra;
};
std::vector<Returned> gReturned;
constexpr u32 kRawW = 64, kRawH = 48;  // the capture's tiny window
CIspEngineClientVuno* gClient = nullptr;  // the controller's engine client
// The chart case: the host enables back-end output 0 at this size (a
// luma plane and a 4:2:0 chroma plane) and the last delivered picture is kept.
bool gChart = false;
constexpr u32 kOutW = 48, kOutH = 32;  // luma plane, then the 4:2:0 chroma plane
constexpr u32 kOutStride = 64;        // the output DMAs take rows of 64-byte multiples
std::vector<u8> gOut, gOutChroma;  // luma plane; interleaved Cb, Cr of half the rows
u32 gOutFrames = 0;
// Returned frames with a front-end statistics buffer; of those, the ones
// completed with their header and sized by the statistics input size.
struct {
  u32 present, header, sized, matched;
  double renderedMean, statsMean;  // of the last frame checked, 16-bit units
} gStats;

// The block's first AE/AWB window (the whole 64 x 48 picture) as the
// frame's engine request read it back: each Bayer channel's 64-bit sum in
// 16-bit units is the rendered raw frame's (10-bit samples in the buffer
// the capture filled) after the block's programmed black-level stage.
bool AeWindowMatchesFrame(sEntry* e) {
  CBuffer* img = e->buffRef.count != 0 ? e->buffRef.buffers[0] : nullptr;
  CIspHWRegConfigVuno* rq = gClient ? gClient->Config(AlgoVunoSideOf(e).requestIndex) : nullptr;
  if (img == nullptr || img->address[0] == nullptr || rq == nullptr || rq->Image() == nullptr) return false;
  u32 const* r = rq->Image() + 0x3000 / 4;  // statistics block 0
  u32 const* g = r + 0x258 / 4;             // its black-level stage
  auto sext17 = [](u32 v) { return i32(v << 15) >> 15; };
  u64 want[4] = {}, raw = 0;
  for (u32 y = 0; y < kRawH; ++y)
    for (u32 x = 0; x < kRawW; ++x) {
      u16 p;
      std::memcpy(&p, static_cast<u8 const*>(img->address[0]) + y * img->stride[0] + 2 * x, 2);
      raw += p;
      static int const kPhase[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
      int c = kPhase[r[1] & 3][(y & 1) * 2 + (x & 1)];
      i64 v = i64(std::min<u16>(p, 1023)) << 6;
      if (!(g[0] & 1) && (g[5 + c] & 0xFFFF) != 0) {
        v = (((v + sext17(g[9 + c])) * i64(g[5 + c] & 0xFFFF)) >> 8) + sext17(g[13 + c]);
        u32 hi = g[21 + c] & 0xFFFF, lo = g[17 + c] & 0x1FFFF;
        if (hi != 0) v = std::min<i64>(std::max<i64>(v, lo), hi);
        v = std::min<i64>(std::max<i64>(v, 0), 65535);
      }
      want[c] += u64(v);
    }
  bool same = true;
  u64 got = 0, count = 0;
  for (u32 c = 0; c < 4; ++c) {
    u64 sum = u64(r[(0x1180 + 4 * c) / 4]) | u64(r[(0x1200 + 4 * c) / 4]) << 32;
    same = same && sum == want[c] && r[(0xE80 + 4 * c) / 4] == kRawW * kRawH / 4;
    got += sum, count += r[(0xE80 + 4 * c) / 4];
  }
  gStats.renderedMean = double(raw) * 64 / (kRawW * kRawH);
  gStats.statsMean = count ? double(got) / double(count) : 0;
  return same;
}

// The controller again, also noting each message back from the flow.
class ControllerOnFlow : public Controller {
 public:
  using Controller::Controller;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long extraSize,
                      void* extra) override {
    if (pin == IndexCompose(0, 0, CALGOCONTROL_INPUT_VFLOW_DATA)) {
      u8 const* x = static_cast<u8 const*>(extra);
      gReturned.push_back({count, x ? std::vector<u8>(x, x + extraSize) : std::vector<u8>{}});
    }
    return Controller::BufferProcessor(pin, count, b, extraSize, extra);
  }
  // Each returned frame's front-end statistics buffer (slot 7): present,
  // and completed with the frame's stream-0 header, whose decimated size is
  // the statistics input size the host gave.
  int ChannelStatProcess(unsigned long c, sEntry* e, CBuffer** b, unsigned long n) override {
    int rc = Controller::ChannelStatProcess(c, e, b, n);
    CBuffer* fe = n > 7 ? b[7] : nullptr;
    u64 const k = e->buffRef.count;
    CBuffer* hdr = k >= 2 ? e->buffRef.buffers[k - 2] : nullptr;
    if (fe != nullptr && fe->address[0] != nullptr) {
      gStats.present++;
      if (hdr != nullptr && hdr->address[0] != nullptr &&
          std::memcmp(fe->address[0], hdr->address[0], CAlgoControl::kStatHeaderBytes) == 0)
        gStats.header++;
      u16 w, h;
      std::memcpy(&w, static_cast<u8 const*>(fe->address[0]) + kAlgoHdrDecimatedWidth, 2);
      std::memcpy(&h, static_cast<u8 const*>(fe->address[0]) + kAlgoHdrDecimatedWidth + 2, 2);
      if (w == kRawW && h == kRawH) gStats.sized++;
      if (AeWindowMatchesFrame(e)) gStats.matched++;
    }
    return rc;
  }
};

// A pool in shared memory, where the engine's DMA reaches.
CBufferPoolStatic* SharedPool(char const* n, unsigned long count, unsigned long bytes, unsigned long chroma = 0) {
  unsigned long sz[4] = {bytes, chroma, 0, 0}, al[4] = {64, 64, 64, 64}, st[4] = {0, 0, 0, 0};
  unsigned long const planes = chroma ? 2 : 1;
  if (chroma) st[0] = st[1] = kOutStride;
  unsigned long total = CBufferPoolStatic::PoolSizeGet(count, planes, sz, al);
  u32 handle = 0;
  void* at = CSharedMemory::Malloc(total, 0x414C474F, 0, &handle, 0, n, 1);
  EXPECT_NE(at, nullptr) << n;
  return new CBufferPoolStatic(n, nullptr, at, total, count, planes, sz, al, st);
}

struct Seen {
  std::vector<u32> delivered;
  u32 bufRecvd = 0, sentVideo = 0, flowDropped = 0, frameDropped = 0;
  u64 inQueue = 9, sentQueue = 9, retryQueue = 9;
  int state = -1;
  u32 flowState = 0;
  u64 flowJobsDone = 0, flowJobsPending = 0, flowFramesDropped = 0;
  u64 modelJobs = 0;
  u64 feFrames = 0, feRefused = 0;  // the statistics block's frames
  u64 framesOut = 0;
  u32 aePosts = 0, awbPosts = 0, aeWhole = 0, awbWhole = 0;  // statistics messages, and well-formed ones
  u32 requestsFree = 0;
  long capMeta = 0, capRaw = 0, capHost = 0, fvHost = 0, fvMeta = 0, bes = 0, alg = 0, stats = 0;
  long besMid = 0;
  double wallSeconds = 0;
  u32 beInputOther = 0;  // frames whose back-end input was not the capture's window
  bool flowJobsSeen() const { return isp::Model().JobsDone() > 0; }
};

constexpr u32 kDepth = 4;
u32 gRequests = 2;  // engine requests of the controller's client
constexpr long kCapMeta = 30, kCapRaw = 8, kCapHost = 3, kFvPool = 12, kBes = 3, kAlg = 6, kStats = 4;
constexpr u32 kStatsBytes = 0x10000;

// The chain on channel 0 with the real video flow, made on the test's task.
struct Chain {
  explicit Chain(Seen& s) : s(s) {
    // Table and image pools sized as the platform configurator sizes them:
    // every configuration of the client may hold private result tables.
    EXPECT_EQ(CIspHWRegConfigVuno::Init(40, 40), 0);
    EXPECT_EQ(CIspFDRegConfigVuno::Init(8), 0);
    server = new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
    client = new CIspEngineClientVuno("AlgoClient", nullptr, gRequests);
    gClient = client;
    // The raw buffers carry the row stride of the sensor's mode (10-bit
    // samples in 16-bit words), as the platform configurator lays them out.
    cap.raw = capturerig::PoolIn("ICRaw8", 0x100000, kCapRaw, kWidth * kHeight * 2 * 2, kWidth * 2);
    cap.Up();
    fvHost = Pool("FVHOST0", kFvPool, cap.cap->HostDirectory().Length());
    fvMeta = Pool("FVMETA0", kFvPool, sizeof(sMetaData));
    fv = HistoryUp(&fvIn, &fvOut, fvHost, fvMeta, kDepth);
    // The video flow: frames in from the controller, the engine's
    // acknowledgements, the processed frames out and the algorithm data
    // back to the controller.
    flow = new CVideoFlowVuno("VFlow", nullptr, 30, 1, 1);
    bes = gChart ? SharedPool("VFlowBes0", kBes, kOutStride * kOutH, kOutStride * kOutH / 2)
                 : SharedPool("VFlowBes0", kBes, kWidth * kHeight * 2);
    alg = SharedPool("VFlowAlgData", kAlg, 8 * CVideoFlowVuno::kAlgDataPointers);
    flow->BindBufferPool(0, 0, CVideoFlowVuno::POOL_BES0, bes);
    flow->BindBufferPool(0, 0, CVideoFlowVuno::POOL_ALG_DATA, alg);
    stats = SharedPool("VFlowStats0", kStats, kStatsBytes);
    flow->BindBufferPool(0, 0, CVideoFlowVuno::POOL_STATS0, stats);
    flow->BindInput(0, 0, FLOWBASE_INPUT_FRAME, &toFlow);
    flow->BindInput(0, 0, FLOWBASE_INPUT_ACK, &ack);
    flow->BindOutput(0, 0, FLOWBASE_OUTPUT_FRAME, &frameOut);
    flow->BindOutput(0, 0, FLOWBASE_OUTPUT_ALG_DATA, &back);
    frameOut.AttachFilter(CEnvironment::instance);
    flow->Start();
    flow->ChannelStart(0);
    ctl = new ControllerOnFlow("AlgoCtrl", nullptr, 45, 16, 1);
    ctl->DbgLevelSet(10);
    EXPECT_EQ(ctl->DownstreamInit(0, flow, nullptr, client), 0);
    ctl->BindInput(0, 1, CALGOCONTROL_INPUT_FRAME, &fvOut);
    ctl->BindInput(0, 0, CALGOCONTROL_INPUT_VFLOW_DATA, &back);
    ctl->BindOutput(0, 0, CALGOCONTROL_OUTPUT_FLOW, &toFlow);
    // The controller-statistics connection to auto exposure and white
    // balance, as the image flow binds it when statistics move here.
    ctl->BindOutput(0, 0, CALGOCONTROL_OUTPUT_AE, &toAE);
    ctl->BindOutput(0, 0, CALGOCONTROL_OUTPUT_AWB, &toAWB);
    toAE.AttachFilter(CEnvironment::instance);
    toAWB.AttachFilter(CEnvironment::instance);
    ctl->Start();
    EXPECT_EQ(ctl->ChannelStart(0), 0);
    if (gChart) {
      // As the host's output-size and output-enable commands leave them.
      sAlgoControlChDescr* d = ctl->Descriptor(0);
      d->outW[0] = kOutW, d->outH[0] = kOutH, d->En[0] = 1;
      sAlgoBESChannel& b = ctl->SetupState(0)->bes;
      b.outputStreamEnable[0] = 1, b.out[0].width = kOutW, b.out[0].height = kOutH;
      b.out[0].format = 4;  // two planes, 4:2:0
      b.besCrop[0] = {0, 0, kRawW, kRawH};
      // As the host's black-level command leaves it: the sensor's pedestal
      // of 64 (10 bits) on the 16-bit scale, the stage on.
      sAlgoBlcConfig& blc = ctl->RawSetupState(0)->hostBlc;
      for (u32 c = 0; c < 4; ++c) blc.blackLevel[c] = 64 << 6, blc.postOffset[c] = 0;
      blc.enable = 1;
    }
    // Statistics move to the controller, as the image flow hands them over,
    // and the host sizes its unit 0 to the picture the back end takes.
    EXPECT_EQ(ctl->StatEnable(0, 0, true), 0);
    EXPECT_EQ(ctl->StatInputSizeConfig(0, 0, kRawW, kRawH), 0);
    // The capture's own windows are the interface's tiny one before the
    // first frame: its records then give the back end the 64 x 48 picture
    // the raw buffers hold.
    unsigned long ch = (unsigned long)cap.cap->FirstChannel();
    cap.cap->CaptureStart(ch);
    KS_delay(0, 5);
    cap.cap->InitProcWindow(kRawW, kRawH);
    cap.cap->StreamingStart(ch);
    cap.TinyWindow();
  }
  // Each AE or AWB message: the frame's statistics buffer with the
  // frame's metadata, and the frame number first among its extra words.
  void DrainStats() {
    CPipe* pipes[2] = {&toAE, &toAWB};
    for (u32 k = 0; k < 2; ++k) {
      lumoMsg m;
      while (pipes[k]->Pend(&m, 0) == 0) {
        auto* r = reinterpret_cast<lumoMsgBuffRef*>(&m);
        u32 frame = ~0u;
        u16 w = 0;
        std::memcpy(&frame, r->extra, 4);
        bool ok = r->count == 4 && r->buffers[0] != nullptr && r->buffers[1] != nullptr &&
                  static_cast<sMetaData*>(r->buffers[1]->address[0])->frameNumber == frame;
        if (ok) std::memcpy(&w, static_cast<u8 const*>(r->buffers[0]->address[0]) + kAlgoHdrDecimatedWidth, 2);
        ok = ok && w == kRawW;
        (k == 0 ? s.aePosts : s.awbPosts)++;
        if (ok) (k == 0 ? s.aeWhole : s.awbWhole)++;
        for (u64 i = 0; i < r->count && i < LUMO_MSG_BUFFREF_MAX; ++i)
          if (r->buffers[i] != nullptr) r->buffers[i]->Release();
      }
    }
  }
  void DrainFrames() {
    DrainStats();
    lumoMsg m;
    while (frameOut.Pend(&m, 0) == 0) {
      auto* r = reinterpret_cast<lumoMsgBuffRef*>(&m);
      s.framesOut++;
      if (gChart && r->count > 0 && r->buffers[0] != nullptr && r->buffers[0]->address[0] != nullptr) {
        CBuffer* b = r->buffers[0];
        u8 const* p = static_cast<u8 const*>(b->address[0]);
        gOut.assign(kOutW * kOutH, 0);
        for (u32 y = 0; y < kOutH && (y + 1) * kOutStride <= b->size[0]; ++y)
          std::memcpy(&gOut[y * kOutW], p + y * kOutStride, kOutW);
        gOutChroma.assign(kOutW * kOutH / 2, 0);
        u8 const* q = b->planes > 1 ? static_cast<u8 const*>(b->address[1]) : nullptr;
        for (u32 y = 0; q != nullptr && y < kOutH / 2 && (y + 1) * kOutStride <= b->size[1]; ++y)
          std::memcpy(&gOutChroma[y * kOutW], q + y * kOutStride, kOutW);
        gOutFrames++;
      }
      for (u64 i = 0; i < r->count && i < LUMO_MSG_BUFFREF_MAX; ++i)
        if (r->buffers[i] != nullptr) r->buffers[i]->Release();
    }
  }
  void Stream(size_t n) {
    auto t0 = std::chrono::steady_clock::now();
    for (int t = 0; t < 8000 && s.delivered.size() < n; ++t) {
      lumoMsg m;
      while (s.delivered.size() < n && cap.out.Pend(&m, 0) == 0) {
        auto* r = reinterpret_cast<lumoMsgBuffRef*>(&m);
        if (r->count >= 2 && r->buffers[1] != nullptr) {
          auto* md = static_cast<sMetaData*>(r->buffers[1]->address[0]);
          u32 f = md->frameNumber;
          s.delivered.push_back(f);
          // The back end's input, as the capture gave it: the window its
          // interface writes.
          if (AlgoSizeMeta(md)->beInputWidth != kRawW || AlgoSizeMeta(md)->beInputHeight != kRawH)
            s.beInputOther++;
          Note(f, 'C');
        }
        EXPECT_EQ(fvIn.Post(&m, 0), 0);
        for (u64 i = 0; i < r->count && i < LUMO_MSG_BUFFREF_MAX; ++i)
          if (r->buffers[i] != nullptr) r->buffers[i]->Release();
      }
      cap.Drain(cap.stat, false);
      // Once the controller has set the flow channel up, output 0 goes to
      // the sink, as the image flow selects it.
      if (gChart && !sinkSelected && s.flowJobsSeen()) {
        EXPECT_EQ(flow->ConfigOutStreamSelect(FLOWBASE_OUT_STRM_BES, 0, 0, true, true), 0);
        sinkSelected = true;
      }
      DrainFrames();
      KS_delay(0, 1);
    }
    s.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(cap.StreamOff(), 0);
    for (int t = 0; t < 200; ++t) {
      cap.Drain();
      DrainFrames();
      KS_delay(0, 1);
    }
  }
  void Observe() {
    sAlgoControlChDescr* d = ctl->Descriptor(0);
    s.bufRecvd = d->bufRecvd, s.sentVideo = d->sentVideo, s.flowDropped = d->flowDropped;
    s.frameDropped = d->frameDropped;
    s.inQueue = d->inQueue->Count(), s.sentQueue = d->sentQueue->Count(), s.retryQueue = d->flowRetryQueue->Count();
    s.state = CFSM::instance->Get(d->fsm);
    s.flowState = flow->ChannelStateGet(0);
    if (CFlowBase::sChannelInfoBase const* info = flow->ChannelInfoBaseGet(0))
      s.flowJobsDone = info->jobsDone, s.flowJobsPending = info->jobsPending, s.flowFramesDropped = info->framesDropped;
    s.modelJobs = isp::Model().JobsDone();
    s.feFrames = isp::FEStats().Frames(), s.feRefused = isp::FEStats().Refused();
    s.besMid = bes->BufferInPoolGet();
    if (std::getenv("CHAIN_LOG")) flow->Info();
  }
  u32 RequestsFree() {
    std::vector<long> got;
    for (long i = client->ConfigIndexGet(); i >= 0 && !(u64(i) & 0x80000000u); i = client->ConfigIndexGet())
      got.push_back(i);
    for (long i : got) client->ConfigIndexReturn(i);
    return u32(got.size());
  }
  void Down() {
    EXPECT_EQ(fv->FlushCapturedFrames(0), 0);
    ctl->ChannelStop(0, 1000);
    fv->ChannelStop(0, -1);
    flow->StopFlow(0);
    flow->ExitFlow(0);
    for (int t = 0; t < 20; ++t) {
      cap.Drain();
      DrainFrames();
      KS_delay(0, 1);
    }
    s.requestsFree = RequestsFree();
    s.capMeta = cap.meta->BufferInPoolGet(), s.capRaw = cap.raw->BufferInPoolGet();
    s.capHost = cap.host->BufferInPoolGet();
    s.fvHost = fvHost->BufferInPoolGet(), s.fvMeta = fvMeta->BufferInPoolGet();
    s.bes = bes->BufferInPoolGet(), s.alg = alg->BufferInPoolGet(), s.stats = stats->BufferInPoolGet();
  }

  Seen& s;
  CIspEngineServerVuno* server = nullptr;
  CIspEngineClientVuno* client = nullptr;
  capturerig::Rig cap;
  CPipe fvIn{"ICOut2Framevault", nullptr, 16}, fvOut{"FramevaultOut00", nullptr, 16};
  CBufferPoolStatic *fvHost = nullptr, *fvMeta = nullptr, *bes = nullptr, *alg = nullptr, *stats = nullptr;
  History* fv = nullptr;
  CPipe toFlow{"AlgoOutVFlow00", nullptr, 4}, ack{"ISPEngeVFlowACK00", nullptr, 16};
  CPipe toAE{"Algo2AE", nullptr, 16}, toAWB{"Algo2AWB", nullptr, 16};
  CPipe frameOut{"VFlowFrameOut00", nullptr, 16}, back{"VFlowAlgDataOut00", nullptr, 8};
  CVideoFlowVuno* flow = nullptr;
  ControllerOnFlow* ctl = nullptr;
  bool sinkSelected = false;
};

constexpr size_t kFrames = 100;
double gWallPerFrameUs = 0;

void RunChain(fwtest::BoardTest* t, u32 requests, bool chart = false) {
  gRequests = requests;
  gChart = chart, gOut.clear(), gOutFrames = 0;
  static capturerig::World* w;
  static Seen s;
  w = new capturerig::World(false);
  if (chart) w->model.render.scene.kind = world::SceneKind::kColourChart;
  s = Seen{};

  gSteps.clear(), gRequestOf.clear(), gSetUps.clear(), gReturned.clear(), gControllerSeconds = 0;
  gStats = {};
  ASSERT_TRUE(t->RunInTask(
      [] {
        Chain c(s);
        c.Stream(kFrames);
        c.Observe();
        c.Down();
      },
      {}, 60 * board::kSecond));
  std::string log = t->TerminalText();
  t->Shutdown();
  delete w;
  if (std::getenv("CHAIN_LOG")) std::printf("%s\n", log.c_str());
  // How far each frame got.
  std::map<std::string, u32> reached;
  for (u32 f : s.delivered) reached[gSteps[f]]++;
  for (auto const& [steps, n] : reached) std::printf("frames that ran %-10s %u\n", steps.c_str(), n);
  std::printf("flow: state %u, jobs done %llu, pending %llu, dropped %llu; model jobs %llu; frames out %llu; "
              "returns to the controller %zu; output buffers free %ld of %ld\n",
              s.flowState, (unsigned long long)s.flowJobsDone, (unsigned long long)s.flowJobsPending,
              (unsigned long long)s.flowFramesDropped, (unsigned long long)s.modelJobs,
              (unsigned long long)s.framesOut, gReturned.size(), s.besMid, kBes);
  std::printf("controller: received %u, sent %u, flow dropped %u, frames dropped %u, queues %llu/%llu/%llu\n",
              s.bufRecvd, s.sentVideo, s.flowDropped, s.frameDropped, (unsigned long long)s.inQueue,
              (unsigned long long)s.sentQueue, (unsigned long long)s.retryQueue);
  gWallPerFrameUs = s.wallSeconds * 1e6 / double(kFrames);
  std::printf("processing controller: %.1f us wall per frame; whole chain %.1f us per frame\n",
              gControllerSeconds * 1e6 / double(kFrames), s.wallSeconds * 1e6 / double(kFrames));
  if (!gReturned.empty()) {
    std::string x;
    for (u8 b : gReturned[0].extra) x += " " + std::to_string(b);
    std::printf("first return: %lu buffers, extra%s\n", gReturned[0].count, x.c_str());
  }
  // Each return from the flow found its frame: every frame the flow gave
  // back ran the whole chain in order, and the frames ran in capture order.
  u32 whole = 0;
  for (u32 f : s.delivered) {
    std::string const& steps = gSteps[f];
    if (steps == "CHISUQFR") {
      EXPECT_EQ(f, s.delivered[whole]) << "frame " << f << " came back out of order";
      ++whole;
    } else {
      EXPECT_EQ(steps.find('R'), std::string::npos) << "frame " << f << " ran " << steps;
    }
  }
  EXPECT_GE(whole, 1u);
  EXPECT_EQ(u64(whole), s.flowJobsDone);
  EXPECT_EQ(gReturned.size(), size_t(s.flowJobsDone));
  EXPECT_EQ(s.flowFramesDropped, 0u);
  EXPECT_EQ(s.frameDropped, 0u);
  for (Returned const& r : gReturned) {
    sAlgoControlFlowReturn n{};
    ASSERT_GE(r.extra.size(), sizeof n);
    std::memcpy(&n, r.extra.data(), sizeof n);
    EXPECT_EQ(n.channel, 0u);
    EXPECT_EQ(n.dropped, 0u);
    EXPECT_EQ(r.count, 1u);  // buffer 0: the statistics record
  }
  std::printf("pools after the stop: capture meta %ld/%ld raw %ld/%ld host %ld/%ld; history host %ld/%ld meta %ld/%ld; "
              "flow output %ld/%ld alg data %ld/%ld statistics %ld/%ld; engine requests free %u/%u\n",
              s.capMeta, kCapMeta, s.capRaw, kCapRaw, s.capHost, kCapHost, s.fvHost, kFvPool, s.fvMeta, kFvPool, s.bes,
              kBes, s.alg, kAlg, s.stats, kStats, s.requestsFree, gRequests);
  std::printf("front-end statistics: block computed %llu frames (refused %llu); %u returned frames carried them, "
              "%u completed with their header, %u sized %ux%u\n",
              (unsigned long long)s.feFrames, (unsigned long long)s.feRefused, gStats.present, gStats.header,
              gStats.sized, kRawW, kRawH);
  std::printf("AE window 0 of the block: %u of %u returned frames as rendered through the programmed black level; "
              "last frame: rendered mean %.1f, statistics mean %.1f (16-bit units)\n",
              gStats.matched, gStats.present, gStats.renderedMean, gStats.statsMean);
  std::printf("posted to auto exposure %u (%u with the frame's statistics and metadata), to white balance %u (%u)\n",
              s.aePosts, s.aeWhole, s.awbPosts, s.awbWhole);
  EXPECT_EQ(s.aeWhole, whole);
  EXPECT_EQ(s.awbWhole, whole);
  EXPECT_EQ(s.aePosts, s.aeWhole);
  EXPECT_EQ(s.awbPosts, s.awbWhole);
  EXPECT_EQ(s.feFrames, kFrames);
  // Every frame's record names the 10-bit format the interface writes, the
  // first one included.
  EXPECT_EQ(gStats.matched, whole);
  EXPECT_EQ(gStats.present, whole);
  EXPECT_EQ(gStats.header, whole);
  EXPECT_EQ(gStats.sized, whole);
  EXPECT_EQ(whole, kFrames);
  EXPECT_EQ(s.beInputOther, 0u);
  EXPECT_EQ(s.delivered.size(), kFrames);
  // Nothing leaked.
  EXPECT_EQ(s.requestsFree, gRequests);
  EXPECT_EQ(s.capMeta, kCapMeta);
  EXPECT_EQ(s.capRaw, kCapRaw);
  EXPECT_EQ(s.capHost, kCapHost);
  EXPECT_EQ(s.fvHost, kFvPool);
  EXPECT_EQ(s.fvMeta, kFvPool);
  EXPECT_EQ(s.bes, kBes);
  EXPECT_EQ(s.alg, kAlg);
  EXPECT_EQ(s.stats, kStats);
}

// The delivered picture's patch means against the chart. The controller
// programs the colour path (white-balance gains, colour matrix, gamma,
// full-range BT.601 conversion): each patch's Y, Cb, Cr is taken back to
// R, G, B and through the inverse of the default gamma (the BT.709
// transfer), and each channel's means of the patches that stay below the
// clip are fitted to what the default gains and matrix make of their
// reflectance, got = gain x that + offset; the offset (in 10-bit units) is
// what is left of the sensor's pedestal.
struct ChannelFit {
  double corr, gain, offset10, worst;  // worst: largest patch error against the fit, 8-bit units
  size_t patches;
};
// The capture object's default white-balance gains (R, G, B) and colour matrix (4.12).
constexpr double kDefaultWb[3] = {0x1dbb / 4096.0, 1.0, 0x23df / 4096.0};
constexpr double kDefaultCcm[9] = {6876, -2423, -357, -1144, 6600, -1361, 189, -3088, 6996};
// The balanced level beyond which a patch may clip at this exposure.
constexpr double kClipBalanced = 0.5;
double Linear8(double v) {
  double x = std::clamp(v / 255.0, 0.0, 1.0);
  return 255.0 * (x < 0.081 ? x / 4.5 : std::pow((x + 0.099) / 1.099, 1 / 0.45));
}
ChannelFit FitChannel(int channel) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  std::vector<double> got, ref;
  for (u32 row = 0; row < 4; ++row)
    for (u32 col = 0; col < 6; ++col) {
      double sum = 0;
      u32 n = 0;
      for (u32 y = row * kOutH / 4 + kOutH / 16; y < (row + 1) * kOutH / 4 - kOutH / 16; ++y)
        for (u32 x = col * kOutW / 6 + kOutW / 24; x < (col + 1) * kOutW / 6 - kOutW / 24; ++x) {
          double const Y = gOut[y * kOutW + x], cb = gOutChroma[(y / 2) * kOutW + (x & ~1u)] - 128.0,
                       cr = gOutChroma[(y / 2) * kOutW + (x & ~1u) + 1] - 128.0;
          double const rgb[3] = {Y + 1.402 * cr, Y - 0.344 * cb - 0.714 * cr, Y + 1.772 * cb};
          sum += Linear8(rgb[channel]);
          ++n;
        }
      world::Linear t = world::Reflectance(chart, (col + 0.5) / 6, (row + 0.5) / 4);
      // What the firmware's default white balance and colour matrix make of the reflectance.
      double const balanced[3] = {t.r * kDefaultWb[0], t.g * kDefaultWb[1], t.b * kDefaultWb[2]};
      double expect = 0;
      for (int j = 0; j < 3; ++j) expect += kDefaultCcm[3 * channel + j] / 4096.0 * balanced[j];
      // The patches whose balanced red or blue reaches the white-balance
      // stage's clip at this exposure are left out: a clipped input bends
      // all three outputs of the matrix.
      if (std::max({balanced[0], balanced[1], balanced[2]}) > kClipBalanced) continue;
      got.push_back(n ? sum / n : 0), ref.push_back(expect);
    }
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, n = double(got.size());
  for (size_t i = 0; i < got.size(); ++i)
    sx += ref[i], sy += got[i], sxx += ref[i] * ref[i], syy += got[i] * got[i], sxy += ref[i] * got[i];
  ChannelFit f{};
  f.patches = got.size();
  double vx = n * sxx - sx * sx, vy = n * syy - sy * sy;
  f.corr = vx > 0 && vy > 0 ? (n * sxy - sx * sy) / std::sqrt(vx * vy) : 0;
  f.gain = vx > 0 ? (n * sxy - sx * sy) / vx : 0;
  double offset = (sy - f.gain * sx) / n;
  f.offset10 = offset * 1023 / 255;
  for (size_t i = 0; i < got.size(); ++i) f.worst = std::max(f.worst, std::fabs(got[i] - (f.gain * ref[i] + offset)));
  return f;
}

void ChartFigures(double wallPerFrameUs) {
  char const* names[3] = {"R", "G", "B"};
  std::printf("chart through the back end: %u pictures delivered at %ux%u; %.1f us wall per frame\n", gOutFrames,
              kOutW, kOutH, wallPerFrameUs);
  for (int c = 0; c < 3; ++c) {
    ChannelFit f = FitChannel(c);
    std::printf("  %s: %zu patches, correlation %.3f, gain %.1f, offset %.1f (10-bit units; pedestal 64), worst patch "
                "error %.1f (8-bit)\n",
                names[c], f.patches, f.corr, f.gain, f.offset10, f.worst);
    // The patches are there, channel by channel, within a wide tolerance.
    EXPECT_GE(f.patches, 6u) << names[c];
    EXPECT_GT(f.corr, 0.9) << names[c];
    EXPECT_LT(f.worst, 40.0) << names[c];
    // The black level the host set took the pedestal (64) away.
    EXPECT_LT(std::fabs(f.offset10), 16.0) << names[c];
  }
  EXPECT_GT(gOutFrames, 90u);
}

// The colour chart streamed with back-end output 0 enabled: the picture
// delivered is the back end's, at the scaler's size.
TEST_F(ProcessingChainOnTheFlow, ChartReachesTheHostThroughTheProgrammedBackEnd) {
  RunChain(this, 2, true);
  ASSERT_EQ(gOut.size(), size_t(kOutW) * kOutH);
  ChartFigures(gWallPerFrameUs);
}

// Two requests: one frame on the engine while the next is set up.
TEST_F(ProcessingChainOnTheFlow, FramesRunAsEngineJobsAndTheirStatisticsComeBackToTheController) { RunChain(this, 2); }

// Four requests: each of the client's four configurations reads its result
// tables back into private table buffers, on top of the defaults' own.
TEST_F(ProcessingChainOnTheFlow, FourRequestsInFlight) { RunChain(this, 4); }

}  // namespace
