#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"
#include "lumo/CLogger.h"

CObject* CNVMParserColorAFCalV5::Create(char const* name, CObject* parent, u8 const* block) {
  CLogger::Print("%s pColorAFCal = %p version = 0x%x\n", "CNVMParserColorAFCalV3", (void const*)block, block[0]);
  CLogger::Print("%s pColorAFCal = %p version = 0x%x, NOTE only name change to version 0x%x\n",
                 "CNVMParserColorAFCalV4", (void const*)block, block[0], 3);
  CNVMParserColorAFCalV5* p = new CNVMParserColorAFCalV5(name, parent, block);
  CLogger::Print("%s pColorAFCal = %p version = 0x%x, NOTE only name change to version 0x%x\n",
                 "CNVMParserColorAFCalV5", (void const*)block, block[0], 4);
  return p;
}

CNVMParserColorAFCalV5::CNVMParserColorAFCalV5(char const* name, CObject* parent, u8 const* block)
    : CNVMParserColorAFCalV4(name, parent, block) {}
