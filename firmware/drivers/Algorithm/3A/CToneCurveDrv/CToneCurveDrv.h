// The global tone curve of one camera channel. Once per frame it finds a
// black and a white point in the frame's cumulative RGB histogram, places
// them on the video gamma, bends the curve between them with a cubic whose
// end slopes follow the shadow and highlight shares of the luma histogram,
// and limits how fast the curve may move from frame to frame. Its five
// parameters follow the scene lux through one lux-adaptation table each.
// Pure computation on the tone-curve filter's task.
#pragma once

#include "drivers/Algorithm/3A/sToneCurveMetaData.h"
#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

enum eToneCurveParam : u32 {
  TONE_CURVE_PARAM_BLACKLEVEL = 0,
  TONE_CURVE_PARAM_WHITEWEIGHT = 1,
  TONE_CURVE_PARAM_LINEARITYWHITE = 2,
  TONE_CURVE_PARAM_MAXADJUSTMENT = 3,
  TONE_CURVE_PARAM_LINEARITYBLACK = 4,
  TONE_CURVE_PARAM_COUNT = 5,
};

// 1: the lux handed to the tables is log2 of the scene lux in 4.4; any other
// value: the lux itself.
enum eLuxScale : u32 { LUX_SCALE_LINEAR = 0, LUX_SCALE_LOG2 = 1 };

enum eToneCurveBiasMode : u32 {
  TONE_CURVE_BIAS_NONE = 0,
  TONE_CURVE_BIAS_LUX_OFFSET = 1,
  TONE_CURVE_BIAS_LUX_SCALE = 2,
  TONE_CURVE_BIAS_VALUE_OFFSET = 3,
  TONE_CURVE_BIAS_VALUE_SCALE = 4,
};

#pragma pack(push, 1)
struct sToneCurveLuxAdapationTable {
  u16 rows;  // 1..8
  u16 lux[8];  // ascending
  i16 value[8];
};
struct sToneCurveLuxAdapationTableBias {
  u32 mode;  // eToneCurveBiasMode
  i16 bias;
  u8 unused[2];
};
#pragma pack(pop)
static_assert(sizeof(sToneCurveLuxAdapationTable) == 34);
static_assert(sizeof(sToneCurveLuxAdapationTableBias) == 8);

// ITU-R BT.709 transfer function at j / 256, scaled to 65280: positions on
// the 256-point tone curve in 8.8.
extern u16 const baseGammaTable1[kToneCurvePoints];

class CToneCurveDrv : public CObject {
 public:
  enum : u32 { kTableRowsMax = 8 };

  CToneCurveDrv(char const* name, CObject* parent);
  ~CToneCurveDrv() override;
  using CObject::Info;
  int Info() const override;

  void Reset();
  // 0 normal, 1 the flash-tone set.
  void Initialize(int mode);
  void BuildHistogram(sRGBHistStats const* stats, eHistSelSrc source, bool sumsOnly);
  // 1 when a new curve was applied, else 0.
  int Process(u16 lux, u16 gain);
  void GetMetaData(sToneCurveMetaData* out) const;
  void GetHostMetaData(sCIspMetaDataSharedToneCurve* out) const;
  void MakeRGBYHistogram(sRGBHistStats const* stats, sCIspHistMetaData* out) const;

  void SetCurveParam(i16 blackLevel, i16 whiteWeight, i16 linearityWhite, i16 maxAdjustment, i16 linearityBlack);
  void GetCurveParam(i16* blackLevel, i16* whiteWeight, i16* linearityWhite, i16* maxAdjustment,
                     i16* linearityBlack) const;
  void SetManualControl(bool on) { manualControl = on ? 1 : 0; }
  // 0, or -1 (logged, nothing changed) for a parameter index beyond the five
  // tables or a table of 0 or more than 8 rows.
  int SetLuxAdaptationTable(eToneCurveParam param, sToneCurveLuxAdapationTable const* table,
                            sToneCurveLuxAdapationTableBias const* bias);
  int GetLuxAdaptationTable(eToneCurveParam param, sToneCurveLuxAdapationTable* table,
                            sToneCurveLuxAdapationTableBias* bias) const;
  void SetLuxAdaptationTableLuxScale(eLuxScale scale) { luxScale = scale; }
  void GetLuxAdaptationTableLuxScale(eLuxScale* scale) const {
    if (scale) *scale = luxScale;
  }

  static u8 EstimateLog2(u32 v);
  static i16 LuxAdaptation(sToneCurveLuxAdapationTable const* table, sToneCurveLuxAdapationTableBias const* bias,
                           u16 lux);

  // The applied curve state and what the last frame reported.
  struct sState {
    i16 black, scale, slope0, slope1;
  };
  struct sReport {
    u8 changed;
    u16 blackLevelParam;
    u16 black, scale, slope0, slope1;
  };
  sState const& State() const { return state; }
  sReport const& Report() const { return report; }
  bool FirstFrame() const { return firstFrame != 0; }
  bool UpdatePending() const { return updatePending != 0; }
  u16 const* ToneCurve() const { return toneCurve; }
  u16 const* OutputCurve() const { return outputCurve; }
  u32 const* CumulativeRGB() const { return cumRGB; }
  u32 const* CumulativeLuma() const { return cumY; }

 private:
  void TableSet(u32 param, u16 rows, u16 const* lux, i16 const* value);
  void WorkingSet(i16 const* p);

  sState state;
  u32 cumRGB[kToneHistBins];
  u32 cumY[kToneHistBins];
  u8 updatePending;
  sReport report;
  u16 toneCurve[kToneHistBins];
  u16 outputCurve[kToneHistBins];
  u8 firstFrame;
  i16 working[TONE_CURVE_PARAM_COUNT];
  i16 manual[TONE_CURVE_PARAM_COUNT];
  u8 manualControl;
  eLuxScale luxScale;
  sToneCurveLuxAdapationTable tables[TONE_CURVE_PARAM_COUNT];
  sToneCurveLuxAdapationTableBias biases[TONE_CURVE_PARAM_COUNT];
  u32 rgbSum[kToneHistBins];
  u16 base[kToneCurvePoints];
  sState target;
};
