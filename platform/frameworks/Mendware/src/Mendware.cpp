/*
 * Each getter looks up its own key and lets only a number through; any other value becomes nil.
 */
#include "Mendware/Mendware.h"

#include "Devicedesc/Devicedesc.h"

static Id repairValue(const char* key) {
  Id v = devdesc::value("repair", key);
  return AsNumber(v) ? v : nullptr;
}
Id getDeviceChemID() { return repairValue("chemID"); }
Id hasHadBatteryRepairUsingCBCC() { return repairValue("hasHadBatteryRepairUsingCBCC"); }
Id hasHadBatteryRepair() { return repairValue("hasHadBatteryRepair"); }
