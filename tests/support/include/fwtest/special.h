// An object's special function (CObject::SpecialFn) run on the debug agent's
// task through the host's debug request, for tests whose probe objects do
// firmware-side work on the booted board.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fwtest/board.h"
#include "host_driver.h"
#include "host_layout.h"
#include "lumo/CDebugAgent.h"

namespace fwtest {

// `target`'s special function with `op` and three arguments; whether the
// agent answered it done (within a second). `verbose` asks the agent to
// print the function's result.
inline bool RunSpecial(Board& board, CObject* target, uint64_t op, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0,
                       bool verbose = false) {
  sCDebugAgentRequest const* r = CDebugAgent::RequestGet(kDbgSpecialFn);
  std::vector<uint8_t> answer = board.host->Debug(
      kDbgSpecialFn,
      [&](uint8_t* p) {
        host::Store32(p + 12, uint32_t(uintptr_t(target)));
        std::memcpy(p + 16, &op, 8);
        std::memcpy(p + 24, &a, 8);
        std::memcpy(p + 32, &b, 8);
        std::memcpy(p + 40, &c, 8);
        host::Store32(p + 8, verbose ? 1 : 0);
      },
      r->recordSize, board::kSecond);
  return answer.size() >= 8 && (answer[6] | answer[7] << 8) == CDebugAgent::kDone;
}

}  // namespace fwtest
