// Conversion between Plinthlib values and nlohmann::ordered_json values in the typed
// property-list form described in BqFiles.h. `where` is a JSON pointer used
// to name the place of a bad value in `error`.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "Plinthlib/Plinthlib.h"

Id BqObjectFromJSONValue(const nlohmann::ordered_json& j, const std::string& where, std::string* error);
// Dates become "$date:" text, data "$b64:" text, unless `plainReport` is set:
// then dates use `dateText` and data plain Base64 text (the report's form).
nlohmann::ordered_json BqJSONValueFromObject(const Id& o, bool plainReport = false,
                                             std::string (*dateText)(const Id&) = nullptr);
