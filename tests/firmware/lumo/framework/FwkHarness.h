// Runs a test body as a firmware task on a freshly booted board with the
// kernel, the framework heap, the logger and the kernel object pools up.
#pragma once

#include <functional>
#include <string>

#include <board/sim.h>

#include "lumo/CLogger.h"
#include "lumo/CObject.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"
#include "rtxcapi.h"

namespace fwk {

// Boots, spawns "TEST" at the given priority running body, and runs the board
// until the body has returned (or the virtual-time limit passes). Returns
// true when the body finished.
bool RunFirmware(std::function<void()> body, int priority = 20,
                 board::Time limit = 120 * board::kSecond);

// Everything the logger printed since boot.
std::string& LogText();

// A firmware task running fn; returns its task number.
long SpawnTask(char const* name, int priority, std::function<void()> fn);

// Kernel ticks since boot.
inline long Ticks() { return (long)KS_inqtime(); }

// An Info outputter that appends to a string.
int CaptureInfo(char const* format, ...);
std::string& InfoText();

}  // namespace fwk
