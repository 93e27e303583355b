// The dual-LED flash through one LM3567 at 0x65 (two current outputs per
// LED): probe, the initialisation table with the board-revision current
// limit, the NTC/IVFM overrides, torch, pre-flash, flashlight, main flash,
// fault flags with the IVFM trip count, and the colour model with this
// chip's coefficients.
#pragma once

#include "bases/CStrobeDriver.h"
#include "drivers/STROBE/CStrobeColorModel.h"

// The inline getters answer from members, without a bus transfer. A name declared in a derived
// class hides every base overload of that name, so an overload added here under a name the base
// also has needs its own using declaration, or callers holding this type lose the base forms.
class CStrobeLM3567 : public CStrobeDriver {
 public:
  using CObject::Info;
  // The interface's own forms stay callable beside this chip's.
  using CStrobeDriver::AdjustMainFlash;
  using CStrobeDriver::Fp2Cpre;
  using CStrobeDriver::GetWhitePointProjector;
  using CStrobeDriver::gStrLookup;
  using CStrobeDriver::LEDColorParamsConfig;
  using CStrobeDriver::LEDFlashlightCurrentLimitSet;
  using CStrobeDriver::LEDIndicatorContrl;
  using CStrobeDriver::LEDLumaParamsConfig;
  using CStrobeDriver::LEDPreFlashCurrentLimitSet;
  using CStrobeDriver::LEDTorchCurrentLimitSet;
  using CStrobeDriver::SetColorMode;
  using CStrobeDriver::SetLEDPerModuleCalibData;
  enum : u16 { kAddress = 0x65 };
  enum : u32 { kMainFlashReference = 0x28000, kLongestFlashMs = 150 };

  static CStrobeDriver* IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long channel);
  CStrobeLM3567(char const* name, CObject* parent, CSMBusController* bus, u8 revision);
  ~CStrobeLM3567() override;

  int Info() const override;
  int IDGet() override { return 0x3567; }
  int Reset() override;
  int Standby(bool enter) override;
  void PowerOn() override;
  void PowerOff() override;
  u8 IsPowerOn() override;

  void SetColorMode(u8 mode, u16 value) override;
  void SetCCT(u16 cct, u32 level) override;
  // Narrows to 16 bits and reuses the stored cctLevel, so the level from an earlier call carries
  // over. A value above 65535 wraps: 70000 arrives as 4464.
  void SetCCT(u32 cct) override { SetCCT(u16(cct), cctLevel); }
  u32 GetCStrMax() override { return flashWord; }
  u32 GetCPreMax() override { return torchWord; }
  // The arguments play no part: the answer is the stored torchWord, the same one GetCPreMax gives.
  u32 Fp2Cpre(u8, u32, u32, u32, u16, u16, u32) override { return torchWord; }
  u32 gStrLookup(u32 torch, u32 flash) override;
  u32 AdjustMainFlash(u16 gain, u32 flash) override;
  void SetTorch(u32 word) override;
  void SetPreFlash(u32 word) override;
  void SetStrobe(u32 word);
  int SetStrobe(u32 word, u32 duration) override;
  void DurationGet(u32* a, u32* b) const override;
  // A fixed ceiling in milliseconds, independent of the duration last passed to SetStrobe.
  u32 DurationGet() override { return kLongestFlashMs; }
  // Ignores its three arguments and runs a full Reset, so calling it also affects torch and flash,
  // not just an indicator.
  void LEDIndicatorContrl(u16, u8, u8) { Reset(); }
  int LEDTorchControl(u32 level);
  // The u32 cast picks the level overload. A plain int would convert equally well to bool or u32,
  // and the call would be ambiguous.
  void LEDTorchControl(bool on) override { LEDTorchControl(u32(on ? 255 : 0)); }
  void LEDTorchLevelControl(u32 level) override { LEDTorchControl(level); }
  void LEDIndividualFlashlightControl(u32 levels);
  // The flag is dropped; both forms end in the one-argument version.
  void LEDIndividualFlashlightControl(u32 levels, bool) override { LEDIndividualFlashlightControl(levels); }
  void LEDConvertStrobeRegisterToCurrents(u32 word, u32* total, u32* led1) override;
  void LEDTorchCurrentsGet(u16* a, u16* b);
  void LEDTorchCurrentsGet(u32* a, u32* b) override;
  u32 StrobeNTCStatusGet() override;
  void SetLEDType(eFlashLEDType type, u16) override { ledType = type; }
  void SetLEDType(u32 type) override { ledType = type; }
  u32 GetLEDType() override { return ledType; }
  void GetWhitePointProjector(u32 word, float* a, float* b, eFlashLEDType* type,
                              sPerModuleLEDCalibData* cal) const override;
  // Reports the software flag torchOn; the chip is not asked.
  u32 TorchOnGet() override { return torchOn ? 1 : 0; }
  u32 LEDPreFlashCurrentLimitSet(u16 kind, u16 v) override;
  u32 LEDMainFlashCurrentLimitSet(u32 kind, u32 v) override;
  u32 LEDTorchCurrentLimitSet(u16 kind, u16 v) override;
  u32 LEDFlashlightCurrentLimitSet(u16 kind, u16 v) override;
  void LEDColorParamsConfig(u16 cctLow, u16 cctHigh, u16 count, void const* table) override;
  void LEDLumaParamsConfig(u16 warmFactor, u16 rows, void const* table) override;
  void SetLEDPerModuleCalibData(u8 const* data, unsigned long size) override;
  // Stores the number and nothing more. Registers already written from the earlier revision stay
  // as they are until something writes them again.
  void DeviceRevisionSet(u8 v) { revision = v; }
  u8 DeviceRevisionGet() const { return revision; }
  u32 IVFMTripCountGet() const { return ivfmTrips; }
  // Reduced to 0 or 1 because the member is a u8, not a bool.
  void TableLockSet(bool on) { tableLock = on ? 1 : 0; }
  u8 ConfigByteGet() const { return configByte; }
  u16 LedFlagsGet() const { return ledFlags; }

  static sStrobeCurrentParams const kModes[2];
  static CStrobeColorModel::sColorEntry const kDefaultColors[61];
  static CStrobeColorModel::sLumaRow const kDefaultLuma[40];

 protected:
  int Put(u8 reg, u32 value, u32 length);
  int Get(u8 reg, u8* buffer, u32 length);
  void UpdateStrobeOverrides();
  u32 TorchCode(float mA) const;
  u32 FlashCode(float mA) const;
  void Light(u32 word, bool preFlash);

  bool torchOn;
  u16 torchLevel;
  u16 ledFlags;  // bit 0 LED 1, bit 1 LED 2
  u16 torchImage;
  u8 configByte, tableLock, revision, colorMode;
  u32 ivfmTrips;
  // torchWord and flashWord are what GetCPreMax and GetCStrMax hand out; the two colour words are
  // held apart from them.
  u32 torchWord, flashWord, colorTorchWord, colorFlashWord;
  u16 cct, cctLevel;
  // One maximum and one scale for each of pre-flash, torch and flashlight. Main flash has no such
  // pair here.
  u32 preFlashMax, preFlashScale, torchMax, torchScale, flashlightMax, flashlightScale;
  eFlashLEDType ledType;
  // Held by value, like the colour model below, so each driver object carries its own calibration
  // and two modules cannot overwrite each other's.
  sPerModuleLEDCalibData ledCalibration;
  CStrobeColorModel model;
};
