// The back pair's distortion driver: calibration load, centres, image
// sizes, posture correction and the records the capture's distortion
// queries read.
#include "drivers/Distortion/CDistDrv.h"

#include <math.h>
#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "service/CMotionService.h"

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

// Posture tables: the centre shift in micrometres along x and y of each lens
// against v = [sin phi, cos phi, phi, cos theta cos phi, sin theta cos phi,
// sin theta, 0].
float const kPostureT[2][2][7] = {
    {{1.034086f, 0, 0, 0, 4.864801f, 0, 0}, {0, 0, 0, 2.510263f, 0.240303f, 0, 0}},
    {{0, 0.4442f, 0, -0.4507f, 3.221f, 0, 0}, {-0.5483f, 0, 0, 3.727f, -0.3952f, 0, 0}},
};
// Extrinsic version 0xC400: per lens and a common part, in pixels, against
// v = [1, sin phi, cos phi, phi, cos theta cos phi, sin theta cos phi, sin theta].
float const kPostureP[2][2][7] = {
    {{-2.3899f, 0, 0.4297f, -0.2925f, 1.8906f, 0.9063f, 0},
     {-5.50351f, -3.34399f, 0.61617f, -0.36738f, 4.74256f, 0.84921f, 0}},
    {{2.59675f, -0.825f, 0.33823f, 0, -4.2379f, 5.48039f, 0},
     {-8.91112f, -3.63707f, 0.77067f, 0, 9.48073f, -5.1313f, 0}},
};
float const kPostureQ[2][7] = {
    {0, 0.13094f, 0, 0, -0.755935f, -0.210135f, 0},
    {0, 0.60667f, 0, 0, 0.313285f, 0, -0.141368f},
};

float Dot7(float const v[7], float const t[7]) {
  float s = 0;
  for (u32 i = 0; i < 7; i++) s += v[i] * t[i];
  return s;
}

// The posture angles of a gravity vector: theta in the sensor plane, phi out
// of it.
void Angles(_sVector3d const& g, float* theta, float* phi) {
  *theta = atan2f(g.y, g.x);
  *phi = atan2f(g.z, sqrtf(g.x * g.x + g.y * g.y));
}

bool Finite(float v) { return isfinite(v); }
}  // namespace

float CDistDrv::radiusTable[256];

void CDistDrv::FillRadiusTable(float radius) {
  for (u32 i = 0; i < 256; i++) radiusTable[i] = (float)i * radius / 255.0f;
}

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
  FillRadiusTable(4080.0f);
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

int CDistDrv::SetImageSize(u32 lens, u16 w, u16 h) {
  if (lens == 2) lens = 1;
  if (lens > 1) {
    LUMO_ERR("%s: %s: Unsupported lens type!", Name(), __func__);
    return -1;
  }
  if (w == 0 || h == 0) {
    LUMO_ERR("%s: %s: lens %u image %ux%u has no size", Name(), __func__, lens, (unsigned)w, (unsigned)h);
    return -1;
  }
  if (lens == 1 && w != image1[0]) {
    // The radius table covers the image's half diagonal.
    float const r = sqrtf((float)w * w + (float)h * h) / 2.0f;
    if (r > 4080.0f) {
      LUMO_ERR("Not supported size radius %f\n", (double)r);
      return -1;
    }
    FillRadiusTable(r < 1020.0f ? 1020.0f : r < 2040.0f ? 2040.0f : 4080.0f);
    // Without a sensor size there is nothing to scale from yet.
    if (sensor[1][0] != 0) dist[0].imageScale = dist[1].imageScale = (float)sensor[1][0] / (float)w;
    image1[0] = w, image1[1] = h;
    flags |= kLens1Image;
  } else if (lens == 0 && (w != image0[0] || h != image0[1])) {
    image0[0] = w, image0[1] = h;
  }
  // With every lens ready and a new lens-1 size the static tables are due;
  // they are not built yet, so none is marked new and bit 7 stays set.
  return 0;
}

void CDistDrv::PostureCorrection(u32 lens, _sVector3d const& g, float shift[2]) const {
  float theta, phi;
  Angles(g, &theta, &phi);
  if (extVersion == 0xC400) {
    float const v[7] = {1, sinf(phi), cosf(phi), phi, cosf(theta) * cosf(phi), sinf(theta) * cosf(phi), sinf(theta)};
    for (u32 a = 0; a < 2; a++) {
      float const p = Dot7(v, kPostureP[lens][a]), q = Dot7(v, kPostureQ[a]);
      shift[a] = lens == 0 ? -(p - q * 2.24f * 2.5047438f) : (p - q * 2.24f * 2.5047438f / 1.22f * 0.969697f) / -1.6f;
    }
    return;
  }
  // The shift against the posture the module was calibrated in: lying flat
  // (0, 0, 1) or standing on its side (-1, 0, 0).
  u8 const* r = reinterpret_cast<u8 const*>(cal[lens]);
  bool const flat = (extVersion == 0xC300 && orientation == 1) ||
                    (r != nullptr && cal[lens]->version >= 0xC303 && r[1740] == 1);
  _sVector3d const ref = flat ? _sVector3d{0, 0, 1} : _sVector3d{-1, 0, 0};
  float u[2][2];
  _sVector3d const* gs[2] = {&g, &ref};
  for (u32 k = 0; k < 2; k++) {
    Angles(*gs[k], &theta, &phi);
    float const v[7] = {sinf(phi), cosf(phi), phi, cosf(theta) * cosf(phi), sinf(theta) * cosf(phi), sinf(theta), 0};
    for (u32 a = 0; a < 2; a++) u[k][a] = -Dot7(v, kPostureT[lens][a]);
  }
  for (u32 a = 0; a < 2; a++) shift[a] = (u[0][a] - u[1][a]) / (dist[lens].pixelSizeMm * 1000.0f);
}

int CDistDrv::CenterXYAdjust(sCenterCorrection const* c0, sCenterCorrection const* c1, _sVector3d const* gravity) {
  sCenterCorrection const* corr[2] = {c0, c1};
  for (sCenterCorrection const* c : corr)
    if (c != nullptr && !(Finite(c->x) && Finite(c->y))) {
      LUMO_ERR("%s: %s: centre correction is not a number", Name(), __func__);
      return -1;
    }
  _sVector3d g = {0, 0, 0};
  bool have = false;
  if (gravity != nullptr)
    g = *gravity, have = true;
  else if (CMotionService::instance != nullptr)
    have = CMotionService::instance->GetGravityByTs(0, &g, true) == 0;
  if (have && !(Finite(g.x) && Finite(g.y) && Finite(g.z))) {
    LUMO_WRN("%s: %s: gravity is not a number; no posture shift", Name(), __func__);
    have = false;
  }
  for (u32 l = 0; l < 2; l++) {
    sDistortion& d = dist[l];
    float shift[2] = {0, 0};
    if (have) PostureCorrection(l, g, shift);
    d.postureShift[0] = shift[0], d.postureShift[1] = shift[1];
    d.gravity[0] = have ? g.x : 0, d.gravity[1] = have ? g.y : 0, d.gravity[2] = have ? g.z : 0;
  }
  for (u32 l = 0; l < 2; l++) {
    // One correction given: only that lens's points move.
    if (corr[l] == nullptr && corr[1 - l] != nullptr) continue;
    sDistortion& d = dist[l];
    float const um = d.pixelSizeMm * 1000.0f;
    float const c[2] = {corr[l] ? corr[l]->x / um : 0.0f, corr[l] ? corr[l]->y / um : 0.0f};
    for (u32 a = 0; a < 2; a++) {
      d.centre1Shifted[a] = d.centre1[a] - d.postureShift[a];
      d.principal[a] = d.centre1Shifted[a] + c[a];
      d.centre2Adjusted[a] = d.centre2[a] - d.postureShift[a] + c[a];
    }
  }
  return 0;
}

int CDistDrv::NotBuilt(char const* op) const {
  if (!notBuiltLogged) LUMO_WRN("%s: %s is not built yet", Name(), op);
  notBuiltLogged = 1;
  return -1;
}

int CDistDrv::GetCropWindow(sBTRect*, sBTRect*, int, int, sBTRect*, float) { return NotBuilt(__func__); }
int CDistDrv::GetGDCMemTable(s16*, u32, int, u32*, bool) { return NotBuilt(__func__); }
int CDistDrv::GetStaticGDCMemTable(s16*, u32, u32*) { return NotBuilt(__func__); }
