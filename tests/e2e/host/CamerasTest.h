// Boards with sensor models on their cameras for the streaming scenarios.
#pragma once

#include <optional>

#include "camera_board.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace e2e {

// The default board's cameras; the scenario makes the sensor models.
class CamerasTest : public fwtest::BoardTest {
 protected:
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

// One camera looking at the colour chart under 3 lux from its first frame
// after boot: enough light for a picture, dim enough that the exposure loop
// runs at long integrations.
class DimChartTest : public CamerasTest {
 protected:
  void Boot() {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart);
    BootToReady();
    world::Illuminant dim;
    dim.lux = 3;
    sensors->SetLight(dim);
  }
};

// Camera 0 in configuration 2 at 320 x 240.
inline fwtest::StreamOptions SmallStream() {
  fwtest::StreamOptions o;
  o.configuration = 2;
  o.width = 320, o.height = 240;
  return o;
}

// Camera 0 looking at the default scene under the default light, and a host
// driver's session of SmallStream() on the booted board.
class SmallStreamTest : public CamerasTest {
 protected:
  // Makes the sensor models, boots the board and opens the session (nothing
  // sent yet).
  fwtest::StreamSession& Session() {
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, world::Scene{}, world::Illuminant{});
    BootToReady();
    session.emplace(*this, SmallStream());
    return *session;
  }
  // The session lets go of the host link before the board shuts down.
  void TearDown() override {
    session.reset();
    CamerasTest::TearDown();
  }
  std::optional<fwtest::StreamSession> session;
};

}  // namespace e2e
