#include "Probeframe/Probeframe.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

const BqClass* HbReporterController::classObject() {
  static const BqClass* c =
      BqRegisterClass("HbReporterController", nullptr, [] { return std::make_shared<HbReporterController>(); });
  return c;
}
static const BqClass* gControllerClass = HbReporterController::classObject();

namespace {
std::string& tempDir() {
  static std::string d;
  return d;
}
}  // namespace

void HbSetTemporaryDirectory(const std::string& path) { tempDir() = path; }

std::string HbTemporaryDirectoryURL() {
  if (!tempDir().empty()) return tempDir();
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

std::string HbLoadPlugin(const std::string& path) {
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!h) {
    const char* e = ::dlerror();
    return e ? e : "cannot load plug-in";
  }
  return "";
}
