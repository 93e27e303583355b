#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereReCal.h"
#include "lumo/CLogger.h"

CObject* CNVMParserSphereReCal_H2V4::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserBase* module = static_cast<CNVMParserBase*>(parent);
  u32 project = module->GetBuildInfoCameraProject();
  u32 build = module->GetBuildInfoCameraBuild();
  u32 version = block[0] >> 4;
  if (version == 0) {
    if (project == 0x2C && build == 0x50) {
      CLogger::Print("%s C5.0 ON module revision is written incorrectly as 0x%x, changing to 0x4\n",
                     "CNVMParserSphereReCal_H2V4", 0);
      version = 4;
    } else {
      CLogger::Print("Unexpected build info for SphereReCal\n");
    }
  }
  CNVMParserSphereReCal_H2V4* p = new CNVMParserSphereReCal_H2V4(name, parent, block);
  CLogger::Print("%s pSphereReCal = %p version = 0x%x\n", "CNVMParserSphereReCal_H2V4", (void const*)block, version);
  return p;
}

CNVMParserSphereReCal_H2V4::CNVMParserSphereReCal_H2V4(char const* name, CObject* parent, u8 const* block)
    : CNVMParserSphereReCalV4(name, parent, block) {}
