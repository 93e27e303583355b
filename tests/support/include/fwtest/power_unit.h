// The host's power-management unit with a log of the writes it took:
// (domain, value) in order, for tests that check what the firmware asked.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "depth_engine.h"

namespace fwtest {

struct LoggedPowerUnit : isp::PowerUnitModel {
  using Writes = std::vector<std::pair<unsigned, uint32_t>>;
  Writes writes;
  void Write(uint64_t offset, uint64_t value, unsigned width) override {
    writes.emplace_back(unsigned(offset / 8), uint32_t(value));
    isp::PowerUnitModel::Write(offset, value, width);
  }
};

}  // namespace fwtest
