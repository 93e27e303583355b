// The rear camera's dual-LED flash through one or two LM3566 chips (chip 1 at
// 0x63 on the driver's bus, chip 2 at 0x67 on the second flash bus): probe,
// reset configuration with the NTC and IVFM thresholds, power, standby, fault
// flags, the torch, pre-flash and flashlight sequences, the main flash armed
// for the sensor's strobe signal, and the colour and luminance model that
// turns a colour temperature into the two LEDs' current words.
#pragma once

#include "bases/CStrobeDriver.h"
#include "drivers/STROBE/CStrobeColorModel.h"

// The per-module LED calibration record of both LED flash chips.
bool StrobeCalibrationParse(u8 const* data, unsigned long size, bool nearChecksum, sPerModuleLEDCalibData* cal);

class CStrobeLM3566 : public CStrobeDriver {
 public:
  using CObject::Info;
  // The interface's own forms stay callable beside this chip's.
  using CStrobeDriver::AdjustMainFlash;
  using CStrobeDriver::Fp2Cpre;
  using CStrobeDriver::GetLEDPerModuleCalibData;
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
  enum : u16 { kAddress = 0x63, kSecondAddress = 0x67 };
  enum : u32 {
    kMainFlashReference = 0xF302,  // 100 % of the main-flash maximum
    kFlashCodeLimit = 93,          // 1.1 A per LED
    kTorchCodeLimit = 127,
    kLongestFlashMs = 350,
  };

  static CStrobeDriver* IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long channel);
  CStrobeLM3566(char const* name, CObject* parent, CSMBusController* bus);
  ~CStrobeLM3566() override;

  int Info() const override;
  int IDGet() override { return 0x3566; }
  int Reset() override;
  int Standby(bool enter) override;
  void PowerOn() override;
  void PowerOff() override;

  void SetColorMode(u8 mode, u16 value) override;
  void SetCCT(u16 cct, u32 level) override;
  void SetCCT(u32 cct) override { SetCCT(u16(cct), cctLevel); }
  void MapCCT(u16 cct, u32 level, u32* torch, u32* flash) const { model.MapCCT(cct, level, torch, flash); }
  u32 GetCStrMax() override { return flashWord; }
  u32 GetCPreMax() override { return torchWord; }
  u32 Fp2Cpre(u8, u32, u32, u32, u16, u16, u32) override { return torchWord; }
  u32 gStrLookup(u32 torch, u32 flash) override;
  u32 AdjustMainFlash(u16 gain, u32 flash) override;
  void RegisterToNormalizedLuminance(int mode, u32 word, u16* out) const;
  u32 NormalizedLuminanceToRegister(int mode, u16 const* lum) const;
  void SetTorch(u32 word) override;
  void SetPreFlash(u32 word) override;
  void SetStrobe(u32 word);
  // The interface's form: a flash of `duration` ms; 0 or longer than the
  // chip's safety time-out is refused (1).
  int SetStrobe(u32 word, u32 duration) override;
  void DurationGet(u32* a, u32* b) const override;
  u32 DurationGet() override { return kLongestFlashMs; }
  void LEDIndicatorContrl(u16, u8, u8) { Reset(); }
  int LEDTorchControl(u32 level);
  void LEDTorchControl(bool on) override { LEDTorchControl(u32(on ? 255 : 0)); }
  void LEDTorchLevelControl(u32 level) override { LEDTorchControl(level); }
  void LEDIndividualFlashlightControl(u32 levels);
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
  u32 TorchOnGet() override { return torchOn ? 1 : 0; }
  u32 LEDPreFlashCurrentLimitSet(u16 kind, u16 v) override;
  u32 LEDMainFlashCurrentLimitSet(u32 kind, u32 v) override;
  u32 LEDTorchCurrentLimitSet(u16 kind, u16 v) override;
  u32 LEDFlashlightCurrentLimitSet(u16 kind, u16 v) override;
  void LEDColorParamsConfig(u16 cctLow, u16 cctHigh, u16 count, void const* table) override;
  void LEDLumaParamsConfig(u16 warmFactor, u16 rows, void const* table) override;
  void SetLEDPerModuleCalibData(u8 const* data, unsigned long size) override;
  void GetLEDPerModuleCalibData(sPerModuleLEDCalibData* out) const {
    if (out != nullptr) *out = ledCalibration;
  }

  // State a caller or a test reads.
  u32 ChipCountGet() const { return chipCount; }
  bool PowerOnGet() const { return powerOn != 0; }
  u32 OutputFlagsGet() const { return outputFlags; }
  u16 TorchLevelGet() const { return torchLevel; }
  u32 TorchScaleGet() const { return torchScale; }
  u8 NtcImageGet() const { return ntcImage; }
  u8 IvfmImageGet() const { return ivfmImage; }
  u8 ColorModeGet() const { return colorMode; }
  CStrobeColorModel const& ColorModelGet() const { return model; }

  static sStrobeCurrentParams const kModes[2];
  static CStrobeColorModel::sColorEntry const kDefaultColors[61];
  static CStrobeColorModel::sLumaRow const kDefaultLuma[41];

 protected:
  // One write of 1 or 2 bytes (high byte to the lower register) to chip 1 or 2.
  int Put(u32 chip, u8 reg, u32 value, u32 length);
  int Get(u32 chip, u8 reg, u8* buffer, u32 length);
  u8 IvfmValue(u8 base) const;
  u8 NtcValue(u8 base, bool withOverride, char const* tag);
  u32 TorchCode(float mA, bool overrideCurrent) const;
  u32 FlashCode(float amps) const;
  void Light(char const* tag, u32 word, bool preFlash);
  void WritePhysicalFlashGate(u32 value) const;

  CSMBusController* chip2Bus;
  u32 chipCount;
  bool torchOn;
  u16 torchLevel;
  u32 outputFlags;  // bit 0 chip 1 LED 1, 1 chip 1 LED 2, 2 chip 2 LED 1, 3 chip 2 LED 2
  u8 ntcImage, ivfmImage;
  u32 torchWord, flashWord;
  u16 torchImage[2];
  u8 colorMode;
  u32 colorTorchWord, colorFlashWord;
  u16 cct, cctLevel;
  u32 preFlashMax, preFlashScale, torchMax, torchScale, flashlightMax, flashlightScale;
  eFlashLEDType ledType;
  sPerModuleLEDCalibData ledCalibration;
  CStrobeColorModel model;
};
