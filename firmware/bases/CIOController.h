// The base of the bus controllers: five transfer operations every bus
// supplies (a buffer read, a buffer write and writes of 8-, 16- and 32-bit
// values to a 16-bit register).
#pragma once

#include "bases/CDeviceDriver.h"

class CIOController : public CDeviceDriver {
 public:
  CIOController(char const* name, CObject* parent, void* registerBase) : CDeviceDriver(name, parent, registerBase) {}
  ~CIOController() override {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }

  virtual int Read(u16 address, u8 const* subAddress, u64 subLength, u8* buffer, u64 length, u32 timeout) = 0;
  virtual int Write(u16 address, u8 const* subAddress, u64 subLength, u8 const* data, u64 length, u32 timeout) = 0;
  virtual int Write(u16 address, u16 reg, u8 value, u32 timeout) = 0;
  virtual int Write(u16 address, u16 reg, u16 value, u32 timeout) = 0;
  virtual int Write(u16 address, u16 reg, u32 value, u32 timeout) = 0;
};
