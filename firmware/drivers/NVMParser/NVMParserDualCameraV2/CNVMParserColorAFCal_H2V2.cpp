#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"

CNVMParserColorAFCal_H2V2::CNVMParserColorAFCal_H2V2(char const* name, CObject* parent, u8 const* block)
    : CNVMParserColorAFCal_H2V1(name, parent, block) {}

// This revision carries no search limits.
int CNVMParserColorAFCal_H2V2::GetAFLimits(u16* low, u16* high) {
  *low = 0;
  *high = 0;
  return 0;
}
