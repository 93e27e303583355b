// Shared between the board's own source files.
#pragma once

#include <board/sim.h>

namespace board {

void MapMemory();       // maps RAM and the shared window once per process
void ResetRegisters();  // clears latching memory, devices and the UART at Shutdown
uint64_t Epoch();       // changes whenever something happened that a poller may see
void PollWait();
// While a halted core waits for its reset, only the halted context may run:
// Hold(true) pins the core to the running context, Hold(false) ends it.
void Hold(bool on);
// Runs `entry` on a new context that alone runs (IRQs masked) until it
// returns; then the scheduler picks again.
void RunAlone(void (*entry)());

}  // namespace board
