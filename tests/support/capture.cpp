/*
 * Collects the output of the firmware's formatter in two strings that a test can read back,
 * Printed() and LogText(), both filled through AppendV. NewLogCapture empties the log before it
 * hands LogVPrint to a new logger; Printed() keeps growing until its caller clears it.
 */
#include "fwtest/capture.h"

#include <cstdint>
#include <vector>

#include "lumo/CLogger.h"
#include "lumo/CObject.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace fwtest {
namespace {

// Formats with the firmware's formatter into `out`, however long the text.
int AppendV(std::string& out, char const* format, va_list args) {
  char line[2048];
  va_list again;
  // The first pass uses up args, so the second pass for long text needs a copy.
  va_copy(again, args);
  int n = lumo_vsnprintf(line, sizeof line, format, args);
  // A text of 2047 characters still fits in line with its terminator; one of 2048 is formatted
  // again into 2049 bytes.
  if (n >= 0 && size_t(n) >= sizeof line) {
    std::vector<char> big(size_t(n) + 1);
    lumo_vsnprintf(big.data(), big.size(), format, again);
    out += big.data();
  } else if (n > 0) {
    out += line;
  }
  va_end(again);
  return n;
}

}  // namespace

std::string& Printed() {
  static std::string text;
  return text;
}

int CaptureVPrint(char const* format, va_list args) { return AppendV(Printed(), format, args); }

int CapturePrint(char const* format, ...) {
  va_list args;
  va_start(args, format);
  int n = CaptureVPrint(format, args);
  va_end(args);
  return n;
}

std::string& LogText() {
  static std::string text;
  return text;
}

int LogVPrint(char const* format, va_list args) { return AppendV(LogText(), format, args); }

int LogPrint(char const* format, ...) {
  va_list args;
  va_start(args, format);
  int n = LogVPrint(format, args);
  va_end(args);
  return n;
}

CLogger* NewLogCapture() {
  LogText().clear();
  return new CLogger(&LogVPrint, &lumo_vsnprintf);
}

void CaptureLogger() {
  NewLogCapture();
  CObject::infoOutputterDefault = &CLogger::Print;
}

// Every call hands out the same static block, so allocations from an earlier call must no longer
// be used. A request for 64 MiB is cut to 32.
void HeapOnTestMemory(size_t size) {
  alignas(64) static unsigned char memory[32 << 20];
  if (size > sizeof memory) size = sizeof memory;
  _lumoHeapInit(memory, size);
}

}  // namespace fwtest
