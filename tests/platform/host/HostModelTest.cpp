// The host driver model on its own: the agreed table layout, its ring ends
// against the firmware's ring layer, its allocator and its tag decoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <board/board_devices.h>

#include "host_driver.h"
#include "host_files.h"
#include "host_layout.h"
#include "host_ring.h"
#include "lumo/lumoIOProcessor.h"

namespace {

// Checks the host driver model's parts against fixed expectations and against the firmware's own
// ring functions. The layout tests build the table and a descriptor in plain memory and compare
// offsets and words, and the allocator test hands out pages of the shared window. In the ring
// tests a host ring and a firmware channel share one buffer, so what one end sends must come out
// of the other. The last test writes a call, a file record and a data area into the shared window
// and lets the driver serve them against a temporary folder.
TEST(HostLayout, TheSevenRingsFollowTheDescriptorsBackToBack) {
  // The first ring starts where the descriptors end: 7 descriptors of 256 bytes give 1792. From
  // there the offset grows by each channel's slots times the slot size, so a gap or overlap shows
  // up at the first wrong channel.
  uint32_t at = host::kChannelCount * host::kDescriptorSize;
  EXPECT_EQ(at, 1792u);
  for (uint32_t i = 0; i < host::kChannelCount; ++i) {
    const auto& c = host::kChannels[i];
    EXPECT_EQ(c.descriptorOffset, i * 256) << c.name;
    EXPECT_EQ(c.ringOffset, at) << c.name;
    at += c.slots * host::kSlotSize;
  }
  EXPECT_EQ(at, host::kTableUsed);
  EXPECT_EQ(host::kTableUsed + 64, host::kTableSize);
}

TEST(HostLayout, CheckTableNamesWhatDiffers) {
  alignas(64) static uint8_t table[host::kTableSize];
  std::memset(table, 0, sizeof table);
  uint32_t start = 0x01001040;
  for (const auto& c : host::kChannels) {
    uint8_t* d = table + c.descriptorOffset;
    // strncpy fills the rest of the 64-byte name field with zeros, so the type word at 64 follows
    // directly.
    std::strncpy(reinterpret_cast<char*>(d), c.name, 64);
    host::Store32(d + 64, c.type);
    host::Store32(d + 68, c.manager);
    host::Store32(d + 72, c.slots);
    // The descriptor holds the ring's address, not its offset, so the same start has to be passed
    // to CheckTable.
    host::Store32(d + 76, start + c.ringOffset);
  }
  EXPECT_EQ(host::CheckTable(table, start), "");
  host::Store32(table + 256 + 72, 9);  // "IO" with 9 slots
  EXPECT_NE(host::CheckTable(table, start).find("descriptor 1: IO"), std::string::npos);
}

TEST(HostLayout, BufferDescriptorsRoundTrip) {
  host::BufferDescriptor d;
  d.plane[0] = 0x1000000;
  d.plane[3] = 0x2000000;
  // The flag shares the size word with the byte count, so the round trip must keep both.
  d.size[0] = 4096 | host::kPlaneWrittenBack;
  d.planes = 4;
  d.pool = 62;
  d.tag = 0x1122334455667788ull;
  uint8_t raw[48];
  d.Write(raw);
  EXPECT_EQ(host::Load32(raw + 32), 4u);
  // The 64-bit tag is stored as two words, the low half first.
  EXPECT_EQ(host::Load32(raw + 40), 0x55667788u);
  EXPECT_EQ(host::Load32(raw + 44), 0x11223344u);
  host::BufferDescriptor e = host::BufferDescriptor::Read(raw);
  EXPECT_EQ(e.tag, d.tag);
  EXPECT_EQ(e.size[0], d.size[0]);
  EXPECT_EQ(e.plane[3], d.plane[3]);
}

TEST(HostLayout, PackedTagsReadBack) {
  struct {
    uint32_t word;
    const char* text;
  } cases[] = {{0x8016A663u, "MISC"}, {0x801031E7u, "LOG"}, {0x4D495343u, "MISC"}, {0x004C4F47u, "LOG"}};
  // In the first two words each letter takes five bits (A is 1) with the last letter lowest; the
  // other two hold one ASCII byte a letter, and LOG's leading zero byte must not show in the text.
  for (auto c : cases) EXPECT_EQ(host::TagText(c.word), c.text) << std::hex << c.word;
}

TEST(HostMemory, PagesFirstFitAndReuse) {
  board::Boot([] {});  // maps the shared window
  uint64_t base = board_shared_window().base + 0x100000;
  host::HostMemory m;
  m.Reset(base, 16 * 4096);
  // Sizes round up to whole 4096-byte pages: 1 byte takes one page, 4097 take two and 4096 take
  // one. That uses 4 of the 16 pages and leaves 12 behind c.
  uint32_t a = m.Allocate(1, 1), b = m.Allocate(4097, 2), c = m.Allocate(4096, 3);
  EXPECT_EQ(a, uint32_t(base));
  EXPECT_EQ(b, a + 4096);
  EXPECT_EQ(c, b + 8192);
  EXPECT_EQ(m.SizeOf(b), 8192u);
  EXPECT_EQ(m.TagOf(c), 3u);
  EXPECT_TRUE(m.Free(b));
  EXPECT_FALSE(m.Free(b));
  // One page of b's two-page hole is taken, so one stays free there. The 13-page request below
  // then fits neither the hole nor the 12-page tail and gets 0, while 12 pages fill the tail
  // exactly.
  EXPECT_EQ(m.Allocate(4096, 4), b);        // the hole is reused
  EXPECT_EQ(m.Allocate(13 * 4096, 5), 0u);  // no room
  EXPECT_EQ(m.Allocate(12 * 4096, 5), c + 4096);
  EXPECT_NE(m.HandleOf(a), m.HandleOf(c));
}

// The host's ring ends against the firmware's ring layer on the same memory.
void* Calloc(size_t n, size_t s) { return std::calloc(n, s); }

class CrossRing : public ::testing::Test {
 protected:
  void SetUp() override {
    IOProcessorInit(&Calloc, &std::free, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::memset(ring, 0, sizeof ring);
  }
  void TearDown() override { IOProcessorChannelDelete(fw); }
  // Shared by both ends of a test and sized for 64 slots, the largest ring used here.
  alignas(64) uint8_t ring[64 * 64];
  sIOProcessorChannel* fw = nullptr;
};

TEST_F(CrossRing, HostRequestsAreAnsweredInTheirSlotsInOrder) {
  for (uint32_t slots : {1u, 8u, 64u}) {
    SCOPED_TRACE(slots);
    // The ring's state lives in this memory, so it is cleared before either end is set up for the
    // next slot count.
    std::memset(ring, 0, sizeof ring);
    host::HostRing h(ring, slots, 1, false);  // the host sends first
    IOProcessorChannelDelete(fw);
    fw = IOProcessorChannelCreate(IOProcessorChannelFlags(0), ring, slots, nullptr, nullptr);
    // Lengths of the requests still unanswered, oldest first; a reply must match the front.
    std::deque<uint32_t> out;
    uint32_t next = 1, done = 0;
    while (done < 300) {
      while (next <= 300 && h.Send(next * 64, next, 0)) out.push_back(next++);
      u32 a, l, g;
      // All waiting requests are taken out before the first reply goes in, so replies are written
      // while several slots are in use.
      std::deque<uint32_t> got;
      while (IOProcessorChannelReceive(fw, &a, &l, &g) == 0) got.push_back(l);
      // The reply repeats the request's number as its length and adds the top bit in the argument:
      // request 5 comes back with 0x80000005.
      for (uint32_t v : got) ASSERT_EQ(IOProcessorChannelSend(fw, v * 64, v, 0x80000000u | v), 0);
      host::Slot s;
      while (h.Receive(&s)) {
        ASSERT_EQ(s.length, out.front());
        EXPECT_EQ(s.argument, 0x80000000u | s.length);
        out.pop_front();
        ++done;
      }
    }
  }
}

TEST_F(CrossRing, FirmwareRequestsAreAnsweredByTheHostInOrder) {
  host::HostRing h(ring, 8, 0, false);
  fw = IOProcessorChannelCreate(IOProcessorChannelFlags(1), ring, 8, nullptr, nullptr);
  uint32_t sent = 0, answered = 0;
  while (answered < 100) {
    while (sent < 100 && IOProcessorChannelSend(fw, (sent + 1) * 4, sent, 0) == 0) ++sent;
    host::Slot s;
    // The host answers at most three requests a pass while the firmware refills the ring, so old
    // and new requests mix in the 8 slots as they wrap.
    int k = 0;
    while (k++ < 3 && h.Receive(&s)) ASSERT_TRUE(h.Send(s.address, s.length, s.length + 1));
    u32 a, l, g;
    while (IOProcessorChannelReceive(fw, &a, &l, &g) == 0) {
      EXPECT_EQ(l, answered);
      EXPECT_EQ(g, answered + 1);
      ++answered;
    }
  }
}

TEST_F(CrossRing, OneWayLinesKeepOrderAndFreeTheirSlots) {
  fw = IOProcessorChannelCreate(IOProcessorChannelFlags(2), ring, 16, nullptr, nullptr);
  host::HostRing h(ring, 16, 0, true);
  uint32_t sent = 0, got = 0;
  while (got < 200) {
    while (sent < 200 && IOProcessorChannelUnidirectionalSend(fw, 0x1000 + sent * 128, sent, sent % 5) == 0) ++sent;
    host::Slot s;
    // Taking at most five messages a pass lets the sender run into a full ring; 200 messages get
    // through 16 slots only if each read frees its slot. Message 7 must arrive with address 0x1380
    // and argument 2.
    for (int k = 0; k < 5 && h.OneWayReceive(&s); ++k) {
      EXPECT_EQ(s.address, 0x1000 + got * 128);
      EXPECT_EQ(s.argument, got % 5);
      ++got;
    }
  }
}

// Host file requests: only records that lie in the shared window and plain
// names inside the host's folder are served; the result goes into the file
// record.
TEST(HostFileRequests, OnlyPlainNamesAndRecordsInTheWindowAreServed) {
  board::Boot([] {});
  board::DevicesInstall();
  host::HostDriver driver;
  // The process id in the name keeps test runs at the same time out of each other's folder.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vunoisp-hostfiles-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "cal.bin", std::ios::binary) << "calibration";

  uint32_t base = uint32_t(board_shared_window().base + 0x200000);
  uint8_t* call = reinterpret_cast<uint8_t*>(uintptr_t(base));
  uint32_t record = base + 0x100, data = base + 0x400;
  // Lays out one request: the call at base, the file record at 0x100 and the data at 0x400.
  // Clearing 0x800 bytes first removes the previous case's name, result and data.
  auto make = [&](uint32_t procedure, const char* name, uint32_t recordAt, uint32_t dataAt, uint32_t size) {
    std::memset(call, 0, 0x800);
    host::Store32(call + 4, host::kRemoteCallId);
    host::Store32(call + 12, procedure);
    host::Store32(call + 68, recordAt);
    host::Store32(call + 84, dataAt);
    host::Store32(call + 92, size);
    // The record is filled in only if all its 208 bytes lie in the window; the case with a record
    // elsewhere must not write through that address.
    if (board_in_shared_window(recordAt, 208)) {
      uint8_t* r = reinterpret_cast<uint8_t*>(uintptr_t(recordAt));
      std::memcpy(r, name, std::strlen(name));
      host::Store32(r + 192, uint32_t(std::strlen(name)));
      // A pattern that is neither 0 nor 1, so either result proves that the service wrote it.
      host::Store32(r + 204, 0xAAAAAAAAu);
    }
  };
  auto result = [&] {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<uint8_t*>(uintptr_t(record)) + 204, 4);
    return v;
  };
  // Being served and succeeding are separate: a missing file or a bad name still counts as served,
  // with result 1 in the record. When a request is not served, the result is not checked.
  struct Case {
    const char* what;
    uint32_t procedure;
    const char* name;
    uint32_t record, data, size;
    bool served;
    uint32_t result;
  } cases[] = {
      {"read", 5, "cal.bin", record, data, 11, true, 0},
      {"write", 6, "out.bin", record, data, 4, true, 0},
      {"missing file", 5, "none.bin", record, data, 4, true, 1},
      {"name with a folder", 5, "../cal.bin", record, data, 4, true, 1},
      {"name ..", 6, "..", record, data, 4, true, 1},
      {"data outside the window", 5, "cal.bin", record, 0x2000, 4, true, 1},
      {"data running past the window", 5, "cal.bin", record, uint32_t(BOARD_SHARED_BASE + BOARD_SHARED_SIZE - 2), 4,
       true, 1},
      {"file record in firmware RAM", 5, "cal.bin", 0x200000, data, 4, false, 0},
      {"not a file procedure", 7, "cal.bin", record, data, 4, false, 0},
  };
  for (const Case& c : cases) {
    make(c.procedure, c.name, c.record, c.data, c.size);
    host::HostFileRequest r;
    EXPECT_EQ(host::ServeHostFile(driver, folder, base, &r), c.served) << c.what;
    if (c.served) {
      EXPECT_EQ(result(), c.result) << c.what;
    }
  }
  // The later cases cleared the data area, so the good read is repeated before its 11 bytes are
  // compared.
  make(5, "cal.bin", record, data, 11);
  ASSERT_TRUE(host::ServeHostFile(driver, folder, base));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(uintptr_t(data)), 11), "calibration");
  std::filesystem::remove_all(folder);
}

}  // namespace
