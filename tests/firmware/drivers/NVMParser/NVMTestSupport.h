// Shared by the module-memory parser tests: the framework heap, a captured
// log, and images held in exactly-sized heap buffers so that the sanitizer
// build catches any read past their end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV7.h"
#include "nvmimage.h"

namespace nvmtest {

// Heap, logger and information printer, reset for each test.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  static std::string& Log();
};

// An image in a heap buffer of exactly its size.
class Buffer {
 public:
  explicit Buffer(std::vector<uint8_t> const& bytes);
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_;
};

nvmgen::Image Build(nvmgen::Json const& description);

// A whole-image parser of layout `version` over `image`, deleted with its
// holder.
struct ParserDeleter {
  void operator()(CNVMParserV1* p) const { delete p; }
};
using Parser = std::unique_ptr<CNVMParserV1, ParserDeleter>;
Parser Create(int version, Buffer& image);

}  // namespace nvmtest
