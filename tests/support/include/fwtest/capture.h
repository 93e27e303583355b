// What the firmware prints, collected for a test, and the framework heap
// over test memory for tests that run firmware code without a board.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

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
// Installs a logger whose every line is appended to LogText() and makes the
// logger's print the objects' default Info outputter, as the firmware does.
void CaptureLogger();

// Initialises the framework heap over a static block of test memory (at most
// 32 MiB).
void HeapOnTestMemory(size_t size = 8 << 20);

}  // namespace fwtest
