#include "PvComponentUtil.h"
#include "harness.h"

using namespace tstest;

namespace {
const char* kRegistry = R"({"registry": [
  {"name": "drv", "class": "TDriver", "properties": {"text": "hello world", "five": 5, "real": 1.5, "flag": true,
                                                      "blob": "$hex:0102030405", "empty": "$hex:"}},
  {"name": "drv", "class": "TDriver", "names": ["drv", "second"], "properties": {"text": "from second", "flags": "$hex:00000100"}},
  {"name": "gyro", "class": "TGyro", "planes": ["DwService"]},
  {"name": "tree-only", "class": "TNode", "planes": ["DwDeviceTree"]},
  {"name": "zero", "class": "TNode", "properties": {"name": "$hex:"}},
  {"name": "gyro", "class": "TGyro2"},
  {"name": "gyr", "class": "TShort", "properties": {"name": "$hex:67797200"}}
]})";
}  // namespace

TEST(RegistryHelpers, DataReadsAndTheirConversions) {
  useDevice("tallyphone-pro", kRegistry);
  struct Case {
    const char* prop;
    std::vector<uint8_t> want;
  } cases[] = {{"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l',
                                             'd'}},  // whole string, not 3 bytes
               {"blob", {1, 2, 3}}};
  for (auto& c : cases) {
    Id d = PvComponentUtil::getDwregData("TDriver", c.prop, 3, nullptr);
    ASSERT_TRUE(AsData(d)) << c.prop;
    EXPECT_EQ(AsData(d)->bytes(), c.want) << c.prop;
  }
  Id five = PvComponentUtil::getDwRegistryClass("TDriver", "five", nullptr);
  EXPECT_EQ(AsData(five)->bytes(), (std::vector<uint8_t>{5, 0, 0, 0, 0, 0, 0, 0}));
  Id flag = PvComponentUtil::getDwRegistryClass("TDriver", "flag", nullptr);
  EXPECT_EQ(AsData(flag)->bytes(), std::vector<uint8_t>{1});
  EXPECT_EQ(PvComponentUtil::getDwRegistryClass("TDriver", "real", nullptr), nullptr);
  EXPECT_EQ(logged("Unsupported type from devreg", PC_LOG_ERROR), 1);
  EXPECT_EQ(PvComponentUtil::getDwRegistryClass("TDriver", "missing", nullptr), nullptr);
  EXPECT_EQ(logged("devreg entry does not exist", PC_LOG_ERROR), 1);
  EXPECT_EQ(PvComponentUtil::getDwregData("TNoSuchClass", "text", 17, nullptr), nullptr);
  EXPECT_EQ(logged("IO service for TNoSuchClass not found", PC_LOG_ERROR), 1);
  EXPECT_EQ(PvComponentUtil::getDwregData("TDriver", "missing", 17, nullptr), nullptr);
  EXPECT_EQ(logged("devreg entry missing does not exist", PC_LOG_ERROR), 1);
}

TEST(RegistryHelpers, NameNarrowingAndValidators) {
  useDevice("tallyphone-pro", kRegistry);
  Id first = PvComponentUtil::getDwRegistryClass("TDriver", "text", nullptr);
  Id narrowed = PvComponentUtil::getDwRegistryClass("TDriver", "text", "second");
  EXPECT_EQ(std::string(AsData(first)->bytes().begin(), AsData(first)->bytes().end()), "hello world");
  EXPECT_EQ(std::string(AsData(narrowed)->bytes().begin(), AsData(narrowed)->bytes().end()), "from second");
  EXPECT_EQ(PvComponentUtil::getDwRegistryClass("TDriver", "text", "nobody"), nullptr);
  // The battery validator passes over the first relay-less driver and takes the second.
  Id validated = PvComponentUtil::getDwRegistryName("drv", "text", nullptr, PvAuthRelayIsBattery);
  EXPECT_EQ(std::string(AsData(validated)->bytes().begin(), AsData(validated)->bytes().end()), "from second");
  EXPECT_EQ(logged("Service for NorrowAuthCPRelay does not have flags", PC_LOG_ERROR), 1);
  EXPECT_EQ(logged("NorrowAuthCPRelay is battery: 1. Flags: 10000.", PC_LOG_DEBUG), 1);
  EXPECT_FALSE(PvComponentUtil::DwRegistryNameExists("drv", nullptr, PvAuthRelayIsTopModule));
  EXPECT_TRUE(PvComponentUtil::DwRegistryNameExists("gyro", nullptr));
  EXPECT_EQ(PvComponentUtil::getDwService(nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(logged("Class/name not found", PC_LOG_ERROR), 1);
}

TEST(RegistryHelpers, DeviceTreeSearchPlanesCountsAndTexts) {
  useDevice("tallyphone-pro", kRegistry);
  dw_registry_entry_t entries[10];
  int count = -1;
  // Without a plane the device tree is searched: the service-only gyro is not there.
  EXPECT_EQ(FindDevicesWithProp("name", "gyro", entries, 10, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(FindDevicesWithProp("DwService:name", "gyro", entries, 10, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(FindDevicesWithProp("DwService:name", "tree-only", entries, 10, &count), 0);
  EXPECT_EQ(count, 0);
  // "gyr" with its NUL never matches the longer text's bytes, nor does "gyro" match "gyr".
  EXPECT_EQ(FindDevicesWithProp("DwService:name", "gy", entries, 10, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(FindDevicesWithProp(nullptr, "x", entries, 10, &count), 1);
  EXPECT_EQ(FindDevicesWithProp("name", "x", entries, 0, &count), 1);
  EXPECT_EQ(logged("Could not find devices with property.", PC_LOG_ERROR), 2);
  EXPECT_NE(FindDevicesWithProp("NoPlane:name", "x", entries, 10, &count), 0);
  EXPECT_FALSE(findDeviceWithName("nothing-here"));
  EXPECT_EQ(logged("nothing-here not found.", PC_LOG_DEBUG), 1);
  EXPECT_TRUE(findDeviceWithName("gyro"));
  EXPECT_EQ(logged("gyro found.", PC_LOG_DEBUG), 1);
}

TEST(RegistryHelpers, EmptyValueIsSkippedAndTheWalkGoesOn) {
  // "zero" has an empty name before the second gyro; the walk must reach it.
  useDevice("tallyphone-pro", kRegistry);
  dw_registry_entry_t entries[10];
  int count = 0;
  EXPECT_EQ(FindDevicesWithProp("DwDeviceTree:name", "gyro", entries, 10, &count), 0);
  EXPECT_EQ(count, 1);  // TGyro2 after the empty entry
  std::string name;
  DwRegistryEntryGetName(entries[0], &name);
  EXPECT_TRUE(DwObjectConformsTo(entries[0], "TGyro2"));
}

TEST(RegistryHelpers, CountGoesPastCapacityAndAChangedRegistryRestartsTheWalk) {
  std::string reg = R"({"registry": [)";
  for (int i = 0; i < 12; i++) reg += std::string(i ? "," : "") + R"({"name": "button", "class": "TB"})";
  reg += "]}";
  useDevice("tallyphone-pro", reg);
  dw_registry_entry_t entries[10] = {0};
  int count = 0;
  EXPECT_EQ(FindDevicesWithProp("DwService:name", "button", entries, 10, &count), 0);
  EXPECT_EQ(count, 12);
  EXPECT_EQ(entries[9], 10u);
  DwRegistrySimulateChangeAfterSteps(5);
  EXPECT_EQ(FindDevicesWithProp("DwService:name", "button", entries, 10, &count), 0);
  EXPECT_EQ(count, 12);  // counted once, from the restart
}

TEST(RegistryHelpers, ConversionToValueChecksItsBuffer) {
  uint8_t buf[8];
  size_t n = 2;
  Id s = BqStr("abc");
  EXPECT_EQ(DT_ConvertJkTypeRefToValue(s, buf, &n), 1);  // too small
  EXPECT_EQ(logged("Could not convert JkTypeRef to value", PC_LOG_ERROR), 1);
  n = sizeof buf;
  EXPECT_EQ(DT_ConvertJkTypeRefToValue(s, buf, &n), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  // Text goes out in the legacy 8-bit Roman encoding; a character it lacks fails the conversion.
  struct Case {
    const char* utf8;
    int result;
    const char* bytes;
  } cases[] = {
      {"caf\xC3\xA9", 0, "caf\x8E"},                // e acute
      {"\xC3\x84\xC3\xBF", 0, "\x80\xD8"},          // A diaeresis, y diaeresis
      {"\xE2\x82\xAC\xE2\x80\xA0", 0, "\xDB\xA0"},  // euro sign, dagger
      {"\xC2\xA0", 0, "\xCA"},                      // no-break space
      {"\xC4\x89", 1, nullptr},                     // c circumflex: not in the encoding
      {"\xC2\xA4", 1, nullptr},                     // currency sign: not in the encoding
      {"\xF0\x9F\x98\x80", 1, nullptr},             // outside the 16-bit range
  };
  for (auto& c : cases) {
    n = sizeof buf;
    Id text = BqStr(c.utf8);
    EXPECT_EQ(DT_ConvertJkTypeRefToValue(text, buf, &n), c.result) << c.utf8;
    if (c.bytes) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), c.bytes) << c.utf8;
    }
  }
  Id arr = BqArr({});
  EXPECT_EQ(DT_JkTypeRefSize(arr), 0u);
  Id t = BqBool(true);
  EXPECT_EQ(DT_JkTypeRefSize(t), 1u);
}

TEST(SoftLinking, OptionalLibrariesPresent) {
  useDevice("tallyphone-pro");
  EXPECT_TRUE(PvSoftLinking::isTapzoneFrameworkAvailable());
  EXPECT_NE(PvSoftLinking::tapzoneClass("FzSecureElement"), nullptr);
  EXPECT_TRUE(PvSoftLinking::isRidgeframeFrameworkAvailable());
  EXPECT_NE(PvSoftLinking::ridgeframeClass("RfDeviceInfo"), nullptr);
  EXPECT_TRUE(ask("WiFi").present);
  EXPECT_TRUE(ask("Cointap").present);
  EXPECT_EQ(ask("Battery:Internal").attrs["chemID"], 5);
}

TEST(SoftLinking, OptionalLibrariesAbsent) {
  useDevice("tallyphone-pro", R"({"libraries": []})");
  EXPECT_FALSE(PvSoftLinking::isTapzoneFrameworkAvailable());
  EXPECT_EQ(PvSoftLinking::tapzoneClass("FzSecureElement"), nullptr);
  EXPECT_FALSE(PvSoftLinking::isRidgeframeFrameworkAvailable());
  auto cointap = ask("Cointap");
  EXPECT_FALSE(cointap.present);
  EXPECT_TRUE(cointap.attrs.empty());
  EXPECT_FALSE(ask("WiFi").present);
  auto battery = ask("Battery:Internal");
  EXPECT_FALSE(has(battery.attrs, "chemID"));
  EXPECT_FALSE(has(battery.attrs, "hasHadBatteryRepair"));
  EXPECT_EQ(logged("Repair data not available for this device, skipping."), 1);
}
