// Actuator discovery as image capture runs it: the walk of the probe lists
// over a bus with one actuator model on it, and the refusals (wrong chip id,
// a chip without power, one that does not acknowledge, a module without an
// actuator, a code that names another part).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FocusSupport.h"
#include "actuators.h"
#include "fwtest/board_test.h"

namespace {

using Probe = fwtest::BoardTest;
using focustest::Info;
using focustest::NewBus;

struct Found {
  int id = -2;
  u32 index = 99;
  u32 errorsBefore = 0, errorsAfter = 0;
};

// Runs one discovery from `start` on a bus with whatever the test attached.
Found Discover(fwtest::BoardTest& t, focustest::InfoBuffer info, u32 start = 0) {
  static Found f;
  static focustest::InfoBuffer i;
  static u32 s;
  f = Found{};
  i = info;
  s = start;
  EXPECT_TRUE(t.RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        f.errorsBefore = bus->ErrorCountGet();
        CAutoFocusDevice* d = nullptr;
        f.index = AutoFocusDiscover(s, "CamAutoFocus", focusArray, 0, bus, i.get(), CEnvironment::instance, &d);
        f.id = d != nullptr ? d->IDGet() : -1;
        f.errorsAfter = bus->ErrorCountGet();
      },
      {}, 10 * board::kSecond));
  return f;
}

struct Case {
  char const* name;
  int chip;  // 0 AD5816, 1 AD5820 word chip, 2 AD5823, 3 DW9712 word chip, 4 DW9718, 5 ROHM642xx, 6 SX8750, 7 STAMFI
  u16 code;
  int id;
  u32 index;
};

class ProbeFinds : public Probe, public ::testing::WithParamInterface<Case> {};

TEST_P(ProbeFinds, EachActuatorThroughTheList) {
  Case c = GetParam();
  std::unique_ptr<chips::Chip> chip;
  if (c.chip == 0) chip = std::make_unique<chips::AD5816Chip>();
  if (c.chip == 1) chip.reset(chips::NewAD5820());
  if (c.chip == 2) chip = std::make_unique<chips::AD5823Chip>();
  if (c.chip == 3) chip.reset(chips::NewDW9712());
  if (c.chip == 4) chip = std::make_unique<chips::DW9718Chip>();
  if (c.chip == 5) chip.reset(chips::NewROHM642xx());
  if (c.chip == 6) chip = std::make_unique<chips::SX8750Chip>();
  if (c.chip == 7) chip = std::make_unique<chips::STAMFIChip>();
  chips::Bus(0).Attach(chip.get());
  Found f = Discover(*this, Info(1, c.code));
  EXPECT_EQ(f.id, c.id) << c.name;
  EXPECT_EQ(f.index, c.index) << c.name;
  chips::Bus(0).Detach(chip.get());
}

INSTANTIATE_TEST_SUITE_P(
    Actuators, ProbeFinds,
    ::testing::Values(Case{"AD5816 code 5", 0, 5, 0x5816, 9}, Case{"AD5816 no code", 0, 0xFFFF, 0x5816, 9},
                      Case{"AD5816 code 0", 0, 0, 0x5816, 9}, Case{"AD5816 IMX149", 0, 21, 0x5816, 10},
                      Case{"AD5816 OV5690", 0, 37, 0x5816, 11}, Case{"AD5820 code 3", 1, 3, 0x5820, 12},
                      Case{"AD5823 code 4", 2, 4, 0x5823, 8}, Case{"DW9712 code 1", 3, 1, 0x9712, 7},
                      Case{"DW9717A code 5", 3, 5, 0x9717A, 13}, Case{"DW9718 code 0x84", 4, 0x84, 0x9718, 14},
                      // Without a code a chip that acknowledges at 0x0C is taken by the first
                      // probe in the list whose chip test it passes.
                      Case{"ROHM64241 code 2", 5, 2, 0x64241, 2}, Case{"ROHM64742 code 6", 5, 6, 0x64742, 3},
                      Case{"ROHM64290 IMX149", 5, 23, 0x64290, 4}, Case{"ROHM64290 OV5690", 5, 39, 0x64290, 5},
                      // A code no other probe takes: only the probes that read none remain.
                      Case{"SX8750 code 99", 6, 99, 0x8750, 16}, Case{"STAMFI", 7, 0xFFFF, 0x57AF1, 15},
                      Case{"AD5823 no code", 2, 0xFFFF, 0x64241, 2}),
    [](auto const& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum((unsigned char)ch)) ch = '_';
      return n;
    });

// Faults at the chip: each is refused, and the failed probe reads are taken
// back from the bus's error count.
struct Refusal {
  char const* name;
  void (*inject)(chips::AD5816Chip&);
  u16 code;
};

class ProbeRefuses : public Probe, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ProbeRefuses, AndLeavesNoDriver) {
  Refusal r = GetParam();
  chips::AD5816Chip chip;
  r.inject(chip);
  chips::Bus(0).Attach(&chip);
  size_t before = chips::Bus(0).transfers.size();
  Found f = Discover(*this, Info(r.code == 0xEEEE ? 0 : 1, r.code == 0xEEEE ? 5 : r.code));
  EXPECT_EQ(f.id, -1) << r.name;
  EXPECT_EQ(f.index, 0u) << r.name;
  if (r.code == 0xEEEE) {
    EXPECT_EQ(chips::Bus(0).transfers.size(), before) << r.name;
  }
  // A code that names another part: the AD5816's probes do not touch its address.
  if (r.code == 99) {
    for (auto const& t : chips::Bus(0).transfers) EXPECT_NE(t.address, 0x0E) << r.name;
  }
  chips::Bus(0).Detach(&chip);
}

INSTANTIATE_TEST_SUITE_P(Faults, ProbeRefuses,
                         ::testing::Values(Refusal{"wrong_chip_id", [](chips::AD5816Chip& c) { c.Set(0x00, 0x25); }, 5},
                                           Refusal{"no_rail", [](chips::AD5816Chip& c) { c.rail = false; }, 5},
                                           Refusal{"enable_low", [](chips::AD5816Chip& c) { c.enable = false; }, 5},
                                           Refusal{"nack", [](chips::AD5816Chip& c) { c.faults.nackAddress = true; },
                                                   5},
                                           Refusal{"no_actuator_on_module", [](chips::AD5816Chip&) {}, 0xEEEE},
                                           Refusal{"code_of_another_part", [](chips::AD5816Chip&) {}, 99}),
                         [](auto const& info) { return std::string(info.param.name); });

// An empty bus: every probe reads and fails; the count of bus errors is
// what it was, since each probe takes its error back.
TEST_F(Probe, AnEmptyBusKeepsItsErrorCount) {
  Found f = Discover(*this, Info(1, 0xFFFF));
  EXPECT_EQ(f.id, -1);
  EXPECT_EQ(f.errorsAfter, f.errorsBefore);
}

// The next discovery starts at the probe that answered last: with an AD5816
// found at index 9 before, a walk started there finds it without touching
// 0x0C.
TEST_F(Probe, TheWalkStartsAtTheLastAnsweringProbe) {
  chips::AD5816Chip chip;
  chips::Bus(0).Attach(&chip);
  Found f = Discover(*this, Info(1, 5), 9);
  EXPECT_EQ(f.id, 0x5816);
  EXPECT_EQ(f.index, 9u);
  for (auto const& t : chips::Bus(0).transfers) EXPECT_EQ(t.address, 0x0E);
  chips::Bus(0).Detach(&chip);
}

}  // namespace
