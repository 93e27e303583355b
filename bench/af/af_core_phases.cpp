// One frame of the contrast focus core, with callgrind's collection switched
// on around it only. The scores are those of a scene of 16 windows whose
// subjects lie at different distances (each window's curve peaks at its own
// lens position over a floor, with a little fixed noise):
//   scan            a frame of a one-shot scan (its fourth sample), one score
//   scan-matrix     the same in matrix mode: the per-window tables and the
//                   windows' early-out test
//   scan-end-matrix the frame that ends a matrix-mode scan (the estimator)
//   scan-adaptive   a frame of an adaptive scan after its jitter (the step
//                   from the band-2 and band-3 curves)
//   track           a frame of a peak-tracking search
//   track-end       the frame that ends a track's search past its peak (the
//                   estimate over the tracking history)
//   score           the filter's score of a 16-window statistics record
#include <valgrind/callgrind.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filters/AF/CAFAFE.h"
#include "filters/AF/CAFNorrow.h"

namespace {

// With "wall" after the phase, the measured call runs 200 times more outside
// callgrind and its mean wall time is printed, divided by the frames one run
// takes (a scan's runs set up a scan and take its frames up to the measured
// one).
template <class F>
void Wall(bool on, F&& f, int frames = 1) {
  if (!on) return;
  constexpr int kRuns = 200;
  auto const t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) f();
  double const us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  std::printf("wall: %.2f us a frame\n", us / kRuns / frames);
}

u64 WindowScore(u32 w, u16 p) {
  double const peak = 40 + 9.0 * w, d = (p - peak) / 28.0;
  u32 const noise = (w * 2654435761u + p * 40503u) % 300;
  return u64(3000 + 120000 * std::exp(-d * d) + noise);
}

struct Scan {
  std::vector<u64> window = std::vector<u64>(kAFMaxScanSteps * 16);
  u8 weights[16], active[16];
  u64 perWindow[16];
  CAFAFE core;
  u16 at = 0;
  bool bands = false;
  explicit Scan(bool matrix, bool adaptive = false) {
    for (u32 w = 0; w < 16; ++w) weights[w] = 1, active[w] = 1;
    if (matrix) {
      core.focusMode = 1;
      core.AttachScanTables(window.data(), nullptr, nullptr);
    }
    if (adaptive) {
      // The jitter start (attempts past the restart limit) with the
      // tuning's steps, from the lens at 100.
      CAFAFE::sSingleAFFlags f;
      f.adaptiveScan = f.jitterStart = true;
      CAFAFE::sJitterFrame words;
      words.smallStep = 10, words.mediumStep = 20, words.largeStep = 30;
      words.attemptCount = 9;
      core.SetSingleAF(f, words, 0);
      bands = true;
      at = 100;
    }
    core.OneShotStart(at);
  }
  u64 total = 0;
  // The frame's scores at the lens position `at` (outside the count).
  void Scores() {
    total = 0;
    for (u32 w = 0; w < 16; ++w) total += perWindow[w] = WindowScore(w, at);
  }
  bool Frame() {
    Scores();
    return Step();
  }
  // The core's part of a frame; true while the scan goes on.
  bool Step() {
    u64 band[kAFBands][16] = {};
    for (u32 w = 0; w < 16; ++w) band[2][w] = band[3][w] = perWindow[w];
    core.SetFrameScores(perWindow, active, weights, bands ? band : nullptr);
    u16 target = at;
    if (core.Step(total / 16, at, &target)) at = target;
    return core.oneShot != CAFAFE::kIdle && core.oneShot != CAFAFE::kDone && core.oneShot != CAFAFE::kEnded;
  }
};

// A statistics record of 16 enabled AF windows after a short misc block.
std::vector<u8> Record() {
  u32 const misc = 0x480;
  std::vector<u8> rec(misc + 64 + 16 * 128, 0);
  std::memcpy(rec.data() + 0x3E0, &misc, 4);
  for (u32 w = 0; w < 16; ++w) rec[0x094 + w] = 1;
  // Each window 128 x 96 pixels (width << 16 | height).
  for (u32 w = 0; w < 16; ++w) {
    u32 const dims = 128u << 16 | 96u;
    std::memcpy(rec.data() + 0x044 + 4 * w, &dims, 4);
  }
  u16 const sum = 1u << 2;
  std::memcpy(rec.data() + 0x10A, &sum, 2);
  for (u32 w = 0; w < 16; ++w)
    for (u32 j = 0; j < 7; ++j) {
      u64 const v = j == 6 ? u64(1) << 20 : WindowScore(w, 100) * (j + 1);
      std::memcpy(rec.data() + misc + 64 + w * 128 + 8 * j, &v, 8);
    }
  return rec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const phase = argc > 1 ? argv[1] : "";
  bool const wall = argc > 2 && std::string(argv[2]) == "wall";
  if (phase == "scan" || phase == "scan-matrix") {
    bool const matrix = phase == "scan-matrix";
    auto s = std::make_unique<Scan>(matrix);
    for (int i = 0; i < 3; ++i) s->Frame();
    s->Scores();
    CALLGRIND_START_INSTRUMENTATION;
    s->Step();
    CALLGRIND_STOP_INSTRUMENTATION;
    Wall(wall, [&] {
      auto t = std::make_unique<Scan>(matrix);
      for (int i = 0; i < 4; ++i) t->Frame();
    }, 4);
    std::printf("%s: frame 4 of a 16-window scan, lens to %u\n", phase.c_str(), s->at);
    return 0;
  }
  if (phase == "scan-adaptive") {
    auto s = std::make_unique<Scan>(false, true);
    for (int i = 0; i < 6; ++i) s->Frame();
    s->Scores();
    CALLGRIND_START_INSTRUMENTATION;
    s->Step();
    CALLGRIND_STOP_INSTRUMENTATION;
    Wall(wall, [&] {
      auto t = std::make_unique<Scan>(false, true);
      for (int i = 0; i < 7; ++i) t->Frame();
    }, 7);
    std::printf("scan-adaptive: frame 7 (the jitter's four, then the scan), lens to %u, step %u\n", s->at,
                unsigned(s->core.stepSize));
    return 0;
  }
  if (phase == "scan-end-matrix") {
    auto s = std::make_unique<Scan>(true);
    // Up to the frame the scan ends on, then that frame.
    int frames = 0;
    for (;; ++frames) {
      Scan probe(true);
      for (int i = 0; i < frames; ++i) probe.Frame();
      if (!probe.Frame()) break;
    }
    for (int i = 0; i < frames; ++i) s->Frame();
    s->Scores();
    CALLGRIND_START_INSTRUMENTATION;
    s->Step();
    CALLGRIND_STOP_INSTRUMENTATION;
    Wall(wall, [&] {
      auto t = std::make_unique<Scan>(true);
      for (int i = 0; i <= frames; ++i) t->Frame();
    }, frames + 1);
    std::printf("scan-end-matrix: frame %d ends the scan on %u (%u samples)\n", frames + 1, s->core.lensPosition,
                s->core.scanCount);
    return 0;
  }
  if (phase == "track") {
    static u32 const speeds[22] = {4, 8, 4, 8, 4, 8, 4, 8, 4, 8, 4, 8, 4, 8, 4, 8, 4, 8, 4, 8, 4, 8};
    auto core = std::make_unique<CAFAFE>();
    core->SetPeakTrackingSpeedTable(speeds);
    u16 at = 60;
    core->PeakTrackingStart(at, 0, 5);
    u64 total = 0;
    auto scores = [&] {
      total = 0;
      for (u32 w = 0; w < 16; ++w) total += WindowScore(w, at);
    };
    auto step = [&] {
      u16 target = at;
      if (core->PeakTrackingStep(total / 16, at, &target)) at = target;
    };
    auto frame = [&] {
      scores();
      step();
    };
    for (int i = 0; i < 5; ++i) frame();
    scores();
    CALLGRIND_START_INSTRUMENTATION;
    step();
    CALLGRIND_STOP_INSTRUMENTATION;
    Wall(wall, frame);
    std::printf("track: frame 6 of a peak track, lens at %u\n", at);
    return 0;
  }
  if (phase == "track-end") {
    static u32 const speeds[22] = {4, 8, 4, 8, 4, 8, 4, 8, 4, 8, 4, 8, 4, 8, 4, 8, 4, 8, 4, 8, 4, 8};
    struct Track {
      std::unique_ptr<CAFAFE> core = std::make_unique<CAFAFE>();
      u16 at = 60;
      Track() {
        core->SetPeakTrackingSpeedTable(speeds);
        core->PeakTrackingStart(at, 0, 5);
      }
      u64 Score() const {
        u64 total = 0;
        for (u32 w = 0; w < 16; ++w) total += WindowScore(w, at);
        return total / 16;
      }
      // One frame; true when it ended the search past its peak.
      bool Frame() {
        bool const searching = core->peakTracking == CAFAFE::kPtSearch;
        u16 target = at;
        if (core->PeakTrackingStep(Score(), at, &target)) at = target;
        return searching && core->peakTracking == CAFAFE::kPtMove;
      }
    };
    // The frame that passes the peak, found on a first track; a second one
    // runs the frames before it and measures that frame.
    int frames = 0;
    {
      Track first;
      while (frames < 200 && !first.Frame()) ++frames;
    }
    Track t;
    for (int i = 0; i < frames; ++i) t.Frame();
    u64 const s0 = t.Score();
    u16 target = t.at;
    CALLGRIND_START_INSTRUMENTATION;
    t.core->PeakTrackingStep(s0, t.at, &target);
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("track-end: frame %d passes the peak (%u samples), lens to %u\n", frames + 1, t.core->hillTrackCount,
                t.core->ptMoveTarget);
    Wall(wall, [&] {
      Track r;
      for (int i = 0; i <= frames; ++i) r.Frame();
    }, frames + 1);
    return 0;
  }
  if (phase == "score") {
    std::vector<u8> const rec = Record();
    u8 weights[16], active[16];
    for (u32 w = 0; w < 16; ++w) weights[w] = 1;
    u64 perWindow[16], bands[kAFBands][16];
    u64 score = 0;
    CALLGRIND_START_INSTRUMENTATION;
    score = CAFNorrow::Score(rec.data(), rec.size(), weights, perWindow, active, bands);
    CALLGRIND_STOP_INSTRUMENTATION;
    Wall(wall, [&] { score += CAFNorrow::Score(rec.data(), rec.size(), weights, perWindow, active, bands); });
    std::printf("score: 16 windows, score %llu\n", (unsigned long long)score);
    return 0;
  }
  std::printf("phases: scan, scan-matrix, scan-end-matrix, scan-adaptive, track, track-end, score\n");
  return 1;
}
