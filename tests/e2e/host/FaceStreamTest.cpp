// The faces scene streamed with the host's face detection on: the host's
// detection window makes the generation controller size the face-detection
// picture, and through the back-end adapter processing control takes its
// crop, source and output size (its descriptor), answers the map sizes the
// controller stores and the detector is given, and lays out the maps of
// every frame; the engine's PRE block is on and every frame whose maps are
// laid out has its back-end job stream into PRE. The scenario prints the
// frames until the first face result, rectangle 1's error against the
// world's nearest true box and the engine's PRE, TME and NORM runs, and for
// each of the scene's three faces its error and track id over 30 frames;
// a face moving across the frame is followed in the host's face results;
// a room with no face gives empty results, each with its empty node in
// region-of-interest history 1, and no box of a faces scene outlives its
// faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AEStream.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/3A/CAWBAFEVodo/CAWBAFEVodo.h"
#include "fd_engine.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/BE/CBEFDProcVuno.h"
#include "host_metadata.h"
#include "service/CProcWindowService.h"
#include "service/CROIService.h"
#include "world.h"

namespace {

// A frame as the face scenarios read it: the AE view and the face metering
// words of the host AE section (face brightness, final face weight, metered
// brightness and target: debug words 0, 7, 8, 9).
struct FaceFrame : aee2e::AEFrame {
  uint32_t faceBrightness = 0, faceWeight = 0, metered = 0, faceTarget = 0;
};

// The faces scene streamed with the host's face detection enabled, started
// and given the whole preview window.
class FaceStream : public aee2e::AEStreamTest<FaceFrame> {
 protected:
  // The scene (the faces scene unless a test sets `scene` first) under
  // `lux`, streamed with the host's face detection on.
  void StartFaceDetection(double lux = 200) {
    ASSERT_NO_FATAL_FAILURE(StartStream(lux, 4));
    ASSERT_NO_FATAL_FAILURE(EnableFaceDetection());
  }
  // The scene streamed for `frames` frames, face detection still off.
  void StartStream(double lux, size_t frames) {
    BootScene(scene, lux);
    // The face-result pool (slot 2) as the host lends it: 4,096 bytes a buffer.
    extraPools.push_back({0, 2, 4096, 4});
    ASSERT_TRUE(Start()) << session->FirstFailure();
    ASSERT_EQ(Next(frames).size(), frames);
  }
  // The host's face detection enabled, started and given the whole window.
  void EnableFaceDetection() {
    msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
    ASSERT_NE(msc, nullptr);
    flow = static_cast<CImageFlowVuno*>(msc->ImageFlow());
    ASSERT_NE(flow, nullptr);
    ASSERT_NE(flow->BEFDProcGet(), nullptr);
    auto none = [](uint8_t*) {};
    EXPECT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, [](uint8_t* p) { p[12] = 1; }), 0);
    EXPECT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_START, 12, none), 0);
    EXPECT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 20,
                          [](uint8_t* p) {
                            uint16_t const v[4] = {0, 0, 1000, 1000};
                            std::memcpy(p + 12, v, sizeof v);
                          }),
              0);
    r = msc->ChannelRecord(0);
    d = flow->AlgoControlGet()->Descriptor(0);
    v = flow->AlgoControlGet()->Vuno(0);
  }
  // The host's face-result buffers (pool slot 2) as they are delivered: the
  // 52-byte header's frame id, time stamp (6 MHz ticks), face count and
  // largest face, and each 104-byte face record's rectangle 1 normalised to
  // the raw frame (thousandths, bytes 48..55) and track id (`trackId`, the
  // record's last word, bytes 100..103).
  struct HostFace {
    float rect[4];
    u32 trackId;
  };
  struct HostResult {
    u32 size = 0;  // the bytes delivered
    u32 frame = 0, count = 0;
    u32 width = 0, height = 0;  // the reported image size (header words 4 and 5)
    u64 timeStamp = 0;
    i32 largest = -1;
    std::vector<HostFace> faces;
  };
  std::vector<HostResult> hostResults;
  bool ReadFrame(fwtest::ReceivedFrame const& f, FaceFrame* out) override {
    for (auto const& x : f.extra) {
      if (x.slot != 2 || x.data == nullptr || x.size < 52) continue;
      HostResult h;
      h.size = x.size;
      std::memcpy(&h.frame, x.data + 4, 4);
      std::memcpy(&h.timeStamp, x.data + 8, 8);
      std::memcpy(&h.count, x.data + 24, 4);
      std::memcpy(&h.width, x.data + 16, 4);
      std::memcpy(&h.height, x.data + 20, 4);
      std::memcpy(&h.largest, x.data + 32, 4);
      for (u32 k = 0; k < h.count && 52 + 104 * (k + 1) <= x.size; ++k) {
        u8 const* e = x.data + 52 + 104 * k;
        HostFace face;
        for (int c = 0; c < 4; ++c) {
          u16 t = 0;
          std::memcpy(&t, e + 48 + 2 * c, 2);
          face.rect[c] = float(t) / 1000.0f;
        }
        std::memcpy(&face.trackId, e + 100, 4);
        h.faces.push_back(face);
      }
      hostResults.push_back(h);
    }
    if (!aee2e::ReadAEFrame(f, out)) return false;
    host::HostMetadata m(f.metadata, f.metadataSize);
    m.Read(2, 0x654 + 4 * 0, &out->faceBrightness);
    m.Read(2, 0x654 + 4 * 7, &out->faceWeight);
    m.Read(2, 0x654 + 4 * 8, &out->metered);
    m.Read(2, 0x654 + 4 * 9, &out->faceTarget);
    return true;
  }
  // The first face of `scene` in the face results within 8 frames.
  void StillFaceWithinEightFrames();
  world::Scene scene = world::FacesScene();
  CDSControllerBase* msc = nullptr;
  CImageFlowVuno* flow = nullptr;
  sDSCChannelInfo const* r = nullptr;
  sAlgoControlChDescr const* d = nullptr;
  sAlgoVunoCh* v = nullptr;
};

// The channel's latest face result in the region service: its faces'
// rectangles (fractions of the raw frame: x, y, width, height) and track
// ids, the frame it is of and the index of the largest face; false without
// a result.
struct ResultFace {
  float rect[4];
  u32 trackId;
};
struct FaceResult {
  u32 frame = 0;
  u64 timeStamp = 0;  // the frame's time stamp, 6 MHz ticks
  i32 largest = -1;
  std::vector<ResultFace> faces;
};
bool LatestFaces(FaceResult* out) {
  CROIService* roi = CROIService::instance;
  if (roi == nullptr) return false;
  u64 lower = 0, upper = 0;
  u8 hold = 0;
  // Time stamp 0 asks for the newest node; a time after the newest finds
  // nothing unless the caller holds the newest (hold 1).
  if (roi->GetIndexByTs(1, 0, &lower, &upper, &hold, 0) != 0) return false;
  static _sROIInfoNode n;
  if (roi->GetByIndex(1, lower, &n, 0, true) != 0) return false;
  u32 count = 0;
  std::memcpy(&count, n.bytes + 20, 4);
  std::memcpy(&out->frame, n.bytes + 16, 4);
  std::memcpy(&out->timeStamp, n.bytes + 8, 8);
  std::memcpy(&out->largest, n.bytes + 24, 4);
  out->faces.resize(std::min<u32>(count, kROIRecordsMax));
  for (size_t i = 0; i < out->faces.size(); ++i) {
    u8 const* e = n.bytes + 52 + kROIRecordSize * i;
    std::memcpy(&out->faces[i].trackId, e, 4);
    std::memcpy(out->faces[i].rect, e + 20, 16);
  }
  return true;
}

// Rectangle 1 of the channel's latest face result and the frame it is of;
// false without a face.
bool FirstFace(float rect[4], u32* frame) {
  FaceResult f;
  if (!LatestFaces(&f) || f.faces.empty()) return false;
  std::memcpy(rect, f.faces[0].rect, 16);
  *frame = f.frame;
  return true;
}

// The largest distance of a rectangle's edges from a box, in fractions of
// the frame.
double EdgeError(float const r[4], world::FaceBox const& b) {
  return std::max({std::fabs(r[0] - b.u0), std::fabs(r[1] - b.v0), std::fabs(r[0] + r[2] - b.u1),
                   std::fabs(r[1] + r[3] - b.v1)});
}

// The error of a rectangle against the nearest of the scene's true face
// boxes (`aspect` that of the raw frame the world is rendered into).
double BoxError(world::Scene const& scene, float const r[4], double aspect) {
  double best = 1;
  for (unsigned i = 0; i < world::kMaxFaces; ++i) {
    world::FaceBox b;
    if (world::FaceAt(scene, i, 0, aspect, &b)) best = std::min(best, EdgeError(r, b));
  }
  return best;
}

TEST_F(FaceStream, TheDetectionWindowReachesProcessingControlThroughTheAdapter) {
  ASSERT_NO_FATAL_FAILURE(StartFaceDetection());
  sBTRect const& crop = r->regionOfInterest;  // the window's crop, before sizing
  std::printf(
      "  window 0,0 1000x1000: crop %u,%u %ux%u of %ux%u; processing control: crop %u,%u %ux%u of %ux%u, "
      "PRE %ux%u, TME %ux%u, input select %u; stored map sizes %u %u %u %u\n",
      crop.x, crop.y, crop.width, crop.height, r->processingSize[0], r->processingSize[1], d->fdCropRect.x,
      d->fdCropRect.y, d->fdCropRect.width, d->fdCropRect.height, d->fdSrcWidth, d->fdSrcHeight, d->fdPreWidth,
      d->fdPreHeight, d->fdTmeWidth, d->fdTmeHeight, d->fdInputSelect, r->faceDetectionMapSizes[0],
      r->faceDetectionMapSizes[1], r->faceDetectionMapSizes[2], r->faceDetectionMapSizes[3]);
  // Command 180 keeps the sized crop (at the window's origin, inside the
  // source) and its source; 179 sizes the maps; 181 answers them into the
  // record.
  EXPECT_EQ(d->fdCropRect.x, crop.x);
  EXPECT_EQ(d->fdCropRect.y, crop.y);
  EXPECT_GE(d->fdCropRect.width, crop.width);
  EXPECT_LE(d->fdCropRect.x + d->fdCropRect.width, r->processingSize[0]);
  EXPECT_LE(d->fdCropRect.y + d->fdCropRect.height, r->processingSize[1]);
  EXPECT_EQ(d->fdSrcWidth, r->processingSize[0]);
  EXPECT_EQ(d->fdSrcHeight, r->processingSize[1]);
  EXPECT_GE(d->fdPreWidth, 128u);
  EXPECT_GE(d->fdPreHeight, 128u);
  EXPECT_EQ(r->faceDetectionMapSizes[0], d->fdPreWidth);
  EXPECT_EQ(r->faceDetectionMapSizes[1], d->fdPreHeight);
  EXPECT_EQ(r->faceDetectionMapSizes[2], d->fdTmeWidth);
  EXPECT_EQ(r->faceDetectionMapSizes[3], d->fdTmeHeight);

  // The engine's PRE block is on while the channel is started.
  isp::FdEngineModel& e = isp::FdEngine();
  EXPECT_EQ(e.Reg(0x1703C) & 1, 1u);

  // The frames: processing control lays their maps out once the detector
  // asks for maps of that size, and only then has the frame's back-end job
  // stream its picture into PRE (the streaming bit and the map enables of
  // the channel's face-detection image).
  ASSERT_NE(v->engineClient, nullptr);
  u32 const* image = static_cast<CIspFDRegConfigVuno*>(v->engineClient->FDRegConfigGet())->Image();
  ASSERT_NE(image, nullptr);
  u64 const pre0 = e.PRERuns(), tme0 = e.TMERuns(), norm0 = e.NORMRuns();
  int laidOut = 0, streamed = 0;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(Next(1).size(), 1u);
    laidOut += d->fdApplied;
    bool const streams = (image[0x224 / 4] & 2) != 0 && (image[0x278 / 4] & 7u << 27) != 0;
    EXPECT_EQ(streams, d->fdApplied != 0) << "frame " << i + 1;
    streamed += streams;
  }
  u64 const pre = e.PRERuns() - pre0, tme = e.TMERuns() - tme0, norm = e.NORMRuns() - norm0;
  std::printf("  30 frames: maps laid out in %d, streamed into PRE in %d; engine PRE %llu, TME %llu, NORM %llu runs\n",
              laidOut, streamed, (unsigned long long)pre, (unsigned long long)tme, (unsigned long long)norm);
  EXPECT_GT(laidOut, 25);
  // The streamed frames' back-end jobs feed PRE (the job of the last frame
  // may still be on the engine); the detector scans every map with TME and
  // asks NORM for the patches of its candidates.
  EXPECT_GE(pre + 1, u64(streamed)) << "PRE runs against streamed frames";
  EXPECT_LE(pre, u64(streamed));
  EXPECT_GE(tme + 1, pre) << "TME runs against PRE runs";
  EXPECT_GT(norm, 0u) << "NORM patches asked for";
}

// A still face of the scene in the face results within 8 frames of the
// window, rectangle 1 within 4% of the frame from its true box: in the
// faces scene (the nearest of its three boxes) and with its 0.2-height
// face alone.
TEST_F(FaceStream, AStillFaceIsInTheFaceResultsWithinEightFrames) { StillFaceWithinEightFrames(); }
TEST_F(FaceStream, ALoneFaceOfAFifthOfTheFrameIsInTheFaceResultsWithinEightFrames) {
  for (unsigned i = 1; i < world::kMaxFaces; ++i) scene.faces[i].height = 0;
  ASSERT_DOUBLE_EQ(scene.faces[0].height, 0.2);
  StillFaceWithinEightFrames();
}
void FaceStream::StillFaceWithinEightFrames() {
  ASSERT_NO_FATAL_FAILURE(StartFaceDetection());
  int firstFace = -1;
  float rect[4] = {};
  u32 frame = 0;
  for (int i = 0; i < 8 && firstFace < 0; ++i) {
    ASSERT_EQ(Next(1).size(), 1u);
    if (d->faceCount > 0 && FirstFace(rect, &frame)) firstFace = i + 1;
  }
  isp::FdEngineModel& e = isp::FdEngine();
  ASSERT_FALSE(sensors->Sensor(0)->frames.empty());
  auto const& raw = sensors->Sensor(0)->frames.back();
  double const aspect = double(raw.width) / raw.height;
  double const error = firstFace > 0 ? BoxError(scene, rect, aspect) : 1;
  // The last TME run's candidates (its six counters) against the scene's
  // faces: how many of them reach the detector at all.
  uint32_t candidates = 0, faces = 0;
  for (uint32_t i = 0; i < isp::FdEngineModel::kScales; ++i) candidates += e.Reg(0x0F8 + 4 * i);
  for (unsigned i = 0; i < world::kMaxFaces; ++i) {
    world::FaceBox b;
    faces += world::FaceAt(scene, i, 0, aspect, &b);
  }
  std::printf("  engine PRE %llu, TME %llu, NORM %llu runs, the last TME run %u candidates for %u faces; ",
              (unsigned long long)e.PRERuns(), (unsigned long long)e.TMERuns(), (unsigned long long)e.NORMRuns(),
              candidates, faces);
  if (firstFace < 0) {
    std::printf("no face result in 8 frames\n");
  } else {
    std::printf("first face result at frame %d, rectangle 1 (%.3f, %.3f, %.3f x %.3f) of the %ux%u raw frame, "
                "%.1f%% of the frame from its true box\n",
                firstFace, rect[0], rect[1], rect[2], rect[3], raw.width, raw.height, 100 * error);
  }
  EXPECT_GT(firstFace, 0) << "a face in the face results";
  // Rectangle 1 reaches the raw frame from the face-detection domain (the
  // face-detection crop scaled to the map size) through the processing-
  // window service, which takes that crop in the FES output's pixels: the
  // frame's window set must give the FES output as the processing picture.
  CProcWindowService const* pw = CProcWindowService::instance;
  sProcWindowRectDatabase const* w = pw != nullptr ? pw->RecordGet(0, frame) : nullptr;
  ASSERT_NE(w, nullptr);
  sProcWindowRect const& crop8 = w->crop[eProcWindowCropFaceDetect];
  sProcWindowSize const& fesOut = w->size[eProcWindowSizeFesOut];
  std::printf("  window set: face-detection crop %u,%u %ux%u, FES output %ux%u, processing picture %ux%u\n",
              crop8.x, crop8.y, crop8.width, crop8.height, fesOut.width, fesOut.height, r->processingSize[0],
              r->processingSize[1]);
  EXPECT_EQ(fesOut.width, r->processingSize[0]);
  EXPECT_EQ(fesOut.height, r->processingSize[1]);
  EXPECT_LT(error, 0.04) << "rectangle 1 against the nearest true box";
}

// The scene's three still faces: all three in the face results within 8
// frames of the window, each within 4% of the frame of its true box and
// under one track id of its own in every result of the next 30 frames, the
// largest face the one marked. The 16:9 raw frame reaches face detection
// through a 4:3 processing picture, so this holds only while the maps keep
// the faces' own shape.
TEST_F(FaceStream, ThreeFacesAreFoundEachInItsBoxAndTracked) {
  ASSERT_NO_FATAL_FAILURE(StartFaceDetection());
  ASSERT_FALSE(sensors->Sensor(0)->frames.empty());
  auto const& raw = sensors->Sensor(0)->frames.back();
  double const aspect = double(raw.width) / raw.height;
  std::vector<world::FaceBox> truth;
  for (unsigned i = 0; i < world::kMaxFaces; ++i) {
    world::FaceBox b;
    if (world::FaceAt(scene, i, 0, aspect, &b)) truth.push_back(b);
  }
  ASSERT_EQ(truth.size(), 3u);
  // The largest true box.
  size_t largestTrue = 0;
  for (size_t i = 1; i < truth.size(); ++i)
    if ((truth[i].u1 - truth[i].u0) * (truth[i].v1 - truth[i].v0) >
        (truth[largestTrue].u1 - truth[largestTrue].u0) * (truth[largestTrue].v1 - truth[largestTrue].v0))
      largestTrue = i;

  struct PerFace {
    double sum = 0, worst = 0;  // errors in the counted results
    int inBox = 0;
    u32 trackId = 0;
    bool idChanged = false;
    double latest = 1;  // the nearest record's error in the latest result
  };
  std::vector<PerFace> per(truth.size());
  constexpr double kBound = 0.04;
  int firstAll = -1, results = 0, exactlyThree = 0, largestRight = 0;
  u32 lastFrame = ~0u;
  // Up to 8 frames for the first result with all three, then 30 more.
  for (int i = 0; firstAll < 0 ? i < 8 : i < firstAll + 30; ++i) {
    ASSERT_EQ(Next(1).size(), 1u);
    FaceResult f;
    if (!LatestFaces(&f) || f.frame == lastFrame) continue;
    lastFrame = f.frame;
    // Each true box's nearest record, none taken twice.
    std::vector<int> match(truth.size(), -1);
    std::vector<bool> taken(f.faces.size(), false);
    for (size_t t = 0; t < truth.size(); ++t) {
      per[t].latest = 1;
      for (size_t k = 0; k < f.faces.size(); ++k) {
        double const e = EdgeError(f.faces[k].rect, truth[t]);
        if (!taken[k] && e < per[t].latest) per[t].latest = e, match[t] = int(k);
      }
      if (match[t] >= 0) taken[size_t(match[t])] = true;
    }
    bool const all = std::all_of(per.begin(), per.end(), [&](PerFace const& p) { return p.latest < kBound; });
    if (all && firstAll < 0) firstAll = i + 1;
    if (firstAll < 0) continue;
    // From the first result with all three in their boxes, every result counts.
    ++results;
    exactlyThree += f.faces.size() == truth.size();
    largestRight += f.largest == match[largestTrue];
    for (size_t t = 0; t < truth.size(); ++t) {
      PerFace& p = per[t];
      if (match[t] < 0) continue;
      u32 const id = f.faces[size_t(match[t])].trackId;
      if (results == 1) p.trackId = id;
      p.idChanged |= id != p.trackId;
      p.sum += p.latest;
      p.worst = std::max(p.worst, p.latest);
      p.inBox += p.latest < kBound;
    }
  }
  std::printf("  all three faces in their boxes first at frame %d; %d results from it, %d with three faces, the "
              "largest marked in %d\n",
              firstAll, results, exactlyThree, largestRight);
  for (size_t t = 0; t < truth.size(); ++t) {
    PerFace const& p = per[t];
    std::printf("  face %zu (%.3f x %.3f at %.2f, %.2f): ", t, truth[t].u1 - truth[t].u0, truth[t].v1 - truth[t].v0,
                (truth[t].u0 + truth[t].u1) / 2, (truth[t].v0 + truth[t].v1) / 2);
    if (results == 0) {
      std::printf("the latest result's nearest record %.2f%% of the frame from its box\n", 100 * p.latest);
    } else {
      std::printf("in its box in %d of %d results, track id %u%s, error mean %.2f%%, worst %.2f%% of the frame\n",
                  p.inBox, results, p.trackId, p.idChanged ? " (changed)" : "", 100 * p.sum / results,
                  100 * p.worst);
    }
  }
  ASSERT_GT(firstAll, 0) << "all three faces in their boxes in one result within 8 frames";
  // The detector runs on every third frame at 30 frames a second.
  EXPECT_GE(results, 10) << "results over 30 frames";
  EXPECT_EQ(exactlyThree, results) << "results with three faces";
  EXPECT_EQ(largestRight, results) << "results marking the largest face";
  for (size_t t = 0; t < truth.size(); ++t) {
    EXPECT_EQ(per[t].inBox, results) << "face " << t << " within 4% of the frame of its box";
    EXPECT_FALSE(per[t].idChanged) << "face " << t << " under one track id";
    for (size_t u = t + 1; u < truth.size(); ++u) EXPECT_NE(per[t].trackId, per[u].trackId) << t << " and " << u;
  }
}

// The world's face moving across a lit room at 0.2 frame widths a second
// (and a little down): each of the host's face results over 90 frames
// carries it under one track id, the record's `trackId`, its rectangle 1
// on average within 4% of the frame of the true box where the face was as
// the frame's rows exposed it, and every detection asked NORM for patches,
// so TME's candidates alone cannot give a result.
TEST_F(FaceStream, AMovingFaceKeepsOneTrackIdAndItsBoxFollowsIt) {
  scene = world::Scene{};
  scene.kind = world::SceneKind::kGreyCard;
  scene.reflectance = 0.25;
  world::Face& face = scene.faces[0];
  face.height = 0.22;
  face.u = 0.2, face.v = 0.45;
  face.uPerSecond = 0.2, face.vPerSecond = 0.03;
  face.skin = 0.34;
  ASSERT_NO_FATAL_FAILURE(StartFaceDetection(320));
  hostResults.clear();
  isp::FdEngineModel& e = isp::FdEngine();
  auto const& model = sensors->Sensor(0)->frames;
  ASSERT_FALSE(model.empty());
  double const aspect = double(model.back().width) / model.back().height;

  // Where the face was as the frame that started at `timeStamp` exposed the
  // rows through its centre: false when no sensor frame started then.
  auto truth = [&](u64 timeStamp, world::FaceBox* b) {
    for (auto const& sf : model) {
      if (std::fabs(double(sf.start) * 6e6 / 1e9 - double(timeStamp)) > 600) continue;
      double const start = double(sf.start) * 1e-9, end = double(sf.end) * 1e-9;
      double const exposure = sf.exposureLines * sf.lineTimeSeconds;
      world::FaceBox at;
      if (!world::FaceAt(scene, 0, start, aspect, &at)) return false;
      double const centre = (at.v0 + at.v1) / 2;
      return world::FaceAt(scene, 0, start + centre * (end - start) - exposure / 2, aspect, b);
    }
    return false;
  };

  int firstFace = -1, results = 0, oneFace = 0, largestRight = 0, unmatched = 0, withoutNorm = 0;
  double sum = 0, worst = 0;
  u32 trackId = 0;
  std::vector<u32> ids;
  size_t seen = 0;
  u64 norm = e.NORMRuns();
  float firstRect[4] = {}, lastRect[4] = {};
  for (int i = 0; i < 90; ++i) {
    ASSERT_EQ(Next(1).size(), 1u);
    for (; seen < hostResults.size(); ++seen) {
      HostResult const& h = hostResults[seen];
      if (firstFace < 0 && h.faces.empty()) continue;
      if (firstFace < 0) firstFace = i + 1;
      ++results;
      u64 const normNow = e.NORMRuns();
      withoutNorm += normNow == norm;
      norm = normNow;
      oneFace += h.faces.size() == 1;
      largestRight += h.largest == 0;
      world::FaceBox b;
      if (h.faces.empty()) continue;
      if (!truth(h.timeStamp, &b)) {
        ++unmatched;
        continue;
      }
      double const err = EdgeError(h.faces[0].rect, b);
      sum += err;
      worst = std::max(worst, err);
      if (results == 1) std::memcpy(firstRect, h.faces[0].rect, 16), trackId = h.faces[0].trackId;
      std::memcpy(lastRect, h.faces[0].rect, 16);
      if (std::find(ids.begin(), ids.end(), h.faces[0].trackId) == ids.end()) ids.push_back(h.faces[0].trackId);
    }
  }
  int const measured = oneFace - unmatched;
  std::printf("  face moving 0.2 widths/s: first face result at frame %d; %d host results, %d with one face, "
              "the largest marked in %d, %d without a NORM run since the last; track id (record word trackId) %u, "
              "%zu distinct; rectangle 1 from (%.3f, %.3f) to (%.3f, %.3f), error against the true box mean "
              "%.2f%%, worst %.2f%% of the frame over %d results\n",
              firstFace, results, oneFace, largestRight, withoutNorm, trackId, ids.size(), firstRect[0], firstRect[1],
              lastRect[0], lastRect[1], measured > 0 ? 100 * sum / measured : 100.0, 100 * worst, measured);
  ASSERT_GT(firstFace, 0) << "a face in the host's face results";
  EXPECT_LE(firstFace, 8);
  // The detector runs on every third frame.
  EXPECT_GE(results, 25) << "host face results over 90 frames";
  EXPECT_EQ(oneFace, results) << "results carrying the one face";
  EXPECT_EQ(largestRight, results) << "results marking it the largest";
  EXPECT_EQ(unmatched, 0) << "results whose frame the sensor model did not start";
  EXPECT_EQ(withoutNorm, 0) << "detections that asked NORM for no patch";
  EXPECT_EQ(ids.size(), 1u) << "track ids the face went under";
  EXPECT_GT(lastRect[0] - firstRect[0], 0.4f) << "rectangle 1 followed the face across";
  EXPECT_LT(sum / std::max(measured, 1), 0.04) << "mean error against the true box";
}

// A room with no face, streamed with face detection on: every host face
// result is the bare 52-byte header with count 0 and no largest face, and
// the region service, the AE's face record and metering weight and the
// white balance's face assist hold no face on any frame. Then the faces
// scene until its three faces are reported, and the faceless room again:
// the kit lets an unseen track go after three missed detections (a
// detection every third frame), so within 18 frames of the switch the
// results are empty, and from the first empty one on no face, no box of
// the faces scene, comes back anywhere on any of 45 frames.
TEST_F(FaceStream, AFacelessRoomReportsNoFaceAndNoBoxOutlivesTheFaces) {
  world::Scene room;
  room.kind = world::SceneKind::kGreyCard;
  room.reflectance = 0.25;
  scene = room;
  ASSERT_NO_FATAL_FAILURE(StartFaceDetection(320));
  auto* ae = static_cast<CAENorrow*>(flow->AEGet(0));
  ASSERT_NE(ae, nullptr);
  ASSERT_NE(r->awb, nullptr);
  sCAERec const* rec = ae->Record(0);
  ASSERT_NE(rec, nullptr);
  // What each frame shows of faces: the delivered results since the last
  // call, the region service's latest node, the AE's record and weight and
  // the white balance's face assist.
  struct Seen {
    size_t results = 0, badResults = 0;  // results, those not the bare empty header
    u32 nodeFaces = 0, aeFaces = 0, awbFaces = 0, weight = 0;
    i32 nodeLargest = -1;
    // A frame with results: whether the newest node of region-of-interest
    // history 1 is the last result's, with count 0 and no largest face.
    bool emptyNode = false;
  };
  size_t taken = 0;
  auto frame = [&](Seen* out) {
    std::vector<FaceFrame> const f = Next(1);
    if (f.size() != 1) return false;
    for (; taken < hostResults.size(); ++taken) {
      HostResult const& h = hostResults[taken];
      ++out->results;
      out->badResults += h.size != 52 || h.count != 0 || h.largest != -1 || !h.faces.empty();
    }
    FaceResult node;
    bool const haveNode = LatestFaces(&node);
    if (haveNode) out->nodeFaces = u32(node.faces.size()), out->nodeLargest = node.largest;
    out->emptyNode = out->results > 0 && haveNode && node.frame == hostResults.back().frame && node.faces.empty() &&
                     node.largest == -1;
    fdAWBMetaData const* fd = r->awb->Core(0)->FaceAssist();
    out->aeFaces = rec->faceDescr.faceCount;
    out->awbFaces = fd != nullptr ? fd->header.faceCount : 0;
    out->weight = f[0].faceWeight;
    return true;
  };
  // Every frame of `n` faceless; the results, the frames that were not and
  // the frames with results whose region node is not the empty one of the last.
  int nodeMisses = 0;
  auto faceless = [&](int n, size_t* results, int* facedFrames, int* badResults) {
    for (int i = 0; i < n; ++i) {
      Seen s;
      if (!frame(&s)) return false;
      *results += s.results;
      *badResults += int(s.badResults);
      nodeMisses += s.results > 0 && !s.emptyNode;
      *facedFrames += s.nodeFaces != 0 || s.nodeLargest != -1 || s.aeFaces != 0 || s.awbFaces != 0 || s.weight != 0;
    }
    return true;
  };

  taken = hostResults.size();
  size_t emptyResults = 0;
  int faced = 0, bad = 0;
  ASSERT_TRUE(faceless(30, &emptyResults, &faced, &bad));
  u64 const norm0 = isp::FdEngine().NORMRuns();
  std::printf("  faceless room, 30 frames: %zu results, %d not the empty header, %d frames showing a face, %d "
              "frames with results whose history-1 node is not the last result's with count 0\n",
              emptyResults, bad, faced, nodeMisses);
  EXPECT_GE(emptyResults, 9u) << "the detector runs on every third frame";
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(faced, 0);
  EXPECT_EQ(nodeMisses, 0) << "each result's node in region-of-interest history 1, count 0";

  // The faces scene: its three faces reported, the AE weighing them.
  sensors->SetScene(world::FacesScene());
  int threeAt = -1;
  Seen s;
  for (int i = 0; i < 15 && threeAt < 0; ++i) {
    ASSERT_TRUE(frame(&s));
    if (!hostResults.empty() && hostResults.back().count == 3 && s.nodeFaces == 3 && s.aeFaces == 3) threeAt = i + 1;
  }
  std::printf("  faces scene: three faces in the results, the region node and the AE at frame %d, NORM runs %llu\n",
              threeAt, (unsigned long long)(isp::FdEngine().NORMRuns() - norm0));
  ASSERT_GT(threeAt, 0) << "the faces scene's faces reported within 15 frames";
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(frame(&s));

  // The faceless room again: the results empty within 18 frames, then nothing.
  sensors->SetScene(room);
  int emptyAt = -1;
  for (int i = 0; i < 18 && emptyAt < 0; ++i) {
    size_t const from = hostResults.size();
    ASSERT_TRUE(frame(&s));
    for (size_t k = from; k < hostResults.size() && emptyAt < 0; ++k)
      if (hostResults[k].count == 0) emptyAt = i + 1;
  }
  taken = hostResults.size();
  emptyResults = 0, faced = 0, bad = 0, nodeMisses = 0;
  ASSERT_TRUE(faceless(45, &emptyResults, &faced, &bad));
  std::printf("  faceless room again: the first empty result at frame %d of the switch; the next 45 frames %zu "
              "results, %d not the empty header, %d frames showing a face, %d without the empty node\n",
              emptyAt, emptyResults, bad, faced, nodeMisses);
  ASSERT_GT(emptyAt, 0) << "the tracks outlived three missed detections";
  EXPECT_GE(emptyResults, 14u);
  EXPECT_EQ(bad, 0) << "results after the faces went";
  EXPECT_EQ(faced, 0) << "frames with a face or box after the faces went";
  EXPECT_EQ(nodeMisses, 0) << "region nodes after the faces went";
}

// A face before a bright window (a grey room of 0.3, the window about 7
// times brighter behind the face): with the AE metering faces, the
// exposure settled on the scene rises once the detector finds the face:
// the metered brightness within 10% of its target within 10 frames of the
// first frame the AE weighs the face, and there from then on; the white
// balance's face assist holds the very box the AE meters, from the same
// result.
TEST_F(FaceStream, ABacklitFaceIsMeteredToItsTargetAndAWBSeesTheSameBox) {
  scene = world::Scene{};
  scene.kind = world::SceneKind::kGreyCard;
  scene.reflectance = 0.3;
  scene.patch.width = 0.6, scene.patch.height = 0.75;
  scene.patch.u = 0.45, scene.patch.v = 0.45;
  scene.patch.reflectance = 2;
  world::Face& face = scene.faces[0];
  face.height = 0.3;
  face.u = 0.45, face.v = 0.5;
  face.skin = 0.2;
  ASSERT_NO_FATAL_FAILURE(StartStream(450, 4));
  EXPECT_EQ(SendCommand(CISP_CMD_NORROW_CH_AE_METERING_MODE_SET, 13, [](uint8_t* p) { p[12] = 3; }), 0);
  std::vector<FaceFrame> const settled = Next(40);
  ASSERT_EQ(settled.size(), 40u);
  ASSERT_NO_FATAL_FAILURE(EnableFaceDetection());
  hostResults.clear();
  std::vector<FaceFrame> const f = Next(40);
  ASSERT_EQ(f.size(), 40u);

  size_t seen = f.size(), reached = f.size();
  for (size_t i = 0; i < f.size() && reached == f.size(); ++i) {
    if (seen == f.size() && f[i].faceWeight > 0) seen = i;
    if (seen < f.size() && f[i].Error() <= 0.10) reached = i;
  }
  double worst = 0;
  for (size_t i = reached; i < f.size(); ++i) worst = std::max(worst, f[i].Error());
  FaceFrame const& before = settled.back();
  FaceFrame const& last = f.back();
  std::printf("  backlit face: settled without it at %.0f us x %.2f, metered %u target %u; the AE weighs the face "
              "from frame %zu (face %u, weight %u, error %.1f%%), within 10%% of the target at frame %zu, worst from "
              "then %.1f%%; at the end %.0f us x %.2f (x%.2f), face %u, metered %u target %u\n",
              before.sensorUs, before.sensorGain, before.metered, before.target, seen + 1,
              seen < f.size() ? f[seen].faceBrightness : 0, seen < f.size() ? f[seen].faceWeight : 0,
              seen < f.size() ? 100 * f[seen].Error() : 100.0, reached + 1, 100 * worst, last.sensorUs,
              last.sensorGain, before.Eit() > 0 ? last.Eit() / before.Eit() : 0, last.faceBrightness, last.metered,
              last.target);
  ASSERT_LT(seen, 8u) << "the AE weighs a face within 8 frames of the detection window";
  EXPECT_LE(reached - seen, 10u) << "frames from the face to the target";
  EXPECT_LE(worst, 0.10) << "the metered brightness left the target";
  EXPECT_GT(last.Eit(), before.Eit() * 1.15) << "the face did not pull the exposure up";
  EXPECT_GT(last.faceBrightness, f[seen].faceBrightness * 1.1) << "the face did not get brighter";

  // The detection itself: the host's latest result against the true box.
  ASSERT_FALSE(hostResults.empty());
  HostResult const& h = hostResults.back();
  ASSERT_EQ(h.faces.size(), 1u);
  auto const& raw = sensors->Sensor(0)->frames.back();
  world::FaceBox b;
  ASSERT_TRUE(world::FaceAt(scene, 0, 0, double(raw.width) / raw.height, &b));
  double const error = EdgeError(h.faces[0].rect, b);

  // The white balance's face assist against the AE's faces.
  auto* ae = static_cast<CAENorrow*>(flow->AEGet(0));
  ASSERT_NE(ae, nullptr);
  ASSERT_NE(r->awb, nullptr);
  sCAERec const* rec = ae->Record(0);
  ASSERT_NE(rec, nullptr);
  sCIspFDProcFaceDescr const& a = rec->faces[0];
  fdAWBMetaData const* fd = r->awb->Core(0)->FaceAssist();
  ASSERT_NE(fd, nullptr);
  std::printf("  rectangle 1 %.1f%% of the frame from the true box; AE face %u,%u %ux%u (%u of frame %u), AWB face "
              "assist %u,%u %ux%u (%u of frame %u) in %ux%u\n",
              100 * error, a.x, a.y, a.w, a.h, rec->faceDescr.faceCount, rec->faceDescr.frameId, fd->faces[0][0],
              fd->faces[0][1], fd->faces[0][2], fd->faces[0][3], fd->header.faceCount, fd->header.frameId,
              fd->imageW, fd->imageH);
  EXPECT_LT(error, 0.04);
  EXPECT_EQ(rec->faceDescr.faceCount, 1u);
  EXPECT_EQ(fd->header.faceCount, 1u);
  EXPECT_EQ(fd->header.frameId, rec->faceDescr.frameId) << "the AE and AWB read different results";
  EXPECT_GT(a.w, 0u);
  EXPECT_GT(a.h, 0u);
  uint32_t const ab[4] = {a.x, a.y, a.w, a.h};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(fd->faces[0][k], ab[k]) << "box word " << k;
}


// Offline detection on a frame the host lends, on a faceless stream: the
// offline start switches the engine filter's PRE control and offline mode
// on; each offline request lends a rendered two-plane 640 x 480 frame with
// one face (its luma and chroma planes and a map buffer), PRE reads it from
// memory into the map buffer, TME and the detector run on it and the face
// result reaches the host's face-result buffers under the frame id the
// request's tag gives, rectangle 1 within 4 % of the true box; the offline
// stop gives live detection back, which then finds the faces of the stream.
TEST_F(FaceStream, AFaceOnALentFrameIsDetectedOfflineAndLiveDetectionComesBack) {
  scene = world::Scene{};
  scene.kind = world::SceneKind::kGreyCard;
  scene.reflectance = 0.25;
  ASSERT_NO_FATAL_FAILURE(StartStream(300, 4));
  msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  flow = static_cast<CImageFlowVuno*>(msc->ImageFlow());
  ASSERT_NE(flow, nullptr);
  CBEFDProcVuno* engine = flow->FDProcMapGet();
  ASSERT_NE(engine, nullptr);
  auto none = [](uint8_t*) {};

  // The lent frame: one face of 0.3 of the frame's height left of centre,
  // rendered monochrome, its mean brought to 100 of 8 bits; chroma neutral.
  constexpr uint32_t kW = 640, kH = 480, kTag = 0x4F464401u;
  world::Scene lent = scene;
  lent.faces[0].height = 0.3;
  lent.faces[0].u = 0.4, lent.faces[0].v = 0.5;
  world::RawRequest rq;
  rq.width = kW, rq.height = kH;
  rq.exposureSeconds = 0.001;
  rq.monochrome = true;
  std::vector<uint16_t> raw(size_t(kW) * kH);
  world::RenderRaw(lent, world::Illuminant{}, rq, raw.data(), kW * 2);
  double sum = 0;
  for (uint16_t w : raw) sum += std::max(0, int(w) - rq.blackLevel);
  double const k = 100.0 / std::max(1.0, sum / double(raw.size()));
  uint32_t const luma = host->Memory().Allocate(kW * kH, 0x46444F00u);
  uint32_t const chroma = host->Memory().Allocate(kW * kH / 2, 0x46444F01u);
  uint32_t const maps = host->Memory().Allocate(1u << 20, 0x46444F02u);
  ASSERT_TRUE(luma != 0 && chroma != 0 && maps != 0);
  auto* y = reinterpret_cast<uint8_t*>(uintptr_t(luma));
  for (size_t i = 0; i < raw.size(); ++i) y[i] = u8(std::min(255.0, std::max(0.0, (int(raw[i]) - rq.blackLevel) * k)));
  std::memset(reinterpret_cast<void*>(uintptr_t(chroma)), 128, kW * kH / 2);
  world::FaceBox truth;
  ASSERT_TRUE(world::FaceAt(lent, 0, 0, double(kW) / kH, &truth));
  uint32_t crop[4] = {0, 0, kW, kH};
  bool onePlane = false;
  auto request = [&](uint8_t* p) {
    uint16_t const size[2] = {kW, kH}, map[2] = {320, 240};
    uint32_t const format = onePlane ? 1 : 0;
    uint32_t const planes[2][3] = {{luma, kW * kH, kW}, {onePlane ? 0 : chroma, onePlane ? 0 : kW * kH / 2, kW}};
    uint32_t const output[2] = {maps, 1u << 20};
    uint64_t const tag = kTag;
    std::memcpy(p + 12, size, 4);
    std::memcpy(p + 16, &format, 4);
    for (int i = 0; i < 2; ++i) std::memcpy(p + 20 + 20 * i, planes[i], 12);
    std::memcpy(p + 64, output, 8);
    std::memcpy(p + 72, &tag, 8);
    std::memcpy(p + 80, crop, 16);
    std::memcpy(p + 96, map, 4);
  };

  // Before the offline start a lent frame is refused.
  EXPECT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_OFFLINE, 100, request), 1);
  ASSERT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_OFFLINE_START, 12, none), 0);
  EXPECT_TRUE(engine->PREControl());
  EXPECT_TRUE(engine->Offline());

  isp::FdEngineModel& e = isp::FdEngine();
  u64 const pre0 = e.PRERuns(), norm0 = e.NORMRuns();
  u32 const lent0 = engine->OfflineFrames();
  hostResults.clear();
  int requests = 0;
  HostResult found;
  // Lends the frame until a face result of it comes back (`found`, the
  // first such result).
  auto detect = [&] {
    requests = 0, found = HostResult{};
    for (; requests < 8 && found.count == 0; ++requests) {
      ASSERT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_OFFLINE, 100, request), 0) << "request " << requests;
      ASSERT_EQ(Next(3).size(), 3u);
      for (HostResult const& h : hostResults)
        if (h.frame == kTag && h.count != 0 && found.count == 0) found = h;
    }
  };
  ASSERT_NO_FATAL_FAILURE(detect());
  size_t fromLent = 0, others = 0;
  for (HostResult const& h : hostResults) (h.frame == kTag ? fromLent : others) += 1;
  ASSERT_FALSE(found.faces.empty()) << "no face result for the lent frame after " << requests << " requests";
  float const* rect = found.faces[0].rect;
  double const error = EdgeError(rect, truth);
  std::printf("  offline: %d requests, %u lent frames through PRE (%llu PRE runs, %llu NORM runs), %zu results of the "
              "lent frame, %zu others; faces %u, rectangle 1 %.3f,%.3f %.3fx%.3f against the true %.3f,%.3f %.3fx%.3f: "
              "%.2f%% of the frame\n",
              requests, engine->OfflineFrames() - lent0, (unsigned long long)(e.PRERuns() - pre0),
              (unsigned long long)(e.NORMRuns() - norm0), fromLent, others, found.count, rect[0], rect[1], rect[2],
              rect[3], truth.u0, truth.v0, truth.u1 - truth.u0, truth.v1 - truth.v0, 100 * error);
  EXPECT_EQ(found.count, 1u);
  EXPECT_LT(error, 0.04);
  EXPECT_GT(e.NORMRuns(), norm0) << "the lent frame's detection asked NORM for patches";
  EXPECT_EQ(others, 0u) << "the stream's maps reached the detector while frames were lent";

  // An offset crop of the lent frame (the face within it, scaled by 1.4 to
  // the map): the rectangle still in the frame's thousandths, the crop's
  // offset added. The face moves in the map; the crop change starts the
  // tracking afresh, so the first result holds the new crop's face only,
  // no track of the full frame.
  uint32_t const offset[4] = {128, 96, 448, 336};
  std::memcpy(crop, offset, sizeof crop);
  hostResults.clear();
  ASSERT_NO_FATAL_FAILURE(detect());
  ASSERT_FALSE(found.faces.empty()) << "no face in the offset crop after " << requests << " requests";
  double const cropError = EdgeError(found.faces[0].rect, truth);
  std::printf("  offline, crop %u,%u %ux%u: first face result at request %d, faces %u, rectangle 1 %.3f,%.3f %.3fx%.3f: %.2f%% of the "
              "frame from the true box\n",
              crop[0], crop[1], crop[2], crop[3], requests, found.count, found.faces[0].rect[0],
              found.faces[0].rect[1], found.faces[0].rect[2], found.faces[0].rect[3], 100 * cropError);
  EXPECT_EQ(found.count, 1u) << "the full frame's track outlived the crop change";
  EXPECT_LT(cropError, 0.04) << "the crop's offset or scale left out of the frame's coordinates";
  crop[0] = 0, crop[1] = 0, crop[2] = kW, crop[3] = kH;

  // A luma-only request (format 1, no chroma plane): PRE reads the luma
  // plane alone and the face is found as on the two-plane frame.
  onePlane = true;
  hostResults.clear();
  u32 const refused0 = engine->OfflineRefused();
  ASSERT_NO_FATAL_FAILURE(detect());
  ASSERT_FALSE(found.faces.empty()) << "no face on the one-plane frame after " << requests << " requests";
  double const oneError = EdgeError(found.faces[0].rect, truth);
  std::printf("  offline, one plane: first face result at request %d, faces %u, rectangle 1 %.3f,%.3f %.3fx%.3f: "
              "%.2f%% of the frame from the true box; %u refused\n",
              requests, found.count, found.faces[0].rect[0], found.faces[0].rect[1], found.faces[0].rect[2],
              found.faces[0].rect[3], 100 * oneError, engine->OfflineRefused() - refused0);
  EXPECT_EQ(found.count, 1u);
  EXPECT_LT(oneError, 0.04);
  EXPECT_EQ(engine->OfflineRefused(), refused0);
  onePlane = false;

  // The offline stop: PRE control and the offline mode off, face detection
  // stopped and disabled; live detection started again finds the stream's
  // faces.
  ASSERT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_OFFLINE_STOP, 12, none), 0);
  EXPECT_FALSE(engine->PREControl());
  EXPECT_FALSE(engine->Offline());
  EXPECT_EQ(SendCommand(CISP_CMD_CH_FACE_DETECTION_OFFLINE, 100, request), 1) << "after the stop";
  scene = world::FacesScene();
  sensors->SetScene(scene);
  ASSERT_NO_FATAL_FAILURE(EnableFaceDetection());
  hostResults.clear();
  int liveAt = -1;
  for (int i = 0; i < 20 && liveAt < 0; ++i) {
    ASSERT_EQ(Next(1).size(), 1u);
    for (HostResult const& h : hostResults)
      if (h.frame != kTag && h.count != 0) liveAt = i + 1;
  }
  // The lent frame's mapping region went with the offline stop: live
  // results report no image size.
  u32 liveSized = 0, live = 0;
  for (HostResult const& h : hostResults)
    if (h.frame != kTag) ++live, liveSized += h.width != 0 || h.height != 0;
  std::printf("  live again: first face result at frame %d after the restart; %u of %u live results with an image "
              "size\n",
              liveAt, liveSized, live);
  EXPECT_GT(liveAt, 0) << "live detection did not come back";
  EXPECT_EQ(liveSized, 0u) << "live results report the last lent frame's size";
  EXPECT_TRUE(host->Memory().Free(luma) && host->Memory().Free(chroma) && host->Memory().Free(maps));
}

}  // namespace
