#include "ov9762.h"

#include <cmath>

namespace chips {

Ov9762::Ov9762() : StreamingSensor(kAddress, world::Bayer::kBGGR) {
  DefineAll();
  onWrite = [this](uint16_t reg, uint8_t value) { OnWrite(reg, value); };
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
