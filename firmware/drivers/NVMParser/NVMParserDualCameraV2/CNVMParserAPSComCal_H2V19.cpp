#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserAPSComCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserAPSComCal_H2V19::kBlockLength = 314;

CObject* CNVMParserAPSComCal_H2V19::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserAPSComCal_H2V19* p = new CNVMParserAPSComCal_H2V19(name, parent, block);
  CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", "CNVMParserAPSComCal_H2V19", (void const*)block, block[0]);
  return p;
}

CNVMParserAPSComCal_H2V19::CNVMParserAPSComCal_H2V19(char const* name, CObject* parent, u8 const* block)
    : CNVMParserAPSComCal(name, parent, block, kNVMApsLayoutH2V19, 0) {}
