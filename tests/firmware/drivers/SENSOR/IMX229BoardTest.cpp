// The IMX229 driver as image capture drives it, on the booted board, against
// the sensor model behind the I2C master: probe, modes and their frame
// timing, frame-timed exposure and gain with the sensor's delays, and the
// requests the driver must refuse or bound.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SensorBus.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/IMX229/CImageSensorIMX229.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx229.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using Imx229 = fwtest::BoardTest;

struct Recorder : chips::SensorLink {
  std::vector<chips::SensorFrame> starts, ends;
  void FrameStart(chips::SensorFrame const& f) override { starts.push_back(f); }
  void FrameEnd(chips::SensorFrame const& f) override { ends.push_back(f); }
};

struct World {
  chips::Imx229 sensor;
  Recorder link;
  World() {
    sensor.Connect(&link);
    chips::Bus(0).Attach(&sensor);
  }
  ~World() {
    sensor.Halt();
    chips::Bus(0).Detach(&sensor);
  }
};

using sensortest::NewBus;

// Through the IMX229 entry of the probe list image capture walks.
CImageSensorIMX229* Probe(CSMBusController* bus) { return sensortest::ProbeEntry<CImageSensorIMX229>(_sensorArray, bus, "IMX229"); }

World* world = nullptr;

// The id check itself; the faults every probe meets (another id, no
// acknowledge, no power) are in the probe-faults table of all the sensors.
struct ProbeCase {
  char const* name;
  void (*fault)(chips::Imx229&);
  bool found;
  bool named;  // refused with a line naming the id read
};

TEST_F(Imx229, ProbeFindsTheChipByIdAndRefusesEveryOtherAnswer) {
  static ProbeCase const cases[] = {
      {"matching id", [](chips::Imx229&) {}, true, false},
      {"wrong part nibble", [](chips::Imx229& s) { s.Set(0x0000, 0x13); }, false, true},
      {"other revision nibble", [](chips::Imx229& s) { s.Set(0x0000, 0x52); }, true, false},
  };
  constexpr unsigned n = sizeof cases / sizeof cases[0];
  static bool found[n];
  static u32 errorsBefore[n], errorsAfter[n];
  for (unsigned i = 0; i < n; ++i) {
    static unsigned k;
    k = i;
    World w;
    world = &w;
    cases[i].fault(w.sensor);
    ASSERT_TRUE(RunInTask([] {
      CSMBusController* bus = NewBus();
      // What one failing read of the id costs the bus's error count.
      u8 reg[2] = {0, 0}, id[2];
      u32 e0 = bus->ErrorCountGet();
      bus->Read(0x10, reg, 2, id, 2, CSMBusController::kForever);
      u32 readCost = bus->ErrorCountGet() - e0;
      errorsBefore[k] = bus->ErrorCountGet() + readCost - (readCost != 0 ? 1 : 0);
      CImageSensor* s = Probe(bus);
      found[k] = s != nullptr;
      errorsAfter[k] = bus->ErrorCountGet();
      if (s != nullptr) {
        found[k] = found[k] && s->IDGet() == 0x229;
        delete s;
      }
    })) << cases[i].name;
    bool const named = Has("IMX229: chip id 0x") && Has("is not the IMX229's, probe refused");
    Shutdown();
    EXPECT_EQ(found[i], cases[i].found) << cases[i].name;
    EXPECT_EQ(named, cases[i].named) << cases[i].name;
    // The probe's own miss is taken off the bus's error count.
    EXPECT_EQ(errorsAfter[i], errorsBefore[i]) << cases[i].name;
  }
}

struct ModeCase {
  u32 config;
  double fps;  // what the mode's registers give
};

TEST_F(Imx229, ModesStreamAtTheRateTheirRegistersGive) {
  static ModeCase const modes[] = {{0, 280800000.0 / (2720.0 * 3448.0)}, {2, 280800000.0 / (656.0 * 3568.0)}};
  for (auto const& m : modes) {
    static u32 config;
    static float driverFrameUs;
    config = m.config;
    World w;
    world = &w;
    ASSERT_TRUE(RunInTask(
        [] {
          CSMBusController* bus = NewBus();
          CImageSensorIMX229* s = Probe(bus);
          ASSERT_NE(s, nullptr);
          ASSERT_EQ(s->ConfigSet(config), 0);
          driverFrameUs = s->FrameTimeGet();
          s->StreamingStart();
          KS_delay(0, 400);
          s->StreamingStop();
        },
        {}, 2 * board::kSecond));
    Shutdown();
    auto const& st = w.link.starts;
    ASSERT_GE(st.size(), 10u) << "config " << m.config;
    auto const& f = st[1];
    double line = f.lineLength / chips::Imx229::kPixelClock;
    double period = f.frameLength * line;
    EXPECT_NEAR(1.0 / period, m.fps, 1e-6) << "config " << m.config;
    // The mode record's nominal time agrees with what the registers give.
    EXPECT_NEAR(driverFrameUs * 1e-6, period, period * 0.01) << "config " << m.config;
    for (size_t i = 1; i + 1 < st.size(); ++i) {
      EXPECT_NEAR(double(st[i + 1].start - st[i].start), period * 1e9, 2.0) << "frame " << i;
    }
    auto const& cfg = CImageSensorIMX229::kConfigTable[m.config];
    EXPECT_EQ(f.width, cfg.width);
    EXPECT_EQ(f.height, cfg.height);
    ASSERT_GE(w.link.ends.size(), 2u);
    auto const& e = w.link.ends[1];
    EXPECT_EQ(e.sequence, f.sequence);
    EXPECT_NEAR(double(e.end - e.start), cfg.height * cfg.lineLength / chips::Imx229::kPixelClock * 1e9, 2.0);
    // 400 ms of streaming: every frame that started fit in that time.
    EXPECT_NEAR(double(st.size()), 0.4 * m.fps, 2.0);
  }
}

TEST_F(Imx229, ExposureWrittenMidFrameShowsTwoFramesLaterAndGainOneFrameLater) {
  static World w;
  world = &w;
  static u32 writtenIn;
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        CImageSensorIMX229* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        s->ConfigSet(0);
        s->ExposureUpdate(1000 * 3448);
        s->StreamingStart();
        while (w.link.starts.size() < 3) KS_delay(0, 1);
        KS_delay(0, 10);  // inside frame 2
        writtenIn = w.link.starts.back().sequence;
        s->ExposureUpdate(500 * 3448);
        s->AnalogGainUpdate(512);
        KS_delay(0, 200);
        s->StreamingStop();
      },
      {}, 2 * board::kSecond));
  Shutdown();
  auto const& st = w.link.starts;
  ASSERT_GT(st.size(), writtenIn + 3);
  EXPECT_EQ(st[writtenIn].exposureLines, 1000u);
  EXPECT_EQ(st[writtenIn + 1].exposureLines, 1000u);
  EXPECT_EQ(st[writtenIn + 2].exposureLines, 500u);
  EXPECT_DOUBLE_EQ(st[writtenIn].analogGain, 1.0);
  EXPECT_DOUBLE_EQ(st[writtenIn + 1].analogGain, 2.0);
}

TEST_F(Imx229, RequestsOutsideTheTablesAreRefusedOrBounded) {
  static World w;
  world = &w;
  static int rc[8];
  static u32 lines[2], frame[2];
  static u16 code[3];
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    CImageSensorIMX229* s = Probe(bus);
    ASSERT_NE(s, nullptr);
    rc[0] = s->ConfigSet(5);
    rc[1] = s->ConfigSet(0);
    s->ExposureUpdate(100000 * 3448);  // beyond the frame
    KS_delay(0, 2);
    lines[0] = w.sensor.CoarseRegister();
    s->ExposureUpdate(0);
    KS_delay(0, 2);
    lines[1] = w.sensor.CoarseRegister();
    code[0] = s->SensorAnalogGainQuery(0xFFFF);
    s->AnalogGainUpdate(0xFFFF);
    KS_delay(0, 2);
    code[1] = w.sensor.Value(0x0157);
    code[2] = s->SensorAnalogGainQuery(256);
    rc[2] = s->TotalVSizeSet(0);
    KS_delay(0, 2);
    frame[0] = w.sensor.FrameLengthRegister();
    rc[3] = s->FrameRateSet(60 * 256);
    frame[1] = s->TotalVSizeGet();
    rc[4] = s->MipiFreqConfigSet(9);
  }));
  EXPECT_EQ(rc[0], 1);
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(lines[0], 2717u - 8u);  // the mode record's frame length less the margin
  EXPECT_EQ(lines[1], 2u);
  EXPECT_EQ(code[0], 224);
  EXPECT_EQ(code[1], 224);
  EXPECT_EQ(code[2], 0);
  EXPECT_EQ(rc[2], 1);
  EXPECT_EQ(frame[0], 0x0AA0u);
  EXPECT_EQ(rc[3], 7672);
  EXPECT_EQ(frame[1], 2717u);
  EXPECT_EQ(rc[4], 1);
}

u32 NoMargin(void*, eDeviceI2CUpdateType) { return 0; }

// A chip that stops answering mid-stream: the queued batch is lost on the bus
// (the bus counts the errors), the sensor keeps its old timing, a later
// write takes effect once it answers again, and the stream stops on request.
// A batch the controller refuses (no vertical blank left) leaves the
// driver's frame length as it was.
TEST_F(Imx229, AChipThatStopsAnsweringMidStreamKeepsItsTimingAndTheStreamStopsCleanly) {
  static World w;
  world = &w;
  static int rc[3];
  static u32 kept, errors[2], fl[3];
  static size_t framesAtStop;
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        CImageSensorIMX229* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        s->ConfigSet(0);
        s->StreamingStart();
        KS_delay(0, 100);
        errors[0] = bus->ErrorCountGet();
        w.sensor.faults.nackAddress = true;
        s->TotalVSizeSet(3000);
        KS_delay(0, 5);
        errors[1] = bus->ErrorCountGet();
        fl[0] = w.sensor.FrameLengthRegister();
        w.sensor.faults.nackAddress = false;
        rc[0] = s->TotalVSizeSet(3000);
        KS_delay(0, 5);
        fl[1] = w.sensor.FrameLengthRegister();
        bus->RegisterVBlankMargin(&NoMargin, nullptr);
        rc[1] = s->TotalVSizeSet(2800);
        kept = s->TotalVSizeGet();
        rc[2] = s->ExposureWithTotalVUpdate(2800, 100 * 3448);
        KS_delay(0, 5);
        fl[2] = w.sensor.FrameLengthRegister();
        s->StreamingStop();
        KS_delay(0, 5);
        framesAtStop = w.link.starts.size();
        KS_delay(0, 200);
      },
      {}, 2 * board::kSecond));
  EXPECT_GT(errors[1], errors[0]);
  EXPECT_EQ(fl[0], 2720u);
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(fl[1], 3000u);
  EXPECT_NE(rc[1], 0);
  EXPECT_EQ(kept, 3000u);
  EXPECT_NE(rc[2], 0);
  EXPECT_EQ(fl[2], 3000u);
  EXPECT_EQ(w.link.starts.size(), framesAtStop);
  EXPECT_FALSE(w.sensor.Streaming());
}

TEST_F(Imx229, ASensorThatLosesPowerStopsFraming) {
  static World w;
  world = &w;
  static size_t atCut;
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        CImageSensorIMX229* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        s->ConfigSet(0);
        s->StreamingStart();
        KS_delay(0, 100);
        w.sensor.rail = false;
        atCut = w.link.starts.size();
        KS_delay(0, 200);
      },
      {}, 2 * board::kSecond));
  EXPECT_GE(atCut, 2u);
  EXPECT_EQ(w.link.starts.size(), atCut);
  EXPECT_FALSE(w.sensor.Streaming());
}

// The raw frame the sensor writes for the exposure and gains the driver
// programmed: on a grey card its mean follows exposure x gain within the
// noise and clips at 10 bits.
TEST_F(Imx229, RawFrameMeanFollowsProgrammedExposureTimesGainAndClips) {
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
  static Step const steps[] = {{200, 256}, {400, 256}, {200, 512}, {400, 1024}, {2700, 2048}};
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        CImageSensorIMX229* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        s->ConfigSet(0);
        s->StreamingStart();
        for (auto const& st : steps) {
          s->ExposureUpdate(st.lines * 3448);
          s->AnalogGainUpdate(st.gain);
          KS_delay(0, 4 * 34);  // past the exposure delay
        }
        s->StreamingStop();
      },
      {}, 2 * board::kSecond));
  Shutdown();
  size_t checked = 0;
  double line = 3448 / chips::Imx229::kPixelClock;
  for (auto const& f : w.sensor.frames) {
    if (f.rawMean < 0) continue;
    world::RawRequest rq;
    rq.exposureSeconds = f.exposureLines * line;
    rq.analogGain = f.analogGain;
    double expected = world::ExpectedDn(0.18, w.sensor.render.light, rq);
    // Red and blue sites sit off green by the illuminant's balance (1 at 5000 K).
    EXPECT_NEAR(f.rawMean, expected, 1.0 + 0.01 * expected)
        << "frame " << f.sequence << ", " << f.exposureLines << " lines x " << f.analogGain;
    ++checked;
  }
  EXPECT_GE(checked, 15u);
  // The last step saturates: 2700 lines x 8 is far past full scale.
  ASSERT_FALSE(w.sensor.frames.empty());
  auto const& last = w.sensor.frames[w.sensor.frames.size() - 2];
  EXPECT_EQ(last.analogCode, 224);
  EXPECT_DOUBLE_EQ(last.rawMean, 1023.0);
}

// The exposure the driver programs is the one the sensor integrates, in the
// full-size and the binned mode alike: the driver counts lines of its mode
// table's line length (3448 clocks; 1784 binned, where the register's line
// of 3568 reads two output rows), the model the coarse integration of that
// unit. The raw mean follows that exposure.
TEST_F(Imx229, TheProgrammedExposureIsTheIntegratedOneInEveryMode) {
  static u32 const configs[] = {0, 2};
  for (u32 config : configs) {
    static u32 c;
    c = config;
    World w;
    world = &w;
    static std::vector<uint16_t> raw(160 * 120);
    w.sensor.render.destination = raw.data();
    w.sensor.render.width = 160;
    w.sensor.render.height = 120;
    w.sensor.render.light = {5000, 50};
    w.sensor.keepFrames = true;
    ASSERT_TRUE(RunInTask(
        [] {
          CSMBusController* bus = NewBus();
          CImageSensorIMX229* s = Probe(bus);
          ASSERT_NE(s, nullptr);
          s->ConfigSet(c);
          s->StreamingStart();
          s->ExposureUpdate(500 * CImageSensorIMX229::kConfigTable[c].lineLength);
          KS_delay(0, 4 * 34);  // past the exposure delay
          s->StreamingStop();
        },
        {}, 2 * board::kSecond));
    Shutdown();
    ASSERT_GE(w.sensor.frames.size(), 3u) << "config " << config;
    auto const& f = w.sensor.frames[w.sensor.frames.size() - 2];
    double const asked = 500 * CImageSensorIMX229::kConfigTable[config].lineLength / chips::Imx229::kPixelClock;
    EXPECT_EQ(f.exposureLines, 500u) << "config " << config;
    EXPECT_NEAR(f.exposureLines * f.lineTimeSeconds, asked, 1e-9) << "config " << config;
    world::RawRequest rq;
    rq.exposureSeconds = asked;
    double const expected = world::ExpectedDn(0.18, w.sensor.render.light, rq);
    EXPECT_NEAR(f.rawMean, expected, 1.0 + 0.01 * expected) << "config " << config;
  }
}

// Module memory read from the sensor's OTP page by page: identity, the
// exposure-limit flag, the serial text, the defect list with its bounds and
// duplicates, the per-configuration defect table and the shading check.
TEST_F(Imx229, ModuleMemoryFromTheOtpGivesIdentityDefectsAndShading) {
  static World w;
  world = &w;
  auto& o = w.sensor.otp;
  o[0x02] = 0x53;
  o[0x03] = 0x40;
  o[0x05] = 0x12;
  o[0x10] = 0x07;
  o[0x11] = 1;  // exposure-limit flag
  o[0x12] = 0x06;
  o[0x13] = 0x2A;
  for (int i = 0; i < 11; ++i) o[0x40 + i] = u8(0x11 * (i + 1));
  // Block A: (0, 0); a duplicate of it; x = 3308 (outside the array).
  u8 const a[] = {3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xCE, 0xC0, 0x10};
  for (unsigned i = 0; i < sizeof a; ++i) o[0x200 + i] = a[i];
  // Block B: a count beyond its 40 entries is bounded; entry x = 100,
  // y = 407 gives row 2100, column 3207.
  o[0x220] = 0xFF;
  o[0x221] = 0x06;
  o[0x222] = 0x41;
  o[0x223] = 0x97;
  // Shading: flags and the check byte of the table.
  o[0x60] = 3;
  u8 sum = 0;
  for (int i = 0; i < 396; ++i) sum = u8(sum + (o[0x63 + i] = u8(i * 7)));
  o[0x1EF] = u8(-sum);
  static sCImageSensorModuleInfo info;
  static u32 count, desc[3], words[4], lines, lscValid[2], defectCount;
  static u16 list[6];
  static char serial[18];
  static sCImageSensorInfo si;
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        CImageSensorIMX229* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        s->ModuleInfoGet(&info);
        defectCount = s->DefectCountGet();
        for (int i = 0; i < 6; ++i) list[i] = s->DefectListGet()[i];
        s->StaticDefectTableGet(0, desc, &count, nullptr);
        for (u32 i = 0; i < 4 && i < desc[2]; ++i) words[i] = s->DefectTableGet()[i];
        memcpy(serial, s->getSensorSerialNumString(), 18);
        s->ConfigSet(2);
        s->StreamingStart();
        s->ExposureUpdate(100000u * 1784u);
        lines = s->LastExposureLinesGet();
        s->StreamingStop();
        static u8 table[396];
        lscValid[0] = s->PerModuleLSCGet(reinterpret_cast<u16*>(table), sizeof table);
        s->NVMDataBufferGet()[0x63] ^= 1;
        lscValid[1] = s->PerModuleLSCGet(nullptr, 0);
        s->InfoGet(&si);
      },
      {}, 2 * board::kSecond));
  EXPECT_EQ(info.moduleYear, 6);
  EXPECT_EQ(info.moduleWorkWeek, 0x2A);
  EXPECT_EQ(info.moduleIntegrator, 5);
  EXPECT_EQ(info.actuatorId, 4);
  EXPECT_EQ(info.focusId, 0x15);
  EXPECT_EQ(info.moduleBuild, 7);
  ASSERT_EQ(defectCount, 2u);
  EXPECT_EQ(list[0], 2100);
  EXPECT_EQ(list[1], 3207);
  EXPECT_EQ(list[2], 2507);
  EXPECT_EQ(list[3], 3307);
  // Configuration 0 (2456 rows) keeps row 2100, after the separator; row
  // 2507 lies below its window.
  EXPECT_EQ(desc[2], 2u);
  EXPECT_EQ(desc[1], 8u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(words[0], 0x00FFFFFFu);
  EXPECT_EQ(words[1], ((2100u << 13) | 3207u) & 0xFFFFFFu);
  EXPECT_EQ((words[1] >> 13) & 0x7FF, 52u);
  EXPECT_EQ(strlen(serial), 17u);
  EXPECT_EQ(std::string(si.module.moduleSerialNumString), std::string(serial));
  EXPECT_EQ(si.busAddress, 0x10u);
  EXPECT_EQ(si.maxAnalogGain, 0x800);
  // Configuration 2 with the flag set: the limit 1314 / 2 - 4 is taken on
  // the half frame-length register, twice that in the configuration's lines.
  EXPECT_EQ(lines, 2u * 653u);
  EXPECT_EQ(lscValid[0], 1u);
  EXPECT_EQ(lscValid[1], 0u);
}

// Virtual seconds of 30 fps streaming per wall second, with nothing rendered
// and with every full frame rendered and kept.
TEST_F(Imx229, StreamingRate) {
  static World w;
  world = &w;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        CImageSensorIMX229* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        s->ConfigSet(0);
        s->StreamingStart();
        KS_delay(0, 10000);
        s->StreamingStop();
      },
      {}, 12 * board::kSecond));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("IMX229 streaming, frames not kept: %zu frames, %.1f virtual s per wall s\n", w.link.starts.size(),
              10.0 / wall);
  EXPECT_GT(w.link.starts.size(), 290u);
}

TEST_F(Imx229, StreamingRateWithFullFramesKept) {
  static World w;
  world = &w;
  static std::vector<uint16_t> raw(3264 * 2456);
  w.sensor.render.destination = raw.data();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        CImageSensorIMX229* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        s->ConfigSet(0);
        s->StreamingStart();
        KS_delay(0, 1000);
        s->StreamingStop();
      },
      {}, 3 * board::kSecond));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("IMX229 streaming, full 3264 x 2456 frames kept: %zu frames, %.3f virtual s per wall s\n",
              w.link.ends.size(), 1.0 / wall);
  EXPECT_GE(w.link.ends.size(), 28u);
  EXPECT_GT(w.link.ends.back().rawMean, 64.0);
}

}  // namespace
