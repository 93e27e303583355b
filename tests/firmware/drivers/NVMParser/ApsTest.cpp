// APS common calibration readers: every field of the block table lands in
// the record from its offset for each full reader, the project tables, the
// OIS-interaction routing, the Q-saddle window and the fields read from the
// whole module image.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "NVMTestSupport.h"
#include "drivers/LensCtrlDrv/CApsModelDrv.h"
#include "drivers/LensCtrlDrv/CApsZEMBAModel.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"

namespace {

using nvmgen::Json;
using nvmtest::Buffer;

// Owns one parser at a time, so a test can work through several images: Parse replaces the parser,
// Read fills a record from its APS reader alone, and TearDown frees the last one. An image has to
// stay in scope until its record has been read, because Parse hands over a bare pointer and a
// size, and Read names no image.
class NVMAps : public nvmtest::ParserTest {
 protected:
  CNVMParserDualCamera* Parse(Buffer& image) {
    // Deleting null is a no-op, so the first call needs no special case. The pointer is
    // overwritten by the next statement, and it may become null when the image is refused, which
    // is why tests assert on the result before they call Read.
    delete parser;
    parser = CNVMParserDualCamera::IsSupported("Wide", nullptr, image.data(), image.size(), 0x0505);
    return parser;
  }
  // The record as the APS reader alone leaves it, over a known fill.
  sApsCalData Read() {
    sApsCalData r;
    // Zero is the baseline that tests lean on: a field the reader skips reads back as 0, such as
    // the sensitivity expected for the short image in VcmPolynomialFromTheModuleImage.
    std::memset(&r, 0, sizeof r);
    // EXPECT with a separate null test, because the fatal ASSERT macros return without a value and
    // do not compile in a function that returns a record. With no reader, the test fails here and
    // the zeroed record is returned.
    EXPECT_NE(parser->pNVMParserAPSComCal, nullptr);
    if (parser->pNVMParserAPSComCal != nullptr) {
      EXPECT_EQ(parser->pNVMParserAPSComCal->GetAPSCalData(&r), 0);
    }
    return r;
  }
  void TearDown() override {
    // GoogleTest also runs TearDown after a failed ASSERT has left the test body early, so the
    // parser is freed on that path too.
    delete parser;
    nvmtest::ParserTest::TearDown();
  }
  CNVMParserDualCamera* parser = nullptr;
};

// Value written at an offset: distinct per offset, exact in both packed
// float formats.
double ValueAt(int offset) { return 0.5 * (offset % 200) + 0.5; }
// Codes stay small and positive, so the same number fits signed and unsigned 16-bit fields: offset
// 18 gives 61 and offset 304 gives 919.
int CodeAt(int offset) { return offset * 3 + 7; }

// A kind couples how a value is stored with how the record shows it. TypeName gives the stored
// side and Expected the converted side, so a new kind has to be added to both, and to the choice
// between CodeAt and ValueAt in the test if it holds an integer code.
enum Kind { kF16, kF24, kU16, kU16be, kS16, kIntF16, kQ8F16, kX256F16, kFloatS16, kU32 };

// The position in offset[] is the column number of Layout, so both must keep the same order. A
// negative offset drops the row from the writing pass and from the checking pass alike. The getter
// returns double, which holds float and 32-bit integer fields without loss, so exact comparison
// works.
struct Row {
  char const* name;
  Kind kind;
  int offset[5];  // gen-1 rev 6, gen-1 rev 7, gen-2 rev 2, rev 3, rev 19; -1: not written
  std::function<double(sApsCalData const&)> get;
};

// A lambda without captures converts to the std::function in Row. The macro is undefined right
// after the table to keep its one-letter name from leaking into later code.
#define F(field) [](sApsCalData const& r) { return (double)r.field; }

// Several rows may share an offset when one stored value feeds several fields: offset 24 holds
// 12.5, expected as 12.5 in aps_EFL_Model_T and as 12 in eflTempInt. Such rows need the same
// stored type, since the value is written once for each row; rows that overlap only in part would
// spoil each other's bytes.
std::vector<Row> const& Rows() {
  static std::vector<Row> const rows = {
      {"vcmSensitivityInv(gen2)", kF24, {-1, -1, 266, 274, 238}, F(vcmSensitivityInv)},
      {"vcmSensitivity(gen2)", kF24, {-1, -1, 281, 289, 253}, F(vcmSensitivity)},
      {"aps_EFL_Model_T", kF16, {24, 24, 24, 24, 24}, F(aps_EFL_Model_T)},
      {"auxTempInt", kIntF16, {40, 40, 38, 38, 38}, F(auxTempInt)},
      {"eflTempInt", kIntF16, {24, 24, 24, 24, 24}, F(eflTempInt)},
      {"afResFrequency", kF16, {50, 50, 46, 46, 46}, F(afResFrequency)},
      {"afResFrequencyQ", kF16, {52, 52, 48, 48, 48}, F(afResFrequencyQ)},
      {"afResFrequencyHTemp", kF16, {-1, -1, 336, 344, 308}, F(afResFrequencyHTemp)},
      {"afResFrequencyQHTemp", kF16, {-1, -1, 338, 346, 310}, F(afResFrequencyQHTemp)},
      {"Bottom_endStop_DAC", kS16, {152, 152, 138, 146, 146}, F(Bottom_endStop_DAC)},
      {"Top_endStop_DAC", kS16, {158, 158, 144, 152, 152}, F(Top_endStop_DAC)},
      {"aps_bottomEndStop_zPos", kF16, {160, 160, 146, 154, 154}, F(aps_bottomEndStop_zPos)},
      {"aps_topEndStop_zPos", kF16, {166, 166, 152, 160, 160}, F(aps_topEndStop_zPos)},
      {"pAps_B_zPos", kF16, {103, 103, 91, 99, 99}, F(pAps_B_zPos)},
      {"linear_Bottom_Delta_DAC", kS16, {154, 154, 140, 148, 148}, F(linear_Bottom_Delta_DAC)},
      {"linear_Top_Delta_DAC", kS16, {156, 156, 142, 150, 150}, F(linear_Top_Delta_DAC)},
      {"APS_Delta_C0", kF24, {62, 62, 58, 58, 58}, F(APS_Delta_C0)},
      {"APS_Delta_C1", kF24, {65, 65, 61, 61, 61}, F(APS_Delta_C1)},
      {"APS_Delta_C2", kF24, {68, 68, 64, 64, 64}, F(APS_Delta_C2)},
      {"APS_Delta_A1", kF24, {115, 115, 103, 111, 111}, F(APS_Delta_A1)},
      {"APS_Delta_A2", kF24, {118, 118, 106, 114, 114}, F(APS_Delta_A2)},
      {"alpha_Delta", kF24, {112, 112, 100, 108, 108}, F(alpha_Delta)},
      {"beta_Delta", kF24, {109, 109, 97, 105, 105}, F(beta_Delta)},
      {"rho_Delta", kF24, {121, 121, 109, 117, 117}, F(rho_Delta)},
      {"ApsInitialTemp_Delta", kF16, {124, 124, 112, 120, 120}, F(ApsInitialTemp_Delta)},
      {"coilInitialRes_Delta", kF16, {126, 126, -1, -1, -1}, F(coilInitialRes_Delta)},
      {"coilInitTemp_Delta", kF16, {124, 124, 112, 120, 120}, F(coilInitTemp_Delta)},
      {"APS_Lin_C0", kF24, {71, 71, 67, 67, 67}, F(APS_Lin_C0)},
      {"APS_Lin_C1", kF24, {74, 74, 70, 70, 70}, F(APS_Lin_C1)},
      {"Bz_emCoupling_p_Delta", kF24, {168, 168, 154, 162, 162}, F(Bz_emCoupling_p_Delta)},
      {"Bz_emCoupling_n_Delta", kF24, {171, 171, 157, 165, 165}, F(Bz_emCoupling_n_Delta)},
      {"bzCouplingCodeP", kU16, {-1, 174, 160, 168, 168}, F(bzCouplingCodeP)},
      {"bzCouplingCodeN", kU16, {-1, 176, 162, 170, 170}, F(bzCouplingCodeN)},
      {"aps_vcm_c0_mAum", kF24, {268, 268, 254, 262, 226}, F(aps_vcm_c0_mAum)},
      {"aps_vcm_c3_mAum", kF24, {277, 277, 263, 271, 235}, F(aps_vcm_c3_mAum)},
      {"aps_vcm_c0_ummA", kF24, {283, 283, 269, 277, 241}, F(aps_vcm_c0_ummA)},
      {"aps_vcm_c3_ummA", kF24, {292, 292, 278, 286, 250}, F(aps_vcm_c3_ummA)},
      {"vcmSensitivityInv(gen1)", kF24, {280, 280, -1, -1, -1}, F(vcmSensitivityInv)},
      {"vcmSensitivityHP(gen1)", kF24, {295, 295, -1, -1, -1}, F(vcmSensitivityHP)},
      {"endstopCodeA", kU16, {134, 134, 120, 128, 128}, F(endstopCodeA)},
      {"endstopCodeB", kU16, {136, 136, 122, 130, 130}, F(endstopCodeB)},
      {"endstopTempA", kF16, {146, 146, 132, 140, 140}, F(endstopTempA)},
      {"endstopTempB", kF16, {148, 148, 134, 142, 142}, F(endstopTempB)},
      {"linear_zLaser_BottomLin", kQ8F16, {162, 162, 148, 156, 156}, F(linear_zLaser_BottomLin)},
      {"linear_zLaser_TopLin", kQ8F16, {164, 164, 150, 158, 158}, F(linear_zLaser_TopLin)},
      {"endstop_MI_Delta", kS16, {128, 128, 114, 122, 122}, F(endstop_MI_Delta)},
      {"endstop_APS_DeltaTemp", kF16, {144, 144, 130, 138, 138}, F(endstop_APS_DeltaTemp)},
      {"endstopCodeC", kU16, {138, 138, 124, 132, 132}, F(endstopCodeC)},
      {"endstopTempC", kF16, {150, 150, 136, 144, 144}, F(endstopTempC)},
      {"eflAuxValue", kU16, {26, 26, 26, 26, 26}, F(eflAuxValue)},
      {"PFL_Temp_Delta", kF16, {28, 28, 28, 28, 28}, F(PFL_Temp_Delta)},
      {"singleModulePFL", kU32, {20, 20, 20, 20, 20}, F(singleModulePFL)},
      {"pflChartDistance", kFloatS16, {18, 18, 18, 18, 18}, F(pflChartDistance)},
      {"pflAuxQ8", kQ8F16, {30, 30, 30, 30, 30}, F(pflAuxQ8)},
      {"auxTempRef", kF16, {40, 40, 38, 38, 38}, F(auxTempRef)},
      {"chartDistance2", kFloatS16, {34, 34, 32, 32, 32}, F(chartDistance2)},
      {"afResFrequencyQSaddle", kF16, {-1, -1, 296, 304, 268}, F(afResFrequencyQSaddle)},
      {"afResFrequencyQSaddleHTemp", kF16, {-1, -1, 340, 348, 312}, F(afResFrequencyQSaddleHTemp)},
      {"afResFrequencyPhaseSaddle", kF16, {-1, -1, 298, 306, 270}, F(afResFrequencyPhaseSaddle)},
      {"aps_bottomFullLinearRegionZPos", kX256F16, {-1, 308, 294, 302, 266}, F(aps_bottomFullLinearRegionZPos)},
      {"aps_topFullLinearRegionZPos", kX256F16, {-1, 306, 292, 300, 264}, F(aps_topFullLinearRegionZPos)},
      {"aps_bottomFullLinearRegionADC", kS16, {-1, 304, 290, 298, 262}, F(aps_bottomFullLinearRegionADC)},
      {"aps_topFullLinearRegionDAC", kS16, {-1, 298, 284, 292, 256}, F(aps_topFullLinearRegionDAC)},
      {"viscoLowTau1", kU32, {-1, -1, 300, 308, 272}, F(viscoLowTau1)},
      {"viscoLowRho2", kU32, {-1, -1, 312, 320, 284}, F(viscoLowRho2)},
      {"viscoLowTemp", kF16, {-1, -1, 316, 324, 288}, F(viscoLowTemp)},
      {"viscoHighTau1", kU32, {-1, -1, 318, 326, 290}, F(viscoHighTau1)},
      {"viscoHighTemp", kF16, {-1, -1, 334, 342, 306}, F(viscoHighTemp)},
      {"ois_inter_c0 (set 1)", kF24, {196, 196, 182, 190, 190}, F(ois_inter_c0)},
      {"ois_inter_c5_M (set 1)", kF24, {229, 229, 215, 223, 223}, F(ois_inter_c5_M)},
      {"tele_ois_inter_c0 (set 2)", kF24, {232, 232, -1, 226, -1}, F(tele_ois_inter_c0)},
      {"tele_ois_inter_c3_M (set 2)", kF24, {259, 259, -1, 253, -1}, F(tele_ois_inter_c3_M)},
      {"ois_inter_b1", kF24, {184, 184, 170, 178, 178}, F(ois_inter_b1)},
      {"ois_inter_b2", kF24, {187, 187, 173, 181, 181}, F(ois_inter_b2)},
  };
  return rows;
}
#undef F

// Names the stored type for the image generator, so kinds that differ only in their conversion
// give the same name. kU32 maps to a four-byte float, whatever its name suggests. Leaving out a
// default label lets compiler switch warnings point at a kind that was forgotten.
char const* TypeName(Kind k) {
  switch (k) {
    case kF16:
    case kIntF16:
    case kQ8F16:
    case kX256F16: return "F16";
    case kF24: return "F24";
    case kU16: return "u16";
    case kU16be: return "u16be";
    case kS16:
    case kFloatS16: return "s16";
    case kU32: return "f32";
  }
  return "";
}

// Mirrors the conversion the reader is expected to make. At offset 162 the stored value is 81.5,
// so kQ8F16 expects 81.5 x 256 = 20864, which still fits a signed 16-bit field. kX256F16 scales
// the same way but keeps any fraction, and kIntF16 drops the fraction without scaling.
double Expected(Kind k, int offset) {
  double v = ValueAt(offset);
  switch (k) {
    case kU16:
    case kS16:
    case kFloatS16:
    case kU16be: return CodeAt(offset);
    case kIntF16: return std::trunc(v);
    case kQ8F16: return std::trunc(v * 256.0);
    case kX256F16: return v * 256.0;
    default: return v;
  }
}

// Picks a column of Row::offset together with the image that goes with it. Header 1 belongs to
// generation 1, while generation 2 appears here with headers 2 and 3.
struct Layout {
  int column, generation, revision, header;
};

// Works in two passes over the same table for each layout: the first writes a value at each offset
// the layout has, the second compares the record with what Expected derives from that offset. A
// reader that takes a field from a neighbouring offset then shows up as a wrong number under the
// row's name.
TEST_F(NVMAps, EveryFieldOfEveryFullReader) {
  Layout const layouts[] = {{0, 1, 6, 1}, {1, 1, 7, 1}, {2, 2, 2, 2}, {3, 2, 3, 3}, {4, 2, 19, 2}};
  for (Layout const& l : layouts) {
    SCOPED_TRACE("generation " + std::to_string(l.generation) + " revision " + std::to_string(l.revision));
    Json typed = Json::array();
    for (Row const& row : Rows()) {
      int at = row.offset[l.column];
      if (at < 0) continue;
      Kind k = row.kind;
      // Integer kinds store the code and the others store the half-step value. This has to agree
      // with the split in Expected, or the test would compare a field with a value that was never
      // written.
      double v = k == kU16 || k == kS16 || k == kFloatS16 || k == kU16be ? CodeAt(at) : ValueAt(at);
      typed.push_back({TypeName(k), at, v});
    }
    typed.push_back({"u8", 2, 0x42});
    typed.push_back({"u8", 3, 0x81});
    // The two bytes differ, so a wrong byte order is visible: read the other way round, this
    // register would be 0x3412. The two registers after it are stored low byte first.
    typed.push_back({"u16be", 10, 0x1234});
    typed.push_back({"u16", 14, 0x5678});
    typed.push_back({"u16", 16, 0x9ABC});
    // Project 23 (generation 1) and 44 (generation 2) route set 1 to the
    // primary group.
    Json build = {{"cameraProject", l.generation == 1 ? 23 : 44},
                  {"projectVersion", 21},
                  {"cameraBuild", 0x50},
                  {"integratorPlantCode", 3},
                  {"configNumber", 9}};
    Json d = {{"header", l.header},
              {"blocks",
               {{{"kind", "buildInfo"}, {"revision", l.header == 1 ? 2 : 1}, {"fields", build}},
                {{"kind", "apsComCal"}, {"revision", l.revision}, {"typed", typed}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    sApsCalData r = Read();
    for (Row const& row : Rows()) {
      int at = row.offset[l.column];
      if (at < 0) continue;
      double want = Expected(row.kind, at);
      double got = row.get(r);
      // Both sides are narrowed to the type under test before they are compared. The stored values
      // are multiples of 0.5, so they survive the trip through float unchanged and need no
      // tolerance.
      if (row.kind == kU32) {
        EXPECT_EQ((float)got, (float)want) << row.name;
      } else if (row.kind == kS16 || row.kind == kIntF16) {
        EXPECT_EQ((int16_t)got, (int16_t)want) << row.name;
      } else {
        EXPECT_EQ(got, want) << row.name << " at " << at;
      }
    }
    EXPECT_EQ(r.cameraModule, l.generation == 1 ? 23 : 44);
    EXPECT_EQ(r.cameraVer, 21);
    EXPECT_EQ(r.cameraBuild, 0x50);
    EXPECT_EQ(r.integratorPlantCode, 3);
    EXPECT_EQ(r.cameraConfig, 9);
    EXPECT_EQ(r.apsCalibrationOption, 0x42);
    EXPECT_EQ(r.apsBlockFlags, 0x81);
    EXPECT_EQ(r.apsCurrentBiasReg, 0x1234);
    EXPECT_EQ(r.afeOffsetReg, 0x5678);
    EXPECT_EQ(r.afeGainReg, 0x9ABC);
    EXPECT_EQ(r.focusRefTable[3], 1000.0f);
    // The bytes at 24 feed these two fields as well as the two in the table, and the distance at
    // 18 likewise fills chartDistanceRef besides pflChartDistance.
    EXPECT_EQ(r.EFL_Temp_Delta, (float)ValueAt(24));
    EXPECT_EQ(r.eflTempRef, (float)ValueAt(24));
    EXPECT_EQ(r.chartDistanceRef, (float)CodeAt(18));
    if (l.generation == 1) {
      EXPECT_EQ(r.controllerVersion, 8u);
      EXPECT_EQ(r.projectScale, 100.0f);
      // In generation 1 one stored value, 48.0 at offset 295, fills both vcmSensitivity and
      // vcmSensitivityHP; the table covers the latter.
      EXPECT_EQ(r.vcmSensitivity, (float)ValueAt(295));
    } else {
      EXPECT_EQ(r.controllerVersion, 15u);
      EXPECT_EQ(r.controllerVersionIL, 22u);
      EXPECT_EQ(r.controllerVersionZEMBA, 19u);
      EXPECT_EQ(r.ratioLimitLow, 0.9f);
      EXPECT_EQ(r.qSaddleValid, 1);
      EXPECT_EQ(r.viscoElasticValid, 1);
      // Revision 19 alone among the three generation 2 layouts sets this flag, although it shares
      // header 2 with revision 2.
      EXPECT_EQ(r.apsModeFlagD, l.revision == 19 ? 1 : 0);
    }
  }
}

// Derives the generation and the build-info revision from the header, so a caller cannot combine
// them inconsistently: header 1 gives generation 1 with build-info revision 2, other headers give
// generation 2 with revision 1.
Json ApsImage(int header, int revision, Json build, Json typed = Json::array()) {
  return {{"header", header},
          {"generation", header == 1 ? 1 : 2},
          {"blocks",
           {{{"kind", "buildInfo"}, {"revision", header == 1 ? 2 : 1}, {"fields", build}},
            {{"kind", "apsComCal"}, {"revision", revision}, {"typed", typed}}}}};
}

TEST_F(NVMAps, ProjectTables) {
  // A null error means that no error line may appear. Rows with an error expect 23 for all three
  // controllers, yet the scale and ratio limits can still come from the project: project 44 at
  // version 20 keeps 100, 0.9 and 1.2, whereas an unknown project such as 12 gets scale 0. A 23 by
  // itself is no sign of failure, since project 36 has it in its last column without an error.
  struct Case {
    int header, revision;
    uint32_t project, version, build;
    uint32_t controller, il, zemba;
    float scale, ratioLow, ratioHigh;
    char const* error;
  } const cases[] = {
      {2, 2, 44, 20, 0x50, 23, 23, 23, 100.0f, 0.9f, 1.2f, "Unsupport ON project version 0x14"},
      {2, 3, 54, 1, 0x50, 15, 21, 20, 400.0f, 0.8f, 1.25f, nullptr},
      {2, 2, 12, 1, 0x50, 23, 23, 23, 0.0f, 0.8f, 1.2f, "Unsupport project 0x0c"},
      {1, 7, 30, 1, 0x50, 23, 23, 23, 0.0f, 0.8f, 1.2f, "Unsupport project 0x1e"},
      {1, 7, 35, 27, 0x50, 15, 16, 18, 100.0f, 0.8f, 1.25f, nullptr},
      {1, 7, 35, 25, 0x62, 23, 23, 23, 100.0f, 0.8f, 1.25f, "Unsupport TX build 0x62"},
      {1, 7, 36, 1, 0x50, 9, 17, 23, 400.0f, 0.8f, 1.2f, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.project);
    Buffer image(nvmtest::Build(
        ApsImage(c.header, c.revision,
                 {{"cameraProject", c.project}, {"projectVersion", c.version}, {"cameraBuild", c.build}})));
    ASSERT_NE(Parse(image), nullptr);
    // The level is set on the reader, and Parse has just made a new one, so it is set again for
    // each case. Clearing the log afterwards leaves only the lines that Read causes for the error
    // search.
    parser->pNVMParserAPSComCal->DbgLevelSet(10);
    Log().clear();
    sApsCalData r = Read();
    EXPECT_EQ(r.controllerVersion, c.controller);
    EXPECT_EQ(r.controllerVersionIL, c.il);
    EXPECT_EQ(r.controllerVersionZEMBA, c.zemba);
    EXPECT_EQ(r.projectScale, c.scale);
    EXPECT_EQ(r.ratioLimitLow, c.ratioLow);
    EXPECT_EQ(r.ratioLimitHigh, c.ratioHigh);
    // Checks both directions: an expected error must be logged, and a supported project must log
    // none.
    EXPECT_EQ(Log().find("ERR: ") != std::string::npos, c.error != nullptr) << Log();
    if (c.error != nullptr) {
      EXPECT_NE(Log().find(c.error), std::string::npos) << Log();
    }
  }
}

TEST_F(NVMAps, RoutingBWinsForOneBuild) {
  // Offset 196 starts set 1 and offset 232 starts set 2. This project, version and build cross
  // them over: 1.5 from set 1 must land in the tele field and -2.5 from set 2 in the primary one.
  // With the routing of project 23 the two results would be exchanged.
  Json typed = {{"F24", 196, 1.5}, {"F24", 232, -2.5}};
  Buffer image(
      nvmtest::Build(ApsImage(1, 7, {{"cameraProject", 25}, {"projectVersion", 14}, {"cameraBuild", 49}}, typed)));
  ASSERT_NE(Parse(image), nullptr);
  sApsCalData r = Read();
  EXPECT_EQ(r.ois_inter_c0, -2.5f);
  EXPECT_EQ(r.tele_ois_inter_c0, 1.5f);
}

TEST_F(NVMAps, QSaddleWindow) {
  // Inside the window the correction is a project target divided by the stored Q, and outside it
  // is 1. For project 44 the target is 0.85, so 0.9375 gives about 0.9067, while 0.75 and 0.95 lie
  // outside. Project 54 uses 0.91, and project 12 gets no correction. The valid flag is 1 in all
  // of these cases, so it does not tell whether a correction was applied.
  struct Case {
    uint32_t project;
    double q;
    float want;
  } const cases[] = {{44, 0.75, 1.0f}, {44, 0.9375, (float)(0.85 / 0.9375)},
                     {44, 0.95, 1.0f}, {54, 1.0, (float)(0.91 / 1.0)},
                     {54, 0.75, 1.0f}, {12, 0.875, 1.0f}};
  for (Case const& c : cases) {
    Buffer image(
        nvmtest::Build(ApsImage(2, 2, {{"cameraProject", c.project}, {"projectVersion", 21}}, {{"F16", 296, c.q}})));
    ASSERT_NE(Parse(image), nullptr);
    sApsCalData r = Read();
    EXPECT_EQ(r.qSaddleCorrection, c.want) << c.project << " " << c.q;
    EXPECT_EQ(r.qSaddleValid, 1);
  }
}

TEST_F(NVMAps, IntegerConversionsTruncateTowardZero) {
  // Negative fractions separate truncation from rounding and flooring. The value at 38 must give
  // 0, where the other two give -1; the value at 148 becomes -255.75 after the scaling by 256 and
  // must give -255, not -256.
  Buffer image(nvmtest::Build(ApsImage(2, 2, {{"cameraProject", 44}, {"projectVersion", 21}},
                                       {{"F16", 38, -0.9990234375}, {"F16", 148, -0.9990234375}})));
  ASSERT_NE(Parse(image), nullptr);
  sApsCalData r = Read();
  EXPECT_EQ(r.auxTempInt, 0);
  EXPECT_EQ(r.linear_zLaser_BottomLin, -255);
}

TEST_F(NVMAps, VcmPolynomialFromTheModuleImage) {
  Json build = {{"cameraProject", 25}, {"projectVersion", 1}, {"cameraBuild", 48}};
  // These offsets count from the start of the image, unlike the typed values of a block. Four
  // three-byte coefficients are followed by the sensitivity at 1236, so the last byte read is 1238
  // and an image needs at least 1239 bytes.
  Json image = {{"F24", 1224, 0.25}, {"F24", 1227, 0.5}, {"F24", 1230, 0.75}, {"F24", 1233, 1.0}, {"F24", 1236, 9.5}};
  Json d = ApsImage(1, 7, build, {{"F24", 280, 3.5}});
  // Enlarges the image so that the values above fit into it.
  d["size"] = 1300;
  d["imageTyped"] = image;
  Buffer full(nvmtest::Build(d));
  ASSERT_NE(Parse(full), nullptr);
  sApsCalData r = Read();
  EXPECT_EQ(r.aps_vcm_c3_ummA, 1.0f);
  EXPECT_EQ(r.vcmSensitivity, 9.5f);
  EXPECT_EQ(r.vcmSensitivityHP, 9.5f);
  // The inverse still comes from offset 280 of the APS block, so the image-wide values replace
  // part of the block's data and not all of it.
  EXPECT_EQ(r.vcmSensitivityInv, 3.5f);
  // An image that ends before those bytes: the reader does not look there.
  Json shorter = ApsImage(1, 7, build, {{"F24", 280, 3.5}});
  Buffer small(nvmtest::Build(shorter));
  // Guards the premise of this half: if the generator's default image grew to 1239 bytes, the
  // short-image path would no longer be exercised.
  ASSERT_LT(small.size(), 1239u);
  ASSERT_NE(Parse(small), nullptr);
  parser->pNVMParserAPSComCal->DbgLevelSet(10);
  Log().clear();
  sApsCalData s = Read();
  EXPECT_EQ(s.vcmSensitivity, 0.0f);
  EXPECT_NE(Log().find("has no VCM polynomial"), std::string::npos);
}

TEST_F(NVMAps, CreationLinesAndAbsentRevisionOne) {
  // Cleared before Parse, unlike in the other tests, because the lines looked for here are written
  // while the reader is being created.
  Log().clear();
  Buffer image(nvmtest::Build(ApsImage(1, 16, {{"cameraProject", 35}, {"projectVersion", 27}})));
  ASSERT_NE(Parse(image), nullptr);
  EXPECT_NE(Log().find("CNVMParserAPSComCalV7 pAPSCommonCal"), std::string::npos);
  EXPECT_NE(Log().find("CNVMParserAPSComCalV9 pAPSCommonCal = "), std::string::npos);
  EXPECT_NE(Log().find("version = 0x10, NOTE extends on version 0x9\n"), std::string::npos) << Log();
  // Generation 2 revision 1 leaves the record as it was.
  Buffer one(nvmtest::Build(ApsImage(2, 1, {{"cameraProject", 44}})));
  ASSERT_NE(Parse(one), nullptr);
  sApsCalData r;
  // A non-zero fill tells an untouched field from one written as 0. The four-byte field must still
  // read 0x3C3C3C3C, although the call reports success with 0.
  std::memset(&r, 0x3C, sizeof r);
  EXPECT_EQ(parser->pNVMParserAPSComCal->GetAPSCalData(&r), 0);
  EXPECT_EQ(r.controllerVersion, 0x3C3C3C3Cu);
  // Through the module parser: the bracket calibration loads.
  Buffer two(nvmtest::Build(ApsImage(2, 2, {{"cameraProject", 44}, {"projectVersion", 21}})));
  ASSERT_NE(Parse(two), nullptr);
  Log().clear();
  EXPECT_EQ(parser->GetAPSCalData(&r, kLensApsCalibrationSourceAuto), 0);
  EXPECT_NE(Log().find("Wide: GetAPSCalData: Loading bracket cal\n"), std::string::npos);
  // The same module that loads under the automatic source returns 1 when the single source is
  // asked for.
  EXPECT_EQ(parser->GetAPSCalData(&r, kLensApsCalibrationSourceSingle), 1);
}

// A module whose APS block carries the visco-elastic model enables the
// shaping law: the focus model driver builds it from the parsed record, with
// the plant model at the positions the VCM cubic gives for the colour/AF
// block's peak codes (code B the third limit). Revision 19 selects the
// dual-position model (the high-temperature resonance, the low set alone);
// revision 2 the single one (0.9 of the low set, 0.1 of the high).
TEST_F(NVMAps, ViscoElasticModuleBuildsTheShapingLaw) {
  // The integer members after the revision are block offsets, and they match the columns of Rows
  // for revisions 2 and 19. A change to the layout there has to be repeated here.
  struct Case {
    int revision, lowAt, highAt, resHT, vcmUmMA, qSaddle;
    bool dual;
  } const cases[] = {{19, 272, 290, 308, 241, 268, true}, {2, 300, 318, 336, 269, 296, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.revision);
    // Each resonance is a frequency followed two bytes later by its Q. The two frequencies, 80 and
    // 76, differ so that the plant model shows which one was used.
    Json typed = {{"F16", 46, 80.0},  {"F16", 48, 1.5},           {"F16", c.resHT, 76.0}, {"F16", c.resHT + 2, 3.0},
                  {"F24", c.vcmUmMA, 100.0}, {"F24", c.vcmUmMA + 3, 2.0}, {"F16", c.qSaddle, 0.875}};
    double const low[4] = {0.0019, 0.034, 1.7, 0.16}, high[4] = {0.0015, 0.030, 1.2, 0.10};
    // A parameter set is four consecutive four-byte floats followed by a temperature at +16, 18
    // bytes in all, so the high set starts right behind the low one: 300 + 18 = 318 and 272 + 18 =
    // 290.
    for (int i = 0; i < 4; ++i) {
      typed.push_back({"f32", c.lowAt + 4 * i, low[i]});
      typed.push_back({"f32", c.highAt + 4 * i, high[i]});
    }
    typed.push_back({"F16", c.lowAt + 16, 20.0});
    typed.push_back({"F16", c.highAt + 16, 60.0});
    Json d = {{"header", 2},
              {"blocks",
               {{{"kind", "buildInfo"}, {"revision", 1}, {"fields", {{"cameraProject", 44}, {"projectVersion", 21}}}},
                {{"kind", "colorAFCal"}, {"revision", 1}, {"typed", {{"u16", 20, 11}, {"u16", 22, 22}, {"u16", 24, 33}}}},
                {{"kind", "apsComCal"}, {"revision", c.revision}, {"typed", typed}}}}};
    Buffer image(nvmtest::Build(d));
    ASSERT_NE(Parse(image), nullptr);
    static sApsCalData r;  // the model driver keeps a pointer to it
    // The record is static and still holds the previous case's values, so it has to be cleared on
    // each pass.
    std::memset(&r, 0, sizeof r);
    ASSERT_EQ(parser->GetAPSCalData(&r, kLensApsCalibrationSourceAuto), 0);
    EXPECT_EQ(r.zembaEnabled, 1);
    EXPECT_EQ(r.dualPositionModel, c.dual ? 1 : 0);
    EXPECT_EQ(r.mcupPeak, 1024 + 22);
    EXPECT_EQ(r.peakCodeB, 1024 + 33);
    // Fatal on purpose: the cast further down relies on the driver having built this kind of
    // controller.
    ASSERT_EQ(r.controllerVersionZEMBA, 19u);

    CApsModelDrv drv("ApsModel0", nullptr);
    drv.SetCalibrationData(&r);
    EXPECT_TRUE(drv.ZembaEnabledGet());
    // static_cast makes no run-time check, so the name comparison below is what confirms the type.
    auto* z = static_cast<CApsControllerZEMBA*>(drv.ZembaGet());
    ASSERT_NE(z, nullptr);
    EXPECT_STREQ(z->name(), "ZEMBA Controller");
    CApsZEMBAModel const* m = drv.VeModelGet();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->DualGet(), c.dual);
    // The codes are the stored 33 and 22 plus 1024. That gives tB of about 24.84 and tA of about
    // 3.22, hence positions of about 149.67 and 106.45; index 0 of the model is the position from
    // code B.
    float const tB = (1057.0f - 1024.0f) * 0.14655593f + 20.0f, tA = (1046.0f - 1024.0f) * 0.14655593f;
    EXPECT_NEAR(m->PositionGet(0).position, 100.0 + 2.0 * tB, 1e-4);
    EXPECT_NEAR(m->PositionGet(1).position, 100.0 + 2.0 * tA, 1e-4);
    // The single model blends the reference temperatures to 0.9 x 20 + 0.1 x 60 = 24, whereas the
    // dual one keeps them apart, 20 at index 0 and 60 at index 1.
    EXPECT_NEAR(m->PositionGet(0).referenceT, c.dual ? 20.0 : 0.9 * 20.0 + 0.1 * 60.0, 1e-4);
    if (c.dual) {
      EXPECT_FLOAT_EQ(m->PositionGet(1).referenceT, 60.0f);
    }
    // The shaping law runs on the model the record gave.
    idraModel_t const& plant = z->PlantModelGet();
    EXPECT_FLOAT_EQ(plant.frequency, c.dual ? 76.0f : 80.0f);
    // The expected damping is about 0.1667 for the dual model and 0.1111 for the single one.
    EXPECT_FLOAT_EQ(plant.damping, c.dual ? 0.5f / 3.0f : 0.5f / (3.0f * 1.5f));
    EXPECT_NEAR(plant.position, 100.0 + 2.0 * tB, 1e-4);
    float b0, a1;
    // The expected lead uses the plain mean of the low and high sets, 0.0017 and 1.45, for both
    // models, not the 0.9 to 0.1 blend. Since the coefficients come from the model's own
    // TustinLead, this checks the parameters that reach the controller rather than the formula.
    CApsZEMBAModel::TustinLead(0.5f * (0.0019f + 0.0015f), 0.5f * (1.7f + 1.2f), &b0, &a1);
    EXPECT_NEAR(plant.lead1Gain, b0, 1e-5);
    EXPECT_NEAR(plant.lead1Pole, a1, 1e-5);
  }
}

}  // namespace
