#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserSphereCal_H2V5::kBlockLength = 166;

CObject* CNVMParserSphereCal_H2V5::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserSphereCal_H2V5* p = new CNVMParserSphereCal_H2V5(name, parent, block);
  CLogger::Print("%s pSphereCal = %p version = 0x%x\n", "CNVMParserSphereCal_H2V5", (void const*)block,
                 block[0] & 0x7F);
  return p;
}

CNVMParserSphereCal_H2V5::CNVMParserSphereCal_H2V5(char const* name, CObject* parent, u8 const* block)
    : CNVMParserSphereCal(name, parent, block, 2, 5) {}
