#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDistCal.h"
#include "lumo/CLogger.h"

CObject* CNVMParserDistCal_H2V9::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserDistCal_H2V9* p = new CNVMParserDistCal_H2V9(name, parent, block);
  CLogger::Print("%s pDistCal = %p version = 0x%x\n", "CNVMParserDistCal_H2V4", (void const*)block, block[0]);
  CLogger::Print("%s pDistCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserDistCal_H2V9",
                 (void const*)block, block[0], 4);
  return p;
}

CNVMParserDistCal_H2V9::CNVMParserDistCal_H2V9(char const* name, CObject* parent, u8 const* block)
    : CNVMParserDistCal_H2V4(name, parent, block, kRevision9) {}
