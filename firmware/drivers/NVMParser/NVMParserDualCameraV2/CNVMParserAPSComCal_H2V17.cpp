#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserAPSComCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserAPSComCal_H2V17::kBlockLength = 352;

CObject* CNVMParserAPSComCal_H2V17::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserAPSComCal_H2V17* p = new CNVMParserAPSComCal_H2V17(name, parent, block);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", "CNVMParserAPSComCal_H2V3", (void const*)block, block[0]);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserAPSComCal_H2V17",
                 (void const*)block, block[0], 3);
  return p;
}

CNVMParserAPSComCal_H2V17::CNVMParserAPSComCal_H2V17(char const* name, CObject* parent, u8 const* block)
    : CNVMParserAPSComCal(name, parent, block, kNVMApsLayoutH2V3, 17) {}
