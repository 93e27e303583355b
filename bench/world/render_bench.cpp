// The camera world's raw render of one full-size frame (3264 x 2456, 10
// bits, noise on): a grey card, the colour chart in focus and blurred, and a
// vignetted card; then light that changes in time (the card under 50 Hz
// flicker, rows 15 us apart; the card with a moving patch) and the chart
// under a fluorescent tube. Prints the wall time a frame and the frames a wall second
// for each, and what that makes of streaming at 29.97 frames a second,
// every frame rendered: virtual seconds a wall second for one camera and for
// four (the render is nearly all of a streamed frame's time); under callgrind (bench/render-frames.sh) each scene's
// frames are dumped as the scene's name, for their instruction counts.
// Last, the face render: the faces scene (three still faces on a grey room)
// against the same room without its faces, at the binned size the face
// streams use (1632 x 924) and at full size, on one worker; the difference
// is what drawing the faces costs a frame (the faces' pixels and the rows
// they make the render light anew). "faces" after the frames runs this part
// alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "background.h"
#include "world.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

int main(int argc, char** argv) {
  long frames = argc > 1 ? std::atol(argv[1]) : 5;
  bool const facesOnly = argc > 2 && std::strcmp(argv[2], "faces") == 0;
  if (frames <= 0 || (argc > 2 && !facesOnly)) {
    std::fprintf(stderr, "usage: render_bench [FRAMES [faces]]   (faces: the face render alone)\n");
    return 2;
  }
  world::Illuminant steady{5000, 400}, flicker = steady, tube = steady;
  flicker.mainsHz = 50;
  flicker.flickerDepth = 0.5;
  tube.colourTemperature = 4100;
  tube.spectrum = world::LightSpectrum::kFluorescent;
  world::Scene patched;
  patched.patch = {0.2, 0.2, 0.3, 0.5, 1.0, 0, 0.9};
  struct Case {
    char const* name;
    world::Scene scene;
    world::Illuminant light;
  } const cases[] = {
      {"grey-card", {}, steady},
      {"chart", {world::SceneKind::kColourChart}, steady},
      {"chart-blurred", {world::SceneKind::kColourChart, 0.18, 0.01}, steady},
      {"card-vignetted", {world::SceneKind::kGreyCard, 0.18, 0, 0.4}, steady},
      {"card-flicker", {}, flicker},
      {"card-patch", patched, steady},
      {"chart-tube", {world::SceneKind::kColourChart}, tube},
  };
  world::RawRequest rq;
  rq.width = 3264;
  rq.height = 2456;
  rq.exposureSeconds = 0.01;
  rq.bitDepth = 10;
  rq.lineSeconds = 15e-6;
  std::vector<uint16_t> px(size_t(rq.width) * rq.height);
  double keep = 0, firstSeconds = 0;
  for (auto const& c : cases) {
    if (facesOnly) break;
    auto t0 = std::chrono::steady_clock::now();
    CALLGRIND_TOGGLE_COLLECT;
    for (long i = 0; i < frames; ++i) {
      rq.seed = uint64_t(i + 1);
      rq.frameStartSeconds = i / 29.97;
      keep += world::RenderRaw(c.scene, c.light, rq, px.data(), rq.width * 2);
    }
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(c.name);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-15s %8.1f ms a frame, %6.2f frames a wall second\n", c.name, s * 1e3 / frames, frames / s);
    if (&c == cases) firstSeconds = s / frames;
  }
  double perCamera = firstSeconds > 0 ? 1.0 / (29.97 * firstSeconds) : 0;
  if (!facesOnly)
    std::printf(
      "streaming full-size grey card frames at 29.97 fps: %.3f virtual s per wall s for one camera, %.3f for "
      "four\n",
      perCamera, perCamera / 4);

  // The face render, one worker: each frame of the faces scene and of the
  // faceless room rendered in turn, the least and the mean wall time a frame
  // of each (the least is the steadier figure on a loaded machine).
  unsigned const workers = world::SetWorkers(1);
  world::Scene const faces = world::FacesScene();
  world::Scene room = faces;
  for (auto& f : room.faces) f.height = 0;
  struct Size {
    char const* name;
    uint32_t width, height;
    char const* dumps[2];  // callgrind's names of the two scenes' frames
  } const sizes[] = {{"binned", 1632, 924, {"faces-binned", "room-binned"}},
                     {"full", 3264, 2456, {"faces-full", "room-full"}}};
  for (auto const& z : sizes) {
    world::RawRequest r = rq;
    r.width = z.width, r.height = z.height;
    world::Scene const* const scenes[2] = {&faces, &room};
    double least[2] = {1e30, 1e30}, total[2] = {0, 0};
    for (int which = 0; which < 2; ++which) {
      CALLGRIND_TOGGLE_COLLECT;
      for (long i = 0; i < frames; ++i) {
        r.seed = uint64_t(i + 1);
        r.frameStartSeconds = i / 29.97;
        auto const t0 = std::chrono::steady_clock::now();
        keep += world::RenderRaw(*scenes[which], steady, r, px.data(), r.width * 2);
        double const s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        least[which] = std::min(least[which], s), total[which] += s;
      }
      CALLGRIND_TOGGLE_COLLECT;
      [[maybe_unused]] char const* const dump = z.dumps[which];
      CALLGRIND_DUMP_STATS_AT(dump);
    }
    double const mean[2] = {total[0] / frames, total[1] / frames};
    std::printf("face render, %s %u x %u, one worker: faces %.2f ms a frame (least %.2f), the room without them %.2f "
                "(least %.2f): the faces %.2f ms a frame (least against least %.2f, %.1f%% of the frame)\n",
                z.name, z.width, z.height, mean[0] * 1e3, least[0] * 1e3, mean[1] * 1e3, least[1] * 1e3,
                (mean[0] - mean[1]) * 1e3, (least[0] - least[1]) * 1e3, 100 * (least[0] - least[1]) / least[0]);
  }
  world::SetWorkers(workers);
  return keep > 0 ? 0 : 1;
}
