// The frame history task: streaming frames through real pipes into the
// channel queues, look-ups and still requests by the host commands, captured
// frames out with their metadata copy and host metadata, the pairing of a
// master and a slave camera, and every buffer back in its pool afterwards.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filters/AlgoControl/AlgoControlImageSize.h"
#include "filters/AlgoControl/AlgoControlLTM.h"
#include "filters/AlgoControl/AlgoFrameMeta.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"
#include "service/CNoiseModel.h"

namespace {

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 600 * board::kSecond));
}

// The host metadata record the tests use: sections 0, 2, 3 and 4.
constexpr u32 kSec0 = kHostMetaFirstSection, kSec2 = kSec0 + 760, kSec3 = kSec2 + 5260, kSec4 = kSec3 + 3652,
              kHostSize = kSec4 + 876;

template <class T>
T At(std::vector<u8> const& v, u32 off) {
  T x;
  std::memcpy(&x, v.data() + off, sizeof x);
  return x;
}

// What arrives on one output pipe: a copy of each message.
struct Got {
  std::vector<CBuffer*> slots;
  sMetaData meta;
  bool hasMeta = false;
  std::vector<u8> host;
  u8 extra[40];
  u32 FrameNumber() const { return meta.frameNumber; }
  sFramevaultFrameMeta const& Fv() const { return *FramevaultFrameMeta(const_cast<sMetaData*>(&meta)); }
  // The record's processing word, as processing control reads it.
  u32 ProcWord() const { return AlgoFrameMeta(const_cast<sMetaData*>(&meta))->procWord; }
};

class Collector : public CFilter {
 public:
  explicit Collector(char const* name) : CFilter(name, nullptr, 25, 1, 0, 0) { Spawn(8192, 0, nullptr, false); }
  int BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long extraSize, void* extra) override {
    Got g;
    g.slots.assign(b, b + count);
    if (count > 1 && b[1] && b[1]->size[0] >= sizeof(sMetaData)) {
      std::memcpy(&g.meta, b[1]->address[0], sizeof g.meta);
      g.hasMeta = true;
    }
    if (count > 2 && b[2]) {
      u8 const* p = static_cast<u8 const*>(b[2]->address[0]);
      g.host.assign(p, p + b[2]->size[0]);
    }
    std::memset(g.extra, 0, sizeof g.extra);
    std::memcpy(g.extra, extra, extraSize < 40 ? extraSize : 40);
    got.push_back(std::move(g));
    for (unsigned long i = 0; i < count; i++)
      if (b[i]) b[i]->Release();
    return 0;
  }
  std::vector<Got> got;
};

class Producer : public CFilter {
 public:
  explicit Producer(char const* name) : CFilter(name, nullptr, 25, 0, 8, 0) { Spawn(4096, 0, nullptr, false); }
};

struct Frame {
  u32 number = 0;
  u64 ts = 0;
  u32 exposureUs = 20000;
  u64 focus = 100;  // each of the sixteen focus values
  u8 queueFrame = 0;
  u8 trigger3 = 0;  // the capture command's trigger
  u32 status = 0;   // capture status word
  u8 source = 0;
  u8 multiCapture = 0;
  u8 threeAMaster = 0;
  u8 captureType = 0;
  u8 sifrOn = 0;
  i8 mcEnqueue = -1;  // multi-camera processing information's enqueue flag, -1 none
  s16 exposureBias = 0;
  u8 streamingMode = 0;  // the delivered mode, in the record's mode word
  u32 settingId = 0;
  u16 redGain = 0;  // the record's white-balance red gain, 0: none
  u32 bracketMode = 0;  // as the frame arrives; a capture request's marking replaces it
  u8 bracketSubMode = 0;
  u8 followUpRequest = 0;
};

// The frame history with the partner look-up of a multi-camera still and
// the frame release reachable.
class FvProbe : public CFramevaultVodo {
 public:
  using CFramevaultVodo::CFramevaultVodo;
  using CFramevaultVodo::GetSlaveFrame;
  using CFramevault::ReleaseOneFrame;
  void RetainSet(unsigned long ch, bool on) { descr[ch].retain = on; }
};

// The frame history with channels 0-3 wired as the image flow wires them,
// played from the test task (more urgent than every filter).
struct Rig {
  static constexpr unsigned kCh = 4;
  Rig() {
    for (unsigned ch = 0; ch < kCh; ch++) {
      fe.BindOutput(ch, &in[ch]);
      fv.BindInput(ch, 0, 0, &in[ch]);
      fv.BindOutput(ch, 0, 0, &out[ch]);
      sink[ch].BindInput(0, &out[ch]);
      sink[ch].Start();
      fv.BindBufferPool(ch, 0, 0, &fvHost[ch]);
      fv.BindBufferPool(ch, 0, 1, &fvMeta[ch]);
    }
    fv.DbgLevelSet(20);
    fv.Start();
  }
  ~Rig() {
    for (unsigned ch = 0; ch < kCh; ch++) fv.ChannelStop(ch, -1);
    fv.Stop();
    for (Collector& c : sink) c.Stop();
  }
  void Start(unsigned ch, u16 depth, u16 scheme) {
    ASSERT_EQ(fv.ChannelStart(ch), 0);
    ASSERT_EQ(fv.DepthSet(ch, depth, scheme), 0);
    ASSERT_EQ(fv.EnqueueFrameEnable(ch, true, false), 0);
  }
  // A streaming frame as processing sends it: the streaming image is the
  // full image kept for capture, with its metadata and host record.
  void Send(unsigned ch, Frame const& f) {
    CBuffer* img = images.Get(0);
    CBuffer* m = metas.Get(0);
    CBuffer* h = hosts.Get(0);
    CBuffer* sifr = f.sifrOn ? images.Get(0) : nullptr;
    ASSERT_TRUE(img && m && h);
    sMetaData* md = static_cast<sMetaData*>(m->address[0]);
    std::memset(md, 0, sizeof *md);
    md->frameNumber = f.number;
    md->frameTimestamp = f.ts ? f.ts : 1000000ull * (f.number + 1);
    md->frameRate = 30 * 256;
    md->exposureUs = f.exposureUs;
    md->imageWidth = 4000, md->imageHeight = 3000;
    md->sifrOn = f.sifrOn;
    md->modeWord = u64(f.streamingMode) << 8;
    sFramevaultFrameMeta* x = FramevaultFrameMeta(md);
    x->exposureBias = f.exposureBias;
    x->inputMode = 2;
    for (u64& v : x->focusValues) v = f.focus;
    x->queueFrame = f.queueFrame;
    x->trigger[3] = f.trigger3;
    x->bracketMode = f.bracketMode;
    x->bracketSubMode = f.bracketSubMode;
    x->followUpRequest = f.followUpRequest;
    x->captureStatus = f.status;
    x->sourceChannel = f.source ? f.source : (u8)ch;
    x->multiCapture[1] = f.multiCapture;
    x->threeAMaster = f.threeAMaster;
    x->captureTypeByte = f.captureType;
    x->sifrWidth = 1000, x->sifrHeight = 750;
    x->settingId = f.settingId;
    md->cameraId = u8(ch);
    md->wb.gains[0] = f.redGain, md->wb.gains[1] = md->wb.gains[2] = md->wb.gains[3] = 4096;
    if (f.mcEnqueue >= 0) {
      x->mcInfoValid = 1;
      x->mcInfoEnqueue = (u8)f.mcEnqueue;
      for (auto& e : x->mcInfo) e = {0xFFFF, 0};
      x->mcInfo[0] = {(u16)ch, 0};
    }
    HostRecord(static_cast<u8*>(h->address[0]), f.number);
    std::memcpy(static_cast<u8*>(h->address[0]) + kSec0 + 504, &hostPreset, 4);
    lumoMsgBuffRef r{};
    r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE + 40);
    r.count = 10;
    r.buffers[0] = img, r.buffers[1] = m, r.buffers[2] = h, r.buffers[5] = img, r.buffers[8] = sifr;
    std::memcpy(r.extra, &f.number, 4);
    ASSERT_EQ(in[ch].Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
    img->Release(), m->Release(), h->Release();
    if (sifr) sifr->Release();
    KS_delay(0, 2);
  }
  static void HostRecord(u8* p, u32 number) {
    std::memset(p, 0, kHostSize);
    auto* hd = reinterpret_cast<sCIspMetaDataSharedHeader*>(p);
    hd->version = kHostMetaVersion;
    hd->frameNumber = number;
    hd->sectionCount = kHostMetaSections;
    hd->offsets[0] = kSec0, hd->offsets[2] = kSec2, hd->offsets[3] = kSec3, hd->offsets[4] = kSec4;
    u16 w = 4000, h = 3000;
    std::memcpy(p + kSec0 + 24, &w, 2);
    std::memcpy(p + kSec0 + 26, &h, 2);
    u32 marker = 0xC0DE0000 | number;
    std::memcpy(p + kSec2 + 100, &marker, 4);
    std::memcpy(p + kSec3 + 3000, &marker, 4);  // outside the auto-focus ranges a selective copy takes
    std::memcpy(p + kSec4 + 72, &marker, 4);
  }
  std::vector<Got> Take(unsigned ch) {
    KS_delay(0, 2);
    auto v = std::move(sink[ch].got);
    sink[ch].got.clear();
    return v;
  }
  std::vector<u32> QueuedNumbers(unsigned ch) {
    std::vector<u32> v;
    for (u64 i = 0; i < fv.QueueSize(ch); i++) {
      sFrameDescriptor const* d = fv.QueuedFrame(ch, i);
      v.push_back(u32(static_cast<sMetaData*>(d->entry.buffRef.buffers[1]->address[0])->frameNumber));
    }
    return v;
  }
  std::vector<u32> Numbers(std::vector<Got> const& g) {
    std::vector<u32> v;
    for (auto const& x : g) v.push_back(x.FrameNumber());
    return v;
  }
  int Capture(unsigned ch, u16 count, u16 selection, u64 ts, u16 retain = 0) {
    sFramevaultSnapShot s{};
    s.frameCount = count, s.selectionType = selection, s.timestamp = ts, s.retain = retain;
    s.bracketingMode = 0xFFFFFFFFu;
    return fv.SnapShot(ch, s);
  }
  int CaptureList(unsigned ch, std::vector<u8> const& idx, u16 retain = 0) {
    sFramevaultSnapShot s{};
    s.frameCount = (u16)idx.size(), s.explicitList = 1, s.bracketingMode = 0xFFFFFFFFu, s.retain = retain;
    for (size_t i = 0; i < idx.size() && i < 8; i++) s.frameIndex[i] = idx[i];
    return fv.SnapShot(ch, s);
  }
  // Every buffer and descriptor is back where it came from.
  void ExpectAllReturned() {
    EXPECT_EQ(images.BufferInPoolGet(), kImages);
    EXPECT_EQ(metas.BufferInPoolGet(), kFrames);
    EXPECT_EQ(hosts.BufferInPoolGet(), kFrames);
    for (unsigned ch = 0; ch < kCh; ch++) {
      EXPECT_EQ(fvHost[ch].BufferInPoolGet(), kFvPool) << ch;
      EXPECT_EQ(fvMeta[ch].BufferInPoolGet(), kFvPool) << ch;
    }
    EXPECT_EQ(fv.FramePoolFree(), 16u);
    EXPECT_EQ(fv.SyncPoolFree(), 64u);
  }

  static constexpr long kFrames = 24, kImages = 30, kFvPool = 18;
  static inline unsigned long kImg[1] = {64};
  static inline unsigned long kMeta[1] = {sizeof(sMetaData)};
  static inline unsigned long kHost[1] = {kHostSize};
  Producer fe{"PROC"};
  FvProbe fv{"FlowFramevault", nullptr, 30, 16, 16};
  CPipe in[kCh] = {CPipe("In0", nullptr, 8), CPipe("In1", nullptr, 8), CPipe("In2", nullptr, 8),
                   CPipe("In3", nullptr, 8)};
  CPipe out[kCh] = {CPipe("FramevaultOut00", nullptr, 16), CPipe("FramevaultOut01", nullptr, 16),
                    CPipe("FramevaultOut02", nullptr, 16), CPipe("FramevaultOut03", nullptr, 16)};
  Collector sink[kCh] = {Collector("ALGO0"), Collector("ALGO1"), Collector("ALGO2"), Collector("ALGO3")};
  CBufferPoolStatic images{"IMG", nullptr, kImages, 1, kImg, nullptr, nullptr};
  CBufferPoolStatic metas{"META", nullptr, kFrames, 1, kMeta, nullptr, nullptr};
  CBufferPoolStatic hosts{"HOSTIN", nullptr, kFrames, 1, kHost, nullptr, nullptr};
  CBufferPoolStatic fvHost[kCh] = {CBufferPoolStatic("FVHOST0", nullptr, kFvPool, 1, kHost, nullptr, nullptr),
                                   CBufferPoolStatic("FVHOST1", nullptr, kFvPool, 1, kHost, nullptr, nullptr),
                                   CBufferPoolStatic("FVHOST2", nullptr, kFvPool, 1, kHost, nullptr, nullptr),
                                   CBufferPoolStatic("FVHOST3", nullptr, kFvPool, 1, kHost, nullptr, nullptr)};
  CBufferPoolStatic fvMeta[kCh] = {CBufferPoolStatic("FVMETA0", nullptr, kFvPool, 1, kMeta, nullptr, nullptr),
                                   CBufferPoolStatic("FVMETA1", nullptr, kFvPool, 1, kMeta, nullptr, nullptr),
                                   CBufferPoolStatic("FVMETA2", nullptr, kFvPool, 1, kMeta, nullptr, nullptr),
                                   CBufferPoolStatic("FVMETA3", nullptr, kFvPool, 1, kMeta, nullptr, nullptr)};
  u64 seq = 0;
  u32 hostPreset = 0;  // the status word a sent frame's host record starts with
};

// ---- The queue ----

// Depth 3: every frame goes on as the streaming frame, the queue keeps the
// last three with their own metadata and a host record generated from the
// frame's, and the evicted frame travels with the streaming frame.
TEST(Framevault, HistoryKeepsTheLastFramesWithTheirMetadata) {
  OnBoard([] {
    Rig r;
    r.Start(0, 3, 1);
    ASSERT_EQ(r.fv.PropertyWrite(0, kFvPropAttachOldFrame, 1), 0);
    for (u32 n = 0; n < 5; n++) r.Send(0, {.number = n});
    auto out = r.Take(0);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(r.Numbers(out), (std::vector<u32>{0, 1, 2, 3, 4}));
    EXPECT_EQ(out[4].extra[37], 1);  // the streaming image is the one kept
    EXPECT_EQ(out[2].slots[5], nullptr);
    EXPECT_NE(out[3].slots[5], nullptr);  // frame 0's image, pushed out by frame 3
    EXPECT_NE(out[3].slots[5], out[3].slots[0]);
    EXPECT_EQ(r.QueuedNumbers(0), (std::vector<u32>{2, 3, 4}));
    u64 oldest = 0, newest = 0;
    ASSERT_EQ(r.fv.PTSRangeGet(0, &oldest, &newest), 0);
    EXPECT_EQ(oldest, 3000000u);
    EXPECT_EQ(newest, 5000000u);
    // Each kept frame holds a host record of its own, from the pool.
    EXPECT_EQ(r.fvHost[0].BufferInPoolGet(), Rig::kFvPool - 3);
    sFrameDescriptor const* d = r.fv.QueuedFrame(0, 0);
    u8 const* h = static_cast<u8 const*>(d->entry.buffRef.buffers[2]->address[0]);
    u32 marker;
    std::memcpy(&marker, h + kSec2 + 100, 4);
    EXPECT_EQ(marker, 0xC0DE0002u);
    EXPECT_EQ(h[kSec0 + 43], 1);
    EXPECT_EQ(r.images.BufferInPoolGet(), Rig::kImages - 3);
    ASSERT_EQ(r.fv.FlushCapturedFrames(0), 0);
    EXPECT_EQ(r.fv.QueueSize(0), 0u);
    ASSERT_EQ(r.fv.PTSRangeGet(0, &oldest, &newest), 0);
    EXPECT_EQ(oldest, 0u);
    EXPECT_EQ(newest, 0u);
    r.ExpectAllReturned();
  });
}

// Depth 1 keeps the better of the held and the new frame.
TEST(Framevault, DepthOneKeepsTheSharperFrame) {
  struct Case {
    char const* what;
    Frame held, next;
    u32 heldFrames;  // frames the held one has aged before `next` arrives
    u32 kept;
  };
  std::vector<Case> cases = {
      {"sharper new frame", {.number = 0, .focus = 100}, {.number = 1, .focus = 200}, 0, 1},
      {"softer new frame", {.number = 0, .focus = 200}, {.number = 1, .focus = 100}, 0, 0},
      {"equal scores keep the held one", {.number = 0, .focus = 100}, {.number = 1, .focus = 100}, 0, 0},
      {"short exposure always replaces",
       {.number = 0, .focus = 200},
       {.number = 1, .exposureUs = 9999, .focus = 1},
       0,
       1},
      // Aged eight frames at 30 fps: four fifteenths of a second, score 0.
      {"aged held frame", {.number = 0, .focus = 900}, {.number = 9, .focus = 1}, 7, 9},
  };
  for (auto const& c : cases) {
    OnBoard([&] {
      Rig r;
      r.Start(0, 1, 0);
      r.Send(0, c.held);
      Frame soft = c.held;
      soft.focus = 1;  // loses to the held frame but ages it
      for (u32 i = 0; i < c.heldFrames; i++) soft.number = 100 + i, r.Send(0, soft);
      r.Send(0, c.next);
      EXPECT_EQ(r.QueuedNumbers(0), std::vector<u32>{c.kept}) << c.what;
      EXPECT_EQ(r.Take(0).size(), 2u + c.heldFrames) << c.what;
    });
  }
}

TEST(Framevault, DepthTwoWithoutAReplacementSchemeIsDepthOne) {
  OnBoard([] {
    Rig r;
    r.Start(0, 2, 0);
    EXPECT_NE(fwtest::LogText().find("WRN: "), std::string::npos);
    EXPECT_NE(fwtest::LogText().find("depth 2 with replacement scheme 0 is not supported"), std::string::npos);
    for (u32 n = 0; n < 3; n++) r.Send(0, {.number = n, .focus = 100 + n});
    EXPECT_EQ(r.QueuedNumbers(0), std::vector<u32>{2});
  });
}

// ---- Still requests ----

// The frame a request by rule captures, for each selection type and time.
TEST(Framevault, RequestsPickByRule) {
  struct Case {
    u16 selection;
    u64 ts;
    std::vector<u32> captured;
  };
  // Frames 0..4 at 1, 2, 3, 4, 5 ms.
  std::vector<Case> cases = {
      {0, 0, {0}},                // oldest
      {2, 0, {4}},                // newest
      {1, 2400000, {1}},          // nearer to 2 ms
      {1, 2600000, {2}},          // nearer to 3 ms
      {1, 2500000, {2}},          // exactly between: the later
      {1, 500000, {0}},           // before the oldest
      {1, 9000000, {4}},          // after the newest
      {1, 2000000, {1}},          // exact
  };
  for (auto const& c : cases) {
    OnBoard([&] {
      Rig r;
      r.Start(0, 8, 1);
      for (u32 n = 0; n < 5; n++) r.Send(0, {.number = n});
      r.Take(0);
      EXPECT_EQ(r.Capture(0, 1, c.selection, c.ts), 0);
      auto got = r.Take(0);
      EXPECT_EQ(r.Numbers(got), c.captured) << c.selection << " " << c.ts;
      // Without retain, the captured frame and every older one leave the queue.
      EXPECT_EQ(r.fv.QueueSize(0), 4u - c.captured.back()) << c.selection << " " << c.ts;
    });
  }
}

// A request for five frames ending at queue index 1 captures positions 0-4,
// each with a metadata copy of its own and the frame's host record.
TEST(Framevault, CaptureSendsFramesWithHostMetadata) {
  OnBoard([] {
    Rig r;
    r.Start(0, 16, 1);
    for (u32 n = 0; n < 7; n++) r.Send(0, {.number = n, .status = 0x123456});
    r.Take(0);
    EXPECT_EQ(r.Capture(0, 5, 1, 2000000), 0);
    auto got = r.Take(0);
    ASSERT_EQ(r.Numbers(got), (std::vector<u32>{0, 1, 2, 3, 4}));
    EXPECT_EQ(r.QueuedNumbers(0), (std::vector<u32>{5, 6}));
    for (auto const& g : got) {
      ASSERT_TRUE(g.hasMeta);
      EXPECT_EQ(g.Fv().inputMode, 1);
      EXPECT_EQ(g.ProcWord() & 0xF, 1u);  // one pass
      EXPECT_EQ(g.Fv().metadataReady, 1);
      EXPECT_EQ(FvGroupSize(g.Fv().captureStatus), 1u);
      EXPECT_EQ(FvSyncTag(g.Fv().captureStatus), 0x123456u);
      ASSERT_EQ(g.host.size(), kHostSize);
      EXPECT_EQ(At<u32>(g.host, kSec2 + 100), 0xC0DE0000u | g.FrameNumber());
      EXPECT_EQ(At<u32>(g.host, kSec0 + 504), g.Fv().captureStatus);
      EXPECT_EQ(g.host[kSec0 + 750], 255);  // no explicit index
      EXPECT_EQ(At<u16>(g.host, kSec0 + 408), 4000);
      EXPECT_EQ(At<u16>(g.host, kSec0 + 414), 3000);
      EXPECT_EQ(At<u32>(g.host, kSec4 + 72), 0u);  // no AE capture flag
      u32 first;
      std::memcpy(&first, g.extra, 4);
      EXPECT_EQ(first, g.FrameNumber());
      EXPECT_EQ(g.slots[0], g.slots[6]);
    }
    ASSERT_EQ(r.fv.FlushCapturedFrames(0), 0);
    r.ExpectAllReturned();
  });
}

// With retain set the picked frames stay queued; each goes out with a fresh
// host record from the pool (the kept one stays the frame's).
TEST(Framevault, RetainedCaptureLeavesTheQueueAlone) {
  OnBoard([] {
    Rig r;
    r.Start(0, 4, 2);
    for (u32 n = 0; n < 4; n++) r.Send(0, {.number = n});
    r.Take(0);
    EXPECT_EQ(r.Capture(0, 2, 2, 0, 1), 0);
    auto got = r.Take(0);
    ASSERT_EQ(r.Numbers(got), (std::vector<u32>{2, 3}));
    EXPECT_EQ(r.QueuedNumbers(0), (std::vector<u32>{0, 1, 2, 3}));
    for (auto const& g : got) {
      EXPECT_NE(g.slots[2], r.fv.QueuedFrame(0, g.FrameNumber())->entry.buffRef.buffers[2]);
      EXPECT_EQ(At<u32>(g.host, kSec3 + 3000), 0xC0DE0000u | g.FrameNumber());  // a whole copy
      EXPECT_EQ(FvGroupSize(g.Fv().captureStatus), 1u);
      EXPECT_EQ(g.extra[38] & 1, 1);  // the frame stays in the history
    }
    EXPECT_EQ(r.fvHost[0].BufferInPoolGet(), Rig::kFvPool - 4);
    ASSERT_EQ(r.fv.Reset(0), 0);
    EXPECT_EQ(r.fv.Descr(0)->depth, 0u);
    r.ExpectAllReturned();
  });
}

// Explicit lists: indices shift as taken frames leave the queue; an index
// beyond the queue takes the newest frame; an empty queue fails.
TEST(Framevault, ExplicitListsTakeTheNamedFrames) {
  OnBoard([] {
    Rig r;
    r.Start(0, 8, 1);
    for (u32 n = 0; n < 8; n++) r.Send(0, {.number = n});
    r.Take(0);
    EXPECT_EQ(r.CaptureList(0, {2, 5}), 0);
    EXPECT_EQ(r.Numbers(r.Take(0)), (std::vector<u32>{2, 5}));
    EXPECT_EQ(r.QueuedNumbers(0), (std::vector<u32>{6, 7}));

    EXPECT_EQ(r.CaptureList(0, {20}), 0);
    auto got = r.Take(0);
    ASSERT_EQ(r.Numbers(got), std::vector<u32>{7});
    EXPECT_EQ(got[0].host[kSec0 + 750], 1);  // the index actually served
    EXPECT_NE(fwtest::LogText().find("request index 20 is not available in the queue, Qsize is 2"),
              std::string::npos);
    EXPECT_TRUE(r.QueuedNumbers(0).empty());  // frame 6 went with it, older than the newest

    EXPECT_EQ(r.CaptureList(0, {0}), 1);
    EXPECT_EQ(r.Capture(0, 1, 0, 0), 1);
    EXPECT_TRUE(r.Take(0).empty());
    r.ExpectAllReturned();
  });
}

// Frames that joined the history while its record pool was empty hold no
// host record. While other kept frames hold one, no still goes out without
// it: a named frame gives way to its nearest neighbour with one (a tie to
// the later), with retain too (the fresh record generated from the
// neighbour's), and a record-less frame inside a range is left out. With
// no record kept at all the frame goes out as it is, without a pool buffer
// of old contents.
TEST(Framevault, StillsNeverGoOutWithoutTheirHostRecord) {
  struct Case {
    char const* what;
    std::vector<u32> bare;  // frames 0-5 queued without a record
    bool list;              // a named frame, else three frames ending at the newest
    u16 retain;
    std::vector<u32> sent, queued;
    bool records;  // each sent frame carries its own record
  };
  std::vector<Case> const cases = {
      {"named frame 2 without a record", {2}, true, 0, {3}, {4, 5}, true},
      {"named frame 2 without a record, retained", {2}, true, 1, {3}, {0, 1, 2, 3, 4, 5}, true},
      {"three frames ending at the newest, the middle one without a record", {4}, false, 0, {3, 5}, {}, true},
      {"no record kept, retained", {0, 1, 2, 3, 4, 5}, true, 1, {2}, {0, 1, 2, 3, 4, 5}, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    OnBoard([&] {
      Rig r;
      r.Start(0, 8, 1);
      for (u32 n = 0; n < 6; n++) {
        std::vector<CBuffer*> taken;
        if (std::count(c.bare.begin(), c.bare.end(), n))
          while (CBuffer* b = r.fvHost[0].Get(0)) taken.push_back(b);
        r.Send(0, {.number = n});
        for (CBuffer* b : taken) b->Release();
      }
      r.Take(0);
      long const poolBefore = r.fvHost[0].BufferInPoolGet();
      EXPECT_EQ(c.list ? r.CaptureList(0, {2}, c.retain) : r.Capture(0, 3, 2, 0, c.retain), 0);
      auto got = r.Take(0);
      EXPECT_EQ(r.Numbers(got), c.sent);
      for (Got const& g : got) {
        if (!c.records) {
          EXPECT_EQ(g.slots[2], nullptr);
          continue;
        }
        ASSERT_EQ(g.host.size(), kHostSize) << "frame " << g.FrameNumber();
        EXPECT_EQ(At<u32>(g.host, kSec2 + 100), 0xC0DE0000u | g.FrameNumber());
        if (c.list) {
          EXPECT_EQ(g.host[kSec0 + 750], 3);  // the index actually served
        }
      }
      if (!c.records) {
        EXPECT_EQ(r.fvHost[0].BufferInPoolGet(), poolBefore);  // no fresh record taken
      }
      EXPECT_EQ(r.QueuedNumbers(0), c.queued);
      r.fv.ChannelStop(0, -1);
      r.ExpectAllReturned();
    });
  }
}

// A capture-command trigger frame is captured at once and empties the queue.
TEST(Framevault, TriggerFrameIsCapturedAtOnce) {
  OnBoard([] {
    Rig r;
    r.Start(0, 4, 1);
    for (u32 n = 0; n < 3; n++) r.Send(0, {.number = n});
    r.Take(0);
    r.Send(0, {.number = 3, .queueFrame = 1, .trigger3 = 1});
    auto got = r.Take(0);
    ASSERT_EQ(r.Numbers(got), std::vector<u32>{3});
    EXPECT_EQ((got[0].ProcWord() >> 12) & 0xF, 2u);  // kind 2 marking on channel 0
    EXPECT_EQ(r.fv.QueueSize(0), 0u);
    r.ExpectAllReturned();
  });
}

// A darker bracket frame (a request's bracketing mode 6 or 1, a negative
// exposure bias) is captured as kind 3 unless the frame was delivered in streaming mode 1 or
// 2, the mode capture writes into the record's mode word.
TEST(Framevault, DarkBracketFramesAreKindThreeOutsideStreamingModesOneAndTwo) {
  struct Case {
    u32 bracketMode;
    s16 bias;
    u8 mode;
    u32 kind;
  } const cases[] = {
      {6, -2, 0, 3}, {6, -2, 1, 0}, {6, -2, 2, 0}, {6, -2, 3, 3},
      {1, -2, 5, 3}, {1, -2, 1, 0}, {6, 0, 0, 0},  {4, -2, 0, 0},
  };
  OnBoard([&] {
    Rig r;
    r.Start(0, 16, 1);
    u32 n = 0;
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << c.bracketMode << " bias " << c.bias << " streaming " << int(c.mode));
      r.Send(0, {.number = n, .exposureBias = c.bias, .streamingMode = c.mode});
      r.Take(0);
      // The request's bracketing mode marks the picked frame.
      sFramevaultSnapShot q{};
      q.frameCount = 1, q.explicitList = 1, q.bracketingMode = c.bracketMode;
      EXPECT_EQ(r.fv.SnapShot(0, q), 0);
      auto got = r.Take(0);
      ASSERT_EQ(r.Numbers(got), std::vector<u32>{n});
      EXPECT_EQ((got[0].ProcWord() >> 12) & 0xF, c.kind);
      ++n;
    }
    ASSERT_EQ(r.fv.FlushCapturedFrames(0), 0);
    r.ExpectAllReturned();
  });
}

// A bracket frame of mode 3 or 8 with sub-mode 2 is captured as kind 2 with
// bit 18, one pass, whether a capture request picked it or it came with the
// capture command's trigger (without the queue-frame flag); its follow-up
// output is kind 0 with bit 17 and without bit 18. The darker bracket (mode 1
// or 6, negative bias) and a queued trigger frame (the channel's kind-2
// marking) go first; other modes or sub-modes keep kind 0.
TEST(Framevault, SubModeTwoBracketFramesAreKindTwoWithBit18) {
  struct Out {
    u32 kind;
    bool bit17, bit18;
  };
  struct Case {
    char const* what;
    u32 bracketMode;
    u8 subMode;
    s16 bias;
    bool trigger;  // the capture command's trigger, else a capture request
    u8 queueFrame, followUp;
    std::vector<Out> outs;
  } const cases[] = {
      {"request, mode 3", 3, 2, 0, false, 0, 0, {{2, false, true}}},
      {"request, mode 8", 8, 2, 0, false, 0, 0, {{2, false, true}}},
      {"request, mode 3 sub-mode 1", 3, 1, 0, false, 0, 0, {{0, false, false}}},
      {"request, mode 4 sub-mode 2", 4, 2, 0, false, 0, 0, {{0, false, false}}},
      {"request, darker bracket first", 6, 2, -2, false, 0, 0, {{3, false, false}}},
      {"trigger, mode 8", 8, 2, 0, true, 0, 0, {{2, false, true}}},
      {"trigger with a follow-up", 3, 2, 0, true, 0, 1, {{2, false, true}, {0, true, false}}},
      {"queued trigger: the kind-2 marking", 3, 2, 0, true, 1, 0, {{2, false, false}}},
  };
  OnBoard([&] {
    Rig r;
    r.Start(0, 16, 1);
    u32 n = 0;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Frame fr{.number = n, .exposureBias = c.bias, .bracketSubMode = c.subMode};
      if (c.trigger) {
        fr.queueFrame = c.queueFrame, fr.trigger3 = 1, fr.bracketMode = c.bracketMode, fr.followUpRequest = c.followUp;
        r.Send(0, fr);
      } else {
        r.Send(0, fr);
        r.Take(0);
        sFramevaultSnapShot q{};
        q.frameCount = 1, q.explicitList = 1, q.bracketingMode = c.bracketMode;
        EXPECT_EQ(r.fv.SnapShot(0, q), 0);
      }
      auto got = r.Take(0);
      ASSERT_EQ(got.size(), c.outs.size());
      for (size_t i = 0; i < got.size(); ++i) {
        u32 const w = got[i].ProcWord();
        std::printf("%s, output %zu: frame %u, processing word %#x\n", c.what, i, got[i].FrameNumber(), w);
        EXPECT_EQ(got[i].FrameNumber(), n);
        EXPECT_EQ(w & 0xF, 1u) << "one pass";
        EXPECT_EQ((w >> 12) & 0xF, c.outs[i].kind);
        EXPECT_EQ((w >> 17) & 1, u32(c.outs[i].bit17));
        EXPECT_EQ((w >> 18) & 1, u32(c.outs[i].bit18));
      }
      ++n;
    }
    ASSERT_EQ(r.fv.FlushCapturedFrames(0), 0);
    r.ExpectAllReturned();
  });
}

// A type-2 request sends the frame twice: the main image, then the SIFR image.
TEST(Framevault, MainAndSifrCaptureSendsTwice) {
  OnBoard([] {
    Rig r;
    r.Start(0, 4, 1);
    r.Send(0, {.number = 0, .sifrOn = 1});
    r.Take(0);
    sFrameDescriptor const* d = r.fv.QueuedFrame(0, 0);
    CBuffer* main = d->entry.buffRef.buffers[0];
    CBuffer* sifr = d->entry.buffRef.buffers[6];
    ASSERT_NE(sifr, nullptr);
    sFramevaultSnapShot s{};
    s.frameCount = 1, s.explicitList = 1, s.bracketingMode = 0xFFFFFFFFu, s.frameType[0] = 2;
    EXPECT_EQ(r.fv.SnapShot(0, s), 0);
    auto got = r.Take(0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].slots[0], main);
    EXPECT_EQ(got[0].Fv().capturedFrameType, 0u);
    EXPECT_EQ(got[1].slots[0], sifr);
    EXPECT_EQ(got[1].Fv().capturedFrameType, 1u);
    EXPECT_EQ(u32(got[1].meta.imageWidth), 1000u);
    EXPECT_EQ(r.fv.QueueSize(0), 0u);
    r.ExpectAllReturned();
  });
}

// With the metadata pool empty nothing is posted and the picked frame stays.
TEST(Framevault, EmptyMetadataPoolKeepsThePickedFrame) {
  OnBoard([] {
    Rig r;
    r.Start(0, 4, 1);
    r.Send(0, {.number = 0});
    r.Take(0);
    std::vector<CBuffer*> taken;
    while (CBuffer* b = r.fvMeta[0].Get(0)) taken.push_back(b);
    EXPECT_EQ(r.Capture(0, 1, 0, 0, 1), 0);
    EXPECT_TRUE(r.Take(0).empty());
    EXPECT_NE(fwtest::LogText().find("Meta data buffer unavailable!"), std::string::npos);
    EXPECT_EQ(r.fv.QueueSize(0), 1u);
    for (CBuffer* b : taken) b->Release();
    r.fv.ChannelStop(0, -1);
    r.ExpectAllReturned();
  });
}

// Bad channel ids, counts and command ids are refused and change nothing.
TEST(Framevault, BadIdsAndCountsAreRefused) {
  OnBoard([] {
    Rig r;
    r.Start(0, 4, 1);
    r.Send(0, {.number = 0});
    r.Take(0);
    u32 v = 7;
    u32 masks[3] = {3, 0, 0};
    u8 map[4] = {0, 0, 255, 255};
    sFramevaultCmdArgs a{};
    a.channel = 0;
    struct Case {
      char const* what;
      std::function<int()> call;
      int want;
    };
    std::vector<Case> cases = {
        {"depth on channel 4", [&] { return r.fv.DepthSet(4, 2, 1); }, -1},
        {"reset of channel 99", [&] { return r.fv.Reset(99); }, -1},
        {"flush of channel 4", [&] { return r.fv.FlushCapturedFrames(4); }, -1},
        {"sync flush of channel 7", [&] { return r.fv.FlushMasterSlaveSyncFrames(7); }, -1},
        {"capture on channel 5", [&] { return r.Capture(5, 1, 0, 0); }, -1},
        {"depth above the pool", [&] { return r.fv.DepthSet(0, 17, 1); }, -1},
        {"empty explicit list", [&] { return r.CaptureList(0, {}); }, 1},
        {"nine listed frames", [&] { return r.CaptureList(0, {0, 0, 0, 0, 0, 0, 0, 0, 0}); }, 1},
        {"unsupported selection type", [&] { return r.Capture(0, 1, 7, 0); }, 1},
        {"four sessions", [&] { return r.fv.MultiCamSessionsCreate(true, 4, masks, map); }, -1},
        {"unreadable property", [&] { return r.fv.PropertyRead(0, kFvPropSuspended, &v); }, -1},
        {"unknown command", [&] { return r.fv.Command(21, &a, 0); }, -1},
        {"tuning without a record", [&] { return r.fv.BracketingTuningSet(0, nullptr); }, -1},
    };
    for (auto const& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(r.fv.Descr(0)->depth, 4u);
    EXPECT_EQ(r.QueuedNumbers(0), std::vector<u32>{0});
    EXPECT_NE(fwtest::LogText().find("frame selection type is not supported, 7"), std::string::npos);
    EXPECT_NE(fwtest::LogText().find("command 21 is not known to the frame history"), std::string::npos);
    EXPECT_EQ(r.fv.SessionCount(), 0u);
  });
}

// Properties read back what was written; the write-only ones act.
TEST(Framevault, PropertiesAndSuspend) {
  OnBoard([] {
    Rig r;
    r.Start(0, 4, 1);
    u32 v = 0;
    ASSERT_EQ(r.fv.PropertyWrite(0, kFvPropPassPacing, 0x1234), 0);
    ASSERT_EQ(r.fv.PropertyRead(0, kFvPropPassPacing, &v), 0);
    EXPECT_EQ(v, 0x34u);
    ASSERT_EQ(r.fv.PropertyWrite(0, kFvPropStillCaptureMask, 0x3), 0);
    ASSERT_EQ(r.fv.PropertyRead(0, kFvPropStillCaptureMask, &v), 0);
    EXPECT_EQ(v, 3u);
    // A suspended queue takes no frame; the frames still stream.
    ASSERT_EQ(r.fv.SuspendQueue(0, 1), 0);
    r.Send(0, {.number = 0});
    EXPECT_EQ(r.fv.QueueSize(0), 0u);
    EXPECT_EQ(r.Take(0).size(), 1u);
    ASSERT_EQ(r.fv.SuspendQueue(0, 0), 0);
    r.Send(0, {.number = 1});
    EXPECT_EQ(r.fv.QueueSize(0), 1u);
  });
}

TEST(Framevault, RangeExpansionCurve) {
  struct Case {
    int n;
    u32 offset;
    float gain;
    std::vector<u32> want;
  };
  std::vector<Case> cases = {
      {5, 0, 1.0f, {0, 16384, 32768, 49152, 65535}},
      {3, 16384, 2.0f, {0, 32768, 65535}},
      {1, 0, 1.0f, {0}},
      {0, 0, 1.0f, {}},
  };
  for (auto const& c : cases) {
    std::vector<u32> out(6, 0xAAAA);
    CFramevault::GenerateRangeExpansionCurve(out.data(), c.n, c.offset, c.gain);
    for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(out[i], c.want[i]) << c.n << " " << i;
    EXPECT_EQ(out[c.want.size()], 0xAAAAu) << c.n;  // nothing past n
  }
}

// ---- General processing ----

// The sensor section's levels: the scaled black level, the black-to-white
// gain, the clip factor and the range-expansion gain; a bit depth outside
// 1-16, a black level above full scale or (with range expansion) a white
// level at or below black are refused instead of shifted or divided by.
TEST(Framevault, GeneralProcessingLevelsAreRefusedWhereTheyHaveNoRange) {
  struct Case {
    u32 black, white, bits;
    bool expand, ok;
    u32 black16, gain88, clip;
    float rangeGain;
  } const cases[] = {
      {64, 1023, 10, true, true, 4096, 273, 237, 1024.0f / 959.0f},
      {64, 1023, 10, false, true, 4096, 273, 237, 0},
      {0, 4095, 12, true, true, 0, 256, 222, 4096.0f / 4095.0f},
      {1024, 0, 10, false, true, 65535, 0, 0, 0},  // black at full scale: no gain, no clip
      {64, 64, 10, false, true, 4096, 273, 237, 0},  // white unused without range expansion
      {64, 64, 10, true, false, 0, 0, 0, 0},
      {64, 10, 10, true, false, 0, 0, 0, 0},
      {1025, 2000, 10, false, false, 0, 0, 0, 0},
      {64, 1023, 0, false, false, 0, 0, 0, 0},
      {64, 1023, 17, false, false, 0, 0, 0, 0},
      {64, 1023, 40, true, false, 0, 0, 0, 0},
  };
  for (auto const& c : cases) {
    CFramevault::sGPLevels l;
    EXPECT_EQ(CFramevault::GeneralProcessingLevels(c.black, c.white, c.bits, c.expand, &l), c.ok)
        << c.black << " " << c.white << " " << c.bits;
    if (!c.ok) continue;
    EXPECT_EQ(l.black16, c.black16) << c.black << " " << c.bits;
    EXPECT_EQ(l.gain88, c.gain88) << c.black << " " << c.bits;
    EXPECT_EQ(l.clip, c.clip) << c.black << " " << c.bits;
    EXPECT_FLOAT_EQ(l.rangeGain, c.rangeGain) << c.black << " " << c.bits;
  }
}

// A request on input pin 1 of an open session gets fresh metadata from its
// parameter and request records and goes on with the frame's image (kind
// 0); requests of closed or unknown sessions, with sections outside the
// parameter record or levels without a range end with the logged reason,
// post nothing and keep no buffer.
TEST(Framevault, GeneralProcessingRequestsGoOnWithFreshMetadata) {
  OnBoard([] {
    Rig r;
    CPipe gp("GPIn0", nullptr, 8);
    r.fe.BindOutput(2, &gp);
    r.fv.BindInput(0, 0, 1, &gp);
    r.Start(0, 4, 1);
    u16 id = 0xAAAA, kind5 = 0xAAAA;
    ASSERT_EQ(r.fv.GeneralProcessSessionStart(0, &id), 0);
    ASSERT_EQ(r.fv.GeneralProcessSessionStart(5, &kind5), 0);
    struct Request {
      u16 session;
      u32 sensorAt = 64;
      u16 black = 64, white = 1023, bits = 10;
      u8 expand = 1;
    };
    auto post = [&](Request const& q) {
      CBuffer* img = r.images.Get(0);
      CBuffer* param = r.hosts.Get(0);
      CBuffer* req = r.hosts.Get(0);
      ASSERT_TRUE(img && param && req);
      u8* p = static_cast<u8*>(param->address[0]);
      std::memset(p, 0, kHostSize);
      std::memcpy(p + 8, &q.sensorAt, 4);
      if (q.sensorAt + 40 <= kHostSize) {
        u8* s = p + q.sensorAt;
        std::memcpy(s + 22, &q.black, 2), std::memcpy(s + 24, &q.bits, 2), std::memcpy(s + 26, &q.white, 2);
        u32 const model[4] = {0x5A5A, 0x10001, 0x20002, 0x30003};  // the sensor's noise model
        std::memcpy(s + 4, model, sizeof model);
        s[32] = q.expand;
      }
      u8* rq = static_cast<u8*>(req->address[0]);
      std::memset(rq, 0, kHostSize);
      u32 frame = 77;
      u16 w = 4000, h = 3000, fmt = 5;
      std::memcpy(rq, &q.session, 2), std::memcpy(rq + 4, &frame, 4);
      std::memcpy(rq + 24, &w, 2), std::memcpy(rq + 26, &h, 2), std::memcpy(rq + 28, &fmt, 2);
      lumoMsgBuffRef m{};
      m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, r.seq++, LUMO_MSG_BUFFREF_BASE);
      m.count = 4;
      m.buffers[0] = img, m.buffers[1] = param, m.buffers[2] = img, m.buffers[3] = req;
      ASSERT_EQ(gp.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
      img->Release(), param->Release(), req->Release();
      KS_delay(0, 2);
    };
    post({.session = id});
    std::vector<Got> got = r.Take(0);
    ASSERT_EQ(got.size(), 1u);
    Got const& g = got[0];
    ASSERT_TRUE(g.hasMeta);
    ASSERT_EQ(g.slots.size(), 10u);
    EXPECT_NE(g.slots[0], nullptr);
    EXPECT_EQ(g.slots[2], g.slots[0]);  // the buffer passed through
    EXPECT_EQ(g.meta.frameNumber, 77u);
    EXPECT_EQ(g.meta.imageWidth, 4000u);
    EXPECT_EQ(g.meta.imageHeight, 3000u);
    EXPECT_EQ(g.meta.pixelFormat, 20u);
    EXPECT_EQ(g.meta.blackLevel, 4096);
    EXPECT_EQ(g.meta.rangeGain, 273);  // 1024 / 959 in 8.8
    EXPECT_EQ(g.Fv().gp.gain88, 273u);
    EXPECT_EQ(g.Fv().gp.clip, 237u);
    EXPECT_EQ(g.Fv().inputMode, 5);
    EXPECT_EQ(g.extra[37], 3);
    EXPECT_EQ(At<u16>(std::vector<u8>(g.extra, g.extra + 40), 4), 4000);

    // The frame's own black-level record: without range expansion the back
    // end takes the black level off (the four levels, the given flag); with
    // it the curve does and the record stays empty. The sensor's noise model
    // becomes the alternate model of the frame's channel, the stream's own
    // (primary) model untouched.
    {
      CNoiseModel noise("NoiseModel", nullptr, 4);
      sSensorNoiseModel const primary{1, 0x11, 0x22, 0x33};
      noise.SensorNoiseModelSet(0, 0x303, &primary, 0, false);
      struct Level {
        u8 expand;
        u16 black;  // each of the four levels
        u8 given;
      } const levels[] = {{0, 4096, 1}, {1, 0, 0}};
      for (Level const& c : levels) {
        Request q{.session = id};
        q.expand = c.expand;
        post(q);
        std::vector<Got> one = r.Take(0);
        ASSERT_EQ(one.size(), 1u) << int(c.expand);
        sAlgoBlcConfig const& own = AlgoRawFrameMeta(&one[0].meta)->blc;
        for (u16 b : own.blackLevel) EXPECT_EQ(b, c.black) << int(c.expand);
        for (u16 o : own.postOffset) EXPECT_EQ(o, 0) << int(c.expand);
        EXPECT_EQ(own.enable, c.given) << int(c.expand);
      }
      sNoiseModelEntry const* e = noise.EntryGet(0);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->alternateModel.word0, 0x5A5Au);
      EXPECT_EQ(e->alternateModel.c, 0x10001u);
      EXPECT_EQ(e->alternateModel.a, 0x20002u);
      EXPECT_EQ(e->alternateModel.b, 0x30003u);
      EXPECT_EQ(e->primaryModel.c, 0x11u);
      EXPECT_EQ(e->primaryModel.a, 0x22u);
    }

    struct Bad {
      char const* what;
      Request q;
      char const* logged;
    } const bad[] = {
        {"session 10", {.session = 10}, "Invalid session ID!"},
        {"session 7 not started", {.session = 7}, "Session not started!"},
        {"sensor section past the record", {.session = id, .sensorAt = kHostSize - 20}, "outside the"},
        {"white at black", {.session = id, .white = 64}, "general processing refused: black 64, white 64"},
        {"20-bit depth", {.session = id, .bits = 20}, "at 20 bits"},
    };
    for (Bad const& b : bad) {
      size_t const from = fwtest::LogText().size();
      post(b.q);
      EXPECT_TRUE(r.Take(0).empty()) << b.what;
      EXPECT_NE(fwtest::LogText().find(b.logged, from), std::string::npos) << b.what;
    }
    // A session of a kind with no output takes the request and posts nothing.
    post({.session = kind5});
    EXPECT_TRUE(r.Take(0).empty());
    // Kind 2 goes to strip processing: image, two attached buffers (none
    // here), the parameter record, the new metadata and the passed buffer.
    CPipe strip("FramevaultStripProcess0", nullptr, 4);
    Collector stripSink("STRIP");
    r.fv.BindOutput(0, 0, 4, &strip);
    stripSink.BindInput(0, &strip);
    stripSink.Start();
    u16 kind2 = 0xAAAA;
    ASSERT_EQ(r.fv.GeneralProcessSessionStart(2, &kind2), 0);
    post({.session = kind2});
    KS_delay(0, 2);
    EXPECT_TRUE(r.Take(0).empty());
    ASSERT_EQ(stripSink.got.size(), 1u);
    Got const& k2 = stripSink.got[0];
    ASSERT_EQ(k2.slots.size(), 6u);
    EXPECT_NE(k2.slots[0], nullptr);
    EXPECT_EQ(k2.slots[1], nullptr);
    EXPECT_EQ(k2.slots[2], nullptr);
    EXPECT_NE(k2.slots[3], nullptr);
    EXPECT_EQ(k2.slots[5], k2.slots[0]);
    EXPECT_EQ(k2.extra[37], 3);
    stripSink.Stop();
    r.fv.BindOutput(0, 0, 4, nullptr);
    EXPECT_EQ(r.fvMeta[0].BufferInPoolGet(), Rig::kFvPool);
    EXPECT_EQ(r.images.BufferInPoolGet(), Rig::kImages);
    EXPECT_EQ(r.hosts.BufferInPoolGet(), Rig::kFrames);
  });
}

// The setting cache: a channel's first frame since its start and every
// frame of a new setting are cached with a copy of their record, one entry
// a channel (the pool's 8 entries are never used up); a general-processing
// request of the same sensor from after that frame starts from the cached
// record (its frame rate and, in AWB mode 0, white balance), one of another
// sensor or from before it does not. The copy outlives the stream.
TEST(Framevault, GeneralProcessingStartsFromTheCachedSetting) {
  OnBoard([] {
    Rig r;
    CPipe gp("GPIn1", nullptr, 8);
    r.fe.BindOutput(2, &gp);
    r.fv.BindInput(1, 0, 1, &gp);
    r.Start(1, 0, 0);
    u32 cached = ~0u;
    EXPECT_FALSE(r.fv.CachedSettingFrame(1, &cached));
    r.Send(1, {.number = 10, .redGain = 5000});
    r.Send(1, {.number = 11, .redGain = 6000});  // the same setting: not cached again
    ASSERT_TRUE(r.fv.CachedSettingFrame(1, &cached));
    EXPECT_EQ(cached, 10u);
    for (u32 n = 12; n < 20; ++n) r.Send(1, {.number = n, .settingId = n});  // eight new settings
    ASSERT_TRUE(r.fv.CachedSettingFrame(1, &cached));
    EXPECT_EQ(cached, 19u);
    EXPECT_EQ(r.fv.SettingPoolFree(), 7u) << "one entry for the channel";
    r.Send(1, {.number = 20, .settingId = 3, .redGain = 7000});
    r.Take(1);
    u16 id = 0xAAAA;
    ASSERT_EQ(r.fv.GeneralProcessSessionStart(0, &id), 0);
    auto request = [&](u32 tuningId, u32 frame3A) {
      CBuffer* img = r.images.Get(0);
      CBuffer* param = r.hosts.Get(0);
      CBuffer* req = r.hosts.Get(0);
      ASSERT_TRUE(img && param && req);
      u8* p = static_cast<u8*>(param->address[0]);
      std::memset(p, 0, kHostSize);
      u32 const sensorAt = 64, aaaAt = 128;
      u16 const black = 64, bits = 10, white = 1023;
      std::memcpy(p + 8, &sensorAt, 4), std::memcpy(p + 12, &aaaAt, 4);
      std::memcpy(p + sensorAt, &tuningId, 4);
      std::memcpy(p + sensorAt + 22, &black, 2), std::memcpy(p + sensorAt + 24, &bits, 2);
      std::memcpy(p + sensorAt + 26, &white, 2);
      std::memcpy(p + aaaAt + 4, &frame3A, 4);  // AE and AWB mode 0
      u8* rq = static_cast<u8*>(req->address[0]);
      std::memset(rq, 0, kHostSize);
      u16 const w = 640, h = 480;
      std::memcpy(rq, &id, 2), std::memcpy(rq + 24, &w, 2), std::memcpy(rq + 26, &h, 2);
      lumoMsgBuffRef m{};
      m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, r.seq++, LUMO_MSG_BUFFREF_BASE);
      m.count = 4;
      m.buffers[0] = img, m.buffers[1] = param, m.buffers[2] = img, m.buffers[3] = req;
      ASSERT_EQ(gp.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
      img->Release(), param->Release(), req->Release();
      KS_delay(0, 2);
    };
    struct Case {
      char const* what;
      u32 tuningId, frame3A;
      bool fromCache;
    } const cases[] = {
        {"the same sensor after the cached frame", 0, 25, true},
        {"the cached frame itself", 0, 20, true},
        {"before the cached frame", 0, 19, false},
        {"another sensor", 7, 25, false},
    };
    for (Case const& c : cases) {
      request(c.tuningId, c.frame3A);
      std::vector<Got> got = r.Take(1);
      ASSERT_EQ(got.size(), 1u) << c.what;
      sMetaData const& m = got[0].meta;
      EXPECT_EQ(m.cameraId, 1) << c.what << ": the request's channel either way";
      EXPECT_EQ(m.imageWidth, 640u) << c.what;
      EXPECT_EQ(AlgoSizeMeta(const_cast<sMetaData*>(&m))->sensorWindow.width, 640) << c.what;
      EXPECT_EQ(m.frameRate, c.fromCache ? 30 * 256 : 0) << c.what;
      EXPECT_EQ(m.wb.gains[0], c.fromCache ? 7000 : 4096) << c.what;
      EXPECT_EQ(m.blackLevel, 4096) << c.what << ": the request's levels";
      EXPECT_EQ(AlgoSetupFrameMeta(const_cast<sMetaData*>(&m))->tuningId, c.tuningId) << c.what << ": its sensor";
    }
    // Every other channel's empty cache took an entry at the first request.
    EXPECT_EQ(r.fv.SettingPoolFree(), 4u);
    // The setting of a stopped stream still serves requests (here after
    // the channel started again, before its first frame).
    ASSERT_EQ(r.fv.ChannelStop(1, -1), 0);
    ASSERT_EQ(r.fv.ChannelStart(1), 0);
    request(0, 25);
    std::vector<Got> got = r.Take(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].meta.wb.gains[0], 7000);
  });
}

// A request takes its cached setting's LTM result and tone curve (the
// buffers the channel's pins 2 and 3 last gave when the setting was
// cached) into its record, where processing reads a frame's stored ones;
// without a matching setting it carries none. Its exposure is its ISP
// gain: the record's digital gain and the processing gain, as a captured
// frame carries them (AE mode 0 undoes the range-expansion gain, mode 2
// takes the value as it is; 0 reads as unity).
TEST(Framevault, GeneralProcessingCarriesTheCachedLtmAndToneAndItsExposure) {
  OnBoard([] {
    Rig r;
    CPipe gp("GPIn1", nullptr, 8), ltm("LTMIn1", nullptr, 4), tone("ToneIn1", nullptr, 4);
    r.fe.BindOutput(5, &gp), r.fe.BindOutput(6, &ltm), r.fe.BindOutput(7, &tone);
    r.fv.BindInput(1, 0, 1, &gp), r.fv.BindInput(1, 0, 2, &ltm), r.fv.BindInput(1, 0, 3, &tone);
    r.Start(1, 0, 0);
    auto one = [&](CPipe& pipe, CBuffer* b) {
      lumoMsgBuffRef m{};
      m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, r.seq++, LUMO_MSG_BUFFREF_BASE);
      m.count = 1;
      m.buffers[0] = b;
      ASSERT_EQ(pipe.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
      KS_delay(0, 2);
    };
    CBuffer* ltmResult = r.images.Get(0);
    CBuffer* toneCurve = r.images.Get(0);
    ASSERT_TRUE(ltmResult && toneCurve);
    one(ltm, ltmResult), one(tone, toneCurve);
    r.Send(1, {.number = 10, .settingId = 4});
    // A later LTM result does not change the setting cached with frame 10.
    CBuffer* later = r.images.Get(0);
    ASSERT_TRUE(later);
    one(ltm, later);
    r.Take(1);
    u16 id = 0xAAAA;
    ASSERT_EQ(r.fv.GeneralProcessSessionStart(0, &id), 0);
    struct Case {
      char const* what;
      u32 tuningId;
      u8 ae, expand;
      u16 exposure;
      u16 digital, isp;
      bool cached;
    } const cases[] = {
        {"AE mode 2", 0, 2, 0, 384, 384, 384, true},
        {"AE mode 0 without range expansion", 0, 0, 0, 512, 512, 512, true},
        {"AE mode 0 with range expansion (gain 1024 / 959)", 0, 0, 1, 512, 480, 480, true},
        {"AE mode 0 at 0", 0, 0, 0, 0, 0, 256, true},
        {"another sensor", 7, 2, 0, 384, 384, 384, false},
    };
    for (Case const& c : cases) {
      CBuffer* img = r.images.Get(0);
      CBuffer* param = r.hosts.Get(0);
      CBuffer* req = r.hosts.Get(0);
      ASSERT_TRUE(img && param && req) << c.what;
      u8* p = static_cast<u8*>(param->address[0]);
      std::memset(p, 0, kHostSize);
      u32 const sensorAt = 64, aaaAt = 128, frame3A = 25;
      u16 const black = 64, bits = 10, white = 1023;
      std::memcpy(p + 8, &sensorAt, 4), std::memcpy(p + 12, &aaaAt, 4);
      std::memcpy(p + sensorAt, &c.tuningId, 4);
      std::memcpy(p + sensorAt + 22, &black, 2), std::memcpy(p + sensorAt + 24, &bits, 2);
      std::memcpy(p + sensorAt + 26, &white, 2);
      p[sensorAt + 32] = c.expand;
      p[aaaAt] = c.ae;
      std::memcpy(p + aaaAt + 4, &frame3A, 4), std::memcpy(p + aaaAt + 8, &c.exposure, 2);
      u8* rq = static_cast<u8*>(req->address[0]);
      std::memset(rq, 0, kHostSize);
      u16 const w = 640, h = 480;
      std::memcpy(rq, &id, 2), std::memcpy(rq + 24, &w, 2), std::memcpy(rq + 26, &h, 2);
      lumoMsgBuffRef m{};
      m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, r.seq++, LUMO_MSG_BUFFREF_BASE);
      m.count = 4;
      m.buffers[0] = img, m.buffers[1] = param, m.buffers[2] = img, m.buffers[3] = req;
      ASSERT_EQ(gp.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
      img->Release(), param->Release(), req->Release();
      KS_delay(0, 2);
      std::vector<Got> got = r.Take(1);
      ASSERT_EQ(got.size(), 1u) << c.what;
      sMetaData m0 = got[0].meta;
      EXPECT_EQ(AlgoLtmFrameMeta(&m0)->storedLtmResult, c.cached ? u64(uintptr_t(ltmResult)) : 0u) << c.what;
      EXPECT_EQ(AlgoRawFrameMeta(&m0)->storedToneCurve, c.cached ? u64(uintptr_t(toneCurve)) : 0u) << c.what;
      EXPECT_EQ(m0.gains[2], c.digital) << c.what;
      EXPECT_EQ(AlgoSetupFrameMeta(&m0)->ispGain, c.isp) << c.what;
    }
    for (CBuffer* b : {ltmResult, toneCurve, later}) b->Release();
  });
}

// ---- Master and slave ----

struct PairRig : Rig {
  PairRig() {
    u32 masks[3] = {0x3, 0, 0};
    u8 map[4] = {0, 0, 255, 255};
    EXPECT_EQ(fv.MultiCamSessionsCreate(true, 1, masks, map), 0);
    Start(0, 4, 1);
    Start(1, 4, 1);
    EXPECT_TRUE(fv.InSync(0) && fv.InSync(1));
  }
  // A still with the multi bit on channel 0, for channels 0 and 1.
  static sFramevaultSnapShot MultiStill() {
    sFramevaultSnapShot s{};
    s.channelWord = 0x80000000u | (0x3u << 16);
    s.frameCount = 1, s.selectionType = 1, s.bracketingMode = 0xFFFFFFFFu;
    return s;
  }
  // A first pair names channel 0 the session's master; the still `s` then
  // picks the master's next frame, which came alone, and waits for the next
  // complete group.
  void StillWaitingForAGroup(sFramevaultSnapShot const& s) {
    Send(1, Of(100, 0x7FF, 0));
    Send(0, Of(0, 0x7FF, 1));
    ASSERT_EQ(fv.FlushCapturedFrames(0), 0);
    ASSERT_EQ(fv.FlushCapturedFrames(1), 0);
    Take(0), Take(1);
    Frame alone = Of(1, 0x800, 1);
    alone.status = FvGroupSizeSet(0x800, 1);
    Send(0, alone);
    Take(0);
    EXPECT_EQ(fv.SnapShot(0, s), 0);
    ASSERT_EQ(fv.MultiCapStateGet(), 2);
  }
  static Frame Of(u32 n, u32 tag, u8 master) {
    Frame f{.number = n};
    f.status = FvGroupSizeSet(tag, 2);
    f.queueFrame = master;
    f.threeAMaster = master;
    return f;
  }
};

// A slave frame waits in its sync queue until the master's frame with the
// same tag arrives; both are then streamed and queued together, their host
// records with one frame id: the lead camera's (the master's, unless its
// frame follows the other's into the queue). Each frame's own record keeps
// its camera's count.
TEST(Framevault, PairedFramesAreQueuedTogether) {
  OnBoard([] {
    PairRig r;
    auto hostId = [](Got const& g) { return At<u32>(g.host, offsetof(sCIspMetaDataSharedHeader, frameNumber)); };
    r.Send(1, PairRig::Of(10, 0x100, 0));
    EXPECT_TRUE(r.Take(1).empty());
    EXPECT_EQ(r.fv.SyncQueueSize(1), 1u);
    r.Send(0, PairRig::Of(20, 0x100, 1));
    auto master = r.Take(0);
    ASSERT_EQ(r.Numbers(master), std::vector<u32>{20});
    auto slave = r.Take(1);
    ASSERT_EQ(r.Numbers(slave), std::vector<u32>{10});
    EXPECT_EQ(hostId(master[0]), 20u);
    EXPECT_EQ(hostId(slave[0]), 20u);
    EXPECT_EQ(slave[0].Fv().stillMaster, 0);
    EXPECT_EQ(slave[0].Fv().awbFromMaster, 1);  // the slave follows the 3A master's white balance
    EXPECT_EQ(r.fv.SyncQueueSize(0) + r.fv.SyncQueueSize(1), 0u);
    EXPECT_EQ(r.QueuedNumbers(0), std::vector<u32>{20});
    EXPECT_EQ(r.QueuedNumbers(1), std::vector<u32>{10});
    EXPECT_EQ(r.fv.SessionMaster(0), 0);

    Frame follows = PairRig::Of(21, 0x101, 1);
    follows.mcEnqueue = 1;
    r.Send(0, follows);
    r.Send(1, PairRig::Of(11, 0x101, 0));
    master = r.Take(0), slave = r.Take(1);
    ASSERT_EQ(master.size(), 1u);
    ASSERT_EQ(slave.size(), 1u);
    EXPECT_EQ(hostId(master[0]), 11u);
    EXPECT_EQ(hostId(slave[0]), 11u);
    EXPECT_EQ(master[0].FrameNumber(), 21u);
  });
}

// A slave channel whose history the host did not enable follows the
// master's into the queue once its frames ask for it (their multi-camera
// processing information), and stays so until a frame's information says
// otherwise; frames without the information leave the setting alone.
TEST(Framevault, SlaveFramesAskingToBeQueuedFollowTheMaster) {
  OnBoard([] {
    PairRig r;
    ASSERT_EQ(r.fv.EnqueueFrameEnable(1, false, false), 0);
    struct Step {
      i8 slaveInfo;
      u32 slaveQueued;  // the slave channel's queue afterwards
    } const steps[] = {{-1, 0}, {1, 1}, {-1, 2}, {0, 2}, {-1, 2}};
    u32 tag = 0x300;
    for (Step const& st : steps) {
      Frame slave = PairRig::Of(tag, tag, 0);
      slave.mcEnqueue = st.slaveInfo;
      r.Send(1, slave);
      r.Send(0, PairRig::Of(tag + 1000, tag, 1));
      r.Take(0), r.Take(1);
      EXPECT_EQ(r.fv.QueueSize(1), st.slaveQueued) << "tag " << tag << " info " << int(st.slaveInfo);
      tag++;
    }
    EXPECT_EQ(r.fv.QueueSize(0), 4u);
    ASSERT_EQ(r.fv.FlushCapturedFrames(0), 0);
    ASSERT_EQ(r.fv.FlushCapturedFrames(1), 0);
    r.fv.ChannelStop(0, -1);
    r.fv.ChannelStop(1, -1);
    r.ExpectAllReturned();
  });
}

// Frames whose partner can no longer come go on alone, in order, as
// groups of 1 in their metadata and host record, with a warning: a
// channel's older waiting frame when its next frame of a group comes, a
// frame whose partner channel has already sent a later tag (tags count on
// through 2^24), a waiting frame two tags behind its channel's newest, and
// every waiting frame once its partner leaves sync. A repeated tag is
// reported; every buffer comes back.
TEST(Framevault, FramesWhosePartnerCannotComeGoOnAlone) {
  OnBoard([] {
    PairRig r;
    // The frames that went on alone; `single` was sent as a group of 1
    // (its host record carries no status word).
    auto alone = [&](unsigned ch, std::vector<u32> const& numbers, u32 single = 0) {
      auto got = r.Take(ch);
      EXPECT_EQ(r.Numbers(got), numbers) << "channel " << ch;
      for (Got const& g : got) {
        EXPECT_EQ(FvGroupSize(g.Fv().captureStatus), 1u) << "frame " << g.FrameNumber();
        if (g.FrameNumber() != single) {
          EXPECT_EQ(FvGroupSize(At<u32>(g.host, kSec0 + 504)), 1u) << "frame " << g.FrameNumber();
        }
      }
    };
    r.Send(1, PairRig::Of(1, 0xFFFFFE, 0));
    r.Send(1, PairRig::Of(2, 0xFFFFFF, 0));  // its next frame of a group: frame 1 goes on
    alone(1, {1});
    r.Send(0, PairRig::Of(3, 0xFFFFFE, 1));  // channel 1 is past its tag
    alone(0, {3});
    EXPECT_EQ(r.fv.SyncQueueSize(0), 0u);
    EXPECT_EQ(r.fv.SyncQueueSize(1), 1u);
    r.Send(0, PairRig::Of(4, 0xFFFFFF, 1));  // frame 2's partner
    EXPECT_EQ(r.Numbers(r.Take(0)), std::vector<u32>{4});
    EXPECT_EQ(r.Numbers(r.Take(1)), std::vector<u32>{2});
    EXPECT_EQ(r.fv.UnpairedFrames(), 2u);

    r.Send(0, PairRig::Of(5, 0x000000, 1));
    r.Send(1, PairRig::Of(6, 0x000001, 0));  // past tag 0: channel 0's frame 5 goes on
    alone(0, {5});
    r.Send(1, PairRig::Of(7, 0x000001, 0));
    EXPECT_NE(fwtest::LogText().find("received two frames with the same syncTag=0x1"), std::string::npos);
    alone(1, {6});
    Frame single = PairRig::Of(8, 0x000003, 0);
    single.status = 0x000003 | 1u << 24;  // two tags on, a frame of its own
    r.Send(1, single);
    alone(1, {7, 8}, 8);

    r.Send(0, PairRig::Of(9, 0x000004, 1));
    EXPECT_EQ(r.fv.SyncQueueSize(0), 1u);
    ASSERT_EQ(r.fv.FlushMasterSlaveSyncFrames(1), 0);  // channel 1 leaves sync
    Frame next = PairRig::Of(10, 0x000005, 1);
    next.status = 0x000005 | 1u << 24;
    r.Send(0, next);
    alone(0, {9, 10}, 10);
    EXPECT_EQ(r.fv.SyncQueueSize(0) + r.fv.SyncQueueSize(1), 0u);
    EXPECT_EQ(r.fv.UnpairedFrames(), 6u);
    EXPECT_NE(fwtest::LogText().find("ch=0: frame 3 of sync tag 0xfffffe has no partner frame, sent on alone (1 so far)"),
              std::string::npos);
    ASSERT_EQ(r.fv.FlushCapturedFrames(0), 0);
    ASSERT_EQ(r.fv.FlushCapturedFrames(1), 0);
    r.fv.ChannelStop(0, -1);
    r.fv.ChannelStop(1, -1);
    r.ExpectAllReturned();
  });
}

// A capture-command pair is captured on both channels at once; a slave frame
// without a multi-capture flag breaks the group up and is not sent.
TEST(Framevault, PairIsCapturedTogether) {
  for (u8 slaveTakesPart : {1, 0}) {
    OnBoard([&] {
      PairRig r;
      for (u32 n = 0; n < 2; n++) {
        r.Send(1, PairRig::Of(10 + n, 0x300 + n, 0));
        r.Send(0, PairRig::Of(n, 0x300 + n, 1));
      }
      r.Take(0), r.Take(1);
      Frame s = PairRig::Of(12, 0x302, 0);
      s.multiCapture = slaveTakesPart;
      r.Send(1, s);
      Frame m = PairRig::Of(2, 0x302, 1);
      m.trigger3 = 1;
      m.multiCapture = 1;
      r.Send(0, m);
      auto master = r.Take(0);
      ASSERT_EQ(r.Numbers(master), std::vector<u32>{2});
      EXPECT_EQ(master[0].ProcWord() & 0xF, 1u);
      auto slave = r.Take(1);
      if (slaveTakesPart) {
        ASSERT_EQ(r.Numbers(slave), std::vector<u32>{2});  // the copy leaves with the group's frame id
        EXPECT_EQ(slave[0].Fv().trigger[3], 1);  // the master's capture-command flag
        EXPECT_EQ(slave[0].Fv().inputMode, 1);   // a captured frame's copy
        EXPECT_EQ(FvGroupSize(At<u32>(master[0].host, kSec0 + 504)), 2u);
      } else {
        EXPECT_TRUE(slave.empty());
        EXPECT_EQ(FvGroupSize(master[0].Fv().captureStatus), 1u);
      }
      EXPECT_EQ(r.fv.QueueSize(0) + r.fv.QueueSize(1), 0u);  // the trigger emptied both
      r.fv.ChannelStop(0, -1);
      r.fv.ChannelStop(1, -1);
      r.ExpectAllReturned();
    });
  }
}

// A slave's frame by sync tag: with retain it is found wherever it is and
// nothing is taken out; without it the older frames of other tags are
// released on the way and the match is taken out; a tag not in the queue
// empties it (without retain) and gives none, as an empty queue does.
TEST(Framevault, SlaveFrameBySyncTag) {
  OnBoard([] {
    PairRig r;
    auto fill = [&] {
      for (u32 n = 0; n < 3; n++) {
        r.Send(1, PairRig::Of(10 + n, 0x600 + n, 0));
        r.Send(0, PairRig::Of(n, 0x600 + n, 1));
      }
      r.Take(0), r.Take(1);
      ASSERT_EQ(r.QueuedNumbers(1), (std::vector<u32>{10, 11, 12}));
    };
    auto number = [](sFrameDescriptor const* d) {
      return d ? u32(static_cast<sMetaData*>(d->entry.buffRef.buffers[1]->address[0])->frameNumber) : 0u;
    };
    fill();
    r.fv.RetainSet(1, true);
    EXPECT_EQ(number(r.fv.GetSlaveFrame(1, 0x601)), 11u);
    EXPECT_EQ(number(r.fv.GetSlaveFrame(1, 0x600)), 10u);
    EXPECT_EQ(r.fv.GetSlaveFrame(1, 0x6FF), nullptr);
    EXPECT_EQ(r.QueuedNumbers(1), (std::vector<u32>{10, 11, 12}));

    r.fv.RetainSet(1, false);
    sFrameDescriptor* d = r.fv.GetSlaveFrame(1, 0x601);
    EXPECT_EQ(number(d), 11u);
    EXPECT_EQ(r.QueuedNumbers(1), std::vector<u32>{12});  // 10 released, 11 taken
    if (d) r.fv.ReleaseOneFrame(d);
    EXPECT_EQ(r.fv.GetSlaveFrame(1, 0x601), nullptr);  // already gone: the rest released
    EXPECT_EQ(r.fv.QueueSize(1), 0u);
    EXPECT_EQ(r.fv.GetSlaveFrame(1, 0x602), nullptr);  // empty queue
    EXPECT_EQ(r.fv.GetSlaveFrame(9, 0x602), nullptr);  // no such channel
    ASSERT_EQ(r.fv.FlushMasterSlaveSyncFrames(0), 0);
    r.fv.ChannelStop(0, -1);
    r.fv.ChannelStop(1, -1);
    r.ExpectAllReturned();
  });
}

// A still with the multi bit on the master: each picked frame's group (by
// sync tag) leaves through the master's channel, master first, every frame
// of a group with the master's frame number (in its metadata, its extra
// bytes and its host record), and the machine is idle again; three frames
// give three groups. A partner gone from its queue gives the warning and
// the master's frame alone. Without a session master the request fails;
// with frame count 0 it only sets the still mask.
TEST(Framevault, MultiCameraStillSendsEachGroupMasterFirst) {
  OnBoard([] {
    PairRig r;
    auto fill = [&](u32 base) {
      for (u32 n = 0; n < 3; n++) {
        r.Send(1, PairRig::Of(100 + base + n, 0x700 + base + n, 0));
        r.Send(0, PairRig::Of(base + n, 0x700 + base + n, 1));
      }
      r.Take(0), r.Take(1);
    };
    auto multi = [&](u16 count, u32 mask) {
      sFramevaultSnapShot s{};
      s.channelWord = 0x80000000u | (mask << 16);
      s.frameCount = count, s.selectionType = 1, s.timestamp = 0;
      s.bracketingMode = 0xFFFFFFFFu;
      return r.fv.SnapShot(0, s);
    };
    struct Case {
      char const* what;
      u16 count;
      bool dropSlave;  // the slave's queue emptied first
      std::vector<u32> tags;  // of the frames sent, in order
      std::vector<u8> sources;
    } const cases[] = {
        {"one group", 1, false, {0x700, 0x700}, {0, 1}},
        {"three groups", 3, false, {0x700, 0x700, 0x701, 0x701, 0x702, 0x702}, {0, 1, 0, 1, 0, 1}},
        {"partner missing", 1, true, {0x700}, {0}},
    };
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      fill(0);
      if (c.dropSlave) {
        ASSERT_EQ(r.fv.FlushCapturedFrames(1), 0);
      }
      EXPECT_EQ(multi(c.count, 0x3), 0);
      auto got = r.Take(0);
      EXPECT_TRUE(r.Take(1).empty());  // everything through the master's channel
      std::vector<u32> tags;
      std::vector<u8> sources;
      for (auto const& g : got) {
        u32 const tag = FvSyncTag(g.Fv().captureStatus);
        tags.push_back(tag);
        sources.push_back(g.Fv().sourceChannel);
        // The master's frame of this tag was number tag - 0x700.
        EXPECT_EQ(g.FrameNumber(), tag - 0x700) << "source " << int(g.Fv().sourceChannel);
        u32 extraNumber;
        std::memcpy(&extraNumber, g.extra, 4);
        EXPECT_EQ(extraNumber, tag - 0x700);
        ASSERT_GE(g.host.size(), kHostMetaHeaderSize);
        EXPECT_EQ(At<u32>(g.host, offsetof(sCIspMetaDataSharedHeader, frameNumber)), tag - 0x700);
      }
      EXPECT_EQ(tags, c.tags);
      EXPECT_EQ(sources, c.sources);
      EXPECT_EQ(r.fv.MultiCapStateGet(), 0);
      EXPECT_EQ(r.fv.StillCaptureMask(), 0u);
      ASSERT_EQ(r.fv.FlushCapturedFrames(0), 0);
      ASSERT_EQ(r.fv.FlushCapturedFrames(1), 0);
    }
    EXPECT_NE(fwtest::LogText().find("no frame in slave channel 1"), std::string::npos);

    // Frame count 0: the still mask only.
    EXPECT_EQ(multi(0, 0x3), 0);
    EXPECT_EQ(r.fv.StillCaptureMask(), 0x3u);
    // A session without a master (channel 0 leaves the sync): refused.
    ASSERT_EQ(r.fv.FlushMasterSlaveSyncFrames(0), 0);
    EXPECT_NE(multi(1, 0x3), 0);
    r.fv.ChannelStop(0, -1);
    r.fv.ChannelStop(1, -1);
    r.ExpectAllReturned();
  });
}

// Live frames carry no queue-frame flag: the first member's frame of a
// complete group makes that member the session's master, so that a still
// with the multi bit can be picked on it; a lone frame, or a frame of
// another member, names no master.
TEST(Framevault, WithoutTheQueueFrameFlagTheFirstMembersGroupNamesTheMaster) {
  OnBoard([] {
    PairRig r;
    Frame alone = PairRig::Of(0, 0x700, 0);
    alone.status = FvGroupSizeSet(0x700, 1);
    r.Send(0, alone);
    EXPECT_EQ(r.fv.SessionMaster(0), CFramevaultVodo::kNoSession);
    r.Send(1, PairRig::Of(100, 0x701, 0));
    EXPECT_EQ(r.fv.SessionMaster(0), CFramevaultVodo::kNoSession);
    r.Send(0, PairRig::Of(1, 0x701, 0));
    EXPECT_EQ(r.fv.SessionMaster(0), 0);
    r.Take(0), r.Take(1);
    sFramevaultSnapShot q{};
    q.channelWord = 0x80000000u | (0x3u << 16);
    q.frameCount = 1, q.selectionType = 1, q.bracketingMode = 0xFFFFFFFFu;
    EXPECT_EQ(r.fv.SnapShot(0, q), 0);
    std::vector<u32> tags;
    for (auto const& g : r.Take(0)) tags.push_back(FvSyncTag(g.Fv().captureStatus));
    EXPECT_EQ(tags, (std::vector<u32>{0x701, 0x701}));
    ASSERT_EQ(r.fv.FlushCapturedFrames(0), 0);
    ASSERT_EQ(r.fv.FlushCapturedFrames(1), 0);
    r.fv.ChannelStop(0, -1);
    r.fv.ChannelStop(1, -1);
    r.ExpectAllReturned();
  });
}

// A still picked on a frame of group size 1: the frame is released, the
// session's queues are emptied and the machine waits; meanwhile a second
// request answers 1; the next complete group is the one captured.
TEST(Framevault, MultiCameraStillWaitsForTheNextCompleteGroup) {
  OnBoard([] {
    PairRig r;
    // A first pair makes channel 0 the session's master.
    r.Send(1, PairRig::Of(100, 0x7FF, 0));
    r.Send(0, PairRig::Of(0, 0x7FF, 1));
    ASSERT_EQ(r.fv.FlushCapturedFrames(0), 0);
    ASSERT_EQ(r.fv.FlushCapturedFrames(1), 0);
    r.Take(0), r.Take(1);
    ASSERT_EQ(r.fv.SessionMaster(0), 0);
    Frame alone = PairRig::Of(1, 0x800, 1);
    alone.status = FvGroupSizeSet(0x800, 1);
    r.Send(0, alone);
    r.Take(0);
    ASSERT_EQ(r.QueuedNumbers(0), std::vector<u32>{1});
    sFramevaultSnapShot s{};
    s.channelWord = 0x80000000u | (0x3u << 16);
    s.frameCount = 1, s.selectionType = 1, s.bracketingMode = 0xFFFFFFFFu;
    s.captureFlags = 1u << 16;  // the still mask stays for the group to come
    EXPECT_EQ(r.fv.SnapShot(0, s), 0);
    EXPECT_EQ(r.fv.MultiCapStateGet(), 2);
    EXPECT_EQ(r.fv.QueueSize(0) + r.fv.QueueSize(1), 0u);
    EXPECT_EQ(r.fv.SnapShot(0, s), 1);  // the machine is busy
    r.Send(1, PairRig::Of(102, 0x801, 0));
    r.Send(0, PairRig::Of(2, 0x801, 1));
    auto got = r.Take(0);
    // The captured group (master, slave, as captured copies, both with the
    // master's frame number), then the master's streamed frame.
    ASSERT_EQ(r.Numbers(got), (std::vector<u32>{2, 2, 2}));
    EXPECT_EQ(got[1].Fv().sourceChannel, 1);
    EXPECT_EQ(got[0].Fv().inputMode, 1);
    EXPECT_EQ(got[1].Fv().inputMode, 1);
    EXPECT_EQ(got[2].Fv().inputMode, 2);
    EXPECT_EQ(FvSyncTag(got[1].Fv().captureStatus), 0x801u);
    EXPECT_EQ(r.fv.MultiCapStateGet(), 0);
    ASSERT_EQ(r.fv.FlushMasterSlaveSyncFrames(0), 0);
    r.fv.ChannelStop(0, -1);
    r.fv.ChannelStop(1, -1);
    r.ExpectAllReturned();
  });
}

// A still waiting for the next group loses it when a member of the session
// leaves sync (its channel stops, or command 10 takes it out): the machine
// is idle again, no group comes for the dropped still once the member is
// back, and the next request is served with the group it picks.
TEST(Framevault, MultiCameraStillWaitingIsDroppedWhenAMemberLeaves) {
  for (bool byStop : {true, false}) {
    SCOPED_TRACE(byStop ? "channel stopped" : "command 10");
    OnBoard([byStop] {
      PairRig r;
      sFramevaultSnapShot const s = PairRig::MultiStill();
      ASSERT_NO_FATAL_FAILURE(r.StillWaitingForAGroup(s));
      if (byStop) {
        r.fv.ChannelStop(1, -1);
        EXPECT_EQ(r.fv.MultiCapStateGet(), 0);
        r.Start(1, 4, 1);
      } else {
        ASSERT_EQ(r.fv.FlushMasterSlaveSyncFrames(1), 0);
        EXPECT_EQ(r.fv.MultiCapStateGet(), 0);
        r.fv.ChannelStop(1, -1);
        r.Start(1, 4, 1);
      }
      ASSERT_TRUE(r.fv.InSync(1));
      // The group after the slave is back streams; no still leaves for it.
      r.Send(1, PairRig::Of(102, 0x801, 0));
      r.Send(0, PairRig::Of(2, 0x801, 1));
      auto got = r.Take(0);
      ASSERT_EQ(r.Numbers(got), std::vector<u32>{2});
      EXPECT_EQ(got[0].Fv().inputMode, 2);
      r.Take(1);
      // A new still picks that group.
      EXPECT_EQ(r.fv.SnapShot(0, s), 0);
      got = r.Take(0);
      ASSERT_EQ(r.Numbers(got), (std::vector<u32>{2, 2}));
      EXPECT_EQ(got[1].Fv().sourceChannel, 1);
      EXPECT_EQ(FvSyncTag(got[1].Fv().captureStatus), 0x801u);
      EXPECT_EQ(r.fv.MultiCapStateGet(), 0);
      ASSERT_EQ(r.fv.FlushCapturedFrames(0), 0);
      ASSERT_EQ(r.fv.FlushCapturedFrames(1), 0);
      r.fv.ChannelStop(0, -1);
      r.fv.ChannelStop(1, -1);
      r.ExpectAllReturned();
    });
  }
}

// A still waiting for the next group while a member stays in sync but its
// frames never come: the master's frames go on alone (captured alone, or of
// a group whose partner is missing, sent on once the next one arrives).
// After 30 of them it stops waiting: it takes the master's newest kept frame
// alone, group size 1, with the missing-partner warning; with the master's
// history emptied meanwhile it is dropped with an error. Either way the
// machine is idle again and the next still is served.
TEST(Framevault, MultiCameraStillWaitingForFramesThatNeverComeEnds) {
  struct Case {
    char const* what;
    u32 group;      // of the master's frames while the still waits
    u16 depth;      // of the master's history while it waits
    u32 frames;     // master frames sent until the wait ends
  } const cases[] = {
      {"frames alone", 1, 4, 30},
      {"groups without their partner", 2, 4, 31},
      {"the master keeping nothing", 1, 0, 30},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    OnBoard([&c] {
      PairRig r;
      sFramevaultSnapShot const s = PairRig::MultiStill();
      ASSERT_NO_FATAL_FAILURE(r.StillWaitingForAGroup(s));
      if (c.depth != 4) {
        ASSERT_EQ(r.fv.DepthSet(0, c.depth, 1), 0);
      }
      size_t const from = fwtest::LogText().size();
      std::vector<Got> captured;
      u32 sent = 0;
      while (sent < 40 && r.fv.MultiCapStateGet() == 2) {
        Frame f = PairRig::Of(2 + sent, 0x801 + sent, 1);
        f.status = FvGroupSizeSet(0x801 + sent, c.group);
        r.Send(0, f);
        sent++;
        for (Got& g : r.Take(0)) {
          if (g.Fv().inputMode == 1) captured.push_back(g);
        }
      }
      EXPECT_EQ(sent, c.frames);
      EXPECT_EQ(r.fv.MultiCapStateGet(), 0);
      std::string const log = fwtest::LogText().substr(from);
      if (c.depth == 0) {
        EXPECT_TRUE(captured.empty());
        EXPECT_NE(log.find("multi-camera still dropped"), std::string::npos) << log;
      } else {
        ASSERT_EQ(captured.size(), 1u);
        // The newest frame kept: the last one sent, or with groups the one
        // before it (the last still waits for its partner).
        EXPECT_EQ(captured[0].FrameNumber(), 2 + c.frames - c.group);
        EXPECT_EQ(FvGroupSize(captured[0].Fv().captureStatus), 1u);
        EXPECT_EQ(FvGroupSize(At<u32>(captured[0].host, kSec0 + 504)), 1u);
        EXPECT_NE(log.find("no frame in slave channel 1"), std::string::npos) << log;
      }
      // The next complete group is served.
      ASSERT_EQ(r.fv.DepthSet(0, 4, 1), 0);
      ASSERT_EQ(r.fv.FlushMasterSlaveSyncFrames(0), 0);
      r.fv.ChannelStop(0, -1);
      r.fv.ChannelStop(1, -1);
      r.Start(0, 4, 1);
      r.Start(1, 4, 1);
      r.Send(1, PairRig::Of(200, 0x900, 0));
      r.Send(0, PairRig::Of(100, 0x900, 1));
      r.Take(0), r.Take(1);
      EXPECT_EQ(r.fv.SnapShot(0, s), 0);
      auto got = r.Take(0);
      ASSERT_EQ(r.Numbers(got), (std::vector<u32>{100, 100}));
      EXPECT_EQ(got[1].Fv().sourceChannel, 1);
      ASSERT_EQ(r.fv.FlushCapturedFrames(0), 0);
      ASSERT_EQ(r.fv.FlushCapturedFrames(1), 0);
      r.fv.ChannelStop(0, -1);
      r.fv.ChannelStop(1, -1);
      r.ExpectAllReturned();
    });
  }
}

// With depth-engine pairing (command 18) the still master and the other rear
// camera form a pair for the depth engine: group size 2 in both host records
// and both frames' records, and neither frame ready alone; a preview-only partner in slave mode goes
// alone. Without pairing both frames are ready.
TEST(Framevault, DepthPairingGivesTheRearPairItsGroupSize) {
  struct Case {
    bool pairing;
    u32 master, partnerMode;
    u32 size;
    u8 ready;
  };
  for (Case c : {Case{true, 0, 0, 2, 0}, Case{true, 1, 0, 2, 0}, Case{true, 0, 1, 1, 0}, Case{false, 0, 0, 2, 1}}) {
    SCOPED_TRACE(c.master * 10 + c.partnerMode + (c.pairing ? 100 : 0));
    OnBoard([&] {
      PairRig r;
      u32 partner = 1 - c.master;
      ASSERT_EQ(r.fv.GDEEnable(c.master, c.pairing, false), 0);
      ASSERT_EQ(r.fv.SlaveCameraProcessingConfig(partner, c.partnerMode), 0);
      r.Send(partner, PairRig::Of(10, 0x400, 0));
      r.Send(c.master, PairRig::Of(20, 0x400, 1));
      auto m = r.Take(c.master), p = r.Take(partner);
      ASSERT_EQ(r.Numbers(m), std::vector<u32>{20});
      ASSERT_EQ(r.Numbers(p), std::vector<u32>{10});
      EXPECT_EQ(FvGroupSize(At<u32>(p[0].host, kSec0 + 504)), c.size);
      EXPECT_EQ(FvGroupSize(At<u32>(m[0].host, kSec0 + 504)), c.size);
      EXPECT_EQ(FvSyncTag(At<u32>(p[0].host, kSec0 + 504)), 0x400u);
      // The frames' own records carry the pair's size on to processing
      // control, which hands a group above 1 to the depth engine as a pair.
      EXPECT_EQ(FvGroupSize(p[0].Fv().captureStatus), c.size);
      EXPECT_EQ(FvGroupSize(m[0].Fv().captureStatus), c.size);
      EXPECT_EQ(p[0].Fv().metadataReady, c.ready);
      EXPECT_EQ(m[0].Fv().metadataReady, c.ready);
    });
  }
}

// The front pair (channels 2 and 3, colour and infrared): command 18 on an
// infrared still master leaves the master alone in its group and the colour
// frame its own group size; on a colour master the pairing does not run
// and the records say what the frames did; without it a colour master's
// records take each frame's sync tag and keep the group size they say.
TEST(Framevault, DepthPairingOfTheFrontPair) {
  struct Case {
    char const* what;
    bool pairing;
    u32 master;
    u32 masterSize, colourSize;  // the group sizes at byte 504 (master, colour)
    u32 tag;                     // the sync tag at byte 504 of both records
    u8 masterReady;
  };
  u32 const preset = FvGroupSizeSet(0, 3);  // what the host records say before
  for (Case c : {Case{"infrared master, pairing", true, 3, 1, 2, 0x500, 1},
                 Case{"colour master, pairing", true, 2, 3, 3, 0, 0},
                 Case{"colour master, no pairing", false, 2, 3, 3, 0x500, 0}}) {
    SCOPED_TRACE(c.what);
    OnBoard([&] {
      PairRig r;
      u32 masks[3] = {0xC, 0, 0};
      u8 map[4] = {255, 255, 0, 0};
      ASSERT_EQ(r.fv.MultiCamSessionsCreate(true, 1, masks, map), 0);
      r.fv.ChannelStop(0, -1), r.fv.ChannelStop(1, -1);
      r.Start(2, 4, 1);
      r.Start(3, 4, 1);
      ASSERT_TRUE(r.fv.InSync(2) && r.fv.InSync(3));
      u32 const other = c.master == 2 ? 3 : 2;
      ASSERT_EQ(r.fv.GDEEnable(c.master, c.pairing, false), 0);
      // The host records' group size as the host left it.
      auto sendWith = [&](u32 ch, Frame f) {
        r.hostPreset = preset;
        r.Send(ch, f);
        r.hostPreset = 0;
      };
      sendWith(other, PairRig::Of(10, 0x500, 0));
      sendWith(c.master, PairRig::Of(20, 0x500, 1));
      auto m = r.Take(c.master), o = r.Take(other);
      ASSERT_EQ(r.Numbers(m), std::vector<u32>{20});
      ASSERT_EQ(r.Numbers(o), std::vector<u32>{10});
      auto const& colour = c.master == 2 ? m : o;
      EXPECT_EQ(FvGroupSize(At<u32>(m[0].host, kSec0 + 504)), c.masterSize);
      EXPECT_EQ(FvGroupSize(At<u32>(colour[0].host, kSec0 + 504)), c.colourSize);
      EXPECT_EQ(FvSyncTag(At<u32>(m[0].host, kSec0 + 504)), c.tag);
      EXPECT_EQ(FvSyncTag(At<u32>(o[0].host, kSec0 + 504)), c.tag);
      EXPECT_EQ(m[0].Fv().metadataReady, c.masterReady);
    });
  }
}

// A front group streams its front master last: with no frame asking to be
// queued the colour camera (channel 2, the lowest member) leads, so the
// infrared frame goes out first, whichever frame arrived first; the rear
// pair still sends its master first.
TEST(Framevault, AFrontGroupSendsItsMasterLast) {
  struct Case {
    char const* what;
    u32 mask, first, second;  // the session, the channels by arrival
    std::vector<u8> order;    // source channels as sent
  };
  for (Case c : {Case{"front, colour first", 0xC, 2, 3, {3, 2}}, Case{"front, infrared first", 0xC, 3, 2, {3, 2}},
                 Case{"rear, tele first", 0x3, 1, 0, {0, 1}}}) {
    SCOPED_TRACE(c.what);
    OnBoard([&] {
      Rig r;
      u32 masks[3] = {c.mask, 0, 0};
      u8 map[4] = {255, 255, 255, 255};
      for (u32 ch = 0; ch < 4; ++ch)
        if (c.mask & (1u << ch)) map[ch] = 0;
      ASSERT_EQ(r.fv.MultiCamSessionsCreate(true, 1, masks, map), 0);
      // Both channels' frames on one pipe, in the order they are sent.
      r.fv.BindOutput(c.second, 0, 0, &r.out[c.first]);
      r.Start(c.first, 4, 1);
      r.Start(c.second, 4, 1);
      Frame f{.number = 5};
      f.status = FvGroupSizeSet(0x700, 2);
      r.Send(c.first, f);
      r.Send(c.second, f);
      std::vector<u8> order;
      for (Got const& g : r.Take(c.first)) order.push_back(g.Fv().sourceChannel);
      EXPECT_EQ(order, c.order);
      r.fv.BindOutput(c.second, 0, 0, &r.out[c.second]);
    });
  }
}

// Command 11 with a mask puts the channels in one session; with 0 pairing is off.
// Command 11: the mask makes session 0; mask 0 turns synchronisation off,
// and a frame that waited for its partner goes on alone.
TEST(Framevault, SyncControlMask) {
  OnBoard([] {
    PairRig r;
    ASSERT_EQ(r.fv.MSControlEnable(0x3), 0);
    EXPECT_EQ(r.fv.SessionCount(), 1u);
    EXPECT_EQ(r.fv.SessionOf(1), 0);
    r.Send(1, PairRig::Of(7, 0x400, 0));
    EXPECT_EQ(r.fv.SyncQueueSize(1), 1u);
    ASSERT_EQ(r.fv.MSControlEnable(0), 0);
    EXPECT_EQ(r.fv.SessionCount(), 0u);
    EXPECT_EQ(r.fv.SessionOf(0), CFramevaultVodo::kNoSession);
    EXPECT_EQ(r.fv.SyncQueueSize(1), 0u);
    auto got = r.Take(1);
    ASSERT_EQ(r.Numbers(got), std::vector<u32>{7});
    EXPECT_EQ(FvGroupSize(got[0].Fv().captureStatus), 1u);
  });
}

}  // namespace

namespace {

// General-processing sessions: ten slots, the lowest free one taken; an
// eleventh start is refused with id all ones; a stop of an id beyond the
// table is refused; both stops answer the sessions still open.
TEST(Framevault, GeneralProcessingSessionsTakeTheLowestFreeSlot) {
  OnBoard([] {
    Rig r;
    u16 id = 0, open = 0;
    for (u16 i = 0; i < CFramevault::kGPSessions; ++i) {
      ASSERT_EQ(r.fv.GeneralProcessSessionStart(i % 3, &id), 0);
      EXPECT_EQ(id, i);
    }
    fwtest::LogText().clear();
    EXPECT_EQ(r.fv.GeneralProcessSessionStart(0, &id), -1);
    EXPECT_EQ(id, 0xFFFF);
    EXPECT_NE(fwtest::LogText().find("Maximum general process sessions reached!"), std::string::npos);
    EXPECT_EQ(r.fv.GeneralProcessSessionStop(3, &open), 0);
    EXPECT_EQ(open, 9);
    EXPECT_FALSE(r.fv.GeneralProcessSessionKind(3, nullptr));
    ASSERT_EQ(r.fv.GeneralProcessSessionStart(2, &id), 0);
    EXPECT_EQ(id, 3);
    u32 kind = 0;
    EXPECT_TRUE(r.fv.GeneralProcessSessionKind(3, &kind));
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(r.fv.GeneralProcessSessionStop(10, &open), -1);
    EXPECT_EQ(open, 10);
    EXPECT_NE(fwtest::LogText().find("Invalid session ID!"), std::string::npos);
  });
}

}  // namespace
