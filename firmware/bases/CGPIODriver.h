// GPIO expanders and the chips' GPIO blocks: lines set and read, line
// configuration, line interrupts for the configurator's GPIO operations.
#pragma once

#include "bases/CDeviceDriver.h"

typedef void (*GpioLineIsr)(void* context, u32 line);

class CGPIODriver : public CDeviceDriverPeripheral {
 public:
  // The device is told apart by an identifier, not a register base, and its valid lines run from 0
  // to lines - 1.
  CGPIODriver(char const* name, CObject* parent, u32 identifier, u16 lines)
      : CDeviceDriverPeripheral(name, parent, identifier), lineCount(lines), word0(0xFFFF), word1(0xFFFF) {}
  // Reset and GpioResetAll each call an overridable hook with 0, so a driver can supply the work
  // by overriding the hook alone.
  int Reset() override { return GpioReservedA(0); }
  int Standby(bool) override { return 0; }

  virtual int GpioReservedQueryA(u32) { return 0; }
  virtual int GpioResetAll() { return GpioReservedQueryA(0); }
  virtual int GpioReservedA(u32) { return 0; }
  virtual int GpioReservedQueryB(u32) { return 0; }
  virtual int GpioReservedQueryC(u32) { return 0; }
  virtual int Configure(u32, u32) { return 0; }
  // Goes through the virtual Configure, so a driver that overrides just that one serves both
  // calls.
  virtual int ConfigureDefault(u32 line, u32 attribute) { return Configure(line, attribute); }
  virtual int GpioReservedQueryD(u32) { return 1; }
  virtual int GpioReservedQueryE(u32) { return 1; }
  virtual u16 GpioLineCountGet() { return lineCount; }
  virtual bool IsGpioLineValid(u32 line) { return line < lineCount; }
  virtual int GpioSet(u32 line, bool level) = 0;
  virtual int GpioRead(u32 line) = 0;
  virtual int GpioReservedQueryF(u32) { return 0; }
  virtual float GetOutputs(u32) { return 0.0f; }
  virtual int GetAdcChannel(u32) { return 0; }
  // The three interrupt operations answer 1 by default, unlike Configure's 0: a driver without
  // line interrupts reports that nothing was registered, unregistered or cleared.
  virtual int LineIsrRegister(u32, GpioLineIsr, void*) { return 1; }
  virtual int LineIsrUnregister(u32, GpioLineIsr) { return 1; }
  virtual int LineIsrClear(u32) { return 1; }

 protected:
  u16 lineCount;
  u16 word0, word1;
};
