#include "Tunepanel/Tunepanel.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

double RnSettings::doubleForKey(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? 0.0 : it->second;
}

void RnSettings::setDoubleForKey(const std::string& key, double v) {
  auto it = values_.find(key);
  if (it != values_.end() && it->second == v) return;
  values_[key] = v;
  notify(key);
}

std::shared_ptr<RnSettings> RnSettings::childForKey(const std::string& key) const {
  auto it = children_.find(key);
  return it == children_.end() ? nullptr : it->second;
}

void RnSettings::setChild(const std::string& key, std::shared_ptr<RnSettings> child) {
  child->parent_ = weak_from_this();
  child->keyInParent_ = key;
  children_[key] = std::move(child);
}

bool RnSettings::setValueForKeyPath(const std::string& keyPath, double v) {
  auto dot = keyPath.find('.');
  if (dot == std::string::npos) {
    if (!values_.count(keyPath)) return false;
    setDoubleForKey(keyPath, v);
    return true;
  }
  auto c = childForKey(keyPath.substr(0, dot));
  return c && c->setValueForKeyPath(keyPath.substr(dot + 1), v);
}

bool RnSettings::valueForKeyPath(const std::string& keyPath, double* out) const {
  auto dot = keyPath.find('.');
  if (dot == std::string::npos) {
    auto it = values_.find(keyPath);
    if (it == values_.end()) return false;
    if (out) *out = it->second;
    return true;
  }
  auto c = childForKey(keyPath.substr(0, dot));
  return c && c->valueForKeyPath(keyPath.substr(dot + 1), out);
}

std::vector<std::string> RnSettings::allKeyPaths() const {
  std::vector<std::string> out;
  for (auto& [k, v] : values_) out.push_back(k);
  for (auto& [k, c] : children_)
    for (auto& sub : c->allKeyPaths()) out.push_back(k + "." + sub);
  std::sort(out.begin(), out.end());
  return out;
}

void RnSettings::addKeyPathObserver(const std::shared_ptr<RnSettingsKeyPathObserver>& o) { observers_.push_back(o); }
void RnSettings::removeKeyPathObserver(const RnSettingsKeyPathObserver* o) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [o](auto& w) {
                                    auto s = w.lock();
                                    return !s || s.get() == o;
                                  }),
                   observers_.end());
}

void RnSettings::notify(const std::string& keyPath) {
  if (restoring_) return;
  auto self = shared_from_this();
  auto obs = observers_;
  for (auto& w : obs)
    if (auto o = w.lock()) o->settingsChangedValueForKeyPath(*this, keyPath);
  double v = 0;
  valueForKeyPath(keyPath, &v);
  if (onChange) onChange(keyPath, v);
  if (auto p = parent_.lock()) p->notify(keyInParent_ + "." + keyPath);
}

void RnSettings::restoreDefaultValues() { setDefaultValues(); }

void DwFAnimationSettings::setDefaultValues() {
  setAnimationType(0);
  setDelay(0);
  setDuration(0.3);
  setMass(1);
  setStiffness(300);
  setDamping(30);
  setCurve(0);
}

namespace {
std::mutex gStoreMu;
std::map<std::string, std::string>& storePaths() {
  static std::map<std::string, std::string> m;
  return m;
}
std::vector<std::string>& warnings() {
  static std::vector<std::string> w;
  return w;
}
void writeStore(const std::string& path, const RnSettings& root, const RnSettings& defaults) {
  if (path.empty()) return;
  std::ostringstream os;
  for (auto& k : root.allKeyPaths()) {
    double v = 0, d = 0;
    root.valueForKeyPath(k, &v);
    defaults.valueForKeyPath(k, &d);
    if (v != d) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", v);
      os << k << " = " << buf << "\n";
    }
  }
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    if (!f) return;
    f << os.str();
  }
  std::rename(tmp.c_str(), path.c_str());
}
}  // namespace

void RnDomainStore::setStorePath(const std::string& domain, const std::string& path) {
  std::lock_guard<std::mutex> g(gStoreMu);
  storePaths()[domain] = path;
}
std::string RnDomainStore::storePath(const std::string& domain) {
  std::lock_guard<std::mutex> g(gStoreMu);
  auto it = storePaths().find(domain);
  return it == storePaths().end() ? std::string() : it->second;
}
std::vector<std::string> RnDomainStore::lastLoadWarnings() { return warnings(); }
void RnDomainStore::forget(const std::string& domain) {
  std::lock_guard<std::mutex> g(gStoreMu);
  storePaths().erase(domain);
}

void RnDomainStore::attach(const std::string& domain, const std::shared_ptr<RnSettings>& root,
                           const std::shared_ptr<RnSettings>& defaults) {
  std::string path = storePath(domain);
  warnings().clear();
  if (!path.empty()) {
    std::ifstream f(path);
    std::string line;
    int n = 0;
    while (std::getline(f, line)) {
      ++n;
      if (line.empty() || line[0] == '#') continue;
      auto eq = line.find('=');
      std::string key = line.substr(0, eq == std::string::npos ? 0 : eq);
      key.erase(std::remove_if(key.begin(), key.end(), ::isspace), key.end());
      char* end = nullptr;
      std::string val = eq == std::string::npos ? "" : line.substr(eq + 1);
      double v = std::strtod(val.c_str(), &end);
      bool numeric = end && end != val.c_str() && std::isfinite(v);
      while (numeric && end && *end && std::isspace(static_cast<unsigned char>(*end))) ++end;
      if (eq == std::string::npos || !numeric || (end && *end)) {
        warnings().push_back(path + ":" + std::to_string(n) + ": not a \"key = number\" line");
        continue;
      }
      if (!root->setValueForKeyPath(key, v))
        warnings().push_back(path + ":" + std::to_string(n) + ": unknown key " + key);
    }
  }
  // Persist every later edit: the values that differ from the defaults.
  std::weak_ptr<RnSettings> weakRoot = root;
  root->onChange = [path, weakRoot, defaults](const std::string&, double) {
    auto r = weakRoot.lock();
    if (r && defaults && !path.empty()) writeStore(path, *r, *defaults);
  };
}

bool RnEvaluatePredicate(const std::string& predicate, const RnSettings& s) {
  if (predicate.empty()) return true;
  std::istringstream in(predicate);
  std::string key, op, val, conj;
  bool result = true;
  while (in >> key >> op >> val) {
    double v = 0;
    bool want = val == "YES" || val == "true" || val == "1";
    bool have = s.valueForKeyPath(key, &v) && v != 0;
    bool clause = op == "==" ? have == want : have != want;
    result = result && clause;
    if (!(in >> conj)) break;
  }
  return result;
}

bool RnRow::isAvailable(const RnSettings& s) const { return RnEvaluatePredicate(condition, s); }
