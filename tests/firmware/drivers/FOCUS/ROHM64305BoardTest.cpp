// The ROHM64305 against its chip model: found through the focus list (and
// told from the ROHM64303 that shares its addresses), refused without its
// sensors, with another identity, without power or when it does not answer;
// its reset's register images; the focus window and parking; a move that
// settles; the position estimate reading back the modelled lens; open-loop,
// velocity open-loop and closed-loop moves; the coil temperature; a sensor
// port that stops answering mid-loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "FocusSupport.h"
#include "drivers/FOCUS/CAutoFocusROHM64305.h"
#include "fwtest/board_test.h"
#include "rohm_actuators.h"

namespace {

using R64305 = fwtest::BoardTest;
using focustest::Info;
using focustest::NewBus;

void Attach(chips::ROHM64305Chip& chip) {
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
}

void Detach(chips::ROHM64305Chip& chip) {
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
}

// A calibration matching the chip model: the sensors read 8 counts a micron
// from mid-travel (150 um), the coil moves the lens 300 / 2047 um a code.
constexpr double kMid = 150.0;
constexpr float kCodesPerMa = 7.3107142f;
float UmPerMa() { return float(300.0 / 2047.0) * kCodesPerMa; }

sApsCalData Calibration() {
  sApsCalData c;
  memset(&c, 0, sizeof c);
  float s = UmPerMa();
  c.cameraBuild = 64;
  c.APS_Delta_C0 = float(kMid), c.APS_Delta_C1 = 0.125f;
  c.APS_Lin_C0 = float(kMid), c.APS_Lin_C1 = 0.125f;
  c.pAps_B_zPos = float(kMid);
  c.vcmSensitivity = s, c.vcmSensitivityInv = 1.0f / s, c.vcmSensitivityHP = s;
  c.aps_vcm_c0_ummA = float(kMid), c.aps_vcm_c1_ummA = s;
  c.aps_vcm_c0_mAum = float(-kMid) / s, c.aps_vcm_c1_mAum = 1.0f / s;
  c.aps_vcm_d1_Delta = 1.0f / s;
  c.afResFrequency = 100.0f;
  c.apsCurrentBiasReg = 0x0123, c.afeOffsetReg = 0x0456, c.afeOffsetRegC = 0x0789;
  return c;
}

CAutoFocusROHM64305* NewAps(u16 variant = 9) {
  auto* af = new CAutoFocusROHM64305("CamAutoFocus", CEnvironment::instance, NewBus(), variant);
  sApsCalData c = Calibration();
  af->APSCalibrationDataSet(&c);
  af->Reset();
  af->Standby(false);
  af->GravityZSet(1.0f);  // the model has no sag
  return af;
}

struct Found {
  int id = -1;
  u16 variant = 0;
  u32 errors = 0;
};

Found Discover(fwtest::BoardTest& t, u16 code = 0xFFFF) {
  static Found f;
  static u16 c;
  f = Found{}, c = code;
  EXPECT_TRUE(t.RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        focustest::InfoBuffer info = Info(1, c);
        CAutoFocusDevice* d = nullptr;
        AutoFocusDiscover(0, "CamAutoFocus", focusArray, 0, bus, info.get(), CEnvironment::instance, &d);
        f.errors = bus->ErrorCountGet();
        if (d == nullptr) return;
        f.id = d->IDGet();
        if (f.id == 0x64305) f.variant = static_cast<CAutoFocusROHM64305*>(d)->VariantGet();
      },
      {}, 10 * board::kSecond));
  return f;
}

TEST_F(R64305, FoundThroughTheListWithEitherVariant) {
  for (uint8_t variant : {9, 5}) {
    SCOPED_TRACE(int(variant));
    chips::ROHM64305Chip chip(variant);
    Attach(chip);
    Found f = Discover(*this);
    EXPECT_EQ(f.id, 0x64305);
    EXPECT_EQ(f.variant, variant);
    EXPECT_EQ(f.errors, 0u);
    Detach(chip);
    Shutdown();
  }
}

// Each refusal leaves no driver and the bus's error count where it was (the
// probe called directly: later probes of the list count errors of their own).
TEST_F(R64305, RefusedWithoutSensorsAnotherIdentityPowerOrAnswer) {
  enum Fault { kNoSensors, kIdentity, kNoPower, kNack, kControlNack };
  for (Fault fault : {kNoSensors, kIdentity, kNoPower, kNack, kControlNack}) {
    SCOPED_TRACE(int(fault));
    chips::ROHM64305Chip chip(fault == kIdentity ? 7 : 9);
    chips::Bus(0).Attach(&chip);
    if (fault != kNoSensors) chips::Bus(0).Attach(&chip.stream);
    if (fault == kNoPower) chip.rail = false;
    if (fault == kNack) chip.stream.faults.nackAddress = true;
    if (fault == kControlNack) chip.faults.nackAddress = true;  // the sensors answer, the identity read fails
    static CAutoFocusDevice* d;
    static u32 errors;
    ASSERT_TRUE(RunInTask([] {
      CSMBusController* bus = NewBus();
      focustest::InfoBuffer info = Info(1, 0xFFFF);
      d = CAutoFocusROHM64305::IsAttached(bus, "CamAutoFocus", CEnvironment::instance, info.get(), 0);
      errors = bus->ErrorCountGet();
    }));
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(errors, 0u);
    chips::Bus(0).Detach(&chip);
    chips::Bus(0).Detach(&chip.stream);
    Shutdown();
  }
}

TEST_F(R64305, ResetWritesTheRegisterImagesOfEachVariant) {
  struct Row {
    uint8_t variant;
    std::vector<std::pair<uint8_t, uint16_t>> want;
  };
  std::vector<Row> const rows = {
      {9,
       {{0x3D, 0x0400},
        {0x04, 0x4123},
        {0x10, 0x0456},
        {0x12, 0x0789},
        {0x13, 0x0505},
        {0x14, 0x0115},
        {0x16, 0x0115},
        {0x17, 0x4316},
        {0x40, 0x0001},
        {0x41, 0x00FF},
        {0x42, 0x0001},
        {0x06, 0x02AF},
        {0x03, 0x0400}}},
      {5,
       {{0x02, 0x0301},
        {0x3D, 0x0000},
        {0x14, 0x0133},
        {0x16, 0x0000},
        {0x40, 0x0003},
        {0x41, 0x0428},
        {0x06, 0x02AF}}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(int(row.variant));
    static chips::ROHM64305Chip* chip;
    chip = new chips::ROHM64305Chip(row.variant);
    Attach(*chip);
    static u16 variant;
    variant = row.variant;
    ASSERT_TRUE(RunInTask([] {
      CAutoFocusROHM64305 af("CamAutoFocus", CEnvironment::instance, NewBus(), variant);
      sApsCalData c = Calibration();
      af.APSCalibrationDataSet(&c);
      EXPECT_EQ(af.Reset(), 0);
      EXPECT_EQ(af.HwRevisionGet(), 0x00C1);
      KS_delay(0, 2);
    }));
    for (auto const& [reg, value] : row.want) EXPECT_EQ(chip->Value(reg), value) << "register " << int(reg);
    Detach(*chip);
    delete chip;
    Shutdown();
  }
}

// Version 0xB0 gets no configuration; version 0 also turns every move's
// write into the refusal.
TEST_F(R64305, OldHardwareIsRefused) {
  static chips::ROHM64305Chip chip(9, 0);
  Attach(chip);
  static u8 supported;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64305 af("CamAutoFocus", CEnvironment::instance, NewBus(), 9);
    af.Reset();
    supported = af.HwSupportedGet();
    af.Standby(false);
    af.MoveToPosition(200);
    KS_delay(0, 2);
  }));
  EXPECT_EQ(supported, 0);
  EXPECT_TRUE(Has("CAutoFocusROHM64305 line 383 ERROR: deprecated hardware.  This device is not supported"));
  EXPECT_TRUE(Has("CAutoFocusROHM64305 line 797 ERROR: deprecated hardware.  This device is not supported"));
  EXPECT_EQ(chip.Value(0x13), 0);
  EXPECT_TRUE(chip.codes.empty());
  Detach(chip);
}

// The logical window, the gravity window's ends, the current-source switch
// with ringing control, parking and unparking.
TEST_F(R64305, WindowsCurrentSourceAndParking) {
  static chips::ROHM64305Chip chip;
  Attach(chip);
  static std::vector<uint16_t> codes, control;
  static u16 g[4];
  static int unpark[2], park[2];
  static u32 delay;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64305 af("CamAutoFocus", CEnvironment::instance, NewBus(), 9);
    af.Reset();
    af.Standby(false);
    sApsCalData c = Calibration();
    c.macroLimitDistance = 100.0f, c.EFL = 4 << 16, c.infdPeak = 300, c.mcupPeak = 1700;
    c.linear_zLaser_BottomLin = 100 * 256;
    af.APSCalibrationDataSet(&c);
    chip.codes.clear();
    af.MoveToPosition(255);
    af.MoveToPosition(999);  // past the macro end: the macro end
    af.UpdateZGravity(1.0f, false);
    af.GravityLimitsGet(&g[2], &g[3]);
    af.UpdateZGravity(-1.0f, false);
    af.GravityLimitsGet(&g[0], &g[1]);
    u16 inf, mac;
    af.DacLimitsGet(&inf, &mac);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], mac);
    EXPECT_EQ(g[2], inf);
    EXPECT_EQ(g[3], 2047);
    EXPECT_GT(inf, 0);
    EXPECT_LT(mac, 2047);
    af.UpdateZGravity(1.0f, false);
    af.MoveToPosition(0);  // the window's lower end
    EXPECT_EQ(af.FocusDriveGet(), inf);
    size_t before = chip.writes.size();
    af.EnableAFRingingControlSet(false);
    af.FocusISRCEnableSet(true);  // ringing control off: stays off
    EXPECT_EQ(af.IsrcOnGet(), 0);
    af.EnableAFRingingControlSet(true);
    KS_delay(0, 2);
    for (size_t i = before; i < chip.writes.size(); ++i)
      if (chip.writes[i].first == 0x02) control.push_back(chip.writes[i].second);
    unpark[0] = af.StandbyToInfinity(&delay);
    unpark[1] = af.StandbyToInfinity(&delay);
    af.MoveToPosition(100);
    park[0] = af.InfinityToStandby(nullptr);
    park[1] = af.InfinityToStandby(nullptr);
    KS_delay(0, 2);
    codes = chip.codes;
  }));
  EXPECT_EQ(control, (std::vector<uint16_t>{0x0101, 0x0101, 0x0301}));
  ASSERT_GE(codes.size(), 5u);
  EXPECT_EQ(codes[0], 2040);
  EXPECT_EQ(codes[1], 2040);
  EXPECT_EQ(unpark[0], 0);
  EXPECT_EQ(unpark[1], 1);
  EXPECT_EQ(delay, 1000000u);
  EXPECT_EQ(park[0], 1);
  EXPECT_EQ(park[1], 1);
  EXPECT_EQ(codes.back(), 1024);
  EXPECT_EQ(chip.Value(0x3E), 0);
  Detach(chip);
}

// A logical move from the parked lens settles inside 2 % of the stroke within
// the driver's settling time.
TEST_F(R64305, AMoveSettlesWithinTheSettlingTime) {
  static chips::ROHM64305Chip chip;
  Attach(chip);
  static u32 settling;
  static board::Time settled;
  static double at, target;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64305* af = NewAps();
    KS_delay(0, 100);
    af->MoveToPosition(200);
    settling = af->SettlingTimeGet();
    KS_delay(0, settling / 1000);
    at = chip.lens.Position();
    target = chip.lens.Target();
    settled = chip.lens.SettlingTime(0.02 * chip.lens.strokeUm);
    delete af;
  }));
  EXPECT_EQ(chip.codes.back(), 1024);  // parked at the end
  EXPECT_NEAR(at, target, 0.02 * chip.lens.strokeUm);
  EXPECT_LE(settled, board::Time(settling) * board::kMicrosecond);
  RecordProperty("settling_us", int(settled / board::kMicrosecond));
  std::printf("ROHM64305 logical move settles within 2 %% of stroke in %lld us\n",
              (long long)(settled / board::kMicrosecond));
  Detach(chip);
}

// Open-loop moves across the travel: the lens goes where the voice-coil
// model puts it and the estimate reads the modelled position back, also with
// the coil's own field on the sensors, which the calibration removes.
TEST_F(R64305, EstimateReadsBackTheModelledPosition) {
  for (double bz : {0.0, 0.05}) {
    SCOPED_TRACE(bz);
    static chips::ROHM64305Chip* chip;
    chip = new chips::ROHM64305Chip();
    chip->bzPerCode = bz;
    Attach(*chip);
    static std::vector<double> want, model, estimate;
    static double coupling;
    coupling = bz;
    want = {30, 90, 150, 210, 270};
    model.clear(), estimate.clear();
    ASSERT_TRUE(RunInTask([] {
      auto* af = new CAutoFocusROHM64305("CamAutoFocus", CEnvironment::instance, NewBus(), 9);
      sApsCalData c = Calibration();
      // Both sensors see the coil's field alike: the difference cancels it.
      c.Bz_emCoupling_n_Delta = c.Bz_emCoupling_p_Delta = 0.0f;
      af->APSCalibrationDataSet(&c);
      af->Reset();
      af->Standby(false);
      af->GravityZSet(1.0f);
      for (double um : want) {
        af->APSMoveToPositionOL(i32(um * 256), nullptr);
        KS_delay(0, 60);
        i32 z = 0;
        af->APSDeltaGetPosition(&z, 0, 0, 0.0f, true, false);
        model.push_back(chip->lens.Position());
        estimate.push_back(z / 256.0);
      }
      delete af;
    }));
    (void)coupling;
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i]);
      EXPECT_NEAR(model[i], want[i], 1.0);
      EXPECT_NEAR(estimate[i], model[i], 1.0);
    }
    Detach(*chip);
    delete chip;
    Shutdown();
  }
}

// Lens control on the estimate: an integrating loop every millisecond
// through the closed-loop move. A 60 um step settles inside 2 % of the
// stroke; a 20 um push on the lens is rejected, where an open-loop hold
// leaves it displaced. Meanwhile the sensor port stops answering for 20
// cycles: the estimate holds its last packet and the loop recovers.
TEST_F(R64305, ClosedLoopTracksAStepRejectsAPushAndSurvivesALostPort) {
  static chips::ROHM64305Chip chip;
  Attach(chip);
  static board::Time settled, settledFine, start;
  static double afterPush, openLoopPushed, afterLoss, target;
  static i32 heldA, heldB;
  ASSERT_TRUE(RunInTask(
      [] {
        CAutoFocusROHM64305* af = NewAps();
        af->APSMoveToPositionOL(i32(100 * 256), nullptr);
        KS_delay(0, 100);
        target = 160.0;
        float command = float(100 - kMid) * 256.0f;
        auto cycle = [&](board::Time* last) {
          i32 z = 0;
          af->APSDeltaGetPosition(&z, 0, 0, 0.0f, true, false);
          command += 0.25f * float(i32(target * 256) - z);
          af->APSMoveToPosition(i32(command), nullptr);
          KS_delay(0, 1);
          double off = std::fabs(chip.lens.Position() - target);
          if (last != nullptr && off > 0.02 * chip.lens.strokeUm) *last = board::Now();
          if (last != nullptr && off > 1.0) settledFine = board::Now();
        };
        start = settled = settledFine = board::Now();
        for (int i = 0; i < 300; ++i) cycle(&settled);
        chip.lens.Disturb(20.0);
        for (int i = 0; i < 300; ++i) cycle(nullptr);
        afterPush = chip.lens.Position();
        chip.stream.faults.nackAddress = true;
        af->APSDeltaGetPosition(&heldA, 0, 0, 0.0f, true, false);
        for (int i = 0; i < 20; ++i) cycle(nullptr);
        af->APSDeltaGetPosition(&heldB, 0, 0, 0.0f, true, false);
        chip.stream.faults.nackAddress = false;
        for (int i = 0; i < 300; ++i) cycle(nullptr);
        afterLoss = chip.lens.Position();
        chip.lens.Disturb(0.0);
        af->APSMoveToPositionOL(i32(target * 256), nullptr);
        KS_delay(0, 100);
        chip.lens.Disturb(20.0);
        KS_delay(0, 200);
        openLoopPushed = chip.lens.Position();
        chip.lens.Disturb(0.0);
        delete af;
      },
      {}, 20 * board::kSecond));
  board::Time settling = settled - start;
  EXPECT_LT(settling, 100 * board::kMillisecond);
  EXPECT_NEAR(afterPush, target, 1.0);
  EXPECT_EQ(heldA, heldB);  // the last packet stands while the port is lost
  EXPECT_NEAR(afterLoss, target, 1.0);
  EXPECT_GT(std::fabs(openLoopPushed - target), 10.0);
  RecordProperty("settling_us", int(settling / board::kMicrosecond));
  std::printf("ROHM64305 closed loop: 60 um step within 2 %% of stroke in %lld us, within 1 um in %lld us\n",
              (long long)(settling / board::kMicrosecond), (long long)((settledFine - start) / board::kMicrosecond));
  Detach(chip);
}

// Targets past the chip's codes hold its last code and report the
// displacement it stands for; the velocity open-loop move follows the
// filter toward its target; raw codes out of range are held to the chip's.
TEST_F(R64305, LimitsVelocityFilterAndRawCodes) {
  static chips::ROHM64305Chip chip;
  Attach(chip);
  static i32 farOut;
  static std::vector<uint16_t> vel, raw;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64305* af = NewAps();
    af->APSMoveToPositionOL(1000 * 256, &farOut);
    KS_delay(0, 2);
    size_t before = chip.codes.size();
    for (int i = 0; i < 6; ++i) {
      af->APSMoveToPositionVelOL(200 * 256, nullptr);
      KS_delay(0, 1);
    }
    vel.assign(chip.codes.begin() + long(before), chip.codes.end());
    before = chip.codes.size();
    af->ApsSetRawActuatorValue(i16(-5));
    af->ApsSetRawActuatorValue(i16(5000));
    KS_delay(0, 2);
    raw.assign(chip.codes.begin() + long(before), chip.codes.end());
    delete af;
  }));
  float G = kCodesPerMa / UmPerMa();
  EXPECT_EQ(chip.codes.size() > 0, true);
  EXPECT_EQ(farOut, i32(double(2047 - 1024) * 256.0 * (1.0 / double(G))));
  ASSERT_EQ(vel.size(), 6u);
  for (size_t i = 1; i < vel.size(); ++i) EXPECT_GT(vel[i], vel[i - 1]);  // still climbing toward 200 um
  EXPECT_LT(vel.back(), 1024 + i32(50 * G) + 2);
  EXPECT_EQ(raw, (std::vector<uint16_t>{0, 2047}));
  Detach(chip);
}

// The coil's resistance is measured on the 1,001st raw read and then every
// 1,001 reads (or when asked); a warmer coil reads a higher resistance; the
// temperature stays 0 without the calibration's coil words.
TEST_F(R64305, CoilResistancePacing) {
  static chips::ROHM64305Chip chip;
  Attach(chip);
  static i32 r[3], t, count;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64305* af = NewAps();
    size_t before = chip.writes.size();
    (void)before;
    i16 a, b;
    i32 coil = -1;
    af->ApsGetRawSensorMeasurement(&a, &b, &coil, true);
    r[0] = coil;
    chip.temperatureC = 75.0;
    af->ApsSetRawActuatorValue(i16(1100));  // the model updates its coil word on a write
    KS_delay(0, 2);
    coil = -1;
    for (int i = 0; i < 1000; ++i) af->ApsGetRawSensorMeasurement(&a, &b, &coil, false);
    r[1] = coil;  // not measured yet
    af->ApsGetRawSensorMeasurement(&a, &b, &coil, false);
    r[2] = coil;
    af->ApsGetCoilTemp(nullptr, &t);
    count = af->CoilSampleCountGet();
    delete af;
  }));
  EXPECT_GT(r[0], 0);
  EXPECT_EQ(r[1], -1);
  EXPECT_NEAR(double(r[2]) / r[0], 1.2, 0.01);  // 0.4 % a degree over 50 degrees
  EXPECT_EQ(t, 0);
  EXPECT_EQ(count, 0);
  Detach(chip);
}

// With the module's coil words (resistance at a reference temperature) the
// measured coil resistance gives the coil's temperature, 16.16 degrees.
TEST_F(R64305, CoilTemperatureFromTheModulesCoilWords) {
  static chips::ROHM64305Chip chip;
  Attach(chip);
  static double const kTemps[] = {25.0, 55.0, 75.0, -5.0};
  static i32 t[4];
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64305* af = NewAps();
    sApsCalData c = Calibration();
    c.coil_res = i16(chip.coilOhms * 256), c.coil_init_temp = 25 * 256;
    af->APSCalibrationDataSet(&c);
    for (int k = 0; k < 4; ++k) {
      chip.temperatureC = kTemps[k];
      af->ApsSetRawActuatorValue(i16(1100 + k));  // the model updates its coil word on a write
      KS_delay(0, 2);
      i16 a, b;
      i32 coil;
      af->ApsGetRawSensorMeasurement(&a, &b, &coil, true);
      af->ApsGetCoilTemp(nullptr, &t[k]);
    }
    delete af;
  }));
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(t[k] / 65536.0, kTemps[k], 0.5) << kTemps[k] << " degrees";
  Detach(chip);
}

// The sensors read differently from the factory's end-stop reading: the
// recalibration takes the difference as the end-stop offset, and the
// estimate of a reading moves by it. With the window rule of the closed-loop
// move, a code just inside 90 % of the window's lower end is left alone and
// one below it is pulled up to the end.
TEST_F(R64305, RecalibratedOffsetAndTheClosedLoopWindowRule) {
  static float offset;
  static i32 before, after, kept, pulled;
  static u16 codes[2];
  static i32 inside;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64305 af("CamAutoFocus", CEnvironment::instance, nullptr, 9);
    sApsCalData c = Calibration();
    c.endstop_MI_Delta = -800, c.endstop_APS_DeltaTemp = 25.0f;
    c.endstopDacA = c.endstopDacB = 300;
    af.APSCalibrationDataSet(&c);
    af.SetAPSRaw(-1000, 1000, 25.0f);  // raw -1000: 125 um below the middle
    af.APSDeltaGetPosition(&before, 0, 0, 0.0f, false, false);
    af.SetRecalibratedApsRawOffsetValue(-1600 + 10, 0, 25.0f, 300, 0, 0, true);
    offset = af.EndstopOffsetGet();
    af.SetAPSRaw(-1000, 1000, 25.0f);
    af.APSDeltaGetPosition(&after, 0, 0, 0.0f, false, false);

    af.NativeFocusLimitsSet(1000, 2047);  // the gravity window's lower end: 1000
    af.DacLimitingForApsSet(true);
    float G = kCodesPerMa / UmPerMa();
    i32 dz = i32(float(950 - 1024) * 256.0f / G);  // about code 950: inside 90 %
    inside = i32(double(G) * double(dz) / 256.0) + 1024;
    af.APSMoveToPosition(dz, &kept);
    codes[0] = af.FocusDriveGet();
    dz = i32(float(850 - 1024) * 256.0f / G);  // code 850: below 900
    af.APSMoveToPosition(dz, &pulled);
    codes[1] = af.FocusDriveGet();
  }));
  EXPECT_FLOAT_EQ(offset, 5.0f);  // (-1590 / 2) - (-800): the difference signal
  EXPECT_NEAR((before - after) / 256.0, 5.0 * 0.125, 0.01);
  EXPECT_GE(inside, 900);
  EXPECT_LT(inside, 1000);
  EXPECT_EQ(codes[0], inside);
  EXPECT_EQ(codes[1], 1000);
  float G = kCodesPerMa / UmPerMa();
  EXPECT_EQ(pulled, i32(double(1000 - 1024) * 256.0 * (1.0 / double(G))));
  (void)kept;
}

// Pure conversions on a calibration without a bus: the coil-field
// correction's ends, the focal offset from the chart fit, distances.
TEST_F(R64305, BzCorrectionAndFocalConversions) {
  static float bz[3];
  static i32 offset, hyper, ddf, optical;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64305 af("CamAutoFocus", CEnvironment::instance, nullptr, 9);
    sApsCalData c = Calibration();
    c.Bz_emCoupling_n_Delta = 0.5f, c.Bz_emCoupling_p_Delta = 2.0f;
    c.EFL = 4 << 16;
    for (int i = 0; i < 4; ++i) {
      // Charts whose image distance is exactly 50 um past the focal plane.
      float d = 300.0f * float(i + 1);
      c.pflFitDistance[i] = d;
      c.pflFitZ[i] = 1000.0f / (1.0f / 4.0f - 1.0f / d) - 50.0f;
    }
    c.cameraBuild = 48;
    af.APSCalibrationDataSet(&c);
    bz[0] = af.ApsBzCorrection(1024), bz[1] = af.ApsBzCorrection(500), bz[2] = af.ApsBzCorrection(2000);
    offset = af.FocusOffsetGet();
    af.GetHyperFocalObjectDistance(4 << 16, nullptr, &hyper);
    optical = af.APSGetOpticalFocusPosition(i32(kMid * 256));  // the last estimate: the neutral position
    ddf = i32(af.ApsGetDDF());
  }));
  EXPECT_FLOAT_EQ(bz[0], 0.0f);
  EXPECT_FLOAT_EQ(bz[1], -524.0f * 0.5f);
  EXPECT_FLOAT_EQ(bz[2], 976.0f * 2.0f);
  EXPECT_NEAR(offset, 50 * 256, 64);
  EXPECT_EQ(hyper, i32((4.0f + 16.0f / (1.8f * 0.00244f)) * 0.1f) << 8);
  EXPECT_EQ(ddf, i32(i64(optical) * 1000 / 256));  // build 48: from the optical focus position
}

}  // namespace
