// What tests add to the host driver's processor beside the start-up levels:
// host-side work on the board's clock. The boot levels live in files of their
// own (boot_*.cpp) so that a test links only the firmware it starts.
#include "fwtest/board.h"

namespace fwtest {

void RepeatEvery(board::Time first, board::Time period, std::function<bool()> step) {
  board::ScheduleIn(first, [period, step] {
    if (!step()) RepeatEvery(period, period, step);
  });
}

}  // namespace fwtest
