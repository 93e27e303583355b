// Calibration records of a camera module, filled from its memory image and
// passed between the parsers, the sensor drivers and the lens, stabilisation
// and distortion code only as whole copies. Packed: doubles may sit on 4-byte
// boundaries.
#pragma once

#include <string.h>

#include "lumo/lumoTypes.h"

// The memory's packed floats, assembled low byte first.
typedef u16 tagRCAM_FLOAT_16;  // sign 15, exponent 14-10 (bias 15), fraction 9-0
typedef u32 tagRCAM_FLOAT_24;  // sign 23, exponent 22-16 (bias 63), fraction 15-0

// Which focus calibration a caller wants.
enum eLensApsCalibrationSource : int {
  kLensApsCalibrationSourceAuto = 0,
  kLensApsCalibrationSourceSingle = 1,
  kLensApsCalibrationSourceBracket = 2,
};

#pragma pack(push, 4)

// One set of interaction coefficients between the stabilised lens position
// and one focus position sensor (c0..c5, then the two coil couplings).
struct sApsSphereCalData {
  i16 c0, c1, c2, c3, c4, c5, B1, B2;
};

// Focus actuator position-sensing calibration.
struct sApsCalData {
  // Legacy fixed-point terms of the older image format.
  i16 APS_West_C0, APS_West_C1, APS_West_C2, APS_West_C3, APS_West_C4, APS_West_C5;
  i16 APS_West_A1, APS_West_A2, APS_West_A3, APS_West_A4, APS_West_A5;
  i16 alpha_W, chi_W, beta_W, d2_W, lambda_W, rho_W, ApsInitialTemp_W;
  i16 APS_East_C0, APS_East_C1, APS_East_C2, APS_East_C3, APS_East_C4, APS_East_C5;
  i16 APS_East_A1, APS_East_A2, APS_East_A3, APS_East_A4, APS_East_A5;
  i16 alpha_E, chi_E, beta_E, d2_E, lambda_E, rho_E, ApsInitialTemp_E;
  i16 W_ois_inter_c0, W_ois_inter_c1, W_ois_inter_c2, W_ois_inter_c3, W_ois_inter_c4, W_ois_inter_c5;
  i16 W_B1_emCoupling, W_B2_emCoupling;
  i16 E_ois_inter_c0, E_ois_inter_c1, E_ois_inter_c2, E_ois_inter_c3, E_ois_inter_c4, E_ois_inter_c5;
  i16 E_B1_emCoupling, E_B2_emCoupling;

  u32 controllerVersion;
  u32 controllerVersionIL;
  u32 controllerVersionZEMBA;
  u16 apsCurrentBiasReg;
  u16 afeOffsetReg;
  u16 afeAuxReg;
  u16 afeGainReg;
  u16 oisBiasReg;
  float vcmSensitivity;
  float aps_EFL_Model_T;
  float EFL_Model_Temp_COE;
  float pflZEstimate;
  i16 auxTempInt;
  i16 eflTempInt;
  float vcmSensitivityHP;
  float vcmSensitivityInv;
  u8 cameraModule;
  u8 cameraVer;
  u8 cameraBuild;
  u8 cameraConfig;
  u8 apsCalibrationOption;
  u8 integratorPlantCode;
  u8 apsBlockFlags;
  float afResFrequency;
  float afResFrequencyQ;
  float afResFrequencyHTemp;
  float afResFrequencyQHTemp;
  float dynamicDistortionFactor_m, dynamicDistortionFactor_b;
  i16 Bottom_endStop_DAC, Top_endStop_DAC;
  float aps_bottomEndStop_zPos, aps_topEndStop_zPos;
  float pAps_B_zPos;
  i16 linear_Bottom_Delta_DAC, linear_Top_Delta_DAC;
  float APS_Delta_C0, APS_Delta_C1, APS_Delta_C2, APS_Delta_C3, APS_Delta_C4, APS_Delta_C5;
  float APS_Delta_A1, APS_Delta_A2, APS_Delta_A3, APS_Delta_A4, APS_Delta_A5;
  float alpha_Delta, rsvdDelta0, beta_Delta, d2_Delta, rsvdDelta1, rho_Delta, ApsInitialTemp_Delta, rsvdDelta2,
      coilInitialRes_Delta, coilInitTemp_Delta;
  float APS_Lin_C0, APS_Lin_C1;
  float ois_inter_c0, ois_inter_c1, ois_inter_c2, ois_inter_c3, ois_inter_c4, ois_inter_c5;
  float ois_inter_b1, ois_inter_b2;
  float ois_inter_c0_M, ois_inter_c1_M, ois_inter_c2_M, ois_inter_c3_M, ois_inter_c4_M, ois_inter_c5_M;
  float tele_ois_inter_c0, tele_ois_inter_c1, tele_ois_inter_c2, tele_ois_inter_c3, tele_ois_inter_c4,
      tele_ois_inter_c5;
  float tele_ois_inter_b1, tele_ois_inter_b2;
  float tele_ois_inter_c0_M, tele_ois_inter_c1_M, tele_ois_inter_c2_M, tele_ois_inter_c3_M, tele_ois_inter_c4_M,
      tele_ois_inter_c5_M;
  float Bz_emCoupling_p_Delta, Bz_emCoupling_n_Delta;
  u16 bzCouplingCodeP, bzCouplingCodeN;
  float Cross_AF_emCoupling_C0, Cross_AF_emCoupling_C1;
  float aps_vcm_c0_mAum, aps_vcm_c1_mAum, aps_vcm_c2_mAum, aps_vcm_c3_mAum;
  float aps_vcm_c0_ummA, aps_vcm_c1_ummA, aps_vcm_c2_ummA, aps_vcm_c3_ummA;
  u16 rsvdFlags16;
  u32 rsvdWord32;
  u16 endstopCodeA, endstopCodeB;
  float endstopTempA, endstopTempB;
  i32 linear_zLaser_BottomLin, linear_zLaser_TopLin;
  i16 endstop_MI_Delta;
  float endstop_APS_DeltaTemp;
  u16 endstopCodeC;
  float endstopTempC;
  u16 eflAuxValue;
  float EFL_Temp_Delta;
  float PFL_Temp_Delta;
  i32 EFL;
  float singleModulePFL;
  float pflChartDistance;
  i32 pflAuxQ8;
  i16 bottomEndStopZDAC, topEndStopZDAC;
  float focusRefZ[5];
  float focusRefTable[5];
  float apsOpticalOffset;
  i16 focusRefDAC[5];
  u16 infdPeak, mcupPeak;
  // The block readers' third AF peak limit is the focus model's code B:
  // one word under both names (as are the flag bytes below).
  union {
    u16 afPeakLimit3;
    u16 peakCodeB;
  };
  float projectScale;
  u16 vcmStartStepDAC;
  u8 vcmStartStepDACValid;
  u16 vcmEndStepDAC;
  u8 vcmEndStepDACValid;
  u8 vcmEndStepFlag;
  float eflTempRef;
  float auxTempRef;
  float chartDistanceRef;
  float chartDistance2;
  float vcmSag, vcmSagStereo;
  float afResFrequencyQSaddle;
  float afResFrequencyQSaddleHTemp;
  float afResFrequencyPhaseSaddle;
  u8 apsModeFlagA;
  union {
    u8 qSaddleValid;
    u8 controllerFlag;  // handed to the focus controllers, read by none
  };
  float aps_bottomFullLinearRegionZPos, aps_topFullLinearRegionZPos;
  i16 aps_bottomFullLinearRegionADC, aps_topFullLinearRegionADC;
  i16 aps_bottomFullLinearRegionDAC, aps_topFullLinearRegionDAC;
  u8 apsModeFlagB, apsModeFlagC;
  union {
    u8 viscoElasticValid;
    u8 zembaEnabled;  // the module's visco-elastic model enables the shaping law
  };
  float viscoLowTau1, viscoLowTau2, viscoLowRho1, viscoLowRho2, viscoLowRsvd0, viscoLowRsvd1, viscoLowTemp;
  float viscoHighTau1, viscoHighTau2, viscoHighRho1, viscoHighRho2, viscoHighRsvd0, viscoHighRsvd1, viscoHighTemp;
  u8 viscoElasticValid2;
  float ratioLimitLow, ratioLimitHigh;
  float EFL_Temp_Delta_Offset;
  union {
    u8 apsModeFlagD;
    u8 dualPositionModel;  // the plant model is the dual-position one
  };
  u16 apsExtraCode;
  i16 distCalCode;
  float distCalValue;
  u16 apsModeFlagE;
  float qSaddleCorrection;
  u8 apsModeFlagF, apsModeFlagG;
  float macroLimitDistance;  // mm; 0 leaves the focus window unlimited
  // Closed-loop actuator terms (the chips with an inner loop); 0 when absent.
  u16 infUpPeak;             // face-up infinity peak code
  u8 topEndStopCalibration;  // the end-stop terms refer to the top stop
  u8 faceDependentBottomStop;
  u8 zLinOrTargetGain;       // the closed-loop gain at the clamp's target instead of zLin
  u8 hwAfInteraction;        // the chip compensates the focus coil's own field
  u8 useHybridZFeedback;
  u8 innerLoopGainChange;
  u8 gainScaleEnable;
  float gainScale;
  i8 focusLoopMultiplier;    // the focus loop's gain in units of its default
  i16 secondEndStopRaw;
  float focusModelA, focusModelB;
  // Fields of the whole-image readers that the block readers do not fill.
  i16 endstop_coil_res;  // coil resistance at the end-stop measurement, Q8 ohm
  u8 esCalDirection;     // end-stop calibration direction (set: +1, clear: -1)
  float maxOffsetEstimate;
  // Modules with a West and an East sensor read separately: the reference
  // temperature terms, the coil, the reference focus, the end stop, the
  // coil-field couplings per sensor, the macro interaction sets, the
  // delta model's raw points, and the focal fit.
  i16 chiRef_W, chiRef_E;
  i16 coil_res, coil_init_temp;
  i16 aps_W_ADC_PFL, aps_E_ADC_PFL;
  i32 aps_EFL;
  float aps_PFL_T, aps_PFL_temp, aps_PFL_chartDistance, aps_PFL_imageDistance, aps_PFL_value, aps_PFL_zEstimate;
  float aps_DDF_c1, aps_DDF_c0;
  i16 endstopDacA, endstopDacB;
  i16 endstop_offset_W, endstop_offset_E, endstop_sensor_temp;
  float w_Bz_emCoupling_p, w_Bz_emCoupling_n, e_Bz_emCoupling_p, e_Bz_emCoupling_n;
  sApsSphereCalData W_ois_inter_M, E_ois_inter_M;
  i16 apsNeutralRawDelta, linearBottomRawDelta, linearTopRawDelta, pflRawDelta;
  float apsNeutralTempDelta, linearBottomTempDelta, linearTopTempDelta;
  float pflImageDistanceDelta;
  float apsBaseValueA, apsBaseValueB;
  float pflFitZ[5], pflFitDistance[5];
  // The ROHM position-sensing and open-loop drivers: the sensor front end's
  // second offset image; the coupling of the caller's cross term; the
  // current-to-position model about the neutral position; face down, the
  // voice-coil cubics, the end stops (um) and the linear range's codes; the
  // focus offset (mm) of the open-loop model.
  u16 afeOffsetRegC;
  float UT_AF_emCOupling_Delta;
  float aps_vcm_d1_Delta, aps_vcm_d2_Delta, aps_vcm_d3_Delta;
  float aps_vcm_down_c0_mAum, aps_vcm_down_c1_mAum, aps_vcm_down_c2_mAum, aps_vcm_down_c3_mAum;
  float aps_vcm_down_c0_ummA, aps_vcm_down_c1_ummA, aps_vcm_down_c2_ummA, aps_vcm_down_c3_ummA;
  float aps_down_bottomEndStop_zPos, aps_down_topEndStop_zPos;
  i16 linear_Bottom_down_DAC, linear_Top_down_DAC;
  float vcmFocusOffset;
};

// Stabiliser (sphere) calibration.
struct sOisViscoElastic {
  float tau1, tau2, rho1, rho2, resFreqHz, resFreqQ, temp;
};

struct sOisCalData {
  u8 oisCalFlags;
  i32 hToMicrons[2];
  i32 emCoupling[2];
  i32 neutralHallPosition[2];
  i16 micronsToB[2];
  float radiansFromXtoH[2];
  float radiansFromXtoB[2];
  float hToBScaling[2];
  float emCorrection[2];
  i32 hardStopPX, hardStopNX, hardStopPY, hardStopNY;
  i32 contactHardStopPX, contactHardStopNX, contactHardStopPY, contactHardStopNY;
  u16 hallOffsetTrim[2];
  float sph_BzH_emCoupling_n[2];
  float sph_BzH_emCoupling_p[2];
  u8 autofocusDampingGel;
  u8 sphereDampingGel;
  float vcmSensitivity;
  u16 vcmStartStepDAC;
  u8 vcmStartStepDACValid;
  float sph_H0_quad_y[2];
  float sph_H1_quad_x[2];
  float sph_B1_quad_y[2];
  float sph_B2_quad_x[2];
  float sph_H1_quad_y[2];
  float sph_H0_quad_x[2];
  // Controller parameter block: 22 floats, then the term count.
  float sphResFreqHz[2];
  float sphResQ[2];
  float afResFreqHz[2];
  float afResQ[2];
  sOisViscoElastic viscoElastic[2];
  i32 viscoElasticTerms;
  u8 viscoElasticTwoTerms;
  float calFudgeFactor;
  i32 controllerVersion;
  i32 controllerVersionIL;
  u8 focusActuatorId;
  u8 sph_Hall_Spin_Mode;
  i32 signHx[2];
  i32 hardStopMargin;
};

// One distortion chart (26 doubles).
struct sDistortionChartC3 {
  double mag_oc_x;
  double mag_oc_y;
  union {
    struct {
      double focus1_pfl, focus2_pfl, focus3_pfl, focus4_pfl, focus5_pfl;
    };
    double focus_pfl[5];
  };
  union {
    struct {
      double focus1DAC, focus2DAC, focus3DAC, focus4DAC, focus5DAC;
    };
    double focusDAC[5];
  };
  union {
    struct {
      double chartAux1, chartAux2, focus3_pfl_zestimate, chartAux4, chartAux5;
    };
    double chartAux[5];
  };
  double rsvd0[2];
  double focus3_sensor_temp;
  double rsvd1[4];
  double chartCodeA, chartCodeB;
};

// Layout 0xC306 of the distortion record (generation-2 readers).
struct sDistortionCalLayoutC306 {
  double efl;
  double radius;
  double oc_x, oc_y;
  double dis_oc_x, dis_oc_y;
  double baseInverseCoef[8];
  double dynInverseCoef[8];
  double baseCoef[8];
  double dynCoef[8];
  u8 basePolynomialOrder[8];
  u8 dynPolynomialOrder[8];
  double pflChartData[8];
  double aps_model_linear_m;
  double aps_model_linear_b;
  double apsOpticalOffset;
  double pflChartMin;
  double pflChartMax;
  double pixelSize;
  double distScale;
};

// Layouts 0xC302 and 0xC305 of the distortion record (generation-1 and
// fixed-layout modules).
struct sDistortionCalLayoutC30x {
  double error_reprojection_mean;
  double error_reprojection_max;
  double efl;
  double radius;
  double oc_x, oc_y;
  double dis_oc_x, dis_oc_y;
  double base_inverse_order[7];  // orders 2, 4, ... 14
  double dynamic_inverse_order[7];
  double base_order[7];
  double dynamic_order[7];
  double base_approx_inverse_coef_order[8];  // orders 2 ... 16
  double dynamic_approx_inverse_coef_order[8];
  double base_approx_coef_order[8];
  double dynamic_approx_coef_order[8];
  sDistortionChartC3 chart[5];  // 400, 700, 1000, 1500, 2000 mm
  double aps_model_linear_m, aps_model_linear_b;
  double apsOpticalOffset;
  double lensTempEFLTempCo_um_degC, lensTempEFLTempCo_mA_ohm, lensTempEFLTempCo_um_ohm;
  double lensTempT1EFLmm, lensTempT1Bz_mA, lensTempT1AFRESohm, lensTempT1ze_um, lensTempT1degC;
  double lensTempChangeEFLmm, lensTempChangeBz_mA, lensTempChangeAFRESohm, lensTempChangeze_um, lensTempChangedegC;
  double pixSize_um;
};

// Distortion calibration: a layout tag, then the layout's fields; the tail
// is common to the layouts.
struct sDistortionCalData {
  u32 version;
  union {
    sDistortionCalLayoutC306 c306;
    sDistortionCalLayoutC30x c30x;
    u8 raw[1720];
  };
  double refSensorTemp;
  u8 rsvdTail[8];
  u8 dual_info_CalibrationPosture;
  u8 rsvdPosture;
  u16 defaultWindowSizes[3][2];
  double pixelSizeNm;
};

// Layout 0x9020 of the extrinsic record (generation-1 reader).
struct sExtBaseLayout9020 {
  double transX, transY, transZ;
  double rotX, rotY, rotZ;
  double disChart400, disChart700, disChart1000, disChart1500, disChart2000;
  double errEuclideanMean, errParallelMean, errPerpendicularMean;
  double errEuclideanMax, errParallelMax, errPerpendicularMax;
  double wideThermCoefOrder0, wideThermCoefOrder1, wideThermCoefOrder2, wideThermCoefOrder3, wideThermCoefOrder4;
  double teleThermCoefOrder0, teleThermCoefOrder1, teleThermCoefOrder2, teleThermCoefOrder3;
  double teleDEFLdt, teleTempCorrectedEFL, teleTempCorrectedTemp;
  double wideDEFLdt, wideTempCorrectedEFL, wideTempCorrectedTemp;
  double refTemp;
  double wideAPSEFL, wideAPSOffset, teleAPSEFL, teleAPSOffset;
};

// Layout 0x9030 (generation-2 readers): pairs hold tele/wide, then
// wide/super-wide.
struct sExtBaseLayout9030 {
  double transX[2], transY[2], transZ[2];
  double rotX[2], rotY[2], rotZ[2];
  u8 teleWideValid, wideSwideValid;
  u8 rsvd[2];
  double DEFLdt, tempCorrectedEFL, tempCorrectedTemp, refTemp;
  u8 distortionModel;
};

// Layout 0x6550 (fixed-layout modules).
struct sExtBaseLayout6550 {
  double transX, transY, transZ;
  double rotX, rotY, rotZ;
  double colRotX, colRotY, colRotZ;
  double disChart400, disChart700, disChart1000, disChart1500, disChart2000;
  double errEuclideanMean, errParallelMean, errPerpendicularMean;
  double errEuclideanMax, errParallelMax, errPerpendicularMax;
  double wideThermCoefOrder[9];
  double teleThermCoefOrder[9];
  double teleDEFLdt, teleTempCorrectedEFL, teleTempCorrectedTemp;
  double wideDEFLdt, wideTempCorrectedEFL, wideTempCorrectedTemp;
  double refTemp;
};

struct sExtBaseCalData {
  u32 version;
  union {
    sExtBaseLayout9020 v9020;
    sExtBaseLayout9030 v9030;
    sExtBaseLayout6550 v6550;
    u8 raw[380];
  };
};

// Dual-camera colour re-calibration. mode 0: no data, 1: the D50 set only,
// 2: the D50 set and a second set. Ratios are the memory's 11-fraction-bit
// values times 8.
struct sDualColorReCalData {
  u32 mode;
  u16 D50_R_G;
  u16 D50_B_G;
  u16 rg2;
  u16 bg2;
  float D50_AE_ratio;
  float aeRatio2;
};

// Focus-pixel defect-correction coefficients: the raw bits of ten
// coefficients and four residual errors.
union uCIspFPDCCoeff {
  u32 word[14];
  struct {
    u32 coeff[10];
    u32 coeffResErr[4];
  };
};

#pragma pack(pop)

// Doubles of the packed records may sit on 4-byte boundaries: element i of a
// run of doubles starting at `first` is reached through these.
inline void NVMPutDouble(void* first, int i, double v) { memcpy(static_cast<u8*>(first) + 8 * i, &v, sizeof v); }
inline double NVMGetDouble(void const* first, int i) {
  double v;
  memcpy(&v, static_cast<u8 const*>(first) + 8 * i, sizeof v);
  return v;
}

static_assert(sizeof(sDistortionChartC3) == 208, "chart record");
static_assert(sizeof(sDistortionCalData) == 1764, "distortion record");
static_assert(__builtin_offsetof(sDistortionCalData, c30x.chart) == 548, "distortion charts");
static_assert(__builtin_offsetof(sDistortionCalData, c30x.aps_model_linear_m) == 1588, "distortion APS model");
static_assert(__builtin_offsetof(sDistortionCalData, c30x.pixSize_um) == 1716, "distortion pixel size");
static_assert(__builtin_offsetof(sDistortionCalData, c306.pflChartData) == 324, "distortion chart data");
static_assert(__builtin_offsetof(sDistortionCalData, c306.distScale) == 436, "distortion scale");
static_assert(__builtin_offsetof(sDistortionCalData, refSensorTemp) == 1724, "distortion tail");
static_assert(__builtin_offsetof(sDistortionCalData, dual_info_CalibrationPosture) == 1740, "posture");
static_assert(__builtin_offsetof(sDistortionCalData, defaultWindowSizes) == 1742, "window sizes");
static_assert(__builtin_offsetof(sDistortionCalData, pixelSizeNm) == 1756, "pixel size nm");
static_assert(sizeof(sExtBaseCalData) == 384, "extrinsic record");
static_assert(__builtin_offsetof(sExtBaseCalData, v6550.wideDEFLdt) == 332, "extrinsic wide terms");
static_assert(__builtin_offsetof(sExtBaseCalData, v6550.refTemp) == 356, "extrinsic reference temperature");
static_assert(sizeof(uCIspFPDCCoeff) == 56, "FPDC coefficients");
static_assert(sizeof(sDualColorReCalData) == 20, "dual colour re-calibration");
