// What the host makes of a received frame: YUV to RGB, the PNG it writes
// (read back through zlib and the chunk checks), and the metadata record's
// check values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host_image.h"
#include "host_metadata.h"

namespace {

// A two-plane 4:2:0 frame of one colour, rows padded to `stride`.
struct Yuv {
  uint32_t w, h, stride;
  std::vector<uint8_t> luma, chroma;
  Yuv(uint32_t w_, uint32_t h_, uint32_t stride_, uint8_t y, uint8_t cb, uint8_t cr)
      : w(w_), h(h_), stride(stride_), luma(size_t(stride_) * h_, y), chroma(size_t(stride_) * h_ / 2) {
    for (size_t i = 0; i < chroma.size(); i += 2) chroma[i] = cb, chroma[i + 1] = cr;
  }
  host::RgbImage Rgb(bool full) const {
    return host::YuvToRgb(luma.data(), stride, uint32_t(luma.size()), chroma.data(), stride, uint32_t(chroma.size()),
                          w, h, full);
  }
};

TEST(HostImage, YuvColoursConvertToTheirRgb) {
  struct Case {
    uint8_t y, cb, cr;
    bool full;
    int r, g, b;
  } const cases[] = {
      {16, 128, 128, false, 0, 0, 0},        // video black
      {235, 128, 128, false, 255, 255, 255},  // video white
      {126, 128, 128, false, 128, 128, 128},  // mid grey
      {128, 128, 128, true, 128, 128, 128},   // full-range grey
      {82, 90, 240, false, 255, 0, 0},        // BT.601 red
      {145, 54, 34, false, 0, 255, 0},        // green
      {41, 240, 110, false, 0, 0, 255},       // blue
  };
  for (auto const& c : cases) {
    host::RgbImage img = Yuv(8, 4, 64, c.y, c.cb, c.cr).Rgb(c.full);
    double m[3];
    img.Mean(0, 0, 8, 4, m);
    EXPECT_NEAR(m[0], c.r, 3) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_NEAR(m[1], c.g, 3) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_NEAR(m[2], c.b, 3) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
  }
}

TEST(HostImage, ChromaSitsWithItsTwoByTwoBlockAndShortPlanesStayBlack) {
  // Left half red, right half blue: the chroma pairs of columns 0-3 and 4-7 differ.
  Yuv f(8, 4, 16, 60, 128, 128);
  for (uint32_t r = 0; r < 2; ++r)
    for (uint32_t c = 0; c < 8; c += 2) {
      f.chroma[r * 16 + c] = c < 4 ? 90 : 240;
      f.chroma[r * 16 + c + 1] = c < 4 ? 240 : 110;
    }
  host::RgbImage img = f.Rgb(false);
  EXPECT_GT(img.rgb[0], img.rgb[2]);           // (0, 0) red
  EXPECT_GT(img.rgb[(3 * 8 + 7) * 3 + 2], img.rgb[(3 * 8 + 7) * 3]);  // (7, 3) blue
  // A luma plane two rows short: those rows are not read and stay black.
  host::RgbImage cut = host::YuvToRgb(f.luma.data(), 16, 16 * 2, f.chroma.data(), 16, 32, 8, 4, false);
  EXPECT_NE(cut.rgb[(1 * 8) * 3], 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(cut.rgb[(2 * 8) * 3 + k], 0);
    EXPECT_EQ(cut.rgb[(3 * 8 + 7) * 3 + k], 0);
  }
}

TEST(HostImage, PngRoundTripsAndRefusesDamage) {
  host::RgbImage img;
  img.width = 37, img.height = 5;
  for (uint32_t i = 0; i < img.width * img.height * 3; ++i) img.rgb.push_back(uint8_t(i * 7));
  std::vector<uint8_t> png = host::EncodePng(img);
  ASSERT_GT(png.size(), 8u);
  host::RgbImage back;
  ASSERT_TRUE(host::DecodePng(png, &back));
  EXPECT_EQ(back.width, 37u);
  EXPECT_EQ(back.height, 5u);
  EXPECT_EQ(back.rgb, img.rgb);
  std::vector<uint8_t> bad = png;
  bad[bad.size() / 2] ^= 0x40;  // inside the image data: its chunk check fails
  EXPECT_FALSE(host::DecodePng(bad, &back));
  EXPECT_TRUE(host::EncodePng(host::RgbImage{}).empty());
}

// A metadata record: header, section table, sections 0 and 2, and the
// check table (section 47) holding the check of section 0.
std::vector<uint8_t> Record(uint32_t frame, uint16_t damage) {
  std::vector<uint8_t> r(268 + 64 + 16 + 248, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&r[at], &v, 4); };
  put32(4, 0x1234), put32(8, 0x5), put32(12, frame), put32(16, 62);
  put32(20 + 4 * 0, 268), put32(20 + 4 * 2, 268 + 64), put32(20 + 4 * 47, 268 + 64 + 16);
  uint32_t x = 0;
  for (uint32_t i = 0; i < 64; i += 4) {
    put32(268 + i, 0x01010101u * i + 3);
    if (i < 60) x ^= 0x01010101u * i + 3;
  }
  put32(268 + 64, 33333);  // exposure
  uint16_t gain = 0x180, check = uint16_t((x ^ (x >> 16)) ^ damage), length = 62;  // 62: the last two bytes don't count
  std::memcpy(&r[268 + 64 + 4], &gain, 2);
  std::memcpy(&r[268 + 80], &check, 2);
  std::memcpy(&r[268 + 82], &length, 2);
  return r;
}

TEST(HostImage, MetadataCheckValuesAndExposure) {
  std::vector<uint8_t> good = Record(7, 0);
  host::HostMetadata m(good.data(), uint32_t(good.size()));
  EXPECT_EQ(m.FrameNumber(), 7u);
  EXPECT_EQ(m.Timestamp(), 0x500001234ull);
  uint32_t us = 0;
  uint16_t gain = 0;
  ASSERT_TRUE(m.Exposure(&us, &gain));
  EXPECT_EQ(us, 33333u);
  EXPECT_EQ(gain, 0x180);
  host::HostMetadata::Checks c = m.CheckValues();
  EXPECT_TRUE(c.table);
  EXPECT_EQ(c.checked, 1u);
  EXPECT_EQ(c.bad, 0u);

  std::vector<uint8_t> bad = Record(7, 0x0100);
  c = host::HostMetadata(bad.data(), uint32_t(bad.size())).CheckValues();
  EXPECT_EQ(c.bad, 1u);
  EXPECT_EQ(c.firstBad, 0u);

  // Cut short before the check table: no table to check.
  c = host::HostMetadata(good.data(), 268 + 70).CheckValues();
  EXPECT_FALSE(c.table);
}

}  // namespace

#include "host_frames.h"

namespace {

TEST(HostFrames, OrderOfArrivingFrameNumbers) {
  struct Case {
    char const* what;
    std::vector<uint32_t> frames;
    uint32_t repeated, outOfOrder, skipped;
  } const cases[] = {
      {"in order", {3, 4, 5, 6}, 0, 0, 0},
      {"one skipped, then two", {0, 2, 5}, 0, 0, 3},
      {"the same frame twice", {0, 1, 1, 2}, 1, 1, 0},
      {"an old frame late", {0, 1, 3, 2, 4}, 0, 1, 1},
      {"from frame 0 after a wrap is out of order", {7, 0}, 0, 1, 0},
  };
  for (auto const& c : cases) {
    host::FrameOrder o;
    for (uint32_t f : c.frames) o.Add(f);
    EXPECT_EQ(o.frames, c.frames.size()) << c.what;
    EXPECT_EQ(o.repeated, c.repeated) << c.what;
    EXPECT_EQ(o.outOfOrder, c.outOfOrder) << c.what;
    EXPECT_EQ(o.skipped, c.skipped) << c.what;
    EXPECT_EQ(o.Clean(), c.repeated + c.outOfOrder + c.skipped == 0) << c.what;
  }
}

}  // namespace
