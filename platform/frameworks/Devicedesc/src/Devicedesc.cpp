#include "Devicedesc/Devicedesc.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "Plinthlib/BqFiles.h"
#include "Plinthlib/BqJSONValue.h"
#include "plinthc/plinthc.h"
#include "plinthc/sysctl.h"

namespace devdesc {
namespace {

using json = nlohmann::ordered_json;

struct State {
  std::string source;
  std::map<std::string, Id, std::less<>> sections;
};
State& st() {
  static State s;
  return s;
}

enum class Kind { Object, Array, Bool, Any };
// Sections and the shape each must have.
const std::map<std::string, Kind> kSections = {
    {"name", Kind::Any},          {"registry", Kind::Array},       {"capabilities", Kind::Object},
    {"powerSources", Kind::Array}, {"powerManagement", Kind::Object}, {"powerLog", Kind::Object},
    {"hid", Kind::Object},        {"multitouch", Kind::Object},    {"accessories", Kind::Object},
    {"telephony", Kind::Object},  {"system", Kind::Object},        {"logvista", Kind::Object},
    {"activationRecord", Kind::Any}, {"audioRoute", Kind::Array},  {"metrics", Kind::Object},
    {"repair", Kind::Object},     {"framebuffer", Kind::Object},   {"wifi", Kind::Object},
    {"secureElement", Kind::Object}, {"portaccess", Kind::Object}, {"notify", Kind::Object},
    {"files", Kind::Object},      {"preferences", Kind::Object},   {"hostBundle", Kind::Object},
    {"libraries", Kind::Array},   {"bootshellActive", Kind::Bool}, {"crashReporter", Kind::Object},
    {"batteryUsage", Kind::Object}, {"accessibility", Kind::Object}, {"storage", Kind::Object},
    {"userLogs", Kind::Object},   {"callStatistics", Kind::Any},   {"comment", Kind::Any}};

bool checkShape(const json& j, Kind k) {
  switch (k) {
    case Kind::Object: return j.is_object();
    case Kind::Array: return j.is_array();
    case Kind::Bool: return j.is_boolean();
    case Kind::Any: return true;
  }
  return true;
}
const char* kindName(Kind k) {
  return k == Kind::Object ? "an object" : k == Kind::Array ? "an array" : k == Kind::Bool ? "true or false" : "a value";
}

// Registry entries carry a fixed set of fields.
bool checkRegistry(const json& reg, std::string* why) {
  for (size_t i = 0; i < reg.size(); i++) {
    const json& e = reg[i];
    std::string at = "/registry/" + std::to_string(i);
    if (!e.is_object()) return *why = at + ": an entry must be an object", false;
    for (auto it = e.begin(); it != e.end(); ++it) {
      static const char* known[] = {"name", "class", "classes", "names", "planes", "properties", "userClient", "comment"};
      bool ok = false;
      for (auto* k : known) ok |= it.key() == k;
      if (!ok) return *why = at + "/" + it.key() + ": unknown field", false;
    }
    if (!e.contains("name") || !e["name"].is_string()) return *why = at + "/name: a text is required", false;
    if (e.contains("class") && !e["class"].is_string()) return *why = at + "/class: must be a text", false;
    for (const char* k : {"classes", "names", "planes"})
      if (e.contains(k)) {
        if (!e[k].is_array()) return *why = at + "/" + k + ": must be an array of texts", false;
        for (size_t n = 0; n < e[k].size(); n++)
          if (!e[k][n].is_string()) return *why = at + "/" + k + "/" + std::to_string(n) + ": must be a text", false;
      }
    if (e.contains("properties") && !e["properties"].is_object())
      return *why = at + "/properties: must be an object", false;
    if (e.contains("userClient") && !e["userClient"].is_object())
      return *why = at + "/userClient: must be an object", false;
  }
  return true;
}

std::string lineColumn(const std::string& text, size_t byte) {
  size_t line = 1, col = 1;
  for (size_t i = 0; i < byte && i < text.size(); i++) {
    if (text[i] == '\n') {
      line++;
      col = 1;
    } else {
      col++;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(col);
}

bool writeFile(const std::string& path, const std::string& data) {
  std::string dir = path.substr(0, path.rfind('/'));
  for (size_t i = 1; i <= dir.size(); i++)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

void mkdirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); i++)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
}

void setTime(const std::string& path, const Id& date) {
  auto* d = AsDate(date);
  if (!d) return;
  struct timeval tv[2];
  double t = d->timeIntervalSince1970();
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(t);
  tv[0].tv_usec = tv[1].tv_usec = 0;
  ::utimes(path.c_str(), tv);
}

}  // namespace

const std::string& sourceName() { return st().source; }

bool loadText(const std::string& text, const std::string& name, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = name + ": " + why;
    return false;
  };
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    return fail(lineColumn(text, e.byte ? e.byte - 1 : 0) + ": not valid JSON (" + e.what() + ")");
  }
  if (!j.is_object()) return fail("/: the description must be a JSON object");
  std::map<std::string, Id, std::less<>> sections;
  for (auto it = j.begin(); it != j.end(); ++it) {
    auto k = kSections.find(it.key());
    if (k == kSections.end()) return fail("/" + it.key() + ": unknown section");
    if (!checkShape(it.value(), k->second))
      return fail("/" + it.key() + ": must be " + kindName(k->second));
    std::string why;
    if (it.key() == "registry" && !checkRegistry(it.value(), &why)) return fail(why);
    Id v = BqObjectFromJSONValue(it.value(), "/" + it.key(), &why);
    if (!v) return fail(why);
    sections[it.key()] = v;
  }
  st().source = name;
  st().sections = std::move(sections);
  return true;
}

bool load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return loadText(ss.str(), path, error);
}

const Id& section(const char* name) {
  static const Id none;
  auto it = st().sections.find(name);
  return it == st().sections.end() ? none : it->second;
}
const BqDictionary* dict(const char* name) { return AsDictionary(section(name)); }
const BqArray* array(const char* name) { return AsArray(section(name)); }
const Id& value(const char* s, const char* key) {
  static const Id none;
  auto* d = dict(s);
  return d ? d->objectForKey(key) : none;
}

Timing timingOf(const Id& answer) {
  Timing t;
  auto* d = AsDictionary(answer);
  if (!d) return t;
  if (auto* n = AsNumber(d->objectForKey("never"))) t.never = n->boolValue();
  if (auto* n = AsNumber(d->objectForKey("delayMs")))
    t.delayNs = static_cast<int64_t>(n->doubleValue() * 1e6);
  if (t.delayNs < 0) t.delayNs = 0;
  return t;
}

bool hasLibrary(const std::string& name) {
  auto* libs = array("libraries");
  if (!libs) return false;
  return libs->containsObject(BqStr(name));
}

std::string libraryBuildPath(const std::string& name) {
  static const std::map<std::string, std::string> paths = {
      {"Ridgeframe", DEVDESC_LIB_Ridgeframe}, {"Tapzone", DEVDESC_LIB_Tapzone},
      {"Radiolink", DEVDESC_LIB_Radiolink},   {"Mendware", DEVDESC_LIB_Mendware}};
  auto it = paths.find(name);
  return it == paths.end() ? "" : it->second;
}

bool materialize(const std::string& rootDir, std::string* error) {
  mkdirs(rootDir);
  BqSetFileSystemRoot(rootDir);
  auto fail = [&](const std::string& why) {
    if (error) *error = sourceName() + ": " + why;
    return false;
  };
  if (auto* files = dict("files")) {
    for (auto& e : files->entries()) {
      if (e.first.empty() || e.first[0] != '/' || e.first.find("..") != std::string::npos)
        return fail("/files/" + e.first + ": a file path must be absolute and stay inside the device");
      auto* described = AsDictionary(e.second);
      if (!described) return fail("/files/" + e.first + ": must be an object");
      std::string path = rootDir + e.first;
      if (auto* n = AsNumber(described->objectForKey("dir")); n && n->boolValue()) {
        mkdirs(path);
      } else if (Id info = described->objectForKey("bundleInfo")) {
        mkdirs(path);
        writeFile(path + "/Info.json", BqPropertyListToJSON(info, true));
      } else {
        auto* text = AsString(described->objectForKey("text"));
        writeFile(path, text ? text->str() : "");
      }
      setTime(path, described->objectForKey("created"));
    }
  }
  if (auto* prefs = dict("preferences"))
    for (auto& e : prefs->entries())
      writeFile(rootDir + "/var/mobile/Library/Preferences/" + e.first + ".json", BqPropertyListToJSON(e.second, true));
  std::string hostApp = rootDir + "/Applications/Diagnostics.app";
  if (Id info = section("hostBundle")) writeFile(hostApp + "/Info.json", BqPropertyListToJSON(info, true));
  BqBundle::setMainBundlePath("/Applications/Diagnostics.app");
  for (const char* lib : {"Ridgeframe", "Tapzone", "Radiolink", "Mendware"}) {
    std::string dir = rootDir + "/System/Library/PrivateFrameworks/" + lib + ".framework";
    std::string link = dir + "/" + lib;
    ::unlink(link.c_str());
    if (!hasLibrary(lib)) continue;
    mkdirs(dir);
    if (::symlink(libraryBuildPath(lib).c_str(), link.c_str()) != 0) return fail(std::string("cannot link library ") + lib);
  }
  if (auto* sys = dict("system")) {
    Id bt = sys->objectForKey("bootTime");
    if (auto* n = AsNumber(bt)) {
      double t = n->doubleValue();
      pc_sysctl_set_boottime(static_cast<int64_t>(t), static_cast<int64_t>((t - static_cast<int64_t>(t)) * 1e6));
    } else if (IsNull(bt)) {
      pc_sysctl_set_boottime_unavailable();
    }
  }
  if (auto* n = dict("notify")) {
    for (auto& e : n->entries()) {
      if (auto* v = AsNumber(e.second)) notify_set_state_for_name(e.first, v->uint64Value());
      else if (IsNull(e.second)) notify_set_failure_for_name(e.first, true, false);
    }
  }
  return true;
}

}  // namespace devdesc
