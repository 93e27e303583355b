// One probing pattern detection measured under callgrind
// (bench/projector-frames.sh): the detector of the tests' rendered frame
// (a 640 x 480 infrared frame showing code word 0x354 of book 0 with its
// 320 x 240 displacement maps, the spot database and calibration loaded),
// run once to warm up and then in the span "detect". Prints the result and
// the wall time of the native run.
//
// Usage: probing_detect
#include <chrono>
#include <cstdio>

#include "ProbingPatternFixture.h"
#include "fwtest/framework.h"

#include "callgrind_span.h"

using namespace probing_fixture;

int main() {
  int32_t first = 1, measured = 1;
  double wall = 0.0;
  fwtest::FrameworkStart start;
  start.stack = 65536;
  bool const ran = fwtest::RunFramework(
      start,
      [&] {
        ProbingPatternDetection d;
        auto const cal = Calibration();
        std::vector<uint8_t> const db = Database(kWord0 | kWord1 << 10);
        if (!d.Ready() || d.setSpotDB(db.data(), db.size()) != 1 || d.setWceCalib(cal.get(), sizeof(*cal)) != 1) return;
        Frame const f = Render(kWord0, 0);
        d.detect(f.irImage(), nullptr, 2, 0, 0, f.shiftImage(), f.verticalImage(), FaceRoi{}, first);
        auto const from = std::chrono::steady_clock::now();
        CALLGRIND_TOGGLE_COLLECT;
        d.detect(f.irImage(), nullptr, 2, 0, 0, f.shiftImage(), f.verticalImage(), FaceRoi{}, measured);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("detect");
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
      },
      60 * board::kSecond);
  std::printf("detect: results %d then %d (0: the word recognised) in %.6f s wall\n", first, measured, wall);
  return ran && first == 0 && measured == 0 ? 0 : 1;
}
