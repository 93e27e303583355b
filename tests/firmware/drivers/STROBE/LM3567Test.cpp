// The LM3567 driver against its chip model, reached through its own probe
// (no sensor chip id selects it in the strobe list): initialisation, torch,
// main flash on both outputs of each LED, overrides and fault flags.
#include <vector>

#include "StrobeFixture.h"

namespace {

using strobetest::NewBus;
using strobetest::SetPlatform;
using strobetest::WaitMs;

// Each test gets its own chip model, attached to bus 0 before the body and detached after it.
// Tests change the chip through the driver or directly through the model, then compare register
// values and LED currents.
class Lm3567 : public fwtest::BoardTest {
 protected:
  void SetUp() override { chips::Bus(0).Attach(&chip); }
  // The base tear-down runs while the model is still on the bus. The bus was handed the address of
  // a member, so the detach must happen before the fixture is destroyed.
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    chips::Bus(0).Detach(&chip);
  }
  // The body runs inside a task with a freshly probed driver. A failed probe returns from the
  // lambda only, so the body is skipped and the test's later checks still run, on statics that
  // were never filled.
  void WithDriver(std::function<void(CStrobeLM3567*)> body) {
    ASSERT_TRUE(RunInTask([&] {
      CSMBusController* bus = NewBus();
      auto* d = static_cast<CStrobeLM3567*>(CStrobeLM3567::IsAttached(bus, "BackStrobe", CEnvironment::instance, 0));
      ASSERT_NE(d, nullptr);
      body(d);
    }));
  }
  chips::Lm3567Chip chip;
};

TEST_F(Lm3567, ProbeReadsTheRevisionAndRefusesAChipThatDoesNotAnswer) {
  // Statics need no capture, so the task's lambda takes only the fixture pointer.
  static bool found, refused;
  static u32 readErrors, probeErrors;
  static u8 rev;
  ASSERT_TRUE(RunInTask([this] {
    CSMBusController* bus = NewBus();
    auto* d = static_cast<CStrobeLM3567*>(CStrobeLM3567::IsAttached(bus, "BackStrobe", CEnvironment::instance, 0));
    found = d != nullptr;
    rev = d != nullptr ? d->DeviceRevisionGet() : 0;
    chip.faults.nackAddress = true;
    u8 sub = 0x1B, v = 0;
    // The cost of one unanswered read is measured here instead of being assumed, and the refused
    // probe is then compared with it.
    u32 const before = bus->ErrorCountGet();
    bus->Read(0x65, &sub, 1, &v, 1, CSMBusController::kForever);
    readErrors = bus->ErrorCountGet() - before;
    u32 const mid = bus->ErrorCountGet();
    refused = CStrobeLM3567::IsAttached(bus, "BackStrobe", CEnvironment::instance, 0) == nullptr;
    probeErrors = bus->ErrorCountGet() - mid;
  }));
  EXPECT_TRUE(found);
  EXPECT_EQ(rev, 0x30);
  EXPECT_TRUE(refused);
  // This also guards the next check: with a count of 0, the unsigned subtraction would wrap to
  // 0xFFFFFFFF.
  EXPECT_GT(readErrors, 0u);
  EXPECT_EQ(probeErrors, readErrors - 1);  // the failed probe read is taken back
  // The initialisation table reached the chip; a configured chip is not
  // configured again.
  EXPECT_EQ(chip.Value(0x00), 0x7A);
  EXPECT_EQ(chip.Value(0x11), 0x92);
  EXPECT_EQ(chip.Value(0x0D), 0xE1);
}

TEST_F(Lm3567, TorchMainFlashAndOverridesOnTheModel) {
  static u8 torch[4], flashCodes[4], enableFlash, keepEnable;
  static double torchLed1, flashLed1, flashLed2;
  static size_t keepWrites, overrideWrites;
  static u8 overrideCodes[2];
  WithDriver([this](CStrobeLM3567* d) {
    d->SetTorch(0x2222);
    d->LEDTorchControl(255u);  // 48 mA per LED boosted to 69 mA
    WaitMs(3);
    for (int i = 0; i < 4; ++i) torch[i] = chip.Value(u16(0x09 + i));
    torchLed1 = chip.Led1();
    d->SetStrobe(0x4040u);
    WaitMs(3);
    for (int i = 0; i < 4; ++i) flashCodes[i] = chip.Value(u16(0x05 + i));
    enableFlash = chip.Value(0x01);
    // Flash current is sampled while the strobe signal is high, so both LEDs must be read before
    // it drops.
    chip.StrobeSignal(true);
    flashLed1 = chip.Led1();
    flashLed2 = chip.Led2();
    chip.StrobeSignal(false);
    // Counting from the current length leaves the earlier torch and flash writes out of the total.
    size_t from = chip.writes.size();
    d->SetStrobe(0xFFFEu);
    WaitMs(3);
    keepWrites = chip.writes.size() - from;
    keepEnable = chip.Value(0x01);
    d->LEDTotalStrobeOverrideSet(0, 0x01000080);
    from = chip.writes.size();
    d->SetStrobe(0x4040u);
    WaitMs(3);
    overrideWrites = chip.writes.size() - from;
    overrideCodes[0] = chip.Value(0x05);
    overrideCodes[1] = chip.Value(0x07);
    d->Standby(true);
  });
  EXPECT_EQ(torch[0], 0x31);
  EXPECT_EQ(torch[1], 0x31);
  EXPECT_EQ(torch[2], 0x31);
  // Both outputs of LED 1 carry code 0x31, hence twice the model's current for one output.
  EXPECT_DOUBLE_EQ(torchLed1, 2 * chips::Lm3567Chip::TorchmA(0x31));
  for (u8 c : flashCodes) EXPECT_EQ(c, 0x40);
  EXPECT_EQ(enableFlash, 0x5F);
  EXPECT_DOUBLE_EQ(flashLed1, 2 * chips::Lm3567Chip::FlashmA(0x40));
  EXPECT_DOUBLE_EQ(flashLed2, 2 * chips::Lm3567Chip::FlashmA(0x40));
  EXPECT_EQ(keepWrites, 2u);
  // Compared with 0x5F after the flash request, the upper four bits stay and the lower four are
  // cleared.
  EXPECT_EQ(keepEnable, 0x50);
  EXPECT_EQ(overrideWrites, 4u);
  // The same 0x4040 request gave 0x40 here before the override was set.
  EXPECT_EQ(overrideCodes[0], 0x7F);
  EXPECT_EQ(overrideCodes[1], 0x3F);
  EXPECT_FALSE(chip.Lit());
}

TEST_F(Lm3567, OverridesRevisionAndFaults) {
  static u8 ntc5, ivfm3, ivfmBad;
  static u32 trips, thermal;
  static bool litAfterFault;
  WithDriver([this](CStrobeLM3567* d) {
    d->NTCOverrideSet(5);
    d->IVFMOverrideSet(3);
    d->SetPreFlash(0x1111);
    WaitMs(3);
    ntc5 = chip.Value(0x0F);
    ivfm3 = chip.Value(0x11);
    d->IVFMOverrideSet(5000);
    d->SetPreFlash(0x1111);
    WaitMs(3);
    // The refused 5000 does not leave the previous override standing: the register moves from 0x8E
    // to 0x9A.
    ivfmBad = chip.Value(0x11);
    chip.Set(0x15, 0x10);
    d->StrobeNTCStatusGet();
    trips = d->IVFMTripCountGet();
    d->SetTorch(0x1111);
    WaitMs(3);
    chip.Inject(chips::FlashChip::Fault::kOverTemperature);
    // Sampled before any further driver call, so the chip model itself has gone dark.
    litAfterFault = chip.Lit();
    thermal = d->StrobeNTCStatusGet();
  });
  EXPECT_EQ(ntc5, 5);
  EXPECT_EQ(ivfm3, 0x8E);
  EXPECT_EQ(ivfmBad, 0x9A);
  EXPECT_TRUE(Has("Error: Improper IVFM Override value: 5000"));
  EXPECT_EQ(trips, 1u);
  EXPECT_FALSE(litAfterFault);
  EXPECT_EQ(thermal, 0x04u);
}

// Pre-flash codes above 127 would drive each output past 180 mA: limited.
TEST_F(Lm3567, PreFlashCodesStayWithinTheTorchLimit) {
  static u8 code;
  static u16 a, b;
  WithDriver([this](CStrobeLM3567* d) {
    d->LEDIndividualFlashlightControl(0x00004000u);
    WaitMs(3);
    a = chip.Value(0x01);
    d->SetPreFlash(0xFF11);
    WaitMs(3);
    code = chip.Value(0x09);
    d->LEDTorchCurrentsGet(&a, &b);
  });
  EXPECT_LE(code, 127);
  // Two outputs at 180 mA each make the 360 limit.
  EXPECT_LE(a, 360);
}

}  // namespace
