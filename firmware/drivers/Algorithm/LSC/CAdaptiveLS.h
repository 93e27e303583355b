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
  eALSCOpMode OperationMode() const { return opMode; }
  bool HalfPattern() const { return halfPattern != 0; }
  bool UpdatesSuspended() const { return suspended != 0; }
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

#pragma pack(push, 1)
// One colour's decomposition of the profile library's gain maps: per
// profile a mean plus two basis vectors over the library's nodes.
struct sALS2Decomposition {
  u16 mean[63];  // Q15
  i16 offset;
  u16 scale;
  u16 basis[2][3185];
  i16 coef[2][63];
  u16 coefScale;
};
static_assert(sizeof(sALS2Decomposition) == 13124);

// A library of up to 63 shading profiles of adaptive lens shading 2.
struct sALS2Profile {
  u32 brightHigh, brightLow;
  u16 gainThreshold;
  u16 fullCount;
  u16 candidates1Count;
  u16 candidates1[63];
  u16 candidates2Count;
  u16 candidates2[63];
  sALS2Decomposition red, blue;
  u16 nodeX[65], nodeY[49];
  u16 nodeCountX, nodeCountY;
  u16 profileCount;
  u16 pad;
  u32 posX[63], posY[63];  // 2^27 = 1
};
static_assert(offsetof(sALS2Profile, red) == 268);
static_assert(offsetof(sALS2Profile, blue) == 13392);
static_assert(offsetof(sALS2Profile, nodeX) == 26516);
static_assert(offsetof(sALS2Profile, posX) == 26752);
static_assert(sizeof(sALS2Profile) == 27256);

// The host's profile library: the body 16 bytes into the payload.
struct sCIspCmdChAls2ProfileSet {
  u8 head[16];
  sALS2Profile body;
};
#pragma pack(pop)

// Method 2: red and blue gain maps from a library of shading profiles; the
// profile whose maps make the statistics thumbnail flattest is chosen over a
// few frames and blended in over time.
class CAdaptiveLS2 : public CAdaptiveLS {
 public:
  enum : u32 { kProfiles = 63, kCells = 768, kGridPoints = 3072, kUnityQ15 = 32768 };
  enum : u32 { kSelectIdle = 3, kSelectSearch = 1, kSelectDone = 2 };
  enum : u32 { kApplyRunning = 0, kApplyReset = 1, kApplyFresh = 2 };

  CAdaptiveLS2();
  ~CAdaptiveLS2() override;

  void getALS2state(sALS2state* out) override;
  void SetCameraChannel(u32 channel, u32 calibWidth, u32 calibHeight, u32 stepX, u32 stepY, u32 gridWidth,
                        u32 gridHeight) override;
  int prepareThumbnailGainMaps(u32 thumbWidth, u32 thumbHeight, u32 cellWidth, u32 cellHeight, u8 shiftX, u8 shiftY,
                               u32 scaleX, u32 scaleY) override;
  void ApplyALS2(u32 x, u32 y, i16 profile, sLensShadingProfile* adjusted, float const* redRatio,
                 float const* blueRatio, u8 const* redMask, u8 const* blueMask, bool forced, bool capAtUnity) override;
  void ApplyALS2BaseProfile(i16 profile, sLensShadingProfile* base, bool forced, bool capAtUnity,
                            bool halfColumns) override;
  // A library outside the format (counts or candidates beyond 63, nodes
  // beyond 65 x 49) is refused and the previous one kept.
  void ProfileSet(sCIspCmdChAls2ProfileSet const* profiles) override;
  void getInvThumbMap(float* red, float* blue) override;

  // The filter starts a search with a frame's brightness and gain.
  void StartSearch(u32 brightness, u32 gain);
  u32 SelectionState() const { return selectState; }
  i16 CurrentProfile() const { return current; }
  u8 SearchMode() const { return searchMode; }
  u32 Cells() const { return cellsX * cellsY; }
  // Cell k's centre along x (or y) in the library's (calibration) pixels.
  u16 CellCentre(bool vertical, u32 k) const { return vertical ? (k < 24 ? cellPosY[k] : 0) : (k < 32 ? cellPosX[k] : 0); }
  sALS2Profile const* Library() const { return library; }
  // The smoothed selection point, in the library's selection space.
  float PointX() const { return pointX; }
  float PointY() const { return pointY; }
  u16 ThumbMap(bool blue, u32 p, u32 cell) const { return (blue ? thumbBlue : thumbRed)[p * kCells + cell]; }
  u16 TargetMap(bool blue, u32 i) const { return (blue ? targetBlue : targetRed)[i]; }
  float SmoothedMap(bool blue, u32 i) const { return (blue ? smoothBlue : smoothRed)[i]; }
  double Score(u32 p) const { return score[p]; }
  // The built-in library of a channel (channel 0: nodes over 4096 x 3024).
  static void BuiltInProfile(u32 channel, sALS2Profile* out);
  // Selection among the candidates of the search mode; -1 for none yet.
  i16 determineALSprofile(float x, float y, float const* redRatio, float const* blueRatio, u8 const* redMask,
                          u8 const* blueMask, u32 cells, u8 mode);

 private:
  void calcGainMap(u32 p, u16 const* posX, u32 nx, u16 const* posY, u32 ny, u16* red, u16* blue, u32 stride);
  void ApplyMaps(sLensShadingProfile* pr, bool useTarget, bool capAtUnity, bool halfColumnMaps, bool leftHalfOnly);
  static bool LibraryFits(sALS2Profile const* p);

  sALS2Profile const* library = nullptr;
  sALS2Profile* builtIn = nullptr;  // heap
  bool hostLibrary = false;
  u16 nodeRed[3185], nodeBlue[3185];  // one profile's maps over the library's nodes
  u32 channel = 0;
  u32 calibWidth = 0, calibHeight = 0, lscStepX = 0, lscStepY = 0, lscWidth = 0, lscHeight = 0;
  u16 lscPosX[64] = {}, lscPosY[48] = {};
  u16 cellPosX[32] = {}, cellPosY[24] = {};
  u32 cellsX = 0, cellsY = 0;
  u16* thumbRed = nullptr;  // 63 x 768, heap
  u16* thumbBlue = nullptr;
  u32 keys[8] = {};
  bool keysValid = false;
  i32 nextProfile = 0;
  u16 targetRed[kGridPoints], targetBlue[kGridPoints];
  float smoothRed[kGridPoints], smoothBlue[kGridPoints];
  float pointX = 0, pointY = 0, latchedX = 0, latchedY = 0;
  u16 pointRate = 32, mapWeight = 248;
  float distanceThreshold = 16.0f;
  u32 selectState = kSelectIdle;
  u8 newStats = 0;
  u32 statsBrightness = 0, statsGain = 0;
  bool statsValid = false;
  u32 searchPos = 0;
  double score[kProfiles] = {};
  u8 searchMode = 0;
  i16 current = -1;
  u32 frameCounter = 0;
  u32 applyState = kApplyReset;
  u16 history[16];
  u32 stamps[16] = {};
};
