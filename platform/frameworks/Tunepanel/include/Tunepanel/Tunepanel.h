// Tunable settings: a tree of settings objects with defaults, key-path
// observation, a domain whose edited values persist in a file, and the debug
// rows that let an engineer edit them.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class RnSettings;
class RnSettingsKeyPathObserver {
 public:
  virtual ~RnSettingsKeyPathObserver() = default;
  virtual void settingsChangedValueForKeyPath(RnSettings& settings, const std::string& keyPath) = 0;
};

class RnSettings : public std::enable_shared_from_this<RnSettings> {
 public:
  virtual ~RnSettings() = default;
  // Subclasses set every key to its default (calling the base first).
  virtual void setDefaultValues() {}

  double doubleForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const { return doubleForKey(key) != 0; }
  void setDoubleForKey(const std::string& key, double v);
  void setBoolForKey(const std::string& key, bool v) { setDoubleForKey(key, v ? 1 : 0); }
  std::shared_ptr<RnSettings> childForKey(const std::string& key) const;
  void setChild(const std::string& key, std::shared_ptr<RnSettings> child);

  // "child.key" paths.
  bool setValueForKeyPath(const std::string& keyPath, double v);
  bool valueForKeyPath(const std::string& keyPath, double* out) const;
  std::vector<std::string> allKeyPaths() const;  // leaves, sorted

  void addKeyPathObserver(const std::shared_ptr<RnSettingsKeyPathObserver>& o);
  void removeKeyPathObserver(const RnSettingsKeyPathObserver* o);
  void restoreDefaultValues();  // the whole tree below this object

  // Called with the full key path after every change anywhere in the tree.
  std::function<void(const std::string& keyPath, double value)> onChange;

 protected:
  void notify(const std::string& keyPath);

 private:
  std::map<std::string, double> values_;
  std::map<std::string, std::shared_ptr<RnSettings>> children_;
  std::vector<std::weak_ptr<RnSettingsKeyPathObserver>> observers_;
  std::weak_ptr<RnSettings> parent_;
  std::string keyInParent_;
  bool restoring_ = false;
};

// Spring (damping ratio, response in seconds).
class DwFFluidBehaviorSettings : public RnSettings {
 public:
  void setDefaultValues() override {
    setDampingRatio(1.0);
    setResponse(0.5);
  }
  double dampingRatio() const { return doubleForKey("dampingRatio"); }
  double response() const { return doubleForKey("response"); }
  void setDampingRatio(double v) { setDoubleForKey("dampingRatio", v); }
  void setResponse(double v) { setDoubleForKey("response", v); }
};

// Timing-based animation (mass, stiffness, damping, duration, curve).
class DwFAnimationSettings : public RnSettings {
 public:
  void setDefaultValues() override;
  double animationType() const { return doubleForKey("animationType"); }
  double delay() const { return doubleForKey("delay"); }
  double duration() const { return doubleForKey("duration"); }
  double mass() const { return doubleForKey("mass"); }
  double stiffness() const { return doubleForKey("stiffness"); }
  double damping() const { return doubleForKey("damping"); }
  double curve() const { return doubleForKey("curve"); }
  void setAnimationType(double v) { setDoubleForKey("animationType", v); }
  void setDelay(double v) { setDoubleForKey("delay", v); }
  void setDuration(double v) { setDoubleForKey("duration", v); }
  void setMass(double v) { setDoubleForKey("mass", v); }
  void setStiffness(double v) { setDoubleForKey("stiffness", v); }
  void setDamping(double v) { setDoubleForKey("damping", v); }
  void setCurve(double v) { setDoubleForKey("curve", v); }
};

// A settings domain: one root settings instance per domain, its edited values
// persisted in a file ("keyPath = value" lines) and restored at creation.
class RnDomainStore {
 public:
  // File of the domain's overrides; empty disables persistence.
  static void setStorePath(const std::string& domainName, const std::string& path);
  static std::string storePath(const std::string& domainName);
  // Builds the root settings: defaults, then the stored overrides; later edits are written back.
  // `defaults` is a second instance holding only defaults (what is not written).
  static void attach(const std::string& domainName, const std::shared_ptr<RnSettings>& root,
                     const std::shared_ptr<RnSettings>& defaults);
  static void forget(const std::string& domainName);
  // Loading problems (bad lines, unknown keys) as text, for the log.
  static std::vector<std::string> lastLoadWarnings();
};

// Debug rows.
struct RnRow {
  enum Kind { Switch, EditFloat, DrillDown, Button } kind = Switch;
  std::string title;
  std::string keyPath;  // empty for the restore button
  double minValue = 0, maxValue = 0;
  int precision = -1;     // -1: framework default
  std::string condition;  // predicate, empty = always
  bool isAvailable(const RnSettings& s) const;
};
struct RnSection {
  std::string title;
  std::vector<RnRow> rows;
};
struct RnModule {
  std::string title;
  std::vector<RnSection> sections;
};
// Evaluates "a == YES && b == NO" style predicates over the settings.
bool RnEvaluatePredicate(const std::string& predicate, const RnSettings& s);
