#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserAPSComCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserAPSComCalV6::kBlockLength = 298;

CObject* CNVMParserAPSComCalV6::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserAPSComCalV6* p = new CNVMParserAPSComCalV6(name, parent, block);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", "CNVMParserAPSComCalV6", (void const*)block, block[0]);
  return p;
}

CNVMParserAPSComCalV6::CNVMParserAPSComCalV6(char const* name, CObject* parent, u8 const* block)
    : CNVMParserAPSComCal(name, parent, block, kNVMApsLayoutV6, 0) {}
