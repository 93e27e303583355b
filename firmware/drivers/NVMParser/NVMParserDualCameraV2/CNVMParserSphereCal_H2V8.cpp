#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserSphereCal_H2V8::kBlockLength = 196;

CObject* CNVMParserSphereCal_H2V8::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserSphereCal_H2V8* p = new CNVMParserSphereCal_H2V8(name, parent, block);
  CLogger::Print("%s pSphereCal = %p version = 0x%x\n", "CNVMParserSphereCal_H2V5", (void const*)block,
                 block[0] & 0x7F);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE based on version 0x%x\n", "CNVMParserSphereCal_H2V6",
                 (void const*)block, block[0] & 0x7F, 5);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserSphereCal_H2V7",
                 (void const*)block, block[0] & 0x7F, 6);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserSphereCal_H2V8",
                 (void const*)block, block[0] & 0x7F, 7);
  return p;
}

CNVMParserSphereCal_H2V8::CNVMParserSphereCal_H2V8(char const* name, CObject* parent, u8 const* block)
    : CNVMParserSphereCal(name, parent, block, 2, 8) {}
