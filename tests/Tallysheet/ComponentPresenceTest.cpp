#include "harness.h"

using namespace tstest;

TEST(PresenceReporters, FullAndThinDevices) {
  struct Case {
    const char* id;
    bool pro;
    bool lite;
  } cases[] = {{"Button:Sleep", true, true},
               {"Button:Home", true, false},  // lite's names lack the final zero
               {"Button:VolumeIncrement", true, false},
               {"Button:VolumeDecrement", true, false},
               {"Button:Ringer", true, false},
               {"UltraWideBand", true, false},
               {"Gyro", true, true},
               {"Barometer", true, false},
               {"Compass", true, true},
               {"Accelerometer", true, true},  // "accel"
               {"Audio:VibrationMotor", true, false},
               {"Sensor:HomeButton", true, false},
               {"MLB", true, false},
               {"ALS", true, true},
               {"Ridgekey", true, false},
               {"Audio", true, false},
               {"Audio:HapticEngine", true, false},  // quiblo without pellie-arc
               {"Accessory:MiniJack", true, false},
               {"Bluetooth", true, true},
               {"USBCController", true, true},
               {"VantportController", true, false}};
  useDevice("tallyphone-pro");
  for (auto& c : cases) EXPECT_EQ(ask(c.id).present, c.pro) << c.id;
  useDevice("tallypad-lite");
  for (auto& c : cases) {
    auto r = ask(c.id);
    EXPECT_EQ(r.present, c.lite) << c.id;
  }
  EXPECT_EQ(ask("MLB").attrs["serialNumber"], "ABC");
  EXPECT_EQ(logged("Audio NOT found. Codec ping failed.", PC_LOG_ERROR), 1);
}

TEST(PresenceReporters, ButtonNamesAndMissingButtonsEntry) {
  useDevice(
      "tallyphone-pro",
      R"({"registry": [{"name": "gellow", "class": "G"}, {"name": "hestle", "class": "NorrowHestleProcessor", "properties": {"hestle-state": 1}}]})");
  EXPECT_FALSE(ask("Button:Sleep").present);
  // Logged once when the reporter is made and once more by its presence test.
  EXPECT_EQ(logged("Error: DwService:buttons is not found in DwRegistry", PC_LOG_ERROR), 2);
  EXPECT_TRUE(ask("Ridgekey").present);
  useDevice("tallyphone-pro",
            R"({"capabilities": {"GellowSerialNumber": ""}, "registry": [{"name": "gellow", "class": "G"}]})");
  EXPECT_FALSE(ask("Ridgekey").present);  // entry without a serial number
  EXPECT_FALSE(ask("MotionCoprocessor").present);
}

TEST(ChipReporters, SensorCoprocessorByName) {
  useDevice("tallypad-lite");
  EXPECT_TRUE(ask("MotionCoprocessor").present);  // "snc"
  EXPECT_TRUE(ask("MotionCoprocessor").present);  // the kept name
}

TEST(ChipReporters, PingedCoprocessor) {
  useDevice("tallyphone-pro");
  EXPECT_TRUE(ask("MotionCoprocessor").present);
  useDevice("tallyphone-pro",
            R"({"registry": [{"name": "hestle", "class": "NorrowHestleProcessor", "properties": {"hestle-state": 2},
    "userClient": {"methods": {"4": {"status": -536870212}}}}]})");
  EXPECT_FALSE(ask("MotionCoprocessor").present);  // the ping fails
}

TEST(ChipReporters, CoprocessorStateAndPing) {
  useDevice(
      "tallyphone-pro",
      R"({"registry": [{"name": "hestle", "class": "NorrowHestleProcessor", "properties": {"hestle-state": 1}}]})");
  EXPECT_FALSE(ask("MotionCoprocessor").present);  // state 1
}

TEST(ChipReporters, CoprocessorWithoutStateIsNotPresent) {
  useDevice(
      "tallyphone-pro",
      R"({"registry": [{"name": "hestle", "class": "NorrowHestleProcessor", "userClient": {"methods": {"4": {"status": 0}}}}]})");
  EXPECT_FALSE(ask("MotionCoprocessor").present);  // a missing state reads 1
}

TEST(ChipReporters, SecureElementNeedsTheNearFieldLibrary) {
  useDevice("tallyphone-pro", R"({"libraries": ["Radiolink"]})");
  auto r = ask("Cointap");
  EXPECT_FALSE(r.present);
  EXPECT_TRUE(r.attrs.empty());
}

TEST(TemperatureReporter, LocationKeysAndMissingReadings) {
  useDevice("tallyphone-pro");
  auto r = ask("Sensor:Temperature");
  EXPECT_TRUE(r.present);
  EXPECT_EQ(r.attrs["TG0B"], 31.5);
  EXPECT_EQ(r.attrs["  5 "], 29.0);
  EXPECT_TRUE(r.attrs["TAB1"].is_null());  // no temperature event
  EXPECT_EQ(r.attrs.size(), 3u);           // -1 and the other usage page are left out
  useDevice("tallypad-lite");
  auto lite = ask("Sensor:Temperature");
  EXPECT_FALSE(lite.present);
  EXPECT_TRUE(lite.attrs.empty());
  EXPECT_EQ(logged("[ERROR] - Could not create HID event system.", PC_LOG_ERROR), 2);
}

TEST(TemperatureReporter, EveryLocationIdGivesAValidTextKey) {
  // A byte above 0x7F below the top byte stands for its character in the
  // legacy 8-bit encoding; negative ids and a control character on top give
  // the decimal form; ids that are not signed 32-bit numbers are left out.
  struct Case {
    long long id;
    const char* key;
  } cases[] = {
      {0x5447E942,
       "TG\xC3\x88"
       "B"},  // 0xE9: E grave
      {0x54478E30,
       "TG\xC3\xA9"
       "0"},                            // 0x8E: e acute
      {0x4C4FDB20, "LO\xE2\x82\xAC "},  // 0xDB: euro sign
      {-2, " -2 "},
      {0x01000000, "16777216 "},
  };
  std::string services =
      R"({"PrimaryUsagePage": 65280, "PrimaryUsage": 5, "temperature": 1.0, "LocationID": 3221225472},
                            {"PrimaryUsagePage": 65280, "PrimaryUsage": 5, "temperature": 1.0, "LocationID": -2147483649})";
  for (auto& c : cases)
    services += std::string(",") +
                R"({"PrimaryUsagePage": 65280, "PrimaryUsage": 5, "temperature": 20.0, "LocationID": )" +
                std::to_string(c.id) + "}";
  useDevice("tallyphone-pro", R"({"hid": {"services": [)" + services + "]}}");
  auto r = ask("Sensor:Temperature");  // the host's JSON output needs valid text keys
  EXPECT_EQ(r.attrs.size(), std::size(cases));
  for (auto& c : cases) EXPECT_EQ(r.attrs[c.key], 20.0) << c.id;
}

TEST(AccessoryReporters, AttachedAccessories) {
  useDevice("tallyphone-pro");
  EXPECT_EQ(ask("Accessory:Tactfold").attrs["serialNumber"], "TF0091KBD");
  auto q = ask("Accessory:Quillo");
  EXPECT_EQ(q.attrs["firmwareVersion"], "3.1");
  auto jw = ask("Accessory:Juicewrap");
  EXPECT_EQ(jw.attrs["batterySerialNumber"], "JWB-991");
  EXPECT_EQ(ask("Accessory:Earlume").attrs["leftBudSerial"], "L-2233");
  EXPECT_EQ(ask("Accessory:EarlumeCase").attrs["caseFirmware"], "5A377");
  auto bj = ask("Battery:Juicewrap");
  EXPECT_EQ(bj.attrs["batteryLevel"], 77);
  EXPECT_EQ(bj.attrs["serialNumber"], "JWB-991");
  EXPECT_EQ(ask("Accessory:USB").attrs["USBModelNumbers"], (nlohmann::ordered_json{"USB-HUB-4", "USB-KEY-1"}));
}

TEST(AccessoryReporters, AbsentAndPartlyKnownAccessories) {
  useDevice("tallyphone-pro", R"({"accessories": {
    "hid": [{"identifier": [1452, 788], "serialNumber": "NOT-IN-EA"}],
    "powerSource": [{"identifier": [1452, 5125], "information": {"batteryLevel": 10}}],
    "external": [], "connected": []}})");
  for (const char* id : {"Accessory:Tactfold", "Accessory:Juicewrap", "Accessory:Earlume", "Accessory:USB"}) {
    auto r = ask(id);
    EXPECT_FALSE(r.present) << id;
    EXPECT_TRUE(r.attrs.empty()) << id;
  }
  auto q = ask("Accessory:Quillo");
  EXPECT_EQ(q.attrs, (nlohmann::ordered_json{{"serialNumber", "NOT-IN-EA"}}));
  auto bj = ask("Battery:Juicewrap");  // known to the power sources only, by the second identifier
  EXPECT_TRUE(bj.present);
  EXPECT_EQ(bj.attrs, (nlohmann::ordered_json{{"batteryLevel", 10}}));
}

TEST(ConnectorReporters, RegistryChallengeAndFailure) {
  useDevice("tallyphone-pro",
            R"({"registry": [{"name": "Velmaq", "class": "V", "properties": {"esn": "$hex:010203"}}]})");
  auto r = ask("VantportController");
  EXPECT_EQ(r.attrs["esn"], "AwIB");
  EXPECT_EQ(r.attrs["source"], 0);
  EXPECT_TRUE(r.attrs["deviceID"].is_null());

  useDevice("tallyphone-pro", R"({"registry": [{"name": "Velmaq", "class": "V"},
    {"name": "portaccess", "class": "NorrowPortaccessManager", "properties": {"PrimaryPort": 1}, "userClient": {}}]})");
  r = ask("VantportController");
  EXPECT_EQ(r.attrs["esn"], "/+7dzLuqmYg=");  // response bytes 8-15 reversed
  EXPECT_EQ(r.attrs["source"], 1);

  useDevice("tallyphone-pro",
            R"({"portaccess": {"challenge": {"status": -536870212}}, "registry": [{"name": "Velmaq", "class": "V"},
    {"name": "portaccess", "class": "NorrowPortaccessManager", "properties": {"PrimaryPort": 1}, "userClient": {}}]})");
  r = ask("VantportController");
  EXPECT_TRUE(r.attrs["esn"].is_null());
  EXPECT_EQ(r.attrs["source"], 2);
  int challenge = 0;
  for (auto& rec : pc_log_records())
    challenge += rec.category == "3" && rec.text.rfind("Challenge encountered an error: ", 0) == 0;
  EXPECT_EQ(challenge, 1);
}

TEST(ConnectorReporters, UsbCControllerUuid) {
  useDevice("tallypad-lite");
  auto r = ask("USBCController");
  EXPECT_TRUE(r.attrs["UUID"].is_null());  // not UTF-8
  EXPECT_EQ(r.attrs["deviceID"], "AQI=");
  useDevice("tallypad-lite", R"({"registry": [{"name": "NorrowUSBCController", "class": "U"}]})");
  EXPECT_TRUE(ask("USBCController").attrs.empty());
}

TEST(WirelessAndStorage, WifiBluetoothStorage) {
  useDevice("tallypad-lite", R"({"libraries": ["Radiolink"]})");
  auto w = ask("WiFi");
  EXPECT_FALSE(w.present);  // no devices listed
  EXPECT_EQ(w.attrs["wifiAddress"], "02:00:00:00:00:01");
  EXPECT_FALSE(has(w.attrs, "serialNumber"));
  EXPECT_EQ(ask("Storage").attrs["serialNumber"], "NNS2-000981");
  useDevice("tallypad-lite", R"({"libraries": ["Radiolink"], "wifi": {"clientFails": true}})");
  EXPECT_FALSE(ask("WiFi").present);
  EXPECT_EQ(logged("WiFiManagerClientCreate failed", PC_LOG_ERROR), 1);
}

TEST(LogvistaReporter, SnapshotKeys) {
  useDevice("tallyphone-pro");
  auto a = ask("Software:Logvista").attrs;
  EXPECT_EQ(a["EnhancedLoggingStatus"], 2);
  EXPECT_EQ(a["EnhancedLoggingStartDate"], "2024-12-01T00:00:00Z");
  EXPECT_EQ(a["EnhancedLoggingQueue"].size(), 1u);
  EXPECT_EQ(a["EnhancedLoggingQueue"][0]["EnhancedLoggingQueueEntryType"], "fulldiag");
  EXPECT_EQ(a["EnrollmentTicketNumber"], "TKT-000123");
  useDevice("tallypad-lite");
  a = ask("Software:Logvista").attrs;
  EXPECT_FALSE(has(a, "EnhancedLoggingStartDate"));
  EXPECT_FALSE(has(a, "EnhancedLoggingEndDate"));
  EXPECT_EQ(a["EnhancedLoggingQueue"], nlohmann::ordered_json::array());
  useDevice("tallypad-lite", R"({"logvista": {"queue": null}})");
  EXPECT_FALSE(has(ask("Software:Logvista").attrs, "EnhancedLoggingQueue"));
}

TEST(ChipReporters, SerialNumbersAndHowTheyAreMissing) {
  useDevice("tallyphone-pro");
  struct Case {
    const char* id;
    const char* key;
    const char* value;
  } cases[] = {{"ALS", "serialNumber", "ALS7730019Q"},        {"Ridgekey", "serialNumber", "GLW00981"},
               {"Cointap", "serialNumber", "04A1B2C3D4E5F6"}, {"Audio:HapticEngine", "arcSerialNumber", "ARC5860Q11"},
               {"WiFi", "serialNumber", "WB0099887"},         {"Bluetooth", "bluetoothAddress", "a4:83:e7:12:34:57"}};
  for (auto& c : cases) EXPECT_EQ(ask(c.id).attrs[c.key], c.value) << c.id;
  useDevice("tallyphone-pro",
            R"({"capabilities": {"GellowSerialNumber": null, "WirelessBoardSnum": null, "BluetoothAddress": null},
    "secureElement": {"serialNumber": null}, "registry": [{"name": "product", "class": "P", "properties": {"ambient-light-sensor-serial-num": ""}},
    {"name": "vantorp", "class": "NorrowVantorpControl"}]})");
  for (auto& c : cases) {
    auto r = ask(c.id);
    if (std::string(c.id) == "Bluetooth")
      EXPECT_TRUE(r.attrs[c.key].is_null());
    else
      EXPECT_FALSE(has(r.attrs, c.key)) << c.id;
  }
}
