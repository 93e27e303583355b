/*
 * The kind's decimal text is the key, and a non-text value becomes nil.
 */
#include "Metricpost/Metricpost.h"

#include <string>

#include "Devicedesc/Devicedesc.h"

Id MpqReporting::getPersistentIdentifierForDNU(int kind) {
  Id v = devdesc::value("metrics", std::to_string(kind).c_str());
  return AsString(v) ? v : nullptr;
}
