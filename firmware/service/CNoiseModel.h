// The sensor noise model service "NoiseModel": per camera channel the read-
// and shot-noise model of the attached sensor, turned into tables of the
// expected noise standard deviation by signal level for a frame's gains.
// computeNoiseModelCurve is the second form of the model that defect
// correction uses for its thresholds.
#pragma once

#include "lumo/CObject.h"

struct sSensorNoiseModel {
  u32 word0;  // 0 marks an absent model
  u32 c;      // conversion factor, Q16
  u32 a;      // read-noise coefficients, Q16
  u32 b;
};

typedef u32 eCIspCameraConfigModeEnum;

enum { kNoiseLevels = 19, kNoiseGains = 5 };

struct sNoiseModelEntry {
  sSensorNoiseModel primaryModel;
  sSensorNoiseModel alternateModel;
  u8 nonMonotonic;
  u64 defaultModeTable[kNoiseGains][kNoiseLevels];
  u64 currentModeTable[kNoiseGains][kNoiseLevels];
  u64 alternateTable[kNoiseGains][kNoiseLevels];
  u32 sensorId;
  u8 cacheValid;
  u8 keyFlags[5];
  u16 keyGains[5];
  u32 cachedStd[kNoiseLevels];
};

class CNoiseModel : public CObject {
 public:
  CNoiseModel(char const* name, CObject* parent, u32 entries);
  ~CNoiseModel() override;

  void SensorNoiseModelSet(u8 channel, u32 sensorId, sSensorNoiseModel const* model, eCIspCameraConfigModeEnum mode,
                           bool alternate);
  sSensorNoiseModel const* SensorNoiseModelGet(u8 channel) const;
  void GetStdTable(u8 channel, bool combinedGainOnly, bool useAlternateModel, bool scaleFlagA, bool useGainRows,
                   bool scaleFlagB, u16 scaleKey, u16 sensorGain, u16 digitalGain, u16 keyGain, u16 postGain,
                   u16 const* levels, u8 levelCount, u32* out, bool perLevel);
  void GetStdTableByID(u32 sensorId, bool combinedGainOnly, bool useAlternateModel, bool scaleFlagA, bool useGainRows,
                       bool scaleFlagB, u16 scaleKey, u16 sensorGain, u16 digitalGain, u16 keyGain, u16 postGain,
                       u16 const* levels, u8 levelCount, u32* out, bool perLevel);
  static void sd_estimate_dGain(u64 const* in, u64* out, u16 gain);
  // One table entry: the standard deviation at level L for analog gain g.
  static u64 Entry(sSensorNoiseModel const& model, float g, float level);

  sNoiseModelEntry const* EntryGet(u8 channel) const { return channel < count ? &entries[channel] : nullptr; }
  u8 EntryCount() const { return count; }

  static u16 const noiseLevelGrid[kNoiseLevels];
  static u16 const noiseGainGrid[kNoiseGains];
  static CNoiseModel* instance;

 private:
  void Run(sNoiseModelEntry& e, bool combinedGainOnly, bool useAlternateModel, bool scaleFlagA, bool useGainRows,
           bool scaleFlagB, u16 scaleKey, u16 sensorGain, u16 digitalGain, u16 keyGain, u16 postGain, u16 const* levels,
           u8 levelCount, u32* out, bool perLevel);
  u8 count;
  sNoiseModelEntry* entries;
};

void computeNoiseModelCurve(sSensorNoiseModel const* model, u16 gain, u8 shift, u16 const* levels, u8 count, u32* out);
