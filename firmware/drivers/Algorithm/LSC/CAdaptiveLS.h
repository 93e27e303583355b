// Adaptive lens shading: corrects the red (and, for method 2, blue) shading
// of the adjusted profile for the scene's illuminant. Method 1 (this class)
// rebuilds the red plane from four illuminant references, each the
// calibrated red plane times a radial polynomial, blended by the filtered
// colour temperature. Runs on the caller's task; holds no lock.
#pragma once

#include <stddef.h>

#include "drivers/Algorithm/LSC/CLensShading.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoTypes.h"

class CInterpolation;

enum eCIspALSMethod : u32 { kALSMethodReference = 1, kALSMethodThumbnail = 2 };
enum eALSCOpMode : u32 { kALSCOpAll = 0, kALSCOpOuter = 1, kALSCOpInner = 2 };
enum eALSCCCTFilter : u32 { kALSCFilterNone = 0, kALSCFilterRecursive = 1 };
enum eALSTestPattern : u32 { kALSTestPatternOff = 0, kALSTestPatternHalf = 1 };

// The per-frame inputs of the lens-shading filter.
struct sLsConfigMeta {
  u16 gain1, gain2, gain3;  // 256 = 1
  u16 lux;
  u32 brightness;
  u16 cctValid;  // 1 = valid
  u16 captureByte;
  u8 lowLight;
  u8 pad[3];
  u32 crop[4];  // x, y, width, height
};
static_assert(sizeof(sLsConfigMeta) == 36);
static_assert(offsetof(sLsConfigMeta, cctValid) == 12);

struct sALS2state {
  u16 history[16];  // newest first, 0xFFFF none
  u16 stampDiff[16];
  u32 method;
};
static_assert(sizeof(sALS2state) == 68);

struct sCIspCmdChAls2ProfileSet;

class CAdaptiveLS {
 public:
  enum : u32 { kTables = 4, kCoefficients = 4, kRows = 48, kColumns = 64, kDefaultCCT = 4000 };

  CAdaptiveLS();
  virtual ~CAdaptiveLS();
  static void* operator new(size_t size) noexcept { return _lumoMalloc(size); }
  static void operator delete(void* p) noexcept { _lumoFree(p); }

  // Method 2 operations; this class keeps only the method-1 path.
  virtual void getALS2state(sALS2state* out);
  virtual void SetCameraChannel(u32 channel, u32 calibWidth, u32 calibHeight, u32 stepX, u32 stepY, u32 gridWidth,
                                u32 gridHeight) {}
  virtual int prepareThumbnailGainMaps(u32 thumbWidth, u32 thumbHeight, u32 cellWidth, u32 cellHeight, u8 shiftX,
                                       u8 shiftY, u32 scaleX, u32 scaleY) {
    return 0;
  }
  virtual void ApplyALS2(u32 x, u32 y, i16 profile, sLensShadingProfile* adjusted, float const* redRatio,
                         float const* blueRatio, u8 const* redMask, u8 const* blueMask, bool forced, bool capAtUnity) {}
  virtual void ApplyALS2BaseProfile(i16 profile, sLensShadingProfile* base, bool forced, bool capAtUnity,
                                    bool halfColumns) {}
  virtual void ProfileSet(sCIspCmdChAls2ProfileSet const* profiles) {}
  virtual void getInvThumbMap(float* red, float* blue) {}
  virtual void ALSFastmodeEnable(bool on);

  void SetEnable(bool on, eCIspALSMethod method);
  void GetEnable(bool* on) const {
    if (on != nullptr) *on = enabled != 0;
  }
  bool IsEnabled() const { return enabled != 0; }
  eCIspALSMethod Method() const { return method; }
  void SetParamsFullImage(u32 calibWidth, u32 calibHeight);
  void SetParamsCroppedImage(sLSParamsCropped const* ro, sLensShadingProfile const* adjusted);
  // Count values over the reference colour temperatures; a count above 4 is
  // refused (1).
  int SetCCTTableForALS(u8 count, u32 const* values);
  // Table 0-3 and at most four coefficients; anything else is refused (1).
  int SetALSPolynomialTable(u8 table, u8 count, u32 cct, i64 const* coefficients);
  int GetALSPolynomialTable(u8 table, u8* count, u32* cct, i64* coefficients) const;
  void SetALSManualCCT(u32 enable, u32 cct) { manualEnable = enable, manualCCT = cct; }
  void SetALSCOperationMode(eALSCOpMode mode) { opMode = mode; }
  void SetCCTFilter(eALSCCCTFilter f) { cctFilter = f; }
  void SetCCTDeltaThres(u32 t) { deltaThreshold = t; }
  void SetCCTLimits(u32 lower, u32 upper) { lowerLimit = lower, upperLimit = upper; }
  void SetCCTConvSpeed(u32 a, u32 b);
  void EnableHalfALSC(bool on);
  void SuspendALSUpdates(bool on);
  // The colour temperature of a frame; 1 when it was updated.
  int UpdateT(sLsConfigMeta const* meta, u32* cct);
  // Method 1 on the profile's red plane.
  void UpdateALS(u32 cct, sLensShadingProfile* profile);

  u32 CurrentCCT() const { return currentCCT; }
  bool CCTValid() const { return cctValid != 0; }
  bool FastMode() const { return fastMode != 0; }
  u32 Distance(u32 r, u32 c) const { return distance[r][c]; }
  u16 Reference(u32 k, u32 r, u32 c) const { return reference[k][r][c]; }

 protected:
  void BuildDistanceMap();
  void BuildReferences(sLensShadingProfile const* profile);

  CInterpolation* interpolation = nullptr;
  u8 enabled = 0;
  eALSCOpMode opMode = kALSCOpAll;
  eALSCCCTFilter cctFilter = kALSCFilterNone;
  u32 deltaThreshold = 0;
  u32 speed = 255, speedDenominator = 255;
  u32 halfCalibWidth = 0, halfCalibHeight = 0;
  u32 originX = 0, originY = 0, gridWidth = 0, gridHeight = 0, stepX = 0, stepY = 0;
  u32 refCCT[kTables] = {2000, 4000, 6000, 8000};
  i64 poly[kTables][kCoefficients];
  u8 coefficientCount = 4;
  u16 reference[kTables][kRows][kColumns];
  u32 distance[kRows][kColumns];
  u8 resetPending = 0;
  u8 cctValid = 0;
  u32 currentCCT = kDefaultCCT;
  u32 manualEnable = 0, manualCCT = kDefaultCCT;
  u8 halfPattern = 0;
  u32 lowerLimit = 0, upperLimit = 0;
  u8 suspended = 0;
  eCIspALSMethod method = kALSMethodReference;
  u8 fastMode = 0;
};

// Method 2 (statistics-thumbnail correction from a profile library). Not
// built yet: it keeps the method-1 behaviour and corrects nothing by method 2.
class CAdaptiveLS2 : public CAdaptiveLS {
 public:
  CAdaptiveLS2() = default;
  ~CAdaptiveLS2() override = default;
};
