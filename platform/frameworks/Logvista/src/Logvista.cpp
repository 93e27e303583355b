/*
 * Answers come straight from devdesc on each call, so nothing is cached here; the shared manager
 * carries no state of its own. Each field is checked for its type separately, and one of the wrong
 * type counts as absent without spoiling the others.
 */
#include "Logvista/Logvista.h"

#include "Devicedesc/Devicedesc.h"

std::shared_ptr<TgvWhitelistEntry> TgvWhitelist::findEntryForBundleIdentifier(const std::string& id) {
  auto* list = AsArray(devdesc::value("logvista", "whitelist"));
  if (!list) return nullptr;
  for (auto& item : list->items()) {
    auto* d = AsDictionary(item);
    // The first matching entry wins; later duplicates are never reached.
    if (!d || !BqEqual(d->objectForKey("bundleIdentifier"), BqStr(id))) continue;
    auto* p = AsString(d->objectForKey("parameterName"));
    // An entry without a text parameterName still counts, and the bundle identifier then serves as
    // the name.
    return std::make_shared<TgvWhitelistEntry>(p ? p->str() : id);
  }
  return nullptr;
}

std::shared_ptr<TgvManager> TgvManager::sharedManager() {
  static auto m = std::make_shared<TgvManager>();
  return m;
}

std::shared_ptr<TgvSnapshot> TgvManager::snapshot() const {
  auto s = std::make_shared<TgvSnapshot>();
  auto* d = devdesc::dict("logvista");
  // Without the section callers still get a snapshot, with zeros, nil dates and no queue.
  if (!d) return s;
  if (auto* n = AsNumber(d->objectForKey("status"))) s->status = n->uint64Value();
  if (auto* n = AsNumber(d->objectForKey("consent"))) s->consent = n->uint64Value();
  if (AsDate(d->objectForKey("startDate"))) s->startDate = d->objectForKey("startDate");
  if (AsDate(d->objectForKey("endDate"))) s->endDate = d->objectForKey("endDate");
  if (auto* q = AsArray(d->objectForKey("queue"))) {
    // Engaged before the loop, so an empty array gives an empty queue rather than no queue.
    s->queue.emplace();
    for (auto& item : q->items()) {
      auto* e = AsDictionary(item);
      if (!e) continue;
      auto* t = AsString(e->objectForKey("type"));
      auto* x = AsNumber(e->objectForKey("executeAfterDuration"));
      s->queue->push_back({t ? t->str() : "", x ? x->doubleValue() : 0.0});
    }
  }
  if (AsDictionary(d->objectForKey("metadata"))) s->metadata = d->objectForKey("metadata");
  return s;
}
