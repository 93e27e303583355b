/*
 * These tests check the Battery:Internal report and, at the end, DgShutdownLog by itself. The
 * report draws on the registry, power sources, battery history queries and power-log queries, and
 * the tests take these away, delay them or fill them with odd values one group at a time. What a
 * key does when its source fails differs by key: it may be absent, null, -1, false or an empty
 * container. Timing checks show that the power-log queries overlap and share one bound, while
 * history time-outs add up.
 */
#include "DgShutdownLog.h"
#include "harness.h"

using namespace tstest;

TEST(BatteryReporter, FullReportKeysAndOrder) {
  useDevice("tallyphone-pro");
  auto r = ask("Battery:Internal");
  ASSERT_TRUE(r.present);
  auto& a = r.attrs;
  EXPECT_EQ(a["serialNumber"], "F8Y2451K0QRJ1LVA3");
  EXPECT_EQ(a["fullChargeCapacity"], 3050);
  EXPECT_EQ(a["lifetimeDataRaw"], "ABEiM0RVZneImQ==");
  EXPECT_EQ(a["cycleCountHistory"]["histogram"], "AQL/");  // data values become Base64 text
  // The three maps are wired, wireless and discharging, as the messages in
  // LateAndMissingHistoryAnswers name them.
  EXPECT_EQ(a["heatMap"].size(), 3u);
  EXPECT_EQ(a["inductiveChargingParameters"]["CoilTemperatureLimit"], 41);
  EXPECT_EQ(a["currentBatteryLevel"], "87");
  EXPECT_EQ(a["fullChargeCapacityAvg"], 3055);
  EXPECT_EQ(a["temperatureMin"], 12.0);
  EXPECT_EQ(a["upoStepper"]["metrics"][0]["BatteryShutdownTimestamp"], "2024-11-02T08:15:00Z");
  EXPECT_EQ(a["batteryConfig"]["Chem"], "AgM=");  // the last config, encoded
  ASSERT_EQ(a["shutdownLog"].size(), 1u);
  EXPECT_EQ(a["shutdownLog"][0]["timestamp"], "2024-10-01T07:00:00Z");
  // Zero is a real count and is reported, whereas -1 makes the key disappear, as a later test
  // shows.
  EXPECT_EQ(a["batteryCellDisconnectCount"], 0);
  EXPECT_EQ(a["authPassed"], "yes");
  EXPECT_EQ(a["fdrValidationStatus"], "ok");  // the battery relay, not the top module's
  EXPECT_EQ(a["chipId"], "yv4AQg==");
  EXPECT_EQ(a["fbsn"], "FBSN12345");
  EXPECT_EQ(a["maximumCapacityPercent"], 92);
  EXPECT_EQ(a["perfMitigationState"], 2);
  EXPECT_EQ(a["chemID"], 5);
  auto keys = r.dict->allKeys();
  // A missing key gets the position keys.size(), so each comparison below also needs its left-hand
  // key to exist.
  auto pos = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  EXPECT_LT(pos("serialNumber"), pos("cycleCountHistory"));
  // Power-log answers may come in a different order from run to run of the tasks, but their keys
  // must keep this order in the report.
  EXPECT_LT(pos("upoCount"), pos("shutdownLog"));
  EXPECT_LT(pos("shutdownLog"), pos("fullChargeCapacityMax"));
  EXPECT_LT(pos("batteryConfig"), pos("batteryCellDisconnectCount"));
  // The power-log tasks ran side by side: the slowest (150 ms) sets the pace, not the sum.
  EXPECT_LT(virtualSeconds(), 0.04 + 0.03 + 0.2 + 0.01);
}

TEST(BatteryReporter, MissingValuesFallBackAsEachKeySays) {
  useDevice("tallypad-lite");
  auto r = ask("Battery:Internal");
  auto& a = r.attrs;
  EXPECT_TRUE(r.present);  // "Serial" is the second serial property
  EXPECT_EQ(a["lifetimeDataRaw"], "");
  EXPECT_FALSE(has(a, "cycleCountHistory"));  // no system management controller
  EXPECT_FALSE(has(a, "heatMap"));
  EXPECT_FALSE(has(a, "inductiveChargingParameters"));
  // Capacities fall back to -1, whether the value is missing or not a number, while temperatures
  // fall back to null.
  EXPECT_EQ(a["fullChargeCapacityMin"], -1);
  EXPECT_EQ(a["fullChargeCapacityAvg"], -1);  // not a number
  // On a JSON object, operator[] creates a null for a key that is not there, so is_null() accepts
  // both a null and a missing key. Use has() where absence itself matters.
  EXPECT_TRUE(a["temperatureMin"].is_null());
  EXPECT_TRUE(a["upoStepper"]["state"].is_null());
  EXPECT_EQ(a["upoStepper"]["metrics"], nlohmann::ordered_json::array());
  EXPECT_FALSE(has(a, "batteryConfig"));  // that query never answered: its keys are absent
  // Unlike batteryConfig, the shutdown log keeps its key when there is no data and holds an empty
  // array.
  EXPECT_EQ(a["shutdownLog"], nlohmann::ordered_json::array());
  EXPECT_EQ(logged("BatteryShutdownData is empty"), 1);
  EXPECT_FALSE(has(a, "batteryCellDisconnectCount"));
  EXPECT_TRUE(a["fbsn"].is_null());  // no zero byte
  EXPECT_EQ(a["serviceBatteryWarning"], -1);
  EXPECT_EQ(a["perfMitigationState"], 0);
  EXPECT_EQ(
      logged("DwPS query failed, cannot gather power source information in ComponentBatteryInternalBase", PC_LOG_FAULT),
      1);
  EXPECT_TRUE(a["authPassed"].is_null());
  EXPECT_EQ(a["isTrusted"], false);
  EXPECT_EQ(a["deviceSupportsBatteryAuth"], false);
  // The join is bounded: the query that never answers costs the bound, not for ever.
  EXPECT_NEAR(virtualSeconds(), 30.0, 0.01);
}

TEST(BatteryReporter, SerialOfThreeCharactersIsNotPresentAndAnEmptyFirstLookIsRetried) {
  // This registry has no gauge node, so no serial number is found. The failed look must not be
  // remembered, or the next step would stay not present.
  useDevice("tallyphone-pro", R"({"registry": [{"name": "b", "class": "NorrowCharger"}]})");
  EXPECT_FALSE(ask("Battery:Internal").present);
  useDevice("tallyphone-pro");  // the gauge's node appears later
  EXPECT_TRUE(ask("Battery:Internal").present);
  // A three-character serial read afresh would give not present, as ShortSerialIsNotPresent shows,
  // so presence here proves that the earlier serial was kept. The kept value outlives useDevice,
  // so tests that supply their own serial must start before any has been found.
  useDevice(
      "tallyphone-pro",
      R"({"registry": [{"name": "b", "class": "DwPMPowerSource", "properties": {"BatterySerialNumber": "ZZZ"}}]})");
  EXPECT_TRUE(ask("Battery:Internal").present);  // once found, the serial number is kept
}

TEST(BatteryReporter, ShortSerialIsNotPresent) {
  useDevice(
      "tallyphone-pro",
      R"({"registry": [{"name": "b", "class": "DwPMPowerSource", "properties": {"BatterySerialNumber": "ABC"}}]})");
  auto r = ask("Battery:Internal");
  EXPECT_FALSE(r.present);
  // The short serial is still reported, and only the presence flag rejects it.
  EXPECT_EQ(r.attrs["serialNumber"], "ABC");
}

TEST(BatteryReporter, LateAndMissingHistoryAnswers) {
  // Four failures are set up: a cycle count that answers at 11 s against a 10 s limit, a wired map
  // that never answers, a wireless map with error status 5, and a discharging map whose raw bytes
  // cannot be serialised.
  useDevice("tallyphone-pro", R"({"powerManagement": {
    "cycleCount": {"delayMs": 11000, "answer": {"batteryCycleCountData": {"a": 1}}},
    "heatMap": {"0": {"never": true}, "1": {"status": 5, "answer": {}},
                "2": {"answer": {"batteryHeatMapData": {"raw": "$hex:01"}}}}}})");
  auto r = ask("Battery:Internal");
  EXPECT_FALSE(has(r.attrs, "cycleCountHistory"));
  EXPECT_EQ(logged("DwPM cycle count history query timed out", PC_LOG_ERROR), 1);
  // With all three maps lost the heatMap key stays as an empty object, whereas the timed-out cycle
  // count leaves no key at all.
  EXPECT_EQ(r.attrs["heatMap"], nlohmann::ordered_json::object());
  EXPECT_EQ(logged("DwPM heat map query timed out for: wired", PC_LOG_ERROR), 1);
  EXPECT_EQ(logged("Fetching heat map resulted in error [wireless]: 0x5", PC_LOG_ERROR), 1);
  // The override supplies only raw, so the bins in this message come from the device profile.
  EXPECT_EQ(logged("Could not serialize heat map [discharging]: {batteryHeatMapData = {bins = ((5)), raw = <01>}}",
                   PC_LOG_ERROR),
            1);
  // The waits run one after the other, 10 s for the cycle count and 10 s for the wired map, so the
  // total is their sum.
  EXPECT_GE(virtualSeconds(), 20.0);  // two 10 s time-outs
  EXPECT_LT(virtualSeconds(), 21.0);
}

TEST(BatteryReporter, PartlyPresentPowerSourceAndNotSerialisableHistory) {
  // The registry list replaces the profile's list as a whole, so the nodes this test needs, the
  // serial number's included, are spelled out here.
  useDevice("tallyphone-pro", R"({
    "powerSources": [{"Battery Service State": 1, "Maximum Capacity Percent": 80}],
    "powerManagement": {"cycleCount": {"answer": {"batteryCycleCountData": {"when": "$date:2024-01-01T00:00:00Z"}}}},
    "registry": [{"name": "b", "class": "DwPMPowerSource", "properties": {"BatterySerialNumber": "SERIAL1"}},
                 {"name": "smc", "class": "NorrowSMC"},
                 {"name": "charger", "class": "DwPlatformDevice", "properties": {"battery-factory-id": "$hex:31323334353637383930313233343536"}},
                 {"name": "NorrowSmartBattery", "class": "NorrowSB", "properties": {"BatteryCellDisconnectCount": -1}},
                 {"name": "NorrowAuthCPRelay", "class": "NorrowAuthCPRelay", "properties": {"flags": "$hex:00000300", "AuthPassed": "top"}},
                 {"name": "NorrowAuthCPRelay", "class": "NorrowAuthCPRelay", "properties": {"flags": "$hex:00000100", "AuthPassed": "battery"}}]})");
  auto a = ask("Battery:Internal").attrs;
  EXPECT_EQ(a["serviceBatteryWarning"], 1);
  // The power source was found but has no flags entry, so just that value falls back to -1 while
  // its neighbours are kept.
  EXPECT_EQ(a["serviceBatteryFlags"], -1);
  EXPECT_EQ(a["maximumCapacityPercent"], 80);
  // A date cannot be serialised here, in contrast to the data value in the full report, which
  // becomes Base64 text.
  EXPECT_TRUE(a["cycleCountHistory"].is_null());
  EXPECT_TRUE(a["fbsn"].is_null());  // 16 bytes without a zero byte
  EXPECT_FALSE(has(a, "batteryCellDisconnectCount"));
  // Both relays have the same name and class, so only the flags tell them apart: the third byte is
  // 03 in the first and 01 in the second. Taking the first match by name would give "top".
  EXPECT_EQ(a["authPassed"], "battery");  // the second relay carries the battery flag
}

TEST(BatteryReporter, DiagnosticsShellSkipsThePowerLog) {
  useDevice("tallyphone-pro", R"({"bootshellActive": true})");
  auto a = ask("Battery:Internal").attrs;
  // In this mode the keys are left out altogether, not filled with their fallback values.
  for (const char* k : {"shutdownLog", "fullChargeCapacityMax", "temperatureMax", "upoStepper", "batteryConfig"})
    EXPECT_FALSE(has(a, k)) << k;
  // The factory id comes from the registry, not from the power log, so it is still reported.
  EXPECT_TRUE(has(a, "fbsn"));
}

TEST(BatteryReporter, PowerLogAnswersAfterTheBoundAreDropped) {
  // The capacity query answers at 45 s, after the 30 s bound, and the shutdown query never does.
  // The other queries answer in time, and their keys must survive the time-out.
  useDevice("tallyphone-pro", R"({"powerLog": {
    "BatteryQueryForCapacity": {"delayMs": 45000, "answer": {"fullChargeCapacityMax": 1}},
    "BatteryQueryForShutdownData": {"never": true}}})");
  auto r = ask("Battery:Internal");
  EXPECT_FALSE(has(r.attrs, "fullChargeCapacityMax"));
  EXPECT_TRUE(has(r.attrs, "temperatureMax"));
  EXPECT_EQ(r.attrs["shutdownLog"], nlohmann::ordered_json::array());
  // The late task finishes while the report is read; it must not touch it.
  pc_sleep_until(pc_time(PC_TIME_NOW, 60 * PC_NSEC_PER_SEC));
  // The sleep of 60 s takes the clock past the 45 s answer, so the late task has had its chance to
  // write. The check reads the report's own dictionary, where such a write would show.
  EXPECT_FALSE(r.dict->hasKey("fullChargeCapacityMax"));
}

TEST(ShutdownLogFormatter, EntriesKeysAndConversions) {
  // The second entry has neither a timestamp nor UpoReboot and is left out before the formatter is
  // called, so three entries give two results and two calls.
  useDevice("tallyphone-pro", R"({"powerLog": {"BatteryQueryForShutdownData": {"answer": {"BatteryShutdownData": [
    {"BatteryShutdownTimestamp": "$date:2024-01-01T00:00:00Z", "UpoReboot": "1", "RaTable_1": 1, "RaTable_8": 8, "Voltage": "odd"},
    {"UISOC": 4},
    {"BatteryShutdownTimestamp": "$date:2024-01-02T00:00:00Z", "UpoReboot": 2}]}}}})");
  auto log = BqMutArr();
  int formatted = 0;
  std::make_shared<DgShutdownLog>()->addShutdownLogToArray(log, [&](const Id& e) {
    formatted++;
    return e;
  });
  ASSERT_EQ(log->count(), 2u);
  EXPECT_EQ(formatted, 2);
  auto* first = AsDictionary(log->objectAtIndex(0));
  // The entry supplies five values yet has 24 keys, because values it lacks are still given a key.
  EXPECT_EQ(first->count(), 24u);
  // The text "1" is not taken as a number and gives null, while the number 2 in the last entry
  // becomes true.
  EXPECT_TRUE(IsNull(first->objectForKey("upoReboot")));
  EXPECT_TRUE(BqEqual(first->objectForKey("voltage"), BqStr("odd")));  // passed through unchanged
  auto* ra = AsArray(first->objectForKey("rawRaData"));
  // The array has 15 places whatever the input holds. RaTable_n goes to index n - 1, so RaTable_8
  // is at index 7, and the missing RaTable_7 leaves null at index 6.
  ASSERT_EQ(ra->count(), 15u);
  EXPECT_TRUE(IsNull(ra->objectAtIndex(6)));
  EXPECT_TRUE(BqEqual(ra->objectAtIndex(7), BqNum(8)));
  EXPECT_EQ(AsArray(first->objectForKey("averageCurrentSamples"))->count(), 20u);
  auto* second = AsDictionary(log->objectAtIndex(1));
  EXPECT_TRUE(BqEqual(second->objectForKey("upoReboot"), BqBool(true)));
  EXPECT_TRUE(BqEqual(second->objectForKey("timestamp"), BqStr("2024-01-02T00:00:00Z")));
}

TEST(ShutdownLogFormatter, EmptyMissingAndUnansweredLists) {
  struct Case {
    const char* answer;
    // A null pointer means that the case checks for no message of its own.
    const char* log;
  } cases[] = {{R"({"answer": {"BatteryShutdownData": []}})", nullptr},
               {R"({"answer": {"BatteryShutdownData": null}})", "BatteryShutdownData is empty"},
               {R"({"answer": null})", "[ERROR] BatteryQueryForShutdownData returned nil"}};
  for (auto& c : cases) {
    useDevice("tallyphone-pro", std::string(R"({"powerLog": {"BatteryQueryForShutdownData": )") + c.answer + "}}");
    auto log = BqMutArr();
    std::make_shared<DgShutdownLog>()->addShutdownLogToArray(log, [](const Id& e) { return e; });
    EXPECT_EQ(log->count(), 0u);
    // The right side is a bool compared with a count: 1 for the null list and 0 for the other two.
    // Testing c.log first matters, because std::string must not be built from a null pointer.
    EXPECT_EQ(logged("BatteryShutdownData is empty"), c.log && std::string(c.log) == "BatteryShutdownData is empty");
    if (c.log) {
      EXPECT_EQ(logged(c.log), 1) << c.answer;
    }
  }
}
