#include "Faultlog/Faultlog.h"

#include "Devicedesc/Devicedesc.h"

bool DiagnosticLogSubmissionEnabled() {
  auto* n = AsNumber(devdesc::value("crashReporter", "submissionEnabled"));
  return n && n->boolValue();
}
