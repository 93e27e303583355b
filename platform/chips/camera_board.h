// The camera side of a board: the power-management chip on bus 0 and one
// camera module per channel on the channel's sensor bus, each fed by the
// chip's enables of its channel. The module of channel c answers at 0x10 + c with its id at
// registers 0x0000-0x0001 and keeps 64 registers from 0x0100 while powered.
#pragma once

#include <cstdint>
#include <memory>

#include "tulvane.h"

namespace chips {

class CameraBoard {
 public:
  static constexpr uint8_t kModuleAddress = 0x10;
  // The sensor bus of each channel on the platform (as the boards wire it).
  static int SensorBus(uint32_t platform, int channel);
  // The MIPI receiver and CSI-2 virtual channel of each channel's sensor
  // link: on the four-camera board (0xC3A1) receiver 0 carries channels 0
  // and 3, receiver 1 channels 1 and 2, virtual channel 1 for channels 2 and
  // 3; elsewhere channel c's link goes to receiver c & 1 on virtual channel 0.
  static constexpr uint32_t kFourCameraBoard = 0xC3A1;
  // Whether channel c of the platform carries the front infrared camera (a
  // monochrome module: no colour calibration or white-balance tuning).
  static bool InfraredChannel(uint32_t platform, int channel) {
    return channel == 3 && platform == kFourCameraBoard;
  }
  static unsigned MipiReceiver(uint32_t platform, int channel);
  static uint8_t VirtualChannel(uint32_t platform, int channel);

  explicit CameraBoard(uint32_t platform, bool withPowerChip = true);
  ~CameraBoard();
  CameraBoard(CameraBoard const&) = delete;
  CameraBoard& operator=(CameraBoard const&) = delete;

  TulvaneChip& Power() { return *power_; }
  RegisterChip& Module(int channel) { return *modules_[channel & 3]; }

 private:
  std::unique_ptr<TulvaneChip> power_;
  std::unique_ptr<RegisterChip> modules_[4];
  int buses_[4];
  bool withPower_;
};

}  // namespace chips
