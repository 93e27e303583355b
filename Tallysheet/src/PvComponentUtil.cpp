#include "PvComponentUtil.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "Plinthlib/BqFiles.h"
#include "Ridgeframe/Ridgeframe.h"
#include "Tapzone/Tapzone.h"

namespace {
void applyNameNarrowing(const std::shared_ptr<BqMutableDictionary>& m, const char* optionalKey) {
  if (m && optionalKey) m->setObject("DwNameMatch", BqDict({{optionalKey, BqBool(true)}}));
}
}  // namespace

std::shared_ptr<PvComponentUtil> PvComponentUtil::sharedInstance() {
  static pc_once_t once;
  static std::shared_ptr<PvComponentUtil> shared;
  pc_once(&once, [] { shared = std::make_shared<PvComponentUtil>(); });
  return shared;
}

Id PvComponentUtil::getDwregData(const char* className, const char* property, size_t length, const char* optionalKey) {
  auto matching = DwServiceMatching(className);
  if (!matching) {
    TSError("Class %s not found", className);
    return nullptr;
  }
  applyNameNarrowing(matching, optionalKey);
  dw_service_t service = DwServiceGetMatchingService(matching);
  if (!service) {
    TSError("IO service for %s not found", className);
    return nullptr;
  }
  Id value = DwRegistryEntryCopyProperty(service, property);
  Id result;
  if (!value) {
    TSError("devreg entry %@ does not exist", BqStr(property ? property : ""));
  } else if (auto* d = AsData(value)) {
    TSDebug("   Got JkData");
    size_t n = std::min(length, d->length());
    result = BqDataOf(d->bytes().data(), n);
  } else if (auto* s = AsString(value)) {
    TSDebug("   Got JkString");
    result = BqDataOf(s->str().data(), s->str().size());
  } else {
    TSError("Unsupported type from devreg");
  }
  DwObjectRelease(service);
  return result;
}

Id PvComponentUtil::getDwRegistryClass(const char* className, const char* property, const char* optionalKey,
                                       const PvServiceValidator& validator) {
  return getMatchingDict(DwServiceMatching(className), property, optionalKey, validator);
}

Id PvComponentUtil::getDwRegistryName(const char* name, const char* property, const char* optionalKey,
                                      const PvServiceValidator& validator) {
  return getMatchingDict(DwServiceNameMatching(name), property, optionalKey, validator);
}

bool PvComponentUtil::DwRegistryNameExists(const char* name, const char* optionalKey,
                                           const PvServiceValidator& validator) {
  dw_service_t s = getDwService(DwServiceNameMatching(name), optionalKey, validator);
  if (s) DwObjectRelease(s);
  return s != 0;
}

dw_service_t PvComponentUtil::getDwService(const Id& matching, const char* optionalKey,
                                           const PvServiceValidator& validator) {
  auto m = BqMutableCopyDict(matching);
  if (!m) {
    TSError("Class/name not found");
    return 0;
  }
  applyNameNarrowing(m, optionalKey);
  dw_iterator_t it = 0;
  if (DwServiceGetMatchingServices(m, &it) != kDwReturnSuccess) return 0;
  dw_service_t found = 0;
  while (dw_service_t s = DwIteratorNext(it)) {
    if (!validator || validator(s)) {
      found = s;
      break;
    }
    DwObjectRelease(s);
  }
  DwObjectRelease(it);
  return found;
}

Id PvComponentUtil::getMatchingDict(const Id& matching, const char* property, const char* optionalKey,
                                    const PvServiceValidator& validator) {
  dw_service_t service = getDwService(matching, optionalKey, validator);
  if (!service) {
    TSError("IO service not found");
    return nullptr;
  }
  Id value = DwRegistryEntryCopyProperty(service, property);
  Id result;
  if (!value) {
    TSError("devreg entry does not exist");
  } else if (auto* d = AsData(value)) {
    TSDebug("   Got JkData");
    result = BqDataOf(d->bytes());
  } else if (auto* s = AsString(value)) {
    TSDebug("   Got JkString");
    result = BqDataOf(s->str().data(), s->str().size());
  } else if (auto* n = AsNumber(value); n && n->isBoolean()) {
    TSDebug("   Got Boolean");
    uint8_t b = n->boolValue() ? 1 : 0;
    result = BqDataOf(&b, 1);
  } else if (n && !n->isFloat()) {
    int64_t v = n->int64Value();
    uint8_t le[8];
    for (int i = 0; i < 8; i++) le[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    result = BqDataOf(le, 8);
  } else {
    TSError("Unsupported type from devreg");
  }
  DwObjectRelease(service);
  return result;
}

// ---- device tree ----

size_t DT_JkTypeRefSize(const Id& value) {
  if (auto* n = AsNumber(value)) return n->byteSize();
  if (auto* s = AsString(value)) return s->length();
  if (auto* d = AsData(value)) return d->length();
  return 0;
}

int DT_ConvertJkTypeRefToValue(const Id& value, void* buffer, size_t* byteCount) {
  size_t size = DT_JkTypeRefSize(value);
  if (!buffer || !byteCount || *byteCount == 0 || *byteCount < size) {
    TSError("Could not convert JkTypeRef to value");
    return 1;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  if (auto* n = AsNumber(value)) {
    if (n->isBoolean()) {
      out[0] = n->boolValue() ? 1 : 0;
    } else if (n->isFloat()) {
      double d = n->doubleValue();
      std::memcpy(out, &d, 8);
    } else {
      int64_t v = n->int64Value();
      std::memcpy(out, &v, 8);
    }
  } else if (auto* s = AsString(value)) {
    std::vector<uint8_t> bytes;
    if (!EncodeLegacyRoman(s->str(), &bytes)) return 1;
    std::memcpy(out, bytes.data(), bytes.size());
  } else if (auto* d = AsData(value)) {
    if (d->length()) std::memcpy(out, d->bytes().data(), d->length());
  } else {
    return 1;
  }
  *byteCount = size;
  return 0;
}

int FindDevicesWithProp(const char* path, const char* wanted, dw_registry_entry_t* entries, int capacity, int* count) {
  if (!count || !path || !entries || capacity <= 0) {
    TSError("Could not find devices with property.");
    return 1;
  }
  std::string p = path, plane = "DwDeviceTree", property = p;
  if (auto colon = p.find(':'); colon != std::string::npos) {
    plane = p.substr(0, colon);
    property = p.substr(colon + 1);
  }
  dw_iterator_t it = 0;
  dw_return_t kr = DwRegistryCreateIterator(plane.c_str(), kDwRegistryIterateRecursively, &it);
  if (kr != kDwReturnSuccess) return kr;
  int status = 0, found = 0;
  for (;;) {
    dw_registry_entry_t entry = DwIteratorNext(it);
    if (!entry) {
      if (!DwIteratorIsValid(it)) {  // the registry changed under the walk: start again
        DwIteratorReset(it);
        found = 0;
        continue;
      }
      break;
    }
    Id value = DwRegistryEntryCopyProperty(entry, property.c_str());
    if (!value) continue;
    size_t size = DT_JkTypeRefSize(value);
    // An empty or unsized value cannot match; it is passed over (it used to end the whole walk).
    if (size == 0) continue;
    std::vector<uint8_t> buf(size, 0);
    buf[size - 1] = 0;
    size_t n = size;
    status = DT_ConvertJkTypeRefToValue(value, buf.data(), &n);
    if (status != 0) continue;
    bool match = true;
    if (wanted) {
      size_t wlen = std::strlen(wanted) + 1;  // the terminating NUL counts
      match = size <= wlen && std::memcmp(buf.data(), wanted, size) == 0;
    }
    if (match) {
      if (found < capacity) entries[found] = entry;
      found++;
    }
  }
  *count = found;
  DwObjectRelease(it);
  return status;
}

bool findDeviceWithName(const char* name) {
  dw_registry_entry_t entries[10];
  int count = 0;
  if (FindDevicesWithProp("DwService:name", name, entries, 10, &count) != 0) return false;
  if (count > 0) {
    TSDebug("%s found.", name);
    return true;
  }
  TSDebug("%s not found.", name);
  return false;
}

// ---- optional libraries ----

namespace {
bool openLazily(const char* path) { return ::dlopen(BqResolvePath(path).c_str(), RTLD_LAZY | RTLD_GLOBAL) != nullptr; }
}  // namespace

bool PvSoftLinking::isRidgeframeFrameworkAvailable() {
  static pc_once_t once;
  static bool loaded = false;
  pc_once(&once, [] { loaded = openLazily(kRidgeframePath); });
  return loaded;
}

const BqClass* PvSoftLinking::ridgeframeClass(const char* name) {
  return isRidgeframeFrameworkAvailable() && name ? BqClassFromString(name) : nullptr;
}

bool PvSoftLinking::isTapzoneFrameworkAvailable() {
  static pc_once_t once;
  static bool loaded = false;
  pc_once(&once, [] { loaded = openLazily(kTapzonePath); });
  return loaded;
}

const BqClass* PvSoftLinking::tapzoneClass(const char* name) {
  return isTapzoneFrameworkAvailable() && name ? BqClassFromString(name) : nullptr;
}

// ---- authentication relay validators ----

namespace {
int relayByte(dw_service_t service, uint32_t* flagsOut) {
  uint8_t flags[4] = {0, 0, 0, 0};
  uint32_t size = sizeof flags;
  if (DwRegistryEntryGetProperty(service, "flags", flags, &size) != kDwReturnSuccess) {
    TSError("Service for NorrowAuthCPRelay does not have flags");
    return -1;
  }
  std::memcpy(flagsOut, flags, 4);
  return flags[2];
}
}  // namespace

bool PvAuthRelayIsBattery(dw_service_t service) {
  uint32_t flags = 0;
  int b = relayByte(service, &flags);
  if (b < 0) return false;
  bool yes = b == 1;
  TSDebug("NorrowAuthCPRelay is battery: %d. Flags: %x.", static_cast<int>(yes), flags);
  return yes;
}

bool PvAuthRelayIsTopModule(dw_service_t service) {
  uint32_t flags = 0;
  int b = relayByte(service, &flags);
  if (b < 0) return false;
  bool yes = b == 3;
  TSDebug("NorrowAuthCPRelay is top module: %d. Flags: %x.", static_cast<int>(yes), flags);
  return yes;
}
