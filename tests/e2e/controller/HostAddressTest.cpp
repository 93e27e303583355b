// Bad host addresses on every channel, through the host driver model: 0, an
// unaligned address where the firmware needs alignment, firmware RAM (below
// the heap and inside a free heap block), a range straddling the end of the
// shared window, the window's cached alias and the firmware's own extra heap
// inside the window, and host memory the firmware took for itself (its
// buffer-exchange records). Each is refused or handed back in its slot, the answers
// stay in order, the firmware keeps serving, and firmware RAM outside the
// heap's live blocks keeps every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <board/board.h>

#include "common/controller/target/CDualStreamControllerBase.h"
#include "common/framework/CRPCClient.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "fwtest/board_test.h"
#include "fwtest/special.h"
#include "host_driver.h"
#include "host_files.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CDebugAgent.h"
#include "lumo/CObject.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoHostWindow.h"

namespace {

using host::Load32;
using host::Store32;

uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(uintptr_t(address)); }

constexpr unsigned long kPoolIndex = 30, kLinkedPoolIndex = 29, kPoolBuffers = 32, kLinkedBuffers = 2;
constexpr uint32_t kPlane = 4096;
constexpr char kFileText[] = "calibration-0123";

// ---- a firmware-side probe ----

// What the probe did, for the test to read.
struct ProbeResults {
  CBufferPoolDynamic* pool = nullptr;
  CBufferPoolDynamicDummy* linked = nullptr;
  char* readBuffer = nullptr;
  std::vector<uint32_t> blocks;  // Malloc results
  std::vector<uint32_t> reads;   // FileRead results
} gProbe;

enum ProbeOp : uint64_t { kMakePools = 1, kMalloc = 2, kFileRead = 3 };

// An object of the firmware's tree that the host drives through the debug
// agent's special-function request: it runs on the agent's task.
class Probe : public CObject {
 public:
  Probe(char const* name, CObject* parent, CBufferPoolDynamicManager* pools) : CObject(name, parent), pools(pools) {}
  int SpecialFn(unsigned long long op, unsigned long long a, unsigned long long, unsigned long long) override {
    switch (op) {
      case kMakePools: {
        // A host-fed pool of one 4 KiB plane (64-aligned), and a pool fed only
        // by buffers named in host commands, all of whose buffer objects are
        // linked out.
        unsigned long size[1] = {kPlane}, align[1] = {64}, stride[1] = {0}, payload[1] = {0};
        gProbe.pool = new CBufferPoolDynamic("AddrPool", this, pools, false, kPoolIndex, kPoolBuffers, 1, size, align,
                                             stride, true);
        gProbe.linked = new CBufferPoolDynamicDummy("AddrLinked", this, pools, false, kLinkedPoolIndex, kLinkedBuffers);
        for (unsigned long i = 0; i < kLinkedBuffers; ++i) {
          void* address[1] = {(void*)(uintptr_t)(0x01000000u + i * kPlane)};
          gProbe.linked->BufferLink(i, 1, address, size, stride, payload);
        }
        gProbe.readBuffer = static_cast<char*>(CSharedMemory::Malloc(64, 0x41444452u, 0, nullptr, 0, "probe", 1));
        return 0;
      }
      case kMalloc:
        gProbe.blocks.push_back(uint32_t(uintptr_t(CSharedMemory::Malloc(a, 0x41444452u, 0, nullptr, 0, "probe", 2))));
        return 0;
      case kFileRead:
        std::memset(gProbe.readBuffer, 0, 64);
        gProbe.reads.push_back(CRPCClient::instance->FileRead("cal.bin", 7, gProbe.readBuffer, 16, 0));
        return 0;
    }
    return -1;
  }

 private:
  CBufferPoolDynamicManager* pools;
};

CImageFlowVuno* CreateProbeFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                                unsigned long n) {
  CImageFlowVuno* flow = new CImageFlowVuno(name, parent, priority, pools, n);
  new Probe("AddrProbe", flow, pools);
  return flow;
}

// ---- firmware RAM outside the heap's live blocks ----

struct Range {
  uint64_t lo, hi;
};

// Firmware RAM as the board maps it (its first 16 KiB stay unmapped).
constexpr uint64_t kRamLo = BOARD_RAM_BASE + BOARD_RAM_GUARD, kRamHi = BOARD_RAM_BASE + BOARD_RAM_SIZE;

// Bytes of firmware RAM that change legitimately at this moment: every heap
// node's header (the allocator rewrites it when it splits and merges) and the
// data of every block in use. Everything else in firmware RAM belongs to
// nobody: the RAM below and above the heap (this build keeps its image, data
// and task stacks outside the simulated RAM) and the data of free blocks.
std::vector<Range> LiveRanges() {
  std::vector<Range> live;
  sGeneralHeap const* heap = lumoHeapDescriptor();
  uint64_t const a = heap->alignment;
  for (sHeapNode const* n = heap->head; n != nullptr; n = n->next) {
    uint64_t const node = uint64_t(uintptr_t(n));
    bool const used = (n->data & LUMO_HEAP_IN_USE) != 0;
    live.push_back({node, node + a + (used ? n->size : 0)});
  }
  return live;
}

// The largest free block of the heap in firmware RAM.
Range LargestFree() {
  Range best{0, 0};
  sGeneralHeap const* heap = lumoHeapDescriptor();
  for (sHeapNode const* n = heap->head; n != nullptr; n = n->next) {
    uint64_t const data = uint64_t(uintptr_t(n)) + heap->alignment;
    if ((n->data & LUMO_HEAP_IN_USE) != 0 || data >= kRamHi) continue;
    if (n->size > best.hi - best.lo) best = {data, data + n->size};
  }
  return best;
}

// A copy of firmware RAM with the ranges live when it was taken.
// The copy reads past the sanitizer's marks: task stacks live in the heap's
// blocks, and their poisoned red zones are still memory to compare.
__attribute__((no_sanitize("address"))) void CopyRam(uint8_t* to) {
  auto const* from = reinterpret_cast<uint8_t const volatile*>(uintptr_t(kRamLo));
  for (uint64_t i = 0; i < kRamHi - kRamLo; ++i) to[i] = from[i];
}

struct RamImage {
  std::vector<uint8_t> bytes;
  std::vector<Range> live;
  static RamImage Take() {
    RamImage r;
    r.bytes.resize(kRamHi - kRamLo);
    CopyRam(r.bytes.data());
    r.live = LiveRanges();
    return r;
  }
};

// The ranges of bytes that changed between two images and were live in
// neither: blocks allocated, used and freed in between are the only
// legitimate writers, and the bad inputs of these tests allocate nothing.
std::vector<Range> Changed(RamImage const& before, RamImage const& after) {
  std::vector<uint8_t> skip(kRamHi - kRamLo, 0);
  for (auto const* image : {&before, &after})
    for (Range r : image->live) {
      uint64_t lo = std::max(r.lo, kRamLo), hi = std::min(r.hi, kRamHi);
      if (lo < hi) std::fill(skip.begin() + long(lo - kRamLo), skip.begin() + long(hi - kRamLo), 1);
    }
  std::vector<Range> changed;
  for (size_t i = 0; i < skip.size(); ++i) {
    if (skip[i] || before.bytes[i] == after.bytes[i]) continue;
    uint64_t const at = kRamLo + i;
    if (!changed.empty() && changed.back().hi == at)
      changed.back().hi = at + 1;
    else
      changed.push_back({at, at + 1});
  }
  return changed;
}

std::string Describe(std::vector<Range> const& ranges) {
  std::string s;
  char line[64];
  for (Range r : ranges) {
    std::snprintf(line, sizeof line, " [%#llx, %#llx)", (unsigned long long)r.lo, (unsigned long long)r.hi);
    s += line;
  }
  return s;
}

// ---- the bad addresses ----

enum Kind { kNull, kUnaligned, kBelowHeap, kFreeHeap, kStraddle, kCachedAlias, kExtraHeap, kFirmwareBlock };

char const* KindName(Kind k) {
  switch (k) {
    case kNull: return "null";
    case kUnaligned: return "unaligned";
    case kBelowHeap: return "firmware RAM below the heap";
    case kFreeHeap: return "firmware RAM in a free heap block";
    case kStraddle: return "straddling the window's end";
    case kCachedAlias: return "the cached alias";
    case kExtraHeap: return "the firmware's extra heap in the window";
    case kFirmwareBlock: return "host memory the firmware holds (its exchange records)";
  }
  return "?";
}

// Ring slots carry 4-aligned addresses: alignment is asked only of what the
// firmware places on cache lines (planes of a 64-aligned pool, host blocks).
const Kind kSlotKinds[] = {kNull, kBelowHeap, kFreeHeap, kStraddle, kCachedAlias, kExtraHeap, kFirmwareBlock};
const Kind kAlignedKinds[] = {kNull,        kUnaligned, kBelowHeap, kFreeHeap, kStraddle,
                              kCachedAlias, kExtraHeap, kFirmwareBlock};

class HostAddress : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    gProbe = ProbeResults();
    previousFlow = CDSControllerVuno::imageFlowCreate;
    CDSControllerVuno::imageFlowCreate = CreateProbeFlow;
    BootToReady();
    isp = static_cast<CDualStreamControllerBase*>(CObject::GetByName("ISP"));
    agent = static_cast<CDebugAgent*>(CObject::GetByName("DEBUG AGENT"));
    pools = static_cast<CBufferPoolDynamicManager*>(CObject::GetByName("ISPPoolMan"));
    probe = CObject::GetByName("AddrProbe");
    ASSERT_TRUE(isp != nullptr && agent != nullptr && pools != nullptr && probe != nullptr);
    ASSERT_NE(pools->RecordAt(0), nullptr);  // the firmware's exchange records, in host memory
    ASSERT_TRUE(Special(kMakePools));
    ASSERT_NE(gProbe.pool, nullptr);
    ASSERT_NE(gProbe.readBuffer, nullptr);

    board_region w = board_shared_window();
    windowEnd = uint32_t(w.base + w.size);
    belowHeap = 0x00008000u;
    Range free = LargestFree();
    ASSERT_GT(free.hi - free.lo, 0x20000u);
    freeHeap = uint32_t(((free.lo + free.hi) / 2) & ~0xFFFull);
    // Marked, so that a write there shows whatever it writes.
    std::memset(At(belowHeap), 0xA5, 0x2000);
    std::memset(At(freeHeap), 0xA5, 0x2000);
    ASSERT_NE(host->ExtraHeapBase(), 0u);
    before = RamImage::Take();
  }
  void TearDown() override {
    BoardTest::TearDown();
    CDSControllerVuno::imageFlowCreate = previousFlow;
  }

  // Firmware RAM outside the live blocks is as it was after SetUp.
  void ExpectRamUntouched() {
    std::vector<Range> changed = Changed(before, RamImage::Take());
    EXPECT_TRUE(changed.empty()) << "firmware RAM changed:" << Describe(changed);
  }

  bool Run(std::function<bool()> done, board::Time limit = 100 * board::kMillisecond) {
    return RunUntil(std::move(done), limit);
  }
  // Runs the probe's special function on the debug agent's task.
  bool Special(uint64_t op, uint64_t a = 0) { return fwtest::RunSpecial(*this, probe, op, a); }

  // The bad address of a kind, for a range of `length` bytes near `good`.
  uint32_t Bad(Kind k, uint32_t good, uint32_t length) const {
    switch (k) {
      case kNull: return 0;
      case kUnaligned: return good + 8;
      case kBelowHeap: return belowHeap;
      case kFreeHeap: return freeHeap;
      case kStraddle: return windowEnd - ((length / 2) & ~3u);
      case kCachedAlias: return uint32_t(good | BOARD_SHARED_CACHED_ALIAS);
      case kExtraHeap: return host->ExtraHeapBase() + 0x1000;
      case kFirmwareBlock: return uint32_t(uintptr_t(pools->RecordAt(0)));
    }
    return 0;
  }

  uint32_t Block(uint32_t size = kPlane) { return host->Memory().Allocate(size, 0x54535400u); }

  CDualStreamControllerBase* isp = nullptr;
  CDebugAgent* agent = nullptr;
  CBufferPoolDynamicManager* pools = nullptr;
  CObject* probe = nullptr;
  uint32_t windowEnd = 0, belowHeap = 0, freeHeap = 0;
  RamImage before;
  CDSControllerVuno::tImageFlowCreate previousFlow = nullptr;
};

// "IO": a bad command slot comes back untouched, with length 0, ahead of the
// good command sent after it.
TEST_F(HostAddress, CommandSlotsAreHandedBackInOrder) {
  uint8_t config[28] = {};
  Store32(config + 4, CISP_CMD_CONFIG_GET);
  for (Kind k : kSlotKinds) {
    SCOPED_TRACE(KindName(k));
    // A command the firmware must not run: its status shows a write.
    uint32_t aliased = Block();
    Store32(At(aliased) + 4, 0xFFFF0000u | CISP_CMD_CONFIG_GET);
    uint32_t bad = Bad(k, aliased, 64);
    size_t n = host->ioAnswers.size();
    u64 refused = isp->CommandsRefused();
    ASSERT_TRUE(host->SendRaw("IO", bad, 64, 64, false));
    uint32_t good = host->SendCommand(config, sizeof config, sizeof config);
    ASSERT_NE(good, 0u);
    ASSERT_TRUE(Run([&] { return host->ioAnswers.size() == n + 2; }));
    EXPECT_EQ(host->ioAnswers[n].address, bad);
    EXPECT_EQ(host->ioAnswers[n].length, 0u);
    EXPECT_EQ(host->ioAnswers[n + 1].address, good);
    EXPECT_EQ(host->ioAnswers[n + 1].length, 28u);
    EXPECT_EQ(Load32(At(good) + 4) >> 16, 0u);  // status done
    EXPECT_EQ(Load32(At(aliased) + 4) >> 16, 0xFFFFu);
    EXPECT_EQ(isp->CommandsRefused(), refused + 1);
  }
  EXPECT_TRUE(RunUntil([&] { return Has("over a block the firmware holds"); })) << TerminalText();
  std::printf("host blocks the firmware holds: %u (room for %u)\n", lumoHostBlocksHeld(), (unsigned)kLumoHostBlocksMax);
  ExpectRamUntouched();
}

// "DEBUG": a bad request slot comes back as it came, ahead of the good one.
TEST_F(HostAddress, DebugRequestSlotsAreHandedBackInOrder) {
  uint32_t const size = CDebugAgent::RequestGet(kDbgRootGet)->recordSize;
  std::vector<uint8_t> root(size, 0);
  Store32(root.data() + 4, kDbgRootGet);
  for (Kind k : kSlotKinds) {
    SCOPED_TRACE(KindName(k));
    uint32_t aliased = Block();
    Store32(At(aliased) + 4, 0xFFFF0000u | kDbgRootGet);
    uint32_t bad = Bad(k, aliased, 64);
    size_t n = host->debugAnswers.size();
    u64 rejected = agent->Rejected();
    ASSERT_TRUE(host->SendRaw("DEBUG", bad, 64, 0, false));
    uint32_t good = host->SendDebug(root.data(), size);
    ASSERT_NE(good, 0u);
    ASSERT_TRUE(Run([&] { return host->debugAnswers.size() == n + 2; }));
    EXPECT_EQ(host->debugAnswers[n].address, bad);
    EXPECT_EQ(host->debugAnswers[n + 1].address, good);
    EXPECT_EQ(Load32(At(good) + 4) >> 16, 0u);
    EXPECT_EQ(Load32(At(good) + 12), uint32_t(uintptr_t(CRoot::Instance())));
    EXPECT_EQ(Load32(At(aliased) + 4) >> 16, 0xFFFFu);
    EXPECT_EQ(agent->Rejected(), rejected + 1);
  }
  ExpectRamUntouched();
}

// "BUF_H2T": a lent buffer whose plane is bad, alone in its slot or inside a
// record, is refused; the record itself when its own address is bad. The
// good lend after it goes into the pool and every slot is answered in order.
TEST_F(HostAddress, LentBuffersAndRecordsAreRefusedAndAnswered) {
  for (Kind k : kAlignedKinds) {
    SCOPED_TRACE(KindName(k));
    // One buffer in the slot.
    uint32_t plane = Block(), good = Block();
    size_t n = host->h2tAnswers.size();
    u64 rejected = pools->Rejected();
    unsigned long received = gProbe.pool->Received();
    ASSERT_TRUE(host->LendBuffer(kPoolIndex, 0x100, Bad(k, plane, kPlane)));
    ASSERT_TRUE(host->LendBuffer(kPoolIndex, 0x101, good));
    ASSERT_TRUE(Run([&] { return host->h2tAnswers.size() == n + 2; }));
    EXPECT_EQ(pools->Rejected(), rejected + 1);
    EXPECT_EQ(gProbe.pool->Received(), received + 1);

    // One bad plane and one good in a record.
    host::BufferDescriptor bad, fine;
    bad.plane[0] = Bad(k, Block(), kPlane), bad.planes = 1, bad.pool = kPoolIndex, bad.tag = 0x200;
    fine.plane[0] = Block(), fine.planes = 1, fine.pool = kPoolIndex, fine.tag = 0x201;
    n = host->h2tAnswers.size();
    uint32_t record = host->LendRecord({bad, fine});
    ASSERT_NE(record, 0u);
    ASSERT_TRUE(Run([&] { return host->h2tAnswers.size() == n + 1; }));
    EXPECT_EQ(host->h2tAnswers[n].address, record);
    EXPECT_EQ(pools->Rejected(), rejected + 2);
    EXPECT_EQ(gProbe.pool->Received(), received + 2);
  }
  // A record whose own address is bad (a record is 448 bytes of u32 fields).
  for (Kind k : kSlotKinds) {
    SCOPED_TRACE(KindName(k));
    size_t n = host->h2tAnswers.size();
    u64 rejected = pools->Rejected();
    unsigned long received = gProbe.pool->Received();
    host::BufferDescriptor d;
    d.plane[0] = Block(), d.planes = 1, d.pool = kPoolIndex, d.tag = 0x300;
    uint8_t* copy = At(Block());  // a usable record, sent at a bad address
    Store32(copy + 4, 1);
    d.Write(copy + 8);
    uint32_t bad = Bad(k, uint32_t(uintptr_t(copy)), host::kRecordSize);
    ASSERT_TRUE(host->SendRaw("BUF_H2T", bad, 0, host::kH2TRecordFlag, false));
    d.plane[0] = Block();
    uint32_t good = host->LendRecord({d});
    ASSERT_TRUE(Run([&] { return host->h2tAnswers.size() == n + 2; }));
    EXPECT_EQ(host->h2tAnswers[n].address, bad);
    EXPECT_EQ(host->h2tAnswers[n + 1].address, good);
    EXPECT_EQ(pools->Rejected(), rejected + 1);
    EXPECT_EQ(gProbe.pool->Received(), received + 1);
  }
  ExpectRamUntouched();
}

// "SHAREDMALLOC": a block the host answers with a bad address is refused (the
// caller gets none); the next request gets the block of its own answer.
TEST_F(HostAddress, HostMemoryAnswersWithBadBlocksAreRefused) {
  for (Kind k : kAlignedKinds) {
    SCOPED_TRACE(KindName(k));
    bool spoil = true;
    host->spoilAllocation = [&](uint32_t granted) {
      if (!spoil) return granted;
      spoil = false;
      return Bad(k, granted, kPlane);
    };
    size_t n = gProbe.blocks.size();
    ASSERT_TRUE(Special(kMalloc, kPlane));
    ASSERT_TRUE(Special(kMalloc, kPlane));
    ASSERT_EQ(gProbe.blocks.size(), n + 2);
    EXPECT_EQ(gProbe.blocks[n], 0u);
    EXPECT_EQ(gProbe.blocks[n + 1], host->memoryRequests.back().answer);
    EXPECT_TRUE(host->InWindow(gProbe.blocks[n + 1], kPlane));
  }
  host->spoilAllocation = nullptr;
  ExpectRamUntouched();
}

// "IO_T2H": an answer that names another address than the record sent is
// dropped and the call fails; the next call is answered and succeeds.
TEST_F(HostAddress, RemoteCallAnswersWithBadAddressesAreDropped) {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vunoisp-addr-" + std::to_string(uintptr_t(this)) + "-" +
                                                std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "cal.bin", std::ios::binary) << kFileText;
  std::function<uint32_t(host::Slot const&)> spoil;  // the address of the next answer, once
  host->onIoT2H = [&](host::Slot const& s) {
    if (!host::IsHostFileCall(*host, s.address)) return true;
    if (!spoil) return host::ServeHostFile(*host, folder, s.address);
    uint32_t bad = spoil(s);
    spoil = nullptr;
    host->AnswerIoT2H(bad, s.length, s.argument);
    return false;
  };
  size_t n = host->ioAnswers.size();
  uint8_t enable[12] = {};
  Store32(enable + 4, CISP_CMD_RPC_ENABLE);
  Store32(enable + 8, 1);
  ASSERT_NE(host->SendCommand(enable, sizeof enable, sizeof enable), 0u);
  ASSERT_TRUE(Run([&] { return host->ioAnswers.size() > n; }));
  auto twoReads = [&] {
    size_t reads = gProbe.reads.size();
    ASSERT_TRUE(Special(kFileRead));
    ASSERT_TRUE(Special(kFileRead));
    ASSERT_EQ(gProbe.reads.size(), reads + 2);
    EXPECT_EQ(gProbe.reads[reads], 1u);
    EXPECT_EQ(gProbe.reads[reads + 1], 0u);
    EXPECT_EQ(std::string(gProbe.readBuffer), kFileText);
  };
  for (Kind k : kSlotKinds) {
    SCOPED_TRACE(KindName(k));
    spoil = [this, k](host::Slot const& s) { return Bad(k, s.address, s.length); };
    twoReads();
  }
  // A usable address, but not the record's.
  uint32_t other = Block();
  spoil = [other](host::Slot const&) { return other; };
  twoReads();
  EXPECT_TRUE(Has("dropped: not the record sent")) << host->TerminalText();
  std::filesystem::remove_all(folder);
  ExpectRamUntouched();
}

// A lend for a pool that takes only buffers named in host commands is refused
// at once: the intake goes on with the next lend.
TEST_F(HostAddress, ALendToALinkFedPoolIsRefusedAndTheIntakeKeepsServing) {
  size_t n = host->h2tAnswers.size();
  u64 rejected = pools->Rejected();
  unsigned long received = gProbe.pool->Received();
  ASSERT_TRUE(host->LendBuffer(kLinkedPoolIndex, 0x400, Block()));
  ASSERT_TRUE(host->LendBuffer(kPoolIndex, 0x401, Block()));
  ASSERT_TRUE(Run([&] { return host->h2tAnswers.size() == n + 2; })) << host->TerminalText();
  EXPECT_EQ(pools->Rejected(), rejected + 1);
  EXPECT_EQ(gProbe.pool->Received(), received + 1);
  EXPECT_EQ(gProbe.linked->Received(), 0u);
  EXPECT_TRUE(Has("linked buffers only")) << host->TerminalText();
}

// Every request of the agent's table in a record one byte shorter than its
// table size is refused, and nothing past the record is written.
TEST_F(HostAddress, DebugRequestsShorterThanTheirTableSizeAreRefused) {
  for (uint16_t id = 0; id < kDbgRequestCount; ++id) {
    sCDebugAgentRequest const* r = CDebugAgent::RequestGet(id);
    ASSERT_NE(r, nullptr) << id;
    SCOPED_TRACE(r->name);
    uint32_t const length = r->recordSize - 1u;
    std::vector<uint8_t> record(std::max<uint32_t>(length, 16), 0);
    Store32(record.data() + 4, id);
    Store32(record.data() + 12, uint32_t(uintptr_t(probe)));  // a good handle where one is read
    size_t n = host->debugAnswers.size();
    uint32_t at = host->SendDebug(record.data(), length);
    ASSERT_NE(at, 0u);
    std::memset(At(at) + length, 0x5A, 256);
    ASSERT_TRUE(Run([&] { return host->debugAnswers.size() > n; }));
    EXPECT_EQ(Load32(At(at) + 4) >> 16, CDebugAgent::kRefused);
    for (uint32_t i = length; i < length + 256; ++i) ASSERT_EQ(At(at)[i], 0x5A) << "byte " << i;
  }
  EXPECT_EQ(CDebugAgent::RequestGet(kDbgRequestCount), nullptr);
}

// An answer is never longer than the buffer the host offered (the larger of
// the command's length and the slot's answer room): a fixed answer that does
// not fit fails like a short command and writes nothing past the buffer.
TEST_F(HostAddress, AFixedAnswerLongerThanTheBufferFailsWithinIt) {
  struct Case {
    uint32_t id, length, offer, answer;
    uint16_t status;
  } cases[] = {
      {CISP_CMD_CONFIG_GET_EXT, 64, 64, 64, 1},
      {CISP_CMD_CONFIG_GET_EXT, 32, 1056, 1056, 0},  // room offered for the answer
      {CISP_CMD_CONFIG_GET_EXT, 1056, 1056, 1056, 0},
      {CISP_CMD_PLATFORM_INFO, 16, 16, 16, 1},
      {CISP_CMD_BUILDINFO, 168, 64, 168, 0},  // the command itself is the buffer
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << std::dec << c.length << "/" << c.offer);
    std::vector<uint8_t> cmd(c.length, 0);
    Store32(cmd.data() + 4, c.id);
    size_t n = host->ioAnswers.size();
    uint32_t at = host->SendCommand(cmd.data(), c.length, c.offer);
    ASSERT_NE(at, 0u);
    uint32_t const room = std::max(c.length, c.offer);
    std::memset(At(at) + room, 0x5A, 2048 - room);  // the host's bytes past the buffer
    ASSERT_TRUE(Run([&] { return host->ioAnswers.size() > n; }));
    EXPECT_EQ(host->ioAnswers[n].address, at);
    EXPECT_EQ(host->ioAnswers[n].length, c.answer);
    EXPECT_EQ(Load32(At(at) + 4) >> 16, c.status);
    for (uint32_t i = room; i < 2048; ++i) ASSERT_EQ(At(at)[i], 0x5A) << "byte " << i;
  }
}

}  // namespace
