// Drives the plug-in through the diagnostics host stand-in against a described
// device: a shipped device, optionally changed by a JSON merge patch, on
// virtual time (every case runs in its own process).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Devicedesc/Devicedesc.h"
#include "Plinthlib/BqJSONValue.h"
#include "Probeframe/Probeframe.h"
#include "host.h"
#include "plinthc/plinthc.h"

namespace tstest {

inline nlohmann::ordered_json shippedDevice(const std::string& name) {
  std::ifstream in(tshost::devicesDirectory() + "/" + name + ".json");
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::ordered_json::parse(ss.str());
}

// Loads `base` with `patch` merged in (RFC 7386: null removes a key).
inline void useDevice(const std::string& base, const std::string& patch = "{}") {
  pc_clock_use_virtual();
  auto j = shippedDevice(base);
  j.merge_patch(nlohmann::ordered_json::parse(patch));
  std::string err;
  ASSERT_TRUE(tshost::openDeviceText(j.dump(), base + ".json", &err)) << err;
  ASSERT_TRUE(tshost::loadPlugin(tshost::defaultPluginPath(), &err)) << err;
  pc_log_clear();
}

struct Result {
  bool present;
  std::string reporter;
  nlohmann::ordered_json attrs;
  std::shared_ptr<BqMutableDictionary> dict;
};

inline Result ask(const std::string& identity) {
  auto a = tshost::ask(tshost::parseIdentity(identity));
  auto j = tshost::toJSON(a);
  return {a.present, a.reporterClass, j["attributes"], a.attributes};
}

inline int logged(const std::string& text, int level = -1) {
  int n = 0;
  for (auto& r : pc_log_records())
    if (r.text == text && (level < 0 || r.level == level)) n++;
  return n;
}

inline bool has(const nlohmann::ordered_json& j, const char* key) { return j.contains(key); }

inline double virtualSeconds() { return pc_clock_now() / 1e9; }

}  // namespace tstest
