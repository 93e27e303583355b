// Whole-image parser, fifth layout version: the colour override block
// located by the dual header, for projects 25 and 26.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV4.h"

class CNVMParserV5 : public CNVMParserV4 {
 public:
  CNVMParserV5(char const* name, CObject* parent, u8* image, size_t size);
  ~CNVMParserV5() override;

  using CObject::Info;
  int Info() const override;
  int GetABSColorCal(u16* bgA, u16* bgD50, u16* rgA, u16* rgD50) override;

  bool OverrideColorCal() const { return overrideColorCal != 0; }

 protected:
  // The valid colour override block at the dual header's +8, else null.
  u8 const* ColorOverride(u8 const* dualHeader) const;
  // Info lines shared by versions 5 to 7.
  void InfoOverride(bool active) const;

  u8 overrideColorCal;
};
