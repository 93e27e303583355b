// The per-channel auto-exposure core: from a frame's statistics it measures
// the scene brightness, decides the next exposure index (EIT) and splits it
// into integration time, gains and frame length for the sensor. Also carries
// the flash, bracketing, slow-sync and face-metering state of its channel.
// Pure computation on the auto-exposure filter's task.
//
// Units: times and EITs in sensor-clock ticks; gains 8.8 (256 = 1.0);
// EIT = integration ticks x analogue gain x digital gain / 65536.
#pragma once

#include "drivers/Algorithm/3A/CAEAFE/CAEAFEFace.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEMetering.h"
#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

struct sMetaData;
struct _FE_3A_Stats_Vuno;
struct _AEAWB_Stat_Elem;
struct sCIspMetaDataSharedAE;

class CAEAFE : public CObject {
 public:
  // Each group below begins with its own access specifier.
  // ---- set-up, properties, tables, split ----
 public:
  CAEAFE(char const* name, CObject* parent);
  ~CAEAFE() override;
  // Read by the metering (declared here until the set-up lands).
  u32 sensorClockHz = 46700000;
  u16 binningFactor = 256;
  u32 inputTargetBrightness = 200;
  sCAEFDExposureState* fdExposureState = nullptr;
  // ---- end set-up ----

  // ---- metering, face metering ----
 public:
  // Binds the frame's metadata, statistics record and motion data.
  void SetStats(sMetaData const* meta, _FE_3A_Stats_Vuno const* stats, _AEAWB_Stat_Elem const* aeawb,
                void const* motionData, u32 motionCount);
  virtual void EstimateCurrentBrightness();
  u32 EstimateCurrentBrightness(_TILE_Stat_Elem const* tiles);
  void CalculateAverageBrightness(float* average, float* low, float* high);
  void RankWindows(tAETileGrid const values, tAETileGrid ranks);
  u32 ComputedWeightedSum(tAETileGrid const values, tAETileGrid const weights);
  void AdjustTileWeightingMatrix(u16 windowHeight, u16 windowWidth, u16 regionHeight, u16 regionWidth);
  u32 SceneAE();
  float EstimateLuxLevel(float brightness, u16 sensitivityFactor, u64 eit);
  static u32 IIRFilterBrightness(u32 speed, u32 a, u32 b) { return AEMeterIIR(speed, a, b); }
  void CalculateFlashLTMAdjustment();
  void SetSceneDynamicMeteringParams(sCAESceneDynamicMeteringParams const* params);
  void StartSceneDynamicMetering() { meteringMode = kAEMeterSceneDynamic; }
  void StopSceneDynamicMetering();

  virtual void SetFaceData(sCIspFDProcDescr const* header, sCIspFDProcFaceDescr const* faces,
                           sCIspMetaDataSharedAE const* shared);
  void SetFDMeteringParams(sCAEFDExposureParameters const* params);
  void GetFDMeteringParams(sCAEFDExposureParameters* params) const;
  virtual u32 fdAE(bool first, tAETileGrid const tileBrightness, tAETileGrid const tileWeights, u16 const* thumbnail,
                   u32 thumbnailStep, u32* meteredOut, u32 targetBrightness, bool* reset);
  u32 ReCalculateLODOffAverage(u32 frameMean, sCIspFDProcDescr descr, tAETileGrid const values, i32 windowX,
                               i32 windowY, i32 windowWidth, i32 windowHeight, i32 columns, i32 rows,
                               i32 maximumWeight, u32* faceMeanOut);

  // Frame bindings.
  sMetaData const* meteringMeta = nullptr;
  _FE_3A_Stats_Vuno const* meteringStats = nullptr;
  _TILE_Stat_Elem const* meteringTiles = nullptr;
  void const* motionData = nullptr;
  u32 motionCount = 0;

  u32 numTilesX = 16, numTilesY = 16;
  u32 tileCount = 256;
  u32 numTilePixels = 0;
  tAETileGrid tileWeights = {};
  bool tileWeightsHostSet = false;
  static u16 centreWeightTable[kAECentreSize][kAECentreSize];
  tAETileGrid sceneWeights = {};
  tAETileGrid tileBrightness = {};
  tAETileGrid previousTileBrightness = {};
  tAETileGrid tileRanks = {};
  u32 minTileBrightness = 0, maxTileBrightness = 0, maxTileChange = 0;
  float averageBrightness = 0, lowQuartileBrightness = 0, highQuartileBrightness = 0;
  float previousAverageBrightness = 0, previousLowQuartileBrightness = 0, previousHighQuartileBrightness = 0;
  u32 meteredBrightness = 0;
  u32 previousBrightness = 0;
  u32 curSceneBrightnessEstimate = 1;
  u32 sceneLux = 0, lowQuartileLux = 0, highQuartileLux = 0;
  u32 forcedLux = 0;
  u32 luxScale = 472, luxShift = 5;
  u16 pseudoYWeights[3] = {1024, 2560, 512};
  u32 outlierClipCnt = 0;
  u8 brightnessConvSpeed = 255;
  bool convergeImmediately = false;
  u32 meteringMode = kAEMeterCentreWeighted;
  sCAESceneDynamicMeteringParams sceneDynamicParams = kAESceneDynamicDefaults;
  sCAESceneDynamicMeteringResults sceneDynamicResults = {};
  u32 sceneDynamicSpare = 0;  // the word after the results, cleared with them
  u8 const* floatingWindowHeader = nullptr;
  u8 const* floatingWindowSums = nullptr;
  u16 floatingWindowEnabled = 0;
  u16 slowSyncActive = 0;
  float slowSyncPredictedBrightness = 0;
  tAETileGrid slowSyncFlashWeights = {};
  float flashLTMFactor = 1.0f;

  // Face metering.
  sCIspFDRect statsFaceRects[kFDAEMaxFaces] = {};
  u32 faceCountDuringFlash = 0;
  u32 luxFaceKnots[3] = {15, 30, 60};
  u32 luxFaceTargets[3] = {92, 140, 184};
  bool portraitClassEnable = true;
  bool portraitClassActive = false;
  float portraitConfidence = 0;
  float previousPercentileRatio = 0;
  bool fdaeReset = true;  // restarts the face state on the next metering
  bool stageTrigger = false;
  sFDAEStageOutputs stageOutputs = {};
  float fdaeFlashLTMWeight = 1.0f;
  float aeMetaFloatFactor = 1.0f;
  // ---- end metering ----

  // ---- per-frame process, results, controls ----
 public:
  // Read by the metering (declared here until the process lands).
  u64 currentEIT = 0;
  bool firstFrame = true;
  float faceExposureFactor = 0;
  u32 currentContext = 0;
  bool stageDetectEnable = false;
  // ---- end process ----

  // ---- flash exposure, slow sync ----
 public:
  // Read by the face metering (declared here until the flash exposure lands).
  bool flashOffParamsStored = false;
  bool mainFlashExposureSet = false;
  u32 flashOffMeteredBrightness = 0;
  u32 flashOffTargetBrightness = 0;
  // ---- end flash ----

  // ---- bracketing ----
  // ---- end bracketing ----
};
