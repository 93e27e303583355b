// The projector's frame step under a too-close report measured under
// callgrind (bench/projector-frames.sh): capture's projector control against
// the structured-light driver and the projector chip and module monitor
// models on one bus, the pattern mode played for ever at 30 frames a second,
// the depth engine's report saying too close (bit 16 clear). Span "safety":
// 95 frames (73 full pulses, then the driver's protection: ten dark frames
// and one reduced pulse). Prints the pulses, the safety state and the wall
// time.
//
// Usage: projector_safety
#include <chrono>
#include <cstdio>

#include "callgrind_span.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/STROBE/CStrobeQuasso.h"
#include "filters/IC/CICProjectorControl.h"
#include "fwtest/board.h"
#include "hollin.h"
#include "i2c.h"
#include "lumo/rtxc/CEnvironment.h"
#include "quasso.h"

namespace {

// The sensor side: takes every exposure; the frame starts are the bench's.
struct Host : CICProjectorHost {
  int ExposureTimeUpdate(u32 us) override {
    programmed = us;
    return 0;
  }
  u32 FrameRateGet() override { return 30 * 256; }
  void ErrorNotify(u32, u32) override {}
  u64 FrameStartUsGet() override { return frameStart; }
  u32 FrameNumberGet() override { return frame; }
  u32 SensorExposureGet() override { return programmed; }
  u32 ChannelGet() override { return 3; }
  u64 frameStart = 0;
  u32 frame = 0, programmed = 0;
};

}  // namespace

int main() {
  chips::QuassoChip chip;
  chips::HollinChip monitor;
  chip.heatPerJoule = 0.0;
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&monitor);
  static unsigned full, frames, state, offs;
  static double wall;
  fwtest::Board b;
  bool const ran = b.RunInTask(
      [&] {
        auto* bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
        KS_delay(0, 2);
        auto* q = static_cast<CStrobeQuasso*>(CStrobeQuasso::IsAttached(bus, "Proj", CEnvironment::instance, 3));
        if (q == nullptr) return;
        q->AllowOn();
        Host host;
        {
          CICProjectorControl p("IC3", &host);
          if (p.ProjectorInit(q)) {
            u16 modes[2] = {1, 64}, counts[2] = {1, 0};
            p.ProjectorSequenceSet(modes, counts, 2);
            p.ProjectorPowerOn(false);
            p.ProjectorStart(0);
            p.GDESafetyUpdate(0x0000, 500);  // bit 16 clear: too close
            bool counting = true;
            auto const from = std::chrono::steady_clock::now();
            CALLGRIND_TOGGLE_COLLECT;
            for (int i = 0; i < 95; ++i) {
              p.ProjectorControl();
              KS_delay(0, 1);
              chip.StrobeSignal(true);
              bool const lit = chip.Current(1) > 1500.0;
              chip.StrobeSignal(false);
              counting = counting && lit;
              full += counting ? 1 : 0;
              ++frames;
              KS_delay(0, 32);
            }
            CALLGRIND_TOGGLE_COLLECT;
            CALLGRIND_DUMP_STATS_AT("safety");
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
            u32 record[7];
            p.SafetyQuery(&state, &offs, record, 7);
          }
        }
        delete q;
        delete bus;
      },
      {}, 10 * board::kSecond);
  b.Shutdown();
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&monitor);
  std::printf("safety: %u frames, %u full pulses before the protection, state %u, %u switch-offs, %zu pulses, in "
              "%.3f s wall\n",
              frames, full, state, offs, chip.pulses.size(), wall);
  return ran && frames == 95 && full == 73 ? 0 : 1;
}
