#include "Plinthlib/BqFiles.h"
#include "harness.h"

using namespace tstest;

TEST(SystemReporter, IdentityDatesAndFlags) {
  useDevice("tallyphone-pro");
  auto r = ask("System");
  ASSERT_TRUE(r.present);
  auto& a = r.attrs;
  EXPECT_EQ(a["ecid"], "1af9e3b7ab002e");
  EXPECT_EQ(a["deviceSerialNumber"], "HX7QW2K9L1");
  EXPECT_EQ(a["serialNumber"], a["deviceSerialNumber"]);
  EXPECT_EQ(a["deviceColor"], "1");
  EXPECT_EQ(a["diagnosticsBuild"], "1042.7");
  EXPECT_EQ(a["diagnosticsVersion"], "10.4");
  EXPECT_EQ(a["systemVersion"], "18.2");
  EXPECT_EQ(a["marketingVersion"], "18.2");
  EXPECT_EQ(a["lastRestoreDate"], "2024-09-20T10:00:00Z");
  EXPECT_EQ(a["lastUpdateDate"], "2024-12-10T21:30:00Z");
  EXPECT_EQ(a["lastEraseDate"], "2024-09-20T09:58:00Z");
  EXPECT_EQ(a["setupCompletedDate"], "2024-09-20T10:42:00Z");
  EXPECT_EQ(a["localTimeZone"], "Europe/Lisbon");
  EXPECT_TRUE(a["localTime"].is_string());
  EXPECT_EQ(a["isBetaBuild"], true);
  EXPECT_EQ(a["analyticsEnabled"], true);
  EXPECT_EQ(a["demoActivated"], true);  // flags 6
  EXPECT_EQ(a["pointOfSaleActivated"], true);
  EXPECT_EQ(a["carrierName"], "Northwind Mobile");
  EXPECT_EQ(a["carrierName2"], "Blue Lake");
  EXPECT_EQ(a["carrierBundleVersion"], "58.0.1");
  EXPECT_EQ(a["qmrsID"], "QMRS-5B8C-11");
  EXPECT_EQ(a["mediaID"], "MEDIA-0F3E-22");
  EXPECT_EQ(a["inDiagnosticsMode"], false);
  EXPECT_EQ(a["currentUsageTime"], "5400.5");
  EXPECT_EQ(a["currentStandbyTime"], "86400");
  EXPECT_EQ(a["isPasscodeSet"], true);
  double up = std::stod(a["systemUptime"].get<std::string>());
  EXPECT_GT(up, 0.0);
  EXPECT_EQ(logged("-[ComponentSystemBase lastRestoreDate]", PC_LOG_DEFAULT), 1);
}

TEST(SystemReporter, FallbacksOfAThinDevice) {
  useDevice("tallypad-lite");
  auto a = ask("System").attrs;
  EXPECT_EQ(a["systemUptime"], "0");    // boot time unreadable
  EXPECT_FALSE(has(a, "deviceColor"));  // "unknown"
  EXPECT_TRUE(a["deviceName"].is_null());
  EXPECT_TRUE(a["lastRestoreDate"].is_null());
  EXPECT_FALSE(has(a, "localTimeZone"));
  EXPECT_FALSE(has(a, "demoActivated"));
  EXPECT_EQ(
      logged(
          "Could not get activation record with error: Error Domain=RqzErrorDomain Code=-1 \"record store is locked\""),
      1);
  EXPECT_TRUE(a["carrierName"].is_null());
  EXPECT_EQ(a["isBetaBuild"], false);
  EXPECT_EQ(a["currentUsageTime"], "-1");
  EXPECT_EQ(a["storeDemoModeEnabled"], false);
}

TEST(SystemReporter, OneSimFlagsOneAndTheDiagnosticsShell) {
  useDevice("tallyphone-pro",
            R"({"bootshellActive": true, "activationRecord": {"record": {"DeviceConfigurationFlags": 1}},
    "telephony": {"providers": [{"service": "1", "carrierName": "Solo"}]}, "metrics": null})");
  auto a = ask("System").attrs;
  EXPECT_EQ(a["carrierName"], "Solo");
  EXPECT_TRUE(a["carrierName2"].is_null());
  EXPECT_EQ(a["demoActivated"], false);
  EXPECT_EQ(a["pointOfSaleActivated"], false);
  EXPECT_EQ(a["inDiagnosticsMode"], true);
  for (const char* k : {"currentStandbyTime", "currentUsageTime", "isPasscodeLocked", "isPasscodeSet"})
    EXPECT_FALSE(has(a, k)) << k;
  // The identifiers' 14-day expiry is written even though none came back.
  EXPECT_TRUE(a["qmrsID"].is_null());
  Id expiry = BqPreferences::copyAppValue("MediaIDsExpirationDate", "com.norrow.Diagnostics");
  ASSERT_TRUE(AsDate(expiry));
  Id now = BqDate::now();
  EXPECT_NEAR(AsDate(expiry)->timeIntervalSince1970() - AsDate(now)->timeIntervalSince1970(), 1209600.0, 5.0);
}
