// Camera power as the host driver switches it: the firmware booted from its
// reset path on the board with the power-management chip, the device-power
// commands on "IO", and the front camera's module behind its rail.
#include <gtest/gtest.h>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/POWER/CPowerSupply.h"
#include "fwtest/board_test.h"

namespace {

using HostPower = fwtest::BoardTest;

TEST_F(HostPower, TheHostPowersTheFrontCameraOnAndOff) {
  chips::CameraBoard cameras(0xC3A1);
  BootToReady();
  ASSERT_TRUE(RunUntil([&] { return host->Running(); }));
  ASSERT_NE(CPowerSupply::instance, nullptr);
  ASSERT_TRUE(Command(CISP_CMD_PRINT_ENABLE, 12, {1}));
  // The controller switched channels 0-2 off at power-on.
  EXPECT_FALSE(cameras.Power().FedOn(&cameras.Module(2)));
  auto on = Command(CISP_CMD_POWER_DEVICE_ON, 12, {0x04});
  ASSERT_TRUE(on);
  EXPECT_EQ(on->Status(), 0u);
  // The command returns at once; the sequence runs on the power task.
  ASSERT_TRUE(RunUntil([&] { return cameras.Power().FedOn(&cameras.Module(2)); }, 50 * board::kMillisecond));
  EXPECT_TRUE(Has("Device Power=0x4, hPSD: 0x"));
  EXPECT_TRUE(Has("Enable FCAM CAM2_SHUTDOWN=1"));
  auto off = Command(CISP_CMD_POWER_DEVICE_OFF, 12, {0x04});
  ASSERT_TRUE(off);
  ASSERT_TRUE(RunUntil([&] { return !cameras.Power().FedOn(&cameras.Module(2)); }, 50 * board::kMillisecond));
  EXPECT_TRUE(Has("Disable FCAM CAM2_SHUTDOWN=0"));
  // The other modules were not touched by either command.
  EXPECT_FALSE(cameras.Power().FedOn(&cameras.Module(0)));
}

}  // namespace
