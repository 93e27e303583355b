/*
 * These tests ask for the camera and strobe reports by id and check their serial numbers and
 * presence. Presence needs both the device capability and the driver, and the tests remove one or
 * the other. The cases with a replaced registry show which property or driver generation wins and
 * how unreadable or missing serials are reported.
 */
#include "harness.h"

using namespace tstest;

TEST(CameraReporters, EveryModuleOfTheFullDevice) {
  useDevice("tallyphone-pro");
  struct Case {
    const char* id;
    const char* serial;
  } cases[] = {{"Camera:Rear", "RCM82410A1QK7RF2B"},          {"Camera:RearSuperWide", "RCM82410B7XQ2LT9C"},
               {"Camera:RearTelephoto", "RCM82410C3PZ8WM4D"}, {"Camera:RearIR", "BRN0417762A90QX1E"},
               {"Camera:Front", "FCM55012K9JH3VB7F"},         {"Camera:FrontIR", "FIR99120Q4LS8DN2G"},
               {"Strobe:FrontSLP", "SLP31007M2RT6YC5H"}};
  for (auto& c : cases) {
    auto r = ask(c.id);
    EXPECT_TRUE(r.present) << c.id;
    EXPECT_EQ(r.attrs["serialNumber"], c.serial) << c.id;
  }
  auto ir = ask("Camera:FrontIR");
  EXPECT_EQ(ir.attrs["sensorSerialNumber"], "ChssPU5fYHGCk6S1xtfo+QE=");
  auto slp = ask("Strobe:FrontSLP");
  EXPECT_EQ(slp.attrs["flexDisconnected"], false);
  EXPECT_EQ(slp.attrs["serialNumberMismatch"], true);
  // The vector comparison fixes the order of the keys as well as their names, and allows no extra
  // key.
  EXPECT_EQ(slp.dict->allKeys(),
            (std::vector<std::string>{"serialNumber", "flexDisconnected", "serialNumberMismatch"}));
}

TEST(CameraReporters, GenerationOrderMissingAndBadSerials) {
  // The isp10 node stands first in this registry, so getting GEN9 shows that the reporter's own
  // order of generations decides, not the order of the nodes.
  useDevice("tallyphone-pro", R"({"registry": [
    {"name": "isp10", "class": "NorrowVodoCamIn", "properties": {"BackCameraModuleSerialNumString": "GEN10"}},
    {"name": "isp9", "class": "NorrowVanoCamIn", "properties": {
       "BackCameraModuleSerialNumString": "GEN9", "FrontCameraModuleSerialNumString": "$hex:41ff42",
       "GrevaksSNUM": "$hex:0102"}},
    {"name": "tarlo", "class": "NorrowTarlo", "properties": {"tarlo-b2b-unplug-detected": "$hex:01"}}]})");
  EXPECT_EQ(ask("Camera:Rear").attrs["serialNumber"], "GEN9");  // the list's first generation wins
  auto front = ask("Camera:Front");
  // The bytes 41 ff 42 cannot be text, since ff never occurs in UTF-8. The property exists, so the
  // module still counts as present with a null serial.
  EXPECT_TRUE(front.present);
  EXPECT_TRUE(front.attrs["serialNumber"].is_null());  // not UTF-8
  auto rearIR = ask("Camera:RearIR");
  EXPECT_FALSE(rearIR.present);  // driver class exists, serial missing
  // A missing serial gives an empty string here, not the null used for one that cannot be decoded.
  EXPECT_EQ(rearIR.attrs["serialNumber"], "");
  auto ir = ask("Camera:FrontIR");
  EXPECT_EQ(ir.attrs["sensorSerialNumber"], "AQI=");  // the second sensor property
  EXPECT_EQ(ask("Strobe:FrontSLP").attrs["flexDisconnected"], true);
}

TEST(CameraReporters, CapabilityAndDriverAreBothNeeded) {
  // Only the capability is switched off and the telephoto driver stays in the registry, so the
  // driver alone must not be enough.
  useDevice("tallyphone-pro", R"({"capabilities": {"RearTelephotoCameraCapability": false}})");
  EXPECT_FALSE(ask("Camera:RearTelephoto").present);
  EXPECT_TRUE(ask("Camera:RearSuperWide").present);
  useDevice("tallypad-lite");
  EXPECT_FALSE(ask("Camera:RearSuperWide").present);
  auto slp = ask("Strobe:FrontSLP");
  EXPECT_FALSE(slp.present);
  // Without the module the mismatch flag is false, not null or absent.
  EXPECT_EQ(slp.attrs["serialNumberMismatch"], false);
}
