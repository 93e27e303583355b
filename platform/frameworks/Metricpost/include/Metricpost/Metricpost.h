// Metricpost: metrics reporting. getPersistentIdentifierForDNU(kind) answers
// the "metrics" section's text under "0" or "1", or nil.
#pragma once

#include "Plinthlib/Plinthlib.h"

class MpqReporting {
 public:
  static Id getPersistentIdentifierForDNU(int kind);
};
