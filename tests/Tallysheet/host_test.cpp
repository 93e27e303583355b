#include <chrono>
#include <cstdio>

#include "harness.h"

using namespace tstest;

namespace {
std::string run(const std::string& args, int* status) {
  std::string cmd = std::string(TALLYSHEET_TOOL_PATH) + " " + args + " 2>&1";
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
    if (std::string(device) == "tallyphone-pro") EXPECT_EQ(present, lines);
    else EXPECT_LT(present, lines / 2);
    // Platform waits of up to 30 s run on virtual time: a whole report never waits for them.
    EXPECT_LT(wall, 20.0) << device;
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
  struct Case { std::string text; std::string place; } cases[] = {
      {"{\n  \"registry\": [\n    {\"name\": \"x\",}\n  ]\n}", "line 3"},
      {R"({"registry": {"name": "x"}})", "/registry: must be an array"},
      {R"({"registry": [{"name": 5}]})", "/registry/0/name: a text is required"},
      {R"({"registry": [{"name": "a", "properties": {"flags": "$hex:0g"}}]})", "/registry/0/properties/flags: bad hexadecimal data"},
      {R"({"capabilities": {"When": "$date:yesterday"}})", "/capabilities/When: bad date"},
      {R"({"gadgets": []})", "/gadgets: unknown section"},
      {R"({"files": {"/../../etc/passwd": {"text": "x"}}})", "/files//../../etc/passwd"}};
  for (auto& c : cases) {
    std::string path = writeTemp(c.text);
    int status = 0;
    std::string out = run("--device " + path + " --component Storage", &status);
    EXPECT_NE(status, 0) << c.text;
    EXPECT_NE(out.find("malformed device description: " + path + ": "), std::string::npos) << out;
    EXPECT_NE(out.find(c.place), std::string::npos) << out;
    ::unlink(path.c_str());
  }
  int status = 0;
  std::string out = run("--device /nonexistent/device.json", &status);
  EXPECT_NE(out.find("/nonexistent/device.json: cannot be read"), std::string::npos) << out;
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
    if (c != "System" && c != "Storage" && c != "Software:Logvista" && c != "Sensor:Temperature") { EXPECT_FALSE(j["present"].get<bool>()) << c; }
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

TEST(HostTool, ValuesOfTheWrongTypeAnywhereNeverStopTheReport) {
  // Every member of every section, and every property of every registry entry,
  // replaced in turn by values of other kinds: the whole report still comes.
  auto base = shippedDevice("tallyphone-pro");
  const nlohmann::ordered_json wrong[] = {12345, "text", nlohmann::ordered_json::array({1, "a"}),
                                          nlohmann::ordered_json::object({{"k", 1.5}})};
  int reports = 0;
  for (auto& w : wrong) {
    auto j = base;
    for (auto& [name, section] : j.items()) {
      if (name == "registry") {
        for (auto& entry : section)
          if (entry.contains("properties"))
            for (auto& [k, v] : entry["properties"].items()) v = w;
      } else if (name == "files") {
        continue;  // refused as a whole when malformed (see above)
      } else if (section.is_object()) {
        for (auto& [k, v] : section.items()) v = w;
      } else if (section.is_array()) {
        for (auto& v : section) v = w;
      }
    }
    useDevice("tallyphone-pro", "{}");
    std::string err;
    ASSERT_TRUE(tshost::openDeviceText(j.dump(), "wrong.json", &err)) << err;
    for (auto& id : tshost::allIdentities()) {
      auto a = tshost::ask(id);
      EXPECT_NO_THROW(tshost::toJSON(a).dump()) << id.text();
      reports++;
    }
  }
  EXPECT_EQ(reports, 4 * static_cast<int>(tshost::allIdentities().size()));
}
