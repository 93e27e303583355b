// The camera world's raw render of one full-size frame (3264 x 2456, 10
// bits, noise on): a grey card, the colour chart in focus and blurred, and a
// vignetted card; then light that changes in time (the card under 50 Hz
// flicker, rows 15 us apart; the card with a moving patch) and the chart
// under a fluorescent tube. Prints the wall time a frame and the frames a wall second
// for each, and what that makes of streaming at 29.97 frames a second,
// every frame rendered: virtual seconds a wall second for one camera and for
// four (the render is nearly all of a streamed frame's time); under callgrind (bench/render-frames.sh) each scene's
// frames are dumped as the scene's name, for their instruction counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "world.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

int main(int argc, char** argv) {
  long frames = argc > 1 ? std::atol(argv[1]) : 5;
  if (frames <= 0) {
    std::fprintf(stderr, "usage: render_bench [FRAMES]\n");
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
  double perCamera = 1.0 / (29.97 * firstSeconds);
  std::printf(
      "streaming full-size grey card frames at 29.97 fps: %.3f virtual s per wall s for one camera, %.3f for "
      "four\n",
      perCamera, perCamera / 4);
  return keep > 0 ? 0 : 1;
}
