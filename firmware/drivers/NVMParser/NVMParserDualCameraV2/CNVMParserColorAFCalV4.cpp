#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"
#include "lumo/CLogger.h"

CObject* CNVMParserColorAFCalV4::Create(char const* name, CObject* parent, u8 const* block) {
  CLogger::Print("%s pColorAFCal = %p version = 0x%x\n", "CNVMParserColorAFCalV3", (void const*)block, block[0]);
  CNVMParserColorAFCalV4* p = new CNVMParserColorAFCalV4(name, parent, block);
  CLogger::Print("%s pColorAFCal = %p version = 0x%x, NOTE only name change to version 0x%x\n",
                 "CNVMParserColorAFCalV4", (void const*)block, p != nullptr ? p->revision : block[0], 3);
  return p;
}

// A module build that wrote revision 1 over a revision-4 block is taken as 4.
CNVMParserColorAFCalV4::CNVMParserColorAFCalV4(char const* name, CObject* parent, u8 const* block)
    : CNVMParserColorAFCalV3(name, parent, block) {
  if (revision == 1 && block[1] == 0x23) {
    if (pParent->GetBuildInfoCameraProject() == 35 && pParent->GetBuildInfoProjectVersion() == 27 &&
        pParent->GetBuildInfoCameraBuild() == 80 && pParent->GetBuildInfoConfigNumber() == 82 &&
        pParent->GetBuildInfoIntegratorPlantCode() == 2)
      CLogger::Print("%s Sharp TX-R Q4417 revision is written incorrectly as 0x%x, changing to 0x4\n",
                     "CNVMParserColorAFCalV4", 1);
    else
      CLogger::Print("Unexpected build info for ColorAFCal\n");
    revision = 4;
  }
}
