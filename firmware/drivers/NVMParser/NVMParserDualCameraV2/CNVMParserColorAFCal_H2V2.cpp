#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"
#include "lumo/CLogger.h"

CObject* CNVMParserColorAFCal_H2V2::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserColorAFCal_H2V2* p = new CNVMParserColorAFCal_H2V2(name, parent, block);
  CLogger::Print("%s pColorAFCal = %p version = 0x%x\n", "CNVMParserColorAFCal_H2V1", (void const*)block, block[0]);
  CLogger::Print("%s pColorAFCal = %p version = 0x%x, NOTE based on version 0x%x\n", "CNVMParserColorAFCal_H2V2",
                 (void const*)block, block[0], 1);
  return p;
}

CNVMParserColorAFCal_H2V2::CNVMParserColorAFCal_H2V2(char const* name, CObject* parent, u8 const* block)
    : CNVMParserColorAFCal_H2V1(name, parent, block) {}

// This revision carries no search limits.
int CNVMParserColorAFCal_H2V2::GetAFLimits(u16* low, u16* high) {
  *low = 0;
  *high = 0;
  return 0;
}
