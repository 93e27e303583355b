// The tuning of each sensor model: what the model tunes differently from the
// base, by its identifier. The rules of the scalar answers are one table per
// operation, keyed by the model; each model's class only names itself.
#pragma once

#include "bases/CSensorTuningParam.h"

class CSensorTuningParamModel : public CSensorTuningParam {
 public:
  CSensorTuningParamModel(char const* name, CObject* parent, u32 id);

  int MaxGainCap(u16 useCase, u16* out) override;
  int ExposureLimit(u16 useCase, u16* low, u16* high) override;
  u32 NoiseModelScaleFactorGet(bool flag, bool b, u16 key) const override;
  u16 EVMinusGet(u32 type) override;
  int EnableSBS(u16 useCase) override;
  int EnableFHS(u16 useCase) override;
  void DynamicBLCSettingGet(u16 useCase, bool* out) override;
  void StatDecimationGet(u16 useCase, u8* first, u8* second, u32 flag) override;
  sIspConfigurationParam const* IspConfigurationParamGet(u16 useCase) override;
  int AFFrameSkippingOverrideSupported(u16 useCase) override;
  int UseAlgoCtrlDecimation(u16 useCase) override;
  int EnableStaticCLUT() override;
  void SensorCropUseCaseGet(u16 useCase, bool* out) override;
  int MSEstimatorDefaultSlopeGet(float* out) override;
  int MSEstimatorDefaultOffsetGet(float* out) override;
  int MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* out) override;
  void SNFKnobAdjust(sSensorTuningFrameMeta const* meta, bool force, u8* knob) override;
  void CropOptionGet(u16 useCase, bool* first, bool* second, u16* c, u16* d, u16* e, u16* f) override;
  void SensorCropLimitGet(u16 useCase, u16 width, u16 height, u16 zoom, u16* x, u16* y) override;
  void FusionPaddingRequirementGet(u16 useCase, u16 width, u16 height, u16 zoom, u16* a, u16* b) override;
  i16* GetAfStatsConfig() override;

 protected:
  bool Fusion(u16 useCase) const;
  bool Estimator() const;
};

#define SENSOR_TUNING_CLASS(NAME, ID)                                                                          \
  class CSensorTuningParam##NAME : public CSensorTuningParamModel {                                            \
   public:                                                                                                     \
    CSensorTuningParam##NAME(char const* name, CObject* parent) : CSensorTuningParamModel(name, parent, ID) {} \
    static CSensorTuningParam* Create(char const* name, CObject* parent) {                                     \
      return new CSensorTuningParam##NAME(name, parent);                                                       \
    }                                                                                                          \
  };

SENSOR_TUNING_CLASS(IMX229, 0x229)
SENSOR_TUNING_CLASS(OV9762, 0x9762)
SENSOR_TUNING_CLASS(IMX303, 0x303)
SENSOR_TUNING_CLASS(IMX313, 0x313)
SENSOR_TUNING_CLASS(IMX314, 0x314)
SENSOR_TUNING_CLASS(IMX343, 0x343)
SENSOR_TUNING_CLASS(IMX353, 0x353)
SENSOR_TUNING_CLASS(IMX354, 0x354)
SENSOR_TUNING_CLASS(IMX356, 0x356)
SENSOR_TUNING_CLASS(IMX403, 0x403)
SENSOR_TUNING_CLASS(IMX405, 0x405)
SENSOR_TUNING_CLASS(IMX414, 0x414)
SENSOR_TUNING_CLASS(IMX505, 0x505)
SENSOR_TUNING_CLASS(IMX514, 0x514)
SENSOR_TUNING_CLASS(VD56G0, 0xD56)

#undef SENSOR_TUNING_CLASS
