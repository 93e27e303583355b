// The camera processor as its host driver sees it: powered on through the
// firmware's reset path with the host model beside it, run in virtual time to
// a named point, commands on "IO" with their answers, terminal lines and
// debug-agent replies. The simulator starts the firmware through this class;
// the test support's Board is one, with the test-only start-up levels.
//
// The board is a process-wide singleton, like the hardware it models, and the
// firmware keeps its state in singletons too: one Processor boots once per
// process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "host_driver.h"
#include "hostdrv/link.h"

namespace hostdrv {

// The firmware's terminal lines that mark the start-up's points.
extern char const kControllerReady[];  // "[ISP] CTRL READY": the top controller serves "IO"
extern char const kStartupEnd[];       // "mmu logger : ": the environment's last start-up line

class Processor : public HostLink {
 public:
  Processor() = default;
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // The whole firmware from its reset path: reset code, main, the environment
  // "VARDO", "MAIN" and the top controller "ISP", with the firmware's own tick
  // (tickless when idle) and the host driver model. Nothing runs until Run*.
  void BootFromReset(host::Config config = {});

  // Called on every new host model before the board runs (faults to inject).
  std::function<void(host::HostDriver&)> prepareHost;
  // `onFault` (the host link's) is told of what went wrong that is not the
  // caller's result.

  // ---- running (limits are virtual time from now) ----
  // RunUntil(condition, limit) and RunFor(span): the host link's.
  // Until the terminal shows `text`.
  bool RunToLine(std::string const& text, board::Time limit = board::kSecond);
  // Until the top controller serves the host ("[ISP] CTRL READY").
  bool RunToReady(board::Time limit = board::kSecond);
  // Until the host has completed the handshake and sees the environment's
  // last start-up line: the end of start-up for tests that run their own tasks.
  bool RunToStartupEnd(board::Time limit = board::kSecond);
  // Powers the board off: the host model first, then the board.
  void Shutdown();

  // ---- the host's view ----
  // `host`: the host link's.
  std::string TerminalText() const;
  bool Has(std::string const& text) const;
  // Terminal text that arrived after `from` characters.
  std::string TerminalSince(size_t from) const;

  // A command on "IO": `length` bytes, the id at offset 4, then `words` from
  // offset 8, as many bytes of them as the length holds (or the bytes of
  // `buffer`). Runs until the firmware answers, at
  // most `limit`; none when it does not answer (or the host had no room).
  // `argument` 0 sends the length as the slot's argument.
  std::optional<Answer> Command(uint32_t id, uint32_t length, std::vector<uint32_t> const& words = {},
                                uint32_t argument = 0, board::Time limit = 100 * board::kMillisecond);
  // CommandBytes(buffer, length, argument, limit): the host link's.
  // Debug-agent requests on "DEBUG": the record as answered (empty when
  // unanswered) and the text of a text request (task list 3, object tree 8).
  std::vector<uint8_t> Debug(uint16_t id, const std::function<void(uint8_t*)>& fill = {}, uint32_t size = 64);
  std::string DebugText(uint16_t id, uint32_t handle = 0);

 protected:
  // A new host model for a board just powered on (prepareHost sees it first).
  void NewHost(host::Config config);
};

}  // namespace hostdrv
