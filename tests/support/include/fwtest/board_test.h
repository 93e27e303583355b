// The GoogleTest fixture over Board: the board is powered off after each case
// and whatever the board reports as a fault fails the case.
#pragma once

#include <gtest/gtest.h>

#include "fwtest/board.h"

namespace fwtest {

class BoardTest : public ::testing::Test, public Board {
 protected:
  BoardTest() {
    onFault = [](std::string const& what) { ADD_FAILURE() << what; };
  }
  void TearDown() override { Shutdown(); }

  // The whole firmware from its reset path, run until "[ISP] CTRL READY".
  void BootToReady(host::Config config = {}, board::Time limit = board::kSecond) {
    BootFromReset(std::move(config));
    ASSERT_TRUE(RunToReady(limit)) << TerminalText();
  }
  // The platform environment, run to the end of its start-up.
  void BootToStartupEnd(host::Config config = {}, board::Time limit = board::kSecond) {
    BootEnvironment(std::move(config));
    ASSERT_TRUE(RunToStartupEnd(limit)) << "phase " << int(host->phase()) << " " << host->Failure() << "\n"
                                        << host->TerminalText();
  }
};

}  // namespace fwtest
