#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"
#include "lumo/CLogger.h"

// Same record as generation 1; the AE ratio lies at byte 10.
CObject* CNVMParserColorReCal_H2V1::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserColorReCal_H2V1* p = new CNVMParserColorReCal_H2V1(name, parent, block);
  CLogger::Print("%s pDualColorReCal = %p version = 0x%x\n", "CNVMParserColorReCal_H2V1", (void const*)block, block[0]);
  return p;
}

CNVMParserColorReCal_H2V1::CNVMParserColorReCal_H2V1(char const* name, CObject* parent, u8 const* block)
    : CNVMParserColorReCalV3(name, parent, block, kAERatio) {}
