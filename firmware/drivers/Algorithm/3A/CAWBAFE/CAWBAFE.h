// The per-channel auto-white-balance core: from a frame's front-end
// statistics it builds a 32 x 32 log-chroma histogram, estimates the white
// point inside the lux-dependent illuminant polygon, damps it over time and
// turns it into white-balance gains (4.12), a colour temperature and a
// colour-correction matrix (4096 = 1.0). Pure computation on the filter's
// task: nothing blocks and nothing allocates after construction.
#pragma once

#include <string.h>

#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFEFDAssist.h"
#include "drivers/Algorithm/3A/CAWBAFE/CDualLEDsWhitePointProjector.h"
#include "filters/FESTAT/FEStatAWBRecords.h"
#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

struct sCIspMetaDataSharedAWB;
struct SensorConfigAWBParams;
struct sSlaveCameraAWBParam;
struct sSlaveCameraColorConfig;
struct sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry;

enum eAWBScheme : u32 { kAWBSchemeAuto = 1, kAWBSchemeGreyWorld = 2, kAWBSchemeNeutralTarget = 3, kAWBSchemeManual = 4 };
enum eAWBColorspace : u32 { kAWBColorspaceSRGB = 0, kAWBColorspaceP3 = 1, kAWBColorspaceRec2020 = 2 };
// What the three floats handed to GetBinIndices are.
enum eAWBStatState : u32 {
  kAWBStateGains = 0,  // gains R, G, B
  kAWBStateRGB = 1,    // channel means R, G, B
  kAWBStateRYB = 2,    // R, luma, B
  kAWBStateLog = 3,    // log values of R, luma, B
  kAWBStateRotated = 4 // rotated log chroma X', Y' in the second and third places
};

// A piecewise-linear tuning curve: n nodes, x ascending, y in 1/256.
struct sTuningCurvePoint {
  u32 n;
  u32 x[8];
  u32 y[8];
};

struct sAWBXToCCTEntry {
  u16 x, y, cct;  // x, y in 8.8 bins
};

struct sAWBPoint {
  i16 x, y;  // 8.8 bins
};

struct sAWBInternalParams {
  u16 lux;
  u8 statsValid;
  u8 insufficient;
  float sceneHintWeight;
  float mix;
  float tint;
  float face;
  float residualX, residualY;
  float statsX, statsY;
  float finalX, finalY;
};

// What a flash-transition frame's scene lux is estimated from: the
// exposure and gain chain that capture applied to the frame, so that the
// tile sums can be brought back to scene light. Frames without it (valid 0)
// keep the lux of the frame before.
struct sAWBSceneLuxInput {
  u8 valid;
  u32 exposureFactor;              // E
  u16 captureGainR, captureGainB;  // capture's white-balance gains
  u16 digitalGain, ispGain;
  u16 channelGain[3];  // R, G, B, 2.14
  u32 shift, factor;   // s, K
  u64 time;            // T
  u16 scale;           // F, 8.8
};

// The frame's values the core reads, taken by the filter from the frame
// metadata.
struct sAWBFrameInput {
  u16 lux[3];            // scene lux, lower and upper percentile
  u16 gain[3];           // gain factors g1..g3, 8.8
  u32 exposureTime;      // t of the start-up exposure product
  u32 exposureIndex;
  u32 exposureValue;     // e and its limit, for the low-light desaturation
  u32 exposureLimit;
  u8 skipStartup;
  u8 handedWP;           // a white point handed in (flash capture)
  float handedX, handedY, handedWeight;
  u8 flashMatch, statsMasterFrame, masterFrame;
  sAWBSceneLuxInput luxEstimate;
  // Copied into the result's frame flags and frame word.
  u32 frameWord;
  u8 captureFlag, captureFlags3, flashFlag;
  u16 captureWord;
};

// The white-balance result record (a buffer of the "AWBMETADATA1" pool).
struct sAWBMetaData {
  u16 kind;  // 5
  u16 gains[4];
  u16 calGains[4];
  u16 normGains[4];
  u16 normRatio;
  u16 unity;
  u32 manualGainArg4, manualCCTArg2;
  u32 colorSpace;
  u8 skinGainsValid;
  u16 skinGains[4];
  u8 flashMatched;
  u32 flashWeightBits;
  u16 flashGains[4];
  u8 hostRecordPresent;
  u16 ccm[9];
  u32 cct;
  u16 displayCct;
  u16 calR, calB;
  u16 stable;
  u8 insufficient;
  u16 tileHistogramMode;
  u16 gains2[3];
  u32 lux[3];
  u32 flashArgs[3];
  u32 rawMeans[4];
  u16 statsValid;
  i16 darkTileBlend, ccmDesat;
  u16 faceMode;
  i32 faceValue;
  u32 faceEntry[4];
  u16 greyWorldGains[3];
  u16 cctRGB[3];
  u16 frameFlags;
  i32 statsWPx, statsWPy;
  u8 reserved;
  u32 frameWord;
  u16 calBias[4];
};
static_assert(sizeof(sAWBMetaData) <= 912);

class CAWBAFE : public CObject {
 public:
  enum : u32 { kBins = 32, kLuxNodes = 6, kCounterThreshold = 16, kCounterMax = 18 };

  CAWBAFE(char const* name, CObject* parent);
  ~CAWBAFE() override;
  // Whether construction got its projector, face assist and face records.
  bool Ready() const { return projector != nullptr && fdAssist != nullptr && fd != nullptr && InTree(); }

  int Info() const override;
  virtual int ComputeAWBGains(u16 lux, u16 gain);
  virtual void ComputeAWBGainsCore(u32 const* histogram, sAWBPoint const (*polygon)[5], sAWBInternalParams* ip);
  virtual void ComputeAWBChromaHistogram(u16 lux, u16 gain);
  virtual u32 ComputeChromaHistfromTile();
  virtual void InitialReset(bool tileHistogram);
  virtual void MinimalReset();
  virtual void Process(sAWBFrameInput const* meta);
  // The result record and, when `host` is given, the host's white-balance
  // section.
  virtual void GetMetaData(sAWBMetaData* out, sCIspMetaDataSharedAWB* host = nullptr);
  // Copies a result into the reprocessing words of a host metadata record of
  // `recordSize` bytes; -1 (nothing written) when the record holds no
  // reprocessing section or its offset does not fit the record.
  static int GetHostMetaData4Reprocess(sAWBMetaData const* m, void* record, u32 recordSize);
  // Gains, matrix and flash weight of a flash frame: a the flash's drive
  // level (0..1), b the first LED's share of the current (0..1).
  virtual void ProjectFlashWP(float a, float b, eFlashLEDType type, sPerModuleLEDCalibData const* cal);
  // Slave-camera colour matching: only the matching core does it; this one
  // makes no entry and takes no model (-1).
  virtual void ProcessMatchSlaveAWB(u8 /*slave*/, SensorConfigAWBParams* /*P*/, sSlaveCameraAWBParam* /*E*/,
                                    sCIspMetaDataSharedAWB* /*host*/ = nullptr) {}
  virtual int SetSlaveCameraColorMatchingModel(sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry const*) {
    return -1;
  }
  virtual int SetSlaveCameraColorConfig(sSlaveCameraColorConfig const*) { return -1; }
  void SetFlashProjectionConfig(sCIspCmdNorrowChAWBFlashProjectionConfigSetEntry const* entry);
  u16 ComputeAmbientLuxLevel(u16 luxNow) const;
  // The flicker detector's verdict: 1 artificial light, 3 daylight.
  virtual void SetFlickerDetectionResult(u32 status, int const* chroma, int value);
  void SetSceneClassificationHint(bool snow, bool second, u32 sceneClass, float confidence);
  void GetFlickerState(u32* status, u8* mode, i16* weight) const {
    *status = flickerStatus, *mode = flickerAssistMode, *weight = daylightWeight;
  }
  u16 SceneHistory(u32 i) const { return sceneHistory[i & 31]; }
  u16 SceneHistoryIndex() const { return sceneIndex; }
  void GetSkinGains(u32* rgb, float* alpha) const {
    rgb[0] = skinGain[0], rgb[1] = skinGain[1], rgb[2] = skinGain[2], *alpha = skinBlend;
  }
  void GetFlashGains(u16* rgb, float* weight) const {
    rgb[0] = flashGain[0], rgb[1] = flashGain[1], rgb[2] = flashGain[2], *weight = flashWeight;
  }

  // Statistics and per-frame state.
  void SetStats(_FE_3A_Stats_Vuno const* stats, _FE_3A_Stats_Vuno const* stats2);
  void SetFlashStateForHistAWB(u16 flashOn, u16 a1, u16 a2, u16 a3);
  void SetFrameRateForHistAWB(u16 fps) { frameRate = fps; }
  void GetStability(bool* stable) const { *stable = stableFlag != 0; }
  void Suspend(bool on);
  void PropertyWrite(u32 id, u32 value);
  void PropertyRead(u32 id, u32* value) const;

  // Setters; those with a range refuse (return -1, keep the setting) what is
  // outside it.
  void SetScheme(eAWBScheme s);
  eAWBScheme GetScheme() const { return eAWBScheme(scheme); }
  void SetManualCCT(u32 cct, u32 second);
  static void GetManualCCTRange(u32* lo, u32* hi) { *lo = 2500, *hi = 6500; }
  void SetManualWBGain(u16 r, u16 g, u16 b, u32 fourth);
  void SetManualColorCalGain(u16 r, u16 b);
  void SensorCalBiasSet(u16 r2800, u16 b2800, u16 r5000, u16 b5000);
  int UpdateCSCConfig(sFEStatCSCConfig const* cfg);
  int UpdateColorHistConfig(sFEStatColorHistConfig const* cfg);
  int SetHistogramWeight(u8 count, u16 const* lux, u8 const (*maps)[kBins * kBins]);
  int SetProjectionPoint(u32 count, sAWBPoint const* points);
  int SetHistogramXToCCTLut(u32 count, sAWBXToCCTEntry const* rows);
  void SetCCM2DCoefficient(i16 const (*terms)[9]);
  int SetPostTintParam(u32 count, i16 const (*entries)[4]);
  int SetRgbColorspace(eAWBColorspace cs);
  eAWBColorspace GetRgbColorspace() const { return eAWBColorspace(colorSpace); }
  int SetDaylightProjectionPoint(u32 count, sAWBPoint const* points);
  void SetSnowSceneProjectionPoint(u32 count, sAWBPoint const* points);
  void SetCCMLuxClip(u16 v) { ccmLuxClip = v; }
  void SetMixLightingXLoc(u16 const* v) { memcpy(mixXLoc, v, sizeof mixXLoc); }
  void SetMixLightingCCM(i16 const* v) { memcpy(mixCCM, v, sizeof mixCCM); }
  void SetTileStatsYThreshold(u16 const* v) { memcpy(tileYThreshold, v, sizeof tileYThreshold); }
  void SetRatioSpace2ndGainThreshold(u16 const* v) { memcpy(residualHalf, v, sizeof residualHalf); }
  void SetHistogramTrimFilterV(u16 const* v) { memcpy(trimV, v, sizeof trimV); }
  void SetHistogramTrimFilterH(u16 const* v) { memcpy(trimH, v, sizeof trimH); }
  void SetHistogramTrimScaleProfile(u16 const* v) { memcpy(trimProfile, v, sizeof trimProfile); }
  void SetSkinToWhiteLut(u32 /*unused*/, u16 const (*rows)[4]) { memcpy(skin2white, rows, sizeof skin2white); }
  void SetCCMDesatThreshold(u16 gain, u16 offset, u16 exponent) {
    desatGain = gain, desatOffset = offset, desatExp = exponent;
  }
  void SetPFMixThreshold(u16 gain, u16 level) { pfMixGain = gain, pfMixLevel = level; }
  // Tuning curves of 2 to 8 nodes; -1 (the curve kept) for another count.
  int SetLowLightWPBlending(u32 n, u32 const* x, u32 const* y) { return SetCurve(&lowLightBlend, n, x, y); }
  int SetCCMStrengthTuningTable(u32 n, u32 const* x, u32 const* y) { return SetCurve(&ccmStrength, n, x, y); }
  void SetManual2ndGain(bool use, u32 const* g);
  void Get2ndGain(u32* g) const { g[0] = gains2[0], g[1] = gains2[1], g[2] = gains2[2]; }
  void UpdateMatchedWBGain(u32 r, u32 g, u32 b) {
    manualGain[0] = u16(r), manualGain[1] = u16(g), manualGain[2] = u16(b);
  }
  void SetCCMDesatForSkinEnable(bool on, u16 strength) { skinDesat = on, skinDesatStrength = float(strength) / 256; }
  void SetAuxiliaryFlag(bool on) { auxiliaryFlag = on; }
  void SetFlickerAWBEnable(bool on) { flickerAWB = on; }
  void SetSpatialCCMEnable(bool on) { spatialCCM = on; }
  void SetFDAWBEnable(bool on) { faceAWB = on; }
  // The frame's faces: the header and its first min(count, 10) records.
  void SetFaceData(sCIspFDProcDescr const* header, sCIspFDProcFaceDescr const* faces);
  fdAWBMetaData const* FaceAssist() const { return fd; }
  void SetUnlockWPEnable(bool on) { unlockWP = on; }
  void SetTemporalCoherenceFilter(bool on) { temporalCoherence = on, relativeEntropy = 0; }
  u32 RelativeEntropy() const { return relativeEntropy; }
  u16 TemporalStrength() const { return temporalState; }
  void SetSensorClockFreq(u32 hz) { sensorClock = hz; }
  // Per-channel calibration (channels 0..3; -1 for another channel): the
  // bias words by SensorCalBiasSet's rule, the absolute and ideal words as
  // given.
  int SensorCalBiasChannelSet(u32 ch, u16 r2800, u16 b2800, u16 r5000, u16 b5000);
  int MultiSensorColorCalAbsSet(u32 ch, u16 const* v);
  int SensorCalIdealChannelSet(u32 ch, u16 const* v);
  void GetPreCCMGain(u32* rgb) const { rgb[0] = gainR, rgb[1] = gainG, rgb[2] = gainB; }
  void GetCCM(int* m) const;
  u32 GetCCT() const { return cct; }
  void GetWhitePoint(float* x, float* y) const { *x = xc, *y = yc; }
  sAWBInternalParams const& InternalParams() const { return ip; }
  u32 const* FilteredHistogram() const { return histF; }
  u32 const* WorkingHistogram() const { return histW; }

  // Chroma mapping, both ways.
  void GetBinIndices(float* x, float* y, float a, float b, float c, eAWBStatState state) const;
  // Gains (float, G = 1) of a white point; false (gains unchanged) when the
  // chroma space gives no finite positive gains there.
  bool GainsFromWhitePoint(float x, float y, float* gR, float* gB) const;
  // The chroma bin of a grey balanced by the gains (R, G, B in any one
  // unit) in the chroma space of a core the host configured nothing in;
  // false for a gain of 0 or one that is not finite.
  static bool DefaultBinOfGains(float gR, float gG, float gB, float* x, float* y);
  // The statistics colour conversion and colour-histogram configuration the
  // core starts with (the controller programs the same into the statistics
  // block at channel set-up).
  static void DefaultCSC(sFEStatCSCConfig* c);
  static void DefaultHistConfig(sFEStatColorHistConfig* h);

  // Colour temperature and colour correction.
  u32 GetCCTFromColorRatio(float x) const { return CCTFromTable(x, x2cct, x2cctCount); }
  static u32 CCTFromTable(float x, sAWBXToCCTEntry const* rows, u32 n);
  void SetFileVersionUpdate(u8 index, u32 a, u32 b) {
    if (index < 4) fileVersion[index][0] = a, fileVersion[index][1] = b;
  }
  float GetColorRatioXFromCCT(u32 cct) const;
  float GetColorRatioYFromCCT(u32 cct) const;
  // Returns false and leaves `out` as it was when a row's sum is 0 or not finite.
  bool InterpCCMfromBases(float x, float y, u16 lux, int (*out)[3], sTuningCurvePoint const& curve,
                          i16 const (*terms)[9]) const;
  static void BlendWbgCCMforLowLight(float d, int (*m)[3]);
  static void RGBColorSpaceConversion(eAWBColorspace cs, int (*m)[3]);
  // Returns false and leaves `out` as it was when the chromaticity has y = 0.
  bool calculateRGBFromCCT(u32 cct, u16* out);
  void CalibrationGains(u32 cct, u16* calR, u16* calB) const;
  // Bradford adaptation from white `src` to white `dst` (XYZ), row-major.
  static void GetAdaptationMatrix(float const* src, float const* dst, float* out);
  // Camera raw RGB to CIE XYZ at a CCT (4096 = 1.0); false and `out` as it
  // was when the chroma space or the matrix terms give no matrix there.
  bool GetRawRGBtoXYZCCM(u32 cct, int* out) const;
  bool GetCalibrationMatrix(u32* cct1, u32* cct2, int* m1, int* m2) const;

  // White-point helpers of the estimate.
  // The fallback white point of a frame with too few statistics: 0 none,
  // 1 from the band left of the polygon, 2 from the band right of it.
  u32 calculateWPNoEnoughStats(u16 lux, u32 count, u32 threshold, sAWBPoint const (*polygon)[5], u32 const* W, float* x,
                               float* y) const;
  // The 16 x 16 probability map of a 32 x 32 histogram.
  static void MakeHalfResProbHist(u32 const* histogram, float* out);
  // Damps the target by how much the histogram's shape changed.
  void TemporalCoherenceGainFiltering(u16 lux);
  // Scene, lower- and upper-percentile lux of a frame from its tiles.
  void EstimateCurrentSceneLuxLevel(sAWBSceneLuxInput const& in, u16* out) const;
  static u16 const relativeEntropy2IIRFilterStrengthLowLux[256];
  static u16 const relativeEntropy2IIRFilterStrengthHighLux[256];
  float ComputeProjection(u16 lux, float* lowBound, float x, float* y, sAWBPoint const (*polygon)[5]) const;

  static float TuningWeight(sTuningCurvePoint const& curve, float v);
  static float LogLookup(float v);
  static u16 const log2Lut[256];

 protected:
  void HostSectionWrite(sAWBMetaData const* m, sCIspMetaDataSharedAWB* h) const;
  static int SetCurve(sTuningCurvePoint* c, u32 n, u32 const* x, u32 const* y);
  void InterpolateWeightMap(u16 lux);
  void TrimHistogram(u32 const* filtered, u16 lux);
  void ProcessRawHistogram();
  void ComputeAWBGainsGrayworld();
  void ComputeAWBGainsGrayworldReference();
  void ApplyManualWBGains();
  void ComputeAWBGainsfromCCT();
  void SetGainsFromWhitePoint(float x, float y);
  void ComputeDarkTileBlend();
  float calcMixLightingScore() const;
  float postWPCalcTinting(float mix, u32 const* filtered, u16 lux) const;
  void ComputePriorCCMResidualTileGains(u32 lux, u32 rawCount, float* rx, float* ry);
  void LowLightDesaturation(sAWBFrameInput const* meta);
  void calculateSkinOnlyWBGain(u16 lux);
  void ComputeSkinColor_fdProbApproach(u32* W);
  bool Converged() const;
  bool FlashTransition() const { return (flashState & 2) != 0; }
  _TILE_Stat_Elem const* Tile(u32 i) const { return tiles + i; }
  u32 TileCount() const { return tiles ? u32(tilesX) * tilesY : 0; }

  // Chroma-space constants from the configuration copies.
  i16 Cr() const { return i16(csc.c[3]); }
  i16 Cg() const { return i16(csc.c[4]); }
  i16 Cb() const { return i16(csc.c[5]); }
  i16 Sc() const { return i16(Cr() + Cg() + Cb()); }

  // Statistics.
  u8 const* statsBase = nullptr;
  u32 const* chromaHist64 = nullptr;
  u32 const* rawHist = nullptr;
  _TILE_Stat_Elem const* awbWindow = nullptr;
  _TILE_Stat_Elem const* tiles = nullptr;
  u16 tilesX = 0, tilesY = 0, tileW = 0, tileH = 0;
  u32 windowWord = 0;

  sFEStatCSCConfig csc;
  sFEStatColorHistConfig histCfg;

  u32 histF[kBins * kBins];
  u32 histW[kBins * kBins];
  u8 weightW[kBins * kBins];
  u8 weightMaps[kLuxNodes][kBins * kBins];
  u8 const* trimMap = nullptr;
  i16 luxNode[kLuxNodes];
  u8 luxNodeCount = 0;
  sAWBPoint projPos[kLuxNodes][5];
  sAWBPoint dayProjPos[kLuxNodes][5];
  u16 snowLeftX[kLuxNodes];
  sAWBXToCCTEntry x2cct[8];
  u32 x2cctCount = 0;
  i16 ccmTerms[6][9];
  u16 ccmLuxClip = 100;
  u16 mixXLoc[3];
  i16 mixCCM[9];  // stored for the host; the estimate does not read it
  u32 manual2nd[3] = {4096, 4096, 4096};
  bool skinDesat = false, auxiliaryFlag = false;
  float skinDesatStrength = 0;
  u16 tileYThreshold[2];
  u16 residualHalf[2];
  u16 trimV[13];
  u16 trimH[3];
  u16 trimProfile[32];
  i16 postTint[kLuxNodes][2];
  sTuningCurvePoint lowLightBlend;
  sTuningCurvePoint ccmStrength;
  u16 desatGain = 1023, desatOffset = 0, desatExp = 128;
  u16 pfMixGain = 1023, pfMixLevel = 0;
  u32 deadBandCCT = 100;

  // White point.
  float xt = 15.5f, yt = 15.5f, xc = 15.5f, yc = 15.5f, flashX = 0, flashY = 0;
  sAWBInternalParams ip;

  // Gains.
  u32 gainR = 7611, gainG = 4096, gainB = 9183;
  float gainRf = 7611 / 4096.0f, gainBf = 9183 / 4096.0f;
  u16 greyWorld[3];
  u32 gains2[3];
  u16 manualGain[3];
  u16 flashGain[3];
  float flashWeight = 0;

  u32 cct = 4000;
  u16 displayCct = 4000;
  u16 cctRGB[3];
  int ccm[3][3];
  // The stored matrix is in the output colour space (GetMetaData converts
  // it) until a frame computes it again: a frame that computes nothing (the
  // lock after start-up) must not convert it twice.
  u8 ccmConverted = 0;

  u16 frameFlags = 0;
  u32 frameWord = 0;
  u16 lux[3] = {1, 1, 1};
  u16 prevLux = 0;
  u32 totalGain = 256, exposureIndex = 180;
  u16 frameRate = 7680;
  u64 firstExposure = 0;

  u16 counter = 0;
  u8 flashApplied = 0;
  u16 flashState = 0;
  u16 flashArgs[3] = {0, 0, 0};
  u8 flashMatched = 0;
  u8 stableFlag = 0;
  u8 lockAfterStartup = 0;
  u16 suspended = 0;
  u32 scheme = kAWBSchemeGreyWorld;
  u8 schemeByHost = 0;
  u32 manualMode = 0;
  u32 manualCCT = 4000, manualCCTArg2 = 0, manualGainArg4 = 0;
  u8 tileHistogramMode = 0;
  u32 colorSpace = 0;
  u32 rawMeans[4] = {0, 0, 0, 0};
  u32 relativeEntropy = 0;
  u16 temporalState = 128;
  float probMap[2][256];
  u8 probCurrent = 0, probPrevious = 0;  // buffer in use, a previous map exists
  u32 sensorClock = 0;
  u16 calChannel[4][4];  // 2.14 inverses, as calInv
  u16 absChannel[4][4];
  u16 idealChannel[4][4];
  float darkTileBlend = 1.0f, ccmDesat = 1.0f;
  i16 daylightWeight = 0;
  u8 flickerAssistMode = 0;
  u32 flickerStatus = 0;
  u8 snowScene = 0;
  float flickerChroma[3] = {0, 0, 0};
  u16 sceneHistory[32];
  u16 sceneIndex = 0;
  u32 skinGain[3] = {4096, 4096, 4096};
  float skinBlend = 0;

  CDualLEDsWhitePointProjector* projector = nullptr;
  CAWBAFEFDAssist* fdAssist = nullptr;
  fdAWBMetaData* fd = nullptr;
  u16 skin2white[106][4];
  sDualLEDsWhitePointProjectionConfig flashConfig;
  u32 fileVersion[4][2] = {};
  u16 calInv[4];  // 2.14 inverses: R, B at 2800 K, R, B at 5000 K
  u16 manualCal[2];
  u8 manualCalFlag = 0;

  bool temporalCoherence = false, faceAWB = false, spatialCCM = false, flickerAWB = false, unlockWP = false;
};
