// Base services: categorised logging, the assertion handler, tolerant float
// comparison, description builders, audit tokens and their rights.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Drawwerk/Geometry.h"

// Error object: a domain string and a (negative) code.
struct YtError {
  std::string domain;
  long code = 0;
};
using YtErrorRef = std::shared_ptr<const YtError>;
inline YtErrorRef YtMakeError(const std::string& domain, long code) {
  return std::make_shared<YtError>(YtError{domain, code});
}

enum class YtLogLevel { Debug, Info, Default, Error, Fault };
struct YtLogLine {
  std::string subsystem, category;
  YtLogLevel level;
  std::string message;
};
class YtLog {
 public:
  YtLog(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}
  // printf-style; "%{public}s" and "%{public}@" read as "%s", "%@" as "%s".
  void log(YtLogLevel level, const char* fmt, ...) const;
  const std::string& category() const { return category_; }
  static std::vector<YtLogLine> captured();
  static void clearCaptured();
  static void setEcho(bool on);  // copy lines to stderr
  static void setMinimumEchoLevel(YtLogLevel l);

 private:
  std::string subsystem_, category_;
};

// Broken invariants: logged with file and line, counted; the caller carries on safely.
class YtAssertionHandler {
 public:
  static void handleFailure(const char* file, int line, const std::string& object, const std::string& message);
  static int failureCount();
  static std::vector<std::string> failures();
  static void reset();
};
#define YT_ASSERT_FAILURE(obj, ...) YtAssertionHandler::handleFailure(__FILE__, __LINE__, (obj), YtFormat(__VA_ARGS__))
std::string YtFormat(const char* fmt, ...);

bool YtFloatIsZero(double a);
bool YtFloatIsOne(double a);
bool YtFloatEqualToFloat(double a, double b);
bool YtFloatLessThanFloat(double a, double b);
bool YtFloatGreaterThanFloat(double a, double b);
TrPoint YtPointRoundForScale(TrPoint p, double scale);

class YtDescriptionBuilder {
 public:
  explicit YtDescriptionBuilder(std::string className) : className_(std::move(className)) {}
  void appendBodySection(const std::string& name, const std::function<void()>& body);
  void appendString(const std::string& value, const std::string& name);
  void appendFloat(double v, const std::string& name);
  void appendInteger(long long v, const std::string& name);
  void appendBool(bool v, const std::string& name);
  std::string build() const;

 private:
  std::string className_;
  std::vector<std::string> lines_;
  int depth_ = 0;
};

// Identity of a remote process: process and user ids, its name, its rights.
struct YtAuditToken {
  int32_t pid = -1;
  uint32_t uid = 0, gid = 0;
  std::string bundleIdentifier;
  std::set<std::string> entitlements;
  bool hasEntitlement(const std::string& e) const { return entitlements.count(e) != 0; }
  std::string description() const;
  static YtAuditToken currentProcess();
};

// Rights granted to clients, from a configuration file with lines
//   <process name or uid:N or *>: right right ...
class YtEntitlementRegistry {
 public:
  static YtEntitlementRegistry& shared();
  // Replaces the table; false (and a message naming file and line) on a bad file.
  bool loadFile(const std::string& path, std::string* error);
  void grant(const std::string& who, const std::string& right);
  void clear();
  std::set<std::string> rightsFor(const std::string& processName, uint32_t uid) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> grants_;
};

// Process naming used by the connection layer.
std::string YtProcessNameForPid(int32_t pid);
