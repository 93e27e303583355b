// Offsets of the AD5843 family's and the AD5844's position sensing against
// their chip models: the focus offset from the module's calibration (chart
// points, override, single-module focal length) and the nominal focal
// length; a field recalibration that moves the estimate of a lens the chip
// senses; the values at the stops, the offset estimates and the 14-word
// sample lens control copies into each frame's metadata.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "FocusSupport.h"
#include "actuators.h"
#include "ad5844.h"
#include "drivers/FOCUS/CAutoFocusAD5843.h"
#include "drivers/FOCUS/CAutoFocusAD5844.h"
#include "fwtest/board_test.h"

namespace {

using ApsOffsets = fwtest::BoardTest;
using focustest::NewBus;

constexpr double kStroke = 200.0, kMid = kStroke / 2;

// Matches the chip models: 8 counts a micron either side of mid-travel (the
// two sensors opposite), the lens at mid-travel without drive, stroke / 2047
// microns a code.
sApsCalData Calibration(u8 module = 0, u8 version = 0) {
  float umPerMa = float(kStroke * 6.8233333 / 2047.0);
  sApsCalData c;
  memset(&c, 0, sizeof c);
  c.cameraModule = module, c.cameraVer = version;
  c.apsBlockFlags = 1;
  c.APS_Delta_C0 = float(kMid), c.APS_Delta_C1 = 0.125f;
  c.APS_Lin_C0 = float(kMid), c.APS_Lin_C1 = 0.125f;
  c.pAps_B_zPos = float(kMid);
  c.vcmSensitivity = umPerMa, c.vcmSensitivityInv = 1.0f / umPerMa;
  c.vcmSensitivityHP = 1.0f;
  c.aps_vcm_c0_mAum = float(-kMid) / umPerMa, c.aps_vcm_c1_mAum = 1.0f / umPerMa;
  c.aps_vcm_c0_ummA = float(kMid), c.aps_vcm_c1_ummA = umPerMa;
  c.endstop_MI_Delta = i16(8 * (10 - kMid));  // the bottom stop 10 um above the infinity end
  c.endstopCodeC = u16(i16(8 * (190 - kMid)));
  return c;
}

// The focus offset the calibration's chart points give: the mean over the
// four of the image distance (microns) less the measured position, x 256.
i32 ChartOffset(sApsCalData const& c) {
  float e = float(c.EFL) / 65536.0f, sum = 0;
  for (int i = 0; i < 4; ++i) sum += 1000.0f / (1.0f / e - 1.0f / c.focusRefTable[i]) - c.focusRefZ[i];
  return i32(sum / 4.0f * 256.0f);
}

// From the single-module focal length and the chart the infinity position
// was measured at.
i32 SingleModuleOffset(sApsCalData const& c) {
  i32 efl = i32(65536.0f / (1.0f / c.singleModulePFL + 1.0f / c.pflChartDistance));
  float f = 1.0f / (1.0f / (float(efl) / 65536.0f) - 1.0f / c.pflChartDistance);
  return i32(f * 1000.0f * 256.0f - float(c.pflAuxQ8));
}

struct OffsetCase {
  char const* what;
  u8 module, version;
  float override_;
  bool singleOn5843, singleOn5844;
};

// Each driver's focus offset for one calibration: offset, the module-memory
// copy, and whether the two corrections were switched back on.
struct OffsetResult {
  i32 offset, nvm;
  bool corrections;
};

template <class Driver>
OffsetResult FocusOffsetOf(sApsCalData c) {
  Driver af("CamAutoFocus", CEnvironment::instance, nullptr, 0x3C, false);
  af.APSCalibrationDataSet(&c);
  af.APSGetFocusOffset();
  return {af.FocusOffsetGet(), af.PflOffsetNvmGet(), af.CorrectionsOn()};
}

TEST_F(ApsOffsets, FocusOffsetFromTheModuleCalibration) {
  static OffsetCase const cases[] = {
      {"chart points", 23, 3, 0, false, false},
      {"override in mm", 23, 3, 0.05f, false, false},
      {"single module on the AD5843", 25, 17, 0, true, false},
      {"single module on the AD5844", 35, 27, 0, false, true},
  };
  static OffsetResult got[4][2];
  static i32 nominal[2], eflAfter[2];
  ASSERT_TRUE(RunInTask([] {
    for (int k = 0; k < 4; ++k) {
      sApsCalData c = Calibration(cases[k].module, cases[k].version);
      c.EFL = 262144;  // 4 mm
      float const d[4] = {400, 700, 1000, 2000}, z[4] = {20, 15, 10, 5};
      for (int i = 0; i < 4; ++i) c.focusRefTable[i] = d[i], c.focusRefZ[i] = z[i];
      c.apsOpticalOffset = cases[k].override_;
      c.singleModulePFL = 4.1f, c.pflChartDistance = 500.0f, c.pflAuxQ8 = 1000;
      got[k][0] = FocusOffsetOf<CAutoFocusAD5843>(c);
      got[k][1] = FocusOffsetOf<CAutoFocusAD5844>(c);
    }
    // The nominal focal length replaces a calibrated 3 mm and the offset
    // follows it.
    sApsCalData c = Calibration(23, 3);
    c.EFL = 196608;
    float const d[4] = {400, 700, 1000, 2000}, z[4] = {20, 15, 10, 5};
    for (int i = 0; i < 4; ++i) c.focusRefTable[i] = d[i], c.focusRefZ[i] = z[i];
    CAutoFocusAD5843 a("CamAutoFocus", CEnvironment::instance, nullptr, 0x3C, false);
    CAutoFocusAD5844 b("CamAutoFocus", CEnvironment::instance, nullptr, 0x3C, false);
    CAutoFocusAD5843* both[2] = {&a, &b};
    for (int j = 0; j < 2; ++j) {
      both[j]->APSCalibrationDataSet(&c);
      both[j]->UseNominalEFL();
      nominal[j] = both[j]->FocusOffsetGet();
      sApsCalData out;
      both[j]->APSCalibrationDataGet(&out);
      eflAfter[j] = out.EFL;
    }
  }));
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(cases[k].what);
    sApsCalData c = Calibration(cases[k].module, cases[k].version);
    c.EFL = 262144;
    float const d[4] = {400, 700, 1000, 2000}, z[4] = {20, 15, 10, 5};
    for (int i = 0; i < 4; ++i) c.focusRefTable[i] = d[i], c.focusRefZ[i] = z[i];
    c.singleModulePFL = 4.1f, c.pflChartDistance = 500.0f, c.pflAuxQ8 = 1000;
    for (int j = 0; j < 2; ++j) {
      bool const single = j == 0 ? cases[k].singleOn5843 : cases[k].singleOn5844;
      i32 const want = single ? SingleModuleOffset(c)
                              : (cases[k].override_ != 0 ? i32(cases[k].override_ * 256.0f * 1000.0f) : ChartOffset(c));
      EXPECT_NEAR(got[k][j].offset, want, 1) << (j == 0 ? "AD5843" : "AD5844");
      EXPECT_EQ(got[k][j].nvm, single ? got[k][j].offset : 0);
      EXPECT_EQ(got[k][j].corrections, single);
    }
  }
  sApsCalData c = Calibration(23, 3);
  c.EFL = 262144;
  float const d[4] = {400, 700, 1000, 2000}, z[4] = {20, 15, 10, 5};
  for (int i = 0; i < 4; ++i) c.focusRefTable[i] = d[i], c.focusRefZ[i] = z[i];
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(eflAfter[j], 0x40000);
    EXPECT_NEAR(nominal[j], ChartOffset(c), 1);
  }
}

// A field calibration whose bottom-stop reading is 40 counts above the
// factory's: the offset is those 40 counts of signal, and the estimate of a
// lens the chip senses at 140 um drops by 40 x 0.125 = 5 um. The offset
// estimates report it, and, taken as the system configuration's, take it
// out of the third.
template <class Chip, class Driver>
void FieldRecalibration(fwtest::BoardTest& t, Chip& chip, bool sysCfg) {
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
  static double before, after, lens;
  static float endstop, sysOffset, est[3];
  static u8 using_;
  static bool corrections;
  static bool sys;
  sys = sysCfg;
  ASSERT_TRUE(t.RunInTask([&] {
    auto* af = new Driver("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    sApsCalData c = Calibration();
    af->APSCalibrationDataSet(&c);
    af->GravityZSet(1.0f);
    af->Standby(false);
    i32 out = 0;
    af->APSMoveToPositionOL(140 * 256, &out);
    KS_delay(0, 60);
    i32 z = 0;
    af->APSDeltaGetPosition(&z, 0, 0, 0.0f, true, false);
    before = z / 256.0;
    lens = chip.lens.Position();
    af->SetRecalibratedApsRawOffsetValue(i16(2 * (c.endstop_MI_Delta + 40)), 0, 25.0f, 0, 0, 0, sys);
    af->APSDeltaGetPosition(&z, 0, 0, 0.0f, true, false);
    after = z / 256.0;
    endstop = af->EndstopOffsetGet(), sysOffset = af->SysCfgOffsetGet();
    using_ = af->UsingApsRawOffsetGet();
    corrections = af->CorrectionsOn();
    af->ApsGetZOffsetEst(&est[0], &est[1], &est[2]);
    delete af;
  }));
  EXPECT_NEAR(lens, 140.0, 1.0);
  EXPECT_NEAR(before, 140.0, 1.0);
  EXPECT_NEAR(before - after, 5.0, 0.75);
  EXPECT_FLOAT_EQ(endstop, 40.0f);
  EXPECT_FLOAT_EQ(sysOffset, sysCfg ? 40.0f : 0.0f);
  EXPECT_EQ(using_, 1);
  EXPECT_TRUE(corrections);
  EXPECT_FLOAT_EQ(est[0], 5.0f);
  EXPECT_FLOAT_EQ(est[1], 0.0f);
  EXPECT_FLOAT_EQ(est[2], sysCfg ? 0.0f : 5.0f);
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
}

TEST_F(ApsOffsets, FieldRecalibrationMovesTheAD5843Estimate) {
  static chips::AD5843Chip chip;
  FieldRecalibration<chips::AD5843Chip, CAutoFocusAD5843>(*this, chip, true);
}

TEST_F(ApsOffsets, FieldRecalibrationMovesTheAD5844Estimate) {
  static chips::AD5844Chip chip;
  chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
  FieldRecalibration<chips::AD5844Chip, CAutoFocusAD5844>(*this, chip, false);
  chip.Halt();
}

// The sample after an estimate of the lens at 60 um on the chip, a distance
// and an optical position conversion and a measured bottom stop: the
// family's words, the words it leaves alone (6 and 7 on the AD5843), and the
// AD5844's gravity, signal before the temperature term and corrected signal.
template <class Chip, class Driver>
void Sample(fwtest::BoardTest& t, Chip& chip, bool ad5844) {
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
  static CAutoFocusApsMetaDataSample s;
  static double lens;
  static i32 objectDistance, optical, zLin, zOL;
  static float besc;
  static i16 stops[4];
  ASSERT_TRUE(t.RunInTask([&] {
    auto* af = new Driver("CamAutoFocus", CEnvironment::instance, NewBus(), 0x3C, false);
    sApsCalData c = Calibration();
    c.EFL = 262144;
    af->APSCalibrationDataSet(&c);
    af->GravityZSet(1.0f);
    af->Standby(false);
    i32 out = 0;
    af->APSMoveToPositionOL(60 * 256, &out);
    KS_delay(0, 60);
    i32 z = 0;
    af->APSDeltaGetPosition(&z, 0, 0, 0.0f, true, false);
    zLin = af->ApsZLinGet();
    lens = chip.lens.Position();
    optical = af->APSGetOpticalFocusPosition(z);
    objectDistance = af->APSGetObjectDistance(4200 * 256);
    af->ApsSetZOffsetBottomStop(12.0f);
    besc = af->BescEstimateGet();
    for (i32& w : s.w) w = 0x5A5A;
    af->APSInternalDataGet(&s);
    zOL = s.w[5];
    af->ApsGetValueAtStops(&stops[0], &stops[1], &stops[2], &stops[3]);
    delete af;
  }));
  EXPECT_NEAR(lens, 60.0, 1.0);
  EXPECT_EQ(s.w[0], 0);  // no stabiliser interaction: the calibration has none
  EXPECT_EQ(s.w[1], 0);
  EXPECT_EQ(s.w[2], objectDistance);
  EXPECT_EQ(s.w[3], optical);
  EXPECT_EQ(s.w[4], zLin);
  EXPECT_NEAR(s.w[4] / 256.0, lens, 1.0);
  EXPECT_NEAR(zOL / 256.0, 60.0, 1.0);  // the voice-coil model's position of the drive
  EXPECT_NEAR(s.w[8] / 256.0, 8 * (lens - kMid), 8.0);
  EXPECT_EQ(s.w[10], 0);
  EXPECT_EQ(s.w[11], i32(0.125f * besc * 256.0f));
  EXPECT_NE(s.w[11], 0);
  EXPECT_EQ(s.w[12], 0);
  EXPECT_EQ(s.w[13], 0);
  if (ad5844) {
    EXPECT_EQ(s.w[6], 256);
    EXPECT_EQ(s.w[7], s.w[8]);  // no temperature term in this calibration
    EXPECT_EQ(s.w[9], s.w[8]);
  } else {
    EXPECT_EQ(s.w[6], 0x5A5A);
    EXPECT_EQ(s.w[7], 0x5A5A);
    EXPECT_EQ(s.w[9], 0);
  }
  sApsCalData c = Calibration();
  EXPECT_EQ(stops[0], c.endstop_MI_Delta);
  EXPECT_EQ(stops[1], c.endstop_MI_Delta);
  EXPECT_EQ(stops[2], i16(c.endstopCodeC));
  EXPECT_EQ(stops[3], i16(c.endstopCodeC));
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
}

TEST_F(ApsOffsets, AD5843SampleAndValuesAtTheStops) {
  static chips::AD5843Chip chip;
  Sample<chips::AD5843Chip, CAutoFocusAD5843>(*this, chip, false);
}

TEST_F(ApsOffsets, AD5844SampleAndValuesAtTheStops) {
  static chips::AD5844Chip chip;
  chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
  Sample<chips::AD5844Chip, CAutoFocusAD5844>(*this, chip, true);
  chip.Halt();
}

}  // namespace
