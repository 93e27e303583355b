#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV1.h"

#include <string.h>

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"

CNVMParserV1::CNVMParserV1(char const* name, CObject* parent, u8* image, size_t size)
    : CObject(name, parent), pNVM(image), pNVMHeader(image), nvmSize(image != nullptr ? size : 0),
      pDualHeader(nullptr), pExtCal(nullptr), pDistCal(nullptr) {
  memset(&distCalData, 0, sizeof distCalData);
  memset(&extBaseCalData, 0, sizeof extBaseCalData);
  if (nvmSize < 2 || image[0] < 0xFE || image[1] != 0) CLogger::Print("%s:  NVM is old format\n", "CNVMParserV1");
}

CNVMParserV1::~CNVMParserV1() {}

void CNVMParserV1::ParseDistCalData() {}
void CNVMParserV1::ParseExtBaseCalData() {}
void CNVMParserV1::ParseDistChartData(sDistortionChartC3*, int) {}

u8 CNVMParserV1::GetRevision() { return nvmSize > 2 ? pNVM[2] : 0; }

int CNVMParserV1::UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) {
  info->moduleIntegrator = (u16)GetBuildInfoIntegratorPlantCode();
  info->moduleActuator = (u16)GetBuildInfoActuator();
  info->moduleLensID = (u16)GetBuildInfoLens();
  info->moduleIRFilterID = (u16)GetBuildInfoIRCF();
  info->moduleDriver = (u16)GetBuildInfoDriver();
  info->moduleBuild = (u16)GetBuildInfoCameraBuild();
  return 0;
}

int CNVMParserV1::GetDistortionCalData(sDistortionCalData* out) {
  if (out == nullptr) return 1;
  memcpy(out, &distCalData, sizeof distCalData);
  return 0;
}

int CNVMParserV1::GetExtBaseCalData(sExtBaseCalData* out) {
  if (out == nullptr || pExtCal == nullptr) return 1;
  memcpy(out, &extBaseCalData, sizeof extBaseCalData);
  return 0;
}

int CNVMParserV1::GetFPDCCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid) {
  if (revision != nullptr) *revision = 0;
  if (coeffs != nullptr) memset(coeffs, 0, sizeof *coeffs);
  if (crcValid != nullptr) *crcValid = 0;
  return revision != nullptr && coeffs != nullptr && crcValid != nullptr ? 0 : 1;
}

u8 CNVMParserV1::ComputeCRC8(u8 const* data, size_t length, u8 polynomial) {
  return CNVMParserDualCamera::ComputeCRC8(data, length, polynomial);
}

int CNVMParserV1::SpecialFn(unsigned long long, unsigned long long, unsigned long long, unsigned long long) {
  return 0;
}

int CNVMParserV1::Info() const {
  CObject::Info();
  infoOutputter("\n");
  infoOutputter("CNVMParserV1\n");
  if (nvmSize > 2) {
    infoOutputter("  FlagECC                                 0x%02X\n", pNVM[0]);
    infoOutputter("  NVM Type                                0x%02X\n", pNVM[1]);
    infoOutputter("  Revision                                0x%02X\n", pNVM[2]);
  }
  return 0;
}

void CNVMParserV1::CStyleByteMapDump(u8 const* data, int length, char const* title) const {
  if (title != nullptr) infoOutputter("\n%s[%d] = {\n", title, length);
  char line[80];
  size_t used = 0;
  int entries = 0;
  for (int i = 0; i < length; ++i) {
    if (entries == 16) {
      infoOutputter("%s\n", line);
      used = 0;
      entries = 0;
    }
    used += (size_t)lumo_snprintf(line + used, sizeof line - used, " %02x,", data[i]);
    ++entries;
  }
  if (entries != 0) infoOutputter("%s\n", line);
  if (title != nullptr) infoOutputter("};\n");
}
