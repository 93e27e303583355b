// A driver of GPIO lines, as the platform configurator and the power supply
// use it: set and read a line, its interrupt hooks and its measurement
// channels. The defaults answer failure.
#pragma once

#include "bases/CDeviceDriver.h"

class CGPIODriver : public CDeviceDriverPeripheral {
 public:
  using CObject::Info;
  CGPIODriver(char const* name, CObject* parent, u32 identifier, u32 lines)
      : CDeviceDriverPeripheral(name, parent, identifier), lineCount(lines) {}
  ~CGPIODriver() override {}

  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  virtual u32 GpioLineCountGet() const { return lineCount; }
  virtual bool IsGpioLineValid(u32 line) const { return line < lineCount; }
  virtual int GpioSet(u32, bool) { return 0; }
  virtual u32 GpioRead(u32) { return 0; }
  virtual int LineIsrRegister(u32, void*) { return 1; }
  virtual int LineIsrUnregister(u32, void*) { return 1; }
  virtual int LineIsrClear(u32) { return 1; }
  virtual bool GetAdcChannel(u32, i32* voltage, i32* current) {
    *voltage = -1;
    *current = -1;
    return false;
  }
  virtual float GetOutputs(u32, bool) { return 0.0f; }
  virtual int GpioReservedQueryB() { return 0; }

 protected:
  u32 lineCount;
};
