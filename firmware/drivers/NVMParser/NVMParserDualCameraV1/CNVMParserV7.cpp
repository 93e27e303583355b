/*
 * Reads revision 6 colour, revision 4 dual header and FPDC data on top of the earlier parsers. The
 * constructor settles which blocks are usable, and the colour, focus and stabiliser getters use
 * them or fall back to CNVMParserV6. Colour reads go through the inherited CorrectedColor, which
 * leaves its factors in this class's own correctionFactor.
 */
#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV7.h"

#include <string.h>

CNVMParserV7::CNVMParserV7(char const* name, CObject* parent, u8* image, size_t size)
    : CNVMParserV6(name, parent, image, size),
      overrideColorCal(0),
      pAPSCommonCal(nullptr),
      pDualHeader(nullptr),
      pColorAFCal(nullptr),
      pSphereCal(nullptr) {
  for (float& f : correctionFactor) f = 1.0f;
  if (pNVMHeader == nullptr) return;
  pColorAFCal = BlockAt(pNVM, 8, kColorAFCalLength, "ColorAFCal");
  if (Revision(pColorAFCal) != 6) pColorAFCal = nullptr;
  pSphereCal = BlockAt(pNVM, 22, kRevisionLength, "SphereCal");
  if (pSphereCal != nullptr && (pSphereCal[0] & 0x7F) != 7) pSphereCal = nullptr;
  pDualHeader = BlockAt(pNVM, 26, kDualHeaderLength, "DualHeader");
  // CNVMParserV6 accepts just revision 3 at this same offset. With a revision 4 header its
  // constructor stops early, so the distortion block has to be located here.
  if (Revision(pDualHeader) != 4) pDualHeader = nullptr;
  if (pDualHeader != nullptr) {
    pDistCalV5 = BlockAt(pDualHeader, 14, kRevisionLength, "DistCal");
    if (Revision(pDistCalV5) == 5 || Revision(pDistCalV5) == 6)
      CNVMParserV3::ParseDistCalData();
    else
      pDistCalV5 = nullptr;
  }
  pAPSCommonCal = BlockAt(pNVM, 24, kRevisionLength, "APSCommonCal");
  if (Revision(pAPSCommonCal) != 17) pAPSCommonCal = nullptr;
}

CNVMParserV7::~CNVMParserV7() {}

int CNVMParserV7::GetABSColorCal(u16* bgA, u16* bgD50, u16* rgA, u16* rgD50) {
  // Colour read here comes from the colour block itself, so the flag that Info prints stays 0.
  overrideColorCal = 0;
  if (pColorAFCal == nullptr) return CNVMParserV6::GetABSColorCal(bgA, bgD50, rgA, rgD50);
  CorrectedColor(pColorAFCal, correctionFactor, bgA, bgD50, rgA, rgD50);
  return 0;
}

int CNVMParserV7::GetAFLimits(u16* infDown, u16* macroUp) {
  if (pColorAFCal == nullptr) return CNVMParserV6::GetAFLimits(infDown, macroUp);
  u32 bias = GetBuildInfoCameraProject() == 25 ? 1024 : 0;
  *infDown = (u16)(U16At(pColorAFCal + 10) + bias);
  *macroUp = (u16)(U16At(pColorAFCal + 12) + bias);
  return 0;
}

int CNVMParserV7::GetAFPeakLimits(u16* infDownPeak, u16* macroUpPeak) {
  if (pColorAFCal == nullptr) return CNVMParserV6::GetAFPeakLimits(infDownPeak, macroUpPeak);
  // Peak limits exist here for project 25 alone; other projects get zeros and a return of 1.
  if (GetBuildInfoCameraProject() != 25) {
    *infDownPeak = 0;
    *macroUpPeak = 0;
    return 1;
  }
  *infDownPeak = (u16)(U16At(pColorAFCal + 16) + 1024u);
  *macroUpPeak = (u16)(U16At(pColorAFCal + 18) + 1024u);
  return 0;
}

int CNVMParserV7::GetFPDCCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid) {
  if (pFPDC == nullptr) return CNVMParserV1::GetFPDCCoeffs(revision, coeffs, crcValid);
  // The CRC covers what follows byte 0, the revision, and byte 1, the stored CRC.
  u8 crc = ComputeCRC8(pFPDC + 2, kFPDCLength - 2, 0xEA);
  if (revision != nullptr) *revision = pFPDC[0];
  // A mismatch is reported through crcValid alone: the coefficients are still copied and the
  // return value does not change.
  if (crcValid != nullptr) *crcValid = crc == pFPDC[1] ? 1 : 0;
  if (coeffs != nullptr)
    for (int i = 0; i < 14; ++i) {
      u8 const* p = pFPDC + 2 + 4 * i;
      // Lowest byte first: 78 56 34 12 in hex becomes 0x12345678.
      coeffs->word[i] = (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
    }
  // Each output may be null and the others are still filled, but the call then returns 1.
  return revision != nullptr && coeffs != nullptr && crcValid != nullptr ? 0 : 1;
}

int CNVMParserV7::Info() const {
  CNVMParserV6::Info();
  infoOutputter("\n");
  infoOutputter("CNVMParserV7\n");
  InfoOverride(overrideColorCal != 0);
  if (pNVMHeader != nullptr) infoOutputter("  FPDC                %04x\n", U16At(pNVMHeader + 28));
  infoOutputter("  NVM pointer         addresses / Revision\n");
  InfoPointer("pAPSCommonCal", pAPSCommonCal, true);
  InfoPointer("pDualHeader", pDualHeader, true);
  InfoPointer("pColorAFCal", pColorAFCal, true);
  InfoPointer("pSphereCal", pSphereCal, true);
  InfoPointer("pFPDC", pFPDC, true);
  return 0;
}

int CNVMParserV7::GetOISCalData(sOisCalData* out) {
  u8 const* S = Fits(pSphereCal, kSphereCalV7Length, "SphereCal");
  if (out == nullptr || S == nullptr) return CNVMParserV6::GetOISCalData(out);
  // The re-calibration pointer is the one kept by CNVMParserV4, since this class has none of its
  // own.
  return ReadOISCal(7, S, Fits(CNVMParserV4::pSphereReCal, 8, "SphereReCal"), pColorAFCal, out);
}
