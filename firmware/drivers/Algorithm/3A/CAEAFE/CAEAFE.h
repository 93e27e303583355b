// The per-channel auto-exposure core: from a frame's statistics it measures
// the scene brightness, decides the next exposure index (EIT) and splits it
// into integration time, gains and frame length for the sensor. Also carries
// the flash, bracketing, slow-sync and face-metering state of its channel.
// Pure computation on the auto-exposure filter's task.
//
// Units: times and EITs in sensor-clock ticks; gains 8.8 (256 = 1.0);
// EIT = integration ticks x analogue gain x digital gain / 65536.
#pragma once

#include "drivers/Algorithm/3A/CAEAFE/CAEAFEControlTypes.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFETypes.h"
#include "drivers/Algorithm/3A/CAEAFE/EITUpdateParams.h"
#include "drivers/Algorithm/3A/CAEAFE/sAEBracketingParams.h"
#include "drivers/Algorithm/3A/CAEAFE/sFlashAEParams.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEFace.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEMetering.h"
#include "drivers/Algorithm/3A/CAEAFE/sFlashAEParams.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

struct sMetaData;
struct sAEMetaData;
struct sAEMetaDataExt;
struct sCIspMetaDataSharedCTMStats;
struct sFlashMetaData;
struct _FE_3A_Stats_Vuno;
struct _AEAWB_Stat_Elem;
struct sCIspMetaDataSharedAE;
struct sCAEFDExposureState;
enum : u32 { kCAEFDExposureStateSize = 4644 };
struct sAEMetaData;
struct sAEMetaDataExt;
struct sAEMainFlashParams;
struct sCIspMetaDataSharedCTMStats;
struct sFlashMetaData;

// Centre weights of the flash brightness (16 x 16, sum 16384).
extern u16 const centerWeightFDAE[16][16];

class CAEAFE : public CObject {
 public:
  // Each group below begins with its own access specifier.
  // ---- set-up, properties, tables, split ----
 public:
  CAEAFE(char const* name, CObject* parent);
  ~CAEAFE() override;
  // Its face-exposure state and its node in the object tree were made.
  bool Ready() const { return fdExposureState != nullptr && InTree(); }

  // Every default; called by the constructor.
  virtual void Initialize();
  // Per-stream state back to its defaults; tables and contexts persist.
  void Reset();
  // Photometer status and up to two detected flicker entries.
  int StoreFlickerMetaData(eAEPhotometerDataStatus status, u16 count, u32 const* frequencies, u16 const* first,
                           u16 const* second);
  // Properties 256..277; 0 when handled, -1 otherwise.
  virtual int PropertyWrite(u32 id, u32 value);
  virtual int PropertyRead(u32 id, u32* value);

  // Exposure-gain tables of types 0..14; 0 when loaded, -1 when refused.
  virtual int ExposureGainTableSet(unsigned long variant, eCAETableType type, u16 count,
                                   sCAEExpGainEntry const* entries, u8 source);
  int ExposureGainTableGet(eCAETableType type, u16* count, sCAEExpGainEntry* entries, u8* source) const;
  // Integration time and gain for a target EIT on one table; flicker-free
  // integration times where the target allows. limit 0 = none; flicker 0 =
  // the current frequency. -1 when the table is empty or too long.
  int LookUpExposureParamsFromTable(u64 targetEIT, sExposureGainLUTEntry const* entries, u64 count, u32* integration,
                                    u16* gain, u64 limit, u32 minIntegration, u32 flicker);

  // Sensor context records 0..4; -1 / null beyond them.
  int SetEITBoundaries(eContextSwitchConfiguration c, sEITParams const* params);
  sEITParams const* GetEITBoundaries(eContextSwitchConfiguration c) const;
  void ConfigureContextSwitch(eContextSwitchMode mode);
  void SetBinningGainLuxThreshold(u32 gain, u32 lux);
  void SetPreFrame(u32* value);
  void GetPreFrame(u32* value);
  void GetControlParam(sAEControlParam* out) const;

  // The split of an EIT into sensor settings.
  virtual void InitExposureModeRanges(EITModeRanges* ranges);
  // Computed exposure program; hint 0 = virtFrmHeight.
  virtual void SetParamsToMeetTargetEIT(u64 targetEIT, EITUpdateParams* out, u32 frameSizeHint);
  // Table-driven split; -1 for a type beyond the tables.
  int SetParamsToMeetTargetEIT(u64 targetEIT, eCAETableType type, EITUpdateParams* out, bool unbounded,
                               bool noClamp, u32 frameSizeHint, u32 unused, float sifrRatioOverride,
                               int sifrForce);
  void SetParamsToMeetTargetEITPrimary(u64 targetEIT, EITUpdateParams* out);
  void SetSifrParam(EITUpdateParams* params, float ratio);
  void ComputeFrameSize(EITUpdateParams* params, u32 frameSizeHint, bool unbounded);
  void AdjustExposureToBlank(EITUpdateParams* params);
  u64 DetermineSifrTurnoffEIT(float ratio, eCAETableType type);
  u64 ComputeEIT(EITUpdateParams const* params, u32 ratio) const;
  // The SIFR turn-off EIT by the rule of the table selection and the source
  // of table type 4; stores it in sifrTurnoffEIT and clears rangesDirty.
  u64 UpdateSifrTurnoffEIT();

  // Helpers of the split, pure on the fields named.
  static u64 FlickerPeriodOf(u32 clockHz, u32 frequency);     // 16.16 Hz -> ticks, 0 for 0 Hz
  u64 FlickerQuantise(u64 limit) const;                       // a time limit to whole periods
  u64 FlickerRoundDown(u64 t, u32 frequency, u64* periods) const;
  u64 FlickerRoundUp(u64 t, u32 frequency) const;
  u64 ShutterLimitTicksRounded() const;                       // flicker-rounded shutterLimitTime
  u64 TableIntegrationLimit() const;  // min(maxIntegrationEIT, (maxVirtFrmHeight + 1) x W)

  // Sensor timing and limits.
  u32 sensorClockHz, sensorClockMHz;
  u32 virtFrmWidth, virtFrmHeight, maxVirtFrmHeight;
  u32 virtFrmOffsetX, virtFrmOffsetY;
  u32 sensorBlankingH, sensorBlankingV;
  u32 maxAGC, maxHighAGC, minAG;
  u32 gainCapOverride;
  u32 maxGainCapInIntegration;
  u32 minEITwGainCapInMicroSec;
  u64 minEITwGainCap;
  u64 minEIT, maxEIT;
  u32 maxEITFactor, nominalMaxEITFactor;
  u64 maxEITOfOneFrame, maxIntegrationEIT, maxIntegrationTicks, maxFrameArea;
  EITModeRanges eitModeRanges;

  // Flicker.
  u32 flickerFreq;  // 16.16 Hz
  u64 flickerPeriod;
  eAEPhotometerDataStatus photometerStatus;
  u16 flickerEntryCount;
  u32 flickerEntryFreq[2];
  u16 flickerEntryFirst[2], flickerEntrySecond[2];
  sFlickerStepTable flickerSteps100, flickerSteps120;
  sFlickerStepTable* flickerStepsCurrent;

  // Properties.
  u32 shutterLimitGain;
  u64 shutterLimitTime;  // ticks
  u32 shutterLimitTimeUs;
  u32 aeMode;
  u64 evWindowBaseEIT;
  u32 maxEVStepPerFrame;
  bool evMinusEnable;
  u32 evMinusMaxRatio;
  u32 preflashLuxThreshold;   // property 262
  u32 flashTimingWord;        // property 267
  bool slowSyncFlash;         // property 268
  float slowSyncPropertyFactor;  // property 271
  u16 hdrExposureRatio;       // property 275, 8.8
  u32 forcedLux;              // property 276

  // Context records and the context switch.
  sEITParams eitParams[kCSConfigCount];
  eContextSwitchMode contextSwitchMode;
  u32 currentContext;
  i32 contextSwitchRequest;
  u32 contextSwitchPhase;
  u16 contextSwitchSettleCount;
  u8 contextSwitchActive;
  u32 contextSwitchTransitionPoint;
  u32 binningFactor, lowLightBinningFactor;
  u32 binningGainThreshold, binningLuxThreshold;

  // Exposure-gain tables, the shared short-exposure block and the selection.
  sExposureGainTable expGainTables[kCAETableTypeCount];
  sExposureGainTable shortExpGainTable;
  sExposureGainTable* shortTableOf[kCAETableTypeCount];
  u32 selectedTableType;  // 255 = none: the computed split
  bool builtInPlatformFlag;  // platform id != 161
  // Work of one lookup: up to 17 segments, two breakpoints each.
  u32 lookupGains[kExposureGainTableMax + 1];
  u64 lookupIntegrations[kExposureGainTableMax + 1];
  u64 lookupBreakpoints[2 * (kExposureGainTableMax + 1)];

  // Split state.
  u32 exposureMode;
  u64 manualIntegrationTicks;
  bool frameAtMax, gainAtCap, integrationAtFrameMax;
  u32 lastSplitExposure;
  u16 lastSplitAnalogGain, lastSplitDigitalGain;
  float sifrRatio;
  u32 sifrLines;
  u64 sifrTurnoffEIT;
  bool rangesDirty;

  // The frame's metadata, bound by SetStats and Process (null until the
  // first frame); the split, the metering and the flash read it.
  sMetaData const* metaData;

  // Shared state of the other groups whose defaults Initialize and Reset
  // set (meanings with the operations that use them).
  u32 numTilesX, numTilesY;
  u32 tileWeights[16][32];
  bool tileWeightsHostSet;
  u16 luxTargetKnots[8], luxTargetScale[8];
  u32 luxTargetCount;
  bool luxTargetEnable;
  u32 exposureBias, exposureBiasRatio, exposureBiasReference;
  u32 exposureBiasControl;
  u16 luxFaceKnots[3], luxFaceTargets[3];
  u32 stableRangeGoIn, stableRangeGoOut;
  u8 gainConvSpeed[2], savedGainConvSpeed[2];  // l2s, s2l
  u32 inputTargetBrightness, savedTargetBrightness;
  u8 brightnessConvSpeed;
  u32 outlierClipCnt;
  bool gainConvergenceNormalization;
  u64 currentEIT;
  EITUpdateParams currentParams, pendingParams;
  bool pendingValid;
  u16 noUpdateFrames;
  i16 evWindowHigh, evWindowLow;
  u32 evMinusMinTime, evMinusMaxTime;  // microseconds
  u32 evMinusRatio;
  bool evMinusConverging;
  u32 meteringMode;
  u32 sceneLux, sceneLuxLow, sceneLuxHigh;
  u32 luxScale, luxShift;
  u32 sceneDynamicMeteringParams[10];
  u16 pseudoYWeights[3];
  u8 slowConvergenceFrames, fastConvergenceFrames;
  bool firstFrame, paramsChanged, isStable, brighterThanTarget, darkerThanTarget;
  u32 minTileBrightness, maxTileBrightness;
  bool keepLimits;  // of Configure
  bool oneFrameAEEnable;
  float aeMetaFloatFactor;  // the per-stream factor reported in the AE metadata
  float faceExposureFactor, fdaeWeightMultiplier;
  float flashTileCorrection[2][16][16];
  sCAEFDExposureState* fdExposureState;  // owned, zeroed
  u16 savedFaceTargets[2];  // first and eighth face metering word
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
  static u32 IIRFilterBrightness(u32 a, u32 b, u8 s) { return AEMeterIIR(s, a, b); }
  void CalculateFlashLTMAdjustment();
  void SetSceneDynamicMeteringParams(sCAESceneDynamicMeteringParams const* params);
  void StartSceneDynamicMetering() { meteringMode = kAEMeterSceneDynamic; }
  void StopSceneDynamicMetering();

  virtual void SetFaceData(sCIspFDProcDescr const* header, sCIspFDProcFaceDescr const* faces,
                           sCIspMetaDataSharedAE const* shared);
  void SetFDMeteringParams(sCAEFDExposureParameters const* params);
  void GetFDMeteringParams(sCAEFDExposureParameters* params);
  virtual u32 fdAE(bool first, tAETileGrid const tileBrightness, tAETileGrid const tileWeights, u16 const* thumbnail,
                   u32 thumbnailStep, u32* meteredOut, u32 targetBrightness, bool* reset);
  u32 ReCalculateLODOffAverage(u32 frameMean, sCIspFDProcDescr descr, tAETileGrid const values, i32 windowX,
                               i32 windowY, i32 windowWidth, i32 windowHeight, i32 columns, i32 rows,
                               i32 maximumWeight, u32* faceMeanOut);

  // Frame bindings.
  _FE_3A_Stats_Vuno const* meteringStats = nullptr;
  _TILE_Stat_Elem const* meteringTiles = nullptr;
  void const* motionData = nullptr;
  u32 motionCount = 0;

  u32 tileCount = 256;
  u32 numTilePixels = 0;
  static u16 centreWeightTable[kAECentreSize][kAECentreSize];
  tAETileGrid sceneWeights = {};
  tAETileGrid tileBrightness = {};
  tAETileGrid previousTileBrightness = {};
  tAETileGrid tileRanks = {};
  sAEMeterWork meteringWork = {};
  u32 maxTileChange = 0;
  float averageBrightness = 0, lowQuartileBrightness = 0, highQuartileBrightness = 0;
  float previousAverageBrightness = 0, previousLowQuartileBrightness = 0, previousHighQuartileBrightness = 0;
  u32 meteredBrightness = 0;
  u32 previousBrightness = 0;
  u32 curSceneBrightnessEstimate = 1;
  bool convergeImmediately = false;
  sCAESceneDynamicMeteringResults sceneDynamicResults = {};
  u32 sceneDynamicSpare = 0;  // the word after the results, cleared with them
  u8 const* floatingWindowHeader = nullptr;
  u8 const* floatingWindowSums = nullptr;
  u16 floatingWindowEnabled = 0;
  u16 slowSyncActive = 0;
  float slowSyncPredictedBrightness = 0;
  tAETileGrid flashTileWeights = {};  // written by the slow sync
  float flashLTMFactor = 1.0f;

  // Face metering.
  sCIspFDRect statsFaceRects[kFDAEMaxFaces] = {};
  u32 faceCountDuringFlash = 0;
  bool portraitClassEnable = true;
  bool portraitClassActive = false;
  float portraitConfidence = 0;
  float previousPercentileRatio = 0;
  bool fdaeReset = true;  // restarts the face state on the next metering
  u32 bodyMeteringMode = 1;  // 1: meter on a body when no face is seen
  bool bodyOwnCrop = false;  // the body rectangles are relative to crop 0 alone
  u32 portraitReportedFrame = 0;
  _sROIInfoNode bodyNode = {};  // the latest body record read
  bool stageTrigger = false;
  sFDAEStageOutputs stageOutputs = {};
  float fdaeFlashLTMWeight = 1.0f;
  // The non-filter values of the last face metering; the flash snapshots
  // keep them as their seven face words.
  sNonFilterParameters nonFilter = {};
  // ---- end metering ----

  // ---- per-frame process, results, controls ----
 public:
  // Per-frame decision: the next settings from this frame's brightness.
  void Process(u32 requestedFlickerFreq, sMetaData const* meta, void const* motion, u32 motionCount, bool hold,
               bool noContextSwitch);
  u32 CalculateTargetGain(u32 current, u32 target, u8 speedL2S, u8 speedS2L, bool scaleByFrameLength);
  u64 AdjustTargetEIT(u64 target, bool noContextSwitch);
  u64 EVMinuAdjustment(u64 eit, u32* ratio, bool fast);
  void UpdateEITBoundaries(eContextSwitchConfiguration c);
  void EstimateBrightnessForCS(u64 eit);
  void GetStability(bool* stable, bool* brighter, bool* darker) const;
  void SetExposureRatio(HDRexposureAdjustmentMode mode, u16 value);

  // Results.
  virtual void GetMetaData(sMetaData const* meta, sAEMetaData* out, sCIspMetaDataSharedAE* host, sFlashMetaData* flash,
                           sCIspMetaDataSharedCTMStats* ctm);
  void GetHostMetaData(sMetaData const* meta, sCIspMetaDataSharedAE* host);
  virtual void GetIntermediateGain(sMetaData const* meta, sAEMetaData* out);

  // Controls and limits.
  void SetTileWeights(u32 columns, u32 rows, u8 const* weights);
  void SetStabilityToUnstable(u32 const* v);
  void GetStabilityToUnstable(u32* out) const { *out = stableRangeGoOut; }
  void SetStabilityToStable(u32 const* v) { stableRangeGoIn = *v; }
  void GetStabilityToStable(u32* out) const { *out = stableRangeGoIn; }
  void SetGainCap(u32 const* cap);
  void GetGainCap(u32* out) const { *out = maxHighAGC; }
  void SetGainCapMin(unsigned long channel, u32 const* v);
  void GetGainCapMin(u32* out) const { *out = minAG; }
  void SetMaxGainCapInIntegration(u32 const* v);
  void SetMinEITwGainCapInMicroSec(u32 const* v);
  void SetMaxFrameRateGainLimit(u32 const* v);
  void GetMaxFrameRateGainLimit(u32* out) const { *out = maxAGC; }
  void GetAGC(u32* out) const { *out = currentParams.analogGain; }
  void SetOutlierClipCount(u32 const* v) { outlierClipCnt = *v; }
  void GetOutlierClipCount(u32* out) const { *out = outlierClipCnt; }
  void SetExposureBiasInternal(u16 bias, u32 control, bool relative);
  void SetExposureBias(u16 bias, u32 control, bool relative);
  void GetExposureBias(u16* out) const { *out = u16(hostExposureBias); }
  void SetMaxIntegrationTime(u32 const* us);
  void GetMaxIntegrationTime(u32* out) const;
  void SetInitialEIT(u32 e);
  void SetTargetBrightness(u32 v) { inputTargetBrightness = savedTargetBrightness = v; }
  void GetTargetBrightness(u32* out) const { *out = inputTargetBrightness; }
  void SetOneFrameAEEnable(bool on) { oneFrameAEEnable = on; }
  void SetVirtualFrameSize(u32 width, u32 height, u32 maxHeight, u32 clockHz);
  void Configure();
  void SetSensorBlanking(u32 h, u32 v) { sensorBlankingH = h, sensorBlankingV = v; }
  void SetAGCs(u32 a, u32 b) { maxAGC = a, maxHighAGC = b; }
  void SetVirtualFrameOffsets(u32 x, u32 y);
  void SetMinimumEIT(u32 v) { minEIT = v; }
  void SetFlickerDetectionData(u32 freq, u32 clockHz);
  void EVMinusMinMaxSet(u16 min, u16 max) { evMinusMinTime = min, evMinusMaxTime = max; }
  void EVMinusMinMaxGet(u16& min, u16& max) const { min = u16(evMinusMinTime), max = u16(evMinusMaxTime); }
  void SetLuxCalcParams(sLuxCalcParams const* p);
  void SetMeteringMode(MeteringMode m);
  void EnableTilesMatrixMetaData(u32 v) { tilesMatrixMetaDataEnable = v != 0; }
  void SetPseudoYWeight(u16 r, u16 g, u16 b) { pseudoYWeights[0] = r, pseudoYWeights[1] = g, pseudoYWeights[2] = b; }
  void SetGainConvergenceNormalization(u8 v) { gainConvergenceNormalization = v != 0; }
  void GetGainConvergenceNormalization(u8* out) const { *out = gainConvergenceNormalization ? 1 : 0; }
  void SetPreSceneBrightness(u32 v) {
    if (firstFrame) curSceneBrightnessEstimate = v;
  }
  void SetCurrentEITUpdateParam(sAEMetaData const* r);
  void SetIntegrationTime(u32 us, bool updateEIT);
  void SetGain(u16 g);
  void SetManualMode(eAEManualMode m);
  void SetContextSwitchTransitionPoint(u32 v) { contextSwitchTransitionPoint = v; }
  void SetFdaeWeightMultiplier(i32 v) { fdaeWeightMultiplier = float(v) * 0.0625f; }
  void StageDetectEnableSet(bool v) { stageDetectEnable = v; }
  void StageDetectEnableGet(bool* out) const { *out = stageDetectEnable; }
  void GetMetaDataExpBias(sMetaData const* meta, u64 base, sAEMetaDataExt* ext, sCIspMetaDataSharedAE* host,
                          sCIspMetaDataSharedCTMStats* ctm, bool apply);
  virtual void GetMetaDataExpManual(sMetaData const* meta, sAEMetaDataExt* ext, CAEManualExposureGainSet* m,
                                    sCIspMetaDataSharedAE* host, sCIspMetaDataSharedCTMStats* ctm,
                                    SensorConfigParams* cfg);
  int Info() const override;

  // Missed echoes before the process carries on without one.
  enum : u16 { kNoUpdateLimit = 100 };

  // Decision state.
  bool stageDetectEnable = false;  // read by the metering
  u32 targetSceneBrightness = 1;
  u16 pendingCounter = 0;
  u16 aeUpdateCounter = 0;  // kept by the AE filter
  bool echoLost = false;    // the frames stopped echoing the updates: decide without waiting
  u16 echoLostCounter = 0;
  bool flickerChanged = false, holdExposure = false;
  u64 previousEIT = 0;  // EIT before the last update
  u32 csBrightnessEstimate = 0;
  u32 linesPer30fps = 0;
  i32 motionValues[2] = {};
  u8 lastCrop[16] = {};

  // Controls.
  u32 maxIntegrationTimeUs = 0;
  u32 hostExposureBias = 256;
  bool tilesMatrixMetaDataEnable = false;

 protected:
  bool PendingInEffect(sMetaData const* meta) const;
  void SplitCandidate(u64 eit, EITUpdateParams* out);
  void CheckFlickerFrequency();
  void ReportMissingUpdate(sMetaData const* meta);
  void SetFaceTargets(u16 first, u16 eighth);
  // ---- end process ----

  // ---- flash exposure, slow sync ----
 public:
  // Snapshots of the exposure state and their restore.
  void StoreAEParams(sFlashAEParams* p);
  void StoreAEParamsAmbient() { StoreAEParams(&ambientParams); }
  void StoreAEParamsWithFlashOff();
  void StoreAEParamsWithPreflash() { StoreAEParams(&preflashParams); }
  void RestoreAEParams(sFlashAEParams const* p);
  void RestoreFlashOffAEParams(sMetaData const* meta, sAEMetaDataExt* ext, sCIspMetaDataSharedAE* host,
                               sFlashAEParams const* p, sFlashMetaData* flash);
  // The host's main-flash parameters (words 1..7 of the record).
  void SetMainFlashParamsSet(sAEMainFlashParams const* p);
  void GetMainFlashParams(sAEMainFlashParams* p) const;
  void GetMainFlashBrightnessInfo(u32& predicted, u32& flashShare) const;
  // The main-flash exposure and its three-frame sequence.
  void AdjustParamsForMainFlash(sAEMetaData* m);
  void AdjustEITParams(sAEMetaData* m, u32 ratio);
  void AddRestoreParamsForMainFlash(sAEMetaDataExt* ext, sFlashAEParams const* p);
  void SetManualFlashExposure(sAEFlashManualExposure const* p);
  void ManualFlashExposureOverride(sAEMetaData* m);
  // Brightness with and without pre-flash, and the slow-sync exposure.
  void GetBrightnessDiff(u32 ratioA, u16 ratioB, bool compute, u8 channel, u32 tag, u32 unused);
  void GetSlowSyncParameters(float s, i32 target, i32 highTarget, bool face, float faceAmbient, float facePreflash,
                             float faceWeight, float minGap, float maxLedTime, float refLedTime, float maxIntegration,
                             float* ledTime, float* integration, i32* gain, bool* active, float* centre,
                             float* newTarget, float* newMainFlashBrightness);
  void SetSlowSyncFlash(bool on) { slowSyncFlash = on; }
  void GetSlowSyncFlash(bool* on) const {
    if (on != nullptr) *on = slowSyncFlash;
  }
  // Luminance of brightness v at EIT e with binning factor k, and the EIT
  // that brings luminance y to brightness b.
  float FlashLuminance(float v, u64 e, u32 k) const;
  float FlashEITForLuminance(float b, float y, u32 k) const;
  // Publication of the flash state into the AE result and the host section.
  void WriteFlashMetaData(sAEMetaData* m) const;
  void WriteFlashHostMetaData(u8* hostAE, u32 size, bool flashCapture) const;

  enum : u32 { kMainFlashSequenceKind = 101, kFlashContexts = 5 };
  // Result codes of the slow-sync computation.
  enum : i32 {
    kSlowSyncNoFlash = 50001,
    kSlowSyncNotApplicable = 100001,
    kSlowSyncLedTooLong = 200001,
    kSlowSyncGapTooSmall = 300001,
    kSlowSyncLedTooShort = 500001,
    kSlowSyncGapTooSmallLong = 700001,
  };

  sFlashAEParams ambientParams = {}, flashOffParams = {}, preflashParams = {};
  // Main-flash parameters (host words 1..7); word 1 also has a working copy.
  u32 mainFlashTarget = 0, mainFlashTargetHost = 0, mainFlashMaxLines = 0, flashFrameHeight = 0,
      mainFlashMinRatio = 0, mainFlashMaxExposure = 0, mainFlashMaxAnalogGain = 0, mainFlashMaxDigitalGain = 0;
  u32 strobeManualOverride = 0, manualITime = 0;
  u16 manualAnalogGain = 256, manualDigitalGain = 256;
  bool flashOffParamsStored = false, frameSizeChangedForFlash = false, mainFlashExposureSet = false;
  // The flash-off brightness and target the face metering holds during the flash.
  u32 flashOffMeteredBrightness = 0, flashOffTargetBrightness = 0;
  u32 flashOffTiles[16][32] = {};
  u32 flashOffFaceCount = 0;  // faceCountDuringFlash is kept with the face metering
  u32 flashRatioA = 256;
  u16 flashRatioB = 256;
  float flashBrightness = 0, ambientBrightness = 0, preflashBrightness = 0, mainFlashBrightness = 0;
  float mainFlashTargetLum = 0;
  u32 mainFlashBiasedTarget = 0;
  // Face-form limits of the main-flash brightness (0 when not computed).
  float faceFlashLow = 0, faceFlashHigh = 0;

  float centreFlashBrightness = 0;
  i16 flashShareMap[16][32] = {};
  float slowSyncFlashTime = 0, slowSyncIntegration = 0;
  u32 slowSyncGain = 256;
  bool slowSyncTuningEnabled = false;
  u32 preflashTag = 0;
  u64 slowSyncLastTime = 0;
  bool slowSyncResetRequest = true, slowSyncLastFace = false;
  float ssAmbient = 0, ssFlash = 0, ssAmbientFlashWeighted = 0, ssFlashFlashWeighted = 0;
  bool ssLastActive = false;
  u16 ssLastGain = 0;
  float ssLastIntegration = 0, ssLastFlashTime = 0;
  // slowSyncActive, slowSyncPredictedBrightness and flashTileWeights are
  // kept with the metering, which reads them.
  float ssAmbientTiles[16][16] = {}, ssPreflashTiles[16][16] = {};
  float ssPrevAmbientTiles[16][16] = {}, ssPrevPreflashTiles[16][16] = {};
  u32 ssLastTiles[16][32] = {};
  u32 slowSyncCalls = 0;
  unsigned long long (*flashTimeSource)() = &IspTimeCodeGet;  // time code of the slow-sync history
  // The record of the last slow-sync computation, for reporting.
  struct sSlowSyncRecord {
    float am, au, fm, fu;  // means after smoothing
    float g1, g2;          // -1 when not computed
    float n1, n2;
    float faceAmbient, facePreflash;  // -1 without a face
    float faceWeight;
    float rawAm, rawAu, rawFm, rawFu;
    u32 lowFlashTiles;
    float lowFlashMaxAmbient, lowFlashMinAmbient;
    float m, mPrime, cA, cF;
    float offEit, offPrevEit, preEit, prePrevEit;
    i32 resultCode;
  } slowSyncRecord = {};

 private:
  float LuxFromTarget(float target) const;
  void StoreContextGeometry(u32 ctx);
  bool QuerySlowSyncTuning() const;
  void FlashAEWindow(i32* x, i32* y, i32* width, i32* height) const;
  void SlowSyncSplit(float eit, float* integration);
  // ---- end flash ----

  // ---- bracketing ----
 public:
  void SetUpBktEitUpdateParam(u32 integration, u32 frameLength, u16 analogGain, int frameIndex, int frameCount,
                              u64 base);
  void GetMetaDataBracketing(u64 base, u8 start, u8 end, sAEBracketingParams const* request, sAEMetaDataExt* ext,
                             sCIspMetaDataSharedAE* hostAE, sCIspMetaDataSharedCTMStats* ctm, sMetaData const* meta,
                             SensorConfigParams const* own, SensorConfigParams const* other);
  void GetMetaDataRGBIRBracketing(u64 base, u8 start, u8 end, sAEBracketingParams const* request,
                                  sAEMetaDataExt* ext, sCIspMetaDataSharedAE* hostAE,
                                  sCIspMetaDataSharedCTMStats* ctm, sMetaData const* meta);
  void AdjustBracketingVsizeForFocus(u8 start, u8 end, sAEBracketingParams const* request, sAEMetaDataExt* ext,
                                     sMetaData const* meta);
  void SetBracketingConstraints(u32 longestIntegrationMs, s16 gainCap);
  void RestoreBracketingConstraints();
  u64 UBTargetEIT(u8 curveSelector, s16 ev, u8 mode, u64 base);
  void GetMetaDataUnifiedBracketing(u64 base, u8 start, u8 end, sAEUnifiedBracketingParams const* request,
                                    sAEMetaDataExt* ext, sCIspMetaDataSharedAE* hostAE,
                                    sCIspMetaDataSharedCTMStats* ctm, sMetaData const* meta,
                                    SensorConfigParams const* own, SensorConfigParams const* other);
  void GetMetaDataMultiChUnifiedBracketing(u32 channelCount, u32 slot, u64 base, u32 frameCount,
                                           sCIspCmdChChannelBracketingParams const* channel, sAEMetaDataExt* ext,
                                           sCIspMetaDataSharedAE* hostAE, sCIspMetaDataSharedCTMStats* ctm,
                                           sMetaData const* meta, bool bracketFlag, SensorConfigParams const* own);
  void MultiChBracketingSetFrameTime(sAEMetaDataExt* ext);

  u64 savedMaxEITOfOneFrame, savedMaxIntegrationEIT;
  u32 savedMaxAGC, savedMaxHighAGC;
  bool bracketIntegrationLimited, bracketGainLimited;
  u32 evMinusRatioSaved;


 protected:
  // Steps shared by the bracket forms.
  u64 BktClampedEVStep(s16 offset, u64 base) const;
  u64 BktSensorEIT(u64 eit) const;
  u8 BktTableSource(u32 type);
  void BktSplitType5(u64 sensorEIT, u32 minFrameLength, EITUpdateParams* rec);
  void BktSplitTable(u64 sensorEIT, u32 type, bool noClamp, u32 minFrameLength, EITUpdateParams* rec);
  void BktSplitRetargeted(u64 sensorEIT, u32 type, bool overridePlatform, u8 channel, u32 minFrameLength,
                          EITUpdateParams* rec);
  void BktFinish(EITUpdateParams* rec, u32 frameIndex, u32 frameCount, u64 base, bool ratioAtLeastOne,
                 bool keepSplit);
  u64 BktRetargetedEIT(u64 base, bool useBiasRatio);
  void BktSifrDecision(sMetaData const* meta, u32 product, EITUpdateParams* rec, bool* on);
  void BktSetUp(EITUpdateParams* rec, u32 integration, u32 frameLength, u16 analogGain, int frameIndex,
                int frameCount, u64 base);
  void BktManualFrame(sMetaData const* meta, EITUpdateParams* rec, u32 integration, u16 gain, u32 longer,
                      u32 frameIndex, u32 frameCount, u64 base, u32 minFrameLength);
  u32 BktIntegrationOf(u32 timeUs) const;
  void BktTail(sAEMetaDataExt* ext, u32 kind, u32 frames, u8 bracketFlag, sMetaData const* meta,
               sCIspMetaDataSharedAE* hostAE, sCIspMetaDataSharedCTMStats* ctm);
  void BktNextRatios(sAEMetaDataExt* ext, u32 listOffset, u32 frames);
  void BktIRFrame(EITUpdateParams* rec) const;
  void BktIRListAdd(sAEMetaDataExt* ext, u32 j, u32 info);
  u32 BktTableType(u32 r, u8 mode) const;
  u64 BktCurve(u32 table, u64 eit);
  void BktSnapOtherCamera(EITUpdateParams* rec, float scale);
  void BktSnapTime(u32 t, u32 gain, u32* time, u16* outGain);
  // ---- end bracketing ----
};
