// Probeaid: the diagnostics support library.
//   DgLogHandle(category)      the diagnostics log handle of a category (0..9).
//   DgDateFormatter            sharedFormatter()->formatterWithType(t)->stringFromDate(date):
//                              type 0 is "yyyy-MM-dd'T'HH:mm:ss'Z'" in UTC, type 1 "yyyy-MM-dd".
//   DgMutableArchive           addURL(path, &error); archiveAsTempFileWithTemplate(
//                              template, directory, suffix, &error) writes a .tar.gz.
//   DgHIDDevice, DgDwPSDevice  accessories by device identifier (vendor, product).
//   DgEADevice                 external accessories by model or serial number.
//   DgGeneralLogCollector      latestUserLog(): restore and update dates.
//   DgCallStatisticsAggregator beginAggregation(); getSynchronousResult() blocks
//                              until the modem's statistics come.
// Accessory data come from the described device's "accessories" section.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Plinthlib/Plinthlib.h"
#include "plinthc/plinthc.h"

pc_log_t DgLogHandle(int category);

class DgDateFormatter final : public BqObject {
 public:
  static std::shared_ptr<DgDateFormatter> sharedFormatter();
  std::shared_ptr<DgDateFormatter> formatterWithType(int type) const;
  // Text of a date; nil when the value is not a date.
  Id stringFromDate(const Id& date) const;
  int type() const { return type_; }
  explicit DgDateFormatter(int type) : type_(type) {}

 private:
  int type_;
};

class DgMutableArchive final : public BqObject {
 public:
  bool addURL(const std::string& path, Id* error);
  std::optional<std::string> archiveAsTempFileWithTemplate(const std::string& nameTemplate,
                                                           const std::string& directory, const std::string& suffix,
                                                           Id* error);
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
};

struct DgDeviceIdentifier {
  uint32_t vendor;
  uint32_t product;
};
inline constexpr DgDeviceIdentifier kDgDeviceQuillo{0x05AC, 0x0314};
inline constexpr DgDeviceIdentifier kDgDeviceJuicewrap{0x05AC, 0x1404};
inline constexpr DgDeviceIdentifier kDgDeviceJuicewrapSecond{0x05AC, 0x1405};
// The keyboard-cover identifiers, one per model, in the library's order.
inline constexpr DgDeviceIdentifier kDgDeviceTactfoldModels[7] = {{0x05AC, 0x026A}, {0x05AC, 0x026B}, {0x05AC, 0x0292},
                                                                  {0x05AC, 0x0293}, {0x05AC, 0x029A}, {0x05AC, 0x029F},
                                                                  {0x05AC, 0x02A0}};
inline constexpr const char* kDgEarlumeModelNumber = "EL-2000";
inline constexpr const char* kDgEarlumeCaseModelNumber = "EL-2000-CASE";

class DgHIDDevice final : public BqObject {
 public:
  static std::shared_ptr<DgHIDDevice> deviceWithDeviceIdentifier(DgDeviceIdentifier id);
  explicit DgHIDDevice(Id desc) : desc_(std::move(desc)) {}
  Id serialNumber() const;
  Id stringFromHIDReport(int report) const;  // nil when the device has no such report

 private:
  Id desc_;
};

class DgDwPSDevice final : public BqObject {
 public:
  static std::shared_ptr<DgDwPSDevice> deviceWithDeviceIdentifier(DgDeviceIdentifier id);
  explicit DgDwPSDevice(Id desc) : desc_(std::move(desc)) {}
  Id information() const;

 private:
  Id desc_;
};

class DgEADevice final : public BqObject {
 public:
  static std::shared_ptr<DgEADevice> deviceWithModelNumber(const std::string& model);
  static std::shared_ptr<DgEADevice> deviceWithSerialNumber(const std::string& serial);
  explicit DgEADevice(Id desc) : desc_(std::move(desc)) {}
  Id information() const;

 private:
  Id desc_;
};

class DgUserLog final : public BqObject {
 public:
  DgUserLog(Id restore, Id update) : restore_(std::move(restore)), update_(std::move(update)) {}
  Id restoreDate() const { return restore_; }
  Id updateDate() const { return update_; }

 private:
  Id restore_, update_;
};

class DgGeneralLogCollector final : public BqObject {
 public:
  std::shared_ptr<DgUserLog> latestUserLog() const;  // nil when there is no user log
};

class DgCallStatisticsAggregator final : public BqObject {
 public:
  void beginAggregation();
  Id getSynchronousResult();

 private:
  bool begun_ = false;
};
