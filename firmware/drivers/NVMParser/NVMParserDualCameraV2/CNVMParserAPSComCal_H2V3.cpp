#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserAPSComCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserAPSComCal_H2V3::kBlockLength = 350;

CObject* CNVMParserAPSComCal_H2V3::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserAPSComCal_H2V3* p = new CNVMParserAPSComCal_H2V3(name, parent, block);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", "CNVMParserAPSComCal_H2V3", (void const*)block, block[0]);
  return p;
}

CNVMParserAPSComCal_H2V3::CNVMParserAPSComCal_H2V3(char const* name, CObject* parent, u8 const* block)
    : CNVMParserAPSComCal(name, parent, block, kNVMApsLayoutH2V3, 0) {}
