// The four multi-camera build-information revisions differ only in where
// the calibration posture lies.
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"
#include "lumo/CLogger.h"

CNVMParserMultiBuildInfo::CNVMParserMultiBuildInfo(char const* name, CObject* parent, u8 const* block, int posture)
    : CNVMParserDualBuildInfoBase(name, parent, block),
      pMultiBuildInfo(block),
      pParent(parent),
      postureOffset(posture) {}

int CNVMParserMultiBuildInfo::ParseDistCalData(sDistortionCalData* out) {
  if (pMultiBuildInfo != nullptr && out != nullptr) out->dual_info_CalibrationPosture = pMultiBuildInfo[postureOffset];
  return 0;
}

int CNVMParserMultiBuildInfo::Info() const {
  infoOutputter("\n");
  if (pMultiBuildInfo == nullptr) return 0;
  infoOutputter("  pMultiBuildInfo      %p / %3d\n", (void const*)pMultiBuildInfo, pMultiBuildInfo[0]);
  infoOutputter("    Multi Camera Config                          0x%02X\n", pMultiBuildInfo[kConfig]);
  return 0;
}
