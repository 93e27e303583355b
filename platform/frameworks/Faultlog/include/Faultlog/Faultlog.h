// Faultlog: crash-report settings. DiagnosticLogSubmissionEnabled() answers the
// described device's "crashReporter" / "submissionEnabled" (false when missing).
#pragma once

bool DiagnosticLogSubmissionEnabled();
