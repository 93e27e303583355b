// The host driver's link to the camera processor: the host model it drives,
// the board's clock it waits on, and one command on "IO" run to its answer.
// The streaming session and the module tuning go through it; the test
// support's Board is one (it also powers the board on).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "host_driver.h"

namespace hostdrv {

// A command buffer as the host reads it back after the firmware's answer.
struct Answer {
  uint32_t address = 0;  // the buffer in host memory (the slot's address)
  uint32_t length = 0;   // the answer's length
  uint32_t argument = 0;
  std::vector<uint8_t> bytes;
  uint16_t Id() const { return uint16_t(bytes[4] | bytes[5] << 8); }
  uint16_t Status() const { return uint16_t(bytes[6] | bytes[7] << 8); }
  uint32_t U32(uint32_t at) const;
};

class HostLink {
 public:
  HostLink() = default;
  ~HostLink() = default;
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // The host model; none while the board is off.
  std::unique_ptr<host::HostDriver> host;
  // Told of what went wrong that is not the caller's result: a command the
  // host had no room for, an answer in another slot. Without a listener
  // they go to standard error.
  std::function<void(std::string const&)> onFault;

  // Runs the board until `condition` holds, it idles or `limit` (virtual
  // time from now) passes.
  bool RunUntil(std::function<bool()> condition, board::Time limit = board::kSecond);
  board::RunResult RunFor(board::Time span);

  // A command on "IO" of `length` bytes from `buffer` (zero-filled beyond
  // it), `argument` 0 sending the length as the slot's argument; runs until
  // the firmware answers, at most `limit`. None when it does not answer or
  // the host had no room for it.
  std::optional<Answer> CommandBytes(std::vector<uint8_t> const& buffer, uint32_t length, uint32_t argument = 0,
                                     board::Time limit = 100 * board::kMillisecond);

 protected:
  void Fault(std::string const& what);
};

}  // namespace hostdrv
