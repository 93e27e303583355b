// The ISP model through its registers from the host side: table ports with
// auto-increment and components, bank 1 apart from bank 0, the PIO engine's
// slots, counter, read-back layout and refusals, jobs and their duration.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <board/board_devices.h>
#include "isp_model.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

class IspModel : public ::testing::Test {
 protected:
  void SetUp() override { board::CoreBoot(Idle); }
  void TearDown() override { board::Shutdown(); }
  static void Wr(uint64_t a, uint32_t v) { board::HostWrite(a, v, 4); }
  static uint32_t Rd(uint64_t a) { return uint32_t(board::HostRead(a, 4)); }
  static constexpr uint64_t kB0 = isp::kIspBase, kB1 = isp::kIspBase + isp::kBankOffset, kPio = isp::kPioBase;
};

TEST_F(IspModel, TablePortsAutoIncrementWrapAndSelectComponents) {
  // Table 2: 65 entries, one component, access register 0x20E8.
  Wr(kB1 + 0x20E8, 0x10000);
  for (uint32_t i = 0; i < 66; ++i) Wr(kB1 + 0x20EC, 100 + i);
  EXPECT_EQ(isp::Model().TableData(1, 2)[0], 165u);  // the 66th write wrapped onto entry 0
  EXPECT_EQ(isp::Model().TableData(1, 2)[64], 164u);
  EXPECT_EQ(isp::Model().TableData(0, 2)[0], 0u);  // bank 0 has its own tables
  EXPECT_EQ(Rd(kB1 + 0x20E8), 1u | 1u << 16);
  // Table 0: four components of 257; component 3 only, then all of them.
  Wr(kB0 + 0x2074, 0x10005 | 3u << 24);
  Wr(kB0 + 0x2078, 7);
  Wr(kB0 + 0x2074, 0x10005);
  Wr(kB0 + 0x2078, 9);
  auto const& t = isp::Model().TableData(0, 0);
  EXPECT_EQ(t[2 * 257 + 5], 9u);
  EXPECT_EQ(t[0 * 257 + 5], 9u);
  Wr(kB0 + 0x2074, 0x5 | 3u << 24);
  EXPECT_EQ(Rd(kB0 + 0x2078), 9u);
  // A plain register latches per bank.
  Wr(kB0 + 0xA004, 1);
  Wr(kB1 + 0xA004, 2);
  EXPECT_EQ(Rd(kB0 + 0xA004), 1u);
  EXPECT_EQ(Rd(kB1 + 0xA004), 2u);
}

TEST_F(IspModel, PioTransfersCompleteInOrderCountAndRefuseWithoutASlot) {
  board_region w = board_shared_window();
  uint32_t* list = reinterpret_cast<uint32_t*>(w.base + 0x300000);
  // Two registers of bank 1 from offset 0x8F8, then one table write.
  list[0] = 1u | 0x8F8u | 1u << 18 | 1u << 30;
  list[1] = 0xAAAA;
  list[2] = 0xBBBB;
  Wr(kPio + 0x08, 0x1F);
  Wr(kPio + 0x38, uint32_t(0x80000000u + (w.base + 0x300000)));
  Wr(kPio + 0x40, 3u << 8 | 0x10 | 1);
  EXPECT_EQ(Rd(kPio + 0x0C) & 0x3F, isp::kPioSlots - 1);
  EXPECT_EQ(Rd(kB1 + 0x8F8), 0u);  // not before its duration
  board::RunFor(isp::PioEngine::Duration(3));
  EXPECT_EQ(Rd(kB1 + 0x8F8), 0xAAAAu);
  EXPECT_EQ(Rd(kB1 + 0x8FC), 0xBBBBu);
  EXPECT_EQ((Rd(kPio + 0x0C) >> 16) & 63, 1u);
  EXPECT_EQ(Rd(kPio + 0x04) & 1, 1u);
  EXPECT_TRUE(board::LineRaised(int(isp::kPioLine)));
  Wr(kPio + 0x04, 1);
  EXPECT_FALSE(board::LineRaised(int(isp::kPioLine)));
  // Read-back: the destination gets the header first, then the registers.
  uint32_t* dest = reinterpret_cast<uint32_t*>(w.base + 0x301000);
  uint32_t header = 1u | 0x8F8u | 1u << 18 | 1u << 30;
  list[3] = header;
  Wr(kPio + 0x30, uint32_t(0x80000000u + (w.base + 0x301000)));
  Wr(kPio + 0x38, uint32_t(0x80000000u + (w.base + 0x300000 + 12)));
  Wr(kPio + 0x40, 1u << 8 | 2 | 1);
  board::RunFor(isp::PioEngine::Duration(1));
  EXPECT_EQ(dest[0], header);
  EXPECT_EQ(dest[1], 0xAAAAu);
  EXPECT_EQ(dest[2], 0xBBBBu);
  // With every slot taken a command is dropped and flagged.
  isp::Pio().InjectBusySlots(isp::kPioSlots);
  EXPECT_EQ(Rd(kPio + 0x0C) & 0x3F, 0u);
  Wr(kPio + 0x40, 3u << 8 | 1);
  EXPECT_EQ(isp::Pio().Dropped(), 1u);
  EXPECT_EQ(Rd(kPio + 0x04) & 2, 2u);
  isp::Pio().InjectBusySlots(0);
  // A list outside memory the engine can reach: a bus error, nothing written.
  Wr(kPio + 0x38, 0x10);
  Wr(kPio + 0x40, 3u << 8 | 1);
  board::RunFor(isp::PioEngine::Duration(3));
  EXPECT_EQ(Rd(kPio + 0x04) & 4, 4u);
}

// A PIO list that fills a table's data port, one register written again and
// again, leaves the table as the same words written one by one from the
// host: every component or one, a component past the table's (only the
// index moves), wrapping past the last entry, no auto-increment, and a run
// cut short by the end of its list.
TEST_F(IspModel, PioRunsIntoATablePortWriteWhatSingleWritesWould) {
  struct Run {
    char const* name;
    uint32_t access, table, control, words, listed;  // listed < words: the list ends first
  };
  static constexpr Run kRuns[] = {
      {"one component, wrapping", 0x20E8, 2, 0x10000 | 60, 70, 70},
      {"every component", 0x2074, 0, 0x10000 | 250, 20, 20},
      {"component 3", 0x2074, 0, 0x10000 | 3u << 24 | 7, 30, 30},
      {"component past the table's", 0x2074, 0, 0x10000 | 5u << 24 | 7, 9, 9},
      {"no auto-increment", 0x2074, 0, 11 | 2u << 24, 5, 5},
      {"cut short", 0x20E8, 2, 0x10000 | 3, 40, 25},
  };
  board_region w = board_shared_window();
  uint32_t* list = reinterpret_cast<uint32_t*>(w.base + 0x300000);
  uint32_t value = 1000;
  for (Run const& r : kRuns) {
    SCOPED_TRACE(r.name);
    // Bank 1 through the PIO engine: the access word, then the data port's run.
    list[0] = r.access | 1u << 30;
    list[1] = r.control;
    list[2] = (r.access + 4) | (r.words - 1) << 18 | 1u << 30;
    for (uint32_t i = 0; i < r.listed; ++i) list[3 + i] = value + i;
    Wr(kPio + 0x38, uint32_t(0x80000000u + (w.base + 0x300000)));
    Wr(kPio + 0x40, (3 + r.listed) << 8 | 1);
    board::RunFor(isp::PioEngine::Duration(3 + r.listed));
    // Bank 0 from the host, word by word.
    Wr(kB0 + r.access, r.control);
    for (uint32_t i = 0; i < r.listed; ++i) Wr(kB0 + r.access + 4, value + i);
    EXPECT_EQ(isp::Model().TableData(1, r.table), isp::Model().TableData(0, r.table));
    EXPECT_EQ(Rd(kB1 + r.access), Rd(kB0 + r.access)) << "the index after the run";
    value += 100;
  }
  EXPECT_NE(isp::Model().TableData(1, 2)[63], 0u);
}

TEST_F(IspModel, PioAddressesOffTheWordGrainAreBusErrors) {
  // A list or read-back destination given a byte off a word: nothing is
  // fetched past the words the engine was pointed at, nothing is written.
  board_region w = board_shared_window();
  uint32_t* list = reinterpret_cast<uint32_t*>(w.base + 0x300000);
  uint32_t* dest = reinterpret_cast<uint32_t*>(w.base + 0x301000);
  list[0] = 1u | 0x8F8u | 1u << 30;
  list[1] = 0xCCCC;
  struct {
    const char* what;
    uint32_t listOffset, destOffset, command;
  } cases[] = {
      {"write list", 1, 0, 2u << 8 | 1},
      {"read-back list", 2, 0, 1u << 8 | 2 | 1},
      {"read-back destination", 0, 3, 1u << 8 | 2 | 1},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    dest[0] = dest[1] = 0x5A5A5A5A;
    Wr(kPio + 0x04, 7);
    Wr(kPio + 0x30, uint32_t(0x80000000u + (w.base + 0x301000) + c.destOffset));
    Wr(kPio + 0x38, uint32_t(0x80000000u + (w.base + 0x300000) + c.listOffset));
    Wr(kPio + 0x40, c.command);
    board::RunFor(isp::PioEngine::Duration(2));
    EXPECT_EQ(Rd(kPio + 0x04) & 4, 4u);
    EXPECT_EQ(Rd(kB1 + 0x8F8), 0u);
    EXPECT_EQ(dest[0], 0x5A5A5A5Au);
    EXPECT_EQ(dest[1], 0x5A5A5A5Au);
  }
}

// The ISP's DMAs and PIO engine reach memory at the board's physical base
// plus the firmware address, the base the host driver sets; a new board
// starts at the default. The new base lies far enough from the default that
// an address at the old one falls outside the window (either view).
TEST_F(IspModel, DeviceAddressesTranslateWithTheBoardsPhysicalBase) {
  board_region w = board_shared_window();
  uint8_t* const window = reinterpret_cast<uint8_t*>(w.base);
  EXPECT_EQ(board::PhysicalBase(), board::kDefaultPhysicalBase);
  board::SetPhysicalBase(0x08000000u);
  EXPECT_EQ(isp::Model().Memory(0x08000000u + w.base, 64, false), window);
  EXPECT_EQ(isp::Model().Memory(0x80000000u + w.base, 64, false), nullptr);
  // A PIO write list at the old base is a bus error; at the new one it is carried out.
  uint32_t* list = reinterpret_cast<uint32_t*>(w.base + 0x300000);
  list[0] = 1u | 0x8F8u | 1u << 18 | 1u << 30;
  list[1] = 0xAAAA;
  list[2] = 0xBBBB;
  Wr(kPio + 0x08, 0x1F);
  Wr(kPio + 0x38, uint32_t(0x80000000u + (w.base + 0x300000)));
  Wr(kPio + 0x40, 3u << 8 | 0x10 | 1);
  board::RunFor(isp::PioEngine::Duration(3));
  EXPECT_EQ(Rd(kPio + 0x04) & 4, 4u);
  EXPECT_EQ(Rd(kB1 + 0x8F8), 0u);
  Wr(kPio + 0x04, 7);
  Wr(kPio + 0x38, uint32_t(0x08000000u + (w.base + 0x300000)));
  Wr(kPio + 0x40, 3u << 8 | 0x10 | 1);
  board::RunFor(isp::PioEngine::Duration(3));
  EXPECT_EQ(Rd(kPio + 0x04) & 4, 0u);
  EXPECT_EQ(Rd(kB1 + 0x8F8), 0xAAAAu);
  board::Shutdown();
  board::CoreBoot(Idle);
  EXPECT_EQ(board::PhysicalBase(), board::kDefaultPhysicalBase);
}

TEST_F(IspModel, AJobLastsLongerForMoreBytesAndRaisesSourceDone) {
  board_region w = board_shared_window();
  auto go = [&](uint32_t height) {
    Wr(kB0 + 0xE38, 1);
    Wr(kB0 + 0xE38 + 16, uint32_t(0x80000000u + w.base));
    Wr(kB0 + 0xE38 + 20, 64);
    Wr(kB0 + 0xE38 + 28, 64 | height << 16);
    Wr(kB0 + 0x44 + 4 * 20, 1);
    return isp::Model().JobOf(20);
  };
  Wr(kB0 + 0x48, 0x3FFFFF);  // source done enabled
  auto small = go(1);
  EXPECT_EQ(Rd(kB0 + 0x44 + 4 * 20) & 1, 1u);  // running
  board::RunFor(small.due - board::Now());
  EXPECT_EQ(Rd(kB0 + 0x44 + 4 * 20) & 1, 0u);
  EXPECT_EQ(isp::Model().SourceStatus(52), 1u << 6);
  EXPECT_TRUE(board::LineRaised(79));
  Wr(kB0 + 0x4C, 1u << 6);
  EXPECT_FALSE(board::LineRaised(79));
  auto big = go(100);
  EXPECT_EQ(big.due - big.started, isp::Isp::JobDuration(6400));
  EXPECT_GT(big.due - big.started, small.due - small.started);
}

// An output that is no picture of the job's raw frame (a linear block)
// takes the input's bytes in order, again from the first once they run
// out, as the input was at the go even where the output lies over it.
TEST_F(IspModel, AnOutputOtherThanAPictureRepeatsTheInputsBytes) {
  board_region w = board_shared_window();
  uint32_t const device = uint32_t(0x80000000u + w.base);
  constexpr uint32_t kIn = 0xE38, kOut = 0x2A58;  // raw input 2 (source 20); a linear write block (destination 539)
  constexpr uint32_t kInBytes = 64 * 3;
  struct Case {
    char const* name;
    uint32_t outAt, outBytes;  // the output's offset from the input's start, its length
  } const cases[] = {
      {"shorter than the input", 0x1000, 50},
      {"longer than the input", 0x1000, 2 * kInBytes + 70},
      {"over the input, within it", 16, 64},
      {"over the input, beyond it", 40, kInBytes + 30},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t* in = isp::Model().Memory(device, 0x2000, false);
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> was(kInBytes);
    for (uint32_t i = 0; i < kInBytes; ++i) in[i] = was[i] = uint8_t(7 * i + 3);
    std::memset(in + kInBytes, 0xEE, 0x2000 - kInBytes);
    if (c.outAt >= kInBytes) std::memset(in + c.outAt, 0xEE, c.outBytes + 1);
    Wr(kB0 + kIn, 1);
    Wr(kB0 + kIn + 16, device);
    Wr(kB0 + kIn + 20, 64);
    Wr(kB0 + kIn + 28, 32 | 3u << 16);
    Wr(kB0 + kOut, 1);
    Wr(kB0 + kOut + 16, device + c.outAt);
    Wr(kB0 + kOut + 20, c.outBytes);
    Wr(kB0 + 0x44 + 4 * 20, 1u | 1u << 8);
    auto job = isp::Model().JobOf(20);
    board::RunFor(job.due - board::Now() + 1);
    ASSERT_EQ(Rd(kB0 + 0x44 + 4 * 20) & 1, 0u);
    for (uint32_t n = 0; n < c.outBytes; ++n) ASSERT_EQ(in[c.outAt + n], was[n % kInBytes]) << "byte " << n;
    EXPECT_EQ(in[c.outAt + c.outBytes], c.outAt + c.outBytes >= kInBytes ? 0xEE : was[c.outAt + c.outBytes])
        << "nothing past the output";
    Wr(kB0 + kOut, 0);
  }
}

}  // namespace

namespace {

// The functional back end of a raw-to-YUV job, as a pure function: an RGGB
// cell becomes one luma sample, the frame is scaled to the output's size.
TEST(IspBackEnd, RawCellsBecomeLumaScaledToTheOutput) {
  struct Case {
    uint32_t format;        // raw format: 8 + 2 x format bits
    uint16_t r, g1, g2, b;  // samples of every cell
    uint32_t outFormat;
    uint32_t luma;  // of every output sample
  } const cases[] = {
      {0, 200, 100, 100, 50, 18, (77 * 200 + 150 * 100 + 29 * 50 + 128) >> 8},
      {2, 0xFFF, 0xFFF, 0xFFF, 0xFFF, 18, 255},  // 12-bit white
      {2, 0x800, 0x400, 0x600, 0x100, 20, (77 * 0x80 + 150 * 0x50 + 29 * 0x10 + 128) >> 8},
      {4, 0xFFFF, 0, 0, 0, 19, ((77 * 255 + 128) >> 8) << 2},  // 10-bit output in two bytes
  };
  for (auto const& c : cases) {
    uint32_t const w = 8, h = 4, stride = 16 * (c.format == 0 ? 1 : 2);
    std::vector<uint8_t> raw(stride * h, 0);
    auto put = [&](uint32_t x, uint32_t y, uint16_t v) {
      if (c.format == 0) {
        raw[y * stride + x] = uint8_t(v);
      } else {
        raw[y * stride + 2 * x] = uint8_t(v);
        raw[y * stride + 2 * x + 1] = uint8_t(v >> 8);
      }
    };
    for (uint32_t y = 0; y < h; y += 2)
      for (uint32_t x = 0; x < w; x += 2) {
        put(x, y, c.r);
        put(x + 1, y, c.g1);
        put(x, y + 1, c.g2);
        put(x + 1, y + 1, c.b);
      }
    bool wide = c.outFormat & 1;
    std::vector<uint8_t> out(64 * 3, 0xEE);
    isp::RawToLuma(raw.data(), w, h, stride, c.format, out.data(), 6, 3, 64, c.outFormat);
    for (uint32_t y = 0; y < 3; y++)
      for (uint32_t x = 0; x < 6; x++) {
        uint32_t v = wide ? uint32_t(out[y * 64 + 2 * x] | out[y * 64 + 2 * x + 1] << 8) : out[y * 64 + x];
        EXPECT_EQ(v, c.luma) << "format " << c.format << " at " << x << "," << y;
      }
    EXPECT_EQ(out[wide ? 12 : 6], 0xEE) << "nothing past the output's width";
  }
}

// Scaling picks the cell under each output sample: 4 x 2 cells of 8-bit
// grey (cell value 10 x column + 100 x row) into 2 x 2 and 8 x 4 outputs.
TEST(IspBackEnd, ScalingSamplesTheCellUnderEachOutputSample) {
  std::vector<uint8_t> raw(8 * 4);
  for (uint32_t y = 0; y < 4; y++)
    for (uint32_t x = 0; x < 8; x++) raw[y * 8 + x] = uint8_t(10 * (x / 2) + 100 * (y / 2));
  std::vector<uint8_t> small(2 * 2), big(8 * 4);
  isp::RawToLuma(raw.data(), 8, 4, 8, 0, small.data(), 2, 2, 2, 18);
  isp::RawToLuma(raw.data(), 8, 4, 8, 0, big.data(), 8, 4, 8, 18);
  EXPECT_EQ(small, (std::vector<uint8_t>{0, 20, 100, 120}));
  EXPECT_EQ(big[0], 0);
  EXPECT_EQ(big[1], 0);  // two output samples a cell
  EXPECT_EQ(big[2], 10);
  EXPECT_EQ(big[7], 30);
  EXPECT_EQ(big[3 * 8 + 7], 130);
}

}  // namespace

namespace {
bool gTableRead = false;
uint64_t gTableReadNs = 0;
uint32_t gTableSum = 0;

// Reads table 0's 64 zero entries through its data port from the core.
void ReadTableOnCore() {
  board_write32(isp::kIspBase + 0x2074, 0x10000);
  uint64_t t0 = board::Now();
  for (int i = 0; i < 64; ++i) gTableSum += board_read32(isp::kIspBase + 0x2078);
  gTableReadNs = board::Now() - t0;
  gTableRead = true;
  Idle();
}
}  // namespace

// Equal words read through a table port are the table's contents: the board
// must not take them for a busy wait and park the core.
TEST(IspModelCore, EqualReadsOfATablePortAreNotABusyWait) {
  board::CoreBoot(ReadTableOnCore);
  board::RunUntil([] { return gTableRead; }, board::kSecond);
  EXPECT_TRUE(gTableRead);
  EXPECT_EQ(gTableSum, 0u);
  EXPECT_LT(gTableReadNs, 1000u);
  board::Shutdown();
}
