#include "ComponentBatteryInternalBase.h"

#include <mutex>

#include "Devwerk/Devwerk.h"
#include "Wattrecord/Wattrecord.h"
#include "libDevfacts/libDevfacts.h"

TS_REPORTER_CLASS(ComponentBatteryInternalBase, ComponentBase)

namespace {
constexpr int64_t kQueryWait = 10 * PC_NSEC_PER_SEC;

Id nodeValue(const Id& node, const char* key) {
  auto* d = AsDictionary(node);
  return d ? d->objectForKey(key) : nullptr;
}
}  // namespace

bool ComponentBatteryInternalBase::isPresent() { return isValidSerialNumber(serialNumber()); }

// The serial number is kept once found. A first look that finds nothing is not
// kept: the gauge's node may be published later, so the next call looks again.
Id ComponentBatteryInternalBase::serialNumber() {
  static std::mutex m;
  static Id kept;
  std::lock_guard<std::mutex> g(m);
  if (!kept) {
    Id node = _powerSourceNodeProperties();
    for (const char* k : {"BatterySerialNumber", "Serial"})
      if (Id v = nodeValue(node, k); AsString(v)) {
        kept = v;
        break;
      }
  }
  return stringOrNull(kept);
}

Id ComponentBatteryInternalBase::batteryLevel() {
  Id v = KhCopyAnswer("BatteryCurrentCapacity");
  if (auto* n = AsNumber(v)) return BqStr(n->description());
  return AsString(v) ? v : nullptr;
}
Id ComponentBatteryInternalBase::isBatteryCharging() { return KhCopyAnswer("BatteryIsCharging"); }
Id ComponentBatteryInternalBase::isPowerConnected() { return KhCopyAnswer("ExternalPowerSourceConnected"); }
Id ComponentBatteryInternalBase::upoCount() { return nodeValue(_pmuNodeProperties(), "DwPMUBootUPOCounter"); }

Id ComponentBatteryInternalBase::fbsn() {
  Id d_held = nodeValue(_chargerNodeProperties(), "battery-factory-id");
  auto* d = AsData(d_held);
  if (!d) return BqNull::null();
  for (size_t i = 0; i < d->length(); i++)
    if (d->bytes()[i] == 0) {
      std::string text(d->bytes().begin(), d->bytes().begin() + static_cast<long>(i));
      for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return BqNull::null();  // not ASCII text
      return BqStr(text);
    }
  return BqNull::null();
}

Id ComponentBatteryInternalBase::getGasGaugeData() {
  Id node = _powerSourceNodeProperties();
  if (!node) return nullptr;
  auto out = BqMutDict();
  if (Id v = nodeValue(node, "NominalChargeCapacity")) out->setObject("nominalChargeCapacity", v);
  Id bd_held = nodeValue(node, "BatteryData");
  if (auto* bd = AsDictionary(bd_held)) {
    for (auto& e : bd->entries()) {
      if (e.first == "MaxCapacity")
        out->setObject("fullChargeCapacity", e.second);
      else if (e.first == "CycleCount")
        out->setObject("cycleCount", e.second);
      else if (e.first == "DesignCapacity")
        out->setObject("designCapacity", e.second);
    }
  }
  return out;
}

void ComponentBatteryInternalBase::addRawRaDataToDictionary(const Report& r) {
  Id lifetime = BqStr(""), ra = BqStr("");
  Id bd = nodeValue(_powerSourceNodeProperties(), "BatteryData");
  if (AsDictionary(bd)) {
    if (Id t = DataAsBase64String(nodeValue(bd, "RaTableRaw"))) ra = t;
    if (Id lt = nodeValue(bd, "LifetimeData"))
      if (Id t = DataAsBase64String(nodeValue(lt, "Raw"))) lifetime = t;
  }
  r->setObject("lifetimeDataRaw", lifetime);
  r->setObject("rawRaData", ra);
}

Id ComponentBatteryInternalBase::integerNumberWithNumber(const Id& o) {
  auto* n = AsNumber(o);
  return n ? BqNum(n->int64Value()) : BqNum(-1);
}

Id ComponentBatteryInternalBase::generateMaxMinAvgCapacity() {
  Id a = WfQueryRegistered(32, "BatteryQueryForCapacity", nullptr);
  TSLog("BatteryQueryForCapacity: %@", a);
  if (!a) {
    TSError("[ERROR] BatteryQueryForCapacity returned nil");
    return nullptr;
  }
  auto out = BqMutDict();
  for (const char* k : {"fullChargeCapacityMax", "fullChargeCapacityMin", "fullChargeCapacityAvg"})
    out->setObject(k, integerNumberWithNumber(nodeValue(a, k)));
  return out;
}

Id ComponentBatteryInternalBase::generateTempuratureData() {
  Id a = WfQueryRegistered(32, "BatteryQueryForTemperature", nullptr);
  TSLog("BatteryQueryForTemperature: %@", a);
  if (!a) {
    TSError("[ERROR] BatteryQueryForTemperature returned nil");
    return nullptr;
  }
  return BqDict({{"temperatureMax", numberOrNull(nodeValue(a, "TemperatureMax"))},
                 {"temperatureMin", numberOrNull(nodeValue(a, "TemperatureMin"))},
                 {"temperatureAvg", numberOrNull(nodeValue(a, "TemperatureAvg"))}});
}

Id ComponentBatteryInternalBase::generateUPOStepper() {
  Id a = WfQueryRegistered(32, "BatteryQueryForUPOStepper", nullptr);
  TSLog("BatteryQueryForUPOStepper: %@", a);
  if (!a) {
    TSError("[ERROR] BatteryQueryForUPOStepper returned nil");
    return nullptr;
  }
  Id state = nodeValue(a, "State");
  if (!AsArray(state)) {
    TSError("[ERROR] BatteryQueryForUPOStepper returned nil or unexpected class for state array");
    state = BqNull::null();
  }
  Id metrics = nodeValue(a, "Metrics");
  if (auto copy = BqMutableCopyArray(metrics)) {
    for (size_t i = 0; i < copy->count(); i++) {
      auto entry = BqMutableCopyDict(copy->objectAtIndex(i));
      if (!entry) continue;
      if (Id ts = entry->objectForKey("BatteryShutdownTimestamp"))
        entry->setObjectForKeyedSubscript("BatteryShutdownTimestamp", DateText(ts));
      copy->replaceObjectAtIndex(i, entry);
    }
    metrics = copy;
  } else {
    TSError("[ERROR] BatteryQueryForUPOStepper returned nil or unexpected class for metrics array");
    metrics = BqNull::null();
  }
  return BqDict({{"upoStepper", BqDict({{"state", state}, {"metrics", metrics}})}});
}

Id ComponentBatteryInternalBase::generateBatteryConfig() {
  Id a = WfQueryRegistered(32, "BatteryQueryForConfig", nullptr);
  TSLog("BatteryQueryForConfig: %@", a);
  if (!a) {
    TSError("[ERROR] BatteryQueryForConfig returned nil");
    return nullptr;
  }
  Id config = BqNull::null();
  Id list_held = nodeValue(a, "BatteryConfig");
  auto* list = AsArray(list_held);
  if (list && list->count() > 0) {
    Id last = list->objectAtIndex(list->count() - 1);
    Id encoded = AsDictionary(last) ? _encodeDataInDictionary(last) : _encodeDataInObject(last);
    if (BqJSONSerialization::isValidJSONObject(encoded)) {
      config = encoded;
    } else {
      TSError("Battery config is still not serializable, omitting.");
    }
  } else {
    TSError("[ERROR] BatteryQueryForConfig returned nil, unexpected class, or zero count for config array");
  }
  return BqDict({{"batteryConfigDataReady", numberOrNull(nodeValue(a, "dataReady"))}, {"batteryConfig", config}});
}

Id ComponentBatteryInternalBase::generatePowerSourceData() {
  Id list = DwPSCopyPowerSourcesByType(1);
  auto* arr = AsArray(list);
  static const char* const kKeys[][2] = {{"serviceBatteryWarning", "Battery Service State"},
                                         {"serviceBatteryFlags", "Battery Service Flags"},
                                         {"maximumCapacityPercent", "Maximum Capacity Percent"}};
  auto out = BqMutDict();
  Id first = arr && arr->count() ? arr->objectAtIndex(0) : nullptr;
  if (!first) TSFault("DwPS query failed, cannot gather power source information in ComponentBatteryInternalBase");
  for (auto& k : kKeys) {
    Id v = nodeValue(first, k[1]);
    out->setObject(k[0], v ? v : BqNum(-1));
  }
  return out;
}

Id ComponentBatteryInternalBase::generateMitigationState() {
  int token = 0;
  uint64_t state = 0;
  uint32_t st = notify_register_check("com.norrow.thermalmonitor.ageAwareMitigationState", &token);
  if (st != NOTIFY_STATUS_OK) {
    TSFault("notify_register_check failed in ComponentBatteryInternalBase: %d", st);
    state = 0;
  } else if ((st = notify_get_state(token, &state)) != NOTIFY_STATUS_OK) {
    TSFault("notify_get_state failed in ComponentBatteryInternalBase: %d", st);
    state = 0;
  }
  return BqDict({{"perfMitigationState", BqNumU(state)}});
}

bool ComponentBatteryInternalBase::hasSMC() {
  dw_service_t s = DwServiceGetMatchingService(DwServiceMatching("NorrowSMC"));
  if (s) DwObjectRelease(s);
  return s != 0;
}

Id ComponentBatteryInternalBase::_nodePropertiesForServiceMatching(const Id& matching, const char* extraKey) {
  dw_service_t s = DwServiceGetMatchingService(matching);
  if (!s) {
    TSError("[ERROR] Could not find the service matched by: %@", matching);
    return nullptr;
  }
  std::shared_ptr<BqMutableDictionary> props;
  if (DwRegistryEntryCopyProperties(s, &props) != kDwReturnSuccess || !props) {
    TSError("[ERROR] Could not create properties");
    DwObjectRelease(s);
    return nullptr;
  }
  if (extraKey) {
    Id extra = DwRegistryEntryCopyProperty(s, extraKey);
    if (AsDictionary(extra))
      props->setObject(extraKey, extra);
    else if (extra)
      props->removeObjectForKey(extraKey);
    else
      TSError("[ERROR] Could not get extra property %@", BqStr(extraKey));
  }
  DwObjectRelease(s);
  return BqCopy(props);
}

Id ComponentBatteryInternalBase::_powerSourceNodeProperties() {
  return _nodePropertiesForServiceMatching(BqDict({{"DwProviderClass", BqStr("DwPMPowerSource")}}),
                                           "InductiveChargingParameters");
}

Id ComponentBatteryInternalBase::_chargerNodeProperties() {
  Id m = BqDict({{"DwNameMatch", BqStr("charger")}, {"DwProviderClass", BqStr("DwPlatformDevice")}});
  if (DwServiceGetMatchingService(m) == 0)
    m = BqDict({{"DwNameMatch", BqStr("smc-charger")}, {"DwProviderClass", BqStr("NorrowSMCInterface")}});
  return _nodePropertiesForServiceMatching(m, nullptr);
}

Id ComponentBatteryInternalBase::_pmuNodeProperties() {
  return _nodePropertiesForServiceMatching(BqDict({{"DwPropertyMatch", BqDict({{"DwPMUBootErrorClear", BqNum(0)}})},
                                                   {"DwProviderClass", BqStr("DwService")}}),
                                           nullptr);
}

Id ComponentBatteryInternalBase::_stringToSInt16Array(const std::string& text, const std::string& sep) {
  auto out = BqMutArr();
  if (sep.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    std::string piece = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    out->addObject(BqNum(static_cast<int16_t>(std::atoi(piece.c_str()))));
    if (pos == std::string::npos) break;
    start = pos + sep.size();
  }
  return out;
}

void ComponentBatteryInternalBase::populateAttributes(const Report& r) {
  r->setObject("serialNumber", serialNumber());
  Id gg_held = getGasGaugeData();
  if (auto* gg = AsDictionary(gg_held))
    for (auto& e : gg->entries()) r->setObject(e.first, e.second);
  addRawRaDataToDictionary(r);
  if (hasSMC()) {
    addCycleCountHistoryToDictionary(r);
    addHeatMapToDictionary(r);
  }
  addInductiveChargingParametersToDictionary(r);
  r->setObject("isBatteryCharging", numberOrNull(isBatteryCharging()));
  r->setObject("currentBatteryLevel", stringOrNull(batteryLevel()));
  r->setObject("isExternalPowerConnected", numberOrNull(isPowerConnected()));
  r->setObject("upoCount", numberOrNull(upoCount()));
}

// ---- cycle-count history, heat map, inductive charging ----

namespace {
// One asynchronous query: the completion fills the slot unless the caller has
// stopped waiting, so a late answer is dropped.
struct QuerySlot {
  std::mutex m;
  bool closed = false;
  Id answer;
  pc_semaphore_t sem = pc_semaphore_create(0);
};

struct BoundedAnswer {
  bool timedOut;
  dw_return_t status;
  Id answer;
};

// Starts one power-management query and waits at most the bound for its completion.
BoundedAnswer askBounded(const std::function<dw_return_t(DwPMCompletion)>& start) {
  auto slot = std::make_shared<QuerySlot>();
  dw_return_t st = start([slot](Id answer) {
    std::lock_guard<std::mutex> g(slot->m);
    if (slot->closed) return;
    slot->answer = answer;
    pc_semaphore_signal(slot->sem);
  });
  bool timedOut = pc_semaphore_wait(slot->sem, pc_time(PC_TIME_NOW, kQueryWait)) != 0;
  std::lock_guard<std::mutex> g(slot->m);
  slot->closed = true;
  return {timedOut, st, slot->answer};
}
}  // namespace

void ComponentBatteryInternalBase::addCycleCountHistoryToDictionary(const Report& r) {
  auto [timedOut, st, answer] = askBounded([](DwPMCompletion done) {
    return DwPMCopyCycleCountData(pc_get_global_queue(PC_QOS_DEFAULT, 0), std::move(done));
  });
  if (timedOut) {
    TSError("DwPM cycle count history query timed out");
    return;
  }
  if (st != kDwReturnSuccess) {
    TSError("Fetching cycle count data resulted in error: 0x%0x", st);
    return;
  }
  TSLog("Cycle count data: %@", answer);
  Id data = nodeValue(answer, "batteryCycleCountData");
  if (AsDictionary(data)) {
    Id encoded = _encodeDataInDictionary(data);
    if (BqJSONSerialization::isValidJSONObject(encoded)) {
      r->setObject("cycleCountHistory", encoded);
    } else {
      TSError("Could not serialize cycle count data: %@", answer);
      r->setObject("cycleCountHistory", BqNull::null());
    }
  } else {
    TSError("Cycle count data not found or not in the right format: %@.", answer);
  }
}

void ComponentBatteryInternalBase::addHeatMapToDictionary(const Report& r) {
  auto heatMap = BqMutDict();
  r->setObject("heatMap", heatMap);
  static const std::pair<int, const char*> kTypes[] = {{0, "wired"}, {1, "wireless"}, {2, "discharging"}};
  for (auto& type : kTypes) {
    Id typeName = BqStr(type.second);
    auto [timedOut, st, answer] = askBounded([&type](DwPMCompletion done) {
      return DwPMCopyBatteryHeatMap(type.first, pc_get_global_queue(PC_QOS_DEFAULT, 0), std::move(done));
    });
    if (timedOut) {
      TSError("DwPM heat map query timed out for: %@", typeName);
      continue;
    }
    if (st != kDwReturnSuccess) {
      TSError("Fetching heat map resulted in error [%@]: 0x%0x", typeName, st);
      continue;
    }
    TSLog("Heat map data: %@", answer);
    Id data = nodeValue(answer, "batteryHeatMapData");
    if (AsDictionary(data)) {
      if (BqJSONSerialization::isValidJSONObject(data))
        heatMap->setObject(type.second, data);
      else
        TSError("Could not serialize heat map [%@]: %@", typeName, answer);
    } else {
      TSError("Heat map not found [%@].", typeName);
    }
  }
}

void ComponentBatteryInternalBase::addInductiveChargingParametersToDictionary(const Report& r) {
  Id node = _powerSourceNodeProperties();
  if (Id v = nodeValue(node, "InductiveChargingParameters")) r->setObject("inductiveChargingParameters", v);
}

Id ComponentBatteryInternalBase::_encodeDataInObject(const Id& o) {
  if (auto* d = AsData(o)) {
    TSLog("Encoding raw data object: \"%@\"", o);
    return BqStr(d->base64());
  }
  if (AsDictionary(o)) return _encodeDataInDictionary(o);
  if (AsArray(o)) return _encodeDataInArray(o);
  return o;
}

Id ComponentBatteryInternalBase::_encodeDataInDictionary(const Id& d) {
  auto* dict = AsDictionary(d);
  if (!dict) return d;
  std::vector<BqDictionary::Entry> out;
  for (auto& e : dict->entries()) out.emplace_back(e.first, _encodeDataInObject(e.second));
  return BqDict(std::move(out));
}

Id ComponentBatteryInternalBase::_encodeDataInArray(const Id& a) {
  auto* arr = AsArray(a);
  if (!arr) return a;
  std::vector<Id> out;
  for (auto& i : arr->items()) out.push_back(_encodeDataInObject(i));
  return BqArr(std::move(out));
}
