#include "Schema.h"

#include <initializer_list>
#include <map>
#include <vector>

namespace devdesc {
namespace {

using json = nlohmann::ordered_json;

enum class Kind {
  Any,   // anything
  Text,  // a string that is not a typed value
  Number,
  Delay,  // a number of milliseconds, 0 or more
  Bool,
  Date,    // "$date:..."
  Data,    // "$hex:..." or "$b64:..."
  Object,  // an object with any members
  Array,   // an array of anything
  Struct,  // an object with the named fields only
  ListOf,  // an array whose items have the shape `item`
  MapOf,   // an object with any keys whose values have the shape `item`
};

struct Shape;
struct Field {
  const char* name;
  const Shape* shape;
};
struct Shape {
  Kind kind = Kind::Any;
  bool nullable = false;  // "$null" (or JSON null) is also accepted
  std::vector<Field> fields;
  const Shape* item = nullptr;
};

// Shapes live for the process; each is built once.
const Shape* make(Kind k, bool nullable = false) { return new Shape{k, nullable, {}, nullptr}; }
const Shape* fields(std::initializer_list<Field> f) { return new Shape{Kind::Struct, false, f, nullptr}; }
const Shape* listOf(const Shape* item) { return new Shape{Kind::ListOf, false, {}, item}; }
const Shape* mapOf(const Shape* item) { return new Shape{Kind::MapOf, false, {}, item}; }

bool hasPrefix(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

bool isNull(const json& j) { return j.is_null() || (j.is_string() && j.get_ref<const std::string&>() == "$null"); }

bool fits(const json& j, const Shape& s) {
  if (s.nullable && isNull(j)) return true;
  switch (s.kind) {
    case Kind::Any: return true;
    case Kind::Text: {
      if (!j.is_string()) return false;
      const auto& t = j.get_ref<const std::string&>();
      return !(hasPrefix(t, "$date:") || hasPrefix(t, "$hex:") || hasPrefix(t, "$b64:") || t == "$null");
    }
    case Kind::Number: return j.is_number();
    case Kind::Delay: return j.is_number() && j.get<double>() >= 0;
    case Kind::Bool: return j.is_boolean();
    case Kind::Date: return j.is_string() && hasPrefix(j.get_ref<const std::string&>(), "$date:");
    case Kind::Data:
      return j.is_string() && (hasPrefix(j.get_ref<const std::string&>(), "$hex:") ||
                               hasPrefix(j.get_ref<const std::string&>(), "$b64:"));
    case Kind::Object:
    case Kind::Struct:
    case Kind::MapOf: return j.is_object();
    case Kind::Array:
    case Kind::ListOf: return j.is_array();
  }
  return false;
}

std::string describe(const Shape& s) {
  const char* base = "a value";
  switch (s.kind) {
    case Kind::Any: return base;
    case Kind::Text: base = "a text"; break;
    case Kind::Number: base = "a number"; break;
    case Kind::Delay: base = "a number of milliseconds of at least 0"; break;
    case Kind::Bool: base = "true or false"; break;
    case Kind::Date: base = "a date (\"$date:...\")"; break;
    case Kind::Data: base = "data (\"$hex:...\" or \"$b64:...\")"; break;
    case Kind::Object:
    case Kind::Struct:
    case Kind::MapOf: base = "an object"; break;
    case Kind::Array:
    case Kind::ListOf: base = "an array"; break;
  }
  return s.nullable ? std::string(base) + " or \"$null\"" : std::string(base);
}

// JSON Pointer escaping of one path segment.
std::string segment(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

bool check(const json& j, const Shape& s, const std::string& at, std::string* why) {
  if (!fits(j, s)) return *why = at + ": must be " + describe(s), false;
  if (s.nullable && isNull(j)) return true;
  if (s.kind == Kind::Struct) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      const Field* f = nullptr;
      for (auto& candidate : s.fields)
        if (it.key() == candidate.name) f = &candidate;
      if (!f) return *why = at + "/" + segment(it.key()) + ": unknown field", false;
      if (!check(it.value(), *f->shape, at + "/" + segment(it.key()), why)) return false;
    }
  } else if (s.kind == Kind::ListOf) {
    for (size_t i = 0; i < j.size(); i++)
      if (!check(j[i], *s.item, at + "/" + std::to_string(i), why)) return false;
  } else if (s.kind == Kind::MapOf) {
    for (auto it = j.begin(); it != j.end(); ++it)
      if (!check(it.value(), *s.item, at + "/" + segment(it.key()), why)) return false;
  }
  return true;
}

const std::map<std::string, const Shape*>& sections() {
  static const auto* table = [] {
    const Shape* any = make(Kind::Any);
    const Shape* text = make(Kind::Text);
    const Shape* number = make(Kind::Number);
    const Shape* delay = make(Kind::Delay);
    const Shape* flag = make(Kind::Bool);
    const Shape* date = make(Kind::Date);
    const Shape* optionalDate = make(Kind::Date, true);
    const Shape* data = make(Kind::Data);
    const Shape* object = make(Kind::Object);
    const Shape* array = make(Kind::Array);
    // An answer that may come late or never.
    const Shape* timed =
        fields({{"delayMs", delay}, {"never", flag}, {"status", number}, {"answer", any}, {"comment", any}});
    const Shape* texts = listOf(text);
    const Shape* method =
        fields({{"status", number},
                {"scalars", listOf(number)},
                {"struct", data},
                {"byInput", mapOf(fields({{"status", number}, {"scalars", listOf(number)}, {"struct", data}}))}});
    const Shape* registryEntry = fields({{"name", text},
                                         {"class", text},
                                         {"classes", texts},
                                         {"names", texts},
                                         {"planes", texts},
                                         {"properties", object},
                                         {"userClient", fields({{"openStatus", number}, {"methods", mapOf(method)}})},
                                         {"comment", any}});
    const Shape* identifier = listOf(number);
    return new std::map<std::string, const Shape*>{
        {"name", text},
        {"comment", any},
        {"registry", listOf(registryEntry)},
        {"capabilities", object},
        {"powerSources", listOf(object)},
        {"powerManagement", fields({{"cycleCount", timed}, {"heatMap", mapOf(timed)}})},
        {"powerLog", mapOf(timed)},
        {"hid", fields({{"clientCreateFails", flag}, {"services", listOf(object)}})},
        {"multitouch", fields({{"present", flag},
                               {"powered", flag},
                               {"startStatus", number},
                               {"supportsForce", flag},
                               {"version", number},
                               {"reports", mapOf(data)},
                               {"reportStatus", mapOf(number)},
                               {"sensorRegions", mapOf(data)}})},
        {"accessories",
         fields({{"hid", listOf(fields({{"identifier", identifier}, {"serialNumber", any}, {"reports", mapOf(any)}}))},
                 {"powerSource", listOf(fields({{"identifier", identifier}, {"information", any}}))},
                 {"external", listOf(fields({{"modelNumber", any}, {"serialNumber", any}, {"information", any}}))},
                 {"connected", listOf(fields({{"modelNumber", any}}))}})},
        {"telephony",
         fields({{"radioBootHealth",
                  fields({{"healthy", flag}, {"error", text}, {"delayMs", delay}, {"never", flag}, {"comment", any}})},
                 {"providers", listOf(fields({{"service", text}, {"carrierName", any}}))}})},
        {"callStatistics", timed},
        {"system", fields({{"bootTime", make(Kind::Number, true)}, {"systemVersion", any}, {"currentDate", date}})},
        {"logvista", fields({{"status", number},
                             {"consent", number},
                             {"startDate", date},
                             {"endDate", date},
                             {"queue", listOf(fields({{"type", text}, {"executeAfterDuration", number}}))},
                             {"whitelist", listOf(fields({{"bundleIdentifier", text}, {"parameterName", text}}))},
                             {"metadata", object}})},
        {"activationRecord", fields({{"record", any}, {"error", text}})},
        {"audioRoute", array},
        {"metrics", object},
        {"repair", object},
        {"framebuffer", fields({{"deviceName", text}, {"canvasSizes", listOf(listOf(number))}})},
        {"wifi", fields({{"devices", number}, {"clientFails", flag}})},
        {"secureElement", fields({{"serialNumber", any}})},
        {"portaccess", fields({{"challenge", fields({{"status", number}, {"response", data}})}})},
        {"notify", mapOf(make(Kind::Number, true))},
        {"files",
         mapOf(fields({{"text", text},
                       {"dir", flag},
                       {"bundleInfo", object},
                       {"created", date},
                       {"fileSystem", fields({{"blockSize", number}, {"blocks", number}, {"freeBlocks", number}})}}))},
        {"preferences", mapOf(object)},
        {"hostBundle", object},
        {"libraries", texts},
        {"bootshellActive", flag},
        {"crashReporter", fields({{"submissionEnabled", flag}})},
        {"batteryUsage", fields({{"usage", number}, {"standby", number}})},
        {"accessibility", object},
        {"storage", object},
        {"userLogs", fields({{"restoreDate", optionalDate}, {"updateDate", optionalDate}})},
    };
  }();
  return *table;
}

}  // namespace

bool checkSection(const std::string& name, const json& value, std::string* why) {
  auto it = sections().find(name);
  if (it == sections().end()) return *why = "/" + segment(name) + ": unknown section", false;
  return check(value, *it->second, "/" + segment(name), why);
}

}  // namespace devdesc
