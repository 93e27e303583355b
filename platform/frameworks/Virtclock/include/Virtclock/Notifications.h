// Named notifications delivered on the main run loop (or at once when posted there).
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

class NotificationHub {
 public:
  static NotificationHub& defaultCenter();  // in-process notifications
  static NotificationHub& systemCenter();   // system-wide notifications
  void addObserver(const void* owner, const std::string& name, std::function<void()> handler);
  void removeObserver(const void* owner);
  void removeObserver(const void* owner, const std::string& name);
  void post(const std::string& name);  // delivers immediately, on the caller's thread

 private:
  struct Entry {
    const void* owner;
    std::string name;
    std::function<void()> handler;
  };
  std::vector<Entry> entries_;
};
