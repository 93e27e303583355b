// Main-thread cost of a pointer event, of a display frame, and of a morph frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include "Layerwerk/Animator.h"
#include "SKVDHarness.h"
#include "Virtclock/RunLoop.h"

namespace {
SKVDHarness& harness() {
  static SKVDHarness* h = [] {
    SKVDHarnessOptions o;
    o.width = 1024;
    o.height = 768;
    auto* x = new SKVDHarness(o);
    x->boot();
    x->pointer(100, 100);
    x->runFor(0.5);
    return x;
  }();
  return *h;
}
}  // namespace

// One pointer event: intake, velocity, visibility, state build-up and the renderer's update.
static void BM_PointerEvent(benchmark::State& state) {
  auto& h = harness();
  double t = 0;
  for (auto _ : state) {
    t += 1.0 / 120;
    MainRunLoop::main().runFor(1.0 / 1000);  // time moves between events
    h.pointer(100 + 50 * std::sin(t), 100 + 50 * std::cos(t), 0, 0, kHvwPointerSourceMouse, 1, 1);
  }
}
BENCHMARK(BM_PointerEvent);

// One display frame of main-thread work: the springs' presentation values and luminance sampling.
static void BM_DisplayFrame(benchmark::State& state) {
  auto& h = harness();
  h.pointer(300, 300, 0, 0, kHvwPointerSourceMouse, 5, 5);
  for (auto _ : state) {
    LmAnimator::shared().tick();
    _ZvLumaTrackingBackdropView::sampleAll();
  }
}
BENCHMARK(BM_DisplayFrame);

// Compositing a 1024x768 frame with the stand-in render server (Cairo).
static void BM_RenderComposite(benchmark::State& state) {
  auto& h = harness();
  for (auto _ : state) benchmark::DoNotOptimize(h.render());
}
BENCHMARK(BM_RenderComposite)->Unit(benchmark::kMillisecond);

// One frame of a running morph: nine timelines evaluated and presented.
static void BM_MorphFrame(benchmark::State& state) {
  auto v = SKVDPointerShapeMorphingView::make();
  v->setPath(ZvBezierPath::bezierPathWithRoundedRect(TrRect(-9.5, -9.5, 19, 19), 9.5), false, nullptr);
  v->setPath(ZvBezierPath::bezierPathWithRoundedRect(TrRect(-50, -20, 100, 40), 8), true, nullptr);
  double p = 0;
  for (auto _ : state) {
    p = p >= 1 ? 0 : p + 0.01;
    v->presentProgress(p);
  }
}
BENCHMARK(BM_MorphFrame);

BENCHMARK_MAIN();
