// The cameras' set-up: image sensors on the default board's camera
// channels, one model per camera of a mask, on the channel's sensor bus in
// place of the board's register-only module, its pixel link on the
// channel's MIPI receiver, all looking at one scene: an IMX229 on each
// channel but channel 3 of the default board (0xC3A1), where the front
// infrared camera is a VD56G0 (the infrared sensor that channel's probe list
// ends with; its driver boots it with the sensor firmware it carries).
// Streaming scenarios and the simulator give the cameras something to see
// through this. While they live the ISP back end splits its stages over the
// raw render's threads (the same pictures at any count).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "camera_board.h"
#include "world.h"

namespace chips {
class AD5816Chip;
class FrameSyncLine;
class Imx229;
class Imx314;
class StreamingSensor;
class Vd56;
}

namespace hostdrv {

class SensorModels {
 public:
  // The display-link board (0xC3A5) in a variant: one of the display-link
  // sensors on channel 0, its pixels on front end 0 of the display-link
  // receiver, in place of the colour camera.
  static constexpr uint32_t kDisplayLinkBoard = 0xC3A5;
  enum class DisplayLinkSensor { kNone, kImx405, kImx414, kImx505, kImx514 };
  // "imx405", "imx414", "imx505" or "imx514"; false for another name.
  static bool DisplayLinkSensorOf(std::string const& name, DisplayLinkSensor* out);
  SensorModels(chips::CameraBoard& board, uint32_t platform, uint32_t cameras, world::Scene scene,
               world::Illuminant light = {}, DisplayLinkSensor displayLink = DisplayLinkSensor::kNone,
               uint32_t synced = 0, uint32_t syncedInfrared = 0);
  // The display-link sensor of the variant, else null.
  chips::StreamingSensor* DisplayLink() const { return displayLink_.get(); }
  // Cameras of `synced` (within `cameras`) carry an IMX354 module (of the
  // IMX314 family, which their probe lists find) in place of the IMX229,
  // each wired to one frame-sync line: a camera pair whose sensors can run
  // locked to each other. Those also in `syncedInfrared` carry a VD56G0
  // instead (the infrared sensor every probe list ends with), wired to the
  // line as a slave can be: a pair of unequal line times. The board's own
  // infrared camera (channel 3 of the four-camera board), in `synced`,
  // follows the line as a slave too.
  SensorModels(chips::CameraBoard& board, uint32_t platform, uint32_t cameras, world::Scene scene,
               world::Illuminant light, uint32_t synced, uint32_t syncedInfrared = 0)
      : SensorModels(board, platform, cameras, std::move(scene), light, DisplayLinkSensor::kNone, synced,
                     syncedInfrared) {}
  ~SensorModels();
  SensorModels(const SensorModels&) = delete;
  SensorModels& operator=(const SensorModels&) = delete;
  // Whether channel c of the platform carries the infrared camera.
  static bool InfraredChannel(uint32_t platform, uint32_t camera);
  // The colour camera of a channel; null for a camera not in the mask and
  // for the infrared camera.
  chips::Imx229* Sensor(uint32_t camera) const { return camera < 4 ? sensors_[camera].get() : nullptr; }
  // The frame-sync module of a camera of `synced`, else null; the line
  // they share (null when none is).
  chips::Imx314* Synced(uint32_t camera) const { return camera < 4 ? synced_[camera].get() : nullptr; }
  // The VD56G0 of a camera of `syncedInfrared`, else null.
  chips::Vd56* SyncedInfrared(uint32_t camera) const {
    return camera < 4 ? syncedInfrared_[camera].get() : nullptr;
  }
  chips::FrameSyncLine* SyncLine() const { return syncLine_.get(); }
  // The infrared camera when it is in the mask, else null.
  chips::Vd56* Infrared() const { return infrared_.get(); }
  // What every camera looks at from its next frame on: the scene (a moving
  // patch with it) and the light (colour temperature and spectrum, flicker,
  // a step at a virtual time).
  void SetScene(world::Scene const& scene);
  void SetLight(world::Illuminant const& light);
  // Focus actuators: an AD5816 at 0x0E on the sensor bus of each colour
  // camera of the mask, its lens the one the camera's frames are blurred
  // through while the scene has a subject distance. The modules of channels
  // 0 and 1 carry one from the start.
  void AddFocusActuators(uint32_t cameras);
  chips::AD5816Chip* Actuator(uint32_t camera) const { return camera < 4 ? actuators_[camera].get() : nullptr; }
  // The subject's distance in metres for every camera from its next frame on
  // (0: no lens blur modelled).
  void SetSubjectDistance(double metres);

 private:
  chips::CameraBoard& board_;
  int buses_[4] = {-1, -1, -1, -1};
  std::unique_ptr<chips::Imx229> sensors_[4];
  std::unique_ptr<chips::Imx314> synced_[4];
  std::unique_ptr<chips::Vd56> syncedInfrared_[4];
  std::unique_ptr<chips::FrameSyncLine> syncLine_;
  std::unique_ptr<chips::Vd56> infrared_;
  std::unique_ptr<chips::StreamingSensor> displayLink_;
  std::unique_ptr<chips::AD5816Chip> actuators_[4];
  int infraredChannel_ = -1;
};

}  // namespace hostdrv
