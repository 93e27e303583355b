// Model of the IMX505 image sensor, the display-link sibling of the IMX405:
// I2C control at 0x20, chip id 0x0000 = 05 05, a 4224 x 3176 pixel array.
// Registers, module memory (6144 bytes behind the page registers), AUX
// bridge, test patterns, temperature, black level and strobe behave as the
// IMX405 model's (imx405.h).
//
// Readout: the column window 0x015C-0x015F (start, end) and the row window
// 0x0164-0x0167 (start, end; rows past the array's last are not read) bound
// what a frame carries: its width is the output width 0x0178 at most the
// window's columns, its height the output height 0x017A at most the
// window's rows; with 0x0170 = 1 (2 x 2 binning) each window counts half.
#pragma once

#include "imx405.h"

namespace chips {

class Imx505 : public Imx405 {
 public:
  static constexpr uint8_t kAddress = 0x20;
  static constexpr uint16_t kArrayWidth = 4224, kArrayHeight = 3176;

  explicit Imx505(uint8_t revision = 1) : Imx405(revision, kAddress, 0x05, 0x05) {}

  uint16_t ColumnStart() const { return Word(0x015C); }
  uint16_t ColumnEnd() const { return Word(0x015E); }
  uint16_t RowStart() const { return Word(0x0164); }
  uint16_t RowEnd() const { return Word(0x0166); }

 protected:
  FrameTiming LatchFrame(SensorFrame& f) override;
};

}  // namespace chips
