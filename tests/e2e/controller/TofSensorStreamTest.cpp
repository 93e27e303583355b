// The time-of-flight sensor end to end: the host's frames, sequences,
// built-in sequences and properties through the host driver model into the
// firmware's capture, which loads them through the time-of-flight sensor
// driver over channel 0's sensor bus into the sensor model in the board's
// socket; the channel's start streams the sensor, whose frames play the
// banks through the cycle at the internal frame sync and measure the
// scene's distance. Capture's hardware part is the recording stand-in (the
// frames' way to the host is tests/e2e/host/TofDepthStreamTest.cpp's).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../firmware/filters/IC/CaptureStandIn.h"
#include "TofFrameConfig.h"
#include "TofHostFixture.h"
#include "camera_board.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/isp/CISPTimerVuno.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "filters/IC/CICTofFrameSeq.h"
#include "fwtest/standins.h"
#include "fwtest/tof_sensor.h"
#include "lumo/rtxc/CEnvironment.h"
#include "tof_sensor.h"

namespace {

using chips::TofSensor;

// The recording capture answering the host's property commands (write 89,
// read 90) as the firmware's capture does.
class TofCapture : public ictest::TestCapture {
 public:
  TofCapture() : TestCapture("TofIC", 0) {}
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long reply, void* args) override {
    if ((id != kCICCmdPropertyWrite && id != kCICCmdPropertyRead) || args == nullptr || size < kCICArgs + 8)
      return TestCapture::CmdProcessor(id, size, reply, args);
    u8* a = (u8*)args + kCICArgs;
    u32 property, value;
    std::memcpy(&property, a, 4);
    std::memcpy(&value, a + 4, 4);
    value = PropertyAccess(property, value, id == kCICCmdPropertyWrite);
    if (id == kCICCmdPropertyRead) std::memcpy(a + 4, &value, 4);
    CmdStatusSet(args, 0);
    return 0;
  }
};

TofCapture* gCapture = nullptr;
fwtest::TofSensorDriver* gDriver = nullptr;
int gSensorBus = 0;

// Channel 0: the capture with the time-of-flight sensor its probe finds; the
// channel's start and stop run capture's own.
class TofStreamFlow : public fwtest::WorkingFlow {
 public:
  TofStreamFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n)
      : WorkingFlow(name, parent, priority, pools, n, 0x1, false) {
    gCapture = new TofCapture;
    CSMBusController* bus = CSystemConfigurator::instance->SMBInstanceGet(u32(gSensorBus));
    gDriver = static_cast<fwtest::TofSensorDriver*>(
        fwtest::TofSensorDriver::Probe(bus, "TofICSensor", nullptr, nullptr, 0, 0));
    if (gDriver == nullptr) return;
    gCapture->SensorSet(gDriver);
    gCapture->Run();
    gCapture->BindBufferPool(0, 0, kICPoolMeta, ictest::Rig::Pool("TofMeta", 30, sizeof(sMetaData)));
    gCapture->BindBufferPool(0, 0, kICPoolRaw, ictest::Rig::Pool("TofRaw", 4, 64 * 48 * 4));
    gCapture->BindOutput(0, 0, kICOut, new CPipe("TofOut", nullptr, 8));
    gCapture->BindOutput(0, 0, kICStatOut0, new CPipe("TofStat", nullptr, 8));
    gCapture->Start();
    gCapture->ReceiverErrorControlSet(0);
    capture = (CObject*)static_cast<CICBase*>(gCapture);
    chDescr[0].hIC = gCapture;  // the properties' route
  }
  // The controller starts the capture; the flow's start streams it, as the
  // firmware's flow does once its channel is connected.
  int ChannelStart(unsigned long ch, int) override {
    if (ch == 0 && gDriver != nullptr) gCapture->StreamingStart(0);
    return 0;
  }
};

u32 Be32(std::vector<u8> const& b, unsigned at) {
  return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | b[at + 3];
}

class TofSensorStream : public TofHost {
 protected:
  void SetUp() override {
    gSensorBus = chips::CameraBoard::SensorBus(host::Config{}.platformId, 0);
    cameras.Install(0, &chip);
    chip.render.scene = Scene();
    saved = CDSControllerVuno::imageFlowCreate;
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<TofStreamFlow>;
    fwtest::UseStandInController();
    HostCommand::SetUp();
    if (HasFatalFailure()) return;
    if (!expectDriver) {
      // Without a sensor the controller's start fails; the probe has run.
      Command(CISP_CMD_START, 12, {0x11});
      return;
    }
    StartCameras();
    ASSERT_NE(gDriver, nullptr) << TerminalText();
  }
  void TearDown() override {
    HostCommand::TearDown();
    CDSControllerVuno::imageFlowCreate = saved;
    fwtest::UseStandInController(false);
    chip.Halt();
    cameras.Install(0, nullptr);
    // The capture lives in the framework's heap, which the leak checker does
    // not scan: give back its records' own allocations.
    if (gCapture != nullptr) {
      std::vector<ictest::TestCapture::Seen>().swap(gCapture->seen);
      std::vector<std::string>().swap(gCapture->calls);
      gCapture->onCmd = nullptr;
    }
  }
  // A face at 400 mm over the left half of the frame, the room behind at
  // 1,500 mm.
  static world::Scene Scene() {
    world::Scene s;
    s.infraredFaceCount = 1;
    s.infraredFaces[0] = {0.0, 0.0, 0.5, 1.0, 400, 0.45, false, false};
    s.flood.backgroundMm = 1500;
    return s;
  }
  uint16_t Frame(u32 id, u8 bank, std::vector<u8> const& c) { return FrameSend(id, bank, c); }
  uint16_t Property(u32 id, u32 value) { return Words(CISP_CMD_CH_PROPERTY_WRITE, 20, {id, value}); }
  // Frames measured from `from` on.
  std::vector<TofSensor::TofFrame> FramesSince(size_t from) const {
    return std::vector<TofSensor::TofFrame>(chip.tofFrames.begin() + long(std::min(from, chip.tofFrames.size())),
                                            chip.tofFrames.end());
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  TofSensor chip;
  bool expectDriver = true;
  CDSControllerVuno::tImageFlowCreate saved = nullptr;
};

// Four host frames in one sequence: loaded at the stream's start into the
// four banks in the sensor's byte order with their ids, the cycle 0-3, the
// internal frame sync started with the delay that fills the cycle to 30
// frames a second; the frames play the banks in turn and see the face and
// the room. A built-in sequence while streaming holds the sequencer, loads
// its banks and lets it go again.
TEST_F(TofSensorStream, HostSequencePlaysThroughTheBanksAtTheFrameSyncRate) {
  u32 const te[4] = {50000, 75000, 100000, 125000};
  for (u8 b = 0; b < 4; ++b)
    ASSERT_EQ(Frame(100 + b, b, TofFrameConfig(te[b], 10000, b < 2 ? 20 : 120, 90)), 0) << int(b);
  ASSERT_EQ(Sequences({{100, 103, 1}}, 4), 0);
  ASSERT_EQ(Property(0x5D3, 1), 0);  // internal frame sync
  EXPECT_FALSE(chip.Streaming());
  EXPECT_EQ(chip.commits, 0u);  // loaded at the start, not before

  ASSERT_EQ(Words(CISP_CMD_CH_START, 12, {0}), 0) << TerminalText();
  RunFor(400 * board::kMillisecond);
  ASSERT_TRUE(chip.Streaming()) << TerminalText();
  EXPECT_EQ(chip.Value(TofSensor::kRegSyncMode), 4);
  for (u8 b = 0; b < 4; ++b) {
    std::vector<u8> const bank = chip.Bank(b);
    EXPECT_EQ(u32(bank[4] << 8 | bank[5]), 100u + b) << int(b);
    EXPECT_EQ(Be32(bank, 1596), te[b]) << int(b);
    EXPECT_EQ(Be32(bank, 1600), 10000u) << int(b);
    EXPECT_EQ(bank[1640 + 2], 48) << int(b);
  }
  EXPECT_EQ(chip.Cycle(), (std::array<u8, 4>{0, 1, 2, 3}));
  EXPECT_EQ(chip.CycleLength(), 4);
  // 2, 3 and 4 ms of pulses, then bank 3's 0.4 ms of integration and the
  // delay. The firmware times the delay from the cycle's current record
  // (bank 0's 2 ms frame) times the cycle's length, plus that frame's
  // blanking, so four unequal banks miss 30 cycles a second.
  std::vector<TofSensor::TofFrame> const f = FramesSince(0);
  ASSERT_GE(f.size(), 24u);
  double const cycleMs = double(f[f.size() - 1].start - f[f.size() - 5].start) * 1e-6;
  std::printf("%zu frames in 400 ms, frame delay %.3f ms, cycle %.3f ms (%.2f cycles a second)\n", f.size(),
              chip.FrameDelayNs() * 1e-6, cycleMs, 1000.0 / cycleMs);
  EXPECT_GT(chip.FrameDelayNs(), 17000000u);
  EXPECT_NEAR(cycleMs, 9.4 + chip.FrameDelayNs() * 1e-6, 0.05);
  EXPECT_NEAR(chip.FrameDelayNs() * 1e-6, 1000.0 / 30 - 4 * 2.0 + 1.6, 0.01);
  for (size_t i = 1; i < f.size(); ++i) {
    EXPECT_EQ(f[i].bank, (f[i - 1].bank + 1) % 4) << i;
    EXPECT_EQ(f[i].id, 100 + f[i].bank) << i;
    EXPECT_DOUBLE_EQ(f[i].spots[0].distanceMm, f[i].bank < 2 ? 400.0 : 1500.0) << i;
  }

  // Built-in 101 while streaming: the held sequencer takes four banks.
  unsigned const commits = chip.commits;
  EXPECT_EQ(Words(CISP_CMD_CH_TOF_BUILTIN_SEQUENCE_SET, 32, {101, 0, 0, 0, 4}), 0);
  EXPECT_EQ(chip.commits, commits + 4);
  EXPECT_EQ(chip.Value(TofSensor::kRegStatus) & TofSensor::kStatusHeld, 0);
  size_t const from = chip.tofFrames.size();
  RunFor(200 * board::kMillisecond);
  std::vector<TofSensor::TofFrame> const g = FramesSince(from);
  ASSERT_GE(g.size(), 4u);
  for (TofSensor::TofFrame const& x : g) EXPECT_EQ(x.id, 10000 + x.bank);
  EXPECT_EQ(Words(CISP_CMD_CH_STOP, 12, {0}), 0);
}

// The host switches the sensor's DNL mode through property 0x5D6 while
// streaming: the sensor goes on measuring and sends no frame. The next
// sequence loaded while streaming takes the internal frame sync to the ISP
// timer at the frame-sync rate; once DNL is off again the next load stops
// the timer before it holds the sequencer and programs the sensor's delay
// once more.
TEST_F(TofSensorStream, DnlModeInAStreamRunsTheFrameSyncFromTheIspTimer) {
  ASSERT_EQ(Frame(1, 0, TofFrameConfig(50000, 10000, 20, 90)), 0);
  ASSERT_EQ(Sequences({{1, 1, 1}}, 1), 0);
  ASSERT_EQ(Property(0x5D3, 1), 0);
  ASSERT_EQ(Words(CISP_CMD_CH_START, 12, {0}), 0);
  RunFor(100 * board::kMillisecond);
  ASSERT_TRUE(chip.Streaming());
  u32 const delay = chip.FrameDelayNs();
  EXPECT_GT(delay, 0u);
  EXPECT_EQ(gCapture->TofTimer(), nullptr);

  ASSERT_EQ(Property(0x5D6, 1), 0);
  EXPECT_TRUE(chip.Dnl());
  ASSERT_EQ(Frame(2, 1, TofFrameConfig(75000, 10000, 120, 90)), 0);
  size_t const from = chip.tofFrames.size();
  unsigned const commits = chip.commits;
  ASSERT_EQ(Sequences({{2, 2, 1}}, 1), 0);
  EXPECT_EQ(chip.commits, commits + 1);
  CISPTimer* t = gCapture->TofTimer();
  ASSERT_NE(t, nullptr) << TerminalText();
  EXPECT_TRUE(t->Started());
  EXPECT_EQ(t->Period(), 33333333u);
  u32 const signals = gCapture->TofTimerSignals();
  RunFor(300 * board::kMillisecond);
  u32 const ticks = gCapture->TofTimerSignals() - signals;
  std::vector<TofSensor::TofFrame> const f = FramesSince(from);
  std::printf("DNL: %u timer signals in 300 ms, %zu frames measured, none sent\n", ticks, f.size());
  EXPECT_GE(ticks, 8u);
  EXPECT_LE(ticks, 10u);
  ASSERT_FALSE(f.empty());
  for (TofSensor::TofFrame const& x : f) {
    EXPECT_TRUE(x.dnl);
    EXPECT_FALSE(x.sent);
  }
  EXPECT_EQ(f.back().id, 2);
  EXPECT_EQ(f.back().bank, 1);

  ASSERT_EQ(Property(0x5D6, 0), 0);
  ASSERT_EQ(Frame(3, 2, TofFrameConfig(50000, 10000, 20, 90)), 0);
  ASSERT_EQ(Sequences({{3, 3, 1}}, 1), 0);
  EXPECT_FALSE(chip.Dnl());
  EXPECT_FALSE(t->Started());
  size_t const after = chip.tofFrames.size();
  RunFor(100 * board::kMillisecond);
  std::vector<TofSensor::TofFrame> const g = FramesSince(after);
  ASSERT_FALSE(g.empty());
  EXPECT_TRUE(g.back().sent);
  EXPECT_EQ(g.back().id, 3);
  EXPECT_EQ(chip.FrameDelayNs(), delay);  // bank 2's frame times as bank 0's did
  EXPECT_EQ(Words(CISP_CMD_CH_STOP, 12, {0}), 0);
}

// The driver's probe: a sensor answering 05 90 at 0x29 gets a driver;
// one answering another id is refused with a line naming the id; a silent
// one is not found.
struct ProbeCase {
  char const* name;
  bool silent, wrongId, found;
};
class TofSensorProbe : public TofSensorStream, public testing::WithParamInterface<ProbeCase> {
 protected:
  void SetUp() override {
    ProbeCase const c = GetParam();
    expectDriver = false;
    chip.faults.nackAddress = c.silent;
    if (c.wrongId) chip.faults.spoilRead = [](uint8_t b) { return uint8_t(b ^ 0x01); };
    TofSensorStream::SetUp();
  }
};

TEST_P(TofSensorProbe, FindsOnlyTheSensorOfItsId) {
  ProbeCase const c = GetParam();
  EXPECT_EQ(gDriver != nullptr, c.found);
  bool const refused = TerminalText().find("TofICSensor: chip id 0x0491 is not the TOF590's, probe refused") !=
                       std::string::npos;
  EXPECT_EQ(refused, c.wrongId);
  if (c.found) {
    EXPECT_EQ(gDriver->IDGet(), 0x590);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TofSensorProbe,
                         testing::Values(ProbeCase{"Answers", false, false, true},
                                         ProbeCase{"WrongId", false, true, false},
                                         ProbeCase{"Silent", true, false, false}),
                         [](testing::TestParamInfo<ProbeCase> const& i) { return std::string(i.param.name); });

}  // namespace
