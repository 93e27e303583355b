#include "HostlinkSupport.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "lumo/CLogger.h"
#include "lumo/CObject.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace hostlink {
namespace {

int CaptureV(char const* format, va_list args) {
  char line[1024];
  int n = lumo_vsnprintf(line, sizeof line, format, args);
  Printed() += line;
  return n;
}

}  // namespace

std::string& Printed() {
  static std::string text;
  return text;
}

void HeapOnTestMemory(size_t size) {
  static std::vector<unsigned char> memory;
  memory.assign(size + 64, 0);
  _lumoHeapInit(memory.data(), size);
}

void CaptureLogger() {
  Printed().clear();
  new CLogger(&CaptureV, &lumo_vsnprintf);
  CObject::infoOutputterDefault = &CLogger::Print;
}

}  // namespace hostlink
