// The display: zoom mode, panel serial number, touch EEPROM factory records and
// top-module authentication.
#include <cstring>

#include "Framepane/Framepane.h"
#include "PvComponentUtil.h"
#include "libDevfacts/libDevfacts.h"

static constexpr const char* kCapZoomGeometry = "DisplayZoomGeometry";
static constexpr const char* kCapPanelSerial = "DisplayPanelSerialNumber";
// Regions larger than this are not a factory record of this EEPROM; refuse them
// rather than allocate what the driver claims.
static constexpr uint64_t kMaxFactoryRegionSize = 64 * 1024;

class ComponentDisplay : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(const Report& r) override;
  static const BqClass* classObject();

  bool zoomed();
  Id serialNumber();
  Id retrieveBIMData();
  Id readFactoryDataForRegion(uint32_t region);
  Id factoryDataSizeForRegion(uint32_t region);
  static Id parseBIMData(const Id& data);
  bool deviceSupportsTopModuleAuth() {
    return PvComponentUtil::DwRegistryNameExists("NorrowAuthCPRelay", nullptr, PvAuthRelayIsTopModule);
  }
  Id topModuleAuthPassed() { return relayText("AuthPassed"); }
  Id topModuleFdrValidationStatus() { return relayText("FdrValidationStatus"); }
  bool isTrusted() {
    Id d_held = PvComponentUtil::getDwRegistryClass("NorrowAuthCPRelay", "isTrusted", nullptr, PvAuthRelayIsTopModule);
    auto* d = AsData(d_held);
    return d && d->length() && d->bytes()[0] != 0;
  }
  Id topModuleAccessoryCertificate() {
    return DataAsBase64String(PvComponentUtil::getDwRegistryName("NorrowAuthCPRelay", "AccessoryCertificate", nullptr,
                                                                 PvAuthRelayIsTopModule));
  }
  Id topModuleIDSN() {
    return DataAsBase64String(
        PvComponentUtil::getDwRegistryClass("NorrowAuthCPRelay", "IDSN", nullptr, PvAuthRelayIsTopModule));
  }

  uint32_t eepromService = 0;
  uint32_t driverConnect = 0;

 private:
  Id relayText(const char* property) {
    return DataAsUTF8String(
        PvComponentUtil::getDwRegistryClass("NorrowAuthCPRelay", property, nullptr, PvAuthRelayIsTopModule));
  }
};
TS_REPORTER_CLASS(ComponentDisplay, ComponentBase)

bool ComponentDisplay::isPresent() {
  if (PvComponentUtil::DwRegistryNameExists("DwDPDevice", nullptr)) return true;
  dw_registry_entry_t entries[10];
  for (const char* name : {"lcd", "edp"}) {
    int count = 0;
    if (FindDevicesWithProp("DwService:name", name, entries, 10, &count) == 0 && count > 0) return true;
  }
  TSError("LCD NOT found.");
  return false;
}

bool ComponentDisplay::zoomed() {
  Id geo_held = KhCopyAnswer(kCapZoomGeometry);
  auto* geo = AsDictionary(geo_held);
  if (!geo) return false;
  auto four = [](const Id& a) {
    auto* arr = AsArray(a);
    if (!arr || arr->count() != 4) return false;
    for (auto& v : arr->items())
      if (!AsNumber(v)) return false;
    return true;
  };
  if (!four(geo->objectForKey("default")) || !four(geo->objectForKey("zoomed"))) return false;
  auto* z = AsArray(geo->objectForKey("zoomed"));
  float v[4];
  for (int i = 0; i < 4; i++) v[i] = static_cast<float>(AsNumber(z->objectAtIndex(i))->doubleValue());
  Id name_held = ZvScreen::mainScreen()->displayConfiguration()->deviceName();
  auto* name = AsString(name_held);
  FpbFramebufferRef fb = FpbFramebufferOpen(name ? name->str() : "");
  auto sizes = FpbFramebufferCopyCanvasSizes(fb);
  FpbFramebufferRelease(fb);
  if (sizes.empty()) return false;
  auto& last = sizes.back();
  return last.first == static_cast<double>(v[0] * v[1]) && last.second == static_cast<double>(v[2] * v[3]);
}

Id ComponentDisplay::serialNumber() {
  Id d_held = KhCopyAnswer(kCapPanelSerial);
  auto* d = AsData(d_held);
  if (!d || d->length() == 0) return nullptr;
  std::string text;
  for (uint8_t b : d->bytes()) {
    if (b >= 0x80) return nullptr;  // not ASCII
    text += static_cast<char>(b);
  }
  return BqStr(text);
}

Id ComponentDisplay::factoryDataSizeForRegion(uint32_t region) {
  uint64_t in = region, size = 0;
  uint32_t outCount = 1;
  dw_return_t st = DwConnectCallScalarMethod(driverConnect, 2, &in, 1, &size, &outCount);
  if (st != kDwReturnSuccess) {
    TSError("DwConnectCallMethod() failed for get size with 0x%08x. size returned is %llu \n", st,
            static_cast<unsigned long long>(size));
    return nullptr;
  }
  if (size == 0) {
    TSError("The returned regions size was 0. This device likely has TouchEEPROM FACTORY_DATA misconfigured.");
    return nullptr;
  }
  return BqNumU(size);
}

Id ComponentDisplay::readFactoryDataForRegion(uint32_t region) {
  Id n_held = factoryDataSizeForRegion(region);
  auto* n = AsNumber(n_held);
  if (!n) return nullptr;
  uint64_t size = n->uint64Value();
  if (size > kMaxFactoryRegionSize) {
    TSError("Failed to malloc %zu bytes", static_cast<size_t>(size));
    return nullptr;
  }
  std::vector<uint8_t> buf(size);
  uint64_t in = region;
  size_t got = buf.size();
  uint32_t outCount = 0;
  dw_return_t st = DwConnectCallMethod(driverConnect, 1, &in, 1, nullptr, 0, nullptr, &outCount, buf.data(), &got);
  if (st != kDwReturnSuccess) {
    TSError("DwConnectCallMethod() to read data failed with 0x%08x", st);
    return nullptr;
  }
  buf.resize(std::min(got, buf.size()));
  return BqDataOf(buf);
}

Id ComponentDisplay::parseBIMData(const Id& data) {
  auto* d = AsData(data);
  if (!d) return nullptr;
  uint8_t rec[32] = {0};
  std::memcpy(rec, d->bytes().data(), std::min<size_t>(32, d->length()));
  bool erasedTs = true;
  for (int i = 2; i < 10; i++) erasedTs &= rec[i] == 0xFF;
  if (rec[0] == 0xFF || erasedTs) {
    TSError(
        "Invalid BIM data retrieved. This unit likely has not run long enough to have dumped BIM data to the EEPROM.");
    return nullptr;
  }
  auto u16 = [&](int off) { return static_cast<uint16_t>(rec[off] | rec[off + 1] << 8); };
  uint64_t ts = 0;
  for (int i = 9; i >= 2; i--) ts = ts << 8 | rec[i];
  uint32_t crc = rec[28] | rec[29] << 8 | rec[30] << 16 | static_cast<uint32_t>(rec[31]) << 24;
  auto scores = [&](int off) { return BqArr({BqNum(u16(off)), BqNum(u16(off + 2)), BqNum(u16(off + 4))}); };
  return BqDict({{"version", BqNum(rec[0])},
                 {"header", BqNum(rec[1])},
                 {"timestamp", BqNumU(ts)},
                 {"scoreMin", scores(10)},
                 {"scoreMed", scores(16)},
                 {"scoreMax", scores(22)},
                 {"crc", BqNumU(crc)}});
}

Id ComponentDisplay::retrieveBIMData() {
  eepromService = DwServiceGetMatchingService(DwServiceMatching("NorrowEmbeddedTouchEEPROMDriver"));
  if (!eepromService) {
    TSError("Unable to create the %s service", "NorrowEmbeddedTouchEEPROMDriver");
    return nullptr;
  }
  dw_return_t st = DwServiceOpen(eepromService, 0, &driverConnect);
  if (st != kDwReturnSuccess) {
    TSError("Unable to create the driver connect with error %X", st);
    DwObjectRelease(eepromService);
    eepromService = 0;
    driverConnect = 0;
    return nullptr;
  }
  Id r0 = parseBIMData(readFactoryDataForRegion(0));
  Id r1 = parseBIMData(readFactoryDataForRegion(1));
  DwServiceClose(driverConnect);
  DwObjectRelease(eepromService);
  driverConnect = 0;
  eepromService = 0;
  if (!r0 && !r1) return nullptr;
  return BqDict({{"BIM1", r0 ? r0 : BqNull::null()}, {"BIM2", r1 ? r1 : BqNull::null()}});
}

void ComponentDisplay::populateAttributes(const Report& r) {
  r->setObject("isZoomed", BqBool(zoomed()));
  if (Id s = serialNumber(); s && !AsString(s)->str().empty()) r->setObject("serialNumber", s);
  if (Id bim = retrieveBIMData()) r->setObject("BIM", bim);
  r->setObject("deviceSupportsTopModuleAuth", BqBool(deviceSupportsTopModuleAuth()));
  r->setObject("authPassed", stringOrNull(topModuleAuthPassed()));
  r->setObject("fdrValidationStatus", stringOrNull(topModuleFdrValidationStatus()));
  r->setObject("isTrusted", BqBool(isTrusted()));
  r->setObject("accessoryCertificate", stringOrNull(topModuleAccessoryCertificate()));
  r->setObject("chipId", stringOrNull(topModuleIDSN()));
}
