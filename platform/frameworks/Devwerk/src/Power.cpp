/*
 * Answers power queries from the device description. Power sources are handed over as described,
 * usage times are written to the caller's variables, and both power management calls go through
 * one helper. That helper returns a status at once and posts the answer to the caller's queue
 * after the described delay, so the two arrive separately.
 */
#include "Devicedesc/Devicedesc.h"
#include "Devwerk/Devwerk.h"

Id DwPSCopyPowerSourcesByType(int type) {
  if (type != 1) return nullptr;
  return devdesc::section("powerSources");
}

namespace {
// Delivers a described answer on the queue after its delay; never when described so.
dw_return_t deliver(const Id& described, pc_queue_t queue, DwPMCompletion completion) {
  auto* d = AsDictionary(described);
  if (!d) return kDwReturnUnsupported;
  dw_return_t status = kDwReturnSuccess;
  if (auto* st = AsNumber(d->objectForKey("status"))) status = static_cast<dw_return_t>(st->int64Value());
  devdesc::Timing t = devdesc::timingOf(described);
  // The described status is still returned when nothing is posted, so success does not promise a
  // completion.
  if (t.never || !completion || !queue) return status;
  Id answer = d->objectForKey("answer");
  // A missing or null answer reaches the completion as an empty dictionary, not as nil.
  if (!answer || IsNull(answer)) answer = BqDict({});
  // The completion comes even with an error status, carrying what the service has.
  pc_after(pc_time(PC_TIME_NOW, t.delayNs), queue, [completion, answer] { completion(answer); });
  return status;
}
}  // namespace

dw_return_t DwPMCopyCycleCountData(pc_queue_t queue, DwPMCompletion completion) {
  return deliver(devdesc::value("powerManagement", "cycleCount"), queue, std::move(completion));
}

dw_return_t DwPMCopyBatteryHeatMap(int type, pc_queue_t queue, DwPMCompletion completion) {
  auto* maps = AsDictionary(devdesc::value("powerManagement", "heatMap"));
  return deliver(maps ? maps->objectForKey(std::to_string(type)) : nullptr, queue, std::move(completion));
}

uint32_t DwShellServerPort() { return 0x5348; }

dw_return_t DwGetBatteryUsageTimesInSeconds(uint32_t port, double* usage, double* standby) {
  if (port != DwShellServerPort() || !usage || !standby) return kDwReturnBadArgument;
  auto* u = devdesc::dict("batteryUsage");
  if (!u) return kDwReturnNotFound;
  // A value that is not a number leaves the caller's variable unchanged.
  if (auto* n = AsNumber(u->objectForKey("usage"))) *usage = n->doubleValue();
  if (auto* n = AsNumber(u->objectForKey("standby"))) *standby = n->doubleValue();
  return kDwReturnSuccess;
}
