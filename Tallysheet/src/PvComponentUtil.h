// Registry reads shared by the reporters, device-tree search, and the
// once-only loading of the optional libraries.
#pragma once

#include <functional>

#include "ComponentBase.h"
#include "Devwerk/Devwerk.h"

using PvServiceValidator = std::function<bool(dw_service_t)>;

class PvComponentUtil final : public BqObject {
 public:
  static std::shared_ptr<PvComponentUtil> sharedInstance();
  static Id getDwregData(const char* className, const char* property, size_t length, const char* optionalKey);
  static Id getDwRegistryClass(const char* className, const char* property, const char* optionalKey,
                               const PvServiceValidator& classValidator = nullptr);
  static Id getDwRegistryName(const char* name, const char* property, const char* optionalKey,
                              const PvServiceValidator& classValidator = nullptr);
  static bool DwRegistryNameExists(const char* name, const char* optionalKey,
                                   const PvServiceValidator& passingValidator = nullptr);
  static dw_service_t getDwService(const Id& matching, const char* optionalKey,
                                   const PvServiceValidator& optionalClassValidator);
  static Id getMatchingDict(const Id& matching, const char* property, const char* optionalKey,
                            const PvServiceValidator& optionalClassValidator);
};

// Device tree.
size_t DT_JkTypeRefSize(const Id& value);
int DT_ConvertJkTypeRefToValue(const Id& value, void* buffer, size_t* byteCount);
int FindDevicesWithProp(const char* path, const char* wanted, dw_registry_entry_t* entries, int capacity, int* count);
bool findDeviceWithName(const char* name);

class PvSoftLinking {
 public:
  static bool isRidgeframeFrameworkAvailable();
  static const BqClass* ridgeframeClass(const char* name);
  static bool isTapzoneFrameworkAvailable();
  static const BqClass* tapzoneClass(const char* name);
};

// The authentication relay validators (battery: byte 2 of "flags" is 1; top module: 3).
bool PvAuthRelayIsBattery(dw_service_t service);
bool PvAuthRelayIsTopModule(dw_service_t service);
