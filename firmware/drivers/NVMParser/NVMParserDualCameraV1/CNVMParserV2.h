// Whole-image parser, second layout version: its own build-information,
// colour and dual-header pointers (revisions 2 and 3), the four-chart
// distortion layout and the full extrinsic layout. Each getter falls back to
// the first version's when its own block is absent.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV1.h"

class CNVMParserV2 : public CNVMParserV1 {
 public:
  CNVMParserV2(char const* name, CObject* parent, u8* image, size_t size);
  ~CNVMParserV2() override;

  using CObject::Info;
  int Info() const override;
  void ParseDistCalData() override;
  void ParseExtBaseCalData() override;
  void ParseDistChartData(sDistortionChartC3* chart, int index) override;
  u32 GetBuildInfoCameraProject() override;
  u32 GetBuildInfoProjectVersion() override;
  u32 GetBuildInfoIntegratorPlantCode() override;
  u32 GetBuildInfoCameraBuild() override;
  u32 GetBuildInfoConfigNumber() override;
  u32 GetBuildInfoIRCF() override;
  u32 GetBuildInfoSubstrate() override;
  u32 GetBuildInfoActuator() override;
  u32 GetBuildInfoLens() override;
  u32 GetBuildInfoDriver() override;
  u32 GetBuildInfoSphereSensor() override;
  u32 GetBuildInfoAPS() override;
  u32 GetBuildInfoFlex() override;
  u32 GetBuildInfoStiffener() override;
  u32 GetBuildInfoPPPYWW() override;
  u32 GetBuildInfoDSSSS() override;
  u32 GetBuildInfoEEEERX() override;
  int GetABSColorCal(u16* bgA, u16* bgD50, u16* rgA, u16* rgD50) override;
  int GetAFLimits(u16* infDown, u16* macroUp) override;
  int GetAFPeakLimits(u16* infDownPeak, u16* macroUpPeak) override;
  int GetDualColorReCalData(sDualColorReCalData* out) override;
  int GetOISCalData(sOisCalData* out) override;
  int GetAPSCalData(sApsCalData* out) override;

 protected:
  // The APS reader of layout `version` (2, 3, 4, 6 or 7) over the APS block,
  // the stabiliser block and the distortion block (layout B, or the
  // revision-5 layout from version 3 on); either of the last two may be null.
  int ReadAPSCal(int version, u8 const* aps, u8 const* sphere, u8 const* dist, sApsCalData* out);
  // The vcmSag rule of versions 2 and 3 (fit for project 26, else the image's
  // stored sag by camera build).
  void ApsSagByBuild(sApsCalData* out);

  // Same-named members of a later version do not replace the earlier ones:
  // each version's getters read their own and fall back to the base's.
  u8 const* pBuildInfo;
  u8 const* pDualHeader;
  u8 const* pColorAFCal;
  u8 const* pSphereCal;
  u8 const* pAPSCommonCal;
  u8 const* pSphereReCal;
  u8 const* pDualColorReCal;
  u8 const* pDistCal;
};
