#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDistCal.h"
#include "lumo/CLogger.h"

// Revision 1's layout in a longer block.
CObject* CNVMParserDistCal_H2V6::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserDistCal_H2V6* p = new CNVMParserDistCal_H2V6(name, parent, block);
  CLogger::Print("%s pDistCal = %p version = 0x%x\n", "CNVMParserDistCal_H2V6", (void const*)block, block[0]);
  return p;
}

CNVMParserDistCal_H2V6::CNVMParserDistCal_H2V6(char const* name, CObject* parent, u8 const* block)
    : CNVMParserDistCal_H2V1(name, parent, block, kRevision6) {}
