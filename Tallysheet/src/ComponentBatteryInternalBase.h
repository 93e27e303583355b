// What the platform knows about the internal battery: gas gauge, power
// sources, power-management counters, power-log answers, cycle-count history
// and heat maps.
#pragma once

#include "ComponentBase.h"

class ComponentBatteryInternalBase : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(const Report& r) override;
  Id serialNumber();
  Id batteryLevel();
  Id isBatteryCharging();
  Id isPowerConnected();
  Id upoCount();
  Id fbsn();
  Id getGasGaugeData();
  void addRawRaDataToDictionary(const Report& r);
  Id generateMaxMinAvgCapacity();
  Id generateTempuratureData();
  Id generateUPOStepper();
  Id generateBatteryConfig();
  Id generatePowerSourceData();
  Id generateMitigationState();
  static Id integerNumberWithNumber(const Id& o);
  bool hasSMC();
  Id _powerSourceNodeProperties();
  Id _chargerNodeProperties();
  Id _pmuNodeProperties();
  Id _nodePropertiesForServiceMatching(const Id& matching, const char* extraKey);
  static Id _stringToSInt16Array(const std::string& text, const std::string& separator);
  void addCycleCountHistoryToDictionary(const Report& r);
  void addHeatMapToDictionary(const Report& r);
  void addInductiveChargingParametersToDictionary(const Report& r);
  static Id _encodeDataInObject(const Id& o);
  static Id _encodeDataInDictionary(const Id& d);
  static Id _encodeDataInArray(const Id& a);
  static const BqClass* classObject();
};
