// The ISP's own GPIO lines 0-9 (lines 0-2 active low at the pin), which the
// GPIO-switched flash drives. The ISP engine that owns their registers is not
// part of this image yet: the driver answers failure and drives nothing.
#pragma once

#include "bases/CGPIODriver.h"

class CGPIODriverISP : public CGPIODriver {
 public:
  enum : u16 { kLines = 10 };
  CGPIODriverISP(char const* name, CObject* parent);
  ~CGPIODriverISP() override;
  // The driver created last, or null before one is created.
  static CGPIODriverISP* Instance() { return instance; }
  int GpioSet(u32 line, bool level) override;
  int GpioRead(u32 line) override;

 private:
  static CGPIODriverISP* instance;
};
