// Memory-to-memory operations through the engine on the board with the ISP
// model: the operation's PIO list goes into the granted bank (and stays a
// bank-0 list), its DMAs are converted per section, its source is started,
// and at the completion its results are read back with the result context
// the client gave before the client's callback runs.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cstring>
#include <vector>

#include "EngineServer.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno.h"
#include "drivers/PIODMA/CPIODMAVuno.h"
#include "fwtest/board_test.h"
#include "isp_model.h"

namespace {

using OperationOnBoard = fwtest::BoardTest;
using enginetest::EnableDma;
using enginetest::Engine;
using enginetest::SharedBlock;

struct Done {
  u32 calls = 0, status = 0, config = 0, user = 0;
  u32 readsBefore = 0;  // result reads made before the callback
};

// An operation of source 34 (sections 32 and 31) that writes three words at
// 0x18000 and 4,097 words from 0x18068 (two packets), and reads result table
// 118 into its context's first buffer.
class TestOperation : public CIspOperationVuno {
 public:
  TestOperation() : CIspOperationVuno("TestOp", nullptr) {
    TakeMemory(nullptr, 4200, 16, 4200 * 4);
    source = 34;
    AddDestination(558);
    AddSection(32);
    AddSection(31);
    u32 const head[3] = {0x11, 0x22, 0x33};
    Write(0x18000, head, 3);
    std::vector<u32> block(4097);
    for (u32 i = 0; i < block.size(); ++i) block[i] = 0xA0000 + i;
    Write(0x18068, block.data(), (u32)block.size());
  }
  int PrepareDMA(CISPLogicalDMAManagerVuno*, CBuffer**, u32, bool) override { return 0; }
  int PrepareDMA(CISPLogicalDMAManagerVuno*, _sBufferInfo**, u32, bool) override { return 0; }
  int RunTimeEstimateGet() override { return -1; }
  void ReadAllResultFromHW(u32 bank, void* context) override {
    auto* c = static_cast<_sIspOperationResultContext*>(context);
    readBank = bank;
    reads++;
    if (c != nullptr && c->count > 0)
      ReadTableRegisterFromPIO(bank, 118, 0, c->sizes[0] / 4, reinterpret_cast<u32*>(c->buffers[0]));
  }
  using CIspOperationVuno::Write;
  u32 reads = 0, readBank = 99;
};

Done* gDone = nullptr;
TestOperation* gOp = nullptr;
int OnDone(void* context, u32 status, u32, u32 config, u32 user) {
  auto* d = static_cast<Done*>(context);
  d->calls++;
  d->status = status;
  d->config = config;
  d->user = user;
  d->readsBefore = gOp ? gOp->reads : 0;
  return 1;
}

bool WaitFor(Done const& d, u32 calls) {
  for (int i = 0; i < 200 && d.calls < calls; ++i) KS_delay(0, 1);
  return d.calls >= calls;
}

TEST(OperationPio, WritesSplitIntoPacketsOfAtMost4096WordsByTheFormula) {
  std::vector<u32> words(4097), list(4200, 0xDEAD);
  for (u32 i = 0; i < words.size(); ++i) words[i] = i;
  EXPECT_EQ(CIspOperationVuno::GenPIOOneWrite(list.data(), 4200, words.data(), 4097, 0x12018068u), 4099u);
  PIODMA_PacketHeader_u a{list[0]}, b{list[4097]};
  EXPECT_EQ(a.bits.count + 1u, 4096u);
  EXPECT_EQ(a.bits.offset << 2, 0x18068u);
  EXPECT_EQ(b.bits.count + 1u, 1u);
  EXPECT_EQ(b.bits.offset << 2, 0x18068u + 4 * 4096);
  EXPECT_EQ(list[4098], 4096u);
  EXPECT_EQ(list[4099], 0xDEADu);
  EXPECT_EQ(CIspOperationVuno::GenPIOOneWrite(list.data(), 4200, words.data(), 0, 0x12018000u), 0u);
  // 4,096 words take one header; a room one word short takes nothing.
  EXPECT_EQ(CIspOperationVuno::GenPIOOneWrite(list.data(), 4200, words.data(), 4096, 0x12018000u), 4097u);
  EXPECT_EQ(CIspOperationVuno::GenPIOOneWrite(list.data(), 4096, words.data(), 4096, 0x12018000u), 0u);
}

// The operation runs in bank 1 (bank 0 of its sections is held by another
// job), then in bank 0: its registers land in the bank it was given, its list
// is a bank-0 list after each, the input is copied through DMAs 105 and 107,
// and the results are read before the callback.
TEST_F(OperationOnBoard, AnOperationRunsInTheGrantedBankAndReadsItsResultsBeforeTheCallback) {
  Done done;
  gDone = &done;
  bool bank0Kept = false, copied = false, bank1Written = false, bank0Written = false, resultsRead = false;
  u32 readBank = 99, reads = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
        ASSERT_GE(client.Connection(), 0);
        TestOperation op;
        gOp = &op;
        ASSERT_TRUE(op.MemoryReady());
        ASSERT_EQ(op.PioUsed(), 4u + 4099u);
        u8* in = SharedBlock(64 * 8);
        u8* out = SharedBlock(64 * 8);
        u8* result = SharedBlock(2048 * 4);
        for (u32 i = 0; i < 64 * 8; ++i) in[i] = u8(i * 3 + 5);
        CISPLogicalDMAManagerVuno* dma = client.DmaManager(0);
        EnableDma(*dma, 105, in, 64, 8);
        EnableDma(*dma, 107, out, 64, 8);
        std::vector<uint32_t>& table = isp::Model().TableStore(1, 118);
        for (u32 i = 0; i < table.size(); ++i) table[i] = 0x5000 + i;
        _sIspOperationResultContext ctx{};
        ctx.count = 1;
        ctx.buffers[0] = reinterpret_cast<uintptr_t>(result);
        ctx.sizes[0] = 2048 * 4;
        client.InterruptRegister(kIspIrqSourceDone, OnDone, &done);
        client.Unmask(kIspIrqSourceDone);
        // Bank 0 of sections 31 and 32 held: the operation takes bank 1.
        u8 secs[2] = {31, 32}, banks[2] = {0, 0};
        CIspHwResourceServiceVuno* rs = e.server->ResourceService();
        u8 got[kIspSectionCount] = {};
        ASSERT_TRUE(rs->AcquireBankSections(secs, 2, got, 0, e.server->Slot(), false, false));
        banks[0] = got[0], banks[1] = got[1];
        ASSERT_EQ(client.StartAnOperatoin(&op, 0, 31, &ctx, 0, 0, 0), 0);
        ASSERT_TRUE(WaitFor(done, 1));
        readBank = op.readBank;
        bank1Written = isp::Model().BankRead(1, 0x18004) == 0x22 && isp::Model().BankRead(1, 0x18068 + 4 * 4096) ==
                                                                           0xA0000u + 4096;
        copied = std::memcmp(in, out, 64 * 8) == 0;
        resultsRead = reinterpret_cast<u32*>(result)[0] == 0x5000 && reinterpret_cast<u32*>(result)[2047] == 0x5000 + 2047;
        bank0Kept = true;
        for (u32 at = 0; at < op.PioUsed();) {
          PIODMA_PacketHeader_u h{op.PioList()[at]};
          bank0Kept &= h.bits.bank == 0;
          at += h.bits.count + 2;
        }
        rs->ReleaseBankSections(secs, 2, banks, 0, e.server->Slot());
        // Again, now in bank 0.
        EnableDma(*dma, 105, in, 64, 8);
        EnableDma(*dma, 107, out, 64, 8);
        ASSERT_EQ(client.StartAnOperatoin(&op, 0, 32, &ctx, 0, 0, 0), 0);
        ASSERT_TRUE(WaitFor(done, 2));
        bank0Written = isp::Model().BankRead(0, 0x18008) == 0x33;
        reads = op.reads;
        gOp = nullptr;
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(readBank, 1u);
  EXPECT_TRUE(bank1Written);
  EXPECT_TRUE(bank0Written);
  EXPECT_TRUE(bank0Kept);
  EXPECT_TRUE(copied);
  EXPECT_TRUE(resultsRead);
  EXPECT_EQ(reads, 2u);
  EXPECT_EQ(done.calls, 2u);
  EXPECT_EQ(done.readsBefore, 2u);
  EXPECT_EQ(done.status, 1u << (34 - 14));
  EXPECT_EQ(done.config, 0xFFFFFFFFu);
  EXPECT_EQ(done.user, 32u);
}

// A read-back of one word takes no PIO transfer; what is not an operation,
// an operation without a source, and a DMA manager index the client lacks
// are refused.
TEST_F(OperationOnBoard, OneWordReadsDirectlyAndBadOperationsAreRefused) {
  u64 transfers = 1;
  u32 word = 0;
  int notOp = 0, noSource = 0, badDma = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        Engine e;
        CIspEngineClientVuno client("IspEngVisionClient", nullptr, 2);
        TestOperation op;
        isp::Model().TableStore(0, 119)[0] = 0x1234;
        u64 before = isp::Pio().Transfers();
        op.ReadTableRegisterFromPIO(0, 119, 0, 1, &word);
        transfers = isp::Pio().Transfers() - before;
        notOp = client.StartAnOperatoin(client.Config(0), 0, 0, nullptr, 0, 0, 0);
        badDma = client.StartAnOperatoin(&op, 7, 0, nullptr, 0, 0, 0);
        struct NoSource : TestOperation {
          NoSource() { source = kNoSource; }
        } ns;
        noSource = client.StartAnOperatoin(&ns, 0, 0, nullptr, 0, 0, 0);
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(transfers, 0u);
  EXPECT_EQ(word, 0x1234u);
  EXPECT_EQ(notOp, -1);
  EXPECT_EQ(badDma, -1);
  EXPECT_EQ(noSource, -1);
}

}  // namespace
