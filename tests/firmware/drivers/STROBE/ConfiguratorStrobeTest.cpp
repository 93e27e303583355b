// The platform configurator choosing a channel's strobe by the sensor's chip
// id: the LM3566 pair on platform 160's flash bus, its LED type, and the ids
// that give no strobe.
#include <string>

#include "StrobeFixture.h"
#include "drivers/POWER/CPowerSupply.h"
#include "common/misc/CSystemConfiguratorVuno.h"

namespace {

using ConfiguratorStrobe = fwtest::BoardTest;

TEST_F(ConfiguratorStrobe, RearSensorGetsTheLm3566PairOnTheFlashBus) {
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
        if (CPowerSupply::instance != nullptr) CPowerSupply::instance->WaitHWReady();
        CSMBusController* own = s->SMBInstanceGet(0);
        CStrobeDriver* d = s->StrobeConfiguratorGet(own, "BackStrobe", 0x337, 0);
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
        CEnvironment::instance->platformID = 100;
        noneFront = s->StrobeConfiguratorGet(own, "S", 0x414, 0) == nullptr;
        CEnvironment::instance->platformID = 160;
        delete d;
        delete s;
      },
      config));
  chips::Bus(3).Detach(&first);
  chips::Bus(3).Detach(&second);
  EXPECT_TRUE(isLm3566);
  EXPECT_EQ(type, 10u);
  EXPECT_EQ(chipCount, 2u);
  EXPECT_DOUBLE_EQ(lit1, 2 * chips::Lm3566Chip::TorchmA(0x11));
  EXPECT_DOUBLE_EQ(lit2, 2 * chips::Lm3566Chip::TorchmA(0x11));
  EXPECT_EQ(second.Value(0x02), first.Value(0x02));  // chip 2 configured alike
  EXPECT_TRUE(none229);
  EXPECT_TRUE(noneUnknown);
  EXPECT_TRUE(noneFront);
  EXPECT_TRUE(Has("Unknown Strobe combination, 0x123"));
}

}  // namespace
