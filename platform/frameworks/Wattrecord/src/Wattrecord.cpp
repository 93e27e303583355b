#include "Wattrecord/Wattrecord.h"

#include "Devicedesc/Devicedesc.h"
#include "plinthc/plinthc.h"

Id WfQueryRegistered(int, const char* query, const Id&) {
  if (!query) return nullptr;
  Id described = devdesc::value("powerLog", query);
  auto* d = AsDictionary(described);
  if (!d) return nullptr;
  devdesc::Timing t = devdesc::timingOf(described);
  if (t.never || t.delayNs > 0) pc_sleep_until(t.never ? PC_TIME_FOREVER : pc_time(PC_TIME_NOW, t.delayNs));
  Id a = d->objectForKey("answer");
  return AsDictionary(a) ? a : nullptr;
}
