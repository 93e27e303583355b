#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserAPSComCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserAPSComCalV7::kBlockLength = 310;

CObject* CNVMParserAPSComCalV7::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserAPSComCalV7* p = new CNVMParserAPSComCalV7(name, parent, block);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", "CNVMParserAPSComCalV7", (void const*)block, block[0]);
  return p;
}

CNVMParserAPSComCalV7::CNVMParserAPSComCalV7(char const* name, CObject* parent, u8 const* block)
    : CNVMParserAPSComCal(name, parent, block, kNVMApsLayoutV7, 0) {}
