// Suspend and warm resume as the host driver does them, for scenarios that
// suspend a running firmware: the suspend command run to its answer and the
// core parked, then the resume request (mailbox register 7, core reset) run
// until the firmware reports itself back.
#pragma once

#include <optional>

#include "fwtest/board.h"

namespace fwtest {

// CISP_CMD_SUSPEND on "IO": its answer once the core has parked; none when
// it was not answered or the core did not park within `limit`.
std::optional<Answer> Suspend(Board& board, board::Time limit = board::kSecond);
// The host's warm resume: true once the firmware has written its ready code
// into mailbox register 7 again (within `limit`). The core is parked after a
// suspend, or runs when the host asks again with no suspend between.
bool Resume(Board& board, board::Time limit = board::kSecond);

}  // namespace fwtest
