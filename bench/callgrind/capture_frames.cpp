// Firmware time per frame in capture: one camera (the IMX229 model) streams
// at 30 frames per second through this generation's capture object on the
// booted board, frames not kept and the interface's DMA cut to a 64 x 48
// window, so that the figure is the capture's frame loop and the board
// rather than the model's rendering of full frames; the pipeline's end waits
// on the output pipe, as a pipeline task does. After a warm-up, N
// frames (the argument, 1000 by default) are measured: their wall time, and
// under callgrind (bench/capture-frames.sh) their instructions, dumped as
// "frames".
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <board/sim.h>

#include "CaptureStreamRig.h"
#include "fwtest/board.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

int main(int argc, char** argv) {
  static long frames = argc > 1 ? std::atol(argv[1]) : 1000;
  if (frames <= 0) {
    std::fprintf(stderr, "usage: capture_frames [FRAMES]\n");
    return 2;
  }
  static double seconds = 0;
  static size_t measured = 0;
  static board::Time virtualSpan = 0;
  static uint64_t sensorFrames = 0;
  fwtest::Board b;
  capturerig::World world(false);
  bool ran = b.RunInTask(
      [] {
        capturerig::Rig rig;
        isp::Sif(0).keepCaptures = false;
        rig.Up();
        rig.cap->InitFrameRateSet((unsigned long)rig.cap->FirstChannel(), 30 * 256);
        rig.StreamOn();
        rig.WaitMessages(5, 2000);
        rig.TinyWindow();
        rig.Idle(100);
        size_t const start = rig.messages;
        uint64_t const seen0 = isp::Sif(0).FramesSeen();
        board::Time const v0 = board::Now();
        auto const t0 = std::chrono::steady_clock::now();
        CALLGRIND_TOGGLE_COLLECT;
        while (rig.messages - start < (size_t)frames && rig.NextFrame(200)) {
        }
        CALLGRIND_TOGGLE_COLLECT;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        virtualSpan = board::Now() - v0;
        measured = rig.messages - start;
        sensorFrames = isp::Sif(0).FramesSeen() - seen0;
        CALLGRIND_DUMP_STATS_AT("frames");
        rig.StreamOff();
        rig.Idle(50);
      },
      {}, (board::Time)(frames / 30 + 20) * board::kSecond);
  b.Shutdown();
  if (!ran || measured < (size_t)frames) {
    std::printf("capture: %zu of %ld frames delivered\n", measured, frames);
    return 1;
  }
  std::printf("frames: %zu\n", measured);
  std::printf("capture: %zu frames delivered of %llu the interface saw, %.3f s virtual (%.1f frames a second), %.1f us "
              "wall per frame\n",
              measured, (unsigned long long)sensorFrames, double(virtualSpan) / double(board::kSecond),
              double(measured) * double(board::kSecond) / double(virtualSpan), seconds * 1e6 / double(measured));
  return 0;
}
