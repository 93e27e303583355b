#include "Probeaid/Probeaid.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "Devicedesc/Devicedesc.h"
#include "Plinthlib/BqFiles.h"
#include "libModemdyn/libModemdyn.h"

pc_log_t DgLogHandle(int category) {
  if (category < 0 || category > 9) category = 0;
  return pc_log_create("com.norrow.probeaid", std::to_string(category).c_str());
}

std::shared_ptr<DgDateFormatter> DgDateFormatter::sharedFormatter() {
  static auto f = std::make_shared<DgDateFormatter>(0);
  return f;
}
std::shared_ptr<DgDateFormatter> DgDateFormatter::formatterWithType(int type) const {
  return std::make_shared<DgDateFormatter>(type);
}
Id DgDateFormatter::stringFromDate(const Id& date) const {
  auto* d = AsDate(date);
  if (!d) return nullptr;
  time_t t = static_cast<time_t>(std::floor(d->timeIntervalSince1970()));
  struct tm tm;
  if (!gmtime_r(&t, &tm)) return nullptr;
  char buf[48];
  std::strftime(buf, sizeof buf, type_ == 1 ? "%Y-%m-%d" : "%Y-%m-%dT%H:%M:%SZ", &tm);
  return BqStr(buf);
}

// ---- archives ----

static Id archiveError(int code, const std::string& text) {
  return std::make_shared<BqError>("DgArchiveErrorDomain", -code, text);
}

bool DgMutableArchive::addURL(const std::string& path, Id* error) {
  struct stat st;
  if (::stat(BqResolvePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = archiveError(1, "No such file: " + path);
    return false;
  }
  paths_.push_back(path);
  return true;
}

std::optional<std::string> DgMutableArchive::archiveAsTempFileWithTemplate(const std::string& nameTemplate,
                                                                           const std::string& directory,
                                                                           const std::string& suffix, Id* error) {
  std::string tmpl = directory + "/" + (nameTemplate.empty() ? "archive" : nameTemplate) + "XXXXXX" + suffix;
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back(0);
  int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    if (error) *error = archiveError(2, std::string("Cannot create archive file: ") + std::strerror(errno));
    return std::nullopt;
  }
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  bool ok = archive_write_open_fd(a, fd) == ARCHIVE_OK;
  for (size_t i = 0; ok && i < paths_.size(); i++) {
    std::ifstream in(BqResolvePath(paths_[i]), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    struct archive_entry* e = archive_entry_new();
    std::string entryName = paths_[i].substr(paths_[i].rfind('/') + 1);
    archive_entry_set_pathname(e, entryName.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    ok = in.good() || in.eof();
    ok = ok && archive_write_header(a, e) == ARCHIVE_OK;
    ok = ok && archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
    archive_entry_free(e);
  }
  std::string why = ok ? "" : (archive_error_string(a) ? archive_error_string(a) : "archive write failed");
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  ::close(fd);
  if (!ok) {
    ::unlink(name.data());
    if (error) *error = archiveError(3, why.empty() ? "archive close failed" : why);
    return std::nullopt;
  }
  return std::string(name.data());
}

// ---- accessories ----

namespace {
const BqArray* accessoryList(const char* kind) {
  auto* acc = devdesc::dict("accessories");
  return acc ? AsArray(acc->objectForKey(kind)) : nullptr;
}
bool sameIdentifier(const BqDictionary* d, DgDeviceIdentifier id) {
  auto* a = AsArray(d->objectForKey("identifier"));
  if (!a || a->count() != 2) return false;
  auto* v = AsNumber(a->objectAtIndex(0));
  auto* p = AsNumber(a->objectAtIndex(1));
  return v && p && v->uint64Value() == id.vendor && p->uint64Value() == id.product;
}
Id findByIdentifier(const char* kind, DgDeviceIdentifier id) {
  if (auto* list = accessoryList(kind))
    for (auto& item : list->items())
      if (auto* d = AsDictionary(item); d && sameIdentifier(d, id)) return item;
  return nullptr;
}
Id findByKey(const char* key, const std::string& value) {
  if (auto* list = accessoryList("external"))
    for (auto& item : list->items())
      if (auto* d = AsDictionary(item); d && BqEqual(d->objectForKey(key), BqStr(value))) return item;
  return nullptr;
}
Id field(const Id& desc, const char* key) {
  auto* d = AsDictionary(desc);
  Id v = d ? d->objectForKey(key) : nullptr;
  return IsNull(v) ? nullptr : v;
}
}  // namespace

std::shared_ptr<DgHIDDevice> DgHIDDevice::deviceWithDeviceIdentifier(DgDeviceIdentifier id) {
  Id d = findByIdentifier("hid", id);
  return d ? std::make_shared<DgHIDDevice>(d) : nullptr;
}
Id DgHIDDevice::serialNumber() const { return field(desc_, "serialNumber"); }
Id DgHIDDevice::stringFromHIDReport(int report) const {
  Id reports_held = field(desc_, "reports");
  auto* reports = AsDictionary(reports_held);
  Id v = reports ? reports->objectForKey(std::to_string(report)) : nullptr;
  return AsString(v) ? v : nullptr;
}

std::shared_ptr<DgDwPSDevice> DgDwPSDevice::deviceWithDeviceIdentifier(DgDeviceIdentifier id) {
  Id d = findByIdentifier("powerSource", id);
  return d ? std::make_shared<DgDwPSDevice>(d) : nullptr;
}
Id DgDwPSDevice::information() const { return field(desc_, "information"); }

std::shared_ptr<DgEADevice> DgEADevice::deviceWithModelNumber(const std::string& model) {
  Id d = findByKey("modelNumber", model);
  return d ? std::make_shared<DgEADevice>(d) : nullptr;
}
std::shared_ptr<DgEADevice> DgEADevice::deviceWithSerialNumber(const std::string& serial) {
  Id d = findByKey("serialNumber", serial);
  return d ? std::make_shared<DgEADevice>(d) : nullptr;
}
Id DgEADevice::information() const { return field(desc_, "information"); }

std::shared_ptr<DgUserLog> DgGeneralLogCollector::latestUserLog() const {
  auto* logs = devdesc::dict("userLogs");
  if (!logs) return nullptr;
  return std::make_shared<DgUserLog>(logs->objectForKey("restoreDate"), logs->objectForKey("updateDate"));
}

void DgCallStatisticsAggregator::beginAggregation() { begun_ = true; }

Id DgCallStatisticsAggregator::getSynchronousResult() {
  if (!begun_) return nullptr;
  return ModemdynCopyCallStatistics();
}
