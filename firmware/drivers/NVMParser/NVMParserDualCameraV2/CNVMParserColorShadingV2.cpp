#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"
#include "lumo/CLogger.h"

CObject* CNVMParserColorShadingV2::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserColorShadingV2* p = new CNVMParserColorShadingV2(name, parent, block);
  CLogger::Print("CNVMParserColorShadingV2::%s pColorShading = %p version = 0x%x\n", "CNVMParserColorShadingV2",
                 (void const*)block, block[0] >> 2);
  return p;
}

CNVMParserColorShadingV2::CNVMParserColorShadingV2(char const* name, CObject* parent, u8 const* block)
    : CNVMParserColorShadingV1(name, parent, block, kV2) {}
