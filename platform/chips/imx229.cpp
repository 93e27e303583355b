#include "imx229.h"

#include <cmath>

namespace chips {

Imx229::Imx229() : StreamingSensor(kAddress) {
  DefineAll();
  onWrite = [this](uint16_t reg, uint8_t value) { OnWrite(reg, value); };
}

// The strobe line goes low before the model goes.
Imx229::~Imx229() { Halt(); }

void Imx229::DefineAll() {
  Define(0x0000, 0x02, Access::kReadOnly);  // chip id
  Define(0x0001, 0x29, Access::kReadOnly);
  Define(0x0100, 0x00);                      // mode select
  Define(0x0103, 0x00, Access::kWriteOnly);  // software reset
  DefineRange(0x0110, 0x70);                 // 0x0110..0x017F: bank 0, window, clocks
  DefineRange(0x0210, 0x70);                 // bank 1
  DefineRange(0x0300, 0x40);                 // PLL, strobe
  Define(0x0140, 0x00);                      // temperature
  DefineRange(0x0600, 0x0A);                 // test pattern mode and colours
  DefineRange(0x0620, 8);
  DefineRange(0x3000, 0x10);
  Define(0x30EB, 0);
  DefineRange(0x3200, 0x44);  // OTP control and page window
  DefineRange(0x4540, 1);
  DefineRange(0x4750, 1);
  DefineRange(0x4767, 1);
  DefineRange(0x47B4, 1);
  DefineRange(0x4954, 4);
  DefineRange(0x49A8, 8);
  DefineRange(0x50C0, 4);
  DefineRange(0x5E54, 1);
  DefineRange(0xD01F, 1);
  // Out of reset: 2720 lines of 3448 clocks, full window.
  Set(0x0160, 0x0A);
  Set(0x0161, 0xA0);
  Set(0x0162, 0x0D);
  Set(0x0163, 0x78);
  Set(0x016C, 0x0C);
  Set(0x016D, 0xC0);
  Set(0x016E, 0x09);
  Set(0x016F, 0x98);
  Set(0x015A, 0x0A);
  Set(0x015B, 0x98);
  Set(0x0158, 0x01);
}

uint16_t Imx229::FrameLengthRegister() const { return Word(uint16_t(0x0160 + Bank())); }
uint16_t Imx229::LineLengthRegister() const { return Word(0x0162); }
uint16_t Imx229::CoarseRegister() const { return Word(uint16_t(0x015A + Bank())); }

void Imx229::OnWrite(uint16_t reg, uint8_t value) {
  if (reg == 0x0103 && (value & 1)) {
    Halt();
    Set(0x0100, 0);
    return;
  }
  if (reg == 0x3202 || (reg == 0x3200 && (value & 1))) {
    unsigned page = Value(0x3202);
    bool on = Value(0x3200) & 1;
    for (unsigned i = 0; i < 64; ++i) {
      size_t at = size_t(page) * 64 + i;
      Set(uint16_t(0x3204 + i), on && at < otp.size() ? otp[at] : 0);
    }
    return;
  }
  if (reg == 0x0320 && !(value & 1)) strobe.Disarm();
  if (reg == 0x0100) {
    if ((value & 1) && !streaming_) StartStream();
    if (!(value & 1)) Halt();  // the frame in flight is dropped
  }
}

void Imx229::PowerLoss() {
  Halt();
  RegisterChip::PowerLoss();
  DefineAll();
  sequence_ = 0;
}

void Imx229::StartStream() {
  activeExposure_ = pendingExposure_ = CoarseRegister();
  exposureLine_.assign(extraExposureDelay + 1, activeExposure_);
  gainLine_.assign(extraGainDelay + 1, {Value(uint16_t(0x0157 + Bank())), Word(uint16_t(0x0158 + Bank()))});
  // The first frame starts one line after the mode select.
  StartFrames(LineLengthRegister() / kPixelClock);
}

StreamingSensor::FrameTiming Imx229::LatchFrame(SensorFrame& f) {
  f.frameLength = FrameLengthRegister();
  f.lineLength = LineLengthRegister();
  f.width = OutputWidth();
  f.height = OutputHeight();
  uint8_t code = Value(uint16_t(0x0157 + Bank()));
  uint16_t digital = Word(uint16_t(0x0158 + Bank()));
  if (extraGainDelay != 0) {
    gainLine_.push_back({code, digital});
    while (gainLine_.size() > extraGainDelay + 1) gainLine_.erase(gainLine_.begin());
    code = gainLine_.front().first;
    digital = gainLine_.front().second;
  }
  if (code > 224) code = 224;  // the analogue stage saturates at 8x
  f.analogCode = code;
  f.analogGain = 256.0 / (256.0 - code);
  f.digitalGain = digital / 256.0;
  // The integration latched at the previous frame start ends in this frame.
  activeExposure_ = pendingExposure_;
  pendingExposure_ = CoarseRegister();
  if (extraExposureDelay != 0) {
    exposureLine_.push_back(activeExposure_);
    while (exposureLine_.size() > extraExposureDelay + 1) exposureLine_.erase(exposureLine_.begin());
    activeExposure_ = exposureLine_.front();
  }
  // Binned readout (0x0174 set) puts two output rows in each line period;
  // the coarse integration then counts output rows (half lines), as the
  // driver's mode table has it (line length 1784 of the register's 3568).
  bool const binned = Value(0x0174) != 0;
  uint32_t limit = f.frameLength > 1 ? (binned ? 2u * f.frameLength - 2u : f.frameLength - 1u) : 1u;
  f.exposureLines = activeExposure_ < limit ? activeExposure_ : limit;
  f.lineTimeSeconds = (binned ? f.lineLength / 2.0 : double(f.lineLength)) / kPixelClock;
  f.seed = 0x1229ull << 32 | f.sequence;
  // The test pattern generator (0x0600) replaces the scene: 1 a solid colour
  // (0x0602-0x0608), 2 the colour bars, 4 the PN9 sequence; the fade and
  // the other modes are not drawn (the scene is).
  uint16_t const pattern = Word(0x0600);
  f.patternMode = pattern == 1 || pattern == 2 ? pattern : pattern == 4 ? uint16_t(0x100) : uint16_t(0);
  for (unsigned i = 0; i < 4; ++i) f.patternColour[i] = Word(uint16_t(0x0602 + 2 * i));
  // A frame length of 0 or a line length of 0 stalls the sensor's timing
  // generator; it counts one line per frame instead so time still moves.
  double lines = f.frameLength != 0 ? f.frameLength : 1;
  double lineTime = f.lineLength != 0 ? f.lineLength / kPixelClock : 1.0 / kPixelClock;
  return {lines, lineTime, binned ? f.height / 2.0 : f.height};
}

void Imx229::FrameBegun(SensorFrame const&) {
  strobe.FrameStart((Value(0x0320) & 1) != 0, StrobeWidth());
  // The thermometer converts once a frame while streaming.
  Set(0x0140, TemperatureCode());
}

uint8_t Imx229::TemperatureCode() const {
  // 127 codes over -10 .. 95 degrees, rounded up so that the code's lower
  // bound is the temperature; 0 is no reading.
  double const c = std::ceil((temperatureC + 10.0) * 127.0 / 105.0 - 1e-9);
  return uint8_t(c < 1 ? 1 : c > 127 ? 127 : c);
}

board::Time Imx229::StrobeWidth() const {
  double const unit = Value(0x0322) != 0 ? Value(0x0322) / kInputClock : LineLengthRegister() / kPixelClock;
  return board::Time(Word(0x0334) * unit * 1e9 + 0.5);
}

}  // namespace chips
