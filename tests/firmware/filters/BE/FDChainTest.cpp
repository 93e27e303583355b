// Faces of a rendered scene through the whole detection chain on the board:
// the picture, rendered by the world and averaged as PRE averages it, is the
// map the engine filter gives the engine model's TME; the map message goes
// to the face detector, whose kit asks the engine's NORM for the candidates'
// patches through the engine filter and reports what it verified and
// tracks. The test prints, for each scene, the frames until every face is
// reported, each face's box error and the false detections.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "fd_engine.h"
#include "filters/BE/CBEFDProcVuno.h"
#include "filters/FD/CFaceDetection.h"
#include "fwtest/board_test.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFwkPort.h"
#include "rtxcapi.h"
#include "world.h"

namespace {

using FDChain = fwtest::BoardTest;
constexpr u32 kW = 320, kH = 240;
constexpr u32 kMap0 = 256;  // map 0's offset in a map buffer (after the header)
constexpr u32 kTme = kMap0 + kW * kH + 256;
constexpr u32 kMapBytes = kTme + CNHFD1p4Drv::kTMEMapBytes;
constexpr u32 kFrames = 8;
constexpr double kFrameSeconds = 1.0 / 30;

// The scene's picture as PRE's map 0: a monochrome raw frame at four times
// the map's size, its black level off, its mean brought to 100 of 8 bits,
// averaged into the map.
std::vector<u8> Picture(world::Scene const& scene, double t) {
  world::RawRequest rq;
  rq.width = 2 * kW, rq.height = 2 * kH;
  rq.exposureSeconds = 0.001;  // the skin well under full well at 400 lux
  rq.monochrome = true;
  rq.frameStartSeconds = t;
  rq.seed = uint64_t(t * 1000) + 1;
  std::vector<uint16_t> raw(size_t(rq.width) * rq.height);
  world::RenderRaw(scene, world::Illuminant{}, rq, raw.data(), rq.width * 2);
  double sum = 0;
  for (uint16_t w : raw) sum += std::max(0, int(w) - rq.blackLevel);
  double const k = 100.0 / std::max(1.0, sum / double(raw.size()));
  std::vector<u8> luma(raw.size());
  for (size_t i = 0; i < raw.size(); ++i)
    luma[i] = u8(std::min(255.0, std::max(0.0, (int(raw[i]) - rq.blackLevel) * k)));
  std::vector<u8> map(size_t(kW) * kH);
  isp::FdEngineModel::Average(luma.data(), rq.width, 0, 0, rq.width, rq.height, map.data(), kW, kW, kH);
  return map;
}

struct Reported {
  i32 x, y, w, h;
  u32 trackId;
};
struct Frame {
  u32 frame;
  i32 largest;
  std::vector<Reported> faces;
  u64 normRuns;  // NORM runs of its step
};

// The engine filter and the detector of channel 0 wired as the image flow
// wires them, with the test's map pipe in front and its result pipe behind;
// on a board task.
struct Chain {
  CObject sink{"SINK", nullptr};
  CPipe maps{"PREMaps", nullptr, 8};
  CPipe mapToProc{"FDMap2FDProc", nullptr, 4};
  CPipe feedback{"FDProc2Map", nullptr, 4};
  CPipe norm{"FDProcNorm", nullptr, 72};
  CPipe results{"FDProc2Algo", nullptr, 16};
  unsigned long mapSize[1] = {kMapBytes};
  unsigned long resultSize[1] = {52 + 104 * 10};
  unsigned long fbSize[1] = {CBEFDProcessorVuno::kFeedbackBytes};
  unsigned long reqSize[1] = {CBEFDProcessorVuno::kNormRequestBytes};
  CBufferPoolStatic mapPool{"MAPS", nullptr, 2, 1, mapSize, nullptr, nullptr};
  CBufferPoolStatic resultPool{"RES", nullptr, 4, 1, resultSize, nullptr, nullptr};
  CBufferPoolStatic fbPool{"FB", nullptr, 4, 1, fbSize, nullptr, nullptr};
  CBufferPoolStatic reqPool{"REQ", nullptr, 24, 1, reqSize, nullptr, nullptr};
  CBEFDProcVuno f{"FDProcMapVuno", nullptr, 100, 96, 1, 0};
  CBEFDProcessorVuno d{"FDProcVuno00", nullptr, 123, 0, 10};
  Chain() {
    results.AttachFilter(&sink);
    f.BindInput(0, 0, CBEFDProcVuno::kPortMap, &maps);
    f.BindInput(0, 0, CBEFDProcVuno::kPortFeedback, &feedback);
    f.BindInput(0, 0, CBEFDProcVuno::kPortNorm, &norm);
    f.BindOutput(0, 0, 0, &mapToProc);
    d.BindInput(0, &mapToProc);
    d.BindOutput(0, &results);
    d.BindOutput(1, &feedback);
    d.BindOutput(2, &norm);
    d.BindBufferPool(0, &resultPool);
    d.BindBufferPool(1, &fbPool);
    d.BindBufferPool(2, &reqPool);
    f.Start();
    f.ChannelStart(0);
    d.Start();
    d.SetInputImageSize(kW, kH, 0, 0, true);  // the work size is the map's
    KS_delay(0, 2);
  }
  ~Chain() {
    d.Stop();
    KS_delay(0, 2);
    f.ChannelStop(0, 1000);
    f.Stop();
  }
  // One frame's map through the chain; its result, if one came.
  bool Step(std::vector<u8> const& picture, u32 frame, Frame* out) {
    CBuffer* b = nullptr;
    for (int i = 0; i < 100 && (b = mapPool.Get(0)) == nullptr; ++i) KS_delay(0, 1);
    if (b == nullptr) return false;
    u8* base = static_cast<u8*>(b->address[0]);
    memcpy(base + kMap0, picture.data(), picture.size());
    sFDMapHeader hd{};
    hd.frameId = frame;
    hd.outputSize = kW | kH << 16;
    hd.preGeneration = d.FeedbackGeneration();
    hd.mapWidth = kW, hd.mapHeight = kH;
    hd.directScaling = 1;
    u64 const m0 = u64(uintptr_t(base)) + kMap0;
    for (u32 i = 0; i < 7; ++i) hd.maps[i] = i == 0 ? m0 : m0 + kW * kH;
    hd.tmeResult = u64(uintptr_t(base)) + kTme;
    memcpy(base, &hd, sizeof hd);
    lumoCacheClean(base, kMapBytes);
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, frame, LUMO_MSG_BUFFREF_BASE);
    m.count = 1;
    m.buffers[0] = b;
    maps.Post(reinterpret_cast<lumoMsg const*>(&m), 0);
    b->Release();
    lumoMsg r;
    if (results.Pend(&r, 1000) != 0) return false;
    CBuffer* rb = reinterpret_cast<lumoMsgBuffRef*>(&r)->buffers[0];
    u8 const* p = static_cast<u8 const*>(rb->address[0]);
    u32 count;
    memcpy(&out->frame, p + 4, 4);
    memcpy(&count, p + 24, 4);
    memcpy(&out->largest, p + 32, 4);
    out->faces.clear();
    for (u32 i = 0; i < count && i < 10; ++i) {
      u8 const* rec = p + 52 + 104 * i;
      Reported f;
      memcpy(&f.x, rec, 16);
      memcpy(&f.trackId, rec + 100, 4);
      out->faces.push_back(f);
    }
    rb->Release();
    return true;
  }
};

struct Truth {
  double x0, y0, x1, y1;  // pixels of the map
};

// Each edge's distance from the true box, in shares of the frame's width
// (left, right) or height (top, bottom): the largest.
double BoxError(Reported const& r, Truth const& t) {
  double const e[4] = {std::fabs(r.x - t.x0) / kW, std::fabs(r.x + r.w - t.x1) / kW, std::fabs(r.y - t.y0) / kH,
                       std::fabs(r.y + r.h - t.y1) / kH};
  return *std::max_element(e, e + 4);
}

struct Outcome {
  int framesToAll = -1;  // frames until every true face is reported
  std::vector<double> errors;  // of each true face on the last frame
  u32 falseDetections = 0;     // reported faces matching no true face, all frames
  u32 lastCount = 0;
  i32 lastLargest = -2;
  u32 largestTruth = 0;  // the true face the last frame marks largest
  u64 normPatches = 0;
  double meanError = 1;          // of the matched reports, all frames
  std::set<u32> ids;             // track identities of the matched reports
  u32 framesMissed = 0;          // after the first with every face, frames missing one
  u32 reportedWithoutPatches = 0;  // frames reporting faces whose step asked NORM nothing
};

// The true boxes of the scene's faces at time t (the middle of the
// exposure), in map pixels.
std::vector<Truth> TrueBoxes(world::Scene const& scene, double t) {
  std::vector<Truth> truth;
  for (unsigned i = 0; i < world::kMaxFaces; ++i) {
    world::FaceBox b;
    if (world::FaceAt(scene, i, t + 0.0005, double(kW) / kH, &b))
      truth.push_back({b.u0 * kW, b.v0 * kH, b.u1 * kW, b.v1 * kH});
  }
  return truth;
}

Outcome RunScene(FDChain* test, world::Scene const& scene, u32 count = kFrames) {
  static Outcome o;
  o = Outcome{};
  std::vector<Truth> truth = TrueBoxes(scene, 0);
  static std::vector<std::vector<u8>> pictures;
  pictures.clear();
  for (u32 f = 0; f < count; ++f) pictures.push_back(Picture(scene, f * kFrameSeconds));
  static std::vector<Frame> frames;
  frames.clear();
  u64 const patchesBefore = isp::FdEngine().NORMPatches();
  EXPECT_TRUE(test->RunInTask(
      [] {
        Chain c;
        for (u32 f = 0; f < pictures.size(); ++f) {
          Frame r;
          u64 const runs = isp::FdEngine().NORMRuns();
          if (c.Step(pictures[f], f + 1, &r)) {
            r.normRuns = isp::FdEngine().NORMRuns() - runs;
            frames.push_back(r);
          }
        }
      },
      {}, 60 * board::kSecond));
  o.normPatches = isp::FdEngine().NORMPatches() - patchesBefore;
  EXPECT_EQ(frames.size(), size_t(count)) << "a result for every map";
  double errorSum = 0;
  u32 errorCount = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    truth = TrueBoxes(scene, k * kFrameSeconds);
    std::vector<bool> found(truth.size(), false);
    for (Reported const& r : frames[k].faces) {
      bool matched = false;
      for (size_t i = 0; i < truth.size(); ++i)
        if (double const e = BoxError(r, truth[i]); e < 0.04) {
          matched = found[i] = true;
          errorSum += e, ++errorCount;
          o.ids.insert(r.trackId);
        }
      if (!matched) ++o.falseDetections;
    }
    if (!frames[k].faces.empty() && frames[k].normRuns == 0) ++o.reportedWithoutPatches;
    if (o.framesToAll >= 0 && !std::all_of(found.begin(), found.end(), [](bool b) { return b; })) ++o.framesMissed;
    if (o.framesToAll < 0 && !truth.empty() && std::all_of(found.begin(), found.end(), [](bool b) { return b; }))
      o.framesToAll = int(k) + 1;
  }
  o.meanError = errorCount != 0 ? errorSum / errorCount : 1;
  if (!frames.empty()) {
    Frame const& last = frames.back();
    o.lastCount = u32(last.faces.size());
    o.lastLargest = last.largest;
    for (Truth const& t : truth) {
      double best = 1;
      for (Reported const& r : last.faces) best = std::min(best, BoxError(r, t));
      o.errors.push_back(best);
    }
    if (last.largest >= 0 && size_t(last.largest) < last.faces.size()) {
      double best = 1;
      for (size_t i = 0; i < truth.size(); ++i)
        if (double const e = BoxError(last.faces[size_t(last.largest)], truth[i]); e < best)
          best = e, o.largestTruth = u32(i);
    }
  }
  return o;
}

void Print(char const* what, Outcome const& o, u32 count = kFrames) {
  std::printf("%s: every face reported from frame %d (missed on %u later), %u false detections over %u frames, %u NORM "
              "patches, mean error %.2f %%, %zu identities; last box error",
              what, o.framesToAll, o.framesMissed, o.falseDetections, count, unsigned(o.normPatches), 100 * o.meanError,
              o.ids.size());
  for (double e : o.errors) std::printf(" %.2f %%", 100 * e);
  std::printf(" of the frame\n");
}

// One still face of 20 % of the frame's height: reported within 8 frames,
// its box within 4 % of the frame, from patches NORM cut.
TEST_F(FDChain, OneStillFaceIsReported) {
  world::Scene scene = world::FacesScene();
  scene.faces[1] = scene.faces[2] = world::Face{};
  scene.faces[0].u = 0.5, scene.faces[0].v = 0.5;
  Outcome const o = RunScene(this, scene);
  Print("one face", o);
  EXPECT_GE(o.framesToAll, 1);
  EXPECT_LE(o.framesToAll, int(kFrames));
  ASSERT_EQ(o.errors.size(), 1u);
  EXPECT_LT(o.errors[0], 0.04);
  EXPECT_EQ(o.lastCount, 1u);
  EXPECT_EQ(o.lastLargest, 0);
  EXPECT_EQ(o.falseDetections, 0u);
  EXPECT_GT(o.normPatches, 0u) << "verified on NORM's patches";
}

// The three faces of the faces scene: three records, the largest face
// marked.
TEST_F(FDChain, ThreeFacesThreeRecordsTheLargestMarked) {
  Outcome const o = RunScene(this, world::FacesScene());
  Print("three faces", o);
  EXPECT_GE(o.framesToAll, 1);
  ASSERT_EQ(o.errors.size(), 3u);
  for (double e : o.errors) EXPECT_LT(e, 0.04);
  EXPECT_EQ(o.lastCount, 3u);
  EXPECT_GE(o.lastLargest, 0);
  EXPECT_EQ(o.largestTruth, 0u) << "the face of 20 % of the frame's height";
  EXPECT_EQ(o.falseDetections, 0u);
}

// A face crossing the frame at 0.2 frame widths a second, 90 frames: one
// identity throughout, its box within 4 % on average, and every step that
// reports it asked NORM for patches (candidates alone do not make a face).
TEST_F(FDChain, AMovingFaceKeepsOneIdentity) {
  world::Scene scene = world::FacesScene();
  scene.faces[1] = scene.faces[2] = world::Face{};
  scene.faces[0].u = 0.25, scene.faces[0].v = 0.5, scene.faces[0].uPerSecond = 0.2;
  Outcome const o = RunScene(this, scene, 90);
  Print("moving face", o, 90);
  EXPECT_GE(o.framesToAll, 1);
  EXPECT_LE(o.framesToAll, int(kFrames));
  EXPECT_EQ(o.framesMissed, 0u);
  EXPECT_EQ(o.ids.size(), 1u) << "one track identity (the record's trackId)";
  EXPECT_LT(o.meanError, 0.04);
  EXPECT_EQ(o.falseDetections, 0u);
  EXPECT_EQ(o.reportedWithoutPatches, 0u);
}

// The room without faces: no face on any frame, each result a 52-byte
// header with count 0 and largest -1.
TEST_F(FDChain, NoFaceNoRecord) {
  world::Scene scene = world::FacesScene();
  scene.faces = {};
  Outcome const o = RunScene(this, scene);
  Print("no face", o);
  EXPECT_EQ(o.falseDetections, 0u);
  EXPECT_EQ(o.lastCount, 0u);
  EXPECT_EQ(o.lastLargest, -1);
}

}  // namespace
