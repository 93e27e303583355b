// The HDR exposure-ratio search of one channel. From how many pixels land
// near and at the top of the current tone curve it forms a clipping score
// (a small linear model on six clip features), filters the score over
// frames and moves the long/short exposure ratio, or in its second mode an
// AE bias, up or down in small steps with hysteresis and scene-lux limits.
// Pure computation on the tone-curve filter's task.
#pragma once

#include "drivers/Algorithm/3A/sToneCurveMetaData.h"
#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

struct sMetaData;

// The frame values the search reads.
struct sAEHdrFrameInput {
  u16 exposureRatio;  // 8.8
  u16 aeBias;         // 8.8
  u16 sceneLux;
  u8 aeStable;
  u8 aeSecond;
  u8 captureMode;  // 5: reprocessing
  u16 normP, normQ;
};

class CAEHdrExposureRatio : public CObject {
 public:
  enum : u32 { kCandidates = 25, kFeatures = 6 };
  enum : u32 {
    kPropHoldOn = 2561,
    kPropHoldOff = 2562,
    kPropReset = 2563,
    kPropUpCount = 2577,
    kPropDownCount = 2578,
    kPropRatioMin = 2593,
    kPropRatioMax = 2594,
    kPropFilterStrength = 2625,
    kPropTarget = 2626,
    kPropResetTo = 2641,
    kPropRatioRead = 2642,
    kPropMode = 2656,
  };
  enum : u32 { kModeAEBias = 0, kModeRatio = 1 };

  CAEHdrExposureRatio(char const* name, CObject* parent);
  ~CAEHdrExposureRatio() override;

  void Initialize();
  void BuildEndHist(sRGBHistStats const* hist, sToneCurveMetaData const* curve);
  int Process(sMetaData const* meta, sAEHDRExposureOutputMeta* out);
  int Process(sAEHdrFrameInput const& in, sAEHDRExposureOutputMeta* out);
  void PropertyWrite(u32 id, u32 value);
  void PropertyRead(u32 id, u32* value) const;

  static sAEHdrFrameInput FrameInput(sMetaData const* meta);
  static float const candidates[kCandidates];

  float Ratio() const { return ratio; }
  float Bias() const { return bias; }
  float Filtered() const { return filtered; }
  float Feature(u32 i) const { return i < kFeatures ? features[i] : 0.0f; }
  i16 Counter() const { return counter; }
  u16 CandidateIndex() const { return candidateIndex; }
  u16 ClipLevel() const { return clipLevel; }
  u32 Mode() const { return mode; }

 private:
  void CalcDirectionCounter(sAEHdrFrameInput const& in);
  void SearchOptExposureRatio(sAEHdrFrameInput const& in, sAEHDRExposureOutputMeta* out);
  void SearchOptAEBais(sAEHdrFrameInput const& in, sAEHDRExposureOutputMeta* out);
  void CandidateSync();

  float weights[7];
  float target;
  float features[kFeatures];
  float raw, filtered;
  float ratio, bias, initial;
  u32 lastReported;
  float upFactor, downFactor;
  float strength;
  i16 counter;
  u16 upCount, downCount;
  float ratioMax, ratioMin, biasMax, biasMin;
  u16 filterReset, refresh, resetRequest, candidateIndex, clipLevel, hold;
  u32 mode;
};
