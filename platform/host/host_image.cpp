/*
 * Converts camera YUV planes to RGB, averages regions of the result, and turns it into PNG and
 * back. An RgbImage holds three bytes per pixel, row after row without padding, and the code
 * indexes it on that basis. EncodePng produces one narrow form of PNG, 8-bit RGB with unfiltered
 * rows, and DecodePng takes no other filter or pixel format, so the two must change together.
 */
#include "host_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace host {

// Averages the part of the rectangle that lies inside the image and divides by that clipped area:
// at width 8, x = 6 and w = 4 cover two columns, not four. With nothing inside, out stays at zero.
void RgbImage::Mean(uint32_t x, uint32_t y, uint32_t w, uint32_t h, double out[3]) const {
  out[0] = out[1] = out[2] = 0;
  uint32_t x1 = std::min(width, x + w), y1 = std::min(height, y + h);
  if (x >= x1 || y >= y1) return;
  double sum[3] = {0, 0, 0};
  for (uint32_t r = y; r < y1; ++r)
    for (uint32_t c = x; c < x1; ++c)
      for (int k = 0; k < 3; ++k) sum[k] += rgb[(size_t(r) * width + c) * 3 + k];
  double n = double(x1 - x) * double(y1 - y);
  for (int k = 0; k < 3; ++k) out[k] = sum[k] / n;
}

namespace {
inline uint8_t Clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
}  // namespace

// BT.601 (or BT.709) in 8.8 fixed point: video range scales luma by
// 255/219 (298/256) and chroma by 255/224; full range takes them as they are.
RgbImage YuvToRgb(const uint8_t* luma, uint32_t lumaStride, uint32_t lumaSize, const uint8_t* chroma,
                  uint32_t chromaStride, uint32_t chromaSize, uint32_t width, uint32_t height, bool fullRange,
                  bool bt709) {
  RgbImage img;
  img.width = width;
  img.height = height;
  // Starts black, so unusable luma, or rows beyond the end of the luma data, leave black pixels
  // instead of failing.
  img.rgb.assign(size_t(width) * height * 3, 0);
  if (luma == nullptr || lumaStride < width) return img;
  // Chroma is interleaved in two-byte pairs, one per two columns, so an odd width rounds up: 5
  // columns need 6 bytes.
  bool const haveChroma = chroma != nullptr && chromaStride >= (width + 1) / 2 * 2;
  int const ky = fullRange ? 256 : 298, y0 = fullRange ? 0 : 16;
  int krv = fullRange ? 359 : 409, kgu = fullRange ? 88 : 100, kgv = fullRange ? 183 : 208,
      kbu = fullRange ? 454 : 516;
  if (bt709) krv = fullRange ? 403 : 459, kgu = fullRange ? 48 : 55, kgv = fullRange ? 120 : 136, kbu = fullRange ? 475 : 541;
  for (uint32_t r = 0; r < height; ++r) {
    // The last row needs only width bytes, not a full stride. The 64-bit product keeps a large
    // stride from wrapping past the check.
    if (uint64_t(r) * lumaStride + width > lumaSize) break;
    const uint8_t* yRow = luma + size_t(r) * lumaStride;
    // Two luma rows share one chroma row: rows 2 and 3 both read chroma row 1. Where that row is
    // missing or cut short, u and v stay 0 and the pixels come out grey.
    size_t const cAt = size_t(r / 2) * chromaStride;
    const uint8_t* cRow = haveChroma && cAt + (width + 1) / 2 * 2 <= chromaSize ? chroma + cAt : nullptr;
    uint8_t* p = &img.rgb[size_t(r) * width * 3];
    for (uint32_t c = 0; c < width; ++c, p += 3) {
      // The 128 rounds the later shift by 8. In video range, luma 235 gives 298 * 219 + 128 =
      // 65390, which shifts down to 255, and luma 16 gives 0.
      int const y = ky * (int(yRow[c]) - y0) + 128;
      int u = 0, v = 0;
      if (cRow) u = int(cRow[c & ~1u]) - 128, v = int(cRow[(c & ~1u) + 1]) - 128;
      p[0] = Clamp8((y + krv * v) >> 8);
      p[1] = Clamp8((y - kgu * u - kgv * v) >> 8);
      p[2] = Clamp8((y + kbu * u) >> 8);
    }
  }
  return img;
}

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Appends length, type, data and checksum. The CRC covers the type and the data but not the
// length, hence the position taken after the length is written.
void Chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  Put32(out, uint32_t(data.size()));
  size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + at, uInt(out.size() - at));
  Put32(out, uint32_t(crc));
}

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

}  // namespace

// Returns an empty vector when the pixel buffer does not match the dimensions or compression
// fails; WritePng treats that as failure.
std::vector<uint8_t> EncodePng(const RgbImage& image) {
  if (image.width == 0 || image.height == 0 || image.rgb.size() != size_t(image.width) * image.height * 3) return {};
  std::vector<uint8_t> raw;
  raw.reserve((size_t(image.width) * 3 + 1) * image.height);
  for (uint32_t r = 0; r < image.height; ++r) {
    raw.push_back(0);  // filter: none
    const uint8_t* row = &image.rgb[size_t(r) * image.width * 3];
    raw.insert(raw.end(), row, row + size_t(image.width) * 3);
  }
  // Goes in as the room available and comes back as the bytes used, so the buffer is cut to it
  // afterwards.
  uLongf packed = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(packed);
  if (compress2(z.data(), &packed, raw.data(), uLong(raw.size()), 1) != Z_OK) return {};
  z.resize(packed);
  std::vector<uint8_t> out(kSignature, kSignature + 8);
  std::vector<uint8_t> ihdr;
  Put32(ihdr, image.width);
  Put32(ihdr, image.height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter set, no interlace
  Chunk(out, "IHDR", ihdr);
  Chunk(out, "IDAT", z);
  Chunk(out, "IEND", {});
  return out;
}

bool WritePng(const std::string& path, const RgbImage& image) {
  std::vector<uint8_t> png = EncodePng(image);
  if (png.empty()) return false;
  // Written under a temporary name and renamed: an interrupted write never
  // leaves a cut file under the real name.
  std::string const part = path + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // The close runs even after a short write, and its result counts because buffered data may fail
  // only then.
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(part.c_str(), path.c_str()) == 0) return true;
  std::remove(part.c_str());
  return false;
}

bool DecodePng(const std::vector<uint8_t>& file, RgbImage* out) {
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return false;
  size_t at = 8;
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> z;
  while (at + 12 <= file.size()) {
    uint32_t n = Get32(&file[at]);
    // The 12 bytes are length, type and CRC. The loop condition keeps the subtraction from
    // wrapping: in a 33-byte file at offset 8, n may be at most 13.
    if (n > file.size() - at - 12) return false;
    const uint8_t* type = &file[at + 4];
    const uint8_t* data = &file[at + 8];
    uLong crc = crc32(crc32(0L, Z_NULL, 0), type, n + 4);
    if (uint32_t(crc) != Get32(data + n)) return false;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (n != 13 || data[8] != 8 || data[9] != 2 || data[12] != 0) return false;
      w = Get32(data), h = Get32(data + 4);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      z.insert(z.end(), data, data + n);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    at += 12 + n;
  }
  // Also catches a file without an IHDR, as w and h are then still 0. The pixel limit bounds the
  // allocation below, whose size comes from the file's own header.
  if (w == 0 || h == 0 || uint64_t(w) * h > (1u << 26)) return false;
  // Each row has a filter byte before its pixels: a 2 by 2 image unpacks to 2 * 7 = 14 bytes, and
  // any other unpacked length is rejected before out is touched.
  uLongf size = uLongf((size_t(w) * 3 + 1) * h);
  std::vector<uint8_t> raw(size);
  if (uncompress(raw.data(), &size, z.data(), uLong(z.size())) != Z_OK || size != raw.size()) return false;
  out->width = w, out->height = h;
  out->rgb.resize(size_t(w) * h * 3);
  for (uint32_t r = 0; r < h; ++r) {
    if (raw[size_t(r) * (w * 3 + 1)] != 0) return false;  // only the filter EncodePng writes
    std::memcpy(&out->rgb[size_t(r) * w * 3], &raw[size_t(r) * (w * 3 + 1) + 1], size_t(w) * 3);
  }
  return true;
}

}  // namespace host
