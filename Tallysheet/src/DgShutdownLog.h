// Turns the power log's battery shutdown records into report entries.
#pragma once

#include <functional>

#include "ComponentBase.h"

class DgShutdownLog final : public BqObject {
 public:
  using Formatter = std::function<Id(const Id& entry)>;
  void addShutdownLogToArray(const std::shared_ptr<BqMutableArray>& array, const Formatter& formatter);
  Id processedBatteryShutdownDataEntry(const Id& raw);
  static bool isValidNumber(const Id& o);
  static Id nullableBoolNumberWithNumber(const Id& o);
  static Id nullableIntegerNumberWithNumber(const Id& o);
};
