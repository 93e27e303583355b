// Boots the firmware's platform environment on the simulated board against
// the host driver model; the test plays the host between runs.
#pragma once

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <board/sim.h>

#include "host_driver.h"

class HostLinkBoard : public ::testing::Test {
 protected:
  void TearDown() override;
  // Boots the board: the start-up context brings the environment up, then
  // runs `body` (on the start-up context) and idles.
  void Boot(host::Config config = {}, std::function<void()> body = {});
  bool RunUntil(std::function<bool()> condition, board::Time limit = board::kSecond);
  // Boots and runs until the host model sees the end of the bring-up and the
  // environment's last start-up line.
  void BootToReady(host::Config config = {});
  // Boots to ready, then runs `body` on a firmware task of priority 50 and
  // runs the board until it has returned.
  void RunInTask(std::function<void()> body, host::Config config = {}, board::Time limit = board::kSecond);
  std::unique_ptr<host::HostDriver> host;
  // Called on every new host model before the board runs.
  std::function<void(host::HostDriver&)> prepareHost;
};

// Host-side work on the board's clock: runs step() after `first`, then every
// `period` until it answers true.
void RepeatEvery(board::Time first, board::Time period, std::function<bool()> step);

// Set once the environment's constructor returned (virtual time).
extern board::Time gBringUpDone;
