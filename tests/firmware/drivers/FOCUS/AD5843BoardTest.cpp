// The AD5843 against its chip model: found through the stabilisation list at
// either control address, refused with another identity, without power or
// when it does not answer; its reset's register images, the bidirectional
// drive with ringing control, thermal-shutdown detection, parking, and a
// move that settles on the modelled lens.
#include <gtest/gtest.h>

#include <vector>

#include "FocusSupport.h"
#include "actuators.h"
#include "drivers/FOCUS/CAutoFocusAD5840.h"
#include "drivers/FOCUS/CAutoFocusAD5843.h"
#include "fwtest/board_test.h"

namespace {

using AD5843 = fwtest::BoardTest;
using focustest::Info;
using focustest::NewBus;

struct Probed {
  int id = -2;
  u16 address = 0;
  bool mt = false;
  u64 channel = 0;
  u32 errors = 0;
  u32 ad5841Errors = 0;  // what the AD5841's probe alone leaves on this bus
};

Probed ProbeOis(fwtest::BoardTest& t) {
  static Probed p;
  p = Probed{};
  EXPECT_TRUE(t.RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        focustest::InfoBuffer info = Info(1, 0xFFFF, 1);
        CAutoFocusDevice* d = nullptr;
        AutoFocusDiscover(0, "CamAutoFocus", focusArray, 2, bus, info.get(), CEnvironment::instance, &d);
        p.errors = bus->ErrorCountGet();
        if (d == nullptr) {
          p.id = -1;
          CAutoFocusAD5841::IsAttached(bus, "CamAutoFocus", CEnvironment::instance, info.get(), 2);
          p.ad5841Errors = bus->ErrorCountGet() - p.errors;
          return;
        }
        p.id = d->IDGet();
        auto* a = static_cast<CAutoFocusAD5843*>(d);
        p.address = a->ControlAddressGet();
        p.mt = a->IsMT();
        p.channel = a->ChannelIdGet();
      },
      {}, 10 * board::kSecond));
  return p;
}

TEST_F(AD5843, FoundAtEitherControlAddress) {
  for (uint8_t address : {0x3C, 0x1C}) {
    SCOPED_TRACE(address);
    chips::AD5843Chip chip(address);
    chips::Bus(0).Attach(&chip);
    Probed p = ProbeOis(*this);
    EXPECT_EQ(p.id, 0x5843);
    EXPECT_EQ(p.address, address);
    EXPECT_EQ(p.mt, address == 0x1C);
    EXPECT_EQ(p.channel, 2u);
    EXPECT_EQ(p.errors, 0u);  // every failed probe read was taken back
    chips::Bus(0).Detach(&chip);
    Shutdown();
  }
}

TEST_F(AD5843, RefusedWithAnotherIdentityWithoutPowerOrWhenNotAnswering) {
  {
    // Identity 5 at 0x3C (the AD5844's, which the list's first probe takes):
    // refused there, and 0x1C is not tried.
    chips::AD5843Chip chip(0x3C, 5);
    chips::AD5843Chip other(0x1C, 4);
    chips::Bus(0).Attach(&chip);
    chips::Bus(0).Attach(&other);
    static CAutoFocusDevice* direct;
    ASSERT_TRUE(RunInTask([] {
      focustest::InfoBuffer info = Info(1, 0xFFFF, 1);
      direct = CAutoFocusAD5843::IsAttached(NewBus(), "CamAutoFocus", CEnvironment::instance, info.get(), 2);
    }));
    EXPECT_EQ(direct, nullptr);
    EXPECT_TRUE(Has("Failed to instantiate CAutoFocusAD5843 line 525 rcv: 00 05 !!!!"));
    for (auto const& t : chips::Bus(0).transfers) EXPECT_NE(t.address, 0x1C);
    chips::Bus(0).Detach(&chip);
    chips::Bus(0).Detach(&other);
    Shutdown();
  }
  for (int fault = 0; fault < 2; ++fault) {
    SCOPED_TRACE(fault);
    chips::AD5843Chip chip(0x3C);
    if (fault == 0) chip.enable = false;
    if (fault == 1) chip.faults.nackAddress = true;
    chips::Bus(0).Attach(&chip);
    Probed p = ProbeOis(*this);
    EXPECT_EQ(p.id, -1);
    // Every failed probe read was taken back but the AD5841's version read.
    EXPECT_EQ(p.errors, p.ad5841Errors);
    EXPECT_TRUE(Has("Failed to instantiate CAutoFocusAD5843 for MT line 561"));
    chips::Bus(0).Detach(&chip);
    Shutdown();
  }
}

TEST_F(AD5843, ResetWritesTheRegisterImagesAndRefusesOldHardware) {
  static chips::AD5843Chip chip;
  chips::Bus(0).Attach(&chip);
  static u16 revision;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    revision = af.HwRevisionGet();
    af.Start();
  }));
  EXPECT_EQ(revision, 0x0102);
  EXPECT_EQ(chip.Value(2), 0x05BF);
  EXPECT_EQ(chip.Value(3), 0x4F03);
  EXPECT_EQ(chip.Value(9), 0x2121);
  EXPECT_EQ(chip.Value(10), 0x0C0C);
  EXPECT_EQ(chip.Value(14), 0x0900);
  EXPECT_EQ(chip.Value(15), 0x019F);
  EXPECT_EQ(chip.Value(12), 0x040F);
  EXPECT_EQ(chip.Value(13), 0x0018);
  EXPECT_EQ(chip.Value(16), 0x12D5);
  EXPECT_EQ(chip.Value(19), 0x11E3);
  EXPECT_EQ(chip.Value(22), 0x0111);
  EXPECT_EQ(chip.Value(11), 0x0A02);
  EXPECT_EQ(chip.Value(7), 0x8080);
  chips::Bus(0).Detach(&chip);
  Shutdown();

  chips::AD5843Chip old(0x3C, 4, 0);
  chips::Bus(0).Attach(&old);
  ASSERT_TRUE(RunInTask([] { CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false); }));
  EXPECT_TRUE(Has("ERROR: deprecated hardware.  This device is not supported"));
  EXPECT_EQ(old.Value(9), 0);  // no set-up writes
  EXPECT_EQ(old.Value(2), 0x0800);
  chips::Bus(0).Detach(&old);
}

// One code per logical position around mid-scale: drive changes of 3, 7 and
// 8 codes select ringing-control levels 1, 2 and 3; a repeated level writes
// no register 15; a coarse move drops the level. The window's ends drive
// -1023 and +1023; the object's end parks the lens at mid-scale.
TEST_F(AD5843, BidirectionalDriveAndRingingControl) {
  static chips::AD5843Chip chip;
  chips::Bus(0).Attach(&chip);
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    af.Standby(false);
    KS_delay(0, 2);
    chip.writes.clear();
    chip.drives.clear();
    af.NativeFocusLimitsSet(1000, 1255);
    for (u16 p : {24, 27, 34, 42, 50}) af.MoveToPosition(p);
    af.NativeFocusLimitsSet(0, 2047);
    af.MoveToPosition(0);
    af.MoveToPosition(999);            // past the macro end: the macro end
    af.NativeFocusLimitsSet(0, 4000);  // past the chip's codes: its last code
    af.MoveToPosition(255, 0xFFFF);
  }));
  std::vector<uint16_t> arc;
  for (auto const& [reg, value] : chip.writes)
    if (reg == 15) arc.push_back(value);
  EXPECT_EQ(arc, (std::vector<uint16_t>{0x029F, 0x039F, 0x009F, 0x039F}));
  EXPECT_EQ(chip.drives, (std::vector<int16_t>{0, 3, 10, 18, 26, -1023, 1016, 1023, 0}));
  chips::Bus(0).Detach(&chip);
}

TEST_F(AD5843, ThermalShutdownIsReadOnlyForItsModule) {
  static chips::AD5843Chip chip;
  chips::Bus(0).Attach(&chip);
  static u32 other, frozen, moving, counted;
  static size_t readsOther;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    sAFTSDDetectionVar v{0, {1, 2, 3, 4}, 40.0f, 39.0f, {1, 2, 3, 4}};
    size_t before = chips::Bus(0).transfers.size();
    other = af.GetThermalShutdownStatus(&v);
    readsOther = chips::Bus(0).transfers.size() - before;
    af.ModuleSet(25, 17, 'P', 0);
    chip.ThermalShutdown(true);
    frozen = af.GetThermalShutdownStatus(&v);
    v.p[0] = 9;  // the sensors move: no reason to read
    moving = af.GetThermalShutdownStatus(&v);
    counted = 0;
    for (int i = 0; i < 22; ++i) counted += af.GetThermalShutdownStatus(&v);
  }));
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(readsOther, 0u);
  EXPECT_EQ(frozen, 1u);
  EXPECT_EQ(moving, 0u);
  EXPECT_EQ(counted, 1u);  // the counter forces one read within 22 calls
  chips::Bus(0).Detach(&chip);
}

// Parking drives mid-scale, where the spring holds the lens; a move from
// there settles inside 2 % of the stroke within the settling time.
TEST_F(AD5843, ParkingAndAMoveThatSettles) {
  static chips::AD5843Chip chip;
  chips::Bus(0).Attach(&chip);
  static int park[2], unpark[2];
  static u32 settling;
  static double at;
  static board::Time settled;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5843 af("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    af.Standby(false);
    af.NativeFocusLimitsSet(200, 1800);
    unpark[0] = af.StandbyToInfinity(nullptr);
    unpark[1] = af.StandbyToInfinity(nullptr);
    KS_delay(0, 100);
    af.MoveToPosition(200);
    settling = af.SettlingTimeGet();
    KS_delay(0, settling / 1000);
    at = chip.lens.Position();
    settled = chip.lens.SettlingTime(0.02 * chip.lens.strokeUm);
    u32 delay = 0;
    park[0] = af.InfinityToStandby(&delay);
    park[1] = af.InfinityToStandby(&delay);
  }));
  EXPECT_EQ(unpark[0], 0);
  EXPECT_EQ(unpark[1], 1);
  EXPECT_EQ(park[0], 1);
  EXPECT_EQ(park[1], 1);
  EXPECT_EQ(chip.drives.back(), 0);
  EXPECT_EQ(chip.drives[chip.drives.size() - 2], 200 + (1601 * 200 >> 8) - 1024);
  double target = (double(chip.drives[chip.drives.size() - 2]) + 1024.0) / 2047.0 * chip.lens.strokeUm;
  EXPECT_NEAR(at, target, 0.02 * chip.lens.strokeUm);
  EXPECT_LE(settled, board::Time(settling) * board::kMicrosecond);
  RecordProperty("settling_us", int(settled / board::kMicrosecond));
  chips::Bus(0).Detach(&chip);
}

}  // namespace
