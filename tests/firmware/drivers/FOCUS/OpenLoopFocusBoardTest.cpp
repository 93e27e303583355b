// The open-loop voice-coil drivers against their chip models: the AD5816's
// slew profile, gravity window and parking, the AD5820's and AD5823's words
// and steps, a move that settles on the modelled lens in the settling time
// the driver gives, and a chip that stops answering in the middle of a move.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FocusSupport.h"
#include "actuators.h"
#include "drivers/FOCUS/CAutoFocusAD5816.h"
#include "drivers/FOCUS/CAutoFocusAD5820.h"
#include "drivers/FOCUS/CAutoFocusAD5823.h"
#include "drivers/FOCUS/CAutoFocusDW97xx.h"
#include "drivers/FOCUS/CAutoFocusROHM642xx.h"
#include "drivers/FOCUS/CAutoFocusSTAMFI.h"
#include "drivers/FOCUS/CAutoFocusSX8750.h"
#include "fwtest/board_test.h"

namespace {

using OpenLoop = fwtest::BoardTest;
using focustest::NewBus;

// Repeated moves toward an end approach it through the zone edges in steps
// of 20, then 10; position 0 and 255 are the window's ends.
TEST_F(OpenLoop, AD5816SlewProfileAndWindowEnds) {
  static chips::AD5816Chip chip;
  chips::Bus(0).Attach(&chip);
  static std::vector<u16> down, up;
  static u16 dac0, dac255;
  static u8 resetFailed;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5816 af("CamAutoFocus", CEnvironment::instance, NewBus());
    resetFailed = af.ResetFailedGet();
    af.FocusLimitsSet(96, 1023);
    af.CurrentPositionSet(100);
    for (int i = 0; i < 5; ++i) af.MoveToPosition(0), down.push_back(af.CurrentPositionGet());
    dac0 = af.FocusDACPositionGet();
    af.CurrentPositionSet(100);
    for (int i = 0; i < 5; ++i) af.MoveToPosition(255), up.push_back(af.CurrentPositionGet());
    dac255 = af.FocusDACPositionGet();
  }));
  EXPECT_EQ(resetFailed, 0);
  EXPECT_EQ(down, (std::vector<u16>{51, 31, 11, 1, 0}));
  EXPECT_EQ(up, (std::vector<u16>{204, 224, 244, 254, 255}));
  EXPECT_EQ(dac0, 96);
  EXPECT_EQ(dac255, 1023);
  EXPECT_EQ(chip.Dac(), 1023);
  // Reset's sequence reached the chip: control 0x0E, and the final code 0.
  EXPECT_EQ(chip.Value(0x02), 0x0E);
  EXPECT_EQ(chip.Value(0x07), 0x43);
  chips::Bus(0).Detach(&chip);
}

TEST_F(OpenLoop, AD5816LimitingGravityWindowAndParking) {
  static chips::AD5816Chip chip(5);  // old silicon
  chips::Bus(0).Attach(&chip);
  static u16 lim[2], win[2], winNeg[2];
  static u32 old, delay;
  static int parked;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5816IMX149 af("CamAutoFocus", CEnvironment::instance, NewBus());
    old = af.OldSiliconGet();
    af.FocusLimitsSet(96, 1023);
    af.LimitedLimitsGet(&lim[0], &lim[1]);
    af.Standby(false);
    af.UpdateZGravity(1.0f, true);
    af.WindowGet(&win[0], &win[1]);
    af.UpdateZGravity(-1.0f, true);
    af.WindowGet(&winNeg[0], &winNeg[1]);
    // Park from DAC 50: 30, 10, 0 inside one call.
    KS_delay(0, 2);  // the queued writes have reached the chip
    chip.dacWrites.clear();
    af.FocusLimitsSet(0, 1023);
    af.MoveToDac(50);
    parked = af.InfinityToStandby(&delay);
  }));
  EXPECT_EQ(old, 1u);
  EXPECT_EQ(lim[0], 171);
  EXPECT_EQ(lim[1], 948);
  EXPECT_EQ(win[0], 171);
  EXPECT_EQ(win[1], 1023);
  EXPECT_EQ(winNeg[0], 96);
  EXPECT_EQ(winNeg[1], 948);
  EXPECT_EQ(chip.dacWrites, (std::vector<uint16_t>{50, 30, 10, 0}));
  EXPECT_EQ(parked, 1);
  EXPECT_EQ(delay, 800000u);
  chips::Bus(0).Detach(&chip);
}

// Old silicon's reset reaches the chip whole: the unlock at 0xC0, 0xD1 (a
// synchronous write of one address byte) and 0xD2 (sent without waiting for
// the acknowledgement), then the DAC at the old-silicon parking code 1. No
// byte lands on a register the chip does not have.
TEST_F(OpenLoop, AD5816OldSiliconResetReachesTheChip) {
  static chips::AD5816Chip chip(5);
  chips::Bus(0).Attach(&chip);
  static int rc;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5816 af("CamAutoFocus", CEnvironment::instance, NewBus());
    chip.writes.clear();
    rc = af.Reset();
  }));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(chip.refusedWrites, 0u);
  std::vector<std::pair<uint16_t, uint8_t>> workaround;
  for (auto const& w : chip.writes)
    if (w.first >= 0xC0) workaround.push_back(w);
  EXPECT_EQ(workaround, (std::vector<std::pair<uint16_t, uint8_t>>{{0xC0, 0xB6}, {0xD1, 0x07}, {0xD2, 0x07}}));
  EXPECT_EQ(chip.Dac(), 1);
  chips::Bus(0).Detach(&chip);
}

TEST_F(OpenLoop, AD5820WordsAndPowerDown) {
  static chips::WordActuatorChip* chip = chips::NewAD5820();
  chips::Bus(0).Attach(chip);
  static int rc;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5820 af("CamAutoFocus", CEnvironment::instance, NewBus());
    rc = af.MoveToPosition(255);
    af.ActuatorFlagSet(0);
    af.MoveToPosition(0);
    af.Standby(false);
    af.Standby(true);
  }));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(chip->words, (std::vector<uint16_t>{0x1EFF, 96 << 4 | 1, 0x8001}));
  EXPECT_TRUE(chip->poweredDown);
  chips::Bus(0).Detach(chip);
}

TEST_F(OpenLoop, AD5823ParksOneStepPerCallAndUnparks) {
  static chips::AD5823Chip chip;
  chips::Bus(0).Attach(&chip);
  static int results[3], unpark[2];
  static u32 delay;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5823 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.Standby(false);  // runs the reset
    af.FocusLimitsSet(7, 496);
    af.MoveToPosition(0);  // DAC 7, ringing bit set
    for (int& r : results) r = af.InfinityToStandby(&delay);
    af.Standby(false);
    af.FocusLimitsSet(96, 496);
    unpark[0] = af.StandbyToInfinity(&delay);
    unpark[1] = af.StandbyToInfinity(&delay);
  }));
  EXPECT_EQ(chip.Value(0x01), 0x01);
  EXPECT_EQ(chip.Value(0x02) << 8 | chip.Value(0x03), 0x0274);
  EXPECT_EQ(chip.dacWrites, (std::vector<uint16_t>{7 | 0x400, 4, 1, 0, 96 | 0x400}));
  EXPECT_EQ(std::vector<int>(results, results + 3), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(unpark[0], 0);
  EXPECT_EQ(unpark[1], 1);  // already at the minimum: nothing written
  EXPECT_EQ(delay, 30000000u);
  chips::Bus(0).Detach(&chip);
}

// A mid-travel move on the modelled lens: the lens overshoots (the spring
// rings) and is inside 2 % of the stroke of its target within the settling
// time the driver gives; position sensing reads that position with noise.
TEST_F(OpenLoop, AMoveSettlesWithinTheSettlingTime) {
  static chips::AD5816Chip chip;
  chips::Bus(0).Attach(&chip);
  static u32 settling;
  static double peak, atSettle, sensed;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5816 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.FocusLimitsSet(96, 1023);
    af.CurrentPositionSet(128);
    af.MoveToPosition(128);
    KS_delay(0, 200);
    af.MoveToPosition(180);
    settling = af.SettlingTimeGet();
    peak = 0;
    for (u32 t = 0; t < settling / 1000; ++t) {
      KS_delay(0, 1);
      peak = std::max(peak, chip.lens.Position());
    }
    atSettle = chip.lens.Position();
    sensed = chip.lens.Sensed();
  }));
  double target = chip.lens.Target();
  double band = 0.02 * chip.lens.strokeUm;
  EXPECT_GT(peak, target + 0.5) << "the lens rings past its target";
  EXPECT_NEAR(atSettle, target, band);
  EXPECT_LE(chip.lens.SettlingTime(band), board::Time(settling) * board::kMicrosecond);
  RecordProperty("settling_us", int(chip.lens.SettlingTime(band) / board::kMicrosecond));
  EXPECT_NEAR(sensed, atSettle, 5 * chip.lens.noiseUm);
  chips::Bus(0).Detach(&chip);
}

// The chip stops answering between two moves: the queued write's failure is
// not the move's result (the trigger took it), the driver's cached position
// follows the request anyway, the lens stays where it was; once the chip
// answers again the next move gets through.
// Positions past the macro end are the macro end.
TEST_F(OpenLoop, AChipThatStopsAnsweringAndPositionsOutOfRange) {
  static chips::AD5816Chip chip;
  chips::Bus(0).Attach(&chip);
  static int failed, again, far;
  static u16 cached, farPosition, farDac;
  static double before, after;
  ASSERT_TRUE(RunInTask(
      [] {
        CAutoFocusAD5816 af("CamAutoFocus", CEnvironment::instance, NewBus());
        af.FocusLimitsSet(96, 1023);
        af.CurrentPositionSet(100);
        af.MoveToPosition(100);
        KS_delay(0, 100);
        before = chip.lens.Position();
        chip.faults.nackAddress = true;
        failed = af.MoveToPosition(150);
        cached = af.CurrentPositionGet();
        KS_delay(0, 100);
        after = chip.lens.Position();
        chip.faults.nackAddress = false;
        again = af.MoveToPosition(150);
        far = af.MoveToPosition(1000);
        farPosition = af.CurrentPositionGet();
        farDac = af.FocusDACPositionGet();
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(cached, 150);
  EXPECT_NEAR(after, before, 1.0);
  EXPECT_EQ(again, 0);
  EXPECT_EQ(far, 0);
  EXPECT_EQ(farPosition, 204);  // the slew profile's first stop toward the macro end
  EXPECT_LE(farDac, 1023);
  EXPECT_EQ(chip.Dac(), farDac);
  chips::Bus(0).Detach(&chip);
}

}  // namespace

namespace {

using DW97xx = fwtest::BoardTest;

// DW9712: slew mode by distance, the stepped landing by 2 codes and the
// take-off by the soft-landing step to the minimum.
TEST_F(DW97xx, DW9712SlewModesLandingAndTakeOff) {
  static chips::WordActuatorChip* chip = chips::NewDW9712();
  chips::Bus(0).Attach(chip);
  static std::vector<int> landing, takeoff;
  static u32 delay, whole;
  ASSERT_TRUE(RunInTask(
      [] {
        CAutoFocusDW9712 af("CamAutoFocus", CEnvironment::instance, NewBus());
        af.Standby(false);
        af.FocusLimitsSet(0, 255);  // one code per position
        af.MoveToPosition(127);     // 127 codes from 0: mode 5
        af.MoveToPosition(255);     // 128 codes: mode 0xB
        af.ActuatorFlagSet(0);
        af.MoveToPosition(10);  // direct
        for (int i = 0; i < 5; ++i) landing.push_back(af.InfinityToStandby(&delay));
        af.FocusLimitsSet(9, 255);
        for (int i = 0; i < 4; ++i) takeoff.push_back(af.StandbyToInfinity(&delay));
        af.FocusLimitsSet(96, 496);
        whole = af.InfinityToStandbyDelayGet();
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(chip->words, (std::vector<uint16_t>{127 << 4 | 5, 255 << 4 | 0xB, 10 << 4, 8 << 4 | 5, 6 << 4 | 5,
                                                4 << 4 | 5, 2 << 4 | 5, 0x8000, 3 << 4, 6 << 4, 9 << 4}));
  EXPECT_EQ(landing, (std::vector<int>{0, 0, 0, 0, 1}));
  EXPECT_EQ(takeoff, (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(delay, 1000000u);
  EXPECT_EQ(whole, 32000000u);
  chips::Bus(0).Detach(chip);
}

// A logical position far past the macro end: the code stays inside the
// window, so it cannot reach the chip's power-down bit.
TEST_F(DW97xx, PositionsPastTheMacroEndStayInTheWindow) {
  static chips::WordActuatorChip* chip = chips::NewDW9712();
  chips::Bus(0).Attach(chip);
  static u16 dac;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusDW9712 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.ActuatorFlagSet(0);
    af.MoveToPosition(0xFFFF);
    dac = af.FocusDACPositionGet();
  }));
  EXPECT_EQ(dac, 495);
  EXPECT_EQ(chip->words, (std::vector<uint16_t>{495 << 4}));
  EXPECT_FALSE(chip->poweredDown);
  chips::Bus(0).Detach(chip);
}

// DW9718: the reset's register set-up, moves to register 0x02, parking one
// soft-landing step per call.
TEST_F(DW97xx, DW9718ResetMovesAndParking) {
  static chips::DW9718Chip chip;
  chips::Bus(0).Attach(&chip);
  static std::vector<int> parking;
  static u32 whole;
  ASSERT_TRUE(RunInTask(
      [] {
        CAutoFocusDW9718 af("CamAutoFocus", CEnvironment::instance, NewBus());
        af.Reset();
        af.Standby(false);
        af.MoveToPosition(255);
        af.FocusLimitsSet(7, 1008);
        af.MoveToPosition(0);
        u32 delay;
        for (int i = 0; i < 3; ++i) parking.push_back(af.InfinityToStandby(&delay));
        af.FocusLimitsSet(96, 1008);
        whole = af.InfinityToStandbyDelayGet();
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(chip.Value(0x01), 0x31);
  EXPECT_EQ(chip.Value(0x04), 0x30);
  EXPECT_EQ(chip.Value(0x05), 0x60);
  EXPECT_EQ(chip.dacWrites, (std::vector<uint16_t>{0, 96 + (913 * 255 >> 8), 7, 4, 1, 0}));
  EXPECT_EQ(parking, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(whole, 25600000u);
  chips::Bus(0).Detach(&chip);
}

}  // namespace

namespace {

using Rohm = fwtest::BoardTest;
using focustest::Info;

// ROHM64241's landing by its soft-landing step of 2 and its standby pair;
// ROHM64742's take-off by 3 to the minimum.
TEST_F(Rohm, LandingAndTakeOff) {
  static chips::WordActuatorChip* chip = chips::NewROHM642xx();
  chips::Bus(0).Attach(chip);
  static std::vector<int> landing, takeoff;
  static std::vector<uint16_t> landingWords;
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        u32 delay;
        {
          CAutoFocusROHM64241 b("CamAutoFocus", CEnvironment::instance, bus);
          b.Standby(false);
          b.ActuatorFlagSet(0);
          b.FocusLimitsSet(5, 496);
          b.MoveToPosition(0);
          for (int i = 0; i < 3; ++i) landing.push_back(b.InfinityToStandby(&delay));
        }
        KS_delay(0, 2);
        landingWords = chip->words;
        CAutoFocusROHM64742 af("CamAutoFocus", CEnvironment::instance, bus);
        af.FocusLimitsSet(90, 496);
        af.MoveToPosition(0);
        af.FocusLimitsSet(96, 496);
        for (int i = 0; i < 3; ++i) takeoff.push_back(af.StandbyToInfinity(&delay));
        KS_delay(0, 2);
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(landing, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(landingWords, (std::vector<uint16_t>{0xCC3B, 0xD401, 0xDC02, 0xE421, 0xC005, 0xC003, 0xC001, 0x4000}));
  EXPECT_EQ(takeoff, (std::vector<int>{0, 0, 1}));
  std::vector<uint16_t> tail(chip->words.end() - 3, chip->words.end());
  EXPECT_EQ(tail, (std::vector<uint16_t>{0xC800 | 90, 0xC000 | 93, 0xC000 | 96}));  // the move: slewed, 90 codes
  chips::Bus(0).Detach(chip);
}

// The ROHM64742's slew pre-commands by distance: 16 codes none, 17 and 128
// the short form, 129 the long one.
TEST_F(Rohm, ROHM64742Words) {
  static chips::WordActuatorChip* chip = chips::NewROHM642xx();
  chips::Bus(0).Attach(chip);
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64742 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.FocusLimitsSet(0, 255);
    af.MoveToPosition(16);   // 16 codes: none
    af.MoveToPosition(33);   // 17: short
    af.MoveToPosition(161);  // 128: short
    af.MoveToPosition(32);   // 129: long
    KS_delay(0, 2);
  }));
  EXPECT_EQ(chip->words, (std::vector<uint16_t>{0xC010, 0xCC10, 0xC821, 0xCC10, 0xC8A1, 0xCC04, 0xC820}));
  chips::Bus(0).Detach(chip);
}

// ROHM64290 with the IMX149 variant's figures: the limiting margin, the
// gravity window, the slew profile and the landing inside one call.
TEST_F(Rohm, ROHM64290WindowProfileAndLanding) {
  static chips::WordActuatorChip* chip = chips::NewROHM642xx();
  chips::Bus(0).Attach(chip);
  static u16 lim[2], w1[2], wneg[2], w0[2];
  static std::vector<u16> down;
  static int parked;
  static std::vector<uint16_t> landingWords;
  landingWords.clear();
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        focustest::InfoBuffer info = Info(1, 23);
        auto* af = static_cast<CAutoFocusROHM64290*>(
            CAutoFocusROHM64290IMX149::IsAttached(bus, "CamAutoFocus", CEnvironment::instance, info.get(), 0));
        if (af == nullptr) return;
        af->FocusLimitsSet(96, 496);
        af->DacLimitsGet(&lim[0], &lim[1]);
        af->Standby(false);
        af->UpdateZGravity(1.0f, false);
        af->WindowGet(&w1[0], &w1[1]);
        af->UpdateZGravity(-1.0f, false);
        af->WindowGet(&wneg[0], &wneg[1]);
        af->UpdateZGravity(0.0f, false);
        af->WindowGet(&w0[0], &w0[1]);
        af->CurrentPositionSet(100);
        for (int i = 0; i < 5; ++i) af->MoveToPosition(0), down.push_back(af->CurrentPositionGet());
        // Land from code 45: 25, 5, 0 inside one call.
        af->FocusLimitsSet(0, 496);
        af->MoveToPosition(92);  // 0 + 496 x 92 / 255 = 178
        af->MoveToDac(45);
        af->CurrentPositionSet(0);
        KS_delay(0, 2);
        chip->words.clear();
        // The cached code is the last move's; the landing starts from the code the lens holds.
        parked = af->InfinityToStandby(nullptr);
        KS_delay(0, 2);
        landingWords = chip->words;
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(lim[0], 171);
  EXPECT_EQ(lim[1], 421);
  EXPECT_EQ(w1[0], 171);
  EXPECT_EQ(w1[1], 496);
  EXPECT_EQ(wneg[0], 96);
  EXPECT_EQ(wneg[1], 421);
  EXPECT_EQ(w0[0], 133);
  EXPECT_EQ(w0[1], 458);
  EXPECT_EQ(down, (std::vector<u16>{51, 31, 11, 1, 0}));
  EXPECT_EQ(parked, 1);
  ASSERT_FALSE(landingWords.empty());
  EXPECT_EQ(landingWords.back(), 0xC400);
  for (uint16_t w : landingWords) EXPECT_EQ(w & 0xFC00, 0xC400);
  chips::Bus(0).Detach(chip);
}

}  // namespace

namespace {

using SX8750 = fwtest::BoardTest;

// Codes go out inside the window 320..620 while the target keeps the
// unwindowed code; a landing away from the park code writes it and stays
// active, the next one stands by; with focus disabled landing and take-off
// write the fixed code once each.
TEST_F(SX8750, WindowLandingAndFixedFocus) {
  static chips::SX8750Chip chip;
  chips::Bus(0).Attach(&chip);
  static u16 target;
  static u32 states[2];
  static int results[4];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusSX8750 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x0C);
    af.Standby(false);
    af.MoveToPosition(0);
    af.MoveToPosition(255);
    af.FocusLimitsSet(320, 900);
    af.MoveToPosition(255);
    target = af.TargetCodeGet();
    af.MoveToPosition(60000);  // past the macro end: the macro end, windowed
    results[0] = af.InfinityToStandby(nullptr);
    states[0] = af.PowerStateGet();
    results[1] = af.InfinityToStandby(nullptr);
    states[1] = af.PowerStateGet();
    af.FocusEnable(false, 700);
    results[2] = af.InfinityToStandby(nullptr);
    results[3] = af.StandbyToInfinity(nullptr);
    KS_delay(0, 2);
  }));
  EXPECT_EQ(chip.Value(0x01), 0x0040);
  EXPECT_EQ(chip.Value(0x09), 0x002C);
  EXPECT_EQ(target, 320 + (581 * 255 >> 8));
  EXPECT_EQ(chip.codes, (std::vector<uint16_t>{0x0001, 320, 619, 620, 620, 320, 620, 620}));
  EXPECT_EQ(std::vector<int>(results, results + 4), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(states[0], 2u);
  EXPECT_EQ(states[1], 1u);
  chips::Bus(0).Detach(&chip);
}

}  // namespace

namespace {

using STAMFI = fwtest::BoardTest;

// Every move discharges and charges again: position 1 charges with period
// 100 us and count 266 (field 26), position 128 with period 1500 (field 14);
// the target code follows the limits; the lens reaches the travel of the
// charge; a landing clears the code and stands by on the second call.
TEST_F(STAMFI, ChargeSequencesTargetsAndLanding) {
  static chips::STAMFIChip chip;
  chips::Bus(0).Attach(&chip);
  static u16 targets[3];
  static uint8_t fields[2][2];
  static double position, expected;
  static u32 states[2];
  ASSERT_TRUE(RunInTask(
      [] {
        CAutoFocusSTAMFI af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x70);
        af.Reset();
        af.Standby(false);
        af.MoveToPosition(1);
        fields[0][0] = chip.Value(0x11), fields[0][1] = chip.Value(0x12);
        af.MoveToPosition(128);
        fields[1][0] = chip.Value(0x11), fields[1][1] = chip.Value(0x12);
        KS_delay(0, 100);
        position = chip.lens.Position();
        expected = 128.0 / 255.0 * chip.lens.strokeUm;
        af.MoveToPosition(0);
        targets[0] = af.TargetCodeGet();
        af.MoveToPosition(255);
        targets[1] = af.TargetCodeGet();
        af.MoveToPosition(255, 0x8000);
        targets[2] = af.TargetCodeGet();
        af.InfinityToStandby(nullptr);
        states[0] = af.PowerStateGet();
        af.InfinityToStandby(nullptr);
        states[1] = af.PowerStateGet();
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(fields[0][0], 0x80 | 26);
  EXPECT_EQ(fields[0][1], 0);
  EXPECT_EQ(fields[1][1], 14);
  EXPECT_EQ(std::vector<u16>(targets, targets + 3), (std::vector<u16>{320, 619, 620}));
  EXPECT_NEAR(position, expected, 0.02 * chip.lens.strokeUm);
  EXPECT_EQ(states[0], 2u);
  EXPECT_EQ(states[1], 1u);
  EXPECT_EQ(chip.charges, chip.discharges);
  chips::Bus(0).Detach(&chip);
}

}  // namespace
