#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"
#include "lumo/CLogger.h"

CObject* CNVMParserMultiBuildInfo_H2V1::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserMultiBuildInfo_H2V1* p = new CNVMParserMultiBuildInfo_H2V1(name, parent, block);
  CLogger::Print("%s pMultiBuildInfo = %p version = 0x%x\n", "CNVMParserMultiBuildInfo_H2V1", (void const*)block,
                 block[0]);
  return p;
}
