#include "Shellkern/Base.h"

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {
std::mutex gLogMu;
std::vector<YtLogLine>& lines() {
  static std::vector<YtLogLine> l;
  return l;
}
bool gEcho = false;
YtLogLevel gEchoLevel = YtLogLevel::Info;
std::vector<std::string>& assertions() {
  static std::vector<std::string> a;
  return a;
}

std::string translate(const char* fmt) {
  std::string out;
  for (const char* p = fmt; *p; ++p) {
    if (p[0] == '%' && std::strncmp(p, "%{public}", 9) == 0) {
      out += '%';
      p += 8;
      if (p[1] == '@') {
        out += 's';
        ++p;
      }
      continue;
    }
    if (p[0] == '%' && p[1] == '@') {
      out += "%s";
      ++p;
      continue;
    }
    out += *p;
  }
  return out;
}
std::string vformat(const char* fmt, va_list ap) {
  std::string f = translate(fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, f.c_str(), ap2);
  va_end(ap2);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), static_cast<size_t>(n) + 1, f.c_str(), ap);
  return out;
}
const char* levelName(YtLogLevel l) {
  switch (l) {
    case YtLogLevel::Debug: return "debug";
    case YtLogLevel::Info: return "info";
    case YtLogLevel::Default: return "default";
    case YtLogLevel::Error: return "error";
    case YtLogLevel::Fault: return "fault";
  }
  return "?";
}
}  // namespace

std::string YtFormat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

void YtLog::log(YtLogLevel level, const char* fmt, ...) const {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(gLogMu);
  if (lines().size() > 20000) lines().erase(lines().begin(), lines().begin() + 10000);
  lines().push_back({subsystem_, category_, level, msg});
  if (gEcho && level >= gEchoLevel)
    std::fprintf(stderr, "[%s:%s] %s: %s\n", subsystem_.c_str(), category_.c_str(), levelName(level), msg.c_str());
}
std::vector<YtLogLine> YtLog::captured() {
  std::lock_guard<std::mutex> g(gLogMu);
  return lines();
}
void YtLog::clearCaptured() {
  std::lock_guard<std::mutex> g(gLogMu);
  lines().clear();
}
void YtLog::setEcho(bool on) { gEcho = on; }
void YtLog::setMinimumEchoLevel(YtLogLevel l) { gEchoLevel = l; }

void YtAssertionHandler::handleFailure(const char* file, int line, const std::string& object,
                                       const std::string& message) {
  const char* base = std::strrchr(file, '/');
  std::string text = std::string(base ? base + 1 : file) + ":" + std::to_string(line) + " (" + object + "): " + message;
  {
    std::lock_guard<std::mutex> g(gLogMu);
    assertions().push_back(text);
  }
  YtLog("com.norrow.Skiv", "assert").log(YtLogLevel::Fault, "ASSERT: %s", text.c_str());
}
int YtAssertionHandler::failureCount() {
  std::lock_guard<std::mutex> g(gLogMu);
  return static_cast<int>(assertions().size());
}
std::vector<std::string> YtAssertionHandler::failures() {
  std::lock_guard<std::mutex> g(gLogMu);
  return assertions();
}
void YtAssertionHandler::reset() {
  std::lock_guard<std::mutex> g(gLogMu);
  assertions().clear();
}

static const double kTolerance = 1.1920928955078125e-07;
bool YtFloatIsZero(double a) { return std::fabs(a) < kTolerance; }
bool YtFloatIsOne(double a) { return std::fabs(a - 1.0) < kTolerance; }
bool YtFloatEqualToFloat(double a, double b) {
  if (a == b) return true;
  return std::fabs(a - b) < kTolerance * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}
bool YtFloatLessThanFloat(double a, double b) { return a < b && !YtFloatEqualToFloat(a, b); }
bool YtFloatGreaterThanFloat(double a, double b) { return a > b && !YtFloatEqualToFloat(a, b); }
TrPoint YtPointRoundForScale(TrPoint p, double scale) {
  if (!(scale > 0)) scale = 1;
  return {std::round(p.x * scale) / scale, std::round(p.y * scale) / scale};
}

void YtDescriptionBuilder::appendBodySection(const std::string& name, const std::function<void()>& body) {
  lines_.push_back(std::string(depth_ * 4, ' ') + name + " {");
  depth_++;
  if (body) body();
  depth_--;
  lines_.push_back(std::string(depth_ * 4, ' ') + "}");
}
void YtDescriptionBuilder::appendString(const std::string& v, const std::string& name) {
  lines_.push_back(std::string(depth_ * 4, ' ') + name + " = " + v + ";");
}
void YtDescriptionBuilder::appendFloat(double v, const std::string& name) {
  char b[64];
  std::snprintf(b, sizeof b, "%f", v);
  appendString(b, name);
}
void YtDescriptionBuilder::appendInteger(long long v, const std::string& name) {
  appendString(std::to_string(v), name);
}
void YtDescriptionBuilder::appendBool(bool v, const std::string& name) { appendString(v ? "YES" : "NO", name); }
std::string YtDescriptionBuilder::build() const {
  std::string out = "<" + className_ + ">";
  for (auto& l : lines_) out += "\n" + l;
  return out;
}

std::string YtAuditToken::description() const {
  return "<YtAuditToken pid=" + std::to_string(pid) + " uid=" + std::to_string(uid) + " name=" + bundleIdentifier + ">";
}

std::string YtProcessNameForPid(int32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
  char buf[4096];
  ssize_t n = readlink(path, buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  const char* base = std::strrchr(buf, '/');
  return base ? base + 1 : buf;
}

YtAuditToken YtAuditToken::currentProcess() {
  YtAuditToken t;
  t.pid = getpid();
  t.uid = getuid();
  t.gid = getgid();
  t.bundleIdentifier = "com.norrow.Skiv.skivd";
  return t;
}

YtEntitlementRegistry& YtEntitlementRegistry::shared() {
  static YtEntitlementRegistry r;
  return r;
}
bool YtEntitlementRegistry::loadFile(const std::string& path, std::string* error) {
  std::ifstream f(path);
  if (!f) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> grants;
  std::string line;
  int n = 0;
  while (std::getline(f, line)) {
    ++n;
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string who;
    if (!(in >> who)) continue;
    if (who.back() != ':' || who.size() < 2) {
      if (error) *error = path + ":" + std::to_string(n) + ": expected \"<client>: <right> ...\"";
      return false;
    }
    who.pop_back();
    std::string right;
    while (in >> right) grants.emplace_back(who, right);
  }
  std::lock_guard<std::mutex> g(mu_);
  grants_ = std::move(grants);
  return true;
}
void YtEntitlementRegistry::grant(const std::string& who, const std::string& right) {
  std::lock_guard<std::mutex> g(mu_);
  grants_.emplace_back(who, right);
}
void YtEntitlementRegistry::clear() {
  std::lock_guard<std::mutex> g(mu_);
  grants_.clear();
}
std::set<std::string> YtEntitlementRegistry::rightsFor(const std::string& name, uint32_t uid) const {
  std::lock_guard<std::mutex> g(mu_);
  std::set<std::string> out;
  std::string uidKey = "uid:" + std::to_string(uid);
  for (auto& [who, right] : grants_)
    if (who == "*" || who == uidKey || (!name.empty() && who == name)) out.insert(right);
  return out;
}
