#include "Fingerplane/Fingerplane.h"

#include <cstring>
#include <mutex>
#include <string>

#include "Devicedesc/Devicedesc.h"

struct FpDevice {
  std::mutex m;
  bool started = false;
  bool powered = true;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> written;
  MTProximityChangedCallback prox = nullptr;
  MTImageCallback image = nullptr;
};

namespace {
const BqDictionary* mt() { return devdesc::dict("multitouch"); }
Id sub(const char* key, uint32_t n) {
  auto* d = mt();
  auto* s = d ? AsDictionary(d->objectForKey(key)) : nullptr;
  return s ? s->objectForKey(std::to_string(n)) : nullptr;
}
}  // namespace

FpDeviceRef FpDeviceCreateDefault() {
  auto* d = mt();
  if (!d) return nullptr;
  auto* p = AsNumber(d->objectForKey("present"));
  if (p && !p->boolValue()) return nullptr;
  auto* dev = new FpDevice;
  if (auto* pw = AsNumber(d->objectForKey("powered"))) dev->powered = pw->boolValue();
  return dev;
}

void FpDeviceRelease(FpDeviceRef device) { delete device; }

dw_return_t FpDeviceStart(FpDeviceRef device, uint32_t) {
  if (!device) return kDwReturnBadArgument;
  auto* st = AsNumber(mt()->objectForKey("startStatus"));
  if (st && st->int64Value() != 0) return static_cast<dw_return_t>(st->int64Value());
  device->started = true;
  return kDwReturnSuccess;
}

dw_return_t FpDeviceStop(FpDeviceRef device) {
  if (!device) return kDwReturnBadArgument;
  device->started = false;
  return kDwReturnSuccess;
}

dw_return_t FpDeviceGetReport(FpDeviceRef device, uint32_t report, uint8_t* buffer, size_t* size) {
  if (!device || !buffer || !size) return kDwReturnBadArgument;
  Id st_held = sub("reportStatus", report);
  if (auto* st = AsNumber(st_held); st && st->int64Value() != 0) return static_cast<dw_return_t>(st->int64Value());
  std::vector<uint8_t> bytes;
  Id d_held = sub("reports", report);
  if (auto* d = AsData(d_held)) bytes = d->bytes();
  {
    // A report the host wrote reads back as written.
    std::lock_guard<std::mutex> g(device->m);
    for (auto& w : device->written)
      if (w.first == report) bytes = w.second;
  }
  size_t n = std::min(*size, bytes.size());
  if (n) std::memcpy(buffer, bytes.data(), n);
  *size = n;
  return kDwReturnSuccess;
}

dw_return_t FpDeviceSetReport(FpDeviceRef device, uint32_t report, const uint8_t* buffer, size_t size) {
  if (!device || (!buffer && size)) return kDwReturnBadArgument;
  Id st_held = sub("reportStatus", report);
  if (auto* st = AsNumber(st_held); st && st->int64Value() != 0) return static_cast<dw_return_t>(st->int64Value());
  std::lock_guard<std::mutex> g(device->m);
  device->written.emplace_back(report, std::vector<uint8_t>(buffer, buffer + size));
  return kDwReturnSuccess;
}

bool FpDeviceSupportsForce(FpDeviceRef device) {
  auto* n = device ? AsNumber(mt()->objectForKey("supportsForce")) : nullptr;
  return n && n->boolValue();
}

dw_return_t FpDeviceGetVersion(FpDeviceRef device, uint32_t* version) {
  if (!device || !version) return kDwReturnBadArgument;
  auto* n = AsNumber(mt()->objectForKey("version"));
  *version = n ? static_cast<uint32_t>(n->uint64Value()) : 0;
  return kDwReturnSuccess;
}

dw_service_t FpDeviceGetService(FpDeviceRef device) {
  if (!device) return 0;
  return DwServiceGetMatchingService(DwServiceMatching("NorrowMultitouchSPI"));
}

dw_return_t FpDeviceGetSensorRegionOfType(FpDeviceRef device, uint32_t type, std::vector<uint8_t>* region) {
  if (!device || !region) return kDwReturnBadArgument;
  Id d_held = sub("sensorRegions", type);
  auto* d = AsData(d_held);
  if (!d) return kDwReturnNotFound;
  *region = d->bytes();
  return kDwReturnSuccess;
}

dw_return_t FpDevicePowerGetEnabled(FpDeviceRef device, bool* enabled) {
  if (!device || !enabled) return kDwReturnBadArgument;
  *enabled = device->powered;
  return kDwReturnSuccess;
}

dw_return_t FpDevicePowerSetEnabled(FpDeviceRef device, bool enabled) {
  if (!device) return kDwReturnBadArgument;
  device->powered = enabled;
  return kDwReturnSuccess;
}

dw_return_t FpDeviceSetInputDetectionMode(FpDeviceRef device, uint32_t) {
  return device ? kDwReturnSuccess : kDwReturnBadArgument;
}

dw_return_t FpDeviceSetOstralParameter(FpDeviceRef device, uint32_t, uint32_t) {
  return device ? kDwReturnSuccess : kDwReturnBadArgument;
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> FpDeviceWrittenReports(FpDeviceRef device) {
  if (!device) return {};
  std::lock_guard<std::mutex> g(device->m);
  return device->written;
}

dw_return_t MTRegisterImageCallback(FpDeviceRef device, MTImageCallback cb, uint32_t, uint32_t) {
  if (!device) return kDwReturnBadArgument;
  device->image = cb;
  return kDwReturnSuccess;
}

dw_return_t MTUnregisterImageCallback(FpDeviceRef device, MTImageCallback) {
  if (!device) return kDwReturnBadArgument;
  device->image = nullptr;
  return kDwReturnSuccess;
}

dw_return_t MTRegisterOpticalProximityChangedCallback(FpDeviceRef device, MTProximityChangedCallback cb) {
  if (!device) return kDwReturnBadArgument;
  device->prox = cb;
  return kDwReturnSuccess;
}

dw_return_t MTUnregisterOpticalProximityChangedCallback(FpDeviceRef device, MTProximityChangedCallback) {
  if (!device) return kDwReturnBadArgument;
  device->prox = nullptr;
  return kDwReturnSuccess;
}

void FpDeviceSimulateProximity(FpDeviceRef device, uint32_t value) {
  if (device && device->prox) device->prox(device, value);
}
