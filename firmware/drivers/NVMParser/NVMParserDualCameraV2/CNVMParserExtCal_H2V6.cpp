#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserExtCal.h"
#include "lumo/CLogger.h"

CObject* CNVMParserExtCal_H2V6::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserExtCal_H2V6* p = new CNVMParserExtCal_H2V6(name, parent, block);
  CLogger::Print("%s pExtCal = %p version = 0x%x\n", "CNVMParserExtCal_H2V6", (void const*)block, block[0]);
  return p;
}

CNVMParserExtCal_H2V6::CNVMParserExtCal_H2V6(char const* name, CObject* parent, u8 const* block)
    : CNVMParserExtCal_H2(name, parent, block, kNVMExtLayout[6 - 2]) {}
