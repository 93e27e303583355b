/*
 * Serves temperature readings out of the "hid" section of the device description. A client holds
 * nothing but a matching dictionary. Copying services filters the described list by it and wraps
 * each hit, and an event is then made from the wrapped description's "temperature" value at the
 * moment of the call.
 */
#include "Devicedesc/Devicedesc.h"
#include "Devwerk/Devwerk.h"

struct DwHIDEventSystemClient {
  Id matching;
};

Id DwHIDServiceClient::copyProperty(const char* key) const {
  auto* d = AsDictionary(desc_);
  return d && key ? d->objectForKey(key) : nullptr;
}

DwHIDEventSystemClientRef DwHIDEventSystemClientCreate() {
  auto* hid = devdesc::dict("hid");
  if (hid)
    if (auto* f = AsNumber(hid->objectForKey("clientCreateFails")); f && f->boolValue()) return nullptr;
  return new DwHIDEventSystemClient;
}

void DwHIDEventSystemClientSetMatching(DwHIDEventSystemClientRef client, const Id& matching) {
  if (client) client->matching = matching;
}

Id DwHIDEventSystemClientCopyServices(DwHIDEventSystemClientRef client) {
  if (!client) return nullptr;
  auto* hid = devdesc::dict("hid");
  auto* services = hid ? AsArray(hid->objectForKey("services")) : nullptr;
  auto out = BqMutArr();
  if (!services) return out;
  auto* m = AsDictionary(client->matching);
  for (auto& s : services->items()) {
    auto* d = AsDictionary(s);
    if (!d) continue;
    bool ok = true;
    // Without a matching dictionary the flag stays true and every dictionary in the list is
    // returned.
    if (m)
      for (auto& kv : m->entries()) ok &= BqEqual(d->objectForKey(kv.first), kv.second);
    if (ok) out->addObject(std::make_shared<DwHIDServiceClient>(s));
  }
  return out;
}

void DwHIDEventSystemClientRelease(DwHIDEventSystemClientRef client) { delete client; }

std::shared_ptr<DwHIDEvent> DwHIDServiceClientCopyEvent(const DwHIDServiceClient* service, uint32_t type) {
  if (!service || type != kDwHIDEventTypeTemperature) return nullptr;
  // Held in a local so that the number behind the raw pointer lives until it has been read.
  Id n_held = service->copyProperty("temperature");
  auto* n = AsNumber(n_held);
  if (!n) return nullptr;
  return std::make_shared<DwHIDEvent>(type, n->doubleValue());
}
