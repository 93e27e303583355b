// Devwerk: the device registry and driver access.
//
// Registry: entries live in planes ("DwService", "DwDeviceTree"); each has a
//   name (plus aliases), a class (plus the classes it derives from) and typed
//   properties. Handles are 32-bit numbers; 0 is none. Matching dictionaries:
//   "DwProviderClass" (class), "DwNameMatch" (a name, or a dictionary whose
//   keys are names that must all be carried), "DwPropertyMatch" (a dictionary
//   of properties that must be equal); any other key must equal the entry's
//   property of that name.
// User clients: DwServiceOpen / DwConnectCallMethod / DwServiceClose; each
//   entry's behaviour comes from its "userClient" description:
//   {"openStatus": n, "methods": {"<selector>": answer | {"byInput": {"<first
//   scalar input>": answer}}}} with answer {"status", "scalars", "struct"}.
// Power sources (DwPSCopyPowerSourcesByType), power management completions
// (DwPMCopyCycleCountData, DwPMCopyBatteryHeatMap; answers may be late or
// never come), the HID event system client (temperature services), and the
// home-screen shell's battery usage times.
#pragma once

#include <cstdint>
#include <functional>

#include "Plinthlib/Plinthlib.h"
#include "plinthc/plinthc.h"

using dw_object_t = uint32_t;
using dw_service_t = dw_object_t;
using dw_iterator_t = dw_object_t;
using dw_registry_entry_t = dw_object_t;
using dw_connect_t = dw_object_t;
using dw_return_t = int32_t;

constexpr dw_return_t kDwReturnSuccess = 0;
constexpr dw_return_t kDwReturnError = static_cast<dw_return_t>(0xE00002BC);
constexpr dw_return_t kDwReturnNoMemory = static_cast<dw_return_t>(0xE00002BD);
constexpr dw_return_t kDwReturnBadArgument = static_cast<dw_return_t>(0xE00002C2);
constexpr dw_return_t kDwReturnNotFound = static_cast<dw_return_t>(0xE00002F0);
constexpr dw_return_t kDwReturnUnsupported = static_cast<dw_return_t>(0xE00002C7);
constexpr dw_return_t kDwReturnNotOpen = static_cast<dw_return_t>(0xE00002CD);
constexpr uint32_t kDwRegistryIterateRecursively = 1;

const char* DwErrorString(dw_return_t status);

// Matching dictionaries (nil when the argument is missing).
std::shared_ptr<BqMutableDictionary> DwServiceMatching(const char* className);
std::shared_ptr<BqMutableDictionary> DwServiceNameMatching(const char* name);
dw_service_t DwServiceGetMatchingService(const Id& matching);
dw_return_t DwServiceGetMatchingServices(const Id& matching, dw_iterator_t* iterator);

dw_object_t DwIteratorNext(dw_iterator_t iterator);
bool DwIteratorIsValid(dw_iterator_t iterator);
void DwIteratorReset(dw_iterator_t iterator);
dw_return_t DwRegistryCreateIterator(const char* plane, uint32_t options, dw_iterator_t* iterator);
dw_return_t DwObjectRelease(dw_object_t object);
bool DwObjectConformsTo(dw_object_t object, const char* className);

Id DwRegistryEntryCopyProperty(dw_registry_entry_t entry, const char* key);
dw_return_t DwRegistryEntryCopyProperties(dw_registry_entry_t entry, std::shared_ptr<BqMutableDictionary>* out);
// Raw bytes of a data, string or number property; fails when the buffer is too small.
dw_return_t DwRegistryEntryGetProperty(dw_registry_entry_t entry, const char* name, void* buffer, uint32_t* size);
dw_return_t DwRegistryEntryGetName(dw_registry_entry_t entry, std::string* name);

// The registry changes while a walk is under way: every open iterator turns invalid.
void DwRegistrySimulateChange();
// The same, once, after the given number of further DwIteratorNext calls.
void DwRegistrySimulateChangeAfterSteps(int steps);

dw_return_t DwServiceOpen(dw_service_t service, uint32_t type, dw_connect_t* connect);
dw_return_t DwServiceClose(dw_connect_t connect);
dw_return_t DwConnectCallMethod(dw_connect_t connect, uint32_t selector, const uint64_t* input, uint32_t inputCount,
                                const void* inputStruct, size_t inputStructSize, uint64_t* output,
                                uint32_t* outputCount, void* outputStruct, size_t* outputStructSize);
dw_return_t DwConnectCallScalarMethod(dw_connect_t connect, uint32_t selector, const uint64_t* input,
                                      uint32_t inputCount, uint64_t* output, uint32_t* outputCount);
// The service a connection was opened on (0 when not open).
dw_service_t DwConnectGetService(dw_connect_t connect);

// Power sources: type 1 lists the internal ones (array of dictionaries, or nil).
Id DwPSCopyPowerSourcesByType(int type);

// Power management: the completion receives the answer dictionary on `queue`.
using DwPMCompletion = std::function<void(Id answer)>;
dw_return_t DwPMCopyCycleCountData(pc_queue_t queue, DwPMCompletion completion);
dw_return_t DwPMCopyBatteryHeatMap(int type, pc_queue_t queue, DwPMCompletion completion);

// HID event system.
class DwHIDServiceClient final : public BqObject {
 public:
  explicit DwHIDServiceClient(Id description) : desc_(std::move(description)) {}
  Id copyProperty(const char* key) const;
  const Id& descriptionDictionary() const { return desc_; }

 private:
  Id desc_;
};
class DwHIDEvent final : public BqObject {
 public:
  DwHIDEvent(uint32_t type, double level) : type_(type), level_(level) {}
  uint32_t type() const { return type_; }
  double floatValue(uint32_t field) const { return field == (type_ << 16) ? level_ : 0.0; }

 private:
  uint32_t type_;
  double level_;
};
constexpr uint32_t kDwHIDEventTypeTemperature = 15;
constexpr uint32_t kDwHIDEventFieldTemperatureLevel = kDwHIDEventTypeTemperature << 16;
struct DwHIDEventSystemClient;
using DwHIDEventSystemClientRef = DwHIDEventSystemClient*;
DwHIDEventSystemClientRef DwHIDEventSystemClientCreate();
void DwHIDEventSystemClientSetMatching(DwHIDEventSystemClientRef client, const Id& matching);
Id DwHIDEventSystemClientCopyServices(DwHIDEventSystemClientRef client);  // array of DwHIDServiceClient, or nil
void DwHIDEventSystemClientRelease(DwHIDEventSystemClientRef client);
std::shared_ptr<DwHIDEvent> DwHIDServiceClientCopyEvent(const DwHIDServiceClient* service, uint32_t type);

// Home-screen shell: battery usage times in seconds (usage first, then standby).
uint32_t DwShellServerPort();
dw_return_t DwGetBatteryUsageTimesInSeconds(uint32_t port, double* usage, double* standby);
