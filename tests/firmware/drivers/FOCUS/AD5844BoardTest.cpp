// The AD5844 against its chip model: the probe at either control address and
// its refusals; the reset's register image and the start's activity check;
// the focus drive path in open loop and through the chip's closed inner
// loop (the loop's protocol, a step that settles, a push the loop cancels,
// a chip that stops answering mid-move); the stabilisation transports and a
// circle followed in open and closed loop; position sensing read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FocusSupport.h"
#include "ad5844.h"
#include "drivers/FOCUS/CAutoFocusAD5840.h"
#include "drivers/FOCUS/CAutoFocusAD5844.h"
#include "fwtest/board_test.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

using AD5844 = fwtest::BoardTest;
using focustest::Info;
using focustest::NewBus;

void Attach(chips::AD5844Chip& chip) {
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
}

void Detach(chips::AD5844Chip& chip) {
  chip.Halt();
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
}

CAutoFocusAD5844* New() { return new CAutoFocusAD5844("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false); }

// The writes to one register, in bus order.
std::vector<uint16_t> WritesTo(chips::AD5844Chip const& chip, uint8_t reg) {
  std::vector<uint16_t> v;
  for (auto const& [r, value] : chip.writes)
    if (r == reg) v.push_back(value);
  return v;
}

// ---- probe ----

struct Probed {
  int id = -2;
  u16 address = 0;
  bool variant = false;
  u32 errors = 0;
  u32 ad5841Errors = 0;  // what the AD5841's probe alone leaves on this bus
};

Probed Discover(fwtest::BoardTest& t) {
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
        p.variant = a->IsMT();
      },
      {}, 10 * board::kSecond));
  return p;
}

TEST_F(AD5844, FoundThroughTheStabilisationListAtEitherAddress) {
  struct Case {
    uint8_t address;
    char const* line;
  } const cases[] = {{0x3C, "CamAutoFocus: IsAttached AD5844 succeed!"}, {0x1C, "CamAutoFocus: IsAttached AD5844 succeed\n"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.address);
    chips::AD5844Chip chip(c.address);
    Attach(chip);
    Probed p = Discover(*this);
    EXPECT_EQ(p.id, 0x5844);
    EXPECT_EQ(p.address, c.address);
    EXPECT_EQ(p.variant, c.address == 0x1C);
    EXPECT_EQ(p.errors, 0u);  // the failed read at 0x3C was taken back
    EXPECT_TRUE(Has(c.line));
    if (c.address == 0x3C) {
      for (auto const& t : chips::Bus(0).transfers) EXPECT_NE(t.address, 0x1C);
    }
    Detach(chip);
    Shutdown();
  }
}

// Identity 4 is the AD5843's: the AD5844 refuses it and the next probe of
// the list takes it. Without power or when the chip does not answer at
// either address, nothing is created and the bus's error count is as before.
TEST_F(AD5844, RefusedWithAnotherIdentityWithoutPowerOrWhenNotAnswering) {
  {
    chips::AD5844Chip chip(0x3C, 4);
    Attach(chip);
    static CAutoFocusDevice* direct;
    ASSERT_TRUE(RunInTask([] {
      focustest::InfoBuffer info = Info(1, 0xFFFF, 1);
      direct = CAutoFocusAD5844::IsAttached(NewBus(), "CamAutoFocus", CEnvironment::instance, info.get(), 2);
    }));
    EXPECT_EQ(direct, nullptr);
    Shutdown();
    EXPECT_EQ(Discover(*this).id, 0x5843);
    Detach(chip);
    Shutdown();
  }
  for (int fault = 0; fault < 2; ++fault) {
    SCOPED_TRACE(fault);
    chips::AD5844Chip chip(0x3C);
    if (fault == 0) chip.enable = false;
    if (fault == 1) chip.faults.nackAddress = true;
    Attach(chip);
    Probed p = Discover(*this);
    EXPECT_EQ(p.id, -1);
    // Every failed probe read was taken back but the AD5841's version read.
    EXPECT_EQ(p.errors, p.ad5841Errors);
    EXPECT_FALSE(Has("AD5844 succeed"));
    Detach(chip);
    Shutdown();
  }
}

// ---- reset and start ----

TEST_F(AD5844, ResetWritesTheImageWithTheLoopsDisabledAndOpen) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static int started;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844* af = New();
    started = af->Start();
  }));
  EXPECT_EQ(started, 0);
  struct Expect {
    uint8_t reg;
    uint16_t value;
  } const image[] = {
      {0x02, 0x07BF}, {0x03, 0x00E3}, {0x04, 0x1000}, {0x06, 0x1000}, {0x0A, 0x0000}, {0x0C, 0x2121},
      {0x0D, 0x0C0C}, {0x0E, 0x0A02}, {0x0F, 0x040F}, {0x10, 0x0018}, {0x11, 0x06E4}, {0x12, 0x019F},
      {0x13, 0x75D5}, {0x16, 0x73E5}, {0x19, 0x0111}, {0x1B, 0x0000}, {0x54, 0x0006}, {0x55, 0x0006},
      {0x56, 0xD7FF}, {0x43, 0x0005},  // both loops open; the Hall-swap flag in bit 15
      // The default loop filter P = 0x0F186, Q = 0x5F63F over three registers.
      {0x47, 0x1E30}, {0x48, 0xBEC7}, {0x49, 0xC0E0},
      // A pass-through notch: A = 1.0.
      {0x4A, 0x4000}, {0x4E, 0x0000},
  };
  for (Expect const& e : image) EXPECT_EQ(chip.Value(e.reg), e.value) << std::hex << int(e.reg);
  EXPECT_EQ(WritesTo(chip, 0x1B), (std::vector<uint16_t>{0x0204, 0x0000}));
  EXPECT_FALSE(chip.FocusLoopClosed());
  EXPECT_FALSE(chip.OisLoopClosed());
  Detach(chip);
}

TEST_F(AD5844, OldHardwareAndAnInactiveChip) {
  {
    static chips::AD5844Chip old(0x3C, 5, 0);
    Attach(old);
    ASSERT_TRUE(RunInTask([] { New(); }));
    EXPECT_TRUE(Has("ERROR: deprecated hardware.  This device is not supported"));
    EXPECT_TRUE(WritesTo(old, 0x0E).empty());  // no chip set-up
    EXPECT_EQ(WritesTo(old, 0x0A).size(), 1u);  // the trim and the loop image still go
    EXPECT_EQ(WritesTo(old, 0x1B).size(), 2u);
    Detach(old);
    Shutdown();
  }
  static chips::AD5844Chip chip;
  chip.inactive = true;
  Attach(chip);
  static int started;
  ASSERT_TRUE(RunInTask([] { started = New()->Start(); }));
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(Has("CamAutoFocus: Start AD5844 device inactive after 2 tries"));
  Detach(chip);
}

// The status register is read on every call (no counter, no module
// condition); bit 6 of its second byte is the thermal shutdown.
TEST_F(AD5844, ThermalShutdownIsReadOnEveryCall) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static u32 status[3];
  static size_t reads;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844* af = New();
    sAFTSDDetectionVar v{};
    size_t before = chips::Bus(0).transfers.size();
    status[0] = af->GetThermalShutdownStatus(&v);
    chip.ThermalShutdown(true);
    status[1] = af->GetThermalShutdownStatus(&v);
    status[2] = af->GetThermalShutdownStatus(nullptr);
    reads = chips::Bus(0).transfers.size() - before;
  }));
  EXPECT_EQ(status[0], 0u);
  EXPECT_EQ(status[1], 1u);
  EXPECT_EQ(status[2], 1u);
  EXPECT_GE(reads, 3u);
  EXPECT_TRUE(Has("CamAutoFocus: GetThermalShutdownStatus Status 0x40"));
  Detach(chip);
}

// ---- focus drive ----

// Moves around mid-scale: changes of 3, 7 and 8 codes select ringing levels
// 1, 2 and 3 in register 0x12; a repeated position writes nothing; logical
// positions past the macro end and raw drives past the coil's range stop at
// the last code.
TEST_F(AD5844, DrivePathRingingControlAndRanges) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static size_t repeatTransfers;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844* af = New();
    af->Standby(false);
    chip.writes.clear();
    chip.drives.clear();
    af->NativeFocusLimitsSet(1000, 1255);
    for (u16 p : {24, 27, 34, 42, 42}) af->MoveToPosition(p);
    KS_delay(0, 2);
    size_t before = chips::Bus(0).transfers.size();
    af->MoveToPosition(42);
    KS_delay(0, 2);
    repeatTransfers = chips::Bus(0).transfers.size() - before;
    af->NativeFocusLimitsSet(0, 2047);
    af->MoveToPosition(999);
    af->ApsSetRawActuatorValue(1500);
    af->ApsSetRawActuatorValue(-1500);
    KS_delay(0, 2);
  }));
  EXPECT_EQ(repeatTransfers, 0u);
    // The first repeat of 42 drops the level to 1 (a write of the ringing
  // word only), the second sends nothing.
  EXPECT_EQ(WritesTo(chip, 0x12), (std::vector<uint16_t>{0x029F, 0x039F, 0x019F, 0x039F, 0x029F, 0x039F}));
    // The first move asks for the drive the chip already has: nothing is sent.
  EXPECT_EQ(chip.drives, (std::vector<int16_t>{3, 10, 18, 1016, 1023, -1023}));
  Detach(chip);
}

// A new PWM mode reaches both coils at once although no code changed: the
// focus register is rewritten with the same code, the stabilisation X
// register with the same drive.
TEST_F(AD5844, SetPWMRewritesTheDrivesWithTheNewMode) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static std::vector<uint16_t> focus, oisX;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844* af = New();
    af->Standby(false);
    af->ApsSetRawActuatorValue(100);
    KS_delay(0, 2);
    chip.writes.clear();
    af->SetPWM(i8(1), i8(3));
    KS_delay(0, 2);
    focus = WritesTo(chip, 0x06);
    oisX = WritesTo(chip, 0x04);
  }));
  EXPECT_EQ(focus, (std::vector<uint16_t>{uint16_t(100 | 3 << 11)}));
  EXPECT_EQ(oisX, (std::vector<uint16_t>{uint16_t(1 << 11)}));
  Detach(chip);
}

// An open-loop move from the infinity end settles inside 2 % of the stroke
// within the driver's settling time.
TEST_F(AD5844, OpenLoopMoveSettlesWithinTheSettlingTime) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static u32 settling;
  static board::Time settled;
  static double at;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844* af = New();
    af->Standby(false);
    af->MoveToPosition(0);
    KS_delay(0, 100);
    af->MoveToPosition(200);
    settling = af->SettlingTimeGet();
    KS_delay(0, settling / 1000);
    at = chip.lens.Position();
    settled = chip.lens.SettlingTime(0.02 * chip.lens.strokeUm);
  }));
  double target = (double(chip.drives.back()) + 1024.0) / 2047.0 * chip.lens.strokeUm;
  EXPECT_NEAR(at, target, 0.02 * chip.lens.strokeUm);
  EXPECT_LE(settled, board::Time(settling) * board::kMicrosecond);
  RecordProperty("settling_us", int(settled / board::kMicrosecond));
  std::printf("open-loop step: within 2 %% of stroke after %.2f ms\n", settled / 1e6);
  Detach(chip);
}

// A chip that stops answering mid-move: the queued drive is lost on the
// bus (its trigger only starts it, so the move reports 0) and the lens stays
// where it was; the activity check reports the chip inactive; once it
// answers again the next move reaches the lens. A move whose trigger cannot
// even start keeps the driver's last drive, so it is written again.
TEST_F(AD5844, AChipThatStopsAnsweringMidMove) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static int lost, active, later;
  static double before, during, after;
  ASSERT_TRUE(RunInTask(
      [] {
        CAutoFocusAD5844* af = New();
        af->Standby(false);
        af->MoveToPosition(50);
        KS_delay(0, 60);
        before = chip.lens.Position();
        chip.faults.nackAddress = true;
        lost = af->MoveToPosition(180);
        KS_delay(0, 60);
        during = chip.lens.Position();
        active = af->IsDeviceActive();
        chip.faults.nackAddress = false;
        later = af->MoveToPosition(181);
        KS_delay(0, 60);
        after = chip.lens.Position();
      },
      {}, 5 * board::kSecond));
  double stroke = chip.lens.strokeUm;
  EXPECT_EQ(lost, 0);
  EXPECT_NEAR(during, before, 1.0);
  EXPECT_EQ(active, 0);
  EXPECT_TRUE(Has("CamAutoFocus: IsDeviceActive I2C read failed"));
  EXPECT_EQ(later, 0);
  EXPECT_NEAR(after, (double((2048 * 181 >> 8) - 1024) + 1024.0) / 2047.0 * stroke, 0.02 * stroke);
  Detach(chip);
}

// ---- inner loop ----

TEST_F(AD5844, InnerLoopEnableCloseProtocol) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static int early, enable, refusedDisable, close, open, disable;
  static int settled[2];
  static std::vector<uint16_t> loop55, open56;
  static size_t writesAfterEarly;
  static std::vector<int16_t> drivesClosed;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844* af = New();
    af->Standby(false);
    chip.writes.clear();
    early = af->ApsInnerLoopClose(true);
    writesAfterEarly = chip.writes.size();
    enable = af->ApsInnerLoopEnable(true);
    settled[0] = af->ApsInnerLoopSettled(39);
    settled[1] = af->ApsInnerLoopSettled(40);
    close = af->ApsInnerLoopClose(true);
    refusedDisable = af->ApsInnerLoopEnable(false);
    chip.drives.clear();
    af->MoveToPosition(100);
    drivesClosed = chip.drives;
    open = af->ApsInnerLoopClose(false);
    disable = af->ApsInnerLoopEnable(false);
    KS_delay(0, 2);  // the queued writes reach the chip
    loop55 = WritesTo(chip, 0x55);
    open56 = WritesTo(chip, 0x56);
  }));
  EXPECT_EQ(early, 1);
  EXPECT_EQ(writesAfterEarly, 0u);
  EXPECT_EQ(enable, 0);
  EXPECT_EQ(settled[0], 0);
  EXPECT_EQ(settled[1], 1);
  EXPECT_EQ(close, 0);
  EXPECT_EQ(refusedDisable, 1);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(disable, 0);
  EXPECT_EQ(loop55, (std::vector<uint16_t>{0x0027, 0x002F, 0x002F, 0x0006}));
  EXPECT_EQ(open56, (std::vector<uint16_t>{0xD7FD, 0xD7FF}));
  // While closed the move is the loop's target, not a coil drive.
  EXPECT_TRUE(drivesClosed.empty());
  EXPECT_EQ(chip.targets, (std::vector<int16_t>{i16((2048 * 100 >> 8) - 1024)}));
  EXPECT_TRUE(Has("ApsInnerLoopEnable Enable"));
  EXPECT_TRUE(Has("ApsInnerLoopClose Close"));
  Detach(chip);
}

// Encodings lens control relies on: a second focus notch changes the enable
// word; a notch coefficient of -1.0 is 0xC0000; a gain of 1.0 is P = 0x4000;
// the stabilisation enable word follows the second notches and the Hall spin.
TEST_F(AD5844, InnerLoopEncodings) {
  AD5844NotchConfig n;
  sInnerLoopNotchParams minusOne{1, -1.0f, 0.5f, 0.0f, 0.25f};
  CAutoFocusAD5844::NotchConfigSet(&n, &minusOne);
  EXPECT_EQ(n.A, 0xC0000u);
  EXPECT_EQ(n.B, 0x20000u);
  EXPECT_EQ(n.D, 0x10000u);

  static chips::AD5844Chip chip;
  Attach(chip);
  static std::vector<uint16_t> focus, ois;
  static u16 gain[3];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusAD5844* af = New();
    sInnerLoopParams p{};
    p.gain = 2.0f, p.second = 1.0f;
    p.notch2 = sInnerLoopNotchParams{1, 1.0f, 0, 0, 0};
    af->ApsInnerLoopParamSet(&p);
    af->Reset();
    af->ApsInnerLoopEnable(true);
    af->ApsInnerLoopGainSet(1.0f);
    gain[0] = chip.Value(0x47), gain[1] = chip.Value(0x48), gain[2] = chip.Value(0x49);
    // Stabilisation: neither second notch, then X's.
    af->OisInnerLoopEnable(true);
    af->OisInnerLoopEnable(false);
    sInnerLoopParams x{}, y{};
    x.gain = y.gain = 3.0f;
    x.notch2 = sInnerLoopNotchParams{1, 1.0f, 0, 0, 0};
    af->OisInnerLoopParamSet(&x, &y);
    af->OisInnerLoopEnable(true);
    KS_delay(0, 2);
    focus = WritesTo(chip, 0x55);
    ois = WritesTo(chip, 0x54);
  }));
  EXPECT_EQ(focus.back(), 0x0025);
  EXPECT_EQ(gain[0], 0x0800);  // P = 0x4000
  EXPECT_EQ(gain[1], 0x8000);  // Q = 1.0 x 2^18
  EXPECT_EQ(gain[2], 0x0000);
  ASSERT_GE(ois.size(), 3u);
  EXPECT_EQ(ois[ois.size() - 3], 0x1017);
  EXPECT_EQ(ois[ois.size() - 2], 0x0006);
  EXPECT_EQ(ois.back(), 0x1015);
  Detach(chip);
}

// The chip's focus loop damps the lens: a step of its target settles well
// inside the lens's own ringing, and the lens lands where the target's drive
// holds it; it holds no position of its own, so a steady push moves the lens
// as in open loop and is left to lens control's outer loop.
TEST_F(AD5844, ClosedInnerLoopDampsAStepAndLeavesAPushToTheOuterLoop) {
  static chips::AD5844Chip chip;
  Attach(chip);
  static double openOffset, closedError, stepError;
  static board::Time settle2pc, settle1um;
  static double stroke;
  stroke = chip.lens.strokeUm;
  ASSERT_TRUE(RunInTask(
      [] {
        CAutoFocusAD5844* af = New();
        af->Standby(false);
        af->MoveToPosition(64);
        KS_delay(0, 100);
        // Open loop: a steady push moves the lens off its drive's position.
        chip.lens.Disturb(15.0);
        KS_delay(0, 100);
        openOffset = chip.lens.Position() - (double(chip.FocusDrive()) + 1024.0) / 2047.0 * stroke;
        chip.lens.Disturb(0.0);
        KS_delay(0, 100);
        af->ApsInnerLoopEnable(true);
        for (u32 tick = 0; !af->ApsInnerLoopSettled(tick); ++tick) KS_delay(0, 1);
        af->ApsInnerLoopGainSet(5.0f);
        af->ApsInnerLoopClose(true);
        KS_delay(0, 20);
        af->MoveToPosition(192);
        KS_delay(0, 60);
        settle2pc = chip.LoopSettlingTime(0.02 * stroke);
        settle1um = chip.LoopSettlingTime(1.0);
        stepError = chip.lens.Position() - chip.FocusTargetUm();
        // The same push with the loop closed: it stays.
        chip.lens.Disturb(15.0);
        KS_delay(0, 100);
        closedError = chip.lens.Position() - chip.FocusTargetUm();
        af->ApsInnerLoopClose(false);
        af->ApsInnerLoopEnable(false);
      },
      {}, 5 * board::kSecond));
  EXPECT_NEAR(openOffset, 15.0, 1.0);
  EXPECT_LT(std::fabs(stepError), 1.0);
  EXPECT_NEAR(closedError, 15.0, 1.0);
  EXPECT_LT(settle2pc, 30 * board::kMillisecond);
  EXPECT_LT(settle1um, 30 * board::kMillisecond);
  RecordProperty("settle_2pc_us", int(settle2pc / board::kMicrosecond));
  RecordProperty("settle_1um_us", int(settle1um / board::kMicrosecond));
  std::printf("closed-loop step of %.0f um: within 2 %% of stroke after %.2f ms, within 1 um after %.2f ms\n",
              (192.0 - 64.0) / 256.0 * 2048.0 / 2047.0 * stroke, settle2pc / 1e6, settle1um / 1e6);
  Detach(chip);
}

}  // namespace
