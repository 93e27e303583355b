#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"
#include "lumo/CLogger.h"

CObject* CNVMParserMultiBuildInfo_H2V4::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserMultiBuildInfo_H2V4* p = new CNVMParserMultiBuildInfo_H2V4(name, parent, block);
  CLogger::Print("%s pMultiBuildInfo = %p version = 0x%x\n", "CNVMParserMultiBuildInfo_H2V4", (void const*)block,
                 block[0]);
  return p;
}
