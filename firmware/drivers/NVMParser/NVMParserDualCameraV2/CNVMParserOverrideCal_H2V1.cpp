#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"
#include "lumo/CLogger.h"

CObject* CNVMParserOverrideCal_H2V1::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserOverrideCal_H2V1* p = new CNVMParserOverrideCal_H2V1(name, parent, block);
  CLogger::Print("%s pOverrideCal = %p version = 0x%x\n", "CNVMParserOverrideCal_H2V1", (void const*)block,
                 block[0] >> 2);
  return p;
}

CNVMParserOverrideCal_H2V1::CNVMParserOverrideCal_H2V1(char const* name, CObject* parent, u8 const* block)
    : CNVMParserOverrideCalV2(name, parent, block) {}
