#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"

CNVMParserBuildInfo_H2V1::CNVMParserBuildInfo_H2V1(char const* name, CObject* parent, u8 const* block)
    : CNVMParserBuildInfoBase(name, parent, block), pBuildInfo(block), pParent(parent) {}

u32 CNVMParserBuildInfo_H2V1::GetBuildInfoCameraProject() { return NVMReadU16(pBuildInfo + 2); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoProjectVersion() { return pBuildInfo[4]; }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoIntegratorPlantCode() { return pBuildInfo[5] >> 3; }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoCameraBuild() { return pBuildInfo[6]; }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoConfigNumber() { return pBuildInfo[7]; }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoPPPYWW() { return NVMReadBE32(pBuildInfo + 8); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoDSSSS() { return NVMReadBE24(pBuildInfo + 12); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoEEEERX() { return NVMReadBE32(pBuildInfo + 15); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoIRCF() { return Code(19); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoSubstrate() { return Code(21); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoSensor() { return Code(23); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoActuator() { return Code(25); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoLens() { return Code(27); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoDriver() { return Code(29); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoSphereSensor() { return Code(31); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoAPS() { return Code(33); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoFlex() { return Code(35); }
u32 CNVMParserBuildInfo_H2V1::GetBuildInfoStiffener() { return Code(37); }

int CNVMParserBuildInfo_H2V1::Info() const {
  infoOutputter("\n");
  if (pBuildInfo == nullptr) return 0;
  CNVMParserBuildInfo_H2V1* self = const_cast<CNVMParserBuildInfo_H2V1*>(this);
  infoOutputter("  pBuildInfo          %p / %3d\n", (void const*)pBuildInfo, pBuildInfo[0]);
  infoOutputter("    Camera Project                         0x%02X\n", self->GetBuildInfoCameraProject());
  infoOutputter("    Camera Version                         0x%02X\n", self->GetBuildInfoProjectVersion());
  infoOutputter("    Camera Build                           0x%02X\n", self->GetBuildInfoCameraBuild());
  infoOutputter("    Camera Config                          0x%02X\n", self->GetBuildInfoConfigNumber());
  infoOutputter("    Sphere Sensor                          0x%02X\n", pBuildInfo[31] >> 5);
  return 0;
}
