// The per-channel auto-exposure core: from a frame's statistics it measures
// the scene brightness, decides the next exposure index (EIT) and splits it
// into integration time, gains and frame length for the sensor. Also carries
// the flash, bracketing, slow-sync and face-metering state of its channel.
// Pure computation on the auto-exposure filter's task.
//
// Units: times and EITs in sensor-clock ticks; gains 8.8 (256 = 1.0);
// EIT = integration ticks x analogue gain x digital gain / 65536.
#pragma once

#include "drivers/Algorithm/3A/CAEAFE/EITUpdateParams.h"
#include "drivers/Algorithm/3A/CAEAFE/sFlashAEParams.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/AE/CAENorrow.h"
#include "filters/BE/sCIspFDProc.h"
#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

struct sMetaData;
struct sAEMetaDataExt;
struct sCIspMetaDataSharedAE;
struct sCIspMetaDataSharedCTMStats;
struct sFlashMetaData;
enum eCAETableType : u32;

// Centre weights of the flash brightness (16 x 16, sum 16384).
extern u16 const centerWeightFDAE[16][16];

class CAEAFE : public CObject {
 public:
  // Each group below begins with its own access specifier.
  // ---- set-up, properties, tables, split ----
 public:
  CAEAFE(char const* name, CObject* parent);
  void SetParamsToMeetTargetEIT(u64 targetEIT, eCAETableType type, EITUpdateParams* out, bool unbounded, bool noClamp,
                                u32 frameSizeHint, u32 unused, float sifrRatioOverride, int sifrForce);
  u32 sensorClockHz;
  u32 virtFrmWidth, virtFrmHeight, maxVirtFrmHeight;
  u32 maxHighAGC;
  u64 maxEIT;
  u32 flickerFreq;
  sEITParams contextRecords[5];
  EITUpdateParams currentSettings;
  // ---- end set-up ----

  // ---- metering, face metering ----
 public:
  virtual void EstimateCurrentBrightness();
  u32 ComputedWeightedSum(u32 const (*values)[32], u32 const (*weights)[32]);
  u32 ReCalculateLODOffAverage(u32 frameMean, sCIspFDProcDescr descr, u32 const (*values)[32], u32 x, u32 y, u32 width,
                               u32 height, u32 columns, u32 rows, i32 maxWeight, u32* faceMean);
  u32 numTilesX, numTilesY;
  u32 tileBrightness[16][32];
  u32 meteredBrightness;
  u32 sceneLux, sceneLuxLow, sceneLuxHigh;
  u32 luxScale, luxShift;
  u32 meteringMode;
  u32 nonFilterParams[7];  // face metering values of the last frame
  u32 faceCount;           // faces of the face-metering state
  u32 faceDebugWord;
  sCIspFDProcDescr faceDescriptor;  // the last face-detection header
  u32 statsWindow[4];               // AE window x, y, width, height (statistics pixels)
  // ---- end metering ----

  // ---- per-frame process, results, controls ----
 public:
  virtual void GetMetaData(sMetaData const* meta, sAEMetaData* out, sCIspMetaDataSharedAE* host, sFlashMetaData* flash,
                           sCIspMetaDataSharedCTMStats* ctm);
  void Configure();
  sMetaData const* frameMeta;
  u32 inputTargetBrightness;
  u32 binningFactor, lowLightBinningFactor;
  u32 evMinusRatio;
  u32 currentContext;
  i32 contextSwitchRequest;
  u32 contextSwitchMode;
  u64 currentEIT;
  u32 sifrLines;
  bool rangesDirty;
  bool isStable;
  u32 hostExposureBias;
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

  sFlashAEParams ambientParams, flashOffParams, preflashParams;
  // Main-flash parameters (host words 1..7); word 1 also has a working copy.
  u32 mainFlashTarget, mainFlashTargetHost, mainFlashMaxLines, flashFrameHeight, mainFlashMinRatio,
      mainFlashMaxExposure, mainFlashMaxAnalogGain, mainFlashMaxDigitalGain;
  u32 strobeManualOverride, manualITime;
  u16 manualAnalogGain, manualDigitalGain;
  bool flashOffParamsStored, frameSizeChangedForFlash, mainFlashExposureSet;
  u32 flashOffTiles[16][32];
  u32 flashOffFaceCount, faceCountDuringFlash;
  u32 flashRatioA;
  u16 flashRatioB;
  float flashBrightness, ambientBrightness, preflashBrightness, mainFlashBrightness;
  float mainFlashTargetLum;
  u32 mainFlashBiasedTarget;
  u32 flashTimingWord;     // property 267: low 16 bits on-time, high bits set when given
  u32 flashLuxThreshold;   // property 262: pre-flash lux above it uses the lux form
  u32 platformId;          // selects the flash tile-correction grid
  float flashTileGrid[2][16][16];
  // Face-form limits of the main-flash brightness (0 when not computed).
  float faceFlashLow, faceFlashHigh;

  float centreFlashBrightness;
  i16 flashShareMap[16][32];
  float slowSyncFlashTime, slowSyncIntegration;
  u32 slowSyncGain;
  u16 slowSyncActive;
  bool slowSyncFlash, slowSyncTuningEnabled;
  u32 preflashTag;
  u64 slowSyncLastTime;
  bool slowSyncResetRequest, slowSyncLastFace;
  float ssAmbient, ssFlash, ssAmbientFlashWeighted, ssFlashFlashWeighted;
  bool ssLastActive;
  u16 ssLastGain;
  float ssLastIntegration, ssLastFlashTime;
  u32 flashTileWeights[16][32];
  u32 (&slowSyncFlashWeights)[16][32] = flashTileWeights;  // the metering's name for them
  float slowSyncPredictedBrightness;
  float ssAmbientTiles[16][16], ssPreflashTiles[16][16];
  float ssPrevAmbientTiles[16][16], ssPrevPreflashTiles[16][16];
  u32 ssLastTiles[16][32];
  u32 slowSyncCalls;
  unsigned long long (*flashTimeSource)();  // time code of the slow-sync history
  // The record of the last slow-sync computation, for reporting.
  struct sSlowSyncRecord {
    float am, au, fm, fu;  // means after smoothing (-1 when not computed)
    float g1, g2;          // g2 carries the result code when one was given
    float n1, n2;
    float faceAmbient, facePreflash;  // -1 without a face
    float faceWeight;
    float rawAm, rawAu, rawFm, rawFu;
    u32 lowFlashTiles;
    float lowFlashMaxAmbient, lowFlashMinAmbient;
    float m, mPrime, cA, cF;
    float offEit, offPrevEit, preEit, prePrevEit;
    i32 resultCode;
  } slowSyncRecord;
  // Sets the flash state to its defaults (the set-up calls it).
  void InitFlashState();

 private:
  float LuxFromTarget(float target) const;
  void ApplyFlashFrameHeight(sFlashAEParams const& p);
  void LoadContextGeometry(u32 ctx, u32* width, u32* height, u32* maxHeight, u32* clock, u32* binning) const;
  void StoreContextGeometry(u32 ctx);
  bool QuerySlowSyncTuning() const;
  void SlowSyncSplit(float eit, float* integration);
  // ---- end flash ----

  // ---- bracketing ----
  // ---- end bracketing ----
};
