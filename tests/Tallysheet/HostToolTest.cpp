#include <chrono>
#include <cstdio>

#include "harness.h"

using namespace tstest;

namespace {
// Runs the tool; its standard output (and standard error unless `stdoutOnly`).
std::string run(const std::string& args, int* status, bool stdoutOnly = false) {
  std::string cmd = std::string(TALLYSHEET_TOOL_PATH) + " " + args + (stdoutOnly ? " 2>/dev/null" : " 2>&1");
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}
std::string writeTemp(const std::string& text) {
  char tmpl[] = "/tmp/tallysheet-desc-XXXXXX.json";
  int fd = ::mkstemps(tmpl, 5);
  ::write(fd, text.data(), text.size());
  ::close(fd);
  return tmpl;
}
}  // namespace

TEST(HostTool, FullReportOfEveryShippedDevice) {
  for (const char* device : {"tallyphone-pro", "tallypad-lite"}) {
    int status = 0;
    auto t0 = std::chrono::steady_clock::now();
    std::string out = run(std::string("--device ") + device, &status);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(status, 0) << out;
    size_t lines = 0, present = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::ordered_json::parse(line);
      ASSERT_TRUE(j["reporter"].is_string()) << line;  // every identity has its reporter
      lines++;
      present += j["present"].get<bool>();
    }
    EXPECT_EQ(lines, tshost::allIdentities().size());
    if (std::string(device) == "tallyphone-pro")
      EXPECT_EQ(present, lines);
    else
      EXPECT_LT(present, lines / 2);
    // Platform waits of up to 30 s run on virtual time: a whole report never waits for them.
    EXPECT_LT(wall, 20.0) << device;
  }
}

TEST(HostTool, TwoRunsGiveTheSameReportOfJSONLines) {
  // Uptime, local time and every wait follow the virtual clock, and storage
  // sizes the device's own file system: nothing of the host machine shows.
  for (const char* device : {"tallyphone-pro", "tallypad-lite"}) {
    int s1 = 0, s2 = 0;
    std::string a = run(std::string("--device ") + device, &s1, true);
    std::string b = run(std::string("--device ") + device, &s2, true);
    ASSERT_EQ(s1, 0);
    ASSERT_EQ(s2, 0);
    EXPECT_EQ(a, b) << device;
    std::istringstream in(a);
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::ordered_json::parse(line);  // every line is one JSON object
      ASSERT_TRUE(j.is_object()) << line;
      if (j["component"] == "System") {
        // Boot at 2024-11-30T20:53:20.25Z, virtual start at 2024-12-14T09:00:00Z.
        if (std::string(device) == "tallyphone-pro") {
          EXPECT_NEAR(std::stod(j["attributes"]["systemUptime"].get<std::string>()), 1166799.75, 5.0);
        }
        EXPECT_EQ(j["attributes"]["localTime"].get<std::string>().substr(0, 13),
                  std::string(device) == "tallyphone-pro" ? "2024-12-14T09" : "2025-02-01T08");
      }
      if (j["component"] == "Storage") {
        EXPECT_EQ(j["attributes"]["nandCapacity"],
                  std::string(device) == "tallyphone-pro" ? "256000000000" : "64000000000");
      }
    }
  }
}

TEST(HostTool, StorageCapacityComesFromTheDeviceFileSystem) {
  struct Case {
    const char* files;
    const char* capacity;
  } cases[] = {
      {R"({"/": {"dir": true, "fileSystem": {"blockSize": 512, "blocks": 1000, "freeBlocks": 10}}})", "512000"},
      // The file system of a deeper mount point does not answer for "/".
      {R"({"/": {"dir": true, "fileSystem": {"blockSize": 4096, "blocks": 10, "freeBlocks": 0}}, "/private/var": {"dir": true, "fileSystem": {"blockSize": 1, "blocks": 1}}})",
       "40960"},
      {R"({"/": null})", nullptr}};  // no file system described: the null placeholder
  for (auto& c : cases) {
    useDevice("tallyphone-pro", std::string(R"({"files": )") + c.files + "}");
    auto j = ask("Storage").attrs["nandCapacity"];
    if (c.capacity) {
      EXPECT_EQ(j, c.capacity) << c.files;
    } else {
      EXPECT_TRUE(j.is_null()) << c.files;
    }
  }
}

TEST(HostTool, OneComponent) {
  int status = 0;
  std::string out = run("--device tallyphone-pro --component Camera:Rear", &status);
  ASSERT_EQ(status, 0);
  auto j = nlohmann::ordered_json::parse(out);
  EXPECT_EQ(j["component"], "Camera:Rear");
  EXPECT_EQ(j["attributes"]["serialNumber"], "RCM82410A1QK7RF2B");
}

TEST(HostTool, MalformedDescriptionsNameTheFileAndThePlace) {
  struct Case {
    std::string text;
    std::string place;
  } cases[] = {{"{\n  \"registry\": [\n    {\"name\": \"x\",}\n  ]\n}", "line 3"},
               {R"({"registry": {"name": "x"}})", "/registry: must be an array"},
               {R"({"registry": [{"name": 5}]})", "/registry/0/name: a text is required"},
               {R"({"registry": [{"name": "a", "properties": {"flags": "$hex:0g"}}]})",
                "/registry/0/properties/flags: bad hexadecimal data"},
               {R"({"capabilities": {"When": "$date:yesterday"}})", "/capabilities/When: bad date"},
               {R"({"gadgets": []})", "/gadgets: unknown section"},
               {R"({"files": {"/../../etc/passwd": {"text": "x"}}})", "/files//../../etc/passwd"},
               // A field of a known section: misspelt, or of the wrong type, at any depth.
               {R"({"wifi": {"device": 1}})", "/wifi/device: unknown field"},
               {R"({"wifi": {"devices": "one"}})", "/wifi/devices: must be a number"},
               {R"({"system": {"bootTime": "yesterday"}})", "/system/bootTime: must be a number or \"$null\""},
               {R"({"system": {"currentDate": 1733000000}})", "/system/currentDate: must be a date"},
               {R"({"bootshellActive": 1})", "/bootshellActive: must be true or false"},
               {R"({"powerLog": {"BatteryQueryForCapacity": {"delayms": 5}}})",
                "/powerLog/BatteryQueryForCapacity/delayms: unknown field"},
               {R"({"telephony": {"providers": [{"service": "01", "carrier": "x"}]}})",
                "/telephony/providers/0/carrier: unknown field"},
               {R"({"logvista": {"queue": [{"type": "t", "executeAfterDuration": "soon"}]}})",
                "/logvista/queue/0/executeAfterDuration: must be a number"},
               {R"({"multitouch": {"reports": {"127": "0100"}}})", "/multitouch/reports/127: must be data"},
               {R"({"registry": [{"name": "a", "userClient": {"methods": {"1": {"scalar": [1]}}}}]})",
                "/registry/0/userClient/methods/1/scalar: unknown field"},
               {R"({"files": {"/x": {"txt": "a"}}})", "/files/~1x/txt: unknown field"},
               {R"({"files": {"/": {"fileSystem": {"blockSize": 4096, "blocks": -1}}}})",
                "/files///fileSystem/blocks: must be a whole number"},
               {R"({"userLogs": {"restoreDate": "2024-09-20"}})", "/userLogs/restoreDate: must be a date"},
               // A delay runs forward only.
               {R"({"callStatistics": {"delayMs": -5, "answer": {}}})",
                "/callStatistics/delayMs: must be a number of milliseconds of at least 0"},
               {R"({"powerLog": {"BatteryQueryForConfig": {"delayMs": -0.5}}})",
                "/powerLog/BatteryQueryForConfig/delayMs: must be a number of milliseconds of at least 0"},
               {R"({"telephony": {"radioBootHealth": {"healthy": true, "delayMs": -1}}})",
                "/telephony/radioBootHealth/delayMs: must be a number of milliseconds of at least 0"}};
  for (auto& c : cases) {
    std::string path = writeTemp(c.text);
    int status = 0;
    std::string out = run("--device " + path + " --component Storage", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.text << " " << status;
    EXPECT_NE(out.find("malformed device description: " + path + ": "), std::string::npos) << out;
    EXPECT_NE(out.find(c.place), std::string::npos) << out;
    ::unlink(path.c_str());
  }
  int status = 0;
  std::string out = run("--device /nonexistent/device.json", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  EXPECT_NE(out.find("/nonexistent/device.json: cannot be read"), std::string::npos) << out;
  EXPECT_EQ(out.find("malformed"), std::string::npos) << out;
}

// A bad switch or value ends the tool with status 2 and a message naming it, and
// no report; help goes to standard output.
TEST(HostTool, BadSwitchesAreRefusedWithStatus2AndHelpGoesToStandardOutput) {
  struct Case {
    std::string args, says;
  } cases[] = {{"--device", "tallysheet: --device needs a value"},
               {"--device tallyphone-pro --component", "tallysheet: --component needs a value"},
               {"--device tallyphone-pro --component :Rear", "tallysheet: --component :Rear: must be TYPE or"},
               {"--device tallyphone-pro --component Camera:", "tallysheet: --component Camera:: must be TYPE or"},
               {"--device tallyphone-pro --component ''", "tallysheet: --component : must be TYPE or"},
               {"--device tallyphone-pro --colour", "tallysheet: unknown switch --colour"},
               {"--all", "tallysheet: --device FILE is needed"},
               {"--device no-such-phone", "no-such-phone.json: cannot be read"},
               {"--device tallyphone-pro --plugin /nonexistent/plugin.so", "cannot load the plug-in: "}};
  for (auto& c : cases) {
    int status = 0;
    auto start = std::chrono::steady_clock::now();
    std::string both = run(c.args, &status);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10) << c.args;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.args << " " << status;
    EXPECT_NE(both.find(c.says), std::string::npos) << c.args << "\n" << both;
    EXPECT_EQ(run(c.args, &status, true), "") << c.args;  // nothing on standard output
  }
  for (const char* k : {"--help", "-h"}) {
    int status = 0;
    std::string out = run(k, &status, true);
    EXPECT_EQ(status, 0) << k;
    EXPECT_EQ(out.rfind("usage: tallysheet --device FILE", 0), 0u) << k << out;
    EXPECT_EQ(run(std::string(k) + " >/dev/null", &status), "") << k;  // nothing on standard error
  }
}

TEST(HostTool, DescriptionWithMissingSectionsStillReports) {
  std::string path = writeTemp(R"({"name": "bare"})");
  int status = 0;
  std::string out = run("--device " + path, &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream in(out);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::ordered_json::parse(line);
    lines++;
    std::string c = j["component"];
    // Always present, or (temperature) present with an empty sensor list.
    if (c != "System" && c != "Storage" && c != "Software:Logvista" && c != "Sensor:Temperature") {
      EXPECT_FALSE(j["present"].get<bool>()) << c;
    }
  }
  EXPECT_EQ(lines, tshost::allIdentities().size());
  ::unlink(path.c_str());
}

TEST(HostTool, WrongTypesInTheRegistryAreHandled) {
  useDevice("tallyphone-pro", R"({"registry": [
    {"name": "isp", "class": "NorrowVanoCamIn", "properties": {"BackCameraModuleSerialNumString": 42}},
    {"name": "buttons", "class": "B", "properties": {"button-names": "hold"}},
    {"name": "NorrowSmartBattery", "class": "DwPMPowerSource", "properties": {"BatterySerialNumber": 12345, "BatteryData": "oops"}},
    {"name": "hestle", "class": "NorrowHestleProcessor", "properties": {"hestle-state": "two"}}]})");
  EXPECT_EQ(ask("Camera:Rear").attrs["serialNumber"], "");
  EXPECT_EQ(logged("Unsupported type from devreg", PC_LOG_ERROR), 1);
  EXPECT_FALSE(ask("Button:Sleep").present);
  auto b = ask("Battery:Internal");
  EXPECT_FALSE(b.present);
  EXPECT_TRUE(b.attrs["serialNumber"].is_null());
  EXPECT_FALSE(has(b.attrs, "fullChargeCapacity"));
  EXPECT_FALSE(ask("MotionCoprocessor").present);
}

TEST(HostTool, ValuesOfTheWrongTypeAreRefusedOrNeverStopTheReport) {
  // Every member of each section, and every property of every registry entry,
  // replaced in turn by values of other kinds: where the description format
  // fixes the member's type the description is refused at that member's path;
  // where it leaves the type free (capabilities, registry properties,
  // preferences and the like) the whole report still comes.
  auto base = shippedDevice("tallyphone-pro");
  const nlohmann::ordered_json wrong[] = {12345, "text", nlohmann::ordered_json::array({1, "a"}),
                                          nlohmann::ordered_json::object({{"k", 1.5}})};
  int refused = 0, reports = 0;
  for (auto& w : wrong) {
    for (auto& [name, section] : base.items()) {
      if (name == "files") continue;  // refused as a whole when malformed (see above)
      auto j = base;
      auto& changed = j[name];
      if (name == "registry") {
        for (auto& entry : changed)
          if (entry.contains("properties"))
            for (auto& [k, v] : entry["properties"].items()) v = w;
      } else if (changed.is_object()) {
        for (auto& [k, v] : changed.items()) v = w;
      } else if (changed.is_array()) {
        for (auto& v : changed) v = w;
      } else {
        continue;
      }
      useDevice("tallyphone-pro", "{}");
      std::string err;
      if (!tshost::openDeviceText(j.dump(), "wrong.json", &err)) {
        EXPECT_EQ(err.rfind("wrong.json: /" + name + "/", 0), 0u) << err;
        refused++;
        continue;
      }
      for (auto& id : tshost::allIdentities()) {
        auto a = tshost::ask(id);
        EXPECT_NO_THROW(tshost::toJSON(a).dump()) << id.text();
      }
      reports++;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(reports, 4);  // at least the registry's properties and the capabilities, of every kind
}
