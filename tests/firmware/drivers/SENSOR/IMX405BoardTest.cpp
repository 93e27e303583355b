// The IMX405 driver as image capture drives it, on the booted board, against
// the sensor model behind the I2C master: the probe and its refusals, the
// registers a mode and a readout window program, link training over the
// AUX bridge (trained, never trained, a busy channel), frame timing and the
// link-frequency requests it must refuse.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cstdint>
#include <vector>

#include "SensorBus.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/IMX405/CImageSensorIMX405.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx405.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using Imx405 = fwtest::BoardTest;

struct Recorder : chips::SensorLink {
  std::vector<chips::SensorFrame> starts;
  void FrameStart(chips::SensorFrame const& f) override { starts.push_back(f); }
  void FrameEnd(chips::SensorFrame const&) override {}
};

struct World {
  chips::Imx405 sensor;
  Recorder link;
  uint8_t laneStatus = 0x77;  // what the receiver's configuration space answers at 0x202
  World() {
    sensor.Connect(&link);
    sensor.dpcd = [this](uint32_t a) { return a == 0x202 ? laneStatus : uint8_t(0); };
    chips::Bus(0).Attach(&sensor);
  }
  ~World() {
    sensor.Halt();
    chips::Bus(0).Detach(&sensor);
  }
  // The last value the driver wrote to `reg` (n bytes, most significant
  // first), -1 when it wrote none.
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
  size_t Writes(uint16_t reg) const {
    size_t n = 0;
    for (auto const& w : sensor.writes) n += w.first == reg;
    return n;
  }
};

World* world = nullptr;

using sensortest::NewBus;

CImageSensorIMX405* Probe(CSMBusController* bus) { return sensortest::ProbeEntry<CImageSensorIMX405>(_sensorArrayDisplayLink, bus, "IMX405"); }

struct ProbeCase {
  char const* name;
  void (*fault)(chips::Imx405&);
  bool found;
};

TEST_F(Imx405, ProbeNeedsTheIdAndReadableModuleMemory) {
  static ProbeCase const cases[] = {
      {"id and module memory", [](chips::Imx405&) {}, true},
      {"module memory not ready", [](chips::Imx405& s) { s.memoryNotReady = true; }, false},
      {"no acknowledge", [](chips::Imx405& s) { s.faults.nackAddress = true; }, false},
  };
  static bool found[3];
  for (unsigned i = 0; i < 3; ++i) {
    World w;
    world = &w;
    cases[i].fault(w.sensor);
    static unsigned k;
    k = i;
    ASSERT_TRUE(RunInTask([] {
      CImageSensor* s = Probe(NewBus());
      found[k] = s != nullptr && s->IDGet() == 0x405 && s->InterfaceType() == 1;
      delete s;
    })) << cases[i].name;
    bool const logged = Has("Sensor NVM Data not accessible");
    Shutdown();
    EXPECT_EQ(found[i], cases[i].found) << cases[i].name;
    EXPECT_EQ(logged, i == 1) << cases[i].name;
  }
}

// Mode 0's own window, then rows 1000-1999: the registers as queued and
// sent; the same window again sends nothing; mode 6 (binned) refuses a window.
TEST_F(Imx405, AModeAndAReadoutWindowProgramTheirRows) {
  static World w;
  world = &w;
  static int64_t mode0[6], window[4], again;
  static int64_t binned[2];
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX405* s = Probe(NewBus());
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->ModuleInfoGet(nullptr), 0);
        ASSERT_EQ(s->ConfigSet(0), 0);
        mode0[0] = w.Last(0x0176);
        mode0[1] = w.Last(0x017A);
        mode0[2] = w.Last(0x0160);
        mode0[3] = w.Last(0x0162);
        mode0[4] = w.Last(0x03C1, 3);
        mode0[5] = w.Last(0x0347, 1);
        s->ReadOutWindowSet(true, 1000, 1999, false);
        KS_delay(0, 2);  // the queued writes go out behind the trigger
        window[0] = w.Last(0x017A);
        window[1] = w.Last(0x0164);
        window[2] = w.Last(0x0166);
        window[3] = w.Last(0x03C1, 3);
        size_t const n = w.sensor.writes.size();
        s->ReadOutWindowSet(true, 1000, 1999, false);
        KS_delay(0, 2);
        again = int64_t(w.sensor.writes.size() - n);
        ASSERT_EQ(s->ConfigSet(6), 0);
        binned[0] = w.Last(0x0347, 1);
        size_t const m = w.sensor.writes.size();
        s->ReadOutWindowSet(true, 100, 500, false);
        KS_delay(0, 2);
        binned[1] = int64_t(w.sensor.writes.size() - m);
        delete s;
      },
      {}, 2 * board::kSecond));
  Shutdown();
  EXPECT_EQ(mode0[0], 0);
  EXPECT_EQ(mode0[1], 3176);
  EXPECT_EQ(mode0[2], 0);
  EXPECT_EQ(mode0[3], 3175);
  EXPECT_EQ(mode0[4], 3273);
  EXPECT_EQ(mode0[5], 56);
  EXPECT_EQ(window[0], 1016);
  EXPECT_EQ(window[1], 992);
  EXPECT_EQ(window[2], 2007);
  EXPECT_EQ(window[3], 2193);
  EXPECT_EQ(again, 0);
  EXPECT_EQ(binned[0], 31);
  EXPECT_EQ(binned[1], 0);
}

struct TrainingCase {
  char const* name;
  uint8_t laneStatus;
  bool busy;
  uint32_t auxReads;
  char const* logged;
};

TEST_F(Imx405, LinkTrainingReadsTheReceiversLaneStatusOverTheAuxBridge) {
  static TrainingCase const cases[] = {
      {"trained", 0x77, false, 1, "LPDP full link training passed!: 0x0000  0x4D"},
      {"never trained", 0x11, false, 12, "LPDP full link training had failed: 0x11"},
      {"AUX channel busy", 0x77, true, 12, "LPDP:AUX channel is not ready for aux read!"},
  };
  for (auto const& c : cases) {
    World w;
    world = &w;
    w.laneStatus = c.laneStatus;
    w.sensor.AuxBusy(c.busy);
    static int rc, longRead;
    static u8 untouched;
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensorIMX405* s = Probe(NewBus());
          ASSERT_NE(s, nullptr);
          s->ModuleInfoGet(nullptr);
          s->ConfigSet(6);
          rc = s->LpdpLinkTraining();
          u8 out[16] = {0xAB};
          longRead = s->LPDPAuxRead(0x202, 16, out);
          untouched = out[0];
          delete s;
        },
        {}, 2 * board::kSecond))
        << c.name;
    bool const logged = Has(c.logged);
    uint32_t const reads = w.sensor.AuxReads() - (c.busy ? 0 : 1);
    Shutdown();
    EXPECT_EQ(rc, 0) << c.name << ": training never fails its caller";
    EXPECT_TRUE(logged) << c.name;
    if (!c.busy) {
      EXPECT_EQ(reads, c.auxReads) << c.name;
      EXPECT_EQ(longRead, 0) << c.name << ": a read above 15 bytes answers 0";
      EXPECT_EQ(untouched, 0xAB) << c.name << ": and reads nothing";
    } else {
      EXPECT_EQ(w.sensor.AuxReads(), 0u) << c.name << ": nothing asked of a busy channel";
      EXPECT_EQ(longRead, -1) << c.name;
    }
  }
}

// Mode 0 at 30 fps: the frame length the rate gives, the frames at that
// period; an exposure shorter than the fine integration time is 2 lines;
// the gain's code, written once for the same gain twice.
TEST_F(Imx405, FrameRateExposureAndGainReachTheSensorsFrames) {
  static World w;
  world = &w;
  static int rate, top;
  static u32 totalV;
  static size_t gainWrites;
  static u16 code1, code16;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX405* s = Probe(NewBus());
        ASSERT_NE(s, nullptr);
        s->ModuleInfoGet(nullptr);
        s->ConfigSet(0);
        rate = s->FrameRateSet(7680);
        totalV = s->TotalVSizeGet();
        top = s->FrameRateSet(60000);  // above the mode's 59.94
        s->FrameRateSet(7680);
        s->ExposureUpdate(100);  // below the fine integration time
        size_t const before = w.Writes(0x0149);
        s->AnalogGainUpdate(512);
        KS_delay(0, 2);
        s->AnalogGainUpdate(512);
        KS_delay(0, 2);
        gainWrites = w.Writes(0x0149) - before;
        code1 = s->SensorAnalogGainQuery(256);
        code16 = s->SensorAnalogGainQuery(4096);
        s->LpdpLinkTraining();  // the sensor sends frames on its trained link
        s->StreamingStart();
        KS_delay(0, 200);
        s->StreamingStop();
        delete s;
      },
      {}, 2 * board::kSecond));
  Shutdown();
  EXPECT_EQ(rate, 7680);
  EXPECT_EQ(totalV, 7215u);
  EXPECT_EQ(top, 15344);
  EXPECT_EQ(gainWrites, 1u);
  EXPECT_EQ(code1, 0u);
  EXPECT_EQ(code16, 224u);
  auto const& st = w.link.starts;
  ASSERT_GE(st.size(), 4u);
  EXPECT_EQ(st[1].frameLength, 7214u);
  EXPECT_NEAR(double(st[2].start - st[1].start), 7214.0 * 4712 / 1.02e9 * 1e9, 2.0);
  EXPECT_EQ(st[2].exposureLines, 2u);
  EXPECT_DOUBLE_EQ(st[1].analogGain, 2.0);
  EXPECT_EQ(st[1].width, 4224u);
  EXPECT_EQ(st[1].height, 3176u);
}

TEST_F(Imx405, LinkFrequencyRequestsOutsideTheirRangeAreRefused) {
  static World w;
  world = &w;
  static int low, select, far, near;
  static int64_t code;
  static u32 hz;
  static u64 linkHz;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX405* s = Probe(NewBus());
        ASSERT_NE(s, nullptr);
        s->ModuleInfoGet(nullptr);
        s->ConfigSet(6);
        low = s->MipiFreqConfigSet(4096);
        select = s->MipiFreqConfigSet(2);  // 30500
        s->StreamingStart();
        far = s->MipiFreqConfigSet(32100);  // more than 5 % off while streaming
        near = s->MipiFreqConfigSet(31000);
        KS_delay(0, 2);
        code = w.Last(0x0528);
        hz = s->MipiFreqGet(0);
        linkHz = s->LpdpFreqGet();
        s->StreamingStop();
        delete s;
      },
      {}, 2 * board::kSecond));
  Shutdown();
  EXPECT_EQ(low, 1);
  EXPECT_EQ(select, 0);
  EXPECT_EQ(far, 1);
  EXPECT_EQ(near, 0);
  EXPECT_EQ(code, 31000);
  EXPECT_EQ(hz, 31000u * 100000u);  // the override, whatever the index
  EXPECT_EQ(linkHz, 31000ull * 200000u);  // 6.2 GHz
}

}  // namespace
