#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"

CNVMParserColorReCalV3::CNVMParserColorReCalV3(char const* name, CObject* parent, u8 const* block, int aeRatio)
    : CNVMParserColorReCalBase(name, parent, block), pDualColorReCal(block), pParent(parent), aeRatioOffset(aeRatio) {}

// Ratios go from 11 to 14 fraction bits, kept to 16 bits.
int CNVMParserColorReCalV3::GetDualColorReCalData(sDualColorReCalData* out) {
  out->mode = 1;
  out->D50_R_G = (u16)(NVMReadU16(pDualColorReCal + 2) * 8u);
  out->D50_B_G = (u16)(NVMReadU16(pDualColorReCal + 4) * 8u);
  out->rg2 = 0;
  out->bg2 = 0;
  out->D50_AE_ratio = CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(pDualColorReCal + aeRatioOffset));
  out->aeRatio2 = 0.0f;
  return 0;
}

int CNVMParserColorReCalV3::Info() const {
  infoOutputter("\n");
  infoOutputter("  pDualColorReCal     %p / %3d\n", (void const*)pDualColorReCal,
                pDualColorReCal != nullptr ? pDualColorReCal[0] : -1);
  if (pDualColorReCal == nullptr) return 0;
  infoOutputter("\n");
  infoOutputter("    Dual Color ReCal Data\n");
  infoOutputter("        Revision      %d\n", pDualColorReCal[0]);
  infoOutputter("        Mode          %d\n", 1);
  infoOutputter("        D50_R_G       %f\n", (double)((float)NVMReadU16(pDualColorReCal + 2) * (1.0f / 2048.0f)));
  infoOutputter("        D50_B_G       %f\n", (double)((float)NVMReadU16(pDualColorReCal + 4) * (1.0f / 2048.0f)));
  infoOutputter("        D50_AE_ratio  %f\n",
                (double)CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(pDualColorReCal + aeRatioOffset)));
  return 0;
}
