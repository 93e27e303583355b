#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserSphereCal_H2V16::kBlockLength = 208;

CObject* CNVMParserSphereCal_H2V16::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserSphereCal_H2V16* p = new CNVMParserSphereCal_H2V16(name, parent, block);
  CLogger::Print("%s pSphereCal = %p version = 0x%x\n", "CNVMParserSphereCal_H2V5", (void const*)block,
                 block[0] & 0x7F);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE based on version 0x%x\n", "CNVMParserSphereCal_H2V6",
                 (void const*)block, block[0] & 0x7F, 5);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserSphereCal_H2V7",
                 (void const*)block, block[0] & 0x7F, 6);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserSphereCal_H2V16",
                 (void const*)block, block[0] & 0x7F, 7);
  return p;
}

CNVMParserSphereCal_H2V16::CNVMParserSphereCal_H2V16(char const* name, CObject* parent, u8 const* block)
    : CNVMParserSphereCal(name, parent, block, 2, 16) {}
