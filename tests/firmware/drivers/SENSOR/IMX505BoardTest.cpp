// The IMX505 driver as image capture drives it, on the booted board, against
// its sensor model at 0x20: the probe through the display-link list, the
// block-format module memory nvmgen generates (module information, serial
// text, shading, static defects of the packed groups and the tagged lists)
// and its damaged variants, and streaming a mode over the trained link.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "SensorBus.h"
#include "drivers/SENSOR/IMX505/CImageSensorIMX505.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx505.h"
#include "nvmimage.h"

namespace {

using Imx505 = fwtest::BoardTest;
using nvmgen::Json;

struct Recorder : chips::SensorLink {
  std::vector<chips::SensorFrame> starts;
  void FrameStart(chips::SensorFrame const& f) override { starts.push_back(f); }
  void FrameEnd(chips::SensorFrame const&) override {}
};

struct World {
  chips::Imx505 sensor;
  Recorder link;
  explicit World(nvmgen::Image const& image) {
    sensor.memory = image;
    sensor.Connect(&link);
    sensor.dpcd = [](uint32_t a) { return a == 0x202 ? uint8_t(0x77) : uint8_t(0); };
    chips::Bus(0).Attach(&sensor);
  }
  ~World() {
    sensor.Halt();
    chips::Bus(0).Detach(&sensor);
  }
  int64_t Last(uint16_t reg, unsigned n = 2) const {
    int64_t v = -1;
    for (size_t i = 0; i + n <= sensor.writes.size(); ++i) {
      bool run = true;
      for (unsigned k = 0; k < n && run; ++k) run = sensor.writes[i + k].first == reg + k;
      if (!run) continue;
      v = 0;
      for (unsigned k = 0; k < n; ++k) v = v << 8 | sensor.writes[i + k].second;
    }
    return v;
  }
};

char const kAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";

uint32_t Base34(std::string const& s) {
  uint32_t v = 0;
  for (char c : s) v = v * 34 + uint32_t(std::strchr(kAlphabet, c) - kAlphabet);
  return v;
}

// The check character of a 16-character serial, computed here independently.
char Check(std::string const& s) {
  unsigned sum = 0;
  for (size_t k = 1; k <= 16; ++k) sum += unsigned(std::strchr(kAlphabet, s[16 - k]) - kAlphabet) * ((k & 1) ? 3 : 1);
  return kAlphabet[(34 - sum % 34) % 34];
}

std::string const kSerial16 = "C0H5140XAB12CDE0";

Json Module(std::string const& serial = kSerial16 + Check(kSerial16)) {
  Json build = {{"cameraProject", 0x17}, {"projectVersion", 2}, {"integratorPlantCode", 11}, {"cameraBuild", 0x50},
                {"configNumber", 0x52},  {"pppyww", Base34(serial.substr(0, 6))},        {"dssss", Base34(serial.substr(6, 5))},
                {"eeeerx", Base34(serial.substr(11, 6))}, {"ircf", 3}, {"actuator", 7}, {"lens", 5}};
  return {{"layout", "imx505"},
          {"header", 2},
          {"blocks",
           {{{"kind", "buildInfo"}, {"revision", 1}, {"fields", build}},
            {{"kind", "colorShading"}, {"revision", 2}, {"fields", {{"crc", true}, {"width", 19}, {"height", 15}}}}}},
          {"tagged", {{"d50", {{{"row", 60}, {"col", 50}}, {{"row", 61}, {"col", 900}}}}, {"dark", {{{"row", 2000}, {"col", 7}}}}}},
          {"defects", {{{"group", 0}, {"row", 200}, {"col", 100}}, {{"group", 4}, {"row", 1000}, {"col", 500}},
                       {{"group", 4}, {"row", 3000}, {"col", 500}}}},
          {"moduleBytes", {0x48, 1, 0xEE, 2, 3, 4, 5, 6, 7}}};
}

nvmgen::Image Image(Json const& d, char const* damage = nullptr) {
  std::string error;
  nvmgen::Image im = damage != nullptr ? nvmgen::Damage(d, damage, &error) : nvmgen::Build(d, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(im.size(), 6144u);
  return im;
}

CImageSensorIMX505* Probe() {
  return sensortest::ProbeEntry<CImageSensorIMX505>(_sensorArrayDisplayLink, sensortest::NewBus(), "IMX505");
}

struct Result {
  int rc, distRc;
  sCImageSensorModuleInfo info;
  char serial[18];
  bool serialValid, parsed;
  u8 lscValid;
  u8 lsc[1140];
  u32 defects, count0, count1;
  u16 dpc0[5 * 500], dpc1[5 * 500];  // records {column, row, 0, 255, 255}
  u32 project;
  u16 offsetX, offsetY;
};
Result result;

void ReadModule() {
  CImageSensorIMX505* s = Probe();
  ASSERT_NE(s, nullptr);
  std::memset(&result, 0, sizeof result);
  result.rc = s->ModuleInfoGet(&result.info);
  std::memcpy(result.serial, s->getSensorSerialNumString(), 18);
  result.serialValid = s->SerialValidGet();
  result.parsed = s->ParserGet() != nullptr;
  sDistortionCalData dist;
  result.distRc = s->DistCalDataGet(&dist);
  s->PerModuleLSCGet(&result.lscValid, result.lsc, nullptr, nullptr);
  result.defects = s->DefectCountGet();
  s->StaticDefectTableGet(0, nullptr, &result.count0, result.dpc0);
  s->StaticDefectTableGet(1, nullptr, &result.count1, result.dpc1);
  result.project = s->GetProjectID();
  s->ReadOutOffsetGet(&result.offsetX, &result.offsetY, 1);
  delete s;
}

std::vector<std::pair<u16, u16>> Pairs(u16 const* p, u32 n) {
  std::vector<std::pair<u16, u16>> v;
  for (u32 i = 0; i < n; ++i) v.push_back({p[5 * i + 1], p[5 * i]});
  return v;
}

TEST_F(Imx505, TheDisplayLinkListFindsItAtItsAddressAndNeedsItsModuleMemory) {
  struct Case {
    char const* name;
    bool notReady, nack;
    bool found;
  } const cases[] = {{"id 05 05 at 0x20", false, false, true},
                     {"module memory not ready", true, false, false},
                     {"no acknowledge", false, true, false}};
  for (Case const& c : cases) {
    World w(Image(Module()));
    w.sensor.memoryNotReady = c.notReady;
    w.sensor.faults.nackAddress = c.nack;
    static int id;
    ASSERT_TRUE(RunInTask([] {
      id = 0;
      // The whole list, as the probe walks it: nothing at 0x10 answers.
      CImageSensor* found = nullptr;
      for (sImageSensorProbeEntry const* e = _sensorArrayDisplayLink; e->probe != nullptr && found == nullptr; ++e)
        found = e->probe(sensortest::NewBus(), "Sensor", CEnvironment::instance, nullptr, 0, 0);
      if (found != nullptr) id = found->IDGet();
      delete found;
    })) << c.name;
    bool const named = Has("IMX505:IsAttached ID: 0x0505 ch 0");
    bool const refused = Has("Sensor NVM Data not accessible");
    Shutdown();
    EXPECT_EQ(id, c.found ? 0x505 : 0) << c.name;
    EXPECT_EQ(named, !c.nack) << c.name;
    EXPECT_EQ(refused, c.notReady) << c.name;
  }
}

TEST_F(Imx505, AGeneratedMemoryGivesModuleInformationSerialShadingAndDefects) {
  World w(Image(Module()));
  ASSERT_TRUE(RunInTask(ReadModule, {}, 2 * board::kSecond));
  Shutdown();
  ASSERT_EQ(result.rc, 0);
  EXPECT_TRUE(result.parsed);
  sCImageSensorModuleInfo const& m = result.info;
  EXPECT_EQ(m.moduleIntegrator, 11);
  EXPECT_EQ(m.moduleBuild, 0x5052);
  EXPECT_EQ(m.lensId, 5);
  EXPECT_EQ(m.irFilterId, 3);
  EXPECT_EQ(m.actuatorPresent, 0);
  EXPECT_EQ(m.ledId, 1);
  EXPECT_EQ(m.moduleAuxBytes[0], 0x48);
  // 0x0FCE is skipped.
  EXPECT_EQ(std::vector<u8>(m.moduleIdBytes, m.moduleIdBytes + 7), (std::vector<u8>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(result.project, 0x17u);
  std::string const serial = kSerial16 + Check(kSerial16);
  EXPECT_EQ(std::string(result.serial), serial);
  EXPECT_TRUE(result.serialValid);
  EXPECT_EQ(std::string(m.moduleSerialNumString), serial);
  EXPECT_EQ(m.moduleYear, 5);
  EXPECT_EQ(m.moduleWorkWeek, 14);
  EXPECT_EQ(m.moduleDayofWeek, 0);
  EXPECT_EQ(result.lscValid, 1);
  EXPECT_EQ(result.distRc, 1) << "no distortion block";
  EXPECT_EQ(result.offsetX, 192);
  EXPECT_EQ(result.offsetY, 184);
  // Group 0: a 4 x 2 block; group 4: two pixels; tagged: three.
  EXPECT_EQ(result.defects, 8u + 2u + 3u);
  // Mode 0 reads rows 176-2999 and columns 32-4191 with output offsets
  // (0, 8): a pixel keeps its place; row 3000 lies below the frame.
  std::vector<std::pair<u16, u16>> mode0 = Pairs(result.dpc0, result.count0);
  std::vector<std::pair<u16, u16>> want0 = {{60, 50}, {61, 900}, {200, 100}, {200, 101}, {201, 100}, {201, 101},
                                            {202, 100}, {202, 101}, {203, 100}, {203, 101}, {1000, 500}, {2000, 7}};
  EXPECT_EQ(mode0, want0);
  // Mode 1 starts at column 192: columns move by 160, column 7 and 50 fall out.
  std::vector<std::pair<u16, u16>> mode1 = Pairs(result.dpc1, result.count1);
  std::vector<std::pair<u16, u16>> want1 = {{61, 740}, {1000, 340}};
  EXPECT_EQ(mode1, want1);
}

TEST_F(Imx505, DamagedMemories) {
  // One flipped shading byte: the grid is reported invalid.
  {
    nvmgen::Image im = Image(Module());
    size_t const block = im[10] | im[11] << 8;
    im[block + 4 + 100] ^= 0x01;
    World w(im);
    ASSERT_TRUE(RunInTask(ReadModule, {}, 2 * board::kSecond));
    Shutdown();
    EXPECT_EQ(result.rc, 0);
    EXPECT_EQ(result.lscValid, 0);
  }
  // The five outer cells of every corner cleared: the planar extrapolation
  // restores the generator's grid (its pattern is planar in each channel).
  {
    nvmgen::Image im = Image(Module());
    size_t const block = im[10] | im[11] << 8;
    static int const kCells[5][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}};
    for (int ch = 0; ch < 4; ++ch)
      for (auto const& k : kCells)
        for (int r : {k[0], 14 - k[0]})
          for (int c : {k[1], 18 - k[1]}) im[block + 4 + ch * 285 + r * 19 + c] = 0;
    World w(im);
    ASSERT_TRUE(RunInTask(ReadModule, {}, 2 * board::kSecond));
    Shutdown();
    unsigned wrong = 0;
    for (unsigned i = 0; i < 1140; ++i) wrong += result.lsc[i] != uint8_t(i * 7 + 3);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(result.lscValid, 0) << "the cleared cells fail the check";
  }
  // A serial digit of 34 or more reads "?" and fails the check.
  {
    Json d = Module();
    d["blocks"][0]["fields"]["pppyww"] = 34u * 34 * 34 * 34 * 34 * 34 + 5;
    World w(Image(d));
    ASSERT_TRUE(RunInTask(ReadModule, {}, 2 * board::kSecond));
    Shutdown();
    EXPECT_EQ(result.serial[0], '?');
    EXPECT_FALSE(result.serialValid);
  }
  // A tagged list claiming more entries than its copy's 25 bytes hold
  // stops at 7, logged.
  {
    World w(Image(Module(), "toomany"));
    ASSERT_TRUE(RunInTask(ReadModule, {}, 2 * board::kSecond));
    bool const logged = Has("tagged defect group 11 lists 9 entries, 7 fit its buffer");
    Shutdown();
    EXPECT_TRUE(logged);
    EXPECT_EQ(result.rc, 0);
    EXPECT_EQ(result.defects, 8u + 2u + 3u) << "the entries past the list are empty";
  }
  // A header revision the parser does not know: no parser; what the parser
  // would give is absent, the packed groups are still read.
  {
    World w(Image(Module(), "version"));
    ASSERT_TRUE(RunInTask(ReadModule, {}, 2 * board::kSecond));
    bool const logged = Has("module memory not of a format the parser serves");
    Shutdown();
    EXPECT_TRUE(logged);
    EXPECT_EQ(result.rc, 0);
    EXPECT_FALSE(result.parsed);
    EXPECT_EQ(result.info.moduleBuild, 0);
    EXPECT_EQ(result.lscValid, 0);
    EXPECT_EQ(result.distRc, 1);
    EXPECT_EQ(std::string(result.serial), "00000000000000000");
    EXPECT_EQ(result.defects, 8u + 2u);
  }
  // A memory that stops answering after the probe is refused.
  {
    static World* w;
    World world(Image(Module()));
    w = &world;
    static int rc;
    ASSERT_TRUE(RunInTask([] {
      CImageSensorIMX505* s = Probe();
      ASSERT_NE(s, nullptr);
      w->sensor.memoryNotReady = true;
      rc = s->ModuleInfoGet(nullptr);
      delete s;
    }));
    bool const logged = Has("module memory not read");
    Shutdown();
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(logged);
  }
}

// The host's syscfg copy (boot argument 18): a block-format payload behind
// a 36-byte header whose re-calibration block the module information then
// carries; without it the module's memory has none.
TEST_F(Imx505, TheSyscfgCopyIsParsedOverTheSensorsMemory) {
  constexpr uint32_t kSyscfg = 0x0FC00000;
  static nvmgen::Image payload;
  std::string error;
  payload = nvmgen::Build(
      {{"header", 2},
       {"blocks", {{{"kind", "colorReCal"}, {"revision", 1}, {"fields", {{"rg", 0x110}, {"bg", 0x20}, {"aeRatio", 1.25}}}}}}},
      &error);
  ASSERT_EQ(error, "");
  for (bool given : {false, true}) {
    World w(Image(Module()));
    host::Config config;
    config.bootArgs = std::vector<uint32_t>(19, 0);
    config.bootArgs[18] = given ? kSyscfg : 0;
    config.hostMemorySize = 0x04000000;
    static bool put;
    put = given;
    ASSERT_TRUE(RunInTask(
        [] {
          if (put) {
            uint8_t* h = reinterpret_cast<uint8_t*>(uintptr_t(kSyscfg));
            uint32_t const length = uint32_t(payload.size());
            std::memset(h, 0, 36);
            std::memcpy(h + 32, &length, 4);
            std::memcpy(h + 36, payload.data(), length);
          }
          ReadModule();
        },
        config, 2 * board::kSecond));
    bool const parsed = Has("Parse syscfg data");
    Shutdown();
    ASSERT_EQ(result.rc, 0);
    EXPECT_EQ(parsed, given);
    EXPECT_EQ(result.info.reCal.mode, given ? 1u : 0u);
    EXPECT_EQ(result.info.reCal.D50_R_G, given ? 0x110 * 8 : 0);
    EXPECT_EQ(result.info.reCal.D50_B_G, given ? 0x20 * 8 : 0);
  }
}

// Debug commands: 104 prints the focus DAC limits of the module's colour and
// focus block, named by the camera project, and the APS record's values;
// 100-103 change nothing, 190 and 191 set the sync role; any other value is
// the new debug level. Each answers the level before.
TEST_F(Imx505, DebugCommandsPrintTheFocusCalibrationOfItsProject) {
  struct Case {
    uint32_t project;
    char const* prefix;
  } const cases[] = {{0x17, "Wide"}, {0x1A, "Tele"}, {0x20, "?"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.prefix);
    Json d = Module();
    d["blocks"][0]["fields"]["cameraProject"] = c.project;
    d["blocks"].push_back({{"kind", "colorAFCal"}, {"revision", 1}, {"typed", {{"u16", 14, 300}, {"u16", 16, 700}}}});
    World w(Image(d));
    static int answers[6];
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensorIMX505* s = Probe();
          ASSERT_NE(s, nullptr);
          sCImageSensorModuleInfo info;
          s->ModuleInfoGet(&info);
          int const level = s->DbgLevelGet();
          answers[0] = s->DbgLevelSet(104) - level;
          answers[1] = s->DbgLevelSet(101) - level;
          answers[2] = s->DbgLevelGet() - level;
          answers[3] = s->DbgLevelSet(190) - level;
          answers[4] = s->DbgLevelSet(50) - level;
          answers[5] = s->DbgLevelGet();
          delete s;
        },
        {}, 2 * board::kSecond));
    std::string const p = c.prefix;
    bool const limits = Has(p + " AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC:      300") &&
                        Has(p + " AF Macro Up plus Offset (MCUP+) 11 bit unsigned DAC:           700");
    bool const aps = Has(p + " AF Infinity Down peak (pINFD) 11 bit unsigned DAC:") &&
                     Has(p + " AF Macro Up peak (pMCUP) 11 bit unsigned DAC:") &&
                     Has(p + " APS_sensor_infinity_temp:") && Has(p + " APS_sensor_macro_temp:") &&
                     Has(p + " APS_infinity_ChartDistance:") && Has(p + " APS_macro_ChartDistance:") &&
                     Has(p + " vcm sag ");
    bool const sync = Has(": SyncMode 1");
    Shutdown();
    EXPECT_TRUE(limits);
    EXPECT_TRUE(aps);
    EXPECT_TRUE(sync);
    EXPECT_EQ(answers[0], 0) << "104 answers the level";
    EXPECT_EQ(answers[1], 0) << "101 answers the level";
    EXPECT_EQ(answers[2], 0) << "101 leaves the level";
    EXPECT_EQ(answers[3], 0) << "190 answers the level";
    EXPECT_EQ(answers[4], 0) << "50 answers the level before";
    EXPECT_EQ(answers[5], 50) << "and becomes the level";
  }
}

// Modes 0, 7 and 3 (binned) over the trained link: the rows the window programs,
// frames at the mode's rate and of its size.
TEST_F(Imx505, ModesStreamAtTheirRateAndSize) {
  struct Case {
    u32 mode;
    int64_t rowStart, rowEnd;
    u16 width, height;
    double fps;
  } const cases[] = {{0, 176, 2999, 4160, 2808, 60.0}, {7, 208, 2967, 3840, 2760, 1.02e9 / (4712.0 * 3608)},
                     {3, 416, 2759, 2080, 1168, 1.02e9 / (2556.0 * 1664)}};
  for (Case const& c : cases) {
    World w(Image(Module()));
    static u32 mode;
    mode = c.mode;
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensorIMX505* s = Probe();
          ASSERT_NE(s, nullptr);
          ASSERT_EQ(s->ModuleInfoGet(nullptr), 0);
          ASSERT_EQ(s->ConfigSet(mode), 0);
          KS_delay(0, 2);
          s->LpdpLinkTraining();
          s->StreamingStart();
          KS_delay(0, 300);
          s->StreamingStop();
          delete s;
        },
        {}, 2 * board::kSecond));
    bool const trained = Has("LPDP full link training passed!");
    Shutdown();
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    EXPECT_TRUE(trained);
    EXPECT_EQ(w.Last(0x0514, 1), 0x18);
    EXPECT_EQ(w.sensor.RowStart(), c.rowStart);
    EXPECT_EQ(w.sensor.RowEnd(), c.rowEnd);
    auto const& st = w.link.starts;
    ASSERT_GE(st.size(), 4u);
    EXPECT_EQ(st[2].width, c.width);
    EXPECT_EQ(st[2].height, c.height);
    double const period = double(st[3].start - st[2].start) / 1e9;
    std::printf("IMX505 mode %u: %u x %u at %.4f fps (%zu frames)\n", c.mode, st[2].width, st[2].height, 1.0 / period,
                st.size());
    EXPECT_NEAR(1.0 / period, c.fps, c.fps * 0.001);
  }
}

}  // namespace
