#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserAPSComCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserAPSComCalV8::kBlockLength = 314;

CObject* CNVMParserAPSComCalV8::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserAPSComCalV8* p = new CNVMParserAPSComCalV8(name, parent, block);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", "CNVMParserAPSComCalV7", (void const*)block, block[0]);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserAPSComCalV8",
                 (void const*)block, block[0], 7);
  return p;
}

CNVMParserAPSComCalV8::CNVMParserAPSComCalV8(char const* name, CObject* parent, u8 const* block)
    : CNVMParserAPSComCal(name, parent, block, kNVMApsLayoutV7, 8) {}
