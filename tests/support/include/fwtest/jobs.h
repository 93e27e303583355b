// Firmware-side steps of a test, run in order on a task "TESTJOBS"
// (priority 50) of the booted board, each waited for on the board's clock.
#pragma once

#include <cstdint>
#include <functional>

#include "fwtest/board.h"

namespace fwtest {

// Empties the queue and spawns the task with a stack of `stack` bytes; from
// the start-up context (the body of BootEnvironment).
void SpawnJobTask(uint32_t stack = 4096);

// Queues `job` and runs `board` until every queued job has run, at most
// `limit`; false if they had not by then.
bool RunJob(Board& board, std::function<void()> job, board::Time limit = 10 * board::kSecond);

}  // namespace fwtest
