#include "host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <fstream>
#include <iostream>

#include "Devicedesc/Devicedesc.h"
#include "Plinthlib/BqJSONValue.h"
#include "Probeaid/Probeaid.h"
#include "Probeframe/Probeframe.h"
#include "plinthc/plinthc.h"

namespace tshost {

std::string defaultPluginPath() { return TALLYSHEET_PLUGIN_PATH; }
std::string devicesDirectory() { return TALLYSHEET_DEVICES_DIR; }

namespace {
std::vector<std::string>& roots() {
  static std::vector<std::string> r;
  return r;
}

// Builds the device's file system; a fault of the description is Malformed.
bool buildRoot(std::string* error, OpenFault* fault) {
  char tmpl[] = "/tmp/tallysheet-device-XXXXXX";
  char* dir = ::mkdtemp(tmpl);
  if (!dir) {
    if (error) *error = std::string("cannot create the device root: ") + std::strerror(errno);
    if (fault) *fault = OpenFault::Root;
    return false;
  }
  if (roots().empty()) std::atexit(removeDeviceRoots);
  roots().push_back(dir);
  if (!devdesc::materialize(dir, error)) {
    if (fault) *fault = OpenFault::Malformed;
    return false;
  }
  std::string tmp = std::string(dir) + "/private/var/tmp/diagnostics";
  std::error_code ec;
  std::filesystem::create_directories(tmp, ec);
  HbSetTemporaryDirectory(tmp);
  return true;
}
}  // namespace

void removeDeviceRoots() {
  std::error_code ec;
  for (auto& r : roots()) std::filesystem::remove_all(r, ec);
  roots().clear();
}

bool openDevice(const std::string& path, std::string* error, OpenFault* fault) {
  OpenFault f = OpenFault::None;
  bool ok = true;
  if (!std::ifstream(path, std::ios::binary)) {
    f = OpenFault::Unreadable;
    ok = false;
    if (error) *error = path + ": cannot be read";
  } else if (!devdesc::load(path, error)) {
    f = OpenFault::Malformed;
    ok = false;
  } else if (!buildRoot(error, &f)) {
    ok = false;
  }
  if (fault) *fault = f;
  return ok;
}

bool openDeviceText(const std::string& text, const std::string& sourceName, std::string* error) {
  return devdesc::loadText(text, sourceName, error) && buildRoot(error, nullptr);
}

bool loadPlugin(const std::string& path, std::string* error) {
  std::string e = HbLoadPlugin(path);
  if (!e.empty()) {
    if (error) *error = e;
    return false;
  }
  const BqClass* principal = BqClassFromString("Tallysheet");
  if (!principal || !principal->conformsToProtocol(kHbReporterProtocol)) {
    if (error) *error = path + ": the plug-in has no principal class that serves the reporter protocol";
    return false;
  }
  return true;
}

std::vector<Identity> allIdentities() {
  static const char* const list[][2] = {{"Camera", "Rear"},
                                        {"Camera", "RearSuperWide"},
                                        {"Camera", "RearTelephoto"},
                                        {"Camera", "RearIR"},
                                        {"Camera", "Front"},
                                        {"Camera", "FrontIR"},
                                        {"Strobe", "FrontSLP"},
                                        {"Battery", "Internal"},
                                        {"System", nullptr},
                                        {"Baseband", nullptr},
                                        {"Display", nullptr},
                                        {"MultiTouch", nullptr},
                                        {"Pressense", nullptr},
                                        {"ProximitySensor", nullptr},
                                        {"Button", "Sleep"},
                                        {"Button", "Home"},
                                        {"Button", "VolumeIncrement"},
                                        {"Button", "VolumeDecrement"},
                                        {"Button", "Ringer"},
                                        {"Gyro", nullptr},
                                        {"Barometer", nullptr},
                                        {"Compass", nullptr},
                                        {"Accelerometer", nullptr},
                                        {"Sensor", "HomeButton"},
                                        {"Audio", "VibrationMotor"},
                                        {"UltraWideBand", nullptr},
                                        {"MLB", nullptr},
                                        {"ALS", nullptr},
                                        {"Ridgekey", nullptr},
                                        {"Cointap", nullptr},
                                        {"Audio", nullptr},
                                        {"Audio", "HapticEngine"},
                                        {"Accessory", "MiniJack"},
                                        {"MotionCoprocessor", nullptr},
                                        {"Sensor", "Temperature"},
                                        {"Accessory", "Tactfold"},
                                        {"Accessory", "Earlume"},
                                        {"Accessory", "EarlumeCase"},
                                        {"Accessory", "Quillo"},
                                        {"Accessory", "Juicewrap"},
                                        {"Battery", "Juicewrap"},
                                        {"Accessory", "USB"},
                                        {"VantportController", nullptr},
                                        {"USBCController", nullptr},
                                        {"WiFi", nullptr},
                                        {"Bluetooth", nullptr},
                                        {"Storage", nullptr},
                                        {"Software", "Logvista"}};
  std::vector<Identity> out;
  for (auto& e : list) out.push_back({e[0], e[1] ? std::optional<std::string>(e[1]) : std::nullopt});
  return out;
}

Identity parseIdentity(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return {text, std::nullopt};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

Answer ask(const Identity& identity) {
  Answer a;
  a.identity = identity;
  a.attributes = BqMutDict();
  const BqClass* principal = BqClassFromString("Tallysheet");
  if (!principal) return a;
  Id object = principal->make();
  auto reporter = std::dynamic_pointer_cast<HbReporter>(object);
  auto controller = std::dynamic_pointer_cast<HbReporterController>(object);
  if (!reporter || !controller) return a;
  auto ident = std::make_shared<HbComponentIdentity>(identity.type, identity.identifier);
  controller->setComponentIdentity(ident);
  reporter->setupWithContext(std::make_shared<HbReporterContext>(ident));
  a.present = reporter->isPresent();
  reporter->populateAttributes(a.attributes);
  if (reporter->respondsToTeardown()) reporter->teardown();
  std::string name = "Component" + identity.type + identity.identifier.value_or("");
  if (const BqClass* c = BqClassFromString(name); c && c->conformsToProtocol(kHbReporterProtocol))
    a.reporterClass = name;
  return a;
}

static std::string dateText(const Id& date) {
  Id s_held = DgDateFormatter::sharedFormatter()->formatterWithType(0)->stringFromDate(date);
  auto* s = AsString(s_held);
  return s ? s->str() : "";
}

nlohmann::ordered_json toJSON(const Answer& a) {
  nlohmann::ordered_json j;
  j["component"] = a.identity.text();
  j["reporter"] = a.reporterClass.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(a.reporterClass);
  j["present"] = a.present;
  j["attributes"] = BqJSONValueFromObject(a.attributes, true, dateText);
  return j;
}

static void usage(FILE* to) {
  std::fprintf(to,
               "usage: tallysheet --device FILE [--component TYPE[:IDENTIFIER]]... [--all]\n"
               "                  [--real-time] [--plugin PATH] [--pretty]\n"
               "Prints one JSON object per component: its reporter, whether it is present,\n"
               "and its attributes. Without --component every identity is asked (--all).\n"
               "A bare device name (e.g. tallyphone-pro) is looked up in %s.\n",
               devicesDirectory().c_str());
}

int runMain(int argc, char** argv) {
  std::string device, plugin = defaultPluginPath();
  std::vector<Identity> ids;
  bool realTime = false, pretty = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tallysheet: %s needs a value (tallysheet --help lists the switches)\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--device")
      device = next();
    else if (a == "--component") {
      std::string text = next();
      Identity id = parseIdentity(text);
      if (id.type.empty() || (id.identifier && id.identifier->empty())) {
        std::fprintf(stderr, "tallysheet: --component %s: must be TYPE or TYPE:IDENTIFIER, such as Camera:Rear\n",
                     text.c_str());
        return 2;
      }
      ids.push_back(id);
    } else if (a == "--all")
      ids = allIdentities();
    else if (a == "--real-time")
      realTime = true;
    else if (a == "--plugin")
      plugin = next();
    else if (a == "--pretty")
      pretty = true;
    else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "tallysheet: unknown switch %s (tallysheet --help lists the switches)\n", a.c_str());
      return 2;
    }
  }
  if (device.empty()) {
    std::fprintf(stderr, "tallysheet: --device FILE is needed: a device description or a device name\n");
    usage(stderr);
    return 2;
  }
  if (device.find('/') == std::string::npos && device.find(".json") == std::string::npos)
    device = devicesDirectory() + "/" + device + ".json";
  if (ids.empty()) ids = allIdentities();
  // Platform waits run on virtual time unless asked otherwise: a 30 s time-out costs nothing.
  if (!realTime) pc_clock_use_virtual();
  std::string error;
  OpenFault fault;
  if (!openDevice(device, &error, &fault)) {
    if (fault == OpenFault::Malformed)
      std::fprintf(stderr, "tallysheet: malformed device description: %s\n", error.c_str());
    else if (fault == OpenFault::Unreadable)
      std::fprintf(stderr, "tallysheet: the device description %s\n", error.c_str());
    else
      std::fprintf(stderr, "tallysheet: cannot build the device: %s\n", error.c_str());
    return 2;
  }
  if (!loadPlugin(plugin, &error)) {
    std::fprintf(stderr, "tallysheet: cannot load the plug-in: %s\n", error.c_str());
    return 2;
  }
  for (auto& id : ids) {
    auto j = toJSON(ask(id));
    std::cout << (pretty ? j.dump(2) : j.dump()) << "\n";
  }
  std::cout.flush();
  return 0;
}

}  // namespace tshost
