// The back pair's distortion driver: calibration load, centres, image
// sizes, posture correction, output windows, GDC tables, the crop window
// between the cameras and the records the capture's distortion queries read.
#include "drivers/Distortion/CDistDrv.h"

#include <math.h>
#include <string.h>

#include "common/controller/target/CIspPlatform.h"
#include "common/math/ControlMath.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "service/CMotionService.h"

namespace {
double F64(u8 const* p, u32 at) {
  double v;
  // The records hold doubles at offsets such as 4, which are not multiples of eight; memcpy reads
  // them without an aligned pointer.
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

// Output windows by platform: window 1 (4:3, wide), window 2 (4:3, wide).
struct sWindowSet {
  u16 w[2][2][2];  // window, wide, width / height
};
sWindowSet const kWindowsGroup1 = {{{{640, 512}, {640, 400}}, {{640, 480}, {640, 360}}}};
sWindowSet const kWindowsGroup2 = {{{{672, 480}, {672, 360}}, {{640, 480}, {640, 360}}}};
sWindowSet const kWindowsGroup3Pair1 = {{{{1224, 936}, {1224, 720}}, {{1152, 864}, {1152, 648}}}};
u16 const kPlatformsGroup1[] = {44, 45, 160, 161, 174, 180, 181, 182, 183, 192, 196, 224};
u16 const kPlatformsGroup2[] = {80, 81, 82, 83, 162, 164, 167, 168, 169, 170, 194, 195};
u16 const kPlatformsGroup3[] = {172, 173, 175};

template <u32 N>
bool In(u16 const (&ids)[N], u32 id) {
  for (u16 v : ids)
    if (v == id) return true;
  return false;
}

u16 U16(u8 const* p, u32 at) {
  u16 v;
  memcpy(&v, p + at, sizeof v);
  return v;
}

// Half-away rounding, as the crop's edges are rounded.
i32 Round(double v) { return (i32)floor(v + 0.5); }
}  // namespace

// Static, so all instances share it: a refill by one driver changes the radii the others build
// their tables from.
float CDistDrv::radiusTable[256];

// 256 evenly spaced radii from 0 to the given one, in image pixels. A radius of 4080 gives steps
// of 16, 2040 steps of 8 and 1020 steps of 4.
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
    // The records were zeroed above and one byte is held back, so the name stays terminated.
    strncpy(dist[l].name, kNames[l], sizeof dist[l].name - 1);
    dist[l].pixelSizeMm = st[l].pixelSizeMm = kPixel[l];
    dist[l].imageScale = 1.0f;
    dist[l].focalScale = 1.0f;
  }
  // Lens 0 is the reference camera: its pose is the identity and valid from the start, while lens
  // 1's waits for an extrinsic.
  for (u32 i = 0; i < 3; i++) st[0].pose[i][i] = 1.0;
  st[0].poseValid = 1;
  FillRadiusTable(4080.0f);
  for (u32 i = 0; i < 3; i++) rot1[i][i] = 1.0f;
  // With the other entries at zero, this makes lens 1's lookup the identity: Distort runs to the
  // last interval, from (0, 0) to (1, 1), and returns each radius as it came, also beyond 1.
  if (pairType == 1) radiusTables[1][0][255] = radiusTables[1][1][255] = 1.0f;
  if (!PlatformWindows(false))
    LUMO_ERR("Unsurpported platform %d! Please update the OUTPUT WINDOW CONFIG.\n", (int)CIspPlatformIDGet());
  // When a copy cannot be allocated the driver still works, but SetCalibrationData then keeps the
  // caller's pointer, so that record has to outlive its use here.
  if (ownsCopies)
    for (u8*& c : copy) {
      c = static_cast<u8*>(_lumoCalloc(1, kDistCalBytes));
      if (c == nullptr) LUMO_ERR("%s: no memory for its calibration copies", name);
    }
}

CDistDrv::~CDistDrv() {
  for (u8* c : copy) _lumoFree(c);
}

// Drops the run-time focal scale and principal offset but keeps the calibration, sizes, centres
// and flags, so nothing has to be loaded again.
void CDistDrv::Reset() {
  for (sDistortion& d : dist) d.offsetValid = 0, d.focalScale = 1.0f;
  for (u32 l = 0; l < 2; l++) dist[l].focalScaledPx = st[l].focalPx;
  dist[1].principalOffset[0] = dist[1].principalOffset[1] = 0;
}

// Sorts record versions by layout: 0 holds doubles with seven coefficients per set, 1 holds floats
// with eight, 2 holds doubles with eight, and 3 is not supported. The offsets in
// InitializeDistortionData, UpdateMiscStaticData and Coefficients all hang on this number, so a
// new version needs its layout in each of them.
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

// Reads three translations and three angles in degrees, in one of several layouts, and derives the
// pose of lens 1. The lens number must arrive as the caller gave it, with 2 not yet folded into 1,
// because it selects the slots.
void CDistDrv::SetExtrinsic(u32 lens, sExtBaseCalData const* ext) {
  u8 const* r = reinterpret_cast<u8 const*>(ext);
  u32 const v = ext->version;
  double x[6];
  bool present = true;
  if (v == 0xC400) {
    for (u32 i = 0; i < 6; i++) x[i] = F32(r, 4 + 4 * i);
  } else if (v == 0xC300 || v == 0x9020 || v == 0x6550 || v == 0x9010) {
    for (u32 i = 0; i < 6; i++) x[i] = F64(r, 4 + 8 * i);
    // PostureCorrection uses this byte to choose the reference posture.
    if (v == 0xC300) orientation = r[108];
  } else if (lens <= 1 && pairType <= 1) {
    // Interleaved per pair: pair p's values at f64 indices p, p + 2, ...
    for (u32 i = 0; i < 6; i++) x[i] = F64(r, 4 + 8 * (pairType + 2 * i));
    present = r[100 + pairType] != 0;
  } else if (lens == 2) {
    // Byte 12 + 16i equals 4 + 8(1 + 2i), so lens 2 reads the odd slots, the same ones pair type 1
    // uses above, and their presence flag at 101.
    for (u32 i = 0; i < 6; i++) x[i] = F64(r, 12 + 16 * i);
    present = r[101] != 0;
  } else {
    // The even slots, as for pair type 0, with the presence flag at 100.
    for (u32 i = 0; i < 6; i++) x[i] = F64(r, 4 + 16 * i);
    present = r[100] != 0;
  }
  if (!present) {
    LUMO_WRN("%s: %s: Extrinsic missing from lens %u calibration", Name(), __func__, lens);
    // Nothing has been stored yet apart from what the layout branch read, and kExtrinsicSet stays
    // clear, so a later call can still supply the extrinsic.
    return;
  }
  // The version is kept because it also selects the posture formula and the coefficient model in
  // GetGDCMemTable.
  extVersion = v;
  for (u32 i = 0; i < 3; i++) translation[i] = x[i], angles[i] = x[3 + i];
  // R = Rz(a2) Ry(a1) Rx(a0), active rotations; the extrinsic is [R | R t].
  double c[3], s[3];
  for (u32 i = 0; i < 3; i++) c[i] = cos(angles[i] * kPi / 180.0), s[i] = sin(angles[i] * kPi / 180.0);
  double const rx[3][3] = {{1, 0, 0}, {0, c[0], -s[0]}, {0, s[0], c[0]}};
  double const ry[3][3] = {{c[1], 0, s[1]}, {0, 1, 0}, {-s[1], 0, c[1]}};
  double const rz[3][3] = {{c[2], -s[2], 0}, {s[2], c[2], 0}, {0, 0, 1}};
  // The products are summed in place, so both matrices have to start at zero.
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
  // The signs amount to a half turn about the optical axis on both sides: element [0][1] is
  // multiplied by (-1)(-1) and stays, [0][2] by (-1)(1) and flips. In the last column x and y of
  // the translation flip and z stays.
  for (u32 i = 0; i < 3; i++)
    for (u32 j = 0; j < 4; j++) st[1].pose[i][j] = kRow[i] * extrinsic[i][j] * kCol[j];
  for (u32 i = 0; i < 3; i++) {
    // Single-precision copies of the pose for the crop code, which works in float.
    for (u32 j = 0; j < 3; j++) rot1[i][j] = (float)st[1].pose[i][j];
    trans1[i] = (float)st[1].pose[i][3];
  }
  st[1].poseValid = 1;
  flags |= kExtrinsicSet;
}

void CDistDrv::SetCalibrationData(u32 lens, sDistortionCalData const* d, sExtBaseCalData const* ext) {
  // The first extrinsic accepted wins; later ones are ignored. It is taken before the distortion
  // record is checked, so a call with a null or unsupported record can still set it.
  if (ext != nullptr && !(flags & kExtrinsicSet)) {
    if (lens > 2)
      LUMO_ERR("%s: ERROR - unsupported lens type!\n", Name());
    else
      SetExtrinsic(lens, ext);
  }
  // Folded only after the extrinsic was read, since SetExtrinsic treats lens 2 differently from
  // lens 1.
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
  // The first record for a lens is kept and later ones are not stored, although the derived
  // centres and windows below are refreshed on each call that gets this far.
  if (!(flags & bit)) {
    if (ownsCopies && copy[lens] != nullptr) {
      // kDistCalBytes are copied whatever the version, so the caller's record must be at least
      // that long. InitializeDistortionData copies the same length when no private copy is made.
      memcpy(copy[lens], d, kDistCalBytes);
      cal[lens] = reinterpret_cast<sDistortionCalData const*>(copy[lens]);
    } else {
      cal[lens] = d;
    }
    // Reads through cal[lens], so the pointer has to be set first. The flag follows, and
    // UpdateMiscStaticData needs that flag to do its work.
    InitializeDistortionData(lens);
    flags |= bit;
  }
  UpdateMiscStaticData(lens);
  UpdateOutputSize(0);
}

// Focal length and maximum radius are in millimetres and the pixel pitch in micrometres. A 4.0 mm
// lens with 1.0 um pixels gets a focal length of 4000 pixels, and its image distance for an object
// at 1 m is 4000 / 996 = 4.01606 mm, stored as 1028112.
void CDistDrv::InitializeDistortionData(u32 lens) {
  u8 const* r = reinterpret_cast<u8 const*>(cal[lens]);
  u8 const* m = r + 4;  // the model data
  double focal, radius, pixelUm;
  switch (Kind(cal[lens]->version)) {
    case 0: focal = F64(m, 16), radius = F64(m, 24), pixelUm = F64(r, 1716); break;
    case 1: focal = F32(m, 8), radius = F32(m, 12), pixelUm = F64(r, 1716); break;
    default: focal = F64(m, 0), radius = F64(m, 8), pixelUm = F64(r, 428); break;
  }
  // A zero, negative or non-finite pitch leaves the constructor's default in place; the divisions
  // by pixel size further on rely on it being positive.
  if (pixelUm > 0 && isfinite(pixelUm)) {
    st[lens].pixelSizeMm = dist[lens].pixelSizeMm = (float)(pixelUm / 1000.0);
  } else {
    CLogger::Print("BAD NVM data for pixSize_um field, USING DEFAULTS\n");
  }
  // The image distance of an object at 1 m, in 1/256,000 mm; a focal length
  // at or beyond 1 m has none.
  imageDistance1m[lens] = focal > 0 && focal < 1000 ? (i32)floor(focal * 1000.0 / (1000.0 - focal) * 256000.0) : 0;
  // Must follow the pixel size update, which it divides by.
  st[lens].focalPx = (float)(focal / st[lens].pixelSizeMm);
  memcpy(st[lens].calibration, r, kDistCalBytes);
  dist[lens].maxRadiusMm = (float)radius;
  dist[lens].imageScale = 1.0f;
  dist[lens].imageDistance = imageDistance1m[lens];
}

void CDistDrv::UpdateMiscStaticData(u32 lens) {
  // Calibration and sensor size may arrive in either order. Both setters call this method, and the
  // one that comes second gets past this test.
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
  // The recorded centres are offsets from the middle of the sensor in millimetres, so half the
  // sensor size is added after the division by pixel size: 0.01 mm at 0.001 mm per pixel lies 10
  // pixels from the middle.
  float const half[2] = {(float)((sensorCopy[lens][0] + 1) / 2), (float)((sensorCopy[lens][1] + 1) / 2)};
  sDistortion& d = dist[lens];
  for (u32 a = 0; a < 2; a++) {
    d.centre1[a] = (float)(oc[a] / d.pixelSizeMm) + half[a];
    d.centre2[a] = (float)(oc[2 + a] / d.pixelSizeMm) + half[a];
    // Until a posture correction comes, the centres carry no shift.
    d.principal[a] = d.centre1Shifted[a] = d.centre1[a] - d.postureShift[a];
    d.centre2Adjusted[a] = d.centre2[a] - d.postureShift[a];
  }
  // Recomputed from the unscaled focal length, so repeated calls do not compound the scale.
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
  // Zero marks the static table as stale: the corners have moved with the sensor size, and
  // GetStaticGDCMemTable rebuilds it on the next request.
  staticRadius[lens] = 0;
  UpdateMiscStaticData(lens);
}

int CDistDrv::GetDistortionStatic(u32 lens, sDistStatic* out) const {
  if (out == nullptr) {
    LUMO_ERR("%s: %s: NULL input!", Name(), __func__);
    return -1;
  }
  u32 const l = lens == 0 ? 0 : 1;
  // The record is copied before readiness is tested, so a return of 1 still fills the caller's
  // structure, with defaults where no calibration was loaded.
  memcpy(out, &st[l], sizeof *out);
  if (flags & (l == 0 ? kLens0Cal : kLens1Cal)) return 0;
  if (flags & (kLens0Cal | kLens1Cal)) {
    LUMO_WRN("%s: %s: Lens %u cal data not set %#x!", Name(), __func__, l, (unsigned)flags);
    return 1;
  }
  LUMO_WRN("%s: %s: None of pair calibration data set %#x!", Name(), __func__, (unsigned)flags);
  // Clears the mark in the caller's copy; the driver's own pose state is untouched.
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
  // Either the calibration or the sensor size is enough for 0 here, a weaker test than LensReady,
  // which asks for both.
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
      // Refused before the size, the shared table or the flags change, so the earlier image size
      // stays in force.
      return -1;
    }
    // Takes the smallest of three ranges that covers the half diagonal, since a shorter range
    // gives finer steps. An image of 1440x1080 has a half diagonal of 900 and gets 1020; 4032x3024
    // has 2520 and gets 4080.
    FillRadiusTable(r < 1020.0f ? 1020.0f : r < 2040.0f ? 2040.0f : 4080.0f);
    // Without a sensor size there is nothing to scale from yet.
    if (sensor[1][0] != 0) dist[0].imageScale = dist[1].imageScale = (float)sensor[1][0] / (float)w;
    image1[0] = w, image1[1] = h;
    // Marks the static tables as due. StaticTables clears the flag once both tables are built, so
    // a failed build is tried again at the next accepted size.
    flags |= kLens1Image;
  } else if (lens == 0 && (w != image0[0] || h != image0[1])) {
    image0[0] = w, image0[1] = h;
    // Passing 0 makes the aspect come from the image size just stored.
    UpdateOutputSize(0);
  }
  // With every lens ready and a new lens-1 size the static tables are due.
  if ((flags & 0xFF) == 0xFF) StaticTables();
  return 0;
}

void CDistDrv::PostureCorrection(u32 lens, _sVector3d const& g, float shift[2]) const {
  float theta, phi;
  // Both angles depend on ratios alone, so the vector need not be normalised. A zero vector gives
  // theta and phi of 0, which is a posture of its own and not the same as having no shift.
  Angles(g, &theta, &phi);
  // This model already yields pixels and is used as it stands, without subtracting a reference
  // posture as the other one does.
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
  // Either the extrinsic's orientation byte or, in records from 0xC303 up, the record's byte 1740
  // can select the flat reference; otherwise the module counts as calibrated on its side.
  bool const flat = (extVersion == 0xC300 && orientation == 1) ||
                    (r != nullptr && cal[lens]->version >= 0xC303 && r[1740] == 1);
  _sVector3d const ref = flat ? _sVector3d{0, 0, 1} : _sVector3d{-1, 0, 0};
  float u[2][2];
  _sVector3d const* gs[2] = {&g, &ref};
  // Runs the same model for the measured gravity and for the reference, so their difference is
  // zero when the module lies as it was calibrated.
  for (u32 k = 0; k < 2; k++) {
    Angles(*gs[k], &theta, &phi);
    float const v[7] = {sinf(phi), cosf(phi), phi, cosf(theta) * cosf(phi), sinf(theta) * cosf(phi), sinf(theta), 0};
    for (u32 a = 0; a < 2; a++) u[k][a] = -Dot7(v, kPostureT[lens][a]);
  }
  // The table yields micrometres and the divisor is micrometres per pixel: a difference of 1.4 at
  // a pixel size of 0.0014 mm is a shift of one pixel.
  for (u32 a = 0; a < 2; a++) shift[a] = (u[0][a] - u[1][a]) / (dist[lens].pixelSizeMm * 1000.0f);
}

int CDistDrv::CenterXYAdjust(sCenterCorrection const* c0, sCenterCorrection const* c1, _sVector3d const* gravity) {
  sCenterCorrection const* corr[2] = {c0, c1};
  // Both corrections are checked before anything is written, so a refusal leaves the centres of
  // both lenses as they were.
  for (sCenterCorrection const* c : corr)
    if (c != nullptr && !(Finite(c->x) && Finite(c->y))) {
      LUMO_ERR("%s: %s: centre correction is not a number", Name(), __func__);
      return -1;
    }
  _sVector3d g = {0, 0, 0};
  bool have = false;
  // The caller's gravity takes precedence over the motion service. With neither, or with a vector
  // that is not finite, the posture shift is zero and the call still succeeds.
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
    // Corrections arrive in micrometres: 7 um on 1.4 um pixels moves the point by 5 pixels.
    float const c[2] = {corr[l] ? corr[l]->x / um : 0.0f, corr[l] ? corr[l]->y / um : 0.0f};
    for (u32 a = 0; a < 2; a++) {
      // Each point is rebuilt from the calibrated centre, so calling again replaces the earlier
      // shift and correction instead of adding to them.
      d.centre1Shifted[a] = d.centre1[a] - d.postureShift[a];
      d.principal[a] = d.centre1Shifted[a] + c[a];
      d.centre2Adjusted[a] = d.centre2[a] - d.postureShift[a] + c[a];
    }
  }
  return 0;
}

// Fills both windows from the platform's table. On an unlisted platform it returns false and
// leaves the windows as they were; a new platform has to be added to one of the groups.
bool CDistDrv::PlatformWindows(bool wide) {
  u32 const id = CIspPlatformIDGet();
  sWindowSet const* set = In(kPlatformsGroup1, id)   ? &kWindowsGroup1
                          : In(kPlatformsGroup2, id) ? &kWindowsGroup2
                          : In(kPlatformsGroup3, id) ? (pairType == 1 ? &kWindowsGroup3Pair1 : &kWindowsGroup2)
                                                     : nullptr;
  if (set == nullptr) return false;
  for (u32 w = 0; w < 2; w++) windows[w][0] = set->w[w][wide][0], windows[w][1] = set->w[w][wide][1];
  return true;
}

void CDistDrv::UpdateOutputSize(float aspect) {
  // The negated comparison also catches a NaN. The fallback is the aspect of lens 0's image, or
  // 1.333 while its height is unknown.
  if (!(aspect > 0) || !isfinite(aspect)) aspect = image0[1] != 0 ? (float)image0[0] / (float)image0[1] : 1.333f;
  // 4:3 is 1.333 and stays normal; 16:9 is 1.778 and counts as wide.
  bool const wide = aspect > 1.4f;
  if (cal[0] != nullptr && cal[1] != nullptr) {
    // Each record's words: width, 4:3 height, wide height, interleaved with
    // those of the other pair type.
    u32 const at = pairType == 1 ? 1744 : 1742;
    // The order is crossed: window 1 comes from lens 1's record and window 2 from lens 0's.
    u8 const* const rec[2] = {reinterpret_cast<u8 const*>(cal[1]), reinterpret_cast<u8 const*>(cal[0])};
    u16 w[2][2];
    bool all = true;
    for (u32 k = 0; k < 2; k++) {
      // For pair type 1 the width is at 1744, the 4:3 height at 1748 and the wide height at 1752;
      // the other pair type's words sit two bytes lower.
      w[k][0] = U16(rec[k], at), w[k][1] = U16(rec[k], at + (wide ? 8 : 4));
      all = all && w[k][0] != 0 && w[k][1] != 0;
    }
    // All four numbers must be nonzero. One missing value sends both windows to the platform
    // table, so the two sources are never mixed.
    if (all) {
      memcpy(windows, w, sizeof windows);
      return;
    }
  }
  // Without an image size for lens 0 the windows keep their last values, at first those set by the
  // constructor.
  if (image0[0] == 0) return;
  if (!PlatformWindows(wide)) LUMO_ERR("Unsurpported platform! Please update the OUTPUT WINDOW CONFIG.\n");
}

// Window 2's aspect fitted into a lens's sensor: the full width when the
// window is at least as wide as the sensor, else the full height.
void CDistDrv::Fit(u32 lens, u32 out[2]) const {
  // Aspects are compared as integers with eight fractional bits. For a 4032x3024 sensor (341) a
  // 640x360 window (455) takes the full width and 4032 * 360 / 640 = 2268 rows. Both heights are
  // divisors, so callers must rule out zero, as GetCropWindow does.
  u32 const W = sensorCopy[lens][0], H = sensorCopy[lens][1], w2 = windows[1][0], h2 = windows[1][1];
  if ((w2 << 8) / h2 >= (W << 8) / H)
    out[0] = W, out[1] = W * h2 / w2;
  else
    out[0] = H * w2 / h2, out[1] = H;
}

void CDistDrv::CalcDstROINew2(sBTRect* crop, sBTRect* window, float centre[2]) {
  // Focal lengths are cut to whole pixels and fA is a divisor; GetCropWindow's demand for at least
  // 1 keeps it from becoming zero.
  float const fA = (float)(i32)dist[0].focalScaledPx, fB = (float)(i32)dist[1].focalScaledPx;
  // H = KB (Rrel + trel (0, 0, 1/depth)) KA^-1; lens 0 sits at the origin
  // unrotated, so Rrel and trel are lens 1's pose. Both depths are 1000 mm,
  // so one homography serves.
  float const depth = 1000.0f;
  float kaInv[9] = {1 / fA, 0, -dist[0].principal[0] / fA, 0, 1 / fA, -dist[0].principal[1] / fA, 0, 0, 1};
  float kb[9] = {fB, 0, dist[1].principal[0], 0, fB, dist[1].principal[1], 0, 0, 1};
  float rt[9], kbrt[9], h[9];
  // The plane faces lens 0 at the fixed depth, so the translation enters through the third column
  // alone: 10 mm at 1000 mm adds 0.01 there.
  for (u32 i = 0; i < 3; i++)
    for (u32 j = 0; j < 3; j++) rt[3 * i + j] = rot1[i][j] + (j == 2 ? trans1[i] / depth : 0.0f);
  sMatrix const mKb = {3, 3, kb}, mRt = {3, 3, rt}, mKaInv = {3, 3, kaInv};
  sMatrix mKbRt = {3, 3, kbrt}, mH = {3, 3, h};
  MatrixMult(&mKb, &mRt, &mKbRt);
  MatrixMult(&mKbRt, &mKaInv, &mH);
  // The middle of lens 0's sensor counted from pixel 1: 4032 columns give 2016.5.
  float src[3] = {(sensor[0][0] + 1) * 0.5f, (sensor[0][1] + 1) * 0.5f, 1}, dst[3];
  sMatrix const mSrc = {3, 1, src};
  sMatrix mDst = {3, 1, dst};
  MatrixMult(&mH, &mSrc, &mDst);
  // The homography yields homogeneous coordinates, so the third component has to be divided out to
  // get pixels.
  float const mx = dst[0] / dst[2], my = dst[1] / dst[2];

  u32 fit0[2], fit1[2];
  Fit(0, fit0), Fit(1, fit1);
  double const w1 = windows[0][0], h1 = windows[0][1], w2 = windows[1][0], h2 = windows[1][1];
  // Works on size minus one, the distance between the outer pixels. A fitted width of 4032, equal
  // window widths and fB / fA of 0.5 give floor(0.5 * 4031) = 2015; about mx = 2016.5 the edges
  // are 1009 and 3024, which is 2016 columns once the one is added back.
  double const xs = floor((double)fB / fA * Round((fit1[0] - 1.0) * (w1 - 1) / (w2 - 1)));
  double const ys = floor((double)fB / fA * Round((fit1[1] - 1.0) * (h1 - 1) / (h2 - 1)));
  i32 const left = (i32)floor(mx - xs / 2), right = (i32)floor(mx + xs / 2);
  i32 top = (i32)floor(my - ys / 2);
  i32 const height = (i32)floor(my + ys / 2) - top + 1;
  // The vertical dead band keeps the crop from trembling by a row or two.
  if (deadBand && lastCropTop != 0) {
    // With 100 as the last top, 102 stays 100 and 105 becomes 103. Taking the band's two rows off
    // a larger move keeps the crop from jumping when it leaves the band.
    i32 const prev = (i32)lastCropTop, change = top - prev;
    top = change >= -2 && change <= 2 ? prev : change > 0 ? top - 2 : top + 2;
  }
  // Stored before the crop offset is added, so a change of offset takes effect at once and is not
  // held back by the dead band. Zero stands for no earlier crop.
  lastCropTop = (float)top;
  i32 const x = left + dist[1].cropOffset[0], y = top + dist[1].cropOffset[1];
  // A crop reaching past the sensor's top or left edge starts on it.
  crop->x = x < 0 ? 0 : (u32)x, crop->y = y < 0 ? 0 : (u32)y;
  crop->width = (u32)(right - left + 1), crop->height = (u32)height;
  // The centre uses the position before it was clamped to the sensor, so a zoomed crop is placed
  // around the true centre and clamped by itself.
  centre[0] = (float)x + (float)(right - left) / 2.0f;
  centre[1] = (float)y + (float)(height - 1) / 2.0f;

  u32 const W0 = sensorCopy[0][0], H0 = sensorCopy[0][1];
  // Lens 0's window is its fitted area, centred: 4032x2268 on a 3024-row sensor starts at row 378.
  window->width = fit0[0], window->height = fit0[1];
  window->x = window->y = 0;
  if (fit0[0] <= W0)
    window->x = (W0 - fit0[0]) / 2;
  else
    LUMO_ERR("img width %d > adjustedWidth %d", (int)W0, (int)fit0[0]);
  if (fit0[1] <= H0)
    window->y = (H0 - fit0[1]) / 2;
  else
    LUMO_ERR("img Height %d > adjustedHeight %d", (int)H0, (int)fit0[1]);
}

// Maps a point along its own direction so that its radius follows the table from keys to values.
// Three components are taken as homogeneous and divided first. The keys must not decrease, since
// the search stops at the first one that reaches the radius.
void CDistDrv::Distort(float const* in, u32 n, float const* keys, float const* values, float clip, float* out) {
  float x = in[0], y = in[1];
  if (n == 3) x /= in[2], y /= in[2];
  float r = sqrtf(x * x + y * y);
  // The clipped radius is used for the lookup and for the scale. At radius zero the scale stays 1,
  // which also avoids dividing by zero at the centre.
  if (r > clip) r = clip;
  float scale = 1.0f;
  if (r > 0) {
    u32 i = 1;
    while (i < 255 && keys[i] < r) i++;
    float const span = keys[i] - keys[i - 1];
    // Between keys 2 and 4 with values 2.2 and 4.6, a radius of 3 gives 3.4 and a scale of 1.133.
    // Beyond the last key the last interval's line is carried on; equal keys take the upper value.
    float const v = span != 0 ? values[i - 1] + (r - keys[i - 1]) / span * (values[i] - values[i - 1]) : values[i];
    scale = v / r;
  }
  out[0] = x * scale, out[1] = y * scale;
  if (n == 3) out[2] = 1.0f;
}

void CDistDrv::BuildLens0RadiusTables() {
  s16 table[256];
  // On failure the built mark stays clear, so GetCropWindow tries again at its next call.
  if (GetStaticGDCMemTable(table, 0, nullptr) != 0) return;
  float const px = dist[0].pixelSizeMm;
  for (u32 i = 0; i < 256; i++) {
    radiusTables[0][0][i] = radiusTable[i] * px;
    // Table entries are in 1/256 pixel: radius 1600 with entry -512 becomes 1598 pixels, or 1.598
    // mm at 0.001 mm per pixel.
    radiusTables[0][1][i] = (radiusTable[i] + (float)table[i] / 256.0f) * px;
  }
  radiusTablesBuilt = 1;
}

// Carries the middle of lens 0's sensor into lens 1's pixels for pair type 1. Lengths are in
// millimetres throughout, so the pixel sizes are applied on the way in and on the way out.
void CDistDrv::ApplyHomgraphyBetweenCams(float focal, float centre[2]) const {
  float const px0 = dist[0].pixelSizeMm, px1 = dist[1].pixelSizeMm;
  float const c0[2] = {((float)sensorCopy[0][0] - 1) / 2, ((float)sensorCopy[0][1] - 1) / 2};
  float const p[3] = {px0 * (c0[0] - dist[0].principal[0]), px0 * (c0[1] - dist[0].principal[1]), 1};
  float q[3];
  Distort(p, 3, radiusTables[0][0], radiusTables[0][1], 0, q);
  // A given focal length is in millimetres; without one the scaled pixel focal length is converted
  // to match.
  float const f0 = focal > 0 ? focal : dist[0].focalScaledPx * px0;
  // The ray meets the plane 1000 mm along lens 1's optical axis.
  float const ray[3] = {q[0] / f0, q[1] / f0, 1};
  float const along = rot1[0][2] * ray[0] + rot1[1][2] * ray[1] + rot1[2][2] * ray[2];
  float const s = along != 0 ? 1000.0f / along : 1000.0f;
  float const X[3] = {s * ray[0], s * ray[1], s * ray[2]};
  float const f1 = dist[1].focalScaledPx * px1;
  float const proj[2] = {f1 * X[0] / X[2], f1 * X[1] / X[2]};
  float out[2];
  Distort(proj, 2, radiusTables[1][0], radiusTables[1][1], HUGE_VALF, out);
  for (u32 a = 0; a < 2; a++) centre[a] = out[a] / px1 + dist[1].principal[a];
}

void CDistDrv::AdjustCropForZoom(sBTRect* crop, sBTRect const& req, float const centre[2]) const {
  // k is the zoom as the inverse of the mean size ratio: a 320x240 request on a 640x480 window
  // gives 2 / (0.5 + 0.5) = 2. With equal focal lengths z is 2 as well, and a 640-column window 1
  // gets a half extent of 159.5.
  float const k = 2.0f / ((float)req.width / windows[1][0] + (float)req.height / windows[1][1]);
  float const z = dist[0].focalScaledPx * k / dist[1].focalScaledPx;
  float const hw = ((float)windows[0][0] / z - 1) / 2, hh = ((float)windows[0][1] / z - 1) / 2;
  i32 const left = Round(centre[0] - hw), right = Round(centre[0] + hw);
  i32 const top = Round(centre[1] - hh), bottom = Round(centre[1] + hh);
  crop->x = left < 0 ? 0 : (u32)left, crop->y = top < 0 ? 0 : (u32)top;
  crop->width = (u32)(right - left), crop->height = (u32)(bottom - top);
}

int CDistDrv::GetCropWindow(sBTRect* crop, sBTRect* window, int d1, int d0, sBTRect* requested, float focal) {
  if (crop == nullptr) {
    LUMO_ERR("%s: %s: NULL input!", Name(), __func__);
    return -1;
  }
  // The debug crop overrides everything once both of its sizes are nonzero. The optional window
  // and the stored records are left untouched on this path.
  if (fixedCrop[2] != 0 && fixedCrop[3] != 0) {
    crop->x = fixedCrop[0], crop->y = fixedCrop[1], crop->width = fixedCrop[2], crop->height = fixedCrop[3];
    return 0;
  }
  if (requested != nullptr && (requested->width == 0 || requested->height == 0)) {
    LUMO_ERR("%s: %s: requested window %ux%u has no size", Name(), __func__, (unsigned)requested->width,
             (unsigned)requested->height);
    return -1;
  }
  // Must come before the windows are read below, because the requested aspect decides between the
  // normal and the wide set.
  if (requested != nullptr) UpdateOutputSize((float)requested->width / (float)requested->height);
  u32 const w1 = windows[0][0], h1 = windows[0][1];
  if (!AllReady()) {
    // Not calibrated: window 1 in the middle of lens 1's sensor.
    u32 const W = sensorCopy[1][0], H = sensorCopy[1][1];
    crop->x = W > w1 ? (W - w1) / 2 : 0, crop->y = H > h1 ? (H - h1) / 2 : 0;
    crop->width = w1, crop->height = h1;
    // Lens 1's record is updated on this path too, but the optional window is not written even
    // though the call succeeds.
    memcpy(dist[1].window, crop, sizeof dist[1].window);
    return 0;
  }
  float const f0 = focal > 0 && pairType == 1 ? focal / dist[0].pixelSizeMm : dist[0].focalScaledPx;
  // The mapping divides by window 2's sizes less one, by the sensor sizes and by focal lengths cut
  // to integers, hence the limits above 1, above 0 and at least 1.
  bool const usable = windows[1][0] > 1 && windows[1][1] > 1 && w1 != 0 && h1 != 0 && sensorCopy[0][0] != 0 &&
                      sensorCopy[0][1] != 0 && sensorCopy[1][0] != 0 && sensorCopy[1][1] != 0 &&
                      Finite(f0) && f0 >= 1 && Finite(dist[1].focalScaledPx) && dist[1].focalScaledPx >= 1;
  if (!usable) {
    LUMO_ERR("%s: %s: windows %ux%u, %ux%u, sensors %ux%u, %ux%u or focal lengths %f, %f cannot be mapped", Name(),
             __func__, (unsigned)w1, (unsigned)h1, (unsigned)windows[1][0], (unsigned)windows[1][1],
             (unsigned)sensorCopy[0][0], (unsigned)sensorCopy[0][1], (unsigned)sensorCopy[1][0],
             (unsigned)sensorCopy[1][1], (double)f0, (double)dist[1].focalScaledPx);
    return -1;
  }
  // The parameters come with lens 1's distance first; here they are put in lens order.
  int const d[2] = {d0, d1};
  float scaled[2];
  for (u32 l = 0; l < 2; l++) {
    // The scaled distance is kept in 32 bits: a product outside them is
    // refused rather than converted (the conversion is undefined there).
    scaled[l] = floorf(dist[l].focalScale * (float)d[l]);
    // Written as a negated range test so that a NaN is refused as well.
    if (!(scaled[l] >= -2147483648.0f && scaled[l] < 2147483648.0f)) {
      LUMO_ERR("%s: %s: image distance %d of lens %u scaled by %f is outside 32 bits", Name(), __func__, d[l],
               (unsigned)l, (double)dist[l].focalScale);
      return -1;
    }
  }
  // Stored in a loop of its own, after both lenses passed the range test, so a refusal for lens 1
  // does not leave lens 0 changed.
  for (u32 l = 0; l < 2; l++) {
    dist[l].imageDistance = (i32)scaled[l];
    // From 1/256,000 mm to pixels: 1028112 at 0.001 mm per pixel is about 4016.06.
    dist[l].imageDistancePx = (float)dist[l].imageDistance / dist[l].pixelSizeMm / 256000.0f;
  }
  sBTRect c = {}, win = {};
  float centre[2];
  // The two paths share the centre as their result; the homography path also yields a crop and
  // window that stand when no request is given.
  if (pairType != 1) {
    CalcDstROINew2(&c, &win, centre);
  } else {
    if (!radiusTablesBuilt) BuildLens0RadiusTables();
    ApplyHomgraphyBetweenCams(focal, centre);
  }
  // Pair type 1 must come through here even without a request, as its path above leaves the crop
  // empty.
  if (pairType == 1 || requested != nullptr) {
    // Without a request the zoom is window 2 whole.
    win = requested != nullptr ? *requested : sBTRect{0, 0, windows[1][0], windows[1][1]};
    AdjustCropForZoom(&c, win, centre);
  }
  *crop = c;
  if (window != nullptr) *window = win;
  // Both windows are kept with the records, so GetDistortionParams hands out the same crop as this
  // call.
  memcpy(dist[1].window, &c, sizeof dist[1].window);
  memcpy(dist[0].window, &win, sizeof dist[0].window);
  return 0;
}

// Evaluates each coefficient as base plus slope times the image distance in millimetres: base 0.5,
// slope 0.1 and distance 4.0 give 0.9. The eight results belong to rising even powers of the
// radius, beginning with the constant term.
void CDistDrv::Coefficients(u32 lens, u32 kind, double s, float coef[8]) const {
  u8 const* m = reinterpret_cast<u8 const*>(cal[lens]) + 4;
  for (u32 k = 0; k < 8; k++) {
    double base, slope;
    if (kind == 1) {
      base = F32(m, 32 + 4 * k), slope = F32(m, 64 + 4 * k);
    } else if (kind == 2) {
      base = F64(m, 48 + 8 * k), slope = F64(m, 112 + 8 * k);
    } else if (k == 0) {
      base = slope = 0;  // the model has no constant term
    } else {
      // This layout stores seven values per set, so index 1 reads the first of them, at 288 and
      // 352.
      base = F64(m, 288 + 8 * (k - 1)), slope = F64(m, 352 + 8 * (k - 1));
    }
    coef[k] = (float)(base + slope * s);
  }
}

// Fills 256 entries with the radius correction in 1/256 pixel at the radii of radiusTable, for one
// image distance. Both lenses must be ready even though one table is built, and the caller's array
// must hold all 256 values.
int CDistDrv::GetGDCMemTable(s16* table, u32 lens, int imageDistance, u32* maxRadius, bool adjusted) {
  if (table == nullptr || !AllReady()) {
    LUMO_ERR("%s: ERROR - data not ready or null input.\n", __func__);
    return -1;
  }
  if (lens > 1) {
    LUMO_ERR("%s: ERROR - invalid lens type %d.\n", __func__, (int)lens);
    return -2;
  }
  // The extrinsic's version names the model the coefficients are read from.
  u32 const kind = extVersion == 0x9030 ? 2 : extVersion == 0xC400 ? 1 : 0;
  // The coefficient offsets depend on the kind, so a record of another layout would be read at the
  // wrong places; the pairing is refused instead.
  if (kind != Kind(cal[lens]->version)) {
    LUMO_ERR("%s: %s: extrinsic %#x does not fit lens %u's record %#x", Name(), __func__, (unsigned)extVersion, lens,
             (unsigned)cal[lens]->version);
    return -1;
  }
  sDistortion const& d = dist[lens];
  // Both values are divisors below, and the negated tests also turn away a NaN.
  if (!(d.imageScale > 0) || !(d.pixelSizeMm > 0)) {
    LUMO_ERR("%s: %s: lens %u image scale %f cannot be used", Name(), __func__, lens, (double)d.imageScale);
    return -1;
  }
  float coef[8];
  Coefficients(lens, kind, imageDistance / 256000.0, coef);
  float const* c = adjusted ? d.centre2Adjusted : d.centre1;
  float const w = sensor[lens][0], h = sensor[lens][1];
  float const corners[4][2] = {{1, 1}, {1, h}, {w, 1}, {w, h}};
  u32 maxR = 0;
  // The farthest corner from the centre bounds the radii that matter. For 4032x3024 and a centre
  // of (2016.5, 1512.5) that is 2519 pixels after truncation.
  for (auto const& p : corners) {
    float const dx = p[0] - c[0], dy = p[1] - c[1];
    u32 const r = (u32)sqrtf(dx * dx + dy * dy);
    if (r > maxR) maxR = r;
  }
  if (maxRadius != nullptr) *maxRadius = maxR;
  // Dividing by the image scale brings both limits to image pixels: 2519 at a scale of 2.8 becomes
  // 899. Radii past either limit reuse the limit's own, so the table runs flat there instead of
  // following the polynomial outside its range.
  float const byCorner = floorf((float)maxR / d.imageScale), byLens = d.maxRadiusMm / d.pixelSizeMm / d.imageScale;
  // The powers of rho^2 times the coefficients, 16 radii at a time so the
  // product needs no memory beyond the stack.
  enum : u32 { kBlock = 16 };
  for (u32 i0 = 0; i0 < 256; i0 += kBlock) {
    float powers[kBlock * 8], distortion[kBlock], radius[kBlock];
    for (u32 b = 0; b < kBlock; b++) {
      float r = fminf(fminf(byCorner, radiusTable[i0 + b]), byLens);
      if (!(r > 0)) r = 0;
      radius[b] = r;
      float const rho = d.pixelSizeMm * r * d.imageScale, rho2 = rho * rho;
      float p = 1.0f;
      // One row holds 1, rho^2, rho^4 up to rho^14, with rho in millimetres on the sensor.
      for (u32 k = 0; k < 8; k++) powers[8 * b + k] = p, p *= rho2;
    }
    sMatrix const mPowers = {kBlock, 8, powers}, mCoef = {8, 1, coef};
    sMatrix mDist = {kBlock, 1, distortion};
    MatrixMult(&mPowers, &mCoef, &mDist);
    for (u32 b = 0; b < kBlock; b++) {
      // The polynomial gives distortion in percent. At radius 1600, 1 percent yields 1600 * (1 /
      // 1.01 - 1) = -15.84 pixels, stored as -4055. The s16 range therefore covers corrections of
      // up to about 128 pixels either way.
      double const v = radius[b] * (1.0 / (1.0 + distortion[b] / 100.0) - 1.0) * 256.0;
      // A coefficient set that bends the radius past what an s16 holds
      // saturates; one that is not a number corrects nothing.
      table[i0 + b] = isnan(v) ? 0 : v >= 32767 ? 32767 : v <= -32768 ? -32768 : (s16)Round(v);
    }
  }
  return 0;
}

void CDistDrv::StaticTables() {
  for (u32 l = 0; l < 2; l++)
    if (GetGDCMemTable(staticTable[l], l, imageDistance1m[l], &staticRadius[l], false) != 0) {
      // Stops at the first lens that fails and leaves the flags alone, so the image flag stays
      // raised and the build remains due.
      staticRadius[l] = 0;
      return;
    }
  // Both tables are ready: the request is cleared and each lens is marked as having a new table.
  flags = (u16)((flags & ~kLens1Image) | kNewTable0 | kNewTable1);
}

int CDistDrv::GetStaticGDCMemTable(s16* table, u32 lens, u32* maxRadius) {
  if (lens > 1) {
    LUMO_WRN("%s: %s: Unsupported lens type!", Name(), __func__);
    return 0;
  }
  if (!LensReady(lens)) return -1;
  if (table == nullptr) {
    LUMO_ERR("%s: %s: NULL input!", Name(), __func__);
    return -2;
  }
  // A radius of zero means there is no current table, so it is built on first use. The build needs
  // both lenses ready, so the call can still fail here after this lens alone has passed the test
  // above.
  if (staticRadius[lens] == 0 &&
      GetGDCMemTable(staticTable[lens], lens, imageDistance1m[lens], &staticRadius[lens], false) != 0) {
    staticRadius[lens] = 0;
    return -1;
  }
  memcpy(table, staticTable[lens], sizeof staticTable[lens]);
  if (maxRadius != nullptr) *maxRadius = staticRadius[lens];
  return 0;
}

int CDistDrv::UpdatePrincipalOffsetAndPFLScale(float ox, float oy, float scale, u16 flag) {
  // All values are checked before any is stored; a scale of zero or below would spoil the focal
  // length that the crop code divides by.
  if (!Finite(ox) || !Finite(oy) || !Finite(scale) || !(scale > 0)) {
    LUMO_ERR("%s: %s: offset (%f, %f) or focal scale %f cannot be used", Name(), __func__, (double)ox, (double)oy,
             (double)scale);
    return -1;
  }
  dist[1].principalOffset[0] = ox, dist[1].principalOffset[1] = oy;
  dist[1].focalScale = scale;
  for (u32 l = 0; l < 2; l++) {
    // Starts from the calibrated focal length, so a new scale replaces the last one: 4000 pixels
    // at 1.01 gives 4040. Lens 0 keeps its own scale, but both lenses take the flag.
    dist[l].focalScaledPx = st[l].focalPx * dist[l].focalScale;
    dist[l].offsetValid = flag;
  }
  return 0;
}

// Each word packs two halves, the first value on top: 0x02800200 is 640x512. All ones leaves a
// pair unchanged, as does 0xFFFFFFFE for the size. A size of 0 switches the fixed crop off again,
// since GetCropWindow needs both sizes nonzero.
void CDistDrv::DbgFixedCropWindow(u32 xy, u32 wh) {
  if (xy != 0xFFFFFFFFu) fixedCrop[0] = xy >> 16, fixedCrop[1] = xy & 0xFFFF;
  if (wh != 0xFFFFFFFFu && wh != 0xFFFFFFFEu) fixedCrop[2] = wh >> 16, fixedCrop[3] = wh & 0xFFFF;
}

void CDistDrv::DebugSetUp(u16 w, u16 h) {
  for (u32 l = 0; l < 2; l++) SetSensorSize(l, 4032, 3024);
  SetImageSize(0, w, h);
  if (AllReady()) StaticTables();
  SetImageSize(1, w, h);
  // Passed as the caller's gravity, the zero vector keeps the motion service out, so debug results
  // do not depend on how the device is held.
  _sVector3d const level = {0, 0, 0};
  CenterXYAdjust(nullptr, nullptr, &level);
}

int CDistDrv::PrintTable(u32 lens, int imageDistance) {
  s16 t[256];
  // Uses the adjusted centres, so the printout reflects the current posture shift and correction,
  // unlike the static tables.
  int const rc = GetGDCMemTable(t, lens, imageDistance, nullptr, true);
  if (rc != 0) return -1;
  for (u32 i = 0; i < 256; i += 8)
    infoOutputter("#%03d:    %04d, %04d, %04d, %04d, %04d, %04d, %04d, %04d\n", (int)i, t[i], t[i + 1], t[i + 2],
                  t[i + 3], t[i + 4], t[i + 5], t[i + 6], t[i + 7]);
  return 0;
}

int CDistDrv::SpecialFn(unsigned long long command, unsigned long long sub, unsigned long long a,
                        unsigned long long b) {
  static char const* const kLens[2] = {"src", "dst"};
  if (command == 0) {
    deadBand = sub != 0;
    infoOutputter("bCropWinDeNoise : %d\n", (int)deadBand);
    return 0;
  }
  if (command == 1 && sub == 0) {
    for (u32 i = 0; i < 3; i++)
      infoOutputter("rMat:    %f, %f, %f\n", extrinsic[i][0], extrinsic[i][1], extrinsic[i][2]);
    infoOutputter("tVec:    %f, %f, %f\n\n", extrinsic[0][3], extrinsic[1][3], extrinsic[2][3]);
    for (u32 i = 0; i < 3; i++)
      infoOutputter("rMat:    %f, %f, %f\n", (double)rot1[i][0], (double)rot1[i][1], (double)rot1[i][2]);
    infoOutputter("tVec:    %f, %f, %f\n", (double)trans1[0], (double)trans1[1], (double)trans1[2]);
    return 0;
  }
  if (command == 1 && sub == 1) {
    for (u32 l = 0; l < 2; l++)
      infoOutputter("%s:    %d, %d, %f\n", kLens[l], (int)sensor[l][0], (int)sensor[l][1], (double)dist[l].pixelSizeMm);
    for (u32 l = 0; l < 2; l++)
      infoOutputter("%s:    %f, %f, %f\n\n", kLens[l], (double)dist[l].principal[0], (double)dist[l].principal[1],
                    (double)dist[l].focalScaledPx);
    return 0;
  }
  if (command == 1 && sub == 2) {
    infoOutputter("ext:    %f, %f, %f\n", translation[0], translation[1], translation[2]);
    infoOutputter("ext:    %f, %f, %f\n", angles[0], angles[1], angles[2]);
    for (u32 l = 0; l < 2; l++) {
      if (cal[l] == nullptr) continue;
      float c[8];
      // Takes the layout from the record itself, so the coefficients can be printed even when the
      // extrinsic's version does not match or none was set.
      Coefficients(l, Kind(cal[l]->version), dist[l].imageDistance / 256000.0, c);
      infoOutputter("%s:    %f, %f, %f, %f, %f, %f, %f, %f\n\n", kLens[l], (double)c[0], (double)c[1], (double)c[2],
                    (double)c[3], (double)c[4], (double)c[5], (double)c[6], (double)c[7]);
    }
    return 0;
  }
  if (command == 12 && (sub == 0 || sub == 1 || sub == 10)) {
    // a and b are image distances in 1/256,000 mm.
    if (a > 0x7FFFFFFFull || b > 0x7FFFFFFFull) {
      LUMO_ERR("%s: %s: image distances %#llx, %#llx out of range", Name(), __func__, a, b);
      return -1;
    }
    // These commands replace the driver's live sensor and image sizes, tables and centres, and the
    // values stay after the command returns.
    if (sub == 0)
      DebugSetUp(4032, 3024);
    else
      DebugSetUp(1440, 1080);
    // Here a is lens 0's image distance and b is lens 1's; the second table is printed only if the
    // first one worked.
    if (sub == 10) {
      infoOutputter("SRC GDM Mem Table:\n");
      if (PrintTable(0, (int)a) != 0) return -1;
      infoOutputter("DST GDM Mem Table:\n");
      return PrintTable(1, (int)b);
    }
    sBTRect crop = {};
    // b goes first because GetCropWindow takes lens 1's distance before lens 0's.
    if (GetCropWindow(&crop, nullptr, (int)b, (int)a, nullptr, 0.0f) != 0) return -1;
    infoOutputter("GetCropWindow: {%d, %d, %d, %d}\n", (int)crop.x, (int)crop.y, (int)crop.width, (int)crop.height);
    return 0;
  }
  LUMO_ERR("%s: %s: unknown debug command %llu.%llu", Name(), __func__, command, sub);
  return -1;
}
