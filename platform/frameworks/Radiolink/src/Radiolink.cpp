#include "Radiolink/Radiolink.h"

#include "Devicedesc/Devicedesc.h"

extern "C" void* WiFiManagerClientCreate(const void*, int) {
  auto* w = devdesc::dict("wifi");
  if (w)
    if (auto* f = AsNumber(w->objectForKey("clientFails")); f && f->boolValue()) return nullptr;
  return new Id(std::make_shared<BqObject>());
}

extern "C" void* WiFiManagerClientCopyDevices(void* client) {
  if (!client) return nullptr;
  auto* n = AsNumber(devdesc::value("wifi", "devices"));
  auto list = BqMutArr();
  for (int64_t i = 0; n && i < n->int64Value() && i < 64; i++) list->addObject(BqStr("wlan" + std::to_string(i)));
  return new Id(list);
}
