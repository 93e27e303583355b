#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereCal.h"
#include "lumo/CLogger.h"

u32 const CNVMParserSphereCal_H2V10::kBlockLength = 220;

CObject* CNVMParserSphereCal_H2V10::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserSphereCal_H2V10* p = new CNVMParserSphereCal_H2V10(name, parent, block);
  CLogger::Print("%s pSphereCal = %p version = 0x%x\n", "CNVMParserSphereCal_H2V5", (void const*)block,
                 block[0] & 0x7F);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE based on version 0x%x\n", "CNVMParserSphereCal_H2V6",
                 (void const*)block, block[0] & 0x7F, 5);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserSphereCal_H2V7",
                 (void const*)block, block[0] & 0x7F, 6);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserSphereCal_H2V8",
                 (void const*)block, block[0] & 0x7F, 7);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserSphereCal_H2V9",
                 (void const*)block, block[0] & 0x7F, 8);
  CLogger::Print("%s pSphereCal = %p version = 0x%x, NOTE extends on version 0x%x\n", "CNVMParserSphereCal_H2V10",
                 (void const*)block, block[0] & 0x7F, 9);
  return p;
}

CNVMParserSphereCal_H2V10::CNVMParserSphereCal_H2V10(char const* name, CObject* parent, u8 const* block)
    : CNVMParserSphereCal(name, parent, block, 2, 10) {}
