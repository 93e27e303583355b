#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserSphereCalV4::kBlockLength = 134;

CObject* CNVMParserSphereCalV4::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserSphereCalV4* p = new CNVMParserSphereCalV4(name, parent, block);
  CLogger::Print("%s pSphereCal = %p version = 0x%x\n", "CNVMParserSphereCalV4", (void const*)block, block[0] & 0x7F);
  return p;
}

CNVMParserSphereCalV4::CNVMParserSphereCalV4(char const* name, CObject* parent, u8 const* block)
    : CNVMParserSphereCal(name, parent, block, 1, 4) {}
