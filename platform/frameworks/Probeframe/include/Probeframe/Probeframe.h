// Probeframe: the diagnostics host framework.
//   HbComponentIdentity  type (always set) and identifier (may be absent).
//   HbReporterContext    what the host hands to setupWithContext: the identity.
//   HbReporter           the reporter protocol (protocol name "HbReporter"):
//                        setupWithContext, isPresent, populateAttributes,
//                        componentIdentity; optional teardown.
//   HbReporterController base of reporter objects; holds the identity the
//                        host assigned.
//   HbTemporaryDirectoryURL() the host's temporary directory.
//   HbLoadPlugin(path)   loads a plug-in library once; its classes register
//                        themselves by name (Plinthlib class lookup).
#pragma once

#include <optional>
#include <string>

#include "Plinthlib/Plinthlib.h"

inline constexpr const char* kHbReporterProtocol = "HbReporter";

class HbComponentIdentity final : public BqObject {
 public:
  HbComponentIdentity(std::string type, std::optional<std::string> identifier)
      : type_(std::move(type)), identifier_(std::move(identifier)) {}
  const std::string& type() const { return type_; }
  const std::optional<std::string>& identifier() const { return identifier_; }
  std::string description() const override { return type_ + (identifier_ ? ":" + *identifier_ : ""); }

 private:
  std::string type_;
  std::optional<std::string> identifier_;
};

class HbReporterContext final : public BqObject {
 public:
  explicit HbReporterContext(std::shared_ptr<HbComponentIdentity> identity) : identity_(std::move(identity)) {}
  const std::shared_ptr<HbComponentIdentity>& identity() const { return identity_; }

 private:
  std::shared_ptr<HbComponentIdentity> identity_;
};

class HbReporter {
 public:
  virtual ~HbReporter() = default;
  virtual void setupWithContext(const std::shared_ptr<HbReporterContext>& context) = 0;
  virtual bool isPresent() = 0;
  virtual void populateAttributes(const std::shared_ptr<BqMutableDictionary>& attributes) = 0;
  virtual std::shared_ptr<HbComponentIdentity> componentIdentity() const = 0;
  virtual bool respondsToTeardown() const { return false; }
  virtual void teardown() {}
};

class HbReporterController : public BqObject {
 public:
  std::shared_ptr<HbComponentIdentity> componentIdentity() const { return identity_; }
  void setComponentIdentity(std::shared_ptr<HbComponentIdentity> identity) { identity_ = std::move(identity); }
  // The registered class of HbReporterController.
  static const BqClass* classObject();

 private:
  std::shared_ptr<HbComponentIdentity> identity_;
};

std::string HbTemporaryDirectoryURL();
void HbSetTemporaryDirectory(const std::string& path);
// Loads a plug-in library; empty text on success, else the loader's error.
std::string HbLoadPlugin(const std::string& path);
