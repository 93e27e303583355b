// Runs firmware code on the simulated board: the heap over the board's RAM,
// the framework bring-up, then a test body on the start-up context.
#pragma once

#include <functional>

#include <board/sim.h>

namespace lumotest {

// Boots a board with its device models whose start-up context brings the
// framework up and runs `body`, then idles; runs it until it idles or `limit`
// passes. Returns the bring-up's result (0 = every step done).
int RunOnBoard(std::function<void()> body, board::Time limit = 10 * board::kSecond);

}  // namespace lumotest
