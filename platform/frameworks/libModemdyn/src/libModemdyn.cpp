#include "libModemdyn/libModemdyn.h"

#include "Devicedesc/Devicedesc.h"
#include "plinthc/plinthc.h"

Id ModemdynCopyCallStatistics() {
  Id spec = devdesc::section("callStatistics");
  if (!AsDictionary(spec)) return nullptr;
  devdesc::Timing t = devdesc::timingOf(spec);
  pc_sleep_until(t.never ? PC_TIME_FOREVER : pc_time(PC_TIME_NOW, t.delayNs));
  Id a = AsDictionary(spec)->objectForKey("answer");
  return IsNull(a) ? nullptr : a;
}
