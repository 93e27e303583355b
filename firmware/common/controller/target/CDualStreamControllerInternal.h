// What the top controller's three sources share: its state machines
// (CDualStreamControllerFSM.cpp), its firmware-wide commands
// (CDualStreamControllerCmds.cpp) and the controller itself
// (CDualStreamControllerBase.cpp). Private to them.
#pragma once

#include "common/controller/target/CDualStreamControllerBase.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/CFSM.h"

// Events of the firmware-wide machine.
enum : int { kMainStart = 0, kMainStop = 1, kMainReset = 2, kMainPowerOn = 3, kMainPowerOff = 4 };

// Seconds on the ISP time base, as the command lines print them.
static inline double SecondsNow() {
  unsigned int f = IspTimestampFrequency();
  return f == 0 || f == 0xFFFFFFFFu ? 0.0 : (double)IspTimeCodeGet() / (double)f;
}

// The firmware-wide machine and the machine of each channel, and the
// completions that answer a command posted to them.
extern const sCFSMElem fsmDualStreamMain[];
extern const sCFSMElem fsmDualStreamChannel[];
extern const lumoFSMDoneFn DualStreamMainCmdDone;
extern const lumoFSMDoneFn DualStreamChannelCmdDone;

// Installs the firmware-wide commands' handlers in the command table, or
// takes them out.
void DualStreamGlobalCmdsInstall(bool install);
