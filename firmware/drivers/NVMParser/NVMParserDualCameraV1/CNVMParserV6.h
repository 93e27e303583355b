// Whole-image parser, sixth layout version: the revision-3 dual header at
// the header's offset 26 with the extrinsic, distortion, re-calibration and
// colour override blocks it locates.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV5.h"

class CNVMParserV6 : public CNVMParserV5 {
 public:
  CNVMParserV6(char const* name, CObject* parent, u8* image, size_t size);
  ~CNVMParserV6() override;

  using CObject::Info;
  int Info() const override;
  int GetABSColorCal(u16* bgA, u16* bgD50, u16* rgA, u16* rgD50) override;
  int GetAPSCalData(sApsCalData* out) override;

 protected:
  u8 const* pAPSCommonCal;
  u8 const* pDualHeader;
  u8 overrideColorCal;
};
