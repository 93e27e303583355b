#include "ov9762.h"

#include <cmath>
#include <iterator>

namespace chips {

Ov9762::Ov9762() : StreamingSensor(kAddress, world::Bayer::kBGGR) {
  DefineAll();
  ResetContexts();
  onWrite = [this](uint16_t reg, uint8_t value) { OnWrite(reg, value); };
  onHold = [this](uint16_t reg, uint8_t value) { return OnHold(reg, value); };
}

void Ov9762::PowerLoss() {
  StreamingSensor::PowerLoss();
  ResetContexts();
}

bool Ov9762::InContext(uint16_t reg) {
  return (reg >= 0x0340 && reg <= 0x034F) || reg == 0x0383 || reg == 0x0387 || (reg >= 0x3810 && reg <= 0x3815) ||
         reg == 0x3820 || reg == 0x3821;
}

// Out of reset context 0 is the register map's reset readout, context 1 the
// binned one.
void Ov9762::ResetContexts() {
  for (auto& g : groups_) g.clear();
  openGroup_ = -1;
  launched_.clear();
  selected_ = -1;
  context_ = 0;
  contexts_[0].clear();
  for (uint16_t r = 0x0340; r <= 0x3821; ++r)
    if (InContext(r)) contexts_[0].emplace_back(r, Value(r));
  static std::pair<uint16_t, uint8_t> const kBinned[] = {
      {0x0340, 0x04}, {0x0341, 0x9A}, {0x0342, 0x07}, {0x0343, 0x48}, {0x0344, 0x00}, {0x0345, 0x30},
      {0x0346, 0x00}, {0x0347, 0x00}, {0x0348, 0x05}, {0x0349, 0x2F}, {0x034A, 0x03}, {0x034B, 0xBF},
      {0x034C, 0x02}, {0x034D, 0x80}, {0x034E, 0x01}, {0x034F, 0xE0}, {0x0383, 0x03}, {0x0387, 0x03},
      {0x3810, 0x00}, {0x3811, 0x04}, {0x3812, 0x00}, {0x3813, 0x02}, {0x3814, 0x31}, {0x3815, 0x31},
      {0x3820, 0x01}, {0x3821, 0x01},
  };
  contexts_[1].assign(std::begin(kBinned), std::end(kBinned));
}

// Writes while a group is open are the group's, not the registers'.
bool Ov9762::OnHold(uint16_t reg, uint8_t value) {
  if (reg == 0x3208) {
    GroupControl(value);
    return false;
  }
  if (openGroup_ >= 0) {
    groups_[openGroup_].emplace_back(reg, value);
    return true;
  }
  // Once a context is selected its readout registers take the writes; the
  // registers in force stay until the frame start.
  if (selected_ >= 0 && unsigned(selected_) != context_ && InContext(reg)) {
    for (auto& [r, v] : contexts_[selected_])
      if (r == reg) v = value;
    return true;
  }
  return false;
}

void Ov9762::GroupControl(uint8_t value) {
  unsigned const op = value >> 4, g = value & 0x0F;
  switch (op) {
    case 0x0:  // open: the group's earlier contents are replaced
      if (g < kGroups) {
        groups_[g].clear();
        openGroup_ = int(g);
      }
      break;
    case 0x1:  // close
      if (openGroup_ == int(g)) openGroup_ = -1;
      break;
    case 0xA:  // launch
      if (g < kGroups) {
        if (openGroup_ == int(g)) openGroup_ = -1;
        launched_.push_back(g);
        if (!streaming_) ApplyAtFrameStart();
      }
      break;
    case 0xE:  // select a held readout context
      selected_ = int(value & 1);
      if (!streaming_) ApplyAtFrameStart();
      break;
    default:
      break;
  }
}

void Ov9762::ApplyAtFrameStart() {
  if (selected_ >= 0 && unsigned(selected_) != context_) {
    for (auto& [reg, v] : contexts_[context_]) v = Value(reg);
    context_ = unsigned(selected_);
    for (auto const& [reg, v] : contexts_[context_]) Set(reg, v);
  }
  selected_ = -1;
  for (unsigned g : launched_)
    for (auto const& [reg, v] : groups_[g]) {
      Set(reg, v);
      // Mode select and reset act when written on the bus, not from a group.
      if (reg != 0x0100 && reg != 0x0103) OnWrite(reg, v);
    }
  launched_.clear();
}

void Ov9762::DefineAll() {
  Define(0x0000, 0x97, Access::kReadOnly);  // chip id
  Define(0x0001, 0x62, Access::kReadOnly);
  Define(0x0100, 0x00);                      // mode select
  Define(0x0103, 0x00, Access::kWriteOnly);  // software reset
  DefineRange(0x0300, 4);                    // PLL dividers
  // Out of reset: 1074 lines of 1864 clocks, the full 1376 x 960 window.
  static uint8_t const kTiming[16] = {0x04, 0x32, 0x07, 0x48, 0,    0,    0,    0,
                                      0x05, 0x5F, 0x03, 0xBF, 0x05, 0x60, 0x03, 0xC0};
  for (unsigned i = 0; i < 16; ++i) Define(uint16_t(0x0340 + i), kTiming[i]);
  Define(0x0383, 1);
  Define(0x0387, 1);
  DefineRange(0x3000, 0x100);  // system control, PLL
  Define(0x3091, 0x2B);
  Define(0x30B3, 0x99);
  Define(0x30B4, 0x02);
  Define(0x3208, 0);          // register groups
  DefineRange(0x3500, 0x10);  // exposure and gain
  Define(0x3501, 0x04);
  Define(0x350B, 0x10);
  DefineRange(0x3600, 0x100);  // analogue
  DefineRange(0x3700, 0x100);
  DefineRange(0x3800, 0x100);  // timing
  DefineRange(0x3D00, 0x10);   // OTP window
  Define(0x3D81, 0);
  Define(0x3D84, 0);
  DefineRange(0x4000, 0x100);  // black level
  DefineRange(0x4300, 0x10);
  DefineRange(0x4500, 0x10);
  DefineRange(0x4800, 0x40);  // MIPI
  DefineRange(0x4D00, 0x10);  // temperature sensor
  DefineRange(0x5000, 0x10);
  Define(0x5A80, 0);  // test pattern
}

void Ov9762::OnWrite(uint16_t reg, uint8_t value) {
  if (reg == 0x0103 && (value & 1)) {
    Halt();
    PowerLoss();  // every register to its reset value
    return;
  }
  if (reg == 0x0100) {
    if ((value & 1) && !streaming_) StartStream();
    if (!(value & 1)) Halt();  // the frame in flight is dropped
    return;
  }
  if (reg == 0x3D81 && (value & 1)) {
    // The OTP loads only out of standby; in standby the window reads 0.
    unsigned bank = Value(0x3D84) & 0x3F;
    bool on = Value(0x0100) & 1;
    for (unsigned i = 0; i < 16; ++i) {
      size_t at = size_t(bank) * 16 + i;
      Set(uint16_t(0x3D00 + i), on && at < otp.size() ? otp[at] : 0);
    }
    ++otpBankLoads;
    return;
  }
  if (reg == 0x4D0B && value == 0x80) Convert();
}

void Ov9762::Convert() {
  double t = std::round(temperatureC);
  Set(0x4D0B, uint8_t(t < 0 ? 0 : t > 127 ? 127 : t));
}

void Ov9762::StartStream() {
  Convert();  // the temperature sensor converts once the sensor runs
  activeExposure_ = pendingExposure_ = ExposureRegister() >> 4;
  // The first frame starts one line after the mode select.
  double pclk = PixelClock() > 0 ? PixelClock() : pllStepHz;
  StartFrames(LineLengthRegister() / pclk);
}

StreamingSensor::FrameTiming Ov9762::LatchFrame(SensorFrame& f) {
  ApplyAtFrameStart();
  f.frameLength = FrameLengthRegister();
  f.lineLength = LineLengthRegister();
  f.width = OutputWidth();
  f.height = OutputHeight();
  f.analogCode = Value(0x350B);
  f.analogGain = GainOfCode(f.analogCode);
  f.digitalGain = 1.0;
  f.blackLevel = 16;
  f.bitDepth = 10;
  // The exposure latched at the previous frame start ends in this frame.
  activeExposure_ = pendingExposure_;
  pendingExposure_ = ExposureRegister() >> 4;
  uint32_t limit = f.frameLength > kExposureMargin + 1 ? f.frameLength - kExposureMargin : 1u;
  f.exposureLines = activeExposure_ < limit ? activeExposure_ : limit;
  // A PLL multiplier of 0 stops the clock; the model then counts at one step
  // so that time still moves, as it does for a frame or line length of 0.
  double pclk = PixelClock() > 0 ? PixelClock() : pllStepHz;
  f.lineTimeSeconds = f.lineLength / pclk;
  f.seed = 0x9762ull << 32 | f.sequence;
  double lines = f.frameLength != 0 ? f.frameLength : 1;
  double lineTime = f.lineLength != 0 ? f.lineTimeSeconds : 1.0 / pclk;
  return {lines, lineTime, double(f.height)};
}

}  // namespace chips
