// Image sensors on the default board's camera channels: one IMX229 model per
// camera of a mask, on the channel's sensor bus in place of the board's
// register-only module, its pixel link on the channel's MIPI receiver, all
// looking at one scene. Streaming scenarios and the simulator give the
// cameras something to see through this. While they live the ISP back end
// splits its stages over the raw render's threads (the same pictures at any
// count).
#pragma once

#include <cstdint>
#include <memory>

#include "camera_board.h"
#include "host_image.h"
#include "world.h"

namespace chips {
class Imx229;
}

namespace fwtest {

class SensorModels {
 public:
  SensorModels(chips::CameraBoard& board, uint32_t platform, uint32_t cameras, world::Scene scene,
               world::Illuminant light = {});
  ~SensorModels();
  SensorModels(const SensorModels&) = delete;
  SensorModels& operator=(const SensorModels&) = delete;
  // Null for a camera not in the mask.
  chips::Imx229* Sensor(uint32_t camera) const { return camera < 4 ? sensors_[camera].get() : nullptr; }
  // What every camera looks at from its next frame on: the scene (a moving
  // patch with it) and the light (colour temperature and spectrum, flicker,
  // a step at a virtual time).
  void SetScene(world::Scene const& scene);
  void SetLight(world::Illuminant const& light);

 private:
  chips::CameraBoard& board_;
  int buses_[4] = {-1, -1, -1, -1};
  std::unique_ptr<chips::Imx229> sensors_[4];
  unsigned backEndThreads_ = 1;  // the ISP back end's threads before these models (restored after)
};

// How far a picture of the colour chart is from the chart: each of the 6 x 4
// patches' mean over its middle half, taken back to linear light through
// the firmware's default tone curve (the BT.709 transfer function to 65280
// of 65535), against the chart's reflectance, both normalised by their mean over
// the patches per channel. The largest difference, as a fraction of that
// mean (0 for a faithful picture at any exposure or white balance gain).
double ChartDifference(host::RgbImage const& picture);

}  // namespace fwtest
