// The host buffer exchange as the host driver sees it: buffers lent on
// "BUF_H2T" enter the host-fed pools, unused ones come back in return
// records, a frame's buffers come back in one delivery record on "BUF_T2H"
// once every one is released, and bad lending is refused.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fwtest/board_test.h"
#include "fwtest/jobs.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CTaskPool.h"

namespace {

using host::BufferDescriptor;
using host::BufferRecord;

CBufferPoolDynamicManagerSynch* gMan;
// Pools by index: 0 one plane, 1 two planes, 2 cached with 2 buffers, 3 not synced.
CBufferPoolDynamic* gPool[4];
std::vector<lumoInterProcMsgBuff> gOffered;
int gCallbackAnswer;

int Offered(void*, lumoInterProcMsgBuff const* m) {
  gOffered.push_back(*m);
  return gCallbackAnswer;
}

void Bring() {
  gOffered.clear();
  gCallbackAnswer = 0;
  fwtest::SpawnJobTask();
}

std::string gInfo;
int InfoSink(char const* format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  gInfo += line;
  return n;
}

class BufExchange : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    BootEnvironment({}, Bring);
    ASSERT_TRUE(RunUntil([&] {
      return host->Running() && host->TerminalText().find("mmu logger : ") != std::string::npos;
    })) << host->Failure();
    MakeManager();
  }
  // The manager as the controller makes it at host power-on, with four pools.
  void MakeManager() {
    Fw([] {
      CEnvironment* env = CEnvironment::instance;
      gMan = new CBufferPoolDynamicManagerSynch("ISPPoolMan", env, 40, env->ChannelManagerGet("BUF_H2T"),
                                                env->ChannelIndexGet("BUF_H2T"), env->ChannelManagerGet("BUF_T2H"),
                                                env->ChannelIndexGet("BUF_T2H"), 62, true);
      gMan->InstallCallback(&Offered, nullptr);
      unsigned long one[1] = {4096}, two[2] = {4096, 2048};
      gPool[0] = new CBufferPoolDynamic("P0", gMan, gMan, false, 0, 4, 1, one, nullptr, nullptr, true);
      gPool[1] = new CBufferPoolDynamic("P1", gMan, gMan, false, 1, 4, 2, two, nullptr, nullptr, true);
      gPool[2] = new CBufferPoolDynamic("P2", gMan, gMan, true, 2, 2, 1, one, nullptr, nullptr, true);
      gPool[3] = new CBufferPoolDynamic("P3", gMan, gMan, false, 3, 4, 1, one, nullptr, nullptr, false);
    });
  }

  // Runs fn on the firmware's job task and waits until it is done.
  void Fw(std::function<void()> fn) {
    ASSERT_TRUE(fwtest::RunJob(*this, std::move(fn), board::kSecond)) << host->TerminalText();
  }
  // Lets the firmware and the host run for a while.
  void Settle(board::Time t = 20 * board::kMillisecond) {
    RunUntil([] { return false; }, t);
  }

  uint32_t HostBuffer() { return host->Memory().Allocate(4096, 0x48425546u); }
  void Lend(uint32_t pool, uint32_t tag, uint32_t address) {
    size_t before = host->h2tAnswers.size();
    ASSERT_TRUE(host->LendBuffer(pool, tag, address));
    ASSERT_TRUE(RunUntil([&] { return host->h2tAnswers.size() > before; }));
  }
  uint32_t LendRecord(const std::vector<BufferDescriptor>& d, uint32_t count = ~0u) {
    size_t before = host->h2tAnswers.size();
    uint32_t at = host->LendRecord(d, count);
    EXPECT_NE(at, 0u);
    EXPECT_TRUE(RunUntil([&] { return host->h2tAnswers.size() > before; }));
    return at;
  }
  static BufferDescriptor Desc(uint32_t pool, uint64_t tag, std::vector<uint32_t> planes) {
    BufferDescriptor d;
    d.pool = pool;
    d.tag = tag;
    d.planes = uint32_t(planes.size());
    for (size_t i = 0; i < planes.size() && i < 4; ++i) d.plane[i] = planes[i];
    return d;
  }
  long InPool(int i) {
    long n = 0;
    Fw([&] { n = gPool[i]->BufferInPoolGet(); });
    return n;
  }
  uint64_t InFlight(unsigned long i) {
    uint64_t n = 0;
    Fw([&] { n = gMan->InFlight(i); });
    return n;
  }
};

TEST_F(BufExchange, SingleBuffersAndRecordsEnterTheirPools) {
  uint32_t a = HostBuffer(), b = HostBuffer(), c = HostBuffer(), d = HostBuffer();
  Lend(0, 0x11, a);
  Lend(0, 0x12, b);
  EXPECT_EQ(host->h2tAnswers.back().address, 0u);  // single buffers: answered with 0
  EXPECT_EQ(host->h2tAnswers.back().length, 0u);
  EXPECT_EQ(host->h2tAnswers.back().argument, 0x80000000u);
  BufferDescriptor skipped;  // plane count 0: skipped, its sizes not read
  skipped.size[0] = 0xFFFFFFFFu;
  uint32_t rec = LendRecord({Desc(1, 0x1234000056780000ull, {c, d}), skipped, Desc(0, 0x13, {HostBuffer()})});
  EXPECT_EQ(host->h2tAnswers.back().address, rec);  // a record: answered with the record
  EXPECT_EQ(host->h2tAnswers.back().argument, 0x80000000u);
  EXPECT_EQ(InPool(0), 3);
  EXPECT_EQ(InPool(1), 1);
  EXPECT_EQ(InFlight(0), 3u);
  EXPECT_EQ(InFlight(1), 1u);
  Fw([&] {
    EXPECT_EQ(gMan->H2TMessages(), 3u);
    EXPECT_EQ(gMan->Rejected(), 0u);
    CBuffer* x = gPool[1]->Get(0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->tag, 0x1234000056780000ull);
    EXPECT_EQ(x->planes, 2u);
    EXPECT_EQ(x->address[0], reinterpret_cast<void*>(uintptr_t(c)));
    EXPECT_EQ(x->address[1], reinterpret_cast<void*>(uintptr_t(d)));
    EXPECT_EQ(x->size[1], 2048u);
    CBuffer* y = gPool[0]->Get(0);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->tag, 0x11u);  // the slot's length is the tag of a single buffer
  });
}

TEST_F(BufExchange, AFrameGoesBackInOneRecordOnceEveryBufferIsReleased) {
  uint32_t a0 = HostBuffer(), a1 = HostBuffer(), p0 = HostBuffer(), p1 = HostBuffer();
  Lend(0, 0xA0, a0);
  Lend(0, 0xA1, a1);
  LendRecord({Desc(1, 0xB0, {p0, p1})});
  static CBuffer* b[3];
  Fw([] {
    b[0] = gPool[0]->Get(0);
    b[1] = gPool[1]->Get(0);
    b[2] = gPool[0]->Get(0);
    ASSERT_TRUE(b[0] && b[1] && b[2]);
    b[0]->PayloadSet(100);
    b[1]->PayloadSet(200);
    b[2]->PayloadSet(300);
    char priv[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(gMan->GiveAccessToHost(7, 3, b, 5, priv), 0);
    b[2]->Release();
    b[0]->Release();
  });
  Settle();
  EXPECT_TRUE(host->returned.empty());  // one buffer of the frame is still out
  Fw([] {
    EXPECT_EQ(gMan->OpenDeliveries(), 1u);
    b[1]->Release();
  });
  ASSERT_TRUE(RunUntil([&] { return host->returned.size() == 1; }));
  const BufferRecord& r = host->returned[0];
  EXPECT_EQ(r.type, 2u);
  EXPECT_EQ(r.argument, 7u | (1u << 28));
  ASSERT_EQ(r.descriptors.size(), 3u);  // in hand-over order, whatever the release order
  EXPECT_EQ(r.descriptors[0].plane[0], a0);
  EXPECT_EQ(r.descriptors[0].size[0], 100u);
  EXPECT_EQ(r.descriptors[0].tag, 0xA0u);
  EXPECT_EQ(r.descriptors[1].planes, 2u);
  EXPECT_EQ(r.descriptors[1].pool, 1u);
  EXPECT_EQ(r.descriptors[1].plane[1], p1);
  EXPECT_EQ(r.descriptors[1].size[1], 200u);
  EXPECT_EQ(r.descriptors[2].plane[0], a1);
  EXPECT_EQ(std::string(r.privateData.begin(), r.privateData.end()), "hello");
  ASSERT_EQ(gOffered.size(), 1u);  // offered to the callback first
  EXPECT_EQ(gOffered[0].count, 3u);
  EXPECT_EQ(InFlight(0), 0u);
  EXPECT_EQ(InFlight(1), 0u);
  Fw([] {
    EXPECT_EQ(gMan->OpenDeliveries(), 0u);
    EXPECT_EQ(gMan->RecordsFree(), gMan->RecordCount());  // the host answered the record
  });
}

TEST_F(BufExchange, AppendedHandOversShareTheRecordAndMissingBuffersStayEmpty) {
  Lend(0, 0xC0, HostBuffer());
  Lend(0, 0xC1, HostBuffer());
  static CBuffer* x;
  static CBuffer* y;
  Fw([] {
    x = gPool[0]->Get(0);
    y = gPool[0]->Get(0);
    CBuffer* first[3] = {x, nullptr, x};  // a buffer named twice is described once
    EXPECT_EQ(gMan->GiveAccessToHost(3, 3, first, 0, nullptr), 0);
    CBuffer* second[2] = {x, y};  // x is in the open delivery: y joins it
    EXPECT_EQ(gMan->GiveAccessToHost(3, 2, second, 0, nullptr), 0);
    EXPECT_EQ(gMan->OpenDeliveries(), 1u);
    x->Release();
    y->Release();
  });
  ASSERT_TRUE(RunUntil([&] { return host->returned.size() == 1; }));
  const BufferRecord& r = host->returned[0];
  ASSERT_EQ(r.descriptors.size(), 3u);
  EXPECT_EQ(r.descriptors[0].tag, 0xC0u);
  EXPECT_EQ(r.descriptors[1].planes, 0u);  // the missing buffer: an all-zero descriptor
  EXPECT_EQ(r.descriptors[1].plane[0], 0u);
  EXPECT_EQ(r.descriptors[2].tag, 0xC1u);
}

TEST_F(BufExchange, AHandOverPastEightBuffersOrFiftyTwoPrivateBytesIsCut) {
  for (uint32_t i = 0; i < 4; ++i) Lend(0, 0x100 + i, HostBuffer());
  for (uint32_t i = 0; i < 4; ++i) Lend(3, 0x200 + i, HostBuffer());
  Lend(2, 0x204, HostBuffer());
  static CBuffer* b[9];
  Fw([] {
    for (int i = 0; i < 9; ++i) b[i] = gPool[i < 4 ? 0 : i < 8 ? 3 : 2]->Get(0);
    for (int i = 0; i < 9; ++i) ASSERT_NE(b[i], nullptr) << i;
    unsigned char priv[60];
    std::memset(priv, 0x5A, sizeof priv);
    EXPECT_EQ(gMan->GiveAccessToHost(4, 9, b, sizeof priv, priv), -1);
    for (int i = 0; i < 9; ++i) b[i]->Release();
  });
  ASSERT_TRUE(RunUntil([&] { return host->returned.size() == 2; }));
  // The ninth buffer was not described: it went back on its own.
  const BufferRecord* delivery = host->returned[0].type == 2 ? &host->returned[0] : &host->returned[1];
  const BufferRecord* single = host->returned[0].type == 2 ? &host->returned[1] : &host->returned[0];
  ASSERT_EQ(delivery->descriptors.size(), 8u);
  EXPECT_EQ(delivery->descriptors[7].tag, 0x203u);
  EXPECT_EQ(delivery->privateData, std::vector<uint8_t>(52, 0x5A));
  EXPECT_EQ(single->type, 1u);
  EXPECT_EQ(single->descriptors[0].tag, 0x204u);
}

TEST_F(BufExchange, AWrittenBackBufferCarriesTheCleanedBit) {
  Lend(2, 0xD0, HostBuffer());
  Fw([] {
    CBuffer* x = gPool[2]->Get(0);
    ASSERT_NE(x, nullptr);
    x->PayloadSet(64);
    x->writeBackPending = true;
    EXPECT_EQ(gMan->GiveAccessToHost(1, 1, &x, 0, nullptr), 0);
    EXPECT_FALSE(x->writeBackPending);
    x->Release();
  });
  ASSERT_TRUE(RunUntil([&] { return host->returned.size() == 1; }));
  EXPECT_EQ(host->returned[0].descriptors[0].size[0], 64u | (1u << 30));
}

TEST_F(BufExchange, UnusedBuffersGoBackOrAreRecycledByTheRecycleMode) {
  uint32_t a = HostBuffer();
  Lend(3, 0xE0, a);
  Lend(3, 0xE1, HostBuffer());
  Lend(3, 0xE2, HostBuffer());
  // Mode 0: a return record with the buffer and plane sizes 0.
  Fw([] {
    CBuffer* x = gPool[3]->Get(0);
    x->PayloadSet(50);
    x->Release();
  });
  ASSERT_TRUE(RunUntil([&] { return host->returned.size() == 1; }));
  const BufferRecord& r = host->returned[0];
  EXPECT_EQ(r.type, 1u);
  EXPECT_EQ(r.argument, 0x30000000u);
  ASSERT_EQ(r.descriptors.size(), 1u);
  EXPECT_EQ(r.descriptors[0].plane[0], a);
  EXPECT_EQ(r.descriptors[0].size[0], 0u);
  EXPECT_EQ(r.descriptors[0].pool, 3u);
  EXPECT_EQ(r.descriptors[0].tag, 0xE0u);
  EXPECT_EQ(InFlight(3), 2u);
  EXPECT_EQ(InPool(3), 2);

  // Mode 2: back into the pool with its tag; the host sees nothing.
  Fw([] {
    gMan->Recycle(3, CBufferPoolDynamicManager::kRecycleAll);
    CBuffer* x = gPool[3]->Get(0);
    x->PayloadSet(50);
    x->Release();
    EXPECT_EQ(gPool[3]->BufferInPoolGet(), 2);
  });
  // Mode 1: a buffer that was not handed over counts as empty and is recycled too.
  Fw([] {
    gMan->Recycle(3, CBufferPoolDynamicManager::kRecycleEmpty);
    CBuffer* x = gPool[3]->Get(0);
    x->PayloadSet(50);
    x->Release();
    EXPECT_EQ(gPool[3]->BufferInPoolGet(), 2);
  });
  Settle();
  EXPECT_EQ(host->returned.size(), 1u);
  EXPECT_EQ(InFlight(3), 2u);
  gInfo.clear();
  Fw([] { gMan->Info(&InfoSink); });
  const std::string& info = gInfo;
  EXPECT_NE(info.find("  pool[3] = "), std::string::npos) << info;
  EXPECT_NE(info.find("[P3] Recycling YES"), std::string::npos) << info;
  EXPECT_NE(info.find("    Buffers received 3\n"), std::string::npos) << info;
  EXPECT_NE(info.find("  Buffers waiting to be delivered:\n    NONE\n"), std::string::npos) << info;
}

// Lending the host may get wrong: each is refused with a logged error, the
// pools are unchanged, and the exchange goes on serving.
TEST_F(BufExchange, BadLendingIsRefusedAndServingGoesOn) {
  uint32_t held = HostBuffer();
  Lend(0, 0x1, held);
  uint32_t fresh = HostBuffer();
  struct Case {
    const char* what;
    std::function<void()> send;
    const char* logged;
  };
  std::vector<Case> cases = {
      {"pool index out of range", [&] { Lend(999, 1, fresh); }, "no such pool"},
      {"pool not attached", [&] { Lend(10, 1, fresh); }, "no such pool"},
      {"address 0", [&] { Lend(0, 1, 0); }, "refused: null"},
      {"unaligned address", [&] { Lend(0, 1, fresh + 4); }, "refused: unaligned"},
      {"firmware RAM", [&] { Lend(0, 1, 0x00200000u); }, "refused: inside firmware RAM"},
      {"outside the window", [&] { Lend(0, 1, 0xF0000000u); }, "refused: outside the shared window"},
      {"window end", [&] { Lend(0, 1, uint32_t(board_shared_window().base + board_shared_window().size - 64)); },
       "refused: outside the shared window"},
      {"one plane for a two-plane pool", [&] { Lend(1, 1, fresh); }, "1 planes, the pool has 2"},
      {"lent twice", [&] { Lend(0, 1, held); }, "lent twice"},
      {"lent twice to another pool", [&] { LendRecord({Desc(3, 1, {held})}); }, "lent twice"},
      {"ten descriptors",
       [&] {
         std::vector<BufferDescriptor> d(9, Desc(0, 1, {fresh}));
         LendRecord(d, 10);
       },
       "with 10 descriptors refused"},
      {"five planes",
       [&] {
         LendRecord({Desc(1, 1, {fresh, fresh, fresh, fresh, fresh})});
       },
       "5 planes"},
      {"record in firmware RAM",
       [&] {
         size_t before = host->h2tAnswers.size();
         ASSERT_TRUE(host->SendRaw("BUF_H2T", 0x00200000u, 0, 1u << 28));
         ASSERT_TRUE(RunUntil([&] { return host->h2tAnswers.size() > before; }));
       },
       "record 0x200000"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t rejected = 0;
    Fw([&] { rejected = gMan->Rejected(); });
    size_t logBefore = host->TerminalText().size();
    c.send();
    Settle(2 * board::kMillisecond);
    Fw([&] { EXPECT_GE(gMan->Rejected(), rejected + 1); });
    EXPECT_NE(host->TerminalText().find(c.logged, logBefore), std::string::npos)
        << host->TerminalText().substr(logBefore);
    EXPECT_EQ(InPool(0), 1);
    EXPECT_EQ(InPool(1), 0);
    EXPECT_EQ(InPool(3), 0);
  }
  // A pool that holds all its buffers takes no more (instead of waiting for ever).
  Lend(2, 1, HostBuffer());
  Lend(2, 2, HostBuffer());
  Lend(2, 3, HostBuffer());
  EXPECT_NE(host->TerminalText().find("holds all its 2 buffers"), std::string::npos);
  EXPECT_EQ(InPool(2), 2);
  // Good lending still works, also of the buffer refused in the record of ten.
  Lend(0, 0x2, fresh);
  EXPECT_EQ(InPool(0), 2);
}

// Plane sizes in a lending record: 0 says nothing, a size at least the
// pool's is taken, a size short of it is refused (the firmware would write
// past the buffer's end) and the buffer comes straight back in a return
// record, not counted as received.
TEST_F(BufExchange, ABufferThePoolCannotUseComesStraightBack) {
  struct Case {
    const char* what;
    uint32_t size0, size1;
    bool taken;
  } const cases[] = {
      {"sizes not given", 0, 0, true},
      {"sizes of the pool", 4096, 2048, true},
      {"larger planes", 8192, 4096, true},
      {"payload bits only", 4096, 0x40000000u | 2048, true},
      {"plane 1 one byte short", 4096, 2047, false},
      {"plane 0 short", 64, 2048, false},
  };
  long inPool = 0;
  uint64_t received = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t const p0 = HostBuffer(), p1 = HostBuffer();
    BufferDescriptor d = Desc(1, 0xABC0 + inPool, {p0, p1});
    d.size[0] = c.size0, d.size[1] = c.size1;
    size_t const back = host->returned.size(), logBefore = host->TerminalText().size();
    LendRecord({d});
    Settle(2 * board::kMillisecond);
    if (c.taken) {
      ++inPool, ++received;
      EXPECT_EQ(host->returned.size(), back);
    } else {
      EXPECT_NE(host->TerminalText().find("too small for pool 1: plane", logBefore), std::string::npos)
          << host->TerminalText().substr(logBefore);
      ASSERT_EQ(host->returned.size(), back + 1);
      BufferRecord const& r = host->returned.back();
      EXPECT_EQ(r.type, 1u);
      ASSERT_EQ(r.descriptors.size(), 1u);
      EXPECT_EQ(r.descriptors[0].plane[0], p0);
      EXPECT_EQ(r.descriptors[0].plane[1], p1);
      EXPECT_EQ(r.descriptors[0].pool, 1u);
      EXPECT_EQ(r.descriptors[0].tag, d.tag);
    }
    EXPECT_EQ(InPool(1), inPool);
    EXPECT_EQ(InFlight(1), received);
  }
  // A pool with no layout yet (its output not configured) takes nothing: the
  // buffer would be handed on with no planes. It comes back as it was lent.
  Fw([] { gPool[3]->Configure(0, nullptr, nullptr, nullptr); });
  uint32_t const early = HostBuffer();
  size_t const back = host->returned.size();
  Lend(3, 0xEA, early);
  ASSERT_TRUE(RunUntil([&] { return host->returned.size() == back + 1; }, 10 * board::kMillisecond));
  EXPECT_NE(host->TerminalText().find("for pool 3: no layout yet"), std::string::npos);
  EXPECT_EQ(host->returned.back().descriptors[0].plane[0], early);
  EXPECT_EQ(host->returned.back().descriptors[0].tag, 0xEAu);
  EXPECT_EQ(InPool(3), 0);
  EXPECT_EQ(InFlight(3), 0u);
}

// A buffer refused as too small and lent again unchanged (a host that does
// not know the pool's new layout would lend it back at the same instant, for
// ever) is held and logged; its pool's next layout gives it back, and a
// buffer of the new layout is taken.
TEST_F(BufExchange, ABufferLentAgainTooSmallIsHeldUntilThePoolsLayoutChanges) {
  uint32_t const p0 = HostBuffer(), p1 = HostBuffer();
  BufferDescriptor d = Desc(1, 0xB0, {p0, p1});
  d.size[0] = 4096, d.size[1] = 1024;
  size_t const back = host->returned.size();
  LendRecord({d});
  Settle(2 * board::kMillisecond);
  ASSERT_EQ(host->returned.size(), back + 1) << "the first refusal comes straight back";
  size_t const logBefore = host->TerminalText().size();
  for (int i = 0; i < 3; ++i) {
    LendRecord({d});
    Settle(2 * board::kMillisecond);
  }
  std::string const said = host->TerminalText().substr(logBefore);
  EXPECT_EQ(host->returned.size(), back + 1) << "held, not lent back";
  EXPECT_NE(said.find("too small again for pool 1: held"), std::string::npos)
      << said;
  uint32_t heldNow = 0;
  Fw([&] { heldNow = gMan->RefusedHeld(1); });
  EXPECT_EQ(heldNow, 1u);
  EXPECT_EQ(InPool(1), 0);
  // A new layout (plane 1 of 1024 bytes) gives it back; lent again it is taken.
  Fw([] {
    unsigned long const sizes[2] = {4096, 1024};
    gPool[1]->Configure(2, sizes, nullptr, nullptr);
  });
  ASSERT_TRUE(RunUntil([&] { return host->returned.size() == back + 2; }, 10 * board::kMillisecond));
  EXPECT_EQ(host->returned.back().descriptors[0].plane[0], p0);
  EXPECT_EQ(host->returned.back().descriptors[0].tag, 0xB0u);
  Fw([&] { heldNow = gMan->RefusedHeld(1); });
  EXPECT_EQ(heldNow, 0u);
  LendRecord({d});
  Settle(2 * board::kMillisecond);
  EXPECT_EQ(InPool(1), 1);
  EXPECT_EQ(host->returned.size(), back + 2);
}

// The firmware writes whole records into what the host answers on "BUF_T2H":
// only its own records, and only those on the ring, come back.
TEST_F(BufExchange, OnlyOwnRecordsOnTheRingAreTakenBackFromTheHost) {
  host->answerT2H = false;
  for (uint32_t i = 0; i < 5; ++i) {  // five return records
    Lend(3, 0xF0 + i, HostBuffer());
    Fw([] { gPool[3]->Get(0)->Release(); });
  }
  ASSERT_TRUE(RunUntil([&] { return host->returned.size() == 5; }));
  uint32_t count = 0, freeAtStart = 0;
  Fw([&] {
    count = gMan->RecordCount();
    freeAtStart = gMan->RecordsFree();
  });
  EXPECT_EQ(count, 65u);  // slots of "BUF_T2H" + 1
  EXPECT_EQ(freeAtStart, 60u);
  uint32_t first = 0;
  Fw([&] { first = uint32_t(uintptr_t(gMan->RecordAt(0))); });
  // The answers pair with the oldest unanswered slots, in order.
  const uint32_t answers[] = {
      first + 8,     // inside a record, not at its start
      HostBuffer(),  // host memory that is no record
      first,         // the first record: good
      first,         // the same record again: no longer on the ring
      0x00200000u,   // firmware RAM
  };
  for (uint32_t a : answers) ASSERT_TRUE(host->Ring("BUF_T2H")->Send(a, 0, 0));
  host->Ring(3u);
  Settle();
  Fw([&] {
    EXPECT_EQ(gMan->RecordsFree(), freeAtStart + 1);
    EXPECT_EQ(gMan->Rejected(), 4u);
  });
  EXPECT_NE(host->TerminalText().find("which is not a record on the ring"), std::string::npos);
  // Serving goes on: records still go out and come back.
  host->answerT2H = true;
  Lend(3, 0xFF, HostBuffer());
  Fw([] { gPool[3]->Get(0)->Release(); });
  ASSERT_TRUE(RunUntil([&] { return host->returned.size() == 6; }));
  Settle();
  Fw([&] { EXPECT_EQ(gMan->RecordsFree(), freeAtStart + 1); });
}

// Host power-off and power-on: the manager goes with its task, its records and
// its channel registrations, and a new one serves the same channels.
TEST_F(BufExchange, ADestroyedManagerLeavesTheChannelsToTheNextOne) {
  Lend(0, 0x7, HostBuffer());
  uint32_t records = 0;
  long task = 0;
  Fw([&] {
    records = uint32_t(uintptr_t(gMan->RecordAt(0)));
    task = CTaskPool::instance->InUse();
  });
  ASSERT_TRUE(host->Memory().Owns(records));
  EXPECT_EQ(host->Memory().TagOf(records), 0x4D495343u);
  Fw([&] {
    delete gMan;  // its pools are its children: they go too
    gMan = nullptr;
    EXPECT_EQ(CTaskPool::instance->InUse(), task - 1);
  });
  EXPECT_FALSE(host->Memory().Owns(records));  // the records went back to the host
  MakeManager();
  Lend(0, 0x8, HostBuffer());
  EXPECT_EQ(InPool(0), 1);
  Fw([] { gPool[0]->Get(0)->Release(); });
  ASSERT_TRUE(RunUntil([&] { return host->returned.size() == 1; }));
  EXPECT_EQ(host->returned[0].descriptors[0].tag, 0x8u);
}

TEST_F(BufExchange, ACallbackThatTakesTheDeliveryKeepsItOffTheRing) {
  gCallbackAnswer = 1;
  Lend(0, 0x5, HostBuffer());
  Fw([] {
    CBuffer* x = gPool[0]->Get(0);
    gMan->GiveAccessToHost(2, 1, &x, 0, nullptr);
    x->Release();
  });
  Settle();
  EXPECT_TRUE(host->returned.empty());
  ASSERT_EQ(gOffered.size(), 1u);
  Fw([] { EXPECT_EQ(gMan->RecordsFree(), gMan->RecordCount()); });
}

}  // namespace
