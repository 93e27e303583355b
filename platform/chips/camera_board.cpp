/*
 * Models the camera wiring of a board: which bus, pins and supply each of four channels has, and
 * what sits in each socket. Static tables pick the wiring by platform number, and the constructor
 * builds the modules, attaches and feeds them, then watches the pin-control block. From then on a
 * pin write reaches PinWritten, which updates the enable of the socketed chip and signals a power
 * loss when its shutdown line falls. Install swaps the chip in a socket while the channel keeps
 * its bus, rail and pins.
 */
#include "camera_board.h"

namespace chips {

int CameraBoard::SensorBus(uint32_t platform, int channel) {
  static constexpr int k160[4] = {0, 0, 2, 2}, kZorvu[4] = {0, 1, 2, 2}, kOther[4] = {1, 0, 2, 3};
  channel &= 3;
  if (platform == 160) return k160[channel];
  if (platform == 161 || platform == 162 || platform == 164) return kZorvu[channel];
  return kOther[channel];
}

namespace {
bool In(uint32_t p, uint32_t lo, uint32_t hi) { return p >= lo && p <= hi; }
}  // namespace

// The pin wiring of the boards: the reset (shutdown) and clock pin of each
// channel, offsets in the pin-control block.
uint32_t CameraBoard::ResetPin(uint32_t p, int channel) {
  // Channels can share a reset pin, as 1, 2 and 3 do at 0x4000 in kA, so one write may reset
  // several modules.
  static constexpr uint32_t kA[4] = {0x4004, 0x4000, 0x4000, 0x4000}, kB[4] = {0x400C, 0x4000, 0x4000, 0x4004},
                            kZ[4] = {0x244, 0x224, 0x248, 0x204}, kH[4] = {0x4000, 0x4004, 0x4014, 0x4018},
                            kT[4] = {0x4000, 0x4014, 0x4014, 0x4018}, kO[4] = {0x204, 0x224, 0x244, 0x264};
  int const c = channel & 3;
  if (p == 44 || p == 45 || In(p, 180, 183)) return kA[c];
  if (In(p, 80, 83) || In(p, 167, 170)) return kB[c];
  if (p == 160 || p == 161 || p == 162 || p == 164) return kZ[c];
  if (p == 194 || p == 195) return kH[c];
  if (p == 196) return kT[c];
  return kO[c];
}

uint32_t CameraBoard::ClockPin(uint32_t p, int channel) {
  // Platforms 160, 161, 162 and 164 have their own reset table but take their clock pins from kO,
  // where channels 2 and 3 share 0x254.
  static constexpr uint32_t kA[4] = {0x200, 0x220, 0x220, 0x240}, kB[4] = {0x200, 0x260, 0x220, 0x240},
                            kH[4] = {0x200, 0x220, 0x240, 0x260}, kO[4] = {0x214, 0x234, 0x254, 0x254};
  int const c = channel & 3;
  if (p == 44 || p == 45 || In(p, 180, 183)) return kA[c];
  if (In(p, 80, 83) || In(p, 167, 170)) return kB[c];
  if (In(p, 194, 196)) return kH[c];
  return kO[c];
}

unsigned CameraBoard::MipiReceiver(uint32_t platform, int channel) {
  static constexpr unsigned kFour[4] = {0, 1, 1, 0};
  channel &= 3;
  return platform == kFourCameraBoard ? kFour[channel] : unsigned(channel) & 1u;
}

uint8_t CameraBoard::VirtualChannel(uint32_t platform, int channel) {
  return platform == kFourCameraBoard && (channel & 3) >= 2 ? 1 : 0;
}

CameraBoard::CameraBoard(uint32_t platform, bool withPowerChip) : platform_(platform), withPower_(withPowerChip) {
  // Enables of each channel's module: the wide camera's LDOs and GPIO, the
  // tele camera's, the front camera's, and the projector-side camera on the
  // shared LDO.
  static const std::vector<uint16_t> kFeeds[4] = {
      {0x0304, 0x0308, 0x030A, 0x0902}, {0x0305, 0x0307, 0x030C, 0x0904}, {0x0303, 0x0306, 0x0906}, {0x0309}};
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
    socket_[c] = modules_[c].get();
    if (withPower_) power_->Feed(modules_[c].get(), kFeeds[c]);
    // The line's state is recorded before the watch starts, so a line that is already low disables
    // the module without counting as a falling edge.
    released_[c] = PinsOn(c);
    ApplyPins(c);
  }
  watch_ = board::WatchWrites(kPinBlock, kPinSpan, [this](uint64_t pa, uint64_t, unsigned) { PinWritten(pa); });
  if (withPower_) {
    // The tele camera's core supply (LDO 10) at 1.05 V of the 1.5 V range.
    power_->SetAdc(0x16, 2867);
    // The projector's supply LDOs, 1.73 mV a count.
    uint16_t const supply = uint16_t(kProjectorSupplyMv / 1.73 + 0.5);
    power_->MeasureLdo(34, 0x030B, supply);
    power_->MeasureLdo(32, 0x030A, supply);
  }
}

CameraBoard::~CameraBoard() {
  // The watch goes first, because its callback reaches into the sockets. An installed chip must
  // still exist here, since it is detached through socket_.
  board::Unwatch(watch_);
  for (int c = 0; c < 4; ++c) {
    Bus(buses_[c]).Detach(socket_[c]);
    Bus(buses_[c]).Detach(modules_[c].get());
  }
  if (withPower_) Bus(0).Detach(power_.get());
}

void CameraBoard::Install(int channel, RegisterChip* chip) {
  int const c = channel & 3;
  RegisterChip* next = chip != nullptr ? chip : modules_[c].get();
  if (next == socket_[c]) return;
  Bus(buses_[c]).Detach(socket_[c]);
  if (withPower_) power_->Refeed(socket_[c], next);
  // PinWritten no longer reaches a chip that has left, so its enable would otherwise stay at
  // whatever the pins last set.
  if (socket_[c] != modules_[c].get()) socket_[c]->enable = true;  // out of the socket: no pins on it
  socket_[c] = next;
  Bus(buses_[c]).Attach(next);
  // The new chip takes the pins as they stand now; released_ belongs to the channel, so it stays
  // valid across the swap.
  ApplyPins(c);
}

std::vector<uint16_t> CameraBoard::ProjectorSupply(uint32_t platform, unsigned supplyMode) {
  // Platform 195 in mode 2 gives 0x030A, which also feeds channel 0's module; the same platform in
  // mode 0 gives 0x030B.
  bool const ownLdo = In(platform, 194, 196) && supplyMode == 2;
  return {uint16_t(ownLdo ? 0x030A : 0x030B), 0x090A};
}

void CameraBoard::FeedProjector(RegisterChip* chip, unsigned supplyMode) {
  if (withPower_) power_->Feed(chip, ProjectorSupply(platform_, supplyMode));
}

void CameraBoard::UnfeedProjector(RegisterChip const* chip) {
  if (withPower_) power_->Unfeed(chip);
}

bool CameraBoard::PinsWired(uint32_t p, int channel) {
  return (channel & 3) != 3 || p == 162 || p == 164 || In(p, 194, 196);
}

bool CameraBoard::PinsOn(int channel) const {
  // Unwired channels count as on, so only their supply decides whether they are powered.
  if (!PinsWired(platform_, channel)) return true;
  uint64_t const reset = board::HostRead(kPinBlock + ResetPin(platform_, channel), 4);
  uint64_t const clock = board::HostRead(kPinBlock + ClockPin(platform_, channel), 4);
  return (reset & 1) != 0 && (clock & 1) == 0;
}

void CameraBoard::ApplyPins(int c) { socket_[c]->enable = PinsOn(c); }

void CameraBoard::PinWritten(uint64_t pa) {
  uint64_t const offset = pa - kPinBlock;
  // The loop goes on after a match because channels can share a pin. Unwired channels are skipped
  // even where the tables give them an offset, so a neighbour's pin leaves them alone.
  for (int c = 0; c < 4; ++c) {
    if (!PinsWired(platform_, c) || (offset != ResetPin(platform_, c) && offset != ClockPin(platform_, c))) continue;
    bool const released = (board::HostRead(kPinBlock + ResetPin(platform_, c), 4) & 1) != 0;
    // The shutdown line pulled low resets the module, as losing its supply does.
    if (released_[c] && !released) socket_[c]->PowerLoss();
    // Saved after the comparison, so a power loss comes once per falling edge and not on repeated
    // writes of a low line. Stopping the clock changes only the enable and causes no power loss
    // here.
    released_[c] = released;
    ApplyPins(c);
  }
}

}  // namespace chips
