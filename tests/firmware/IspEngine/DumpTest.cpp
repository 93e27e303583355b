// The engine's dumps read back from their bundles: a register
// configuration's image and tables, a DMA's buffer and the register action,
// the bundle of a job started with its dump flag, and the hardware banks'
// table check.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServer.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "fwtest/board_test.h"
#include "isp_model.h"
#include "lumo/CBundle.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoException.h"
#include "lumo/lumoRegs.h"

namespace {

using DumpOnBoard = fwtest::BoardTest;

// A file of a bundle as the host would find it: its directory's name, its
// tags and its bytes.
struct File {
  // The bytes and tags are copied out of the bundle, so a File stays valid after the bundle is
  // dumped into again or dropped.
  std::string dir;
  std::vector<u8> data;
  u32 tags[16] = {};
  u32 reserved = 0;
};
// Reads the raw block through the offsets in its header, without help from the bundle's own
// methods. The first entry with the name wins; a null bundle, a missing block or an unknown name
// gives false and leaves `out` as it was.
bool Find(CBundle const* b, std::string const& name, File* out) {
  if (b == nullptr || b->Block() == nullptr) return false;
  auto const* base = static_cast<u8 const*>(b->Block());
  auto const* h = reinterpret_cast<CBundle::sHeader const*>(base);
  auto const* dirs = reinterpret_cast<CBundle::sDirEntry const*>(base + h->dirTableOffset);
  auto const* files = reinterpret_cast<CBundle::sFileEntry const*>(base + h->fileTableOffset);
  for (u32 i = 0; i < h->filesInUse; ++i) {  // files are taken in order
    CBundle::sFileEntry const& f = files[i];
    // Names are compared over their stored length, so "Table_1" does not match "Table_123", and
    // freed entries are passed over.
    if (f.self == CBundle::kFree || std::string(f.name, f.nameLength) != name) continue;
    out->dir = std::string(dirs[f.directory].name, dirs[f.directory].nameLength);
    // The data ends at the bytes written, not at the space reserved, so the size checks in the
    // tests measure what the dump really stored.
    out->data.assign(base + f.dataOffset, base + f.dataOffset + f.written);
    out->reserved = f.reserved;
    std::memcpy(out->tags, f.tags, sizeof(out->tags));
    return true;
  }
  return false;
}
// `byte` is a byte offset, not a word index, and the four bytes from it must lie within the data.
// Copying avoids any demand on alignment.
u32 WordAt(File const& f, u32 byte) {
  u32 v = 0;
  std::memcpy(&v, f.data.data() + byte, 4);
  return v;
}

using enginetest::EnableDma;
using enginetest::Engine;
using enginetest::SharedBlock;

// The context is the test's job counter. The tests poll it, and it runs on across jobs: a second
// job is complete when it reaches 2.
int OnDone(void* context, u32, u32, u32, u32) {
  ++*static_cast<int*>(context);
  return 1;
}

TEST_F(DumpOnBoard, AConfigurationDumpHoldsItsImageAndEachTableComponentByComponent) {
  ASSERT_TRUE(RunInTask(
      [&] {
        // Init has to come first: the hardware banks and the default dump bundle used below are
        // reached through static members.
        ASSERT_EQ(CIspHWRegConfigVuno::Init(2, 4), 0);
        CIspHWRegConfigVuno cfg("C", nullptr, 0, 0);
        cfg.WriteRegValue(0xA004, 0x1111);
        cfg.WriteRegValue(0xFFFC, 0x2222);  // the image's last dumped word
        // Table 0: 4 components of 257 entries; component 3 gets its own values.
        sIspTable const& t0 = gIspTables[0];
        std::vector<u32> values(t0.entries);
        // Each entry gets a different value, so an entry dumped at the wrong place shows.
        for (u32 i = 0; i < t0.entries; ++i) values[i] = 0x300 + i;
        ASSERT_EQ(cfg.AccessTable(0, values.data(), t0.entries, 0, 3, true), 0);
        ASSERT_EQ(cfg.DumpConfig(nullptr), 0);
        File bank, table;
        ASSERT_TRUE(Find(CIspHWRegConfigVuno::pDumpBundle, "Bank", &bank));
        EXPECT_EQ(bank.dir, "VunoConfig");
        ASSERT_EQ(bank.data.size(), 0x10000u);
        EXPECT_EQ(WordAt(bank, 0xA004), 0x1111u);
        EXPECT_EQ(WordAt(bank, 0xFFFC), 0x2222u);
        ASSERT_TRUE(Find(CIspHWRegConfigVuno::pDumpBundle, "Table_0", &table));
        ASSERT_EQ(table.data.size(), t0.bytes);
        EXPECT_EQ(table.tags[0], 0u);
        EXPECT_EQ(table.tags[1], t0.components);
        EXPECT_EQ(table.tags[2], t0.entries);
        EXPECT_EQ(table.tags[3], t0.access);
        EXPECT_EQ(table.tags[4], t0.result);
        // Component 3 (counted from 1) sits at 2 x entries words, headers left out.
        for (u32 i : {0u, 1u, t0.entries - 1}) EXPECT_EQ(WordAt(table, (2 * t0.entries + i) * 4), 0x300 + i) << i;
        // Component 4 starts right after component 3, at word 3 x 257 = 771. A value of 0x300
        // there would mean that the write had landed one component too far, or in both.
        EXPECT_NE(WordAt(table, (3 * t0.entries) * 4), 0x300u);
        File last;
        ASSERT_TRUE(Find(CIspHWRegConfigVuno::pDumpBundle, "Table_123", &last));
        EXPECT_EQ(last.data.size(), gIspTables[123].bytes);
        // A second dump into the default bundle finds room again and shows the change.
        cfg.WriteRegValue(0xA004, 0x3333);
        ASSERT_EQ(cfg.DumpConfig(nullptr), 0);
        // Find returns the first match, so a Bank left over from the first dump would be found
        // ahead of the new one and still show 0x1111.
        ASSERT_TRUE(Find(CIspHWRegConfigVuno::pDumpBundle, "Bank", &bank));
        EXPECT_EQ(WordAt(bank, 0xA004), 0x3333u);
        // A hardware bank dumps its live registers.
        lumoRegWrite32(0x212000000ull + 0xA004, 0x4444);
        // The shadow configuration holds 0x3333 at this offset, so 0x4444 can only have come from
        // the bank's own register.
        ASSERT_EQ(CIspHWRegConfig::pHWBank[0]->DumpConfig(nullptr), 0);
        ASSERT_TRUE(Find(CIspHWRegConfigVuno::pDumpBundle, "Bank", &bank));
        EXPECT_EQ(WordAt(bank, 0xA004), 0x4444u);
        // A bundle without room for the tables: the dump says so.
        CBundle small(6, 125, 0x10000 + 100, "Small", 5);
        EXPECT_EQ(cfg.DumpConfig(&small), -1);
      },
      {}, 20 * board::kSecond));
}

TEST_F(DumpOnBoard, ADmaDumpHoldsItsBufferAndSettingsAndTheActionItsPairs) {
  ASSERT_TRUE(RunInTask(
      [&] {
        ASSERT_EQ(CIspHWRegConfigVuno::Init(2, 4), 0);
        CISPLogicalDMAManagerVuno m("M", nullptr);
        u8* in = SharedBlock(64 * 8);
        ASSERT_NE(in, nullptr);
        // The pattern moves on by 64 from one 64-byte line to the next (64 x 5 = 320, modulo 256),
        // so swapped neighbouring lines would not compare equal.
        for (u32 i = 0; i < 64 * 8; ++i) in[i] = u8(i * 5 + 3);
        EnableDma(m, 57, in, 64, 8);  // type 4, section 20
        CISPLogicalDMAVuno* d = m.GetDma(57);
        // The conversion comes before DumpAction, because it puts the section's register writes
        // into the action that is dumped.
        ASSERT_EQ(m.Convert2HWActionForSection(20), 0);
        CBundle b(6, 500, 0x10000, "T", 1);
        u32 dir = b.CreateDir("VunoDma", 7, 0);
        ASSERT_EQ(m.DumpDMABySection(20, &b, dir), 0);
        ASSERT_EQ(m.DumpAction(&b, dir), 0);
        File f, act;
        ASSERT_TRUE(Find(&b, "dma_57", &f));
        EXPECT_EQ(f.dir, "VunoDma");
        ASSERT_EQ(f.data.size(), 64u * 8);
        EXPECT_EQ(std::memcmp(f.data.data(), in, 64 * 8), 0);
        u32 o = 0, flag = 0;
        // `o` is the register offset that the DMA's buffer address is written to; it is compared
        // with tag 3 here and used below to find the address in the action.
        d->GetDmaInfo(&o, &flag);
        EXPECT_EQ(f.tags[0], 57u);
        EXPECT_EQ(f.tags[1], 64u);
        EXPECT_EQ(f.tags[2], 8u);
        EXPECT_EQ(f.tags[3], o);
        EXPECT_EQ(f.tags[4], flag);
        // The disabled DMAs of the section wrote no file.
        File other;
        for (u32 i = 0; i < gIspSectionDmas[20].count; ++i)
          if (gIspSectionDmas[20].ids[i] != 57) {
            EXPECT_FALSE(Find(&b, "dma_" + std::to_string(gIspSectionDmas[20].ids[i]), &other));
          }
        // The action file is the action array, pair by pair.
        CISPRegAction* a = m.Action();
        ASSERT_TRUE(Find(&b, "Action", &act));
        ASSERT_EQ(act.data.size(), a->actionCount * 8u);
        EXPECT_EQ(std::memcmp(act.data.data(), a->actions, act.data.size()), 0);
        // Each pair is 8 bytes, the register offset followed by its value. One pair must carry
        // this DMA's offset and the buffer's physical address, cut to 32 bits with its low six
        // bits cleared.
        bool address = false;
        for (u32 i = 0; i < a->actionCount; ++i)
          address |= WordAt(act, 8 * i) == o &&
                     WordAt(act, 8 * i + 4) == ((u32)(bsp_physical_base_get() + (uintptr_t)in) & ~63u);
        EXPECT_TRUE(address);
        // A buffer running past the shared window is not read; no room is refused.
        board_region w = board_shared_window();
        // With 64 bytes left in the window the first line would fit, but the buffer's 64 x 8 = 512
        // bytes would not.
        d->buffer = w.base + w.size - 64;
        EXPECT_EQ(d->Dump(&b, dir), -1);
        // The good buffer is put back so that the next refusal can only be due to the bundle's 100
        // bytes, too few for 512. The refused dump must not leave a file entry behind either.
        d->buffer = (uintptr_t)in;
        CBundle tiny(1, 4, 100, "Tiny", 4);
        EXPECT_EQ(d->Dump(&tiny, 0), -1);
        EXPECT_FALSE(Find(&tiny, "dma_57", &other));
      },
      {}, 20 * board::kSecond));
}

TEST_F(DumpOnBoard, TheDumpFlagOfSourceGoWritesTheJobsBundleAndTheJobStillRuns) {
  int done = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineClientVuno client("IspEngClient", nullptr, 2);
        u8* in = SharedBlock(64 * 16);
        u8* out = SharedBlock(64 * 16);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        for (u32 i = 0; i < 64 * 16; ++i) in[i] = u8(i * 7 + 1);
        ASSERT_EQ(client.DataDestinationConfig(20, 541, 0), 0);
        // This value is set before the start and looked for in the dumped Bank, which ties the
        // bundle to the configuration this job used.
        client.Config(0)->WriteRegValue(0xA004, 0x1111);
        CISPLogicalDMAManagerVuno* dma = client.DmaManager(0);
        EnableDma(*dma, 18, in, 64, 16);
        EnableDma(*dma, 57, out, 64, 16);
        // The callback is in place and the source unmasked before the job starts, so its
        // completion can't be missed.
        client.InterruptRegister(kIspIrqSourceDone, OnDone, &done);
        client.Unmask(kIspIrqSourceDone);
        ASSERT_EQ(client.SourceGo(20, 0, 0, 1, 0, 0, true), 0);
        // The loop ends as soon as the job is counted and gives up after 200 delays, so a lost
        // interrupt fails the check below instead of hanging the task.
        for (int i = 0; i < 200 && done < 1; ++i) KS_delay(0, 1);
        EXPECT_EQ(done, 1);
        CBundle* b = client.DumpBundle();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::string(static_cast<CBundle::sHeader const*>(b->Block())->name), "PipeDump");
        File f;
        ASSERT_TRUE(Find(b, "dma_18", &f));
        EXPECT_EQ(f.dir, "VunoDma");
        EXPECT_EQ(std::memcmp(f.data.data(), in, 64 * 16), 0);
        ASSERT_TRUE(Find(b, "dma_57", &f));
        ASSERT_TRUE(Find(b, "Action", &f));
        EXPECT_EQ(f.dir, "VunoDma");
        EXPECT_GT(f.data.size(), 0u);  // the job's DMA words, dumped before the server used them
        ASSERT_TRUE(Find(b, "Bank", &f));
        EXPECT_EQ(f.dir, "VunoConfig");
        EXPECT_EQ(WordAt(f, 0xA004), 0x1111u);
        ASSERT_TRUE(Find(b, "Table_123", &f));
        ASSERT_TRUE(Find(b, "SourceGo.py", &f));
        EXPECT_EQ(f.dir, "VunoSource");
        // The text is compared byte for byte, including the comma and space after the last
        // destination.
        EXPECT_EQ(std::string(f.data.begin(), f.data.end()), "source = 6\ndst = [11, 20, ]\n");
        ASSERT_TRUE(Find(b, "SourceGo.bin", &f));
        // The binary file carries the same facts as words: the source number, then each
        // destination belonging to section 11 or 20, counted from 535. Destination 541, for
        // instance, would be stored as 6.
        std::vector<u32> want{6};
        for (u32 d = 535; d < 560; ++d)
          if (IspDestinationSection(d) == 11 || IspDestinationSection(d) == 20) want.push_back(d - 535);
        ASSERT_EQ(f.data.size(), want.size() * 4);
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(WordAt(f, u32(4 * i)), want[i]) << i;
        // Without a DMA manager the dump flag only drops the previous bundle.
        ASSERT_EQ(client.SourceGo(20, 0, CIspEngineClientVuno::kNoDma, 2, 0, 0, true), 0);
        for (int i = 0; i < 200 && done < 2; ++i) KS_delay(0, 1);
        // The second job still completes without a DMA manager, and the count of 2 includes the
        // first job.
        EXPECT_EQ(done, 2);
        EXPECT_EQ(client.DumpBundle(), nullptr);
      },
      {}, 20 * board::kSecond));
}

TEST_F(DumpOnBoard, TheTableCheckFindsTheModelsTablesSoundAndRenewsTheBankStamps) {
  // The 99 keeps a check that never ran from passing as one without mismatches.
  u32 mismatches = 99, extras = 0, nonResultComponents = 0;
  bool renewed = false;
  ASSERT_TRUE(RunInTask(
      [&] {
        ASSERT_EQ(CIspHWRegConfigVuno::Init(2, 4), 0);
        auto* bank = static_cast<CIspHWRegConfigVuno*>(CIspHWRegConfig::pHWBank[0]);
        // The version is read before the check, since the check itself is expected to change it.
        u32 before = bank->Table(1).version;
        bank->CheckTableInfo();
        mismatches = bank->checkMismatches;
        extras = bank->checkExtras;
        renewed = bank->Table(1).version != before;
        // Result tables are left out of the sum. Each component of the other tables is expected to
        // add one extra, so a table with 4 components adds 4.
        for (u32 t = 0; t < kIspTableCount; ++t)
          if (!gIspTables[t].result) nonResultComponents += gIspTables[t].components;
        // On a shadow configuration it does nothing.
        CIspHWRegConfigVuno cfg("C", nullptr, 0, 0);
        cfg.CheckTableInfo();
        // The counters belong to each configuration, so the hardware bank's extras don't appear
        // here and both must still be 0.
        EXPECT_EQ(cfg.checkMismatches + cfg.checkExtras, 0u);
      },
      {}, 60 * board::kSecond));
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(extras, nonResultComponents);  // the extra word wraps to item 0 of each
  EXPECT_TRUE(renewed);
}

}  // namespace
