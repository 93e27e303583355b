#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"

CNVMParserBuildInfoV2::CNVMParserBuildInfoV2(char const* name, CObject* parent, u8 const* block)
    : CNVMParserBuildInfoBase(name, parent, block), pBuildInfo(block), pParent(parent) {}

u32 CNVMParserBuildInfoV2::GetBuildInfoCameraProject() { return pBuildInfo[2]; }
u32 CNVMParserBuildInfoV2::GetBuildInfoProjectVersion() { return pBuildInfo[3]; }
u32 CNVMParserBuildInfoV2::GetBuildInfoIntegratorPlantCode() { return pBuildInfo[4] >> 3; }
u32 CNVMParserBuildInfoV2::GetBuildInfoCameraBuild() { return pBuildInfo[5]; }
u32 CNVMParserBuildInfoV2::GetBuildInfoConfigNumber() { return pBuildInfo[6]; }
u32 CNVMParserBuildInfoV2::GetBuildInfoPPPYWW() { return NVMReadBE32(pBuildInfo + 7); }
u32 CNVMParserBuildInfoV2::GetBuildInfoDSSSS() { return NVMReadBE24(pBuildInfo + 11); }
u32 CNVMParserBuildInfoV2::GetBuildInfoEEEERX() { return NVMReadBE32(pBuildInfo + 14); }
u32 CNVMParserBuildInfoV2::GetBuildInfoIRCF() { return pBuildInfo[18]; }
u32 CNVMParserBuildInfoV2::GetBuildInfoSubstrate() { return pBuildInfo[19]; }
u32 CNVMParserBuildInfoV2::GetBuildInfoSensor() { return pBuildInfo[20]; }
u32 CNVMParserBuildInfoV2::GetBuildInfoActuator() { return pBuildInfo[21] >> 5; }
u32 CNVMParserBuildInfoV2::GetBuildInfoLens() { return pBuildInfo[22] >> 5; }
u32 CNVMParserBuildInfoV2::GetBuildInfoDriver() { return pBuildInfo[23]; }
u32 CNVMParserBuildInfoV2::GetBuildInfoSphereSensor() { return pBuildInfo[24]; }
u32 CNVMParserBuildInfoV2::GetBuildInfoAPS() { return pBuildInfo[25]; }
u32 CNVMParserBuildInfoV2::GetBuildInfoFlex() { return pBuildInfo[26]; }
u32 CNVMParserBuildInfoV2::GetBuildInfoStiffener() { return pBuildInfo[27]; }

int CNVMParserBuildInfoV2::Info() const {
  infoOutputter("\n");
  if (pBuildInfo == nullptr) return 0;
  CNVMParserBuildInfoV2* self = const_cast<CNVMParserBuildInfoV2*>(this);
  infoOutputter("  pBuildInfo          %p / %3d\n", (void const*)pBuildInfo, pBuildInfo[0]);
  infoOutputter("    Camera Project                         0x%02X\n", self->GetBuildInfoCameraProject());
  infoOutputter("    Camera Version                         0x%02X\n", self->GetBuildInfoProjectVersion());
  infoOutputter("    Camera Build                           0x%02X\n", self->GetBuildInfoCameraBuild());
  infoOutputter("    Camera Config                          0x%02X\n", self->GetBuildInfoConfigNumber());
  infoOutputter("    Sphere Sensor                          0x%02X\n", pBuildInfo[24] >> 5);
  return 0;
}
