// The IMX314 and IMX354 drivers as image capture drives them, on the booted
// board, against the sensor model behind the I2C master: the probes through
// the probe lists (and each refusal), modes and their frame timing, gains,
// and the module memory (item map, defect blocks, per-module shading) from
// generated images. The IMX356 entry never finds a sensor.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SensorBus.h"
#include "bases/CGPIODriver.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/SENSOR/IMX314/CImageSensorIMX314.h"
#include "drivers/SENSOR/IMX314/CImageSensorIMX354.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx314.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using Imx314 = fwtest::BoardTest;
using Die = chips::Imx314::Die;

struct Recorder : chips::SensorLink {
  std::vector<chips::SensorFrame> starts, ends;
  void FrameStart(chips::SensorFrame const& f) override { starts.push_back(f); }
  void FrameEnd(chips::SensorFrame const& f) override { ends.push_back(f); }
};

struct World {
  chips::Imx314 sensor;
  Recorder link;
  explicit World(Die die = Die::kImx314Es2, uint8_t revision = 0x20) : sensor(die, revision) {
    sensor.Connect(&link);
    chips::Bus(0).Attach(&sensor);
  }
  ~World() {
    sensor.Halt();
    chips::Bus(0).Detach(&sensor);
  }
};

using sensortest::NewBus;

// The first driver a probe list finds, as image capture walks it.
CImageSensor* ProbeList(sImageSensorProbeEntry const* list, CSMBusController* bus,
                        sSensorModuleDeviceData const* module = nullptr) {
  for (sImageSensorProbeEntry const* e = list; e->probe != nullptr; ++e)
    if (CImageSensor* s = e->probe(bus, "Sensor", CEnvironment::instance, module, 0, 0)) return s;
  return nullptr;
}

World* world = nullptr;

// A host module record of `bytes` payload bytes (its first word is the
// part number).
sSensorModuleDeviceData* HostRecord(std::vector<uint8_t> const& bytes) {
  static std::vector<uint8_t> storage;
  storage.assign(sizeof(sSensorModuleDeviceData) + bytes.size(), 0);
  auto* r = reinterpret_cast<sSensorModuleDeviceData*>(storage.data());
  r->size = u32(bytes.size());
  memcpy(r->data, bytes.data(), bytes.size());
  return r;
}

struct ProbeCase {
  char const* name;
  Die die;
  void (*fault)(chips::Imx314&);
  std::vector<uint8_t> record;  // host module record payload; empty = none
  int zorvuFinds;               // the part _sensorArrayZorvu_CH2 finds (0 none)
  int arrayFinds;               // the part _sensorArray finds
};

TEST_F(Imx314, ProbeListsTellTheDiesApartAndRefuseEveryOtherAnswer) {
  static ProbeCase const cases[] = {
      {"IMX314", Die::kImx314Es2, [](chips::Imx314&) {}, {}, 0x314, 0},
      {"IMX314 first silicon", Die::kImx314Es1, [](chips::Imx314&) {}, {}, 0x314, 0},
      {"IMX354", Die::kImx354, [](chips::Imx314&) {}, {}, 0x354, 0x354},
      {"wrong id", Die::kImx314Es2, [](chips::Imx314& s) { s.Set(0x0001, 0x15); }, {}, 0, 0},
      {"no acknowledge", Die::kImx314Es2, [](chips::Imx314& s) { s.faults.nackAddress = true; }, {}, 0, 0},
      {"power off", Die::kImx354, [](chips::Imx314& s) { s.enable = false; }, {}, 0, 0},
      {"host record of another part", Die::kImx314Es2, [](chips::Imx314&) {}, {0x29, 0x02, 0, 0}, 0, 0},
      {"host record of this part", Die::kImx354, [](chips::Imx314&) {}, {0x54, 0x03, 0, 0}, 0x354, 0x354},
      {"host record without part", Die::kImx314Es2, [](chips::Imx314&) {}, {0, 0, 0, 0}, 0x314, 0},
  };
  constexpr unsigned n = sizeof cases / sizeof cases[0];
  static int zorvu[n], array[n];
  static u32 errorsBefore[n], errorsAfter[n];
  static sSensorModuleDeviceData const* record;
  for (unsigned i = 0; i < n; ++i) {
    static unsigned k;
    k = i;
    World w(cases[i].die);
    world = &w;
    cases[i].fault(w.sensor);
    record = cases[i].record.empty() ? nullptr : HostRecord(cases[i].record);
    ASSERT_TRUE(RunInTask([] {
      CSMBusController* bus = NewBus();
      // What one failing read of the id costs the bus's error count; each of
      // the list's two probes takes one error of it off again.
      u8 reg[2] = {0, 0}, id[2];
      u32 e0 = bus->ErrorCountGet();
      bus->Read(0x10, reg, 2, id, 2, CSMBusController::kForever);
      u32 readCost = bus->ErrorCountGet() - e0;
      errorsBefore[k] = bus->ErrorCountGet() + 2 * (readCost - (readCost != 0 ? 1 : 0));
      CImageSensor* s = ProbeList(_sensorArrayZorvu_CH2, bus, record);
      zorvu[k] = s != nullptr ? s->IDGet() : 0;
      errorsAfter[k] = bus->ErrorCountGet();
      delete s;
      s = ProbeList(_sensorArray, bus, record);
      array[k] = s != nullptr ? s->IDGet() : 0;
      delete s;
    })) << cases[i].name;
    // Only a chip that answered with another id gets a line from each of
    // these probes (the IMX229 entry of _sensorArray shares the address and
    // names every die here as not its own).
    bool const named314 = Has("chip id 0x0315 is not the IMX314's, probe refused");
    bool const named354 = Has("chip id 0x0315 is not the IMX354's, probe refused");
    Shutdown();
    bool const wrongId = std::string(cases[i].name) == "wrong id";
    EXPECT_EQ(named314, wrongId) << cases[i].name;
    EXPECT_EQ(named354, wrongId) << cases[i].name;
    EXPECT_EQ(zorvu[i], cases[i].zorvuFinds) << cases[i].name;
    EXPECT_EQ(array[i], cases[i].arrayFinds) << cases[i].name;
    // A probe's own miss is taken off the bus's error count (the list of
    // these two probes only; the other parts of _sensorArray sit elsewhere).
    EXPECT_EQ(errorsAfter[i], errorsBefore[i]) << cases[i].name;
  }
}

// The IMX356 entry answers no sensor whatever is on the bus, and touches
// nothing: no transfer goes out.
TEST_F(Imx314, Imx356EntryNeverFindsASensorAndTouchesNothing) {
  static World w(Die::kImx354);
  world = &w;
  static CImageSensor* found[2];
  static size_t transfers[2];
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    transfers[0] = chips::Bus(0).transfers.size();
    found[0] = CImageSensorIMX356::IsAttached(bus, "IMX356", CEnvironment::instance, nullptr, 0, 0);
    found[1] = CImageSensorIMX356::IsAttached(bus, "IMX356", CEnvironment::instance,
                                              HostRecord({0x56, 0x03, 0, 0}), 0, 0);
    transfers[1] = chips::Bus(0).transfers.size();
  }));
  EXPECT_EQ(found[0], nullptr);
  EXPECT_EQ(found[1], nullptr);
  EXPECT_EQ(transfers[1], transfers[0]);
}

struct ModeCase {
  Die die;
  u32 config;
  u16 width, height;
  double fps;  // what the mode's registers give
};

// Each driver, after reading its revision, programs a mode; the model then
// frames at the rate its frame length, line length and pixel clock give. The
// first case also reports the virtual time of the probe and of the first
// frame.
TEST_F(Imx314, ModesStreamAtTheRateTheirRegistersGive) {
  static ModeCase const modes[] = {
      {Die::kImx314Es2, 0, 3856, 2340, 349714284.0 / (4616.0 * 2528.0)},
      {Die::kImx314Es1, 0, 3856, 2340, 349714284.0 / (4608.0 * 2532.0)},
      {Die::kImx314Es2, 4, 3856, 1170, 349714284.0 / (4616.0 * 1264.0)},
      {Die::kImx354, 0, 3856, 2340, 349714284.0 / (4616.0 * 2528.0)},
      {Die::kImx354, 4, 3856, 1170, 349714284.0 / (4616.0 * 1264.0)},
  };
  for (auto const& m : modes) {
    static u32 config;
    static float driverFrameUs;
    static board::Time t0, tProbed, tStart;
    static u32 es;
    config = m.config;
    World w(m.die);
    world = &w;
    ASSERT_TRUE(RunInTask(
        [] {
          CSMBusController* bus = NewBus();
          t0 = board::Now();
          auto* s = static_cast<CImageSensorIMX314*>(ProbeList(_sensorArrayZorvu_CH2, bus));
          tProbed = board::Now();
          ASSERT_NE(s, nullptr);
          static sCImageSensorModuleInfo info;
          s->ModuleInfoGet(&info);
          es = s->EsLevelGet();
          ASSERT_EQ(s->ConfigSet(config), 0);
          driverFrameUs = s->FrameTimeGet();
          tStart = board::Now();
          s->StreamingStart();
          KS_delay(0, 400);
          s->StreamingStop();
        },
        {}, 3 * board::kSecond));
    Shutdown();
    std::string label = std::string(m.die == Die::kImx354 ? "IMX354" : m.die == Die::kImx314Es1 ? "IMX314 ES1" : "IMX314") +
                        " config " + std::to_string(m.config);
    EXPECT_EQ(es >= 2, m.die != Die::kImx314Es1) << label;
    auto const& st = w.link.starts;
    ASSERT_GE(st.size(), 10u) << label;
    auto const& f = st[1];
    double period = f.frameLength * (f.lineLength / chips::Imx314::kPixelClock);
    EXPECT_NEAR(1.0 / period, m.fps, 1e-6) << label;
    EXPECT_NEAR(driverFrameUs * 1e-6, period, period * 0.001) << label;
    for (size_t i = 1; i + 1 < st.size(); ++i)
      EXPECT_NEAR(double(st[i + 1].start - st[i].start), period * 1e9, 2.0) << label << " frame " << i;
    EXPECT_EQ(f.width, m.width) << label;
    EXPECT_EQ(f.height, m.height) << label;
    EXPECT_NEAR(double(st.size()), 0.4 * m.fps, 2.0) << label;
    ASSERT_FALSE(w.link.ends.empty());
    std::printf("%s: probe-list walk %.3f ms, first frame start %.3f ms and end %.3f ms after streaming start\n",
                label.c_str(), double(tProbed - t0) / 1e6, double(st[0].start - tStart) / 1e6,
                double(w.link.ends[0].end - tStart) / 1e6);
  }
}

u32 NoMargin(void*, eDeviceI2CUpdateType) { return 0; }

// Exposure shows one frame after the frame it latched in, gain at once; a
// gain batch the bus controller refused is sent again on the next request
// for the same gain (only a code that reached the sensor counts as written).
// Frame length and exposure requests are bounded.
TEST_F(Imx314, GainAndExposureLatchAndARefusedGainIsSentAgain) {
  static World w;
  world = &w;
  static u32 writtenIn;
  static int rc[4];
  static u8 codeAfterRefusal, codeAfterRetry;
  static u32 lines[2], frame[2];
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        auto* s = static_cast<CImageSensorIMX314*>(ProbeList(_sensorArrayZorvu_CH2, bus));
        ASSERT_NE(s, nullptr);
        static sCImageSensorModuleInfo info;
        s->ModuleInfoGet(&info);
        s->ConfigSet(0);
        s->ExposureUpdate(1000 * 4616);
        s->StreamingStart();
        while (w.link.starts.size() < 3) KS_delay(0, 1);
        KS_delay(0, 10);
        writtenIn = w.link.starts.back().sequence;
        s->ExposureUpdate(500 * 4616);
        s->AnalogGainUpdate(512);
        KS_delay(0, 120);
        // No vertical blank left: the gain batch is refused.
        bus->RegisterVBlankMargin(&NoMargin, nullptr);
        rc[0] = s->AnalogGainUpdate(1024);
        KS_delay(0, 5);
        codeAfterRefusal = w.sensor.Value(0x0157);
        bus->RegisterVBlankMargin(nullptr, nullptr);
        rc[1] = s->AnalogGainUpdate(1024);
        KS_delay(0, 5);
        codeAfterRetry = w.sensor.Value(0x0157);
        // Bounds: beyond the frame, and nothing.
        s->ExposureUpdate(100000u * 4616u);
        KS_delay(0, 5);
        lines[0] = w.sensor.CoarseRegister();
        s->ExposureUpdate(0);
        KS_delay(0, 5);
        lines[1] = w.sensor.CoarseRegister();
        rc[2] = s->TotalVSizeSet(0);
        frame[0] = s->TotalVSizeGet();
        rc[3] = s->FrameRateSet(60 * 256);
        frame[1] = s->TotalVSizeGet();
        s->StreamingStop();
      },
      {}, 3 * board::kSecond));
  Shutdown();
  auto const& st = w.link.starts;
  ASSERT_GT(st.size(), writtenIn + 3);
  EXPECT_EQ(st[writtenIn].exposureLines, 1000u);
  EXPECT_EQ(st[writtenIn + 1].exposureLines, 1000u);
  EXPECT_EQ(st[writtenIn + 2].exposureLines, 500u);
  EXPECT_DOUBLE_EQ(st[writtenIn].analogGain, 1.0);
  EXPECT_DOUBLE_EQ(st[writtenIn + 1].analogGain, 2.0);
  EXPECT_NE(rc[0], 0);
  EXPECT_EQ(codeAfterRefusal, 128);  // still 2x
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(codeAfterRetry, 192);  // 4x
  EXPECT_EQ(lines[0], 2528u - 8u);
  EXPECT_EQ(lines[1], 1u);
  EXPECT_EQ(rc[2], 1);
  EXPECT_EQ(frame[0], 2528u);
  EXPECT_EQ(rc[3], 7672);  // clamped to the mode's maximum
  EXPECT_EQ(frame[1], 2528u);
}

// The raw frame the sensor renders for the exposure and gain the driver
// programmed: on a grey card its mean follows exposure x gain and clips at
// 10 bits.
TEST_F(Imx314, RawFrameMeanFollowsProgrammedExposureTimesGain) {
  static World w;
  world = &w;
  static std::vector<uint16_t> raw(320 * 240);
  w.sensor.render.destination = raw.data();
  w.sensor.render.width = 320;
  w.sensor.render.height = 240;
  w.sensor.render.light = {5000, 50};
  w.sensor.keepFrames = true;
  struct Step {
    u32 lines;
    u16 gain;
  };
  static Step const steps[] = {{200, 256}, {400, 256}, {200, 512}, {400, 1024}, {2500, 2048}};
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        auto* s = static_cast<CImageSensorIMX314*>(ProbeList(_sensorArrayZorvu_CH2, bus));
        ASSERT_NE(s, nullptr);
        static sCImageSensorModuleInfo info;
        s->ModuleInfoGet(&info);
        s->ConfigSet(0);
        s->StreamingStart();
        for (auto const& st : steps) {
          s->ExposureUpdate(st.lines * 4616);
          s->AnalogGainUpdate(st.gain);
          KS_delay(0, 4 * 34);  // past the exposure delay
        }
        s->StreamingStop();
      },
      {}, 3 * board::kSecond));
  Shutdown();
  size_t checked = 0;
  double line = 4616 / chips::Imx314::kPixelClock;
  for (auto const& f : w.sensor.frames) {
    if (f.rawMean < 0) continue;
    world::RawRequest rq;
    rq.exposureSeconds = f.exposureLines * line;
    rq.analogGain = f.analogGain;
    double expected = world::ExpectedDn(0.18, w.sensor.render.light, rq);
    EXPECT_NEAR(f.rawMean, expected, 1.0 + 0.01 * expected)
        << "frame " << f.sequence << ", " << f.exposureLines << " lines x " << f.analogGain;
    ++checked;
  }
  EXPECT_GE(checked, 15u);
  ASSERT_GE(w.sensor.frames.size(), 2u);
  auto const& last = w.sensor.frames[w.sensor.frames.size() - 2];
  EXPECT_EQ(last.analogCode, 224);
  EXPECT_DOUBLE_EQ(last.rawMean, 1023.0);
}

// ---- module memory ----

using Module = chips::Imx314Module;

struct Parsed {
  sCImageSensorModuleInfo info;
  std::vector<std::pair<u16, u16>> defects;  // (row, column)
  u32 desc[3];
  std::vector<u32> words;
  std::vector<std::pair<u16, u16>> binned;  // configuration 4 records (row, column)
  std::vector<std::pair<u16, u16>> cropped; // configuration 3 records
  u32 lscValid;
  std::vector<u8> table;
  bool serialMismatch;
  std::string serial;
  bool mapRefused;
};

Parsed* parsed = nullptr;
sSensorModuleDeviceData const* parseRecord = nullptr;

// Probes the sensor, reads its module memory and takes every product of it.
void Parse(Die die = Die::kImx314Es2) {
  (void)die;
  CSMBusController* bus = NewBus();
  auto* s = static_cast<CImageSensorIMX314*>(ProbeList(_sensorArrayZorvu_CH2, bus, parseRecord));
  ASSERT_NE(s, nullptr);
  Parsed& p = *parsed;
  s->ModuleInfoGet(&p.info);
  for (u32 i = 0; i < s->DefectCountGet(); ++i) p.defects.push_back({s->DefectListGet()[2 * i], s->DefectListGet()[2 * i + 1]});
  u32 count = 0;
  s->StaticDefectTableGet(0, p.desc, &count, nullptr);
  for (u32 i = 0; i < p.desc[2]; ++i) p.words.push_back(s->DefectTableGet()[i]);
  static u16 rec[5 * 256];
  s->StaticDefectTableGet(4, nullptr, &count, rec);
  for (u32 i = 0; i < count; ++i) p.binned.push_back({rec[5 * i + 1], rec[5 * i]});
  s->StaticDefectTableGet(3, nullptr, &count, rec);
  for (u32 i = 0; i < count; ++i) p.cropped.push_back({rec[5 * i + 1], rec[5 * i]});
  p.table.assign(468, 0);
  p.lscValid = s->PerModuleLSCGet(reinterpret_cast<u16*>(p.table.data()), 468);
  p.serialMismatch = s->getSensorSerialNumString() != nullptr && s->SerialNumberParse(s->NVMDataBufferGet() + s->NvmMapGet().serial);
  p.serial = s->getSensorSerialNumString();
  delete s;
}

Parsed ParseImage(fwtest::BoardTest& t, std::vector<uint8_t> const& image, Die die = Die::kImx314Es2) {
  static Parsed p;
  p = Parsed{};
  parsed = &p;
  World w(die);
  world = &w;
  w.sensor.otp = image;
  EXPECT_TRUE(t.RunInTask([] { Parse(); }, {}, 3 * board::kSecond));
  p.mapRefused = t.Has("IMX314 NVM: 0x");
  t.Shutdown();
  return p;
}

using Pixels = std::set<std::pair<u16, u16>>;

// Every defect kind expands to its pixels: 26-bit entries packed without
// padding (the second starts inside a byte), the 2 x 4 block, the pairs at
// 2, 4 and 6; negatives and duplicates dropped; a count above the block's
// maximum cut to it; kind 6 read only with the layout flag clear.
TEST_F(Imx314, DefectBlocksExpandToTheirPixels) {
  Module m;
  m.defects[0] = {{100, 200, 0}, {300, 400, 3}, {0, 10, 3}};  // the last: (-2, 12) dropped
  m.defects[1] = {{1000, 1000}};
  m.defects[2] = {{5, 6}, {100, 200}};  // the second duplicates kind 0's base
  m.countOverride[2] = 200;             // beyond its 40 entries; the rest are zero (negative) fields
  m.defects[4] = {{50, 60, 1}};
  m.defects[5] = {{70, 80, 1}, {90, 95, 0}};
  m.defects[6] = {{3000, 2100}};
  Pixels want = {{200, 100}, {200, 102}, {400, 300}, {402, 298}, {10, 0},
                 {1000, 1000}, {1000, 1001}, {1001, 1000}, {1001, 1001}, {1002, 1000}, {1002, 1001}, {1003, 1000},
                 {1003, 1001}, {6, 5}, {60, 50}, {64, 54}, {80, 70}, {80, 76}, {95, 90}, {101, 90}, {2100, 3000}};
  Parsed p = ParseImage(*this, m.Build());
  EXPECT_EQ(Pixels(p.defects.begin(), p.defects.end()), want);
  EXPECT_EQ(p.defects.size(), want.size());
  EXPECT_TRUE(std::is_sorted(p.defects.begin(), p.defects.end()));

  m.layoutFlag = true;
  want.erase({2100, 3000});
  p = ParseImage(*this, m.Build());
  EXPECT_EQ(Pixels(p.defects.begin(), p.defects.end()), want);
}

// The list of one configuration: configuration 0 packs row | column with a
// separator before the rows of 2048 and up; configuration 4 bins rows
// (listed row 5 becomes 3); configuration 3 moves by its window and crop.
TEST_F(Imx314, DefectTablesFollowEachConfigurationsWindow) {
  Module m;
  m.defects[2] = {{10, 5}, {500, 2100}, {400, 20}, {3900, 100}};
  Parsed p = ParseImage(*this, m.Build());
  ASSERT_EQ(p.defects.size(), 4u);
  // (5, 10), (20, 400), (2100, 500) in the window; column 3900 outside it.
  std::vector<u32> want = {10u | 5u << 13, 400u | 20u << 13, 0x00FFFFFFu, 500u | ((2100u % 2048u) << 13)};
  std::vector<u32> words(p.words.begin(), p.words.end());
  // The packed words of column 3900 never appear (3856 columns).
  EXPECT_EQ(words, want);
  EXPECT_EQ(p.desc[2], 4u);
  EXPECT_EQ(p.desc[1], 16u);
  std::vector<std::pair<u16, u16>> binned = {{3, 10}, {10, 400}, {1050, 500}};
  EXPECT_EQ(p.binned, binned);
  // Configuration 3: x from 384, crop y 10.
  std::vector<std::pair<u16, u16>> cropped = {{10, 16}, {2090, 116}};
  EXPECT_EQ(p.cropped, cropped);
}

// Identity from either item map: integrator, lens, build, the calibration
// set the selector picks in the map's byte order, the serial text with its
// check and the dates it carries.
TEST_F(Imx314, ModuleInformationFromEitherItemMap) {
  struct Case {
    char const* name;
    Module m;
    u16 cal[4];
  };
  Module v3;
  Module vf;
  vf.version = 0xF0;
  vf.calSelector = 1;
  Module swapped = vf;
  swapped.integrator = 'I';
  swapped.build = u16('P' << 8 | 0x10);
  // Serial "0A1B2C..." style bytes: digits chosen to give year 6, week 23, day 4.
  Case const cases[] = {
      {"version 3", v3, {0x0123 * 8, 0x0234 * 8, 0x0345 * 8, 0x0456 * 8}},
      {"version 0xF0, selector 1", vf, {0x0567 * 8, 0x0678 * 8, 0x0789 * 8, 0x089A * 8}},
      {"version 0xF0, little-endian module", swapped, {0x0567 * 8, 0x0678 * 8, 0x0789 * 8, 0x089A * 8}},
  };
  for (auto const& c : cases) {
    Parsed p = ParseImage(*this, c.m.Build());
    EXPECT_EQ(p.info.moduleIntegrator, c.m.integrator / 8) << c.name;
    EXPECT_EQ(p.info.lensId, c.m.lens / 32) << c.name;
    EXPECT_EQ(p.info.irFilterId, c.m.irFilter) << c.name;
    EXPECT_EQ(p.info.moduleBuild, c.m.build) << c.name;
    EXPECT_EQ(p.info.colorCalMode, 1) << c.name;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.info.colorCal1[i], c.cal[i]) << c.name << " value " << i;
    EXPECT_EQ(p.info.moduleIdBytes[0], c.m.integrator) << c.name;
    EXPECT_EQ(p.info.moduleIdBytes[1], c.m.serial[0]) << c.name;
    EXPECT_EQ(p.info.moduleIdBytes[7], c.m.serial[6]) << c.name;
    EXPECT_EQ(p.info.sensorVersion, 0x20 * 256 + 3) << c.name;  // revision byte, second silicon
    ASSERT_EQ(p.serial.size(), 17u) << c.name;
    EXPECT_EQ(p.info.moduleYear, p.serial[3] & 15) << c.name;
    EXPECT_EQ(p.info.moduleWorkWeek, (p.serial[4] & 15) * 10 + (p.serial[5] & 15)) << c.name;
    EXPECT_EQ(p.info.moduleDayofWeek, p.serial[6] & 15) << c.name;
    EXPECT_EQ(p.info.focusPresent, 0) << c.name;
    EXPECT_EQ(p.info.ledId, 1) << c.name;
  }
}

// Serial text: the check character of the last position decides; a text
// whose check character does not match is still kept.
TEST_F(Imx314, SerialCheckCharacter) {
  static std::string text[2];
  static bool mismatch[2];
  ASSERT_TRUE(RunInTask([] {
    CImageSensorIMX314 s("IMX314", CEnvironment::instance, nullptr, nullptr);
    // 0x00..: all digits 0 but the last value; the check of "0000000000000000"
    // is "0", so a last value of 0 matches and 1 does not.
    u8 good[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    u8 bad[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    mismatch[0] = s.SerialNumberParse(good);
    text[0] = s.getSensorSerialNumString();
    mismatch[1] = s.SerialNumberParse(bad);
    text[1] = s.getSensorSerialNumString();
  }));
  EXPECT_EQ(text[0], "00000000000000000");
  EXPECT_FALSE(mismatch[0]);
  EXPECT_EQ(text[1], "00000000000000001");
  EXPECT_TRUE(mismatch[1]);
}

// Shading: a good block is valid and its corners adjusted by its kind; a
// wrong check byte, missing flag bits or an excluded module make it invalid;
// a blank image (no map version) keeps the previous map, has no defects and
// no valid shading.
TEST_F(Imx314, ShadingIsCheckedAndAdjustedAndBadImagesAreRefused) {
  Module good;
  for (int i = 0; i < 468; ++i) good.shading[i] = u8(60 + (i * 37) % 150);
  good.shadingFlags = 4 << 2 | 3;
  Parsed p = ParseImage(*this, good.Build());
  EXPECT_EQ(p.lscValid, 1u);
  for (int plane = 0; plane < 4; ++plane) {
    auto const* v = good.shading.data() + 117 * plane;
    u8 const* got = p.table.data() + 117 * plane;
    int const a = -62, d = 274;
    // v0 += (v1 - v0) * a / d, in integers truncated toward zero.
    auto adj = [&](int base, int other, int num) {
      long long q = (long long)(other - base) * num / d;
      return u8((base + q) & 0xFF);
    };
    EXPECT_EQ(got[0], adj(v[0], v[1], a)) << plane;
    EXPECT_EQ(got[12], u8((v[11] + (long long)(v[12] - v[11]) * 336 / d) & 0xFF)) << plane;
    EXPECT_EQ(got[104], adj(v[104], v[105], a)) << plane;
    EXPECT_EQ(got[116], u8((v[115] + (long long)(v[116] - v[115]) * 336 / d) & 0xFF)) << plane;
    EXPECT_EQ(got[50], v[50]) << plane;
  }

  struct Bad {
    char const* name;
    void (*change)(Module&);
  };
  static Bad const bad[] = {
      {"wrong check byte", [](Module& m) { m.shadingCheckGood = false; }},
      {"flag bits clear", [](Module& m) { m.shadingFlags = 0x01; }},
      {"excluded module", [](Module& m) {
         m.version = 0xF0;
         m.vendor = 0x15;
         m.integrator = 0x49;
         m.config = 0x0C;
         m.build = 0x4060;
       }},
  };
  for (auto const& b : bad) {
    Module m = good;
    b.change(m);
    EXPECT_EQ(ParseImage(*this, m.Build()).lscValid, 0u) << b.name;
  }
  // The same module with a good check in the 0xF0 map (header bytes counted).
  Module f0 = good;
  f0.version = 0xF5;
  EXPECT_EQ(ParseImage(*this, f0.Build()).lscValid, 1u);

  Parsed blank = ParseImage(*this, std::vector<uint8_t>(2176, 0));
  EXPECT_EQ(blank.lscValid, 0u);
  EXPECT_TRUE(blank.defects.empty());
  EXPECT_EQ(blank.info.moduleBuild, 0);
  EXPECT_EQ(blank.info.colorCalMode, 0);
  EXPECT_TRUE(blank.mapRefused);
  EXPECT_FALSE(p.mapRefused);
}

// A short host module record fills the front of the copy, leaves the rest
// zero and stops the driver reading the sensor's memory.
TEST_F(Imx314, AShortHostRecordIsUsedAsFarAsItGoes) {
  Module m;
  m.defects[2] = {{10, 5}};
  std::vector<uint8_t> image = m.Build();
  std::vector<uint8_t> front(image.begin(), image.begin() + 0x80);
  static Parsed p;
  parsed = &p;
  World w;
  world = &w;
  w.sensor.otp = image;  // what the sensor holds: not read
  static std::vector<uint8_t> rec;
  rec = front;
  // The payload is the module memory itself; its first word, the part
  // number, left 0 (any part), so the map stays the one the driver starts with.
  rec[0] = rec[1] = rec[2] = rec[3] = 0;
  parseRecord = HostRecord(rec);
  ASSERT_TRUE(RunInTask([] { Parse(); }, {}, 3 * board::kSecond));
  parseRecord = nullptr;
  Shutdown();
  EXPECT_EQ(p.info.moduleBuild, m.build);
  EXPECT_TRUE(p.defects.empty());
  bool readMemory = false;
  for (auto const& wr : w.sensor.writes) readMemory = readMemory || wr.first == 0x3202;
  EXPECT_FALSE(readMemory);
}

// IMX354: the strobe select writes nothing for an unknown type but still
// triggers; the optical centre comes from the module bytes and the mode's
// offsets; a late revision gets its extra settings.
TEST_F(Imx314, Imx354StrobeOpticalCentreAndLateRevision) {
  static World w(Die::kImx354, 0xC1);
  world = &w;
  Module m;
  m.opticalCentre[0] = 0x20;
  m.opticalCentre[1] = 0x30;
  w.sensor.otp = m.Build();
  static u32 cx[2], cy[2];
  static size_t strobeWrites[2];
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    auto* s = static_cast<CImageSensorIMX354*>(ProbeList(_sensorArrayZorvu_CH2, bus));
    ASSERT_NE(s, nullptr);
    static sCImageSensorModuleInfo info;
    s->ModuleInfoGet(&info);
    s->ConfigSet(2);
    s->OpticalCenterGet(&cx[0], &cy[0]);
    s->ConfigSet(0);
    s->OpticalCenterGet(&cx[1], &cy[1]);
    s->StreamingStart();
    KS_delay(0, 40);
    strobeWrites[0] = w.sensor.writes.size();
    s->StrobeOutputSelect(2);
    KS_delay(0, 40);
    strobeWrites[1] = w.sensor.writes.size();
    s->StrobeOutputSelect(0);
    KS_delay(0, 40);
    s->StreamingStop();
  }, {}, 3 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  EXPECT_NE(log.find("IMX354 ES2 Sensor Found!"), std::string::npos);
  EXPECT_NE(log.find("Sensor::InitSettingsSet TS: 0."), std::string::npos);
  EXPECT_NE(log.find("ME ES2 Sensor C1234 Config FW Ver: 1.1.1, Cfg#: 2"), std::string::npos);
  EXPECT_EQ(cx[0], 0x20u - 8u + 1928u);
  EXPECT_EQ(cy[0], 0x30u - 88u + 1170u);
  EXPECT_EQ(cx[1], 0x20u + 1928u);
  EXPECT_EQ(cy[1], 0x30u + 1170u);
  EXPECT_EQ(strobeWrites[1], strobeWrites[0]);
  EXPECT_EQ(w.sensor.Word(0x5E6E), 0x00E0);
  EXPECT_EQ(w.sensor.Value(0x4D16), 0x30);
  EXPECT_EQ(w.sensor.Value(0x0326), 0xB0);
}

// Link frequency, charge pump, digital crop, temperature, black-level
// readout and test patterns as the registers show them.
TEST_F(Imx314, LinkChargePumpCropTemperatureAndBlackLevel) {
  static World w;
  world = &w;
  w.sensor.temperatureCode = 0x80;
  // Optical-black readout: 0x041A, then 14 bytes at 0x0422 (levels at 0, 4,
  // 8 and 12), 0x0442 and 14 bytes at 0x044A.
  w.sensor.SetWord(0x041A, 0xFFF0);
  for (int i = 0; i < 4; ++i) {
    w.sensor.SetWord(uint16_t(0x0422 + 4 * i), uint16_t(100 + i));
    w.sensor.SetWord(uint16_t(0x044A + 4 * i), uint16_t(200 + i));
  }
  w.sensor.SetWord(0x0442, 0x0040);
  static int rc[6];
  static u32 hz[4], crop[2];
  static u16 pll[2];
  static u8 pump, pattern[2];
  static float temp[2];
  static i16 first[2][5], second[2][5];
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        auto* s = static_cast<CImageSensorIMX314*>(ProbeList(_sensorArrayZorvu_CH2, bus));
        ASSERT_NE(s, nullptr);
        static sCImageSensorModuleInfo info;
        s->ModuleInfoGet(&info);
        s->ConfigSet(3);
        s->SensorDigitalCropGet(&crop[0], &crop[1]);
        temp[0] = s->SensorTemperatureReadGet();  // not streaming: the stored value
        rc[0] = s->MipiFreqConfigSet(17);
        rc[1] = s->ChargePumpFreqConfigSet(2);
        hz[0] = s->MipiFreqGet(0);
        hz[1] = s->ChargePumpFreqGet(u16(5));
        s->StreamingStart();
        KS_delay(0, 40);
        rc[2] = s->MipiFreqConfigSet(3);
        rc[3] = s->ChargePumpFreqConfigSet(1);
        KS_delay(0, 40);
        pll[0] = w.sensor.Word(0x030C);
        pll[1] = w.sensor.Value(0x0305);
        pump = w.sensor.Value(0x452D);
        hz[2] = s->MipiFreqGet(3);
        hz[3] = s->ChargePumpFreqGet();
        temp[1] = s->SensorTemperatureReadGet();
        s->ReadBlackLevel(first[0], second[0], true, true, true);
        for (auto& v : first[1]) v = 7;
        s->ReadBlackLevel(first[1], second[1], false, false, true);
        s->TestPatternSet(5);
        pattern[0] = w.sensor.Value(0x0601);
        s->TestPatternSet(9);  // not a pattern: off
        pattern[1] = w.sensor.Value(0x0601);
        s->StreamingStop();
      },
      {}, 3 * board::kSecond));
  EXPECT_EQ(crop[0], 0u);
  EXPECT_EQ(crop[1], 10u);
  EXPECT_EQ(temp[0], -1.0f);
  EXPECT_EQ(rc[0], 1);
  EXPECT_EQ(rc[1], 1);
  EXPECT_EQ(hz[0], 1555000000u);
  EXPECT_EQ(hz[1], 0u);
  EXPECT_EQ(rc[2], 0);
  EXPECT_EQ(rc[3], 0);
  EXPECT_EQ(pll[0], 1584);
  EXPECT_EQ(pll[1], 12);
  EXPECT_EQ(pump, 6);
  EXPECT_EQ(hz[2], 1584000000u);
  EXPECT_EQ(hz[3], 21857142u);
  EXPECT_EQ(temp[1], float(0x80 * 105 / 254 - 9));
  i16 const wantFirst[5] = {101, 100, 103, 102, -16};
  i16 const wantSecond[5] = {201, 200, 203, 202, 64};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(first[0][i], wantFirst[i]) << i;
    EXPECT_EQ(second[0][i], wantSecond[i]) << i;
    EXPECT_EQ(first[1][i], 0) << i;  // only the third flag: the first array zeroed
    EXPECT_EQ(second[1][i], wantSecond[i]) << i;
  }
  EXPECT_EQ(pattern[0], 4);
  EXPECT_EQ(pattern[1], 0);
}

// A power supply that reports when rail 3 came up and gives the probe no
// rails of its own to sequence.
class RailClock : public CPowerSupply {
 public:
  RailClock() : CPowerSupply("TestSupply", CEnvironment::instance) {}
  u64 GetPowerOnTimeCode(u32 index) override { return index == 3 ? poweredAt : CPowerSupply::GetPowerOnTimeCode(index); }
  int GetPowerRail(u32, u32, u32 const**) override { return 0; }
  u32 CmdTurnOffDevicePower(u32) override { return 0; }
  u32 ConvertPowerRailBitfields(u64, ePowerRail) override { return 0; }
  int Standby(bool) override { return 0; }
  u64 poweredAt = 0;
};

// The IMX354 probe's settling on the boards that record the rail's power-up
// (160 to 162): only what is left of the 5 ms; elsewhere a fixed 4 ms.
TEST_F(Imx314, Imx354ProbeSettlesOnlyWhatIsLeftSinceTheRailCameUp) {
  struct Case {
    u32 platform;
    u32 poweredUsBefore;
    double waitMs;
  };
  static Case const cases[] = {{161, 4500, 0}, {161, 1000, 3}, {160, 2500, 2}, {162, 3800, 1}, {44, 4500, 4}};
  constexpr unsigned n = sizeof cases / sizeof cases[0];
  static double probeMs[n];
  static bool found[n];
  for (unsigned i = 0; i < n; ++i) {
    static unsigned k;
    k = i;
    World w(Die::kImx354);
    world = &w;
    ASSERT_TRUE(RunInTask([] {
      CSMBusController* bus = NewBus();
      static RailClock* supply;
      supply = new RailClock;
      CPowerSupply::instance = supply;
      CImageSensorIMX354::platformId = cases[k].platform;
      KS_delay(0, 10);  // the rail's power-up lies after the board's start
      u64 ticksPerUs = IspTimestampFrequency() / 1000000u;
      supply->poweredAt = IspTimeCodeGet() - cases[k].poweredUsBefore * ticksPerUs;
      board::Time t0 = board::Now();
      CImageSensor* s = CImageSensorIMX354::IsAttached(bus, "IMX354", CEnvironment::instance, nullptr, 0, 0);
      probeMs[k] = double(board::Now() - t0) / 1e6;
      found[k] = s != nullptr;
      delete s;
      CPowerSupply::instance = nullptr;
      CImageSensorIMX354::platformId = 0;
    })) << i;
    Shutdown();
  }
  // The bus traffic of the probe is the same in every case; a wait ends on
  // the kernel tick.
  double bus = probeMs[0];
  EXPECT_LT(bus, 1.0);
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_TRUE(found[i]) << i;
    EXPECT_NEAR(probeMs[i] - bus, cases[i].waitMs, 0.2) << "platform " << cases[i].platform << ", "
                                                         << cases[i].poweredUsBefore << " us";
  }
}

// A GPIO driver that records the levels the rails are switched to.
class LineRecorder : public CGPIODriver {
 public:
  LineRecorder() : CGPIODriver("GPIOTest", nullptr, 0, 8) {}
  int GpioSet(u32 line, bool on) override {
    sets.push_back({line, on});
    return 1;
  }
  int GpioRead(u32) override { return 0; }
  static std::vector<std::pair<u32, bool>> sets;
  static LineRecorder* instance;
};
std::vector<std::pair<u32, bool>> LineRecorder::sets;
LineRecorder* LineRecorder::instance;
CGPIODriver* Recorded() { return LineRecorder::instance; }

// A supply whose channel has six rail lines: tokens 6, 5, 3, 4, 1, 2 on
// lines 0 to 5.
class SixRails : public RailClock {
 public:
  int GetPowerRail(u32, u32, u32 const** tokens) override {
    static u32 const list[] = {0xAA550006u, 0, 0xAA550005u, 1, 0xAA550003u, 2, 0xAA550004u, 3,
                               0xAA550001u, 4, 0xAA550002u, 5, kRailListEnd, 0};
    *tokens = list;
    return 1;
  }
};

using Levels = std::vector<std::pair<u32, bool>>;

// The IMX354 probe switches its rails on in its order and leaves them on
// for the driver it creates; any refusal after the power-up switches them
// off again in the reverse order. The simulated IMX314 probe creates a
// driver on the dummy bus only for a host record that asks for it.
TEST_F(Imx314, Imx354RailsAndTheSimulatedImx314) {
  static Levels const on = {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {5, true}};
  static Levels const off = {{5, false}, {4, false}, {3, false}, {2, false}, {1, false}, {0, false}};
  struct Case {
    char const* name;
    Die die;
    bool nack;
    bool found;
  };
  static Case const cases[] = {
      {"IMX354", Die::kImx354, false, true},
      {"an IMX314 die", Die::kImx314Es2, false, false},
      {"no answer", Die::kImx354, true, false},
  };
  static Levels sets[3], afterOff[3];
  static bool found[3];
  static CImageSensor* fake[3];
  static bool fakeDummy;
  static double probeMs[3];
  for (unsigned i = 0; i < 3; ++i) {
    static unsigned k;
    k = i;
    World w(cases[i].die);
    world = &w;
    w.sensor.faults.nackAddress = cases[i].nack;
    ASSERT_TRUE(RunInTask([] {
      auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
      LineRecorder::instance = new LineRecorder;
      LineRecorder::sets.clear();
      static sGpioEntry const table[6] = {{Recorded, 0, "r0"}, {Recorded, 1, "r1"}, {Recorded, 2, "r2"},
                                          {Recorded, 3, "r3"}, {Recorded, 4, "r4"}, {Recorded, 5, "r5"}};
      conf->GpioTableSet(table, 6, nullptr, 0);
      CPowerSupply* before = CPowerSupply::instance;
      auto* supply = new SixRails;
      CPowerSupply::instance = supply;
      CSMBusController* bus = NewBus();
      board::Time t0 = board::Now();
      CImageSensor* s = CImageSensorIMX354::IsAttached(bus, "IMX354", CEnvironment::instance, nullptr, 0, 2);
      probeMs[k] = double(board::Now() - t0) / 1e6;
      found[k] = s != nullptr;
      sets[k] = LineRecorder::sets;
      LineRecorder::sets.clear();
      if (s != nullptr) s->PowerOff();
      afterOff[k] = LineRecorder::sets;
      delete s;
      if (k == 0) {
        fake[0] = CImageSensorIMX314::IsFakeAttached(bus, "IMX314", CEnvironment::instance,
                                                     HostRecord({0x14, 0x03, 0, 0, 1, 0, 0, 0}), 0, 0);
        fakeDummy = fake[0] != nullptr && fake[0]->IDGet() == 0x314 &&
                    fake[0]->BusControllerGet() == conf->DummyInstanceGet();
        fake[1] = CImageSensorIMX314::IsFakeAttached(bus, "IMX314", CEnvironment::instance,
                                                     HostRecord({0x14, 0x03, 0, 0, 0, 0, 0, 0}), 0, 0);
        fake[2] = CImageSensorIMX314::IsFakeAttached(bus, "IMX314", CEnvironment::instance,
                                                     HostRecord({0x29, 0x02, 0, 0, 1, 0, 0, 0}), 0, 0);
        delete fake[0];
      }
      CPowerSupply::instance = before;
      conf->GpioTableSet(nullptr, 0, nullptr, 0);
      delete LineRecorder::instance;
      delete conf;
    })) << cases[i].name;
    Shutdown();
  }
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(found[i], cases[i].found) << cases[i].name;
    Levels want = on;
    if (!cases[i].found) want.insert(want.end(), off.begin(), off.end());
    EXPECT_EQ(sets[i], want) << cases[i].name;
  }
  EXPECT_EQ(afterOff[0], off);
  std::printf("IMX354 probe with its rail power-up: %.3f ms (refused, rails off again: %.3f ms)\n", probeMs[0],
              probeMs[1]);
  EXPECT_TRUE(fakeDummy);
  EXPECT_EQ(fake[1], nullptr);
  EXPECT_EQ(fake[2], nullptr);
}

}  // namespace
