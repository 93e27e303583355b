// Whole-image parser, fourth layout version: the revision-3 colour block
// with its per-module correction factors, the revision-3 dual colour
// re-calibration and its own stabiliser pointers.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV3.h"

class CNVMParserV4 : public CNVMParserV3 {
 public:
  CNVMParserV4(char const* name, CObject* parent, u8* image, size_t size);
  ~CNVMParserV4() override;

  using CObject::Info;
  int Info() const override;
  int GetABSColorCal(u16* bgA, u16* bgD50, u16* rgA, u16* rgD50) override;
  int GetAFLimits(u16* infDown, u16* macroUp) override;
  int GetAFPeakLimits(u16* infDownPeak, u16* macroUpPeak) override;
  int GetDualColorReCalData(sDualColorReCalData* out) override;
  int GetOISCalData(sOisCalData* out) override;
  int GetAPSCalData(sApsCalData* out) override;
  void GetAPSCalFromColorAFCal(sApsCalData* out) override;

  // The colour outputs of `block` with the factors of this module: A R/G,
  // A B/G, D50 R/G, D50 B/G.
  void CorrectedColor(u8 const* block, float* factors, u16* bgA, u16* bgD50, u16* rgA, u16* rgD50);

 protected:
  float correctionFactor[4];
  u8 const* pColorAFCal;
  u8 const* pSphereCal;
  u8 const* pAPSCommonCal;
  u8 const* pDualColorReCal;
  u8 const* pSphereReCal;
};
