// Shared pixel surfaces: a block of memory with a width, height, row stride and
// pixel format that the compositor can render into and layers can show.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern const char* const PixsharePropertyKeyWidth;
extern const char* const PixsharePropertyKeyHeight;
extern const char* const PixsharePropertyKeyBytesPerElement;
extern const char* const PixsharePropertyKeyBytesPerRow;
extern const char* const PixsharePropertyKeyPixelFormat;
extern const char* const PixsharePropertyKeyAllocSize;

constexpr uint32_t PixsharePixelFormatBGRA = ('B' << 24) | ('G' << 16) | ('R' << 8) | 'A';

class Pixshare {
 public:
  // Null when the properties are inconsistent (size, stride, format) or too large.
  static std::shared_ptr<Pixshare> initWithProperties(const std::map<std::string, uint64_t>& props);
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t bytesPerRow() const { return stride_; }
  uint32_t pixelFormat() const { return format_; }
  size_t allocSize() const { return bytes_.size(); }
  uint8_t* baseAddress() { return bytes_.data(); }
  const uint8_t* baseAddress() const { return bytes_.data(); }

 private:
  uint32_t width_ = 0, height_ = 0, stride_ = 0, format_ = 0;
  std::vector<uint8_t> bytes_;
};
