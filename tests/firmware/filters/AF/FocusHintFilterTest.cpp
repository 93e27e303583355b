// The focus hint run by the focus filter on its own task (property 0x741):
// frames of a statistics record whose windows are sharpest at a subject's
// lens position, the lens following the results the filter posts. A steady
// scene starts nothing; a subject that moves starts one search, which ends
// at the new position; the hint's state goes into the host's contrast-AF
// debug section (and with the blur metric its blur-metric series into the
// blur-AF debug section), only for a frame that carries the host's focus
// section; without continuous focus the hint starts nothing; phase
// detection that sees a defocus holds the start back. Option focusHintV2
// runs version 2, with the blur metric as well version 3, which judges the
// blur-metric outputs a stand-in posts on the filter's input 3. With
// history buffers those outputs' sharpness also steers the searches.
#include <gtest/gtest.h>

#include <board/sim.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/Algorithm/3A/sAFMetaData.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/AF/AFResultLayout.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/AF/sBlurMOutput.h"
#include "filters/IC/FocusFlashFrameMeta.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "filters/IC/sMetaData.h"
#include "filters/PDAF/PDAFResult.h"
#include "fwtest/capture.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/CTimeProfiler.h"
#include "lumo/lumoMsg.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"

namespace {

enum : u32 {
  kHeader = 0x480,
  kWindows = 4,
  kStatBytes = kHeader + kWindows * 256,  // room for each window's optional groups
  kAFSection = 3,
  kDebugSection = 45,
  kBlurSection = 61,
  kAFAt = 268,
  kDebugAt = kAFAt + sizeof(sCIspMetaDataSharedAF),
  kDebugBytes = 0x75D4,  // the focus hint's part of section 45
  kCoreDebugBytes = CAFAFE::kCbafCoreDumpEnd,  // with the core's part
  kHostBytes = kDebugAt + kCoreDebugBytes + sizeof(sCIspMetaDataSharedBlurAFDebug),
};

// The result record's bytes that report the blur metric and the debug
// sections.
enum : u32 { kResultBlurMInUse = 882, kResultLowLight = 883, kResultCbafDebugPresent = 904, kResultBlurDebugPresent = 905 };
// And its window fields: the per-window scores (u64[16]), channel means
// (float[5][16]), weights (u8[16]), the primary window's score (u64) and
// index (u16).
enum : u32 {
  kResultWindowScore = 72,
  kResultChannelMean = 456,
  kResultWindowWeight = 776,
  kResultPrimaryWindowScore = 824,
  kResultPrimaryWindow = 840,
};

struct HintRig {
  CAFNorrow af{"AFDualPrime", nullptr, 30, 0, 4};
  CPipe stats{"Stat2AF", nullptr, 4}, pdaf{"ICPDAFToCAF", nullptr, 4}, out{"AF2IC", nullptr, 8};
  CPipe blurIn{"BlurM2AF", nullptr, 4};
  unsigned long const statBytes[1] = {kStatBytes}, metaBytes[1] = {sizeof(sMetaData)}, hostBytes[1] = {kHostBytes};
  unsigned long const resultBytes[1] = {kAFMetaDataSize}, pdafBytes[1] = {sizeof(CPDAFResult)};
  CBufferPoolStatic statPool{"AFStat", nullptr, 2, 1, statBytes, nullptr, nullptr};
  CBufferPoolStatic metaPool{"AFMeta", nullptr, 2, 1, metaBytes, nullptr, nullptr};
  CBufferPoolStatic hostPool{"AFHost", nullptr, 2, 1, hostBytes, nullptr, nullptr};
  CBufferPoolStatic resultPool{"AFResult", nullptr, 4, 1, resultBytes, nullptr, nullptr};
  CBufferPoolStatic pdafPool{"PDAFMetadata", nullptr, 2, 1, pdafBytes, nullptr, nullptr};
  // Blur-metric outputs, and buffers one byte short of one.
  unsigned long const blurBytes[1] = {sizeof(sBlurMOutput)}, shortBlurBytes[1] = {sizeof(sBlurMOutput) - 1};
  CBufferPoolStatic blurPool{"BlurMOutput", nullptr, 2, 1, blurBytes, nullptr, nullptr};
  CBufferPoolStatic shortBlurPool{"BlurMShort", nullptr, 1, 1, shortBlurBytes, nullptr, nullptr};
  // With postBlur, each frame first has a blur-metric output posted: tile
  // w's metric m of object o is blurLevel x (10 (m + 1) + w) + o.
  bool postBlur = false;
  float blurLevel = 1;
  // With blurPeak set (0 to 255), object 0 of set 0 instead has four
  // active tiles whose sharpness (metric 0) peaks with the lens there; the
  // output says it was taken blurLensOffset positions from the lens.
  int blurPeak = -1;
  int blurLensOffset = 0;
  u64 seq = 0;
  u16 lens = 60;      // where the lens is
  int subject = 60;   // the lens position the subject is sharp at
  u32 sceneClass = 0;  // the scene class the phase-detection results carry
  int windowSubject[kWindows] = {-1, -1, -1, -1};  // a window's own (-1: subject)
  // A window's score noise: each frame scales its score by 1 + noise x r,
  // r uniform in [-1, 1] from a fixed sequence.
  double windowNoise[kWindows] = {};
  u32 noiseSeed = 12345;
  std::vector<u8> debug = std::vector<u8>(kDebugBytes);  // the last frame's section 45
  u32 debugRoom = kDebugBytes;                           // section 45's bytes (section 61 follows)
  // The statistics' primary window (with a size) and secondary window;
  // with `groups` each window carries its channel sums, sums of squares
  // and counts: channel k's sum 1024 x (100 + 10 k + w), its square sum
  // 1024 x (mean^2 + (5 + k)^2), count k 1024 - 100 k.
  u16 primary = 0xFFFF, secondary = 0xFFFF;
  bool groups = false;
  std::vector<u8> blur = std::vector<u8>(sizeof(sCIspMetaDataSharedBlurAFDebug));  // and section 61
  std::vector<u8> result = std::vector<u8>(kAFMetaDataSize);  // the last result record posted
  std::vector<u8> afSec = std::vector<u8>(sizeof(sCIspMetaDataSharedAF));  // and the host's focus section
  bool afSection = true;  // the record carries the host's focus section
  bool debugSection = true, blurSection = true;  // and sections 45 and 61
  u8 fill = 0;            // what the two debug sections hold before the frame
  u32 exposureUs = 10000;  // the frame's exposure time
  u16 gains[3] = {256, 256, 256};  // the frame's three gain factors (8.8)
  u16 frameRate = 30 << 8;  // frames a second, 8.8
  sFocusFlashFrameMeta flash{};  // the frame's flash marks; flash active goes with one frame
  u8 primaryCamera = 0;           // the frame is its camera group's primary camera's
  // With a motion service, each frame first adds this gravity to it.
  CMotionService* motion = nullptr;
  float gravity[3] = {0, -1, 0};
  _sQuaternion attitude = {1, 0, 0, 0};  // and this attitude
  CObject reader{"AFREADER", nullptr};  // the results' consumer: the test
  HintRig() {
    out.AttachFilter(&reader);
    af.BindInput(0, 0, 0, &stats);
    af.BindInput(0, 0, 2, &pdaf);
    af.BindInput(0, 0, 3, &blurIn);
    af.BindOutput(0, 0, 0, &out);
    af.BindBufferPool(0, 0, 0, &resultPool);
    af.Start();
    af.ChannelStart(0);
  }
  ~HintRig() { af.Stop(); }
  static void Put64(u8* at, u64 v) { std::memcpy(at, &v, 8); }
  // One frame: the windows score highest with the lens at the subject;
  // then the lens goes where the filter's result asks. True when it asked
  // for a move.
  bool Frame() {
    CBuffer* b = statPool.Get(0);
    CBuffer* mb = metaPool.Get(0);
    CBuffer* hb = hostPool.Get(0);
    EXPECT_TRUE(b != nullptr && mb != nullptr && hb != nullptr);
    if (b == nullptr || mb == nullptr || hb == nullptr) return false;
    if (postBlur) BlurPost();
    u8* s = static_cast<u8*>(b->address[0]);
    std::memset(s, 0, kStatBytes);
    u32 const misc = kHeader;
    std::memcpy(s + 0x3E0, &misc, 4);
    u32 const size = 64u << 16 | 64u;
    std::memcpy(s + 0x100, &primary, 2);
    if (primary != 0xFFFF) std::memcpy(s + 0x104, &size, 4);
    std::memcpy(s + 0x0FA, &secondary, 2);
    u16 const mask = groups ? u16((1u << kWindows) - 1) : 0;
    for (u32 at : {0x10A, 0x10C, 0x10E}) std::memcpy(s + at, &mask, 2);
    for (u32 w = 0; w < kWindows; ++w) {
      int const d = int(lens) - (windowSubject[w] >= 0 ? windowSubject[w] : subject);
      s[0x094 + w] = 1;
      std::memcpy(s + 0x044 + 4 * w, &size, 4);
      u8* e = s + kHeader + (groups ? 256 : 128) * w;
      if (groups) {
        for (u32 k = 0; k < 5; ++k) {
          u64 const m = 100 + 10 * k + w, sd = 5 + k;
          Put64(e + 128 + 8 * k, 1024 * m), Put64(e + 176 + 8 * k, 1024 * (m * m + sd * sd));
        }
        static u32 const kCountAt[6] = {0, 4, 8, 12, 20, 24};
        for (u32 k = 0; k < 6; ++k) {
          u32 const c = 1024 - 100 * k;
          std::memcpy(e + 224 + kCountAt[k], &c, 4);
        }
      }
      u64 sharp = 2000 + (200000ull + 20000 * w) / (1 + u64(d * d) / 16);
      if (windowNoise[w] != 0) {
        noiseSeed = noiseSeed * 1664525u + 1013904223u;
        double const r = double(noiseSeed >> 8) / double(1u << 23) - 1;
        sharp = u64(double(sharp) * (1 + windowNoise[w] * r));
      }
      Put64(e + 8 * 4, sharp), Put64(e + 8 * 5, sharp / 2), Put64(e + 48, 1u << 20);
      Put64(e + 8 * 0, sharp / 4), Put64(e + 8 * 1, sharp / 8);  // two horizontal filters
      Put64(e + 80, sharp + sharp / 2);                           // band-pass 0 as the gradient pair
    }
    sMetaData* meta = static_cast<sMetaData*>(mb->address[0]);
    std::memset(meta, 0, sizeof *meta);
    meta->focusPosition = lens;
    meta->exposureUs = exposureUs;
    for (u32 k = 0; k < 3; ++k) meta->gains[k] = gains[k];
    *FocusFlashFrameMeta(meta) = flash;
    flash.flashActive = 0;
    AEFrameMeta(meta)->primaryCamera = primaryCamera;
    if (motion != nullptr) {
      sMotionDataMeta g{};
      g.layout = kMotionKindComplete;
      g.timestamp = seq + 1;
      g.gravity.x = gravity[0], g.gravity.y = gravity[1], g.gravity.z = gravity[2];
      g.attitude = attitude;
      EXPECT_EQ(motion->AddMotionData(&g), 0);
    }
    meta->frameRate = frameRate;
    u8* host = static_cast<u8*>(hb->address[0]);
    std::memset(host, 0, kDebugAt);
    std::memset(host + kDebugAt, fill, kHostBytes - kDebugAt);
    u32 const blurAt = kDebugAt + debugRoom;
    auto* h = reinterpret_cast<sCIspMetaDataSharedHeader*>(host);
    h->sectionCount = kHostMetaSections;
    if (afSection) h->offsets[kAFSection] = kAFAt;
    if (debugSection) h->offsets[kDebugSection] = kDebugAt;
    if (blurSection) h->offsets[kBlurSection] = blurAt;
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
    m.count = 3;
    m.buffers[0] = b, m.buffers[1] = mb, m.buffers[2] = hb;
    EXPECT_EQ(stats.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    KS_delay(0, 2);
    debug.resize(debugRoom);
    std::memcpy(debug.data(), host + kDebugAt, debug.size());
    std::memcpy(blur.data(), host + blurAt, blur.size());
    std::memcpy(afSec.data(), host + kAFAt, afSec.size());
    b->Release(), mb->Release(), hb->Release();
    bool moved = false;
    lumoMsgBuffRef r;
    while (out.Pend(reinterpret_cast<lumoMsg*>(&r), 0) == 0) {
      u8 const* rec = static_cast<u8 const*>(r.buffers[0]->address[0]);
      u16 request, target;
      std::memcpy(&request, rec + 0, 2);
      std::memcpy(&target, rec + kAFTarget, 2);
      std::memcpy(result.data(), rec, result.size());
      if (request != 0) lens = target, moved = true;
      r.buffers[0]->Release();
    }
    return moved;
  }
  // Posts the one buffer `b` on `port`, lets go of it and gives the filter
  // time to take it.
  void PostOne(CPipe& port, CBuffer* b) {
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
    m.count = 1, m.buffers[0] = b;
    ASSERT_EQ(port.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    b->Release();
    KS_delay(0, 2);
  }
  void Pdaf(u32 status, u8 defocus, s16 candidates, u8 hold = 0, u8 requestContrast = 0) {
    CBuffer* b = pdafPool.Get(0);
    ASSERT_NE(b, nullptr);
    CPDAFResult* r = static_cast<CPDAFResult*>(b->address[0]);
    std::memset(r, 0, sizeof *r);
    r->status = status, r->defocusDetected = defocus, r->candidateCount = candidates, r->confidence = -1.0f;
    r->hold = hold;
    r->requestContrastSearch = requestContrast;
    r->sceneClass = sceneClass;
    r->position = lens;
    PostOne(pdaf, b);
  }
  // Posts a blur-metric output at blurLevel on input 3 (from a buffer one
  // byte short with `shortBuffer`), selecting `set`.
  void BlurPost(bool shortBuffer = false, u8 set = 0) {
    CBuffer* b = (shortBuffer ? shortBlurPool : blurPool).Get(0);
    ASSERT_NE(b, nullptr);
    u8* bytes = static_cast<u8*>(b->address[0]);
    std::memset(bytes, 0, b->size[0]);
    if (!shortBuffer) {
      sBlurMOutput* o = reinterpret_cast<sBlurMOutput*>(bytes);
      for (u32 w = 0; w < kBlurMTiles; ++w)
        for (u32 m = 0; m < kBlurMMetrics; ++m)
          for (u32 k = 0; k < kBlurMObjects; ++k) o->tiles[w][m][k] = blurLevel * float(10 * (m + 1) + w) + float(k);
      o->selectedSet = set;
      o->lensPosition = u32(lens + blurLensOffset);
      if (blurPeak >= 0) {
        double const d = double(lens) - blurPeak;
        for (u32 w = 0; w < 4; ++w) o->tiles[w][0][0] = float(1 + 50 / (1 + d * d / 400) + 0.1 * w);
        o->sets[set].object[0].tileCount = 4, o->sets[set].object[0].scale = 1;
        o->sets[set].active[0] = 1;
      }
    }
    PostOne(blurIn, b);
  }
  template <class T>
  T Debug(u32 at) const {
    T v;
    std::memcpy(&v, debug.data() + at, sizeof v);
    return v;
  }
  sCIspMetaDataSharedBlurAFDebug const& Blur() const {
    return *reinterpret_cast<sCIspMetaDataSharedBlurAFDebug const*>(blur.data());
  }
  bool BlurUntouched() const {
    return std::all_of(blur.begin(), blur.end(), [this](u8 v) { return v == fill; });
  }
  bool Searching() const { return af.Core(0)->oneShot != CAFAFE::kIdle && af.Core(0)->oneShot != CAFAFE::kDone; }
  // Frames run until the search under way ends, at most 80: the frames
  // before the last (80 if it never ended), `seen` whether it searched.
  int FollowTheSearch(bool& seen) {
    seen = false;
    int i = 0;
    for (; i < 80; ++i) {
      Frame();
      if (Searching()) seen = true;
      else if (seen) break;
    }
    return i;
  }
};

void OnBoard(std::function<void()> body) { ASSERT_TRUE(fwtest::RunFirmware(body, 50)); }

// Frames until the hint has started a search (at most `limit`).
int FramesToStart(HintRig& rig, int limit) {
  u32 const before = rig.af.HintStarts(0);
  for (int i = 1; i <= limit; ++i) {
    rig.Frame();
    if (rig.af.HintStarts(0) != before) return i;
  }
  return -1;
}

// The hint version the filter's switches ask for: 0x746 (focusHintV2) and
// 0x748 (blurMStats).
void Version(HintRig& rig, int v) {
  ASSERT_EQ(rig.af.PropertyWrite(0, 0x746, v >= 2 ? 1 : 0, -1), 0);
  ASSERT_EQ(rig.af.PropertyWrite(0, 0x748, v == 3 ? 1 : 0, -1), 0);
}

TEST(FocusHintFilter, SteadySceneHoldsAndAMovedSubjectStartsOneSearch) {
  OnBoard([] {
    for (int v = 1; v <= 3; ++v) {
      SCOPED_TRACE(v);
      HintRig rig;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      Version(rig, v);
      // The subject stays: the bands are captured after the warm-up, and
      // nothing moves the lens for 60 frames.
      int moves = 0;
      for (int i = 0; i < 60; ++i) moves += rig.Frame() ? 1 : 0;
      EXPECT_EQ(moves, 0);
      EXPECT_EQ(rig.af.HintStarts(0), 0u);
      CAFFocusHint const* h = rig.af.Hint(0);
      EXPECT_EQ(h->version, v);
      EXPECT_EQ(h->bandsValid, 1);
      EXPECT_EQ(h->hintWindowCount, kWindows);
      // Version 3's tuning: no request, channel 0.
      if (v == 3) {
        EXPECT_DOUBLE_EQ(h->tuning.blurBandLow, 2.0);
        EXPECT_DOUBLE_EQ(h->tuning.blurBandLow2, 9.0);
      }
      // The host's contrast-AF debug section carries the hint's state.
      EXPECT_EQ(rig.Debug<u32>(0x024), kWindows);
      EXPECT_EQ(rig.Debug<u8>(0x338), 1);
      EXPECT_EQ(rig.Debug<u64>(0x238), h->win[0].scoreUpper);
      EXPECT_GT(rig.Debug<u64>(0x364), 0u) << "weightTotal";
      EXPECT_EQ(rig.Debug<u32>(0x35C), 5u) << "triggerCount without a focus-now";
      // The subject moves: the windows leave their bands steadily, and one
      // search starts, ending at the new position.
      rig.subject = 140;
      int const frames = FramesToStart(rig, 40);
      std::printf("version %d: hint start %d frames after the subject moved\n", v, frames);
      EXPECT_GE(frames, 5) << "triggerCount frames of change";
      EXPECT_LE(frames, 20);
      int searchFrames = 0;
      while (searchFrames < 80) {
        rig.Frame();
        ++searchFrames;
        if (!rig.Searching() && rig.af.Core(0)->oneShot != CAFAFE::kIdle) break;
      }
      std::printf("version %d: search took %d frames, lens %d for subject %d\n", v, searchFrames, rig.lens,
                  rig.subject);
      EXPECT_NEAR(rig.lens, rig.subject, 6);
      // At the new position the scene is steady again: no second search.
      for (int i = 0; i < 60; ++i) rig.Frame();
      EXPECT_EQ(rig.af.HintStarts(0), 1u);
      EXPECT_EQ(rig.af.Hint(0)->bandsValid, 1) << "bands taken again after the search";
    }
  });
}

// Each frame's focus work is marked for the time profiler, begin and end.
TEST(FocusHintFilter, TracePointsAroundEveryFrame) {
  OnBoard([] {
    CTimeProfiler profiler("Profiler", nullptr, 16, nullptr, nullptr, nullptr);
    profiler.ProfilingBegin();
    {
      HintRig rig;
      rig.Frame();
      rig.Frame();
    }
    std::vector<std::string> labels;
    for (u32 i = profiler.OldestIndex(); i != profiler.WriteIndex(); i = (i + 1) % 16)
      labels.push_back(profiler.Event(int(i))->label);
    std::vector<std::string> frames;
    for (std::string const& l : labels)
      if (l == "B_AF" || l == "E_AF") frames.push_back(l);
    EXPECT_EQ(frames, (std::vector<std::string>{"B_AF", "E_AF", "B_AF", "E_AF"}));
  });
}

// Channel 0's module, then its calibration: focal length about 2742
// pixels over the travel.
void Characterise(CLensService& lens) {
  lens.SetSensorModuleInfo(0, 0x229, 0x15, 0x20, 0x10);
  std::vector<u32> p(13, 0);
  auto fixed = [](double v) { return u32(s32(v * 65536.0)); };
  p[3] = 0x15, p[4] = 0x20, p[5] = 0x229, p[6] = 0x10;
  p[7] = fixed(48), p[8] = fixed(2742.1), p[9] = fixed(0.98), p[10] = fixed(2750.2), p[11] = fixed(0.79);
  lens.SetLensCalibrationInfo(0, p.data());
  float f = 0;
  ASSERT_EQ(lens.GetLenPosition(&f, 0, 100, 0), 0u);
}

// A camera that pans starts no search: the subject moved while the camera
// turned 0.005 rad a frame (some 14 pixels at the lens's focal length),
// and only once the camera has held still for the detector's ten frames
// does the hint start one. Without a characterised lens nothing is taken
// as panning.
TEST(FocusHintFilter, PanningHoldsSearchStarts) {
  OnBoard([] {
    for (bool characterised : {true, false}) {
      SCOPED_TRACE(characterised ? "characterised lens" : "no lens characterisation");
      CMotionService motion("Servicesmotion", nullptr, 64, 4);
      CLensService lens("TESTLensService", nullptr, 64, 4);
      if (characterised) Characterise(lens);
      HintRig rig;
      rig.motion = &motion;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      Version(rig, 1);
      for (int i = 0; i < 40; ++i) rig.Frame();
      ASSERT_EQ(rig.af.Hint(0)->bandsValid, 1);
      rig.subject = 140;
      double yaw = 0;
      int moves = 0;
      for (int i = 0; i < 40; ++i) {
        yaw += 0.005;
        rig.attitude = _sQuaternion{std::cos(yaw / 2), 0, std::sin(yaw / 2), 0};
        moves += rig.Frame() ? 1 : 0;
      }
      if (!characterised) {
        EXPECT_GT(moves, 0) << "a search while the camera turns";
        continue;
      }
      EXPECT_EQ(moves, 0) << "a search started while the camera panned";
      EXPECT_EQ(rig.result[AF_RESULT_AT(panning)], 1) << "the result record's copy";
      EXPECT_EQ(rig.af.HintStarts(0), 0u);
      EXPECT_FALSE(rig.Searching());
      int const frames = FramesToStart(rig, 60);
      std::printf("panning: the hint starts %d frames after the camera stopped\n", frames);
      EXPECT_GE(frames, 10) << "the detector's ring still shows the pan";
      EXPECT_LE(frames, 40);
    }
  });
}

// The frames of a flash sequence are no hint frames: a scene that the
// flash changes starts nothing, during the sequence or after it. Once the
// search under the flash has begun, the hint starts again from nothing
// (the contrast debug word 0x6D54 is set until that search ends), and after
// the sequence it takes the scene the search focused anew.
TEST(FocusHintFilter, AFlashSequenceIsNoHintFrameAndItsSearchStartsTheHintAgain) {
  OnBoard([] {
    HintRig rig;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
    ASSERT_EQ(rig.af.AllocateAFHistoryBuffers(0, 1, true), 0);
    for (int i = 0; i < 40; ++i) rig.Frame();
    ASSERT_EQ(rig.af.Hint(0)->bandsValid, 1);
    // The first pre-flash: the windows read another scene for 20 frames
    // (out of the flash, a change starts a search within 12).
    rig.flash.flashSequence = 1;
    rig.subject = 140;
    int moves = 0;
    for (int i = 0; i < 20; ++i) moves += rig.Frame() ? 1 : 0;
    EXPECT_EQ(rig.af.HintStarts(0), 0u) << "a flash-lit frame counted as a change of scene";
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(rig.Debug<u32>(0x6D54), 0u);
    // The focus-assist pre-flash: its search, from the next frame on.
    rig.flash.flashActive = 1;
    rig.Frame();
    rig.Frame();
    EXPECT_EQ(rig.Debug<u32>(0x6D54), 1u) << "flashHintDone once the flash search began";
    EXPECT_EQ(rig.af.Hint(0)->bandsValid, 0) << "the hint started again";
    bool seen = false;
    rig.FollowTheSearch(seen);
    EXPECT_TRUE(seen);
    EXPECT_NEAR(rig.lens, rig.subject, 6);
    rig.Frame();
    EXPECT_EQ(rig.Debug<u32>(0x6D54), 0u) << "cleared when the flash search ended";
    // The sequence over, the scene as the flash search found it: no start.
    rig.flash.flashSequence = 0;
    for (int i = 0; i < 60; ++i) moves += rig.Frame() ? 1 : 0;
    EXPECT_EQ(rig.af.HintStarts(0), 0u);
    EXPECT_EQ(rig.af.Hint(0)->bandsValid, 1) << "bands taken again after the sequence";
  });
}

// Every version's start needs continuous focus on.
TEST(FocusHintFilter, NoStartWithoutContinuousFocus) {
  OnBoard([] {
    for (int v = 1; v <= 3; ++v) {
      SCOPED_TRACE(v);
      HintRig rig;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 0, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      Version(rig, v);
      for (int i = 0; i < 20; ++i) rig.Frame();
      EXPECT_EQ(rig.af.Hint(0)->bandsValid, 1);
      rig.subject = 150;
      int moves = 0;
      for (int i = 0; i < 40; ++i) moves += rig.Frame() ? 1 : 0;
      EXPECT_EQ(rig.af.HintStarts(0), 0u);
      EXPECT_EQ(moves, 0);
      EXPECT_EQ(rig.Debug<u32>(0x024), kWindows);
    }
  });
}

// Phase detection that sees a defocus (state 1, no candidate positions)
// holds the hint's start back for the deferral limit (15 frames for a
// search no focus-now asked for); candidate positions let it start at once.
TEST(FocusHintFilter, PhaseDetectionDefocusDefersTheStart) {
  OnBoard([] {
    // When the hint starts without phase detection's defocus.
    int direct = -1;
    {
      HintRig plain;
      ASSERT_EQ(plain.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(plain.af.PropertyWrite(0, 0x741, 1, -1), 0);
      for (int i = 0; i < 20; ++i) plain.Frame();
      plain.subject = 150;
      direct = FramesToStart(plain, 40);
    }
    ASSERT_GT(direct, 0);
    for (s16 candidates : {s16(0), s16(3)}) {
      SCOPED_TRACE(candidates);
      HintRig rig;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      rig.Pdaf(1, 0, 0);
      for (int i = 0; i < 20; ++i) rig.Frame();
      ASSERT_EQ(rig.af.Hint(0)->bandsValid, 1);
      rig.Pdaf(1, 1, candidates);
      rig.subject = 150;
      int const deferred = FramesToStart(rig, 60);
      std::printf("start after %d frames, %d without the defocus (%d candidates)\n", deferred, direct,
                  int(candidates));
      if (candidates == 0) EXPECT_EQ(deferred, direct + 14) << "15 frames held, the first the hint's own";
      else EXPECT_EQ(deferred, direct);
    }
  });
}

// Version 3 with the blur metric: every field of the blur-AF debug section
// before the core's dump is the hint's, for all 16 windows; the section's
// series 1 is the window score the hint judges on, its means those of the
// histories it shows, its bands around the captured means; a subject that
// moved shows as out-of-band weight. The core's dump keeps what it held.
TEST(FocusHintFilter, BlurMetricFillsTheBlurDebugSection) {
  OnBoard([] {
    HintRig rig;
    rig.fill = 0xA5;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
    Version(rig, 3);
    ASSERT_EQ(rig.af.AllocateAFHistoryBuffers(0, 1, true), 0);
    for (int i = 0; i < 20; ++i) rig.Frame();
    CAFFocusHint const* h = rig.af.Hint(0);
    ASSERT_EQ(h->bandsValid, 1);
    rig.subject = 140;
    rig.Frame(), rig.Frame();
    ASSERT_EQ(rig.af.HintStarts(0), 0u) << "the check wants the frame before a start";
    sCIspMetaDataSharedBlurAFDebug const& b = rig.Blur();
    EXPECT_EQ(b.written, 1u);
    EXPECT_EQ(b.blurMInUse, 1u);
    // Version 3's tuning without a request, channel 0.
    EXPECT_DOUBLE_EQ(b.blurBandLow, 2.0);
    EXPECT_DOUBLE_EQ(b.blurBandLow2, 9.0);
    EXPECT_DOUBLE_EQ(b.blurBandHigh, h->tuning.blurBandHigh);
    EXPECT_DOUBLE_EQ(b.blurBandHigh2, h->tuning.blurBandHigh2);
    EXPECT_DOUBLE_EQ(b.blurBandFallback, h->tuning.blurBandFallback);
    for (u32 k = 0; k < kHintBlurSeries; ++k) {
      for (u32 w = 0; w < kHintWindows; ++w) {
        SCOPED_TRACE(testing::Message() << "series " << k << " window " << w);
        sAFHintWindow const& x = h->win[w];
        double sum = 0;
        for (u32 i = 0; i < kHintHistory; ++i) {
          EXPECT_EQ(b.series[k].history[w][i], x.blurHistory[k][i]) << i;
          sum += b.series[k].history[w][i];
        }
        EXPECT_DOUBLE_EQ(b.series[k].mean[w], sum / double(kHintHistory));
        EXPECT_EQ(b.series[k].mean[w], h->blurMean[k][w]);
        EXPECT_EQ(b.series[k].meanPrevious[w], h->blurMeanPrevious[k][w]);
        EXPECT_EQ(b.capture[k].mean[w], x.blurMean7[k]);
        EXPECT_EQ(b.capture[k].deviation[w], x.blurStd7[k]);
        EXPECT_EQ(b.band[k].lower[w], x.blurLower[k]);
        EXPECT_EQ(b.band[k].upper[w], x.blurUpper[k]);
        if (w < kWindows) {
          EXPECT_GT(b.series[k].history[w][0], 0.0);
          EXPECT_LE(b.band[k].lower[w], b.capture[k].mean[w]);
          EXPECT_GE(b.band[k].upper[w], b.capture[k].mean[w]);
        } else {
          EXPECT_EQ(b.series[k].history[w][0], 0.0) << "a window the frame does not have";
        }
      }
      EXPECT_EQ(b.stableCount[k], h->blurStableCount[k]) << k;
      EXPECT_EQ(b.outOfBand[k], h->blurOutOfBand[k]) << k;
      EXPECT_EQ(b.stableWeight[k], h->blurStableWeight[k]) << k;
    }
    // Series 1 stands for the window's score, the other two are different
    // band scores.
    for (u32 w = 0; w < kWindows; ++w) {
      EXPECT_EQ(b.series[0].history[w][0], double(h->win[w].scoreHistory[0])) << w;
      EXPECT_NE(b.series[1].history[w][0], b.series[2].history[w][0]) << w;
    }
    EXPECT_GT(b.outOfBand[0], 0u) << "the windows' scores left their bands";
    EXPECT_EQ(b.moving, h->moving);
    EXPECT_TRUE(std::all_of(b.coreDump, b.coreDump + sizeof b.coreDump, [](u8 v) { return v == 0xA5; }))
        << "the core's blur dump was written over";
  });
}

// Without the blur metric the blur-AF debug section keeps what it held
// (word 0 too); a record without the host's focus section has neither
// debug section written.
TEST(FocusHintFilter, DebugSectionsLeftAloneWithoutBlurMetricOrFocusSection) {
  OnBoard([] {
    struct Case {
      char const* name;
      int version;
      bool afSection;
    } const cases[] = {{"version 2", 2, true}, {"no focus section", 3, false}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      HintRig rig;
      rig.fill = 0xA5;
      rig.afSection = c.afSection;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      Version(rig, c.version);
      for (int i = 0; i < 12; ++i) rig.Frame();
      EXPECT_EQ(rig.af.Hint(0)->version, c.version) << "the hint ran";
      EXPECT_TRUE(rig.BlurUntouched());
      EXPECT_EQ(rig.Debug<u32>(0x024), c.afSection ? u32(kWindows) : 0xA5A5A5A5u);
    }
  });
}

// Word 1 of the blur-AF debug section: the blur metric is in use with
// history buffers while continuous focus is off, or phase detection does
// not drive the lens (state below 2, a hold byte, or state 1 before).
// Buffers given to channels 2 and 3 take the same command and are theirs
// alone.
TEST(FocusHintFilter, BlurDebugWordSaysWhetherTheBlurMetricIsInUse) {
  OnBoard([] {
    struct Case {
      char const* name;
      u32 buffers;  // the channels given history buffers, a bit each
      bool caf;
      u32 before, now;  // phase-detection states, 0 for none
      u8 hold;
      u32 inUse;
    } const cases[] = {
        {"no history buffers", 0, true, 0, 0, 0, 0},
        {"history buffers on channels 2 and 3 only", 0xC, true, 0, 0, 0, 0},
        {"no phase detection", 1, true, 0, 0, 0, 1},
        {"phase detection drives", 1, true, 2, 2, 0, 0},
        {"phase detection holds", 1, true, 2, 2, 1, 1},
        {"from state 1", 1, true, 1, 2, 0, 1},
        {"continuous focus off", 1, false, 2, 2, 0, 1},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      HintRig rig;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, c.caf ? 1 : 0, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      Version(rig, 3);
      for (unsigned long ch = 0; ch < 4; ++ch)
        if (c.buffers & (1u << ch)) {
          ASSERT_EQ(rig.af.AllocateAFHistoryBuffers(ch, 1, true), 0) << ch;
        }
      if (c.before != 0) rig.Pdaf(c.before, 0, 0);
      if (c.now != 0) rig.Pdaf(c.now, 0, 0, c.hold);
      rig.Frame();
      EXPECT_EQ(rig.Blur().written, 1u);
      EXPECT_EQ(rig.Blur().blurMInUse, c.inUse);
      EXPECT_EQ(rig.result[kResultBlurMInUse], c.inUse) << "the result record's copy";
    }
  });
}

// The large-window low-light flag of the result: with the check on
// (0x74A) and phase detection in focus (state 1), the total gain, held to
// the gain cap (1.0 without a tuning), times the exposure above 512.
TEST(FocusHintFilter, LowLightFlagWeighsGainAndExposure) {
  OnBoard([] {
    struct Case {
      char const* name;
      bool check;
      u32 pdaf;  // phase-detection state, 0 for none
      u16 gain;  // the first gain factor
      u32 exposureUs;
      u8 lowLight;
    } const cases[] = {
        {"dark frame", true, 1, 256, 140000, 1},
        {"just bright enough", true, 1, 256, 130000, 0},
        {"the gain above the cap counts as the cap", true, 1, 1024, 40000, 0},
        {"check off", false, 1, 256, 140000, 0},
        {"phase detection driving", true, 2, 256, 140000, 0},
        {"no phase detection", true, 0, 256, 140000, 0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      HintRig rig;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x74A, c.check ? 7 : 0, -1), 0);
      rig.gains[0] = c.gain;
      rig.exposureUs = c.exposureUs;
      if (c.pdaf != 0) rig.Pdaf(c.pdaf, 0, 0);
      rig.Frame();
      EXPECT_EQ(rig.result[kResultLowLight], c.lowLight);
    }
  });
}

// The contrast-AF debug section from its search set-up words on: the
// core's position list (its first 16 entries, the count whole), the scan
// range, the fixed words, the hint's per-window histories, means and
// bands for all 16 windows, its tuning, and the times of the last hint
// start and the search it started.
TEST(FocusHintFilter, ContrastDebugSectionCarriesSearchSetUpAndHintState) {
  OnBoard([] {
    HintRig rig;
    rig.fill = 0xA5;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
    u8 list[20];
    for (u32 i = 0; i < 20; ++i) list[i] = u8(10 * (i + 1));
    sAFSearchPos positions{list, 20};
    ASSERT_EQ(rig.af.SearchPositionSet(0, &positions, true), 0);
    for (int i = 0; i < 20; ++i) rig.Frame();
    CAFFocusHint const* h = rig.af.Hint(0);
    CAFAFE const* core = rig.af.Core(0);
    ASSERT_EQ(h->bandsValid, 1);
    EXPECT_EQ(rig.Debug<u32>(0x374), 20u) << "the count, whole";
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(rig.Debug<u8>(0x39C + i), list[i]) << i;
    EXPECT_EQ(rig.Debug<u8>(0x3AC), 1) << "peak prediction on";
    EXPECT_EQ(rig.Debug<u32>(0x378), 0u);
    EXPECT_EQ(rig.Debug<u32>(0x37C), 255u);
    // The host's list stands: no set-up ran, its range is the whole one.
    EXPECT_EQ(rig.Debug<u32>(0x380), 0u);
    EXPECT_EQ(rig.Debug<u32>(0x384), 255u);
    EXPECT_EQ(rig.Debug<u32>(0x38C), 13u) << "the classic layout's raised low end";
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(rig.Debug<u16>(0x392 + 2 * i), core->matrixParams.matrixModeConfig[i]) << i;
    // The fixed words and the reserved one.
    EXPECT_EQ(rig.Debug<u32>(0x3C0), 85u);
    EXPECT_EQ(rig.Debug<u8>(0x3C4), 0);
    EXPECT_EQ(rig.Debug<s32>(0x3C8), -1);
    EXPECT_EQ(rig.Debug<s32>(0x3CC), -1);
    EXPECT_EQ(rig.Debug<u64>(0x3D0), 0u);
    EXPECT_EQ(rig.Debug<u64>(0x3D8), 0u);
    EXPECT_EQ(rig.Debug<u32>(0x344), 0u);
    // No deferral; the tuning.
    EXPECT_EQ(rig.Debug<u8>(0x3E0), 0);
    EXPECT_EQ(rig.Debug<u32>(0x3E8), h->tuning.deferralLimit);
    EXPECT_EQ(rig.Debug<u64>(0x6448), h->tuning.scoreBandFallbackPct);
    EXPECT_EQ(rig.Debug<float>(0x6450), h->tuning.valueBandLowPct);
    EXPECT_EQ(rig.Debug<float>(0x6458), h->tuning.valueBandFallbackPct);
    EXPECT_EQ(rig.Debug<float>(0x68DC), h->tuning.scoreStablePct);
    EXPECT_EQ(rig.Debug<float>(0x6B20), h->tuning.valueStablePct);
    EXPECT_EQ(rig.Debug<u32>(0x6D24), h->tuning.warmUpFrames);
    EXPECT_EQ(rig.Debug<float>(0x6D50), h->tuning.motionThreshold);
    EXPECT_EQ(rig.Debug<u32>(0x6D9C), u32(30 << 8)) << "the frame rate the hint was tuned for";
    EXPECT_EQ(rig.Debug<u32>(0x75C0), h->tuning.regionSizePct);
    EXPECT_EQ(rig.Debug<double>(0x75C4), h->tuning.regionFactor);
    EXPECT_EQ(rig.Debug<u32>(0x75CC), h->tuning.regionCountMultiplier);
    EXPECT_EQ(rig.Debug<u32>(0x75D0), h->regionSizeSimilar);
    EXPECT_EQ(rig.Debug<float>(0x6D44), core->matrixParams.tensorThreshold);
    EXPECT_EQ(rig.Debug<u32>(0x6D48), core->matrixParams.tensorBestPosSelectMode);
    EXPECT_EQ(rig.Debug<float>(0x6D58), 1.0f) << "no range restriction";
    EXPECT_EQ(rig.Debug<float>(0x6D5C), 0.0f);
    EXPECT_EQ(rig.Debug<u32>(0x6D60), 0u);
    EXPECT_EQ(rig.Debug<u32>(0x6D28), h->scoreStableCount);
    EXPECT_EQ(rig.Debug<u64>(0x6D34), h->scoreStableWeight);
    EXPECT_EQ(rig.Debug<u64>(0x6D3C), h->valueStableWeight);
    for (u32 w = 0; w < kHintWindows; ++w) {
      SCOPED_TRACE(w);
      sAFHintWindow const& x = h->win[w];
      for (u32 i = 0; i < kHintHistory; ++i) {
        EXPECT_EQ(rig.Debug<u64>(0x645C + 0x38 * w + 8 * i), x.scoreHistory[i]) << i;
        EXPECT_EQ(rig.Debug<float>(0x68E0 + 0x1C * w + 4 * i), x.valueHistory[i]) << i;
      }
      EXPECT_EQ(rig.Debug<u64>(0x67DC + 8 * w), h->scoreMean[w]);
      EXPECT_EQ(rig.Debug<u64>(0x685C + 8 * w), h->scoreMeanPrevious[w]);
      EXPECT_EQ(rig.Debug<float>(0x6AA0 + 4 * w), h->valueMean[w]);
      EXPECT_EQ(rig.Debug<float>(0x6AE0 + 4 * w), h->valueMeanPrevious[w]);
      EXPECT_EQ(rig.Debug<u64>(0x6B24 + 8 * w), x.scoreMean7);
      EXPECT_EQ(rig.Debug<u64>(0x6BA4 + 8 * w), x.scoreStd7);
      EXPECT_EQ(rig.Debug<float>(0x6C24 + 4 * w), x.valueMean7);
      EXPECT_EQ(rig.Debug<float>(0x6C64 + 4 * w), x.valueStd7);
      EXPECT_EQ(rig.Debug<float>(0x6CA4 + 4 * w), x.valueLower);
      EXPECT_EQ(rig.Debug<float>(0x6CE4 + 4 * w), x.valueUpper);
      if (w < kWindows) {
        EXPECT_GT(x.scoreHistory[0], 0u) << "a window the frame has";
      }
    }
    // What this filter does not keep reads 0, not what the section held.
    EXPECT_EQ(rig.Debug<float>(0x3B0), 0.0f) << "no lens-response curve";
    EXPECT_EQ(rig.Debug<u16>(0x3BE), 0) << "no partner triggers";
    EXPECT_EQ(rig.Debug<u32>(0x6D4C), 0u);
    EXPECT_EQ(rig.Debug<u64>(0x6D8C), 0u) << "no hint-block stamp";
    EXPECT_EQ(rig.Debug<u32>(0x6D94), 0u);
    // Without a motion service no gravity is logged; no phase-detection
    // focus-now is timed.
    EXPECT_EQ(rig.Debug<u32>(0x1A4), 0u);
    EXPECT_EQ(rig.Debug<u32>(0x6D98), 0u);
    EXPECT_EQ(rig.Debug<float>(0x0DC), 0.0f);
    EXPECT_EQ(rig.Debug<u64>(0x6D78), 0u);
    // A hint start and its search: their times, and the scan's, from a
    // time code set here.
    u64 const t0 = 5000000;
    board::HostWrite(kIspBlockBase + kIspTimeCodeLowReg, u32(t0), 4);
    board::HostWrite(kIspBlockBase + kIspTimeCodeHighReg, u32(t0 >> 32), 4);
    rig.subject = 140;
    ASSERT_GT(FramesToStart(rig, 40), 0);
    for (int i = 0; i < 80 && rig.Searching(); ++i) rig.Frame();
    rig.Frame();
    u64 const hintStart = rig.Debug<u64>(0x6DA0), searchStart = rig.Debug<u64>(0x6DA8);
    EXPECT_GE(hintStart, t0);
    EXPECT_GE(searchStart, hintStart);
    EXPECT_EQ(rig.Debug<u32>(0x6DB4), 0u) << "phase detection saw no defocus";
    u64 scanStart = 0, scanEnd = 0;
    u32 duration = 0;
    core->GetAFScanTimes(&scanStart, &scanEnd, &duration);
    EXPECT_GE(scanStart, searchStart);
    EXPECT_EQ(rig.Debug<u64>(0x6D64), scanStart);
    EXPECT_EQ(rig.Debug<u64>(0x6D6C), scanEnd);
    EXPECT_EQ(rig.Debug<u32>(0x6D74), duration);
    EXPECT_EQ(rig.Debug<u32>(0x388), core->scanPos[0]) << "where the last scan started";
    EXPECT_EQ(core->scanPos[0], 10);
    EXPECT_EQ(rig.Debug<u8>(0x390), 0) << "the host's list starts above the range's low end";
  });
}

// The gravity of a camera that tilts while the exposure moves is logged, in
// every version: the section shows the log's first 16 entries of each axis
// and its count whole, which stops at 256. The band capture after the
// exposure has settled keeps the count and starts the log again.
TEST(FocusHintFilter, GravityLogFollowsTheExposureUntilTheBandCapture) {
  OnBoard([] {
    for (int v = 1; v <= 3; ++v) {
      SCOPED_TRACE(v);
      CMotionService motion("Servicesmotion", nullptr, 64, 4);
      HintRig rig;
      rig.motion = &motion;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      Version(rig, v);
      // The camera rolls 0.01 rad a frame while the exposure steps 2
      // percent a frame.
      auto tilt = [](int i, float* g) {
        g[0] = std::sin(0.01f * float(i)), g[1] = -std::cos(0.01f * float(i)), g[2] = 0.05f;
      };
      float logged[16][3];
      for (int i = 0; i < 300; ++i) {
        tilt(i, rig.gravity);
        if (i < 16) std::memcpy(logged[i], rig.gravity, sizeof logged[i]);
        rig.exposureUs = i % 2 == 0 ? 10000 : 10200;
        rig.Frame();
        if (i == 19) {
          EXPECT_EQ(rig.Debug<u32>(0x1A4), 20u) << "every frame of a moving exposure";
        }
      }
      EXPECT_EQ(rig.Debug<u32>(0x1A4), 256u) << "the log holds 256 entries";
      for (u32 i = 0; i < 16; ++i) {
        EXPECT_EQ(rig.Debug<float>(0x0DC + 4 * i), logged[i][0]) << i;
        EXPECT_EQ(rig.Debug<float>(0x11C + 4 * i), logged[i][1]) << i;
        EXPECT_EQ(rig.Debug<float>(0x15C + 4 * i), logged[i][2]) << i;
      }
      EXPECT_EQ(rig.Debug<float>(0x19C), rig.af.Hint(0)->maxScanAngle) << "entry 16 on is not shown";
      EXPECT_EQ(rig.Debug<u32>(0x6D98), 0u) << "no capture yet";
      // The camera and the exposure hold: the bands are captured.
      for (int i = 0; i < 20 && rig.af.Hint(0)->bandsValid == 0; ++i) rig.Frame();
      ASSERT_EQ(rig.af.Hint(0)->bandsValid, 1);
      EXPECT_EQ(rig.Debug<u32>(0x6D98), 256u) << "the count at the capture";
      EXPECT_EQ(rig.Debug<u32>(0x1A4), 0u) << "the log starts again";
      EXPECT_EQ(rig.af.HintStarts(0), 0u);
    }
  });
}

// A start held back by phase detection's defocus restarts the search's
// hint when it fires, and so empties a gravity log the exposure moving
// during the deferral has filled.
TEST(FocusHintFilter, DeferredStartEmptiesTheGravityLog) {
  OnBoard([] {
    CMotionService motion("Servicesmotion", nullptr, 64, 4);
    HintRig rig;
    rig.motion = &motion;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
    rig.Pdaf(1, 0, 0);
    for (int i = 0; i < 20; ++i) rig.Frame();
    ASSERT_EQ(rig.af.Hint(0)->bandsValid, 1);
    ASSERT_EQ(rig.Debug<u32>(0x1A4), 0u);
    rig.Pdaf(1, 1, 0);
    rig.subject = 150;
    u32 most = 0;
    for (int i = 0; i < 60 && rig.af.HintStarts(0) == 0; ++i) {
      bool const held = rig.Debug<u8>(0x3E0) != 0;
      if (held) {
        rig.gravity[0] += 0.01f;
        rig.exposureUs = rig.exposureUs == 10000 ? 10200 : 10000;
      }
      rig.Frame();
      if (rig.af.HintStarts(0) == 0) most = rig.Debug<u32>(0x1A4);
    }
    ASSERT_EQ(rig.af.HintStarts(0), 1u);
    EXPECT_GE(most, 10u) << "logged while the start was held";
    EXPECT_EQ(rig.Debug<u32>(0x1A4), 0u) << "emptied by the start";
  });
}

// A focus-now that phase detection serves (byte 37) holds the hint back
// once its search has ended: the section shows the time code of the first
// frame after the search that saw it pending, the latest frame's and the
// microseconds between; while the search runs, or the exposure moves,
// there is no timing.
// The host focus section carries the filter's own words each frame:
// continuous focus and phase detection on, the phase-detection state (only
// below 5: a state 7 leaves the word as the host had it), the target's offset from the
// position the result was measured at in quarter steps (rounded half away
// from zero, held to 16 bits) and the confidence word.
TEST(FocusHintFilter, HostFocusSectionCarriesThePhaseDetectionWords) {
  OnBoard([] {
    HintRig rig;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    struct Case {
      u32 status;
      float target;
      s16 position;
      u16 confidence;
      u32 state;
      s16 offset;
      u8 pdafEnabled;
    } const cases[] = {{1, 100.3f, 100, 77, 1, 1, 1},     {4, 90.375f, 100, 300, 4, -39, 1},
                       {7, 130.125f, 100, 5, 0, 121, 1},  {0, 40000.0f, 0, 0, 0, 32767, 0},
                       {1, -40000.0f, 0, 9, 1, -32768, 1}};
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "state " << c.status << ", target " << c.target);
      CBuffer* b = rig.pdafPool.Get(0);
      ASSERT_NE(b, nullptr);
      CPDAFResult* r = static_cast<CPDAFResult*>(b->address[0]);
      std::memset(r, 0, sizeof *r);
      r->status = c.status, r->lensTarget = c.target, r->position = c.position, r->confidenceWord = c.confidence;
      r->confidence = -1.0f, r->hold = 1;
      rig.PostOne(rig.pdaf, b);
      rig.Frame();
      u32 state = 0;
      s16 offset = 0;
      u16 confidence = 0;
      std::memcpy(&state, rig.afSec.data() + 0xAB4, 4);
      std::memcpy(&offset, rig.afSec.data() + 0xAB8, 2);
      std::memcpy(&confidence, rig.afSec.data() + 0xABA, 2);
      EXPECT_EQ(rig.afSec[0xAAC], 1) << "continuous focus";
      EXPECT_EQ(rig.afSec[0xAAD], c.pdafEnabled);
      EXPECT_EQ(state, c.state);
      EXPECT_EQ(offset, c.offset);
      EXPECT_EQ(confidence, c.confidence);
    }
  });
}

TEST(FocusHintFilter, PhaseDetectionFocusNowIsTimedInTheContrastDebugSection) {
  OnBoard([] {
    HintRig rig;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
    rig.Pdaf(4, 0, 0);  // phase detection on, holding the lens
    for (int i = 0; i < 20; ++i) rig.Frame();
    ASSERT_EQ(rig.af.Hint(0)->bandsValid, 1);
    u8 c[44] = {};
    u32 const timeoutMs = 10000, id = 7;
    std::memcpy(c + 16, &timeoutMs, 4);
    c[12] = 1;
    std::memcpy(c + 40, &id, 4);
    ASSERT_EQ(rig.af.FocusNow(0, c), 0);
    KS_delay(0, 2);
    // From here each frame's time code is 200,000 ticks after the one
    // before.
    u64 t = 5000000;
    auto frame = [&] {
      t += 200000;
      board::HostWrite(kIspBlockBase + kIspTimeCodeLowReg, u32(t), 4);
      board::HostWrite(kIspBlockBase + kIspTimeCodeHighReg, u32(t >> 32), 4);
      rig.Frame();
    };
    int searchFrames = 0;
    for (bool seen = false; searchFrames < 80; ++searchFrames) {
      frame();
      if (rig.Searching()) {
        seen = true;
        EXPECT_EQ(rig.Debug<u64>(0x6D78), 0u) << "no timing while the search runs";
      } else if (seen) {
        break;
      }
    }
    ASSERT_LT(searchFrames, 80) << "the request's search ended";
    frame();
    u64 const first = rig.Debug<u64>(0x6D78);
    EXPECT_EQ(first, t) << "the first frame after the search";
    for (int i = 0; i < 20; ++i) frame();
    ASSERT_NE(rig.af.FocusNowDoneId(0), id) << "still pending";
    EXPECT_EQ(rig.Debug<u64>(0x6D78), first) << "noted once";
    EXPECT_EQ(rig.Debug<u64>(0x6D80), t) << "the latest frame";
    EXPECT_EQ(rig.Debug<u32>(0x6D88), ClockToMicroSecondConvert(u32(t - first)));
    EXPECT_GT(rig.Debug<u32>(0x6D88), 0u);
    EXPECT_EQ(rig.af.HintStarts(0), 0u);
    // The exposure moving clears the timing; the first frame after it has
    // settled is noted anew.
    rig.exposureUs = 12000;
    frame();
    EXPECT_EQ(rig.Debug<u64>(0x6D78), 0u);
    EXPECT_EQ(rig.Debug<u32>(0x6D88), 0u);
    for (int i = 0; i < 10 && rig.Debug<u64>(0x6D78) == 0; ++i) frame();
    EXPECT_EQ(rig.Debug<u64>(0x6D78), t);
  });
}

// A start held back by phase detection's defocus shows in the section: the
// deferral flag and its frame count while it holds, then the search's
// defocus flag.
TEST(FocusHintFilter, DeferredStartShowsInTheContrastDebugSection) {
  OnBoard([] {
    HintRig rig;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
    rig.Pdaf(1, 0, 0);
    for (int i = 0; i < 20; ++i) rig.Frame();
    ASSERT_EQ(rig.af.Hint(0)->bandsValid, 1);
    rig.Pdaf(1, 1, 0);
    rig.subject = 150;
    u32 held = 0;
    for (int i = 0; i < 60 && rig.af.HintStarts(0) == 0; ++i) {
      rig.Frame();
      if (rig.Debug<u8>(0x3E0) == 0) continue;
      EXPECT_EQ(rig.Debug<u32>(0x3E4), ++held) << "one frame more held";
      EXPECT_EQ(rig.Debug<u16>(0x3E2), 0) << "no candidates";
    }
    ASSERT_EQ(rig.af.HintStarts(0), 1u);
    EXPECT_EQ(held + 1, rig.af.Hint(0)->tuning.deferralLimit) << "the limit's frame starts";
    EXPECT_EQ(rig.Debug<u8>(0x3E0), 0) << "the start ends the deferral";
    rig.Frame();
    EXPECT_EQ(rig.Debug<u32>(0x6DB4), 1u) << "the search started while phase detection saw a defocus";
  });
}

// The result record tells which debug sections this frame wrote, and
// whether the blur metric is in use.
TEST(FocusHintFilter, ResultRecordFollowsTheDebugSectionsWritten) {
  OnBoard([] {
    struct Case {
      char const* name;
      bool hint;
      int version;
      bool afSection, debugSection, blurSection;
      u8 cbaf, blur;
    } const cases[] = {
        {"hint off", false, 3, true, true, true, 0, 0},
        {"version 2", true, 2, true, true, true, 1, 0},
        {"version 3", true, 3, true, true, true, 1, 1},
        {"no focus section", true, 3, false, true, true, 0, 0},
        {"no blur section", true, 3, true, true, false, 1, 0},
        {"no contrast section", true, 3, true, false, true, 0, 1},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      HintRig rig;
      rig.afSection = c.afSection, rig.debugSection = c.debugSection, rig.blurSection = c.blurSection;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, c.hint ? 1 : 0, -1), 0);
      Version(rig, c.version);
      ASSERT_EQ(rig.af.AllocateAFHistoryBuffers(0, 1, true), 0);
      for (int i = 0; i < 3; ++i) rig.Frame();
      EXPECT_EQ(rig.result[kResultCbafDebugPresent], c.cbaf);
      EXPECT_EQ(rig.result[kResultBlurDebugPresent], c.blur);
      EXPECT_EQ(rig.result[kResultBlurMInUse], c.version == 3 ? 1 : 0) << "no phase detection: in use";
      EXPECT_EQ(rig.Blur().written, c.blur ? 1u : 0u);
    }
  });
}

// Version 3 with blur-metric outputs on input 3: each window's three
// series are its tile's object-0 metrics (metric 3 less metric 2, metric 0,
// metric 1), as section 61 shows; with the statistics steady, blur metrics
// that hold start nothing, and a step in them starts one search. The
// filter keeps the output it took until the channel's reset.
TEST(FocusHintFilter, BlurMetricOutputDrivesVersion3) {
  OnBoard([] {
    HintRig rig;
    rig.postBlur = true;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
    Version(rig, 3);
    int moves = 0;
    for (int i = 0; i < 40; ++i) moves += rig.Frame() ? 1 : 0;
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(rig.af.HintStarts(0), 0u);
    ASSERT_EQ(rig.af.Hint(0)->bandsValid, 1);
    sCIspMetaDataSharedBlurAFDebug const& b = rig.Blur();
    for (u32 w = 0; w < kWindows; ++w) {
      SCOPED_TRACE(w);
      EXPECT_DOUBLE_EQ(b.series[0].history[w][0], 10.0);
      EXPECT_DOUBLE_EQ(b.series[1].history[w][0], 10.0 + w);
      EXPECT_DOUBLE_EQ(b.series[2].history[w][0], 20.0 + w);
      EXPECT_DOUBLE_EQ(b.series[1].mean[w], 10.0 + w);
    }
    // The blur metrics step up by half; the statistics stay as they were.
    rig.blurLevel = 1.5f;
    int const frames = FramesToStart(rig, 40);
    std::printf("blur-metric step: hint start %d frames after it\n", frames);
    EXPECT_GE(frames, 5) << "triggerCount frames of change";
    EXPECT_LE(frames, 12);
    EXPECT_EQ(rig.af.HintStarts(0), 1u);
    EXPECT_DOUBLE_EQ(rig.Blur().series[1].history[0][0], 15.0);
    ASSERT_NE(rig.af.BlurOutput(0), nullptr);
    ASSERT_EQ(rig.af.Reset(0, true), 0);
    EXPECT_EQ(rig.af.BlurOutput(0), nullptr) << "a reset drops the output";
  });
}

// A blur-metric output shorter than the record, or selecting a set past
// the third, is refused: the copy keeps the last good output and the
// hint's series go on from it.
TEST(FocusHintFilter, BadBlurMetricOutputsLeaveTheCopy) {
  OnBoard([] {
    struct Case {
      char const* name;
      bool shortBuffer;
      u8 set;
    } const cases[] = {{"one byte short", true, 0}, {"set 3", false, 3}, {"set 255", false, 255}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      HintRig rig;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      Version(rig, 3);
      rig.BlurPost(true);
      EXPECT_EQ(rig.af.BlurOutput(0), nullptr) << "nothing taken before a good output";
      rig.BlurPost(false, 2);
      rig.blurLevel = 3;
      rig.BlurPost(c.shortBuffer, c.set);
      sBlurMOutput const* o = rig.af.BlurOutput(0);
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(o->selectedSet, 2);
      EXPECT_FLOAT_EQ(o->tiles[1][0][0], 11.0f);
      for (int i = 0; i < 6; ++i) rig.Frame();  // past the exposure's settling
      EXPECT_DOUBLE_EQ(rig.Blur().series[1].history[1][0], 11.0) << "the hint judged the last good output";
    }
  });
}

// A one-shot search, and a peak-tracking one, with the statistics
// sharpest at 60 and the blur metric's object sharpest at 170: with the
// blur metric on and history buffers the search ends on the blur metric's
// peak, otherwise on the statistics'. Outputs that lag the lens (every
// other one taken a position away) hold the search on those frames: it
// takes more frames to the same end.
TEST(FocusHintFilter, BlurMetricSharpnessSteersTheSearch) {
  OnBoard([] {
    struct Case {
      char const* name;
      bool blurOn, buffers, lag, track;
      u16 start;
      int want;
      // Outputs that always say another lens position, or that stop after
      // this many frames (-1: never): the search waits kBlurWaitFrames
      // still frames, then starts again on the contrast score.
      bool elsewhere = false;
      int stopAfter = -1;
      u32 runOut = 0;  // the waits that ran out
    } const cases[] = {
        {"blur metric", true, true, false, false, 0, 170},
        {"blur metric, lagging outputs", true, true, true, false, 0, 170},
        {"blur metric off", false, true, false, false, 0, 60},
        {"no history buffers", true, false, false, false, 0, 60},
        {"peak tracking, blur metric", true, true, false, true, 130, 170},
        {"peak tracking, blur metric off", false, true, false, true, 100, 60},
        {"outputs never at the lens", true, true, false, false, 0, 60, true, -1, 1},
        {"outputs stop mid-search", true, true, false, false, 0, 60, false, 6, 1},
        {"peak tracking, outputs never at the lens", true, true, false, true, 100, 60, true, -1, 1},
    };
    int frames[2] = {};
    for (u32 k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
      Case const& c = cases[k];
      SCOPED_TRACE(c.name);
      HintRig rig;
      rig.postBlur = true;
      rig.blurPeak = 170;
      rig.lens = c.start;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x748, c.blurOn ? 1 : 0, -1), 0);
      if (c.buffers) {
        ASSERT_EQ(rig.af.AllocateAFHistoryBuffers(0, 1, true), 0);
      }
      if (c.track) {
        ASSERT_EQ(rig.af.PeakTrackingStart(0, 0, 3, true), 0);
      } else {
        ASSERT_EQ(rig.af.OneShot(0, true), 0);
      }
      CAFAFE const* core = rig.af.Core(0);
      auto searching = [&] { return rig.Searching() || core->peakTracking != CAFAFE::kPtIdle; };
      int i = 0;
      bool started = false;
      for (; i < 150; ++i) {
        if (c.lag) rig.blurLensOffset = i % 2;
        if (c.elsewhere) rig.blurLensOffset = 7;
        if (i == c.stopAfter) rig.postBlur = false;
        rig.Frame();
        started = started || searching();
        if (started && !searching()) break;
      }
      if (k < 2) frames[k] = i + 1;
      std::printf("%s: ended at %u after %d frames, %u samples (blur-scored %d)\n", c.name, unsigned(rig.lens), i + 1,
                  unsigned(core->scanCount), core->blurScored ? 1 : 0);
      ASSERT_TRUE(started);
      EXPECT_FALSE(searching()) << "the search did not end";
      EXPECT_NEAR(rig.lens, c.want, 6);
      EXPECT_EQ(rig.af.BlurWaitsRunOut(0), c.runOut);
    }
    EXPECT_GT(frames[1], frames[0]) << "lagging outputs hold the search";
  });
}

}  // namespace

namespace {

// The statistics' window roles and optional groups as the filter reads
// them, each frame, into the core's score sets and the contrast-AF debug
// record's core part (a section 45 that holds it, history buffers, bands
// on: a window scores its band 2, the band-pass sum << 21 over the 1024
// quarter pixels). The lens stays at the subject: window w's band-pass sum
// is 1.5 x (202000 + 20000 w). Only window 0 has weight (the channel's default): with the
// primary at 0 nothing weighs in the frame score. Every active window's
// means and percentages (area 1024) reach the record.
TEST(FocusHintFilter, ScoreSetsAndWindowMeasuresReachTheDebugRecord) {
  OnBoard([] {
    auto pw = [](u32 w) { u64 const s = 202000 + 20000 * w; return (s + s / 2) << 11; };
    struct Case {
      u16 primary, secondary;
      u64 frame, primarySet, secondarySet;
    } const cases[] = {
        {3, 0, pw(0), pw(3), pw(0)},
        {0, 0xFFFF, 0, pw(0), 0},
        {0xFFFF, 2, pw(0), 0, 0},  // the secondary window has no weight
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "primary " << c.primary << ", secondary " << c.secondary);
      HintRig rig;
      rig.debugRoom = kCoreDebugBytes;
      rig.primary = c.primary, rig.secondary = c.secondary, rig.groups = true;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x739, 1, -1), 0);
      ASSERT_EQ(rig.af.AllocateAFHistoryBuffers(0, 1, true), 0);
      for (int i = 0; i < 3; ++i) EXPECT_FALSE(rig.Frame());
      CAFAFE const& core = *rig.af.Core(0);
      EXPECT_EQ(core.frameScore, c.frame);
      EXPECT_EQ(core.primarySet.score, c.primarySet);
      EXPECT_EQ(core.secondarySet.score, c.secondarySet);
      EXPECT_EQ(rig.result[kResultCbafDebugPresent], 1);
      EXPECT_EQ(rig.Debug<u64>(CAFAFE::kCbafScoreSets), c.primarySet);
      EXPECT_EQ(rig.Debug<u64>(CAFAFE::kCbafScoreSets + 2 * 88), c.secondarySet);
      for (u32 w = 0; w < kWindows; ++w) {
        SCOPED_TRACE(w);
        // Band 0 (the first gradient filter) of each window but the primary.
        EXPECT_EQ(rig.Debug<u64>(CAFAFE::kCbafFrameBands + 8 * w) != 0, w != c.primary);
        u32 const means = CAFAFE::kCbafWindowMeasures + 6 * 64, percents = means + 5 * 64;
        for (u32 k = 0; k < 5; ++k) EXPECT_EQ(rig.Debug<float>(means + 64 * k + 4 * w), float(100 + 10 * k + w));
        for (u32 k = 0; k < 6; ++k)
          EXPECT_FLOAT_EQ(rig.Debug<float>(percents + 64 * k + 4 * w), float((1024.0 - 100 * k) / 1024 * 100));
        for (u32 k = 0; k < 6; ++k) {
          float const t = rig.Debug<float>(CAFAFE::kCbafWindowMeasures + 64 * k + 4 * w);
          EXPECT_TRUE(t > 0 && t < 1) << "weight term " << k << " " << t;
        }
      }
      // The result record's window fields: the scores (0 for the primary),
      // the channel means, the weights, the primary window and its score.
      auto result = [&](u32 at, auto v) {
        std::memcpy(&v, rig.result.data() + at, sizeof v);
        return v;
      };
      for (u32 w = 0; w < kWindows; ++w) {
        SCOPED_TRACE(w);
        EXPECT_EQ(result(kResultWindowScore + 8 * w, u64()), w == c.primary ? 0 : pw(w));
        for (u32 k = 0; k < 5; ++k) EXPECT_EQ(result(kResultChannelMean + 64 * k + 4 * w, 0.0f), float(100 + 10 * k + w));
        EXPECT_EQ(rig.result[kResultWindowWeight + w], w == 0 ? 1 : 0);
      }
      EXPECT_EQ(result(kResultPrimaryWindow, u16()), c.primary);
      EXPECT_EQ(result(kResultPrimaryWindowScore, u64()), c.primarySet);
      std::printf("[ figure ] primary %u secondary %u: frame %llu, primary set %llu, secondary set %llu\n",
                  unsigned(c.primary), unsigned(c.secondary), (unsigned long long)core.frameScore,
                  (unsigned long long)core.primarySet.score, (unsigned long long)core.secondarySet.score);
    }
  });
}

// A one-shot the host asks for, on a scene whose primary window (1) is
// sharp at 190 while the frame's (window 0, the only one with weight) is
// sharp at 60, with continuous focus on: while phase detection is off
// (status 0) the search steps on the frame's score; once it holds the lens
// (status 4), on the primary window's.
TEST(FocusHintFilter, OneShotEndsOnThePrimaryWindowWithPhaseDetection) {
  OnBoard([] {
    for (u32 status : {0u, 4u}) {
      SCOPED_TRACE(testing::Message() << "phase detection " << status);
      HintRig rig;
      rig.primary = 1;
      rig.windowSubject[0] = 60, rig.windowSubject[1] = 190;
      rig.lens = 0;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      rig.Pdaf(status, 0, 0);
      for (int i = 0; i < 3; ++i) rig.Frame();
      ASSERT_EQ(rig.af.OneShot(0, true), 0);
      bool seen = false;
      int const i = rig.FollowTheSearch(seen);
      CAFAFE const& core = *rig.af.Core(0);
      std::printf("[ figure ] phase detection %u: ended at %u after %d frames, %u samples\n", unsigned(status),
                  unsigned(rig.lens), i + 1, unsigned(core.scanCount));
      ASSERT_TRUE(seen);
      ASSERT_LT(i, 80) << "the search ended";
      EXPECT_NEAR(rig.lens, status != 0 ? 190 : 60, 6);
      EXPECT_EQ(core.positionScorePos, rig.lens) << "the reference is the end";
    }
  });
}

// The no-peak test weighs the one-shot's curve against the noise of the
// score it steps on. Here the search steps on the primary window (phase
// detection holding, status 4), which is noisy (5 % a frame) while the
// frame's window 0 is steady and sharp at 190: a flat primary window ends
// on the fallback, not on a noise top; a sharp one at 150 still ends there.
TEST(FocusHintFilter, NoPeakTestWeighsTheNoiseOfTheScoreTheSearchStepsOn) {
  OnBoard([] {
    struct Case {
      char const* name;
      int primarySubject;  // far past the stops: flat
      int expect;
    } const cases[] = {{"flat primary", 5000, sAFScanTuning{}.fallback}, {"primary sharp at 150", 150, 150}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      HintRig rig;
      rig.primary = 1;
      rig.windowSubject[0] = 190, rig.windowSubject[1] = c.primarySubject;
      rig.windowNoise[1] = 0.05;
      rig.lens = 0;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      rig.Pdaf(4, 0, 0);
      for (int i = 0; i < 16; ++i) rig.Frame();  // still frames: the noise is measured
      ASSERT_EQ(rig.af.OneShot(0, true), 0);
      bool seen = false;
      int const i = rig.FollowTheSearch(seen);
      CAFAFE const& core = *rig.af.Core(0);
      std::printf("[ figure ] %s, 5 %% noise: ended at %u after %d frames, %u samples, measured noise %.3f, peak %d\n",
                  c.name, unsigned(rig.lens), i + 1, unsigned(core.scanCount), double(core.ScoreNoise()),
                  int(core.peakFound));
      ASSERT_TRUE(seen);
      ASSERT_LT(i, 80) << "the search ended";
      EXPECT_NEAR(rig.lens, c.expect, 6);
      EXPECT_EQ(core.peakFound, c.primarySubject < 256);
    }
  });
}

}  // namespace

// The hint's armed timer: how long after arming it fires, by channel, the
// focus-now kind and whether a focus-now is pending. Each case gives the
// first 10 ms step at which it fires (0: not within 4 s).
TEST(FocusHintTimer, FiresByChannelAndKind) {
  struct Case {
    unsigned long channel;
    u32 kind;
    bool pending;
    u64 firstFires;
  } const cases[] = {
      {1, 1, true, 510000},   {1, 2, true, 510000},  {0, 1, true, 1510000}, {0, 2, true, 1510000},
      {1, 0, true, 1510000},  {0, 0, true, 1510000}, {0, 0, false, 1010000}, {1, 0, false, 1010000},
      {0, 1, false, 2510000}, {1, 2, false, 2510000}, {0, 3, true, 0},       {1, 7, false, 0},
  };
  for (Case const& c : cases) {
    u64 first = 0;
    for (u64 t = 0; t <= 4000000 && first == 0; t += 10000)
      if (CAFNorrow::HintTimerFires(t, c.channel, c.kind, c.pending)) first = t;
    EXPECT_EQ(first, c.firstFires) << "channel " << c.channel << " kind " << c.kind << " pending " << c.pending;
    // Once it fires, it keeps firing on later frames.
    if (first != 0) {
      EXPECT_TRUE(CAFNorrow::HintTimerFires(first + 1000000, c.channel, c.kind, c.pending));
    }
  }
}

// On the primary camera's frames, with continuous focus and the hint on, a
// focus-now not left to phase detection starts no search at once: it arms
// the hint's timer. Phase detection then moving the lens disarms it (and
// the request is no longer pending); candidate positions with a defocus
// start a search at once; nothing else keeps it armed. Off the primary
// camera's frames, or with continuous focus off, the request's search
// starts on the next frame as before.
TEST(FocusHintTimer, AFocusNowArmsTheTimerAndWhatDisarmsIt) {
  OnBoard([] {
    struct Case {
      char const* what;
      u8 primary, caf;
      u32 status;
      u8 defocus;
      s16 candidates;
      u8 armed, searching;
    } const cases[] = {
        {"nothing more", 1, 1, 1, 0, 0, 1, 0},
        {"phase detection moves the lens", 1, 1, 2, 0, 0, 0, 0},
        {"a defocus with candidates", 1, 1, 1, 1, 3, 0, 1},
        {"not the primary camera", 0, 1, 1, 0, 0, 0, 1},
        {"continuous focus off", 1, 0, 1, 0, 0, 0, 1},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      HintRig rig;
      rig.primaryCamera = c.primary;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, c.caf, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      rig.Pdaf(1, 0, 0);
      for (int i = 0; i < 20; ++i) rig.Frame();
      ASSERT_FALSE(rig.Searching());
      ASSERT_EQ(rig.af.HintArmed(0), 0);
      u8 req[44] = {};
      u32 const kind = 1, id = 9;
      std::memcpy(req + 20, &kind, 4);
      std::memcpy(req + 40, &id, 4);
      ASSERT_EQ(rig.af.FocusNow(0, req), 0);
      KS_delay(0, 2);
      rig.Frame();
      EXPECT_EQ(rig.af.HintArmed(0), c.primary && c.caf ? 1 : 0);
      EXPECT_EQ(rig.af.FocusNowDoneId(0), id) << "done with its frame all the same";
      rig.Pdaf(c.status, c.defocus, c.candidates);
      rig.Frame();
      rig.Frame();
      EXPECT_EQ(rig.af.HintArmed(0), c.armed);
      EXPECT_EQ(rig.Searching(), c.searching != 0);
    }
  });
}

// At 240 frames a second a focus-now of kind 1 or 2 sets phase
// detection's defocus and candidates aside; slower, or of kind 0, they
// stand.
TEST(FocusHintTimer, FastFramesSetPhaseDetectionsDefocusAsideForAFocusNow) {
  OnBoard([] {
    struct Case {
      u32 kind;
      u16 fps;
      bool cleared;
    } const cases[] = {{1, 240, true}, {2, 250, true}, {1, 120, false}, {0, 240, false}};
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " at " << c.fps << " fps");
      HintRig rig;
      rig.frameRate = u16(c.fps << 8);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      u8 req[44] = {};
      u32 const id = 9;
      std::memcpy(req + 20, &c.kind, 4);
      std::memcpy(req + 40, &id, 4);
      ASSERT_EQ(rig.af.FocusNow(0, req), 0);
      KS_delay(0, 2);
      rig.Pdaf(1, 1, 3);
      rig.Frame();
      CPDAFResult const* r = rig.af.PdafResult(0);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->defocusDetected, c.cleared ? 0 : 1);
      EXPECT_EQ(r->candidateCount, c.cleared ? 0 : 3);
    }
  });
}

// A plain focus-now (kind 0) armed on the hint's timer fires and starts its
// search even while the camera pans.
TEST(FocusHintTimer, AKindZeroFocusNowSearchesWhileTheCameraPans) {
  OnBoard([] {
    CMotionService motion("Servicesmotion", nullptr, 64, 4);
    CLensService lens("TESTLensService", nullptr, 64, 4);
    Characterise(lens);
    HintRig rig;
    rig.motion = &motion;
    rig.primaryCamera = 1;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
    rig.Pdaf(1, 0, 0);
    for (int i = 0; i < 20; ++i) rig.Frame();
    double yaw = 0;
    auto turn = [&] {
      yaw += 0.005;
      rig.attitude = _sQuaternion{std::cos(yaw / 2), 0, std::sin(yaw / 2), 0};
    };
    for (int i = 0; i < 12; ++i) turn(), rig.Frame();
    ASSERT_EQ(rig.result[AF_RESULT_AT(panning)], 1);
    u8 req[44] = {};
    u32 const kind = 0, id = 9;
    std::memcpy(req + 20, &kind, 4);
    std::memcpy(req + 40, &id, 4);
    ASSERT_EQ(rig.af.FocusNow(0, req), 0);
    KS_delay(0, 2);
    turn(), rig.Frame();
    ASSERT_EQ(rig.af.HintArmed(0), 1);
    int searched = 0;
    for (int i = 0; i < 30; ++i) {  // 100 ms apart
      KS_delay(0, 100);
      turn(), rig.Frame();
      searched += rig.Searching() ? 1 : 0;
    }
    EXPECT_GT(searched, 0) << "the pan held the focus-now's search";
    EXPECT_EQ(rig.af.HintArmed(0), 0);
  });
}

// A focus-now of a kind the timer has no rule for (3) never fires: once
// armed it stays armed, and the request pending, over 3 s of frames; no
// search starts, not even the hint's own when the subject moves; only a
// disarm (here phase detection moving the lens) ends it. A kind-0 request
// in its place fires and starts a search.
TEST(FocusHintTimer, AKindThreeFocusNowNeverFiresAndWaitsForADisarm) {
  OnBoard([] {
    for (u32 const kind : {0u, 3u}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind);
      HintRig rig;
      rig.primaryCamera = 1;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      rig.Pdaf(1, 0, 0);
      for (int i = 0; i < 20; ++i) rig.Frame();
      ASSERT_FALSE(rig.Searching());
      u8 req[44] = {};
      u32 const id = 9;
      std::memcpy(req + 20, &kind, 4);
      std::memcpy(req + 40, &id, 4);
      ASSERT_EQ(rig.af.FocusNow(0, req), 0);
      KS_delay(0, 2);
      rig.Frame();
      ASSERT_EQ(rig.af.HintArmed(0), 1);
      int searched = 0, armed = 0;
      for (int i = 0; i < 30; ++i) {  // 100 ms apart
        KS_delay(0, 100);
        rig.Frame();
        searched += rig.Searching() ? 1 : 0;
        armed += rig.af.HintArmed(0);
      }
      std::printf("[ figure ] kind %u: armed on %d of 30 frames over 3 s, searching on %d\n", unsigned(kind), armed,
                  searched);
      if (kind == 0) {
        EXPECT_GT(searched, 0) << "the timer did not fire";
        EXPECT_EQ(rig.af.HintArmed(0), 0);
        continue;
      }
      EXPECT_EQ(armed, 30);
      EXPECT_EQ(searched, 0);
      // Pending, the request holds back the hint's own starts too: the
      // subject moving starts no search.
      u32 const starts = rig.af.HintStarts(0);
      rig.subject = 140;
      for (int i = 0; i < 40; ++i) {
        rig.Frame();
        searched += rig.Searching() ? 1 : 0;
      }
      std::printf("[ figure ] kind 3, the subject moved: %u hint starts, searching on %d frames\n",
                  unsigned(rig.af.HintStarts(0) - starts), searched);
      EXPECT_GT(rig.af.HintStarts(0), starts) << "the hint saw no change";
      EXPECT_EQ(searched, 0);
      EXPECT_EQ(rig.af.HintArmed(0), 1);
      rig.Pdaf(2, 0, 0);
      rig.Frame();
      EXPECT_EQ(rig.af.HintArmed(0), 0) << "phase detection moving the lens disarms it";
    }
  });
}

// What hands the start to a contrast search past the timer, on a table:
// phase detection's request needs no defocus and continuous focus on; a
// focus-now left to phase detection goes to contrast unless it waits for
// phase detection and phase detection is not idle. The request comes
// first.
TEST(FocusHintTimer, WhatHandsTheStartToAContrastSearch) {
  struct Case {
    bool requests, defocus, caf, pdafFocusNow, waitPdaf;
    u32 state;
    u8 expected;
  } const cases[] = {
      {true, false, true, false, false, 1, CAFNorrow::kHintContrastRequest},
      {true, true, true, false, false, 1, CAFNorrow::kHintNone},
      {true, false, false, false, false, 1, CAFNorrow::kHintNone},
      {true, false, true, true, true, 1, CAFNorrow::kHintContrastRequest},
      {true, true, true, true, false, 1, CAFNorrow::kHintPdafFocusNow},
      {false, false, true, true, false, 2, CAFNorrow::kHintPdafFocusNow},
      {false, false, false, true, false, 4, CAFNorrow::kHintPdafFocusNow},
      {false, false, true, true, true, 0, CAFNorrow::kHintPdafFocusNow},
      {false, false, true, true, true, 1, CAFNorrow::kHintNone},
      {false, true, true, true, true, 4, CAFNorrow::kHintNone},
      {false, false, true, false, false, 0, CAFNorrow::kHintNone},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(CAFNorrow::HintHandOver(c.requests, c.defocus, c.caf, c.pdafFocusNow, c.waitPdaf, c.state), c.expected)
        << "request " << c.requests << " defocus " << c.defocus << " caf " << c.caf << " pdaf focus-now "
        << c.pdafFocusNow << " wait " << c.waitPdaf << " state " << c.state;
  }
}

// Through the filter, with the timer armed by a focus-now that never fires
// (kind 3): phase detection asking for a contrast search while it sees no
// defocus, or a focus-now left to phase detection that does not wait for
// it or finds it idle, disarms the timer and starts a search on the next
// frame; asked while a defocus is seen, or by a focus-now that waits for
// phase detection holding the lens, neither happens (phase detection
// takes the request).
TEST(FocusHintTimer, PhaseDetectionRequestOrFocusNowDisarmsAndStartsASearch) {
  OnBoard([] {
    struct Case {
      char const* what;
      u32 status;
      u8 defocus, requestContrast;
      bool pdafFocusNow;
      u8 waitPdaf;
      u8 armed, searching;
    } const cases[] = {
        {"nothing new", 1, 0, 0, false, 0, 1, 0},
        {"phase detection asks for a contrast search", 1, 0, 1, false, 0, 0, 1},
        {"it asks while it sees a defocus", 1, 1, 1, false, 0, 1, 0},
        {"a focus-now for phase detection that does not wait for it", 1, 0, 0, true, 0, 0, 1},
        {"one that waits for it, phase detection holding", 1, 0, 0, true, 1, 1, 0},
        {"one that waits for it, phase detection idle", 0, 0, 0, true, 1, 0, 1},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      HintRig rig;
      rig.primaryCamera = 1;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
      rig.Pdaf(1, 0, 0);
      for (int i = 0; i < 20; ++i) rig.Frame();
      ASSERT_FALSE(rig.Searching());
      u8 req[44] = {};
      u32 const kind = 3;
      u32 id = 9;
      std::memcpy(req + 20, &kind, 4);
      std::memcpy(req + 40, &id, 4);
      ASSERT_EQ(rig.af.FocusNow(0, req), 0);
      KS_delay(0, 2);
      rig.Frame();
      ASSERT_EQ(rig.af.HintArmed(0), 1);
      if (c.pdafFocusNow) {
        req[12] = 1, req[13] = c.waitPdaf;
        id = 10;
        std::memcpy(req + 40, &id, 4);
        ASSERT_EQ(rig.af.FocusNow(0, req), 0);
        KS_delay(0, 2);
      }
      rig.Pdaf(c.status, c.defocus, 0, 0, c.requestContrast);
      int searched = 0;
      for (int i = 0; i < 10; ++i) {
        rig.Frame();
        searched += rig.Searching() ? 1 : 0;
      }
      EXPECT_EQ(rig.af.HintArmed(0), c.armed);
      EXPECT_EQ(searched != 0, c.searching != 0);
    }
  });
}

// Phase detection keeps asking for a contrast search in every record: the
// search it started is not started again while it runs, and ends.
TEST(FocusHintTimer, ARepeatedContrastRequestLetsTheRunningSearchEnd) {
  OnBoard([] {
    HintRig rig;
    rig.primaryCamera = 1;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 1, -1), 0);
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x741, 1, -1), 0);
    rig.Pdaf(1, 0, 0);
    for (int i = 0; i < 20; ++i) rig.Frame();
    ASSERT_FALSE(rig.Searching());
    rig.subject = 140;
    int frames = 0;
    bool seen = false, ended = false;
    for (; frames < 80 && !ended; ++frames) {
      rig.Pdaf(1, 0, 0, 0, 1);
      rig.Frame();
      if (rig.Searching()) seen = true;
      else ended = seen;
    }
    std::printf("[ figure ] contrast search asked for on every frame: ended after %d frames, lens %u (subject 140)\n",
                frames, unsigned(rig.lens));
    ASSERT_TRUE(ended) << "the search never ended";
    EXPECT_NEAR(rig.lens, 140, 8);
  });
}

// Without the hint, phase detection at rest asking for a contrast search
// starts one; its kind is the continuous-focus variant's (0x701 = 2: one-
// shot, 3: peak tracking), or with variant 0 the result's scene class's.
TEST(ContrastSearchStart, TheRequestStartsTheKindTheVariantOrTheSceneClassGives) {
  OnBoard([] {
    struct Case {
      char const* what;
      u32 caf;  // property 0x701
      u32 scene, status;
      u8 defocus;
      u8 kind;  // 0: no search
    } const cases[] = {
        {"scene class 0", 1, 0, 1, 0, CAFNorrow::kStartOneShot},
        {"scene class 1", 1, 1, 1, 0, CAFNorrow::kStartOneShot},
        {"scene class 2", 1, 2, 1, 0, CAFNorrow::kStartPeakTracking},
        {"scene class 3", 1, 3, 1, 0, CAFNorrow::kStartPeakTracking},
        {"scene class 4", 1, 4, 1, 0, CAFNorrow::kStartOneShot},
        {"variant 1 over scene class 2", 2, 2, 1, 0, CAFNorrow::kStartOneShot},
        {"variant 2 over scene class 0", 3, 0, 1, 0, CAFNorrow::kStartPeakTracking},
        {"phase detection off (state 0)", 1, 0, 0, 0, CAFNorrow::kStartOneShot},
        {"a defocus reported", 1, 0, 1, 1, 0},
        {"phase detection holding (state 4)", 1, 2, 4, 0, 0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      HintRig rig;
      rig.primaryCamera = 1;
      rig.sceneClass = c.scene;
      ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, c.caf, -1), 0);
      rig.Pdaf(c.status, 0, 0);
      for (int i = 0; i < 20; ++i) rig.Frame();
      CAFAFE const* core = rig.af.Core(0);
      ASSERT_FALSE(rig.Searching() || core->peakTracking != 0) << "a search before the request";
      rig.subject = 140;
      rig.Pdaf(c.status, c.defocus, 0, 0, 1);
      bool oneShot = false, tracking = false;
      for (int i = 0; i < 3; ++i) {
        rig.Frame();
        oneShot |= rig.Searching();
        tracking |= core->peakTracking != 0;
      }
      EXPECT_EQ(oneShot, c.kind == CAFNorrow::kStartOneShot);
      EXPECT_EQ(tracking, c.kind == CAFNorrow::kStartPeakTracking);
      if (c.kind != 0) {
        EXPECT_EQ(rig.af.StartKindOf(0), c.kind);
      }
    }
  });
}

// A request repeated on every frame with peak tracking chosen starts no
// second track while one runs, and the track ends near the subject.
TEST(ContrastSearchStart, APeakTrackingStartRunsToItsEnd) {
  OnBoard([] {
    HintRig rig;
    rig.primaryCamera = 1;
    ASSERT_EQ(rig.af.PropertyWrite(0, 0x701, 3, -1), 0);
    rig.Pdaf(1, 0, 0);
    for (int i = 0; i < 20; ++i) rig.Frame();
    rig.subject = 120;
    CAFAFE const* core = rig.af.Core(0);
    int frames = 0;
    bool seen = false, ended = false;
    for (; frames < 120 && !ended; ++frames) {
      rig.Pdaf(1, 0, 0, 0, 1);
      rig.Frame();
      if (core->peakTracking != 0) seen = true;
      else ended = seen;
      ASSERT_FALSE(rig.Searching()) << "a one-shot search with peak tracking chosen";
    }
    std::printf("[ figure ] peak tracking asked for by phase detection: ended after %d frames, lens %u (subject 120)\n",
                frames, unsigned(rig.lens));
    ASSERT_TRUE(ended) << "the track never ended";
    EXPECT_NEAR(rig.lens, 120, 8);
  });
}

// The track's adaptive steps (0x744) with history buffers: the frames
// carry no tuning steps, so the track refuses them once in the log and
// runs frame for frame as without them.
TEST(ContrastSearchStart, AdaptivePeakTrackingWithoutTuningStepsRunsAsWithout) {
  OnBoard([] {
    struct Run {
      std::vector<u16> lens;
      std::string log;
    };
    auto track = [](u32 adaptive) {
      Run r;
      HintRig rig;
      rig.primaryCamera = 1;
      EXPECT_EQ(rig.af.AllocateAFHistoryBuffers(0, 1, true), 0);
      EXPECT_EQ(rig.af.PropertyWrite(0, 0x744, adaptive, -1), 0);
      EXPECT_EQ(rig.af.PropertyWrite(0, 0x701, 3, -1), 0);
      rig.Pdaf(1, 0, 0);
      for (int i = 0; i < 20; ++i) rig.Frame();
      rig.subject = 120;
      fwtest::LogText().clear();
      CAFAFE const* core = rig.af.Core(0);
      bool seen = false;
      for (int frames = 0; frames < 120; ++frames) {
        rig.Pdaf(1, 0, 0, 0, 1);
        rig.Frame();
        r.lens.push_back(rig.lens);
        if (core->peakTracking != 0) seen = true;
        else if (seen) break;
        EXPECT_FALSE(core->ptAdaptive);
      }
      EXPECT_TRUE(seen) << "no track";
      r.log = fwtest::LogText();
      return r;
    };
    Run const plain = track(0), refused = track(1);
    EXPECT_EQ(plain.lens, refused.lens);
    EXPECT_NEAR(refused.lens.back(), 120, 8);
    EXPECT_EQ(plain.log.find("no tuning steps"), std::string::npos);
    size_t const at = refused.log.find("no tuning steps");
    EXPECT_NE(at, std::string::npos) << refused.log;
    EXPECT_EQ(refused.log.find("no tuning steps", at + 1), std::string::npos) << "logged once";
  });
}

TEST(ContrastSearchStart, PeakTrackingStartsTowardsWhatPhaseDetectionSays) {
  struct Case {
    u32 status;
    s16 position;
    float target;
    s16 count;
    u8 first, second;
    u32 direction;
  } const cases[] = {
      {1, 100, 120.0f, 0, 0, 0, 1}, {1, 100, 80.0f, 0, 0, 0, 2},  {1, 100, 100.0f, 0, 0, 0, 0},
      {2, 100, 120.0f, 0, 0, 0, 0}, {4, 100, 120.0f, 2, 90, 60, 2}, {1, 100, 80.0f, 2, 60, 90, 1},
      {1, 100, 80.0f, 2, 70, 70, 0}, {1, 100, 80.0f, 1, 70, 0, 0},
  };
  for (Case const& c : cases) {
    CPDAFResult r{};
    r.status = c.status, r.position = c.position, r.lensTarget = c.target, r.candidateCount = c.count;
    r.candidatePositions[0] = c.first, r.candidatePositions[1] = c.second;
    EXPECT_EQ(CAFNorrow::StartDirection(&r), c.direction)
        << "state " << c.status << ", at " << c.position << ", target " << c.target << ", " << c.count << " candidates";
  }
  EXPECT_EQ(CAFNorrow::StartDirection(nullptr), 0u);
}
