#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserSphereCalV6::kBlockLength = 166;

CObject* CNVMParserSphereCalV6::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserSphereCalV6* p = new CNVMParserSphereCalV6(name, parent, block);
  CLogger::Print("%s pSphereCal = %p version = 0x%x\n", "CNVMParserSphereCalV4", (void const*)block, block[0] & 0x7F);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserSphereCalV5",
                 (void const*)block, block[0] & 0x7F, 4);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE only name change from version 0x%x\n",
                 "CNVMParserSphereCalV6", (void const*)block, block[0] & 0x7F, 5);
  return p;
}

CNVMParserSphereCalV6::CNVMParserSphereCalV6(char const* name, CObject* parent, u8 const* block)
    : CNVMParserSphereCal(name, parent, block, 1, 6) {}
