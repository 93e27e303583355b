// Lens-shading profiles: the host's calibration (four Bayer planes of 16-bit
// gains on a coarse grid over the calibration area) re-gridded for the
// current readout, blended by a strength, normalised, and turned into the
// parameter record and interleaved gain table of the ISP's lens-shading
// block. Runs on the caller's task; nothing is locked.
#pragma once

#include <stddef.h>

#include "lumo/lumoHeap.h"
#include "lumo/lumoTypes.h"

// One plane of the calibration (nine u16).
struct sLSCPlaneDescr {
  u16 maxGain;
  u16 stepX, stepY;
  u16 dataOffset;  // u16 units from the gain data
  u16 rowPitch;    // bytes
  u16 originX, originY;
  u16 gridWidth, gridHeight;
};
static_assert(sizeof(sLSCPlaneDescr) == 18);

// The host's calibration payload; planes Gr, R, B, Gb; 8192 is unity gain.
struct sCIspCmdNorrowChLSCConfigure {
  u8 header[12];
  u16 unused0;
  u16 calibWidth, calibHeight;
  sLSCPlaneDescr planes[4];
  u16 unused1;
  u16 data[12288];
};
static_assert(offsetof(sCIspCmdNorrowChLSCConfigure, planes) == 18);
static_assert(offsetof(sCIspCmdNorrowChLSCConfigure, data) == 92);

// The flash calibration: one plane of grid width x grid height at byte 92.
struct sCIspCmdNorrowChFlashLSCConfigure {
  u8 header[12];
  u16 unused0;
  u16 calibWidth, calibHeight;
  sLSCPlaneDescr planes[4];
  u16 unused1;
  u16 data[3072];
};
static_assert(offsetof(sCIspCmdNorrowChFlashLSCConfigure, data) == 92);

// The sensor readout the tables are made for.
struct sLSParamsCropped {
  u32 imageWidth, imageHeight;  // with the unchanged calibration grid
  u32 marginX, marginY;         // full-resolution width = output width + 4 x margin
  u16 shiftX, shiftY;           // binning shifts
  u16 noRegridWidth, noRegridHeight;
  u8 unused0[8];
  u32 outputWidth, outputHeight;
  u32 cropX, cropY, cropWidth, cropHeight;
  u16 unused1;
  u16 unchangedWidth, unchangedHeight;
  u8 binned;
  u8 halfColumnAllowed;
};
static_assert(sizeof(sLSParamsCropped) == 64);

struct sLensShadingProfile {
  enum : u32 { kPlanePoints = 3072 };
  u16 planes[4][kPlanePoints];  // Gr, Gb, R, B; row stride = grid width
  u8 normalised;
  u8 pad0;
  u16 originX, originY;
  u16 stepX, stepY;
  u16 gridWidth, gridHeight;
  u16 coveredColumns, coveredRows;
  u16 offsetXShifted, offsetYShifted;
  u16 stepXShiftedMinus1, stepYShiftedMinus1;
  u8 reserved[6];
  u16* planePointers[4];
  u32 imageWidth, imageHeight;
  u32 offsetX, offsetY;
  u16 shiftX, shiftY;
  u32 minRatio[6];  // 2^29 = 1: R/G, R/B, G/R, G/B, B/R, B/G
  u32 normalisation;
};
static_assert(sizeof(sLensShadingProfile) == 24688);
static_assert(offsetof(sLensShadingProfile, planePointers) == 24608);
static_assert(offsetof(sLensShadingProfile, minRatio) == 24660);

// The hardware parameter record (40 bytes, written byte by byte).
union uLensShadingConfiguration {
  u8 bytes[40];
};

enum eFEFirstPixelType : u32 { kFirstPixelGrR = 0, kFirstPixelRGr = 1, kFirstPixelBGb = 2, kFirstPixelGbB = 3 };
enum eLSNormSelect : u32 { kLSNormAuto = 0, kLSNormPointMax = 1, kLSNormPointMin = 2, kLSNormGlobalMax = 3 };
enum eLSCNormalizationType : u32 { kLSCNormNone = 0, kLSCNormGlobalMax = 1, kLSCNormPointMin = 2, kLSCNormPointMax = 3 };

struct sLensShadingMeta;

class CLensShading {
 public:
  enum : u32 { kMaxColumns = 64, kMaxRows = 48, kPlanePoints = 3072, kCalibrationEntries = 12288, kUnity = 8192 };
  enum : u32 { kTableBytes = 24576 };
  // The calibration's planes in pixel-position order of the 2 x 2 cell.
  struct sLSCoeffs {
    u16 const* c[4];
  };

  CLensShading();
  virtual ~CLensShading();
  static void* operator new(size_t size) noexcept { return _lumoMalloc(size); }
  static void operator delete(void* p) noexcept { _lumoFree(p); }

  virtual int SetLSParamFullImage(sCIspCmdNorrowChLSCConfigure const* cal, bool normalise) = 0;
  virtual int GenerateLSParamFESCroppedImage(sCIspCmdNorrowChLSCConfigure const* cal, sLSParamsCropped const* ro,
                                             bool normalise) = 0;
  virtual int GenerateLSParamFESCroppedImage_flash(sCIspCmdNorrowChFlashLSCConfigure const* cal,
                                                   sLSParamsCropped const* ro, bool normalise) = 0;
  virtual int GetLSParamsCroppedImage(sCIspCmdNorrowChLSCConfigure const* cal, sLSParamsCropped const* ro, bool,
                                      uLensShadingConfiguration* out) = 0;
  virtual int GetLSConfigsFromProfiles(sLensShadingMeta* meta) = 0;
  virtual int GetLSParamsFromProfile(sLensShadingProfile const* profile, uLensShadingConfiguration* out) = 0;

  // The profile for the readout; answers its grid width (0 for a calibration
  // outside the format, which leaves the profile as it was).
  u16 GenerateLSProfile(sCIspCmdNorrowChLSCConfigure const* cal, sLSParamsCropped const* ro, bool normalise, float gain,
                        u16 strength, bool half, sLensShadingProfile* out);
  static void NormalizeAdjustedProfile(sLensShadingProfile* profile, bool split, eLSNormSelect select, bool alternate,
                                       u16* perPoint, eLSCNormalizationType* type);
  static void GetOrderedCoeffs(eFEFirstPixelType type, sCIspCmdNorrowChLSCConfigure const* cal, sLSCoeffs* out);
  // A calibration whose grid and planes fit the format (at most 64 x 48
  // points, every plane within the 12,288 entries).
  static bool CalibrationFits(sCIspCmdNorrowChLSCConfigure const* cal);
  // The bytes of payload a fitting calibration's planes reach (header
  // included); 0 for one outside the format.
  static u32 CalibrationBytes(sCIspCmdNorrowChLSCConfigure const* cal);
  void FlashLSCEnable(bool on) { flashEnable = on; }
  bool FlashLSCEnabled() const { return flashEnable; }

  void SetBaseProfile(sLensShadingProfile const* p);
  void GetBaseProfile(sLensShadingProfile* p) const;
  void SetAdjustedProfile(sLensShadingProfile const* p);
  void GetAdjustedProfile(sLensShadingProfile* p) const;
  // Copies a whole profile and points its planes at its own.
  static void CopyProfile(sLensShadingProfile* to, sLensShadingProfile const* from);
  static u32 TablePitch(u32 gridWidth) { return (4 * gridWidth + 63) / 64 * 64; }

  u8 const* FullImageTable() const { return fullTable; }
  u16 const* CroppedCalibration() const { return cropped; }
  u16 const* CroppedFlash() const { return croppedFlash; }
  u16 CroppedStepX() const { return croppedStepX; }
  u16 CroppedStepY() const { return croppedStepY; }
  u16 FullGridWidth() const { return fullGridWidth; }
  u16 FullGridHeight() const { return fullGridHeight; }

 protected:
  bool flashEnable = true;
  alignas(64) u8 fullTable[kTableBytes];
  sLensShadingProfile base;
  sLensShadingProfile adjusted;
  u16 cropped[kCalibrationEntries];
  u16 croppedFlash[kPlanePoints];
  u16 croppedStepX = 0, croppedStepY = 0;
  u16 fullGridWidth = 0, fullGridHeight = 0;
};

class CLensShadingVano : public CLensShading {
 public:
  CLensShadingVano() = default;
  ~CLensShadingVano() override = default;
  int SetLSParamFullImage(sCIspCmdNorrowChLSCConfigure const* cal, bool normalise) override;
  int GenerateLSParamFESCroppedImage(sCIspCmdNorrowChLSCConfigure const* cal, sLSParamsCropped const* ro,
                                     bool normalise) override;
  int GenerateLSParamFESCroppedImage_flash(sCIspCmdNorrowChFlashLSCConfigure const* cal, sLSParamsCropped const* ro,
                                           bool normalise) override;
  int GetLSParamsCroppedImage(sCIspCmdNorrowChLSCConfigure const* cal, sLSParamsCropped const* ro, bool,
                              uLensShadingConfiguration* out) override;
  int GetLSConfigsFromProfiles(sLensShadingMeta* meta) override;
  int GetLSParamsFromProfile(sLensShadingProfile const* profile, uLensShadingConfiguration* out) override;
};
