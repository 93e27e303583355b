// Block readers: one class per (header generation, block revision). Each
// reads its block in place; kBlockLength is how many bytes it reads.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"

// Build information, generation 1 (block revision 2).
class CNVMParserBuildInfoV2 : public CNVMParserBuildInfoBase {
 public:
  enum { kBlockLength = 28 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserBuildInfoV2(char const* name, CObject* parent, u8 const* block);
  int Info() const override;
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

 protected:
  u8 const* pBuildInfo;
  CObject* pParent;
};

// Build information, generation 2 (block revisions 1 and 2 share a layout).
class CNVMParserBuildInfo_H2V1 : public CNVMParserBuildInfoBase {
 public:
  enum { kBlockLength = 39 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserBuildInfo_H2V1(char const* name, CObject* parent, u8 const* block);
  int Info() const override;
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

 protected:
  static char const* ClassName() { return "CNVMParserBuildInfo_H2V1"; }
  u32 Code(int offset) const { return (u32)(NVMReadU16(pBuildInfo + offset) >> 12); }
  u8 const* pBuildInfo;
  CObject* pParent;
};

// Revision 2 decodes exactly as revision 1.
class CNVMParserBuildInfo_H2V2 : public CNVMParserBuildInfo_H2V1 {
 public:
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserBuildInfo_H2V2(char const* name, CObject* parent, u8 const* block)
      : CNVMParserBuildInfo_H2V1(name, parent, block) {}
};

// Dual (generation 1) and multi-camera build information: the calibration
// posture for the distortion record.
class CNVMParserDualBuildInfoV1 : public CNVMParserDualBuildInfoBase {
 public:
  enum { kBlockLength = 26, kPosture = 25, kConfig = 8 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserDualBuildInfoV1(char const* name, CObject* parent, u8 const* block);
  int Info() const override;
  int ParseDistCalData(sDistortionCalData* out) override;

 protected:
  u8 const* pDualBuildInfo;
  CObject* pParent;
};

class CNVMParserMultiBuildInfo : public CNVMParserDualBuildInfoBase {
 public:
  enum { kConfig = 9 };
  CNVMParserMultiBuildInfo(char const* name, CObject* parent, u8 const* block, int posture);
  int Info() const override;
  int ParseDistCalData(sDistortionCalData* out) override;

 protected:
  u8 const* pMultiBuildInfo;
  CObject* pParent;
  int postureOffset;
};

#define NVM_MULTI_BUILD_INFO(Class, Posture)                                    \
  class Class : public CNVMParserMultiBuildInfo {                               \
   public:                                                                      \
    enum { kBlockLength = (Posture) + 1, kPosture = (Posture) };                \
    static CObject* Create(char const* name, CObject* parent, u8 const* block); \
    Class(char const* name, CObject* parent, u8 const* block)                   \
        : CNVMParserMultiBuildInfo(name, parent, block, Posture) {}             \
  };
NVM_MULTI_BUILD_INFO(CNVMParserMultiBuildInfo_H2V1, 37)
NVM_MULTI_BUILD_INFO(CNVMParserMultiBuildInfo_H2V2, 26)
NVM_MULTI_BUILD_INFO(CNVMParserMultiBuildInfo_H2V3, 48)
NVM_MULTI_BUILD_INFO(CNVMParserMultiBuildInfo_H2V4, 15)
#undef NVM_MULTI_BUILD_INFO

// Dual-camera colour re-calibration.
class CNVMParserColorReCalV3 : public CNVMParserColorReCalBase {
 public:
  enum { kBlockLength = 8, kAERatio = 6 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserColorReCalV3(char const* name, CObject* parent, u8 const* block, int aeRatioOffset = kAERatio);
  int Info() const override;
  int GetDualColorReCalData(sDualColorReCalData* out) override;

 protected:
  u8 const* pDualColorReCal;
  CObject* pParent;
  int aeRatioOffset;
};

// Same record as generation 1; the AE ratio lies at byte 10.
class CNVMParserColorReCal_H2V1 : public CNVMParserColorReCalV3 {
 public:
  enum { kBlockLength = 12, kAERatio = 10 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserColorReCal_H2V1(char const* name, CObject* parent, u8 const* block)
      : CNVMParserColorReCalV3(name, parent, block, kAERatio) {}
};

// Focus-pixel defect-correction coefficients (CRC-8 protected).
class CNVMParserFPDCV1 : public CNVMParserFPDCBase {
 public:
  enum { kBlockLength = 58 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserFPDCV1(char const* name, CObject* parent, u8 const* block, char const* title = nullptr);
  int Info() const override;
  int GetCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid) override;

 protected:
  u8 const* pFPDC;
  CObject* pParent;
  char const* dumpTitle;
};

// Reads as generation 1; only the dump title differs.
class CNVMParserFPDC_H3V1 : public CNVMParserFPDCV1 {
 public:
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserFPDC_H3V1(char const* name, CObject* parent, u8 const* block)
      : CNVMParserFPDCV1(name, parent, block, "  pFPDCInfo_H3V1      %p / %3d\n") {}
};

// Hermit defect lists for D50 light and the dark.
class CNVMParserMultiDPCTagging_H2V1 : public CNVMParserMultiDPCTaggingBase {
 public:
  enum { kBlockLength = 46, kListLength = 19 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserMultiDPCTagging_H2V1(char const* name, CObject* parent, u8 const* block);
  int Info() const override;
  u32 GetD50HermitDefectCount() override;
  u32 GetDarkHermitDefectCount() override;
  int GetD50HermitDefecList(u8* buffer) override;
  int GetDarkHermitDefecList(u8* buffer) override;

 protected:
  u32 Count(int offset) const;
  u8 const* pMultiDPCTagging;
  CObject* pParent;
};
