// Shared by the module-memory parser tests: the framework heap, a captured
// log, and images held in exactly-sized heap buffers so that the sanitizer
// build catches any read past their end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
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

// An image followed, in the same heap block, by guard bytes the test fills
// as it likes: a parser that reads nothing past the image's end gives the
// same answers whatever the guard holds. The sanitizer build also poisons
// the guard, so that a read of it stops the test at once.
class GuardedImage {
 public:
  static constexpr size_t kGuard = 0x10000 + 0x1000;  // past any 16-bit offset plus a block
  explicit GuardedImage(std::vector<uint8_t> const& bytes);
  ~GuardedImage();
  GuardedImage(GuardedImage const&) = delete;
  GuardedImage& operator=(GuardedImage const&) = delete;
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }
  // Replaces the image's bytes (of the same length); the guard is kept.
  void Set(std::vector<uint8_t> const& bytes);
  void Guard(uint8_t fill);

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_;
};

// `answers` run over the image with the guard all zeros and all ones:
// what it returns must not differ. Returns the first run's text.
std::string SameWhateverFollows(GuardedImage& image, std::string (*answers)(GuardedImage&, void*), void* context);

// Appends "label result:" and the bytes of `record` in hex as one line.
template <class T>
void Put(std::string& out, char const* label, int result, T const& record) {
  static char const kHex[] = "0123456789abcdef";
  out += label;
  out += ' ';
  out += std::to_string(result);
  out += ':';
  uint8_t const* b = reinterpret_cast<uint8_t const*>(&record);
  for (size_t k = 0; k < sizeof record; ++k) {
    out += kHex[b[k] >> 4];
    out += kHex[b[k] & 15];
  }
  out += '\n';
}

// The beginnings of the lines in which two answer texts differ, one per
// line; empty when they agree.
std::string LinesThatDiffer(std::string const& a, std::string const& b);

nvmgen::Image Build(nvmgen::Json const& description);

// A whole-image parser of layout `version` over `image`, deleted with its
// holder.
struct ParserDeleter {
  void operator()(CNVMParserV1* p) const { delete p; }
};
using Parser = std::unique_ptr<CNVMParserV1, ParserDeleter>;
Parser Create(int version, Buffer& image);

}  // namespace nvmtest
