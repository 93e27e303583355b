/*
 * Sends a command to the firmware through the host and runs the board until the answer arrives or
 * the limit passes. HostLink sends, waits and reports faults through one callback, while Answer
 * holds a copy of the answered bytes and reads words out of it. A missing host, a full host or a
 * timeout gives an empty result.
 */
#include "hostdrv/link.h"

#include <cstdio>
#include <cstring>

namespace hostdrv {

uint32_t Answer::U32(uint32_t at) const {
  uint32_t v = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

void HostLink::Fault(std::string const& what) {
  if (onFault)
    onFault(what);
  else
    std::fprintf(stderr, "host driver: %s\n", what.c_str());
}

bool HostLink::RunUntil(std::function<bool()> condition, board::Time limit) {
  return board::RunUntil(condition, limit);
}

// The board's own limits are spans from now already.
board::RunResult HostLink::RunFor(board::Time span) { return board::RunFor(span); }

std::optional<Answer> HostLink::CommandBytes(std::vector<uint8_t> const& buffer, uint32_t length, uint32_t argument,
                                             board::Time limit) {
  if (!host) return std::nullopt;
  std::vector<uint8_t> cmd = buffer;
  if (cmd.size() < length) cmd.resize(length, 0);
  // Taken before sending, since an answer is recognised by the list growing past this count.
  size_t before = host->ioAnswers.size();
  // An argument of 0 stands for the command's own length.
  uint32_t at = host->SendCommand(cmd.data(), length, argument == 0 ? length : argument);
  if (at == 0) {
    Fault("the host had no room for a command of " + std::to_string(length) + " bytes");
    return std::nullopt;
  }
  RunUntil([&] { return host->ioAnswers.size() > before; }, limit);
  if (host->ioAnswers.size() == before) return std::nullopt;
  host::Slot s = host->ioAnswers.back();
  if (s.address != at) Fault("a command was answered in another slot");
  Answer a;
  a.address = uint32_t(s.address);
  a.length = s.length;
  a.argument = s.argument;
  uint8_t const* p = reinterpret_cast<uint8_t const*>(uintptr_t(s.address));
  // At least 8 bytes are copied even for a shorter command.
  a.bytes.assign(p, p + (length < 8 ? 8 : length));
  return a;
}

}  // namespace hostdrv
