// The LM3566 flash driver against the chip model: the probe through the
// strobe list, the reset configuration, torch, pre-flash, flashlight and main
// flash with their currents on the lit LEDs, faults, and bad input.
#include <string>
#include <vector>

#include "StrobeFixture.h"
#include "tulvane.h"

namespace {

using strobetest::NewBus;
using strobetest::SetPlatform;
using strobetest::WaitMs;

class Lm3566 : public fwtest::BoardTest {
 protected:
  void SetUp() override { chips::Bus(0).Attach(&chip); }
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    chips::Bus(0).Detach(&chip);
  }
  // Runs body with a driver found through the probe list on bus 0.
  void WithDriver(std::function<void(CStrobeLM3566*)> body) {
    ASSERT_TRUE(RunInTask([&] {
      CSMBusController* bus = NewBus();
      auto* d = static_cast<CStrobeLM3566*>(_strobeArray[1](bus, "BackStrobe", CEnvironment::instance, 0));
      ASSERT_NE(d, nullptr);
      body(d);
    }));
  }
  chips::Lm3566Chip chip;
};

// Found through the list with a revision of 3 or more; refused with a low
// revision, without power and when nothing acknowledges, and a refused probe
// leaves the bus's error count as it was.
TEST_F(Lm3566, ProbeFindsTheChipAndRefusesWhatIsNotIt) {
  struct Case {
    char const* what;
    std::function<void(chips::Lm3566Chip&)> arrange;
    bool found;
  };
  std::vector<Case> const cases = {
      {"revision 3", [](chips::Lm3566Chip&) {}, true},
      {"revision 2", [](chips::Lm3566Chip& c) { c.Set(0x0C, 2); }, false},
      {"no power", [](chips::Lm3566Chip& c) { c.rail = false; }, false},
      {"enable line low", [](chips::Lm3566Chip& c) { c.enable = false; }, false},
      {"NACK", [](chips::Lm3566Chip& c) { c.faults.nackAddress = true; }, false},
      {"power chip's enable off",
       [](chips::Lm3566Chip& c) {
         static chips::TulvaneChip power;
         power.Feed(&c, {0x0302});
       },
       false},
  };
  for (auto const& c : cases) {
    chips::Lm3566Chip probeChip;
    c.arrange(probeChip);
    chips::Bus(0).Detach(&chip);
    chips::Bus(0).Attach(&probeChip);
    static bool found;
    static u32 readErrors, probeErrors;
    static int id;
    ASSERT_TRUE(RunInTask([] {
      CSMBusController* bus = NewBus();
      // What one plain read of the revision adds to the count, against what
      // the probe leaves.
      u8 sub = 0x0C, v = 0;
      u32 const before = bus->ErrorCountGet();
      bus->Read(0x63, &sub, 1, &v, 1, CSMBusController::kForever);
      readErrors = bus->ErrorCountGet() - before;
      u32 const mid = bus->ErrorCountGet();
      CStrobeDriver* d = _strobeArray[1](bus, "BackStrobe", CEnvironment::instance, 0);
      probeErrors = bus->ErrorCountGet() - mid;
      found = d != nullptr;
      id = d != nullptr ? d->IDGet() : 0;
    })) << c.what;
    if (std::string(c.what) == "revision 2") {
      EXPECT_TRUE(Has("Glimra Strobe Driver Revision < 3 Error. REV: 2"));
    }
    chips::Bus(0).Detach(&probeChip);
    chips::Bus(0).Attach(&chip);
    EXPECT_EQ(found, c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(id, 0x3566);
    }
    if (readErrors == 0) {
      EXPECT_EQ(probeErrors, 0u) << c.what;
    } else {
      EXPECT_EQ(probeErrors, readErrors - 1) << c.what;  // the failed probe read is taken back
    }
    Shutdown();
  }
}

// Out of power-up the chip gets its thresholds and is parked; a chip that
// is configured already is left alone by a later reset.
TEST_F(Lm3566, ResetConfiguresOnlyAChipFreshFromPowerUp) {
  static size_t writesAfterProbe, writesAfterReset;
  static bool powered;
  WithDriver([this](CStrobeLM3566* d) {
    KS_delay(0, 2);
    writesAfterProbe = chip.writes.size();
    d->Reset();
    KS_delay(0, 2);
    writesAfterReset = chip.writes.size();
    powered = d->PowerOnGet();
  });
  EXPECT_EQ(chip.Value(0x02), 0x69);  // IVFM 3100 mV, base 0x41
  EXPECT_EQ(chip.Value(0x08), 0x0E);
  EXPECT_EQ(chip.Value(0x09), 0x45);  // NTC 400 mV, enabled
  EXPECT_EQ(chip.Value(0x01), 0x20);
  EXPECT_EQ(writesAfterReset, writesAfterProbe);
  EXPECT_FALSE(powered);  // the constructor ends powered off
  EXPECT_FALSE(chip.Lit());
}

// Torch words: the default path keeps the codes, any other total is scaled
// to 50 mA; the outputs follow the currents; the LEDs light with the codes.
TEST_F(Lm3566, TorchScalesToItsTotalAndLightsTheLeds) {
  struct Case {
    u32 word;
    u8 code1, code2, enable;
  };
  static std::vector<Case> const cases = {
      {0x1111, 0x11, 0x11, 0x1B}, {0x1112, 0x10, 0x11, 0x1B}, {0x7F7F, 0x10, 0x10, 0x1B},
      {0x0000, 0x11, 0x11, 0x1B}, {0x2200, 0x22, 0x00, 0x19},
  };
  static std::vector<std::vector<double>> seen;
  seen.clear();
  WithDriver([this](CStrobeLM3566* d) {
    for (auto const& c : cases) {
      d->SetTorch(c.word);
      WaitMs(3);
      seen.push_back({double(chip.Value(0x05)), double(chip.Value(0x06)), double(chip.Value(0x01)), chip.Led1(),
                      chip.Led2(), double(d->GetCPreMax()), double(d->TorchOnGet())});
    }
  });
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    auto const& c = cases[i];
    auto const& s = seen[i];
    EXPECT_EQ(s[0], c.code1) << std::hex << c.word;
    EXPECT_EQ(s[1], c.code2) << std::hex << c.word;
    EXPECT_EQ(s[2], c.enable) << std::hex << c.word;
    EXPECT_DOUBLE_EQ(s[3], chips::Lm3566Chip::TorchmA(c.code1)) << std::hex << c.word;
    EXPECT_DOUBLE_EQ(s[4], (c.enable & 2) ? chips::Lm3566Chip::TorchmA(c.code2) : 0.0) << std::hex << c.word;
    EXPECT_EQ(s[5], double(c.code1 << 8 | c.code2));
    EXPECT_EQ(s[6], 1.0);
  }
}

// A dimmed torch runs at its share of the total with the scale restored;
// level 0 puts the LEDs out.
TEST_F(Lm3566, TorchLevelsDimAndLevelZeroPutsTheLedsOut) {
  static double half, full;
  static u32 scale;
  static u16 level;
  static bool litAfterOff;
  WithDriver([this](CStrobeLM3566* d) {
    d->SetTorch(0x1111);
    d->LEDTorchControl(128u);
    WaitMs(3);
    half = chip.Led1() + chip.Led2();
    scale = d->TorchScaleGet();
    level = d->TorchLevelGet();
    d->LEDTorchControl(255u);
    WaitMs(3);
    full = chip.Led1() + chip.Led2();
    d->LEDTorchControl(0u);
    WaitMs(3);
    litAfterOff = chip.Lit();
  });
  EXPECT_DOUBLE_EQ(half, 2 * chips::Lm3566Chip::TorchmA(7));  // 12 mA each after the truncations
  EXPECT_NEAR(full, 50.0, 3.0);
  EXPECT_EQ(scale, 0x10000u);
  EXPECT_EQ(level, 128);
  EXPECT_FALSE(litAfterOff);
  EXPECT_EQ(chip.Value(0x01), 0x20);
}

// Pre-flash override currents in mA; the four-output flashlight shares its
// total and reports more than 100 % of it.
TEST_F(Lm3566, PreFlashOverrideAndFlashlightCurrents) {
  static u8 pre1, pre2, light1, light2, lightEnable;
  static u16 a, b;
  WithDriver([this](CStrobeLM3566* d) {
    d->LEDTotalStrobeOverrideSet(0x19001900, 0);
    d->SetPreFlash(0x7F7F);
    WaitMs(3);
    pre1 = chip.Value(0x05);
    pre2 = chip.Value(0x06);
    d->LEDTorchCurrentsGet(&a, &b);
    d->LEDTotalStrobeOverrideSet(0, 0);
    d->LEDIndividualFlashlightControl(0x40404040u);
    WaitMs(3);
    light1 = chip.Value(0x05);
    light2 = chip.Value(0x06);
    lightEnable = chip.Value(0x01);
  });
  EXPECT_EQ(pre1, 0x11);
  EXPECT_EQ(pre2, 0x11);
  EXPECT_EQ(a, 25);
  EXPECT_EQ(b, 25);
  EXPECT_EQ(light1, 0x23);
  EXPECT_EQ(light2, 0x23);
  EXPECT_EQ(lightEnable, 0x1B);
  EXPECT_TRUE(Has("Total Individual LED Flashlight currents > 100%."));
}

// The main flash is armed by SetStrobe and fired by the strobe line: the LEDs
// carry the flash currents for as long as the line is high.
TEST_F(Lm3566, MainFlashFiresOnTheStrobeSignal) {
  static bool litArmed;
  static double lit1, lit2;
  static board::Time length;
  WithDriver([this](CStrobeLM3566* d) {
    d->SetStrobe(0x4040u);
    WaitMs(3);
    litArmed = chip.Lit();
    chip.StrobeSignal(true);
    lit1 = chip.Led1();
    lit2 = chip.Led2();
    WaitMs(30);
    chip.StrobeSignal(false);
    length = chip.pulses.back().end - chip.pulses.back().start;
    d->Standby(true);
  });
  EXPECT_EQ(chip.Value(0x03), 0x40);
  EXPECT_EQ(chip.Value(0x04), 0x40);
  EXPECT_FALSE(litArmed);
  EXPECT_DOUBLE_EQ(lit1, chips::Lm3566Chip::FlashmA(0x40));
  EXPECT_DOUBLE_EQ(lit2, chips::Lm3566Chip::FlashmA(0x40));
  EXPECT_NEAR(double(length) / board::kMillisecond, 30.0, 2.0);
  EXPECT_FALSE(chip.Lit());
  EXPECT_EQ(chip.codesAboveLimit, 0u);
}

// Every path of the main flash: codes (never above the 93 limit), enable and
// what the chip is left with. Writes to register 0x01 are checked in order.
TEST_F(Lm3566, MainFlashPathsKeepEveryCodeWithinTheChipLimit) {
  struct Case {
    char const* what;
    u32 maxWord;  // 8.8 argument of the main-flash limit, 0 = unchanged (direct cases come first)
    u32 override_;
    u32 tx;
    u32 word;
    int code1, code2;  // -1: not written
    u8 enable;
  };
  static std::vector<Case> const cases = {
      {"direct", 0, 0, 1, 0x4040, 0x40, 0x40, 0x33},
      {"direct no mask", 0, 0, 0, 0x4040, 0x40, 0x40, 0xB3},
      {"direct keep", 0, 0, 1, 0xFFFE, -1, -1, 0x33},
      {"direct above limit", 0, 0, 1, 0x7F7F, 93, 93, 0x33},
      {"scaled half", 0x7A, 0, 1, 0x4040, 0x1F, 0x1F, 0x33},
      {"scaled twice", 0x1E6, 0, 0, 0x5010, 93, 32, 0xB3},  // r just under 2: 397 mA
      {"scaled one LED", 0x7A, 0, 0, 0x4000, 0x1F, 0x00, 0xB1},
      {"override", 0, 0x00800040, 0, 0x4040, 41, 20, 0xB3},
      {"override above 1.5 A", 0, 0x01800000, 1, 0x4040, 93, 0, 0x31},
      {"override warm only", 0, 0x00000080, 0, 0x4040, 0, 41, 0xB2},
  };
  static std::vector<std::vector<int>> seen;
  seen.clear();
  WithDriver([this](CStrobeLM3566* d) {
    d->PowerOn();
    for (auto const& c : cases) {
      if (c.maxWord != 0) d->LEDMainFlashCurrentLimitSet(0, c.maxWord);
      d->LEDTotalStrobeOverrideSet(0, c.override_);
      d->TxPinForceDisableSet(c.tx);
      chip.Set(0x03, 0xEE);
      chip.Set(0x04, 0xEE);
      WaitMs(3);
      size_t const from = chip.writes.size();
      d->SetStrobe(c.word);
      WaitMs(3);
      std::vector<int> enables;
      for (size_t i = from; i < chip.writes.size(); ++i)
        if (chip.writes[i].first == 0x01) enables.push_back(chip.writes[i].second);
      int const k1 = chip.Value(0x03) == 0xEE ? -1 : chip.Value(0x03);
      int const k2 = chip.Value(0x04) == 0xEE ? -1 : chip.Value(0x04);
      enables.insert(enables.begin(), {k1, k2});
      seen.push_back(enables);
    }
  });
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    auto const& c = cases[i];
    ASSERT_EQ(seen[i].size(), 4u) << c.what;
    EXPECT_EQ(seen[i][0], c.code1) << c.what;
    EXPECT_EQ(seen[i][1], c.code2) << c.what;
    EXPECT_EQ(seen[i][2], 0xB0) << c.what;
    EXPECT_EQ(seen[i][3], c.enable) << c.what;
  }
  EXPECT_TRUE(Has("Requested Strobe Curr (per driver)  > 1.5A"));
}

// A fault the chip raises switches its LEDs off; the driver reads and
// reports it by name and returns the second flag byte.
TEST_F(Lm3566, EveryFaultIsReportedAndLeavesTheLedsOff) {
  struct Case {
    chips::FlashChip::Fault fault;
    char const* text;
    u32 result;
  };
  static std::vector<Case> const cases = {
      {chips::FlashChip::Fault::kOverTemperature, " ThermalFault", 0x01},
      {chips::FlashChip::Fault::kShort, " LEDShort", 0x00},
      {chips::FlashChip::Fault::kNtcOpen, " NTCOpen_Short", 0x10},
      {chips::FlashChip::Fault::kTimeout, "StrobeTimeout", 0x00},
  };
  static std::vector<std::vector<u32>> seen;
  seen.clear();
  WithDriver([this](CStrobeLM3566* d) {
    d->DbgLevelSet(10);
    for (auto const& c : cases) {
      d->SetTorch(0x1111);
      WaitMs(3);
      u32 const litBefore = chip.Lit();
      chip.Inject(c.fault);
      u32 const litAfter = chip.Lit();
      u32 const status = d->StrobeNTCStatusGet();
      u32 const cleared = d->StrobeNTCStatusGet();
      seen.push_back({litBefore, litAfter, status, cleared});
    }
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(seen[i], (std::vector<u32>{1, 0, cases[i].result, 0})) << cases[i].text;
    EXPECT_TRUE(Has(cases[i].text)) << cases[i].text;
  }
  EXPECT_TRUE(Has("Strobe Error: 0x0001"));
}

// A flash held past the chip's safety time-out ends by itself with the
// time-out flag; so does a flash whose chip stops answering while it is lit.
TEST_F(Lm3566, AFlashAlwaysEndsOffEvenWhenTheChipStopsAnswering) {
  chip.safetyTimeout = 20 * board::kMillisecond;
  static bool litAfterTimeout, litMid, litEnd;
  static u32 timeoutStatusFlags1;
  static int standbyResult;
  WithDriver([this](CStrobeLM3566* d) {
    d->SetStrobe(0x3030u);
    WaitMs(3);
    chip.StrobeSignal(true);
    WaitMs(25);
    litAfterTimeout = chip.Lit();
    timeoutStatusFlags1 = chip.Value(0x0A);
    chip.StrobeSignal(false);
    d->StrobeNTCStatusGet();
    d->SetStrobe(0x3030u);
    WaitMs(3);
    chip.StrobeSignal(true);
    litMid = chip.Lit();
    chip.faults.nackAddress = true;
    standbyResult = d->Standby(true);
    WaitMs(25);
    litEnd = chip.Lit();
    chip.StrobeSignal(false);
  });
  EXPECT_FALSE(litAfterTimeout);
  EXPECT_EQ(timeoutStatusFlags1 & 0x01, 0x01u);
  EXPECT_TRUE(Has("StrobeTimeout"));
  EXPECT_TRUE(litMid);
  EXPECT_EQ(standbyResult, 0);
  EXPECT_FALSE(litEnd);
}

// Flash durations of 0 or beyond the longest flash are refused and arm
// nothing; a torch current above 179 mA is limited with its message.
TEST_F(Lm3566, BadDurationsAndCurrentsAreRefusedOrLimited) {
  static int zero, tooLong, fine;
  static size_t writesRefused;
  static u8 limited;
  WithDriver([this](CStrobeLM3566* d) {
    WaitMs(3);
    size_t const from = chip.writes.size();
    zero = d->SetStrobe(0x4040u, 0u);
    tooLong = d->SetStrobe(0x4040u, 351u);
    writesRefused = chip.writes.size() - from;
    fine = d->SetStrobe(0x4040u, 100u);
    d->LEDTorchCurrentLimitSet(0, 0x6400);  // 100 mA
    d->SetTorch(0x7F7F);
    d->LEDFlashlightCurrentLimitSet(0, 0xFF00);
    d->LEDIndividualFlashlightControl(0xFF000000u);
    WaitMs(3);
    limited = chip.Value(0x05);
  });
  EXPECT_EQ(zero, 1);
  EXPECT_EQ(tooLong, 1);
  EXPECT_EQ(writesRefused, 0u);
  EXPECT_EQ(fine, 0);
  EXPECT_EQ(limited, 127);
  EXPECT_TRUE(Has("Requested Torch Current > 179mA"));
  EXPECT_TRUE(Has("SetStrobe: flash of 0 ms refused"));
}

}  // namespace

namespace {

// Platform 174: the pre-flash opens the flash path's gate register and
// standby closes it; the torch's NTC value has no base there.
TEST_F(Lm3566, Platform174GatesThePreFlashPath) {
  static u32 gateLit, gateOff;
  static u8 torchNtc;
  WithDriver([this](CStrobeLM3566* d) {
    SetPlatform(174);
    d->SetPreFlash(0x1111);
    gateLit = u32(board::HostRead(0x22BAE800Cull, 4));
    d->Standby(true);
    gateOff = u32(board::HostRead(0x22BAE800Cull, 4));
    d->SetTorch(0x1111);
    WaitMs(3);
    torchNtc = chip.Value(0x09);
    d->Standby(true);
  });
  EXPECT_EQ(gateLit, 0x41u);
  EXPECT_EQ(gateOff, 0u);
  EXPECT_EQ(torchNtc, 0x05);  // 400 mV field 4, enabled, no base
}

}  // namespace
