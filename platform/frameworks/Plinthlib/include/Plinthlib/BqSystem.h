// Plinthlib system facts read from the device's files (under the file-system root):
//   BqLocalTimeZoneName()          first line of "/etc/timezone", or nil.
//   BqCopySystemVersionDictionary() "/System/Library/CoreServices/SystemVersion.json"
//                                   as a dictionary (key "ProductVersion"), or nil.
#pragma once

#include "Plinthlib/Plinthlib.h"

Id BqLocalTimeZoneName();
Id BqCopySystemVersionDictionary();
