#include "NVMTestSupport.h"

#include <cstdarg>
#include <cstring>

#include "lumo/CLogger.h"
#include "lumo/CObject.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"

namespace nvmtest {

namespace {
alignas(64) unsigned char gHeap[16 << 20];
std::string gLog;
CLogger* gLogger;

int CaptureV(char const* format, va_list args) {
  char line[2048];
  int n = lumo_vsnprintf(line, sizeof line, format, args);
  gLog += line;
  return n;
}

int Capture(char const* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = CaptureV(format, ap);
  va_end(ap);
  return n;
}
}  // namespace

void ParserTest::SetUp() {
  _lumoHeapInit(gHeap, sizeof gHeap);
  gLog.clear();
  gLogger = new CLogger(CaptureV, lumo_vsnprintf);
  CObject::infoOutputterDefault = Capture;
}

void ParserTest::TearDown() {
  CObject::infoOutputterDefault = nullptr;
  delete gLogger;
  gLogger = nullptr;
}

std::string& ParserTest::Log() { return gLog; }

Buffer::Buffer(std::vector<uint8_t> const& bytes) : size_(bytes.size()) {
  // An empty image still has an address, which nothing may read.
  data_.reset(new uint8_t[size_]);
  if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
}

nvmgen::Image Build(nvmgen::Json const& description) {
  std::string error;
  nvmgen::Image image = nvmgen::Build(description, &error);
  EXPECT_EQ(error, "") << description.dump();
  return image;
}

}  // namespace nvmtest
