// Whole-image module-memory parser, first layout version: the base of the
// parsers of the older fixed layouts. It holds the distortion and extrinsic
// records its derived parsers fill and the getters' interface. This image
// reads no block of the new-format layout through it (its derived layout
// versions are not part of it), so for such an image every block stays
// absent and the getters answer "no data".
#pragma once

#include "drivers/NVMParser/NVMCalData.h"
#include "drivers/NVMParser/NVMModuleInfo.h"
#include "lumo/CObject.h"

class CNVMParserV1 : public CObject {
 public:
  CNVMParserV1(char const* name, CObject* parent, u8* image, size_t size);
  ~CNVMParserV1() override;

  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
  using CObject::Info;
  int Info() const override;
  virtual void ParseDistCalData();
  virtual void ParseExtBaseCalData();
  virtual void ParseDistChartData(sDistortionChartC3* chart, int index);
  virtual u8 GetRevision();
  virtual u32 GetBuildInfoCameraProject() { return 0; }
  virtual u32 GetBuildInfoProjectVersion() { return 0; }
  virtual u32 GetBuildInfoIntegratorPlantCode() { return 0; }
  virtual u32 GetBuildInfoCameraBuild() { return 0; }
  virtual u32 GetBuildInfoConfigNumber() { return 0; }
  virtual u32 GetBuildInfoIRCF() { return 0; }
  virtual u32 GetBuildInfoSubstrate() { return 0; }
  virtual u32 GetBuildInfoSensor() { return 0; }
  virtual u32 GetBuildInfoActuator() { return 0; }
  virtual u32 GetBuildInfoLens() { return 0; }
  virtual u32 GetBuildInfoDriver() { return 0; }
  virtual u32 GetBuildInfoSphereSensor() { return 0; }
  virtual u32 GetBuildInfoAPS() { return 0; }
  virtual u32 GetBuildInfoFlex() { return 0; }
  virtual u32 GetBuildInfoStiffener() { return 0; }
  virtual u32 GetBuildInfoPPPYWW() { return 0; }
  virtual u32 GetBuildInfoDSSSS() { return 0; }
  virtual u32 GetBuildInfoEEEERX() { return 0; }
  virtual int UpdateModuleBuildInfo(sCImageSensorModuleInfo* info);
  virtual int GetABSColorCal(u16* a, u16* b, u16* c, u16* d) { return 1; }
  virtual int GetAFLimits(u16* infinity, u16* macro) { return 1; }
  virtual int GetAFPeakLimits(u16* a, u16* b, u16* c) { return 1; }
  virtual int GetDualColorReCalData(sDualColorReCalData* out) { return 1; }
  virtual int GetLSC(u8* buffer) { return 1; }
  virtual u8 const* GetFocusPixelGainMap() { return nullptr; }
  virtual u8 const* GetFocusPixelXtalk() { return nullptr; }
  virtual u16 GetFocusPixelXtalkAddress() { return 0; }
  virtual int GetOISCalData(sOisCalData* out) { return 1; }
  virtual int GetAPSCalData(sApsCalData* out) { return 1; }
  virtual int GetDistortionCalData(sDistortionCalData* out);
  virtual int GetExtBaseCalData(sExtBaseCalData* out);
  virtual int GetFPDCCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid);

  static u8 ComputeCRC8(u8 const* data, size_t length, u8 polynomial);
  void CStyleByteMapDump(u8 const* data, int length, char const* title) const;

 protected:
  u8* pNVM;
  u8* pNVMHeader;
  size_t nvmSize;
  u8 const* pDualHeader;
  u8 const* pExtCal;
  u8 const* pDistCal;
  sDistortionCalData distCalData;
  sExtBaseCalData extBaseCalData;
};
