// The actuator, strobe and GPIO interfaces' bodies: steps and limits, the
// gravity override, the working bus, the strobe's lock state, flash limits
// and watchdog, the GPIO lines.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <vector>

#include "bases/CAutoFocusDevice.h"
#include "bases/CGPIODriver.h"
#include "bases/CStrobeDriver.h"
#include "common/misc/IspTimeBase.h"
#include "fwtest/board_test.h"

namespace {

using Interfaces = fwtest::BoardTest;

// Records the absolute moves the base asks for without storing a position, so any position read
// back in the test is the one CAutoFocusDevice keeps for itself.
class Lens : public CAutoFocusDevice {
 public:
  Lens(CSMBusController* bus) : CAutoFocusDevice("Lens", nullptr, 0x0C, bus) {}
  // Overriding this overload hides the base's other MoveToPosition forms from Lens; the
  // using-declaration after it brings them back into view.
  int MoveToPosition(u16 p) override {
    moves.push_back(p);
    return 0;
  }
  using CAutoFocusDevice::MoveToPosition;
  std::vector<u16> moves;
};

// Each override answers with a constant or does nothing, so the lock, limit and watchdog results
// below come from CStrobeDriver's own bodies.
class Flash : public CStrobeDriver {
 public:
  Flash() : CStrobeDriver("Flash", nullptr, nullptr, 0x63, nullptr) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerOff() override {}
  int SetStrobe(u32, u32) override { return 0; }
  u32 DurationGet() override { return 0; }
};

class Expander : public CGPIODriver {
 public:
  Expander() : CGPIODriver("Gpio", nullptr, 0x20, 8) {}
  int GpioSet(u32, bool) override { return 0; }
  int GpioRead(u32) override { return 0; }
  int Configure(u32 line, u32 attribute) override {
    configured.push_back(line << 8 | attribute);
    return 0;
  }
  std::vector<u32> configured;
};

TEST_F(Interfaces, FocusStepsLimitsAndTheGravityOverride) {
  // The task body captures nothing, so results leave it through static locals and are checked once
  // RunInTask has returned.
  static std::vector<u16> moves;
  static u16 positions[3];
  static int override[2];
  static float gravity[2];
  static CSMBusController* working[2];
  ASSERT_TRUE(RunInTask([] {
    // The bus pointers in this test are only compared, not used for a transfer: steps end in the
    // overridden MoveToPosition.
    Lens lens((CSMBusController*)(uintptr_t)0x1000);
    lens.CurrentPositionSet(5);
    lens.MoveBackward();  // 5 - 10 stops at 0
    positions[0] = lens.CurrentPositionGet();
    lens.MoveBackward();  // at 0: nothing
    // A step is 10, and 65530 + 10 = 65540, which less 65536 leaves 4.
    lens.CurrentPositionSet(65530);
    lens.MoveForward();  // wraps to 16 bits
    positions[1] = lens.CurrentPositionGet();
    // 65535 marks an unknown position. Without that special case the step would wrap to 9 and
    // record a third move.
    lens.CurrentPositionSet(65535);
    lens.MoveForward();  // no position: nothing
    positions[2] = lens.CurrentPositionGet();
    moves = lens.moves;
    // The argument counts 1/256 units: -256 is accepted with 0 and reads back as -1.0, while 257,
    // just over 1.0, is refused with 1 and leaves gravity at 0.0.
    override[0] = lens.FocusGravityZOverride(true, 257);
    gravity[0] = lens.GravityOverrideGet();
    override[1] = lens.FocusGravityZOverride(true, -256);
    gravity[1] = lens.GravityOverrideGet();
    // Setting a controller replaces the working bus; restoring returns to the one given to the
    // constructor.
    lens.BusControllerSet((CSMBusController*)(uintptr_t)0x2000);
    working[0] = lens.WorkingBusGet();
    lens.BusControllerRestore();
    working[1] = lens.WorkingBusGet();
  }));
  EXPECT_EQ(positions[0], 0);
  EXPECT_EQ(positions[1], 4);
  EXPECT_EQ(positions[2], 65535);
  // Four steps were asked for but only two moved the lens, so the steps at 0 and at 65535 made no
  // call at all.
  EXPECT_EQ(moves, (std::vector<u16>{0, 4}));
  EXPECT_EQ(override[0], 1);
  EXPECT_EQ(gravity[0], 0.0f);
  EXPECT_EQ(override[1], 0);
  EXPECT_EQ(gravity[1], -1.0f);
  EXPECT_EQ(working[0], (CSMBusController*)(uintptr_t)0x2000);
  EXPECT_EQ(working[1], (CSMBusController*)(uintptr_t)0x1000);
}

TEST_F(Interfaces, StrobeLockLimitsAndWatchdog) {
  static i32 lock[3];
  static u32 limit[2], scale[2], hiPeriod;
  static int expired[3];
  static u32 currents[2];
  ASSERT_TRUE(RunInTask([] {
    Flash f;
    hiPeriod = CStrobeDriver::strobe_hi_period_frames;
    f.AllowOn();
    lock[0] = f.LockStateGet();
    // Lock-down is sticky: the state goes to -1, and neither the AllowOn nor the DenyOn that
    // follows changes it.
    f.LockDown();
    f.AllowOn();
    lock[1] = f.LockStateGet();
    f.DenyOn();
    lock[2] = f.LockStateGet();
    // The returned limit and the scale are separate results: 16 gives 16 and 0x10000, while 0x120
    // gives 0x20, equal to its low eight bits, and 0x12000.
    limit[0] = f.LEDMainFlashCurrentLimitSet(1, 16);
    scale[0] = f.MainFlashScaleGet();
    limit[1] = f.LEDMainFlashCurrentLimitSet(1, 0x120);
    scale[1] = f.MainFlashScaleGet();
    expired[0] = f.WDTExpired();
    KS_delay(0, 50);
    expired[1] = f.WDTExpired();  // no interval: never
    // The interval is in milliseconds and counts from this call, so the 50 ms already spent do not
    // matter.
    f.SetWDTInterval(10);
    KS_delay(0, 5);
    expired[2] = f.WDTExpired();
    KS_delay(0, 10);
    // Folds two readings into one number: 0 then 1 gives 1, whereas a watchdog that had already
    // expired at 5 ms would give 11.
    expired[2] = expired[2] * 10 + f.WDTExpired();
    f.LEDTotalStrobeOverrideSet(0, (1u << 16) | 3);
    // Both start unset, so the check relies on StrobeCurrentGet writing the two outputs.
    u32 a, b;
    f.StrobeCurrentGet(&a, &b);
    currents[0] = a;
    currents[1] = b;
  }));
  EXPECT_EQ(hiPeriod, 2u);
  EXPECT_EQ(lock[0], 1);
  EXPECT_EQ(lock[1], -1);
  EXPECT_EQ(lock[2], -1);
  EXPECT_EQ(limit[0], 16u);
  EXPECT_EQ(scale[0], 0x10000u);
  EXPECT_EQ(limit[1], 0x20u);
  EXPECT_EQ(scale[1], 0x12000u);
  EXPECT_EQ(expired[0], 0);
  EXPECT_EQ(expired[1], 0);
  EXPECT_EQ(expired[2], 1);  // not yet after 5 ms, expired after 15
  // The shifts drop the fraction: 4000 / 128 is 31 and 4000 / 256 is 15.
  EXPECT_EQ(currents[0], (4u * 1000) >> 7);
  EXPECT_EQ(currents[1], (4u * 1000) >> 8);
}

// Watchdog intervals past 32 bits of time-code ticks (about 715 s at 6000
// ticks a millisecond) run their full length in virtual time; one whose
// ticks would pass 64 bits is the longest rather than a wrapped, short one.
TEST_F(Interfaces, StrobeWatchdogLongIntervals) {
  static int expired[5];
  static u32 ticksPerMs;
  // The delays add up to about 2716 s of virtual time, which must stay below the 3000 s passed at
  // the end of this call.
  ASSERT_TRUE(RunInTask([] {
    Flash f;
    ticksPerMs = IspTimestampFrequency() / 1000u;
    // At 6000 ticks a millisecond this is 4,296,000,000 ticks, 1,032,704 more than 32 bits hold; a
    // truncated count would expire after about 172 ms, long before the first reading.
    f.SetWDTInterval(716000);
    KS_delay(0, 715900);
    expired[0] = f.WDTExpired();
    // Brings the total to 716100 ms, 100 ms past the interval.
    KS_delay(0, 200);
    expired[1] = f.WDTExpired();
    f.SetWDTInterval(0xFFFFFFFFull * 1000u);  // the longest the host asks
    KS_delay(0, 2000000);
    expired[2] = f.WDTExpired();
    // The smallest interval whose tick count passes 64 bits. A wrapped product would be less than
    // one millisecond of ticks, so the 10 ms delay would be enough to expose it.
    f.SetWDTInterval(~0ull / ticksPerMs + 1);  // its ticks wrap 64 bits
    KS_delay(0, 10);
    expired[3] = f.WDTExpired();
    // An interval of 0 switches the watchdog off, even after a long one was set.
    f.SetWDTInterval(0);
    expired[4] = f.WDTExpired();
  }, {}, 3000 * board::kSecond));
  ASSERT_GT(ticksPerMs, 0u);
  EXPECT_EQ(expired[0], 0);  // past the 32-bit limit, not yet at its end
  EXPECT_EQ(expired[1], 1);
  EXPECT_EQ(expired[2], 0);
  EXPECT_EQ(expired[3], 0);
  EXPECT_EQ(expired[4], 0);
}

TEST_F(Interfaces, GpioLinesAndDefaults) {
  static bool valid[2];
  static std::vector<u32> configured;
  static int isr, count;
  ASSERT_TRUE(RunInTask([] {
    Expander g;
    // Lines count from 0, so with the 8 lines given to the constructor 7 is the last valid one.
    valid[0] = g.IsGpioLineValid(7);
    valid[1] = g.IsGpioLineValid(8);
    // Reaches the overridden Configure with both arguments unchanged, which the recorded 0x305
    // shows.
    g.ConfigureDefault(3, 5);
    configured = g.configured;
    // Expander does not override this, so the 1 is the base's own answer for a driver without line
    // interrupts.
    isr = g.LineIsrRegister(1, nullptr, nullptr);
    count = g.GpioLineCountGet();
  }));
  EXPECT_TRUE(valid[0]);
  EXPECT_FALSE(valid[1]);
  EXPECT_EQ(configured, (std::vector<u32>{3 << 8 | 5}));
  EXPECT_EQ(isr, 1);
  EXPECT_EQ(count, 8);
}

}  // namespace
