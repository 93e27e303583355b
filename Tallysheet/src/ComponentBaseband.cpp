// The cellular radio: boot health, firmware, identifiers, eUICC, SIM and call statistics.
#include <mutex>

#include "BootshellServices/BootshellServices.h"
#include "Cellwerk/Cellwerk.h"
#include "ComponentBase.h"
#include "libDevfacts/libDevfacts.h"

static constexpr const char* kCapSecondSimStatus = "SIMStatus2";
static constexpr const char* kCapSecondSimTrayStatus = "SIMTrayStatus2";
static constexpr int64_t kRadioHealthWait = 30 * PC_NSEC_PER_SEC;
// The call-statistics aggregator has no bound of its own; the reporter bounds it.
static constexpr int64_t kCallStatisticsWait = 30 * PC_NSEC_PER_SEC;

#define TS_BB_TRACE(sel) TSLog("%s", "-[ComponentBaseband " sel "]")

class ComponentBaseband : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(const Report& r) override;
  static const BqClass* classObject();

  const Id& preflightData() const { return preflightData_; }
  void setPreflightData(Id d) { preflightData_ = std::move(d); }

  Id basebandFirmwareVersion() {
    TS_BB_TRACE("basebandFirmwareVersion");
    return KhCopyAnswer("BasebandFirmwareVersion");
  }
  Id IMEI() {
    TS_BB_TRACE("IMEI");
    return KhCopyAnswer("InternationalMobileEquipmentIdentity");
  }
  Id MEID() {
    TS_BB_TRACE("MEID");
    return KhCopyAnswer("MobileEquipmentIdentifier");
  }
  Id ICCID() {
    TS_BB_TRACE("ICCID");
    return KhCopyAnswer("IntegratedCircuitCardIdentifier");
  }
  Id eUICCChipID() {
    TS_BB_TRACE("eUICCChipID");
    return stringOrNull(preflight("EUICCChipID"));
  }
  Id eUICC() {
    TS_BB_TRACE("eUICC");
    return stringOrNull(DataAsBase64String(preflight("EUICCCSN")));
  }
  Id eUICCFwUpdateCurrentVersion() {
    TS_BB_TRACE("eUICCFwUpdateCurrentVersion");
    return stringOrNull(DataAsBase64String(updateInfo("kPlovanFwUpdateCurrentVersion")));
  }
  Id eUICCFwUpdateGoldFwMac() {
    TS_BB_TRACE("eUICCFwUpdateGoldFwMac");
    return stringOrNull(DataAsBase64String(updateInfo("kPlovanFwUpdateGoldFwMac")));
  }
  Id eUICCFwUpdateLoaderVersion() {
    TS_BB_TRACE("eUICCFwUpdateLoaderVersion");
    return stringOrNull(DataAsBase64String(preflight("EUICCFirmwareLoaderVersion")));
  }
  Id eUICCFwUpdateOperationMode() {
    TS_BB_TRACE("eUICCFwUpdateOperationMode");
    Id mode = updateInfo("kPlovanFwUpdateOperationMode");
    return mode ? BqStr(mode->description()) : BqNull::null();
  }
  Id simStatus() {
    TS_BB_TRACE("simStatus");
    return KhCopyAnswer("SIMStatus");
  }
  Id simTrayStatus() {
    TS_BB_TRACE("simTrayStatus");
    return KhCopyAnswer("SIMTrayStatus");
  }
  Id secondSimStatus() {
    TS_BB_TRACE("secondSimStatus");
    return KhCopyAnswer(kCapSecondSimStatus);
  }
  Id secondSimTrayStatus() {
    TS_BB_TRACE("secondSimTrayStatus");
    return KhCopyAnswer(kCapSecondSimTrayStatus);
  }
  Id serialNumber() { return KhCopyAnswer("BasebandUniqueId"); }
  Id cellularCallStatistics();

 private:
  Id preflight(const char* key) const {
    auto* d = AsDictionary(preflightData_);
    Id v = d ? d->objectForKey(key) : nullptr;
    return IsNull(v) ? nullptr : v;
  }
  Id updateInfo(const char* key) const {
    Id d_held = KhCopyAnswer("BasebandFirmwareUpdateInfo");
    auto* d = AsDictionary(d_held);
    Id v = d ? d->objectForKey(key) : nullptr;
    return IsNull(v) ? nullptr : v;
  }
  Id preflightData_;
};
TS_REPORTER_CLASS(ComponentBaseband, ComponentBase)

namespace {
// The health answer's state. The completion writes it only while the caller
// still waits; one that comes after the time-out is ignored, so nothing
// changes the reporter while it is read.
struct HealthState {
  std::mutex m;
  bool closed = false;
  bool healthy = false;
  Id preflight;
  bool answered = false;
  pc_semaphore_t sem = pc_semaphore_create(0);
};
}  // namespace

bool ComponentBaseband::isPresent() {
  auto client = std::make_shared<CellwerkClient>(pc_get_global_queue(PC_QOS_DEFAULT, 0));
  auto state = std::make_shared<HealthState>();
  std::weak_ptr<BqObject> weakSelf = weak_from_this();
  client->checkRadioBootHealth([state, weakSelf](bool healthy, Id error) {
    std::lock_guard<std::mutex> g(state->m);
    if (state->closed) return;
    state->healthy = healthy;
    state->answered = true;
    if (!weakSelf.expired()) {
      Id info = KhCopyAnswer("FirmwarePreflightInfo");
      state->preflight = info ? info : BqNull::null();
    }
    if (error) TSError("%@", error);
    pc_semaphore_signal(state->sem);
  });
  pc_semaphore_wait(state->sem, pc_time(PC_TIME_NOW, kRadioHealthWait));
  std::lock_guard<std::mutex> g(state->m);
  state->closed = true;
  if (state->answered && state->preflight) preflightData_ = state->preflight;
  return state->answered && state->healthy;
}

Id ComponentBaseband::cellularCallStatistics() {
  TS_BB_TRACE("cellularCallStatistics");
  struct Result {
    std::mutex m;
    bool closed = false;
    Id value;
    pc_semaphore_t sem = pc_semaphore_create(0);
  };
  auto result = std::make_shared<Result>();
  pc_async(pc_get_global_queue(PC_QOS_DEFAULT, 0), [result] {
    auto aggregator = std::make_shared<DgCallStatisticsAggregator>();
    aggregator->beginAggregation();
    Id v = aggregator->getSynchronousResult();
    std::lock_guard<std::mutex> g(result->m);
    if (result->closed) return;
    result->value = v;
    pc_semaphore_signal(result->sem);
  });
  if (pc_semaphore_wait(result->sem, pc_time(PC_TIME_NOW, kCallStatisticsWait)) != 0)
    TSError("Call statistics did not come in time");
  std::lock_guard<std::mutex> g(result->m);
  result->closed = true;
  return dictionaryOrNull(result->value);
}

void ComponentBaseband::populateAttributes(const Report& r) {
  r->setObject("basebandVersion", stringOrNull(basebandFirmwareVersion()));
  r->setObject("imei", stringOrNull(IMEI()));
  r->setObject("meid", stringOrNull(MEID()));
  r->setObject("iccid", stringOrNull(ICCID()));
  Id chip = eUICCChipID();
  if (!IsNull(chip)) {
    r->setObject("eUICCChipID", chip);
    r->setObject("eUICC", eUICC());
    r->setObject("eUICCFwUpdateCurrentVersion", eUICCFwUpdateCurrentVersion());
    r->setObject("eUICCFwUpdateGoldFwMac", eUICCFwUpdateGoldFwMac());
    r->setObject("eUICCFwUpdateLoaderVersion", eUICCFwUpdateLoaderVersion());
    r->setObject("eUICCFwUpdateOperationMode", eUICCFwUpdateOperationMode());
  }
  r->setObject("simStatus", stringOrNull(simStatus()));
  r->setObject("simTrayStatus", stringOrNull(simTrayStatus()));
  r->setObject("secondSimStatus", stringOrNull(secondSimStatus()));
  r->setObject("secondSimTrayStatus", stringOrNull(secondSimTrayStatus()));
  r->setObject("hasBaseband", BqBool(true));
  r->setObjectForKeyedSubscript("serialNumber", serialNumber());
  r->setObject("callStatistics", BqNull::null());
  if (!QhbvUtilities::isBootshellActive()) r->setObject("callStatistics", cellularCallStatistics());
}
