// The shape of every section of a device description: which fields a section
// (and each entry inside it) may carry and of what type. A field the stand-ins
// do not know, or a value of the wrong type, is refused with its path.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace devdesc {

// False, with "/section/...: why" in `why`, when `value` does not fit the
// section `name`; also false for a section the description format lacks.
bool checkSection(const std::string& name, const nlohmann::ordered_json& value, std::string* why);

}  // namespace devdesc
