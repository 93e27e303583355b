// The per-channel auto-exposure core: from a frame's statistics it measures
// the scene brightness, decides the next exposure index (EIT) and splits it
// into integration time, gains and frame length for the sensor. Also carries
// the flash, bracketing, slow-sync and face-metering state of its channel.
// Pure computation on the auto-exposure filter's task.
//
// Units: times and EITs in sensor-clock ticks; gains 8.8 (256 = 1.0);
// EIT = integration ticks x analogue gain x digital gain / 65536.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

struct sMetaData;
struct sAEMetaData;
struct sEITParams;
struct sAEControlParam;
struct sAEMainFlashParams;
struct sCAEExpGainEntry;
struct sCIspMetaDataSharedAE;
struct sCIspMetaDataSharedCTMStats;
struct sCIspFDProcDescr;
struct sCIspFDProcFaceDescr;
struct sFlashAEParams;
struct sAEFlashManualExposure;
struct sCAEFDExposureParameters;
struct sCAESceneDynamicMeteringParams;
struct sCAEManualRequest;
struct SensorConfigParams;

class CAEAFE : public CObject {
 public:
  // Each group below begins with its own access specifier.
  // ---- set-up, properties, tables, split ----
 public:
  CAEAFE(char const* name, CObject* parent);
  ~CAEAFE() override;
  virtual void Initialize();
  void Reset();
  void StoreFlickerMetaData(u32 status, u16 count, u32 const* frequencies, u16 const* first, u16 const* second);
  int PropertyWrite(u32 id, u32 value);
  int PropertyRead(u32 id, u32* value);
  virtual int ExposureGainTableSet(unsigned long variant, u32 type, u16 count, sCAEExpGainEntry const* entries,
                                   u8 source);
  int ExposureGainTableGet(u32 type, u16* count, sCAEExpGainEntry* entries, u8* source);
  int SetEITBoundaries(u32 configuration, sEITParams const* params);
  sEITParams const* GetEITBoundaries(u32 configuration);
  void ConfigureContextSwitch(u32 mode);
  void SetBinningGainLuxThreshold(u32 a, u32 b);
  void SetPreFrame(u32* v);
  void GetPreFrame(u32* v);
  void GetControlParam(sAEControlParam* out);
  u8 gainConvSpeed[2];
  u8 savedGainConvSpeed[2];
  u32 maxEITFactor;
  u32 nominalMaxEITFactor;
  u32 aeMode;
  i16 evWindowHigh;
  i16 evWindowLow;
  u64 evWindowBaseEIT;
  u32 maxGainCapInIntegration;
  u32 minEITwGainCapInMicroSec;
  // ---- end set-up ----

  // ---- metering, face metering ----
 public:
  void SetStats(sMetaData const* meta, void const* stats, void const* elements, void const* motion, u32 count);
  virtual void EstimateCurrentBrightness();
  void CalculateFlashLTMAdjustment();
  void SetSceneDynamicMeteringParams(sCAESceneDynamicMeteringParams const* params);
  void StartSceneDynamicMetering();
  void StopSceneDynamicMetering();
  void SetTileWeights(u32 columns, u32 rows, u8 const* weights);
  void SetMeteringMode(u32 mode);
  void SetPseudoYWeight(u16 r, u16 g, u16 b);
  virtual void SetFaceData(sCIspFDProcDescr* descr, sCIspFDProcFaceDescr* faces, sCIspMetaDataSharedAE* host);
  void SetFDMeteringParams(sCAEFDExposureParameters const* params);
  void GetFDMeteringParams(sCAEFDExposureParameters* params);
  void SetPreSceneBrightness(u32 v);
  bool convergeImmediately;
  u8 bodyMeteringEnable;
  // ---- end metering ----

  // ---- per-frame process, results, controls ----
 public:
  void Process(u32 flickerFrequency, sMetaData const* meta, void const* motion, u32 count, bool hold,
               bool noContextSwitch);
  void UpdateEITBoundaries(u32 configuration);
  void GetStability(bool* stable, bool* brighter, bool* darker);
  void SetExposureRatio(u32 mode, u16 value);
  virtual void GetMetaData(sMetaData const* meta, sAEMetaData* out, sCIspMetaDataSharedAE* host, void* flash,
                           sCIspMetaDataSharedCTMStats* ctm);
  virtual void GetIntermediateGain(sMetaData const* meta, sAEMetaData* out);
  virtual void GetMetaDataExpManual(sMetaData const* meta, sAEMetaData* out, sCAEManualRequest* manual,
                                    sCIspMetaDataSharedAE* host, sCIspMetaDataSharedCTMStats* ctm,
                                    SensorConfigParams* sensor);
  void GetMetaDataExpBias(sMetaData const* meta, u64 baseEIT, sAEMetaData* out, sCIspMetaDataSharedAE* host,
                          sCIspMetaDataSharedCTMStats* ctm, bool apply);
  void SetCurrentEITUpdateParam(sAEMetaData const* applied);
  void SetStabilityToUnstable(u32* v);
  void GetStabilityToUnstable(u32* v);
  void SetStabilityToStable(u32* v);
  void GetStabilityToStable(u32* v);
  void SetOutlierClipCount(u32* v);
  void GetOutlierClipCount(u32* v);
  void SetExposureBias(u16 bias, u32 control, bool relative);
  void SetExposureBiasInternal(u16 bias, u32 control, bool relative);
  void GetExposureBias(u16* bias);
  void SetMaxIntegrationTime(u32* us);
  void GetMaxIntegrationTime(u32* us);
  void SetGainCap(u32* cap);
  void GetGainCap(u32* cap);
  void SetGainCapMin(unsigned long channel, u32* v);
  void GetGainCapMin(u32* v);
  void SetMaxGainCapInIntegration(u32* v);
  void SetMinEITwGainCapInMicroSec(u32* v);
  void SetMaxFrameRateGainLimit(u32* v);
  void GetMaxFrameRateGainLimit(u32* v);
  void GetAGC(u32* v);
  void SetInitialEIT(u32 e);
  void SetTargetBrightness(u32 v);
  void GetTargetBrightness(u32* v);
  void SetVirtualFrameSize(u32 width, u32 height, u32 maxHeight, u32 clock);
  void SetSensorBlanking(u32 h, u32 v);
  void SetAGCs(u32 a, u32 b);
  void SetVirtualFrameOffsets(u32 x, u32 y);
  void SetMinimumEIT(u32 v);
  void SetFlickerDetectionData(u32 frequency, u32 clock);
  void SetLuxCalcParams(void const* params);
  void SetGainConvergenceNormalization(u8 v);
  void GetGainConvergenceNormalization(u8* v);
  void SetIntegrationTime(u32 us, bool updateEIT);
  void SetGain(u16 g);
  void SetManualMode(u32 mode);
  void SetContextSwitchTransitionPoint(u32 v);
  void SetFdaeWeightMultiplier(i32 v);
  void EVMinusMinMaxSet(u16 low, u16 high);
  void EVMinusMinMaxGet(u16* low, u16* high);
  void StageDetectEnableSet(bool on);
  void StageDetectEnableGet(bool* on);
  void EnableTilesMatrixMetaData(u32 v);
  virtual int Configure();
  u64 currentEIT;
  bool paramsChanged;
  bool pendingValid;
  u16 aeUpdateCounter;
  // ---- end process ----

  // ---- flash exposure, slow sync ----
 public:
  void SetMainFlashParamsSet(sAEMainFlashParams const* params);
  void GetMainFlashParams(sAEMainFlashParams* params);
  void GetMainFlashBrightnessInfo(u32& predicted, u32& flashShare);
  void SetManualFlashExposure(sAEFlashManualExposure const* exposure);
  void SetSlowSyncFlash(bool on);
  void GetSlowSyncFlash(bool* on);
  void StoreAEParams(sFlashAEParams* out);
  void StoreAEParamsAmbient();
  void StoreAEParamsWithFlashOff();
  void RestoreAEParams(sFlashAEParams const* saved);
  void RestoreFlashOffAEParams(sMetaData const* meta, sAEMetaData* out, sCIspMetaDataSharedAE* host,
                               sFlashAEParams const* saved, void* flash);
  // ---- end flash ----

  // ---- bracketing ----
  // ---- end bracketing ----
};
