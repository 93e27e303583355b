// The camera board's sockets and their pins, driven from the host side: the
// shutdown line and the clock gate of a channel decide whether the chip in
// its socket answers, the shutdown line going low resets it, a chip put into
// a socket takes its pins and gives them back when taken out, and the
// projector-side camera has pins of its own only where its power sequence
// uses them.
#include <gtest/gtest.h>

#include <board/board_devices.h>
#include "camera_board.h"
#include "imx229.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

class CameraBoardPins : public ::testing::Test {
 protected:
  void SetUp() override { board::CoreBoot(Idle); }
  void TearDown() override { board::Shutdown(); }
  static void Pin(uint32_t platform, bool reset, int channel, uint32_t value) {
    uint32_t const at =
        reset ? chips::CameraBoard::ResetPin(platform, channel) : chips::CameraBoard::ClockPin(platform, channel);
    board::HostWrite(chips::CameraBoard::kPinBlock + at, value, 4);
  }
};

TEST_F(CameraBoardPins, ShutdownLineAndClockGateTheSocket) {
  constexpr uint32_t kPlatform = chips::CameraBoard::kFourCameraBoard;
  chips::CameraBoard cameras(kPlatform, false);
  chips::RegisterChip& m = cameras.Socket(0);
  EXPECT_FALSE(m.Powered()) << "the shutdown line is low out of reset";
  struct Step {
    char const* what;
    bool reset;
    uint32_t value;
    bool powered;
    uint8_t kept;  // register 0x0100 after the step (0x5A is written after each step that powers)
  } const steps[] = {
      {"shutdown released", true, 1, true, 0x00},
      {"clock stopped", false, 1, false, 0x5A},
      {"clock running again", false, 0, true, 0x5A},
      {"shutdown line low", true, 0, false, 0x00},
      {"released again", true, 1, true, 0x00},
  };
  for (Step const& s : steps) {
    Pin(kPlatform, s.reset, 0, s.value);
    EXPECT_EQ(m.Powered(), s.powered) << s.what;
    EXPECT_EQ(m.Value(0x0100), s.kept) << s.what;
    if (m.Powered()) m.Set(0x0100, 0x5A);
  }
  EXPECT_FALSE(cameras.Socket(1).Powered()) << "another channel's pins";
}

TEST_F(CameraBoardPins, ASensorInTheSocketTakesItsPinsAndGivesThemBack) {
  constexpr uint32_t kPlatform = chips::CameraBoard::kFourCameraBoard;
  chips::CameraBoard cameras(kPlatform, false);
  chips::Imx229 sensor;
  cameras.Install(0, &sensor);
  EXPECT_EQ(&cameras.Socket(0), &sensor);
  EXPECT_FALSE(sensor.Powered());
  Pin(kPlatform, true, 0, 1);
  EXPECT_TRUE(sensor.Powered());
  EXPECT_FALSE(cameras.Module(0).Powered()) << "the board's own module is out of the socket";
  Pin(kPlatform, true, 0, 0);
  EXPECT_FALSE(sensor.Powered());
  cameras.Install(0, nullptr);
  EXPECT_TRUE(sensor.Powered()) << "out of the socket, no pins hold it";
  EXPECT_EQ(&cameras.Socket(0), &cameras.Module(0));
}

TEST_F(CameraBoardPins, TheProjectorSideCameraHasPinsOnlyWhereItsSequenceUsesThem) {
  struct Board {
    uint32_t platform;
    bool wired;
  } const boards[] = {{chips::CameraBoard::kFourCameraBoard, false}, {162, true}, {194, true}};
  for (Board const& b : boards) {
    chips::CameraBoard cameras(b.platform, false);
    EXPECT_EQ(cameras.Socket(3).Powered(), !b.wired) << b.platform;
    Pin(b.platform, true, 3, 1);
    EXPECT_TRUE(cameras.Socket(3).Powered()) << b.platform;
    Pin(b.platform, true, 3, 0);
    EXPECT_EQ(cameras.Socket(3).Powered(), !b.wired) << b.platform;
  }
}

}  // namespace
