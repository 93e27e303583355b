// The IMX514 driver against its model: the mode rows parsed from the
// configuration lists, every mode streamed at its rate with its settings in
// the frames, the secure boot of a provisioned sensor, and the controls
// where it differs from the IMX414 (link rates and ALPM, charge pump, the
// four-argument exposure, the readout window, black-level limits, link test
// patterns, the event log of queued writes); its module memory from
// generated images, damaged ones included.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "SensorBus.h"
#include "drivers/SENSOR/IMX514/CImageSensorIMX514.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx414.h"
#include "nvmimage.h"

namespace {

using Imx514 = fwtest::BoardTest;

struct Recorder : chips::SensorLink {
  std::vector<chips::SensorFrame> starts;
  void FrameStart(chips::SensorFrame const& f) override { starts.push_back(f); }
  void FrameEnd(chips::SensorFrame const&) override {}
};

std::array<uint8_t, 32> const kSeed = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6,
                                       7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

struct World {
  chips::Imx514 sensor;
  Recorder link;
  explicit World(bool provisioned = false) : sensor(Settings(provisioned)) {
    sensor.Connect(&link);
    sensor.dpcd = [](uint32_t a) { return a == 0x202 ? uint8_t(0x77) : uint8_t(0); };
    chips::Bus(0).Attach(&sensor);
  }
  ~World() {
    sensor.Halt();
    chips::Bus(0).Detach(&sensor);
  }
  static chips::Imx414::Settings Settings(bool provisioned) {
    chips::Imx414::Settings s = chips::Imx514::Defaults();
    if (provisioned) s.uniqueId = {0x51, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    s.provisioningKey = chips::Imx414::PublicKeyOf(kSeed);
    return s;
  }
  // The position of the first write to reg from write `from` on, -1 when
  // none.
  long First(uint16_t reg, size_t from = 0) const {
    for (size_t i = from; i < sensor.writes.size(); ++i)
      if (sensor.writes[i].first == reg) return long(i);
    return -1;
  }
  int64_t Last(uint16_t reg, unsigned n) const {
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
World* world = nullptr;

CImageSensorIMX514* Probe() {
  return sensortest::ProbeEntry<CImageSensorIMX514>(_sensorArrayDisplayLink, sensortest::NewBus(), "IMX514");
}

struct Row {
  u16 width, height, x, y, lineLength;
  u32 frameLength;
  u16 maxFps, minFps;
  bool sifr;
  u8 bin;
};
Row const kRows[8] = {
    {4032, 3024, 0, 0, 4712, 3608, 15359, 212, false, 0},   {3136, 2352, 448, 336, 4712, 3608, 15359, 212, false, 0},
    {4032, 2272, 0, 376, 4712, 3608, 15359, 212, false, 0}, {2016, 1136, 0, 376, 4944, 1720, 30706, 202, false, 1},
    {4032, 6048, 0, 0, 4712, 7216, 7679, 212, true, 0},     {3136, 4704, 448, 336, 4712, 7216, 7679, 212, true, 0},
    {4032, 4544, 0, 376, 4712, 7216, 7679, 212, true, 0},   {2016, 1512, 0, 0, 4944, 3440, 15353, 202, false, 1},
};

// The rows come from the lists' register values; a list that sets 0x018A
// to 4 doubles its height and marks it two-exposure.
TEST_F(Imx514, ModeRowsAreParsedFromTheConfigurationLists) {
  static World w;
  world = &w;
  static sCImageSensorConfig rows[8];
  static int sifr[8];
  static sCImageSensorConfig custom;
  static int customSifr, tooFar;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX514* s = Probe();
        ASSERT_NE(s, nullptr);
        for (u32 i = 0; i < 8; ++i) {
          rows[i] = *s->ConfigGet(i);
          sifr[i] = s->SifrConfig(i);
        }
        tooFar = s->ConfigGet(8) == nullptr && s->ConfigSet(8) == 1;
        static sCImageSensorRegister const list[] = {{0x015A, 0x10}, {0x015B, 0x00}, {0x0155, 0},    {0x0156, 0x08},
                                                     {0x0157, 0x00}, {0x017A, 0x01}, {0x017B, 0x00}, {0x018A, 4},
                                                     {0x0178, 0x02}};  // the width's low byte missing
        sIMX514ConfigSettingList const one = {list, sizeof list / sizeof list[0]};
        s->ParseSensorConfig(&one, 1);
        custom = *s->ConfigGet(0);
        customSifr = s->SifrConfig(0);
        delete s;
      },
      {}, 2 * board::kSecond));
  Shutdown();
  for (u32 i = 0; i < 8; ++i) {
    Row const& r = kRows[i];
    EXPECT_EQ(rows[i].width, r.width) << i;
    EXPECT_EQ(rows[i].height, r.height) << i;
    EXPECT_EQ(rows[i].xOffset, r.x) << i;
    EXPECT_EQ(rows[i].yOffset, r.y) << i;
    EXPECT_EQ(rows[i].lineLength, r.lineLength) << i;
    EXPECT_EQ(rows[i].frameLength, r.frameLength) << i;
    EXPECT_EQ(rows[i].maxFrameRate, r.maxFps) << i;
    EXPECT_EQ(rows[i].minFrameRate, r.minFps) << i;
    EXPECT_EQ(rows[i].binW, r.bin) << i;
    EXPECT_EQ(rows[i].mainClock, 1020000000u) << i;
    EXPECT_EQ(sifr[i] != 0, r.sifr) << i;
  }
  EXPECT_TRUE(tooFar);
  EXPECT_EQ(custom.height, 512) << "256 doubled";
  EXPECT_EQ(custom.width, 0x0200) << "a missing pair reads 0";
  EXPECT_EQ(custom.frameLength, 0x0800u);
  EXPECT_EQ(customSifr, 1);
}

// Every mode: trained (lane status 0x77), streamed at its rate within
// 0.1 %, the frames carrying the mode's size and the exposure, gain and
// frame length set while streaming.
TEST_F(Imx514, EveryModeStreamsAtItsRateWithItsSettings) {
  for (u32 mode = 0; mode < 8; ++mode) {
    World w;
    world = &w;
    static u32 currentMode;
    currentMode = mode;
    static bool trained;
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensorIMX514* s = Probe();
          ASSERT_NE(s, nullptr);
          s->ConfigSet(currentMode);
          s->LpdpLinkTraining();
          s->StreamingStart();
          u32 const h = s->TotalHSizeGet(), tv = s->TotalVSizeGet();
          KS_delay(0, 30);
          s->AnalogGainUpdate(768);
          s->ExposureWithTotalVUpdate(tv + 2, 500u * h + s->FineIntegrationGet());
          KS_delay(0, 30 + 6 * tv * h / 1020000);
          s->StreamingStop();
          delete s;
        },
        {}, 3 * board::kSecond))
        << mode;
    trained = Has("LPDP full link training done. 77");
    Shutdown();
    Row const& r = kRows[mode];
    EXPECT_TRUE(trained) << mode;
    auto const& f = w.link.starts;
    ASSERT_GE(f.size(), 5u) << mode;
    double const period = double(f[2].start - f[1].start) / 1e9;
    double const want = double(r.frameLength) * r.lineLength / 1.02e9;
    EXPECT_NEAR(period / want, 1.0, 0.001) << mode;
    EXPECT_EQ(f[1].width, r.width) << mode;
    EXPECT_EQ(f[1].height, r.sifr ? r.height / 2 : r.height) << mode;
    chips::SensorFrame const& last = f.back();
    EXPECT_EQ(last.analogCode, 170) << mode;
    EXPECT_EQ(last.frameLength, r.frameLength + 2) << mode;
    EXPECT_EQ(last.exposureLines, 500u) << mode;
    if (mode == 0) std::printf("IMX514 mode 0: %.4f fps\n", 1.0 / period);
  }
}

// A provisioned IMX514 boots only with a patch signed by its provisioning
// key; then it shows its key and streams.
TEST_F(Imx514, AProvisionedSensorBootsWithASignedPatch) {
  World w(true);
  world = &w;
  static std::vector<uint8_t> upload;
  {
    std::vector<uint8_t> patch(40);
    for (size_t i = 0; i < patch.size(); ++i) patch[i] = uint8_t(i * 5 + 1);
    std::vector<uint8_t> const cert = chips::Imx414::Certificate(kSeed, patch);
    auto entries = [](uint16_t base, std::vector<uint8_t> const& bytes) {
      std::vector<uint8_t> e;
      for (size_t i = 0; i < bytes.size(); ++i) {
        uint16_t const reg = uint16_t(base + i);
        e.insert(e.end(), {uint8_t(reg >> 8), uint8_t(reg), bytes[i]});
      }
      return e;
    };
    std::vector<uint8_t> c = entries(0x2000, cert), p = entries(0x8000, patch), v = entries(0x9000, {1, 2});
    p.insert(p.end(), {0x11, 0x03, 1, 0x11, 0x13, 1});
    upload.assign(32, 0);
    uint32_t const lengths[3] = {uint32_t(c.size()), uint32_t(p.size()), uint32_t(v.size())};
    std::memcpy(upload.data() + 4, lengths, 12);
    for (auto const* part : {&c, &p, &v}) upload.insert(upload.end(), part->begin(), part->end());
  }
  static int required, bootRc, keyRc;
  static u8 key[128];
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX514* s = Probe();
        ASSERT_NE(s, nullptr);
        required = s->IsBootRequired();
        s->SecureBootSeqSet(upload.data(), u32(upload.size()));
        bootRc = s->Boot();
        keyRc = s->PublicKeyGet(key, 128);
        s->ConfigSet(3);
        s->LpdpLinkTraining();
        s->StreamingStart();
        KS_delay(0, 100);
        s->StreamingStop();
        delete s;
      },
      {}, 5 * board::kSecond));
  Shutdown();
  EXPECT_EQ(required, 1);
  EXPECT_EQ(bootRc, 1);
  EXPECT_EQ(keyRc, 128);
  EXPECT_TRUE(w.sensor.Running());
  EXPECT_GE(w.link.starts.size(), 3u);
}

// Where the IMX514 differs from the IMX414.
TEST_F(Imx514, ControlsThatDifferFromTheImx414) {
  static World w;
  world = &w;
  w.sensor.BlackLevels(70, -3, -80);
  struct Rc {
    long got, want;
    char const* what;
  };
  static std::vector<Rc> rcs;
  static int64_t shortExposure;
  static size_t windowWrites;
  static i32 first[5], evm[5];
  static long restart, pattern, logged;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX514* s = Probe();
        ASSERT_NE(s, nullptr);
        s->ConfigSet(0);
        rcs.push_back({s->ChargePumpFreqConfigSet(1), 1, "charge pump 1"});
        rcs.push_back({s->ChargePumpFreqConfigSet(0), 0, "charge pump 0"});
        rcs.push_back({long(s->ChargePumpFreqGet(0)), 31875000, "charge pump frequency"});
        rcs.push_back({s->MipiFreqConfigSetWide(0), 0, "link rate 0"});
        rcs.push_back({s->AlpmGet(), 1, "ALPM on with a table entry"});
        rcs.push_back({s->MipiFreqConfigSetWide(0xFFFF), 0, "0xFFFF"});
        rcs.push_back({s->AlpmGet(), 0, "ALPM off with 0xFFFF"});
        rcs.push_back({s->MipiFreqConfigSetWide(100), 1, "a value from 6 to 4096"});
        rcs.push_back({long(s->LpdpFreqGet()), 33000L * 200000, "entry 0: 6.6 GHz"});
        rcs.push_back({s->IsReadOutWindowSupported(), 0, "no readout window"});
        rcs.push_back({long(s->MaxIntegrationTimeGet(0)), long(4712ull * 262142000000ull / 1020000000ull),
                       "the longest frame"});
        rcs.push_back({long(s->FineIntegrationGet(3)), 3176, "fine integration, row 3"});
        rcs.push_back({long(s->FrameSizeQuery(7095, false)), 7094, "frame size down"});
        s->ExposureWithTotalVUpdate(4000, 0, 100, 0);  // below the fine integration
        KS_delay(0, 2);
        shortExposure = w.Last(0x014D, 3);
        size_t const n = w.sensor.writes.size();
        s->ReadOutSizeSet(1, 0, 0, 800, 1600, 0);
        s->ReadOutSizeSet(1, 0, 0, 800, 1600, 0);
        KS_delay(0, 2);
        windowWrites = w.sensor.writes.size() - n;
        s->ReadBlackLevel(first, nullptr, true, true, false);
        s->ReadEVMBlackLevel(evm, true, true);
        s->LpdpLinkTraining();
        s->StreamingStart();
        KS_delay(0, 40);
        size_t const before = w.sensor.writes.size();
        s->TestPatternSet(7, true);
        restart = w.First(0x052C, before);
        pattern = w.First(0x05D2, before);
        s->StreamingStop();
        logged = 0;
        sSensorEvent const* e = s->EventLogGet();
        u32 const kept = s->EventCountGet() < CImageSensor::kEventCapacity ? s->EventCountGet() : 0;
        for (u32 i = 0; i < kept && e != nullptr; ++i)
          if (e[i].type == 5 && e[i].pair.first == 0x014D && e[i].pair.second == 2) ++logged;
        delete s;
      },
      {}, 3 * board::kSecond));
  bool const dropped = Has("BlkAvg EV0 data dropped (color=0 read=70)") && Has("BlkAvg EVM data dropped");
  Shutdown();
  for (auto const& r : rcs) EXPECT_EQ(r.got, r.want) << r.what;
  EXPECT_EQ(shortExposure, 2);
  // One window: the height (2 bytes) and the four row bytes.
  EXPECT_EQ(windowWrites, 6u);
  EXPECT_EQ(w.Last(0x0164, 4), int64_t(800u << 16 | 1607u));
  EXPECT_EQ(w.Last(0x017A, 2), 1607 - 800 + 1);
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ(first[i], 0) << i << ": 70 is past the limit of 64";
    EXPECT_EQ(evm[i], 0) << i;
  }
  EXPECT_TRUE(dropped);
  EXPECT_GE(restart, 0);
  EXPECT_GT(pattern, restart) << "the link restarted before the pattern list";
  EXPECT_EQ(logged, 1) << "the short exposure in the event log";
}

nvmgen::Json Module514() {
  return {{"layout", "imx514"},
          {"integrator", 0x50},
          {"flag0658", 1},
          {"buildHigh", 0x51},
          {"buildLow", 0x04},
          {"lens", 6},
          {"irFilter", 3},
          {"serial", "D1K5140XAB12CDE0"},
          {"colour", {900, 1000, 1010, 700}},
          {"reCal", {910, 1020, 1030, 720}},
          {"defects",
           {{{"group", 4}, {"row", 10}, {"col", 20}},
            {{"group", 1}, {"row", 400}, {"col", 300}, {"extra", 0}},
            {{"group", 4}, {"row", 3000}, {"col", 500}},
            {{"group", 4}, {"row", 3022}, {"col", 4030}}}}};
}

struct ModuleResult {
  int rc;
  sCImageSensorModuleInfo info;
  char serial[18];
  u32 defects;
  u16 pairs[40];
  u32 words, descriptor[3], packed[16];
  u8 lscValid;
  u8 lsc[660];
  bool flag;
};
ModuleResult mr;

void ReadModule514() {
  CImageSensorIMX514* s = Probe();
  ASSERT_NE(s, nullptr);
  std::memset(&mr, 0, sizeof mr);
  mr.rc = s->ModuleInfoGet(&mr.info);
  std::memcpy(mr.serial, s->getSensorSerialNumString(), 18);
  mr.defects = s->DefectCountGet();
  if (s->DefectsGet() != nullptr) std::memcpy(mr.pairs, s->DefectsGet(), std::min<u32>(mr.defects, 20) * 4);
  s->StaticDefectTableGet(0, mr.descriptor, &mr.words, nullptr);
  s->PerModuleLSCGet(&mr.lscValid, mr.lsc, nullptr, nullptr);
  mr.flag = s->Flag0658Get();
  u32 const* w = reinterpret_cast<u32 const*>(uintptr_t(mr.descriptor[0]));
  for (u32 i = 0; i < mr.words && i < 16 && w != nullptr; ++i) mr.packed[i] = w[i];
  delete s;
}

// Module information, serial, the 0x0658 flag, the CRC-checked grid and
// the defects, read turned by 180 degrees and projected into mode 0.
TEST_F(Imx514, TheModuleMemoryGivesModuleInformationSerialAndDefects) {
  World w;
  world = &w;
  std::string e;
  w.sensor.memory = nvmgen::Build(Module514(), &e);
  ASSERT_EQ(e, "");
  ASSERT_TRUE(RunInTask(ReadModule514, {}, 8 * board::kSecond));
  Shutdown();
  ASSERT_EQ(mr.rc, 0);
  EXPECT_EQ(mr.info.moduleIntegrator, 0x50 >> 3);
  EXPECT_EQ(mr.info.lensId, 6);
  EXPECT_EQ(mr.info.irFilterId, 3);
  EXPECT_EQ(mr.info.actuatorPresent, 0) << "never on this part";
  EXPECT_EQ(mr.info.moduleBuild, 0x5104);
  EXPECT_EQ(mr.info.colorCal0[0], 910 << 3) << "the re-calibration block, by its selector";
  EXPECT_EQ(mr.info.colorCal0[3], 720 << 3);
  EXPECT_EQ(std::string(mr.serial, 16), "D1K5140XAB12CDE0");
  EXPECT_TRUE(mr.flag);
  EXPECT_EQ(mr.lscValid, 1);
  EXPECT_EQ(mr.lsc[0], 64);
  // (10, 20), the pair (400, 300) and (400, 298), (3000, 500), (3022, 4030).
  ASSERT_EQ(mr.defects, 5u);
  EXPECT_EQ(mr.pairs[0], 10);
  EXPECT_EQ(mr.pairs[1], 20);
  bool second = false;
  for (u32 i = 0; i < mr.defects; ++i) second |= mr.pairs[2 * i] == 400 && mr.pairs[2 * i + 1] == 298;
  EXPECT_TRUE(second) << "type 1, extra 0: (X0 + 2, Y0) in the array, two columns to the left once turned";
  // Mode 0 reads the whole array: row 3000 after the 0xFFFFFF marker; the
  // pixel at (3022, 4030) is inside.
  ASSERT_EQ(mr.words, 6u);
  EXPECT_EQ(mr.packed[3], 0xFFFFFFu);
  EXPECT_EQ(mr.packed[4], ((3000u & 0x1FFF) << 13 | 500u) & 0xFFFFFFu);
}

struct DamageCase {
  char const* variant;
  char const* logged;
  u32 defects;
  u8 lscValid;
};

// Damaged memories: read without leaving the copy; each fault shows.
TEST_F(Imx514, ADamagedModuleMemoryIsReadWithoutReadingOutsideIt) {
  static DamageCase const cases[] = {
      {"pastend", "defect type 5 past the memory end", 5, 1},
      {"toomany", "more than 500 defect pixels", 500, 1},
      {"map", "IMX514 NVM0: ecc 0x01", 5, 0},  // the defect area does not hang on the map
      {"checkchar", "has a wrong check character", 5, 1},
      {"shading", nullptr, 5, 0},
  };
  for (auto const& c : cases) {
    World w;
    world = &w;
    std::string e;
    w.sensor.memory = nvmgen::Damage(Module514(), c.variant, &e);
    ASSERT_EQ(e, "") << c.variant;
    ASSERT_TRUE(RunInTask(ReadModule514, {}, 8 * board::kSecond)) << c.variant;
    bool const logged = c.logged == nullptr || Has(c.logged);
    Shutdown();
    EXPECT_EQ(mr.rc, 0) << c.variant;
    EXPECT_TRUE(logged) << c.variant << ": " << c.logged;
    EXPECT_EQ(mr.defects, c.defects) << c.variant;
    EXPECT_EQ(mr.lscValid, c.lscValid) << c.variant;
  }
}

}  // namespace
