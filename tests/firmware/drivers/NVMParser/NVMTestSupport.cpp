/*
 * Sets up the parser tests and detects reads past the end of an image. SetUp and TearDown give
 * each test its own heap and log capture. GuardedImage keeps poisoned bytes behind the image,
 * SameWhateverFollows refills them between two runs of one callback, and LinesThatDiffer boils a
 * mismatch down to short line heads.
 */
#include "NVMTestSupport.h"

#include <sanitizer/asan_interface.h>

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

GuardedImage::GuardedImage(std::vector<uint8_t> const& bytes) : size_(bytes.size()) {
  data_.reset(new uint8_t[size_ + kGuard]);
  if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
  Guard(0);
}

// This body runs before data_ frees the block, so the guard is addressable again when the
// allocator takes it back.
GuardedImage::~GuardedImage() { ASAN_UNPOISON_MEMORY_REGION(data_.get() + size_, kGuard); }

void GuardedImage::Set(std::vector<uint8_t> const& bytes) {
  // A length mismatch fails the test and leaves Set, but the caller carries on with the old bytes.
  ASSERT_EQ(bytes.size(), size_);
  if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
}

void GuardedImage::Guard(uint8_t fill) {
  // The guard is still poisoned from the last call, and the memset below would itself be reported.
  ASAN_UNPOISON_MEMORY_REGION(data_.get() + size_, kGuard);
  std::memset(data_.get() + size_, fill, kGuard);
  ASAN_POISON_MEMORY_REGION(data_.get() + size_, kGuard);
}

std::string SameWhateverFollows(GuardedImage& image, std::string (*answers)(GuardedImage&, void*), void* context) {
  image.Guard(0x00);
  std::string const zeros = answers(image, context);
  image.Guard(0xFF);
  std::string const ones = answers(image, context);
  image.Guard(0x00);
  EXPECT_EQ(LinesThatDiffer(zeros, ones), "") << "the answers depend on the bytes past the image's end";
  return zeros;
}

std::string LinesThatDiffer(std::string const& a, std::string const& b) {
  std::istringstream x(a), y(b);
  std::string l, m, out;
  for (;;) {
    bool const more = bool(std::getline(x, l)), other = bool(std::getline(y, m));
    if (!more && !other) break;
    // Once `a` has run out, the text comes from `b`: "x\ny\n" against "x\n" gives "y\n".
    if (l != m) out += (more ? l : m).substr(0, 48) + "\n";
    if (!more) l.clear();
    if (!other) m.clear();
  }
  return out;
}

nvmgen::Image Build(nvmgen::Json const& description) {
  std::string error;
  nvmgen::Image image = nvmgen::Build(description, &error);
  EXPECT_EQ(error, "") << description.dump();
  return image;
}

Parser Create(int version, Buffer& image) {
  // The parser hands out raw tables as addresses inside `image`, so the Buffer must outlive it.
  return Parser(NVMCreateWholeImageParser((u32)version, "SensorNVM", nullptr, image.data(), image.size()));
}

}  // namespace nvmtest
