#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserAPSComCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserAPSComCal_H2V7::kBlockLength = 344;

CObject* CNVMParserAPSComCal_H2V7::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserAPSComCal_H2V7* p = new CNVMParserAPSComCal_H2V7(name, parent, block);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", "CNVMParserAPSComCal_H2V2", (void const*)block, block[0]);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserAPSComCal_H2V7",
                 (void const*)block, block[0], 2);
  return p;
}

CNVMParserAPSComCal_H2V7::CNVMParserAPSComCal_H2V7(char const* name, CObject* parent, u8 const* block)
    : CNVMParserAPSComCal(name, parent, block, kNVMApsLayoutH2V2, 7) {}
