// Whole-image parser, seventh layout version: the revision-4 dual header,
// the revision-6 colour block, distortion blocks of revisions 5 and 6 and
// the FPDC coefficients with their CRC-8.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV6.h"

class CNVMParserV7 : public CNVMParserV6 {
 public:
  CNVMParserV7(char const* name, CObject* parent, u8* image, size_t size);
  ~CNVMParserV7() override;

  using CObject::Info;
  int Info() const override;
  int GetABSColorCal(u16* bgA, u16* bgD50, u16* rgA, u16* rgD50) override;
  int GetAFLimits(u16* infDown, u16* macroUp) override;
  int GetAFPeakLimits(u16* infDownPeak, u16* macroUpPeak) override;
  int GetFPDCCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid) override;
  int GetOISCalData(sOisCalData* out) override;
  int GetAPSCalData(sApsCalData* out) override;
  void GetAPSCalFromColorAFCal(sApsCalData* out) override;

 protected:
  u8 overrideColorCal;
  float correctionFactor[4];
  u8 const* pAPSCommonCal;
  u8 const* pDualHeader;
  u8 const* pColorAFCal;
  u8 const* pSphereCal;
};
