// One readout switch of a streaming sensor, measured under callgrind
// (bench/context-switch.sh): the OV9762 model streams its full readout
// through this generation's capture object; the switch to its binned
// low-light readout is asked (policy event 0), and the instructions from the
// request until the switch machine is idle again are dumped as "switch". The
// span also holds the frame loop of the frames it waits for, printed beside
// it (bench/capture-frames.sh gives a frame's share). The native run prints
// the span's virtual time and frames, and the switch's bus transfers and
// bytes against the sensor's vertical blank.
#include <cstdio>

#include <board/sim.h>

#include "CaptureStreamRig.h"
#include "fwtest/board.h"
#include "ov9762.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace {

struct Ov9762World {
  chips::Ov9762 model;
  Ov9762World() {
    model.keepFrames = true;
    model.render.light.lux = 20;
    model.Connect(&isp::Mipi(0));
    chips::Bus(capturerig::kBus).Attach(&model);
  }
  ~Ov9762World() {
    model.Halt();
    chips::Bus(capturerig::kBus).Detach(&model);
  }
};

}  // namespace

int main() {
  static size_t framesBefore = 0, framesAfter = 0;
  static board::Time v0 = 0, v1 = 0;
  static int state = -1;
  static u32 kind = 0;
  fwtest::Board b;
  static Ov9762World w;
  bool ran = b.RunInTask(
      [] {
        capturerig::Rig rig;
        isp::Sif(0).keepCaptures = false;
        rig.cap->Run();
        unsigned long ch = (unsigned long)rig.cap->FirstChannel();
        rig.cap->BindBufferPool(ch, 0, kICPoolMeta, rig.meta);
        rig.cap->BindBufferPool(ch, 0, kICPoolRaw, rig.raw);
        rig.cap->BindBufferPool(ch, 0, kICPoolHostMeta, rig.host);
        rig.cap->BindOutput(ch, 0, kICOut, &rig.out);
        rig.cap->BindOutput(ch, 0, kICStatOut0, &rig.stat);
        rig.cap->Start();
        rig.cap->ConfigurationSet(ch, 0, true);  // 1280 x 960, with a binned partner
        rig.StreamOn();
        rig.WaitMessages(10, 3000);
        framesBefore = w.model.frames.size();
        v0 = board::Now();
        CALLGRIND_TOGGLE_COLLECT;
        rig.cap->ContextSwitchPost(0);
        for (int t = 0; t < 1000 && rig.cap->SwitchState() != CImageCaptureVano::CsIdle; ++t) {
          rig.Drain();
          KS_delay(0, 1);
        }
        CALLGRIND_TOGGLE_COLLECT;
        v1 = board::Now();
        framesAfter = w.model.frames.size();
        CALLGRIND_DUMP_STATS_AT("switch");
        state = rig.cap->SwitchState();
        kind = rig.cap->ReadoutKind();
        rig.WaitMessages(rig.messages + 3, 3000);
        rig.StreamOff();
        rig.Idle(50);
      },
      {}, 20 * board::kSecond);
  std::vector<chips::SensorFrame> const f = w.model.frames;
  std::vector<chips::Transfer> const bus = chips::Bus(capturerig::kBus).transfers;
  b.Shutdown();
  // The first frame of the new readout, and the bus in the blank before it.
  size_t n = framesBefore;
  while (n < f.size() && f[n].width == f[framesBefore].width) ++n;
  if (!ran || state != CImageCaptureVano::CsIdle || kind != 1 || n == 0 || n >= f.size()) {
    std::printf("switch: not done (state %d, readout kind %u)\n", state, kind);
    return 1;
  }
  size_t transfers = 0, bytes = 0;
  board::Time first = 0, last = 0;
  for (chips::Transfer const& x : bus) {
    if (x.start < f[n - 1].end || x.start >= f[n].start) continue;
    if (transfers++ == 0) first = x.start;
    bytes += 1 + x.bytes.size();
    last = x.end;
  }
  std::printf("switch: done, %u x %u to %u x %u at sensor frame %zu; %.3f ms virtual, %zu sensor frames\n",
              f[n - 1].width, f[n - 1].height, f[n].width, f[n].height, n, double(v1 - v0) / 1e6,
              framesAfter - framesBefore);
  std::printf("switch: %zu transfers, %zu bytes on the bus over %.3f ms of a %.3f ms vertical blank\n", transfers,
              bytes, double(last - first) / 1e6, double(f[n].start - f[n - 1].end) / 1e6);
  return 0;
}
