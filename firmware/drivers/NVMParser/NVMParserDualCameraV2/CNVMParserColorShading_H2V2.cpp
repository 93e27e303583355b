#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"
#include "lumo/CLogger.h"

CObject* CNVMParserColorShading_H2V2::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserColorShading_H2V2* p = new CNVMParserColorShading_H2V2(name, parent, block);
  CLogger::Print("%s pColorShading = %p version = 0x%x\n", "CNVMParserColorShading_H2V2", (void const*)block,
                 (block[0] >> 2) & 0x1F);
  return p;
}

CNVMParserColorShading_H2V2::CNVMParserColorShading_H2V2(char const* name, CObject* parent, u8 const* block)
    : CNVMParserColorShadingV1(name, parent, block, kH2V2) {}
