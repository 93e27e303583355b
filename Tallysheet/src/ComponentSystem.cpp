// The device as a whole: identity, software, dates, flags, carrier and usage.
#include <cstdio>

#include "BootshellServices/BootshellServices.h"
#include "Cellwerk/Cellwerk.h"
#include "ComponentBase.h"
#include "Devwerk/Devwerk.h"
#include "Enrolrec/Enrolrec.h"
#include "Faultlog/Faultlog.h"
#include "Framepane/Framepane.h"
#include "Metricpost/Metricpost.h"
#include "Plinthlib/BqFiles.h"
#include "Plinthlib/BqSystem.h"
#include "libDevfacts/libDevfacts.h"
#include "plinthc/sysctl.h"

#define TS_TRACE_METHOD(cls, sel) TSLog("%s", "-[" cls " " sel "]")

class ComponentSystemBase : public ComponentBase {
 public:
  bool isPresent() override { return true; }
  void populateAttributes(const Report& r) override;
  static const BqClass* classObject();

  Id systemUptime() {
    TS_TRACE_METHOD("ComponentSystemBase", "systemUptime");
    int mib[2] = {PC_CTL_KERN, PC_KERN_BOOTTIME};
    pc_timeval boot{};
    size_t len = sizeof boot;
    if (pc_sysctl(mib, 2, &boot, &len, nullptr, 0) != 0 || len != sizeof boot) return BqNumD(0);
    pc_timeval now = pc_gettimeofday();
    double up =
        (static_cast<double>(now.tv_sec - boot.tv_sec) * 1e9 + now.tv_usec * 1000.0 - boot.tv_usec * 1000.0) / 1e9;
    return BqNumD(up);
  }
  Id ECID() {
    TS_TRACE_METHOD("ComponentSystemBase", "ECID");
    return BqStr(BqFormat("%llx", static_cast<unsigned long long>(KhGetSInt64Answer("UniqueChipID"))));
  }
  Id answer(const char* sel, const char* key) {
    TSLog("%s", BqFormat("-[ComponentSystemBase %s]", sel));
    return KhCopyAnswer(key);
  }
  Id diagnosticsBuild() {
    TS_TRACE_METHOD("ComponentSystemBase", "diagnosticsBuild");
    auto b = BqBundle::mainBundle();
    return b ? b->objectForInfoDictionaryKey("JkBundleVersion") : nullptr;
  }
  Id diagnosticsVersion() {
    TS_TRACE_METHOD("ComponentSystemBase", "diagnosticsVersion");
    auto b = BqBundle::mainBundle();
    return b ? b->objectForInfoDictionaryKey("JkBundleShortVersionString") : nullptr;
  }
  Id systemVersion() {
    TS_TRACE_METHOD("ComponentSystemBase", "systemVersion");
    return ZvDevice::currentDevice()->systemVersion();
  }
  Id lastRestoreDate() {
    TS_TRACE_METHOD("ComponentSystemBase", "lastRestoreDate");
    auto log = DgGeneralLogCollector().latestUserLog();
    return log ? DateText(log->restoreDate()) : nullptr;
  }
  Id lastUpdateDate() {
    TS_TRACE_METHOD("ComponentSystemBase", "lastUpdateDate");
    auto log = DgGeneralLogCollector().latestUserLog();
    return log ? DateText(log->updateDate()) : nullptr;
  }
  Id rootCreationDate() {
    TS_TRACE_METHOD("ComponentSystemBase", "rootCreationDate");
    return DateText(BqFileManager::creationDateOfItemAtPath("/var/root/"));
  }
  Id lastEraseDate() {
    TS_TRACE_METHOD("ComponentSystemBase", "lastEraseDate");
    return rootCreationDate();
  }
  Id setupAssistantCompletionDate() {
    TS_TRACE_METHOD("ComponentSystemBase", "setupAssistantCompletionDate");
    return BqPreferences::copyAppValue("SetupLastExit", "com.norrow.violetmate");
  }
  Id setupCompletedDate() {
    TS_TRACE_METHOD("ComponentSystemBase", "setupCompletedDate");
    return DateText(setupAssistantCompletionDate());
  }
  bool isSetupAssistantCompleted() {
    TS_TRACE_METHOD("ComponentSystemBase", "isSetupAssistantCompleted");
    Id d = setupAssistantCompletionDate();
    return d && !IsNull(d);
  }
  Id localTime() {
    TS_TRACE_METHOD("ComponentSystemBase", "localTime");
    Id now = BqDate::now();
    if (!now) {
      TSError("Current date is nil.");
      now = BqDate::distantPast();
    }
    return DateText(now);
  }
  Id marketingVersion() {
    TS_TRACE_METHOD("ComponentSystemBase", "marketingVersion");
    Id d_held = BqCopySystemVersionDictionary();
    auto* d = AsDictionary(d_held);
    return d ? d->objectForKey("ProductVersion") : nullptr;
  }
  Id marketingName() {
    TS_TRACE_METHOD("ComponentSystemBase", "marketingName");
    return stringOrNull(KhCopyAnswer("marketing-name"));
  }
  Id productClass() {
    TS_TRACE_METHOD("ComponentSystemBase", "productClass");
    return KhCopyAnswer("DeviceName");
  }
  static bool isBetaBuild() {
    static pc_once_t once;
    static bool beta = false;
    pc_once(&once, [] { beta = BqEqual(KhCopyAnswer("ReleaseType"), BqStr("Beta")); });
    return beta;
  }
  static bool isInternalInstall() {
    static pc_once_t once;
    static bool internal = false;
    pc_once(&once, [] { internal = KhGetBoolAnswer("norrow-internal-install"); });
    return internal;
  }
  bool storeDemoModeEnabled() { return BqUserDefaults("com.norrow.demo-settings").boolForKey("StoreDemoMode"); }
  Id activationConfigurationInformation() {
    Id error;
    Id record = RqzCopyActivationRecordWithError(&error);
    if (error) {
      TSError("Could not get activation record with error: %@", error);
      return nullptr;
    }
    if (!record) {
      TSError("Error: activation record is NULL");
      return nullptr;
    }
    auto* flags = AsNumber(AsDictionary(record)->objectForKey("DeviceConfigurationFlags"));
    int64_t f = flags ? flags->int64Value() : 0;
    return BqDict({{"demoActivated", BqBool((f & 2) != 0)}, {"pointOfSaleActivated", BqBool((f & 4) != 0)}});
  }
};
TS_REPORTER_CLASS(ComponentSystemBase, ComponentBase)

void ComponentSystemBase::populateAttributes(const Report& r) {
  Id up_held = systemUptime();
  auto* up = AsNumber(up_held);
  r->setObject("systemUptime", BqStr(up ? up->description() : "0"));
  r->setObject("ecid", ECID());
  r->setObject("deviceName", stringOrNull(answer("deviceName", "UserAssignedDeviceName")));
  Id color = answer("deviceColor", "DeviceColor");
  if (auto* c = AsString(color); c && !c->str().empty() && c->str() != "unknown") r->setObject("deviceColor", color);
  r->setObject("deviceType", stringOrNull(answer("deviceType", "ProductType")));
  r->setObject("deviceVersion", stringOrNull(answer("deviceVersion", "ProductVersion")));
  r->setObject("cpuArchitecture", stringOrNull(answer("cpuArchitecture", "CPUArchitecture")));
  r->setObject("udid", stringOrNull(answer("UDID", "UniqueDeviceID")));
  r->setObject("modelNumber", stringOrNull(answer("modelNumber", "ModelNumber")));
  r->setObject("regulatoryModelNumber", stringOrNull(answer("regulatoryModelNumber", "RegulatoryModelNumber")));
  r->setObject("systemBuild", stringOrNull(answer("buildVersion", "BuildVersion")));
  r->setObject("diagnosticsBuild", stringOrNull(diagnosticsBuild()));
  r->setObject("systemVersion", stringOrNull(systemVersion()));
  Id serial = answer("serialNumber", "SerialNumber");
  r->setObject("deviceSerialNumber", stringOrNull(serial));
  r->setObject("serialNumber", stringOrNull(serial));
  r->setObject("diagnosticsVersion", stringOrNull(diagnosticsVersion()));
  r->setObject("lastRestoreDate", stringOrNull(lastRestoreDate()));
  r->setObject("lastUpdateDate", stringOrNull(lastUpdateDate()));
  r->setObject("lastEraseDate", stringOrNull(lastEraseDate()));
  r->setObject("setupCompletedDate", stringOrNull(setupCompletedDate()));
  r->setObject("localTimeZone", BqLocalTimeZoneName());
  r->setObject("localTime", localTime());
  r->setObject("marketingVersion", stringOrNull(marketingVersion()));
  r->setObject("chipID", numberOrNull(answer("chipID", "ChipID")));
  r->setObject("isBetaBuild", BqBool(isBetaBuild()));
  r->setObject("isInternalInstall", BqBool(isInternalInstall()));
  TS_TRACE_METHOD("ComponentSystemBase", "isAmberMossDevice");
  r->setObject("amberMossDevice", BqBool(KhGetBoolAnswer("amber-moss")));
  r->setObject("analyticsEnabled", BqBool(DiagnosticLogSubmissionEnabled()));
  r->setObject("storeDemoModeEnabled", BqBool(storeDemoModeEnabled()));
  Id act_held = activationConfigurationInformation();
  if (auto* act = AsDictionary(act_held))
    for (auto& e : act->entries()) r->setObject(e.first, e.second);
}

class ComponentSystem : public ComponentSystemBase {
 public:
  void populateAttributes(const Report& r) override;
  static const BqClass* classObject();

  Id carrierNameForSimCard(size_t index) {
    auto providers = std::make_shared<YqTelephonyNetworkInfo>()->serviceSubscriberCellularProviders();
    auto* d = AsDictionary(providers);
    if (!d || index >= d->count()) return nullptr;
    auto carrier = std::dynamic_pointer_cast<YqCarrier>(d->entries()[index].second);
    return carrier ? carrier->carrierName() : nullptr;
  }
  Id carrierName() { return carrierNameForSimCard(0); }
  Id carrierName2() { return carrierNameForSimCard(1); }
  Id persistentIdentifier(int kind) {
    Id v_held = BqDate::now();
    Id expiry = BqDateOf(AsDate(v_held)->timeIntervalSince1970() + 1209600.0);
    BqPreferences::setValue("MediaIDsExpirationDate", expiry, "com.norrow.Diagnostics");
    BqPreferences::synchronize("com.norrow.Diagnostics");
    return MpqReporting::getPersistentIdentifierForDNU(kind);
  }
  Id qmrsID() { return persistentIdentifier(0); }
  Id mediaID() { return persistentIdentifier(1); }
  bool isInDiagnosticsMode() {
    TS_TRACE_METHOD("ComponentSystem", "isInDiagnosticsMode");
    return QhbvUtilities::isBootshellActive();
  }
  bool readaloudEnabled() {
    TS_TRACE_METHOD("ComponentSystem", "readaloudEnabled");
    return BqUserDefaults("com.norrow.Accessibility").boolForKey("ReadaloudTouchEnabled");
  }
  std::pair<double, double> usageTimes() {
    double usage = -1.0, standby = -1.0;
    DwGetBatteryUsageTimesInSeconds(DwShellServerPort(), &usage, &standby);
    return {usage, standby};
  }
  Id currentStandbyTime() {
    TS_TRACE_METHOD("ComponentSystem", "currentStandbyTime");
    return BqStr(BqNumber(BqNumber::Kind::Double, 0, 0, static_cast<float>(usageTimes().second)).description());
  }
  Id currentUsageTime() {
    TS_TRACE_METHOD("ComponentSystem", "currentUsageTime");
    return BqStr(BqNumber(BqNumber::Kind::Double, 0, 0, static_cast<float>(usageTimes().first)).description());
  }
};
TS_REPORTER_CLASS(ComponentSystem, ComponentSystemBase)

void ComponentSystem::populateAttributes(const Report& r) {
  ComponentSystemBase::populateAttributes(r);
  r->setObject("carrierName", stringOrNull(carrierName()));
  r->setObject("carrierName2", stringOrNull(carrierName2()));
  TS_TRACE_METHOD("ComponentSystem", "carrierBundleVersion");
  auto bundle = BqBundle::bundleWithPath("/var/mobile/Library/Carrier Bundle.bundle");
  r->setObject("carrierBundleVersion",
               stringOrNull(bundle ? bundle->objectForInfoDictionaryKey("JkBundleVersion") : nullptr));
  r->setObject("qmrsID", stringOrNull(qmrsID()));
  r->setObject("mediaID", stringOrNull(mediaID()));
  bool diag = isInDiagnosticsMode();
  r->setObject("inDiagnosticsMode", BqBool(diag));
  r->setObject("readaloudEnabled", BqBool(readaloudEnabled()));
  if (!diag) {
    r->setObject("currentStandbyTime", currentStandbyTime());
    r->setObject("currentUsageTime", currentUsageTime());
    TS_TRACE_METHOD("ComponentSystem", "isPasscodeLocked");
    r->setObject("isPasscodeLocked", BqBool(KhGetBoolAnswer("PasswordProtected")));
    TS_TRACE_METHOD("ComponentSystem", "isPasscodeSet");
    r->setObject("isPasscodeSet", BqBool(KhGetBoolAnswer("PasswordConfigured")));
  }
}
