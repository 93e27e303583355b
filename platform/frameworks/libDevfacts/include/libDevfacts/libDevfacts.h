// libDevfacts: the device-capability queries. Answers come from the described
// device's "capabilities" section; a missing key (or a null) has no answer.
#pragma once

#include <cstdint>

#include "Plinthlib/Plinthlib.h"

Id KhCopyAnswer(const char* key);            // nil when there is no answer
bool KhGetBoolAnswer(const char* key);       // false when there is no answer
int64_t KhGetSInt64Answer(const char* key);  // 0 when there is no answer

// Entries of the "DiskUsage" answer.
inline constexpr const char* kKhQDiskUsageAmountDataAvailable = "AmountDataAvailable";
inline constexpr const char* kKhQDiskUsageTotalDiskCapacity = "TotalDiskCapacity";
