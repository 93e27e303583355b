#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserSphereCalV5::kBlockLength = 166;

CObject* CNVMParserSphereCalV5::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserSphereCalV5* p = new CNVMParserSphereCalV5(name, parent, block);
  CLogger::Print("%s pSphereCal = %p version = 0x%x\n", "CNVMParserSphereCalV4", (void const*)block, block[0] & 0x7F);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserSphereCalV5",
                 (void const*)block, block[0] & 0x7F, 4);
  return p;
}

CNVMParserSphereCalV5::CNVMParserSphereCalV5(char const* name, CObject* parent, u8 const* block)
    : CNVMParserSphereCal(name, parent, block, 1, 5) {}
