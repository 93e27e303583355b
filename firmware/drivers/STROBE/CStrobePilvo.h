// The flash switched by ISP GPIO line 9 (`CStrobePilvo`) and the display
// used as the front flash (`CStrobeDisplay`, which touches the line only on
// platform 162; elsewhere the display flash is handled outside the driver).
#pragma once

#include "bases/CStrobeDriver.h"

class CGPIODriverISP;

class CStrobePilvo : public CStrobeDriver {
 public:
  using CObject::Info;
  // The interface's own forms stay callable beside this chip's.
  using CStrobeDriver::AdjustMainFlash;
  using CStrobeDriver::GetWhitePointProjector;
  using CStrobeDriver::gStrLookup;
  enum : u32 { kLine = 9, kDeviceId = 26 };
  static CStrobeDriver* IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long channel);
  CStrobePilvo(char const* name, CObject* parent, CSMBusController* bus);
  ~CStrobePilvo() override;

  int IDGet() override { return 0xFFC0; }
  int Reset() override;
  int Standby(bool enter) override;
  void PowerOff() override;
  void SetCCT(u16 cct, u32 level) override;
  void SetCCT(u32 cct) override { SetCCT(u16(cct), level); }
  u32 gStrLookup(u32, u32) override;
  u32 AdjustMainFlash(u16, u32) override { return 0; }
  void SetStrobe(u32 word);
  int SetStrobe(u32 word, u32 duration) override;
  void DurationGet(u32* a, u32* b) const override;
  u32 DurationGet() override { return 220; }
  void LEDTorchControl(bool) override {}
  void LEDTorchControl(u32) {}
  void LEDConvertStrobeRegisterToCurrents(u32 word, u32* total, u32* led1) override;
  void SetLEDType(eFlashLEDType type, u16) override { ledType = type; }
  void SetLEDType(u32 type) override { ledType = type; }
  u32 GetLEDType() override { return ledType; }
  void GetWhitePointProjector(u32 word, float* a, float* b, eFlashLEDType* type,
                              sPerModuleLEDCalibData* cal) const override;
  u16 CCTGet() const { return cct; }

 protected:
  void Line(bool high);
  u32 line;
  CGPIODriverISP* gpio;
  u16 cctLowest, cct, cctHighest;
  u32 level;
  eFlashLEDType ledType;
};

class CStrobeDisplay : public CStrobePilvo {
 public:
  static CStrobeDriver* IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long channel);
  CStrobeDisplay(char const* name, CObject* parent, CSMBusController* bus) : CStrobePilvo(name, parent, bus) {}
  ~CStrobeDisplay() override;

  int IDGet() override { return 0xD5FA; }
  int Reset() override;
  int Standby(bool enter) override;
  void PowerOff() override;
  u32 gStrLookup(u32, u32) override { return 256; }
  void SetStrobe(u32 word);
  int SetStrobe(u32 word, u32 duration) override;
  void DurationGet(u32* a, u32* b) const override;
  u32 DurationGet() override { return 0xFFFFFFFF; }
};
