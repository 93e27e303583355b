#include "camera_board.h"

namespace chips {

int CameraBoard::SensorBus(uint32_t platform, int channel) {
  static constexpr int k160[4] = {0, 0, 2, 2}, kZorvu[4] = {0, 1, 2, 2}, kOther[4] = {1, 0, 2, 3};
  channel &= 3;
  if (platform == 160) return k160[channel];
  if (platform == 161 || platform == 162 || platform == 164) return kZorvu[channel];
  return kOther[channel];
}

unsigned CameraBoard::MipiReceiver(uint32_t platform, int channel) {
  static constexpr unsigned kFour[4] = {0, 1, 1, 0};
  channel &= 3;
  return platform == kFourCameraBoard ? kFour[channel] : unsigned(channel) & 1u;
}

uint8_t CameraBoard::VirtualChannel(uint32_t platform, int channel) {
  return platform == kFourCameraBoard && (channel & 3) >= 2 ? 1 : 0;
}

CameraBoard::CameraBoard(uint32_t platform, bool withPowerChip) : withPower_(withPowerChip) {
  // Enables of each channel's module: the wide camera's LDOs and GPIO, the
  // tele camera's, the front camera's, and the projector-side camera on the
  // shared LDO and the tele camera's shutdown GPIO.
  static const std::vector<uint16_t> kFeeds[4] = {
      {0x0304, 0x0308, 0x030A, 0x0902}, {0x0305, 0x0307, 0x030C, 0x0904}, {0x0303, 0x0306, 0x0906}, {0x0309, 0x0904}};
  static constexpr uint8_t kIds[4][2] = {{0x02, 0x29}, {0x03, 0x14}, {0x07, 0x39}, {0x97, 0x62}};
  if (withPower_) {
    power_ = std::make_unique<TulvaneChip>();
    Bus(0).Attach(power_.get());
  }
  for (int c = 0; c < 4; ++c) {
    buses_[c] = SensorBus(platform, c);
    // Several modules can share a bus: each has its own address there.
    modules_[c] = std::make_unique<RegisterChip>(uint8_t(kModuleAddress + c), 2);
    modules_[c]->Define(0x0000, kIds[c][0], Access::kReadOnly);
    modules_[c]->Define(0x0001, kIds[c][1], Access::kReadOnly);
    modules_[c]->DefineRange(0x0100, 0x40);
    Bus(buses_[c]).Attach(modules_[c].get());
    if (withPower_) power_->Feed(modules_[c].get(), kFeeds[c]);
  }
  if (withPower_) {
    // The tele camera's core supply (LDO 10) at 1.05 V of the 1.5 V range.
    power_->SetAdc(0x16, 2867);
  }
}

CameraBoard::~CameraBoard() {
  for (int c = 0; c < 4; ++c) Bus(buses_[c]).Detach(modules_[c].get());
  if (withPower_) Bus(0).Detach(power_.get());
}

}  // namespace chips
