// The AD5842 against its chip model: found through the stabilisation list by
// its identity, refused otherwise; its reset's register images and test
// registers; the bidirectional focus drive with its gravity window; parking;
// a move that settles on the modelled lens; a chip that stops answering in
// the middle of a move; positions out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FocusSupport.h"
#include "ad5842.h"
#include "drivers/FOCUS/CAutoFocusAD5842.h"
#include "fwtest/board_test.h"

namespace {

using AD5842 = fwtest::BoardTest;
using focustest::Info;
using focustest::NewBus;

void Attach(chips::AD5842Chip& chip) {
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
}

void Detach(chips::AD5842Chip& chip) {
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
}

std::vector<int16_t> FocusWrites(chips::AD5842Chip const& chip) {
  std::vector<int16_t> out;
  for (auto const& [reg, value] : chip.writes)
    if (reg == 0x06) out.push_back(int16_t((value & 0x400) ? int(value & 0x7FF) - 2048 : int(value & 0x7FF)));
  return out;
}

// The walk of image capture with the stabilisation word set: the focus list
// finds nothing, the stabilisation list finds the chip by its identity
// (identity 4 at 0x1C is the AD5843's second address, earlier in the list).
// The probe's own failed read is taken back from the bus's error count.
TEST_F(AD5842, ProbeByIdentityPowerAndAnswer) {
  struct Case {
    uint8_t identity;
    int fault;  // 0 none, 1 no power, 2 NACK
    bool found;
  } const cases[] = {{2, 0, true}, {3, 0, true}, {1, 0, false}, {6, 0, false}, {3, 1, false}, {3, 2, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "identity " << int(c.identity) << " fault " << c.fault);
    chips::AD5842Chip chip(c.identity);
    if (c.fault == 1) chip.enable = false;
    if (c.fault == 2) chip.faults.nackAddress = true;
    Attach(chip);
    static int id;
    static bool direct;
    static u32 errors;
    ASSERT_TRUE(RunInTask(
        [] {
          CSMBusController* bus = NewBus();
          focustest::InfoBuffer info = Info(1, 0xFFFF, 1);
          CAutoFocusDevice* d = nullptr;
          AutoFocusDiscover(0, "CamAutoFocus", focusArray, 0, bus, info.get(), CEnvironment::instance, &d);
          id = d != nullptr ? d->IDGet() : -1;
          u32 before = bus->ErrorCountGet();
          direct = CAutoFocusAD5842::IsAttached(bus, "CamAutoFocus", CEnvironment::instance, info.get(), 0) != nullptr;
          errors = bus->ErrorCountGet() - before;
        },
        {}, 10 * board::kSecond));
    EXPECT_EQ(id, c.found ? 0x5842 : -1);
    EXPECT_EQ(direct, c.found);
    EXPECT_EQ(errors, 0u);
    Detach(chip);
    Shutdown();
  }
}

TEST_F(AD5842, ResetWritesItsImagesThroughTheTestRegisterLock) {
  static chips::AD5842Chip chip(3, 2);
  Attach(chip);
  static u16 revision;
  static int start;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    revision = af.HwRevisionGet();
    start = af.Start();
    af.Info();
  }));
  EXPECT_TRUE(Has("CAutoFocusAD5842::Ois Calibration Data:"));
  EXPECT_TRUE(Has("CAutoFocusAD5842::APS Calibration Data:"));
  EXPECT_TRUE(Has(" Top End-Stop flag 1"));
  EXPECT_EQ(revision, 2);
  EXPECT_EQ(start, 0);
  EXPECT_TRUE(chip.lockedWrites.empty());
  EXPECT_EQ(chip.Value(0xB0), 0x2000);
  EXPECT_EQ(chip.Value(0xE0), 0x00E5);
  EXPECT_EQ(chip.Value(0xC5), 0x0182);  // bit 7 set on what it held
  EXPECT_EQ(chip.Value(0xA0), 0);       // locked again
  EXPECT_EQ(chip.Value(0x0F), 900);     // ringing control on
  EXPECT_EQ(chip.Value(0x0D), 0x0019);
  EXPECT_EQ(chip.Value(0x10), 0x1DDB);
  EXPECT_EQ(chip.Value(0x13), 0x1DE7);
  EXPECT_EQ(chip.Value(0x16), 0x0111);
  EXPECT_EQ(chip.Value(0x03), 0x0703);
  // Both bias groups are off until asked for.
  EXPECT_EQ(chip.Value(0x02), 0x05BF & 0x1EEF & 0x1F5F);
  Detach(chip);
  Shutdown();

  // Revision 1 swaps the offset and trim registers; revision 0 is refused
  // after the first write and gets none of the set-up.
  static chips::AD5842Chip one(3, 1);
  Attach(one);
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sOisCalData c;
    af.OisCalibrationDataGet(&c);
    c.hToMicrons[0] = c.hToMicrons[1] = 10496;
    c.hallOffsetTrim[0] = 0x12, c.hallOffsetTrim[1] = 0x34, c.focusActuatorId = 1 << 5;
    af.OisCalibrationDataSet(&c);
  }));
  EXPECT_EQ(one.Value(0x08), 0x3412);
  EXPECT_EQ(one.Value(0x0F), 0x0374);  // actuator type 1
  EXPECT_EQ(one.Value(0xB0), 0);
  Detach(one);
  Shutdown();

  static chips::AD5842Chip old(3, 0);
  Attach(old);
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    // The stabilisation drive is refused on it too, and the driver stays.
    af.OisSetRawActuatorValue(300, -300);
    KS_delay(0, 2);
  }));
  std::string text = TerminalText();
  size_t lines = 0;
  for (size_t at = text.find("ERROR: deprecated hardware"); at != std::string::npos;
       at = text.find("ERROR: deprecated hardware", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);  // the reset and the refused drive
  EXPECT_EQ(old.ois.drive[0], 0);
  EXPECT_EQ(old.Value(0x0D), 0);
  EXPECT_EQ(old.Value(0x0F), 0);
  Detach(old);
}

// Positions 0, 1023 and 512 drive -1023, +1022 and 0; the macro end of the
// full window is 1020; logical positions past 255 and limits past the chip's
// range stay on it; gravity moves the window between the native and the
// narrowed bounds.
TEST_F(AD5842, FocusDriveAndGravityWindow) {
  static chips::AD5842Chip chip;
  Attach(chip);
  static u16 inf, mac, after[2];
  static size_t repeatWrites;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.Standby(false);
    chip.writes.clear();
    af.FocusLimitsSet(0, 1023);
    af.MoveToPosition(0);
    af.MoveToPosition(255);
    af.MoveToPosition(128);
    af.MoveToPosition(999);
    af.FocusLimitsSet(0, 5000);
    af.MoveToPosition(255);
    af.FocusLimitsSet(1023, 1023);
    af.MoveToPosition(0);
    // A window narrowed by the calibration's macro limit: face up keeps the
    // native upper bound, face down the native lower bound.
    sApsCalData aps;
    memset(&aps, 0, sizeof aps);
    aps.vcmSensitivity = 2.2f, aps.macroLimitDistance = 100.0f, aps.infdPeak = 100, aps.mcupPeak = 900;
    af.APSCalibrationDataSet(&aps);
    af.FocusLimitsSet(100, 900);
    af.DacLimitsGet(&inf, &mac);
    af.UpdateZGravity(1.0f, true);
    af.GravityLimitsGet(&after[0], &after[1]);
    size_t before = chip.writes.size();
    af.UpdateZGravity(1.0f, true);
    repeatWrites = chip.writes.size() - before;
  }));
  // Gravity +1 pulls the move to the macro end (1023) into 900; the object's
  // end parks the lens at the centre.
  EXPECT_EQ(FocusWrites(chip), (std::vector<int16_t>{-1023, 1016, 0, 1016, 1016, 1022, 2 * 900 - 1024, 0}));
  // s = trunc((900 - 1000 |f - v| / (2.2 / 8.9) - 100) 0.5 + 0.5), f = 4, v = 100 f / 96.
  float f = 4.0f, v = 100.0f * f / (100.0f - f);
  int s = int((900.0f + (-1000.0f * std::fabs(f - v)) / (2.2f / 8.9f) - 100.0f) * 0.5f + 0.5f);
  EXPECT_GT(s, 0);
  EXPECT_EQ(inf, 100 + s);
  EXPECT_EQ(mac, 900 - s);
  EXPECT_EQ(after[0], 100 + s);
  EXPECT_EQ(after[1], 900);
  EXPECT_EQ(repeatWrites, 0u);
  Detach(chip);
}

// Unparking drives the infinity end and reports completion on the next
// call; parking from elsewhere moves to the centre and says done, and the
// next call enters standby. A move from the infinity end settles within 2 %
// of the stroke inside the driver's settling time.
TEST_F(AD5842, ParkingAndAMoveThatSettles) {
  static chips::AD5842Chip chip;
  Attach(chip);
  static int unpark[2], park[2];
  static u32 settling, delay;
  static double at, target;
  static board::Time settled;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, NewBus());
    af.Standby(false);
    af.FocusLimitsSet(100, 900);
    unpark[0] = af.StandbyToInfinity(&delay);
    unpark[1] = af.StandbyToInfinity(&delay);
    KS_delay(0, 100);
    af.MoveToPosition(200);
    settling = af.SettlingTimeGet();
    KS_delay(0, settling / 1000);
    target = chip.lens.Target();
    at = chip.lens.Position();
    settled = chip.lens.SettlingTime(0.02 * chip.lens.strokeUm);
    park[0] = af.InfinityToStandby(&delay);
    park[1] = af.InfinityToStandby(&delay);
  }));
  EXPECT_EQ(delay, 33333000u);
  EXPECT_EQ(unpark[0], 0);
  EXPECT_EQ(unpark[1], 1);
  EXPECT_EQ(park[0], 1);
  EXPECT_EQ(park[1], 1);
  std::vector<int16_t> w = FocusWrites(chip);
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w[w.size() - 3], 2 * 100 - 1024);                       // unparked at the infinity end
  EXPECT_EQ(w[w.size() - 2], 2 * (100 + (801 * 200 >> 8)) - 1024);  // the move
  EXPECT_EQ(w.back(), 0);                                           // parked at the centre
  EXPECT_NEAR(at, target, 0.02 * chip.lens.strokeUm);
  EXPECT_LE(settled, board::Time(settling) * board::kMicrosecond);
  RecordProperty("settling_us", int(settled / board::kMicrosecond));
  std::printf("AD5842 focus step 100 -> 725: settled within 2 %% of stroke in %.2f ms (limit %.0f ms)\n",
              double(settled) / 1e6, settling / 1000.0);
  Detach(chip);
}

// The chip stops answering between two moves: the queued write fails on the
// bus (counted there; the trigger only queued it), the driver keeps its
// requested state, the lens stays where the last delivered drive put it, and
// the next move after the chip is back reaches the lens.
TEST_F(AD5842, AChipThatStopsAnsweringMidMove) {
  static chips::AD5842Chip chip;
  Attach(chip);
  static int rc[3];
  static u32 errors[2];
  static i16 drive;
  static double before, during;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    CAutoFocusAD5842 af("CamAutoFocus", CEnvironment::instance, bus);
    af.Standby(false);
    rc[0] = af.MoveToPosition(100);
    KS_delay(0, 40);
    before = chip.lens.Position();
    chip.faults.nackAddress = true;
    rc[1] = af.MoveToPosition(200);
    drive = af.FocusDriveGet();
    errors[0] = bus->ErrorCountGet();
    KS_delay(0, 40);
    errors[1] = bus->ErrorCountGet();
    during = chip.lens.Position();
    chip.faults.nackAddress = false;
    rc[2] = af.MoveToPosition(200);
    KS_delay(0, 40);
  }));
  // The lens settles after the last move.
  RunFor(100 * board::kMillisecond);
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(rc[2], 0);
  EXPECT_GT(errors[1], errors[0]);
  EXPECT_EQ(drive, 2 * (1024 * 200 >> 8) - 1024);  // cached although the bus failed
  EXPECT_NEAR(during, before, 1.0);
  EXPECT_NEAR(chip.lens.Position(), chip.lens.Target(), 0.02 * chip.lens.strokeUm);
  EXPECT_GT(chip.lens.Target(), before + 50.0);
  Detach(chip);
}

}  // namespace
