// Model of the IMX229 image sensor behind its I2C address (0x10).
//
// Register map as far as its driver uses it: the chip id at 0x0000 (02 29),
// mode select 0x0100 (1 streams), software reset 0x0103, the two banks of the
// frame-timed registers (coarse integration 0x015A, analogue gain code
// 0x0157, digital gain 0x0158, frame length 0x0160, bank 1 at + 0x100; 0x0150
// selects the bank), line length 0x0162, window 0x0164..0x016F, the PLL and
// timing registers the mode lists write, and the temperature register 0x0140
// (the code of `temperatureC`, converted at each frame start).
//
// While streaming the sensor frames on the board's virtual clock: a frame
// lasts frame length x line length / pixel clock, its readout ends
// (height x line length / pixel clock) after its start. Frame-timed
// registers latch at each frame start: the frame length and gain latched
// there govern that frame; the coarse integration latched there governs the
// frame after it (one frame of exposure delay, as the driver's
// ExposureUpdateDelayGet says). Binned readout (0x0174 set) reads two output
// rows a line period, and its coarse integration counts output rows. Frame start and end go to the attached
// SensorLink (the sensor-interface or receiver model) with the frame's
// parameters.
//
// Strobe output (`strobe`, the line a flash chip follows): enabled by 0x0320
// bit 0, the generator raises the line at the first frame start after it was
// enabled, for 0x0334 (16 bits) units of 0x0322 input-clock periods (12 MHz;
// 0 counts lines of the frame's line length), and lowers it at once when
// 0x0320 is cleared; it fires again only after it was cleared and set.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "streaming_sensor.h"
#include "strobe_line.h"

namespace chips {

class Imx229 : public StreamingSensor {
 public:
  static constexpr uint8_t kAddress = 0x10;
  static constexpr double kPixelClock = 280800000.0;

  Imx229();
  ~Imx229() override;

  void Connect(SensorLink* link, uint8_t virtualChannel = 0) {
    link_ = link;
    virtualChannel_ = virtualChannel;
  }
  // The module's one-time-programmable memory, read through page register
  // 0x3202 and the 64-byte window at 0x3204 once 0x3200 enables it.
  std::vector<uint8_t> otp = std::vector<uint8_t>(768, 0);
  // A sensor variant with longer pipelines: frames of delay added to the
  // exposure (beyond its one frame) and to the gains (beyond none).
  unsigned extraExposureDelay = 0, extraGainDelay = 0;
  // The strobe pin.
  StrobeLine strobe;
  // The die temperature (degrees C) the thermometer at 0x0140 converts at
  // each frame start while streaming: bits 0-6 the code, (code x 105 / 127)
  // - 10 degrees, over -10 .. 95.
  double temperatureC = 40.0;
  uint8_t TemperatureCode() const;
  static constexpr double kInputClock = 12000000.0;

  // The register values a frame would take now (bank in use).
  uint16_t FrameLengthRegister() const;
  uint16_t LineLengthRegister() const;
  uint16_t CoarseRegister() const;
  uint16_t OutputWidth() const { return Word(0x016C); }
  uint16_t OutputHeight() const { return Word(0x016E); }

  // Power lost (its rail, its shutdown line): the frame in flight ends
  // nowhere, no frame follows, every register is back at reset.
  void PowerLoss() override;

 private:
  uint16_t Word(uint16_t reg) const { return uint16_t(Value(reg) << 8 | Value(uint16_t(reg + 1))); }
  uint16_t Bank() const { return (Value(0x0150) & 1) ? 0x100 : 0; }
  void OnWrite(uint16_t reg, uint8_t value);
  void StartStream();
  FrameTiming LatchFrame(SensorFrame& f) override;
  void DefineAll();
  // The strobe generator at each frame start; it goes low with the clock.
  void FrameBegun(SensorFrame const& f) override;
  void Stopped() override { strobe.Halt(); }
  board::Time StrobeWidth() const;

  uint32_t pendingExposure_ = 0;  // latched at the last frame start, used from the next
  uint32_t activeExposure_ = 0;
  std::vector<uint32_t> exposureLine_;                  // latched exposures waiting out the extra delay
  std::vector<std::pair<uint8_t, uint16_t>> gainLine_;  // latched (analogue code, digital word)
};

}  // namespace chips
