// The OV9762 driver as image capture drives it, on the booted board, against
// the sensor model behind the I2C master: probe, the platform's tables and
// the frame timing they give, frame-timed exposure and gain with the
// sensor's delays, the raw frame, the module memory read from the banked
// OTP, and the requests the driver must refuse or bound.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SensorBus.h"
#include "drivers/I2C/CSMBusController.h"
#include "bases/CGPIODriver.h"
#include "bases/CPowerSupply.h"
#include "drivers/SENSOR/IMX229/CImageSensorIMX229.h"
#include "drivers/SENSOR/OV9762/CImageSensorOV9762.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "imx229.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "lumo/rtxc/CEnvironment.h"
#include "ov9762.h"

namespace {

using Ov9762 = fwtest::BoardTest;
using Sensor = CImageSensorOV9762;

struct Recorder : chips::SensorLink {
  std::vector<chips::SensorFrame> starts, ends;
  void FrameStart(chips::SensorFrame const& f) override { starts.push_back(f); }
  void FrameEnd(chips::SensorFrame const& f) override { ends.push_back(f); }
};

struct World {
  chips::Ov9762 sensor;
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

// Through the OV9762 entry of the probe list image capture walks.
Sensor* Probe(CSMBusController* bus) { return sensortest::ProbeEntry<Sensor>(_sensorArray, bus, "OV9762"); }

host::Config OnPlatform(uint32_t id) {
  host::Config c;
  c.platformId = id;
  return c;
}

World* world = nullptr;

// The probe's faults (another id, no acknowledge, no power) and what a found
// sensor reads at creation are in the probe-faults table of all the sensors.

// Each platform family has its own tables: the frame length and PLL the
// platform list programs, the pixel clock and the MIPI entries.
struct PlatformCase {
  uint32_t platform;
  u32 mipiEntries, pixelClock;
  u16 frameLength;
  u8 pll;
  u16 minFps;
};

TEST_F(Ov9762, EachPlatformGetsItsOwnTables) {
  static PlatformCase const cases[] = {
      {17, 8, 59693878, 1068, 0x27, 256},
      {44, 16, 60000000, 1074, 0x27, 256},
      {132, 16, 59693878, 1074, 0x27, 256},
      {0xC3A1, 15, 65816327, 1178, 0x2B, 276},
  };
  for (auto const& c : cases) {
    static u32 entries, pix, last, past, fl;
    static int rcLast, rcPast;
    static u16 minFps;
    World w;
    world = &w;
    ASSERT_TRUE(RunInTask(
        [] {
          CSMBusController* bus = NewBus();
          Sensor* s = Probe(bus);
          ASSERT_NE(s, nullptr);
          entries = s->TablesGet().mipiCount;
          pix = s->PixFreqGet();
          minFps = s->ConfigGet(0)->minFrameRate;
          fl = s->ConfigGet(4)->frameLength;
          s->ConfigSet(0);
          last = s->MipiFreqGet(u16(entries - 1));
          past = s->MipiFreqGet(u16(entries));
          rcLast = s->MipiFreqConfigSet(u16(entries - 1));
          rcPast = s->MipiFreqConfigSet(u16(entries));
        },
        OnPlatform(c.platform), 2 * board::kSecond))
        << c.platform;
    Shutdown();
    EXPECT_EQ(entries, c.mipiEntries) << c.platform;
    EXPECT_EQ(pix, c.pixelClock) << c.platform;
    EXPECT_EQ(minFps, c.minFps) << c.platform;
    EXPECT_EQ(fl, c.frameLength) << c.platform;
    EXPECT_NE(last, 0u) << c.platform;
    EXPECT_EQ(past, 0u) << c.platform;
    EXPECT_EQ(rcLast, 0) << c.platform;
    EXPECT_EQ(rcPast, 1) << c.platform;
    // The platform list, sent after the mode's, sets the frame length and
    // the PLL multiplier.
    EXPECT_EQ(w.sensor.FrameLengthRegister(), c.frameLength) << c.platform;
    EXPECT_EQ(w.sensor.Value(0x3091), c.pll) << c.platform;
  }
}

struct ModeCase {
  uint32_t platform;
  u32 config;
  u16 rateQ8;  // 0: the mode's own rate
  double fps;  // what the registers give, computed from the mode tables
};

TEST_F(Ov9762, ModesStreamAtTheRateTheirRegistersGive) {
  double const step = chips::Ov9762::kPllStepHz;
  // Default board: 1178 lines of 1864 clocks at 0x2B steps; platform 17 at
  // 15 fps in the binned mode: 59693878 x 256 / (1864 x 3840) = 2134 lines.
  static ModeCase const modes[] = {
      {0xC3A1, 0, 0, 0x2B * step / (1178.0 * 1864.0)},
      {17, 5, 15 * 256, 0x27 * step / (2134.0 * 1864.0)},
  };
  for (auto const& m : modes) {
    static ModeCase mode;
    static float driverFrameUs;
    static int rate;
    mode = m;
    World w;
    world = &w;
    ASSERT_TRUE(RunInTask(
        [] {
          CSMBusController* bus = NewBus();
          Sensor* s = Probe(bus);
          ASSERT_NE(s, nullptr);
          ASSERT_EQ(s->ConfigSet(mode.config), 0);
          world->link.starts.clear();  // the frames of the module-memory read
          world->link.ends.clear();
          if (mode.rateQ8 != 0) rate = s->FrameRateSet(mode.rateQ8);
          driverFrameUs = s->FrameTimeGet();
          s->StreamingStart();
          KS_delay(0, 500);
          s->StreamingStop();
        },
        OnPlatform(m.platform), 2 * board::kSecond));
    Shutdown();
    auto const& st = w.link.starts;
    ASSERT_GE(st.size(), 7u) << "config " << m.config;
    auto const& f = st[1];
    double pclk = w.sensor.PixelClock();
    double period = f.frameLength * (f.lineLength / pclk);
    EXPECT_NEAR(1.0 / period, m.fps, 1e-6) << "config " << m.config;
    if (m.rateQ8 != 0) {
      EXPECT_EQ(rate, m.rateQ8);
    }
    // The driver's idea of the frame time agrees with the sensor's.
    EXPECT_NEAR(driverFrameUs * 1e-6, period, period * 0.001) << "config " << m.config;
    for (size_t i = 1; i + 1 < st.size(); ++i)
      EXPECT_NEAR(double(st[i + 1].start - st[i].start), period * 1e9, 2.0) << "frame " << i;
    sCImageSensorConfig const& cfg = Sensor::TablesFor(m.platform).configs[m.config];
    EXPECT_EQ(f.width, cfg.width);
    EXPECT_EQ(f.height, cfg.height);
    ASSERT_GE(w.link.ends.size(), 2u);
    auto const& e = w.link.ends[1];
    EXPECT_EQ(e.sequence, f.sequence);
    EXPECT_NEAR(double(e.end - e.start), cfg.height * cfg.lineLength / pclk * 1e9, 2.0);
    EXPECT_NEAR(double(st.size()), 0.5 * m.fps, 2.0);
  }
}

TEST_F(Ov9762, ExposureWrittenMidFrameShowsTwoFramesLaterAndGainOneFrameLater) {
  static World w;
  world = &w;
  static u32 writtenIn;
  static int rc[3];
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        Sensor* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        s->ConfigSet(0);
        s->ExposureUpdate(400 * 1864);
        w.link.starts.clear();  // the frames of the module-memory read
        s->StreamingStart();
        while (w.link.starts.size() < 3) KS_delay(0, 1);
        KS_delay(0, 10);  // inside frame 2
        writtenIn = u32(w.link.starts.size() - 1);
        rc[0] = s->ExposureUpdate(200 * 1864);
        rc[1] = s->AnalogGainUpdate(517);  // code 0x20
        // The same gain again writes nothing.
        size_t before = w.sensor.writes.size();
        rc[2] = s->AnalogGainUpdate(517);
        EXPECT_EQ(w.sensor.writes.size(), before);
        KS_delay(0, 200);
        s->StreamingStop();
      },
      {}, 2 * board::kSecond));
  Shutdown();
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(rc[2], 0);
  auto const& st = w.link.starts;
  ASSERT_GT(st.size(), writtenIn + 3);
  EXPECT_EQ(st[writtenIn].exposureLines, 400u);
  EXPECT_EQ(st[writtenIn + 1].exposureLines, 400u);
  EXPECT_EQ(st[writtenIn + 2].exposureLines, 200u);
  EXPECT_DOUBLE_EQ(st[writtenIn].analogGain, 1.0);
  EXPECT_DOUBLE_EQ(st[writtenIn + 1].analogGain, 2.0);
  // The black-level restart followed the gain.
  EXPECT_EQ(w.sensor.Value(0x4003), 0x02);
}

// The raw frame for the exposure and gain the driver programmed: on a grey
// card its mean follows exposure x gain within the noise and clips at 10
// bits.
TEST_F(Ov9762, RawFrameMeanFollowsProgrammedExposureTimesGainAndClips) {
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
  static Step const steps[] = {{200, 256}, {400, 256}, {200, 517}, {400, 1029}, {1100, 3963}};
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        Sensor* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        s->ConfigSet(0);
        w.sensor.frames.clear();  // the frames of the module-memory read
        s->StreamingStart();
        for (auto const& st : steps) {
          s->ExposureUpdate(st.lines * 1864);
          s->AnalogGainUpdate(st.gain);
          KS_delay(0, 4 * 34);  // past the exposure delay
        }
        s->StreamingStop();
      },
      {}, 2 * board::kSecond));
  Shutdown();
  size_t checked = 0;
  for (auto const& f : w.sensor.frames) {
    if (f.rawMean < 0) continue;
    world::RawRequest rq;
    rq.exposureSeconds = f.exposureLines * f.lineTimeSeconds;
    rq.analogGain = f.analogGain;
    rq.blackLevel = 16;
    double expected = world::ExpectedDn(0.18, w.sensor.render.light, rq);
    EXPECT_NEAR(f.rawMean, expected, 1.0 + 0.01 * expected)
        << "frame " << f.sequence << ", " << f.exposureLines << " lines x " << f.analogGain;
    ++checked;
  }
  EXPECT_GE(checked, 15u);
  // Each step's exposure and gain reached the frames: 200 lines at 1x and
  // 2x, 400 at 4x.
  auto has = [](u32 lines, u8 code) {
    for (auto const& f : w.sensor.frames)
      if (f.exposureLines == lines && f.analogCode == code) return true;
    return false;
  };
  EXPECT_TRUE(has(200, 0x10));
  EXPECT_TRUE(has(200, 0x20));
  EXPECT_TRUE(has(400, 0x3F));
  // The last step saturates: 1100 lines x 15 is far past full scale.
  ASSERT_GE(w.sensor.frames.size(), 2u);
  auto const& last = w.sensor.frames[w.sensor.frames.size() - 2];
  EXPECT_EQ(last.analogCode, 0xF1);
  EXPECT_DOUBLE_EQ(last.rawMean, 1023.0);
}

TEST_F(Ov9762, RequestsOutsideTheTablesAreRefusedOrBounded) {
  static World w;
  world = &w;
  static int rc[8];
  static u32 expo[3], fl[3], slow[2];
  static u16 code[4];
  static int rate;
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        Sensor* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        rc[0] = s->ConfigSet(6);
        rc[1] = s->ConfigSet(0);
        s->ExposureUpdate(100000 * 1864);  // beyond the frame
        KS_delay(0, 2);
        expo[0] = w.sensor.ExposureRegister();
        s->ExposureUpdate(0);
        KS_delay(0, 2);
        expo[1] = w.sensor.ExposureRegister();
        code[0] = s->SensorAnalogGainQuery(0xFFFF);  // above the table
        code[1] = s->SensorAnalogGainQuery(100);     // below it
        code[2] = s->SensorAnalogGainQuery(1028);    // between two rows
        s->AnalogGainUpdate(0xF000);
        KS_delay(0, 2);
        code[3] = w.sensor.Value(0x350B);
        rc[2] = s->TotalVSizeSet(0);
        rc[3] = s->TotalVSizeSet(14);
        KS_delay(0, 2);
        fl[0] = w.sensor.FrameLengthRegister();
        rc[4] = s->TotalVSizeSet(1501);  // bit 0 cleared
        KS_delay(0, 2);
        fl[1] = w.sensor.FrameLengthRegister();
        rc[5] = s->FrameRateSet(60 * 256);
        fl[2] = s->TotalVSizeGet();
        rate = s->FrameRateSet(1);
        slow[0] = s->TotalVSizeGet();
        slow[1] = w.sensor.FrameLengthRegister();
        // Not streaming: the combined update is only remembered.
        rc[6] = s->ExposureWithTotalVUpdate(0, 100 * 1864);
        s->StreamingStart();
        rc[7] = s->ExposureWithTotalVUpdate(0, 100 * 1864);
        s->StreamingStop();
        // Binned configuration on a frame of 1074 lines: 1060 lines at most.
        s->ConfigUpdate(5);
        s->TotalVSizeSet(1074);
        s->ExposureUpdate(5000 * 1864);
        KS_delay(0, 2);
        expo[2] = w.sensor.ExposureRegister();
      },
      {}, 2 * board::kSecond));
  EXPECT_EQ(rc[0], 1);
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(expo[0], (1178u - 14u) * 16u);
  EXPECT_EQ(expo[1], 16u);
  EXPECT_EQ(code[0], 0xF1);
  EXPECT_EQ(code[1], 0x10);
  EXPECT_EQ(code[2], 0x3D);
  EXPECT_EQ(code[3], 0xF1);
  EXPECT_EQ(rc[2], 1);
  EXPECT_EQ(rc[3], 1);
  EXPECT_EQ(fl[0], 1178u);
  EXPECT_EQ(rc[4], 0);
  EXPECT_EQ(fl[1], 1500u);
  // Rates are clamped to the mode's range: 7672 (29.97 fps, 1178 lines) and
  // 276 (about 1.08 fps: 65816327 x 256 / (1864 x 276) lines, written at once).
  EXPECT_EQ(rc[5], 7672);
  EXPECT_EQ(fl[2], 1178u);
  EXPECT_EQ(rate, 276);
  EXPECT_EQ(slow[0], 32750u);
  EXPECT_EQ(slow[1], 32750u);
  EXPECT_EQ(rc[6], 0);
  EXPECT_EQ(rc[7], 1);
  EXPECT_EQ(expo[2], 16960u);
}

u32 NoMargin(void*, eDeviceI2CUpdateType) { return 0; }

// A chip that stops answering mid-stream: the batch is lost on the bus (the
// bus counts the errors), the sensor keeps its old timing, a later write
// takes effect once it answers again, and the stream stops on request. A
// batch the controller refuses (no vertical blank left) leaves the driver's
// frame length as it was.
TEST_F(Ov9762, AChipThatStopsAnsweringMidStreamKeepsItsTimingAndTheStreamStopsCleanly) {
  static World w;
  world = &w;
  static int rc[3];
  static u32 kept, errors[2], fl[3];
  static size_t framesAtStop;
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        Sensor* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        s->ConfigSet(0);
        s->StreamingStart();
        KS_delay(0, 100);
        errors[0] = bus->ErrorCountGet();
        w.sensor.faults.nackAddress = true;
        s->TotalVSizeSet(1400);
        KS_delay(0, 5);
        errors[1] = bus->ErrorCountGet();
        fl[0] = w.sensor.FrameLengthRegister();
        w.sensor.faults.nackAddress = false;
        rc[0] = s->TotalVSizeSet(1400);
        KS_delay(0, 5);
        fl[1] = w.sensor.FrameLengthRegister();
        bus->RegisterVBlankMargin(&NoMargin, nullptr);
        rc[1] = s->TotalVSizeSet(1300);
        kept = s->TotalVSizeGet();
        rc[2] = s->ExposureWithTotalVUpdate(1300, 100 * 1864);
        KS_delay(0, 5);
        fl[2] = w.sensor.FrameLengthRegister();
        s->StreamingStop();
        KS_delay(0, 5);
        framesAtStop = w.link.starts.size();
        KS_delay(0, 200);
      },
      {}, 2 * board::kSecond));
  EXPECT_GT(errors[1], errors[0]);
  EXPECT_EQ(fl[0], 1178u);
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(fl[1], 1400u);
  EXPECT_NE(rc[1], 0);
  EXPECT_EQ(kept, 1400u);
  EXPECT_NE(rc[2], 0);
  EXPECT_EQ(fl[2], 1400u);
  EXPECT_EQ(w.link.starts.size(), framesAtStop);
  EXPECT_FALSE(w.sensor.Streaming());
}

// Context switch between the full and the binned configuration, the MIPI
// frequency change while streaming, and the temperature sensor.
TEST_F(Ov9762, ContextSwitchMipiChangeAndTemperatureWhileStreaming) {
  static World w;
  world = &w;
  w.sensor.temperatureC = 41;
  static u32 partner[3], frameAfterSwitch;
  static float lineUs, temp[2];
  static int rc[2];
  static size_t writesSame;
  static u8 group, pll[2], pllHeld;
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        Sensor* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        partner[0] = s->ContextSwitchConfigGet(0);
        partner[1] = s->ContextSwitchConfigGet(5);
        partner[2] = s->ContextSwitchConfigGet(3);
        s->ConfigSet(0);
        temp[0] = s->SensorTemperatureReadGet();  // not streaming: the stored value
        s->StreamingStart();
        temp[1] = s->SensorTemperatureReadGet();
        size_t before = w.sensor.writes.size();
        rc[0] = s->MipiFreqConfigSet(0);  // the current entry: nothing written
        writesSame = w.sensor.writes.size() - before;
        rc[1] = s->MipiFreqConfigSet(2);
        // The group holds the new PLL until the next frame start.
        pllHeld = w.sensor.Value(0x30B3);
        KS_delay(0, 40);
        pll[0] = w.sensor.Value(0x30B3);
        pll[1] = w.sensor.Value(0x30B4);
        s->ContextSwitchStreamingSuspend();
        group = w.sensor.Value(0x3208);
        s->ContextSwitch(0);
        frameAfterSwitch = s->CurrentConfigGet();
        lineUs = s->MicrosecondPerLineGet();
        s->ContextSwitchStreamingResume();
        s->StreamingStop();
      },
      {}, 2 * board::kSecond));
  EXPECT_EQ(partner[0], 5u);
  EXPECT_EQ(partner[1], 0u);
  EXPECT_EQ(partner[2], 0xFFFFu);
  EXPECT_FLOAT_EQ(temp[0], -1.0f);
  EXPECT_FLOAT_EQ(temp[1], 41.0f);
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(writesSame, 0u);
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(pllHeld, 0xC6);  // entry 0 in force meanwhile
  EXPECT_EQ(pll[0], 0x4D);  // entry 2 of the default table: 01, 4D
  EXPECT_EQ(pll[1], 0x01);
  EXPECT_EQ(group, 0xE1);
  EXPECT_EQ(frameAfterSwitch, 5u);
  EXPECT_NEAR(lineUs, 1864.0 * 1e6 / 65816327.0, 1e-3);
}

// Test patterns and the binning register reach the chip as frame-timed
// writes; the binning factors follow the inverse binning gain.
TEST_F(Ov9762, TestPatternsAndBinningReachTheChip) {
  static World w;
  world = &w;
  static u8 pattern[3], binning[3];
  static u32 factor[2], support[2];
  static u16 inverse[2];
  static int rc[3];
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        Sensor* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        s->ConfigSet(5);
        s->TestPatternSet(3, true);
        KS_delay(0, 2);
        pattern[0] = w.sensor.Value(0x5A80);
        s->TestPatternSet(6, true);  // beyond the sensor's six: off
        KS_delay(0, 2);
        pattern[1] = w.sensor.Value(0x5A80);
        s->TestPatternSet(4, false);
        KS_delay(0, 2);
        pattern[2] = w.sensor.Value(0x5A80);
        s->InverseBinningGainFactorSet(0x80);
        KS_delay(0, 2);
        binning[0] = w.sensor.Value(0x3660);
        factor[0] = s->BinningFactorGet();
        inverse[0] = s->InverseBinningGainFactorGet();
        s->BinningModeSupportGet(&support[0]);
        s->InverseBinningGainFactorSet(0x100);
        KS_delay(0, 2);
        binning[1] = w.sensor.Value(0x3660);
        factor[1] = s->BinningFactorGet();
        inverse[1] = s->InverseBinningGainFactorGet();
        rc[0] = s->SetBinningMode(2);
        KS_delay(0, 2);
        binning[2] = w.sensor.Value(0x3660);
        rc[1] = s->SetBinningMode(3);
        rc[2] = s->ConfigBinningModeGet(0);
        s->ConfigUpdate(0);
        s->BinningModeSupportGet(&support[1]);
      },
      {}, 2 * board::kSecond));
  EXPECT_EQ(pattern[0], 0x8C);
  EXPECT_EQ(pattern[1], 0);
  EXPECT_EQ(pattern[2], 0);
  EXPECT_EQ(binning[0], 0x80);
  EXPECT_EQ(factor[0], 2u);
  EXPECT_EQ(inverse[0], 0x200);
  EXPECT_EQ(support[0], 3u);
  EXPECT_EQ(binning[1], 0x84);
  EXPECT_EQ(factor[1], 1u);
  EXPECT_EQ(inverse[1], 0x100);
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(binning[2], 0x80);
  EXPECT_EQ(rc[1], 1);
  EXPECT_EQ(rc[2], 0);
  EXPECT_EQ(support[1], 0u);
}

// The check character of a serial text, computed here from its definition:
// weights 3 and 1 from the right, modulo 34.
char CheckOf(std::string const& t) {
  static std::string const a = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  unsigned sum = 0;
  for (size_t k = 1; k <= t.size(); ++k) {
    size_t v = a.find(t[t.size() - k]);
    if (v == std::string::npos) continue;
    sum += unsigned(v) * ((k & 1) ? 3 : 1);
  }
  return sum % 34 == 0 ? '0' : a[34 - sum % 34];
}

// Module memory read from the banked OTP: identity, the colour calibration
// of each version with its checks, the serial text of each layout, the
// defect list with its bounds and duplicates, the per-configuration defect
// table, the shading check and the black-level byte.
TEST_F(Ov9762, ModuleMemoryFromTheOtpGivesIdentityCalibrationSerialDefectsAndShading) {
  static World w;
  world = &w;
  auto& o = w.sensor.otp;
  o[0x00] = 2;  // version
  o[0x01] = '!';
  o[0x02] = 'a';
  o[0x03] = 7;
  o[0x04] = 0x10;
  o[0x06] = 3;
  o[0x10] = 9;
  o[0x11] = 42;
  o[0x12] = 6;
  o[0x13] = 23;
  o[0x14] = 4;
  o[0x15] = 0x01;
  o[0x16] = 0x02;
  o[0x17] = 0x03;
  o[0x18] = 0x04;
  // Defects: block 1 (A = 13, B = 12: row 0, column 1375; A = 1389 dropped;
  // row 100, column 1000), block 2 (a duplicate of the first; row 500,
  // column 700).
  u8 const block1[] = {0x00, 0x00, 0xCD, 0x06, 0x56, 0x4D, 0x07, 0x18, 0x04};
  u8 const block2[] = {0x00, 0x34, 0x0C, 0x0A, 0xC2, 0x00};
  memcpy(&o[0x326], block1, sizeof block1);
  memcpy(&o[0x3BE], block2, sizeof block2);
  o[0x31] = 3;
  u8 sum = 0;
  for (int i = 0; i < 468; ++i) sum = u8(sum + (o[0x34 + i] = u8(i * 5 + 1)));
  o[0x208] = u8(-sum);
  o[0x3FA] = 0x20;

  // Calibration bytes by version; each sets 0x1F, 0x20..0x2F and 0x11.
  struct CalCase {
    char const* name;
    u8 version, b1f, b20, check;
    bool wide;  // shift right (0x11 = 0x1F) rather than left
    u8 mode;
    u16 cal0[4], cal1[4];
  };
  u8 const c[6] = {0x40, 0x50, 0x60, 0x70, 0x12, 0x34};
  u8 const good = u8(-(0x40 + 0x50 + 0x60 + 0x70 + 0x12 + 0x34));
  static std::vector<CalCase> cals = {
      {"version 2, mode 1", 2, 0, 0x01, good, false, 1, {0, 0, 0, 0}, {8200, 10256, 12312, 14368}},
      {"version 2, mode 0", 2, 0, 0x00, good, false, 0, {8200, 10256, 12312, 14368}, {0, 0, 0, 0}},
      {"version 2, wrong check", 2, 0, 0x01, u8(good + 1), false, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"version 2, unknown group", 2, 0, 0x51, good, false, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"version 3, both nibbles", 3, 0, 0x01, 0x4C, false, 1, {0, 0, 0, 0}, {8200, 10256, 12312, 14368}},
      {"version 3, second nibble wrong", 3, 0, 0x01, 0x4D, false, 1, {0, 0, 0, 0}, {8200, 10256, 0, 0}},
      {"version 1, mode 1, words shifted left",
       1,
       0x01,
       0,
       0,
       false,
       1,
       {0, 0, 0, 0},
       {u16(0x5040 * 8), u16(0x7060 * 8), u16(0x3412 * 8), 0}},
      {"version 1, mode 0, words shifted right",
       1,
       0x00,
       0,
       0,
       true,
       0,
       {0x5040 / 2, 0x7060 / 2, 0x3412 / 2, 0},
       {0, 0, 0, 0}},
      {"version 1, other mode", 1, 0x02, 0, 0, false, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  static std::vector<std::vector<u8>> images;
  for (auto const& k : cals) {
    std::vector<u8> img = o;
    img[0x00] = k.version;
    img[0x1F] = k.b1f;
    img[0x20] = k.b20;
    if (k.version < 2) {
      for (int i = 0; i < 6; ++i) img[0x20 + i] = c[i];
      img[0x26] = img[0x27] = 0;
      img[0x11] = k.wide ? 0x1F : 42;
    } else {
      for (int i = 0; i < 6; ++i) img[0x21 + i] = c[i];
      img[0x27] = k.check;
    }
    images.push_back(img);
  }
  static std::vector<sCImageSensorModuleInfo> got(cals.size());

  // Serial layouts: b(2), b(1), b(4), b(16), b(17); the text without its
  // check character and the result.
  struct SerialCase {
    u8 b2, b1, b4, b16, b17;
    char const* text;
    int rc;
  };
  static SerialCase const serials[] = {
      {'a', '!', 0x10, 9, 42, "DNM623450HPFCQN2", 0},
      {'a', '!', 0x18, 9, 42, "DNM623450HPFLKF2", 0},
      {'a', '!', 0x13, 9, 42, "DNM623450HPF", 0},
      {'a', '"', 0x10, 32, 7, "DNM623450HPF9V87", 0},
      {'a', 'x', 0x10, 9, 42, "DNM623450HPF52P2", 0},
      {'Q', '"', 0x10, 11, 5, "F0W623450HPFNQY5", 0},
      {'Q', 'x', 0x08, 11, 5, "F0W623450HPFLKG5", 0},
      {'Q', 'x', 0x03, 11, 5, "F0W623450HPF", 1},
      {'A', '!', 0x10, 9, 3, "DN3623450HPF7YP3", 0},
      {'A', '"', 0x10, 9, 3, "DN3623450HPF7YP5", 0},
      {'A', '!', 0x10, 9, 14, "DN3623450HPF7YP>", 1},  // '0' + 14 is outside the alphabet
      {'Z', '!', 0x10, 9, 42, "", 0},
  };
  static std::string texts[sizeof serials / sizeof serials[0]];
  static int serialRc[sizeof serials / sizeof serials[0]];

  static u32 defectCount, count[4], desc[3], words[3];
  static u16 list[6], records[10];
  static u32 lscValid[2], lsc[3];
  static u8 table[468], blc, tempSetup;
  static sCImageSensorInfo si;
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        Sensor* s = Probe(bus);
        ASSERT_NE(s, nullptr);
        defectCount = s->DefectCountGet();
        for (int i = 0; i < 6; ++i) list[i] = s->DefectListGet()[i];
        s->StaticDefectTableGet(4, desc, &count[0], nullptr);
        for (u32 i = 0; i < 3 && i < desc[2]; ++i) words[i] = s->DefectTableGet()[i];
        s->StaticDefectTableGet(3, nullptr, &count[1], records);
        s->StaticDefectTableGet(5, nullptr, &count[2], nullptr);
        s->StaticDefectTableGet(2, nullptr, &count[3], nullptr);
        s->PerModuleLSCInfoGet(&lsc[0], &lsc[1], &lsc[2]);
        lscValid[0] = s->PerModuleLSCGet(reinterpret_cast<u16*>(table), sizeof table);
        s->NVMDataBufferGet()[0x40] ^= 1;
        lscValid[1] = s->PerModuleLSCGet(nullptr, 0);
        s->InfoGet(&si);
        s->ConfigSet(0);
        blc = w.sensor.Value(0x4006);
        tempSetup = w.sensor.Value(0x4D02);
        for (size_t i = 0; i < cals.size(); ++i) {
          w.sensor.otp = images[i];
          s->ModuleInfoGet(&got[i]);
        }
        for (size_t i = 0; i < sizeof serials / sizeof serials[0]; ++i) {
          u8* b = s->NVMDataBufferGet();
          b[2] = serials[i].b2;
          b[1] = serials[i].b1;
          b[4] = serials[i].b4;
          b[16] = serials[i].b16;
          b[17] = serials[i].b17;
          serialRc[i] = s->SerialNumberBuild();
          texts[i] = s->getSensorSerialNumString();
        }
      },
      {}, 10 * board::kSecond));
  // Identity from the first image.
  EXPECT_EQ(si.busAddress, 0x36u);
  EXPECT_EQ(si.maxAnalogGain, 0xF7B);
  EXPECT_EQ(si.outputSizeRegister, 0x034C);
  sCImageSensorModuleInfo const& m = si.module;
  EXPECT_EQ(m.moduleYear, 6);
  EXPECT_EQ(m.moduleWorkWeek, 23);
  EXPECT_EQ(m.moduleDayofWeek, 4);
  EXPECT_EQ(m.moduleIntegrator, 'a');
  EXPECT_EQ(m.lensId, 7);
  EXPECT_EQ(m.irFilterId, 0x10);
  EXPECT_EQ(m.moduleBuild, 9);
  EXPECT_EQ(m.sensorVersion, 3);
  EXPECT_EQ(m.ledPresent, 0);
  u8 const id[8] = {0, 0, 0, 0, 4, 3, 2, 1};
  EXPECT_EQ(memcmp(m.moduleIdBytes, id, 8), 0);
  std::string first = "DNM623450HPFCQN2";
  EXPECT_EQ(std::string(m.moduleSerialNumString), first + CheckOf(first));
  // Defects: sorted, bounded, without duplicates.
  ASSERT_EQ(defectCount, 3u);
  u16 const expect[6] = {0, 1375, 100, 1000, 500, 700};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list[i], expect[i]) << i;
  // Configuration 4 (the whole array): all three, packed, no separator.
  EXPECT_EQ(desc[2], 3u);
  EXPECT_EQ(desc[1], 12u);
  EXPECT_EQ(count[0], 3u);
  EXPECT_EQ(words[0], 1375u);
  EXPECT_EQ(words[1], 1000u | 100u << 13);
  EXPECT_EQ(words[2], 700u | 500u << 13);
  // Configuration 3 (offset 368, 300, 640 x 360): only row 500, column 700.
  EXPECT_EQ(count[1], 1u);
  EXPECT_EQ(records[0], 332);
  EXPECT_EQ(records[1], 200);
  EXPECT_EQ(records[3], 0x00FF);
  EXPECT_EQ(count[2], 0u);  // binned: none
  EXPECT_EQ(count[3], 0u);  // the window excludes every defect
  EXPECT_EQ(lsc[0], 13u);
  EXPECT_EQ(lsc[1], 9u);
  EXPECT_EQ(lsc[2], 468u);
  EXPECT_EQ(lscValid[0], 1u);
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(table[467], u8(467 * 5 + 1));
  EXPECT_EQ(lscValid[1], 0u);
  EXPECT_EQ(blc, 0x20);
  EXPECT_EQ(tempSetup, 0xFE);  // byte 0x3F9 is 0: the sensor's own temperature set-up
  for (size_t i = 0; i < cals.size(); ++i) {
    EXPECT_EQ(got[i].colorCalMode, cals[i].mode) << cals[i].name;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(got[i].colorCal0[k], cals[i].cal0[k]) << cals[i].name << " mode 0 word " << k;
      EXPECT_EQ(got[i].colorCal1[k], cals[i].cal1[k]) << cals[i].name << " mode 1 word " << k;
    }
  }
  for (size_t i = 0; i < sizeof serials / sizeof serials[0]; ++i) {
    std::string t = serials[i].text;
    EXPECT_EQ(texts[i], t + CheckOf(t)) << i;
    EXPECT_EQ(serialRc[i], serials[i].rc) << i;
  }
}

// A module record from the host stands in for the OTP: nothing is read from
// the sensor's memory, and the record's bytes give the module information.
TEST_F(Ov9762, AHostModuleRecordReplacesTheOtp) {
  static World w;
  world = &w;
  static std::vector<u8> record(4 + 1024, 0);
  u32 size = 1024;
  memcpy(record.data(), &size, 4);
  u8* b = record.data() + 4;
  b[0] = 2;
  b[2] = 'A';
  b[1] = '!';
  b[0x13] = 23;
  b[0x10] = 5;
  w.sensor.otp[0x10] = 9;
  static std::string serial;
  static u16 build;
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        auto const* module = reinterpret_cast<sSensorModuleDeviceData const*>(record.data());
        CImageSensor* s = nullptr;
        for (sImageSensorProbeEntry const* e = _sensorArray; e->probe != nullptr && s == nullptr; ++e)
          if (e->probe == &Sensor::IsAttached) s = e->probe(bus, "OV9762", CEnvironment::instance, module, 0, 0);
        ASSERT_NE(s, nullptr);
        serial = s->getSensorSerialNumString();
        build = s->ModuleInfo()->moduleBuild;
      },
      {}, 2 * board::kSecond));
  EXPECT_EQ(w.sensor.otpBankLoads, 0u);
  EXPECT_EQ(build, 5);
  EXPECT_EQ(serial.substr(0, 6), "DN3023");
  EXPECT_TRUE(Has("loading customDeviceData"));
}

// The channel's rail description: token 0xAA550001 on line 1, 0xAA550002 on
// line 2, 0xAA550009 on line 3.
class RailPower : public CPowerSupply {
 public:
  RailPower() : CPowerSupply("TestPower", nullptr) {}
  using CObject::Info;
  int Standby(bool) override { return 0; }
  u32 CmdTurnOffDevicePower(u32) override { return 1; }
  u32 ConvertPowerRailBitfields(u64, ePowerRail) override { return 0; }
  int GetPowerRail(u32, u32, u32 const** tokens) override {
    static u32 const list[] = {0xAA550001u, 1, 0xAA550002u, 2, 0xAA550009u, 3, 0xAA55FFFFu};
    *tokens = list;
    return 1;
  }
};

// GPIO lines that switch a chip model's supply: line 1 its rail, line 2 its
// enable (line 3 only recorded).
class RailLines : public CGPIODriver {
 public:
  RailLines() : CGPIODriver("GPIORails", nullptr, 0, 4) {}
  int GpioSet(u32 line, bool on) override {
    sets.push_back({line, on, board::Now()});
    if (chip != nullptr && line == 1) chip->rail = on;
    if (chip != nullptr && line == 2) chip->enable = on;
    return 1;
  }
  int GpioRead(u32 line) override { return (int)line; }
  struct Set {
    u32 line;
    bool on;
    board::Time at;
  };
  static std::vector<Set> sets;
  static chips::Chip* chip;
  static RailLines* instance;
};
std::vector<RailLines::Set> RailLines::sets;
chips::Chip* RailLines::chip;
RailLines* RailLines::instance;
CGPIODriver* Rails() { return RailLines::instance; }

// Drivers that own their power sequencing switch the lines the rail tokens
// name, in their order and with their delays, before the id is read; a
// probe that fails switches them off again in reverse order.
TEST_F(Ov9762, ProbeSwitchesTheRailsTheTokensNameAndOffAgainOnFailure) {
  struct Case {
    char const* name;
    bool imx229;
    bool wrongId;
    std::vector<std::pair<u32, bool>> sequence;
  };
  static std::vector<Case> const cases = {
      {"OV9762", false, false, {{1, true}, {2, true}, {2, false}, {1, false}}},
      {"OV9762, wrong id", false, true, {{1, true}, {2, true}, {2, false}, {1, false}}},
      {"IMX229", true, false, {{1, true}, {2, true}, {3, true}, {3, false}, {2, false}, {1, false}}},
  };
  for (auto const& c : cases) {
    static Case const* now;
    static bool found;
    static board::Time idAt;
    now = &c;
    chips::Ov9762 ov;
    chips::Imx229 imx;
    chips::RegisterChip& chip = c.imx229 ? static_cast<chips::RegisterChip&>(imx) : ov;
    chip.rail = chip.enable = false;
    if (c.wrongId) ov.Set(0x0000, 0x12);
    chips::Bus(0).Attach(&chip);
    chips::Bus(0).onTransfer = [](chips::Transfer const& t) {
      if (t.address == (now->imx229 ? 0x10 : 0x36) && t.read && idAt == 0) idAt = t.start;
    };
    RailLines::sets.clear();
    RailLines::chip = &chip;
    idAt = 0;
    ASSERT_TRUE(RunInTask(
        [] {
          auto* configurator = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
          RailLines::instance = new RailLines;
          static sGpioEntry const table[4] = {
              {Rails, 0, "none"}, {Rails, 1, "rail"}, {Rails, 2, "enable"}, {Rails, 3, "third"}};
          configurator->GpioTableSet(table, 4, nullptr, 0);
          CPowerSupply* saved = CPowerSupply::instance;
          CPowerSupply::instance = new RailPower;
          CSMBusController* bus = configurator->SMBInstanceGet(0);
          CImageSensor* s = nullptr;
          ImageSensorProbe probe = now->imx229 ? &CImageSensorIMX229::IsAttached : &Sensor::IsAttached;
          for (sImageSensorProbeEntry const* e = _sensorArray; e->probe != nullptr; ++e)
            if (e->probe == probe) s = e->probe(bus, "S", CEnvironment::instance, nullptr, 0, 0);
          found = s != nullptr;
          if (s != nullptr) {
            s->PowerOff();
            delete s;
          }
          delete CPowerSupply::instance;
          CPowerSupply::instance = saved;
          configurator->GpioTableSet(nullptr, 0, nullptr, 0);
        },
        {}, 3 * board::kSecond))
        << c.name;
    Shutdown();
    chips::Bus(0).onTransfer = nullptr;
    chips::Bus(0).Detach(&chip);
    EXPECT_EQ(found, !c.wrongId) << c.name;
    std::vector<std::pair<u32, bool>> got;
    for (auto const& x : RailLines::sets) got.push_back({x.line, x.on});
    EXPECT_EQ(got, c.sequence) << c.name;
    ASSERT_GE(RailLines::sets.size(), 2u);
    // 2 ms before the second line, 6 ms after the last one before the id
    // read (a delay of n kernel ticks ends on the n-th tick: more than n - 1
    // full ticks later).
    auto const& sets = RailLines::sets;
    EXPECT_GT(sets[1].at - sets[0].at, 1 * board::kMillisecond) << c.name;
    size_t last = c.imx229 ? 2 : 1;
    EXPECT_GT(idAt - sets[last].at, 5 * board::kMillisecond) << c.name;
  }
}

// Virtual seconds of 30 fps streaming per wall second, with nothing rendered
// and with every full frame rendered and kept.
TEST_F(Ov9762, StreamingRate) {
  static World w;
  world = &w;
  static bool full;
  static std::vector<uint16_t> raw;
  for (bool kept : {false, true}) {
    full = kept;
    if (kept) {
      raw.assign(1376 * 960, 0);
      w.sensor.render.destination = raw.data();
    }
    w.link.starts.clear();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunInTask(
        [] {
          CSMBusController* bus = NewBus();
          Sensor* s = Probe(bus);
          ASSERT_NE(s, nullptr);
          s->ConfigSet(4);
          s->StreamingStart();
          KS_delay(0, full ? 2000 : 10000);
          s->StreamingStop();
        },
        {}, 12 * board::kSecond));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Shutdown();
    std::printf("OV9762 streaming at 30 fps, %s: %zu frames, %.2f virtual s per wall s\n",
                kept ? "full 1376 x 960 frames kept" : "frames not kept", w.link.starts.size(),
                (kept ? 2.0 : 10.0) / wall);
    EXPECT_GT(w.link.starts.size(), kept ? 55u : 290u);
  }
}

}  // namespace
