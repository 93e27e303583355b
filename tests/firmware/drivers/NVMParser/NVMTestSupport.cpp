#include "NVMTestSupport.h"

#include <cstring>

#include "drivers/NVMParser/NVMParserDualCameraV1/NVMWholeImageParser.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"
#include "lumo/CObject.h"

namespace nvmtest {

namespace {
CLogger* gLogger;
}  // namespace

void ParserTest::SetUp() {
  fwtest::HeapOnTestMemory(16 << 20);
  gLogger = fwtest::NewLogCapture();
  CObject::infoOutputterDefault = fwtest::LogPrint;
}

void ParserTest::TearDown() {
  CObject::infoOutputterDefault = nullptr;
  delete gLogger;
  gLogger = nullptr;
}

std::string& ParserTest::Log() { return fwtest::LogText(); }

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

Parser Create(int version, Buffer& image) {
  return Parser(NVMCreateWholeImageParser((u32)version, "SensorNVM", nullptr, image.data(), image.size()));
}

}  // namespace nvmtest
