// The connector's port controller and the USB-C port controller.
#include <cstring>

#include "PvComponentUtil.h"
#include "libPortaccess/libPortaccess.h"

class ComponentVantportController : public ComponentBase {
 public:
  bool isPresent() override { return findDeviceWithName("Velmaq"); }
  void populateAttributes(const Report& r) override {
    int source = 0;
    Id esn = registryESN();
    if (!esn) {
      source = 1;
      esn = accessoryManagerESN();
    }
    if (!esn) {
      source = 2;
      esn = BqNull::null();
    }
    r->setObject("esn", esn);
    r->setObject("source", BqNum(source));
    r->setObject("deviceID", stringOrNull(deviceID()));
  }
  Id registryESN() {
    Id d = PvComponentUtil::getDwRegistryName("Velmaq", "esn", nullptr);
    return d ? DataAsBase64String(reverseByteOrder(d)) : nullptr;
  }
  Id deviceID() {
    return DataAsBase64String(PvComponentUtil::getDwRegistryName("NorrowHPMDevice", "Device ID", nullptr));
  }
  bool connect(dw_connect_t* connection) {
    dw_service_t s = PortaccessGetServiceWithPrimaryPort(1);
    if (!s) {
      TSError("could not find Portaccess service for port %d\n", 1);
      return false;
    }
    dw_return_t st = DwServiceOpen(s, 0, connection);
    DwObjectRelease(s);
    if (st != kDwReturnSuccess) {
      TSError("could not open Portaccess service: %s\n", DwErrorString(st));
      return false;
    }
    return true;
  }
  void disconnect(dw_connect_t* connection) {
    if (*connection) {
      DwServiceClose(*connection);
      *connection = 0;
    }
  }
  bool issueChallenge(const Id& challengeData, uint32_t keyIndex, Id* response, uint32_t options,
                      dw_connect_t connection) {
    uint8_t challenge[8] = {0};
    if (auto* d = AsData(challengeData)) std::memcpy(challenge, d->bytes().data(), std::min<size_t>(8, d->length()));
    uint8_t resp[16] = {0};
    uint8_t extra[16] = {0};
    dw_return_t st = PortaccessChallengeCryptoDock(connection, keyIndex, challenge, 8, resp, 16, extra);
    if (st != kDwReturnSuccess) {
      TSLogCat(3, PC_LOG_DEFAULT, "Challenge encountered an error: %s", DwErrorString(st));
      return false;
    }
    std::vector<uint8_t> out;
    if (options & 1) out.insert(out.end(), resp, resp + 8);
    if (options & 2) out.insert(out.end(), resp + 8, resp + 16);
    if (response) *response = BqDataOf(out);
    return true;
  }
  static bool base64EncodeData(const Id& data, Id* result) {
    Id t = DataAsBase64String(data);
    if (result) *result = t;
    return t != nullptr;
  }
  static Id reverseByteOrder(const Id& data) {
    auto* d = AsData(data);
    if (!d) return nullptr;
    return BqDataOf(std::vector<uint8_t>(d->bytes().rbegin(), d->bytes().rend()));
  }
  Id accessoryManagerESN() {
    dw_connect_t c = 0;
    Id result;
    if (connect(&c)) {
      Id response;
      if (issueChallenge(nullptr, 0, &response, 2, c)) base64EncodeData(reverseByteOrder(response), &result);
    }
    disconnect(&c);
    return result;
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentVantportController, ComponentBase)

class ComponentUSBCController : public ComponentBase {
 public:
  bool isPresent() override { return PvComponentUtil::DwRegistryNameExists("NorrowUSBCController", nullptr); }
  void populateAttributes(const Report& r) override {
    Id uuid = PvComponentUtil::getDwRegistryName("NorrowHPMDevice", "UUID", nullptr);
    if (uuid) r->setObject("UUID", stringOrNull(DataAsUTF8String(uuid)));
    Id id = PvComponentUtil::getDwRegistryName("NorrowHPMDevice", "Device ID", nullptr);
    if (id) r->setObject("deviceID", DataAsBase64String(id));
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentUSBCController, ComponentBase)
