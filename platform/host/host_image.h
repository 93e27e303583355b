// What the host makes of a frame it received: the two-plane YUV 4:2:0
// output (a luma plane, then a half-height plane of interleaved Cb, Cr)
// turned into RGB, and RGB written as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct RgbImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width x height x 3, rows top down
  // Mean of each channel over a rectangle (clipped to the image).
  void Mean(uint32_t x, uint32_t y, uint32_t w, uint32_t h, double out[3]) const;
};

// BT.601 conversion (BT.709 with `bt709`). `fullRange`: luma and chroma
// use 0..255; otherwise luma 16..235 and chroma 16..240. Rows of either
// plane that do not fit in the given plane sizes are left black.
RgbImage YuvToRgb(const uint8_t* luma, uint32_t lumaStride, uint32_t lumaSize, const uint8_t* chroma,
                  uint32_t chromaStride, uint32_t chromaSize, uint32_t width, uint32_t height, bool fullRange,
                  bool bt709 = false);

// An 8-bit RGB PNG of the image (deflated with zlib); empty on failure.
std::vector<uint8_t> EncodePng(const RgbImage& image);
bool WritePng(const std::string& path, const RgbImage& image);
// Reads back a PNG that EncodePng wrote (8-bit RGB, no interlace): for
// tests and tools that check what was written.
bool DecodePng(const std::vector<uint8_t>& file, RgbImage* out);

}  // namespace host
