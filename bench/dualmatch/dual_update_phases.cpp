// One synchronous update per master frame of a camera pair's capture
// wrapper, with stand-in cameras and sensors (DualPairRig.h, as the wrapper
// tests run it): the pair synchronised, then each master frame brings a new
// exposure the lead holds, and its frame end runs the update. The back
// pair's (`SyncProcessFrame`): the follower's colour gains matched to the
// lead's result, `MasterSlaveSynchronousUpdate` queueing the lead's record
// and matching the follower's (`ExposureMatching`, or `AdjustSlaveExposure`
// at ratio 0), the status word handed to both cameras. The front pair's
// (`FSMMasterSyncProcessFrame`): the colour record queued and the infrared
// frame re-timed to the colour frame. bench/dualmatch/callgrind-dualupdate.sh
// counts the instructions inside those two functions alone over the
// measured frames (callgrind's --toggle-collect, the span dumped as
// "updates") and divides by the updates this program prints.
//   ratio1  ratio 1
//   ratio2  ratio 2, maximum ratio 2 (property 1336 = 512)
//   lock    ratio 2 with the ratio lock (property 1341 = 1)
//   follow  ratio 0: the follower takes the lead's exposure as it stands
//   none    ratio 1, no exposure held: the update that matches nothing
//   front   the front pair in mode 1
#include <cstdio>
#include <cstring>
#include <string>

#include "DualPairRig.h"
#include "filters/AWB/AWBFrameMeta.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace {

using namespace dualrig;

constexpr unsigned kFrames = 30;

struct Phase {
  char const* name;
  u32 ratioQ8, maxQ8, lock;
  bool held;
};
constexpr Phase kPhases[] = {
    {"ratio1", 256, 256, 0, true}, {"ratio2", 512, 512, 0, true}, {"lock", 512, 256, 1, true},
    {"follow", 0, 256, 0, true},   {"none", 256, 256, 0, false},
};

// The lead's white-balance result with module 1's matching entry, which the
// follower's frame asks for.
void ColourResult(sMetaData* lead, sMetaData* other) {
  alignas(8) u8 result[kAWBResultSize];
  LeadColourResult(result, 1);
  std::memcpy(&lead->wb, result, sizeof result);
  other->cameraId = 1;
  sAWBFrameMeta* f = AWBFrameMeta(other);
  f->normalise = 1;
  f->slaveAWBValid = 1;
}

// The back pair: returns the updates run in the measured frames.
u32 Back(Phase const& p) {
  PrimeRig rig;
  TestDualPrime& w = *rig.w;
  for (unsigned k = 0; k < 2; k++) w.Cam(k)->queued.reserve(4 * kFrames);
  if (rig.Property(0, 1331, 3) != 0 || rig.Property(0, 1332, p.ratioQ8) != 0 || rig.Property(0, 1336, p.maxQ8) != 0 ||
      rig.Property(1, 1341, p.lock) != 0)
    return 0;
  // The slave's first frames: its start and the skipped first frame end.
  rig.Raise(1, kICSigFrameStart);
  rig.Raise(1, kICSigFrameEnd);
  rig.Raise(1, kICSigFrameEnd);
  u32 const before = w.UpdateCounterGet();
  CALLGRIND_ZERO_STATS;
  for (unsigned i = 0; i < kFrames; i++) {
    // 10 ms at 15 MHz and up, gain 2.0, 500 lines.
    if (p.held) rig.Hold(0, 150000 + 1000 * i, 0x200, 500);
    rig.Raise(0, kICSigFrameStart);
    ColourResult(w.Cam(0)->CurrentRecord(), w.Cam(1)->CurrentRecord());
    rig.Raise(0, kICSigFrameEnd);
  }
  CALLGRIND_DUMP_STATS_AT("updates");
  u32 const n = w.UpdateCounterGet() - before;
  std::printf("%s: %u updates in %u master frames, follower's records queued %zu\n", p.name, n, kFrames,
              w.Cam(1)->queued.size());
  return n;
}

// The front pair, mode 1: each colour frame brings a colour and an infrared
// exposure held; the update runs when the colour raw frame is written.
u32 Front() {
  FrontRig rig;
  TestDualFront& w = *rig.w;
  for (unsigned k = 0; k < 2; k++) w.Cam(k)->queued.reserve(4 * kFrames);
  if (rig.Property(0, 1331, 3) != 0) return 0;
  rig.Raise(1, kICSigFrameStart);
  u32 const before = w.UpdateCounterGet();
  CALLGRIND_ZERO_STATS;
  for (unsigned i = 0; i < kFrames; i++) {
    rig.Hold(0, 100000 + 1000 * i, 2528);
    rig.Hold(1, 50000, 900);
    rig.Raise(0, kICSigFrameStart);
    rig.Raise(0, kICSigFrameEnd);
    rig.Raise(1, kICSigFrameEnd);
    rig.Raise(0, kICSigDmaDone);
  }
  CALLGRIND_DUMP_STATS_AT("updates");
  u32 const n = w.UpdateCounterGet() - before;
  std::printf("front: %u updates in %u colour frames, infrared records queued %zu\n", n, kFrames,
              w.Cam(1)->queued.size());
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const phase = argc > 1 ? argv[1] : "";
  u32 updates = 0;
  bool known = phase == "front";
  ictest::OnBoard([&] {
    if (phase == "front") {
      updates = Front();
      return;
    }
    for (Phase const& p : kPhases)
      if (phase == p.name) known = true, updates = Back(p);
  });
  if (!known) {
    std::fprintf(stderr, "phases: ratio1 ratio2 lock follow none front\n");
    return 2;
  }
  return updates == kFrames ? 0 : 1;
}
