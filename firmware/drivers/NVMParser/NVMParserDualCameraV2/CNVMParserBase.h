// Bases of the module-memory parsers: the module parser's interface and one
// base per block kind, with the parser lists that map a block revision to
// the reader class that decodes it.
#pragma once

#include "drivers/NVMParser/NVMCalData.h"
#include "drivers/NVMParser/NVMModuleInfo.h"
#include "lumo/CObject.h"

// Little-endian and big-endian reads at any alignment.
inline u16 NVMReadU16(u8 const* p) { return (u16)(p[0] | (p[1] << 8)); }
inline u32 NVMReadU24(u8 const* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16); }
inline u32 NVMReadU32(u8 const* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }
inline u32 NVMReadBE24(u8 const* p) { return ((u32)p[0] << 16) | ((u32)p[1] << 8) | (u32)p[2]; }
inline u32 NVMReadBE32(u8 const* p) { return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3]; }
float NVMReadF32(u8 const* p);

// One entry of a parser list. The last word holds the number of bytes the
// reader reads from its block: a block that does not hold them inside the
// image gets no reader.
typedef CObject* (*NVMParserCreateFn)(char const* name, CObject* parent, u8 const* block);

struct sNVMParserListEntry {
  NVMParserCreateFn Create;
  u16 moduleId;
  u8 generation;
  u8 revision;
  u32 blockLength;
};
static_assert(sizeof(sNVMParserListEntry) == 16, "parser list entry");

// Module parser interface (the getters sensor drivers call by slot).
class CNVMParserBase : public CObject {
 public:
  CNVMParserBase(char const* name, CObject* parent, u8* nvm);
  ~CNVMParserBase() override;
  using CObject::Info;
  int Info() const override;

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
  virtual u32 GetBuildInfoFlex() { return 0; }
  virtual u32 GetBuildInfoStiffener() { return 0; }
  virtual u32 GetBuildInfoPPPYWW() { return 0; }
  virtual u32 GetBuildInfoDSSSS() { return 0; }
  virtual u32 GetBuildInfoEEEERX() { return 0; }
  virtual u32 GetBuildInfoSphereSensor() { return 0; }
  virtual u32 GetBuildInfoAPS() { return 0; }
  virtual int UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) { return 1; }
  virtual int GetABSColorCal(u16* a, u16* b, u16* c, u16* d) { return 1; }
  virtual int GetAFLimits(u16* infinity, u16* macro) { return 1; }
  virtual int GetAFPeakLimits(u16* a, u16* b, u16* c) { return 1; }
  virtual int GetLSC(u8* buffer) { return 1; }
  virtual int GetLSCRevision(u8* buffer) { return 1; }
  virtual u8 const* GetFocusPixelGainMap() { return nullptr; }
  virtual u8 const* GetFocusPixelXtalk() { return nullptr; }
  virtual u16 GetFocusPixelXtalkAddress() { return 0; }
  virtual int GetColorCalOverride(u16* a, u16* b, u16* c, u16* d) { return 0; }
  virtual int GetDualColorReCalData(sDualColorReCalData* out) { return 1; }
  virtual int GetOISCalData(sOisCalData* out) { return 1; }
  virtual int GetAPSCalData(sApsCalData* out, eLensApsCalibrationSource source) { return 1; }
  virtual int GetDistortionCalData(sDistortionCalData* out) { return 1; }
  virtual int GetExtBaseCalData(sExtBaseCalData* out) { return 1; }
  virtual int GetFPDCCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid);
  virtual u32 GetD50HermitDefectCount() { return 0; }
  virtual u32 GetDarkHermitDefectCount() { return 0; }
  virtual int GetD50HermitDefecList(u8* buffer) = 0;
  virtual int GetDarkHermitDefecList(u8* buffer) = 0;
  virtual int ParseNVMData(u8* nvm, size_t size) = 0;
  virtual int ParseSyscfgData(u8* copy, size_t size) = 0;
  virtual int ParseFdrData(u8* copy, size_t size) = 0;

  // Named byte-array listing, sixteen entries a line.
  void CStyleByteMapDump(u8 const* data, int size, char const* name) const;

  // The module image and its length, for readers that look outside their
  // block.
  u8 const* NVMImage() const { return pNVM; }
  size_t NVMImageSize() const { return nvmLength; }

 protected:
  u8* pNVM;
  size_t nvmLength = 0;
};

// One base per block kind; each holds the block pointer its reader reads.
#define NVM_BLOCK_BASE_MEMBERS(Class)                                                                 \
 public:                                                                                              \
  Class(char const* name, CObject* parent, u8 const* block) : CObject(name, parent), pBlock(block) {} \
  ~Class() override {}                                                                                \
  using CObject::Info;                                                                                \
                                                                                                      \
 protected:                                                                                           \
  u8 const* pBlock;                                                                                   \
                                                                                                      \
 public:

class CNVMParserBuildInfoBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserBuildInfoBase)
  virtual int Valid() { return 1; }
  virtual u32 GetBuildInfoCameraProject() = 0;
  virtual u32 GetBuildInfoProjectVersion() = 0;
  virtual u32 GetBuildInfoIntegratorPlantCode() = 0;
  virtual u32 GetBuildInfoCameraBuild() = 0;
  virtual u32 GetBuildInfoConfigNumber() = 0;
  virtual u32 GetBuildInfoIRCF() = 0;
  virtual u32 GetBuildInfoSubstrate() = 0;
  virtual u32 GetBuildInfoSensor() = 0;
  virtual u32 GetBuildInfoActuator() = 0;
  virtual u32 GetBuildInfoLens() = 0;
  virtual u32 GetBuildInfoDriver() = 0;
  virtual u32 GetBuildInfoSphereSensor() = 0;
  virtual u32 GetBuildInfoAPS() = 0;
  virtual u32 GetBuildInfoFlex() = 0;
  virtual u32 GetBuildInfoStiffener() = 0;
  virtual u32 GetBuildInfoPPPYWW() = 0;
  virtual u32 GetBuildInfoDSSSS() = 0;
  virtual u32 GetBuildInfoEEEERX() = 0;
};

class CNVMParserColorAFCalBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserColorAFCalBase)
  virtual int GetABSColorCal(u16* a, u16* b, u16* c, u16* d) = 0;
  virtual int GetAFLimits(u16* infinity, u16* macro) = 0;
  virtual int GetAFPeakLimits(u16* a, u16* b, u16* c) = 0;
  virtual int GetAPSCalFromColorAFCal(sApsCalData* out) = 0;
  virtual int GetOISCalFromColorAFCal(sOisCalData* out) = 0;
};

class CNVMParserColorReCalBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserColorReCalBase)
  virtual int Valid() { return 1; }
  virtual int GetDualColorReCalData(sDualColorReCalData* out) = 0;
};

class CNVMParserColorShadingBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserColorShadingBase)
  virtual int GetLSC(u8* buffer) = 0;
  virtual int GetLSCRevision(u8* buffer) = 0;
  // Bytes of the image from the block on: the grid size comes from the
  // block itself, so the reader checks it against this.
  void BlockLimitSet(size_t bytes) { blockLimit = bytes; }

 protected:
  size_t blockLimit = 0;

 public:
};

class CNVMParserAPSComCalBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserAPSComCalBase)
  virtual int Valid() { return 1; }
  virtual int GetAPSCalData(sApsCalData* out) = 0;
};

class CNVMParserDistCalBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserDistCalBase)
  virtual int Valid() { return 1; }
  virtual int ParseDistCalData(sDistortionCalData* out) = 0;
  virtual int ParseDistChartData(sDistortionChartC3* out, int chart) = 0;
  virtual int GetAPSCalData(sApsCalData* out) = 0;
  void ModelNumberSet(u8 model) { modelNumber = model; }
  u8 ModelNumberGet() const { return modelNumber; }

 protected:
  u8 modelNumber = 0;
};

class CNVMParserDualBuildInfoBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserDualBuildInfoBase)
  virtual int Valid() { return 1; }
  virtual int ParseDistCalData(sDistortionCalData* out) = 0;
};

class CNVMParserExtCalBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserExtCalBase)
  struct Coordinate3D {
    double x, y, z;
  };
  virtual int Valid() { return 1; }
  virtual void ParseExtBaseCalData(sExtBaseCalData* out) = 0;
  virtual int GetAPSCalData(sApsCalData* out) = 0;
  virtual u8 GetModelNumber() { return 0; }
  virtual void PrintData() {}
  virtual int GetBlockLength() { return 0; }
  // Re-expresses a translation and a rotation (degrees) given in the
  // coordinates of distortion model `model` in those of model 3; returns 3.
  u8 CoordinateConvertByModel(u8 model, Coordinate3D& translation, Coordinate3D& rotation);
  static void Euler2Rot(Coordinate3D const& angles, double out[3][3]);
};

class CNVMParserOverrideCalBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserOverrideCalBase)
  virtual int GetColorCalOverride(u16* a, u16* b, u16* c, u16* d) = 0;
};

class CNVMParserSphereCalBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserSphereCalBase)
  struct AlignmentDetectParams {
    float hallAngleDeg[2];
    float driveAngleDeg[2];
    float alignedFactor[2];
    float swappedFactor[2];
  };
  // One value per corner: +X, -X, +Y, -Y.
  struct QuadParams {
    float v[4];
  };
  // Sets the Hall-to-drive alignment: swap, signs and factors.
  virtual void DetectHxBxAlignment(AlignmentDetectParams const& p);
  virtual int GetOISCalData(sOisCalData* out, float fudge) = 0;
  virtual int GetAPSCalData(sApsCalData* out) = 0;
  // (y, x) when the Hall axes are swapped, else (x, y); with signs applied
  // when asked.
  void CheckHxSignFlip(float out[2], float x, float y, bool applySign) const;
  void CheckHxSignFlip(int out[2], int x, int y, bool applySign) const;
  // End stops from the Hall readings at the four corners (micrometres x256).
  void ComputeHardStop(sOisCalData const& cal, u8 iterations, bool clamped, int limit, float const centre[2],
                       QuadParams const offsets[2], QuadParams xs, QuadParams ys, QuadParams& out) const;

 protected:
  bool hallSwap = false;
  i8 signX = 0;
  i8 signY = 0;
  float hxBxFactor[2] = {0.0f, 0.0f};

 public:
};

class CNVMParserSphereReCalBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserSphereReCalBase)
  virtual int Valid() { return 1; }
  virtual int GetOISCalData(sOisCalData* out, CNVMParserSphereCalBase* sphere) = 0;
  virtual int GetAPSCalData(sApsCalData* out) = 0;
  virtual float GetFudgeFactor() const = 0;
};

class CNVMParserFPDCBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserFPDCBase)
  virtual int GetCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid) = 0;
};

class CNVMParserMultiDPCTaggingBase : public CObject {
  NVM_BLOCK_BASE_MEMBERS(CNVMParserMultiDPCTaggingBase)
  virtual int Valid() { return 1; }
  virtual u32 GetD50HermitDefectCount() = 0;
  virtual u32 GetDarkHermitDefectCount() = 0;
  virtual int GetD50HermitDefecList(u8* buffer) = 0;
  virtual int GetDarkHermitDefecList(u8* buffer) = 0;
};

#undef NVM_BLOCK_BASE_MEMBERS

// Block selection by header-revision-4 module identity; null when no entry
// matches. The block must hold the entry's length within `available` bytes.
CObject* CreateParserByModule(CObject* moduleParser, char const* shortName, u16 moduleId, u8 generation, u8 revision,
                              sNVMParserListEntry const* list, int count, u8 const* block, size_t available);
