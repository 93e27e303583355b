// The ROHM64293 against its chip model: found for its two module codes by
// its identity answer, refused otherwise; the open-loop model blended face up
// and face down by gravity (a table), and the lens landing where the blended
// model says with the module face up and face down; quantised moves, raw
// codes, the model's ends, landing steps, a chip that stops answering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "FocusSupport.h"
#include "actuators.h"
#include "drivers/FOCUS/CAutoFocusROHM64293.h"
#include "fwtest/board_test.h"
#include "rohm_actuators.h"

namespace {

using R64293 = fwtest::BoardTest;
using focustest::Info;
using focustest::NewBus;

using focustest::rohm64293::Calibration;
using focustest::rohm64293::kRest;
using focustest::rohm64293::kSag;
using focustest::rohm64293::kUmPerMa;

// Out of standby, with the model's calibration, face up.
void AwakeCalibratedFaceUp(CAutoFocusROHM64293& af) {
  af.Standby(false);
  sApsCalData c = Calibration();
  af.APSCalibrationDataSet(&c);
  af.UpdateZGravity(1.0f, false);
}

struct Probe {
  int id = -1;
  u16 reference = 0;
  u8 isrc = 0xFF;
  u32 errors = 0;
};

// The probe alone, or (`walk`) the whole focus list.
Probe ProbeWith(fwtest::BoardTest& t, u16 code, bool walk = false) {
  static Probe p;
  static u16 c;
  static bool w;
  p = Probe{}, c = code, w = walk;
  EXPECT_TRUE(t.RunInTask([] {
    CSMBusController* bus = NewBus();
    focustest::InfoBuffer info = Info(1, c);
    CAutoFocusDevice* d = nullptr;
    if (w)
      AutoFocusDiscover(0, "CamAutoFocus", focusArray, 0, bus, info.get(), CEnvironment::instance, &d);
    else
      d = CAutoFocusROHM64293::IsAttached(bus, "CamAutoFocus", CEnvironment::instance, info.get(), 0);
    p.errors = bus->ErrorCountGet();
    if (d == nullptr) return;
    p.id = d->IDGet();
    p.reference = static_cast<CAutoFocusROHM64293*>(d)->ReferencePosGet();
    p.isrc = static_cast<CAutoFocusROHM64293*>(d)->IsrcGet();
  }));
  return p;
}

TEST_F(R64293, FoundForItsTwoModuleCodes) {
  struct Row {
    u16 code;
    u16 reference;
    u8 isrc;
  };
  for (Row r : {Row{0x47, 0x60, 0}, Row{0x57, 0x80, 1}}) {
    SCOPED_TRACE(r.code);
    chips::ROHM64293Chip chip;
    chips::Bus(0).Attach(&chip);
    Probe p = ProbeWith(*this, r.code, true);
    EXPECT_EQ(p.id, 0x64293);
    EXPECT_EQ(p.errors, 0u);  // the earlier probes' failed reads were taken back
    EXPECT_EQ(p.reference, r.reference);
    EXPECT_EQ(p.isrc, r.isrc);
    EXPECT_EQ(chip.commands, (std::vector<uint8_t>{0xC0, 0x00}));
    EXPECT_TRUE(Has("refPos set to 0x"));
    chips::Bus(0).Detach(&chip);
    Shutdown();
  }
}

// Another module code touches nothing; a chip without the identity answer is
// refused (and still gets the closing 0x00); one that does not acknowledge
// the command is refused, that first write's error not taken back.
TEST_F(R64293, RefusedForOtherCodesIdentityOrAnswer) {
  {
    chips::ROHM64293Chip chip;
    chips::Bus(0).Attach(&chip);
    Probe p = ProbeWith(*this, 0xFFFF);
    EXPECT_EQ(p.id, -1);
    EXPECT_TRUE(chips::Bus(0).transfers.empty());
    chips::Bus(0).Detach(&chip);
    Shutdown();
  }
  {
    chips::WordActuatorChip* other = chips::NewROHM642xx(0x0C);
    chips::Bus(0).Attach(other);
    Probe p = ProbeWith(*this, 0x47);
    EXPECT_EQ(p.id, -1);
    size_t writes = 0;
    for (auto const& t : chips::Bus(0).transfers)
      if (!t.read && t.bytes.size() == 1) ++writes;
    EXPECT_EQ(writes, 2u);  // 0xC0, then 0x00
    chips::Bus(0).Detach(other);
    delete other;
    Shutdown();
  }
  {
    chips::ROHM64293Chip chip;
    chip.faults.nackAddress = true;
    chips::Bus(0).Attach(&chip);
    Probe p = ProbeWith(*this, 0x57);
    EXPECT_EQ(p.id, -1);
    EXPECT_GT(p.errors, 0u);
    chips::Bus(0).Detach(&chip);
  }
}

// The model after each gravity update: face up (+1), face down (-1), their
// mean (0) and three quarters face up (0.5). Right after the calibration the
// model is face up and the stored gravity 0, so a first update with 0 keeps
// the face-up model; an override replaces the gravity given.
TEST_F(R64293, GravityInterpolationTable) {
  struct Row {
    float g;
    bool override;
    float up;  // weight of the face-up values expected
  };
  static std::vector<Row> const rows = {{0.0f, false, 1.0f}, {-1.0f, false, 0.0f}, {1.0f, false, 1.0f},
                                        {0.0f, false, 0.5f}, {0.5f, false, 0.75f}, {0.5f, false, 0.75f},
                                        {0.7f, true, 0.0f}};
  static std::vector<CAutoFocusROHM64293::Model> models;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64293 af("CamAutoFocus", CEnvironment::instance, nullptr);
    sApsCalData c = Calibration();
    af.APSCalibrationDataSet(&c);
    for (Row const& r : rows) {
      if (r.override) af.FocusGravityZOverride(true, -256);
      af.UpdateZGravity(r.g, true);
      models.push_back(af.ModelGet());
    }
  }));
  sApsCalData c = Calibration();
  ASSERT_EQ(models.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    float u = rows[i].up, d = 1.0f - u;
    auto const& m = models[i];
    EXPECT_NEAR(m.pos[0], u * c.aps_vcm_c0_ummA + d * c.aps_vcm_down_c0_ummA, 1e-3);
    EXPECT_NEAR(m.cur[0], u * c.aps_vcm_c0_mAum + d * c.aps_vcm_down_c0_mAum, 1e-4);
    EXPECT_NEAR(m.linBottomDac, u * (100 - 512) + d * (120 - 512), 1e-3);
    EXPECT_NEAR(m.linTopDac, u * (1000 - 512) + d * (980 - 512), 1e-3);
    EXPECT_NEAR(m.stopBottomZ, u * 5.0f + d * 1.0f, 1e-4);
    EXPECT_NEAR(m.stopTopZ, u * 295.0f + d * 285.0f, 1e-3);
  }
}

// With the module face up and then face down (the lens sags 10 um), the
// open-loop move on the model blended for that gravity lands where it was
// asked; the face-up model used face down misses by the sag. The move
// settles within the driver's settling time.
TEST_F(R64293, OpenLoopMovesLandWithTheBlendedModel) {
  static chips::ROHM64293Chip chip;
  chips::Bus(0).Attach(&chip);
  static double up, down, wrong;
  static i32 reported;
  static board::Time settled;
  static u32 settling;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64293 af("CamAutoFocus", CEnvironment::instance, NewBus());
    AwakeCalibratedFaceUp(af);
    af.APSMoveToPositionOL(100 * 256, nullptr);
    KS_delay(0, 100);
    af.APSMoveToPositionOL(200 * 256, &reported);
    settling = af.SettlingTimeGet();
    KS_delay(0, settling / 1000);
    settled = chip.lens.SettlingTime(0.02 * chip.lens.strokeUm);
    KS_delay(0, 60);
    up = chip.lens.Position();
    chip.lens.Disturb(-kSag);
    KS_delay(0, 60);
    wrong = chip.lens.Position();
    af.UpdateZGravity(-1.0f, false);
    af.APSMoveToPositionOL(200 * 256, nullptr);
    KS_delay(0, 60);
    down = chip.lens.Position();
    chip.lens.Disturb(0.0);
  }));
  EXPECT_NEAR(up, 200.0, 0.5);
  EXPECT_NEAR(down, 200.0, 0.5);
  EXPECT_NEAR(wrong, 200.0 - kSag, 0.5);
  EXPECT_NEAR(reported / 256.0, 200.0, 0.2);  // where the quantised code really puts the lens
  EXPECT_LE(settled, board::Time(settling) * board::kMicrosecond);
  RecordProperty("settling_us", int(settled / board::kMicrosecond));
  std::printf("ROHM64293 open-loop 100 um step settles within 2 %% of stroke in %lld us\n",
              (long long)(settled / board::kMicrosecond));
  chips::Bus(0).Detach(&chip);
}

// A target whose code is the last one written sends nothing unless forced
// (the position still comes back); raw codes out of range are held to the
// chip's; the model outside its linear range follows the tangent and stops at
// the end stops; the logical position of a code below the window is 0.
TEST_F(R64293, QuantisedMovesRawCodesAndTheModelsEnds) {
  static chips::ROHM64293Chip chip;
  chips::Bus(0).Attach(&chip);
  static size_t same, forced;
  static i32 zSame, zTangent, zInside, zStop;
  static u32 logical;
  static std::vector<uint16_t> raw;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64293 af("CamAutoFocus", CEnvironment::instance, NewBus());
    sApsCalData c = Calibration();
    af.APSCalibrationDataSet(&c);
    af.APSMoveToPositionOL(180 * 256, nullptr);
    KS_delay(0, 2);
    size_t before = chip.words.size();
    af.MoveToPositionInternal(180 * 256, &zSame, false);
    KS_delay(0, 2);
    same = chip.words.size() - before;
    af.MoveToPositionInternal(180 * 256, nullptr, true);
    KS_delay(0, 2);
    forced = chip.words.size() - before;
    before = chip.words.size();
    af.ApsSetRawActuatorValue(-5);
    af.ApsSetRawActuatorValue(2000);
    KS_delay(0, 2);
    raw.assign(chip.words.begin() + long(before), chip.words.end());
    af.GetOLTargetPosition(i16(100 - 512 - 40), &zTangent, 0.0f);  // 40 codes below the range
    af.GetOLTargetPosition(i16(600 - 512), &zInside, 0.0f);
    af.GetOLTargetPosition(i16(-512), &zStop, 0.0f);
    af.ApsSetRawActuatorValue(50);
    logical = af.GetLogicalOLPosFromCurrentDAC();
  }));
  EXPECT_EQ(same, 0u);
  EXPECT_NEAR(zSame / 256.0, 180.0, 0.3);  // within a code
  EXPECT_EQ(forced, 1u);
  EXPECT_EQ(raw, (std::vector<uint16_t>{0xD000, 0xD3FF}));
  float bottomZ = (kRest + kUmPerMa * float(100 - 512) / 8.525f);
  EXPECT_NEAR(zInside / 256.0, kRest + kUmPerMa * 88 / 8.525, 0.01);
  EXPECT_NEAR(zTangent / 256.0, bottomZ - kUmPerMa * 40 / 8.525, 0.01);
  EXPECT_EQ(zStop, 5 * 256);  // held at the bottom end stop
  EXPECT_EQ(logical, 0u);
  chips::Bus(0).Detach(&chip);
}

// The supply voltage's coil current is the code last sent to the coil, each
// way the driver drives it, less 512 at 8.525 codes a mA, in 0.15/1024 A;
// standing by the coil is off. The chip's code is checked alongside.
TEST_F(R64293, CoilCurrentIsTheDrivenCodeAsASignedCurrent) {
  static chips::ROHM64293Chip chip;
  chips::Bus(0).Attach(&chip);
  struct Row {
    char const* what;
    int chipCode = -2, current = 9999;
  };
  static Row rows[] = {{"open-loop move"}, {"raw code"}, {"logical move"}, {"standby"}};
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64293 af("CamAutoFocus", CEnvironment::instance, NewBus());
    AwakeCalibratedFaceUp(af);
    auto read = [&af](Row& r) {
      KS_delay(0, 2);
      r.chipCode = chip.standby ? 512 : chip.code;
      i32 v = 0;
      af.APSGetCoilCurrentCode(&v);
      r.current = v;
    };
    af.APSMoveToPositionOL(250 * 256, nullptr);
    read(rows[0]);
    af.ApsSetRawActuatorValue(100);
    read(rows[1]);
    af.MoveToPosition(128);  // code 132 + 300
    read(rows[2]);
    af.Standby(true);
    read(rows[3]);
  }));
  for (Row const& r : rows) {
    std::printf("%s: chip code %d, coil current %d\n", r.what, r.chipCode, r.current);
    EXPECT_NEAR(r.current, (r.chipCode - 512) / 8.525 * 1024 / 150, 0.5) << r.what;
  }
  EXPECT_GT(rows[0].current, 250);  // 40 mA above the rest position
  EXPECT_EQ(rows[1].chipCode, 100);
  EXPECT_EQ(rows[2].chipCode, 432);
  EXPECT_EQ(rows[3].current, 0);
  chips::Bus(0).Detach(&chip);
}

// Landing one soft-landing step (2 codes) at a time toward the park code
// 0x60 x 4: one code away it jumps, three away it takes 2 then 1; then the
// standby word. Taking off steps toward the window's lower end. The chip
// stops answering mid-landing: the driver still counts its steps (writes are
// not checked) and the lens stays where it was.
TEST_F(R64293, LandingStepsAndAChipThatStopsAnswering) {
  static chips::ROHM64293Chip chip;
  chips::Bus(0).Attach(&chip);
  static int r[4];
  static u32 delay;
  static std::vector<uint16_t> words;
  static double before, after;
  static int lost;
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        focustest::InfoBuffer info = Info(1, 0x47);
        auto* af = static_cast<CAutoFocusROHM64293*>(
            CAutoFocusROHM64293::IsAttached(bus, "CamAutoFocus", CEnvironment::instance, info.get(), 0));
        ASSERT_NE(af, nullptr);
        af->Standby(false);
        af->NativeFocusLimitsSet(u16(384 + 1), 732);
        af->MoveToPosition(0);  // code 385
        KS_delay(0, 2);
        chip.words.clear();
        r[0] = af->InfinityToStandby(&delay);
        r[1] = af->InfinityToStandby(&delay);  // at the park code: stands by
        af->Standby(false);
        af->NativeFocusLimitsSet(u16(384 + 3), 732);
        af->MoveToPosition(0);  // code 387
        r[2] = af->InfinityToStandby(&delay);
        r[3] = af->InfinityToStandby(&delay);
        KS_delay(0, 2);
        words = chip.words;
        af->Standby(false);
        af->NativeFocusLimitsSet(100, 732);
        af->MoveToPosition(200);
        KS_delay(0, 60);
        before = chip.lens.Position();
        chip.faults.nackAddress = true;
        lost = 0;
        while (af->InfinityToStandby(&delay) == 0 && lost < 500) ++lost;
        KS_delay(0, 60);
        after = chip.lens.Position();
        chip.faults.nackAddress = false;
        delete af;
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(delay, 1000000u);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 1);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[3], 1);
  std::vector<uint16_t> const want = {0xD000 | 384, 0x5000 | 384, 0xE002 | 7 << 3, 0xD800 | 0x60,
                                      0xF821,       0xD000 | 387, 0xD000 | 385,    0xD000 | 384};
  EXPECT_EQ(words, want);
  EXPECT_GT(lost, 0);
  EXPECT_LT(lost, 500);
  EXPECT_NEAR(after, before, 1.0);
  chips::Bus(0).Detach(&chip);
}

// Conversions: an image distance of 0.0001 or more past the focal plane's
// reciprocal gives 1000; the hyperfocal distance; the focal length with the
// lens temperature.
TEST_F(R64293, Conversions) {
  static i32 near, hyper, efl;
  static float k;
  ASSERT_TRUE(RunInTask([] {
    CAutoFocusROHM64293 af("CamAutoFocus", CEnvironment::instance, nullptr);
    sApsCalData c = Calibration();
    af.APSCalibrationDataSet(&c);
    near = af.APSGetObjectDistance(i32(4.5 * 65536));  // an image 1.5 focal lengths away: s well above 0.0001
    af.GetHyperFocalObjectDistance(3 << 16, &k, &hyper);
    af.LensTemperatureSet(35.0f);
    efl = i32(af.ApsGetEFL());
  }));
  EXPECT_EQ(near, 1000);
  EXPECT_FLOAT_EQ(k, 0.00324f);
  EXPECT_EQ(hyper, i32((3.0f + 9.0f / 0.00324f) * 0.1f) << 8);
  EXPECT_EQ(efl, i32(35.0f * 65536.0f / 1000.0f + float(3 << 16)));
}

}  // namespace
