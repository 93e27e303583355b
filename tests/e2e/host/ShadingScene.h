// What the lens-shading scenarios share: a flat grey card on the first
// camera seen through a lens whose corners keep 0.5, 0.6 and 0.65 of the
// centre's red, green and blue light; the stream of the sensor's binned
// whole frame (the frame the calibration covers); that calibration; and the
// output's levels back to linear light.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "hostdrv/shading.h"
#include "world.h"

namespace shading {

// The card, the lens and the sensor models under a light. Made before the
// board boots; the models follow a light changed with sensors.SetLight.
struct Scene {
  explicit Scene(world::Illuminant const& light = {})
      : sensors(cameras, host::Config{}.platformId, 0x1, lens, light) {}
  world::Scene lens = Lens();
  chips::CameraBoard cameras{host::Config{}.platformId};
  fwtest::SensorModels sensors;

  static world::Scene Lens() {
    world::Scene s;
    s.channelVignetting = world::LensFalloff(0.5, 0.4, 0.35);
    return s;
  }
};

// A 320 x 240 stream of the whole frame, binned (configuration 3).
inline fwtest::StreamOptions WholeFrameStream() {
  fwtest::StreamOptions o;
  o.configuration = 3;
  o.width = 320, o.height = 240;
  return o;
}

// The calibration measured on the lens under 5000 K over the sensor's full
// frame, to channel 0.
inline void SendWholeFrameCalibration(fwtest::StreamSession& s, world::Scene const& lens) {
  hostdrv::SendShadingCalibration(s, 0, hostdrv::MeasureShading(lens, 5000, 3264, 2456));
}

// The reference polynomials fitted to the lens's red falloff at four lights
// evenly spaced in mired from 2500 K to 6500 K (the falloff goes with the
// mired; the corrector blends by the temperature), to channel 0, and the
// corrector enabled with method 1. Sent before the stream: the readout's
// record takes the corrector's enable and puts the manual temperature at the
// state's (4000 K, off).
inline void SendMethodOneReferences(fwtest::StreamSession& s, world::Scene const& lens) {
  std::vector<hostdrv::Als1Polynomial> tables;
  for (int k = 0; k < 4; ++k) {
    double const mired = 1e6 / 2500 + k * (1e6 / 6500 - 1e6 / 2500) / 3;
    tables.push_back(hostdrv::MakeAls1Polynomial(lens, 5000, 1e6 / mired, 3264, 2456));
  }
  hostdrv::SendAls1Polynomials(s, 0, tables);
  s.Send(CISP_CMD_CH_ALS_ENABLE, 0, 16, [](uint8_t* p) {
    uint32_t const method = 1;
    std::memcpy(p + 12, &method, 4);
  });
}

// The output's BT.709-encoded level back to linear light.
inline double Linear(double v8) {
  double const v = v8 / 255;
  return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
}

}  // namespace shading
