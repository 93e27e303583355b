#include "Devicedesc/Devicedesc.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "Plinthlib/BqFiles.h"
#include "Schema.h"
#include "Virtclock/Clock.h"
#include "plinthc/mount.h"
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

// Registry entries carry a fixed set of fields.
bool checkRegistry(const json& reg, std::string* why) {
  for (size_t i = 0; i < reg.size(); i++) {
    const json& e = reg[i];
    std::string at = "/registry/" + std::to_string(i);
    if (!e.is_object()) return *why = at + ": an entry must be an object", false;
    for (auto it = e.begin(); it != e.end(); ++it) {
      static const char* known[] = {"name",   "class",      "classes",    "names",
                                    "planes", "properties", "userClient", "comment"};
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
    std::string why;
    if (it.key() == "registry" && it.value().is_array() && !checkRegistry(it.value(), &why)) return fail(why);
    if (!checkSection(it.key(), it.value(), &why)) return fail(why);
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
  // The description refuses negative delays; a huge one is held at about thirty years, not overflowed.
  if (auto* n = AsNumber(d->objectForKey("delayMs")))
    t.delayNs = static_cast<int64_t>(std::clamp(n->doubleValue(), 0.0, 1.0e12) * 1e6);
  return t;
}

bool hasLibrary(const std::string& name) {
  auto* libs = array("libraries");
  if (!libs) return false;
  return libs->containsObject(BqStr(name));
}

std::string libraryBuildPath(const std::string& name) {
  static const std::map<std::string, std::string> paths = {{"Ridgeframe", DEVDESC_LIB_Ridgeframe},
                                                           {"Tapzone", DEVDESC_LIB_Tapzone},
                                                           {"Radiolink", DEVDESC_LIB_Radiolink},
                                                           {"Mendware", DEVDESC_LIB_Mendware}};
  auto it = paths.find(name);
  return it == paths.end() ? "" : it->second;
}

namespace {

// A file system mounted at a described path: whole, non-negative block counts.
bool mountFileSystem(const std::string& path, const BqDictionary& fs, std::string* why) {
  uint64_t v[3] = {0, 0, 0};
  const char* keys[3] = {"blockSize", "blocks", "freeBlocks"};
  for (int i = 0; i < 3; i++) {
    auto* n = AsNumber(fs.objectForKey(keys[i]));
    if (!n) {
      if (i == 2) break;  // free blocks default to none
      return *why = "/files/" + path + "/fileSystem/" + keys[i] + ": required", false;
    }
    double d = n->doubleValue();
    if (!(d >= 0 && d < 1.8e19) || d != static_cast<double>(static_cast<uint64_t>(d)))
      return *why = "/files/" + path + "/fileSystem/" + keys[i] + ": must be a whole number of at least 0", false;
    v[i] = static_cast<uint64_t>(d);
  }
  if (v[0] && v[1] > UINT64_MAX / v[0]) return *why = "/files/" + path + "/fileSystem: larger than 2^64 bytes", false;
  if (v[2] > v[1]) return *why = "/files/" + path + "/fileSystem/freeBlocks: more than blocks", false;
  pc_statfs_set_mount(path, v[0], v[1], v[2]);
  return true;
}

}  // namespace

bool materialize(const std::string& rootDir, std::string* error) {
  mkdirs(rootDir);
  pc_statfs_clear_mounts();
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
      if (auto* fs = AsDictionary(described->objectForKey("fileSystem"))) {
        std::string why;
        if (!mountFileSystem(e.first, *fs, &why)) return fail(why);
      }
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
    if (::symlink(libraryBuildPath(lib).c_str(), link.c_str()) != 0)
      return fail(std::string("cannot link library ") + lib);
  }
  if (auto* sys = dict("system")) {
    // The calendar time at which the virtual clock starts.
    if (auto* d = AsDate(sys->objectForKey("currentDate")))
      vclock::setWallEpochNs(static_cast<int64_t>(d->timeIntervalSince1970() * 1e9));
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
      if (auto* v = AsNumber(e.second))
        notify_set_state_for_name(e.first, v->uint64Value());
      else if (IsNull(e.second))
        notify_set_failure_for_name(e.first, true, false);
    }
  }
  return true;
}

}  // namespace devdesc
