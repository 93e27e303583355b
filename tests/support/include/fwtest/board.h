// The simulated board with the firmware on it, seen as a host driver sees it
// (hostdrv::Processor: power-on through the reset path, runs in virtual time
// to a named point, host commands with their answers, terminal lines and
// debug-agent replies), with the start-up levels only tests use. Tests and
// the benchmarks start the firmware through this class.
//
// The board is a process-wide singleton, like the hardware it models, and the
// firmware keeps its state in singletons too: one Board boots once per process
// (each test case runs in its own process; see main.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "host_driver.h"
#include "hostdrv/link.h"
#include "hostdrv/processor.h"

namespace fwtest {

// A command buffer as the host reads it back after the firmware's answer.
using hostdrv::Answer;

// The firmware's terminal lines that mark the start-up's points.
using hostdrv::kControllerReady;  // "[ISP] CTRL READY": the top controller serves "IO"
using hostdrv::kStartupEnd;       // "mmu logger : ": the environment's last start-up line

class Board : public hostdrv::Processor {
 public:
  Board() = default;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // ---- power-on, one of these once per process ----

  // BootFromReset(config): the processor's, the whole firmware from its
  // reset path.
  // The platform environment brought up on the start-up context against the
  // host model (heap over the board's RAM, tickless tick), then `body` on the
  // start-up context, then idle: for tests of the framework's host link.
  void BootEnvironment(host::Config config = {}, std::function<void()> body = {});
  // The framework's bring-up without a host (logger on the UART, kernel,
  // pools), then `body` on the start-up context, then idle; runs until idle or
  // `limit`. Returns the bring-up's result (0 = every step done).
  int BootBringUp(std::function<void()> body, board::Time limit = 10 * board::kSecond);
  // The core only: cinitialize, then `body` as the firmware; the core halts
  // when the body returns. Runs until the core halts or `limit`.
  void BootCore(std::function<void()> body, board::Time limit = board::kSecond);
  // The device models with `reset` as the core's reset entry and nothing else
  // (no host model, no tick set-up): for tests of the reset path itself.
  void BootCoreEntry(void (*reset)());

  // prepareHost, onFault, RunUntil, RunFor, RunToLine, RunToReady,
  // RunToStartupEnd, Shutdown, the host's view (host, TerminalText, Has,
  // TerminalSince), Command, CommandBytes, Debug and DebugText: the
  // processor's (hostdrv/processor.h).

  // After BootEnvironment: runs `body` on a firmware task "TEST" of priority
  // 50, spawned from the start-up context, and runs the board until it has
  // returned, then one more millisecond for the host to take what the task
  // left on the rings. False when the task did not finish within `limit`.
  bool RunInTask(std::function<void()> body, host::Config config = {}, board::Time limit = board::kSecond);

  // Frames (the camera's output through the buffer exchange) join here.
};

// Host-side work on the board's clock: runs step() after `first`, then every
// `period` until it answers true.
void RepeatEvery(board::Time first, board::Time period, std::function<bool()> step);

}  // namespace fwtest
