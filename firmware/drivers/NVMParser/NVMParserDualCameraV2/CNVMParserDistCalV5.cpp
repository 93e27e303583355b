#include <string.h>

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDistCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "lumo/CLogger.h"

namespace {
double F16(u8 const* p) { return (double)CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(p)); }
double F24(u8 const* p) { return (double)CNVMParserDualCamera::Float24ToFloat32(NVMReadU24(p)); }
double F32(u8 const* p) { return (double)NVMReadF32(p); }
double F64(u8 const* p) {
  u64 bits = (u64)NVMReadU32(p) | ((u64)NVMReadU32(p + 4) << 32);
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}
// Four singles then three doubles (orders 2 to 14).
void Coefficients(u8 const* p, void* out) {
  for (int i = 0; i < 4; ++i) NVMPutDouble(out, i, F32(p + 4 * i));
  for (int i = 0; i < 3; ++i) NVMPutDouble(out, 4 + i, F64(p + 16 + 8 * i));
}
float Bits(u32 word) {
  float f;
  memcpy(&f, &word, sizeof f);
  return f;
}
}  // namespace

CNVMParserDistCalV5::CNVMParserDistCalV5(char const* name, CObject* parent, u8 const* block)
    : CNVMParserDistCalBase(name, parent, block), pDistCal(block), pParent(static_cast<CNVMParserBase*>(parent)) {}

int CNVMParserDistCalV5::ParseDistCalData(sDistortionCalData* out) {
  if (pDistCal == nullptr) {
    LUMO_ERR("Distortion Calibration Data parse failed.\n");
    return 0;
  }
  u8 const* b = pDistCal;
  sDistortionCalLayoutC30x& r = out->c30x;
  out->version = 0xC305;
  r.error_reprojection_mean = F16(b + 2);
  r.error_reprojection_max = F16(b + 4);
  r.efl = F32(b + 6);
  r.radius = F24(b + 10);
  r.dis_oc_x = F24(b + 13);
  r.dis_oc_y = F24(b + 16);
  r.oc_x = F24(b + 19);
  r.oc_y = F24(b + 22);
  Coefficients(b + 25, r.base_approx_coef_order);
  Coefficients(b + 65, r.dynamic_approx_coef_order);
  Coefficients(b + 105, r.base_approx_inverse_coef_order);
  Coefficients(b + 145, r.dynamic_approx_inverse_coef_order);
  r.aps_model_linear_m = F32(b + 393);
  r.aps_model_linear_b = F32(b + 397);
  r.apsOpticalOffset = F32(b + 401);
  r.lensTempEFLTempCo_um_degC = F24(b + 405);
  r.lensTempEFLTempCo_mA_ohm = F24(b + 408);
  r.lensTempEFLTempCo_um_ohm = F24(b + 411);
  r.lensTempT1EFLmm = F32(b + 414);
  r.lensTempT1Bz_mA = F16(b + 418);
  r.lensTempT1AFRESohm = F16(b + 420);
  r.lensTempT1ze_um = F24(b + 422);
  r.lensTempT1degC = F16(b + 425);
  r.lensTempChangeEFLmm = F32(b + 427);
  r.lensTempChangeBz_mA = F16(b + 431);
  r.lensTempChangeAFRESohm = F16(b + 433);
  r.lensTempChangeze_um = F24(b + 435);
  r.lensTempChangedegC = F16(b + 438);
  r.pixSize_um = F16(b + 440);
  // Charts 0-3 are the 400, 700, 1,000 and 2,000 mm records.
  static int const kRecord[4] = {0, 1, 2, 4};
  for (int k = 0; k < 4; ++k) ParseDistChartData(&r.chart[kRecord[k]], k);
  out->refSensorTemp = r.chart[2].focus3_sensor_temp;
  out->pixelSizeNm = r.pixSize_um * 1000.0;
  return 0;
}

int CNVMParserDistCalV5::ParseDistChartData(sDistortionChartC3* c, int k) {
  if (pDistCal == nullptr) {
    LUMO_ERR("Distortion Calibration Data not available.\n");
    return 0;
  }
  if (c == nullptr || k < 0 || k > 3) return 0;
  u8 const* b = pDistCal;
  c->mag_oc_x = F24(b + 185 + 6 * k);
  c->mag_oc_y = F24(b + 188 + 6 * k);
  for (int i = 0; i < 5; ++i) {
    NVMPutDouble(c->focus_pfl, i, F32(b + 209 + 20 * k + 4 * i));
    NVMPutDouble(c->focusDAC, i, (double)(i16)NVMReadU16(b + 289 + 10 * k + 2 * i));
    NVMPutDouble(c->chartAux, i, F16(b + 345 + 8 * i + 2 * k));
  }
  c->focus3_sensor_temp = c->chartAux4;
  c->chartCodeA = (double)(i16)NVMReadU16(b + 377 + 4 * k);
  c->chartCodeB = (double)(i16)NVMReadU16(b + 379 + 4 * k);
  return 0;
}

int CNVMParserDistCalV5::GetAPSCalData(sApsCalData* out) {
  if (pDistCal == nullptr) {
    LUMO_ERR("Distortion Calibration Data not available.\n");
    return 1;
  }
  u8 const* b = pDistCal;
  out->dynamicDistortionFactor_m = Bits(NVMReadU32(b + 393));
  out->dynamicDistortionFactor_b = Bits(NVMReadU32(b + 397));
  if (out->cameraModule == 0x19 && out->cameraVer == 0x0E)
    out->EFL_Model_Temp_COE = CNVMParserDualCamera::Float24ToFloat32(NVMReadU24(b + 405));
  if (out->cameraModule == 0x23 && out->cameraVer == 0x1B) {
    out->dynamicDistortionFactor_m = Bits(0x3AB7BB3Cu);
    out->dynamicDistortionFactor_b = Bits(0x40847208u);
  }
  out->EFL = NVMFloatToInt(NVMReadF32(b + 6) * 65536.0f);
  static int const kZ[5] = {345, 347, 349, 349, 351};
  static int const kDac[5] = {293, 303, 313, 313, 323};
  out->pflZEstimate = CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(b + 349));
  for (int i = 0; i < 5; ++i) {
    out->focusRefZ[i] = CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(b + kZ[i]));
    out->focusRefDAC[i] = (i16)NVMReadU16(b + kDac[i]);
  }
  out->apsOpticalOffset = Bits(NVMReadU32(b + 401));
  return 0;
}

int CNVMParserDistCalV5::Info() const {
  infoOutputter("\n");
  infoOutputter("  pDistCal            %p / %3d\n", (void const*)pDistCal, pDistCal != nullptr ? pDistCal[0] : -1);
  return 0;
}
