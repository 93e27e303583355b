/*
 * Lets a colour override block replace the absolute colour values for projects 25 and 26.
 * GetABSColorCal asks ColorOverride for a usable block and otherwise defers to CNVMParserV4;
 * overrideColorCal records which way the last call went, and Info prints it.
 */
#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV5.h"

CNVMParserV5::CNVMParserV5(char const* name, CObject* parent, u8* image, size_t size)
    : CNVMParserV4(name, parent, image, size), overrideColorCal(0) {}

CNVMParserV5::~CNVMParserV5() {}

u8 const* CNVMParserV5::ColorOverride(u8 const* dual) const {
  // A zero offset means there is no block, so it is not looked up.
  if (dual == nullptr || U16At(dual + 8) == 0) return nullptr;
  u8 const* b = BlockAt(dual, 8, kColorOverrideLength, "ColorOverride");
  // Bit 1 of the first byte marks the block as usable: 0x02 and 0x03 pass, 0x01 does not.
  return b != nullptr && (b[0] & 2) != 0 ? b : nullptr;
}

int CNVMParserV5::GetABSColorCal(u16* bgA, u16* bgD50, u16* rgA, u16* rgD50) {
  u32 project = GetBuildInfoCameraProject();
  // The colour block must have been accepted as well, although its bytes are not read on this
  // path.
  u8 const* b = (project == 25 || project == 26) && CNVMParserV4::pColorAFCal != nullptr
                    ? ColorOverride(CNVMParserV2::pDualHeader)
                    : nullptr;
  if (b == nullptr) {
    overrideColorCal = 0;
    return CNVMParserV4::GetABSColorCal(bgA, bgD50, rgA, rgD50);
  }
  *bgA = (u16)(U16At(b + 4) * 8u);
  *bgD50 = (u16)(U16At(b + 8) * 8u);
  *rgA = (u16)(U16At(b + 2) * 8u);
  *rgD50 = (u16)(U16At(b + 6) * 8u);
  overrideColorCal = 1;
  return 0;
}

void CNVMParserV5::InfoOverride(bool active) const {
  infoOutputter("  Override Color Cal                      %d\n", active ? 1 : 0);
  u8 const* r = CNVMParserV4::pDualColorReCal;
  // The data below depends on this pointer alone, not on `active`.
  if (r == nullptr) return;
  infoOutputter("    Dual Color ReCal Data\n");
  infoOutputter("        Revision      %d\n", r[0]);
  infoOutputter("        Mode          %d\n", 1);
  infoOutputter("        D50_R_G       %f\n", (double)((float)U16At(r + 2) * (1.0f / 2048.0f)));
  infoOutputter("        D50_B_G       %f\n", (double)((float)U16At(r + 4) * (1.0f / 2048.0f)));
  infoOutputter("        D50_AE_ratio  %f\n", (double)F16(r + 6));
}

int CNVMParserV5::Info() const {
  CNVMParserV4::Info();
  infoOutputter("\n");
  infoOutputter("CNVMParserV5\n");
  InfoOverride(overrideColorCal != 0);
  return 0;
}
