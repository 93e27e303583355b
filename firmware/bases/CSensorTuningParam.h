// The image tuning of a camera module: gain limits, lux calculation, shading
// modulation, white balance, noise filters, defect correction, sharpening,
// demosaic, statistics decimation, crop options. The base answers with a
// default for every item; a class per sensor model overrides what that model
// tunes. Table getters return the address of a constant table whose layout
// belongs to the filter that reads it.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

class CImageSensor;

// Black-level curve: offsets by the ratio of two per-frame values.
struct sBLCTuningCurvePoint {
  u16 count;
  u16 x[3];
  i16 offset[3];
};

// The per-frame values of the frame metadata the tuning reads.
struct sSensorTuningFrameMeta {
  u32 blcValue[2];  // the black-level ratio's numerator and denominator
  u8 splitMode;     // split mode flag
  u8 secondMode;    // second mode flag
  u8 adjust;        // noise-knob adjust flag
  u16 gain[3];      // per-frame gains, 8.8 fixed point
  u32 mode;         // mode value
  u8 flash[2];      // two flash-related bytes
};

struct sIspConfigurationParam {
  u32 word[3];
  u16 half[3];
};

struct sCLRProcNFConfig {
  u8 b0;
  u32 w[4];
  u8 b1;
  u16 h;
  u32 w4;
  u8 b2;
  u8 c;
};

struct sCLRProcNFConfigVuno {
  u32 w[6];
  u16 h;
};

// The full-resolution scaler's tuning: the chroma-suppression coefficients
// and the high-frequency LUT.
// The AWB tuning record (AWBParameters): thresholds, four flags and two
// optional curves of up to eight nodes. Readers and the tables share this
// one layout.
struct sAWBBlendTable {
  u32 count;
  u32 keys[8];
  u32 values[8];
};
struct sAWBParameters {
  u16 desatThreshold[3];
  u16 mixThreshold;
  u8 fdAWB, spatialCCM, flickerAWB, unlockedWhitePoint;
  sAWBBlendTable const* lowLightBlending;
  sAWBBlendTable const* ccmStrength;
  u16 skinLevel;
  u8 skinDesaturation;
};

struct sFSCLTuning {
  u8 chromaSuppress[16];
  u16 hfLut[129];
};

struct MasterSlaveAFEstimatorConfigParams {
  u32 a, b;
  float f[19];
  u32 c;
  float g[2];
};

class CSensorTuningParam : public CObject {
 public:
  enum : u32 {
    kPropertyOverride = 3072,
    kPropertyCount = 3073,
    kPropertyPoint = 3074,
    kNFCurve = 65,
    // The focus-statistics table in i16 units: the whole configuration
    // (bases/AfStatsConfig.h), room for the statistics filter's 699 words.
    kAfStatsWords = 1398,
  };
  CSensorTuningParam();
  CSensorTuningParam(char const* name, CObject* parent);
  ~CSensorTuningParam() override;

  virtual int MaxDG(u16 useCase, u16* out);
  virtual int MaxGainCap(u16 useCase, u16* out);
  virtual void const* LuxCalcParams();
  virtual void const* FlickerParameters() { return nullptr; }
  virtual void const* LSCModulationTable();
  virtual void const* LSCLuxModulationTable();
  // TONE_CURVE_PARAM_COUNT sToneCurveLuxAdapationTable records and as many
  // sToneCurveLuxAdapationTableBias records.
  virtual void const* ToneCurveLuxAdapationTable();
  virtual void const* ToneCurveLuxAdaptationTableBias();
  virtual void const* AWBParameters();  // an sAWBParameters record
  virtual int ExposureLimit(u16 useCase, u16* low, u16* high);
  virtual void const* SNFSettings();
  virtual void const* RNFSettings();
  virtual void const* SNFRadialGains();
  virtual i16 BLCOffsetAdjustmentGet(sSensorTuningFrameMeta const*) { return 0; }
  virtual void const* DPCVanoSettings();
  virtual void const* DPCVeboSettings();
  virtual int DPCSettings(u16 a, u16 b, u16 c, u16 d, u32 e, u8* out);
  virtual void const* DPCLux2KnobTable(bool second);
  virtual void const* DPCKnob2SettingsTable(bool second);
  virtual void const* DemosaicParam();
  virtual void const* YSharpeningParam();
  virtual void const* CSParam();
  virtual void const* CNRParam();
  virtual void const* LuxAdaptationTable(u32 luxScale);
  virtual void ZeroBiasGet(u32* bias, u32* range);
  virtual void const* TNRCoreParam(bool second);
  virtual void const* HRDSetting(bool second);
  virtual void const* RVFSetting();
  virtual void NFSetting(u32, u16, bool a, bool b, bool c, u16 g, sCLRProcNFConfig* record, u8* out, u16* curve);
  virtual void NFSettingVuno(bool flag, sCLRProcNFConfigVuno* record);
  // The scaler's tuning for the two selectors; never null.
  virtual sFSCLTuning const* FSCLSetting(u32 select, u16 select2);
  static sFSCLTuning const* DefaultFSCLSetting();
  virtual void PropertyWrite(u32 id, i32 value);
  virtual void PropertyRead(u32 id, i32* out);
  virtual u32 IDGet() const { return identifier; }
  // The sensor interface's horizontal binning shift in a configuration (0:
  // the interface does not bin).
  virtual u32 BinningShiftGet(u32) const { return 0; }
  virtual u8 SNFDefaultKnobGet() { return 128; }
  virtual void SNFKnobAdjust(sSensorTuningFrameMeta const*, bool, u8*) {}
  virtual void CTFScaleFactorGet(bool flag, u16 value, u8* a, u8* b, u8* c, u8* d);
  virtual u32 NoiseModelScaleFactorGet(bool flag, bool, u16) const { return flag ? 64 : 256; }
  virtual void DynamicBLCSettingGet(u16 useCase, bool* out);
  virtual int IsStaticDPCRequireForGeneralProcessing() { return 0; }
  virtual bool NoiseModelNonMonotonicGet() const { return false; }
  virtual void CCMLuxClipAdjust(u32*) {}
  virtual int UseSecondaryStatAF() { return 0; }
  virtual void StatDecimationGet(u16 useCase, u8* first, u8* second, u32 flag);
  virtual int EnableSBS(u16) { return 0; }
  virtual int EnableFHS(u16) { return 0; }
  // The statistics pre-scale of a configuration's pipeline: horizontal and
  // vertical shifts (the pre-scale shift across, none down).
  virtual void PipelineShiftsGet(u16 useCase, u32* horizontal, u32* vertical) {
    *horizontal = (u32)EnableFHS(useCase) & 31;
    *vertical = 0;
  }
  virtual void const* CTFTuningParamGet();
  // Bytes of the table CTFTuningParamGet answers.
  virtual u32 CTFTuningParamSize();
  virtual u16 EVMinusGet(u32) { return 256; }
  virtual void CropOptionGet(u16 useCase, bool* first, bool* second, u16* c, u16* d, u16* e, u16* f);
  virtual sIspConfigurationParam const* IspConfigurationParamGet(u16 useCase);
  // Seven doubles: the lens-shading polynomial of a use case.
  virtual void const* LSCPolynomialCoeffGet(u16 useCase);
  virtual void SensorCropLimitGet(u16 useCase, u16 width, u16 height, u16 zoom, u16* x, u16* y);
  virtual void FusionPaddingRequirementGet(u16 useCase, u16 width, u16 height, u16 zoom, u16* a, u16* b);
  virtual void SensorCropUseCaseGet(u16 useCase, bool* out);
  virtual int AFFrameSkippingOverrideSupported(u16) { return 0; }
  virtual int UseAlgoCtrlDecimation(u16) { return 0; }
  virtual int EnableStaticCLUT() { return 0; }
  virtual void const* BCFPurpleFringeCoeffGet();
  virtual void const* PeakTrackingSpeedTable();
  virtual i16* GetAfStatsConfig();
  // The bytes GetAfStatsConfig's table holds.
  virtual u32 AfStatsConfigBytes() const { return kAfStatsWords * sizeof(i16); }
  virtual void SetAfStatsConfigBayer2YCoeff(i16 a, i16 b, i16 c);
  virtual int MSEstimatorDefaultSlopeGet(float*) { return 0; }
  virtual int MSEstimatorDefaultOffsetGet(float*) { return 0; }
  virtual int MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams*) { return 0; }
  virtual void IspNrSharpeningGet(void*) {}
  virtual bool IsSlowSyncEnabled(sSensorTuningFrameMeta const* meta);

  // The black-level offset for a frame from the uploaded or the default curve.
  i16 BLCOffsetAdjustmentGet(sSensorTuningFrameMeta const* meta, sBLCTuningCurvePoint const& defaultCurve) const;
  void SetImageSensorHandle(CImageSensor* s) { sensor = s; }
  CImageSensor* ImageSensorHandleGet() const { return sensor; }
  u16 CurveCountGet() const { return curveCount; }
  u8 CurveOverrideGet() const { return curveOverride; }

  static CSensorTuningParam* Create(char const* name, CObject* parent);
  static u16 const defaultNFCurve[kNFCurve];

 protected:
  u16 curveCount;
  u16 curveIndex;
  u16* curveX;
  i16* curveOffset;
  u8 curveOverride;
  sIspConfigurationParam ispConfig;
  u32 identifier;
  CImageSensor* sensor;
  u16 curveCapacity;
};
