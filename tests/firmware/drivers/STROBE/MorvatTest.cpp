// The time-of-flight laser driver against the laser chip, its protection
// block, reset companion and module EEPROM models: probe, intensity and
// banks, the module's safety states, the die's thermal hold (and no reading
// from the converter leaving it as it is), the tamper trace and the
// compliance report.
#include <cmath>
#include <string>
#include <vector>

#include "StrobeFixture.h"
#include "drivers/STROBE/CStrobeMorvat.h"
#include "morvat.h"

namespace {

using strobetest::NewBus;
using strobetest::WaitMs;

class Morvat : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    for (chips::Chip* c : All()) chips::Bus(0).Attach(c);
  }
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    for (chips::Chip* c : All()) chips::Bus(0).Detach(c);
  }
  std::vector<chips::Chip*> All() { return {&chip, &ovp, &companion, &eeprom}; }
  void WithDriver(std::function<void(CStrobeMorvat*)> body) {
    ASSERT_TRUE(RunInTask([&] {
      auto* m = static_cast<CStrobeMorvat*>(CStrobeMorvat::IsAttached(NewBus(), "Tof", CEnvironment::instance, 0));
      ASSERT_NE(m, nullptr);
      m->DbgLevelSet(10);
      body(m);
      delete m;
    }));
  }
  size_t WritesOf(uint16_t reg) const {
    size_t n = 0;
    for (auto const& w : chip.writes) n += w.first == reg ? 1 : 0;
    return n;
  }
  chips::MorvatChip chip;
  chips::MorvatOvpChip ovp;
  chips::MorvatCompanionChip companion;
  chips::MorvatEepromChip eeprom;
};

// Found with its id after the reset sequence (companion released, soft
// reset); a silent chip gives nothing; the module's revision, supply and
// bank codes are read.
TEST_F(Morvat, ProbeResetsAndReadsTheModule) {
  static u8 revision, bank1, bank3;
  static u32 state;
  WithDriver([](CStrobeMorvat* m) {
    revision = m->ModuleRevisionGet();
    bank1 = m->BankIntensityGet(1);
    bank3 = m->BankIntensityGet(3);
    state = m->SafetyStateGet();
  });
  EXPECT_EQ(revision, 0x3F);
  EXPECT_EQ(bank1, 0xB2);
  EXPECT_EQ(bank3, 0x00);
  EXPECT_EQ(state, u32(CStrobeMorvat::kArmed));
  EXPECT_GE(chip.softResets, 2u);  // probe and reset
  EXPECT_TRUE(Has("MORVAT B0 (Addr=0x33) ID=0xe75"));
  EXPECT_TRUE(Has("Morvat state: ARMED"));
  Shutdown();

  chip.faults.nackAddress = true;
  static bool found;
  ASSERT_TRUE(RunInTask([] {
    CStrobeDriver* d = CStrobeMorvat::IsAttached(NewBus(), "Tof", CEnvironment::instance, 0);
    found = d != nullptr;
    delete d;
  }));
  EXPECT_FALSE(found);
}

// Scaled codes, the top code for anything past 8 bits, no write for an
// unchanged code, and the OTP bank's code.
TEST_F(Morvat, IntensityIsScaledClampedAndWrittenOnChange) {
  static u8 half, twice, unscaledHigh, bank;
  static size_t writesOfSame;
  WithDriver([this](CStrobeMorvat* m) {
    m->TofSetLaserIntensityScale(0.5f);
    m->TofSetLaserIntensity(200);
    half = chip.Value(0x54);
    size_t const before = WritesOf(0x54);
    m->TofSetLaserIntensity(200);
    writesOfSame = WritesOf(0x54) - before;
    m->TofSetLaserIntensityScale(2.0f);
    m->TofSetLaserIntensity(200);
    twice = chip.Value(0x54);
    m->TofSetLaserIntensityScale(1.0f);
    m->TofSetLaserIntensity(300);
    unscaledHigh = chip.Value(0x54);
    m->TofSetBankLaserIntensity(u8(1));
    bank = chip.Value(0x54);
  });
  EXPECT_EQ(half, 100);
  EXPECT_EQ(writesOfSame, 0u);
  EXPECT_EQ(twice, 255);
  EXPECT_EQ(unscaledHigh, 255);
  EXPECT_EQ(bank, 0xB2);
}

// The module's safety state from its arming and fault registers.
TEST_F(Morvat, SafetyStates) {
  struct Case {
    char const* what;
    uint8_t type, f43, f44;
    bool armed;
    u32 status;
    char const* line;
  };
  std::vector<Case> const cases = {
      {"unarmed", 62, 0, 0, false, CStrobeMorvat::kUnarmed, nullptr},
      {"armed", 62, 0, 0, true, CStrobeMorvat::kArmed, nullptr},
      {"soft", 62, 0, 0x04, true, CStrobeMorvat::kSoftBricked, "MORVAT soft brick state"},
      {"hard", 62, 0x01, 0x40, true, CStrobeMorvat::kHardBricked, "MORVAT hard brick state"},
      {"no protections", 5, 0, 0, true, 0xFFFFFFFFu, "module has been locked without safety protections"},
  };
  for (auto const& c : cases) {
    static u32 status;
    static Case const* k;
    k = &c;
    WithDriver([this](CStrobeMorvat* m) {
      chip.Set(0x3D, k->type);
      chip.Arm(k->armed);
      chip.Set(0x43, k->f43);
      chip.Set(0x44, k->f44);
      status = m->GetProjectorStatus(3, false);
    });
    EXPECT_EQ(status, c.status) << c.what;
    if (c.line != nullptr) {
      EXPECT_TRUE(Has(c.line)) << c.what;
    }
    chip.Set(0x43, 0);
    chip.Set(0x44, 0);
    Shutdown();
  }
}

// The die's hold: off at 70 C (laser to standby), back below 60 C; a
// converter that does not answer is no reading and changes nothing.
TEST_F(Morvat, ThermalHoldOnTheDie) {
  static u8 hotEnable, heldAfterNoReading, coolEnable, held, cool;
  static u16 flags;
  static float noReadingDie;
  WithDriver([this](CStrobeMorvat* m) {
    m->AllowOn();
    m->TofSetLaserIntensity(0xA0);
    m->LEDTorchControl(u32(0));
    sProjectorTemperature t = {};
    chip.dieC = 70.5;
    m->ProjectorTemperatureReadGet(&t);
    held = m->ThermalOffGet();
    hotEnable = chip.Value(0x55);
    flags = t.overheatFlags;
    chip.dieC = 40.0;
    chip.converterStuck = true;
    m->ProjectorTemperatureReadGet(&t);
    noReadingDie = t.dieActive;
    heldAfterNoReading = m->ThermalOffGet();
    chip.converterStuck = false;
    chip.dieC = 59.5;
    m->ProjectorTemperatureReadGet(&t);
    cool = m->ThermalOffGet();
    coolEnable = chip.Value(0x55);
  });
  EXPECT_EQ(held, 1);
  EXPECT_EQ(hotEnable, 0);
  EXPECT_EQ(flags, 1);
  EXPECT_TRUE(Has("DIE overheated"));
  EXPECT_EQ(noReadingDie, -999.0f);
  EXPECT_EQ(heldAfterNoReading, 1);
  EXPECT_EQ(cool, 0);
  EXPECT_EQ(coolEnable, 1);
  EXPECT_TRUE(Has("DIE cool down"));
}

// Over-temperature on the chip puts the laser out and is reported by the
// validation; an open tamper trace holds the laser off until power-on. The
// trace query answers the module's safety state with the resistance.
TEST_F(Morvat, FaultsAndTamperTrace) {
  static bool litBefore, litAfter;
  static u32 faultResult, tamperResult;
  static float ohms;
  static u64 traceQuery;
  static ProjectorError errors;
  WithDriver([this](CStrobeMorvat* m) {
    m->AllowOn();
    m->TofSetLaserIntensity(0xA0);
    m->LEDTorchControl(u32(0));
    litBefore = chip.Lit();
    float r = 0;
    m->ValidateTamperTrace(&r);
    ohms = r;
    traceQuery = m->SpecialFnWide(4, 0, 0, 0);
    chip.Inject(chips::MorvatChip::Fault::kOverTemperature);
    litAfter = chip.Lit();
    faultResult = m->ValidateConfig(0);
    m->GetProjectorErrors(&errors);
    chip.Inject(chips::MorvatChip::Fault::kOpenTrace);
    m->ValidateTamperTrace(nullptr);
    tamperResult = m->ValidateConfig(0);
  });
  EXPECT_TRUE(litBefore);
  EXPECT_NEAR(ohms, 30000.0f, 300.0f);
  // The debug query: the module's safety state high, the ohms low.
  EXPECT_EQ(traceQuery >> 32, u64(CStrobeMorvat::kArmed));
  EXPECT_NEAR(double(u32(traceQuery)), 30000.0, 300.0);
  EXPECT_FALSE(litAfter);
  EXPECT_EQ(faultResult & 0x8000u, 0x8000u);
  EXPECT_TRUE(Has("MORVAT Fault Decode 0x44 bit 4: TFP_HI (Over Temp)"));
  EXPECT_EQ(errors.faults[1] & 0x10, 0x10);
  EXPECT_EQ(tamperResult & 0x20000u, 0x20000u);
}

// Recovery after a discharge: the chip comes back reset, out of standby,
// at intensity 0 and with the laser enable written both ways.
TEST_F(Morvat, EsdRecoveryResetsAndTogglesTheEnable) {
  static u32 stateAfter;
  static size_t enableWrites;
  static unsigned resetsBefore, resetsAfter;
  WithDriver([this](CStrobeMorvat* m) {
    m->TofSetLaserIntensity(0x90);
    resetsBefore = chip.softResets;
    size_t n = 0;
    for (auto const& w : chip.writes) n += w.first == 0x55 ? 1 : 0;
    m->RecoverESDFault();
    size_t after = 0;
    for (auto const& w : chip.writes) after += w.first == 0x55 ? 1 : 0;
    enableWrites = after - n;
    resetsAfter = chip.softResets;
    stateAfter = m->ProjectorState(false, nullptr);
  });
  EXPECT_GE(resetsAfter - resetsBefore, 2u);
  EXPECT_GE(enableWrites, 2u);
  EXPECT_EQ(chip.Value(0x55), 1);
  EXPECT_EQ(chip.Value(0x54), 0);
  EXPECT_NE(stateAfter, 0u);
  EXPECT_TRUE(Has("Morvat Fault recovery attempt."));
}

// The host's report: readings in volts with their derived values.
TEST_F(Morvat, ComplianceReport) {
  chip.dieC = 45.0;
  chip.ntcC = 38.0;
  static sCIspTofProjectorCompliance r;
  WithDriver([](CStrobeMorvat* m) {
    r = {};
    r.headroomChannel = 4;
    m->TofGetProjectorCompliance(&r);
  });
  EXPECT_NEAR(r.dieTemperature, 45.0f, 0.5f);
  EXPECT_NEAR(r.ntcTemperature, 38.0f, 0.5f);
  EXPECT_NEAR(r.monitor8Scaled, 0.72f * 5.0f, 0.01f);
  EXPECT_EQ(r.moduleType, 62);
  EXPECT_NEAR(r.laserSupplySetting, 5.25f, 0.001f);
  EXPECT_EQ(r.headroomVoltage, 0.0f);
}

}  // namespace
