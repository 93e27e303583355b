// Check values of the host metadata record, the linear allocator's layout,
// the event-logger registry, bilinear interpolation and the saturating
// truncation, as pure functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/math/Trunc.h"
#include "common/misc/CAllocatorLinear.h"
#include "common/misc/CIspMetaDataCrc.h"
#include "common/misc/CInterpolation.h"
#include "common/misc/EventLogger.h"
#include "lumo/lumoHeap.h"

namespace {

// The allocator lives on the framework heap.
void Heap() {
  static unsigned char* heap = nullptr;
  if (heap == nullptr) {
    heap = new unsigned char[8 << 20];
    _lumoHeapInit(heap, 8 << 20);
  }
}

// The check value computed independently: XOR of little-endian words of the
// first min(length, 512) bytes, whole words only, folded to 16 bits.
uint16_t Reference(uint8_t const* p, uint32_t length) {
  uint32_t n = length < 512 ? length : 512, x = 0;
  for (uint32_t i = 0; i + 4 <= n; i += 4)
    x ^= uint32_t(p[i]) | p[i + 1] << 8 | p[i + 2] << 16 | uint32_t(p[i + 3]) << 24;
  return n < 4 ? 0 : uint16_t(x ^ (x >> 16));
}

TEST(CheckValue, FoldOfTheXorOfWholeWords) {
  uint32_t one = 0x12345678;
  EXPECT_EQ(CRC16Truncated(&one, 4, 512), 0x1234 ^ 0x5678);
  uint32_t two[2] = {0x12345678, 0x0000FFFF};
  EXPECT_EQ(CRC16Truncated(two, 8, 512), 0xBBB3);
  EXPECT_EQ(CRC16Truncated(two, 3, 512), 0);
  EXPECT_EQ(CRC16Truncated(two, 7, 512), 0x1234 ^ 0x5678);  // the last 3 bytes do not count
  std::vector<uint32_t> words(150);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint32_t(i * 2654435761u);
  EXPECT_EQ(CRC16Truncated(words.data(), 600, 512), CRC16Truncated(words.data(), 512, 512));
  EXPECT_NE(CRC16Truncated(words.data(), 600, 600), CRC16Truncated(words.data(), 512, 512));
}

// A metadata record: 20-byte header, 62 section offsets, sections after.
struct Record {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 1024, 0);
  uint32_t next = 20 + 4 * 62;
  uint8_t* Section(uint32_t s, uint32_t size) {
    std::memcpy(&bytes[20 + 4 * s], &next, 4);
    uint8_t* p = &bytes[next];
    next += (size + 3) & ~3u;
    return p;
  }
};

TEST(CheckValue, CheckTableIsSection47OfAFilledRecord) {
  Record r;
  uint32_t const sizes[] = {760, 116, 10032, 40};
  uint32_t const sections[] = {0, 28, 35, 61};
  uint8_t* data[4];
  for (int i = 0; i < 4; ++i) {
    data[i] = r.Section(sections[i], sizes[i]);
    for (uint32_t k = 0; k < sizes[i]; ++k) data[i][k] = uint8_t(k * 7 + i * 31 + (k >> 8));
  }
  auto* table = reinterpret_cast<sCIspMetaDataSharedCRC*>(r.Section(47, sizeof(sCIspMetaDataSharedCRC)));
  table->entry[5] = {0xABCD, 12};  // section 5 is absent: its entry stays
  for (int i = 0; i < 4; ++i) {
    uint16_t v = UpdateCrcNode(r.bytes.data(), table, sections[i], sizes[i]);
    EXPECT_EQ(v, Reference(data[i], sizes[i]));
    EXPECT_EQ(table->entry[sections[i]].check, v);
    EXPECT_EQ(table->entry[sections[i]].length, sizes[i] < 512 ? sizes[i] : 512);
  }
  EXPECT_EQ(table->entry[0].length, 512);  // 760 bytes cover 512
  EXPECT_EQ(UpdateCrcNode(r.bytes.data(), table, 5, 100), 0);
  EXPECT_EQ(table->entry[5].check, 0xABCD);
  EXPECT_EQ(table->entry[5].length, 12);
  // Section 62 is past the table: refused, nothing written.
  sCIspMetaDataSharedCRC before = *table;
  EXPECT_EQ(UpdateCrcNode(r.bytes.data(), table, 62, 100), 0);
  EXPECT_EQ(std::memcmp(&before, table, sizeof before), 0);
}

// The whole table of a finished record: each present section is checked
// up to the next section or the record's end (at most 512 bytes); the
// table's own entry and absent sections are cleared.
TEST(CheckValue, FillCoversEveryPresentSectionUpToTheNext) {
  Record r;
  uint8_t* s0 = r.Section(0, 760);
  uint8_t* s5 = r.Section(5, 24);
  auto* table = reinterpret_cast<sCIspMetaDataSharedCRC*>(r.Section(47, sizeof(sCIspMetaDataSharedCRC)));
  uint8_t* s54 = r.Section(54, 40);
  uint32_t const size = r.next + 16;  // the buffer ends 16 bytes past section 54
  uint32_t count = 62;
  std::memcpy(&r.bytes[16], &count, 4);
  for (uint32_t k = 0; k < size; ++k)
    if (k >= 268 && (k < uint32_t(reinterpret_cast<uint8_t*>(table) - r.bytes.data()) || k >= r.next - 40))
      r.bytes[k] = uint8_t(k * 13 + (k >> 7));
  for (auto& e : table->entry) e = {0xFFFF, 0xFFFF};  // last frame's table
  EXPECT_EQ(MetaDataChecksFill(r.bytes.data(), size), 3);
  EXPECT_EQ(table->entry[0].check, Reference(s0, 760));
  EXPECT_EQ(table->entry[0].length, 512);
  EXPECT_EQ(table->entry[5].check, Reference(s5, 24));
  EXPECT_EQ(table->entry[5].length, 24);
  EXPECT_EQ(table->entry[54].check, Reference(s54, 56));  // to the end of the record
  EXPECT_EQ(table->entry[54].length, 56);
  for (uint32_t s : {1u, 29u, 47u, 61u}) EXPECT_EQ(table->entry[s].length, 0) << s;
  for (uint32_t s : {1u, 29u, 47u, 61u}) EXPECT_EQ(table->entry[s].check, 0) << s;
}

// Offsets that do not lie in the record: such a section is absent; a record
// without a table that fits gets nothing written.
TEST(CheckValue, FillTrustsNoOffsetOutsideTheRecord) {
  struct Case {
    char const* what;
    uint32_t count, offset5, tableOffset;
    int result;
  } const cases[] = {
      {"section 5 past the end", 62, 60000, 1000, 0},
      {"section 5 inside the header", 62, 100, 1000, 0},
      {"section 5 in place", 62, 2000, 1000, 1},
      {"no table", 62, 2000, 0, -1},
      {"table beyond the record's count", 40, 2000, 1000, -1},
      {"table cut short by the end", 62, 2000, 4096 - 200, -1},
  };
  for (auto const& c : cases) {
    std::vector<uint8_t> rec(4096, 0x5A);
    std::memcpy(&rec[16], &c.count, 4);
    for (uint32_t s = 0; s < 62; ++s) std::memset(&rec[20 + 4 * s], 0, 4);
    std::memcpy(&rec[20 + 4 * 5], &c.offset5, 4);
    std::memcpy(&rec[20 + 4 * 47], &c.tableOffset, 4);
    std::vector<uint8_t> before = rec;
    EXPECT_EQ(MetaDataChecksFill(rec.data(), uint32_t(rec.size())), c.result) << c.what;
    if (c.result < 0) {
      EXPECT_EQ(rec, before) << c.what;
      continue;
    }
    sCIspMetaDataSharedCRCEntry e5;
    std::memcpy(&e5, &rec[c.tableOffset + 4 * 5], 4);
    EXPECT_EQ(e5.length, c.result == 1 ? 512 : 0) << c.what;
  }
  EXPECT_EQ(MetaDataChecksFill(nullptr, 4096), -1);
}

TEST(LinearAllocator, OffsetsAndTotals) {
  struct {
    uint64_t alignment;
    uint64_t offsets[2];
    uint64_t total;
  } const cases[] = {{64, {0, 64}, 128}, {1, {0, 10}, 74}, {16, {0, 16}, 80}};
  Heap();
  for (auto const& c : cases) {
    auto* a = new CAllocatorLinear(0, CAllocatorLinear::kSharedMemory);
    uint64_t d[2] = {};
    EXPECT_EQ(a->request(&d[0], 10, c.alignment), 1);
    EXPECT_EQ(a->request(&d[1], 64, c.alignment), 1);
    EXPECT_EQ(a->Offset(0), c.offsets[0]);
    EXPECT_EQ(a->Offset(1), c.offsets[1]);
    EXPECT_EQ(a->Total(), c.total) << c.alignment;
    delete a;
  }
}

TEST(LinearAllocator, RefusesTheThousandAndFirstRequestAndAFailedBlock) {
  Heap();
  auto* a = new CAllocatorLinear(0, CAllocatorLinear::kSharedMemory);
  static uint64_t d[1001];
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(a->request(&d[i], 8, 8), 1);
  EXPECT_EQ(a->request(&d[1000], 8, 8), 0);
  EXPECT_EQ(a->Count(), 1000u);
  // No shared memory here: the allocation fails and no destination is written.
  for (auto& v : d) v = 0x5A5A;
  EXPECT_EQ(a->allocate(), 0);
  for (auto v : d) ASSERT_EQ(v, 0x5A5Au);
  delete a;
}

TEST(EventLogger, EmptyRegistry) {
  EXPECT_EQ(EventLogger::mEventLoggerCnt, 0);
  EXPECT_EQ(EventLogger::Slot(0), nullptr);
  EXPECT_EQ(EventLogger::Slot(-1), nullptr);
  EventLogger::ReportAll();
  EXPECT_FALSE(EventLogger::mbAllPaused);
}

TEST(Interpolation, BilinearCases) {
  _BIDataPointsCoord const c = {0, 0, 10, 10};
  _BIDataPoints const p = {11, 22, 33, 44};                            // p0 (x0,y1) p1 (x0,y0) p2 (x1,y1) p3 (x1,y0)
  EXPECT_EQ(CInterpolation::BilinearInterpolate(&p, &c, 0, 0), 22);    // p1
  EXPECT_EQ(CInterpolation::BilinearInterpolate(&p, &c, 10, 10), 33);  // p2
  EXPECT_EQ(CInterpolation::BilinearInterpolate(&p, &c, 0, 10), 11);   // p0
  EXPECT_EQ(CInterpolation::BilinearInterpolate(&p, &c, 10, 0), 44);   // p3
  _BIDataPoints const ramp = {0, 0, 100, 100};
  EXPECT_EQ(CInterpolation::BilinearInterpolate(&ramp, &c, 5, 5), 50);
  EXPECT_EQ(CInterpolation::BilinearInterpolate(&ramp, &c, 3, 7), 30);
  _BIDataPointsCoord const flat = {4, 0, 4, 10};  // x0 = x1 = x: both rows 0
  EXPECT_EQ(CInterpolation::BilinearInterpolate(&p, &flat, 4, 5), 0);
  // Products beyond 32 bits stay exact.
  _BIDataPoints const big = {2000000000, 2000000000, 2000000000, 2000000000};
  _BIDataPointsCoord const wide = {0, 0, 100000, 100000};
  EXPECT_EQ(CInterpolation::BilinearInterpolate(&big, &wide, 33333, 66666), 2000000000);
  // Truncation toward zero.
  _BIDataPoints const neg = {-10, -10, 0, 0};
  EXPECT_EQ(CInterpolation::BilinearInterpolate(&neg, &c, 5, 5), -5);
  EXPECT_EQ(CInterpolation::BilinearInterpolate(&neg, &c, 3, 3), -7);
}

// Toward zero inside the range; NaN to 0; at or beyond either end that end,
// from a double or a float alike.
TEST(Trunc, TowardZeroSaturatingNaNToZero) {
  struct Case {
    double v;
    i32 want;
  };
  double const inf = std::numeric_limits<double>::infinity();
  static Case const cases[] = {
      {1.999, 1},           {-1.999, -1},          {0.0, 0},
      {-0.5, 0},            {2147483646.9, 2147483646}, {2147483647.0, 2147483647},
      {3e9, 2147483647},    {-2147483648.0, -2147483647 - 1}, {-3e9, -2147483647 - 1},
      {inf, 2147483647},    {-inf, -2147483647 - 1}, {std::nan(""), 0},
  };
  for (Case const& c : cases) EXPECT_EQ(Trunc(c.v), c.want) << c.v;
  EXPECT_EQ(Trunc(3e9f), 2147483647);
  EXPECT_EQ(Trunc(-1e20f), -2147483647 - 1);
  EXPECT_EQ(Trunc(std::nanf("")), 0);
  EXPECT_EQ(Trunc(-7.75f), -7);
}

}  // namespace
