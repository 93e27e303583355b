// Faults under a streaming camera, as the host driver sees them: the
// camera's power taken away by the host's device power-off, and the sensor's
// I2C bus jammed (SDA held low) or the sensor not acknowledging for a while.
// The host hears of a frame-done time-out the channel acts on (a
// notification on "IO_T2H") and can read the bus controller's error count
// (CISP_CMD_CH_CAMERA_ERR_COUNT_GET, source 1); a failed sensor write has no
// notification of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "CamerasTest.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/stream.h"
#include "i2c.h"
#include "imx229.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

constexpr board::Time kFrame = board::kSecond / 30;
constexpr uint16_t kFrameDoneTimeout = 0x0e00, kErrorNotification = 0x0e02;
constexpr uint16_t kBusErrors = 1;  // error source of the count command: the sensor's bus controller

double Frames(board::Time t) { return double(t) / double(kFrame); }

class SensorFaults : public e2e::CamerasTest {
 protected:
  // Camera 0 in its binned configuration, streaming with notifications on.
  void StartStreaming() {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart);
    BootToReady();
    host->onIoT2H = [this](host::Slot const& s) {
      uint8_t const* p = reinterpret_cast<uint8_t const*>(uintptr_t(s.address));
      Notice n{};
      std::memcpy(&n.id, p + 4, 2);
      std::memcpy(&n.channel, p + 8, 4);
      n.at = board::Now();
      notices.push_back(n);
      return true;
    };
    StreamOptions o;
    o.configuration = 2;
    session.emplace(*this, o);
    StreamSession& s = *session;
    s.Send(CISP_CMD_RPC_ENABLE, -1, 12, [](uint8_t* p) { p[8] = 1; });
    ASSERT_TRUE(s.Steps().back().ok) << s.Steps().back().Text();
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
    s.onFrame = [this](fwtest::ReceivedFrame const& f) {
      if (f.hasMetadata) arrivals.push_back({f.frame, board::Now()});
    };
    s.Stream(400 * board::kMillisecond);
    ASSERT_GE(arrivals.size(), 8u) << "no stream before the fault";
  }
  uint32_t ErrorCount(uint16_t source) {
    std::vector<uint8_t> a = session->Send(CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 0, 20,
                                           [source](uint8_t* p) { std::memcpy(p + 12, &source, 2); });
    uint32_t n = 0;
    if (a.size() >= 20) std::memcpy(&n, a.data() + 16, 4);
    return n;
  }
  size_t NoticesSince(uint16_t id, board::Time since) const {
    size_t n = 0;
    for (Notice const& x : notices) n += x.id == id && x.channel == 0 && x.at >= since;
    return n;
  }
  board::Time FirstNotice(uint16_t id, board::Time since) const {
    for (Notice const& x : notices)
      if (x.id == id && x.at >= since) return x.at;
    return 0;
  }
  size_t ArrivalsSince(board::Time since) const {
    size_t n = 0;
    for (Arrival const& a : arrivals) n += a.at >= since;
    return n;
  }
  // Lines of the terminal since `from` characters that hold `text`.
  size_t LinesWith(size_t from, std::string const& text) const {
    std::string const t = TerminalSince(from);
    size_t n = 0;
    for (size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) ++n;
    return n;
  }
  // Stops and tears down: every lent buffer must come back. The frame
  // numbers rise throughout one stream (a new start counts from 0 again).
  void Finish(bool oneStream = true) {
    StreamSession& s = *session;
    EXPECT_TRUE(s.Stop() && s.TearDown()) << s.StepsText();
    EXPECT_EQ(s.Outstanding(), 0u);
    if (oneStream) {
      EXPECT_EQ(s.Counts().at(0).outOfOrder + s.Counts().at(0).repeated, 0u);
    }
    EXPECT_TRUE(s.PowerOff()) << s.StepsText();
  }

  struct Notice {
    uint16_t id;
    uint32_t channel;
    board::Time at;
  };
  struct Arrival {
    uint32_t frame;
    board::Time at;
  };
  std::optional<StreamSession> session;
  std::vector<Notice> notices;
  std::vector<Arrival> arrivals;
};

// The host powers the streaming camera off. The command answers done; the
// pins cut the sensor model's power, so its frames stop at once and it
// reports itself unpowered. The channel, still streaming, finds no frame:
// its frame-done time-out (4 frame periods) recovers the receiver and
// restarts the sensor, whose writes fail, and the host hears each time-out;
// the bus controller's error count shows the failed writes. The host's stop
// ends the stream (the stop's own time-out); powered on and started again
// the camera streams, and every buffer comes back.
TEST_F(SensorFaults, PowerOffWhileStreamingStopsTheFramesAndTheHostHearsTheTimeOut) {
  StartStreaming();
  if (HasFatalFailure()) return;
  chips::Imx229& sensor = *sensors->Sensor(0);
  ASSERT_TRUE(sensor.Powered() && sensor.Streaming());
  uint32_t const errorsBefore = ErrorCount(kBusErrors);
  size_t const mark = TerminalText().size();
  size_t const before = arrivals.size();
  board::Time const off = board::Now();
  session->Send(CISP_CMD_POWER_DEVICE_OFF, -1, 12, [](uint8_t* p) { p[8] = 1; });
  EXPECT_TRUE(session->Steps().back().ok) << session->Steps().back().Text();
  session->Stream(400 * board::kMillisecond);
  uint32_t const started = sensor.FramesStarted();
  session->Stream(100 * board::kMillisecond);

  size_t const after = ArrivalsSince(off);
  board::Time const heard = FirstNotice(kFrameDoneTimeout, off);
  size_t const timeouts = NoticesSince(kFrameDoneTimeout, off);
  uint32_t const errors = ErrorCount(kBusErrors) - errorsBefore;
  std::printf("power-off while streaming: %zu frames before, %zu after the command; the sensor %s, %s; "
              "first frame-done time-out heard %.1f frames after the power-off, %zu in 500 ms; "
              "%u bus errors; %zu error notifications\n",
              before, after, sensor.Powered() ? "powered" : "unpowered",
              sensor.Streaming() ? "streaming" : "not streaming", heard != 0 ? Frames(heard - off) : -1.0, timeouts,
              errors, NoticesSince(kErrorNotification, off));
  // A frame already on its way may still come; nothing after it.
  EXPECT_LE(after, 1u);
  EXPECT_FALSE(sensor.Powered());
  EXPECT_FALSE(sensor.Streaming());
  EXPECT_EQ(sensor.FramesStarted(), started) << "frames start without power";
  ASSERT_NE(heard, 0u) << "the host heard no frame-done time-out";
  EXPECT_GE(heard - off, 4 * kFrame - kFrame / 2);
  EXPECT_LE(heard - off, 6 * kFrame);
  EXPECT_EQ(timeouts, LinesWith(mark, "Frame done timeout!")) << "every time-out the channel acted on reaches the host";
  EXPECT_GT(errors, 0u) << "the restarted sensor's writes fail";
  EXPECT_EQ(NoticesSince(kErrorNotification, off), 0u);

  // The way back: the stop, the power on, buffers lent again, the start;
  // the sensor comes up from reset and is programmed again.
  EXPECT_TRUE(session->Stop()) << session->StepsText();
  session->Send(CISP_CMD_POWER_DEVICE_ON, -1, 12, [](uint8_t* p) { p[8] = 1; });
  EXPECT_TRUE(session->Steps().back().ok && session->Lend() && session->Start()) << session->StepsText();
  board::Time const on = board::Now();
  session->Stream(500 * board::kMillisecond);
  board::Time first = 0;
  for (Arrival const& a : arrivals)
    if (a.at >= on) {
      first = a.at;
      break;
    }
  std::printf("powered on and started again: %zu frames in 500 ms, the first %.1f frames after the start\n",
              ArrivalsSince(on), first != 0 ? Frames(first - on) : -1.0);
  EXPECT_TRUE(sensor.Powered() && sensor.Streaming());
  EXPECT_GE(ArrivalsSince(on), 8u);
  Finish(false);
}

// Bus faults of a number of frames mid-stream: SDA held low, or the sensor
// not acknowledging its address. What the host sees: the frames lost, the
// frame-done time-outs it is told of, the bus controller's error count; and
// that frames come again within 3 frames of the fault's end and every lent
// buffer comes back.
struct BusFault {
  char const* name;
  bool jam;  // else the sensor does not acknowledge
  int frames;
};

class SensorBusFaults : public SensorFaults, public testing::WithParamInterface<BusFault> {};

TEST_P(SensorBusFaults, FramesComeAgainAndTheHostHearsWhatWasLost) {
  BusFault const c = GetParam();
  StartStreaming();
  if (HasFatalFailure()) return;
  chips::Imx229& sensor = *sensors->Sensor(0);
  int const bus = chips::CameraBoard::SensorBus(host::Config{}.platformId, 0);
  uint32_t const errorsBefore = ErrorCount(kBusErrors);
  uint32_t const gapsBefore = session->Counts().at(0).gaps;
  size_t const mark = TerminalText().size();
  board::Time const start = board::Now();
  if (c.jam)
    chips::Bus(bus).jam = true;
  else
    sensor.faults.nackAddress = true;
  session->Stream(c.frames * kFrame);
  chips::Bus(bus).jam = false;
  sensor.faults.nackAddress = false;
  board::Time const end = board::Now();
  session->Stream(700 * board::kMillisecond);

  board::Time back = 0;
  for (Arrival const& a : arrivals)
    if (a.at >= end) {
      back = a.at;
      break;
    }
  // Streaming steadily again: the frame numbers rise by one from here on.
  size_t steady = arrivals.size() - 1;
  while (steady > 0 && arrivals[steady - 1].frame + 1 == arrivals[steady].frame) --steady;
  // Frame numbers count the frames the channel took; frame periods without
  // a delivery count what the host went without.
  uint32_t const lost = session->Counts().at(0).gaps - gapsBefore;
  uint32_t missed = 0;
  for (size_t i = 1; i < arrivals.size(); ++i) {
    if (arrivals[i].at < start) continue;
    uint32_t const periods = uint32_t((arrivals[i].at - arrivals[i - 1].at + kFrame / 2) / kFrame);
    missed += periods > 1 ? periods - 1 : 0;
  }
  uint32_t const errors = ErrorCount(kBusErrors) - errorsBefore;
  size_t const timeouts = NoticesSince(kFrameDoneTimeout, start);
  std::printf("%s for %d frames: %u frame numbers skipped, %u frame periods without a frame; first frame %.1f "
              "frames after the fault's end, steady from %.1f; %zu frame-done time-outs heard (first %.1f frames "
              "after the fault began); %u bus errors; %zu error notifications\n",
              c.name, c.frames, lost, missed, back != 0 ? Frames(back - end) : -1.0,
              Frames(int64_t(arrivals[steady].at - end) > 0 ? arrivals[steady].at - end : 0), timeouts,
              timeouts != 0 ? Frames(FirstNotice(kFrameDoneTimeout, start) - start) : -1.0, errors,
              NoticesSince(kErrorNotification, start));
  ASSERT_NE(back, 0u) << "no frame after the fault";
  // Within 3 frames of the fault's end, plus the frame's own delivery.
  EXPECT_LE(back - end, 4 * kFrame);
  EXPECT_GE(arrivals.size() - steady, 10u) << "not streaming steadily after the fault";
  EXPECT_GT(errors, 0u) << "the bus controller counted nothing";
  EXPECT_EQ(timeouts, LinesWith(mark, "Frame done timeout!")) << "every time-out the channel acted on reaches the host";
  if (c.jam && c.frames > 4) {
    EXPECT_GT(timeouts, 0u) << "frames lost for longer than the time-out, and no word of it";
  }
  if (!c.jam) {
    EXPECT_EQ(lost + missed, 0u) << "a sensor that does not answer fails its writes at once";
  }
  EXPECT_EQ(NoticesSince(kErrorNotification, start), 0u);
  Finish();
}

INSTANTIATE_TEST_SUITE_P(Faults, SensorBusFaults,
                         testing::Values(BusFault{"jam", true, 1}, BusFault{"jam", true, 5}, BusFault{"jam", true, 20},
                                         BusFault{"nack", false, 1}, BusFault{"nack", false, 5},
                                         BusFault{"nack", false, 20}),
                         [](testing::TestParamInfo<BusFault> const& i) {
                           return std::string(i.param.name) + std::to_string(i.param.frames);
                         });

}  // namespace
