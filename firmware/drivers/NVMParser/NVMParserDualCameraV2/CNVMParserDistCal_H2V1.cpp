#include <string.h>

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDistCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CEnvironment.h"

CNVMParserDistCal_H2V1::sVariant const CNVMParserDistCal_H2V1::kRevision1 = {437, false, false, 439, false};
CNVMParserDistCal_H2V1::sVariant const CNVMParserDistCal_H2V1::kRevision4 = {275, true, false, 288, true};
CNVMParserDistCal_H2V1::sVariant const CNVMParserDistCal_H2V1::kRevision6 = {437, false, false, 447, true};
CNVMParserDistCal_H2V1::sVariant const CNVMParserDistCal_H2V1::kRevision9 = {275, true, true, 288, true};

namespace {
double F16(u8 const* p) { return (double)CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(p)); }
double F24(u8 const* p) { return (double)CNVMParserDualCamera::Float24ToFloat32(NVMReadU24(p)); }
double F64(u8 const* p) {
  u64 bits = (u64)NVMReadU32(p) | ((u64)NVMReadU32(p + 4) << 32);
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}
// Five singles then three doubles.
void Coefficients(u8 const* p, void* out) {
  for (int i = 0; i < 5; ++i) NVMPutDouble(out, i, (double)NVMReadF32(p + 4 * i));
  for (int i = 0; i < 3; ++i) NVMPutDouble(out, 5 + i, F64(p + 20 + 8 * i));
}
float RawFloat(u8 const* p) { return NVMReadF32(p); }
}  // namespace

i32 NVMFloatToInt(float value) {
  if (value != value) return 0;
  if (value >= 2147483648.0f) return 0x7FFFFFFF;
  if (value <= -2147483648.0f) return (i32)0x80000000u;
  return (i32)value;
}

CNVMParserDistCal_H2V1::CNVMParserDistCal_H2V1(char const* name, CObject* parent, u8 const* block)
    : CNVMParserDistCal_H2V1(name, parent, block, kRevision1) {}

CNVMParserDistCal_H2V1::CNVMParserDistCal_H2V1(char const* name, CObject* parent, u8 const* block, sVariant const& v)
    : CNVMParserDistCalBase(name, parent, block),
      pDistCal(block),
      pParent(static_cast<CNVMParserBase*>(parent)),
      variant(v) {}

void CNVMParserDistCal_H2V1::PixelSize(sDistortionCalData* out, u16 offset) {
  sDistortionCalLayoutC306& r = out->c306;
  u16 stored = NVMReadU16(pDistCal + offset);
  u32 project = pParent->GetBuildInfoCameraProject();
  if (stored != 0)
    r.pixelSize = F16(pDistCal + offset);
  else if (project == 0x2C)
    r.pixelSize = (double)1.4f;
  else if (project == 0x36 || project == 0x28)
    r.pixelSize = 1.0;
  else if (variant.project35 && project == 0x35)
    r.pixelSize = (double)0.9f;
  out->pixelSizeNm = r.pixelSize * 1000.0;
}

int CNVMParserDistCal_H2V1::ParseDistCalData(sDistortionCalData* out) {
  if (pDistCal == nullptr) {
    LUMO_ERR("Distortion Calibration Data parse failed.\n");
    return 0;
  }
  u32 project = pParent->GetBuildInfoCameraProject();
  bool c4 = CEnvironment::instance != nullptr && CEnvironment::instance->platformID == 0xC4;
  static u16 const kSquare640[3][2] = {{640, 640}, {512, 512}, {400, 400}};
  static u16 const k2C[3][2] = {{672, 1152}, {480, 864}, {360, 648}};
  static u16 const k36[3][2] = {{640, 640}, {480, 480}, {360, 360}};
  static u16 const k28[3][2] = {{1224, 1224}, {936, 936}, {720, 720}};
  u16 const(*sizes)[2] = nullptr;
  if (project == 0x2C)
    sizes = c4 ? kSquare640 : k2C;
  else if (project == 0x36)
    sizes = k36;
  else if (project == 0x28)
    sizes = c4 ? kSquare640 : k28;
  else if (!(variant.project35 && project == 0x35))
    LUMO_ERR("%s: Unsupport project 0x%02x", "ParseDistCalData", project);
  if (sizes != nullptr) memcpy(out->defaultWindowSizes, sizes, sizeof out->defaultWindowSizes);

  u8 const* b = pDistCal;
  sDistortionCalLayoutC306& r = out->c306;
  out->version = 0xC306;
  r.efl = (double)NVMReadF32(b + 11);
  r.radius = F24(b + 15);
  r.dis_oc_x = F24(b + 18);
  r.dis_oc_y = F24(b + 21);
  r.oc_x = F24(b + 24);
  r.oc_y = F24(b + 27);
  Coefficients(b + 30, r.baseCoef);
  Coefficients(b + 74, r.dynCoef);
  Coefficients(b + 118, r.baseInverseCoef);
  Coefficients(b + 162, r.dynInverseCoef);
  for (int i = 0; i < 8; ++i) {
    r.basePolynomialOrder[i] = b[206 + i];
    r.dynPolynomialOrder[i] = b[214 + i];
    NVMPutDouble(r.pflChartData, i, F16(b + 222 + 2 * i));
  }
  r.aps_model_linear_m = (double)NVMReadF32(b + 238);
  r.aps_model_linear_b = (double)NVMReadF32(b + 242);
  r.apsOpticalOffset = (double)NVMReadF32(b + 246);
  r.pflChartMin = (double)NVMReadF32(b + 250);
  r.pflChartMax = (double)NVMReadF32(b + 254);
  if (modelNumber == 1) {
    r.oc_x = -r.oc_x;
    r.dis_oc_x = -r.dis_oc_x;
  }
  out->refSensorTemp = NVMGetDouble(r.pflChartData, 6);
  PixelSize(out, variant.pixelSize);
  r.distScale = project == 0x28 ? 0.5 : 1.0;
  if (variant.rereadPixelSize) {
    PixelSize(out, 271);
    r.distScale = F16(b + 281);
  }
  return 0;
}

int CNVMParserDistCal_H2V1::GetAPSCalData(sApsCalData* out) {
  if (pDistCal == nullptr) {
    LUMO_ERR("Distortion Calibration Data not available.\n");
    return 1;
  }
  u8 const* b = pDistCal;
  out->dynamicDistortionFactor_m = RawFloat(b + 238);
  out->dynamicDistortionFactor_b = RawFloat(b + 242);
  float f = NVMReadF32(b + 11);
  out->EFL = NVMFloatToInt(f * 65536.0f);
  float z[5];
  static int const kAt[5] = {222, 224, 226, 226, 228};
  for (int i = 0; i < 5; ++i) z[i] = CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(b + kAt[i]));
  out->pflZEstimate = z[2];
  for (int i = 0; i < 5; ++i) out->focusRefZ[i] = z[i];
  out->apsOpticalOffset = RawFloat(b + 246);
  u32 project = pParent->GetBuildInfoCameraProject();
  if (NVMReadU32(b + 246) == 0 && (project == 0x2C || project == 0x36) && pParent->GetBuildInfoCameraBuild() == 0x50) {
    if (NVMReadU16(b + 228) == 0) {
      out->apsOpticalOffset = ((f - z[0] / 1000.0f) + (f - z[1] / 1000.0f) + (f - z[2] / 1000.0f)) / 3.0f;
    } else {
      float t = (float)(1.0 / (1.0 / (double)f - 0.008189136291795305) - (double)(z[0] / 1000.0f));
      out->apsOpticalOffset = ((f - z[4] / 1000.0f) + ((f - z[2] / 1000.0f) + ((f - z[1] / 1000.0f) + t))) * 0.25f;
    }
  }
  return 0;
}

int CNVMParserDistCal_H2V1::Info() const {
  infoOutputter("\n");
  infoOutputter("  pDistCal            %p / %3d\n", (void const*)pDistCal, pDistCal != nullptr ? pDistCal[0] : -1);
  return 0;
}

int CNVMParserDistCal_H2V1::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                      unsigned long long d) {
  if (a == 0 && b == 0 && c == 0 && d == 0) {
    infoOutputter("%s: %s Help [param] [arg1] [arg2] [arg3]\n", name, "SpecialFn");
    infoOutputter("    [0] [0] [0] [0]: Print help\n");
    infoOutputter("    [0] [0] [0] [1]: Print calibration data\n");
    return 0;
  }
  if (!(a == 0 && b == 0 && c == 0 && d == 1)) return 0;
  sDistortionCalData local;
  memset(&local, 0, sizeof local);
  ParseDistCalData(&local);
  sDistortionCalLayoutC306 const& r = local.c306;
  bool f = variant.fixedFormat;
  for (unsigned i = 0; i < 8; ++i) {
    infoOutputter(f ? "  baseCoef[%u] %f\n" : "  baseCoef[%u] %.15lf\n", i, NVMGetDouble(r.baseCoef, (int)i));
    infoOutputter(f ? "  baseInverseCoef[%u] %f\n" : "  baseInverseCoef[%u] %.15lf\n", i,
                  NVMGetDouble(r.baseInverseCoef, (int)i));
    infoOutputter("  basePolynomialOrder[%u] %u\n", i, r.basePolynomialOrder[i]);
  }
  for (unsigned i = 0; i < 8; ++i) {
    infoOutputter(f ? "  dynCoef[%u] %f\n" : "  dynCoef[%u] %.15lf\n", i, NVMGetDouble(r.dynCoef, (int)i));
    infoOutputter(f ? "  dynInverseCoef[%u] %f\n" : "  dynInverseCoef[%u] %.15lf\n", i,
                  NVMGetDouble(r.dynInverseCoef, (int)i));
    infoOutputter("  dynPolynomialOrder[%u] %u\n", i, r.dynPolynomialOrder[i]);
  }
  infoOutputter("  Optical Center: X %f, Y %f, model number %u (1 for OC_X flipped)\n", r.oc_x, r.oc_y, modelNumber);
  infoOutputter("  focuslPFLChart: Min %f Max %f\n", r.pflChartMin, r.pflChartMax);
  infoOutputter("  pixelSize:      %f um\n", r.pixelSize);
  if (!f) infoOutputter("  radius:      %f mm\n", r.radius);
  char title[40];
  static char const kTitle[] = "unsigned char RCAM_DISTORTION_H2V";
  memcpy(title, kTitle, sizeof kTitle - 1);
  int n = sizeof kTitle - 1;
  unsigned revision = pDistCal[0];
  if (revision >= 10) title[n++] = (char)('0' + revision / 10 % 10);
  title[n++] = (char)('0' + revision % 10);
  title[n] = '\0';
  pParent->CStyleByteMapDump(pDistCal, variant.dumpLength, title);
  return 0;
}
