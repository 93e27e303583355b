// Cellwerk: telephony. From the "telephony" section:
//   radioBootHealth {"healthy": bool, "error": text?, "delayMs", "never"}:
//     CellwerkClient::checkRadioBootHealth calls its completion on the client's
//     queue after the delay (or never).
//   providers [{"service": text, "carrierName": text?}]: the cellular
//     providers of YqTelephonyNetworkInfo, keyed by service.
#pragma once

#include <functional>

#include "Plinthlib/Plinthlib.h"
#include "plinthc/plinthc.h"

class CellwerkClient final : public BqObject {
 public:
  explicit CellwerkClient(pc_queue_t queue) : queue_(queue) {}  // initWithQueue:
  using HealthCompletion = std::function<void(bool healthy, Id error)>;
  void checkRadioBootHealth(HealthCompletion completion);

 private:
  pc_queue_t queue_;
};

class YqCarrier final : public BqObject {
 public:
  explicit YqCarrier(Id name) : name_(std::move(name)) {}
  Id carrierName() const { return name_; }

 private:
  Id name_;
};

class YqTelephonyNetworkInfo final : public BqObject {
 public:
  // Dictionary of service identifier -> YqCarrier (nil when there is no provider).
  Id serviceSubscriberCellularProviders() const;
};
