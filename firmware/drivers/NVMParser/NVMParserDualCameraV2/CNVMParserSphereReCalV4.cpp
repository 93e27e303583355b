#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDistCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereReCal.h"

CNVMParserSphereReCalV4::CNVMParserSphereReCalV4(char const* name, CObject* parent, u8 const* block)
    : CNVMParserSphereReCalBase(name, parent, block), pSphereReCal(block), pParent(parent) {}

float CNVMParserSphereReCalV4::GetFudgeFactor() const {
  if ((pSphereReCal[0] & 0x04) == 0) return -1.0f;
  return CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(pSphereReCal + 2));
}

// The re-calibrated neutral position replaces the first one, in the
// stabiliser reader's axis order and signs.
int CNVMParserSphereReCalV4::GetOISCalData(sOisCalData* out, CNVMParserSphereCalBase* sphere) {
  if (sphere == nullptr || (pSphereReCal[0] & 0x02) == 0) return 0;
  int x = NVMFloatToInt(CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(pSphereReCal + 4)) * 256.0f);
  int y = NVMFloatToInt(CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(pSphereReCal + 6)) * 256.0f);
  int n[2];
  sphere->CheckHxSignFlip(n, x, y, true);
  out->neutralHallPosition[0] = n[0];
  out->neutralHallPosition[1] = n[1];
  return 0;
}

int CNVMParserSphereReCalV4::Info() const {
  infoOutputter("\n");
  infoOutputter("  pSphereReCal         %p / %3d\n", (void const*)pSphereReCal,
                pSphereReCal != nullptr ? pSphereReCal[0] : -1);
  return 0;
}
