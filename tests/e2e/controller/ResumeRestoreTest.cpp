// What a warm resume must put back after the camera block lost power while
// the core was parked: the host suspends, the I2C masters and the front-end
// statistics blocks come back at their reset values (all registers 0), the
// host resumes. The I2C timing words and the statistics blocks' default
// tables must read as they did before the suspend.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <board/board_devices.h>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/suspend.h"
#include "i2c.h"
#include "isp_model.h"
#include "lumo/CDbgBase.h"

namespace {

// The statistics blocks: block 0 at 0x3000, block 1 at 0x7000, each in both
// banks, with the registers of their default tables.
constexpr uint32_t kBlocks[2] = {0x3000, 0x7000};

std::vector<uint32_t> TableOffsets(bool second) {
  std::vector<uint32_t> v;
  u32 off = 0;
  for (u32 i = 0; CISPFEStatsDrvVuno::DefaultTableEntry(second, i, &off, nullptr); ++i) v.push_back(off);
  return v;
}

struct Snapshot {
  std::vector<uint32_t> timing;  // per bus: 0x2C, 0x30, 0x38
  std::vector<uint32_t> stats;   // per bank and block: the default table's registers
};

Snapshot Take() {
  Snapshot s;
  for (int n = 0; n < chips::kBusCount; ++n)
    for (uint64_t reg : {chips::kTiming2C, chips::kTiming30, chips::kTiming38})
      s.timing.push_back(uint32_t(chips::Bus(n).Read(reg, 4)));
  for (unsigned bank = 0; bank < 2; ++bank)
    for (uint32_t block : kBlocks)
      for (uint32_t off : TableOffsets(block != kBlocks[0]))
        s.stats.push_back(isp::Model().BankWords(bank)[(block + off) / 4]);
  return s;
}

// The camera block's power lost while parked: the masters at their reset
// values, the statistics blocks' table registers at theirs (0).
void PowerLoss() {
  for (int n = 0; n < chips::kBusCount; ++n) chips::Bus(n).Reset();
  for (unsigned bank = 0; bank < 2; ++bank)
    for (uint32_t block : kBlocks)
      for (uint32_t off : TableOffsets(block != kBlocks[0])) isp::Model().BankWords(bank)[(block + off) / 4] = 0;
}

class ResumeRestore : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    BootToReady();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(RunUntil([&] { return host->Running(); }));
    // The channels' statistics drivers exist once the cameras are set up.
    std::optional<fwtest::Answer> a = Command(CISP_CMD_START, 12, {0x11});
    ASSERT_TRUE(a);
    ASSERT_EQ(a->Status(), 0) << TerminalText();
  }
};

TEST_F(ResumeRestore, TimingsAndStatisticsTablesAreAsBeforeTheSuspend) {
  ASSERT_NE(CISPFEStatsDrv::resumeFunc, nullptr) << "no statistics driver registered its resume";
  Snapshot const before = Take();
  uint32_t programmed = 0;
  for (int n = 0; n < chips::kBusCount; ++n) programmed += before.timing[3 * n + 1] != 0;
  uint32_t tabled = 0;
  for (uint32_t v : before.stats) tabled += v != 0;
  std::printf("%u of %d buses with a timing; %zu table registers in the four blocks, %u of them non-zero\n",
              programmed, chips::kBusCount, before.stats.size(), tabled);
  ASSERT_GT(programmed, 0u);
  ASSERT_GT(tabled, 4u * 20u);

  ASSERT_TRUE(fwtest::Suspend(*this));
  PowerLoss();
  ASSERT_EQ(chips::Bus(0).Read(chips::kTiming30, 4), 0u);
  ASSERT_TRUE(fwtest::Resume(*this));
  ASSERT_TRUE(RunUntil([&] { return Has("------- Resumed -------"); })) << TerminalText();

  Snapshot const after = Take();
  EXPECT_EQ(after.timing, before.timing);
  EXPECT_EQ(after.stats, before.stats);
  EXPECT_FALSE(Has("no register map")) << TerminalText();
  // The buses carry transfers again at the restored speed.
  EXPECT_TRUE(Command(CISP_CMD_CONFIG_GET, 28));
}

// A warm resume asked for with no suspend before it (the core runs, no
// context is saved): whether the reset path acknowledges it or parks the
// core, the timings and tables the first resume restored stay as they are.
TEST_F(ResumeRestore, AResumeWithoutASuspendLosesNothing) {
  ASSERT_TRUE(fwtest::Suspend(*this));
  ASSERT_TRUE(fwtest::Resume(*this));
  ASSERT_TRUE(RunUntil([&] { return Has("------- Resumed -------"); })) << TerminalText();
  Snapshot const first = Take();
  // The warm-resume word, then the core reset, with the core running.
  board::Mailbox().HostWriteMailbox(7, ~kLumoReadyCode);
  board::CoreReset();
  bool const acknowledged =
      RunUntil([] { return board::Mailbox().HostReadMailbox(7) == kLumoReadyCode || board::CoreHalted(); },
               500 * board::kMillisecond) &&
      board::Mailbox().HostReadMailbox(7) == kLumoReadyCode;
  std::printf("a resume without a suspend: %s\n", acknowledged ? "acknowledged" : "the core parked");
  Snapshot const again = Take();
  EXPECT_EQ(again.timing, first.timing);
  EXPECT_EQ(again.stats, first.stats);
  if (acknowledged) {
    EXPECT_TRUE(Command(CISP_CMD_CONFIG_GET, 28));
  }
}

// Both register banks as the channels' set-up programmed them: the suspend
// saves them, the camera block loses power (every register beyond the
// configuration block is back at its reset value), and the resume writes
// them back bit for bit.
TEST_F(ResumeRestore, BothRegisterBanksComeBackBitForBit) {
  constexpr uint32_t kFrom = 0x400 / 4, kWords = isp::kBankBytes / 4;
  auto banks = [] {
    std::vector<uint32_t> v;
    for (unsigned bank = 0; bank < 2; ++bank)
      v.insert(v.end(), isp::Model().BankWords(bank) + kFrom, isp::Model().BankWords(bank) + kWords);
    return v;
  };
  std::vector<uint32_t> const before = banks();
  size_t programmed = 0;
  for (uint32_t w : before) programmed += w != 0;
  ASSERT_TRUE(fwtest::Suspend(*this));
  isp::Model().ResetRegisters(4 * kFrom);
  ASSERT_TRUE(fwtest::Resume(*this));
  ASSERT_TRUE(RunUntil([&] { return Has("------- Resumed -------"); })) << TerminalText();
  std::vector<uint32_t> const after = banks();
  size_t differ = 0, first = before.size();
  for (size_t i = 0; i < before.size(); ++i)
    if (after[i] != before[i] && differ++ == 0) first = i;
  std::printf("%zu of %zu bank words programmed before the suspend; %zu differ after the resume\n", programmed,
              before.size(), differ);
  EXPECT_GT(programmed, 1000u);
  EXPECT_EQ(differ, 0u) << "first at bank " << first / (kWords - kFrom) << " offset 0x" << std::hex
                        << 4 * (kFrom + first % (kWords - kFrom)) << ": 0x" << before[first < before.size() ? first : 0]
                        << " became 0x" << after[first < before.size() ? first : 0];
}

}  // namespace
