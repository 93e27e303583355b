#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"

CNVMParserFPDCV1::CNVMParserFPDCV1(char const* name, CObject* parent, u8 const* block, char const* title)
    : CNVMParserFPDCBase(name, parent, block),
      pFPDC(block),
      pParent(parent),
      dumpTitle(title != nullptr ? title : "  pFPDCInfo           %p / %3d\n") {}

// The coefficients are handed out whether or not the CRC matches; the flag
// tells the caller.
int CNVMParserFPDCV1::GetCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid) {
  if (revision != nullptr) *revision = pFPDC[0];
  if (crcValid != nullptr) *crcValid = CNVMParserDualCamera::ComputeCRC8(pFPDC + 2, 56, 0xEA) == pFPDC[1] ? 1 : 0;
  if (coeffs != nullptr)
    for (int i = 0; i < 14; ++i) coeffs->word[i] = NVMReadU32(pFPDC + 2 + 4 * i);
  return revision != nullptr && coeffs != nullptr && crcValid != nullptr ? 0 : 1;
}

int CNVMParserFPDCV1::Info() const {
  infoOutputter("\n");
  infoOutputter(dumpTitle, (void const*)pFPDC, pFPDC != nullptr ? pFPDC[0] : -1);
  if (pFPDC == nullptr) return 0;
  infoOutputter("  crc                 read 0x%02x expected 0x%02x\n", pFPDC[1],
                CNVMParserDualCamera::ComputeCRC8(pFPDC + 2, 56, 0xEA));
  for (int i = 0; i < 10; ++i)
    infoOutputter("  coeff%02d             %10.6f\n", i + 1, (double)NVMReadF32(pFPDC + 2 + 4 * i));
  infoOutputter("\n");
  for (int i = 0; i < 4; ++i)
    infoOutputter("  coeffResErr%02d       %10.6f\n", i + 1, (double)NVMReadF32(pFPDC + 42 + 4 * i));
  return 0;
}
