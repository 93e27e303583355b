// Enrolrec: the device's activation record. The "activationRecord" section is
// {"record": {...}} (null record: no record), or {"error": "text"}.
#pragma once

#include "Plinthlib/Plinthlib.h"

Id RqzCopyActivationRecordWithError(Id* error);
