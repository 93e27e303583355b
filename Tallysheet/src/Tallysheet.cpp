#include "Tallysheet.h"

const BqClass* Tallysheet::classObject() {
  static const BqClass* c = BqRegisterClass("Tallysheet", HbReporterController::classObject(),
                                            [] { return std::make_shared<Tallysheet>(); }, {kHbReporterProtocol});
  return c;
}
static const BqClass* const kRegisteredTallysheet = Tallysheet::classObject();

void Tallysheet::setupWithContext(const std::shared_ptr<HbReporterContext>& context) {
  auto identity = componentIdentity();
  if (!identity && context) identity = context->identity();
  if (!identity) return;
  std::string name = "Component" + identity->type();
  if (identity->identifier()) name += *identity->identifier();
  const BqClass* cls = BqClassFromString(name);
  if (!cls || !cls->conformsToProtocol(kHbReporterProtocol)) return;
  Id object = cls->make();
  auto reporter = std::dynamic_pointer_cast<HbReporter>(object);
  if (!reporter) return;
  component_ = reporter;
  component_->setupWithContext(context);
  TSLog("Running [%@]", BqStr(name));
}

bool Tallysheet::isPresent() { return component_ ? component_->isPresent() : false; }

void Tallysheet::populateAttributes(const Report& attributes) {
  if (component_) component_->populateAttributes(attributes);
}
