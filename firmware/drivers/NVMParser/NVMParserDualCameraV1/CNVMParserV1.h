// Whole-image module-memory parser, first layout version, and the base of
// the later layout versions (CNVMParserV2 to V7). The image is a header
// with a table of 16-bit block offsets, a dual header at 0x3F0 and the
// blocks. The parser neither copies nor owns the image; it keeps a pointer
// to each block it accepts, decodes the distortion and extrinsic blocks at
// construction and answers the getters from the image.
//
// Every block is checked against the image's length before it is kept: a
// block whose offset, or whose extent as this parser reads it, lies past the
// end is dropped (logged) and its getters answer as for a missing block.
#pragma once

#include "drivers/NVMParser/NVMCalData.h"
#include "drivers/NVMParser/NVMModuleInfo.h"
#include "lumo/CObject.h"

class CNVMParserV1 : public CObject {
 public:
  // Bytes each block kind is read over (from its first byte).
  enum : u32 {
    kHeaderLength = 30,
    kBuildInfoLength = 28,
    kColorAFCalLength = 62,
    kOverrideLength = 14,
    kColorShadingLength = 664,
    kShadingTableOffset = 4,
    kShadingTableLength = 660,
    kFPDCLength = 58,
    kDualHeaderLength = 16,
    kDualCameraLength = 26,
    kDualColorReCalLength = 14,
    kColorOverrideLength = 10,
    kDistCalALength = 417,
    kDistCalBLength = 401,
    kDistCalV5Length = 442,
    kExtCalV1Length = 5,
    kExtCalV2Length = 80,
    kRevisionLength = 1,
    kSphereCalLength = 0x56,    // through the auxiliary coefficients
    kSphereCalV7Length = 0x76,  // through the video end stops
    kFixedDualHeader = 0x3F0,
    kFixedSphereReCal = 0x450,
    kFixedExtCal = 0x45C,
    kDistVersionV1 = 0xC303,
    kDistVersionV2 = 0xC304,
    kDistVersionV3 = 0xC305,
    kExtVersionV1 = 0x9010,
    kExtVersionV2 = 0x9020,
  };

  // Value of SpecialFn's last argument that adds the raw byte maps.
  static constexpr unsigned long long kDumpKey = 0x4E564D4D4F4E4FULL;

  CNVMParserV1(char const* name, CObject* parent, u8* image, size_t size);
  ~CNVMParserV1() override;

  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
  using CObject::Info;
  int Info() const override;
  virtual void ParseDistCalData();
  virtual void ParseExtBaseCalData();
  virtual void ParseDistChartData(sDistortionChartC3* chart, int index);
  virtual u8 GetRevision();
  virtual u32 GetBuildInfoCameraProject();
  virtual u32 GetBuildInfoProjectVersion();
  virtual u32 GetBuildInfoIntegratorPlantCode();
  virtual u32 GetBuildInfoCameraBuild();
  virtual u32 GetBuildInfoConfigNumber();
  virtual u32 GetBuildInfoIRCF();
  virtual u32 GetBuildInfoSubstrate();
  virtual u32 GetBuildInfoSensor();
  virtual u32 GetBuildInfoActuator();
  virtual u32 GetBuildInfoLens();
  virtual u32 GetBuildInfoDriver();
  virtual u32 GetBuildInfoSphereSensor();
  virtual u32 GetBuildInfoAPS();
  virtual u32 GetBuildInfoFlex();
  virtual u32 GetBuildInfoStiffener();
  virtual u32 GetBuildInfoPPPYWW();
  virtual u32 GetBuildInfoDSSSS();
  virtual u32 GetBuildInfoEEEERX();
  virtual int UpdateModuleBuildInfo(sCImageSensorModuleInfo* info);
  // Outputs in this order: B/G under A, B/G under D50, R/G under A, R/G
  // under D50.
  virtual int GetABSColorCal(u16* bgA, u16* bgD50, u16* rgA, u16* rgD50);
  virtual int GetAFLimits(u16* infDown, u16* macroUp);
  virtual int GetAFPeakLimits(u16* infDownPeak, u16* macroUpPeak);
  virtual int GetDualColorReCalData(sDualColorReCalData* out);
  // Copies the 660-byte shading table; 1 when it is flagged present and its
  // CRC-8 matches.
  virtual int GetLSC(u8* destination);
  virtual u8 const* GetFocusPixelGainMap();
  virtual u8 const* GetFocusPixelXtalk();
  virtual u16 GetFocusPixelXtalkAddress();
  // Stabiliser calibration from the calibration and re-calibration blocks;
  // 1 (record untouched) without a calibration block that fits the image.
  virtual int GetOISCalData(sOisCalData* out);
  // Focus-sensor (APS) calibration from the APS block (wide layout for
  // project 23, tele for 24, the resonance alone for others), the
  // stabiliser and distortion blocks and the peak limits; fields the layout
  // does not hold keep what the record held. 0, or 1 when the APS block does
  // not fit the image (nothing of it is read then).
  virtual int GetAPSCalData(sApsCalData* out);
  virtual int GetDistortionCalData(sDistortionCalData* out);
  virtual int GetExtBaseCalData(sExtBaseCalData* out);
  virtual int GetFPDCCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid);

  static u8 ComputeCRC8(u8 const* data, size_t length, u8 polynomial);
  static float Float16ToFloat32(tagRCAM_FLOAT_16 value);
  static float Float24ToFloat32(tagRCAM_FLOAT_24 value);
  static float Fixed8_8ToFloat32(short value);

  void ShowExtBaseData() const;
  void ShowDistortionData(void const* record, int chartDistance) const;
  void CStyleByteMapDump(u8 const* data, int length, char const* title) const;

  // The image length the parser was given (0 for a null image).
  size_t ImageSize() const { return nvmSize; }
  // True for an image of the new format whose header the parser read.
  bool NewFormat() const { return pNVMHeader != nullptr; }

 protected:
  // Image + offset when `length` bytes from there lie inside the image,
  // else null; a block that does not fit is logged with its label.
  u8* Block(u32 offset, u32 length, char const* label) const;
  // The same for a block already located: p when `length` bytes from p
  // lie inside the image.
  u8 const* Fits(u8 const* p, u32 length, char const* label) const;
  // Image + u16 at `field` of the header (or any table inside the image);
  // null for offset 0.
  u8* BlockAt(u8 const* table, u32 field, u32 length, char const* label) const;
  u16 U16At(u8 const* p) const { return (u16)(p[0] | (p[1] << 8)); }
  static int Revision(u8 const* p) { return p != nullptr ? p[0] : -1; }
  static float F16(u8 const* p) { return Float16ToFloat32((tagRCAM_FLOAT_16)(p[0] | (p[1] << 8))); }
  static float F24(u8 const* p) { return Float24ToFloat32((tagRCAM_FLOAT_24)(p[0] | (p[1] << 8) | (p[2] << 16))); }
  static float F32(u8 const* p);
  static double F64(u8 const* p);
  bool WideProject();
  void ParseDistMainB(u8 const* block, sDistortionCalData* record);
  void ParseDistChartB(u8 const* block, sDistortionChartC3* chart, int index);
  void CopyPosture(bool allowed);
  void InfoPointer(char const* label, void const* p, bool revision) const;
  // The stabiliser reader of layout `version` (1, 2, 3, 4 or 7) over the
  // calibration block S, the re-calibration block R and the colour block
  // C (either may be null).
  int ReadOISCal(int version, u8 const* S, u8 const* R, u8 const* C, sOisCalData* out);

  u8* pNVM;
  u8* pNVMHeader;
  size_t nvmSize;
  u8 const* pBuildInfo;
  u8 const* pColorAFCal;
  u8 const* pOverrideColorAFCal;
  u8 const* pColorShading;
  u8 const* pDefectMap;
  u8 const* pFPCGainTable;
  u8 const* pFPCXTalkMap;
  u8 const* pSphereCal;
  u8 const* pAPSWideCal;
  u8 const* pAPSTeleCal;
  u8 const* pDualHeader;
  u8 const* pDualCamera;
  u8 const* pSphereReCal;
  u8 const* pDualColorReCal;
  u8 const* pFPDC;
  u8 const* pDistCal;
  u8 const* pExtCal;
  sDistortionCalData distCalData;
  sExtBaseCalData extBaseCalData;
};
