#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDistCal.h"
#include "lumo/CLogger.h"

CObject* CNVMParserDistCal_H2V4::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserDistCal_H2V4* p = new CNVMParserDistCal_H2V4(name, parent, block);
  CLogger::Print("%s pDistCal = %p version = 0x%x\n", "CNVMParserDistCal_H2V4", (void const*)block, block[0]);
  return p;
}

CNVMParserDistCal_H2V4::CNVMParserDistCal_H2V4(char const* name, CObject* parent, u8 const* block)
    : CNVMParserDistCal_H2V1(name, parent, block, kRevision4) {}

CNVMParserDistCal_H2V4::CNVMParserDistCal_H2V4(char const* name, CObject* parent, u8 const* block, sVariant const& v)
    : CNVMParserDistCal_H2V1(name, parent, block, v) {}
