/*
 * Turns known people into the response bytes a detector job would leave in its output plane. Write
 * checks the layout at the head of the coefficients, fills the plane and then, unless a test
 * supplied the bytes, calls Place for each person. Place inverts the layout's box arithmetic to
 * find the two bytes to set.
 */
#include "isp_body_response.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace isp {

namespace {
constexpr uint32_t kMagic = 0x524D5044, kLayoutBytes = 1024, kFilters = 16, kLevels = 48, kLevelWords = 12;
constexpr uint8_t kStrong = 200, kNeutralPart = 80;

struct Layout {
  uint32_t w[kLayoutBytes / 4];
  float F(uint32_t i) const {
    float f;
    std::memcpy(&f, &w[i], 4);
    return f;
  }
};

// Places one person (pixels of the model's image) into the maps; bytes the
// layout puts outside the plane are not written.
void Place(Layout const& l, vision::Plane const& out, double x, double y, double width, double height) {
  uint32_t const levels = std::min(l.w[2], 40u), filters = std::min(l.w[3], kFilters), group = l.w[4];
  uint32_t const step = l.w[5], rootW = l.w[6], rootH = l.w[7];
  if (levels < 2 || filters == 0 || group == 0 || out.at == nullptr) return;
  uint64_t const bytes = uint64_t(out.stride) * out.height;
  // Level 0 is not scanned by the detector.
  uint32_t best = 1;
  auto misfit = [&](uint32_t L) {
    double const s = l.F(kLevels + kLevelWords * L);
    return std::fabs(s * rootW - width) + std::fabs(s * rootH - height);
  };
  // The second bound keeps a level's twelve words inside the 1024-byte layout: level 16 ends at
  // word 251 of 256, so higher levels are not considered. On a tie the lower level stays.
  for (uint32_t L = 1; L < levels && kLevels + kLevelWords * L + 11 < kLayoutBytes / 4; ++L)
    if (misfit(L) < misfit(best)) best = L;
  uint32_t const* lv = &l.w[kLevels + kLevelWords * best];
  double const s = l.F(kLevels + kLevelWords * best);
  uint32_t const gw = lv[1], gh = lv[2];
  if (gw == 0 || gh == 0 || !(s > 0)) return;
  // The filter and cell whose box (scale x (anchor + cell + 1)) is nearest.
  double bestErr = 1e300;
  uint32_t bf = 0, bx = 0, by = 0;
  for (uint32_t f = 0; f < filters; ++f) {
    double const dx = l.F(16 + 2 * f), dy = l.F(17 + 2 * f);
    // Solves the box equation for the cell: s 8, dx 0.5 and x 100 give 12.5 - 0.5 - 1 = cell 11.
    // The clamp keeps people near the border on the grid.
    double cx = std::clamp(std::round(x / s - dx - 1), 0.0, double(gw - 1));
    double cy = std::clamp(std::round(y / s - dy - 1), 0.0, double(gh - 1));
    double const err = std::fabs(s * (dx + cx + 1) - x) + std::fabs(s * (dy + cy + 1) - y);
    if (err < bestErr) bestErr = err, bf = f, bx = uint32_t(cx), by = uint32_t(cy);
  }
  uint64_t const root = lv[3] + uint64_t(by) * lv[5] + uint64_t(bx) * lv[4] + bf;
  // A part map holds group filters: with group 4, filter 6 is channel 2 of the second map. The
  // check precedes both puts, so an out-of-range part map leaves no root response either.
  uint32_t const partMap = step * best + bf / group;
  if (partMap >= levels || kLevels + kLevelWords * partMap + 8 >= kLayoutBytes / 4) return;
  uint32_t const* pv = &l.w[kLevels + kLevelWords * partMap];
  uint64_t const part = pv[6] + bf % group + uint64_t(by) * lv[8] + uint64_t(bx) * lv[7];
  auto put = [&](uint64_t at, uint8_t v) {
    if (at < bytes) out.at[(at / out.stride) * out.stride + at % out.stride] = v;
  };
  put(root, kStrong);
  put(part, kNeutralPart);
}
}  // namespace

void BodyResponse::Captured(world::Scene const& scene) {
  Capture(scene.people.data(), std::min(scene.peopleCount, world::kMaxPeople));
}

bool BodyResponse::Write(vision::Plane const& coefficients, vision::Plane const& out) {
  // The layout is copied as one run, so the first row alone must hold all 1024 bytes.
  if (coefficients.at == nullptr || uint64_t(coefficients.width) * coefficients.height < kLayoutBytes ||
      coefficients.width < kLayoutBytes)
    return false;
  Layout l;
  std::memcpy(l.w, coefficients.at, kLayoutBytes);
  if (l.w[0] != kMagic || l.w[1] != 1) return false;
  Snapshot const t = Take();
  // True means the layout was recognised, even with no plane to write.
  if (out.at == nullptr || out.stride == 0) return true;
  Fill(out, t.bytes);
  if (!t.bytes.empty()) return true;
  double const W = l.w[8], H = l.w[9];
  for (world::Person const& p : t.subjects)
    if (p.width > 0 && p.height > 0) Place(l, out, p.u * W, p.v * H, p.width * W, p.height * H);
  return true;
}

BodyResponse& BodyResponseModel() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static BodyResponse* model = new BodyResponse;
  return *model;
}

}  // namespace isp
