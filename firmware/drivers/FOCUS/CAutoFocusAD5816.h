// The AD5816 open-loop voice-coil focus driver at 0x0E: a 10-bit DAC code at
// register 0x03, a slew profile near both ends of travel, a DAC window that
// follows gravity, optional DAC limiting and the old-silicon workaround. The
// IMX149 and OV5690 variants differ in their actuator code and lens figures.
#pragma once

#include "drivers/FOCUS/CAutoFocusProbe.h"

class CAutoFocusAD5816 : public CAutoFocusDevice {
 public:
  using CObject::Info;
  enum : u16 { kAddress = 0x0E, kChipId = 0x24, kMinDac = 96, kMaxDac = 1023 };
  enum : u8 { kRegId = 0x00, kRegRevision = 0x01, kRegControl = 0x02, kRegDac = 0x03 };

  CAutoFocusAD5816(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusAD5816() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);

  int Info() const override;
  int IDGet() override { return 0x5816; }
  int Reset() override;
  int Standby(bool on) override;
  int MoveToPosition(u16 position) override { return MoveToPosition(position, 0); }
  int MoveToPosition(u16 position, u32 unused) override;
  void FocusLimitsSet(u16 low, u16 high) override;
  void NativeFocusLimitsSet(u16 low, u16 high) override;
  u32 SettlingTimeGet() override { return 30000; }
  void SoftwareSlewRateControlConfigGet(sSlewRateConfig* record, bool towardInfinity) override;
  int InfinityToStandby(u32* delay) override;
  u32 InfinityToStandbyDelayGet() override;
  int StandbyToInfinity(u32* delay) override;
  u32 StandbyToInfinityDelayGet() override { return InfinityToStandbyDelayGet(); }
  int UpdateZGravity(float gravity, bool apply) override;
  u32 GetNominalEFL() override { return 216268; }
  void GetHyperFocalObjectDistance(u32* focalLength) override;
  // Hyperfocal distance for a 16.16 mm focal length: the circle-of-confusion
  // product and the distance in centimetres with 8 (zero) fraction bits.
  void GetHyperFocalObjectDistance(u32 focalLength, float* product, u32* distance);

  virtual u16 applyAFDACLimits(u16 code);
  virtual int MoveToDac(u16 code);
  virtual u16 SoftwareSlewRateControl(u16 target);

  u8 RevisionGet() const { return revision; }
  u32 OldSiliconGet() const { return oldSilicon; }
  void WindowGet(u16* low, u16* high) const;
  void LimitedLimitsGet(u16* low, u16* high) const;

 protected:
  // Probe steps shared with the variants: the code test and the chip id.
  static bool Found(CSMBusController* bus, sCImageSensorInfo const* info, u16 variantCode);

  u8 revision;
  u32 oldSilicon;
  u16 limitedMin, limitedMax;
  u16 windowMin, windowMax;
  float lastGravity;
  // Lens figures: micrometres per mA, mA per code, chart distances (mm).
  float umPerMa, maPerCode, chartInfinity, chartMacro;
  // Calibration DAC points.
  u16 peakInfinityDown, peakMacroUp, infinityDown, macroUp;
};

class CAutoFocusAD5816IMX149 : public CAutoFocusAD5816 {
 public:
  CAutoFocusAD5816IMX149(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusAD5816IMX149() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);
};

class CAutoFocusAD5816OV5690 : public CAutoFocusAD5816 {
 public:
  CAutoFocusAD5816OV5690(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusAD5816OV5690() override;
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, u32 channel);
};
