// The raw input DMAs: a stored frame read from memory reaches the sensor
// interface its go routes to as a live frame (frame start, frame end, the
// frame written through the interface's output DMA, DMA done), sample for
// sample in the output's format; a go that routes to no interface stays a
// processing job's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <board/board_devices.h>
#include "isp_model.h"
#include "raw_input.h"
#include "receivers.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

constexpr uint64_t kB0 = isp::kIspBase;
constexpr uint32_t kWidth = 64, kHeight = 6, kStride = 128;

class RawInput : public ::testing::Test {
 protected:
  void SetUp() override {
    board::CoreBoot(Idle);
    board_region w = board_shared_window();
    in = reinterpret_cast<uint8_t*>(w.base + 0x200000);
    out = reinterpret_cast<uint8_t*>(w.base + 0x210000);
    inAddress = uint32_t(board::PhysicalBase() + w.base + 0x200000);
    outAddress = uint32_t(board::PhysicalBase() + w.base + 0x210000);
  }
  void TearDown() override { board::Shutdown(); }
  static void Wr(uint64_t a, uint32_t v) { board::HostWrite(a, v, 4); }
  static uint32_t Rd(uint64_t a) { return uint32_t(board::HostRead(a, 4)); }

  // Raw input i reads a kWidth x kHeight frame of `format` at kStride.
  void Input(unsigned i, uint32_t format, bool unpacked, uint32_t address) {
    uint64_t const b = kB0 + isp::RawInputDma::kBlock[i];
    Wr(b + 4 * 3, format << 8 | (unpacked ? 1u << 16 : 0u));
    Wr(b + 4 * 4, address);
    Wr(b + 4 * 5, kStride);
    Wr(b + 4 * 7, kWidth | kHeight << 16);
    Wr(b, 1);
  }
  // SIF s's output DMA writes the frame in `format` at kStride; its input
  // selection names raw input i.
  void Output(unsigned s, unsigned i, uint32_t format, bool unpacked) {
    uint64_t const b = kB0 + isp::SensorInterface::kBlock[s] + 216;
    Wr(b + 4 * 4, format << 8 | (unpacked ? 1u << 16 : 0u));
    Wr(b + 4 * 5, outAddress);
    Wr(b + 4 * 6, kStride);
    Wr(b + 4 * 8, kWidth | kHeight << 16);
    Wr(b, 1);
    Wr(kB0 + 0x158 + 4 * s, 4 + i);
  }
  // A go of raw input i's source routed to SIF s.
  static void Go(unsigned i, unsigned s) { Wr(kB0 + 0x44 + 4 * (18 + i), 1u | 1u << (4 + s)); }

  uint8_t* in = nullptr;
  uint8_t* out = nullptr;
  uint32_t inAddress = 0, outAddress = 0;
};

uint32_t Packed(uint8_t const* row, uint32_t x, unsigned bits) {
  uint32_t v = 0;
  for (unsigned b = 0; b < bits; ++b) v |= uint32_t(row[(x * bits + b) / 8] >> ((x * bits + b) % 8) & 1u) << b;
  return v;
}

TEST_F(RawInput, AStoredFrameReachesTheRoutedInterfaceAsALiveFrame) {
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint16_t const v = uint16_t((x * 37 + y * 101) & 0x3FF);
      std::memcpy(in + y * kStride + 2 * x, &v, 2);
    }
  std::memset(out, 0xEE, kStride * kHeight);
  Input(2, 1, true, inAddress);  // RAW10 unpacked, as a live frame is kept
  Output(1, 2, 1, true);
  board::Time const go = board::Now();
  Go(2, 1);
  EXPECT_EQ(Rd(kB0 + 0x44 + 4 * 20) & 1u, 0u);  // taken
  EXPECT_FALSE(isp::Model().JobOf(20).running);  // not a processing job
  board::RunFor(board::kMicrosecond);
  EXPECT_EQ(isp::Model().SourceStatus(56), 0x4u);  // frame start
  board::RunFor(isp::RawInputDma::ReadTime(kStride * kHeight));
  EXPECT_EQ(isp::Model().SourceStatus(56), 0x4u | 0x8u);  // frame end
  EXPECT_EQ(isp::Model().SourceStatus(75), 0u);
  board::RunFor(10 * board::kMicrosecond);
  EXPECT_EQ(isp::Model().SourceStatus(75), 0x10u);  // DMA done
  ASSERT_EQ(isp::Sif(1).captured.size(), 1u);
  auto const& c = isp::Sif(1).captured[0];
  EXPECT_EQ(c.rawInput, 2);
  EXPECT_EQ(c.start, go + board::kMicrosecond);
  EXPECT_EQ(c.width, kWidth);
  EXPECT_EQ(c.height, kHeight);
  EXPECT_EQ(std::memcmp(in, out, kStride * kHeight), 0);  // byte for byte
  EXPECT_EQ(isp::RawIn(2).Frames(), 1u);
  // Every other interface saw nothing.
  for (unsigned s : {0u, 2u, 3u}) EXPECT_EQ(isp::Sif(s).FramesSeen(), 0u) << s;
}

// Formats on either side: samples keep their value at the same depth and
// move by the depth's difference otherwise; packed rows are bit streams,
// least significant bit first.
TEST_F(RawInput, SamplesAreWrittenInTheOutputsFormat) {
  struct Case {
    char const* what;
    uint32_t inFormat;
    bool inUnpacked;
    uint32_t outFormat;
    bool outUnpacked;
    unsigned inBits, outBits, shift;  // bits in memory; the output's value is the input's << shift
  } const cases[] = {
      {"RAW10 unpacked to RAW10 packed", 1, true, 1, false, 16, 10, 0},
      {"RAW10 packed to RAW10 unpacked", 1, false, 1, true, 10, 16, 0},
      {"RAW8 packed to RAW12 unpacked", 0, false, 2, true, 8, 16, 4},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.what);
    TearDown();
    SetUp();
    unsigned const depth = k.inFormat <= 3 ? 8 + 2 * k.inFormat : 16;
    std::memset(in, 0, kStride * kHeight);
    auto value = [&](uint32_t x, uint32_t y) { return (x * 13 + y * 7) & ((1u << depth) - 1); };
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t* row = in + y * kStride;
        uint32_t const v = value(x, y);
        if (k.inBits == 16) {
          row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8);
        } else {
          for (unsigned b = 0; b < k.inBits; ++b)
            if (v >> b & 1u) row[(x * k.inBits + b) / 8] |= uint8_t(1u << ((x * k.inBits + b) % 8));
        }
      }
    Input(0, k.inFormat, k.inUnpacked, inAddress);
    Output(3, 0, k.outFormat, k.outUnpacked);
    Go(0, 3);
    board::RunFor(board::kMillisecond);
    ASSERT_EQ(isp::Model().SourceStatus(77), 0x10u);
    uint32_t bad = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t const* row = out + y * kStride;
        uint32_t const got = k.outBits == 16 ? uint32_t(row[2 * x] | row[2 * x + 1] << 8) : Packed(row, x, k.outBits);
        bad += got != value(x, y) << k.shift;
      }
    EXPECT_EQ(bad, 0u);
  }
}

// What stops a frame: a disabled block or one still reading drops the go; a
// frame outside the window reads nothing and says so in the AXI read-error
// register. A go routed to no interface, or to one whose input selection
// names another raw input, is a processing job.
TEST_F(RawInput, GoesThatFeedNoInterface) {
  Output(1, 2, 1, true);
  Go(2, 1);  // the block is disabled
  board::RunFor(board::kMillisecond);
  EXPECT_EQ(isp::Sif(1).FramesSeen(), 0u);
  Input(2, 1, true, 0x1000);  // outside the window
  Go(2, 1);
  board::RunFor(board::kMillisecond);
  EXPECT_EQ(isp::Sif(1).FramesSeen(), 0u);
  EXPECT_EQ(Rd(kB0 + 0x0C) >> 18 & 1u, 1u);  // DMA 18
  Input(2, 1, true, inAddress);
  Go(2, 1);
  Go(2, 1);  // still reading: dropped
  board::RunFor(board::kMillisecond);
  EXPECT_EQ(isp::Sif(1).FramesSeen(), 1u);
  EXPECT_EQ(isp::RawIn(2).Frames(), 1u);  // the one outside the window was not read
  EXPECT_EQ(isp::Model().SourceStatus(52), 1u << (20 - 14));  // the source's transfer done
  EXPECT_EQ(isp::Model().JobsDone(), 0u);
  // Routed to an interface that listens to raw input 3, or to none at all:
  // the back end's job.
  Wr(kB0 + 0x158 + 4 * 1, 4 + 3);
  Go(2, 1);
  EXPECT_TRUE(isp::Model().JobOf(20).running);
  board::RunFor(board::kMillisecond);
  EXPECT_EQ(isp::Sif(1).FramesSeen(), 1u);
  Wr(kB0 + 0x44 + 4 * 20, 1);
  EXPECT_TRUE(isp::Model().JobOf(20).running);
}

}  // namespace

namespace {

// While an interface's input selection names a raw input it takes no frame
// from its receiver; cleared, it takes them again.
TEST_F(RawInput, AnInterfaceReadingARawInputTakesNoReceiverFrames) {
  chips::SensorFrame f;
  f.virtualChannel = isp::SensorInterface::VirtualChannelOf(1);
  EXPECT_TRUE(isp::Sif(1).Takes(f, isp::SensorInterface::kFromMipi, 0));
  for (uint32_t select : {4u, 5u, 6u, 7u}) {
    Wr(kB0 + 0x158 + 4 * 1, select);
    EXPECT_FALSE(isp::Sif(1).Takes(f, isp::SensorInterface::kFromMipi, 0)) << select;
  }
  Wr(kB0 + 0x158 + 4 * 1, 0);
  EXPECT_TRUE(isp::Sif(1).Takes(f, isp::SensorInterface::kFromMipi, 0));
}

}  // namespace
