// Register configurations on the board with the ISP model: the version
// counter and the secured pool, copy-on-write tables, version stamps,
// copies between shadows and into the banks by PIO DMA (with the engine's
// slots full), read-back, the PIO packet generators.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <vector>

#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/CIspUUId.h"
#include "drivers/PIODMA/CPIODMAVuno.h"
#include "fwtest/board_test.h"
#include "isp_model.h"
#include "lumo/lumoRegs.h"

namespace {

using RegConfigOnBoard = fwtest::BoardTest;
using Cfg = CIspHWRegConfigVuno;

// Base address of register bank 1. Bank 0 is read at 0x212000000 further down, so the two banks
// lie 0x100000 apart.
constexpr u64 kBank1 = 0x212100000ull;

TEST_F(RegConfigOnBoard, StampsCountUpFromZeroAndThePoolHandsOutAlignedBlocksInReturnOrder) {
  // Starts at 9 so that the expected 0 and 1 can only come from Take.
  u32 stamps[2] = {9, 9};
  std::vector<uintptr_t> blocks, again;
  u32 counter = 7;
  int refused = 0;
  ASSERT_TRUE(RunInTask([&] {
    CIspUUId* u = CIspUUId::defaultInstance();
    stamps[0] = u->Take();
    stamps[1] = u->Take();
    // Three blocks of 10 bytes on 16-byte boundaries: each size rounds up to 16, which is the
    // spacing checked below.
    CPoolSecured pool(3, 10, 16);
    for (int i = 0; i < 3; ++i) blocks.push_back((uintptr_t)pool.Get());
    EXPECT_EQ(pool.Get(), nullptr);
    pool.Return((void*)blocks[2]);
    pool.Return((void*)blocks[0]);
    pool.Return((void*)blocks[1]);
    refused = pool.Return((void*)blocks[1]);  // a fourth block does not fit
    // Neither the Get that found the pool empty nor the refused Return moves the counter,
    // otherwise it would not be back at 0.
    counter = pool.Counter();
    // Blocks come out in the order they went in, first in first out: 2, 0, 1.
    for (int i = 0; i < 3; ++i) again.push_back((uintptr_t)pool.Get());
  }));
  EXPECT_EQ(stamps[0], 0u);
  EXPECT_EQ(stamps[1], 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(blocks[i] % 16, 0u);
  EXPECT_EQ(blocks[1] - blocks[0], 16u);
  EXPECT_EQ(blocks[2] - blocks[1], 16u);
  EXPECT_NE(refused, 0);
  EXPECT_EQ(counter, 0u);  // three out (-3), three back (+3)
  EXPECT_EQ(again, (std::vector<uintptr_t>{blocks[2], blocks[0], blocks[1]}));
}

// A board with the configurations set up; body runs after Init.
template <typename F>
bool WithConfigs(fwtest::BoardTest* t, F body) {
  return t->RunInTask(
      [&] {
        // A failed assertion leaves only this lambda, so body is skipped when Init fails, and the
        // outer result alone does not tell that body ran.
        ASSERT_EQ(Cfg::Init(4, 6), 0);
        body();
      },
      {}, 10 * board::kSecond);
}

TEST_F(RegConfigOnBoard, TheDefaultConfigurationSnapshotsTheResetValuesWithTheOverrides) {
  u32 alloc = 0, override0 = 0, override1 = 0;
  ASSERT_TRUE(WithConfigs(this, [&] {
    auto* d = static_cast<Cfg*>(CIspHWRegConfig::pDefaultHWRegValue);
    d->ReadRegValue(0x7D8 + 4, &alloc);  // DMA 0's allocation word, a reset value of the bank
    d->ReadRegValue(0x8, &override0);
    d->ReadRegValue(0x2C0, &override1);
  }));
  EXPECT_EQ(alloc, 0u | 3u << 16);
  EXPECT_EQ(override0, 0x1u);
  EXPECT_EQ(override1, 0x27Eu);
}

TEST_F(RegConfigOnBoard, ASharedTableIsCopiedOnTheFirstWriteAndAutoIncrementWraps) {
  struct {
    u32 refsBefore, refsAfter, otherEntry, mineEntry, stampOther, stampMine, stampMineAfter, access, wrapped;
  } r{};
  ASSERT_TRUE(WithConfigs(this, [&] {
    Cfg a("A", nullptr, 0, 0), b("B", nullptr, 0, 0);
    u32 t = 2;  // 65 entries, one component, section 15
    // The forced copy makes b refer to the same table data as a, which sets up the sharing that
    // the next write has to break.
    b.CopySectionFrom(&a, 15, false, true, true);
    r.refsBefore = a.TableReferences(t);
    r.stampOther = b.Table(t).version;
    // Selects entry 0 with bit 16 set, the auto-increment: each write to the data word at +4 then
    // moves on to the next entry.
    a.WriteRegValue(gIspTables[t].access, 0x10000);
    a.WriteRegValue(gIspTables[t].access + 4, 0xABC);
    r.refsAfter = a.TableReferences(t);
    r.mineEntry = a.Table(t).data[0];
    r.otherEntry = b.Table(t).data[0];
    r.stampMine = a.Table(t).version;
    a.WriteRegValue(gIspTables[t].access + 4, 0xDEF);  // private already: same stamp
    r.stampMineAfter = a.Table(t).version;
    a.WriteRegValue(gIspTables[t].access, 3 | 1u << 16 | 2u << 24);
    a.ReadRegValue(gIspTables[t].access, &r.access);
    a.WriteRegValue(gIspTables[t].access, 0x10000);
    // One write more than the table has entries: 66 values, 100 to 165, for 65 entries. The last
    // one wraps to entry 0 and replaces 100 with 165.
    for (u32 i = 0; i <= gIspTables[t].entries; ++i) a.WriteRegValue(gIspTables[t].access + 4, 100 + i);
    r.wrapped = a.Table(t).data[0];
  }));
  EXPECT_GE(r.refsBefore, 2u);
  EXPECT_EQ(r.refsAfter, 1u);
  EXPECT_EQ(r.mineEntry, 0xABCu);
  EXPECT_EQ(r.otherEntry, 0u);
  // The private copy takes a new stamp, so the tables can be told apart by version without
  // comparing their data.
  EXPECT_NE(r.stampMine, r.stampOther);
  EXPECT_EQ(r.stampMineAfter, r.stampMine);
  EXPECT_EQ(r.access, 3u | 1u << 16 | 2u << 24);
  EXPECT_EQ(r.wrapped, 100u + 65u);
}

TEST_F(RegConfigOnBoard, EqualPartStampsCopyNothingUnlessForcedAndUpdatePartVerMarksTheChange) {
  u32 unforced = 1, forced = 0, afterUpdate = 0;
  ASSERT_TRUE(WithConfigs(this, [&] {
    Cfg a("A", nullptr, 0, 0), b("B", nullptr, 0, 0);
    // Brings both part stamps level first; the unforced copy below then has no reason to move
    // anything.
    b.CopySectionFrom(&a, 2, false, true, true);
    a.Image()[0x8F8 / 4] = 0x55;  // behind the configuration's back: no dirty range
    b.CopySectionFrom(&a, 2, false, true, false);
    unforced = b.Image()[0x8F8 / 4];
    b.CopySectionFrom(&a, 2, false, true, true);
    forced = b.Image()[0x8F8 / 4];
    a.WriteRegValue(0x8FC, 0x66);
    // Gives the part a new stamp, so the following copy goes through although its last argument,
    // the force flag, is false.
    a.UpdatePartVer(2);
    b.CopySectionFrom(&a, 2, false, true, false);
    afterUpdate = b.Image()[0x8FC / 4];
  }));
  EXPECT_EQ(unforced, 0u);
  EXPECT_EQ(forced, 0x55u);
  EXPECT_EQ(afterUpdate, 0x66u);
}

TEST_F(RegConfigOnBoard, ASectionReachesTheBankByPioInRegisterOrderAndReadsBack) {
  std::vector<isp::TraceEntry> trace;
  u32 first = 0, last = 0, readBack = 0, readTable = 0, pioWrites = 0;
  ASSERT_TRUE(WithConfigs(this, [&] {
    Cfg a("A", nullptr, 0, 0), c("C", nullptr, 0, 0);
    // Fills all of section 2: 0x8E0 up to but not including 0x994 is 0xB4 bytes, or 45 words.
    // Three times the offset gives each register its own value, so a misplaced word shows.
    for (u32 o = 0x8E0; o < 0x994; o += 4) a.WriteRegValue(o, o * 3);
    u32 table[65];
    for (u32 i = 0; i < 65; ++i) table[i] = 1000 + i;
    a.AccessTable(2, table, 65, 0, 0, true);
    // The trace covers just the two copies into the bank; the core's own register reads below must
    // not appear in the order checked.
    isp::Model().TraceEnable(true);
    ASSERT_EQ(CIspHWRegConfig::pHWBank[1]->CopySectionFrom(&a, 2, true, true, true), 0);
    ASSERT_EQ(CIspHWRegConfig::pHWBank[1]->CopySectionFrom(&a, 15, true, true, true), 0);
    isp::Model().TraceEnable(false);
    trace = isp::Model().Trace();
    first = lumoRegRead32(kBank1 + 0x8E0);
    last = lumoRegRead32(kBank1 + 0x990);
    // The opposite direction: bank 1 is now the source and the fresh shadow c the target, so the
    // values can only have come from the hardware model.
    c.CopySectionFrom(CIspHWRegConfig::pHWBank[1], 2, true, true, true);
    readBack = c.Image()[0x990 / 4];
    c.CopySectionFrom(CIspHWRegConfig::pHWBank[1], 15, true, true, true);
    readTable = c.Table(2).data[64];
  }));
  EXPECT_EQ(first, 0x8E0u * 3);
  EXPECT_EQ(last, 0x990u * 3);
  EXPECT_EQ(readBack, 0x990u * 3);
  EXPECT_EQ(readTable, 1064u);
  EXPECT_EQ(isp::Model().TableData(1, 2)[64], 1064u);
  // Section 2: the first word by the core, then the rest by PIO in register order.
  std::vector<uint64_t> order;
  // The address window drops the writes of section 15. The comma makes both the push and the PIO
  // count depend on the condition.
  for (auto const& e : trace)
    if (e.address >= kBank1 + 0x8E0 && e.address < kBank1 + 0x994) order.push_back(e.address), pioWrites += e.by == 'p';
  ASSERT_EQ(order.size(), 45u);
  for (size_t i = 1; i < order.size(); ++i) EXPECT_EQ(order[i], order[i - 1] + 4);
  EXPECT_EQ(pioWrites, 44u);
  for (size_t i = 1; i < trace.size(); ++i) EXPECT_LE(trace[i - 1].time, trace[i].time);
}

TEST_F(RegConfigOnBoard, WithEveryPioSlotTakenTheCopyWaitsForOneAndFailsWhenNoneFrees) {
  int freedLater = 1, never = 0;
  u32 written = 0;
  ASSERT_TRUE(WithConfigs(this, [&] {
    Cfg a("A", nullptr, 0, 0);
    a.WriteRegValue(0x8FC, 0x1234);
    isp::Pio().InjectBusySlots(isp::kPioSlots);
    // Frees the slots 5 ms into the wait, so the first copy succeeds only if it keeps trying that
    // long.
    board::ScheduleIn(5 * board::kMillisecond, [] { isp::Pio().InjectBusySlots(0); });
    freedLater = CIspHWRegConfig::pHWBank[0]->CopySectionFrom(&a, 2, true, true, true);
    written = lumoRegRead32(0x212000000ull + 0x8FC);
    // Takes the slots again with nothing scheduled to free them, so this copy has to give up and
    // return -1.
    isp::Pio().InjectBusySlots(isp::kPioSlots);
    a.WriteRegValue(0x8FC, 0x9999);
    never = CIspHWRegConfig::pHWBank[0]->CopySectionFrom(&a, 2, true, true, true);
    isp::Pio().InjectBusySlots(0);
  }));
  EXPECT_EQ(freedLater, 0);
  EXPECT_EQ(written, 0x1234u);
  EXPECT_EQ(never, -1);
  EXPECT_TRUE(Has("PIO engine took no transfer")) << TerminalText();
}

TEST_F(RegConfigOnBoard, PacketGeneratorsSplitLongRunsAndRefuseTooLittleRoom) {
  std::vector<u32> out(6000);
  std::vector<u32> src(5000, 7);
  // A packet carries at most 4096 words behind one header word. 5000 words split into 4096 and
  // 904, giving 5000 + 2 headers = 5002 words.
  int n = CPIODMA::GenPIOOneWrite(out.data(), 6000, src.data(), 5000, 0x212000000ull + 0x2000);
  ASSERT_EQ(n, 5002);
  // The 12-bit size field holds the word count less one: 0xFFF for 4096 and, in the second header
  // at index 1 + 4096, 903 for 904.
  EXPECT_EQ((out[0] >> 18) & 0xFFF, 0xFFFu);
  EXPECT_EQ(out[0] & 0x3FFFC, 0x2000u);
  // The second packet continues where the first ended, 4096 words of 4 bytes further on.
  EXPECT_EQ(out[4097] & 0x3FFFC, 0x2000u + 16384);
  EXPECT_EQ((out[4097] >> 18) & 0xFFF, 903u);
  // One word short of the 5002 needed, so the generator refuses the whole run.
  EXPECT_EQ(CPIODMA::GenPIOOneWrite(out.data(), 5001, src.data(), 5000, 0x2000), -1);
  EXPECT_EQ(CPIODMA::GeneratebackPIO(0, 1, 0x100010, true, 0, nullptr), 1u | 0x10u | 1u << 30);
  u32 packets = 0;
  EXPECT_EQ(CPIODMA::GenPIOOneCompOfTableWrite(out.data(), 11, src.data(), 2, 9, 0, 2, &packets), -1);
  // Nine entries need 12 words: two packet headers, one further word and the data. With room for
  // 11 the call above fails.
  EXPECT_EQ(CPIODMA::GenPIOOneCompOfTableWrite(out.data(), 12, src.data(), 2, 9, 0, 2, &packets), 12);
  EXPECT_EQ(packets, 2u);
  // The size is in bytes: four components, each of 257 entries plus 3 extra words, at 4 bytes a
  // word, make 4160.
  EXPECT_EQ(CPIODMA::GenPIOTableWriteMaximumSize(0), 4u * (257 + 1 + 2) * 4);
  EXPECT_EQ(IspSectionOfOffset(0x380), 0u);
  // An offset that belongs to no section gives all ones, so callers must test for it before using
  // the result as an index.
  EXPECT_EQ(IspSectionOfOffset(0x3FC), 0xFFFFFFFFu);
}

TEST_F(RegConfigOnBoard, LightConfigurationsMergeWordAndPipeSelects) {
  u32 merge = 0, pipe = 1, live[2] = {};
  ASSERT_TRUE(WithConfigs(this, [&] {
    Cfg l("L", nullptr, 0, 0, true);
    merge = l.MergeWord();
    pipe = l.PipeSelect(6);
    Cfg a("A", nullptr, 0, 0);
    // Puts a known value in the live register; if it survives, the merge write was skipped.
    lumoRegWrite32(0x212000000ull + kIspMergeRegister, 0x77);
    a.SetMergeWord(0x12);
    a.WriteMergeXFDToHW(0);
    live[0] = lumoRegRead32(0x212000000ull + kIspMergeRegister);
    a.WriteRegValue(kIspPipeSelectBase + 4 * 6, 0x3);
    // The selection written above sits in the shadow until this call carries it to bank 1.
    a.WritePipeSelToHW(15, 1);
    live[1] = lumoRegRead32(kBank1 + kIspPipeSelectBase + 4 * 6);
  }));
  EXPECT_EQ(merge, 51u);
  EXPECT_EQ(pipe, 0u);
  EXPECT_EQ(live[0], 0x77u);  // bit 31 clear: nothing written
  EXPECT_EQ(live[1], 0x3u);
}

}  // namespace

namespace {

TEST_F(RegConfigOnBoard, OffsetsOutsideTheBankAndTablesPastTheirEndAreRefused) {
  int tooLong = 0, badTable = 0, badComponent = 0;
  u32 past = 7;
  ASSERT_TRUE(WithConfigs(this, [&] {
    Cfg a("A", nullptr, 0, 0);
    a.WriteRegValue(0x20000, 5);  // logged, nothing written
    // A refused read still stores 0 in its output, replacing the 7 that past started with.
    a.ReadRegValue(0x20000, &past);
    u32 buffer[70] = {};
    // Table 2 has 65 entries, so 66 is one too many. The buffer holds 70 words, so the source
    // itself is long enough.
    tooLong = a.AccessTable(2, buffer, 66, 0, 0, true);
    badTable = a.AccessTable(124, buffer, 1, 0, 0, true);
    badComponent = a.AccessTable(0, buffer, 1, 0, 5, true);
    EXPECT_EQ(a.CopySectionFrom(&a, 40, true, true, true), -1);
  }));
  EXPECT_EQ(past, 0u);
  EXPECT_EQ(tooLong, -1);
  EXPECT_EQ(badTable, -1);
  EXPECT_EQ(badComponent, -1);
  EXPECT_TRUE(Has("outside the bank")) << TerminalText();
}

TEST_F(RegConfigOnBoard, FaceDetectionSectionsGoByRegisterWithTheControlFlagWritingTheBank) {
  u32 bankReg = 0, perBank = 1, shared = 0;
  ASSERT_TRUE(WithConfigs(this, [&] {
    ASSERT_EQ(CIspFDRegConfigVuno::Init(4), 0);
    CIspFDRegConfigVuno fd("FD", nullptr, 0, 0), other("FD2", nullptr, 0, 0);
    fd.Image()[0] = 0xAA;
    fd.Image()[64] = 0xBB;
    fd.Image()[128] = 0xCC;
    other.CopySectionFrom(&fd, 2, true, true, false);
    other.CopySectionFrom(&fd, 3, true, true, false);
    // Word 0 of the image is in neither section 2 nor section 3, so those copies leave it alone.
    EXPECT_EQ(other.Image()[0], 0u);
    CIspFDRegConfig::pHWBank[1]->CopySectionFrom(&fd, 1, true, true, true);
    bankReg = lumoRegRead32(0x212617030ull);
    // Read before section 0 is copied: copying section 1 brings word 128 to the bank but leaves
    // this register at 0.
    perBank = lumoRegRead32(0x212680300ull + 0x100);
    EXPECT_EQ(lumoRegRead32(0x212617000ull), 0xCCu);
    CIspFDRegConfig::pHWBank[1]->CopySectionFrom(&fd, 0, true, true, false);
    shared = lumoRegRead32(0x212680000ull);
    EXPECT_EQ(fd.CmpSectionFrom(&fd, 0), 0);
  }));
  EXPECT_EQ(bankReg, 2u);
  EXPECT_EQ(perBank, 0u);
  EXPECT_EQ(shared, 0xAAu);
}

}  // namespace

namespace {

TEST_F(RegConfigOnBoard, DestroyGivesEverythingBackAndInitRunsAgain) {
  int again = -1;
  ASSERT_TRUE(WithConfigs(this, [&] {
    { Cfg a("A", nullptr, 0, 0); }
    // The inner braces have already ended a, so the test holds no configuration of its own when
    // Destroy runs.
    CIspHWRegConfigVuno::Destroy();
    again = CIspHWRegConfigVuno::Init(4, 6);
    Cfg b("B", nullptr, 0, 0);
    // An image for b shows that the second Init set up storage that can be used, beyond returning
    // 0.
    EXPECT_NE(b.Image(), nullptr);
  }));
  EXPECT_EQ(again, 0);
}

}  // namespace
