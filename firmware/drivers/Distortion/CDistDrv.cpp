// The back pair's distortion driver: calibration load, centres and the
// records the capture's distortion queries read.
#include "drivers/Distortion/CDistDrv.h"

#include <math.h>
#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {
double F64(u8 const* p, u32 at) {
  double v;
  memcpy(&v, p + at, sizeof v);
  return v;
}
float F32(u8 const* p, u32 at) {
  float v;
  memcpy(&v, p + at, sizeof v);
  return v;
}
constexpr double kPi = 3.1415926;
}  // namespace

CDistDrv::CDistDrv(char const* name, CObject* parent, u32 pair, bool owns)
    : CObject(name, parent), ownsCopies(owns), flags(kLens1Image), pairType(pair), sensor{}, sensorCopy{} {
  memset(st, 0, sizeof st);
  memset(dist, 0, sizeof dist);
  static char const* const kNames[2] = {"src", "dst"};
  static float const kPixel[2] = {0.001f, 0.0014f};
  for (u32 l = 0; l < 2; l++) {
    dist[l].version = kRecordVersion;
    strncpy(dist[l].name, kNames[l], sizeof dist[l].name - 1);
    dist[l].pixelSizeMm = st[l].pixelSizeMm = kPixel[l];
    dist[l].imageScale = 1.0f;
    dist[l].focalScale = 1.0f;
  }
  for (u32 i = 0; i < 3; i++) st[0].pose[i][i] = 1.0;
  st[0].poseValid = 1;
  if (ownsCopies)
    for (u8*& c : copy) {
      c = static_cast<u8*>(_lumoCalloc(1, kDistCalBytes));
      if (c == nullptr) LUMO_ERR("%s: no memory for its calibration copies", name);
    }
}

CDistDrv::~CDistDrv() {
  for (u8* c : copy) _lumoFree(c);
}

void CDistDrv::Reset() {
  for (sDistortion& d : dist) d.offsetValid = 0, d.focalScale = 1.0f;
  for (u32 l = 0; l < 2; l++) dist[l].focalScaledPx = st[l].focalPx;
  dist[1].principalOffset[0] = dist[1].principalOffset[1] = 0;
}

u32 CDistDrv::Kind(u32 v) {
  if (v >= 0xC301 && v <= 0xC305) return 0;
  if (v == 0xC401) return 1;
  if (v == 0xC306) return 2;
  return 3;
}

bool CDistDrv::LensReady(u32 lens) const {
  u16 const need = lens == 0 ? (u16)(kLens0Cal | kLens0Sensor) : (u16)(kLens1Cal | kLens1Sensor);
  return (flags & need) == need;
}

void CDistDrv::SetExtrinsic(u32 lens, sExtBaseCalData const* ext) {
  u8 const* r = reinterpret_cast<u8 const*>(ext);
  u32 const v = ext->version;
  double x[6];
  bool present = true;
  if (v == 0xC400) {
    for (u32 i = 0; i < 6; i++) x[i] = F32(r, 4 + 4 * i);
  } else if (v == 0xC300 || v == 0x9020 || v == 0x6550 || v == 0x9010) {
    for (u32 i = 0; i < 6; i++) x[i] = F64(r, 4 + 8 * i);
    if (v == 0xC300) orientation = r[108];
  } else if (lens <= 1 && pairType <= 1) {
    // Interleaved per pair: pair p's values at f64 indices p, p + 2, ...
    for (u32 i = 0; i < 6; i++) x[i] = F64(r, 4 + 8 * (pairType + 2 * i));
    present = r[100 + pairType] != 0;
  } else if (lens == 2) {
    for (u32 i = 0; i < 6; i++) x[i] = F64(r, 12 + 16 * i);
    present = r[101] != 0;
  } else {
    for (u32 i = 0; i < 6; i++) x[i] = F64(r, 4 + 16 * i);
    present = r[100] != 0;
  }
  if (!present) {
    LUMO_WRN("%s: %s: Extrinsic missing from lens %u calibration", Name(), __func__, lens);
    return;
  }
  extVersion = v;
  for (u32 i = 0; i < 3; i++) translation[i] = x[i], angles[i] = x[3 + i];
  // R = Rz(a2) Ry(a1) Rx(a0), active rotations; the extrinsic is [R | R t].
  double c[3], s[3];
  for (u32 i = 0; i < 3; i++) c[i] = cos(angles[i] * kPi / 180.0), s[i] = sin(angles[i] * kPi / 180.0);
  double const rx[3][3] = {{1, 0, 0}, {0, c[0], -s[0]}, {0, s[0], c[0]}};
  double const ry[3][3] = {{c[1], 0, s[1]}, {0, 1, 0}, {-s[1], 0, c[1]}};
  double const rz[3][3] = {{c[2], -s[2], 0}, {s[2], c[2], 0}, {0, 0, 1}};
  double zy[3][3] = {}, rot[3][3] = {};
  for (u32 i = 0; i < 3; i++)
    for (u32 j = 0; j < 3; j++)
      for (u32 k = 0; k < 3; k++) zy[i][j] += rz[i][k] * ry[k][j];
  for (u32 i = 0; i < 3; i++)
    for (u32 j = 0; j < 3; j++)
      for (u32 k = 0; k < 3; k++) rot[i][j] += zy[i][k] * rx[k][j];
  for (u32 i = 0; i < 3; i++) {
    double rt = 0;
    for (u32 k = 0; k < 3; k++) rt += rot[i][k] * translation[k];
    for (u32 j = 0; j < 3; j++) extrinsic[i][j] = rot[i][j];
    extrinsic[i][3] = rt;
  }
  // Lens 1's pose: diag(-1, -1, 1) [R | R t] diag(-1, -1, 1, 1), the other
  // camera's axes seen from this side.
  static double const kRow[3] = {-1, -1, 1}, kCol[4] = {-1, -1, 1, 1};
  for (u32 i = 0; i < 3; i++)
    for (u32 j = 0; j < 4; j++) st[1].pose[i][j] = kRow[i] * extrinsic[i][j] * kCol[j];
  st[1].poseValid = 1;
  flags |= kExtrinsicSet;
}

void CDistDrv::SetCalibrationData(u32 lens, sDistortionCalData const* d, sExtBaseCalData const* ext) {
  if (ext != nullptr && !(flags & kExtrinsicSet)) {
    if (lens > 2)
      LUMO_ERR("%s: ERROR - unsupported lens type!\n", Name());
    else
      SetExtrinsic(lens, ext);
  }
  if (lens == 2) lens = 1;
  if (lens > 1) {
    LUMO_ERR("%s: ERROR - unsupported lens type!\n", Name());
    return;
  }
  if (d == nullptr) {
    LUMO_ERR("%s: %s: Invalid NULL distorition calibration param", Name(), __func__);
    return;
  }
  if (Kind(d->version) > 2) {
    LUMO_ERR("NVM Distortion data version unsupported - %x please fix it!!!\n", d->version);
    return;
  }
  u16 const bit = lens == 0 ? kLens0Cal : kLens1Cal;
  if (!(flags & bit)) {
    if (ownsCopies && copy[lens] != nullptr) {
      memcpy(copy[lens], d, kDistCalBytes);
      cal[lens] = reinterpret_cast<sDistortionCalData const*>(copy[lens]);
    } else {
      cal[lens] = d;
    }
    InitializeDistortionData(lens);
    flags |= bit;
  }
  UpdateMiscStaticData(lens);
}

void CDistDrv::InitializeDistortionData(u32 lens) {
  u8 const* r = reinterpret_cast<u8 const*>(cal[lens]);
  u8 const* m = r + 4;  // the model data
  double focal, radius, pixelUm;
  switch (Kind(cal[lens]->version)) {
    case 0: focal = F64(m, 16), radius = F64(m, 24), pixelUm = F64(r, 1716); break;
    case 1: focal = F32(m, 8), radius = F32(m, 12), pixelUm = F64(r, 1716); break;
    default: focal = F64(m, 0), radius = F64(m, 8), pixelUm = F64(r, 428); break;
  }
  if (pixelUm > 0 && isfinite(pixelUm)) {
    st[lens].pixelSizeMm = dist[lens].pixelSizeMm = (float)(pixelUm / 1000.0);
  } else {
    CLogger::Print("BAD NVM data for pixSize_um field, USING DEFAULTS\n");
  }
  // The image distance of an object at 1 m, in 1/256,000 mm; a focal length
  // at or beyond 1 m has none.
  imageDistance1m[lens] = focal > 0 && focal < 1000 ? (i32)floor(focal * 1000.0 / (1000.0 - focal) * 256000.0) : 0;
  st[lens].focalPx = (float)(focal / st[lens].pixelSizeMm);
  memcpy(st[lens].calibration, r, kDistCalBytes);
  dist[lens].maxRadiusMm = (float)radius;
  dist[lens].imageScale = 1.0f;
  dist[lens].imageDistance = imageDistance1m[lens];
}

void CDistDrv::UpdateMiscStaticData(u32 lens) {
  if (!LensReady(lens) || cal[lens] == nullptr) return;
  u8 const* r = reinterpret_cast<u8 const*>(cal[lens]);
  u8 const* m = r + 4;
  double oc[4];
  switch (Kind(cal[lens]->version)) {
    case 0:
      for (u32 i = 0; i < 4; i++) oc[i] = F64(m, 32 + 8 * i);
      break;
    case 1:
      for (u32 i = 0; i < 4; i++) oc[i] = F32(m, 16 + 4 * i);
      break;
    default:
      for (u32 i = 0; i < 4; i++) oc[i] = F64(m, 16 + 8 * i);
      break;
  }
  float const half[2] = {(float)((sensorCopy[lens][0] + 1) / 2), (float)((sensorCopy[lens][1] + 1) / 2)};
  sDistortion& d = dist[lens];
  for (u32 a = 0; a < 2; a++) {
    d.centre1[a] = (float)(oc[a] / d.pixelSizeMm) + half[a];
    d.centre2[a] = (float)(oc[2 + a] / d.pixelSizeMm) + half[a];
    // Until a posture correction comes, the centres carry no shift.
    d.principal[a] = d.centre1Shifted[a] = d.centre1[a] - d.postureShift[a];
    d.centre2Adjusted[a] = d.centre2[a] - d.postureShift[a];
  }
  d.focalScaledPx = st[lens].focalPx * d.focalScale;
  flags |= lens == 0 ? kLens0Centres : kLens1Centres;
}

void CDistDrv::SetSensorSize(u32 lens, u16 w, u16 h) {
  if (lens == 2) lens = 1;
  if (lens > 1) {
    LUMO_ERR("%s: ERROR - unsupported lens type!\n", Name());
    return;
  }
  sensor[lens][0] = sensorCopy[lens][0] = w;
  sensor[lens][1] = sensorCopy[lens][1] = h;
  dist[lens].sensorSize[0] = w, dist[lens].sensorSize[1] = h;
  if (lens == 0) dist[0].sensorCopy[0] = w, dist[0].sensorCopy[1] = h;
  flags |= lens == 0 ? kLens0Sensor : kLens1Sensor;
  UpdateMiscStaticData(lens);
}

int CDistDrv::GetDistortionStatic(u32 lens, sDistStatic* out) const {
  if (out == nullptr) {
    LUMO_ERR("%s: %s: NULL input!", Name(), __func__);
    return -1;
  }
  u32 const l = lens == 0 ? 0 : 1;
  memcpy(out, &st[l], sizeof *out);
  if (flags & (l == 0 ? kLens0Cal : kLens1Cal)) return 0;
  if (flags & (kLens0Cal | kLens1Cal)) {
    LUMO_WRN("%s: %s: Lens %u cal data not set %#x!", Name(), __func__, l, (unsigned)flags);
    return 1;
  }
  LUMO_WRN("%s: %s: None of pair calibration data set %#x!", Name(), __func__, (unsigned)flags);
  out->poseValid = 0;
  return 1;
}

int CDistDrv::GetDistortionParams(u32 lens, sDistortion* out) const {
  if (out == nullptr || lens > 2) {
    LUMO_ERR("%s: %s: %s", Name(), __func__, out == nullptr ? "NULL input!" : "Unsupported lens type!");
    return -1;
  }
  u32 const l = lens == 0 ? 0 : 1;
  memcpy(out, &dist[l], sizeof *out);
  u16 const bits = l == 0 ? (u16)(kLens0Cal | kLens0Sensor) : (u16)(kLens1Cal | kLens1Sensor);
  return (flags & bits) ? 0 : 1;
}

int CDistDrv::NotBuilt(char const* op) const {
  if (!notBuiltLogged) LUMO_WRN("%s: %s is not built yet", Name(), op);
  notBuiltLogged = 1;
  return -1;
}

int CDistDrv::SetImageSize(u32, u16, u16) { return NotBuilt(__func__); }
int CDistDrv::CenterXYAdjust(sCenterCorrection const*, sCenterCorrection const*, _sVector3d const*) {
  return NotBuilt(__func__);
}
int CDistDrv::GetCropWindow(sBTRect*, sBTRect*, int, int, sBTRect*, float) { return NotBuilt(__func__); }
int CDistDrv::GetGDCMemTable(s16*, u32, int, u32*, bool) { return NotBuilt(__func__); }
int CDistDrv::GetStaticGDCMemTable(s16*, u32, u32*) { return NotBuilt(__func__); }
