// Wi-Fi, Bluetooth and storage.
#include <dlfcn.h>

#include <map>
#include <mutex>

#include "Plinthlib/BqFiles.h"
#include "PvComponentUtil.h"
#include "Radiolink/Radiolink.h"
#include "plinthc/mount.h"
#include "libDevfacts/libDevfacts.h"

class ComponentWiFi : public ComponentBase {
 public:
  bool isPresent() override {
    Id n_held = wifiDeviceCount();
    auto* n = AsNumber(n_held);
    return n && n->int64Value() > 0;
  }
  void populateAttributes(const Report& r) override {
    r->setObject("wifiAddress", stringOrNull(KhCopyAnswer("WifiAddress")));
    if (Id s = KhCopyAnswer("WirelessBoardSnum")) r->setObject("serialNumber", s);
  }
  static Id wifiDeviceCount() {
    auto create = reinterpret_cast<WiFiManagerClientCreateFn>(resolve("WiFiManagerClientCreate"));
    auto copy = reinterpret_cast<WiFiManagerClientCopyDevicesFn>(resolve("WiFiManagerClientCopyDevices"));
    void* client = create ? create(nullptr, 0) : nullptr;
    if (!client) {
      TSError("WiFiManagerClientCreate failed");
      return BqNum(-1);
    }
    uint64_t count = 0;
    if (void* list = copy ? copy(client) : nullptr) {
      auto* held = static_cast<Id*>(list);
      if (auto* a = AsArray(*held)) count = a->count();
      delete held;
    }
    delete static_cast<Id*>(client);
    return BqNumU(count);
  }
  static const BqClass* classObject();

 private:
  // The library is opened once per process and each entry point resolved on first use;
  // when either cannot be found the count is -1, as for a client that cannot be made.
  static void* resolve(const char* name) {
    static std::mutex m;
    static bool opened = false;
    static void* handle = nullptr;
    static std::map<std::string, void*> entries;
    std::lock_guard<std::mutex> g(m);
    if (!opened) {
      opened = true;
      handle = ::dlopen(BqResolvePath(kRadiolinkPath).c_str(), RTLD_NOW);
    }
    if (!handle) return nullptr;
    auto it = entries.find(name);
    if (it == entries.end()) it = entries.emplace(name, ::dlsym(handle, name)).first;
    return it->second;
  }
};
TS_REPORTER_CLASS(ComponentWiFi, ComponentBase)

class ComponentBluetooth : public ComponentBase {
 public:
  bool isPresent() override { return findDeviceWithName("bluetooth") || findDeviceWithName("rubeck-bt"); }
  void populateAttributes(const Report& r) override {
    r->setObject("bluetoothAddress", stringOrNull(KhCopyAnswer("BluetoothAddress")));
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentBluetooth, ComponentBase)

class ComponentStorage : public ComponentBase {
 public:
  bool isPresent() override { return true; }
  Id dataCapacity() {
    pc_statfs_t st;
    if (pc_statfs("/", &st) != 0) return nullptr;
    return BqStr(std::to_string(static_cast<unsigned long long>(st.f_blocks) * st.f_bsize));
  }
  Id diskUsage(const char* key) {
    Id d_held = KhCopyAnswer("DiskUsage");
    auto* d = AsDictionary(d_held);
    auto* n = d ? AsNumber(d->objectForKey(key)) : nullptr;
    return n ? BqStr(n->description()) : nullptr;
  }
  Id dataAvailable() { return diskUsage(kKhQDiskUsageAmountDataAvailable); }
  Id totalDiskCapacity() { return diskUsage(kKhQDiskUsageTotalDiskCapacity); }
  Id serialNumber() {
    for (const char* cls : {"NorrowEmbeddedNVMeController", "NorrowNNS2NVMeController"})
      if (Id d = PvComponentUtil::getDwRegistryClass(cls, "Serial Number", nullptr)) return DataAsUTF8String(d);
    return nullptr;
  }
  void populateAttributes(const Report& r) override {
    r->setObject("nandCapacity", stringOrNull(dataCapacity()));
    r->setObject("nandAvailable", stringOrNull(dataAvailable()));
    r->setObject("nandTotalDiskCapacity", stringOrNull(totalDiskCapacity()));
    r->setObject("serialNumber", stringOrNull(serialNumber()));
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentStorage, ComponentBase)
