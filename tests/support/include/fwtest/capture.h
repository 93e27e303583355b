// What the firmware prints, collected for a test, and the framework heap
// over test memory for tests that run firmware code without a board.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

class CLogger;

namespace fwtest {

// Print routines (an object's Info outputter, a printer handed to the
// firmware) that append to Printed(), formatted by the firmware's formatter.
int CapturePrint(char const* format, ...);
int CaptureVPrint(char const* format, va_list args);
std::string& Printed();

// What the firmware's logger printed: the test logger of RunFirmware and
// RunController, or the one CaptureLogger installs. CTRL_LOG=1 in the
// environment copies it to standard error when a run ends.
std::string& LogText();
int LogVPrint(char const* format, va_list args);
// A print routine that appends to LogText(): an object's Info outputter whose
// lines a test reads together with the logger's.
int LogPrint(char const* format, ...);
// Installs a logger whose every line is appended to LogText() and makes the
// logger's print the objects' default Info outputter, as the firmware does.
void CaptureLogger();
// A logger of its own for a test that runs firmware code without a board:
// LogText() is cleared and gets its every line; the objects' Info outputter
// is left as it is. It lives on the framework heap, which must be set up
// first; the test deletes it.
CLogger* NewLogCapture();

// Initialises the framework heap over a static block of test memory (at most
// 32 MiB).
void HeapOnTestMemory(size_t size = 8 << 20);

}  // namespace fwtest
