// The driver base: register-settings tables, bank selection, the error count,
// the bus controller of a peripheral and the Info lines.
#include <gtest/gtest.h>

#include <board/board.h>

#include <string>

#include "bases/CDeviceDriver.h"
#include "fwtest/board_test.h"
#include "fwtest/capture.h"

namespace {

using DeviceDriver = fwtest::BoardTest;

// Takes over the base's constructors and adds only the two operations it overrides, so the tests
// exercise CDeviceDriver itself.
class Block : public CDeviceDriver {
 public:
  using CDeviceDriver::CDeviceDriver;
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
};

class Chip : public CDeviceDriverPeripheral {
 public:
  // Sets both bus members: currentBus is what a later set replaces, defaultBus is what the restore
  // falls back to.
  Chip(CSMBusController* bus) : CDeviceDriverPeripheral("Chip", nullptr, u32(0x36)) { currentBus = defaultBus = bus; }
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
};

// Both addresses need more than 32 bits, so a base cut to 32 bits anywhere on the way would miss
// these registers.
constexpr u64 kBank0 = 0x230000000ull, kBank1 = 0x230001000ull;

TEST_F(DeviceDriver, SettingsTablesBanksAndCounts) {
  static u32 regs[4], flags[4];
  static void* bases[3];
  static u32 errors[2];
  static CSMBusController* buses[2];
  static std::string infoBlock, infoChip;
  ASSERT_TRUE(RunInTask([] {
    auto* b = new Block("Block", nullptr, (void*)(uintptr_t)kBank0, (void*)(uintptr_t)kBank1);
    // Offset and value pairs. Register 0x10 appears twice with different values, which makes the
    // write order visible.
    u32 const table[6] = {0x10, 0x11, 0x14, 0x22, 0x10, 0x33};
    // The size is in bytes, 8 to a pair: 0 writes nothing, 8 the first pair, 16 the first two and
    // 24 all three. Each read follows its own load, because the next load writes the same
    // registers again.
    b->RegisterSettingsLoad(table, 0);
    regs[0] = board_read32(kBank0 + 0x10);
    b->RegisterSettingsLoad(table, 8);
    regs[1] = board_read32(kBank0 + 0x10);
    b->RegisterSettingsLoad(table, 16);
    regs[2] = board_read32(kBank0 + 0x14);
    b->RegisterSettingsLoad(table, 24);  // the last pair writes the first register again
    regs[3] = board_read32(kBank0 + 0x10);
    flags[0] = b->UpperBankGet();
    // Selecting a bank moves both the base address and the upper-bank flag; going back to bank 0
    // must undo both.
    b->RegisterBankSelect(kRegisterBank1);
    flags[1] = b->UpperBankGet();
    bases[0] = b->RegisterBaseGet();
    b->RegisterBankSelect(kRegisterBank0);
    flags[2] = b->UpperBankGet();
    bases[1] = b->RegisterBaseGet();
    // With the addresses swapped, a new block already reports the upper bank, so the flag follows
    // which address is higher and not the bank's number.
    auto* reversed = new Block("Rev", nullptr, (void*)(uintptr_t)kBank1, (void*)(uintptr_t)kBank0);
    flags[3] = reversed->UpperBankGet();
    b->ErrorCountAdd(3);
    // Adding 0xFFFFFFFF in 32 bits subtracts one: 3 + 0xFFFFFFFF wraps to 2.
    b->ErrorCountAdd(0xFFFFFFFFu);  // a probe takes one error back
    errors[0] = b->ErrorCountGet();
    b->ErrorCountClear();
    errors[1] = b->ErrorCountGet();
    auto* chip = new Chip((CSMBusController*)(uintptr_t)0x1000);
    chip->BusControllerSet((CSMBusController*)(uintptr_t)0x2000);
    buses[0] = chip->BusControllerGet();
    chip->BusControllerRestore();
    buses[1] = chip->BusControllerGet();
    // The capture buffer is shared, so it is cleared before each Info call and copied out before
    // the next.
    fwtest::Printed().clear();
    b->Info(fwtest::CapturePrint);
    infoBlock = fwtest::Printed();
    fwtest::Printed().clear();
    chip->Info(fwtest::CapturePrint);
    infoChip = fwtest::Printed();
  }));
  EXPECT_EQ(regs[0], 0u);
  EXPECT_EQ(regs[1], 0x11u);
  EXPECT_EQ(regs[2], 0x22u);
  EXPECT_EQ(regs[3], 0x33u);
  EXPECT_EQ(flags[0], 0u);
  EXPECT_EQ(flags[1], 1u);
  EXPECT_EQ(bases[0], (void*)(uintptr_t)kBank1);
  EXPECT_EQ(flags[2], 0u);
  EXPECT_EQ(bases[1], (void*)(uintptr_t)kBank0);
  EXPECT_EQ(flags[3], 1u);
  EXPECT_EQ(errors[0], 2u);
  EXPECT_EQ(errors[1], 0u);
  EXPECT_EQ(buses[0], (CSMBusController*)(uintptr_t)0x2000);
  EXPECT_EQ(buses[1], (CSMBusController*)(uintptr_t)0x1000);
  // Bank 0 was selected again before Info ran, so the base in use equals the bank 0 address.
  EXPECT_NE(infoBlock.find("  Base addr: 0x230000000 (bank0 0x230000000, bank1 0x230001000)\n"), std::string::npos)
      << infoBlock;
  EXPECT_NE(infoBlock.find("  Register bank in use: 0\n"), std::string::npos);
  // The two kinds print different identity lines: a block shows its base address and no ID, a
  // peripheral its ID and no base address.
  EXPECT_EQ(infoBlock.find("  ID: "), std::string::npos);
  EXPECT_NE(infoChip.find("  ID: 0x000036\n"), std::string::npos) << infoChip;
  EXPECT_EQ(infoChip.find("Base addr"), std::string::npos);
}

}  // namespace
