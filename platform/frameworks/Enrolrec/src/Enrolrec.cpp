#include "Enrolrec/Enrolrec.h"

#include "Devicedesc/Devicedesc.h"

Id RqzCopyActivationRecordWithError(Id* error) {
  auto* d = devdesc::dict("activationRecord");
  if (!d) return nullptr;
  if (auto* e = AsString(d->objectForKey("error"))) {
    if (error) *error = std::make_shared<BqError>("RqzErrorDomain", -1, e->str());
    return nullptr;
  }
  Id r = d->objectForKey("record");
  return AsDictionary(r) ? r : nullptr;
}
