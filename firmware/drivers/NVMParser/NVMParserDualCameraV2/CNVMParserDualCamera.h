// Module parser of the block-format module memory: walks the image's
// directory, creates one block reader per kind from the parser lists and
// answers the calibration getters through them. Every block is checked
// against the length of the image it came from before a reader may read it.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"

class CNVMParserDualCamera : public CNVMParserBase {
 public:
  // A new parser that has parsed `nvm` (of `size` bytes), or null when the
  // sensor is not served by this format.
  static CNVMParserDualCamera* IsSupported(char const* name, CObject* parent, u8* nvm, size_t size, u16 sensorID);

  CNVMParserDualCamera(char const* name, CObject* parent, u8* nvm, size_t size);
  ~CNVMParserDualCamera() override;

  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
  using CObject::Info;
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
  u32 GetBuildInfoFlex() override;
  u32 GetBuildInfoStiffener() override;
  u32 GetBuildInfoPPPYWW() override;
  u32 GetBuildInfoDSSSS() override;
  u32 GetBuildInfoEEEERX() override;
  u32 GetBuildInfoSphereSensor() override;
  u32 GetBuildInfoAPS() override;
  int UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) override;
  int GetABSColorCal(u16* a, u16* b, u16* c, u16* d) override;
  int GetAFLimits(u16* infinity, u16* macro) override;
  int GetAFPeakLimits(u16* a, u16* b, u16* c) override;
  int GetLSC(u8* buffer) override;
  int GetLSCRevision(u8* buffer) override;
  u8 const* GetFocusPixelGainMap() override;
  u8 const* GetFocusPixelXtalk() override;
  u16 GetFocusPixelXtalkAddress() override;
  int GetColorCalOverride(u16* a, u16* b, u16* c, u16* d) override;
  int GetDualColorReCalData(sDualColorReCalData* out) override;
  int GetOISCalData(sOisCalData* out) override;
  int GetAPSCalData(sApsCalData* out, eLensApsCalibrationSource source) override;
  int GetDistortionCalData(sDistortionCalData* out) override;
  int GetExtBaseCalData(sExtBaseCalData* out) override;
  int GetFPDCCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid) override;
  u32 GetD50HermitDefectCount() override;
  u32 GetDarkHermitDefectCount() override;
  int GetD50HermitDefecList(u8* buffer) override;
  int GetDarkHermitDefecList(u8* buffer) override;
  int ParseNVMData(u8* nvm, size_t size) override;
  int ParseSyscfgData(u8* copy, size_t size) override;
  int ParseFdrData(u8* copy, size_t size) override;
  virtual int ParseData(u8* image, size_t size);
  virtual void ShowExtBaseData();
  virtual void ShowDistortionData(void const* table, int distance);

  static float Float16ToFloat32(tagRCAM_FLOAT_16 value);
  static float Float24ToFloat32(tagRCAM_FLOAT_24 value);
  static u8 ComputeCRC8(u8 const* data, size_t length, u8 polynomial);

  // Bytes of directory each header revision needs (0: revision unknown).
  static size_t HeaderSize(u8 revision);

 private:
  // One kind: its parser slot and the block it was last given.
  struct sKind;

  CObject* Create(int kind, u8 const* image, size_t size, u16 offset, int headerRevision, int revision);
  CObject* CreateByModule(int kind, u8 const* image, size_t size, u16 offset);
  bool Inside(int kind, size_t size, u16 offset, int headerRevision);
  void BlockStep(int kind, u8* image, size_t size, u16 offset, int headerRevision);
  bool ReplaceStep(int kind, u8* image, size_t size, u16 offset, int headerRevision);
  void DistortionCompletion(int headerRevision, bool created);
  void ParseHeader1(u8* image, size_t size);
  void ParseHeader23(u8* image, size_t size, int revision);
  void ParseHeader4(u8* image, size_t size);
  void FocusPixelTables(u8 const* image, size_t size, u16 gainOffset, u16 xtalkOffset, int skip);
  void SensorCalCorrection(u8* image, size_t field);
  // The u16 directory field at `field` of `header` (one of the header
  // pointers, so the module image), or kNoField when the image ends first.
  enum : u32 { kNoField = 0xFFFFFFFFu };
  u32 HeaderField(u8 const* header, size_t field) const;
  bool IsWide();

 public:
  u8* pHeadr_V1;
  u8* pHeadr_V2;
  u8* pHeadr_V3;
  u8* pHeadr_V4;
  u8 const* pBuildInfo;
  u8 const* pColorAFCal;
  u8 const* pOverrideCal;
  u8 const* pColorShading;
  u8 const* pFPCGainTable;
  u8 const* pFPCXTalkMap;
  u8 const* pSphereCal;
  u8 const* pAPSCommonCal;
  u8 const* pOisZCal;
  u8 const* pDualBuildInfo;
  u8 const* pMultiBuildInfo;
  u8 const* pSphereReCal;
  u8 const* pDualHeader;
  u8 const* pDualColorReCal;
  u8 const* pDistCal;
  u8 const* pExtCal;
  u8 const* pFPDC;
  u8 const* pMultiDPCTagging;
  sDistortionCalData distortionCalData;
  sExtBaseCalData extBaseCalData;
  CNVMParserBuildInfoBase* pNVMParserBuildInfo;
  CNVMParserColorAFCalBase* pNVMParserColorAFCal;
  CNVMParserColorShadingBase* pNVMParserColorShading;
  CNVMParserColorReCalBase* pNVMParserColorReCal;
  CNVMParserAPSComCalBase* pNVMParserAPSComCal;
  CNVMParserAPSComCalBase* pNVMParserAPSSingleCal;
  CObject* pNVMParserOisZCal;
  CNVMParserSphereCalBase* pNVMParserSphereCal;
  CNVMParserDualBuildInfoBase* pNVMParserDualBuildInfo;
  CNVMParserDualBuildInfoBase* pNVMParserMultiBuildInfo;
  CNVMParserSphereReCalBase* pNVMParserSphereReCal;
  CNVMParserDistCalBase* pNVMParserDistCal;
  CNVMParserExtCalBase* pNVMParserExtCal;
  CNVMParserOverrideCalBase* pNVMParserOverrideCal;
  CNVMParserFPDCBase* pNVMParserFPDC;
  CNVMParserMultiDPCTaggingBase* pNVMParserMultiDPCTagging;

  // Byte length of the module image given to IsSupported.
  size_t nvmSize;
  // A distortion or extrinsic block was met by a walk.
  bool distRecorded;
  bool extRecorded;
};
