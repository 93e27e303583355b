#include "Virtclock/Notifications.h"

#include <algorithm>

// Both live for the process: observers may deregister during static teardown.
NotificationHub& NotificationHub::defaultCenter() {
  static auto* h = new NotificationHub;
  return *h;
}
NotificationHub& NotificationHub::systemCenter() {
  static auto* h = new NotificationHub;
  return *h;
}

void NotificationHub::addObserver(const void* owner, const std::string& name, std::function<void()> handler) {
  entries_.push_back({owner, name, std::move(handler)});
}
void NotificationHub::removeObserver(const void* owner) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.owner == owner; }),
                 entries_.end());
}
void NotificationHub::removeObserver(const void* owner, const std::string& name) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.owner == owner && e.name == name; }),
                 entries_.end());
}
void NotificationHub::post(const std::string& name) {
  std::vector<std::function<void()>> calls;
  for (auto& e : entries_)
    if (e.name == name) calls.push_back(e.handler);
  for (auto& c : calls) c();
}
