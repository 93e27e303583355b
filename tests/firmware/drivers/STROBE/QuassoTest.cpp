// The structured-light projector driver against the projector chip and
// module monitor models on one bus: the probe, the cached write path, arming
// and firing at the mode's currents, standby, watchdog and permission, the
// protection sequence, context A's registers, limits and the pulse budget.
#include <string>
#include <vector>

#include "StrobeFixture.h"
#include "drivers/STROBE/CStrobeQuasso.h"
#include "hollin.h"
#include "quasso.h"

namespace {

using strobetest::NewBus;
using strobetest::WaitMs;

size_t WritesTo(chips::RegisterChip const& chip, uint16_t reg) {
  size_t n = 0;
  for (auto const& w : chip.writes) n += w.first == reg ? 1 : 0;
  return n;
}

class Quasso : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    chips::Bus(0).Attach(&chip);
    chips::Bus(0).Attach(&monitor);
  }
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    chips::Bus(0).Detach(&chip);
    chips::Bus(0).Detach(&monitor);
  }
  void WithDriver(std::function<void(CStrobeQuasso*)> body) {
    ASSERT_TRUE(RunInTask([&] {
      auto* q = static_cast<CStrobeQuasso*>(CStrobeQuasso::IsAttached(NewBus(), "Proj", CEnvironment::instance, 3));
      ASSERT_NE(q, nullptr);
      q->DbgLevelSet(10);
      body(q);
    }));
  }
  // Permitted, the given mode applied and the chip armed and ready.
  static void Arm(CStrobeQuasso* q, eStrobeType type, u32 level) {
    q->AllowOn();
    q->ProjectorModeControl(type, 0, level, 0, nullptr);
    q->LEDTorchControl(u32(2));
    WaitMs(1);
  }
  chips::QuassoChip chip;
  chips::HollinChip monitor;
};

// Ids and versions the driver takes and those it refuses, a silent and an
// unpowered chip (the bus logs the unanswered address), and the module
// monitor's part in the hardware version.
TEST_F(Quasso, ProbeTakesKnownChipsOnly) {
  struct Case {
    char const* what;
    uint16_t id;
    uint8_t version;
    bool withMonitor, silent;
    bool found;
    char const* line;
    bool unpowered = false;
  };
  std::vector<Case> const cases = {
      {"0x01B6 any version", 0x01B6, 0x37, true, false, true, nullptr},
      {"0x00B6 version 0x10", 0x00B6, 0x10, true, false, true, nullptr},
      {"0x00B6 version 0x11", 0x00B6, 0x11, true, false, false, "Unsupported Quasso version 00b611"},
      {"other id", 0x02B6, 0x10, true, false, false, "Unrecognized Quasso DEVID 02b610"},
      {"silent", 0x01B6, 0x10, true, true, false, "NACK"},
      {"unpowered", 0x01B6, 0x10, true, false, false, "NACK", true},
      {"no monitor", 0x01B6, 0x10, false, false, true, "Proj: Unsupported PROJ HW version 0"},
  };
  for (auto const& c : cases) {
    chips::QuassoChip probeChip(c.id, c.version);
    probeChip.faults.nackAddress = c.silent;
    probeChip.rail = !c.unpowered;
    chips::Bus(0).Detach(&chip);
    if (!c.withMonitor) chips::Bus(0).Detach(&monitor);
    chips::Bus(0).Attach(&probeChip);
    static bool found;
    ASSERT_TRUE(RunInTask([] {
      CStrobeDriver* d = CStrobeQuasso::IsAttached(NewBus(), "Proj", CEnvironment::instance, 3);
      found = d != nullptr;
      delete d;
    })) << c.what;
    EXPECT_EQ(found, c.found) << c.what;
    if (c.line != nullptr) {
      EXPECT_TRUE(Has(c.line)) << c.what;
    }
    chips::Bus(0).Detach(&probeChip);
    chips::Bus(0).Attach(&chip);
    if (!c.withMonitor) chips::Bus(0).Attach(&monitor);
    Shutdown();
  }
}

// A first-generation module (0x00B6, revision 1: version 0x101) is refused.
TEST_F(Quasso, FirstGenerationModuleIsRefused) {
  chips::QuassoChip old(0x00B6, 0x10);
  old.Set(0xEF, 0x01);
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Attach(&old);
  static bool found;
  ASSERT_TRUE(RunInTask([] {
    CStrobeDriver* d = CStrobeQuasso::IsAttached(NewBus(), "Proj", CEnvironment::instance, 3);
    found = d != nullptr;
    delete d;
  }));
  EXPECT_FALSE(found);
  EXPECT_TRUE(Has("Proj: Unsupported PROJ HW version 101"));
  chips::Bus(0).Detach(&old);
  chips::Bus(0).Attach(&chip);
}

// Cached registers are written once per value, the arm register every
// time; a batch the bus refuses drops the cache so the value is sent again.
TEST_F(Quasso, WriteCacheSendsChangesOnlyAndForgetsOnARefusedBatch) {
  static size_t same, arm, afterRefusal;
  WithDriver([this](CStrobeQuasso* q) {
    WaitMs(2);  // the set-up's queued writes are out
    size_t const b4b = WritesTo(chip, 0x4B), b2e = WritesTo(chip, 0x2E);
    q->OneByteUpdateQueue(0x4B, 0x21);
    q->OneByteUpdateQueue(0x4B, 0x21);
    q->OneByteUpdateQueue(0x2E, 0x00);
    q->OneByteUpdateQueue(0x2E, 0x00);
    WaitMs(2);
    same = WritesTo(chip, 0x4B) - b4b;
    arm = WritesTo(chip, 0x2E) - b2e;
    // Another user's batch too big for the FIFO is pending: the next
    // trigger refuses everything, the driver's write with it.
    CSMBusController* bus = q->BusControllerGet();
    static u8 const block[100] = {};
    u8 const sub = 0;
    bus->EnqueueWrite(0x70, &sub, 1, block, sizeof block, 100);
    bus->EnqueueWrite(0x70, &sub, 1, block, sizeof block, 100);
    q->OneByteUpdateQueue(0x4B, 0x22);
    WaitMs(2);
    size_t const refused = WritesTo(chip, 0x4B);
    q->OneByteUpdateQueue(0x4B, 0x22);
    WaitMs(2);
    afterRefusal = WritesTo(chip, 0x4B) - refused;
  });
  EXPECT_EQ(same, 1u);
  EXPECT_EQ(arm, 2u);
  EXPECT_EQ(afterRefusal, 1u);
  EXPECT_EQ(chip.Value(0x4B), 0x22);
}

// Armed in a pattern mode the chip reports ready and each strobe lights the
// emitters at the mode's current; standby disarms and dark; the budget of
// channel 1 at 2940 and 30 frames per second is 73.
TEST_F(Quasso, ArmFireAndStandby) {
  static u32 readyState, budget, count;
  static bool firing, flood;
  static double lit1, litAfterStandby;
  static u32 modeCurrentAfterStandby;
  static board::Time armToReady;
  WithDriver([this](CStrobeQuasso* q) {
    q->AllowOn();
    q->ProjectorModeControl(5, 0, 255, 0, nullptr);
    board::Time const t0 = board::Now();
    q->LEDTorchControl(u32(2));
    while (q->ProjectorState(false, nullptr) != 3 && board::Now() - t0 < 20 * board::kMillisecond) KS_delay(0, 1);
    armToReady = board::Now() - t0;
    readyState = q->ProjectorState(false, nullptr);
    chip.StrobeSignal(true);
    lit1 = chip.Current(1);
    chip.StrobeSignal(false);
    count = q->StrobePulseCountGet(true);
    firing = q->ProjectorIsFiring(30 * 256, &flood, &budget);
    q->Standby(false);
    WaitMs(1);
    chip.StrobeSignal(true);
    litAfterStandby = chip.Current(1);
    chip.StrobeSignal(false);
    modeCurrentAfterStandby = q->GetCurrentProjectorMode()->word[3];
  });
  EXPECT_EQ(readyState, 3u);
  EXPECT_NEAR(lit1, 1529.0, 9.86);
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(firing);
  EXPECT_FALSE(flood);
  EXPECT_EQ(budget, 73u);
  EXPECT_EQ(litAfterStandby, 0.0);
  EXPECT_EQ(modeCurrentAfterStandby, 0u);
  ASSERT_EQ(chip.pulses.size(), 1u);
  EXPECT_LT(armToReady, 5 * board::kMillisecond);
  std::printf("armed pattern pulse: %.1f mA on channel 1, budget %u pulses at 30 fps, ready %.2f ms after arming\n",
              lit1, budget, double(armToReady) / double(board::kMillisecond));
}

// Refused torch calls disarm: an expired watchdog, no permission, and a
// locked driver; a fault on the chip puts the emitters out within the pulse.
TEST_F(Quasso, RefusalsAndFaultsLeaveTheEmittersDark) {
  static bool firingAfterExpiry;
  static double litExpired, litDenied, litLocked, litAfterFault;
  static u32 faultState;
  static u64 errorWord;
  static ProjectorError errors;
  WithDriver([this](CStrobeQuasso* q) {
    Arm(q, 5, 255);
    q->SetWDTInterval(2);
    WaitMs(4);
    q->LEDTorchControl(u32(2));
    WaitMs(1);
    firingAfterExpiry = q->ProjectorIsFiring(30 * 256, nullptr, nullptr);
    chip.StrobeSignal(true);
    litExpired = chip.Current(1);
    chip.StrobeSignal(false);
    q->SetWDTInterval(0);

    q->DenyOn();
    q->LEDTorchControl(u32(2));
    WaitMs(1);
    chip.StrobeSignal(true);
    litDenied = chip.Current(1);
    chip.StrobeSignal(false);

    Arm(q, 5, 255);
    chip.StrobeSignal(true);
    chip.Inject(chips::QuassoChip::Fault::kShortEmitter);
    litAfterFault = chip.Current(1);
    chip.StrobeSignal(false);
    faultState = q->ProjectorState(false, nullptr);
    errorWord = q->SpecialFnWide(3, 1, 0, 0);
    q->GetProjectorErrors(&errors);

    q->LockDown();
    q->AllowOn();
    q->LEDTorchControl(u32(2));
    WaitMs(1);
    chip.StrobeSignal(true);
    litLocked = chip.Current(1);
    chip.StrobeSignal(false);
  });
  EXPECT_FALSE(firingAfterExpiry);
  EXPECT_EQ(litExpired, 0.0);
  EXPECT_TRUE(Has("Proj: PROJECTOR WDT EXPIRED."));
  EXPECT_EQ(litDenied, 0.0);
  EXPECT_TRUE(Has("Proj: PROJECTOR ON DENIED."));
  EXPECT_EQ(litAfterFault, 0.0);
  EXPECT_EQ(faultState, 4u);
  // The latched error query: the five fault bytes from bit 63 down, then
  // the CC, 0xF0 and chip state bytes.
  u64 packed = 0;
  for (u8 f : {errors.faults[0], errors.faults[1], errors.faults[2], errors.faults[3], errors.faults[4]})
    packed = packed << 8 | f;
  packed = packed << 24 | u64(errors.state[0]) << 16 | u64(errors.state[1]) << 8 | errors.state[2];
  EXPECT_NE(errorWord >> 24, 0u);
  EXPECT_EQ(errorWord, packed);
  EXPECT_TRUE(Has("Fault Status: 0x"));
  EXPECT_EQ(litLocked, 0.0);
}

// A chip that stops answering: unarmed, the driver only logs the failed
// read; armed (it would fire on every strobe, out of the driver's reach) the
// first unanswered read gives it up: not firing in the driver's view, the
// loss reported until the next reset, the state bytes all ones.
TEST_F(Quasso, ArmedChipThatStopsAnsweringIsGivenUp) {
  static bool lostUnarmed, lostArmed, firingAfter, lostAfterReset;
  static ProjectorError lost, reset;
  WithDriver([this](CStrobeQuasso* q) {
    chip.faults.nackAddress = true;
    q->StrobePulseCountGet(true);
    lostUnarmed = q->ControlLost();
    chip.faults.nackAddress = false;
    Arm(q, 5, 255);
    chip.faults.nackAddress = true;
    q->StrobePulseCountGet(true);
    lostArmed = q->ControlLost();
    firingAfter = q->ProjectorIsFiring(30 * 256, nullptr, nullptr);
    q->GetProjectorErrors(&lost);
    chip.faults.nackAddress = false;
    q->Reset();
    lostAfterReset = q->ControlLost();
    q->GetProjectorErrors(&reset);
  });
  EXPECT_FALSE(lostUnarmed);
  EXPECT_TRUE(lostArmed);
  EXPECT_FALSE(firingAfter);
  EXPECT_TRUE(Has("Proj: armed chip not answering (read of 08)"));
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(lost.state[i], 0xFF) << i;
    EXPECT_EQ(reset.state[i], 0x00) << i;
  }
  EXPECT_FALSE(lostAfterReset);
}

// Protection: the first mode passes, then ten frames without current, then
// one reduced pulse (entry 6, 394 mA), and again.
TEST_F(Quasso, ProtectionModeSequence) {
  static std::vector<u32> seq;
  WithDriver([](CStrobeQuasso* q) {
    q->EnterProtectionMode(true, 0);
    ProjectorMode m = CStrobeQuasso::kDefaultModeTable[1];
    for (int f = 0; f < 23; ++f) {
      q->ProjectorModeControl(&m);
      seq.push_back(q->GetCurrentProjectorMode()->word[3]);
    }
  });
  std::vector<u32> expected = {1529};
  for (int i = 0; i < 10; ++i) expected.push_back(0);
  expected.push_back(394);
  for (int i = 0; i < 10; ++i) expected.push_back(0);
  expected.push_back(394);
  EXPECT_EQ(seq, expected);
}

// Context A on the chip: delay, auxiliary channel and its enable, current
// codes; currents past the chip's limits are brought down to them.
TEST_F(Quasso, ContextReachesTheChipWithinItsLimits) {
  static u32 max0, max2;
  WithDriver([](CStrobeQuasso* q) {
    max0 = q->MaxCurrentGet(0);
    max2 = q->MaxCurrentGet(2);
    q->AllowOn();
    ProjectorMode m = CStrobeQuasso::kDefaultModeTable[3];  // channels 1 and 0
    m.word[4] = 100;                                         // 100 us delay
    m.word[12] = 45;                                         // auxiliary channel 3
    m.word[6] = 3000;                                        // past channel 0's limit
    q->ProjectorModeControl(&m);
    q->LEDTorchControl(u32(1));
    WaitMs(2);
  });
  EXPECT_EQ(max0, 1578u);  // OTP code 160
  EXPECT_EQ(max2, 1909u);  // OTP code 240
  EXPECT_EQ(chip.Value(0x57), 0xB0);
  EXPECT_EQ(chip.Value(0x58), 0x04);
  EXPECT_EQ(chip.Value(0x59) & 0x0F, 0);
  EXPECT_EQ(chip.Value(0xE0), 9);
  EXPECT_EQ(chip.Value(0x48), 0x20);
  EXPECT_NEAR(chip.Programmed(0), 1578.0, 9.86);
  EXPECT_NEAR(chip.Programmed(1), 1529.0, 9.86);
  EXPECT_EQ(chip.Value(0x49), 0x03);  // channels 0 and 1
  EXPECT_TRUE(Has("Proj: iout0 3000 - max0 1578"));
}

// A channel-2 limit code below the step's offset gives no current, not a
// wrapped difference; the NVM copy refuses offsets past its end.
TEST_F(Quasso, LimitCodeBelowOffsetAndNvmBounds) {
  chip.Set(0xE7, 0x50);  // code 2 = 5
  chip.Set(0xE8, 0x00);
  static u32 max2, inRange, pastEnd, wrapped;
  WithDriver([](CStrobeQuasso* q) {
    max2 = q->MaxCurrentGet(2);
    u8 buffer[64];
    inRange = q->NVMDataGet(0, 10, buffer, 60);
    pastEnd = q->NVMDataGet(0, 100, buffer, 100);
    wrapped = q->NVMDataGet(0, 0xFFFFFFF0u, buffer, 0x20);
  });
  EXPECT_EQ(max2, 0u);
  EXPECT_EQ(inRange, 54u);
  EXPECT_EQ(pastEnd, 0u);
  EXPECT_EQ(wrapped, 0u);
}

// Emitter variants and calibration, the module serial through the monitor,
// the ratings record and refusals of out-of-range debug and OTP pages.
TEST_F(Quasso, CalibrationSerialAndRatingsRecord) {
  static u32 korsoWidth, korsoCurrent, melissCurrent, pageResult, limitAfterBadIndex;
  static int shortBuffer, fullBuffer;
  static char text[18];
  static size_t pageWrites;
  static struct {
    u16 specClass, hwVersion;
    u32 maxCurrentMa[5], calCurrentMa[5];
    u32 specConstA, reserved, calPulseWidth;
    u32 specConstB[6];
    u16 buildLetter;
  } spec;
  WithDriver([this](CStrobeQuasso* q) {
    u32 const cal[3] = {0, 0, 40000};
    q->SetCalCurrents(cal);  // MELISS: 40000 x 25 uA
    melissCurrent = q->CalCurrent2Get();
    q->SetMelissSN("ABCDEFGHIJKJYKY0123");
    korsoWidth = q->CalPulseWidthGet();
    korsoCurrent = q->CalCurrent2Get();
    q->SetCalCurrents(cal);  // KORSO keeps its own
    shortBuffer = q->GetSerialNumberString(text, 10);
    fullBuffer = q->GetSerialNumberString(text, sizeof text);
    q->GetProjectorSpec(&spec);
    size_t const before = WritesTo(chip, 0x24);
    pageResult = q->ChangeOTPPage(2);
    WaitMs(1);
    pageWrites = WritesTo(chip, 0x24) - before;
    u32 const limit = q->MaxCurrentGet(0);
    q->SpecialFn(1, 0xDEADBEEF, 5, 7);
    limitAfterBadIndex = q->MaxCurrentGet(0) == limit ? 1 : 0;
  });
  EXPECT_EQ(melissCurrent, 1000000u);
  EXPECT_EQ(korsoWidth, 2500u);
  EXPECT_EQ(korsoCurrent, 1754000u);
  EXPECT_EQ(shortBuffer, 1);
  EXPECT_EQ(fullBuffer, 0);
  EXPECT_EQ(std::string(text).size(), 17u);
  EXPECT_EQ(spec.hwVersion, 0x202);
  EXPECT_EQ(spec.calCurrentMa[2], 1754u);
  EXPECT_EQ(spec.calPulseWidth, 2500u);
  EXPECT_EQ(spec.specConstB[0], 7u);
  EXPECT_EQ(spec.specConstB[1], 141000u);
  EXPECT_EQ(pageResult, 1u);
  EXPECT_EQ(pageWrites, 0u);
  EXPECT_EQ(limitAfterBadIndex, 1u);
}

TEST(QuassoTables, ClockVoltageAndCurrentCodes) {
  struct {
    u32 kind, value;
    bool found;
    u8 code;
  } const cases[] = {{0, 12000000, true, 96}, {0, 27500000, false, 0xAA}, {0, 5000000, true, 48},
                     {1, 1100, true, 6},      {1, 849, true, 0},          {1, 2350, false, 0xAA}};
  for (auto const& c : cases) {
    u8 code = 0xAA;
    EXPECT_EQ(CStrobeQuasso::LUTSearch(c.kind, c.value, &code), c.found) << c.value;
    EXPECT_EQ(code, c.code) << c.value;
  }
}

}  // namespace
