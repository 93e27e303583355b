// The DW9712, DW9717A and DW9718 open-loop focus drivers at 0x0C. The first
// two take one 16-bit word (power-down bit 15, the 10-bit code in bits 13..4,
// a slew mode below); the DW9718 has registers with the code at 0x02.
#pragma once

#include "drivers/FOCUS/CAutoFocusProbe.h"

// Three CAutoFocusDevice drivers of one shape: a static IsAttached, whose signature must stay that
// of AutoFocusProbeFn to fit the probe list, returns a new driver or null, and control then runs
// through the virtual overrides. The DW9712 and DW9718 bring their own stepwise ramps between
// standby and infinity, while the DW9717A leaves those to the base class.
class CAutoFocusDW9712 : public CAutoFocusDevice {
 public:
  // The largest code shifted into place, 496 << 4 = 0x1F00, stays well below the power-down bit.
  enum : u16 { kAddress = 0x0C, kMinDac = 96, kMaxDac = 496, kPowerDown = 0x8000 };
  CAutoFocusDW9712(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusDW9712() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int IDGet() override { return 0x9712; }
  int Standby(bool on) override;
  // An override hides the base's other overloads of the same name, so the using line after it
  // brings them back for callers holding this type.
  int MoveToPosition(u16 position) override;
  using CAutoFocusDevice::MoveToPosition;
  int InfinityToStandby(u32* delay) override;
  u32 InfinityToStandbyDelayGet() override;
  int StandbyToInfinity(u32* delay) override;
  u32 StandbyToInfinityDelayGet() override { return InfinityToStandbyDelayGet(); }
};

class CAutoFocusDW9717A : public CAutoFocusDevice {
 public:
  enum : u16 { kAddress = 0x0C, kMinDac = 96, kMaxDac = 496, kPowerDown = 0x8000, kModeWord = 0x41C0 };
  CAutoFocusDW9717A(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusDW9717A() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  // This id needs 20 bits and would be cut short in a u16.
  int IDGet() override { return 0x9717A; }
  int Standby(bool on) override;
  int MoveToPosition(u16 position) override;
  using CAutoFocusDevice::MoveToPosition;
};

class CAutoFocusDW9718 : public CAutoFocusDevice {
 public:
  // A limit of 1008 needs 10 bits, so the code register is written as two bytes.
  enum : u16 { kAddress = 0x0C, kMinDac = 96, kMaxDac = 1008 };
  enum : u8 { kRegControl = 0x00, kRegMode = 0x01, kRegDac = 0x02, kRegTiming = 0x04, kRegPeriod = 0x05 };
  CAutoFocusDW9718(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusDW9718() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int IDGet() override { return 0x9718; }
  int Reset() override;
  int Standby(bool on) override;
  int MoveToPosition(u16 position) override;
  using CAutoFocusDevice::MoveToPosition;
  u32 SettlingTimeGet() override { return 30000; }
  void SoftwareSlewRateControlConfigGet(sSlewRateConfig* record, bool towardInfinity) override {
    CAutoFocusDevice::SoftwareSlewRateControlConfigGet(record, towardInfinity);
  }
  int InfinityToStandby(u32* delay) override;
  u32 InfinityToStandbyDelayGet() override;
  int StandbyToInfinity(u32* delay) override;
  // Both directions report the estimate computed from focusLow and the step.
  u32 StandbyToInfinityDelayGet() override { return InfinityToStandbyDelayGet(); }
};
