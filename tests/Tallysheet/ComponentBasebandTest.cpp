/*
 * The tests load a simulated device with useDevice, ask for the Baseband report and check its
 * presence flag, attributes and log lines. A second JSON argument changes only the parts of the
 * device profile that it names. The slow cases cover two separate waits, one for the radio's
 * health answer, which decides presence, and one for the call statistics, which does not.
 */
#include "harness.h"

using namespace tstest;

TEST(BasebandReporter, HealthyRadioWithEmbeddedSim) {
  useDevice("tallyphone-pro");
  auto r = ask("Baseband");
  EXPECT_TRUE(r.present);
  auto& a = r.attrs;
  EXPECT_EQ(a["imei"], "356938035643809");
  EXPECT_EQ(a["eUICCChipID"], "89049032005008882600017633");
  EXPECT_EQ(a["eUICC"], "iQSQMgA=");
  EXPECT_EQ(a["eUICCFwUpdateOperationMode"], "2");
  EXPECT_EQ(a["secondSimStatus"], "SIMStatusNotInserted");
  EXPECT_EQ(a["hasBaseband"], true);
  EXPECT_EQ(a["serialNumber"], "BB-77A1-0042");
  EXPECT_EQ(a["callStatistics"]["callsPlaced"], 411);
  // logged() returns a count, so this also fails if one report reads the IMEI twice.
  EXPECT_EQ(logged("-[ComponentBaseband IMEI]"), 1);
}

TEST(BasebandReporter, NoChipIdNoEmbeddedSimKeys) {
  // The null values take the chip details and unique id out of the profile, and the keys built
  // from them must then be absent rather than null.
  useDevice("tallyphone-pro",
            R"({"capabilities": {"FirmwarePreflightInfo": {"EUICCChipID": null}, "BasebandUniqueId": null},
                                  "bootshellActive": true})");
  auto r = ask("Baseband");
  for (const char* k : {"eUICCChipID", "eUICC", "eUICCFwUpdateCurrentVersion", "eUICCFwUpdateGoldFwMac",
                        "eUICCFwUpdateLoaderVersion", "eUICCFwUpdateOperationMode", "serialNumber"})
    EXPECT_FALSE(has(r.attrs, k)) << k;
  EXPECT_TRUE(r.attrs["callStatistics"].is_null());  // diagnostics shell
}

TEST(BasebandReporter, UnhealthyRadioLogsItsError) {
  useDevice("tallyphone-pro",
            R"({"telephony": {"radioBootHealth": {"healthy": false, "error": "radio stuck in reset"}}})");
  EXPECT_FALSE(ask("Baseband").present);
  EXPECT_EQ(logged("Error Domain=CellwerkErrorDomain Code=-1 \"radio stuck in reset\"", PC_LOG_ERROR), 1);
}

TEST(BasebandReporter, RadioThatAnswersLateOrNeverIsNotPresent) {
  for (const char* described : {R"({"never": true})", R"({"healthy": true, "delayMs": 45000})"}) {
    // The health wait ends after 30 s, so an answer due at 45 s gives the same result as one that
    // never comes, even though it says healthy.
    useDevice("tallyphone-pro", std::string(R"({"telephony": {"radioBootHealth": )") + described + "}}");
    double t0 = virtualSeconds();
    auto r = ask("Baseband");
    EXPECT_FALSE(r.present) << described;
    EXPECT_NEAR(virtualSeconds() - t0, 30.0, 0.1) << described;
    EXPECT_FALSE(has(r.attrs, "eUICCChipID")) << described;
  }
}

TEST(BasebandReporter, LateCompletionDoesNotReachTheReporter) {
  // The health wait gives up at 30 s and the 2 s for the call statistics carries the clock past 31
  // s, so the late health answer arrives while the report is still being built.
  useDevice("tallyphone-pro", R"({"telephony": {"radioBootHealth": {"healthy": true, "delayMs": 31000}},
                                  "callStatistics": {"delayMs": 2000, "answer": {"n": 1}}})");
  auto a = tshost::ask(tshost::parseIdentity("Baseband"));
  EXPECT_FALSE(a.present);
  // By now the late health answer has come (31 s); the report read after it has no preflight values.
  EXPECT_GT(virtualSeconds(), 31.0);
  EXPECT_FALSE(a.attributes->hasKey("eUICCChipID"));
}

TEST(BasebandReporter, CallStatisticsThatNeverComeAreBounded) {
  useDevice("tallyphone-pro", R"({"callStatistics": {"never": true}})");
  double t0 = virtualSeconds();
  auto r = ask("Baseband");
  // Missing statistics cost only their own key, and the radio still counts as present.
  EXPECT_TRUE(r.present);
  EXPECT_TRUE(r.attrs["callStatistics"].is_null());
  EXPECT_EQ(logged("Call statistics did not come in time", PC_LOG_ERROR), 1);
  EXPECT_LT(virtualSeconds() - t0, 61.0);
}
