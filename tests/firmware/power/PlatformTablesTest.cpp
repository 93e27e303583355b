// The connectivity record, groups and device maps of every platform the
// tables name, read back through the configurator as drivers read them, on
// the board whose boot block carries the platform id.
#include <gtest/gtest.h>

#include "drivers/I2C/CSMBusController.h"
#include "filters/Flow/CSystemConfiguratorVuno.h"
#include "drivers/STROBE/CStrobeDriver.h"
#include "fwtest/board_test.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

constexpr u32 N = 0xFFFFFFFFu;

struct TableCase {
  u32 platform;
  u32 sensor[4], focus[4], strobeA[4], sif[4], mipi[4], aux[4];
  u32 lanes1[6];    // lane map of channel 1
  u32 level0;       // output level of channel 0
  u64 rate2;        // link rate of channel 2
  u64 groups;
  tSensorProbe const* probes3;
  u32 reset[4], clock[4];
  u32 speed[4];     // bus speeds
  u32 ntc, ivfm;
};

// clang-format off
const TableCase kTables[] = {
  {160, {0, N, 2, 2}, {0, N, 2, 2}, {3, N, 2, 3}, {0, 1, 2, 3}, {0, 0, 0, 0}, {0, 3, N, N}, {4, 5, 3, N, N, N}, 325, 0, 1,
   _sensorArrayZorvu_CH3, {0x244, 0x224, 0x248, 0x204}, {0x214, 0x234, 0x254, 0x254},
   {1000000, 1000000, 400000, 400000}, 400, 3100},
  {161, {0, 1, 2, 2}, {0, 1, 2, 2}, {3, 3, N, 3}, {0, 1, 2, 3}, {0, 0, 0, 0}, {0, 3, N, N}, {4, 5, 3, N, N, N}, 400,
   5400000000ull, 1, _sensorArrayZorvu_CH3, {0x244, 0x224, 0x248, 0x204}, {0x214, 0x234, 0x254, 0x254},
   {1000000, 1000000, 400000, 400000}, 400, 3100},
  {162, {0, 1, 2, 2}, {0, 1, 2, 2}, {3, 3, N, 3}, {0, 1, 2, 3}, {0, 1, 1, 0}, {0, 3, N, N}, {3, 4, 5, N, N, N}, 400,
   5400000000ull, 2, _sensorArrayZorvu_CH3, {0x244, 0x224, 0x248, 0x204}, {0x214, 0x234, 0x254, 0x254},
   {1000000, 1000000, 1000000, 1000000}, 500, 3100},
  {164, {0, 1, 2, 2}, {0, 1, 2, 2}, {3, 3, N, 3}, {0, 1, 2, 3}, {0, 1, 1, 0}, {0, 3, 4, N}, {3, N, N, N, N, N}, 400,
   5400000000ull, 1, _sensorArrayZorvu_CH3, {0x244, 0x224, 0x248, 0x204}, {0x214, 0x234, 0x254, 0x254},
   {1000000, 1000000, 1000000, 1000000}, 500, 3100},
  // Every other id: the table of the other platforms.
  {163, {1, 0, 2, 3}, {1, 0, 2, 3}, {1, 0, 2, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 2, N, N}, {0, 1, N, N, N, N}, 400, 0, 1,
   _sensorArray, {0x204, 0x224, 0x244, 0x264}, {0x214, 0x234, 0x254, 0x254}, {1000000, 1000000, 400000, 400000}, 400,
   3100},
  {0xC3A1, {1, 0, 2, 3}, {1, 0, 2, 3}, {1, 0, 2, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 2, N, N}, {0, 1, N, N, N, N}, 400, 0,
   1, _sensorArray, {0x204, 0x224, 0x244, 0x264}, {0x214, 0x234, 0x254, 0x254}, {1000000, 1000000, 400000, 400000},
   400, 3100},
  {44, {1, 0, 2, 3}, {1, 0, 2, 3}, {1, 0, 2, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 2, N, N}, {0, 1, N, N, N, N}, 400, 0, 1,
   _sensorArray, {0x4004, 0x4000, 0x4000, 0x4000}, {0x200, 0x220, 0x220, 0x240}, {1000000, 1000000, 1000000, 100000},
   400, 3100},
  {81, {1, 0, 2, 3}, {1, 0, 2, 3}, {1, 0, 2, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 2, N, N}, {0, 1, N, N, N, N}, 400, 0, 1,
   _sensorArray, {0x400C, 0x4000, 0x4000, 0x4004}, {0x200, 0x260, 0x220, 0x240}, {1000000, 1000000, 1000000, 1000000},
   800, 2600},
  {181, {1, 0, 2, 3}, {1, 0, 2, 3}, {1, 0, 2, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 2, N, N}, {0, 1, N, N, N, N}, 400, 0, 1,
   _sensorArray, {0x4004, 0x4000, 0x4000, 0x4000}, {0x200, 0x220, 0x220, 0x240}, {400000, 1000000, 400000, 400000},
   400, 3100},
  {196, {1, 0, 2, 3}, {1, 0, 2, 3}, {1, 0, 2, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 2, N, N}, {0, 1, N, N, N, N}, 400, 0, 1,
   _sensorArray, {0x4000, 0x4014, 0x4014, 0x4018}, {0x200, 0x220, 0x240, 0x260}, {1000000, 1000000, 1000000, 1000000},
   500, 3100},
};
// clang-format on

class Tables : public fwtest::BoardTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(Tables, RecordGroupsAndMapsOfThePlatform) {
  TableCase const c = GetParam();
  static sChannelEntry entries[4];
  static sMultiChannel groups[2];
  static u64 groupCount, channels;
  static u32 reset[4], clock[4], speed[4], ntc, ivfm;
  host::Config config;
  config.platformId = c.platform;
  ASSERT_TRUE(RunInTask(
      [] {
        CSystemConfigurator::ChannelMappingInit();
        channels = CSystemConfigurator::totVCs;
        for (int i = 0; i < 4; ++i) {
          entries[i] = CSystemConfigurator::vcList[i];
          reset[i] = CSystemConfigurator::GetDeviceSensorResetMap(i);
          clock[i] = CSystemConfigurator::GetDeviceSensorClockMap(i);
          sSMBSetupRegs m{};
          CSystemConfigurator::GetDeviceSMBRegisterMap(i, &m);
          speed[i] = m.speed;
        }
        groupCount = CSystemConfigurator::totMultiChannels;
        for (u64 g = 0; g < groupCount && g < 2; ++g) groups[g] = CSystemConfigurator::multiChannelList[g];
        ntc = CSystemConfigurator::GetDeviceStrobeNTCVoltageMap();
        ivfm = CSystemConfigurator::GetDeviceStrobeIVFMVoltageMap();
        CSystemConfigurator::ChannelMappingFree();
      },
      config));
  ASSERT_EQ(channels, 4u);
  for (int i = 0; i < 4; ++i) {
    sConnectivity const& k = entries[i].connectivity;
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].channel, u32(i));
    EXPECT_EQ(k.sensorBus, c.sensor[i]);
    EXPECT_EQ(k.focusBus, c.focus[i]);
    EXPECT_EQ(k.strobeABus, c.strobeA[i]);
    EXPECT_EQ(k.sif, c.sif[i]);
    EXPECT_EQ(k.mipi, c.mipi[i]);
    EXPECT_EQ(k.aux, c.aux[i]);
    EXPECT_EQ(k.powerChannel, 0u);
    EXPECT_EQ(reset[i], c.reset[i]);
    EXPECT_EQ(clock[i], c.clock[i]);
    EXPECT_EQ(speed[i], c.speed[i]);
  }
  for (int l = 0; l < 6; ++l) EXPECT_EQ(entries[1].connectivity.laneMap[l], c.lanes1[l]) << l;
  EXPECT_EQ(entries[0].connectivity.outputLevel, c.level0);
  EXPECT_EQ(entries[2].connectivity.linkRate, c.rate2);
  // Display-link words follow the rate.
  EXPECT_EQ(entries[2].connectivity.linkWords32[1], c.rate2 != 0 ? 14u : 0u);
  EXPECT_EQ(entries[3].connectivity.probeList, c.probes3);
  EXPECT_EQ(ntc, c.ntc);
  EXPECT_EQ(ivfm, c.ivfm);
  // Group 0 is {0, 1} everywhere; 162 adds {2, 3}.
  ASSERT_EQ(groupCount, c.groups);
  EXPECT_EQ(entries[0].group, 0);
  EXPECT_EQ(entries[1].group, 0);
  EXPECT_EQ(entries[2].group, c.groups == 2 ? 1 : -1);
  EXPECT_EQ(entries[3].group, c.groups == 2 ? 1 : -1);
  EXPECT_EQ(groups[0].master, -1);
}

INSTANTIATE_TEST_SUITE_P(Platforms, Tables, ::testing::ValuesIn(kTables),
                         [](auto const& info) { return "id" + std::to_string(info.param.platform); });

using Groups = fwtest::BoardTest;

// Masters of the groups as the controller sets and reads them.
TEST_F(Groups, MasterChannelsOfTheGroupsOn162) {
  static i32 got[8];
  host::Config config;
  config.platformId = 162;
  ASSERT_TRUE(RunInTask(
      [] {
        CSystemConfigurator::ChannelMappingInit();
        got[0] = CSystemConfigurator::MasterChannelOf(0);
        CSystemConfigurator::MasterChannelSet(3, 2);
        got[1] = CSystemConfigurator::MasterChannelOf(2);
        got[2] = CSystemConfigurator::MasterChannelOf(3);
        got[3] = CSystemConfigurator::MasterChannelOf(0);
        CSystemConfigurator::Master3AChannelSet(1, 1);
        got[4] = CSystemConfigurator::multiChannelList[0].master3A;
        got[5] = CSystemConfigurator::multiChannelList[0].master;
        CSystemConfigurator::SifInterfaceUpdate(2, 7);
        got[6] = (i32)CSystemConfigurator::ConnectivitiesGet(2)->sif;
        // Out of the table: no record rather than memory beyond it.
        got[7] = CSystemConfigurator::ConnectivitiesGet(4) == nullptr && CSystemConfigurator::ConnectivitiesGet(-1) == nullptr;
        CSystemConfigurator::MasterChannelSet(9, 1);
        CSystemConfigurator::ChannelMappingFree();
      },
      config));
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 2);
  EXPECT_EQ(got[2], 2);
  EXPECT_EQ(got[3], 0);
  EXPECT_EQ(got[4], 1);
  EXPECT_EQ(got[5], -1);
  EXPECT_EQ(got[6], 7);
  EXPECT_EQ(got[7], 1);
}

TEST_F(Groups, ChannelsOutsideAnyGroupAreTheirOwnMaster) {
  static i32 got[2];
  ASSERT_TRUE(RunInTask([] {
    CSystemConfigurator::ChannelMappingInit();
    CSystemConfigurator::MasterChannelSet(2, 0);  // channel 2 is in no group here
    got[0] = CSystemConfigurator::MasterChannelOf(2);
    CSystemConfigurator::MasterChannelSet(0, 1);
    got[1] = CSystemConfigurator::MasterChannelOf(0);
    CSystemConfigurator::ChannelMappingFree();
  }));
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(got[1], 1);
}

// The strobe driver is chosen from the sensor's identifier and the platform;
// no flash driver is part of this image, so each probe finds nothing.
struct StrobeCase {
  u32 platform;
  u16 sensor;
  char const* logged;  // null: nothing logged
};
class Strobes : public fwtest::BoardTest, public ::testing::WithParamInterface<StrobeCase> {};

TEST_P(Strobes, ProbeChosenBySensorAndPlatform) {
  StrobeCase const c = GetParam();
  static CStrobeDriver* got;
  static u16 sensor;
  sensor = c.sensor;
  host::Config config;
  config.platformId = c.platform;
  ASSERT_TRUE(RunInTask(
      [] {
        auto* s = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
        got = s->StrobeConfiguratorGet(s->SMBInstanceGet(0), "Strobe", sensor, 0);
        delete s;
      },
      config));
  EXPECT_EQ(got, nullptr);
  if (c.logged != nullptr) EXPECT_TRUE(Has(c.logged)) << TerminalText();
  else {
    EXPECT_FALSE(Has("Unknown Strobe combination"));
    EXPECT_FALSE(Has("Unknown Sensor"));
  }
}

INSTANTIATE_TEST_SUITE_P(Sensors, Strobes,
                         ::testing::Values(StrobeCase{161, 0x354, nullptr}, StrobeCase{174, 0x354, "Unknown Sensor: 0x354"},
                                           StrobeCase{0xC3A1, 0x229, nullptr},
                                           StrobeCase{0xC3A1, 0x123, "Unknown Strobe combination, 0x123"},
                                           StrobeCase{162, 0xD56, nullptr}));

}  // namespace
