// The simulated board with the firmware on it, seen as a host driver sees it:
// power-on at one of a few start-up levels, runs in virtual time to a named
// point, host commands with their answers, terminal lines and debug-agent
// replies. Tests, the simulator and the benchmarks all start the firmware
// through this class.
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

namespace fwtest {

// A command buffer as the host reads it back after the firmware's answer.
using hostdrv::Answer;

// The firmware's terminal lines that mark the start-up's points.
extern char const kControllerReady[];  // "[ISP] CTRL READY": the top controller serves "IO"
extern char const kStartupEnd[];       // "mmu logger : ": the environment's last start-up line

class Board : public hostdrv::HostLink {
 public:
  Board() = default;
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // ---- power-on, one of these once per process ----

  // The whole firmware from its reset path: reset code, main, the environment
  // "VARDO", "MAIN" and the top controller "ISP", with the firmware's own tick
  // (tickless when idle) and the host driver model. Nothing runs until Run*.
  void BootFromReset(host::Config config = {});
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

  // Called on every new host model before the board runs (faults to inject).
  std::function<void(host::HostDriver&)> prepareHost;
  // `onFault` (the host link's) is told of what went wrong that is not the
  // caller's result; the test fixture turns it into test failures.

  // ---- running (limits are virtual time from now) ----
  // RunUntil(condition, limit) and RunFor(span): the host link's.
  // Until the terminal shows `text`.
  bool RunToLine(std::string const& text, board::Time limit = board::kSecond);
  // Until the top controller serves the host ("[ISP] CTRL READY").
  bool RunToReady(board::Time limit = board::kSecond);
  // Until the host has completed the handshake and sees the environment's
  // last start-up line: the end of start-up for tests that run their own tasks.
  bool RunToStartupEnd(board::Time limit = board::kSecond);
  // After BootEnvironment: runs `body` on a firmware task "TEST" of priority
  // 50, spawned from the start-up context, and runs the board until it has
  // returned, then one more millisecond for the host to take what the task
  // left on the rings. False when the task did not finish within `limit`.
  bool RunInTask(std::function<void()> body, host::Config config = {}, board::Time limit = board::kSecond);
  // Powers the board off: the host model first, then the board.
  void Shutdown();

  // ---- the host's view ----
  // `host`: the host link's.
  std::string TerminalText() const;
  bool Has(std::string const& text) const;
  // Terminal text that arrived after `from` characters.
  std::string TerminalSince(size_t from) const;

  // A command on "IO": `length` bytes, the id at offset 4, then `words` from
  // offset 8 (or the bytes of `buffer`). Runs until the firmware answers, at
  // most `limit`; none when it does not answer (or the host had no room).
  // `argument` 0 sends the length as the slot's argument.
  std::optional<Answer> Command(uint32_t id, uint32_t length, std::vector<uint32_t> const& words = {},
                                uint32_t argument = 0, board::Time limit = 100 * board::kMillisecond);
  // CommandBytes(buffer, length, argument, limit): the host link's.
  // Debug-agent requests on "DEBUG": the record as answered (empty when
  // unanswered) and the text of a text request (task list 3, object tree 8).
  std::vector<uint8_t> Debug(uint16_t id, const std::function<void(uint8_t*)>& fill = {}, uint32_t size = 64);
  std::string DebugText(uint16_t id, uint32_t handle = 0);

  // Frames (the camera's output through the buffer exchange) join here.

 private:
  void NewHost(host::Config config);
};

// Host-side work on the board's clock: runs step() after `first`, then every
// `period` until it answers true.
void RepeatEvery(board::Time first, board::Time period, std::function<bool()> step);

}  // namespace fwtest
