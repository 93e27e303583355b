#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDistCal.h"
#include "lumo/CLogger.h"

CObject* CNVMParserDistCal_H2V2::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserDistCal_H2V2* p = new CNVMParserDistCal_H2V2(name, parent, block);
  CLogger::Print("%s pDistCal = %p version = 0x%x\n", "CNVMParserDistCal_H2V1", (void const*)block, block[0]);
  CLogger::Print("%s pDistCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserDistCal_H2V2",
                 (void const*)block, block[0], 1);
  return p;
}

CNVMParserDistCal_H2V2::CNVMParserDistCal_H2V2(char const* name, CObject* parent, u8 const* block)
    : CNVMParserDistCal_H2V1(name, parent, block) {}
