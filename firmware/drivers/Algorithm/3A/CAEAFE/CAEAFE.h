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
#include "drivers/Algorithm/3A/CAEAFE/sAEBracketingParams.h"
#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

struct sMetaData;
struct sAEMetaData;
struct sAEMetaDataExt;
struct sCIspMetaDataSharedAE;
struct sCIspMetaDataSharedCTMStats;
struct sFlashMetaData;
struct sFlashAEParams;
struct sCAEExpGainEntry;
enum eCAETableType : u32;

class CAEAFE : public CObject {
 public:
  // Each group below begins with its own access specifier.
  // ---- set-up, properties, tables, split ----
 public:
  CAEAFE(char const* name, CObject* parent, unsigned long channel);
  ~CAEAFE() override;
  virtual void SetParamsToMeetTargetEIT(u64 target, EITUpdateParams* out, u32 frameSizeHint);
  void SetParamsToMeetTargetEIT(u64 target, eCAETableType type, EITUpdateParams* out, bool unbounded, bool noClamp,
                                u32 frameSizeHint, u32 unused, float sifrRatioOverride, int sifrForce);
  void SetSifrParam(EITUpdateParams* params, float ratio);
  virtual void InitExposureModeRanges(EITModeRanges* out);
  void ExposureGainTableGet(eCAETableType type, u16* count, sCAEExpGainEntry* entries, u8* source);

  u32 sensorClockHz;
  u32 virtFrmWidth, virtFrmHeight, maxVirtFrmHeight;
  u32 sensorBlankingH, sensorBlankingV;
  u32 maxAGC, maxHighAGC, gainCapOverride;
  u64 minEIT, maxEIT;
  u32 maxEITFactor;
  u64 maxEITOfOneFrame, maxIntegrationEIT;
  u32 flickerPeriod;
  u32 flickerFreq;  // 16.16 Hz
  float sifrRatio;
  u32 sifrLines;
  u64 sifrTurnoffEIT;
  bool paramsChanged;
  u32 lastSplitExposure;
  u16 lastSplitAnalogGain, lastSplitDigitalGain;
  EITModeRanges eitModeRanges;
  EITUpdateParams currentParams;  // the current settings; eit = currentEIT
  // ---- end set-up ----

  // ---- metering, face metering ----
 public:
  u32 curSceneBrightnessEstimate;
  u32 sceneLux;
  // ---- end metering ----

  // ---- per-frame process, results, controls ----
 public:
  virtual void GetMetaData(sMetaData const* meta, sAEMetaData* out, sCIspMetaDataSharedAE* hostAE,
                           sFlashMetaData* flash, sCIspMetaDataSharedCTMStats* ctm);
  u32 evMinusRatio;
  bool pendingValid;
  EITUpdateParams pendingParams;
  u32 inputTargetBrightness;
  bool luxTargetEnable;
  u16 luxTargetKnots[8];
  u16 luxTargetScale[8];
  u32 luxTargetCount;
  u32 exposureBias, exposureBiasRatio, exposureBiasReference;
  bool holdExposure;
  // ---- end process ----

  // ---- flash exposure, slow sync ----
 public:
  void StoreAEParams(sFlashAEParams* out);
  sFlashAEParams* flashOffParams;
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

 private:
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
