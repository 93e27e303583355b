#include "Wattrecord/Wattrecord.h"

#include "Devicedesc/Devicedesc.h"
#include "plinthc/plinthc.h"

Id WfQueryRegistered(int, const char* query, const Id&) {
  if (!query) return nullptr;
  Id spec = devdesc::value("powerLog", query);
  auto* d = AsDictionary(spec);
  if (!d) return nullptr;
  devdesc::Timing t = devdesc::timingOf(spec);
  if (t.never || t.delayNs > 0) pc_sleep_until(t.never ? PC_TIME_FOREVER : pc_time(PC_TIME_NOW, t.delayNs));
  Id a = d->objectForKey("answer");
  return AsDictionary(a) ? a : nullptr;
}
