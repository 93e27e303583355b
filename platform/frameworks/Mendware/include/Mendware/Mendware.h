// Mendware: the repair-status library (loaded only where the device has it).
// Answers come from the "repair" section; each is a number or nil.
#pragma once

#include "Plinthlib/Plinthlib.h"

Id getDeviceChemID();
Id hasHadBatteryRepairUsingCBCC();
Id hasHadBatteryRepair();
inline constexpr const char* kMendwarePath = "/System/Library/PrivateFrameworks/Mendware.framework/Mendware";
