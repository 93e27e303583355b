// The internal battery: the base's report plus power-log answers gathered in
// parallel, the shutdown log, authentication results and repair history.
#include <dlfcn.h>

#include <mutex>

#include "BootshellServices/BootshellServices.h"
#include "ComponentBatteryInternalBase.h"
#include "DgShutdownLog.h"
#include "Mendware/Mendware.h"
#include "Plinthlib/BqFiles.h"
#include "PvComponentUtil.h"
#include "libDevfacts/libDevfacts.h"

static constexpr const char* kCapBatteryAuth = "BatteryAuthenticationCapability";
// Bound on the join of the five power-log tasks; a task that has not finished
// by then counts as an answer with nothing.
static constexpr int64_t kPowerLogWait = 30 * PC_NSEC_PER_SEC;

class ComponentBatteryInternal : public ComponentBatteryInternalBase {
 public:
  void populateAttributes(const Report& r) override;
  void populatePLQueryAttributes(const Report& r);
  Id batteryCellDisconnectCount();
  bool deviceSupportsBatteryAuth() { return KhGetBoolAnswer(kCapBatteryAuth); }
  Id authPassed() { return relayText("AuthPassed"); }
  Id fdrValidationStatus() { return relayText("FdrValidationStatus"); }
  bool isTrusted() {
    Id d_held = PvComponentUtil::getDwRegistryClass("NorrowAuthCPRelay", "isTrusted", nullptr, PvAuthRelayIsBattery);
    auto* d = AsData(d_held);
    return d && d->length() && d->bytes()[0] != 0;
  }
  Id accessoryCertificate() {
    return DataAsBase64String(
        PvComponentUtil::getDwRegistryName("NorrowAuthCPRelay", "AccessoryCertificate", nullptr, PvAuthRelayIsBattery));
  }
  Id idsn() {
    return DataAsBase64String(
        PvComponentUtil::getDwRegistryName("NorrowAuthCPRelay", "IDSN", nullptr, PvAuthRelayIsBattery));
  }
  Id generateCoreRepairData();
  static const BqClass* classObject();

 private:
  Id relayText(const char* property) {
    return DataAsUTF8String(
        PvComponentUtil::getDwRegistryClass("NorrowAuthCPRelay", property, nullptr, PvAuthRelayIsBattery));
  }
};
TS_REPORTER_CLASS(ComponentBatteryInternal, ComponentBatteryInternalBase)

namespace {
// Results of the parallel power-log tasks. Each task fills only its slot; once
// the caller stops waiting the slots close and late results are dropped. Only
// the calling thread writes the report.
struct PLSlots {
  std::mutex m;
  bool closed = false;
  Id slot[5];
  void put(int i, const Id& v) {
    std::lock_guard<std::mutex> g(m);
    if (!closed) slot[i] = v;
  }
};
}  // namespace

void ComponentBatteryInternal::populatePLQueryAttributes(const Report& r) {
  auto slots = std::make_shared<PLSlots>();
  auto group = pc_group_create();
  pc_queue_t q = pc_get_global_queue(PC_QOS_DEFAULT, 0);
  // The tasks keep the reporter alive for as long as they run.
  auto self = std::static_pointer_cast<ComponentBatteryInternal>(shared_from_this());
  pc_group_async(group, q, [self, slots] { slots->put(0, self->generateMaxMinAvgCapacity()); });
  pc_group_async(group, q, [self, slots] { slots->put(1, self->generateTempuratureData()); });
  pc_group_async(group, q, [self, slots] { slots->put(2, self->generateUPOStepper()); });
  pc_group_async(group, q, [self, slots] { slots->put(3, self->generateBatteryConfig()); });
  pc_group_async(group, q, [slots] {
    auto log = BqMutArr();
    std::make_shared<DgShutdownLog>()->addShutdownLogToArray(log, [](const Id& e) { return e; });
    slots->put(4, log);
  });
  if (pc_group_wait(group, pc_time(PC_TIME_NOW, kPowerLogWait)) != 0)
    TSError("Power log queries did not finish in time; reporting the answers that came");
  Id results[5];
  {
    std::lock_guard<std::mutex> g(slots->m);
    slots->closed = true;
    for (int i = 0; i < 5; i++) results[i] = slots->slot[i];
  }
  r->setObject("shutdownLog", results[4] ? results[4] : BqMutArr());
  for (int i = 0; i < 4; i++)
    if (auto* d = AsDictionary(results[i]))
      for (auto& e : d->entries()) r->setObject(e.first, e.second);
}

Id ComponentBatteryInternal::batteryCellDisconnectCount() {
  Id d_held = PvComponentUtil::getDwRegistryName("NorrowSmartBattery", "BatteryCellDisconnectCount", nullptr);
  auto* d = AsData(d_held);
  if (!d || d->length() < 8) return nullptr;
  int64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | d->bytes()[i];
  return v < 0 ? nullptr : BqNum(v);
}

Id ComponentBatteryInternal::generateCoreRepairData() {
  auto out = BqMutDict();
  void* h = ::dlopen(BqResolvePath(kMendwarePath).c_str(), RTLD_NOLOAD | RTLD_LAZY);
  if (h) {
    TSLog("Repair data is available for this device, populating attributes.");
    if (Id v = getDeviceChemID(); AsNumber(v)) out->setObject("chemID", v);
    if (Id v = hasHadBatteryRepairUsingCBCC(); AsNumber(v)) out->setObject("hasHadBatteryRepairUsingCBCC", v);
    if (Id v = hasHadBatteryRepair(); AsNumber(v)) out->setObject("hasHadBatteryRepair", v);
    ::dlclose(h);
  } else {
    TSLog("Repair data not available for this device, skipping.");
  }
  return BqCopy(out);
}

void ComponentBatteryInternal::populateAttributes(const Report& r) {
  ComponentBatteryInternalBase::populateAttributes(r);
  if (!QhbvUtilities::isBootshellActive()) populatePLQueryAttributes(r);
  if (Id n = batteryCellDisconnectCount()) r->setObject("batteryCellDisconnectCount", n);
  r->setObject("deviceSupportsBatteryAuth", BqBool(deviceSupportsBatteryAuth()));
  r->setObject("authPassed", stringOrNull(authPassed()));
  r->setObject("fdrValidationStatus", stringOrNull(fdrValidationStatus()));
  r->setObject("isTrusted", BqBool(isTrusted()));
  r->setObject("accessoryCertificate", stringOrNull(accessoryCertificate()));
  r->setObject("chipId", stringOrNull(idsn()));
  r->setObject("fbsn", fbsn());
  Id ps_held = generatePowerSourceData();
  if (auto* ps = AsDictionary(ps_held))
    for (auto& e : ps->entries()) r->setObject(e.first, e.second);
  Id ms_held = generateMitigationState();
  if (auto* ms = AsDictionary(ms_held))
    for (auto& e : ms->entries()) r->setObject(e.first, e.second);
  Id rd_held = generateCoreRepairData();
  if (auto* rd = AsDictionary(rd_held))
    for (auto& e : rd->entries()) r->setObject(e.first, e.second);
}
