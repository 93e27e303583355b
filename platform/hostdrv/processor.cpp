// The parts of Processor common to every start-up: running, the host's view,
// commands and debug requests. The power-on through the reset path lives in
// a file of its own (boot_reset.cpp), so that a program that starts the
// firmware otherwise (a test of the reset path, with its own firmware main)
// does not link it.
#include "hostdrv/processor.h"

#include <algorithm>
#include <cstring>

namespace hostdrv {

char const kControllerReady[] = "[ISP] CTRL READY";
char const kStartupEnd[] = "mmu logger : ";

Processor::~Processor() { Shutdown(); }

void Processor::NewHost(host::Config config) {
  host = std::make_unique<host::HostDriver>(std::move(config));
  if (prepareHost) prepareHost(*host);
}

bool Processor::RunToLine(std::string const& text, board::Time limit) {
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

bool Processor::RunToReady(board::Time limit) { return RunToLine(kControllerReady, limit); }

bool Processor::RunToStartupEnd(board::Time limit) {
  if (!host) return false;
  return RunUntil([this] { return host->Running() && Has(kStartupEnd); }, limit);
}

void Processor::Shutdown() {
  host.reset();
  if (board::Booted()) board::Shutdown();
}

std::string Processor::TerminalText() const { return host ? host->TerminalText() : std::string(); }

bool Processor::Has(std::string const& text) const { return host && host->TerminalHas(text); }

std::string Processor::TerminalSince(size_t from) const {
  std::string text = TerminalText();
  return from < text.size() ? text.substr(from) : std::string();
}

std::optional<Answer> Processor::Command(uint32_t id, uint32_t length, std::vector<uint32_t> const& words,
                                         uint32_t argument, board::Time limit) {
  std::vector<uint8_t> cmd(length < 8 ? 8 : length, 0);
  cmd[4] = uint8_t(id);
  cmd[5] = uint8_t(id >> 8);
  // A length that ends inside a word keeps that word's leading bytes (a
  // 13-byte command carries the low byte of its second word at +12).
  for (size_t i = 0; i < words.size() && 8 + 4 * i < cmd.size(); ++i)
    std::memcpy(cmd.data() + 8 + 4 * i, &words[i], std::min<size_t>(4, cmd.size() - (8 + 4 * i)));
  return CommandBytes(cmd, length, argument, limit);
}

std::vector<uint8_t> Processor::Debug(uint16_t id, const std::function<void(uint8_t*)>& fill, uint32_t size) {
  if (!host) return {};
  return host->Debug(id, fill, size);
}

std::string Processor::DebugText(uint16_t id, uint32_t handle) {
  if (!host) return {};
  return host->DebugText(id, handle);
}

}  // namespace hostdrv
