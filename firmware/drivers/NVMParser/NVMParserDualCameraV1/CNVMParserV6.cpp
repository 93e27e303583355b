/*
 * Rebuilds the dual-camera part of the parser from a revision 3 dual header at header offset 26.
 * The base constructors have already run, so the assignments here replace their choices for the
 * extrinsic, distortion and re-calibration blocks. Colour requests try this header's override
 * block first, then go to CNVMParserV5.
 */
#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV6.h"

CNVMParserV6::CNVMParserV6(char const* name, CObject* parent, u8* image, size_t size)
    : CNVMParserV5(name, parent, image, size), pAPSCommonCal(nullptr), pDualHeader(nullptr), overrideColorCal(0) {
  if (pNVMHeader == nullptr) return;
  pAPSCommonCal = BlockAt(pNVM, 24, kRevisionLength, "APSCommonCal");
  if (Revision(pAPSCommonCal) != 7) pAPSCommonCal = nullptr;
  pDualHeader = BlockAt(pNVM, 26, kDualHeaderLength, "DualHeader");
  if (Revision(pDualHeader) != 3) pDualHeader = nullptr;
  // Without a revision 3 header, whatever the base constructors located stays in use.
  if (pDualHeader == nullptr) return;
  LocateExtCal(pDualHeader, true);
  // The dual-camera block of this header first: the distortion parse
  // copies its calibration posture.
  pDualCamera = BlockAt(pDualHeader, 2, kDualCameraLength, "DualCamera");
  // The pointer is replaced even when the new block is refused; it then becomes null and does not
  // return to the earlier block.
  pDistCalV5 = BlockAt(pDualHeader, 14, kRevisionLength, "DistCal");
  if (Revision(pDistCalV5) == 5)
    CNVMParserV3::ParseDistCalData();
  else
    pDistCalV5 = nullptr;
  CNVMParserV4::pSphereReCal = BlockAt(pDualHeader, 10, kRevisionLength, "SphereReCal");
  if (CNVMParserV4::pSphereReCal != nullptr && (CNVMParserV4::pSphereReCal[0] & 0xF0) != 0x40)
    CNVMParserV4::pSphereReCal = nullptr;
  CNVMParserV4::pDualColorReCal = BlockAt(pDualHeader, 6, kDualColorReCalLength, "DualColorReCal");
  if (Revision(CNVMParserV4::pDualColorReCal) != 3) CNVMParserV4::pDualColorReCal = nullptr;
}

CNVMParserV6::~CNVMParserV6() {}

int CNVMParserV6::GetABSColorCal(u16* bgA, u16* bgD50, u16* rgA, u16* rgD50) {
  // No project test here: an accepted colour block and a usable override are enough, whereas
  // CNVMParserV5 also requires project 25 or 26.
  u8 const* b = CNVMParserV4::pColorAFCal != nullptr ? ColorOverride(pDualHeader) : nullptr;
  if (b == nullptr) {
    overrideColorCal = 0;
    return CNVMParserV5::GetABSColorCal(bgA, bgD50, rgA, rgD50);
  }
  *bgA = (u16)(U16At(b + 4) * 8u);
  *bgD50 = (u16)(U16At(b + 8) * 8u);
  *rgA = (u16)(U16At(b + 2) * 8u);
  *rgD50 = (u16)(U16At(b + 6) * 8u);
  overrideColorCal = 1;
  return 0;
}

int CNVMParserV6::Info() const {
  CNVMParserV5::Info();
  infoOutputter("\n");
  infoOutputter("CNVMParserV6\n");
  InfoOverride(overrideColorCal != 0);
  infoOutputter("  NVM pointer         addresses / Revision\n");
  InfoPointer("pAPSCommonCal", pAPSCommonCal, true);
  InfoPointer("pDualHeader", pDualHeader, true);
  return 0;
}
