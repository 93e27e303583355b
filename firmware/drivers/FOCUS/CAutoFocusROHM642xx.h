// The ROHM64241, ROHM64742 and ROHM64290 open-loop focus drivers at 0x0C:
// plain 16-bit command words (the 10-bit code in the low bits, the command
// in the high byte), synchronous set-up pairs on leaving standby. The
// ROHM64290 (through its IMX149 and OV5690 module variants) adds a gravity
// window, DAC limiting and a slew profile near both ends.
#pragma once

#include "drivers/FOCUS/CAutoFocusProbe.h"

// Declares the drivers for three focus chips, which share one base interface for moves, standby
// and the transitions between standby and infinity. The first two carry a fixed address; the third
// takes its address through its constructor and is probed through its two derived classes. In that
// third class both move calls meet in the fractional MoveToPosition, and limits, gravity, slew and
// the DAC write have methods and fields of their own.
class CAutoFocusROHM64241 : public CAutoFocusDevice {
 public:
  enum : u16 { kAddress = 0x0C, kMinDac = 96, kMaxDac = 496 };
  CAutoFocusROHM64241(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusROHM64241() override;
  // Static because it runs before a driver exists; it returns the base type, so the caller need
  // not know which chip answered.
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);
  int IDGet() override { return 0x64241; }
  int Standby(bool on) override;
  int MoveToPosition(u16 position) override;
  using CAutoFocusDevice::MoveToPosition;
  int InfinityToStandby(u32* delay) override;
};

class CAutoFocusROHM64742 : public CAutoFocusDevice {
 public:
  enum : u16 { kAddress = 0x0C, kMinDac = 96, kMaxDac = 496 };
  CAutoFocusROHM64742(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusROHM64742() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);
  int IDGet() override { return 0x64742; }
  int Standby(bool on) override;
  int MoveToPosition(u16 position) override;
  using CAutoFocusDevice::MoveToPosition;
  int InfinityToStandby(u32* delay) override;
  u32 InfinityToStandbyDelayGet() override;
  int StandbyToInfinity(u32* delay) override;
  // Leaving standby is reported to take as long as entering it, so a change to
  // InfinityToStandbyDelayGet changes both.
  u32 StandbyToInfinityDelayGet() override { return InfinityToStandbyDelayGet(); }
};

class CAutoFocusROHM64290 : public CAutoFocusDevice {
 public:
  using CObject::Info;
  enum : u16 { kMinDac = 96, kMaxDac = 496 };
  // The class has no address constant: a derived class settles the address and passes it in here.
  CAutoFocusROHM64290(char const* name, CObject* parent, CSMBusController* bus, u16 address);
  ~CAutoFocusROHM64290() override;

  int Info() const override;
  int IDGet() override { return 0x64290; }
  int Standby(bool on) override;
  // A whole position is the fractional move with a fraction of zero, so both overloads take one
  // path.
  int MoveToPosition(u16 position) override { return MoveToPosition(position, 0); }
  int MoveToPosition(u16 position, u32 fraction) override;
  void FocusLimitsSet(u16 low, u16 high) override;
  void NativeFocusLimitsSet(u16 low, u16 high) override;
  void SoftwareSlewRateControlConfigGet(sSlewRateConfig* record, bool towardInfinity) override;
  int InfinityToStandby(u32* delay) override;
  // Same value as kDelayNs in the ROHM64303 driver, about 33.3 ms; StandbyToInfinityDelayGet
  // repeats the number, so change the two together.
  u32 InfinityToStandbyDelayGet() override { return 33333000; }
  int StandbyToInfinity(u32* delay) override;
  u32 StandbyToInfinityDelayGet() override { return 33333000; }
  int UpdateZGravity(float gravity, bool apply) override;
  int FocusISRCEnableSet(bool on) override;
  u32 GetNominalEFL() override { return 0x34CCC; }
  void GetHyperFocalObjectDistance(u32* distance) override;
  // An extra overload, not an override: the focal length comes in as an argument and a second
  // result goes out through product.
  void GetHyperFocalObjectDistance(u32 focalLength, float* product, u32* distance);

  // Virtual, like the next two, so that a module variant can replace how a code is limited, sent
  // or slewed; neither variant below does.
  virtual u16 applyAFDACLimits(u16 code);
  virtual int MoveToDac(u16 code);
  virtual u16 SoftwareSlewRateControl(u16 target);

  void WindowGet(u16* low, u16* high) const;
  void DacLimitsGet(u16* low, u16* high) const;

 protected:
  // Settings of the module variants.
  void VariantSet(bool limiting);
  u8 enableISRC;
  u32 modeSelect;
  float sensitivity, mAPerDac, sfrChartDistanceInf, sfrChartDistanceMacro;
  u16 dacInfDown, dacMacroUp, dacInfDownPeak, dacMacroUpPeak;
  u16 dacLimitInf, dacLimitMac, gravityLimitInf, gravityLimitMac;
  float GravityZ;
  u16 lastTargetDac, dacLimitMargin;
};

// Adds construction and probing alone: its constructor has no address parameter, so it must supply
// the one the base class needs, and all motion is inherited.
class CAutoFocusROHM64290IMX149 : public CAutoFocusROHM64290 {
 public:
  CAutoFocusROHM64290IMX149(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusROHM64290IMX149() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);
};

class CAutoFocusROHM64290OV5690 : public CAutoFocusROHM64290 {
 public:
  CAutoFocusROHM64290OV5690(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusROHM64290OV5690() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);
};
