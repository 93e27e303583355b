// The IMX405's module memory as image capture reads it after the probe:
// generated images in the sensor model's memory, read page by page behind
// the page registers, give the module information, the serial text, the
// lens-shading choice and the APS record; a memory that never gets ready is
// refused; the host's syscfg copy (boot argument 17) supplies the colour
// re-calibration, distortion and extrinsic records and wins over the APS
// values it carries.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "SensorBus.h"
#include "drivers/SENSOR/IMX405/CImageSensorIMX405.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx405.h"
#include "nvmimage.h"

namespace {

using Imx405Module = fwtest::BoardTest;
using nvmgen::Json;

// Builds module-memory images from JSON descriptions, places them in an IMX405 model on bus 0 and
// compares what the driver makes of them with the values that went in. A World has to exist before
// RunInTask, since the probe inside the task talks to the attached model, and it lives on past
// Shutdown so that the model's counters and registers can still be checked. ReadModule runs as the
// task and leaves its findings in the file-scope result, because the driver object is deleted
// before the task ends. Log searches with Has come before Shutdown, value checks after it. The
// syscfg tests add a second source, a record written into host memory and announced through boot
// argument 17.
struct World {
  chips::Imx405 sensor;
  explicit World(nvmgen::Image const& image) {
    sensor.memory = image;
    chips::Bus(0).Attach(&sensor);
  }
  // Halts the model before taking it off the bus, so that the next World of the same test can
  // attach its own model to bus 0.
  ~World() {
    sensor.Halt();
    chips::Bus(0).Detach(&sensor);
  }
};

// Without a damage name the description is built as it stands; with one, nvmgen::Damage builds it
// with that named defect. An unknown field or variant shows up as a non-empty error. The check is
// an EXPECT, so the test goes on with the returned image but is marked failed.
nvmgen::Image Image(Json const& d, char const* damage = nullptr) {
  std::string error;
  nvmgen::Image im = damage != nullptr ? nvmgen::Damage(d, damage, &error) : nvmgen::Build(d, &error);
  EXPECT_EQ(error, "");
  return im;
}

// The description the tests start from; several values are picked to reach a special case. The
// macro limit 0 has to be replaced by the driver, 0.5 up and 0.75 down average to 0.625, and
// groups 4 and 2 both name the pixel at row 3000, column 500, so that it must be counted once. Row
// 3000 also lies above 2048, which the packed defect list treats separately. The serial has 16
// characters; the check character is not part of it.
Json Module() {
  return Json::parse(R"({
    "layout": "imx405", "project": 34, "version": 1, "integrator": 72, "build": "P", "config": 2,
    "serial": "C0H5140XAB12CDE0", "irFilter": 2, "actuator": 3, "lens": 5, "moduleFlag": 9,
    "colour": [1100, 900, 1200, 800], "focus": {"inf": 210, "macro": 0, "infPeak": 180, "macroPeak": 700},
    "auxWord": 4660, "sfr": {"inf": 400, "macro": 100, "pfl": 4.25, "efl": 3.5, "temp": 31.5, "top": 640},
    "vcmResonance": 120.5, "vcmUp": 0.5, "vcmDown": 0.75,
    "shading15x11": {"version": 2},
    "aps": [["u16", 2, 4660], ["F16", 14, 0.625], ["F24", 26, 1.5], ["F24", 80, -2.25]],
    "defects": [{"group": 0, "row": 200, "col": 100}, {"group": 4, "row": 3000, "col": 500},
                {"group": 2, "row": 3000, "col": 500}, {"group": 11, "row": 60, "col": 50}]
  })");
}

// Copies of what the driver returned, not pointers into it, so that the checks can run after the
// driver is deleted and the board is shut down. The packed array takes the first 16 words at most;
// words0 keeps the full count.
struct Result {
  int rc;
  sCImageSensorModuleInfo info;
  char serial[18];
  bool serialBad;
  u16 lscBase;
  u8 lscVersion;
  bool loaded;
  sApsCalData aps;
  int apsRc, distRc;
  sDistortionCalData dist;
  sExtBaseCalData ext;
  u8 pageBytes[64];
  u8 lscValid;
  u8 lsc[660];
  u32 defects;
  u32 words0, words7, descriptor[3], packed[16], dpcCount7;
  u16 dpc7[5 * 500];  // room for every defect the driver may keep
};
Result result;

// Probe, module information, and what the driver then holds.
void ReadModule() {
  CImageSensorIMX405* s = sensortest::ProbeEntry<CImageSensorIMX405>(_sensorArrayDisplayLink, sensortest::NewBus(), "IMX405");
  ASSERT_NE(s, nullptr);
  // Cleared on each run, so that a record the driver declines to fill reads as zero and not as the
  // values of the previous case in a loop.
  std::memset(&result, 0, sizeof result);
  // Comes before the other getters because this call loads the memory; they report what it left in
  // the driver.
  result.rc = s->ModuleInfoGet(&result.info);
  // Sixteen characters, the check character at index 16 and one byte more.
  std::memcpy(result.serial, s->getSensorSerialNumString(), 18);
  result.serialBad = s->SerialNumberBuild();
  result.lscBase = s->LscBaseGet();
  result.lscVersion = s->LscVersionGet();
  result.loaded = s->NvmLoadedGet();
  result.apsRc = s->ApsCalDataGet(&result.aps);
  result.distRc = s->DistCalDataGet(&result.dist);
  s->ExtBaseCalDataGet(&result.ext);
  // Takes memory addresses 0x40 to 0x7F, which include the weak cell at 0x50 that the
  // error-correction test uses, found here as pageBytes[0x10].
  std::memcpy(result.pageBytes, s->NvmGet() + 64, 64);
  s->PerModuleLSCGet(&result.lscValid, result.lsc, nullptr, nullptr);
  result.defects = s->DefectCountGet();
  s->StaticDefectTableGet(0, result.descriptor, &result.words0, nullptr);
  // For mode 0 the list is handed over by address: descriptor[0] points to the packed words. They
  // are copied while the driver still exists, and a null address is skipped.
  u32 const* w = reinterpret_cast<u32 const*>(uintptr_t(result.descriptor[0]));
  for (u32 i = 0; i < result.words0 && i < 16 && w != nullptr; ++i) result.packed[i] = w[i];
  // Mode 7 is delivered differently, as a flat table of five 16-bit values per pixel with the
  // column first and the row second.
  s->StaticDefectTableGet(7, nullptr, &result.dpcCount7, result.dpc7);
  delete s;
}

// The check the serial text must pass, computed here independently.
char Check(std::string const& s) {
  static char const a[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  unsigned sum = 0;
  // Weights run 3, 1, 3, 1 from the last of the 16 characters backwards. For C0H5140XAB12CDE0 the
  // characters weighted 3 add up to 66 and the others to 67, giving 198 + 67 = 265.
  for (size_t k = 1; k <= 16; ++k) sum += unsigned(std::strchr(a, s[16 - k]) - a) * ((k & 1) ? 3 : 1);
  // Picks the character that brings the sum to a multiple of 34: 265 % 34 is 27, so the result is
  // 7. The outer remainder turns 34 into 0 when the sum is already a multiple.
  return a[(34 - sum % 34) % 34];
}

TEST_F(Imx405Module, AGeneratedMemoryGivesTheModuleInformation) {
  nvmgen::Image const im = Image(Module());
  World w(im);
  ASSERT_TRUE(RunInTask(ReadModule, {}, 2 * board::kSecond));
  EXPECT_TRUE(Has("LSC grid 15 x 11 base = 0x00c0"));
  // The line prints in hexadecimal: project 34 appears as 22 and build letter P as 50. The eccReg
  // value 0x21 is the setting with correction on, against 0x29 in the test below.
  EXPECT_TRUE(Has("NVM Header ID 0405  CAMERA_PROJECT: 22  PROJECT_VERSION: 01  CAMERA_BUILD: 50  CONFIG_NUMBER: 02   eccReg = 0x21"));
  Shutdown();
  ASSERT_EQ(result.rc, 0);
  EXPECT_TRUE(result.loaded);
  EXPECT_EQ(w.sensor.PageLoads(), 1u + 1u + 96u) << "probe, header, then every page";
  EXPECT_EQ(0, std::memcmp(result.pageBytes, im.data() + 64, 64));
  sCImageSensorModuleInfo const& m = result.info;
  // Build letter in the high byte and configuration number in the low one: 0x5002.
  EXPECT_EQ(m.moduleBuild, ('P' << 8) | 2);
  EXPECT_EQ(m.moduleIntegrator, 72 >> 3);
  EXPECT_EQ(m.actuatorId, 3);
  EXPECT_EQ(m.lensId, 5);
  EXPECT_EQ(m.irFilterId, 2);
  EXPECT_EQ(m.focusId, 87);
  EXPECT_EQ(m.ledId, 1);
  // Colour ratios come back multiplied by 8, so 1100 reads as 8800.
  EXPECT_EQ(m.colorCal0[0], 1100 * 8);
  EXPECT_EQ(m.colorCal0[3], 800 * 8);
  EXPECT_EQ(m.colorCal1[0], 210);
  EXPECT_EQ(m.colorCal1[1], 0x3FF) << "a zero macro limit";
  EXPECT_EQ(m.colorCal1[3], 700);
  EXPECT_EQ(m.moduleAuxWord, 4660);
  EXPECT_FLOAT_EQ(m.sensorFloat[0], 0.625f) << "VCM sensitivity, the average of both postures";
  EXPECT_FLOAT_EQ(m.sensorFloat[1], 120.5f);
  std::string const text(result.serial, 17);
  EXPECT_EQ(text.substr(0, 16), "C0H5140XAB12CDE0");
  // Check looks at the first 16 characters, so the 17-character text can be passed whole.
  EXPECT_EQ(text[16], Check(text));
  EXPECT_FALSE(result.serialBad);
  EXPECT_EQ(std::string(m.moduleSerialNumString, 17), text);
  // The date sits in characters 3 to 6 of the serial, "5140": year digit 5, week 14, day 0.
  EXPECT_EQ(m.moduleYear, '5' & 0x0F);
  EXPECT_EQ(m.moduleWorkWeek, 14);
  EXPECT_EQ(m.moduleDayofWeek, 0);
  EXPECT_EQ(result.lscBase, 0x00C0);
  EXPECT_EQ(result.lscVersion, 2);
  // The APS record from the memory's APS block and SFR values.
  EXPECT_EQ(result.apsRc, 0);
  EXPECT_EQ(result.aps.apsCurrentBiasReg, 4660);
  EXPECT_FLOAT_EQ(result.aps.vcmSensitivity, 0.625f);
  EXPECT_FLOAT_EQ(result.aps.APS_Delta_C0, 1.5f);
  EXPECT_FLOAT_EQ(result.aps.ois_inter_c0, -2.25f);
  EXPECT_FLOAT_EQ(result.aps.pflChartDistance, 400.0f);
  // Focal length in 16.16 fixed point: 3.5 becomes 229376.
  EXPECT_EQ(result.aps.EFL, int32_t(3.5 * 65536));
  EXPECT_EQ(result.aps.mcupPeak, 700);
  EXPECT_FLOAT_EQ(result.aps.projectScale, 0.8f);
  EXPECT_EQ(result.distRc, 1) << "no syscfg copy: no distortion record";
  // Shading: a version 2 grid with its CRC, the borders extrapolated.
  EXPECT_EQ(result.lscValid, 1);
  // The grid cells start four bytes past the block's base.
  uint8_t const* g = im.data() + 0x00C0 + 4;
  // Rows are 15 cells wide, so g[16] is the cell one row down and one column in from the corner
  // g[0]. The corner is pushed outward by half their difference: 100 with an inner 90 would give
  // 105. The result is clamped because it can leave the range of a byte.
  int const border = g[0] + (g[0] - g[16]) / 2;
  EXPECT_EQ(result.lsc[0], std::clamp(border, 0, 255));
  EXPECT_EQ(result.lsc[16], g[16]) << "inner cells unchanged";
  // Defects: the 4 x 2 block, the pixel at row 3000 (twice listed), group 11.
  EXPECT_EQ(result.defects, 8u + 1u + 1u);
  ASSERT_EQ(result.words0, 11u) << "10 pixels and the marker";
  // The list is ordered by row: one pixel at row 60 and eight at rows 200 to 203 fill words 0 to
  // 8, then the marker at word 9 introduces the rows from 2048 up.
  EXPECT_EQ(result.packed[9], 0xFFFFFFu);
  // A word holds the column in its low 13 bits and the row above them. Cut to 24 bits, that leaves
  // 11 bits for the row, so 3000 is stored as 952 and depends on the marker before it.
  EXPECT_EQ(result.packed[10], ((3000u & 0x1FFF) << 13 | 500u) & 0xFFFFFFu);
  EXPECT_EQ(result.packed[10] >> 13, 3000u - 2048u);
  // Binned mode 7: the block's rows 200-203 and columns 100-101 fold onto
  // rows 100-101 and columns 50-51, each pixel once.
  EXPECT_EQ(result.dpcCount7, 4u + 1u + 1u);
  // Entry 0 belongs to the pixel at row 60, so entry 1 is the first of the folded block: column
  // 100 / 2 and row 200 / 2.
  EXPECT_EQ(result.dpc7[5 * 1 + 0], 50) << "column";
  EXPECT_EQ(result.dpc7[5 * 1 + 1], 100) << "row";
}

// The shading block in use and the error-correction setting follow the
// project bytes and boot argument 0; with correction off a weak cell reads
// flipped.
struct ChoiceCase {
  char const* name;
  char const* json;  // merged into Module()
  uint32_t arg0;
  uint16_t base;
  uint8_t ecc;
};

TEST_F(Imx405Module, TheProjectChoosesTheShadingGridAndTheErrorCorrection) {
  // These are merge patches, where a null removes the key; "defects": null therefore drops the
  // whole list, and {} leaves the description as it was. The config numbers are decimal in the
  // JSON: 18 is 0x12 and 19 is 0x13.
  static ChoiceCase const cases[] = {
      {"17 x 13 valid", R"({"shading": {"version": 3}, "defects": null})", 0, 0x0500, 0x21},
      {"project R 0x12 takes 15 x 11 at 0x0500", R"({"build": "R", "config": 18, "shading": {"version": 3}, "defects": null})", 0,
       0x0500, 0x21},
      {"17 x 13 not valid", R"({"shading": {"version": 3, "valid": false}, "defects": null})", 0, 0x00C0, 0x21},
      {"project Q 0x13: correction off", R"({"build": "Q", "config": 19})", 0, 0x00C0, 0x29},
      {"boot argument 0 bit 0: correction off", R"({})", 1, 0x00C0, 0x29},
  };
  for (auto const& c : cases) {
    Json d = Module();
    d.merge_patch(Json::parse(c.json));
    World w(Image(d));
    // Address 0x50 lies in the 64 bytes that ReadModule copies, at index 0x10. With correction on
    // it reads as the stored 0, with correction off as 1.
    w.sensor.weakBytes = {0x0050};
    host::Config config;
    config.bootArgs = {c.arg0};
    ASSERT_TRUE(RunInTask(ReadModule, config, 2 * board::kSecond)) << c.name;
    Shutdown();
    EXPECT_EQ(result.rc, 0) << c.name;
    EXPECT_EQ(result.lscBase, c.base) << c.name;
    EXPECT_EQ(w.sensor.Value(0x3300), c.ecc) << c.name;
    EXPECT_EQ(result.pageBytes[0x10], c.ecc == 0x29 ? 1 : 0) << c.name << ": the weak cell";
  }
}

TEST_F(Imx405Module, AMemoryThatNeverGetsReadyIsRefusedAndAWrongCheckCharacterIsReported) {
  {
    World w(Image(Module()));
    // A lambda without captures can reach statics but not locals, so the task gets at the model
    // through this pointer; rc and loaded are static for the same reason.
    static World* world;
    world = &w;
    static int rc;
    static bool loaded;
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensorIMX405* s =
              sensortest::ProbeEntry<CImageSensorIMX405>(_sensorArrayDisplayLink, sensortest::NewBus(), "IMX405");
          ASSERT_NE(s, nullptr);
          // Set after the probe, which loads a page of its own, so that the failure falls on
          // ModuleInfoGet and not on finding the sensor.
          world->sensor.memoryNotReady = true;
          rc = s->ModuleInfoGet(nullptr);
          loaded = s->NvmLoadedGet();
          delete s;
        },
        {}, 2 * board::kSecond));
    bool const logged = Has("NVM page 0 not ready");
    Shutdown();
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(logged);
  }
  {
    // A wrong check character is reported through SerialNumberBuild, yet the module information
    // still reads successfully.
    World w(Image(Module(), "checkchar"));
    ASSERT_TRUE(RunInTask(ReadModule, {}, 2 * board::kSecond));
    Shutdown();
    EXPECT_EQ(result.rc, 0);
    EXPECT_TRUE(result.serialBad);
    EXPECT_NE(result.serial[16], Check(std::string(result.serial, 17)));
  }
  struct Damaged {
    char const* variant;
    char const* logged;
  };
  // None of these damages makes ModuleInfoGet fail. A bad shading block is marked not valid, and
  // an overlong defect list is cut at 500, which is also the room in result.dpc7.
  static Damaged const damaged[] = {{"shading", "valid = 0"},
                                    {"pastend", "defect group 5 past the memory end"},
                                    {"toomany", "more than 500 defect pixels"}};
  for (auto const& c : damaged) {
    World w(Image(Module(), c.variant));
    ASSERT_TRUE(RunInTask(ReadModule, {}, 2 * board::kSecond)) << c.variant;
    bool const logged = Has(c.logged);
    Shutdown();
    EXPECT_EQ(result.rc, 0) << c.variant;
    EXPECT_TRUE(logged) << c.variant;
    if (std::string(c.variant) == "shading") {
      EXPECT_EQ(result.lscValid, 0);
    }
    if (std::string(c.variant) == "toomany") {
      EXPECT_EQ(result.defects, 500u);
    }
  }
}

// A syscfg record in host memory: 36-byte header (payload length at 32),
// payload revision 3 with the re-calibration, distortion-model, extrinsic
// and intrinsics blocks.
constexpr uint32_t kSyscfg = 0x0FC00000;

// Stores the 24-bit float low byte first, as the other multi-byte fields of the record are stored.
void PutF24(uint8_t* p, double v) {
  uint32_t const e = nvmgen::EncodeFloat24(float(v));
  p[0] = uint8_t(e);
  p[1] = uint8_t(e >> 8);
  p[2] = uint8_t(e >> 16);
}
void PutF16(uint8_t* p, double v) {
  uint16_t const h = nvmgen::EncodeFloat16(float(v));
  p[0] = uint8_t(h);
  p[1] = uint8_t(h >> 8);
}
// Copied bytewise because targets such as b + 0x0B are not aligned for a float.
void PutF32(uint8_t* p, float f) { std::memcpy(p, &f, 4); }

// Runs inside the task and ahead of ReadModule, so that the record is in place when the driver
// looks for it. The revision decides whether the copy is accepted, the model whether the extrinsic
// values are converted.
void WriteSyscfg(uint8_t revision, uint8_t model) {
  uint8_t* h = reinterpret_cast<uint8_t*>(uintptr_t(kSyscfg));
  uint32_t const length = 0x400;
  // Clears header and payload first; fields not set below, such as translation y and angle y, are
  // then zero and not leftovers.
  std::memset(h, 0, 36 + length);
  std::memcpy(h + 32, &length, 4);
  uint8_t* p = h + 36;
  p[2] = revision;
  // Block positions are 16-bit offsets from the payload's start, low byte first. The high bytes of
  // the first three stay zero from the memset; the intrinsics offset needs both bytes.
  p[0x12] = 0x40;  // re-calibration at 0x40
  p[0x14] = 0x60;  // distortion model at 0x60
  p[0x16] = 0xA0;  // extrinsic at 0xA0
  p[0x1A] = 0x00;
  p[0x1B] = 0x01;  // intrinsics at 0x100
  p[0x40 + 2] = 0x10;
  p[0x40 + 3] = 0x01;  // 0x110
  p[0x40 + 4] = 0x20;  // 0x020
  PutF16(p + 0x40 + 0x0A, 1.25);
  p[0x60 + 0x30] = 3;
  uint8_t* e = p + 0xA0;
  e[0x0B] = model;
  PutF24(e + 0x0C, 10.0);   // set 1 translation x
  PutF24(e + 0x12, -2.0);   // z
  PutF24(e + 0x15, 1.0);    // angle x
  PutF24(e + 0x1B, 3.0);    // angle z
  PutF24(e + 0x33, 0.002);  // DEFLdt: the APS record's scale x 1000
  PutF16(e + 0x3A, 41.0);
  uint8_t* b = p + 0x100;
  PutF32(b + 0x0B, 4.5f);  // EFL
  PutF24(b + 0x18, 0.25);
  PutF16(b + 0xDE, 0.5);
  PutF32(b + 0xEE, 7.0f);
  PutF32(b + 0xF6, 0.125f);
}

TEST_F(Imx405Module, TheSyscfgCopySuppliesTheCalibrationAndWinsOverTheSensors) {
  struct Case {
    char const* name;
    uint8_t revision, model;
  };
  static Case const cases[] = {{"model 1", 3, 1}, {"model 3: unchanged", 3, 3}, {"revision 2", 2, 1}};
  for (auto const& c : cases) {
    World w(Image(Module()));
    host::Config config;
    // Eighteen entries so that index 17 exists. The zeros leave argument 0 without its
    // correction-off bit.
    config.bootArgs = std::vector<uint32_t>(18, 0);
    config.bootArgs[17] = kSyscfg;
    config.hostMemorySize = 0x04000000;
    static Case const* k;
    // Assigned apart from the declaration, since a static's initializer would run on the first
    // pass alone and leave k on the first case.
    k = &c;
    ASSERT_TRUE(RunInTask(
        [] {
          WriteSyscfg(k->revision, k->model);
          ReadModule();
        },
        config, 2 * board::kSecond))
        << c.name;
    bool const refused = Has("syscfg header revision 0x2 unsupported");
    Shutdown();
    ASSERT_EQ(result.rc, 0) << c.name;
    // With an unsupported revision the whole copy is ignored: no distortion record, no
    // re-calibration, and the sensor's own focal length of 3.5 remains.
    if (c.revision != 3) {
      EXPECT_TRUE(refused) << c.name;
      EXPECT_EQ(result.distRc, 1) << c.name;
      EXPECT_EQ(result.info.reCal.mode, 0u) << c.name;
      EXPECT_EQ(result.aps.EFL, int32_t(3.5 * 65536)) << c.name << ": the sensor's value stays";
      continue;
    }
    EXPECT_EQ(result.info.reCal.mode, 1u) << c.name;
    EXPECT_EQ(result.info.reCal.D50_R_G, 0x110 * 8) << c.name;
    EXPECT_EQ(result.info.reCal.D50_B_G, 0x020 * 8) << c.name;
    EXPECT_FLOAT_EQ(result.info.reCal.D50_AE_ratio, 1.25f) << c.name;
    ASSERT_EQ(result.distRc, 0) << c.name;
    EXPECT_EQ(result.dist.version, 0xC306u) << c.name;
    EXPECT_DOUBLE_EQ(result.dist.c306.efl, 4.5) << c.name;
    // The horizontal optical centre is mirrored for model 1 and kept for model 3.
    EXPECT_DOUBLE_EQ(result.dist.c306.oc_x, c.model == 1 ? -0.25 : 0.25) << c.name;
    EXPECT_EQ(result.dist.dual_info_CalibrationPosture, 3) << c.name;
    EXPECT_EQ(result.dist.defaultWindowSizes[2][1], 648) << c.name;
    EXPECT_EQ(result.ext.version, 0x9030u) << c.name;
    sExtBaseLayout9030 const& e = result.ext.v9030;
    if (c.model == 1) {
      // Model 1: x translation negated; the angles of the negated rotation
      // read back from its transpose (closed forms for x = 1, y = 0, z = 3
      // degrees).
      double const d = M_PI / 180;
      EXPECT_NEAR(e.transX[0], -10.0, 1e-6);
      EXPECT_NEAR(e.transZ[0], -2.0, 1e-6);
      // For angles of 1, 0 and 3 degrees the three forms give about 0.9986, 0.0523 and -2.9995
      // degrees. The y angle is no longer zero because the rotation is read back in the opposite
      // order.
      EXPECT_NEAR(e.rotX[0], std::atan(std::cos(3 * d) * std::tan(1 * d)) / d, 1e-4);
      EXPECT_NEAR(e.rotY[0], -std::atan2(-std::sin(3 * d) * std::sin(1 * d), 1.0) / d, 1e-3);
      EXPECT_NEAR(e.rotZ[0], -std::atan(std::tan(3 * d) * std::cos(1 * d)) / d, 1e-4);
    } else {
      EXPECT_NEAR(e.transX[0], 10.0, 1e-6);
      EXPECT_NEAR(e.rotX[0], 1.0, 1e-6);
      EXPECT_NEAR(e.rotZ[0], 3.0, 1e-6);
    }
    // The syscfg values win in the APS record.
    EXPECT_EQ(result.aps.EFL, int32_t(4.5 * 65536)) << c.name;
    EXPECT_FLOAT_EQ(result.aps.APS_Lin_C0, 7.0f) << c.name;
    EXPECT_FLOAT_EQ(result.aps.apsOpticalOffset, 0.125f) << c.name;
    // 0.002 times 1000; without the copy the scale is 0.8. The tolerance covers the rounding of
    // the 24-bit float.
    EXPECT_NEAR(result.aps.projectScale, 2.0f, 1e-3) << c.name;
    EXPECT_FLOAT_EQ(result.aps.eflTempRef, 41.0f) << c.name;
  }
}

// A syscfg record the host places badly: in firmware RAM, running past the
// window's end, or with a payload length past what the driver maps; nothing
// is read and the records stay empty.
TEST_F(Imx405Module, ASyscfgCopyOutsideTheHostWindowIsRefused) {
  struct Case {
    uint32_t address, length;
  };
  // A length of 0 marks the cases where the address alone is at fault and the test writes no
  // record there.
  static Case const cases[] = {{0x00001000, 0}, {0x10DFFFF0, 0}, {kSyscfg, 0x01000000}};
  for (auto const& c : cases) {
    World w(Image(Module()));
    host::Config config;
    config.bootArgs = std::vector<uint32_t>(18, 0);
    config.bootArgs[17] = c.address;
    config.hostMemorySize = 0x04000000;
    static Case const* k;
    k = &c;
    ASSERT_TRUE(RunInTask(
        [] {
          // Writes a record that is valid in revision and model and then overwrites its length
          // field with 16 MiB, so the refusal can come from the length alone. For the other two
          // cases the test must not write, as the addresses lie outside the host memory it set up.
          if (k->length != 0) {
            WriteSyscfg(3, 1);
            std::memcpy(reinterpret_cast<uint8_t*>(uintptr_t(k->address)) + 32, &k->length, 4);
          }
          ReadModule();
        },
        config, 2 * board::kSecond));
    bool const refused = Has("syscfg copy");
    Shutdown();
    // The module information comes from the sensor's memory and succeeds without the copy.
    EXPECT_EQ(result.rc, 0);
    EXPECT_TRUE(refused) << std::hex << c.address;
    EXPECT_EQ(result.distRc, 1) << std::hex << c.address;
    EXPECT_EQ(result.info.reCal.mode, 0u) << std::hex << c.address;
  }
}

}  // namespace
