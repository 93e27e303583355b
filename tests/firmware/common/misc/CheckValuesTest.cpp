// Check values of the host metadata record, the linear allocator's layout,
// the event-logger registry and bilinear interpolation, as pure functions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

}  // namespace
