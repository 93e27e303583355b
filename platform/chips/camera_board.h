// The camera side of a board: the power-management chip on bus 0 and one
// camera module per channel on the channel's sensor bus, each fed by the
// chip's enables of its channel. The module of channel c answers at 0x10 + c with its id at
// registers 0x0000-0x0001 and keeps 64 registers from 0x0100 while powered.
//
// Each channel's socket is also wired to the ISP's pin-control block: the
// module's shutdown line (its reset pin, bit 0 high releases it) and its
// clock gate (its clock pin, bit 0 high stops the clock). A module is
// powered only while its rail is on, its shutdown line released and its
// clock running; pulling the shutdown line low (or taking the rail away)
// is a power loss: its registers return to reset and a streaming sensor
// stops. The projector-side camera (channel 3) has pins of its own only on
// the boards whose power sequences bring it up by them (162, 164, 194-196);
// elsewhere its shutdown and clock are tied to its supply. A sensor model
// put into a socket (Install) takes the socket's rail and pins in place of
// the board's own module.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tulvane.h"

namespace chips {

class CameraBoard {
 public:
  static constexpr uint8_t kModuleAddress = 0x10;
  // The ISP's pin-control block and the span its sensor pins lie in.
  static constexpr uint64_t kPinBlock = 0x2122A8000ull, kPinSpan = 0x5000;
  // The sensor bus of each channel on the platform (as the boards wire it).
  static int SensorBus(uint32_t platform, int channel);
  // The offsets in the pin-control block of each channel's reset
  // (shutdown) pin and clock pin on the platform.
  static uint32_t ResetPin(uint32_t platform, int channel);
  static uint32_t ClockPin(uint32_t platform, int channel);
  static bool PinsWired(uint32_t platform, int channel);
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
  // Puts `chip` into the channel's socket on its sensor bus, fed by the
  // channel's rail and pins (null: the board's own module again).
  void Install(int channel, RegisterChip* chip);
  // The structured-light projector module's supply: the auxiliary LDO and
  // its GPIO output 0x090A, as the power driver's sequences switch them. The
  // LDO is 0x030B; on platforms 194-196 in supply mode 2 (the mode their
  // boot argument 13 gives the driver) it is 0x030A.
  static std::vector<uint16_t> ProjectorSupply(uint32_t platform, unsigned supplyMode = 0);
  // The power chip's ADC measures both LDOs that can feed it (0x030B on
  // channel 34, 0x030A on channel 32) at this output while they are on.
  static constexpr double kProjectorSupplyMv = 3300.0;
  // Wires a chip of the projector module (attached to its bus by the
  // caller) to that supply: it answers and lights only while the supply is
  // on, and the supply going off is a power loss. The time-of-flight laser
  // module (the laser driver, its protection block, reset companion and
  // EEPROM) has no rail of its own on these boards and is fed the same way.
  // A board without the power chip leaves it powered.
  void FeedProjector(RegisterChip* chip, unsigned supplyMode = 0);
  void UnfeedProjector(RegisterChip const* chip);
  // What sits in the channel's socket now.
  RegisterChip& Socket(int channel) { return *socket_[channel & 3]; }
  // The shutdown line released and the clock running, as the pins stand.
  bool PinsOn(int channel) const;

 private:
  void PinWritten(uint64_t pa);
  void ApplyPins(int channel);

  std::unique_ptr<TulvaneChip> power_;
  std::unique_ptr<RegisterChip> modules_[4];
  RegisterChip* socket_[4] = {};
  bool released_[4] = {};  // shutdown line high, as last seen
  int buses_[4];
  uint32_t platform_;
  bool withPower_;
  uint64_t watch_ = 0;
};

}  // namespace chips
