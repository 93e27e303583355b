/*
 * Plays the modem's reply from the device description: sleeps for the described delay, or forever,
 * then returns the described answer.
 */
#include "libModemdyn/libModemdyn.h"

#include "Devicedesc/Devicedesc.h"
#include "plinthc/plinthc.h"

Id ModemdynCopyCallStatistics() {
  Id described = devdesc::section("callStatistics");
  // Without the section the call returns at once, with no delay.
  if (!AsDictionary(described)) return nullptr;
  devdesc::Timing t = devdesc::timingOf(described);
  pc_sleep_until(t.never ? PC_TIME_FOREVER : pc_time(PC_TIME_NOW, t.delayNs));
  Id a = AsDictionary(described)->objectForKey("answer");
  return IsNull(a) ? nullptr : a;
}
