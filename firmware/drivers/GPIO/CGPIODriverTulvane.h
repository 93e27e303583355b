// The power-management chip's 26 enable lines (11 GPIO outputs, 15 LDO
// enables) as GPIO lines, and its ADC with per-channel calibration.
#pragma once

#include "bases/CGPIODriver.h"

class CGPIODriverTulvane : public CGPIODriver {
 public:
  using CObject::Info;
  enum : u32 { kLines = 26, kOutputs = 11 };
  enum : u16 { kAdcSelect = 0x4000, kAdcResult = 0x4001, kAdcStatus = 0x415A };
  struct sAdcCal {
    u8 kind;
    i16 offset;
    i16 gain;
  };

  CGPIODriverTulvane(char const* name, CObject* parent, CSMBusController* bus);
  ~CGPIODriverTulvane() override;
  int GpioSet(u32 line, bool level) override;
  int GpioRead(u32 line) override;
  // The voltage channel in the low half and the current channel in the high
  // half (0xFFFF none); 0 for a line without measurements.
  int GetAdcChannel(u32 line) override;
  float GetOutputs(u32 channel) override { return GetOutputs(channel, false); }
  bool GetAdcChannel(u32 line, i32* voltage, i32* current);
  float GetOutputs(u32 channel, bool print);
  // One reading as GetOutputs makes it, false when the ADC gave none (an
  // unsupported channel, a time-out, an invalid or overflowing result).
  bool Measure(u32 channel, bool print, float* value);
  int SpecialFn(unsigned long long code, unsigned long long list, unsigned long long count,
                unsigned long long) override;

  static u16 LineRegister(u32 line);
  static sAdcCal Calibration(u32 channel);
  static float Convert(sAdcCal const& cal, u32 count);

  static CGPIODriverTulvane* instance;

 private:
  void Write(u16 reg, u8 value);
  u8 Read(u16 reg);
  int Read2(u16 reg, u8* bytes, u64 length);
};
