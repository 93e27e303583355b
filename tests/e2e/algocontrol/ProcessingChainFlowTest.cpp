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
#include <array>
#include <functional>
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
#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "AWBWorldTuning.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/AWB/CAWBNorrow.h"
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

// The white-balance road: results posted on the capture's white-balance
// input as the white-balance filter posts them ("AWB2IC"), one a delivered
// frame with gains of its own. Each returned frame's engine request is
// checked against the colour its record carried.
bool gAwbRoad = false;
struct {
  u32 withResult, matched, ccmMatched;
  std::vector<u16> redGains;  // of the frames that carried a result, in return order
} gRoad;

// The white-balance loop closed on the chain: the controller's statistics
// of each returned frame go to a white-balance filter, whose results go to
// the capture's white-balance input; the chart is lit by a black body (or a
// fluorescent lamp), its colour changed at a frame when `switchAt` is set.
struct AwbLoop {
  bool on = false;
  world::Illuminant light{}, next{};
  // A grey card in place of the chart: the tiny window's 3,072 pixels hold
  // too little of the chart's grey for the core's statistics threshold (512
  // pixels in the weighted bins).
  bool greyCard = false;
  u32 switchAt = 0;  // delivered frames before the light changes; 0 = never
  u32 switchOut = 0;  // pictures delivered when it changed
  std::vector<std::pair<u32, u32>> cct;  // returned frames: number, the temperature its record carried
  u32 frameRate = 0;  // the last returned frame's (frames per second x 256)
  struct Frame {
    u32 number, cct;
    u16 r, b;    // the gains its record carried
    bool staged;  // and its request's gain stage holds them
  };
  std::vector<Frame> frames;
  std::vector<double> chroma;  // delivered pictures: the grey patches' largest chroma error
  std::vector<double> blueToGreen;  // delivered pictures: the grey patches' mean B / G
  // Called on the streaming task after each delivered frame (the host's
  // commands mid-stream).
  std::function<void(size_t delivered)> onDelivered;
} gLoop;
CAWBNorrow* gAwb = nullptr;
capturerig::World* gWorld = nullptr;

// The largest chroma error of the chart's grey patches in the delivered
// picture (linear R, G, B from its Y, Cb, Cr): the largest |R/G - 1| and
// |B/G - 1| over the grey patches bright enough to measure (G at least 24
// of 255); and their mean R / G.
double GreyChromaError();
double GreyToGreen(int channel);
std::vector<std::array<double, 3>> GreyPatches();

// The white-balance gain stage of the frame's request (bypass bit 0 of its
// first word; gain words at 0x14, the driver's channel order Gr, R, B, Gb)
// and the colour matrix of the noise block's last conversion (0xD898, nine
// words at 0x18, the matrix scaled to the pipeline's range) against the
// colour the frame's record carried.
bool gHalfScale = false;
void RoadCheck(sEntry* e) {
  CIspHWRegConfigVuno* rq = gClient ? gClient->Config(AlgoVunoSideOf(e).requestIndex) : nullptr;
  sMetaData* m = AlgoVunoMeta(e);
  if (rq == nullptr || rq->Image() == nullptr || m == nullptr || !AWBFrameHoldsResult(m)) return;
  sAWBFrameColour c;
  if (!AWBFrameColourGet(m, &c)) return;
  gRoad.withResult++;
  gRoad.redGains.push_back(c.gains[0]);
  u32 const* w = rq->Image() + 0xA5BC / 4;
  u16 const got[4] = {u16(w[0x14 / 4 + 1]), u16(w[0x14 / 4 + 0]), u16(w[0x14 / 4 + 3]), u16(w[0x14 / 4 + 2])};
  if (!(w[0] & 1) && std::memcmp(got, c.gains, sizeof got) == 0) gRoad.matched++;
  u32 const* k = rq->Image() + (0xD898 + 0x18) / 4;
  bool same = true;
  for (u32 i = 0; i < 9; ++i) same = same && i16(k[i] & 0xFFFF) == AlgoRawSetup::CcmScale(c.ccm[i], gHalfScale);
  if (same) gRoad.ccmMatched++;
}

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
        v = (((v + sext17(g[9 + c])) * i64(g[5 + c] & 0xFFFF)) >> 12) + sext17(g[13 + c]);
        i64 hi = g[21 + c] & 0xFFFF, lo = sext17(g[17 + c]);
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
    if (gAwbRoad) RoadCheck(e);
    if (gLoop.on)
      if (sMetaData* m = AlgoVunoMeta(e)) {
        sAWBFrameColour c{};
        bool const ok = AWBFrameColourGet(m, &c);
        gLoop.cct.push_back({m->frameNumber, ok ? c.cct : 0});
        gLoop.frameRate = m->frameRate;
        CIspHWRegConfigVuno* rq = gClient ? gClient->Config(AlgoVunoSideOf(e).requestIndex) : nullptr;
        bool staged = false;
        if (rq != nullptr && rq->Image() != nullptr) {
          u32 const* w = rq->Image() + 0xA5BC / 4;
          staged = !(w[0] & 1) && u16(w[0x14 / 4 + 1]) == c.gains[0] && u16(w[0x14 / 4 + 2]) == c.gains[3];
        }
        gLoop.frames.push_back({m->frameNumber, ok ? c.cct : 0, c.gains[0], c.gains[3], ok && staged});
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
    if (gLoop.on) {
      awbPool = Pool("AWBMETADATA1", 8, 912);
      unsigned long const ch = (unsigned long)cap.cap->FirstChannel();
      EXPECT_EQ(cap.cap->BindInput(ch, 0, 2, &awb2ic), 0);
      EXPECT_EQ(ctl->EnableComponent(0, 12, true), 0);
      // As the host's statistics region command leaves it: the tile grid of
      // unit 0 over the whole picture, 8 x 6 tiles.
      sAlgoStatBlock& sb = ctl->SetupState(0)->stats[0];
      sb.regions[7] = {0, 0, kRawW, kRawH};
      sb.tileWidth = kRawW / 8, sb.tileHeight = kRawH / 6;
      // As the host's white-balance window command leaves it: window 0 over
      // the whole picture (the core's statistics threshold follows its size).
      sBTRect const whole = {0, 0, kRawW, kRawH};
      EXPECT_EQ(ctl->AWBWindowSet(0, 0, 0, &whole, false), 0);
      EXPECT_EQ(ctl->AWBWindowEnable(0, 0, 0, 1, false), 0);
      // As the host's statistics black-level command leaves it: the
      // sensor's pedestal (64 of 10 bits) taken away before the tiles sum.
      for (u32 c = 0; c < 4; ++c) EXPECT_EQ(ctl->StatBLCConfig(0, 0, c, 0x1000, 64, 0, 0, 0, 1023, 10), 0);
      awb = gAwb = new CAWBNorrow("AWB00", nullptr, 33, 0);
      awb->BindInput(0, 0, 0, &toAWB);
      awb->BindOutput(0, 0, CAWB_OUTPUT_IC, &awb2ic);
      awb->BindBufferPool(0, 0, 0, awbPool);
      awb->Start();
      EXPECT_EQ(awb->ChannelStart(0), 0);
      Tune();
    }
    if (gAwbRoad) {
      awbPool = Pool("AWBMETADATA1", 8, 912);
      EXPECT_EQ(cap.cap->BindInput((unsigned long)cap.cap->FirstChannel(), 0, 2, &awb2ic), 0);
      // As the host's component command leaves it: the gain stage on.
      EXPECT_EQ(ctl->EnableComponent(0, 12, true), 0);
      gHalfScale = ctl->RawSetupState(0)->halfScaleColour != 0;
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
    for (u32 k = 0; k < (gLoop.on ? 1u : 2u); ++k) {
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
        if (gLoop.on) {
          gLoop.chroma.push_back(GreyChromaError());
          gLoop.blueToGreen.push_back(GreyToGreen(2));
        }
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
          if (gAwbRoad) PostResult(f);
          if (gLoop.on && gLoop.onDelivered) gLoop.onDelivered(s.delivered.size());
          if (gLoop.on && gLoop.switchAt != 0 && s.delivered.size() == gLoop.switchAt) {
            gWorld->model.render.light = gLoop.next;
            gLoop.switchOut = gOutFrames;
          }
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
    if (awb != nullptr) {
      if (std::getenv("LOOP_LOG")) {
        auto const& ip = awb->Core(0)->InternalParams();
        u32 g[3];
        awb->Core(0)->GetPreCCMGain(g);
        std::printf("core: statsValid %u insufficient %u stats point %.2f %.2f cct %u pre-CCM gains %u %u %u; last "
                    "frame's R %u B %u\n",
                    ip.statsValid, ip.insufficient, ip.statsX, ip.statsY, awb->Core(0)->GetCCT(), g[0], g[1], g[2],
                    gLoop.frames.empty() ? 0 : gLoop.frames.back().r, gLoop.frames.empty() ? 0 : gLoop.frames.back().b);
      }
      awb->ChannelStop(0, -1);
      awb->Stop();
    }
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

  // A white-balance result whose gains follow the frame number: red and
  // blue move every frame, and so does the matrix.
  void PostResult(u32 frame) {
    CBuffer* b = awbPool->Get(0);
    if (b == nullptr) return;
    std::memset(b->address[0], 0, 912);
    sAWBMetaData r{};
    r.kind = 5;
    u16 const red = u16(5000 + 40 * (frame % 50)), blue = u16(9000 - 30 * (frame % 50));
    u16 const g[4] = {red, 4096, 4096, blue};
    std::memcpy(r.gains, g, sizeof g);
    std::memcpy(r.calGains, g, sizeof g);
    // Rows that sum to one, leaning on the next colour by the frame.
    i16 const lean = i16(8 * (frame % 50));
    for (u32 i = 0; i < 9; ++i) r.ccm[i] = u16(i % 4 == 0 ? 4096 + lean : i == 1 || i == 5 || i == 6 ? -lean : 0);
    r.cct = 4000 + frame;
    std::memcpy(b->address[0], &r, sizeof r);
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
    m.count = 3;
    m.buffers[0] = b;
    EXPECT_EQ(awb2ic.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    b->Release();
  }

  // The host's tuning for the world's black bodies through the filter's
  // proxies, and the automatic scheme.
  void Tune() {
    awbtest::WorldTuning t;
    awbtest::MakeWorldTuning(*awb->Core(0), world::LightSpectrum::kBlackbody, &t);
    sCIspCmdNorrowChAWBHistogramXToCCTLutEntry rows[t.kRows];
    for (int i = 0; i < t.kRows; i++) rows[i] = {t.rows[i].x, t.rows[i].y, t.rows[i].cct};
    EXPECT_EQ(awb->HistogramXToCCTLutSet(0, t.kRows, rows), 0);
    sCIspCmdNorrowChAWBProjectionPointEntry poly[t.kPolygon];
    for (int i = 0; i < t.kPolygon; i++) poly[i] = {t.polygon[i].x, t.polygon[i].y};
    EXPECT_EQ(awb->ProjectionPointSet(0, t.kPolygon, poly), 0);
    auto* w = static_cast<sCIspCmdNorrowChAWBHistogramWeightEntry*>(
        _lumoMalloc(sizeof(sCIspCmdNorrowChAWBHistogramWeightEntry) * t.kLux));
    for (int i = 0; w != nullptr && i < t.kLux; i++) {
      w[i].lux = t.luxNodes[i];
      std::memcpy(w[i].weights, t.maps[i], sizeof w[i].weights);
    }
    EXPECT_EQ(awb->HistogramWeightSet(0, t.kLux, w), 0);
    _lumoFree(w);
    eAWBScheme const automatic = kAWBSchemeAuto;
    EXPECT_EQ(awb->SchemeSet(0, automatic), 0);
  }

  Seen& s;
  CAWBNorrow* awb = nullptr;
  CPipe awb2ic{"AWB2IC", nullptr, 16};
  CBufferPoolStatic* awbPool = nullptr;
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
size_t gFrames = kFrames;  // frames a run streams
double gWallPerFrameUs = 0;

void RunChain(fwtest::BoardTest* t, u32 requests, bool chart = false) {
  gRequests = requests;
  gChart = chart, gOut.clear(), gOutFrames = 0;
  static capturerig::World* w;
  static Seen s;
  w = new capturerig::World(false);
  if (chart) w->model.render.scene.kind = world::SceneKind::kColourChart;
  if (chart && gLoop.on && gLoop.greyCard) w->model.render.scene = {world::SceneKind::kGreyCard, 0.5};
  gWorld = w;
  if (gLoop.on) {
    w->model.render.light.colourTemperature = gLoop.light.colourTemperature;
    w->model.render.light.spectrum = gLoop.light.spectrum;
  }
  s = Seen{};

  gSteps.clear(), gRequestOf.clear(), gSetUps.clear(), gReturned.clear(), gControllerSeconds = 0;
  gStats = {};
  gRoad = {};
  ASSERT_TRUE(t->RunInTask(
      [] {
        Chain c(s);
        c.Stream(gFrames);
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
  gWallPerFrameUs = s.wallSeconds * 1e6 / double(gFrames);
  std::printf("processing controller: %.1f us wall per frame; whole chain %.1f us per frame\n",
              gControllerSeconds * 1e6 / double(gFrames), s.wallSeconds * 1e6 / double(gFrames));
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
  if (!gLoop.on) {  // else the white-balance filter takes them
    EXPECT_EQ(s.awbWhole, whole);
  }
  EXPECT_EQ(s.aePosts, s.aeWhole);
  EXPECT_EQ(s.awbPosts, s.awbWhole);
  EXPECT_EQ(s.feFrames, gFrames);
  // Every frame's record names the 10-bit format the interface writes, the
  // first one included.
  EXPECT_EQ(gStats.matched, whole);
  EXPECT_EQ(gStats.present, whole);
  EXPECT_EQ(gStats.header, whole);
  EXPECT_EQ(gStats.sized, whole);
  EXPECT_EQ(whole, gFrames);
  EXPECT_EQ(s.beInputOther, 0u);
  EXPECT_EQ(s.delivered.size(), gFrames);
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
// The means of each grey patch bright enough to measure, linear R, G, B
// (the picture's Y, Cb, Cr taken back through the default gamma).
std::vector<std::array<double, 3>> GreyPatches() {
  world::Scene chart;
  chart.kind = gLoop.greyCard ? world::SceneKind::kGreyCard : world::SceneKind::kColourChart;
  std::vector<std::array<double, 3>> out;
  for (u32 row = 0; row < 4; ++row)
    for (u32 col = 0; col < 6; ++col) {
      world::Linear t = world::Reflectance(chart, (col + 0.5) / 6, (row + 0.5) / 4);
      if (std::fabs(t.r - t.g) > 0.01 || std::fabs(t.b - t.g) > 0.01) continue;
      std::array<double, 3> sum{};
      u32 n = 0;
      for (u32 y = row * kOutH / 4 + kOutH / 16; y < (row + 1) * kOutH / 4 - kOutH / 16; ++y)
        for (u32 x = col * kOutW / 6 + kOutW / 24; x < (col + 1) * kOutW / 6 - kOutW / 24; ++x) {
          double const Y = gOut[y * kOutW + x], cb = gOutChroma[(y / 2) * kOutW + (x & ~1u)] - 128.0,
                       cr = gOutChroma[(y / 2) * kOutW + (x & ~1u) + 1] - 128.0;
          double const rgb[3] = {Y + 1.402 * cr, Y - 0.344 * cb - 0.714 * cr, Y + 1.772 * cb};
          for (int c = 0; c < 3; ++c) sum[c] += Linear8(rgb[c]);
          ++n;
        }
      if (n == 0 || sum[1] < 24.0 * n) continue;
      out.push_back({sum[0] / n, sum[1] / n, sum[2] / n});
    }
  return out;
}

double GreyChromaError() {
  double worst = -1;  // no grey bright enough to measure
  for (auto const& p : GreyPatches()) worst = std::max({worst, std::fabs(p[0] / p[1] - 1), std::fabs(p[2] / p[1] - 1)});
  return worst;
}

double GreyToGreen(int c) {
  double v = 0, g = 0;
  for (auto const& p : GreyPatches()) v += p[c], g += p[1];
  return g > 0 ? v / g : 0;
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

// White-balance results on the capture's input: each frame that carries one
// is processed with its gains, which stand in the white-balance gain stage
// of that frame's engine request.
TEST_F(ProcessingChainOnTheFlow, WhiteBalanceResultsReachTheGainStageOfTheirFrame) {
  gAwbRoad = true;
  RunChain(this, 2);
  gAwbRoad = false;
  std::vector<u16> distinct = gRoad.redGains;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::printf("white-balance road: %u returned frames carried a result, %u with its gains in their request, %u with "
              "its matrix; %zu distinct red gains\n",
              gRoad.withResult, gRoad.matched, gRoad.ccmMatched, distinct.size());
  EXPECT_GT(gRoad.withResult, 80u);
  EXPECT_EQ(gRoad.matched, gRoad.withResult);
  EXPECT_EQ(gRoad.ccmMatched, gRoad.withResult);
  EXPECT_GT(distinct.size(), 40u);
}

// Frames from `from` on until the record's temperature stays within 5% of
// `kelvin` to the end; -1 when it never does.
int FramesToSettle(u32 from, double kelvin) {
  int settled = -1;
  for (auto const& [frame, cct] : gLoop.cct) {
    if (frame < from) continue;
    bool in = std::fabs(double(cct) - kelvin) <= 0.05 * kelvin;
    if (in && settled < 0) settled = int(frame - from);
    if (!in) settled = -1;
  }
  return settled;
}

// The loop closed on the chain under each light (a grey card, see
// AwbLoop::greyCard): the temperature the frames carry settles within 5% of
// the light's, and the delivered picture's grey comes out grey within 12%
// chroma (8-bit planes of a 48 x 32 picture through gamma, the grey near 33
// of 255). Left open: under 2800 K the picture's red and blue both end
// some 7% below its green though the estimate is within 0.5% and the gains
// whiten the statistics; from 4000 K to 6500 K the grey is within 4.5%.
struct ChainLight {
  double kelvin;
  world::LightSpectrum spectrum;
  char const* name;
};
class ChainWhiteBalance : public fwtest::BoardTest, public ::testing::WithParamInterface<ChainLight> {};

TEST_P(ChainWhiteBalance, LoopTurnsTheLightsGreyToGrey) {
  ChainLight const& c = GetParam();
  gLoop = AwbLoop{};
  gLoop.on = true, gLoop.greyCard = true;
  gLoop.light.colourTemperature = c.kelvin, gLoop.light.spectrum = c.spectrum;
  RunChain(this, 2, true);
  gLoop.on = false;
  ASSERT_FALSE(gLoop.cct.empty());
  ASSERT_FALSE(gLoop.chroma.empty());
  double const cct = gLoop.cct.back().second;
  int const settled = FramesToSettle(0, c.kelvin);
  std::printf("%s: estimated %.0f K (%+.2f %%), within 5%% from frame %d; grey chroma error %.4f first picture, "
              "%.4f last; %.1f us wall per frame\n",
              c.name, cct, 100 * (cct - c.kelvin) / c.kelvin, settled, gLoop.chroma.front(), gLoop.chroma.back(),
              gWallPerFrameUs);
  EXPECT_NEAR(cct, c.kelvin, 0.05 * c.kelvin);
  EXPECT_GE(settled, 0);
  EXPECT_GE(gLoop.chroma.back(), 0);
  EXPECT_LT(gLoop.chroma.back(), 0.12);
}

// 6500 K, then 2800 K from frame 40: the frames' temperature follows at the
// core's rate (its white point 1/8 bin a frame at 30 frames per second, the
// same speed in time at the sensor's rate) to within 5% of 2800 K, never
// past it, and the grey is grey again.
TEST_F(ProcessingChainOnTheFlow, WhiteBalanceLoopFollowsDaylightToTungsten) {
  gLoop = AwbLoop{};
  gLoop.on = true, gLoop.greyCard = true;
  gLoop.light = {6500, 20, world::LightSpectrum::kBlackbody};
  gLoop.next = {2800, 20, world::LightSpectrum::kBlackbody};
  gLoop.switchAt = 40;
  gFrames = 440;
  RunChain(this, 2, true);
  gFrames = kFrames;
  gLoop.on = false;
  ASSERT_FALSE(gLoop.cct.empty());
  u32 before = 0, lowest = ~0u;
  for (auto const& [frame, cct] : gLoop.cct) {
    if (frame < gLoop.switchAt) before = cct;
    else lowest = std::min(lowest, cct);
  }
  int const settled = FramesToSettle(gLoop.switchAt, 2800);
  double const chroma = gLoop.chroma.back(), fps = gLoop.frameRate / 256.0;
  double const seconds = fps > 0 ? settled / fps : 0;
  std::printf("6500 K -> 2800 K at frame %u: from %u K, within 5%% after %d frames (%.2f s at %.1f frames per "
              "second), lowest %u K; grey chroma error %.4f at the switch, %.4f last\n",
              gLoop.switchAt, before, settled, seconds, fps, lowest, gLoop.chroma.at(gLoop.switchOut), chroma);
  EXPECT_NEAR(before, 6500, 0.05 * 6500);
  EXPECT_GE(settled, 0);
  // The core's rate is 1/8 bin a frame at 30 frames per second, 3.75 bins
  // a second at any rate: the 11.7 bins from 6500 K to 2800 K take some 3 s.
  EXPECT_GT(fps, 0);
  EXPECT_LE(seconds, 3.5);
  EXPECT_GE(lowest, u32(0.95 * 2800));
  EXPECT_GE(chroma, 0);
  EXPECT_LT(chroma, 0.12);
}

INSTANTIATE_TEST_SUITE_P(Lights, ChainWhiteBalance,
                         ::testing::Values(ChainLight{2800, world::LightSpectrum::kBlackbody, "2800 K"},
                                           ChainLight{4000, world::LightSpectrum::kBlackbody, "4000 K"},
                                           ChainLight{5000, world::LightSpectrum::kBlackbody, "5000 K"},
                                           ChainLight{6500, world::LightSpectrum::kBlackbody, "6500 K"},
                                           ChainLight{4000, world::LightSpectrum::kFluorescent, "fluorescent 4000 K"}),
                         [](auto const& info) {
                           return std::to_string(int(info.param.kelvin)) +
                                  (info.param.spectrum == world::LightSpectrum::kFluorescent ? "KFluorescent" : "K");
                         });

// The host's white-balance commands mid-stream, as the controller's
// handlers pass them to the filter, under a 2800 K light: a lock holds the
// gains; manual gains (taken while locked) stand in every frame after and
// tint the picture's grey; a manual temperature gives daylight's balance; the
// release hands the frames back to the automatic scheme. Each command is
// followed within `kLag` frames (the frames already past white balance).
TEST_F(ProcessingChainOnTheFlow, WhiteBalanceCommandsShowInTheFrames) {
  constexpr u32 kLock = 20, kGains = 35, kTemperature = 55, kRelease = 75, kLag = 8;
  gLoop = AwbLoop{};
  gLoop.on = true;
  gLoop.light.colourTemperature = 2800, gLoop.light.spectrum = world::LightSpectrum::kBlackbody;
  std::vector<int> rc;
  size_t pictureAtGains = 0, pictureAtTemperature = 0;
  gLoop.onDelivered = [&](size_t n) {
    if (n == kLock) rc.push_back(gAwb->UpdateSuspend(0, true));
    if (n == kGains) {
      sCAWBManualWBGain g = {7000, 4096, 5000, 0};
      rc.push_back(gAwb->ManualWBGainSet(0, &g, true));
      pictureAtGains = gLoop.chroma.size();
    }
    if (n == kTemperature) {
      sCAWBManualCCT t = {6500, 0};
      rc.push_back(gAwb->ManualCCTSet(0, &t, true));
      pictureAtTemperature = gLoop.chroma.size();
    }
    if (n == kRelease) rc.push_back(gAwb->UpdateResume(0, true));
  };
  RunChain(this, 2, true);
  gLoop.on = false;
  EXPECT_EQ(rc, (std::vector<int>{0, 0, 0, 0}));
  auto span = [](u32 from, u32 to) {
    std::vector<AwbLoop::Frame> out;
    for (auto const& f : gLoop.frames)
      if (f.number >= from && f.number < to) out.push_back(f);
    return out;
  };
  auto locked = span(kLock + kLag, kGains);
  auto manual = span(kGains + kLag, kTemperature);
  auto cool = span(kTemperature + kLag, kRelease);
  auto released = span(kRelease + kLag, 1000);
  ASSERT_FALSE(locked.empty() || manual.empty() || cool.empty() || released.empty());
  for (auto const& f : locked) EXPECT_TRUE(f.r == locked[0].r && f.b == locked[0].b) << "frame " << f.number;
  for (auto const& f : manual) {
    EXPECT_EQ(f.r, 7000) << "frame " << f.number;
    EXPECT_EQ(f.b, 5000) << "frame " << f.number;
  }
  for (auto const& f : cool) {
    EXPECT_EQ(f.cct, 6500u) << "frame " << f.number;
    EXPECT_GT(f.r, f.b) << "frame " << f.number;  // daylight wants more red than blue
  }
  for (auto const& f : released) EXPECT_NE(f.cct, 6500u) << "frame " << f.number;
  u32 staged = 0;
  for (auto const& f : gLoop.frames) staged += f.staged;
  EXPECT_EQ(staged, gLoop.frames.size());
  // The picture: the manual gains' blue below the locked gains' lowers the
  // grey patches' blue to green (the colour matrix mixes the planes: at
  // least half the gains' ratio shows).
  double const before = gLoop.blueToGreen.at(pictureAtGains), during = gLoop.blueToGreen.at(pictureAtTemperature),
               after = gLoop.blueToGreen.back();
  double const ratio = 5000.0 / locked[0].b;
  std::printf("commands: locked at R %u B %u; grey B/G %.3f locked, %.3f with manual gains R 7000 B 5000, %.3f "
              "after the release; manual 6500 K gains R %u B %u\n",
              locked[0].r, locked[0].b, before, during, after, cool[0].r, cool[0].b);
  EXPECT_LT(during / before, 1 - 0.5 * (1 - ratio));
}

// Two requests: one frame on the engine while the next is set up.
TEST_F(ProcessingChainOnTheFlow, FramesRunAsEngineJobsAndTheirStatisticsComeBackToTheController) { RunChain(this, 2); }

// Four requests: each of the client's four configurations reads its result
// tables back into private table buffers, on top of the defaults' own.
TEST_F(ProcessingChainOnTheFlow, FourRequestsInFlight) { RunChain(this, 4); }

}  // namespace
