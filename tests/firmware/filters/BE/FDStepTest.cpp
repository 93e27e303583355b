// The face detector's map messages as the engine filter sends them: which
// are detected (the detection frequency, the feedback generation), that
// every buffer goes back to its pool, and one detection step over a stand-in
// of the kit that asks NORM for a patch and tracks a face.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "filters/FD/CFaceDetection.h"
#include "fwtest/board_test.h"
#include "fwtest/capture.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "rtxcapi.h"

namespace {

using FDStep = fwtest::BoardTest;
constexpr u32 kMapBytes = 4096;

// A detector of channel 0 with its pipes and pools, on a board task.
struct Rig {
  CObject sink{"SINK", nullptr};
  CPipe in{"FDMap2FDProc", nullptr, 16};
  CPipe results{"FDProc2Algo", nullptr, 16};
  CPipe norm{"FDProcNorm", nullptr, 16};
  unsigned long resultSize[1] = {52 + 104 * 10};
  unsigned long mapSize[1] = {kMapBytes};
  unsigned long normSize[1] = {552};
  CBufferPoolStatic resultPool{"RES", nullptr, 8, 1, resultSize, nullptr, nullptr};
  CBufferPoolStatic mapPool{"MAPS", nullptr, 8, 1, mapSize, nullptr, nullptr};
  CBufferPoolStatic normPool{"NORMREQ", nullptr, 8, 1, normSize, nullptr, nullptr};
  CBEFDProcessorVuno d{"FDProcVuno00", nullptr, 123, 0, 10};
  Rig() {
    results.AttachFilter(&sink);
    norm.AttachFilter(&sink);
    d.BindInput(0, &in);
    d.BindOutput(0, &results);
    d.BindOutput(2, &norm);
    d.BindBufferPool(0, &resultPool);
    d.BindBufferPool(2, &normPool);
    d.Start();
  }
  ~Rig() { d.Stop(); }
  // A map message whose header has the given generations, counted from the
  // detector's feedback generation.
  void Map(i16 pre, i16 tme, u32 frame) {
    CBuffer* b = mapPool.Get(0);
    ASSERT_NE(b, nullptr);
    sFDMapHeader h{};
    h.frameId = frame;
    h.preGeneration = u16(d.FeedbackGeneration() + pre), h.tmeGeneration = u16(d.FeedbackGeneration() + tme);
    h.mapWidth = 100, h.mapHeight = 8;
    u64 const base = u64(uintptr_t(b->address[0])) + 192;
    for (u32 i = 0; i < 7; ++i) h.maps[i] = base + 256 * i;
    h.pre2Width = 32, h.pre2Height = 16;
    h.directScaling = 1;
    memcpy(b->address[0], &h, sizeof h);
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, frame, LUMO_MSG_BUFFREF_BASE + sizeof(sFDMetaInfo));
    m.count = 1;
    m.buffers[0] = b;
    sFDMetaInfo meta{};
    meta.frameId = frame, meta.timeStamp = 1000 + frame;
    meta.inputWidth = 320, meta.inputHeight = 240, meta.outputWidth = 640, meta.outputHeight = 480;
    memcpy(m.extra, &meta, sizeof meta);
    in.Post(reinterpret_cast<lumoMsg const*>(&m), 0);
    b->Release();
    KS_delay(0, 2);  // the detector runs
  }
  // Frame ids and face counts of the results posted so far.
  std::vector<std::pair<u32, u32>> Results() {
    std::vector<std::pair<u32, u32>> r;
    lumoMsg m;
    while (results.Pend(&m, 0) == 0) {
      auto* ref = reinterpret_cast<lumoMsgBuffRef*>(&m);
      u32 extra[4];
      memcpy(extra, ref->extra, sizeof extra);
      r.push_back({extra[0], extra[3]});
      ref->buffers[0]->Release();
    }
    return r;
  }
};

TEST_F(FDStep, DetectionFrequencyAndGenerationChooseTheMapsDetected) {
  struct Case {
    char const* name;
    u32 frequency;
    i16 pre, tme;  // from the detector's feedback generation
    std::vector<u32> reported;  // of frames 1..7
  };
  Case const kCases[] = {
      {"every map", 1, 0, 0, {1, 2, 3, 4, 5, 6, 7}},
      {"every third", 3, 0, 0, {3, 6}},
      {"frequency 0: none", 0, 0, 0, {}},
      {"an older generation", 1, -1, -1, {}},
      {"TME of another generation than PRE", 1, 0, -1, {}},
  };
  static std::vector<std::vector<u32>> got;
  static std::vector<long> mapsBack;
  static std::vector<long> resultsBack;
  got.clear(), mapsBack.clear(), resultsBack.clear();
  ASSERT_TRUE(RunInTask(
      [&] {
        for (Case const& c : kCases) {
          Rig r;
          r.d.SetDetectionFreq(c.frequency, true);
          for (u32 f = 1; f <= 7; ++f) r.Map(c.pre, c.tme, f);
          std::vector<u32> frames;
          for (auto const& [frame, faces] : r.Results()) frames.push_back(frame);
          got.push_back(frames);
          mapsBack.push_back(r.mapPool.BufferInPoolGet());
          resultsBack.push_back(r.resultPool.BufferInPoolGet());
        }
      },
      {}, 10 * board::kSecond));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(got[i], kCases[i].reported) << kCases[i].name;
    EXPECT_EQ(mapsBack[i], 8) << kCases[i].name << ": every map buffer back";
    EXPECT_EQ(resultsBack[i], 8) << kCases[i].name << ": every result buffer back";
  }
}

// The kit's step sees the maps of the map in hand: a patch asked inside
// them goes to NORM, and the request still in NORM at the step's end is
// given up; the face it tracks is reported, scaled from the map input to
// its output.
struct StepKit {
  sNhfdTracker tracker;
  sNhfdFace face;
  u64 patchAt = 0;
  int submitted = 99;
  void* request = nullptr;
  static int Detect(sNhfdTracker* t) {
    StepKit* k = reinterpret_cast<StepKit*>(t);
    sNhipRoi roi{};
    roi.scale = 256;
    sNhipBatch b{};
    b.patchSize = 24, b.flags = 1, b.count = 1, b.rois = u64(uintptr_t(&roi));
    sNhipFrame f = {32, 16, 32, 0, k->patchAt};
    k->submitted = NhipNormSubmitRequest(&f, &b, &k->request);
    return 0;
  }
  static sNhfdFace const* Next(sNhfdTracker* t, sNhfdFace const* after) {
    return after == nullptr ? &reinterpret_cast<StepKit*>(t)->face : nullptr;
  }
  static constexpr sNhfdTrackerOps kOps = {nullptr, &StepKit::Detect, &StepKit::Next, nullptr, nullptr};
};

TEST_F(FDStep, AStepAsksNormAndReportsTheTrackedFace) {
  static StepKit kit;
  static u32 requests = 0, entryState = 0, faces = 0, trackId = 0, x = 0, width = 0;
  ASSERT_TRUE(RunInTask(
      [] {
        Rig r;
        kit.tracker.ops = &StepKit::kOps;
        memset(&kit.face, 0, sizeof kit.face);
        kit.face.rect1 = {10 * 256, 20 * 256, 40 * 256, 40 * 256};
        kit.face.trackId = 5;
        r.d.KitTrackerSet(&kit.tracker);
        // The fourth map of the next map buffer the rig takes (all taken and
        // given back in order, so the first comes next), 16-byte aligned.
        std::vector<CBuffer*> all;
        while (CBuffer* b = r.mapPool.Get(0)) all.push_back(b);
        kit.patchAt = (u64(uintptr_t(all[0]->address[0])) + 192 + 256 * 3 + 15) & ~u64(15);
        for (CBuffer* b : all) b->Release();
        r.Map(0, 0, 9);
        lumoMsg m;
        while (r.norm.Pend(&m, 0) == 0) ++requests, reinterpret_cast<lumoMsgBuffRef*>(&m)->buffers[0]->Release();
        entryState = CBEFDProcessorVuno::EntryOf(kit.request) != nullptr ? CBEFDProcessorVuno::EntryOf(kit.request)->state : 99;
        lumoMsg res;
        if (r.results.Pend(&res, 0) == 0) {
          CBuffer* b = reinterpret_cast<lumoMsgBuffRef*>(&res)->buffers[0];
          u8 const* p = static_cast<u8 const*>(b->address[0]);
          memcpy(&faces, p + 24, 4);
          memcpy(&x, p + 52, 4);
          memcpy(&width, p + 52 + 8, 4);
          memcpy(&trackId, p + 52 + 100, 4);
          b->Release();
        }
        if (_NHIP_NORM_REQ* e = CBEFDProcessorVuno::EntryOf(kit.request)) nhipnorm::Complete(e);  // NORM ends
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(kit.submitted, 0);
  EXPECT_EQ(requests, 1u);
  EXPECT_EQ(entryState, u32(nhipnorm::kGivenUp));
  EXPECT_EQ(faces, 1u);
  EXPECT_EQ(trackId, 5u);
  EXPECT_EQ(x, 20u);  // 10 pixels of a 320-wide input in a 640-wide output
  EXPECT_EQ(width, 80u);
}

// The kit's instance lives from the detector's start to its stop, and every
// configuration change makes it again under a new feedback generation. Each
// start and each step send the engine filter the kit's TME programming: its
// scan parameters with the map fields the step wrote, its TME
// configuration, the two cascade records its configuration points to, the
// generation and the work size.
struct Feedback {
  u16 generation = 0;
  u32 width = 0, height = 0, payload = 0;
  u32 scanMaps[6] = {};
  u8 scan0 = 0, cascade0 = 0, cascade1 = 0;
};

TEST_F(FDStep, TheKitStartsWithTheDetectorAndFeedsTheEngineItsProgramming) {
  static std::vector<Feedback> fb[6];  // after: start, step, size change, refused, good again, stop
  static u32 version = 0;
  static bool inputClearedAfterStep = false, trackerAfterRefusal = true, trackerAfterStop = true;
  static std::vector<std::pair<u32, u32>> reported;
  static std::string info;
  ASSERT_TRUE(RunInTask(
      [] {
        CPipe feedback{"FDProc2Map", nullptr, 8};
        unsigned long fbSize[1] = {544};
        CBufferPoolStatic fbPool{"FEEDBACK", nullptr, 4, 1, fbSize, nullptr, nullptr};
        Rig rig;
        feedback.AttachFilter(&rig.sink);
        rig.d.BindOutput(1, &feedback);
        rig.d.BindBufferPool(1, &fbPool);
        auto take = [&](u32 slot) {
          lumoMsg m;
          while (feedback.Pend(&m, 0) == 0) {
            CBuffer* b = reinterpret_cast<lumoMsgBuffRef*>(&m)->buffers[0];
            u8 const* p = static_cast<u8 const*>(b->address[0]);
            Feedback f;
            memcpy(&f.generation, p + 528, 2);
            memcpy(&f.width, p + 532, 4);
            memcpy(&f.height, p + 536, 4);
            memcpy(f.scanMaps, p + 72, sizeof f.scanMaps);
            f.scan0 = p[0], f.cascade0 = p[400 + 63], f.cascade1 = p[464];
            f.payload = b->payload[0];
            fb[slot].push_back(f);
            b->Release();
          }
        };
        version = rig.d.KitVersion();
        // The rig's start sent its record to no pipe; a second start does.
        rig.d.Stop();
        rig.d.Start();
        rig.d.SetDetectionFreq(1, true);  // waits for the start
        take(0);
        sNhfdState* st = rig.d.KitState();
        ASSERT_NE(st, nullptr);
        u64 c0, c1;
        memcpy(&c0, st->tmeConfig + kNhfdCascadePointers, 8);
        memcpy(&c1, st->tmeConfig + kNhfdCascadePointers + 8, 8);
        ASSERT_NE(c0, 0u);
        ASSERT_NE(c1, 0u);
        memset(reinterpret_cast<void*>(uintptr_t(c0)), 0x5A, kNhfdCascadeBytes);
        memset(reinterpret_cast<void*>(uintptr_t(c1)), 0xA5, kNhfdCascadeBytes);
        st->scan[0] = 0x11;
        rig.Map(0, 0, 1);
        inputClearedAfterStep = st->input == nullptr;
        take(1);
        rig.d.SetInputImageSize(640, 480, 0, 0, true);
        take(2);
        rig.Map(-1, -1, 2);  // made for the kit before the change: dropped
        rig.Map(0, 0, 3);
        take(2);
        rig.d.SetConfigurationFlags(false, false, false, 0, true);  // no faces: refused by the kit
        rig.d.SetDetectionFreq(1, true);
        trackerAfterRefusal = rig.d.KitTracker() != nullptr;
        rig.Map(0, 0, 4);
        take(3);
        rig.d.SetConfigurationFlags(false, false, false, 4, true);
        rig.d.SetDetectionFreq(1, true);
        take(4);
        fwtest::Printed().clear();
        rig.d.Info(fwtest::CapturePrint);
        info = fwtest::Printed();
        reported = rig.Results();
        rig.d.Stop();
        rig.d.SetDetectionFreq(1, true);
        trackerAfterStop = rig.d.KitTracker() != nullptr;
        take(5);
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(version, 0x00010300u);
  // The start: generation 1 (the rig's first start bound no feedback pipe,
  // so its record went nowhere), the default work size.
  ASSERT_EQ(fb[0].size(), 1u);
  EXPECT_EQ(fb[0][0].payload, 544u);
  EXPECT_EQ(fb[0][0].generation, 2);
  EXPECT_EQ(fb[0][0].width, 448u);
  EXPECT_EQ(fb[0][0].height, 336u);
  // The step: map 0 of 100 x 8, rows of 128 and 64 bytes, output 2 of 32 x 16.
  ASSERT_EQ(fb[1].size(), 1u);
  EXPECT_EQ(std::vector<u32>(fb[1][0].scanMaps, fb[1][0].scanMaps + 6), (std::vector<u32>{100, 8, 128, 64, 32, 16}));
  EXPECT_EQ(fb[1][0].scan0, 0x11);
  EXPECT_EQ(fb[1][0].cascade0, 0x5A);
  EXPECT_EQ(fb[1][0].cascade1, 0xA5);
  EXPECT_EQ(fb[1][0].generation, 2);
  EXPECT_TRUE(inputClearedAfterStep);
  // The size change: a new instance under generation 3; its step's record.
  ASSERT_EQ(fb[2].size(), 2u);
  EXPECT_EQ(fb[2][0].generation, 3);
  EXPECT_EQ(fb[2][0].width, 640u);
  EXPECT_EQ(fb[2][0].height, 480u);
  EXPECT_EQ(fb[2][0].cascade0, 0) << "a new instance has its own cascade records";
  // Refused: no instance, no record, the step still reports (no face).
  EXPECT_FALSE(trackerAfterRefusal);
  EXPECT_TRUE(fb[3].empty());
  EXPECT_TRUE(Has("refused its configuration"));
  // A good configuration brings it back under generation 4.
  ASSERT_EQ(fb[4].size(), 1u);
  EXPECT_EQ(fb[4][0].generation, 4);
  EXPECT_NE(info.find("  Version = 0x10300\n"), std::string::npos) << info;
  EXPECT_EQ(reported, (std::vector<std::pair<u32, u32>>{{1, 0}, {3, 0}, {4, 0}}));
  EXPECT_FALSE(trackerAfterStop);
  EXPECT_TRUE(fb[5].empty());
}

}  // namespace
