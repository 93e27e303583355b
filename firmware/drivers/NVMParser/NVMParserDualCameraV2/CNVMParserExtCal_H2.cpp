// The generation-2 extrinsic readers share one body; a layout row says where
// each revision keeps its values.
#include <string.h>

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserExtCal.h"
#include "lumo/CLogger.h"

sNVMExtLayout const kNVMExtLayout[6] = {
    {2, 77, -1, 0x1E, 0x33, 0x36, 0x3A, 0x4B, false}, {3, 62, 0x0C, 0x1E, 0x33, 0x36, 0x3A, 0x3C, false},
    {4, 50, 0x0C, -1, 0x21, 0x24, 0x28, 0x30, false}, {5, 72, 0x0C, -1, 0x21, 0x24, 0x28, 0x2A, false},
    {6, 72, 0x0C, -1, 0x21, 0x24, 0x28, 0x2A, false}, {7, 73, 0x0C, 0x1E, 0x33, 0x36, 0x3A, 0x3C, true},
};

namespace {
double F16(u8 const* p) { return (double)CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(p)); }
double F24(u8 const* p) { return (double)CNVMParserDualCamera::Float24ToFloat32(NVMReadU24(p)); }
}  // namespace

CNVMParserExtCal_H2::CNVMParserExtCal_H2(char const* name, CObject* parent, u8 const* block, sNVMExtLayout const& l)
    : CNVMParserExtCalBase(name, parent, block),
      pExtCal(block),
      pParent(static_cast<CNVMParserBase*>(parent)),
      layout(l) {}

int CNVMParserExtCal_H2::Valid() {
  if (!layout.serial) return 1;
  u8 const* b = pExtCal;
  return NVMReadBE32(b + 0x3E) == pParent->GetBuildInfoPPPYWW() &&
                 NVMReadBE24(b + 0x42) == pParent->GetBuildInfoDSSSS() &&
                 NVMReadBE32(b + 0x45) == pParent->GetBuildInfoEEEERX()
             ? 1
             : 0;
}

void CNVMParserExtCal_H2::WarnInvalid(char const* operation) {
  if (layout.serial && Valid() == 0) LUMO_WRN("%s: %s: Calibration invalid", name, operation);
}

u8 CNVMParserExtCal_H2::GetModelNumber() { return pExtCal[0x0B]; }
int CNVMParserExtCal_H2::GetBlockLength() { return layout.revision == 3 || layout.revision == 7 ? layout.length : 0; }

void CNVMParserExtCal_H2::PrintData() {
  if (layout.revision == 3 || layout.revision == 7) SpecialFn(0, 0, 0, 1);
}

void CNVMParserExtCal_H2::ParseExtBaseCalData(sExtBaseCalData* out) {
  if (pExtCal == nullptr || out == nullptr) return;
  WarnInvalid("ParseExtBaseCalData");
  if (layout.serial) memset(out, 0, sizeof *out);
  u8 const* b = pExtCal;
  sExtBaseLayout9030& e = out->v9030;
  out->version = 0x9030;
  i8 const sets[2] = {layout.teleWideSet, layout.wideSwideSet};
  for (int pair = 0; pair < 2; ++pair) {
    if (sets[pair] < 0) continue;
    u8 const* s = b + sets[pair];
    Coordinate3D t = {F24(s), F24(s + 3), F24(s + 6)};
    Coordinate3D r = {F24(s + 9), F24(s + 12), F24(s + 15)};
    e.distortionModel = CoordinateConvertByModel(b[0x0B], t, r);
    NVMPutDouble(e.transX, pair, t.x);
    NVMPutDouble(e.transY, pair, t.y);
    NVMPutDouble(e.transZ, pair, t.z);
    NVMPutDouble(e.rotX, pair, r.x);
    NVMPutDouble(e.rotY, pair, r.y);
    NVMPutDouble(e.rotZ, pair, r.z);
  }
  e.teleWideValid = layout.teleWideSet >= 0 ? 1 : 0;
  e.wideSwideValid = layout.wideSwideSet >= 0 ? 1 : 0;
  e.refTemp = F16(b + layout.refTemp);
  e.DEFLdt = F24(b + layout.dEFLdt);
  e.tempCorrectedEFL = (double)NVMReadF32(b + layout.tempCorrectedEFL);
  e.tempCorrectedTemp = F16(b + layout.tempCorrectedTemp);
}

int CNVMParserExtCal_H2::GetAPSCalData(sApsCalData* out) {
  if (pExtCal == nullptr) return 0;
  WarnInvalid("GetAPSCalData");
  float temp = CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(pExtCal + layout.tempCorrectedTemp));
  out->aps_EFL_Model_T = temp;
  out->EFL_Temp_Delta = temp;
  out->EFL_Model_Temp_COE = CNVMParserDualCamera::Float24ToFloat32(NVMReadU24(pExtCal + layout.dEFLdt)) * 1000.0f;
  return 0;
}

int CNVMParserExtCal_H2::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                   unsigned long long d) {
  if (a == 0 && b == 0 && c == 0 && d == 0) {
    infoOutputter("%s: %s Help [param] [arg1] [arg2] [arg3]\n", name, "SpecialFn");
    infoOutputter("    [0] [0] [0] [0]: Print help\n");
    infoOutputter("    [0] [0] [0] [1]: Print calibration data\n");
    return 0;
  }
  if (!(a == 0 && b == 0 && c == 0 && d == 1)) return 0;
  WarnInvalid("SpecialFn");
  sExtBaseCalData local;
  memset(&local, 0, sizeof local);
  ParseExtBaseCalData(&local);
  sExtBaseLayout9030 const& e = local.v9030;
  infoOutputter("  Distortion model number %u converted to %u\n", pExtCal[0x0B], e.distortionModel);
  u8 const valid[2] = {e.teleWideValid, e.wideSwideValid};
  char const* const label[2] = {"TELE_WIDE", "WIDE_SWIDE"};
  for (int pair = 0; pair < 2; ++pair) {
    if (valid[pair] == 0) continue;
    infoOutputter("  %s transX %f\n", label[pair], NVMGetDouble(e.transX, pair));
    infoOutputter("  %s transY %f\n", label[pair], NVMGetDouble(e.transY, pair));
    infoOutputter("  %s transZ %f\n", label[pair], NVMGetDouble(e.transZ, pair));
    infoOutputter("  %s rotX   %f\n", label[pair], NVMGetDouble(e.rotX, pair));
    infoOutputter("  %s rotY   %f\n", label[pair], NVMGetDouble(e.rotY, pair));
    infoOutputter("  %s rotZ   %f\n", label[pair], NVMGetDouble(e.rotZ, pair));
  }
  infoOutputter("  refTemp %f\n", e.refTemp);
  if (layout.revision == 2) {
    infoOutputter("  DEFLdt %f\n", e.DEFLdt);
    infoOutputter("  tempCorrectedEFL %f\n", e.tempCorrectedEFL);
  } else {
    infoOutputter("  DEFLdt  %f\n", e.DEFLdt);
    infoOutputter("  tempCorrectedEFL  %f\n", e.tempCorrectedEFL);
  }
  infoOutputter("  tempCorrectedTemp %f\n", e.tempCorrectedTemp);
  char title[40];
  int n = 0;
  for (char const* s = "unsigned char EXTRINSIC_CAL_H2V"; *s != '\0'; ++s) title[n++] = *s;
  unsigned r = pExtCal[0];
  if (r >= 100) title[n++] = (char)('0' + r / 100);
  if (r >= 10) title[n++] = (char)('0' + r / 10 % 10);
  title[n++] = (char)('0' + r % 10);
  title[n] = '\0';
  pParent->CStyleByteMapDump(pExtCal, layout.length, title);
  return 0;
}

int CNVMParserExtCal_H2::Info() const {
  infoOutputter("\n");
  infoOutputter("  pExtCal             %p / %3d\n", (void const*)pExtCal, pExtCal != nullptr ? pExtCal[0] : -1);
  return 0;
}
