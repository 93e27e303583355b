// The parts of Board common to every start-up level: running, the host's
// view, commands and debug requests. The boot levels live in files of their
// own (boot_*.cpp) so that a test links only the firmware it starts: a test
// of the reset path supplies its own firmware main.
#include "fwtest/board.h"

#include <cstdio>
#include <cstring>

namespace fwtest {

char const kControllerReady[] = "[ISP] CTRL READY";
char const kStartupEnd[] = "mmu logger : ";

Board::~Board() { Shutdown(); }

void Board::NewHost(host::Config config) {
  host = std::make_unique<host::HostDriver>(std::move(config));
  if (prepareHost) prepareHost(*host);
}

bool Board::RunToLine(std::string const& text, board::Time limit) {
  if (!host) return false;
  // Each check searches only the text that came since the last one (and
  // the tail a line split across entries may have begun in).
  size_t from = 0;
  return RunUntil(
      [this, &text, &from] {
        std::string const& all = host->TerminalTextView();
        if (host->TerminalHas(text, from)) return true;
        from = all.size() >= text.size() ? all.size() - text.size() + 1 : 0;
        return false;
      },
      limit);
}

bool Board::RunToReady(board::Time limit) { return RunToLine(kControllerReady, limit); }

bool Board::RunToStartupEnd(board::Time limit) {
  if (!host) return false;
  return RunUntil([this] { return host->Running() && Has(kStartupEnd); }, limit);
}

void Board::Shutdown() {
  host.reset();
  if (board::Booted()) board::Shutdown();
}

std::string Board::TerminalText() const { return host ? host->TerminalText() : std::string(); }

bool Board::Has(std::string const& text) const { return host && host->TerminalHas(text); }

std::string Board::TerminalSince(size_t from) const {
  std::string text = TerminalText();
  return from < text.size() ? text.substr(from) : std::string();
}

std::optional<Answer> Board::Command(uint32_t id, uint32_t length, std::vector<uint32_t> const& words,
                                     uint32_t argument, board::Time limit) {
  std::vector<uint8_t> cmd(length < 8 ? 8 : length, 0);
  cmd[4] = uint8_t(id);
  cmd[5] = uint8_t(id >> 8);
  for (size_t i = 0; i < words.size() && 8 + 4 * i + 4 <= cmd.size(); ++i)
    std::memcpy(cmd.data() + 8 + 4 * i, &words[i], 4);
  return CommandBytes(cmd, length, argument, limit);
}

std::vector<uint8_t> Board::Debug(uint16_t id, const std::function<void(uint8_t*)>& fill, uint32_t size) {
  if (!host) return {};
  return host->Debug(id, fill, size);
}

std::string Board::DebugText(uint16_t id, uint32_t handle) {
  if (!host) return {};
  return host->DebugText(id, handle);
}

void RepeatEvery(board::Time first, board::Time period, std::function<bool()> step) {
  board::ScheduleIn(first, [period, step] {
    if (!step()) RepeatEvery(period, period, step);
  });
}

}  // namespace fwtest
