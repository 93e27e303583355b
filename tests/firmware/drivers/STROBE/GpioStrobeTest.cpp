// The GPIO flash and the display flash: which platforms have them, the line
// they drive (seen through a recording stand-in of the ISP GPIO driver) and
// their white point; the probe list's order and the configurator's choice.
#include <string>
#include <utility>
#include <vector>

#include "drivers/isp/CGPIODriverISP.h"
#include "StrobeFixture.h"

namespace {

using strobetest::SetPlatform;
using GpioStrobe = fwtest::BoardTest;

// Stands in for the ISP GPIO driver and logs each line change in call order. The tests never hand
// it to a strobe: it only has to exist for the strobe's line operations to arrive here.
class RecordingGpio : public CGPIODriverISP {
 public:
  RecordingGpio() : CGPIODriverISP("GPIODrvISP", CEnvironment::instance) {}
  int GpioSet(u32 line, bool level) override {
    sets.push_back({line, level});
    return 1;
  }
  std::vector<std::pair<u32, bool>> sets;
};

TEST_F(GpioStrobe, GpioFlashDrivesLineNineAndOnlyOnItsPlatforms) {
  static bool on162;
  static u32 look175, duration;
  static std::vector<std::pair<u32, bool>> sets;
  static float b5500, b9000, b4000;
  ASSERT_TRUE(RunInTask([] {
    auto* gpio = new RecordingGpio;
    SetPlatform(162);
    // Entry 2 of the probe list is the GPIO flash. It takes a null bus, and a null result means
    // that the platform does not have this strobe.
    on162 = _strobeArray[2](nullptr, "FrontStrobe", CEnvironment::instance, 0) != nullptr;
    SetPlatform(175);
    auto* d = static_cast<CStrobePilvo*>(_strobeArray[2](nullptr, "FrontStrobe", CEnvironment::instance, 0));
    look175 = d->gStrLookup(0u, 0u);
    duration = d->DurationGet();
    d->SetStrobe(0u);
    d->Reset();
    float a;
    eFlashLEDType type;
    sPerModuleLEDCalibData cal;
    // No temperature has been set yet, so this reads the default white point.
    d->GetWhitePointProjector(0, &a, &b5500, &type, &cal);
    d->SetCCT(u16(9000), 0u);
    d->GetWhitePointProjector(0, &a, &b9000, &type, &cal);
    d->SetCCT(u16(4000), 3u);
    d->GetWhitePointProjector(0, &a, &b4000, &type, &cal);
    // Copied out before the recorder is deleted along with its list.
    sets = gpio->sets;
    delete d;
    delete gpio;
  }));
  EXPECT_FALSE(on162);
  EXPECT_EQ(look175, 678u);
  EXPECT_EQ(duration, 220u);
  EXPECT_EQ(sets, (std::vector<std::pair<u32, bool>>{{9, true}, {9, false}}));
  // The expected values fit b = 1 - (T - 2500) / 4500: 5500 K gives 0.3333 and 4000 K gives
  // 0.6667. At 9000 K the formula would give -0.444, and the result is held at 0.
  EXPECT_NEAR(b5500, 1.0 - 3000.0 / 4500.0, 1e-6);
  EXPECT_FLOAT_EQ(b9000, 0.0f);
  EXPECT_NEAR(b4000, 0.6667, 1e-4);
}

TEST_F(GpioStrobe, DisplayFlashTouchesTheLineOnlyOnPlatform162) {
  static std::vector<std::pair<u32, bool>> on100, on162;
  static u32 a, b, id;
  ASSERT_TRUE(RunInTask([] {
    auto* gpio = new RecordingGpio;
    for (u32 p : {100u, 162u}) {
      SetPlatform(p);
      auto* d = static_cast<CStrobeDisplay*>(_strobeArray[3](nullptr, "FrontStrobe", CEnvironment::instance, 0));
      // Cleared after the driver is made, so the list holds just the four calls below, without the
      // previous platform's entries or anything written during construction.
      gpio->sets.clear();
      d->SetStrobe(0u);
      d->Reset();
      d->Standby(true);
      d->PowerOff();
      (p == 100 ? on100 : on162) = gpio->sets;
      // Both durations and the id are overwritten on each pass, so the checks see the values from
      // platform 162.
      d->DurationGet(&a, &b);
      id = u32(d->IDGet());
      delete d;
    }
    delete gpio;
  }));
  EXPECT_TRUE(on100.empty());
  EXPECT_EQ(on162, (std::vector<std::pair<u32, bool>>{{9, true}, {9, false}, {9, false}, {9, false}}));
  EXPECT_EQ(a, 0xFFFFFFFFu);
  EXPECT_EQ(b, 10u);
  EXPECT_EQ(id, 0xD5FAu);
}

// Without an ISP GPIO driver the line operations are skipped.
TEST_F(GpioStrobe, NoGpioDriverNoLine) {
  static bool made;
  ASSERT_TRUE(RunInTask([] {
    SetPlatform(160);
    CStrobeDriver* d = _strobeArray[2](nullptr, "FrontStrobe", CEnvironment::instance, 0);
    made = d != nullptr;
    if (d != nullptr) {
      d->SetStrobe(0, 1);
      d->Reset();
      delete d;
    }
  }));
  // Without this check the test would also pass if no strobe were made and the line calls never
  // ran.
  EXPECT_TRUE(made);
}

// The other tests pick a probe by its index in this list, so moving an entry would make them cast
// to the wrong driver class.
TEST_F(GpioStrobe, ProbeListOrder) {
  EXPECT_EQ(_strobeArray[0], &CStrobeQuasso::IsAttached);
  EXPECT_EQ(_strobeArray[1], &CStrobeLM3566::IsAttached);
  EXPECT_EQ(_strobeArray[2], &CStrobePilvo::IsAttached);
  EXPECT_EQ(_strobeArray[3], &CStrobeDisplay::IsAttached);
  EXPECT_EQ(_strobeArray[4], &CStrobeMorvat::IsAttached);
  EXPECT_EQ(_strobeArray[5], &CStrobeLM3567::IsAttached);
  // A null entry follows the last probe and marks the end of the list.
  EXPECT_EQ(_strobeArray[6], nullptr);
}

}  // namespace
