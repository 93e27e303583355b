// The projector module's monitor driver against the monitor chip model: the
// probe by identifier and arm state, thresholds, the OTP map read in pieces
// (and kept empty when the bus fails half way), NTC decoding and the
// resistance-temperature conversion, and the capacitance measurement.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "drivers/CAPACITY/CHollin.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/IMX303/CImageSensorIMX303.h"
#include "fwtest/board_test.h"
#include "hollin.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

CSMBusController* NewBus() {
  auto* bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
  KS_delay(0, 2);
  return bus;
}

// A layout-6 map: build 0x21, serial bytes at 0x2E, NTC block at 0x40 with
// a = +6.201e-3 (0xB0 0x72, exponent 3).
std::vector<uint8_t> MapV6() {
  std::vector<uint8_t> m(216, 0);
  m[0] = 6;
  m[0x0B] = 0x21;
  for (int i = 0; i < 11; ++i) m[0x2E + i] = uint8_t(0x10 + 7 * i);
  uint8_t const ntc[8] = {0xB0, 0x72, 0x30, 0x72, 0x00, 0x00, 0x33, 0x50};
  for (int i = 0; i < 8; ++i) m[0x40 + i] = ntc[i];
  return m;
}

std::vector<size_t> OtpReadLengths() {
  std::vector<size_t> lengths;
  for (auto const& t : chips::Bus(0).transfers)
    if (t.address == chips::HollinChip::kAddress && t.read && t.bytes.size() > 4) lengths.push_back(t.bytes.size());
  return lengths;
}

class Hollin : public fwtest::BoardTest {
 protected:
  void SetUp() override { chips::Bus(0).Attach(&chip); }
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    chips::Bus(0).Detach(&chip);
  }
  void WithDriver(std::function<void(CHollin*)> body) {
    ASSERT_TRUE(RunInTask([&] {
      CHollin* h = CHollin::IsAttached(NewBus(), "Hollin", CEnvironment::instance);
      ASSERT_NE(h, nullptr);
      body(h);
    }));
  }
  chips::HollinChip chip;
};

// The four arm states the driver knows give an object, the others none; so
// do a wrong identifier, a chip that does not answer and one without power.
TEST_F(Hollin, ProbeAcceptsKnownStatesAndRefusesTheRest) {
  struct Case {
    char const* what;
    std::function<void(chips::HollinChip&)> arrange;
    bool found;
  };
  std::vector<Case> cases;
  for (unsigned s = 0; s < 8; ++s)
    cases.push_back({"state", [s](chips::HollinChip& c) { c.SetState(s); }, s == 0 || s == 1 || s == 2 || s == 6});
  cases.push_back({"wrong id", [](chips::HollinChip& c) { c.Set32(0x3FE0, 0x015952A1); }, false});
  cases.push_back({"silent", [](chips::HollinChip& c) { c.faults.nackAddress = true; }, false});
  cases.push_back({"no power", [](chips::HollinChip& c) { c.rail = false; }, false});
  for (size_t i = 0; i < cases.size(); ++i) {
    chips::HollinChip probeChip;
    cases[i].arrange(probeChip);
    chips::Bus(0).Detach(&chip);
    chips::Bus(0).Attach(&probeChip);
    static bool found;
    ASSERT_TRUE(RunInTask([] {
      CHollin* h = CHollin::IsAttached(NewBus(), "Hollin", CEnvironment::instance);
      found = h != nullptr;
      delete h;
    })) << cases[i].what << " " << i;
    EXPECT_EQ(found, cases[i].found) << cases[i].what << " " << i;
    if (std::string(cases[i].what) == "wrong id") {
      EXPECT_TRUE(Has("Hollin: invalid chip ID 0x015952a1"));
    }
    chips::Bus(0).Detach(&probeChip);
    chips::Bus(0).Attach(&chip);
    Shutdown();
  }
}

// Unarmed: configuration written, thresholds unpacked from the three words,
// the map read as 64 + 64 + 64 + 24 bytes for layout 4; state 1 reads the
// thresholds without writing; state 2 touches nothing.
TEST_F(Hollin, ResetFollowsTheArmState) {
  std::vector<uint8_t> v4(216, 0);
  v4[0] = 4;
  v4[1] = 0x55;
  chip.SetOtp(v4);
  static u32 th[4];
  WithDriver([](CHollin* h) {
    for (u32 i = 0; i < 4; ++i) th[i] = h->Threshold(i);
  });
  EXPECT_EQ(th[0], 0x45678u);
  EXPECT_EQ(th[1], 0xF0123u);
  EXPECT_EQ(th[2], 0xABCDEu);
  EXPECT_EQ(th[3], 0x12349u);
  EXPECT_EQ(chip.Get32(0x8880), chips::HollinChip::kConfigWord);
  EXPECT_EQ(OtpReadLengths(), (std::vector<size_t>{64, 64, 64, 24}));
  Shutdown();

  for (unsigned state : {1u, 2u}) {
    chips::HollinChip armed;
    armed.SetState(state);
    chips::Bus(0).Detach(&chip);
    chips::Bus(0).Attach(&armed);
    chips::Bus(0).transfers.clear();
    WithDriver([state](CHollin* h) { EXPECT_EQ(h->Threshold(0), state == 1 ? 0x45678u : 0u); });
    EXPECT_TRUE(armed.writes.empty()) << state;
    EXPECT_TRUE(OtpReadLengths().empty()) << state;
    chips::Bus(0).Detach(&armed);
    chips::Bus(0).Attach(&chip);
    Shutdown();
  }
}

// A layout-6 map is read in three pieces; its serial and NTC block come
// from their offsets. When the bus fails after the first piece the map stays
// empty (no half map, no serial), and the next request reads it again.
TEST_F(Hollin, OtpMapIsReadWholeOrNotAtAll) {
  std::vector<uint8_t> const map = MapV6();
  chip.SetOtp(map);
  static std::string serial;
  static float a, b, c;
  static u8 build;
  WithDriver([](CHollin* h) {
    serial = h->GetTarloSN(nullptr);
    h->NtcGet(&a, &b, &c);
    build = h->GetTarloBuild();
  });
  EXPECT_EQ(OtpReadLengths(), (std::vector<size_t>{64, 64, 64}));
  char expected[18] = {};
  CImageSensorIMX303::getSensorSerialNumStringUT(expected, 18, map.data() + 0x2E);
  EXPECT_EQ(serial, expected);
  EXPECT_NEAR(a, 0.006201f, 1e-7);
  EXPECT_NEAR(b, -0.006201f, 1e-7);
  EXPECT_EQ(c, 0.0f);
  EXPECT_EQ(build, 0x21);
  Shutdown();

  chips::Bus(0).transfers.clear();
  chip.onRead = [this](uint16_t reg) {
    if (reg == 0x4000 + 63) chip.faults.nackAddress = true;
  };
  static u8 first;
  WithDriver([this](CHollin* h) {
    first = h->OTPDataGet(nullptr)[0];
    serial = h->GetTarloSN(nullptr);
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(serial, "");
  // The probe itself found the chip before the fault; now it answers again.
  Shutdown();
}

// The NTC mantissa, sign and exponent; the calibrated conversion both ways,
// and -1000 for an unusable calibration or no resistance at all.
TEST_F(Hollin, NtcCalibrationAndConversion) {
  struct {
    uint8_t hi, lo;
    unsigned e;
    float value;
  } const coefficients[] = {{0xB0, 0x72, 3, 0.006201f}, {0x30, 0x72, 3, -0.006201f}, {0x80, 0x00, 9, 0.0f},
                            {0x80, 0x02, 0, 1.0f},       {0xFF, 0xFF, 0, 1.6383f}};
  for (auto const& k : coefficients) EXPECT_NEAR(CHollin::NtcCoefficient(k.hi, k.lo, k.e), k.value, 1e-6) << int(k.hi);

  static float zero, at10k, at25, at51, equalAB, noOhms;
  WithDriver([](CHollin* h) {
    zero = h->TemperatureCal(10000);
    // The nominal thermistor: 10 kOhm at 25 C, B = 3435 K.
    double const a = 1 / 298.15 - std::log(10000.0) / 3435, b = 1 / 3435.0;
    h->SpecialFn(3, u64(i64(std::llround(a * 1e8))), u64(i64(std::llround(b * 1e8))), 0);
    at10k = h->TemperatureCal(10000);
    at25 = h->TemperatureCal(25.0f);
    at51 = h->TemperatureCal(51.0f);
    noOhms = h->TemperatureCal(0);
    h->SpecialFn(3, 5, 5, 0);
    equalAB = h->TemperatureCal(10000);
  });
  EXPECT_EQ(zero, -1000.0f);
  EXPECT_NEAR(at10k, 25.0f, 0.002f);
  EXPECT_NEAR(at25, 25.0f, 0.002f);
  EXPECT_NEAR(at51, 51.0f, 0.02f);
  EXPECT_EQ(noOhms, -1000.0f);
  EXPECT_EQ(equalAB, -1000.0f);
}

// The count the chip latches gives the module's capacitance; starting only
// polls nothing; collecting reads the done bit once; a bricked chip times
// out with an error; armed state 1 measures nothing; state 6 measures with
// the command words.
TEST_F(Hollin, CapacitanceMeasurement) {
  chip.capacitancePf = 2345.0;
  static u32 measured, started, collected, bricked;
  static size_t pollsAfterStart;
  WithDriver([this](CHollin* h) {
    measured = h->Capacitance(CHollin::kMeasureAndWait);
    size_t const before = chips::Bus(0).transfers.size();
    started = h->Capacitance(CHollin::kMeasureStart);
    pollsAfterStart = chips::Bus(0).transfers.size() - before;
    KS_delay(0, 5);
    collected = h->Capacitance(CHollin::kMeasureCollect);
    h->DbgLevelSet(10);
    chip.bricked = true;
    bricked = h->Capacitance(CHollin::kMeasureAndWait);
  });
  double const unit = chip.CountUnit();
  EXPECT_NEAR(measured, 2345.0, unit + 1);
  EXPECT_EQ(started, 0u);
  EXPECT_EQ(pollsAfterStart, 2u);  // the two start writes
  EXPECT_NEAR(collected, 2345.0, unit + 1);
  EXPECT_EQ(bricked, 0u);
  EXPECT_TRUE(Has("capacitance measurement timeout. Bricked?"));
  Shutdown();

  struct {
    uint32_t status;
    bool measures;
  } const armed[] = {{0x2, false}, {0xC, true}};
  for (auto const& k : armed) {
    chips::HollinChip a;
    a.SetStatus(k.status);
    a.capacitancePf = 900.0;
    chips::Bus(0).Detach(&chip);
    chips::Bus(0).Attach(&a);
    static u32 value;
    WithDriver([](CHollin* h) { value = h->Capacitance(CHollin::kMeasureAndWait); });
    if (k.measures)
      EXPECT_NEAR(value, 900.0, a.CountUnit() + 1);
    else
      EXPECT_EQ(value, 0u);
    EXPECT_EQ(a.measurementsStarted, k.measures ? 2u : 0u) << k.status;  // construction's and ours
    chips::Bus(0).Detach(&a);
    chips::Bus(0).Attach(&chip);
    Shutdown();
  }
}

// The host's factory copy replaces the start of the map; the serial stays
// as decoded; more than the map holds is cut to its size.
TEST_F(Hollin, HostCopyReplacesTheMapStart) {
  chip.SetOtp(MapV6());
  static std::string before, after;
  static u8 b0, b9, b10, b215;
  WithDriver([](CHollin* h) {
    before = h->GetTarloSN(nullptr);
    u8 copy[300];
    for (int i = 0; i < 300; ++i) copy[i] = u8(0xA0 + i);
    h->SetTarloParams(copy, 10);
    u8 const* m = h->OTPDataGet(nullptr);
    b0 = m[0];
    b9 = m[9];
    b10 = m[10];
    h->SetTarloParams(copy, 300);
    b215 = h->OTPDataGet(nullptr)[215];
    after = h->GetTarloSN(nullptr);
  });
  EXPECT_EQ(b0, 0xA0);
  EXPECT_EQ(b9, 0xA9);
  EXPECT_EQ(b10, 0x00);
  EXPECT_EQ(b215, u8(0xA0 + 215));
  EXPECT_EQ(after, before);
  EXPECT_TRUE(Has("read from FDR Build: C"));
}

}  // namespace
