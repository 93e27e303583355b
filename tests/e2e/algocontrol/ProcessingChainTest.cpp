// One channel on the booted board, frame by frame, as the image flow wires
// it: the capture object streams from the IMX229 model; each delivered frame
// goes to the frame history, which keeps the last frames and sends each on
// to the processing controller; the controller takes it in, starts the frame,
// runs its block set-ups on the engine client's request, asks the video flow
// to process it and, when the flow gives it back, processes its statistics.
// The video flow is a stand-in that takes each frame and gives it back at
// once, as a flow whose engine job finished: no engine job runs here.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
#include "IspEngine/driver/Vuno/CISPNHFD1p4Drv.h"
#include "filters/AlgoControl/AlgoFDSetup.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/BE/sCIspFDProc.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "fwtest/board_test.h"
#include "lumo/CFSM.h"
#include "lumo/CFilter.h"

namespace {

using ProcessingChain = fwtest::BoardTest;
using namespace chainrig;

// The video flow's frame side: takes each frame, acknowledges it, and gives
// it back with the request the controller gave it, at once or, while
// holding, when the test says.
class FlowStandIn : public CFilter {
 public:
  FlowStandIn(long ack, CPipe* back) : CFilter("VFlowStandIn", nullptr, 30, 1, 0, 0), ack(ack), back(back) {}
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long extraSize, void* extra) override {
    u32 frame = 0;
    if (extraSize >= 4) std::memcpy(&frame, extra, 4);
    taken.push_back(frame);
    if (client != nullptr) {
      // The face-detection words the frame's engine request carries.
      auto it = gRequestOf.find(frame);
      CIspFDRegConfigVuno* fd = it != gRequestOf.end() ? client->FDConfig(it->second) : nullptr;
      if (fd != nullptr && fd->Image() != nullptr) {
        u32 const* w = fd->Image();
        fdWords[frame] = {w[CISPNHFD1p4Drv::kCropX / 4], w[CISPNHFD1p4Drv::kInputSize / 4],
                          w[CISPNHFD1p4Drv::kMap0Size / 4], w[CISPNHFD1p4Drv::kMap1Size / 4]};
      }
    }
    KS_signal(ack);
    held.push_back({frame, std::vector<CBuffer*>(b, b + count)});
    if (!hold) ReturnHeld();
    return 0;
  }
  // The frames held go back: their buffers released, each returned.
  void ReturnHeld() {
    for (Held& h : held) {
      for (CBuffer* x : h.buffers)
        if (x) x->Release();
      sAlgoControlFlowReturn r{};
      auto it = gRequestOf.find(h.frame);
      r.requestId = it != gRequestOf.end() ? it->second : 0xFFFF;
      lumoMsgBuffRef m{};
      m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, h.frame, LUMO_MSG_BUFFREF_BASE + sizeof r);
      std::memcpy(m.extra, &r, sizeof r);
      // With a map pool: the statistics record carries a map buffer in the
      // face-detection slot, its reference held for the controller, as the
      // back-end job that wrote the maps leaves it.
      CBuffer* record = mapPool != nullptr ? recordPool->Get(0) : nullptr;
      if (record != nullptr) {
        CBuffer* slots[CMsgQueue::kMaxBuffers] = {};
        slots[9] = mapPool->Get(0);
        std::memcpy(record->address[0], slots, sizeof slots);
        m.count = 1, m.buffers[0] = record;
      }
      CBuffer* map = record != nullptr ? reinterpret_cast<CBuffer**>(record->address[0])[9] : nullptr;
      if (back->Post(reinterpret_cast<lumoMsg*>(&m), 0) != 0) {
        unreturned++;
        if (map != nullptr) map->Release();
      }
      if (record != nullptr) record->Release();
    }
    held.clear();
  }
  struct Held {
    u32 frame;
    std::vector<CBuffer*> buffers;
  };
  long ack;
  CPipe* back;
  bool hold = false;
  std::vector<Held> held;
  std::vector<u32> taken;
  u32 unreturned = 0;
  CIspEngineClientVuno* client = nullptr;  // set: the face-detection words of each request are kept
  std::map<u32, std::vector<u32>> fdWords;
  CBufferPool* mapPool = nullptr;     // set: every frame returns with a map buffer
  CBufferPool* recordPool = nullptr;  // the statistics records that carry it
};

// Face detection on channel 0: each frame taken in gets the face-detection
// crop and output size the pipeline would give it, and the map record each
// frame leaves its face-detection set-up with is kept.
constexpr i32 kFaceCrop[4] = {64, 32, 1280, 720};
constexpr u16 kFaceOut[2] = {320, 180};
inline std::map<u32, sAlgoFDMapInfo> gMaps;
class FaceController : public Controller {
 public:
  using Controller::Controller;
  void FrameMetaDataHook(unsigned long c, void* m) override {
    sAlgoFDFrameMeta* f = AlgoFDFrameMeta(static_cast<sMetaData*>(m));
    std::memcpy(f->fdCrop, kFaceCrop, sizeof f->fdCrop);
    f->fdOutputWidth = kFaceOut[0], f->fdOutputHeight = kFaceOut[1], f->fdCropValid = 1;
    Controller::FrameMetaDataHook(c, m);
  }
  int FDSetup(unsigned long c, sEntry* e) override {
    int rc = Controller::FDSetup(c, e);
    if (sMetaData* m = AlgoVunoMeta(e)) std::memcpy(&gMaps[m->frameNumber], &AlgoFDFrameMeta(m)->fdMapInfo, sizeof(sAlgoFDMapInfo));
    return rc;
  }
};

// What the scenario saw, kept for the checks after the board is off.
struct Seen {
  std::vector<u32> delivered;             // frame numbers off the capture, in order
  std::map<u32, u64> stampOf;             // their time stamps
  std::vector<u32> queued;                // the frame history's queue at the end, oldest first
  std::vector<u64> queuedStamps;
  std::vector<u32> queuedHostFrames;      // the frame number in each kept frame's host record
  long fvHostInUse = 0;
  u64 oldest = 0, newest = 0;
  int rangeStatus = -1;
  std::vector<std::pair<u64, u32>> picks;  // (time asked, frame picked)
  std::vector<u32> flowTaken;
  u32 unreturned = 0;
  u32 bufRecvd = 0, sentVideo = 0, flowDropped = 0, frameDropped = 0;
  u64 inQueue = 9, sentQueue = 9, retryQueue = 9;
  int state = -1;
  long capMeta = 0, capRaw = 0, capHost = 0, fvHost = 0, fvMeta = 0;
  u64 fvFrames = 0;
  u32 requestsFree = 0;
  u32 flowSetUps = 0, flowStarts = 0, flowUpdates = 0;
  u32 requestsBuilt = 0, setupsDone = 0, updatesDone = 0;
  double wallSeconds = 0;
};

constexpr u32 kDepth = 4, kRequests = 4;
// Map buffers: the 320 x 180 and 640 x 360 maps, their header and the TME result.
constexpr long kMapPool = 6;
constexpr u32 kMapBufferBytes = 448 * 1024;
constexpr long kCapMeta = 30, kCapRaw = 8, kCapHost = 3, kFvPool = 12;

// The chain on channel 0, made on the test's task.
struct Chain {
  explicit Chain(Seen& s, bool faces = false) : s(s) {
    EXPECT_NE(CFSM::instance, nullptr);
    // The engine and the controller's client of it.
    EXPECT_EQ(CIspHWRegConfigVuno::Init(4, 10), 0);
    EXPECT_EQ(CIspFDRegConfigVuno::Init(8), 0);
    server = new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
    client = new CIspEngineClientVuno("AlgoClient", nullptr, kRequests);
    // The capture, with raw buffers enough for the frames the history keeps.
    cap.raw = capturerig::PoolIn("ICRaw8", 0x100000, kCapRaw, kWidth * kHeight * 2 * 2);
    cap.Up();
    // The frame history.
    fvHost = Pool("FVHOST0", kFvPool, cap.cap->HostDirectory().Length());
    fvMeta = Pool("FVMETA0", kFvPool, sizeof(sMetaData));
    fv = HistoryUp(&fvIn, &fvOut, fvHost, fvMeta, kDepth);
    // The processing controller and the video flow.
    ctl = faces ? new FaceController("AlgoCtrl", nullptr, 45, 16, 1) : new Controller("AlgoCtrl", nullptr, 45, 16, 1);
    ctl->DbgLevelSet(10);  // its refusals logged
    EXPECT_EQ(ctl->DownstreamInit(0, &commands, nullptr, client), 0);
    ctl->BindInput(0, 1, CALGOCONTROL_INPUT_FRAME, &fvOut);
    ctl->BindInput(0, 0, CALGOCONTROL_INPUT_VFLOW_DATA, &back);
    ctl->BindOutput(0, 0, CALGOCONTROL_OUTPUT_FLOW, &toFlow);
    flow = new FlowStandIn(ctl->FlowAckSemaphore(), &back);
    flow->Spawn(8192, 0, nullptr, false);
    flow->BindInput(0, &toFlow);
    flow->Start();
    if (faces) {
      ctl->BindInput(0, 1, CALGOCONTROL_INPUT_FD_FEEDBACK, &feedback);
      tme.AttachFilter(CEnvironment::instance);  // the test takes from it
      ctl->BindOutput(0, 0, CALGOCONTROL_OUTPUT_TME, &tme);
      flow->client = client;
      mapPool = Pool("FDMaps", kMapPool, kMapBufferBytes);
      recordPool = Pool("StatRecords", 4, CMsgQueue::kMaxBuffers * sizeof(CBuffer*));
      flow->recordPool = recordPool, flow->mapPool = mapPool;
    }
    ctl->Start();
    EXPECT_EQ(ctl->ChannelStart(0), 0);
    if (faces) {
      ctl->Vuno(0)->fdEn = 1;  // what the face-detection enable command sets
      PostShortFeedback();
      PostFeedback(5, kFaceOut[0], kFaceOut[1]);
    }
    cap.StreamOn();
    cap.TinyWindow();
  }
  // The detector's feedback record as the face-detection engine forwards
  // it: its generation and the work size it asks the maps for.
  void PostFeedback(u16 generation, u32 w, u32 h) {
    if (feedbackPool == nullptr) feedbackPool = Pool("FDFeedback", 2, AlgoFD::kFeedbackBytes);
    CBuffer* b = feedbackPool->Get(0);
    ASSERT_NE(b, nullptr);
    u8* f = static_cast<u8*>(b->address[0]);
    std::memset(f, 0, AlgoFD::kFeedbackBytes);
    std::memcpy(f + AlgoFD::kGenerationAt, &generation, 2);
    std::memcpy(f + AlgoFD::kWorkWidthAt, &w, 4);
    std::memcpy(f + AlgoFD::kWorkHeightAt, &h, 4);
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
    m.count = 1;
    m.buffers[0] = b;
    EXPECT_EQ(feedback.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    b->Release();
  }
  // The map buffers on the way to the face-detection engine: each one's
  // header, its extra word and where its data starts, by frame; then the
  // buffer goes home.
  struct SentMap {
    sFDMapHeader header;
    u32 extraFrame;
    u64 base;
    u32 payload;
  };
  void DrainTME(std::map<u32, SentMap>& sent) {
    lumoMsg m;
    while (tme.Pend(&m, 0) == 0) {
      auto* r = reinterpret_cast<lumoMsgBuffRef*>(&m);
      EXPECT_EQ(r->count, 1u);
      CBuffer* b = r->buffers[0];
      if (b == nullptr) continue;
      SentMap x{};
      std::memcpy(&x.header, b->address[0], sizeof x.header);
      std::memcpy(&x.extraFrame, r->extra, 4);
      x.base = reinterpret_cast<uintptr_t>(b->address[0]);
      x.payload = b->payload[0];
      EXPECT_EQ(sent.count(x.header.frameId), 0u) << "frame " << x.header.frameId << " sent twice";
      sent[x.header.frameId] = x;
      b->Release();
    }
  }
  // A feedback buffer too short for the record: refused, not read past its end.
  void PostShortFeedback() {
    if (shortPool == nullptr) shortPool = Pool("FDFeedbackShort", 1, 64);
    CBuffer* b = shortPool->Get(0);
    ASSERT_NE(b, nullptr);
    std::memset(b->address[0], 0, 64);
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
    m.count = 1;
    m.buffers[0] = b;
    EXPECT_EQ(feedback.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    b->Release();
  }
  // Streams until n frames were delivered: each frame off the capture's
  // output goes to the frame history as the pipe between them carries it;
  // `during` runs on the test's task as each frame is delivered.
  void Stream(size_t n, std::function<void(size_t)> during = {}) {
    auto t0 = std::chrono::steady_clock::now();
    for (int t = 0; t < 8000 && s.delivered.size() < n; ++t) {
      lumoMsg m;
      while (s.delivered.size() < n && cap.out.Pend(&m, 0) == 0) {
        auto* r = reinterpret_cast<lumoMsgBuffRef*>(&m);
        if (r->count >= 2 && r->buffers[1] != nullptr) {
          auto const* md = static_cast<sMetaData const*>(r->buffers[1]->address[0]);
          s.delivered.push_back(md->frameNumber);
          s.stampOf[md->frameNumber] = md->frameTimestamp;
          Note(md->frameNumber, 'C');
          if (during) during(s.delivered.size());
        }
        EXPECT_EQ(fvIn.Post(&m, 0), 0);
        for (u64 i = 0; i < r->count && i < LUMO_MSG_BUFFREF_MAX; ++i)
          if (r->buffers[i] != nullptr) r->buffers[i]->Release();
      }
      cap.Drain(cap.stat, false);
      KS_delay(0, 1);
    }
    s.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(cap.StreamOff(), 0);
    // Frames that came after the last one counted go back to the capture.
    cap.Idle(200);
  }
  void Observe() {
    for (u64 i = 0; i < fv->QueueSize(0); ++i) {
      sFrameDescriptor const* d = fv->QueuedFrame(0, i);
      auto const* md = static_cast<sMetaData const*>(d->entry.buffRef.buffers[1]->address[0]);
      s.queued.push_back(md->frameNumber);
      s.queuedStamps.push_back(md->frameTimestamp);
      CBuffer* h = d->entry.buffRef.buffers[2];
      s.queuedHostFrames.push_back(h ? static_cast<sCIspMetaDataSharedHeader const*>(h->address[0])->frameNumber
                                     : ~0u);
    }
    s.rangeStatus = fv->PTSRangeGet(0, &s.oldest, &s.newest);
    s.fvHostInUse = kFvPool - fvHost->BufferInPoolGet();
    if (s.queuedStamps.size() == kDepth) {
      u64 const a = s.queuedStamps[1], b = s.queuedStamps[2];
      for (u64 at : {a, a + (b - a) / 3, b - (b - a) / 3, s.queuedStamps[0] - 1000, s.queuedStamps[3] + 100000}) {
        u32 k = fv->PickFramevaultFrame(0, at);
        s.picks.push_back({at, k < s.queued.size() ? s.queued[k] : ~0u});
      }
    }
    sAlgoControlChDescr* d = ctl->Descriptor(0);
    s.bufRecvd = d->bufRecvd, s.sentVideo = d->sentVideo, s.flowDropped = d->flowDropped;
    s.frameDropped = d->frameDropped;
    s.inQueue = d->inQueue->Count(), s.sentQueue = d->sentQueue->Count(), s.retryQueue = d->flowRetryQueue->Count();
    s.state = CFSM::instance->Get(d->fsm);
    s.flowTaken = flow->taken, s.unreturned = flow->unreturned;
    // The stand-in outlives the test on the board's heap: its records go now.
    std::vector<u32>().swap(flow->taken);
    decltype(flow->held)().swap(flow->held);
    s.flowSetUps = u32(commands.Count(FLOWBASE_CMD_SETUP_FLOW));
    s.flowStarts = u32(commands.Count(FLOWBASE_CMD_START_FLOW));
    s.flowUpdates = u32(commands.Count(FLOWBASE_CMD_UPDATE_ALG_DATA));
    sAlgoVunoCh const* v = ctl->Vuno(0);
    s.requestsBuilt = v->requestsBuilt, s.setupsDone = v->setupsDone, s.updatesDone = v->updatesDone;
  }
  // The engine requests free now.
  u32 RequestsFree() {
    std::vector<long> got;
    for (long i = client->ConfigIndexGet(); i >= 0 && !(u64(i) & 0x80000000u); i = client->ConfigIndexGet())
      got.push_back(i);
    for (long i : got) client->ConfigIndexReturn(i);
    return u32(got.size());
  }
  // Down: the history flushed, the channels stopped, every buffer home.
  void Down() {
    s.requestsFree = RequestsFree();
    EXPECT_EQ(fv->FlushCapturedFrames(0), 0);
    ctl->ChannelStop(0, 1000);
    fv->ChannelStop(0, -1);
    KS_delay(0, 20);
    cap.Idle(20);
    s.capMeta = cap.meta->BufferInPoolGet(), s.capRaw = cap.raw->BufferInPoolGet();
    s.capHost = cap.host->BufferInPoolGet();
    s.fvHost = fvHost->BufferInPoolGet(), s.fvMeta = fvMeta->BufferInPoolGet();
    s.fvFrames = fv->FramePoolFree();
  }

  Seen& s;
  CIspEngineServerVuno* server = nullptr;
  CIspEngineClientVuno* client = nullptr;
  capturerig::Rig cap;
  CPipe fvIn{"ICOut2Framevault", nullptr, 16}, fvOut{"FramevaultOut00", nullptr, 16};
  CBufferPoolStatic *fvHost = nullptr, *fvMeta = nullptr;
  History* fv = nullptr;
  CPipe toFlow{"AlgoOutVFlow00", nullptr, 4}, back{"VFlowAlgDataOut00", nullptr, 8};
  Controller* ctl = nullptr;
  standin::Flow commands;
  FlowStandIn* flow = nullptr;
  CPipe feedback{"FDFeedback2Algo00", nullptr, 4};
  CPipe tme{"Algo2TME00", nullptr, 8};
  CBufferPoolStatic* feedbackPool = nullptr;
  CBufferPoolStatic* mapPool = nullptr;
  CBufferPoolStatic* recordPool = nullptr;
  CBufferPoolStatic* shortPool = nullptr;
};

void ExpectEverythingBack(Seen const& s) {
  EXPECT_EQ(s.requestsFree, kRequests);
  EXPECT_EQ(s.capMeta, kCapMeta);
  EXPECT_EQ(s.capRaw, kCapRaw);
  EXPECT_EQ(s.capHost, kCapHost);
  EXPECT_EQ(s.fvHost, kFvPool);
  EXPECT_EQ(s.fvMeta, kFvPool);
  EXPECT_EQ(s.fvFrames, 16u);
}

TEST_F(ProcessingChain, HundredFramesFromCaptureThroughTheControllerAndTheFrameHistory) {
  static capturerig::World w(false);
  static Seen s;
  gSteps.clear(), gRequestOf.clear(), gSetUps.clear(), gControllerSeconds = 0;
  ASSERT_TRUE(RunInTask(
      [] {
        Chain c(s);
        c.Stream(100);
        c.Observe();
        c.Down();
      },
      {}, 30 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  if (s.delivered.size() < 100 || std::getenv("CHAIN_LOG")) std::printf("%s\n", log.c_str());
  ASSERT_EQ(s.delivered.size(), 100u);
  for (size_t i = 1; i < s.delivered.size(); ++i) EXPECT_EQ(s.delivered[i], s.delivered[i - 1] + 1) << i;

  // Every frame ran the steps in order, once each.
  size_t whole = 0;
  for (u32 f : s.delivered) {
    std::string const& steps = gSteps[f];
    if (steps == "CHISUQFR") {
      ++whole;
      continue;
    }
    ADD_FAILURE() << "frame " << f << " ran " << steps;
  }
  EXPECT_EQ(whole, 100u);
  EXPECT_EQ(s.flowTaken, s.delivered);
  EXPECT_EQ(s.unreturned, 0u);
  EXPECT_EQ(s.bufRecvd, 100u);
  EXPECT_EQ(s.sentVideo, 100u);
  EXPECT_EQ(s.flowDropped, 0u);
  EXPECT_EQ(s.frameDropped, 0u);
  EXPECT_EQ(s.inQueue, 0u);
  EXPECT_EQ(s.sentQueue, 0u);
  EXPECT_EQ(s.retryQueue, 0u);
  EXPECT_EQ(s.state, int(kAlgoChIdle));
  // The flow was set up and started once, then updated per frame.
  EXPECT_EQ(s.flowSetUps, 1u);
  EXPECT_EQ(s.flowStarts, 1u);
  EXPECT_EQ(s.flowUpdates, 99u);
  EXPECT_EQ(s.requestsBuilt, 100u);
  EXPECT_EQ(s.setupsDone, 1u);
  EXPECT_EQ(s.updatesDone, 99u);

  // The frame history holds the last frames with their own metadata.
  std::vector<u32> const last(s.delivered.end() - kDepth, s.delivered.end());
  EXPECT_EQ(s.queued, last);
  // Each kept frame has a host record of its own, its frame's.
  EXPECT_EQ(s.fvHostInUse, long(kDepth));
  EXPECT_EQ(s.queuedHostFrames, last);
  ASSERT_EQ(s.queuedStamps.size(), size_t(kDepth));
  for (u32 i = 0; i < kDepth; ++i) EXPECT_EQ(s.queuedStamps[i], s.stampOf[last[i]]) << i;
  EXPECT_EQ(s.rangeStatus, 0);
  EXPECT_EQ(s.oldest, s.queuedStamps.front());
  EXPECT_EQ(s.newest, s.queuedStamps.back());
  // Nearest in time: an exact stamp, nearer the earlier, nearer the later,
  // before the oldest, after the newest.
  ASSERT_EQ(s.picks.size(), 5u);
  std::vector<u32> const picked = {last[1], last[1], last[2], last[0], last[3]};
  for (size_t i = 0; i < picked.size(); ++i) EXPECT_EQ(s.picks[i].second, picked[i]) << "asked " << s.picks[i].first;

  // Nothing leaked: every request and buffer back.
  ExpectEverythingBack(s);

  // The set-ups each frame reached; those not built yet answer failure and
  // the frame goes on.
  std::string built, skeletons, partly;
  for (auto const& [name, n] : gSetUps) {
    std::string& to = n.failed == 0 ? built : n.failed == n.calls ? skeletons : partly;
    to += " " + name + "(" + std::to_string(n.calls) + ")";
  }
  for (char const* n : {"FEStatSetup", "ImageSizeSetup", "MiscSetup", "UpdateHostMetaData"})
    EXPECT_EQ(gSetUps[n].calls, 100u) << n;
  EXPECT_EQ(gSetUps["FEStatSetup"].failed, 0u);
  std::printf("set-ups that ran:%s\nset-ups still skeletons (answer -1):%s\nset-ups failing on some frames:%s\n",
              built.c_str(), skeletons.c_str(), partly.empty() ? " none" : partly.c_str());
  std::printf("chain: %zu frames captured, queued, processed and returned in order; history holds %u..%u\n",
              s.delivered.size(), s.queued.empty() ? 0u : s.queued.front(), s.queued.empty() ? 0u : s.queued.back());
  std::printf("processing controller: %.1f us wall per frame (its handlers and steps); whole chain %.1f us per frame\n",
              gControllerSeconds * 1e6 / 100.0, s.wallSeconds * 1e6 / 100.0);
}

// Face detection on for the channel, with the detector's feedback asking for
// the maps the frames' crop and output size give: every frame's engine
// request carries the front end's crop and map sizes and every frame leaves
// with its map record, until the host suspends face detection for all
// channels; from then on the requests still carry the sizes but the frames
// carry no maps.
TEST_F(ProcessingChain, FaceDetectionMapsTravelWithTheFramesUntilSuspended) {
  static capturerig::World w(false);
  static Seen s;
  static std::map<u32, std::vector<u32>> words;
  static u32 pictureWidth = 0, pictureHeight = 0;
  static std::map<u32, Chain::SentMap> sent;
  static long mapsHome = -1;
  gSteps.clear(), gRequestOf.clear(), gSetUps.clear(), gMaps.clear(), gControllerSeconds = 0;
  sent.clear();
  ASSERT_TRUE(RunInTask(
      [] {
        Chain c(s, true);
        c.Stream(30, [&c](size_t n) {
          c.DrainTME(sent);
          if (n == 15) {
            EXPECT_EQ(c.ctl->FDSuspend(true), 0);
          }
        });
        KS_delay(0, 20);
        c.DrainTME(sent);
        words = c.flow->fdWords;
        decltype(c.flow->fdWords)().swap(c.flow->fdWords);
        pictureWidth = c.ctl->Descriptor(0)->fdSrcWidth, pictureHeight = c.ctl->Descriptor(0)->fdSrcHeight;
        c.Observe();
        c.Down();
        c.DrainTME(sent);
        mapsHome = c.mapPool->BufferInPoolGet();
      },
      {}, 30 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  if (std::getenv("CHAIN_LOG")) std::printf("%s\n", log.c_str());
  ASSERT_EQ(s.delivered.size(), 30u);
  EXPECT_EQ(log.find("face-detection crop"), std::string::npos) << "a crop refused";
  EXPECT_NE(log.find("feedback of 64 bytes is shorter than its record"), std::string::npos);

  // Crop 1280 x 720 at (64, 32) to 320 x 180: map 0 is 320 x 180, map 1 640 x 360.
  std::vector<u32> const want = {64 | 1343u << 16, pictureWidth | pictureHeight << 16, 320 | 180u << 16,
                                 640 | 360u << 16};
  size_t withMaps = 0, without = 0;
  u32 mapBytes = 0;
  for (u32 f : s.delivered) {
    SCOPED_TRACE(f);
    ASSERT_EQ(gSteps[f], "CHISUQFR");
    EXPECT_EQ(words[f], want);
    ASSERT_EQ(gMaps.count(f), 1u);
    sAlgoFDMapInfo const& m = gMaps[f];
    if (m.mapSize == 0) {
      ++without;
      sAlgoFDMapInfo none{};
      EXPECT_EQ(std::memcmp(&m, &none, sizeof m), 0) << "a record without maps";
      EXPECT_EQ(sent.count(f), 0u) << "a map buffer sent for a frame without maps";
      continue;
    }
    EXPECT_EQ(without, 0u) << "maps again after the suspension";
    ++withMaps;
    mapBytes = m.mapSize;
    EXPECT_EQ(m.mapOffsets[0], 192u);
    EXPECT_EQ((std::vector<u32>{m.srcWidth, m.srcHeight, m.preWidth, m.preHeight, m.tmeWidth, m.tmeHeight,
                                m.mapCount}),
              (std::vector<u32>{pictureWidth, pictureHeight, 320, 180, 640, 360, 5}));
    // Its map buffer went to the engine with the header the engine reads.
    auto it = sent.find(f);
    ASSERT_NE(it, sent.end()) << "no map buffer sent";
    sFDMapHeader const& h = it->second.header;
    u64 const base = it->second.base;
    EXPECT_EQ(it->second.extraFrame, f);
    EXPECT_EQ(h.channel, 0u);
    EXPECT_EQ(h.timeStamp, s.stampOf[f]);
    EXPECT_EQ(h.outputSize, 320u | 180u << 16);
    EXPECT_EQ((std::vector<u32>{h.preGeneration, h.mapWidth, h.mapHeight, h.pre2Width, h.pre2Height}),
              (std::vector<u32>{5, 320, 180, 640, 360}));
    for (u32 i = 0; i < 7; ++i) EXPECT_EQ(h.maps[i], base + m.mapOffsets[i]) << "map " << i;
    EXPECT_EQ(h.maps[0], base + 192);
    EXPECT_EQ(h.maps[7] | h.maps[8], 0u);
    EXPECT_EQ(h.tmeResult, h.maps[0] + m.mapSize);
    EXPECT_EQ(it->second.payload, 192 + m.mapSize + CISPNHFD1p4Drv::kTMEMapBytes);
    EXPECT_LE(it->second.payload, kMapBufferBytes);
  }
  EXPECT_GE(withMaps, 10u);
  EXPECT_GE(without, 10u);
  EXPECT_EQ(sent.size(), withMaps) << "one map buffer per frame with maps";
  EXPECT_NE(pictureWidth, 0u);
  EXPECT_EQ(mapsHome, kMapPool) << "a map buffer lost";
  ExpectEverythingBack(s);
  std::printf("face detection: %zu frames with PRE maps 320x180 and 640x360 (%u map bytes) in a %ux%u picture, "
              "each map buffer sent to the engine with its header, "
              "then %zu frames suspended, their requests still cropped and their map buffers given back\n",
              withMaps, mapBytes, pictureWidth, pictureHeight, without);
}

// The flow holds the frames it was sent while the controller's channel
// stops: the stop gives the frames' requests back and frees the frames still
// queued. The stopped channel's input lets the frames the flow then returns
// go by; started again, the channel has given no request back twice and
// frames stream on.
TEST_F(ProcessingChain, FramesReturnedAfterTheChannelStoppedGiveNoRequestBackTwice) {
  static capturerig::World w(false);
  static Seen s;
  static u32 requestsAfterStop = 0, requestsAfterRestart = 0;
  static u64 waiting = 0;
  static std::vector<u32> heldFrames;
  static std::vector<long> afterRestart;
  static std::vector<u32> firstDelivered;
  static std::map<u32, std::string> firstSteps;
  gSteps.clear(), gRequestOf.clear(), gControllerSeconds = 0;
  ASSERT_TRUE(RunInTask(
      [] {
        Chain c(s);
        c.flow->hold = true;
        c.Stream(6);
        for (auto const& h : c.flow->held) heldFrames.push_back(h.frame);
        c.ctl->ChannelStop(0, 1000);
        requestsAfterStop = c.RequestsFree();
        c.flow->ReturnHeld();
        KS_delay(0, 20);
        waiting = c.back.InUse();
        // Started again: the stale returns come in first.
        c.flow->hold = false;
        EXPECT_EQ(c.ctl->ChannelStart(0), 0);
        KS_delay(0, 20);
        for (long i = c.client->ConfigIndexGet(); i >= 0 && !(u64(i) & 0x80000000u); i = c.client->ConfigIndexGet())
          afterRestart.push_back(i);
        for (long i : afterRestart) c.client->ConfigIndexReturn(i);
        requestsAfterRestart = u32(afterRestart.size());
        // The capture numbers frames from 0 again.
        firstDelivered = s.delivered, firstSteps = gSteps;
        s.delivered.clear(), gSteps.clear(), gRequestOf.clear();
        c.cap.StreamOn();
        c.cap.TinyWindow();
        c.Stream(10);
        c.Observe();
        c.Down();
      },
      {}, 30 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  if (std::getenv("CHAIN_LOG")) std::printf("%s\n", log.c_str());
  ASSERT_EQ(firstDelivered.size(), 6u);
  ASSERT_EQ(s.delivered.size(), 10u);
  // Requests for four frames, all with the flow; the rest waited for one.
  std::vector<u32> const first(firstDelivered.begin(), firstDelivered.begin() + kRequests);
  EXPECT_EQ(heldFrames, first);
  for (u32 f : first) EXPECT_EQ(firstSteps[f], "CHISUQF") << "frame " << f;
  for (size_t i = kRequests; i < firstDelivered.size(); ++i)
    EXPECT_EQ(firstSteps[firstDelivered[i]].find('U'), std::string::npos) << "frame " << firstDelivered[i];
  EXPECT_EQ(requestsAfterStop, kRequests);
  EXPECT_EQ(waiting, 0u);  // the returns went by, none kept for a later start
  EXPECT_EQ(requestsAfterRestart, kRequests) << "a request given back twice";
  std::sort(afterRestart.begin(), afterRestart.end());
  EXPECT_EQ(std::adjacent_find(afterRestart.begin(), afterRestart.end()), afterRestart.end());
  // The frames after the restart ran the whole chain.
  for (u32 f : s.delivered) EXPECT_EQ(gSteps[f], "CHISUQFR") << "frame " << f;
  EXPECT_EQ(s.unreturned, 0u);
  EXPECT_EQ(s.inQueue, 0u);
  EXPECT_EQ(s.sentQueue, 0u);
  EXPECT_EQ(s.state, int(kAlgoChIdle));
  ExpectEverythingBack(s);
}

}  // namespace
