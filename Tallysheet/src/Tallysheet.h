// The plug-in's principal class: picks the reporter named by the component
// identity and forwards the host's calls to it.
#pragma once

#include "ComponentBase.h"

class Tallysheet : public HbReporterController, public HbReporter {
 public:
  void setupWithContext(const std::shared_ptr<HbReporterContext>& context) override;
  bool isPresent() override;
  void populateAttributes(const Report& attributes) override;
  std::shared_ptr<HbComponentIdentity> componentIdentity() const override {
    return HbReporterController::componentIdentity();
  }
  const std::shared_ptr<HbReporter>& component() const { return component_; }
  void setComponent(std::shared_ptr<HbReporter> c) { component_ = std::move(c); }
  static const BqClass* classObject();

 private:
  std::shared_ptr<HbReporter> component_;
};
