#include <string.h>

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserExtCal.h"

namespace {
double F16(u8 const* p) { return (double)CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(p)); }
double F24(u8 const* p) { return (double)CNVMParserDualCamera::Float24ToFloat32(NVMReadU24(p)); }
double F32(u8 const* p) { return (double)NVMReadF32(p); }
bool WideProject(u32 p) {
  return p == 0x0D || p == 0x17 || p == 0x19 || p == 0x23 || p == 0x2C || p == 0x31 || p == 0x39 || p == 0x58;
}
bool TeleProject(u32 p) {
  return p == 0x0E || p == 0x18 || p == 0x1A || p == 0x24 || p == 0x36 || p == 0x3C || p == 0x3F;
}
}  // namespace

CNVMParserExtCalV2::CNVMParserExtCalV2(char const* name, CObject* parent, u8 const* block)
    : CNVMParserExtCalBase(name, parent, block), pExtCal(block), pParent(static_cast<CNVMParserBase*>(parent)) {}

void CNVMParserExtCalV2::ParseExtBaseCalData(sExtBaseCalData* out) {
  if (pExtCal == nullptr || out == nullptr) return;
  u8 const* b = pExtCal;
  sExtBaseLayout9020& e = out->v9020;
  out->version = 0x9020;
  e.transX = F24(b + 0x02);
  e.transY = F24(b + 0x05);
  e.transZ = F24(b + 0x08);
  e.rotX = F24(b + 0x0B);
  e.rotY = F24(b + 0x0E);
  e.rotZ = F24(b + 0x11);
  e.disChart400 = F24(b + 0x14);
  e.disChart700 = F24(b + 0x17);
  e.disChart1000 = F24(b + 0x1A);
  e.disChart2000 = F24(b + 0x1D);
  e.errEuclideanMean = F16(b + 0x20);
  e.errParallelMean = F16(b + 0x22);
  e.errPerpendicularMean = F16(b + 0x24);
  e.errEuclideanMax = F16(b + 0x26);
  e.errParallelMax = F16(b + 0x28);
  e.errPerpendicularMax = F16(b + 0x2A);
  e.wideDEFLdt = F24(b + 0x2C);
  e.teleDEFLdt = F24(b + 0x2F);
  e.wideTempCorrectedEFL = F32(b + 0x32);
  e.wideTempCorrectedTemp = F16(b + 0x36);
  e.teleTempCorrectedEFL = F32(b + 0x38);
  e.teleTempCorrectedTemp = F16(b + 0x3C);
  e.refTemp = F16(b + 0x3E);
  e.wideAPSEFL = F32(b + 0x40);
  e.teleAPSEFL = F32(b + 0x44);
  e.wideAPSOffset = F32(b + 0x48);
  e.teleAPSOffset = F32(b + 0x4C);
  u32 project = pParent->GetBuildInfoCameraProject();
  u32 version = pParent->GetBuildInfoProjectVersion();
  if (project == 0x23 && version == 0x1B) {
    e.wideTempCorrectedTemp = 0.0;
  } else if (project == 0x23 && version == 0x19 && pParent->GetBuildInfoCameraBuild() == 0x30) {
    u32 lens = pParent->GetBuildInfoLens();
    if (lens == 1) e.wideDEFLdt = (double)0.0008f;
    if (lens == 2) e.wideDEFLdt = (double)0.0009f;
  }
}

int CNVMParserExtCalV2::GetAPSCalData(sApsCalData* out) {
  if (pExtCal == nullptr) return 0;
  sExtBaseCalData local;
  memset(&local, 0, sizeof local);
  ParseExtBaseCalData(&local);
  sExtBaseLayout9020 const& e = local.v9020;
  out->focusRefTable[0] = (float)e.disChart400;
  out->focusRefTable[1] = (float)e.disChart700;
  out->focusRefTable[2] = (float)e.disChart1000;
  out->focusRefTable[3] = (float)e.disChart2000;
  u32 project = pParent->GetBuildInfoCameraProject();
  if (project == 0x23 && pParent->GetBuildInfoProjectVersion() == 0x1B) {
    out->EFL_Model_Temp_COE = (float)(e.wideDEFLdt * 1000.0);
  } else if (WideProject(project)) {
    out->aps_EFL_Model_T = (float)e.wideTempCorrectedTemp;
    out->EFL_Temp_Delta = (float)e.wideTempCorrectedTemp;
    out->EFL_Model_Temp_COE = (float)(e.wideDEFLdt * 1000.0);
  } else if (TeleProject(project)) {
    out->aps_EFL_Model_T = (float)e.teleTempCorrectedTemp;
    out->EFL_Temp_Delta = (float)e.teleTempCorrectedTemp;
    out->EFL_Model_Temp_COE = (float)(e.teleDEFLdt * 1000.0);
  }
  return 0;
}

int CNVMParserExtCalV2::Info() const {
  infoOutputter("\n");
  infoOutputter("  pExtCal             %p / %3d\n", (void const*)pExtCal, pExtCal != nullptr ? pExtCal[0] : -1);
  return 0;
}
