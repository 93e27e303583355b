// The scenes' reflectance: the grey card, the gradient, the colour chart, the
// textured interior, the checkerboard, the window and the moving patch.
#include "world.h"

#include <algorithm>

#include "world_internal.h"

#include <cmath>
#include <cstdint>

namespace world {
namespace {

// The 4 x 6 colour chart: the classic 24-patch chart's published 8-bit
// sRGB values (D65), neutrals on the bottom row, taken to linear
// reflectances by the sRGB transfer function. The sensor's channels see a
// patch's linear value times the illuminant's channel response, so a
// balanced render of the chart is these values under any light.
uint8_t const kChartSrgb[24][3] = {
    {115, 82, 68},  {194, 150, 130}, {98, 122, 157}, {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
    {214, 126, 44}, {80, 91, 166},   {193, 90, 99},  {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
    {56, 61, 150},  {70, 148, 73},   {175, 54, 60},  {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
    {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},  {52, 52, 52},
};

double SrgbToLinear(uint8_t v) {
  double c = v / 255.0;
  // Each byte is scaled to 0..1 first. Dark codes take the linear toe and the rest the power
  // curve, so 52 gives c = 0.204 and a reflectance of about 0.034.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

struct ChartTable {
  Linear at[24];
  ChartTable() {
    for (int i = 0; i < 24; ++i)
      at[i] = {SrgbToLinear(kChartSrgb[i][0]), SrgbToLinear(kChartSrgb[i][1]), SrgbToLinear(kChartSrgb[i][2])};
  }
};
Linear const& ChartPatch(int i) {
  // Built on the first call and initialised once even if several threads arrive together. The
  // index is not checked, so callers must keep it in 0..23.
  static ChartTable const table;
  return table.at[i];
}

}  // namespace

double HdrInteriorLevel(double u, double v) {
  int cx = int(u * kHdrCellsAcross), cy = int(v * kHdrCellsDown);
  // A coordinate of exactly 1 would land one cell past the end; the clamp puts it, and anything
  // outside the frame, in the nearest edge cell.
  cx = cx < 0 ? 0 : cx >= kHdrCellsAcross ? kHdrCellsAcross - 1 : cx;
  cy = cy < 0 ? 0 : cy >= kHdrCellsDown ? kHdrCellsDown - 1 : cy;
  // A fixed integer hash of the cell: the same texture on every run.
  uint32_t h = uint32_t(cx) * 0x9E3779B1u ^ uint32_t(cy) * 0x85EBCA77u;
  h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12, h *= 0x297A2D39u, h ^= h >> 15;
  // The low 16 bits spread the level over 0.02..0.10, whose midpoint is the 0.06 that HdrInterior
  // gives WithWindow as its reference.
  return 0.02 + 0.08 * double(h & 0xFFFF) / 65535.0;
}

Scene HdrInterior(double contrast, double share, double u, double v) {
  Scene s;
  s.kind = SceneKind::kHdrInterior;
  s.reflectance = 0.06;  // the interior's mean: the window's reference
  return WithWindow(s, contrast, share, u, v);
}

bool OnFigure(double s, double t) {
  // Written as a negation so that NaN coordinates are rejected too.
  if (!(s >= 0 && s < 1 && t >= 0 && t < 1)) return false;
  // The head's ellipse spans t from 0 to 0.24, where the full-width torso takes over; below 0.62
  // two legs leave a gap between them.
  double const hx = (s - 0.5) / 0.16, hy = (t - 0.12) / 0.12;
  if (hx * hx + hy * hy <= 1) return true;
  if (t >= 0.24 && t < 0.62) return true;
  return t >= 0.62 && ((s >= 0.1 && s < 0.45) || (s >= 0.55 && s < 0.9));
}

Linear Reflectance(Scene const& scene, double u, double v) {
  // Runs from the last person to the first, so where figures overlap the later entry is in front.
  // People also hide whatever the scene's kind would show.
  for (unsigned i = std::min(scene.peopleCount, kMaxPeople); i-- > 0;) {
    Person const& p = scene.people[i];
    if (p.width > 0 && p.height > 0 && OnFigure((u - p.u) / p.width, (v - p.v) / p.height))
      return {p.reflectance, p.reflectance, p.reflectance};
  }
  switch (scene.kind) {
    case SceneKind::kGreyCard: return {scene.reflectance, scene.reflectance, scene.reflectance};
    case SceneKind::kGradient: {
      // The ramp runs from 0 at the left to twice the reflectance at the right, so its mean across
      // the frame is the scene's reflectance.
      double r = scene.reflectance * 2.0 * u;
      return {r, r, r};
    }
    case SceneKind::kColourChart: {
      int col = int(u * 6.0), row = int(v * 4.0);
      if (col > 5) col = 5;
      if (row > 3) row = 3;
      return ChartPatch(row * 6 + col);
    }
    case SceneKind::kHdrInterior: {
      double const r = HdrInteriorLevel(u, v);
      return {r, r, r};
    }
    case SceneKind::kCheckerboard: {
      // The board fills 0.1..0.9 both ways in 8 x 6 squares. Floor keeps points just outside at -1
      // rather than 0. At (0.25, 0.3), i = 1 and j = 1, an even sum, so the square is dark.
      double const i = std::floor((u - 0.1) / 0.1), j = std::floor((v - 0.1) / (0.8 / 6));
      double const r = i < 0 || j < 0 || i >= 8 || j >= 6 ? scene.reflectance : (int(i + j) & 1) ? 0.6 : 0.05;
      return {r, r, r};
    }
    case SceneKind::kDepthLayout: {
      RigCamera const& c = scene.view;
      // LayoutLevel puts pixel centres at whole numbers, hence the half-pixel shift. The scale is
      // the view camera's frame, not the render's size.
      double const r = kLayoutDark + kLayoutSpan * LayoutLevel(c, scene.layout, u * c.width - 0.5, v * c.height - 0.5);
      return {r, r, r};
    }
  }
  return {0, 0, 0};
}

void PatchCentre(Scene const& scene, double t, double* u, double* v) {
  *u = scene.patch.u + scene.patch.uPerSecond * t;
  *v = scene.patch.v + scene.patch.vPerSecond * t;
}

namespace {
bool InEllipse(double s, double t, double cs, double ct, double rs, double rt) {
  double const a = (s - cs) / rs, b = (t - ct) / rt;
  return a * a + b * b <= 1;
}
bool Usable(Face const& f) {
  // One sum tests every field, since any NaN or infinity makes it non-finite. A height of 0 leaves
  // the face out.
  return f.height > 0 && std::isfinite(f.height + f.u + f.v + f.uPerSecond + f.vPerSecond + f.roll + f.skin);
}
}  // namespace

bool FaceReflectance(Face const& face, double s, double t, Linear* out) {
  // s and t are in the face's own turned axes, with its outline as the unit circle. Outside it
  // `out` is left untouched.
  if (!(s * s + t * t <= 1)) return false;
  double level = face.skin < 0 ? 0 : face.skin;
  double const as = std::fabs(s);  // the features are symmetric
  if (InEllipse(as, t, 0.45, -0.2, 0.22, 0.1))
    level *= kEyeShare;
  else if (InEllipse(as, t, 0.45, -0.45, 0.26, 0.05))
    level *= kBrowShare;
  else if (InEllipse(s, t, 0, 0.55, 0.32, 0.09))
    level *= kMouthShare;
  *out = {level * 1.35, level, level * 0.8};
  return true;
}

bool FaceAt(Scene const& scene, unsigned index, double t, double aspect, FaceBox* box) {
  if (index >= kMaxFaces || !(aspect > 0) || !std::isfinite(t)) return false;
  Face const& f = scene.faces[index];
  if (!Usable(f)) return false;
  double const u = f.u + f.uPerSecond * t, v = f.v + f.vPerSecond * t;
  // Height is a fraction of the frame's height but u of its width, so the half width is divided by
  // the aspect. The box is the unrolled one, with the roll passed beside it.
  double const halfH = f.height / 2, halfW = halfH * kFaceAspect / aspect;
  *box = {u - halfW, v - halfH, u + halfW, v + halfH, f.roll};
  return true;
}

Scene FacesScene() {
  Scene s;
  s.kind = SceneKind::kGreyCard;
  s.reflectance = 0.18;
  // Each row holds height, u and v.
  double const at[3][3] = {{0.2, 0.5, 0.45}, {0.15, 0.2, 0.3}, {0.12, 0.8, 0.65}};
  for (unsigned i = 0; i < 3; ++i) {
    s.faces[i].height = at[i][0];
    s.faces[i].u = at[i][1];
    s.faces[i].v = at[i][2];
  }
  return s;
}

Scene WithWindow(Scene room, double contrast, double share, double u, double v) {
  share = internal::Clamp(share, 0, 1);
  double h = 0.4, w = share / h;
  // The window keeps a height of 0.4 until it would be wider than the frame, then grows taller
  // instead. A share of 0.1 gives 0.25 x 0.4 and 0.6 gives 1 x 0.6, so the area equals the share.
  if (w > 1) w = 1, h = share;
  // Clears any speed left from an earlier patch, so the window stands still.
  room.patch = Patch{};
  room.patch.width = w;
  room.patch.height = h;
  room.patch.u = u;
  room.patch.v = v;
  room.patch.reflectance = contrast * room.reflectance;
  return room;
}

}  // namespace world
