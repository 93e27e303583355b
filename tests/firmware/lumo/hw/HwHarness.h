// Runs a test's firmware part as the core's start-up context on a freshly
// booted board, while the test plays the host side between runs.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <board/sim.h>

#include "board_devices.h"

// A print routine that collects what it prints (Info dumps, log lines).
int HwCaptureInfo(char const* format, ...);
std::string& HwInfoText();

class HwBoard : public ::testing::Test {
 protected:
  void TearDown() override;
  // Boots the board with `body` as the firmware (after cinitialize); the
  // core halts when the body returns. Runs until the core halts or `limit`.
  void Boot(std::function<void()> body, board::Time limit = board::kSecond);
  bool RunUntil(std::function<bool()> condition, board::Time limit = board::kSecond);
  bool Halted() const { return board::CoreHalted(); }
};
