#include "DgShutdownLog.h"

#include "Wattrecord/Wattrecord.h"

bool DgShutdownLog::isValidNumber(const Id& o) { return AsNumber(o) != nullptr; }

Id DgShutdownLog::nullableBoolNumberWithNumber(const Id& o) {
  return isValidNumber(o) ? BqBool(AsNumber(o)->boolValue()) : BqNull::null();
}

Id DgShutdownLog::nullableIntegerNumberWithNumber(const Id& o) {
  return isValidNumber(o) ? BqNum(AsNumber(o)->int64Value()) : BqNull::null();
}

Id DgShutdownLog::processedBatteryShutdownDataEntry(const Id& raw) {
  auto* d = AsDictionary(raw);
  if (!d) return nullptr;
  Id ts = d->objectForKey("BatteryShutdownTimestamp");
  if (!ts) return nullptr;
  Id tsText = DateText(ts);
  if (!tsText) return nullptr;
  static const char* const kMap[][2] = {{"previousUIPercent", "UISOC"},
                                        {"temperature", "Temperature"},
                                        {"presentDepthOfDischarge", "PresentDOD"},
                                        {"lifeTimeMaxRa08", "MaximumRa0-8"},
                                        {"nominalChargeCapacity", "NominalChargeCapacity"},
                                        {"previousNominalChargeCapacity", "NominalChargeCapacityPrevious"},
                                        {"fullChargeCapacity", "FullChargeCapacity"},
                                        {"previousFullChargeCapacity", "FullChargeCapacityPrevious"},
                                        {"remainingCapacity", "RemainingCapacity"},
                                        {"previousRemainingCapacity", "RemainingCapacityPrevious"},
                                        {"cycleCount", "CycleCount"},
                                        {"lifetimeMaxDischargeCurrent", "MaximumDischargeCurrent"},
                                        {"lifetimeTimeAbove95Percent", "TimeAbove95Perc"},
                                        {"voltage", "Voltage"},
                                        {"previousVoltage", "VoltagePrevious"},
                                        {"current", "AverageCurrent"},
                                        {"previousCurrent", "AverageCurrentPrevious"},
                                        {"lifetimeCyclesSincePreviousQmax", "CycleCountLastQmax"},
                                        {"resistanceScaleValue", "ResScale"},
                                        {"steadyStateResistance", "RSS"}};
  auto out = BqMutDict();
  out->setObject("timestamp", tsText);
  for (auto& m : kMap) out->setObject(m[0], numberOrNull(d->objectForKey(m[1])));
  auto ra = BqMutArr();
  for (int i = 1; i <= 15; i++) ra->addObject(numberOrNull(d->objectForKey("RaTable_" + std::to_string(i))));
  out->setObject("rawRaData", ra);
  auto dlog = BqMutArr();
  for (int i = 0; i < 20; i++) dlog->addObject(numberOrNull(d->objectForKey("DLOG_" + std::to_string(i))));
  out->setObject("averageCurrentSamples", dlog);
  out->setObject("upoReboot", nullableBoolNumberWithNumber(d->objectForKey("UpoReboot")));
  return out;
}

void DgShutdownLog::addShutdownLogToArray(const std::shared_ptr<BqMutableArray>& array, const Formatter& formatter) {
  Id answer = WfQueryRegistered(32, "BatteryQueryForShutdownData", nullptr);
  if (!answer) {
    TSError("[ERROR] BatteryQueryForShutdownData returned nil");
    return;
  }
  TSLog("BatteryQueryForShutdownData: %@", answer);
  auto* list = AsArray(AsDictionary(answer)->objectForKey("BatteryShutdownData"));
  if (!list) {
    TSLog("BatteryShutdownData is empty");
    return;
  }
  for (auto& raw : list->items()) {
    Id entry = processedBatteryShutdownDataEntry(raw);
    if (entry) array->addObject(formatter ? formatter(entry) : entry);
  }
}
