// Colour/AF readers of both generations: one body over the generation's
// offsets.
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"

CNVMParserColorAFCalV3::sLayout const CNVMParserColorAFCalV3::kGeneration1 = {1, 10, 16, -1, 52, 60};
CNVMParserColorAFCalV3::sLayout const CNVMParserColorAFCalV3::kGeneration2 = {2, 14, 20, 24, 56, 64};

namespace {
bool Offset1024(u32 project) {
  return project == 23 || project == 24 || project == 25 || project == 35 || project == 36 || project == 44;
}
}  // namespace

CNVMParserColorAFCalV3::CNVMParserColorAFCalV3(char const* name, CObject* parent, u8 const* block)
    : CNVMParserColorAFCalV3(name, parent, block, kGeneration1) {}

CNVMParserColorAFCalV3::CNVMParserColorAFCalV3(char const* name, CObject* parent, u8 const* block, sLayout const& l)
    : CNVMParserColorAFCalBase(name, parent, block),
      pColorAFCal(block),
      revision(block[0]),
      pParent(static_cast<CNVMParserBase*>(parent)),
      layout(l) {}

int CNVMParserColorAFCalV3::GetABSColorCal(u16* a, u16* b, u16* c, u16* d) {
  if ((pParent->GetColorCalOverride(a, b, c, d) & 1) != 0) return 0;
  u8 const* p = pColorAFCal;
  *a = (u16)(NVMReadU16(p + 4) << 3);
  *b = (u16)(NVMReadU16(p + 8) << 3);
  *c = (u16)(NVMReadU16(p + 2) << 3);
  *d = (u16)(NVMReadU16(p + 6) << 3);
  return 0;
}

int CNVMParserColorAFCalV3::GetAFLimits(u16* low, u16* high) {
  u32 project = pParent->GetBuildInfoCameraProject();
  u16 offset = layout.generation == 1 ? (Offset1024(project) ? 1024 : 0) : (project == 44 || project == 54 ? 1024 : 0);
  *low = (u16)(NVMReadU16(pColorAFCal + layout.afLimits) + offset);
  *high = (u16)(NVMReadU16(pColorAFCal + layout.afLimits + 2) + offset);
  return 0;
}

int CNVMParserColorAFCalV3::GetAFPeakLimits(u16* p1, u16* p2, u16* p3) {
  u32 project = pParent->GetBuildInfoCameraProject();
  u8 const* b = pColorAFCal + layout.peakLimits;
  if (layout.generation == 1) {
    *p3 = 0;
    if (Offset1024(project)) {
      *p1 = (u16)(NVMReadU16(b) + 1024);
      *p2 = (u16)(NVMReadU16(b + 2) + 1024);
      return 0;
    }
    if (project == 26) {
      *p1 = NVMReadU16(b);
      *p2 = NVMReadU16(b + 2);
      return 0;
    }
    *p1 = *p2 = 0;
    return 1;
  }
  if (project == 44 || project == 54) {
    *p1 = (u16)(NVMReadU16(b) + 1024);
    *p2 = (u16)(NVMReadU16(b + 2) + 1024);
    *p3 = (u16)(NVMReadU16(pColorAFCal + layout.peakLimit3) + 1024);
    return 0;
  }
  *p1 = *p2 = *p3 = 0;
  return 1;
}

// The VCM sag: the least-squares line through four focus points, at code 0.
int CNVMParserColorAFCalV3::GetAPSCalFromColorAFCal(sApsCalData* out) {
  u32 project = pParent->GetBuildInfoCameraProject();
  bool shift = layout.generation == 1 && project == 26;
  static int const kPoint[4] = {0, 1, 2, 4};
  float sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int i : kPoint) {
    float x = (float)(shift ? out->focusRefDAC[i] - 1024 : out->focusRefDAC[i]);
    float y = out->focusRefZ[i];
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  float intercept = (sxx * sy - sx * sxy) / (4.0f * sxx - sx * sx);
  out->vcmSagStereo = 2.0f * (intercept - out->pAps_B_zPos);
  out->vcmSag = CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(pColorAFCal + layout.vcmSag));
  if (shift && (out->apsBlockFlags & 0x04) == 0) out->vcmSag = out->vcmSagStereo;
  return GetAFPeakLimits(&out->infdPeak, &out->mcupPeak, &out->afPeakLimit3);
}

int CNVMParserColorAFCalV3::GetOISCalFromColorAFCal(sOisCalData* out) {
  u8 const* r = pColorAFCal + layout.resonance;
  out->afResFreqHz[0] = CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(r));
  out->afResQ[0] = CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(r + 2));
  out->afResFreqHz[1] = CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(r + 4));
  out->afResQ[1] = CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(r + 6));
  return 0;
}

int CNVMParserColorAFCalV3::Info() const {
  infoOutputter("\n");
  if (pColorAFCal != nullptr)
    infoOutputter("  pColorAFCal         %p / %3d\n", (void const*)pColorAFCal, pColorAFCal[0]);
  return 0;
}
