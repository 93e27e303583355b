// The enhanced-logging enrolment state, in the enhanced-logging library's own keys.
#include "ComponentBase.h"
#include "Logvista/Logvista.h"

class ComponentSoftwareLogvista : public ComponentBase {
 public:
  bool isPresent() override { return true; }
  void populateAttributes(const Report& r) override {
    auto snap = TgvManager::sharedManager()->snapshot();
    r->setObject(TgvDefaultStatus, BqNumU(snap->status));
    r->setObject(TgvDefaultConsent, BqNumU(snap->consent));
    if (Id t = DateText(snap->startDate)) r->setObject(TgvSubDefaultDatesStart, t);
    if (Id t = DateText(snap->endDate)) r->setObject(TgvSubDefaultDatesEnd, t);
    if (snap->queue) {
      auto q = BqMutArr();
      for (auto& e : *snap->queue) {
        auto known = TgvWhitelist::findEntryForBundleIdentifier(e.type);
        if (!known) continue;
        q->addObject(BqDict({{TgvSubDefaultQueueEntryType, BqStr(known->parameterName)},
                             {TgvSubDefaultQueueEntryExecuteAfterDuration, BqNumD(e.executeAfterDuration)}}));
      }
      r->setObject(TgvDefaultQueue, q);
    }
    if (auto* md = AsDictionary(snap->metadata)) {
      if (Id v = md->objectForKey(TgvMetadataEnrollmentTicketNumber))
        r->setObject(TgvMetadataEnrollmentTicketNumber, v);
      if (Id v = md->objectForKey(TgvMetadataUploadServiceToken)) r->setObject(TgvMetadataUploadServiceToken, v);
    }
  }
  static const BqClass* classObject();
};
TS_REPORTER_CLASS(ComponentSoftwareLogvista, ComponentBase)
