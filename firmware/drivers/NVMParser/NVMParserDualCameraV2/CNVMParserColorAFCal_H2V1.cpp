#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"
#include "lumo/CLogger.h"

CObject* CNVMParserColorAFCal_H2V1::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserColorAFCal_H2V1* p = new CNVMParserColorAFCal_H2V1(name, parent, block);
  CLogger::Print("%s pColorAFCal = %p version = 0x%x\n", "CNVMParserColorAFCal_H2V1", (void const*)block, block[0]);
  return p;
}

CNVMParserColorAFCal_H2V1::CNVMParserColorAFCal_H2V1(char const* name, CObject* parent, u8 const* block)
    : CNVMParserColorAFCalV3(name, parent, block, kGeneration2) {}
