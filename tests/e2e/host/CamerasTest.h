// Boards with sensor models on their cameras for the streaming scenarios.
#pragma once

#include <optional>

#include "camera_board.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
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

}  // namespace e2e
