/*
 * The tests cover the display, touch and proximity reports, and use WkdTamble and
 * PvProximityManager directly for what the reports do not show. Canned registry methods and touch
 * reports supply raw bytes, and the expected values follow from their little-endian layout. Other
 * cases take away the source a reporter looks at first, to show when a second one makes the part
 * present and when nothing does.
 */
#include "PvProximityManager.h"
#include "WkdTamble.h"
#include "harness.h"

using namespace tstest;

namespace {
// Builds a registry whose EEPROM driver answers for regions 0 and 1: method 2 returns the region's
// size and method 1 its bytes. The sizes are pasted in without quotes, so they must be the text of
// a JSON number, while the contents are quoted "$hex:" strings.
std::string eeprom(const std::string& size0, const std::string& r0, const std::string& size1, const std::string& r1) {
  return R"({"registry": [{"name": "lcd", "class": "P"}, {"name": "touch-eeprom", "class": "NorrowEmbeddedTouchEEPROMDriver",
    "userClient": {"methods": {"2": {"byInput": {"0": {"scalars": [)" +
         size0 + R"(]}, "1": {"scalars": [)" + size1 + R"(]}}}, "1": {"byInput": {"0": {"struct": ")" + r0 +
         R"("}, "1": {"struct": ")" + r1 + R"("}}}}}}]})";
}
}  // namespace

TEST(DisplayReporter, FullDeviceRecordsZoomAndTopModule) {
  useDevice("tallyphone-pro");
  auto r = ask("Display");
  EXPECT_TRUE(r.present);
  auto& a = r.attrs;
  EXPECT_EQ(a["isZoomed"], true);  // last canvas 960 x 2079 = 320*3 x 693*3
  EXPECT_EQ(a["serialNumber"], "DPN00124");
  auto& bim1 = a["BIM"]["BIM1"];
  EXPECT_EQ(bim1["version"], 2);
  EXPECT_EQ(bim1["timestamp"], 1);
  EXPECT_EQ(bim1["scoreMed"], (nlohmann::ordered_json{20, 21, 22}));
  EXPECT_EQ(bim1["crc"], 0x12345678);
  EXPECT_TRUE(a["BIM"]["BIM2"].is_null());           // region 1 erased
  EXPECT_EQ(a["fdrValidationStatus"], "validated");  // the top module's relay
  EXPECT_EQ(a["chipId"], "3q2+7wAR");
}

TEST(DisplayReporter, ShortRegionErasedRegionAndOversizedRegion) {
  // Region 0: 20 bytes (scores past byte 20 and the check value read 0); region 1: claims 1 GB.
  useDevice("tallyphone-pro",
            eeprom("20", "$hex:03 07 0500000000000000 0100 0200 0300 0400 0500", "1073741824", "$hex:00"));
  auto a = ask("Display").attrs;
  auto& b = a["BIM"]["BIM1"];
  EXPECT_EQ(b["version"], 3);
  EXPECT_EQ(b["timestamp"], 5);
  // The region holds 1 + 1 + 8 bytes before the scores, then the 16-bit values 1 to 5, which end
  // at byte 20. The first three come before scoreMed, so it gets 4, 5 and a zero for the part that
  // was not supplied.
  EXPECT_EQ(b["scoreMed"], (nlohmann::ordered_json{4, 5, 0}));
  EXPECT_EQ(b["scoreMax"], (nlohmann::ordered_json{0, 0, 0}));
  EXPECT_EQ(b["crc"], 0);
  // A refused allocation loses only its own region, and BIM1 is still reported beside the null.
  EXPECT_TRUE(a["BIM"]["BIM2"].is_null());
  EXPECT_EQ(logged("Failed to malloc 1073741824 bytes", PC_LOG_ERROR), 1);

  useDevice("tallyphone-pro", eeprom("0", "$hex:00", "8", "$hex:ffffffffffffffff"));
  a = ask("Display").attrs;
  // With region 0 empty and region 1 all ff there is no usable record, so the whole BIM key is
  // dropped instead of holding two nulls.
  EXPECT_FALSE(has(a, "BIM"));
  EXPECT_EQ(logged("The returned regions size was 0. This device likely has TouchEEPROM FACTORY_DATA misconfigured."),
            1);
  EXPECT_EQ(logged("Invalid BIM data retrieved. This unit likely has not run long enough to have dumped BIM data to "
                   "the EEPROM."),
            1);
}

TEST(DisplayReporter, PresenceByEdpAndZoomGeometryOfThree) {
  useDevice("tallypad-lite");
  auto r = ask("Display");
  EXPECT_TRUE(r.present);
  EXPECT_EQ(r.attrs["isZoomed"], false);
  EXPECT_FALSE(has(r.attrs, "serialNumber"));
  EXPECT_EQ(logged("Unable to create the NorrowEmbeddedTouchEEPROMDriver service"), 1);
  // With neither an LCD node nor the lite device's own registry entries, nothing marks the display
  // as present.
  useDevice("tallypad-lite", R"({"registry": [{"name": "panel", "class": "X"}]})");
  EXPECT_FALSE(ask("Display").present);
  EXPECT_EQ(logged("LCD NOT found.", PC_LOG_ERROR), 1);
}

TEST(TouchReporters, CriticalErrorsAndResetCount) {
  useDevice("tallyphone-pro");
  auto p = ask("Pressense");
  EXPECT_TRUE(p.present);
  auto errors = p.attrs["Errors"].get<std::vector<std::string>>();
  // Sorting keeps the test independent of the order in which the errors are listed.
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"EEPROM header invalid.", "Prox critical error."}));
  int found = 0;
  // rfind with position 0 matches only at the start of the text, so this counts the records that
  // begin with the prefix, one for each error.
  for (auto& rec : pc_log_records()) found += rec.text.rfind("Found Tamble critical error: ", 0) == 0;
  EXPECT_EQ(found, 2);
  EXPECT_EQ(ask("MultiTouch").attrs["multitouchResetCount"], 2);

  useDevice("tallypad-lite");  // word 0, no force, no reset count
  auto lite = ask("Pressense");
  EXPECT_FALSE(lite.present);
  EXPECT_FALSE(has(lite.attrs, "Errors"));
  auto mt = ask("MultiTouch");
  EXPECT_FALSE(mt.present);
  EXPECT_TRUE(mt.attrs["multitouchResetCount"].is_null());
}

TEST(TouchReporters, ControllerHelperReportsAndCommands) {
  useDevice(
      "tallyphone-pro",
      R"({"multitouch": {"reports": {"45": "$hex:10", "196": "$hex:000102030405060708090a0b0c0d0e0f101112131415161718191a1b78563412ff"}}})");
  auto t = WkdTamble::create();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->scheduleSystemWake(60));
  auto w = FpDeviceWrittenReports(t->tambleDevice());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].first, 244u);
  // The delay is sent in milliseconds with the low byte first: 60 s is 60000, or 0xEA60, which
  // gives 60 EA after the command byte 40.
  EXPECT_EQ(w[0].second, (std::vector<uint8_t>{0x40, 0x60, 0xEA}));
  uint32_t word = 0;
  EXPECT_EQ(t->criticalErrorSet(&word)->size(), 2u);
  // Bits 0 and 19 are set, which agrees with the two errors in the set.
  EXPECT_EQ(word, 0x00080001u);
  // In report 196 the bytes 00 to 1b fill offsets 0 to 27, so the count is read from offset 28,
  // where 78 56 34 12 is 0x12345678 in little-endian order.
  EXPECT_EQ(t->getRundelReferenceSignalEvents(), 0x12345678u);
  EXPECT_TRUE(t->isRundel());  // version 0xd0a has a "d"
  EXPECT_TRUE(t->proxErrorDetected());
  EXPECT_TRUE(BqEqual(t->getRundelSiliconVersion(), BqStr("A0")));
  Id err = t->getRundelError();
  ASSERT_TRUE(AsData(err));
  w = FpDeviceWrittenReports(t->tambleDevice());
  EXPECT_EQ(w.back().first, 0x2Cu);  // the "A0" error-read command
  EXPECT_EQ(w.back().second, (std::vector<uint8_t>{0x58, 0xC1, 0x01, 0x00, 0x00, 0x94, 0x00, 0x00}));
}

TEST(ProximityReporter, RegistryEntryOrControllerRegion) {
  useDevice("tallyphone-pro");
  EXPECT_TRUE(ask("ProximitySensor").present);
  // An empty registry rules out the first source, so presence can now come only from the touch
  // controller.
  useDevice("tallyphone-pro", R"({"registry": []})");
  EXPECT_TRUE(ask("ProximitySensor").present);  // the controller's region type 3
  auto region = PvProximityManager::sharedInstance()->sensorRegion();
  EXPECT_TRUE(BqEqual(AsDictionary(region)->objectForKey("cols"), BqNum(4)));
  int calls = 0;
  auto m = PvProximityManager::sharedInstance();
  EXPECT_TRUE(m->startProximitySensorUpdatesWithHandler([&](uint32_t, Id) { calls++; }));
  // Only one handler can be active. The second start is refused and must not replace the first, or
  // the simulated event would make calls 100 instead of 1.
  EXPECT_FALSE(m->startProximitySensorUpdatesWithHandler([&](uint32_t, Id) { calls += 100; }));
  FpDeviceSimulateProximity(m->deviceRef(), 1);
  EXPECT_EQ(calls, 1);
  // The handler refers to the local variable calls, so updates must stop before the test returns.
  // A second stop has nothing to end and returns false.
  EXPECT_TRUE(m->stopProximitySensorUpdates());
  EXPECT_FALSE(m->stopProximitySensorUpdates());
}

TEST(ProximityReporter, NeitherEntryNorRegion) {
  // This device has neither of the two sources, so the fallback must not report a sensor by
  // default.
  useDevice("tallypad-lite");
  EXPECT_FALSE(ask("ProximitySensor").present);
}
