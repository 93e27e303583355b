// Module-memory parser of the I65 module: one fixed layout in a tele
// (byte 0 = 20) and a wide (byte 0 = 243) variant with build information,
// a distortion block and an extrinsic block. Everything is parsed at
// construction; an image too short for the layout is not read at all.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV1.h"

class CNVMParserI65V1 : public CNVMParserV1 {
 public:
  enum : u32 {
    kTele = 20,
    kWide = 243,
    kTeleExtrinsic = 1056,
    kWideExtrinsic = 1024,
    kDistortion = 1440,
    kDistortionLength = 498,
    kMinimumSize = kDistortion + kDistortionLength,
    kDistortionVersion = 0xC302,
    kExtrinsicVersion = 0x6550,
  };

  CNVMParserI65V1(char const* name, CObject* parent, u8* image, size_t size);
  ~CNVMParserI65V1() override;

  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
  using CObject::Info;
  int Info() const override;
  void ParseDistCalData() override;
  void ParseExtBaseCalData() override;
  void ParseDistChartData(sDistortionChartC3* chart, int index) override;
  u8 GetRevision() override;
  u32 GetBuildInfoCameraProject() override;
  u32 GetBuildInfoProjectVersion() override;
  u32 GetBuildInfoIntegratorPlantCode() override;
  u32 GetBuildInfoCameraBuild() override;
  u32 GetBuildInfoConfigNumber() override;
  u32 GetBuildInfoIRCF() override;
  u32 GetBuildInfoSubstrate() override;
  u32 GetBuildInfoSensor() override;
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
  int GetABSColorCal(u16*, u16*, u16*, u16*) override { return 0; }
  int GetAFLimits(u16*, u16*) override { return 0; }
  int GetAFPeakLimits(u16*, u16*) override { return 0; }
  int GetLSC(u8*) override { return 0; }
  int GetOISCalData(sOisCalData*) override { return 0; }
  int GetAPSCalData(sApsCalData*) override { return 0; }

  void ShowDistortionData(void const* table, int distance) const;
  void ShowExtBaseData() const;

  // One field of the layout's offset sign-magnitude fixed point: n bytes
  // big-endian, sign bit, k integer bits, 8n-1-k fraction bits, plus c.
  static double DecodeFixed(u8 const* p, int bytes, int integerBits, float constant);

 private:
  bool Tele() const { return pBuildInfo != nullptr && pBuildInfo[0] == kTele; }
  u8 Byte(int offset) const { return pBuildInfo != nullptr ? pBuildInfo[offset] : 0; }

  u8 const* pBuildInfo;
  u8 const* pTeleExtCal;
  u8 const* pWideExtCal;
  u8 const* pDistCalI65;
};
