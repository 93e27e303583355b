#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"
#include "lumo/CLogger.h"

CNVMParserMultiDPCTagging_H2V1::CNVMParserMultiDPCTagging_H2V1(char const* name, CObject* parent, u8 const* block)
    : CNVMParserMultiDPCTaggingBase(name, parent, block), pMultiDPCTagging(block), pParent(parent) {}

// A count is what callers size their walk over a list by, and a list holds
// 19 entries: a larger count from the image is cut to the list.
u32 CNVMParserMultiDPCTagging_H2V1::Count(int offset) const {
  u32 n = pMultiDPCTagging[offset];
  if (n > kListLength) {
    LUMO_WRN("%s: hermit defect count %u cut to %u\n", name, n, (unsigned)kListLength);
    n = kListLength;
  }
  return n;
}

u32 CNVMParserMultiDPCTagging_H2V1::GetD50HermitDefectCount() { return Count(4); }
u32 CNVMParserMultiDPCTagging_H2V1::GetDarkHermitDefectCount() { return Count(26); }

int CNVMParserMultiDPCTagging_H2V1::GetD50HermitDefecList(u8* buffer) {
  if (buffer == nullptr) return 1;
  for (int i = 0; i < kListLength; ++i) buffer[i] = pMultiDPCTagging[5 + i];
  return 0;
}

int CNVMParserMultiDPCTagging_H2V1::GetDarkHermitDefecList(u8* buffer) {
  if (buffer == nullptr) return 1;
  for (int i = 0; i < kListLength; ++i) buffer[i] = pMultiDPCTagging[27 + i];
  return 0;
}

int CNVMParserMultiDPCTagging_H2V1::Info() const {
  infoOutputter("\n");
  infoOutputter("  pMultiDPCTagging       %p / %3d\n", (void const*)pMultiDPCTagging,
                pMultiDPCTagging != nullptr ? pMultiDPCTagging[0] : -1);
  return 0;
}
