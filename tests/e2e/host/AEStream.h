// The board the exposure scenarios stream from: sensor models that keep
// every frame they expose, the binned configuration brought up with a small
// preview, each delivered frame read into the scenario's `Frame` (an
// AEFrame or more) and matched with the sensor model's frame.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include <board/sim.h>

#include "AEFrames.h"
#include "camera_board.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace aee2e {

// An 18% grey card filling the view.
inline world::Scene GreyCard() {
  world::Scene card;
  card.kind = world::SceneKind::kGreyCard;
  card.reflectance = 0.18;
  return card;
}

template <class Frame>
class AEStreamTest : public fwtest::BoardTest {
 protected:
  // The sensor models over `scene` lit by `lux`, then the board booted.
  void BootScene(world::Scene const& scene, double lux) {
    light.lux = lux;
    sensors.emplace(cameras, host::Config{}.platformId, cameraMask, scene, light);
    for (uint32_t c = 0; c < 4; ++c)
      if ((cameraMask >> c) & 1) sensors->Sensor(c)->keepFrames = true;
    BeforeBoot();
    BootToReady();
  }

  // What the scenario adds to the sensor models before the board boots.
  virtual void BeforeBoot() {}

  // What the scenario reads of a delivered frame; false leaves it out.
  virtual bool ReadFrame(fwtest::ReceivedFrame const& f, Frame* out) { return ReadAEFrame(f, out); }

  // One line of the AE_TRACE listing.
  virtual void TraceFrame(Frame const& l) const {
    std::printf("  luma %5.1f  metadata %5u us x %.2f  sensor %7.1f us x %.2f  AE %u/%u\n", l.meanLuma, l.exposureUs,
                l.gain / 256.0, l.sensorUs, l.sensorGain, l.current, l.target);
  }

  // Further host pools the test lends besides the metadata and preview.
  std::vector<fwtest::StreamOptions::ExtraPool> extraPools;
  // Metadata sections switched on besides the default ones.
  std::vector<uint16_t> metadataSections;
  // The frame rate asked for (frames per second x 256).
  uint32_t frameRate = 30u << 8;
  // How long a host command may take to be answered (0: the session's
  // default).
  board::Time commandLimit = 0;

  // Brings the binned configuration up streaming a 320x240 preview.
  bool Start() {
    fwtest::StreamOptions o;
    o.configuration = 2;
    o.width = 320;
    o.height = 240;
    o.cameras = cameraMask;
    o.extraPools = extraPools;
    o.metadataSections = metadataSections;
    o.frameRate = frameRate;
    if (commandLimit != 0) o.commandLimit = commandLimit;
    session.emplace(*this, o);
    session->onFrame = [this](fwtest::ReceivedFrame const& f) {
      Frame l;
      if (ReadFrame(f, &l)) frames.push_back(l);
    };
    for (uint32_t c = 0; c < 4; ++c)
      if ((cameraMask >> c) & 1) sensors->Sensor(c)->frames.clear();
    fwtest::StreamSession& s = *session;
    return s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start();
  }

  void TearDown() override {
    if (session) {
      fwtest::StreamSession& s = *session;
      EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
      session.reset();
    }
    fwtest::BoardTest::TearDown();
  }

  // The next `n` frames, each with the sensor model's frame that started at
  // its time stamp; they have n / 30 + 2 seconds to come.
  std::vector<Frame> Next(size_t n) {
    size_t const from = frames.size();
    EXPECT_TRUE(RunUntil([&] { return frames.size() >= from + n; }, board::Time(n / 30 + 2) * board::kSecond))
        << frames.size() - from << " of " << n << " frames came";
    std::vector<Frame> out(frames.begin() + long(std::min(from, frames.size())), frames.end());
    if (out.size() > n) out.resize(n);
    MatchSensorFrames(out, sensors->Sensor(0)->frames);
    if (getenv("AE_TRACE"))
      for (Frame const& l : out) TraceFrame(l);
    return out;
  }

  // A channel-0 command filled by `fill`; the answer's status.
  uint16_t SendCommand(uint32_t id, uint32_t length, std::function<void(uint8_t*)> const& fill) {
    session->Send(id, 0, length, fill);
    fwtest::Step const& step = session->Steps().back();
    EXPECT_TRUE(step.answered) << step.Text();
    return step.status;
  }

  // The light `ev` brighter than at boot from now on.
  void LightStep(double ev) {
    light.stepAtSeconds = double(board::Now()) * 1e-9;
    light.stepEv = ev;
    sensors->SetLight(light);
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  world::Illuminant light;
  std::optional<fwtest::StreamSession> session;
  std::vector<Frame> frames;
  uint32_t cameraMask = 0x1;  // the cameras streaming
};

}  // namespace aee2e
