#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"

// Reads as generation 1; only the dump title differs.
CObject* CNVMParserFPDC_H3V1::Create(char const* name, CObject* parent, u8 const* block) {
  return new CNVMParserFPDC_H3V1(name, parent, block);
}

CNVMParserFPDC_H3V1::CNVMParserFPDC_H3V1(char const* name, CObject* parent, u8 const* block)
    : CNVMParserFPDCV1(name, parent, block, "  pFPDCInfo_H3V1      %p / %3d\n") {}
