#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserAPSComCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserAPSComCal_H2V16::kBlockLength = 352;

CObject* CNVMParserAPSComCal_H2V16::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserAPSComCal_H2V16* p = new CNVMParserAPSComCal_H2V16(name, parent, block);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", "CNVMParserAPSComCal_H2V3", (void const*)block, block[0]);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserAPSComCal_H2V16",
                 (void const*)block, block[0], 3);
  return p;
}

CNVMParserAPSComCal_H2V16::CNVMParserAPSComCal_H2V16(char const* name, CObject* parent, u8 const* block)
    : CNVMParserAPSComCal(name, parent, block, kNVMApsLayoutH2V3, 16) {}
