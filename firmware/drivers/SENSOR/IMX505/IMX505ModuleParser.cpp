#include "drivers/SENSOR/IMX505/IMX505ModuleParser.h"

#include <string.h>

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "lumo/lumoHeap.h"

namespace imx505nvm {

CNVMParserDualCamera* Create(char const* name, CObject* parent, u8* nvm, size_t size, u16 sensorId) {
  CNVMParserDualCamera* p = CNVMParserDualCamera::IsSupported(name, parent, nvm, size, sensorId);
  // A memory whose header the parser did not take (an unknown revision, a
  // blank memory) is not served by it.
  if (p != nullptr && p->pHeadr_V1 == nullptr && p->pHeadr_V2 == nullptr && p->pHeadr_V3 == nullptr &&
      p->pHeadr_V4 == nullptr) {
    delete p;
    p = nullptr;
  }
  return p;
}

void Destroy(CNVMParserDualCamera* p) { delete p; }

void SyscfgParse(CNVMParserDualCamera* p, u8* copy, size_t size) {
  if (p != nullptr) p->ParseSyscfgData(copy, size);
}

void BuildInfoGet(CNVMParserDualCamera* p, sIMX505BuildInfo* out) {
  *out = {};
  if (p == nullptr) return;
  out->project = p->GetBuildInfoCameraProject();
  out->projectVersion = p->GetBuildInfoProjectVersion();
  out->integrator = p->GetBuildInfoIntegratorPlantCode();
  out->cameraBuild = p->GetBuildInfoCameraBuild();
  out->configNumber = p->GetBuildInfoConfigNumber();
  out->actuator = p->GetBuildInfoActuator();
  out->lens = p->GetBuildInfoLens();
  out->ircf = p->GetBuildInfoIRCF();
  out->pppyww = p->GetBuildInfoPPPYWW();
  out->dssss = p->GetBuildInfoDSSSS();
  out->eeeerx = p->GetBuildInfoEEEERX();
}

u8 LscRevisionGet(CNVMParserDualCamera* p) {
  u8 r = 0;
  if (p != nullptr && p->GetLSCRevision(&r) != 0) r = 0;
  return r;
}

u8 LscGet(CNVMParserDualCamera* p, u8* table, u32 size) {
  if (p == nullptr || p->pColorShading == nullptr) return 0;
  // The block names its own grid size (the parser copies it only when it
  // lies inside the image); it is taken into a scratch copy so a grid
  // larger than the caller's table cannot overrun it.
  u8 const* b = p->pColorShading;
  size_t grid = 4u * b[2] * b[3];
  if (grid > p->nvmSize) grid = p->nvmSize;
  u32 const scratch = grid > 1140 ? u32(grid) : 1140u;
  u8* copy = static_cast<u8*>(_lumoCalloc(scratch, 1));
  if (copy == nullptr) return 0;
  int const valid = p->GetLSC(copy);
  if (table != nullptr) memcpy(table, copy, size < scratch ? size : scratch);
  _lumoFree(copy);
  return valid == 1 ? 1 : 0;
}

int ApsGet(CNVMParserDualCamera* p, sApsCalData* out) {
  return p != nullptr && out != nullptr ? p->GetAPSCalData(out, kLensApsCalibrationSourceAuto) : 1;
}

int ColourGet(CNVMParserDualCamera* p, u16 v[4]) {
  return p != nullptr ? p->GetABSColorCal(&v[0], &v[1], &v[2], &v[3]) : 1;
}

int ReCalGet(CNVMParserDualCamera* p, sDualColorReCalData* out) {
  return p != nullptr && out != nullptr ? p->GetDualColorReCalData(out) : 1;
}

int DistortionGet(CNVMParserDualCamera* p, sDistortionCalData* out) {
  return p != nullptr && out != nullptr ? p->GetDistortionCalData(out) : 1;
}

int ExtBaseGet(CNVMParserDualCamera* p, sExtBaseCalData* out) {
  return p != nullptr && out != nullptr ? p->GetExtBaseCalData(out) : 1;
}

int AfLimitsGet(CNVMParserDualCamera* p, u16* infinity, u16* macro) {
  return p != nullptr ? p->GetAFLimits(infinity, macro) : 1;
}

u32 TagCountGet(CNVMParserDualCamera* p, u32 group) {
  if (p == nullptr) return 0;
  return group == 11 ? p->GetD50HermitDefectCount() : p->GetDarkHermitDefectCount();
}

void TagListGet(CNVMParserDualCamera* p, u32 group, u8* buffer) {
  if (p == nullptr || buffer == nullptr) return;
  if (group == 11)
    p->GetD50HermitDefecList(buffer);
  else
    p->GetDarkHermitDefecList(buffer);
}

}  // namespace imx505nvm
