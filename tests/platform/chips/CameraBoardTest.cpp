// The camera board's sockets and their pins, driven from the host side: the
// shutdown line and the clock gate of a channel decide whether the chip in
// its socket answers, the shutdown line going low resets it, a chip put into
// a socket takes its pins and gives them back when taken out, and the
// projector-side camera has pins of its own only where its power sequence
// uses them; the projector's driver chip lives on its auxiliary supply.
#include <gtest/gtest.h>

#include <board/board_devices.h>
#include "camera_board.h"
#include "imx229.h"
#include "quasso.h"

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

// A register written over the bus as a driver writes it.
void BusWrite(chips::RegisterChip& chip, bool twoByteAddress, uint16_t reg, uint8_t value) {
  ASSERT_TRUE(chip.Select(false));
  if (twoByteAddress) {
    ASSERT_TRUE(chip.Write(uint8_t(reg >> 8)));
  }
  ASSERT_TRUE(chip.Write(uint8_t(reg)) && chip.Write(value));
  chip.Stop();
}
void PowerWrite(chips::TulvaneChip& power, uint16_t reg, uint8_t value) { BusWrite(power, true, reg, value); }

// The projector's driver chip answers and lights only while both its LDO and
// the LDO's output 0x090A are on, on each board's wiring; the supply going
// off mid-pulse ends the pulse, and power-up finds the chip in reset (standby,
// unarmed, counters cleared) with its OTP copy loaded.
TEST_F(CameraBoardPins, TheProjectorLivesOnItsAuxiliarySupply) {
  struct Wiring {
    uint32_t platform;
    unsigned supplyMode;
    uint16_t ldo, other;  // the LDO that feeds it and one that does not
  } const wirings[] = {{161, 0, 0x030B, 0x030A}, {194, 1, 0x030B, 0x030A}, {196, 2, 0x030A, 0x030B}};
  for (Wiring const& w : wirings) {
    SCOPED_TRACE(testing::Message() << "platform " << w.platform << " mode " << w.supplyMode);
    chips::CameraBoard cameras(w.platform);
    chips::QuassoChip chip;
    cameras.FeedProjector(&chip, w.supplyMode);
    chips::TulvaneChip& power = cameras.Power();
    auto answers = [&] {
      bool const ack = chip.Select(true);
      chip.Stop();
      return ack;
    };
    EXPECT_FALSE(answers()) << "out of reset the supply is off";
    PowerWrite(power, w.ldo, 1);
    EXPECT_FALSE(answers()) << "the LDO without its output";
    PowerWrite(power, 0x090A, 0x81);
    PowerWrite(power, w.other, 0);
    ASSERT_TRUE(answers());
    // Armed, lit by the strobe, and a pulse counted.
    BusWrite(chip, false, 0x4C, 80);
    BusWrite(chip, false, 0x2E, 0x69);
    board::RunFor(chip.armTime + board::kMicrosecond);
    ASSERT_TRUE(chip.Armed());
    chip.StrobeSignal(true);
    ASSERT_TRUE(chip.Lit());
    EXPECT_EQ(chip.PulseCount(), 1u);
    uint8_t const otp = chip.Value(0xEF);
    // The output off mid-pulse: dark at once, silent, and the strobe fires nothing.
    board::RunFor(board::kMillisecond);
    PowerWrite(power, 0x090A, 0x80);
    EXPECT_FALSE(answers());
    EXPECT_FALSE(chip.Lit());
    ASSERT_EQ(chip.pulses.size(), 1u);
    EXPECT_EQ(chip.pulses[0].end, board::Now());
    chip.StrobeSignal(false);
    chip.StrobeSignal(true);
    EXPECT_EQ(chip.pulses.size(), 1u);
    chip.StrobeSignal(false);
    // Back on: reset state, the OTP copy as it was.
    PowerWrite(power, 0x090A, 0x81);
    ASSERT_TRUE(answers());
    EXPECT_EQ(chip.Value(0x07), chips::QuassoChip::kStandby);
    EXPECT_EQ(chip.Value(0x2E), 0);
    EXPECT_EQ(chip.Value(0x4C), 0);
    EXPECT_EQ(chip.PulseCount(), 0u);
    EXPECT_EQ(chip.Value(0xEF), otp);
    chip.StrobeSignal(true);
    EXPECT_FALSE(chip.Lit()) << "unarmed after power-up";
    chip.StrobeSignal(false);
    // The LDO alone going off takes the power too.
    PowerWrite(power, w.ldo, 0);
    EXPECT_FALSE(answers());
    cameras.UnfeedProjector(&chip);
    PowerWrite(power, w.ldo, 1);
    EXPECT_FALSE(answers()) << "off the supply, left as it was";
  }
}

}  // namespace
