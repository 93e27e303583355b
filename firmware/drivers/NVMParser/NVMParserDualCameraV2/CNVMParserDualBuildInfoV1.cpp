/*
 * Reads a dual-camera build-info block in place: ParseDistCalData adds its posture byte to the
 * distortion record, and Info dumps the first and configuration bytes. With a null block the
 * record stays untouched and Info prints only a blank line.
 */
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"

CNVMParserDualBuildInfoV1::CNVMParserDualBuildInfoV1(char const* name, CObject* parent, u8 const* block)
    : CNVMParserDualBuildInfoBase(name, parent, block), pDualBuildInfo(block), pParent(parent) {}

int CNVMParserDualBuildInfoV1::ParseDistCalData(sDistortionCalData* out) {
  if (pDualBuildInfo != nullptr && out != nullptr) out->dual_info_CalibrationPosture = pDualBuildInfo[kPosture];
  return 0;
}

int CNVMParserDualBuildInfoV1::Info() const {
  infoOutputter("\n");
  if (pDualBuildInfo == nullptr) return 0;
  infoOutputter("  pDualBuildInfo      %p / %3d\n", (void const*)pDualBuildInfo, pDualBuildInfo[0]);
  infoOutputter("    Dual Camera Config                          0x%02X\n", pDualBuildInfo[kConfig]);
  return 0;
}
