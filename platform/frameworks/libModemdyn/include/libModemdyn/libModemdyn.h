// libModemdyn: the baseband's dynamic data. ModemdynCopyCallStatistics()
// blocks until the modem answers (the "callStatistics" section: {"answer",
// "delayMs", "never"}) and gives the aggregated statistics dictionary or nil.
#pragma once

#include "Plinthlib/Plinthlib.h"

Id ModemdynCopyCallStatistics();
