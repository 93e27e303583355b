#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"
#include "lumo/CLogger.h"

// Revision 2 decodes exactly as revision 1.
CObject* CNVMParserBuildInfo_H2V2::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserBuildInfo_H2V2* p = new CNVMParserBuildInfo_H2V2(name, parent, block);
  CLogger::Print("%s pBuildInfo = %p version = 0x%x\n", "CNVMParserBuildInfo_H2V2", (void const*)block, block[0]);
  return p;
}

CNVMParserBuildInfo_H2V2::CNVMParserBuildInfo_H2V2(char const* name, CObject* parent, u8 const* block)
    : CNVMParserBuildInfo_H2V1(name, parent, block) {}
