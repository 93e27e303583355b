#include "fwtest/sensors.h"

#include "i2c.h"
#include "imx229.h"
#include "receivers.h"

namespace fwtest {

SensorModels::SensorModels(chips::CameraBoard& board, uint32_t platform, uint32_t cameras, world::Scene scene,
                           world::Illuminant light)
    : board_(board) {
  for (int c = 0; c < 4; ++c) {
    if (!(cameras & (1u << c))) continue;
    buses_[c] = chips::CameraBoard::SensorBus(platform, c);
    if (buses_[c] < 0) continue;
    auto s = std::make_unique<chips::Imx229>();
    s->render.scene = scene;
    s->render.light = light;
    s->Connect(&isp::Mipi(unsigned(c)));
    chips::Bus(buses_[c]).Detach(&board_.Module(c));
    chips::Bus(buses_[c]).Attach(s.get());
    sensors_[c] = std::move(s);
  }
}

SensorModels::~SensorModels() {
  for (int c = 0; c < 4; ++c) {
    if (!sensors_[c]) continue;
    sensors_[c]->Halt();
    chips::Bus(buses_[c]).Detach(sensors_[c].get());
    chips::Bus(buses_[c]).Attach(&board_.Module(c));
  }
}

}  // namespace fwtest
