// The OV7739 and OV7736 drivers on the booted board against the sensor model:
// the probe list tells the parts apart (an OV7736 die sold as OV7739 by
// register 0x501F after a soft reset), and the exposure, gain, frame-length
// and module-memory arithmetic reaches the chip as the drivers define it.
#include <gtest/gtest.h>

#include <string>

#include <rtxcapi.h>

#include "SensorBus.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/OV7739/CImageSensorOV7739.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "lumo/rtxc/CEnvironment.h"
#include "ov77xx.h"

namespace {

using Ov7739 = fwtest::BoardTest;

using sensortest::NewBus;

CImageSensor* ProbeList(CSMBusController* bus, sSensorModuleDeviceData const* module = nullptr) {
  for (sImageSensorProbeEntry const* e = _sensorArray; e->probe != nullptr; ++e)
    if (CImageSensor* s = e->probe(bus, "OV", CEnvironment::instance, module, 0, 0)) return s;
  return nullptr;
}

struct ProbeCase {
  char const* name;
  uint8_t idLow;
  bool die7736, nack, powered;
  int part;  // -1: no sensor
  unsigned resets;
};

TEST_F(Ov7739, ProbeListTellsThePartsApartAndRefusesOthers) {
  static ProbeCase const cases[] = {
      {"OV7739", 0x39, false, false, true, 0x7739, 1},
      {"OV7736", 0x36, false, false, true, 0x7736, 0},
      {"OV7736 die reading 77 39", 0x39, true, false, true, 0x7736, 1},
      {"other id", 0x40, false, false, true, -1, 0},
      {"no acknowledge", 0x39, false, true, true, -1, 0},
      {"power off", 0x39, false, false, false, -1, 0},
  };
  for (auto const& c : cases) {
    static chips::Ov77xx* chip;
    static int part;
    chips::Ov77xx model(c.idLow, c.die7736);
    model.faults.nackAddress = c.nack;
    model.enable = c.powered;
    chip = &model;
    chips::Bus(0).Attach(&model);
    ASSERT_TRUE(RunInTask([] {
      CSMBusController* bus = NewBus();
      CImageSensor* s = ProbeList(bus);
      part = s != nullptr ? s->IDGet() : -1;
      delete s;
    })) << c.name;
    // Another id is refused by both probes with a line naming each part; the
    // parts' own dies and silent chips give none.
    bool const named = Has("OV: chip id 0x7740 is not the OV7736's, probe refused") &&
                       Has("OV: chip id 0x7740 is not the OV7739's, probe refused");
    bool const anyNamed = Has("probe refused");
    Shutdown();
    chips::Bus(0).Detach(&model);
    bool const otherId = std::string(c.name) == "other id";
    EXPECT_EQ(named, otherId) << c.name;
    EXPECT_EQ(anyNamed, otherId) << c.name;
    EXPECT_EQ(part, c.part) << c.name;
    // The OV7736 check resets an OV7739 die once; the OV7739 init does not run.
    EXPECT_EQ(chip->softResets, c.resets) << c.name;
  }
}

TEST_F(Ov7739, ExposureGainFrameLengthAndModuleMemoryReachTheChip) {
  static chips::Ov77xx model(0x39, false);
  for (int i = 0; i < 16; ++i) model.otp[i] = u8(0x10 + i);
  model.otp[5] = 0x0B;  // year 5, week bit 5
  model.otp[6] = 0x53;  // week 10 + 32, day 3
  chips::Bus(0).Attach(&model);
  static u32 expo[3], code[4], rc[4], fl;
  static sCImageSensorModuleInfo info;
  static bool streamed[2];
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    auto* s = static_cast<CImageSensorOV7739*>(ProbeList(bus));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->IDGet(), 0x7739);
    rc[0] = s->ConfigSet(1);
    s->ExposureUpdate(0);
    KS_delay(0, 2);
    expo[0] = model.ExposureValue();
    s->ExposureUpdate(100000u * 788u);
    KS_delay(0, 2);
    expo[1] = model.ExposureValue();
    s->ExposureUpdate(100u * 788u + 787u);
    KS_delay(0, 2);
    expo[2] = model.ExposureValue();
    code[0] = s->SensorAnalogGainQuery(505);
    code[1] = s->SensorAnalogGainQuery(507);
    code[2] = s->SensorAnalogGainQuery(0xFFFF);
    s->AnalogGainUpdate(1100);
    KS_delay(0, 2);
    code[3] = model.Value(0x350B);
    rc[1] = s->TotalVSizeSet(0);
    rc[2] = s->TotalVSizeSet(600);
    KS_delay(0, 2);
    fl = model.Word(0x380E);
    rc[3] = s->ConfigSet(2);
    s->StreamingStart();
    streamed[0] = model.Streaming();
    s->StreamingStop();
    streamed[1] = model.Streaming();
    s->ModuleInfoGet(&info);
  }));
  chips::Bus(0).Detach(&model);
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(expo[0], 0x10u);              // 0 ticks: one line
  EXPECT_EQ(expo[1], (543u - 4u) * 16u);  // bounded by the frame
  EXPECT_EQ(expo[2], 100u * 16u);
  EXPECT_EQ(code[0], 0x0Eu);
  EXPECT_EQ(code[1], 0x10u);
  EXPECT_EQ(code[2], 0x7Fu);
  EXPECT_EQ(code[3], 0x31u);  // 1097 is the last row not above 1100
  EXPECT_EQ(rc[1], 1u);
  EXPECT_EQ(rc[2], 0u);
  EXPECT_EQ(fl, 600u);
  EXPECT_EQ(rc[3], 1u);  // two configurations
  EXPECT_TRUE(streamed[0]);
  EXPECT_FALSE(streamed[1]);
  EXPECT_EQ(info.moduleYear, 5);
  EXPECT_EQ(info.moduleWorkWeek, 10 + 32);
  EXPECT_EQ(info.moduleDayofWeek, 3);
  EXPECT_EQ(info.moduleIdBytes[3], 0x10);
  EXPECT_EQ(info.colorCal0[0], 0x1B * 128);
  EXPECT_EQ(info.colorCal0[1], 0x1C * 128);
}

TEST_F(Ov7739, Ov7736TakesOnlyItsOneConfiguration) {
  static chips::Ov77xx model(0x36, false);
  chips::Bus(0).Attach(&model);
  static int rc[2];
  static u16 line;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    CImageSensor* s = ProbeList(bus);
    ASSERT_NE(s, nullptr);
    rc[0] = s->ConfigSet(1);
    rc[1] = s->ConfigSet(0);
    line = s->TotalHSizeGet();
  }));
  chips::Bus(0).Detach(&model);
  EXPECT_EQ(rc[0], 1);
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(line, 806);
  EXPECT_EQ(model.Word(0x380C), 806);
}

}  // namespace
