// The power-management processor's requests around a stream: the camera's
// start asks for the stream's bandwidth, its stop gives it back, each
// through the request block the host named, with the clock asked for first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <array>
#include <utility>
#include <vector>

#include "CamerasTest.h"
#include "bases/CImageSensor.h"
#include "board/board_devices.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/TunableManager.h"
#include "filters/IC/CImageCaptureVano.h"
#include "fwtest/framework.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/stream.h"

namespace {

using PowerRequests = e2e::DimChartTest;

// Names the request block to the firmware: frequency on interrupt bit 3,
// bandwidth on bit 5 of the block's interrupt register; the firmware
// reaches the addresses with bit 34.
void PmpControlSet(fwtest::StreamSession& s) {
  uint64_t const base = board::kPmpBase & ~0x400000000ull;
  uint64_t const freq = base + board::PmpBlock::kFrequency, bw = base + board::PmpBlock::kBandwidth,
                 irq = base + board::PmpBlock::kInterrupt;
  s.Send(CISP_CMD_PMP_CTRL_SET, -1, 48, [&](uint8_t* p) {
    uint32_t bit = 3;
    std::memcpy(p + 8, &freq, 8), std::memcpy(p + 16, &irq, 8), std::memcpy(p + 24, &bit, 4);
    bit = 5;
    std::memcpy(p + 28, &bw, 8), std::memcpy(p + 36, &irq, 8), std::memcpy(p + 44, &bit, 4);
  });
  EXPECT_EQ(s.Steps().back().status, 0u);
}

// The PMP block's requests, printed: (bits, frequency) for a clock request,
// (bits, bandwidth word) for a bandwidth one.
std::vector<std::pair<uint32_t, uint32_t>> PrintedRequests() {
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (auto const& r : board::Pmp().Requests()) {
    got.push_back({r.bits, r.bits == 8 ? r.frequency : r.bandwidth});
    std::printf("PMP request at %.3f ms: bits %#x, frequency %u MHz, bandwidth word %#x\n", r.at / 1e6, r.bits,
                r.frequency, r.bandwidth);
  }
  return got;
}

TEST_F(PowerRequests, AStreamAsksForItsBandwidthAndGivesItBack) {
  Boot();
  fwtest::StreamSession s(*this, fwtest::StreamOptions{});
  ASSERT_TRUE(s.PowerOn()) << s.StepsText();
  PmpControlSet(s);
  ASSERT_TRUE(s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(200 * board::kMillisecond);
  ASSERT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  std::vector<std::pair<uint32_t, uint32_t>> const got = PrintedRequests();
  // One camera: 2408 MB/s for read and write, then none.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), std::make_pair(8u, 411u));
  EXPECT_EQ(got[got.size() - 2], std::make_pair(32u, 2408u | 2408u << 16));
  EXPECT_EQ(got.back(), std::make_pair(32u, 0u));
}

// A still in a stream asks for the fast clock: the frame history's still
// enters processing control with a 533 MHz request, and when its last part
// is done the channel goes back to the stream's 411 MHz; each change once.
TEST_F(PowerRequests, AStillInAStreamAsksFor533MHzAndTheStreamGoesBackTo411) {
  Boot();
  fwtest::StreamOptions o;
  o.stillWidth = 3264, o.stillHeight = 2456;
  fwtest::StreamSession s(*this, o);
  uint32_t stills = 0;
  board::Time stillAt = 0;
  s.onFrame = [&](const fwtest::ReceivedFrame& f) {
    if (f.still && stills++ == 0) stillAt = board::Now();
  };
  ASSERT_TRUE(s.PowerOn()) << s.StepsText();
  PmpControlSet(s);
  ASSERT_TRUE(s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Send(CISP_CMD_CH_FRAMEVAULT_DEPTH_SET, 0, 16, [](uint8_t* p) {
    uint16_t const depth = 4, scheme = 1;
    std::memcpy(p + 12, &depth, 2), std::memcpy(p + 14, &scheme, 2);
  });
  s.Send(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, 16, [](uint8_t* p) { p[12] = 1; });
  s.Stream(300 * board::kMillisecond);
  board::Time const askedAt = board::Now();
  s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [](uint8_t* p) {
    uint16_t const count = 1;
    std::memcpy(p + 14, &count, 2);  // the newest frame of the history
  });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  RunUntil([&] { return stills != 0; }, board::kSecond);
  s.Stream(200 * board::kMillisecond);
  ASSERT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  ASSERT_EQ(stills, 1u);
  std::vector<uint32_t> clocks;
  board::Time fastAt = 0, backAt = 0;
  for (auto const& r : board::Pmp().Requests()) {
    if (r.bits != 8) continue;
    clocks.push_back(r.frequency);
    if (r.frequency == 533 && fastAt == 0) fastAt = r.at;
    if (r.frequency == 411 && fastAt != 0 && backAt == 0) backAt = r.at;
    std::printf("PMP clock request at %.3f ms: %u MHz\n", r.at / 1e6, r.frequency);
  }
  std::printf("still asked at %.3f ms, 533 MHz at %.3f ms, still at the host at %.3f ms, 411 MHz again at %.3f ms\n",
              askedAt / 1e6, fastAt / 1e6, stillAt / 1e6, backAt / 1e6);
  EXPECT_EQ(clocks, (std::vector<uint32_t>{411, 533, 411}));
  EXPECT_GE(fastAt, askedAt);
  EXPECT_GT(backAt, fastAt);
  EXPECT_LE(backAt, stillAt);
}

// The request block sees a request only when the figure changes: a
// stream started before the host names the block asks for its bandwidth
// unseen (remembered), so its stop's release is seen; the same clock twice
// is asked once (the restarted stream's pixel rate then asks for 411 MHz
// again); each request raises its interrupt bit until the processor takes
// it.
TEST_F(PowerRequests, TheBlockSeesARequestOnlyWhenItsFigureChanges) {
  Boot();
  fwtest::StreamSession s(*this, fwtest::StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(100 * board::kMillisecond);
  EXPECT_TRUE(board::Pmp().Requests().empty());
  PmpControlSet(s);
  auto clock = [&](uint32_t selector) {
    s.Send(CISP_CMD_ISP_CLOCK_SET, -1, 12, [&](uint8_t* p) { std::memcpy(p + 8, &selector, 4); });
    EXPECT_EQ(s.Steps().back().status, 0u);
  };
  clock(1);
  clock(1);
  EXPECT_EQ(board::Pmp().Status(), 8u);
  board::Pmp().Write(board::PmpBlock::kStatus, 8, 4);  // the processor takes the clock requests
  EXPECT_EQ(board::Pmp().Status(), 0u);
  ASSERT_TRUE(s.Stop()) << s.StepsText();
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(100 * board::kMillisecond);
  ASSERT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  std::vector<std::pair<uint32_t, uint32_t>> const got = PrintedRequests();
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{
                     {8, 411}, {8, 533}, {32, 0}, {32, 2408u | 2408u << 16}, {8, 411}, {32, 0}}));
  EXPECT_EQ(board::Pmp().Status(), 8u | 32u);
}

// A tunable manager that keeps the stream bandwidths it is given.
class BandwidthRecorder : public VunoTunableManager {
 public:
  BandwidthRecorder() : VunoTunableManager("TESTTunables", nullptr, 2, 368) {}
  void StreamBandwidthSet(u32 channel, u32 kind, u32 a, u32 figure) override {
    got.push_back({channel, kind, a, figure});
  }
  std::vector<std::array<u32, 4>> got;
};

// The host's sensor-interface format reaches the tunables as the stream's
// input bandwidth: the bytes of an output row at the format's stored bits,
// at the sensor's line rate, in megabytes a second (rounded up), with the
// channel's receiver; before the stream starts and while it runs.
TEST_F(PowerRequests, TheSensorInterfaceFormatGivesTheStreamsInputBandwidth) {
  Boot();
  fwtest::StreamSession s(*this, fwtest::StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
  auto* conf = static_cast<CSystemConfiguratorVuno*>(CSystemConfigurator::instance);
  auto* ic = static_cast<CImageCaptureVano*>(CObject::GetByName("BackWide"));
  ASSERT_TRUE(conf != nullptr && ic != nullptr && ic->SensorDeviceGet() != nullptr);
  BandwidthRecorder* rec = nullptr;
  TunableManager* own = nullptr;
  bool done = false;
  fwtest::SpawnTask("TESTBWR", 40, [&] {
    rec = new BandwidthRecorder;
    own = conf->TunableManagerSet(rec);
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }, 100 * board::kMillisecond));
  u32 const receiver = CSystemConfigurator::ConnectivitiesGet(0)->mipi;
  struct Case {
    char const* what;
    uint8_t format, pack;
    uint32_t bits;
  } const cases[] = {{"10-bit", 1, 0, 10}, {"12-bit with packing 1 (16 stored)", 2, 1, 16}, {"8-bit with packing 1 (8 stored)", 0, 1, 8}};
  auto send = [&](Case const& c) {
    size_t const before = rec->got.size();
    s.Send(CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 0, 16, [&](uint8_t* p) { p[12] = c.format, p[13] = c.pack; });
    EXPECT_EQ(s.Steps().back().status, 0u) << c.what;
    RunUntil([&] { return rec->got.size() > before; }, 100 * board::kMillisecond);  // a stream applies it at a frame
    ASSERT_EQ(rec->got.size(), before + 1) << c.what;
    CImageSensor* const sensor = ic->SensorDeviceGet();
    double const linesPerSecond = double(sensor->MainClockGet()) / sensor->TotalHSizeGet();
    double const megabytes = ic->OutputWidthGet() * c.bits / 8.0 * linesPerSecond / 1e6;
    std::array<u32, 4> const& g = rec->got.back();
    std::printf("%s: %u pixels a row, %.0f lines a second: %.2f MB/s asked as %u (channel %u, kind %u, receiver %u)\n",
                c.what, ic->OutputWidthGet(), linesPerSecond, megabytes, g[3], g[0], g[1], g[2]);
    EXPECT_EQ(g[0], 0u) << c.what;
    EXPECT_EQ(g[1], 1u) << c.what;
    EXPECT_EQ(g[2], receiver) << c.what;
    EXPECT_GT(megabytes, 10.0) << c.what;
    EXPECT_GE(double(g[3]), megabytes - 0.01) << c.what;
    EXPECT_LT(double(g[3]), megabytes + 1.0) << c.what;
  };
  for (Case const& c : cases) send(c);
  ASSERT_TRUE(s.Lend() && s.Start()) << s.StepsText();
  s.Stream(100 * board::kMillisecond);
  send(cases[0]);
  ASSERT_TRUE(s.Stop()) << s.StepsText();
  done = false;
  fwtest::SpawnTask("TESTBWR", 40, [&] {
    conf->TunableManagerSet(own);
    delete rec;
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }, 100 * board::kMillisecond));
  ASSERT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
