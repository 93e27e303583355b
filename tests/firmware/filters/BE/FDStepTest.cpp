// The face detector's map messages as the engine filter sends them: which
// are detected (the detection frequency, the feedback generation), that
// every buffer goes back to its pool, and one detection step over a stand-in
// of the kit that asks NORM for a patch and tracks a face.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "filters/FD/CFaceDetection.h"
#include "fwtest/board_test.h"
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
  // A map message whose header has the given generations.
  void Map(u16 pre, u16 tme, u32 frame) {
    CBuffer* b = mapPool.Get(0);
    ASSERT_NE(b, nullptr);
    sFDMapHeader h{};
    h.frameId = frame;
    h.preGeneration = pre, h.tmeGeneration = tme;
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
    u16 pre, tme;
    std::vector<u32> reported;  // of frames 1..7
  };
  Case const kCases[] = {
      {"every map", 1, 0, 0, {1, 2, 3, 4, 5, 6, 7}},
      {"every third", 3, 0, 0, {3, 6}},
      {"frequency 0: none", 0, 0, 0, {}},
      {"an older generation", 1, 1, 1, {}},
      {"TME of another generation than PRE", 1, 0, 1, {}},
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

}  // namespace
