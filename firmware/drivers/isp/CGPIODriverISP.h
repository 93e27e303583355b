// The ISP's ten general-purpose lines (lines 0-3 active low), driven as a
// GPIO driver of the device-driver framework; the GPIO-switched flash uses
// it through its singleton. Each line has a register in the ISP's
// sensor-port block at 0x2_122A_8000; lines 2 and 3 share one.
#pragma once

#include "bases/CGPIODriver.h"

class CGPIODriverISP : public CGPIODriver {
 public:
  enum : u16 { kLines = 10 };
  static constexpr u64 kBase = 0x2122A8000ull;
  static constexpr u32 kLineOffset[kLines] = {0x214, 0x234, 0x254, 0x254, 0x204, 0x224, 0x244, 0x264, 0x248, 0x228};

  CGPIODriverISP(char const* name, CObject* parent);
  ~CGPIODriverISP() override;
  // The driver while it exists, else null.
  static CGPIODriverISP* Instance() { return instance; }
  // 1 when driven; -1 for a line that does not exist (nothing is written).
  int GpioSet(u32 line, bool level) override;
  // The line's level; -1 for a line that does not exist.
  int GpioRead(u32 line) override;

 private:
  static CGPIODriverISP* instance;
};
