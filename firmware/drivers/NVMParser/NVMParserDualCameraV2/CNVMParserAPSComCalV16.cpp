#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserAPSComCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserAPSComCalV16::kBlockLength = 356;

CObject* CNVMParserAPSComCalV16::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserAPSComCalV16* p = new CNVMParserAPSComCalV16(name, parent, block);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", "CNVMParserAPSComCalV7", (void const*)block, block[0]);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserAPSComCalV8",
                 (void const*)block, block[0], 7);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x, NOTE only name change to version 0x%x\n",
                 "CNVMParserAPSComCalV9", (void const*)block, block[0], 8);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserAPSComCalV16",
                 (void const*)block, block[0], 9);
  return p;
}

CNVMParserAPSComCalV16::CNVMParserAPSComCalV16(char const* name, CObject* parent, u8 const* block)
    : CNVMParserAPSComCal(name, parent, block, kNVMApsLayoutV7, 16) {}
