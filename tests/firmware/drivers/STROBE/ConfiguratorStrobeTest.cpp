// The platform configurator choosing a channel's strobe by the sensor's chip
// id: the LM3566 pair on platform 160's flash bus, its LED type, and the ids
// that give no strobe; a time-of-flight sensor's laser module.
#include <string>

#include "StrobeFixture.h"
#include "drivers/POWER/CPowerSupply.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/STROBE/CStrobeMorvat.h"
#include "morvat.h"

namespace {

using ConfiguratorStrobe = fwtest::BoardTest;

TEST_F(ConfiguratorStrobe, RearSensorGetsTheLm3566PairOnTheFlashBus) {
  // Static so that the captureless lambda can reach the chips and read their LED currents.
  static chips::Lm3566Chip first(chips::Lm3566Chip::kAddress), second(chips::Lm3566Chip::kSecondAddress);
  chips::Bus(3).Attach(&first);
  chips::Bus(3).Attach(&second);
  static bool isLm3566, none229, noneUnknown, noneFront;
  static u32 type, chipCount;
  static double lit1, lit2;
  host::Config config;
  config.platformId = 160;
  ASSERT_TRUE(RunInTask(
      [] {
        auto* s = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
        // The probe finds an LM3566 only when it has power, so the supply has to be ready before a
        // strobe is asked for.
        if (CPowerSupply::instance != nullptr) CPowerSupply::instance->WaitHWReady();
        // This is bus 0, while the chips sit on bus 3. A driver found below therefore shows that
        // the configurator chose the flash bus itself and did not probe the bus it was handed.
        CSMBusController* own = s->SMBInstanceGet(0);
        CStrobeDriver* d = s->StrobeConfiguratorGet(own, "BackStrobe", 0x337, 0);
        // The id is checked before the cast to CStrobeLM3566, and the calls that depend on the
        // cast are skipped if it does not match.
        isLm3566 = d != nullptr && d->IDGet() == 0x3566;
        if (isLm3566) {
          auto* f = static_cast<CStrobeLM3566*>(d);
          type = f->GetLEDType();
          chipCount = f->ChipCountGet();
          f->SetTorch(0x1111);
          strobetest::WaitMs(3);
          lit1 = first.Led1() + first.Led2();
          lit2 = second.Led1() + second.Led2();
          f->PowerOff();
        }
        none229 = s->StrobeConfiguratorGet(own, "S", 0x229, 0) == nullptr;
        noneUnknown = s->StrobeConfiguratorGet(own, "S", 0x123, 0) == nullptr;
        // The platform is switched on the live environment just for the 0x414 request, then put
        // back before the driver and the configurator are deleted.
        CEnvironment::instance->platformID = 100;
        noneFront = s->StrobeConfiguratorGet(own, "S", 0x414, 0) == nullptr;
        CEnvironment::instance->platformID = 160;
        delete d;
        delete s;
      },
      config));
  // The chips are taken off the bus again so that a later test does not find them there.
  chips::Bus(3).Detach(&first);
  chips::Bus(3).Detach(&second);
  EXPECT_TRUE(isLm3566);
  EXPECT_EQ(type, 10u);
  EXPECT_EQ(chipCount, 2u);
  // Both LEDs of a chip run at code 0x11, hence the factor of 2. Each chip carries the full torch
  // word; it is not split between the pair.
  EXPECT_DOUBLE_EQ(lit1, 2 * chips::Lm3566Chip::TorchmA(0x11));
  EXPECT_DOUBLE_EQ(lit2, 2 * chips::Lm3566Chip::TorchmA(0x11));
  EXPECT_EQ(second.Value(0x02), first.Value(0x02));  // chip 2 configured alike
  EXPECT_TRUE(none229);
  EXPECT_TRUE(noneUnknown);
  EXPECT_TRUE(noneFront);
  EXPECT_TRUE(Has("Unknown Strobe combination, 0x123"));
}

// A sensor reporting the time-of-flight id 0x590 gets the laser module on
// its strobe bus: the laser driver (type 12), its module armed; a silent
// laser gives no strobe.
TEST_F(ConfiguratorStrobe, TimeOfFlightSensorGetsTheLaserModule) {
  static chips::MorvatChip laser;
  static chips::MorvatOvpChip ovp;
  static chips::MorvatCompanionChip companion;
  static chips::MorvatEepromChip eeprom;
  chips::Chip* const module[] = {&laser, &ovp, &companion, &eeprom};
  // All four parts of the module share bus 0, the same bus that is passed to the configurator.
  for (chips::Chip* c : module) chips::Bus(0).Attach(c);
  static int id;
  static u32 type;
  static bool armed, noneSilent;
  host::Config config;
  config.platformId = 161;
  ASSERT_TRUE(RunInTask(
      [] {
        auto* s = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
        if (CPowerSupply::instance != nullptr) CPowerSupply::instance->WaitHWReady();
        CSMBusController* own = s->SMBInstanceGet(0);
        CStrobeDriver* d = s->StrobeConfiguratorGet(own, "Tof", 0x590, 0);
        // A missing driver turns into id 0 and type 0, so the test fails on its expectations
        // instead of on a null pointer.
        id = d != nullptr ? d->IDGet() : 0;
        type = d != nullptr ? d->GetLEDType() : 0;
        armed = d != nullptr && static_cast<CStrobeMorvat*>(d)->SafetyStateGet() == u32(CStrobeMorvat::kArmed);
        delete d;
        // Only the laser stops acknowledging; the other three parts still answer, so the missing
        // strobe is due to the laser alone. The first driver is already deleted by then.
        laser.faults.nackAddress = true;
        noneSilent = s->StrobeConfiguratorGet(own, "Tof", 0x590, 0) == nullptr;
        // The laser model is static, so a fault left set would still be there in a repeated run.
        laser.faults.nackAddress = false;
        delete s;
      },
      config));
  for (chips::Chip* c : module) chips::Bus(0).Detach(c);
  EXPECT_EQ(id, 0x0E75);
  EXPECT_EQ(type, 12u);
  EXPECT_TRUE(armed);
  EXPECT_TRUE(Has("MORVAT B0 (Addr=0x33) ID=0xe75"));
  EXPECT_TRUE(noneSilent);
}

}  // namespace
