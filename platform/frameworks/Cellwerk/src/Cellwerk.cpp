#include "Cellwerk/Cellwerk.h"

#include "Devicedesc/Devicedesc.h"

void CellwerkClient::checkRadioBootHealth(HealthCompletion completion) {
  Id described = devdesc::value("telephony", "radioBootHealth");
  auto* d = AsDictionary(described);
  if (!d || !completion) return;  // a radio that is not described never answers
  devdesc::Timing t = devdesc::timingOf(described);
  if (t.never) return;
  auto* h = AsNumber(d->objectForKey("healthy"));
  bool healthy = h && h->boolValue();
  Id error;
  if (auto* e = AsString(d->objectForKey("error")))
    error = std::make_shared<BqError>("CellwerkErrorDomain", -1, e->str());
  pc_after(pc_time(PC_TIME_NOW, t.delayNs), queue_, [completion, healthy, error] { completion(healthy, error); });
}

Id YqTelephonyNetworkInfo::serviceSubscriberCellularProviders() const {
  auto* list = AsArray(devdesc::value("telephony", "providers"));
  if (!list) return nullptr;
  auto out = BqMutDict();
  for (auto& item : list->items()) {
    auto* d = AsDictionary(item);
    auto* s = d ? AsString(d->objectForKey("service")) : nullptr;
    if (!s) continue;
    Id name = d->objectForKey("carrierName");
    out->setObject(s->str(), std::make_shared<YqCarrier>(AsString(name) ? name : nullptr));
  }
  return out;
}
