// A board whose one camera looks at the colour chart under 3 lux from its
// first frame after boot: enough light for a picture, dim enough that the
// exposure loop runs at long integrations.
#pragma once

#include <optional>

#include "camera_board.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "world.h"

namespace e2e {

class DimChartTest : public fwtest::BoardTest {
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
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

}  // namespace e2e
