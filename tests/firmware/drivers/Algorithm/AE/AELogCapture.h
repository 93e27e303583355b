// The firmware's log of an AE core test, captured into one string.
#pragma once

#include <cstdarg>
#include <string>

#include "lumo/lumoFormat.h"

namespace aetest {

inline std::string& Log() {
  static std::string log;
  return log;
}

inline int CaptureV(char const* format, va_list args) {
  char line[1024];
  int n = lumo_vsnprintf(line, sizeof line, format, args);
  Log() += line;
  return n;
}

inline int CapturePrint(char const* format, ...) {
  va_list a;
  va_start(a, format);
  int n = CaptureV(format, a);
  va_end(a);
  return n;
}

}  // namespace aetest
