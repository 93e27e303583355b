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
#include "drivers/Algorithm/3A/CAEAFE/EITUpdateParams.h"
#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

struct sMetaData;
struct sAEMetaData;
struct sAEMetaDataExt;
struct sCIspMetaDataSharedAE;
struct sCIspMetaDataSharedCTMStats;
struct sFlashMetaData;

class CAEAFE : public CObject {
 public:
  // Each group below begins with its own access specifier.
  // ---- set-up, properties, tables, split ----
 public:
  CAEAFE(char const* name, CObject* parent);
  ~CAEAFE() override;
  void Reset();
  virtual void InitExposureModeRanges(EITModeRanges* ranges);
  virtual void SetParamsToMeetTargetEIT(u64 target, EITUpdateParams* out, u32 frameHint);
  void SetParamsToMeetTargetEIT(u64 target, eCAETableType type, EITUpdateParams* out, bool unbounded, bool noClamp,
                                u32 frameHint, u32 unused, float sifrRatioOverride, int sifrForce);
  u64 DetermineSifrTurnoffEIT(float ratio, eCAETableType type);

  u32 sensorClockHz = 46700000, sensorClockMHz = 46;
  u32 virtFrmWidth = 0, virtFrmHeight = 0, maxVirtFrmHeight = 0;
  u32 sensorBlankingH = 0, sensorBlankingV = 0;
  u32 maxAGC = 256, maxHighAGC = 256, minAG = 256;
  u32 maxGainCapInIntegration = 0, minEITwGainCapInMicroSec = 0;
  u64 minEIT = 0, maxEIT = 0;
  u32 maxEITFactor = 256, nominalMaxEITFactor = 256;
  u64 maxEITOfOneFrame = 0, maxIntegrationEIT = 0, maxFrameArea = 0;
  EITModeRanges exposureModeRanges{};
  u32 flickerFreq = 60u << 16;
  u64 flickerPeriod = 0;
  u32 photometerStatus = 4;
  u16 flickerEntryCount = 1;
  u32 flickerEntryFreq[2]{};
  u16 flickerEntryFirst[2]{}, flickerEntrySecond[2]{};
  // Sensor context records, 76 bytes each: width at 4, height 8, maximum
  // height 12, minimum EIT 16, offsets 20 and 24, maximum AGC 28, maximum
  // high AGC 32, clock 36, binning factor (u16) 40.
  u8 contextRecords[kContextCount][76]{};
  u8 tableSource[kCAETableTypeCount]{};
  u16 tableCount[kCAETableTypeCount]{};
  u32 tableGain[kCAETableTypeCount][16]{};
  u64 tableTicks[kCAETableTypeCount][16]{};
  u32 selectedTableType = kCAETableNone;
  u32 shutterLimitGain = 256, shutterLimitTime = 0;
  u32 exposureMode = 1;
  u32 manualIntegrationTicks = 0;
  u32 aeMode = 0;
  u64 evWindowBaseEIT = 0;
  u32 maxEVStepPerFrame = 0xFFFFFFFFu;
  bool evMinusEnable = false;
  u32 evMinusMaxRatio = 362;
  u32 hdrExposureRatio = 256;
  bool convergeImmediately = false;
  float streamFactor = 1.0f;
  bool frameAtMax = false, gainAtCap = false, integrationAtFrameMax = false;
  u32 lastSplitExposure = 0;
  u16 lastSplitAnalogGain = 256, lastSplitDigitalGain = 256;
  float sifrRatio = 0.0f;
  u32 sifrLines = 0;
  u64 sifrTurnoffEIT = 0;
  bool rangesDirty = false;
  // ---- end set-up ----

  // ---- metering, face metering ----
 public:
  virtual void EstimateCurrentBrightness();
  void AdjustTileWeightingMatrix(u16 windowHeight, u16 windowWidth, u16 regionHeight, u16 regionWidth);

  u32 numTilesX = 0, numTilesY = 0, numTilePixels = 0;
  u8 tileWeights[16][32]{};
  bool tileWeightsHostSet = false;
  u32 tileBrightness[16][32]{};
  u32 previousBrightness = 0;
  float averageBrightness = 0.0f;
  u32 sceneLux = 0, sceneLuxLow = 0, sceneLuxHigh = 0;
  u32 minTileBrightness = 0, maxTileBrightness = 0;
  u32 meteringMode = 0;
  u32 meteringState[5]{};  // centre mean, bright-region mask, frame mean, p1, the word after
  u8 sceneWeights[16][32]{};
  bool floatingWindowEnabled = false;
  u32 meteredBrightness = 0;
  u32 luxScale = 472, luxShift = 5;
  u32 outlierClipCnt = 0;
  float faceExposureFactor = 1.0f;
  float flashLTMFactor = 1.0f;
  u32 fdAEDebugParams[12]{};  // face metering debug values
  // Statistics geometry bound with the frame: window size, scale and shift.
  u16 statsWindowHeight = 0, statsWindowWidth = 0;
  u16 statsScaleV = 0, statsScaleH = 0;
  u8 statsShiftV = 0, statsShiftH = 0;
  // Centre weights shared by every core of the task.
  static u16 centreWeights[16][16];
  // ---- end metering ----

  // ---- per-frame process, results, controls ----
 public:
  // Per-frame decision.
  void Process(u32 requestedFlickerFreq, sMetaData const* meta, void const* motion, u32 motionCount, bool hold,
               bool noContextSwitch);
  u32 CalculateTargetGain(u32 current, u32 target, u8 speedL2S, u8 speedS2L, bool scaleByFrameLength);
  u64 AdjustTargetEIT(u64 target, bool noContextSwitch);
  u64 EVMinuAdjustment(u64 eit, u32* ratio, bool fast);
  void UpdateEITBoundaries(eContextSwitchConfiguration c);
  void EstimateBrightnessForCS(u64 eit);
  void GetStability(bool* stable, bool* brighter, bool* darker) const;
  void SetExposureRatio(HDRexposureAdjustmentMode mode, u16 value);
  static u32 IIRFilterBrightness(u32 a, u32 b, u8 s) { return u32((u64(s) * a + u64(255 - s) * b) / 255); }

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
  void GetAGC(u32* out) const { *out = current.analogGain; }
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

  // Configuration read per frame.
  u32 inputTargetBrightness = 200, savedTargetBrightness = 200;
  bool luxTargetEnable = false;
  u16 luxTargetKnots[8] = {20, 80, 160, 320, 2600, 2600, 2600, 2600};
  u16 luxTargetScale[8] = {161, 222, 256, 296, 442, 442, 442, 442};
  u32 luxTargetCount = 8;
  u32 exposureBias = 256, exposureBiasRatio = 256, exposureBiasReference = 256;
  u8 gainConvSpeed[2] = {255, 255};  // l2s, s2l
  u8 savedGainConvSpeed[2] = {255, 255};
  u8 brightnessConvSpeed = 255;
  u32 stableRangeGoIn = 8, stableRangeGoOut = 8;
  i16 evWindowHigh = 256, evWindowLow = -256;
  u32 evMinusMinTime = 2083, evMinusMaxTime = 7692;
  bool oneFrameAEEnable = true;
  u32 contextSwitchMode = kContextSwitchNone;
  u32 binningFactor = 256, lowLightBinningFactor = 256;

  // Decision state.
  u32 curSceneBrightnessEstimate = 1, targetSceneBrightness = 1;
  u64 currentEIT = 0;
  u32 evMinusRatio = 256;
  bool evMinusConverging = false;
  u8 slowConvergenceFrames = 3, fastConvergenceFrames = 2;
  bool isStable = false, brighterThanTarget = false, darkerThanTarget = false;
  bool firstFrame = false, flickerChanged = false, paramsChanged = false, holdExposure = false;
  bool pendingValid = false;
  u16 pendingCounter = 0;
  EITUpdateParams pendingParams{};
  u16 aeUpdateCounter = 0;
  u16 noUpdateFrames = 0;
  bool echoLost = false;  // the frames stopped echoing the updates: decide without waiting
  u16 echoLostCounter = 0;
  EITUpdateParams current{};
  u64 previousEIT = 0;  // EIT before the last update
  u32 currentContext = kContextNormal;
  i32 contextSwitchRequest = -1;
  u32 contextSwitchPhase = 0;
  u16 contextSwitchSettleCount = 0;
  u8 contextSwitchActive = 0;
  u32 csBrightnessEstimate = 0, maxTileChange = 0;
  u32 linesPer30fps = 0;
  i32 motionValues[2]{};
  u8 lastCrop[16]{};
  sMetaData const* frameMeta = nullptr;
  void const* motionData = nullptr;
  u32 motionCount = 0;

  // Controls.
  u32 maxIntegrationTimeUs = 0;
  bool maxIntegrationLimited = false;
  u32 hostExposureBias = 256;
  u32 exposureBiasControl = 0xDEADBEEFu;
  bool gainConvergenceNormalization = false, stageDetectEnable = false, tilesMatrixMetaDataEnable = false;
  u16 pseudoYWeights[3] = {0, 0, 0};
  u32 contextSwitchTransitionPoint = 50;
  float fdaeWeightMultiplier = 1.0f;
  u32 virtFrmOffsetX = 0, virtFrmOffsetY = 0;

 protected:
  bool PendingInEffect(sMetaData const* meta) const;
  void SplitCandidate(u64 eit, u32 ratio, EITUpdateParams* out);
  void CheckFlickerFrequency();
  void ReportMissingUpdate(sMetaData const* meta);
  // ---- end process ----

  // ---- flash exposure, slow sync ----
 public:
  bool flashOffParamsStored = false, mainFlashExposureSet = false;
  u32 mainFlashTarget = 0;
  float ambientBrightness = 0.0f, preflashBrightness = 0.0f, centreFlashBrightness = 0.0f;
  u32 slowSyncActive = 0;
  u32 strobeManualOverride = 0, manualITime = 0, manualAnalogGain = 0, manualDigitalGain = 0;
  // ---- end flash ----

  // ---- bracketing ----
  // ---- end bracketing ----
};
